// Device notifications: the handler's bounded queue and dispatcher on their
// own, and notifications of the synchronous device from the simulator.
#include <gtest/gtest.h>

#include <cstring>
#include <future>
#include <thread>
#include <utility>

#include "server/testing/kpw_test_support.h"
#include "server/plc/kpw_device.h"
#include "server/plc/kpw_notifications.h"

namespace kpw_test {
namespace {
namespace kpw_notifications_test {

// What reached the callbacks, for the test that owns the recorder.
struct Recorder {
  // One callback invocation. The thread id lets a test show that delivery ran on a thread other
  // than its own.
  struct Frame {
    int32_t handle;
    int32_t user;
    int64_t time;
    std::vector<uint8_t> sample;
    std::thread::id thread;
  };
  // Guards frames: callbacks append from another thread while the test polls Size() and takes
  // snapshots with Copy().
  std::mutex mu;
  std::vector<Frame> frames;

  size_t Size() {
    std::lock_guard<std::mutex> l(mu);
    return frames.size();
  }
  std::vector<Frame> Copy() {
    std::lock_guard<std::mutex> l(mu);
    return frames;
  }
};

// Record is a plain function without a context argument for the recorder, so it finds the current
// test's recorder here.
Recorder* g_recorder = nullptr;

// Copies the size bytes out, so a recorded frame doesn't depend on the buffer after the callback
// returns. g_recorder is dereferenced unchecked: callbacks must have ended before TearDown clears
// it.
void Record(VrlAddr*, int32_t handle, int64_t time, int32_t user, int32_t size, void* sample) {
  auto* s = static_cast<uint8_t*>(sample);
  std::lock_guard<std::mutex> l(g_recorder->mu);
  g_recorder->frames.push_back({handle, user, time, std::vector<uint8_t>(s, s + size), std::this_thread::get_id()});
}

class NotificationHandlerTest : public ::testing::Test {
 protected:
  void SetUp() override { g_recorder = &m_rec; }
  void TearDown() override { g_recorder = nullptr; }

  // Queues a one-byte sample from an all-zero source address. &value points at a parameter that is
  // gone once this returns, so a frame delivered later depends on the handler having copied the
  // byte.
  void Frame(CQvUaKpwNotificationHandler& h, int32_t handle, uint8_t value, long long time = 0) {
    VrlAddr source{};
    h.OnNotification(handle, source, time, 1, &value);
  }

