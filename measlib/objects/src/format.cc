#include "measlib/objects/format.h"

#include <cstdio>
#include <exception>

namespace QvMeasSrv {

Result FormatStringV(std::string& target, const char* format, va_list args) {
    try {
        target.clear();
        if (format == nullptr)
            return Result::FromCodeText(0x700, "Failed to compute formatted string size.", QV_HERE);
        va_list measure;
        va_copy(measure, args);
        const int n = std::vsnprintf(nullptr, 0, format, measure);
        va_end(measure);
        if (n < 0)
            return Result::FromCodeText(0x700, "Failed to compute formatted string size.", QV_HERE);
        target.resize(static_cast<size_t>(n) + 1);
        va_list write;
        va_copy(write, args);
        const int written = std::vsnprintf(target.data(), target.size(), format, write);
        va_end(write);
        if (written < 0) {
            target.clear();
            return Result::FromCodeText(0x700, "Failed to format string.", QV_HERE);
        }
        target.resize(static_cast<size_t>(n));
        return Result();
    } catch (const std::exception&) {
        return Result::FromCode(0x8000);
    } catch (...) {
        return Result::FromCode(0x8000);
    }
}

Result FormatString(std::string& target, const char* format, ...) {
    va_list args;
    va_start(args, format);
    Result r = FormatStringV(target, format, args);
    va_end(args);
    return r;
}

std::string FormatString(const char* format, ...) {
    std::string text;
    va_list args;
    va_start(args, format);
    Result r = FormatStringV(text, format, args);
    va_end(args);
    if (!r.IsOk())
        return std::string();
    return text;
}

}  // namespace QvMeasSrv
