// CurvedInt decoder (slope variant): runs the encoder's prediction and Rice
// adaptation and adds each decoded residual to the prediction.
#include "curved_int_internal.h"
#include "measlib/codecs/rice_code.h"
#include "measlib/codecs/run_length.h"

namespace QvMeasSrv {
namespace {

using namespace CodecDetail;

template <class U>
inline U DecodeOne(CurvedIntChannelState<U>& ch, BitStreamReader& reader) noexcept {
    constexpr unsigned kBits = 8 * sizeof(U);
    const std::uint32_t k = RiceParameter<kBits>(ch.magnitudeSum, ch.bitLengthSum);
    const U z = static_cast<U>(ReadRiceCode<kBits>(reader, k));
    UpdateRiceState<kBits>(ch.magnitudeSum, ch.bitLengthSum, z);
    const U e = UnZigZag<U>(z);
    const U x = static_cast<U>(CurvedIntPrediction(ch) + e);
    UpdateCurvedIntSlope(ch, e, x);
    return x;
}

template <class U>
struct Single {
    using State = CurvedIntChannelState<U>;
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
    using Array = ChannelArray<CurvedIntChannelState<U>>;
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
            MakeStage(&kOps<Multi<U>, W>, &kStateOps<Multi<U>>, sizeof(ChannelArray<CurvedIntChannelState<U>>), W));
    return set.PushStage(MakeStage(&kOps<Single<U>, W>, &kStateOps<Single<U>>, sizeof(CurvedIntChannelState<U>), W));
}

}  // namespace

std::uint32_t PushCurvedIntDecoder(CodecDecoderSet& set, TypeId type, CodecVariant variant) {
    switch (IntegerWidth(type)) {
        case 1:
            return Push<1>(set, variant);
        case 2:
            return Push<2>(set, variant);
        case 4:
            return Push<4>(set, variant);
        case 8:
            return Push<8>(set, variant);
        default:
            return kNoCodecStage;
    }
}

}  // namespace QvMeasSrv
