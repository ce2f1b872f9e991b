// The event-logger adapter: handles and event keys, records handed to the
// callback, the sink's routing, and a connection to the simulated logger.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <cstdlib>
#include <filesystem>
#include <mutex>

#include "atlcom/bstr.h"
#include "atlcom/variant.h"
#include "runtime/sim/simulator.h"
#include "server/alarms/qv_evtlog_adapter.h"

namespace {

using namespace QvAtlCom;
using Alarm = IQvEvtLogCallback::ALARM_DATA;
using Event = IQvEvtLogCallback::EVENTDATA;

// Most tests drive the adapter without a logger: a FakeItem plays the alarm or message, Fire
// passes it to the adapter's Invoke, and RecordingCallback stores what comes out, so tests compare
// properties put in with records received. Stored calls are checked by index, so each further
// report shifts what later lines expect. Two tests go further: one connects over a socket to a
// simulator running in the process and waits for its reports, the other attaches the sink to a
// logger object directly.
constexpr GUID kClass = {0x12345678, 0x9ABC, 0xDEF0, {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF}};

// An alarm or message object of the proxy whose properties a test sets.
class FakeItem final : public IQvAlarm3, public IQvAlarmJsonAttributes, public IQvMessageJsonAttributes {
 public:
  // Decides which interface QueryInterface grants: IQvAlarm3 when false, IQvMessage3 when true,
  // never both. The JSON interfaces follow the same choice and also need hasJson.
  bool isMessage = false;
  bool hasClass = true;
  GUID eventClass = kClass;
  uint32_t eventId = 0x4711;
  int32_t severity = 3;
  uint32_t sourceId = 0x2A;
  bool hasSourceGuid = false;
  std::string sourceName = "Oven";
  std::string text = "Temperature high";
  bool raised = true;
  int32_t state = CONFIRMATION_WAIT;
  bool hasJson = false;
  std::string json;
  // Any value other than S_OK makes get_Text fail with it, which is how a test simulates an
  // unreadable property.
  HRESULT failTextWith = S_OK;
  int confirms = 0;
  // Starts at 1 for the test's own reference, so a count back at 1 means the adapter holds none.
  std::atomic<uint32_t> refs{1};

