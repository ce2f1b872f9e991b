// Codec and Read throughput of the OPC UA platform.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "opcua/server/servermanager.h"
#include "opcua/server/uaserverapplication.h"
#include "testclient.h"

namespace {

namespace fs = std::filesystem;

OpcUa_ReadRequest makeRead(OpcUa_Int32 n, OpcUa_UInt32 firstId, OpcUa_UInt16 ns) {
  OpcUa_ReadRequest req;
  OpcUa_ReadRequest_Initialize(&req);
  req.TimestampsToReturn = OpcUa_TimestampsToReturn_Both;
  req.NoOfNodesToRead = n;
  req.NodesToRead = static_cast<OpcUa_ReadValueId*>(OpcUa_Memory_Alloc(static_cast<OpcUa_UInt32>(sizeof(OpcUa_ReadValueId) * static_cast<std::size_t>(n))));
  for (OpcUa_Int32 i = 0; i < n; ++i) {
    OpcUa_ReadValueId_Initialize(&req.NodesToRead[i]);
    req.NodesToRead[i].NodeId.NamespaceIndex = ns;
    req.NodesToRead[i].NodeId.Identifier.Numeric = firstId + static_cast<OpcUa_UInt32>(i);
    req.NodesToRead[i].AttributeId = OpcUa_Attributes_Value;
  }
  return req;
}

void BM_EncodeDecodeReadRequest(benchmark::State& state) {
  OpcUa_ReadRequest req = makeRead(static_cast<OpcUa_Int32>(state.range(0)), 1, 2);
  std::vector<OpcUa_Byte> bytes;
  for (auto _ : state) {
    bytes.clear();
    UaStack::Encoder enc(bytes);
    enc.writeEncodeable(&OpcUa_ReadRequest_EncodeableType, &req);
    OpcUa_ReadRequest back;
    OpcUa_ReadRequest_Initialize(&back);
    UaStack::Decoder dec(bytes.data(), bytes.size());
    dec.readEncodeable(&OpcUa_ReadRequest_EncodeableType, &back);
    OpcUa_ReadRequest_Clear(&back);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
  OpcUa_ReadRequest_Clear(&req);
}
BENCHMARK(BM_EncodeDecodeReadRequest)->Arg(1)->Arg(1000);

// A server with n Int32 variables ns=2;i=1..n.
struct Fixture {
  fs::path dir;
  std::unique_ptr<OpcServer> app;
  OpcUa_UInt16 ns = 0;
  explicit Fixture(int n) {
    dir = fs::temp_directory_path() / ("qvbench_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    std::string file = (dir / "QvUaServerConfig.xml").string();
    std::ofstream(file) << "<OpcServerConfig><UaServerConfig><UaEndpoint><Url>opc.tcp://localhost:0</Url>"
                           "<SecuritySetting><SecurityPolicy>http://opcfoundation.org/UA/SecurityPolicy#None</SecurityPolicy>"
                           "<MessageSecurityMode>None</MessageSecurityMode></SecuritySetting></UaEndpoint>"
                           "</UaServerConfig></OpcServerConfig>";
    app = std::make_unique<OpcServer>();
    app->setServerConfig(new ServerConfigXml(UaString(file.c_str()), UaString(""), UaString(""), UaString("")));
    app->start();
    auto& store = app->getServerManager()->nodeStore();
    ns = store.registerNamespace(UaString("urn:bench"));
    for (int i = 1; i <= n; ++i) {
      UaAddressSpace::NodeAttributes a;
      a.nodeClass = OpcUa_NodeClass_Variable;
      a.nodeId = UaNodeId(static_cast<OpcUa_UInt32>(i), ns);
      a.browseName = UaQualifiedName(UaString("V"), ns);
      a.dataType = UaNodeId(OpcUaId_Int32, 0);
      a.value.setInt32(i);
      store.addNode(a);
    }
  }
  ~Fixture() {
    app.reset();
    fs::remove_all(dir);
  }
};

void BM_ReadOverLoopback(benchmark::State& state) {
  auto n = static_cast<OpcUa_Int32>(state.range(0));
  Fixture f(n);
  TestClient client(f.app->getServerManager()->endpointPort());
  if (!client.open() || OpcUa_IsBad(client.createAndActivate())) {
    state.SkipWithError("cannot connect");
    return;
  }
  OpcUa_ReadRequest req = makeRead(n, 1, f.ns);
  for (auto _ : state) {
    OpcUa_ReadResponse resp;
    OpcUa_ReadResponse_Initialize(&resp);
    if (OpcUa_IsBad(client.call(&OpcUa_ReadRequest_EncodeableType, &req, &OpcUa_ReadResponse_EncodeableType, &resp)))
      state.SkipWithError("read failed");
    OpcUa_ReadResponse_Clear(&resp);
  }
  state.SetItemsProcessed(state.iterations() * n);
  OpcUa_ReadRequest_Clear(&req);
}
BENCHMARK(BM_ReadOverLoopback)->Arg(1)->Arg(1000)->UseRealTime();

}  // namespace
