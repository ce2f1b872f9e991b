// LIST, MAP and DICT operations, the key functions and for-in iteration.
#include "measlib/script/collections.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <new>
#include <type_traits>
#include <utility>

#include "measlib/model/type_entries.h"
#include "measlib/model/type_entry_queries.h"
#include "measlib/script/factories.h"
#include "measlib/script/runtime_objects.h"
#include "measlib/script/scalar_storage.h"
#include "measlib/script/struct_objects.h"
#include "measlib/script/view_storage.h"
#include "spare_blocks_internal.h"
#include "storage_internal.h"
#include "text_compare_internal.h"
#include "text_holder_internal.h"

namespace QvMeasSrv {

using namespace ScriptDetail;

namespace {

// The block a packed list's first element takes: room for 4 LREAL values
// (no smaller than the allocator's least block of 24 usable bytes).
constexpr std::size_t kFirstPackedBytes = 32;

Result LimitExceeded(const SourceLocation& where) {
    return Fail(ErrorCode::OutOfRange, "Collection size limit exceeded.", where);
}

Result IndexOutOfRange(const SourceLocation& where) {
    return Fail(ErrorCode::OutOfRange, "List index out of range.", where);
}

// What a collection keeps of a value it is given: the value itself, never a
// reference to the variable or element it was read from, nor a view of
// memory that another value owns.
Object CollectionValue(const Object& value) {
    // Null and an instance, without type entry, are kept as they are (told
    // without asking their managers).
    if (value.TypeEntry() == nullptr && (value.Manager() == &EmptyManager || value.Manager() == &InstanceValueManager))
        return value;
    const Object* held = Object::Deref(&value);
    if (held == &value && held->OwnsData())
        return value;
    Object copy;
    Object::CopyFrom(copy, *held);
    if (!copy.OwnsData())
        (void)Object::MakeOwned(copy);
    return copy;
}

std::uint64_t Fnv(const void* data, std::size_t length) noexcept {
    return data == nullptr ? kFnvOffsetBasis : Fnv1a64(data, length);
}

template <class T>
T ScalarValue(const Object& object) noexcept {
    T value{};
    std::memcpy(&value, object.GetData(), sizeof(T));
    return value;
}

std::uint64_t FloatHash(double value, bool single) noexcept {
    if (value == 0.0)
        return 0;
    if (single) {
        const auto f = static_cast<float>(value);
        std::uint32_t bits;
        std::memcpy(&bits, &f, 4);
        return bits;
    }
    std::uint64_t bits;
    std::memcpy(&bits, &value, 8);
    return bits;
}

template <class Pairs>
ResultOr<ListRecord> CopyKeys(const Pairs& pairs, bool keys, bool reversed = false) {
    ListRecord list;
    if (reversed) {
        std::vector<const typename Pairs::value_type*> order;
        order.reserve(pairs.size());
        for (const auto& pair : pairs)
            order.push_back(&pair);
        for (std::size_t i = order.size(); i-- > 0;) {
            Result pushed = list.PushBack(keys ? order[i]->first : order[i]->second);
            if (!pushed.IsOk())
                return pushed;
        }
        return ResultOr<ListRecord>(std::move(list));
    }
    for (const auto& pair : pairs) {
        Result pushed = list.PushBack(keys ? pair.first : pair.second);
        if (!pushed.IsOk())
            return pushed;
    }
    return ResultOr<ListRecord>(std::move(list));
}

// A copy of a value to keep in `record`: a copy of a MAP or DICT value
// whose record it is is made whole (sharing, the record would hold itself).
template <class Record>
[[gnu::always_inline]] inline Object KeptIn(const Record& record, const Object& value) {
    Object kept = CollectionValue(value);
    if ((kept.Manager() == &MapManager || kept.Manager() == &DictManager) && LoadPointer(&kept) == &record) [[unlikely]]
        CopyCollectionWhole(kept, *Object::Deref(&value));
    return kept;
}

template <class Record>
Result InsertMany(Record& record, const Object* keys, const Object* values, std::uint32_t count) {
    if (count == 0)
        return Result();
    if (keys == nullptr || values == nullptr)
        return Fail(ErrorCode::InvalidParameter, "Keys or vals are null.", QV_HERE);
    for (std::uint32_t i = 0; i < count; ++i)
        record.pairs.try_emplace(KeptIn(record, keys[i]), KeptIn(record, values[i]));
    return Result();
}

template <class Record>
Result InsertOne(Record& record, const Object& key, const Object& value) {
    if (record.pairs.size() >= kCollectionLimit)
        return LimitExceeded(QV_HERE);
    record.pairs.try_emplace(KeptIn(record, key), KeptIn(record, value));
    return Result();
}

}  // namespace

// --- key functions ----------------------------------------------------------------------------

namespace {

// Values that hold others by value: LIST, MAP, DICT and structs. Two of
// them are equal when they are of one kind and what they hold is equal
// (a struct also of one type); a copy equals what it was copied from.
enum class Composite : std::uint8_t { None, List, Map, Dict, Struct };

Composite CompositeOf(const Object* value) noexcept {
    if (value->PeekList() != nullptr)
        return Composite::List;
    if (value->PeekDict() != nullptr)
        return Composite::Dict;
    if (value->PeekMap() != nullptr)
        return Composite::Map;
    if (value->GetStruct() != nullptr)
        return Composite::Struct;
    return Composite::None;
}

bool SameStructType(const StructRecord& x, const StructRecord& y) {
    IQvMeasTypeEntry* a = x.type.Get();
    IQvMeasTypeEntry* b = y.type.Get();
    return a == b || (a != nullptr && b != nullptr && GetTypeNameString(a) == GetTypeNameString(b));
}

// The pairs still to compare are kept on a list of their own, so that
// values nested to any depth take no more of the machine's stack.
bool SameComposites(const Object* a, const Object* b) noexcept {
    try {
        std::vector<std::pair<const Object*, const Object*>> pending{{a, b}};
        while (!pending.empty()) {
            const Object* x = Object::Deref(pending.back().first);
            const Object* y = Object::Deref(pending.back().second);
            pending.pop_back();
            const Composite kind = CompositeOf(x);
            if (kind != CompositeOf(y))
                return false;
            switch (kind) {
                case Composite::None:
                    if (!ObjectEqual{}(*x, *y))
                        return false;
                    break;
                case Composite::List: {
                    const ListRecord& lx = *x->PeekList();
                    const ListRecord& ly = *y->PeekList();
                    const std::uint32_t count = lx.Size();
                    if (count != ly.Size())
                        return false;
                    if (count == 0)
                        break;
                    if (lx.IsPacked() && ly.IsPacked() && lx.PackedType() == ly.PackedType()) {
                        if (std::memcmp(lx.PackedAt(0), ly.PackedAt(0),
                                        static_cast<std::size_t>(count) * lx.PackedSize()) != 0)
                            return false;
                        break;
                    }
                    if (lx.IsPacked() || ly.IsPacked()) {
                        // A packed element is a plain scalar.
                        for (std::uint32_t i = 0; i < count; ++i) {
                            Object sx;
                            Object sy;
                            if (!ObjectEqual{}(lx.Peek(i, sx), ly.Peek(i, sy)))
                                return false;
                        }
                        break;
                    }
                    Object unused;
                    for (std::uint32_t i = count; i-- > 0;)
                        pending.emplace_back(&lx.Peek(i, unused), &ly.Peek(i, unused));
                    break;
                }
                case Composite::Map: {
                    const MapRecord& mx = *x->PeekMap();
                    const MapRecord& my = *y->PeekMap();
                    if (mx.pairs.size() != my.pairs.size())
                        return false;
                    // Both in key order.
                    for (auto i = mx.pairs.begin(), j = my.pairs.begin(); i != mx.pairs.end(); ++i, ++j) {
                        pending.emplace_back(&i->first, &j->first);
                        pending.emplace_back(&i->second, &j->second);
                    }
                    break;
                }
                case Composite::Dict: {
                    const DictRecord& dx = *x->PeekDict();
                    const DictRecord& dy = *y->PeekDict();
                    if (dx.pairs.size() != dy.pairs.size())
                        return false;
                    for (const auto& pair : dx.pairs) {
                        const auto found = dy.pairs.find(pair.first);
                        if (found == dy.pairs.end())
                            return false;
                        pending.emplace_back(&pair.second, &found->second);
                    }
                    break;
                }
                case Composite::Struct: {
                    const StructRecord& sx = *x->GetStruct();
                    const StructRecord& sy = *y->GetStruct();
                    if (!SameStructType(sx, sy) || sx.members.size() != sy.members.size())
                        return false;
                    if (sx.members.empty() && sx.bytes != sy.bytes)
                        return false;
                    for (std::size_t i = sx.members.size(); i-- > 0;)
                        pending.emplace_back(&sx.members[i], &sy.members[i]);
                    break;
                }
            }
        }
        return true;
    } catch (...) {
        return false;
    }
}

// The hash of a composite value from what it holds, in step with
// SameComposites: equal values hash alike. Below a few levels the held
// values count by their kind alone.
std::uint64_t CompositeHash(const Object* value, int depth) {
    constexpr std::uint64_t kPrime = 0x100000001b3ull;
    const Object* x = Object::Deref(value);
    const Composite kind = CompositeOf(x);
    if (kind == Composite::None)
        return ObjectHash{}(*x);
    std::uint64_t hash = kFnvOffsetBasis ^ static_cast<std::uint64_t>(kind);
    if (depth >= 4)
        return hash;
    const auto held = [&](const Object& element) { return CompositeHash(&element, depth + 1); };
    switch (kind) {
        case Composite::List: {
            const ListRecord& list = *x->PeekList();
            for (std::uint32_t i = 0; i < list.Size(); ++i) {
                Object scratch;
                hash = (hash ^ held(list.Peek(i, scratch))) * kPrime;
            }
            return hash ^ list.Size();
        }
        case Composite::Map:
        case Composite::Dict: {
            // In no order: the pairs' hashes summed.
            std::uint64_t sum = 0;
            const auto add = [&](const auto& pairs) {
                for (const auto& pair : pairs)
                    sum += (held(pair.first) * kPrime) ^ held(pair.second);
            };
            if (kind == Composite::Map)
                add(x->PeekMap()->pairs);
            else
                add(x->PeekDict()->pairs);
            return (hash ^ sum) * kPrime;
        }
        case Composite::Struct:
        default: {
            const StructRecord& record = *x->GetStruct();
            for (const Object& member : record.members)
                hash = (hash ^ held(member)) * kPrime;
            return hash;
        }
    }
}

}  // namespace

namespace {

// Values of different type ids, or element type ids, order by them.
int TypeOrder(const ValueFacts& fx, const ValueFacts& fy) noexcept {
    const std::uint64_t tx = fx.word & LayoutBits::TypeIdMask;
    const std::uint64_t ty = fy.word & LayoutBits::TypeIdMask;
    if (tx != ty)
        return tx < ty ? -1 : 1;
    const std::uint64_t ex = (fx.word >> LayoutBits::ElementShift) & 0x1F;
    const std::uint64_t ey = (fy.word >> LayoutBits::ElementShift) & 0x1F;
    if (ex != ey)
        return ex < ey ? -1 : 1;
    return 0;
}

// The order of values that are no composites: type id, element type id,
// byte size, then the data bytes.
int PlainOrder(const Object* x, const Object* y) noexcept {
    const ValueFacts fx = FactsOf(x);
    const ValueFacts fy = FactsOf(y);
    if (const int type = TypeOrder(fx, fy); type != 0)
        return type;
    if (fx.byteSize != fy.byteSize)
        return fx.byteSize < fy.byteSize ? -1 : 1;
    if (fx.byteSize == 0)
        return 0;
    const int bytes = std::memcmp(fx.data, fy.data, fx.byteSize);
    return bytes < 0 ? -1 : (bytes > 0 ? 1 : 0);
}

template <class T>
int Order(const T& x, const T& y) noexcept {
    return x < y ? -1 : (y < x ? 1 : 0);
}

int StructTypeOrder(const StructRecord& x, const StructRecord& y) {
    if (SameStructType(x, y))
        return 0;
    IQvMeasTypeEntry* a = x.type.Get();
    IQvMeasTypeEntry* b = y.type.Get();
    if (a == nullptr || b == nullptr)
        return a == nullptr ? -1 : 1;
    return Order(GetTypeNameString(a), GetTypeNameString(b));
}

// A DICT's pairs in an order that does not depend on its history: by the
// keys' hashes, keys of one hash by their order.
std::vector<const std::pair<const Object, Object>*> CanonicalPairs(const DictRecord& dict) {
    std::vector<std::pair<std::uint64_t, const std::pair<const Object, Object>*>> keyed;
    keyed.reserve(dict.pairs.size());
    for (const auto& pair : dict.pairs)
        keyed.emplace_back(ObjectHash{}(pair.first), &pair);
    std::sort(keyed.begin(), keyed.end(), [](const auto& l, const auto& r) {
        return l.first != r.first ? l.first < r.first : ObjectLess{}(l.second->first, r.second->first);
    });
    std::vector<const std::pair<const Object, Object>*> pairs;
    pairs.reserve(keyed.size());
    for (const auto& entry : keyed)
        pairs.push_back(entry.second);
    return pairs;
}

// The order of two values of one type id of which at least one is a
// composite, in step with SameComposites (0 exactly when they are equal):
// the kind, then the size (element, pair or member count, a struct's type
// first), then what they hold, first to last (a MAP's pairs in key order,
// a DICT's in CanonicalPairs' order). The pairs still to compare are kept
// on a list of their own, as SameComposites keeps them.
int CompositeOrder(const Object* a, const Object* b) noexcept {
    try {
        std::vector<std::pair<const Object*, const Object*>> pending{{a, b}};
        while (!pending.empty()) {
            const Object* x = Object::Deref(pending.back().first);
            const Object* y = Object::Deref(pending.back().second);
            pending.pop_back();
            const Composite kind = CompositeOf(x);
            const Composite other = CompositeOf(y);
            if (kind != other) {
                // By type id as other values are; of one type id, by kind
                // (a value that is no composite first).
                if (const int type = TypeOrder(FactsOf(x), FactsOf(y)); type != 0)
                    return type;
                return kind < other ? -1 : 1;
            }
            const auto push = [&](const Object& l, const Object& r) { pending.emplace_back(&l, &r); };
            switch (kind) {
                case Composite::None:
                    if (const int plain = PlainOrder(x, y); plain != 0)
                        return plain;
                    break;
                case Composite::List: {
                    const ListRecord& lx = *x->PeekList();
                    const ListRecord& ly = *y->PeekList();
                    const std::uint32_t count = lx.Size();
                    if (count != ly.Size())
                        return count < ly.Size() ? -1 : 1;
                    if (lx.IsPacked() || ly.IsPacked()) {
                        // A packed element is a plain scalar: each pair is
                        // told at once.
                        for (std::uint32_t i = 0; i < count; ++i) {
                            Object sx;
                            Object sy;
                            const Object& ex = lx.Peek(i, sx);
                            const Object& ey = ly.Peek(i, sy);
                            if (ObjectLess{}(ex, ey))
                                return -1;
                            if (ObjectLess{}(ey, ex))
                                return 1;
                        }
                        break;
                    }
                    Object unused;
                    for (std::uint32_t i = count; i-- > 0;)
                        push(lx.Peek(i, unused), ly.Peek(i, unused));
                    break;
                }
                case Composite::Map: {
                    const MapRecord& mx = *x->PeekMap();
                    const MapRecord& my = *y->PeekMap();
                    if (mx.pairs.size() != my.pairs.size())
                        return Order(mx.pairs.size(), my.pairs.size());
                    for (auto i = mx.pairs.rbegin(), j = my.pairs.rbegin(); i != mx.pairs.rend(); ++i, ++j) {
                        push(i->second, j->second);
                        push(i->first, j->first);
                    }
                    break;
                }
                case Composite::Dict: {
                    const DictRecord& dx = *x->PeekDict();
                    const DictRecord& dy = *y->PeekDict();
                    if (dx.pairs.size() != dy.pairs.size())
                        return Order(dx.pairs.size(), dy.pairs.size());
                    const auto px = CanonicalPairs(dx);
                    const auto py = CanonicalPairs(dy);
                    for (std::size_t i = px.size(); i-- > 0;) {
                        push(px[i]->second, py[i]->second);
                        push(px[i]->first, py[i]->first);
                    }
                    break;
                }
                case Composite::Struct: {
                    const StructRecord& sx = *x->GetStruct();
                    const StructRecord& sy = *y->GetStruct();
                    if (const int type = StructTypeOrder(sx, sy); type != 0)
                        return type;
                    if (sx.members.size() != sy.members.size())
                        return Order(sx.members.size(), sy.members.size());
                    if (sx.members.empty()) {
                        if (const int bytes = Order(sx.bytes, sy.bytes); bytes != 0)
                            return bytes;
                    }
                    for (std::size_t i = sx.members.size(); i-- > 0;)
                        push(sx.members[i], sy.members[i]);
                    break;
                }
            }
        }
        return 0;
    } catch (...) {
        return 0;
    }
}

}  // namespace

namespace {

// The bytes of a plain scalar of `size` bytes before those of another,
// first byte first, unsigned.
// Each width loads its bytes at once (a copy of a size known only at run
// time is a byte loop).
bool ScalarBytesLess(const unsigned char* x, const unsigned char* y, std::uint32_t size) noexcept {
    switch (size) {
        case 1: return *x < *y;
        case 2: {
            std::uint16_t vx;
            std::uint16_t vy;
            std::memcpy(&vx, x, 2);
            std::memcpy(&vy, y, 2);
            return __builtin_bswap16(vx) < __builtin_bswap16(vy);
        }
        case 4: {
            std::uint32_t vx;
            std::uint32_t vy;
            std::memcpy(&vx, x, 4);
            std::memcpy(&vy, y, 4);
            return __builtin_bswap32(vx) < __builtin_bswap32(vy);
        }
        case 8: {
            std::uint64_t vx;
            std::uint64_t vy;
            std::memcpy(&vx, x, 8);
            std::memcpy(&vy, y, 8);
            return __builtin_bswap64(vx) < __builtin_bswap64(vy);
        }
        default: return std::memcmp(x, y, size) < 0;
    }
}

}  // namespace

namespace {

// Values the quick cases of ObjectLess do not tell: by type id, element
// type and size, then what they hold. Kept apart so that the quick cases
// make no frame of their own.
[[gnu::noinline]] bool LessInGeneral(const Object* first, const Object* second) noexcept {
    const ValueFacts x = FactsOf(first);
    const ValueFacts y = FactsOf(second);
    const std::uint64_t tx = x.word & LayoutBits::TypeIdMask;
    const std::uint64_t ty = y.word & LayoutBits::TypeIdMask;
    if (tx != ty)
        return tx < ty;
    const std::uint64_t ex = (x.word >> LayoutBits::ElementShift) & 0x1F;
    const std::uint64_t ey = (y.word >> LayoutBits::ElementShift) & 0x1F;
    if (ex != ey)
        return ex < ey;
    // Composites are of type OBJECT (numbers and texts never are).
    if (tx == 0 && (CompositeOf(first) != Composite::None || CompositeOf(second) != Composite::None))
        return CompositeOrder(first, second) < 0;
    if (x.byteSize != y.byteSize)
        return x.byteSize < y.byteSize;
    return x.byteSize != 0 && std::memcmp(x.data, y.data, x.byteSize) < 0;
}

}  // namespace

bool ObjectLess::operator()(const Object& a, const Object& b) const noexcept {
    const Object* first = Object::Deref(&a);
    const Object* second = Object::Deref(&b);
    // Two plain scalars of one type (the usual MAP keys): their bytes; two
    // texts: their lengths, then their characters.
    const StorageManager manager = first->Manager();
    if (manager == second->Manager()) {
        if (const std::uint8_t type = PlainScalarType(manager); type != 0)
            return ScalarBytesLess(first->Storage(), second->Storage(),
                                   ElementByteSizeConst(static_cast<TypeId>(type)));
        if (manager == &StringManager) {
            const std::uint32_t lx = ByteText::Length(first->Storage());
            const std::uint32_t ly = ByteText::Length(second->Storage());
            if (lx != ly)
                return lx < ly;
            return lx != 0 && std::memcmp(ByteText::Data(first->Storage()), ByteText::Data(second->Storage()), lx) < 0;
        }
    }
    return LessInGeneral(first, second);
}

namespace {

// A plain scalar's bytes in the order ScalarBytesLess compares them: its
// first byte the highest (the bytes past its size zero).
inline std::uint64_t OrderOfBytes(const unsigned char* bytes, std::uint64_t mask) noexcept {
    std::uint64_t value;
    std::memcpy(&value, bytes, 8);
    return __builtin_bswap64(value & mask);
}

// The prepared form of a MAP key where it is a plain scalar of at most 8
// bytes; its `key` null otherwise.
ObjectLess::PlainKey PrepareKey(const Object& key) noexcept {
    ObjectLess::PlainKey prepared;
    const Object* held = Object::Deref(&key);
    const std::uint8_t type = PlainScalarType(held->Manager());
    if (type == 0)
        return prepared;
    const std::uint32_t size = ElementByteSizeConst(static_cast<TypeId>(type));
    if (size == 0 || size > 8)
        return prepared;
    prepared.key = held;
    prepared.manager = held->Manager();
    prepared.mask = size == 8 ? ~std::uint64_t{0} : (std::uint64_t{1} << (8 * size)) - 1;
    prepared.order = OrderOfBytes(held->Storage(), prepared.mask);
    return prepared;
}

}  // namespace

// A stored key against a prepared one: of the prepared key's manager (so
// of its type and size) by the bytes read once; any other by the general
// order.
bool ObjectLess::operator()(const Object& a, const PlainKey& b) const noexcept {
    const Object* first = Object::Deref(&a);
    if (first->Manager() == b.manager)
        return OrderOfBytes(first->Storage(), b.mask) < b.order;
    return (*this)(*first, *b.key);
}
bool ObjectLess::operator()(const PlainKey& a, const Object& b) const noexcept {
    const Object* second = Object::Deref(&b);
    if (second->Manager() == a.manager)
        return a.order < OrderOfBytes(second->Storage(), a.mask);
    return (*this)(*a.key, *second);
}

namespace {

// Whether the first `size` bytes (1, 2, 4, 8 or 16) at `a` and `b` are the
// same, by loads of a fixed size.
[[gnu::always_inline]] inline bool SameScalarBytes(const unsigned char* a, const unsigned char* b,
                                                   std::uint32_t size) noexcept {
    switch (size) {
        case 1: return *a == *b;
        case 2: return std::memcmp(a, b, 2) == 0;
        case 4: return std::memcmp(a, b, 4) == 0;
        case 8: return std::memcmp(a, b, 8) == 0;
        case 16: return std::memcmp(a, b, 16) == 0;
        default: return std::memcmp(a, b, size) == 0;
    }
}

// ObjectEqual past its two usual cases (two plain scalars of one kind, two
// STRINGs), on followed values.
[[gnu::noinline]] bool EqualInGeneral(const Object* first, const Object* second) noexcept;

}  // namespace

bool ObjectEqual::operator()(const Object& a, const Object& b) const noexcept {
    const Object* first = Object::Deref(&a);
    const Object* second = Object::Deref(&b);
    const StorageManager firstManager = first->Manager();
    // Two scalars of one kind (an integer key, most often): their bytes,
    // which lie in the objects.
    if (firstManager == second->Manager()) {
        if (const std::uint8_t type = PlainScalarType(firstManager); type != 0)
            return SameScalarBytes(first->Storage(), second->Storage(),
                                   ElementByteSizeConst(static_cast<TypeId>(type)));
        // Two texts (the usual DICT keys): their characters.
        if (firstManager == &StringManager)
            return SameText(first, second);
    }
    return EqualInGeneral(first, second);
}

namespace {

bool EqualInGeneral(const Object* first, const Object* second) noexcept {
    const StorageManager firstManager = first->Manager();
    const StorageManager secondManager = second->Manager();
    // Null, instances, bound methods and classes, as their facts compare
    // them without asking the managers: the facts of the three shared kinds
    // are one word and their 16 inline bytes, null's the empty word and no
    // bytes, so null equals only null and a shared value only the same one.
    const bool firstNull = firstManager == &EmptyManager;
    const bool secondNull = secondManager == &EmptyManager;
    const bool firstShared = !firstNull && HeldKindOf(firstManager) >= HeldKind::SharedInstance;
    const bool secondShared = !secondNull && HeldKindOf(secondManager) >= HeldKind::SharedInstance;
    if ((firstNull || firstShared) && (secondNull || secondShared)) {
        if (firstNull || secondNull)
            return firstNull == secondNull;
        return std::memcmp(first->Storage(), second->Storage(), 16) == 0;
    }
    // Two texts: their characters.
    if (IsStringHolderManager(firstManager) && IsStringHolderManager(secondManager))
        return SameText(first, second);
    if (CompositeOf(first) != Composite::None || CompositeOf(second) != Composite::None)
        return SameComposites(first, second);
    const ValueFacts x = FactsOf(first);
    const ValueFacts y = FactsOf(second);
    if ((x.word & LayoutBits::TypeIdMask) != (y.word & LayoutBits::TypeIdMask))
        return false;
    if (((x.word >> LayoutBits::ElementShift) & 0x1F) != ((y.word >> LayoutBits::ElementShift) & 0x1F))
        return false;
    return x.byteSize == y.byteSize && (x.byteSize == 0 || std::memcmp(x.data, y.data, x.byteSize) == 0);
}

}  // namespace

static_assert(!std::is_nothrow_invocable_v<const ObjectHash&, const Object&>,
              "a DICT's table keeps the hash of each key");

std::uint64_t ObjectHash::operator()(const Object& a) const {
    const Object* x = Object::Deref(&a);
    if (x->Manager() == &StringManager)
        return Fnv(ByteText::Data(x->Storage()), ByteText::Length(x->Storage()));
    // A plain scalar (an integer key, most often) is told by its manager,
    // whose type id and tag are the scalar's; an integer's bytes, which lie
    // in the object, are read there.
    const std::uint8_t plain = PlainScalarType(x->Manager());
    if (plain >= static_cast<std::uint8_t>(TypeId::SINT) && plain <= static_cast<std::uint8_t>(TypeId::ULINT))
        return IntegerPatternOf(x->Storage(), plain);
    if (plain == 0 && IsStringHolderManager(x->Manager()))
        return Fnv(ByteText::Data(x->Storage()), ByteText::Length(x->Storage()));
    if (plain == 0 && CompositeOf(x) != Composite::None)
        return CompositeHash(x, 0);
    const auto type = static_cast<TypeId>(plain != 0 ? plain : x->GetTypeId());
    const bool scalar = plain != 0 || (IsElementTypeId(type) && x->GetTag() == ScalarTagFor(type));
    switch (type) {
        case TypeId::SINT:
            return scalar ? static_cast<std::uint64_t>(static_cast<std::int64_t>(ScalarValue<std::int8_t>(*x))) : 0;
        case TypeId::INT:
            return scalar ? static_cast<std::uint64_t>(static_cast<std::int64_t>(ScalarValue<std::int16_t>(*x))) : 0;
        case TypeId::DINT:
            return scalar ? static_cast<std::uint64_t>(static_cast<std::int64_t>(ScalarValue<std::int32_t>(*x))) : 0;
        case TypeId::LINT: return scalar ? static_cast<std::uint64_t>(ScalarValue<std::int64_t>(*x)) : 0;
        case TypeId::USINT: return scalar ? ScalarValue<std::uint8_t>(*x) : 0;
        case TypeId::UINT: return scalar ? ScalarValue<std::uint16_t>(*x) : 0;
        case TypeId::UDINT: return scalar ? ScalarValue<std::uint32_t>(*x) : 0;
        case TypeId::ULINT: return scalar ? ScalarValue<std::uint64_t>(*x) : 0;
        case TypeId::REAL: return scalar ? FloatHash(ScalarValue<float>(*x), true) : 0;
        case TypeId::LREAL: return scalar ? FloatHash(ScalarValue<double>(*x), false) : 0;
        case TypeId::COMPLEX: {
            if (!scalar)
                return 0;
            const auto parts = ScalarValue<std::array<float, 2>>(*x);
            return FloatHash(parts[0], true) ^ FloatHash(parts[1], true);
        }
        case TypeId::LCOMPLEX: {
            if (!scalar)
                return 0;
            const auto parts = ScalarValue<std::array<double, 2>>(*x);
            return FloatHash(parts[0], false) ^ FloatHash(parts[1], false);
        }
        case TypeId::STRING:
        case TypeId::WSTRING: {
            const ByteRange bytes = DataBytes(*x);
            return Fnv(bytes.data, bytes.size);
        }
        default: {
            if (const unsigned char* guid = x->GetGuidBytes())
                return Fnv(guid, 16);
            const ByteRange bytes = DataBytes(*x);
            return Fnv(bytes.data, bytes.size);
        }
    }
}

bool Object::Equals(const Object& a, const Object& b) noexcept { return ObjectEqual{}(a, b); }

// --- LIST -------------------------------------------------------------------------------------

namespace {

void AddEntryReference(IQvMeasTypeEntry* entry) noexcept {
    if (entry != nullptr)
        entry->QvAddRef();
}

void ReleaseEntryReference(IQvMeasTypeEntry* entry) noexcept {
    if (entry != nullptr)
        entry->QvRelease();
}

// Distinct type entries a packed list keeps (an element's index is a byte).
constexpr std::size_t kPackedEntryLimit = 256;

// Fixed-size copies of an element's bytes.
inline void CopyElementBytes(unsigned char* to, const unsigned char* from, std::uint32_t size) noexcept {
    switch (size) {
        case 1: std::memcpy(to, from, 1); break;
        case 2: std::memcpy(to, from, 2); break;
        case 4: std::memcpy(to, from, 4); break;
        case 8: std::memcpy(to, from, 8); break;
        default: std::memcpy(to, from, 16); break;
    }
}

// Moves a value into raw memory: as its bytes where it carries no type
// entry and its manager allows, else by its manager.
[[gnu::always_inline]] inline void MoveInto(void* place, Object& value) noexcept {
    if (value.TypeEntry() == nullptr && MovesAsBytes(value.Manager())) {
        Object* made = ::new (place) Object();
        std::memcpy(made->Storage(), value.Storage(), 16);
        made->SetManager(value.Manager());
        ClearStorage(&value);
        value.SetManager(&EmptyManager);
        return;
    }
    ::new (place) Object(std::move(value));
}

}  // namespace

// --- the whole values of a list -----------------------------------------------------------------

ListWholeValues::ListWholeValues(const ListWholeValues& other) {
    try {
        for (std::size_t i = 0; i < other.count_; ++i)
            push_back(Object(other[i]));
    } catch (...) {
        clear();
        throw;
    }
}

void ListWholeValues::Take(ListWholeValues& other) noexcept {
    map_ = other.map_ == &other.single_ ? &single_ : other.map_;
    single_ = other.single_;
    blocks_ = other.blocks_;
    start_ = other.start_;
    count_ = other.count_;
    other.map_ = &other.single_;
    other.single_ = nullptr;
    other.blocks_ = 1;
    other.start_ = 0;
    other.count_ = 0;
}

void ListWholeValues::EnsureBlock(std::size_t block) {
    if (map_[block] == nullptr)
        map_[block] = static_cast<Object*>(TakeSpareBlock(sizeof(Object) * kBlock));
}

void ListWholeValues::FreeBlock(std::size_t block) noexcept {
    GiveSpareBlock(map_[block], sizeof(Object) * kBlock);
    map_[block] = nullptr;
}

void ListWholeValues::Grow() {
    // The blocks in use (every value lies in one of them) moved to the
    // middle of a new map with room on both sides.
    const std::size_t first = start_ >> kShift;
    const std::size_t used = ((start_ + count_ - 1) >> kShift) - first + 1;
    const std::size_t blocks = std::max<std::size_t>(used * 2 + 2, 4);
    auto** map = new Object*[blocks]();
    const std::size_t at = (blocks - used) / 2;
    for (std::size_t i = 0; i < used; ++i)
        map[at + i] = map_[first + i];
    if (map_ != &single_)
        delete[] map_;
    map_ = map;
    blocks_ = blocks;
    start_ = (at << kShift) + (start_ & (kBlock - 1));
}

void ListWholeValues::push_back(Object&& value) {
    std::size_t position = start_ + count_;
    if (position == blocks_ << kShift) {
        Grow();
        position = start_ + count_;
    }
    EnsureBlock(position >> kShift);
    if (kept_ != nullptr) [[unlikely]]
        ForgetKept(Slot(position));
    MoveInto(Slot(position), value);
    ++count_;
}

void ListWholeValues::push_front(Object&& value) {
    if (count_ == 0) {
        // Where an empty list's values begin is free to choose.
        push_back(std::move(value));
        return;
    }
    if (start_ == 0)
        Grow();
    const std::size_t position = start_ - 1;
    EnsureBlock(position >> kShift);
    if (kept_ != nullptr) [[unlikely]]
        ForgetKept(Slot(position));
    ::new (static_cast<void*>(Slot(position))) Object(std::move(value));
    start_ = position;
    ++count_;
}

bool ListWholeValues::KeepAddresses(bool keep) noexcept {
    if (keep) {
        if (kept_ == nullptr)
            kept_ = new (std::nothrow) KeptAside();
        return kept_ != nullptr;
    }
    if (kept_ != nullptr) {
        for (Object* value : kept_->values)
            value->~Object();
        for (Object* block : kept_->blocks)
            GiveSpareBlock(block, sizeof(Object) * kBlock);
        delete kept_;
        kept_ = nullptr;
    }
    return true;
}

void ListWholeValues::Remove(std::size_t position) noexcept {
    Object* value = Slot(position);
    if (kept_ != nullptr) [[unlikely]] {
        try {
            kept_->values.push_back(value);
            return;
        } catch (const std::bad_alloc&) {
            // No room to note it: it is left an empty value.
            value->~Object();
            ::new (static_cast<void*>(value)) Object();
            return;
        }
    }
    value->~Object();
}

void ListWholeValues::ForgetKept(Object* slot) noexcept {
    std::vector<Object*>& values = kept_->values;
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (values[i] == slot) {
            slot->~Object();
            values[i] = values.back();
            values.pop_back();
            return;
        }
    }
}

