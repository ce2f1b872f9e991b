// CurvedFloat decoder: runs the encoder's slope predictor per channel and
// XORs each decoded window residual into the prediction.
#include "curved_float_internal.h"
#include "masked_float_stage_internal.h"

namespace QvMeasSrv {
namespace CodecDetail {

template <class U>
struct CurvedFloatDecodeCodes : PlainChannelStateOps {
    using Channel = CurvedFloatChannelState<U>;
    template <bool kMulti>
    using Leaf = ChannelLeaf<Channel, kMulti>;
    static constexpr bool kSkipsEmptyArrayBatch = false;

    template <class Leaf>
    static bool Ready(void*) noexcept {
        return true;
    }
    static U Next(Channel& ch, BitStreamReader& reader, U keepMask) noexcept {
        const U p = ch.Prediction();
        const U v = ReadWindowCode<8 * sizeof(U)>(reader, ch.window, p);
        ch.Learn(static_cast<U>(v & keepMask), p);
        return v;
    }
};

}  // namespace CodecDetail

std::uint32_t PushCurvedFloatDecoder(CodecDecoderSet& set, TypeId type, CodecVariant variant,
                                     std::uint8_t maskBits) {
    using namespace CodecDetail;
    return PushMaskedFloatDecoder<CurvedFloatDecodeCodes<std::uint32_t>,
                                  CurvedFloatDecodeCodes<std::uint64_t>>(set, type, variant, maskBits);
}

}  // namespace QvMeasSrv
