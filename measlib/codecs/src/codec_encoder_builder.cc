// The encoder side of the pipeline builders and the encoder set factory.
#include "codec_walk_internal.h"
#include "measlib/codecs/codec_expand.h"
#include "range_type_resolver_internal.h"

namespace QvMeasSrv {

namespace {

// Time stamps are coded as one 64-bit signed channel with the linear integer codec. WalkPipelines
// receives this function as a pointer, so its signature has to stay as it is.
std::uint32_t PushTimeStage(CodecEncoderSet& set) {
    return PushLinearIntEncoder(set, TypeId::LINT, CodecVariant::Single);
}

}  // namespace

// Picks the sample count whose raw bytes fit kCodecBatchBytes, held between kMinCodecBatchSize and
// kDefaultCodecBatchSize. Doubling the bytes per sample halves the batch until the lower bound
// stops it. Zero bytes per sample gives the default and keeps the division from running.
std::uint32_t DefaultCodecBatchSize(std::uint64_t bytesPerSample) noexcept {
    if (bytesPerSample == 0)
        return kDefaultCodecBatchSize;
    const std::uint64_t fits = kCodecBatchBytes / bytesPerSample;
    // The upper bound is tested while the value is still 64 bits wide, so the later cast to 32
    // bits cannot cut anything off.
    if (fits >= kDefaultCodecBatchSize)
        return kDefaultCodecBatchSize;
    return fits > kMinCodecBatchSize ? static_cast<std::uint32_t>(fits) : kMinCodecBatchSize;
}

// Takes leaves that are already expanded; symbols of structured types go through
// BuildEncoderPipelinesForSymbols instead.
Result BuildEncoderPipelines(const CodecRuleList& rules, const Cfg::Symbol* leaves, std::size_t count,
                             ITypeResolver* resolver, CodecEncoderSet& set) {
    return CodecDetail::WalkPipelines<CodecEncoderSet, CodecEncoderFactory>(
        rules, leaves, count, resolver, set, &CodecEncoderFactoryOf, &PushTimeStage, true);
}

Result BuildEncoderPipelinesForSymbols(const CodecRuleList& rules, const Cfg::Symbol* symbols, std::size_t count,
                                       ITypeResolver* resolver, CodecEncoderSet& set) {
    // The leaf list ends with this call, so nothing in the set may point into it.
    std::vector<Cfg::Symbol> leaves;
    QV_TRY(ExpandSymbols(symbols, count, resolver, leaves));
    return BuildEncoderPipelines(rules, leaves.data(), leaves.size(), resolver, set);
}

// Serves callers that hold a plain type list: the rules come from the list itself, and a resolver
// over the same list lives on the stack for the duration of the build. A missing rules type or a
// parse failure returns before the set is touched.
Result BuildEncoderPipelinesFromTypes(const Cfg::Symbol* symbols, std::size_t count, const Cfg::Type* types,
                                      std::size_t typeCount, CodecEncoderSet& set) {
    const Cfg::Type* rulesType = CodecDetail::FindRulesType(types, typeCount);
    if (rulesType == nullptr)
        return Result::FromCodeText(ErrorCode::InvalidParameter, "No '__CodecRules__' type found.", QV_HERE);
    CodecRuleList rules;
    QV_TRY(ParseCodecRules(rules, *rulesType));
    CodecDetail::RangeTypeResolver resolver(types, typeCount);
    return BuildEncoderPipelinesForSymbols(rules, symbols, count, &resolver, set);
}

// Runs rules, parse, pipelines, batch size and Prepare in that order, each step needing the one
// before. usedRules is written even if a later step fails. The set is replaced once the rules have
// parsed, so after a later failure it holds an unfinished set and the caller must go by the
// Result.
Result BuildEncoderSet(const Cfg::Symbol* symbols, std::size_t count, ITypeResolver* resolver,
                       const Cfg::Type* rulesType, std::unique_ptr<CodecEncoderSet>& set, Cfg::Type& usedRules,
                       std::uint8_t ruleSetFlag, std::uint32_t batchSize) {
    try {
        // A rules type without members counts as no rules at all and leads to generated ones.
        if (rulesType != nullptr && !rulesType->MemberInfos.empty()) {
            usedRules = *rulesType;
        } else {
            Result generated = GenerateDefaultCodecRules(symbols, count, resolver, usedRules);
            if (!generated.IsOk())
                return Result::AddContext(std::move(generated), "Failed to auto-generate codec rules.", QV_HERE);
        }
        CodecRuleList rules;
        // Stored before parsing, so the flag is already in the list that ParseCodecRules works on.
        rules.ruleSetFlag = ruleSetFlag;
        Result parsed = ParseCodecRules(rules, usedRules);
        if (!parsed.IsOk())
            return Result::AddContext(std::move(parsed), "Failed to parse codec rules.", QV_HERE);
        set = std::make_unique<CodecEncoderSet>();
        Result built = BuildEncoderPipelinesForSymbols(rules, symbols, count, resolver, *set);
        if (!built.IsOk())
            return Result::AddContext(std::move(built), "Failed to build encoder set.", QV_HERE);
        // Zero asks for a derived size, which is possible only now because the slots exist after
        // the pipelines are built. One slot of 1 channel with 8 bytes and one of 10 channels with
        // 4 bytes add up to 48 bytes per sample. A size given by the caller skips both limits
        // below.
        if (batchSize == 0) {
            std::uint64_t bytesPerSample = 0;
            for (const CodecSlot& slot : set->Slots())
                bytesPerSample += static_cast<std::uint64_t>(slot.channels) * slot.elementSize;
            batchSize = static_cast<std::uint32_t>(std::min<std::uint64_t>(
                DefaultCodecBatchSize(bytesPerSample), AlyMaxAdmittedBatch(set->DecodedBytesPerSample())));
        }
        if (!set->Prepare(batchSize))
            return Result::FromCodeText(ErrorCode::InvalidState, "Failed to build encoder pipelines.", QV_HERE);
        return set->CheckBatchReadable();
    } catch (...) {
        return ResultFromCurrentException();
    }
}

// Fetches the factory by family number, so the masked stage uses the same encoder as the registry.
// The noisy variant below differs in the family alone.
std::uint32_t RegisterMaskedSmoothFloatEncoder(CodecEncoderSet& set, TypeId element, bool array,
                                               std::uint8_t maskBits) {
    return CodecDetail::PushMaskedFloatStage(set, CodecEncoderFactoryOf(CodecFamily::SmoothFloat), element, array,
                                             maskBits);
}

std::uint32_t RegisterMaskedNoisyFloatEncoder(CodecEncoderSet& set, TypeId element, bool array, std::uint8_t maskBits) {
    return CodecDetail::PushMaskedFloatStage(set, CodecEncoderFactoryOf(CodecFamily::NoisyFloat), element, array,
                                             maskBits);
}

}  // namespace QvMeasSrv