void ListWholeValues::LetGoOfBlock(std::size_t block) noexcept {
    if (kept_ == nullptr) [[likely]] {
        FreeBlock(block);
        return;
    }
    try {
        kept_->blocks.push_back(map_[block]);
        map_[block] = nullptr;
    } catch (const std::bad_alloc&) {
        // The block stays in the map (an end's block is taken again; one a
        // clear() leaves is not freed).
    }
}

void ListWholeValues::ClearKeeping() noexcept {
    for (std::size_t i = 0; i < count_; ++i)
        Remove(start_ + i);
    for (std::size_t block = 0; block < blocks_; ++block) {
        if (map_[block] != nullptr)
            LetGoOfBlock(block);
    }
}

void ListWholeValues::pop_back() noexcept {
    const std::size_t position = start_ + count_ - 1;
    Remove(position);
    --count_;
    // A block without values is let go of (an empty list keeps its last).
    if (count_ != 0 && (position & (kBlock - 1)) == 0)
        LetGoOfBlock(position >> kShift);
}

void ListWholeValues::pop_front() noexcept {
    const std::size_t position = start_;
    Remove(position);
    --count_;
    if (count_ == 0)
        return;
    start_ = position + 1;
    if ((position & (kBlock - 1)) == kBlock - 1)
        LetGoOfBlock(position >> kShift);
}

