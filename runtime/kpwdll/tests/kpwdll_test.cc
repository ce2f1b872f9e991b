// libQvKpwDll against an in-process simulator: synchronous and asynchronous
// requests, notifications off the caller's thread, the server port answering
// from another thread, the result mapping and transport failures.
#include <cstdlib>
#include <cstring>
#include <future>
#include <set>
#include <thread>

#include "QvKpwDll.h"
#include "atlcom/bstr.h"
#include "runtime/testing/sim_fixture.h"

namespace qvrt::sim::testing {
namespace {

namespace kpw = proto::kpw;
namespace grp = proto::group;
using QvAtlCom::HRESULT;

// The tests lean on these values: PLC1 starts with MAIN.nValue at 17 and runs a 5 ms cycle, and
// Line2 with its net id 10.0.0.2.1.1 gives PLC2 a place outside the local system. Changing a name,
// value or id here means changing the expectations below.
const char* kConfig = R"json({
  "remoteSystems": [ { "name": "Line2", "netId": "10.0.0.2.1.1", "targets": ["PLC2"] } ],
  "targets": [
    { "name": "PLC1", "cycleMs": 5, "symbols": [ { "name": "MAIN.nValue", "type": "DINT", "value": 17 } ] },
    { "name": "PLC2", "symbols": [ { "name": "MAIN.x", "type": "INT" } ] } ]
})json";

// Collects what the library delivers to a sink.
class Sink final : public IQvKpwAsyncRes {
 public:
  // One flat record serves all callbacks, so a field that a callback has no value for keeps its
  // default. For samples, invokeId holds the notification handle instead of a request's id.
  struct Answer {
    std::string kind;
    VrlAddr addr{};
    std::uint32_t invokeId = 0;
    HRESULT result = 0;
    Bytes data;
    std::string name;
    std::thread::id thread;
  };

  // Answers with this object for two interfaces and clears the out pointer for others. The
  // reference added here belongs to the caller, as COM requires.
  HRESULT QueryInterface(const QvAtlCom::IID& iid, void** out) override {
    if (iid == QvAtlCom::IID_IUnknown || iid == IID_IQvKpwAsyncRes) {
      *out = this;
      AddRef();
      return 0;
    }
    *out = nullptr;
    return QvAtlCom::E_NOINTERFACE;
  }
  // The count is kept but never deletes the object: the sink is a member of the test fixture,
  // which owns its memory.
  std::uint32_t AddRef() override { return ++refs; }
  std::uint32_t Release() override { return --refs; }

  HRESULT WriteRes(VrlAddr* a, std::uint32_t id, HRESULT r) override { return Add("Write", a, id, r, 0, nullptr); }
  HRESULT ReadRes(VrlAddr* a, std::uint32_t id, HRESULT r, std::uint32_t n, void* d) override {
    return Add("Read", a, id, r, n, d);
  }
  HRESULT ReadWriteRes(VrlAddr* a, std::uint32_t id, HRESULT r, std::uint32_t n, void* d) override {
    return Add("ReadWrite", a, id, r, n, d);
  }
  HRESULT WriteControlRes(VrlAddr* a, std::uint32_t id, HRESULT r) override {
    return Add("WriteControl", a, id, r, 0, nullptr);
  }
  // Stores the state as two bytes, low byte first, so state 5 becomes {5, 0}. The local array may
  // go out of scope afterwards because Add copies the bytes.
  HRESULT ReadStateRes(VrlAddr* a, std::uint32_t id, HRESULT r, std::uint16_t s, std::uint16_t, std::uint32_t,
                       void*) override {
    std::uint8_t b[2] = {static_cast<std::uint8_t>(s), static_cast<std::uint8_t>(s >> 8)};
    return Add("ReadState", a, id, r, 2, b);
  }
  HRESULT ReadDeviceInfoRes(VrlAddr* a, std::uint32_t id, HRESULT r, QvAtlCom::BSTR name, KpwVersion) override {
    Add("ReadDeviceInfo", a, id, r, 0, nullptr);
    std::lock_guard<std::mutex> l(mu);
    answers.back().name = name ? name : "";
    return 0;
  }
  HRESULT AddDeviceNotificationRes(VrlAddr* a, std::uint32_t id, HRESULT r, std::uint32_t) override {
    return Add("AddNotification", a, id, r, 0, nullptr);
  }
  HRESULT DelDeviceNotificationRes(VrlAddr* a, std::uint32_t id, HRESULT r) override {
    return Add("DelNotification", a, id, r, 0, nullptr);
  }
  HRESULT DeviceNotificationRes(VrlAddr* a, std::uint32_t id, HRESULT r, std::uint32_t, void*) override {
    return Add("DeviceNotification", a, id, r, 0, nullptr);
  }
  // The sample's size covers a 16-byte header plus the data, so a 4-byte value must arrive with
  // size 20. The notification handle goes into invokeId so that tests can pick out the samples of
  // one notification.
  HRESULT KpwSyncNotificationRes(VrlAddr* a, KpwNotificationHeader2* h, std::uint32_t size) override {
    EXPECT_EQ(size, 16 + h->cbSampleSize);
    Add("Sample", a, h->hNotification, 0, h->cbSampleSize, h->data);
    return 0;
  }

