/*
 * Turns numbers into text and field text into binary values, through to_chars and from_chars with
 * faster paths for short, common input. ParseValue is the entry for typed fields: it picks a
 * parser by type, checks range and slot size, and writes the destination only once everything has
 * passed. The integer and real parsers trim blanks, try the fast path and fall back to from_chars
 * for what it declines, so both paths must agree on each text they share. No state is kept between
 * calls.
 */
#include "number_text.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <type_traits>

#include "measlib/foundation/base64.h"
#include "measlib/foundation/error_codes.h"
#include "measlib/foundation/utf.h"

namespace QvMeasSrv::FormatText {
namespace {

// Only space and tab count; a line break next to a number makes the parse fail.
bool IsBlank(char c) noexcept { return c == ' ' || c == '\t'; }

// Narrows the caller's pointer and length in place, without touching the text. Text of blanks
// alone ends with length 0, which callers must check before reading a character.
void Trim(const char*& text, std::size_t& length) noexcept {
    while (length != 0 && IsBlank(*text)) {
        ++text;
        --length;
    }
    while (length != 0 && IsBlank(text[length - 1]))
        --length;
}

// `word` must be given in lower case, since only the text is folded. The folding covers A to Z and
// ignores the locale.
bool EqualsNoCase(const char* text, std::size_t length, const char* word) noexcept {
    const std::size_t n = std::strlen(word);
    if (length != n)
        return false;
    for (std::size_t i = 0; i < n; ++i) {
        char c = text[i];
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
        if (c != word[i])
            return false;
    }
    return true;
}

// The message quotes at most 64 bytes of the text, so a huge field cannot swell it, and names the
// type by its number.
Result BadValue(TypeId type, const char* text, std::size_t length) {
    std::string shown(text, length > 64 ? 64 : length);
    return Result::FromCodeString(
        ErrorCode::InvalidData,
        std::string("Text '") + shown + "' is no valid " + std::to_string(static_cast<int>(type)) + "-type value.",
        QV_HERE);
}

// 1 to 18 decimal digits and nothing else (they fit any 64-bit integer),
// eight at a time where they stand eight together: the bytes are checked
// and combined in one word. False for any other text.
bool ParseShortDigits(const char* digits, std::size_t count, std::uint64_t& value) noexcept {
    // 18 digits stay below 10^18, which fits a signed 64-bit integer with either sign, so no
    // overflow check is needed below.
    if (count == 0 || count > 18)
        return false;
    std::uint64_t v = 0;
    std::size_t i = 0;
    // The odd digits go first so that the rest is a multiple of eight: 11 digits are taken as 3,
    // then one word of 8.
    for (const std::size_t lead = count % 8; i < lead; ++i) {
        // The subtraction is unsigned, so a character below '0' wraps to a huge number and one
        // comparison catches both sides.
        const unsigned digit = static_cast<unsigned char>(digits[i]) - unsigned{'0'};
        if (digit > 9)
            return false;
        v = v * 10 + digit;
    }
    for (; i < count; i += 8) {
        std::uint64_t word = 0;
        std::memcpy(&word, digits + i, 8);
        // The arithmetic below expects the first digit in the lowest byte.
        if constexpr (std::endian::native == std::endian::big)
            word = __builtin_bswap64(word);
        // Every byte '0' to '9': high nibble 3, and adding 6 keeps it 3.
        if (((word & 0xF0F0F0F0F0F0F0F0ULL) | (((word + 0x0606060606060606ULL) & 0xF0F0F0F0F0F0F0F0ULL) >> 4)) !=
            0x3333333333333333ULL)
            return false;
        // For "12345678" the bytes become 1 to 8. The next step leaves the pairs 12, 34, 56 and 78
        // in every other byte, and the last one weights them in the upper half: 12 * 1000000 + 56
        // * 100 + 34 * 10000 + 78 = 12345678.
        word -= 0x3030303030303030ULL;
        word = word * 10 + (word >> 8);  // pairs of digits
        word = (((word & 0x000000FF000000FFULL) * (100 + (1000000ULL << 32))) +
                (((word >> 16) & 0x000000FF000000FFULL) * (1 + (10000ULL << 32)))) >>
               32;
        v = v * 100000000 + word;
    }
    value = v;
    return true;
}

// Shared body of ParseInt and ParseUInt. `value` counts only when the result is true: "12x"
// returns false, yet from_chars has already stored 12.
template <class T>
bool ParseIntegral(const char* text, std::size_t length, T& value) {
    if (length != 0 && (IsBlank(*text) || IsBlank(text[length - 1])))
        Trim(text, length);
    if (length == 0)
        return false;
    // from_chars takes no '+', so it is dropped here. A second sign must then be refused, or "+-5"
    // would read as -5. A lone "+" stays and fails below.
    if (*text == '+' && length > 1) {
        ++text;
        --length;
        if (*text == '-' || *text == '+')
            return false;
    }
    const bool negative = *text == '-';
    std::uint64_t digits = 0;
    // `negative` serves as the offset past the minus. Negative text for an unsigned type skips
    // this path and is refused by from_chars.
    if ((std::is_signed_v<T> || !negative) && ParseShortDigits(text + negative, length - negative, digits)) {
        // Negating in unsigned arithmetic wraps: 5 becomes 2^64 - 5, which the cast to a signed
        // type turns into -5.
        value = negative ? static_cast<T>(0 - digits) : static_cast<T>(digits);
        return true;
    }
    // Takes over for 19 digits and more and detects values out of range; the end check refuses
    // trailing characters.
    const auto [end, error] = std::from_chars(text, text + length, value);
    return error == std::errc() && end == text + length;
}

// Copies bytes because a field may sit at any address, aligned or not.
template <class T>
void StoreAs(void* destination, T value) {
    std::memcpy(destination, &value, sizeof value);
}

}  // namespace

void AppendInt(std::string& out, std::int64_t value) {
    // The longest text, that of the smallest value, has 20 characters. to_chars writes no NUL,
    // hence the append by end pointer.
    char text[24];
    const auto result = std::to_chars(text, text + sizeof text, value);
    out.append(text, result.ptr);
}

void AppendUInt(std::string& out, std::uint64_t value) {
    char text[24];
    const auto result = std::to_chars(text, text + sizeof text, value);
    out.append(text, result.ptr);
}

namespace {
// Handles NaN and the infinities and returns true; for a finite value it appends nothing and
// returns false. A NaN's sign is dropped.
bool AppendSpecial(std::string& out, double value) {
    if (std::isnan(value)) {
        out += "nan";
        return true;
    }
    if (std::isinf(value)) {
        out += value < 0 ? "-inf" : "inf";
        return true;
    }
    return false;
}
}  // namespace

void AppendReal(std::string& out, double value, bool scientific, int precision) {
    if (AppendSpecial(out, value))
        return;
    // The largest doubles have 309 digits before the point, so fixed notation with 100 decimals
    // needs 410 characters and does not fit. The buffer's content is unusable then, and the number
    // is formatted again.
    char text[400];
    const auto result = std::to_chars(text, text + sizeof text, value,
                                      scientific ? std::chars_format::scientific : std::chars_format::fixed, precision);
    if (result.ec != std::errc()) {
        // Fixed notation of a huge value with many digits: scientific fits.
        const auto again = std::to_chars(text, text + sizeof text, value, std::chars_format::scientific, precision);
        out.append(text, again.ptr);
        return;
    }
    out.append(text, result.ptr);
}

void AppendRealG(std::string& out, double value, int precision) {
    if (AppendSpecial(out, value))
        return;
    char text[64];
    // General format chooses the notation by the exponent: 1234567 with precision 3 gives
    // "1.23e+06".
    const auto result = std::to_chars(text, text + sizeof text, value, std::chars_format::general, precision);
    out.append(text, result.ptr);
}

void AppendRealShortest(std::string& out, double value, bool single) {
    if (AppendSpecial(out, value))
        return;
    char text[64];
    // The cast to float matters: the float nearest 0.1 prints as "0.1", but seen as a double it
    // would need "0.10000000149011612".
    const auto result = single ? std::to_chars(text, text + sizeof text, static_cast<float>(value))
                               : std::to_chars(text, text + sizeof text, value);
    out.append(text, result.ptr);
}

bool ParseInt(const char* text, std::size_t length, std::int64_t& value) { return ParseIntegral(text, length, value); }

bool ParseUInt(const char* text, std::size_t length, std::uint64_t& value) {
    return ParseIntegral(text, length, value);
}

namespace {

// Digits with at most one '.' between digits, no more than 15 digits in
// all and an optional exponent ("12", "0.125", "3.000", "1.5e-3"; see
// TakePlainDecimal); false for any other text.
bool ParsePlainDecimal(const char* digits, std::size_t rest, double& parsed) noexcept {
    // Without a sign the accepted form has at most 22 characters: 15 digits, a point, 'e', a sign
    // and 4 exponent digits. The first must be a digit because TakePlainDecimal would take a sign
    // itself, and ParseReal has already taken one.
    if (rest == 0 || rest > 23 || static_cast<unsigned char>(*digits - '0') >= 10)
        return false;
    const char* at = digits;
    // The text's end is also the readable limit, so no byte behind it is looked at. A number
    // followed by anything else is refused.
    return TakePlainDecimal(at, digits + rest, digits + rest, parsed) && at == digits + rest;
}

}  // namespace

// Tries the plain decimal first, then the words, then from_chars. The sign is taken off once at
// the start and put back on each numeric result, so "-0" keeps its negative zero.
bool ParseReal(const char* text, std::size_t length, double& value) {
    if (length != 0 && (IsBlank(*text) || IsBlank(text[length - 1])))
        Trim(text, length);
    if (length == 0)
        return false;
    bool negative = false;
    const char* digits = text;
    std::size_t rest = length;
    if (*digits == '+' || *digits == '-') {
        negative = *digits == '-';
        ++digits;
        --rest;
    }
    double plain = 0;
    // More than 16 characters hold more than 15 digits unless an exponent
    // ends them.
    bool plainLength = rest <= 16;
    // An exponent of up to four digits, with its sign and 'e', lies within the last six
    // characters. "4.51415700000001e+01" has 20 characters but only 15 digits before its 'e', so
    // it still gets the fast path.
    for (std::size_t i = rest - std::min<std::size_t>(rest, 6); !plainLength && rest <= 23 && i < rest; ++i)
        plainLength = (digits[i] | 0x20) == 'e';
    if (plainLength && ParsePlainDecimal(digits, rest, plain)) {
        value = negative ? -plain : plain;
        return true;
    }
    // The words start with a letter, numbers with a digit or a point.
    const bool word = rest != 0 && ((*digits | 0x20) == 'n' || (*digits | 0x20) == 'i');
    // NaN ignores the sign read before it.
    if (word && EqualsNoCase(digits, rest, "nan")) {
        value = std::numeric_limits<double>::quiet_NaN();
        return true;
    }
    if (word && (EqualsNoCase(digits, rest, "inf") || EqualsNoCase(digits, rest, "infinity"))) {
        value = negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
        return true;
    }
    // from_chars accepts a minus of its own, so without this "+-5" would pass. A sign with nothing
    // after it ends here too.
    if (rest == 0 || *digits == '+' || *digits == '-')
        return false;
    double parsed = 0;
    const auto [end, error] = std::from_chars(digits, digits + rest, parsed, std::chars_format::general);
    if (end != digits + rest)
        return false;
    // from_chars leaves `parsed` unchanged when out of range, so strtod supplies the value; it
    // needs the NUL that the copy adds. "1e999" becomes infinity.
    if (error == std::errc::result_out_of_range) {
        // Overflow reads as infinity, underflow as zero, as strtod gives.
        std::string copy(digits, rest);
        parsed = std::strtod(copy.c_str(), nullptr);
    } else if (error != std::errc()) {
        return false;
    }
    value = negative ? -parsed : parsed;
    return true;
}

// Checks the form only and computes no value: "5." and "1e999" pass, while ".", "nan" and empty
// text do not.
bool IsDecimalRealText(const char* text, std::size_t length) noexcept {
    Trim(text, length);
    const char* at = text;
    return SkipDecimalText(at, text + length, text + length) && at == text + length;
}

// The destination stays untouched on failure. Numeric types write just their own bytes and leave
// the rest of a larger slot alone, while the string types fill the whole slot.
Result ParseValue(TypeId type, const char* text, std::size_t length, void* destination, std::uint32_t size) {
    auto* out = static_cast<std::uint8_t*>(destination);
    auto needs = [&](std::uint32_t bytes) -> bool { return size >= bytes; };
    auto tooSmall = [&]() {
        return Result::FromCodeText(ErrorCode::InvalidSize, "Value does not fit its field.", QV_HERE);
    };
    switch (type) {
        case TypeId::BOOL: {
            if (!needs(1))
                return tooSmall();
            const char* t = text;
            std::size_t n = length;
            Trim(t, n);
            if (n == 0)
                return BadValue(type, text, length);
            // Digits count only as a single character, so "01" is refused rather than read as
            // true.
            const bool isFalse = EqualsNoCase(t, n, "false") || EqualsNoCase(t, n, "no") || (n == 1 && *t == '0');
            const bool isTrue = EqualsNoCase(t, n, "true") || EqualsNoCase(t, n, "yes") || (n == 1 && *t == '1');
            if (!isFalse && !isTrue)
                return BadValue(type, text, length);
            out[0] = isTrue ? 1 : 0;
            return Result();
        }
        case TypeId::SINT:
        case TypeId::INT:
        case TypeId::DINT:
        case TypeId::LINT: {
            // Parsed at full width and then checked against the field's own range, so "200" is a
            // valid number but a bad SINT, whose limit is 127.
            std::int64_t v = 0;
            if (!ParseInt(text, length, v))
                return BadValue(type, text, length);
            const std::uint32_t bytes = TypeId::SINT == type   ? 1
                                        : TypeId::INT == type  ? 2
                                        : TypeId::DINT == type ? 4
                                                               : 8;
            if (!needs(bytes))
                return tooSmall();
            // Eight bytes are a separate case because negating 1 << 63 would overflow.
            const std::int64_t low = bytes == 8 ? INT64_MIN : -(std::int64_t{1} << (bytes * 8 - 1));
            const std::int64_t high = bytes == 8 ? INT64_MAX : (std::int64_t{1} << (bytes * 8 - 1)) - 1;
            if (v < low || v > high)
                return BadValue(type, text, length);
            if (bytes == 1)
                StoreAs(out, static_cast<std::int8_t>(v));
            else if (bytes == 2)
                StoreAs(out, static_cast<std::int16_t>(v));
            else if (bytes == 4)
                StoreAs(out, static_cast<std::int32_t>(v));
            else
                StoreAs(out, v);
            return Result();
        }
        case TypeId::USINT:
        case TypeId::UINT:
        case TypeId::UDINT:
        case TypeId::ULINT: {
            std::uint64_t v = 0;
            if (!ParseUInt(text, length, v))
                return BadValue(type, text, length);
            const std::uint32_t bytes = TypeId::USINT == type   ? 1
                                        : TypeId::UINT == type  ? 2
                                        : TypeId::UDINT == type ? 4
                                                                : 8;
            if (!needs(bytes))
                return tooSmall();
            // The test for fewer than 8 bytes must come first, since shifting by 64 bits is
            // undefined. For one byte the limit is 256 - 1 = 255.
            if (bytes < 8 && v > (std::uint64_t{1} << (bytes * 8)) - 1)
                return BadValue(type, text, length);
            if (bytes == 1)
                StoreAs(out, static_cast<std::uint8_t>(v));
            else if (bytes == 2)
                StoreAs(out, static_cast<std::uint16_t>(v));
            else if (bytes == 4)
                StoreAs(out, static_cast<std::uint32_t>(v));
            else
                StoreAs(out, v);
            return Result();
        }
        case TypeId::REAL:
        case TypeId::LREAL: {
            double v = 0;
            if (!ParseReal(text, length, v))
                return BadValue(type, text, length);
            if (type == TypeId::REAL) {
                if (!needs(4))
                    return tooSmall();
                StoreAs(out, static_cast<float>(v));
            } else {
                if (!needs(8))
                    return tooSmall();
                StoreAs(out, v);
            }
            return Result();
        }
        case TypeId::COMPLEX:
        case TypeId::LCOMPLEX: {
            // "re+imj" or "re-imj": the sign that starts the imaginary part is the
            // last '+' or '-' not directly after an exponent letter.
            const char* t = text;
            std::size_t n = length;
            Trim(t, n);
            if (n < 2 || t[n - 1] != 'j')
                return BadValue(type, text, length);
            --n;
            std::size_t split = 0;
            // Runs from the end and stops before index 0, where a sign belongs to the real part.
            // In "1e-3-2e+1j" the '+' follows an 'e' and is passed over, the '-' at index 4
            // splits, giving 0.001 and -20.
            for (std::size_t i = n; i-- > 1;) {
                if ((t[i] == '+' || t[i] == '-') && t[i - 1] != 'e' && t[i - 1] != 'E') {
                    split = i;
                    break;
                }
            }
            double re = 0;
            double im = 0;
            // A split of 0 means that no second sign was found, so "5j" is refused; "1+j" fails
            // too, as a sign alone is no number. The sign is handed on with the imaginary part.
            if (split == 0 || !ParseReal(t, split, re) || !ParseReal(t + split, n - split, im))
                return BadValue(type, text, length);
            if (type == TypeId::COMPLEX) {
                if (!needs(8))
                    return tooSmall();
                // Real part first, the imaginary part directly behind it.
                StoreAs(out, static_cast<float>(re));
                StoreAs(out + 4, static_cast<float>(im));
            } else {
                if (!needs(16))
                    return tooSmall();
                StoreAs(out, re);
                StoreAs(out + 8, im);
            }
            return Result();
        }
        case TypeId::STRING: {
            if (size == 0)
                return tooSmall();
            // Keeps the last byte for the NUL: a slot of 8 takes 7 bytes and cuts the rest without
            // an error. Blanks are kept. The check for size 0 above stops size - 1 from wrapping.
            const std::size_t n = length < size - 1 ? length : size - 1;
            std::memcpy(out, text, n);
            std::memset(out + n, 0, size - n);
            return Result();
        }
        case TypeId::WSTRING: {
            if (size < 2)
                return tooSmall();
            std::u16string units;
            Utf8ToUtf16(text, length, units);
            // Room in 16-bit units, less one for the terminator. An odd size rounds down: 7 bytes
            // hold 2 units, and the remaining 3 bytes are zeroed.
            const std::size_t room = size / 2 - 1;
            const std::size_t n = units.size() < room ? units.size() : room;
            std::memcpy(out, units.data(), n * 2);
            std::memset(out + n * 2, 0, size - n * 2);
            return Result();
        }
        default: {
            if (size == 0)
                return tooSmall();
            const char* t = text;
            std::size_t n = length;
            Trim(t, n);
            // Decoded into a buffer of its own, so a wrong length is found before the destination
            // changes. Base64 yields fewer bytes than it has characters, so n bytes are enough.
            std::string decoded(n, '\0');
            const std::size_t got = Base64Decode(t, n, decoded.data(), decoded.size());
            // The decoded length must match the slot exactly; nothing is cut or padded as it is
            // for strings.
            if (got != size)
                return BadValue(type, text, length);
            std::memcpy(out, decoded.data(), size);
            return Result();
        }
    }
}

}  // namespace QvMeasSrv::FormatText
