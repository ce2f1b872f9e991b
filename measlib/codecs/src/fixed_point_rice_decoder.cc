// FixedPointRice decoder: reads each value's adaptive Rice code, adds the
// unzigzagged residual to the delta-context prediction and turns the integer
// back into a float with the reciprocal of the stage's scale.
#include "fixed_point_rice_internal.h"
#include "fixed_point_stage_internal.h"
#include "measlib/codecs/rice_code.h"
#include "measlib/codecs/run_length.h"

namespace QvMeasSrv {
namespace CodecDetail {

template <class U>
struct FixedPointRiceDecodeCodes {
    using Channel = FixedPointRiceChannel<U>;
    static constexpr unsigned kBits = 8 * sizeof(U);

    static U Next(Channel& ch, BitStreamReader& reader) noexcept {
        const U z = static_cast<U>(ReadRiceCode<kBits>(reader, RiceParameter<kBits>(ch.magnitudeSum, ch.bitLengthSum)));
        UpdateRiceState<kBits>(ch.magnitudeSum, ch.bitLengthSum, z);
        return z;
    }
    static void EndChannel(Channel&, BitStreamReader&) noexcept {}
};

}  // namespace CodecDetail

std::uint32_t PushFixedPointRiceDecoder(CodecDecoderSet& set, TypeId type, CodecVariant variant, std::int64_t scale) {
    using namespace CodecDetail;
    return PushFixedPointDecoder<FixedPointRiceDecodeCodes<std::uint32_t>, FixedPointRiceDecodeCodes<std::uint64_t>>(
        set, type, variant, scale);
}

}  // namespace QvMeasSrv
