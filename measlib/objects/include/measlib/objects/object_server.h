// The user-mode object server: stands in for the runtime's object server when
// the library runs outside the real-time runtime.
//
// It offers a registry of component objects by object id, the real-time
// service under object id 0x02000000 (its own user-mode RTime unless one is
// handed in) and a fixed refusal (0x98110701) for every other service.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>

#include "measlib/foundation/com.h"
#include "measlib/foundation/com_interfaces.h"

namespace QvMeasSrv {

class ObjectServer final : public IQvComObjectServer, public IQvComCreateInstance {
  public:
    // With null the server makes its own RTime. Reference count 0: the
    // creator's first interface query takes the only reference.
    explicit ObjectServer(IQvRTime* rtime);

    // Allocates a server over the given (or its own) real-time service and
    // returns its IQvComObjectServer face; empty when memory runs out.
    static QvComPtr<IQvComObjectServer> Create(IQvRTime* rtime = nullptr);

    uint32_t QvAddRef() override;
    int32_t QvQueryInterface(const GUID& iid, void** out) override;
    uint32_t QvRelease() override;

    int32_t Reserved3() override;
    int32_t Reserved4() override;
    int32_t Reserved5() override;
    int32_t AddObject(uint32_t objectId, IQvUnknown* object) override;
    int32_t CreateObject(const GUID& classId, const GUID& iid, void** out) override;
    int32_t Reserved8() override;
    int32_t Reserved9() override;
    int32_t QueryObjectInterface(uint32_t objectId, const GUID& iid, void** out) override;
    int32_t Reserved11() override;
    int32_t Reserved12() override;
    int32_t Reserved13() override;
    int32_t RemoveObject(uint32_t objectId) override;
    int32_t TracePrintf(uint32_t level, const char* format, ...) override;
    int32_t Reserved16() override;
    int32_t Reserved17() override;
    int32_t Reserved18() override;

    int32_t CreateInstance(const GUID& classId, const GUID& iid, void** out, uint32_t objectId, uint32_t parentObjectId,
                           const char* name, uint32_t initialState, void* initData) override;

  private:
    ~ObjectServer() override;

    std::atomic<uint32_t> refs_{0};
    QvComPtr<IQvRTime> rtime_;
    std::mutex tableLock_;
    std::map<uint32_t, QvComPtr<IQvUnknown>> table_;
};

}  // namespace QvMeasSrv
