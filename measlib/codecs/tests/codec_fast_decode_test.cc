// The float decoders and the Rice-coded integer decoders read most values
// through a fast cursor over the data and the last ones through the bit
// reader. Both must read every stream,
// damaged ones included, exactly alike: the same values, the same bits.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <string>

#include "measlib/codecs/codec_families.h"
#include "stage_harness.h"

namespace QvMeasSrv::codec_fast_decode_test {
namespace {

using Bytes = HarnessBytes;

struct FloatStage {
    const char* name;
    std::uint32_t (*encoder)(CodecEncoderSet&, TypeId, CodecVariant, std::uint8_t);
    std::uint32_t (*decoder)(CodecDecoderSet&, TypeId, CodecVariant, std::uint8_t);
};

const FloatStage kStages[] = {
    {"SmoothFloat", &PushSmoothFloatEncoder, &PushSmoothFloatDecoder},
    {"CurvedFloat", &PushCurvedFloatEncoder, &PushCurvedFloatDecoder},
    {"NoisyFloat", &PushNoisyFloatEncoder, &PushNoisyFloatDecoder},
    {"PeriodicFloat", &PushPeriodicFloatEncoder, &PushPeriodicFloatDecoder},
};

// A noisy sine with steps, as patterns of the width.
Bytes Signal(TypeId type, std::size_t count, std::mt19937_64& random) {
    std::normal_distribution<double> noise(0.0, 0.3);
    const std::uint32_t w = TypeWidth(type);
    Bytes out(count * w);
    for (std::size_t i = 0; i < count; ++i) {
        const double v = 100.0 * std::sin(0.05 * i) + noise(random) + (i / 97 % 2 == 0 ? 0 : 5000);
        if (w == 4) {
            const float f = static_cast<float>(v);
            std::memcpy(&out[i * 4], &f, 4);
        } else {
            std::memcpy(&out[i * 8], &v, 8);
        }
    }
    return out;
}

// Long runs of one value between steps: the decoders read runs of hits in
// one step once the channel is steady.
Bytes Runs(TypeId type, std::size_t count, std::mt19937_64& random) {
    const std::uint32_t w = TypeWidth(type);
    Bytes out(count * w);
    double level = 0;
    for (std::size_t i = 0; i < count; ++i) {
        if (random() % 90 == 0)
            level = static_cast<double>(random() % 1000) / 7.0;
        if (w == 4) {
            const float f = static_cast<float>(level);
            std::memcpy(&out[i * 4], &f, 4);
        } else {
            std::memcpy(&out[i * 8], &level, 8);
        }
    }
    return out;
}

TEST(FastDecodeTest, FastAndReaderDecodingAgreeOnEveryStream) {
    CodecDecoderSet holders;
    // A history of one value keeps the last value in a register.
    for (const CodecParamHolder* period : {holders.AddPeriod(7), holders.AddPeriod(1)})
        for (const FloatStage& stage : kStages) {
            for (TypeId type : {TypeId::REAL, TypeId::LREAL}) {
                for (std::uint32_t channels : {1u, 3u}) {
                    for (std::uint8_t mask : {0, 12}) {
                        const CodecVariant variant = channels > 1 ? CodecVariant::MultiChannel : CodecVariant::Single;
                        const std::uint32_t w = TypeWidth(type);
                        const std::string label = std::string(stage.name) + (w == 4 ? " REAL" : " LREAL") +
                                                  (channels > 1 ? " multi" : " single") + " mask " +
                                                  std::to_string(mask) + " period " +
                                                  std::to_string(*period->Get<std::uint32_t>());
                        auto push = [&](CodecDecoderSet& s) { return stage.decoder(s, type, variant, mask); };
                        std::mt19937_64 random(11);
                        const std::size_t samples = 700;
                        EncoderHarness encoder(
                            [&](CodecEncoderSet& s) { return stage.encoder(s, type, variant, mask); }, channels, w,
                            period);
                        for (auto* signal : {&Signal, &Runs}) {
                            const Bytes valid = encoder.Encode(signal(type, samples * channels, random));
                            // Damaged: a few bytes changed; random bytes throughout.
                            Bytes damaged = valid;
                            for (int i = 0; i < 12 && !damaged.empty(); ++i)
                                damaged[random() % damaged.size()] = static_cast<std::uint8_t>(random());
                            Bytes noise(valid.size());
                            for (std::uint8_t& b : noise)
                                b = static_cast<std::uint8_t>(random() % 3 == 0 ? 0 : random());
                            for (const Bytes* data :
                                 {&valid, static_cast<const Bytes*>(&damaged), static_cast<const Bytes*>(&noise)}) {
                                DecoderHarness fast(push, channels, w, period);
                                DecoderHarness slow(push, channels, w, period);
                                EXPECT_EQ(Hex(fast.Decode(*data, samples)), Hex(slow.Decode(*data, samples, true)))
                                    << label;
                                EXPECT_EQ(fast.bitsRead(), slow.bitsRead()) << label;
                                EXPECT_TRUE(fast.outputIntact()) << label;
                            }
                        }
                    }
                }
            }
        }
}

// Value patterns the fast paths must carry bit for bit: a case gives the
// i-th pattern of a block (of the width's low bits).
struct EdgeCase {
    const char* name;
    std::uint64_t (*pattern)(std::size_t i, std::uint32_t width, std::mt19937_64& random);
};

std::uint64_t AsPattern(double v, std::uint32_t width) {
    if (width == 4) {
        const float f = static_cast<float>(v);
        std::uint32_t p;
        std::memcpy(&p, &f, 4);
        return p;
    }
    std::uint64_t p;
    std::memcpy(&p, &v, 8);
    return p;
}

const EdgeCase kEdgeCases[] = {
    {"all equal", [](std::size_t, std::uint32_t w, std::mt19937_64&) { return AsPattern(3.25, w); }},
    {"special values",
     [](std::size_t i, std::uint32_t w, std::mt19937_64&) -> std::uint64_t {
         const bool d = w == 8;
         const std::uint64_t patterns[] = {
             d ? 0x7FF8000000000000ull : 0x7FC00000u,  // quiet NaN
             d ? 0x7FF0000000000001ull : 0x7F800001u,  // signalling NaN
             d ? 0xFFF80000DEADBEEFull : 0xFFC0BEEFu,  // negative NaN with payload
             d ? 0x7FF0000000000000ull : 0x7F800000u,  // +inf
             d ? 0xFFF0000000000000ull : 0xFF800000u,  // -inf
             d ? 0x8000000000000000ull : 0x80000000u,  // -0.0
             0,                                        // +0.0
             1,                                        // smallest denormal
             d ? 0x000FFFFFFFFFFFFFull : 0x007FFFFFu,  // largest denormal
             d ? 0x7FEFFFFFFFFFFFFFull : 0x7F7FFFFFu,  // largest finite
             d ? 0xFFEFFFFFFFFFFFFFull : 0xFF7FFFFFu,  // its negative
         };
         return patterns[i % (sizeof patterns / sizeof patterns[0])];
     }},
    {"denormals",
     [](std::size_t, std::uint32_t w, std::mt19937_64& random) -> std::uint64_t {
         return w == 8 ? random() & 0x800FFFFFFFFFFFFFull : random() & 0x807FFFFFu;
     }},
    {"random bits",
     [](std::size_t, std::uint32_t w, std::mt19937_64& random) -> std::uint64_t {
         return w == 8 ? random() : random() & 0xFFFFFFFFu;
     }},
    // Runs of 1 to 130 equal values: hit runs shorter and longer than one
    // 64-bit load, ending on and off groups of four and at the block's end.
    {"runs of every length",
     [](std::size_t i, std::uint32_t w, std::mt19937_64&) {
         std::size_t run = 1, start = 0;
         while (start + run <= i) {
             start += run;
             run = run % 130 + 1;
         }
         return AsPattern(static_cast<double>(run) * 1.5 - 7.0, w);
     }},
    {"one change at the end",
     [](std::size_t i, std::uint32_t w, std::mt19937_64&) { return AsPattern(i % 300 == 299 ? -1e-300 : 0.0, w); }},
};

// Every edge case round trips through each float decoder, lossless and at
// every block length around the groups and loads the fast paths take; the
// fast and the reader's decoding agree; a stream cut short is marked as
// overrun.
TEST(FastDecodeTest, EdgeValuesRoundTripAtEveryBlockLength) {
    CodecDecoderSet holders;
    for (const CodecParamHolder* period : {holders.AddPeriod(1), holders.AddPeriod(7)})
        for (const FloatStage& stage : kStages)
            for (TypeId type : {TypeId::REAL, TypeId::LREAL})
                for (std::uint32_t channels : {1u, 3u})
                    for (const EdgeCase& edge : kEdgeCases)
                        for (std::size_t samples : {0, 1, 2, 3, 4, 5, 57, 58, 64, 65, 300, 1024}) {
                            if (samples == 1024 && channels > 1)
                                continue;  // one block of the writer's batch
                            const CodecVariant variant =
                                channels > 1 ? CodecVariant::MultiChannel : CodecVariant::Single;
                            const std::uint32_t w = TypeWidth(type);
                            const std::string label = std::string(stage.name) + (w == 4 ? " REAL " : " LREAL ") +
                                                      edge.name + " channels " + std::to_string(channels) +
                                                      " samples " + std::to_string(samples) + " period " +
                                                      std::to_string(*period->Get<std::uint32_t>());
                            std::mt19937_64 random(samples * 31 + channels);
                            Bytes values(samples * channels * w);
                            for (std::size_t i = 0; i < samples * channels; ++i) {
                                const std::uint64_t p = edge.pattern(i / channels, w, random);
                                std::memcpy(&values[i * w], &p, w);
                            }
                            auto push = [&](CodecDecoderSet& s) { return stage.decoder(s, type, variant, 0); };
                            EncoderHarness encoder(
                                [&](CodecEncoderSet& s) { return stage.encoder(s, type, variant, 0); }, channels, w,
                                period);
                            const Bytes coded = encoder.Encode(values);
                            DecoderHarness fast(push, channels, w, period);
                            DecoderHarness slow(push, channels, w, period);
                            EXPECT_TRUE(fast.Decode(coded, samples) == values) << label;
                            EXPECT_FALSE(fast.overrun()) << label;
                            EXPECT_TRUE(fast.outputIntact()) << label;
                            EXPECT_TRUE(slow.Decode(coded, samples, true) == values) << label;
                            EXPECT_EQ(fast.bitsRead(), slow.bitsRead()) << label;
                            if (coded.empty())
                                continue;
                            // The last byte missing: the values it held cannot be read.
                            const Bytes cut(coded.begin(), coded.end() - 1);
                            DecoderHarness shortened(push, channels, w, period);
                            DecoderHarness shortenedSlow(push, channels, w, period);
                            EXPECT_EQ(Hex(shortened.Decode(cut, samples)),
                                      Hex(shortenedSlow.Decode(cut, samples, true)))
                                << label;
                            EXPECT_EQ(shortened.overrun(), fast.bitsRead() > cut.size() * 8) << label;
                            EXPECT_TRUE(shortened.outputIntact()) << label;
                        }
}

// The integer families read their codes through the fast cursor too, the
// Rice-coded residuals (NoisyInt, PeriodicInt, CurvedInt) and the runs
// (LinearInt, QuantizedInt, StatusInt; count fields of one to three bytes):
// on valid, damaged and shortened streams, starting at a byte or within one,
// at every width and at block
// lengths around the cursor's loads, both ways give the same values and
// stop at the same bit; valid streams round trip.
struct IntStage {
    const char* name;
    std::uint32_t (*encoder)(CodecEncoderSet&, TypeId, CodecVariant);
    std::uint32_t (*decoder)(CodecDecoderSet&, TypeId, CodecVariant);
};

const IntStage kIntStages[] = {
    {"NoisyInt", &PushNoisyIntEncoder, &PushNoisyIntDecoder},
    {"PeriodicInt", &PushPeriodicIntEncoder, &PushPeriodicIntDecoder},
    {"CurvedInt", &PushCurvedIntEncoder, &PushCurvedIntDecoder},
    {"LinearInt", &PushLinearIntEncoder, &PushLinearIntDecoder},
    {"QuantizedInt", &PushQuantizedIntEncoder, &PushQuantizedIntDecoder},
    {"StatusInt", &PushStatusIntEncoder, &PushStatusIntDecoder},
};

// Integer values of `w` bytes: a noisy ramp with steps, long runs, random
// bits (residuals that take the escape code), the extremes, a straight
// line (one run as long as the block, up to 16,500 values, and others after
// it) and counters of changing steps between bursts of noise.
Bytes IntSignal(int kind, std::uint32_t w, std::size_t count, std::mt19937_64& random) {
    Bytes out(count * w);
    std::int64_t level = 0;
    std::int64_t step = 1;
    for (std::size_t i = 0; i < count; ++i) {
        std::uint64_t v = 0;
        switch (kind) {
            case 0:
                v = static_cast<std::uint64_t>(3 * static_cast<std::int64_t>(i) + (random() % 9) - 4 +
                                               (i / 97 % 2) * 5000);
                break;
            case 1:
                if (random() % 90 == 0)
                    level = static_cast<std::int64_t>(random() % 100000) - 50000;
                v = static_cast<std::uint64_t>(level);
                break;
            case 2: v = random(); break;
            case 3: v = i % 3 == 0 ? ~0ull : (i % 3 == 1 ? 0 : 1ull << (8 * w - 1)); break;
            case 4: v = i < 16500 ? 5 + 3 * i : 7 * i; break;
            default:
                // Steady steps, a new one now and then, between bursts of
                // noise: repeated codes that start and stop anywhere.
                if (random() % 40 == 0)
                    step = static_cast<std::int64_t>(random() % 7) - 3;
                level += random() % 50 < 3 ? static_cast<std::int64_t>(random() % 2000) : step;
                v = static_cast<std::uint64_t>(level);
                break;
        }
        std::memcpy(&out[i * w], &v, w);  // the low bytes (little-endian host)
    }
    return out;
}

// `bytes` read `lead` bits later: as many bits of ones before them, the
// last byte's spare bits zero.
Bytes ShiftedBits(const Bytes& bytes, std::uint32_t lead) {
    Bytes out(bytes.size() + 1, 0);
    out[0] = static_cast<std::uint8_t>((1u << lead) - 1);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        out[i] = static_cast<std::uint8_t>(out[i] | (bytes[i] << lead));
        out[i + 1] = static_cast<std::uint8_t>(bytes[i] >> (8 - lead));
    }
    return out;
}

TEST(FastDecodeTest, IntegerFamiliesReadAlikeBothWays) {
    CodecDecoderSet holders;
    // PeriodicInt at a Period of one value (kept in a register), of a few
    // and of a longer ring, each over every block length.
    const CodecParamHolder* periods[] = {holders.AddPeriod(1), holders.AddPeriod(7), holders.AddPeriod(40)};
    for (const IntStage& stage : kIntStages)
        for (TypeId type : {TypeId::SINT, TypeId::UINT, TypeId::DINT, TypeId::LINT})
            for (std::uint32_t channels : {1u, 3u})
                for (int kind = 0; kind < 6; ++kind)
                    for (std::size_t samples : {1, 5, 57, 64, 65, 700, 17000}) {
                        if (samples == 17000 && (kind != 4 || channels > 1))
                            continue;  // a run count of three bytes
                        const std::uint32_t w = TypeWidth(type);
                        const CodecVariant variant = channels > 1 ? CodecVariant::MultiChannel : CodecVariant::Single;
                        const std::size_t p = (samples + static_cast<std::size_t>(kind)) % 3;
                        const CodecParamHolder* period = periods[p];
                        const std::string label = std::string(stage.name) + " width " + std::to_string(w) +
                                                  " channels " + std::to_string(channels) + " signal " +
                                                  std::to_string(kind) + " samples " + std::to_string(samples) +
                                                  " period " + std::to_string(*period->Get<std::uint32_t>());
                        std::mt19937_64 random(samples * 7 + static_cast<std::size_t>(kind));
                        auto push = [&](CodecDecoderSet& s) { return stage.decoder(s, type, variant); };
                        EncoderHarness encoder([&](CodecEncoderSet& s) { return stage.encoder(s, type, variant); },
                                               channels, w, period);
                        const Bytes values = IntSignal(kind, w, samples * channels, random);
                        const Bytes valid = encoder.Encode(values);
                        Bytes damaged = valid;
                        for (int i = 0; i < 12 && !damaged.empty(); ++i)
                            damaged[random() % damaged.size()] = static_cast<std::uint8_t>(random());
                        Bytes noise(valid.size());
                        for (std::uint8_t& b : noise)
                            b = static_cast<std::uint8_t>(random() % 3 == 0 ? 0 : random());
                        const Bytes cut = valid.empty() ? valid : Bytes(valid.begin(), valid.end() - 1);
                        // The same streams 5 bits into their first byte too
                        // (an array's channels are padded to whole bytes
                        // from there, so only a single one round trips).
                        const Bytes late = ShiftedBits(valid, 5);
                        const Bytes lateCut = ShiftedBits(cut, 5);
                        const struct {
                            const Bytes* data;
                            std::uint32_t lead;
                        } streams[] = {{&valid, 0}, {&damaged, 0}, {&noise, 0}, {&cut, 0}, {&late, 5}, {&lateCut, 5}};
                        for (const auto& stream : streams) {
                            DecoderHarness fast(push, channels, w, period);
                            DecoderHarness slow(push, channels, w, period);
                            const Bytes got = fast.Decode(*stream.data, samples, false, stream.lead);
                            EXPECT_EQ(Hex(got), Hex(slow.Decode(*stream.data, samples, true, stream.lead)))
                                << label << " lead " << stream.lead;
                            EXPECT_EQ(fast.bitsRead(), slow.bitsRead()) << label << " lead " << stream.lead;
                            EXPECT_TRUE(fast.outputIntact()) << label;
                            if (stream.data == &valid || (stream.data == &late && channels == 1)) {
                                EXPECT_TRUE(got == values) << label << " lead " << stream.lead;
                                EXPECT_FALSE(fast.overrun()) << label << " lead " << stream.lead;
                            }
                        }
                        // A QuantizedInt run of length 0 (never written) marks
                        // the data as damaged, read either way.
                        if (std::string(stage.name) == "QuantizedInt" && !valid.empty()) {
                            Bytes zero = valid;
                            zero[0] = 0;
                            DecoderHarness fast(push, channels, w, period);
                            fast.Decode(zero, samples);
                            EXPECT_TRUE(fast.overrun()) << label;
                        }
                    }
}

// A channel's state goes on from one block to the next (the prediction and
// the Rice sums; a PeriodicInt channel of Period 1 holds its value before
// in a register meanwhile): blocks coded one after another read back
// alike both ways.
TEST(FastDecodeTest, RiceCodedChannelsCarryTheirStateFromBlockToBlock) {
    CodecDecoderSet holders;
    const CodecParamHolder* periods[] = {holders.AddPeriod(1), holders.AddPeriod(7), holders.AddPeriod(40)};
    for (const IntStage& stage : kIntStages) {
        const std::string name = stage.name;
        if (name != "NoisyInt" && name != "PeriodicInt" && name != "CurvedInt")
            continue;
        for (const CodecParamHolder* period : periods)
            for (TypeId type : {TypeId::INT, TypeId::LINT})
                for (std::uint32_t channels : {1u, 3u}) {
                    const std::uint32_t w = TypeWidth(type);
                    const CodecVariant variant = channels > 1 ? CodecVariant::MultiChannel : CodecVariant::Single;
                    const std::string label = name + " period " + std::to_string(*period->Get<std::uint32_t>()) +
                                              " width " + std::to_string(w) + " channels " + std::to_string(channels);
                    auto push = [&](CodecDecoderSet& s) { return stage.decoder(s, type, variant); };
                    EncoderHarness encoder([&](CodecEncoderSet& s) { return stage.encoder(s, type, variant); },
                                           channels, w, period);
                    DecoderHarness fast(push, channels, w, period);
                    DecoderHarness slow(push, channels, w, period);
                    std::mt19937_64 random(w * 31 + channels);
                    for (int block = 0; block < 4; ++block) {
                        const std::size_t samples = 300 + 37 * static_cast<std::size_t>(block);
                        const Bytes values = IntSignal(block % 2 == 0 ? 0 : 5, w, samples * channels, random);
                        const Bytes coded = encoder.Encode(values);
                        EXPECT_TRUE(fast.Decode(coded, samples) == values) << label << " block " << block;
                        EXPECT_TRUE(slow.Decode(coded, samples, true) == values) << label << " block " << block;
                    }
                }
    }
}

}  // namespace
}  // namespace QvMeasSrv::codec_fast_decode_test
