// The asynchronous KPW device against a target played by the test: invoke
// ids, answers on the library's thread, time-outs, late answers, send
// failures and cancellation.
#include <gtest/gtest.h>

#include <cstring>

#include "atlcom/bstr.h"
#include "server/testing/kpw_test_support.h"
#include "runtime/link/kpw_endpoint.h"
#include "server/plc/kpw_async_device.h"

namespace kpw_test {
namespace {

namespace proto = qvrt::proto;
namespace kpw = qvrt::proto::kpw;

const char* kConfig = R"json({ "targets": [ { "name": "PLC1", "symbols": [] } ] })json";
constexpr uint16_t kTargetPort = 900;

struct Completion {
  std::string kind;
  int32_t user;
  int64_t result;
  std::vector<uint8_t> data;
  std::string name;
  std::thread::id thread;
  std::chrono::steady_clock::time_point at;
};

class Callback : public _tagIKpwCallback {
 public:
  void WriteCompleted(VrlAddr*, int32_t user, int32_t result) override { Add("Write", user, result); }
  void ReadCompleted(VrlAddr*, int32_t user, int32_t result, uint32_t length, void* data) override {
    Add("Read", user, result, length, data);
  }
  void ReadWriteCompleted(VrlAddr*, int32_t user, int32_t result, uint32_t length, void* data) override {
    Add("ReadWrite", user, result, length, data);
  }
  void WriteControlCompleted(VrlAddr*, int32_t user, int32_t result) override { Add("WriteControl", user, result); }
  void ReadStateCompleted(VrlAddr*, int32_t user, int32_t result, uint16_t state, uint16_t, uint32_t, void*) override {
    Add("ReadState", user, result, 2, &state);
  }
  void DeviceInfoCompleted(VrlAddr*, int32_t user, int32_t result, QvAtlCom::BSTR name, KpwVersion) override {
    Add("DeviceInfo", user, result);
    std::lock_guard<std::mutex> l(mu);
    done.back().name = name ? name : "";
  }
  void RequestFailed(int32_t user, uint32_t code) override { Add("Failed", user, code); }

  size_t Size() {
    std::lock_guard<std::mutex> l(mu);
    return done.size();
  }
  std::vector<Completion> Copy() {
    std::lock_guard<std::mutex> l(mu);
    return done;
  }

 private:
  void Add(const char* kind, int32_t user, int64_t result, uint32_t length = 0, void* data = nullptr) {
    std::lock_guard<std::mutex> l(mu);
    Completion c{kind, user, result, {}, {}, std::this_thread::get_id(), std::chrono::steady_clock::now()};
    if (length && data) c.data.assign(static_cast<uint8_t*>(data), static_cast<uint8_t*>(data) + length);
    done.push_back(std::move(c));
  }
  std::mutex mu;
  std::vector<Completion> done;
};

class KpwAsyncDeviceTest : public KpwSimTest {
 protected:
  void SetUp() override {
    StartSim(kConfig);
    // The target: a port of the test's own on the local system.
    qvrt::link::RouterAddress router;
    router.kind = qvrt::link::RouterAddress::Kind::kUnix;
    router.path = m_dir.path() + "/router.sock";
    qvrt::link::KpwEndpoint::Callbacks cb;
    cb.onRequest = [this](const proto::VrlHeader& h, const kpw::Request& q) {
      std::lock_guard<std::mutex> l(m_mu);
      m_requests.push_back({h, q.command});
    };
    std::string why;
    m_target = qvrt::link::KpwEndpoint::Open(router, kTargetPort, std::move(cb), &why);
    ASSERT_TRUE(m_target) << why;
    m_dev = new CKpwAsyncDev;
    m_dev->AddRef();
    ASSERT_EQ(m_dev->Connect(), 0);
    m_addr = m_dev->GetVrlAddr();
    std::memcpy(m_to.netId.b, m_sim->LocalNetId().b.data(), 6);
    m_to.port = kTargetPort;
  }
  void TearDown() override {
    if (m_dev) {
      m_dev->Disconnect();
      m_dev->Release();
    }
    m_target.reset();
    KpwSimTest::TearDown();
  }

