#include "measlib/foundation/json_numbers.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <string_view>
#include <system_error>

namespace QvMeasSrv {

namespace {

bool IsDigit(char c) noexcept { return c >= '0' && c <= '9'; }

// Whether the number [begin, end), not zero, whose first digit that is not 0
// stands for 10^power, lies outside a double's range: converted only near
// the range's ends (a double reaches from about 4.9e-324 to 1.8e308).
bool IsOutOfRange(const char* begin, const char* end, long long power) noexcept {
    if (power > -324 && power < 308)
        return false;
    if (power > 308 || power < -324)
        return true;
    double value = 0;
    return std::from_chars(begin, end, value).ec == std::errc::result_out_of_range;
}

// How many digits the mantissa of the number [begin, end) has from its first
// digit that is not 0 on.
std::size_t SignificantDigits(const char* begin, const char* end) noexcept {
    std::size_t count = 0;
    for (const char* p = begin; p < end && (IsDigit(*p) || *p == '.'); ++p) {
        if (IsDigit(*p) && (count > 0 || *p != '0'))
            ++count;
    }
    return count;
}

// The power of ten of the first digit that is not 0 of the unsigned number
// [begin, end) (which has one): 2 for "123.4", -3 for "0.0012e0", the
// exponent's value added (an exponent beyond 10^15 counted as 10^15).
long long LeadingDigitExponent(const char* begin, const char* end) noexcept {
    long long power = 0;
    bool found = false;
    bool point = false;
    const char* p = begin;
    for (; p < end && (IsDigit(*p) || *p == '.'); ++p) {
        if (*p == '.') {
            point = true;
        } else if (!found) {
            if (*p != '0') {
                found = true;
                if (point)
                    --power;
            } else if (point) {
                --power;
            }
        } else if (!point) {
            ++power;
        }
    }
    if (p < end) {  // the exponent
        ++p;
        const bool minus = p < end && *p == '-';
        if (p < end && (*p == '+' || *p == '-'))
            ++p;
        long long exponent = 0;
        for (; p < end; ++p)
            exponent = std::min(exponent * 10 + (*p - '0'), 1000000000000000LL);
        power += minus ? -exponent : exponent;
    }
    return power;
}

// Whether the integer digits [begin, end) (no leading zero) with the sign
// are read as a 64-bit integer: up to 2^64 - 1, down to -2^63. A larger one
// is read as a double, as a real of the same digits is.
bool IsReadAsInteger(const char* begin, const char* end, bool negative) noexcept {
    const std::string_view limit = negative ? "9223372036854775808" : "18446744073709551615";
    const std::string_view digits(begin, static_cast<std::size_t>(end - begin));
    return digits.size() < limit.size() || (digits.size() == limit.size() && digits <= limit);
}

// Writes value as the shortest digits that read back as it, without a point,
// and the power of ten of the last ("-18446744073709552e4"): at most 17
// digits, a sign and a 4-character exponent.
bool ShortestDigitsAndExponent(double value, char* out, std::size_t capacity) noexcept {
    char scientific[32];
    const std::to_chars_result written =
        std::to_chars(scientific, scientific + sizeof scientific, value, std::chars_format::scientific);
    if (written.ec != std::errc())
        return false;
    const char* e = std::find(scientific, written.ptr, 'e');
    if (e == written.ptr)
        return false;
    int exponent = 0;
    const char* exponentText = e + 1 + (e[1] == '+' ? 1 : 0);
    if (std::from_chars(exponentText, written.ptr, exponent).ec != std::errc())
        return false;
    std::size_t n = 0;
    int fractionDigits = 0;
    bool point = false;
    for (const char* p = scientific; p < e; ++p) {
        if (*p == '.') {
            point = true;
            continue;
        }
        out[n++] = *p;
        if (point && IsDigit(*p))
            ++fractionDigits;
    }
    out[n++] = 'e';
    const std::to_chars_result power = std::to_chars(out + n, out + capacity - 1, exponent - fractionDigits);
    if (power.ec != std::errc())
        return false;
    *power.ptr = '\0';
    return true;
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
        // A number as the parser reads one: a sign, "0" or digits, a
        // fraction, an exponent. The parser converts what it read before it
        // looks at the character after it, so a zero is made short even where
        // text follows that makes the document invalid ("0.000.5").
        const bool negative = c == '-';
        std::size_t at = i + (negative ? 1 : 0);
        std::size_t end = at;
        bool zero = true;
        bool fraction = false;
        bool exponent = false;
        bool incomplete = false;
        if (end < length && IsDigit(text[end])) {
            if (text[end] == '0') {
                ++end;
            } else {
                zero = false;
                while (end < length && IsDigit(text[end]))
                    ++end;
            }
            if (end < length && text[end] == '.') {
                if (end + 1 < length && IsDigit(text[end + 1])) {
                    fraction = true;
                    for (++end; end < length && IsDigit(text[end]); ++end)
                        zero = zero && text[end] == '0';
                } else {
                    incomplete = true;  // "0." : refused before any value is made
                }
            }
            if (!incomplete && end < length && (text[end] == 'e' || text[end] == 'E')) {
                std::size_t next = end + 1;
                if (next < length && (text[next] == '+' || text[next] == '-'))
                    ++next;
                const std::size_t firstDigit = next;
                while (next < length && IsDigit(text[next]))
                    ++next;
                // An exponent without digits is refused before any value is made.
                exponent = next > firstDigit;
                incomplete = !exponent;
                if (exponent)
                    end = next;
            }
        } else {
            zero = false;
        }
        const char* form = nullptr;
        char shortest[32];
        if (!incomplete && (fraction || exponent || (!zero && !IsReadAsInteger(text + at, text + end, negative)))) {
            if (zero) {
                form = negative ? "-0.0" : "0.0";
            } else if (const long long power = LeadingDigitExponent(text + at, text + end);
                       IsOutOfRange(text + i, text + end, power)) {
                // Out of a double's range: too large is refused as rapidjson
                // refuses "1e400"; too small is a zero of its sign.
                form = power > 0 ? (negative ? "-1e999" : "1e999") : (negative ? "-0.0" : "0.0");
            } else if (SignificantDigits(text + at, text + end) > 19) {
                // More digits than 64 bits hold: rapidjson's rounding of them
                // can wrap ("...18446744073709551615" and a digit from 5 up,
                // undefined behaviour). The shortest digits of the correctly
                // rounded value with an exponent read back as the same value
                // and never take more characters than the number did.
                double value = 0;
                std::from_chars(text + i, text + end, value);
                if (ShortestDigitsAndExponent(value, shortest, sizeof shortest))
                    form = shortest;
            }
        }
        const std::size_t formLength = form != nullptr ? std::strlen(form) : 0;
        if (form != nullptr && (end - i > formLength ||
                                (!zero && end - i == formLength && std::memcmp(text + i, form, formLength) != 0))) {
            // The number in the fewest characters, the rest blank.
            if (!copied) {
                scratch.assign(text, length);
                copied = true;
            }
            scratch.replace(i, formLength, form, formLength);
            scratch.replace(i + formLength, end - i - formLength, end - i - formLength, ' ');
        }
        // What follows the number up to the next other character belongs to
        // no number the parser reads.
        i = std::max(end, i + 1);
        while (i < length && (IsDigit(text[i]) || text[i] == '.' || text[i] == 'e' || text[i] == 'E' ||
                              text[i] == '+' || text[i] == '-'))
            ++i;
    }
    return copied ? std::string_view(scratch) : std::string_view(text, length);
}

}  // namespace QvMeasSrv
