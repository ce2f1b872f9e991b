// Decoder factories of the codec families, by family number.
#include "measlib/codecs/codec_registry.h"

namespace QvMeasSrv {

namespace {

bool IsOneByteUnsigned(TypeId t) {
    return t == TypeId::BOOL || t == TypeId::USINT;
}

// StatusInt: the Bool stage serves BOOL and USINT leaves.
std::uint32_t StatusInt(CodecDecoderSet& set, TypeId element, CodecVariant variant, const CodecStageParams&) {
    return IsOneByteUnsigned(element) ? PushBoolDecoder(set, variant) : PushStatusIntDecoder(set, element, variant);
}

std::uint32_t LinearInt(CodecDecoderSet& set, TypeId element, CodecVariant variant, const CodecStageParams&) {
    return PushLinearIntDecoder(set, IsOneByteUnsigned(element) ? TypeId::USINT : element, variant);
}

std::uint32_t CurvedInt(CodecDecoderSet& set, TypeId element, CodecVariant variant, const CodecStageParams& params) {
    const TypeId type = IsOneByteUnsigned(element) ? TypeId::USINT : element;
    return params.alternateVariants ? PushCurvedIntContextDecoder(set, type, variant)
                                    : PushCurvedIntDecoder(set, type, variant);
}

// Lossless SmoothFloat and CurvedFloat leaves under the alternate choices
// take the NoisyPeriodicFloat stages.
std::uint32_t AlternateFloat(CodecDecoderSet& set, TypeId element, CodecVariant variant, const CodecStageParams&) {
    return PushNoisyPeriodicFloatDecoder(set, element, variant);
}

std::uint32_t CurvedFloat(CodecDecoderSet& set, TypeId element, CodecVariant variant, const CodecStageParams& params) {
    if (params.alternateVariants && params.maskBits == 0)
        return AlternateFloat(set, element, variant, params);
    return PushCurvedFloatDecoder(set, element, variant, params.maskBits);
}

std::uint32_t SmoothFloat(CodecDecoderSet& set, TypeId element, CodecVariant variant, const CodecStageParams& params) {
    if (params.alternateVariants && params.maskBits == 0)
        return AlternateFloat(set, element, variant, params);
    return PushSmoothFloatDecoder(set, element, variant, params.maskBits);
}

// StatusFloat and LinearFloat leaves are served by the SmoothFloat stages.
std::uint32_t SmoothFloatStages(CodecDecoderSet& set, TypeId element, CodecVariant variant,
                                const CodecStageParams& params) {
    return PushSmoothFloatDecoder(set, element, variant, params.maskBits);
}

std::uint32_t Bool(CodecDecoderSet& set, TypeId element, CodecVariant variant, const CodecStageParams&) {
    return element == TypeId::BOOL ? PushBoolDecoder(set, variant) : kNoCodecStage;
}

std::uint32_t Plain(CodecDecoderSet& set, TypeId element, CodecVariant variant, const CodecStageParams&) {
    return PushPlainDecoder(set, IsOneByteUnsigned(element) ? TypeId::USINT : element, variant);
}

std::uint32_t String(CodecDecoderSet& set, TypeId, CodecVariant, const CodecStageParams&) {
    return PushStringDecoder(set);
}

std::uint32_t WString(CodecDecoderSet& set, TypeId, CodecVariant, const CodecStageParams&) {
    return PushWStringDecoder(set);
}

std::uint32_t Blob(CodecDecoderSet& set, TypeId, CodecVariant, const CodecStageParams&) {
    return PushBlobDecoder(set);
}

std::uint32_t OversampledInt(CodecDecoderSet& set, TypeId element, CodecVariant variant, const CodecStageParams&) {
    return PushOversampledIntDecoder(set, IsOneByteUnsigned(element) ? TypeId::USINT : element, variant);
}

std::uint32_t OversampledFloat(CodecDecoderSet& set, TypeId element, CodecVariant variant, const CodecStageParams&) {
    return PushOversampledFloatDecoder(set, element, variant);
}

std::uint32_t NoisyInt(CodecDecoderSet& set, TypeId element, CodecVariant variant, const CodecStageParams&) {
    return PushNoisyIntDecoder(set, element, variant);
}

// SmoothInt and NoisyPeriodicInt have no stages of their own: their leaves
// take the NoisyInt stages, or the QuantizedInt stages under the alternate
// choices.
std::uint32_t NoisyIntStages(CodecDecoderSet& set, TypeId element, CodecVariant variant,
                             const CodecStageParams& params) {
    return params.alternateVariants ? PushQuantizedIntDecoder(set, element, variant)
                                    : PushNoisyIntDecoder(set, element, variant);
}

std::uint32_t NoisyFloat(CodecDecoderSet& set, TypeId element, CodecVariant variant, const CodecStageParams& params) {
    return PushNoisyFloatDecoder(set, element, variant, params.maskBits);
}

// NoisyPeriodicFloat leaves take the NoisyFloat stages (of their mask bits),
// or, lossless under the alternate choices, the NoisyPeriodicFloat stages.
std::uint32_t NoisyPeriodicFloat(CodecDecoderSet& set, TypeId element, CodecVariant variant,
                                 const CodecStageParams& params) {
    if (params.alternateVariants && params.maskBits == 0)
        return AlternateFloat(set, element, variant, params);
    return PushNoisyFloatDecoder(set, element, variant, params.maskBits);
}

std::uint32_t PeriodicInt(CodecDecoderSet& set, TypeId element, CodecVariant variant, const CodecStageParams&) {
    return PushPeriodicIntDecoder(set, element, variant);
}

std::uint32_t PeriodicFloat(CodecDecoderSet& set, TypeId element, CodecVariant variant, const CodecStageParams& params) {
    return PushPeriodicFloatDecoder(set, element, variant, params.maskBits);
}

std::uint32_t QuantizedInt(CodecDecoderSet& set, TypeId element, CodecVariant variant, const CodecStageParams&) {
    return PushQuantizedIntDecoder(set, element, variant);
}

std::uint32_t QuantizedFloat(CodecDecoderSet& set, TypeId element, CodecVariant variant, const CodecStageParams& params) {
    return PushQuantizedFloatDecoder(set, element, variant, params.scale);
}

std::uint32_t FixedPointBitPack(CodecDecoderSet& set, TypeId element, CodecVariant variant,
                                const CodecStageParams& params) {
    return PushFixedPointBitPackDecoder(set, element, variant, params.scale);
}

std::uint32_t FixedPointRice(CodecDecoderSet& set, TypeId element, CodecVariant variant, const CodecStageParams& params) {
    return PushFixedPointRiceDecoder(set, element, variant, params.scale);
}

struct Registration {
    CodecFamily id;
    CodecDecoderFactory factory;
};

constexpr Registration kDecoders[] = {
    {CodecFamily::StatusInt, &StatusInt},
    {CodecFamily::StatusFloat, &SmoothFloatStages},
    {CodecFamily::LinearInt, &LinearInt},
    {CodecFamily::LinearFloat, &SmoothFloatStages},
    {CodecFamily::CurvedInt, &CurvedInt},
    {CodecFamily::CurvedFloat, &CurvedFloat},
    {CodecFamily::SmoothInt, &NoisyIntStages},
    {CodecFamily::SmoothFloat, &SmoothFloat},
    {CodecFamily::PeriodicInt, &PeriodicInt},
    {CodecFamily::PeriodicFloat, &PeriodicFloat},
    {CodecFamily::NoisyPeriodicInt, &NoisyIntStages},
    {CodecFamily::NoisyPeriodicFloat, &NoisyPeriodicFloat},
    {CodecFamily::NoisyInt, &NoisyInt},
    {CodecFamily::NoisyFloat, &NoisyFloat},
    {CodecFamily::QuantizedInt, &QuantizedInt},
    {CodecFamily::QuantizedFloat, &QuantizedFloat},
    {CodecFamily::Bool, &Bool},
    {CodecFamily::Plain, &Plain},
    {CodecFamily::String, &String},
    {CodecFamily::WString, &WString},
    {CodecFamily::Blob, &Blob},
    {CodecFamily::FixedPointRice, &FixedPointRice},
    {CodecFamily::FixedPointBitPack, &FixedPointBitPack},
    {CodecFamily::OversampledInt, &OversampledInt},
    {CodecFamily::OversampledFloat, &OversampledFloat},
};

}  // namespace

CodecDecoderFactory CodecDecoderFactoryOf(CodecFamily family) noexcept {
    for (const Registration& r : kDecoders) {
        if (r.id == family)
            return r.factory;
    }
    return nullptr;
}

}  // namespace QvMeasSrv
