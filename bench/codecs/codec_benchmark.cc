// Encode and decode throughput and compressed size of the codec families on
// the same signals (smooth, noisy, stepped). Each benchmark runs one stage
// over blocks of 4096 samples, as the stream writer and reader do, without
// the gathering of sample images around it.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "measlib/codecs/codec_registry.h"

namespace QvMeasSrv {
namespace {

// Samples per block; a block holds kSamples times the channel count values. Signal, EncodeBlock
// and both benchmarks take the count from here, so a change moves the signals, the buffers and the
// reported rates together.
constexpr std::uint32_t kSamples = 4096;

struct Config {
    const char* label;
    CodecFamily family;
    TypeId type;
    std::uint32_t channels;
    std::uint8_t maskBits;
    bool alternate;
};

// The benchmarks registered below keep references to these rows, so the table must stay at
// namespace scope. The type is part of a benchmark's name, which lets "Plain" stand once for each
// of the three types; a second row with the same label and type would give two benchmarks one
// name. The 18 rows give 18 * 3 signals * 2 directions = 108 benchmarks.
const Config kConfigs[] = {
    {"Plain", CodecFamily::Plain, TypeId::DINT, 1, 0, false},
    {"StatusInt", CodecFamily::StatusInt, TypeId::DINT, 1, 0, false},
    {"LinearInt", CodecFamily::LinearInt, TypeId::DINT, 1, 0, false},
    {"CurvedInt", CodecFamily::CurvedInt, TypeId::DINT, 1, 0, false},
    {"CurvedIntContext", CodecFamily::CurvedInt, TypeId::DINT, 1, 0, true},
    {"CurvedInt8ch", CodecFamily::CurvedInt, TypeId::DINT, 8, 0, false},
    {"OversampledInt8el", CodecFamily::OversampledInt, TypeId::DINT, 8, 0, false},
    {"Plain", CodecFamily::Plain, TypeId::REAL, 1, 0, false},
    {"SmoothFloat", CodecFamily::SmoothFloat, TypeId::REAL, 1, 0, false},
    {"SmoothFloatMask12", CodecFamily::SmoothFloat, TypeId::REAL, 1, 12, false},
    {"SmoothFloat8ch", CodecFamily::SmoothFloat, TypeId::REAL, 8, 0, false},
    {"CurvedFloat", CodecFamily::CurvedFloat, TypeId::REAL, 1, 0, false},
    {"OversampledFloat8el", CodecFamily::OversampledFloat, TypeId::REAL, 8, 0, false},
    {"Plain", CodecFamily::Plain, TypeId::LREAL, 1, 0, false},
    {"SmoothFloat", CodecFamily::SmoothFloat, TypeId::LREAL, 1, 0, false},
    {"SmoothFloatMask24", CodecFamily::SmoothFloat, TypeId::LREAL, 1, 24, false},
    {"CurvedFloat", CodecFamily::CurvedFloat, TypeId::LREAL, 1, 0, false},
    {"OversampledFloat8el", CodecFamily::OversampledFloat, TypeId::LREAL, 8, 0, false},
};

const char* const kSignals[] = {"smooth", "noisy", "stepped"};

// Every type other than LREAL counts as 4 bytes, which holds for DINT and REAL in kConfigs. A row
// of another width needs a case here and in Signal's branches.
std::uint32_t Width(TypeId type) { return type == TypeId::LREAL ? 8 : 4; }

// kSamples samples of `channels` elements, sample-major.
std::vector<std::uint8_t> Signal(const Config& c, int signal) {
    const std::uint32_t w = Width(c.type);
    std::vector<std::uint8_t> out(static_cast<std::size_t>(kSamples) * c.channels * w);
    // The seed is fixed so that Encode and Decode, which each call Signal on their own, work on
    // the same noise, and sizes can be compared between codecs.
    std::mt19937_64 random(42);
    std::normal_distribution<double> noise(0.0, 1.0);
    for (std::uint32_t k = 0; k < kSamples; ++k) {
        for (std::uint32_t ch = 0; ch < c.channels; ++ch) {
            // Consecutive elements lie 0.001 apart and each further channel is shifted by 1. With
            // 8 channels, sample 1, channel 2 gives (8 + 2) * 0.001 + 2 = 2.01.
            const double t = (k * c.channels + ch) * 0.001 + ch;
            double v;
            switch (signal) {
                case 0: v = 1000.0 * std::sin(t) + 20.0 * t; break;
                case 1: v = 500.0 + 50.0 * noise(random); break;
                // The level rises by 100 whenever t grows by 0.2, about every 200 samples of a
                // single channel: t = 0.45 gives floor(2.25) = 2, so 200.
                default: v = 100.0 * std::floor(t * 5.0); break;
            }
            std::uint8_t* at = out.data() + (static_cast<std::size_t>(k) * c.channels + ch) * w;
            if (c.type == TypeId::DINT) {
                const auto i = static_cast<std::int32_t>(std::lround(v));
                std::memcpy(at, &i, 4);
            } else if (c.type == TypeId::REAL) {
                const auto f = static_cast<float>(v);
                std::memcpy(at, &f, 4);
            } else {
                std::memcpy(at, &v, 8);
            }
        }
    }
    return out;
}

CodecStageParams Params(const Config& c) {
    CodecStageParams params;
    params.maskBits = c.maskBits;
    params.alternateVariants = c.alternate;
    return params;
}

CodecVariant Variant(const Config& c) { return c.channels > 1 ? CodecVariant::MultiChannel : CodecVariant::Single; }

// One stage with its state and scratch memory, outside a set.
class StageRunner {
  public:
    // Set is a template parameter because encoders and decoders come from different set types. The
    // stage entry is copied out of the set, while its state lives in memory owned here: the state
    // has to fit in 256 bytes and need no more than 32-byte alignment.
    template <class Set, class Factory>
    StageRunner(Set& set, Factory factory, const Config& c) : channels_(c.channels) {
        const std::uint32_t index = factory(set, c.type, Variant(c), Params(c));
        stage_ = set.Stages().at(index);
        state_.reset(new (std::align_val_t(32)) std::uint8_t[256]());
        stage_.stateOps->Construct(state_.get(), c.channels, 0);
        // A stage without extra memory may leave ExtraBufferBytes null. The size is asked from the
        // constructed state, so Construct has to come first. The stage is handed a raw pointer
        // into scratch_, so the vector must not be resized after AttachBuffer.
        if (stage_.stateOps->ExtraBufferBytes != nullptr) {
            scratch_.resize(stage_.stateOps->ExtraBufferBytes(state_.get()));
            if (!scratch_.empty())
                stage_.stateOps->AttachBuffer(state_.get(), scratch_.data(),
                                              static_cast<std::uint32_t>(scratch_.size()));
        }
    }
    // The destructor body runs before the members are released, so the state and its attached
    // scratch memory still exist while Destroy uses them.
    ~StageRunner() { stage_.stateOps->Destroy(state_.get()); }