  // Returns the predicate's last value, so false means that 10 seconds passed without success. The
  // predicate runs with mu held: it may read answers directly but must not lock mu itself, since
  // the mutex is not recursive.
  template <typename P>
  bool WaitFor(P pred) {
    std::unique_lock<std::mutex> l(mu);
    return cv.wait_for(l, 10s, pred);
  }

  // Guards answers, which library threads append to while the test thread reads.
  std::mutex mu;
  std::condition_variable cv;
  std::vector<Answer> answers;
  // Starts at 1 for the fixture's own reference, so references taken by the library count on top
  // of that.
  std::atomic<std::uint32_t> refs{1};

 private:
  // Runs on whichever thread delivers the answer and records that thread's id, which lets tests
  // prove that a callback came from elsewhere. Address and data are copied, so nothing here
  // depends on the caller's buffers once it returns. Waiters are woken after the record is
  // complete.
  HRESULT Add(const char* kind, VrlAddr* a, std::uint32_t id, HRESULT r, std::uint32_t n, void* d) {
    std::lock_guard<std::mutex> l(mu);
    Answer x;
    x.kind = kind;
    x.addr = *a;
    x.invokeId = id;
    x.result = r;
    // With n at zero the pointer may be null, as it is for answers without data, and data stays
    // empty.
    if (n) x.data.assign(static_cast<std::uint8_t*>(d), static_cast<std::uint8_t*>(d) + n);
    x.thread = std::this_thread::get_id();
    answers.push_back(std::move(x));
    cv.notify_all();
    return 0;
  }
};

// Hands back a new reference that the caller must release. The cast from void* adjusts nothing, so
// T has to be the very interface that iid names.
template <typename T>
T* Query(QvAtlCom::IUnknown* object, const QvAtlCom::IID& iid) {
  void* out = nullptr;
  EXPECT_EQ(object->QueryInterface(iid, &out), 0);
  return static_cast<T*>(out);
}

// Looks at the low 16 bits and ignores the rest: 0x98110006 gives 6, which is in the set, while
// 0x98110745 gives 0x745, which is not. Zero means success and never suspends.
bool SuspendsDevice(HRESULT r) {
  static const std::set<std::uint32_t> kSet = {6, 7, 13, 18, 24, 27, 0x502, 0x507, 0x509, 0x50A};
  return r != 0 && kSet.count(static_cast<std::uint32_t>(r) & 0xFFFF) != 0;
}

class KpwDllTest : public SimTest {
 protected:
  // The simulator is started before the environment is set, and both happen before a test creates
  // its first library object. The variables are process-wide, so TearDown has to remove them
  // again.
  void SetUp() override {
    StartSim(kConfig);
    ::setenv("QV_VRL_ROUTER", ("unix:" + dir_.path() + "/router.sock").c_str(), 1);
    ::setenv("QV_KPW_TIMEOUT_MS", "2000", 1);  // roomy: loaded CI machines
  }
  void TearDown() override {
    ::unsetenv("QV_VRL_ROUTER");
    ::unsetenv("QV_KPW_TIMEOUT_MS");
  }

  // A synchronous port to net id `id` : `port`, through IQvKpwClient3.
  IQvKpwSync* Connect(VrlNetId id, std::uint16_t port, HRESULT* hr = nullptr) {
    QvAtlCom::IUnknown* object = nullptr;
    EXPECT_EQ(CreateKpwClient(&object), 0);
    auto* client = Query<IQvKpwClient3>(object, IID_IQvKpwClient3);
    // Query took a reference of its own, so the first one can go while client keeps the object
    // alive.
    object->Release();
    IQvKpwSync* sync = nullptr;
    // Passes null for the asynchronous port and asks for the synchronous one. If the call fails,
    // sync stays null, which callers test for, and hr tells them the reason.
    HRESULT r = client->ConnectTo(&id, port, &sink_, &sync, nullptr, 0, 0);
    // The port is used long after this release, so it must not depend on the caller keeping the
    // client object.
    client->Release();
    if (hr) *hr = r;
    return sync;
  }

