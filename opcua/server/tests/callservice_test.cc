// The Call service end to end: methods answered at once, from the pool,
// never (BadTimeout at the hint), failing; method managers that check the
// arguments themselves; unknown objects and methods, methods of other
// objects, permissions and the argument properties.
#include <gtest/gtest.h>

#include <thread>

#include "opcua/server/methodarguments.h"
#include "opcua/server/methodcalljob.h"
#include "opcua/server/nodemanagerbase.h"
#include "opcua/server/nodemanagerroot.h"
#include "opcua/testing/testutil.h"

namespace {

using namespace QvTest;

// Namespace of the test nodes. Its index is known only at run time, so the tests build node ids
// through id().
const char* kUri = "urn:test:methods";

// An object that runs its methods on the pool: Add(Int32, Int32) -> Int32
// checks its arguments itself; Fail always fails; ThreadId tells whether it
// ran on another thread than beginCall.
class PumpObject : public UaObjectBase, public OpcUa::PooledMethodManager {
 public:
  using UaObjectBase::UaObjectBase;
  // The object serves all its methods itself; call() tells them apart by browse name.
  MethodManager* getMethodManager(UaMethod*) override { return this; }
  UaStatus beginCall(MethodManagerCallback* cb, const ServiceContext& ctx, OpcUa_UInt32 h, MethodHandle* mh,
                     const UaVariantArray& in) override {
    // Stored before the base class takes over, since the job may start on a pool thread before
    // beginCall returns.
    beginThread = std::this_thread::get_id();
    return PooledMethodManager::beginCall(cb, ctx, h, mh, in);
  }
  // Does the work of a pooled call. The returned status becomes the status of the method's result,
  // while results carries one code for each input argument.
  UaStatus call(const ServiceContext&, MethodHandle* handle, const UaVariantArray& in, UaVariantArray& out,
                UaStatusCodeArray& results, UaDiagnosticInfos&) override {
    // The cast gives null for a handle of another kind, which is then refused instead of being
    // read.
    auto* h = dynamic_cast<MethodHandleUaNode*>(handle);
    if (!h || !h->pUaMethod()) return OpcUa_BadMethodInvalid;
    UaString name = h->pUaMethod()->browseName().toString();
    if (name == UaString("Fail")) {
      UaStatus s;
      // The text travels with the status; the first test finds it again as additionalInfo of the
      // result.
      s.setStatus(OpcUa_BadInternalError, "The pump is not ready");
      return s;
    }
    if (name == UaString("OtherThread")) {
      out.create(1);
      // True when the pool ran the method on another thread than the one that entered beginCall.
      UaVariant(std::this_thread::get_id() != beginThread).copyTo(&out[0]);
      return OpcUa_Good;
    }
    // Locked and Disabled end here too if they are ever run. The tests expect other codes for
    // them, so BadMethodInvalid would show that the server's check did not stop the call.
    if (name != UaString("Add")) return OpcUa_BadMethodInvalid;
    // The count is checked before results is created, so a wrong number of arguments reports no
    // codes for single arguments. It also keeps in[0] and in[1] within bounds below.
    if (in.length() < 2) return OpcUa_BadArgumentsMissing;
    if (in.length() > 2) return OpcUa_BadTooManyArguments;
    results.create(2);
    OpcUa_Int32 a[2] = {0, 0};
    UaStatus status;
    // Both arguments are checked before returning, so each wrong one is reported. For (1, "two")
    // the results are Good and BadTypeMismatch, and the status is BadInvalidArgument.
    for (OpcUa_UInt32 i = 0; i < 2; ++i) {
      if (in[i].Datatype != OpcUaType_Int32 || in[i].ArrayType != OpcUa_VariantArrayType_Scalar) {
        results[i] = OpcUa_BadTypeMismatch;
        status = OpcUa_BadInvalidArgument;
      } else {
        a[i] = in[i].Value.Int32;
      }
    }
    // Leaves before out is created, so a refused call has no outputs.
    if (status.isBad()) return status;
    out.create(1);
    UaVariant(a[0] + a[1]).copyTo(&out[0]);
    return OpcUa_Good;
  }
  // Written by beginCall and read by the OtherThread method; it holds the thread of the latest
  // beginCall on this object.
  std::thread::id beginThread;
};

// An object that answers in beginCall (Echo) or never (Silent).
class ValveObject : public UaObjectBase, public MethodManager {
 public:
  using UaObjectBase::UaObjectBase;
  MethodManager* getMethodManager(UaMethod*) override { return this; }
  // Answers through the callback before returning, so the server has to accept finishCall while it
  // is still inside beginCall. No pool is involved.
  UaStatus beginCall(MethodManagerCallback* cb, const ServiceContext&, OpcUa_UInt32 h, MethodHandle* handle,
                     const UaVariantArray& in) override {
    auto* mh = static_cast<MethodHandleUaNode*>(handle);
    // Good only says that the call was accepted. As finishCall never follows, just the server's
    // timeout can end it, which the two timeout tests rely on.
    if (mh->pUaMethod()->browseName().toString() == UaString("Silent")) return OpcUa_Good;  // never answers
    // The inputs are copied as outputs, so Echo takes any number and types of arguments and has no
    // argument errors.
    UaVariantArray out(in);
    UaStatusCodeArray results;
    // One code for each input, matching the length of the echoed array.
    results.create(in.length());
    UaDiagnosticInfos diagnostics;
    return cb->finishCall(h, results, diagnostics, out, OpcUa_Good);
  }
};

class MethodsNodeManager : public NodeManagerBase {
 public:
  MethodsNodeManager() : NodeManagerBase(UaString(kUri)) {}
  // Usable once the manager has its namespace index, that is after it was started.
  UaNodeId id(const char* s) const { return UaNodeId(UaString(s), getNameSpaceIndex()); }

