// Codec-compressed analytics streams end to end: set-up from an upload,
// image samples through the writer, decoder sets from the rules stored in
// the upload, and the stream image reader.
#include <gtest/gtest.h>

#include <cstring>

#include "measlib/codecs/codec_builders.h"
#include "measlib/codecs/codec_rules.h"
#include "measlib/codecs/codec_setup.h"
#include "measlib/foundation/error_codes.h"
#include "measlib/foundation/stream_bufs.h"
#include "measlib/model/type_resolvers.h"
#include "measlib/model/upload_builder.h"
#include "measlib/stream/aly_dynamic_symbols.h"
#include "measlib/stream/aly_stream_image_reader.h"
#include "measlib/stream/aly_stream_writer.h"
#include "measlib/testing/stream_test_support.h"
#include "measlib/testing/test_support.h"

namespace QvMeasSrv::codec_stream_test {
namespace {

using namespace Testing;
using Testing::Hex;  // the stage harness of other files declares QvMeasSrv::Hex too

// Describes one member and names its codec in the "Codec" property, the form in which
// SetupCodecEncoders receives its rules.
Cfg::MemberInfo Rule(const std::string& name, const std::string& codec, const std::string& typeName = "") {
    Cfg::MemberInfo m;
    m.Name = name;
    m.TypeName = typeName;
    m.Properties.emplace_back("Codec", codec);
    return m;
}

// The sample image: t (LINT, bytes 0-7), counter (DINT, 8), flag (BOOL, 12),
// level (REAL, 16), name (STRING(10), 20-30).
std::vector<Cfg::Symbol> ImageSymbols() {
    // t is left out of the list on purpose: bytes 0 to 7 come back holding the sample time, as the
    // round-trip test checks.
    std::vector<Cfg::Symbol> symbols;
    symbols.emplace_back("counter", TypeId::DINT, 8);
    symbols.emplace_back("flag", TypeId::BOOL, 12);
    symbols.emplace_back("level", TypeId::REAL, 16);
    // The size is 11 for ten characters and the terminating zero, bytes 20 to 30. Because the
    // symbol is created from a size, its type name and type id are filled in afterwards.
    Cfg::Symbol name("name", 11u, 20);
    name.TypeName = "STRING(10)";
    name.TypeId = TypeId::STRING;
    symbols.push_back(name);
    return symbols;
}

Cfg::Type ImageRules() {
    Cfg::Type rules;
    rules.MemberInfos = {Rule("counter", "LinearInt"), Rule("flag", "Bool"), Rule("level", "Plain"),
                         Rule("name", "String")};
    return rules;
}

// Bytes 0 to 7 stay zero, and so does byte 30: strncpy writes at most 10 bytes, which keeps the
// text terminated. Byte 31 belongs to no symbol.
Bytes Image(std::int32_t counter, bool flag, float level, const char* text) {
    Bytes image(32, 0);
    std::memcpy(&image[8], &counter, 4);
    image[12] = flag ? 1 : 0;
    std::memcpy(&image[16], &level, 4);
    std::strncpy(reinterpret_cast<char*>(&image[20]), text, 10);
    return image;
}

// Keeps what a writer needs together for the length of a test. holders owns the encoder sets, and
// upload is also the source from which Decode later rebuilds the decoders.
struct CodecStream {
    QvKpw::SymbolAndTypeUpload upload;
    std::vector<std::unique_ptr<CodecEncoderSet>> holders;
    std::vector<Cfg::Type> rules;
    AlyStreamSettings settings;
};

// The upload has to be built first, because SetupCodecEncoders works on it and stores the rules
// there for the reading side.
void SetUpStream(CodecStream& s, bool blocks, std::uint32_t samples) {
    ResultOr<QvKpw::SymbolAndTypeUpload> built =
        BuildSymbolUpload(ImageSymbols(), static_cast<ITypeResolver*>(nullptr));
    QV_ASSERT_OK(built) << built.GetResult().ToString();
    s.upload = std::move(built).Value();
    s.settings.Init(true);
    // Has to match the 32 bytes that Image() produces.
    s.settings.dataSize = 32;
    s.settings.samplesPerBuffer = samples;
    s.settings.blockCompression = blocks;
    s.settings.blockCompressionMethod = blocks ? 1 : 0;
    const Result r = SetupCodecEncoders(s.settings, s.upload, s.holders, s.rules, {ImageRules()});
    QV_ASSERT_OK(r) << r.ToString();
}

// Uses nothing from the encoding side but the upload: symbols and rules are restored from it, and
// one decoder set is built for each buffer. The first step that fails ends the function with its
// error, which the tests inspect.
ResultOr<std::vector<Collected>> Decode(const Bytes& stream, const QvKpw::SymbolAndTypeUpload& upload) {
    std::vector<std::vector<Cfg::Symbol>> buffers;
    QV_TRY(RestoreCodecDynamicSymbols(upload, buffers));
    const UploadEntryArea types = upload.DatatypeArea();
    UploadTypeResolver resolver(&types);
    // The sets are owned here while options holds bare pointers to them, so they have to live
    // until ReadAllImages has returned.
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

class CodecStreamRoundTrip : public ::testing::TestWithParam<bool> {};

TEST_P(CodecStreamRoundTrip, ImageSamplesComeBack) {
    const bool blocks = GetParam();
    // Without block compression, two whole batches of the default size and
    // a last one that the end of the buffer closes.
    const std::uint32_t n = 2 * kDefaultCodecBatchSize + 150;
    CodecStream s;
    SetUpStream(s, blocks, n);
    ASSERT_TRUE(HasCodecRulesType(s.upload));
    EXPECT_EQ(s.settings.encoders.size(), 1u);
    // With block compression one batch spans the whole buffer; otherwise the default batch size
    // applies, and the n samples exercise full batches as well as a partial one.
    EXPECT_EQ(s.holders[0]->BatchSize(), blocks ? n : kDefaultCodecBatchSize);

    IQvMeasBuffer* buffer = BufferImpl::Create();
    QvComPtr<IQvMeasBuffer> owner(buffer);
    AlyStreamWriter writer;
    QV_ASSERT_OK(writer.AttachBuffer(buffer, 0, s.settings, true));
    std::vector<Bytes> images;
    const char* names[] = {"idle", "run", "run", "stop"};
    for (std::uint32_t i = 0; i < n; ++i) {
        // Each member follows a pattern of its own: sample 95 has counter 1285, flag true, level
        // 47.5 and name "run". Two neighbouring entries of names are equal, so that text holds for
        // 80 samples.
        images.push_back(Image(1000 + 3 * i, (i / 10) % 2 == 1, 0.5f * i, names[(i / 40) % 4]));
        TestSample sample(1000000LL * i, {images.back()});
        ResultOr<bool> taken = writer.WriteImageSample(sample);
        QV_ASSERT_OK(taken) << taken.GetResult().ToString();
        ASSERT_TRUE(*taken);
    }
    // Closes the batch that is still open; the stream is read out only after this.
    QV_ASSERT_OK(writer.FinishBuffer());
    const Bytes stream = Span(writer);
    EXPECT_EQ(stream[1], 4);  // codec streams are version 1.4
    // Less than 20 bytes per sample, although one image alone has 32, so the codecs must have
    // shrunk the data.
    EXPECT_LT(stream.size(), n * 40u / 2);

    ResultOr<std::vector<Collected>> decoded = Decode(stream, s.upload);
    QV_ASSERT_OK(decoded) << decoded.GetResult().ToString();
    ASSERT_EQ(decoded->size(), n);
    for (std::uint32_t i = 0; i < n; ++i) {
        EXPECT_EQ((*decoded)[i].timestamp, 1000000LL * i) << i;
        Bytes expected = images[i];
        std::int64_t t = 1000000LL * i;
        std::memcpy(expected.data(), &t, 8);  // slot 0 carries the sample time
        // Compares 31 of the 32 bytes, as the last one is padding that no symbol covers.
        EXPECT_EQ(Hex(Bytes((*decoded)[i].buffers[0].begin(), (*decoded)[i].buffers[0].begin() + 31)),
                  Hex(Bytes(expected.begin(), expected.begin() + 31)))
            << i;
    }
}

INSTANTIATE_TEST_SUITE_P(Blocks, CodecStreamRoundTrip, ::testing::Bool());

TEST(CodecStreamTest, BatchesThatContradictThemselvesAreRefused) {
    CodecStream s;
    SetUpStream(s, false, 150);
    IQvMeasBuffer* buffer = BufferImpl::Create();
    QvComPtr<IQvMeasBuffer> owner(buffer);
    AlyStreamWriter writer;
    QV_ASSERT_OK(writer.AttachBuffer(buffer, 0, s.settings, true));
    for (int i = 0; i < 150; ++i)
        ASSERT_TRUE(*writer.WriteImageSample(TestSample(1000LL * i, {Image(i, i % 2 == 0, 1.0f * i, "x")})));
    QV_ASSERT_OK(writer.FinishBuffer());
    const Bytes valid = Span(writer);
    // These two header bytes fix the position of the first chunk, 64 + 12 = 76. If the layout
    // changes, the test stops here instead of patching unrelated bytes.
    ASSERT_EQ(valid[2], 64);
    ASSERT_EQ(valid[3], 12);
    const std::size_t chunk = 64 + 12;
    std::uint32_t bytes = 0;
    // A chunk starts with its size in bytes, followed at offset 4 by its sample count. The cases
    // below falsify one of these two fields at a time.
    std::memcpy(&bytes, &valid[chunk], 4);
    struct Case {
        const char* name;
        std::uint32_t at;
        std::uint32_t value;
        std::uint32_t code;  // 0: the data simply ends
    };
    // 151 is one more than the 150 samples written. A chunk size reaching past the stream is
    // treated as the end of the data, so reading succeeds without samples, while a size that is
    // too small is an error.
    const std::vector<Case> cases = {
        {"zero samples", chunk + 4, 0, 0x8007},
        {"more samples than the stream", chunk + 4, 151, 0x8007},
        {"chunk beyond the stream", chunk, 0xFFFFFFu, 0},
        {"chunk cut short", chunk, bytes / 4, 0x8007},
    };
    for (const Case& c : cases) {
        // Starts from the valid stream each time, so a case contains its own falsified field and
        // nothing from the one before.
        Bytes bad = valid;
        std::memcpy(&bad[c.at], &c.value, 4);
        ResultOr<std::vector<Collected>> decoded = Decode(bad, s.upload);
        if (c.code == 0) {
            QV_ASSERT_OK(decoded) << c.name << decoded.GetResult().ToString();
            EXPECT_TRUE(decoded->empty()) << c.name;
        } else {
            EXPECT_EQ(decoded.GetResult().Code(), c.code) << c.name;
        }
    }

    // A chunk of a few hundred bytes that claims ten million samples, in a
    // stream whose header claims more still: refused before its decoded
    // values are allocated (they would take hundreds of megabytes).
    Bytes claims = valid;
    const std::uint32_t many = 10000000, all = 0xFFFFFFFFu;
    // Raises the sample count in the stream header first. Otherwise ten million would merely
    // exceed the 150 samples of the stream and be refused like the second case above, before the
    // decoding limit is reached.
    std::memcpy(&claims[32], &all, 4);
    std::memcpy(&claims[chunk + 4], &many, 4);
    ResultOr<std::vector<Collected>> decoded = Decode(claims, s.upload);
    EXPECT_EQ(decoded.GetResult().Code(), ErrorCode::Overflow) << decoded.GetResult().ToString();
    // The message is checked as well as the code, to make sure that it was the decoding limit that
    // refused the chunk.
    EXPECT_NE(decoded.GetResult().ToString().find("exceeds the decoding limit"), std::string::npos);
}

}  // namespace
}  // namespace QvMeasSrv::codec_stream_test
