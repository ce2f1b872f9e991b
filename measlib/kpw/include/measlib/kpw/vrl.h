// VRL records and the port base class of the router class library.
//
// Every message exchanged with the local message router is a VRL command: a
// 32-byte header followed by its data. This header defines the net id, the
// address, the header, the port registration record, the port base class
// CVrlPort and the small helpers every layer above uses. All multi-byte fields
// are little-endian. The header is self-contained (standard library only) so
// that the runtime stand-ins can include it.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace QvVrl {

#pragma pack(push, 1)

// Net id of a router: six bytes, written as six decimals.
struct VrlNetId {
    uint8_t b[6];
};

// Address of a port: a net id and a 16-bit port. Handled as one 64-bit word.
struct VrlAddr {
    VrlNetId netId;
    uint16_t port;
};

// State flags of the VRL header.
inline constexpr uint16_t kVrlFlagResponse = 0x0001;
inline constexpr uint16_t kVrlFlagKpw = 0x0004;
inline constexpr uint16_t kVrlFlagSystem = 0x0008;

struct VrlHeader {
    VrlNetId targetNetId;
    uint16_t targetPort;
    VrlNetId sourceNetId;
    uint16_t sourcePort;
    uint16_t cmdId;
    uint16_t stateFlags;
    uint32_t dataLength;
    uint32_t errorCode;
    uint32_t invokeId;
};

// One VRL command in memory: the header, immediately followed by dataLength
// bytes of data.
struct VrlCmd {
    VrlHeader header;

    uint8_t* Data() { return reinterpret_cast<uint8_t*>(this) + sizeof(VrlHeader); }
    const uint8_t* Data() const { return reinterpret_cast<const uint8_t*>(this) + sizeof(VrlHeader); }
    uint32_t TotalSize() const { return header.dataLength + static_cast<uint32_t>(sizeof(VrlHeader)); }
};

// Record by which a port registers with the router driver.
struct VrlPortRegistration {
    uint32_t fixedPort;
    uint16_t port;
    uint16_t queueSize;
    uint32_t portType;
    uint32_t portFlags;
    char name[31];
    uint8_t terminator;
    uint32_t close;
};

// Extended registration record: the full record followed by a net id.
struct VrlPortRegistrationEx {
    VrlPortRegistration reg;
    VrlNetId netId;
};

#pragma pack(pop)

static_assert(sizeof(VrlNetId) == 6);
static_assert(sizeof(VrlAddr) == 8);
static_assert(sizeof(VrlHeader) == 32);
static_assert(sizeof(VrlPortRegistration) == 52);
static_assert(sizeof(VrlPortRegistrationEx) == 58);

inline constexpr uint32_t kVrlHeaderSize = 32;
inline constexpr uint16_t kDefaultQueueSize = 80;
inline constexpr uint32_t kPortFlagSecondHandle = 0x80000000u;

// Router and KPW error numbers used by the router class library.
namespace VrlError {
inline constexpr uint32_t kInternal = 1;
inline constexpr uint32_t kUnknownCommand = 11;  // unknown vrl command
inline constexpr uint32_t kWin32 = 12;           // a driver handle could not be opened
inline constexpr uint32_t kNotConnected = 13;    // port not connected
inline constexpr uint32_t kInvalidLength = 14;   // invalid vrl command length
inline constexpr uint32_t kInvalidNetId = 15;    // local net id does not match
inline constexpr uint32_t kPortDisabled = 18;    // router down / system stopped
inline constexpr uint32_t kAlreadyOpen = 19;
inline constexpr uint32_t kSyncWin32 = 0x14;
inline constexpr uint32_t kSyncTimeout = 0x15;
inline constexpr uint32_t kSyncInternal = 0x16;
inline constexpr uint32_t kSyncMapFull = 0x17;
inline constexpr uint32_t kPortNotRegistered = 0x507;
inline constexpr uint32_t kRouterNotActivated = 0x50A;
}  // namespace VrlError

// ---------------------------------------------------------------------------
// Net id and address helpers.

