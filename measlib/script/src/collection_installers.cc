// Storage of MAP and DICT values, and the installers through which composite
// literals move collection and struct records into an object.
#include <new>
#include <utility>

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

MapRecord* CopyMap(const MapRecord& source) {
    return new MapRecord(source);  // every pair copied, in key order
}

DictRecord* CopyDict(const DictRecord& source) {
    auto* copy = new DictRecord();
    try {
        copy->pairs.max_load_factor(source.pairs.max_load_factor());
        copy->pairs.rehash(source.pairs.bucket_count());
        for (const auto& pair : source.pairs)
            copy->pairs.emplace(pair.first, pair.second);
    } catch (...) {
        delete copy;
        throw;
    }
    return copy;
}

template <class Record, const TypeTag* Tag, std::uint64_t Word, std::uint32_t Size,
          Record* (*CopyRecord)(const Record&)>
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
                StorePointer(other, CopyRecord(*record));
                other->SetManager(self->Manager());
            }
            return nullptr;
        case StorageAction::Destroy:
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

MapRecord* Object::GetMap() const noexcept { return KnownRecord<MapRecord>(Deref(this), &MapManager, &kMapTag); }

DictRecord* Object::GetDict() const noexcept { return KnownRecord<DictRecord>(Deref(this), &DictManager, &kDictTag); }

}  // namespace QvMeasSrv
