// The library's automation objects: logger, connection point, alarm
// collection, message and alarm items, and the two entry points.
#include <atomic>
#include <cstdio>
#include <cstring>

#include "atlcom/bstr.h"
#include "proxy_internal.h"
#include "runtime/proto/errors.h"

namespace qvrt::evtlogproxy {

namespace el = proto::eventlog;
using namespace QvAtlCom;

namespace {

// Dispatch operations the objects offer only through their own slots.
#define QV_NO_TYPE_INFO                                                                                   \
  HRESULT GetTypeInfoCount(uint32_t* count) override {                                                    \
    if (!count) return E_POINTER;                                                                         \
    *count = 0;                                                                                           \
    return S_OK;                                                                                          \
  }                                                                                                       \
  HRESULT GetTypeInfo(uint32_t, LCID, ITypeInfo**) override { return E_NOTIMPL; }                         \
  HRESULT GetIDsOfNames(REFIID, LPOLESTR*, uint32_t, LCID, DISPID*) override { return E_NOTIMPL; }        \
  HRESULT Invoke(DISPID, REFIID, LCID, uint16_t, DISPPARAMS*, VARIANT*, EXCEPINFO*, uint32_t*) override { \
    return DISP_E_MEMBERNOTFOUND;                                                                         \
  }

#define QV_REF_COUNT                             \
  uint32_t AddRef() override { return ++refs_; } \
  uint32_t Release() override {                  \
    uint32_t n = --refs_;                        \
    if (n == 0) delete this;                     \
    return n;                                    \
  }                                              \
  std::atomic<uint32_t> refs_{1};

// An empty text is the null string.
HRESULT Text(const std::string& s, BSTR* out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  if (s.empty()) return S_OK;
  *out = SysAllocStringLen(s.data(), static_cast<uint32_t>(s.size()));
  return *out ? S_OK : E_OUTOFMEMORY;
}

HRESULT Guid(const std::optional<std::array<std::uint8_t, 16>>& g, GUID* out) {
  if (!out) return E_POINTER;
  if (!g) {
    *out = GUID_NULL;
    return S_FALSE;
  }
  std::memcpy(&out->Data1, g->data(), 4);
  std::memcpy(&out->Data2, g->data() + 4, 2);
  std::memcpy(&out->Data3, g->data() + 6, 2);
  std::memcpy(out->Data4, g->data() + 8, 8);
  return S_OK;
}

// What messages and alarms share: the record and the event-item operations.
template <class Item, class Json>
class ItemBase : public Item, public Json {
 public:
  ItemBase(el::Record record, std::shared_ptr<Connection> connection)
      : record_(std::move(record)), connection_(std::move(connection)) {}
  virtual ~ItemBase() = default;

  QV_NO_TYPE_INFO
  HRESULT get_EventClass(GUID* eventClass) override { return Guid(record_.eventClass, eventClass); }
  HRESULT get_EventId(uint32_t* eventId) override {
    if (!eventId) return E_POINTER;
    *eventId = record_.eventId;
    return S_OK;
  }
  HRESULT get_SeverityLevel(tagSeverityLevelEnum* severity) override {
    if (!severity) return E_POINTER;
    *severity = static_cast<tagSeverityLevelEnum>(record_.severity);
    return S_OK;
  }
  HRESULT get_SourceId(uint32_t* sourceId) override {
    if (!sourceId) return E_POINTER;
    *sourceId = record_.sourceId;
    return S_OK;
  }
  HRESULT get_SourceGuid(GUID* sourceGuid) override { return Guid(record_.sourceGuid, sourceGuid); }
  HRESULT get_SourceName(BSTR* name) override { return Text(record_.sourceName, name); }
  HRESULT get_Text(int32_t, BSTR* text) override { return Text(record_.text, text); }
  HRESULT get_JsonAttributes(BSTR* json) override { return Text(record_.json.value_or(std::string()), json); }

 protected:
  HRESULT Query(REFIID iid, const IID& own, const IID& json, void** object) {
    if (!object) return E_POINTER;
    *object = nullptr;
    if (iid == IID_IUnknown || iid == IID_IDispatch || iid == own)
      *object = static_cast<Item*>(this);
    else if (iid == json && record_.json)
      *object = static_cast<Json*>(this);
    else
      return E_NOINTERFACE;
    static_cast<Item*>(this)->AddRef();
    return S_OK;
  }

