// StatusInt encoder: each sample is predicted by the one before it in the
// same channel; the zigzag residuals are grouped into runs of equal values
// (run count as a base-128 varint, then the residual's W bytes).
#include "int_channel_stage_internal.h"
#include "measlib/codecs/run_length.h"

namespace QvMeasSrv {
namespace {
namespace status_int_encoder {

using namespace CodecDetail;

template <class U>
struct StatusIntChannelState {
    U previous;
    U runCode;
    std::uint32_t runLength;
};

template <class U>
inline void EncodeOne(StatusIntChannelState<U>& ch, U x, BitStreamWriter& writer) noexcept {
    const U r = ZigZag<U>(static_cast<U>(x - ch.previous));
    AddResidualToRun<U>(ch, r, writer);
    ch.previous = x;
}

struct StatusIntEncoderFamily {
    template <class U>
    struct Codes : PlainIntChannels {
        using Channel = StatusIntChannelState<U>;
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
    return IntChannelEncodeStage<StatusIntEncoderFamily::Codes<U>, U, false>::Push(set, variant);
}

}  // namespace status_int_encoder
}  // namespace

std::uint32_t PushStatusIntEncoder(CodecEncoderSet& set, TypeId type, CodecVariant variant) {
    switch (type) {
        case TypeId::SINT: return status_int_encoder::Push<1>(set, variant);
        case TypeId::INT:
        case TypeId::UINT: return status_int_encoder::Push<2>(set, variant);
        case TypeId::DINT:
        case TypeId::UDINT: return status_int_encoder::Push<4>(set, variant);
        case TypeId::LINT:
        case TypeId::ULINT: return status_int_encoder::Push<8>(set, variant);
        default: return kNoCodecStage;  // BOOL and USINT take the Bool stage
    }
}

}  // namespace QvMeasSrv
