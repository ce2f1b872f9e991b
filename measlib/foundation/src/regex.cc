#include "measlib/foundation/regex.h"

#include <rapidjson/internal/regex.h>

#include <cstdint>
#include <cstring>
#include <mutex>
#include <vector>

namespace QvMeasSrv {

namespace {

using Engine = rapidjson::internal::Regex;

// Byte stream over a text with a length; reads a NUL past the end, which the
// engine takes as the end of the text (so a NUL inside ends it as well).
class BoundedStream {
  public:
    typedef char Ch;
    BoundedStream(const char* text, std::size_t length) : p_(text), end_(text + length) {}
    Ch Peek() const { return p_ < end_ ? *p_ : '\0'; }
    Ch Take() { return p_ < end_ ? *p_++ : '\0'; }

  private:
    const char* p_;
    const char* end_;
};

// Idle engines kept per expression; more concurrent matches compile a
// private engine for the time of their match.
constexpr std::size_t kMaxIdleEngines = 8;

// Upper bound of automaton states a pattern may expand to (counted
// repetition copies its operand); about 16 bytes each.
constexpr std::uint64_t kMaxStates = 100000;

// Structural check run before the engine sees a pattern. The engine's parser
// accepts some malformed patterns and then works on an inconsistent operand
// stack (an unclosed '(' becomes a repetition, an empty group "()" or a
// counted repetition without operand reads outside its stacks), and counted
// repetitions can overflow its 32-bit state numbers. Patterns with an
// unclosed or empty group, an empty alternative, a quantifier without
// operand, an unterminated class or escape, invalid UTF-8, or a state count
// above the limit are refused here; the engine decides about the rest.
class PatternCheck {
  public:
    explicit PatternCheck(const std::string& pattern) : s_(pattern) {}

    bool Run() {
        if (!IsValidUtf8())
            return false;
        std::uint64_t states = 0;
        if (!Alternation(states) || p_ != s_.size())
            return false;
        return states <= kMaxStates;
    }

  private:
    bool IsValidUtf8() const {
        std::size_t i = 0;
        while (i < s_.size()) {
            const auto c = static_cast<unsigned char>(s_[i]);
            std::size_t extra = 0;
            std::uint32_t cp = 0;
            if (c < 0x80) {
                ++i;
                continue;
            } else if ((c & 0xE0) == 0xC0) {
                extra = 1;
                cp = c & 0x1F;
            } else if ((c & 0xF0) == 0xE0) {
                extra = 2;
                cp = c & 0x0F;
            } else if ((c & 0xF8) == 0xF0) {
                extra = 3;
                cp = c & 0x07;
            } else {
                return false;
            }
            if (i + extra >= s_.size())
                return false;
            for (std::size_t k = 1; k <= extra; ++k) {
                const auto cc = static_cast<unsigned char>(s_[i + k]);
                if ((cc & 0xC0) != 0x80)
                    return false;
                cp = (cp << 6) | (cc & 0x3F);
            }
            static const std::uint32_t kMin[] = {0, 0x80, 0x800, 0x10000};
            if (cp < kMin[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
                return false;
            i += extra + 1;
        }
        return true;
    }

    static std::uint64_t Saturate(std::uint64_t v) { return v > kMaxStates ? kMaxStates + 1 : v; }

    bool AtEnd() const { return p_ >= s_.size(); }
    char Peek() const { return AtEnd() ? '\0' : s_[p_]; }

    // alternation := sequence ('|' sequence)*
    bool Alternation(std::uint64_t& states) {
        std::uint64_t total = 0;
        for (;;) {
            std::uint64_t branch = 0;
            if (!Sequence(branch))
                return false;
            total = Saturate(total + branch);
            if (Peek() != '|')
                break;
            ++p_;
            total = Saturate(total + 1);
        }
        states = total;
        return true;
    }

    // sequence := (anchor | atom quantifier*)+ with at least one atom
    bool Sequence(std::uint64_t& states) {
        std::uint64_t total = 0;
        bool haveAtom = false;
        while (!AtEnd() && Peek() != '|' && Peek() != ')') {
            const char c = Peek();
            if (c == '^' || c == '$') {
                ++p_;
                continue;
            }
            if (c == '?' || c == '*' || c == '+' || c == '{')
                return false;  // quantifier without an operand
            std::uint64_t atom = 0;
            if (!Atom(atom))
                return false;
            haveAtom = true;
            while (!AtEnd()) {
                const char q = Peek();
                if (q == '^' || q == '$') {
                    ++p_;  // anchors do not separate a quantifier from its atom
                    continue;
                }
                if (q == '?' || q == '*' || q == '+') {
                    ++p_;
                    atom = Saturate(atom + 1);
                } else if (q == '{') {
                    std::uint64_t copies = 0;
                    if (!Counted(copies))
                        return false;
                    atom = Saturate((atom + 1) * copies);
                } else {
                    break;
                }
            }
            total = Saturate(total + atom);
        }
        states = total;
        return haveAtom;
    }

    bool Atom(std::uint64_t& states) {
        const char c = s_[p_++];
        states = 1;
        if (c == '(') {
            if (!Alternation(states) || Peek() != ')')
                return false;
            ++p_;
            return true;
        }
        if (c == ')')
            return false;
        if (c == '\\') {
            if (AtEnd())
                return false;
            ++p_;
            return true;
        }
        if (c == '[') {
            if (Peek() == '^')
                ++p_;
            if (Peek() == ']')
                return false;
            while (!AtEnd() && Peek() != ']') {
                if (Peek() == '\\') {
                    ++p_;
                    if (AtEnd())
                        return false;
                }
                ++p_;
            }
            if (AtEnd())
                return false;
            ++p_;
            return true;
        }
        return true;  // literal (also the bytes of a UTF-8 sequence) or '.'
    }

    // "{n}", "{n,}" or "{n,m}"; copies is the number of operand copies.
    bool Counted(std::uint64_t& copies) {
        ++p_;  // '{'
        std::uint64_t n = 0, m = 0;
        if (!Number(n))
            return false;
        m = n;
        if (Peek() == ',') {
            ++p_;
            if (Peek() == '}')
                m = n + 1;
            else if (!Number(m) || m < n)
                return false;
        }
        if (Peek() != '}')
            return false;
        ++p_;
        copies = Saturate(m + 1);
        return true;
    }

    bool Number(std::uint64_t& value) {
        if (Peek() < '0' || Peek() > '9')
            return false;
        value = 0;
        while (Peek() >= '0' && Peek() <= '9') {
            value = Saturate(value * 10 + static_cast<std::uint64_t>(Peek() - '0'));
            ++p_;
        }
        return true;
    }

    const std::string& s_;
    std::size_t p_ = 0;
};

}  // namespace

// The engine keeps its search state inside the compiled object, so one engine
// serves one match at a time. The implementation keeps a small pool of
// compiled engines of the same pattern and lends one to each match.
struct Regex::Impl {
    bool empty = true;
    bool valid = false;
    std::string pattern;
    mutable std::mutex mutex;
    mutable std::vector<std::unique_ptr<Engine>> idle;

