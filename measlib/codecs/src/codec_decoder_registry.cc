// Decoder factories of the codec families, by family number.
#include "measlib/codecs/codec_registry.h"

namespace QvMeasSrv {

namespace {

bool IsOneByteUnsigned(TypeId t) {
    return t == TypeId::BOOL || t == TypeId::USINT;
}

// StatusInt: the Bool stage serves BOOL and USINT leaves; the integer
// stages of the family are not part of this build.
std::uint32_t StatusInt(CodecDecoderSet& set, TypeId element, CodecVariant variant, const CodecStageParams&) {
    return IsOneByteUnsigned(element) ? PushBoolDecoder(set, variant) : kNoCodecStage;
}

std::uint32_t LinearInt(CodecDecoderSet& set, TypeId element, CodecVariant variant, const CodecStageParams&) {
    return PushLinearIntDecoder(set, IsOneByteUnsigned(element) ? TypeId::USINT : element, variant);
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

struct Registration {
    CodecFamily id;
    CodecDecoderFactory factory;
};

constexpr Registration kDecoders[] = {
    {CodecFamily::StatusInt, &StatusInt},   {CodecFamily::LinearInt, &LinearInt}, {CodecFamily::Bool, &Bool},
    {CodecFamily::Plain, &Plain},           {CodecFamily::String, &String},       {CodecFamily::WString, &WString},
    {CodecFamily::Blob, &Blob},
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