  // Builds the nodes the tests call. An object is added before its methods, and a method before
  // its argument properties, because each new node is attached by a reference from one that
  // exists.
  UaStatus afterStartUp() override {
    const UaNodeId objects(OpcUaId_ObjectsFolder, 0);
    pump = new PumpObject("Pump", id("Pump"), getDefaultLocale());
    addNodeAndReference(objects, pump, UaNodeId(OpcUaId_Organizes, 0));
    // Locked is an ordinary method here; the permission test restricts it later.
    for (const char* m : {"Add", "Fail", "OtherThread", "Locked", "Disabled"}) addMethod("Pump", m);
    // The cast relies on addMethod having created this node as a UaMethodGeneric.
    static_cast<UaMethodGeneric*>(findNode(id("Pump.Disabled")))->setExecutable(OpcUa_False);

    // Argument properties of Add.
    auto* inArgs = new UaPropertyMethodArgument(id("Pump.Add.InputArguments"), OpcUa_AccessLevels_CurrentRead, 2,
                                                UaPropertyMethodArgument::INARGUMENTS);
    // Scalars have no array dimensions, so one empty array serves all three arguments.
    UaUInt32Array none;
    inArgs->setArgument(0, "a", UaNodeId(OpcUaId_Int32, 0), OpcUa_ValueRanks_Scalar, none,
                        UaLocalizedText("en", "first"));
    inArgs->setArgument(1, "b", UaNodeId(OpcUaId_Int32, 0), OpcUa_ValueRanks_Scalar, none,
                        UaLocalizedText("en", "second"));
    addNodeAndReference(id("Pump.Add"), inArgs, UaNodeId(OpcUaId_HasProperty, 0));
    auto* outArgs = new UaPropertyMethodArgument(id("Pump.Add.OutputArguments"), OpcUa_AccessLevels_CurrentRead, 1,
                                                 UaPropertyMethodArgument::OUTARGUMENTS);
    outArgs->setArgument(0, "sum", UaNodeId(OpcUaId_Int32, 0), OpcUa_ValueRanks_Scalar, none, UaLocalizedText());
    addNodeAndReference(id("Pump.Add"), outArgs, UaNodeId(OpcUaId_HasProperty, 0));

    auto* valve = new ValveObject("Valve", id("Valve"), getDefaultLocale());
    addNodeAndReference(objects, valve, UaNodeId(OpcUaId_Organizes, 0));
    for (const char* m : {"Echo", "Silent"}) addMethod("Valve", m);
    // A plain object: no method manager for its method.
    addNodeAndReference(objects, new UaObjectBase("Plain", id("Plain"), getDefaultLocale()),
                        UaNodeId(OpcUaId_Organizes, 0));
    // The call finds an existing, executable method that nobody implements, which the tests expect
    // to end in BadNotImplemented.
    addMethod("Plain", "Nothing");
    return OpcUa_Good;
  }
  // Derives the node id from both names: "Pump" and "Add" give "Pump.Add". The object must already
  // be in the address space.
  void addMethod(const char* object, const char* name) {
    std::string full = std::string(object) + "." + name;
    auto* m = new UaMethodGeneric(name, id(full.c_str()), getDefaultLocale());
    // A node that could not be added has no other owner, so its reference is dropped here.
    if (addNodeAndReference(id(object), m, UaNodeId(OpcUaId_HasComponent, 0)).isBad()) m->releaseReference();
  }
  PumpObject* pump = nullptr;
};

// Starts a server with the test nodes and a client with an active session. Members are destroyed
// in reverse order: the client goes first, then the server, and the directory it was started with
// last. The plain pointers config and nm are not deleted by the fixture.
struct Fixture {
  TempDir dir;
  TestConfig* config = nullptr;
  std::unique_ptr<OpcServer> app;
  MethodsNodeManager* nm = nullptr;
  std::unique_ptr<TestClient> client;

