#include "measlib/kpw/vrl.h"

#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <iterator>

namespace QvVrl {

// ---------------------------------------------------------------------------
// Net ids and addresses.

bool IsEqual(const VrlNetId& a, const VrlNetId& b) { return std::memcmp(a.b, b.b, 6) == 0; }
bool IsNotEqual(const VrlNetId& a, const VrlNetId& b) { return !IsEqual(a, b); }

bool IsGreater(const VrlNetId& a, const VrlNetId& b) {
    for (int i = 0; i < 6; ++i) {
        if (a.b[i] != b.b[i])
            return a.b[i] > b.b[i];
    }
    return false;
}

bool IsLess(const VrlNetId& a, const VrlNetId& b) { return IsGreater(b, a); }

uint32_t NetIdHash(const VrlNetId& netId, uint32_t tableSize) { return tableSize == 0 ? 0 : netId.b[2] % tableSize; }

void NetIdClear(VrlNetId& netId) { std::memset(netId.b, 0, 6); }

bool NetIdIsSet(const VrlNetId& netId) { return netId.b[4] != 0 && netId.b[5] != 0; }

bool NetIdIsLocalForm(const VrlNetId& netId) {
    return netId.b[0] == 0 && netId.b[1] == 0 && netId.b[2] == 0 && netId.b[3] == 0 && netId.b[4] != 0 &&
           netId.b[5] != 0;
}

void NetIdFillLocalForm(VrlNetId& netId, const uint8_t fourBytes[4]) {
    if (NetIdIsLocalForm(netId))
        std::memcpy(netId.b, fourBytes, 4);
}

VrlNetId NetIdResolve(const VrlNetId& netId, const VrlNetId& other) {
    if (!NetIdIsLocalForm(netId))
        return netId;
    VrlNetId r = netId;
    std::memcpy(r.b, other.b, 4);
    return r;
}

bool NetIdIsIndexedForm(const VrlNetId& netId) { return netId.b[0] == 127 && netId.b[1] == 254; }

int NetIdGetIndex(const VrlNetId& netId) { return NetIdIsIndexedForm(netId) ? (netId.b[3] & 3) : -1; }

bool NetIdSetIndex(VrlNetId& netId, int index) {
    if (!NetIdIsIndexedForm(netId) || index == -1)
        return false;
    netId.b[3] = static_cast<uint8_t>((netId.b[3] & ~3) | (index & 3));
    return true;
}

VrlNetId NetIdBase(const VrlNetId& netId) {
    VrlNetId r = netId;
    if (NetIdIsIndexedForm(r))
        r.b[3] = static_cast<uint8_t>(r.b[3] & ~3);
    return r;
}

char* NetIdToText(const VrlNetId& netId, char* buffer, size_t size) {
    if (buffer == nullptr || size == 0)
        return buffer;
    std::snprintf(buffer, size, "%d.%d.%d.%d.%d.%d", netId.b[0], netId.b[1], netId.b[2], netId.b[3], netId.b[4],
                  netId.b[5]);
    return buffer;
}

char* NetIdToTextLocal(const VrlNetId& netId, char* buffer, size_t size, const uint8_t ip[4]) {
    if (buffer == nullptr || size == 0)
        return buffer;
    if (NetIdIsLocalForm(netId) && ip != nullptr) {
        std::snprintf(buffer, size, "[%d.%d.%d.%d].%d.%d", ip[0], ip[1], ip[2], ip[3], netId.b[4], netId.b[5]);
        return buffer;
    }
    return NetIdToText(netId, buffer, size);
}

namespace {

template <typename Int>
void StoreLowBytes(VrlNetId& netId, const Int (&v)[6]) {
    for (int i = 0; i < 6; ++i)
        netId.b[i] = static_cast<uint8_t>(v[i] & 0xFF);
}

}  // namespace

void NetIdFromText(VrlNetId& netId, const char* text) {
    NetIdClear(netId);
    if (text == nullptr || *text == '\0')
        return;
    int v[6];
    if (std::sscanf(text, "%d.%d.%d.%d.%d.%d", &v[0], &v[1], &v[2], &v[3], &v[4], &v[5]) == 6) {
        StoreLowBytes(netId, v);
        return;
    }
    if (std::sscanf(text, "[%d.%d.%d.%d].%d.%d", &v[0], &v[1], &v[2], &v[3], &v[4], &v[5]) == 6) {
        netId.b[4] = static_cast<uint8_t>(v[4] & 0xFF);
        netId.b[5] = static_cast<uint8_t>(v[5] & 0xFF);
    }
}

void NetIdFromText(VrlNetId& netId, const wchar_t* text) {
    NetIdClear(netId);
    if (text == nullptr || *text == L'\0')
        return;
    int v[6];
    if (std::swscanf(text, L"%d.%d.%d.%d.%d.%d", &v[0], &v[1], &v[2], &v[3], &v[4], &v[5]) == 6) {
        StoreLowBytes(netId, v);
        return;
    }
    if (std::swscanf(text, L"[%d.%d.%d.%d].%d.%d", &v[0], &v[1], &v[2], &v[3], &v[4], &v[5]) == 6) {
        netId.b[4] = static_cast<uint8_t>(v[4] & 0xFF);
        netId.b[5] = static_cast<uint8_t>(v[5] & 0xFF);
    }
}

VrlAddr MakeAddr(const VrlNetId& netId, uint16_t port) {
    VrlAddr a;
    a.netId = netId;
    a.port = port;
    return a;
}

VrlAddr MakeAddr(const char* text, uint16_t port) {
    VrlNetId id;
    NetIdFromText(id, text);
    return MakeAddr(id, port);
}

void ClearAddr(VrlAddr& addr) { std::memset(&addr, 0, sizeof(addr)); }

int64_t AddrAsInt(const VrlAddr& addr) {
    uint8_t b[8];
    std::memcpy(b, &addr, 8);
    uint64_t v = 0;
    for (int i = 7; i >= 0; --i)
        v = (v << 8) | b[i];
    return static_cast<int64_t>(v);
}

bool IsEqual(const VrlAddr& a, const VrlAddr& b) { return AddrAsInt(a) == AddrAsInt(b); }
bool IsNotEqual(const VrlAddr& a, const VrlAddr& b) { return AddrAsInt(a) != AddrAsInt(b); }
bool IsLess(const VrlAddr& a, const VrlAddr& b) { return AddrAsInt(a) < AddrAsInt(b); }
bool IsGreater(const VrlAddr& a, const VrlAddr& b) { return AddrAsInt(a) > AddrAsInt(b); }

void FillHeaderFromAddrs(VrlHeader* header, uint16_t cmdId, uint32_t dataLength, const VrlAddr& target,
                         const VrlAddr& source, uint32_t invokeId, uint32_t errorCode, uint16_t stateFlags) {
    if (header == nullptr)
        return;
    SetTargetAddr(*header, target);
    SetSourceAddr(*header, source);
    header->cmdId = cmdId;
    header->stateFlags = stateFlags;
    header->dataLength = dataLength;
    header->errorCode = errorCode;
    header->invokeId = invokeId;
}

void ClearId(uint32_t& id) { id = 0; }

bool ClearIfEqual(uint32_t& id, uint32_t other) {
    if (id != other)
        return false;
    id = 0;
    return true;
}

// ---------------------------------------------------------------------------
// Names and texts.

namespace {

constexpr const char* kStateNames[] = {"INVALID",  "IDLE",    "RESET",   "INIT",         "START",     "RUN",
                                       "STOP",     "SAVECFG", "LOADCFG", "POWERFAILURE", "POWERGOOD", "ERROR",
                                       "SHUTDOWN", "SUSPEND", "RESUME",  "CONFIG",       "RECONFIG"};
constexpr const wchar_t* kStateNamesW[] = {L"INVALID",  L"IDLE",    L"RESET",   L"INIT",         L"START",     L"RUN",
                                           L"STOP",     L"SAVECFG", L"LOADCFG", L"POWERFAILURE", L"POWERGOOD", L"ERROR",
                                           L"SHUTDOWN", L"SUSPEND", L"RESUME",  L"CONFIG",       L"RECONFIG"};
static_assert(std::size(kStateNames) == 17 && std::size(kStateNamesW) == 17);

constexpr const char* kTransModeNames[] = {
    "NOTRANS", "CLIENTCYCLE", "CLIENTONCHANGE", "SERVERCYCLE", "SERVERONCHANGE", "", "", "", "", "", "CLIENT1REQ"};
constexpr const wchar_t* kTransModeNamesW[] = {
    L"NOTRANS", L"CLIENTCYCLE", L"CLIENTONCHANGE", L"SERVERCYCLE", L"SERVERONCHANGE", L"", L"", L"", L"",
    L"",        L"CLIENT1REQ"};
static_assert(std::size(kTransModeNames) == 11 && std::size(kTransModeNamesW) == 11);

struct KpwErrorEntry {
    uint32_t hresult;
    const char* text;
};

constexpr KpwErrorEntry kKpwErrorTexts[] = {
    {0x80004001u, "E_NOTIMPL: Not implemented"},
    {0x80004002u, "E_NOINTERFACE: No such interface supported"},
    {0x80004003u, "E_POINTER: Invalid pointer"},
    {0x80004004u, "E_ABORT: Operation aborted"},
    {0x80004005u, "E_FAIL: Unspecified error"},
    {0x8000FFFFu, "E_UNEXPECTED: Catastrophic failure"},
    {0x80070005u, "E_ACCESSDENIED: General access denied error"},
    {0x80070006u, "E_HANDLE: Invalid handle"},
    {0x8007000Eu, "E_OUTOFMEMORY: Ran out of memory"},
    {0x80070057u, "E_INVALIDARG: One or more arguments are invalid"},
    {0x98110700u, "generic error"},
    {0x98110701u, "service is not supported by server"},
    {0x98110702u, "invalid indexGroup"},
    {0x98110703u, "invalid indexOffset"},
    {0x98110704u, "reading/writing not permitted"},
    {0x98110705u, "parameter size not correct"},
    {0x98110706u, "invalid/corrupt data"},
    {0x98110707u, "device is not in a ready state"},
    {0x98110708u, "device is busy"},
    {0x98110709u, "invalid context (must be InWindows)"},
    {0x9811070Au, "out of memory"},
    {0x9811070Bu, "invalid parameter value(s)"},
    {0x9811070Cu, "not found (files, ...)"},
    {0x9811070Du, "syntax error in command or file"},
    {0x9811070Eu, "objects do not match"},
    {0x9811070Fu, "object already exists"},
    {0x98110710u, "symbol not found"},
    {0x98110711u, "symbol version invalid"},
    {0x98110712u, "server is in invalid state"},
    {0x98110713u, "KpwTransMode not supported"},
    {0x98110714u, "Notification handle is invalid"},
    {0x98110715u, "Notification client not registered"},
    {0x98110716u, "no more notification handles"},
    {0x98110717u, "size for watch too big"},
    {0x98110718u, "device not initialized"},
    {0x98110719u, "device has a timeout"},
    {0x9811071Au, "query interface failed"},
    {0x9811071Bu, "wrong interface required"},
    {0x9811071Cu, "class ID is invalid"},
    {0x9811071Du, "object ID is invalid"},
    {0x9811071Eu, "request is pending"},
    {0x9811071Fu, "request is aborted"},
    {0x98110720u, "signal warning"},
    {0x98110721u, "invalid array index"},
    {0x98110722u, "symbol not active -> release handle and try again"},
    {0x98110723u, "access denied"},
    {0x9811072Cu, "exception in device specific code"},
    {0x98110733u, "function ID is invalid"},
    {0x98110734u, "out of range"},
    {0x98110735u, "invalid alignment"},
    {0x98110737u, "wrong context - forward to passive level (port 12)"},
    {0x98110738u, "wrong context - forward to dispatch level (port 10)"},
    {0x98110739u, "wrong context - forward to real time (port 11)"},
};

}  // namespace

const char* StateName(uint32_t state) { return state < std::size(kStateNames) ? kStateNames[state] : "INVALID"; }

const wchar_t* StateNameW(uint32_t state) { return state < std::size(kStateNamesW) ? kStateNamesW[state] : L"INVALID"; }

const char* TransModeName(uint32_t mode) {
    return mode < std::size(kTransModeNames) ? kTransModeNames[mode] : "NOTRANS";
}

const wchar_t* TransModeNameW(uint32_t mode) {
    return mode < std::size(kTransModeNamesW) ? kTransModeNamesW[mode] : L"NOTRANS";
}

const char* KpwErrorText(uint32_t hresult) {
    for (const auto& e : kKpwErrorTexts) {
        if (e.hresult == hresult)
            return e.text;
    }
    return "";
}

const char* KpwErrorTextOfCode(uint32_t code) {
    if (code == 0)
        return KpwErrorText(0);
    return KpwErrorText((code & 0xE7EEFFFFu) ^ 0x98110000u);
}

// ---------------------------------------------------------------------------
// Registration records.

void InitRegistrationDefault(VrlPortRegistration& r) {
    r.fixedPort = 0;
    r.port = 0;
    r.queueSize = kDefaultQueueSize;
    r.portType = 1;
    r.portFlags = 4;
    r.terminator = 0;
    r.close = 0;
}

void InitRegistration(VrlPortRegistration& r, uint16_t port, const char* name, uint32_t fixed, uint16_t queueSize,
                      uint32_t type, uint32_t flags) {
    r.fixedPort = fixed;
    r.port = port;
    r.queueSize = queueSize;
    r.portType = type;
    r.portFlags = flags;
    if (name != nullptr) {
        std::memset(r.name, 0, sizeof(r.name));
        std::memcpy(r.name, name, ::strnlen(name, sizeof(r.name)));
    }
    r.terminator = 0;
}

void InitRegistration(VrlPortRegistration& r, uint16_t port, const char* name, uint32_t fixed, uint16_t queueSize,
                      uint32_t type, uint32_t flags, uint32_t close) {
    InitRegistration(r, port, name, fixed, queueSize, type, flags);
    r.close = close;
}

void InitRegistrationInvalid(VrlPortRegistration& r) {
    r.fixedPort = 0;
    r.port = 0;
    r.queueSize = kDefaultQueueSize;
    r.portType = 0xFFFFFFFFu;
    r.portFlags = 0;
    std::memset(r.name, 0, sizeof(r.name));
    std::memcpy(r.name, "INVALID_PORT", 12);
    r.terminator = 0;
}

void InitRegistrationAlternative(VrlPortRegistration& r) {
    r.fixedPort = 0;
    r.port = 0;
    r.queueSize = kDefaultQueueSize;
    r.portType = 5;
    r.portFlags = 2;
    r.terminator = 0;
    r.close = 0;
}

void InitRegistrationEx(VrlPortRegistrationEx& r, uint16_t port, const char* name, uint32_t fixed, uint16_t queueSize,
                        uint32_t type, uint32_t flags, uint32_t close, const VrlNetId& netId) {
    InitRegistration(r.reg, port, name, fixed, queueSize, type, flags, close);
    r.netId = netId;
}

// ---------------------------------------------------------------------------
// CVrlPort.

CVrlPort::CVrlPort() = default;

CVrlPort::CVrlPort(uint16_t port, const char* name, uint32_t type, uint32_t flags) {
    address_.port = port;
    portType_ = type;
    portFlags_ = flags;
    if (name != nullptr) {
        std::strncpy(name_, name, 30);
        name_[30] = '\0';
    }
}

CVrlPort::~CVrlPort() = default;

bool CVrlPort::SendCmd(VrlCmd*) { return false; }

void CVrlPort::HandleCmd(VrlCmd* cmd) {
    if (cmd == nullptr || cmd->header.errorCode == VrlError::kUnknownCommand)
        return;
    VrlCmd* reply = AllocCmd(kVrlHeaderSize);
    if (reply == nullptr)
        return;
    CopyHeaderTurned(&reply->header, &cmd->header);
    reply->header.errorCode = VrlError::kUnknownCommand;
    reply->header.dataLength = 0;
    SendCmd(reply);
    FreeCmd(reply);
}

VrlCmd* CVrlPort::CloneCmdResized(const VrlCmd* cmd, uint32_t size) {
    if (cmd == nullptr || size < kVrlHeaderSize)
        return nullptr;
    VrlCmd* copy = AllocCmd(size);
    if (copy == nullptr)
        return nullptr;
    uint32_t n = cmd->TotalSize() < size ? cmd->TotalSize() : size;
    std::memcpy(copy, cmd, n);
    copy->header.dataLength = size - kVrlHeaderSize;
    return copy;
}

VrlCmd* CVrlPort::CloneCmd(const VrlCmd* cmd) {
    if (cmd == nullptr)
        return nullptr;
    return CloneCmdResized(cmd, cmd->TotalSize());
}

VrlCmd* CVrlPort::NewCmdFromHeader(const VrlHeader* header, uint32_t size) {
    if (header == nullptr || size < kVrlHeaderSize)
        return nullptr;
    VrlCmd* cmd = AllocCmd(size);
    if (cmd == nullptr)
        return nullptr;
    std::memcpy(&cmd->header, header, kVrlHeaderSize);
    cmd->header.dataLength = size - kVrlHeaderSize;
    return cmd;
}

void CVrlPort::CopyCmd(VrlCmd* destination, const VrlCmd* cmd) {
    if (destination == nullptr || cmd == nullptr)
        return;
    std::memcpy(destination, cmd, cmd->TotalSize());
}

void CVrlPort::CopyData(void* destination, const void* source, uint32_t length) {
    if (destination == nullptr || source == nullptr || length == 0)
        return;
    std::memcpy(destination, source, length);
}

void CVrlPort::CopyHeader(VrlHeader* destination, const VrlHeader* source) {
    if (destination == nullptr || source == nullptr)
        return;
    std::memcpy(destination, source, kVrlHeaderSize);
}

void CVrlPort::SetAddr(const VrlAddr& addr) { address_ = addr; }

void CVrlPort::ReplyWithError(VrlCmd* cmd, uint32_t error) {
    if (cmd == nullptr)
        return;
    TurnCmd(cmd);
    SetCmdError(cmd, error);
    SendCmd(cmd);
}

bool CVrlPort::IsResponse(const VrlCmd* cmd) {
    return cmd != nullptr && (cmd->header.stateFlags & kVrlFlagResponse) != 0;
}

VrlNetId CVrlPort::GetNetId() { return address_.netId; }
uint16_t CVrlPort::GetPort() { return address_.port; }
VrlAddr CVrlPort::GetAddr() { return address_; }
uint32_t CVrlPort::IsOpen() { return open_.load(); }
uint32_t CVrlPort::GetLastError() { return lastError_.load(); }

void CVrlPort::FillHeader(VrlHeader* header, uint16_t cmdId, uint32_t dataLength, const VrlNetId& targetNetId,
                          uint16_t targetPort, uint32_t invokeId, uint32_t errorCode, uint16_t stateFlags) {
    FillHeaderFromAddrs(header, cmdId, dataLength, MakeAddr(targetNetId, targetPort), address_, invokeId, errorCode,
                        stateFlags);
}

void CVrlPort::FillHeaderToAddr(VrlHeader* header, uint16_t cmdId, uint32_t dataLength, const VrlAddr& target,
                                uint32_t invokeId, uint32_t errorCode, uint16_t stateFlags) {
    FillHeaderFromAddrs(header, cmdId, dataLength, target, address_, invokeId, errorCode, stateFlags);
}

void CVrlPort::TurnHeader(VrlHeader* header) {
    if (header == nullptr)
        return;
    uint8_t tmp[8];
    auto* raw = reinterpret_cast<uint8_t*>(header);
    std::memcpy(tmp, raw, 8);
    std::memcpy(raw, raw + 8, 8);
    std::memcpy(raw + 8, tmp, 8);
    header->stateFlags = static_cast<uint16_t>(header->stateFlags | kVrlFlagResponse);
}

void CVrlPort::TurnCmd(VrlCmd* cmd) {
    if (cmd != nullptr)
        TurnHeader(&cmd->header);
}

void CVrlPort::CopyHeaderTurned(VrlHeader* destination, const VrlHeader* source) {
    CopyHeader(destination, source);
    TurnHeader(destination);
}

VrlCmd* CVrlPort::NewReply(const VrlCmd* request) {
    if (request == nullptr)
        return nullptr;
    VrlCmd* reply = AllocCmd(kVrlHeaderSize);
    if (reply == nullptr)
        return nullptr;
    CopyHeader(&reply->header, &request->header);
    reply->header.dataLength = 0;
    TurnCmd(reply);
    return reply;
}

void CVrlPort::SetCmdError(VrlCmd* cmd, uint32_t error) {
    if (cmd != nullptr)
        cmd->header.errorCode = error;
}

uint32_t CVrlPort::ReservedValue() { return 0xFFFFFFFFu; }

const char* CVrlPort::SetName(const char* name) {
    if (name == nullptr)
        return nullptr;
    std::strncpy(name_, name, 30);
    name_[30] = '\0';
    return name_;
}

const char* CVrlPort::AppendName(const char* text) {
    if (text == nullptr)
        return nullptr;
    size_t len = std::strlen(name_);
    size_t n = len + (len != 0 ? 1 : 0);
    if (n > 29)
        return name_;
    if (len != 0) {
        name_[len] = '.';
        name_[len + 1] = '\0';
    }
    size_t room = 30 - n;
    std::strncat(name_, text, room);
    name_[30] = '\0';
    return name_;
}

}  // namespace QvVrl
