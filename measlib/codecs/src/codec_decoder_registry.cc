// Decoder factories of the codec families, by family number.
#include "codec_registry_internal.h"
#include "measlib/codecs/codec_registry.h"

namespace QvMeasSrv {

namespace CodecDetail {

// Compile-time table that CodecFactoryOf is instantiated over, with Set and Factory naming the
// types of the decoding side. CodecEncoderPushes carries the same member names, so one lookup
// template serves both directions and a rename has to be made in both structs. The families
// StatusFloat, LinearFloat, SmoothInt and NoisyPeriodicInt have no member of their own here, while
// CurvedIntContext is a member without a family row.
struct CodecDecoderPushes {
    using Set = CodecDecoderSet;
    using Factory = CodecDecoderFactory;
    static constexpr auto Blob = &PushBlobDecoder;
    static constexpr auto Bool = &PushBoolDecoder;
    static constexpr auto CurvedFloat = &PushCurvedFloatDecoder;
    static constexpr auto CurvedInt = &PushCurvedIntDecoder;
    static constexpr auto CurvedIntContext = &PushCurvedIntContextDecoder;
    static constexpr auto FixedPointBitPack = &PushFixedPointBitPackDecoder;
    static constexpr auto FixedPointRice = &PushFixedPointRiceDecoder;
    static constexpr auto LinearInt = &PushLinearIntDecoder;
    static constexpr auto NoisyFloat = &PushNoisyFloatDecoder;
    static constexpr auto NoisyInt = &PushNoisyIntDecoder;
    static constexpr auto NoisyPeriodicFloat = &PushNoisyPeriodicFloatDecoder;
    static constexpr auto OversampledFloat = &PushOversampledFloatDecoder;
    static constexpr auto OversampledInt = &PushOversampledIntDecoder;
    static constexpr auto PeriodicFloat = &PushPeriodicFloatDecoder;
    static constexpr auto PeriodicInt = &PushPeriodicIntDecoder;
    static constexpr auto Plain = &PushPlainDecoder;
    static constexpr auto QuantizedFloat = &PushQuantizedFloatDecoder;
    static constexpr auto QuantizedInt = &PushQuantizedIntDecoder;
    static constexpr auto SmoothFloat = &PushSmoothFloatDecoder;
    static constexpr auto StatusInt = &PushStatusIntDecoder;
    static constexpr auto String = &PushStringDecoder;
    static constexpr auto WString = &PushWStringDecoder;
};

}  // namespace CodecDetail

// Goes through the same template as CodecEncoderFactoryOf, so a family number is mapped to its
// stage by one piece of logic on both sides. It holds no state.
CodecDecoderFactory CodecDecoderFactoryOf(CodecFamily family) noexcept {
    return CodecDetail::CodecFactoryOf<CodecDetail::CodecDecoderPushes>(family);
}

}  // namespace QvMeasSrv
