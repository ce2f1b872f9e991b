// Reads of 1,000 PLC variables through each read/write strategy against the
// in-process PLC runtime simulator (a Unix socket in a temporary directory):
// by symbol handle in sum requests (IO mode 1), one request per variable at
// its address (IO mode 2) and merged process-image ranges (IO mode 3). The
// items processed per second are the variables read per second.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "opcua/server/uabasenodes.h"
#include "runtime/sim/simulator.h"
#include "server/plc/direct_strategy.h"
#include "server/plc/handle_strategy.h"
#include "server/plc/kpw_device.h"
#include "server/plc/process_image_strategy.h"

namespace {

// Serves as the number of nodes created, the length check after the reads and the items counted
// per iteration; the array bounds in the configuration text below are written out separately and
// have to agree with it.
constexpr int kVariables = 1000;

// The 1,000 DINTs take 4,000 bytes from offset 0, well inside the 16,384 bytes of the area. The
// port has to be the one that NewDevice connects to.
const char* kConfig = R"json({
  "targets": [
    { "name": "PLC1", "port": 851, "cycleMs": 100,
      "areas": { "0x4020": 16384 },
      "symbols": [ { "name": "MAIN.aBench", "type": "ARRAY [0..999] OF DINT", "group": "0x4020", "offset": 0 } ] }
  ]
})json";

// The simulator, and 1,000 DINT variables of every addressing kind.
class Bench {
  public:
    // Built on first use and never deleted, so the simulator and the nodes outlive all benchmarks
    // and no destructor runs at exit.
    static Bench& Get() {
        static Bench* bench = new Bench;
        return *bench;
    }

    UaPointerArray<UaVariable> variables;

    // The caller owns the one reference taken here and gives it back with Release. Get must have
    // run first, because the Bench constructor sets the router variable in the environment.
    CKpwDeviceWrapper* NewDevice() {
        auto* device = new CKpwDeviceWrapper(65536, 100);
        device->AddRef();
        VrlNetId local{};
        device->Connect(local, 851, 5000);
        return device;
    }

  private:
    Bench() {
        // The process id keeps the sockets of runs going on at the same time apart.
        m_dir = std::filesystem::temp_directory_path() / ("qvbenchio_" + std::to_string(::getpid()));
        std::filesystem::create_directories(m_dir);
        std::string why;
        auto config = qvrt::sim::ParseConfig(kConfig, "bench.json", &why);
        qvrt::sim::SimOptions options;
        options.unixPath = (m_dir / "router.sock").string();
        options.serverCalls = false;
        m_sim = qvrt::sim::Simulator::Start(*config, options, &why);
        if (!m_sim)
            std::abort();
        ::setenv("QV_VRL_ROUTER", m_sim->RouterEnvValue().c_str(), 1);
        variables.create(kVariables);
        for (int i = 0; i < kVariables; ++i) {
            std::string name = "MAIN.aBench[" + std::to_string(i) + "]";
            auto* node = new UaDataVariableCache(UaString(name.c_str()), UaNodeId(UaString(name.c_str()), 2),
                                                 UaVariant(), OpcUa_AccessLevels_CurrentRead, UaString("en"));
            // Each node carries both its symbol name and its group and offset, so the same nodes
            // serve the strategies that go by handle and those that go by address.
            auto* item = new CKyUaPlcItemData;
            item->symbolName = name;
            item->encodingSpec.baseType = KPWUA_INT32;
            item->encodingSpec.byteSize = 4;
            item->indexGroup = 0x4020;
            // DINTs lie 4 bytes apart: element 999 starts at 3996 and ends at 3999.
            item->indexOffset = static_cast<uint32_t>(4 * i);
            node->setUserData(item);
            variables[static_cast<OpcUa_UInt32>(i)] = node;
        }
    }

    std::filesystem::path m_dir;
    std::unique_ptr<qvrt::sim::Simulator> m_sim;
};

template <typename Strategy>
void ReadThousand(benchmark::State& state) {
    Bench& bench = Bench::Get();
    CKpwDeviceWrapper* device = bench.NewDevice();
    Strategy strategy(device, 65536, 100);
    UaObjectArray<UaDataValue> values;
    // Left untimed, so that this one-time work stays out of the measured iterations.
    strategy.readValues(bench.variables, values, false);  // handles, connections
    for (auto _ : state) {
        strategy.readValues(bench.variables, values, false);
        benchmark::DoNotOptimize(values);
    }
    // Looks at the results of the last read, after the loop, so the check adds nothing to the
    // measured time.
    if (values.length() != static_cast<OpcUa_UInt32>(kVariables) || OpcUa_IsBad(values[999].statusCode())) {
        state.SkipWithError("reads failed");
    }
    state.SetItemsProcessed(state.iterations() * kVariables);
    device->Release();
}

BENCHMARK_TEMPLATE(ReadThousand, CKyUaPlcCommIf_ByHnd)->Name("Read1000/ByHandle")->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(ReadThousand, CKyUaPlcCommIf_Direct)->Name("Read1000/Direct")->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(ReadThousand, CKyUaPlcCommIf_JrMq)->Name("Read1000/ProcessImage")->Unit(benchmark::kMillisecond);

}  // namespace
