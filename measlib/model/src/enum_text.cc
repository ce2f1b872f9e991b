#include <charconv>
#include <cstring>
#include <string>
#include <system_error>

#include "enum_text_internal.h"
#include "measlib/foundation/error_codes.h"

namespace QvMeasSrv::EnumText {

bool IsAllDigits(const char* text, std::size_t length) noexcept {
    if (text == nullptr || length == 0)
        return false;
    for (std::size_t i = 0; i < length; ++i) {
        if (text[i] < '0' || text[i] > '9')
            return false;
    }
    return true;
}

ResultOr<std::uint32_t> ParseUdintDigits(const char* text, std::size_t length) {
    std::uint32_t value = 0;
    const auto [end, error] = std::from_chars(text, text + length, value);
    if (error == std::errc::result_out_of_range) {
        return Result::FromCodeString(
            ErrorCode::OutOfRange, "Number '" + std::string(text, length) + "' exceeds the range of UDINT.", QV_HERE);
    }
    if (error != std::errc() || end != text + length) {
        return Result::FromCodeString(ErrorCode::InvalidFormat,
                                      "Text '" + std::string(text, length) + "' is no decimal number.", QV_HERE);
    }
    return value;
}

bool TextEquals(const char* text, std::size_t length, const char* name) noexcept {
    return std::strlen(name) == length && std::memcmp(text, name, length) == 0;
}

}  // namespace QvMeasSrv::EnumText
