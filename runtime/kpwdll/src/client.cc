// Client side: CreateKpwClient, ConnectTo, the synchronous and asynchronous
// port interfaces.
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <unordered_map>
#include <vector>

#include "atlcom/bstr.h"
#include "kpwdll_internal.h"

namespace qvrt::kpwdll {

namespace kpw = proto::kpw;
namespace err = proto::err;
using proto::Bytes;
using proto::ByteView;
using QvAtlCom::E_INVALIDARG;
using QvAtlCom::E_NOINTERFACE;
using QvAtlCom::E_NOTIMPL;
using QvAtlCom::E_OUTOFMEMORY;
using QvAtlCom::E_POINTER;
using QvAtlCom::IID;
using QvAtlCom::IUnknown;

std::chrono::milliseconds SyncTimeout() {
  const char* env = std::getenv("QV_KPW_TIMEOUT_MS");
  if (env && *env) {
    char* end = nullptr;
    long v = std::strtol(env, &end, 10);
    if (end && *end == '\0' && v > 0 && v <= 3600000) return std::chrono::milliseconds(v);
  }
  return std::chrono::milliseconds(5000);
}

std::uint64_t FileTimeNow() {
  auto since = std::chrono::system_clock::now().time_since_epoch();
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(since).count() / 100) +
         116444736000000000ull;
}

void DestroyOffThread(std::thread::id receiveThread, std::shared_ptr<void> owner) {
  if (owner && receiveThread == std::this_thread::get_id() && owner.use_count() == 1)
    std::thread([o = std::move(owner)]() mutable { o.reset(); }).detach();
}

// --- Port link -----------------------------------------------------------------------

std::shared_ptr<link::KpwEndpoint> PortLink::Get() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (closed_) return nullptr;
    if (endpoint_ && endpoint_->IsUp()) return endpoint_;
  }
  std::lock_guard<std::mutex> opening(openMu_);
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (closed_) return nullptr;
    if (endpoint_ && endpoint_->IsUp()) return endpoint_;  // opened meanwhile
  }
  std::shared_ptr<link::KpwEndpoint> fresh = open_();
  if (!fresh) return nullptr;
  std::shared_ptr<link::KpwEndpoint> old;
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (closed_) {
      old = std::move(fresh);
    } else {
      old = std::move(endpoint_);
      endpoint_ = fresh;
      // A link cannot be ended from inside its own callback: keep it until the port goes.
      if (old && old->OnReceiveThread()) retired_.push_back(std::move(old));
    }
  }
  if (old) old->Close();  // its receive thread has ended or ends now
  std::lock_guard<std::mutex> lock(mu_);
  return closed_ ? nullptr : endpoint_;
}

std::shared_ptr<link::KpwEndpoint> PortLink::Current() {
  std::lock_guard<std::mutex> lock(mu_);
  return endpoint_;
}

void PortLink::Close() {
  std::shared_ptr<link::KpwEndpoint> last;
  std::vector<std::shared_ptr<link::KpwEndpoint>> retired;
  {
    std::lock_guard<std::mutex> lock(mu_);
    closed_ = true;
    last = std::move(endpoint_);
    retired.swap(retired_);
  }
  if (last) last->Close();  // no callback runs after this
  for (auto& r : retired) r->Close();
}

// --- Port core -----------------------------------------------------------------------

namespace {

std::int64_t SteadyNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// A link opened before an outage ended and found gone this soon after its
// end went in that outage (its receive thread saw the end of the stream
// late): the router does not come back and go again within this time.
constexpr std::int64_t kLateLossNs = 2'000'000'000;

// Per sink (the user of a group of ports): how many ports use it, its
// outages (losses of its ports' links until one of them comes back count as
// one) and the last one its user was told of by a failed request.
struct SinkLosses {
  std::size_t ports = 0;
  std::uint64_t outage = 0;
  bool open = false;
  std::int64_t closedNs = 0;  // when the last outage ended
  std::uint64_t reported = 0;
};
std::mutex g_sinkLossMutex;  // taken after a port's loss lock
std::unordered_map<const void*, SinkLosses>& SinkLossTable() {
  static auto* table = new std::unordered_map<const void*, SinkLosses>();  // outlives every port
  return *table;
}

}  // namespace

