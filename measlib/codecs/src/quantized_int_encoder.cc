// QuantizedInt encoder: residuals against previous + trend, zigzag-mapped,
// collapsed into runs of equal codes. A single value's open run continues
// into the next call and is written by Flush; array channels write their
// runs channel after channel and close them at the end of every call.
#include "quantized_int_internal.h"

namespace QvMeasSrv {
namespace {

using namespace CodecDetail;

template <class U, bool kMulti>
struct Stage {
    using Channel = QuantizedIntEncoderChannel<U>;
    using Leaf = ChannelLeaf<Channel, kMulti>;

    static void WritePendingRun(Channel& ch, BitStreamWriter& writer) noexcept {
        if (ch.runLength == 0)
            return;
        WriteRun(writer, ch.runLength, ch.runCode, sizeof(U));
        ch.runLength = 0;
    }
    static void EncodeChannel(Channel& ch, const void* values, std::uint64_t count, std::uint64_t stride,
                              std::uint64_t first, BitStreamWriter& writer) noexcept {
        for (std::uint64_t k = 0; k < count; ++k) {
            const U x = LoadElement<U>(values, k * stride + first);
            const U residual = static_cast<U>(x - static_cast<U>(ch.previous + ch.trend));
            const U z = ZigZag<U>(residual);
            if (ch.runLength != 0 && z == ch.runCode && ch.runLength != 0xFFFFFFFFu) {
                ++ch.runLength;
            } else {
                WritePendingRun(ch, writer);
                ch.runCode = z;
                ch.runLength = 1;
            }
            ch.trend = QuantizedIntTrendStep(ch.trend, residual);
            ch.previous = x;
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
                WritePendingRun(channels[c], writer);
                writer.AlignToByte();
            }
        }
    }
    static void Flush(void* state, BitStreamWriter& writer) noexcept {
        Channel* channels = Leaf::Channels(state);
        for (std::uint32_t c = 0; c < Leaf::Count(state); ++c)
            WritePendingRun(channels[c], writer);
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
        // At worst one run per value: 1 + W bytes.
        ops.MaxEncodedBytes = &TwiceWidthBound<sizeof(U)>;
        return ops;
    }();
};

template <std::uint32_t W>
std::uint32_t Push(CodecEncoderSet& set, CodecVariant variant) {
    using U = typename UnsignedOf<W>::type;
    if (variant == CodecVariant::MultiChannel) {
        using S = Stage<U, true>;
        return set.PushStage(MakeStage(&S::kOps, &S::kStateOps, sizeof(ChannelArray<QuantizedIntEncoderChannel<U>>)));
    }
    using S = Stage<U, false>;
    return set.PushStage(MakeStage(&S::kOps, &S::kStateOps, sizeof(QuantizedIntEncoderChannel<U>)));
}

}  // namespace

std::uint32_t PushQuantizedIntEncoder(CodecEncoderSet& set, TypeId type, CodecVariant variant) {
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
