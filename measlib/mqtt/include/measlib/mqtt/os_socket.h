// Client sockets of the MQTT stack: the address record, the status code that
// the MQTT layers report, and the two worker threads of every open socket (a
// connection thread that drives the phase machine, and a receive thread).
//
// The protocol client derives from the socket chain COsSocketBase <- COsSocket
// <- COsTlsSocket <- COsClientSocket and overrides the hooks it needs; the
// connection thread calls them on every pass.
//
// Phases of the connection thread: -1 waiting to retry, 0 idle, 1 connecting,
// 3 closing, 4 TLS handshake, 5 connected (Serve), 6 finalizing, 7 handshake
// of the protocol above (Idle(true)).
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "measlib/foundation/com_interfaces.h"
#include "measlib/mqtt/mqtt_platform.h"

namespace QvIot {

using QvMeasSrv::GUID;
using QvMeasSrv::IQvComObjectServer;
using QvMeasSrv::IQvUnknown;

// {00000044-0000-0000-e000-000000000064}
inline constexpr GUID kIidIQvComCallbackClient = {
    0x00000044, 0x0000, 0x0000, {0xe0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x64}};

// Callback interface by which a runtime opens and closes a socket on one of
// its job threads.
class IQvComCallbackClient : public IQvUnknown {
  public:
    // kind 1 open, 2 close.
    virtual std::int32_t OnCallback(std::uint32_t kind, std::uintptr_t a, std::uintptr_t b) = 0;
    virtual std::int32_t OnCallback2(std::uint32_t kind, std::uintptr_t a, std::uintptr_t b) = 0;

  protected:
    ~IQvComCallbackClient() = default;
};

// Socket address as the socket operations pass it (28 bytes): family 2
// (IPv4) or 28 (IPv6), the port in network byte order, the IPv4 address or
// the IPv6 flow information, the IPv6 address and zone index. All zero means
// any address and any port.
struct OsSocketAddress {
    std::uint16_t family = 0;
    std::uint16_t port = 0;  // network order
    std::uint8_t ipv4[4] = {};
    std::uint8_t ipv6[16] = {};
    std::uint32_t zoneIndex = 0;
};
static_assert(sizeof(OsSocketAddress) == 28);

inline constexpr std::uint16_t kOsFamilyIPv4 = 2;
inline constexpr std::uint16_t kOsFamilyIPv6 = 28;

// Client status codes of the socket (texts: ClientErrorText, QvMqtt_error_text).
namespace SocketStatus {
inline constexpr std::int32_t kConnected = 0;
inline constexpr std::int32_t kNoMemory = 1;
inline constexpr std::int32_t kProtocol = 2;
inline constexpr std::int32_t kNotConnected = 4;
inline constexpr std::int32_t kRefused = 5;
inline constexpr std::int32_t kLookup = 6;
inline constexpr std::int32_t kConnectionLost = 7;
inline constexpr std::int32_t kTls = 8;
inline constexpr std::int32_t kCaNotFound = 17;
inline constexpr std::int32_t kCertNotFound = 18;
inline constexpr std::int32_t kKeyNotFound = 19;
inline constexpr std::int32_t kCaInvalid = 20;
inline constexpr std::int32_t kCertInvalid = 21;
inline constexpr std::int32_t kKeyInvalid = 22;
inline constexpr std::int32_t kVerifyFailed = 23;
inline constexpr std::int32_t kTlsSetup = 24;
inline constexpr std::int32_t kHandshake = 25;
inline constexpr std::int32_t kCipher = 26;
inline constexpr std::int32_t kTlsVersion = 27;
inline constexpr std::int32_t kPsk = 28;
inline constexpr std::int32_t kCrlNotFound = 29;
inline constexpr std::int32_t kCrlInvalid = 30;
inline constexpr std::int32_t kFinalize = 31;
inline constexpr std::int32_t kBind = 32;
inline constexpr std::int32_t kBindInUse = 33;
inline constexpr std::int32_t kBindInvalid = 34;
inline constexpr std::int32_t kCreateSocket = 35;
inline constexpr std::int32_t kCreateType = 36;
inline constexpr std::int32_t kConnectFailed = 37;
inline constexpr std::int32_t kTimedOut = 38;
inline constexpr std::int32_t kUnreachable = 39;
inline constexpr std::int32_t kCertExpired = 40;
inline constexpr std::int32_t kNameMismatch = 41;
inline constexpr std::int32_t kNoConnack = 45;
}  // namespace SocketStatus

// Result of Finalize while packets still wait for acknowledgement.
inline constexpr std::int32_t kFinalizePending = 0x203;

struct SocketState;

class COsSocketBase : public IQvComCallbackClient {
  public:
    COsSocketBase();
    virtual ~COsSocketBase();
    COsSocketBase(const COsSocketBase&) = delete;
    COsSocketBase& operator=(const COsSocketBase&) = delete;

