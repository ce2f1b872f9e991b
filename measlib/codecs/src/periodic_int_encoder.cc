// PeriodicInt encoder: each channel predicts a value by the value it had one
// period earlier (0 during the first period of a codec record) and writes the
// zigzag residual as an adaptive Rice code. Array leaves are coded channel
// after channel, each channel padded to a whole byte.
#include "int_channel_stage_internal.h"
#include "periodic_int_internal.h"

namespace QvMeasSrv {
namespace CodecDetail {

struct PeriodicIntEncoderFamily {
    template <class U>
    struct Codes {
        using Channel = PeriodicIntChannelState<U>;
        template <bool kMulti>
        using Leaf = HistoryLeaf<Channel, kMulti>;
        static constexpr bool kHoldsValues = false;
        static constexpr auto kMaxEncodedBytes = &RiceCodedBound<sizeof(U)>;

        template <class Leaf>
        static constexpr void AddStateOps(CodecStateOps& ops) {
            ops.AttachBuffer = &Leaf::Attach;
            ops.ExtraBufferBytes = &Leaf::ScratchBytes;
            ops.ApplyParameter1 = &Leaf::ApplyPeriod;
        }

        template <class Leaf>
        static bool Ready(void* state, BitStreamWriter& writer) noexcept {
            if (Leaf::Bound(state))
                return true;
            writer.overflow = true;  // no history to predict from: refuse the batch
            return false;
        }
        static void EndChannel(Channel&, BitStreamWriter&) noexcept {}
        static void Put(Channel& ch, BitStreamWriter& writer, U x) noexcept {
            WriteNoisyResidual<U>(ch.magnitudeSum, ch.bitLengthSum, static_cast<U>(x - ch.Prediction()), writer);
            ch.Store(x);
        }
    };
};

}  // namespace CodecDetail

std::uint32_t PushPeriodicIntEncoder(CodecEncoderSet& set, TypeId type, CodecVariant variant) {
    using namespace CodecDetail;
    return PushIntChannelStage<IntChannelEncodeStage, PeriodicIntEncoderFamily>(set, type, variant);
}

}  // namespace QvMeasSrv
