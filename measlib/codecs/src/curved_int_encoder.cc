// CurvedInt encoder (slope variant): each channel predicts previous + slope,
// where the slope follows the residuals through two small gains; the zigzag
// residual is written as an adaptive Rice code.
#include "curved_int_internal.h"
#include "measlib/codecs/rice_code.h"
#include "measlib/codecs/run_length.h"

namespace QvMeasSrv {
namespace {

using namespace CodecDetail;

template <class U>
inline void EncodeOne(CurvedIntChannelState<U>& ch, U x, BitStreamWriter& writer) noexcept {
    constexpr unsigned kBits = 8 * sizeof(U);
    const U e = static_cast<U>(x - CurvedIntPrediction(ch));
    const U z = ZigZag<U>(e);
    const std::uint32_t k = RiceParameter<kBits>(ch.magnitudeSum, ch.bitLengthSum);
    WriteRiceCode<kBits>(writer, z, k);
    UpdateRiceState<kBits>(ch.magnitudeSum, ch.bitLengthSum, z);
    UpdateCurvedIntSlope(ch, e, x);
}

template <class U>
struct Single {
    using State = CurvedIntChannelState<U>;
    static void Construct(void* state, std::uint32_t, std::uint32_t) noexcept { *static_cast<State*>(state) = State{}; }
    static void Destroy(void*) noexcept {}
    static void Encode(void* state, const void* values, std::uint32_t, std::uint64_t count,
                       BitStreamWriter& writer) noexcept {
        State& ch = *static_cast<State*>(state);
        for (std::uint64_t k = 0; k < count; ++k)
            EncodeOne<U>(ch, LoadElement<U>(values, k), writer);
    }
    static void Reset(void* state) noexcept { *static_cast<State*>(state) = State{}; }
};

template <class U>
struct Multi {
    using Array = ChannelArray<CurvedIntChannelState<U>>;
    static void Construct(void* state, std::uint32_t n, std::uint32_t) { Array::Construct(state, n); }
    static void Destroy(void* state) noexcept { Array::Destroy(state); }
    static void Encode(void* state, const void* values, std::uint32_t, std::uint64_t count,
                       BitStreamWriter& writer) noexcept {
        Array& a = *static_cast<Array*>(state);
        const std::uint32_t n = a.count;
        for (std::uint32_t c = 0; c < n; ++c) {
            CurvedIntChannelState<U>& ch = a.channels[c];
            for (std::uint64_t k = 0; k < count; ++k)
                EncodeOne<U>(ch, LoadElement<U>(values, k * n + c), writer);
            writer.AlignToByte();
        }
    }
    static void Reset(void* state) noexcept { static_cast<Array*>(state)->ResetAll(); }
};

void FlushNothing(void*, BitStreamWriter&) noexcept {}

template <class Impl>
constexpr CodecStageOps kOps = [] {
    CodecStageOps ops;
    ops.Encode = &Impl::Encode;
    ops.Flush = &FlushNothing;
    ops.Reset = &Impl::Reset;
    return ops;
}();

template <class Impl, std::uint32_t W>
constexpr CodecStateOps kStateOps = [] {
    CodecStateOps ops;
    ops.Construct = &Impl::Construct;
    ops.Destroy = &Impl::Destroy;
    ops.MaxEncodedBytes = &RiceCodedBound<W>;
    return ops;
}();

template <std::uint32_t W>
std::uint32_t Push(CodecEncoderSet& set, CodecVariant variant) {
    using U = typename UnsignedOf<W>::type;
    if (variant == CodecVariant::MultiChannel)
        return set.PushStage(
            MakeStage(&kOps<Multi<U>>, &kStateOps<Multi<U>, W>, sizeof(ChannelArray<CurvedIntChannelState<U>>)));
    return set.PushStage(MakeStage(&kOps<Single<U>>, &kStateOps<Single<U>, W>, sizeof(CurvedIntChannelState<U>)));
}

}  // namespace

std::uint32_t PushCurvedIntEncoder(CodecEncoderSet& set, TypeId type, CodecVariant variant) {
    switch (IntegerWidth(type)) {
        case 1: return Push<1>(set, variant);
        case 2: return Push<2>(set, variant);
        case 4: return Push<4>(set, variant);
        case 8: return Push<8>(set, variant);
        default: return kNoCodecStage;
    }
}

}  // namespace QvMeasSrv
