// The library's VRL ports: the command queue and receiver holder they share,
// and VrlPortR3, the port over the router class library's R3 port through
// which the library's own KPW client reaches the runtime.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "measlib/foundation/lockable.h"
#include "measlib/foundation/result.h"
#include "measlib/kpw/client.h"
#include "measlib/kpw/router_port.h"
#include "measlib/kpw/trace.h"

namespace QvMeasSrv {

namespace Detail {

// A bounded queue of commands whose send failed and which nobody waits for
// (responses and notifications); they are tried once more later.
class VrlPortQueue {
  public:
    virtual ~VrlPortQueue() = default;

    // Sends now; a failed send of a command nobody waits for is queued.
    // (The queue's send; IPort::Send of the ports leads here.)
    virtual Result SendOrQueue(VrlCmd* cmd);
    // Sends every queued command once; always success (failures are logged).
    virtual Result SendQueued();
    virtual Result SetLimit(uint64_t limit);
    // The owner's immediate send.
    virtual Result SendNow(VrlCmd* cmd);

    size_t QueuedCount();

  protected:
    uint64_t limit_ = 0;

  private:
    std::mutex queueLock_;
    std::deque<std::vector<uint8_t>> queue_;
};

// The port's receiver, held weakly behind its own mutex.
class VrlPortBase {
  public:
    std::shared_ptr<QvKpw::IRecv> GetReceiver();
    void StoreReceiver(std::weak_ptr<QvKpw::IRecv> receiver);

  private:
    Mutex receiverLock_;
    std::weak_ptr<QvKpw::IRecv> receiver_;
};

}  // namespace Detail

class VrlPortR3 : public QvVrl::CVrlR3Port,
                  public QvKpw::IPort,
                  public Detail::VrlPortQueue,
                  public VrlPortTrace,
                  public Detail::VrlPortBase {
  public:
    VrlPortR3();
    ~VrlPortR3() override;

    // QvVrl::CVrlR3Port
    void OnReceive(VrlCmd* cmd) override;
    void OnSystemStartStop(bool started) override;
    void OnSystemShutdown() override;

    // QvKpw::IPort
    bool IsRunning() override;
    bool IsConnected() override;
    QvVrl::VrlAddr GetAddress() override;
    uint16_t GetPort() override;
    const char* GetType() override { return "Vrl"; }
    std::string GetName() override;
    uint32_t Connect(uint32_t value) override;
    uint32_t Disconnect(uint32_t value) override;
    uint32_t Send(VrlCmd* cmd) override;
    uint32_t SetReceiver(std::weak_ptr<QvKpw::IRecv> receiver) override;

    Result SendNow(VrlCmd* cmd) override;

  private:
    Mutex portLock_;
    uint16_t port_ = 0;
    uint16_t requestedPort_ = 0;
    std::string name_;
    uint32_t openParameter_ = 80;
    uint32_t receiveBufferSize_ = 4096;
};

}  // namespace QvMeasSrv
