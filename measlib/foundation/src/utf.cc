// UTF-8, UTF-16 and wide text conversions.
#include "measlib/foundation/utf.h"

#include <cstring>

namespace QvMeasSrv {
namespace {

bool IsContinuation(unsigned char byte) noexcept { return byte >= 0x80 && byte <= 0xBF; }

// Decodes the sequence at text[0..remaining); sets `consumed`. Returns the
// code point, or U+FFFD with one byte consumed for anything malformed.
std::uint32_t DecodeUtf8(const unsigned char* text, std::size_t remaining, std::size_t& consumed) noexcept {
    const unsigned char b = text[0];
    consumed = 1;
    if (b < 0x80)
        return b;
    if (b >= 0xC0 && b <= 0xDF && remaining >= 2 && IsContinuation(text[1])) {
        consumed = 2;
        return (static_cast<std::uint32_t>(b & 0x1F) << 6) | (text[1] & 0x3F);
    }
    if (b >= 0xE0 && b <= 0xEF && remaining >= 3 && IsContinuation(text[1]) && IsContinuation(text[2])) {
        consumed = 3;
        return (static_cast<std::uint32_t>(b & 0x0F) << 12) | (static_cast<std::uint32_t>(text[1] & 0x3F) << 6) |
               (text[2] & 0x3F);
    }
    if (b >= 0xF0 && b <= 0xF7 && remaining >= 4 && IsContinuation(text[1]) && IsContinuation(text[2]) &&
        IsContinuation(text[3])) {
        consumed = 4;
        return (static_cast<std::uint32_t>(b & 0x07) << 18) | (static_cast<std::uint32_t>(text[1] & 0x3F) << 12) |
               (static_cast<std::uint32_t>(text[2] & 0x3F) << 6) | (text[3] & 0x3F);
    }
    return kReplacementCharacter;
}

bool IsSurrogate(std::uint32_t cp) noexcept { return cp >= 0xD800 && cp <= 0xDFFF; }

}  // namespace

std::size_t Utf8Append(std::uint32_t cp, std::string& out) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
        return 1;
    }
    if (cp < 0x800) {
        const char bytes[2] = {static_cast<char>(0xC0 | (cp >> 6)), static_cast<char>(0x80 | (cp & 0x3F))};
        out.append(bytes, 2);
        return 2;
    }
    if (cp < 0x10000) {
        const char bytes[3] = {static_cast<char>(0xE0 | (cp >> 12)), static_cast<char>(0x80 | ((cp >> 6) & 0x3F)),
                               static_cast<char>(0x80 | (cp & 0x3F))};
        out.append(bytes, 3);
        return 3;
    }
    if (cp <= 0x10FFFF) {
        const char bytes[4] = {static_cast<char>(0xF0 | (cp >> 18)), static_cast<char>(0x80 | ((cp >> 12) & 0x3F)),
                               static_cast<char>(0x80 | ((cp >> 6) & 0x3F)), static_cast<char>(0x80 | (cp & 0x3F))};
        out.append(bytes, 4);
        return 4;
    }
    return 0;
}

std::size_t Utf16Append(std::uint32_t cp, std::u16string& out) {
    if (cp < 0x10000) {
        if (IsSurrogate(cp))
            return 0;
        out += static_cast<char16_t>(cp);
        return 1;
    }
    if (cp > 0x10FFFF)
        return 0;
    const std::uint32_t v = cp - 0x10000;
    out += static_cast<char16_t>(0xD800 | (v >> 10));
    out += static_cast<char16_t>(0xDC00 | (v & 0x3FF));
    return 2;
}

