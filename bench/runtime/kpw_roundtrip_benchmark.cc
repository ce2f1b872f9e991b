// Synchronous KPW read round trips through libQvKpwDll and the simulator,
// against a plain socket echo of the same sizes.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <sys/socket.h>
#include <unistd.h>

#include "QvKpwDll.h"
#include "runtime/link/socket.h"
#include "runtime/proto/groups.h"
#include "runtime/proto/link_frame.h"
#include "runtime/proto/sum.h"
#include "runtime/sim/simulator.h"

namespace {

using namespace qvrt;

// Sets the number of simulated symbols, the items of the sum request and the echo sizes together,
// so that they stay in step.
constexpr int kSumCount = 500;
// Frame sizes on the link: prefix, VRL header, KPW body.
constexpr std::size_t kReadRequestBytes = 6 + 32 + 12;
// Request and answer of a single read both come to 50 bytes.
constexpr std::size_t kReadAnswerBytes = 6 + 32 + 8 + 4;
// With 500 items this is 6,054 bytes out and, below, 4,046 bytes back.
constexpr std::size_t kSumRequestBytes = 6 + 32 + 16 + 12 * kSumCount;
constexpr std::size_t kSumAnswerBytes = 6 + 32 + 8 + 8 * kSumCount;

// One simulator for the whole run, on a Unix socket and TCP loopback.
struct Bench {
    std::string dir;
    std::unique_ptr<sim::Simulator> sim;

    // Defines MAIN.a0 to MAIN.a499, each with its own index as value. mkdtemp fills in the X
    // characters in place, which is why the template is a writable string.
    Bench() {
        std::string tmpl = (std::filesystem::temp_directory_path() / "qvbench-XXXXXX").string();
        dir = ::mkdtemp(tmpl.data());
        std::string json = R"({"targets":[{"name":"PLC1","symbols":[)";
        for (int i = 0; i < kSumCount; ++i)
            json += (i ? "," : "") + std::string(R"({"name":"MAIN.a)") + std::to_string(i) +
                    R"(","type":"DINT","value":)" + std::to_string(i) + "}";
        json += "]}]}";
        std::string why;
        auto cfg = sim::ParseConfig(json, "bench.json", &why);
        sim::SimOptions o;
        o.unixPath = dir + "/router.sock";
        // Port 0 lets the system pick a free port; Connect asks the simulator for the one it got.
        o.tcp = "127.0.0.1:0";
        sim = sim::Simulator::Start(*cfg, o, &why);
        if (!sim)
            std::abort();
    }
    ~Bench() {
        // The simulator goes first, since its socket lies in the directory removed next.
        sim.reset();
        std::filesystem::remove_all(dir);
    }
};

Bench& TheBench() {
    // Created by the first benchmark that asks for it and destroyed at program exit.
    static Bench b;
    return b;
}

// Picks the transport through the environment variable, which therefore has to be set before the
// client is created and is rewritten on every call. Returns null when no connection comes about;
// otherwise the caller owns the reference and has to release it.
IQvKpwSync* Connect(bool tcp) {
    Bench& b = TheBench();
    std::string router = tcp ? "127.0.0.1:" + std::to_string(b.sim->TcpPort()) : "unix:" + b.dir + "/router.sock";
    ::setenv("QV_VRL_ROUTER", router.c_str(), 1);
    QvAtlCom::IUnknown* object = nullptr;
    CreateKpwClient(&object);
    void* client = nullptr;
    object->QueryInterface(IID_IQvKpwClient3, &client);
    // QueryInterface has added a reference of its own, so the first one can go.
    object->Release();
    VrlNetId local{};
    IQvKpwSync* sync = nullptr;
    static_cast<IQvKpwClient3*>(client)->ConnectTo(&local, 851, nullptr, &sync, nullptr, 0, 0);
    static_cast<IQvKpwClient3*>(client)->Release();
    return sync;
}

std::uint32_t Handle(IQvKpwSync* port, const std::string& name) {
    std::uint32_t h = 0, read = 0;
    // Sends the name without a terminating zero, its length given by the size, and gets the 4-byte
    // handle back in the same round trip.
    port->ReadWrite(proto::group::kHandleByName, 0, 4, &h, static_cast<std::uint32_t>(name.size()),
                    const_cast<char*>(name.data()), &read);
    return h;
}

void KpwRead(benchmark::State& state, bool tcp) {
    IQvKpwSync* port = Connect(tcp);
    if (!port) {
        state.SkipWithError("connect failed");
        return;
    }
    // Looked up before the loop, so an iteration is exactly one read by handle.
    std::uint32_t h = Handle(port, "MAIN.a7");
    std::int32_t value = 0;
    std::uint32_t read = 0;
    for (auto _ : state) {
        if (port->ReadEx(proto::group::kValueByHandle, h, 4, &value, &read) != 0) {
            state.SkipWithError("read failed");
            break;
        }
        benchmark::DoNotOptimize(value);
    }
    state.SetItemsProcessed(state.iterations());
    port->Release();
}

