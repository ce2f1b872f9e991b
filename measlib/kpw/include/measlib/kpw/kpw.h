// KPW command set and the dispatcher base of the router class library.
//
// KPW is the request/response protocol the runtime's devices speak inside VRL
// commands. CKpw builds every request and response body, checks received
// requests and responses, and dispatches them to one virtual operation per
// command: an indication (Ind) for a request, a confirmation (Con) for a
// response. Subclasses bind it to a port by providing the three send
// operations.
#pragma once

#include <cstdint>

#include "measlib/kpw/vrl.h"

namespace QvVrl {

// KPW command ids.
namespace KpwCmd {
inline constexpr uint16_t kReadDeviceInfo = 1;
inline constexpr uint16_t kRead = 2;
inline constexpr uint16_t kWrite = 3;
inline constexpr uint16_t kReadState = 4;
inline constexpr uint16_t kWriteControl = 5;
inline constexpr uint16_t kAddDeviceNotification = 6;
inline constexpr uint16_t kDelDeviceNotification = 7;
inline constexpr uint16_t kDeviceNotification = 8;
inline constexpr uint16_t kReadWrite = 9;
}  // namespace KpwCmd

// KPW error numbers used by the command layer and the clients.
namespace KpwError {
inline constexpr uint32_t kGeneric = 0x700;
inline constexpr uint32_t kNotSupported = 0x701;
inline constexpr uint32_t kInvalidGroup = 0x702;
inline constexpr uint32_t kInvalidOffset = 0x703;
inline constexpr uint32_t kNotPermitted = 0x704;
inline constexpr uint32_t kInvalidSize = 0x705;
inline constexpr uint32_t kInvalidData = 0x706;
inline constexpr uint32_t kBusy = 0x708;
inline constexpr uint32_t kOutOfMemory = 0x70A;
inline constexpr uint32_t kInvalidParameter = 0x70B;
inline constexpr uint32_t kNotFound = 0x70C;
inline constexpr uint32_t kMismatch = 0x70E;
inline constexpr uint32_t kAlreadyExists = 0x70F;
inline constexpr uint32_t kSymbolNotFound = 0x710;
inline constexpr uint32_t kInvalidState = 0x712;
inline constexpr uint32_t kNotInitialized = 0x718;
inline constexpr uint32_t kTimeout = 0x719;
inline constexpr uint32_t kDeviceException = 0x72C;
inline constexpr uint32_t kOutOfRange = 0x734;
inline constexpr uint32_t kClientError = 0x740;
inline constexpr uint32_t kInvalidServiceParameter = 0x741;
inline constexpr uint32_t kClientTimeout = 0x745;
}  // namespace KpwError

#pragma pack(push, 1)
// The 32 attribute bytes of an add-device-notification request.
struct KpwNotificationAttrib {
    uint32_t sampleLength;
    uint32_t transMode;
    uint32_t maxDelay;
    uint32_t cycleTime;
    uint8_t reserved[16];
};
#pragma pack(pop)
static_assert(sizeof(KpwNotificationAttrib) == 32);

class CKpw {
  public:
    CKpw() = default;
    virtual ~CKpw() = default;

    CKpw(const CKpw&) = delete;
    CKpw& operator=(const CKpw&) = delete;

    // Requests.
    virtual uint32_t ReadDeviceInfoReq(const VrlAddr* target, uint32_t invokeId);
    virtual uint32_t WriteControlReq(const VrlAddr* target, uint32_t invokeId, uint16_t kpwState, uint16_t deviceState,
                                     uint32_t length, const void* data);
    virtual uint32_t ReadStateReq(const VrlAddr* target, uint32_t invokeId);
    virtual uint32_t WriteReq(const VrlAddr* target, uint32_t invokeId, uint32_t indexGroup, uint32_t indexOffset,
                              uint32_t length, const void* data);
    virtual uint32_t ReadReq(const VrlAddr* target, uint32_t invokeId, uint32_t indexGroup, uint32_t indexOffset,
                             uint32_t length);
    virtual uint32_t ReadWriteReq(const VrlAddr* target, uint32_t invokeId, uint32_t indexGroup, uint32_t indexOffset,
                                  uint32_t readLength, uint32_t writeLength, const void* data);
    virtual uint32_t AddDeviceNotificationReq(const VrlAddr* target, uint32_t invokeId, uint32_t indexGroup,
                                              uint32_t indexOffset, KpwNotificationAttrib attributes);
    virtual uint32_t DelDeviceNotificationReq(const VrlAddr* target, uint32_t invokeId, uint32_t handle);
    virtual uint32_t DeviceNotificationReq(const VrlAddr* target, uint32_t invokeId, uint32_t length,
                                           const void* stream);

