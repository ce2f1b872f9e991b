// StatusInt decoder: each sample is the one before it plus the residual of
// the current run.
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
inline U DecodeOne(StatusIntChannelState<U>& ch, BitStreamReader& reader) noexcept {
    if (ch.runLength == 0) {
        const RunFields run = ReadRun(reader, sizeof(U));
        ch.runCode = static_cast<U>(run.value);
        ch.runLength = run.count;
    }
    --ch.runLength;  // a count of 0 wraps: the residual repeats without reading
    const U x = static_cast<U>(ch.previous + UnZigZag<U>(ch.runCode));
    ch.previous = x;
    return x;
}

template <class U>
struct Single {
    using State = StatusIntChannelState<U>;
    static void Construct(void* state, std::uint32_t, std::uint32_t) noexcept { *static_cast<State*>(state) = State{}; }
    static void Destroy(void*) noexcept {}
    static void Decode(void* state, BitStreamReader& reader, std::uint64_t count, void* values, std::uint8_t*,
                       std::uint32_t) noexcept {
        State& ch = *static_cast<State*>(state);
        for (std::uint64_t k = 0; k < count; ++k)
            StoreElement<U>(values, k, DecodeOne<U>(ch, reader));
    }
    static void Reset(void* state) noexcept { *static_cast<State*>(state) = State{}; }
};

template <class U>
struct Multi {
    using Array = ChannelArray<StatusIntChannelState<U>>;
    static void Construct(void* state, std::uint32_t n, std::uint32_t) { Array::Construct(state, n); }
    static void Destroy(void* state) noexcept { Array::Destroy(state); }
    static void Decode(void* state, BitStreamReader& reader, std::uint64_t count, void* values, std::uint8_t*,
                       std::uint32_t) noexcept {
        Array& a = *static_cast<Array*>(state);
        const std::uint32_t n = a.count;
        for (std::uint32_t c = 0; c < n; ++c) {
            for (std::uint64_t k = 0; k < count; ++k)
                StoreElement<U>(values, k * n + c, DecodeOne<U>(a.channels[c], reader));
            reader.AlignToByte();
        }
    }
    static void Reset(void* state) noexcept { static_cast<Array*>(state)->ResetAll(); }
};

template <class Impl, std::uint32_t W>
constexpr CodecStageOps kOps = [] {
    CodecStageOps ops;
    ops.Decode = &Impl::Decode;
    ops.Reset = &Impl::Reset;
    ops.CopyOut = &CopyOutElements<W>;
    return ops;
}();

template <class Impl>
constexpr CodecStateOps kStateOps = [] {
    CodecStateOps ops;
    ops.Construct = &Impl::Construct;
    ops.Destroy = &Impl::Destroy;
    return ops;
}();

template <std::uint32_t W>
std::uint32_t Push(CodecDecoderSet& set, CodecVariant variant) {
    using U = typename UnsignedOf<W>::type;
    if (variant == CodecVariant::MultiChannel)
        return set.PushStage(
            MakeStage(&kOps<Multi<U>, W>, &kStateOps<Multi<U>>, sizeof(ChannelArray<StatusIntChannelState<U>>), W));
    return set.PushStage(MakeStage(&kOps<Single<U>, W>, &kStateOps<Single<U>>, sizeof(StatusIntChannelState<U>), W));
}

}  // namespace

std::uint32_t PushStatusIntDecoder(CodecDecoderSet& set, TypeId type, CodecVariant variant) {
    switch (type) {
        case TypeId::SINT:
            return Push<1>(set, variant);
        case TypeId::INT:
        case TypeId::UINT:
            return Push<2>(set, variant);
        case TypeId::DINT:
        case TypeId::UDINT:
            return Push<4>(set, variant);
        case TypeId::LINT:
        case TypeId::ULINT:
            return Push<8>(set, variant);
        default:
            return kNoCodecStage;  // BOOL and USINT take the Bool stage
    }
}

}  // namespace QvMeasSrv
