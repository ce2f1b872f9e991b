// Storage of MAP and DICT values, and the installers through which composite
// literals move collection and struct records into an object.
#include <new>
#include <utility>
#include <vector>

#include "measlib/script/collections.h"
#include "measlib/script/scalar_storage.h"
#include "measlib/script/struct_objects.h"
#include "storage_internal.h"

namespace QvMeasSrv {

using namespace ScriptDetail;

const TypeTag kMapTag{"MAP"};
const TypeTag kDictTag{"DICT"};

static_assert(sizeof(MapRecord) >= kMapRecordSize, "the reported record size lies inside the record");
static_assert(sizeof(DictRecord) >= kDictRecordSize, "the reported record size lies inside the record");
static_assert(sizeof(ListRecord) >= kListRecordSize, "the reported record size lies inside the record");

namespace {

MapRecord* CopyMap(const MapRecord& source, const Object&) {
    auto* copy = new MapRecord();
    try {
        copy->pairs = source.pairs;  // every pair copied, in key order
    } catch (...) {
        delete copy;
        throw;
    }
    return copy;
}

// A new table of the pairs of `source` taken in its order, or in the
// opposite order with `backwards` (the copy lists them in the opposite
// order of how they were taken).
DictRecord* CopyDictTaking(const DictRecord& source, bool backwards) {
    auto* copy = new DictRecord();
    try {
        copy->pairs.max_load_factor(source.pairs.max_load_factor());
        copy->pairs.rehash(source.pairs.bucket_count());
        if (!backwards) {
            for (const auto& pair : source.pairs)
                copy->pairs.emplace(pair.first, pair.second);
        } else {
            std::vector<const std::pair<const Object, Object>*> order;
            order.reserve(source.pairs.size());
            for (const auto& pair : source.pairs)
                order.push_back(&pair);
            for (std::size_t i = order.size(); i-- > 0;)
                copy->pairs.emplace(order[i]->first, order[i]->second);
        }
    } catch (...) {
        delete copy;
        throw;
    }
    return copy;
}

// A copy made whole of the DICT `holder` holds: its pairs taken in the
// order the holder lists them.
DictRecord* CopyDict(const DictRecord& source, const Object& holder) {
    return CopyDictTaking(source, DictReversed(&holder));
}

// A copy that shares the record lists its pairs in the opposite order of
// what it was copied from, as a copy made whole does.
void ShareOrder(const MapRecord*, const Object&, Object&) noexcept {}
void ShareOrder(const DictRecord*, const Object& from, Object& copy) noexcept {
    SetDictReversed(&copy, !DictReversed(&from));
}

template <class Record, const TypeTag* Tag, std::uint64_t Word, std::uint32_t Size,
          Record* (*CopyRecord)(const Record&, const Object&)>
void* RecordManager(StorageAction action, Object* self, Object* other, const TypeTag* tag, void* info) {
    auto* record = self != nullptr ? static_cast<Record*>(LoadPointer(self)) : nullptr;
    switch (action) {
        case StorageAction::TypeQuery: return tag == Tag ? record : nullptr;
        case StorageAction::HolderAddress: return self->Storage();
        case StorageAction::Move: MoveBytes(self, other, self->Manager()); return nullptr;
        case StorageAction::Copy:
            ClearStorage(other);
            other->SetManager(&EmptyManager);
            if (record != nullptr) {
                // The copy shares the record unless it is to be copied whole.
                if (record->Share()) {
                    StorePointer(other, record);
                    ShareOrder(record, *self, *other);
                } else {
                    StorePointer(other, CopyRecord(*record, *self));
                }
                other->SetManager(self->Manager());
            }
            return nullptr;
        case StorageAction::Destroy:
            if (record != nullptr && record->Leave() && record->GoesNow())
                delete record;  // each pair: value, then key
            ClearStorage(self);
            BecomeEmpty(self);
            return nullptr;
        case StorageAction::TypeTag: return const_cast<TypeTag*>(Tag);
        default: break;
    }
    if (record == nullptr)
        return nullptr;
    switch (action) {
        case StorageAction::Layout: WriteLayout(info, Word); break;
        case StorageAction::Sizes: WriteSizes(info, Size, Size); break;
        case StorageAction::Dims: WriteScalarDims(info); break;
        case StorageAction::Data: WriteData(info, record, record); break;
        default: break;
    }
    return nullptr;
}

template <class Record>
void InstallRecord(Object& target, Record* record, StorageManager manager) {
    Object temporary;
    StorePointer(&temporary, record);
    temporary.SetManager(manager);
    Object::InstallValue(target, temporary);
}

}  // namespace

void* MapManager(StorageAction action, Object* self, Object* other, const TypeTag* tag, void* info) {
    return RecordManager<MapRecord, &kMapTag, kMapLayoutWord, kMapRecordSize, &CopyMap>(action, self, other, tag, info);
}

void* DictManager(StorageAction action, Object* self, Object* other, const TypeTag* tag, void* info) {
    return RecordManager<DictRecord, &kDictTag, kDictLayoutWord, kDictRecordSize, &CopyDict>(action, self, other, tag,
                                                                                             info);
}

Result Object::SetMap(Object& target, MapRecord& record, IQvMeasTypeEntry* entry) {
    InstallRecord(target, new MapRecord(std::move(record)), &MapManager);
    ReplaceTypeEntry(target, entry);
    return Result();
}

Object& Object::SetDict(Object& target, DictRecord& record) {
    InstallRecord(target, new DictRecord(std::move(record)), &DictManager);
    return target;
}

Object& Object::SetListMoved(Object& target, ListRecord& record) {
    auto* moved = new ListRecord(std::move(record));
    record.word = 0;
    InstallRecord(target, moved, &ListManager);
    return target;
}

Result Object::SetStructMoved(Object& target, StructRecord& record, IQvMeasTypeEntry* entry) {
    InstallRecord(target, new StructRecord(std::move(record)), &StructManager);
    ReplaceTypeEntry(target, entry);
    return Result();
}

namespace {

// The record of a MAP or DICT value (already followed) made the value's
// own: where others share it, a copy of it takes its place (a DICT's, its
// pairs in the order the value lists them, kept in that order).
[[gnu::noinline]] MapRecord* OwnMap(Object& held) {
    auto* shared = static_cast<MapRecord*>(LoadPointer(&held));
    MapRecord* own = CopyMap(*shared, held);
    StorePointer(&held, own);
    if (shared->Leave() && shared->GoesNow())
        delete shared;  // the last other owner let go meanwhile
    return own;
}

[[gnu::noinline]] DictRecord* OwnDict(Object& held) {
    auto* shared = static_cast<DictRecord*>(LoadPointer(&held));
    DictRecord* own = CopyDictTaking(*shared, !DictReversed(&held));
    StorePointer(&held, own);
    SetDictReversed(&held, false);
    if (shared->Leave() && shared->GoesNow())
        delete shared;
    return own;
}

}  // namespace

MapRecord* Object::GetMap() const {
    Object* held = const_cast<Object*>(Deref(this));
    auto* map = KnownRecord<MapRecord>(held, &MapManager, &kMapTag);
    if (map != nullptr && map->Shared() && held->Manager() == &MapManager) [[unlikely]]
        return OwnMap(*held);
    return map;
}

DictRecord* Object::GetDict() const {
    Object* held = const_cast<Object*>(Deref(this));
    auto* dict = KnownRecord<DictRecord>(held, &DictManager, &kDictTag);
    // A DICT that lists its record's pairs reversed is given a table of its
    // own in its order first: pairs added go where its own table puts them.
    if (dict != nullptr && (dict->Shared() || DictReversed(held)) && held->Manager() == &DictManager) [[unlikely]]
        return OwnDict(*held);
    return dict;
}

const MapRecord* Object::PeekMap() const noexcept { return KnownRecord<MapRecord>(Deref(this), &MapManager, &kMapTag); }

const DictRecord* Object::PeekDict() const noexcept {
    return KnownRecord<DictRecord>(Deref(this), &DictManager, &kDictTag);
}

void ScriptDetail::CopyCollectionWhole(Object& target, const Object& from) {
    Object whole;
    if (from.Manager() == &MapManager)
        InstallRecord(whole, CopyMap(*static_cast<const MapRecord*>(LoadPointer(&from)), from), &MapManager);
    else
        InstallRecord(whole, CopyDict(*static_cast<const DictRecord*>(LoadPointer(&from)), from), &DictManager);
    Object::ReplaceTypeEntry(whole, target.TypeEntry());
    Object::Swap(target, whole);
}

MapRecord* ScriptDetail::OwnMapRecord(Object& held) { return OwnMap(held); }

DictRecord* ScriptDetail::OwnDictRecord(Object& held) { return OwnDict(held); }

}  // namespace QvMeasSrv
