// Encoder factories of the codec families, by family number.
#include "measlib/codecs/codec_registry.h"

namespace QvMeasSrv {

namespace {

bool IsOneByteUnsigned(TypeId t) {
    return t == TypeId::BOOL || t == TypeId::USINT;
}

// StatusInt: the Bool stage serves BOOL and USINT leaves.
std::uint32_t StatusInt(CodecEncoderSet& set, TypeId element, CodecVariant variant, const CodecStageParams&) {
    return IsOneByteUnsigned(element) ? PushBoolEncoder(set, variant) : PushStatusIntEncoder(set, element, variant);
}

std::uint32_t LinearInt(CodecEncoderSet& set, TypeId element, CodecVariant variant, const CodecStageParams&) {
    return PushLinearIntEncoder(set, IsOneByteUnsigned(element) ? TypeId::USINT : element, variant);
}

std::uint32_t CurvedInt(CodecEncoderSet& set, TypeId element, CodecVariant variant, const CodecStageParams& params) {
    const TypeId type = IsOneByteUnsigned(element) ? TypeId::USINT : element;
    return params.alternateVariants ? PushCurvedIntContextEncoder(set, type, variant)
                                    : PushCurvedIntEncoder(set, type, variant);
}

// Lossless SmoothFloat and CurvedFloat leaves under the alternate choices
// take the NoisyPeriodicFloat stages.
std::uint32_t AlternateFloat(CodecEncoderSet& set, TypeId element, CodecVariant variant, const CodecStageParams&) {
    return PushNoisyPeriodicFloatEncoder(set, element, variant);
}

std::uint32_t CurvedFloat(CodecEncoderSet& set, TypeId element, CodecVariant variant, const CodecStageParams& params) {
    if (params.alternateVariants && params.maskBits == 0)
        return AlternateFloat(set, element, variant, params);
    return PushCurvedFloatEncoder(set, element, variant, params.maskBits);
}

std::uint32_t SmoothFloat(CodecEncoderSet& set, TypeId element, CodecVariant variant, const CodecStageParams& params) {
    if (params.alternateVariants && params.maskBits == 0)
        return AlternateFloat(set, element, variant, params);
    return PushSmoothFloatEncoder(set, element, variant, params.maskBits);
}

// StatusFloat and LinearFloat leaves are served by the SmoothFloat stages.
std::uint32_t SmoothFloatStages(CodecEncoderSet& set, TypeId element, CodecVariant variant,
                                const CodecStageParams& params) {
    return PushSmoothFloatEncoder(set, element, variant, params.maskBits);
}

std::uint32_t Bool(CodecEncoderSet& set, TypeId element, CodecVariant variant, const CodecStageParams&) {
    return element == TypeId::BOOL ? PushBoolEncoder(set, variant) : kNoCodecStage;
}

std::uint32_t Plain(CodecEncoderSet& set, TypeId element, CodecVariant variant, const CodecStageParams&) {
    return PushPlainEncoder(set, IsOneByteUnsigned(element) ? TypeId::USINT : element, variant);
}

std::uint32_t String(CodecEncoderSet& set, TypeId, CodecVariant, const CodecStageParams&) {
    return PushStringEncoder(set);
}

std::uint32_t WString(CodecEncoderSet& set, TypeId, CodecVariant, const CodecStageParams&) {
    return PushWStringEncoder(set);
}

std::uint32_t Blob(CodecEncoderSet& set, TypeId, CodecVariant, const CodecStageParams&) {
    return PushBlobEncoder(set);
}

std::uint32_t OversampledInt(CodecEncoderSet& set, TypeId element, CodecVariant variant, const CodecStageParams&) {
    return PushOversampledIntEncoder(set, IsOneByteUnsigned(element) ? TypeId::USINT : element, variant);
}

std::uint32_t OversampledFloat(CodecEncoderSet& set, TypeId element, CodecVariant variant, const CodecStageParams&) {
    return PushOversampledFloatEncoder(set, element, variant);
}

std::uint32_t NoisyInt(CodecEncoderSet& set, TypeId element, CodecVariant variant, const CodecStageParams&) {
    return PushNoisyIntEncoder(set, element, variant);
}

// SmoothInt and NoisyPeriodicInt have no stages of their own: their leaves
// take the NoisyInt stages, or the QuantizedInt stages under the alternate
// choices.
std::uint32_t NoisyIntStages(CodecEncoderSet& set, TypeId element, CodecVariant variant,
                             const CodecStageParams& params) {
    return params.alternateVariants ? PushQuantizedIntEncoder(set, element, variant)
                                    : PushNoisyIntEncoder(set, element, variant);
}

std::uint32_t NoisyFloat(CodecEncoderSet& set, TypeId element, CodecVariant variant, const CodecStageParams& params) {
    return PushNoisyFloatEncoder(set, element, variant, params.maskBits);
}

// NoisyPeriodicFloat leaves take the NoisyFloat stages (of their mask bits),
// or, lossless under the alternate choices, the NoisyPeriodicFloat stages.
std::uint32_t NoisyPeriodicFloat(CodecEncoderSet& set, TypeId element, CodecVariant variant,
                                 const CodecStageParams& params) {
    if (params.alternateVariants && params.maskBits == 0)
        return AlternateFloat(set, element, variant, params);
    return PushNoisyFloatEncoder(set, element, variant, params.maskBits);
}

std::uint32_t PeriodicInt(CodecEncoderSet& set, TypeId element, CodecVariant variant, const CodecStageParams&) {
    return PushPeriodicIntEncoder(set, element, variant);
}

std::uint32_t PeriodicFloat(CodecEncoderSet& set, TypeId element, CodecVariant variant, const CodecStageParams& params) {
    return PushPeriodicFloatEncoder(set, element, variant, params.maskBits);
}

std::uint32_t QuantizedInt(CodecEncoderSet& set, TypeId element, CodecVariant variant, const CodecStageParams&) {
    return PushQuantizedIntEncoder(set, element, variant);
}

std::uint32_t QuantizedFloat(CodecEncoderSet& set, TypeId element, CodecVariant variant, const CodecStageParams& params) {
    return PushQuantizedFloatEncoder(set, element, variant, params.scale);
}

std::uint32_t FixedPointBitPack(CodecEncoderSet& set, TypeId element, CodecVariant variant,
                                const CodecStageParams& params) {
    return PushFixedPointBitPackEncoder(set, element, variant, params.scale);
}

std::uint32_t FixedPointRice(CodecEncoderSet& set, TypeId element, CodecVariant variant, const CodecStageParams& params) {
    return PushFixedPointRiceEncoder(set, element, variant, params.scale);
}

struct Registration {
    CodecFamily id;
    CodecEncoderFactory factory;
};

constexpr Registration kEncoders[] = {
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

CodecEncoderFactory CodecEncoderFactoryOf(CodecFamily family) noexcept {
    for (const Registration& r : kEncoders) {
        if (r.id == family)
            return r.factory;
    }
    return nullptr;
}

}  // namespace QvMeasSrv
