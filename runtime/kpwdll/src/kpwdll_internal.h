// Inner pieces of the KPW library: reference-counted object base, address
// and result conversions, and the port core shared by a port's interfaces.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>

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

// What a client port's interfaces share: the router link and the sink.
class PortCore {
 public:
  // Connects a dynamic port to the router named by the environment.
  static std::shared_ptr<PortCore> Open(IQvKpwAsyncRes* sink, HRESULT* hr);
  ~PortCore();

  link::KpwEndpoint& Endpoint() { return *endpoint_; }
  // All-zero and 127.0.0.1.1.1 net ids name the local system.
  proto::VrlAddress Resolve(const VrlNetId& id, std::uint16_t port) const;
  std::thread::id ReceiveThread() const { return receiveThread_.load(); }
  std::chrono::milliseconds Timeout() const { return timeout_; }

 private:
  PortCore() = default;
  void OnRequest(const proto::VrlHeader& h, const proto::kpw::Request& q);
  void OnResponse(const proto::VrlHeader& h, const proto::kpw::Response& r);

  std::unique_ptr<link::KpwEndpoint> endpoint_;
  IQvKpwAsyncRes* sink_ = nullptr;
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
