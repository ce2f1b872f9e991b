// PeriodicFloat encoder: each channel predicts a value's bit pattern by the
// pattern it had one period earlier (0 during the first period of a codec
// record) and writes the window residual code of the XOR. The lossless
// stages take the Period of the rule; the masked stages keep 1024 values and
// clear the low MaskBits bits of what they keep, and single values are also
// coded masked, array channels exactly.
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

    static void EncodeChannel(Channel& ch, const void* values, std::uint64_t count, std::uint64_t stride,
                              std::uint64_t first, BitStreamWriter& writer) noexcept {
        for (std::uint64_t k = 0; k < count; ++k) {
            const U v = LoadElement<U>(values, k * stride + first);
            const U m = static_cast<U>(v & kMask);
            WriteWindowCode<8 * sizeof(U)>(writer, ch.window, kMulti ? v : m, ch.Prediction());
            ch.Store(m);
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
        if (kMaskBits == 0)
            ops.ApplyParameter1 = &Leaf::ApplyPeriod;
        // The longest code (2 + 2F + W bits) and a channel's padding stay
        // below 2W bits per value.
        ops.MaxEncodedBytes = &TwiceWidthBound<sizeof(U)>;
        return ops;
    }();
};

template <class U, unsigned kMaskBits>
struct Pusher {
    static std::uint32_t Push(CodecEncoderSet& set, CodecVariant variant) {
        if (variant == CodecVariant::MultiChannel) {
            using S = Stage<U, kMaskBits, true>;
            return set.PushStage(
                MakeStage(&S::kOps, &S::kStateOps, sizeof(ChannelArray<PeriodicFloatChannelState<U>>)));
        }
        using S = Stage<U, kMaskBits, false>;
        return set.PushStage(MakeStage(&S::kOps, &S::kStateOps, sizeof(PeriodicFloatChannelState<U>)));
    }
};

template <class U>
constexpr FloatStagePush<CodecEncoderSet> kPushes[kMaskInstances] = {
    &Pusher<U, 0>::Push,  &Pusher<U, 4>::Push,  &Pusher<U, 8>::Push,  &Pusher<U, 12>::Push,
    &Pusher<U, 16>::Push, &Pusher<U, 20>::Push, &Pusher<U, 24>::Push,
};

}  // namespace

std::uint32_t PushPeriodicFloatEncoder(CodecEncoderSet& set, TypeId type, CodecVariant variant,
                                       std::uint8_t maskBits) {
    return PushFloatStage(set, type, variant, maskBits, kPushes<std::uint32_t>, kPushes<std::uint64_t>);
}

}  // namespace QvMeasSrv
