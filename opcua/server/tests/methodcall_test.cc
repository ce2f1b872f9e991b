// Pending Call requests against a scripted method manager: answers before
// beginCall returns, from another thread, never (time-out), twice (second
// refused), refused by beginCall, and the response with its diagnostics.
#include <gtest/gtest.h>

#include <chrono>
#include <climits>
#include <condition_variable>
#include <thread>

#include "service_method_internal.h"

namespace {
namespace methodcall_test {

using UaServerCall::CallItem;
using UaServerCall::CallRouter;
using UaServerCall::CallTimer;
using UaServerCall::CallTransaction;

enum class Script : OpcUa_Int32 { Now = 1, Thread, Never, Twice, Refuse, AnswerThenRefuse, ArgumentError };

// Runs each call as its first input says; the outputs echo the inputs.
class ScriptedMethodManager : public MethodManager {
 public:
  std::vector<std::thread> threads;
  std::vector<OpcUa_UInt32> never;  // callback handles left open
  OpcUa_StatusCode secondAnswer = OpcUa_Good;
  OpcUa_UInt32 lateTimeoutHint = 0;

  ~ScriptedMethodManager() override { join(); }
  void join() {
    for (auto& t : threads) t.join();
    threads.clear();
  }

  static void answer(MethodManagerCallback* cb, OpcUa_UInt32 h, const UaVariantArray& in, const UaStatus& status,
                     OpcUa_StatusCode* result = nullptr) {
    UaVariantArray out(in);
    UaStatusCodeArray results;
    results.create(in.length());
    UaDiagnosticInfos diagnostics;
    OpcUa_StatusCode s = cb->finishCall(h, results, diagnostics, out, status).statusCode();
    if (result) *result = s;
  }

