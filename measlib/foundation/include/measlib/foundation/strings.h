// Small text routines: character classes, null-safe lengths and comparisons,
// searches in (pointer, length) views, natural ordering, trimming, padding,
// splitting and replacing. Texts are byte strings (ASCII or UTF-8) unless the
// signature says 16-bit (char16_t, UTF-16 units) or wide (wchar_t, 32-bit).
// All routines are re-entrant; character classes are those of the C locale.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace QvMeasSrv {

// --- character classes -----------------------------------------------------

// '#', '.', '<', '>', '[', ']', '^'.
bool IsSpecialPathChar(char c) noexcept;
// A letter or '_'.
bool IsIdentifierStart(char c) noexcept;
bool IsDecimalDigit(char c) noexcept;
// White space of the character's low byte: blank and the controls 9 to 13.
bool IsSpaceChar(int c) noexcept;
bool IsLongSuffix(char c) noexcept;
bool IsUnsignedSuffix(char c) noexcept;
bool IsHexDigit(char c) noexcept;
// 0 to 15 for a hexadecimal digit, 0 for any other character.
int HexDigitValue(char c) noexcept;

// --- text tests and lengths -------------------------------------------------

// True for a non-null, non-empty view of hexadecimal (decimal) digits only.
bool IsHexText(const char* text, std::size_t length) noexcept;
bool IsDecimalText(const char* text, std::size_t length) noexcept;
// True for null or a first element 0.
bool IsNullOrEmpty(const char* text) noexcept;
bool IsNullOrEmpty(const char16_t* text) noexcept;
bool IsNullOrEmpty(const wchar_t* text) noexcept;
// Lengths; 0 for null.
std::size_t SafeStrlen(const char* text) noexcept;
std::size_t SafeWcslen(const wchar_t* text) noexcept;
std::size_t WideStrlen(const char16_t* text) noexcept;
// Elements before the first 0, at most `maximum`; 0 for null.
std::size_t BoundedStrlen(const char* text, std::size_t maximum) noexcept;
std::size_t BoundedStrlen(const wchar_t* text, std::size_t maximum) noexcept;
std::size_t BoundedStrlen(const char16_t* text, std::size_t maximum) noexcept;
// Whole-text equality of a string and a C text (null taken as empty).
bool StringEquals(const std::string& text, const char* other) noexcept;

// --- searches in views --------------------------------------------------------

// First occurrence; null when the view is null, empty or begins with NUL, or
// the character does not occur.
const char* FindChar(const char* text, std::size_t length, char c) noexcept;
// Position of the first occurrence at or after `start`, -1 when absent. An
// empty pattern gives `start`. The scan ends at a NUL in the view.
std::ptrdiff_t FindText(const char* text, std::size_t length, const char* pattern) noexcept;
std::ptrdiff_t FindTextFrom(const char* text, std::size_t length, std::size_t start, const char* pattern) noexcept;
std::ptrdiff_t FindTextFrom(const char* text, std::size_t length, std::size_t start, const char* pattern,
                            std::size_t patternLength) noexcept;
// First (last) element that is (is not) in the set; null when none. An empty
// set gives the view's start; an empty view gives null.
const char* FindFirstOf(const char* text, std::size_t length, const char* set, std::size_t setLength) noexcept;
const char* FindFirstNotOf(const char* text, std::size_t length, const char* set, std::size_t setLength) noexcept;
const char* FindLastOf(const char* text, std::size_t length, const char* set, std::size_t setLength) noexcept;
const char* FindLastNotOf(const char* text, std::size_t length, const char* set, std::size_t setLength) noexcept;
// First element that is no blank (space, 9 to 13); null when none.
const char* SkipBlanks(const char* text, std::size_t length) noexcept;
// Last element that is no blank; null when none.
const char* FindLastNonBlank(const char* text, std::size_t length) noexcept;
// The view without trailing blanks; the empty view (null, 0) when nothing is
// left.
std::string_view TrimRight(const char* text, std::size_t length) noexcept;
// True when the needle occurs, letters compared without case; an empty
// needle gives false.
bool ContainsNoCase(const char* text, std::size_t length, const char* needle, std::size_t needleLength) noexcept;
// As ContainsNoCase, but a match must begin a word: at position 0, after a
// character that is no letter, or at an upper-case letter after a lower-case
// one (camel case).
bool ContainsWordNoCase(const char* text, std::size_t length, const char* needle, std::size_t needleLength) noexcept;

// --- comparisons (negative, 0 or positive) ----------------------------------

