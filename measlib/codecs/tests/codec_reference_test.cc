// Streams made without the library's encoders: plain models of the formats,
// written bit by bit into a list of bits, for the families that predict and
// code residuals. The encoders must produce the same bytes and the decoders
// must read them back, for every width and both variants.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "measlib/codecs/codec_families.h"
#include "stage_harness.h"

namespace QvMeasSrv::codec_reference_test {
namespace {

using Bytes = std::vector<std::uint8_t>;

// ---- A bit list and W-bit arithmetic ------------------------------------------

class BitList {
  public:
    // Appends the low `width` bits of value, least significant first, so Put(6, 3) adds 0, 1, 1.
    // Higher bits are ignored, which lets callers pass a whole value and keep just its tail; width
    // 0 adds nothing, and width must not exceed 64.
    void Put(std::uint64_t value, unsigned width) {
        for (unsigned i = 0; i < width; ++i)
            bits_.push_back(static_cast<std::uint8_t>((value >> i) & 1));
    }
    void Zeros(std::uint64_t n) { bits_.insert(bits_.end(), n, 0); }
    void Align() {
        while (bits_.size() % 8 != 0)
            bits_.push_back(0);
    }
    // Bit i lands in byte i / 8 at position i % 8, so the first bit put is the lowest bit of the
    // first byte. A partial last byte is filled with zeros.
    Bytes ToBytes() const {
        Bytes out((bits_.size() + 7) / 8, 0);
        for (std::size_t i = 0; i < bits_.size(); ++i)
            out[i / 8] |= static_cast<std::uint8_t>(bits_[i] << (i % 8));
        return out;
    }

