// Reading CSV text as samples: the row tokenizer, the stream reader that
// recognises the header dialects (the library's own four layouts, the
// Morlek, Pendrax and Tivvel headers, plain name rows), infers or takes the
// column types and delivers one sample image per row, and the file reader
// over a folder of ".csv" files or one file.
//
// Files are outside input: every conversion is checked, numbers are read the
// same way whatever locale the process has set, and a malformed row is
// reported with its row and column.
#pragma once

#include <cstdint>
#include <memory>
#include <streambuf>
#include <string>
#include <string_view>
#include <vector>

#include "measlib/foundation/result.h"
#include "measlib/foundation/transcoding_buf.h"
#include "measlib/model/config_records.h"
#include "measlib/model/symbol_upload.h"
#include "measlib/stores/file_reader_base.h"
#include "measlib/stream/dataset.h"

namespace QvMeasSrv {

// Reads one row at a time and splits it into fields. Rows without double
// quotes are kept as one text and separator positions; quoted rows are split
// into unquoted field texts. A quoted field may span lines.
class CsvRowTokenizer {
  public:
    CsvRowTokenizer() = default;
    explicit CsvRowTokenizer(std::streambuf* source) : source_(source) {}

    // Code 0x8004 when the stream ends before a complete row (the source is
    // then back at the row's start); 0x70B for an empty separator or line end.
    Result ReadRow(const std::string& separator, const std::string& newline);

    std::uint32_t FieldCount() const noexcept {
        if (quoted_ != 0)
            return quotedFields_;
        return bounds_.empty() ? 0 : static_cast<std::uint32_t>(bounds_.size() - 1);
    }
    std::string_view Field(std::uint32_t index) const noexcept {
        if (index >= FieldCount())
            return std::string_view();
        if (quoted_ != 0)
            return fields_[index];
        const std::int32_t begin = index == 0 ? 0 : bounds_[index] + static_cast<std::int32_t>(separatorLength_);
        const std::int32_t end = bounds_[index + 1];
        return std::string_view(row_.data() + begin, static_cast<std::size_t>(end - begin));
    }
    std::string_view RowText() const noexcept { return row_; }
    bool IsEmpty() const noexcept { return row_.empty(); }
    std::streambuf* Source() const noexcept { return source_; }
    bool HasSource() const noexcept { return source_ != nullptr; }
    // Whether the last row ended at the end of the stream without a line end.
    bool LastRowUnterminated() const noexcept { return unterminated_; }
    // Whether the last ReadRow failed on a quoted field that the stream
    // ends in without closing it.
    bool OpenQuoteAtEnd() const noexcept { return openQuoteAtEnd_; }
    // The next row where the source holds it, when it holds the row whole
    // with its line end: [begin, end) is its text without the line end,
    // `readable` the end of what the source holds. False otherwise. Nothing
    // is taken from the source until TakeHeldRow.
    bool PeekHeldRow(const std::string& newline, const char*& begin, const char*& end, const char*& readable) const;
    // Takes the row PeekHeldRow gave and its line end from the source.
    void TakeHeldRow(const char* begin, const char* end, std::size_t newlineLength);

  private:
    // The separators of an unquoted row, in order, into bounds_.
    void FindSeparators(const std::string& separator);

    std::string row_;
    std::streambuf* source_ = nullptr;
    std::vector<std::int32_t> bounds_;
    // The fields of a quoted row: the first quotedFields_ of fields_.
    std::vector<std::string> fields_;
    std::uint32_t quotedFields_ = 0;
    std::uint8_t quoted_ = 0;
    std::uint32_t separatorLength_ = 1;
    bool unterminated_ = false;
    bool openQuoteAtEnd_ = false;
};

struct CsvFileReaderOptions {
    std::uint32_t Reserved = 0;
    // 0 detect; 1 Plain, 2 Morlek, 3 Pendrax, 4 Names, 5 Tivvel.
    std::uint32_t Dialect = 0;
    std::uint32_t HeaderRows = 1;
    // "\n" also reads a file of CRLF lines (a header line ending in CR
    // makes the reader take "\r\n").
    std::string Newline = "\n";
    // With ";" a detected plain or names header that holds no ';' but a ','
    // (else a tab) makes the reader take that separator.
    std::string Separator = ";";
    std::string TimeFormat;
    bool TimeIsUtc = false;
    bool DcTime = true;
    std::int64_t CycleTime = 1000000;
    // DC time of the first derived time stamp; 0 takes the time of the first
    // initialisation (kept for every later one).
    std::int64_t StartTime = 0;
    // A time column's stamps go on after this DC time: a row whose time is
    // not after the one before it (here, before the first row, this time) is
    // one nanosecond after it. A folder's file takes the last stamp of the
    // file before it, so that samples of one time that end one file and
    // start the next go on rising.
    std::int64_t StampsAfter = INT64_MIN;
    std::uint32_t StringSize = 256;
    std::vector<Cfg::Symbol> Symbols;
};

class CsvStreamReader : public IDataImageReader {
  public:
    explicit CsvStreamReader(const CsvFileReaderOptions& options);
    ~CsvStreamReader() override;

