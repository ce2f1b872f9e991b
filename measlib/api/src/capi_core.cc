// Result codes, last error, loggers and the library state of the C API.
#include "measlib/foundation/json_numbers.h"
#include "measlib/api/capi_core.h"

#include <string_view>
#include <string>
#include <rapidjson/document.h>
#include <rapidjson/error/en.h>

#include <atomic>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>

#include "QvQuantix.h"
#include "capi_state_internal.h"
#include "kpw_requests_internal.h"
#include "measlib/foundation/error_codes.h"
#include "measlib/kpw/client.h"
#include "measlib/kpw/router_link.h"
#include "measlib/kpw/vrl_port.h"
#include "measlib/model/type_catalogue.h"

namespace QvMeasSrv {

// The result codes and logger levels of the C++ side are those of the public
// header: a code changed on one side only does not build.
static_assert(ApiCode::Success == QVQUANTIX_RESULT_SUCCESS);
static_assert(ApiCode::Unspecified == QVQUANTIX_RESULT_UNSPECIFIED);
static_assert(ApiCode::OsError == QVQUANTIX_RESULT_OS_ERROR);
static_assert(ApiCode::KpwError == QVQUANTIX_RESULT_KPW_ERROR);
static_assert(ApiCode::Canceled == QVQUANTIX_RESULT_CANCELED);
static_assert(ApiCode::Disabled == QVQUANTIX_RESULT_DISABLED);
static_assert(ApiCode::Aborted == QVQUANTIX_RESULT_ABORTED);
static_assert(ApiCode::NotInitialized == QVQUANTIX_RESULT_NOT_INITIALIZED);
static_assert(ApiCode::Exception == QVQUANTIX_RESULT_EXCEPTION);
static_assert(ApiCode::NoMemory == QVQUANTIX_RESULT_NO_MEMORY);
static_assert(ApiCode::Incompatible == QVQUANTIX_RESULT_INCOMPATIBLE);
static_assert(ApiCode::AccessDenied == QVQUANTIX_RESULT_ACCESS_DENIED);
static_assert(ApiCode::NoMoreHandles == QVQUANTIX_RESULT_NO_MORE_HANDLES);
static_assert(ApiCode::InvalidArgument == QVQUANTIX_RESULT_INVALID_ARGUMENT);
static_assert(ApiCode::InvalidSize == QVQUANTIX_RESULT_INVALID_SIZE);
static_assert(ApiCode::InvalidJson == QVQUANTIX_RESULT_INVALID_JSON);
static_assert(ApiCode::InvalidData == QVQUANTIX_RESULT_INVALID_DATA);
static_assert(ApiCode::InvalidTimestamp == QVQUANTIX_RESULT_INVALID_TIMESTAMP);
static_assert(ApiCode::InvalidState == QVQUANTIX_RESULT_INVALID_STATE);
static_assert(ApiCode::NotFound == QVQUANTIX_RESULT_NOT_FOUND);
static_assert(ApiCode::FileNotFound == QVQUANTIX_RESULT_FILE_NOT_FOUND);
static_assert(ApiCode::PropertyNotFound == QVQUANTIX_RESULT_PROPERTY_NOT_FOUND);
static_assert(ApiCode::SymbolNotFound == QVQUANTIX_RESULT_SYMBOL_NOT_FOUND);
static_assert(kApiLogError == QVQUANTIX_LOG_ERROR);
static_assert(kApiLogWarning == QVQUANTIX_LOG_WARNING);
static_assert(kApiLogInfo == QVQUANTIX_LOG_INFO);
static_assert(kApiLogTrace == QVQUANTIX_LOG_TRACE);

namespace {

struct ApiCodeRow {
    std::int32_t code;
    const char* text;
};

// Searched from the start.
constexpr ApiCodeRow kApiCodeTable[] = {
    {ApiCode::Success, "Success"},
    {ApiCode::Unspecified, "Unspecified error"},
    {ApiCode::OsError, "OS error"},
    {ApiCode::KpwError, "KPW error"},
    {ApiCode::Canceled, "Operation was canceled"},
    {ApiCode::Disabled, "Item was disabled"},
    {ApiCode::Aborted, "Operation was aborted"},
    {ApiCode::NotInitialized, "Not initialized"},
    {ApiCode::Exception, "Exception"},
    {ApiCode::NoMemory, "No more memory"},
    {ApiCode::Incompatible, "Incompatible"},
    {ApiCode::AccessDenied, "Access denied"},
    {ApiCode::NoMoreHandles, "No more handles"},
    {ApiCode::InvalidArgument, "Invalid argument"},
    {ApiCode::InvalidSize, "Invalid size"},
    {ApiCode::InvalidJson, "Invalid json"},
    {ApiCode::InvalidData, "Invalid data"},
    {ApiCode::InvalidTimestamp, "Invalid timestamp"},
    {ApiCode::InvalidState, "Invalid state"},
    {ApiCode::NotFound, "Not found"},
    {ApiCode::FileNotFound, "File not found"},
    {ApiCode::PropertyNotFound, "Property not found"},
    {ApiCode::SymbolNotFound, "Symbol not found"},
};
static_assert(sizeof(kApiCodeTable) / sizeof(kApiCodeTable[0]) == 23, "one row per C API code");

struct CodeMapping {
    std::uint32_t library;
    std::int32_t api;
};

constexpr CodeMapping kCodeMapping[] = {
    {ErrorCode::NoError, ApiCode::Success},
    {ErrorCode::InvalidSize, ApiCode::InvalidSize},
    {ErrorCode::InvalidData, ApiCode::InvalidData},
    {ErrorCode::OutOfMemory, ApiCode::NoMemory},
    {ErrorCode::InvalidParameter, ApiCode::InvalidArgument},
    {ErrorCode::NotFound, ApiCode::NotFound},
    {ErrorCode::Mismatch, ApiCode::Incompatible},
    {ErrorCode::SymbolNotFound, ApiCode::SymbolNotFound},
    {ErrorCode::InvalidState, ApiCode::InvalidState},
    {ErrorCode::NoMoreHandles, ApiCode::NoMoreHandles},
    {ErrorCode::NotInitialized, ApiCode::NotInitialized},
    {ErrorCode::Aborted, ApiCode::Aborted},
    {ErrorCode::AccessDenied, ApiCode::AccessDenied},
    {ErrorCode::DeviceException, ApiCode::Exception},
    {ErrorCode::OsError, ApiCode::OsError},
    {ErrorCode::Canceled, ApiCode::Canceled},
    {ErrorCode::Disabled, ApiCode::Disabled},
    {ErrorCode::InvalidFormat, ApiCode::InvalidJson},
};

// The process-wide last error; one record for all threads.
std::mutex g_lastErrorLock;
Result g_lastError;

std::atomic<QvQuantix_LogCallback> g_logger{nullptr};
std::atomic<QvQuantix_LogCallbackEx> g_loggerEx{nullptr};

std::atomic<bool> g_initialised{false};
std::atomic<bool> g_haveSystemId{false};
GUID g_systemId = kZeroGuid;

void StoreLastError(const Result& result) {
    std::lock_guard<std::mutex> hold(g_lastErrorLock);
    g_lastError = result;
}

}  // namespace

// ---- library state -------------------------------------------------------------

LibraryConnection& Connection() {
    static LibraryConnection connection;
    return connection;
}

void SetApiLogger(QvQuantix_LogCallback logger) noexcept { g_logger.store(logger); }

void SetApiLoggerEx(QvQuantix_LogCallbackEx logger) noexcept { g_loggerEx.store(logger); }

bool IsLibraryInitialized() noexcept { return g_initialised.load(); }

GUID GetSystemId() noexcept { return g_haveSystemId.load() ? g_systemId : kZeroGuid; }

// ---- codes and texts ----------------------------------------------------------

const char* ApiCodeText(std::int32_t code) noexcept {
    for (const ApiCodeRow& row : kApiCodeTable) {
        if (row.code == code)
            return row.text;
    }
    return nullptr;
}

std::int32_t ResultCodeToApiCode(std::uint32_t code) noexcept {
    for (const CodeMapping& row : kCodeMapping) {
        if (row.library == code)
            return row.api;
    }
    return ApiCode::Unspecified;
}

const char* ApiLogLevelName(std::int32_t level) noexcept {
    switch (level) {
        case kApiLogWarning: return "Warning";
        case kApiLogInfo: return "Info";
        case kApiLogTrace: return "Trace";
        default: return "Error";
    }
}

// ---- reporting -------------------------------------------------------------------

void CApiLogMessage(const std::string& message, std::int32_t level) {
    const QvQuantix_LogCallback logger = g_logger.load();
    if (message.empty() || logger == nullptr)
        return;
    std::string text = ApiLogLevelName(level);
    text += ": ";
    text += message;
    logger(text.c_str());
    if (const QvQuantix_LogCallbackEx loggerEx = g_loggerEx.load())
        loggerEx(text.c_str(), level, "");
}

std::int32_t ReportResult(Result result, const std::string& context) {
    if (!context.empty()) {
        // The record may be shared with whoever handed it over: the context
        // goes into a private copy.
        if (result.HoldsRecord())
            result = result.Clone();
        result.AddMessage(context, true);
    }
    StoreLastError(result);
    const std::string text = result.ToString();
    CApiLogMessage(text, result.IsOk() ? kApiLogInfo : kApiLogError);
    return ResultCodeToApiCode(result.Code());
}

std::int32_t ReportResult(Result result) { return ReportResult(std::move(result), std::string()); }

std::int32_t ReportError(std::uint32_t code, const std::string& message) {
    return ReportResult(Result::FromCodeString(code, message), std::string());
}

std::int32_t ReportError(std::uint32_t code, const char* message) {
    return ReportError(code, std::string(message != nullptr ? message : ""));
}

Result LastError() {
    std::lock_guard<std::mutex> hold(g_lastErrorLock);
    return g_lastError;
}

std::int32_t CopyLastError(std::int32_t* code, char* buffer, std::int32_t* length) {
    if (length == nullptr)
        return ApiCode::InvalidArgument;
    const Result last = LastError();
    if (code != nullptr)
        *code = ResultCodeToApiCode(last.Code());
    const std::string text = last.ToString();
    if (text.size() >= static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max()))
        return ApiCode::InvalidSize;
    const std::int32_t needed = static_cast<std::int32_t>(text.size() + 1);
    if (buffer == nullptr || *length < needed) {
        *length = needed;
        return ApiCode::InvalidSize;
    }
    std::memset(buffer, 0, static_cast<std::size_t>(needed));
    std::memcpy(buffer, text.data(), text.size());
    *length = needed;
    {
        // Reset only what was read: a failure reported meanwhile by another
        // thread stays for its reader.
        std::lock_guard<std::mutex> hold(g_lastErrorLock);
        if (g_lastError.RawWord() == last.RawWord())
            g_lastError = Result();
    }
    return ApiCode::Success;
}

