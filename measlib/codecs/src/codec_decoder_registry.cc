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
// take the NoisyPeriodicFloat stages, when this build has them.
std::uint32_t AlternateFloat(CodecDecoderSet& set, TypeId element, CodecVariant variant,
                             const CodecStageParams& params) {
    const CodecDecoderFactory factory = CodecDecoderFactoryOf(CodecFamily::NoisyPeriodicFloat);
    return factory != nullptr ? factory(set, element, variant, params) : kNoCodecStage;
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
    {CodecFamily::SmoothFloat, &SmoothFloat},
    {CodecFamily::Bool, &Bool},
    {CodecFamily::Plain, &Plain},
    {CodecFamily::String, &String},
    {CodecFamily::WString, &WString},
    {CodecFamily::Blob, &Blob},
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
