// A KPW endpoint on one registered router port: synchronous requests
// matched by invoke id, requests sent and answered without waiting, and
// delivery of incoming requests, notifications and unmatched responses.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include "runtime/link/router_link.h"
#include "runtime/proto/kpw.h"
#include "runtime/proto/vrl.h"

namespace qvrt::link {

class KpwEndpoint : private RouterLink::Handler {
 public:
  // Called on the endpoint's receive thread, never with an endpoint lock held.
  struct Callbacks {
    // KPW requests addressed to the port, device notifications included
    // (requests that fail the length checks never arrive here).
    std::function<void(const proto::VrlHeader&, const proto::kpw::Request&)> onRequest;
    // Responses that no synchronous call waits for.
    std::function<void(const proto::VrlHeader&, const proto::kpw::Response&)> onResponse;
    std::function<void(bool running)> onSystemState;
    std::function<void()> onClosed;
  };

  static std::unique_ptr<KpwEndpoint> Open(const RouterAddress& router, std::uint16_t port, Callbacks callbacks,
                                           std::string* why = nullptr,
                                           std::chrono::milliseconds registerTimeout = kRegisterTimeout);
  ~KpwEndpoint() override;

  const proto::VrlAddress& address() const { return link_->address(); }
  bool IsUp() const { return link_->IsUp() && !closed_.load(); }
  bool SystemRunning() const { return running_.load(); }
  // True inside a callback (on the receive thread): the endpoint cannot be
  // destroyed from there.
  bool OnReceiveThread() const { return link_->OnReceiveThread(); }

  // Result of a synchronous request. `error` is the header's error code, or
  // a local failure: 13 link down or port removed, 18 system stopped, 0x745
  // no answer in time. `response` points into `frame`.
  struct Reply {
    std::uint32_t error = 0;
    proto::Bytes frame;
    proto::kpw::Response response;
  };
  Reply Call(const proto::VrlAddress& target, std::uint16_t command, proto::ByteView body,
             std::chrono::milliseconds timeout);

  // Sends without waiting; 0, or 13 / 18 as above.
  std::uint32_t SendRequest(const proto::VrlAddress& target, std::uint32_t invokeId, std::uint16_t command,
                            proto::ByteView body);
  std::uint32_t SendResponse(const proto::VrlAddress& target, std::uint32_t invokeId, std::uint16_t command,
                             proto::ByteView body, std::uint32_t error = 0);

  // Ends the link; waiting calls fail with 13. No callback runs afterwards.
  void Close();

 private:
  struct Waiter {
    std::condition_variable cv;
    bool done = false;
    std::uint32_t error = 0;
    proto::Bytes frame;
  };

  explicit KpwEndpoint(Callbacks callbacks) : callbacks_(std::move(callbacks)) {}
  void OnFrame(proto::Bytes&& cmd) override;
  void OnStateChange(std::uint32_t state) override;
  void OnClosed() override;
  void FailAll(std::uint32_t error);
  std::uint32_t Send(const proto::VrlHeader& header, proto::ByteView body);

  Callbacks callbacks_;
  std::unique_ptr<RouterLink> link_;
  std::atomic<bool> running_{true};
  std::atomic<bool> closed_{false};
  std::mutex mu_;
  std::unordered_map<std::uint32_t, Waiter*> waiters_;
  std::uint32_t nextInvokeId_ = 1;
};

}  // namespace qvrt::link
