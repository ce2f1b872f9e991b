#include "measlib/stream/aly_stream_utils.h"

#include <cstdio>
#include <cstring>

#include "measlib/foundation/error_codes.h"
#include "measlib/foundation/file_name_time.h"
#include "measlib/foundation/type_id.h"
#include "measlib/foundation/value_text.h"

namespace QvMeasSrv {

namespace {

const char* const kStateNames[] = {"Run", "Stop", "Error", "Pending"};

template <class T>
std::string Format(TypeId type, T value, const char* format) {
    std::string out;
    if (!ValueToStdString(type, &value, sizeof value, out, format).IsOk())
        return std::string();
    return out;
}

}  // namespace

Result ParseStreamState(const char* text, std::size_t length, StreamState& out) {
    if (text == nullptr || length == 0)
        return Result::FromCodeText(ErrorCode::InvalidParameter, "String is empty.", QV_HERE);
    for (std::uint8_t i = 0; i < 4; ++i) {
        const std::size_t nameLength = std::strlen(kStateNames[i]);
        const std::size_t n = length < nameLength ? length : nameLength;
        if (std::strncmp(text, kStateNames[i], n) == 0 && (length <= nameLength)) {
            out = static_cast<StreamState>(i);
            return Result();
        }
    }
    return Result::FromCodeText(ErrorCode::InvalidParameter, "Invalid enum string value.", QV_HERE);
}

std::string StreamStateToString(StreamState value) {
    const auto v = static_cast<std::uint8_t>(value);
    return v < 4 ? kStateNames[v] : std::string();
}

std::string VersionText(std::uint8_t major, std::uint8_t minor) {
    return std::to_string(major) + "." + std::to_string(minor);
}

std::string VersionText(const std::uint8_t (&version)[2]) { return VersionText(version[0], version[1]); }

std::uint32_t ParseVersionText(const std::string& text) {
    int major = 0, minor = 0, patch = 0;
    if (std::sscanf(text.c_str(), "%d.%d.%d", &major, &minor, &patch) == 3 ||
        std::sscanf(text.c_str(), "%d.%d", &major, &minor) == 2 || std::sscanf(text.c_str(), "%d", &major) == 1) {
        return (static_cast<std::uint32_t>(major) & 0xFF) | (static_cast<std::uint32_t>(minor) & 0xFF) << 8 |
               static_cast<std::uint32_t>(patch) << 16;
    }
    return 0;
}

std::string AlyDataFileName(std::int64_t fileTime) {
    ResultOr<std::string> text = FileTimeToFileNameText(fileTime);
    if (!text.IsOk())
        return std::string();
    return "Analytics-" + *text + ".qbx";
}

std::string AlyDataFileNameFromDcTime(std::int64_t dcTime) {
    return AlyDataFileName(dcTime / 100 + 125911584000000000LL);
}

std::int64_t ParseAlyDataFileName(const std::string& name, std::string* suffix) {
    if (suffix != nullptr)
        suffix->clear();
    static const char kPrefix[] = "Analytics-";
    static const char kExtension[] = ".qbx";
    if (name.size() < 14 || name.compare(0, 10, kPrefix) != 0 || name.compare(name.size() - 4, 4, kExtension) != 0)
        return INT64_MIN;
    std::string rest;
    ResultOr<std::int64_t> time = FileNameTextToFileTime(name.data() + 10, name.size() - 14, &rest);
    if (!time.IsOk())
        return INT64_MIN;
    if (suffix != nullptr)
        *suffix = rest;
    return *time;
}

std::int64_t DcTimeFromAlyDataFileName(const std::string& name) {
    const std::int64_t fileTime = ParseAlyDataFileName(name);
    if (fileTime == INT64_MIN)
        return INT64_MIN;
    return static_cast<std::int64_t>((static_cast<std::uint64_t>(fileTime) - 125911584000000000ull) * 100u);
}

CycleTimeSpec ResolveCycleTime(std::uint32_t cycleTime100ns, std::int64_t cycleTimeNs, bool eventBased) {
    if (cycleTime100ns == 0 && cycleTimeNs <= 0)
        return CycleTimeSpec{0, true};
    if (cycleTimeNs > 0)
        return CycleTimeSpec{cycleTimeNs, eventBased};
    return CycleTimeSpec{static_cast<std::int64_t>(cycleTime100ns) * 100, eventBased};
}

bool IsValidIdentifier(const char* text) noexcept {
    if (text == nullptr || *text == '\0')
        return false;
    for (const char* p = text; *p != '\0'; ++p) {
        const char c = *p;
        const bool ok =
            (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '.';
        if (!ok)
            return false;
    }
    return true;
}

std::string ToString(std::uint8_t value, const char* format) { return Format(TypeId::USINT, value, format); }
std::string ToString(std::uint16_t value, const char* format) { return Format(TypeId::UINT, value, format); }
std::string ToString(std::int32_t value, const char* format) { return Format(TypeId::DINT, value, format); }
std::string ToString(std::uint32_t value, const char* format) { return Format(TypeId::UDINT, value, format); }
std::string ToString(std::int64_t value, const char* format) { return Format(TypeId::LINT, value, format); }
std::string ToString(std::uint64_t value, const char* format) { return Format(TypeId::ULINT, value, format); }
std::string ToString(float value, const char* format) { return Format(TypeId::REAL, value, format); }
std::string ToString(bool value, const char* format) {
    const std::uint8_t byte = value ? 1 : 0;
    return Format(TypeId::BOOL, byte, format);
}
std::string ToString(const GUID& value, const char*) {
    std::string out;
    if (!GuidToString(value, out).IsOk())
        return std::string();
    return out;
}

}  // namespace QvMeasSrv
