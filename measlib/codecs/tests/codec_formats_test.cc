// The bit formats of the run-length, Rice and window residual codes and of
// the families built on them, against the byte examples of the formats.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "measlib/codecs/codec_families.h"
#include "measlib/codecs/codec_registry.h"
#include "measlib/codecs/float_window_residual.h"
#include "measlib/codecs/rice_code.h"
#include "measlib/codecs/run_length.h"
#include "stage_harness.h"

namespace QvMeasSrv::codec_formats_test {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Copies the object representation of the values, so the bytes stand in the host's order. The
// expected bytes in this file put the low byte first, so the comparisons hold on little-endian
// hosts.
template <class T>
Bytes Raw(const std::vector<T>& values) {
    Bytes out(values.size() * sizeof(T));
    // An empty vector may return a null data pointer, and memcpy must not be given one even for
    // zero bytes.
    if (!out.empty())
        std::memcpy(out.data(), values.data(), out.size());
    return out;
}

// Appends the pattern the given number of times. Zero or a negative count gives an empty result
// because the loop never starts.
Bytes Repeat(const Bytes& pattern, int times) {
    Bytes out;
    for (int i = 0; i < times; ++i)
        out.insert(out.end(), pattern.begin(), pattern.end());
    return out;
}

// ---- Run-length count fields -------------------------------------------------

TEST(RunLengthTest, CountFieldsAtTheirBoundaries) {
    struct Case {
        std::uint32_t count;
        Bytes bytes;
    };
    // A count goes out in groups of seven bits, lowest group first, with bit 7 set on each byte
    // that has a successor. 300 is 2 * 128 + 44, so the bytes are 0x80 + 44 = 0xAC and then 0x02.
    // The pairs 127/128 and 0x3FFF/0x4000 sit on either side of a change in length.
    const std::vector<Case> cases = {
        {1, {0x01}},
        {127, {0x7F}},
        {128, {0x80, 0x01}},
        {300, {0xAC, 0x02}},
        {0x3FFF, {0xFF, 0x7F}},
        {0x4000, {0x80, 0x80, 0x01}},
        {20000, {0xA0, 0x9C, 0x01}},
        {4294967295u, {0xFF, 0xFF, 0xFF, 0xFF, 0x0F}},
    };
    for (const Case& c : cases) {
        Bytes out(16);
        BitStreamWriter writer(out.data(), 16);
        // The run is the count field followed by the value in two bytes, low byte first, which is
        // why D0 and 07 are appended to the expected count bytes below.
        WriteRun(writer, c.count, 0x07D0, 2);
        // The writer's length counts only bytes that have left the accumulator. Without this flush
        // the resize below would cut off whatever is still pending.
        writer.FlushPending();
        out.resize(writer.length);
        Bytes expected = c.bytes;
        expected.push_back(0xD0);
        expected.push_back(0x07);
        EXPECT_EQ(Hex(out), Hex(expected)) << c.count;
        // The whole-field writer agrees, and every count reads back, also
        // from the last bytes of the data where the reader loads bytes.
        Bytes varint(8);
        BitStreamWriter other(varint.data(), 8);
        WriteRunLengthVarint(other, c.count);
        other.FlushPending();
        varint.resize(other.length);
        EXPECT_EQ(Hex(varint), Hex(c.bytes)) << c.count;
        // The reader gets exactly the bytes written and no spare ones, so the last fields are read
        // right at the end of the data and overrun must still stay false.
        BitStreamReader reader(out.data(), static_cast<std::uint32_t>(out.size()));
        const RunFields run = ReadRun(reader, 2);
        EXPECT_EQ(run.count, c.count);
        EXPECT_EQ(run.value, 0x07D0u);
        EXPECT_FALSE(reader.overrun);
    }
    // A fifth count byte ends the field whatever its bit 7 says.
    const Bytes five = {0xFF, 0xFF, 0xFF, 0xFF, 0x8F, 0x2A};
    BitStreamReader reader(five.data(), 6);
    EXPECT_EQ(ReadRunCount(reader), 4294967295u);
    EXPECT_EQ(reader.ReadByte(), 0x2A);
}

TEST(RunLengthTest, PushReturnsTheStageCountAlsoWhenTheListGrows) {
    CodecEncoderSet set;
    // The returned number is the zero-based index of the stage just added. Forty pushes make the
    // list grow several times over, and the index must not depend on where the list is stored.
    for (std::uint32_t i = 0; i < 40; ++i)
        EXPECT_EQ(PushStatusIntEncoder(set, TypeId::INT, CodecVariant::Single), i);
}

// ---- Adaptive Rice code ------------------------------------------------------

template <unsigned W>
Bytes RiceCodes(const std::vector<std::uint64_t>& codes) {
    Bytes out(64);
    BitStreamWriter writer(out.data(), 64);
    // This pair is the whole adaptive state. Writer and reader both start it at zero and update it
    // with each value, so the parameter k never has to be put into the stream.
    std::uint64_t sum = 0;
    std::uint32_t lengths = 0;
    for (std::uint64_t z : codes) {
        // The parameter is derived before the state takes in z. The reader does not know z at this
        // point, so updating first would make the two sides use different parameters.
        WriteRiceCode<W>(writer, z, RiceParameter<W>(sum, lengths));
        UpdateRiceState<W>(sum, lengths, z);
    }
    // Pads the last partial byte so that the codes end on a byte boundary; the flush then moves
    // the pending bytes to the buffer, and only after that is the length final.
    writer.AlignToByte();
    writer.FlushPending();
    out.resize(writer.length);
    return out;
}

// Mirrors RiceCodes: the same zero state, the parameter before each code and the update after it.
// The overrun argument is assigned at the end, so its value on entry does not matter.
template <unsigned W>
std::vector<std::uint64_t> ReadRiceCodes(const Bytes& data, std::size_t count, bool& overrun) {
    BitStreamReader reader(data.data(), static_cast<std::uint32_t>(data.size()));
    std::uint64_t sum = 0;
    std::uint32_t lengths = 0;
    std::vector<std::uint64_t> out;
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint64_t z = ReadRiceCode<W>(reader, RiceParameter<W>(sum, lengths));
        UpdateRiceState<W>(sum, lengths, z);
        out.push_back(z);
    }
    overrun = reader.overrun;
    return out;
}

