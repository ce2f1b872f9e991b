/*
 * Serves CSV recordings, a single file or a folder of them, as time-stamped samples of one common
 * layout. Opening settles the columns first, from an upload sidecar or from a probe of a CSV file,
 * and then scans the files for their time span, the rows that do not read, reals in integer
 * columns and texts longer than their column. What the scans find is merged into one set of
 * symbols, to which the files are then retyped. The files lie in a map by their last stamp, and
 * one that starts inside an earlier file is scanned again with its stamps moved on behind it.
 * Range and count reads start over at the first row of the file and pass over rows until they
 * reach the wanted time.
 */
#include <algorithm>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "image_reads.h"
#include "measlib/foundation/error_codes.h"
#include "measlib/foundation/error_conversions.h"
#include "measlib/foundation/file_access.h"
#include "measlib/foundation/file_path.h"
#include "measlib/foundation/file_stream_buf.h"
#include "measlib/foundation/file_system.h"
#include "measlib/foundation/mem_map_stream_buf.h"
#include "measlib/formats/csv_reader.h"
#include "measlib/formats/folder_files.h"
#include "measlib/model/model_log.h"
#include "measlib/model/type_ids.h"
#include "measlib/model/upload_builder.h"
#include "measlib/stores/store_impl.h"
#include "measlib/stream/dataset_samples.h"

