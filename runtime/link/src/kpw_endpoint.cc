#include "runtime/link/kpw_endpoint.h"

#include "runtime/proto/errors.h"

namespace qvrt::link {

using proto::Bytes;
using proto::ByteView;
using proto::VrlHeader;
namespace err = proto::err;

std::unique_ptr<KpwEndpoint> KpwEndpoint::Open(const RouterAddress& router, std::uint16_t port, Callbacks callbacks,
                                               std::string* why, std::chrono::milliseconds registerTimeout) {
  std::unique_ptr<KpwEndpoint> ep(new KpwEndpoint(std::move(callbacks)));
  ep->link_ = RouterLink::Connect(router, port, ep.get(), registerTimeout, why);
  if (!ep->link_) return nullptr;
  return ep;
}

KpwEndpoint::~KpwEndpoint() { Close(); }

void KpwEndpoint::Close() {
  if (link_) link_->Close();
  closed_.store(true);
  FailAll(err::kPortNotConnected);
}

void KpwEndpoint::FailAll(std::uint32_t error) {
  std::lock_guard<std::mutex> lock(mu_);
  for (auto& [id, w] : waiters_) {
    w->done = true;
    w->error = error;
    w->cv.notify_one();
  }
  waiters_.clear();
}

std::uint32_t KpwEndpoint::Send(const VrlHeader& header, ByteView body) {
  Bytes cmd = proto::BuildVrlCommand(header, body);
  return link_->Send(cmd) ? 0 : err::kPortNotConnected;
}

KpwEndpoint::Reply KpwEndpoint::Call(const proto::VrlAddress& target, std::uint16_t command, ByteView body,
                                     std::chrono::milliseconds timeout) {
  Reply reply;
  if (!IsUp()) {
    reply.error = err::kPortNotConnected;
    return reply;
  }
  if (!running_.load()) {
    reply.error = err::kPortDisabled;
    return reply;
  }
  Waiter w;
  std::uint32_t id;
  {
    std::lock_guard<std::mutex> lock(mu_);
    do {
      id = nextInvokeId_++;
      if (nextInvokeId_ == 0) nextInvokeId_ = 1;
    } while (waiters_.count(id) != 0);
    waiters_[id] = &w;
  }
  VrlHeader h;
  h.target = target;
  h.source = link_->address();
  h.command = command;
  h.flags = proto::kFlagsRequest;
  h.invokeId = id;
  std::uint32_t sent = Send(h, body);
  std::unique_lock<std::mutex> lock(mu_);
  if (sent != 0 && !w.done) {
    waiters_.erase(id);
    reply.error = sent;
    return reply;
  }
  if (!w.cv.wait_for(lock, timeout, [&] { return w.done; })) {
    waiters_.erase(id);
    reply.error = err::kClientTimeout;
    return reply;
  }
  reply.error = w.error;
  if (w.error == 0 || !w.frame.empty()) {
    reply.frame = std::move(w.frame);
    lock.unlock();
    if (!reply.frame.empty()) {
      auto hdr = VrlHeader::Decode(reply.frame);
      reply.error = hdr->error;
      auto r = proto::kpw::DecodeResponse(command, hdr->error, ByteView(reply.frame).subspan(proto::kVrlHeaderSize));
      if (r) reply.response = *r;
    }
  }
  return reply;
}

std::uint32_t KpwEndpoint::SendRequest(const proto::VrlAddress& target, std::uint32_t invokeId, std::uint16_t command,
                                       ByteView body) {
  if (!IsUp()) return err::kPortNotConnected;
  if (!running_.load()) return err::kPortDisabled;
  VrlHeader h;
  h.target = target;
  h.source = link_->address();
  h.command = command;
  h.flags = proto::kFlagsRequest;
  h.invokeId = invokeId;
  return Send(h, body);
}

std::uint32_t KpwEndpoint::SendResponse(const proto::VrlAddress& target, std::uint32_t invokeId, std::uint16_t command,
                                        ByteView body, std::uint32_t error) {
  if (!IsUp()) return err::kPortNotConnected;
  VrlHeader h;
  h.target = target;
  h.source = link_->address();
  h.command = command;
  h.flags = proto::kFlagsResponse;
  h.invokeId = invokeId;
  h.error = error;
  return Send(h, body);
}

void KpwEndpoint::OnFrame(Bytes&& cmd) {
  auto h = VrlHeader::Decode(cmd);
  if (!h) return;
  ByteView data = ByteView(cmd).subspan(proto::kVrlHeaderSize);
  if (h->IsSystem()) {
    if (h->command == proto::kSysStarted) running_.store(true);
    if (h->command == proto::kSysStopped || h->command == proto::kSysShutdown) running_.store(false);
    if (callbacks_.onSystemState && h->command >= proto::kSysStopped && h->command <= proto::kSysShutdown)
      callbacks_.onSystemState(h->command == proto::kSysStarted);
    return;
  }
  if (!h->IsKpw()) {
    if (h->command == proto::kCmdSetRunning || h->command == proto::kCmdSetStopped) {
      bool run = h->command == proto::kCmdSetRunning;
      running_.store(run);
      if (callbacks_.onSystemState) callbacks_.onSystemState(run);
      return;
    }
    if (h->error == err::kUnknownCommand) return;  // never answer an error-11 reply
    VrlHeader reply = *h;
    reply.TurnRound();
    reply.error = err::kUnknownCommand;
    Send(reply, {});
    return;
  }
  if (h->IsResponse()) {
    {
      std::lock_guard<std::mutex> lock(mu_);
      auto it = waiters_.find(h->invokeId);
      if (it != waiters_.end()) {
        // A body that fails the response checks is dropped: the caller times out.
        if (!proto::kpw::DecodeResponse(h->command, h->error, data)) return;
        Waiter* w = it->second;
        waiters_.erase(it);
        w->frame = std::move(cmd);
        w->error = h->error;
        w->done = true;
        w->cv.notify_one();
        return;
      }
    }
    if (callbacks_.onResponse) {
      auto r = proto::kpw::DecodeResponse(h->command, h->error, data);
      if (r) callbacks_.onResponse(*h, *r);
    }
    return;
  }
  auto req = proto::kpw::DecodeRequest(h->command, data);
  if (req && callbacks_.onRequest) callbacks_.onRequest(*h, *req);
}

void KpwEndpoint::OnStateChange(std::uint32_t state) {
  bool run = state == proto::kRouterSystemStarted;
  running_.store(run);
  if (callbacks_.onSystemState) callbacks_.onSystemState(run);
}

void KpwEndpoint::OnClosed() {
  closed_.store(true);
  FailAll(err::kPortNotConnected);
  if (callbacks_.onClosed) callbacks_.onClosed();
}

}  // namespace qvrt::link
