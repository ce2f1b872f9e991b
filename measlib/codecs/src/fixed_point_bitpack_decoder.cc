// FixedPointBitPack decoder: unpacks a block of codes when its first value is
// needed, adds each unzigzagged code to the delta-context prediction and
// turns the integer back into a float with the reciprocal of the stage's
// scale. A block header the encoder never writes (count 0 or above 64, width
// above the element width) is damaged data: the reader is marked and the
// block's codes are taken as 0 (values follow their predictions), without
// reading past the block buffer.
#include "fixed_point_bitpack_internal.h"
#include "fixed_point_stage_internal.h"
#include "measlib/codecs/rice_code.h"
#include "measlib/codecs/run_length.h"

namespace QvMeasSrv {
namespace CodecDetail {

template <class U>
struct FixedPointBitPackDecodeCodes {
    using Channel = FixedPointBitPackDecoderChannel<U>;

    static void ReadBlock(Channel& ch, BitStreamReader& reader) noexcept {
        const std::uint32_t count = reader.ReadBits(16);
        const std::uint32_t width = reader.ReadBits(kBitPackWidthField<U>);
        const bool countValid = count != 0 && count <= kBitPackBlockCodes;
        const std::uint32_t n = countValid ? count : kBitPackBlockCodes;
        if (!countValid || width > 8 * sizeof(U) || width == 0) {
            if (!countValid || width != 0)
                reader.overrun = true;
            for (std::uint32_t i = 0; i < n; ++i)
                ch.block[i] = 0;
        } else {
            for (std::uint32_t i = 0; i < n; ++i)
                ch.block[i] = static_cast<U>(ReadWideBits(reader, width));
        }
        ch.blockPos = 0;
        ch.blockLeft = n;
    }
    static U Next(Channel& ch, BitStreamReader& reader) noexcept {
        if (ch.blockLeft == 0)
            ReadBlock(ch, reader);
        --ch.blockLeft;
        return ch.block[ch.blockPos++];
    }
    // The encoder closes every channel's last block with its values.
    static void EndChannel(Channel& ch, BitStreamReader& reader) noexcept {
        if (ch.blockLeft != 0)
            reader.overrun = true;
    }
};

}  // namespace CodecDetail

std::uint32_t PushFixedPointBitPackDecoder(CodecDecoderSet& set, TypeId type, CodecVariant variant,
                                           std::int64_t scale) {
    using namespace CodecDetail;
    return PushFixedPointDecoder<FixedPointBitPackDecodeCodes<std::uint32_t>,
                                 FixedPointBitPackDecodeCodes<std::uint64_t>>(set, type, variant, scale);
}

}  // namespace QvMeasSrv
