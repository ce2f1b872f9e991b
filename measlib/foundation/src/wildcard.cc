#include "measlib/foundation/wildcard.h"

#include <cstring>
#include <utility>

namespace QvMeasSrv {

namespace {

constexpr char kPathSeparators[] = "/\\";

std::size_t Length(const char* text) { return text != nullptr ? std::strlen(text) : 0; }

std::string_view PathSeparators(bool on) { return on ? std::string_view(kPathSeparators, 2) : std::string_view(); }

void ReplaceAll(std::string& text, std::string_view from, std::string_view to) {
    for (std::size_t pos = text.find(from); pos != std::string::npos; pos = text.find(from, pos + to.size()))
        text.replace(pos, from.size(), to);
}

// The separator bytes as members of a bracket class.
std::string ClassMembers(std::string_view separators) {
    std::string out;
    for (char c : separators) {
        if (c == '\\' || c == ']' || c == '^')
            out += '\\';
        out += c;
    }
    return out;
}

bool IsRegexSpecialAfterBackslash(char c) { return std::strchr("$()*+.?[\\]^{|}", c) != nullptr && c != '\0'; }

// Writes the bracket expression that starts at the '[' at position i and
// returns the position after it; an unclosed one becomes an escaped '['.
std::size_t TranslateBracket(const std::string& s, std::size_t i, std::string& out) {
    const std::size_t mark = out.size();
    const std::size_t n = s.size();
    out += '[';
    std::size_t p = i + 1;
    if (p < n && (s[p] == '!' || s[p] == '^')) {
        out += '^';
        ++p;
    }
    if (p < n && s[p] == ']') {
        out += ']';
        ++p;
    }
    if (p < n && s[p] == '-') {
        out += '-';
        ++p;
    }
    const std::size_t memberStart = p;
    while (p < n) {
        const char c = s[p];
        if (c == ']' && p > memberStart) {
            out += ']';
            return p + 1;
        }
        if (c == '\\' && p + 1 < n) {
            out += '\\';
            out += s[p + 1];
            p += 2;
            continue;
        }
        out += c;
        ++p;
    }
    out.resize(mark);
    out += "\\[";
    return i + 1;
}

}  // namespace

std::string GlobToRegex(const char* pattern, std::size_t patternLength, const char* separators,
                        std::size_t separatorsLength) {
    if (pattern == nullptr || patternLength == 0)
        return std::string();
    const std::string_view seps =
        separators != nullptr ? std::string_view(separators, separatorsLength) : std::string_view();

    std::string s(pattern, patternLength);
    ReplaceAll(s, "[[:digit:]]", "[0-9]");
    ReplaceAll(s, "[[:lower:]]", "[a-z]");
    ReplaceAll(s, "[[:upper:]]", "[A-Z]");
    ReplaceAll(s, "[[:alpha:]]", "[A-Za-z]");
    ReplaceAll(s, "[[:alnum:]]", "[A-Za-z0-9]");
    ReplaceAll(s, "[[:xdigit:]]", "[A-Fa-f0-9]");

    const std::string members = ClassMembers(seps);
    const std::string notSeparator = seps.empty() ? std::string() : "[^" + members + "]";
    const auto isSeparator = [&](char c) { return seps.find(c) != std::string_view::npos; };

    std::string out;
    out.reserve(s.size() * 2 + 2);
    out += '^';
    const std::size_t n = s.size();
    std::size_t i = 0;
    while (i < n) {
        const char c = s[i];
        switch (c) {
            case '$':
            case '(':
            case ')':
            case '+':
            case '.':
            case '^':
            case '{':
            case '}':
            case '|':
                out += '\\';
                out += c;
                ++i;
                break;
            case '?':
                out += seps.empty() ? std::string(".") : notSeparator;
                ++i;
                break;
            case '*':
                if (seps.empty()) {
                    out += ".*";
                    ++i;
                } else if (i + 1 < n && s[i + 1] == '*') {
                    if (i + 2 < n && isSeparator(s[i + 2])) {
                        out += "(.*[" + members + "])*";
                        i += 3;
                    } else {
                        out += ".*";
                        i += 2;
                    }
                } else {
                    out += notSeparator;
                    out += '*';
                    ++i;
                }
                break;
            case '[': i = TranslateBracket(s, i, out); break;
            case '\\': {
                std::size_t k = 0;
                while (i + k < n && s[i + k] == '\\')
                    ++k;
                for (std::size_t pair = 0; pair < k / 2; ++pair)
                    out += "\\\\";
                i += k;
                if (k % 2 == 1) {
                    if (i < n) {
                        if (IsRegexSpecialAfterBackslash(s[i]))
                            out += '\\';
                        out += s[i];
                        ++i;
                    } else {
                        out += "\\\\";
                    }
                }
                break;
            }
            default:
                out += c;
                ++i;
                break;
        }
    }
    out += '$';
    return out;
}

std::string GlobToRegex(const char* pattern, std::size_t patternLength, const char* separators) {
    return GlobToRegex(pattern, patternLength, separators, Length(separators));
}

std::string GlobToRegex(const char* pattern, std::size_t patternLength, bool pathSeparators) {
    const std::string_view seps = PathSeparators(pathSeparators);
    return GlobToRegex(pattern, patternLength, seps.data(), seps.size());
}

std::string GlobToRegex(const char* pattern, const char* separators, std::size_t separatorsLength) {
    return GlobToRegex(pattern, Length(pattern), separators, separatorsLength);
}

std::string GlobToRegex(const char* pattern, const char* separators) {
    return GlobToRegex(pattern, Length(pattern), separators, Length(separators));
}

std::string GlobToRegex(const char* pattern, bool pathSeparators) {
    return GlobToRegex(pattern, Length(pattern), pathSeparators);
}

std::string GlobToRegex(const std::string& pattern, const char* separators, std::size_t separatorsLength) {
    return GlobToRegex(pattern.data(), pattern.size(), separators, separatorsLength);
}

std::string GlobToRegex(const std::string& pattern, const char* separators) {
    return GlobToRegex(pattern.data(), pattern.size(), separators, Length(separators));
}

std::string GlobToRegex(const std::string& pattern, bool pathSeparators) {
    return GlobToRegex(pattern.data(), pattern.size(), pathSeparators);
}

std::string GlobEscape(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 8);
    for (char c : text) {
        if (c == '*' || c == '?' || c == '[' || c == '\\' || c == ']')
            out += '\\';
        out += c;
    }
    return out;
}