    const CodecStage& stage() const { return stage_; }
    void* state() { return state_.get(); }

  private:
    // Memory from the aligned form of new must go back through the aligned delete with the same
    // alignment, which the default deleter of unique_ptr would not do here.
    struct AlignedDelete {
        void operator()(std::uint8_t* p) const { ::operator delete[](p, std::align_val_t(32)); }
    };
    std::uint32_t channels_;
    CodecStage stage_;
    std::unique_ptr<std::uint8_t[], AlignedDelete> state_;
    std::vector<std::uint8_t> scratch_;
};

std::uint32_t EncodeBlock(StageRunner& runner, const Config& c, const std::vector<std::uint8_t>& values,
                          std::vector<std::uint8_t>& out) {
    const std::uint32_t width = c.channels * Width(c.type);
    // Each call starts a new writer at the front of out and resets the stage, so a block does not
    // depend on the one before. The stage's Flush must come before the padding to a whole byte,
    // and the length is read last, when pending bits are written out.
    BitStreamWriter writer(out.data(), static_cast<std::uint32_t>(out.size()));
    runner.stage().ops->Reset(runner.state());
    runner.stage().ops->Encode(runner.state(), values.data(), width, kSamples, writer);
    runner.stage().ops->Flush(runner.state(), writer);
    writer.AlignToByte();
    writer.FlushPending();
    return writer.length;
}

void Encode(benchmark::State& state, const Config& c, int signal) {
    const std::vector<std::uint8_t> values = Signal(c, signal);
    CodecEncoderSet set;
    StageRunner runner(set, CodecEncoderFactoryOf(c.family), c);
    std::vector<std::uint8_t> out(runner.stage().stateOps->MaxEncodedBytes(c.channels, Width(c.type), kSamples));
    std::uint32_t bytes = 0;
    for (auto _ : state) {
        // The same values are coded from a reset state in each iteration, so the length kept from
        // the last one stands for all of them.
        bytes = EncodeBlock(runner, c, values, out);
        benchmark::DoNotOptimize(out.data());
    }
    const double count = static_cast<double>(kSamples) * c.channels;
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * count));
    // Both directions count raw bytes, not coded ones, so their rates can be compared. For 4096
    // DINT values that is 16384 bytes per iteration; if they were coded in 8192 bytes,
    // bytes_per_value and ratio would both be 2.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * values.size()));
    state.counters["bytes_per_value"] = bytes / count;
    state.counters["ratio"] = static_cast<double>(values.size()) / bytes;
}

