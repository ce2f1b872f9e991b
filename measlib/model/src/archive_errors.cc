#include "measlib/model/archive_errors.h"

#include <exception>
#include <string>

#include "measlib/foundation/error_codes.h"
#include "measlib/foundation/library_exceptions.h"

namespace QvMeasSrv {

Result OtherExceptionResult(const char* context) noexcept {
    try {
        return Result::FromCodeString(ErrorCode::DeviceException, std::string(context != nullptr ? context : "") +
                                                                      ". Unknown exception was thrown.");
    } catch (...) {
        return Result::FromCode(ErrorCode::Internal);
    }
}

Result ArchiveExceptionResult() noexcept {
    try {
        try {
            throw;
        } catch (const QvKpw::Error& e) {
            return Result::FromKpwError(e);
        } catch (const QvCppUtils::ArchiveError& e) {
            return Result::FromArchiveError(e);
        } catch (const QvCppUtils::StreamError& e) {
            return Result::FromStreamError(e);
        } catch (const std::exception& e) {
            return Result::FromException(e);
        } catch (...) {
            return OtherExceptionResult("Exception");
        }
    } catch (...) {
        return Result::FromCode(ErrorCode::Internal);
    }
}

}  // namespace QvMeasSrv
