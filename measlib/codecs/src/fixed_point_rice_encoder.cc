// FixedPointRice encoder: each value is quantized at the stage's scale and
// predicted by the channel's delta-context predictor; the zigzag code of the
// residual is written as an adaptive Rice code (an escape carries the whole
// code). Array channels are coded channel after channel, each padded to a
// whole byte.
#include "fixed_point_rice_internal.h"
#include "measlib/codecs/rice_code.h"
#include "measlib/codecs/run_length.h"

namespace QvMeasSrv {
namespace {

using namespace CodecDetail;

template <class U, bool kMulti>
struct Stage {
    using Channel = FixedPointRiceChannel<U>;
    using Leaf = ScratchLeaf<Channel, kMulti>;
    static constexpr unsigned kBits = 8 * sizeof(U);

    static void EncodeChannel(Channel& ch, const void* values, std::uint64_t count, std::uint64_t stride,
                              std::uint64_t first, BitStreamWriter& writer, std::uint32_t scale) noexcept {
        for (std::uint64_t k = 0; k < count; ++k) {
            const U q = FixedPoint<U>::Quantize(LoadElement<U>(values, k * stride + first), scale);
            const U z = ZigZag<U>(static_cast<U>(q - ch.Prediction()));
            WriteRiceCode<kBits>(writer, z, RiceParameter<kBits>(ch.magnitudeSum, ch.bitLengthSum));
            UpdateRiceState<kBits>(ch.magnitudeSum, ch.bitLengthSum, z);
            ch.Learn(q);
        }
    }
    static void EncodeScaled(void* state, const void* values, std::uint64_t count, BitStreamWriter& writer,
                             std::uint32_t scale) noexcept {
        if (!Leaf::Bound(state)) {
            writer.overflow = true;  // no delta tables: refuse the batch
            return;
        }
        Channel* channels = Leaf::Channels(state);
        if constexpr (!kMulti) {
            EncodeChannel(channels[0], values, count, 1, 0, writer, scale);
        } else {
            const std::uint32_t n = Leaf::Count(state);
            for (std::uint32_t c = 0; c < n; ++c) {
                EncodeChannel(channels[c], values, count, n, c, writer, scale);
                writer.AlignToByte();
            }
        }
    }
    template <std::uint32_t kScale>
    static void Encode(void* state, const void* values, std::uint32_t, std::uint64_t count,
                       BitStreamWriter& writer) noexcept {
        EncodeScaled(state, values, count, writer, kScale);
    }
    static void Flush(void*, BitStreamWriter&) noexcept {}

    template <std::uint32_t kScale>
    static constexpr CodecStageOps kOps = [] {
        CodecStageOps ops;
        ops.Encode = &Encode<kScale>;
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
        // A REAL escape (65 bits) does not fit in 8 bytes per value.
        ops.MaxEncodedBytes = &RiceCodedBound<sizeof(U)>;
        return ops;
    }();
};

template <class U, std::uint32_t kScale>
struct Pusher {
    static std::uint32_t Push(CodecEncoderSet& set, CodecVariant variant) {
        if (variant == CodecVariant::MultiChannel) {
            using S = Stage<U, true>;
            return set.PushStage(
                MakeStage(&S::template kOps<kScale>, &S::kStateOps, sizeof(ChannelArray<FixedPointRiceChannel<U>>)));
        }
        using S = Stage<U, false>;
        return set.PushStage(MakeStage(&S::template kOps<kScale>, &S::kStateOps, sizeof(FixedPointRiceChannel<U>)));
    }
};

template <class U>
constexpr ScaledStagePush<CodecEncoderSet> kPushes[kScaleInstances] = {
    &Pusher<U, 0>::Push, &Pusher<U, 1>::Push, &Pusher<U, 2>::Push, &Pusher<U, 3>::Push,
    &Pusher<U, 4>::Push, &Pusher<U, 5>::Push, &Pusher<U, 6>::Push,
};

}  // namespace

std::uint32_t PushFixedPointRiceEncoder(CodecEncoderSet& set, TypeId type, CodecVariant variant, std::int64_t scale) {
    return PushScaledStage(set, type, variant, scale, kPushes<std::uint32_t>, kPushes<std::uint64_t>);
}

}  // namespace QvMeasSrv
