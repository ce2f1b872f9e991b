// LIST, MAP and DICT operations, the key functions and for-in iteration.
#include "measlib/script/collections.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <new>

#include "measlib/script/factories.h"
#include "measlib/script/scalar_storage.h"
#include "storage_internal.h"

namespace QvMeasSrv {

using namespace ScriptDetail;

namespace {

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
ResultOr<ListRecord> CopyKeys(const Pairs& pairs, bool keys) {
    ListRecord list;
    for (const auto& pair : pairs) {
        Result pushed = list.PushBack(keys ? pair.first : pair.second);
        if (!pushed.IsOk())
            return pushed;
    }
    return ResultOr<ListRecord>(std::move(list));
}

template <class Record>
Result InsertMany(Record& record, const Object* keys, const Object* values, std::uint32_t count) {
    if (count == 0)
        return Result();
    if (keys == nullptr || values == nullptr)
        return Fail(ErrorCode::InvalidParameter, "Keys or vals are null.", QV_HERE);
    for (std::uint32_t i = 0; i < count; ++i)
        record.pairs.try_emplace(CollectionValue(keys[i]), CollectionValue(values[i]));
    return Result();
}

template <class Record>
Result InsertOne(Record& record, const Object& key, const Object& value) {
    if (record.pairs.size() >= kCollectionLimit)
        return LimitExceeded(QV_HERE);
    record.pairs.try_emplace(CollectionValue(key), CollectionValue(value));
    return Result();
}

}  // namespace

// --- key functions ----------------------------------------------------------------------------

bool ObjectLess::operator()(const Object& a, const Object& b) const noexcept {
    const ValueFacts x = FactsOf(Object::Deref(&a));
    const ValueFacts y = FactsOf(Object::Deref(&b));
    const std::uint64_t tx = x.word & LayoutBits::TypeIdMask;
    const std::uint64_t ty = y.word & LayoutBits::TypeIdMask;
    if (tx != ty)
        return tx < ty;
    const std::uint64_t ex = (x.word >> LayoutBits::ElementShift) & 0x1F;
    const std::uint64_t ey = (y.word >> LayoutBits::ElementShift) & 0x1F;
    if (ex != ey)
        return ex < ey;
    if (x.byteSize != y.byteSize)
        return x.byteSize < y.byteSize;
    return x.byteSize != 0 && std::memcmp(x.data, y.data, x.byteSize) < 0;
}

bool ObjectEqual::operator()(const Object& a, const Object& b) const noexcept {
    const ValueFacts x = FactsOf(Object::Deref(&a));
    const ValueFacts y = FactsOf(Object::Deref(&b));
    if ((x.word & LayoutBits::TypeIdMask) != (y.word & LayoutBits::TypeIdMask))
        return false;
    if (((x.word >> LayoutBits::ElementShift) & 0x1F) != ((y.word >> LayoutBits::ElementShift) & 0x1F))
        return false;
    return x.byteSize == y.byteSize && (x.byteSize == 0 || std::memcmp(x.data, y.data, x.byteSize) == 0);
}

std::uint64_t ObjectHash::operator()(const Object& a) const noexcept {
    const Object* x = Object::Deref(&a);
    const auto type = static_cast<TypeId>(x->GetTypeId());
    const bool scalar = IsElementTypeId(type) && x->GetTag() == ScalarTagFor(type);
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

Result ListRecord::PushBack(const Object& value) {
    if (items.size() >= kCollectionLimit)
        return LimitExceeded(QV_HERE);
    items.push_back(CollectionValue(value));
    return Result();
}

Result ListRecord::PushFront(const Object& value) {
    if (items.size() >= kCollectionLimit)
        return LimitExceeded(QV_HERE);
    items.push_front(CollectionValue(value));
    return Result();
}

Result ListRecord::PopBack() {
    if (!items.empty())
        items.pop_back();
    return Result();
}

Result ListRecord::PopFront() {
    if (!items.empty())
        items.pop_front();
    return Result();
}

Result ListRecord::Get(std::uint32_t index, Object& target) const {
    if (index >= items.size())
        return IndexOutOfRange(QV_HERE);
    Object::Assign(target, items[index]);
    return Result();
}

Result ListRecord::Set(std::uint32_t index, const Object& value) {
    if (index >= items.size())
        return IndexOutOfRange(QV_HERE);
    Object::Assign(items[index], CollectionValue(value));
    return Result();
}

Result ListRecord::Assign(const Object* values, std::uint32_t count) {
    if (count != 0 && values == nullptr)
        return Fail(ErrorCode::InvalidParameter, "Vals are null.", QV_HERE);
    const std::size_t kept = std::min<std::size_t>(items.size(), count);
    for (std::size_t i = 0; i < kept; ++i)
        Object::Assign(items[i], CollectionValue(values[i]));
    if (items.size() > count)
        items.erase(items.begin() + static_cast<std::ptrdiff_t>(count), items.end());
    for (std::size_t i = kept; i < count; ++i)
        items.push_back(CollectionValue(values[i]));
    return Result();
}

ListRecord* ListRecord::Clone(Object& target, const ListRecord& record) {
    auto* copy = new ListRecord();
    try {
        copy->items = record.items;
    } catch (...) {
        delete copy;
        throw;
    }
    copy->word = record.word;
    StorePointer(&target, copy);
    target.SetManager(&ListManager);
    return copy;
}

// --- MAP --------------------------------------------------------------------------------------

Result MapRecord::Insert(const Object& key, const Object& value) { return InsertOne(*this, key, value); }
Result MapRecord::InsertPairs(const Object* keys, const Object* values, std::uint32_t count) {
    return InsertMany(*this, keys, values, count);
}
Object* MapRecord::Find(const Object& key) noexcept {
    auto it = pairs.find(key);
    return it == pairs.end() ? nullptr : &it->second;
}
bool MapRecord::Contains(const Object& key) const noexcept { return pairs.find(key) != pairs.end(); }
bool MapRecord::Remove(const Object& key) noexcept {
    auto it = pairs.find(key);
    if (it == pairs.end())
        return false;
    pairs.erase(it);
    return true;
}
Result MapRecord::Clear() noexcept {
    pairs.clear();
    return Result();
}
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
Object* DictRecord::Find(const Object& key) noexcept {
    auto it = pairs.find(key);
    return it == pairs.end() ? nullptr : &it->second;
}
bool DictRecord::Contains(const Object& key) const noexcept { return pairs.find(key) != pairs.end(); }
bool DictRecord::Remove(const Object& key) noexcept {
    auto it = pairs.find(key);
    if (it == pairs.end())
        return false;
    pairs.erase(it);
    return true;
}
Result DictRecord::Clear() noexcept {
    pairs.clear();
    return Result();
}
ResultOr<ListRecord> DictRecord::Keys() const { return CopyKeys(pairs, true); }
ResultOr<ListRecord> DictRecord::Values() const { return CopyKeys(pairs, false); }

// --- for-in ------------------------------------------------------------------------------------

void ForInIterator::Init(ForInIterator& iterator) noexcept {
    Object::Reset(iterator.container);
    iterator.index = 0;
    iterator.count = 0;
}

Result ForInIterator::Begin(ForInIterator& iterator, const Object& value) {
    Object::Assign(iterator.container, value);
    iterator.index = 0;
    iterator.count = 0;
    Object& container = iterator.container;
    if (const ListRecord* list = container.GetList()) {
        iterator.count = list->Size();
        return Result();
    }
    const MapRecord* map = container.GetMap();
    const DictRecord* dict = map == nullptr ? container.GetDict() : nullptr;
    if (map != nullptr || dict != nullptr) {
        ResultOr<ListRecord> keys = map != nullptr ? map->Keys() : dict->Keys();
        if (!keys.IsOk())
            return std::move(keys).TakeResult();
        Object list;
        Object::SetListMoved(list, *keys);
        Object::MoveAssign(container, list);
        iterator.count = container.GetList()->Size();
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
    if (const ListRecord* list = container->GetList()) {
        if (index >= list->Size())
            return false;  // the list shrank inside the loop
        Object::Assign(target, list->items[index]);
    } else if (container->IsString()) {
        const ByteRange text = DataBytes(*container);
        if (index >= text.size)
            return false;
        (void)Object::SetSint(*Object::Deref(&target), static_cast<std::int8_t>(text.data[index]), nullptr);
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
