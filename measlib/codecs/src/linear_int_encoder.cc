// LinearInt encoder: each sample is predicted by linear extrapolation from
// the two before it (2 x previous - the one before); the zigzag residuals
// are grouped into runs of equal values.
#include "int_channel_stage_internal.h"
#include "measlib/codecs/run_length.h"

namespace QvMeasSrv {
namespace {
namespace linear_int_encoder {

using namespace CodecDetail;

template <class U>
struct LinearIntChannelState {
    U previous;
    U previous2;
    U runCode;
    std::uint32_t runLength;
};

template <class U>
inline void EncodeOne(LinearIntChannelState<U>& ch, U x, BitStreamWriter& writer) noexcept {
    const U d = static_cast<U>(x - static_cast<U>(2u * ch.previous) + ch.previous2);
    const U r = ZigZag<U>(d);
    AddResidualToRun<U>(ch, r, writer);
    ch.previous2 = ch.previous;
    ch.previous = x;
}

struct LinearIntEncoderFamily {
    template <class U>
    struct Codes : PlainIntChannels {
        using Channel = LinearIntChannelState<U>;
        template <bool kMulti>
        using Leaf = ChannelLeaf<Channel, kMulti>;
        static constexpr bool kHoldsValues = true;
        static constexpr auto kMaxEncodedBytes = &TwiceWidthBound<sizeof(U)>;
        static void EndChannel(Channel& ch, BitStreamWriter& writer) noexcept { CloseResidualRun<U>(ch, writer); }
        static void Put(Channel& ch, BitStreamWriter& writer, U x) noexcept { EncodeOne<U>(ch, x, writer); }
    };
};

template <std::uint32_t W>
std::uint32_t Push(CodecEncoderSet& set, CodecVariant variant) {
    using U = typename UnsignedOf<W>::type;
    return IntChannelEncodeStage<LinearIntEncoderFamily::Codes<U>, U, false>::Push(set, variant);
}

}  // namespace linear_int_encoder
}  // namespace

std::uint32_t PushLinearIntEncoder(CodecEncoderSet& set, TypeId type, CodecVariant variant) {
    switch (type) {
        case TypeId::BOOL:
        case TypeId::SINT:
        case TypeId::USINT: return linear_int_encoder::Push<1>(set, variant);
        case TypeId::INT:
        case TypeId::UINT: return linear_int_encoder::Push<2>(set, variant);
        case TypeId::DINT:
        case TypeId::UDINT: return linear_int_encoder::Push<4>(set, variant);
        case TypeId::LINT:
        case TypeId::ULINT: return linear_int_encoder::Push<8>(set, variant);
        default: return kNoCodecStage;
    }
}

}  // namespace QvMeasSrv
