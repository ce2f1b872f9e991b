#include "measlib/objects/object_server.h"

#include <new>

#include "measlib/objects/rtime.h"

namespace QvMeasSrv {

namespace {
using QvCom::kNotSupported;
constexpr uint32_t kLowestObjectId = 0x100000;
}  // namespace

ObjectServer::ObjectServer(IQvRTime* rtime) {
    if (rtime != nullptr) {
        rtime_.Assign(rtime, QvObjectId::kRTime);
        return;
    }
    auto* own = new (std::nothrow) RTime();
    if (own != nullptr)
        own->QvQueryInterface(kIidIQvRTime, rtime_.ReceiveVoid());
}

ObjectServer::~ObjectServer() {
    std::map<uint32_t, QvComPtr<IQvUnknown>> table;
    {
        std::lock_guard lk(tableLock_);
        table.swap(table_);
    }
    table.clear();
    rtime_.Reset();
}

QvComPtr<IQvComObjectServer> ObjectServer::Create(IQvRTime* rtime) {
    QvComPtr<IQvComObjectServer> server;
    auto* object = new (std::nothrow) ObjectServer(rtime);
    if (object != nullptr)
        object->QvQueryInterface(kIidIQvComObjectServer, server.ReceiveVoid());
    return server;
}

uint32_t ObjectServer::QvAddRef() { return refs_.fetch_add(1) + 1; }

uint32_t ObjectServer::QvRelease() {
    uint32_t n = refs_.fetch_sub(1) - 1;
    if (n == 0)
        delete this;
    return n;
}

int32_t ObjectServer::QvQueryInterface(const GUID& iid, void** out) {
    if (out == nullptr || iid == kZeroGuid)
        return QvCom::kInvalidParameter;
    IQvUnknown* face = nullptr;
    if (iid == kIidIQvUnknown || iid == kIidIQvComObjectServer) {
        face = static_cast<IQvComObjectServer*>(this);
    } else if (iid == kIidIQvComCreateInstance) {
        face = static_cast<IQvComCreateInstance*>(this);
    }
    if (face == nullptr) {
        *out = nullptr;
        return QvCom::kNoInterface;
    }
    face->QvAddRef();
    *out = face;
    return QvCom::kOk;
}

int32_t ObjectServer::Reserved3() { return kNotSupported; }
int32_t ObjectServer::Reserved4() { return kNotSupported; }
int32_t ObjectServer::Reserved5() { return kNotSupported; }

int32_t ObjectServer::AddObject(uint32_t objectId, IQvUnknown* object) {
    if (objectId < kLowestObjectId)
        return QvCom::kInvalidObjectId;
    if (object == nullptr)
        return QvCom::kMissingInterface;
    std::lock_guard lk(tableLock_);
    if (table_.count(objectId) != 0)
        return QvCom::kAlreadyExists;
    QvComPtr<IQvUnknown> held;
    held.Assign(object);
    try {
        table_.emplace(objectId, std::move(held));
    } catch (const std::bad_alloc&) {
        return QvCom::kOutOfMemory;
    }
    return QvCom::kOk;
}

int32_t ObjectServer::CreateObject(const GUID&, const GUID&, void**) { return kNotSupported; }
int32_t ObjectServer::Reserved8() { return kNotSupported; }
int32_t ObjectServer::Reserved9() { return kNotSupported; }

int32_t ObjectServer::QueryObjectInterface(uint32_t objectId, const GUID& iid, void** out) {
    if (objectId == QvObjectId::kRTime) {
        if (!rtime_)
            return QvCom::kNoInterface;
        return rtime_->QvQueryInterface(iid, out);
    }
    QvComPtr<IQvUnknown> object;
    {
        std::lock_guard lk(tableLock_);
        auto it = table_.find(objectId);
        if (it == table_.end())
            return QvCom::kNoInterface;
        object = it->second;
    }
    // Asked outside the lock, so the object may call back into the server.
    return object->QvQueryInterface(iid, out);
}

int32_t ObjectServer::Reserved11() { return kNotSupported; }
int32_t ObjectServer::Reserved12() { return kNotSupported; }
int32_t ObjectServer::Reserved13() { return kNotSupported; }

int32_t ObjectServer::RemoveObject(uint32_t objectId) {
    QvComPtr<IQvUnknown> removed;
    {
        std::lock_guard lk(tableLock_);
        auto it = table_.find(objectId);
        if (it == table_.end())
            return QvCom::kNotFound;
        removed = std::move(it->second);
        table_.erase(it);
    }
    return QvCom::kOk;  // the reference goes with `removed`, outside the lock
}

int32_t ObjectServer::TracePrintf(uint32_t, const char*, ...) { return kNotSupported; }
int32_t ObjectServer::Reserved16() { return kNotSupported; }
int32_t ObjectServer::Reserved17() { return kNotSupported; }
int32_t ObjectServer::Reserved18() { return kNotSupported; }

int32_t ObjectServer::CreateInstance(const GUID&, const GUID&, void**, uint32_t, uint32_t, const char*, uint32_t,
                                     void*) {
    return kNotSupported;
}

}  // namespace QvMeasSrv