void PortCore::NoteLoss() {
  std::lock_guard<std::mutex> own(lossMu_);
  if (outage_ != 0) return;
  std::lock_guard<std::mutex> lock(g_sinkLossMutex);
  SinkLosses& s = SinkLossTable()[SinkKey()];
  const bool late = s.outage != 0 && linkOpenedNs_ < s.closedNs && SteadyNs() - s.closedNs < kLateLossNs;
  if (!s.open && !late) {
    ++s.outage;
    s.open = true;
  }
  outage_ = s.outage;
}

void PortCore::NoteReported() {
  std::lock_guard<std::mutex> lock(g_sinkLossMutex);
  SinkLosses& s = SinkLossTable()[SinkKey()];
  s.reported = s.outage;
}

void PortCore::NoteRequestLost() {
  NoteLoss();
  NoteReported();
}

std::shared_ptr<link::KpwEndpoint> PortCore::Link() {
  std::shared_ptr<link::KpwEndpoint> current = link_.Current();
  if (current && current->IsUp()) return current;
  if (current) NoteLoss();
  std::shared_ptr<link::KpwEndpoint> fresh = link_.Get();
  if (!fresh) {
    NoteReported();
    return nullptr;
  }
  if (!current) return fresh;
  // The link is back: the sink's outage ends; this request fails when the
  // user has not been told of the outage this port's loss belongs to.
  bool told;
  {
    std::lock_guard<std::mutex> own(lossMu_);
    std::lock_guard<std::mutex> lock(g_sinkLossMutex);
    SinkLosses& s = SinkLossTable()[SinkKey()];
    if (s.open) {
      s.open = false;
      s.closedNs = linkOpenedNs_;  // links opened from then on are not of this outage
    }
    told = outage_ == 0 || s.reported >= outage_;
    if (!told) s.reported = outage_;
    outage_ = 0;
  }
  return told ? fresh : nullptr;
}

PortCore::PortCore()
    : link_([this]() -> std::unique_ptr<link::KpwEndpoint> {
        auto router = link::RouterAddressFromEnvironment();
        if (!router) return nullptr;
        std::uint64_t gen;
        {
          std::lock_guard<std::mutex> own(lossMu_);
          gen = ++linkGen_;
          linkOpenedNs_ = SteadyNs();
        }
        link::KpwEndpoint::Callbacks cb;
        cb.onRequest = [this](const proto::VrlHeader& h, const kpw::Request& q) { OnRequest(h, q); };
        cb.onResponse = [this](const proto::VrlHeader& h, const kpw::Response& r) { OnResponse(h, r); };
        cb.onSystemState = [this](bool) { receiveThread_.store(std::this_thread::get_id()); };
        cb.onClosed = [this, gen] {
          receiveThread_.store(std::this_thread::get_id());
          bool current;
          {
            std::lock_guard<std::mutex> own(lossMu_);
            current = gen == linkGen_;
          }
          if (current) NoteLoss();  // a link replaced already is no loss of the port
        };
        return link::KpwEndpoint::Open(*router, 0, std::move(cb));
      }) {}

std::shared_ptr<PortCore> PortCore::Open(IQvKpwAsyncRes* sink, HRESULT* hr) {
  if (!link::RouterAddressFromEnvironment()) {
    *hr = Hr(err::kPortDisabled);
    return nullptr;
  }
  std::shared_ptr<PortCore> core(new PortCore());
  core->timeout_ = SyncTimeout();
  if (sink) {
    sink->AddRef();
    core->sink_ = sink;
  }
  {
    std::lock_guard<std::mutex> lock(g_sinkLossMutex);
    ++SinkLossTable()[core->SinkKey()].ports;
  }
  if (!core->link_.Get()) {
    *hr = Hr(err::kPortDisabled);
    return nullptr;
  }
  *hr = 0;
  return core;
}

PortCore::~PortCore() {
  link_.Close();  // no callback runs after this
  {
    std::lock_guard<std::mutex> lock(g_sinkLossMutex);
    auto& table = SinkLossTable();
    auto it = table.find(SinkKey());
    if (it != table.end() && --it->second.ports == 0) table.erase(it);
  }
  if (sink_) sink_->Release();
}

proto::VrlAddress PortCore::Resolve(const link::KpwEndpoint& via, const VrlNetId& id, std::uint16_t port) {
  proto::VrlAddress a;
  for (int i = 0; i < 6; ++i) a.netId.b[i] = id.b[i];
  a.port = port;
  if (a.netId.IsZero() || a.netId == proto::NetId::Loopback()) a.netId = via.address().netId;
  return a;
}

