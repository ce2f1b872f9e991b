// QuantizedInt decoder: reads a run (length, code) whenever the current one
// is used up and adds each unzigzagged code to previous + trend. A run length
// of 0 (never written) is damaged data: the reader is marked, and the run
// serves the following values as a length of 2^32 would. So is a run that
// outlasts an array channel's values, which its encoder always closes.
#include "quantized_int_internal.h"

namespace QvMeasSrv {
namespace {

using namespace CodecDetail;

template <class U, bool kMulti>
struct Stage {
    using Channel = QuantizedIntDecoderChannel<U>;
    using Leaf = ChannelLeaf<Channel, kMulti>;

    static void DecodeChannel(Channel& ch, BitStreamReader& reader, std::uint64_t count, void* values,
                              std::uint64_t stride, std::uint64_t first) noexcept {
        for (std::uint64_t k = 0; k < count; ++k) {
            if (ch.runLeft == 0) {
                ch.runLeft = ReadRunCount(reader);
                if (ch.runLeft == 0)
                    reader.overrun = true;
                ch.runCode = static_cast<U>(reader.ReadValueLe(sizeof(U)));
            }
            --ch.runLeft;
            const U residual = UnZigZag<U>(ch.runCode);
            const U x = static_cast<U>(ch.previous + ch.trend + residual);
            ch.trend = QuantizedIntTrendStep(ch.trend, residual);
            ch.previous = x;
            StoreElement<U>(values, k * stride + first, x);
        }
    }
    static void Decode(void* state, BitStreamReader& reader, std::uint64_t count, void* values, std::uint8_t*,
                       std::uint32_t) noexcept {
        Channel* channels = Leaf::Channels(state);
        if constexpr (!kMulti) {
            DecodeChannel(channels[0], reader, count, values, 1, 0);
        } else {
            const std::uint32_t n = Leaf::Count(state);
            for (std::uint32_t c = 0; c < n; ++c) {
                DecodeChannel(channels[c], reader, count, values, n, c);
                if (channels[c].runLeft != 0)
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
        return ops;
    }();
};

template <std::uint32_t W>
std::uint32_t Push(CodecDecoderSet& set, CodecVariant variant) {
    using U = typename UnsignedOf<W>::type;
    if (variant == CodecVariant::MultiChannel) {
        using S = Stage<U, true>;
        return set.PushStage(
            MakeStage(&S::kOps, &S::kStateOps, sizeof(ChannelArray<QuantizedIntDecoderChannel<U>>), W));
    }
    using S = Stage<U, false>;
    return set.PushStage(MakeStage(&S::kOps, &S::kStateOps, sizeof(QuantizedIntDecoderChannel<U>), W));
}

}  // namespace

std::uint32_t PushQuantizedIntDecoder(CodecDecoderSet& set, TypeId type, CodecVariant variant) {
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
