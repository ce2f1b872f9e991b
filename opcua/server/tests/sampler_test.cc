// The platform's sampler on an injected clock: first value at activation,
// reads on the item's grid, pushed values to the items of their source only,
// nothing after removal.
#include <gtest/gtest.h>

#include <climits>
#include <memory>
#include <thread>
#include <vector>
#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include "sampler_internal.h"

namespace {

struct Sink : IOVariableCallback {
  std::vector<OpcUa_Int32> values;
  void dataChange(const UaDataValue& v, bool) override {
    OpcUa_Int32 x = 0;
    v.variant().toInt32(x);
    values.push_back(x);
  }
  UaDataValue getLastValue() override { return UaDataValue(); }
};

UaDataValue value(OpcUa_Int32 v) { return UaDataValue(UaVariant(v), OpcUa_Good, UaDateTime(), UaDateTime()); }

TEST(Sampler, ReadsOnTheGridAndDeliversPushesToTheirSource) {
  OpcUa_Int64 now = 1000;
  UaServerIO::Sampler sampler([&] { return now; });
  int reads = 0;
  Sink polled, pushedA, pushedB;
  int a = 0, b = 0;  // two sources
  OpcUa_UInt32 hp = sampler.add(
      100, [&] { return value(++reads); }, nullptr, &polled);
  OpcUa_UInt32 ha = sampler.add(100, nullptr, nullptr, &pushedA, &a);
  OpcUa_UInt32 hb = sampler.add(100, nullptr, nullptr, &pushedB, &b);
  sampler.process();
  EXPECT_TRUE(polled.values.empty()) << "inactive items are not sampled";
  sampler.activate(hp);
  sampler.activate(ha, [] { return value(10); });
  sampler.activate(hb, [] { return value(20); });
  EXPECT_EQ(sampler.process(), 1100);
  EXPECT_EQ(polled.values, std::vector<OpcUa_Int32>{1});
  EXPECT_EQ(pushedA.values, std::vector<OpcUa_Int32>{10}) << "the first value at once";
  now = 1099;
  sampler.process();
  EXPECT_EQ(polled.values.size(), 1u);
  now = 1350;  // late: one read, then back on the grid
  EXPECT_EQ(sampler.process(), 1400);
  EXPECT_EQ(polled.values, (std::vector<OpcUa_Int32>{1, 2}));
  sampler.push(&a, value(11));
  sampler.push(&b, value(21));
  sampler.push(&a, value(12));
  sampler.process();
  EXPECT_EQ(pushedA.values, (std::vector<OpcUa_Int32>{10, 11, 12}));
  EXPECT_EQ(pushedB.values, (std::vector<OpcUa_Int32>{20, 21}));
  EXPECT_EQ(polled.values.size(), 2u) << "pushes do not read";
  EXPECT_TRUE(sampler.remove(ha));
  EXPECT_FALSE(sampler.remove(ha));
  sampler.push(&a, value(13));
  now = 1400;
  sampler.process();
  EXPECT_EQ(pushedA.values.size(), 3u) << "nothing after removal";
  EXPECT_EQ(polled.values.size(), 3u);
  EXPECT_EQ(sampler.countOf(&b), 1u);
}

}  // namespace

