// StatusInt encoder: each sample is predicted by the one before it in the
// same channel; the zigzag residuals are grouped into runs of equal values
// (run count as a base-128 varint, then the residual's W bytes).
#include "family_common_internal.h"
#include "measlib/codecs/run_length.h"

namespace QvMeasSrv {
namespace {

using namespace CodecDetail;

template <class U>
struct StatusIntChannelState {
    U previous;
    U runCode;
    std::uint32_t runLength;
};

template <class U>
inline void EncodeOne(StatusIntChannelState<U>& ch, U x, BitStreamWriter& writer) noexcept {
    const U r = ZigZag<U>(static_cast<U>(x - ch.previous));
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
    ch.previous = x;
}

template <class U>
inline void CloseRun(StatusIntChannelState<U>& ch, BitStreamWriter& writer) noexcept {
    if (ch.runLength != 0) {
        WriteRun(writer, ch.runLength, ch.runCode, sizeof(U));
        ch.runLength = 0;
    }
}

template <class U>
struct Single {
    using State = StatusIntChannelState<U>;
    static void Construct(void* state, std::uint32_t, std::uint32_t) noexcept { *static_cast<State*>(state) = State{}; }
    static void Destroy(void*) noexcept {}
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
    using Array = ChannelArray<StatusIntChannelState<U>>;
    static void Construct(void* state, std::uint32_t n, std::uint32_t) { Array::Construct(state, n); }
    static void Destroy(void* state) noexcept { Array::Destroy(state); }
    static void Encode(void* state, const void* values, std::uint32_t, std::uint64_t count,
                       BitStreamWriter& writer) noexcept {
        Array& a = *static_cast<Array*>(state);
        const std::uint32_t n = a.count;
        for (std::uint32_t c = 0; c < n; ++c) {
            StatusIntChannelState<U>& ch = a.channels[c];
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

template <class Impl, std::uint32_t W>
constexpr CodecStateOps kStateOps = [] {
    CodecStateOps ops;
    ops.Construct = &Impl::Construct;
    ops.Destroy = &Impl::Destroy;
    ops.MaxEncodedBytes = &TwiceWidthBound<W>;
    return ops;
}();

template <std::uint32_t W>
std::uint32_t Push(CodecEncoderSet& set, CodecVariant variant) {
    using U = typename UnsignedOf<W>::type;
    if (variant == CodecVariant::MultiChannel)
        return set.PushStage(
            MakeStage(&kOps<Multi<U>, W>, &kStateOps<Multi<U>, W>, sizeof(ChannelArray<StatusIntChannelState<U>>)));
    return set.PushStage(MakeStage(&kOps<Single<U>, W>, &kStateOps<Single<U>, W>, sizeof(StatusIntChannelState<U>)));
}

}  // namespace

std::uint32_t PushStatusIntEncoder(CodecEncoderSet& set, TypeId type, CodecVariant variant) {
    switch (type) {
        case TypeId::SINT: return Push<1>(set, variant);
        case TypeId::INT:
        case TypeId::UINT: return Push<2>(set, variant);
        case TypeId::DINT:
        case TypeId::UDINT: return Push<4>(set, variant);
        case TypeId::LINT:
        case TypeId::ULINT: return Push<8>(set, variant);
        default: return kNoCodecStage;  // BOOL and USINT take the Bool stage
    }
}

}  // namespace QvMeasSrv
