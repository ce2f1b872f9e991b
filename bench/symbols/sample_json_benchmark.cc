// Samples as JSON: the symbol writer against rapidjson's own writer writing
// the same names and values, in the same run.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "measlib/model/json_writer.h"
#include "measlib/model/sample_json.h"
#include "measlib/model/upload_builder.h"

namespace QvMeasSrv {
namespace {

// 64 LREAL and 64 DINT symbols side by side in one image, as an analytics
// stream's JSON writer meets them.
struct Sample {
    std::vector<Cfg::Symbol> symbols;
    QvKpw::SymbolAndTypeUpload upload;
    std::vector<const KpwSymbolEntry*> entries;
    std::vector<std::uint8_t> image;

    Sample() {
        for (int i = 0; i < 64; ++i) {
            symbols.emplace_back("MAIN.axis" + std::to_string(i) + ".position", TypeId::LREAL,
                                 static_cast<std::uint32_t>(12 * i), 0x4020);
            symbols.emplace_back("MAIN.axis" + std::to_string(i) + ".state", TypeId::DINT,
                                 static_cast<std::uint32_t>(12 * i + 8), 0x4020);
        }
        upload = std::move(BuildSymbolUpload(symbols, std::vector<Cfg::Type>{}).Value());
        UploadAreaWalker walker(upload.SymbolArea());
        while (const std::uint8_t* raw = walker.Next())
            entries.push_back(reinterpret_cast<const KpwSymbolEntry*>(raw));
        image.resize(12 * 64);
        for (int i = 0; i < 64; ++i) {
            const double position = 1000.0 / (i + 3);
            const std::int32_t state = i * 7;
            std::memcpy(image.data() + 12 * i, &position, 8);
            std::memcpy(image.data() + 12 * i + 8, &state, 4);
        }
    }
};

const Sample& TheSample() {
    static const Sample sample;
    return sample;
}

[[gnu::noinline]] void WriteWithRapidJson(const Sample& sample, rapidjson::StringBuffer& buffer) {
    buffer.Clear();
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    writer.StartObject();
    for (std::size_t i = 0; i < sample.symbols.size(); ++i) {
        const Cfg::Symbol& symbol = sample.symbols[i];
        writer.Key(symbol.Name.data(), static_cast<rapidjson::SizeType>(symbol.Name.size()));
        const std::uint8_t* value = sample.image.data() + symbol.IndexOffset;
        if (symbol.TypeId == TypeId::LREAL) {
            double d;
            std::memcpy(&d, value, 8);
            writer.Double(d);
        } else {
            std::int32_t n;
            std::memcpy(&n, value, 4);
            writer.Int(n);
        }
    }
    writer.EndObject();
}

[[gnu::noinline]] bool WriteWithSymbols(const Sample& sample, SymbolJsonWriter& symbols, JsonSaxWriter& writer) {
    (void)writer.Reset();
    bool ok = writer.StartObject().IsOk();
    for (std::size_t i = 0; i < sample.entries.size(); ++i) {
        const std::uint32_t offset = sample.symbols[i].IndexOffset;
        const std::uint32_t size = sample.symbols[i].Size;
        ok &= symbols.WriteValue(writer, sample.entries[i], sample.image.data() + offset, size).IsOk();
    }
    ok &= writer.EndObject().IsOk();
    return ok;
}

// Both writers in turns inside one loop, so that a busy machine slows both
// alike; the counter "ratio" is the median over all turns of the symbol
// writer's time over rapidjson's (a turn that the scheduler interrupts does
// not tilt it).
void BM_SampleJsonRatio(benchmark::State& state) {
    const Sample& sample = TheSample();
    rapidjson::StringBuffer buffer;
    SymbolJsonWriter symbols;
    JsonSaxWriter writer;
    std::vector<double> ratios;
    for (auto _ : state) {
        for (int round = 0; round < 16; ++round) {
            const auto t0 = std::chrono::steady_clock::now();
            WriteWithRapidJson(sample, buffer);
            const auto t1 = std::chrono::steady_clock::now();
            if (!WriteWithSymbols(sample, symbols, writer))
                state.SkipWithError("write failed");
            const auto t2 = std::chrono::steady_clock::now();
            const auto rapid = (t1 - t0).count();
            if (rapid > 0)
                ratios.push_back(static_cast<double>((t2 - t1).count()) / static_cast<double>(rapid));
        }
        benchmark::DoNotOptimize(buffer.GetString());
        benchmark::DoNotOptimize(writer.GetJson().data());
    }
    double median = 0.0;
    if (!ratios.empty()) {
        auto middle = ratios.begin() + static_cast<std::ptrdiff_t>(ratios.size() / 2);
        std::nth_element(ratios.begin(), middle, ratios.end());
        median = *middle;
    }
    state.counters["ratio"] = median;
}
BENCHMARK(BM_SampleJsonRatio);

void BM_RapidJsonWriter(benchmark::State& state) {
    const Sample& sample = TheSample();
    rapidjson::StringBuffer buffer;
    for (auto _ : state) {
        buffer.Clear();
        rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
        writer.StartObject();
        for (std::size_t i = 0; i < sample.symbols.size(); ++i) {
            const Cfg::Symbol& symbol = sample.symbols[i];
            writer.Key(symbol.Name.data(), static_cast<rapidjson::SizeType>(symbol.Name.size()));
            const std::uint8_t* value = sample.image.data() + symbol.IndexOffset;
            if (symbol.TypeId == TypeId::LREAL) {
                double d;
                std::memcpy(&d, value, 8);
                writer.Double(d);
            } else {
                std::int32_t n;
                std::memcpy(&n, value, 4);
                writer.Int(n);
            }
        }
        writer.EndObject();
        benchmark::DoNotOptimize(buffer.GetString());
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(sample.symbols.size()));
}
BENCHMARK(BM_RapidJsonWriter);

void BM_SymbolJsonWriter(benchmark::State& state) {
    const Sample& sample = TheSample();
    SymbolJsonWriter symbols;
    JsonSaxWriter writer;
    for (auto _ : state) {
        (void)writer.Reset();
        if (!writer.StartObject().IsOk())
            state.SkipWithError("start failed");
        for (std::size_t i = 0; i < sample.entries.size(); ++i) {
            const std::uint32_t offset = sample.symbols[i].IndexOffset;
            const std::uint32_t size = sample.symbols[i].Size;
            if (!symbols.WriteValue(writer, sample.entries[i], sample.image.data() + offset, size).IsOk())
                state.SkipWithError("write failed");
        }
        (void)writer.EndObject();
        benchmark::DoNotOptimize(writer.GetJson().data());
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(sample.symbols.size()));
}
BENCHMARK(BM_SymbolJsonWriter);

}  // namespace
}  // namespace QvMeasSrv