void ListWholeValues::clear() noexcept {
    if (kept_ != nullptr) [[unlikely]] {
        ClearKeeping();
    } else {
        // Block by block: the values of one lie one after another.
        for (std::size_t i = 0; i < count_;) {
            const std::size_t position = start_ + i;
            const std::size_t within = std::min(kBlock - (position & (kBlock - 1)), count_ - i);
            Object* value = Slot(position);
            for (Object* const end = value + within; value != end; ++value) {
                // A list let go of in line, as its destruction lets go of
                // it (type entry first, within the bound of nested
                // destructions; its storage goes with the block).
                if (value->Manager() == &ListManager && tNestedDestructions < kMaxNestedDestructions) {
                    ReleaseEntryReference(value->DetachTypeEntry());
                    auto* record = static_cast<ListRecord*>(LoadPointer(value));
                    if (record != nullptr && record->Leave() && record->GoesNow()) {
                        ++tNestedDestructions;
                        delete record;
                        if (--tNestedDestructions == 0)
                            EndNestedDestructions();
                    }
                    continue;
                }
                value->~Object();
            }
            i += within;
        }
        for (std::size_t block = 0; block < blocks_; ++block) {
            if (map_[block] != nullptr)
                FreeBlock(block);
        }
    }
    if (map_ != &single_)
        delete[] map_;
    map_ = &single_;
    single_ = nullptr;
    blocks_ = 1;
    start_ = 0;
    count_ = 0;
}

