// NoisyInt encoder: each channel predicts a value by its previous value and
// writes the zigzag residual as an adaptive Rice code. Array leaves are coded
// channel after channel, each channel padded to a whole byte.
#include "noisy_int_internal.h"

namespace QvMeasSrv {
namespace {

using namespace CodecDetail;

template <class U, bool kMulti>
struct Stage {
    using Channel = NoisyIntChannelState<U>;
    using Leaf = ChannelLeaf<Channel, kMulti>;

    static void EncodeChannel(Channel& ch, const void* values, std::uint64_t count, std::uint64_t stride,
                              std::uint64_t first, BitStreamWriter& writer) noexcept {
        for (std::uint64_t k = 0; k < count; ++k) {
            const U x = LoadElement<U>(values, k * stride + first);
            WriteNoisyResidual<U>(ch.magnitudeSum, ch.bitLengthSum, static_cast<U>(x - ch.previous), writer);
            ch.previous = x;
        }
    }
    static void Encode(void* state, const void* values, std::uint32_t, std::uint64_t count,
                       BitStreamWriter& writer) noexcept {
        Channel* channels = Leaf::Channels(state);
        if constexpr (!kMulti) {
            EncodeChannel(channels[0], values, count, 1, 0, writer);
        } else {
            const std::uint32_t n = Leaf::Count(state);
            for (std::uint32_t c = 0; c < n; ++c) {
                EncodeChannel(channels[c], values, count, n, c, writer);
                writer.AlignToByte();
            }
        }
    }
    static void Flush(void*, BitStreamWriter&) noexcept {}

    static constexpr CodecStageOps kOps = [] {
        CodecStageOps ops;
        ops.Encode = &Encode;
        ops.Flush = &Flush;
        ops.Reset = &Leaf::Reset;
        return ops;
    }();
    static constexpr CodecStateOps kStateOps = [] {
        CodecStateOps ops;
        ops.Construct = &Leaf::Construct;
        ops.Destroy = &Leaf::Destroy;
        ops.MaxEncodedBytes = &RiceCodedBound<sizeof(U)>;
        return ops;
    }();
};

template <std::uint32_t W>
std::uint32_t Push(CodecEncoderSet& set, CodecVariant variant) {
    using U = typename UnsignedOf<W>::type;
    if (variant == CodecVariant::MultiChannel) {
        using S = Stage<U, true>;
        return set.PushStage(MakeStage(&S::kOps, &S::kStateOps, sizeof(ChannelArray<NoisyIntChannelState<U>>)));
    }
    using S = Stage<U, false>;
    return set.PushStage(MakeStage(&S::kOps, &S::kStateOps, sizeof(NoisyIntChannelState<U>)));
}

}  // namespace

std::uint32_t PushNoisyIntEncoder(CodecEncoderSet& set, TypeId type, CodecVariant variant) {
    switch (IntegerWidth(type)) {
        case 1:
            return Push<1>(set, variant);
        case 2:
            return Push<2>(set, variant);
        case 4:
            return Push<4>(set, variant);
        case 8:
            return Push<8>(set, variant);
        default:
            return kNoCodecStage;
    }
}

}  // namespace QvMeasSrv
