// C++ module objects: folders, interface objects with the remotely callable
// methods, properties, the shared object types, and method calls over KPW
// against the PLC runtime simulator.
#include <gtest/gtest.h>

#include "opcua/testing/testutil.h"
#include "server/testing/plc_method_fakes.h"
#include "opcua/server/nodemanagerroot.h"
#include "runtime/sim/simulator.h"
#include "server/nodemanagers/ky_ua_cpp_module.h"
#include "server/platform/kpw_helpers.h"
#include "server/platform/thread_pool.h"
#include "server/plc/kpw_device.h"
#include "server/plc/plc_type_manager.h"
#include "server/plc/type_namespaces.h"

namespace {

using namespace QvTest;
using plc_test::FakeMethod;
using plc_test::FakeSymbol;
using plc_test::Method;
using plc_test::Param;

const char* kSimConfig = R"json({
  "router": { "netId": "172.16.17.18.1.1" },
  "types": [
    { "name": "FB_Calc", "members": [ { "name": "nState", "type": "DINT" } ],
      "methods": [
        { "name": "Add", "return": "DINT",
          "params": [ { "name": "nA", "type": "DINT", "dir": "in" }, { "name": "nB", "type": "DINT", "dir": "in" } ],
          "impl": { "kind": "add" } },
        { "name": "Ping", "return": "BOOL", "impl": { "kind": "return", "value": true } } ] }
  ],
  "targets": [
    { "name": "PLC1", "port": 851, "cycleMs": 10, "areas": { "0x4020": 1024 },
      "symbols": [ { "name": "MAIN.fbCalc", "type": "FB_Calc", "group": "0x4020", "offset": 0 } ] }
  ]
})json";

// Properties read by index.
class IndexedProperties : public IJqmProperties {
 public:
  struct Entry {
    std::string name, value, description;
  };
  explicit IndexedProperties(std::vector<Entry> entries) : m_entries(std::move(entries)) {}
  QvAtlCom::HRESULT GetProperty(int index, std::string& name, std::string& value) override {
    if (index < 0) return QvAtlCom::E_INVALIDARG;
    if (static_cast<std::size_t>(index) >= m_entries.size()) return QvAtlCom::E_FAIL;
    name = m_entries[static_cast<std::size_t>(index)].name;
    value = m_entries[static_cast<std::size_t>(index)].value;
    return QvAtlCom::S_OK;
  }
  QvAtlCom::HRESULT GetProperty(const char*, std::string&) override { return QvAtlCom::E_FAIL; }
  QvAtlCom::HRESULT GetPropertyDescription(int index, std::string& description) override {
    if (index < 0 || static_cast<std::size_t>(index) >= m_entries.size()) return QvAtlCom::E_FAIL;
    description = m_entries[static_cast<std::size_t>(index)].description;
    return description.empty() ? QvAtlCom::E_FAIL : QvAtlCom::S_OK;
  }

 private:
  std::vector<Entry> m_entries;
};

