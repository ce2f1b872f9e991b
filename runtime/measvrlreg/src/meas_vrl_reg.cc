// libQvMeasVrlReg: the runtime's VRL registration library, played over the
// router link. Each port object is one router-link connection; opening it
// registers the port, the link's receive thread calls the port's receiver for
// every command (VrlReceive) and on system stop, start and port removal
// (OnSystemStop, OnSystemStart, OnSystemShutdown).
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>

#include "measlib/kpw/vrl_reg_abi.h"
#include "runtime/link/router_address.h"
#include "runtime/link/router_link.h"

namespace {

using QvMeasSrv::IMeasVrlRecv;
using QvMeasSrv::IMeasVrlRegPort;
using QvVrl::VrlAddr;
using QvVrl::VrlCmd;

constexpr uint32_t kNotSupported = 0x701;
constexpr uint32_t kInvalidParameter = 0x70B;
constexpr uint32_t kNotConnected = 13;  // the router cannot be reached, or the port is not open
constexpr uint32_t kAlreadyOpen = 19;

class Port final : public IMeasVrlRegPort, private qvrt::link::RouterLink::Handler {
 public:
  ~Port() { Close(); }

  uint32_t Send(VrlCmd* cmd) override {
    if (cmd == nullptr) return kInvalidParameter;
    std::lock_guard lk(mutex_);
    if (!link_ || !link_->IsUp()) return kNotConnected;
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(cmd);
    return link_->Send(qvrt::proto::ByteView(bytes, cmd->TotalSize())) ? 0 : kNotConnected;
  }

  uint32_t Reserved1() override { return kNotSupported; }

  uint32_t GetPortNumber(uint16_t* port) override {
    if (port == nullptr) return kInvalidParameter;
    std::lock_guard lk(mutex_);
    *port = link_ ? link_->address().port : requested_;
    return 0;
  }

  uint32_t IsRunning(bool* running) override {
    if (running == nullptr) return kInvalidParameter;
    *running = running_.load();
    return 0;
  }

  uint32_t IsOpen(bool* open) override {
    if (open == nullptr) return kInvalidParameter;
    std::lock_guard lk(mutex_);
    *open = link_ && link_->IsUp();
    return 0;
  }

  uint32_t GetAddress(VrlAddr* address) override {
    if (address == nullptr) return kInvalidParameter;
    std::lock_guard lk(mutex_);
    std::memset(address, 0, sizeof(*address));
    if (link_) {
      std::memcpy(address->netId.b, link_->address().netId.b.data(), 6);
      address->port = link_->address().port;
    }
    return 0;
  }

  // value1 is the port's queue limit and value2 is not used: the router
  // link keeps no queue of its own.
  uint32_t Open(uint16_t port, uint32_t, uint32_t) override {
    std::lock_guard lk(mutex_);
    if (link_ && link_->IsUp()) return kAlreadyOpen;
    link_.reset();
    requested_ = port;
    auto router = qvrt::link::RouterAddressFromEnvironment();
    if (!router) return kNotConnected;
    link_ = qvrt::link::RouterLink::Connect(*router, port, this);
    if (!link_) return kNotConnected;
    running_ = true;
    return 0;
  }

  uint32_t Close() override {
    std::unique_ptr<qvrt::link::RouterLink> link;
    {
      std::lock_guard lk(mutex_);
      link = std::move(link_);
    }
    if (link) link->Close();  // after this the receiver is not called again
    running_ = false;
    return 0;
  }

  uint32_t SetReceiver(IMeasVrlRecv* receiver) override {
    receiver_ = receiver;
    return 0;
  }

 private:
  void OnFrame(qvrt::proto::Bytes&& command) override {
    IMeasVrlRecv* r = receiver_.load();
    if (r != nullptr && command.size() >= QvVrl::kVrlHeaderSize) {
      r->VrlReceive(reinterpret_cast<VrlCmd*>(command.data()));
    }
  }

  void OnStateChange(std::uint32_t state) override {
    IMeasVrlRecv* r = receiver_.load();
    running_ = state == 1;
    if (r == nullptr) return;
    if (state == 1) {
      r->OnSystemStart();
    } else {
      r->OnSystemStop();
    }
  }

  void OnClosed() override {
    running_ = false;
    IMeasVrlRecv* r = receiver_.load();
    if (r != nullptr) r->OnSystemShutdown();
  }

  std::mutex mutex_;
  std::unique_ptr<qvrt::link::RouterLink> link_;
  uint16_t requested_ = 0;
  std::atomic<bool> running_{false};
  std::atomic<IMeasVrlRecv*> receiver_{nullptr};
};

class Control final : public QvMeasSrv::IMeasVrlRegCtrl {
 public:
  uint32_t Initialize() override { return 0; }
  uint32_t Finalize() override { return 0; }
  uint32_t Reserved2() override { return kNotSupported; }
  uint32_t Reserved3() override { return kNotSupported; }

  // The creation values are not used.
  uint32_t CreatePort(uint64_t, uint32_t, IMeasVrlRegPort** port) override {
    if (port == nullptr) return kInvalidParameter;
    *port = new (std::nothrow) Port();
    return *port != nullptr ? 0 : 0x70A;
  }

  uint32_t DeletePort(IMeasVrlRegPort* port) override {
    if (port == nullptr) return kInvalidParameter;
    delete static_cast<Port*>(port);
    return 0;
  }

  uint32_t Reserved6() override { return kNotSupported; }
  uint32_t Reserved7() override { return kNotSupported; }
  uint32_t Reserved8() override { return kNotSupported; }
  uint32_t Reserved9() override { return kNotSupported; }
  uint32_t Reserved10() override { return kNotSupported; }
  uint32_t Reserved11() override { return kNotSupported; }
};

}  // namespace

extern "C" __attribute__((visibility("default"))) QvMeasSrv::IMeasVrlRegCtrl* MeasVrlRegGetCtrl() {
  static Control control;
  return &control;
}
