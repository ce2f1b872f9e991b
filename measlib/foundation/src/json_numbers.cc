#include "measlib/foundation/json_numbers.h"

namespace QvMeasSrv {

namespace {

bool IsDigit(char c) noexcept { return c >= '0' && c <= '9'; }

// Whether [begin, end) is a number as JSON writes one: a sign, "0" or
// digits not starting with 0, a fraction of at least one digit, an exponent.
bool IsJsonNumber(const char* begin, const char* end) noexcept {
    const char* p = begin;
    if (p < end && *p == '-')
        ++p;
    if (p == end || !IsDigit(*p))
        return false;
    if (*p == '0')
        ++p;
    else
        while (p < end && IsDigit(*p))
            ++p;
    if (p < end && *p == '.') {
        const char* first = ++p;
        while (p < end && IsDigit(*p))
            ++p;
        if (p == first)
            return false;
    }
    if (p < end && (*p == 'e' || *p == 'E')) {
        ++p;
        if (p < end && (*p == '+' || *p == '-'))
            ++p;
        const char* first = p;
        while (p < end && IsDigit(*p))
            ++p;
        if (p == first)
            return false;
    }
    return p == end;
}

}  // namespace

std::string_view JsonTextForExactNumbers(const char* text, std::size_t length, std::string& scratch) {
    if (text == nullptr)
        return std::string_view();
    bool copied = false;
    std::size_t i = 0;
    while (i < length) {
        const char c = text[i];
        if (c == '"') {
            // A string: up to its closing quote, escapes skipped.
            for (++i; i < length && text[i] != '"'; ++i) {
                if (text[i] == '\\')
                    ++i;
            }
            ++i;
            continue;
        }
        if (c != '-' && !IsDigit(c)) {
            ++i;
            continue;
        }
        // A number: sign, digits and fraction, then an exponent.
        const bool negative = c == '-';
        std::size_t at = i + (negative ? 1 : 0);
        bool zero = true;
        bool digits = false;
        bool fraction = false;
        for (; at < length && (IsDigit(text[at]) || text[at] == '.'); ++at) {
            fraction = fraction || text[at] == '.';
            if (IsDigit(text[at])) {
                digits = true;
                zero = zero && text[at] == '0';
            }
        }
        std::size_t end = at;
        bool exponent = false;
        if (at < length && (text[at] == 'e' || text[at] == 'E')) {
            std::size_t next = at + 1;
            if (next < length && (text[next] == '+' || text[next] == '-'))
                ++next;
            const std::size_t firstDigit = next;
            while (next < length && IsDigit(text[next]))
                ++next;
            // An exponent without digits leaves the text as it is.
            exponent = next > firstDigit;
            if (exponent)
                end = next;
            else
                zero = false;
        }
        if (digits && zero && (fraction || exponent) && end - i > (negative ? 4u : 3u) &&
            IsJsonNumber(text + i, text + end)) {
            // A zero of a real type in the fewest characters, the rest blank.
            if (!copied) {
                scratch.assign(text, length);
                copied = true;
            }
            const char* form = negative ? "-0.0" : "0.0";
            const std::size_t formLength = negative ? 4 : 3;
            scratch.replace(i, formLength, form, formLength);
            scratch.replace(i + formLength, end - i - formLength, end - i - formLength, ' ');
            i = end;
            continue;
        }
        if (end > at) {
            i = end;
            continue;
        }
        i = at > i ? at : i + 1;
    }
    return copied ? std::string_view(scratch) : std::string_view(text, length);
}

}  // namespace QvMeasSrv
