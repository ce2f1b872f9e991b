// The integer, oversampled, smooth and curved families end to end: rules
// choose them, the stream writer compresses image samples with them and the
// stream image reader gives the images back, exactly or within the error
// bound the rules allow. Also the stage choices of the builders for them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>

#include "measlib/codecs/codec_builders.h"
#include "measlib/codecs/codec_families.h"
#include "measlib/codecs/codec_rules.h"
#include "measlib/codecs/codec_setup.h"
#include "measlib/model/type_resolvers.h"
#include "measlib/model/upload_builder.h"
#include "measlib/stream/aly_dynamic_symbols.h"
#include "measlib/stream/aly_stream_image_reader.h"
#include "measlib/stream/aly_stream_writer.h"
#include "measlib/testing/stream_test_support.h"
#include "measlib/testing/test_support.h"

namespace QvMeasSrv::codec_family_stream_test {
namespace {

using namespace Testing;
using Testing::Hex;  // the stage harness of other files declares QvMeasSrv::Hex too

// The codec comes first among the properties; `more` adds settings such as ErrorBound or MaskBits
// as text, the form in which the rules are parsed.
Cfg::MemberInfo Rule(const std::string& name, const std::string& codec,
                     std::vector<std::pair<std::string, std::string>> more = {}) {
    Cfg::MemberInfo m;
    m.Name = name;
    m.Properties.emplace_back("Codec", codec);
    for (auto& [key, value] : more)
        m.Properties.emplace_back(key, value);
    return m;
}

// Size covers the whole array, and the bounds are given as first index and element count: ARRAY
// [0..3] OF DINT is (0, 4) with 16 bytes.
Cfg::Type ArrayType(const std::string& name, const char* element, std::uint32_t elementSize, std::uint32_t count) {
    Cfg::Type t;
    t.Name = name;
    t.BaseTypeName = element;
    t.Size = elementSize * count;
    t.ArrayInfos.emplace_back(0, count);
    return t;
}

Cfg::Symbol Sym(const char* name, const char* type, std::uint32_t size, std::uint32_t offset) {
    Cfg::Symbol s(name, size, offset);
    s.TypeName = type;
    return s;
}

// The sample image (the first 8 bytes carry the sample time).
constexpr std::uint32_t kImageSize = 104;
// One leaf of the image, placed by hand. Offsets and sizes must agree with what Image() writes,
// and the type text must equal a name from ImageTypes() for arrays.
struct Leaf {
    const char* name;
    const char* type;
    std::uint32_t size;
    std::uint32_t offset;
};
// The gaps at 14 and 76 belong to no leaf. They are zero in the source image and must be zero
// after decoding too, since the round trip compares the whole 104 bytes.
constexpr Leaf kLeaves[] = {
    {"status", "DINT", 4, 8},                     // StatusInt
    {"curve", "INT", 2, 12},                      // CurvedInt
    {"ramps", "ARRAY [0..3] OF DINT", 16, 16},    // CurvedInt, four channels
    {"smooth", "LREAL", 8, 32},                   // no rule: SmoothFloat
    {"bent", "REAL", 4, 40},                      // CurvedFloat
    {"lossy", "REAL", 4, 44},                     // SmoothFloat, ErrorBound 0.001
    {"fast", "ARRAY [0..3] OF INT", 8, 48},       // OversampledInt
    {"fastReal", "ARRAY [0..1] OF REAL", 8, 56},  // OversampledFloat
    {"coarse", "LREAL", 8, 64},                   // CurvedFloat, MaskBits 16
    {"level", "REAL", 4, 72},                     // StatusFloat
    {"position", "LREAL", 8, 80},                 // LinearFloat
    {"pair", "ARRAY [0..1] OF LREAL", 16, 88},    // SmoothFloat, MaskBits 8 (exact)
};

std::vector<Cfg::Symbol> ImageSymbols() {
    std::vector<Cfg::Symbol> symbols;
    for (const Leaf& leaf : kLeaves)
        symbols.push_back(Sym(leaf.name, leaf.type, leaf.size, leaf.offset));
    return symbols;
}

// These names are the link between an array leaf and its element type, so a new array in kLeaves
// needs its type here, spelled the same.
std::vector<Cfg::Type> ImageTypes() {
    return {ArrayType("ARRAY [0..3] OF DINT", "DINT", 4, 4), ArrayType("ARRAY [0..3] OF INT", "INT", 2, 4),
            ArrayType("ARRAY [0..1] OF REAL", "REAL", 4, 2), ArrayType("ARRAY [0..1] OF LREAL", "LREAL", 8, 2)};
}

// "smooth" is left out on purpose of the table above: it shows the choice made for a leaf that no
// rule names.
Cfg::Type ImageRules() {
    Cfg::Type rules;
    rules.MemberInfos = {Rule("status", "StatusInt"),
                         Rule("curve", "CurvedInt"),
                         Rule("ramps", "CurvedInt"),
                         Rule("bent", "CurvedFloat"),
                         Rule("lossy", "SmoothFloat", {{"ErrorBound", "0.001"}}),
                         Rule("fast", "OversampledInt"),
                         Rule("fastReal", "OversampledFloat"),
                         Rule("coarse", "CurvedFloat", {{"MaskBits", "16"}}),
                         Rule("level", "StatusFloat"),
                         Rule("position", "LinearFloat"),
                         Rule("pair", "SmoothFloat", {{"MaskBits", "8"}})};
    return rules;
}

// Goes through memcpy, so neither alignment nor aliasing matters. The caller must keep offset +
// sizeof(T) within the image. T decides the width written, which is why the calls name it.
template <class T>
void Put(Bytes& image, std::uint32_t offset, T value) {
    std::memcpy(&image[offset], &value, sizeof(T));
}
template <class T>
T Get(const Bytes& image, std::uint32_t offset) {
    T value;
    std::memcpy(&value, &image[offset], sizeof(T));
    return value;
}

// A pure function of i, so a test can build the expected image again at any time. Each leaf gets
// the kind of signal its codec is meant for. The first 8 bytes stay zero here.
Bytes Image(int i) {
    Bytes image(kImageSize, 0);
    const double t = i * 0.02;
    // Holds a value for 25 samples, then changes: 0 for i below 25, 0x20 up to 49, 0x40 up to 74,
    // then 0 again.
    Put<std::int32_t>(image, 8, (i / 25) % 3 == 0 ? 0 : 0x10 << ((i / 25) % 3));
    // From i = 814 the value no longer fits an INT (814 * 814 / 20 - 300 = 32829), and the cast
    // keeps the low 16 bits, -32707. The long range test therefore runs over wrapped values as
    // well.
    Put<std::int16_t>(image, 12, static_cast<std::int16_t>(i * i / 20 - 300));
    // Four ramps of equal slope, 1000 apart, with a ripple of 0 to 4 so that they are not
    // perfectly straight: channel 1 at i = 3 is 1000 + 21 + 2 = 1023.
    for (int c = 0; c < 4; ++c)
        Put<std::int32_t>(image, 16 + 4 * c, 1000 * c + 7 * i + ((i * (c + 3)) % 5));
    Put<double>(image, 32, 230.0 + 5.0 * std::sin(t));
    Put<float>(image, 40, static_cast<float>(0.5 * t * t - t));
    Put<float>(image, 44, static_cast<float>(12.5 + 3.0 * std::cos(t * 3)));
    // The channels are successive points of one fast signal: channel 3 of image i is point 4 * i +
    // 3, and channel 0 of the next image is the point after it.
    for (int c = 0; c < 4; ++c)
        Put<std::int16_t>(image, 48 + 2 * c, static_cast<std::int16_t>(2000 * std::sin((4 * i + c) * 0.01)));
    for (int c = 0; c < 2; ++c)
        Put<float>(image, 56 + 4 * c, static_cast<float>(std::sin((2 * i + c) * 0.05)));
    Put<double>(image, 64, 1.0 / (1.0 + t));
    // Two levels of 40 samples each, so most steps are exactly zero.
    Put<float>(image, 72, (i / 40) % 2 == 0 ? 20.0f : 21.5f);
    Put<double>(image, 80, 0.125 * i);
    Put<double>(image, 88, std::exp(-t));
    Put<double>(image, 96, -std::exp(t) / 3.0);
    return image;
}

// What one test needs to write a stream and read it back. The holders own the encoder sets, so the
// struct is declared before the writer and outlives it.
struct FamilyStream {
    QvKpw::SymbolAndTypeUpload upload;
    std::vector<std::unique_ptr<CodecEncoderSet>> holders;
    std::vector<Cfg::Type> rules;
    AlyStreamSettings settings;
};

// Builds the upload first, because SetupCodecEncoders works on it, and fills in the image size
// before that call too. Decode() later takes the symbols and the rules from this same upload, so
// the reader side gets no direct access to ImageRules().
void SetUpStream(FamilyStream& s, bool blocks, std::uint32_t samples) {
    ResultOr<QvKpw::SymbolAndTypeUpload> built = BuildSymbolUpload(ImageSymbols(), ImageTypes());
    QV_ASSERT_OK(built) << built.GetResult().ToString();
    s.upload = std::move(built).Value();
    s.settings.Init(true);
    s.settings.dataSize = kImageSize;
    s.settings.samplesPerBuffer = samples;
    s.settings.blockCompression = blocks;
    s.settings.blockCompressionMethod = blocks ? 1 : 0;
    const Result r = SetupCodecEncoders(s.settings, s.upload, s.holders, s.rules, {ImageRules()});
    QV_ASSERT_OK(r) << r.ToString();
}

// Builds new decoders from the upload on each call, so nothing left over from one stream can
// affect the next. There is one decoder set per buffer, in buffer order.
ResultOr<std::vector<Collected>> Decode(const Bytes& stream, const QvKpw::SymbolAndTypeUpload& upload) {
    std::vector<std::vector<Cfg::Symbol>> buffers;
    QV_TRY(RestoreCodecDynamicSymbols(upload, buffers));
    const UploadEntryArea types = upload.DatatypeArea();
    UploadTypeResolver resolver(&types);
    // The options hold plain pointers into these sets, and the resolver points at `types`. All of
    // them live until ReadAllImages has returned the collected copies.
    std::vector<std::unique_ptr<CodecDecoderSet>> sets(buffers.size());
    AlyStreamOptions options;
    for (std::size_t j = 0; j < buffers.size(); ++j) {
        Cfg::Type rules;
        QV_TRY(LoadCodecRulesType(upload, static_cast<std::uint32_t>(j), rules));
        QV_TRY(BuildDecoderSet(buffers[j].data(), buffers[j].size(), &resolver, rules, sets[j], 0));
        options.decoders.push_back(sets[j].get());
    }
    return ReadAllImages(stream, options);
}

class FamilyStreamRoundTrip : public ::testing::TestWithParam<bool> {};

TEST_P(FamilyStreamRoundTrip, ImagesComeBackWithinTheirBounds) {
    const bool blocks = GetParam();
    constexpr int kSamples = 300;
    FamilyStream s;
    SetUpStream(s, blocks, kSamples);
    IQvMeasBuffer* buffer = BufferImpl::Create();
    // Takes charge of the buffer before the writer exists, so the writer is destroyed first and
    // the buffer after it.
    QvComPtr<IQvMeasBuffer> owner(buffer);
    AlyStreamWriter writer;
    QV_ASSERT_OK(writer.AttachBuffer(buffer, 0, s.settings, true));
    std::vector<Bytes> images;
    for (int i = 0; i < kSamples; ++i) {
        images.push_back(Image(i));
        ResultOr<bool> taken = writer.WriteImageSample(TestSample(1000000LL * i, {images.back()}));
        QV_ASSERT_OK(taken) << taken.GetResult().ToString();
        ASSERT_TRUE(*taken);
    }
    // The last samples may still wait in the writer, so the stream is taken only after the buffer
    // is finished.
    QV_ASSERT_OK(writer.FinishBuffer());
    const Bytes stream = Span(writer);
    // 300 * 104 bytes are 31200 raw; the stream must stay below three quarters of that, 23400.
    // This catches a codec that works but no longer compresses.
    EXPECT_LT(stream.size(), kSamples * kImageSize * 3 / 4u);

    ResultOr<std::vector<Collected>> decoded = Decode(stream, s.upload);
    QV_ASSERT_OK(decoded) << decoded.GetResult().ToString();
    ASSERT_EQ(decoded->size(), static_cast<std::size_t>(kSamples));
    for (int i = 0; i < kSamples; ++i) {
        const Bytes& got = (*decoded)[i].buffers[0];
        ASSERT_GE(got.size(), kImageSize);
        // The comparison image is the source image with the expected changes applied: the
        // timestamp in the first 8 bytes and the cleared bits of the two masked single values.
        Bytes expected = images[i];
        const std::int64_t t = 1000000LL * i;
        std::memcpy(expected.data(), &t, 8);
        // "lossy": MaskBits 12 from the error bound; single values come back
        // with those bits cleared, within the bound.
        const float original = Get<float>(images[i], 44);
        const float restored = Get<float>(got, 44);
        // The bound is relative. Clearing 12 of the 23 fraction bits changes a REAL by less than
        // 2^-11 of its size, about 0.0005, so 0.001 holds.
        EXPECT_LE(std::fabs(restored - original), 0.001 * std::fabs(original)) << i;
        Put<std::uint32_t>(expected, 44, Get<std::uint32_t>(images[i], 44) & 0xFFFFF000u);
        // "coarse": MaskBits 16 on a single LREAL.
        Put<std::uint64_t>(expected, 64, Get<std::uint64_t>(images[i], 64) & ~0xFFFFull);
        // No mask is applied to "pair": an array comes back exactly even though its rule has
        // MaskBits 8. The decoded buffer may be longer than the image, so the comparison covers
        // the first kImageSize bytes.
        EXPECT_EQ(Hex(Bytes(got.begin(), got.begin() + kImageSize)), Hex(expected)) << i;
    }
}

// Runs the round trip with block compression off and on.
INSTANTIATE_TEST_SUITE_P(Blocks, FamilyStreamRoundTrip, ::testing::Bool());

TEST(FamilyStreamTest, DamagedStreamsAreReadWithoutHarm) {
    FamilyStream s;
    SetUpStream(s, false, 200);
    IQvMeasBuffer* buffer = BufferImpl::Create();
    QvComPtr<IQvMeasBuffer> owner(buffer);
    AlyStreamWriter writer;
    QV_ASSERT_OK(writer.AttachBuffer(buffer, 0, s.settings, true));
    for (int i = 0; i < 200; ++i)
        ASSERT_TRUE(*writer.WriteImageSample(TestSample(1000LL * i, {Image(i)})));
    QV_ASSERT_OK(writer.FinishBuffer());
    const Bytes valid = Span(writer);
    // Bytes changed or the stream cut anywhere: every sample read is whole,
    // and what cannot be read ends the read or is refused as damaged.
    std::mt19937 random(5);
    // The fixed seed makes each round repeatable, and the round number in a failure message
    // identifies the damage. Every third round cuts the stream, possibly to nothing; the others
    // change 1 to 4 places.
    for (int round = 0; round < 60; ++round) {
        Bytes bad = valid;
        if (round % 3 == 2) {
            bad.resize(random() % bad.size());
        } else {
            // The first 64 bytes are left alone so that the damage falls further into the stream.
            // The value xored in lies between 1 and 255, never 0, so each hit really changes its
            // byte.
            for (int n = 0; n < 1 + round % 4; ++n)
                bad[64 + random() % (bad.size() - 64)] ^= static_cast<std::uint8_t>(1 + random() % 255);
        }
        ResultOr<std::vector<Collected>> decoded = Decode(bad, s.upload);
        // Both outcomes are fine. A successful read may give fewer samples than were written but
        // not more, and a refusal must carry a code other than 0.
        if (decoded.IsOk()) {
            EXPECT_LE(decoded->size(), 200u) << round;
            for (const Collected& sample : *decoded)
                EXPECT_GE(sample.buffers[0].size(), kImageSize) << round;
        } else {
            EXPECT_NE(decoded.GetResult().Code(), 0u) << round;
        }
    }
}

// Counts the runs it is given; every sample goes to the collecting sink.
class RunCountingSink final : public IDataSink {
  public:
    // The limit is the number of samples after which the collecting sink asks the read to stop;
    // the default means no stop.
    explicit RunCountingSink(std::size_t limit = SIZE_MAX) : collect(limit) {}
    ResultOr<bool> Write(const IDataSample& sample) override { return collect.Write(sample); }
    ResultOr<bool> Write(const IDataImageSample& sample) override { return collect.Write(sample); }
    // Notes the length of the run and then leaves the work to the base class, through which the
    // samples end up in `collect`. Both Write overloads lead there too, so the limit holds
    // whichever way a sample arrives.
    ResultOr<bool> WriteRun(const ImageRun& run, std::uint64_t& taken) override {
        longestRun = std::max(longestRun, run.count);
        return IDataSink::WriteRun(run, taken);
    }