void PortCore::OnRequest(const proto::VrlHeader& h, const kpw::Request& q) {
  receiveThread_.store(std::this_thread::get_id());
  if (q.command != kpw::kDeviceNotification || !sink_) return;
  VrlAddr source = FromAddress(h.source);
  std::vector<std::uint8_t> buf;
  kpw::ForEachNotificationSample(q.data, [&](std::uint64_t time, std::uint32_t handle, ByteView sample) {
    buf.assign(offsetof(KpwNotificationHeader2, data) + std::max<std::size_t>(sample.size(), 1), 0);
    auto* note = reinterpret_cast<KpwNotificationHeader2*>(buf.data());
    note->nTimeStamp = static_cast<std::int64_t>(time);
    note->hNotification = handle;
    note->cbSampleSize = static_cast<std::uint32_t>(sample.size());
    if (!sample.empty()) std::memcpy(note->data, sample.data(), sample.size());
    sink_->KpwSyncNotificationRes(&source, note,
                                  static_cast<std::uint32_t>(offsetof(KpwNotificationHeader2, data) + sample.size()));
  });
}

void PortCore::OnResponse(const proto::VrlHeader& h, const kpw::Response& r) {
  receiveThread_.store(std::this_thread::get_id());
  if (!sink_) return;
  VrlAddr addr = FromAddress(h.source);
  HRESULT res = Hr(r.result);
  void* data = const_cast<std::uint8_t*>(r.data.data());
  auto len = static_cast<std::uint32_t>(r.data.size());
  switch (h.command) {
    case kpw::kWrite: sink_->WriteRes(&addr, h.invokeId, res); break;
    case kpw::kRead: sink_->ReadRes(&addr, h.invokeId, res, len, len ? data : nullptr); break;
    case kpw::kReadWrite: sink_->ReadWriteRes(&addr, h.invokeId, res, len, len ? data : nullptr); break;
    case kpw::kWriteControl: sink_->WriteControlRes(&addr, h.invokeId, res); break;
    case kpw::kReadState: sink_->ReadStateRes(&addr, h.invokeId, res, r.kpwState, r.deviceState, 0, nullptr); break;
    case kpw::kReadDeviceInfo: {
      QvAtlCom::BSTR name = QvAtlCom::SysAllocString(r.name.c_str());
      sink_->ReadDeviceInfoRes(&addr, h.invokeId, res, name, KpwVersion{r.major, r.minor, r.build});
      QvAtlCom::SysFreeString(name);
      break;
    }
    case kpw::kAddNotification: sink_->AddDeviceNotificationRes(&addr, h.invokeId, res, r.handle); break;
    case kpw::kDelNotification: sink_->DelDeviceNotificationRes(&addr, h.invokeId, res); break;
    case kpw::kDeviceNotification: sink_->DeviceNotificationRes(&addr, h.invokeId, res, 0, nullptr); break;
    default: break;
  }
}

namespace {

// --- Synchronous port ----------------------------------------------------------------

class SyncPort final : public IQvKpwSync {
 public:
  SyncPort(std::shared_ptr<PortCore> core, VrlNetId netId, std::uint16_t port)
      : core_(std::move(core)), netId_(netId), port_(port) {}
  ~SyncPort() {
    std::thread::id rt = core_->ReceiveThread();
    DestroyOffThread(rt, std::move(core_));
  }