namespace QvMeasSrv {
namespace {

constexpr std::streamsize kCsvReadAheadBytes = 64 << 10;

// The symbols of the sample image: every column but the time column. Texts
// carry the type name the type catalogue knows a text of that size by.
std::vector<Cfg::Symbol> DataSymbols(const std::vector<Cfg::Symbol>& symbols, std::int32_t timeColumn) {
    std::vector<Cfg::Symbol> out;
    for (std::size_t i = 0; i < symbols.size(); ++i) {
        const Cfg::Symbol& s = symbols[i];
        // A timeColumn of -1 matches no index, so all columns are kept.
        if (static_cast<std::int32_t>(i) == timeColumn)
            continue;
        Cfg::Symbol copy = s;
        // The name counts characters without the terminator: a STRING of 81 bytes is STRING(80), a
        // WSTRING of 22 bytes WSTRING(10). Sizes too small for a terminator keep their name, as
        // the subtraction would wrap around.
        if (copy.TypeId == TypeId::STRING && copy.Size != 0)
            copy.TypeName = "STRING(" + std::to_string(copy.Size - 1) + ")";
        else if (copy.TypeId == TypeId::WSTRING && copy.Size >= 2)
            copy.TypeName = "WSTRING(" + std::to_string(copy.Size / 2 - 1) + ")";
        out.push_back(std::move(copy));
    }
    return out;
}

// Names the rows of a file that do not read (the first ten of them) and
// why the first does not.
std::string RowsLeftOutText(const std::string& path, const std::vector<std::uint32_t>& rows, const Result& first) {
    // Needs at least one row. For twelve rows the text lists ten numbers and ends the list with
    // "and 2 more".
    std::string text = "CSV file " + path + ": " + (rows.size() == 1 ? "row " : "rows ");
    for (std::size_t k = 0; k < rows.size() && k < 10; ++k)
        text += (k == 0 ? "" : ", ") + std::to_string(rows[k]);
    if (rows.size() > 10)
        text += " and " + std::to_string(rows.size() - 10) + " more";
    text += rows.size() == 1 ? " does not read and is left out ("
                             : " do not read and are left out (row " + std::to_string(rows.front()) + ": ";
    return text + first.ToString() + ").";
}

// While a read skips the rows stamped before `from`, they are checked
// and stamped but not converted; with `keepBefore` the last of them is
// kept to be converted if it is written.
struct SkippingBefore {
    CsvStreamReader& reader;
    SkippingBefore(CsvStreamReader& r, std::int64_t from, bool keepBefore = false) : reader(r) {
        reader.ValuesFrom(from, keepBefore);
    }
    // INT64_MIN lets every row be converted again. As a destructor this also covers the early
    // returns of a read, so that the next read does not inherit the skipping.
    ~SkippingBefore() { reader.ValuesFrom(INT64_MIN); }
    SkippingBefore(const SkippingBefore&) = delete;
    SkippingBefore& operator=(const SkippingBefore&) = delete;
};

}  // namespace

// ---- CsvFileReader::File ------------------------------------------------------------------

CsvFileReader::File::~File() {
    // The view refers to the reader and the reader to the input, so they go in this order, users
    // before what they use.
    view_.reset();
    reader_.reset();
    input_.reset();
}

// Scans the whole file once without keeping values, to learn its row count, its first and last
// stamp, the rows to pass over and what the typed columns really hold. It ends with the reader
// reset, ready for the first read. The arguments are stored, so that Attach() and Refresh() can
// work from the members.
Result CsvFileReader::File::Init(const std::string& path, const CsvFileReaderOptions& options,
                                 std::uint32_t memoryMapped, std::uint64_t windowSize,
                                 const std::vector<std::uint32_t>& mayHoldReals,
                                 const std::vector<std::uint32_t>& textsMayGrow) {
    path_ = path;
    options_ = options;
    mayHoldReals_ = mayHoldReals;
    holdingReals_.clear();
    textsMayGrow_ = textsMayGrow;
    textSizes_.clear();
    memoryMapped_ = memoryMapped;
    windowSize_ = windowSize;
    QV_TRY_ASSIGN(const bool exists, PathExists(FilePath(path)));
    if (!exists)
        return Result::FromCodeString(ErrorCode::NotFound, "File path '" + path + "' does not exist.", QV_HERE);
    view_.reset();
    reader_.reset();
    input_.reset();
    // The first scan settles the start time of derived stamps for every
    // later pass over the file.
    QV_TRY(Attach());
    // INT64_MIN in both times stands for a file without a row that read.
    rowCount_ = 0;
    firstTime_ = INT64_MIN;
    lastTime_ = INT64_MIN;
    // The scan needs each row's stamp and whether it reads, not its values;
    // reads after it (also after a failed scan) fill the image again.
    struct Checking {
        // Bound to the present *reader_, so reader_ must not be replaced before Init() returns.
        CsvStreamReader& reader;
        explicit Checking(CsvStreamReader& r) : reader(r) { reader.CheckOnly(true); }
        ~Checking() { reader.CheckOnly(false); }
    } checking(*reader_);
    // A column typed as integers from the first rows may hold reals later:
    // the rows read, and the column is then read as reals.
    reader_->RealsMayWiden(mayHoldReals_);
    reader_->TextsMayGrow(textsMayGrow_);
    // A row that does not read is left out and named; the rows after it are
    // read on. Reads pass over the rows left out and end after the last row
    // that read.
    std::vector<std::uint32_t> leftOut;
    Result firstLeftOut;
    std::uint32_t rowsToLast = 0;
    for (;;) {
        // Compared with the count after a failure, to tell whether the reader got past the row.
        const std::uint32_t before = reader_->RowsRead();
        ResultOr<bool> more = reader_->Next();
        reader_->SettleReals(more.IsOk());
        if (!more.IsOk()) {
            // A row the reader cannot move past (one too long) would end
            // the file there, losing the rows after it.
            if (reader_->RowsRead() == before)
                return Result::AddContext(
                    std::move(more).TakeResult(),
                    "CSV file " + path + ": row " + std::to_string(before + 1) + " does not read.", QV_HERE);
            // Only the first failure is kept for the messages. This has to come before the row is
            // added to the list, since an empty list marks the first one.
            if (leftOut.empty())
                firstLeftOut = std::move(more).TakeResult();
            leftOut.push_back(reader_->RowsRead());
            continue;
        }
        if (!*more)
            break;
        if (rowCount_ == 0)
            firstTime_ = reader_->CurrentTimestamp();
        lastTime_ = reader_->CurrentTimestamp();
        ++rowCount_;
        // Counts the rows left out as well, unlike rowCount_, because LimitRows() is given a
        // position in the file and not a number of samples.
        rowsToLast = reader_->RowsRead();
    }
    options_.StartTime = reader_->Options().StartTime;
    leftOutText_.clear();
    // A file without any rows at all does not come in here: it passes with a row count of 0, and
    // AddDataFile() then leaves it out.
    if (!leftOut.empty()) {
        // Nothing read: the file is refused with its first row's failure.
        if (rowCount_ == 0)
            return Result::AddContext(
                std::move(firstLeftOut),
                "CSV file " + path + ": no row reads; row " + std::to_string(leftOut.front()) + " does not read.",
                QV_HERE);
        // Made before the list is shortened, so that the warning also names the rows after the
        // last one that read.
        leftOutText_ = RowsLeftOutText(path, leftOut, firstLeftOut);
        ModelLogText(LogLevel::Warning, leftOutText_);
        // Rows left out after the last row that read are never reached.
        while (!leftOut.empty() && leftOut.back() > rowsToLast)
            leftOut.pop_back();
    }
    // The findings are fetched before the reader is told to stop looking for them, and the same
    // goes for the text sizes below.
    holdingReals_ = reader_->ColumnsHoldingReals();
    reader_->RealsMayWiden({});
    textSizes_ = reader_->TextSizesNeeded();
    reader_->TextsMayGrow({});
    passOver_ = std::move(leftOut);
    rowsToLast_ = rowsToLast;
    reader_->PassOverRows(passOver_);
    reader_->LimitRows(rowsToLast_);
    // The guard above acts only when Init() returns, which is after Reset() has run; checking has
    // to be off before that.
    reader_->CheckOnly(false);
    return reader_->Reset();
}

// Gives the file the layout agreed for all files. The options are changed too, so that a reader
// made later by Attach() uses the same symbols; a closed file has only them to change. The scan's
// findings are cleared, as they have been merged by then.
Result CsvFileReader::File::Retype(const std::vector<Cfg::Symbol>& symbols,
                                   const std::vector<std::uint32_t>& mayHoldReals, bool sameLayout) {
    options_.Symbols = symbols;
    mayHoldReals_ = mayHoldReals;
    holdingReals_.clear();
    textSizes_.clear();
    return reader_ ? reader_->RetypeColumns(symbols, sameLayout) : Result();
}

// Builds the chain of input, reader and view anew from the stored path and options. It knows
// nothing of the rows to pass over, which the callers set afterwards.
Result CsvFileReader::File::Attach() {
    if (memoryMapped_ == 1) {
        // A window size of 0 stands for 0x4000000 bytes, 64 MiB. Only a memoryMapped_ of exactly 1
        // maps the file; other values read it as a stream.
        ResultOr<std::unique_ptr<MemMapStreamBuf>> mapped =
            MakeMemMapStreamBuf(DefaultFileAccess(), path_.c_str(), std::ios_base::in,
                                static_cast<std::int64_t>(windowSize_ == 0 ? 0x4000000 : windowSize_), 0, false);
        if (!mapped.IsOk())
            return std::move(mapped).TakeResult();
        input_ = std::move(mapped).Value();
    } else {
        ResultOr<std::unique_ptr<FileStreamBuf>> plain =
            MakeFileStreamBuf(FilePath(path_), std::ios_base::in | std::ios_base::binary);
        if (!plain.IsOk())
            return std::move(plain).TakeResult();
        // Reads ahead in blocks of 64 KiB (the stream's own 512 bytes cost a
        // read call every few records).
        plain.Value()->pubsetbuf(nullptr, kCsvReadAheadBytes);
        input_ = std::move(plain).Value();
    }
    reader_ = std::make_unique<CsvStreamReader>(options_);
    // The view refers to this very reader, so a new reader needs a new view.
    view_ = std::make_unique<DataImageReaderSample>(*reader_);
    Result init = reader_->Init(input_.get(), 0);
    if (!init.IsOk())
        return Result::AddContext(std::move(init), "Failed to initialize CSV reader for " + path_, QV_HERE);
    return Result();
}

// Does nothing while the file is attached. Otherwise it attaches without scanning again and hands
// the results of the earlier scan to the new reader, which would otherwise stop at the rows that
// do not read.
Result CsvFileReader::File::Open() {
    if (reader_ && input_)
        return Result();
    QV_TRY(Attach());
    reader_->PassOverRows(passOver_);
    reader_->LimitRows(rowsToLast_);
    return Result();
}

// Releases the stream and the reader but keeps the path, the options and the results of the scan,
// from which Open() can go on.
Result CsvFileReader::File::Close() {
    view_.reset();
    reader_.reset();
    input_.reset();
    return Result();
}

// Scans the file again, for example after it has grown. The arguments are the object's own
// members, so the assignments at the top of Init() assign them to themselves; Init() must not
// clear one of them before it has been taken over.
Result CsvFileReader::File::Refresh() {
    (void)Close();
    return Init(path_, options_, memoryMapped_, windowSize_, mayHoldReals_, textsMayGrow_);
}

Result CsvFileReader::File::Reset() {
    QV_TRY(Open());
    return reader_->Reset();
}

// A closed file looks like one at its end here and is not opened; Reset() does that.
ResultOr<bool> CsvFileReader::File::Next() {
    if (!reader_)
        return false;
    return reader_->Next();
}

Result CsvFileReader::File::Read(void* destination, std::uint32_t destinationSize, std::int64_t* timestamp,
                                 std::uint32_t bufferIndex) {
    // Here a closed file is an error, as there is no current row that could be copied.
    if (!reader_)
        return Result::FromCodeText(ErrorCode::InvalidState, "CSV file is not open.", QV_HERE);
    return reader_->Read(destination, destinationSize, timestamp, bufferIndex);
}

Result CsvFileReader::File::ReadCopyInfo(DataArea* areas, std::uint32_t areaCount, std::int64_t* timestamp,
                                         std::uint32_t bufferIndex) {
    if (!reader_)
        return Result::FromCodeText(ErrorCode::InvalidState, "CSV file is not open.", QV_HERE);
    return reader_->ReadCopyInfo(areas, areaCount, timestamp, bufferIndex);
}

// Starts over at the first row for each call, since the rows have no index to jump by; index is
// passed on as the stamp to walk from. The last parameter is not used.
Result CsvFileReader::File::ReadAt(std::int64_t index, IDataSink& sink, std::uint32_t count, std::uint32_t) {
    QV_TRY(Open());
    Result reset = reader_->Reset();
    if (!reset.IsOk())
        return Result::AddContext(std::move(reset), "Failed to reset CSV reader.", QV_HERE);
    return Detail::WalkFromStamp(*reader_, *view_, index, sink, count);
}

// Delivers the rows stamped from `from` to `to`, forwards for a positive step and backwards for a
// negative one. False means that the sink wants no more, true that the caller may go on with the
// next file. phase counts the rows since the last one delivered and is kept by the caller, so that
// the step runs on evenly across files.
ResultOr<bool> CsvFileReader::File::ReadRange(std::int64_t from, std::int64_t to, std::int32_t step,
                                              std::int32_t& phase, IDataSink& sink, bool widen) {
    // Nothing to deliver is not a reason to stop, so the caller is told to go on, and phase stays
    // as it is.
    if (step == 0 || to < from)
        return true;
    QV_TRY(Open());
    QV_TRY(reader_->Reset());
    // Rows before the range are not converted; with the boundary flag the
    // last of them is, when it is handed on.
    const SkippingBefore skipping(*reader_, from, widen);
    // The row kept from before the range has not been converted, so its image is fetched only when
    // it is to be written.
    const Detail::KeptImage kept = [this](std::vector<std::uint8_t>& image) { return reader_->KeptRowImage(image); };
    if (step > 0)
        return Detail::WalkRange(*reader_, *view_, from, to, step, phase, sink, widen, nullptr, &kept);
    // Backwards: the rows of the range are collected, then delivered last
    // first; with widen the row after the range comes first and the one
    // before it last.
    Detail::RangeBounds before(widen, &kept);
    // The reader goes forwards only, so the rows are copied out with their stamps; memory grows
    // with the size of the range.
    std::vector<std::pair<std::int64_t, std::vector<std::uint8_t>>> rows;
    std::vector<std::uint8_t> after;
    std::int64_t afterTime = 0;
    bool hasAfter = false;
    for (;;) {
        QV_TRY_ASSIGN(const bool more, reader_->Next());
        if (!more)
            break;
        const std::int64_t t = reader_->CurrentTimestamp();
        if (t < from) {
            // Notes the row as the latest one before the range; the last one noted is what
            // WriteKept() has at the end.
            QV_TRY(before.Pass(*view_));
            continue;
        }
        // The first row past the range ends the reading, which relies on stamps that do not go
        // backwards. With widen it is copied, because it has to be delivered before the rows
        // collected so far.
        if (t > to) {
            if (widen) {
                after.assign(reader_->CurrentData(0), reader_->CurrentData(0) + reader_->CurrentSize(0));
                afterTime = t;
                hasAfter = true;
            }
            break;
        }
        rows.emplace_back(
            t, std::vector<std::uint8_t>(reader_->CurrentData(0), reader_->CurrentData(0) + reader_->CurrentSize(0)));
    }
    if (hasAfter) {
        // Written outside the step count: the boundary row neither uses nor changes phase.
        MemSample sample(after, afterTime);
        QV_TRY_ASSIGN(const bool goOn, sink.Write(static_cast<const IDataImageSample&>(sample)));
        if (!goOn)
            return false;
    }
    for (auto it = rows.rbegin(); it != rows.rend(); ++it) {
        // With phase at 0 and a step of -3, the rows are counted 1, 2, 3 from the end and the
        // third is delivered; a step of -1 delivers each row.
        if (++phase < -step)
            continue;
        phase = 0;
        MemSample sample(it->second, it->first);
        QV_TRY_ASSIGN(const bool goOn, sink.Write(static_cast<const IDataImageSample&>(sample)));
        if (!goOn)
            return false;
    }
    return before.WriteKept(sink);
}

// Delivers up to count rows stamped at or after start, and every step-th of them only. True with
// written below count means that the file ended first, so the caller can go on in the next file
// with what is left.
ResultOr<bool> CsvFileReader::File::ReadCount(std::int64_t start, std::uint32_t count, std::int32_t step,
                                              std::int32_t& phase, IDataSink& sink, std::uint32_t& written) {
    written = 0;
    if (step == 0 || count == 0)
        return true;
    if (step < 0)
        return Result::FromCodeText(ErrorCode::ServiceNotSupported, "CSV files are read forwards by count.", QV_HERE);
    QV_TRY(Open());
    QV_TRY(reader_->Reset());
    const SkippingBefore skipping(*reader_, start);
    while (written < count) {
        QV_TRY_ASSIGN(const bool more, reader_->Next());
        if (!more)
            return true;
        // The reader still returns the rows before start, only without values, so they have to be
        // passed over here and must not reach the sink.
        if (reader_->CurrentTimestamp() < start)
            continue;
        // With phase at 0, a step of 2 and a count of 3, the second, fourth and sixth row are
        // delivered.
        if (++phase < step)
            continue;
        phase = 0;
        QV_TRY_ASSIGN(const bool goOn, sink.Write(static_cast<const IDataImageSample&>(*view_)));
        // A row at which the sink says stop is not added to written.
        if (!goOn)
            return false;
        ++written;
    }
    return true;
}

// ---- CsvFileReader ------------------------------------------------------------------------

CsvFileReader::CsvFileReader() { imageMode_ = true; }

CsvFileReader::~CsvFileReader() {
    // A destructor must not let an exception out, as that would end the program, so whatever
    // Close() throws is dropped.
    try {
        (void)Close();
    } catch (...) {
    }
}

// Takes the furthest end of any symbol instead of adding up the sizes, so gaps between symbols
// count: a symbol at offset 8 with 4 bytes makes the image 12 bytes. An upload without a header,
// or one that does not convert, gives 0.
std::uint32_t CsvFileReader::ImageSize() const {
    std::uint64_t size = 0;
    const QvKpw::UploadHeader* header = upload_.Header();
    if (header == nullptr)
        return 0;
    std::vector<Cfg::Symbol> symbols;
    if (!UploadToSymbols(upload_, symbols).IsOk())
        return 0;
    // Added in 64 bits, so that offset plus size cannot wrap around before the comparison.
    for (const Cfg::Symbol& s : symbols)
        size = std::max<std::uint64_t>(size, std::uint64_t{s.IndexOffset} + s.Size);
    return static_cast<std::uint32_t>(size);
}

// Prefers the cycle time of the first file's reader, which may have taken it from the header of
// the file. If that file is closed, the options of the whole reader answer, and without files the
// step is 0.
std::int64_t CsvFileReader::LevelStep() const {
    if (files_.empty())
        return 0;
    const auto* file = static_cast<const File*>(files_.begin()->second.get());
    return file->Reader() != nullptr ? file->Reader()->Options().CycleTime : options_.CycleTime;
}

std::string CsvFileReader::LeftOutRowsText() const {
    std::string text;
    for (const auto& entry : files_) {
        const std::string& file = static_cast<const File*>(entry.second.get())->LeftOutRowsText();
        if (!file.empty())
            text += (text.empty() ? "" : "\n") + file;
    }
    return text;
}

// Takes over the columns a probe has found. The two lists name the columns whose type or text size
// comes from the first rows only; the scans of the files check those columns against all rows, so
// this has to happen before files are added.
Result CsvFileReader::TakeSymbols(const CsvStreamReader& reader) {
    options_.Symbols = reader.Options().Symbols;
    timeColumn_ = reader.TimeColumn();
    // An id column stamps its rows and keeps its type.
    mayHoldReals_.clear();
    for (const std::uint32_t c : reader.IntegersFromFirstRows())
        if (static_cast<std::int32_t>(c) != reader.IdColumn())
            mayHoldReals_.push_back(c);
    textsMayGrow_ = reader.TextsFromFirstRows();
    return BuildUpload();
}

// The upload describes the sample image without the time column. It has to be built again whenever
// the symbols or the time column change.
Result CsvFileReader::BuildUpload() {
    QV_TRY_ASSIGN(QvKpw::SymbolAndTypeUpload built,
                  BuildSymbolUpload(DataSymbols(options_.Symbols, timeColumn_), nullptr));
    upload_ = std::move(built);
    return Result();
}

// Merges what the scans of all files have found, changes the common symbols to fit, and retypes
// each file to them. atOpen tells whether text columns may still grow, which moves the columns
// behind them.
Result CsvFileReader::WidenColumnsHoldingReals(bool atOpen) {
    std::vector<std::uint32_t> widened;
    // One size for each column, the largest any file needs; 0 means that no file asked for more
    // and never passes the test below.
    std::vector<std::uint32_t> sizes(options_.Symbols.size(), 0);
    for (const auto& entry : files_) {
        const auto* file = static_cast<const File*>(entry.second.get());
        for (const std::uint32_t c : file->ColumnsHoldingReals())
            if (std::find(widened.begin(), widened.end(), c) == widened.end())
                widened.push_back(c);
        const std::vector<std::uint32_t>& needed = file->TextSizesNeeded();
        for (std::size_t c = 0; c < needed.size() && c < sizes.size(); ++c)
            sizes[c] = std::max(sizes[c], needed[c]);
    }
    bool grown = false;
    std::string cut;
    for (std::size_t c = 0; c < sizes.size(); ++c) {
        Cfg::Symbol& s = options_.Symbols[c];
        if (sizes[c] <= s.Size)
            continue;
        if (!atOpen) {
            // Samples of the layout are out already: the texts are cut.
            cut += (cut.empty() ? "" : ", ") + s.Name;
            continue;
        }
        // Files that need 100 and 120 bytes for a column of 81 make it 120. The type name follows
        // in DataSymbols(), which derives it from the size.
        s.Size = sizes[c];
        grown = true;
    }
    if (!cut.empty())
        ModelLogText(LogLevel::Warning, "CSV folder " + path_ + ": texts of new files longer than their column (" +
                                            cut + ") are cut to it.");
    // Columns that are only cut change nothing in the layout, so there is nothing to rebuild
    // either.
    if (widened.empty() && !grown)
        return Result();
    // The layout stays for reals: an integer and a real both take 8 bytes.
    for (const std::uint32_t c : widened) {
        // The old type name is cleared, so that it does not contradict the new type. The column
        // also leaves mayHoldReals_, as it needs no more watching.
        Cfg::Symbol& s = options_.Symbols[c];
        s.TypeId = TypeId::LREAL;
        s.TypeGuid = TypeIdToGuid(TypeId::LREAL);
        s.TypeName.clear();
        mayHoldReals_.erase(std::remove(mayHoldReals_.begin(), mayHoldReals_.end(), c), mayHoldReals_.end());
    }
    if (grown) {
        // Each column after the one before it; the time column takes no room.
        std::uint32_t offset = 0;
        for (std::size_t c = 0; c < options_.Symbols.size(); ++c) {
            // The time column gets an offset but does not move it on: a time column, an LREAL and
            // a text get the offsets 0, 0 and 8.
            options_.Symbols[c].IndexOffset = offset;
            if (static_cast<std::int32_t>(c) != timeColumn_)
                offset += options_.Symbols[c].Size;
        }
    }
    QV_TRY(BuildUpload());
    // Files need the new symbols even when closed. The flag tells them that the offsets are
    // unchanged if only types were widened.
    for (const auto& entry : files_)
        QV_TRY(static_cast<File*>(entry.second.get())->Retype(options_.Symbols, mayHoldReals_, !grown));
    return Result();
}

// Scans a file and puts it into the map under its last stamp. The first scan shows the stamps as
// written; if they run into an earlier file, a second scan moves them on. A file without samples
// is left out and is not a failure; the text in failure becomes the context of a failed scan.
Result CsvFileReader::AddDataFile(const std::string& path, const char* failure) {
    auto file = std::make_shared<File>();
    Result init = file->Init(path, options_, memoryMapped_, windowSize_, mayHoldReals_, textsMayGrow_);
    if (!init.IsOk())
        return Result::AddContext(std::move(init), failure, QV_HERE);
    if (!file->IsOpen() || file->SampleCount() == 0)
        return Result();
    // A file that starts at or before the last stamp of a file that starts
    // no later (samples of one time that end one file and start the next)
    // is stamped on after that file, as the rows of one file are.
    const std::int64_t written = file->FirstTime();
    std::int64_t after = INT64_MIN;
    for (const auto& entry : files_) {
        auto* other = static_cast<File*>(entry.second.get());
        // Compares the first stamps as written in the files, not as moved on, so the order does
        // not change once a file has been restamped.
        if (other->WrittenFirstTime() <= written)
            after = std::max(after, other->LastTime());
    }
    file->SetWrittenFirstTime(written);
    // INT64_MIN means that no file starts at or before this one. With a file from 100 to 200 in
    // the map, one that starts at 150 is stamped on after 200, while one that starts at 201 keeps
    // its stamps.
    if (after != INT64_MIN && after >= written) {
        // A copy, so that StampsAfter holds for this file only and not for those added later.
        CsvFileReaderOptions stamped = options_;
        stamped.StampsAfter = after;
        file = std::make_shared<File>();
        init = file->Init(path, stamped, memoryMapped_, windowSize_, mayHoldReals_, textsMayGrow_);
        if (!init.IsOk())
            return Result::AddContext(std::move(init), failure, QV_HERE);
        if (!file->IsOpen() || file->SampleCount() == 0)
            return Result();
        // The second scan made a new object whose first stamp has been moved, so the written one
        // is set again for later comparisons.
        file->SetWrittenFirstTime(written);
    }
    // Files that end at the same time are all kept, in name order.
    const std::int64_t key = FreeKeyFrom(files_, file->LastTime());
    (void)AddToMap(key, std::move(file));
    return Result();
}

// Settles the columns for the folder in path_, which must be set before. A sidecar goes first;
// without one, the first CSV file that can be probed decides.
Result CsvFileReader::LoadSymbols() {
    gapped_ = false;
    timeColumn_ = -1;
    mayHoldReals_.clear();
    textsMayGrow_.clear();
    ResultOr<std::string> sidecar = FindUploadSidecar(path_);
    if (!sidecar.IsOk())
        return Result::AddContext(std::move(sidecar).TakeResult(), "Failed to create directory iterator.", QV_HERE);
    if (!sidecar->empty()) {
        const std::string& path = *sidecar;
        ResultOr<QvKpw::SymbolAndTypeUpload> upload = ReadSymbolUploadFile(path);
        if (!upload.IsOk())
            return Result::AddContext(std::move(upload).TakeResult(), "Failed to create symbol upload.", QV_HERE);
        upload_ = std::move(upload).Value();
        const QvKpw::UploadHeader* header = upload_.Header();
        if (header == nullptr || header->symbolLength == 0 || header->symbolCount == 0)
            return Result::FromCodeString(ErrorCode::InvalidData, "File " + path + " contains no symbols.", QV_HERE);
        std::vector<Cfg::Symbol> symbols;
        Result converted = UploadToSymbols(upload_, symbols);
        if (!converted.IsOk())
            return Result::AddContext(std::move(converted), "Failed to load symbols from upload.", QV_HERE);
        // The rows fill the image column after column; an upload whose
        // symbols lie elsewhere (alignment gaps) is described anew.
        std::uint32_t offset = 0;
        // The sizes are added up and compared with the offsets: a BOOL at 0 and an LREAL at 8 are
        // not packed, because the second would have to lie at 1.
        bool packed = true;
        for (const Cfg::Symbol& s : symbols) {
            packed = packed && s.IndexOffset == offset;
            offset += s.Size;
        }
        options_.Symbols.insert(options_.Symbols.end(), symbols.begin(), symbols.end());
        gapped_ = !packed;
        if (!packed) {
            // The sidecar's own layout is copied before upload_ is replaced by the packed one
            // below.
            sidecar_ = CopyUpload(upload_);
            offset = 0;
            for (Cfg::Symbol& s : symbols) {
                s.IndexOffset = offset;
                offset += s.Size;
            }
            // No time column has been found at this point, hence the -1: all symbols of the
            // sidecar belong to the image.
            QV_TRY_ASSIGN(QvKpw::SymbolAndTypeUpload built, BuildSymbolUpload(DataSymbols(symbols, -1), nullptr));
            upload_ = std::move(built);
        }
        return Result();
    }
    ResultOr<std::vector<std::string>> data = ListFolderFiles(path_, ".csv");
    if (!data.IsOk())
        return Result::AddContext(std::move(data).TakeResult(), "Failed to create directory iterator.", QV_HERE);
    for (const std::string& name : *data) {
        ResultOr<std::unique_ptr<FileStreamBuf>> input =
            MakeFileStreamBuf(FilePath(path_) / name, std::ios_base::in | std::ios_base::binary);
        // A file that does not open, or that gives no symbols, is no failure yet; the next one is
        // tried, and only when none is left does the method fail.
        if (!input.IsOk())
            continue;
        CsvStreamReader probe(options_);
        if (!probe.Init(input->get(), 0).IsOk() || probe.Options().Symbols.empty())
            continue;
        return TakeSymbols(probe);
    }
    return Result::FromCodeString(ErrorCode::NotFound, "No .qsx sidecar or .csv files found in " + path_ + ".",
                                  QV_HERE);
}

// Opens a folder or a single file; exceptions are turned into a result, so none leaves this
// method.
Result CsvFileReader::Open(const std::string& path, const CsvFileReaderOptions& options, std::uint32_t memoryMapped,
                           std::uint64_t windowSize) {
    try {
        if (path.empty())
            return Result::FromCodeText(ErrorCode::InvalidParameter, "Path is empty.", QV_HERE);
        // A reader that already has a path reports success and keeps it; the arguments are then
        // ignored.
        if (HasPath())
            return Result();
        options_ = options;
        timeColumn_ = -1;
        mayHoldReals_.clear();
        textsMayGrow_.clear();
        memoryMapped_ = memoryMapped;
        windowSize_ = windowSize;
        QV_TRY_ASSIGN(const bool directory, IsDirectory(FilePath(path)));
        if (!directory)
            return OpenSingleFile(path);
        // Set before LoadSymbols(), which looks for its files there, and cleared again if loading
        // fails, so that the reader does not count as opened.
        path_ = path;
        Result loaded = LoadSymbols();
        if (!loaded.IsOk()) {
            path_.clear();
            return Result::AddContext(std::move(loaded), "Failed to load symbols.", QV_HERE);
        }
        ResultOr<std::vector<std::string>> names = ListFolderFiles(path_, ".csv");
        if (!names.IsOk()) {
            path_.clear();
            return Result::AddContext(std::move(names).TakeResult(), "Failed to create directory iterator.", QV_HERE);
        }
        for (const std::string& name : *names) {
            if (IsUnwrittenFile((FilePath(path_) / name).Text()))
                continue;
            Result added = AddDataFile((FilePath(path_) / name).Text(), "Failed to initialize CSV reader.");
            // One file that fails makes the whole open fail, and the files added before it are
            // closed again.
            if (!added.IsOk()) {
                (void)Close();
                return added;
            }
        }
        // Only after all files have been scanned, as the layout has to fit the longest text and
        // the reals of any of them.
        Result widened = WidenColumnsHoldingReals(true);
        if (!widened.IsOk())
            (void)Close();
        return widened;
    } catch (...) {
        return ResultFromCurrentException();
    }
}

// Does for one file what Open() does for a folder, but looks for no sidecar: the columns come from
// a probe of the file itself.
Result CsvFileReader::OpenSingleFile(const std::string& path) {
    QV_TRY_ASSIGN(const bool exists, PathExists(FilePath(path)));
    if (!exists)
        return Result::FromCodeString(ErrorCode::NotFound, "File does not exist: " + path, QV_HERE);
    ResultOr<std::unique_ptr<FileStreamBuf>> input =
        MakeFileStreamBuf(FilePath(path), std::ios_base::in | std::ios_base::binary);
    if (!input.IsOk())
        return Result::FromCodeString(ErrorCode::AccessNotPermitted, "Cannot open file " + path + " for reading.",
                                      QV_HERE);
    CsvStreamReader probe(options_);
    Result init = probe.Init(input->get(), 0);
    if (!init.IsOk())
        return Result::AddContext(std::move(init), "Failed to parse CSV file " + path, QV_HERE);
    // The symbols have to be in the options before AddDataFile(), whose scan reads the rows with
    // them.
    if (!probe.Options().Symbols.empty())
        QV_TRY(TakeSymbols(probe));
    // Later passes use the start time the probe settled.
    options_.StartTime = probe.Options().StartTime;
    // Holds the folder of the file, not the file; it is set only after the probe has succeeded, so
    // earlier failures leave no path behind.
    path_ = FolderOfFile(path);
    Result added = AddDataFile(path, "Failed to initialize CSV reader.");
    if (added.IsOk())
        added = WidenColumnsHoldingReals(true);
    if (!added.IsOk()) {
        (void)Close();
        return added;
    }
    return Result();
}

// Brings in rows and files that have been written since the files were opened.
Result CsvFileReader::Refresh() {
    if (!HasPath())
        return Result::FromCodeText(ErrorCode::InvalidState, "Not opened.", QV_HERE);
    // Goes before the new files, because AddDataFile() compares them with the last stamps of the
    // files already in the map.
    QV_TRY(RefreshLastFile());
    ResultOr<std::vector<std::string>> fresh = NewFolderFiles(path_, ".csv", files_);
    if (!fresh.IsOk())
        return Result::AddContext(std::move(fresh).TakeResult(), "Failed to create directory iterator.", QV_HERE);
    for (const std::string& path : *fresh) {
        if (!IsUnwrittenFile(path))
            QV_TRY(AddDataFile(path, "Failed to init CSV reader."));
    }
    // Samples have been handed out in the present layout, so text columns keep their size here;
    // integers may still become reals, which take the same room.
    return WidenColumnsHoldingReals(false);
}

}  // namespace QvMeasSrv
