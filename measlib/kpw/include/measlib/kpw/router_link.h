// Router link: a port's stream-socket connection to the local message router.
//
// When a router address is configured, ports reach the router over a Unix
// socket or TCP instead of the router's platform driver device. The link
// carries framed router commands: a 6-byte prefix (16-bit command, 32-bit body
// length) and the body. Command 0 carries a VRL command; 0x1000 to 0x1003 are
// the control commands by which a port registers and learns the router's state
// and the local net id.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include "measlib/kpw/kpw_archive.h"
#include "measlib/kpw/tcp_socket.h"
#include "measlib/kpw/vrl.h"

namespace QvVrl {

namespace RouterCmd {
inline constexpr uint16_t kFrame = 0;
inline constexpr uint16_t kPortConnect = 0x1000;
inline constexpr uint16_t kStateChange = 0x1001;
inline constexpr uint16_t kGetNetId = 0x1002;
inline constexpr uint16_t kIsRunning = 0x1003;
}  // namespace RouterCmd

inline constexpr uint32_t kRouterPrefixSize = 6;
inline constexpr uint16_t kDefaultRouterTcpPort = 48898;
inline constexpr uint32_t kRouterFrameBufferSize = 65535;
// Largest VRL command the link accepts from the router (header and data).
// Longer frames are refused: the connection closes.
inline constexpr uint32_t kMaxRouterFrameLength = 0x1000000u + kVrlHeaderSize;

// Frame accumulation buffer of the router link: a zeroed C-heap buffer that
// doubles when a frame needs more room.
class CR3TpArchive : public CKpwArchive {
  public:
    using DataSource = std::function<uint32_t(uint8_t* destination, uint32_t length)>;

    CR3TpArchive(DataSource source, uint32_t mode, uint32_t size);
    ~CR3TpArchive() override;

    uint8_t* Reset() override;
    void Fill() override;
    void Underflow(uint8_t* position) override;
    void Overflow() override;

    uint32_t Capacity() const { return capacity_; }
    uint32_t Used() const { return static_cast<uint32_t>(position_ - start_); }

  private:
    DataSource source_;
    std::mutex lock_;
};

// Incremental parser of the router's byte stream. Prefixes and bodies may be
// split across deliveries and a delivery may hold several frames.
class RouterFrameParser {
  public:
    class Sink {
      public:
        virtual ~Sink() = default;
        // A complete control answer (commands 0x1000 to 0x1003).
        virtual void OnRouterControl(uint16_t command, const uint8_t* body, uint32_t length) = 0;
        // A complete VRL command whose lengths agree.
        virtual void OnRouterFrame(const uint8_t* frame, uint32_t length) = 0;
    };

    RouterFrameParser();

    // Feeds received bytes; false when the stream is malformed (the caller
    // closes the connection; the parser must be Reset before further use).
    bool Feed(const uint8_t* data, uint32_t length, Sink& sink);
    void Reset();
    // Command of the last complete prefix.
    uint16_t LastCommand() const { return lastCommand_; }
    // Expected body length of a control command, or -1 for an unknown one.
    static int64_t ControlLength(uint16_t command);

  private:
    uint8_t prefix_[kRouterPrefixSize] = {};
    uint32_t prefixCount_ = 0;
    uint16_t frameCommand_ = 0;
    uint32_t frameLength_ = 0;
    uint16_t lastCommand_ = 0;
    CR3TpArchive buffer_;
};

// One item of a connection's receive queue: a VRL frame (command 0, owning
// data and length) or a value that stems from a control command.
struct RouterItem {
    uint8_t* data = nullptr;
    uint32_t value = 0;
    uint32_t length = 0;
    uint16_t command = 0;
};

// One connection to the router (one per registered port).
class CVrlTcpClientSocket : private CTcpSocket, private RouterFrameParser::Sink {
  public:
    CVrlTcpClientSocket();
    ~CVrlTcpClientSocket() override;

    uint32_t ConnectRouter();
    uint32_t RegisterPort(uint16_t port);
    uint32_t Connect(uint16_t port);
    uint32_t StartSendThread();
    bool QueryNetId(VrlNetId* out);
    bool ProbeRouter();
    void Stop();

