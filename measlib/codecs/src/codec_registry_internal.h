// Which stages serve each codec family's leaves, written once for both
// directions. `Pushes` names the push operations of one direction (its set
// type, factory type and one push operation per stage kind); the encoder and
// decoder registries instantiate these routes with their own, so a program
// that only decodes still links no encoder.
#pragma once

#include <cstdint>

#include "measlib/codecs/codec_registry.h"

namespace QvMeasSrv::CodecDetail {

// Each route takes the same four arguments so that its address fits `P::Factory` in the table
// below. It forwards to at most one push operation of P and returns that push's stage number. A
// parameter that a route leaves unnamed has no influence on the stage chosen.
template <class P>
struct CodecRoutes {
    using Set = typename P::Set;

    // BOOL and USINT are grouped because several stage kinds treat them alike. The routes use this
    // either to pick the Bool stage or to turn BOOL into USINT before the push.
    static bool IsOneByteUnsigned(TypeId t) { return t == TypeId::BOOL || t == TypeId::USINT; }

    // StatusInt: the Bool stage serves BOOL and USINT leaves.
    static std::uint32_t StatusInt(Set& set, TypeId element, CodecVariant variant, const CodecStageParams&) {
        // P::Bool gets no element type, so BOOL and USINT leaves ask for the same stage. An INT
        // leaf goes to P::StatusInt with its own type.
        return IsOneByteUnsigned(element) ? P::Bool(set, variant) : P::StatusInt(set, element, variant);
    }

    static std::uint32_t LinearInt(Set& set, TypeId element, CodecVariant variant, const CodecStageParams&) {
        // Only BOOL changes here, since USINT is replaced by itself. The push therefore never
        // receives BOOL from this route.
        return P::LinearInt(set, IsOneByteUnsigned(element) ? TypeId::USINT : element, variant);
    }

    static std::uint32_t CurvedInt(Set& set, TypeId element, CodecVariant variant, const CodecStageParams& params) {
        // The type is mapped before the choice so that both kinds of CurvedInt stage see USINT for
        // a BOOL leaf.
        const TypeId type = IsOneByteUnsigned(element) ? TypeId::USINT : element;
        return params.alternateVariants ? P::CurvedIntContext(set, type, variant) : P::CurvedInt(set, type, variant);
    }

    // Lossless SmoothFloat and CurvedFloat leaves under the alternate choices
    // take the NoisyPeriodicFloat stages.
    static std::uint32_t AlternateFloat(Set& set, TypeId element, CodecVariant variant, const CodecStageParams&) {
        // This push takes no mask bits, so callers must test `maskBits == 0` first; a masked leaf
        // sent here would lose its mask.
        return P::NoisyPeriodicFloat(set, element, variant);
    }

    static std::uint32_t CurvedFloat(Set& set, TypeId element, CodecVariant variant, const CodecStageParams& params) {
        // Both conditions are needed. With the alternate choices on and 8 mask bits, the leaf
        // still goes to P::CurvedFloat with 8.
        if (params.alternateVariants && params.maskBits == 0)
            return AlternateFloat(set, element, variant, params);
        return P::CurvedFloat(set, element, variant, params.maskBits);
    }

    static std::uint32_t SmoothFloat(Set& set, TypeId element, CodecVariant variant, const CodecStageParams& params) {
        if (params.alternateVariants && params.maskBits == 0)
            return AlternateFloat(set, element, variant, params);
        // Reached with mask bits of 0 only when the alternate choices are off; masked leaves
        // arrive here under either setting.
        return P::SmoothFloat(set, element, variant, params.maskBits);
    }

    // StatusFloat and LinearFloat leaves are served by the SmoothFloat stages.
    static std::uint32_t SmoothFloatStages(Set& set, TypeId element, CodecVariant variant,
                                           const CodecStageParams& params) {
        // Unlike SmoothFloat, this route doesn't look at `alternateVariants`, so StatusFloat and
        // LinearFloat leaves stay on the SmoothFloat stages under both settings.
        return P::SmoothFloat(set, element, variant, params.maskBits);
    }

