// The runtime's component-object interfaces as far as the symbol model calls
// them: the object server (finds component objects by object id) and a
// component object's own interface (identity, state and parameters).
//
// These are interfaces of the runtime: the runtime answers them when the
// library runs inside it, the library's user-mode object runtime otherwise.
// Operation positions and interface ids are fixed by the runtime; operations
// return a signed 32-bit status, negative on failure.
#pragma once

#include <cstdint>

#include "measlib/foundation/guid.h"
#include "measlib/foundation/rt_interfaces.h"
#include "measlib/model/type_ids.h"

namespace QvMeasSrv {

inline constexpr InterfaceId kIidIQvPersist = MakeGuid("00000002-0000-0000-e000-000000000064");
inline constexpr InterfaceId kIidIQvComObject = MakeGuid("00000012-0000-0000-e000-000000000064");
inline constexpr InterfaceId kIidIQvComObjectServer = MakeGuid("00000030-0000-0000-e000-000000000064");

// Component states; a higher number is a higher state.
namespace ObjectState {
inline constexpr std::uint32_t Init = 1;
inline constexpr std::uint32_t PreOp = 2;
inline constexpr std::uint32_t SafeOp = 4;
inline constexpr std::uint32_t Op = 8;
}  // namespace ObjectState

// The object id under which the object server answers with its real-time
// service (its own base object).
inline constexpr std::uint32_t kServerBaseObjectId = 0x02000000;

class IQvComObjectServer : public IQvUnknown {
public:
    virtual std::int32_t Reserved3() = 0;
    virtual std::int32_t Reserved4() = 0;
    virtual std::int32_t Reserved5() = 0;
    // Registers a component object under its id.
    virtual std::int32_t AddObject(std::uint32_t objectId, IQvUnknown* object) = 0;
    virtual std::int32_t CreateObject(const GUID& classId, const InterfaceId& iid, void** out) = 0;
    virtual std::int32_t Reserved8() = 0;
    virtual std::int32_t Reserved9() = 0;
    // Finds the object of the id and asks it for the interface; on success
    // `out` holds a reference the caller releases.
    virtual std::int32_t GetObjectInterface(std::uint32_t objectId, const InterfaceId& iid, void** out) = 0;
    virtual std::int32_t Reserved11() = 0;
    virtual std::int32_t Reserved12() = 0;
    virtual std::int32_t Reserved13() = 0;
    virtual std::int32_t RemoveObject(std::uint32_t objectId) = 0;
    virtual std::int32_t TracePrintf(std::uint32_t level, const char* format, ...) = 0;
    virtual std::int32_t Reserved16() = 0;
    virtual std::int32_t Reserved17() = 0;
    virtual std::int32_t Reserved18() = 0;

protected:
    ~IQvComObjectServer() = default;
};

class IQvPersist : public IQvUnknown {
public:
    virtual std::int32_t GetClassId(GUID* classId) = 0;

protected:
    ~IQvPersist() = default;
};

class IQvComObject : public IQvPersist {
public:
    virtual std::int32_t GetObjectId(std::uint32_t* id) = 0;
    virtual std::int32_t GetObjectName(char* buffer, std::uint32_t length) = 0;
    virtual std::int32_t SetObjectId(std::uint32_t id) = 0;
    virtual std::int32_t SetObjectName(const char* name) = 0;
    // Drives the object to the state; `initData` may be null.
    virtual std::int32_t SetObjState(std::uint32_t state, IQvComObjectServer* server, const void* initData) = 0;
    virtual std::int32_t GetObjState(std::uint32_t* state) = 0;
    virtual std::int32_t GetObjPara(std::uint32_t parameterId, std::uint32_t* size, void** data,
                                    std::uint32_t selector) = 0;
    virtual std::int32_t SetObjPara(std::uint32_t parameterId, std::uint32_t size, const void* data,
                                    std::uint32_t selector) = 0;
    virtual std::int32_t GetParentObjectId(std::uint32_t* id) = 0;
    virtual std::int32_t SetParentObjectId(std::uint32_t id) = 0;

protected:
    ~IQvComObject() = default;
};

// Interface of a component object that tells about its data areas: fills a
// word of flags for a data-area number (kDataAreaBufferFlag: the area is
// backed by a buffer).
inline constexpr InterfaceId kIidIQvDataAreaInfo = MakeGuid("3e4d982f-e159-44a5-8b71-42ab31ac9fa8");
inline constexpr std::uint32_t kDataAreaBufferFlag = 0x10;

class IQvDataAreaInfo : public IQvUnknown {
public:
    virtual std::int32_t GetDataAreaFlags(std::uint32_t area, std::uint32_t* flags) = 0;

protected:
    ~IQvDataAreaInfo() = default;
};

// The library's object server, borrowed (no reference added); null when the
// library runs without one. The object runtime installs it at start-up.
IQvComObjectServer* GetObjectServer() noexcept;
// Installs the object server (null: none) and returns the previous one. The
// caller keeps the server alive while it is installed.
IQvComObjectServer* SetObjectServer(IQvComObjectServer* server) noexcept;

}  // namespace QvMeasSrv
