// Codec and Read throughput of the OPC UA platform.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "allocation_counter.h"
#include "opcua/server/nodemanagerbase.h"
#include "opcua/server/servermanager.h"
#include "opcua/server/uaserverapplication.h"
#include "opcua/testing/testclient.h"

namespace {

namespace fs = std::filesystem;

OpcUa_ReadRequest makeRead(OpcUa_Int32 n, OpcUa_UInt32 firstId, OpcUa_UInt16 ns) {
    OpcUa_ReadRequest req;
    OpcUa_ReadRequest_Initialize(&req);
    req.TimestampsToReturn = OpcUa_TimestampsToReturn_Both;
    req.NoOfNodesToRead = n;
    req.NodesToRead = static_cast<OpcUa_ReadValueId*>(
        OpcUa_Memory_Alloc(static_cast<OpcUa_UInt32>(sizeof(OpcUa_ReadValueId) * static_cast<std::size_t>(n))));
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

// A namespace of n Int32 variables i=1..n that keep their values.
class BenchNodeManager : public NodeManagerBase {
  public:
    explicit BenchNodeManager(int n) : NodeManagerBase(UaString("urn:bench")), m_n(n) {}
    UaStatus afterStartUp() override {
        for (int i = 1; i <= m_n; ++i) {
            auto* v =
                new UaDataVariableCache(UaString("V"), UaNodeId(static_cast<OpcUa_UInt32>(i), getNameSpaceIndex()),
                                        UaVariant(OpcUa_Int32(i)), OpcUa_AccessLevels_CurrentRead, getDefaultLocale());
            v->setDataType(UaNodeId(OpcUaId_Int32, 0));
            if (addNodeAndReference(UaNodeId(OpcUaId_ObjectsFolder, 0), v, UaNodeId(OpcUaId_Organizes, 0)).isBad())
                v->releaseReference();
            else
                variables.push_back(v);
        }
        return OpcUa_Good;
    }
    std::vector<UaVariable*> variables;  // the node manager holds their references

  private:
    int m_n;
};

// A configuration with one endpoint on a free loopback port, in a folder of its own.
struct ConfigDir {
    fs::path dir;
    std::string file;
    ConfigDir() {
        dir = fs::temp_directory_path() / ("qvbench_" + std::to_string(::getpid()));
        fs::create_directories(dir);
        file = (dir / "QvUaServerConfig.xml").string();
        std::ofstream(file)
            << "<OpcServerConfig><UaServerConfig><UaEndpoint><Url>opc.tcp://127.0.0.1:0</Url>"
               "<SecuritySetting><SecurityPolicy>http://opcfoundation.org/UA/SecurityPolicy#None</SecurityPolicy>"
               "<MessageSecurityMode>None</MessageSecurityMode></SecuritySetting>"
               "<CertificateStore><OpenSSLStore><ServerCertificate>"
            << (dir / "server.der").string() << "</ServerCertificate><ServerPrivateKey>"
            << (dir / "server.pem").string()
            << "</ServerPrivateKey></OpenSSLStore><GenerateCertificate/></CertificateStore>"
               "</UaEndpoint></UaServerConfig></OpcServerConfig>";
    }
    ~ConfigDir() { fs::remove_all(dir); }
    ServerConfigXml* config() const {
        return new ServerConfigXml(UaString(file.c_str()), UaString(""), UaString(""), UaString(""));
    }
};

// A server with n Int32 variables ns=2;i=1..n.
struct Fixture {
    ConfigDir config;
    std::unique_ptr<OpcServer> app;
    BenchNodeManager* nodes = nullptr;
    OpcUa_UInt16 ns = 0;
    explicit Fixture(int n) {
        app = std::make_unique<OpcServer>();
        app->setServerConfig(config.config());
        app->start();
        nodes = new BenchNodeManager(n);
        app->addNodeManager(nodes);
        ns = nodes->getNameSpaceIndex();
    }
    ~Fixture() { app.reset(); }
};

// Thread CPU time of the caller in milliseconds (the start runs on it).
double threadCpuMs() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

// One start up to listening of a server whose node manager holds n
// variables; its thread CPU milliseconds, negative when it failed.
double startOnce(const ConfigDir& config, int n, std::uint64_t& allocations) {
    auto app = std::make_unique<OpcServer>();
    app->setServerConfig(config.config());
    app->addNodeManager(new BenchNodeManager(n));
    const std::uint64_t before = QvBench::AllocationCount();
    const double t0 = threadCpuMs();
    UaStatus s = app->start();
    const double ms = threadCpuMs() - t0;
    allocations += QvBench::AllocationCount() - before;
    const bool ok = s.isGood() && app->getServerManager()->endpointPort() != 0;
    app.reset();
    return ok ? ms : -1;
}

// Start of a server up to listening: namespace 0, the configuration, a node
// manager whose n variables all sit in the Objects folder, the endpoint. The
// timed start runs beside the baseline, an empty server's start, in the same
// iteration: the counters give both (thread CPU ms), their ratio and the CPU
// time and heap allocations per variable.
void BM_StartToListening(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    ConfigDir config;
    // A server starts with the certificate it made at its first start.
    {
        OpcServer first;
        first.setServerConfig(config.config());
        first.start();
    }
    std::uint64_t allocations = 0, emptyAllocations = 0;
    double cpuMs = 0, emptyCpuMs = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const double empty = startOnce(config, 0, emptyAllocations);
        state.ResumeTiming();
        auto app = std::make_unique<OpcServer>();
        app->setServerConfig(config.config());
        app->addNodeManager(new BenchNodeManager(n));
        const std::uint64_t before = QvBench::AllocationCount();
        const double t0 = threadCpuMs();
        UaStatus s = app->start();
        benchmark::DoNotOptimize(s);
        const double ms = threadCpuMs() - t0;
        state.PauseTiming();
        allocations += QvBench::AllocationCount() - before;
        if (empty < 0 || s.isBad() || app->getServerManager()->endpointPort() == 0)
            state.SkipWithError("start failed");
        cpuMs += ms;
        emptyCpuMs += empty;
        app.reset();
        state.ResumeTiming();
    }
    const auto iterations = static_cast<double>(state.iterations());
    state.counters["cpu_ms"] = cpuMs / iterations;
    state.counters["empty_cpu_ms"] = emptyCpuMs / iterations;
    state.counters["ratio"] = emptyCpuMs > 0 ? cpuMs / emptyCpuMs : 0;
    state.counters["allocs"] = static_cast<double>(allocations) / iterations;
    if (n > 0) {
        state.counters["us_per_var"] = (cpuMs - emptyCpuMs) * 1e3 / iterations / n;
        state.counters["allocs_per_var"] =
            (static_cast<double>(allocations) - static_cast<double>(emptyAllocations)) / iterations / n;
    }
}
BENCHMARK(BM_StartToListening)->Arg(0)->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_ReadOverLoopback(benchmark::State& state) {
    auto n = static_cast<OpcUa_Int32>(state.range(0));
    Fixture f(n);
    TestClient client(f.app->getServerManager()->endpointPort());
    if (!client.open() || OpcUa_IsBad(client.createAndActivate())) {
        state.SkipWithError("cannot connect");
        return;
    }
    OpcUa_ReadRequest req = makeRead(n, 1, f.ns);
    // Heap allocations of the whole process (server and client) per value
    // read, and the server's share per request: those off the client's thread.
    const std::uint64_t before = QvBench::AllocationCount();
    const std::uint64_t clientBefore = QvBench::ThreadAllocationCount();
    for (auto _ : state) {
        OpcUa_ReadResponse resp;
        OpcUa_ReadResponse_Initialize(&resp);
        if (OpcUa_IsBad(
                client.call(&OpcUa_ReadRequest_EncodeableType, &req, &OpcUa_ReadResponse_EncodeableType, &resp)))
            state.SkipWithError("read failed");
        OpcUa_ReadResponse_Clear(&resp);
    }
    state.SetItemsProcessed(state.iterations() * n);
    const auto all = static_cast<double>(QvBench::AllocationCount() - before);
    const auto clientAllocs = static_cast<double>(QvBench::ThreadAllocationCount() - clientBefore);
    const auto iterations = static_cast<double>(state.iterations());
    state.counters["allocs_per_value"] = all / iterations / static_cast<double>(n);
    state.counters["server_allocs_per_request"] = (all - clientAllocs) / iterations;
    OpcUa_ReadRequest_Clear(&req);
}
BENCHMARK(BM_ReadOverLoopback)->Arg(1)->Arg(1000)->UseRealTime();

// Publishes until count notifications arrived (acknowledging as it goes); false on failure.
bool publishUntil(TestClient& client, OpcUa_UInt32 subscriptionId, std::size_t count, OpcUa_UInt32& lastSequence) {
    std::size_t received = 0;
    while (received < count) {
        OpcUa_PublishRequest req;
        OpcUa_PublishRequest_Initialize(&req);
        OpcUa_SubscriptionAcknowledgement ack{subscriptionId, lastSequence};
        if (lastSequence) {
            req.NoOfSubscriptionAcknowledgements = 1;
            req.SubscriptionAcknowledgements = &ack;
        }
        OpcUa_PublishResponse resp;
        OpcUa_PublishResponse_Initialize(&resp);
        OpcUa_StatusCode s =
            client.call(&OpcUa_PublishRequest_EncodeableType, &req, &OpcUa_PublishResponse_EncodeableType, &resp);
        req.NoOfSubscriptionAcknowledgements = 0;
        req.SubscriptionAcknowledgements = nullptr;
        OpcUa_PublishRequest_Clear(&req);
        if (OpcUa_IsBad(s)) {
            OpcUa_PublishResponse_Clear(&resp);
            return false;
        }
        const OpcUa_NotificationMessage& m = resp.NotificationMessage;
        if (m.NoOfNotificationData > 0)
            lastSequence = m.SequenceNumber;
        for (OpcUa_Int32 i = 0; i < m.NoOfNotificationData; ++i) {
            UaExtensionObject e(m.NotificationData[i]);
            if (auto* dc = static_cast<const OpcUa_DataChangeNotification*>(
                    e.object(&OpcUa_DataChangeNotification_EncodeableType)))
                received += static_cast<std::size_t>(dc->NoOfMonitoredItems);
        }
        OpcUa_PublishResponse_Clear(&resp);
    }
    return true;
}

// One subscription (publishing every 50 ms) monitoring variables 1..n of
// the fixture, with each first value published; empty when that failed.
std::string monitorAll(TestClient& client, const Fixture& f, OpcUa_Int32 n, OpcUa_UInt32& subscriptionId,
                       OpcUa_UInt32& lastSequence, std::vector<OpcUa_UInt32>* itemIds = nullptr) {
    OpcUa_CreateSubscriptionRequest cs;
    OpcUa_CreateSubscriptionRequest_Initialize(&cs);
    cs.RequestedPublishingInterval = 50;
    cs.RequestedLifetimeCount = 10000;
    cs.RequestedMaxKeepAliveCount = 1000;
    cs.PublishingEnabled = OpcUa_True;
    OpcUa_CreateSubscriptionResponse csr;
    OpcUa_CreateSubscriptionResponse_Initialize(&csr);
    if (OpcUa_IsBad(client.call(&OpcUa_CreateSubscriptionRequest_EncodeableType, &cs,
                                &OpcUa_CreateSubscriptionResponse_EncodeableType, &csr)))
        return "no subscription";
    subscriptionId = csr.SubscriptionId;
    // In batches the small test client sends as single chunks.
    OpcUa_StatusCode s = OpcUa_Good;
    for (OpcUa_Int32 first = 0; first < n && OpcUa_IsGood(s); first += 500) {
        const OpcUa_Int32 count = std::min<OpcUa_Int32>(500, n - first);
        OpcUa_CreateMonitoredItemsRequest cm;
        OpcUa_CreateMonitoredItemsRequest_Initialize(&cm);
        cm.SubscriptionId = csr.SubscriptionId;
        cm.TimestampsToReturn = OpcUa_TimestampsToReturn_Both;
        cm.NoOfItemsToCreate = count;
        cm.ItemsToCreate = static_cast<OpcUa_MonitoredItemCreateRequest*>(OpcUa_Memory_Alloc(
            static_cast<OpcUa_UInt32>(sizeof(OpcUa_MonitoredItemCreateRequest) * static_cast<std::size_t>(count))));
        for (OpcUa_Int32 i = 0; i < count; ++i) {
            OpcUa_MonitoredItemCreateRequest& c = cm.ItemsToCreate[i];
            OpcUa_MonitoredItemCreateRequest_Initialize(&c);
            c.ItemToMonitor.NodeId.NamespaceIndex = f.ns;
            c.ItemToMonitor.NodeId.Identifier.Numeric = static_cast<OpcUa_UInt32>(first + i + 1);
            c.ItemToMonitor.AttributeId = OpcUa_Attributes_Value;
            c.MonitoringMode = OpcUa_MonitoringMode_Reporting;
            c.RequestedParameters.ClientHandle = static_cast<OpcUa_UInt32>(first + i);
            c.RequestedParameters.SamplingInterval = 0;
            c.RequestedParameters.QueueSize = 1;
        }
        OpcUa_CreateMonitoredItemsResponse cmr;
        OpcUa_CreateMonitoredItemsResponse_Initialize(&cmr);
        s = client.call(&OpcUa_CreateMonitoredItemsRequest_EncodeableType, &cm,
                        &OpcUa_CreateMonitoredItemsResponse_EncodeableType, &cmr);
        if (itemIds)
            for (OpcUa_Int32 i = 0; i < cmr.NoOfResults; ++i)
                itemIds->push_back(cmr.Results[i].MonitoredItemId);
        OpcUa_CreateMonitoredItemsRequest_Clear(&cm);
        OpcUa_CreateMonitoredItemsResponse_Clear(&cmr);
    }
    lastSequence = 0;
    if (OpcUa_IsBad(s) || !publishUntil(client, subscriptionId, static_cast<std::size_t>(n), lastSequence))
        return "no monitored items: " + std::string(UaStatusCode(s).toString().toUtf8());
    return {};
}

// CPU time of the whole process (all threads) in milliseconds.
double processCpuMs() {
    timespec t{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

// Data changes per second from setting values to the client's Publish
// responses: every variable of the namespace monitored in one subscription,
// each round sets all of them and publishes until every change arrived.
void BM_DataChangesToPublish(benchmark::State& state) {
    auto n = static_cast<OpcUa_Int32>(state.range(0));
    Fixture f(n);
    TestClient client(f.app->getServerManager()->endpointPort());
    if (!client.open() || OpcUa_IsBad(client.createAndActivate())) {
        state.SkipWithError("cannot connect");
        return;
    }
    OpcUa_UInt32 subscriptionId = 0, lastSequence = 0;
    if (std::string error = monitorAll(client, f, n, subscriptionId, lastSequence); !error.empty()) {
        state.SkipWithError(error.c_str());
        return;
    }
    OpcUa_Int32 round = -1;  // values the variables never had
    const std::uint64_t before = QvBench::AllocationCount();
    const std::uint64_t clientBefore = QvBench::ThreadAllocationCount();
    const double cpuBefore = processCpuMs();
    for (auto _ : state) {
        --round;
        UaDateTime now = UaDateTime::now();
        for (UaVariable* v : f.nodes->variables)
            v->setValue(nullptr, UaDataValue(UaVariant(round), OpcUa_Good, now, now), OpcUa_False);
        if (!publishUntil(client, subscriptionId, static_cast<std::size_t>(n), lastSequence)) {
            state.SkipWithError("publish failed");
            break;
        }
    }
    // The CPU column is the client thread's (setting values, decoding); the
    // server's work on its threads shows in the process's CPU time.
    state.counters["process_cpu_ms_per_round"] = (processCpuMs() - cpuBefore) / static_cast<double>(state.iterations());
    // The server's heap allocations (off the client's thread: setting the values is not among them).
    const auto all = static_cast<double>(QvBench::AllocationCount() - before);
    const auto clientAllocs = static_cast<double>(QvBench::ThreadAllocationCount() - clientBefore);
    state.counters["server_allocs_per_round"] = (all - clientAllocs) / static_cast<double>(state.iterations());
    state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_DataChangesToPublish)->Arg(1)->Arg(1000)->Arg(10000)->UseRealTime()->Unit(benchmark::kMillisecond);

// What taking monitored items away costs per item: n items in one
// subscription, taken away by DeleteMonitoredItems (500 ids a request, in
// creation order) or all at once by DeleteSubscriptions; with each item's
// first value published (nothing queued) or with a new value queued in
// every item. Only the deleting is timed (the counter: microseconds per item).
enum class BenchRemoval { ItemsPublished, ItemsQueued, SubscriptionQueued };

bool benchCall(TestClient& client, const OpcUa_EncodeableType* reqType, void* req, const OpcUa_EncodeableType* respType,
               void* resp) {
    const OpcUa_StatusCode s = client.call(reqType, req, respType, resp);
    return OpcUa_IsGood(s);
}

// Deletes the items `ids` of the subscription, 500 ids a request in their
// order; false when a request fails.
bool deleteItemsInRequests(TestClient& client, OpcUa_UInt32 subscriptionId, std::vector<OpcUa_UInt32>& ids) {
    const auto n = static_cast<OpcUa_Int32>(ids.size());
    for (OpcUa_Int32 first = 0; first < n; first += 500) {
        const OpcUa_Int32 count = std::min<OpcUa_Int32>(500, n - first);
        OpcUa_DeleteMonitoredItemsRequest req;
        OpcUa_DeleteMonitoredItemsRequest_Initialize(&req);
        req.SubscriptionId = subscriptionId;
        req.NoOfMonitoredItemIds = count;
        req.MonitoredItemIds = ids.data() + first;
        OpcUa_DeleteMonitoredItemsResponse resp;
        OpcUa_DeleteMonitoredItemsResponse_Initialize(&resp);
        const bool ok = benchCall(client, &OpcUa_DeleteMonitoredItemsRequest_EncodeableType, &req,
                                  &OpcUa_DeleteMonitoredItemsResponse_EncodeableType, &resp) &&
                        resp.NoOfResults == count && OpcUa_IsGood(resp.Results[count - 1]);
        OpcUa_DeleteMonitoredItemsResponse_Clear(&resp);
        if (!ok)
            return false;
    }
    return true;
}

void BM_RemoveMonitoredItems(benchmark::State& state) {
    const auto n = static_cast<OpcUa_Int32>(state.range(0));
    const auto how = static_cast<BenchRemoval>(state.range(1));
    Fixture f(n);
    TestClient client(f.app->getServerManager()->endpointPort());
    if (!client.open() || OpcUa_IsBad(client.createAndActivate())) {
        state.SkipWithError("cannot connect");
        return;
    }
    double timedUs = 0;
    OpcUa_Int32 round = -1;
    for (auto _ : state) {
        state.PauseTiming();
        OpcUa_UInt32 subscriptionId = 0, lastSequence = 0;
        std::vector<OpcUa_UInt32> itemIds;
        if (std::string error = monitorAll(client, f, n, subscriptionId, lastSequence, &itemIds); !error.empty()) {
            state.SkipWithError(error.c_str());
            break;
        }
        if (how != BenchRemoval::ItemsPublished) {
            UaDateTime now = UaDateTime::now();
            --round;
            for (UaVariable* v : f.nodes->variables)
                v->setValue(nullptr, UaDataValue(UaVariant(round), OpcUa_Good, now, now), OpcUa_False);
        }
        state.ResumeTiming();
        const auto t0 = std::chrono::steady_clock::now();
        bool ok = true;
        if (how == BenchRemoval::SubscriptionQueued) {
            OpcUa_DeleteSubscriptionsRequest req;
            OpcUa_DeleteSubscriptionsRequest_Initialize(&req);
            req.NoOfSubscriptionIds = 1;
            req.SubscriptionIds = &subscriptionId;
            OpcUa_DeleteSubscriptionsResponse resp;
            OpcUa_DeleteSubscriptionsResponse_Initialize(&resp);
            ok = benchCall(client, &OpcUa_DeleteSubscriptionsRequest_EncodeableType, &req,
                           &OpcUa_DeleteSubscriptionsResponse_EncodeableType, &resp) &&
                 resp.NoOfResults == 1 && OpcUa_IsGood(resp.Results[0]);
            OpcUa_DeleteSubscriptionsResponse_Clear(&resp);
        } else {
            ok = deleteItemsInRequests(client, subscriptionId, itemIds);
        }
        timedUs += std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count();
        state.PauseTiming();
        if (!ok) {
            state.SkipWithError("delete failed");
            break;
        }
        state.ResumeTiming();
    }
    state.counters["us_per_item"] = timedUs / static_cast<double>(state.iterations() * static_cast<std::size_t>(n));
    state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_RemoveMonitoredItems)
    ->ArgsProduct({{1000, 10000, 50000}, {0, 1, 2}})
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2);

// Creates n items in a new subscription (500 a request, each request entry
// filled by `fill(entry, index)`), then deletes them (500 ids a request, in
// creation order) and the subscription. Counters: microseconds per item
// created and per item deleted.
template <typename Fill>
void benchCreateAndDeleteItems(benchmark::State& state, Fixture& f, Fill fill) {
    const auto n = static_cast<OpcUa_Int32>(state.range(0));
    TestClient client(f.app->getServerManager()->endpointPort());
    if (!client.open() || OpcUa_IsBad(client.createAndActivate())) {
        state.SkipWithError("cannot connect");
        return;
    }
    double createUs = 0, deleteUs = 0;
    for (auto _ : state) {
        OpcUa_CreateSubscriptionRequest cs;
        OpcUa_CreateSubscriptionRequest_Initialize(&cs);
        cs.RequestedPublishingInterval = 50;
        cs.RequestedLifetimeCount = 10000;
        cs.RequestedMaxKeepAliveCount = 1000;
        OpcUa_CreateSubscriptionResponse csr;
        OpcUa_CreateSubscriptionResponse_Initialize(&csr);
        if (!benchCall(client, &OpcUa_CreateSubscriptionRequest_EncodeableType, &cs,
                       &OpcUa_CreateSubscriptionResponse_EncodeableType, &csr)) {
            state.SkipWithError("no subscription");
            break;
        }
        const OpcUa_UInt32 subscriptionId = csr.SubscriptionId;
        std::vector<OpcUa_UInt32> itemIds;
        bool ok = true;
        auto t0 = std::chrono::steady_clock::now();
        for (OpcUa_Int32 first = 0; ok && first < n; first += 500) {
            const OpcUa_Int32 count = std::min<OpcUa_Int32>(500, n - first);
            OpcUa_CreateMonitoredItemsRequest cm;
            OpcUa_CreateMonitoredItemsRequest_Initialize(&cm);
            cm.SubscriptionId = subscriptionId;
            cm.TimestampsToReturn = OpcUa_TimestampsToReturn_Both;
            cm.NoOfItemsToCreate = count;
            cm.ItemsToCreate = static_cast<OpcUa_MonitoredItemCreateRequest*>(OpcUa_Memory_Alloc(
                static_cast<OpcUa_UInt32>(sizeof(OpcUa_MonitoredItemCreateRequest) * static_cast<std::size_t>(count))));
            for (OpcUa_Int32 i = 0; i < count; ++i) {
                OpcUa_MonitoredItemCreateRequest& c = cm.ItemsToCreate[i];
                OpcUa_MonitoredItemCreateRequest_Initialize(&c);
                c.MonitoringMode = OpcUa_MonitoringMode_Reporting;
                c.RequestedParameters.ClientHandle = static_cast<OpcUa_UInt32>(first + i);
                fill(c, first + i);
            }
            OpcUa_CreateMonitoredItemsResponse cmr;
            OpcUa_CreateMonitoredItemsResponse_Initialize(&cmr);
            ok = benchCall(client, &OpcUa_CreateMonitoredItemsRequest_EncodeableType, &cm,
                           &OpcUa_CreateMonitoredItemsResponse_EncodeableType, &cmr) &&
                 cmr.NoOfResults == count && OpcUa_IsGood(cmr.Results[count - 1].StatusCode);
            for (OpcUa_Int32 i = 0; i < cmr.NoOfResults; ++i)
                itemIds.push_back(cmr.Results[i].MonitoredItemId);
            OpcUa_CreateMonitoredItemsRequest_Clear(&cm);
            OpcUa_CreateMonitoredItemsResponse_Clear(&cmr);
        }
        createUs += std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count();
        t0 = std::chrono::steady_clock::now();
        ok = ok && deleteItemsInRequests(client, subscriptionId, itemIds);
        deleteUs += std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count();
        OpcUa_DeleteSubscriptionsRequest ds;
        OpcUa_DeleteSubscriptionsRequest_Initialize(&ds);
        OpcUa_UInt32 id = subscriptionId;
        ds.NoOfSubscriptionIds = 1;
        ds.SubscriptionIds = &id;
        OpcUa_DeleteSubscriptionsResponse dsr;
        OpcUa_DeleteSubscriptionsResponse_Initialize(&dsr);
        ok = ok && benchCall(client, &OpcUa_DeleteSubscriptionsRequest_EncodeableType, &ds,
                             &OpcUa_DeleteSubscriptionsResponse_EncodeableType, &dsr);
        OpcUa_DeleteSubscriptionsResponse_Clear(&dsr);
        if (!ok || itemIds.size() != static_cast<std::size_t>(n)) {
            state.SkipWithError("items failed");
            break;
        }
    }
    const auto items = static_cast<double>(state.iterations() * static_cast<std::size_t>(n));
    state.counters["us_per_item_created"] = createUs / items;
    state.counters["us_per_item_deleted"] = deleteUs / items;
    state.SetItemsProcessed(state.iterations() * n);
}

// What creating and taking away event monitored items costs per item: n
// event items on the Server object (selecting EventId of BaseEventType).
void BM_EventItems(benchmark::State& state) {
    Fixture f(0);
    benchCreateAndDeleteItems(state, f, [](OpcUa_MonitoredItemCreateRequest& c, OpcUa_Int32) {
        c.ItemToMonitor.NodeId.Identifier.Numeric = OpcUaId_Server;
        c.ItemToMonitor.AttributeId = OpcUa_Attributes_EventNotifier;
        c.RequestedParameters.QueueSize = 0;
        c.RequestedParameters.DiscardOldest = OpcUa_True;
        void* obj = nullptr;
        OpcUa_ExtensionObject_CreateFromType(&c.RequestedParameters.Filter, &OpcUa_EventFilter_EncodeableType, &obj);
        auto* filter = static_cast<OpcUa_EventFilter*>(obj);
        filter->NoOfSelectClauses = 1;
        filter->SelectClauses =
            static_cast<OpcUa_SimpleAttributeOperand*>(OpcUa_Memory_Alloc(sizeof(OpcUa_SimpleAttributeOperand)));
        OpcUa_SimpleAttributeOperand& o = filter->SelectClauses[0];
        OpcUa_SimpleAttributeOperand_Initialize(&o);
        UaNodeId(OpcUaId_BaseEventType, 0).copyTo(&o.TypeDefinitionId);
        o.AttributeId = OpcUa_Attributes_Value;
        o.NoOfBrowsePath = 1;
        o.BrowsePath = static_cast<OpcUa_QualifiedName*>(OpcUa_BuiltIn_AllocArray(OpcUaType_QualifiedName, 1));
        UaQualifiedName(UaString("EventId"), 0).copyTo(&o.BrowsePath[0]);
    });
}
BENCHMARK(BM_EventItems)
    ->Arg(1000)
    ->Arg(10000)
    ->Arg(50000)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2);

// Many monitored items on one variable: n data items on variable 1 (sampling
// interval 0, queue size 1).
void BM_ItemsOnOneVariable(benchmark::State& state) {
    Fixture f(1);
    const OpcUa_UInt16 ns = f.ns;
    benchCreateAndDeleteItems(state, f, [ns](OpcUa_MonitoredItemCreateRequest& c, OpcUa_Int32) {
        c.ItemToMonitor.NodeId.NamespaceIndex = ns;
        c.ItemToMonitor.NodeId.Identifier.Numeric = 1;
        c.ItemToMonitor.AttributeId = OpcUa_Attributes_Value;
        c.RequestedParameters.SamplingInterval = 0;
        c.RequestedParameters.QueueSize = 1;
    });
}
BENCHMARK(BM_ItemsOnOneVariable)
    ->Arg(1000)
    ->Arg(10000)
    ->Arg(50000)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2);