// A module interface with its methods.
class FakeInterface : public FakeSymbol {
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

class FakeModule : public FakeSymbol {
 public:
  std::vector<RAII::CSmartPointer<FakeInterface, RAII::_KyUaRefCounter_Trait>> interfaces;
  std::vector<IndexedProperties::Entry> moduleProperties;
  QvAtlCom::HRESULT GetInterface(long index, IJqmSymbol** out) override {
    *out = nullptr;
    if (index < 0 || static_cast<std::size_t>(index) >= interfaces.size()) return QvAtlCom::E_FAIL;
    interfaces[static_cast<std::size_t>(index)]->AddRef();
    *out = interfaces[static_cast<std::size_t>(index)].get();
    return QvAtlCom::S_OK;
  }
  QvAtlCom::HRESULT GetProperties(IJqmProperties** out) override {
    *out = nullptr;
    if (moduleProperties.empty()) return QvAtlCom::E_FAIL;
    *out = new IndexedProperties(moduleProperties);
    (*out)->AddRef();
    return QvAtlCom::S_OK;
  }
};

RAII::CSmartPointer<FakeInterface, RAII::_KyUaRefCounter_Trait> Interface(const std::string& name,
                                                                          std::vector<FakeMethod::Ptr> methods) {
  RAII::CSmartPointer<FakeInterface, RAII::_KyUaRefCounter_Trait> itf(new FakeInterface);
  itf->name = name;
  itf->methods = std::move(methods);
  return itf;
}

class CppModuleTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    s = new Shared;
    std::string why;
    auto config = qvrt::sim::ParseConfig(kSimConfig, "cpp_module_sim.json", &why);
    ASSERT_TRUE(config) << why;
    qvrt::sim::SimOptions options;
    options.unixPath = (s->dir.path / "router.sock").string();
    options.serverCalls = false;
    s->sim = qvrt::sim::Simulator::Start(*config, options, &why);
    ASSERT_TRUE(s->sim) << why;
    ::setenv("QV_VRL_ROUTER", s->sim->RouterEnvValue().c_str(), 1);
    CThreadPool::getInstance().Start(12);
    s->app = startServer(s->dir.path);
    ASSERT_TRUE(s->app->start().isGood());
    s->nm = new NodeManagerBase(UaString("urn:test:cppmodules"));
    ASSERT_TRUE(s->app->addNodeManager(s->nm).isGood());
    s->typeManager = new CKyUaPlcTypeManager(s->nm);
    ASSERT_TRUE(s->typeManager->StartUp(UaString("CppModules"), s->app->getServerManager()).isGood());
    s->device = new CKpwDeviceWrapper(65536, 100);
    s->device->AddRef();
    VrlNetId netId{};
    ASSERT_TRUE(VrlNetIdFromString("127.0.0.1.1.1", netId));
    s->device->Connect(netId, 851, 5000);
    s->client = std::make_unique<TestClient>(s->app->getServerManager()->endpointPort());
    ASSERT_TRUE(s->client->open());
    ASSERT_EQ(s->client->createAndActivate(), OpcUa_Good);
  }
  static void TearDownTestSuite() {
    s->client.reset();
    if (s->typeManager) s->typeManager->ShutDown();
    if (s->app) s->app->stop(0, UaLocalizedText());
    s->app.reset();
    TypeNamespaceList::Clear();
    delete s->typeManager;
    if (s->device) s->device->Release();
    CThreadPool::getInstance().Stop(20000);
    if (s->sim) s->sim->Stop();
    ::unsetenv("QV_VRL_ROUTER");
    delete s;
    s = nullptr;
  }

  // A module object below the Objects folder.
  CKyUaCppObjectType* AddModule(const std::string& name, FakeModule& module, const char* pathPrefix) {
    CJqmSymNameBuilder builder;
    builder.PushText(pathPrefix);
    auto* object = new CKyUaCppObjectType(s->device, &module, builder, UaNodeId(UaString(name.c_str()), ns()),
                                          UaString(name.c_str()), ns(), s->typeManager, s->nm,
                                          s->app->getServerManager(), s->nm->getSharedMutex());
    EXPECT_TRUE(s->nm->addNodeAndReference(UaNodeId(OpcUaId_ObjectsFolder, 0), object, UaNodeId(OpcUaId_Organizes, 0))
                    .isGood());
    return object;
  }
  OpcUa_UInt16 ns() const { return s->nm->getNameSpaceIndex(); }
  UaNode* node(const char* id) const { return s->nm->findNode(UaNodeId(UaString(id), ns())); }

  struct Shared {
    TempDir dir;
    std::unique_ptr<qvrt::sim::Simulator> sim;
    std::unique_ptr<OpcServer> app;
    NodeManagerBase* nm = nullptr;
    CKpwDeviceWrapper* device = nullptr;
    CKyUaPlcTypeManager* typeManager = nullptr;
    std::unique_ptr<TestClient> client;
  };
  static inline Shared* s = nullptr;
};

TEST_F(CppModuleTest, ModuleObjectWithFoldersInterfacesAndProperties) {
  FakeModule module;
  module.name = "Mod";
  FakeMethod::Ptr hidden = Method("Hidden", "BOOL", {});
  hidden->rpcEnabled = false;
  module.interfaces = {Interface("fbCalc", {Method("Add", "DINT", {Param("nA", "DINT", 1), Param("nB", "DINT", 1)}),
                                            Method("Ping", "BOOL", {})}),
                       Interface("Quiet", {hidden})};
  module.moduleProperties = {{"Vendor", "Acme", "Maker"}, {"Build", "17", ""}};
  CKyUaCppObjectType* mod = AddModule("Mod", module, "Mod");

  // The type in the shared type namespace, with its instance declarations.
  const OpcUa_UInt16 typesNs =
      TypeNamespaceList::FindOrCreateTypeNamespace(UaString("GlobalTypes"), s->app->getServerManager())
          ->getNameSpaceIndex();
  EXPECT_EQ(mod->typeDefinitionId(), UaNodeId(CKyUaCppObjectType::kTypeId, typesNs));
  NodeManagerRoot* root = s->app->getServerManager()->getNodeManagerRoot();
  EXPECT_TRUE(root->isSubtypeOf(mod->typeDefinitionId(), UaNodeId(OpcUaId_BaseObjectType, 0)));
  EXPECT_TRUE(root->findNode(UaNodeId(CKyUaCppObjectType::kFolderInterfacesId, typesNs)));

  ASSERT_NE(node("Mod#DataTypes"), nullptr);
  EXPECT_EQ(node("Mod#DataTypes")->browseName(), UaQualifiedName("DataAreas", typesNs));
  ASSERT_NE(node("Mod#Interfaces"), nullptr);
  ASSERT_NE(node("Mod#Properties"), nullptr);
  EXPECT_TRUE(mod->hasReference(UaNodeId(OpcUaId_HasComponent, 0), UaNodeId(UaString("Mod#Interfaces"), ns()), true));

  // One interface object, with both callable methods; none for the interface without.
  auto* calc = dynamic_cast<CKyUaCppInterfaceType*>(node("Mod.fbCalc"));
  ASSERT_NE(calc, nullptr);
  EXPECT_EQ(calc->MethodCount(), 2u);
  EXPECT_EQ(calc->Path(), "Mod.fbCalc");
  EXPECT_EQ(node("Mod.Quiet"), nullptr);
  EXPECT_TRUE(node("Mod#Interfaces")->hasReference(UaNodeId(OpcUaId_Organizes, 0), calc->nodeId(), true));

  // Properties: read-only strings with their descriptions.
  auto* vendor = dynamic_cast<UaVariable*>(node("Mod#Properties#Vendor"));
  ASSERT_NE(vendor, nullptr);
  EXPECT_STREQ(vendor->value(nullptr).variant().toString().toUtf8(), "Acme");
  EXPECT_EQ(vendor->accessLevel(), OpcUa_AccessLevels_CurrentRead);
  EXPECT_STREQ(UaString(vendor->description(nullptr).toString()).toUtf8(), "Maker");
  ASSERT_NE(node("Mod#Properties#Build"), nullptr);

  UaFolder* area = mod->AddDataArea(UaString("Inputs"));
  ASSERT_NE(area, nullptr);
  EXPECT_EQ(area->nodeId(), UaNodeId(UaString("Mod.Inputs"), ns()));
  EXPECT_TRUE(node("Mod#DataTypes")->hasReference(UaNodeId(OpcUaId_Organizes, 0), area->nodeId(), true));

  // A second module reuses the types.
  FakeModule other;
  other.name = "Other";
  CKyUaCppObjectType* second = AddModule("Other", other, "Other");
  EXPECT_EQ(second->typeDefinitionId(), mod->typeDefinitionId());
  EXPECT_EQ(node("Other#Interfaces") != nullptr, true);
}