  explicit Fixture(std::function<UaStatus(Session*, UaUserIdentityToken*)> logon = nullptr,
                   const std::string& extraConfig = "") {
    app = startServer(dir.path, extraConfig, &config);
    // Set before the server starts, and so before the client below activates its session.
    config->logon = std::move(logon);
    EXPECT_TRUE(app->start().isGood());
    nm = new MethodsNodeManager;
    // The server already runs, so adding the manager starts it at once. Its nodes exist before the
    // client connects.
    EXPECT_TRUE(app->addNodeManager(nm).isGood());
    // The port is asked from the running server, as the endpoint is open only after start.
    client = std::make_unique<TestClient>(app->getServerManager()->endpointPort());
    EXPECT_TRUE(client->open());
    EXPECT_EQ(client->createAndActivate(), OpcUa_Good);
  }
  UaNodeId id(const char* s) const { return nm->id(s); }
};

// One method to call. Ids are sent as they are, so tests can name nodes that do not exist or do
// not fit together.
struct CallSpec {
  UaNodeId object;
  UaNodeId method;
  std::vector<UaVariant> inputs;
};

// Copy of one result that outlives the response. The status starts as a bad code, so an outcome
// nobody filled in cannot pass for success.
struct CallOutcome {
  OpcUa_StatusCode status = OpcUa_BadUnexpectedError;
  std::vector<OpcUa_StatusCode> inputResults;
  std::vector<UaVariant> outputs;
  UaString additionalInfo;
};

// One Call request; the service result goes to serviceResult.
std::vector<CallOutcome> call(TestClient& c, const std::vector<CallSpec>& specs,
                              OpcUa_StatusCode* serviceResult = nullptr, OpcUa_UInt32 timeoutHint = 0,
                              OpcUa_UInt32 diagnostics = 0) {
  Call<OpcUa_CallRequest, OpcUa_CallResponse> r(&OpcUa_CallRequest_EncodeableType, &OpcUa_CallResponse_EncodeableType);
  // In milliseconds; the default 0 sends no hint.
  r.req.RequestHeader.TimeoutHint = timeoutHint;
  r.req.RequestHeader.ReturnDiagnostics = diagnostics;
  r.req.NoOfMethodsToCall = static_cast<OpcUa_Int32>(specs.size());
  r.req.MethodsToCall =
      allocArray<OpcUa_CallMethodRequest>(&OpcUa_CallMethodRequest_EncodeableType, r.req.NoOfMethodsToCall);
  for (std::size_t i = 0; i < specs.size(); ++i) {
    OpcUa_CallMethodRequest& m = r.req.MethodsToCall[i];
    specs[i].object.copyTo(&m.ObjectId);
    specs[i].method.copyTo(&m.MethodId);
    UaVariantArray in;
    in.create(static_cast<OpcUa_UInt32>(specs[i].inputs.size()));
    for (std::size_t k = 0; k < specs[i].inputs.size(); ++k)
      specs[i].inputs[k].copyTo(&in[static_cast<OpcUa_UInt32>(k)]);
    // The length must be read before detach, which leaves the array empty. Detaching hands the
    // arguments to the request; otherwise they would be freed at the end of this iteration.
    m.NoOfInputArguments = static_cast<OpcUa_Int32>(in.length());
    m.InputArguments = in.detach();
  }
  OpcUa_StatusCode s = r.run(c);
  // Stored before the early return, so a test can also see why the whole service failed.
  if (serviceResult) *serviceResult = s;
  std::vector<CallOutcome> out;
  // Without a good service result there are no method results. Callers get an empty vector, which
  // is why they assert the size before indexing.
  if (OpcUa_IsBad(s)) return out;
  for (OpcUa_Int32 i = 0; i < r.resp.NoOfResults; ++i) {
    const OpcUa_CallMethodResult& res = r.resp.Results[i];
    CallOutcome o;
    o.status = res.StatusCode;
    for (OpcUa_Int32 k = 0; k < res.NoOfInputArgumentResults; ++k)
      o.inputResults.push_back(res.InputArgumentResults[k]);
    // Each output is wrapped in a variant of its own, since the response goes away with r when
    // this function returns.
    for (OpcUa_Int32 k = 0; k < res.NoOfOutputArguments; ++k) o.outputs.emplace_back(res.OutputArguments[k]);
    // The diagnostics array may be absent or shorter than the results; the text then stays empty.
    if (i < r.resp.NoOfDiagnosticInfos) o.additionalInfo = UaString(&r.resp.DiagnosticInfos[i].AdditionalInfo);
    out.push_back(o);
  }
  return out;
}

// Gives -1 when the value cannot be converted, which differs from the 42 expected where it is
// used.
OpcUa_Int32 int32(const UaVariant& v) {
  OpcUa_Int32 x = -1;
  v.toInt32(x);
  return x;
}

// One request mixes a method that answers inside beginCall with three that run on the pool. The
// results must come back in request order, whichever finishes first, and the failure of one must
// not touch the others.
TEST(CallService, ImmediatePooledAndFailingMethodsInOneRequest) {
  Fixture f;
  auto r = call(*f.client,
                {{f.id("Pump"), f.id("Pump.Add"), {UaVariant(OpcUa_Int32(2)), UaVariant(OpcUa_Int32(40))}},
                 {f.id("Valve"), f.id("Valve.Echo"), {UaVariant("hello"), UaVariant(OpcUa_Double(1.5))}},
                 {f.id("Pump"), f.id("Pump.Fail"), {}},
                 {f.id("Pump"), f.id("Pump.OtherThread"), {}}},
                nullptr, 0, 0x80);
  ASSERT_EQ(r.size(), 4u);
  EXPECT_EQ(r[0].status, OpcUa_Good);
  ASSERT_EQ(r[0].outputs.size(), 1u);
  EXPECT_EQ(int32(r[0].outputs[0]), 42);
  EXPECT_EQ(r[1].status, OpcUa_Good);
  // Echo returns both inputs although they differ in type.
  ASSERT_EQ(r[1].outputs.size(), 2u);
  EXPECT_EQ(r[1].outputs[0].toString(), UaString("hello"));
  EXPECT_EQ(r[2].status, OpcUa_BadInternalError);
  EXPECT_EQ(r[2].additionalInfo, UaString("The pump is not ready"));
  EXPECT_TRUE(r[2].outputs.empty());
  ASSERT_EQ(r[3].outputs.size(), 1u);
  EXPECT_EQ(r[3].outputs[0].type(), OpcUaType_Boolean);
  // Starts false, so a failed conversion makes the check below fail as well.
  OpcUa_Boolean otherThread = OpcUa_False;
  r[3].outputs[0].toBool(otherThread);
  EXPECT_TRUE(otherThread);  // the pool ran it
}

TEST(CallService, ArgumentErrorsComeFromTheMethodManagerUnchanged) {
  Fixture f;
  // A call of Add with the status and the codes for single arguments that PumpObject::call sets
  // for it. An empty inputResults means that none may arrive.
  struct Case {
    std::vector<UaVariant> inputs;
    OpcUa_StatusCode status;
    std::vector<OpcUa_StatusCode> inputResults;
  };
  // The first two cases fail on the count, before any argument is looked at. The last two have the
  // right count and a wrong type, once in the second and once in the first place.
  std::vector<Case> cases{
      {{UaVariant(OpcUa_Int32(1))}, OpcUa_BadArgumentsMissing, {}},
      {{UaVariant(OpcUa_Int32(1)), UaVariant(OpcUa_Int32(2)), UaVariant(OpcUa_Int32(3))},
       OpcUa_BadTooManyArguments,
       {}},
      {{UaVariant(OpcUa_Int32(1)), UaVariant("two")}, OpcUa_BadInvalidArgument, {OpcUa_Good, OpcUa_BadTypeMismatch}},
      // No conversion on the way: a Double stays a Double.
      {{UaVariant(OpcUa_Double(1)), UaVariant(OpcUa_Int32(2))},
       OpcUa_BadInvalidArgument,
       {OpcUa_BadTypeMismatch, OpcUa_Good}},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    // Names the failing case by its index, as all cases share the same checks.
    SCOPED_TRACE(i);
    auto r = call(*f.client, {{f.id("Pump"), f.id("Pump.Add"), cases[i].inputs}});
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].status, cases[i].status);
    EXPECT_EQ(r[0].inputResults, cases[i].inputResults);
  }
}

