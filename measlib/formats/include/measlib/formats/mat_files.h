// MAT files on disk: the file writer of the three layouts, as one growing
// file or a folder of rotating files with the "Analytics.qsx" and
// "Analytics.qdx" sidecars, and the reader of one file or a folder of them.
#pragma once

#include <cstdint>
#include <memory>
#include <streambuf>
#include <string>
#include <vector>

#include "measlib/formats/image_reader_file.h"
#include "measlib/formats/mat.h"
#include "measlib/formats/stream_file_writer.h"
#include "measlib/model/config_records.h"
#include "measlib/model/symbol_upload.h"
#include "measlib/stores/file_reader_base.h"
#include "measlib/stores/file_writer_base.h"

namespace QvMeasSrv {

struct MatFileWriterOptions {
    MatWriterOptions stream;
    std::uint8_t TimeStampFileNames = 1;
    std::uint32_t BuffersPerFile = 1;
    std::uint32_t FilesInRingBuffer = 0;
    std::uint32_t MemoryMapped = 0;
    std::int64_t MemMapWindowSize = 0x4000000;
};

class MatFileWriter : public StreamFileWriter<MatStreamWriter, MatFileWriterOptions> {
  public:
    // Largest output buffer one open allocates.
    static constexpr std::uint64_t kMaxBufferSize = 0x40000000;

    MatFileWriter() = default;
    ~MatFileWriter() override;

    // A folder of rotating ".mat" files named by their first sample.
    Result Open(const std::string& directory, const MatFileWriterOptions& options);
    // One ".mat" file that never rotates (Streaming and Batch; the
    // Directory layout opens the path as a folder).
    Result OpenSingleFile(const std::string& path, const MatFileWriterOptions& options);
    // Continues a folder of rotating files: time base, cycle, buffer and
    // ring settings from its "Analytics.qdx", the layout from its "matLayout"
    // property, the channels from the symbols of its "Analytics.qsx" (a
    // folder without them is refused: its files' channels are unknown).
    Result OpenAppend(const std::string& directory);
    Result WriteSymbolUpload(const QvKpw::SymbolAndTypeUpload& upload);
    // Reads the folder's "Analytics.qsx"; one without symbols or types is
    // refused.
    Result LoadSymbolUpload(QvKpw::SymbolAndTypeUpload& upload);
    Result WriteDescription(const Cfg::PropertyList& properties);
    // The settings of the folder's "Analytics.qdx" as name/value properties.
    Result ReadDescription(Cfg::PropertyList& properties);
    std::uint32_t GetRowSize() const noexcept { return writer_.GetRowSize(); }
    const MatWriterOptions& GetStreamOptions() const noexcept { return writer_.GetOptions(); }

    // ---- the format's hooks --------------------------------------------------------------
    std::string DataFileExtension() override { return ".mat"; }
    Result AppendSample(const IDataSample& sample) override { return writer_.WriteSample(sample); }
    Result FinishBuffer() override { return writer_.Finish(); }
    std::uint32_t BufferCapacity() override { return writer_.GetSampleCapacity(); }
    bool IndexIsDcTime() override { return writer_.GetOptions().dcTime; }
    const std::uint8_t* BufferData() override;
    std::uint64_t BufferSize() override;
    std::pair<const std::uint8_t*, std::uint64_t> HeaderBytes() override;
    std::pair<const std::uint8_t*, std::uint64_t> PayloadBytes() override;
    std::uint32_t DataSize() override { return writer_.GetRowSize(); }
    std::uint64_t CycleTime() override { return static_cast<std::uint64_t>(writer_.GetOptions().cycleTime); }
    bool IsFilePerBuffer() override { return writer_.GetOptions().layout != MatLayout::Streaming; }

