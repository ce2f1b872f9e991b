#include "measlib/foundation/error_conversions.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <system_error>

#include "measlib/foundation/library_exceptions.h"
#include "measlib/testing/test_support.h"

namespace QvMeasSrv {
namespace {

TEST(ErrnoToCodeTest, Table) {
    struct Case {
        int error;
        std::uint32_t code;
    } cases[] = {
        {0, 0},          {ETIMEDOUT, 0x719}, {ENOENT, 0x70C},      {ECONNREFUSED, 0x700}, {-5, 0x700},
        {EPERM, 0x723},  {EACCES, 0x704},    {EWOULDBLOCK, 0x704}, {EINTR, 0x71F},        {ERANGE, 0x734},
        {EISDIR, 0x70E}, {EINVAL, 0x70B},    {ENOSPC, 0x70A},      {EBUSY, 0x708},        {EEXIST, 0x70F},
        {EMFILE, 0x716}, {EMSGSIZE, 0x705},  {ENOTSUP, 0x701},     {ENOTEMPTY, 0x712},    {EPROTO, 0x70D},
        {EIO, 0x700},    {100000, 0x700},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ErrnoToCode(c.error), c.code) << c.error;
    EXPECT_EQ(OsErrorToCode(2), 0x8001u);
}

TEST(ErrnoToSocketErrorTest, Table) {
    struct Case {
        int error;
        int socketError;
    } cases[] = {
        {EINPROGRESS, 10035}, {EALREADY, 10037},     {ENOTSOCK, 10038},   {EMSGSIZE, 10040},
        {EADDRINUSE, 10048},  {ECONNABORTED, 10053}, {ECONNRESET, 10054}, {ENOTCONN, 10057},
        {ETIMEDOUT, 10060},   {ECONNREFUSED, 10061}, {EHOSTDOWN, 10064},  {EHOSTUNREACH, 10065},
        {ELOOP, 10000},       {ENAMETOOLONG, 10000}, {EAGAIN, 10000},     {ENOENT, 10000},
        {0, 10000},           {-1, 10000},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ErrnoToSocketError(c.error), c.socketError) << c.error;
}

TEST(SystemErrorResultTest, ErrnoAndErrorCodes) {
    EXPECT_EQ(Result::FromErrno(ENOENT).Code(), 0x70Cu);
    EXPECT_FALSE(Result::FromErrno(ENOENT).HoldsRecord());
    QV_EXPECT_OK(Result::FromErrnoText(0));
    Result text = Result::FromErrnoText(ENOENT);
    EXPECT_EQ(text.Code(), 0x70Cu);
    EXPECT_EQ(text.Message(), std::strerror(ENOENT));
    QV_EXPECT_OK(Result::FromErrorCode(std::error_code()));
    Result ec = Result::FromErrorCode(std::make_error_code(std::errc::permission_denied));
    EXPECT_EQ(ec.Code(), 0x704u);
    EXPECT_EQ(ec.Message(), std::strerror(EACCES));
    EXPECT_EQ(Result::FromErrorCondition(std::errc::timed_out).Code(), 0x719u);
    QV_EXPECT_OK(Result::FromWin32Error(0));
    Result win = Result::FromWin32Error(5);
    EXPECT_EQ(win.Code(), 0x8001u);
    EXPECT_EQ(win.Message(), "Win32 error (5).");
}

TEST(KindResultTest, GenericAndStreamKinds) {
    QV_EXPECT_OK(GenericErrorToResult(GenericErrorKind::None));
    struct Case {
        int kind;
        std::uint32_t code;
        const char* message;
    } generic[] = {{1, 0x700, "Unspecified error."}, {2, 0x70C, "Not found."},      {3, 0x8005, "Buffer overflow."},
                   {4, 0x8006, "Buffer underflow."}, {5, 0x734, "Out of range."},   {6, 0x70B, "Invalid argument."},
                   {7, 0x704, "Invalid access."},    {8, 0x70F, "Already exists."}, {99, 0x700, "Unspecified error."}},
      stream[] = {{1, 0x706, "Invalid stream."},  {2, 0x700, "Unspecified error."},  {3, 0x8000, "Internal error."},
                  {4, 0x8005, "Overflow."},       {5, 0x8006, "Underflow."},         {6, 0x70B, "Invalid argument."},
                  {7, 0x8007, "Invalid xml."},    {8, 0x8007, "Invalid UTF-8."},     {9, 0x705, "Invalid size."},
                  {10, 0x8007, "Invalid json."},  {11, 0x706, "Invalid data."},      {12, 0x8007, "Invalid base64."},
                  {13, 0x70B, "Invalid stream."}, {14, 0x70B, "Invalid node name."}, {-1, 0x700, "Unspecified error."}};
    for (const Case& c : generic) {
        Result r = GenericErrorToResult(static_cast<GenericErrorKind>(c.kind));
        EXPECT_EQ(r.Code(), c.code) << c.kind;
        EXPECT_EQ(r.Message(), c.message) << c.kind;
    }
    for (const Case& c : stream) {
        Result r = StreamErrorToResult(static_cast<StreamErrorKind>(c.kind));
        EXPECT_EQ(r.Code(), c.code) << c.kind;
        EXPECT_EQ(r.Message(), c.message) << c.kind;
    }
    QV_EXPECT_OK(StreamErrorToResult(StreamErrorKind::None));
}

TEST(KindResultTest, FromStreamErrorKindPutsTheMessageInFront) {
    Result r = Result::FromStreamErrorKind(StreamErrorKind::InvalidBase64, "reading options");
    EXPECT_EQ(r.Code(), 0x8007u);
    EXPECT_EQ(r.Message(), "reading options. Invalid base64.");
    QV_EXPECT_OK(Result::FromStreamErrorKind(StreamErrorKind::None, "anything"));
}

TEST(ExceptionResultTest, LibraryExceptions) {
    Result stream = Result::FromStreamError(QvCppUtils::StreamError(GenericErrorKind::NotFound, "no such entry"));
    EXPECT_EQ(stream.Code(), 0x70Cu);
    EXPECT_EQ(stream.Message(), "no such entry");
    EXPECT_EQ(Result::FromArchiveError(QvCppUtils::ArchiveError(StreamErrorKind::InvalidUtf8, "bad")).Code(), 0x8007u);
    Result kpw = Result::FromKpwError(QvKpw::Error(0x719, "timed out"));
    EXPECT_EQ(kpw.Code(), 0x719u);
    EXPECT_EQ(kpw.Message(), "timed out");
    EXPECT_STREQ(QvKpw::Error(0x719).what(), "Unspecified error");
    Result std = Result::FromException(std::runtime_error("boom"));
    EXPECT_EQ(std.Code(), 0x72Cu);
    EXPECT_EQ(std.Message(), "boom");
    EXPECT_FALSE(Result::FromException(std::runtime_error("")).HoldsRecord());
    Result sys = Result::FromSystemError(std::system_error(ENOENT, std::generic_category(), "open"));
    EXPECT_EQ(sys.Code(), 0x70Cu);
}

TEST(ExceptionResultTest, ExceptionsNeverReadAsSuccess) {
    EXPECT_FALSE(Result::FromKpwError(QvKpw::Error(0, "x")).IsOk());
    EXPECT_FALSE(Result::FromStreamError(QvCppUtils::StreamError(GenericErrorKind::None, "x")).IsOk());
    EXPECT_FALSE(Result::FromArchiveError(QvCppUtils::ArchiveError(StreamErrorKind::None, "x")).IsOk());
    EXPECT_FALSE(Result::FromSystemError(std::system_error(0, std::generic_category(), "x")).IsOk());
}

template <class E>
Result Boundary(E exception) {
    try {
        throw exception;
    } catch (...) {
        return ResultFromCurrentException();
    }
}

TEST(ExceptionResultTest, BoundaryCatchesInOrder) {
    EXPECT_EQ(Boundary(QvKpw::Error(0x710, "sym")).Code(), 0x710u);
    EXPECT_EQ(Boundary(QvCppUtils::ArchiveError(StreamErrorKind::InvalidJson, "j")).Code(), 0x8007u);
    EXPECT_EQ(Boundary(QvCppUtils::StreamError(GenericErrorKind::OutOfRange, "r")).Code(), 0x734u);
    EXPECT_EQ(Boundary(std::logic_error("l")).Code(), 0x72Cu);
    EXPECT_EQ(Boundary(42).Code(), 0x8000u);
    ResultOr<int> guarded = CallGuarded([]() -> ResultOr<int> { throw std::runtime_error("inside"); });
    EXPECT_EQ(guarded.GetResult().Message(), "inside");
    EXPECT_EQ(CallGuarded([] { return Result::FromCode(3); }).Code(), 3u);
}

TEST(ExceptionResultTest, NestedExceptionText) {
    try {
        try {
            try {
                throw std::runtime_error("innermost");
            } catch (...) {
                std::throw_with_nested(std::runtime_error("inner"));
            }
        } catch (...) {
            std::throw_with_nested(std::runtime_error("outer"));
        }
    } catch (const std::exception& e) {
        EXPECT_EQ(ExceptionMessageText(e), "outer | inner | innermost");
    }
    try {
        try {
            throw 5;
        } catch (...) {
            std::throw_with_nested(std::runtime_error("outer"));
        }
    } catch (const std::exception& e) {
        EXPECT_EQ(ExceptionMessageText(e), "outer | Unhandled exception while creating error message.");
    }
    EXPECT_EQ(ExceptionMessageText(std::runtime_error("plain")), "plain");
}

}  // namespace
}  // namespace QvMeasSrv