    std::int32_t QvQueryInterface(const GUID& iid, void** out) override;
    std::int32_t OnCallback(std::uint32_t kind, std::uintptr_t a, std::uintptr_t b) override;
    std::int32_t OnCallback2(std::uint32_t kind, std::uintptr_t a, std::uintptr_t b) override;

    // Runtime services of the host: the object server (null outside a
    // runtime) and the context id handed to runtime objects.
    virtual IQvComObjectServer* ObjectServer() = 0;
    virtual std::uint32_t ContextId() = 0;

    // Bind address: a numeric IPv4 or IPv6 text (host names are not
    // resolved); 0x9811070B when the text is no address, the old port kept.
    virtual std::int32_t SetBindAddress(const char* text, std::uint16_t port);
    virtual std::int32_t SetBindAddressIPv4(const std::uint8_t address[4], std::uint16_t port);
    virtual std::int32_t SetBindAddressIPv6(const std::uint8_t address[16], std::uint32_t zoneIndex,
                                            std::uint16_t port);
    virtual std::int32_t StopJobs() { return 0; }
    virtual std::int32_t StartJob();
    virtual std::int32_t StopJob();
    // Exchanges the state word with 2; 0x203 when it was not 0, else 0.
    virtual std::int32_t BeginClose();
    virtual std::int32_t AllocTls() { return 0; }
    virtual std::int32_t OnOpened(std::int32_t) { return 0; }
    virtual std::int32_t FreeTls(bool) { return 0; }
    virtual std::int32_t OnPrepareOpen() { return 0; }
    virtual std::int32_t OnThreadsStarted() { return 0; }
    virtual void OnClosed() {}
    virtual void OnClosing() {}
    virtual void OnSocketClosed() {}
    virtual void OnShutdown() {}
    virtual bool UsesTls() { return false; }
    virtual void TlsCloseNotify() {}
    virtual std::int32_t Open() = 0;
    virtual std::int32_t Close() = 0;

    std::int32_t StatusCode() const noexcept { return statusCode_.load(); }
    std::int32_t TlsCode() const noexcept { return tlsCode_.load(); }
    std::int32_t StateWord() const noexcept { return state_.load(); }
    const OsSocketAddress& BindAddress() const noexcept { return bind_; }

  protected:
    std::atomic<std::int32_t> state_{0};  // 0 closed, 1 open, 2 closing requested, 3 opening failed
    std::uint8_t reserved_ = 0;
    OsSocketAddress bind_;
    std::atomic<std::int32_t> statusCode_{SocketStatus::kNotConnected};
    std::atomic<std::int32_t> tlsCode_{0};
    std::unique_ptr<SocketState> shared_;
    std::uint8_t callbackReceived_ = 0;
};

class COsSocket : public COsSocketBase {
  public:
    COsSocket();
    ~COsSocket() override;

    std::int32_t StopJobs() override;
    std::int32_t StopJob() override;
    std::int32_t Open() override;
    std::int32_t Close() override;