ListRecord::ListRecord(const ListRecord& other)
    : RecordOwners(),
      word(other.word),
      items_(other.items_),
      head_(0),
      count_(other.count_),
      type_(other.type_),
      size_(other.size_),
      shift_(other.shift_),
      packed_(other.packed_),
      manager_(other.manager_),
      firstEntry_(other.firstEntry_),
      moreEntries_(other.moreEntries_),
      entryOf_() {
    if (packed_ && count_ != 0) {
        const unsigned char* first = other.PackedAt(0);
        bytes_.assign(first, first + static_cast<std::size_t>(count_) * size_);
        if (!other.entryOf_.empty()) {
            const auto numbers = other.entryOf_.begin() + static_cast<std::ptrdiff_t>((other.head_ >> shift_));
            entryOf_.assign(numbers, numbers + count_);
        }
    }
    AddEntryReference(firstEntry_);
    for (IQvMeasTypeEntry* entry : moreEntries_)
        AddEntryReference(entry);
}

ListRecord::ListRecord(ListRecord&& other) noexcept
    : word(other.word),
      items_(std::move(other.items_)),
      bytes_(std::move(other.bytes_)),
      head_(other.head_),
      count_(other.count_),
      type_(other.type_),
      size_(other.size_),
      shift_(other.shift_),
      packed_(other.packed_),
      manager_(other.manager_),
      firstEntry_(std::exchange(other.firstEntry_, nullptr)),
      moreEntries_(std::move(other.moreEntries_)),
      entryOf_(std::move(other.entryOf_)) {
    other.items_.clear();
    other.bytes_.clear();
    other.head_ = 0;
    other.count_ = 0;
    other.type_ = 0;
    other.size_ = 0;
    other.shift_ = 0;
    other.packed_ = true;
    other.manager_ = nullptr;
    other.moreEntries_.clear();
    other.entryOf_.clear();
}

