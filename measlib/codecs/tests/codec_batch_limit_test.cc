// What the writer codes, the reader takes: the largest codec batch a writer
// accepts, of values the codes run together into a few bytes, decodes
// again in every family, and a batch one sample larger is refused when the
// stream is set up, with the limit in the message.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "measlib/codecs/codec_registry.h"
#include "measlib/foundation/error_codes.h"
#include "measlib/foundation/stream_bufs.h"
#include "measlib/model/type_ids.h"
#include "measlib/stream/aly_stream_image_reader.h"
#include "measlib/stream/aly_stream_writer.h"
#include "measlib/stream/buffer_impl.h"
#include "measlib/testing/stream_test_support.h"
#include "measlib/testing/test_support.h"

namespace QvMeasSrv::codec_batch_limit_test {
namespace {

using Testing::Bytes;

struct LimitCase {
    CodecFamily family;
    TypeId type;
    std::uint32_t imageBytes;  // of the family's slot
};

bool IsByteStringType(TypeId type) {
    return type == TypeId::STRING || type == TypeId::WSTRING || type == TypeId::OBJECT;
}

std::uint32_t PushLimitTimeStage(CodecEncoderSet& set) {
    return CodecEncoderFactoryOf(CodecFamily::LinearInt)(set, TypeId::LINT, CodecVariant::Single, {});
}
std::uint32_t PushLimitTimeStage(CodecDecoderSet& set) {
    return CodecDecoderFactoryOf(CodecFamily::LinearInt)(set, TypeId::LINT, CodecVariant::Single, {});
}

// A time slot and one slot of the family: an array of about `bytes` bytes,
// or one byte string of that length.
template <class Set, class Factory>
bool BuildLimitSet(Set& set, Factory factory, const LimitCase& c) {
    const std::uint32_t time = PushLimitTimeStage(set);
    CodecSlot timeSlot;
    timeSlot.channels = 1;
    timeSlot.elementSize = 8;
    timeSlot.stage = static_cast<std::uint8_t>(time);
    set.AddSlot(timeSlot);
    const bool text = IsByteStringType(c.type);
    const std::uint32_t element = text ? 1 : TypeIdSize(c.type);
    const std::uint32_t stage =
        factory(set, c.type, text ? CodecVariant::Single : CodecVariant::MultiChannel, CodecStageParams{});
    if (stage >= kMaxCodecStages)
        return false;
    CodecSlot slot;
    slot.offset = 8;
    slot.channels = static_cast<std::uint16_t>(c.imageBytes / element);
    slot.elementSize = static_cast<std::uint8_t>(element);
    slot.stage = static_cast<std::uint8_t>(stage);
    set.AddSlot(slot);
    return true;
}

// Every family once, at the widest type it accepts, and each byte-string
// type whose decoded values differ in layout from the image.
std::vector<LimitCase> LimitCases(std::uint32_t imageBytes) {
    const TypeId widest[] = {TypeId::LREAL, TypeId::LINT,   TypeId::ULINT,   TypeId::REAL,  TypeId::DINT,
                             TypeId::UDINT, TypeId::INT,    TypeId::UINT,    TypeId::SINT,  TypeId::USINT,
                             TypeId::BOOL,  TypeId::STRING, TypeId::WSTRING, TypeId::OBJECT};
    std::vector<LimitCase> cases;
    for (std::uint32_t f = 0; f < kCodecFamilyCount; ++f) {
        const auto family = static_cast<CodecFamily>(f);
        if (CodecEncoderFactoryOf(family) == nullptr)
            continue;
        bool numeric = false;
        for (TypeId type : widest) {
            CodecEncoderSet probe;
            if (!CodecFamilyAccepts(family, type) ||
                !BuildLimitSet(probe, CodecEncoderFactoryOf(family), LimitCase{family, type, imageBytes}))
                continue;
            if (IsByteStringType(type))
                cases.push_back({family, type, imageBytes});
            else if (!numeric)
                cases.push_back({family, type, imageBytes});
            numeric = numeric || !IsByteStringType(type);
        }
    }
    return cases;
}

std::string Name(const LimitCase& c) {
    return std::string(CodecFamilyInfo(c.family).name) + "/" + std::to_string(static_cast<int>(c.type));
}

// One element of the constant value of the case's slot.
void FillConstant(std::uint8_t* at, const LimitCase& c) {
    if (IsByteStringType(c.type)) {
        std::memset(at, 0, c.imageBytes);
        std::memcpy(at, "run", 3);
        return;
    }
    const std::uint32_t w = TypeIdSize(c.type);
    for (std::uint32_t i = 0; i + w <= c.imageBytes; i += w) {
        if (c.type == TypeId::REAL) {
            const float v = 1.5f;
            std::memcpy(at + i, &v, 4);
        } else if (c.type == TypeId::LREAL) {
            const double v = 1.5;
            std::memcpy(at + i, &v, 8);
        } else {
            std::memset(at + i, 0, w);
            at[i] = 1;
        }
    }
}

// Writes `batch` samples of the constant image through a writer whose
// encoder set codes them in one batch; the writer's answer to the stream.
Result WriteBatch(CodecEncoderSet& encoder, const LimitCase& c, std::uint64_t batch, Bytes& stream, Bytes& image) {
    if (!encoder.Prepare(batch))
        return Result::FromCodeText(ErrorCode::OutOfMemory, "prepare", QV_HERE);
    AlyStreamSettings settings;
    settings.Init(true);
    image.assign(8 + c.imageBytes, 0);
    FillConstant(image.data() + 8, c);
    settings.dataSize = static_cast<std::uint32_t>(image.size());
    settings.samplesPerBuffer = static_cast<std::uint32_t>(batch);
    settings.encoders = {&encoder};
    settings.UpgradeVersionForDataSize();
    IQvMeasBuffer* buffer = BufferImpl::Create();
    QvComPtr<IQvMeasBuffer> owner(buffer);
    AlyStreamWriter writer;
    QV_TRY(writer.AttachBuffer(buffer, 0, settings, true));
    for (std::uint64_t i = 0; i < batch; ++i) {
        QV_TRY_ASSIGN(bool taken, writer.WriteImageSample(Testing::TestSample(1000LL * i, {image})));
        if (!taken)
            return Result::FromCodeText(ErrorCode::InvalidState, "not taken", QV_HERE);
    }
    QV_TRY(writer.FinishBuffer());
    stream = Testing::Span(writer);
    return Result();
}

TEST(CodecBatchLimitTest, EncoderSetsKnowWhatTheirBatchesTakeToDecode) {
    // Every stage the registry pushes, both variants, at a byte width the
    // elements divide.
    const TypeId types[] = {TypeId::BOOL,  TypeId::SINT,   TypeId::INT,     TypeId::DINT,  TypeId::LINT,
                            TypeId::USINT, TypeId::UINT,   TypeId::UDINT,   TypeId::ULINT, TypeId::REAL,
                            TypeId::LREAL, TypeId::STRING, TypeId::WSTRING, TypeId::OBJECT};
    int checked = 0;
    for (std::uint32_t f = 0; f < kCodecFamilyCount; ++f) {
        const auto family = static_cast<CodecFamily>(f);
        if (CodecEncoderFactoryOf(family) == nullptr)
            continue;
        for (TypeId type : types) {
            if (!CodecFamilyAccepts(family, type))
                continue;
            for (std::uint32_t bytes : {8u, 24u}) {
                const LimitCase c{family, type, bytes};
                CodecEncoderSet encoder;
                CodecDecoderSet decoder;
                const bool pushed = BuildLimitSet(encoder, CodecEncoderFactoryOf(family), c);
                ASSERT_EQ(BuildLimitSet(decoder, CodecDecoderFactoryOf(family), c), pushed) << Name(c);
                if (!pushed)
                    continue;  // no stage for this layout on either side
                EXPECT_EQ(encoder.DecodedBytesPerSample(), decoder.BytesPerSample()) << Name(c);
                ++checked;
            }
        }
    }
    EXPECT_GT(checked, 40);
}

TEST(CodecBatchLimitTest, TheLargestBatchAWriterTakesReadsBack) {
    // About 2 KiB of values a sample: the 16 MiB bound decides (thousands of
    // samples); 320 KiB: the 64 samples every batch may hold decide.
    std::vector<LimitCase> cases = LimitCases(2048);
    cases.push_back({CodecFamily::Plain, TypeId::LREAL, 40000 * 8});
    std::size_t runCoded = 0;
    for (const LimitCase& c : cases) {
        CodecEncoderSet encoder;
        CodecDecoderSet decoder;
        ASSERT_TRUE(BuildLimitSet(encoder, CodecEncoderFactoryOf(c.family), c)) << Name(c);
        ASSERT_TRUE(BuildLimitSet(decoder, CodecDecoderFactoryOf(c.family), c)) << Name(c);
        const std::uint64_t admitted = AlyMaxAdmittedBatch(decoder.BytesPerSample());
        ASSERT_GE(admitted, 64u);
        ASSERT_LE(admitted * decoder.BytesPerSample(),
                  std::max<std::uint64_t>(kAlyMinDecodedBatchBytes, 64 * decoder.BytesPerSample()));

        // One sample more than readers take: refused before anything is
        // written, naming the limit.
        Bytes stream;
        Bytes image;
        const Result refused = WriteBatch(encoder, c, admitted + 1, stream, image);
        EXPECT_EQ(refused.Code(), ErrorCode::InvalidParameter) << Name(c) << refused.ToString();
        EXPECT_NE(refused.ToString().find("at most " + std::to_string(admitted) + " samples"), std::string::npos)
            << Name(c) << refused.ToString();

        const Result written = WriteBatch(encoder, c, admitted, stream, image);
        ASSERT_TRUE(written.IsOk()) << Name(c) << written.ToString();
        // Where the values ran together, the chunk alone would not admit
        // the batch.
        if (stream.size() * kAlyCodecBatchExpansion < admitted * decoder.BytesPerSample())
            ++runCoded;

        ASSERT_TRUE(decoder.Prepare(64)) << Name(c);  // as a reader's sets are built
        AlyStreamOptions options;
        options.decoders = {&decoder};
        QvCppUtils::MemStreamBuf source(reinterpret_cast<char*>(stream.data()),
                                        static_cast<std::streamsize>(stream.size()), std::ios_base::in);
        AlyStreamImageReader reader(options);
        QV_ASSERT_OK(reader.Attach(&source, 0, nullptr)) << Name(c);
        std::uint64_t read = 0;
        for (;;) {
            ResultOr<bool> more = reader.Next();
            ASSERT_TRUE(more.IsOk()) << Name(c) << more.GetResult().ToString();
            if (!*more)
                break;
            ASSERT_EQ(reader.CurrentTimestamp(), static_cast<std::int64_t>(1000 * read)) << Name(c);
            ASSERT_GE(reader.CurrentSize(0), image.size()) << Name(c);
            ASSERT_EQ(std::memcmp(reader.CurrentData(0) + 8, image.data() + 8, image.size() - 8), 0)
                << Name(c) << " sample " << read;
            ++read;
        }
        EXPECT_EQ(read, admitted) << Name(c);
    }
    // The byte strings and the quantized integers at least.
    EXPECT_GE(runCoded, 4u);
}

}  // namespace
}  // namespace QvMeasSrv::codec_batch_limit_test
