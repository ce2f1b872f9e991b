// PLC method calls over KPW against the simulator, function-block objects,
// PLC jobs and job holder objects.
#include <gtest/gtest.h>

#include "codec_test_support.h"
#include "opcua/server/methodarguments.h"
#include "server/testing/plc_method_fakes.h"
#include "plc_sim_world.h"
#include "server/plc/function_blocks.h"
#include "server/plc/job_holder.h"
#include "server/plc/kpw_device.h"
#include "server/plc/plc_jobs.h"
#include "server/plc/plc_method_call.h"
#include "server/plc/plc_methods.h"
#include "server/platform/kpw_helpers.h"

namespace {

using namespace plc_test;

constexpr uint32_t kHandleByName = 0xF003;
constexpr uint32_t kValueByHandle = 0xF005;

class PlcMethodTest : public ::testing::Test {
 protected:
  PlcMethodTest() : world(PlcSimWorld::Get()) { world.ResetForTest(); }
  FakeScheduler scheduler;
  PlcSimWorld& world;

  CKpwDeviceWrapper* device() { return world.nm(1)->GetKpwDevice(); }

  // Context (and node) of a method described in code; the node is dropped.
  MethContext* Context(FakeMethod* method, const std::string& path) {
    UaMethodGeneric* node = nullptr;
    MethContext* context = nullptr;
    long result = ParseJqmMethod(method, path, PlcTestServer::Get().typeManager(), world.nm(1),
                                 PlcTestServer::Get().serverManager(), &node, &context, 0);
    EXPECT_EQ(result, 0);
    // The node is not wanted: it goes, and so do its argument properties.
    if (node) {
      for (const UaReference& reference : node->forwardReferences()) {
        if (UaNode* property = world.nm(1)->findNode(reference.targetNodeId()))
          world.nm(1)->deleteUaNode(property, OpcUa_False, OpcUa_True, OpcUa_True);
      }
      node->releaseReference();
    }
    return context;
  }
  static UaVariantArray Args(std::initializer_list<UaVariant> values) {
    UaVariantArray array;
    array.create(static_cast<OpcUa_UInt32>(values.size()));
    OpcUa_UInt32 i = 0;
    for (const UaVariant& v : values) v.copyTo(&array[i++]);
    return array;
  }
  static OpcUa_Int32 AsInt(const OpcUa_Variant& v) {
    OpcUa_Int32 n = -99999;
    UaVariant(v).toInt32(n);
    return n;
  }
};

struct Call {
  UaVariantArray outputs;
  UaStatusCodeArray inputResults;
  UaStatus status;
};

Call CallMethod(CKpwDeviceWrapper* device, MethContext* context, const UaVariantArray& inputs) {
  Call call;
  UaDiagnosticInfos diagnostics;
  call.status = CallKpwMethod(device, context, inputs, call.outputs, call.inputResults, diagnostics, false);
  return call;
}

TEST_F(PlcMethodTest, CallsWithHandleCachingAndArgumentChecks) {
  FakeMethod::Ptr add = Method("Add", "DINT", {Param("nA", "DINT", 1), Param("nB", "DINT", 1)});
  MethContext* context = Context(add.get(), "MAIN.fbCalc");
  ASSERT_TRUE(context);
  uint64_t mark = JournalMark(world.sim());
  Call call = CallMethod(device(), context, Args({UaVariant(OpcUa_Int32(2)), UaVariant(OpcUa_Int32(3))}));
  ASSERT_EQ(call.status.statusCode(), OpcUa_Good);
  ASSERT_EQ(call.outputs.length(), 1u);
  EXPECT_EQ(AsInt(call.outputs[0]), 5);
  EXPECT_EQ(call.inputResults.length(), 2u);
  EXPECT_NE(context->methodHandle.load(), 0);
  EXPECT_EQ(JournalCount(world.sim(), mark, kHandleByName), 1u);
  EXPECT_EQ(JournalCount(world.sim(), mark, kValueByHandle), 1u);
  mark = JournalMark(world.sim());
  call = CallMethod(device(), context, Args({UaVariant(OpcUa_Int32(-4)), UaVariant(OpcUa_Int32(1))}));
  EXPECT_EQ(AsInt(call.outputs[0]), -3);
  EXPECT_EQ(JournalCount(world.sim(), mark, kHandleByName), 0u);

  // Too few, too many: the PLC is not asked.
  mark = JournalMark(world.sim());
  call = CallMethod(device(), context, Args({UaVariant(OpcUa_Int32(2))}));
  EXPECT_EQ(call.status.statusCode(), OpcUa_BadArgumentsMissing);
  ASSERT_TRUE(call.status.pDiagnosticInfo());
  EXPECT_EQ(call.status.pDiagnosticInfo()->additionalInfo, UaString("Missing input arguments"));
  call = CallMethod(device(), context,
                    Args({UaVariant(OpcUa_Int32(2)), UaVariant(OpcUa_Int32(2)), UaVariant(OpcUa_Int32(2))}));
  EXPECT_EQ(call.status.statusCode(), OpcUa_BadTooManyArguments);
  // A wrong type: its position fails, the call is refused, the others are good.
  call = CallMethod(device(), context, Args({UaVariant(UaString("x")), UaVariant(OpcUa_Int32(2))}));
  EXPECT_EQ(call.status.statusCode(), OpcUa_BadInvalidArgument);
  ASSERT_EQ(call.inputResults.length(), 2u);
  EXPECT_EQ(call.inputResults[0], OpcUa_BadTypeMismatch);
  EXPECT_EQ(call.inputResults[1], OpcUa_Good);
  EXPECT_EQ(call.status.pDiagnosticInfo()->innerStatusCode, OpcUa_BadTypeMismatch);
  EXPECT_EQ(JournalCount(world.sim(), mark, kValueByHandle), 0u);

  EXPECT_EQ(CallMethod(nullptr, context, Args({})).status.statusCode(), OpcUa_BadUnexpectedError);
  EXPECT_EQ(CallMethod(device(), nullptr, Args({})).status.statusCode(), OpcUa_BadUnexpectedError);

  // A new PLC program: the stale handle is asked for again and the call repeated.
  std::string why;
  ASSERT_TRUE(world.sim().Download("PLC1", "", &why)) << why;
  call = CallMethod(device(), context, Args({UaVariant(OpcUa_Int32(1)), UaVariant(OpcUa_Int32(1))}));
  EXPECT_EQ(call.status.statusCode(), OpcUa_Good);
  EXPECT_EQ(AsInt(call.outputs[0]), 2);
  EXPECT_EQ(context->RefCount(), 1);
  context->Release();
}

TEST_F(PlcMethodTest, PlcErrorsAndMissingMethods) {
  MethContext* broken = Context(Method("Broken", "BOOL", {}).get(), "MAIN.fbCalc");
  Call call = CallMethod(device(), broken, Args({}));
  EXPECT_EQ(call.status.statusCode(), OpcUa_BadNoCommunication);
  ASSERT_TRUE(call.status.pDiagnosticInfo());
  EXPECT_EQ(call.status.pDiagnosticInfo()->additionalInfo, UaString("Error calling KPW RPC service"));
  EXPECT_EQ(call.status.pDiagnosticInfo()->symbolicId, 0x745);
  EXPECT_EQ(call.status.pDiagnosticInfo()->namespaceUri, UaString(kKpwResultNamespaceUri));
  broken->Release();

  MethContext* missing = Context(Method("Nowhere", "BOOL", {}).get(), "MAIN.fbCalc");
  call = CallMethod(device(), missing, Args({}));
  EXPECT_EQ(call.status.statusCode(), OpcUa_Bad);
  EXPECT_EQ(call.status.pDiagnosticInfo()->additionalInfo, UaString("Error getting methodhandle from device"));
  EXPECT_EQ(missing->methodHandle.load(), 0);
  missing->Release();

  MethContext* ping = Context(Method("Ping", "BOOL", {}).get(), "MAIN.fbCalc");
  call = CallMethod(device(), ping, Args({}));
  EXPECT_EQ(call.status.statusCode(), OpcUa_Good);
  OpcUa_Boolean result = OpcUa_False;
  UaVariant(call.outputs[0]).toBoolean(result);
  EXPECT_TRUE(result);
  ping->Release();
}

TEST_F(PlcMethodTest, PointersTextsAndDynamicArrays) {
  // pData (DINT pointer) counted by the hidden nCount: 3 elements pack
  // 12 bytes and the count 3; the PLC adds all four numbers.
  FakeMethodPara::Ptr data = Param("pData", "DINT", 1);
  data->pointer = true;
  data->lengthIs = "nCount";
  MethContext* sum = Context(Method("Sum", "DINT", {Param("nCount", "DINT", 1), data}).get(), "MAIN.fbCalc");
  UaInt32Array three;
  three.create(3);
  three[0] = 1;
  three[1] = 2;
  three[2] = 3;
  UaVariant array;
  array.setInt32Array(three);
  Call call = CallMethod(device(), sum, Args({array}));
  ASSERT_EQ(call.status.statusCode(), OpcUa_Good) << call.status.toString().toUtf8();
  EXPECT_EQ(AsInt(call.outputs[0]), 9);
  sum->Release();

  // A PCCH text: its bytes and a terminating zero.
  MethContext* echo = Context(Method("Echo4", "DINT", {Param("sText", "PCCH", 1, 32)}).get(), "MAIN.fbCalc");
  EXPECT_EQ(echo->inputs[0]->encodingSpec.baseType, KPWUA_PCCH);
  call = CallMethod(device(), echo, Args({UaVariant(UaString("abc"))}));
  ASSERT_EQ(call.status.statusCode(), OpcUa_Good);
  EXPECT_EQ(AsInt(call.outputs[0]), 0x00636261);
  call = CallMethod(device(), echo, Args({UaVariant(OpcUa_Int32(1))}));
  EXPECT_EQ(call.inputResults[0], OpcUa_BadTypeMismatch);
  echo->Release();

  // A dynamic-array output: its dimensions argument [2] packs the pair
  // (0, 1); the pairs the PLC answers decide the output's dimensions.
  FakeMethodPara::Ptr values = Param("aValues", "DINT", 2);
  values->anysize = true;
  MethContext* dims = Context(Method("EchoDims", "", {values}).get(), "MAIN.fbCalc");
  UaUInt32Array two;
  two.create(1);
  two[0] = 2;
  UaVariant dimensions;
  dimensions.setUInt32Array(two);
  call = CallMethod(device(), dims, Args({dimensions}));
  ASSERT_EQ(call.status.statusCode(), OpcUa_Good) << call.status.toString().toUtf8();
  UaVariant output(call.outputs[0]);
  EXPECT_TRUE(output.isArray());
  EXPECT_EQ(output.arraySize(), 2);
  // A dimension of 0 is refused.
  two[0] = 0;
  dimensions.setUInt32Array(two);
  call = CallMethod(device(), dims, Args({dimensions}));
  EXPECT_EQ(call.status.statusCode(), OpcUa_BadInvalidArgument);
  EXPECT_EQ(call.inputResults[0], OpcUa_BadInvalidArgument);
  dims->Release();

  // The PLC answers a count (3) other than the one asked for (2): the method
  // ran, its outputs are not available.
  FakeMethodPara::Ptr count = Param("nCount", "DINT", 3);
  FakeMethodPara::Ptr out = Param("pOut", "DINT", 2);
  out->pointer = true;
  out->lengthIs = "nCount";
  MethContext* count3 = Context(Method("Count3", "", {count, out}).get(), "MAIN.fbCalc");
  call = CallMethod(device(), count3, Args({UaVariant(OpcUa_Int32(2))}));
  EXPECT_EQ(call.status.statusCode(), OpcUa_GoodPostActionFailed);
  ASSERT_TRUE(call.status.pDiagnosticInfo());
  EXPECT_EQ(call.status.pDiagnosticInfo()->innerStatusCode, OpcUa_BadCommunicationError);
  count3->Release();
}

// A Call answer recorded for the test.
class RecordingMethodCallback : public MethodManagerCallback {
 public:
  UaStatus finishCall(OpcUa_UInt32, UaStatusCodeArray& inputResults, UaDiagnosticInfos&, UaVariantArray& outputs,
                      const UaStatus& status) override {
    std::lock_guard<std::mutex> g(m_lock);
    m_results = inputResults;
    m_outputs = outputs;
    m_status = status;
    ++m_answers;
    return OpcUa_Good;
  }
  int Answers() {
    std::lock_guard<std::mutex> g(m_lock);
    return m_answers;
  }
  UaStatus Status() {
    std::lock_guard<std::mutex> g(m_lock);
    return m_status;
  }
  UaVariantArray Outputs() {
    std::lock_guard<std::mutex> g(m_lock);
    return m_outputs;
  }
  UaStatusCodeArray Results() {
    std::lock_guard<std::mutex> g(m_lock);
    return m_results;
  }

