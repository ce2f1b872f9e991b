// One connection to the local message router: registers one port, then
// carries VRL commands both ways. A receive thread parses what the router
// sends and hands it to a handler; sends are serialised.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "runtime/link/router_address.h"
#include "runtime/link/socket.h"
#include "runtime/proto/link_frame.h"
#include "runtime/proto/vrl.h"

namespace qvrt::link {

inline constexpr std::chrono::milliseconds kRegisterTimeout{20000};
inline constexpr std::chrono::milliseconds kQueryBudget{5000};

class RouterLink {
 public:
  // Called on the link's receive thread, one call at a time.
  class Handler {
   public:
    virtual ~Handler() = default;
    // A whole VRL command addressed to the port (its lengths are checked).
    virtual void OnFrame(proto::Bytes&& vrlCommand) = 0;
    // The router's system state: 0 stopped, 1 started.
    virtual void OnStateChange(std::uint32_t state) = 0;
    // The port was removed or the link broke; no call follows.
    virtual void OnClosed() = 0;
  };

  // Connects, registers `port` (0: the router chooses) and starts the
  // receive thread. Null when the router cannot be reached or does not
  // answer within `timeout`; `why` says what happened.
  static std::unique_ptr<RouterLink> Connect(const RouterAddress& router, std::uint16_t port, Handler* handler,
                                             std::chrono::milliseconds timeout = kRegisterTimeout,
                                             std::string* why = nullptr);

  ~RouterLink();
  RouterLink(const RouterLink&) = delete;
  RouterLink& operator=(const RouterLink&) = delete;

  // The registered address: the router's net id and the assigned port.
  const proto::VrlAddress& address() const { return address_; }
  bool IsUp() const { return up_.load(); }
  // True on the link's receive thread (inside a handler call).
  bool OnReceiveThread() const { return thread_.get_id() == std::this_thread::get_id(); }

  // Sends one VRL command (header and data); false when the link is down.
  bool Send(proto::ByteView vrlCommand);

  // Ends the link. When called from another thread, returns after the
  // receive thread has ended; the handler is not told (no OnClosed).
  void Close();

 private:
  RouterLink(UniqueFd fd, Handler* handler);
  void ReceiveLoop(std::vector<proto::LinkFrame> pending);
  // false: the link is to end.
  bool Dispatch(proto::LinkFrame&& frame);
  void GoDown();

  UniqueFd fd_;
  Handler* handler_;
  proto::VrlAddress address_;
  proto::LinkFrameParser parser_{proto::LinkRole::kClient};
  std::mutex sendMutex_;
  std::atomic<bool> up_{true};
  std::atomic<bool> closing_{false};
  std::thread thread_;
};

// One-shot exchanges on a connection of their own, within `budget`.
std::optional<proto::NetId> QueryRouterNetId(const RouterAddress& router,
                                             std::chrono::milliseconds budget = kQueryBudget,
                                             std::string* why = nullptr);
bool ProbeRouter(const RouterAddress& router, std::chrono::milliseconds budget = kQueryBudget);

// Opens the socket to the router (no exchange).
UniqueFd ConnectRouterSocket(const RouterAddress& router, std::string* why);

}  // namespace qvrt::link