  HRESULT QueryInterface(const IID& iid, void** out) override {
    if (!out) return E_POINTER;
    if (iid == QvAtlCom::IID_IUnknown || iid == IID_IQvKpwSync) {
      *out = static_cast<IQvKpwSync*>(this);
      AddRef();
      return 0;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  std::uint32_t AddRef() override { return refs_.Add(); }
  std::uint32_t Release() override {
    std::uint32_t n = refs_.Drop();
    if (n == 0) delete this;
    return n;
  }

  HRESULT Write(std::uint32_t group, std::uint32_t offset, std::uint32_t length, void* data) override {
    if (length && !data) return E_POINTER;
    link::KpwEndpoint::Reply r;
    return Call(kpw::kWrite, kpw::EncodeWriteRequest(group, offset, View(data, length)), r);
  }
  HRESULT Read(std::uint32_t group, std::uint32_t offset, std::uint32_t length, void* buffer) override {
    std::uint32_t n = 0;
    return ReadEx(group, offset, length, buffer, &n);
  }
  HRESULT ReadEx(std::uint32_t group, std::uint32_t offset, std::uint32_t length, void* buffer,
                 std::uint32_t* bytesRead) override {
    if (length && !buffer) return E_POINTER;
    if (bytesRead) *bytesRead = 0;
    link::KpwEndpoint::Reply r;
    HRESULT hr = Call(kpw::kRead, kpw::EncodeReadRequest(group, offset, length), r);
    if (hr == 0) Copy(r, length, buffer, bytesRead);
    return hr;
  }
  HRESULT ReadWrite(std::uint32_t group, std::uint32_t offset, std::uint32_t readLength, void* readBuffer,
                    std::uint32_t writeLength, void* writeData, std::uint32_t* bytesRead) override {
    if ((readLength && !readBuffer) || (writeLength && !writeData)) return E_POINTER;
    if (bytesRead) *bytesRead = 0;
    link::KpwEndpoint::Reply r;
    HRESULT hr =
        Call(kpw::kReadWrite, kpw::EncodeReadWriteRequest(group, offset, readLength, View(writeData, writeLength)), r);
    if (hr == 0) Copy(r, readLength, readBuffer, bytesRead);
    return hr;
  }
  HRESULT WriteControl(std::uint16_t kpwState, std::uint16_t deviceState, std::uint32_t length, void* data) override {
    if (length && !data) return E_POINTER;
    link::KpwEndpoint::Reply r;
    return Call(kpw::kWriteControl, kpw::EncodeWriteControlRequest(kpwState, deviceState, View(data, length)), r);
  }
  HRESULT ReadDeviceInfo(QvAtlCom::BSTR* name, KpwVersion* version) override {
    if (!name || !version) return E_POINTER;
    *name = nullptr;
    *version = KpwVersion{};
    link::KpwEndpoint::Reply r;
    HRESULT hr = Call(kpw::kReadDeviceInfo, kpw::EncodeReadDeviceInfoRequest(), r);
    if (hr != 0) return hr;
    *version = KpwVersion{r.response.major, r.response.minor, r.response.build};
    if (!r.response.name.empty()) {
      *name = QvAtlCom::SysAllocString(r.response.name.c_str());
      if (!*name) return E_OUTOFMEMORY;
    }
    return 0;
  }
  HRESULT ReadState(std::uint16_t* kpwState, std::uint16_t* deviceState, std::uint32_t* reserved1,
                    std::uint32_t* reserved2) override {
    if (!kpwState || !deviceState) return E_POINTER;
    if (reserved1) *reserved1 = 0;
    if (reserved2) *reserved2 = 0;
    link::KpwEndpoint::Reply r;
    HRESULT hr = Call(kpw::kReadState, kpw::EncodeReadStateRequest(), r);
    *kpwState = hr == 0 ? r.response.kpwState : 0;
    *deviceState = hr == 0 ? r.response.deviceState : 0;
    return hr;
  }
  HRESULT AddDeviceNotification(std::uint32_t group, std::uint32_t offset, KpwNotificationAttrib* attrib,
                                std::uint32_t /*user*/, std::uint32_t* handle) override {
    if (!attrib || !handle) return E_POINTER;
    *handle = 0;
    kpw::NotificationAttrib a;
    a.sampleLength = attrib->cbLength;
    a.transMode = attrib->nTransMode;
    a.maxDelay = attrib->nMaxDelay;
    a.cycleTime = attrib->nCycleTime;
    std::memcpy(a.reserved.data(), attrib->reserved, sizeof attrib->reserved);
    link::KpwEndpoint::Reply r;
    HRESULT hr = Call(kpw::kAddNotification, kpw::EncodeAddNotificationRequest(group, offset, a), r);
    if (hr == 0) *handle = r.response.handle;
    return hr;
  }
  HRESULT DelDeviceNotification(std::uint32_t handle) override {
    link::KpwEndpoint::Reply r;
    return Call(kpw::kDelNotification, kpw::EncodeDelNotificationRequest(handle), r);
  }

 private:
  static ByteView View(void* data, std::uint32_t length) {
    return length ? ByteView(static_cast<const std::uint8_t*>(data), length) : ByteView();
  }
  HRESULT Call(std::uint16_t command, const Bytes& body, link::KpwEndpoint::Reply& r) {
    auto ep = core_->Link();
    if (!ep) return Hr(err::kPortNotConnected);
    r = ep->Call(PortCore::Resolve(*ep, netId_, port_), command, body, core_->Timeout());
    if (r.error == err::kPortNotConnected && !ep->IsUp()) core_->NoteRequestLost();  // the link went meanwhile
    if (r.error) return Hr(r.error);
    return Hr(r.response.result);
  }
  static void Copy(const link::KpwEndpoint::Reply& r, std::uint32_t capacity, void* buffer, std::uint32_t* bytesRead) {
    std::size_t n = std::min<std::size_t>(r.response.data.size(), capacity);
    if (n) std::memcpy(buffer, r.response.data.data(), n);
    if (bytesRead) *bytesRead = static_cast<std::uint32_t>(n);
  }

  RefCount refs_;
  std::shared_ptr<PortCore> core_;
  VrlNetId netId_;  // resolved at each call: the local net id is the current router's
  std::uint16_t port_;
};

// --- Asynchronous port ---------------------------------------------------------------

class AsyncPort final : public IQvKpwAsync, public IQvKpwHelper {
 public:
  explicit AsyncPort(std::shared_ptr<PortCore> core) : core_(std::move(core)) {}
  ~AsyncPort() {
    std::thread::id rt = core_->ReceiveThread();
    DestroyOffThread(rt, std::move(core_));
  }

  HRESULT QueryInterface(const IID& iid, void** out) override {
    if (!out) return E_POINTER;
    if (iid == QvAtlCom::IID_IUnknown || iid == IID_IQvKpwAsync) {
      *out = static_cast<IQvKpwAsync*>(this);
    } else if (iid == IID_IQvKpwHelper) {
      *out = static_cast<IQvKpwHelper*>(this);
    } else {
      *out = nullptr;
      return E_NOINTERFACE;
    }
    AddRef();
    return 0;
  }
  std::uint32_t AddRef() override { return refs_.Add(); }
  std::uint32_t Release() override {
    std::uint32_t n = refs_.Drop();
    if (n == 0) delete this;
    return n;
  }

  HRESULT GetVrlAddr(VrlAddr* addr) override {
    if (!addr) return E_POINTER;
    // The address of the last link: asking for it neither opens a link nor
    // takes the report of a lost one from the next request.
    auto ep = core_->CurrentLink();
    *addr = ep ? FromAddress(ep->address()) : VrlAddr{};
    return 0;
  }

  HRESULT Write(VrlAddr* addr, std::uint32_t id, std::uint32_t group, std::uint32_t offset, std::uint32_t length,
                void* data) override {
    if (length && !data) return E_POINTER;
    return Send(addr, id, kpw::kWrite, kpw::EncodeWriteRequest(group, offset, View(data, length)));
  }
  HRESULT Read(VrlAddr* addr, std::uint32_t id, std::uint32_t group, std::uint32_t offset,
               std::uint32_t length) override {
    return Send(addr, id, kpw::kRead, kpw::EncodeReadRequest(group, offset, length));
  }
  HRESULT ReadWrite(VrlAddr* addr, std::uint32_t id, std::uint32_t group, std::uint32_t offset,
                    std::uint32_t readLength, std::uint32_t writeLength, void* data) override {
    if (writeLength && !data) return E_POINTER;
    return Send(addr, id, kpw::kReadWrite,
                kpw::EncodeReadWriteRequest(group, offset, readLength, View(data, writeLength)));
  }
  HRESULT WriteControl(VrlAddr* addr, std::uint32_t id, std::uint16_t kpwState, std::uint16_t deviceState,
                       std::uint32_t length, void* data) override {
    if (length && !data) return E_POINTER;
    return Send(addr, id, kpw::kWriteControl,
                kpw::EncodeWriteControlRequest(kpwState, deviceState, View(data, length)));
  }
  HRESULT ReadState(VrlAddr* addr, std::uint32_t id) override {
    return Send(addr, id, kpw::kReadState, kpw::EncodeReadStateRequest());
  }
  HRESULT ReadDeviceInfo(VrlAddr* addr, std::uint32_t id) override {
    return Send(addr, id, kpw::kReadDeviceInfo, kpw::EncodeReadDeviceInfoRequest());
  }
  HRESULT AddDeviceNotification(VrlAddr* addr, std::uint32_t id, std::uint32_t group, std::uint32_t offset,
                                KpwNotificationAttrib* attrib) override {
    if (!attrib) return E_POINTER;
    kpw::NotificationAttrib a;
    a.sampleLength = attrib->cbLength;
    a.transMode = attrib->nTransMode;
    a.maxDelay = attrib->nMaxDelay;
    a.cycleTime = attrib->nCycleTime;
    std::memcpy(a.reserved.data(), attrib->reserved, sizeof attrib->reserved);
    return Send(addr, id, kpw::kAddNotification, kpw::EncodeAddNotificationRequest(group, offset, a));
  }
  HRESULT DelDeviceNotification(VrlAddr* addr, std::uint32_t id, std::uint32_t handle) override {
    return Send(addr, id, kpw::kDelNotification, kpw::EncodeDelNotificationRequest(handle));
  }
  HRESULT DeviceNotification(VrlAddr* addr, std::uint32_t id, std::uint32_t length, void* stream) override {
    if (length && !stream) return E_POINTER;
    return Send(addr, id, kpw::kDeviceNotification, kpw::EncodeDeviceNotificationRequest(View(stream, length)));
  }

 private:
  static ByteView View(void* data, std::uint32_t length) {
    return length ? ByteView(static_cast<const std::uint8_t*>(data), length) : ByteView();
  }
  HRESULT Send(VrlAddr* addr, std::uint32_t id, std::uint16_t command, const Bytes& body) {
    if (!addr) return E_POINTER;
    auto ep = core_->Link();
    if (!ep) return Hr(err::kPortNotConnected);
    std::uint32_t e = ep->SendRequest(PortCore::Resolve(*ep, addr->netId, addr->port), id, command, body);
    if (e == err::kPortNotConnected) core_->NoteRequestLost();  // the link went meanwhile
    return Hr(e);
  }

  RefCount refs_;
  std::shared_ptr<PortCore> core_;
};

// --- Client object -------------------------------------------------------------------

class ClientObject final : public IQvKpwClient, public IQvKpwClient3 {
 public:
  HRESULT QueryInterface(const IID& iid, void** out) override {
    if (!out) return E_POINTER;
    if (iid == QvAtlCom::IID_IUnknown || iid == IID_IQvKpwClient) {
      *out = static_cast<IQvKpwClient*>(this);
    } else if (iid == IID_IQvKpwClient3) {
      *out = static_cast<IQvKpwClient3*>(this);
    } else {
      *out = nullptr;
      return E_NOINTERFACE;
    }
    AddRef();
    return 0;
  }
  std::uint32_t AddRef() override { return refs_.Add(); }
  std::uint32_t Release() override {
    std::uint32_t n = refs_.Drop();
    if (n == 0) delete this;
    return n;
  }

  HRESULT ConnectTo(VrlNetId* netId, std::uint16_t port, IQvKpwAsyncRes* sink, IQvKpwSync** sync, IQvKpwAsync** async,
                    KpwConnectReserved) override {
    return Connect(netId, port, sink, sync, async);
  }
  HRESULT Unused1() override { return E_NOTIMPL; }
  HRESULT Unused2() override { return E_NOTIMPL; }
  HRESULT Unused3() override { return E_NOTIMPL; }
  HRESULT ConnectTo(VrlNetId* netId, std::uint16_t port, IQvKpwAsyncRes* sink, IQvKpwSync** sync, IQvKpwAsync** async,
                    std::uint32_t, std::uint32_t) override {
    return Connect(netId, port, sink, sync, async);
  }

 private:
  HRESULT Connect(VrlNetId* netId, std::uint16_t port, IQvKpwAsyncRes* sink, IQvKpwSync** sync, IQvKpwAsync** async) {
    if (!netId) return E_POINTER;
    if (!sync && !async) return E_INVALIDARG;
    if (sync) *sync = nullptr;
    if (async) *async = nullptr;
    HRESULT hr;
    auto core = PortCore::Open(sink, &hr);
    if (!core) return hr;
    if (sync) *sync = new SyncPort(core, *netId, port);
    if (async) *async = new AsyncPort(core);
    return 0;
  }

  RefCount refs_;
};

}  // namespace
}  // namespace qvrt::kpwdll

extern "C" QV_KPWDLL_API QvAtlCom::HRESULT CreateKpwClient(QvAtlCom::IUnknown** object) {
  if (!object) return QvAtlCom::E_POINTER;
  *object = static_cast<IQvKpwClient*>(new qvrt::kpwdll::ClientObject());
  return 0;
}
