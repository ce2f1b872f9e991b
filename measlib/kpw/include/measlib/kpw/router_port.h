// Router ports: live ports of the local message router.
//
// CVrlR3Port registers a port through two driver handles, runs one receive
// thread that reads commands and router state changes and hands them to
// OnReceive, and sends commands through the second handle. CVrlSyncPort adds
// synchronous request/response; CVrlWndPort routes every received command
// through one overridable hook.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <thread>
#include <unordered_map>

#include "measlib/kpw/driver.h"
#include "measlib/kpw/vrl.h"

namespace QvVrl {

inline constexpr uint32_t kPortFlagPlatformDriver = 0x400;
inline constexpr uint32_t kDefaultReceiveBufferSize = 4096;

// Whether a response's source answers a request sent to target from a port on
// ownNetId: the same address, or, for a target that names the local system
// (all-zero, 127.0.0.1.1.1 or the local form), the same port on ownNetId.
bool IsExpectedSource(const VrlAddr& responseSource, const VrlAddr& target, const VrlNetId& ownNetId);

class CVrlR3Port : public CVrlPort {
  public:
    CVrlR3Port(uint16_t port, bool openNow, const char* name, uint32_t flags);
    ~CVrlR3Port() override;

    // Registers the port; port 0 asks for any port, 0xFFFF keeps the previous
    // choice. Returns the open flag.
    virtual uint32_t Open(uint16_t port, uint32_t receiveBufferSize, uint16_t queueSize);
    // Unregisters and stops; false when the port was not open.
    virtual bool Close();
    virtual void OnSystemStartStop(bool started);
    virtual void OnSystemShutdown();
    virtual uint32_t IsSystemRunning();

    bool SendCmd(VrlCmd* cmd) override;
    void OnReceive(VrlCmd* cmd) override;
    void HandleCmd(VrlCmd* cmd) override;
    VrlCmd* AllocCmd(uint32_t size) override;
    void FreeCmd(VrlCmd* cmd) override;

  protected:
    // Stops the receive thread and waits for it.
    void StopReceiveThread();

  private:
    void ReceiveThreadMain();
    void DeliverSystemCmd(uint16_t cmdId, uint32_t dataLength);
    void DeleteControls();

    std::atomic<uint32_t> stopRequested_{0};
    std::mutex openLock_;
    std::mutex threadLock_;
    std::thread receiveThread_;
    bool dynamicPort_ = false;
    int receiveEvent_ = 0;  // identity of the port's receive event in completion records
    std::shared_mutex controlsLock_;
    std::unique_ptr<CDrvControl> receiveControl_;
    std::unique_ptr<CDrvControl> sendControl_;
    uint32_t receiveBufferSize_ = kDefaultReceiveBufferSize;
    std::atomic<uint32_t> systemRunning_{0};
    // Set when the port is destroyed; a receive thread that delivered the
    // command leading to the destruction then returns without touching it.
    std::shared_ptr<std::atomic<bool>> gone_ = std::make_shared<std::atomic<bool>>(false);
};

// One waiting synchronous request.
struct CVrlSyncBuf {
    virtual ~CVrlSyncBuf() = default;
    VrlCmd* reply = nullptr;  // the request's own command buffer
    uint32_t replySize = 0;
    uint16_t cmdId = 0;
    VrlAddr target{};
    std::mutex lock;
    std::condition_variable event;
    bool signalled = false;
};

class CVrlSyncPort : public CVrlR3Port {
  public:
    CVrlSyncPort(uint16_t port, bool openNow, const char* name);
    ~CVrlSyncPort() override;

    void OnReceive(VrlCmd* cmd) override;
    // Sends cmd and waits for its response, which is written over cmd (at most
    // replySize bytes; 0 means the size of cmd). 0, or 20 (event or wait
    // failed), 21 (time-out), 22 (not sent), 23 (no free invoke id).
    virtual uint32_t SyncRequest(VrlCmd* cmd, uint32_t timeoutMs, uint32_t replySize);

  private:
    std::mutex requestLock_;  // one synchronous request at a time
    std::mutex tableLock_;
    std::unordered_map<uint32_t, CVrlSyncBuf*> waiting_;
    uint32_t nextInvokeId_ = 0;
};

class CVrlWndPort : public CVrlR3Port {
  public:
    CVrlWndPort(uint16_t port, bool openNow, const char* name, uint32_t flags);
    ~CVrlWndPort() override;

    void OnReceive(VrlCmd* cmd) override;
    virtual void OnWndReceive(VrlCmd* cmd);
};

}  // namespace QvVrl