  // The out pointer is cleared before the checks, so a refusal leaves null. The count rises only
  // when an interface is granted, and the caller owes one Release for it.
  HRESULT QueryInterface(REFIID iid, void** o) override {
    *o = nullptr;
    if (iid == IID_IUnknown || iid == IID_IDispatch || (iid == IID_IQvAlarm3 && !isMessage) ||
        (iid == IID_IQvMessage3 && isMessage))
      *o = static_cast<IQvAlarm3*>(this);
    else if (iid == IID_IQvAlarmJsonAttributes && hasJson && !isMessage)
      *o = static_cast<IQvAlarmJsonAttributes*>(this);
    else if (iid == IID_IQvMessageJsonAttributes && hasJson && isMessage)
      *o = static_cast<IQvMessageJsonAttributes*>(this);
    else
      return E_NOINTERFACE;
    ++refs;
    return S_OK;
  }
  uint32_t AddRef() override { return ++refs; }
  uint32_t Release() override { return --refs; }  // lives on the test's stack
  HRESULT GetTypeInfoCount(uint32_t*) override { return E_NOTIMPL; }
  HRESULT GetTypeInfo(uint32_t, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  HRESULT GetIDsOfNames(REFIID, LPOLESTR*, uint32_t, LCID, DISPID*) override { return E_NOTIMPL; }
  HRESULT Invoke(DISPID, REFIID, LCID, uint16_t, DISPPARAMS*, VARIANT*, EXCEPINFO*, uint32_t*) override {
    return E_NOTIMPL;
  }
  // A missing class is reported as S_FALSE with GUID_NULL. S_FALSE is a success code, so a caller
  // that tests only for failure sees a valid call with a null GUID.
  HRESULT get_EventClass(GUID* g) override {
    *g = hasClass ? eventClass : GUID_NULL;
    return hasClass ? S_OK : S_FALSE;
  }
  HRESULT get_EventId(uint32_t* v) override {
    *v = eventId;
    return S_OK;
  }
  HRESULT get_SeverityLevel(tagSeverityLevelEnum* v) override {
    *v = static_cast<tagSeverityLevelEnum>(severity);
    return S_OK;
  }
  HRESULT get_SourceId(uint32_t* v) override {
    *v = sourceId;
    return S_OK;
  }
  HRESULT get_SourceGuid(GUID* g) override {
    *g = hasSourceGuid ? kClass : GUID_NULL;
    return hasSourceGuid ? S_OK : S_FALSE;
  }
  HRESULT get_SourceName(BSTR* b) override {
    *b = SysAllocString(sourceName.c_str());
    return S_OK;
  }
  HRESULT get_Text(int32_t, BSTR* b) override {
    // On failure the out parameter is left untouched and no string is allocated.
    if (failTextWith != S_OK) return failTextWith;
    *b = SysAllocString(text.c_str());
    return S_OK;
  }
  HRESULT get_SecondText(int32_t, BSTR* b) override {
    *b = SysAllocString("second");
    return S_OK;
  }
  HRESULT get_Raised(VARIANT_BOOL* v) override {
    *v = raised ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
  }
  HRESULT get_ConfirmationState(tagConfirmationStateEnum* v) override {
    *v = static_cast<tagConfirmationStateEnum>(state);
    return S_OK;
  }
  // Only counts the call. The state stays as it was, so a test that wants a confirmed alarm must
  // set it itself.
  HRESULT Confirm() override {
    ++confirms;
    return S_OK;
  }
  HRESULT get_InstanceId(uint32_t* v) override {
    *v = 1;
    return S_OK;
  }
  HRESULT get_JsonAttributes(BSTR* b) override {
    *b = SysAllocString(json.c_str());
    return S_OK;
  }
};

// Keeps a copy of each record in order of arrival. Records may arrive while a test waits on
// another thread, hence the mutex and the condition variable.
class RecordingCallback : public IQvEvtLogCallback {
 public:
  void OnNewEvent(EVENTDATA& d) override { Add("event", {}, &d); }
  void OnNewAlarm(ALARM_DATA d) override { Add("new", d); }
  void OnResetAlarm(ALARM_DATA d) override { Add("reset", d); }
  void OnConfirmAlarm(ALARM_DATA d) override { Add("confirm", d); }

  // Only the record that fits kind is filled: event for "event", alarm for the other three. The
  // other one stays default-constructed.
  struct Call {
    std::string kind;
    ALARM_DATA alarm;
    EVENTDATA event;
  };
  // Waits until at least n calls in total have been stored, not n further ones. Returns at once if
  // they are already there, and false after ten seconds.
  bool WaitFor(std::size_t n) {
    std::unique_lock<std::mutex> l(mu);
    return cv.wait_for(l, std::chrono::seconds(10), [&] { return calls.size() >= n; });
  }
  std::mutex mu;
  std::condition_variable cv;
  std::vector<Call> calls;

