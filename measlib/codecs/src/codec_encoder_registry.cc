// Encoder factories of the codec families, by family number.
#include "codec_registry_internal.h"
#include "measlib/codecs/codec_registry.h"

namespace QvMeasSrv {

namespace CodecDetail {

// Encoding counterpart of CodecDecoderPushes, with Set and Factory switched to the encoder types.
// The members are addresses fixed at compile time, so reading the table needs no initialisation
// order. A codec added here needs its decoder under the same member name, since CodecFactoryOf is
// instantiated over both structs.
struct CodecEncoderPushes {
    using Set = CodecEncoderSet;
    using Factory = CodecEncoderFactory;
    static constexpr auto Blob = &PushBlobEncoder;
    static constexpr auto Bool = &PushBoolEncoder;
    static constexpr auto CurvedFloat = &PushCurvedFloatEncoder;
    static constexpr auto CurvedInt = &PushCurvedIntEncoder;
    static constexpr auto CurvedIntContext = &PushCurvedIntContextEncoder;
    static constexpr auto FixedPointBitPack = &PushFixedPointBitPackEncoder;
    static constexpr auto FixedPointRice = &PushFixedPointRiceEncoder;
    static constexpr auto LinearInt = &PushLinearIntEncoder;
    static constexpr auto NoisyFloat = &PushNoisyFloatEncoder;
    static constexpr auto NoisyInt = &PushNoisyIntEncoder;
    static constexpr auto NoisyPeriodicFloat = &PushNoisyPeriodicFloatEncoder;
    static constexpr auto OversampledFloat = &PushOversampledFloatEncoder;
    static constexpr auto OversampledInt = &PushOversampledIntEncoder;
    static constexpr auto PeriodicFloat = &PushPeriodicFloatEncoder;
    static constexpr auto PeriodicInt = &PushPeriodicIntEncoder;
    static constexpr auto Plain = &PushPlainEncoder;
    static constexpr auto QuantizedFloat = &PushQuantizedFloatEncoder;
    static constexpr auto QuantizedInt = &PushQuantizedIntEncoder;
    static constexpr auto SmoothFloat = &PushSmoothFloatEncoder;
    static constexpr auto StatusInt = &PushStatusIntEncoder;
    static constexpr auto String = &PushStringEncoder;
    static constexpr auto WString = &PushWStringEncoder;
};

}  // namespace CodecDetail

// The encoder pipelines reach their stages through this function: BuildEncoderPipelines passes its
// address to WalkPipelines, and the masked float registrations call it directly with a fixed
// family. Its signature, noexcept included, is therefore part of what those callers rely on.
CodecEncoderFactory CodecEncoderFactoryOf(CodecFamily family) noexcept {
    return CodecDetail::CodecFactoryOf<CodecDetail::CodecEncoderPushes>(family);
}

}  // namespace QvMeasSrv