    CollectingSink collect;
    std::uint64_t longestRun = 0;
};

// Range reads of a codec stream hand the decoded batches on as runs of
// images, and give what reading sample by sample gives: the samples from
// `from` to `to` (or `count` of them from `from`), every step-th from the
// phase on, stopping where the sink stops; damaged streams end or fail the
// same way.
TEST(FamilyStreamTest, RangeReadsHandOnRunsOfTheSamplesReadOneByOne) {
    // The number must stay above the highest index in the cases below, 2599, and large enough for
    // ranges that cross batch borders.
    constexpr int kSamples = 2600;  // three batches
    FamilyStream s;
    SetUpStream(s, false, kSamples);
    IQvMeasBuffer* buffer = BufferImpl::Create();
    QvComPtr<IQvMeasBuffer> owner(buffer);
    AlyStreamWriter writer;
    QV_ASSERT_OK(writer.AttachBuffer(buffer, 0, s.settings, true));
    for (int i = 0; i < kSamples; ++i)
        ASSERT_TRUE(*writer.WriteImageSample(TestSample(1000000LL * i, {Image(i)})));
    QV_ASSERT_OK(writer.FinishBuffer());
    const Bytes valid = Span(writer);

    std::vector<std::vector<Cfg::Symbol>> buffers;
    QV_ASSERT_OK(RestoreCodecDynamicSymbols(s.upload, buffers));
    ASSERT_EQ(buffers.size(), 1u);
    const UploadEntryArea types = s.upload.DatatypeArea();
    UploadTypeResolver resolver(&types);
    Cfg::Type rules;
    QV_ASSERT_OK(LoadCodecRulesType(s.upload, 0, rules));
    std::unique_ptr<CodecDecoderSet> set;
    // This one decoder set serves every reader in the test, including those that follow a damaged
    // stream. A new reader must therefore not depend on the state the last one left behind.
    QV_ASSERT_OK(BuildDecoderSet(buffers[0].data(), buffers[0].size(), &resolver, rules, set, 0));
    AlyStreamOptions options;
    options.decoders.push_back(set.get());

    ResultOr<std::vector<Collected>> all = ReadAllImages(valid, options);
    QV_ASSERT_OK(all);
    ASSERT_EQ(all->size(), static_cast<std::size_t>(kSamples));
    const auto time = [&](int i) { return (*all)[static_cast<std::size_t>(i)].timestamp; };
    const auto same = [](const Collected& a, const Collected& b) {
        return a.timestamp == b.timestamp && a.buffers == b.buffers;
    };

    // One read. With `to` set, `count` is unused; with `to` at INT64_MIN, `count` limits the
    // samples handed on, not those passed over. The phase is the number of samples to skip before
    // the first one taken.
    struct Case {
        std::int64_t from;
        std::int64_t to;  // INT64_MIN: read `count` samples from `from`
        std::uint32_t count;
        std::int32_t step;
        std::int32_t phase;
        std::size_t limit;
    };
    // The start time(500) + 1 lies between two samples, so sample 501 comes first. The range 1020
    // to 1030 with step 7 gives just 1020 and 1027. The limits 1500, 1 and 1024 make the sink stop
    // the read before its range or count is used up.
    const Case cases[] = {
        {time(0), time(kSamples - 1), 0, 1, 0, SIZE_MAX}, {time(500) + 1, time(2100), 0, 1, 0, SIZE_MAX},
        {time(3), time(2599), 0, 3, 1, SIZE_MAX},         {time(1020), time(1030), 0, 7, 0, SIZE_MAX},
        {time(0), time(kSamples - 1), 0, 1, 0, 1500},     {time(0), time(kSamples - 1), 0, 2, 1, 1},
        {time(700), INT64_MIN, 900, 1, 0, SIZE_MAX},      {time(1), INT64_MIN, 400, 5, 2, SIZE_MAX},
        {time(1), INT64_MIN, 2000, 1, 0, 1024},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "from " << c.from << " to " << c.to << " count " << c.count << " step "
                                        << c.step << " phase " << c.phase << " limit " << c.limit);
        // The samples one by one: the in-range ones, every step-th from the
        // phase on.
        std::vector<Collected> expected;
        // k counts up to the step, and a sample is taken when it gets there. With step 3 and phase
        // 1 it starts at 2: sample 3 is passed over, sample 4 taken, then 7, 10 and so on.
        std::int64_t k = c.step - c.phase;
        std::size_t handed = 0;
        for (const Collected& sample : *all) {
            if (sample.timestamp < c.from)
                continue;
            // The count is tested before the next sample is looked at, so k is 1 when a counted
            // read ends.
            if (c.to != INT64_MIN ? sample.timestamp > c.to : handed == c.count)
                break;
            if (k == c.step) {
                expected.push_back(sample);
                ++handed;
                k = 0;
            }
            ++k;
        }
        // The sink keeps the sample at which it stops, hence exactly `limit` samples. Reaching the
        // limit with the very last sample counts as a stop too.
        const bool stops = expected.size() >= c.limit;
        if (stops)
            expected.resize(c.limit);

        // The stream buffer wants a pointer to non-const bytes, so each case reads from a copy and
        // `valid` stays untouched.
        Bytes copy = valid;
        QvCppUtils::MemStreamBuf bytes(reinterpret_cast<char*>(copy.data()), static_cast<std::streamsize>(copy.size()),
                                       std::ios_base::in);
        AlyStreamImageReader reader(options);
        QV_ASSERT_OK(reader.Attach(&bytes, 0, nullptr));
        RunCountingSink sink(c.limit);
        std::int32_t phase = c.phase;
        std::uint32_t delivered = 0;
        ResultOr<bool> read = c.to != INT64_MIN ? reader.ForEachInRange(c.from, c.to, c.step, &phase, sink, false)
                                                : reader.ForEachFrom(c.from, c.count, c.step, &phase, sink, &delivered);
        QV_ASSERT_OK(read);
        // False means that the sink ended the read; reaching the end of the range or count gives
        // true.
        EXPECT_EQ(*read, !stops);
        ASSERT_EQ(sink.collect.samples.size(), expected.size());
        for (std::size_t j = 0; j < expected.size(); ++j)
            ASSERT_TRUE(same(sink.collect.samples[j], expected[j])) << j;
        if (c.to == INT64_MIN) {
            // The sample at which the sink stopped is in the sink but is not counted as delivered:
            // with limit 1024 the sink holds 1024 and delivered is 1023.
            EXPECT_EQ(delivered, stops ? expected.size() - 1 : expected.size());
        }
        if (!stops) {
            // The phase is handed back so that a following read can keep the rhythm. In the case
            // with step 3, the last sample taken is 2599, k ends at 1 and the phase is 2: two
            // samples to skip before the next one.
            EXPECT_EQ(phase, c.step - k);
        } else {
            // The reader stands at the sample the sink stopped at.
            EXPECT_EQ(reader.CurrentTimestamp(), expected.back().timestamp);
        }
        // With step 1, neighbouring samples have to arrive together. Without this check, a
        // fallback to single samples would go unnoticed, as the results would be the same.
        if (expected.size() > 2 && c.step == 1) {
            EXPECT_GT(sink.longestRun, 1u);
        }
        // The reader goes on from where the read left it.
        CollectingSink rest;
        // Asks for the whole range again, although the reader now stands somewhere in the middle,
        // so it has to find its way back to the first sample. Without a phase, the first sample is
        // taken.
        QV_ASSERT_OK(reader.ForEachInRange(time(0), time(kSamples - 1), 1, nullptr, rest, false));
        ASSERT_EQ(rest.samples.size(), all->size());
        EXPECT_TRUE(same(rest.samples.back(), all->back()));
    }

