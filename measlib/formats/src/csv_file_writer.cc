/*
 * Turns samples into CSV text held in memory and keeps the figures that name and describe the file
 * this text goes to. OpenDirectory (rotating files) or OpenFile (one file) sets the target and
 * then calls Prepare, which ties stream_ to the text buffer rows_. An append adds one row through
 * stream_ and lets Book record its time; BufferData hands out the text, and ClearBuffer or
 * ResetStream empties it for the next batch. WriteDescriptionSidecar stores the layout together
 * with the interval that was given or measured.
 */
#include <cstring>
#include <string>
#include <vector>

#include "measlib/foundation/error_codes.h"
#include "measlib/foundation/error_conversions.h"
#include "measlib/foundation/file_name_time.h"
#include "measlib/foundation/file_path.h"
#include "measlib/foundation/file_system.h"
#include "measlib/foundation/time_base.h"
#include "measlib/formats/csv_writer.h"
#include "measlib/model/model_log.h"
#include "measlib/model/upload_builder.h"
#include "measlib/stream/aly_stream_desc.h"
#include "number_text.h"

namespace QvMeasSrv {
namespace {

Result CsvWriterNotOpen() { return Result::FromCodeText(ErrorCode::InvalidState, "Writer is not open.", QV_HERE); }

// Added up in 64 bits and capped at UINT32_MAX, so that sizes too large together give the largest
// value instead of wrapping to a small one.
std::uint32_t SumOfSizes(const std::vector<Cfg::Symbol>& symbols) {
    std::uint64_t sum = 0;
    for (const Cfg::Symbol& s : symbols)
        sum += s.Size;
    return sum > UINT32_MAX ? UINT32_MAX : static_cast<std::uint32_t>(sum);
}

}  // namespace

CsvFileWriter::CsvFileWriter() = default;

CsvFileWriter::~CsvFileWriter() {
    try {
        Result closed = Close();
        // Pending does not count as a failure here. No exception may leave a destructor, so the
        // catch below swallows what Close or the logging throws.
        if (!closed.IsOk() && closed.Code() != ErrorCode::Pending)
            ModelLogResultWithContext(closed, "Failed to close CSV file writer.");
    } catch (...) {
    }
}

Result CsvFileWriter::Prepare(const CsvFileWriterOptions& options) {
    options_ = options;
    rowsPerBuffer_ = options.SamplesPerFile == 0 ? 10000 : options.SamplesPerFile;
    rowImageSize_ = SumOfSizes(options.Symbols);
    filesInRing_ = options.FilesInRingBuffer;
    useMemoryMap_ = options.MemoryMapped;
    mapChunkSize_ = options.MemMapWindowSize;
    indexMode_ = options.NameFilesByTime;
    rows_.Clear();
    Result init = stream_.Init(&rows_, options_);
    bufferedRows_ = 0;
    firstTime_ = INT64_MIN;
    lastTime_ = INT64_MIN;
    // Zero means not known yet: Book then measures it from two rows.
    interval_ = options.CycleTime;
    sampleCount_ = 0;
    firstIndex_ = 0;
    lastIndex_ = 0;
    hasFirstIndex_ = false;
    // Looked at only after every counter is back to empty, so a failed start leaves no rows or
    // times of an earlier target behind.
    if (!init.IsOk())
        return Result::AddContext(std::move(init), "Failed to initialize CSV stream writer.", QV_HERE);
    return Result();
}

Result CsvFileWriter::OpenDirectory(const std::string& directory, const CsvFileWriterOptions& options) {
    try {
        // The former target is closed before the arguments are checked: a call refused for an
        // empty path or no symbols still ends the earlier recording.
        if (HasPath())
            QV_TRY(Close());
        if (directory.empty())
            return Result::FromCodeText(ErrorCode::InvalidParameter,
                                        "Could not open CSV file writer for an empty path.", QV_HERE);
        if (options.Symbols.empty())
            return Result::FromCodeText(ErrorCode::InvalidParameter, "Symbols are empty.", QV_HERE);
        QV_TRY(EnsureFolder(directory));
        path_ = directory;
        buffersPerFile_ = 1;
        singleFile_ = false;
        fileName_.clear();
        return Prepare(options);
    } catch (...) {
        return ResultFromCurrentException();
    }
}

Result CsvFileWriter::OpenFile(const std::string& path, const CsvFileWriterOptions& options) {
    try {
        if (HasPath())
            QV_TRY(Close());
        if (path.empty())
            return Result::FromCodeText(ErrorCode::InvalidParameter, "File path is empty.", QV_HERE);
        if (options.Symbols.empty())
            return Result::FromCodeText(ErrorCode::InvalidParameter, "Symbols are empty.", QV_HERE);
        QV_TRY_ASSIGN(auto target, SingleFileTarget(path));
        path_ = std::move(target.first);
        fileName_ = std::move(target.second);
        singleFile_ = true;
        const std::uint32_t rows = options.SamplesPerFile == 0 ? 10000 : options.SamplesPerFile;
        // As many full buffers as keep the row count of the one file within 32 bits: 10000 rows
        // give 429496 buffers, 4294960000 rows. The default of 10000 must stay the same as in
        // Prepare.
        buffersPerFile_ = UINT32_MAX / rows;
        return Prepare(options);
    } catch (...) {
        return ResultFromCurrentException();
    }
}

std::string CsvFileWriter::DataFileName(std::int64_t firstIndex) {
    if (singleFile_)
        return fileName_;
    return RotatingFileName(firstIndex, stream_.Options().DcTime, options_.NameFilesByTime != 0, ".csv");
}

// The pointer holds only until rows_ changes, so it must be used before the next append or
// restart.
const std::uint8_t* CsvFileWriter::BufferData() {
    const std::string& text = rows_.Text();
    return text.empty() ? nullptr : reinterpret_cast<const std::uint8_t*>(text.data());
}

// Runs after the stream has taken the row, so a refused row leaves no trace. With no cycle time
// given, rows at 100 and 150 set interval_ to 50; it then outlives a restart of the buffer.
void CsvFileWriter::Book(std::int64_t time) {
    if (bufferedRows_ == 0)
        firstTime_ = time;
    lastTime_ = time;
    if (bufferedRows_ == 1 && interval_ == 0)
        interval_ = time - firstTime_;
    ++bufferedRows_;
}

ResultOr<bool> CsvFileWriter::AppendImageSample(const IDataImageSample& sample) {
    if (!stream_.IsInitialized())
        return Result::FromCodeText(ErrorCode::InvalidState, "CSV stream writer is not initialized.", QV_HERE);
    // A full buffer is an ordinary answer here, false with nothing taken, while AppendSample
    // reports it as an error.
    if (IsBufferFull())
        return false;
    QV_TRY(stream_.AddImageSample(sample));
    Book(sample.ImageTimestamp());
    return true;
}

Result CsvFileWriter::AppendSample(const IDataSample& sample) {
    if (!stream_.IsInitialized())
        return Result::FromCodeText(ErrorCode::InvalidState, "CSV stream writer is not initialized.", QV_HERE);
    if (IsBufferFull())
        return Result::FromCodeText(ErrorCode::InvalidState, "CSV writer is full.", QV_HERE);
    // Only asks whether the sample has a time; the value used is the one Read delivers with the
    // image.
    QV_TRY(sample.Timestamp());
    QV_TRY_ASSIGN(const std::uint32_t size, sample.Size(0));
    std::vector<std::uint8_t> image(size, 0);
    std::int64_t time = INT64_MIN;
    QV_TRY(sample.Read(image.data(), size, &time, 0));
    QV_TRY(stream_.AddRow(time, image.data(), size));
    Book(time);
    return Result();
}

// Empties the buffer but keeps interval_ and the target. The header is switched off in a copy of
// the options, so a later restart with a header still follows the caller's WriteHeader.
Result CsvFileWriter::Restart(bool header) {
    rows_.Clear();
    bufferedRows_ = 0;
    firstTime_ = INT64_MIN;
    lastTime_ = INT64_MIN;
    if (options_.Symbols.empty())
        return Result();
    CsvStreamWriterOptions o = options_;
    if (!header)
        o.WriteHeader = 0;
    return stream_.Init(&rows_, o);
}

Result CsvFileWriter::ResetStream(std::uint32_t) {
    Result r = Restart(true);
    if (!r.IsOk())
        return Result::AddContext(std::move(r), "Failed to reset CSV stream writer.", QV_HERE);
    return Result();
}

// No header, so that the rows of the next buffer continue the same file; ResetStream is the one
// that lets a header be written again.
Result CsvFileWriter::ClearBuffer() { return Restart(false); }

Result CsvFileWriter::WriteUploadSidecar(const QvKpw::SymbolAndTypeUpload& upload) { return WriteUploadFile(upload); }

Result CsvFileWriter::ReadUploadSidecar(QvKpw::SymbolAndTypeUpload& upload) {
    if (!HasPath())
        return CsvWriterNotOpen();
    // Read into a local first: the caller's upload keeps its content when the file does not read.
    QV_TRY_ASSIGN(QvKpw::SymbolAndTypeUpload read, ReadSymbolUploadFile((FilePath(path_) / "Analytics.qsx").Text()));
    upload = std::move(read);
    return Result();
}

std::string CsvFileWriter::DescriptionSidecarPath() const { return DescriptionFilePath(); }

Result CsvFileWriter::ReadDescriptionSidecar(Cfg::PropertyList& properties) {
    AlyStreamDesc desc;
    QV_TRY(ReadStreamDescriptionFile(DescriptionSidecarPath(), desc));
    return SerializeStreamDescription(desc, properties);
}

Result CsvFileWriter::WriteDescriptionSidecar(const Cfg::PropertyList& properties) {
    if (!HasPath())
        return CsvWriterNotOpen();
    AlyStreamDesc desc;
    desc.dcTime = stream_.Options().DcTime;
    desc.cycleTime = interval_;
    desc.dataSize = static_cast<std::int32_t>(rowImageSize_);
    desc.samplesPerBuffer = static_cast<std::int32_t>(rowsPerBuffer_);
    desc.filesInRingBuffer = static_cast<std::int32_t>(filesInRing_);
    desc.buffersPerFile = static_cast<std::int32_t>(buffersPerFile_);
    return WriteDescriptionFile(std::move(desc), properties);
}

}  // namespace QvMeasSrv
