// Hexadecimal text of byte blocks.
#include "measlib/foundation/hex_text.h"

#include "measlib/foundation/error_codes.h"
#include "measlib/foundation/strings.h"

namespace QvMeasSrv {

Result HexEncode(const void* data, std::size_t length, char* destination, std::size_t* size) {
    if (size == nullptr)
        return Result::FromCodeText(ErrorCode::InvalidParameter, "Size is null.", QV_HERE);
    if (data == nullptr || length == 0) {
        if (destination != nullptr && *size >= 1)
            destination[0] = '\0';
        *size = 0;
        return Result();
    }
    if (destination == nullptr || *size == 0) {
        *size = 2 * length;
        return Result();
    }
    if (*size <= 2 * length) {
        return Result::FromCodeText(ErrorCode::InvalidSize, "Destination buffer is too small.", QV_HERE);
    }
    static constexpr char kDigits[] = "0123456789ABCDEF";
    const auto* bytes = static_cast<const unsigned char*>(data);
    for (std::size_t i = 0; i < length; ++i) {
        destination[2 * i] = kDigits[bytes[i] >> 4];
        destination[2 * i + 1] = kDigits[bytes[i] & 0xF];
    }
    destination[2 * length] = '\0';
    *size = 2 * length;
    return Result();
}

Result HexEncodeToString(const void* data, std::size_t length, std::string& out) {
    out.clear();
    out.resize(data == nullptr ? 1 : 2 * length + 1);
    std::size_t size = out.size();
    Result result = HexEncode(data, length, out.data(), &size);
    if (!result.IsOk()) {
        out.clear();
        return result;
    }
    out.resize(size);
    return result;
}

Result HexDecode(const char* text, std::size_t length, void* destination, std::size_t* size) {
    if (size == nullptr)
        return Result::FromCodeText(ErrorCode::InvalidParameter, "Size is null.", QV_HERE);
    if (text == nullptr || length == 0) {
        *size = 0;
        return Result();
    }
    if (length % 2 != 0 && text[0] != '\0') {
        return Result::FromCodeText(ErrorCode::InvalidParameter, "String size is not a multiple of 2.", QV_HERE);
    }
    const std::size_t n = length / 2;
    if (destination == nullptr || *size == 0) {
        *size = n;
        return Result();
    }
    if (*size < n) {
        *size = n;
        return Result::FromCodeText(ErrorCode::InvalidSize, "Destination buffer is too small.", QV_HERE);
    }
    auto* bytes = static_cast<unsigned char*>(destination);
    for (std::size_t i = 0; i < n; ++i) {
        bytes[i] = static_cast<unsigned char>((HexDigitValue(text[2 * i]) << 4) | HexDigitValue(text[2 * i + 1]));
    }
    *size = n;
    return Result();
}

Result HexDecodeToVector(const char* text, std::size_t length, std::vector<std::uint8_t>& out) {
    out.clear();
    std::size_t size = 0;
    Result result = HexDecode(text, length, nullptr, &size);
    if (!result.IsOk() || size == 0)
        return result;
    out.resize(size);
    result = HexDecode(text, length, out.data(), &size);
    if (!result.IsOk())
        out.clear();
    return result;
}

}  // namespace QvMeasSrv