 private:
  std::mutex m_lock;
  UaStatusCodeArray m_results;
  UaVariantArray m_outputs;
  UaStatus m_status;
  int m_answers = 0;
};

// Occupies every thread of the process-wide pool until released.
class PoolBlocker {
 public:
  class Block : public CThreadPoolCommand {
   public:
    explicit Block(std::atomic<bool>* open) : m_open(open) {}
    void Execute() override {
      while (!m_open->load()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }

   private:
    std::atomic<bool>* m_open;
  };
  PoolBlocker() {
    for (int i = 0; i < 12; ++i) {
      auto* block = new Block(&m_open);
      block->AddRef();
      CThreadPool::getInstance().QueueCommand(block);
      m_blocks.push_back(block);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ~PoolBlocker() {
    m_open = true;
    for (Block* block : m_blocks) {
      block->Wait(20000);
      block->Release();
    }
  }

 private:
  std::atomic<bool> m_open{false};
  std::vector<Block*> m_blocks;
};

TEST_F(PlcMethodTest, FunctionBlockObjectsCallOnThePool) {
  TraceCapture trace;
  PlcTestServer& server = PlcTestServer::Get();
  TestPlcNm* nm = world.nm(1);
  auto* fb = new CKyUaPlcFunctionBlock(UaString("fbCalc"), UaNodeId(UaString("MAIN.fbCalc"), nm->getNameSpaceIndex()),
                                       "MAIN.fbCalc", UaString("test"), server.typeManager(), nm,
                                       server.serverManager(), nm->GetKpwDevice(), nm, nullptr);
  EXPECT_EQ(fb->typeDefinitionId().identifierNumeric(), 1005u);
  ASSERT_TRUE(nm->addNodeAndReference(UaNodeId(OpcUaId_ObjectsFolder, 0), fb, UaNodeId(OpcUaId_Organizes, 0)).isGood());
  FakeMethodPara::Ptr inOutPointer = Param("pBuffer", "BYTE", 3, 8);
  inOutPointer->pointer = true;
  fb->AddMethod(Method("Add", "DINT", {Param("nA", "DINT", 1), Param("nB", "DINT", 1)}).get(), 0);
  fb->AddMethod(Method("Swap", "", {inOutPointer}).get(), 0);
  fb->AddMethod(Method("SetState", "BOOL", {Param("nValue", "DINT", 1)}).get(), 0);
  EXPECT_EQ(fb->MethodCount(), 2u);
  EXPECT_TRUE(trace.Contains("VAR_IN_OUT pointer variables are not allowed"));
  EXPECT_EQ(fb->getMethodManager(nullptr), fb);
  EXPECT_EQ(fb->eventNotifier(), 0);

  UaStatus found;
  MethodHandle* handle =
      nm->getMethodHandle(nullptr, fb->nodeId(), UaNodeId(UaString("MAIN.fbCalc#Add"), nm->getNameSpaceIndex()), found);
  ASSERT_TRUE(handle) << found.toString().toUtf8();
  RecordingMethodCallback callback;
  EXPECT_TRUE(fb->beginCall(&callback, ServiceContext(), 1, handle,
                            Args({UaVariant(OpcUa_Int32(20)), UaVariant(OpcUa_Int32(22))}))
                  .isGood());
  ASSERT_TRUE(WaitFor([&] { return callback.Answers() == 1; }));
  EXPECT_EQ(callback.Status().statusCode(), OpcUa_Good);
  EXPECT_EQ(AsInt(callback.Outputs()[0]), 42);

  // Refused at once: no handle; a pool that takes no commands.
  RecordingMethodCallback refused;
  EXPECT_TRUE(fb->beginCall(&refused, ServiceContext(), 2, nullptr, Args({})).isGood());
  EXPECT_EQ(refused.Status().statusCode(), OpcUa_BadInvalidArgument);
  CThreadPool::getInstance().Stop(20000);
  RecordingMethodCallback full;
  fb->beginCall(&full, ServiceContext(), 3, handle, Args({UaVariant(OpcUa_Int32(1)), UaVariant(OpcUa_Int32(1))}));
  EXPECT_EQ(full.Answers(), 1);
  EXPECT_EQ(full.Status().statusCode(), OpcUa_BadInternalError);
  EXPECT_EQ(full.Results().length(), 2u);
  CThreadPool::getInstance().Start(12);

  // Calls still waiting when the object goes are dropped without an answer.
  RecordingMethodCallback dropped;
  {
    PoolBlocker blocker;
    fb->beginCall(&dropped, ServiceContext(), 4, handle, Args({UaVariant(OpcUa_Int32(1)), UaVariant(OpcUa_Int32(1))}));
    handle->releaseReference();
    handle = nullptr;
    nm->deleteUaNode(fb, OpcUa_True, OpcUa_True, OpcUa_True);
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(dropped.Answers(), 0);
}

// Contexts of the simulator's job methods.
struct JobMethods {
  MethContext* start;
  MethContext* check;
  MethContext* abort;
};

FakeMethod::Ptr StartMethod() {
  return Method("Start", "DINT", {Param("nRecipe", "DINT", 1), Param("nJobId", "UDINT", 2)});
}
FakeMethod::Ptr CheckStateMethod() {
  return Method("CheckState", "DINT",
                {Param("nJobId", "UDINT", 1), Param("bBusy", "BOOL", 2, 8), Param("result1", "DINT", 2),
                 Param("result2", "INT", 2, 16)});
}
FakeMethod::Ptr AbortMethod() { return Method("Abort", "DINT", {Param("nJobId", "UDINT", 1)}); }

TEST_F(PlcMethodTest, JobsStartPollAndFinish) {
  JobMethods m{Context(StartMethod().get(), "MAIN.fbJob"), Context(CheckStateMethod().get(), "MAIN.fbJob"),
               Context(AbortMethod().get(), "MAIN.fbJob")};
  CKyUaPlcJob job("MAIN.fbJob", m.start, m.check, m.abort);
  for (MethContext* c : {m.start, m.check, m.abort}) c->Release();
  UaVariantArray inputs = Args({UaVariant(OpcUa_Int32(12))});
  UaStatusCodeArray results;
  UaDiagnosticInfos diagnostics;
  UaVariantArray outputs;
  EXPECT_EQ(job.DoJob(inputs, results, diagnostics, outputs, 0).statusCode(), OpcUa_BadInternalError);  // no device

  job.SetKpwDevice(device());
  EXPECT_EQ(job.DoJob(inputs, results, diagnostics, outputs, 0).statusCode(), OpcUa_Good);
  ASSERT_EQ(outputs.length(), 2u);
  EXPECT_EQ(AsInt(outputs[0]), 7);
  EXPECT_EQ(AsInt(outputs[1]), 3);
  EXPECT_NE(m.start->methodHandle.load(), 0);

  // An unknown job id: the PLC's result code is the answer.
  eKyUaPlcUaJobState state = KyUaPlcJob_Running;
  UaVariantArray none;
  EXPECT_EQ(job.QueryJobStatus(424242, state, none).statusCode(), OpcUa_BadInvalidArgument);
  EXPECT_EQ(state, KyUaPlcJob_Finished);

  // Another device: the three handles are released in one sum request and
  // the next start asks the new device.
  TestPlcNm* other = world.NewNodeManager("JobDevice", 1);
  uint64_t mark = JournalMark(world.sim());
  job.SetKpwDevice(other->GetKpwDevice());
  EXPECT_EQ(JournalCount(world.sim(), mark, 0xF081), 1u);
  EXPECT_EQ(m.start->methodHandle.load(), 0);
  EXPECT_EQ(job.DoJob(inputs, results, diagnostics, outputs, 0).statusCode(), OpcUa_Good);
}

TEST_F(PlcMethodTest, JobsAreAbandonedWhenTheServerStopsAndMissingMethodsAreReported) {
  TraceCapture trace;
  JobMethods m{Context(StartMethod().get(), "MAIN.fbJob"), Context(CheckStateMethod().get(), "MAIN.fbJob"),
               Context(AbortMethod().get(), "MAIN.fbJob")};
  CKyUaPlcJob missing("MAIN.fbNoJob", m.start, m.check, m.abort);
  missing.SetKpwDevice(device());
  EXPECT_EQ(missing.QueryJobHandles().statusCode(), OpcUa_BadResourceUnavailable);
  EXPECT_TRUE(trace.Contains("Failed to get StartJob method handle. Symbol MAIN.fbNoJob#Start not available"));

  // The long job (the simulator's job takes 150 ms; the flag comes first).
  CKyUaPlcJob job("MAIN.fbJob", m.start, m.check, m.abort);
  job.SetKpwDevice(device());
  for (MethContext* c : {m.start, m.check, m.abort}) c->Release();
  std::atomic<bool> done{false};
  UaStatus status;
  std::thread runner([&] {
    UaVariantArray inputs = Args({UaVariant(OpcUa_Int32(1))});
    UaStatusCodeArray results;
    UaDiagnosticInfos diagnostics;
    UaVariantArray outputs;
    status = job.DoJob(inputs, results, diagnostics, outputs, 0);
    done = true;
  });
  CKyUaPlcJob::m_bGlobalShutdownFlag = true;
  runner.join();
  EXPECT_EQ(status.statusCode(), OpcUa_Bad);
  bool aborted = false;
  for (const auto& c : world.sim().MethodCalls()) aborted = aborted || c.path == "MAIN.fbJob#Abort";
  EXPECT_TRUE(aborted);
  // A new job object lets jobs run again.
  { CKyUaPlcJob fresh("x", nullptr, nullptr, nullptr); }
  EXPECT_TRUE(CKyUaPlcJob::m_bGlobalShutdownFlag.load());
  CKyUaPlcJob another("y", nullptr, nullptr, nullptr);
  EXPECT_FALSE(CKyUaPlcJob::m_bGlobalShutdownFlag.load());
}

// A function block symbol that offers methods.
class FakeFbSymbol : public FakeSymbol {
 public:
  std::vector<FakeMethod::Ptr> methods;
  QvAtlCom::HRESULT GetMethod(IJqmMethod** out, long index) override {
    *out = nullptr;
    if (index < 0 || static_cast<std::size_t>(index) >= methods.size()) return QvAtlCom::E_FAIL;
    methods[static_cast<std::size_t>(index)]->AddRef();
    *out = methods[static_cast<std::size_t>(index)].get();
    return QvAtlCom::S_OK;
  }
};

TEST_F(PlcMethodTest, JobHolderObjects) {
  PlcTestServer& server = PlcTestServer::Get();
  TestPlcNm* nm = world.nm(1);
  auto make = [&](const char* id, std::vector<FakeMethod::Ptr> methods) {
    auto* holder =
        new CKyUaPlcJobHolderObj("MAIN.fbJob", UaNodeId(UaString(id), nm->getNameSpaceIndex()), server.typeManager(),
                                 nm, nm->GetKpwDevice(), server.serverManager(), nm, nullptr);
    EXPECT_TRUE(
        nm->addNodeAndReference(UaNodeId(OpcUaId_ObjectsFolder, 0), holder, UaNodeId(OpcUaId_Organizes, 0)).isGood());
    RAII::CSmartPointer<FakeFbSymbol> symbol(new FakeFbSymbol);
    symbol->methods = std::move(methods);
    std::string name = "RunJob";
    EXPECT_TRUE(holder->InitializeFromJqm(symbol.get(), name).isGood());
    return holder;
  };
  CKyUaPlcJobHolderObj* holder = make("Jobs.full", {StartMethod(), CheckStateMethod(), AbortMethod()});
  EXPECT_EQ(UaString(holder->browseName().name()), UaString("fbJob"));
  EXPECT_EQ(holder->typeDefinitionId(), UaNodeId(OpcUaId_BaseObjectType, 0));
  ASSERT_TRUE(holder->GetMethod());
  ASSERT_TRUE(holder->GetJob());
  EXPECT_EQ(holder->GetMethod()->nodeId(), UaNodeId(UaString("Jobs.full.RunJob"), nm->getNameSpaceIndex()));
  // Inputs of Start, outputs of CheckState from the third one on.
  UaArguments outputs;
  auto* property = dynamic_cast<UaVariable*>(
      nm->findNode(UaNodeId(UaString("Jobs.full.RunJob.OutputArguments"), nm->getNameSpaceIndex())));
  ASSERT_TRUE(property);
  outputs.setArguments(property->value(nullptr).variant());
  ASSERT_EQ(outputs.length(), 2u);
  EXPECT_EQ(UaString(&outputs[0].Name), UaString("result1"));
  // The temporary nodes of the three PLC methods are gone again.
  EXPECT_EQ(nm->findNode(UaNodeId(UaString("MAIN.fbJob#Start.InputArguments"), nm->getNameSpaceIndex())), nullptr);

  UaStatus found;
  MethodHandle* handle = nm->getMethodHandle(nullptr, holder->nodeId(), holder->GetMethod()->nodeId(), found);
  ASSERT_TRUE(handle) << found.toString().toUtf8();
  UaVariantArray results;
  UaStatusCodeArray inputResults;
  UaDiagnosticInfos diagnostics;
  EXPECT_EQ(
      holder->call(ServiceContext(), handle, Args({UaVariant(OpcUa_Int32(5))}), results, inputResults, diagnostics)
          .statusCode(),
      OpcUa_Good);
  ASSERT_EQ(results.length(), 2u);
  EXPECT_EQ(AsInt(results[0]), 7);

  // Through the platform's pool, answered by the callback.
  RecordingMethodCallback callback;
  EXPECT_TRUE(holder->beginCall(&callback, ServiceContext(), 9, handle, Args({UaVariant(OpcUa_Int32(5))})).isGood());
  ASSERT_TRUE(WaitFor([&] { return callback.Answers() == 1; }));
  EXPECT_EQ(callback.Status().statusCode(), OpcUa_Good);

  // Without its OutputArguments the outputs cannot be checked: Uncertain.
  UaNode* outputsNode = nm->findNode(UaNodeId(UaString("Jobs.full.RunJob.OutputArguments"), nm->getNameSpaceIndex()));
  nm->deleteUaNode(outputsNode, OpcUa_False, OpcUa_True, OpcUa_True);
  EXPECT_EQ(
      holder->call(ServiceContext(), handle, Args({UaVariant(OpcUa_Int32(5))}), results, inputResults, diagnostics)
          .statusCode(),
      OpcUa_Uncertain);
  EXPECT_EQ(results.length(), 2u);
  handle->releaseReference();

  // Names must match exactly; all three methods are needed.
  FakeMethod::Ptr lower = StartMethod();
  lower->name = "start";
  CKyUaPlcJobHolderObj* noStart = make("Jobs.lower", {lower, CheckStateMethod(), AbortMethod()});
  EXPECT_FALSE(noStart->GetMethod());
  EXPECT_FALSE(noStart->GetJob());
  CKyUaPlcJobHolderObj* noAbort = make("Jobs.noAbort", {StartMethod(), CheckStateMethod()});
  EXPECT_FALSE(noAbort->GetMethod());
  EXPECT_EQ(noAbort->call(ServiceContext(), nullptr, Args({}), results, inputResults, diagnostics).statusCode(),
            OpcUa_BadMethodInvalid);
  std::string name = "x";
  EXPECT_EQ(noAbort->InitializeFromJqm(nullptr, name).statusCode(), OpcUa_Bad);
}

}  // namespace