 private:
  void Add(const char* kind, ALARM_DATA a, EVENTDATA* e = nullptr) {
    std::lock_guard<std::mutex> l(mu);
    calls.push_back({kind, std::move(a), e ? *e : EVENTDATA{}});
    cv.notify_all();
  }
};

// Calls the sink as the proxy does: arguments last-first.
HRESULT Fire(CQvEventLogComAdapter& a, DISPID id, FakeItem* fake, bool remove = false, int args = -1) {
  IDispatch* item = fake ? static_cast<IQvAlarm3*>(fake) : nullptr;
  VARIANT v[2];
  VariantInit(&v[0]);
  VariantInit(&v[1]);
  DISPPARAMS p{};
  p.rgvarg = v;
  // Ids 4 and 5 carry the item and a removal flag. As arguments run last-first, the flag sits in
  // slot 0 and the item in slot 1.
  if (id == 4 || id == 5) {
    v[0].vt = VT_BOOL;
    v[0].boolVal = remove ? VARIANT_TRUE : VARIANT_FALSE;
    v[1].vt = VT_DISPATCH;
    v[1].pdispVal = item;
    p.cArgs = 2;
  } else {
    // The variant borrows the item: no AddRef here and no VariantClear afterwards, so Fire itself
    // leaves the reference count alone.
    v[0].vt = VT_DISPATCH;
    v[0].pdispVal = item;
    p.cArgs = 1;
  }
  // Overrides only the count, to provoke the argument check. With id 3 and a count of 2, slot 1 is
  // still an initialised, empty variant.
  if (args >= 0) p.cArgs = static_cast<uint32_t>(args);
  return static_cast<IDispatch&>(a).Invoke(id, GUID_NULL, 0, DISPATCH_METHOD, &p, nullptr, nullptr, nullptr);
}

class AdapterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The handlers report to the callback kept by Connect; a connection
    // that fails at once still keeps it.
    ::setenv("QV_VRL_ROUTER", "unix:/nonexistent/router.sock", 1);
    adapter_.Connect("not a net id", &callback_);
  }
  // Items the adapter may still hold when a test ends outlive it.
  FakeItem& NewItem() { return items_.emplace_back(); }
  // Members are destroyed in reverse order, so the adapter goes first, then the callback, then the
  // items. A deque keeps references from NewItem valid while more items are added, and never has
  // to move a FakeItem, which its atomic member forbids.
  std::deque<FakeItem> items_;
  RecordingCallback callback_;
  CQvEventLogComAdapter adapter_;
};

TEST_F(AdapterTest, AlarmLifeAndHandles) {
  FakeItem& a = NewItem();
  a.hasJson = true;
  a.json = R"({"limit":90})";
  ASSERT_EQ(Fire(adapter_, 3, &a), S_OK);
  ASSERT_EQ(callback_.calls.size(), 1u);
  // This reference points into the vector, which may reallocate when a call is added, so d must
  // not be used after the next Fire.
  const Alarm& d = callback_.calls[0].alarm;
  EXPECT_EQ(callback_.calls[0].kind, "new");
  EXPECT_EQ(d.handle, 61441u);
  // Five parts joined by dots: class, event id in hex, source GUID, source name, source id in hex.
  // The item has no source GUID, so the third part is empty and two dots meet after 4711.
  EXPECT_EQ(d.eventKey, "{12345678-9abc-def0-0123-456789abcdef}.4711..Oven.2A");
  EXPECT_EQ(d.message, "Temperature high");
  EXPECT_EQ(d.secondText, "second");
  EXPECT_EQ(d.severityText, "Error");
  EXPECT_EQ(d.severity, 750);
  EXPECT_TRUE(d.active);
  EXPECT_FALSE(d.confirmed);
  EXPECT_FALSE(d.removed);
  EXPECT_EQ(d.jsonUserData, R"({"limit":90})");
  EXPECT_EQ(d.eventId, 0x4711u);
  EXPECT_EQ(d.sourceId, 0x2Au);
  EXPECT_EQ(d.eventClass, kClass);
  EXPECT_EQ(d.sourceGuid.Data1, 0xFFFFFFFFu);  // not available

  // A second alarm gets the next handle; the first again keeps its own.
  FakeItem& b = NewItem();
  b.eventId = 1;
  Fire(adapter_, 3, &b);
  EXPECT_EQ(callback_.calls[1].alarm.handle, 61442u);
  a.raised = false;
  EXPECT_EQ(Fire(adapter_, 4, &a, false), S_OK);  // cleared, kept
  EXPECT_EQ(callback_.calls[2].kind, "reset");
  EXPECT_EQ(callback_.calls[2].alarm.handle, 61441u);
  EXPECT_FALSE(callback_.calls[2].alarm.active);
  EXPECT_FALSE(callback_.calls[2].alarm.removed);
  EXPECT_EQ(callback_.calls[2].alarm.message, "Temperature high");  // from the stored record

  // The handle leads back to the stored item, whose Confirm is called once. This adds no callback
  // by itself: the "confirm" record at index 3 comes from the id 5 change fired below.
  EXPECT_EQ(adapter_.ConfirmAlarm(61441), S_OK);
  EXPECT_EQ(a.confirms, 1);
  EXPECT_EQ(adapter_.ConfirmAlarm(99), E_FAIL);

  a.state = CONFIRMATION_CONFIRMED;
  EXPECT_EQ(Fire(adapter_, 5, &a, true), S_OK);  // confirmed and removed
  EXPECT_EQ(callback_.calls[3].kind, "confirm");
  EXPECT_TRUE(callback_.calls[3].alarm.confirmed);
  EXPECT_TRUE(callback_.calls[3].alarm.removed);
  EXPECT_EQ(Fire(adapter_, 4, &a, false), E_FAIL);  // no longer known
  EXPECT_EQ(adapter_.ConfirmAlarm(61441), E_FAIL);
  // Neither refused request reached the callback.
  EXPECT_EQ(callback_.calls.size(), 4u);

  // Raised again after its removal: the same handle.
  a.raised = true;
  Fire(adapter_, 3, &a);
  EXPECT_EQ(callback_.calls[4].alarm.handle, 61441u);

  // A change of an alarm never raised is refused, but its key has a handle
  // from then on.
  FakeItem& c = NewItem();
  c.eventId = 2;
  EXPECT_EQ(Fire(adapter_, 4, &c, true), E_FAIL);
  Fire(adapter_, 3, &c);
  EXPECT_EQ(callback_.calls[5].alarm.handle, 61443u);
}