ListRecord& ListRecord::operator=(const ListRecord& other) {
    if (this != &other) {
        ListRecord copy(other);
        *this = std::move(copy);
    }
    return *this;
}

ListRecord& ListRecord::operator=(ListRecord&& other) noexcept {
    if (this == &other)
        return *this;
    ReleaseEntries();
    word = other.word;
    items_ = std::move(other.items_);
    bytes_ = std::move(other.bytes_);
    head_ = other.head_;
    count_ = other.count_;
    type_ = other.type_;
    size_ = other.size_;
    shift_ = other.shift_;
    packed_ = other.packed_;
    manager_ = other.manager_;
    firstEntry_ = std::exchange(other.firstEntry_, nullptr);
    moreEntries_ = std::move(other.moreEntries_);
    entryOf_ = std::move(other.entryOf_);
    other.items_.clear();
    other.bytes_.clear();
    other.head_ = 0;
    other.count_ = 0;
    other.type_ = 0;
    other.size_ = 0;
    other.shift_ = 0;
    other.packed_ = true;
    other.manager_ = nullptr;
    other.moreEntries_.clear();
    other.entryOf_.clear();
    return *this;
}

ListRecord::~ListRecord() { ReleaseEntries(); }

void* ListRecord::operator new(std::size_t bytes) { return TakeSpareBlock(bytes); }

void ListRecord::operator delete(void* record, std::size_t bytes) noexcept { GiveSpareBlock(record, bytes); }

void* MapRecord::operator new(std::size_t bytes) { return TakeSpareBlock(bytes); }

void MapRecord::operator delete(void* record, std::size_t bytes) noexcept { GiveSpareBlock(record, bytes); }

void* DictRecord::operator new(std::size_t bytes) { return TakeSpareBlock(bytes); }

void DictRecord::operator delete(void* record, std::size_t bytes) noexcept { GiveSpareBlock(record, bytes); }

void ListRecord::ReleaseEntries() noexcept {
    ReleaseEntryReference(std::exchange(firstEntry_, nullptr));
    for (IQvMeasTypeEntry* entry : moreEntries_)
        ReleaseEntryReference(entry);
    moreEntries_.clear();
}

void ListRecord::ResetPacked(bool keepRoom) noexcept {
    // (The buffer kept holds at most kKeptRoom bytes: a large one is given
    // back.)
    constexpr std::size_t kKeptRoom = 1024;
    if (keepRoom && bytes_.capacity() <= kKeptRoom)
        bytes_.clear();
    else
        std::vector<unsigned char>().swap(bytes_);
    head_ = 0;
    count_ = 0;
    type_ = 0;
    size_ = 0;
    shift_ = 0;
    manager_ = nullptr;
    ReleaseEntries();
    std::vector<IQvMeasTypeEntry*>().swap(moreEntries_);
    std::vector<std::uint8_t>().swap(entryOf_);
}

Object ListRecord::PackedElement(std::uint32_t index) const noexcept {
    Object element;
    CopyElementBytes(element.Storage(), PackedAt(index), size_);
    element.SetManager(manager_);
    IQvMeasTypeEntry* entry = PackedEntryAt(index);
    AddEntryReference(entry);
    element.AdoptTypeEntry(entry);
    return element;
}

