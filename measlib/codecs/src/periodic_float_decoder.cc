// PeriodicFloat decoder: XORs each decoded window residual into the pattern
// the channel had one period earlier. Array channels of the masked stages
// keep the values masked in their history, as their encoder does.
#include "float_stage_dispatch_internal.h"
#include "periodic_float_internal.h"

namespace QvMeasSrv {
namespace {

using namespace CodecDetail;

template <class U, unsigned kMaskBits, bool kMulti>
struct Stage {
    using Channel = PeriodicFloatChannelState<U>;
    using Leaf = HistoryLeaf<Channel, kMulti>;
    static constexpr U kMask = kValueMask<U, kMaskBits>;

    static void DecodeChannel(Channel& ch, BitStreamReader& reader, std::uint64_t count, void* values,
                              std::uint64_t stride, std::uint64_t first) noexcept {
        for (std::uint64_t k = 0; k < count; ++k) {
            const U v = ReadWindowCode<8 * sizeof(U)>(reader, ch.window, ch.Prediction());
            StoreElement<U>(values, k * stride + first, v);
            // Single values were coded masked already.
            ch.Store(kMulti ? static_cast<U>(v & kMask) : v);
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
        if (kMaskBits == 0)
            ops.ApplyParameter1 = &Leaf::ApplyPeriod;
        return ops;
    }();
};

template <class U, unsigned kMaskBits>
struct Pusher {
    static std::uint32_t Push(CodecDecoderSet& set, CodecVariant variant) {
        if (variant == CodecVariant::MultiChannel) {
            using S = Stage<U, kMaskBits, true>;
            return set.PushStage(
                MakeStage(&S::kOps, &S::kStateOps, sizeof(ChannelArray<PeriodicFloatChannelState<U>>), sizeof(U)));
        }
        using S = Stage<U, kMaskBits, false>;
        return set.PushStage(MakeStage(&S::kOps, &S::kStateOps, sizeof(PeriodicFloatChannelState<U>), sizeof(U)));
    }
};

template <class U>
constexpr FloatStagePush<CodecDecoderSet> kPushes[kMaskInstances] = {
    &Pusher<U, 0>::Push,  &Pusher<U, 4>::Push,  &Pusher<U, 8>::Push,  &Pusher<U, 12>::Push,
    &Pusher<U, 16>::Push, &Pusher<U, 20>::Push, &Pusher<U, 24>::Push,
};

}  // namespace

std::uint32_t PushPeriodicFloatDecoder(CodecDecoderSet& set, TypeId type, CodecVariant variant,
                                       std::uint8_t maskBits) {
    return PushFloatStage(set, type, variant, maskBits, kPushes<std::uint32_t>, kPushes<std::uint64_t>);
}

}  // namespace QvMeasSrv