void BM_KpwDllRead4Unix(benchmark::State& state) { KpwRead(state, false); }
void BM_KpwDllRead4Tcp(benchmark::State& state) { KpwRead(state, true); }

void BM_KpwDllSumRead500Unix(benchmark::State& state) {
    IQvKpwSync* port = Connect(false);
    std::vector<proto::sum::ReadItem> items;
    // These are 500 round trips of their own, done before timing starts.
    for (int i = 0; i < kSumCount; ++i)
        items.push_back({proto::group::kValueByHandle, Handle(port, "MAIN.a" + std::to_string(i)), 4});
    std::uint32_t readLength = 0;
    // Also sets readLength, which sizes the answer buffer, so it has to come before that. The
    // encoded request is reused unchanged by all iterations.
    proto::Bytes request = proto::sum::EncodeRead(items, readLength);
    std::vector<std::uint8_t> answer(readLength);
    std::uint32_t read = 0;
    for (auto _ : state) {
        // The number of items travels in the place of the index offset. All 500 values come back
        // in one round trip, yet count as 500 items below.
        if (port->ReadWrite(proto::group::kSumRead, kSumCount, readLength, answer.data(),
                            static_cast<std::uint32_t>(request.size()), request.data(), &read) != 0) {
            state.SkipWithError("sum read failed");
            break;
        }
        benchmark::DoNotOptimize(answer.data());
    }
    state.SetItemsProcessed(state.iterations() * kSumCount);
    port->Release();
}

// Plain socket echo: the client writes `request` bytes, a server thread
// reads them and answers `answer` bytes.
void Echo(benchmark::State& state, bool tcp, std::size_t request, std::size_t answer) {
    Bench& b = TheBench();
    std::string why;
    std::string path = b.dir + "/echo.sock";
    // Listening starts before the thread and the client, so the client can connect even if the
    // server has not reached accept yet.
    link::UniqueFd listen = tcp ? link::ListenTcp(0x7F000001, 0, &why) : link::ListenUnix(path, &why);
    std::uint16_t port = tcp ? link::BoundTcpPort(listen.Get()) : 0;
    std::thread server([&] {
        link::UniqueFd c(::accept(listen.Get(), nullptr, nullptr));
        std::vector<std::uint8_t> in(request), out(answer, 1);
        while (true) {
            std::size_t have = 0;
            // A stream socket may deliver a message in pieces, so bytes are gathered until the
            // whole request is there; the client does the same with the answer.
            while (have < request) {
                ssize_t n = ::read(c.Get(), in.data() + have, request - have);
                // Zero means that the client has closed its end, which is how this thread normally
                // finishes.
                if (n <= 0)
                    return;
                have += static_cast<std::size_t>(n);
            }
            if (!link::SendAll(c.Get(), out.data(), out.size()))
                return;
        }
    });
    link::UniqueFd fd = tcp ? link::ConnectTcp(0x7F000001, port, &why) : link::ConnectUnix(path, &why);
    std::vector<std::uint8_t> out(request, 2), in(answer);
    for (auto _ : state) {
        link::SendAll(fd.Get(), out.data(), out.size());
        std::size_t have = 0;
        while (have < answer) {
            ssize_t n = ::read(fd.Get(), in.data() + have, answer - have);
            if (n <= 0)
                break;
            have += static_cast<std::size_t>(n);
        }
    }
    state.SetItemsProcessed(state.iterations());
    // Has to come before the join: closing the socket ends the server's blocking read, and without
    // it the join would wait forever.
    fd.Reset();
    server.join();
    ::unlink(path.c_str());
}

// The echo variants use the frame sizes of the matching KPW benchmark, so the difference between
// the two is the cost above the bare socket.
void BM_EchoRead4Unix(benchmark::State& state) { Echo(state, false, kReadRequestBytes, kReadAnswerBytes); }
void BM_EchoRead4Tcp(benchmark::State& state) { Echo(state, true, kReadRequestBytes, kReadAnswerBytes); }
void BM_EchoSumRead500Unix(benchmark::State& state) { Echo(state, false, kSumRequestBytes, kSumAnswerBytes); }

// Wall-clock time is used because much of a round trip passes in other threads or in waiting,
// which the CPU time of the calling thread would leave out.
BENCHMARK(BM_KpwDllRead4Unix)->UseRealTime();
BENCHMARK(BM_EchoRead4Unix)->UseRealTime();
BENCHMARK(BM_KpwDllRead4Tcp)->UseRealTime();
BENCHMARK(BM_EchoRead4Tcp)->UseRealTime();
BENCHMARK(BM_KpwDllSumRead500Unix)->UseRealTime();
BENCHMARK(BM_EchoSumRead500Unix)->UseRealTime();

}  // namespace
