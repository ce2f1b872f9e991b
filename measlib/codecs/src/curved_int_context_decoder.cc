// CurvedInt decoder (context variant): rebuilds each value as the context
// prediction plus the residual of the current run, learning the tables from
// the decoded values exactly as the encoder learnt them.
#include "curved_int_internal.h"
#include "measlib/codecs/run_length.h"

namespace QvMeasSrv {
namespace {
namespace curved_int_context_decoder {

using namespace CodecDetail;

template <class U>
inline U DecodeOne(CurvedIntContextChannelState<U>& ch, BitStreamReader& reader) noexcept {
    if (ch.runLength == 0) {
        const RunFields run = ReadRun(reader, sizeof(U));
        ch.runCode = static_cast<U>(run.value);
        ch.runLength = run.count;
    }
    --ch.runLength;  // a count of 0 wraps: the residual repeats without reading
    const U x = static_cast<U>(ContextPrediction(ch) + UnZigZag<U>(ch.runCode));
    LearnContext(ch, x);
    return x;
}

template <class U, bool kMulti>
struct Stage {
    using Leaf = TableLeaf<CurvedIntContextChannelState<U>, kMulti>;
    static void Decode(void* state, BitStreamReader& reader, std::uint64_t count, void* values, std::uint8_t*,
                       std::uint32_t) noexcept {
        const std::uint32_t n = Leaf::Count(state);
        if (!Leaf::HasTables(state)) {
            // Not reached through a prepared set; decode nothing rather than
            // guess.
            std::memset(values, 0, count * n * sizeof(U));
            reader.overrun = true;
            return;
        }
        auto* channels = Leaf::Channels(state);
        if constexpr (!kMulti) {
            for (std::uint64_t k = 0; k < count; ++k)
                StoreElement<U>(values, k, DecodeOne<U>(channels[0], reader));
        } else {
            for (std::uint32_t c = 0; c < n; ++c) {
                for (std::uint64_t k = 0; k < count; ++k)
                    StoreElement<U>(values, k * n + c, DecodeOne<U>(channels[c], reader));
                reader.AlignToByte();
            }
        }
    }
};

template <class U, bool kMulti>
constexpr CodecStageOps kOps = [] {
    CodecStageOps ops;
    ops.Decode = &Stage<U, kMulti>::Decode;
    ops.Reset = &TableLeaf<CurvedIntContextChannelState<U>, kMulti>::Reset;
    ops.CopyOut = &CopyOutElements<sizeof(U)>;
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
    return ops;
}();

template <std::uint32_t W>
std::uint32_t Push(CodecDecoderSet& set, CodecVariant variant) {
    using U = typename UnsignedOf<W>::type;
    if (variant == CodecVariant::MultiChannel)
        return set.PushStage(
            MakeStage(&kOps<U, true>, &kStateOps<U, true>, sizeof(ChannelArray<CurvedIntContextChannelState<U>>), W));
    return set.PushStage(MakeStage(&kOps<U, false>, &kStateOps<U, false>, sizeof(CurvedIntContextChannelState<U>), W));
}

}  // namespace curved_int_context_decoder
}  // namespace

std::uint32_t PushCurvedIntContextDecoder(CodecDecoderSet& set, TypeId type, CodecVariant variant) {
    switch (CodecDetail::IntegerWidth(type)) {
        case 1: return curved_int_context_decoder::Push<1>(set, variant);
        case 2: return curved_int_context_decoder::Push<2>(set, variant);
        case 4: return curved_int_context_decoder::Push<4>(set, variant);
        case 8: return curved_int_context_decoder::Push<8>(set, variant);
        default: return kNoCodecStage;
    }
}

}  // namespace QvMeasSrv
