// Numbers as text the same way on every host: digits, '.', 'e' and a sign,
// whatever locale the process has set. Every format of this folder writes and
// reads its numbers through these.
#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "measlib/foundation/result.h"
#include "measlib/foundation/type_id.h"

namespace QvMeasSrv::FormatText {

// Appends the decimal text of an integer.
void AppendInt(std::string& out, std::int64_t value);
void AppendUInt(std::string& out, std::uint64_t value);
// Appends a real in scientific ("1.2500e+00") or fixed notation with the
// given digits after the point; "nan", "inf" and "-inf" for the others.
void AppendReal(std::string& out, double value, bool scientific, int precision);
// Appends a real with the given significant digits (as "%.*g").
void AppendRealG(std::string& out, double value, int precision);
// Appends the shortest text that reads back as the same double (or float when
// single is set).
void AppendRealShortest(std::string& out, double value, bool single);

// Whole-text parsers: blanks and tabs around the number are allowed, nothing
// else. False for an empty text, trailing characters or a value outside the
// type's range.
bool ParseInt(const char* text, std::size_t length, std::int64_t& value);
bool ParseUInt(const char* text, std::size_t length, std::uint64_t& value);
// Accepts "nan", "inf", "infinity" with an optional sign, any letter case.
bool ParseReal(const char* text, std::size_t length, double& value);

// True when ParseReal reads the text (blanks and tabs around it allowed)
// as a number written in decimals: an optional sign, digits with at most
// one '.' and at least one digit, an optional exponent. False for any other
// text, which ParseReal may still read (the words, say): ask it then.
bool IsDecimalRealText(const char* text, std::size_t length) noexcept;

// Powers of ten a double holds exactly.
inline constexpr double kExactTens[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                        1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

// Powers of ten up to 10^16 as integers.
inline constexpr std::uint64_t kWholeTens[] = {1,
                                               10,
                                               100,
                                               1000,
                                               10000,
                                               100000,
                                               1000000,
                                               10000000,
                                               100000000,
                                               1000000000,
                                               10000000000,
                                               100000000000,
                                               1000000000000,
                                               10000000000000,
                                               100000000000000,
                                               1000000000000000,
                                               10000000000000000};

namespace Detail {

// How many of the eight bytes of `x` (a word read little-endian, xor
// 0x30 in every byte) from its first on were digits. Digits became their
// values 0 to 9; any other byte keeps a bit in its high half, or gains one
// when its low half is 10 or more.
[[gnu::always_inline]] inline std::size_t LeadingDigitCount(std::uint64_t x) noexcept {
    const std::uint64_t other =
        (x & 0xF0F0F0F0F0F0F0F0ULL) | (((x & 0x0F0F0F0F0F0F0F0FULL) + 0x0606060606060606ULL) & 0xF0F0F0F0F0F0F0F0ULL);
    return other == 0 ? 8 : static_cast<std::size_t>(std::countr_zero(other)) / 8;
}

// The digits at the start of the eight bytes `word` (read little-endian)
// up to `most` of them: their count, and their value in `value`.
[[gnu::always_inline]] inline std::size_t WordDigits(std::uint64_t word, std::size_t most,
                                                     std::uint64_t& value) noexcept {
    const std::uint64_t x = word ^ 0x3030303030303030ULL;
    std::size_t n = LeadingDigitCount(x);
    n = std::min(n, most);
    if (n == 0) {
        value = 0;
        return 0;
    }
    // The n digits as the last of eight (zeros before them), then pairs,
    // fours and all eight combined.
    std::uint64_t d = x << (8 * (8 - n));
    d = d * 10 + (d >> 8);
    d = ((d & 0x000000FF000000FFULL) * (100 + (1000000ULL << 32)) +
         ((d >> 16) & 0x000000FF000000FFULL) * (1 + (10000ULL << 32))) >>
        32;
    value = d;
    return n;
}

}  // namespace Detail

// The run of decimal digits from `at` on, up to the first other character,
// `end` or 16 digits, whichever comes first: `at` is moved past it, the
// digits' value set and their count answered. Bytes up to `readable` (not
// before `end`) may be looked at: eight digits are then taken at a time.
[[gnu::always_inline]] inline std::size_t TakeDigitRun(const char*& at, const char* end, const char* readable,
                                                       std::uint64_t& value) noexcept {
    const char* const first = at;
    std::uint64_t v = 0;
    if constexpr (std::endian::native == std::endian::little) {
        if (readable - at >= 8) {
            std::uint64_t word = 0;
            std::memcpy(&word, at, 8);
            const std::size_t n = Detail::WordDigits(word, static_cast<std::size_t>(end - at), v);
            at += n;
            if (n < 8) {
                value = v;
                return n;
            }
            // Eight digits: the next eight in one word too, where readable.
            if (readable - at >= 8) {
                std::memcpy(&word, at, 8);
                std::uint64_t more = 0;
                const std::size_t m = Detail::WordDigits(word, static_cast<std::size_t>(end - at), more);
                at += m;
                value = v * kWholeTens[m] + more;
                return 8 + m;
            }
        }
    }
    while (at != end && static_cast<unsigned char>(*at - '0') < 10 && at - first < 16)
        v = v * 10 + static_cast<std::uint64_t>(*at++ - '0');
    value = v;
    return static_cast<std::size_t>(at - first);
}

// Moves `at` past a sign there: true for a minus. Without a branch on the
// sign, which varies from number to number unforeseeably.
[[gnu::always_inline]] inline bool TakeSign(const char*& at, const char* end) noexcept {
    if (at == end)
        return false;
    const char c = *at;
    const bool minus = c == '-';
    at += static_cast<std::size_t>(minus | (c == '+'));
    return minus;
}

// `x` negated when `negative` is set (what -x gives), without a branch.
[[gnu::always_inline]] inline double WithSign(double x, bool negative) noexcept {
    return std::bit_cast<double>(std::bit_cast<std::uint64_t>(x) ^ (std::uint64_t{negative} << 63));
}

// Moves `at` past the run of decimal digits from it on, of any length, up
// to the first other character or `end`: eight characters at a time where
// bytes up to `readable` allow.
[[gnu::always_inline]] inline void SkipDigitRun(const char*& at, const char* end, const char* readable) noexcept {
    if constexpr (std::endian::native == std::endian::little) {
        while (readable - at >= 8 && at < end) {
            std::uint64_t word = 0;
            std::memcpy(&word, at, 8);
            const std::size_t n =
                std::min(Detail::LeadingDigitCount(word ^ 0x3030303030303030ULL), static_cast<std::size_t>(end - at));
            at += n;
            if (n < 8)
                return;
        }
    }
    while (at != end && static_cast<unsigned char>(*at - '0') < 10)
        ++at;
}

// Moves `at` past the number written in decimals from it on, up to the
// first character that cannot go on with it, without its value: an
// optional sign, digits with at most one '.' and at least one digit, an
// optional exponent ('e' or 'E', a sign, digits). Every such text
// ParseReal reads (IsDecimalRealText accepts it). False for any other
// start (`at` is then left anywhere), also for an 'e' that no exponent
// digit follows. Bytes up to `readable` may be looked at.
[[gnu::always_inline]] inline bool SkipDecimalText(const char*& at, const char* end, const char* readable) noexcept {
    (void)TakeSign(at, end);
    const char* const first = at;
    SkipDigitRun(at, end, readable);
    bool digits = at != first;
    if (at != end && *at == '.') {
        const char* const fraction = ++at;
        SkipDigitRun(at, end, readable);
        digits = digits || at != fraction;
    }
    if (!digits)
        return false;
    if (at != end && (*at | 0x20) == 'e') {
        ++at;
        if (at != end && (*at == '-' || *at == '+'))
            ++at;
        const char* const exponent = at;
        SkipDigitRun(at, end, readable);
        return at != exponent;
    }
    return true;
}

// The plain decimal from `at` on, up to the first character that cannot go
// on with it, and `at` moved past it: an optional sign, digits and at most
// one '.' followed by digits, no more than 15 digits in all, and an
// optional exponent ('e' or 'E', a sign, up to 4 digits) that leaves the
// digits a power of ten of at most 22 from their value ("-12", "0.125",
// "+3.000", "4.514157e+01"). The value is the one ParseReal reads from
// that text: the digits as an integer are exact in a double and so is the
// power of ten they are multiplied or divided by, so the one operation
// rounds as a full conversion does. False for any other start (`at` is
// then left anywhere), also for an 'e' that no exponent follows. Bytes up
// to `readable` may be looked at (see TakeDigitRun).
[[gnu::always_inline]] inline bool TakePlainDecimal(const char*& at, const char* end, const char* readable,
                                                    double& value) noexcept {
    const bool negative = TakeSign(at, end);
    std::uint64_t mantissa = 0;
    const std::size_t whole = TakeDigitRun(at, end, readable, mantissa);
    if (whole == 0 || whole > 15)
        return false;
    std::size_t decimals = 0;
    if (at != end && *at == '.') {
        ++at;
        std::uint64_t fraction = 0;
        decimals = TakeDigitRun(at, end, readable, fraction);
        if (decimals == 0 || whole + decimals > 15)
            return false;
        mantissa = mantissa * kWholeTens[decimals] + fraction;
    }
    const double digitsValue = static_cast<double>(mantissa);
    if (at != end && (*at | 0x20) == 'e') {
        ++at;
        bool down = false;
        if (at != end && (*at == '-' || *at == '+')) {
            down = *at == '-';
            ++at;
        }
        int exponent = 0;
        int digits = 0;
        for (; at != end && static_cast<unsigned char>(*at - '0') < 10; ++at, ++digits) {
            if (digits == 4)
                return false;
            exponent = exponent * 10 + (*at - '0');
        }
        const int scale = (down ? -exponent : exponent) - static_cast<int>(decimals);
        if (digits == 0 || scale < -22 || scale > 22)
            return false;
        const double scaled = scale < 0 ? digitsValue / kExactTens[-scale] : digitsValue * kExactTens[scale];
        value = WithSign(scaled, negative);
        return true;
    }
    // Whole numbers need no division (by one).
    const double plain = decimals == 0 ? digitsValue : digitsValue / kExactTens[decimals];
    value = WithSign(plain, negative);
    return true;
}

// Writes the value of a field text into `size` bytes of a basic type:
// integers in range, reals, BOOL ("true"/"false", "1"/"0", "yes"/"no" and the
// library's false words), COMPLEX as "re+imj", STRING cut to the slot and
// ended by NUL, WSTRING as UTF-16 likewise (an empty text is an empty
// string), other types as Base64 of exactly `size` bytes.
Result ParseValue(TypeId type, const char* text, std::size_t length, void* destination, std::uint32_t size);

}  // namespace QvMeasSrv::FormatText
