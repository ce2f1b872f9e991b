// Encoder factories of the codec families, by family number.
#include "measlib/codecs/codec_registry.h"

namespace QvMeasSrv {

namespace {

bool IsOneByteUnsigned(TypeId t) {
    return t == TypeId::BOOL || t == TypeId::USINT;
}

// StatusInt: the Bool stage serves BOOL and USINT leaves; the integer
// stages of the family are not part of this build.
std::uint32_t StatusInt(CodecEncoderSet& set, TypeId element, CodecVariant variant, const CodecStageParams&) {
    return IsOneByteUnsigned(element) ? PushBoolEncoder(set, variant) : kNoCodecStage;
}

std::uint32_t LinearInt(CodecEncoderSet& set, TypeId element, CodecVariant variant, const CodecStageParams&) {
    return PushLinearIntEncoder(set, IsOneByteUnsigned(element) ? TypeId::USINT : element, variant);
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

struct Registration {
    CodecFamily id;
    CodecEncoderFactory factory;
};

constexpr Registration kEncoders[] = {
    {CodecFamily::StatusInt, &StatusInt},   {CodecFamily::LinearInt, &LinearInt}, {CodecFamily::Bool, &Bool},
    {CodecFamily::Plain, &Plain},           {CodecFamily::String, &String},       {CodecFamily::WString, &WString},
    {CodecFamily::Blob, &Blob},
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
