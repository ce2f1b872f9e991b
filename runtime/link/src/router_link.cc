#include "runtime/link/router_link.h"

#include <cerrno>
#include <sys/socket.h>
#include <unistd.h>

namespace qvrt::link {

using proto::Bytes;
using proto::ByteView;
using proto::LinkFrame;
using proto::RouterCommand;

namespace {

constexpr std::size_t kReadChunk = 64 * 1024;

using Clock = std::chrono::steady_clock;

int RemainingMs(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left < 0 ? 0 : static_cast<int>(left);
}

// Reads from `fd` into the parser until `done` says so or the time is up.
// Returns false on time-out, a closed stream or a framing error.
template <typename Done>
bool ReadUntil(int fd, proto::LinkFrameParser& parser, Clock::time_point deadline, std::vector<LinkFrame>& frames,
               Done&& done, std::string* why) {
  std::vector<std::uint8_t> buf(kReadChunk);
  while (!done()) {
    int rc = WaitReadable(fd, RemainingMs(deadline));
    if (rc <= 0) {
      if (why) *why = rc == 0 ? "the router did not answer in time" : "waiting for the router failed";
      return false;
    }
    ssize_t n = ::read(fd, buf.data(), buf.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (why) *why = "the router closed the connection";
      return false;
    }
    auto err = parser.Feed(ByteView(buf.data(), static_cast<std::size_t>(n)),
                           [&](LinkFrame&& f) { frames.push_back(std::move(f)); });
    if (err != proto::LinkParseError::kNone) {
      if (why) *why = std::string("malformed answer from the router: ") + proto::LinkParseErrorText(err);
      return false;
    }
  }
  return true;
}

}  // namespace

UniqueFd ConnectRouterSocket(const RouterAddress& router, std::string* why) {
  if (router.kind == RouterAddress::Kind::kUnix) return ConnectUnix(router.path, why);
  return ConnectTcp(router.ip, router.port, why);
}

RouterLink::RouterLink(UniqueFd fd, Handler* handler) : fd_(std::move(fd)), handler_(handler) {}

std::unique_ptr<RouterLink> RouterLink::Connect(const RouterAddress& router, std::uint16_t port, Handler* handler,
                                                std::chrono::milliseconds timeout, std::string* why) {
  UniqueFd fd = ConnectRouterSocket(router, why);
  if (!fd.Valid()) return nullptr;
  std::unique_ptr<RouterLink> link(new RouterLink(std::move(fd), handler));
  std::uint8_t req[2];
  proto::PutU16(req, port);
  Bytes frame = proto::EncodeLinkFrame(RouterCommand::kPortConnect, ByteView(req, 2));
  if (!SendAll(link->fd_.Get(), frame.data(), frame.size())) {
    if (why) *why = "sending the port registration failed";
    return nullptr;
  }
  std::vector<LinkFrame> frames;
  bool answered = false;
  auto done = [&] {
    for (auto it = frames.begin(); it != frames.end(); ++it) {
      if (it->command == static_cast<std::uint16_t>(RouterCommand::kPortConnect)) {
        const std::uint8_t* p = it->body.data();
        for (int i = 0; i < 6; ++i) link->address_.netId.b[i] = p[i];
        link->address_.port = proto::GetU16(p + 6);
        frames.erase(it);
        answered = true;
        return true;
      }
    }
    return false;
  };
  if (!ReadUntil(link->fd_.Get(), link->parser_, Clock::now() + timeout, frames, done, why) || !answered)
    return nullptr;
  link->thread_ = std::thread(&RouterLink::ReceiveLoop, link.get(), std::move(frames));
  return link;
}

RouterLink::~RouterLink() {
  Close();
  if (thread_.joinable()) {
    if (thread_.get_id() == std::this_thread::get_id())
      thread_.detach();
    else
      thread_.join();
  }
}

bool RouterLink::Send(ByteView vrlCommand) {
  if (!up_.load()) return false;
  std::uint8_t prefix[proto::kLinkPrefixSize];
  proto::PutU16(prefix, 0);
  proto::PutU32(prefix + 2, static_cast<std::uint32_t>(vrlCommand.size()));
  iovec iov[2] = {{prefix, sizeof prefix}, {const_cast<std::uint8_t*>(vrlCommand.data()), vrlCommand.size()}};
  std::lock_guard<std::mutex> lock(sendMutex_);
  if (!up_.load()) return false;
  if (!SendAllV(fd_.Get(), iov, 2)) {
    GoDown();
    return false;
  }
  return true;
}

void RouterLink::GoDown() {
  up_.store(false);
  ::shutdown(fd_.Get(), SHUT_RDWR);
}

void RouterLink::Close() {
  closing_.store(true);
  GoDown();
  if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

bool RouterLink::Dispatch(LinkFrame&& frame) {
  switch (static_cast<RouterCommand>(frame.command)) {
    case RouterCommand::kFrame: handler_->OnFrame(std::move(frame.body)); return true;
    case RouterCommand::kStateChange: {
      std::uint32_t state = proto::GetU32(frame.body.data());
      if (state == proto::kRouterPortRemoved) return false;
      handler_->OnStateChange(state);
      return true;
    }
    default: return true;  // late control answers carry nothing for a registered port
  }
}

void RouterLink::ReceiveLoop(std::vector<LinkFrame> pending) {
  bool alive = true;
  for (auto& f : pending) {
    if (!alive || closing_.load()) break;
    alive = Dispatch(std::move(f));
  }
  std::vector<std::uint8_t> buf(kReadChunk);
  while (alive && !closing_.load()) {
    ssize_t n = ::read(fd_.Get(), buf.data(), buf.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    auto err = parser_.Feed(ByteView(buf.data(), static_cast<std::size_t>(n)), [&](LinkFrame&& f) {
      if (alive && !closing_.load()) alive = Dispatch(std::move(f));
    });
    if (err != proto::LinkParseError::kNone) break;
  }
  GoDown();
  if (!closing_.load()) handler_->OnClosed();
}

namespace {

std::optional<std::uint32_t> OneShot(const RouterAddress& router, RouterCommand command, ByteView body,
                                     std::chrono::milliseconds budget, Bytes* answer, std::string* why) {
  UniqueFd fd = ConnectRouterSocket(router, why);
  if (!fd.Valid()) return std::nullopt;
  Bytes frame = proto::EncodeLinkFrame(command, body);
  if (!SendAll(fd.Get(), frame.data(), frame.size())) {
    if (why) *why = "sending to the router failed";
    return std::nullopt;
  }
  proto::LinkFrameParser parser(proto::LinkRole::kClient);
  std::vector<LinkFrame> frames;
  std::optional<Bytes> found;
  auto done = [&] {
    for (auto& f : frames)
      if (f.command == static_cast<std::uint16_t>(command)) {
        found = std::move(f.body);
        return true;
      }
    frames.clear();  // other items are discarded
    return false;
  };
  if (!ReadUntil(fd.Get(), parser, Clock::now() + budget, frames, done, why) || !found) return std::nullopt;
  if (answer) *answer = *found;
  return found->size() >= 4 ? proto::GetU32(found->data()) : 0;
}

}  // namespace

std::optional<proto::NetId> QueryRouterNetId(const RouterAddress& router, std::chrono::milliseconds budget,
                                             std::string* why) {
  std::uint8_t zeros[4] = {};
  Bytes answer;
  if (!OneShot(router, RouterCommand::kGetNetId, ByteView(zeros, 4), budget, &answer, why)) return std::nullopt;
  proto::NetId id;
  for (int i = 0; i < 6; ++i) id.b[i] = answer[i];
  return id;
}

bool ProbeRouter(const RouterAddress& router, std::chrono::milliseconds budget) {
  auto v = OneShot(router, RouterCommand::kIsRunning, {}, budget, nullptr, nullptr);
  return v && *v == 1;
}

}  // namespace qvrt::link
