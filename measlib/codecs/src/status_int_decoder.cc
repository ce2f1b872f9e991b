// StatusInt decoder: each sample is the one before it plus the residual of
// the current run; the runs are read through the fast bit cursor where the
// data has room.
#include "int_channel_stage_internal.h"
#include "measlib/codecs/run_length.h"

namespace QvMeasSrv {
namespace CodecDetail {

template <class U>
struct StatusIntChannelState {
    U previous;
    U runCode;
    std::uint32_t runLength;
};

struct StatusIntDecoderFamily {
    template <class U>
    struct Codes : PlainIntChannels {
        using Channel = StatusIntChannelState<U>;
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
            --ch.runLength;  // a count of 0 wraps: the residual repeats without reading
            const U x = static_cast<U>(ch.previous + UnZigZag<U>(ch.runCode));
            ch.previous = x;
            return x;
        }
    };
};

}  // namespace CodecDetail

std::uint32_t PushStatusIntDecoder(CodecDecoderSet& set, TypeId type, CodecVariant variant) {
    using namespace CodecDetail;
    if (type == TypeId::BOOL || type == TypeId::USINT)
        return kNoCodecStage;  // they take the Bool stage
    return PushIntChannelStage<IntChannelDecodeStage, StatusIntDecoderFamily>(set, type, variant);
}

}  // namespace QvMeasSrv
