// QuantizedInt encoder: residuals against previous + trend, zigzag-mapped,
// collapsed into runs of equal codes. A single value's open run continues
// into the next call and is written by Flush; array channels write their
// runs channel after channel and close them at the end of every call.
#include "int_channel_stage_internal.h"
#include "quantized_int_internal.h"

namespace QvMeasSrv {
namespace CodecDetail {

struct QuantizedIntEncoderFamily {
    template <class U>
    struct Codes : PlainIntChannels {
        using Channel = QuantizedIntEncoderChannel<U>;
        template <bool kMulti>
        using Leaf = ChannelLeaf<Channel, kMulti>;
        static constexpr bool kHoldsValues = true;
        // At worst one run per value: 1 + W bytes.
        static constexpr auto kMaxEncodedBytes = &TwiceWidthBound<sizeof(U)>;
        // Writes the channel's open run.
        static void EndChannel(Channel& ch, BitStreamWriter& writer) noexcept {
            if (ch.runLength == 0)
                return;
            WriteRun(writer, ch.runLength, ch.runCode, sizeof(U));
            ch.runLength = 0;
        }
        static void Put(Channel& ch, BitStreamWriter& writer, U x) noexcept {
            const U residual = static_cast<U>(x - static_cast<U>(ch.previous + ch.trend));
            const U z = ZigZag<U>(residual);
            if (ch.runLength != 0 && z == ch.runCode && ch.runLength != 0xFFFFFFFFu) {
                ++ch.runLength;
            } else {
                EndChannel(ch, writer);
                ch.runCode = z;
                ch.runLength = 1;
            }
            ch.trend = QuantizedIntTrendStep(ch.trend, residual);
            ch.previous = x;
        }
    };
};

}  // namespace CodecDetail

std::uint32_t PushQuantizedIntEncoder(CodecEncoderSet& set, TypeId type, CodecVariant variant) {
    using namespace CodecDetail;
    return PushIntChannelStage<IntChannelEncodeStage, QuantizedIntEncoderFamily>(set, type, variant);
}

}  // namespace QvMeasSrv
