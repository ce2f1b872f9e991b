// Wildcard patterns of the measurement library.
//
// A wildcard pattern is translated into a regular expression (GlobToRegex)
// and matched through Regex. '*' is any run, '?' one byte, "[...]" a set with
// '!' or '^' negation, a backslash makes the next byte literal. With a set of
// separator bytes, '*' and '?' do not cross a separator, "**" does, and "**"
// followed by a separator matches any number of whole leading levels.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "measlib/foundation/regex.h"

namespace QvMeasSrv {

// Translation into an expression anchored with '^' and '$'; the empty
// pattern gives the empty text. Separators: (pointer, length), a
// NUL-terminated text (null: none) or a bool (true: slash and backslash).
std::string GlobToRegex(const char* pattern, std::size_t patternLength, const char* separators,
                        std::size_t separatorsLength);
std::string GlobToRegex(const char* pattern, std::size_t patternLength, const char* separators);
std::string GlobToRegex(const char* pattern, std::size_t patternLength, bool pathSeparators);
std::string GlobToRegex(const char* pattern, const char* separators, std::size_t separatorsLength);
std::string GlobToRegex(const char* pattern, const char* separators);
std::string GlobToRegex(const char* pattern, bool pathSeparators);
std::string GlobToRegex(const std::string& pattern, const char* separators, std::size_t separatorsLength);
std::string GlobToRegex(const std::string& pattern, const char* separators);
std::string GlobToRegex(const std::string& pattern, bool pathSeparators);

// A copy of the text with '*', '?', '[', '\' and ']' escaped by a backslash,
// so that it matches itself literally when used as a pattern.
std::string GlobEscape(std::string_view text);

// A compiled wildcard pattern. Copies share the compiled expression.
class GlobMatcher {
  public:
    GlobMatcher() = default;
    GlobMatcher(const char* pattern, bool pathSeparators = false);         // NOLINT(google-explicit-constructor)
    GlobMatcher(const std::string& pattern, bool pathSeparators = false);  // NOLINT
    GlobMatcher(const char* pattern, std::size_t length, bool pathSeparators);
    GlobMatcher(const char* pattern, const char* separators);
    GlobMatcher(const std::string& pattern, const char* separators);
    GlobMatcher(const char* pattern, std::size_t length, const char* separators, std::size_t separatorsLength);

    // Translates a new pattern with the stored separators. Copies made
    // before keep the old pattern.
    void SetPattern(const char* pattern);
    void SetPattern(const std::string& pattern);
    void SetPattern(const char* pattern, std::size_t length);

    void Swap(GlobMatcher& other) noexcept;

    // True when the translated expression compiled.
    bool IsValid() const { return regex_.IsValid(); }

    // Whole-text match. A matcher made from the empty pattern matches only
    // the empty text (a null pointer, "" or a length of 0).
    bool Matches(const char* text) const;
    bool Matches(const std::string& text) const;
    bool Matches(const char* text, std::size_t length) const;

    const std::string& Separators() const { return separators_; }

  private:
    std::string separators_;
    Regex regex_;
};

inline void swap(GlobMatcher& a, GlobMatcher& b) noexcept { a.Swap(b); }

}  // namespace QvMeasSrv