  UaStatus beginCall(MethodManagerCallback* cb, const ServiceContext& ctx, OpcUa_UInt32 h, MethodHandle*,
                     const UaVariantArray& in) override {
    lateTimeoutHint = ctx.timeoutHint();
    OpcUa_Int32 code = 0;
    if (in.length()) UaVariant(in[0]).toInt32(code);
    switch (static_cast<Script>(code)) {
      case Script::Now: answer(cb, h, in, OpcUa_Good); break;
      case Script::Thread:
        threads.emplace_back([cb, h, in] {
          std::this_thread::sleep_for(std::chrono::milliseconds(20));
          answer(cb, h, in, OpcUa_Good);
        });
        break;
      case Script::Never: never.push_back(h); break;
      case Script::Twice: {
        answer(cb, h, in, OpcUa_Good);
        UaVariantArray other;
        other.create(1);
        answer(cb, h, other, OpcUa_BadInternalError, &secondAnswer);
        break;
      }
      case Script::Refuse: return OpcUa_BadResourceUnavailable;
      case Script::AnswerThenRefuse: answer(cb, h, in, OpcUa_Good); return OpcUa_BadInternalError;
      case Script::ArgumentError: {
        UaStatusCodeArray results;
        results.create(in.length());
        if (in.length() > 1) results[1] = OpcUa_BadTypeMismatch;
        UaDiagnosticInfos diagnostics;
        UaVariantArray out;
        cb->finishCall(h, results, diagnostics, out, OpcUa_BadInvalidArgument);
        break;
      }
    }
    return OpcUa_Good;
  }
};

// A call of one method per script, each with the script code and a text.
std::vector<CallItem> items(ScriptedMethodManager& manager, const std::vector<Script>& scripts) {
  std::vector<CallItem> out(scripts.size());
  for (std::size_t i = 0; i < scripts.size(); ++i) {
    auto* handle = new MethodHandle;
    handle->setMethodManager(&manager);
    out[i].methodHandle = handle;
    out[i].inputArguments.create(2);
    UaVariant(static_cast<OpcUa_Int32>(scripts[i])).copyTo(&out[i].inputArguments[0]);
    UaVariant("in").copyTo(&out[i].inputArguments[1]);
  }
  return out;
}

struct Completion {
  std::mutex lock;
  std::condition_variable cv;
  int count = 0;
  std::thread::id thread;
  std::shared_ptr<CallTransaction> make(std::vector<CallItem> list) {
    return std::make_shared<CallTransaction>(std::move(list), [this](CallTransaction&) {
      std::lock_guard<std::mutex> g(lock);
      ++count;
      thread = std::this_thread::get_id();
      cv.notify_all();
    });
  }
  bool waitFor(int n) {
    std::unique_lock<std::mutex> g(lock);
    return cv.wait_for(g, std::chrono::seconds(30), [&] { return count >= n; });
  }
};

TEST(CallTransactions, AnswersFromEveryPathAreTakenOnceAndInputsPassUnchanged) {
  ScriptedMethodManager manager;
  Completion done;
  OpcUa_Int64 now = 1000;
  CallTimer timer([&] { return now; });
  std::vector<Script> scripts{Script::Now,    Script::Thread,           Script::Twice,
                              Script::Refuse, Script::AnswerThenRefuse, Script::ArgumentError};
  auto list = items(manager, scripts);
  list.emplace_back();  // a method the node manager did not find
  list.back().status = OpcUa_BadMethodInvalid;
  auto t = done.make(std::move(list));
  ServiceContext ctx;
  ctx.setTimeoutHint(5000);
  t->run(ctx, &timer, 5000);
  ASSERT_TRUE(done.waitFor(1));
  manager.join();
  EXPECT_EQ(done.count, 1);
  EXPECT_EQ(manager.lateTimeoutHint, 5000u);

  struct Expect {
    OpcUa_StatusCode status;
    bool outputs;
  };
  std::vector<Expect> expect{{OpcUa_Good, true},  // Now
                             {OpcUa_Good, true},  // Thread
                             {OpcUa_Good, true},  // Twice: the first answer holds
                             {OpcUa_BadResourceUnavailable, false},
                             {OpcUa_Good, true},  // AnswerThenRefuse: the answer came first
                             {OpcUa_BadInvalidArgument, false},
                             {OpcUa_BadMethodInvalid, false}};
  ASSERT_EQ(t->itemCount(), expect.size());
  for (OpcUa_UInt32 i = 0; i < t->itemCount(); ++i) {
    SCOPED_TRACE(i);
    auto& r = t->result(i);
    EXPECT_TRUE(r.answered);
    EXPECT_EQ(r.status, expect[i].status);
    if (expect[i].outputs) {
      ASSERT_EQ(r.outputArguments.length(), 2u);
      OpcUa_Int32 echoed = 0;
      UaVariant(r.outputArguments[0]).toInt32(echoed);
      EXPECT_EQ(echoed, static_cast<OpcUa_Int32>(scripts[i]));
      EXPECT_EQ(UaVariant(r.outputArguments[1]).toString(), UaString("in"));
    }
  }
  // The method manager's argument results come back as it made them.
  ASSERT_EQ(t->result(5).inputArgumentResults.length(), 2u);
  EXPECT_EQ(t->result(5).inputArgumentResults[0], OpcUa_Good);
  EXPECT_EQ(t->result(5).inputArgumentResults[1], OpcUa_BadTypeMismatch);
  EXPECT_EQ(manager.secondAnswer, OpcUa_BadInvalidState);
  EXPECT_EQ(timer.armedCount(), 0u);
}

TEST(CallTransactions, UnansweredMethodsTimeOutAndLateAnswersAreDropped) {
  ScriptedMethodManager manager;
  Completion done;
  OpcUa_Int64 now = 1000;
  CallTimer timer([&] { return now; });
  std::size_t liveBefore = CallRouter::instance().size();
  auto t = done.make(items(manager, {Script::Now, Script::Never}));
  t->run(ServiceContext(), &timer, 500);
  EXPECT_EQ(done.count, 0);
  // Answered a tenth of the hint early, so the response reaches the client in time.
  now = 1449;
  EXPECT_EQ(timer.process(), 1450);
  EXPECT_EQ(done.count, 0);
  now = 1450;
  EXPECT_EQ(timer.process(), LLONG_MAX);
  ASSERT_EQ(done.count, 1);
  EXPECT_EQ(t->result(0).status, OpcUa_Good);
  EXPECT_EQ(t->result(1).status, OpcUa_BadTimeout);
  EXPECT_FALSE(t->result(1).answered);
  // The late answer reaches nothing; the router forgot the call.
  ASSERT_EQ(manager.never.size(), 1u);
  UaVariantArray in;
  OpcUa_StatusCode late = OpcUa_Good;
  ScriptedMethodManager::answer(&CallRouter::instance(), manager.never[0], in, OpcUa_Good, &late);
  EXPECT_EQ(late, OpcUa_BadInvalidState);
  EXPECT_EQ(t->result(1).status, OpcUa_BadTimeout);
  EXPECT_EQ(CallRouter::instance().size(), liveBefore);
}

TEST(CallTransactions, CallsWithoutHintEndWhenTheTimerGoes) {
  ScriptedMethodManager manager;
  Completion done;
  OpcUa_Int64 now = 0;
  std::shared_ptr<CallTransaction> t;
  {
    CallTimer timer([&] { return now; });
    t = done.make(items(manager, {Script::Never}));
    t->run(ServiceContext(), &timer, 0);
    now = LLONG_MAX / 2;  // no hint: no deadline
    timer.process();
    EXPECT_EQ(done.count, 0);
    EXPECT_EQ(timer.armedCount(), 1u);
  }
  ASSERT_EQ(done.count, 1);
  EXPECT_EQ(t->result(0).status, OpcUa_BadTimeout);
}

TEST(CallTransactions, TimerThreadEndsCallsAtTheirHint) {
  ScriptedMethodManager manager;
  Completion done;
  CallTimer timer;
  timer.start();
  auto t = done.make(items(manager, {Script::Never}));
  t->run(ServiceContext(), &timer, 50);
  ASSERT_TRUE(done.waitFor(1));
  EXPECT_EQ(t->result(0).status, OpcUa_BadTimeout);
  EXPECT_NE(done.thread, std::this_thread::get_id());
}

TEST(CallTransactions, ResponseCarriesDiagnosticsOnlyWhenAsked) {
  ScriptedMethodManager manager;
  Completion done;
  auto t = done.make(items(manager, {Script::Now, Script::Now}));
  t->run(ServiceContext(), nullptr, 0);
  ASSERT_EQ(done.count, 1);
  // The second method failed with diagnostics of its own.
  t->result(1).status = OpcUa_BadNoCommunication;
  t->result(1).hasDiagnosticInfo = true;
  t->result(1).diagnosticInfo.namespaceUri = "urn:test:errors";
  t->result(1).diagnosticInfo.symbolicId = 1808;
  t->result(1).diagnosticInfo.localizedText = UaLocalizedText("EN", "KpwError");
  t->result(1).diagnosticInfo.additionalInfo = "Error calling the device";
  t->result(1).diagnosticInfo.innerStatusCode = OpcUa_BadTimeout;

  for (OpcUa_UInt32 mask : {0u, 0x3E0u}) {
    SCOPED_TRACE(mask);
    // The response takes the arrays over: give each pass its own copies.
    for (OpcUa_UInt32 i = 0; i < 2; ++i) {
      t->result(i).outputArguments.create(1);
      t->result(i).inputArgumentResults.create(1);
    }
    OpcUa_CallResponse resp;
    OpcUa_CallResponse_Initialize(&resp);
    UaServerCall::fillCallResponse(*t, mask, resp);
    ASSERT_EQ(resp.NoOfResults, 2);
    EXPECT_EQ(resp.Results[1].StatusCode, OpcUa_BadNoCommunication);
    EXPECT_EQ(resp.Results[0].NoOfOutputArguments, 1);
    EXPECT_EQ(resp.Results[0].NoOfInputArgumentResults, 1);
    if (!mask) {
      EXPECT_EQ(resp.NoOfDiagnosticInfos, 0);
      EXPECT_EQ(resp.ResponseHeader.NoOfStringTable, 0);
    } else {
      ASSERT_EQ(resp.NoOfDiagnosticInfos, 2);
      EXPECT_TRUE(OpcUa_DiagnosticInfo_IsEmpty(&resp.DiagnosticInfos[0]));
      const OpcUa_DiagnosticInfo& d = resp.DiagnosticInfos[1];
      auto text = [&](OpcUa_Int32 i) {
        return i >= 0 && i < resp.ResponseHeader.NoOfStringTable ? UaString(&resp.ResponseHeader.StringTable[i])
                                                                 : UaString("?");
      };
      EXPECT_EQ(text(d.SymbolicId), UaString("1808"));
      EXPECT_EQ(text(d.NamespaceUri), UaString("urn:test:errors"));
      EXPECT_EQ(text(d.LocalizedText), UaString("KpwError"));
      EXPECT_EQ(text(d.Locale), UaString("EN"));
      EXPECT_EQ(UaString(&d.AdditionalInfo), UaString("Error calling the device"));
      EXPECT_EQ(d.InnerStatusCode, OpcUa_BadTimeout);
    }
    OpcUa_CallResponse_Clear(&resp);
  }
}

}  // namespace methodcall_test
}  // namespace