    explicit Impl(std::string text) : pattern(std::move(text)) {
        empty = pattern.empty();
        if (empty || !PatternCheck(pattern).Run())
            return;
        auto engine = std::make_unique<Engine>(pattern.c_str());
        valid = engine->IsValid();
        if (valid)
            idle.push_back(std::move(engine));
    }

    template <typename Fn>
    bool Run(Fn&& fn) const {
        std::unique_ptr<Engine> engine;
        {
            std::lock_guard<std::mutex> lock(mutex);
            if (!idle.empty()) {
                engine = std::move(idle.back());
                idle.pop_back();
            }
        }
        if (!engine)
            engine = std::make_unique<Engine>(pattern.c_str());
        const bool answer = fn(*engine);
        std::lock_guard<std::mutex> lock(mutex);
        if (idle.size() < kMaxIdleEngines)
            idle.push_back(std::move(engine));
        return answer;
    }
};

namespace {

std::shared_ptr<const Regex::Impl> MakeImpl(const char* pattern, std::size_t length) {
    if (pattern == nullptr)
        return std::make_shared<const Regex::Impl>(std::string());
    // A pattern ends at its first NUL byte.
    const void* nul = std::memchr(pattern, '\0', length);
    if (nul != nullptr)
        length = static_cast<std::size_t>(static_cast<const char*>(nul) - pattern);
    return std::make_shared<const Regex::Impl>(std::string(pattern, length));
}

}  // namespace

Regex::Regex(const char* pattern) : impl_(MakeImpl(pattern, pattern != nullptr ? std::strlen(pattern) : 0)) {}

Regex::Regex(const std::string& pattern) : impl_(MakeImpl(pattern.data(), pattern.size())) {}

Regex::Regex(const char* pattern, std::size_t length) : impl_(MakeImpl(pattern, length)) {}

Regex& Regex::operator=(const char* pattern) {
    Regex(pattern).Swap(*this);
    return *this;
}

Regex& Regex::operator=(const std::string& pattern) {
    Regex(pattern).Swap(*this);
    return *this;
}

Regex& Regex::Assign(const char* pattern, std::size_t length) {
    Regex(pattern, length).Swap(*this);
    return *this;
}

bool Regex::IsEmpty() const { return !impl_ || impl_->empty; }

bool Regex::IsValid() const { return impl_ && impl_->valid; }

bool Regex::Match(const char* text) const { return text != nullptr && Match(text, std::strlen(text)); }

bool Regex::Match(const std::string& text) const { return Match(text.data(), text.size()); }

bool Regex::Match(const char* text, std::size_t length) const {
    if (text == nullptr || !IsValid())
        return false;
    return impl_->Run([&](const Engine& engine) {
        BoundedStream stream(text, length);
        return engine.Match(stream);
    });
}

bool Regex::Search(const char* text) const { return text != nullptr && Search(text, std::strlen(text)); }

bool Regex::Search(const std::string& text) const { return Search(text.data(), text.size()); }

bool Regex::Search(const char* text, std::size_t length) const {
    if (text == nullptr || !IsValid())
        return false;
    return impl_->Run([&](const Engine& engine) {
        BoundedStream stream(text, length);
        return engine.Search(stream);
    });
}

}  // namespace QvMeasSrv