TEST(CallService, MethodsThatCannotBeCalled) {
  Fixture f;
  // Same identifier as the real Pump, so only the namespace index makes it unknown.
  UaNodeId unknownNs(UaString("Pump"), 77);
  // Add is sent without arguments on purpose. If the server let one of these calls through,
  // PumpObject would answer BadArgumentsMissing, which is not among the expected codes.
  auto r = call(*f.client, {{f.id("Nowhere"), f.id("Pump.Add"), {}},
                            {unknownNs, f.id("Pump.Add"), {}},
                            {f.id("Pump"), f.id("Nothing"), {}},
                            {f.id("Valve"), f.id("Pump.Add"), {}},     // a method of another object
                            {f.id("Pump"), f.id("Valve"), {}},         // not a method
                            {f.id("Pump.Add"), f.id("Pump.Add"), {}},  // not an object
                            {f.id("Pump"), f.id("Pump.Disabled"), {}},
                            {f.id("Plain"), f.id("Plain.Nothing"), {}}});
  // Matches the calls by position. A node that is missing gives BadNodeIdUnknown as the object but
  // BadMethodInvalid as the method, and a method node used as the object gives BadNodeIdInvalid.
  std::vector<OpcUa_StatusCode> expect{OpcUa_BadNodeIdUnknown, OpcUa_BadNodeIdUnknown, OpcUa_BadMethodInvalid,
                                       OpcUa_BadMethodInvalid, OpcUa_BadMethodInvalid, OpcUa_BadNodeIdInvalid,
                                       OpcUa_BadNotExecutable, OpcUa_BadNotImplemented};
  ASSERT_EQ(r.size(), expect.size());
  for (std::size_t i = 0; i < r.size(); ++i) EXPECT_EQ(r[i].status, expect[i]) << i;

  OpcUa_StatusCode service = OpcUa_Good;
  // An empty list fails the service as a whole, so there is no result to look at.
  EXPECT_TRUE(call(*f.client, {}, &service).empty());
  EXPECT_EQ(service, OpcUa_BadNothingToDo);
}