    Result Init(std::streambuf* source, std::uint32_t startOffset);
    bool IsOpen() const noexcept { return source_ != nullptr && !options_.Symbols.empty(); }
    const CsvFileReaderOptions& Options() const noexcept { return options_; }
    const std::vector<std::string>& HeaderLines() const noexcept { return headerLines_; }
    std::uint32_t Dialect() const noexcept { return dialect_; }
    std::int32_t TimeColumn() const noexcept { return timeColumn_; }
    std::int32_t IdColumn() const noexcept { return idColumn_; }
    // Rows from this count on read as the end of the data (kept across
    // Reset): a file reader delivers no row beyond those its scan counted.
    void LimitRows(std::uint32_t rows) noexcept { rowLimit_ = rows; }
    // Rows by their numbers (data rows counted from 1, in order) that do not
    // read and are passed over: Next reads the row after such a row instead
    // of failing on it (kept across Reset). A file reader leaves out the
    // rows its scan found unreadable and delivers the others.
    void PassOverRows(std::vector<std::uint32_t> rows) {
        passOver_ = std::move(rows);
        passedOver_ = 0;
    }
    // The data rows read since the initialisation, those that failed
    // included: the number of the last row read.
    std::uint32_t RowsRead() const noexcept { return rowCount_; }
    // While set, rows are read for their stamps and checked (a row that
    // fails fails as before), but texts and reals are not put into the
    // image: a scan that counts rows reads less (kept across Reset).
    void CheckOnly(bool on) noexcept { checkOnly_ = on; }
    // The columns typed as integers from the first rows only (not the time
    // column): a later row may hold reals in them.
    const std::vector<std::uint32_t>& IntegersFromFirstRows() const noexcept { return firstRowIntegers_; }
    // While rows are only checked, a real (or an integer beyond 64 bits) in
    // one of these columns is noted instead of failing its row; the caller
    // settles each row's notes by whether the row read.
    void RealsMayWiden(const std::vector<std::uint32_t>& columns);
    void SettleReals(bool rowRead) noexcept {
        if (pendingReals_ != 0)
            SettlePendingReals(rowRead);
    }
    // The columns of rows that read which held reals.
    std::vector<std::uint32_t> ColumnsHoldingReals() const;
    // The text columns sized from the first rows only (not the time
    // column): while rows are only checked, the size each needs for its
    // longest text is noted (0 for the other columns).
    const std::vector<std::uint32_t>& TextsFromFirstRows() const noexcept { return firstRowTexts_; }
    void TextsMayGrow(const std::vector<std::uint32_t>& columns);
    const std::vector<std::uint32_t>& TextSizesNeeded() const noexcept { return textSizes_; }
    // New column types; the read goes on where it is. With `sameLayout`
    // columns of other offsets or sizes are refused.
    Result RetypeColumns(const std::vector<Cfg::Symbol>& symbols, bool sameLayout = true);
    // While set, rows stamped before `from` are read as CheckOnly reads
    // them (checked, their stamps taken, their image not filled): a read
    // that skips them converts only the rows it hands on. INT64_MIN (the
    // default) fills every row's image.
    // With `keepBefore` the last row stamped before `from` is kept as the
    // read left it (its text, or its image when it was read whole) until
    // KeptRowImage asks for its values: a read that needs the row just
    // before a range converts that one alone.
    void ValuesFrom(std::int64_t from, bool keepBefore = false) noexcept {
        valuesFrom_ = from;
        keepBefore_ = keepBefore && from != INT64_MIN;
        kept_ = Kept::kNone;
    }
    // The image of the row kept before the range, converted now; the
    // current row's image is left as it is. Fails when no row is kept.
    Result KeptRowImage(std::vector<std::uint8_t>& image);