TEST(RiceCodeTest, EscapesQuotientsAndAdaptation) {
    // z = 0, 200, 11 from the zero state: "1"; 32 zeros, "1", 200; then k = 2.
    EXPECT_EQ(Hex(RiceCodes<8>({0, 200, 11})), "01 00 00 00 22 73");
    bool overrun = true;
    EXPECT_EQ(ReadRiceCodes<8>({0x01, 0x00, 0x00, 0x00, 0x22, 0x73}, 3, overrun),
              (std::vector<std::uint64_t>{0, 200, 11}));
    EXPECT_FALSE(overrun);
    // With W = 64 the escape carries 64 bits and 11 still costs 11 zeros.
    EXPECT_EQ(Hex(RiceCodes<64>({0, 200, 11})), "01 00 00 00 22 03 00 00 00 00 00 00 00 20");

    // A quotient of 31 is unary; 32 escapes.
    EXPECT_EQ(RiceCodes<16>({31}).size(), 4u);      // 32 bits
    // A value of 32 needs 32 zeros, the one bit and the full 16-bit value, 49 bits in all, which
    // round up to 7 bytes. At W = 64 the same escape takes 32 + 1 + 64 = 97 bits, or 13 bytes.
    EXPECT_EQ(RiceCodes<16>({32}).size(), 7u);      // 33 + 16 bits
    EXPECT_EQ(RiceCodes<64>({~0ull}).size(), 13u);  // 97 bits

    // k settles: W = 16 and a steady z = 6 reach k = 1 at the 13th code and
    // k = 2 at the 31st; W = 64 at the 28th and 59th.
    auto firstK = [](auto parameter, auto update, int target) {
        std::uint64_t sum = 0;
        std::uint32_t lengths = 0;
        // The position counts from 1 and the parameter is tested before the update, so a result of
        // 13 means that twelve codes have gone into the state. A target not met within 199 codes
        // gives -1, which no expectation accepts.
        for (int i = 1; i < 200; ++i) {
            if (parameter(sum, lengths) == static_cast<std::uint32_t>(target))
                return i;
            update(sum, lengths);
        }
        return -1;
    };
    auto p16 = [](std::uint64_t s, std::uint32_t l) { return RiceParameter<16>(s, l); };
    // The updates feed the constant value 6, so the adaptation can be followed without writing any
    // bits. The lambdas also fix the width, which is a template argument and so cannot be passed
    // at run time.
    auto u16 = [](std::uint64_t& s, std::uint32_t& l) { UpdateRiceState<16>(s, l, 6); };
    auto p64 = [](std::uint64_t s, std::uint32_t l) { return RiceParameter<64>(s, l); };
    auto u64 = [](std::uint64_t& s, std::uint32_t& l) { UpdateRiceState<64>(s, l, 6); };
    EXPECT_EQ(firstK(p16, u16, 1), 13);
    EXPECT_EQ(firstK(p16, u16, 2), 31);
    EXPECT_EQ(firstK(p64, u64, 1), 28);
    EXPECT_EQ(firstK(p64, u64, 2), 59);
}

