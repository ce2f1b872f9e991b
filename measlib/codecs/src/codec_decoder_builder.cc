// The decoder side of the pipeline builders and the decoder set factory.
#include "codec_walk_internal.h"
#include "measlib/codecs/codec_expand.h"
#include "range_type_resolver_internal.h"

namespace QvMeasSrv {

namespace {

std::uint32_t PushTimeStage(CodecDecoderSet& set) {
    return PushLinearIntDecoder(set, TypeId::LINT, CodecVariant::Single);
}

}  // namespace

Result BuildDecoderPipelines(const CodecRuleList& rules, const Cfg::Symbol* leaves, std::size_t count,
                             ITypeResolver* resolver, CodecDecoderSet& set) {
    return CodecDetail::WalkPipelines<CodecDecoderSet, CodecDecoderFactory>(
        rules, leaves, count, resolver, set, &CodecDecoderFactoryOf, &PushTimeStage, false);
}

Result BuildDecoderPipelinesForSymbols(const CodecRuleList& rules, const Cfg::Symbol* symbols, std::size_t count,
                                       ITypeResolver* resolver, CodecDecoderSet& set) {
    std::vector<Cfg::Symbol> leaves;
    QV_TRY(ExpandSymbols(symbols, count, resolver, leaves));
    return BuildDecoderPipelines(rules, leaves.data(), leaves.size(), resolver, set);
}

Result BuildDecoderPipelinesFromTypes(const Cfg::Symbol* symbols, std::size_t count, const Cfg::Type* types,
                                      std::size_t typeCount, CodecDecoderSet& set) {
    const Cfg::Type* rulesType = CodecDetail::FindRulesType(types, typeCount);
    if (rulesType == nullptr)
        return Result::FromCodeText(ErrorCode::InvalidParameter, "No '__CodecRules__' type found.", QV_HERE);
    CodecRuleList rules;
    QV_TRY(ParseCodecRules(rules, *rulesType));
    CodecDetail::RangeTypeResolver resolver(types, typeCount);
    return BuildDecoderPipelinesForSymbols(rules, symbols, count, &resolver, set);
}

Result BuildDecoderSet(const Cfg::Symbol* symbols, std::size_t count, ITypeResolver* resolver,
                       const Cfg::Type& rulesType, std::unique_ptr<CodecDecoderSet>& set, std::uint8_t ruleSetFlag) {
    try {
        CodecRuleList rules;
        rules.ruleSetFlag = ruleSetFlag;
        Result parsed = ParseCodecRules(rules, rulesType);
        if (!parsed.IsOk())
            return Result::AddContext(std::move(parsed), "Failed to parse codec rules.", QV_HERE);
        set = std::make_unique<CodecDecoderSet>();
        Result built = BuildDecoderPipelinesForSymbols(rules, symbols, count, resolver, *set);
        if (!built.IsOk())
            return Result::AddContext(std::move(built), "Failed to build decoder set.", QV_HERE);
        if (!set->Prepare(64))
            return Result::FromCodeText(ErrorCode::InvalidState, "Failed to build decoder pipelines.", QV_HERE);
        return Result();
    } catch (...) {
        return ResultFromCurrentException();
    }
}

std::uint32_t RegisterMaskedSmoothFloatDecoder(CodecDecoderSet& set, TypeId element, bool array,
                                               std::uint8_t maskBits) {
    return CodecDetail::PushMaskedFloatStage(set, CodecDecoderFactoryOf(CodecFamily::SmoothFloat), element, array,
                                             maskBits);
}

std::uint32_t RegisterMaskedNoisyFloatDecoder(CodecDecoderSet& set, TypeId element, bool array, std::uint8_t maskBits) {
    return CodecDetail::PushMaskedFloatStage(set, CodecDecoderFactoryOf(CodecFamily::NoisyFloat), element, array,
                                             maskBits);
}

}  // namespace QvMeasSrv