  // Turns a symbol name into a handle with one ReadWrite: the name goes out as the write data
  // without its terminating zero, 11 bytes for "MAIN.nValue", and the 4-byte handle comes back as
  // the read data. The handle is then the offset for requests in kValueByHandle.
  static std::uint32_t HandleOf(IQvKpwSync* port, const char* name) {
    std::uint32_t handle = 0, read = 0;
    EXPECT_EQ(port->ReadWrite(grp::kHandleByName, 0, 4, &handle, static_cast<std::uint32_t>(std::strlen(name)),
                              const_cast<char*>(name), &read),
              0);
    EXPECT_EQ(read, 4u);
    return handle;
  }

  // Shared by all ports that a test connects, which matters for the restart test, where the loss
  // of a router is reported once per sink.
  Sink sink_;
};

TEST_F(KpwDllTest, SynchronousRequests) {
  IQvKpwSync* port = Connect(VrlNetId{{127, 0, 0, 1, 1, 1}}, 851);
  ASSERT_TRUE(port);
  std::uint32_t h = HandleOf(port, "MAIN.nValue");
  std::int32_t value = 0;
  std::uint32_t read = 0;
  EXPECT_EQ(port->ReadEx(grp::kValueByHandle, h, 4, &value, &read), 0);
  EXPECT_EQ(value, 17);
  EXPECT_EQ(read, 4u);
  value = 42;
  EXPECT_EQ(port->Write(grp::kValueByHandle, h, 4, &value), 0);
  // Checked in the simulator itself and not through another ReadEx, so a write that never left the
  // library would be noticed.
  EXPECT_EQ(*sim_->GetValue("PLC1", "MAIN.nValue", nullptr), "42");

  QvAtlCom::BSTR name = nullptr;
  KpwVersion version{};
  EXPECT_EQ(port->ReadDeviceInfo(&name, &version), 0);
  ASSERT_TRUE(name);
  EXPECT_EQ(std::string(name), "PLC1");
  EXPECT_EQ(QvAtlCom::SysStringLen(name), 4u);
  QvAtlCom::SysFreeString(name);  // the caller frees the library's string
  EXPECT_EQ(version.version, 3);
  EXPECT_EQ(version.build, 4024);

  std::uint16_t state = 0, device = 7;
  // Values other than the expected zero prove that the call really fills in both results.
  std::uint32_t r1 = 9, r2 = 9;
  EXPECT_EQ(port->ReadState(&state, &device, &r1, &r2), 0);
  EXPECT_EQ(state, kpw::kStateRun);
  EXPECT_EQ(r1 + r2, 0u);
  // Passes back the device state just read, so the request changes the run state alone.
  EXPECT_EQ(port->WriteControl(kpw::kStateStop, device, 0, nullptr), 0);
  EXPECT_EQ(port->ReadState(&state, &device, &r1, &r2), 0);
  EXPECT_EQ(state, kpw::kStateStop);
  port->Release();
}

