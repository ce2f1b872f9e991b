#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "measlib/mqtt/mqtt_client_base.h"
#include "measlib/mqtt/mqtt_codec.h"

namespace {

using namespace QvIot;

void BM_EncodePublish(benchmark::State& state) {
    const std::vector<std::uint8_t> payload(static_cast<std::size_t>(state.range(0)), 0x5A);
    const bool v5 = state.range(1) != 0;
    const MqttTextPair pairs[] = {{"unit", "mV"}};
    PublishProperties props;
    props.contentType = "application/octet-stream";
    props.userProperties = pairs;
    props.userPropertyCount = 1;
    PublishPacketFields f;
    f.topicPrefix = "plant/line1/";
    f.topic = "device42/data";
    f.payload = payload.data();
    f.payloadLength = static_cast<std::uint32_t>(payload.size());
    f.qos = 1;
    f.v5 = v5;
    f.properties = v5 ? &props : nullptr;
    std::vector<std::uint8_t> out(BuildPublishPacket(f, nullptr));
    for (auto _ : state) {
        const std::uint32_t size = BuildPublishPacket(f, nullptr);
        BuildPublishPacket(f, out.data());
        benchmark::DoNotOptimize(size);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(out.size()));
}
BENCHMARK(BM_EncodePublish)->ArgsProduct({{16, 1024, 65536}, {0, 1}})->ArgNames({"payload", "v5"});

// An engine that accepts every message and acknowledgement.
class SinkEngine : public CMqttClientBase {
  public:
    std::uint64_t messages = 0;
    std::int32_t MqttQueuePacket(MqttPacket* p) override {
        p->Release();
        return 0;
    }
    std::int32_t MqttQueueAck(MqttPacket* p) override {
        p->Release();
        return 0;
    }
    std::int32_t MqttMessageReceived(MqttReceivedPublish* m) override {
        ++messages;
        MqttReceivedPublish::Free(m);
        return 0;
    }
    std::int32_t MqttAutenticationReceived(MqttReceivedAuth*) override { return -1; }
    std::int32_t MqttSendRaw(const std::uint8_t*, std::uint32_t, MqttPacket* p, std::uint32_t) override {
        if (p != nullptr)
            p->Release();
        return 0;
    }
    void MqttPacketTooLarge(std::uint32_t, std::uint32_t) override {}
    void MqttInvalidPublish(std::uint32_t, std::uint32_t) override {}
    void MqttReleaseId(std::uint16_t, std::uint8_t) override {}
};

void BM_ReceivePublish(benchmark::State& state) {
    const std::vector<std::uint8_t> payload(static_cast<std::size_t>(state.range(0)), 0xA5);
    const std::size_t chunk = static_cast<std::size_t>(state.range(1));
    PublishPacketFields f;
    f.topic = "plant/line1/device42/data";
    f.payload = payload.data();
    f.payloadLength = static_cast<std::uint32_t>(payload.size());
    f.qos = 1;
    std::vector<std::uint8_t> one(BuildPublishPacket(f, nullptr));
    BuildPublishPacket(f, one.data());
    PacketIdOf(one.data(), static_cast<std::uint32_t>(one.size()))[1] = 7;
    std::vector<std::uint8_t> stream;
    constexpr int kPackets = 64;
    for (int i = 0; i < kPackets; ++i)
        stream.insert(stream.end(), one.begin(), one.end());
    SinkEngine engine;
    for (auto _ : state) {
        for (std::size_t at = 0; at < stream.size(); at += chunk) {
            const std::size_t n = std::min(chunk, stream.size() - at);
            engine.MqttReceive(stream.data() + at, static_cast<std::uint32_t>(n));
        }
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * kPackets);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(stream.size()));
    if (engine.messages != static_cast<std::uint64_t>(state.iterations()) * kPackets)
        state.SkipWithError("messages were lost");
}
BENCHMARK(BM_ReceivePublish)->ArgsProduct({{16, 1024, 65536}, {1460, 65536}})->ArgNames({"payload", "chunk"});

void BM_TopicMatches(benchmark::State& state) {
    const char* filters[] = {"plant/line1/device42/data", "plant/+/device42/data", "plant/#", "plant/line2/#"};
    const char* topic = "plant/line1/device42/data";
    for (auto _ : state) {
        for (const char* f : filters)
            benchmark::DoNotOptimize(TopicMatches(f, topic));
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * 4);
}
BENCHMARK(BM_TopicMatches);

}  // namespace
