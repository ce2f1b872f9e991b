#include "measlib/kpw/texts.h"

#include <cstdio>
#include <ctime>
#include <exception>

#include "measlib/foundation/type_id.h"
#include "measlib/foundation/value_text.h"

namespace QvKpw {

namespace {

// Formats into a buffer large enough for every value of the arguments.
template <class... Args>
std::string Measured(const char* format, Args... args) {
    try {
        char text[64];
        int n = std::snprintf(text, sizeof(text), format, args...);
        if (n < 0 || static_cast<size_t>(n) >= sizeof(text))
            return std::string();
        return std::string(text, static_cast<size_t>(n));
    } catch (const std::exception&) {
        return std::string();
    }
}

template <class T>
std::string Typed(QvMeasSrv::TypeId type, T value, const char* format) {
    try {
        std::string out;
        if (!QvMeasSrv::ValueToStdString(type, &value, sizeof(value), out, format).IsOk())
            return std::string();
        return out;
    } catch (const std::exception&) {
        return std::string();
    }
}

}  // namespace

std::string NetIdText(const QvVrl::VrlNetId& id) {
    return Measured("%d.%d.%d.%d.%d.%d", id.b[0], id.b[1], id.b[2], id.b[3], id.b[4], id.b[5]);
}

std::string VrlAddrText(const QvVrl::VrlAddr& a) {
    const auto& id = a.netId;
    return Measured("%d.%d.%d.%d.%d.%d:%d", id.b[0], id.b[1], id.b[2], id.b[3], id.b[4], id.b[5],
                    static_cast<int>(a.port));
}

std::string FormatTimestamp(int64_t microseconds) {
    time_t seconds = static_cast<time_t>(microseconds / 1000000);
    int64_t rest = microseconds % 1000000;
    if (rest < 0) {
        rest += 1000000;
        --seconds;
    }
    tm local{};
    if (localtime_r(&seconds, &local) == nullptr)
        return std::string();
    char date[20];
    if (std::strftime(date, sizeof(date), "%Y.%m.%d-%H.%M.%S", &local) != 19)
        return std::string();
    char millis[8];
    std::snprintf(millis, sizeof(millis), "%03d", static_cast<int>(rest / 1000));
    std::string text(date, 19);
    text += '.';
    text += millis;
    return text;
}

std::string ToString(uint16_t value, const char* format) { return Typed(QvMeasSrv::TypeId::UINT, value, format); }
std::string ToString(int32_t value, const char* format) { return Typed(QvMeasSrv::TypeId::DINT, value, format); }
std::string ToString(uint32_t value, const char* format) { return Typed(QvMeasSrv::TypeId::UDINT, value, format); }

}  // namespace QvKpw