// Standard methods of the Server object that nothing executes say so
// (Executable and UserExecutable false) and are refused as not executable;
// those the server runs and the declarations of types stay executable.
TEST(CallService, StandardMethodsNothingExecutesAreNotExecutable) {
  Fixture f;
  struct Case {
    OpcUa_UInt32 method;
    bool executable;
  } cases[] = {
      {OpcUaId_Server_SetSubscriptionDurable, false}, {OpcUaId_Server_ResendData, false},
      {OpcUaId_Server_GetMonitoredItems, true},       {OpcUaId_Server_RequestServerStateChange, true},
      {OpcUaId_ConditionType_ConditionRefresh, true}, {OpcUaId_AcknowledgeableConditionType_Acknowledge, true}};
  for (const Case& c : cases) {
    for (OpcUa_Int32 attribute : {OpcUa_Attributes_Executable, OpcUa_Attributes_UserExecutable}) {
      // Starts with the opposite of the expected value, so a read that leaves it alone cannot
      // pass.
      OpcUa_Boolean executable = !c.executable;
      EXPECT_EQ(read(*f.client, UaNodeId(c.method, 0), attribute).variant().toBool(executable), OpcUa_Good);
      EXPECT_EQ(executable != OpcUa_False, c.executable) << c.method << " attribute " << attribute;
    }
  }
  // The argument is given as a single UInt32, and the call is still refused for not being
  // executable.
  auto r = call(*f.client,
                {{UaNodeId(OpcUaId_Server, 0), UaNodeId(OpcUaId_Server_ResendData, 0), {UaVariant(OpcUa_UInt32(1))}}});
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0].status, OpcUa_BadNotExecutable);
}

