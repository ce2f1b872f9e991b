// FixedPointRice encoder: each value is quantized at the stage's scale and
// predicted by the channel's delta-context predictor; the zigzag code of the
// residual is written as an adaptive Rice code (an escape carries the whole
// code). Array channels are coded channel after channel, each padded to a
// whole byte.
#include "fixed_point_rice_internal.h"
#include "fixed_point_stage_internal.h"
#include "measlib/codecs/rice_code.h"
#include "measlib/codecs/run_length.h"

namespace QvMeasSrv {
namespace CodecDetail {

template <class U>
struct FixedPointRiceEncodeCodes {
    using Channel = FixedPointRiceChannel<U>;
    static constexpr unsigned kBits = 8 * sizeof(U);
    static constexpr bool kHoldsCodes = false;
    // A REAL escape (65 bits) does not fit in 8 bytes per value.
    static constexpr auto kMaxEncodedBytes = &RiceCodedBound<sizeof(U)>;

    static void Put(Channel& ch, BitStreamWriter& writer, U z) noexcept {
        WriteRiceCode<kBits>(writer, z, RiceParameter<kBits>(ch.magnitudeSum, ch.bitLengthSum));
        UpdateRiceState<kBits>(ch.magnitudeSum, ch.bitLengthSum, z);
    }
    static void EndChannel(Channel&, BitStreamWriter&) noexcept {}
};

}  // namespace CodecDetail

std::uint32_t PushFixedPointRiceEncoder(CodecEncoderSet& set, TypeId type, CodecVariant variant, std::int64_t scale) {
    using namespace CodecDetail;
    return PushFixedPointEncoder<FixedPointRiceEncodeCodes<std::uint32_t>, FixedPointRiceEncodeCodes<std::uint64_t>>(
        set, type, variant, scale);
}

}  // namespace QvMeasSrv
