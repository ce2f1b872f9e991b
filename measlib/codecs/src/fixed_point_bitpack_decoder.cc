// FixedPointBitPack decoder: unpacks a block of codes when its first value is
// needed, adds each unzigzagged code to the delta-context prediction and
// turns the integer back into a float with the reciprocal of the stage's
// scale. A block header the encoder never writes (count 0 or above 64, width
// above the element width) is damaged data: the reader is marked and the
// block's codes are taken as 0 (values follow their predictions), without
// reading past the block buffer.
#include "fixed_point_bitpack_internal.h"
#include "measlib/codecs/rice_code.h"
#include "measlib/codecs/run_length.h"

namespace QvMeasSrv {
namespace {

using namespace CodecDetail;

template <class U, bool kMulti>
struct Stage {
    using Channel = FixedPointBitPackDecoderChannel<U>;
    using Leaf = ScratchLeaf<Channel, kMulti>;

    static void ReadBlock(Channel& ch, BitStreamReader& reader) noexcept {
        const std::uint32_t count = reader.ReadBits(16);
        const std::uint32_t width = reader.ReadBits(kBitPackWidthField<U>);
        const bool countValid = count != 0 && count <= kBitPackBlockCodes;
        const std::uint32_t n = countValid ? count : kBitPackBlockCodes;
        if (!countValid || width > 8 * sizeof(U) || width == 0) {
            if (!countValid || width != 0)
                reader.overrun = true;
            for (std::uint32_t i = 0; i < n; ++i)
                ch.block[i] = 0;
        } else {
            for (std::uint32_t i = 0; i < n; ++i)
                ch.block[i] = static_cast<U>(ReadWideBits(reader, width));
        }
        ch.blockPos = 0;
        ch.blockLeft = n;
    }
    static void DecodeChannel(Channel& ch, BitStreamReader& reader, std::uint64_t count, void* values,
                              std::uint64_t stride, std::uint64_t first, std::uint32_t scale) noexcept {
        for (std::uint64_t k = 0; k < count; ++k) {
            if (ch.blockLeft == 0)
                ReadBlock(ch, reader);
            --ch.blockLeft;
            const U q = static_cast<U>(ch.Prediction() + UnZigZag<U>(ch.block[ch.blockPos++]));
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
                // The encoder closes every channel's last block with its values.
                if (channels[c].blockLeft != 0)
                    reader.overrun = true;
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
                                           sizeof(ChannelArray<FixedPointBitPackDecoderChannel<U>>), sizeof(U)));
        }
        using S = Stage<U, false>;
        return set.PushStage(MakeStage(&S::template kOps<kScale>, &S::kStateOps,
                                       sizeof(FixedPointBitPackDecoderChannel<U>), sizeof(U)));
    }
};

template <class U>
constexpr ScaledStagePush<CodecDecoderSet> kPushes[kScaleInstances] = {
    &Pusher<U, 0>::Push, &Pusher<U, 1>::Push, &Pusher<U, 2>::Push, &Pusher<U, 3>::Push,
    &Pusher<U, 4>::Push, &Pusher<U, 5>::Push, &Pusher<U, 6>::Push,
};

}  // namespace

std::uint32_t PushFixedPointBitPackDecoder(CodecDecoderSet& set, TypeId type, CodecVariant variant,
                                           std::int64_t scale) {
    return PushScaledStage(set, type, variant, scale, kPushes<std::uint32_t>, kPushes<std::uint64_t>);
}

}  // namespace QvMeasSrv
