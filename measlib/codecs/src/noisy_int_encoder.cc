// NoisyInt encoder: each channel predicts a value by its previous value and
// writes the zigzag residual as an adaptive Rice code. Array leaves are coded
// channel after channel, each channel padded to a whole byte.
#include "int_channel_stage_internal.h"
#include "noisy_int_internal.h"

namespace QvMeasSrv {
namespace CodecDetail {

struct NoisyIntEncoderFamily {
    template <class U>
    struct Codes : PlainIntChannels {
        using Channel = NoisyIntChannelState<U>;
        template <bool kMulti>
        using Leaf = ChannelLeaf<Channel, kMulti>;
        static constexpr bool kHoldsValues = false;
        static constexpr auto kMaxEncodedBytes = &RiceCodedBound<sizeof(U)>;
        static void EndChannel(Channel&, BitStreamWriter&) noexcept {}
        static void Put(Channel& ch, BitStreamWriter& writer, U x) noexcept {
            WriteNoisyResidual<U>(ch.magnitudeSum, ch.bitLengthSum, static_cast<U>(x - ch.previous), writer);
            ch.previous = x;
        }
    };
};

}  // namespace CodecDetail

std::uint32_t PushNoisyIntEncoder(CodecEncoderSet& set, TypeId type, CodecVariant variant) {
    using namespace CodecDetail;
    return PushIntChannelStage<IntChannelEncodeStage, NoisyIntEncoderFamily>(set, type, variant);
}

}  // namespace QvMeasSrv
