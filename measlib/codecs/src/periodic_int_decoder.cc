// PeriodicInt decoder: adds each Rice-coded residual to the value the channel
// had one period earlier.
#include "periodic_int_internal.h"

namespace QvMeasSrv {
namespace {

using namespace CodecDetail;

template <class U, bool kMulti>
struct Stage {
    using Channel = PeriodicIntChannelState<U>;
    using Leaf = HistoryLeaf<Channel, kMulti>;

    static void DecodeChannel(Channel& ch, BitStreamReader& reader, std::uint64_t count, void* values,
                              std::uint64_t stride, std::uint64_t first) noexcept {
        for (std::uint64_t k = 0; k < count; ++k) {
            const U d = ReadNoisyResidual<U>(ch.magnitudeSum, ch.bitLengthSum, reader);
            const U x = static_cast<U>(ch.Prediction() + d);
            ch.Store(x);
            StoreElement<U>(values, k * stride + first, x);
        }
    }
    static void Decode(void* state, BitStreamReader& reader, std::uint64_t count, void* values, std::uint8_t*,
                       std::uint32_t) noexcept {
        const std::uint32_t n = Leaf::Count(state);
        if (!Leaf::Bound(state)) {
            std::memset(values, 0, count * n * sizeof(U));
            reader.overrun = true;
            return;
        }
        Channel* channels = Leaf::Channels(state);
        if constexpr (!kMulti) {
            DecodeChannel(channels[0], reader, count, values, 1, 0);
        } else {
            for (std::uint32_t c = 0; c < n; ++c) {
                DecodeChannel(channels[c], reader, count, values, n, c);
                reader.AlignToByte();
            }
        }
    }

    static constexpr CodecStageOps kOps = [] {
        CodecStageOps ops;
        ops.Decode = &Decode;
        ops.Reset = &Leaf::Reset;
        ops.CopyOut = &CopyOutElements<sizeof(U)>;
        return ops;
    }();
    static constexpr CodecStateOps kStateOps = [] {
        CodecStateOps ops;
        ops.Construct = &Leaf::Construct;
        ops.Destroy = &Leaf::Destroy;
        ops.AttachBuffer = &Leaf::Attach;
        ops.ExtraBufferBytes = &Leaf::ScratchBytes;
        ops.ApplyParameter1 = &Leaf::ApplyPeriod;
        return ops;
    }();
};

template <std::uint32_t W>
std::uint32_t Push(CodecDecoderSet& set, CodecVariant variant) {
    using U = typename UnsignedOf<W>::type;
    if (variant == CodecVariant::MultiChannel) {
        using S = Stage<U, true>;
        return set.PushStage(
            MakeStage(&S::kOps, &S::kStateOps, sizeof(ChannelArray<PeriodicIntChannelState<U>>), W));
    }
    using S = Stage<U, false>;
    return set.PushStage(MakeStage(&S::kOps, &S::kStateOps, sizeof(PeriodicIntChannelState<U>), W));
}

}  // namespace

std::uint32_t PushPeriodicIntDecoder(CodecDecoderSet& set, TypeId type, CodecVariant variant) {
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