  private:
    Result Start(const MatFileWriterOptions& options, const MatWriterOptions& stream, bool single);
};

// One ".mat" file, or every ".mat" file of a folder, read as one sequence of
// samples in time order. The symbol upload comes from the folder's
// "Analytics.qsx" when that describes the files' sample image, else from the
// channels of the first file. Files ending at the same time are all kept,
// in name order.
class MatFileReader : public AlyFileReaderBase {
  public:
    class File final : public ImageReaderFile<MatStreamImageReader> {
      public:
        explicit File(std::string path);
        ~File() override;

        // Opens the file once to learn its samples and time range.
        Result Init(const std::string& path, std::int32_t accessMode, std::uint64_t windowSize);

        bool IsEmpty() override { return !valid_ || count_ == 0; }
        std::uint32_t SampleCount() override { return count_; }
        std::int64_t LastTime() override { return lastTime_; }
        Result Open() override;
        Result Close() override;
        Result Refresh() override;
        Result ReadAt(std::int64_t index, IDataSink& sink, std::uint32_t count, std::uint32_t option) override;
        ResultOr<bool> ReadRange(std::int64_t from, std::int64_t to, std::int32_t step, std::int32_t& phase,
                                 IDataSink& sink, bool boundary) override;
        ResultOr<bool> ReadCount(std::int64_t start, std::uint32_t count, std::int32_t step, std::int32_t& phase,
                                 IDataSink& sink, std::uint32_t& written) override;
        std::uint32_t SourceCount() override { return 1; }

        // The channels as the file was loaded (also when it is closed).
        const std::vector<MatChannelInfo>& Channels() const noexcept { return channels_; }
        // The variables the file's sample view leaves out, with the reason.
        const std::vector<std::string>& LeftOut() const noexcept { return leftOut_; }
        // A Streaming file: every value a double.
        bool HoldsReals() const noexcept { return realValues_; }

      private:
        // Opens the file and learns its samples; `incremental` scans only
        // the samples after those already known when the file still starts
        // and continues as it did (it only grew).
        Result Load(bool incremental);
        ResultOr<std::int64_t> TimeAt(std::uint32_t index);

        std::vector<MatChannelInfo> channels_;
        std::vector<std::string> leftOut_;
        bool realValues_ = false;
    };

    MatFileReader();
    ~MatFileReader() override;

    // A ".mat" file or a folder of them. A reader that is open refuses a
    // second Open; Close it first.
    Result Open(const std::string& path, std::int32_t accessMode = 0, std::uint64_t windowSize = 0x4000000);
    // Brings the newest file up to date and adds the files that appeared.
    Result Refresh();
    Result LoadSymbols();
    const QvKpw::SymbolAndTypeUpload& GetSymbolUpload() const noexcept { return upload_; }
    // The folder's "Analytics.qsx" as the last LoadSymbols read it, whether
    // it describes the files' image or not; null when it found none or
    // could not read it.
    const QvKpw::SymbolAndTypeUpload* SidecarAsRead() const noexcept { return sidecarRead_ ? &sidecar_ : nullptr; }
    // Bytes of the first file's sample image; 0 without files.
    std::uint32_t SampleSize();
    std::int64_t CycleTime();
    // The channels of the first file (empty without files).
    const std::vector<MatChannelInfo>* FirstChannels();
    // The variables of the first file that give no channel, each with its
    // reason (also logged as a warning when the file is added).
    const std::vector<std::string>* FirstLeftOut();
    bool FirstHoldsReals();
    bool IsTimeOrdered() override { return true; }

  private:
    // A folder's file is retried buffered and closed once learnt; a single
    // file stays open, its variables as parsed and inflated, for the first
    // read.
    Result AddFile(const std::string& path, bool inFolder);
    Result LoadSidecarSymbols();
    Result BuildSymbolsFromFirstFile();

    QvKpw::SymbolAndTypeUpload upload_;
    QvKpw::SymbolAndTypeUpload sidecar_;
    bool sidecarRead_ = false;
    // Why the first file of the folder that was left out was refused.
    Result refused_;
    std::int32_t accessMode_ = 0;
    std::uint64_t windowSize_ = 0x4000000;
};

}  // namespace QvMeasSrv