bool IsEqual(const VrlNetId& a, const VrlNetId& b);
bool IsNotEqual(const VrlNetId& a, const VrlNetId& b);
bool IsGreater(const VrlNetId& a, const VrlNetId& b);
bool IsLess(const VrlNetId& a, const VrlNetId& b);
uint32_t NetIdHash(const VrlNetId& netId, uint32_t tableSize);
void NetIdClear(VrlNetId& netId);
bool NetIdIsSet(const VrlNetId& netId);
bool NetIdIsLocalForm(const VrlNetId& netId);
void NetIdFillLocalForm(VrlNetId& netId, const uint8_t fourBytes[4]);
VrlNetId NetIdResolve(const VrlNetId& netId, const VrlNetId& other);
bool NetIdIsIndexedForm(const VrlNetId& netId);
int NetIdGetIndex(const VrlNetId& netId);
bool NetIdSetIndex(VrlNetId& netId, int index);
VrlNetId NetIdBase(const VrlNetId& netId);
// Writes "%d.%d.%d.%d.%d.%d"; returns the buffer.
char* NetIdToText(const VrlNetId& netId, char* buffer, size_t size);
// Writes "[%d.%d.%d.%d].%d.%d" with ip in the brackets for a local-form id.
char* NetIdToTextLocal(const VrlNetId& netId, char* buffer, size_t size, const uint8_t ip[4]);
void NetIdFromText(VrlNetId& netId, const char* text);
void NetIdFromText(VrlNetId& netId, const wchar_t* text);

VrlAddr MakeAddr(const VrlNetId& netId, uint16_t port);
VrlAddr MakeAddr(const char* text, uint16_t port);
void ClearAddr(VrlAddr& addr);
int64_t AddrAsInt(const VrlAddr& addr);
bool IsEqual(const VrlAddr& a, const VrlAddr& b);
bool IsNotEqual(const VrlAddr& a, const VrlAddr& b);
bool IsLess(const VrlAddr& a, const VrlAddr& b);
bool IsGreater(const VrlAddr& a, const VrlAddr& b);

void FillHeaderFromAddrs(VrlHeader* header, uint16_t cmdId, uint32_t dataLength, const VrlAddr& target,
                         const VrlAddr& source, uint32_t invokeId, uint32_t errorCode, uint16_t stateFlags);

inline VrlAddr TargetAddr(const VrlHeader& h) {
    VrlAddr a;
    std::memcpy(&a, &h.targetNetId, sizeof(a));
    return a;
}
inline VrlAddr SourceAddr(const VrlHeader& h) {
    VrlAddr a;
    std::memcpy(&a, &h.sourceNetId, sizeof(a));
    return a;
}
inline void SetTargetAddr(VrlHeader& h, const VrlAddr& a) { std::memcpy(&h.targetNetId, &a, sizeof(a)); }
inline void SetSourceAddr(VrlHeader& h, const VrlAddr& a) { std::memcpy(&h.sourceNetId, &a, sizeof(a)); }

void ClearId(uint32_t& id);
bool ClearIfEqual(uint32_t& id, uint32_t other);

// ---------------------------------------------------------------------------
// Name and text helpers.

const char* StateName(uint32_t state);
const wchar_t* StateNameW(uint32_t state);
const char* TransModeName(uint32_t mode);
const wchar_t* TransModeNameW(uint32_t mode);
// Text of an HRESULT-style KPW error, empty for an unknown value.
const char* KpwErrorText(uint32_t hresult);
// Text of a plain KPW code (looked up in its HRESULT form).
const char* KpwErrorTextOfCode(uint32_t code);

// ---------------------------------------------------------------------------
// Registration record initialisers (each writes the fields it names).

void InitRegistrationDefault(VrlPortRegistration& r);
void InitRegistration(VrlPortRegistration& r, uint16_t port, const char* name, uint32_t fixed, uint16_t queueSize,
                      uint32_t type, uint32_t flags);
void InitRegistration(VrlPortRegistration& r, uint16_t port, const char* name, uint32_t fixed, uint16_t queueSize,
                      uint32_t type, uint32_t flags, uint32_t close);
