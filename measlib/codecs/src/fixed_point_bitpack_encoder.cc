// FixedPointBitPack encoder: each value is quantized at the stage's scale and
// predicted by the channel's delta-context predictor; the zigzag codes of the
// residuals are packed in blocks of 64 at the width of each block's largest
// code. Single values leave a partial block to Flush; array channels close
// theirs at the end of every call and pad to a whole byte.
#include <bit>

#include "fixed_point_bitpack_internal.h"
#include "fixed_point_stage_internal.h"
#include "measlib/codecs/rice_code.h"
#include "measlib/codecs/run_length.h"

namespace QvMeasSrv {
namespace CodecDetail {

template <class U>
struct FixedPointBitPackEncodeCodes {
    using Channel = FixedPointBitPackEncoderChannel<U>;
    static constexpr bool kHoldsCodes = true;
    // At most W bits per code, a block header per block (a whole one per
    // value at worst) and a channel's padding: within 2W bits per value.
    static constexpr auto kMaxEncodedBytes = &TwiceWidthBound<sizeof(U)>;

    static void WriteBlock(Channel& ch, BitStreamWriter& writer) noexcept {
        writer.WriteBits(ch.blockCount, 16);
        writer.WriteBits(ch.blockWidth, kBitPackWidthField<U>);
        if (ch.blockWidth != 0) {
            for (std::uint32_t i = 0; i < ch.blockCount; ++i)
                WriteWideBits(writer, ch.block[i], ch.blockWidth);
        }
        ch.blockCount = 0;
        ch.blockWidth = 0;
    }
    static void Put(Channel& ch, BitStreamWriter& writer, U z) noexcept {
        ch.block[ch.blockCount++] = z;
        const auto length = static_cast<std::uint32_t>(std::bit_width(z));
        if (length > ch.blockWidth)
            ch.blockWidth = length;
        if (ch.blockCount == kBitPackBlockCodes)
            WriteBlock(ch, writer);
    }
    // Closes the channel's partial block.
    static void EndChannel(Channel& ch, BitStreamWriter& writer) noexcept {
        if (ch.blockCount != 0)
            WriteBlock(ch, writer);
    }
};

}  // namespace CodecDetail

std::uint32_t PushFixedPointBitPackEncoder(CodecEncoderSet& set, TypeId type, CodecVariant variant,
                                           std::int64_t scale) {
    using namespace CodecDetail;
    return PushFixedPointEncoder<FixedPointBitPackEncodeCodes<std::uint32_t>,
                                 FixedPointBitPackEncodeCodes<std::uint64_t>>(set, type, variant, scale);
}

}  // namespace QvMeasSrv