TEST_F(CppModuleTest, MethodsRunOverKpw) {
  FakeModule module;
  module.name = "Calc";
  module.interfaces = {Interface("fbCalc", {Method("Add", "DINT", {Param("nA", "DINT", 1), Param("nB", "DINT", 1)})})};
  AddModule("Calc", module, "MAIN");
  auto* calc = dynamic_cast<CKyUaCppInterfaceType*>(node("Calc.fbCalc"));
  ASSERT_NE(calc, nullptr);
  UaNodeId method;
  for (const UaReference& r : calc->forwardReferences())
    if (r.referenceTypeId() == UaNodeId(OpcUaId_HasComponent, 0)) method = r.targetNodeId();
  ASSERT_FALSE(method.isNull());

  Call<OpcUa_CallRequest, OpcUa_CallResponse> r(&OpcUa_CallRequest_EncodeableType, &OpcUa_CallResponse_EncodeableType);
  r.req.NoOfMethodsToCall = 1;
  r.req.MethodsToCall = allocArray<OpcUa_CallMethodRequest>(&OpcUa_CallMethodRequest_EncodeableType, 1);
  calc->nodeId().copyTo(&r.req.MethodsToCall[0].ObjectId);
  method.copyTo(&r.req.MethodsToCall[0].MethodId);
  r.req.MethodsToCall[0].NoOfInputArguments = 2;
  r.req.MethodsToCall[0].InputArguments = static_cast<OpcUa_Variant*>(OpcUa_BuiltIn_AllocArray(OpcUaType_Variant, 2));
  UaVariant(static_cast<OpcUa_Int32>(2)).copyTo(&r.req.MethodsToCall[0].InputArguments[0]);
  UaVariant(static_cast<OpcUa_Int32>(40)).copyTo(&r.req.MethodsToCall[0].InputArguments[1]);
  ASSERT_EQ(r.run(*s->client), OpcUa_Good);
  ASSERT_EQ(r.resp.NoOfResults, 1);
  ASSERT_EQ(r.resp.Results[0].StatusCode, OpcUa_Good);
  ASSERT_EQ(r.resp.Results[0].NoOfOutputArguments, 1);
  OpcUa_Int32 sum = 0;
  ASSERT_EQ(UaVariant(r.resp.Results[0].OutputArguments[0]).toInt32(sum), OpcUa_Good);
  EXPECT_EQ(sum, 42);

  // Without method, and with a method the interface does not know.
  UaVariantArray in, out;
  UaStatusCodeArray results;
  UaDiagnosticInfos diagnostics;
  EXPECT_EQ(calc->call(ServiceContext(), nullptr, in, out, results, diagnostics).statusCode(),
            OpcUa_BadInvalidArgument);
  auto* stranger =
      new UaMethodGeneric(UaString("Stranger"), UaNodeId(UaString("Calc.fbCalc#Stranger"), ns()), UaString(""));
  auto* handle = new MethodHandleUaNode;
  handle->setUaNodes(calc, stranger);
  stranger->releaseReference();
  EXPECT_EQ(calc->call(ServiceContext(), handle, in, out, results, diagnostics).statusCode(), OpcUa_BadMethodInvalid);
  handle->releaseReference();
}

}  // namespace