namespace Detail {

std::int32_t ReportCurrentException() noexcept {
    try {
        std::string text;
        try {
            throw;
        } catch (const QvKpw::Error& error) {
            text = Result::FromKpwError(error).ToString();
        } catch (const std::exception& error) {
            text = Result::FromException(error).ToString();
        } catch (...) {
            text = "Uncaught exception";
        }
        return ReportError(ErrorCode::DeviceException, text);
    } catch (...) {
        return ApiCode::Exception;
    }
}

}  // namespace Detail

// ---- initialisation ------------------------------------------------------------

namespace {

constexpr std::int64_t kInitRequestTimeoutMs = 1000;
constexpr std::uint16_t kRuntimeStatePort = 10000;
constexpr std::uint16_t kSystemServicePort = 30;
constexpr std::uint32_t kSystemIdIndexGroup = 0x01010004;
constexpr std::uint32_t kSystemIdIndexOffset = 1;

Result CheckOptionsJson(const char* options, std::uint32_t length) {
    if (options == nullptr || length == 0)
        return Result();
    const char* begin = options;
    std::size_t size = length;
    // A UTF-8 byte-order mark is skipped byte by byte.
    static constexpr unsigned char kBom[3] = {0xEF, 0xBB, 0xBF};
    for (unsigned char mark : kBom) {
        if (size == 0 || static_cast<unsigned char>(*begin) != mark)
            break;
        ++begin;
        --size;
    }
    rapidjson::Document document;
    std::string exactScratch;
    const std::string_view exactText = JsonTextForExactNumbers(begin, size, exactScratch);
    document.Parse<rapidjson::kParseFullPrecisionFlag>(exactText.data(), exactText.size());

    if (document.HasParseError())
        return Result::FromCode(ErrorCode::InvalidFormat);
    return Result();
}

}  // namespace

