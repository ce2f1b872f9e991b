// Throughput of the server's thread pool (12 threads, at most 800 waiting
// commands) against running the same commands inline on the calling thread.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdint>

#include "server/platform/thread_pool.h"

namespace {

// A small piece of work: hashing a few hundred bytes, about what a short
// job does besides its IO.
uint64_t Work(uint64_t seed, int rounds) {
    uint64_t h = 1469598103934665603ull ^ seed;
    for (int i = 0; i < rounds; ++i) {
        h ^= static_cast<uint64_t>(i);
        h *= 1099511628211ull;
    }
    return h;
}

struct BatchState {
    std::atomic<int64_t> remaining{0};
    OS_USER_EVENT_HANDLE done = OsUserCreateEvent(nullptr, 0, 0, nullptr);
    std::atomic<uint64_t> sink{0};
    ~BatchState() { OsUserCloseHandle(done); }
};

class WorkCommand : public CThreadPoolCommand {
  public:
    WorkCommand(BatchState* state, uint64_t seed, int rounds) : state_(state), seed_(seed), rounds_(rounds) {}
    void Execute() override {
        state_->sink.fetch_add(Work(seed_, rounds_), std::memory_order_relaxed);
        if (state_->remaining.fetch_sub(1) == 1)
            OsUserSetEvent(state_->done);
    }

  private:
    BatchState* state_;
    uint64_t seed_;
    int rounds_;
};

constexpr int kBatch = 500;

// The same commands (allocation, reference counting, Execute) without the pool.
void BM_Inline(benchmark::State& st) {
    const int rounds = static_cast<int>(st.range(0));
    BatchState state;
    for (auto _ : st) {
        state.remaining = kBatch;
        for (int i = 0; i < kBatch; ++i) {
            auto* c = new WorkCommand(&state, static_cast<uint64_t>(i), rounds);
            c->AddRef();
            c->Execute();
            c->SignalExecutionCompleted();
            c->Release();
        }
        OsUserWaitForEvent(state.done, OS_USER_INFINITE);
    }
    benchmark::DoNotOptimize(state.sink.load());
    st.SetItemsProcessed(st.iterations() * kBatch);
}

// Batches of fire-and-forget commands through a 12-thread pool.
void BM_Pool(benchmark::State& st) {
    const int rounds = static_cast<int>(st.range(0));
    CThreadPool pool;
    pool.Start(static_cast<int32_t>(st.range(1)));
    BatchState state;
    for (auto _ : st) {
        state.remaining = kBatch;
        for (int i = 0; i < kBatch; ++i) {
            auto* c = new WorkCommand(&state, static_cast<uint64_t>(i), rounds);
            c->AddRef();
            if (pool.QueueCommand(c) != 0) {  // full or stopped: run here, as the IO manager does
                c->Execute();
                c->SignalExecutionCompleted();
            }
            c->Release();
        }
        OsUserWaitForEvent(state.done, OS_USER_INFINITE);
    }
    pool.Stop(-1);
    benchmark::DoNotOptimize(state.sink.load());
    st.SetItemsProcessed(st.iterations() * kBatch);
}

// One command at a time, the producer waiting for its completion (a
// synchronous call handed to the pool).
void BM_PoolRoundTrip(benchmark::State& st) {
    const int rounds = static_cast<int>(st.range(0));
    CThreadPool pool;
    pool.Start(12);
    BatchState state;
    for (auto _ : st) {
        state.remaining = 1;
        auto* c = new WorkCommand(&state, 1, rounds);
        c->AddRef();
        if (pool.QueueCommand(c) == 0)
            c->Wait(-1);
        c->Release();
    }
    pool.Stop(-1);
    st.SetItemsProcessed(st.iterations());
}

}  // namespace

BENCHMARK(BM_Inline)->Arg(64)->Arg(4096)->UseRealTime();
BENCHMARK(BM_Pool)->Args({64, 12})->Args({4096, 12})->Args({64, 2})->Args({4096, 2})->UseRealTime();
BENCHMARK(BM_PoolRoundTrip)->Arg(64)->UseRealTime();
