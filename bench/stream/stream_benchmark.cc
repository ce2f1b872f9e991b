// Appends and decoding of analytics streams: one signal written plain,
// delta-RLE coded, in LZ4 and deflate sample blocks and codec-compressed.
// Each append benchmark reports the appends per second, the stream bytes per
// sample and the heap allocations per steady append (counted by replacing
// the global allocator); each decode benchmark reads a whole buffer of the
// same signal with the stream image reader.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "measlib/codecs/codec_rules.h"
#include "measlib/codecs/codec_setup.h"
#include "measlib/codecs/codec_builders.h"
#include "measlib/foundation/stream_bufs.h"
#include "measlib/model/type_resolvers.h"
#include "measlib/model/upload_builder.h"
#include "measlib/stream/aly_stream_image_reader.h"
#include "measlib/stream/aly_stream_writer.h"

namespace {

std::atomic<std::uint64_t> gAllocations{0};

}  // namespace

// The replacements pair malloc with free; GCC cannot see that.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

void* operator new(std::size_t size) {
    gAllocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return ::operator new(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    gAllocations.fetch_add(1, std::memory_order_relaxed);
    return std::malloc(size == 0 ? 1 : size);
}
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept { return ::operator new(size, tag); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

#pragma GCC diagnostic pop

namespace QvMeasSrv {
namespace {

constexpr std::uint32_t kDataSize = 48;
constexpr std::uint32_t kSamples = 1000;

enum Kind : int { kPlain = 0, kDelta = 1, kLz4 = 2, kDeflate = 3, kCodec = 4 };

// The image: counter DINT at 8, eight REAL values at 12, a BOOL at 44,
// a USINT status at 45.
class SignalSample final : public IDataImageSample {
  public:
    void Set(std::uint64_t i) {
        std::memset(image_, 0, sizeof image_);
        const std::int32_t counter = static_cast<std::int32_t>(i);
        std::memcpy(image_ + 8, &counter, 4);
        for (int k = 0; k < 8; ++k) {
            const float v = 100.0f * k + std::floor(10.0f * std::sin(0.01f * static_cast<float>(i) + k));
            std::memcpy(image_ + 12 + 4 * k, &v, 4);
        }
        image_[44] = (i / 50) % 2;
        image_[45] = static_cast<std::uint8_t>((i / 200) % 3);
        timestamp_ = static_cast<std::int64_t>(i) * 1000000;
    }
    std::uint32_t SourceCount() const override { return 1; }
    ResultOr<std::int64_t> Timestamp() const override { return timestamp_; }
    ResultOr<std::uint32_t> Size(std::uint32_t) const override { return kDataSize; }
    using IDataImageSample::Read;
    using IDataImageSample::ReadCopyInfo;
    Result Read(void* d, std::uint32_t s, std::int64_t* t, std::uint32_t i) const override {
        return SampleRead(*this, d, s, t, i);
    }
    Result ReadCopyInfo(DataArea* a, std::uint32_t n, std::int64_t* t, std::uint32_t i) const override {
        return SampleReadCopyInfo(*this, a, n, t, i);
    }
    std::int64_t ImageTimestamp() const override { return timestamp_; }
    std::uint32_t ImageSize(std::uint32_t i) const override { return i == 0 ? kDataSize : 0; }
    const std::uint8_t* ImageData(std::uint32_t i) const override { return i == 0 ? image_ : nullptr; }

  private:
    std::uint8_t image_[kDataSize] = {};
    std::int64_t timestamp_ = 0;
};

struct Setup {
    AlyStreamSettings settings;
    QvKpw::SymbolAndTypeUpload upload;
    std::vector<std::unique_ptr<CodecEncoderSet>> holders;
    std::vector<Cfg::Type> rules;
};

Cfg::MemberInfo Rule(const char* pattern, const char* codec) {
    Cfg::MemberInfo m;
    m.Name = pattern;
    m.Properties.emplace_back("Pattern", pattern);
    m.Properties.emplace_back("Codec", codec);
    return m;
}

std::unique_ptr<Setup> MakeSetup(int kind) {
    auto setup = std::make_unique<Setup>();
    AlyStreamSettings& s = setup->settings;
    s.Init(true);
    s.dataSize = kDataSize;
    s.samplesPerBuffer = kSamples;
    if (kind == kDelta)
        s.CompWidth = 4;
    if (kind == kLz4 || kind == kDeflate) {
        s.blockCompression = true;
        s.blockCompressionMethod = kind == kLz4 ? 1 : 2;
    }
    if (kind == kCodec) {
        std::vector<Cfg::Symbol> symbols;
        symbols.emplace_back("counter", TypeId::DINT, 8);
        for (int k = 0; k < 8; ++k)
            symbols.emplace_back("value" + std::to_string(k), TypeId::REAL, 12 + 4 * k);
        symbols.emplace_back("flag", TypeId::BOOL, 44);
        symbols.emplace_back("status", TypeId::USINT, 45);
        setup->upload = std::move(BuildSymbolUpload(symbols, static_cast<ITypeResolver*>(nullptr))).Value();
        Cfg::Type rules;
        rules.MemberInfos = {Rule("counter", "LinearInt"), Rule("value*", "Plain"), Rule("flag", "Bool"),
                             Rule("status", "StatusInt")};
        if (!SetupCodecEncoders(s, setup->upload, setup->holders, setup->rules, {rules}).IsOk())
            std::abort();
    }
    return setup;
}

void BM_Append(benchmark::State& state) {
    const int kind = static_cast<int>(state.range(0));
    std::unique_ptr<Setup> setup = MakeSetup(kind);
    IQvMeasBuffer* buffer = BufferImpl::Create();
    QvComPtr<IQvMeasBuffer> owner(buffer);
    AlyStreamWriter writer;
    if (!writer.AttachBuffer(buffer, 0, setup->settings, true).IsOk())
        std::abort();
    SignalSample sample;
    std::uint64_t i = 0;
    std::uint64_t bytes = 0;
    std::uint64_t samples = 0;
    std::uint64_t allocations = 0;
    std::uint64_t appends = 0;
    for (auto _ : state) {
        sample.Set(i++);
        const std::uint64_t before = gAllocations.load(std::memory_order_relaxed);
        ResultOr<bool> taken = writer.WriteImageSample(sample);
        // The first buffer fills the writer's reusable state; steady appends
        // come after it.
        if (samples != 0) {
            allocations += gAllocations.load(std::memory_order_relaxed) - before;
            ++appends;
        }
        if (!taken.IsOk())
            std::abort();
        if (writer.IsFull()) {
            state.PauseTiming();
            if (!writer.FinishBuffer().IsOk())
                std::abort();
            bytes += writer.GetWrittenBytes();
            samples += writer.GetSampleCount();
            if (!writer.Reset(false).IsOk())
                std::abort();
            state.ResumeTiming();
        }
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(i));
    state.counters["bytes_per_sample"] = samples != 0 ? static_cast<double>(bytes) / static_cast<double>(samples) : 0;
    state.counters["allocs_per_append"] =
        appends != 0 ? static_cast<double>(allocations) / static_cast<double>(appends) : 0;
    state.counters["steady_appends"] = static_cast<double>(appends);
}

// One whole buffer of the signal, and the decoder sets to read it.
struct Encoded {
    std::vector<std::uint8_t> stream;
    std::vector<std::unique_ptr<CodecDecoderSet>> decoders;
};

Encoded Encode(int kind) {
    std::unique_ptr<Setup> setup = MakeSetup(kind);
    IQvMeasBuffer* buffer = BufferImpl::Create();
    QvComPtr<IQvMeasBuffer> owner(buffer);
    AlyStreamWriter writer;
    if (!writer.AttachBuffer(buffer, 0, setup->settings, true).IsOk())
        std::abort();
    SignalSample sample;
    for (std::uint64_t i = 0; i < kSamples; ++i) {
        sample.Set(i);
        if (!writer.WriteImageSample(sample).IsOk())
            std::abort();
    }
    if (!writer.FinishBuffer().IsOk())
        std::abort();
    Encoded encoded;
    auto [data, size] = writer.GetStreamSpan();
    encoded.stream.assign(data, data + size);
    if (kind == kCodec) {
        std::vector<std::vector<Cfg::Symbol>> buffers;
        if (!RestoreCodecDynamicSymbols(setup->upload, buffers).IsOk())
            std::abort();
        Cfg::Type rules;
        if (!LoadCodecRulesType(setup->upload, 0, rules).IsOk())
            std::abort();
        encoded.decoders.resize(1);
        if (!BuildDecoderSet(buffers[0].data(), buffers[0].size(), nullptr, rules, encoded.decoders[0], 0).IsOk())
            std::abort();
    }
    return encoded;
}

void BM_Decode(benchmark::State& state) {
    const int kind = static_cast<int>(state.range(0));
    Encoded encoded = Encode(kind);
    AlyStreamOptions options;
    for (auto& set : encoded.decoders)
        options.decoders.push_back(set.get());
    QvCppUtils::MemStreamBuf buffer(reinterpret_cast<char*>(encoded.stream.data()),
                                    static_cast<std::streamsize>(encoded.stream.size()), std::ios_base::in);
    AlyStreamImageReader reader(options);
    std::uint64_t checksum = 0;
    std::uint64_t samples = 0;
    for (auto _ : state) {
        if (!reader.Attach(&buffer, 0, nullptr).IsOk())
            std::abort();
        for (;;) {
            ResultOr<bool> next = reader.Next();
            if (!next.IsOk())
                std::abort();
            if (!*next)
                break;
            checksum += reader.CurrentData(0)[8];
            ++samples;
        }
    }
    benchmark::DoNotOptimize(checksum);
    state.SetItemsProcessed(static_cast<std::int64_t>(samples));
    state.counters["stream_bytes"] = static_cast<double>(encoded.stream.size());
}

void Kinds(benchmark::internal::Benchmark* b) {
    b->ArgName("kind");
    for (int kind = kPlain; kind <= kCodec; ++kind)
        b->Arg(kind);
}

BENCHMARK(BM_Append)->Apply(Kinds);
BENCHMARK(BM_Decode)->Apply(Kinds);

}  // namespace
}  // namespace QvMeasSrv
