// Samples as JSON: the symbol writer against rapidjson's own writer writing
// the same names and values, in the same run.
#include <benchmark/benchmark.h>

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
