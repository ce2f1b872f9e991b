#include <cstdlib>

#include "proxy_internal.h"
#include "runtime/link/router_address.h"
#include "runtime/proto/errors.h"

namespace qvrt::evtlogproxy {

namespace kpw = proto::kpw;
namespace el = proto::eventlog;
using namespace QvAtlCom;

namespace {

// Time-out of each request to the logger: QV_KPW_TIMEOUT_MS, default 5000 ms.
std::chrono::milliseconds RequestTimeout() {
  const char* v = std::getenv("QV_KPW_TIMEOUT_MS");
  if (v && *v) {
    char* end = nullptr;
    unsigned long ms = std::strtoul(v, &end, 10);
    if (end && *end == 0 && ms > 0 && ms <= 600000) return std::chrono::milliseconds(ms);
  }
  return std::chrono::milliseconds(5000);
}

// The larger of the header error and the body result, as a result code.
HRESULT ReplyResult(const link::KpwEndpoint::Reply& r) { return proto::KpwHr(r.error ? r.error : r.response.result); }

constexpr std::uint32_t kMaxAlarmList = 16u << 20;

}  // namespace

Connection::~Connection() {
  Disconnect();
  UnadviseAll();
}

HRESULT Connection::Connect(const char* netIdText) {
  Disconnect();
  std::lock_guard<std::mutex> lock(stateMu_);
  auto netId = proto::NetId::Parse(netIdText ? netIdText : "");
  if (!netId) return QVEVTLOG_E_BAD_NET_ID;
  auto router = link::RouterAddressFromEnvironment();
  if (!router) return QVEVTLOG_E_NO_ROUTER;
  timeout_ = RequestTimeout();

  link::KpwEndpoint::Callbacks cb;
  cb.onRequest = [this](const proto::VrlHeader& h, const kpw::Request& q) { OnRequest(h, q); };
  cb.onClosed = [this] { connected_ = false; };
  auto endpoint = link::KpwEndpoint::Open(*router, 0, std::move(cb));
  if (!endpoint) return proto::KpwHr(proto::err::kPortDisabled);
  proto::NetId local = endpoint->address().netId;
  const proto::NetId loopback{{127, 0, 0, 1, 1, 1}};
  target_ = {(*netId == proto::NetId{} || *netId == loopback) ? local : *netId, el::kPort};

  {
    std::lock_guard<std::mutex> q(queueMu_);
    stop_ = false;
    queue_.clear();
  }
  delivery_ = std::thread([self = shared_from_this()] { self->DeliveryLoop(); });
  endpoint_ = std::move(endpoint);

  HRESULT hr = S_OK;
  auto info = endpoint_->Call(target_, kpw::kReadDeviceInfo, kpw::EncodeReadDeviceInfoRequest(), timeout_);
  hr = ReplyResult(info);
  if (hr == S_OK && info.response.name != el::kDeviceName) hr = QVEVTLOG_E_NO_EVENT_LOGGER;
  if (hr == S_OK) {
    kpw::NotificationAttrib attrib;
    attrib.transMode = kpw::kTransServerOnChange;
    auto add = endpoint_->Call(target_, kpw::kAddNotification,
                               kpw::EncodeAddNotificationRequest(el::kNotifications, 0, attrib), timeout_);
    hr = ReplyResult(add);
    notification_ = add.response.handle;
  }
  if (hr != S_OK) {
    endpoint_->Close();
    endpoint_.reset();
    StopDelivery();
    return hr;
  }
  connected_ = true;
  return S_OK;
}

void Connection::Disconnect() {
  std::unique_ptr<link::KpwEndpoint> endpoint;
  {
    std::lock_guard<std::mutex> lock(stateMu_);
    if (endpoint_ && connected_.load() && endpoint_->IsUp())
      endpoint_->Call(target_, kpw::kDelNotification, kpw::EncodeDelNotificationRequest(notification_), timeout_);
    connected_ = false;
    endpoint = std::move(endpoint_);
    if (endpoint) endpoint->Close();
  }
  StopDelivery();
}

bool Connection::IsConnected() const { return connected_.load(); }

HRESULT Connection::ReadActiveAlarms(std::vector<el::Record>& out) {
  std::lock_guard<std::mutex> lock(stateMu_);
  if (!endpoint_ || !connected_.load()) return QVEVTLOG_E_NOT_CONNECTED;
  auto r = endpoint_->Call(target_, kpw::kRead, kpw::EncodeReadRequest(el::kActiveAlarms, 0, kMaxAlarmList), timeout_);
  HRESULT hr = ReplyResult(r);
  if (hr != S_OK) return hr;
  auto list = el::DecodeRecordList(r.response.data);
  if (!list) return QVEVTLOG_E_BAD_RECORD;
  out = std::move(*list);
  return S_OK;
}

HRESULT Connection::Confirm(std::uint32_t instanceId) {
  std::lock_guard<std::mutex> lock(stateMu_);
  if (!endpoint_ || !connected_.load()) return QVEVTLOG_E_NOT_CONNECTED;
  auto r = endpoint_->Call(target_, kpw::kWrite, kpw::EncodeWriteRequest(el::kConfirm, instanceId, {}), timeout_);
  return ReplyResult(r);
}

HRESULT Connection::Advise(IUnknown* sink, std::uint32_t* cookie) {
  if (!sink || !cookie) return E_POINTER;
  void* p = nullptr;
  if (FAILED(sink->QueryInterface(IID__IQvEventLoggerEvents, &p)) || !p) {
    p = nullptr;
    if (FAILED(sink->QueryInterface(IID_IDispatch, &p)) || !p) return CONNECT_E_CANNOTCONNECT;
  }
  std::lock_guard<std::mutex> lock(sinkMu_);
  *cookie = nextCookie_++;
  sinks_[*cookie] = static_cast<IDispatch*>(p);
  return S_OK;
}

HRESULT Connection::Unadvise(std::uint32_t cookie) {
  IDispatch* sink = nullptr;
  {
    std::lock_guard<std::mutex> lock(sinkMu_);
    auto it = sinks_.find(cookie);
    if (it == sinks_.end()) return CONNECT_E_NOCONNECTION;
    sink = it->second;
    sinks_.erase(it);
  }
  sink->Release();
  return S_OK;
}

void Connection::UnadviseAll() {
  std::map<std::uint32_t, IDispatch*> sinks;
  {
    std::lock_guard<std::mutex> lock(sinkMu_);
    sinks.swap(sinks_);
  }
  for (auto& [cookie, sink] : sinks) sink->Release();
}

void Connection::OnRequest(const proto::VrlHeader& h, const kpw::Request& q) {
  if (q.command != kpw::kDeviceNotification || h.source != target_) return;
  std::lock_guard<std::mutex> lock(queueMu_);
  kpw::ForEachNotificationSample(q.data, [&](std::uint64_t, std::uint32_t, proto::ByteView sample) {
    if (auto rec = el::DecodeRecord(sample)) queue_.push_back(std::move(*rec));
  });
  queueCv_.notify_one();
}

void Connection::DeliveryLoop() {
  for (;;) {
    el::Record rec;
    {
      std::unique_lock<std::mutex> lock(queueMu_);
      queueCv_.wait(lock, [&] { return stop_ || !queue_.empty(); });
      if (stop_) return;
      rec = std::move(queue_.front());
      queue_.pop_front();
    }
    Deliver(rec);
  }
}

void Connection::Deliver(const el::Record& record) {
  DISPID id = DISPID_QvOnMessageSent;
  switch (record.kind) {
    case el::kRaised: id = DISPID_QvOnAlarmRaised; break;
    case el::kCleared: id = DISPID_QvOnAlarmCleared; break;
    case el::kConfirmed: id = DISPID_QvOnAlarmConfirmed; break;
    default: break;
  }
  std::vector<IDispatch*> sinks;
  {
    std::lock_guard<std::mutex> lock(sinkMu_);
    for (auto& [cookie, sink] : sinks_) {
      sink->AddRef();
      sinks.push_back(sink);
    }
  }
  if (sinks.empty()) return;
  IDispatch* item = MakeItem(record, shared_from_this());
  for (IDispatch* sink : sinks) {
    VARIANT args[2]{};
    DISPPARAMS params{};
    params.rgvarg = args;
    if (id == DISPID_QvOnAlarmCleared || id == DISPID_QvOnAlarmConfirmed) {
      args[0].vt = VT_BOOL;
      args[0].boolVal = record.remove ? VARIANT_TRUE : VARIANT_FALSE;
      args[1].vt = VT_DISPATCH;
      args[1].pdispVal = item;
      params.cArgs = 2;
    } else {
      args[0].vt = VT_DISPATCH;
      args[0].pdispVal = item;
      params.cArgs = 1;
    }
    sink->Invoke(id, GUID_NULL, 0, DISPATCH_METHOD, &params, nullptr, nullptr, nullptr);
    sink->Release();
  }
  item->Release();
}

void Connection::StopDelivery() {
  {
    std::lock_guard<std::mutex> lock(queueMu_);
    stop_ = true;
    queue_.clear();
    queueCv_.notify_all();
  }
  if (!delivery_.joinable()) return;
  // A sink may end the connection from within a delivery: the thread then
  // finishes by itself.
  if (delivery_.get_id() == std::this_thread::get_id())
    delivery_.detach();
  else
    delivery_.join();
}

}  // namespace qvrt::evtlogproxy