  el::Record record_;
  std::shared_ptr<Connection> connection_;
};

class Message final : public ItemBase<IQvMessage3, IQvMessageJsonAttributes> {
 public:
  using ItemBase::ItemBase;
  HRESULT QueryInterface(REFIID iid, void** object) override {
    return Query(iid, IID_IQvMessage3, IID_IQvMessageJsonAttributes, object);
  }
  QV_REF_COUNT
};

class Alarm final : public ItemBase<IQvAlarm3, IQvAlarmJsonAttributes> {
 public:
  using ItemBase::ItemBase;
  HRESULT QueryInterface(REFIID iid, void** object) override {
    return Query(iid, IID_IQvAlarm3, IID_IQvAlarmJsonAttributes, object);
  }
  HRESULT get_SecondText(int32_t, BSTR* text) override { return Text(record_.secondText, text); }
  HRESULT get_Raised(VARIANT_BOOL* raised) override {
    if (!raised) return E_POINTER;
    *raised = record_.raised ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
  }
  HRESULT get_ConfirmationState(tagConfirmationStateEnum* state) override {
    if (!state) return E_POINTER;
    *state = static_cast<tagConfirmationStateEnum>(record_.confirmationState);
    return S_OK;
  }
  HRESULT Confirm() override { return connection_->Confirm(record_.instanceId); }
  HRESULT get_InstanceId(uint32_t* instanceId) override {
    if (!instanceId) return E_POINTER;
    *instanceId = record_.instanceId;
    return S_OK;
  }
  QV_REF_COUNT
};

class AlarmCollection final : public IQvAlarmCollection {
 public:
  explicit AlarmCollection(std::vector<IDispatch*> items) : items_(std::move(items)) {}
  ~AlarmCollection() {
    for (IDispatch* i : items_) i->Release();
  }
  HRESULT QueryInterface(REFIID iid, void** object) override {
    if (!object) return E_POINTER;
    *object = nullptr;
    if (iid != IID_IUnknown && iid != IID_IDispatch && iid != IID_IQvAlarmCollection) return E_NOINTERFACE;
    *object = static_cast<IQvAlarmCollection*>(this);
    AddRef();
    return S_OK;
  }
  QV_REF_COUNT
  QV_NO_TYPE_INFO
  HRESULT get_Item(int32_t index, IDispatch** item) override {
    if (!item) return E_POINTER;
    *item = nullptr;
    if (index < 0 || static_cast<std::size_t>(index) >= items_.size()) return DISP_E_BADINDEX;
    *item = items_[static_cast<std::size_t>(index)];
    (*item)->AddRef();
    return S_OK;
  }
  HRESULT get_Count(int32_t* count) override {
    if (!count) return E_POINTER;
    *count = static_cast<int32_t>(items_.size());
    return S_OK;
  }

 private:
  std::vector<IDispatch*> items_;
};

class Logger;

class EventsPoint final : public IConnectionPoint {
 public:
  EventsPoint(IConnectionPointContainer* container, std::shared_ptr<Connection> connection)
      : container_(container), connection_(std::move(connection)) {
    container_->AddRef();
  }
  ~EventsPoint() { container_->Release(); }
  HRESULT QueryInterface(REFIID iid, void** object) override {
    if (!object) return E_POINTER;
    *object = nullptr;
    if (iid != IID_IUnknown && iid != IID_IConnectionPoint) return E_NOINTERFACE;
    *object = static_cast<IConnectionPoint*>(this);
    AddRef();
    return S_OK;
  }
  QV_REF_COUNT
  HRESULT GetConnectionInterface(IID* iid) override {
    if (!iid) return E_POINTER;
    *iid = IID__IQvEventLoggerEvents;
    return S_OK;
  }
  HRESULT GetConnectionPointContainer(IConnectionPointContainer** container) override {
    if (!container) return E_POINTER;
    *container = container_;
    container_->AddRef();
    return S_OK;
  }
  HRESULT Advise(IUnknown* sink, uint32_t* cookie) override { return connection_->Advise(sink, cookie); }
  HRESULT Unadvise(uint32_t cookie) override { return connection_->Unadvise(cookie); }
  HRESULT EnumConnections(IEnumConnections**) override { return E_NOTIMPL; }

 private:
  IConnectionPointContainer* container_;
  std::shared_ptr<Connection> connection_;
};

class Logger final : public IQvEventLogger, public IConnectionPointContainer {
 public:
  Logger() : connection_(std::make_shared<Connection>()) {}
  ~Logger() {
    connection_->Disconnect();
    connection_->UnadviseAll();
  }

  HRESULT QueryInterface(REFIID iid, void** object) override {
    if (!object) return E_POINTER;
    *object = nullptr;
    if (iid == IID_IUnknown || iid == IID_IDispatch || iid == IID_IQvEventLogger)
      *object = static_cast<IQvEventLogger*>(this);
    else if (iid == IID_IConnectionPointContainer)
      *object = static_cast<IConnectionPointContainer*>(this);
    else
      return E_NOINTERFACE;
    AddRef();
    return S_OK;
  }
  QV_REF_COUNT
  QV_NO_TYPE_INFO