TEST_F(KpwDllTest, ResultsAndTransportFailuresMapToSuspensionCodes) {
  // Connecting contacts no target: a missing port or an unknown machine still yields a port
  // object, and the error appears with the first read.
  IQvKpwSync* plc = Connect(VrlNetId{}, 851);
  IQvKpwSync* noPort = Connect(VrlNetId{}, 852);
  IQvKpwSync* noMachine = Connect(VrlNetId{{9, 9, 9, 9, 1, 1}}, 851);
  IQvKpwSync* line2 = Connect(VrlNetId{{10, 0, 0, 2, 1, 1}}, 851);
  ASSERT_TRUE(plc && noPort && noMachine && line2);
  std::uint8_t buf[8];
  std::uint32_t read;
  // One read per row. The expected value is the complete result, with 0x9811 in the upper half and
  // the error code in the lower, so error 0x702 becomes 0x98110702. The last field says whether
  // SuspendsDevice must accept that result.
  struct Case {
    const char* what;
    IQvKpwSync* port;
    std::uint32_t group;
    std::uint32_t offset;
    std::uint32_t expected;
    bool suspends;
  } cases[] = {
      {"device error passes as 0x9811xxxx", plc, 0x5555, 0, 0x98110702u, false},
      {"symbol not found", plc, grp::kValueByHandle, 0x01007777, 0x98110710u, false},
      {"stale symbol version", plc, grp::kValueByHandle, 0x7777, 0x98110711u, false},
      {"target port not found", noPort, grp::kInputs, 0, 0x98110006u, true},
      {"target machine not found", noMachine, grp::kInputs, 0, 0x98110007u, true},
      {"remote system", line2, grp::kInputs, 0, 0u, false},
  };
  for (const auto& c : cases) {
    HRESULT r = c.port->ReadEx(c.group, c.offset, 4, buf, &read);
    EXPECT_EQ(static_cast<std::uint32_t>(r), c.expected) << c.what;
    EXPECT_EQ(SuspendsDevice(r), c.suspends) << c.what;
  }

  std::string why;
  // The same port read successfully in the table above, so the new result comes from this setting:
  // 27 is 0x1B, hence 0x9811001B.
  ASSERT_TRUE(sim_->SetSystemUnreachable("Line2", 27, &why));
  EXPECT_EQ(static_cast<std::uint32_t>(line2->ReadEx(grp::kInputs, 0, 4, buf, &read)), 0x9811001Bu);

  // No answer within the time-out.
  FaultSpec drop;
  // Swallows a single request to PLC1, so the read has to run into the 2000 ms time-out set in
  // SetUp. A time-out is not in the suspension set, unlike the failures to reach a target.
  drop.target = "PLC1";
  drop.drop = true;
  drop.count = 1;
  sim_->AddFault(drop);
  HRESULT r = plc->ReadEx(grp::kInputs, 0, 4, buf, &read);
  EXPECT_EQ(static_cast<std::uint32_t>(r), 0x98110745u);
  EXPECT_FALSE(SuspendsDevice(r));

  // System stopped: at once 18.
  sim_->SetSystemRunning(false);
  // Reads may still pass until the library has noticed the stop, so this repeats until the first
  // failure, sleeping at most 1000 times 5 ms. Decimal 18 is the 0x12 in the expected result.
  for (int i = 0; i < 1000; ++i) {
    r = plc->ReadEx(grp::kInputs, 0, 4, buf, &read);
    if (r != 0) break;
    std::this_thread::sleep_for(5ms);
  }
  EXPECT_EQ(static_cast<std::uint32_t>(r), 0x98110012u);
  EXPECT_TRUE(SuspendsDevice(r));
  // The library learns of the restart from the router's state notice, which
  // may arrive after this call returns: wait until reads pass again.
  sim_->SetSystemRunning(true);
  for (int i = 0; i < 1000; ++i) {
    r = plc->ReadEx(grp::kInputs, 0, 4, buf, &read);
    if (r == 0) break;
    std::this_thread::sleep_for(5ms);
  }
  ASSERT_EQ(r, 0);

  // The router goes away while a request waits: 13 for it and for later ones.
  drop.count = -1;
  sim_->AddFault(drop);
  // The lambda writes to buf and read by reference, so neither may be touched here until
  // pending.get() has returned.
  auto pending = std::async(std::launch::async, [&] { return plc->ReadEx(grp::kInputs, 0, 4, buf, &read); });
  // Gives the other thread time to get into its request. It has to stay well below the 2000 ms
  // time-out, or the read could end with 0x745 before the router goes away.
  std::this_thread::sleep_for(100ms);
  sim_->Stop();
  EXPECT_EQ(static_cast<std::uint32_t>(pending.get()), 0x9811000Du);
  EXPECT_EQ(static_cast<std::uint32_t>(plc->ReadEx(grp::kInputs, 0, 4, buf, &read)), 0x9811000Du);

  // No router at all: ConnectTo fails with 18.
  HRESULT hr = 0;
  // A port that exists keeps reporting 13 when the router is lost, whereas a new connection gets
  // 18 and no port at all.
  EXPECT_FALSE(Connect(VrlNetId{}, 851, &hr));
  EXPECT_EQ(static_cast<std::uint32_t>(hr), 0x98110012u);
  // The router is already gone here, so releasing a port must work without one.
  for (auto* p : {plc, noPort, noMachine, line2}) p->Release();
}

TEST_F(KpwDllTest, NotificationsReachTheSinkOnTheLibraryThread) {
  IQvKpwSync* port = Connect(VrlNetId{}, 851);
  ASSERT_TRUE(port);
  std::uint32_t h = HandleOf(port, "MAIN.nValue");
  KpwNotificationAttrib attrib{};
  // Four bytes match the DINT behind the handle. The cycle time counts in units of 100 ns, so
  // 50000 is 5 ms, the same as PLC1's cycle.
  attrib.cbLength = 4;
  attrib.nTransMode = kpw::kTransServerOnChange;
  attrib.nCycleTime = 50000;  // 5 ms
  std::uint32_t note = 0;
  ASSERT_EQ(port->AddDeviceNotification(grp::kValueByHandle, h, &attrib, 0, &note), 0);
  // Takes no lock, so it may be called only with sink_.mu held, as inside WaitFor or in the block
  // below. Because the sink keeps everything, a sample that arrived before AddDeviceNotification
  // returned its handle is found as well.
  auto samples = [&] {
    std::vector<Sink::Answer> s;
    for (const auto& a : sink_.answers)
      if (a.kind == "Sample" && a.invokeId == note) s.push_back(a);
    return s;
  };
  // The first sample carries the current value without a change having happened. Waiting for it
  // before setting 99 matters: otherwise 17 might be overwritten before it was ever sampled.
  ASSERT_TRUE(sink_.WaitFor([&] { return samples().size() >= 1; }));
  ASSERT_TRUE(sim_->SetValue("PLC1", "MAIN.nValue", "99", nullptr));
  ASSERT_TRUE(sink_.WaitFor([&] { return samples().size() >= 2; }));
  {
    std::lock_guard<std::mutex> l(sink_.mu);
    auto s = samples();
    EXPECT_EQ(s[0].data, U32(17));
    EXPECT_EQ(s[1].data, U32(99));
    // The callback must not run on the thread that made the request, so a real sink needs its own
    // locking.
    EXPECT_NE(s[0].thread, std::this_thread::get_id());
    EXPECT_EQ(s[0].addr.port, 851);
  }
  EXPECT_EQ(port->DelDeviceNotification(note), 0);
  // The first call removed the handle, so deleting it again is answered with an error and not
  // silently accepted.
  EXPECT_EQ(static_cast<std::uint32_t>(port->DelDeviceNotification(note)), 0x98110714u);
  port->Release();
}