void Utf8ToUtf16(const char* text, std::size_t length, std::u16string& out) {
    out.clear();
    if (text == nullptr || length == 0)
        return;
    // No text gives more units than it has bytes: the units are written
    // into room for that many, then the room is cut to what was written.
    out.resize(length);
    char16_t* into = out.data();
    std::size_t n = 0;
    const auto* bytes = reinterpret_cast<const unsigned char*>(text);
    for (std::size_t i = 0; i < length;) {
        if (bytes[i] < 0x80) {
            into[n++] = static_cast<char16_t>(bytes[i++]);
            // Then eight ASCII bytes at a time while they last.
            while (i + 8 <= length) {
                std::uint64_t eight;
                std::memcpy(&eight, bytes + i, 8);
                if ((eight & 0x8080808080808080ull) != 0)
                    break;
                for (std::size_t k = 0; k < 8; ++k)
                    into[n + k] = static_cast<char16_t>(bytes[i + k]);
                n += 8;
                i += 8;
            }
            continue;
        }
        std::size_t consumed = 1;
        const std::uint32_t cp = DecodeUtf8(bytes + i, length - i, consumed);
        i += consumed;
        // As Utf16Append writes it: no unit for a surrogate or a code point
        // above U+10FFFF, two for one above U+FFFF.
        if (cp < 0x10000) {
            if (!IsSurrogate(cp))
                into[n++] = static_cast<char16_t>(cp);
        } else if (cp <= 0x10FFFF) {
            const std::uint32_t v = cp - 0x10000;
            into[n++] = static_cast<char16_t>(0xD800 | (v >> 10));
            into[n++] = static_cast<char16_t>(0xDC00 | (v & 0x3FF));
        }
    }
    out.resize(n);
}

void Utf8ToWide(const char* text, std::size_t length, std::wstring& out) {
    out.clear();
    if (text == nullptr || length == 0)
        return;
    out.reserve(length);
    const auto* bytes = reinterpret_cast<const unsigned char*>(text);
    for (std::size_t i = 0; i < length;) {
        std::size_t consumed = 1;
        const std::uint32_t cp = DecodeUtf8(bytes + i, length - i, consumed);
        if (!IsSurrogate(cp) && cp <= 0x10FFFF)
            out += static_cast<wchar_t>(cp);
        i += consumed;
    }
}

void Utf16ToUtf8(const char16_t* units, std::size_t count, std::string& out) {
    out.clear();
    if (units == nullptr || count == 0)
        return;
    out.reserve(count);
    // Read each unit from its bytes, so that the byte order does not depend on
    // the host.
    const auto* bytes = reinterpret_cast<const unsigned char*>(units);
    const bool swapped = count >= 2 && ((bytes[0] == 0xFE && bytes[1] == 0xFF) ||
                                        (bytes[0] == 0x00 && bytes[1] == 0x00 && bytes[2] == 0xFE && bytes[3] == 0xFF));
    auto unitAt = [bytes, swapped](std::size_t i) -> std::uint32_t {
        const std::uint32_t first = bytes[2 * i], second = bytes[2 * i + 1];
        return swapped ? ((first << 8) | second) : (first | (second << 8));
    };
    for (std::size_t i = 0; i < count;) {
        // A run of ASCII units becomes as many bytes at once: each unit's
        // low byte (the first of its two, or the second where the text is
        // big-endian), the other byte zero.
        const std::size_t low = swapped ? 1 : 0;
        std::size_t end = i;
        while (end + 4 <= count) {
            // Four units at a time: their eight bytes.
            const unsigned char* b = bytes + 2 * end;
            if ((b[1 - low] | b[3 - low] | b[5 - low] | b[7 - low]) != 0 ||
                ((b[low] | b[2 + low] | b[4 + low] | b[6 + low]) & 0x80) != 0)
                break;
            end += 4;
        }
        while (end < count && bytes[2 * end + 1 - low] == 0 && bytes[2 * end + low] < 0x80)
            ++end;
        if (end != i) {
            const std::size_t at = out.size();
            out.resize(at + (end - i));
            char* into = out.data() + at;
            for (std::size_t k = i; k < end; ++k)
                *into++ = static_cast<char>(bytes[2 * k + low]);
            i = end;
            continue;
        }
        const std::uint32_t u = unitAt(i);
        if (u >= 0xD800 && u <= 0xDBFF && i + 1 < count) {
            const std::uint32_t low = unitAt(i + 1);
            if (low >= 0xDC00 && low <= 0xDFFF) {
                Utf8Append(((u & 0x3FF) << 10) + (low & 0x3FF) + 0x10000, out);
                i += 2;
                continue;
            }
        }
        Utf8Append(IsSurrogate(u) ? kReplacementCharacter : u, out);
        ++i;
    }
}

}  // namespace QvMeasSrv
