// Frames per second and allocations per frame of the library's router link
// (R3 port and KPW client) against the runtime stand-ins' link (KpwEndpoint),
// both doing read-state round trips with one simulator.
#include <benchmark/benchmark.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include "allocation_counter.h"
#include "measlib/kpw/client.h"
#include "measlib/kpw/vrl_port.h"
#include "runtime/link/kpw_endpoint.h"
#include "runtime/link/router_address.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// One simulator process for the whole run.
class Simulator {
  public:
    static Simulator& Get() {
        static Simulator sim;
        return sim;
    }
    bool ok() const { return pid_ > 0 && !socket_.empty(); }
    const std::string& Socket() const { return socket_; }

    ~Simulator() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
        }
        fs::remove_all(dir_);
    }

  private:
    Simulator() {
        char tmpl[] = "/tmp/qvkpwbenchXXXXXX";
        dir_ = ::mkdtemp(tmpl);
        const std::string config = dir_ + "/sim.json";
        std::ofstream(config) << R"({"router":{"netId":"172.16.17.18.1.1"},"system":{"version":[3,1,4024]},
            "targets":[{"name":"PLC1","symbols":[{"name":"MAIN.n","type":"INT","value":3}]}]})";
        const std::string socket = dir_ + "/router.sock";
        const std::string ready = dir_ + "/ready";
        pid_ = ::fork();
        if (pid_ == 0) {
            ::execl(QV_SIM_BIN, QV_SIM_BIN, "--config", config.c_str(), "--unix", socket.c_str(), "--ready-file",
                    ready.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        for (int i = 0; i < 2000 && !fs::exists(ready); ++i)
            std::this_thread::sleep_for(10ms);
        if (fs::exists(ready))
            socket_ = socket;
        ::setenv("QV_VRL_ROUTER", ("unix:" + socket).c_str(), 1);
    }

    std::string dir_;
    std::string socket_;
    pid_t pid_ = -1;
};

void Report(benchmark::State& state, std::uint64_t allocations) {
    const double frames = 2.0 * static_cast<double>(state.iterations());  // request and response
    state.SetItemsProcessed(static_cast<int64_t>(frames));
    state.counters["allocs/frame"] = frames > 0 ? static_cast<double>(allocations) / frames : 0;
}

void BM_LibraryRouterLink(benchmark::State& state) {
    Simulator& sim = Simulator::Get();
    if (!sim.ok()) {
        state.SkipWithError("simulator did not start");
        return;
    }
    auto port = std::make_shared<QvMeasSrv::VrlPortR3>();
    auto client = std::make_shared<QvKpw::Client>(port);
    if (client->Connect() != 0) {
        state.SkipWithError("library port did not connect");
        return;
    }
    auto request = client->CreateReadStateRequest(QvVrl::VrlAddr{port->GetAddress().netId, 10000});
    request.timeoutMs = 10000;
    uint8_t out[4];
    uint32_t length = sizeof(out);
    // Warm up the tables and queues once.
    client->Send(request);
    request.GetResponse(out, &length, false);
    const std::uint64_t before = QvBench::AllocationCount();
    for (auto _ : state) {
        if (client->Send(request) != 0) {
            state.SkipWithError("send failed");
            break;
        }
        length = sizeof(out);
        request.GetResponse(out, &length, false);
        benchmark::DoNotOptimize(out);
    }
    Report(state, QvBench::AllocationCount() - before);
}
BENCHMARK(BM_LibraryRouterLink)->UseRealTime();

void BM_RuntimeStandInLink(benchmark::State& state) {
    Simulator& sim = Simulator::Get();
    if (!sim.ok()) {
        state.SkipWithError("simulator did not start");
        return;
    }
    qvrt::link::RouterAddress router;
    router.kind = qvrt::link::RouterAddress::Kind::kUnix;
    router.path = sim.Socket();
    auto endpoint = qvrt::link::KpwEndpoint::Open(router, 0, {});
    if (!endpoint) {
        state.SkipWithError("stand-in link did not connect");
        return;
    }
    const qvrt::proto::VrlAddress target{endpoint->address().netId, 10000};
    const std::uint8_t body[4] = {};
    endpoint->Call(target, 4, qvrt::proto::ByteView(body, 4), 10s);
    const std::uint64_t before = QvBench::AllocationCount();
    for (auto _ : state) {
        auto reply = endpoint->Call(target, 4, qvrt::proto::ByteView(body, 4), 10s);
        if (reply.error != 0) {
            state.SkipWithError("call failed");
            break;
        }
        benchmark::DoNotOptimize(reply);
    }
    Report(state, QvBench::AllocationCount() - before);
}
BENCHMARK(BM_RuntimeStandInLink)->UseRealTime();

}  // namespace