TEST(RiceCodeTest, LongQuotientsAndWideRemainders) {
    // 70 zero bits span two words before the one bit: an escape all the same.
    Bytes data(16, 0);
    // Bit 70 is bit 6 of byte 8, since 8 * 8 + 6 = 70. The 70 zeros before it are more than the 32
    // that a writer emits for an escape, and the reader must still take the next 8 bits as the
    // value.
    data[8] = 0x40;   // bit 70
    data[8] |= 0x80;  // escape field starts at bit 71
    data[9] = 0x55;   // 0xAB = 1 (bit 71) then 0x55 << 1
    bool overrun = false;
    EXPECT_EQ(ReadRiceCodes<8>(data, 1, overrun), (std::vector<std::uint64_t>{0xAB}));
    // Remainders of 33 to 63 bits go in two parts and come back whole.
    for (std::uint32_t k = 33; k < 64; k += 5) {
        // The upper part gives a quotient of 3 and the mask fills all k remainder bits with a
        // pattern. At k = 63 the higher of the two upper bits is shifted out, which leaves a
        // quotient of 1. Both stay far below 32, so none of these values escapes.
        const std::uint64_t z = (3ull << k) | (0x5A5A5A5A5A5A5A5Aull & ((1ull << k) - 1));
        Bytes out(32);
        BitStreamWriter writer(out.data(), 32);
        WriteRiceCode<64>(writer, z, k);
        writer.AlignToByte();
        writer.FlushPending();
        // The reader is limited to the written length, so a code that reads even one byte more
        // than was written shows up as an overrun.
        BitStreamReader reader(out.data(), writer.length);
        EXPECT_EQ(ReadRiceCode<64>(reader, k), z) << k;
        EXPECT_FALSE(reader.overrun);
    }
    // A quotient whose one bit never comes ends with the data.
    const Bytes zeros(5, 0);
    overrun = false;
    const auto codes = ReadRiceCodes<32>(zeros, 3, overrun);
    EXPECT_TRUE(overrun);
    EXPECT_EQ(codes[2], 0u);
}

// ---- Window residual code ----------------------------------------------------

TEST(WindowCodeTest, HitsStoredAndNewWindows) {
    Bytes out(32);
    BitStreamWriter writer(out.data(), 32);
    FloatWindow window = InitialFloatWindow<32>();
    WriteWindowCode<32>(writer, window, 0x80000000u, 0);  // -0.0: lz 0, tz 31, one bit
    // A new window costs two flag bits, five bits of leading zeros, five bits of length - 1 and
    // the bits themselves: 2 + 5 + 5 + 1 = 13. In the accumulator the flags are 3, both fields are
    // zero and the one bit stands at bit 12, hence 0x1003.
    EXPECT_EQ(writer.bitCount, 13u);
    EXPECT_EQ(writer.accumulator, 0x1003u);
    // The value equals its prediction, so the residual is zero and costs a single bit. The window
    // is left as it was, which the next step relies on.
    WriteWindowCode<32>(writer, window, 5, 5);  // a hit
    EXPECT_EQ(writer.bitCount, 14u);
    // Against the window 0/31 a single low bit needs a new window.
    WriteWindowCode<32>(writer, window, 1, 0);
    // The residual 1 has 31 leading zeros and no trailing ones. It lies outside the stored window,
    // which covers bit 31 only, so the window is replaced by one that covers bit 0 only.
    EXPECT_EQ(window.leadingZeros, 31);
    EXPECT_EQ(window.trailingZeros, 0);

    // The longest codes: 44 bits for REAL, 78 for LREAL.
    Bytes wide(32);
    BitStreamWriter w32(wide.data(), 32);
    // This window covers only bit 0, while the residual 0x80000001 uses bits 31 and 0. A new
    // window of full width is needed: 2 + 5 + 5 + 32 = 44 bits.
    FloatWindow f32{31, 0};
    WriteWindowCode<32>(w32, f32, 0x80000001u, 0);
    EXPECT_EQ(w32.length * 8 + w32.bitCount, 44u);
    BitStreamWriter w64(wide.data(), 32);
    // This window leaves out the lowest bit, which the residual needs. For 64-bit values both
    // window fields have six bits, so the code takes 2 + 6 + 6 + 64 = 78 bits.
    FloatWindow f64{0, 1};
    WriteWindowCode<64>(w64, f64, 0x8000000000000001ull, 0);
    // More than 64 bits do not fit the accumulator, so the cost is the sum of the bytes already
    // moved out and the bits still pending.
    EXPECT_EQ(w64.length * 8 + w64.bitCount, 78u);
}

