// Reading 500 PLC variables through the synchronous KPW device: one sum read
// (a single KPW exchange per chunk) against a loop of 500 single reads, both
// by symbol handle, against an in-process simulator on a Unix socket.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "runtime/sim/simulator.h"
#include "server/plc/kpw_device.h"

namespace {

constexpr int kSymbols = 500;

// The simulator, a connected device and the 500 handles, made once.
struct Bench {
    static Bench& Get() {
        static Bench* bench = new Bench;
        return *bench;
    }

    Bench() {
        std::string tmpl = (std::filesystem::temp_directory_path() / "qvkpwbench-XXXXXX").string();
        char* made = ::mkdtemp(tmpl.data());
        dir = made ? made : "";
        static std::string s_dir;
        s_dir = dir;
        std::atexit([] {
            std::error_code ec;
            if (!s_dir.empty())
                std::filesystem::remove_all(s_dir, ec);
        });
        std::string json = R"({ "targets": [ { "name": "PLC1", "symbols": [)";
        for (int i = 0; i < kSymbols; ++i) {
            if (i)
                json += ",";
            json += R"({ "name": "MAIN.n)" + std::to_string(i) + R"(", "type": "DINT", "value": )" + std::to_string(i) +
                    "}";
        }
        json += "] } ] }";
        std::string why;
        auto cfg = qvrt::sim::ParseConfig(json, "bench.json", &why);
        if (!cfg) {
            error = why;
            return;
        }
        qvrt::sim::SimOptions options;
        options.unixPath = dir + "/router.sock";
        options.serverCalls = false;
        sim = qvrt::sim::Simulator::Start(*cfg, options, &why);
        if (!sim) {
            error = why;
            return;
        }
        ::setenv("QV_VRL_ROUTER", ("unix:" + options.unixPath).c_str(), 1);
        device = new CKpwDeviceWrapper(65536, 100);
        device->AddRef();
        if (device->Connect(VrlNetId{{127, 0, 0, 1, 1, 1}}, 851, 5000) != 0) {
            error = "the device did not connect";
            return;
        }
        std::vector<_tagGetHandles> symbols(kSymbols);
        for (int i = 0; i < kSymbols; ++i)
            symbols[i].symbolName = "MAIN.n" + std::to_string(i);
        if (device->GetHandlesByNameViaSumReq(symbols) != 0) {
            error = "the handles were refused";
            return;
        }
        for (auto& s : symbols)
            handles.push_back(s.handle);
    }

    std::string dir;
    std::string error;
    std::unique_ptr<qvrt::sim::Simulator> sim;
    CKpwDeviceWrapper* device = nullptr;
    std::vector<uint32_t> handles;
};

void BM_SumRead500(benchmark::State& state) {
    Bench& b = Bench::Get();
    if (!b.error.empty()) {
        state.SkipWithError(b.error.c_str());
        return;
    }
    std::vector<sumReqRdSubCommand> items(kSymbols);
    for (int i = 0; i < kSymbols; ++i) {
        items[i].indexGroup = KPWIGRP_SYM_VALBYHND;
        items[i].indexOffset = b.handles[i];
        items[i].data = RAII::CMemBuffer(4);
    }
    for (auto _ : state) {
        if (b.device->PerformSumReqRead(items) != 0) {
            state.SkipWithError("the sum read failed");
            return;
        }
        benchmark::DoNotOptimize(items[kSymbols - 1].data.data()[0]);
    }
    int32_t last = 0;
    std::memcpy(&last, items[kSymbols - 1].data.data(), 4);
    if (last != kSymbols - 1)
        state.SkipWithError("wrong value read");
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kSymbols);
}
BENCHMARK(BM_SumRead500)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_SingleReadLoop500(benchmark::State& state) {
    Bench& b = Bench::Get();
    if (!b.error.empty()) {
        state.SkipWithError(b.error.c_str());
        return;
    }
    for (auto _ : state) {
        for (int i = 0; i < kSymbols; ++i) {
            int32_t value = 0, read = 0;
            if (b.device->ReadEx(KPWIGRP_SYM_VALBYHND, static_cast<int32_t>(b.handles[i]), 4, &value, &read) != 0) {
                state.SkipWithError("a single read failed");
                return;
            }
            benchmark::DoNotOptimize(value);
        }
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kSymbols);
}
BENCHMARK(BM_SingleReadLoop500)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
