// Typed value text conversion.
//
// Numbers in the default formats take a fast path (std::to_chars and
// std::from_chars with the exact printf/scanf semantics of those formats in
// the C locale); a caller's own format goes through snprintf/sscanf after it
// has been checked. Every read of the text is bounded by its length.
#include "measlib/foundation/value_text.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string_view>
#include <type_traits>

#include "measlib/foundation/base64.h"
#include "measlib/foundation/error_codes.h"
#include "measlib/foundation/strings.h"
#include "measlib/foundation/utf.h"

namespace QvMeasSrv {
namespace {

// --- type properties -----------------------------------------------------------

enum class NumberKind { None, Signed, Unsigned, Floating, Complex };

// Tells how a type is converted: kind picks the scanner and printer, and size is the number of
// bytes copied. For a complex type it covers both parts.
struct NumberType {
    NumberKind kind;
    std::size_t size;  // bytes of the value
};

// Kind None sends a type on to the BOOL, text or Base64 handling of the callers. The sizes are
// used as memcpy lengths, so they must match the C++ types that PrintDefault and PrintWithFormat
// load.
NumberType NumberTypeOf(TypeId type) noexcept {
    switch (type) {
        case TypeId::SINT: return {NumberKind::Signed, 1};
        case TypeId::INT: return {NumberKind::Signed, 2};
        case TypeId::DINT: return {NumberKind::Signed, 4};
        case TypeId::LINT: return {NumberKind::Signed, 8};
        case TypeId::USINT: return {NumberKind::Unsigned, 1};
        case TypeId::UINT: return {NumberKind::Unsigned, 2};
        case TypeId::UDINT: return {NumberKind::Unsigned, 4};
        case TypeId::ULINT: return {NumberKind::Unsigned, 8};
        case TypeId::REAL: return {NumberKind::Floating, 4};
        case TypeId::LREAL: return {NumberKind::Floating, 8};
        case TypeId::COMPLEX: return {NumberKind::Complex, 8};
        case TypeId::LCOMPLEX: return {NumberKind::Complex, 16};
        default: return {NumberKind::None, 0};
    }
}

// typeFormat must not be null once the caller gives a format, because strcmp reads it. Callers
// therefore make sure that the type is a number before they ask.
bool IsDefaultFormat(const char* format, const char* typeFormat) noexcept {
    return format == nullptr || format[0] == '\0' || std::strcmp(format, typeFormat) == 0;
}

// --- caller formats ----------------------------------------------------------------

// Checks a caller's printf or scanf format: every conversion must be a numeric
// one of the given family (integer or floating point), no positional
// arguments, no pointer conversions, and no more arguments consumed than
// `arguments`. Returns false for anything else.
bool CheckFormat(const char* format, bool scan, bool floating, int arguments) noexcept {
    // Counts what the call would take from its argument list. A printf star for width or precision
    // takes one argument of its own, so %.*f counts as two and is refused for a single number; a
    // suppressed scanf conversion such as %*d counts as none.
    int consumed = 0;
    for (const char* p = format; *p != '\0'; ++p) {
        if (*p != '%')
            continue;
        ++p;
        if (*p == '%')
            continue;
        bool assigns = true;
        if (scan) {
            if (*p == '*') {
                assigns = false;
                ++p;
            }
            while (*p >= '0' && *p <= '9')
                ++p;
            // A form such as %1$d picks its argument by number, and the m modifier stores a
            // pointer to memory that scanf allocates. Neither fits the fixed targets used here.
            if (*p == '$' || *p == 'm')
                return false;
        } else {
            // strchr also finds the terminating NUL of its list, so without the first test this
            // loop would run past the end of the format.
            while (*p != '\0' && std::strchr("-+ #0'I", *p) != nullptr)
                ++p;
            if (*p == '*') {
                ++consumed;
                ++p;
            }
            while (*p >= '0' && *p <= '9')
                ++p;
            if (*p == '$')
                return false;
            if (*p == '.') {
                ++p;
                if (*p == '*') {
                    ++consumed;
                    ++p;
                }
                while (*p >= '0' && *p <= '9')
                    ++p;
            }
        }
        // Length modifiers.
        if (*p == 'h' || *p == 'l') {
            // A second equal letter belongs to the same modifier, as in hh and ll.
            const char m = *p++;
            if (*p == m)
                ++p;
        } else if (*p == 'L' || *p == 'q' || *p == 'j' || *p == 'z' || *p == 't') {
            if (!scan && *p == 'L')
                return false;  // a long double argument is never passed
            ++p;
        }
        const char conversion = *p;
        // Has to come before the strchr tests, which would accept a NUL as a match. A format that
        // ends in a bare percent sign is refused here, before the loop can step over its end.
        if (conversion == '\0')
            return false;
        const bool integerConversion = std::strchr("diouxX", conversion) != nullptr;
        const bool floatConversion = std::strchr("eEfFgGaA", conversion) != nullptr;
        // Everything in neither list is refused as well, among them %s, %c, %n, %p and scan sets.
        if (floating ? !floatConversion : !integerConversion)
            return false;
        if (assigns)
            ++consumed;
    }
    // Fewer conversions than arguments are accepted, so a format of plain text alone passes.
    return consumed <= arguments;
}

// A NUL-terminated copy of a bounded text, on the stack when it is short.
class TerminatedText {
  public:
    TerminatedText(const char* text, std::size_t length) {
        // The comparison leaves room for the NUL: up to 127 bytes stay in small_, and 128 or more
        // go to the string.
        if (length < sizeof small_) {
            std::memcpy(small_, text, length);
            small_[length] = '\0';
            data_ = small_;
        } else {
            large_.assign(text, length);
            data_ = large_.c_str();
        }
    }
    const char* c_str() const noexcept { return data_; }