    // Indications (requests received).
    virtual void ReadDeviceInfoInd(const VrlAddr* source, uint32_t invokeId);
    virtual void WriteControlInd(const VrlAddr* source, uint32_t invokeId, uint16_t kpwState, uint16_t deviceState,
                                 uint32_t length, const void* data);
    virtual void ReadStateInd(const VrlAddr* source, uint32_t invokeId);
    virtual void WriteInd(const VrlAddr* source, uint32_t invokeId, uint32_t indexGroup, uint32_t indexOffset,
                          uint32_t length, const void* data);
    virtual void ReadInd(const VrlAddr* source, uint32_t invokeId, uint32_t indexGroup, uint32_t indexOffset,
                         uint32_t length);
    virtual void ReadWriteInd(const VrlAddr* source, uint32_t invokeId, uint32_t indexGroup, uint32_t indexOffset,
                              uint32_t readLength, uint32_t writeLength, const void* data);
    virtual void AddDeviceNotificationInd(const VrlAddr* source, uint32_t invokeId, uint32_t indexGroup,
                                          uint32_t indexOffset, KpwNotificationAttrib attributes);
    virtual void DelDeviceNotificationInd(const VrlAddr* source, uint32_t invokeId, uint32_t handle);
    virtual void DeviceNotificationInd(const VrlAddr* source, uint32_t invokeId, uint32_t length, const void* stream);

    // Requests with an explicit source address.
    virtual uint32_t ReadDeviceInfoReqFrom(const VrlAddr* source, const VrlAddr* target, uint32_t invokeId);
    virtual uint32_t WriteControlReqFrom(const VrlAddr* source, const VrlAddr* target, uint32_t invokeId,
                                         uint16_t kpwState, uint16_t deviceState, uint32_t length, const void* data);
    virtual uint32_t ReadStateReqFrom(const VrlAddr* source, const VrlAddr* target, uint32_t invokeId);
    virtual uint32_t WriteReqFrom(const VrlAddr* source, const VrlAddr* target, uint32_t invokeId, uint32_t indexGroup,
                                  uint32_t indexOffset, uint32_t length, const void* data);
    virtual uint32_t ReadReqFrom(const VrlAddr* source, const VrlAddr* target, uint32_t invokeId, uint32_t indexGroup,
                                 uint32_t indexOffset, uint32_t length);
    virtual uint32_t ReadWriteReqFrom(const VrlAddr* source, const VrlAddr* target, uint32_t invokeId,
                                      uint32_t indexGroup, uint32_t indexOffset, uint32_t readLength,
                                      uint32_t writeLength, const void* data);
    virtual uint32_t AddDeviceNotificationReqFrom(const VrlAddr* source, const VrlAddr* target, uint32_t invokeId,
                                                  uint32_t indexGroup, uint32_t indexOffset,
                                                  KpwNotificationAttrib attributes);
    virtual uint32_t DelDeviceNotificationReqFrom(const VrlAddr* source, const VrlAddr* target, uint32_t invokeId,
                                                  uint32_t handle);
    virtual uint32_t DeviceNotificationReqFrom(const VrlAddr* source, const VrlAddr* target, uint32_t invokeId,
                                               uint32_t length, const void* stream);