    // Damaged streams: a range read gives the samples and the failure that
    // reading one by one gives.
    std::mt19937 random(11);
    for (int round = 0; round < 40; ++round) {
        Bytes bad = valid;
        if (round % 3 == 2) {
            // A cut keeps at least the first 64 bytes, unlike in the test above.
            bad.resize(64 + random() % (bad.size() - 64));
        } else {
            for (int n = 0; n < 1 + round % 4; ++n)
                bad[64 + random() % (bad.size() - 64)] ^= static_cast<std::uint8_t>(1 + random() % 255);
        }
        ResultOr<std::vector<Collected>> oneByOne = ReadAllImages(bad, options);
        QvCppUtils::MemStreamBuf bytes(reinterpret_cast<char*>(bad.data()), static_cast<std::streamsize>(bad.size()),
                                       std::ios_base::in);
        AlyStreamImageReader reader(options);
        const Result attached = reader.Attach(&bytes, 0, nullptr);
        // If the reader cannot even attach, reading one by one must have failed as well, and there
        // is nothing more to compare.
        if (!attached.IsOk()) {
            EXPECT_FALSE(oneByOne.IsOk()) << round;
            continue;
        }
        CollectingSink sink;
        ResultOr<bool> read = reader.ForEachInRange(INT64_MIN, INT64_MAX, 1, nullptr, sink, false);
        EXPECT_EQ(read.IsOk(), oneByOne.IsOk()) << round;
        if (!oneByOne.IsOk()) {
            // A failed read must give the same code on both paths. The samples handed on before
            // the failure are not compared.
            EXPECT_EQ(read.GetResult().Code(), oneByOne.GetResult().Code()) << round;
            continue;
        }
        ASSERT_EQ(sink.samples.size(), oneByOne->size()) << round;
        for (std::size_t j = 0; j < sink.samples.size(); ++j)
            ASSERT_TRUE(same(sink.samples[j], (*oneByOne)[j])) << round << " " << j;
    }
}

// ---- Builder choices ---------------------------------------------------------

// Encodes the images through sets built by the factories with the rule-set
// flag and decodes them again.
std::vector<Bytes> SetRoundTrip(const std::vector<Cfg::Symbol>& symbols, const Cfg::Type& rules, std::uint8_t flag,
                                const std::vector<Bytes>& images, std::string& failure) {
    // A failure to build is reported through `failure` and an empty result, so callers check the
    // size first and print the text with it.
    std::unique_ptr<CodecEncoderSet> encoder;
    Cfg::Type used;
    // Fills `used` with the rules that were applied. The decoder is built from these and not from
    // `rules`, and with the same flag, because both sides must choose the same stages.
    Result r = BuildEncoderSet(symbols.data(), symbols.size(), nullptr, &rules, encoder, used, flag, 0);
    if (!r.IsOk()) {
        failure = r.Message();
        return {};
    }
    std::unique_ptr<CodecDecoderSet> decoder;
    r = BuildDecoderSet(symbols.data(), symbols.size(), nullptr, used, decoder, flag);
    if (!r.IsOk()) {
        failure = r.Message();
        return {};
    }
    for (std::size_t i = 0; i < images.size(); ++i)
        encoder->AddSample(images[i].data(), images[i].size(), static_cast<std::int64_t>(i));
    // MaxEncodedBytes is an upper limit for this number of samples; the overflow check below tests
    // that promise.
    Bytes data(encoder->MaxEncodedBytes(images.size()));
    BitStreamWriter writer(data.data(), static_cast<std::uint32_t>(data.size()));
    encoder->EncodeBatch(writer);
    // Bits that do not fill up the last unit are written out here, so `length` is read only
    // afterwards.
    writer.FlushPending();
    EXPECT_FALSE(writer.overflow);
    // The reader ends exactly where the writer did. A decoder that takes more bits than were
    // written then shows up as an overrun.
    BitStreamReader reader(data.data(), writer.length);
    decoder->DecodeBatch(reader, images.size());
    EXPECT_FALSE(reader.overrun);
    std::vector<Bytes> out;
    for (std::size_t i = 0; i < images.size(); ++i) {
        Bytes image(decoder->ImageSize(), 0);
        decoder->CopySample(i, image.data());
        out.push_back(image);
    }
    return out;
}

TEST(FamilyBuilderTest, AlternateVariantsTakeTheContextStage) {
    Cfg::Type rules;
    rules.MemberInfos = {Rule("n", "CurvedInt")};
    CodecRuleList list;
    QV_ASSERT_OK(ParseCodecRules(list, rules));
    // The flag is not part of the rules; it is set after parsing and has to be in place before the
    // pipelines are built.
    list.ruleSetFlag = 1;
    CodecEncoderSet context;
    const Cfg::Symbol dint("n", TypeId::DINT, 8);
    QV_ASSERT_OK(BuildEncoderPipelines(list, &dint, 1, nullptr, context));
    CodecEncoderSet reference;
    PushCurvedIntContextEncoder(reference, TypeId::DINT, CodecVariant::Single);
    // The built set has one stage ahead of those for the leaves, so the leaf is at index 1, while
    // the reference set holds the pushed stage alone at index 0. Equal ops mean the same kind of
    // stage.
    EXPECT_EQ(context.Stages()[1].ops, reference.Stages()[0].ops);

    // Round trips through sets built with and without the flag.
    std::vector<Bytes> images;
    // Images of 12 bytes: 8 in front, then the DINT. The values fall with a saw-tooth of four
    // steps, for example 5 - 15 = -10 at i = 5.
    for (int i = 0; i < 40; ++i) {
        Bytes image(12, 0);
        Put<std::int32_t>(image, 8, (i % 4) * 5 - 3 * i);
        images.push_back(image);
    }
    const std::vector<Cfg::Symbol> one = {dint};
    for (std::uint8_t flag : {0, 1}) {
        std::string failure;
        const std::vector<Bytes> back = SetRoundTrip(one, rules, flag, images, failure);
        ASSERT_EQ(back.size(), images.size()) << failure;
        for (std::size_t i = 0; i < images.size(); ++i)
            EXPECT_EQ(Get<std::int32_t>(back[i], 8), Get<std::int32_t>(images[i], 8)) << int(flag) << " " << i;
    }

    // Lossless SmoothFloat under the flag takes the NoisyPeriodicFloat
    // stage; with mask bits it keeps its own. Both come back exactly (the
    // masked one with its low bits cleared).
    Cfg::Type floats;
    floats.MemberInfos = {Rule("r", "SmoothFloat")};
    const std::vector<Cfg::Symbol> real = {Cfg::Symbol("r", TypeId::REAL, 8)};
    CodecRuleList floatList;
    QV_ASSERT_OK(ParseCodecRules(floatList, floats));
    floatList.ruleSetFlag = 1;
    CodecEncoderSet alternate;
    QV_ASSERT_OK(BuildEncoderPipelines(floatList, &real[0], 1, nullptr, alternate));
    CodecEncoderSet planes;
    PushNoisyPeriodicFloatEncoder(planes, TypeId::REAL, CodecVariant::Single);
    EXPECT_EQ(alternate.Stages()[1].ops, planes.Stages()[0].ops);
    std::vector<Bytes> reals;
    // Seven levels in turn, most of them not exact in binary, so the low bits are in use and
    // clearing them is visible.
    for (int i = 0; i < 40; ++i) {
        Bytes image(12, 0);
        Put<float>(image, 8, 3.0f + 0.37f * static_cast<float>(i % 7));
        reals.push_back(image);
    }
    for (const char* mask : {"0", "8"}) {
        floats.MemberInfos = {Rule("r", "SmoothFloat", {{"MaskBits", mask}})};
        std::string failure;
        const std::vector<Bytes> back = SetRoundTrip(real, floats, 1, reals, failure);
        ASSERT_EQ(back.size(), reals.size()) << failure;
        // Mask "8" clears the low 8 of 32 bits. The values are compared as integers, so a
        // difference in the last bit is not lost.
        const std::uint32_t keep = mask[0] == '0' ? 0xFFFFFFFFu : 0xFFFFFF00u;
        for (std::size_t i = 0; i < reals.size(); ++i)
            EXPECT_EQ(Get<std::uint32_t>(back[i], 8), Get<std::uint32_t>(reals[i], 8) & keep) << mask << " " << i;
    }
}

TEST(FamilyBuilderTest, FloatFamiliesShareTheSmoothFloatStages) {
    struct Case {
        const char* codec;
        const char* maskBits;
        TypeId type;
    };
    // Different codec names and mask settings, all expected to end in the stage that
    // PushSmoothFloatEncoder gives for the same type and mask.
    for (const Case& c : {Case{"StatusFloat", "0", TypeId::REAL}, Case{"LinearFloat", "16", TypeId::LREAL},
                          Case{"SmoothFloat", "4", TypeId::REAL}}) {
        Cfg::Type rules;
        rules.MemberInfos = {Rule("x", c.codec, {{"MaskBits", c.maskBits}})};
        CodecRuleList list;
        QV_ASSERT_OK(ParseCodecRules(list, rules));
        const Cfg::Symbol leaf("x", c.type, 8);
        CodecEncoderSet set;
        QV_ASSERT_OK(BuildEncoderPipelines(list, &leaf, 1, nullptr, set)) << c.codec;
        CodecEncoderSet reference;
        PushSmoothFloatEncoder(reference, c.type, CodecVariant::Single,
                               static_cast<std::uint8_t>(std::stoi(c.maskBits)));
        EXPECT_EQ(set.Stages()[1].ops, reference.Stages()[0].ops) << c.codec;
    }
    // BOOL and USINT leaves of StatusInt keep the Bool stage; the other
    // integers get the StatusInt stages.
    Cfg::Type rules;
    // One rule with a pattern covers all leaves, so the differences in stages below come from the
    // leaf types alone.
    rules.MemberInfos = {Rule("*", "StatusInt")};
    rules.MemberInfos[0].Properties.emplace_back("Pattern", "*");
    CodecRuleList list;
    QV_ASSERT_OK(ParseCodecRules(list, rules));
    const std::vector<Cfg::Symbol> leaves = {Cfg::Symbol("u", TypeId::USINT, 8), Cfg::Symbol("s", TypeId::SINT, 9),
                                             Cfg::Symbol("l", TypeId::ULINT, 16)};
    CodecDecoderSet set;
    QV_ASSERT_OK(BuildDecoderPipelines(list, leaves.data(), leaves.size(), nullptr, set));
    CodecDecoderSet reference;
    PushBoolDecoder(reference, CodecVariant::Single);
    PushStatusIntDecoder(reference, TypeId::SINT, CodecVariant::Single);
    PushStatusIntDecoder(reference, TypeId::ULINT, CodecVariant::Single);
    // One stage in front and one for each of the three leaves. This has to hold before the loop
    // may index the stages.
    ASSERT_EQ(set.Stages().size(), 4u);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(set.Stages()[i + 1].ops, reference.Stages()[i].ops) << i;
}

}  // namespace
}  // namespace QvMeasSrv::codec_family_stream_test