  private:
    char small_[128];
    std::string large_;
    // Points into small_ or large_ of this same object, so the object has to stay where it was
    // built for as long as c_str() is in use.
    const char* data_;
};

// Room for any scanf conversion's output, so that a caller's length modifier
// can never write past it.
union ScanTarget {
    long double floating;
    std::uint64_t words[2];
    unsigned char bytes[16];
};

// --- fast number scanning ------------------------------------------------------------

bool IsBlankChar(char c) noexcept { return c == ' ' || (c >= '\t' && c <= '\r'); }

// Skips the white space that scanf skips in the C locale. The result may be end, so callers
// compare before they read through it.
const char* SkipWhite(const char* p, const char* end) noexcept {
    while (p < end && IsBlankChar(*p))
        ++p;
    return p;
}

// The value "%lld" / "%llu" give for the text (strtoll / strtoull semantics:
// saturation, unsigned negation), as 64 bits. False when nothing converts.
bool ScanInteger(const char* p, const char* end, bool isSigned, std::uint64_t& bits) noexcept {
    p = SkipWhite(p, end);
    bool negative = false;
    if (p < end && (*p == '+' || *p == '-')) {
        negative = *p == '-';
        ++p;
    }
    // The cast turns characters below '0' into large values (a slash becomes 255), so one
    // comparison tests both bounds. A sign with no digit after it converts nothing.
    if (p == end || static_cast<unsigned char>(*p - '0') > 9)
        return false;
    // Up to 19 digits cannot overflow 64 bits; only longer runs are checked.
    std::uint64_t magnitude = 0;
    bool overflow = false;
    // Nineteen nines are 9999999999999999999, still below the 64-bit maximum of
    // 18446744073709551615, so the first loop can do without checks. Leading zeros count towards
    // the 19, which merely moves later digits into the checked loop.
    const char* const safeEnd = end - p > 19 ? p + 19 : end;
    for (; p < safeEnd; ++p) {
        const auto digit = static_cast<unsigned char>(*p - '0');
        if (digit > 9)
            break;
        magnitude = magnitude * 10 + digit;
    }
    for (; p < end; ++p) {
        const auto digit = static_cast<unsigned char>(*p - '0');
        if (digit > 9)
            break;
        // The built-ins store the wrapped result and report the overflow. Combining with |= keeps
        // an earlier report when a later digit happens to fit again.
        overflow |= __builtin_mul_overflow(magnitude, 10u, &magnitude);
        overflow |= __builtin_add_overflow(magnitude, digit, &magnitude);
    }
    constexpr std::uint64_t kSignedMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    if (isSigned) {
        std::int64_t value;
        if (negative) {
            // The negative side reaches one further: a magnitude of 9223372036854775808 is exactly
            // the minimum. Subtracting from zero in unsigned arithmetic gives its bits without a
            // signed overflow.
            value = (overflow || magnitude > kSignedMax + 1) ? std::numeric_limits<std::int64_t>::min()
                                                             : static_cast<std::int64_t>(0 - magnitude);
        } else {
            value = (overflow || magnitude > kSignedMax) ? std::numeric_limits<std::int64_t>::max()
                                                         : static_cast<std::int64_t>(magnitude);
        }
        bits = static_cast<std::uint64_t>(value);
    } else {
        // A minus sign wraps around, so -1 gives 18446744073709551615. An overflow gives the
        // maximum whatever the sign.
        bits = overflow ? std::numeric_limits<std::uint64_t>::max() : (negative ? 0 - magnitude : magnitude);
    }
    return true;
}

bool IsHexDigitChar(char c) noexcept { return IsHexDigit(c); }

// The value "%g" (float) or "%lg" (double) give for the text. False when
// nothing converts.
template <class T>
bool ScanFloating(const char* p, const char* end, T& out) noexcept {
    p = SkipWhite(p, end);
    const char* start = p;
    // The sign is taken by hand because std::from_chars accepts no plus. It would accept a minus,
    // though, so a second sign is refused below; otherwise --5 would read as 5.
    bool negative = false;
    if (p < end && (*p == '+' || *p == '-')) {
        negative = *p == '-';
        ++p;
    }
    if (p == end || *p == '+' || *p == '-')
        return false;
    T value{};
    std::from_chars_result parsed;
    // std::from_chars does not accept the 0x prefix, so it is recognized and skipped here. It
    // counts only with a hexadecimal digit behind it, directly or after a point: 0x.8 is 0.5,
    // while 0xg reads as the plain 0 before the x.
    const bool hex = end - p > 2 && p[0] == '0' && (p[1] == 'x' || p[1] == 'X') &&
                     (IsHexDigitChar(p[2]) || (p[2] == '.' && end - p > 3 && IsHexDigitChar(p[3])));
    if (hex) {
        parsed = std::from_chars(p + 2, end, value, std::chars_format::hex);
    } else {
        parsed = std::from_chars(p, end, value, std::chars_format::general);
    }
    if (parsed.ec == std::errc::invalid_argument)
        return false;
    if (parsed.ec == std::errc::result_out_of_range) {
        // Overflow and underflow: the C conversion's saturated or denormal value.
        const TerminatedText copy(start, static_cast<std::size_t>(parsed.ptr - start));
        // std::from_chars leaves value unchanged when the number is out of range, so the C
        // function converts it again. The copy starts at the sign, and the result needs no
        // negation: -1e999 gives minus infinity. float needs strtof because 1e39 is too large for
        // a float but not for a double.
        if constexpr (std::is_same_v<T, float>) {
            out = std::strtof(copy.c_str(), nullptr);
        } else {
            out = std::strtod(copy.c_str(), nullptr);
        }
        return true;
    }
    // Negating the value, rather than subtracting it from zero, keeps the sign of a zero: -0 reads
    // as negative zero.
    out = negative ? -value : value;
    return true;
}

// --- fast number printing --------------------------------------------------------------

// Longest text of a number in its default format ("-1.23456789012345e-308").
constexpr std::size_t kMaxNumberText = 32;

// Prints the value with the type's default format into `buffer` (at least
// kMaxNumberText bytes); returns the length.
std::size_t PrintDefault(TypeId type, const void* source, char* buffer) noexcept {
    // No NUL is written, so callers work with the returned length or add one themselves. A type
    // outside the list below gives length 0.
    char* const end = buffer + kMaxNumberText;
    std::to_chars_result printed{buffer, std::errc()};
    // The argument only names the type to load. Copying the bytes means that source needs no
    // particular alignment.
    auto load = [source](auto value) {
        std::memcpy(&value, source, sizeof value);
        return value;
    };
    switch (type) {
        // std::to_chars treats an int8_t as a number, not as a character: -5 gives the two
        // characters of "-5".
        case TypeId::SINT: printed = std::to_chars(buffer, end, load(std::int8_t{})); break;
        case TypeId::INT: printed = std::to_chars(buffer, end, load(std::int16_t{})); break;
        case TypeId::DINT: printed = std::to_chars(buffer, end, load(std::int32_t{})); break;
        case TypeId::LINT: printed = std::to_chars(buffer, end, load(std::int64_t{})); break;
        case TypeId::USINT: printed = std::to_chars(buffer, end, load(std::uint8_t{})); break;
        case TypeId::UINT: printed = std::to_chars(buffer, end, load(std::uint16_t{})); break;
        case TypeId::UDINT: printed = std::to_chars(buffer, end, load(std::uint32_t{})); break;
        case TypeId::ULINT: printed = std::to_chars(buffer, end, load(std::uint64_t{})); break;
        case TypeId::REAL:
            // The precisions 9 and 15 repeat those of TypeIdPrintFormat and must change together
            // with them, because IsDefaultFormat sends a caller's equal format here too. A float
            // 0.1 prints as 0.100000001.
            printed = std::to_chars(buffer, end, static_cast<double>(load(float{})), std::chars_format::general, 9);
            break;
        case TypeId::LREAL: printed = std::to_chars(buffer, end, load(double{}), std::chars_format::general, 15); break;
        default: break;
    }
    return static_cast<std::size_t>(printed.ptr - buffer);
}

// Copies a printed number into the caller's buffer the way snprintf does.
void DeliverNumberText(const char* text, std::size_t length, char* destination, std::size_t* size) noexcept {
    // One byte is kept for the NUL. The text 12345 with room for 4 delivers 123, and *size still
    // becomes 5, so the caller can tell that the text was cut.
    if (destination != nullptr && *size != 0) {
        const std::size_t n = std::min(length, *size - 1);
        std::memcpy(destination, text, n);
        destination[n] = '\0';
    }
    *size = length;
}

// Prints one number with a checked caller format.
int PrintWithFormat(TypeId type, const void* source, char* destination, std::size_t capacity,
                    const char* format) noexcept {
    auto load = [source](auto value) {
        std::memcpy(&value, source, sizeof value);
        return value;
    };
    switch (type) {
        case TypeId::SINT: return std::snprintf(destination, capacity, format, static_cast<int>(load(std::int8_t{})));
        case TypeId::INT: return std::snprintf(destination, capacity, format, static_cast<int>(load(std::int16_t{})));
        case TypeId::DINT: return std::snprintf(destination, capacity, format, static_cast<int>(load(std::int32_t{})));
        case TypeId::LINT:
            // int64_t is long on some platforms, while the type's own format %lld reads a long
            // long, hence the cast.
            return std::snprintf(destination, capacity, format, static_cast<long long>(load(std::int64_t{})));
        case TypeId::USINT:
            return std::snprintf(destination, capacity, format, static_cast<unsigned>(load(std::uint8_t{})));
        case TypeId::UINT:
            return std::snprintf(destination, capacity, format, static_cast<unsigned>(load(std::uint16_t{})));
        case TypeId::UDINT:
            return std::snprintf(destination, capacity, format, static_cast<unsigned>(load(std::uint32_t{})));
        case TypeId::ULINT:
            return std::snprintf(destination, capacity, format, static_cast<unsigned long long>(load(std::uint64_t{})));
        case TypeId::REAL: return std::snprintf(destination, capacity, format, static_cast<double>(load(float{})));
        case TypeId::LREAL: return std::snprintf(destination, capacity, format, load(double{}));
        // The real part lies first in memory and is passed first. snprintf ignores arguments that
        // the format does not use, so a format with a single conversion prints the real part
        // alone.
        case TypeId::COMPLEX: {
            float parts[2];
            std::memcpy(parts, source, sizeof parts);
            return std::snprintf(destination, capacity, format, static_cast<double>(parts[0]),
                                 static_cast<double>(parts[1]));
        }
        case TypeId::LCOMPLEX: {
            double parts[2];
            std::memcpy(parts, source, sizeof parts);
            return std::snprintf(destination, capacity, format, parts[0], parts[1]);
        }
        // Negative like a failure of snprintf itself, so that the caller needs one test for both.
        default: return -1;
    }
}

Result InvalidFormat(const SourceLocation& location) {
    return Result::FromCodeText(ErrorCode::InvalidParameter, "Invalid format string.", location);
}

// --- from text -------------------------------------------------------------------------

// Bytes of the text before its first NUL, at most `length`.
std::size_t TextLength(const char* text, std::size_t length) noexcept {
    const void* nul = std::memchr(text, '\0', length);
    return nul != nullptr ? static_cast<std::size_t>(static_cast<const char*>(nul) - text) : length;
}

// The end of a scan that converted nothing: white space only reads as zero,
// anything else fails.
Result NothingConverted(const char* text, const char* end, NumberType number, void* destination, std::size_t* size) {
    // A NUL ends the text just as end does, because the fast path passes the full length without
    // looking for one. Three blanks read as zero, while a blank followed by x is an error.
    const char* p = SkipWhite(text, end);
    if (p != end && *p != '\0') {
        return Result::FromCodeText(ErrorCode::Unspecified, "Failed to scan arithmetic value from string.", QV_HERE);
    }
    std::memset(destination, 0, number.size);
    *size = number.size;
    return Result();
}

// Answers a size query first, then checks the room, handles empty text and converts. A default
// format goes to the scanners above; another one is checked and given to sscanf. With the default
// format, whatever follows the number is ignored: "12 V" gives 12. size must not be null.
Result NumberFromString(TypeId type, NumberType number, const char* text, std::size_t length, void* destination,
                        std::size_t* size, const char* format) {
    if (text == nullptr)
        return Result::FromCodeText(ErrorCode::InvalidParameter, "Source string is empty.", QV_HERE);
    // A size query looks no further at the text, so it succeeds even for text that would not
    // convert.
    if (destination == nullptr || *size == 0) {
        *size = number.size;
        return Result();
    }
    if (*size < number.size) {
        return Result::FromCodeText(ErrorCode::InvalidSize, "Destination buffer is too small.", QV_HERE);
    }
    if (length == 0 || text[0] == '\0') {
        // Clears all the room the caller gave, not just the value, and leaves *size as it was.
        // NothingConverted, by contrast, clears and reports number.size bytes.
        std::memset(destination, 0, *size);
        return Result();
    }
    // The scans stop at a NUL by themselves (it is no number character), so the
    // fast path needs no length measurement.
    const char* end = text + length;
    const bool floating = number.kind == NumberKind::Floating;
    if (format == nullptr || format[0] == '\0' || std::strcmp(format, TypeIdScanFormat(type)) == 0) {
        bool converted;
        if (type == TypeId::REAL) {
            // Converted in a local variable and copied, because destination need not be aligned
            // for the type.
            float value = 0;
            converted = ScanFloating(text, end, value);
            if (converted)
                std::memcpy(destination, &value, sizeof value);
        } else if (type == TypeId::LREAL) {
            double value = 0;
            converted = ScanFloating(text, end, value);
            if (converted)
                std::memcpy(destination, &value, sizeof value);
        } else {
            std::uint64_t bits = 0;
            // The scan always yields 64 bits, and the copy keeps the low ones without a range
            // check: 300 (0x12C) read as SINT stores 0x2C, which is 44.
            converted = ScanInteger(text, end, number.kind == NumberKind::Signed, bits);
            if (converted)
                std::memcpy(destination, &bits, number.size);  // the low bytes (little-endian)
        }
        if (!converted)
            return NothingConverted(text, end, number, destination, size);
        *size = number.size;
        return Result();
    }
    // sscanf needs a NUL-terminated text and would stop at the first NUL anyway, so the length is
    // cut there before the copy is made.
    const std::size_t textLength = TextLength(text, length);
    end = text + textLength;
    // Comes before the format check, so blank text reads as zero whatever format was given.
    if (SkipWhite(text, end) == end)
        return NothingConverted(text, end, number, destination, size);
    if (!CheckFormat(format, true, floating, 1))
        return InvalidFormat(QV_HERE);
    const TerminatedText copy(text, textLength);
    ScanTarget target{};
    // sscanf returns 0 when the text does not match and a negative value when it ends too early.
    // Only a positive count means that target was written.
    if (std::sscanf(copy.c_str(), format, &target) > 0) {
        std::memcpy(destination, target.bytes, number.size);
    } else {
        // Second chance: the text as a plain 64-bit integer.
        std::uint64_t bits = 0;
        // Floating types use the signed reading as well, so that a text of -3 becomes -3.0 through
        // the int64_t casts below.
        const bool isSigned = number.kind != NumberKind::Unsigned;
        if (!ScanInteger(text, end, isSigned, bits))
            return NothingConverted(text, end, number, destination, size);
        if (type == TypeId::REAL) {
            const auto value = static_cast<float>(static_cast<std::int64_t>(bits));
            std::memcpy(destination, &value, sizeof value);
        } else if (type == TypeId::LREAL) {
            const auto value = static_cast<double>(static_cast<std::int64_t>(bits));
            std::memcpy(destination, &value, sizeof value);
        } else {
            std::memcpy(destination, &bits, number.size);
        }
    }
    *size = number.size;
    return Result();
}

// Both parts are read by sscanf in one call, also in the default format. There 1-2j gives 1 and
// -2: the minus sign ends the first number and starts the second, and the j is left unread.
Result ComplexFromString(TypeId type, NumberType number, const char* text, std::size_t length, void* destination,
                         std::size_t* size, const char* format) {
    if (text == nullptr)
        return Result::FromCode(ErrorCode::InvalidParameter);
    if (destination == nullptr || *size == 0) {
        *size = number.size;
        return Result();
    }
    if (*size < number.size) {
        return Result::FromCodeText(ErrorCode::InvalidSize, "Destination buffer is too small.", QV_HERE);
    }
    const std::size_t textLength = TextLength(text, length);
    // Only a text of length zero reads as zero. Blanks alone make sscanf fail below and give an
    // error, unlike in NumberFromString.
    if (textLength == 0) {
        std::memset(destination, 0, *size);
        return Result();
    }
    const char* typeFormat = TypeIdScanFormat(type);
    if (format == nullptr || format[0] == '\0')
        format = typeFormat;
    if (std::strcmp(format, typeFormat) != 0 && !CheckFormat(format, true, true, 2))
        return InvalidFormat(QV_HERE);
    const TerminatedText copy(text, textLength);
    // Both start at zero, and one converted number is enough for success, so a text of 5 gives the
    // real part 5 and the imaginary part 0.
    ScanTarget real{}, imaginary{};
    if (std::sscanf(copy.c_str(), format, &real, &imaginary) <= 0) {
        return Result::FromCodeText(ErrorCode::Unspecified, "Failed to convert string to complex.", QV_HERE);
    }
    // The real part goes first and the imaginary part right behind it, the layout that
    // PrintWithFormat reads back.
    const std::size_t part = number.size / 2;
    std::memcpy(destination, real.bytes, part);
    std::memcpy(static_cast<unsigned char*>(destination) + part, imaginary.bytes, part);
    *size = number.size;
    return Result();
}

// Works from the length and the padding alone; whether the characters are valid Base64 is left to
// the decoder. Padded and unpadded text are both covered.
std::size_t DecodedBase64Size(const char* text, std::size_t length) noexcept {
    // A short text can only be an unpadded group: 2 characters carry 1 byte, 3 carry 2, and a
    // single one carries none.
    if (length < 4)
        return length == 0 ? 0 : length - 1;
    switch (length % 4) {
        case 0: {
            std::size_t n = 3 * (length / 4);
            // Each padding character takes one byte off: "TQ==" has 3 - 1 - 1 = 1. The length is
            // at least 4 here, so both reads stay inside the text.
            if (text[length - 1] == '=')
                --n;
            if (text[length - 2] == '=')
                --n;
            return n;
        }
        // An unpadded tail adds its own bytes: 6 characters give 3 + 1 = 4 and 7 give 3 + 2 = 5. A
        // remainder of 1 cannot carry a byte, and the whole text then counts as 0.
        case 2: return 3 * (length / 4) + 1;
        case 3: return 3 * (length / 4) + 2;
        default: return 0;
    }
}

}  // namespace

// Picks the conversion by type: numbers, BOOL, the two text types, and Base64 for the rest. On
// entry *size is the room in destination; a null destination or a *size of zero asks for the size
// needed.
Result ValueFromString(TypeId type, const char* text, std::size_t length, void* destination, std::size_t* size,
                       const char* format) {
    // The number helpers read *size without a test of their own, so this check has to stay ahead
    // of them.
    if (size == nullptr)
        return Result::FromCodeText(ErrorCode::InvalidParameter, "Size is null.", QV_HERE);
    const NumberType number = NumberTypeOf(type);
    switch (number.kind) {
        case NumberKind::Signed:
        case NumberKind::Unsigned:
        case NumberKind::Floating: return NumberFromString(type, number, text, length, destination, size, format);
        case NumberKind::Complex: return ComplexFromString(type, number, text, length, destination, size, format);
        case NumberKind::None: break;
    }
    if (type == TypeId::BOOL)
        return ParseBoolText(text, length, destination, size);
    // Numbers and BOOL have returned by now and read an empty text as zero; for the remaining
    // types it is an error.
    if (text == nullptr || length == 0) {
        return Result::FromCodeText(ErrorCode::InvalidParameter, "Source string is empty.", QV_HERE);
    }
    const bool hasDestination = destination != nullptr && *size != 0;
    if (type == TypeId::STRING) {
        if (hasDestination) {
            // Text that is too long is cut to the room without an error, and no NUL is added.
            // *size tells how much was copied.
            const std::size_t n = std::min(*size, length);
            std::memcpy(destination, text, n);
            *size = n;
        } else {
            *size = length;
        }
        return Result();
    }
    if (type == TypeId::WSTRING) {
        std::u16string units;
        Utf8ToUtf16(text, length, units);
        // Sizes are in bytes, not units: three ASCII characters need 6.
        const std::size_t bytes = 2 * units.size();
        if (hasDestination) {
            const std::size_t n = std::min(*size, bytes);
            std::memcpy(destination, units.data(), n);
            *size = n;
        } else {
            *size = bytes;
        }
        return Result();
    }
    // Every other type: Base64.
    const std::size_t decoded = DecodedBase64Size(text, length);
    if (!hasDestination) {
        *size = decoded;
        return Result();
    }
    // Binary data is never cut to fit, unlike the text types above.
    if (*size < decoded) {
        return Result::FromCodeText(ErrorCode::InvalidSize, "Destination buffer is too small.", QV_HERE);
    }
    // The decoder must deliver exactly the size worked out from the length and padding; a
    // different count is reported as invalid Base64.
    if (Base64Decode(text, length, destination, *size) != decoded) {
        return Result::FromCodeText(ErrorCode::InvalidFormat, "Failed to decode base64.", QV_HERE);
    }
    *size = decoded;
    return Result();
}

// The reverse of ValueFromString, with different rules when room is short. BOOL and Base64 fail,
// numbers are cut but report their full length, and STRING and WSTRING are cut and report what was
// copied. Only BOOL and numbers get a NUL, which *size does not count.
Result ValueToString(TypeId type, const void* source, std::size_t sourceLength, char* destination, std::size_t* size,
                     const char* format) {
    if (size == nullptr)
        return Result::FromCodeText(ErrorCode::InvalidParameter, "Size is null.", QV_HERE);
    const NumberType number = NumberTypeOf(type);
    if (type == TypeId::BOOL) {
        if (source == nullptr) {
            return Result::FromCodeText(ErrorCode::InvalidParameter, "Source buffer is empty.", QV_HERE);
        }
        if (sourceLength == 0)
            return Result::FromCodeText(ErrorCode::InvalidSize, "Source buffer is too small.", QV_HERE);
        // Only the lowest bit counts: a byte of 3 prints as true and one of 2 as false.
        const bool value = (*static_cast<const unsigned char*>(source) & 1) != 0;
        const std::string_view text = value ? "true" : "false";
        if (destination != nullptr) {
            // The NUL needs a byte of its own, so "true" takes 5. A destination with a *size of
            // zero fails here, while the other types treat it as a size query.
            if (*size <= text.size()) {
                return Result::FromCodeText(ErrorCode::InvalidSize, "Destination buffer is too small.", QV_HERE);
            }
            std::memcpy(destination, text.data(), text.size());
            destination[text.size()] = '\0';
        }
        *size = text.size();
        return Result();
    }
    if (number.kind != NumberKind::None) {
        if (source == nullptr) {
            return Result::FromCodeText(ErrorCode::InvalidParameter, "Source buffer is empty.", QV_HERE);
        }
        // A longer source is accepted, and only its first number.size bytes are read.
        if (sourceLength < number.size) {
            return Result::FromCodeText(ErrorCode::InvalidSize, "Source buffer is too small.", QV_HERE);
        }
        const char* typeFormat = TypeIdPrintFormat(type);
        // PrintDefault handles a single number, so complex values go through snprintf even in
        // their default format.
        if (number.kind != NumberKind::Complex && IsDefaultFormat(format, typeFormat)) {
            // PrintDefault may use kMaxNumberText bytes and the NUL comes after them, so the room
            // has to be larger than that, not equal.
            if (destination != nullptr && *size > kMaxNumberText) {
                const std::size_t length = PrintDefault(type, source, destination);
                destination[length] = '\0';
                *size = length;
                return Result();
            }
            // With less room or none, the number is printed in full on the side and then delivered
            // as far as it fits. This also answers the size query.
            char buffer[kMaxNumberText];
            DeliverNumberText(buffer, PrintDefault(type, source, buffer), destination, size);
            return Result();
        }
        if (format == nullptr || format[0] == '\0')
            format = typeFormat;
        // A complex value may use up to two floating-point conversions, any other number one of
        // its own family.
        const bool isComplex = number.kind == NumberKind::Complex;
        if (std::strcmp(format, typeFormat) != 0 &&
            !CheckFormat(format, false, isComplex || number.kind == NumberKind::Floating, isComplex ? 2 : 1)) {
            return InvalidFormat(QV_HERE);
        }
        const std::size_t capacity = destination != nullptr ? *size : 0;
        // With a capacity of 0 snprintf only counts. It returns the full length even when the text
        // was cut, so a *size not below the given capacity tells the caller to come back with more
        // room.
        const int printed = PrintWithFormat(type, source, capacity != 0 ? destination : nullptr, capacity, format);
        if (printed < 0) {
            return Result::FromCodeText(
                ErrorCode::Unspecified,
                isComplex ? "Failed to convert complex to string." : "Failed to print arithmetic value to string.",
                QV_HERE);
        }
        *size = static_cast<std::size_t>(printed);
        return Result();
    }
    // A length of zero is refused for all remaining types, so an empty STRING gives an error and
    // not an empty text.
    if (source == nullptr || sourceLength == 0) {
        return Result::FromCodeText(ErrorCode::InvalidParameter, "Source buffer is empty.", QV_HERE);
    }
    const bool hasDestination = destination != nullptr && *size != 0;
    if (type == TypeId::STRING) {
        if (hasDestination) {
            const std::size_t n = std::min(*size, sourceLength);
            std::memcpy(destination, source, n);
            *size = n;
        } else {
            *size = sourceLength;
        }
        return Result();
    }
    if (type == TypeId::WSTRING) {
        // The whole text is converted even for a size query, because its UTF-8 length is known
        // only afterwards.
        std::string text;
        // sourceLength counts bytes, so it is halved to get units; an odd last byte is left out.
        Utf16ToUtf8(static_cast<const char16_t*>(source), sourceLength / 2, text);
        if (hasDestination) {
            const std::size_t n = std::min(*size, text.size());
            std::memcpy(destination, text.data(), n);
            *size = n;
        } else {
            *size = text.size();
        }
        return Result();
    }
    // Each group of three bytes, even a partial one, takes four characters: 1 byte gives 4 and 4
    // bytes give 8. No room for a NUL is included.
    const std::size_t textLength = 4 * ((sourceLength + 2) / 3);
    if (!hasDestination) {
        *size = textLength;
        return Result();
    }
    if (*size < textLength) {
        return Result::FromCodeText(ErrorCode::InvalidSize, "Destination buffer is too small.", QV_HERE);
    }
    if (Base64Encode(source, sourceLength, destination, *size) != textLength) {
        return Result::FromCodeText(ErrorCode::InvalidFormat, "Failed to encode base64.", QV_HERE);
    }
    *size = textLength;
    return Result();
}

Result ValueToStdString(TypeId type, const void* source, std::size_t sourceLength, std::string& out,
                        const char* format) {
    const NumberType number = NumberTypeOf(type);
    // The kind is tested before IsDefaultFormat runs, because other types may have no format to
    // compare with. A null or short source falls through, so that ValueToString reports the error.
    if (number.kind != NumberKind::None && number.kind != NumberKind::Complex && source != nullptr &&
        sourceLength >= number.size && IsDefaultFormat(format, TypeIdPrintFormat(type))) {
        // One conversion instead of a size query and a second print.
        char buffer[kMaxNumberText];
        out.assign(buffer, PrintDefault(type, source, buffer));
        return Result();
    }
    std::size_t needed = 0;
    QV_TRY(ValueToString(type, source, sourceLength, nullptr, &needed, format));
    // The extra byte is for the NUL that BOOL and numbers write: "true" would fail with room for
    // 4. The last resize removes it again.
    out.resize(needed + 1);
    std::size_t capacity = needed + 1;
    QV_TRY(ValueToString(type, source, sourceLength, out.data(), &capacity, format));
    out.resize(needed);
    return Result();
}

Result ParseBoolText(const char* text, std::size_t length, void* destination, std::size_t* size) {
    if (text == nullptr)
        return Result::FromCode(ErrorCode::InvalidParameter);
    // Tested here as well, because this function can be called without going through
    // ValueFromString.
    if (size == nullptr)
        return Result::FromCodeText(ErrorCode::InvalidParameter, "Size is null.", QV_HERE);
    if (destination == nullptr || *size == 0) {
        *size = 1;
        return Result();
    }
    // Empty text reads as false, and all the room given is cleared while *size stays as it was.
    if (length == 0 || text[0] == '\0') {
        std::memset(destination, 0, *size);
        return Result();
    }
    const std::string_view view(text, length);
    // The spellings are compared exactly, with no trimming and no other mix of cases. Any other
    // text that is not empty reads as true, "off" and "00" included.
    const bool isFalse = (length == 5 && (view == "false" || view == "False" || view == "FALSE")) ||
                         (length == 2 && (view == "NO" || view == "no")) || (length == 1 && view == "0");
    *static_cast<unsigned char*>(destination) = isFalse ? 0 : 1;
    *size = 1;
    return Result();
}

Result ParseBool(const char* text, std::size_t length, bool& out) {
    unsigned char byte = 0;
    // Must not be zero, or ParseBoolText would take the call for a size query and leave byte
    // unset.
    std::size_t size = 1;
    QV_TRY(ParseBoolText(text, length, &byte, &size));
    out = byte != 0;
    return Result();
}

Result BoolToString(bool value, std::string& out) {
    out = value ? "true" : "false";
    return Result();
}

// Always gives 36 characters: 32 upper-case digits in groups of 8, 4, 4, 4 and 12, with four
// hyphens and no braces.
Result GuidToString(const GUID& guid, std::string& out) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    char text[36];
    std::size_t o = 0;
    // Writes the highest digit first and keeps leading zeros: 0x0A with two digits shifts by 4 and
    // then by 0, giving 0A.
    auto put = [&](std::uint32_t value, int digits) {
        for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4)
            text[o++] = kDigits[(value >> shift) & 0xF];
    };
    put(guid.Data1, 8);
    text[o++] = '-';
    put(guid.Data2, 4);
    text[o++] = '-';
    put(guid.Data3, 4);
    text[o++] = '-';
    // Data4 is an array of bytes and is printed in memory order, while the fields before it are
    // printed as whole numbers. Its first two bytes form the fourth group.
    put(guid.Data4[0], 2);
    put(guid.Data4[1], 2);
    text[o++] = '-';
    for (int i = 2; i < 8; ++i)
        put(guid.Data4[i], 2);
    // text has no terminating NUL, so its length has to be passed.
    out.assign(text, sizeof text);
    return Result();
}

