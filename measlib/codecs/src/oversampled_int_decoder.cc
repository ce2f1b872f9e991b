// OversampledInt decoder: runs the encoder's predictor and Rice adaptation
// through every value of the leaf.
#include "measlib/codecs/rice_code.h"
#include "measlib/codecs/run_length.h"
#include "oversampled_internal.h"

namespace QvMeasSrv {
namespace {
namespace oversampled_int_decoder {

using namespace CodecDetail;

template <class U, bool kMulti>
struct Stage {
    using P = OversampledIntState<U>;
    using Leaf = OversampledLeaf<P, kMulti>;
    static void Decode(void* state, BitStreamReader& reader, std::uint64_t count, void* values, std::uint8_t*,
                       std::uint32_t) noexcept {
        constexpr unsigned kBits = 8 * sizeof(U);
        P& s = Leaf::Predictor(state);
        const std::uint64_t n = Leaf::Values(state, count);
        for (std::uint64_t i = 0; i < n; ++i) {
            const std::uint32_t k = RiceParameter<kBits>(s.magnitudeSum, s.bitLengthSum);
            const U z = static_cast<U>(ReadRiceCode<kBits>(reader, k));
            UpdateRiceState<kBits>(s.magnitudeSum, s.bitLengthSum, z);
            const U e = UnZigZag<U>(z);
            const U x = static_cast<U>(s.Prediction() + e);
            StoreElement<U>(values, i, x);
            s.Update(e, x);
        }
    }
};

template <class U, bool kMulti>
constexpr CodecStageOps kOps = [] {
    CodecStageOps ops;
    ops.Decode = &Stage<U, kMulti>::Decode;
    ops.Reset = &OversampledLeaf<OversampledIntState<U>, kMulti>::Reset;
    ops.CopyOut = &CopyOutElements<sizeof(U)>;
    return ops;
}();

template <class U, bool kMulti>
constexpr CodecStateOps kStateOps = [] {
    using Leaf = OversampledLeaf<OversampledIntState<U>, kMulti>;
    CodecStateOps ops;
    ops.Construct = &Leaf::Construct;
    ops.Destroy = &Leaf::Destroy;
    return ops;
}();

template <std::uint32_t W>
std::uint32_t Push(CodecDecoderSet& set, CodecVariant variant) {
    using U = typename UnsignedOf<W>::type;
    if (variant == CodecVariant::MultiChannel)
        return set.PushStage(
            MakeStage(&kOps<U, true>, &kStateOps<U, true>, sizeof(OversampledArrayState<OversampledIntState<U>>), W));
    return set.PushStage(MakeStage(&kOps<U, false>, &kStateOps<U, false>, sizeof(OversampledIntState<U>), W));
}

}  // namespace oversampled_int_decoder
}  // namespace

std::uint32_t PushOversampledIntDecoder(CodecDecoderSet& set, TypeId type, CodecVariant variant) {
    switch (CodecDetail::IntegerWidth(type)) {
        case 1: return oversampled_int_decoder::Push<1>(set, variant);
        case 2: return oversampled_int_decoder::Push<2>(set, variant);
        case 4: return oversampled_int_decoder::Push<4>(set, variant);
        case 8: return oversampled_int_decoder::Push<8>(set, variant);
        default: return kNoCodecStage;
    }
}

}  // namespace QvMeasSrv
