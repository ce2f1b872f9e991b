// NoisyFloat encoder: the difference of the order-preserving images of a
// value and of the channel's previous value, zigzag-mapped and written as an
// adaptive Rice code. With MaskBits the previous value is kept masked; single
// values are also coded masked, array channels exactly.
#include "float_stage_dispatch_internal.h"
#include "noisy_float_internal.h"

namespace QvMeasSrv {
namespace {

using namespace CodecDetail;

template <class U, unsigned kMaskBits, bool kMulti>
struct Stage {
    using Channel = NoisyFloatChannelState<U>;
    using Leaf = ChannelLeaf<Channel, kMulti>;
    static constexpr U kMask = kValueMask<U, kMaskBits>;

    static void EncodeChannel(Channel& ch, const void* values, std::uint64_t count, std::uint64_t stride,
                              std::uint64_t first, BitStreamWriter& writer) noexcept {
        for (std::uint64_t k = 0; k < count; ++k) {
            const U v = LoadElement<U>(values, k * stride + first);
            const U m = static_cast<U>(v & kMask);
            const U coded = kMulti ? v : m;
            WriteNoisyResidual<U>(ch.magnitudeSum, ch.bitLengthSum,
                                  static_cast<U>(OrderImage<U>(coded) - OrderImage<U>(ch.previous)), writer);
            ch.previous = m;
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
        // A REAL escape (65 bits) does not fit in 8 bytes per value.
        ops.MaxEncodedBytes = &RiceCodedBound<sizeof(U)>;
        return ops;
    }();
};

template <class U, unsigned kMaskBits>
struct Pusher {
    static std::uint32_t Push(CodecEncoderSet& set, CodecVariant variant) {
        if (variant == CodecVariant::MultiChannel) {
            using S = Stage<U, kMaskBits, true>;
            return set.PushStage(MakeStage(&S::kOps, &S::kStateOps, sizeof(ChannelArray<NoisyFloatChannelState<U>>)));
        }
        using S = Stage<U, kMaskBits, false>;
        return set.PushStage(MakeStage(&S::kOps, &S::kStateOps, sizeof(NoisyFloatChannelState<U>)));
    }
};

template <class U>
constexpr FloatStagePush<CodecEncoderSet> kPushes[kMaskInstances] = {
    &Pusher<U, 0>::Push,  &Pusher<U, 4>::Push,  &Pusher<U, 8>::Push,  &Pusher<U, 12>::Push,
    &Pusher<U, 16>::Push, &Pusher<U, 20>::Push, &Pusher<U, 24>::Push,
};

}  // namespace

std::uint32_t PushNoisyFloatEncoder(CodecEncoderSet& set, TypeId type, CodecVariant variant, std::uint8_t maskBits) {
    return PushFloatStage(set, type, variant, maskBits, kPushes<std::uint32_t>, kPushes<std::uint64_t>);
}

}  // namespace QvMeasSrv