    static std::uint32_t Bool(Set& set, TypeId element, CodecVariant variant, const CodecStageParams&) {
        // The family is stricter than StatusInt: a USINT leaf pushes nothing here and returns
        // kNoCodecStage, although StatusInt would give it the Bool stage.
        return element == TypeId::BOOL ? P::Bool(set, variant) : kNoCodecStage;
    }

    static std::uint32_t Plain(Set& set, TypeId element, CodecVariant variant, const CodecStageParams&) {
        // BOOL is stored as USINT, so the plain push needs no case of its own for BOOL.
        return P::Plain(set, IsOneByteUnsigned(element) ? TypeId::USINT : element, variant);
    }

    // String, WString and Blob pass on neither element type nor variant, so single leaves and
    // arrays request the same stage.
    static std::uint32_t String(Set& set, TypeId, CodecVariant, const CodecStageParams&) { return P::String(set); }

    static std::uint32_t WString(Set& set, TypeId, CodecVariant, const CodecStageParams&) { return P::WString(set); }

    static std::uint32_t Blob(Set& set, TypeId, CodecVariant, const CodecStageParams&) { return P::Blob(set); }

    static std::uint32_t OversampledInt(Set& set, TypeId element, CodecVariant variant, const CodecStageParams&) {
        return P::OversampledInt(set, IsOneByteUnsigned(element) ? TypeId::USINT : element, variant);
    }

    static std::uint32_t OversampledFloat(Set& set, TypeId element, CodecVariant variant, const CodecStageParams&) {
        return P::OversampledFloat(set, element, variant);
    }

    static std::uint32_t NoisyInt(Set& set, TypeId element, CodecVariant variant, const CodecStageParams&) {
        // The element type goes through unchanged; this route has no mapping of BOOL to USINT as
        // LinearInt and Plain do.
        return P::NoisyInt(set, element, variant);
    }

    // SmoothInt and NoisyPeriodicInt have no stages of their own: their leaves
    // take the NoisyInt stages, or the QuantizedInt stages under the alternate
    // choices.
    static std::uint32_t NoisyIntStages(Set& set, TypeId element, CodecVariant variant,
                                        const CodecStageParams& params) {
        // The flag alone decides, because integer stages take no mask bits. The NoisyInt family
        // itself doesn't come through here and keeps its stages under both settings.
        return params.alternateVariants ? P::QuantizedInt(set, element, variant) : P::NoisyInt(set, element, variant);
    }

    static std::uint32_t NoisyFloat(Set& set, TypeId element, CodecVariant variant, const CodecStageParams& params) {
        // The alternate choices have no effect on this family, in contrast to NoisyPeriodicFloat
        // below.
        return P::NoisyFloat(set, element, variant, params.maskBits);
    }

    // NoisyPeriodicFloat leaves take the NoisyFloat stages (of their mask bits),
    // or, lossless under the alternate choices, the NoisyPeriodicFloat stages.
    static std::uint32_t NoisyPeriodicFloat(Set& set, TypeId element, CodecVariant variant,
                                            const CodecStageParams& params) {
        // With 12 mask bits the leaf takes the NoisyFloat stage of 12 bits even under the
        // alternate choices, since the alternate stage can't carry a mask.
        if (params.alternateVariants && params.maskBits == 0)
            return AlternateFloat(set, element, variant, params);
        return P::NoisyFloat(set, element, variant, params.maskBits);
    }

    static std::uint32_t PeriodicInt(Set& set, TypeId element, CodecVariant variant, const CodecStageParams&) {
        // The period isn't passed to the push. WalkPipelines attaches it to the slot as a
        // parameter instead, and the same holds for PeriodicFloat.
        return P::PeriodicInt(set, element, variant);
    }

    static std::uint32_t PeriodicFloat(Set& set, TypeId element, CodecVariant variant, const CodecStageParams& params) {
        return P::PeriodicFloat(set, element, variant, params.maskBits);
    }

    static std::uint32_t QuantizedInt(Set& set, TypeId element, CodecVariant variant, const CodecStageParams&) {
        // No scale is passed for integers, whereas QuantizedFloat and both fixed-point routes hand
        // it to the push.
        return P::QuantizedInt(set, element, variant);
    }

