// CurvedFloat encoder: each channel predicts a value's bit pattern as the
// previous pattern plus an adaptive slope and writes the window residual
// code of the pattern against the prediction. With MaskBits the predictor
// sees masked patterns; single values are also coded masked, array channels
// exactly.
#include "curved_float_internal.h"
#include "masked_float_stage_internal.h"

namespace QvMeasSrv {
namespace CodecDetail {

template <class U>
struct CurvedFloatEncodeCodes : PlainChannelStateOps {
    using Channel = CurvedFloatChannelState<U>;
    template <bool kMulti>
    using Leaf = ChannelLeaf<Channel, kMulti>;
    static constexpr bool kSkipsEmptyArrayBatch = false;
    // The longest code (2 + 2F + W bits) stays below 2W bits.
    static constexpr auto kMaxEncodedBytes = &TwiceWidthBound<sizeof(U)>;

    template <class Leaf>
    static bool Ready(void*, BitStreamWriter&) noexcept {
        return true;
    }
    static void Put(Channel& ch, BitStreamWriter& writer, U coded, U kept) noexcept {
        const U p = ch.Prediction();
        WriteWindowCode<8 * sizeof(U)>(writer, ch.window, coded, p);
        ch.Learn(kept, p);
    }
};

}  // namespace CodecDetail

std::uint32_t PushCurvedFloatEncoder(CodecEncoderSet& set, TypeId type, CodecVariant variant, std::uint8_t maskBits) {
    using namespace CodecDetail;
    return PushMaskedFloatEncoder<CurvedFloatEncodeCodes<std::uint32_t>, CurvedFloatEncodeCodes<std::uint64_t>>(
        set, type, variant, maskBits);
}

}  // namespace QvMeasSrv