    // ---- the image reader ----------------------------------------------------------------
    std::uint32_t SourceCount() override { return 1; }
    Result Reset() override;
    ResultOr<bool> Next() override;
    Result Read(void* destination, std::uint32_t destinationSize, std::int64_t* timestamp,
                std::uint32_t bufferIndex) override;
    Result ReadCopyInfo(DataArea* areas, std::uint32_t areaCount, std::int64_t* timestamp,
                        std::uint32_t bufferIndex) override;
    std::int64_t CurrentTimestamp() override { return currentTime_; }
    std::uint32_t CurrentSize(std::uint32_t) override { return static_cast<std::uint32_t>(image_.size()); }
    const std::uint8_t* CurrentData(std::uint32_t) override { return image_.data(); }

  private:
    // The next row as it reads or fails; Next passes over the rows to leave
    // out (PassingOver: the row that failed is one of them).
    ResultOr<bool> NextRow();
    bool PassingOver() noexcept;
    void SettlePendingReals(bool rowRead) noexcept;
    [[gnu::noinline]] void NoteLongText(std::uint32_t symbol, std::size_t length) noexcept;
    [[gnu::noinline]] bool TakesReal(std::uint32_t symbol, std::string_view text) noexcept;
    Result ReadHeaderRow();
    Result PlainStep();
    void DetectSeparator();
    Result NamesStep();
    Result MorlekStep();
    Result PendraxStep();
    Result TivvelStep();
    Result InferSymbols(const std::string& headerLine, std::vector<Cfg::Symbol>& out);
    // Given symbols (an upload) name the data columns only: the header's
    // time column at `column` is put in among them when they lack it.
    void InsertHeaderTimeColumn(const std::string& headerLine, std::size_t column);
    Result Finish();
    std::streambuf* Input() const noexcept { return transcoder_ ? transcoder_.get() : source_; }
    Result TimeOfField(std::string_view text, std::uint32_t row, std::uint32_t column, std::int64_t& time);
    // One field's text into the image (or the row's time or id), with the
    // message of a failure naming the row and column.
    Result ConvertField(std::string_view text, std::uint32_t symbol, std::uint32_t column, std::uint32_t row,
                        bool& hasTime, std::int64_t& time, bool& hasId, std::int64_t& id);
    // The row held whole in the source, read in place when it splits as the
    // general read splits it and every field converts (see Finish): false,
    // with nothing taken, for any other row, which the general read reads.
    bool NextHeldRow(bool& hasTime, std::int64_t& time, bool& hasId, std::int64_t& id);
    // The fields of the held row [begin, end) read in place; false where the
    // general read must read the row.
    bool HeldFields(const char* begin, const char* end, const char* readable, bool& hasTime, std::int64_t& time,
                    bool& hasId, std::int64_t& id);
    // A plain number of its column read in place, `at` moved past it; false
    // for any other text (the field is then read as a text).
    bool TakePlainField(std::size_t symbol, const char*& at, const char* end, const char* readable, bool& hasTime,
                        std::int64_t& time, bool& hasId, std::int64_t& id);
    // Any field read in place as the general read splits and converts it,
    // `at` moved past it; false where the general read must read the row.
    [[gnu::noinline]] bool TakeTextField(std::size_t symbol, const char*& at, const char* end, const char* readable,
                                         bool& hasTime, std::int64_t& time, bool& hasId, std::int64_t& id);
    // The row's stamp from its time, id or count, once its fields are read.
    Result StampRow(bool hasTime, std::int64_t time, bool hasId, std::int64_t id);
    // The stamp StampRow gives the row numbered `row`; false when it lies
    // outside the time line.
    bool StampOf(bool hasTime, std::int64_t time, bool hasId, std::int64_t id, std::uint32_t row,
                 std::int64_t& stamp) const noexcept;

