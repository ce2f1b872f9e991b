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
            const U d = ReadNoisyResidual<U>(ch.magnitudeSum, ch.bitLengthSum, reader);
            ch.previous = static_cast<U>(ch.previous + d);
            return ch.previous;
        }
        [[gnu::always_inline]] static bool NextFast(Channel& ch, FastBitCursor& cursor, U& value) noexcept {
            U d;
            if (!ReadRiceResidualFast<U>(cursor, ch.magnitudeSum, ch.bitLengthSum, d))
                return false;
            ch.previous = static_cast<U>(ch.previous + d);
            value = ch.previous;
            return true;
        }
    };
};

}  // namespace CodecDetail

std::uint32_t PushNoisyIntDecoder(CodecDecoderSet& set, TypeId type, CodecVariant variant) {
    using namespace CodecDetail;
    return PushIntChannelStage<IntChannelDecodeStage, NoisyIntDecoderFamily>(set, type, variant);
}

}  // namespace QvMeasSrv
