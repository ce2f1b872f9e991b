// A binary analytics stream published over a local mosquitto broker and read
// through AlyMqttReader and MqttPullReader by a consumer that takes each
// sample at once, then by one that spends a fixed time on every sample while
// the writer publishes (and drains what is left at full speed afterwards).
// Reports what each consumer received and lost, its rate while the writer
// published, the process's live heap and whether the broker logged that it
// dropped messages.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "measlib/alymqtt/aly_mqtt_reader.h"
#include "measlib/alymqtt/aly_mqtt_writer.h"
#include "measlib/alymqtt/mqtt_pull_readers.h"
#include "measlib/model/upload_builder.h"
#include "measlib/stream/dataset_samples.h"
#include "measlib/testing/test_broker.h"

namespace {

using namespace QvMeasSrv;
using ConsumerClock = std::chrono::steady_clock;

constexpr std::uint32_t kConsumerTimeoutMs = 5000;
// Longest a run may take before the consumer gives up waiting.
constexpr auto kConsumerDeadline = std::chrono::seconds(20);

std::size_t LiveHeapBytes() {
    const struct mallinfo2 info = ::mallinfo2();
    return info.uordblks + info.hblkhd;
}

QvKpw::SymbolAndTypeUpload ConsumerUpload() {
    std::vector<Cfg::Symbol> symbols = {Cfg::Symbol("value", TypeId::LREAL, 0, 0x4020),
                                        Cfg::Symbol("count", TypeId::DINT, 8, 0x4020)};
    auto built = BuildSymbolUpload(symbols, static_cast<ITypeResolver*>(nullptr));
    return built.IsOk() ? std::move(built).Value() : QvKpw::SymbolAndTypeUpload();
}

struct ConsumerRun {
    std::int64_t published = 0;
    std::int64_t delivered = 0;
    // Samples taken before the writer had published its last one.
    std::int64_t duringWrite = 0;
    double writeSeconds = 0;
    // Places where the sample counter jumped: samples missing in between.
    std::int64_t gaps = 0;
    std::size_t peakHeap = 0;
    bool readFailed = false;
    bool timedOut = false;
    std::string failure;
    std::string writeFailure;
    std::int64_t writeRefusals = 0;
};

// Publishes `samples` samples of 12 bytes in buffers of `perBuffer` as fast
// as the writer goes, then the stopped status and offline; the consumer
// pulls until the read ends, spinning `workUs` microseconds on each sample
// while the writer is still publishing.
ConsumerRun RunConsumer(std::uint16_t port, const std::string& topic, std::int64_t samples, std::uint32_t perBuffer,
                        std::int64_t workUs) {
    ConsumerRun run;
    AlyMqttWriterOptions options;
    options.Settings.dataSize = 12;
    options.Settings.samplesPerBuffer = perBuffer;
    options.Mqtt.Topic = topic;
    options.Mqtt.Host = "127.0.0.1";
    options.Mqtt.TcpPort = port;
    options.Mqtt.Tls.Version.clear();
    options.Mqtt.ClientId = "qv-bench-writer-" + topic;
    options.Upload = ConsumerUpload();
    AlyMqttWriter writer;
    Result ready = writer.Init(options);
    if (ready.IsOk())
        ready = writer.Start(kConsumerTimeoutMs);
    if (!ready.IsOk()) {
        run.failure = "writer: " + ready.ToString();
        return run;
    }
    MqttConfig config;
    config.Host = "127.0.0.1";
    config.TcpPort = port;
    config.Topic = topic;
    config.ClientId = "qv-bench-reader-" + topic;
    config.Tls.Version.clear();
    config.AutoConnect = false;
    auto reader = std::make_shared<AlyMqttReader>();
    const std::size_t heapBefore = LiveHeapBytes();
    MqttPullReader pull(reader);
    ready = reader->Init(config);
    if (ready.IsOk())
        ready = pull.Open(kConsumerTimeoutMs);
    if (!ready.IsOk()) {
        run.failure = "reader: " + ready.ToString();
        return run;
    }

    std::mutex mutex;
    std::condition_variable done;
    bool finished = false;
    std::size_t peak = 0;
    std::atomic<bool> writing{true};
    const auto t0 = ConsumerClock::now();
    std::thread consumer([&] {
        std::int32_t expected = 0;
        std::int64_t delivered = 0;
        for (;;) {
            ResultOr<bool> next = pull.Next();
            if (!next.IsOk()) {
                run.readFailed = true;
                run.failure = next.GetResult().ToString();
                break;
            }
            if (!*next)
                break;
            std::uint8_t image[12];
            std::int64_t time = 0;
            if (!pull.Read(image, sizeof image, &time, 0).IsOk()) {
                run.readFailed = true;
                break;
            }
            std::int32_t count = 0;
            std::memcpy(&count, image + 8, 4);
            if (count != expected)
                ++run.gaps;
            expected = count + 1;
            ++delivered;
            if (writing.load(std::memory_order_relaxed)) {
                run.duringWrite = delivered;
            }
            if (workUs > 0 && writing.load(std::memory_order_relaxed)) {
                const auto until = ConsumerClock::now() + std::chrono::microseconds(workUs);
                while (ConsumerClock::now() < until) {
                }
            }
            if ((delivered & 255) == 0)
                peak = std::max(peak, LiveHeapBytes());
        }
        run.delivered = delivered;
        std::lock_guard<std::mutex> lock(mutex);
        finished = true;
        done.notify_all();
    });

    // A publish the writer's client refuses (its send queue is full) leaves
    // the buffer in the writer; the producer backs off and offers the same
    // sample again, as a producer that must not lose samples does.
    const auto writeDeadline = ConsumerClock::now() + kConsumerDeadline;
    for (std::int64_t i = 0; i < samples && ConsumerClock::now() < writeDeadline;) {
        std::uint8_t bytes[12];
        const double value = 0.5 * static_cast<double>(i);
        const std::int32_t count = static_cast<std::int32_t>(i);
        std::memcpy(bytes, &value, 8);
        std::memcpy(bytes + 8, &count, 4);
        const std::uint32_t held = writer.SampleCount();
        const Result added =
            writer.AddSample(MemSample(bytes, sizeof bytes, 800000000000000000 + i * 1000), kConsumerTimeoutMs);
        // A failed publish of the buffer this sample filled still took the
        // sample; only a failed publish of the buffer left from before did
        // not.
        if (added.IsOk() || writer.SampleCount() != held) {
            ++run.published;
            ++i;
            continue;
        }
        if (run.writeFailure.empty())
            run.writeFailure = added.ToString();
        ++run.writeRefusals;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    run.writeSeconds = std::chrono::duration<double>(ConsumerClock::now() - t0).count();
    writing = false;
    (void)writer.SetStopped(kConsumerTimeoutMs);
    (void)writer.Stop(kConsumerTimeoutMs);
    {
        std::unique_lock<std::mutex> lock(mutex);
        if (!done.wait_for(lock, kConsumerDeadline, [&] { return finished; }))
            run.timedOut = true;
    }
    // Ends a read whose end mark never came (the queue closes, Next answers
    // false).
    pull.Close();
    consumer.join();
    run.peakHeap = peak > heapBefore ? peak - heapBefore : 0;
    return run;
}

void BM_SlowConsumer(benchmark::State& state) {
    const std::int64_t samples = state.range(0);
    const std::uint32_t perBuffer = static_cast<std::uint32_t>(state.range(1));
    const std::int64_t workUs = state.range(2);
    QvIot::Testing::TestBroker broker;
    std::string reason;
    if (!broker.Start(&reason)) {
        state.SkipWithError(reason.c_str());
        return;
    }
    ConsumerRun fast, slow;
    int round = 0;
    for (auto _ : state) {
        const std::string suffix = std::to_string(round++);
        fast = RunConsumer(broker.plainPort, "qv/bench/fast" + suffix, samples, perBuffer, 0);
        slow = RunConsumer(broker.plainPort, "qv/bench/slow" + suffix, samples, perBuffer, workUs);
    }
    if (!fast.failure.empty() || !slow.failure.empty())
        state.SkipWithError(("fast: " + fast.failure + " slow: " + slow.failure).c_str());
    state.counters["slow_published"] = static_cast<double>(slow.published);
    state.counters["fast_delivered"] = static_cast<double>(fast.delivered);
    state.counters["slow_delivered"] = static_cast<double>(slow.delivered);
    state.counters["fast_gaps"] = static_cast<double>(fast.gaps);
    state.counters["slow_gaps"] = static_cast<double>(slow.gaps);
    // Samples taken per second while the writer published.
    const double fastRate = static_cast<double>(fast.duringWrite) / fast.writeSeconds;
    const double slowRate = static_cast<double>(slow.duringWrite) / slow.writeSeconds;
    state.counters["fast_per_s"] = fastRate;
    state.counters["slow_per_s"] = slowRate;
    state.counters["ratio"] = slowRate / fastRate;
    state.counters["slow_lost"] = static_cast<double>(slow.published - slow.delivered);
    state.counters["fast_heap_kb"] = static_cast<double>(fast.peakHeap) / 1024;
    state.counters["slow_heap_kb"] = static_cast<double>(slow.peakHeap) / 1024;
    state.counters["slow_timed_out"] = slow.timedOut ? 1 : 0;
    state.counters["slow_read_failed"] = slow.readFailed ? 1 : 0;
    state.counters["fast_published"] = static_cast<double>(fast.published);
    state.counters["fast_write_refusals"] = static_cast<double>(fast.writeRefusals);
    state.counters["slow_write_refusals"] = static_cast<double>(slow.writeRefusals);
    const std::string log = broker.Log();
    state.counters["broker_dropped"] = log.find("being dropped") != std::string::npos ? 1 : 0;
}
// The slow consumer spends 20 us on each sample (at most 50,000 samples/s),
// the writer publishes far faster. 200,000 samples fit in what the broker,
// the sockets and the reader hold; 600,000 in messages of 10 samples reach
// the broker's limit of queued messages per client.
BENCHMARK(BM_SlowConsumer)
    ->ArgNames({"samples", "per_buffer", "work_us"})
    ->Args({200000, 100, 20})
    ->Args({600000, 10, 20})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
