// Codec rules: which codec family compresses which leaf of a sample image,
// and with which parameters. A rules type (Cfg::Type) per buffer of the
// image holds the rules as its members; the rule settings are the members'
// properties ("Codec", "Pattern", "K", "Scale", "Period", "MaskBits",
// "ErrorBound"). Rules travel inside symbol and type uploads as hidden data
// types "__CodecRules_<buffer>__" and in rules files (JSON, root
// "CodecRules").
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "measlib/foundation/result.h"
#include "measlib/foundation/type_id.h"
#include "measlib/foundation/wildcard.h"
#include "measlib/model/config_records.h"
#include "measlib/model/symbol_upload.h"

namespace QvMeasSrv {

enum class CodecFamily : std::uint8_t {
    StatusInt = 0,
    StatusFloat = 1,
    LinearInt = 2,
    LinearFloat = 3,
    CurvedInt = 4,
    CurvedFloat = 5,
    SmoothInt = 6,
    SmoothFloat = 7,
    PeriodicInt = 8,
    PeriodicFloat = 9,
    NoisyPeriodicInt = 10,
    NoisyPeriodicFloat = 11,
    NoisyInt = 12,
    NoisyFloat = 13,
    QuantizedInt = 14,
    QuantizedFloat = 15,
    Bool = 16,
    Plain = 17,
    String = 18,
    WString = 19,
    Blob = 20,
    FixedPointRice = 21,
    FixedPointBitPack = 22,
    OversampledInt = 23,
    OversampledFloat = 24,
    None = 25,  // the text names no family
};
inline constexpr std::uint32_t kCodecFamilyCount = 25;

// The family's name as rules write it; "" for None.
const char* CodecFamilyName(CodecFamily family) noexcept;
// Exact, case-sensitive; None when the text names no family.
CodecFamily ParseCodecFamily(std::string_view text) noexcept;

// One parsed rule.
struct CodecRule {
    std::string Name;
    std::string TypeFilter;  // "" or "*" match every type
    GlobMatcher Matcher;     // applied to the whole leaf name
    std::string Codec;
    std::uint32_t K = 0;
    std::int64_t Scale = 1000;
    std::uint32_t Period = 0;
    std::uint8_t MaskBits = 0;
    double ErrorBound = 0;
};

// The rules of one buffer, with the rule-set flag of their caller.
struct CodecRuleList {
    std::vector<CodecRule> rules;
    std::uint8_t ruleSetFlag = 0;
};

// One rule per member of the rules type; the first failing member ends the
// parse (the list keeps the rules before it).
Result ParseCodecRules(CodecRuleList& list, const Cfg::Type& rulesType);
// 24, 20, 16, 12, 8, 4 or 0: the largest step not above n.
std::uint8_t SnapMaskBits(std::int64_t n) noexcept;
// The mask bits an error bound in (0, 1) allows for REAL (23 mantissa bits)
// or any other type (52); 0 outside the interval.
std::uint8_t MaskBitsFromErrorBound(TypeId type, double bound) noexcept;
// The buffer is stored without codec: the type carries "NestedCodec", or it
// has members and every member's "Codec" is "Plain".
bool IsPlainCodecRules(const Cfg::Type& rulesType) noexcept;
bool AllCodecRulesPlain(const Cfg::Type& rulesType) noexcept;

// "__CodecRules_" + index + "__".
std::string CodecRulesTypeName(std::uint32_t index);
// At least 16 characters, "__CodecRules_", decimal digits, "__".
bool IsCodecRulesTypeName(std::string_view name) noexcept;
bool HasCodecRulesType(const QvKpw::SymbolAndTypeUpload& upload);
Result LoadCodecRulesType(const QvKpw::SymbolAndTypeUpload& upload, std::uint32_t index, Cfg::Type& out);

// A new upload `out` with the symbols and data types of `in` (older hidden
// rules types dropped) and rules type i stored as CodecRulesTypeName(i).
Result AugmentUploadWithCodecRules(const QvKpw::SymbolAndTypeUpload& in, const std::vector<Cfg::Type>& rules,
                                   QvKpw::SymbolAndTypeUpload& out);
// The upload's symbols split into the sample's buffers: buffer 0 holds every
// fixed-size symbol, with a "<name>$DynInfo" companion (ULINT, or UDINT for a
// 32-bit target) in place of each dynamic-size symbol; each dynamic-size
// symbol gets a buffer of its own, in order of appearance.
Result RestoreCodecDynamicSymbols(const QvKpw::SymbolAndTypeUpload& upload,
                                  std::vector<std::vector<Cfg::Symbol>>& buffers);

// The rules file: a JSON document {"CodecRules": [rules types]}. Writing goes
// through a temporary file that replaces the target only when complete.
ResultOr<std::vector<Cfg::Type>> ReadCodecRulesFile(const std::string& path);
Result WriteCodecRulesFile(const std::string& path, const std::vector<Cfg::Type>& rules);

}  // namespace QvMeasSrv
