#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "runtime/proto/errors.h"
#include "sim_internal.h"

namespace qvrt::sim {

using proto::LinkFrame;
using proto::NetId;
using proto::RouterCommand;
using proto::VrlAddress;
using proto::VrlHeader;
namespace err = proto::err;

namespace {
constexpr std::size_t kMaxQueuedBytes = 16u << 20;  // per client
constexpr std::uint16_t kFirstDynamicPort = 32768;
}  // namespace

// One client connection: a reader thread parsing what the client sends and
// a writer draining a bounded queue of outgoing frames.
class Router::Connection {
 public:
  Connection(Router& router, link::UniqueFd fd) : router_(router), fd_(std::move(fd)) {}

  void Start() {
    writer_ = std::thread(&Connection::WriteLoop, this);
    reader_ = std::thread(&Connection::ReadLoop, this);
  }

  enum class Queued { kOk, kFull, kClosed };

  // Queues one link frame.
  Queued Enqueue(RouterCommand command, ByteView body) {
    std::uint8_t prefix[proto::kLinkPrefixSize];
    proto::PutU16(prefix, static_cast<std::uint16_t>(command));
    proto::PutU32(prefix + 2, static_cast<std::uint32_t>(body.size()));
    std::lock_guard<std::mutex> lock(qmu_);
    if (closed_) return Queued::kClosed;
    std::size_t total = sizeof prefix + body.size();
    if (queue_.empty() && !writing_) {
      // Nothing in flight: try to send at once without blocking.
      iovec iov[2] = {{prefix, sizeof prefix}, {const_cast<std::uint8_t*>(body.data()), body.size()}};
      msghdr msg{};
      msg.msg_iov = iov;
      msg.msg_iovlen = 2;
      ssize_t n = ::sendmsg(fd_.Get(), &msg, MSG_DONTWAIT | MSG_NOSIGNAL);
      if (n == static_cast<ssize_t>(total)) return Queued::kOk;
      if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
        closed_ = true;
        qcv_.notify_all();
        return Queued::kClosed;
      }
      std::size_t sent = n < 0 ? 0 : static_cast<std::size_t>(n);
      Bytes rest;
      rest.reserve(total - sent);
      for (std::size_t i = sent; i < sizeof prefix; ++i) rest.push_back(prefix[i]);
      std::size_t bodyFrom = sent > sizeof prefix ? sent - sizeof prefix : 0;
      rest.insert(rest.end(), body.begin() + static_cast<std::ptrdiff_t>(bodyFrom), body.end());
      queued_ += rest.size();
      queue_.push_back(std::move(rest));
      qcv_.notify_one();
      return Queued::kOk;
    }
    if (queued_ + total > kMaxQueuedBytes) return Queued::kFull;
    Bytes frame(prefix, prefix + sizeof prefix);
    frame.insert(frame.end(), body.begin(), body.end());
    queued_ += frame.size();
    queue_.push_back(std::move(frame));
    qcv_.notify_one();
    return Queued::kOk;
  }

  void Shutdown() {
    {
      std::lock_guard<std::mutex> lock(qmu_);
      closed_ = true;
      qcv_.notify_all();
    }
    ::shutdown(fd_.Get(), SHUT_RDWR);
  }

  void Join() {
    if (reader_.joinable()) reader_.join();
    if (writer_.joinable()) writer_.join();
  }

  std::uint16_t port = 0;  // registered port; guarded by the router's table lock

 private:
  void ReadLoop() {
    std::vector<std::uint8_t> buf(64 * 1024);
    bool alive = true;
    while (alive) {
      ssize_t n = ::read(fd_.Get(), buf.data(), buf.size());
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      auto e = parser_.Feed(ByteView(buf.data(), static_cast<std::size_t>(n)), [&](LinkFrame&& f) {
        if (alive) alive = router_.OnClientFrame(this, std::move(f));
      });
      if (e != proto::LinkParseError::kNone) break;
    }
    Shutdown();
    router_.Closed(this);
  }

