// The public stream records of the open and info exports and what the
// exports make of them: stream settings, time conversions at the boundary
// and the checks of a caller's symbol upload.
#pragma once

#include <cstdint>
#include <limits>
#include <vector>

#include "QvQuantix.h"
#include "measlib/foundation/result.h"
#include "measlib/model/config_records.h"
#include "measlib/model/symbol_upload.h"
#include "measlib/model/type_entries.h"
#include "measlib/stream/aly_stream_settings.h"

namespace QvMeasSrv {

// Settings of the 100-ns defaults with the record's fields: dcTime, the
// compression width rounded down to a power of two (at most 64), cycle
// time, format version (low bytes), samples per buffer = buffers per file x
// samples per buffer (32-bit product), data size and uncompressed interval.
AlyStreamSettings StreamOptionsToSettings(const QvQuantix_StreamOptions& options);
// 0 and 1 stay; 2-3 give 2, ..., 64 and more give 64.
std::uint32_t RoundCompressionWidth(std::uint32_t width) noexcept;

// Times at the boundary, in wrapping 64-bit arithmetic.
constexpr std::int64_t ApiFileTimeToDcTime(std::int64_t fileTime) noexcept {
    return static_cast<std::int64_t>(static_cast<std::uint64_t>(fileTime) * 100u + 0x5143382561530000ull);
}
// The bounds of a time range given in file time, in DC time: every DC time
// whose file time (its whole 100-ns units, cut toward zero, as the samples
// are handed on) lies in the range lies between them, so a sample of a DC
// time between two 100-ns units (samples of one time a format stamps one
// nanosecond apart) is read with the file time it is handed on with. A file
// time before or after the DC times there are is the first or last DC time
// (a wrapped bound would leave out what the caller asked for).
constexpr std::int64_t ApiFileTimeStartToDcTime(std::int64_t fileTime) noexcept {
    constexpr std::int64_t kEpoch = 125911584000000000;
    constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
    constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
    if (fileTime > kEpoch + kMax / 100)
        return kMax;
    if (fileTime <= kEpoch + kMin / 100)
        return kMin;
    const std::int64_t units = fileTime - kEpoch;
    return units > 0 ? units * 100 : units * 100 - 99;
}
constexpr std::int64_t ApiFileTimeEndToDcTime(std::int64_t fileTime) noexcept {
    constexpr std::int64_t kEpoch = 125911584000000000;
    constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
    constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
    if (fileTime >= kEpoch + kMax / 100)
        return kMax;
    if (fileTime < kEpoch + kMin / 100)
        return kMin;
    const std::int64_t units = fileTime - kEpoch;
    return units >= 0 ? units * 100 + 99 : units * 100;
}
constexpr std::int64_t ApiDcTimeToFileTime(std::int64_t dcTime) noexcept {
    return static_cast<std::int64_t>(static_cast<std::uint64_t>(dcTime / 100) + 125911584000000000ull);
}
// A stamp stored in file time as the file functions hand it on: the file
// time of its DC time, which is the stamp itself while its DC time does not
// wrap (about 29,000 years either side of 2000).
constexpr std::int64_t ApiStoredFileTime(std::int64_t fileTime) noexcept {
    constexpr std::uint64_t kSpan = static_cast<std::uint64_t>(INT64_MAX / 100);
    if (static_cast<std::uint64_t>(fileTime) - 125911584000000000ull + kSpan <= 2 * kSpan)
        return fileTime;
    return ApiDcTimeToFileTime(ApiFileTimeToDcTime(fileTime));
}

// An owned copy of the caller's upload. Refused with 0x70B "No symbol upload
// is provided." when null or below 64 bytes, and with 0x70B "Symbol upload
// is larger than its given size." when its header declares more bytes than
// the caller handed over.
ResultOr<QvKpw::SymbolAndTypeUpload> CopyCallerUpload(const void* data, std::uint32_t size);
// 0x70B "Symbol upload contains no symbols." / "... no data types.".
Result CheckUploadHasSymbolsAndTypes(const QvKpw::SymbolAndTypeUpload& upload);
// Makes every named data type of the upload known to the global catalogue:
// found there, or registered from its raw entry; 0x70C "Failed to resolve
// datatype '<name>'." otherwise. The codec rules types ("__CodecRules_<n>__")
// are the stream's own: their entries are made from the upload's, and the
// catalogue neither gives nor keeps them. With `entries`, the entries of the
// named types in upload order: unnamed entries and those after an entry of
// length 0 leave no empty slot, which the stores could not build an upload
// from.
Result ResolveUploadDataTypes(const QvKpw::SymbolAndTypeUpload& upload, std::vector<TypeEntryPtr>* entries);
// Size of the sample image the upload's symbols describe: the largest end
// (offset plus size) in whole bytes, remaining bits rounded up. With
// `symbols`, the symbols read, in upload order (none for a walk cut short by
// an entry of length 0).
ResultOr<std::uint32_t> UploadImageDataSize(const QvKpw::SymbolAndTypeUpload& upload,
                                            std::vector<Cfg::Symbol>* symbols);

}  // namespace QvMeasSrv
