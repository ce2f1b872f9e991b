// Conversions of errno numbers, error codes, error kinds and exceptions into
// results.
#include "measlib/foundation/error_conversions.h"

#include <array>
#include <cerrno>
#include <new>
#include <system_error>

#include "measlib/foundation/error_codes.h"
#include "measlib/foundation/library_exceptions.h"

namespace QvMeasSrv {
namespace {

struct ErrnoRow {
    int error;
    std::uint16_t code;
};

// errno values by the library code they map to. Aliases (EWOULDBLOCK,
// ENOTSUP) share the value of their twin on this platform.
constexpr ErrnoRow kErrnoRows[] = {
    {EPERM, 0x723},           {EACCES, 0x704},     {EROFS, 0x704},        {EAGAIN, 0x704},
    {EWOULDBLOCK, 0x704},     {EDEADLK, 0x704},    {EOWNERDEAD, 0x704},   {ENOENT, 0x70C},
    {ESRCH, 0x70C},           {ENXIO, 0x70C},      {ECHILD, 0x70C},       {ENODEV, 0x70C},
    {EADDRNOTAVAIL, 0x70C},   {ENOLCK, 0x70C},     {EIDRM, 0x70C},        {ENOMSG, 0x70C},
    {ENOLINK, 0x70C},         {EINTR, 0x71F},      {ENOTTY, 0x71F},       {ECONNABORTED, 0x71F},
    {ECANCELED, 0x71F},       {E2BIG, 0x734},      {EFBIG, 0x734},        {EDOM, 0x734},
    {ERANGE, 0x734},          {ENOBUFS, 0x734},    {ENAMETOOLONG, 0x734}, {EOVERFLOW, 0x734},
    {ENOEXEC, 0x70E},         {ENOTDIR, 0x70E},    {EISDIR, 0x70E},       {ENOTSOCK, 0x70E},
    {EPROTOTYPE, 0x70E},      {EBADF, 0x70B},      {EFAULT, 0x70B},       {EINVAL, 0x70B},
    {ESPIPE, 0x70B},          {EPIPE, 0x70B},      {EDESTADDRREQ, 0x70B}, {ENOPROTOOPT, 0x70B},
    {EILSEQ, 0x70B},          {EBADMSG, 0x70B},    {ENOMEM, 0x70A},       {ENOSPC, 0x70A},
    {EBUSY, 0x708},           {ETXTBSY, 0x708},    {EINPROGRESS, 0x708},  {EALREADY, 0x708},
    {EEXIST, 0x70F},          {EADDRINUSE, 0x70F}, {EISCONN, 0x70F},      {ENFILE, 0x716},
    {EMFILE, 0x716},          {EMLINK, 0x716},     {ELOOP, 0x716},        {EMSGSIZE, 0x705},
    {EPROTONOSUPPORT, 0x701}, {EOPNOTSUPP, 0x701}, {ENOTSUP, 0x701},      {EAFNOSUPPORT, 0x701},
    {ENOSYS, 0x701},          {ENOTCONN, 0x712},   {ENOTEMPTY, 0x712},    {ENOTRECOVERABLE, 0x712},
    {ETIMEDOUT, 0x719},       {EPROTO, 0x70D},
};

constexpr int kErrnoLimit = 512;

constexpr std::array<std::uint16_t, kErrnoLimit> BuildErrnoTable() {
    std::array<std::uint16_t, kErrnoLimit> table{};
    for (std::uint16_t& code : table)
        code = 0x700;
    table[0] = 0;
    for (const ErrnoRow& row : kErrnoRows) {
        if (row.error > 0 && row.error < kErrnoLimit)
            table[static_cast<std::size_t>(row.error)] = row.code;
    }
    return table;
}

constexpr std::array<std::uint16_t, kErrnoLimit> kErrnoTable = BuildErrnoTable();

struct KindRow {
    std::uint32_t code;
    const char* message;
};

KindRow GenericKindRow(GenericErrorKind kind) noexcept {
    switch (kind) {
        case GenericErrorKind::None: return {0, nullptr};
        case GenericErrorKind::NotFound: return {0x70C, "Not found."};
        case GenericErrorKind::BufferOverflow: return {0x8005, "Buffer overflow."};
        case GenericErrorKind::BufferUnderflow: return {0x8006, "Buffer underflow."};
        case GenericErrorKind::OutOfRange: return {0x734, "Out of range."};
        case GenericErrorKind::InvalidArgument: return {0x70B, "Invalid argument."};
        case GenericErrorKind::InvalidAccess: return {0x704, "Invalid access."};
        case GenericErrorKind::AlreadyExists: return {0x70F, "Already exists."};
        default: return {0x700, "Unspecified error."};
    }
}

KindRow StreamKindRow(StreamErrorKind kind) noexcept {
    switch (kind) {
        case StreamErrorKind::None: return {0, nullptr};
        case StreamErrorKind::InvalidStream: return {0x706, "Invalid stream."};
        case StreamErrorKind::Internal: return {0x8000, "Internal error."};
        case StreamErrorKind::Overflow: return {0x8005, "Overflow."};
        case StreamErrorKind::Underflow: return {0x8006, "Underflow."};
        case StreamErrorKind::InvalidArgument: return {0x70B, "Invalid argument."};
        case StreamErrorKind::InvalidXml: return {0x8007, "Invalid xml."};
        case StreamErrorKind::InvalidUtf8: return {0x8007, "Invalid UTF-8."};
        case StreamErrorKind::InvalidSize: return {0x705, "Invalid size."};
        case StreamErrorKind::InvalidJson: return {0x8007, "Invalid json."};
        case StreamErrorKind::InvalidData: return {0x706, "Invalid data."};
        case StreamErrorKind::InvalidBase64: return {0x8007, "Invalid base64."};
        case StreamErrorKind::InvalidStreamArgument: return {0x70B, "Invalid stream."};
        case StreamErrorKind::InvalidNodeName: return {0x70B, "Invalid node name."};
        default: return {0x700, "Unspecified error."};
    }
}

// An exception always reports a failure: a carried code of 0 would read as
// success, so it becomes the unspecified error.
std::uint32_t FailureCode(std::uint32_t code) noexcept { return code != 0 ? code : ErrorCode::Unspecified; }

}  // namespace

std::uint32_t ErrnoToCode(int error) noexcept {
    if (error < 0 || error >= kErrnoLimit)
        return 0x700;
    return kErrnoTable[static_cast<std::size_t>(error)];
}

std::uint32_t OsErrorToCode(int) noexcept { return ErrorCode::OsError; }

int ErrnoToSocketError(int error) noexcept {
    switch (error) {
        case EINPROGRESS: return 10035;
        case EALREADY: return 10037;
        case ENOTSOCK: return 10038;
        case EDESTADDRREQ: return 10039;
        case EMSGSIZE: return 10040;
        case EPROTOTYPE: return 10041;
        case ENOPROTOOPT: return 10042;
        case EPROTONOSUPPORT: return 10043;
        case ESOCKTNOSUPPORT: return 10044;
        case EOPNOTSUPP: return 10045;
        case EPFNOSUPPORT: return 10046;
        case EAFNOSUPPORT: return 10047;
        case EADDRINUSE: return 10048;
        case EADDRNOTAVAIL: return 10049;
        case ENETDOWN: return 10050;
        case ENETUNREACH: return 10051;
        case ENETRESET: return 10052;
        case ECONNABORTED: return 10053;
        case ECONNRESET: return 10054;
        case ENOBUFS: return 10055;
        case EISCONN: return 10056;
        case ENOTCONN: return 10057;
        case ESHUTDOWN: return 10058;
        case ETOOMANYREFS: return 10059;
        case ETIMEDOUT: return 10060;
        case ECONNREFUSED: return 10061;
        case EHOSTDOWN: return 10064;
        case EHOSTUNREACH: return 10065;
        default: return 10000;
    }
}

Result GenericErrorToResult(GenericErrorKind kind) {
    const KindRow row = GenericKindRow(kind);
    return Result::FromCodeText(row.code, row.message);
}

Result StreamErrorToResult(StreamErrorKind kind) {
    const KindRow row = StreamKindRow(kind);
    return Result::FromCodeText(row.code, row.message);
}

Result Result::FromErrno(int error) noexcept { return FromCode(ErrnoToCode(error)); }

Result Result::FromErrnoText(int error) {
    if (error == 0)
        return Result();
    return FromCodeString(ErrnoToCode(error), std::generic_category().message(error));
}

Result Result::FromErrorCode(const std::error_code& error) {
    if (error.value() == 0)
        return Result();
    return FromCodeString(ErrnoToCode(error.value()), error.message());
}

Result Result::FromErrorCondition(const std::error_condition& condition) {
    if (condition.value() == 0)
        return Result();
    return FromCodeString(ErrnoToCode(condition.value()), condition.message());
}

Result Result::FromWin32Error(std::uint32_t error) {
    if (error == 0)
        return Result();
    return FromCodeString(ErrorCode::OsError, "Win32 error (" + std::to_string(error) + ").");
}

Result Result::FromException(const std::exception& exception) {
    return FromCodeText(ErrorCode::DeviceException, exception.what());
}

Result Result::FromSystemError(const std::system_error& exception) {
    return FromCodeText(FailureCode(ErrnoToCode(exception.code().value())), exception.what());
}

Result Result::FromKpwError(const QvKpw::Error& exception) {
    return FromCodeText(FailureCode(exception.Code()), exception.what());
}

Result Result::FromStreamError(const QvCppUtils::StreamError& exception) {
    return FromCodeText(FailureCode(GenericKindRow(exception.Kind()).code), exception.what());
}

Result Result::FromArchiveError(const QvCppUtils::ArchiveError& exception) {
    return FromCodeText(FailureCode(StreamKindRow(exception.Kind()).code), exception.what());
}

Result Result::FromStreamErrorKind(StreamErrorKind kind, const std::string& message) {
    Result result = StreamErrorToResult(kind);
    if (!result.IsOk())
        result.AddMessage(message, true);
    return result;
}

Result Result::FromStreamErrorKind(StreamErrorKind kind, const char* message) {
    Result result = StreamErrorToResult(kind);
    if (!result.IsOk())
        result.AddMessage(message, true);
    return result;
}

std::string ExceptionMessageText(const std::exception& exception) {
    const char* what = exception.what();
    std::string text = what != nullptr ? what : "";
    // Each level is read inside its own handler, so the chain is walked by
    // recursion on the nested exception.
    const auto* nested = dynamic_cast<const std::nested_exception*>(&exception);
    if (nested == nullptr || !nested->nested_ptr())
        return text;
    try {
        std::rethrow_exception(nested->nested_ptr());
    } catch (const std::exception& inner) {
        text += " | ";
        text += ExceptionMessageText(inner);
    } catch (...) {
        text += " | Unhandled exception while creating error message.";
    }
    return text;
}

Result ResultFromCurrentException() noexcept {
    try {
        try {
            throw;
        } catch (const QvKpw::Error& exception) {
            return Result::FromKpwError(exception);
        } catch (const QvCppUtils::ArchiveError& exception) {
            return Result::FromArchiveError(exception);
        } catch (const QvCppUtils::StreamError& exception) {
            return Result::FromStreamError(exception);
        } catch (const std::exception& exception) {
            return Result::FromException(exception);
        } catch (...) {
            return Result::FromCode(ErrorCode::Internal);
        }
    } catch (...) {
        // Building the message failed (no memory).
        return Result::FromCode(ErrorCode::Internal);
    }
}

}  // namespace QvMeasSrv
