// OversampledFloat encoder: one predictor on the raw bit patterns through
// every value of the leaf; each value is written as a window residual code.
#include "oversampled_internal.h"

namespace QvMeasSrv {
namespace {
namespace oversampled_float_encoder {

using namespace CodecDetail;

template <class U, bool kMulti>
struct Stage {
    using P = OversampledFloatState<U>;
    using Leaf = OversampledLeaf<P, kMulti>;
    static void Encode(void* state, const void* values, std::uint32_t, std::uint64_t count,
                       BitStreamWriter& writer) noexcept {
        P& s = Leaf::Predictor(state);
        const std::uint64_t n = Leaf::Values(state, count);
        for (std::uint64_t i = 0; i < n; ++i) {
            const U v = LoadElement<U>(values, i);
            const U p = s.Prediction();
            WriteWindowCode<8 * sizeof(U)>(writer, s.window, v, p);
            s.Update(v, p);
        }
    }
    static void Flush(void*, BitStreamWriter&) noexcept {}
};

template <class U, bool kMulti>
constexpr CodecStageOps kOps = [] {
    CodecStageOps ops;
    ops.Encode = &Stage<U, kMulti>::Encode;
    ops.Flush = &Stage<U, kMulti>::Flush;
    ops.Reset = &OversampledLeaf<OversampledFloatState<U>, kMulti>::Reset;
    return ops;
}();

template <class U, bool kMulti>
constexpr CodecStateOps kStateOps = [] {
    using Leaf = OversampledLeaf<OversampledFloatState<U>, kMulti>;
    CodecStateOps ops;
    ops.Construct = &Leaf::Construct;
    ops.Destroy = &Leaf::Destroy;
    // The longest code (2 + 2F + W bits) stays below 2W bits.
    ops.MaxEncodedBytes = &TwiceWidthBound<sizeof(U)>;
    return ops;
}();

template <class U>
std::uint32_t Push(CodecEncoderSet& set, CodecVariant variant) {
    if (variant == CodecVariant::MultiChannel)
        return set.PushStage(MakeStage(&kOps<U, true>, &kStateOps<U, true>,
                                       sizeof(OversampledArrayState<OversampledFloatState<U>>), sizeof(U)));
    return set.PushStage(MakeStage(&kOps<U, false>, &kStateOps<U, false>, sizeof(OversampledFloatState<U>), sizeof(U)));
}

}  // namespace oversampled_float_encoder
}  // namespace

std::uint32_t PushOversampledFloatEncoder(CodecEncoderSet& set, TypeId type, CodecVariant variant) {
    if (type == TypeId::REAL)
        return oversampled_float_encoder::Push<std::uint32_t>(set, variant);
    if (type == TypeId::LREAL)
        return oversampled_float_encoder::Push<std::uint64_t>(set, variant);
    return kNoCodecStage;
}

}  // namespace QvMeasSrv