  void WriteLoop() {
    std::unique_lock<std::mutex> lock(qmu_);
    while (true) {
      qcv_.wait(lock, [&] { return closed_ || !queue_.empty(); });
      if (closed_) break;
      Bytes frame = std::move(queue_.front());
      queue_.pop_front();
      queued_ -= frame.size();
      writing_ = true;
      lock.unlock();
      bool ok = link::SendAll(fd_.Get(), frame.data(), frame.size());
      lock.lock();
      writing_ = false;
      if (!ok) {
        closed_ = true;
        break;
      }
    }
    queue_.clear();
    queued_ = 0;
  }

  Router& router_;
  link::UniqueFd fd_;
  proto::LinkFrameParser parser_{proto::LinkRole::kRouter};
  std::thread reader_, writer_;
  std::mutex qmu_;
  std::condition_variable qcv_;
  std::deque<Bytes> queue_;
  std::size_t queued_ = 0;
  bool writing_ = false;
  bool closed_ = false;
};

Router::Router(SimContext& ctx, NetId localNetId) : ctx_(ctx), local_(localNetId) {
  systems_[local_] = 0;
  if (::pipe2(wakePipe_, O_CLOEXEC) != 0) wakePipe_[0] = wakePipe_[1] = -1;
}

Router::~Router() {
  Stop();
  if (wakePipe_[0] >= 0) ::close(wakePipe_[0]);
  if (wakePipe_[1] >= 0) ::close(wakePipe_[1]);
}

bool Router::ListenUnix(const std::string& path, std::string* error) {
  unixFd_ = link::ListenUnix(path, error);
  if (!unixFd_.Valid()) return false;
  unixPath_ = path;
  return true;
}

bool Router::ListenTcp(std::uint32_t ip, std::uint16_t port, std::string* error) {
  tcpFd_ = link::ListenTcp(ip, port, error);
  if (!tcpFd_.Valid()) return false;
  tcpPort_ = link::BoundTcpPort(tcpFd_.Get());
  return true;
}

void Router::Start() { acceptThread_ = std::thread(&Router::AcceptLoop, this); }

void Router::Stop() {
  if (stopping_.exchange(true)) return;
  if (wakePipe_[1] >= 0) {
    char c = 1;
    (void)!::write(wakePipe_[1], &c, 1);
  }
  if (acceptThread_.joinable()) acceptThread_.join();
  std::list<std::shared_ptr<Connection>> all;
  {
    std::lock_guard<std::mutex> lock(connMu_);
    all.splice(all.end(), connections_);
    all.splice(all.end(), finished_);
  }
  // Registered ports hear that they are removed before their links close.
  std::uint8_t removed[4] = {static_cast<std::uint8_t>(proto::kRouterPortRemoved), 0, 0, 0};
  {
    std::shared_lock<std::shared_mutex> lock(tableMu_);
    for (auto& [port, c] : ports_) c->Enqueue(RouterCommand::kStateChange, ByteView(removed, 4));
  }
  for (auto& c : all) c->Shutdown();
  for (auto& c : all) c->Join();
  {
    std::unique_lock<std::shared_mutex> lock(tableMu_);
    ports_.clear();
  }
  unixFd_.Reset();
  tcpFd_.Reset();
  if (!unixPath_.empty()) ::unlink(unixPath_.c_str());
}

void Router::AddSystem(const NetId& id) {
  std::unique_lock<std::shared_mutex> lock(tableMu_);
  systems_.emplace(id, 0);
}

void Router::AddService(const VrlAddress& addr, Service* service) {
  std::unique_lock<std::shared_mutex> lock(tableMu_);
  services_[addr] = service;
}

void Router::RemoveService(const VrlAddress& addr) {
  std::unique_lock<std::shared_mutex> lock(tableMu_);
  services_.erase(addr);
}

bool Router::IsKnownSystem(const NetId& id) const {
  std::shared_lock<std::shared_mutex> lock(tableMu_);
  return systems_.count(Resolve(id)) != 0;
}

void Router::SetSystemFault(const NetId& id, std::uint32_t error) {
  std::unique_lock<std::shared_mutex> lock(tableMu_);
  auto it = systems_.find(id);
  if (it != systems_.end()) it->second = error;
}