TEST(WindowCodeTest, DamagedAndExhaustedInput) {
    // "1", "1", lz 31, length - 1 = 31: no writer makes this.
    const std::uint32_t code = 3u | (31u << 2) | (31u << 7);
    const Bytes bad = {static_cast<std::uint8_t>(code), static_cast<std::uint8_t>(code >> 8), 0, 0, 0, 0};
    BitStreamReader reader(bad.data(), static_cast<std::uint32_t>(bad.size()));
    FloatWindow window = InitialFloatWindow<32>();
    // On a window that cannot exist the reader returns the prediction, raises overrun and leaves
    // the window at its initial 32 leading zeros. The next check reuses the window and needs it
    // unchanged.
    EXPECT_EQ(ReadWindowCode<32>(reader, window, 0x1234u), 0x1234u);
    EXPECT_TRUE(reader.overrun);
    EXPECT_EQ(window.leadingZeros, 32);
    // A stored-window code on the initial window reads nothing.
    const Bytes stored = {0x01};
    BitStreamReader initial(stored.data(), 1);
    EXPECT_EQ(ReadWindowCode<32>(initial, window, 7), 7u);
    EXPECT_FALSE(initial.overrun);
    // Once the data ends every value is its prediction.
    BitStreamReader empty(nullptr, 0);
    EXPECT_EQ(ReadWindowCode<64>(empty, window, 42), 42u);
    EXPECT_TRUE(empty.overrun);
}

// ---- Family formats ----------------------------------------------------------

struct FormatCase {
    // Becomes the last part of the test's name, so it has to be unique in the table and may hold
    // only letters, digits and underscores.
    const char* name;
    // Adds the stage under test to a set and returns its index. The std::function type lets
    // families with different argument lists share one table.
    std::function<std::uint32_t(CodecEncoderSet&)> encoder;
    std::function<std::uint32_t(CodecDecoderSet&)> decoder;
    std::uint32_t elementSize;
    std::uint32_t channels;
    // Its size must be a multiple of elementSize * channels, because the test derives the number
    // of samples by dividing.
    Bytes values;  // sample-major
    Bytes expected;
    // Left empty for a lossless case, where the decoder has to return the input values themselves.
    Bytes decoded;  // when the decoder gives back other values
};

// Binds all arguments but the set. The capture is by value because the result is stored in the
// table and called long after this function has returned.
template <class Push, class... Args>
auto EncoderOf(Push push, Args... args) {
    return [=](CodecEncoderSet& set) { return push(set, args...); };
}
template <class Push, class... Args>
auto DecoderOf(Push push, Args... args) {
    return [=](CodecDecoderSet& set) { return push(set, args...); };
}

constexpr auto kSingle = CodecVariant::Single;
constexpr auto kMulti = CodecVariant::MultiChannel;

// Expands to two initializers separated by a comma, the encoder and then the decoder, in the order
// of the FormatCase fields. One function call could not fill two fields, and naming type and
// variant once keeps both sides alike.
#define STATUS_INT(type, variant) \
    EncoderOf(&PushStatusIntEncoder, type, variant), DecoderOf(&PushStatusIntDecoder, type, variant)
#define CURVED_INT(type, variant) \
    EncoderOf(&PushCurvedIntEncoder, type, variant), DecoderOf(&PushCurvedIntDecoder, type, variant)
#define CONTEXT_INT(type, variant) \
    EncoderOf(&PushCurvedIntContextEncoder, type, variant), DecoderOf(&PushCurvedIntContextDecoder, type, variant)
#define OVERSAMPLED_INT(type, variant) \
    EncoderOf(&PushOversampledIntEncoder, type, variant), DecoderOf(&PushOversampledIntDecoder, type, variant)
#define OVERSAMPLED_FLOAT(type, variant) \
    EncoderOf(&PushOversampledFloatEncoder, type, variant), DecoderOf(&PushOversampledFloatDecoder, type, variant)
// The mask is given its exact type here, since the bound arguments are deduced and would otherwise
// be stored as int. The braces also reject a constant that does not fit into eight bits.
#define SMOOTH_FLOAT(type, variant, mask)                                  \
    EncoderOf(&PushSmoothFloatEncoder, type, variant, std::uint8_t{mask}), \
        DecoderOf(&PushSmoothFloatDecoder, type, variant, std::uint8_t{mask})
#define CURVED_FLOAT(type, variant, mask)                                  \
    EncoderOf(&PushCurvedFloatEncoder, type, variant, std::uint8_t{mask}), \
        DecoderOf(&PushCurvedFloatDecoder, type, variant, std::uint8_t{mask})

// In ContextPattern these 20 bytes become runs of 1, 3, 1, 3, 1 and 11. The steps +1 and -3 appear
// as 2 and 5 in zigzag form for the first nine values; from the tenth on the prediction is right
// and one run of zeros covers the rest.
std::vector<std::uint8_t> ZeroToThreeFiveTimes() { return Repeat({0, 1, 2, 3}, 5); }