    // Responses.
    virtual uint32_t ReadDeviceInfoRes(const VrlAddr* target, uint32_t invokeId, uint32_t result, const char* name,
                                       uint32_t version);
    virtual uint32_t WriteControlRes(const VrlAddr* target, uint32_t invokeId, uint32_t result);
    virtual uint32_t ReadStateRes(const VrlAddr* target, uint32_t invokeId, uint32_t result, uint16_t kpwState,
                                  uint16_t deviceState);
    virtual uint32_t WriteRes(const VrlAddr* target, uint32_t invokeId, uint32_t result);
    virtual uint32_t ReadRes(const VrlAddr* target, uint32_t invokeId, uint32_t result, uint32_t length,
                             const void* data);
    virtual uint32_t ReadWriteRes(const VrlAddr* target, uint32_t invokeId, uint32_t result, uint32_t length,
                                  const void* data);
    virtual uint32_t AddDeviceNotificationRes(const VrlAddr* target, uint32_t invokeId, uint32_t result,
                                              uint32_t handle);
    virtual uint32_t DelDeviceNotificationRes(const VrlAddr* target, uint32_t invokeId, uint32_t result);

    // Confirmations (responses received).
    virtual void ReadDeviceInfoCon(const VrlAddr* source, uint32_t invokeId, uint32_t result, const char* name,
                                   uint32_t version);
    virtual void WriteControlCon(const VrlAddr* source, uint32_t invokeId, uint32_t result);
    virtual void ReadStateCon(const VrlAddr* source, uint32_t invokeId, uint32_t result, uint16_t kpwState,
                              uint16_t deviceState);
    virtual void WriteCon(const VrlAddr* source, uint32_t invokeId, uint32_t result);
    virtual void ReadCon(const VrlAddr* source, uint32_t invokeId, uint32_t result, uint32_t length, const void* data);
    virtual void ReadWriteCon(const VrlAddr* source, uint32_t invokeId, uint32_t result, uint32_t length,
                              const void* data);
    virtual void AddDeviceNotificationCon(const VrlAddr* source, uint32_t invokeId, uint32_t result, uint32_t handle);
    virtual void DelDeviceNotificationCon(const VrlAddr* source, uint32_t invokeId, uint32_t result);
    virtual void DeviceNotificationCon(const VrlAddr* source, uint32_t invokeId, uint32_t result);

    virtual uint8_t* AllocBuffer(uint32_t size);
    virtual void FreeBuffer(uint8_t* buffer);
    // Build a VRL command of length + 32 bytes (state flags 0x0004 for a
    // request, 0x0005 for a response), copy the body, send it; 0 or the
    // port's last error.
    virtual uint32_t SendRequest(const VrlAddr* target, uint32_t invokeId, uint16_t commandId, uint32_t length,
                                 const void* body) = 0;
    virtual uint32_t SendRequestFrom(const VrlAddr* source, const VrlAddr* target, uint32_t invokeId,
                                     uint16_t commandId, uint32_t length, const void* body) = 0;
    virtual uint32_t SendResponse(const VrlAddr* target, uint32_t invokeId, uint16_t commandId, uint32_t length,
                                  const void* body) = 0;
    virtual void DispatchIndication(const VrlAddr* source, uint32_t invokeId, uint16_t commandId, const uint8_t* body);
    virtual void DispatchConfirmation(const VrlAddr* source, uint32_t invokeId, uint16_t commandId, uint32_t errorCode,
                                      const uint8_t* body);

    // Checks a received request and dispatches it; malformed requests are dropped.
    void OnKpwRequest(const VrlAddr* source, uint32_t invokeId, uint16_t commandId, uint32_t length,
                      const uint8_t* body);
    // Checks a received response.
    static bool IsValidResponse(uint16_t commandId, uint32_t errorCode, uint32_t length, const uint8_t* body);
    // The KPW receive entry: non-KPW commands go to the port's HandleCmd,
    // requests to OnKpwRequest, valid responses to DispatchConfirmation.
    void ReceiveKpwCmd(CVrlPort& port, VrlCmd* cmd);

    uint32_t KpwState() const { return kpwState_; }

  private:
    uint32_t kpwState_ = 0;
};

}  // namespace QvVrl
