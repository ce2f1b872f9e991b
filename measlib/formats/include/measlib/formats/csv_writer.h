// CSV text from sample images: the stream writer that turns one image per
// time stamp into one line (after an optional header in one of four
// layouts), and the file writer that keeps those lines in a folder of
// rotating ".csv" files or in one growing file, with the folder's symbol and
// description sidecars.
//
// Every line starts with the time stamp, then one column per symbol. Numbers
// are written the same way whatever locale the process has set. Texts are
// written up to their terminating zero and quoted whenever they hold the
// separator, a double quote or a line end, so every written row reads back
// as the same fields.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "measlib/foundation/result.h"
#include <streambuf>
#include "measlib/model/config_records.h"
#include "measlib/model/symbol_upload.h"
#include "measlib/stores/file_writer_base.h"
#include "measlib/stream/dataset.h"

namespace QvMeasSrv {

enum class CsvHeaderKind : std::uint32_t { None = 0, Plain = 1, Morlek = 2, Pendrax = 3, Names = 4, Tivvel = 5 };

// Precision of REAL and LREAL values that writes each as the shortest text
// reading back the same value (the format's notation flag is not used).
inline constexpr std::uint32_t kCsvShortestReals = 0xFFFFFFFFu;

struct CsvStreamWriterOptions {
    // Bit 0: REAL and LREAL in scientific notation, else fixed-point.
    std::uint32_t Flags = 1;
    // Digits after the point of REAL and LREAL values; 0 means 6;
    // kCsvShortestReals the shortest text that reads back the same value.
    std::uint32_t Precision = 4;
    std::uint32_t HeaderKind = 1;
    // 0 quotes only values that would break the row, 1 quotes when needed
    // (the same), 2 quotes every value.
    std::uint32_t QuoteMode = 1;
    // Exactly 1: the header is written by Init.
    std::uint8_t WriteHeader = 1;
    std::string Newline = "\n";
    std::string Separator = ";";
    std::int64_t CycleTime = 0;
    bool DcTime = true;
    // Text values that begin with '=', '+', '-' or '@' get a leading "'" so
    // that spreadsheet programs do not run them as formulas.
    bool GuardFormulas = false;
    std::vector<Cfg::Symbol> Symbols;
};

// An output stream buffer that appends to a byte string it owns.
class TextOutBuf : public std::streambuf {
  public:
    std::string& Text() noexcept { return text_; }
    void Clear() noexcept { text_.clear(); }

  protected:
    std::streamsize xsputn(const char* data, std::streamsize size) override {
        text_.append(data, static_cast<std::size_t>(size));
        return size;
    }
    int_type overflow(int_type c) override {
        if (!traits_type::eq_int_type(c, traits_type::eof()))
            text_.push_back(traits_type::to_char_type(c));
        return traits_type::not_eof(c);
    }

  private:
    std::string text_;
};

class CsvStreamWriter {
  public:
    CsvStreamWriter() = default;
    CsvStreamWriter(const CsvStreamWriter&) = delete;
    CsvStreamWriter& operator=(const CsvStreamWriter&) = delete;

    // Binds the output (not owned) and writes the header when asked.
    Result Init(std::streambuf* output, const CsvStreamWriterOptions& options);
    Result AddRow(std::int64_t time, const void* image, std::uint32_t imageSize);
    Result AddImageSample(const IDataImageSample& sample);

    bool IsInitialized() const noexcept { return output_ != nullptr; }
    std::streambuf* Output() const noexcept { return output_; }
    const CsvStreamWriterOptions& Options() const noexcept { return options_; }

    // The header lines of a layout (each ended by the line end); empty for
    // None and unknown kinds.
    static std::string HeaderText(const CsvStreamWriterOptions& options);

  private:
    Result Put(const char* data, std::size_t size);
    Result Put(const std::string& text) { return Put(text.data(), text.size()); }
    Result FormatValue(const Cfg::Symbol& symbol, const std::uint8_t* field, bool& isText);
    void AppendField(const std::string& value, bool isText, std::string& out) const;