  struct Seen {
    proto::VrlHeader header;
    uint16_t command;
  };
  std::vector<Seen> Seen_() {
    std::lock_guard<std::mutex> l(m_mu);
    return m_requests;
  }
  void Answer(const Seen& s, const proto::Bytes& body) {
    m_target->SendResponse(s.header.source, s.header.invokeId, s.command, body);
  }

  std::unique_ptr<qvrt::link::KpwEndpoint> m_target;
  CKpwAsyncDev* m_dev = nullptr;
  VrlAddr m_addr{};
  VrlAddr m_to{};
  Callback m_cb;
  std::mutex m_mu;
  std::vector<Seen> m_requests;
};

TEST_F(KpwAsyncDeviceTest, InvokeIdsFromFortyTwoAndAnswersOnTheLibrarysThread) {
  EXPECT_EQ(std::memcmp(m_addr.netId.b, m_sim->LocalNetId().b.data(), 6), 0);
  EXPECT_NE(m_addr.port, 0);
  ASSERT_EQ(m_dev->KpwReadReq(&m_to, 1, 0x4020, 8, 4, 10000, &m_cb), 0);
  uint8_t w[3] = {1, 2, 3};
  ASSERT_EQ(m_dev->KpwReadWriteReq(&m_to, 2, 0xF003, 0, 4, 3, w, 10000, &m_cb), 0);
  ASSERT_EQ(m_dev->KpwReadStateReq(&m_to, 3, 10000, &m_cb), 0);
  ASSERT_TRUE(Eventually([&] { return Seen_().size() == 3; }));
  auto seen = Seen_();
  EXPECT_EQ(seen[0].header.invokeId, 42u);
  EXPECT_EQ(seen[1].header.invokeId, 43u);
  EXPECT_EQ(seen[2].header.invokeId, 44u);
  EXPECT_EQ(m_dev->PendingRequestCount(), 3u);

  // Answered out of order; each reaches its own requester once.
  uint8_t value[4] = {9, 8, 7, 6};
  Answer(seen[1], kpw::EncodeReadResponse(0x710, {}));
  Answer(seen[0], kpw::EncodeReadResponse(0, proto::ByteView(value, 4)));
  Answer(seen[2], kpw::EncodeReadStateResponse(0, 5, 0));
  ASSERT_TRUE(Eventually([&] { return m_cb.Size() == 3; }));
  auto done = m_cb.Copy();
  EXPECT_EQ(done[0].kind, "ReadWrite");
  EXPECT_EQ(done[0].user, 2);
  EXPECT_EQ(static_cast<uint32_t>(done[0].result), 0x98110710u);
  EXPECT_EQ(done[1].kind, "Read");
  EXPECT_EQ(done[1].user, 1);
  EXPECT_EQ(done[1].result, 0);
  EXPECT_EQ(done[1].data, std::vector<uint8_t>(value, value + 4));
  EXPECT_EQ(done[2].kind, "ReadState");
  EXPECT_EQ(done[2].data[0], 5);
  for (auto& c : done) EXPECT_NE(c.thread, std::this_thread::get_id());
  EXPECT_EQ(m_dev->PendingRequestCount(), 0u);

  // A duplicate answer finds nothing pending.
  Answer(seen[0], kpw::EncodeReadResponse(0, proto::ByteView(value, 4)));
  ASSERT_EQ(m_dev->KpwReadDeviceInfoReq(&m_to, 4, 10000, &m_cb), 0);
  ASSERT_TRUE(Eventually([&] { return Seen_().size() == 4; }));
  EXPECT_EQ(Seen_()[3].header.invokeId, 45u);
  Answer(Seen_()[3], kpw::EncodeDeviceInfoResponse(0, 1, 2, 3, "PlcX"));
  ASSERT_TRUE(Eventually([&] { return m_cb.Size() == 4; }));
  EXPECT_EQ(m_cb.Copy()[3].kind, "DeviceInfo");
  EXPECT_EQ(m_cb.Copy()[3].name, "PlcX");
}

TEST_F(KpwAsyncDeviceTest, TimeOutFailsOnceAndLateAnswersAreIgnored) {
  auto sent = std::chrono::steady_clock::now();
  ASSERT_EQ(m_dev->KpwWriteReq(&m_to, 7, 0x4020, 0, 1, const_cast<char*>("x"), 100, &m_cb), 0);
  ASSERT_TRUE(Eventually([&] { return m_cb.Size() == 1; }));
  auto done = m_cb.Copy();
  EXPECT_EQ(done[0].kind, "Failed");
  EXPECT_EQ(done[0].user, 7);
  EXPECT_EQ(done[0].result, 0x745);
  EXPECT_GE(done[0].at - sent, 99ms);

  // The late answer, then a fresh request answered after it: only the fresh
  // one completes (answers are delivered in order).
  ASSERT_TRUE(Eventually([&] { return Seen_().size() == 1; }));
  Answer(Seen_()[0], kpw::EncodeResultResponse(0));
  ASSERT_EQ(m_dev->KpwWriteControlReq(&m_to, 8, 5, 0, 0, nullptr, 10000, &m_cb), 0);
  ASSERT_TRUE(Eventually([&] { return Seen_().size() == 2; }));
  Answer(Seen_()[1], kpw::EncodeResultResponse(0));
  ASSERT_TRUE(Eventually([&] { return m_cb.Size() >= 2; }));
  std::this_thread::sleep_for(50ms);
  done = m_cb.Copy();
  ASSERT_EQ(done.size(), 2u);
  EXPECT_EQ(done[1].kind, "WriteControl");
  EXPECT_EQ(done[1].user, 8);
}

TEST_F(KpwAsyncDeviceTest, DestroyingCancelsPendingRequestsInIdOrder) {
  ASSERT_EQ(m_dev->KpwReadReq(&m_to, 1, 0x4020, 0, 4, 60000, &m_cb), 0);
  ASSERT_EQ(m_dev->KpwReadReq(&m_to, 2, 0x4020, 0, 4, 60000, &m_cb), 0);
  ASSERT_TRUE(Eventually([&] { return Seen_().size() == 2; }));
  m_dev->Disconnect();
  m_dev->Release();  // the last reference once the library let go of its sink
  ASSERT_TRUE(Eventually([&] { return m_cb.Size() == 2; }));
  m_dev = nullptr;
  auto done = m_cb.Copy();
  EXPECT_EQ(done[0].user, 1);
  EXPECT_EQ(done[1].user, 2);
  EXPECT_EQ(done[0].result, 0xFFFFFFFFll);
  EXPECT_EQ(done[1].result, 0xFFFFFFFFll);
}

TEST_F(KpwAsyncDeviceTest, RefusedRequestsLeaveNothingBehind) {
  // The library refuses the send: its result, no callback, no entry.
  EXPECT_EQ(m_dev->KpwWriteReq(&m_to, 1, 0x4020, 0, 4, nullptr, 1000, &m_cb), QvAtlCom::E_POINTER);
  EXPECT_EQ(m_dev->PendingRequestCount(), 0u);
  EXPECT_EQ(m_dev->KpwReadReq(&m_to, 1, 0x4020, 0, 4, 1000, nullptr), QvAtlCom::E_INVALIDARG);
  m_dev->SuspendDevice();
  EXPECT_TRUE(m_dev->IsSuspended());
  EXPECT_EQ(m_dev->KpwReadReq(&m_to, 1, 0x4020, 0, 4, 1000, &m_cb), QvAtlCom::E_FAIL);
  EXPECT_EQ(m_dev->Connect(), QvAtlCom::E_FAIL);
  EXPECT_EQ(m_dev->Disconnect(), 0);
  EXPECT_EQ(m_dev->Disconnect(), QvAtlCom::E_FAIL);
  EXPECT_EQ(m_dev->KpwReadReq(&m_to, 1, 0x4020, 0, 4, 1000, &m_cb), QvAtlCom::E_FAIL);
  VrlAddr none = m_dev->GetVrlAddr();
  EXPECT_EQ(none.port, 0);
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(m_cb.Size(), 0u);
}

TEST_F(KpwAsyncDeviceTest, WithoutARouterTheAddressIsAllZero) {
  auto* dev = new CKpwAsyncDev;
  dev->AddRef();
  ::setenv("QV_VRL_ROUTER", ("unix:" + m_dir.path() + "/missing.sock").c_str(), 1);
  EXPECT_NE(dev->Connect(), 0);
  VrlAddr a = dev->GetVrlAddr();
  VrlAddr zero{};
  EXPECT_EQ(std::memcmp(&a, &zero, sizeof a), 0);
  dev->Release();
}

}  // namespace
}  // namespace kpw_test
