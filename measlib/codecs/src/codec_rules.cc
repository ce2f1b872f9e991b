/*
 * Converts codec rules between JSON files, data types inside an upload and the parsed list that
 * the stage builders work from. A rule set travels as a Cfg::Type whose members are the rules and
 * whose member properties hold the settings; ParseCodecRules checks these and reduces them to a
 * CodecRuleList. Inside an upload the rule sets sit among the ordinary types under reserved,
 * numbered names, so they can be recognised, replaced and loaded by index.
 * RestoreCodecDynamicSymbols supplies the matching split of the symbols into buffers. The larger
 * operations catch exceptions and return them as a Result.
 */
#include "measlib/codecs/codec_rules.h"

#include "measlib/codecs/codec_registry.h"

#include <cmath>
#include <cstring>

#include "measlib/foundation/error_codes.h"
#include "measlib/foundation/error_conversions.h"
#include "measlib/foundation/file_system.h"
#include "measlib/foundation/stream_bufs.h"
#include "measlib/foundation/value_text.h"
#include "measlib/model/json_dom_reader.h"
#include "measlib/model/json_write_archive.h"
#include "measlib/model/kpw_entries.h"
#include "measlib/model/type_entry_convert.h"
#include "measlib/model/dynamic_symbols.h"
#include "measlib/model/type_resolvers.h"
#include "measlib/model/upload_builder.h"
#include "measlib/stream/aly_dynamic_symbols.h"
#include "measlib/stream/aly_stream_desc.h"

