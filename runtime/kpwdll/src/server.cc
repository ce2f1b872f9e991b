// Server side: CreateKpwServer, port registration, the answer object and
// the report log.
#include <syslog.h>

#include <condition_variable>
#include <cstring>
#include <string>

#include "atlcom/bstr.h"
#include "kpwdll_internal.h"
#include "runtime/proto/records.h"

namespace qvrt::kpwdll {

namespace kpw = proto::kpw;
namespace err = proto::err;
using proto::Bytes;
using proto::ByteView;
using QvAtlCom::E_FAIL;
using QvAtlCom::E_NOINTERFACE;
using QvAtlCom::E_NOTIMPL;
using QvAtlCom::E_POINTER;
using QvAtlCom::IID;

namespace {

// The registered port: requests go to the handler, answers come back
// through the answer object. When the router goes (stopped or restarted) a
// watch thread registers the same port again as soon as a router answers.
class ServerCore {
 public:
  static constexpr std::chrono::milliseconds kReregisterEvery{500};

  ServerCore(IQvKpwAsync* handler)
      : handler_(handler), link_([this]() -> std::unique_ptr<link::KpwEndpoint> {
          auto router = link::RouterAddressFromEnvironment();
          if (!router) return nullptr;
          link::KpwEndpoint::Callbacks cb;
          cb.onRequest = [this](const proto::VrlHeader& h, const kpw::Request& q) { Dispatch(h, q); };
          cb.onClosed = [this] { Wake(); };
          return link::KpwEndpoint::Open(*router, port_, std::move(cb));
        }) {
    handler_->AddRef();
  }
  ~ServerCore() {
    {
      std::lock_guard<std::mutex> lock(watchMu_);
      stop_ = true;
    }
    watchCv_.notify_all();
    if (watch_.joinable()) watch_.join();
    link_.Close();
    handler_->Release();
  }

  HRESULT Open(std::uint16_t port) {
    auto router = link::RouterAddressFromEnvironment();
    if (!router) return Hr(err::kPortDisabled);
    std::string why;
    if (!link::ConnectRouterSocket(*router, &why).Valid()) return Hr(err::kPortDisabled);
    port_ = port;
    if (!link_.Get()) return Hr(err::kPortInUse);  // the router refuses a port that is taken
    watch_ = std::thread([this] { Watch(); });
    return 0;
  }

  HRESULT Answer(VrlAddr* addr, std::uint32_t invokeId, std::uint16_t command, const Bytes& body) {
    if (!addr) return E_POINTER;
    auto ep = link_.Current();
    if (!ep) return Hr(err::kPortNotConnected);
    return Hr(ep->SendResponse(ToAddress(*addr), invokeId, command, body));
  }

  // The registered link, null while the port is not registered.
  std::shared_ptr<link::KpwEndpoint> Endpoint() {
    auto ep = link_.Current();
    return ep && ep->IsUp() ? ep : nullptr;
  }
  std::thread::id ReceiveThread() const { return receiveThread_.load(); }

 private:
  void Wake() {
    receiveThread_.store(std::this_thread::get_id());
    watchCv_.notify_all();
  }
  // Registers the port again whenever its link went, until the port ends.
  void Watch() {
    std::unique_lock<std::mutex> lock(watchMu_);
    while (!stop_) {
      watchCv_.wait_for(lock, kReregisterEvery);
      if (stop_) break;
      auto ep = link_.Current();
      if (ep && ep->IsUp()) continue;
      lock.unlock();
      link_.Get();
      lock.lock();
    }
  }

  void Dispatch(const proto::VrlHeader& h, const kpw::Request& q) {
    receiveThread_.store(std::this_thread::get_id());
    VrlAddr from = FromAddress(h.source);
    void* data = const_cast<std::uint8_t*>(q.data.data());
    auto len = static_cast<std::uint32_t>(q.data.size());
    switch (q.command) {
      case kpw::kWrite: handler_->Write(&from, h.invokeId, q.group, q.offset, len, data); break;
      case kpw::kRead: handler_->Read(&from, h.invokeId, q.group, q.offset, q.readLength); break;
      case kpw::kReadWrite: handler_->ReadWrite(&from, h.invokeId, q.group, q.offset, q.readLength, len, data); break;
      case kpw::kWriteControl: handler_->WriteControl(&from, h.invokeId, q.kpwState, q.deviceState, len, data); break;
      case kpw::kReadState: handler_->ReadState(&from, h.invokeId); break;
      case kpw::kReadDeviceInfo: handler_->ReadDeviceInfo(&from, h.invokeId); break;
      case kpw::kAddNotification: {
        KpwNotificationAttrib a{};
        a.cbLength = q.attrib.sampleLength;
        a.nTransMode = q.attrib.transMode;
        a.nMaxDelay = q.attrib.maxDelay;
        a.nCycleTime = q.attrib.cycleTime;
        std::memcpy(a.reserved, q.attrib.reserved.data(), sizeof a.reserved);
        handler_->AddDeviceNotification(&from, h.invokeId, q.group, q.offset, &a);
        break;
      }
      case kpw::kDelNotification: handler_->DelDeviceNotification(&from, h.invokeId, q.handle); break;
      case kpw::kDeviceNotification: handler_->DeviceNotification(&from, h.invokeId, len, data); break;
      default: break;
    }
  }