namespace {

// A client's item: its queue holds `size` values.
struct SizedSink : Sink {
  explicit SizedSink(OpcUa_UInt32 size) : size(size) {}
  void dataChange(const UaDataValue& v, bool force) override {
    statuses.push_back(v.statusCode());
    Sink::dataChange(v, force);
  }
  OpcUa_UInt32 getRemainingQueueSize() override { return size; }
  OpcUa_UInt32 size;
  std::vector<OpcUa_StatusCode> statuses;
};

// Many sources come and go in any order (their table grows, shrinks and
// closes gaps): each push reaches the items of its own source only, and an
// item a callback removes during a round gets nothing more, in that round
// either.
TEST(Sampler, PushesReachTheirSourceWhileSourcesComeAndGo) {
  OpcUa_Int64 now = 1000;
  UaServerIO::Sampler sampler([&] { return now; });
  constexpr int kSources = 3000;
  std::vector<int> sources(kSources);
  std::vector<std::unique_ptr<Sink>> sinks;
  std::vector<OpcUa_UInt32> handles;
  for (int i = 0; i < kSources; ++i) {
    sinks.push_back(std::make_unique<Sink>());
    handles.push_back(sampler.add(100, nullptr, nullptr, sinks.back().get(), &sources[i]));
    sampler.activate(handles.back(), [] { return value(-1); });
  }
  sampler.process();
  // Every third source goes, in an order unrelated to where they sit.
  std::vector<bool> gone(kSources, false);
  for (int k = 0; k < kSources; ++k) {
    const int i = (k * 7919) % kSources;
    if (i % 3 == 0) {
      ASSERT_TRUE(sampler.remove(handles[i]));
      gone[i] = true;
    }
  }
  for (auto& s : sinks) s->values.clear();
  for (int i = 0; i < kSources; ++i) sampler.push(&sources[i], value(i));
  sampler.process();
  for (int i = 0; i < kSources; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(sampler.countOf(&sources[i]), gone[i] ? 0u : 1u);
    EXPECT_EQ(sinks[i]->values, gone[i] ? std::vector<OpcUa_Int32>{} : std::vector<OpcUa_Int32>{i});
  }
  // The rest go too: the sampler holds no source any more.
  for (int i = 0; i < kSources; ++i)
    if (!gone[i]) {
      EXPECT_TRUE(sampler.remove(handles[i]));
    }
  EXPECT_EQ(sampler.size(), 0u);
  sampler.push(&sources[1], value(1));
  EXPECT_EQ(sampler.process(), LLONG_MAX);

  // One source, three items; the first one's callback removes the third.
  struct Remover : Sink {
    UaServerIO::Sampler* sampler = nullptr;
    OpcUa_UInt32 victim = 0;
    void dataChange(const UaDataValue& v, bool force) override {
      Sink::dataChange(v, force);
      if (victim) {
        EXPECT_TRUE(sampler->remove(victim));
      }
      victim = 0;
    }
  } remover;
  Sink second, third;
  int source = 0;
  remover.sampler = &sampler;
  const OpcUa_UInt32 h1 = sampler.add(100, nullptr, nullptr, &remover, &source);
  const OpcUa_UInt32 h2 = sampler.add(100, nullptr, nullptr, &second, &source);
  const OpcUa_UInt32 h3 = sampler.add(100, nullptr, nullptr, &third, &source);
  for (OpcUa_UInt32 h : {h1, h2, h3}) sampler.activate(h, [] { return value(0); });
  sampler.process();
  remover.victim = h3;
  sampler.push(&source, value(5));
  sampler.push(&source, value(6));
  sampler.process();
  EXPECT_EQ(remover.values, (std::vector<OpcUa_Int32>{0, 5, 6}));
  EXPECT_EQ(second.values, (std::vector<OpcUa_Int32>{0, 5, 6}));
  EXPECT_EQ(third.values, (std::vector<OpcUa_Int32>{0}));
  EXPECT_FALSE(sampler.contains(h3));
  EXPECT_EQ(sampler.countOf(&source), 2u);
  EXPECT_EQ(sampler.size(), 2u);
}

// Values pushed faster than they are delivered wait only as many as the
// largest queue of the source's items holds: the newest, the oldest of them
// marked as following lost ones. Items that take every value keep them all.
TEST(Sampler, ValuesWaitingForDeliveryAreBoundedByTheItemsQueues) {
  struct Case {
    const char* name;
    std::vector<OpcUa_UInt32> queueSizes;  // items of one source
    std::vector<OpcUa_Int32> delivered;    // to each item
    bool overflowMarked;
  };
  const std::vector<Case> cases = {
      {"queue of 3", {3}, {998, 999, 1000}, true},
      {"queues of 1 and 4", {1, 4}, {997, 998, 999, 1000}, true},
      {"queue of 1", {1}, {1000}, false},
      {"no bound (internal item)", {0xFFFFFFFFu}, {}, false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    OpcUa_Int64 now = 1000;
    UaServerIO::Sampler sampler([&] { return now; });
    int source = 0;
    std::vector<std::unique_ptr<SizedSink>> sinks;
    for (OpcUa_UInt32 size : k.queueSizes) {
      sinks.push_back(std::make_unique<SizedSink>(size));
      sampler.activate(sampler.add(100, nullptr, nullptr, sinks.back().get(), &source), [] { return value(0); });
    }
    sampler.process();
    for (auto& s : sinks) s->values.clear(), s->statuses.clear();
    for (OpcUa_Int32 i = 1; i <= 1000; ++i) sampler.push(&source, value(i));
    sampler.process();
    for (auto& s : sinks) {
      if (k.delivered.empty()) {
        EXPECT_EQ(s->values.size(), 1000u);
        continue;
      }
      EXPECT_EQ(s->values, k.delivered);
      ASSERT_FALSE(s->statuses.empty());
      EXPECT_EQ((s->statuses.front() & 0x480) == 0x480, k.overflowMarked);
      EXPECT_EQ(s->statuses.back(), OpcUa_Good);
    }
  }
}

// Many items on one source, most removed in between (the largest queues
// among them) and new ones added after: pushed values reach the items left
// in the order they were added, and as many wait as the largest queue left holds.
TEST(Sampler, ItemsOfOneSourceKeepOrderAndQueueBoundAfterManyWereRemoved) {
  OpcUa_Int64 now = 1000;
  UaServerIO::Sampler sampler([&] { return now; });
  int source = 0;
  std::vector<int> order;  // sinks in the order values reached them
  struct Logged : SizedSink {
    Logged(OpcUa_UInt32 size, int id, std::vector<int>& log) : SizedSink(size), id(id), log(log) {}
    void dataChange(const UaDataValue& v, bool force) override {
      log.push_back(id);
      SizedSink::dataChange(v, force);
    }
    int id;
    std::vector<int>& log;
  };
  std::vector<std::unique_ptr<Logged>> sinks;
  std::vector<OpcUa_UInt32> handles;
  auto add = [&](int count) {
    for (int k = 0; k < count; ++k) {
      const int i = static_cast<int>(sinks.size());
      const OpcUa_UInt32 size = i == 10 || i == 250 ? 9 : 1 + (i / 3) % 3;
      sinks.push_back(std::make_unique<Logged>(size, i, order));
      handles.push_back(sampler.add(100, nullptr, nullptr, sinks.back().get(), &source));
      sampler.activate(handles.back(), [] { return value(0); });
    }
    sampler.process();
  };
  add(300);
  std::vector<bool> gone(300, false);
  for (int i = 299; i >= 0; --i)
    if (i % 3 != 0) {
      ASSERT_TRUE(sampler.remove(handles[i]));
      gone[i] = true;
    }
  add(30);
  gone.resize(sinks.size(), false);
  EXPECT_EQ(sampler.countOf(&source), 130u);
  order.clear();
  for (auto& s : sinks) s->values.clear();
  for (OpcUa_Int32 v = 1; v <= 20; ++v) sampler.push(&source, value(v));
  sampler.process();
  std::vector<int> live;
  for (int i = 0; i < static_cast<int>(sinks.size()); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(sinks[i]->values, (gone[i] ? std::vector<OpcUa_Int32>{} : std::vector<OpcUa_Int32>{18, 19, 20}));
    if (!gone[i]) live.push_back(i);
  }
  ASSERT_EQ(order.size(), 3 * live.size());
  for (std::size_t k = 0; k < order.size(); ++k) EXPECT_EQ(order[k], live[k % live.size()]) << k;
}

// Values pushed from any thread wait in the sampler's own pages, not in the
// C library's heaps (freed on the sampler's thread, they would leave free
// space pinned in the pushing thread's heap), and the pages go back to the
// system once a round finds nothing to deliver.
TEST(Sampler, WaitingValuesLiveInItsOwnPagesGivenBackOnceDelivered) {
#if defined(__SANITIZE_ADDRESS__) || !defined(__GLIBC__)
  GTEST_SKIP() << "counts the C library heap's bytes in use";
#else
  constexpr int kSources = 1000;
  OpcUa_Int64 now = 1000;
  UaServerIO::Sampler sampler([&] { return now; });
  std::vector<int> sources(kSources);
  std::vector<std::unique_ptr<SizedSink>> sinks;
  for (int& source : sources) {
    sinks.push_back(std::make_unique<SizedSink>(10));
    sampler.activate(sampler.add(100, nullptr, nullptr, sinks.back().get(), &source), [] { return value(0); });
  }
  sampler.process();
  for (int round = 0; round < 2; ++round) {
    const auto before = static_cast<std::ptrdiff_t>(mallinfo2().uordblks);
    std::thread([&] {
      for (OpcUa_Int32 v = 1; v <= 15; ++v)
        for (int& source : sources) sampler.push(&source, value(v));
    }).join();
    EXPECT_LT(static_cast<std::ptrdiff_t>(mallinfo2().uordblks) - before, kSources * 16) << round;
    EXPECT_GE(sampler.waitingBytesReserved(), kSources * 10 * sizeof(UaDataValue)) << round;
    sampler.process();
    EXPECT_EQ(sinks.front()->values.size(), 1 + 10 * (round + 1u));
    EXPECT_EQ(sinks.back()->values.back(), 15);
    sampler.process();  // a round with nothing to deliver
    EXPECT_EQ(sampler.waitingBytesReserved(), 0u) << round;
  }
#endif
}

}  // namespace
