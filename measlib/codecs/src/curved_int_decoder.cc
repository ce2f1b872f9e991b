// CurvedInt decoder (slope variant): runs the encoder's prediction and Rice
// adaptation and adds each decoded residual to the prediction.
#include "curved_int_internal.h"
#include "fast_float_codes_internal.h"
#include "int_channel_stage_internal.h"
#include "measlib/codecs/rice_code.h"
#include "measlib/codecs/run_length.h"

namespace QvMeasSrv {
namespace CodecDetail {

struct CurvedIntDecoderFamily {
    template <class U>
    struct Codes : PlainIntChannels {
        using Channel = CurvedIntChannelState<U>;
        template <bool kMulti>
        using Leaf = ChannelLeaf<Channel, kMulti>;
        static void EndChannel(Channel&, BitStreamReader&) noexcept {}
        static U Next(Channel& ch, BitStreamReader& reader) noexcept {
            constexpr unsigned kBits = 8 * sizeof(U);
            const std::uint32_t k = RiceParameter<kBits>(ch.magnitudeSum, ch.bitLengthSum);
            const U z = static_cast<U>(ReadRiceCode<kBits>(reader, k));
            UpdateRiceState<kBits>(ch.magnitudeSum, ch.bitLengthSum, z);
            return Apply(ch, UnZigZag<U>(z));
        }
        [[gnu::always_inline]] static U Apply(Channel& ch, U e) noexcept {
            const U value = static_cast<U>(CurvedIntPrediction(ch) + e);
            UpdateCurvedIntSlope(ch, e, value);
            return value;
        }
    };
};

}  // namespace CodecDetail

std::uint32_t PushCurvedIntDecoder(CodecDecoderSet& set, TypeId type, CodecVariant variant) {
    using namespace CodecDetail;
    return PushIntChannelStage<IntChannelDecodeStage, CurvedIntDecoderFamily>(set, type, variant);
}

}  // namespace QvMeasSrv
