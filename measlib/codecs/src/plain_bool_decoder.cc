// Plain and Bool decoders.
#include "family_common_internal.h"
#include "measlib/codecs/run_length.h"

namespace QvMeasSrv {
namespace {

using namespace CodecDetail;

// Turns coded bytes back into elements, either by copying fixed-width little-endian values or by
// undoing runs of zigzag differences on one-byte elements. The push functions pick a single or
// multi-channel implementation and register its operation tables with the set. Multi-channel data
// arrives channel after channel, while the output is interleaved by sample. Bool channels keep
// their last value and the rest of their run between Decode calls until Reset clears them; plain
// elements depend on nothing before them.
struct PlainMultiState {
    std::uint32_t count;
};

template <std::uint32_t W>
struct PlainSingle {
    using U = typename UnsignedOf<W>::type;
    // The state table takes this function's address, so it has to exist although there is no state
    // to set up.
    static void Construct(void*, std::uint32_t, std::uint32_t) noexcept {}
    static void Decode(void*, BitStreamReader& reader, std::uint64_t count, void* values, std::uint8_t*,
                       std::uint32_t) noexcept {
        for (std::uint64_t k = 0; k < count; ++k)
            StoreElement<U>(values, k, static_cast<U>(reader.ReadValueLe(W)));
    }
    static void Reset(void*) noexcept {}
};

template <std::uint32_t W>
struct PlainMulti {
    using U = typename UnsignedOf<W>::type;
    static void Construct(void* state, std::uint32_t n, std::uint32_t) noexcept {
        static_cast<PlainMultiState*>(state)->count = n;
    }
    static void Decode(void* state, BitStreamReader& reader, std::uint64_t count, void* values, std::uint8_t*,
                       std::uint32_t) noexcept {
        const std::uint32_t n = static_cast<PlainMultiState*>(state)->count;
        // Reads all samples of one channel before the next and scatters them with a stride of n:
        // with n = 3, sample 2 of channel 1 lands at element 2 * 3 + 1 = 7.
        for (std::uint32_t c = 0; c < n; ++c) {
            for (std::uint64_t k = 0; k < count; ++k)
                StoreElement<U>(values, k * n + c, static_cast<U>(reader.ReadValueLe(W)));
            // The encoder aligns after each channel too, so both sides have to keep this step or
            // the next channel would start at a different bit.
            reader.AlignToByte();
        }
    }
    // The channel count is configuration, not coding state, so it survives a reset.
    static void Reset(void*) noexcept {}
};

template <class Impl, std::uint32_t W>
constexpr CodecStageOps kPlainOps = [] {
    CodecStageOps ops;
    ops.Decode = &Impl::Decode;
    ops.Reset = &Impl::Reset;
    ops.CopyOut = &CopyOutElements<W>;
    return ops;
}();

template <class Impl>
constexpr CodecStateOps kPlainStateOps = [] {
    CodecStateOps ops;
    ops.Construct = &Impl::Construct;
    ops.Destroy = &NoDestroy;
    return ops;
}();

template <std::uint32_t W>
std::uint32_t PushPlain(CodecDecoderSet& set, CodecVariant variant) {
    if (variant == CodecVariant::MultiChannel)
        return set.PushStage(
            MakeStage(&kPlainOps<PlainMulti<W>, W>, &kPlainStateOps<PlainMulti<W>>, sizeof(PlainMultiState), W));
    // PlainSingle never touches its state; the size passed for it is a nominal 1.
    return set.PushStage(MakeStage(&kPlainOps<PlainSingle<W>, W>, &kPlainStateOps<PlainSingle<W>>, 1, W));
}

// The all-zero record is the start state: the first element is predicted by 0, and a run length of
// 0 makes the first call read a run.
struct BoolChannelState {
    std::uint8_t previous;
    std::uint8_t runCode;
    std::uint32_t runLength;
};

inline std::uint8_t DecodeBool(BoolChannelState& ch, BitStreamReader& reader) noexcept {
    // A run is fetched only when an element needs it, so nothing is read ahead once the last
    // wanted element is out.
    if (ch.runLength == 0) {
        const RunFields run = ReadRun(reader, 1);
        ch.runLength = run.count;
        ch.runCode = static_cast<std::uint8_t>(run.value);
    }
    --ch.runLength;
    // The run repeats a difference, not a value: from previous 0, code 2 (+1) with length 3 yields
    // 1, 2, 3, while code 0 repeats the previous value. The sum wraps at 8 bits.
    ch.previous = static_cast<std::uint8_t>(ch.previous + UnZigZag<std::uint8_t>(ch.runCode));
    return ch.previous;
}

struct BoolSingle {
    static void Construct(void* state, std::uint32_t, std::uint32_t) noexcept {
        *static_cast<BoolChannelState*>(state) = BoolChannelState{};
    }
    static void Decode(void* state, BitStreamReader& reader, std::uint64_t count, void* values, std::uint8_t*,
                       std::uint32_t) noexcept {
        auto& ch = *static_cast<BoolChannelState*>(state);
        auto* out = static_cast<std::uint8_t*>(values);
        // A run may be longer than count; its remainder stays in the channel and serves the next
        // call.
        for (std::uint64_t k = 0; k < count; ++k)
            out[k] = DecodeBool(ch, reader);
    }
    static void Reset(void* state) noexcept { *static_cast<BoolChannelState*>(state) = BoolChannelState{}; }
};

struct BoolMulti {
    using Array = ChannelArray<BoolChannelState>;
    // Not noexcept, unlike the single form, so an exception from Array::Construct can reach the
    // caller.
    static void Construct(void* state, std::uint32_t n, std::uint32_t) { Array::Construct(state, n); }
    static void Decode(void* state, BitStreamReader& reader, std::uint64_t count, void* values, std::uint8_t*,
                       std::uint32_t) noexcept {
        Array& a = *static_cast<Array*>(state);
        auto* out = static_cast<std::uint8_t*>(values);
        for (std::uint32_t c = 0; c < a.count; ++c) {
            for (std::uint64_t k = 0; k < count; ++k)
                out[k * a.count + c] = DecodeBool(a.channels[c], reader);
            // Padding follows each channel, even when count is 0 and no element was read.
            reader.AlignToByte();
        }
    }
    static void Reset(void* state) noexcept { static_cast<Array*>(state)->ResetAll(); }
};

template <class Impl>
constexpr CodecStageOps kBoolOps = [] {
    CodecStageOps ops;
    ops.Decode = &Impl::Decode;
    ops.Reset = &Impl::Reset;
    ops.CopyOut = &CopyOutElements<1>;
    return ops;
}();

constexpr CodecStateOps kBoolSingleStateOps = [] {
    CodecStateOps ops;
    ops.Construct = &BoolSingle::Construct;
    ops.Destroy = &NoDestroy;
    return ops;
}();

constexpr CodecStateOps kBoolMultiStateOps = [] {
    CodecStateOps ops;
    ops.Construct = &BoolMulti::Construct;
    // Must stay paired with Array::Construct, which sets up the channel records; the single form
    // holds its record in place and needs no cleanup.
    ops.Destroy = &ChannelArray<BoolChannelState>::Destroy;
    return ops;
}();

}  // namespace

std::uint32_t PushPlainDecoder(CodecDecoderSet& set, TypeId type, CodecVariant variant) {
    switch (ElementWidth(type)) {
        case 1: return PushPlain<1>(set, variant);
        case 2: return PushPlain<2>(set, variant);
        case 4: return PushPlain<4>(set, variant);
        case 8: return PushPlain<8>(set, variant);
        // Any other width registers nothing and returns kNoCodecStage.
        default: return kNoCodecStage;
    }
}

std::uint32_t PushBoolDecoder(CodecDecoderSet& set, CodecVariant variant) {
    if (variant == CodecVariant::MultiChannel)
        return set.PushStage(
            MakeStage(&kBoolOps<BoolMulti>, &kBoolMultiStateOps, sizeof(ChannelArray<BoolChannelState>), 1));
    return set.PushStage(MakeStage(&kBoolOps<BoolSingle>, &kBoolSingleStateOps, sizeof(BoolChannelState), 1));
}

}  // namespace QvMeasSrv