bool ListRecord::EntryIndex(IQvMeasTypeEntry* entry, std::uint8_t& index) {
    if (entry == firstEntry_) {
        index = 0;
        return true;
    }
    // The entry added last first: values computed while running (no entry)
    // usually follow the elements a literal brought.
    for (std::size_t i = moreEntries_.size(); i != 0; --i) {
        if (moreEntries_[i - 1] == entry) {
            index = static_cast<std::uint8_t>(i);
            return true;
        }
    }
    if (moreEntries_.size() + 1 >= kPackedEntryLimit)
        return false;
    if (entryOf_.empty())
        entryOf_.assign(bytes_.size() >> shift_, 0);  // every element so far has number 0
    moreEntries_.push_back(entry);
    AddEntryReference(entry);
    index = static_cast<std::uint8_t>(moreEntries_.size());
    return true;
}

bool ListRecord::StorePacked(std::uint32_t index, const Object& value) {
    if (!packed_ || value.Manager() != manager_ || index >= count_)
        return false;
    IQvMeasTypeEntry* entry = value.TypeEntry();
    if (entryOf_.empty() && entry == firstEntry_) {
        CopyElementBytes(PackedAt(index), value.Storage(), size_);
        return true;
    }
    std::uint8_t slot = 0;
    if (!EntryIndex(entry, slot))
        return false;
    std::memcpy(PackedAt(index), value.Storage(), size_);
    entryOf_[(head_ >> shift_) + index] = slot;
    return true;
}

void ListRecord::Unpack() {
    if (!packed_)
        return;
    if (count_ == 0 && firstEntry_ == nullptr && bytes_.capacity() == 0 && moreEntries_.capacity() == 0 &&
        entryOf_.capacity() == 0 && items_.Blank()) {
        // Nothing packed nor kept (a list as made): what the steps below
        // leave, without their work.
        head_ = 0;
        type_ = 0;
        size_ = 0;
        shift_ = 0;
        manager_ = nullptr;
        packed_ = false;
        return;
    }
    ListWholeValues whole;
    for (std::uint32_t i = 0; i < count_; ++i)
        whole.push_back(PackedElement(i));
    items_ = std::move(whole);
    ResetPacked();
    packed_ = false;
}

Object* ListRecord::At(std::uint32_t index) {
    Unpack();
    Pin();
    return &items_[index];
}

bool ListRecord::AppendPacked(const Object& value, bool front) {
    if (packed_ && count_ == 0 && type_ == 0 && PlainScalarType(value.Manager()) != 0) {
        type_ = PlainScalarType(value.Manager());
        size_ = static_cast<std::uint8_t>(ElementByteSizeConst(static_cast<TypeId>(type_)));
        shift_ = static_cast<std::uint8_t>(__builtin_ctz(size_));
        manager_ = value.Manager();
        firstEntry_ = value.TypeEntry();
        AddEntryReference(firstEntry_);
    }
    std::uint8_t slot = 0;
    IQvMeasTypeEntry* entry = value.TypeEntry();
    if (packed_ && value.Manager() == manager_ && manager_ != nullptr &&
        ((entryOf_.empty() && entry == firstEntry_) || EntryIndex(entry, slot))) {
        if (front) {
            if (head_ < size_) {
                // Room in front for as many elements as there are.
                const std::size_t room = std::max<std::size_t>(static_cast<std::size_t>(count_) * size_, 64);
                bytes_.insert(bytes_.begin(), room, 0);
                if (!entryOf_.empty())
                    entryOf_.insert(entryOf_.begin(), (room >> shift_), 0);
                head_ += room;
            }
            head_ -= size_;
            if (!entryOf_.empty())
                entryOf_[(head_ >> shift_)] = slot;
            std::memcpy(bytes_.data() + head_, value.Storage(), size_);
        } else {
            if (!entryOf_.empty())
                entryOf_.push_back(slot);
            const std::size_t end = bytes_.size();
            // A list's first elements share one block (a short list is
            // made in one allocation, not one per element); then doubling.
            if (end + size_ > bytes_.capacity())
                bytes_.reserve(std::max<std::size_t>(bytes_.capacity() * 2, kFirstPackedBytes));
            const auto* from = static_cast<const unsigned char*>(value.Storage());
            bytes_.insert(bytes_.end(), from, from + size_);
        }
        ++count_;
        return true;
    }
    return false;
}

// A copy of this very list is made whole (sharing, it would hold itself).
[[gnu::noinline]] static void MakeWhole(Object& kept, const ListRecord& list) {
    Object whole;
    ListRecord::Clone(whole, list);
    Object::Swap(kept, whole);
}

[[gnu::always_inline]] inline Object ListRecord::KeptValue(const Object& value) const {
    Object kept = CollectionValue(value);
    if (kept.Manager() == &ListManager && LoadPointer(&kept) == this) [[unlikely]]
        MakeWhole(kept, *this);
    return kept;
}

Result ListRecord::Append(Object&& value, bool front) {
    if (AppendPacked(value, front))
        return Result();
    Unpack();
    if (front)
        items_.push_front(std::move(value));
    else
        items_.push_back(std::move(value));
    return Result();
}

Result ListRecord::PushBack(const Object& value) {
    if (Size() >= kCollectionLimit)
        return LimitExceeded(QV_HERE);
    // A plain scalar (no reference) goes into the packed bytes as it is.
    if (PlainScalarType(value.Manager()) != 0 && AppendPacked(value, false))
        return Result();
    return Append(KeptValue(value), false);
}

Result ListRecord::PushBack(Object&& value) {
    if (Object::Deref(&value) != &value || !value.OwnsData() ||
        (value.Manager() == &ListManager && LoadPointer(&value) == this))
        return PushBack(static_cast<const Object&>(value));
    if (Size() >= kCollectionLimit)
        return LimitExceeded(QV_HERE);
    return Append(std::move(value), false);
}

bool ListRecord::AppendWhole(Object&& value) {
    if (packed_) {
        if (count_ != 0)
            return false;
        Unpack();
    }
    items_.push_back(std::move(value));
    return true;
}

bool ListRecord::AppendWholeOrRefuse(Object& value) noexcept {
    try {
        return AppendWhole(std::move(value));
    } catch (const std::bad_alloc&) {
        return false;
    }
}

Result ListRecord::PushFront(const Object& value) {
    if (Size() >= kCollectionLimit)
        return LimitExceeded(QV_HERE);
    return Append(KeptValue(value), true);
}

Result ListRecord::PopBack() {
    if (packed_) {
        if (count_ != 0) {
            bytes_.resize(bytes_.size() - size_);
            if (!entryOf_.empty())
                entryOf_.pop_back();
            if (--count_ == 0)
                ResetPacked(true);
        }
        return Result();
    }
    if (!items_.empty())
        items_.pop_back();
    if (items_.empty())
        packed_ = true;  // no element address is left to keep
    return Result();
}

Result ListRecord::PopFront() {
    if (packed_) {
        if (count_ != 0) {
            head_ += size_;
            if (--count_ == 0) {
                ResetPacked(true);
            } else if (head_ >= 4096 && head_ >= static_cast<std::size_t>(count_) * size_) {
                // The bytes in front are given back once they outweigh the rest.
                if (!entryOf_.empty())
                    entryOf_.erase(entryOf_.begin(), entryOf_.begin() + static_cast<std::ptrdiff_t>((head_ >> shift_)));
                bytes_.erase(bytes_.begin(), bytes_.begin() + static_cast<std::ptrdiff_t>(head_));
                head_ = 0;
            }
        }
        return Result();
    }
    if (!items_.empty())
        items_.pop_front();
    if (items_.empty())
        packed_ = true;
    return Result();
}

Result ListRecord::Get(std::uint32_t index, Object& target) const {
    if (index >= Size())
        return IndexOutOfRange(QV_HERE);
    if (packed_) {
        const Object element = PackedElement(index);
        Object::Assign(target, element);
    } else {
        Object::Assign(target, items_[index]);
    }
    return Result();
}

const Object& ListRecord::Peek(std::uint32_t index, Object& scratch) const noexcept {
    if (!packed_)
        return items_[index];
    scratch = PackedElement(index);
    return scratch;
}

Result ListRecord::Set(std::uint32_t index, const Object& value) {
    if (index >= Size())
        return IndexOutOfRange(QV_HERE);
    Object kept = KeptValue(value);
    if (StorePacked(index, kept))
        return Result();
    Unpack();
    Object::MoveAssign(items_[index], kept);
    return Result();
}

Result ListRecord::Set(std::uint32_t index, Object&& value) {
    if (Object::Deref(&value) != &value || !value.OwnsData() ||
        (value.Manager() == &ListManager && LoadPointer(&value) == this))
        return Set(index, static_cast<const Object&>(value));
    if (index >= Size())
        return IndexOutOfRange(QV_HERE);
    if (StorePacked(index, value))
        return Result();
    Unpack();
    Object::MoveAssign(items_[index], value);
    return Result();
}