std::vector<VrlAddress> Router::ClientPorts() const {
  std::shared_lock<std::shared_mutex> lock(tableMu_);
  std::vector<VrlAddress> out;
  for (const auto& [port, c] : ports_) out.push_back({local_, port});
  return out;
}

NetId Router::Resolve(const NetId& id) const {
  if (id.IsZero() || id == NetId::Loopback()) return local_;
  const auto& b = id.b;
  if (b[0] == 0 && b[1] == 0 && b[2] == 0 && b[3] == 0 && b[4] != 0 && b[5] != 0) {
    NetId r = local_;
    r.b[4] = b[4];
    r.b[5] = b[5];
    return r;
  }
  return id;
}

void Router::AcceptLoop() {
  while (!stopping_.load()) {
    pollfd fds[3];
    int n = 0;
    fds[n++] = {wakePipe_[0], POLLIN, 0};
    if (unixFd_.Valid()) fds[n++] = {unixFd_.Get(), POLLIN, 0};
    if (tcpFd_.Valid()) fds[n++] = {tcpFd_.Get(), POLLIN, 0};
    int rc = ::poll(fds, static_cast<nfds_t>(n), 1000);
    ReapFinished();
    if (rc <= 0 || stopping_.load()) continue;
    for (int i = 1; i < n; ++i) {
      if (!(fds[i].revents & POLLIN)) continue;
      int fd = ::accept4(fds[i].fd, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      auto c = std::make_shared<Connection>(*this, link::UniqueFd(fd));
      {
        std::lock_guard<std::mutex> lock(connMu_);
        connections_.push_back(c);
      }
      c->Start();
    }
  }
}

void Router::ReapFinished() {
  std::list<std::shared_ptr<Connection>> done;
  {
    std::lock_guard<std::mutex> lock(connMu_);
    done.swap(finished_);
  }
  for (auto& c : done) c->Join();
}

void Router::Closed(Connection* c) {
  std::uint16_t port = 0;
  std::shared_ptr<Connection> keep;
  {
    std::unique_lock<std::shared_mutex> lock(tableMu_);
    port = c->port;
    if (port != 0) {
      auto it = ports_.find(port);
      if (it != ports_.end() && it->second.get() == c) ports_.erase(it);
    }
  }
  {
    std::lock_guard<std::mutex> lock(connMu_);
    for (auto it = connections_.begin(); it != connections_.end(); ++it) {
      if (it->get() == c) {
        finished_.push_back(*it);
        connections_.erase(it);
        break;
      }
    }
  }
  if (port == 0) return;
  std::vector<Service*> services;
  {
    std::shared_lock<std::shared_mutex> lock(tableMu_);
    for (const auto& [addr, s] : services_) services.push_back(s);
  }
  for (Service* s : services) s->PortRemoved({local_, port});
}

bool Router::OnClientFrame(Connection* c, LinkFrame&& frame) {
  switch (static_cast<RouterCommand>(frame.command)) {
    case RouterCommand::kPortConnect: {
      std::uint16_t want = proto::GetU16(frame.body.data());
      std::uint16_t got = 0;
      {
        std::unique_lock<std::shared_mutex> lock(tableMu_);
        if (c->port != 0) return false;  // one port per connection
        auto used = [&](std::uint16_t p) { return ports_.count(p) != 0 || services_.count({local_, p}) != 0; };
        if (want != 0) {
          if (used(want)) return false;  // a fixed port in use: the client sees the link close
          got = want;
        } else {
          for (int tries = 0; tries < 32768 && got == 0; ++tries) {
            std::uint16_t p = nextDynamicPort_;
            nextDynamicPort_ =
                nextDynamicPort_ == 65535 ? kFirstDynamicPort : static_cast<std::uint16_t>(nextDynamicPort_ + 1);
            if (!used(p)) got = p;
          }
          if (got == 0) return false;
        }
        c->port = got;
        std::shared_ptr<Connection> self;
        {
          std::lock_guard<std::mutex> cl(connMu_);
          for (auto& p : connections_)
            if (p.get() == c) self = p;
        }
        ports_[got] = self;
      }
      Bytes body(local_.b.begin(), local_.b.end());
      body.push_back(static_cast<std::uint8_t>(got));
      body.push_back(static_cast<std::uint8_t>(got >> 8));
      c->Enqueue(RouterCommand::kPortConnect, body);
      if (!running_.load()) {
        std::uint8_t state[4] = {0, 0, 0, 0};
        c->Enqueue(RouterCommand::kStateChange, ByteView(state, 4));
      }
      return true;
    }
    case RouterCommand::kGetNetId: c->Enqueue(RouterCommand::kGetNetId, ByteView(local_.b.data(), 6)); return true;
    case RouterCommand::kIsRunning: {
      std::uint8_t one[4] = {1, 0, 0, 0};
      c->Enqueue(RouterCommand::kIsRunning, ByteView(one, 4));
      return true;
    }
    case RouterCommand::kFrame: {
      std::uint16_t port;
      {
        std::shared_lock<std::shared_mutex> lock(tableMu_);
        port = c->port;
      }
      if (port == 0) return true;  // frames before a registration are dropped
      // The source is the port this connection registered, whatever the
      // frame claims: receivers decide by it whom they obey.
      if (frame.body.size() >= proto::kVrlHeaderSize) {
        VrlHeader h = *VrlHeader::Decode(frame.body);
        h.source = {local_, port};
        h.EncodeTo(frame.body.data());
      }
      Route(std::move(frame.body));
      return true;
    }
    default: return false;
  }
}

void Router::Journalize(const VrlHeader& h, std::uint32_t error) {
  JournalEntry e;
  e.timeMs = ctx_.NowMs();
  e.source = h.source;
  e.target = h.target;
  e.service = "router";
  e.command = h.command;
  e.result = error;
  ctx_.journal.Add(std::move(e));
}

void Router::ReplyError(const VrlHeader& request, std::uint32_t error) {
  VrlHeader r = request;
  r.TurnRound();
  r.error = error;
  r.dataLength = 0;
  Route(proto::BuildVrlCommand(r, {}));
}

void Router::Route(Bytes&& cmd) {
  auto h = VrlHeader::Decode(cmd);
  if (!h) return;
  const bool request = !h->IsResponse();
  NetId target = Resolve(h->target.netId);
  Service* service = nullptr;
  std::shared_ptr<Connection> conn;
  std::uint32_t error = 0;
  {
    std::shared_lock<std::shared_mutex> lock(tableMu_);
    auto sys = systems_.find(target);
    if (sys == systems_.end()) {
      error = err::kTargetMachineNotFound;
    } else if (sys->second != 0) {
      error = sys->second;
    } else if (auto s = services_.find({target, h->target.port}); s != services_.end()) {
      service = s->second;
    } else if (target == local_) {
      auto p = ports_.find(h->target.port);
      if (p != ports_.end()) conn = p->second;
    }
    if (!error && !service && !conn) error = err::kTargetPortNotFound;
  }
  if (service && request && !running_.load() && !service->AvailableWhenStopped()) error = err::kPortDisabled;
  if (error) {
    if (request && h->error == 0) {
      Journalize(*h, error);
      ReplyError(*h, error);
    }
    return;  // responses and notifications to unknown targets are dropped
  }
  if (service) {
    service->Receive(std::move(cmd));
    return;
  }
  auto queued = conn->Enqueue(RouterCommand::kFrame, cmd);
  if (queued == Connection::Queued::kOk) return;
  if (queued == Connection::Queued::kFull) dropped_.fetch_add(1);
  if (request && h->error == 0 && h->command != proto::kpw::kDeviceNotification) {
    std::uint32_t e = queued == Connection::Queued::kFull ? err::kMailboxFull : err::kTargetPortNotFound;
    Journalize(*h, e);
    ReplyError(*h, e);
  }
}

void Router::SetSystemRunning(bool running) {
  running_.store(running);
  std::vector<std::shared_ptr<Connection>> conns;
  {
    std::shared_lock<std::shared_mutex> lock(tableMu_);
    for (auto& [port, c] : ports_) conns.push_back(c);
  }
  std::uint8_t state[4] = {static_cast<std::uint8_t>(running ? 1 : 0), 0, 0, 0};
  for (auto& c : conns) c->Enqueue(RouterCommand::kStateChange, ByteView(state, 4));
}

}  // namespace qvrt::sim
