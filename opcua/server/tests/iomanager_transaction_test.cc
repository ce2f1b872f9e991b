// The IO transaction protocol against scripted IO managers: answers before
// begin returns, from another thread, never (time-out at the hint), twice
// (second ignored), refused, and several IO managers in one call.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <map>
#include <thread>

#include "iomanagertransaction_internal.h"

namespace {

using UaServerIO::CallbackTransaction;
using UaServerIO::ItemRequest;
using UaServerIO::TransactionRouter;
using UaServerIO::TransactionTimer;

// Never and Refuse differ in what beginRead returns: Never accepts the item and leaves it open,
// while Refuse returns a bad status and makes no callback, which settles the item at once.
enum class Script { Now, Thread, Never, Twice, Refuse };

// An IO manager that answers each read item as its script says. The item's
// node id number selects the script; the answered value is that number.
class ScriptedIOManager : public IOManager {
 public:
  // State of one transaction, handed out as its handle. beginTransaction creates it and
  // finishTransaction deletes it, so each accepted transaction must be finished exactly once.
  struct Context {
    IOManagerCallback* callback;
    OpcUa_UInt32 hTransaction;
    OpcUa_UInt32 hint;
    OpcUa_UInt32 begun = 0;
  };
  std::map<OpcUa_UInt32, Script> scripts;
  std::vector<std::thread> threads;
  std::vector<OpcUa_UInt32> hints;
  // Atomic because answers come from other threads, and the last one may finish the transaction
  // there.
  std::atomic<int> transactions{0};
  std::atomic<int> finished{0};
  OpcUa_StatusCode beginTransactionResult = OpcUa_Good;
  // Set when more items are begun than the hint announced, for example a third beginRead after a
  // hint of 2.
  bool overrun = false;
  // Late answers, made by the test (callback, transaction, item).
  std::vector<std::tuple<IOManagerCallback*, OpcUa_UInt32, OpcUa_UInt32>> never;

  ~ScriptedIOManager() override { join(); }
  // A std::thread that is still joinable when destroyed ends the program, so the destructor calls
  // this too. Clearing the list makes a second call harmless after a test has joined itself.
  void join() {
    for (auto& t : threads) t.join();
    threads.clear();
  }

  UaStatus beginTransaction(IOManagerCallback* cb, const ServiceContext&, OpcUa_UInt32 h, OpcUa_UInt32 hint,
                            OpcUa_Double, OpcUa_TimestampsToReturn, TransactionType, OpcUa_Handle& ctx) override {
    ++transactions;
    // A refused transaction is counted but leaves no hint and no Context, so there is nothing to
    // finish.
    if (OpcUa_IsBad(beginTransactionResult)) return beginTransactionResult;
    hints.push_back(hint);
    ctx = new Context{cb, h, hint};
    return OpcUa_Good;
  }
  UaStatus beginRead(OpcUa_Handle hctx, OpcUa_UInt32 item, VariableHandle*, OpcUa_ReadValueId* id) override {
    auto* c = static_cast<Context*>(hctx);
    if (++c->begun > c->hint) overrun = true;
    OpcUa_UInt32 n = id->NodeId.Identifier.Numeric;
    // Copies the callback and the handle out of the Context, so a late answer on another thread
    // does not depend on the Context still existing.
    auto answer = [item, n, cb = c->callback, h = c->hTransaction] {
      UaDataValue v(UaVariant(static_cast<OpcUa_Int32>(n)), OpcUa_Good, UaDateTime::now(), UaDateTime::now());
      return cb->finishRead(h, item, v, OpcUa_True, OpcUa_True);
    };
    // A node number missing from the map is inserted with the first enumerator, so it is answered
    // at once.
    switch (scripts[n]) {
      case Script::Now: answer(); break;
      case Script::Twice: {
        answer();
        // The second answer carries -1, so a result that was overwritten would be easy to tell
        // from the first value.
        UaDataValue other(UaVariant(OpcUa_Int32(-1)), OpcUa_Good, UaDateTime(), UaDateTime());
        secondAnswer = c->callback->finishRead(c->hTransaction, item, other, OpcUa_False, OpcUa_False);
        break;
      }
      case Script::Thread:
        threads.emplace_back([answer] {
          // The delay makes it likely that beginRead, and often the whole run call, has returned
          // before the answer arrives.
          std::this_thread::sleep_for(std::chrono::milliseconds(20));
          answer();
        });
        break;
      case Script::Never: never.emplace_back(c->callback, c->hTransaction, item); break;
      case Script::Refuse: return OpcUa_BadNotReadable;
    }
    return OpcUa_Good;
  }
  UaStatus finishTransaction(OpcUa_Handle hctx) override {
    ++finished;
    delete static_cast<Context*>(hctx);
    return OpcUa_Good;
  }
  UaStatus beginWrite(OpcUa_Handle, OpcUa_UInt32, VariableHandle*, OpcUa_WriteValue*) override {
    return OpcUa_BadNotImplemented;
  }
  UaStatus beginStartMonitoring(OpcUa_Handle, OpcUa_UInt32, IOVariableCallback*, VariableHandle*,
                                MonitoringContext&) override {
    return OpcUa_BadNotImplemented;
  }
  UaStatus beginModifyMonitoring(OpcUa_Handle, OpcUa_UInt32, OpcUa_UInt32, MonitoringContext&) override {
    return OpcUa_BadNotImplemented;
  }
  UaStatus beginStopMonitoring(OpcUa_Handle, OpcUa_UInt32, OpcUa_UInt32) override { return OpcUa_BadNotImplemented; }