TEST_F(AdapterTest, EventKeysAndTables) {
  FakeItem& a = NewItem();
  // With no class the key starts with a dot, and the empty name leaves two dots between the source
  // GUID and 2A.
  a.hasClass = false;
  a.hasSourceGuid = true;
  a.sourceName = "";
  EXPECT_EQ(CQvEventLogComAdapter::CreateEventKey(&a), ".4711.{12345678-9abc-def0-0123-456789abcdef}..2A");

  struct Sev {
    int level;
    uint16_t ua;
    // Levels 0 to 4 map to 250 times the level, so 3 gives 750. Levels outside that range, on
    // either side, give 0xFFFF and an empty text.
    const char* text;
  } sev[] = {{0, 0, "Verbose"},     {1, 250, "Info"}, {2, 500, "Warning"}, {3, 750, "Error"},
             {4, 1000, "Critical"}, {7, 0xFFFF, ""},  {-1, 0xFFFF, ""}};
  for (const auto& s : sev) {
    EXPECT_EQ(CQvEventLogComAdapter::EventLoggerSeverityToUaSeverity(static_cast<tagSeverityLevelEnum>(s.level)), s.ua);
    EXPECT_EQ(CQvEventLogComAdapter::EventLoggerSeverityToString(static_cast<tagSeverityLevelEnum>(s.level)), s.text);
  }
  // Indexed by the numeric confirmation state: 0, 1 and 3 count as confirmed, 2, 4 and 5 do not.
  const bool confirmed[] = {true, true, false, true, false, false};
  for (int st = 0; st < 6; ++st)
    EXPECT_EQ(CQvEventLogComAdapter::IsEventConfirmed(static_cast<tagConfirmationStateEnum>(st)), confirmed[st]) << st;
}