// The hint is 300 ms. Both results share one response, so Echo's finished answer has to be kept
// until Silent runs into its timeout.
TEST(CallService, UnansweredMethodTimesOutAtTheHintWhileTheOthersAnswer) {
  Fixture f;
  auto r = call(
      *f.client,
      {{f.id("Valve"), f.id("Valve.Echo"), {UaVariant(OpcUa_Int32(5))}}, {f.id("Valve"), f.id("Valve.Silent"), {}}},
      nullptr, 300);
  ASSERT_EQ(r.size(), 2u);
  EXPECT_EQ(r[0].status, OpcUa_Good);
  EXPECT_EQ(r[1].status, OpcUa_BadTimeout);
  // The session goes on working.
  auto again =
      call(*f.client, {{f.id("Pump"), f.id("Pump.Add"), {UaVariant(OpcUa_Int32(1)), UaVariant(OpcUa_Int32(1))}}});
  ASSERT_EQ(again.size(), 1u);
  EXPECT_EQ(again[0].status, OpcUa_Good);
}

TEST(CallService, NoHintMakesAMethodWaitLongerThanTheServerAllows) {
  Fixture f(nullptr, "<Limits><MaxTimeoutHint>300</MaxTimeoutHint></Limits>");
  // The client waits far longer than the 300 ms limit of the server, so the BadTimeout checked
  // below is the server's answer and not the client giving up.
  f.client->setTimeout(5000);
  // Sends the largest possible hint; the configured limit has to win.
  auto r = call(*f.client, {{f.id("Valve"), f.id("Valve.Silent"), {}}}, nullptr, 0xFFFFFFFFu);
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0].status, OpcUa_BadTimeout);
}

TEST(CallService, CallPermissionOfObjectAndMethodIsChecked) {
  Fixture f([](Session* s, UaUserIdentityToken*) {
    // The new context starts with the creator's reference. The session takes its own in
    // setUserContext, so releasing the first one leaves the session as owner.
    auto* user = new SessionUserContextBase;
    user->addRole(UaNodeId(OpcUaId_WellKnownRole_Observer, 0));
    s->setUserContext(user);
    user->releaseReference();
    return UaStatus(OpcUa_Good);
  });
  ServerManager* sm = f.app->getServerManager();
  // Observers may call, except the one method only operators may call.
  setRoleDefaults(
      f.nm, sm,
      {{OpcUa_WellKnownRole_Observer, UaPermissionType_Browse | UaPermissionType_Read | UaPermissionType_Call}});
  // One access object is shared by Pump.Locked and Valve. It names only the operator role, which
  // the observer logged on above does not have.
  auto* operatorsOnly = new NodeAccessInfo;
  operatorsOnly->addRolePermission(sm->getIdForWellKnownRole(OpcUa_WellKnownRole_Operator), UaPermissionType_All);
  f.nm->findNode(f.id("Pump.Locked"))->setAccessInfo(operatorsOnly);
  // Restricts the object but not its method Echo, to show that permission on the method alone is
  // not enough.
  f.nm->findNode(f.id("Valve"))->setAccessInfo(operatorsOnly);
  // Drops the creator's reference, and only after both nodes were given the object.
  operatorsOnly->releaseReference();

  // The last call uses nodes with the default permissions and shows that the observer is not
  // locked out altogether.
  auto r = call(*f.client, {{f.id("Pump"), f.id("Pump.Locked"), {}},
                            {f.id("Valve"), f.id("Valve.Echo"), {}},  // the object denies
                            {f.id("Pump"), f.id("Pump.Add"), {UaVariant(OpcUa_Int32(1)), UaVariant(OpcUa_Int32(2))}}});
  ASSERT_EQ(r.size(), 3u);
  EXPECT_EQ(r[0].status, OpcUa_BadUserAccessDenied);
  EXPECT_EQ(r[1].status, OpcUa_BadUserAccessDenied);
  EXPECT_EQ(r[2].status, OpcUa_Good);
}

