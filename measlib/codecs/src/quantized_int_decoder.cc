// QuantizedInt decoder: reads a run (length, code) whenever the current one
// is used up and adds each unzigzagged code to previous + trend. A run length
// of 0 (never written) is damaged data: the reader is marked, and the run
// serves the following values as a length of 2^32 would. So is a run that
// outlasts an array channel's values, which its encoder always closes. The
// runs are read through the fast bit cursor where the data has room.
#include "int_channel_stage_internal.h"
#include "quantized_int_internal.h"

namespace QvMeasSrv {
namespace CodecDetail {

struct QuantizedIntDecoderFamily {
    template <class U>
    struct Codes : PlainIntChannels {
        using Channel = QuantizedIntDecoderChannel<U>;
        template <bool kMulti>
        using Leaf = ChannelLeaf<Channel, kMulti>;
        // The encoder closes every array channel's last run with its values.
        static void EndChannel(Channel& ch, BitStreamReader& reader) noexcept {
            if (ch.runLeft != 0)
                reader.overrun = true;
        }
        static U Next(Channel& ch, BitStreamReader& reader) noexcept {
            if (ch.runLeft == 0) {
                ch.runLeft = ReadRunCount(reader);
                if (ch.runLeft == 0)
                    reader.overrun = true;
                ch.runCode = static_cast<U>(reader.ReadValueLe(sizeof(U)));
            }
            return Step(ch);
        }
        // A run of length 0 is left to the reader, which marks it.
        [[gnu::always_inline]] static bool NextFast(Channel& ch, FastBitCursor& cursor, U& value) noexcept {
            if (ch.runLeft == 0) {
                std::uint32_t width;
                const std::uint32_t count = PeekRunCount(cursor, width);
                if (count == 0)
                    return false;
                cursor.Skip(width);
                ch.runCode = static_cast<U>(cursor.Take(8 * sizeof(U)));
                ch.runLeft = count;
            }
            value = Step(ch);
            return true;
        }
        [[gnu::always_inline]] static std::uint32_t& RunLeft(Channel& ch) noexcept { return ch.runLeft; }
        // A run of length 0 is left to NextFast, which leaves it to the reader.
        [[gnu::always_inline]] static bool StartRun(Channel& ch, std::uint32_t count, U code) noexcept {
            if (count == 0)
                return false;
            ch.runCode = code;
            ch.runLeft = count;
            return true;
        }
        [[gnu::always_inline]] static U Step(Channel& ch) noexcept {
            --ch.runLeft;
            const U residual = UnZigZag<U>(ch.runCode);
            const U x = static_cast<U>(ch.previous + ch.trend + residual);
            ch.trend = QuantizedIntTrendStep(ch.trend, residual);
            ch.previous = x;
            return x;
        }
    };
};

}  // namespace CodecDetail

std::uint32_t PushQuantizedIntDecoder(CodecDecoderSet& set, TypeId type, CodecVariant variant) {
    using namespace CodecDetail;
    return PushIntChannelStage<IntChannelDecodeStage, QuantizedIntDecoderFamily>(set, type, variant);
}

}  // namespace QvMeasSrv