  private:
    // One element per bit, each 0 or 1; packing happens in ToBytes.
    std::vector<std::uint8_t> bits_;
};

// W-bit values travel in the low bits of a 64-bit unsigned word, so sums and differences may run
// over freely and are cut back by Wrap. The models rely on this wraparound: a difference that
// overflows W bits still restores the right value when added back modulo 2^W.
struct Width {
    unsigned bits;
    // 64 needs its own branch because shifting a 64-bit one by 64 is undefined.
    std::uint64_t Mask() const { return bits == 64 ? ~0ull : (1ull << bits) - 1; }
    std::uint64_t Wrap(std::uint64_t x) const { return x & Mask(); }
    // Reads the low W bits as two's complement. With 8 bits, 0xFF has its top bit set and becomes
    // 255 - 256 = -1.
    std::int64_t Signed(std::uint64_t x) const {
        x = Wrap(x);
        return bits == 64 ? static_cast<std::int64_t>(x)
                          : static_cast<std::int64_t>(x) - ((x >> (bits - 1)) != 0 ? (1ll << bits) : 0);
    }
    // Arithmetic shift of the W-bit value, wrapped back to W bits.
    std::uint64_t Shift(std::uint64_t x, unsigned n) const { return Wrap(static_cast<std::uint64_t>(Signed(x) >> n)); }
    // Folds signed errors into small unsigned codes: 0, -1, 1, -2 become 0, 1, 2, 3. The sign is
    // taken from the W-bit value, so e may arrive unwrapped.
    std::uint64_t ZigZag(std::uint64_t e) const { return Wrap((e << 1) ^ static_cast<std::uint64_t>(Signed(e) >> 63)); }
    // Counts from bit W - 1 down, not from bit 63: for 8 bits, 0x10 gives 3. Zero gives W.
    unsigned LeadingZeros(std::uint64_t x) const {
        unsigned n = 0;
        for (int b = static_cast<int>(bits) - 1; b >= 0 && ((x >> b) & 1) == 0; --b)
            ++n;
        return n;
    }
};

// x must not be zero, or the loop would never meet a set bit and would shift past the word.
// WindowModel handles equal values before it calls this.
unsigned TrailingZeros(std::uint64_t x) {
    unsigned n = 0;
    while (((x >> n) & 1) == 0)
        ++n;
    return n;
}

// ---- Models ------------------------------------------------------------------

// One predictor per channel; the model codes channel c's values in order.
using ChannelModel = std::function<void(BitList& out, const std::vector<std::uint64_t>& values)>;

// Values are sample-major; multi-channel streams align after every channel.
Bytes ModelStream(const std::vector<std::uint64_t>& values, unsigned channels, bool multi, const ChannelModel& model) {
    BitList out;
    const std::size_t samples = values.size() / channels;
    for (unsigned c = 0; c < channels; ++c) {
        std::vector<std::uint64_t> channel;
        for (std::size_t k = 0; k < samples; ++k)
            channel.push_back(values[k * channels + c]);
        // Each call builds its predictor state afresh, so nothing learned on one channel reaches
        // the next.
        model(out, channel);
        if (multi)
            out.Align();
    }
    return out.ToBytes();
}

// The count goes out in groups of seven bits, lowest group first, with the top bit of a byte set
// while more follow: 300 becomes 0xAC 0x02. The value follows at full width, low byte first.
void PutRun(BitList& out, std::uint32_t count, std::uint64_t value, unsigned bytes) {
    while (count >= 0x80) {
        out.Put((count & 0x7F) | 0x80, 8);
        count >>= 7;
    }
    out.Put(count, 8);
    out.Put(value, 8 * bytes);
}

// Residual runs: `residual` gives the zigzag code of each value in turn.
void Runs(BitList& out, const std::vector<std::uint64_t>& values, unsigned bytes,
          const std::function<std::uint64_t(std::uint64_t)>& residual) {
    std::uint64_t code = 0;
    std::uint32_t length = 0;
    for (std::uint64_t x : values) {
        // Called exactly once per value and in order, because the lambdas passed in advance their
        // predictor state on each call.
        const std::uint64_t r = residual(x);
        // Length 0 means no run is open yet. Without that test a first residual of 0 would match
        // the initial code and be counted into a run that never started.
        if (length != 0 && r == code) {
            ++length;
            continue;
        }
        if (length != 0)
            PutRun(out, length, code, bytes);
        code = r;
        length = 1;
    }
    // Writes the run still open at the end; empty input leaves length at 0 and produces no bytes.
    if (length != 0)
        PutRun(out, length, code, bytes);
}

// Rice coding whose parameter k follows the recent size of the codes. The state is a decaying
// total worth about 32 values: narrow widths add up the codes themselves, while 64-bit adds up
// their bit lengths, which cannot overflow the way a total of 64-bit codes could.
struct RiceModel {
    Width w;
    std::uint64_t sum = 0;
    std::uint64_t lengths = 0;
    // k comes from the state before z is added, since a decoder has to know k before it can read
    // z.
    void Code(BitList& out, std::uint64_t z) {
        unsigned k = 0;
        if (w.bits == 64) {
            if (lengths >= 32)
                k = static_cast<unsigned>((lengths >> 5) - 1);
            lengths = lengths + (64 - std::countl_zero(z)) - (lengths >> 5);
        } else {
            // Below 32 the shifted average would be 0 and its bit width minus one would go
            // negative, so k stays 0. A sum of 320 gives an average of 10, bit width 4 and k = 3.
            if (sum >= 32)
                k = static_cast<unsigned>(std::bit_width(sum >> 5) - 1);
            sum = sum + z - (sum >> 5);
        }
        // The quotient is sent as that many zeros and a closing 1, then the low k bits of z. With
        // z = 45 and k = 3, q is 5: five zeros, a one, then 5 in three bits.
        const std::uint64_t q = z >> k;
        if (q < 32) {
            out.Zeros(q);
            out.Put(1, 1);
            out.Put(z, k);
        } else {
            // Ordinary quotients stop at 31, so 32 zeros mark an escape and z follows in all W
            // bits. This caps a code at 33 + W bits however badly k fits.
            out.Zeros(32);
            out.Put(1, 1);
            out.Put(z, w.bits);
        }
    }
};

// Codes a value as its XOR with the prediction, sending just a window of bits between lz leading
// and tz trailing zeros. The window persists between calls, so values with a similar error need
// not describe it again.
struct WindowModel {
    Width w;
    unsigned lz;
    unsigned tz = 0;
    // Starting lz at W forces the first non-zero XOR to open a window, as its own leading zero
    // count is below W.
    explicit WindowModel(Width width) : w(width), lz(width.bits) {}
    void Code(BitList& out, std::uint64_t c, std::uint64_t p) {
        // Both header fields hold at most W - 1, so 5 bits do for 32 and 6 for 64.
        const unsigned f = w.bits == 32 ? 5 : 6;
        // A correct prediction costs a single 0 bit and leaves the window alone.
        if (c == p) {
            out.Put(0, 1);
            return;
        }
        const std::uint64_t x = c ^ p;
        const unsigned l = w.LeadingZeros(x);
        const unsigned t = TrailingZeros(x);
        out.Put(1, 1);
        // A new window is needed as soon as a set bit falls outside the old one on either side.
        // For a 32-bit XOR of 0x00012300, l = 15 and t = 8, so the length field holds 8 and 0x123
        // follows in 9 bits.
        if (l < lz || t < tz) {
            out.Put(1, 1);
            out.Put(l, f);
            out.Put(w.bits - l - t - 1, f);
            out.Put(x >> t, w.bits - l - t);
            lz = l;
            tz = t;
        } else {
            // The XOR fits, so it is sent at the old window's width even when it is narrower.
            // After the window above, 0x00010000 goes out as 0x100 in 9 bits.
            out.Put(0, 1);
            out.Put(x >> tz, w.bits - lz - tz);
        }
    }
};

// The prediction is simply the previous value, starting from 0. The values 5, 5, 5 give codes 10,
// 0, 0, hence a run of one 10 and a run of two 0s.
ChannelModel StatusIntModel(Width w) {
    return [w](BitList& out, const std::vector<std::uint64_t>& values) {
        std::uint64_t previous = 0;
        Runs(out, values, w.bits / 8, [&](std::uint64_t x) {
            const std::uint64_t r = w.ZigZag(x - previous);
            previous = x;
            return r;
        });
    };
}

// Predicts previous + slope and corrects the slope from the error e. Every update uses e alone,
// which a decoder also recovers, so both sides stay in step.
ChannelModel CurvedIntModel(Width w) {
    return [w](BitList& out, const std::vector<std::uint64_t>& values) {
        RiceModel rice{w};
        std::uint64_t previous = 0, slope = 0, meanError = 0;
        for (std::uint64_t x : values) {
            const std::uint64_t e = w.Wrap(x - previous - slope);
            rice.Code(out, w.ZigZag(e));
            // The mean error must move before the slope, which uses its new value. The shifts
            // round down: an error of -1 lowers the slope by 1 through Shift(e, 4), while errors
            // from 1 to 15 add nothing there.
            meanError = w.Wrap(meanError + w.Shift(e - meanError, 6));
            slope = w.Wrap(slope + w.Shift(e, 4) + w.Shift(meanError, 5));
            previous = x;
        }
    };
}

// Predicts the next difference from the one that last followed a similar history. For 3, 6, 9 and
// so on, the context goes 0, 3, 15, 63, 255 and then stays at 255, so the first five codes are 6
// and the rest are 0.
ChannelModel ContextIntModel(Width w) {
    return [w](BitList& out, const std::vector<std::uint64_t>& values) {
        std::vector<std::uint64_t> table(256, 0);
        std::uint64_t previous = 0;
        unsigned context = 0;
        Runs(out, values, w.bits / 8, [&](std::uint64_t x) {
            const std::uint64_t r = w.ZigZag(x - previous - table[context]);
            const std::uint64_t d = w.Wrap(x - previous);
            // Stored under the context that made the prediction, so it has to come before the
            // context moves on.
            table[context] = d;
            // Each step shifts older differences up by two bits within eight, so a difference has
            // left the context after four more steps.
            context = static_cast<unsigned>(((context << 2) ^ d) & 0xFF);
            previous = x;
            return r;
        });
    };
}

// OversampledInt runs its one predictor through all values in sample-major
// order, so it is modelled as a single channel over the flattened values.
ChannelModel OversampledIntModel(Width w) {
    return [w](BitList& out, const std::vector<std::uint64_t>& values) {
        RiceModel rice{w};
        std::uint64_t previous = 0, slope = 0;
        for (std::uint64_t x : values) {
            const std::uint64_t e = w.Wrap(x - previous - slope);
            rice.Code(out, w.ZigZag(e));
            slope = w.Wrap(slope + w.Shift(e, 3));
            previous = x;
        }
    };
}

// Works on the floats' bit patterns as integers. The prediction is the previous pattern plus the
// last difference scaled by an adaptive gain, and what is sent is the XOR against it.
ChannelModel OversampledFloatModel(Width w) {
    return [w](BitList& out, const std::vector<std::uint64_t>& values) {
        WindowModel window(w);
        std::uint64_t previous = 0, gain = 0, delta = 0;
        for (std::uint64_t v : values) {
            // The 64-bit factors need a 128-bit product. Dividing by 2^W after dropping two bits
            // of gain keeps the correction to about an eighth of the last difference at most.
            const __int128 product =
                static_cast<__int128>(w.Signed(gain) >> 2) * static_cast<__int128>(w.Signed(delta));
            const std::uint64_t p = w.Wrap(previous + static_cast<std::uint64_t>(product >> w.bits));
            window.Code(out, v, p);
            const std::uint64_t d = w.Wrap(v - previous);
            // An exact prediction counts with the negative side, so gain changes by d even then. A
            // decoder must break the tie the same way.
            gain = w.Wrap(w.Signed(v - p) > 0 ? gain + d : gain - d);
            delta = d;
            previous = v;
        }
    };
}

// Context prediction as in ContextIntModel, but on float bit patterns with the low maskBits
// cleared, and with XOR windows in place of residual runs.
ChannelModel SmoothFloatModel(Width w, unsigned maskBits, bool multi) {
    return [=](BitList& out, const std::vector<std::uint64_t>& values) {
        const std::uint64_t mask = w.Wrap(~0ull << maskBits);
        WindowModel window(w);
        std::vector<std::uint64_t> table(256, 0);
        std::uint64_t previous = 0;
        unsigned context = 0;
        for (std::uint64_t v : values) {
            const std::uint64_t m = v & mask;
            // Multi-channel streams carry the full value although the prediction is built from
            // masked ones, so no bits are lost there. Single-channel streams carry the masked
            // value.
            window.Code(out, multi ? v : m, w.Wrap(previous + table[context]));
            const std::uint64_t d = w.Wrap(m - previous);
            table[context] = d;
            context = static_cast<unsigned>(((context * 4) ^ d) % 256);
            previous = m;
        }
    };
}

ChannelModel CurvedFloatModel(Width w, unsigned maskBits, bool multi) {
    return [=](BitList& out, const std::vector<std::uint64_t>& values) {
        const std::uint64_t mask = w.Wrap(~0ull << maskBits);
        WindowModel window(w);
        std::uint64_t previous = 0, slope = 0, meanError = 0;
        for (std::uint64_t v : values) {
            const std::uint64_t p = w.Wrap(previous + slope);
            const std::uint64_t s = v & mask;
            window.Code(out, multi ? v : s, p);
            // The error is measured from the masked value even when the full one was sent, so the
            // dropped bits never influence the predictor.
            const std::uint64_t e = w.Wrap(s - p);
            meanError = w.Wrap(meanError + w.Shift(e - meanError, 6));
            slope = w.Wrap(slope + w.Shift(e, 4) + w.Shift(meanError, 5));
            previous = s;
        }
    };
}

// ---- Signals -----------------------------------------------------------------

std::vector<std::uint64_t> IntegerSignal(int kind, Width w, std::size_t count, std::mt19937_64& random) {
    std::vector<std::uint64_t> out;
    for (std::size_t i = 0; i < count; ++i) {
        std::int64_t v;
        // The values are wrapped to W bits below, so at 8 bits the stepped signal and the long
        // smooth ones overflow and exercise the wraparound.
        switch (kind) {
            case 0:  // smooth
                v = static_cast<std::int64_t>(std::llround(w.bits * 3.0 * std::sin(i * 0.07) + i * 0.5));
                break;
            case 1:  // noisy, any bit pattern
                v = static_cast<std::int64_t>(random());
                break;
            case 2:  // stepped
                v = static_cast<std::int64_t>((i / 13) % 4) * 1000 - 1500;
                break;
            default:  // repeating pattern of steps
                v = static_cast<std::int64_t>(i % 5) * 3;
                break;
        }
        out.push_back(w.Wrap(static_cast<std::uint64_t>(v)));
    }
    return out;
}

std::vector<std::uint64_t> FloatSignal(int kind, Width w, std::size_t count, std::mt19937_64& random) {
    std::vector<std::uint64_t> out;
    for (std::size_t i = 0; i < count; ++i) {
        // For kind 1 this value is ignored and random bits are used instead. Those can form NaNs
        // and infinities, which is why everything is compared as bit patterns.
        const double v = kind == 0   ? 50.0 * std::sin(i * 0.03) + 0.01 * i
                         : kind == 2 ? std::floor(i / 10.0) * 1.5
                                     : static_cast<double>(i % 3);
        std::uint64_t bits;
        if (kind == 1) {
            bits = w.Wrap(random());
        } else if (w.bits == 32) {
            const float f = static_cast<float>(v);
            std::uint32_t b;
            std::memcpy(&b, &f, 4);
            bits = b;
        } else {
            std::memcpy(&bits, &v, 8);
        }
        out.push_back(bits);
    }
    return out;
}

Bytes ToBytes(const std::vector<std::uint64_t>& values, unsigned bytes) {
    Bytes out(values.size() * bytes);
    // Copies the first bytes of each 64-bit word, which are its low bytes on a little-endian host.
    for (std::size_t i = 0; i < values.size(); ++i)
        std::memcpy(&out[i * bytes], &values[i], bytes);
    return out;
}

TypeId IntegerType(unsigned bits, bool isSigned) {
    switch (bits) {
        case 8: return isSigned ? TypeId::SINT : TypeId::USINT;
        case 16: return isSigned ? TypeId::INT : TypeId::UINT;
        case 32: return isSigned ? TypeId::DINT : TypeId::UDINT;
        default: return isSigned ? TypeId::LINT : TypeId::ULINT;
    }
}

// One codec configuration: how to add its encoder and decoder stages, and the model that says what
// bytes lie between them.
struct ModelCase {
    std::string name;
    std::function<std::uint32_t(CodecEncoderSet&)> encoder;
    std::function<std::uint32_t(CodecDecoderSet&)> decoder;
    Width width;
    bool isFloat;
    unsigned channels;
    bool flatten;  // one predictor through all elements
    std::function<ChannelModel(bool multi)> model;
    std::uint64_t decodedMask;  // bits the decoder gives back
};

std::vector<ModelCase> ModelCases() {
    std::vector<ModelCase> cases;
    // The lambdas below capture by value because they run long after these loop variables are
    // gone.
    for (unsigned bits : {8u, 16u, 32u, 64u}) {
        const Width w{bits};
        for (unsigned channels : {1u, 3u}) {
            const CodecVariant v = channels > 1 ? CodecVariant::MultiChannel : CodecVariant::Single;
            // Width, variant and, for masked codecs, the mask go into the name, since test names
            // within a suite must be unique.
            const std::string suffix = std::to_string(bits) + (channels > 1 ? "Multi" : "Single");
            const TypeId signedType = IntegerType(bits, true);
            const TypeId unsignedType = IntegerType(bits, false);
            if (bits != 8)
                cases.push_back({"StatusInt" + suffix,
                                 [=](CodecEncoderSet& s) { return PushStatusIntEncoder(s, signedType, v); },
                                 [=](CodecDecoderSet& s) { return PushStatusIntDecoder(s, unsignedType, v); }, w, false,
                                 channels, false, [=](bool) { return StatusIntModel(w); }, w.Mask()});
            // Encoder and decoder are given opposite signedness here, as in some other cases, so
            // the test also requires that the sign of the type leaves the coded bits unchanged.
            cases.push_back({"CurvedInt" + suffix,
                             [=](CodecEncoderSet& s) { return PushCurvedIntEncoder(s, unsignedType, v); },
                             [=](CodecDecoderSet& s) { return PushCurvedIntDecoder(s, signedType, v); }, w, false,
                             channels, false, [=](bool) { return CurvedIntModel(w); }, w.Mask()});
            cases.push_back({"ContextInt" + suffix,
                             [=](CodecEncoderSet& s) { return PushCurvedIntContextEncoder(s, signedType, v); },
                             [=](CodecDecoderSet& s) { return PushCurvedIntContextDecoder(s, signedType, v); }, w,
                             false, channels, false, [=](bool) { return ContextIntModel(w); }, w.Mask()});
            cases.push_back({"OversampledInt" + suffix,
                             [=](CodecEncoderSet& s) { return PushOversampledIntEncoder(s, signedType, v); },
                             [=](CodecDecoderSet& s) { return PushOversampledIntDecoder(s, unsignedType, v); }, w,
                             false, channels, true, [=](bool) { return OversampledIntModel(w); }, w.Mask()});
            if (bits != 32 && bits != 64)
                continue;
            const TypeId floatType = bits == 32 ? TypeId::REAL : TypeId::LREAL;
            cases.push_back({"OversampledFloat" + suffix,
                             [=](CodecEncoderSet& s) { return PushOversampledFloatEncoder(s, floatType, v); },
                             [=](CodecDecoderSet& s) { return PushOversampledFloatDecoder(s, floatType, v); }, w, true,
                             channels, true, [=](bool) { return OversampledFloatModel(w); }, w.Mask()});
            for (std::uint8_t mask : {0, 4, 12, 24}) {
                const std::string masked = suffix + "Mask" + std::to_string(mask);
                // The masked float models lose bits in single-channel form alone: a mask of 12 on
                // REAL keeps 0xFFFFF000, while multi-channel expects every bit back.
                const std::uint64_t kept = channels > 1 ? w.Mask() : w.Wrap(~0ull << mask);
                cases.push_back({"SmoothFloat" + masked,
                                 [=](CodecEncoderSet& s) { return PushSmoothFloatEncoder(s, floatType, v, mask); },
                                 [=](CodecDecoderSet& s) { return PushSmoothFloatDecoder(s, floatType, v, mask); }, w,
                                 true, channels, false, [=](bool multi) { return SmoothFloatModel(w, mask, multi); },
                                 kept});
                cases.push_back({"CurvedFloat" + masked,
                                 [=](CodecEncoderSet& s) { return PushCurvedFloatEncoder(s, floatType, v, mask); },
                                 [=](CodecDecoderSet& s) { return PushCurvedFloatDecoder(s, floatType, v, mask); }, w,
                                 true, channels, false, [=](bool multi) { return CurvedFloatModel(w, mask, multi); },
                                 kept});
            }
        }
    }
    return cases;
}

class ModelStreamTest : public ::testing::TestWithParam<ModelCase> {};

TEST_P(ModelStreamTest, EncoderMatchesTheModelAndDecoderReadsIt) {
    const ModelCase& c = GetParam();
    // The fixed seed makes failures repeatable. The generator runs on through the loops, so each
    // random signal differs.
    std::mt19937_64 random(7);
    const unsigned bytes = c.width.bits / 8;
    const bool multi = c.channels > 1;
    for (int kind = 0; kind < 4; ++kind) {
        for (std::size_t samples : {std::size_t{1}, std::size_t{5}, std::size_t{300}}) {
            const std::size_t count = samples * c.channels;
            const std::vector<std::uint64_t> values =
                c.isFloat ? FloatSignal(kind, c.width, count, random) : IntegerSignal(kind, c.width, count, random);
            // Flattened codecs are modelled as one channel without alignment, whatever the real
            // channel count is.
            const Bytes model = c.flatten ? ModelStream(values, 1, false, c.model(false))
                                          : ModelStream(values, c.channels, multi, c.model(multi));
            const Bytes input = ToBytes(values, bytes);
            EXPECT_EQ(Hex(EncodeBlock(c.encoder, c.channels, bytes, input)), Hex(model))
                << "signal " << kind << ", " << samples << " samples";
            // The decoder is expected to return the input less the bits that this format drops.
            std::vector<std::uint64_t> expected = values;
            for (std::uint64_t& x : expected)
                x &= c.decodedMask;
            // The decoder reads the model's bytes, not the encoder's output, so matching mistakes
            // in the two cannot cancel out.
            DecoderHarness decoder(c.decoder, c.channels, bytes);
            EXPECT_EQ(Hex(decoder.Decode(model, samples)), Hex(ToBytes(expected, bytes)))
                << "signal " << kind << ", " << samples << " samples";
            EXPECT_FALSE(decoder.overrun());
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Formats, ModelStreamTest, ::testing::ValuesIn(ModelCases()),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace QvMeasSrv::codec_reference_test