TEST_F(KpwDllTest, AsynchronousRequestsWithCallerInvokeIds) {
  QvAtlCom::IUnknown* object = nullptr;
  ASSERT_EQ(CreateKpwClient(&object), 0);
  auto* client = Query<IQvKpwClient>(object, IID_IQvKpwClient);
  object->Release();
  VrlNetId zero{};
  IQvKpwAsync* async = nullptr;
  // Net id and port are zero because an asynchronous port is not tied to one target: each request
  // below names its own address.
  ASSERT_EQ(client->ConnectTo(&zero, 0, &sink_, nullptr, &async, KpwConnectReserved{}), 0);
  client->Release();
  ASSERT_TRUE(async);

  auto* helper = Query<IQvKpwHelper>(async, IID_IQvKpwHelper);
  VrlAddr local{};
  ASSERT_EQ(helper->GetVrlAddr(&local), 0);
  helper->Release();
  // The library's own address has a port from the upper half of the 16-bit range and the net id of
  // the local system.
  EXPECT_GE(local.port, 32768);
  EXPECT_EQ(std::memcmp(local.netId.b, sim_->LocalNetId().b.data(), 6), 0);

  VrlAddr plc{};  // all zero: the local system
  plc.port = 851;
  EXPECT_EQ(async->ReadDeviceInfo(&plc, 42), 0);
  EXPECT_EQ(async->ReadState(&plc, 43), 0);
  // Returning 0 means that the request was sent, not that it succeeded. This read is accepted
  // here, and its error 0x702 reaches the sink later under id 44.
  EXPECT_EQ(async->Read(&plc, 44, 0x5555, 0, 4), 0);
  ASSERT_TRUE(sink_.WaitFor([&] { return sink_.answers.size() >= 3; }));
  std::lock_guard<std::mutex> l(sink_.mu);
  // Answers may come in a different order from the requests, so they are looked up by the caller's
  // invoke id and not by position.
  std::map<std::uint32_t, Sink::Answer> byId;
  for (const auto& a : sink_.answers) byId[a.invokeId] = a;
  EXPECT_EQ(byId[42].kind, "ReadDeviceInfo");
  EXPECT_EQ(byId[42].name, "PLC1");
  EXPECT_EQ(byId[42].addr.port, 851);
  // State 5 in the two-byte form that the sink's ReadStateRes stores.
  EXPECT_EQ(byId[43].data, (Bytes{5, 0}));
  EXPECT_EQ(static_cast<std::uint32_t>(byId[44].result), 0x98110702u);
  EXPECT_NE(byId[42].thread, std::this_thread::get_id());
  async->Release();
}

// A server port handler that answers from a thread of its own.
class Handler final : public IQvKpwAsync {
 public:
  HRESULT QueryInterface(const QvAtlCom::IID& iid, void** out) override {
    if (iid == QvAtlCom::IID_IUnknown || iid == IID_IQvKpwAsync) {
      *out = this;
      AddRef();
      return 0;
    }
    *out = nullptr;
    return QvAtlCom::E_NOINTERFACE;
  }
  // Counts without deleting, since the tests keep the handler on the stack. They read refs to see
  // whether the library still holds it.
  std::uint32_t AddRef() override { return ++refs; }
  std::uint32_t Release() override { return --refs; }

