// The file writer of the MAT and TDMS formats: the multi-file writer base
// over the format's stream writer, which fills one buffer in memory.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "measlib/foundation/error_codes.h"
#include "measlib/foundation/result.h"
#include "measlib/stores/file_writer_base.h"

namespace QvMeasSrv {

// Owns the format's stream writer, the output buffer it fills and the
// options the writer was opened with; the buffer hooks the stream writers
// answer alike go to the stream writer. The format sizes and starts its
// stream writer and answers the hooks that differ.
template <class StreamWriter, class Options>
class StreamFileWriter : public AlyFileWriterBase {
  public:
    std::string DescriptionPath() const { return DescriptionFilePath(); }

    // ---- the format's hooks the stream writers answer alike ------------------------------
    // A single file keeps the name it was opened with; rotating files are
    // named by their first sample.
    std::string DataFileName(std::int64_t firstIndex) override {
        if (singleFile_)
            return fileName_;
        return RotatingFileName(firstIndex, IndexIsDcTime(), options_.TimeStampFileNames != 0, DataFileExtension());
    }
    ResultOr<bool> AppendImageSample(const IDataImageSample& sample) override { return writer_.Write(sample); }
    bool IsBufferFull() override { return writer_.IsFull(); }
    Result ResetStream(std::uint32_t flag) override { return writer_.Reset(flag != 0); }
    Result ClearBuffer() override { return writer_.Restart(0); }
    std::uint32_t BufferSampleCount() override { return writer_.SampleCount(); }
    std::int64_t BufferFirstIndex() override { return writer_.FirstTimestamp(); }
    std::int64_t BufferLastIndex() override { return writer_.LastTimestamp(); }
    bool IsSingleFile() override { return singleFile_; }

  protected:
    // The first steps of opening a folder of rotating files: an open writer
    // is closed, an empty path refused with `emptyPathText`, the folder made
    // when missing.
    Result BeginFolder(const std::string& directory, const char* emptyPathText) {
        if (HasPath())
            QV_TRY(Close());
        if (directory.empty())
            return Result::FromCodeText(ErrorCode::InvalidParameter, emptyPathText, QV_HERE);
        QV_TRY(EnsureFolder(directory));
        path_ = directory;
        fileName_.clear();
        singleFile_ = false;
        return Result();
    }
    // The first steps of opening one file that never rotates.
    Result BeginSingleFile(const std::string& path) {
        if (HasPath())
            QV_TRY(Close());
        if (path.empty())
            return Result::FromCodeText(ErrorCode::InvalidParameter, "File path is empty.", QV_HERE);
        QV_TRY_ASSIGN(auto target, SingleFileTarget(path));
        path_ = std::move(target.first);
        fileName_ = std::move(target.second);
        singleFile_ = true;
        return Result();
    }
    // The last step of starting the stream writer: keeps the options and
    // begins with no sample written.
    void TakeOptions(const Options& options) {
        options_ = options;
        useMemoryMap_ = options.MemoryMapped;
        mapChunkSize_ = static_cast<std::uint64_t>(options.MemMapWindowSize);
        sampleCount_ = 0;
        firstIndex_ = lastIndex_ = 0;
        hasFirstIndex_ = false;
    }

    StreamWriter writer_;
    std::vector<std::uint8_t> buffer_;
    Options options_;
    bool singleFile_ = false;
    std::string fileName_;
};

}  // namespace QvMeasSrv
