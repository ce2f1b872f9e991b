// Regular expressions of the measurement library.
//
// The dialect is that of rapidjson's regular-expression engine over UTF-8:
// concatenation, '|', grouping, '?', '*', '+', counted repetition "{n,m}", '.',
// bracket classes with ranges and '^' negation, '^' and '$' anchors, and
// backslash escapes of the special characters and of \f \n \r \t \v.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

namespace QvMeasSrv {

// A compiled expression behind a shared, immutable implementation. Copies
// share the compiled form; assigning a pattern builds a new one. Matching is
// safe from several threads at once, also on one shared Regex.
class Regex {
  public:
    struct Impl;

    // The empty pattern: empty and not valid.
    Regex() = default;
    // A null pattern counts as the empty pattern. A pattern given with a
    // length ends at its first NUL byte.
    Regex(const char* pattern);         // NOLINT(google-explicit-constructor)
    Regex(const std::string& pattern);  // NOLINT(google-explicit-constructor)
    Regex(const char* pattern, std::size_t length);

    Regex& operator=(const char* pattern);
    Regex& operator=(const std::string& pattern);
    Regex& Assign(const char* pattern, std::size_t length);

    void Swap(Regex& other) noexcept { impl_.swap(other.impl_); }

    // True when the pattern was null or empty.
    bool IsEmpty() const;
    // True when the engine compiled the pattern (never for the empty one).
    bool IsValid() const;

    // Whole-text match, anchored at both ends whatever the pattern says.
    // False for a null text and for a pattern that did not compile. Texts
    // end at their first NUL byte.
    bool Match(const char* text) const;
    bool Match(const std::string& text) const;
    bool Match(const char* text, std::size_t length) const;

    // Match anywhere in the text; anchored only where the pattern begins
    // with '^' or ends with '$'.
    bool Search(const char* text) const;
    bool Search(const std::string& text) const;
    bool Search(const char* text, std::size_t length) const;

  private:
    std::shared_ptr<const Impl> impl_;
};

inline void swap(Regex& a, Regex& b) noexcept { a.Swap(b); }

}  // namespace QvMeasSrv