TEST_F(AdapterTest, SinkRoutingAndDroppedEvents) {
  FakeItem& m = NewItem();
  m.isMessage = true;
  m.severity = 1;
  EXPECT_EQ(Fire(adapter_, 2, &m), S_OK);
  ASSERT_EQ(callback_.calls.size(), 1u);
  EXPECT_EQ(callback_.calls[0].kind, "event");
  EXPECT_EQ(callback_.calls[0].event.message, "Temperature high");
  EXPECT_EQ(callback_.calls[0].event.jsonUserData, "");  // no JSON interface
  EXPECT_EQ(callback_.calls[0].event.severity, 250);
  m.hasJson = true;
  m.json = "{}";
  Fire(adapter_, 2, &m);
  EXPECT_EQ(callback_.calls[1].event.jsonUserData, "{}");

  EXPECT_EQ(Fire(adapter_, 9, &m), S_OK);                    // unknown ids are ignored
  EXPECT_EQ(Fire(adapter_, 3, &m, false, 2), E_INVALIDARG);  // wrong argument count
  EXPECT_EQ(Fire(adapter_, 4, &m, false, 1), E_INVALIDARG);
  EXPECT_EQ(Fire(adapter_, 3, &m), E_NOINTERFACE);  // a message is no alarm
  EXPECT_EQ(Fire(adapter_, 3, nullptr), E_POINTER);
  // An argument that is no object at all is refused with E_NOINTERFACE, whereas a null object
  // above gives E_POINTER.
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_I4;
  DISPPARAMS p{&v, nullptr, 1, 0};
  EXPECT_EQ(static_cast<IDispatch&>(adapter_).Invoke(3, GUID_NULL, 0, 1, &p, nullptr, nullptr, nullptr), E_NOINTERFACE);

  // A property that cannot be read drops the change, with success.
  FakeItem& a = NewItem();
  a.failTextWith = E_FAIL;
  EXPECT_EQ(Fire(adapter_, 3, &a), S_OK);
  // Still the two message records: none of the refused or ignored calls, nor the dropped alarm,
  // added one.
  EXPECT_EQ(callback_.calls.size(), 2u);
  EXPECT_EQ(m.refs.load(), 1u);  // every reference taken was given back
}

