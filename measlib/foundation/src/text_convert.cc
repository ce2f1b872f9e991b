// ToString / FromString overloads and number texts.
#include "measlib/foundation/text_convert.h"

#include <cstdio>
#include <cwchar>

#include "measlib/foundation/error_codes.h"
#include "measlib/foundation/strings.h"
#include "measlib/foundation/type_id.h"
#include "measlib/foundation/utf.h"
#include "measlib/foundation/value_text.h"

namespace QvMeasSrv {
namespace {

void AppendWide(const wchar_t* value, std::size_t length, std::string& out) {
    for (std::size_t i = 0; i < length; ++i) {
        const auto cp = static_cast<std::uint32_t>(value[i]);
        Utf8Append(cp >= 0x110000 || (cp >= 0xD800 && cp <= 0xDFFF) ? kReplacementCharacter : cp, out);
    }
}

}  // namespace

Result FromString(const char* text, std::size_t length, std::string& out) {
    if (text == nullptr || length == 0) {
        out.clear();
    } else {
        out.assign(text, length);
    }
    return Result();
}

Result FromString(const char* text, std::size_t length, std::u16string& out) {
    if (length == 0 || IsNullOrEmpty(text)) {
        out.clear();
    } else {
        Utf8ToUtf16(text, length, out);
    }
    return Result();
}

Result FromString(const char* text, std::size_t length, std::wstring& out) {
    if (length == 0 || IsNullOrEmpty(text)) {
        out.clear();
    } else {
        Utf8ToWide(text, length, out);
    }
    return Result();
}

Result FromString(const char* text, std::size_t length, bool& out) { return ParseBool(text, length, out); }

Result FromString(const char* text, std::size_t length, GUID& out) { return ParseGuidInto(text, length, out); }

Result ToString(const std::string& value, std::string& out) {
    if (&value != &out)
        out = value;
    return Result();
}

Result ToString(const char16_t* value, std::string& out) {
    Utf16ToUtf8(value, WideStrlen(value), out);
    return Result();
}

Result ToString(const std::wstring& value, std::string& out) {
    out.clear();
    AppendWide(value.data(), value.size(), out);
    return Result();
}

Result ToString(const wchar_t* value, std::string& out) {
    out.clear();
    if (!IsNullOrEmpty(value))
        AppendWide(value, std::wcslen(value), out);
    return Result();
}

Result ToString(const char* value, std::string& out) {
    if (IsNullOrEmpty(value)) {
        out.clear();
    } else {
        out = value;
    }
    return Result();
}

Result ToString(const void* value, std::string& out) { return PointerToString(value, out); }

Result ToString(const Result& value, std::string& out) {
    out = value.ToString();
    return Result();
}

Result ToString(MemorySize value, std::string& out) { return MemorySizeToString(value, out); }

Result ToString(const GUID& value, std::string& out) { return GuidToString(value, out); }

Result PointerToString(const void* pointer, std::string& out) {
    const int length = std::snprintf(nullptr, 0, "%p", pointer);
    if (length < 0) {
        return Result::FromCodeText(ErrorCode::InvalidFormat, "Failed to encode pointer to string.", QV_HERE);
    }
    out.resize(static_cast<std::size_t>(length) + 1);
    if (std::snprintf(out.data(), out.size(), "%p", pointer) < 0) {
        out.clear();
        return Result::FromCodeText(ErrorCode::InvalidFormat, "Failed to encode pointer to string.", QV_HERE);
    }
    out.resize(static_cast<std::size_t>(length));
    return Result();
}

ResultOr<std::string> PointerToString(const void* pointer) {
    std::string text;
    QV_TRY(PointerToString(pointer, text));
    return text;
}

Result MemorySizeToString(MemorySize size, std::string& out) {
    out = std::to_string(size.bytes);
    out += "+b";
    out += std::to_string(size.bits);
    return Result();
}

std::string FormatLreal(const double* value, const char* format) {
    std::string text;
    if (!ValueToStdString(TypeId::LREAL, value, sizeof(double), text, format).IsOk())
        text.clear();
    return text;
}

std::string FormatLreal(double value, const char* format) { return FormatLreal(&value, format); }

std::string UInt32ToString(std::uint32_t value, const char* format) {
    std::string text;
    if (!ValueToStdString(TypeId::UDINT, &value, sizeof value, text, format).IsOk())
        text.clear();
    return text;
}

}  // namespace QvMeasSrv