    // --- hooks of the connection and receive threads ----------------------
    virtual std::int32_t OnThreadInit() { return 0; }
    virtual std::int32_t Finalize() { return 0; }
    virtual bool FinalizeDone() { return true; }
    virtual bool PrepareConnect() { return true; }
    virtual bool OnConnected() { return true; }
    virtual bool OnConnectResult(std::int32_t) { return true; }
    virtual void Serve() {}
    virtual void Idle(bool) {}
    virtual bool MayConnect() { return true; }
    // Writes all bytes; 0 on success, negative on failure (-1 without socket).
    virtual std::int32_t Send(const std::uint8_t* data, std::uint32_t length, std::uint32_t flags);
    virtual std::int32_t SendTo(const std::uint8_t* data, std::uint32_t length, std::uint32_t flags,
                                const OsSocketAddress& address);
    // Writes all bytes on the OS socket, never through TLS.
    virtual std::int32_t SendRaw(const std::uint8_t* data, std::uint32_t length, std::uint32_t flags);
    // Writes bytes on the OS socket (never through TLS) only when that can
    // start at once: 0 written, 1 nothing written (another write is under
    // way or the socket is full), negative on failure. When the socket takes
    // only a part, the rest is written before it returns.
    std::int32_t TrySend(const std::uint8_t* data, std::uint32_t length);
    virtual void OnReceiveIdle() {}
    virtual std::int32_t OnReceived(const std::uint8_t*, std::uint32_t, const std::int64_t*) { return 1; }
    virtual bool OnDatagram(const std::uint8_t*, std::uint32_t, const OsSocketAddress&) { return true; }
    virtual void OnReceiveError(int, bool* reconnect) { *reconnect = false; }
    virtual bool IsServer() { return false; }
    // Called with the owner's connect-requested flag on every pass.
    virtual void SetActive(bool flag);
    virtual std::int32_t Receive(std::uint8_t* buffer, std::uint32_t size);
    virtual bool ReceiveFrom(std::uint8_t* buffer, std::uint32_t size);
    virtual bool Handshake() { return false; }

    // A connection is wanted or up (settings are refused meanwhile).
    bool IsActive() const noexcept;
    bool IsServing() const noexcept;
    void RequestServe() noexcept;
    void ClearReconnectCountdown() noexcept;
    // Shuts the connection down; the connection thread closes it and, with
    // auto-reconnect, connects again after `delay` passes.
    void ApplyReconnect(std::uint32_t delay) noexcept;
    // ApplyReconnect with the status that says why: the lost connection that
    // follows does not replace it.
    void ApplyReconnect(std::uint32_t delay, std::int32_t status) noexcept;
    std::int32_t Phase() const noexcept;

    void SetPeer(const std::string& host, std::uint16_t port);
    std::string PeerHost() const;
    std::uint16_t PeerPort() const;
    void SetAutoReconnect(bool on) noexcept { autoReconnect_ = on; }
    bool GetAutoReconnect() const noexcept { return autoReconnect_.load(); }
    void SetReconnectDelay(std::uint32_t passes) noexcept { reconnectDelay_ = passes; }
    std::uint32_t ReconnectDelay() const noexcept { return reconnectDelay_.load(); }
    bool CloseRequested() const noexcept { return closeRequested_.load(); }
    // The connection is open (a socket exists).
    bool HasConnection() const noexcept;
    // Wakes the connection thread when it waits between passes of an
    // established connection (work was queued for it).
    void WakeConnection() noexcept { work_.Set(); }

  protected:
    // The OS socket of the open connection, -1 when none.
    int CurrentSocket() const noexcept;
    bool StopRequested() const noexcept;
    void CloseOsSocket();
    // Waits until the socket can be written (or the stop flag is set).
    bool WaitWritable(int fd, int timeoutMs) const noexcept;
    // Marks the connection broken after a receive error.
    void MarkReadDead() noexcept;
    std::int32_t WriteRest(int fd, const std::uint8_t* data, std::uint32_t length, std::uint32_t done);
    // The connection is established (or finishing) and still readable: a
    // thread waiting to hand over what it received may go on waiting.
    bool ConnectionUsable() const noexcept;

    std::atomic<bool> connectOnOpen_{false};
    std::atomic<bool> autoReconnect_{false};
    std::atomic<std::uint32_t> reconnectDelay_{200};
    std::uint32_t receiveBufferSize_ = 65536;
    mutable std::mutex peerLock_;
    std::string host_;
    std::uint16_t port_ = 0;
    std::atomic<bool> connectWanted_{false};
    std::atomic<bool> errorPending_{false};
    // Why the owner took the connection down (0: it did not); cleared once
    // the connection is closed.
    std::atomic<std::int32_t> closeStatus_{0};
    std::atomic<bool> lastRequested_{false};
    bool datagramMode_ = false;
    std::atomic<bool> receiveError_{false};
    bool lastReadFull_ = false;  // receive thread only
    std::atomic<bool> closeRequested_{false};
    // Serialises writes of whole packets from different threads.
    std::mutex writeLock_;
    // Between the passes of an established connection the connection thread
    // waits on this instead of sleeping, so queued work is written at once.
    MqttWake work_;

  private:
    bool Connect();
    void ConnectionThreadMain();
    void ReceiveThreadMain();
};

}  // namespace QvIot
