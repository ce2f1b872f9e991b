// Built-in status, identity, type, conversion, timer and collection
// functions.
#include "measlib/script/builtins_misc.h"

#include <gtest/gtest.h>

#include "measlib/script/collections.h"
#include "measlib/script/runtime_objects.h"
#include "measlib/script/value_stack.h"
#include "measlib/testing/test_support.h"
#include "script_test_support.h"

namespace QvMeasSrv {
namespace {

using namespace ScriptTest;

// Appends the result slot, runs the function and moves the result out before the vector is
// destroyed. It expects success, so failing calls go through CallNamed directly. Arguments passed
// by value are gone afterwards; a function that changes its argument needs a reference to an
// object the caller keeps.
Object Call(const char* name, std::vector<Object> arguments) {
    arguments.emplace_back();
    const Result r = CallNamed(name, arguments);
    QV_EXPECT_OK(r) << name << ": " << r.ToString();
    return std::move(arguments.back());
}

Object ListOf(std::vector<std::int32_t> values) {
    ListRecord record;
    for (std::int32_t v : values)
        QV_EXPECT_OK(record.PushBack(MakeDint(v)));
    Object list;
    QV_EXPECT_OK(Object::SetList(list, record));
    return list;
}

// Reads the elements as DINT in list order, so it suits only lists that hold nothing else.
std::vector<std::int32_t> Dints(const Object& list) {
    std::vector<std::int32_t> values;
    for (std::uint32_t i = 0; i < list.GetList()->Size(); ++i)
        values.push_back(Scalar<std::int32_t>(*list.GetList()->At(i)));
    return values;
}

TEST(ScriptMiscBuiltins, StatusValues) {
    // Values that carry no status, even an empty object, count as success: code 0 and an empty
    // message.
    for (Object plain : {MakeDint(1), ListOf({}), Object()}) {
        EXPECT_TRUE(Scalar<std::uint8_t>(Call("status_ok", {Object(plain)})));
        EXPECT_FALSE(Scalar<std::uint8_t>(Call("status_fail", {Object(plain)})));
        EXPECT_EQ(Scalar<std::int32_t>(Call("error_code", {Object(plain)})), 0);
        EXPECT_EQ(Text(Call("error_msg", {Object(plain)})), "");
    }
    Object failed;
    // A failed status gives back its code and text, and its value is empty instead of an error.
    // Code 1804 satisfies status_notfound but not status_invalidarg, so the predicates tell
    // failures apart by code.
    ASSERT_OK(SetStatusValue(failed, StatusRecord::FromResult(Result::FromCodeText(1804, "Not there."))));
    EXPECT_FALSE(Scalar<std::uint8_t>(Call("status_ok", {Object(failed)})));
    EXPECT_EQ(Scalar<std::int32_t>(Call("error_code", {Object(failed)})), 1804);
    EXPECT_EQ(Text(Call("error_msg", {Object(failed)})), "Not there.");
    EXPECT_TRUE(Call("value", {Object(failed)}).IsEmpty());
    EXPECT_TRUE(Scalar<std::uint8_t>(Call("status_notfound", {Object(failed)})));
    EXPECT_FALSE(Scalar<std::uint8_t>(Call("status_invalidarg", {Object(failed)})));

    Object guarded = MakeDint(5);
    Object ok;
    ASSERT_OK(SetStatusValue(ok, StatusRecord::FromValue(guarded)));
    // value hands out a copy: writing 6 into it leaves the 5 inside the status record untouched.
    Object value = Call("value", {Object(ok)});
    EXPECT_EQ(Scalar<std::int32_t>(value), 5);
    *value.GetDataAs<std::int32_t>() = 6;
    EXPECT_EQ(Scalar<std::int32_t>(GetStatusRecord(ok)->GetValue()), 5);
    EXPECT_EQ(Object(ok).GetSizes().holderSize, 48u);
    // For a status, sizeof reports the size of the holder, not the four bytes of the DINT inside
    // it.
    EXPECT_EQ(Scalar<std::int32_t>(Call("sizeof", {Object(ok)})), 48);
}

TEST(ScriptMiscBuiltins, IdentityAndTypes) {
    // The reference made by ref points at the argument's slot in this vector. Call would destroy
    // that vector on return and leave the reference dangling, so the objects are kept here.
    std::vector<Object> objects = {MakeDint(1), Object()};
    ASSERT_OK(CallNamed("ref", objects));
    EXPECT_EQ(Object::Deref(&objects[1]), &objects[0]);
    // identity accepts a vector with neither an argument nor a result slot.
    std::vector<Object> none;
    ASSERT_OK(CallNamed("identity", none));
    EXPECT_EQ(Scalar<std::int32_t>(Call("identity", {MakeDint(3)})), 3);

    struct TypeCase {
        Object value;
        const char* name;
    };
    Object guid;
    const unsigned char bytes[16] = {1};
    ASSERT_OK(Object::SetGuid(guid, bytes));
    TypeCase cases[] = {
        {MakeDint(1), "DINT"},           {MakeString("abc"), "STRING"}, {ListOf({1}), "LIST"},
        {Object::FromLreal(1), "LREAL"}, {Object(guid), "OBJECT"},  // GUID values are catalogued as OBJECT
    };
    for (TypeCase& c : cases) {
        EXPECT_EQ(Text(Call("typeof", {Object(c.value)})), c.name);
        EXPECT_EQ(Text(Call("type_name", {Object(c.value)})), c.name);
    }
    EXPECT_EQ(Scalar<std::int32_t>(Call("typeidof", {MakeString("x")})), 2);
    // Strings and vectors report their payload: three characters without a terminator, and ten
    // LREALs of 8 bytes, 80 in all. An empty list has no elements but still reports a size above
    // zero.
    EXPECT_EQ(Scalar<std::int32_t>(Call("sizeof", {MakeString("abc")})), 3);
    EXPECT_EQ(Scalar<std::int32_t>(Call("sizeof", {MakeLrealVector(std::vector<double>(10))})), 80);
    EXPECT_EQ(Scalar<std::int32_t>(Call("sizeof", {ListOf({})})), 56);
    Object wide;
    WstringHolder w = WstringHolder::FromText(u"ab");
    ASSERT_OK(Object::SetWstring(wide, w));
    // Alignment follows the character unit, and a char16_t takes two bytes.
    EXPECT_EQ(Scalar<std::int32_t>(Call("alignof", {Object(wide)})), 2);
    EXPECT_EQ(Scalar<std::int32_t>(Call("typeidof", {Object()})), 0);
}

TEST(ScriptMiscBuiltins, Conversions) {
    // Out-of-range values wrap instead of saturating: 300 - 256 = 44.
    Object byte = Call("TO_BYTE", {MakeDint(300)});
    EXPECT_EQ(byte.GetTypeId(), 6);
    EXPECT_EQ(Scalar<std::uint8_t>(byte), 44);
    // An LREAL becomes the double-precision complex type, so no digits are lost.
    EXPECT_EQ(Call("TO_COMPLEX", {Object::FromLreal(1.5)}).GetTypeId(), 13);
    // Conversion to a number takes neither vectors nor text; "12" is refused rather than parsed.
    std::vector<Object> vector = Args(MakeLrealVector({1, 2}));
    EXPECT_EQ(CallNamed("TO_DINT", vector).Code(), 1793u);
    std::vector<Object> text = Args(MakeString("12"));
    EXPECT_EQ(CallNamed("TO_INT", text).Code(), 1793u);
    EXPECT_EQ(Text(Call("TO_STRING", {MakeDint(-7)})), "-7");
}

TEST(ScriptMiscBuiltins, Timers) {
    Object timer = Call("timer_create", {});
    ASSERT_TRUE(timer.IsTimer());
    // A timer that was never started counts as elapsed, with nothing left to run.
    EXPECT_TRUE(Scalar<std::uint8_t>(Call("timer_iselapsed", {Object(timer)})));
    EXPECT_EQ(Scalar<std::uint32_t>(Call("timer_gettimeleft", {Object(timer)})), 0u);

    // The timer is passed by reference so that the new deadline lands in timer itself, where the
    // later calls on copies of it can see it. A duration of 0 has elapsed at once, so reaching the
    // deadline is enough; it need not be passed.
    std::vector<Object> start = {Object::MakeReference(timer), MakeDint(0), Object()};
    ASSERT_OK(CallNamed("timer_start", start));
    EXPECT_TRUE(Scalar<std::uint8_t>(Call("timer_iselapsed", {Object(timer)})));
    std::vector<Object> longer = {Object::MakeReference(timer), MakeDint(3600000), Object()};
    ASSERT_OK(CallNamed("timer_start", longer));
    EXPECT_FALSE(Scalar<std::uint8_t>(Call("timer_iselapsed", {Object(timer)})));
    // One hour is 3600000 ms. The bound of 3000000 leaves ten minutes of slack, so a slow run does
    // not fail the test.
    EXPECT_GT(Scalar<std::uint32_t>(Call("timer_gettimeleft", {Object(timer)})), 3000000u);
    // Keeps the running state to show that a refused duration leaves the deadline as it was: the
    // arguments are checked before the timer is written.
    const TimerRecord before = *timer.GetTimer();
    std::vector<Object> lreal = {Object::MakeReference(timer), Object::FromLreal(1), Object()};
    EXPECT_RESULT(CallNamed("timer_start", lreal), 1803, "Second argument is not an integer.");
    EXPECT_EQ(timer.GetTimer()->deadline, before.deadline);
    std::vector<Object> notTimer = {MakeDint(1), MakeDint(1), Object()};
    EXPECT_RESULT(CallNamed("timer_start", notTimer), 1803, "First argument is not a timer.");

    // A deadline past a wrap of the 32-bit clock still runs its duration.
    TimerRecord wrapped;
    wrapped.start = TimerRecord::ClockMilliseconds();
    // Cut to 32 bits, this deadline would equal start - 1 and look already past. Kept in full it
    // lies 4294967295 ms ahead, about 49.7 days.
    wrapped.deadline = wrapped.start + 0x100000000ll - 1;
    EXPECT_FALSE(wrapped.IsElapsed());
    TimerRecord overridden;
    // The override replaces the clock reading, which makes the result exact: 15 - 10 = 5 ms
    // remain.
    overridden.nowOverride = 10;
    overridden.start = 0;
    overridden.deadline = 15;
    EXPECT_EQ(overridden.Remaining(), 5u);
}

TEST(ScriptMiscBuiltins, Collections) {
    Object list = ListOf({1, 2, 3});
    EXPECT_EQ(Scalar<std::int32_t>(Call("len", {Object(list)})), 3);
    EXPECT_EQ(Scalar<std::int32_t>(Call("len", {MakeString("abcdef")})), 6);
    EXPECT_EQ(Scalar<std::int32_t>(Call("len", {MakeLrealVector({1, 2, 3, 4})})), 4);
    std::vector<Object> scalar = Args(MakeDint(1));
    EXPECT_RESULT(CallNamed("len", scalar), 1803, "Argument is not a collection or string.");

    // The same two objects serve several calls. From {1, 2, 3}, pop takes the 3 at the back,
    // pop_front then overwrites the result with the 1 at the front, and 2 remains.
    std::vector<Object> pop = {Object::MakeReference(list), Object()};
    ASSERT_OK(CallNamed("pop", pop));
    EXPECT_EQ(Scalar<std::int32_t>(pop[1]), 3);
    ASSERT_OK(CallNamed("pop_front", pop));
    EXPECT_EQ(Scalar<std::int32_t>(pop[1]), 1);
    EXPECT_EQ(Dints(list), (std::vector<std::int32_t>{2}));
    // Pushing leaves the pushed value in its argument slot, so one vector can add 9 at the back
    // and then at the front.
    std::vector<Object> push = {Object::MakeReference(list), MakeDint(9), Object()};
    ASSERT_OK(CallNamed("append", push));
    ASSERT_OK(CallNamed("pushFront", push));
    EXPECT_EQ(Dints(list), (std::vector<std::int32_t>{9, 2, 9}));
    // Elements match only if the type agrees as well: the LINT 9 is not found among DINTs, while
    // the DINT 9 is.
    std::vector<Object> contains = {Object::MakeReference(list), Object::FromLint(9), Object()};
    ASSERT_OK(CallNamed("contains", contains));
    EXPECT_FALSE(Scalar<std::uint8_t>(contains[2]));
    contains[1] = MakeDint(9);
    ASSERT_OK(CallNamed("contains", contains));
    EXPECT_TRUE(Scalar<std::uint8_t>(contains[2]));
    std::vector<Object> clear = {Object::MakeReference(list), Object()};
    ASSERT_OK(CallNamed("clear", clear));
    // Popping from an empty list is no error. It succeeds and replaces the 1 left from the earlier
    // pop with an empty object.
    ASSERT_OK(CallNamed("pop", pop));
    EXPECT_TRUE(pop[1].IsEmpty());

    MapRecord record;
    // The keys go in as b, then a, but come out in sorted order. The values follow their keys,
    // hence 1 before 2.
    ASSERT_OK(record.Insert(MakeString("b"), MakeDint(2)));
    ASSERT_OK(record.Insert(MakeString("a"), MakeDint(1)));
    Object map;
    ASSERT_OK(Object::SetMap(map, record));
    Object keys = Call("keys", {Object::MakeReference(map)});
    ASSERT_TRUE(keys.IsList());
    EXPECT_EQ(Text(*keys.GetList()->At(0)), "a");
    EXPECT_EQ(Dints(Call("values", {Object::MakeReference(map)})), (std::vector<std::int32_t>{1, 2}));
    // Removing a key that is not there succeeds and returns false; only the second call, with "a",
    // shrinks the map from two entries to one.
    std::vector<Object> remove = {Object::MakeReference(map), MakeString("zz"), Object()};
    ASSERT_OK(CallNamed("remove", remove));
    EXPECT_FALSE(Scalar<std::uint8_t>(remove[2]));
    remove[1] = MakeString("a");
    ASSERT_OK(CallNamed("remove", remove));
    EXPECT_TRUE(Scalar<std::uint8_t>(remove[2]));
    EXPECT_EQ(map.GetMap()->Size(), 1u);

    std::vector<Object> notList = {MakeString("x"), MakeDint(1), Object()};
    EXPECT_RESULT(CallNamed("push", notList), 1803, "First argument is not a list.");
    // This object is neither a map nor a list, so it serves both calls. The code is 1803 each
    // time, and only the message tells which types the function takes.
    std::vector<Object> notMap = {MakeString("x"), Object()};
    EXPECT_RESULT(CallNamed("keys", notMap), 1803, "First argument is not a map or dict.");
    EXPECT_RESULT(CallNamed("clear", notMap), 1803, "First argument is not a list, map, or dict.");

    Object full = ListOf({});
    // Filling up to one below the limit tests both sides of the edge: the first push reaches the
    // limit and succeeds, the second is refused and the size stays where it was.
    ASSERT_OK(full.GetList()->Fill(Object(), kCollectionLimit - 1));
    std::vector<Object> fill = {Object::MakeReference(full), MakeDint(1), Object()};
    ASSERT_OK(CallNamed("push", fill));
    EXPECT_RESULT(CallNamed("push", fill), 1844, "Collection size limit exceeded.");
    EXPECT_EQ(full.GetList()->Size(), kCollectionLimit);
}

}  // namespace
}  // namespace QvMeasSrv
