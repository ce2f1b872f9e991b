// LIST, MAP and DICT: operations, limits, key order, equality and hash, value
// semantics of copies, and for-in iteration.
#include "measlib/script/collections.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "measlib/testing/test_support.h"
#include "script_test_support.h"

namespace QvMeasSrv {
namespace {

using namespace ScriptTest;

Object Lint(std::int64_t v) { return Object::FromLint(v); }

std::vector<std::int32_t> DintKeys(const ListRecord& list) {
    std::vector<std::int32_t> keys;
    for (std::uint32_t i = 0; i < list.Size(); ++i) {
        Object element;
        EXPECT_TRUE(list.Get(i, element).IsOk());
        keys.push_back(Scalar<std::int32_t>(element));
    }
    return keys;
}

TEST(ScriptCollections, ListOperationsAndLimit) {
    ListRecord list;
    ASSERT_OK(list.PushBack(MakeDint(2)));
    ASSERT_OK(list.PushFront(MakeDint(1)));
    ASSERT_OK(list.PushBack(MakeDint(3)));
    EXPECT_EQ(DintKeys(list), (std::vector<std::int32_t>{1, 2, 3}));
    Object target = MakeString("kept");
    EXPECT_RESULT(list.Get(3, target), 1844, "List index out of range.");
    EXPECT_EQ(Text(target), "kept");
    ASSERT_OK(list.Get(1, target));
    EXPECT_EQ(Scalar<std::int32_t>(target), 2);
    EXPECT_RESULT(list.Set(3, target), 1844, "List index out of range.");
    ASSERT_OK(list.PopFront());
    ASSERT_OK(list.PopBack());
    EXPECT_EQ(DintKeys(list), (std::vector<std::int32_t>{2}));
    const Object values[3] = {MakeDint(7), MakeDint(8), MakeDint(9)};
    ASSERT_OK(list.Assign(values, 3));
    EXPECT_EQ(DintKeys(list), (std::vector<std::int32_t>{7, 8, 9}));
    ASSERT_OK(list.Assign(values, 1));
    EXPECT_EQ(DintKeys(list), (std::vector<std::int32_t>{7}));

    ListRecord full;
    ASSERT_OK(full.Fill(Object(), kCollectionLimit - 1));
    ASSERT_OK(full.PushBack(MakeDint(1)));
    EXPECT_RESULT(full.PushBack(MakeDint(1)), 1844, "Collection size limit exceeded.");
    EXPECT_RESULT(full.PushFront(MakeDint(1)), 1844, "Collection size limit exceeded.");
    EXPECT_EQ(full.Size(), kCollectionLimit);
}

// A list of one scalar kind keeps its elements packed (copies too); a
// value of another kind turns it into whole values for good, with every
// element and the order kept, and their addresses then stay while the list
// grows at either end; emptied, it packs again.
TEST(ScriptCollections, ListsOfOneScalarKindArePacked) {
    ListRecord list;
    for (int i = 0; i < 1000; ++i)
        ASSERT_OK(list.PushBack(Object::FromLreal(i * 0.5)));
    ASSERT_TRUE(list.IsPacked());
    EXPECT_EQ(list.PackedType(), static_cast<std::uint8_t>(TypeId::LREAL));
    EXPECT_EQ(list.PackedSize(), 8u);
    Object element;
    ASSERT_OK(list.Get(999, element));
    EXPECT_EQ(Scalar<double>(element), 499.5);
    ASSERT_OK(list.Set(3, Object::FromLreal(-1.0)));
    const ListRecord copy(list);
    EXPECT_TRUE(copy.IsPacked());
    ASSERT_OK(copy.Get(3, element));
    EXPECT_EQ(Scalar<double>(element), -1.0);

    ASSERT_OK(list.PushFront(MakeDint(7)));
    EXPECT_FALSE(list.IsPacked());
    ASSERT_EQ(list.Size(), 1001u);
    EXPECT_EQ(Scalar<std::int32_t>(*list.At(0)), 7);
    EXPECT_EQ(Scalar<double>(*list.At(4)), -1.0);
    EXPECT_EQ(Scalar<double>(*list.At(1000)), 499.5);
    Object* held = list.At(500);
    for (int i = 0; i < 5000; ++i) {
        ASSERT_OK(list.PushBack(Object::FromLreal(1.0)));
        ASSERT_OK(list.PushFront(Object::FromLreal(2.0)));
    }
    EXPECT_EQ(list.At(5500), held);
    EXPECT_EQ(Scalar<double>(*held), 249.5);

    list.Clear();
    ASSERT_OK(list.PushBack(MakeString("s")));
    EXPECT_FALSE(list.IsPacked());
    ASSERT_OK(list.PopBack());
    ASSERT_OK(list.PushBack(MakeDint(1)));
    ASSERT_OK(list.PushFront(MakeDint(0)));
    EXPECT_TRUE(list.IsPacked());
    EXPECT_EQ(DintKeys(list), (std::vector<std::int32_t>{0, 1}));
    // Elements of one type with different type entries stay packed, each
    // with its own entry (stored, pushed at either end, copied).
    Object typed = MakeDint(2);
    ASSERT_OK(Object::BindType(typed, true));
    ASSERT_NE(typed.TypeEntry(), nullptr);
    ASSERT_OK(list.PushBack(typed));
    ASSERT_OK(list.PushFront(typed));
    ASSERT_OK(list.Set(1, typed));
    EXPECT_TRUE(list.IsPacked());
    const ListRecord mixed(list);
    for (const ListRecord* each : {static_cast<const ListRecord*>(&list), &mixed}) {
        const IQvMeasTypeEntry* expected[4] = {typed.TypeEntry(), typed.TypeEntry(), nullptr, typed.TypeEntry()};
        for (std::uint32_t i = 0; i < 4; ++i) {
            ASSERT_OK(each->Get(i, element));
            EXPECT_EQ(element.TypeEntry(), expected[i]) << i;
        }
    }
    ASSERT_OK(list.PopFront());
    const ListRecord shifted(list);
    EXPECT_EQ(shifted.PackedEntryAt(0), typed.TypeEntry());
    EXPECT_EQ(shifted.PackedEntryAt(1), nullptr);
    EXPECT_EQ(shifted.PackedEntryAt(2), typed.TypeEntry());
    EXPECT_EQ(list.At(0)->TypeEntry(), typed.TypeEntry());
    EXPECT_EQ(list.At(1)->TypeEntry(), nullptr);
    EXPECT_EQ(Scalar<std::int32_t>(*list.At(2)), 2);
}

// The whole values of a list against a model: values added and removed at
// both ends (as a stack, as a queue drifting through many blocks, emptied
// and refilled), copied, moved and cut; every value still held keeps its
// address, and texts (values that own memory) are released exactly once
// (the sanitizer run sees a leak or a double release).
TEST(ScriptCollections, WholeValuesKeepTheirAddressesAtBothEnds) {
    struct Held {
        const Object* address;
        std::int32_t value;
    };
    ListWholeValues values;
    std::deque<Held> model;
    auto check = [&](const ListWholeValues& list, bool sameAddresses, int step) {
        ASSERT_EQ(list.size(), model.size()) << step;
        EXPECT_EQ(list.empty(), model.empty()) << step;
        for (std::size_t i = 0; i < model.size(); ++i) {
            EXPECT_EQ(std::stoi(Text(list[i])), model[i].value) << step << " at " << i;
            if (sameAddresses) {
                EXPECT_EQ(&list[i], model[i].address) << step << " at " << i;
            }
        }
    };
    std::uint32_t state = 12345;
    auto next = [&] { return (state = state * 1103515245u + 12345u) >> 16; };
    std::int32_t counter = 0;
    // Phases: grow at both ends, a queue (back in, front out), a stack at
    // the front, shrink to nothing, then grow again.
    const struct {
        int steps;
        unsigned pushBack, pushFront, popBack, popFront;
    } phases[] = {{300, 2, 2, 1, 1}, {2000, 1, 0, 0, 1}, {500, 0, 3, 0, 2}, {400, 0, 0, 1, 1}, {100, 1, 1, 0, 0}};
    int step = 0;
    for (const auto& phase : phases) {
        const unsigned total = phase.pushBack + phase.pushFront + phase.popBack + phase.popFront;
        for (int i = 0; i < phase.steps; ++i, ++step) {
            unsigned pick = next() % total;
            if (pick < phase.pushBack || (pick < phase.pushBack + phase.pushFront)) {
                const bool back = pick < phase.pushBack;
                Object text =
                    MakeString((std::to_string(++counter) + " and a tail long enough to be held apart").c_str());
                if (back)
                    values.push_back(std::move(text));
                else
                    values.push_front(std::move(text));
                const Object* at = back ? &values[values.size() - 1] : &values[0];
                if (back)
                    model.push_back({at, counter});
                else
                    model.push_front({at, counter});
            } else if (!model.empty()) {
                pick -= phase.pushBack + phase.pushFront;
                if (pick < phase.popBack) {
                    values.pop_back();
                    model.pop_back();
                } else {
                    values.pop_front();
                    model.pop_front();
                }
            }
            if (step % 97 == 0)
                check(values, true, step);
        }
        check(values, true, step);
    }
    const ListWholeValues copy(values);
    check(copy, false, -1);
    ListWholeValues moved(std::move(values));
    EXPECT_TRUE(values.empty());
    check(moved, true, -2);
    moved.Truncate(model.size() / 2);
    model.resize(model.size() / 2);
    check(moved, true, -3);
    values = copy;
    model.clear();
    for (std::size_t i = 0; i < copy.size(); ++i)
        model.push_back({&values[i], std::stoi(Text(copy[i]))});
    check(values, true, -4);
    values.clear();
    EXPECT_TRUE(values.empty());
    values.push_front(MakeString("7"));
    EXPECT_EQ(Text(values[0]), "7");
}

// A value appended whole (as push keeps null, an instance or a value it
// takes over) goes after the elements of a list of whole values or of one
// that holds nothing (made so, emptied of packed or of whole values); a
// list of packed elements refuses it, unchanged. A value removed while the
// list's elements are held stays where it lay, the appended one elsewhere.
TEST(ScriptCollections, ValuesAppendedWholeFollowTheListsElements) {
    struct Start {
        const char* what;
        void (*make)(ListRecord&);
        bool taken;
        std::uint32_t size;  // before the append
    };
    const Start starts[] = {
        {"made so", [](ListRecord&) {}, true, 0},
        {"whole values", [](ListRecord& l) { (void)l.PushBack(MakeString("a")); }, true, 1},
        {"packed", [](ListRecord& l) { (void)l.PushBack(MakeDint(4)); }, false, 1},
        {"packed, emptied",
         [](ListRecord& l) {
             (void)l.PushBack(MakeDint(4));
             (void)l.PopBack();
         },
         true, 0},
        {"whole, emptied",
         [](ListRecord& l) {
             (void)l.PushBack(MakeString("a"));
             (void)l.PopBack();
         },
         true, 0},
        {"cleared",
         [](ListRecord& l) {
             (void)l.PushBack(MakeDint(4));
             l.Clear();
         },
         true, 0},
    };
    for (const Start& start : starts) {
        ListRecord list;
        start.make(list);
        ASSERT_EQ(list.Size(), start.size) << start.what;
        Object value = MakeString("a text long enough to own a buffer of its own");
        ASSERT_EQ(list.AppendWhole(std::move(value)), start.taken) << start.what;
        if (!start.taken) {
            EXPECT_TRUE(list.IsPacked()) << start.what;
            EXPECT_EQ(DintKeys(list), (std::vector<std::int32_t>{4})) << start.what;
            EXPECT_FALSE(value.IsEmpty()) << start.what;
            continue;
        }
        EXPECT_TRUE(value.IsEmpty()) << start.what;
        ASSERT_EQ(list.Size(), start.size + 1) << start.what;
        EXPECT_FALSE(list.IsPacked()) << start.what;
        EXPECT_EQ(Text(*list.At(start.size)), "a text long enough to own a buffer of its own") << start.what;
        ASSERT_TRUE(list.AppendWhole(Object())) << start.what;
        EXPECT_TRUE(list.At(start.size + 1)->IsEmpty()) << start.what;
        ASSERT_OK(list.PushBack(MakeDint(9)));
        EXPECT_EQ(Scalar<std::int32_t>(*list.At(start.size + 2)), 9) << start.what;
    }
    // Emptied while an element is held: the removed value stays where the
    // address points.
    ListRecord list;
    ASSERT_OK(list.PushBack(MakeString("kept where it lay")));
    const Object* held = list.At(0);
    ASSERT_TRUE(list.HoldElements());
    ASSERT_OK(list.PopBack());
    ASSERT_TRUE(list.AppendWhole(MakeString("appended")));
    EXPECT_EQ(Text(*held), "kept where it lay");
    EXPECT_EQ(Text(*list.At(0)), "appended");
    EXPECT_NE(list.At(0), held);
    (void)list.LetGoElements();
}

TEST(ScriptCollections, KeyOrderEqualityAndHash) {
    ObjectLess less;
    ObjectEqual equal;
    ObjectHash hash;
    EXPECT_FALSE(equal(MakeDint(1), Lint(1)));
    EXPECT_FALSE(equal(MakeString("a"), [] {
        Object w;
        WstringHolder h = WstringHolder::FromText(u"a");
        (void)Object::SetWstring(w, h);
        return w;
    }()));
    // Little-endian bytes, not values: 256 before 1; texts by length first.
    EXPECT_TRUE(less(MakeDint(256), MakeDint(1)));
    EXPECT_TRUE(less(MakeString("b"), MakeString("aa")));
    EXPECT_TRUE(less(MakeDint(5), Lint(1)));  // type id 4 before 5

    const Object zero = Object::FromLreal(0.0);
    const Object minusZero = Object::FromLreal(-0.0);
    EXPECT_EQ(hash(zero), hash(minusZero));
    EXPECT_FALSE(equal(zero, minusZero));
    EXPECT_EQ(hash(MakeString("")), 0xcbf29ce484222325ull);
    EXPECT_EQ(hash(MakeDint(-1)), ~0ull);
    Object reference = Object::MakeReference(MakeDint(3));
    Object three = MakeDint(3);
    Object ref = Object::MakeReference(three);
    EXPECT_TRUE(equal(ref, MakeDint(3)));
    EXPECT_EQ(hash(ref), 3u);
}

TEST(ScriptCollections, MapAndDictInsertFindRemove) {
    MapRecord map;
    ASSERT_OK(map.Insert(MakeDint(1), MakeString("one")));
    ASSERT_OK(map.Insert(MakeDint(256), MakeString("two")));
    ASSERT_OK(map.Insert(MakeDint(1), MakeString("again")));  // present: keeps "one"
    EXPECT_EQ(Text(*map.Find(MakeDint(1))), "one");
    EXPECT_EQ(map.Find(MakeDint(2)), nullptr);
    ResultOr<ListRecord> keys = map.Keys();
    QV_ASSERT_OK(keys);
    EXPECT_EQ(DintKeys(*keys), (std::vector<std::int32_t>{256, 1}));
    EXPECT_TRUE(map.Remove(MakeDint(256)));
    EXPECT_FALSE(map.Remove(MakeDint(256)));

    const Object pairKeys[2] = {MakeString("a"), MakeString("a")};
    const Object pairValues[2] = {MakeDint(1), MakeDint(2)};
    DictRecord dict = DictRecord::Init();
    EXPECT_GE(dict.pairs.bucket_count(), 128u);
    ASSERT_OK(dict.InsertPairs(pairKeys, pairValues, 2));
    EXPECT_EQ(dict.Size(), 1u);
    EXPECT_EQ(Scalar<std::int32_t>(*dict.Find(MakeString("a"))), 1);
    EXPECT_RESULT(dict.InsertPairs(nullptr, pairValues, 2), 1803, "Keys or vals are null.");
    ASSERT_OK(dict.InsertPairs(nullptr, nullptr, 0));
    const std::size_t buckets = dict.pairs.bucket_count();
    ASSERT_OK(dict.Clear());
    EXPECT_EQ(dict.pairs.bucket_count(), buckets);
    ASSERT_OK(dict.Clear());
}

// Text keys that differ in one byte only, at every position of texts of 1
// to 20 bytes (short and long ones), are told apart by Find and Contains,
// also where many share a bucket (a table of three buckets, filled far
// past its usual load); a text one byte longer than any key is not found.
TEST(ScriptCollections, DictTextKeysDifferingInOneByteAreToldApart) {
    DictRecord dict = DictRecord::Init();
    dict.pairs.max_load_factor(100000.0f);
    dict.pairs.rehash(3);
    std::vector<std::string> keys;
    for (std::size_t length = 1; length <= 20; ++length) {
        std::string base;
        for (std::size_t i = 0; i < length; ++i)
            base += static_cast<char>('a' + i % 26);
        keys.push_back(base);
        for (std::size_t at = 0; at < length; ++at) {
            for (int byte : {1, int('0'), int('7'), int('z'), 0x7F, 0x80, 0xC3, 0xFF}) {
                std::string key = base;
                key[at] = static_cast<char>(byte);
                if (key != base)
                    keys.push_back(key);
            }
        }
    }
    for (std::size_t i = 0; i < keys.size(); ++i)
        ASSERT_OK(dict.Insert(MakeString(keys[i].c_str()), MakeDint(static_cast<std::int32_t>(i))));
    ASSERT_EQ(dict.Size(), keys.size());
    ASSERT_LT(dict.pairs.bucket_count(), 8u);
    for (std::size_t i = 0; i < keys.size(); ++i) {
        const Object key = MakeString(keys[i].c_str());
        const Object* found = dict.Find(key);
        ASSERT_NE(found, nullptr) << i;
        EXPECT_EQ(Scalar<std::int32_t>(*found), static_cast<std::int32_t>(i)) << keys[i];
        EXPECT_TRUE(dict.Contains(key)) << keys[i];
    }
    for (const char* missing : {"", "abcdefghijklmnopqrstu", "abcdefghijklmnopqrs!u", "!", "abcdefghijklmn"}) {
        const bool present = std::find(keys.begin(), keys.end(), std::string(missing)) != keys.end();
        EXPECT_EQ(dict.Find(MakeString(missing)) != nullptr, present) << missing;
        EXPECT_EQ(dict.Contains(MakeString(missing)), present) << missing;
    }
}

TEST(ScriptCollections, SingleInsertionsStopAtTheLimitBulkOnesDoNot) {
    MapRecord map;
    std::vector<Object> keys;
    std::vector<Object> values(kCollectionLimit + 1);
    keys.reserve(kCollectionLimit + 1);
    for (std::uint32_t i = 0; i <= kCollectionLimit; ++i)
        keys.push_back(MakeDint(static_cast<std::int32_t>(i)));
    ASSERT_OK(map.InsertPairs(keys.data(), values.data(), kCollectionLimit));
    EXPECT_RESULT(map.Insert(keys[0], values[0]), 1844, "Collection size limit exceeded.");
    ASSERT_OK(map.InsertPairs(keys.data() + kCollectionLimit, values.data(), 1));
    EXPECT_EQ(map.Size(), kCollectionLimit + 1);
    EXPECT_RESULT(map.Keys().GetResult(), 1844, "Collection size limit exceeded.");
}

// A MAP of numbers or texts yields its keys by their stored bytes: numbers
// of one type by their little-endian bytes first byte first, unsigned
// (REAL -0.0 and 0.0 two keys), texts by length, then characters.
TEST(ScriptCollections, MapKeysOfOneTypeOrderByTheirBytes) {
    std::uint32_t seed = 7;
    const auto next = [&] { return seed = seed * 1103515245u + 12345u; };
    const auto bytesOf = [](const auto& value) {
        std::string bytes(sizeof(value), '\0');
        std::memcpy(bytes.data(), &value, sizeof(value));
        return bytes;
    };
    const auto byLength = [](const std::string& x, const std::string& y) {
        return x.size() != y.size() ? x.size() < y.size()
                                    : std::memcmp(x.data(), y.data(), x.size()) < 0;  // unsigned, as the rule says
    };
    const auto check = [&](std::vector<Object> keys, std::vector<std::string> images) {
        MapRecord map;
        for (const Object& key : keys)
            ASSERT_OK(map.Insert(key, MakeDint(0)));
        std::sort(images.begin(), images.end(), byLength);
        images.erase(std::unique(images.begin(), images.end()), images.end());
        std::vector<std::string> seen;
        for (const auto& pair : map.pairs) {
            const std::uint32_t size = pair.first.GetByteSize();
            seen.emplace_back(size == 0 ? "" : std::string(static_cast<const char*>(pair.first.GetData()), size));
        }
        EXPECT_EQ(seen, images);
        // Every key is found again, by look-ups that read a plain key once.
        for (const Object& key : keys) {
            EXPECT_NE(map.Find(key), nullptr);
            EXPECT_TRUE(map.Contains(key));
        }
    };
    std::vector<Object> keys;
    std::vector<std::string> images;
    for (int i = 0; i < 300; ++i) {
        const auto v = static_cast<std::int32_t>(next() % 2001) - 1000;
        keys.push_back(MakeDint(v));
        images.push_back(bytesOf(v));
    }
    check(keys, images);
    keys.clear();
    images.clear();
    for (int i = 0; i < 100; ++i) {
        const double v = (static_cast<int>(next() % 2001) - 1000) / 7.0;
        keys.push_back(Object::FromLreal(v));
        images.push_back(bytesOf(v));
    }
    for (const double v : {0.0, -0.0}) {
        keys.push_back(Object::FromLreal(v));
        images.push_back(bytesOf(v));
    }
    check(keys, images);
    keys.clear();
    images.clear();
    for (const char* text : {"b", "aa", "", "ab", "ba", "\xC3\xA9", "zz", "a", "a long text well over fifteen bytes",
                             "a long text well over fifteen bytez", "a long text well over fifteen byteZ"}) {
        keys.push_back(MakeString(text));
        images.emplace_back(text);
    }
    check(keys, images);
    // Keys of several types in one MAP: each is found, through the general
    // order where a stored key is of another type than the one looked for.
    MapRecord mixed;
    std::vector<Object> all;
    for (int i = -40; i < 40; ++i) {
        all.push_back(MakeDint(i * 37));
        all.push_back(Object::FromLint(i * 1000003LL));
        all.push_back(Object::FromLreal(i / 3.0));
        all.push_back(Object::FromUdint(static_cast<std::uint32_t>(i * 77)));
        all.push_back(Object::FromBool(i % 2 == 0));
    }
    all.push_back(MakeString("a text among numbers"));
    for (std::size_t i = 0; i < all.size(); ++i)
        ASSERT_OK(mixed.Insert(all[(i * 7) % all.size()], MakeDint(static_cast<std::int32_t>(i))));
    for (const Object& key : all)
        EXPECT_NE(mixed.Find(key), nullptr);
    EXPECT_EQ(mixed.Find(MakeDint(1)), nullptr);
    EXPECT_EQ(mixed.Find(Object::FromLint(5)), nullptr);
    EXPECT_FALSE(mixed.Contains(Object::FromLreal(0.25)));
}

// The MAP order of LISTs, MAPs and DICTs goes by what they hold, in step
// with their equality: of two values neither orders before the other
// exactly when they are equal (a packed list and one of whole values,
// DICTs filled in either order), and the order is transitive.
TEST(ScriptCollections, CompositeKeysOrderInStepWithTheirEquality) {
    const auto list = [](std::vector<Object> elements, bool whole = false) {
        ListRecord record;
        if (whole) {
            EXPECT_TRUE(record.PushBack(MakeString("turns the list into whole values")).IsOk());
            EXPECT_TRUE(record.PopBack().IsOk());
        }
        for (const Object& element : elements)
            EXPECT_TRUE(record.PushBack(element).IsOk());
        Object value;
        EXPECT_TRUE(Object::SetList(value, record).IsOk());
        return value;
    };
    const auto map = [](std::vector<std::pair<Object, Object>> pairs) {
        MapRecord record;
        for (const auto& pair : pairs)
            EXPECT_TRUE(record.Insert(pair.first, pair.second).IsOk());
        Object value;
        EXPECT_TRUE(Object::SetMap(value, record).IsOk());
        return value;
    };
    const auto dict = [](std::vector<std::pair<Object, Object>> pairs) {
        DictRecord record = DictRecord::Init();
        for (const auto& pair : pairs)
            EXPECT_TRUE(record.Insert(pair.first, pair.second).IsOk());
        Object value;
        Object::SetDict(value, record);
        return value;
    };
    const Object one = MakeDint(1);
    const Object two = MakeDint(2);
    std::vector<Object> values = {
        Object(),
        one,
        two,
        Lint(1),
        MakeString("a"),
        MakeString("ab"),
        list({}),
        list({one, two}),
        list({one, two}, true),
        list({two}),
        list({MakeString("a")}),
        list({one, MakeString("a")}),
        list({list({one}), list({two})}),
        list({list({one}), list({two}, true)}),
        list({list({one}), list({MakeDint(3)})}),
        list({list({one})}),
        list({list({list({})})}),
        map({{one, MakeString("a")}, {two, MakeString("b")}}),
        map({{two, MakeString("b")}, {one, MakeString("a")}}),
        map({{one, MakeString("a")}, {two, MakeString("c")}}),
        map({{one, MakeString("a")}}),
        dict({{MakeString("x"), one}, {MakeString("y"), list({two})}}),
        dict({{MakeString("y"), list({two})}, {MakeString("x"), one}}),
        dict({{MakeString("y"), list({one})}, {MakeString("x"), one}}),
        dict({{MakeString("x"), one}}),
        dict({{list({one}), one}, {list({two}), two}}),
        dict({{list({two}), two}, {list({one}), one}}),
    };
    values.push_back(Object(values[12]));
    ObjectLess less;
    ObjectEqual equal;
    const std::size_t n = values.size();
    for (std::size_t i = 0; i < n; ++i) {
        for (std::size_t j = 0; j < n; ++j) {
            const bool ij = less(values[i], values[j]);
            const bool ji = less(values[j], values[i]);
            EXPECT_FALSE(ij && ji) << i << " " << j;
            EXPECT_EQ(!ij && !ji, equal(values[i], values[j])) << i << " " << j;
            for (std::size_t k = 0; k < n; ++k) {
                if (ij && less(values[j], values[k])) {
                    EXPECT_TRUE(less(values[i], values[k])) << i << " " << j << " " << k;
                }
            }
        }
    }
    // Equal pairs among them, as a MAP finds them.
    EXPECT_TRUE(equal(values[7], values[8]));
    EXPECT_TRUE(equal(values[12], values[13]));
    EXPECT_TRUE(equal(values[17], values[18]));
    EXPECT_TRUE(equal(values[21], values[22]));
    EXPECT_TRUE(equal(values[25], values[26]));
    MapRecord keyed;
    for (std::size_t i = 0; i < n; ++i)
        ASSERT_OK(keyed.Insert(values[i], MakeDint(static_cast<std::int32_t>(i))));
    EXPECT_EQ(keyed.Size(), n - 6);
    EXPECT_EQ(Scalar<std::int32_t>(*keyed.Find(list({list({one}), list({two})}))), 12);
    EXPECT_EQ(Scalar<std::int32_t>(*keyed.Find(dict({{list({two}), two}, {list({one}), one}}))), 25);
}

TEST(ScriptCollections, CopiesAreIndependent) {
    MapRecord map;
    ASSERT_OK(map.Insert(MakeString("k"), MakeDint(1)));
    Object a;
    ASSERT_OK(Object::SetMap(a, map));
    EXPECT_TRUE(map.pairs.empty());
    Object b(a);
    *b.GetMap()->Find(MakeString("k")) = MakeDint(2);
    EXPECT_EQ(Scalar<std::int32_t>(*a.GetMap()->Find(MakeString("k"))), 1);

    DictRecord dict = DictRecord::Init();
    ASSERT_OK(dict.Insert(MakeDint(1), MakeString("v")));
    Object c;
    Object::SetDict(c, dict);
    Object d(c);
    ASSERT_TRUE(d.GetDict()->Remove(MakeDint(1)));
    EXPECT_TRUE(c.GetDict()->Contains(MakeDint(1)));
    EXPECT_EQ(c.GetSizes().holderSize, 40u);
    EXPECT_EQ(c.GetLayout(), 0x20000020u);
    EXPECT_EQ(a.GetSizes().holderSize, 24u);
}

TEST(ScriptCollections, ForInIteration) {
    ForInIterator it;
    MapRecord map;
    ASSERT_OK(map.Insert(MakeDint(2), MakeString("b")));
    ASSERT_OK(map.Insert(MakeDint(1), MakeString("a")));
    Object mapValue;
    ASSERT_OK(Object::SetMap(mapValue, map));
    ASSERT_OK(ForInIterator::Begin(it, mapValue));
    std::vector<std::int32_t> seen;
    Object element;
    while (ForInIterator::Next(it, element))
        seen.push_back(Scalar<std::int32_t>(element));
    EXPECT_EQ(seen, (std::vector<std::int32_t>{1, 2}));

    Object text = MakeString("A\xFF");
    ASSERT_OK(ForInIterator::Begin(it, text));
    std::vector<int> bytes;
    while (ForInIterator::Next(it, element)) {
        EXPECT_EQ(element.GetTypeId(), 2);
        bytes.push_back(Scalar<std::int8_t>(element));
    }
    EXPECT_EQ(bytes, (std::vector<int>{65, -1}));

    const std::int32_t values[3] = {4, 5, 6};
    Object vector;
    ASSERT_OK(Object::SetOwnedVector(vector, TypeId::DINT, values, 3));
    ASSERT_OK(ForInIterator::Begin(it, vector));
    seen.clear();
    while (ForInIterator::Next(it, element)) {
        EXPECT_EQ(element.GetTypeId(), 4);
        seen.push_back(Scalar<std::int32_t>(element));
    }
    EXPECT_EQ(seen, (std::vector<std::int32_t>{4, 5, 6}));

    Object matrix;
    ASSERT_OK(Object::SetOwnedMatrix(matrix, TypeId::DINT, nullptr, 2, 2));
    EXPECT_RESULT(ForInIterator::Begin(it, matrix), 1806, "Type is not iterable.");

    // A list iterated through a reference that shrinks inside the loop.
    ListRecord record;
    ASSERT_OK(record.PushBack(MakeDint(1)));
    ASSERT_OK(record.PushBack(MakeDint(2)));
    Object list;
    ASSERT_OK(Object::SetList(list, record));
    ASSERT_OK(ForInIterator::Begin(it, Object::MakeReference(list)));
    ASSERT_TRUE(ForInIterator::Next(it, element));
    ASSERT_OK(list.GetList()->PopBack());
    EXPECT_FALSE(ForInIterator::Next(it, element));

    // A container left a MAP (which Begin never does) ends the loop.
    it.container = mapValue;
    it.index = 0;
    it.count = 1;
    EXPECT_FALSE(ForInIterator::Next(it, element));
}

}  // namespace
}  // namespace QvMeasSrv
