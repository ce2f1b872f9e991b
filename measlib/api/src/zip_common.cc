// What the zip writer and reader share: the entry-name rule, zlib results,
// MS-DOS time stamps and the zlib stream state.
#include <zlib.h>

#include <cstring>
#include <string>

#include "measlib/api/zip_archive.h"
#include "measlib/foundation/error_codes.h"
#include "measlib/foundation/time_base.h"

namespace QvMeasSrv::Archive {

namespace {

bool EqualsIgnoringCase(std::string_view text, std::string_view upper) noexcept {
    if (text.size() != upper.size())
        return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
        if (c != upper[i])
            return false;
    }
    return true;
}

bool IsUnsafeComponent(std::string_view component) noexcept {
    if (component.empty() || component == "." || component == "..")
        return true;
    if (component.back() == ' ' || component.back() == '.')
        return true;
    if (component.find('\0') != std::string_view::npos)
        return true;
    return IsReservedDeviceName(component);
}

}  // namespace

bool IsReservedDeviceName(std::string_view component) noexcept {
    if ((component.size() == 6 || component.size() == 7) &&
        (EqualsIgnoringCase(component, "CONIN$") || EqualsIgnoringCase(component, "CONOUT$")))
        return true;
    const std::string_view stem = component.substr(0, component.find('.'));
    if (stem.size() == 3)
        return EqualsIgnoringCase(stem, "CON") || EqualsIgnoringCase(stem, "PRN") || EqualsIgnoringCase(stem, "AUX") ||
               EqualsIgnoringCase(stem, "NUL");
    if (stem.size() == 4 && stem[3] >= '1' && stem[3] <= '9')
        return EqualsIgnoringCase(stem.substr(0, 3), "COM") || EqualsIgnoringCase(stem.substr(0, 3), "LPT");
    return false;
}

bool IsUnsafeEntryName(std::string_view name) noexcept {
    if (name.empty() || name.size() > 65535)
        return true;
    std::string_view rest = name;
    if (rest.back() == '/')
        rest.remove_suffix(1);
    if (rest.empty() || rest.front() == '/')
        return true;
    if (rest.find(':') != std::string_view::npos || rest.find('\\') != std::string_view::npos)
        return true;
    for (;;) {
        const std::size_t slash = rest.find('/');
        if (IsUnsafeComponent(rest.substr(0, slash)))
            return true;
        if (slash == std::string_view::npos)
            return false;
        rest.remove_prefix(slash + 1);
    }
}

Result ZlibResult(int code, const char* operation) {
    const std::string what = operation != nullptr ? operation : "";
    switch (code) {
        case Z_OK:
        case Z_STREAM_END: return Result();
        case Z_MEM_ERROR:
            return Result::FromCodeString(ErrorCode::OutOfMemory, what + " failed, out of memory.", QV_HERE);
        case Z_DATA_ERROR:
            return Result::FromCodeString(ErrorCode::InvalidData, what + " failed, corrupted data.", QV_HERE);
        default: return Result::FromCodeString(ErrorCode::Unspecified, what + " failed.", QV_HERE);
    }
}

DosTimeStamp DosTimeStampOf(std::int64_t fileTime) noexcept {
    DosTimeStamp stamp;
    if (fileTime < 0)
        return stamp;
    CalendarTime calendar{};
    FileTimeToCalendar(fileTime, calendar);
    if (calendar.year < 1980 || calendar.year > 2107)
        return stamp;
    stamp.time = static_cast<std::uint16_t>(calendar.hour * 2048 + calendar.minute * 32 + calendar.second / 2);
    stamp.date = static_cast<std::uint16_t>((calendar.year - 1980) * 512 + calendar.month * 32 + calendar.day);
    return stamp;
}

struct ZlibStream::State : z_stream {};

ZlibStream::ZlibStream() : stream_(std::make_unique<State>()) {
    std::memset(static_cast<z_stream*>(stream_.get()), 0, sizeof(z_stream));
}

ZlibStream::~ZlibStream() { End(); }

int ZlibStream::InitDeflate() {
    End();
    std::memset(static_cast<z_stream*>(stream_.get()), 0, sizeof(z_stream));
    const int code = deflateInit2(stream_.get(), Z_DEFAULT_COMPRESSION, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
    deflateInitialised_ = code == Z_OK;
    return code;
}

int ZlibStream::InitInflate() {
    End();
    std::memset(static_cast<z_stream*>(stream_.get()), 0, sizeof(z_stream));
    const int code = inflateInit2(stream_.get(), -15);
    inflateInitialised_ = code == Z_OK;
    return code;
}

void ZlibStream::End() noexcept {
    if (deflateInitialised_)
        deflateEnd(stream_.get());
    else if (inflateInitialised_)
        inflateEnd(stream_.get());
    deflateInitialised_ = false;
    inflateInitialised_ = false;
}

}  // namespace QvMeasSrv::Archive