    std::streambuf* output_ = nullptr;
    CsvStreamWriterOptions options_;
    bool scientific_ = true;
    int precision_ = 4;
    bool shortest_ = false;
    std::string value_;
    std::string line_;
};

struct CsvFileWriterOptions : CsvStreamWriterOptions {
    std::uint8_t NameFilesByTime = 1;
    std::uint32_t SamplesPerFile = 10000;
    std::uint32_t FilesInRingBuffer = 0;
    std::uint32_t MemoryMapped = 0;
    std::uint64_t MemMapWindowSize = 0x4000000;
};

class CsvFileWriter : public AlyFileWriterBase {
  public:
    CsvFileWriter();
    ~CsvFileWriter() override;

    // A folder of data files named by the time of their first row.
    Result OpenDirectory(const std::string& directory, const CsvFileWriterOptions& options);
    // One file that grows; the header stands once at its top.
    Result OpenFile(const std::string& path, const CsvFileWriterOptions& options);

    Result WriteUploadSidecar(const QvKpw::SymbolAndTypeUpload& upload);
    Result ReadUploadSidecar(QvKpw::SymbolAndTypeUpload& upload);
    Result WriteDescriptionSidecar(const Cfg::PropertyList& properties);
    Result ReadDescriptionSidecar(Cfg::PropertyList& properties);
    std::string DescriptionSidecarPath() const;

    const CsvFileWriterOptions& Options() const noexcept { return options_; }
    std::uint32_t RowImageSize() const noexcept { return rowImageSize_; }
    std::uint8_t NameFilesByTime() const noexcept { return options_.NameFilesByTime; }

    // ---- the format's hooks --------------------------------------------------------------
    std::string DataFileExtension() override { return ".csv"; }
    std::string DataFileName(std::int64_t firstIndex) override;
    Result AppendSample(const IDataSample& sample) override;
    ResultOr<bool> AppendImageSample(const IDataImageSample& sample) override;
    Result FinishBuffer() override { return Result(); }
    bool IsBufferFull() override { return bufferedRows_ >= rowsPerBuffer_; }
    Result ResetStream(std::uint32_t flag) override;
    Result ClearBuffer() override;
    std::uint32_t BufferSampleCount() override { return bufferedRows_; }
    std::uint32_t BufferCapacity() override { return rowsPerBuffer_; }
    std::int64_t BufferFirstIndex() override { return firstTime_; }
    std::int64_t BufferLastIndex() override { return lastTime_; }
    bool IndexIsDcTime() override { return stream_.Options().DcTime; }
    const std::uint8_t* BufferData() override;
    std::uint64_t BufferSize() override { return rows_.Text().size(); }
    std::pair<const std::uint8_t*, std::uint64_t> HeaderBytes() override { return {nullptr, 0}; }
    std::pair<const std::uint8_t*, std::uint64_t> PayloadBytes() override { return {BufferData(), BufferSize()}; }
    std::uint32_t DataSize() override { return rowImageSize_; }
    std::uint64_t CycleTime() override { return static_cast<std::uint64_t>(interval_); }
    bool IsSingleFile() override { return singleFile_; }

  private:
    Result Prepare(const CsvFileWriterOptions& options);
    Result Restart(bool header);
    void Book(std::int64_t time);

    CsvStreamWriter stream_;
    TextOutBuf rows_;
    CsvFileWriterOptions options_;
    std::uint32_t bufferedRows_ = 0;
    std::uint32_t rowsPerBuffer_ = 10000;
    std::int64_t firstTime_ = INT64_MIN;
    std::int64_t lastTime_ = INT64_MIN;
    std::int64_t interval_ = 0;
    std::uint32_t rowImageSize_ = 0;
    bool singleFile_ = false;
    std::string fileName_;
};

}  // namespace QvMeasSrv