// Reads the properties over the connection, so the arguments are encoded by the server and decoded
// again here before they are compared with what afterStartUp set.
TEST(CallService, ArgumentPropertiesDescribeTheMethod) {
  Fixture f;
  UaDataValue v = read(*f.client, f.id("Pump.Add.InputArguments"));
  ASSERT_EQ(v.statusCode(), OpcUa_Good);
  UaArguments args;
  ASSERT_EQ(args.setArguments(v.variant()), OpcUa_Good);
  // Asserted, since the checks below index the second argument.
  ASSERT_EQ(args.length(), 2u);
  EXPECT_EQ(UaString(&args[1].Name), UaString("b"));
  EXPECT_EQ(UaNodeId(args[1].DataType), UaNodeId(OpcUaId_Int32, 0));
  EXPECT_EQ(args[1].ValueRank, OpcUa_ValueRanks_Scalar);
  EXPECT_EQ(UaLocalizedText(args[1].Description).toString(), UaString("second"));
  // The browse name is the plain property name, although the node id carries the prefix
  // "Pump.Add.".
  EXPECT_EQ(read(*f.client, f.id("Pump.Add.OutputArguments"), OpcUa_Attributes_BrowseName).variant().toString(),
            UaString("OutputArguments"));
  UaNodeId dataType;
  read(*f.client, f.id("Pump.Add.InputArguments"), OpcUa_Attributes_DataType).variant().toNodeId(dataType);
  EXPECT_EQ(dataType, UaNodeId(OpcUaId_Argument, 0));
  // A value that is no argument list is refused.
  EXPECT_EQ(args.setArguments(UaVariant(OpcUa_Int32(3))), OpcUa_BadTypeMismatch);
  // The refused value also clears the two arguments read before, so no stale list stays behind.
  EXPECT_EQ(args.length(), 0u);
}

// Records state-change requests and answers as the server tells it.
class ControlCallback : public UaApplicationControlCallback {
 public:
  OpcUa_UInt32 getEndpointCount() override { return 0; }
  UaEndpoint* getEndpoint(OpcUa_UInt32) override { return nullptr; }
  UaStatus pauseUaServer() override { return OpcUa_BadNotSupported; }
  UaStatus restartUaServer() override { return OpcUa_BadNotSupported; }
  // Copies the request into fields the test reads after the call has returned, then gives back the
  // answer the test chose, which becomes the method's status.
  UaStatus requestServerStateChange(Session* session, OpcUa_ServerState st, const UaDateTime&, OpcUa_UInt32 seconds,
                                    const UaLocalizedText& why, OpcUa_Boolean restartFlag) override {
    hadSession = session != nullptr;
    state = st;
    secondsTillShutdown = seconds;
    reason = why.toString();
    restart = restartFlag != OpcUa_False;
    return answer;
  }
  void beforeEndpointOpen(UaEndpoint*, bool&) override {}
  OpcUa_StatusCode answer = OpcUa_BadNotSupported;
  // These start values differ from what the test sends (shutdown, 5 seconds, restart), so a
  // callback that was never reached is noticed.
  bool hadSession = false;
  OpcUa_ServerState state = OpcUa_ServerState_Running;
  OpcUa_UInt32 secondsTillShutdown = 0;
  UaString reason;
  bool restart = false;
};