  Recorder m_rec;
  TraceLog m_trace;
};

TEST_F(NotificationHandlerTest, ThirtyOnePendingFramesPerNotification) {
  CQvUaKpwNotificationHandler h;
  ASSERT_TRUE(h.HasDispatcher());
  h.AddNotification(7, &Record, 99);
  // The map lock held here keeps the dispatcher from delivering.
  h.LockMap();
  // The index is both value and time stamp, so the checks below can tell which frames survived: 0
  // to 30 fit, and the newest nine, 31 to 39, are dropped. Frame() and GetCounters() run here on
  // the thread that already holds the map lock, and must not block on it.
  for (int i = 0; i < 40; ++i) Frame(h, 7, static_cast<uint8_t>(i), i);
  int32_t pending = 0, dropped = 0;
  ASSERT_TRUE(h.GetCounters(7, &pending, &dropped));
  EXPECT_EQ(pending, 31);
  EXPECT_EQ(dropped, 9);
  EXPECT_EQ(m_trace.Count("Queue too long. Dropping frame"), 9);
  h.UnlockMap();
  ASSERT_TRUE(Eventually([&] { return m_rec.Size() == 31; }));
  auto frames = m_rec.Copy();
  for (int i = 0; i < 31; ++i) {
    EXPECT_EQ(frames[i].sample, std::vector<uint8_t>{static_cast<uint8_t>(i)});
    EXPECT_EQ(frames[i].time, i);
    EXPECT_EQ(frames[i].user, 99);
    EXPECT_NE(frames[i].thread, std::this_thread::get_id());
  }
  // With the queue drained a frame gets through again, and the dropped count is expected to start
  // over: 9 above, 0 here, not a running total.
  Frame(h, 7, 100);
  ASSERT_TRUE(Eventually([&] { return m_rec.Size() == 32; }));
  ASSERT_TRUE(h.GetCounters(7, &pending, &dropped));
  EXPECT_EQ(dropped, 0);
}

TEST_F(NotificationHandlerTest, FramesKeepArrivalOrderAndUnknownOrRemovedHandlesAreDropped) {
  CQvUaKpwNotificationHandler h;
  h.AddNotification(1, &Record, 10);
  h.AddNotification(2, &Record, 20);
  h.AddNotification(1, nullptr, 30);  // the registered entry stays
  // Holding the lock keeps frames 2, 5 and 6 queued until handle 2 has been removed; otherwise
  // some could be delivered first.
  h.LockMap();
  Frame(h, 1, 1);
  Frame(h, 2, 2);
  Frame(h, 3, 3);  // never registered: not queued
  Frame(h, 1, 4);
  Frame(h, 2, 5);
  Frame(h, 2, 6);
  h.RemoveNotification(2);  // its queued frames are dismissed
  // The second removal finds no entry and only leaves the trace counted at the end of the test.
  h.RemoveNotification(2);
  h.UnlockMap();
  ASSERT_TRUE(Eventually([&] { return m_trace.Count("Item not found in map... dismiss note") == 3; }));
  ASSERT_TRUE(Eventually([&] { return m_rec.Size() == 2; }));
  auto frames = m_rec.Copy();
  EXPECT_EQ(frames[0].sample[0], 1);
  EXPECT_EQ(frames[1].sample[0], 4);
  // User value 10, not 30, shows that the repeated AddNotification left the first registration
  // untouched.
  EXPECT_EQ(frames[0].user, 10);
  EXPECT_EQ(m_trace.Count("Notification handle is unknown. drop frame"), 1);
  EXPECT_EQ(m_trace.Count("RemoveNotification: Item not found in map"), 1);
}

// Holds the dispatcher inside its first delivery until the test opens it.
struct DeliveryGate {
  std::promise<void> entered;
  std::promise<void> open;
  // Initialised from open, so it must stay declared after it.
  std::shared_future<void> opened = open.get_future().share();
  bool first = true;
};
DeliveryGate* g_gate = nullptr;

// Records before blocking, so the frame held at the gate already counts as delivered.
void RecordBehindGate(VrlAddr* source, int32_t handle, int64_t time, int32_t user, int32_t size, void* sample) {
  Record(source, handle, time, user, size, sample);
  // exchange returns the old flag and clears it: the first call goes on, later ones return here. A
  // second set_value on the same promise would throw.
  if (!std::exchange(g_gate->first, false)) return;
  g_gate->entered.set_value();
  g_gate->opened.wait();
}

TEST_F(NotificationHandlerTest, DestroyingFreesQueuedFramesWithoutDeliveringThem) {
  DeliveryGate gate;
  g_gate = &gate;
  auto* h = new CQvUaKpwNotificationHandler;
  h->AddNotification(1, &RecordBehindGate, 0);
  h->LockMap();
  for (int i = 0; i < 20; ++i) Frame(*h, 1, static_cast<uint8_t>(i));
  h->UnlockMap();
  // From here one of the 20 frames is in delivery and the other 19 are still queued.
  gate.entered.get_future().wait();  // the dispatcher delivers the first frame
  // Deletion runs on its own thread because this one must remain free to open the gate; deleting
  // here would block for ever.
  auto destroyed = std::async(std::launch::async, [h] { delete h; });
  // The destructor waits for the dispatcher, which stays in its delivery
  // until the gate opens: the handler lives until then.
  const bool stopping = Eventually([&] { return h->StopRequested(); });
  // The result is kept in stopping and checked only at the end: an early return before this line
  // would leave the dispatcher blocked, and the future's destructor waiting for it. Once the gate
  // is open, h may be gone at any moment and must not be used.
  gate.open.set_value();
  destroyed.get();
  g_gate = nullptr;
  EXPECT_TRUE(stopping);
  EXPECT_EQ(m_rec.Size(), 1u) << "only the frame the dispatcher had taken already";
}

TEST_F(NotificationHandlerTest, FramesOfARegistrationInProgressAreHeldBack) {
  CQvUaKpwNotificationHandler h;
  h.BeginRegistration();
  Frame(h, 5, 1);  // arrives before the library answered the registration
  Frame(h, 6, 2);  // a handle nobody registers
  h.LockMap();
  // The entry has to exist before EndRegistration, so that the frame held back for handle 5 finds
  // it. Handle 6 still has none, which accounts for the single "unknown" trace.
  h.AddNotification(5, &Record, 0);
  h.EndRegistration();
  h.UnlockMap();
  ASSERT_TRUE(Eventually([&] { return m_rec.Size() == 1; }));
  EXPECT_EQ(m_rec.Copy()[0].handle, 5);
  EXPECT_EQ(m_trace.Count("Notification handle is unknown. drop frame"), 1);
}

// ---- Through the device ------------------------------------------------------------------

const char* kConfig = R"json({
  "targets": [ { "name": "PLC1", "cycleMs": 2, "symbols": [
      { "name": "MAIN.nFast", "type": "DINT", "sim": { "kind": "counter" } },
      { "name": "MAIN.nSlow", "type": "DINT", "value": 5 } ] } ]
})json";

class DeviceNotificationTest : public KpwSimTest {
 protected:
  void SetUp() override {
    g_recorder = &m_rec;
    StartSim(kConfig);
    m_dev = new CKpwDeviceWrapper(65536, 100);
    m_dev->AddRef();
    ASSERT_EQ(m_dev->Connect(VrlNetId{{127, 0, 0, 1, 1, 1}}, 851, 5000), 0);
  }
  void TearDown() override {
    // Disconnecting and releasing come before g_recorder is cleared, since Record would
    // dereference a null pointer; the base class TearDown comes last.
    if (m_dev->IsConnected()) m_dev->Disconnect();
    m_dev->Release();
    g_recorder = nullptr;
    KpwSimTest::TearDown();
  }
  // Resolves one symbol through a sum request with a single element. EXPECT is used because ASSERT
  // can't be used in a function that returns a value.
  uint32_t Handle(const char* name) {
    std::vector<_tagGetHandles> s(1);
    s[0].symbolName = name;
    EXPECT_EQ(m_dev->GetHandlesByNameViaSumReq(s), 0);
    return s[0].handle;
  }
  static KpwNotificationAttrib Attrib(uint32_t mode, uint32_t cycleMs) {
    KpwNotificationAttrib a{};
    a.cbLength = 4;
    a.nTransMode = mode;
    // Milliseconds become units of 100 ns: 2 ms gives 20000.
    a.nCycleTime = cycleMs * 10000;
    return a;
  }