    static std::uint32_t QuantizedFloat(Set& set, TypeId element, CodecVariant variant,
                                        const CodecStageParams& params) {
        // The scale becomes part of the stage request, so leaves with different scales can't share
        // one stage; StageKey holds the scale for this reason.
        return P::QuantizedFloat(set, element, variant, params.scale);
    }

    static std::uint32_t FixedPointBitPack(Set& set, TypeId element, CodecVariant variant,
                                           const CodecStageParams& params) {
        return P::FixedPointBitPack(set, element, variant, params.scale);
    }

    static std::uint32_t FixedPointRice(Set& set, TypeId element, CodecVariant variant,
                                        const CodecStageParams& params) {
        return P::FixedPointRice(set, element, variant, params.scale);
    }
};

template <class P>
struct CodecRegistration {
    CodecFamily id;
    typename P::Factory factory;
};

// Taking the address of each route instantiates it, so P must supply the push operations used by
// all of them, or the table doesn't compile. Each family has one row, which makes the row order
// irrelevant to the lookup. A new family needs a row here, else CodecFactoryOf returns null for
// it.
template <class P>
inline constexpr CodecRegistration<P> kCodecRegistrations[] = {
    {CodecFamily::StatusInt, &CodecRoutes<P>::StatusInt},
    {CodecFamily::StatusFloat, &CodecRoutes<P>::SmoothFloatStages},
    {CodecFamily::LinearInt, &CodecRoutes<P>::LinearInt},
    {CodecFamily::LinearFloat, &CodecRoutes<P>::SmoothFloatStages},
    {CodecFamily::CurvedInt, &CodecRoutes<P>::CurvedInt},
    {CodecFamily::CurvedFloat, &CodecRoutes<P>::CurvedFloat},
    {CodecFamily::SmoothInt, &CodecRoutes<P>::NoisyIntStages},
    {CodecFamily::SmoothFloat, &CodecRoutes<P>::SmoothFloat},
    {CodecFamily::PeriodicInt, &CodecRoutes<P>::PeriodicInt},
    {CodecFamily::PeriodicFloat, &CodecRoutes<P>::PeriodicFloat},
    {CodecFamily::NoisyPeriodicInt, &CodecRoutes<P>::NoisyIntStages},
    {CodecFamily::NoisyPeriodicFloat, &CodecRoutes<P>::NoisyPeriodicFloat},
    {CodecFamily::NoisyInt, &CodecRoutes<P>::NoisyInt},
    {CodecFamily::NoisyFloat, &CodecRoutes<P>::NoisyFloat},
    {CodecFamily::QuantizedInt, &CodecRoutes<P>::QuantizedInt},
    {CodecFamily::QuantizedFloat, &CodecRoutes<P>::QuantizedFloat},
    {CodecFamily::Bool, &CodecRoutes<P>::Bool},
    {CodecFamily::Plain, &CodecRoutes<P>::Plain},
    {CodecFamily::String, &CodecRoutes<P>::String},
    {CodecFamily::WString, &CodecRoutes<P>::WString},
    {CodecFamily::Blob, &CodecRoutes<P>::Blob},
    {CodecFamily::FixedPointRice, &CodecRoutes<P>::FixedPointRice},
    {CodecFamily::FixedPointBitPack, &CodecRoutes<P>::FixedPointBitPack},
    {CodecFamily::OversampledInt, &CodecRoutes<P>::OversampledInt},
    {CodecFamily::OversampledFloat, &CodecRoutes<P>::OversampledFloat},
};

// The factory of the family, or null for None and unknown values.
template <class P>
typename P::Factory CodecFactoryOf(CodecFamily family) noexcept {
    // A linear scan is enough because WalkPipelines asks for a factory only when a leaf needs a
    // stage it hasn't pushed yet.
    for (const CodecRegistration<P>& r : kCodecRegistrations<P>) {
        if (r.id == family)
            return r.factory;
    }
    // Callers must test for null before calling; WalkPipelines and PushMaskedFloatStage both turn
    // it into a failure.
    return nullptr;
}

}  // namespace QvMeasSrv::CodecDetail