  // Starts as Good, so a test expecting a bad status also proves that the second answer was really
  // made.
  OpcUa_StatusCode secondAnswer = OpcUa_Good;
};

// A read call of numbered nodes, each item at the IO manager its entry names
// (null: not begun, answered with BadNodeIdUnknown).
struct ReadCall {
  std::vector<OpcUa_ReadValueId> ids;
  std::vector<ItemRequest> items;
  // ids gets its full size at once because items keep pointers into it. Growing the vector later,
  // or copying a ReadCall, would leave those pointers aimed at the wrong storage.
  ReadCall(const std::vector<std::pair<OpcUa_UInt32, IOManager*>>& spec) : ids(spec.size()) {
    for (std::size_t i = 0; i < spec.size(); ++i) {
      OpcUa_ReadValueId_Initialize(&ids[i]);
      ids[i].NodeId.Identifier.Numeric = spec[i].first;
      ids[i].AttributeId = OpcUa_Attributes_Value;
      ItemRequest r;
      r.ioManager = spec[i].second;
      r.readValueId = &ids[i];
      // The status an item keeps if it has no IO manager. For the others the transaction replaces
      // it.
      r.status = OpcUa_BadNodeIdUnknown;
      items.push_back(r);
    }
  }
};

// Counts completions and lets a test wait for one.
struct Completion {
  std::mutex lock;
  std::condition_variable cv;
  int count = 0;
  // The callback holds this, so the Completion must outlive the transaction. The tests therefore
  // declare it first.
  std::shared_ptr<CallbackTransaction> make(OpcUa_UInt32 n) {
    return std::make_shared<CallbackTransaction>(IOManager::TransactionRead, n, [this](CallbackTransaction&) {
      std::lock_guard<std::mutex> g(lock);
      ++count;
      cv.notify_all();
    });
  }
  bool waitFor(int n) {
    std::unique_lock<std::mutex> g(lock);
    // The predicate is checked before waiting, so a completion that came earlier is not missed.
    // After 30 seconds the call returns false and the test fails instead of hanging.
    return cv.wait_for(g, std::chrono::seconds(30), [&] { return count >= n; });
  }
};

OpcUa_Int32 valueOf(const UaServerIO::ItemResult& r) {
  // The tests number their nodes from 1, so a result still at 0 does not pass for an answer.
  OpcUa_Int32 v = 0;
  r.value.variant().toInt32(v);
  return v;
}

TEST(IOTransaction, AnswersBeforeBeginReturnsCompleteOnTheCallingThread) {
  ScriptedIOManager a, b;
  a.scripts = {{1, Script::Now}, {2, Script::Now}};
  b.scripts = {{3, Script::Now}};
  // The items of the two managers are interleaved with one that has none. Results must follow the
  // order of the call, not the grouping by manager.
  ReadCall call({{1, &a}, {3, &b}, {9, nullptr}, {2, &a}});
  Completion done;
  auto t = done.make(4);
  t->run(ServiceContext(), call.items, 0, OpcUa_TimestampsToReturn_Both, nullptr, 0);
  ASSERT_EQ(done.count, 1) << "complete before run returns";
  EXPECT_TRUE(t->isComplete());
  EXPECT_EQ(valueOf(t->result(0)), 1);
  EXPECT_EQ(valueOf(t->result(1)), 3);
  EXPECT_EQ(t->result(2).status, OpcUa_BadNodeIdUnknown);
  EXPECT_EQ(valueOf(t->result(3)), 2);
  // One transaction per IO manager, announced with exactly its item count.
  EXPECT_EQ(a.hints, std::vector<OpcUa_UInt32>{2});
  EXPECT_EQ(b.hints, std::vector<OpcUa_UInt32>{1});
  // One finish for each manager; the item without a manager opened no transaction.
  EXPECT_EQ(a.finished + b.finished, 2);
  EXPECT_FALSE(a.overrun);
  EXPECT_EQ(TransactionRouter::instance().find(t->handle()), nullptr) << "a completed call leaves the router";
}

TEST(IOTransaction, AnswersFromAnotherThreadCompleteTheCall) {
  ScriptedIOManager m;
  m.scripts = {{1, Script::Thread}, {2, Script::Now}, {3, Script::Thread}};
  ReadCall call({{1, &m}, {2, &m}, {3, &m}});
  Completion done;
  auto t = done.make(3);
  t->run(ServiceContext(), call.items, 0, OpcUa_TimestampsToReturn_Both, nullptr, 0);
  ASSERT_TRUE(done.waitFor(1));
  // After the join no answer is still running, so the count can be read without the lock and a
  // second completion would show up.
  m.join();
  EXPECT_EQ(done.count, 1);
  for (OpcUa_UInt32 i = 0; i < 3; ++i) {
    EXPECT_TRUE(t->result(i).answered);
    EXPECT_EQ(valueOf(t->result(i)), static_cast<OpcUa_Int32>(i + 1));
  }
}

TEST(IOTransaction, ItemsNeverAnsweredTimeOutAtTheHintAndLateAnswersAreDropped) {
  // A clock moved by hand; the timer reads it by reference, so the test needs no real waiting.
  OpcUa_Int64 now = 1000;
  TransactionTimer timer([&] { return now; });
  ScriptedIOManager m;
  m.scripts = {{1, Script::Now}, {2, Script::Never}, {3, Script::Refuse}};
  ReadCall call({{1, &m}, {2, &m}, {3, &m}});
  Completion done;
  auto t = done.make(3);
  // Started at 1000 with a hint of 500, the call is due at 1000 + 500 - 50 = 1450. Only item 2 is
  // open by then, as item 1 was answered and item 3 refused.
  t->run(ServiceContext(), call.items, 0, OpcUa_TimestampsToReturn_Both, &timer, 500);
  EXPECT_EQ(done.count, 0);
  now = 1449;
  EXPECT_EQ(timer.process(), 1450) << "a tenth of the hint early";
  EXPECT_EQ(done.count, 0);
  now = 1450;
  timer.process();
  ASSERT_EQ(done.count, 1);
  EXPECT_EQ(valueOf(t->result(0)), 1);
  EXPECT_EQ(t->result(1).status, OpcUa_BadTimeout);
  EXPECT_FALSE(t->result(1).answered);
  EXPECT_EQ(t->result(2).status, OpcUa_BadNotReadable) << "a refused item keeps the status begin returned";

  // The IO manager answers after all: nothing changes, nothing completes again.
  ASSERT_EQ(m.never.size(), 1u);
  auto [cb, h, item] = m.never[0];
  UaDataValue late(UaVariant(OpcUa_Int32(2)), OpcUa_Good, UaDateTime(), UaDateTime());
  EXPECT_TRUE(cb->finishRead(h, item, late, OpcUa_False, OpcUa_False).isBad());
  EXPECT_EQ(t->result(1).status, OpcUa_BadTimeout);
  EXPECT_EQ(done.count, 1);
  // With no call left to watch, process returns the largest value as the next due time.
  EXPECT_EQ(timer.process(), LLONG_MAX);
}

TEST(IOTransaction, SecondAnswerToAnItemIsIgnored) {
  ScriptedIOManager m;
  // Item 8 keeps the call open, so the second answer to item 7 meets a live transaction and is
  // refused for the item's sake, not because the call is over.
  m.scripts = {{7, Script::Twice}, {8, Script::Never}};
  ReadCall call({{7, &m}, {8, &m}});
  Completion done;
  auto t = done.make(2);
  t->run(ServiceContext(), call.items, 0, OpcUa_TimestampsToReturn_Both, nullptr, 0);
  EXPECT_EQ(m.secondAnswer, OpcUa_BadInvalidState);
  EXPECT_EQ(done.count, 0) << "one item is still open";
  auto [cb, h, item] = m.never[0];
  UaDataValue v(UaVariant(OpcUa_Int32(8)), OpcUa_Good, UaDateTime(), UaDateTime());
  EXPECT_TRUE(cb->finishRead(h, item, v, OpcUa_False, OpcUa_False).isGood());
  ASSERT_EQ(done.count, 1);
  EXPECT_EQ(valueOf(t->result(0)), 7) << "the first answer holds";
  EXPECT_EQ(valueOf(t->result(1)), 8);
  // Answers of the wrong kind or for items that do not exist are refused.
  EXPECT_TRUE(cb->finishWrite(h, item, OpcUa_Good, OpcUa_False).isBad());
}

TEST(IOTransaction, RefusedTransactionAnswersAllItsItemsWithItsStatus) {
  ScriptedIOManager refusing, fine;
  refusing.beginTransactionResult = OpcUa_BadResourceUnavailable;
  fine.scripts = {{2, Script::Now}};
  // The refusing manager owns items 0 and 2. Neither is ever begun, yet both need a result or the
  // call would not complete.
  ReadCall call({{1, &refusing}, {2, &fine}, {3, &refusing}});
  Completion done;
  auto t = done.make(3);
  t->run(ServiceContext(), call.items, 0, OpcUa_TimestampsToReturn_Both, nullptr, 0);
  ASSERT_EQ(done.count, 1);
  EXPECT_EQ(t->result(0).status, OpcUa_BadResourceUnavailable);
  EXPECT_EQ(valueOf(t->result(1)), 2);
  EXPECT_EQ(t->result(2).status, OpcUa_BadResourceUnavailable);
}

TEST(IOTransaction, RunAndWaitReturnsWhenThreadsAnswered) {
  ScriptedIOManager m;
  m.scripts = {{1, Script::Thread}, {2, Script::Thread}};
  ReadCall call({{1, &m}, {2, &m}});
  // Blocks the calling thread until both answers are in, or for at most 30000 ms. No Completion is
  // needed here.
  auto t = UaServerIO::runAndWait(IOManager::TransactionRead, ServiceContext(), call.items, 0,
                                  OpcUa_TimestampsToReturn_Both, 30000);
  // The wait can end while an answering thread is still returning from its callback, so the
  // threads are joined before the results are read.
  m.join();
  ASSERT_TRUE(t->isComplete());
  EXPECT_EQ(valueOf(t->result(0)), 1);
  EXPECT_EQ(valueOf(t->result(1)), 2);
}

}  // namespace