void Decode(benchmark::State& state, const Config& c, int signal) {
    const std::vector<std::uint8_t> values = Signal(c, signal);
    CodecEncoderSet encoders;
    StageRunner encoder(encoders, CodecEncoderFactoryOf(c.family), c);
    std::vector<std::uint8_t> data(encoder.stage().stateOps->MaxEncodedBytes(c.channels, Width(c.type), kSamples));
    // The block is encoded into the full-size buffer before resize cuts it to the returned length,
    // so the reader below is given exactly the coded bytes. Encoding happens once, outside the
    // timed loop.
    data.resize(EncodeBlock(encoder, c, values, data));
    CodecDecoderSet decoders;
    StageRunner decoder(decoders, CodecDecoderFactoryOf(c.family), c);
    std::vector<std::uint8_t> out(values.size());
    for (auto _ : state) {
        decoder.stage().ops->Reset(decoder.state());
        BitStreamReader reader(data.data(), static_cast<std::uint32_t>(data.size()));
        decoder.stage().ops->Decode(decoder.state(), reader, kSamples, out.data(), nullptr, 0);
        benchmark::DoNotOptimize(out.data());
    }
    const double count = static_cast<double>(kSamples) * c.channels;
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * count));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * values.size()));
    state.counters["bytes_per_value"] = data.size() / count;
}

std::string TypeName(TypeId type) { return type == TypeId::DINT ? "DINT" : type == TypeId::REAL ? "REAL" : "LREAL"; }

// Initialising this constant registers the benchmarks before main runs. The lambdas refer to a row
// of kConfigs but copy signal, whose loop variable is gone by the time they run. A name reads like
// BM_Encode/CurvedInt8ch/DINT/noisy.
const bool kRegistered = [] {
    for (const Config& c : kConfigs) {
        for (int signal = 0; signal < 3; ++signal) {
            const std::string name = std::string(c.label) + "/" + TypeName(c.type) + "/" + kSignals[signal];
            benchmark::RegisterBenchmark(("BM_Encode/" + name).c_str(),
                                         [&c, signal](benchmark::State& s) { Encode(s, c, signal); });
            benchmark::RegisterBenchmark(("BM_Decode/" + name).c_str(),
                                         [&c, signal](benchmark::State& s) { Decode(s, c, signal); });
        }
    }
    return true;
}();

}  // namespace
}  // namespace QvMeasSrv