std::vector<FormatCase> FormatCases() {
    using I8 = std::int8_t;
    using I16 = std::int16_t;
    using U8 = std::uint8_t;
    using U32 = std::uint32_t;
    using U64 = std::uint64_t;
    // StatusSintSteps shows the integer scheme: 5, 5, 5, 7, 7, 6 has the differences 5, 0, 0, 2,
    // 0, -1, in zigzag form 10, 0, 0, 4, 0, 1, and each run of equal ones becomes a count and a
    // value. In StatusSintPair the input alternates between the channels, but all runs of the
    // first channel precede those of the second.
    return {
        // StatusInt
        {"StatusSintSteps",
         STATUS_INT(TypeId::SINT, kSingle),
         1,
         1,
         Raw<I8>({5, 5, 5, 7, 7, 6}),
         {0x01, 0x0A, 0x02, 0x00, 0x01, 0x04, 0x01, 0x00, 0x01, 0x01},
         {}},
        {"StatusSintPair",
         STATUS_INT(TypeId::SINT, kMulti),
         1,
         2,
         Raw<I8>({1, -1, 1, -1, 2, -1}),
         {0x01, 0x02, 0x01, 0x00, 0x01, 0x02, 0x01, 0x01, 0x02, 0x00},
         {}},
        {"StatusIntJump",
         STATUS_INT(TypeId::INT, kSingle),
         2,
         1,
         Raw<I16>({1000, 1000, -24}),
         {0x01, 0xD0, 0x07, 0x01, 0x00, 0x00, 0x01, 0xFF, 0x07},
         {}},
        {"StatusIntConstant",
         STATUS_INT(TypeId::INT, kSingle),
         2,
         1,
         Raw<I16>(std::vector<I16>(300, 7)),
         {0x01, 0x0E, 0x00, 0xAB, 0x02, 0x00, 0x00},
         {}},
        {"StatusSintWrap", STATUS_INT(TypeId::SINT, kSingle), 1, 1, Raw<I8>({127, -128}), {0x01, 0xFE, 0x01, 0x02}, {}},
        {"StatusUintWrap",
         STATUS_INT(TypeId::UINT, kSingle),
         2,
         1,
         Raw<std::uint16_t>({65535, 0}),
         {0x01, 0x01, 0x00, 0x01, 0x02, 0x00},
         {}},
        {"StatusLintExtremes",
         STATUS_INT(TypeId::LINT, kSingle),
         8,
         1,
         Raw<std::int64_t>({INT64_MIN, INT64_MAX}),
         {0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01, 0x01, 0, 0, 0, 0, 0, 0, 0},
         {}},
        // CurvedInt, slope variant
        {"CurvedSint",
         CURVED_INT(TypeId::SINT, kSingle),
         1,
         1,
         Raw<I8>({0, 100, 100}),
         {0x01, 0x00, 0x00, 0x00, 0x22, 0x73},
         {}},
        {"CurvedDint",
         CURVED_INT(TypeId::DINT, kSingle),
         4,
         1,
         Raw<std::int32_t>({0, 100, 100}),
         {0x01, 0x00, 0x00, 0x00, 0x22, 0x03, 0x00, 0x00, 0x70},
         {}},
        {"CurvedLint",
         CURVED_INT(TypeId::LINT, kSingle),
         8,
         1,
         Raw<std::int64_t>({0, 100, 100}),
         {0x01, 0x00, 0x00, 0x00, 0x22, 0x03, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x20},
         {}},
        {"CurvedIntRamp",
         CURVED_INT(TypeId::INT, kSingle),
         2,
         1,
         Raw<I16>({100, 110, 120, 130, 140}),
         {0x00, 0x00, 0x00, 0x00, 0x91, 0x01, 0x08, 0x21, 0x04},
         {}},
        {"CurvedSintPair",
         CURVED_INT(TypeId::SINT, kMulti),
         1,
         2,
         Raw<I8>({1, -1, 1, -1, 2, -1}),
         {0x4C, 0x42, 0x20},
         {}},
        // CurvedInt, context variant
        {"ContextRamp",
         CONTEXT_INT(TypeId::USINT, kSingle),
         1,
         1,
         Raw<U8>({10, 12, 14, 16, 18, 20}),
         {0x01, 0x14, 0x03, 0x04, 0x02, 0x00},
         {}},
        {"ContextStep",
         CONTEXT_INT(TypeId::USINT, kSingle),
         1,
         1,
         Raw<U8>({5, 5, 5, 5, 7}),
         {0x01, 0x0A, 0x03, 0x00, 0x01, 0x04},
         {}},
        {"ContextPattern",
         CONTEXT_INT(TypeId::USINT, kSingle),
         1,
         1,
         ZeroToThreeFiveTimes(),
         {0x01, 0x00, 0x03, 0x02, 0x01, 0x05, 0x03, 0x02, 0x01, 0x05, 0x0B, 0x00},
         {}},
        {"ContextPair",
         CONTEXT_INT(TypeId::USINT, kMulti),
         1,
         2,
         Raw<U8>({1, 200, 2, 201, 3, 202}),
         {0x03, 0x02, 0x01, 0x6F, 0x02, 0x02},
         {}},
        {"ContextConstant",
         CONTEXT_INT(TypeId::USINT, kSingle),
         1,
         1,
         Bytes(10, 5),
         {0x01, 0x0A, 0x04, 0x00, 0x01, 0x09, 0x04, 0x00},
         {}},
        {"ContextZero", CONTEXT_INT(TypeId::BOOL, kSingle), 1, 1, Bytes(10, 0), {0x0A, 0x00}, {}},
        // OversampledInt and OversampledFloat
        {"OversampledSint",
         OVERSAMPLED_INT(TypeId::SINT, kSingle),
         1,
         1,
         Raw<I8>({0, 100, 100}),
         {0x01, 0x00, 0x00, 0x00, 0x22, 0x83, 0x03},
         {}},
        {"OversampledSintArray",
         OVERSAMPLED_INT(TypeId::SINT, kMulti),
         1,
         3,
         Raw<I8>({0, 100, 100}),
         {0x01, 0x00, 0x00, 0x00, 0x22, 0x83, 0x03},
         {}},
        {"OversampledReal",
         OVERSAMPLED_FLOAT(TypeId::REAL, kSingle),
         4,
         1,
         Raw<U32>({0x00000000, 0x3F800000, 0x3F800000, 0x40000000}),
         {0x16, 0xE6, 0x7F, 0x90, 0x01, 0xCF, 0x0F, 0x00, 0xFF},
         {}},
        {"OversampledRealArray",
         OVERSAMPLED_FLOAT(TypeId::REAL, kMulti),
         4,
         2,
         Raw<U32>({0x00000000, 0x3F800000, 0x3F800000, 0x40000000}),
         {0x16, 0xE6, 0x7F, 0x90, 0x01, 0xCF, 0x0F, 0x00, 0xFF},
         {}},
        // SmoothFloat
        {"SmoothReal",
         SMOOTH_FLOAT(TypeId::REAL, kSingle, 0),
         4,
         1,
         Raw<U32>({0x3F800000, 0x40000000, 0x40000000, 0x40000000, 0x40000000}),
         {0x0B, 0xF3, 0xCF, 0x5F, 0x00},
         {}},
        {"SmoothRealPair",
         SMOOTH_FLOAT(TypeId::REAL, kMulti, 0),
         4,
         2,
         Raw<U32>({0x3F800000, 0x40000000, 0x3F800000, 0x40000000}),
         {0x0B, 0xF3, 0x3F, 0x9C, 0x40, 0x07, 0x70, 0x10, 0x06},
         {}},
        {"SmoothLreal",
         SMOOTH_FLOAT(TypeId::LREAL, kSingle, 0),
         8,
         1,
         Raw<U64>({0x3FF0000000000000ull, 0x4000000000000000ull, 0x4000000000000000ull}),
         {0x0B, 0xC9, 0xFF, 0xF9, 0x5F, 0x00},
         {}},
        {"SmoothRealMask16",
         SMOOTH_FLOAT(TypeId::REAL, kSingle, 16),
         4,
         1,
         Raw<U32>({0x3F8CCCCD}),
         {0x8B, 0x35, 0xFE},
         Raw<U32>({0x3F8C0000})},
        {"SmoothRealMask24",
         SMOOTH_FLOAT(TypeId::REAL, kSingle, 24),
         4,
         1,
         Raw<U32>({0x3F800000, 0x3FC00000}),
         {0x8B, 0xF2, 0x1F, 0x4C, 0x10},
         Raw<U32>({0x3F000000, 0x3F000000})},
        // Array channels with mask 16 code 1.1 exactly; its masked history
        // never hits, so from the third value on each costs 33 bits, while
        // 1.0 (low bits zero) is all hits from its third value on.
        {"SmoothRealMask16Pair",
         SMOOTH_FLOAT(TypeId::REAL, kMulti, 16),
         4,
         2,
         Repeat(Raw<U32>({0x3F8CCCCD, 0x3F800000}), 6),
         {0x8B, 0xDE, 0xCC, 0xCC, 0xF8, 0x1F, 0x7C, 0x33, 0x33, 0x25, 0xB0, 0x66, 0x66, 0x00, 0x40, 0xCD, 0xCC,
          0x00, 0x80, 0x9A, 0x99, 0x01, 0x00, 0x35, 0x33, 0x03, 0x00, 0x00, 0x0B, 0xF3, 0x3F, 0x9C, 0x40, 0x00},
         {}},
        // CurvedFloat
        {"CurvedReal",
         CURVED_FLOAT(TypeId::REAL, kSingle, 0),
         4,
         1,
         Raw<U32>({0x00000000, 0x3F000000, 0x40000000, 0x40000000, 0x40000000}),
         {0x16, 0xE5, 0xDF, 0xB0, 0xDF, 0xBB, 0xB9, 0xE1, 0xF0, 0xF3, 0x51, 0x91, 0x99, 0x03},
         {}},
        {"CurvedLreal",
         CURVED_FLOAT(TypeId::LREAL, kSingle, 0),
         8,
         1,
         Raw<U64>({0x3FF0000000000000ull, 0x3FF0000000000000ull}),
         {0x0B, 0xC9, 0xFF, 0x07, 0xD5, 0xDF, 0x80, 0x0F},
         {}},
        {"CurvedRealFirst",
         CURVED_FLOAT(TypeId::REAL, kMulti, 8),
         4,
         2,
         Raw<U32>({0x3F800000, 0}),
         {0x0B, 0xF3, 0x07, 0x00},
         {}},
        {"CurvedRealMask4",
         CURVED_FLOAT(TypeId::REAL, kSingle, 4),
         4,
         1,
         Raw<U32>({0x3F800007}),
         {0x0B, 0xF3, 0x07},
         Raw<U32>({0x3F800000})},
        {"CurvedRealMask4Pair",
         CURVED_FLOAT(TypeId::REAL, kMulti, 4),
         4,
         2,
         Raw<U32>({0x00000000, 0x3F800007}),
         {0x00, 0x8B, 0x7E, 0x00, 0x00, 0xF8, 0x03},
         {}},
    };
}