  Recorder m_rec;
  CKpwDeviceWrapper* m_dev = nullptr;
};

TEST_F(DeviceNotificationTest, ValuesArriveOffTheCallersThreadUntilDeleted) {
  KpwNotificationAttrib attrib = Attrib(4, 0);  // on change
  int32_t note = 0;
  ASSERT_EQ(m_dev->AddDeviceNotification(static_cast<int32_t>(Handle("MAIN.nSlow")), &attrib, &Record, 17, &note), 0);
  // A first sample is expected without any change to the value, so the later wait looks for 1234
  // instead of counting frames.
  ASSERT_TRUE(Eventually([&] { return m_rec.Size() >= 1; }));
  ASSERT_TRUE(m_sim->SetValue("PLC1", "MAIN.nSlow", "1234", nullptr));
  ASSERT_TRUE(Eventually([&] {
    auto f = m_rec.Copy();
    int32_t v = 0;
    // The size check keeps memcpy within the sample; an empty list or another size leaves v at 0
    // and the poll goes on.
    if (!f.empty() && f.back().sample.size() == 4) std::memcpy(&v, f.back().sample.data(), 4);
    return v == 1234;
  }));
  auto frames = m_rec.Copy();
  EXPECT_EQ(frames.back().handle, note);
  EXPECT_EQ(frames.back().user, 17);
  EXPECT_NE(frames.back().thread, std::this_thread::get_id());
  EXPECT_GT(frames.back().time, 0);

  ASSERT_EQ(m_dev->DeleteDeviceNotification(note), 0);
  // Taken after the deletion returned, so a frame delivered before that doesn't fail the test; the
  // sleep then gives a late callback time to show up.
  size_t after = m_rec.Size();
  ASSERT_TRUE(m_sim->SetValue("PLC1", "MAIN.nSlow", "99", nullptr));
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(m_rec.Size(), after) << "no callback once the notification is deleted";
}

// A registration waits for the library's answer while samples of another
// notification keep arriving on the same port: neither may hold up the other.
TEST_F(DeviceNotificationTest, RegistrationsWhileSamplesFlow) {
  KpwNotificationAttrib fast = Attrib(3, 2);
  int32_t fastNote = 0;
  ASSERT_EQ(m_dev->AddDeviceNotification(static_cast<int32_t>(Handle("MAIN.nFast")), &fast, &Record, 1, &fastNote), 0);
  ASSERT_TRUE(Eventually([&] { return m_rec.Size() >= 3; }));
  uint32_t slow = Handle("MAIN.nSlow");
  // The target takes its time to answer a registration: samples of the fast
  // notification surely arrive meanwhile.
  qvrt::sim::FaultSpec slowAnswer;
  slowAnswer.command = 6;
  // At a 2 ms cycle, 30 ms leaves room for about 15 fast samples during each registration.
  slowAnswer.delayMs = 30;
  m_sim->AddFault(slowAnswer);
  for (int i = 0; i < 10; ++i) {
    KpwNotificationAttrib attrib = Attrib(3, 2);
    int32_t note = 0;
    auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(m_dev->AddDeviceNotification(static_cast<int32_t>(slow), &attrib, &Record, 2, &note), 0) << i;
    // Deleting in the same round keeps registrations from piling up: beside the fast one, at most
    // one other exists at a time.
    ASSERT_EQ(m_dev->DeleteDeviceNotification(note), 0) << i;
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2500ms) << "no wait for the library's time-out";
  }
  EXPECT_EQ(m_dev->DeleteDeviceNotification(fastNote), 0);
}

TEST_F(DeviceNotificationTest, FailedRegistrationLeavesNoEntry) {
  KpwNotificationAttrib attrib = Attrib(3, 10);
  int32_t note = -1;
  // This handle was not obtained from Handle(), and the target is expected to refuse it with a
  // negative result.
  int32_t r = m_dev->AddDeviceNotification(0x7FFFFFF, &attrib, &Record, 0, &note);
  EXPECT_LT(r, 0);
  // Null outputs make this a pure lookup: false means that the handler has no entry under whatever
  // note holds after the failure.
  EXPECT_FALSE(m_dev->NotificationHandler().GetCounters(note, nullptr, nullptr));
}

}  // namespace kpw_notifications_test
}  // namespace
}  // namespace kpw_test