  // Requests that the handler does not support are still answered, with E_NOTIMPL, so that the
  // peer gets a result and need not wait for its time-out.
  HRESULT Write(VrlAddr* a, std::uint32_t id, std::uint32_t, std::uint32_t, std::uint32_t, void*) override {
    return answer->WriteRes(a, id, QvAtlCom::E_NOTIMPL);
  }
  HRESULT Read(VrlAddr* a, std::uint32_t id, std::uint32_t, std::uint32_t, std::uint32_t) override {
    return answer->ReadRes(a, id, QvAtlCom::E_NOTIMPL, 0, nullptr);
  }
  HRESULT ReadWrite(VrlAddr* a, std::uint32_t id, std::uint32_t group, std::uint32_t offset, std::uint32_t,
                    std::uint32_t length, void* data) override {
    // Copy what is needed, answer later from another thread.
    VrlAddr from = *a;
    Bytes copy(static_cast<std::uint8_t*>(data), static_cast<std::uint8_t*>(data) + length);
    // Group 0x1000 echoes the written bytes, except that offset 0x200 gives error 0x701; other
    // groups give 0x702. The lambda is mutable because ReadWriteRes takes non-const pointers to
    // the captured copies. The thread is joined before ReadWrite returns, so the library has to
    // accept an answer from a second thread while its own call is still in progress.
    std::thread([this, from, id, group, offset, copy]() mutable {
      if (group != 0x1000) {
        answer->ReadWriteRes(&from, id, static_cast<HRESULT>(0x98110702u), 0, nullptr);
      } else if (offset == 0x200) {
        answer->ReadWriteRes(&from, id, static_cast<HRESULT>(0x98110701u), 0, nullptr);
      } else {
        answer->ReadWriteRes(&from, id, 0, static_cast<std::uint32_t>(copy.size()), copy.data());
      }
    }).join();
    return 0;
  }
  HRESULT WriteControl(VrlAddr* a, std::uint32_t id, std::uint16_t, std::uint16_t, std::uint32_t, void*) override {
    return answer->WriteControlRes(a, id, QvAtlCom::E_NOTIMPL);
  }
  HRESULT ReadState(VrlAddr* a, std::uint32_t id) override { return answer->ReadStateRes(a, id, 0, 5, 0, 0, nullptr); }
  HRESULT ReadDeviceInfo(VrlAddr* a, std::uint32_t id) override {
    // The handler owns this string and frees it once the answer call returns, so the string is
    // valid only during that call.
    QvAtlCom::BSTR name = QvAtlCom::SysAllocString("QvOpcUaServer");
    HRESULT r = answer->ReadDeviceInfoRes(a, id, 0, name, KpwVersion{5, 4, 30});
    QvAtlCom::SysFreeString(name);
    return r;
  }
  HRESULT AddDeviceNotification(VrlAddr* a, std::uint32_t id, std::uint32_t, std::uint32_t,
                                KpwNotificationAttrib*) override {
    return answer->AddDeviceNotificationRes(a, id, QvAtlCom::E_NOTIMPL, 0);
  }
  HRESULT DelDeviceNotification(VrlAddr* a, std::uint32_t id, std::uint32_t) override {
    return answer->DelDeviceNotificationRes(a, id, QvAtlCom::E_NOTIMPL);
  }
  HRESULT DeviceNotification(VrlAddr* a, std::uint32_t id, std::uint32_t, void*) override {
    return answer->DeviceNotificationRes(a, id, 0, 0, nullptr);
  }

  // Set by Register, which receives the address of this pointer. It is a counted reference that
  // the test has to release.
  IQvKpwAsyncRes* answer = nullptr;
  std::atomic<std::uint32_t> refs{1};
};

