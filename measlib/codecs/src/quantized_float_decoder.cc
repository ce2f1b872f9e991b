// QuantizedFloat decoder: reads each value's LEB128 residual code, adds the
// residual to the delta-context prediction and turns the integer back into a
// float with the reciprocal of the stage's scale.
#include "measlib/codecs/run_length.h"
#include "fixed_point_stage_internal.h"
#include "quantized_float_internal.h"

namespace QvMeasSrv {
namespace {

using namespace CodecDetail;

// Finishes a 64-bit code whose first two bytes (both with bit 7 set) were
// read: at most eight further bytes; the tenth ends the code whatever its
// bit 7, and its bits above bit 63 are dropped.
std::uint64_t ReadVarint64(BitStreamReader& reader, std::uint8_t first, std::uint8_t second) noexcept {
    std::uint64_t result = (first & 0x7Full) | ((second & 0x7Full) << 7);
    for (std::uint32_t shift = 14; shift <= 63; shift += 7) {
        const std::uint8_t b = reader.ReadByte();
        result |= static_cast<std::uint64_t>(b & 0x7Fu) << shift;
        if ((b & 0x80) == 0)
            break;
    }
    return result;
}

template <class U>
inline U ReadCode(BitStreamReader& reader) noexcept {
    const std::uint8_t b0 = reader.ReadByte();
    if (b0 < 0x80)
        return b0;
    const std::uint8_t b1 = reader.ReadByte();
    if (b1 < 0x80)
        return static_cast<U>((b0 & 0x7Fu) | (static_cast<std::uint32_t>(b1) << 7));
    if constexpr (sizeof(U) == 4)
        return ReadRunLengthVarint(reader, b0, b1);
    else
        return ReadVarint64(reader, b0, b1);
}

}  // namespace

namespace CodecDetail {

template <class U>
struct QuantizedFloatDecodeCodes {
    using Channel = QuantizedFloatChannel<U>;

    static U Next(Channel&, BitStreamReader& reader) noexcept { return ReadCode<U>(reader); }
    static void EndChannel(Channel&, BitStreamReader&) noexcept {}
};

}  // namespace CodecDetail

std::uint32_t PushQuantizedFloatDecoder(CodecDecoderSet& set, TypeId type, CodecVariant variant, std::int64_t scale) {
    using namespace CodecDetail;
    return PushFixedPointDecoder<QuantizedFloatDecodeCodes<std::uint32_t>, QuantizedFloatDecodeCodes<std::uint64_t>>(
        set, type, variant, scale);
}

}  // namespace QvMeasSrv
