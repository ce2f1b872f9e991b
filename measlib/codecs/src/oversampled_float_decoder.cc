// OversampledFloat decoder: runs the encoder's predictor on the bit patterns
// and XORs each decoded window residual into the prediction.
#include "oversampled_internal.h"

namespace QvMeasSrv {
namespace {
namespace oversampled_float_decoder {

using namespace CodecDetail;

template <class U, bool kMulti>
struct Stage {
    using P = OversampledFloatState<U>;
    using Leaf = OversampledLeaf<P, kMulti>;
    static void Decode(void* state, BitStreamReader& reader, std::uint64_t count, void* values, std::uint8_t*,
                       std::uint32_t) noexcept {
        P& s = Leaf::Predictor(state);
        const std::uint64_t n = Leaf::Values(state, count);
        for (std::uint64_t i = 0; i < n; ++i) {
            const U p = s.Prediction();
            const U v = ReadWindowCode<8 * sizeof(U)>(reader, s.window, p);
            StoreElement<U>(values, i, v);
            s.Update(v, p);
        }
    }
};

template <class U, bool kMulti>
constexpr CodecStageOps kOps = [] {
    CodecStageOps ops;
    ops.Decode = &Stage<U, kMulti>::Decode;
    ops.Reset = &OversampledLeaf<OversampledFloatState<U>, kMulti>::Reset;
    ops.CopyOut = &CopyOutElements<sizeof(U)>;
    return ops;
}();

template <class U, bool kMulti>
constexpr CodecStateOps kStateOps = [] {
    using Leaf = OversampledLeaf<OversampledFloatState<U>, kMulti>;
    CodecStateOps ops;
    ops.Construct = &Leaf::Construct;
    ops.Destroy = &Leaf::Destroy;
    return ops;
}();

template <class U>
std::uint32_t Push(CodecDecoderSet& set, CodecVariant variant) {
    if (variant == CodecVariant::MultiChannel)
        return set.PushStage(MakeStage(&kOps<U, true>, &kStateOps<U, true>,
                                       sizeof(OversampledArrayState<OversampledFloatState<U>>), sizeof(U)));
    return set.PushStage(MakeStage(&kOps<U, false>, &kStateOps<U, false>, sizeof(OversampledFloatState<U>), sizeof(U)));
}

}  // namespace oversampled_float_decoder
}  // namespace

std::uint32_t PushOversampledFloatDecoder(CodecDecoderSet& set, TypeId type, CodecVariant variant) {
    if (type == TypeId::REAL)
        return oversampled_float_decoder::Push<std::uint32_t>(set, variant);
    if (type == TypeId::LREAL)
        return oversampled_float_decoder::Push<std::uint64_t>(set, variant);
    return kNoCodecStage;
}

}  // namespace QvMeasSrv