// Null or empty text is not an error and gives kZeroGuid; only text that ParseGuid refuses fails.
Result ParseGuidInto(const char* text, std::size_t length, GUID& out) {
    if (text == nullptr || length == 0) {
        out = kZeroGuid;
        return Result();
    }
    if (!ParseGuid(text, length, out)) {
        return Result::FromCodeText(ErrorCode::InvalidParameter, "Invalid GUID text.", QV_HERE);
    }
    return Result();
}

ResultOr<GUID> GuidFromString(const char* text, std::size_t length) {
    GUID guid = kZeroGuid;
    QV_TRY(ParseGuidInto(text, length, guid));
    return guid;
}

ResultOr<GUID> GuidFromString(const std::string& text) { return GuidFromString(text.data(), text.size()); }

// Without a format the value prints as plain decimal digits. A caller's format must hold integer
// conversions only, so %.3f gives an error.
ResultOr<std::string> CounterToText(std::int64_t value, const char* format) {
    std::string text;
    QV_TRY(ValueToStdString(TypeId::LINT, &value, sizeof value, text, format));
    return text;
}

ResultOr<std::uint64_t> ParseULInt(const std::string& text, const char* format) {
    std::uint64_t value = 0;
    std::size_t size = sizeof value;
    // strlen ends the text at an embedded NUL, which text.size() would not. Empty text gives 0
    // without an error, and in the default format 12ab gives 12.
    QV_TRY(ValueFromString(TypeId::ULINT, text.c_str(), std::strlen(text.c_str()), &value, &size, format));
    return value;
}

}  // namespace QvMeasSrv
