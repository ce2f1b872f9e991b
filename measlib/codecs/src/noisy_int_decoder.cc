// NoisyInt decoder: reads each channel's Rice-coded residuals and adds them
// to the channel's previous value.
#include "fast_float_codes_internal.h"
#include "int_channel_stage_internal.h"
#include "noisy_int_internal.h"

namespace QvMeasSrv {
namespace CodecDetail {

struct NoisyIntDecoderFamily {
    template <class U>
    struct Codes : PlainIntChannels {
        using Channel = NoisyIntChannelState<U>;
        template <bool kMulti>
        using Leaf = ChannelLeaf<Channel, kMulti>;
        static void EndChannel(Channel&, BitStreamReader&) noexcept {}
        static U Next(Channel& ch, BitStreamReader& reader) noexcept {
            return Apply(ch, ReadNoisyResidual<U>(ch.magnitudeSum, ch.bitLengthSum, reader));
        }
        [[gnu::always_inline]] static U Apply(Channel& ch, U d) noexcept {
            ch.previous = static_cast<U>(ch.previous + d);
            return ch.previous;
        }
    };
};

}  // namespace CodecDetail

std::uint32_t PushNoisyIntDecoder(CodecDecoderSet& set, TypeId type, CodecVariant variant) {
    using namespace CodecDetail;
    return PushIntChannelStage<IntChannelDecodeStage, NoisyIntDecoderFamily>(set, type, variant);
}

}  // namespace QvMeasSrv
