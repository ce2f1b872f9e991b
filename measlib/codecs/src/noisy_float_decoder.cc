// NoisyFloat decoder: adds each Rice-coded image difference to the image of
// the channel's previous value and turns the sum back into a bit pattern.
// Array channels keep their previous value masked as their encoder does.
#include "masked_float_stage_internal.h"
#include "noisy_float_internal.h"

namespace QvMeasSrv {
namespace CodecDetail {

template <class U>
struct NoisyFloatDecodeCodes : PlainChannelStateOps {
    using Channel = NoisyFloatChannelState<U>;
    template <bool kMulti>
    using Leaf = ChannelLeaf<Channel, kMulti>;
    static constexpr bool kSkipsEmptyArrayBatch = false;

    template <class Leaf>
    static bool Ready(void*) noexcept {
        return true;
    }
    static U Next(Channel& ch, BitStreamReader& reader, U keepMask) noexcept {
        const U d = ReadNoisyResidual<U>(ch.magnitudeSum, ch.bitLengthSum, reader);
        const U v = PatternOfImage<U>(static_cast<U>(OrderImage<U>(ch.previous) + d));
        ch.previous = static_cast<U>(v & keepMask);
        return v;
    }
};

}  // namespace CodecDetail

std::uint32_t PushNoisyFloatDecoder(CodecDecoderSet& set, TypeId type, CodecVariant variant,
                                    std::uint8_t maskBits) {
    using namespace CodecDetail;
    return PushMaskedFloatDecoder<NoisyFloatDecodeCodes<std::uint32_t>, NoisyFloatDecodeCodes<std::uint64_t>>(
        set, type, variant, maskBits);
}

}  // namespace QvMeasSrv