// Republish of a kept message of n data changes: round trips over loopback
// with the response taken as bytes (the client decodes nothing, so the time
// is mostly the server's), and the server's heap allocations per Republish
// (those off the client's thread).
void BM_Republish(benchmark::State& state) {
    auto n = static_cast<OpcUa_Int32>(state.range(0));
    Fixture f(n);
    TestClient client(f.app->getServerManager()->endpointPort());
    if (!client.open() || OpcUa_IsBad(client.createAndActivate())) {
        state.SkipWithError("cannot connect");
        return;
    }
    OpcUa_UInt32 subscriptionId = 0, kept = 0;
    if (std::string error = monitorAll(client, f, n, subscriptionId, kept); !error.empty()) {
        state.SkipWithError(error.c_str());
        return;
    }
    OpcUa_RepublishRequest req;
    OpcUa_RepublishRequest_Initialize(&req);
    req.SubscriptionId = subscriptionId;
    req.RetransmitSequenceNumber = kept;  // never acknowledged
    OpcUa_RepublishResponse first;
    OpcUa_RepublishResponse_Initialize(&first);
    const OpcUa_StatusCode s =
        client.call(&OpcUa_RepublishRequest_EncodeableType, &req, &OpcUa_RepublishResponse_EncodeableType, &first);
    OpcUa_RepublishResponse_Clear(&first);
    if (OpcUa_IsBad(s)) {
        state.SkipWithError("republish failed");
        return;
    }
    std::size_t bytes = 0;
    const std::uint64_t before = QvBench::AllocationCount();
    const std::uint64_t clientBefore = QvBench::ThreadAllocationCount();
    for (auto _ : state) {
        if (!client.send(&OpcUa_RepublishRequest_EncodeableType, &req)) {
            state.SkipWithError("send failed");
            break;
        }
        for (bool last = false; !last;) {
            TestClient::Bytes chunk = client.receive();
            if (chunk.size() < 24 || std::memcmp(chunk.data(), "MSG", 3) != 0) {
                state.SkipWithError("no response");
                break;
            }
            bytes += chunk.size();
            last = chunk[3] == 'F';
        }
    }
    const auto all = static_cast<double>(QvBench::AllocationCount() - before);
    const auto clientAllocs = static_cast<double>(QvBench::ThreadAllocationCount() - clientBefore);
    state.counters["server_allocs_per_republish"] = (all - clientAllocs) / static_cast<double>(state.iterations());
    state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
    state.SetItemsProcessed(state.iterations() * n);
    OpcUa_RepublishRequest_Clear(&req);
}
BENCHMARK(BM_Republish)->Arg(1)->Arg(1000)->UseRealTime();

}  // namespace
