// LinearInt decoder: rebuilds each sample as 2 x previous - the one before
// plus the run's residual.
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
inline U DecodeOne(LinearIntChannelState<U>& ch, BitStreamReader& reader) noexcept {
    if (ch.runLength == 0) {
        const RunFields run = ReadRun(reader, sizeof(U));
        ch.runCode = static_cast<U>(run.value);
        ch.runLength = run.count;
    }
    --ch.runLength;  // a count of 0 wraps: the line goes on without reading
    const U x = static_cast<U>(static_cast<U>(2u * ch.previous) - ch.previous2 + UnZigZag<U>(ch.runCode));
    ch.previous2 = ch.previous;
    ch.previous = x;
    return x;
}

template <class U>
struct Single {
    using State = LinearIntChannelState<U>;
    static void Construct(void* state, std::uint32_t, std::uint32_t) noexcept { *static_cast<State*>(state) = State{}; }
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
    using Array = ChannelArray<LinearIntChannelState<U>>;
    static void Construct(void* state, std::uint32_t n, std::uint32_t) { Array::Construct(state, n); }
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

template <class Impl, std::uint32_t W, bool kMulti>
constexpr CodecStateOps kStateOps = [] {
    CodecStateOps ops;
    ops.Construct = &Impl::Construct;
    if constexpr (kMulti)
        ops.Destroy = &ChannelArray<LinearIntChannelState<typename UnsignedOf<W>::type>>::Destroy;
    else
        ops.Destroy = &NoDestroy;
    return ops;
}();

template <std::uint32_t W>
std::uint32_t Push(CodecDecoderSet& set, CodecVariant variant) {
    using U = typename UnsignedOf<W>::type;
    if (variant == CodecVariant::MultiChannel)
        return set.PushStage(MakeStage(&kOps<Multi<U>, W>, &kStateOps<Multi<U>, W, true>,
                                       sizeof(ChannelArray<LinearIntChannelState<U>>), W));
    return set.PushStage(
        MakeStage(&kOps<Single<U>, W>, &kStateOps<Single<U>, W, false>, sizeof(LinearIntChannelState<U>), W));
}

}  // namespace

std::uint32_t PushLinearIntDecoder(CodecDecoderSet& set, TypeId type, CodecVariant variant) {
    switch (type) {
        case TypeId::BOOL:
        case TypeId::SINT:
        case TypeId::USINT:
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
            return kNoCodecStage;
    }
}

}  // namespace QvMeasSrv
