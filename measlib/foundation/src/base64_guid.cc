// Base64 and GUID text parsing.
#include <cstdint>

#include "measlib/foundation/base64.h"
#include "measlib/foundation/guid.h"
#include "measlib/foundation/strings.h"

namespace QvMeasSrv {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int Base64Value(char c) noexcept {
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 26;
    if (c >= '0' && c <= '9')
        return c - '0' + 52;
    if (c == '+')
        return 62;
    if (c == '/')
        return 63;
    return -1;
}

}  // namespace

std::size_t Base64Encode(const void* data, std::size_t length, char* out, std::size_t capacity, bool skip) noexcept {
    if (skip || data == nullptr || out == nullptr || length == 0 || capacity == 0)
        return 0;
    const std::size_t textLength = 4 * ((length + 2) / 3);
    if (capacity < textLength)
        return 0;
    const auto* bytes = static_cast<const unsigned char*>(data);
    std::size_t o = 0;
    std::size_t i = 0;
    for (; i + 3 <= length; i += 3) {
        const std::uint32_t v = (std::uint32_t{bytes[i]} << 16) | (std::uint32_t{bytes[i + 1]} << 8) | bytes[i + 2];
        out[o++] = kAlphabet[(v >> 18) & 0x3F];
        out[o++] = kAlphabet[(v >> 12) & 0x3F];
        out[o++] = kAlphabet[(v >> 6) & 0x3F];
        out[o++] = kAlphabet[v & 0x3F];
    }
    if (i < length) {
        std::uint32_t v = std::uint32_t{bytes[i]} << 16;
        if (i + 1 < length)
            v |= std::uint32_t{bytes[i + 1]} << 8;
        out[o++] = kAlphabet[(v >> 18) & 0x3F];
        out[o++] = kAlphabet[(v >> 12) & 0x3F];
        out[o++] = i + 1 < length ? kAlphabet[(v >> 6) & 0x3F] : '=';
        out[o++] = '=';
    }
    return o;
}

std::size_t Base64Decode(const char* text, std::size_t length, void* out, std::size_t capacity, bool skip) noexcept {
    if (skip || text == nullptr || out == nullptr || length == 0 || capacity == 0 || length % 4 == 1)
        return 0;
    // Padding counts only at the end of a complete group.
    std::size_t dataLength = length;
    if (length % 4 == 0) {
        if (text[dataLength - 1] == '=')
            --dataLength;
        if (text[dataLength - 1] == '=')
            --dataLength;
    }
    if (dataLength % 4 == 1)
        return 0;
    const std::size_t decoded = dataLength / 4 * 3 + (dataLength % 4 == 0 ? 0 : dataLength % 4 - 1);
    if (capacity < decoded)
        return 0;
    auto* bytes = static_cast<unsigned char*>(out);
    std::size_t o = 0;
    std::uint32_t accumulator = 0;
    int bits = 0;
    for (std::size_t i = 0; i < dataLength; ++i) {
        const int value = Base64Value(text[i]);
        if (value < 0)
            return 0;
        accumulator = (accumulator << 6) | static_cast<std::uint32_t>(value);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            bytes[o++] = static_cast<unsigned char>((accumulator >> bits) & 0xFF);
        }
    }
    return o;
}

bool ParseGuid(const char* text, std::size_t length, GUID& out) noexcept {
    if (text == nullptr || length == 0 || text[0] == '\0') {
        out = kZeroGuid;
        return true;
    }
    const char* digits = text;
    if (text[0] == '{') {
        if (length != 38 || text[37] != '}')
            return false;
        digits = text + 1;
    } else if (length != 36) {
        return false;
    }
    // digits: 8-4-4-4-12 with '-' at 8, 13, 18 and 23.
    std::uint8_t value[16];
    std::size_t nibble = 0;
    for (std::size_t i = 0; i < 36; ++i) {
        const char c = digits[i];
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (c != '-')
                return false;
            continue;
        }
        if (!IsHexDigit(c))
            return false;
        const auto v = static_cast<std::uint8_t>(HexDigitValue(c));
        if (nibble % 2 == 0) {
            value[nibble / 2] = static_cast<std::uint8_t>(v << 4);
        } else {
            value[nibble / 2] |= v;
        }
        ++nibble;
    }
    GUID guid;
    guid.Data1 =
        (std::uint32_t{value[0]} << 24) | (std::uint32_t{value[1]} << 16) | (std::uint32_t{value[2]} << 8) | value[3];
    guid.Data2 = static_cast<std::uint16_t>((value[4] << 8) | value[5]);
    guid.Data3 = static_cast<std::uint16_t>((value[6] << 8) | value[7]);
    for (int i = 0; i < 8; ++i)
        guid.Data4[i] = value[8 + i];
    out = guid;
    return true;
}

}  // namespace QvMeasSrv