void InitRegistrationInvalid(VrlPortRegistration& r);
void InitRegistrationAlternative(VrlPortRegistration& r);
void InitRegistrationEx(VrlPortRegistrationEx& r, uint16_t port, const char* name, uint32_t fixed, uint16_t queueSize,
                        uint32_t type, uint32_t flags, uint32_t close, const VrlNetId& netId);

// ---------------------------------------------------------------------------
// Base class of every port: owns the port's address and name and offers the
// operations that allocate, copy, fill, turn round and answer commands.
class CVrlPort {
  public:
    CVrlPort();
    CVrlPort(uint16_t port, const char* name, uint32_t type, uint32_t flags);
    virtual ~CVrlPort();

    CVrlPort(const CVrlPort&) = delete;
    CVrlPort& operator=(const CVrlPort&) = delete;

    virtual bool SendCmd(VrlCmd* cmd);
    virtual void OnReceive(VrlCmd* cmd) = 0;
    virtual void HandleCmd(VrlCmd* cmd);
    virtual VrlCmd* AllocCmd(uint32_t size) = 0;
    virtual void FreeCmd(VrlCmd* cmd) = 0;
    virtual VrlCmd* CloneCmdResized(const VrlCmd* cmd, uint32_t size);
    virtual VrlCmd* CloneCmd(const VrlCmd* cmd);
    virtual VrlCmd* NewCmdFromHeader(const VrlHeader* header, uint32_t size);
    virtual void CopyCmd(VrlCmd* destination, const VrlCmd* cmd);
    virtual void CopyData(void* destination, const void* source, uint32_t length);
    virtual void CopyHeader(VrlHeader* destination, const VrlHeader* source);
    virtual void SetAddr(const VrlAddr& addr);
    virtual void ReplyWithError(VrlCmd* cmd, uint32_t error);
    virtual bool IsResponse(const VrlCmd* cmd);
    virtual VrlNetId GetNetId();
    virtual uint16_t GetPort();
    virtual VrlAddr GetAddr();
    virtual uint32_t IsOpen();
    virtual uint32_t GetLastError();
    virtual void FillHeader(VrlHeader* header, uint16_t cmdId, uint32_t dataLength, const VrlNetId& targetNetId,
                            uint16_t targetPort, uint32_t invokeId, uint32_t errorCode, uint16_t stateFlags);
    virtual void FillHeaderToAddr(VrlHeader* header, uint16_t cmdId, uint32_t dataLength, const VrlAddr& target,
                                  uint32_t invokeId, uint32_t errorCode, uint16_t stateFlags);
    virtual void TurnHeader(VrlHeader* header);
    virtual void TurnCmd(VrlCmd* cmd);
    virtual void CopyHeaderTurned(VrlHeader* destination, const VrlHeader* source);
    virtual VrlCmd* NewReply(const VrlCmd* request);
    virtual void SetCmdError(VrlCmd* cmd, uint32_t error);
    virtual uint32_t ReservedValue();
    virtual const char* SetName(const char* name);
    virtual const char* AppendName(const char* text);

    const char* Name() const { return name_; }
    uint32_t PortType() const { return portType_; }
    uint32_t PortFlags() const { return portFlags_; }

  protected:
    // The port number without virtual dispatch (subclasses may give GetPort
    // another meaning).
    uint16_t PortNumber() const { return address_.port; }
    void SetLastError(uint32_t error) { lastError_ = error; }
    void SetOpenFlag(uint32_t open) { open_ = open; }
    void SetPortNumber(uint16_t port) { address_.port = port; }
    void SetNetIdValue(const VrlNetId& netId) { address_.netId = netId; }

  private:
    VrlAddr address_{};
    std::atomic<uint32_t> open_{0};
    std::atomic<uint32_t> lastError_{0};
    uint32_t portType_ = 0xFFFFFFFFu;
    uint32_t portFlags_ = 0;
    char name_[31] = {};
};

}  // namespace QvVrl