namespace QvMeasSrv {

namespace {

std::string RulePrefix(const std::string& name) { return "Codec rule '" + name + "' "; }

// T must have the size and layout of the given type id, for example std::uint8_t with USINT,
// because the value is written through its raw memory.
template <class T>
bool ParseNumber(TypeId type, const std::string& text, T& out) {
    std::size_t size = sizeof(T);
    T value{};
    // Converting into a local first means that rejected text leaves `out` as it was.
    if (!ValueFromString(type, text.c_str(), text.size(), &value, &size).IsOk())
        return false;
    out = value;
    return true;
}

// CodecRulesTypeName and IsCodecRulesTypeName share this prefix, so the names written and the
// names recognised change together.
constexpr std::string_view kRulesPrefix = "__CodecRules_";

// The name bytes of a data-type entry, within the entry.
std::string_view EntryName(const std::uint8_t* entry) {
    const auto* e = reinterpret_cast<const KpwDatatypeEntry*>(entry);
    const char* name = DatatypeEntryName(e);
    const std::uint16_t length = DatatypeEntryNameLength(e);
    // A missing name becomes an empty view, which matches no rules type name, so the walkers
    // simply pass over such an entry.
    if (name == nullptr)
        return {};
    // The view points into the entry itself and is valid only while the upload's memory stays in
    // place.
    return std::string_view(name, length);
}

}  // namespace

const char* CodecFamilyName(CodecFamily family) noexcept { return CodecFamilyInfo(family).name; }

// The comparison is exact and case-sensitive. None doubles as the answer for unknown text, which
// is what ParseCodecRules tests for.
CodecFamily ParseCodecFamily(std::string_view text) noexcept {
    for (std::uint32_t i = 0; i < kCodecFamilyCount; ++i) {
        const CodecFamilyRow& row = CodecFamilyInfo(static_cast<CodecFamily>(i));
        if (text == row.name)
            return row.id;
    }
    return CodecFamily::None;
}

// Rounds down to a multiple of 4 between 4 and 24: 11 gives 8, 30 gives 24 and 3 gives 0. The
// parameter is signed so that a negative bit count, which MaskBitsFromErrorBound can produce, ends
// as 0 and not as a huge number.
std::uint8_t SnapMaskBits(std::int64_t n) noexcept {
    for (std::int64_t step = 24; step >= 4; step -= 4) {
        if (n >= step)
            return static_cast<std::uint8_t>(step);
    }
    return 0;
}

// Works out how many low mantissa bits can go while the relative error stays within the bound. For
// 0.001, log2(1000) rounds up to 10 bits that must stay; a REAL then has 23 - 10 = 13 to spare,
// snapped to 12, and an LREAL has 42, snapped to 24.
std::uint8_t MaskBitsFromErrorBound(TypeId type, double bound) noexcept {
    // The comparisons are negated so that NaN, for which each comparison is false, also returns 0.
    if (!(bound > 0.0) || !(bound < 1.0))
        return 0;
    // These are the stored mantissa bits of IEEE 754 single and double precision. Any type other
    // than REAL is counted as double.
    const std::int64_t width = type == TypeId::REAL ? 23 : 52;
    const double bits = std::ceil(std::log2(1.0 / bound));
    // For an extremely small bound 1.0 / bound overflows to infinity, and converting that to an
    // integer would be undefined.
    if (!std::isfinite(bits))
        return 0;
    // The difference may be negative: a REAL with bound 1e-9 needs 30 bits, and 23 - 30 = -7 snaps
    // to 0, meaning no masking.
    return SnapMaskBits(width - static_cast<std::int64_t>(bits));
}

// The rules keep the order of the members, which matters because WalkPipelines takes the first one
// that matches. On failure the list holds the rules parsed before the bad one, so callers should
// use it only after success. `ruleSetFlag` isn't touched here.
Result ParseCodecRules(CodecRuleList& list, const Cfg::Type& rulesType) {
    try {
        list.rules.clear();
        list.rules.reserve(rulesType.MemberInfos.size());
        for (const Cfg::MemberInfo& member : rulesType.MemberInfos) {
            const Cfg::Property* codec = Cfg::FindProperty(member.Properties, "Codec");
            if (codec == nullptr)
                return Result::FromCodeString(ErrorCode::InvalidParameter,
                                              RulePrefix(member.Name) + "missing 'Codec' property.", QV_HERE);
            if (ParseCodecFamily(codec->Value) == CodecFamily::None)
                return Result::FromCodeString(ErrorCode::InvalidParameter,
                                              RulePrefix(member.Name) + "has unknown codec '" + codec->Value + "'.",
                                              QV_HERE);
            CodecRule rule;
            rule.Name = member.Name;
            // WalkPipelines compares this with the leaf's type name; an empty filter or "*"
            // accepts every type.
            rule.TypeFilter = member.TypeName;
            const Cfg::Property* pattern = Cfg::FindProperty(member.Properties, "Pattern");
            // Without a Pattern the member's own name is the pattern. It is escaped first because
            // the matcher takes a glob, and a symbol name may hold characters that are special
            // there.
            rule.Matcher = GlobMatcher(pattern != nullptr ? pattern->Value : GlobEscape(member.Name), false);
            // The codec is kept as text and parsed again by WalkPipelines; the check above ensures
            // that this second parse finds a family.
            rule.Codec = codec->Value;
            auto invalid = [&](const char* property, const std::string& text) {
                return Result::FromCodeString(
                    ErrorCode::InvalidParameter,
                    RulePrefix(member.Name) + "has invalid " + property + " value '" + text + "'.", QV_HERE);
            };
            // Numeric properties are optional. A missing one leaves the default of CodecRule,
            // while one that is present but malformed fails the whole rule set.
            if (const Cfg::Property* p = Cfg::FindProperty(member.Properties, "K"); p != nullptr) {
                if (!ParseNumber(TypeId::UDINT, p->Value, rule.K))
                    return invalid("K", p->Value);
            }
            if (const Cfg::Property* p = Cfg::FindProperty(member.Properties, "Scale"); p != nullptr) {
                if (!ParseNumber(TypeId::LINT, p->Value, rule.Scale))
                    return invalid("Scale", p->Value);
            }
            if (const Cfg::Property* p = Cfg::FindProperty(member.Properties, "Period"); p != nullptr) {
                if (!ParseNumber(TypeId::UDINT, p->Value, rule.Period))
                    return invalid("Period", p->Value);
            }
            if (const Cfg::Property* p = Cfg::FindProperty(member.Properties, "MaskBits"); p != nullptr) {
                std::uint8_t bits = 0;
                if (!ParseNumber(TypeId::USINT, p->Value, bits))
                    return invalid("MaskBits", p->Value);
                // Snapped while parsing, so 10 is stored as 8 and 200 as 24. Later steps therefore
                // see only 0 or a multiple of 4 up to 24.
                rule.MaskBits = SnapMaskBits(bits);
            }
            if (const Cfg::Property* p = Cfg::FindProperty(member.Properties, "ErrorBound"); p != nullptr) {
                double bound = 0;
                if (!ParseNumber(TypeId::LREAL, p->Value, bound))
                    return invalid("ErrorBound", p->Value);
                // The limits are exclusive, and the negated form also rejects NaN.
                if (!(bound > 0.0) || !(bound < 1.0))
                    return Result::FromCodeString(
                        ErrorCode::InvalidParameter,
                        RulePrefix(member.Name) + "ErrorBound must be in (0, 1), got '" + p->Value + "'.", QV_HERE);
                // MaskBits has to be handled before ErrorBound for this test to see it.
                if (rule.MaskBits != 0)
                    return Result::FromCodeString(
                        ErrorCode::InvalidParameter,
                        RulePrefix(member.Name) + "cannot specify both MaskBits and ErrorBound.", QV_HERE);
                // The bound is stored unconverted, since the mask bits it yields depend on whether
                // the matched leaf is REAL or LREAL, and one rule can match both.
                rule.ErrorBound = bound;
            }
            list.rules.push_back(std::move(rule));
        }
        return Result();
    } catch (...) {
        return ResultFromCurrentException();
    }
}

// A type without members counts as not plain, so an empty rule set isn't mistaken for a request to
// skip the codecs. A member without a Codec property also makes the answer false.
bool AllCodecRulesPlain(const Cfg::Type& rulesType) noexcept {
    if (rulesType.MemberInfos.empty())
        return false;
    for (const Cfg::MemberInfo& member : rulesType.MemberInfos) {
        const Cfg::Property* codec = Cfg::FindProperty(member.Properties, "Codec");
        if (codec == nullptr || codec->Value != "Plain")
            return false;
    }
    return true;
}

// A NestedCodec property on the type itself decides at once, whatever its members say.
// SetupCodecEncoders builds no encoder for a preset that is plain in this sense.
bool IsPlainCodecRules(const Cfg::Type& rulesType) noexcept {
    if (Cfg::FindProperty(rulesType.Properties, "NestedCodec") != nullptr)
        return true;
    return AllCodecRulesPlain(rulesType);
}

// Index 3 gives "__CodecRules_3__". The index is the position of the rule set, which
// SetupCodecEncoders keeps equal to the buffer number.
std::string CodecRulesTypeName(std::uint32_t index) { return std::string(kRulesPrefix) + std::to_string(index) + "__"; }

bool IsCodecRulesTypeName(std::string_view name) noexcept {
    // The shortest valid name has 16 characters: 13 of prefix, one digit and two closing
    // underscores. Testing the length first also keeps `name.size() - 2` from wrapping around on
    // very short names.
    if (name.size() < 16 || name.substr(0, kRulesPrefix.size()) != kRulesPrefix || name.substr(name.size() - 2) != "__")
        return false;
    // The length test guarantees at least one character in this range. In "__CodecRules_12__" the
    // loop checks positions 13 and 14.
    for (std::size_t i = kRulesPrefix.size(); i < name.size() - 2; ++i) {
        if (name[i] < '0' || name[i] > '9')
            return false;
    }
    return true;
}

bool HasCodecRulesType(const QvKpw::SymbolAndTypeUpload& upload) {
    if (!upload.HasData())
        return false;
    const UploadEntryArea area = upload.DatatypeArea();
    UploadAreaWalker walker(area);
    while (const std::uint8_t* entry = walker.Next()) {
        if (IsCodecRulesTypeName(EntryName(entry)))
            return true;
    }
    return false;
}

// Searches by the full name, so `out` is filled only from the rule set with this index. An upload
// without data and one without that entry both end in NotFound.
Result LoadCodecRulesType(const QvKpw::SymbolAndTypeUpload& upload, std::uint32_t index, Cfg::Type& out) {
    const std::string name = CodecRulesTypeName(index);
    if (upload.HasData()) {
        const UploadEntryArea area = upload.DatatypeArea();
        UploadAreaWalker walker(area);
        while (const std::uint8_t* entry = walker.Next()) {
            if (EntryName(entry) == name)
                return ReadDatatypeEntry(out, reinterpret_cast<const KpwDatatypeEntry*>(entry));
        }
    }
    return Result::FromCodeString(ErrorCode::NotFound, "Codec rules type '" + name + "' not found in upload.", QV_HERE);
}

// Rebuilds the upload from its symbols and types instead of patching it. `out` is assigned only
// after the build has succeeded, so on failure it keeps its former content.
Result AugmentUploadWithCodecRules(const QvKpw::SymbolAndTypeUpload& in, const std::vector<Cfg::Type>& rules,
                                   QvKpw::SymbolAndTypeUpload& out) {
    try {
        std::vector<Cfg::Symbol> symbols;
        Result loaded = UploadToSymbols(in, symbols);
        if (!loaded.IsOk())
            return Result::AddContext(std::move(loaded), "Failed to load symbols from upload.", QV_HERE);
        std::vector<Cfg::Type> types;
        if (in.HasData()) {
            const UploadEntryArea area = in.DatatypeArea();
            UploadAreaWalker walker(area);
            while (const std::uint8_t* entry = walker.Next()) {
                // Rule sets already present are dropped, so augmenting an upload again replaces
                // them and can't leave two types of the same name or a stale higher index.
                if (IsCodecRulesTypeName(EntryName(entry)))
                    continue;
                Cfg::Type type;
                Result read = ReadDatatypeEntry(type, reinterpret_cast<const KpwDatatypeEntry*>(entry));
                if (!read.IsOk())
                    return Result::AddContext(std::move(read), "Failed to load type from upload.", QV_HERE);
                types.push_back(std::move(type));
            }
        }
        for (std::uint32_t i = 0; i < rules.size(); ++i) {
            types.push_back(rules[i]);
            // The position decides the name; whatever name the rule set came with is overwritten
            // in the copy, not in the caller's vector.
            types.back().Name = CodecRulesTypeName(i);
        }
        ResultOr<QvKpw::SymbolAndTypeUpload> built = BuildSymbolUpload(symbols, types);
        if (!built.IsOk())
            return Result::AddContext(std::move(built).TakeResult(),
                                      "Failed to create augmented symbol and type upload.", QV_HERE);
        out = std::move(built).Value();
        return Result();
    } catch (...) {
        return ResultFromCurrentException();
    }
}

// Buffer 0 receives the ordinary symbols plus one companion per dynamic symbol, and each dynamic
// symbol gets a buffer of its own in symbol order. For A, D1, B, D2 with D1 and D2 dynamic, buffer
// 0 is A, D1$DynInfo, B, D2$DynInfo, then come D1 and D2. The position in `buffers` is the buffer
// number used for presets and rule sets.
Result RestoreCodecDynamicSymbols(const QvKpw::SymbolAndTypeUpload& upload,
                                  std::vector<std::vector<Cfg::Symbol>>& buffers) {
    try {
        buffers.clear();
        std::vector<Cfg::Symbol> symbols;
        Result loaded = UploadToSymbols(upload, symbols);
        if (!loaded.IsOk())
            return Result::AddContext(std::move(loaded), "Failed to load symbols from upload.", QV_HERE);
        // An upload without data still needs a resolver, so it gets one over an empty area.
        const UploadEntryArea types = upload.HasData() ? upload.DatatypeArea() : UploadEntryArea{};
        UploadTypeResolver resolver(&types);
        // Must run before the loop below, which relies on IsDynamicSymbol recognising the restored
        // symbols.
        Result restored = AlyRestoreDynamicSymbols(symbols, &resolver);
        if (!restored.IsOk())
            return Result::AddContext(std::move(restored), "Failed to restore dynamic symbols.", QV_HERE);
        const QvKpw::UploadHeader* header = upload.Header();
        // This header bit selects 8-byte ULINT companions; when it is clear, or there is no
        // header, they are 4-byte UDINT.
        const bool wide = header != nullptr && (header->headerFlags & 0x2) != 0;
        // Buffer 0 exists even when there are no symbols, so `front()` is valid in the loop and a
        // successful call returns at least one buffer.
        buffers.emplace_back();
        for (Cfg::Symbol& symbol : symbols) {
            ResultOr<bool> dynamic = IsDynamicSymbol(symbol);
            if (!dynamic.IsOk())
                return Result::AddContext(std::move(dynamic).TakeResult(), "Failed to check dynamic symbol.", QV_HERE);
            if (*dynamic) {
                // The companion keeps the dynamic symbol's index group and offset, so it holds the
                // same place in buffer 0.
                Cfg::Symbol companion;
                companion.Name = symbol.Name + "$DynInfo";
                companion.TypeId = TypeId::None;
                companion.TypeName = wide ? "ULINT" : "UDINT";
                companion.Size = wide ? 8 : 4;
                companion.IndexGroup = symbol.IndexGroup;
                companion.IndexOffset = symbol.IndexOffset;
                companion.Flags = 0;
                buffers.front().push_back(std::move(companion));
                buffers.emplace_back();
                buffers.back().push_back(symbol);
            } else {
                buffers.front().push_back(std::move(symbol));
            }
        }
        return Result();
    } catch (...) {
        return ResultFromCurrentException();
    }
}

ResultOr<std::vector<Cfg::Type>> ReadCodecRulesFile(const std::string& path) {
    try {
        // Existence is tested separately so that a missing file returns NotFound, while a file
        // that can't be read returns AccessNotPermitted.
        QV_TRY_ASSIGN(const bool exists, PathExists(FilePath(path)));
        if (!exists)
            return Result::FromCodeString(ErrorCode::NotFound, "Codec rules file not found: " + path, QV_HERE);
        ResultOr<std::vector<std::uint8_t>> bytes = ReadFileBytes(FilePath(path));
        if (!bytes.IsOk())
            return Result::FromCodeStringCause(ErrorCode::AccessNotPermitted,
                                               "Unable to open codec rules file: " + path, bytes.GetResult(), QV_HERE);
        QvCppUtils::MemStreamBuf in(reinterpret_cast<char*>(bytes->data()), static_cast<std::streamsize>(bytes->size()),
                                    std::ios_base::in);
        JsonDomReader reader(&in, 0);
        reader.SetKey("CodecRules");
        // The key is first looked up only to learn whether it exists, then set anew for the actual
        // read, so a missing array can be told apart from an empty one.
        const bool present = !reader.HasError() && reader.FindValue();
        std::vector<Cfg::Type> rules;
        reader.SetKey("CodecRules");
        reader.ReadTypeList(rules);
        Result result = reader.GetResult(in);
        if (!result.IsOk())
            return Result::AddContext(std::move(result), "Failed to read codec rules file " + path + ".", QV_HERE);
        // Tested after the reader's own result, so malformed JSON is reported as a read failure
        // and not as a missing array.
        if (!present)
            return Result::FromCodeString(ErrorCode::InvalidFormat,
                                          "Codec rules file " + path + " has no 'CodecRules' array.", QV_HERE);
        return rules;
    } catch (...) {
        return ResultFromCurrentException();
    }
}

// The whole text is produced in memory before the file is touched, so a failure while serialising
// leaves an existing file unchanged.
Result WriteCodecRulesFile(const std::string& path, const std::vector<Cfg::Type>& rules) {
    try {
        QvCppUtils::VecStreamBuf buffer;
        {
            JsonWriteOptions options;
            options.indentChar = '\t';
            options.indentCount = 1;
            options.maxDecimalPlaces = 6;
            JsonPrettyWriteArchive archive(&buffer, options, 0);
            // Must be the same key that ReadCodecRulesFile looks up.
            archive.SetKey("CodecRules");
            archive.BeginValue(true);
            archive.WriteTypeElements(rules);
            archive.EndNode(true);
            archive.Finish(false);
            Result written = TakeWriteResult(buffer, archive);
            if (!written.IsOk())
                return Result::FromCodeStringCause(ErrorCode::AccessNotPermitted,
                                                   "Failed to write codec rules to: " + path, written, QV_HERE);
        }
        std::vector<std::uint8_t> bytes;
        // The bytes are taken only after the inner block has destroyed the archive that was
        // writing into this buffer.
        buffer.SwapVector(bytes);
        Result replaced = ReplaceFileContent(path, bytes.data(), bytes.size());
        if (!replaced.IsOk())
            return Result::FromCodeStringCause(ErrorCode::AccessNotPermitted,
                                               "Unable to open codec rules file for writing: " + path, replaced,
                                               QV_HERE);
        return Result();
    } catch (...) {
        return ResultFromCurrentException();
    }
}

}  // namespace QvMeasSrv