Result ListRecord::Assign(const Object* values, std::uint32_t count) {
    if (count != 0 && values == nullptr)
        return Fail(ErrorCode::InvalidParameter, "Vals are null.", QV_HERE);
    ListRecord built;
    for (std::uint32_t i = 0; i < count; ++i)
        QV_TRY(built.Append(KeptValue(values[i]), false));
    if (packed_) {
        built.word = word;
        *this = std::move(built);
        return Result();
    }
    built.Unpack();
    // Whole values stay where they are (their addresses stay valid).
    const std::size_t kept = std::min<std::size_t>(items_.size(), count);
    for (std::size_t i = 0; i < kept; ++i)
        Object::Assign(items_[i], built.items_[i]);
    items_.Truncate(count);
    for (std::size_t i = kept; i < count; ++i)
        items_.push_back(std::move(built.items_[i]));
    if (items_.empty())
        packed_ = true;
    return Result();
}

bool ListRecord::ContainsPacked(const Object& value, bool& found) const noexcept {
    // Two scalars of one kind are equal when their bytes are (ObjectEqual).
    if (!packed_ || count_ == 0 || value.Manager() != manager_)
        return false;
    const unsigned char* bytes = bytes_.data() + head_;
    const unsigned char* key = value.Storage();
    found = false;
    for (std::uint32_t i = 0; i < count_ && !found; ++i, bytes += size_)
        found = std::memcmp(bytes, key, size_) == 0;
    return true;
}

bool ListRecord::Contains(const Object& value) const {
    bool found = false;
    if (ContainsPacked(*Object::Deref(&value), found))
        return found;
    for (std::uint32_t i = 0; i < Size(); ++i) {
        if (packed_) {
            const Object element = PackedElement(i);
            if (Object::Equals(element, value))
                return true;
        } else if (Object::Equals(items_[i], value)) {
            return true;
        }
    }
    return false;
}

void ListRecord::Clear() noexcept {
    items_.clear();
    ResetPacked(true);
    packed_ = true;
}

Result ListRecord::Fill(const Object& value, std::uint32_t count) {
    const Object kept = KeptValue(value);
    for (std::uint32_t i = 0; i < count; ++i)
        QV_TRY(Append(Object(kept), false));
    return Result();
}

ListRecord* ListRecord::Clone(Object& target, const ListRecord& record) {
    // A record as made anew (an empty list literal's) is made anew (by its
    // members' own initialisers: the record is not zeroed first).
    const bool blank = record.packed_ && record.count_ == 0 && record.items_.empty() && record.type_ == 0 &&
                       record.size_ == 0 && record.shift_ == 0 && record.manager_ == nullptr &&
                       record.firstEntry_ == nullptr && record.moreEntries_.empty();
    auto* copy = blank ? new ListRecord : new ListRecord(record);
    copy->word = record.word;
    StorePointer(&target, copy);
    target.SetManager(&ListManager);
    return copy;
}

// --- MAP --------------------------------------------------------------------------------------

Result MapRecord::Insert(const Object& key, const Object& value) {
    const ObjectLess::PlainKey prepared = PrepareKey(key);
    if (prepared.key == nullptr)
        return InsertOne(*this, key, value);
    // InsertOne with the place found once, by the key read once.
    if (pairs.size() >= kCollectionLimit)
        return LimitExceeded(QV_HERE);
    const auto at = pairs.lower_bound(prepared);
    if (at == pairs.end() || ObjectLess{}(prepared, at->first))
        pairs.emplace_hint(at, KeptIn(*this, key), KeptIn(*this, value));
    return Result();
}
Result MapRecord::InsertPairs(const Object* keys, const Object* values, std::uint32_t count) {
    return InsertMany(*this, keys, values, count);
}
// A MAP's pair of an equal key: a plain scalar key read once (PrepareKey).
template <class Pairs>
auto FindPair(Pairs& pairs, const Object& key) noexcept {
    if (const ObjectLess::PlainKey prepared = PrepareKey(key); prepared.key != nullptr)
        return pairs.find(prepared);
    return pairs.find(key);
}
Object* MapRecord::Find(const Object& key) noexcept {
    auto it = FindPair(pairs, key);
    return it == pairs.end() ? nullptr : &it->second;
}
bool MapRecord::Contains(const Object& key) const noexcept { return FindPair(pairs, key) != pairs.end(); }
namespace {

// A pair removed from a held record kept where it lies (RecordOwners);
// false where no memory is left for that (the caller then removes it).
template <class Record, class Iterator>
bool KeepRemoved(Record& record, Iterator it) noexcept {
    if (!record.Held())
        return false;
    try {
        record.removedWhileHeld.emplace_back();
        record.removedWhileHeld.back().insert(record.pairs.extract(it));
    } catch (...) {
        return false;
    }
    return true;
}

// Every pair of a held record kept where it lies, the record left empty.
template <class Record>
bool KeepRemovedAll(Record& record) noexcept {
    if (!record.Held())
        return false;
    try {
        record.removedWhileHeld.push_back(std::move(record.pairs));
    } catch (...) {
        return false;
    }
    record.pairs.clear();
    return true;
}

}  // namespace

bool MapRecord::Remove(const Object& key) noexcept {
    auto it = FindPair(pairs, key);
    if (it == pairs.end())
        return false;
    if (!KeepRemoved(*this, it))
        pairs.erase(it);
    return true;
}
Result MapRecord::Clear() noexcept {
    if (!KeepRemovedAll(*this))
        pairs.clear();
    return Result();
}
Object MapRecord::Kept(const Object& value) const { return KeptIn(*this, value); }
ResultOr<ListRecord> MapRecord::Keys() const { return CopyKeys(pairs, true); }
ResultOr<ListRecord> MapRecord::Values() const { return CopyKeys(pairs, false); }

// --- DICT -------------------------------------------------------------------------------------

DictRecord DictRecord::Init() {
    DictRecord record;
    record.pairs.max_load_factor(1.0f);
    record.pairs.rehash(128);
    return record;
}
Result DictRecord::Insert(const Object& key, const Object& value) { return InsertOne(*this, key, value); }
Result DictRecord::InsertPairs(const Object* keys, const Object* values, std::uint32_t count) {
    return InsertMany(*this, keys, values, count);
}
namespace {

// The value of a STRING key (the usual one), found in the table by the
// hash and equality the table itself uses, in line: the key's bucket
// walked, each key there that is a STRING compared by length and bytes,
// any other by ObjectEqual; null where the key is missing. False where
// the key is no STRING (the table's own find serves it).
using DictPairs = std::unordered_map<Object, Object, ObjectHash, ObjectEqual>;
// The first `length` (at most 15) bytes of two short texts' storage equal.
[[gnu::always_inline]] inline bool SameShortBytes(const unsigned char* a, const unsigned char* b,
                                                  std::uint32_t length) noexcept {
    std::uint64_t a0, a1, b0, b1;
    std::memcpy(&a0, a, 8);
    std::memcpy(&a1, a + 8, 8);
    std::memcpy(&b0, b, 8);
    std::memcpy(&b1, b + 8, 8);
    const std::uint64_t low = length >= 8 ? ~0ull : (1ull << (8 * length)) - 1;
    const std::uint64_t high = length <= 8 ? 0 : (1ull << (8 * (length - 8))) - 1;
    return (((a0 ^ b0) & low) | ((a1 ^ b1) & high)) == 0;
}
[[gnu::always_inline]] inline bool FindTextKey(const DictPairs& pairs, const Object& key,
                                               const Object*& value) noexcept {
    const Object* text = Object::Deref(&key);
    if (text->Manager() != &StringManager)
        return false;
    value = nullptr;
    const std::size_t buckets = pairs.bucket_count();
    if (pairs.empty() || buckets == 0)
        return true;
    const unsigned char* held = text->Storage();
    const char* data = ByteText::Data(held);
    const std::uint32_t length = ByteText::Length(held);
    const std::size_t bucket = static_cast<std::size_t>(Fnv(data, length) % buckets);
    const bool inline_ = (held[15] & 0x80) == 0;
    for (auto it = pairs.begin(bucket), end = pairs.end(bucket); it != end; ++it) {
        const Object& other = it->first;
        bool same;
        if (other.Manager() != &StringManager) {
            same = ObjectEqual{}(other, *text);
        } else if (ByteText::Length(other.Storage()) != length) {
            same = false;
        } else if (inline_ && (other.Storage()[15] & 0x80) == 0) {
            same = SameShortBytes(held, other.Storage(), length);
        } else {
            same = length == 0 || std::memcmp(ByteText::Data(other.Storage()), data, length) == 0;
        }
        if (same) {
            value = &it->second;
            return true;
        }
    }
    return true;
}

}  // namespace

