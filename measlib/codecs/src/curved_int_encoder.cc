// CurvedInt encoder (slope variant): each channel predicts previous + slope,
// where the slope follows the residuals through two small gains; the zigzag
// residual is written as an adaptive Rice code.
#include "curved_int_internal.h"
#include "int_channel_stage_internal.h"
#include "measlib/codecs/rice_code.h"
#include "measlib/codecs/run_length.h"

namespace QvMeasSrv {
namespace {
namespace curved_int_encoder {

using namespace CodecDetail;

template <class U>
inline void EncodeOne(CurvedIntChannelState<U>& ch, U x, BitStreamWriter& writer) noexcept {
    constexpr unsigned kBits = 8 * sizeof(U);
    const U e = static_cast<U>(x - CurvedIntPrediction(ch));
    const U z = ZigZag<U>(e);
    const std::uint32_t k = RiceParameter<kBits>(ch.magnitudeSum, ch.bitLengthSum);
    WriteRiceCode<kBits>(writer, z, k);
    UpdateRiceState<kBits>(ch.magnitudeSum, ch.bitLengthSum, z);
    UpdateCurvedIntSlope(ch, e, x);
}

struct CurvedIntEncoderFamily {
    template <class U>
    struct Codes : PlainIntChannels {
        using Channel = CurvedIntChannelState<U>;
        template <bool kMulti>
        using Leaf = ChannelLeaf<Channel, kMulti>;
        static constexpr bool kHoldsValues = false;
        static constexpr auto kMaxEncodedBytes = &RiceCodedBound<sizeof(U)>;
        static void EndChannel(Channel&, BitStreamWriter&) noexcept {}
        static void Put(Channel& ch, BitStreamWriter& writer, U x) noexcept { EncodeOne<U>(ch, x, writer); }
    };
};

}  // namespace curved_int_encoder
}  // namespace

std::uint32_t PushCurvedIntEncoder(CodecEncoderSet& set, TypeId type, CodecVariant variant) {
    return CodecDetail::PushIntChannelStage<CodecDetail::IntChannelEncodeStage,
                                            curved_int_encoder::CurvedIntEncoderFamily>(set, type, variant);
}

}  // namespace QvMeasSrv
