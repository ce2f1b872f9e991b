// Inner pieces of the KPW library: reference-counted object base, address
// and result conversions, and the port core shared by a port's interfaces.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "QvKpwDll.h"
#include "runtime/link/kpw_endpoint.h"
#include "runtime/proto/errors.h"

namespace qvrt::kpwdll {

using QvAtlCom::HRESULT;

inline HRESULT Hr(std::uint32_t wire) { return proto::KpwHr(wire); }

inline proto::VrlAddress ToAddress(const VrlAddr& a) {
  proto::VrlAddress r;
  for (int i = 0; i < 6; ++i) r.netId.b[i] = a.netId.b[i];
  r.port = a.port;
  return r;
}

inline VrlAddr FromAddress(const proto::VrlAddress& a) {
  VrlAddr r{};
  for (int i = 0; i < 6; ++i) r.netId.b[i] = a.netId.b[i];
  r.port = a.port;
  return r;
}

// Time-out of synchronous requests: QV_KPW_TIMEOUT_MS, default 5000 ms.
std::chrono::milliseconds SyncTimeout();

std::uint64_t FileTimeNow();

// Runs `destroy` now, or on a short-lived thread of its own when the caller
// is the receive thread of the link being torn down (a thread cannot wait
// for itself).
void DestroyOffThread(std::thread::id receiveThread, std::shared_ptr<void> owner);

// The router link of one port, outliving the router: a port whose link went
// (the router stopped or was restarted) opens a new one when it is next
// used, with the same fixed port or a new dynamic one. Until then, and while
// no router answers, it has none.
class PortLink {
 public:
  using Opener = std::function<std::unique_ptr<link::KpwEndpoint>()>;
  explicit PortLink(Opener open) : open_(std::move(open)) {}
  ~PortLink() { Close(); }

  // The link that is up, opening a new one when the last one went; null when
  // none can be had.
  std::shared_ptr<link::KpwEndpoint> Get();
  // The current link, up or not, without opening one (null before the first).
  std::shared_ptr<link::KpwEndpoint> Current();
  // Ends the link for good; waiting calls fail with 13, nothing reopens.
  void Close();

 private:
  Opener open_;
  std::mutex mu_;      // guards the fields below
  std::mutex openMu_;  // one opening at a time
  std::shared_ptr<link::KpwEndpoint> endpoint_;
  // Links that went while one of their callbacks was running: ended with the port.
  std::vector<std::shared_ptr<link::KpwEndpoint>> retired_;
  bool closed_ = false;
};

// What a client port's interfaces share: the router link and the sink.
class PortCore {
 public:
  // Connects a dynamic port to the router named by the environment.
  static std::shared_ptr<PortCore> Open(IQvKpwAsyncRes* sink, HRESULT* hr);
  ~PortCore();

  // The port's link for a request, opened anew when the router came back;
  // null (the request fails with 13) while no router answers. A lost link is
  // reported: when no request of a port with the same sink has failed since
  // this port's link went, this request fails with 13 although the new link
  // is up (the runtime may have restarted in between, and with it every
  // handle its user holds). The ports of one user share its sink, so one
  // failure per outage reaches it, not one per port.
  std::shared_ptr<link::KpwEndpoint> Link();
  std::shared_ptr<link::KpwEndpoint> CurrentLink() { return link_.Current(); }
  // A request on the link failed with 13: the link went, and the user knows.
  void NoteRequestLost();
  // All-zero and 127.0.0.1.1.1 net ids name the local system (the net id of
  // the router the link is registered with).
  static proto::VrlAddress Resolve(const link::KpwEndpoint& via, const VrlNetId& id, std::uint16_t port);
  std::thread::id ReceiveThread() const { return receiveThread_.load(); }
  std::chrono::milliseconds Timeout() const { return timeout_; }

 private:
  PortCore();
  void OnRequest(const proto::VrlHeader& h, const proto::kpw::Request& q);
  void OnResponse(const proto::VrlHeader& h, const proto::kpw::Response& r);

  PortLink link_;
  IQvKpwAsyncRes* sink_ = nullptr;
  // The losses of a sink's ports while no port of it has come back count as
  // one outage; these note a loss of this port's link (it joins the open
  // outage or opens one) and that the user was told of the current outage.
  void NoteLoss();
  void NoteReported();
  const void* SinkKey() const { return sink_ ? static_cast<const void*>(sink_) : this; }

  std::mutex lossMu_;              // guards the three fields below
  std::uint64_t outage_ = 0;       // the sink's outage this port's lost link belongs to; 0 while it is up
  std::uint64_t linkGen_ = 0;      // counts the links opened; a callback of an older one is ignored
  std::int64_t linkOpenedNs_ = 0;  // steady clock when the current link was opened
  std::atomic<std::thread::id> receiveThread_{};
  std::chrono::milliseconds timeout_{5000};
};

// Interlocked reference count for the library's objects.
class RefCount {
 public:
  std::uint32_t Add() { return ++refs_; }
  std::uint32_t Drop() { return --refs_; }

 private:
  std::atomic<std::uint32_t> refs_{1};
};

}  // namespace qvrt::kpwdll