Result InitLibrary(const char* options, std::uint32_t length) {
    if (!ResolveType("INT32", nullptr))
        return Result::FromCodeText(ErrorCode::NotInitialized, "Failed to initialize type system.", QV_HERE);
    QV_TRY(CheckOptionsJson(options, length));

    LibraryConnection& connection = Connection();
    connection.client.reset();
    connection.port.reset();
    connection.port = std::make_shared<VrlPortR3>();
    connection.client = std::make_shared<QvKpw::Client>(connection.port);
    std::uint32_t code = connection.client->Connect();
    if (code != 0)
        return Result::FromCodeText(code, "Failed to connect kpw client.", QV_HERE);

    const QvKpw::VrlAddr stateTarget{connection.port->GetAddress().netId, kRuntimeStatePort};
    const QvKpw::VrlAddr systemTarget{connection.port->GetAddress().netId, kSystemServicePort};

    std::uint8_t state[4] = {};
    code = ReadRuntimeState(connection.client, stateTarget, kInitRequestTimeoutMs, state);
    if (code != 0)
        return Result::FromCodeText(code, "Failed to get system state request.", QV_HERE);

    GUID systemId = kZeroGuid;
    code = ReadRuntimeBytes(connection.client, systemTarget, kSystemIdIndexGroup, kSystemIdIndexOffset,
                            kInitRequestTimeoutMs, &systemId, sizeof systemId);
    if (code != 0)
        return Result::FromCodeText(code, "Failed to retrieve system id.", QV_HERE);
    g_systemId = systemId;
    g_haveSystemId.store(true);

    std::uint8_t deviceInfo[20] = {};
    code = ReadRuntimeDeviceInfo(connection.client, stateTarget, kInitRequestTimeoutMs, deviceInfo);
    if (code != 0)
        return Result::FromCodeText(code, "Failed to read device info.", QV_HERE);
    if (deviceInfo[0] <= 2)
        return Result::FromCodeText(ErrorCode::Mismatch, "Quivane 2 is not supported.", QV_HERE);

    g_initialised.store(true);
    CApiLogMessage("Successfully initialized QvQuantix.", kApiLogInfo);
    return Result();
}

void ReleaseLibraryConnection() noexcept {
    LibraryConnection& connection = Connection();
    connection.client.reset();
    connection.port.reset();
}

Result DeinitLibrary() {
    if (!g_initialised.load())
        return Result::FromCodeText(ErrorCode::NotInitialized, "Not initialized.", QV_HERE);
    ReleaseLibraryConnection();
    g_initialised.store(false);
    CApiLogMessage("Successfully uninitialized QvQuantix.", kApiLogInfo);
    return Result();
}

}  // namespace QvMeasSrv