    std::uint32_t startOffset_ = 0;
    std::int32_t timeColumn_ = -1;
    std::int32_t idColumn_ = -1;
    std::uint32_t rowCount_ = 0;
    std::uint32_t rowLimit_ = UINT32_MAX;
    std::vector<std::uint32_t> passOver_;
    std::size_t passedOver_ = 0;
    // A quoted field the stream ended in without closing it failed its row:
    // the data end there.
    bool openQuoteEnded_ = false;
    std::uint32_t sampleCounter_ = 0;
    CsvRowTokenizer tokenizer_;
    CsvFileReaderOptions options_;
    std::uint32_t dialect_ = 0;
    std::vector<std::string> headerLines_;
    std::streambuf* source_ = nullptr;
    std::int64_t currentTime_ = INT64_MIN;
    bool fileTime_ = false;
    std::int64_t lastTime_ = INT64_MIN;
    std::int64_t startTime_ = 0;
    std::vector<std::uint8_t> image_;
    std::unique_ptr<TranscodingBuf> transcoder_;
    // The separator is one character: rows may be read in place.
    bool heldRows_ = false;
    // It is one that no number holds: plain numbers are read straight from
    // the row.
    bool plainNumbers_ = false;
    bool checkOnly_ = false;
    std::vector<std::uint32_t> firstRowIntegers_;
    // Per column: 0 keeps its type, 1 may hold reals, 2 holds one in the row
    // being checked, 3 held one in a row that read.
    enum : std::uint8_t { kFixed, kMayWiden, kRealInRow, kHoldsReals };
    std::vector<std::uint8_t> widening_;
    std::uint32_t pendingReals_ = 0;
    std::vector<std::uint32_t> firstRowTexts_;
    std::vector<std::uint32_t> textSizes_;
    std::int64_t valuesFrom_ = INT64_MIN;
    // The row kept before `valuesFrom_` (ValuesFrom): its text and number,
    // or its image.
    bool keepBefore_ = false;
    enum class Kept : std::uint8_t { kNone, kText, kImage } kept_ = Kept::kNone;
    std::string keptText_;
    std::uint32_t keptRow_ = 0;
    std::vector<std::uint8_t> keptImage_;
    // What a plain number in each column is (by symbol): where and how it
    // is stored.
    struct PlainColumn {
        enum Kind : std::uint8_t { kText, kReal, kInteger, kTime };
        std::int64_t low = 0;
        std::int64_t high = 0;
        std::uint32_t offset = 0;
        Kind kind = kText;
        std::uint8_t bytes = 0;
        bool isUnsigned = false;
    };
    std::vector<PlainColumn> plainColumns_;
};

class CsvFileReader : public AlyFileReaderBase {
  public:
    // One data file.
    class File final : public AlyReaderFileBase {
      public:
        File() : AlyReaderFileBase(std::string()) {}
        ~File() override;

        Result Init(const std::string& path, const CsvFileReaderOptions& options, std::uint32_t memoryMapped,
                    std::uint64_t windowSize, const std::vector<std::uint32_t>& mayHoldReals = {},
                    const std::vector<std::uint32_t>& textsMayGrow = {});
        // The sizes the text columns sized from the first rows need (0 for
        // the other columns).
        const std::vector<std::uint32_t>& TextSizesNeeded() const noexcept { return textSizes_; }
        // The columns typed as integers that held reals in rows that read.
        const std::vector<std::uint32_t>& ColumnsHoldingReals() const noexcept { return holdingReals_; }
        // Column types of the same layout, and the columns that may still
        // turn out to hold reals.
        Result Retype(const std::vector<Cfg::Symbol>& symbols, const std::vector<std::uint32_t>& mayHoldReals,
                      bool sameLayout);

