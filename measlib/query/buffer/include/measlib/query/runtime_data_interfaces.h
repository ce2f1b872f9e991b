// The runtime interfaces through which runtime modules reach the bytes of an
// object: as a data image (IQvADI, with its access state IQvADIState, both
// declared with the component-object faces) or as cyclically accessed symbols
// (IQvSymbolCyclicAccess). Every measurement buffer answers all three. Results
// are HRESULT-style: 0 success, negative failure.
#pragma once

#include <cstdint>

#include "measlib/foundation/com.h"
#include "measlib/foundation/com_interfaces.h"

namespace QvMeasSrv {

inline constexpr GUID kIidIQvSymbolCyclicAccess = QvCom::MakeGuid("0300002e-0000-0000-e000-000000000064");
inline constexpr GUID kIidIQvComObjInd = QvCom::MakeGuid("00000013-0000-0000-e000-000000000064");

class IQvSymbolCyclicAccess : public IQvUnknown {
  public:
    virtual std::int32_t OpenSymbol(const char* name, std::uint32_t length, std::uint32_t* handle) = 0;  // 3
    virtual std::int32_t CloseSymbol(std::uint32_t handle) = 0;                                          // 4
    // Direction 0 reads from the symbol into data, any other writes data to it.
    virtual std::int32_t TransferSymbol(std::uint32_t handle, std::uint32_t direction, void* data,
                                        std::uint32_t size) = 0;                                         // 5
    virtual std::int32_t QuerySymbol(const char* name, std::uint32_t length, std::uint32_t* value) = 0;  // 6

  protected:
    ~IQvSymbolCyclicAccess() = default;
};

// Indirect data of a runtime object. The object may answer with a data
// pointer of its own instead of filling the caller's bytes.
class IQvComObjInd : public IQvUnknown {
  public:
    virtual std::int32_t ReadIndirect(std::uint32_t objectId, std::uint32_t pid, void** data,
                                      std::uint32_t* size) = 0;  // 3
    virtual std::int32_t Reserved4() = 0;                        // 4
    virtual std::int32_t Reserved5() = 0;                        // 5
    virtual std::int32_t WriteIndirect(std::uint32_t objectId, std::uint32_t pid, const void* data,
                                       std::uint32_t size) = 0;  // 6

  protected:
    ~IQvComObjInd() = default;
};

}  // namespace QvMeasSrv
