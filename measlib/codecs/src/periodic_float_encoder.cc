// PeriodicFloat encoder: each channel predicts a value's bit pattern by the
// pattern it had one period earlier (0 during the first period of a codec
// record) and writes the window residual code of the XOR. The lossless
// stages take the Period of the rule; the masked stages keep 1024 values and
// clear the low MaskBits bits of what they keep, and single values are also
// coded masked, array channels exactly.
#include "masked_float_stage_internal.h"
#include "periodic_float_internal.h"

namespace QvMeasSrv {
namespace CodecDetail {

template <class U>
struct PeriodicFloatEncodeCodes {
    using Channel = PeriodicFloatChannelState<U>;
    template <bool kMulti>
    using Leaf = HistoryLeaf<Channel, kMulti>;
    static constexpr bool kSkipsEmptyArrayBatch = false;
    // The longest code (2 + 2F + W bits) and a channel's padding stay
    // below 2W bits per value.
    static constexpr auto kMaxEncodedBytes = &TwiceWidthBound<sizeof(U)>;

    template <class Leaf, unsigned kMaskBits>
    static constexpr void AddStateOps(CodecStateOps& ops) {
        ops.AttachBuffer = &Leaf::Attach;
        ops.ExtraBufferBytes = &Leaf::ScratchBytes;
        if (kMaskBits == 0)
            ops.ApplyParameter1 = &Leaf::ApplyPeriod;
    }

    template <class Leaf>
    static bool Ready(void* state, BitStreamWriter& writer) noexcept {
        if (Leaf::Bound(state))
            return true;
        writer.overflow = true;  // no history to predict from: refuse the batch
        return false;
    }
    static void Put(Channel& ch, BitStreamWriter& writer, U coded, U kept) noexcept {
        WriteWindowCode<8 * sizeof(U)>(writer, ch.window, coded, ch.Prediction());
        ch.Store(kept);
    }
};

}  // namespace CodecDetail

std::uint32_t PushPeriodicFloatEncoder(CodecEncoderSet& set, TypeId type, CodecVariant variant, std::uint8_t maskBits) {
    using namespace CodecDetail;
    return PushMaskedFloatEncoder<PeriodicFloatEncodeCodes<std::uint32_t>, PeriodicFloatEncodeCodes<std::uint64_t>>(
        set, type, variant, maskBits);
}

}  // namespace QvMeasSrv
