// NoisyPeriodicFloat encoder: each value becomes the zigzag word of the
// difference of its order-preserving image and that of the channel's
// previous value; the words of a channel are written in blocks of 64 as byte
// planes. Single values leave a partial block to Flush; array channels close
// theirs at the end of every call and pad to a whole byte.
#include "noisy_periodic_float_internal.h"

namespace QvMeasSrv {
namespace {
namespace noisy_periodic_float_encoder {

using namespace CodecDetail;

template <class U, bool kMulti>
struct Stage {
    using Channel = NoisyPeriodicFloatEncoderChannel<U>;
    using Leaf = ScratchLeaf<Channel, kMulti>;

    static void WriteBlock(Channel& ch, BitStreamWriter& writer) noexcept {
        writer.WriteBits(ch.fill, 16);
        for (std::uint32_t plane = 0; plane < sizeof(U); ++plane) {
            for (std::uint32_t j = 0; j < ch.fill; ++j)
                writer.WriteBits(static_cast<std::uint32_t>(ch.block[j] >> (8 * plane)) & 0xFFu, 8);
        }
        ch.fill = 0;
    }
    static void EncodeChannel(Channel& ch, const void* values, std::uint64_t count, std::uint64_t stride,
                              std::uint64_t first, BitStreamWriter& writer) noexcept {
        for (std::uint64_t k = 0; k < count; ++k) {
            const U v = LoadElement<U>(values, k * stride + first);
            ch.block[ch.fill++] = ZigZag<U>(static_cast<U>(OrderImage<U>(v) - OrderImage<U>(ch.previous)));
            if (ch.fill == kNoisyPeriodicBlockWords)
                WriteBlock(ch, writer);
            ch.previous = v;
        }
    }
    static void Encode(void* state, const void* values, std::uint32_t, std::uint64_t count,
                       BitStreamWriter& writer) noexcept {
        if (!Leaf::Bound(state)) {
            writer.overflow = true;  // no block buffer: refuse the batch
            return;
        }
        Channel* channels = Leaf::Channels(state);
        if constexpr (!kMulti) {
            EncodeChannel(channels[0], values, count, 1, 0, writer);
        } else {
            const std::uint32_t n = Leaf::Count(state);
            for (std::uint32_t c = 0; c < n; ++c) {
                EncodeChannel(channels[c], values, count, n, c, writer);
                if (channels[c].fill != 0)
                    WriteBlock(channels[c], writer);
                writer.AlignToByte();
            }
        }
    }
    static void Flush(void* state, BitStreamWriter& writer) noexcept {
        if (!Leaf::Bound(state))
            return;
        Channel* channels = Leaf::Channels(state);
        for (std::uint32_t c = 0; c < Leaf::Count(state); ++c) {
            if (channels[c].fill != 0)
                WriteBlock(channels[c], writer);
        }
    }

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
        // The value bytes and 2 bytes per block of 64 values.
        ops.MaxEncodedBytes = &TwiceWidthBound<sizeof(U)>;
        return ops;
    }();
};

template <class U>
std::uint32_t Push(CodecEncoderSet& set, CodecVariant variant) {
    if (variant == CodecVariant::MultiChannel) {
        using S = Stage<U, true>;
        return set.PushStage(
            MakeStage(&S::kOps, &S::kStateOps, sizeof(ChannelArray<NoisyPeriodicFloatEncoderChannel<U>>), sizeof(U)));
    }
    using S = Stage<U, false>;
    return set.PushStage(MakeStage(&S::kOps, &S::kStateOps, sizeof(NoisyPeriodicFloatEncoderChannel<U>), sizeof(U)));
}

}  // namespace noisy_periodic_float_encoder
}  // namespace

std::uint32_t PushNoisyPeriodicFloatEncoder(CodecEncoderSet& set, TypeId type, CodecVariant variant) {
    if (type == TypeId::REAL)
        return noisy_periodic_float_encoder::Push<std::uint32_t>(set, variant);
    if (type == TypeId::LREAL)
        return noisy_periodic_float_encoder::Push<std::uint64_t>(set, variant);
    return kNoCodecStage;
}

}  // namespace QvMeasSrv
