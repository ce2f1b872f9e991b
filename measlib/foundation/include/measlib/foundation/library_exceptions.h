// Exception types that the library's operation boundaries turn into results:
// stream and archive errors with their error kinds, and the KPW client's
// error with its library code.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

#include "measlib/foundation/error_conversions.h"

namespace QvCppUtils {

// A failure of a stream buffer, with its generic error kind.
class StreamError : public std::runtime_error {
  public:
    StreamError(QvMeasSrv::GenericErrorKind kind, const std::string& text)
        : std::runtime_error(text), kind_(static_cast<std::int32_t>(kind)) {}
    StreamError(QvMeasSrv::GenericErrorKind kind, const char* text)
        : std::runtime_error(text != nullptr ? text : ""), kind_(static_cast<std::int32_t>(kind)) {}
    QvMeasSrv::GenericErrorKind Kind() const noexcept { return static_cast<QvMeasSrv::GenericErrorKind>(kind_); }

  private:
    std::int32_t kind_;
};

// A failure of an archive, with its stream error kind.
class ArchiveError : public std::runtime_error {
  public:
    ArchiveError(QvMeasSrv::StreamErrorKind kind, const std::string& text)
        : std::runtime_error(text), kind_(static_cast<std::int32_t>(kind)) {}
    ArchiveError(QvMeasSrv::StreamErrorKind kind, const char* text)
        : std::runtime_error(text != nullptr ? text : ""), kind_(static_cast<std::int32_t>(kind)) {}
    QvMeasSrv::StreamErrorKind Kind() const noexcept { return static_cast<QvMeasSrv::StreamErrorKind>(kind_); }

  private:
    std::int32_t kind_;
};

}  // namespace QvCppUtils

namespace QvKpw {

// The KPW client's exception: a text and the library error code it carries.
// The KPW client chooses the text for its codes; without one the text reads
// "Unspecified error".
class Error : public std::runtime_error {
  public:
    explicit Error(std::uint32_t code) : std::runtime_error("Unspecified error"), code_(code) {}
    Error(std::uint32_t code, const std::string& text)
        : std::runtime_error(text.empty() ? std::string("Unspecified error") : text), code_(code) {}
    Error(std::uint32_t code, const char* text)
        : std::runtime_error(text != nullptr && text[0] != '\0' ? text : "Unspecified error"), code_(code) {}
    std::uint32_t Code() const noexcept { return code_; }

  private:
    std::uint32_t code_;
};

}  // namespace QvKpw
