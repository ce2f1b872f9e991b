#include "measlib/kpw/kpw.h"

#include <cstring>
#include <new>

#include "bytes_internal.h"

namespace QvVrl {

using detail::GetU16;
using detail::GetU32;
using detail::PutU16;
using detail::PutU32;

// ---------------------------------------------------------------------------
// Helpers shared by the request builders.

namespace {

struct RequestSender {
    CKpw& kpw;
    const VrlAddr* source;  // null: plain request
    const VrlAddr* target;
    uint32_t invokeId;

    uint32_t Send(uint16_t cmd, uint32_t length, const void* body) const {
        if (source != nullptr)
            return kpw.SendRequestFrom(source, target, invokeId, cmd, length, body);
        return kpw.SendRequest(target, invokeId, cmd, length, body);
    }

    // A body of header bytes followed by caller data, built in a buffer of
    // its exact size.
    uint32_t SendWithData(uint16_t cmd, const uint8_t* head, uint32_t headLength, uint32_t length,
                          const void* data) const {
        if (length != 0 && data == nullptr)
            return KpwError::kInvalidServiceParameter;
        uint64_t total = static_cast<uint64_t>(headLength) + length;
        if (total > 0xFFFFFFFFu - kVrlHeaderSize)
            return KpwError::kInvalidSize;
        uint8_t* body = kpw.AllocBuffer(static_cast<uint32_t>(total));
        if (body == nullptr)
            return KpwError::kOutOfMemory;
        std::memcpy(body, head, headLength);
        if (length != 0)
            std::memcpy(body + headLength, data, length);
        uint32_t r = Send(cmd, static_cast<uint32_t>(total), body);
        kpw.FreeBuffer(body);
        return r;
    }

    uint32_t ReadDeviceInfo() const { return Send(KpwCmd::kReadDeviceInfo, 0, nullptr); }
    uint32_t ReadState() const { return Send(KpwCmd::kReadState, 0, nullptr); }

    uint32_t WriteControl(uint16_t kpwState, uint16_t deviceState, uint32_t length, const void* data) const {
        uint8_t head[8];
        PutU16(head, kpwState);
        PutU16(head + 2, deviceState);
        PutU32(head + 4, length);
        return SendWithData(KpwCmd::kWriteControl, head, sizeof(head), length, data);
    }

    uint32_t Write(uint32_t group, uint32_t offset, uint32_t length, const void* data) const {
        uint8_t head[12];
        PutU32(head, group);
        PutU32(head + 4, offset);
        PutU32(head + 8, length);
        return SendWithData(KpwCmd::kWrite, head, sizeof(head), length, data);
    }

    uint32_t Read(uint32_t group, uint32_t offset, uint32_t length) const {
        uint8_t body[12];
        PutU32(body, group);
        PutU32(body + 4, offset);
        PutU32(body + 8, length);
        return Send(KpwCmd::kRead, sizeof(body), body);
    }

    uint32_t ReadWrite(uint32_t group, uint32_t offset, uint32_t readLength, uint32_t writeLength,
                       const void* data) const {
        uint8_t head[16];
        PutU32(head, group);
        PutU32(head + 4, offset);
        PutU32(head + 8, readLength);
        PutU32(head + 12, writeLength);
        return SendWithData(KpwCmd::kReadWrite, head, sizeof(head), writeLength, data);
    }

    uint32_t AddDeviceNotification(uint32_t group, uint32_t offset, const KpwNotificationAttrib& attributes) const {
        uint8_t body[40];
        PutU32(body, group);
        PutU32(body + 4, offset);
        std::memcpy(body + 8, &attributes, sizeof(attributes));
        return Send(KpwCmd::kAddDeviceNotification, sizeof(body), body);
    }

    uint32_t DelDeviceNotification(uint32_t handle) const {
        uint8_t body[4];
        PutU32(body, handle);
        return Send(KpwCmd::kDelDeviceNotification, sizeof(body), body);
    }