    // The stashed item, else the oldest queued one; waits up to timeoutMs
    // (-1 = forever). False when the link stopped (and the queue is empty) or
    // the time ran out.
    bool GetNextItem(RouterItem& item, int32_t timeoutMs);
    void StashItem(const RouterItem& item);
    uint32_t EnqueueReceived(const RouterItem& item);
    uint32_t EnqueueFrame(const VrlCmd* cmd, uint32_t length);
    uint32_t EnqueueFrameChecked(const VrlCmd* cmd, uint32_t length);
    void ClearReceiveQueue();
    void ClearSendQueue();
    void CloseSocket();

    void AddRef();
    void Release();

    bool HasSendThread() const { return sendThreadRunning_.load(); }
    bool IsLinkDown() const { return linkDown_.load(); }
    bool IsClosedByRouter() const { return closedByRouter_.load(); }
    void SetClosedByRouter(bool value) { closedByRouter_ = value; }
    VrlAddr AssignedAddress();

    // Frees the memory of a received item.
    static void FreeItem(RouterItem& item);

  private:
    void OnReceive(int error, const uint8_t* data, uint32_t length) override;
    void OnClose(int error) override;
    void OnRouterControl(uint16_t command, const uint8_t* body, uint32_t length) override;
    void OnRouterFrame(const uint8_t* frame, uint32_t length) override;
    void SendLoop();
    bool SendControl(uint16_t command, const uint8_t* body, uint32_t length);
    bool WaitForControlItem(uint16_t command, RouterItem& out, uint32_t budgetMs);

    std::atomic<int32_t> refCount_{0};
    RouterFrameParser parser_;
    std::atomic<bool> linkDown_{true};
    std::atomic<bool> sendThreadRunning_{false};
    std::atomic<bool> closedByRouter_{false};

    std::mutex lock_;  // queues, events, assigned address, stash
    std::condition_variable cv_;
    bool sendStop_ = false;
    bool linkStop_ = false;
    bool connectAnswer_ = false;
    VrlAddr assigned_{};
    bool stashed_ = false;
    RouterItem stash_{};
    std::deque<RouterItem> receiveQueue_;
    std::deque<uint8_t*> sendQueue_;  // each: prefix + body
    std::thread sendThread_;
};

// Process-wide state of the router link: the transport decision, the
// configured router address, the cached local net id and the hand-over of a
// port's connection from its first driver handle to its second.
class VrlRouterClient {
  public:
    static VrlRouterClient& Instance();

    bool UseRouterLink();
    bool GetLocalNetIdFromRouter(VrlNetId* out);
    uint32_t ConnectPort(const VrlPortRegistration& record, uint8_t answer[4], CVrlTcpClientSocket** connection);
    uint32_t SetRouterAddress(uint16_t family, const char* ipv4, uint16_t port);
    uint32_t SetRouterSocketPath(const char* path);
    uint32_t ParseRouterAddress(const char* text, uint16_t* vrlPort);
    void ClearCachedNetId();

    struct Settings {
        uint32_t ipv4 = 0;     // network byte order, 0 = not set
        uint16_t tcpPort = 0;  // network byte order, 0 = not set
        std::string socketPath;
        bool useDriver = false;
    };
    Settings CurrentSettings();
    // The socket path to use for a new connection: the configured one, or the
    // router's default socket when its directory exists (checked once).
    std::string ResolveSocketPath();

    VrlRouterClient(const VrlRouterClient&) = delete;
    VrlRouterClient& operator=(const VrlRouterClient&) = delete;

  private:
    VrlRouterClient();
    ~VrlRouterClient();
    void ApplyEnvironmentOnce();

    friend struct RouterLinkTesting;

    std::recursive_mutex lock_;
    std::map<uint16_t, CVrlTcpClientSocket*> connections_;
    VrlNetId cachedNetId_{};
    bool initialised_ = false;
    bool transportDecided_ = false;
    bool useRouterLink_ = false;

    std::mutex settingsLock_;
    Settings settings_;
    bool defaultPathChecked_ = false;
    std::once_flag environmentOnce_;
};

}  // namespace QvVrl
