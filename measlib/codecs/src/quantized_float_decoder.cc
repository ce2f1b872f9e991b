// QuantizedFloat decoder: reads each value's LEB128 residual code, adds the
// residual to the delta-context prediction and turns the integer back into a
// float with the reciprocal of the stage's scale.
#include "measlib/codecs/run_length.h"
#include "quantized_float_internal.h"

namespace QvMeasSrv {
namespace {

using namespace CodecDetail;

// Finishes a 64-bit code whose first two bytes (both with bit 7 set) were
// read: at most eight further bytes; the tenth ends the code whatever its
// bit 7, and its bits above bit 63 are dropped.
std::uint64_t ReadVarint64(BitStreamReader& reader, std::uint8_t first, std::uint8_t second) noexcept {
    std::uint64_t result = (first & 0x7Full) | ((second & 0x7Full) << 7);
    for (std::uint32_t shift = 14; shift <= 63; shift += 7) {
        const std::uint8_t b = reader.ReadByte();
        result |= static_cast<std::uint64_t>(b & 0x7Fu) << shift;
        if ((b & 0x80) == 0)
            break;
    }
    return result;
}

template <class U>
inline U ReadCode(BitStreamReader& reader) noexcept {
    const std::uint8_t b0 = reader.ReadByte();
    if (b0 < 0x80)
        return b0;
    const std::uint8_t b1 = reader.ReadByte();
    if (b1 < 0x80)
        return static_cast<U>((b0 & 0x7Fu) | (static_cast<std::uint32_t>(b1) << 7));
    if constexpr (sizeof(U) == 4)
        return ReadRunLengthVarint(reader, b0, b1);
    else
        return ReadVarint64(reader, b0, b1);
}

template <class U, bool kMulti>
struct Stage {
    using Channel = QuantizedFloatChannel<U>;
    using Leaf = ScratchLeaf<Channel, kMulti>;

    static void DecodeChannel(Channel& ch, BitStreamReader& reader, std::uint64_t count, void* values,
                              std::uint64_t stride, std::uint64_t first, std::uint32_t scale) noexcept {
        for (std::uint64_t k = 0; k < count; ++k) {
            const U q = static_cast<U>(ch.Prediction() + UnZigZag<U>(ReadCode<U>(reader)));
            ch.Learn(q);
            StoreElement<U>(values, k * stride + first, FixedPoint<U>::Reconstruct(q, scale));
        }
    }
    static void DecodeScaled(void* state, BitStreamReader& reader, std::uint64_t count, void* values,
                             std::uint32_t scale) noexcept {
        const std::uint32_t n = Leaf::Count(state);
        if (!Leaf::Bound(state)) {
            std::memset(values, 0, count * n * sizeof(U));
            reader.overrun = true;
            return;
        }
        Channel* channels = Leaf::Channels(state);
        if constexpr (!kMulti) {
            DecodeChannel(channels[0], reader, count, values, 1, 0, scale);
        } else {
            for (std::uint32_t c = 0; c < n; ++c) {
                DecodeChannel(channels[c], reader, count, values, n, c, scale);
                reader.AlignToByte();
            }
        }
    }
    template <std::uint32_t kScale>
    static void Decode(void* state, BitStreamReader& reader, std::uint64_t count, void* values, std::uint8_t*,
                       std::uint32_t) noexcept {
        DecodeScaled(state, reader, count, values, kScale);
    }

    template <std::uint32_t kScale>
    static constexpr CodecStageOps kOps = [] {
        CodecStageOps ops;
        ops.Decode = &Decode<kScale>;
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
        return ops;
    }();
};

template <class U, std::uint32_t kScale>
struct Pusher {
    static std::uint32_t Push(CodecDecoderSet& set, CodecVariant variant) {
        if (variant == CodecVariant::MultiChannel) {
            using S = Stage<U, true>;
            return set.PushStage(MakeStage(&S::template kOps<kScale>, &S::kStateOps,
                                           sizeof(ChannelArray<QuantizedFloatChannel<U>>), sizeof(U)));
        }
        using S = Stage<U, false>;
        return set.PushStage(
            MakeStage(&S::template kOps<kScale>, &S::kStateOps, sizeof(QuantizedFloatChannel<U>), sizeof(U)));
    }
};

template <class U>
constexpr ScaledStagePush<CodecDecoderSet> kPushes[kScaleInstances] = {
    &Pusher<U, 0>::Push, &Pusher<U, 1>::Push, &Pusher<U, 2>::Push, &Pusher<U, 3>::Push,
    &Pusher<U, 4>::Push, &Pusher<U, 5>::Push, &Pusher<U, 6>::Push,
};

}  // namespace

std::uint32_t PushQuantizedFloatDecoder(CodecDecoderSet& set, TypeId type, CodecVariant variant, std::int64_t scale) {
    return PushScaledStage(set, type, variant, scale, kPushes<std::uint32_t>, kPushes<std::uint64_t>);
}

}  // namespace QvMeasSrv
