// LinearInt decoder: rebuilds each sample as 2 x previous - the one before
// plus the run's residual; the runs are read through the fast bit cursor
// where the data has room.
#include "int_channel_stage_internal.h"
#include "measlib/codecs/run_length.h"

namespace QvMeasSrv {
namespace CodecDetail {

// The line is kept as its last value and its step (the last value minus the
// one before it): 2 x previous - the one before + residual is previous +
// (step + residual), two adds that each wait for one add of the value before.
template <class U>
struct LinearIntChannelState {
    U previous;
    U step;
    U runCode;
    std::uint32_t runLength;
};

struct LinearIntDecoderFamily {
    template <class U>
    struct Codes : PlainIntChannels {
        using Channel = LinearIntChannelState<U>;
        template <bool kMulti>
        using Leaf = ChannelLeaf<Channel, kMulti>;
        static void EndChannel(Channel&, BitStreamReader&) noexcept {}
        static U Next(Channel& ch, BitStreamReader& reader) noexcept {
            if (ch.runLength == 0) {
                const RunFields run = ReadRun(reader, sizeof(U));
                ch.runCode = static_cast<U>(run.value);
                ch.runLength = run.count;
            }
            return Step(ch);
        }
        [[gnu::always_inline]] static bool NextFast(Channel& ch, FastBitCursor& cursor, U& value) noexcept {
            if (ch.runLength == 0)
                ch.runCode = TakeRunFast<U>(cursor, ch.runLength);
            value = Step(ch);
            return true;
        }
        [[gnu::always_inline]] static std::uint32_t& RunLeft(Channel& ch) noexcept { return ch.runLength; }
        [[gnu::always_inline]] static bool StartRun(Channel& ch, std::uint32_t count, U code) noexcept {
            ch.runCode = code;
            ch.runLength = count;
            return true;
        }
        [[gnu::always_inline]] static U Step(Channel& ch) noexcept {
            --ch.runLength;  // a count of 0 wraps: the line goes on without reading
            ch.step = static_cast<U>(ch.step + UnZigZag<U>(ch.runCode));
            ch.previous = static_cast<U>(ch.previous + ch.step);
            return ch.previous;
        }
    };
};

}  // namespace CodecDetail

std::uint32_t PushLinearIntDecoder(CodecDecoderSet& set, TypeId type, CodecVariant variant) {
    using namespace CodecDetail;
    return PushIntChannelStage<IntChannelDecodeStage, LinearIntDecoderFamily>(set, type, variant);
}

}  // namespace QvMeasSrv