  IQvKpwAsync* handler_;
  std::uint16_t port_ = 0;
  PortLink link_;
  std::atomic<std::thread::id> receiveThread_{};
  std::mutex watchMu_;
  std::condition_variable watchCv_;
  bool stop_ = false;
  std::thread watch_;
};

// Sends the handler's answers; results 0x9811xxxx go out as xxxx, others unchanged.
class AnswerObject final : public IQvKpwAsyncRes {
 public:
  explicit AnswerObject(std::shared_ptr<ServerCore> core) : core_(std::move(core)) {}
  ~AnswerObject() {
    std::thread::id rt = core_->ReceiveThread();
    DestroyOffThread(rt, std::move(core_));
  }

  HRESULT QueryInterface(const IID& iid, void** out) override {
    if (!out) return E_POINTER;
    if (iid == QvAtlCom::IID_IUnknown || iid == IID_IQvKpwAsyncRes) {
      *out = static_cast<IQvKpwAsyncRes*>(this);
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

  HRESULT WriteRes(VrlAddr* addr, std::uint32_t id, HRESULT result) override {
    return core_->Answer(addr, id, kpw::kWrite, kpw::EncodeResultResponse(proto::KpwWireCode(result)));
  }
  HRESULT ReadRes(VrlAddr* addr, std::uint32_t id, HRESULT result, std::uint32_t length, void* data) override {
    return core_->Answer(addr, id, kpw::kRead, ReadBody(result, length, data));
  }
  HRESULT ReadWriteRes(VrlAddr* addr, std::uint32_t id, HRESULT result, std::uint32_t length, void* data) override {
    return core_->Answer(addr, id, kpw::kReadWrite, ReadBody(result, length, data));
  }
  HRESULT WriteControlRes(VrlAddr* addr, std::uint32_t id, HRESULT result) override {
    return core_->Answer(addr, id, kpw::kWriteControl, kpw::EncodeResultResponse(proto::KpwWireCode(result)));
  }
  HRESULT ReadStateRes(VrlAddr* addr, std::uint32_t id, HRESULT result, std::uint16_t kpwState,
                       std::uint16_t deviceState, std::uint32_t, void*) override {
    return core_->Answer(addr, id, kpw::kReadState,
                         kpw::EncodeReadStateResponse(proto::KpwWireCode(result), kpwState, deviceState));
  }
  HRESULT ReadDeviceInfoRes(VrlAddr* addr, std::uint32_t id, HRESULT result, QvAtlCom::BSTR name,
                            KpwVersion version) override {
    std::string text = name ? std::string(name, QvAtlCom::SysStringByteLen(name)) : std::string();
    return core_->Answer(addr, id, kpw::kReadDeviceInfo,
                         kpw::EncodeDeviceInfoResponse(proto::KpwWireCode(result), version.version, version.revision,
                                                       version.build, text.c_str()));
  }
  HRESULT AddDeviceNotificationRes(VrlAddr* addr, std::uint32_t id, HRESULT result, std::uint32_t handle) override {
    return core_->Answer(addr, id, kpw::kAddNotification,
                         kpw::EncodeAddNotificationResponse(proto::KpwWireCode(result), handle));
  }
  HRESULT DelDeviceNotificationRes(VrlAddr* addr, std::uint32_t id, HRESULT result) override {
    return core_->Answer(addr, id, kpw::kDelNotification, kpw::EncodeResultResponse(proto::KpwWireCode(result)));
  }
  // Notifications are never answered on the wire.
  HRESULT DeviceNotificationRes(VrlAddr*, std::uint32_t, HRESULT, std::uint32_t, void*) override { return 0; }
  HRESULT KpwSyncNotificationRes(VrlAddr*, KpwNotificationHeader2*, std::uint32_t) override { return E_NOTIMPL; }

 private:
  static Bytes ReadBody(HRESULT result, std::uint32_t length, void* data) {
    std::uint32_t wire = proto::KpwWireCode(result);
    if (wire != 0 || !data || length == 0) return kpw::EncodeReadResponse(wire, {});
    return kpw::EncodeReadResponse(wire, ByteView(static_cast<const std::uint8_t*>(data), length));
  }

  RefCount refs_;
  std::shared_ptr<ServerCore> core_;
};

int SyslogPriority(std::int32_t level) {
  switch (level) {
    case 0:
    case 1: return LOG_ERR;
    case 2: return LOG_WARNING;
    default: return LOG_INFO;
  }
}

class ServerObject final : public IQvKpwServer, public IQvKpwServer4, public IQvKpwReportLog {
 public:
  ~ServerObject() {
    std::shared_ptr<ServerCore> core;
    {
      std::lock_guard<std::mutex> lock(mu_);
      core = std::move(core_);
    }
    if (core) {
      std::thread::id rt = core->ReceiveThread();
      DestroyOffThread(rt, std::move(core));
    }
  }

  HRESULT QueryInterface(const IID& iid, void** out) override {
    if (!out) return E_POINTER;
    if (iid == QvAtlCom::IID_IUnknown || iid == IID_IQvKpwServer) {
      *out = static_cast<IQvKpwServer*>(this);
    } else if (iid == IID_IQvKpwServer4) {
      *out = static_cast<IQvKpwServer4*>(this);
    } else if (iid == IID_IQvKpwReportLog) {
      *out = static_cast<IQvKpwReportLog*>(this);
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

  HRESULT Register(std::uint16_t port, std::uint32_t, IQvKpwAsync* handler, IQvKpwAsyncRes** answer,
                   KpwRegisterReserved) override {
    return DoRegister(port, handler, answer);
  }
  HRESULT Unused1() override { return E_NOTIMPL; }
  HRESULT Unused2() override { return E_NOTIMPL; }
  HRESULT Unused3() override { return E_NOTIMPL; }
  HRESULT Unused4() override { return E_NOTIMPL; }
  HRESULT Register(std::uint16_t port, std::uint32_t, IQvKpwAsync* handler, IQvKpwAsyncRes** answer, std::uint32_t,
                   std::uint32_t) override {
    return DoRegister(port, handler, answer);
  }

  HRESULT Log(std::int32_t level, QvAtlCom::BSTR source, QvAtlCom::BSTR text) override {
    std::string sender = source && *source ? std::string(source) : std::string("QvOpcUaServer");
    std::string message = text ? std::string(text, QvAtlCom::SysStringByteLen(text)) : std::string();
    ::syslog(SyslogPriority(level), "%s: %s", sender.c_str(), message.c_str());
    std::shared_ptr<ServerCore> core;
    {
      std::lock_guard<std::mutex> lock(mu_);
      core = core_;
    }
    std::shared_ptr<link::KpwEndpoint> link = core ? core->Endpoint() : nullptr;
    if (!link) return 0;
    proto::LogRecord rec = proto::MakeTextLogRecord(FileTimeNow(), static_cast<std::uint32_t>(level), sender, message);
    kpw::NotificationStamp stamp{FileTimeNow(), {{0, proto::EncodeLogRecord(rec)}}};
    link::KpwEndpoint& ep = *link;
    proto::VrlAddress logger{ep.address().netId, static_cast<std::uint16_t>(proto::kLoggerPort)};
    std::uint32_t e = ep.SendRequest(logger, 0, kpw::kDeviceNotification,
                                     kpw::EncodeDeviceNotificationRequest(kpw::EncodeNotificationStream({stamp})));
    return Hr(e);
  }

 private:
  HRESULT DoRegister(std::uint16_t port, IQvKpwAsync* handler, IQvKpwAsyncRes** answer) {
    if (!handler || !answer) return E_POINTER;
    *answer = nullptr;
    std::lock_guard<std::mutex> lock(mu_);
    if (core_) return E_FAIL;  // one registration per server object
    auto core = std::make_shared<ServerCore>(handler);
    HRESULT hr = core->Open(port);
    if (hr != 0) return hr;
    core_ = core;
    *answer = new AnswerObject(core);
    return 0;
  }

  RefCount refs_;
  std::mutex mu_;
  std::shared_ptr<ServerCore> core_;
};

}  // namespace
}  // namespace qvrt::kpwdll

extern "C" QV_KPWDLL_API QvAtlCom::HRESULT CreateKpwServer(QvAtlCom::IUnknown** object) {
  if (!object) return QvAtlCom::E_POINTER;
  *object = static_cast<IQvKpwServer*>(new qvrt::kpwdll::ServerObject());
  return 0;
}