TEST_F(KpwDllTest, ServerPortAnswersFromAnotherThread) {
  QvAtlCom::IUnknown* object = nullptr;
  ASSERT_EQ(CreateKpwServer(&object), 0);
  auto* server = Query<IQvKpwServer4>(object, IID_IQvKpwServer4);
  Handler handler;
  ASSERT_EQ(server->Register(10236, 0, &handler, &handler.answer, 0, 0), 0);
  ASSERT_TRUE(handler.answer);
  // One reference is the handler's own initial count, the other was taken by Register.
  EXPECT_EQ(handler.refs.load(), 2u);  // the library holds the handler

  // The peer speaks the protocol directly instead of using the library, so the checks see the
  // results as they leave the server port.
  auto client = Client();
  proto::VrlAddress port{sim_->LocalNetId(), 10236};
  auto info = client->Call(port, kpw::kReadDeviceInfo, kpw::EncodeReadDeviceInfoRequest(), 10s);
  EXPECT_EQ(info.response.name, "QvOpcUaServer");
  EXPECT_EQ(info.response.major, 5);
  EXPECT_EQ(info.response.build, 30);
  auto echo = client->Call(port, kpw::kReadWrite, kpw::EncodeReadWriteRequest(0x1000, 0x300, 36, Bytes{1, 2, 3}), 10s);
  EXPECT_EQ(echo.response.result, 0u);
  EXPECT_EQ(Data(echo), (Bytes{1, 2, 3}));
  // 0x9811xxxx goes out as xxxx; other results unchanged.
  EXPECT_EQ(client->Call(port, kpw::kReadWrite, kpw::EncodeReadWriteRequest(0x1000, 0x200, 0, {}), 10s).response.result,
            0x701u);
  // E_NOTIMPL is 0x80004001, whose upper half is not 0x9811, so it arrives whole, whereas
  // 0x98110701 above arrived as 0x701.
  EXPECT_EQ(client->Call(port, kpw::kWrite, kpw::EncodeWriteRequest(1, 2, Bytes{1}), 10s).response.result, 0x80004001u);
  EXPECT_EQ(client->Call(port, kpw::kReadState, kpw::EncodeReadStateRequest(), 10s).response.kpwState, 5);

  // The port is taken while registered.
  QvAtlCom::IUnknown* other = nullptr;
  ASSERT_EQ(CreateKpwServer(&other), 0);
  auto* second = Query<IQvKpwServer>(other, IID_IQvKpwServer);
  Handler h2;
  // The first server still holds port 10236, so registering it through a second server object is
  // refused with 0x506.
  EXPECT_EQ(static_cast<std::uint32_t>(second->Register(10236, 0, &h2, &h2.answer, KpwRegisterReserved{})),
            0x98110506u);
  second->Release();
  other->Release();

  // The report log reaches the logger port.
  auto* log = Query<IQvKpwReportLog>(object, IID_IQvKpwReportLog);
  QvAtlCom::BSTR src = QvAtlCom::SysAllocString("QvOpcUaServer"), text = QvAtlCom::SysAllocString("Server started");
  EXPECT_EQ(log->Log(2, src, text), 0);
  QvAtlCom::SysFreeString(src);
  QvAtlCom::SysFreeString(text);
  log->Release();
  std::vector<LogEntry> logs;
  // Log returning 0 does not mean that the entry has arrived, so the simulator is polled, sleeping
  // at most 1000 times 5 ms.
  for (int i = 0; i < 1000 && logs.empty(); ++i) {
    logs = sim_->Logs();
    std::this_thread::sleep_for(5ms);
  }
  ASSERT_EQ(logs.size(), 1u);
  EXPECT_EQ(logs[0].text, "Server started");
  EXPECT_EQ(logs[0].type, 2u);

  // Releasing the answer and the server object ends the registration.
  handler.answer->Release();
  server->Release();
  object->Release();
  // Read straight after the last release, without waiting: the library must have dropped the
  // handler by the time that call returns, because the handler is about to leave the stack.
  EXPECT_EQ(handler.refs.load(), 1u);
  EXPECT_EQ(client->Call(port, kpw::kReadState, kpw::EncodeReadStateRequest(), 10s).error,
            proto::err::kTargetPortNotFound);
}

}  // namespace
}  // namespace qvrt::sim::testing

