// PeriodicInt encoder: each channel predicts a value by the value it had one
// period earlier (0 during the first period of a codec record) and writes the
// zigzag residual as an adaptive Rice code. Array leaves are coded channel
// after channel, each channel padded to a whole byte.
#include "periodic_int_internal.h"

namespace QvMeasSrv {
namespace {

using namespace CodecDetail;

template <class U, bool kMulti>
struct Stage {
    using Channel = PeriodicIntChannelState<U>;
    using Leaf = HistoryLeaf<Channel, kMulti>;

    static void EncodeChannel(Channel& ch, const void* values, std::uint64_t count, std::uint64_t stride,
                              std::uint64_t first, BitStreamWriter& writer) noexcept {
        for (std::uint64_t k = 0; k < count; ++k) {
            const U x = LoadElement<U>(values, k * stride + first);
            WriteNoisyResidual<U>(ch.magnitudeSum, ch.bitLengthSum, static_cast<U>(x - ch.Prediction()), writer);
            ch.Store(x);
        }
    }
    static void Encode(void* state, const void* values, std::uint32_t, std::uint64_t count,
                       BitStreamWriter& writer) noexcept {
        if (!Leaf::Bound(state)) {
            writer.overflow = true;  // no history to predict from: refuse the batch
            return;
        }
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
        ops.AttachBuffer = &Leaf::Attach;
        ops.ExtraBufferBytes = &Leaf::ScratchBytes;
        ops.ApplyParameter1 = &Leaf::ApplyPeriod;
        ops.MaxEncodedBytes = &RiceCodedBound<sizeof(U)>;
        return ops;
    }();
};

template <std::uint32_t W>
std::uint32_t Push(CodecEncoderSet& set, CodecVariant variant) {
    using U = typename UnsignedOf<W>::type;
    if (variant == CodecVariant::MultiChannel) {
        using S = Stage<U, true>;
        return set.PushStage(MakeStage(&S::kOps, &S::kStateOps, sizeof(ChannelArray<PeriodicIntChannelState<U>>)));
    }
    using S = Stage<U, false>;
    return set.PushStage(MakeStage(&S::kOps, &S::kStateOps, sizeof(PeriodicIntChannelState<U>)));
}

}  // namespace

std::uint32_t PushPeriodicIntEncoder(CodecEncoderSet& set, TypeId type, CodecVariant variant) {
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