TEST(AdapterSimTest, ConnectsToTheSimulatedLogger) {
  // mkdtemp replaces the X's in place, so the string must be writable. The fresh directory gives
  // each run its own socket path.
  std::string dir = (std::filesystem::temp_directory_path() / "qvevtlog-XXXXXX").string();
  ASSERT_TRUE(::mkdtemp(dir.data()));
  std::string why;
  auto cfg = qvrt::sim::ParseConfig(R"({"router": {"netId": "172.16.17.18.1.1"}})", "t.json", &why);
  ASSERT_TRUE(cfg) << why;
  qvrt::sim::SimOptions opts;
  opts.unixPath = dir + "/router.sock";
  auto sim = qvrt::sim::Simulator::Start(*cfg, opts, &why);
  ASSERT_TRUE(sim) << why;
  ::setenv("QV_VRL_ROUTER", sim->RouterEnvValue().c_str(), 1);

  // Raised before the adapter exists, so that Connect has an alarm to report.
  qvrt::sim::EventLogAlarmConfig held;
  held.eventId = 7;
  held.source = "Door";
  held.text = "Door open";
  auto heldId = sim->RaiseEventAlarm(held, true, "", &why);
  ASSERT_TRUE(heldId);

  RecordingCallback callback;
  {
    // The inner scope destroys the adapter before the simulator stops and before the callback goes
    // away.
    CQvEventLogComAdapter adapter;
    EXPECT_FALSE(adapter.IsConnected());
    ASSERT_EQ(adapter.Connect("172.16.17.18.1.1", &callback), S_OK);
    EXPECT_TRUE(adapter.IsConnected());
    // No WaitFor here: held alarms are reported before Connect returns.
    ASSERT_EQ(callback.calls.size(), 1u);  // the alarm held at connection
    EXPECT_EQ(callback.calls[0].kind, "new");
    EXPECT_EQ(callback.calls[0].alarm.eventKey, ".7..Door.0");

    // A client's confirmation reaches the logger; its report comes back.
    EXPECT_EQ(adapter.ConfirmAlarm(callback.calls[0].alarm.handle), S_OK);
    ASSERT_TRUE(callback.WaitFor(2));
    EXPECT_EQ(callback.calls[1].kind, "confirm");
    EXPECT_TRUE(callback.calls[1].alarm.confirmed);
    EXPECT_FALSE(callback.calls[1].alarm.removed);  // still raised
    // The alarm is already confirmed, so clearing it also ends it and the reset arrives with
    // removed set. In the fixture test, an unconfirmed alarm was cleared and kept.
    ASSERT_TRUE(sim->ClearEventAlarm(*heldId, "", &why));
    ASSERT_TRUE(callback.WaitFor(3));
    EXPECT_EQ(callback.calls[2].kind, "reset");
    EXPECT_TRUE(callback.calls[2].alarm.removed);

    qvrt::sim::EventLogMessageConfig m;
    m.text = "Shift report";
    ASSERT_TRUE(sim->LogEventMessage(m, "", &why));
    ASSERT_TRUE(callback.WaitFor(4));
    EXPECT_EQ(callback.calls[3].event.message, "Shift report");
    // The message was given no event class, and the record marks that with the same all-ones value
    // as a missing source GUID.
    EXPECT_EQ(callback.calls[3].event.eventClass.Data1, 0xFFFFFFFFu);

    // Connecting anew starts over; a failing connection keeps the logger
    // object, so the next Disconnect still ends cleanly.
    EXPECT_EQ(adapter.Connect("1.2.3.4.5.6", &callback), static_cast<HRESULT>(0x98110007));
    EXPECT_FALSE(adapter.IsConnected());
    adapter.Disconnect();
    ASSERT_EQ(adapter.Connect("", &callback), QVEVTLOG_E_BAD_NET_ID);
  }
  sim->Stop();
  std::filesystem::remove_all(dir);
}

}  // namespace

namespace {

TEST(DispEventSinkTest, AdvisesOnceAndUnadviseResetsTheCookie) {
  // Declared before the sink, so it outlives it. The smart pointer takes over the reference that
  // CreateInstance returns.
  CComPtr<IQvEventLogger> logger;
  ASSERT_EQ(QvEventLoggerKpwProxyLib::CreateInstance(CLSID_QvEventLogger, IID_IQvEventLogger,
                                                     reinterpret_cast<void**>(&logger.p)),
            S_OK);
  CQvEventLogComAdapter sink;
  EXPECT_EQ(sink.DispEventAdvise(nullptr), E_INVALIDARG);
  ASSERT_EQ(sink.DispEventAdvise(logger), S_OK);
  EXPECT_NE(sink.m_dwEventCookie, kDispEventNoCookie);
  // A sink holds one subscription at a time: while the cookie is set, a second advise fails.
  // Unadvise puts the cookie back to kDispEventNoCookie.
  EXPECT_EQ(sink.DispEventAdvise(logger), static_cast<HRESULT>(0x8007139F));
  EXPECT_EQ(sink.DispEventUnadvise(logger), S_OK);
  EXPECT_EQ(sink.m_dwEventCookie, kDispEventNoCookie);
  void* p = nullptr;
  EXPECT_EQ(static_cast<IDispatch&>(sink).QueryInterface(IID__IQvEventLoggerEvents, &p), S_OK);
  EXPECT_EQ(static_cast<IDispatch&>(sink).QueryInterface(IID_IQvAlarm3, &p), E_NOINTERFACE);
  // Still 1 although a QueryInterface has just succeeded: the sink keeps no running count, and its
  // lifetime is that of the local variable. That is why p is never released.
  EXPECT_EQ(static_cast<IDispatch&>(sink).AddRef(), 1u);
}

}  // namespace
