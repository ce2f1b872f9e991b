// CurvedInt encoder (context variant): each channel predicts previous plus
// the difference that last followed the current context, an 8-bit hash of
// its recent differences; the zigzag residuals are grouped into runs.
#include "curved_int_internal.h"
#include "measlib/codecs/run_length.h"

namespace QvMeasSrv {
namespace {
namespace curved_int_context_encoder {

using namespace CodecDetail;

template <class U>
inline void EncodeOne(CurvedIntContextChannelState<U>& ch, U x, BitStreamWriter& writer) noexcept {
    const U z = ZigZag<U>(static_cast<U>(x - ContextPrediction(ch)));
    AddResidualToRun<U>(ch, z, writer);
    LearnContext(ch, x);
}

template <class U, bool kMulti>
struct Stage {
    using Leaf = TableLeaf<CurvedIntContextChannelState<U>, kMulti>;
    static void Encode(void* state, const void* values, std::uint32_t, std::uint64_t count,
                       BitStreamWriter& writer) noexcept {
        if (!Leaf::HasTables(state))
            return;
        auto* channels = Leaf::Channels(state);
        if constexpr (!kMulti) {
            for (std::uint64_t k = 0; k < count; ++k)
                EncodeOne<U>(channels[0], LoadElement<U>(values, k), writer);
        } else {
            const std::uint32_t n = Leaf::Count(state);
            for (std::uint32_t c = 0; c < n; ++c) {
                for (std::uint64_t k = 0; k < count; ++k)
                    EncodeOne<U>(channels[c], LoadElement<U>(values, k * n + c), writer);
                CloseResidualRun<U>(channels[c], writer);
                writer.AlignToByte();
            }
        }
    }
    static void Flush(void* state, BitStreamWriter& writer) noexcept {
        auto* channels = Leaf::Channels(state);
        for (std::uint32_t c = 0; c < Leaf::Count(state); ++c)
            CloseResidualRun<U>(channels[c], writer);
    }
};

template <class U, bool kMulti>
constexpr CodecStageOps kOps = [] {
    CodecStageOps ops;
    ops.Encode = &Stage<U, kMulti>::Encode;
    ops.Flush = &Stage<U, kMulti>::Flush;
    ops.Reset = &TableLeaf<CurvedIntContextChannelState<U>, kMulti>::Reset;
    return ops;
}();

template <class U, bool kMulti>
constexpr CodecStateOps kStateOps = [] {
    using Leaf = TableLeaf<CurvedIntContextChannelState<U>, kMulti>;
    CodecStateOps ops;
    ops.Construct = &Leaf::Construct;
    ops.Destroy = &Leaf::Destroy;
    ops.AttachBuffer = &Leaf::Attach;
    ops.ExtraBufferBytes = &Leaf::ScratchBytes;
    // A value costs at most one count byte and its W bytes.
    ops.MaxEncodedBytes = &TwiceWidthBound<sizeof(U)>;
    return ops;
}();

template <std::uint32_t W>
std::uint32_t Push(CodecEncoderSet& set, CodecVariant variant) {
    using U = typename UnsignedOf<W>::type;
    if (variant == CodecVariant::MultiChannel)
        return set.PushStage(
            MakeStage(&kOps<U, true>, &kStateOps<U, true>, sizeof(ChannelArray<CurvedIntContextChannelState<U>>), W));
    return set.PushStage(MakeStage(&kOps<U, false>, &kStateOps<U, false>, sizeof(CurvedIntContextChannelState<U>), W));
}

}  // namespace curved_int_context_encoder
}  // namespace

std::uint32_t PushCurvedIntContextEncoder(CodecEncoderSet& set, TypeId type, CodecVariant variant) {
    switch (CodecDetail::IntegerWidth(type)) {
        case 1: return curved_int_context_encoder::Push<1>(set, variant);
        case 2: return curved_int_context_encoder::Push<2>(set, variant);
        case 4: return curved_int_context_encoder::Push<4>(set, variant);
        case 8: return curved_int_context_encoder::Push<8>(set, variant);
        default: return kNoCodecStage;
    }
}

}  // namespace QvMeasSrv