TEST(CallService, ServerObjectMethodsRunInTheServer) {
  Fixture f;
  TestClient& c = *f.client;
  const UaNodeId server(OpcUaId_Server, 0);
  const UaNodeId stateChange(OpcUaId_Server_RequestServerStateChange, 0);
  const UaNodeId getItems(OpcUaId_Server_GetMonitoredItems, 0);
  // Builds the five arguments in the order the method takes them: state, expected return time,
  // seconds till shutdown, reason and restart.
  auto stateArgs = [](OpcUa_Int32 state, OpcUa_UInt32 seconds, bool restart) {
    UaVariant b;
    b.setBool(restart);
    return std::vector<UaVariant>{UaVariant(state), UaVariant(UaDateTime::now()), UaVariant(seconds),
                                  UaVariant(UaLocalizedText("en", "maintenance")), b};
  };
  // Without an application control callback the request is not supported.
  auto r = call(c, {{server, stateChange, stateArgs(OpcUa_ServerState_Shutdown, 5, false)}});
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0].status, OpcUa_BadNotSupported);

  // Lives on the stack and is destroyed before the fixture, so it has to be unregistered while the
  // server still runs.
  ControlCallback control;
  control.answer = OpcUa_Good;
  f.app->getServerManager()->registerApplicationControlCallback(&control);
  // Only the first call is complete. The second has one of five arguments, the third names a
  // subscription that does not exist, and the fourth passes an Int32 where a UInt32 is needed.
  r = call(c, {{server, stateChange, stateArgs(OpcUa_ServerState_Shutdown, 5, true)},
               {server, stateChange, {UaVariant(OpcUa_Int32(1))}},
               {server, getItems, {UaVariant(OpcUa_UInt32(4711))}},
               {server, getItems, {UaVariant(OpcUa_Int32(1))}}});
  ASSERT_EQ(r.size(), 4u);
  EXPECT_EQ(r[0].status, OpcUa_Good);
  EXPECT_TRUE(control.hadSession);
  EXPECT_EQ(control.state, OpcUa_ServerState_Shutdown);
  EXPECT_EQ(control.secondsTillShutdown, 5u);
  EXPECT_EQ(control.reason, UaString("maintenance"));
  EXPECT_TRUE(control.restart);
  EXPECT_EQ(r[1].status, OpcUa_BadArgumentsMissing);
  EXPECT_EQ(r[2].status, OpcUa_BadSubscriptionIdInvalid);
  EXPECT_EQ(r[3].status, OpcUa_BadInvalidArgument);
  EXPECT_EQ(r[3].inputResults, std::vector<OpcUa_StatusCode>{OpcUa_BadTypeMismatch});
  // From here on the server no longer holds the pointer to the local callback.
  f.app->getServerManager()->registerApplicationControlCallback(nullptr);

  // GetMonitoredItems lists the items of the session's subscription.
  const OpcUa_UInt32 subscription = createSubscription(c, 1000, 100, 10);
  // Id 0 means the subscription was not created, and the calls below would then test nothing.
  ASSERT_NE(subscription, 0u);
  // 77 is the handle chosen by the client, while item.id is the one the server assigned. The
  // method has to return both.
  const CreatedItem item =
      monitorValue(c, subscription, UaNodeId(OpcUaId_Server_ServerStatus_CurrentTime, 0), 1000, 77);
  ASSERT_EQ(item.status, OpcUa_Good);
  r = call(c, {{server, getItems, {UaVariant(subscription)}}});
  ASSERT_EQ(r.size(), 1u);
  ASSERT_EQ(r[0].status, OpcUa_Good);
  // Two outputs of equal length: server handles first, client handles second, with the same
  // position meaning the same item.
  ASSERT_EQ(r[0].outputs.size(), 2u);
  UaUInt32Array serverHandles, clientHandles;
  r[0].outputs[0].toUInt32Array(serverHandles);
  r[0].outputs[1].toUInt32Array(clientHandles);
  // Exactly one item was created, so any other length is wrong, and index 0 must exist for the
  // next check.
  ASSERT_EQ(serverHandles.length(), 1u);
  EXPECT_EQ(serverHandles[0], item.id);
  ASSERT_EQ(clientHandles.length(), 1u);
  EXPECT_EQ(clientHandles[0], 77u);
}

}  // namespace