class FormatTest : public ::testing::TestWithParam<FormatCase> {};

// The decoder is fed the expected bytes, not the encoder's output. Encoder and decoder are thus
// held to the format separately, and a change made alike in both still fails.
TEST_P(FormatTest, EncodesTheFormatBytesAndDecodesThem) {
    const FormatCase& c = GetParam();
    const Bytes encoded = EncodeBlock(c.encoder, c.channels, c.elementSize, c.values);
    EXPECT_EQ(Hex(encoded), Hex(c.expected));
    // For SmoothRealPair this is 16 / (4 * 2) = 2 samples. The count has to be passed in because
    // the decoder is told how many values to produce.
    const std::uint64_t samples = c.values.size() / (c.elementSize * c.channels);
    DecoderHarness decoder(c.decoder, c.channels, c.elementSize);
    EXPECT_EQ(Hex(decoder.Decode(c.expected, samples)), Hex(c.decoded.empty() ? c.values : c.decoded));
    EXPECT_FALSE(decoder.overrun());
}

// The name generator makes each case show up as
// Examples/FormatTest.EncodesTheFormatBytesAndDecodesThem/ followed by its own name, so one format
// can be run with a filter.
INSTANTIATE_TEST_SUITE_P(Examples, FormatTest, ::testing::ValuesIn(FormatCases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(StatusIntTest, BlocksContinueUntilReset) {
    EncoderHarness encoder(EncoderOf(&PushStatusIntEncoder, TypeId::SINT, kSingle), 1, 1);
    encoder.Encode(Raw<std::int8_t>({5, 5, 5, 7, 7, 6}));
    // The first block ended at 6, and the second starts from there: two differences of 0 and one
    // of +1. From a fresh state it would have to start with the value 6 itself, as 01 0C.
    EXPECT_EQ(Hex(encoder.Encode(Raw<std::int8_t>({6, 6, 7}))), "02 00 01 02");
    // Signed and unsigned types of a width give the same bytes.
    const Bytes values = Raw<std::uint16_t>({0xFFFF, 3, 0x8000, 0x8000});
    EXPECT_EQ(Hex(EncodeBlock(EncoderOf(&PushStatusIntEncoder, TypeId::INT, kSingle), 1, 2, values)),
              Hex(EncodeBlock(EncoderOf(&PushStatusIntEncoder, TypeId::UINT, kSingle), 1, 2, values)));
    CodecEncoderSet set;
    // Integer width alone does not decide: the unsigned one-byte type is refused just like REAL.
    // The caller has to compare the index with kNoCodecStage before using it.
    EXPECT_EQ(PushStatusIntEncoder(set, TypeId::USINT, kSingle), kNoCodecStage);
    EXPECT_EQ(PushStatusIntEncoder(set, TypeId::REAL, kSingle), kNoCodecStage);
}

TEST(CurvedIntTest, ChannelsAlignAndPredictionsWrap) {
    // Three channels of one sample, 3-bit codes each: three bytes, not two.
    const Bytes three =
        EncodeBlock(EncoderOf(&PushCurvedIntEncoder, TypeId::SINT, kMulti), 3, 1, Raw<std::int8_t>({1, 1, 1}));
    EXPECT_EQ(three.size(), 3u);
    // SINT previous 120 with slope 10 predicts -126; 127 is then -3 away.
    // From zero: 120 escapes (slope 7, meanError 3), so feed a ramp instead
    // and check only that the wrap round-trips.
    std::vector<std::int8_t> ramp;
    // The cast wraps the ramp into the SINT range: i = 13 gives 130, stored as -126. Predictions
    // and residuals therefore have to wrap in eight bits in the same way on both sides.
    for (int i = 0; i < 60; ++i)
        ramp.push_back(static_cast<std::int8_t>(i * 10));
    const Bytes encoded = EncodeBlock(EncoderOf(&PushCurvedIntEncoder, TypeId::SINT, kSingle), 1, 1, Raw(ramp));
    EXPECT_EQ(Hex(DecodeBlock(DecoderOf(&PushCurvedIntDecoder, TypeId::SINT, kSingle), 1, 1, ramp.size(), encoded)),
              Hex(Raw(ramp)));
    // Once the data ends every value follows the line previous + slope.
    DecoderHarness decoder(DecoderOf(&PushCurvedIntDecoder, TypeId::INT, kSingle), 1, 2);
    // These are the bytes of the CurvedIntRamp case. They leave the decoder at 140 with a slope
    // that has adapted to 6, not yet to the true step of 10.
    decoder.Decode({0x00, 0x00, 0x00, 0x00, 0x91, 0x01, 0x08, 0x21, 0x04}, 5);
    // The state carries over from the first call. Without input each residual counts as zero, so
    // the line goes on as 140 + 6 = 146, then 152 and 158.
    EXPECT_EQ(Hex(decoder.Decode({}, 3)), Hex(Raw<std::int16_t>({146, 152, 158})));
    EXPECT_TRUE(decoder.overrun());
}

TEST(ContextIntTest, ScratchMemoryIsAskedForAndBound) {
    CodecEncoderSet set;
    const std::uint32_t index = PushCurvedIntContextEncoder(set, TypeId::DINT, kMulti);
    const CodecStage& stage = set.Stages()[index];
    // Raw memory takes the place of the state that a prepared set would supply. Construct must run
    // on it before any other operation of the stage.
    alignas(32) std::uint8_t state[64] = {};
    stage.stateOps->Construct(state, 3, 0);
    // The request grows with the number of channels, 1024 bytes for each of the three.
    EXPECT_EQ(stage.stateOps->ExtraBufferBytes(state), 3u * 1024u);
    // Without memory the stage writes nothing instead of touching a table.
    Bytes out(64);
    BitStreamWriter writer(out.data(), 64);
    const Bytes values = Raw<std::int32_t>({1, 2, 3});
    stage.stateOps->AttachBuffer(state, nullptr, 0);
    // The stride of 12 bytes is one sample of three DINT values, and one sample is encoded.
    stage.ops->Encode(state, values.data(), 12, 1, writer);
    // Finished bytes and pending bits are added because a few bits could sit in the accumulator
    // while the length is still zero.
    EXPECT_EQ(writer.length + writer.bitCount, 0u);
    // The state lives in a plain byte array, so no destructor runs by itself; this call is the
    // counterpart of Construct.
    stage.stateOps->Destroy(state);
}

TEST(CurvedFloatTest, AConstantSignalNeverSettlesIntoHits) {
    // 1.0 over and over: no value is a hit, and from the 472nd on the slope
    // stays 31 below and every value costs 33 bits, still coded exactly.
    CodecEncoderSet set;
    const CodecStage stage = set.Stages()[PushCurvedFloatEncoder(set, TypeId::REAL, kSingle, 0)];
    alignas(32) std::uint8_t state[64] = {};
    stage.stateOps->Construct(state, 1, 0);
    // Room for the worst case: 600 values at the longest REAL window code of 44 bits take 3300
    // bytes, so the writer cannot run full and distort the costs measured below.
    Bytes out(8192);
    BitStreamWriter writer(out.data(), 8192);
    const std::uint32_t one = 0x3F800000;
    for (int i = 0; i < 600; ++i) {
        // The position in bits includes the pending ones, so the difference across one call is the
        // exact cost of one value, even if no byte was completed.
        const std::uint64_t before = writer.length * 8ull + writer.bitCount;
        stage.ops->Encode(state, &one, 4, 1, writer);
        const std::uint64_t cost = writer.length * 8ull + writer.bitCount - before;
        // A hit costs one bit, so a cost above 1 proves that this value was not one.
        EXPECT_GT(cost, 1u) << i;
        // The index starts at 0, so 471 is the 472nd value.
        if (i >= 471) {
            EXPECT_EQ(cost, 33u) << i;
        }
    }
    writer.AlignToByte();
    writer.FlushPending();
    out.resize(writer.length);
    EXPECT_EQ(
        Hex(DecodeBlock(DecoderOf(&PushCurvedFloatDecoder, TypeId::REAL, kSingle, std::uint8_t{0}), 1, 4, 600, out)),
        Hex(Repeat(Raw<std::uint32_t>({one}), 600)));
}

}  // namespace
}  // namespace QvMeasSrv::codec_formats_test

#undef STATUS_INT
#undef CURVED_INT
#undef CONTEXT_INT
#undef OVERSAMPLED_INT
#undef OVERSAMPLED_FLOAT
#undef SMOOTH_FLOAT
#undef CURVED_FLOAT