Object* DictRecord::Find(const Object& key) noexcept {
    const Object* value = nullptr;
    if (FindTextKey(pairs, key, value))
        return const_cast<Object*>(value);
    auto it = pairs.find(key);
    return it == pairs.end() ? nullptr : &it->second;
}
bool DictRecord::Contains(const Object& key) const noexcept {
    const Object* value = nullptr;
    if (FindTextKey(pairs, key, value))
        return value != nullptr;
    return pairs.find(key) != pairs.end();
}
bool DictRecord::Remove(const Object& key) noexcept {
    auto it = pairs.find(key);
    if (it == pairs.end())
        return false;
    if (!KeepRemoved(*this, it))
        pairs.erase(it);
    return true;
}
Result DictRecord::Clear() noexcept {
    const std::size_t buckets = pairs.bucket_count();
    const float load = pairs.max_load_factor();
    if (!KeepRemovedAll(*this)) {
        pairs.clear();
        return Result();
    }
    // The table as a cleared one is (its bucket array kept).
    try {
        pairs.max_load_factor(load);
        pairs.rehash(buckets);
    } catch (const std::bad_alloc&) {
    }
    return Result();
}
ResultOr<ListRecord> DictRecord::Keys(bool reversed) const { return CopyKeys(pairs, true, reversed); }
ResultOr<ListRecord> DictRecord::Values(bool reversed) const { return CopyKeys(pairs, false, reversed); }

Object DictRecord::Kept(const Object& value) const { return KeptIn(*this, value); }

bool DictOrderReversed(const Object& value) noexcept {
    const Object* held = Object::Deref(&value);
    return held->Manager() == &DictManager && DictReversed(held);
}

// --- for-in ------------------------------------------------------------------------------------

void ForInIterator::Init(ForInIterator& iterator) noexcept {
    Object::Reset(iterator.container);
    iterator.index = 0;
    iterator.count = 0;
}

namespace {

// The keys of a DICT or MAP held by `value` itself (no reference), in the
// order a copy of it lists them, taken from the value without that copy: a
// MAP's copy keeps the key order; a DICT's copy, which takes the pairs in
// the table's order into a table of as many buckets, lists them in the
// opposite order (each pair goes first into its bucket, and the bucket
// first into the table, as it comes).
bool KeysOfHeldCollection(ForInIterator& iterator, const Object& value, Result& result) {
    ListRecord keys;
    if (value.Manager() == &MapManager) {
        const MapRecord* map = value.PeekMap();
        if (map == nullptr)
            return false;
        for (const auto& pair : map->pairs) {
            if (result = keys.PushBack(pair.first); !result.IsOk())
                return true;
        }
    } else if (value.Manager() == &DictManager) {
        const DictRecord* dict = value.PeekDict();
        if (dict == nullptr)
            return false;
        // A copy lists the pairs in the opposite order of the value.
        if (DictReversed(&value)) {
            for (const auto& pair : dict->pairs) {
                if (result = keys.PushBack(pair.first); !result.IsOk())
                    return true;
            }
        } else {
            std::vector<const Object*> order;
            order.reserve(dict->pairs.size());
            for (const auto& pair : dict->pairs)
                order.push_back(&pair.first);
            for (std::size_t i = order.size(); i-- > 0;) {
                if (result = keys.PushBack(*order[i]); !result.IsOk())
                    return true;
            }
        }
    } else {
        return false;
    }
    Object list;
    Object::SetListMoved(list, keys);
    Object::MoveAssign(iterator.container, list);
    iterator.index = 0;
    iterator.count = iterator.container.PeekList()->Size();
    result = Result();
    return true;
}

}  // namespace

Result ForInIterator::Begin(ForInIterator& iterator, const Object& value) {
    // A DICT or MAP: the list of its keys, without a copy of the whole.
    if (const StorageManager manager = value.Manager(); manager == &DictManager || manager == &MapManager) {
        if (Result keys; KeysOfHeldCollection(iterator, value, keys))
            return keys;
    }
    iterator.index = 0;
    iterator.count = 0;
    const Object* held = Object::Deref(&value);
    if (const MapRecord* map = held->Manager() != &ListManager ? held->PeekMap() : nullptr) {
        // A MAP's keys, in key order, taken from it without a copy of its
        // pairs.
        ResultOr<ListRecord> keys = map->Keys();
        if (!keys.IsOk())
            return std::move(keys).TakeResult();
        Object list;
        Object::SetListMoved(list, *keys);
        Object::MoveAssign(iterator.container, list);
        iterator.count = iterator.container.PeekList()->Size();
        return Result();
    }
    Object::Assign(iterator.container, value);
    if (const ListRecord* list = iterator.container.PeekList()) {
        iterator.count = list->Size();
        return Result();
    }
    return Count(iterator);
}

Result ForInIterator::BeginTaking(ForInIterator& iterator, Object& value) {
    // A DICT is walked in the order of its copy, as Begin() walks it.
    if (const Object* held = Object::Deref(&value);
        held != &value ||
        (value.Manager() != &ListManager && (value.PeekMap() != nullptr || value.PeekDict() != nullptr)))
        return Begin(iterator, *held);
    iterator.index = 0;
    iterator.count = 0;
    Object::MoveAssign(iterator.container, value);
    return Count(iterator);
}

Result ForInIterator::Count(ForInIterator& iterator) {
    Object& container = iterator.container;
    if (const ListRecord* list = container.PeekList()) {
        iterator.count = list->Size();
        return Result();
    }
    const MapRecord* map = container.PeekMap();
    const DictRecord* dict = map == nullptr ? container.PeekDict() : nullptr;
    if (map != nullptr || dict != nullptr) {
        ResultOr<ListRecord> keys = map != nullptr ? map->Keys() : dict->Keys(DictOrderReversed(container));
        if (!keys.IsOk())
            return std::move(keys).TakeResult();
        Object list;
        Object::SetListMoved(list, *keys);
        Object::MoveAssign(container, list);
        iterator.count = container.PeekList()->Size();
        return Result();
    }
    if (container.IsString() || container.GetRank() == 1) {
        iterator.count = container.GetCount();
        return Result();
    }
    return Fail(ErrorCode::Mismatch, "Type is not iterable.", QV_HERE);
}

bool ForInIterator::Next(ForInIterator& iterator, Object& target) {
    if (iterator.index >= iterator.count)
        return false;
    const Object* container = Object::Deref(&iterator.container);
    const std::uint32_t index = iterator.index;
    if (const ListRecord* list = container->PeekList()) {
        if (index >= list->Size())
            return false;  // the list shrank inside the loop
        (void)list->Get(index, target);
    } else if (container->IsString()) {
        const ByteRange text = DataBytes(*container);
        if (index >= text.size)
            return false;
        (void)Object::SetSint(*Object::Deref(&target), static_cast<std::int8_t>(text.data[index]), nullptr);
    } else if (IQvMeasTypeEntry* type = container->TypeEntry();
               container->GetRank() == 1 && type != nullptr && HasSubItems(type) &&
               (container->IsStructArray() || container->GetTag() == &kStructArrayViewTag)) {
        // An element of an array of structs: a struct of its bytes.
        const std::uint32_t size = container->GetElementSize();
        const ByteRange data = DataBytes(*container);
        if (size == 0 || static_cast<std::uint64_t>(index + 1) * size > data.size ||
            !StructRecord::FromImage(*Object::Deref(&target), type, data.data + static_cast<std::size_t>(index) * size,
                                     size)
                 .IsOk())
            return false;
    } else {
        if (container->GetRank() != 1)
            return false;
        const auto element = static_cast<TypeId>(container->GetElementTypeId());
        ResultOr<Object> scalar = CreateObject(element);
        if (!scalar.IsOk())
            return false;
        const std::uint32_t size = container->GetElementSize();
        const ByteRange data = DataBytes(*container);
        if (size == 0 || static_cast<std::uint64_t>(index + 1) * size > data.size)
            return false;
        Object::MoveAssign(target, *scalar);
        void* destination = target.GetData();
        if (destination == nullptr || target.GetElementSize() != size)
            return false;
        std::memcpy(destination, data.data + static_cast<std::size_t>(index) * size, size);
    }
    ++iterator.index;
    return true;
}

}  // namespace QvMeasSrv