// Null taken as empty; byte-wise, then the shorter first.
int StrCompare(const char* a, const char* b) noexcept;
// Byte-wise over the shorter length (NULs included), then the shorter first.
int StrViewCompare(const char* a, std::size_t aLength, const char* b, std::size_t bLength) noexcept;
// Exactly n bytes, byte-wise.
int StrViewCompare(const char* a, const char* b, std::size_t n) noexcept;
// strcasecmp / strncasecmp with null taken as empty.
int StrCaseCompare(const char* a, const char* b) noexcept;
int StrNCaseCompare(const char* a, const char* b, std::size_t n) noexcept;
// strncasecmp over the shorter length, then the shorter first.
int StrViewCaseCompare(const char* a, std::size_t aLength, const char* b, std::size_t bLength) noexcept;
// Unit by unit as unsigned 16-bit values, then the shorter first.
int Utf16Compare(const char16_t* a, const char16_t* b) noexcept;
int Utf16Compare(const char16_t* a, std::size_t aLength, const char16_t* b, std::size_t bLength) noexcept;
int Utf16Compare(const char16_t* a, const char16_t* b, std::size_t n) noexcept;
// Digit runs compare by value (a2 < a10), then the shorter text first. A null
// text is smaller than a non-null one.
int NaturalCompare(const char* a, const char* b) noexcept;
int NaturalCompare(const char* a, std::size_t aLength, const char* b, std::size_t bLength) noexcept;
// Two raw KPW symbol entries by name (16-bit name length at offset 24, name
// at offset 30): null and empty names first, then strncmp over the shorter
// name, then the shorter name first.
int CompareSymbolEntryNames(const void* a, const void* b) noexcept;
// The same for two symbol-entry objects (anything with GetEntry()), with the
// same null rules for the objects.
template <class Entry>
int CompareSymbolEntryObjectNames(const Entry* a, const Entry* b) noexcept {
    if (a == nullptr)
        return b == nullptr ? 0 : -1;
    if (b == nullptr)
        return 1;
    return CompareSymbolEntryNames(a->GetEntry(), b->GetEntry());
}

// --- string operations ----------------------------------------------------------

void StringToUpper(std::string& text) noexcept;
void StringToLower(std::string& text) noexcept;
// Byte-exact prefix (suffix) test; false when the other is longer.
bool HasPrefix(const std::string& text, const std::string& prefix) noexcept;
bool EndsWith(const std::string& text, const std::string& suffix) noexcept;
// True when the view begins with the prefix ignoring ASCII case.
bool StartsWith(const char* text, std::size_t length, const char* prefix, std::size_t prefixLength) noexcept;
// Replaces every occurrence of `find` by `replacement` (occurrences the
// replacement creates are not searched again); the number of replacements.
// Nothing happens when any of the three is empty.
std::size_t ReplaceAllText(std::string& text, const std::string& find, const std::string& replacement);
// The next token after `position`, delimited by any character of
// `delimiters`; `position` then points after the delimiter, or is npos when
// the text is used up.
std::string NextToken(const std::string& text, const std::string& delimiters, std::size_t& position);
void PadLeftInPlace(std::string& text, std::size_t width, char fill);
void PadRightInPlace(std::string& text, std::size_t width, char fill);
std::string PadLeft(std::string text, std::size_t width, char fill);
std::string PadRight(std::string text, std::size_t width, char fill);
// Remove leading, trailing or both white space (space and 9 to 13).
void TrimLeftInPlace(std::string& text);
void TrimRightInPlace(std::string& text);
void TrimInPlace(std::string& text);
void TrimLeftInPlace(std::u16string& text);
void TrimRightInPlace(std::u16string& text);
void TrimInPlace(std::u16string& text);
std::string TrimmedLeft(std::string text);
std::string TrimmedRight(std::string text);
std::string TrimmedString(std::string text);
// k separators give k + 1 parts, empty parts included.
std::vector<std::string> SplitString(const std::string& text, char separator);
// Shortens the string at its first 0 element.
void CutAtNul(std::string& text) noexcept;
void CutAtNul(std::u16string& text) noexcept;
// "" becomes "/"; a path not ending in '/' or '\' gets a '/'.
void EnsureTrailingSlash(std::string& path);
void EnsureTrailingSlash(std::wstring& path);

// --- formatting -------------------------------------------------------------------

// "%.*g" with the precision into the buffer; the length when it is above 0
// and below the buffer size, else 0.
int FormatDouble(char* buffer, std::size_t size, int precision, double value) noexcept;
// printf-style formatting into a new string; the empty string on failure.
std::string FormatV(const char* format, va_list arguments);

}  // namespace QvMeasSrv
