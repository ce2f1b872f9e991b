// OversampledInt encoder: one predictor (previous + slope) through every
// value of the leaf; the zigzag residuals are written as adaptive Rice codes.
#include "measlib/codecs/rice_code.h"
#include "measlib/codecs/run_length.h"
#include "oversampled_internal.h"

namespace QvMeasSrv {
namespace {
namespace oversampled_int_encoder {

using namespace CodecDetail;

template <class U, bool kMulti>
struct Stage {
    using P = OversampledIntState<U>;
    using Leaf = OversampledLeaf<P, kMulti>;
    static void Encode(void* state, const void* values, std::uint32_t, std::uint64_t count,
                       BitStreamWriter& writer) noexcept {
        constexpr unsigned kBits = 8 * sizeof(U);
        P& s = Leaf::Predictor(state);
        const std::uint64_t n = Leaf::Values(state, count);
        for (std::uint64_t i = 0; i < n; ++i) {
            const U x = LoadElement<U>(values, i);
            const U e = static_cast<U>(x - s.Prediction());
            const U z = ZigZag<U>(e);
            const std::uint32_t k = RiceParameter<kBits>(s.magnitudeSum, s.bitLengthSum);
            WriteRiceCode<kBits>(writer, z, k);
            UpdateRiceState<kBits>(s.magnitudeSum, s.bitLengthSum, z);
            s.Update(e, x);
        }
    }
    static void Flush(void*, BitStreamWriter&) noexcept {}
};

template <class U, bool kMulti>
constexpr CodecStageOps kOps = [] {
    CodecStageOps ops;
    ops.Encode = &Stage<U, kMulti>::Encode;
    ops.Flush = &Stage<U, kMulti>::Flush;
    ops.Reset = &OversampledLeaf<OversampledIntState<U>, kMulti>::Reset;
    return ops;
}();

template <class U, bool kMulti>
constexpr CodecStateOps kStateOps = [] {
    using Leaf = OversampledLeaf<OversampledIntState<U>, kMulti>;
    CodecStateOps ops;
    ops.Construct = &Leaf::Construct;
    ops.Destroy = &Leaf::Destroy;
    ops.MaxEncodedBytes = &RiceCodedBound<sizeof(U)>;
    return ops;
}();

template <std::uint32_t W>
std::uint32_t Push(CodecEncoderSet& set, CodecVariant variant) {
    using U = typename UnsignedOf<W>::type;
    if (variant == CodecVariant::MultiChannel)
        return set.PushStage(
            MakeStage(&kOps<U, true>, &kStateOps<U, true>, sizeof(OversampledArrayState<OversampledIntState<U>>), W));
    return set.PushStage(MakeStage(&kOps<U, false>, &kStateOps<U, false>, sizeof(OversampledIntState<U>), W));
}

}  // namespace oversampled_int_encoder
}  // namespace

std::uint32_t PushOversampledIntEncoder(CodecEncoderSet& set, TypeId type, CodecVariant variant) {
    switch (CodecDetail::IntegerWidth(type)) {
        case 1: return oversampled_int_encoder::Push<1>(set, variant);
        case 2: return oversampled_int_encoder::Push<2>(set, variant);
        case 4: return oversampled_int_encoder::Push<4>(set, variant);
        case 8: return oversampled_int_encoder::Push<8>(set, variant);
        default: return kNoCodecStage;
    }
}

}  // namespace QvMeasSrv
