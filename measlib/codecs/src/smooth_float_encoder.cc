// SmoothFloat encoder: each channel predicts a value's bit pattern from the
// difference that last followed its context and writes the window residual
// code of the pattern against the prediction. With MaskBits the history is
// kept masked; single values are also coded masked, array channels exactly.
#include "masked_float_stage_internal.h"
#include "smooth_float_internal.h"

namespace QvMeasSrv {
namespace CodecDetail {

template <class U>
struct SmoothFloatEncodeCodes {
    using Channel = SmoothFloatChannelState<U>;
    template <bool kMulti>
    using Leaf = TableLeaf<Channel, kMulti>;
    static constexpr bool kSkipsEmptyArrayBatch = true;
    // The longest code (2 + 2F + W bits) stays below 2W bits.
    static constexpr auto kMaxEncodedBytes = &TwiceWidthBound<sizeof(U)>;

    template <class Leaf, unsigned kMaskBits>
    static constexpr void AddStateOps(CodecStateOps& ops) {
        ops.AttachBuffer = &Leaf::Attach;
        ops.ExtraBufferBytes = &Leaf::ScratchBytes;
    }

    template <class Leaf>
    static bool Ready(void* state, BitStreamWriter&) noexcept {
        return Leaf::HasTables(state);
    }
    static void Put(Channel& ch, BitStreamWriter& writer, U coded, U kept) noexcept {
        WriteWindowCode<8 * sizeof(U)>(writer, ch.window, coded, ch.Prediction());
        ch.Learn(kept);
    }
};

}  // namespace CodecDetail

std::uint32_t PushSmoothFloatEncoder(CodecEncoderSet& set, TypeId type, CodecVariant variant, std::uint8_t maskBits) {
    using namespace CodecDetail;
    return PushMaskedFloatEncoder<SmoothFloatEncodeCodes<std::uint32_t>, SmoothFloatEncodeCodes<std::uint64_t>>(
        set, type, variant, maskBits);
}

}  // namespace QvMeasSrv
