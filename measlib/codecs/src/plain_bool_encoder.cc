// Plain encoder (every element's bytes as they are) and Bool encoder (one-byte
// elements predicted by the previous one, zigzag residual runs).
#include "family_common_internal.h"
#include "measlib/codecs/run_length.h"

namespace QvMeasSrv {
namespace {
namespace plain_bool_encoder {

using namespace CodecDetail;

// ---- Plain -------------------------------------------------------------------

// Multi-channel Plain stages keep only their channel count, in place.
struct PlainMultiState {
    // Set once by Construct; Encode uses it both as the number of passes and as the stride between
    // samples of a channel.
    std::uint32_t count;
};

template <std::uint32_t W>
struct PlainSingle {
    using U = typename UnsignedOf<W>::type;
    static void Construct(void*, std::uint32_t, std::uint32_t) noexcept {}
    static void Encode(void*, const void* values, std::uint32_t, std::uint64_t count,
                       BitStreamWriter& writer) noexcept {
        for (std::uint64_t k = 0; k < count; ++k)
            writer.WriteBytesLe(LoadElement<U>(values, k), W);
    }
    // Encode writes each element at once, so nothing is pending here; the stage table still needs
    // the function.
    static void Flush(void*, BitStreamWriter&) noexcept {}
    static void Reset(void*) noexcept {}
};

template <std::uint32_t W>
struct PlainMulti {
    using U = typename UnsignedOf<W>::type;
    static void Construct(void* state, std::uint32_t n, std::uint32_t) noexcept {
        static_cast<PlainMultiState*>(state)->count = n;
    }
    static void Encode(void* state, const void* values, std::uint32_t, std::uint64_t count,
                       BitStreamWriter& writer) noexcept {
        const std::uint32_t n = static_cast<PlainMultiState*>(state)->count;
        // Reorders interleaved input into one block per channel: with n = 2 and 3 samples, a0 b0
        // a1 b1 a2 b2 is written as a0 a1 a2 b0 b1 b2.
        for (std::uint32_t c = 0; c < n; ++c) {
            for (std::uint64_t k = 0; k < count; ++k)
                writer.WriteBytesLe(LoadElement<U>(values, k * n + c), W);
            // The decoder aligns at the same point, so this step can only change on both sides
            // together.
            writer.AlignToByte();
        }
    }
    static void Flush(void*, BitStreamWriter&) noexcept {}
    // Leaves the count alone, since Encode still needs it after a reset.
    static void Reset(void*) noexcept {}
};

template <class Impl, std::uint32_t W>
constexpr CodecStageOps kPlainOps = [] {
    CodecStageOps ops;
    ops.Encode = &Impl::Encode;
    ops.Flush = &Impl::Flush;
    ops.Reset = &Impl::Reset;
    return ops;
}();

template <class Impl, std::uint32_t W>
constexpr CodecStateOps kPlainStateOps = [] {
    CodecStateOps ops;
    ops.Construct = &Impl::Construct;
    ops.Destroy = &NoDestroy;
    // Plain elements take exactly W bytes, which lies within the two widths per value this bound
    // allows.
    ops.MaxEncodedBytes = &TwiceWidthBound<W>;
    return ops;
}();

template <std::uint32_t W>
std::uint32_t PushPlain(CodecEncoderSet& set, CodecVariant variant) {
    if (variant == CodecVariant::MultiChannel)
        return set.PushStage(
            MakeStage(&kPlainOps<PlainMulti<W>, W>, &kPlainStateOps<PlainMulti<W>, W>, sizeof(PlainMultiState), W));
    return set.PushStage(MakeStage(&kPlainOps<PlainSingle<W>, W>, &kPlainStateOps<PlainSingle<W>, W>, 1, W));
}

// ---- Bool --------------------------------------------------------------------

struct BoolChannelState {
    // The last element seen, which predicts the next one; it is kept when a run is closed.
    std::uint8_t previous;
    // Meaningful only while runLength is not 0.
    std::uint8_t runCode;
    // Elements counted in the open run but not yet written; 0 means that no run is open.
    std::uint32_t runLength;
};

// Extends the open run while the difference code stays the same, and otherwise writes it and opens
// a new one. From the start state, 0 1 1 1 0 gives codes 0 2 0 0 1, so the runs (length, code) are
// (1, 0), (1, 2), (2, 0) and (1, 1). The last one stays open until CloseBoolRun.
inline void EncodeBool(BoolChannelState& ch, std::uint8_t x, BitStreamWriter& writer) noexcept {
    // The subtraction is done in int, so the cast back to 8 bits is what makes it wrap: 0 after 1
    // becomes 255, read as -1, which has code 1.
    const std::uint8_t code = ZigZag<std::uint8_t>(static_cast<std::uint8_t>(x - ch.previous));
    if (ch.runLength == 0) {
        ch.runCode = code;
        ch.runLength = 1;
    } else if (code == ch.runCode) {
        ++ch.runLength;
    } else {
        // The finished run has to be written before its code and length are replaced.
        WriteRun(writer, ch.runLength, ch.runCode, 1);
        ch.runCode = code;
        ch.runLength = 1;
    }
    ch.previous = x;
}

// Writes the pending run, if there is one. A second call writes nothing, and the next element
// opens a new run that is still predicted by the last value.
inline void CloseBoolRun(BoolChannelState& ch, BitStreamWriter& writer) noexcept {
    if (ch.runLength != 0) {
        WriteRun(writer, ch.runLength, ch.runCode, 1);
        ch.runLength = 0;
    }
}

struct BoolSingle {
    static void Construct(void* state, std::uint32_t, std::uint32_t) noexcept {
        *static_cast<BoolChannelState*>(state) = BoolChannelState{};
    }
    static void Encode(void* state, const void* values, std::uint32_t, std::uint64_t count,
                       BitStreamWriter& writer) noexcept {
        auto& ch = *static_cast<BoolChannelState*>(state);
        const auto* bytes = static_cast<const std::uint8_t*>(values);
        // The last run stays open on return, so equal codes in the next batch lengthen it; its
        // elements reach the stream only through a later code change or Flush.
        for (std::uint64_t k = 0; k < count; ++k)
            EncodeBool(ch, bytes[k], writer);
    }
    static void Flush(void* state, BitStreamWriter& writer) noexcept {
        CloseBoolRun(*static_cast<BoolChannelState*>(state), writer);
    }
    // Discards an open run without writing it, so Flush has to come first if those elements are to
    // be kept.
    static void Reset(void* state) noexcept { *static_cast<BoolChannelState*>(state) = BoolChannelState{}; }
};

struct BoolMulti {
    using Array = ChannelArray<BoolChannelState>;
    // Not noexcept, so an exception from Array::Construct can pass to the caller.
    static void Construct(void* state, std::uint32_t n, std::uint32_t) { Array::Construct(state, n); }
    static void Encode(void* state, const void* values, std::uint32_t, std::uint64_t count,
                       BitStreamWriter& writer) noexcept {
        Array& a = *static_cast<Array*>(state);
        const auto* bytes = static_cast<const std::uint8_t*>(values);
        for (std::uint32_t c = 0; c < a.count; ++c) {
            for (std::uint64_t k = 0; k < count; ++k)
                EncodeBool(a.channels[c], bytes[k * a.count + c], writer);
            // The run has to end before the next channel's codes begin, or its elements would land
            // behind another channel's data. Only the run ends here: the previous value carries
            // over to the next batch.
            CloseBoolRun(a.channels[c], writer);
            writer.AlignToByte();
        }
    }
    static void Flush(void* state, BitStreamWriter& writer) noexcept {
        Array& a = *static_cast<Array*>(state);
        // Encode already closes each channel's run, so after a complete Encode this writes
        // nothing.
        for (std::uint32_t c = 0; c < a.count; ++c)
            CloseBoolRun(a.channels[c], writer);
    }
    static void Reset(void* state) noexcept { static_cast<Array*>(state)->ResetAll(); }
};

template <class Impl>
constexpr CodecStageOps kBoolOps = [] {
    CodecStageOps ops;
    ops.Encode = &Impl::Encode;
    ops.Flush = &Impl::Flush;
    ops.Reset = &Impl::Reset;
    return ops;
}();

constexpr CodecStateOps kBoolSingleStateOps = [] {
    CodecStateOps ops;
    ops.Construct = &BoolSingle::Construct;
    ops.Destroy = &NoDestroy;
    // The bound is per element, so it has to cover input where each element forms its own run, as
    // 0 1 0 1 does with codes 0 2 1 2.
    ops.MaxEncodedBytes = &TwiceWidthBound<1>;
    return ops;
}();

constexpr CodecStateOps kBoolMultiStateOps = [] {
    CodecStateOps ops;
    ops.Construct = &BoolMulti::Construct;
    // Releases what Array::Construct set up; NoDestroy fits only the single form, whose record
    // lies in place.
    ops.Destroy = &ChannelArray<BoolChannelState>::Destroy;
    ops.MaxEncodedBytes = &TwiceWidthBound<1>;
    return ops;
}();

}  // namespace plain_bool_encoder
}  // namespace

// Turns the run-time element width into a template argument; a width other than 1, 2, 4 or 8
// leaves the set unchanged and returns kNoCodecStage.
std::uint32_t PushPlainEncoder(CodecEncoderSet& set, TypeId type, CodecVariant variant) {
    switch (CodecDetail::ElementWidth(type)) {
        case 1: return plain_bool_encoder::PushPlain<1>(set, variant);
        case 2: return plain_bool_encoder::PushPlain<2>(set, variant);
        case 4: return plain_bool_encoder::PushPlain<4>(set, variant);
        case 8: return plain_bool_encoder::PushPlain<8>(set, variant);
        default: return kNoCodecStage;
    }
}

// Takes no type because the elements are fixed at one byte, the width given to both stages. The
// state size differs: a whole channel array or a single record.
std::uint32_t PushBoolEncoder(CodecEncoderSet& set, CodecVariant variant) {
    if (variant == CodecVariant::MultiChannel)
        return set.PushStage(CodecDetail::MakeStage(
            &plain_bool_encoder::kBoolOps<plain_bool_encoder::BoolMulti>, &plain_bool_encoder::kBoolMultiStateOps,
            sizeof(CodecDetail::ChannelArray<plain_bool_encoder::BoolChannelState>), 1));
    return set.PushStage(CodecDetail::MakeStage(&plain_bool_encoder::kBoolOps<plain_bool_encoder::BoolSingle>,
                                                &plain_bool_encoder::kBoolSingleStateOps,
                                                sizeof(plain_bool_encoder::BoolChannelState), 1));
}

}  // namespace QvMeasSrv
