// The pipeline walk shared by the encoder and the decoder builders; each
// side instantiates it with its set type and factory table.
#pragma once

#include <string>
#include <vector>

#include "measlib/codecs/codec_builders.h"
#include "measlib/codecs/codec_registry.h"
#include "measlib/foundation/error_codes.h"
#include "measlib/foundation/error_conversions.h"
#include "measlib/model/symbol_entry.h"

namespace QvMeasSrv::CodecDetail {

// Pushes a masked SmoothFloat or NoisyFloat stage through the family's
// factory: REAL and LREAL leaves only, 4 to 24 mask bits in steps of 4.
template <class Set, class Factory>
std::uint32_t PushMaskedFloatStage(Set& set, Factory factory, TypeId element, bool array, std::uint8_t maskBits) {
    // A mask of 12 passes, while 10 and 28 are refused, as is 0, which stands for a lossless
    // stage.
    if ((element != TypeId::REAL && element != TypeId::LREAL) || maskBits == 0 || maskBits > 24 || maskBits % 4 != 0)
        return kNoCodecStage;
    if (factory == nullptr)
        return kNoCodecStage;
    CodecStageParams params;
    // Since the mask is nonzero, the routes' switch to the lossless NoisyPeriodicFloat stages
    // can't apply here.
    params.maskBits = maskBits;
    return factory(set, element, array ? CodecVariant::MultiChannel : CodecVariant::Single, params);
}

// Leaves that agree in all these fields share one stage. `array` records only whether there are
// two or more channels, so REAL arrays of 2 and of 10 elements can share, with the actual count
// kept in the slot. The defaulted comparison covers each field, so a setting added here separates
// stages without further changes.
struct StageKey {
    CodecFamily family;
    TypeId element;
    bool array;
    std::int64_t scale;
    std::uint32_t period;
    std::uint8_t maskBits;
    bool operator==(const StageKey&) const = default;
};

// Set: CodecEncoderSet or CodecDecoderSet; factoryOf gives the side's
// factory; the messages differ per side.
template <class Set, class Factory>
Result WalkPipelines(const CodecRuleList& rules, const Cfg::Symbol* leaves, std::size_t count, ITypeResolver* resolver,
                     Set& set, Factory (*factoryOf)(CodecFamily) noexcept, std::uint32_t (*pushTimeStage)(Set&),
                     bool encoder) {
    // Adds the time slot, then for each leaf picks a family, finds or pushes its stage and adds
    // its slots, in leaf order. On failure the set keeps what was added so far, so it must not be
    // used.
    try {
        const std::uint32_t time = pushTimeStage(set);
        if (time >= kMaxCodecStages)
            return Result::FromCodeText(ErrorCode::InvalidParameter, "Failed to register the time stage.", QV_HERE);
        CodecSlot timeSlot;
        // The time comes first as one 8-byte value at offset 0, ahead of the leaves' slots. Its
        // stage isn't entered in `keys`, so no leaf finds it there.
        timeSlot.offset = 0;
        timeSlot.channels = 1;
        timeSlot.elementSize = 8;
        timeSlot.stage = static_cast<std::uint8_t>(time);
        set.AddSlot(timeSlot);
        std::vector<std::pair<StageKey, std::uint8_t>> keys;
        for (std::size_t i = 0; i < count; ++i) {
            const Cfg::Symbol& leaf = leaves[i];
            const CodecLeafInfo info = DescribeCodecLeaf(leaf, resolver);
            CodecFamily family = CodecFamily::None;
            CodecStageParams params;
            params.alternateVariants = rules.ruleSetFlag != 0;
            const CodecRule* rule = nullptr;
            // The first matching rule wins, so a narrow pattern must stand before a broad one that
            // also covers it. Type filter and name pattern must both match.
            for (const CodecRule& r : rules.rules) {
                if ((r.TypeFilter.empty() || r.TypeFilter == "*" || r.TypeFilter == info.typeName) &&
                    r.Matcher.Matches(leaf.Name)) {
                    rule = &r;
                    break;
                }
            }
            if (rule != nullptr) {
                family = ParseCodecFamily(rule->Codec);
                params.scale = rule->Scale;
                params.period = rule->Period;
                params.maskBits = rule->MaskBits;
                // Explicit mask bits take precedence. An error bound of 0.01 needs 7 bits, which
                // gives 23 - 7 = 16 for REAL and 45, snapped to 24, for LREAL.
                if (params.maskBits == 0 && rule->ErrorBound > 0)
                    params.maskBits = MaskBitsFromErrorBound(info.elementType, rule->ErrorBound);
            } else {
                family = DefaultCodecFamily(info, leaf.Name);
            }
            // Default families pass through this check as well as those named by a rule.
            if (!CodecFamilyAccepts(family, info.elementType)) {
                if (encoder)
                    return Result::FromCodeString(ErrorCode::InvalidParameter,
                                                  "Symbol '" + leaf.Name + "' type '" + info.typeName +
                                                      "' is incompatible with codec family '" +
                                                      std::to_string(static_cast<unsigned>(family)) + "'.",
                                                  QV_HERE);
                return Result::FromCodeString(
                    ErrorCode::InvalidParameter,
                    "Symbol '" + leaf.Name + "' type '" + info.typeName + "' is incompatible with codec family.",
                    QV_HERE);
            }
            auto failed = [&] {
                return Result::FromCodeString(
                    ErrorCode::InvalidParameter,
                    std::string(encoder ? "Failed to register encoder pipeline for symbol '"
                                        : "Failed to register decoder pipeline for symbol '") +
                        leaf.Name + "'.",
                    QV_HERE);
            };
            // A slot holds at most 65535 channels of at most 255 bytes.
            if (info.channels == 0 || info.channels > 0xFFFF)
                return failed();
            const StageKey key{family,       info.elementType, info.channels >= 2,
                               params.scale, params.period,    params.maskBits};
            // kNoCodecStage here means that no earlier leaf had the same key.
            std::uint8_t stage = kNoCodecStage;
            for (const auto& [known, index] : keys) {
                if (known == key) {
                    stage = index;
                    break;
                }
            }
            if (stage == kNoCodecStage) {
                const Factory factory = factoryOf(family);
                if (factory == nullptr)
                    return failed();
                const std::uint32_t pushed = factory(
                    set, info.elementType, key.array ? CodecVariant::MultiChannel : CodecVariant::Single, params);
                // Checked at full width before the narrowing below, which could otherwise turn an
                // out-of-range number into a valid-looking index.
                if (pushed >= kMaxCodecStages)
                    return failed();
                stage = static_cast<std::uint8_t>(pushed);
                keys.emplace_back(key, stage);
            }
            const std::uint64_t base = GetSymbolMemoryOffset(leaf).bytes;
            const CodecParamHolder* period = nullptr;
            // The period travels with the slot because the periodic routes don't pass it to their
            // push. Other families, and a period of 0, leave the slot parameter null.
            if ((family == CodecFamily::PeriodicInt || family == CodecFamily::PeriodicFloat) && params.period != 0)
                period = set.AddPeriod(params.period);
            // Each repetition gets its own slot on the same stage. With base 100, 3 channels of 4
            // bytes and a repeat of 3, the offsets are 100, 112 and 124.
            for (std::uint32_t m = 0; m < info.repeat; ++m) {
                const std::uint64_t offset = base + static_cast<std::uint64_t>(m) * info.channels * info.elementSize;
                // The sum is formed in 64 bits so that an offset too large for the slot's 32-bit
                // field is refused and doesn't wrap.
                if (offset > 0xFFFFFFFFu)
                    return failed();
                CodecSlot slot;
                slot.offset = static_cast<std::uint32_t>(offset);
                // The narrowing loses nothing, as channel counts above 65535 were refused above.
                slot.channels = static_cast<std::uint16_t>(info.channels);
                slot.elementSize = info.elementSize;
                slot.stage = stage;
                slot.parameters[0] = period;
                set.AddSlot(slot);
            }
        }
        return Result();
    } catch (...) {
        return ResultFromCurrentException();
    }
}

}  // namespace QvMeasSrv::CodecDetail
