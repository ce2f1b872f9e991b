// NoisyFloat encoder: the difference of the order-preserving images of a
// value and of the channel's previous value, zigzag-mapped and written as an
// adaptive Rice code. With MaskBits the previous value is kept masked; single
// values are also coded masked, array channels exactly.
#include "masked_float_stage_internal.h"
#include "noisy_float_internal.h"

namespace QvMeasSrv {
namespace CodecDetail {

template <class U>
struct NoisyFloatEncodeCodes : PlainChannelStateOps {
    using Channel = NoisyFloatChannelState<U>;
    template <bool kMulti>
    using Leaf = ChannelLeaf<Channel, kMulti>;
    static constexpr bool kSkipsEmptyArrayBatch = false;
    // A REAL escape (65 bits) does not fit in 8 bytes per value.
    static constexpr auto kMaxEncodedBytes = &RiceCodedBound<sizeof(U)>;

    template <class Leaf>
    static bool Ready(void*, BitStreamWriter&) noexcept {
        return true;
    }
    static void Put(Channel& ch, BitStreamWriter& writer, U coded, U kept) noexcept {
        WriteNoisyResidual<U>(ch.magnitudeSum, ch.bitLengthSum,
                              static_cast<U>(OrderImage<U>(coded) - OrderImage<U>(ch.previous)), writer);
        ch.previous = kept;
    }
};

}  // namespace CodecDetail

std::uint32_t PushNoisyFloatEncoder(CodecEncoderSet& set, TypeId type, CodecVariant variant, std::uint8_t maskBits) {
    using namespace CodecDetail;
    return PushMaskedFloatEncoder<NoisyFloatEncodeCodes<std::uint32_t>, NoisyFloatEncodeCodes<std::uint64_t>>(
        set, type, variant, maskBits);
}

}  // namespace QvMeasSrv
