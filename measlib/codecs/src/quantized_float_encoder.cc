// QuantizedFloat encoder: each value is quantized at the stage's scale,
// predicted by the channel's delta-context predictor, and the zigzag code of
// the residual written as unsigned LEB128 bytes. Array channels are coded
// channel after channel, each padded to a whole byte.
#include "measlib/codecs/run_length.h"
#include "fixed_point_stage_internal.h"
#include "quantized_float_internal.h"

namespace QvMeasSrv {
namespace {

using namespace CodecDetail;

// All groups of a 64-bit code, 8-bit fields, least significant group first.
void WriteVarint64(BitStreamWriter& writer, std::uint64_t value) noexcept {
    while (value >= 0x80) {
        writer.WriteBits((value & 0x7F) | 0x80, 8);
        value >>= 7;
    }
    writer.WriteBits(value, 8);
}

template <class U>
inline void WriteCode(BitStreamWriter& writer, U z) noexcept {
    if (z < 0x80) {
        writer.WriteBits(z, 8);
    } else if (z < 0x4000) {
        writer.WriteBits((z & 0x7F) | 0x80, 8);
        writer.WriteBits(z >> 7, 8);
    } else if constexpr (sizeof(U) == 4) {
        WriteRunLengthVarint(writer, z);
    } else {
        WriteVarint64(writer, z);
    }
}

}  // namespace

namespace CodecDetail {

template <class U>
struct QuantizedFloatEncodeCodes {
    using Channel = QuantizedFloatChannel<U>;
    static constexpr bool kHoldsCodes = false;
    // At most 5 (REAL) or 10 (LREAL) bytes per value.
    static constexpr auto kMaxEncodedBytes = &TwiceWidthBound<sizeof(U)>;

    static void Put(Channel&, BitStreamWriter& writer, U z) noexcept { WriteCode<U>(writer, z); }
    static void EndChannel(Channel&, BitStreamWriter&) noexcept {}
};

}  // namespace CodecDetail

std::uint32_t PushQuantizedFloatEncoder(CodecEncoderSet& set, TypeId type, CodecVariant variant, std::int64_t scale) {
    using namespace CodecDetail;
    return PushFixedPointEncoder<QuantizedFloatEncodeCodes<std::uint32_t>, QuantizedFloatEncodeCodes<std::uint64_t>>(
        set, type, variant, scale);
}

}  // namespace QvMeasSrv
