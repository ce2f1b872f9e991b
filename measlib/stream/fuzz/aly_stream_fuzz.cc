// libFuzzer target: attach both analytics stream readers to arbitrary bytes
// and read every sample, one by one and through the range reads. The first
// input byte chooses the options: bit 0 decodes with a codec decoder set
// (sample time, a DINT counter and a byte string), bit 1 uses wide dynamic
// info slots at offset 8, bit 2 counts version 1.0 streams as unbounded.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "measlib/codecs/codec_builders.h"
#include "measlib/foundation/stream_bufs.h"
#include "measlib/stream/aly_stream_image_reader.h"
#include "measlib/stream/aly_stream_reader.h"

namespace {

QvMeasSrv::CodecDecoderSet* Decoder() {
    static std::unique_ptr<QvMeasSrv::CodecDecoderSet> set = [] {
        using namespace QvMeasSrv;
        std::vector<Cfg::Symbol> symbols;
        symbols.emplace_back("counter", TypeId::DINT, 8);
        Cfg::Symbol text("text", 16u, 12);
        text.TypeName = "STRING(15)";
        text.TypeId = TypeId::STRING;
        symbols.push_back(text);
        Cfg::Type rules;
        Cfg::MemberInfo counter;
        counter.Name = "counter";
        counter.Properties.emplace_back("Codec", "LinearInt");
        Cfg::MemberInfo string;
        string.Name = "text";
        string.Properties.emplace_back("Codec", "String");
        rules.MemberInfos = {counter, string};
        std::unique_ptr<CodecDecoderSet> built;
        if (!BuildDecoderSet(symbols.data(), symbols.size(), nullptr, rules, built, 0).IsOk())
            std::abort();
        return built;
    }();
    return set.get();
}

// Reads the first bytes of every sample it is given; stops after `limit`.
struct FuzzTouchSink final : QvMeasSrv::IDataSink {
    explicit FuzzTouchSink(std::uint64_t limit = 100000) : limit(limit) {}
    QvMeasSrv::ResultOr<bool> Write(const QvMeasSrv::IDataSample& sample) override {
        std::uint8_t first[16];
        std::int64_t t = 0;
        (void)sample.Read(first, sizeof first, &t, 0);
        return ++seen < limit;
    }
    std::uint64_t limit;
    std::uint64_t seen = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace QvMeasSrv;
    if (size < 1)
        return 0;
    const std::uint8_t mode = data[0];
    std::vector<std::uint8_t> bytes(data + 1, data + size);
    QvCppUtils::MemStreamBuf buffer(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()),
                                    std::ios_base::in);
    AlyStreamOptions options;
    if (mode & 1)
        options.decoders = {Decoder()};
    if (mode & 2) {
        options.flags |= AlyStreamOptions::kWideDynamicInfo;
        options.Offsets = {8};
    }
    if (mode & 4)
        options.flags |= AlyStreamOptions::kUnbounded;
    AlyStreamImageReader image(options);
    if (image.Attach(&buffer, 0, nullptr).IsOk()) {
        for (int i = 0; i < 100000; ++i) {
            ResultOr<bool> next = image.Next();
            if (!next.IsOk() || !*next)
                break;
            for (std::uint32_t b = 0; b < image.SourceCount(); ++b) {
                volatile const std::uint8_t* p = image.CurrentData(b);
                if (p != nullptr && image.CurrentSize(b) != 0)
                    (void)p[image.CurrentSize(b) - 1];
            }
        }
        // The range reads, whose codec batches go on as runs: the whole
        // stream, a part of it from its middle, a sink that stops inside a
        // run, every other sample.
        const std::int64_t first = image.GetFirstTimestamp();
        const std::int64_t last = image.GetLastTimestamp();
        const std::int64_t middle = first / 2 + last / 2;
        std::int32_t phase = 0;
        FuzzTouchSink all;
        (void)image.ForEachInRange(INT64_MIN, INT64_MAX, 1, &phase, all, false);
        FuzzTouchSink part(700);
        phase = 0;
        (void)image.ForEachInRange(middle, last, 1, &phase, part, false);
        FuzzTouchSink every(1000);
        phase = 1;
        std::uint32_t delivered = 0;
        (void)image.ForEachFrom(first, 3000, 2, &phase, every, &delivered);
    }
    options.decoders.clear();
    AlyStreamReader reader(options);
    if (reader.Attach(&buffer, 0, nullptr, true).IsOk()) {
        std::vector<std::uint8_t> image0;
        for (const AlySample& sample : reader.Samples()) {
            // Declared sizes up to 256 MiB are legal; samples over 16 MiB are
            // only indexed (their reads fail on the small buffer), which
            // keeps each run short.
            image0.resize(std::min<std::size_t>(sample.GetSize(), 16u << 20));
            std::int64_t t = 0;
            (void)sample.Read(image0.data(), static_cast<std::uint32_t>(image0.size()), &t, 0);
        }
        // Plain streams are not indexed: their samples through the range
        // reads, as runs and one at a time, forwards and backwards.
        FuzzTouchSink touch;
        std::int32_t phase = 0;
        (void)reader.ForEachInRange(INT64_MIN, INT64_MAX, 1, &phase, touch, false);
        phase = 0;
        (void)reader.ForEachInRange(reader.GetFirstTimestamp(), reader.GetLastTimestamp(), -3, &phase, touch, true);
        std::uint32_t delivered = 0;
        phase = 0;
        (void)reader.ForEachFrom(reader.GetLastTimestamp() / 2 + reader.GetFirstTimestamp() / 2, 1000, 2, &phase, touch,
                                 &delivered);
        std::uint8_t one[16];
        (void)reader.ReadAt(reader.GetLastTimestamp(), one, sizeof one, 0);
    }
    return 0;
}