  HRESULT raw_Connect(BSTR netId) override { return connection_->Connect(netId); }
  HRESULT raw_Disconnect() override {
    connection_->Disconnect();
    return S_OK;
  }
  HRESULT get_IsConnected(VARIANT_BOOL* connected) override {
    if (!connected) return E_POINTER;
    *connected = connection_->IsConnected() ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
  }
  HRESULT get_ActiveAlarms(IQvAlarmCollection** alarms) override {
    if (!alarms) return E_POINTER;
    *alarms = nullptr;
    std::vector<el::Record> records;
    HRESULT hr = connection_->ReadActiveAlarms(records);
    if (FAILED(hr)) return hr;
    std::vector<IDispatch*> items;
    for (auto& r : records) {
      r.kind = el::kRaised;
      items.push_back(MakeItem(r, connection_));
    }
    *alarms = new AlarmCollection(std::move(items));
    return S_OK;
  }

  HRESULT EnumConnectionPoints(IEnumConnectionPoints**) override { return E_NOTIMPL; }
  HRESULT FindConnectionPoint(REFIID iid, IConnectionPoint** point) override {
    if (!point) return E_POINTER;
    *point = nullptr;
    if (iid != IID__IQvEventLoggerEvents) return CONNECT_E_NOCONNECTION;
    *point = new EventsPoint(this, connection_);
    return S_OK;
  }

 private:
  std::shared_ptr<Connection> connection_;
};

struct ErrorText {
  HRESULT code;
  const char* text;
};

const ErrorText kErrorTexts[] = {
    {S_OK, "The operation succeeded."},
    {QVEVTLOG_E_NOT_CONNECTED, "The event logger is not connected."},
    {QVEVTLOG_E_NO_EVENT_LOGGER, "The target system's port 110 is not an event logger."},
    {QVEVTLOG_E_BAD_NET_ID, "The net id is not six numbers 0-255 joined by dots."},
    {QVEVTLOG_E_BAD_RECORD, "The event logger sent a damaged record."},
    {QVEVTLOG_E_NO_ROUTER, "The local message router address (QV_VRL_ROUTER) is malformed."},
    {proto::KpwHr(proto::err::kTargetPortNotFound), "The target system has no event logger port."},
    {proto::KpwHr(proto::err::kTargetMachineNotFound), "The target system is not known to the router."},
    {proto::KpwHr(proto::err::kPortNotConnected), "The connection to the router was lost."},
    {proto::KpwHr(proto::err::kPortDisabled), "The local message router cannot be reached or the system is stopped."},
    {proto::KpwHr(proto::err::kHostUnreachable), "The target system cannot be reached."},
    {proto::KpwHr(proto::err::kNotSupported), "The event logger does not support the request."},
    {proto::KpwHr(proto::err::kInvalidSize), "The event logger's answer does not fit."},
    {proto::KpwHr(proto::err::kNotFound), "The event logger holds no such alarm."},
    {proto::KpwHr(proto::err::kClientTimeout), "The event logger did not answer in time."},
};

}  // namespace

IDispatch* MakeItem(const el::Record& record, std::shared_ptr<Connection> connection) {
  if (record.kind == el::kMessage) return static_cast<IQvMessage3*>(new Message(record, std::move(connection)));
  return static_cast<IQvAlarm3*>(new Alarm(record, std::move(connection)));
}

}  // namespace qvrt::evtlogproxy

namespace QvEventLoggerKpwProxyLib {

QvAtlCom::HRESULT CreateInstance(const QvAtlCom::GUID& clsid, const QvAtlCom::GUID& iid, void** object) {
  using namespace QvAtlCom;
  if (!object) return E_POINTER;
  *object = nullptr;
  if (clsid != CLSID_QvEventLogger) return E_NOINTERFACE;
  IQvEventLogger* logger;
  try {
    logger = new qvrt::evtlogproxy::Logger();
  } catch (...) {
    return E_OUTOFMEMORY;
  }
  HRESULT hr = logger->QueryInterface(iid, object);
  logger->Release();
  return hr;
}

}  // namespace QvEventLoggerKpwProxyLib

extern "C" QvAtlCom::HRESULT QvEventLoggerKpwProxyLibErrorMessage(QvAtlCom::HRESULT code, QvAtlCom::BSTR* text) {
  using namespace QvAtlCom;
  if (!text) return E_POINTER;
  for (const auto& e : qvrt::evtlogproxy::kErrorTexts) {
    if (e.code != code) continue;
    *text = SysAllocString(e.text);
    return *text ? S_OK : E_OUTOFMEMORY;
  }
  return E_INVALIDARG;
}