        bool IsEmpty() override { return rowCount_ == 0; }
        bool IsOpen() override { return reader_ && reader_->IsOpen(); }
        std::uint32_t SampleCount() override { return rowCount_; }
        std::int64_t FirstTime() override { return firstTime_; }
        std::int64_t LastTime() override { return lastTime_; }
        // The first row's time as written (before the file is stamped on
        // after the one before it).
        std::int64_t WrittenFirstTime() const noexcept { return writtenFirstTime_; }
        void SetWrittenFirstTime(std::int64_t time) noexcept { writtenFirstTime_ = time; }
        Result Open() override;
        Result Close() override;
        Result Refresh() override;
        Result ReadAt(std::int64_t index, IDataSink& sink, std::uint32_t count, std::uint32_t option) override;
        ResultOr<bool> ReadRange(std::int64_t from, std::int64_t to, std::int32_t step, std::int32_t& phase,
                                 IDataSink& sink, bool boundary) override;
        ResultOr<bool> ReadCount(std::int64_t start, std::uint32_t count, std::int32_t step, std::int32_t& phase,
                                 IDataSink& sink, std::uint32_t& written) override;
        Result Reset() override;
        ResultOr<bool> Next() override;
        Result Read(void* destination, std::uint32_t destinationSize, std::int64_t* timestamp,
                    std::uint32_t bufferIndex) override;
        Result ReadCopyInfo(DataArea* areas, std::uint32_t areaCount, std::int64_t* timestamp,
                            std::uint32_t bufferIndex) override;
        std::uint32_t SourceCount() override { return 1; }
        IDataImageSample* ImageSample() override { return view_.get(); }
        CsvStreamReader* Reader() const noexcept { return reader_.get(); }
        // The rows the open found not to read and left out, named with the
        // first one's failure (also in the library log); empty when every
        // row reads.
        const std::string& LeftOutRowsText() const noexcept { return leftOutText_; }

      private:
        // Opens the input and makes a stream reader over it.
        Result Attach();

        std::unique_ptr<std::streambuf> input_;
        std::unique_ptr<CsvStreamReader> reader_;
        std::unique_ptr<IDataImageSample> view_;
        CsvFileReaderOptions options_;
        std::uint32_t rowCount_ = 0;
        // The numbers of the rows left out, and of the last row that reads.
        std::vector<std::uint32_t> passOver_;
        std::uint32_t rowsToLast_ = 0;
        std::string leftOutText_;
        std::vector<std::uint32_t> mayHoldReals_;
        std::vector<std::uint32_t> holdingReals_;
        std::vector<std::uint32_t> textsMayGrow_;
        std::vector<std::uint32_t> textSizes_;
        std::int64_t firstTime_ = INT64_MIN;
        std::int64_t writtenFirstTime_ = INT64_MIN;
        std::int64_t lastTime_ = INT64_MAX;
        std::uint32_t memoryMapped_ = 0;
        std::uint64_t windowSize_ = 0x4000000;
    };

    CsvFileReader();
    ~CsvFileReader() override;

    // A folder of ".csv" files, or one file (whose folder is then refreshed).
    Result Open(const std::string& path, const CsvFileReaderOptions& options, std::uint32_t memoryMapped = 0,
                std::uint64_t windowSize = 0x4000000);
    Result Refresh();
    Result LoadSymbols();

    const QvKpw::SymbolAndTypeUpload& GetSymbolUpload() const noexcept { return upload_; }
    // The ".qsx" sidecar as written when its symbols lie elsewhere than the
    // packed images the reader delivers (alignment gaps); null otherwise.
    // A store lays its images out again by it.
    const QvKpw::SymbolAndTypeUpload* GappedSidecar() const noexcept { return gapped_ ? &sidecar_ : nullptr; }
    const CsvFileReaderOptions& Options() const noexcept { return options_; }
    std::uint32_t ImageSize() const;
    // The cycle time the first file's reader settled; 0 without files.
    std::int64_t LevelStep() const;
    // Every file's rows left out at its open (File::LeftOutRowsText), one
    // line per file; empty when every row of every file reads.
    std::string LeftOutRowsText() const;

  private:
    Result OpenSingleFile(const std::string& path);
    Result AddDataFile(const std::string& path, const char* failure);
    Result TakeSymbols(const CsvStreamReader& reader);
    Result BuildUpload();
    // Columns typed as integers from a file's first rows that held reals in
    // any file are read as reals, by every file.
    // Text columns sized from the first rows take the size of their
    // longest text at the open; later files' longer texts are cut, and named.
    Result WidenColumnsHoldingReals(bool atOpen);

    QvKpw::SymbolAndTypeUpload upload_;
    QvKpw::SymbolAndTypeUpload sidecar_;
    bool gapped_ = false;
    CsvFileReaderOptions options_;
    std::int32_t timeColumn_ = -1;
    std::vector<std::uint32_t> mayHoldReals_;
    std::vector<std::uint32_t> textsMayGrow_;
    std::uint32_t memoryMapped_ = 0;
    std::uint64_t windowSize_ = 0x4000000;
};

}  // namespace QvMeasSrv