    uint32_t DeviceNotification(uint32_t length, const void* stream) const {
        uint8_t head[4];
        PutU32(head, length);
        return SendWithData(KpwCmd::kDeviceNotification, head, sizeof(head), length, stream);
    }
};

}  // namespace

// ---------------------------------------------------------------------------
// Requests.

uint32_t CKpw::ReadDeviceInfoReq(const VrlAddr* target, uint32_t invokeId) {
    return RequestSender{*this, nullptr, target, invokeId}.ReadDeviceInfo();
}

uint32_t CKpw::WriteControlReq(const VrlAddr* target, uint32_t invokeId, uint16_t kpwState, uint16_t deviceState,
                               uint32_t length, const void* data) {
    return RequestSender{*this, nullptr, target, invokeId}.WriteControl(kpwState, deviceState, length, data);
}

uint32_t CKpw::ReadStateReq(const VrlAddr* target, uint32_t invokeId) {
    return RequestSender{*this, nullptr, target, invokeId}.ReadState();
}

uint32_t CKpw::WriteReq(const VrlAddr* target, uint32_t invokeId, uint32_t indexGroup, uint32_t indexOffset,
                        uint32_t length, const void* data) {
    return RequestSender{*this, nullptr, target, invokeId}.Write(indexGroup, indexOffset, length, data);
}

uint32_t CKpw::ReadReq(const VrlAddr* target, uint32_t invokeId, uint32_t indexGroup, uint32_t indexOffset,
                       uint32_t length) {
    return RequestSender{*this, nullptr, target, invokeId}.Read(indexGroup, indexOffset, length);
}

uint32_t CKpw::ReadWriteReq(const VrlAddr* target, uint32_t invokeId, uint32_t indexGroup, uint32_t indexOffset,
                            uint32_t readLength, uint32_t writeLength, const void* data) {
    return RequestSender{*this, nullptr, target, invokeId}.ReadWrite(indexGroup, indexOffset, readLength, writeLength,
                                                                     data);
}

uint32_t CKpw::AddDeviceNotificationReq(const VrlAddr* target, uint32_t invokeId, uint32_t indexGroup,
                                        uint32_t indexOffset, KpwNotificationAttrib attributes) {
    return RequestSender{*this, nullptr, target, invokeId}.AddDeviceNotification(indexGroup, indexOffset, attributes);
}

uint32_t CKpw::DelDeviceNotificationReq(const VrlAddr* target, uint32_t invokeId, uint32_t handle) {
    return RequestSender{*this, nullptr, target, invokeId}.DelDeviceNotification(handle);
}

uint32_t CKpw::DeviceNotificationReq(const VrlAddr* target, uint32_t invokeId, uint32_t length, const void* stream) {
    return RequestSender{*this, nullptr, target, invokeId}.DeviceNotification(length, stream);
}

uint32_t CKpw::ReadDeviceInfoReqFrom(const VrlAddr* source, const VrlAddr* target, uint32_t invokeId) {
    return RequestSender{*this, source, target, invokeId}.ReadDeviceInfo();
}

uint32_t CKpw::WriteControlReqFrom(const VrlAddr* source, const VrlAddr* target, uint32_t invokeId, uint16_t kpwState,
                                   uint16_t deviceState, uint32_t length, const void* data) {
    return RequestSender{*this, source, target, invokeId}.WriteControl(kpwState, deviceState, length, data);
}

uint32_t CKpw::ReadStateReqFrom(const VrlAddr* source, const VrlAddr* target, uint32_t invokeId) {
    return RequestSender{*this, source, target, invokeId}.ReadState();
}

uint32_t CKpw::WriteReqFrom(const VrlAddr* source, const VrlAddr* target, uint32_t invokeId, uint32_t indexGroup,
                            uint32_t indexOffset, uint32_t length, const void* data) {
    return RequestSender{*this, source, target, invokeId}.Write(indexGroup, indexOffset, length, data);
}

uint32_t CKpw::ReadReqFrom(const VrlAddr* source, const VrlAddr* target, uint32_t invokeId, uint32_t indexGroup,
                           uint32_t indexOffset, uint32_t length) {
    return RequestSender{*this, source, target, invokeId}.Read(indexGroup, indexOffset, length);
}

uint32_t CKpw::ReadWriteReqFrom(const VrlAddr* source, const VrlAddr* target, uint32_t invokeId, uint32_t indexGroup,
                                uint32_t indexOffset, uint32_t readLength, uint32_t writeLength, const void* data) {
    return RequestSender{*this, source, target, invokeId}.ReadWrite(indexGroup, indexOffset, readLength, writeLength,
                                                                    data);
}

uint32_t CKpw::AddDeviceNotificationReqFrom(const VrlAddr* source, const VrlAddr* target, uint32_t invokeId,
                                            uint32_t indexGroup, uint32_t indexOffset,
                                            KpwNotificationAttrib attributes) {
    return RequestSender{*this, source, target, invokeId}.AddDeviceNotification(indexGroup, indexOffset, attributes);
}

uint32_t CKpw::DelDeviceNotificationReqFrom(const VrlAddr* source, const VrlAddr* target, uint32_t invokeId,
                                            uint32_t handle) {
    return RequestSender{*this, source, target, invokeId}.DelDeviceNotification(handle);
}

uint32_t CKpw::DeviceNotificationReqFrom(const VrlAddr* source, const VrlAddr* target, uint32_t invokeId,
                                         uint32_t length, const void* stream) {
    return RequestSender{*this, source, target, invokeId}.DeviceNotification(length, stream);
}

// ---------------------------------------------------------------------------
// Responses.

uint32_t CKpw::ReadDeviceInfoRes(const VrlAddr* target, uint32_t invokeId, uint32_t result, const char* name,
                                 uint32_t version) {
    uint8_t body[24] = {};
    PutU32(body, result);
    PutU32(body + 4, version);
    if (name != nullptr) {
        size_t n = ::strnlen(name, 15);
        std::memcpy(body + 8, name, n);
    }
    body[23] = 0;
    return SendResponse(target, invokeId, KpwCmd::kReadDeviceInfo, sizeof(body), body);
}

uint32_t CKpw::WriteControlRes(const VrlAddr* target, uint32_t invokeId, uint32_t result) {
    uint8_t body[4];
    PutU32(body, result);
    return SendResponse(target, invokeId, KpwCmd::kWriteControl, sizeof(body), body);
}

uint32_t CKpw::ReadStateRes(const VrlAddr* target, uint32_t invokeId, uint32_t result, uint16_t kpwState,
                            uint16_t deviceState) {
    uint8_t body[8];
    PutU32(body, result);
    PutU16(body + 4, kpwState);
    PutU16(body + 6, deviceState);
    return SendResponse(target, invokeId, KpwCmd::kReadState, sizeof(body), body);
}

uint32_t CKpw::WriteRes(const VrlAddr* target, uint32_t invokeId, uint32_t result) {
    uint8_t body[4];
    PutU32(body, result);
    return SendResponse(target, invokeId, KpwCmd::kWrite, sizeof(body), body);
}

namespace {

// Read and read-write responses: the requester always gets an answer.
uint32_t SendDataResponse(CKpw& kpw, const VrlAddr* target, uint32_t invokeId, uint16_t cmd, uint32_t result,
                          uint32_t length, const void* data) {
    if (length != 0 && data == nullptr)
        return KpwError::kInvalidServiceParameter;
    auto sendOutOfMemory = [&] {
        uint8_t small[8];
        PutU32(small, KpwError::kOutOfMemory);
        PutU32(small + 4, 0);
        kpw.SendResponse(target, invokeId, cmd, sizeof(small), small);
        return KpwError::kOutOfMemory;
    };
    if (static_cast<uint64_t>(length) + 8 > 0xFFFFFFFFu - kVrlHeaderSize)
        return sendOutOfMemory();
    uint8_t* body = kpw.AllocBuffer(length + 8);
    if (body == nullptr)
        return sendOutOfMemory();
    PutU32(body, result);
    PutU32(body + 4, length);
    if (length != 0)
        std::memcpy(body + 8, data, length);
    uint32_t r = kpw.SendResponse(target, invokeId, cmd, length + 8, body);
    kpw.FreeBuffer(body);
    if (r == KpwError::kOutOfMemory)
        return sendOutOfMemory();
    return r;
}

}  // namespace

uint32_t CKpw::ReadRes(const VrlAddr* target, uint32_t invokeId, uint32_t result, uint32_t length, const void* data) {
    return SendDataResponse(*this, target, invokeId, KpwCmd::kRead, result, length, data);
}

uint32_t CKpw::ReadWriteRes(const VrlAddr* target, uint32_t invokeId, uint32_t result, uint32_t length,
                            const void* data) {
    return SendDataResponse(*this, target, invokeId, KpwCmd::kReadWrite, result, length, data);
}

uint32_t CKpw::AddDeviceNotificationRes(const VrlAddr* target, uint32_t invokeId, uint32_t result, uint32_t handle) {
    uint8_t body[8];
    PutU32(body, result);
    PutU32(body + 4, handle);
    return SendResponse(target, invokeId, KpwCmd::kAddDeviceNotification, sizeof(body), body);
}

uint32_t CKpw::DelDeviceNotificationRes(const VrlAddr* target, uint32_t invokeId, uint32_t result) {
    uint8_t body[4];
    PutU32(body, result);
    return SendResponse(target, invokeId, KpwCmd::kDelDeviceNotification, sizeof(body), body);
}

// ---------------------------------------------------------------------------
// Default indications: a server that serves nothing.

void CKpw::ReadDeviceInfoInd(const VrlAddr* source, uint32_t invokeId) {
    ReadDeviceInfoRes(source, invokeId, KpwError::kNotSupported, "NO_NAME_DEVICE", 0);
}

void CKpw::WriteControlInd(const VrlAddr* source, uint32_t invokeId, uint16_t kpwState, uint16_t, uint32_t,
                           const void*) {
    if (kpwState == 5 || kpwState == 6 || kpwState == 15) {
        kpwState_ = kpwState;
        WriteControlRes(source, invokeId, 0);
    } else {
        WriteControlRes(source, invokeId, KpwError::kNotSupported);
    }
}

void CKpw::ReadStateInd(const VrlAddr* source, uint32_t invokeId) {
    ReadStateRes(source, invokeId, 0, static_cast<uint16_t>(kpwState_), 0);
}

void CKpw::WriteInd(const VrlAddr* source, uint32_t invokeId, uint32_t, uint32_t, uint32_t, const void*) {
    WriteRes(source, invokeId, KpwError::kNotSupported);
}

void CKpw::ReadInd(const VrlAddr* source, uint32_t invokeId, uint32_t, uint32_t, uint32_t) {
    ReadRes(source, invokeId, KpwError::kNotSupported, 0, nullptr);
}

void CKpw::ReadWriteInd(const VrlAddr* source, uint32_t invokeId, uint32_t, uint32_t, uint32_t, uint32_t, const void*) {
    ReadWriteRes(source, invokeId, KpwError::kNotSupported, 0, nullptr);
}

void CKpw::AddDeviceNotificationInd(const VrlAddr* source, uint32_t invokeId, uint32_t, uint32_t,
                                    KpwNotificationAttrib) {
    AddDeviceNotificationRes(source, invokeId, KpwError::kNotSupported, 0);
}

void CKpw::DelDeviceNotificationInd(const VrlAddr* source, uint32_t invokeId, uint32_t) {
    DelDeviceNotificationRes(source, invokeId, KpwError::kNotSupported);
}

void CKpw::DeviceNotificationInd(const VrlAddr*, uint32_t, uint32_t, const void*) {}

// Default confirmations do nothing.
void CKpw::ReadDeviceInfoCon(const VrlAddr*, uint32_t, uint32_t, const char*, uint32_t) {}
void CKpw::WriteControlCon(const VrlAddr*, uint32_t, uint32_t) {}
void CKpw::ReadStateCon(const VrlAddr*, uint32_t, uint32_t, uint16_t, uint16_t) {}
void CKpw::WriteCon(const VrlAddr*, uint32_t, uint32_t) {}
void CKpw::ReadCon(const VrlAddr*, uint32_t, uint32_t, uint32_t, const void*) {}
void CKpw::ReadWriteCon(const VrlAddr*, uint32_t, uint32_t, uint32_t, const void*) {}
void CKpw::AddDeviceNotificationCon(const VrlAddr*, uint32_t, uint32_t, uint32_t) {}
void CKpw::DelDeviceNotificationCon(const VrlAddr*, uint32_t, uint32_t) {}
void CKpw::DeviceNotificationCon(const VrlAddr*, uint32_t, uint32_t) {}

uint8_t* CKpw::AllocBuffer(uint32_t size) { return new (std::nothrow) uint8_t[size == 0 ? 1 : size]; }

void CKpw::FreeBuffer(uint8_t* buffer) { delete[] buffer; }

// ---------------------------------------------------------------------------
// Receiving.

void CKpw::OnKpwRequest(const VrlAddr* source, uint32_t invokeId, uint16_t commandId, uint32_t length,
                        const uint8_t* body) {
    const uint64_t L = length;
    switch (commandId) {
        case KpwCmd::kRead:
            if (L < 12)
                return;
            break;
        case KpwCmd::kWrite:
            if (L < 12 || L - 12 < GetU32(body + 8))
                return;
            break;
        case KpwCmd::kWriteControl:
            if (L < 8 || L - 8 < GetU32(body + 4))
                return;
            break;
        case KpwCmd::kAddDeviceNotification:
            if (L < 24)
                return;
            if (L < 40) {
                uint8_t padded[40] = {};
                std::memcpy(padded, body, static_cast<size_t>(L));
                DispatchIndication(source, invokeId, commandId, padded);
                return;
            }
            break;
        case KpwCmd::kDelDeviceNotification:
            if (L < 4)
                return;
            break;
        case KpwCmd::kDeviceNotification:
            if (L < 4 || L - 4 < GetU32(body))
                return;
            break;
        case KpwCmd::kReadWrite:
            if (L < 16 || L - 16 < GetU32(body + 12))
                return;
            break;
        default: break;
    }
    DispatchIndication(source, invokeId, commandId, body);
}

void CKpw::DispatchIndication(const VrlAddr* source, uint32_t invokeId, uint16_t commandId, const uint8_t* body) {
    switch (commandId) {
        case KpwCmd::kReadDeviceInfo: ReadDeviceInfoInd(source, invokeId); break;
        case KpwCmd::kRead: ReadInd(source, invokeId, GetU32(body), GetU32(body + 4), GetU32(body + 8)); break;
        case KpwCmd::kWrite:
            WriteInd(source, invokeId, GetU32(body), GetU32(body + 4), GetU32(body + 8), body + 12);
            break;
        case KpwCmd::kReadState: ReadStateInd(source, invokeId); break;
        case KpwCmd::kWriteControl:
            WriteControlInd(source, invokeId, GetU16(body), GetU16(body + 2), GetU32(body + 4), body + 8);
            break;
        case KpwCmd::kAddDeviceNotification: {
            KpwNotificationAttrib attributes;
            std::memcpy(&attributes, body + 8, sizeof(attributes));
            AddDeviceNotificationInd(source, invokeId, GetU32(body), GetU32(body + 4), attributes);
            break;
        }
        case KpwCmd::kDelDeviceNotification: DelDeviceNotificationInd(source, invokeId, GetU32(body)); break;
        case KpwCmd::kDeviceNotification: DeviceNotificationInd(source, invokeId, GetU32(body), body + 4); break;
        case KpwCmd::kReadWrite:
            ReadWriteInd(source, invokeId, GetU32(body), GetU32(body + 4), GetU32(body + 8), GetU32(body + 12),
                         body + 16);
            break;
        default: break;
    }
}

bool CKpw::IsValidResponse(uint16_t commandId, uint32_t errorCode, uint32_t length, const uint8_t* body) {
    if (errorCode != 0 || commandId < 1 || commandId > 9)
        return true;
    const uint64_t L = length;
    switch (commandId) {
        case KpwCmd::kReadDeviceInfo: return L >= 24;
        case KpwCmd::kRead:
        case KpwCmd::kReadWrite: return L >= 8 && L - 8 >= GetU32(body + 4);
        case KpwCmd::kReadState:
        case KpwCmd::kAddDeviceNotification: return L >= 8;
        default: return L >= 4;
    }
}

void CKpw::DispatchConfirmation(const VrlAddr* source, uint32_t invokeId, uint16_t commandId, uint32_t errorCode,
                                const uint8_t* body) {
    if (errorCode != 0) {
        switch (commandId) {
            case KpwCmd::kReadDeviceInfo: ReadDeviceInfoCon(source, invokeId, errorCode, nullptr, 0); break;
            case KpwCmd::kRead: ReadCon(source, invokeId, errorCode, 0, nullptr); break;
            case KpwCmd::kWrite: WriteCon(source, invokeId, errorCode); break;
            case KpwCmd::kReadState: ReadStateCon(source, invokeId, errorCode, 0, 0); break;
            case KpwCmd::kWriteControl: WriteControlCon(source, invokeId, errorCode); break;
            case KpwCmd::kAddDeviceNotification: AddDeviceNotificationCon(source, invokeId, errorCode, 0); break;
            case KpwCmd::kDelDeviceNotification: DelDeviceNotificationCon(source, invokeId, errorCode); break;
            case KpwCmd::kDeviceNotification: DeviceNotificationCon(source, invokeId, errorCode); break;
            case KpwCmd::kReadWrite: ReadWriteCon(source, invokeId, errorCode, 0, nullptr); break;
            default: break;
        }
        return;
    }
    switch (commandId) {
        case KpwCmd::kReadDeviceInfo: {
            // The name is handed on terminated even when the peer did not
            // terminate it within its 16 bytes.
            char name[17];
            std::memcpy(name, body + 8, 16);
            name[16] = '\0';
            ReadDeviceInfoCon(source, invokeId, GetU32(body), name, GetU32(body + 4));
            break;
        }
        case KpwCmd::kRead: ReadCon(source, invokeId, GetU32(body), GetU32(body + 4), body + 8); break;
        case KpwCmd::kWrite: WriteCon(source, invokeId, GetU32(body)); break;
        case KpwCmd::kReadState:
            ReadStateCon(source, invokeId, GetU32(body), GetU16(body + 4), GetU16(body + 6));
            break;
        case KpwCmd::kWriteControl: WriteControlCon(source, invokeId, GetU32(body)); break;
        case KpwCmd::kAddDeviceNotification:
            AddDeviceNotificationCon(source, invokeId, GetU32(body), GetU32(body + 4));
            break;
        case KpwCmd::kDelDeviceNotification: DelDeviceNotificationCon(source, invokeId, GetU32(body)); break;
        case KpwCmd::kDeviceNotification: DeviceNotificationCon(source, invokeId, GetU32(body)); break;
        case KpwCmd::kReadWrite: ReadWriteCon(source, invokeId, GetU32(body), GetU32(body + 4), body + 8); break;
        default: break;
    }
}

void CKpw::ReceiveKpwCmd(CVrlPort& port, VrlCmd* cmd) {
    if (cmd == nullptr)
        return;
    const VrlHeader& h = cmd->header;
    if ((h.stateFlags & kVrlFlagKpw) == 0) {
        port.HandleCmd(cmd);
        return;
    }
    VrlAddr source = SourceAddr(h);
    if ((h.stateFlags & kVrlFlagResponse) == 0) {
        OnKpwRequest(&source, h.invokeId, h.cmdId, h.dataLength, cmd->Data());
        return;
    }
    if (IsValidResponse(h.cmdId, h.errorCode, h.dataLength, cmd->Data())) {
        DispatchConfirmation(&source, h.invokeId, h.cmdId, h.errorCode, cmd->Data());
    }
}

}  // namespace QvVrl
