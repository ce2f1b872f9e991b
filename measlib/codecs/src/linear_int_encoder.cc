// LinearInt encoder: each sample is predicted by linear extrapolation from
// the two before it (2 x previous - the one before); the zigzag residuals
// are grouped into runs of equal values.
#include "family_common_internal.h"
#include "measlib/codecs/run_length.h"

namespace QvMeasSrv {
namespace {

using namespace CodecDetail;

template <class U>
struct LinearIntChannelState {
    U previous;
    U previous2;
    U runCode;
    std::uint32_t runLength;
};

template <class U>
inline void EncodeOne(LinearIntChannelState<U>& ch, U x, BitStreamWriter& writer) noexcept {
    const U d = static_cast<U>(x - static_cast<U>(2u * ch.previous) + ch.previous2);
    const U r = ZigZag<U>(d);
    if (ch.runLength == 0) {
        ch.runCode = r;
        ch.runLength = 1;
    } else if (r == ch.runCode) {
        ++ch.runLength;
    } else {
        WriteRun(writer, ch.runLength, ch.runCode, sizeof(U));
        ch.runCode = r;
        ch.runLength = 1;
    }
    ch.previous2 = ch.previous;
    ch.previous = x;
}

template <class U>
inline void CloseRun(LinearIntChannelState<U>& ch, BitStreamWriter& writer) noexcept {
    if (ch.runLength != 0) {
        WriteRun(writer, ch.runLength, ch.runCode, sizeof(U));
        ch.runLength = 0;
    }
}

template <class U>
struct Single {
    using State = LinearIntChannelState<U>;
    static void Construct(void* state, std::uint32_t, std::uint32_t) noexcept { *static_cast<State*>(state) = State{}; }
    static void Encode(void* state, const void* values, std::uint32_t, std::uint64_t count,
                       BitStreamWriter& writer) noexcept {
        State& ch = *static_cast<State*>(state);
        for (std::uint64_t k = 0; k < count; ++k)
            EncodeOne<U>(ch, LoadElement<U>(values, k), writer);
    }
    static void Flush(void* state, BitStreamWriter& writer) noexcept {
        CloseRun<U>(*static_cast<State*>(state), writer);
    }
    static void Reset(void* state) noexcept { *static_cast<State*>(state) = State{}; }
};

template <class U>
struct Multi {
    using Array = ChannelArray<LinearIntChannelState<U>>;
    static void Construct(void* state, std::uint32_t n, std::uint32_t) { Array::Construct(state, n); }
    static void Encode(void* state, const void* values, std::uint32_t, std::uint64_t count,
                       BitStreamWriter& writer) noexcept {
        Array& a = *static_cast<Array*>(state);
        const std::uint32_t n = a.count;
        for (std::uint32_t c = 0; c < n; ++c) {
            LinearIntChannelState<U>& ch = a.channels[c];
            for (std::uint64_t k = 0; k < count; ++k)
                EncodeOne<U>(ch, LoadElement<U>(values, k * n + c), writer);
            CloseRun<U>(ch, writer);
            writer.AlignToByte();
        }
    }
    static void Flush(void* state, BitStreamWriter& writer) noexcept {
        Array& a = *static_cast<Array*>(state);
        for (std::uint32_t c = 0; c < a.count; ++c)
            CloseRun<U>(a.channels[c], writer);
    }
    static void Reset(void* state) noexcept { static_cast<Array*>(state)->ResetAll(); }
};

template <class Impl, std::uint32_t W>
constexpr CodecStageOps kOps = [] {
    CodecStageOps ops;
    ops.Encode = &Impl::Encode;
    ops.Flush = &Impl::Flush;
    ops.Reset = &Impl::Reset;
    return ops;
}();

template <class Impl, std::uint32_t W, bool kMulti>
constexpr CodecStateOps kStateOps = [] {
    CodecStateOps ops;
    ops.Construct = &Impl::Construct;
    if constexpr (kMulti)
        ops.Destroy = &ChannelArray<LinearIntChannelState<typename UnsignedOf<W>::type>>::Destroy;
    else
        ops.Destroy = &NoDestroy;
    ops.MaxEncodedBytes = &TwiceWidthBound<W>;
    return ops;
}();

template <std::uint32_t W>
std::uint32_t Push(CodecEncoderSet& set, CodecVariant variant) {
    using U = typename UnsignedOf<W>::type;
    if (variant == CodecVariant::MultiChannel)
        return set.PushStage(MakeStage(&kOps<Multi<U>, W>, &kStateOps<Multi<U>, W, true>,
                                       sizeof(ChannelArray<LinearIntChannelState<U>>)));
    return set.PushStage(
        MakeStage(&kOps<Single<U>, W>, &kStateOps<Single<U>, W, false>, sizeof(LinearIntChannelState<U>)));
}

}  // namespace

std::uint32_t PushLinearIntEncoder(CodecEncoderSet& set, TypeId type, CodecVariant variant) {
    switch (type) {
        case TypeId::BOOL:
        case TypeId::SINT:
        case TypeId::USINT: return Push<1>(set, variant);
        case TypeId::INT:
        case TypeId::UINT: return Push<2>(set, variant);
        case TypeId::DINT:
        case TypeId::UDINT: return Push<4>(set, variant);
        case TypeId::LINT:
        case TypeId::ULINT: return Push<8>(set, variant);
        default: return kNoCodecStage;
    }
}

}  // namespace QvMeasSrv