GlobMatcher::GlobMatcher(const char* pattern, bool pathSeparators)
    : GlobMatcher(pattern, Length(pattern), pathSeparators) {}

GlobMatcher::GlobMatcher(const std::string& pattern, bool pathSeparators)
    : GlobMatcher(pattern.data(), pattern.size(), pathSeparators) {}

GlobMatcher::GlobMatcher(const char* pattern, std::size_t length, bool pathSeparators)
    : separators_(PathSeparators(pathSeparators)) {
    SetPattern(pattern, length);
}

GlobMatcher::GlobMatcher(const char* pattern, const char* separators)
    : GlobMatcher(pattern, Length(pattern), separators, Length(separators)) {}

GlobMatcher::GlobMatcher(const std::string& pattern, const char* separators)
    : GlobMatcher(pattern.data(), pattern.size(), separators, Length(separators)) {}

GlobMatcher::GlobMatcher(const char* pattern, std::size_t length, const char* separators,
                         std::size_t separatorsLength) {
    if (separators != nullptr)
        separators_.assign(separators, separatorsLength);
    SetPattern(pattern, length);
}

void GlobMatcher::SetPattern(const char* pattern) { SetPattern(pattern, Length(pattern)); }

void GlobMatcher::SetPattern(const std::string& pattern) { SetPattern(pattern.data(), pattern.size()); }

void GlobMatcher::SetPattern(const char* pattern, std::size_t length) {
    regex_ = GlobToRegex(pattern, length, separators_.data(), separators_.size());
}

void GlobMatcher::Swap(GlobMatcher& other) noexcept {
    separators_.swap(other.separators_);
    regex_.Swap(other.regex_);
}

bool GlobMatcher::Matches(const char* text) const { return Matches(text, Length(text)); }

bool GlobMatcher::Matches(const std::string& text) const { return Matches(text.data(), text.size()); }

bool GlobMatcher::Matches(const char* text, std::size_t length) const {
    if (regex_.IsEmpty())
        return text == nullptr || length == 0;
    return regex_.Match(text, length);
}

}  // namespace QvMeasSrv
