// The per-file reader of the MAT and TDMS readers: one file read through the
// format's stream image reader over the file's own stream buffer.
#pragma once

#include <cstdint>
#include <memory>
#include <streambuf>
#include <string>
#include <utility>

#include "measlib/foundation/error_codes.h"
#include "measlib/foundation/file_path.h"
#include "measlib/foundation/file_system.h"
#include "measlib/foundation/result.h"
#include "measlib/stores/file_reader_base.h"
#include "measlib/stream/dataset.h"

namespace QvMeasSrv {

// Owns the file's stream buffer, the format's stream image reader
// (destroyed first) and the sample view the multi-file reader reads the
// current sample through; the sample reads go to the stream image reader.
// The format opens and closes the file and learns its samples and times.
template <class Reader>
class ImageReaderFile : public AlyReaderFileBase {
  public:
    bool IsOpen() override { return valid_; }
    std::int64_t FirstTime() override { return firstTime_; }
    Result Reset() override {
        if (!stream_)
            return Result::FromCodeText(ErrorCode::InvalidState, "File not open.", QV_HERE);
        return reader_.Reset();
    }
    ResultOr<bool> Next() override {
        if (!stream_)
            return false;
        return reader_.Next();
    }
    Result Read(void* destination, std::uint32_t destinationSize, std::int64_t* timestamp,
                std::uint32_t bufferIndex) override {
        return reader_.Read(destination, destinationSize, timestamp, bufferIndex);
    }
    Result ReadCopyInfo(DataArea* areas, std::uint32_t areaCount, std::int64_t* timestamp,
                        std::uint32_t bufferIndex) override {
        return reader_.ReadCopyInfo(areas, areaCount, timestamp, bufferIndex);
    }
    IDataImageSample* ImageSample() override { return &view_; }
    bool CurrentRun(std::uint64_t most, ImageRun& run) override {
        return stream_ && reader_.CurrentRun(most, INT64_MIN, INT64_MAX, run);
    }
    void AdvanceInRun(std::uint64_t n) override { reader_.AdvanceInRun(n); }

    Reader& ImageReader() noexcept { return reader_; }
    std::uint32_t ImageSize() const noexcept { return imageSize_; }
    std::int64_t CycleTime() const noexcept { return cycleTime_; }

  protected:
    explicit ImageReaderFile(std::string path) : AlyReaderFileBase(std::move(path)) {}

    // The first steps of every Init: keeps the path and how to open it,
    // fails when the path does not exist and drops a stream still held.
    Result Prepare(const std::string& path, std::int32_t accessMode, std::uint64_t windowSize) {
        path_ = path;
        accessMode_ = accessMode;
        windowSize_ = windowSize;
        QV_TRY_ASSIGN(const bool exists, PathExists(FilePath(path)));
        if (!exists)
            return Result::FromCodeString(ErrorCode::NotFound, "File path '" + path + "' does not exist.", QV_HERE);
        (void)Close();
        return Result();
    }

    std::unique_ptr<std::streambuf> stream_;
    Reader reader_;
    DataImageReaderSample view_{reader_};
    std::int64_t firstTime_ = 0;
    std::int64_t lastTime_ = 0;
    std::uint32_t count_ = 0;
    std::uint32_t imageSize_ = 0;
    std::int64_t cycleTime_ = 0;
    bool valid_ = false;
    std::int32_t accessMode_ = 0;
    std::uint64_t windowSize_ = 0x4000000;
};

}  // namespace QvMeasSrv
