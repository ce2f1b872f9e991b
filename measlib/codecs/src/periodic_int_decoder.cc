// PeriodicInt decoder: adds each Rice-coded residual to the value the channel
// had one period earlier.
#include "fast_float_codes_internal.h"
#include "int_channel_stage_internal.h"
#include "periodic_int_internal.h"

namespace QvMeasSrv {
namespace CodecDetail {

// Rebuilds integers by adding a decoded residual to the value in the channel's current ring slot,
// then overwriting that slot with the result. Next reads the residual through the two running sums
// in the channel record, and Apply does the prediction and the store. ApplyPeriod has to come
// before the ScratchBytes query and Attach, because both derive their sizes from the ring length
// it sets.
struct PeriodicIntDecoderFamily {
    template <class U>
    struct Codes {
        using Channel = PeriodicIntChannelState<U>;
        template <bool kMulti>
        using Leaf = HistoryLeaf<Channel, kMulti>;
        template <class Leaf>
        static constexpr void AddStateOps(CodecStateOps& ops) {
            ops.AttachBuffer = &Leaf::Attach;
            ops.ExtraBufferBytes = &Leaf::ScratchBytes;
            ops.ApplyParameter1 = &Leaf::ApplyPeriod;
        }

        template <class Leaf>
        static bool Ready(void* state) noexcept {
            // Prediction reads the ring without a null check, so a false answer here has to keep
            // Next and Apply from running.
            return Leaf::Bound(state);
        }
        static void EndChannel(Channel&, BitStreamReader&) noexcept {}
        static U Next(Channel& ch, BitStreamReader& reader) noexcept {
            return Apply(ch, ReadNoisyResidual<U>(ch.magnitudeSum, ch.bitLengthSum, reader));
        }
        [[gnu::always_inline]] static U Apply(Channel& ch, U d) noexcept {
            // The sum wraps modulo the width of U, matching the encoder's wrapped difference: with
            // 8 bits, prediction 250 and residual 10 give 4.
            const U value = static_cast<U>(ch.Prediction() + d);
            ch.Store(value);
            return value;
        }
        // A Period of 1: the ring's one slot holds the value before (its
        // position stays 0).
        static bool PredictsByPrevious(const Channel& ch) noexcept { return ch.historyLength == 1; }
        // Valid only while PredictsByPrevious holds; with a longer ring, slot 0 is not the value
        // before.
        static U Previous(const Channel& ch) noexcept { return ch.history[0]; }
        static void SetPrevious(Channel& ch, U value) noexcept { ch.history[0] = value; }
    };
};

}  // namespace CodecDetail

std::uint32_t PushPeriodicIntDecoder(CodecDecoderSet& set, TypeId type, CodecVariant variant) {
    using namespace CodecDetail;
    return PushIntChannelStage<IntChannelDecodeStage, PeriodicIntDecoderFamily>(set, type, variant);
}

}  // namespace QvMeasSrv