namespace qvrt::sim::testing {
namespace {

// The runtime (router and PLC) stopped and started again on the same address:
// every kind of port comes back by itself. While no router answers, requests
// fail with 13 (a suspension code) and nothing blocks; afterwards the same
// synchronous and asynchronous port objects work again and the server's
// fixed port is registered on the new router without a call of its owner.
// A restart that no request saw still costs its user one failed request.
TEST_F(KpwDllTest, PortsComeBackAfterTheRouterRestarts) {
  IQvKpwSync* plc = Connect(VrlNetId{{127, 0, 0, 1, 1, 1}}, 851);
  ASSERT_TRUE(plc);
  QvAtlCom::IUnknown* object = nullptr;
  ASSERT_EQ(CreateKpwClient(&object), 0);
  auto* client = Query<IQvKpwClient>(object, IID_IQvKpwClient);
  object->Release();
  VrlNetId zero{};
  IQvKpwAsync* async = nullptr;
  ASSERT_EQ(client->ConnectTo(&zero, 0, &sink_, nullptr, &async, KpwConnectReserved{}), 0);
  client->Release();
  ASSERT_TRUE(async);
  // The variable is free for reuse since the client's reference was released above. This object is
  // kept to the end because the report log is queried from it after the restarts.
  ASSERT_EQ(CreateKpwServer(&object), 0);
  auto* server = Query<IQvKpwServer4>(object, IID_IQvKpwServer4);
  Handler handler;
  ASSERT_EQ(server->Register(10236, 0, &handler, &handler.answer, 0, 0), 0);

  std::uint8_t buf[4];
  std::uint32_t read = 0;
  // Proves that the link works before the stop, so the failures that follow come from the outage.
  ASSERT_EQ(plc->ReadEx(grp::kInputs, 0, 4, buf, &read), 0);

  sim_->Stop();
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(static_cast<std::uint32_t>(plc->ReadEx(grp::kInputs, 0, 4, buf, &read)), 0x9811000Du);
  VrlAddr target{};
  target.port = 851;
  // During the outage the request is refused through the return value, unlike a target's error,
  // which arrives at the sink.
  EXPECT_EQ(static_cast<std::uint32_t>(async->ReadState(&target, 50)), 0x9811000Du);
  // The limit lies below the 2000 ms time-out, so waiting for an answer that cannot come would
  // fail the test.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);

  StartSim(kConfig);
  // Must pass at the first attempt: the requests above already failed with 13, so this user knows
  // of the loss and is not told again.
  ASSERT_EQ(plc->ReadEx(grp::kInputs, 0, 4, buf, &read), 0);
  EXPECT_EQ(read, 4u);
  // The name is looked up again because a handle from the old runtime need not be valid in the new
  // one.
  EXPECT_EQ(HandleOf(plc, "MAIN.nValue") != 0, true);
  ASSERT_EQ(async->ReadState(&target, 51), 0);
  // Waits for the id and not for a number of answers, so other entries in the sink cannot satisfy
  // it.
  ASSERT_TRUE(sink_.WaitFor([&] {
    for (const auto& a : sink_.answers)
      if (a.invokeId == 51) return true;
    return false;
  }));
  auto* helper = Query<IQvKpwHelper>(async, IID_IQvKpwHelper);
  VrlAddr local{};
  EXPECT_EQ(helper->GetVrlAddr(&local), 0);
  EXPECT_GE(local.port, 32768);
  helper->Release();

  // A restart between two requests: the loss is still reported, once per
  // user (sink) of the ports, so that it knows its handles may be gone.
  IQvKpwSync* second = Connect(VrlNetId{}, 851);
  ASSERT_TRUE(second);
  sim_->Stop();
  StartSim(kConfig);
  // The library has seen the old links end (a request on a link whose end it
  // has not seen yet fails as during an outage).
  std::this_thread::sleep_for(300ms);
  // No request ran during this outage, so the first one afterwards takes the single failure
  // although the router is back. The next read on the same port passes, and so do second and
  // async, because they share its sink.
  EXPECT_EQ(static_cast<std::uint32_t>(plc->ReadEx(grp::kInputs, 0, 4, buf, &read)), 0x9811000Du);
  EXPECT_EQ(plc->ReadEx(grp::kInputs, 0, 4, buf, &read), 0);
  EXPECT_EQ(second->ReadEx(grp::kInputs, 0, 4, buf, &read), 0) << "the same user learnt of the loss already";
  EXPECT_EQ(async->ReadState(&target, 52), 0);
  second->Release();

  // The server port: re-registered in the background, answering the new runtime.
  auto peer = Client();
  proto::VrlAddress port{sim_->LocalNetId(), 10236};
  link::KpwEndpoint::Reply info;
  // Registration on the new router happens in the background, so calls may fail at first. The loop
  // sleeps at most 200 times 25 ms, and info is declared outside it so that the last reply can be
  // checked.
  for (int i = 0; i < 200; ++i) {
    info = peer->Call(port, kpw::kReadDeviceInfo, kpw::EncodeReadDeviceInfoRequest(), 10s);
    if (info.error == 0) break;
    std::this_thread::sleep_for(25ms);
  }
  ASSERT_EQ(info.error, 0u);
  EXPECT_EQ(info.response.name, "QvOpcUaServer");
  auto echo = peer->Call(port, kpw::kReadWrite, kpw::EncodeReadWriteRequest(0x1000, 0x300, 36, Bytes{7}), 10s);
  EXPECT_EQ(Data(echo), (Bytes{7}));
  // The report log goes to the new runtime's logger.
  auto* log = Query<IQvKpwReportLog>(object, IID_IQvKpwReportLog);
  QvAtlCom::BSTR src = QvAtlCom::SysAllocString("QvOpcUaServer"), text = QvAtlCom::SysAllocString("Back");
  EXPECT_EQ(log->Log(2, src, text), 0);
  QvAtlCom::SysFreeString(src);
  QvAtlCom::SysFreeString(text);
  log->Release();
  std::vector<LogEntry> logs;
  for (int i = 0; i < 1000 && logs.empty(); ++i) {
    logs = sim_->Logs();
    std::this_thread::sleep_for(5ms);
  }
  // Exactly one entry shows that the message reached the new runtime and was delivered once.
  ASSERT_EQ(logs.size(), 1u);
  EXPECT_EQ(logs[0].text, "Back");

  handler.answer->Release();
  server->Release();
  object->Release();
  async->Release();
  plc->Release();
  // Even after two restarts the library holds no extra reference: the background registration must
  // not keep the handler once its owner has released everything.
  EXPECT_EQ(handler.refs.load(), 1u);
}

}  // namespace
}  // namespace qvrt::sim::testing
