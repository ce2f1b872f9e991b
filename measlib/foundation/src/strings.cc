// Small text routines.
#include "measlib/foundation/strings.h"

#include <strings.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <cwchar>

namespace QvMeasSrv {
namespace {

// C-locale classes, independent of the process locale.
bool IsBlank(unsigned char c) noexcept { return c == ' ' || (c >= 9 && c <= 13); }
bool IsLetter(unsigned char c) noexcept { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsUpper(unsigned char c) noexcept { return c >= 'A' && c <= 'Z'; }
bool IsLower(unsigned char c) noexcept { return c >= 'a' && c <= 'z'; }
unsigned char ToLowerAscii(unsigned char c) noexcept { return IsUpper(c) ? static_cast<unsigned char>(c + 32) : c; }
unsigned char ToUpperAscii(unsigned char c) noexcept { return IsLower(c) ? static_cast<unsigned char>(c - 32) : c; }
bool IsDigitByte(unsigned char c) noexcept { return c >= '0' && c <= '9'; }

int Sign(int value) noexcept { return (value > 0) - (value < 0); }

int LengthOrder(std::size_t a, std::size_t b) noexcept { return a < b ? -1 : (a > b ? 1 : 0); }

bool InSet(char c, const char* set, std::size_t setLength) noexcept {
    return std::memchr(set, static_cast<unsigned char>(c), setLength) != nullptr;
}

bool EqualsNoCase(const char* a, const char* b, std::size_t n) noexcept {
    for (std::size_t i = 0; i < n; ++i) {
        if (ToLowerAscii(static_cast<unsigned char>(a[i])) != ToLowerAscii(static_cast<unsigned char>(b[i])))
            return false;
    }
    return true;
}

bool IsUnitSpace(char16_t u) noexcept { return u == 32 || (u >= 9 && u <= 13); }

}  // namespace

// --- character classes -----------------------------------------------------

bool IsSpecialPathChar(char c) noexcept {
    switch (c) {
        case '#':
        case '.':
        case '<':
        case '>':
        case '[':
        case ']':
        case '^': return true;
        default: return false;
    }
}

bool IsIdentifierStart(char c) noexcept { return IsLetter(static_cast<unsigned char>(c)) || c == '_'; }
bool IsDecimalDigit(char c) noexcept { return c >= '0' && c <= '9'; }
bool IsSpaceChar(int c) noexcept { return IsBlank(static_cast<unsigned char>(c & 0xFF)); }
bool IsLongSuffix(char c) noexcept { return c == 'L' || c == 'l'; }
bool IsUnsignedSuffix(char c) noexcept { return c == 'U' || c == 'u'; }
bool IsHexDigit(char c) noexcept { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

int HexDigitValue(char c) noexcept {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return 0;
}

// --- text tests and lengths -------------------------------------------------

bool IsHexText(const char* text, std::size_t length) noexcept {
    if (text == nullptr || length == 0)
        return false;
    return std::all_of(text, text + length, IsHexDigit);
}

bool IsDecimalText(const char* text, std::size_t length) noexcept {
    if (text == nullptr || length == 0)
        return false;
    return std::all_of(text, text + length, IsDecimalDigit);
}

bool IsNullOrEmpty(const char* text) noexcept { return text == nullptr || text[0] == 0; }
bool IsNullOrEmpty(const char16_t* text) noexcept { return text == nullptr || text[0] == 0; }
bool IsNullOrEmpty(const wchar_t* text) noexcept { return text == nullptr || text[0] == 0; }

std::size_t SafeStrlen(const char* text) noexcept { return text == nullptr ? 0 : std::strlen(text); }
std::size_t SafeWcslen(const wchar_t* text) noexcept { return text == nullptr ? 0 : std::wcslen(text); }

std::size_t WideStrlen(const char16_t* text) noexcept {
    if (text == nullptr)
        return 0;
    std::size_t n = 0;
    while (text[n] != 0)
        ++n;
    return n;
}

template <class Char>
std::size_t BoundedLength(const Char* text, std::size_t maximum) noexcept {
    if (text == nullptr)
        return 0;
    std::size_t n = 0;
    while (n < maximum && text[n] != 0)
        ++n;
    return n;
}

std::size_t BoundedStrlen(const char* text, std::size_t maximum) noexcept { return BoundedLength(text, maximum); }
std::size_t BoundedStrlen(const wchar_t* text, std::size_t maximum) noexcept { return BoundedLength(text, maximum); }
std::size_t BoundedStrlen(const char16_t* text, std::size_t maximum) noexcept { return BoundedLength(text, maximum); }

bool StringEquals(const std::string& text, const char* other) noexcept {
    return text == std::string_view(other != nullptr ? other : "");
}

// --- searches ------------------------------------------------------------------

const char* FindChar(const char* text, std::size_t length, char c) noexcept {
    if (text == nullptr || length == 0 || text[0] == '\0')
        return nullptr;
    return static_cast<const char*>(std::memchr(text, static_cast<unsigned char>(c), length));
}

std::ptrdiff_t FindText(const char* text, std::size_t length, const char* pattern) noexcept {
    return FindTextFrom(text, length, 0, pattern);
}

std::ptrdiff_t FindTextFrom(const char* text, std::size_t length, std::size_t start, const char* pattern) noexcept {
    return FindTextFrom(text, length, start, pattern, SafeStrlen(pattern));
}

std::ptrdiff_t FindTextFrom(const char* text, std::size_t length, std::size_t start, const char* pattern,
                            std::size_t patternLength) noexcept {
    if (pattern == nullptr)
        patternLength = 0;
    if (text == nullptr || length < patternLength || length == 0 || text[0] == '\0' || length - patternLength < start) {
        return -1;
    }
    if (patternLength == 0)
        return static_cast<std::ptrdiff_t>(start);
    const std::size_t last = length - patternLength;
    for (std::size_t i = start; i <= last; ++i) {
        if (text[i] == '\0')
            break;
        if (text[i] == pattern[0] && std::strncmp(text + i, pattern, patternLength) == 0) {
            return static_cast<std::ptrdiff_t>(i);
        }
    }
    return -1;
}

const char* FindFirstOf(const char* text, std::size_t length, const char* set, std::size_t setLength) noexcept {
    if (text == nullptr || length == 0)
        return nullptr;
    if (set == nullptr || setLength == 0)
        return text;
    for (std::size_t i = 0; i < length; ++i) {
        if (InSet(text[i], set, setLength))
            return text + i;
    }
    return nullptr;
}

const char* FindFirstNotOf(const char* text, std::size_t length, const char* set, std::size_t setLength) noexcept {
    if (text == nullptr || length == 0)
        return nullptr;
    if (set == nullptr || setLength == 0)
        return text;
    for (std::size_t i = 0; i < length; ++i) {
        if (!InSet(text[i], set, setLength))
            return text + i;
    }
    return nullptr;
}

const char* FindLastOf(const char* text, std::size_t length, const char* set, std::size_t setLength) noexcept {
    if (text == nullptr || length == 0)
        return nullptr;
    if (set == nullptr || setLength == 0)
        return text;
    for (std::size_t i = length; i-- > 0;) {
        if (InSet(text[i], set, setLength))
            return text + i;
    }
    return nullptr;
}

const char* FindLastNotOf(const char* text, std::size_t length, const char* set, std::size_t setLength) noexcept {
    if (text == nullptr || length == 0)
        return nullptr;
    if (set == nullptr || setLength == 0)
        return text;
    for (std::size_t i = length; i-- > 0;) {
        if (!InSet(text[i], set, setLength))
            return text + i;
    }
    return nullptr;
}

const char* SkipBlanks(const char* text, std::size_t length) noexcept {
    if (text == nullptr)
        return nullptr;
    for (std::size_t i = 0; i < length; ++i) {
        if (!IsBlank(static_cast<unsigned char>(text[i])))
            return text + i;
    }
    return nullptr;
}

const char* FindLastNonBlank(const char* text, std::size_t length) noexcept {
    if (text == nullptr)
        return nullptr;
    for (std::size_t i = length; i-- > 0;) {
        if (!IsBlank(static_cast<unsigned char>(text[i])))
            return text + i;
    }
    return nullptr;
}

std::string_view TrimRight(const char* text, std::size_t length) noexcept {
    const char* last = FindLastNonBlank(text, length);
    if (last == nullptr)
        return std::string_view();
    return std::string_view(text, static_cast<std::size_t>(last - text) + 1);
}

bool ContainsNoCase(const char* text, std::size_t length, const char* needle, std::size_t needleLength) noexcept {
    if (text == nullptr || needle == nullptr || needleLength == 0 || length < needleLength)
        return false;
    for (std::size_t i = 0; i + needleLength <= length; ++i) {
        if (EqualsNoCase(text + i, needle, needleLength))
            return true;
    }
    return false;
}

bool ContainsWordNoCase(const char* text, std::size_t length, const char* needle, std::size_t needleLength) noexcept {
    if (text == nullptr || needle == nullptr || needleLength == 0 || length < needleLength)
        return false;
    for (std::size_t i = 0; i + needleLength <= length; ++i) {
        const auto current = static_cast<unsigned char>(text[i]);
        const bool wordStart = i == 0 || !IsLetter(static_cast<unsigned char>(text[i - 1])) ||
                               (IsUpper(current) && IsLower(static_cast<unsigned char>(text[i - 1])));
        if (wordStart && EqualsNoCase(text + i, needle, needleLength))
            return true;
    }
    return false;
}

// --- comparisons ----------------------------------------------------------------

int StrCompare(const char* a, const char* b) noexcept {
    return Sign(std::strcmp(a != nullptr ? a : "", b != nullptr ? b : ""));
}

int StrViewCompare(const char* a, std::size_t aLength, const char* b, std::size_t bLength) noexcept {
    const std::size_t n = std::min(aLength, bLength);
    if (n != 0) {
        const int c = std::memcmp(a, b, n);
        if (c != 0)
            return Sign(c);
    }
    return LengthOrder(aLength, bLength);
}

int StrViewCompare(const char* a, const char* b, std::size_t n) noexcept {
    return n == 0 ? 0 : Sign(std::memcmp(a, b, n));
}

int StrCaseCompare(const char* a, const char* b) noexcept {
    return ::strcasecmp(a != nullptr ? a : "", b != nullptr ? b : "");
}

int StrNCaseCompare(const char* a, const char* b, std::size_t n) noexcept {
    return ::strncasecmp(a != nullptr ? a : "", b != nullptr ? b : "", n);
}

int StrViewCaseCompare(const char* a, std::size_t aLength, const char* b, std::size_t bLength) noexcept {
    if (a == nullptr)
        aLength = 0;
    if (b == nullptr)
        bLength = 0;
    const std::size_t n = std::min(aLength, bLength);
    if (n != 0) {
        const int c = ::strncasecmp(a, b, n);
        if (c != 0)
            return Sign(c);
    }
    return LengthOrder(aLength, bLength);
}

int Utf16Compare(const char16_t* a, std::size_t aLength, const char16_t* b, std::size_t bLength) noexcept {
    if (a == nullptr)
        aLength = 0;
    if (b == nullptr)
        bLength = 0;
    const std::size_t n = std::min(aLength, bLength);
    for (std::size_t i = 0; i < n; ++i) {
        if (a[i] != b[i])
            return static_cast<std::uint16_t>(a[i]) < static_cast<std::uint16_t>(b[i]) ? -1 : 1;
    }
    return LengthOrder(aLength, bLength);
}

int Utf16Compare(const char16_t* a, const char16_t* b) noexcept {
    return Utf16Compare(a, WideStrlen(a), b, WideStrlen(b));
}

int Utf16Compare(const char16_t* a, const char16_t* b, std::size_t n) noexcept {
    return Utf16Compare(a, BoundedLength(a, n), b, BoundedLength(b, n));
}

int NaturalCompare(const char* a, const char* b) noexcept { return NaturalCompare(a, SafeStrlen(a), b, SafeStrlen(b)); }

int NaturalCompare(const char* a, std::size_t aLength, const char* b, std::size_t bLength) noexcept {
    if (a == nullptr || b == nullptr)
        return (a != nullptr) - (b != nullptr);
    const std::size_t shorter = std::min(aLength, bLength);
    std::size_t i = 0, j = 0;
    while (i < shorter) {
        if (a[i] == '\0')
            break;
        if (j >= bLength || b[j] == '\0')
            return 1;
        const auto ca = static_cast<unsigned char>(a[i]);
        const auto cb = static_cast<unsigned char>(b[j]);
        if (!IsDigitByte(ca) || !IsDigitByte(cb)) {
            if (ca != cb)
                return static_cast<signed char>(ca) < static_cast<signed char>(cb) ? -1 : 1;
            ++i;
            ++j;
            continue;
        }
        // Both at a digit run: compare the runs by value.
        std::size_t aEnd = i, bEnd = j;
        while (aEnd < aLength && IsDigitByte(static_cast<unsigned char>(a[aEnd])))
            ++aEnd;
        while (bEnd < bLength && IsDigitByte(static_cast<unsigned char>(b[bEnd])))
            ++bEnd;
        std::size_t aStart = i, bStart = j;
        while (aStart < aEnd && a[aStart] == '0')
            ++aStart;
        while (bStart < bEnd && b[bStart] == '0')
            ++bStart;
        const std::size_t aDigits = aEnd - aStart, bDigits = bEnd - bStart;
        if (aDigits != bDigits)
            return aDigits < bDigits ? -1 : 1;
        if (aDigits != 0) {
            const int c = std::memcmp(a + aStart, b + bStart, aDigits);
            if (c != 0)
                return Sign(c);
        }
        i = aEnd;
        j = bEnd;
    }
    if (j < shorter && b[j] != '\0')
        return -1;
    return LengthOrder(aLength, bLength);
}

int CompareSymbolEntryNames(const void* a, const void* b) noexcept {
    if (a == nullptr)
        return b == nullptr ? 0 : -1;
    if (b == nullptr)
        return 1;
    const auto* ea = static_cast<const unsigned char*>(a);
    const auto* eb = static_cast<const unsigned char*>(b);
    std::uint16_t aLength, bLength;
    std::memcpy(&aLength, ea + 24, sizeof aLength);
    std::memcpy(&bLength, eb + 24, sizeof bLength);
    if (aLength == 0 || bLength == 0)
        return (aLength != 0) - (bLength != 0);
    const int c = std::strncmp(reinterpret_cast<const char*>(ea + 30), reinterpret_cast<const char*>(eb + 30),
                               std::min(aLength, bLength));
    if (c != 0)
        return c;
    return LengthOrder(aLength, bLength);
}

// --- string operations ----------------------------------------------------------

void StringToUpper(std::string& text) noexcept {
    for (char& c : text)
        c = static_cast<char>(ToUpperAscii(static_cast<unsigned char>(c)));
}

void StringToLower(std::string& text) noexcept {
    for (char& c : text)
        c = static_cast<char>(ToLowerAscii(static_cast<unsigned char>(c)));
}

bool HasPrefix(const std::string& text, const std::string& prefix) noexcept {
    return prefix.size() <= text.size() && text.compare(0, prefix.size(), prefix) == 0;
}

bool EndsWith(const std::string& text, const std::string& suffix) noexcept {
    return suffix.size() <= text.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

bool StartsWith(const char* text, std::size_t length, const char* prefix, std::size_t prefixLength) noexcept {
    if (text == nullptr)
        length = 0;
    if (prefix == nullptr)
        prefixLength = 0;
    if (length < prefixLength)
        return false;
    return prefixLength == 0 || ::strncasecmp(text, prefix, prefixLength) == 0;
}

std::size_t ReplaceAllText(std::string& text, const std::string& find, const std::string& replacement) {
    if (text.empty() || find.empty() || replacement.empty())
        return 0;
    std::size_t count = 0;
    std::size_t position = text.find(find);
    while (position != std::string::npos) {
        text.replace(position, find.size(), replacement);
        ++count;
        position += replacement.size();
        if (position > text.size())
            break;
        position = text.find(find, position);
    }
    return count;
}

std::string NextToken(const std::string& text, const std::string& delimiters, std::size_t& position) {
    if (position == std::string::npos || position >= text.size()) {
        position = std::string::npos;
        return std::string();
    }
    if (delimiters.empty()) {
        std::string token = text.substr(position);
        position = std::string::npos;
        return token;
    }
    const std::size_t start = text.find_first_not_of(delimiters, position);
    if (start == std::string::npos) {
        position = std::string::npos;
        return std::string();
    }
    const std::size_t end = text.find_first_of(delimiters, start);
    if (end == std::string::npos) {
        position = std::string::npos;
        return text.substr(start);
    }
    position = end + 1;
    return text.substr(start, end - start);
}

void PadLeftInPlace(std::string& text, std::size_t width, char fill) {
    if (text.size() < width)
        text.insert(0, width - text.size(), fill);
}

void PadRightInPlace(std::string& text, std::size_t width, char fill) {
    if (text.size() < width)
        text.append(width - text.size(), fill);
}

std::string PadLeft(std::string text, std::size_t width, char fill) {
    PadLeftInPlace(text, width, fill);
    return text;
}

std::string PadRight(std::string text, std::size_t width, char fill) {
    PadRightInPlace(text, width, fill);
    return text;
}

void TrimLeftInPlace(std::string& text) {
    std::size_t i = 0;
    while (i < text.size() && IsBlank(static_cast<unsigned char>(text[i])))
        ++i;
    text.erase(0, i);
}

void TrimRightInPlace(std::string& text) {
    std::size_t n = text.size();
    while (n > 0 && IsBlank(static_cast<unsigned char>(text[n - 1])))
        --n;
    text.resize(n);
}

void TrimInPlace(std::string& text) {
    TrimRightInPlace(text);
    TrimLeftInPlace(text);
}

void TrimLeftInPlace(std::u16string& text) {
    std::size_t i = 0;
    while (i < text.size() && IsUnitSpace(text[i]))
        ++i;
    text.erase(0, i);
}

void TrimRightInPlace(std::u16string& text) {
    std::size_t n = text.size();
    while (n > 0 && IsUnitSpace(text[n - 1]))
        --n;
    text.resize(n);
}

void TrimInPlace(std::u16string& text) {
    TrimRightInPlace(text);
    TrimLeftInPlace(text);
}

std::string TrimmedLeft(std::string text) {
    TrimLeftInPlace(text);
    return text;
}

std::string TrimmedRight(std::string text) {
    TrimRightInPlace(text);
    return text;
}

std::string TrimmedString(std::string text) {
    TrimInPlace(text);
    return text;
}

std::vector<std::string> SplitString(const std::string& text, char separator) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (true) {
        const std::size_t end = text.find(separator, start);
        if (end == std::string::npos)
            break;
        parts.emplace_back(text, start, end - start);
        start = end + 1;
    }
    parts.emplace_back(text, start);
    return parts;
}

void CutAtNul(std::string& text) noexcept {
    const std::size_t n = text.find('\0');
    if (n != std::string::npos)
        text.resize(n);
}

void CutAtNul(std::u16string& text) noexcept {
    const std::size_t n = text.find(u'\0');
    if (n != std::u16string::npos)
        text.resize(n);
}

void EnsureTrailingSlash(std::string& path) {
    if (path.empty() || (path.back() != '/' && path.back() != '\\'))
        path += '/';
}

void EnsureTrailingSlash(std::wstring& path) {
    if (path.empty() || (path.back() != L'/' && path.back() != L'\\'))
        path += L'/';
}

// --- formatting -------------------------------------------------------------------

int FormatDouble(char* buffer, std::size_t size, int precision, double value) noexcept {
    if (buffer == nullptr || size == 0)
        return 0;
    const int n = std::snprintf(buffer, size, "%.*g", precision, value);
    return (n > 0 && static_cast<std::size_t>(n) < size) ? n : 0;
}

std::string FormatV(const char* format, va_list arguments) {
    if (format == nullptr)
        return std::string();
    va_list measure;
    va_copy(measure, arguments);
    const int n = std::vsnprintf(nullptr, 0, format, measure);
    va_end(measure);
    if (n < 0)
        return std::string();
    std::string text(static_cast<std::size_t>(n) + 1, '\0');
    va_list print;
    va_copy(print, arguments);
    const int written = std::vsnprintf(text.data(), text.size(), format, print);
    va_end(print);
    if (written < 0)
        return std::string();
    text.resize(static_cast<std::size_t>(n));
    return text;
}

}  // namespace QvMeasSrv
