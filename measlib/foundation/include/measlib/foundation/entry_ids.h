// Small shared text formats: three-part entry ids ("vendor|module|version")
// with the paths and digest derived from them, keyed lines ("201,rest"),
// channel names with unit and type tags ("Voltage|Unit:V|Type:REAL") and new
// UUID texts.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "measlib/foundation/result.h"

namespace QvMeasSrv {

// The three parts joined by '|'; the empty string when any part is empty.
std::string JoinEntryId(const std::string& vendor, const std::string& module, const std::string& version);
// True when the text has the entry-id form: a first '|' after at least one
// character, a second '|' not right after it and before the last character.
// The third part is the whole rest (it may hold further '|').
bool IsEntryId(const std::string& text);
// Fills the parts only when the text is an entry id.
bool SplitEntryId(const std::string& text, std::string& vendor, std::string& module, std::string& version);
// "vendor/module/version"; empty for a text that is no entry id.
std::string EntryIdToPath(const std::string& text);
// "vendor/module/version/[subFolder/]module<extension>"; empty for a text
// that is no entry id.
std::string EntryIdToFilePath(const std::string& text, const std::string& subFolder, const std::string& extension);
// MD5 of the text lower-cased byte by byte; 16 zero bytes for a text that is
// no entry id.
std::array<std::uint8_t, 16> EntryIdHash(const std::string& text);

// A keyed line: the number before the first delimiter and the rest after it.
struct KeyedLine {
    std::uint32_t number = 0;
    std::string_view rest;
};
// Fails with 0x706 "No delimiter found." or "Failed to parse entry id.". An
// empty number text reads as 0.
ResultOr<KeyedLine> ParseEntryId(std::string_view text, char delimiter);
ResultOr<KeyedLine> ParseEntryId(const char* text, std::size_t length, char delimiter);

// Splits a tagged name. True, with all three outputs set, when at least one
// "Unit" or "Type" tag was found; otherwise false and the outputs unchanged.
// The name is returned as it stands; tag values are unescaped.
bool ParseUnitAndTypeTags(const std::string& text, std::string& name, std::string& unit, std::string& type);
// The name, then "|Unit:" and the escaped unit, then "|Type:" and the escaped
// type, each only when not empty.
std::string AppendUnitAndTypeTags(const std::string& name, const std::string& type, const std::string& unit);
// '\' before every '\' and '|'.
std::string EscapeTagValue(const std::string& value);
// Drops each '\' that has a character after it; a final '\' stays.
std::string UnescapeTagValue(const std::string& value);

// A new UUID text, upper-case 8-4-4-4-12, with braces when asked (38
// characters, else 36).
ResultOr<std::string> CreateUuid(bool braces);

}  // namespace QvMeasSrv
