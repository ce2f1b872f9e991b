// NoisyPeriodicFloat decoder: reads a channel's blocks of byte planes when
// their words are needed and adds each unzigzagged word to the image of the
// channel's previous value. A block count of 0 or above 64 is damaged data:
// the reader is marked and the block's words are taken as 0 (the channel
// repeats its value), without reading past the block buffer.
#include "noisy_periodic_float_internal.h"

namespace QvMeasSrv {
namespace {
namespace noisy_periodic_float_decoder {

using namespace CodecDetail;

template <class U, bool kMulti>
struct Stage {
    using Channel = NoisyPeriodicFloatDecoderChannel<U>;
    using Leaf = ScratchLeaf<Channel, kMulti>;

    static void ReadBlock(Channel& ch, BitStreamReader& reader) noexcept {
        const std::uint32_t count = reader.ReadBits(16);
        ch.readIndex = 0;
        if (count == 0 || count > kNoisyPeriodicBlockWords) {
            reader.overrun = true;
            std::memset(ch.block, 0, kNoisyPeriodicBlockWords * sizeof(U));
            ch.remaining = kNoisyPeriodicBlockWords;
            return;
        }
        for (std::uint32_t j = 0; j < count; ++j)
            ch.block[j] = 0;
        for (std::uint32_t plane = 0; plane < sizeof(U); ++plane) {
            for (std::uint32_t j = 0; j < count; ++j)
                ch.block[j] |= static_cast<U>(static_cast<U>(reader.ReadBits(8)) << (8 * plane));
        }
        ch.remaining = count;
    }
    static void DecodeChannel(Channel& ch, BitStreamReader& reader, std::uint64_t count, void* values,
                              std::uint64_t stride, std::uint64_t first) noexcept {
        for (std::uint64_t k = 0; k < count; ++k) {
            if (ch.remaining == 0)
                ReadBlock(ch, reader);
            const U z = ch.block[ch.readIndex++];
            --ch.remaining;
            ch.previous = PatternOfImage<U>(static_cast<U>(OrderImage<U>(ch.previous) + UnZigZag<U>(z)));
            StoreElement<U>(values, k * stride + first, ch.previous);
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
                // The encoder closes every channel's last block with its values.
                if (channels[c].remaining != 0)
                    reader.overrun = true;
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
        return ops;
    }();
};

template <class U>
std::uint32_t Push(CodecDecoderSet& set, CodecVariant variant) {
    if (variant == CodecVariant::MultiChannel) {
        using S = Stage<U, true>;
        return set.PushStage(
            MakeStage(&S::kOps, &S::kStateOps, sizeof(ChannelArray<NoisyPeriodicFloatDecoderChannel<U>>), sizeof(U)));
    }
    using S = Stage<U, false>;
    return set.PushStage(MakeStage(&S::kOps, &S::kStateOps, sizeof(NoisyPeriodicFloatDecoderChannel<U>), sizeof(U)));
}

}  // namespace noisy_periodic_float_decoder
}  // namespace

std::uint32_t PushNoisyPeriodicFloatDecoder(CodecDecoderSet& set, TypeId type, CodecVariant variant) {
    if (type == TypeId::REAL)
        return noisy_periodic_float_decoder::Push<std::uint32_t>(set, variant);
    if (type == TypeId::LREAL)
        return noisy_periodic_float_decoder::Push<std::uint64_t>(set, variant);
    return kNoCodecStage;
}

}  // namespace QvMeasSrv
