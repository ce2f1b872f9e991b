// Library-wide exports: version, initialisation, loggers, last error and the
// texts of result codes.
#include <cstring>
#include <limits>
#include <string>

#include "QvQuantix.h"
#include "capi_state_internal.h"
#include "measlib/api/capi_core.h"

using namespace QvMeasSrv;

extern "C" {

QVQUANTIX_API int32_t QvQuantix_Version(int32_t* major, int32_t* minor, int32_t* build) {
    if (major != nullptr)
        *major = kQuantixVersionMajor;
    if (minor != nullptr)
        *minor = kQuantixVersionMinor;
    if (build != nullptr)
        *build = kQuantixVersionBuild;
    return ApiCode::Success;
}

QVQUANTIX_API int32_t QvQuantix_Init(const char* options, uint32_t length) {
    try {
        const Result result = InitLibrary(options, length);
        if (result.IsOk())
            return ApiCode::Success;
        const std::int32_t code = ReportResult(result);
        if (result.Code() != 0) {
            (void)DeinitLibrary();
            ReleaseLibraryConnection();
        }
        return code;
    } catch (...) {
        const std::int32_t code = Detail::ReportCurrentException();
        try {
            (void)DeinitLibrary();
        } catch (...) {
        }
        ReleaseLibraryConnection();
        return code;
    }
}

QVQUANTIX_API int32_t QvQuantix_Deinit(void) {
    return GuardExport([]() -> std::int32_t {
        const Result result = DeinitLibrary();
        if (result.IsOk())
            return ApiCode::Success;
        return ReportResult(result);
    });
}

QVQUANTIX_API int32_t QvQuantix_RegisterLogger(QvQuantix_LogCallback logger) {
    SetApiLogger(logger);
    return ApiCode::Success;
}

QVQUANTIX_API int32_t QvQuantix_RegisterLoggerEx(QvQuantix_LogCallbackEx logger) {
    SetApiLoggerEx(logger);
    return ApiCode::Success;
}

QVQUANTIX_API int32_t QvQuantix_LastError(int32_t* code, char* buffer, int32_t* length) {
    return GuardExport([&] { return CopyLastError(code, buffer, length); });
}

QVQUANTIX_API int32_t QvQuantix_ErrorMessage(int32_t code, char* buffer, int32_t* length) {
    if (length == nullptr)
        return ApiCode::InvalidArgument;
    const char* text = ApiCodeText(code);
    if (text == nullptr) {
        *length = 0;
        return ApiCode::InvalidArgument;
    }
    const std::size_t size = std::strlen(text);
    const std::int32_t needed = static_cast<std::int32_t>(size + 1);
    if (buffer == nullptr || *length < needed) {
        *length = needed;
        return ApiCode::InvalidSize;
    }
    std::memset(buffer, 0, static_cast<std::size_t>(needed));
    std::memcpy(buffer, text, size);
    *length = needed;
    return ApiCode::Success;
}

}  // extern "C"
