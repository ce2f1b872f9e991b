/*
 * Carries the behaviour of export stores with a single level, and the CSV store built on it. A
 * store starts reading through BeginRead and SetupFromReader or writing through CreateFrame, and
 * ContinueFolder turns a reading store into a writing one. AddSample brings samples to a fixed
 * image size and opens the writer late, since the cycle time may have to be measured between the
 * first two samples. Reads go to a separate reader, which SyncLevel opens or refreshes after
 * flushing the writer. CsvStore adds a remap step, because rows read back are packed while the
 * store's image may have gaps.
 */
#include <algorithm>
#include <cstring>
#include <string>

#include "measlib/foundation/error_codes.h"
#include "measlib/foundation/error_conversions.h"
#include "measlib/foundation/file_path.h"
#include "measlib/foundation/file_stream_buf.h"
#include "measlib/foundation/file_system.h"
#include "measlib/foundation/time_base.h"
#include "measlib/formats/export_stores.h"
#include "measlib/formats/folder_files.h"
#include "measlib/model/upload_builder.h"
#include "measlib/stream/dataset_samples.h"

namespace QvMeasSrv {

ExportStore::ExportStore(std::string name, const char* levelText)
    : Detail::StoreImpl(std::move(name), StoreVersion{1, 0, 0}), levelText_(levelText) {}

ExportStore::~ExportStore() = default;

// CsvStore::Create clears eventBased_ after CreateFrame, so a CSV store created from event-based
// options still reports mode 0.
QvMeasSrv::IndexMode ExportStore::IndexMode() {
    return eventBased_ ? static_cast<QvMeasSrv::IndexMode>(2) : static_cast<QvMeasSrv::IndexMode>(0);
}

Result ExportStore::CheckPath(const std::string& path) {
    if (path.empty())
        return Result::FromCodeText(ErrorCode::InvalidParameter, "File path is empty.", QV_HERE);
    return Result();
}

// Only records how to read; OpenReader uses these values later. An empty path is refused before a
// field changes.
Result ExportStore::BeginRead(const std::string& path, std::int32_t accessMode, std::uint64_t windowSize) {
    QV_TRY(CheckPath(path));
    mode_ = kRead;
    path_ = path;
    readerAccess_ = accessMode;
    readerWindow_ = windowSize;
    return Result();
}

Result ExportStore::CreateFrame(const std::string& path, const ExportStoreOptions& options,
                                const QvKpw::SymbolAndTypeUpload* ownUpload) {
    mode_ = kWrite;
    path_ = path;
    dcTime_ = options.dcTime;
    eventBased_ = options.eventBased;
    optionsCycle_ = options.cycleTime;
    buffersPerFile_ = options.buffersPerFile;
    filesInRing_ = options.filesInRing;
    SetName(options.sourceName);
    symbols_.clear();
    // The symbols of all queries are joined in order, so queries with 3 and 2 symbols give 5.
    // CsvStore::OpenReader pairs columns with symbols by this order.
    for (const Cfg::QuerySymbol& q : options.querySymbols)
        symbols_.insert(symbols_.end(), q.InputSymbols.begin(), q.InputSymbols.end());
    QvKpw::SymbolAndTypeUpload upload;
    if (ownUpload != nullptr) {
        upload = CopyUpload(*ownUpload);
    } else {
        ResultOr<QvKpw::SymbolAndTypeUpload> built =
            options.types.empty() ? BuildSymbolUpload(symbols_, static_cast<ITypeResolver*>(nullptr))
                                  : BuildSymbolUpload(symbols_, options.types);
        if (!built.IsOk())
            return Result::AddContext(std::move(built).TakeResult(), "Failed to create symbol upload.", QV_HERE);
        upload = std::move(built).Value();
    }
    Result setup = Setup(0, static_cast<std::uint64_t>(options.cycleTime), 1, upload, MakeEmptyUpload());
    if (!setup.IsOk())
        return Result::AddContext(std::move(setup), "Failed to init store symbols.", QV_HERE);
    return Result();
}

// Gives a reading store its step and symbols. It runs after the reader is open, which supplies
// both, and before ContinueFolder, which asks StepSize and GetSymbolUpload for them.
Result ExportStore::SetupFromReader(std::int64_t cycleTime, const QvKpw::SymbolAndTypeUpload& upload) {
    Result setup = Setup(0, static_cast<std::uint64_t>(cycleTime), 1, upload, MakeEmptyUpload());
    if (!setup.IsOk())
        return Result::AddContext(std::move(setup), "Failed to init store symbols.", QV_HERE);
    return Result();
}

// Turns a store opened for reading into one that writes further files. The refusals come before
// the first field changes, so a folder without a fixed cycle or without symbols stays in read
// mode. The positive step becomes optionsCycle_, which lets AddSample open the writer at the first
// sample instead of holding it back.
Result ExportStore::ContinueFolder(std::uint32_t buffersPerFile, std::uint32_t filesInRing) {
    const std::int64_t step = static_cast<std::int64_t>(StepSize(0));
    if (eventBased_ || step <= 0)
        return Result::FromCodeString(
            ErrorCode::ServiceNotSupported,
            "The folder " + path_ + " has no fixed cycle time: its files cannot be continued.", QV_HERE);
    std::vector<Cfg::Symbol> symbols;
    {
        UploadView upload = GetSymbolUpload(0);
        QV_TRY(UploadToSymbols(*upload, symbols));
    }
    if (symbols.empty())
        return Result::FromCodeString(ErrorCode::NotFound,
                                      "The folder " + path_ + " has no symbols to continue its files with.", QV_HERE);
    symbols_ = std::move(symbols);
    mode_ = kWrite;
    appending_ = true;
    dcTime_ = true;
    optionsCycle_ = step;
    // New files rotate beside the existing ones, never over them.
    buffersPerFile_ = buffersPerFile != 0 ? buffersPerFile : 1;
    filesInRing_ = filesInRing;
    writerOpen_ = false;
    return Result();
}

// Returns a copy of the file store's options in which this store's time base, cycle and event flag
// replace the originals. For a created CSV store the event flag is therefore off even if the file
// store is event-based. The result is empty when no file store options are held, and
// CsvStore::OpenWriter then falls back to its own options.
std::optional<AlyFileStoreInfo> ExportStore::FileStoreOptionsAt(std::int64_t cycleTime) const {
    if (!fileStore_)
        return std::nullopt;
    AlyFileStoreInfo at = *fileStore_;
    at.settings.dcTime = dcTime_;
    at.settings.cycleTime = cycleTime;
    at.settings.isEvtBsdStream = eventBased_;
    return at;
}

ResultOr<ExportLevel> ExportStore::WriterLevel() { return ExportLevel{symbols_, DataSize(0)}; }

// Calls on an open level change nothing. Each flag is set last, so a failed open is tried again by
// the next call. For writing, this prepares the buffers, and AddSample calls OpenWriter once it
// has a cycle time.
Result ExportStore::OpenLevel(std::uint32_t level) {
    if (level != 0)
        return Result::FromCodeText(ErrorCode::OutOfRange, levelText_, QV_HERE);
    if (mode_ == kRead) {
        if (!readerOpen_) {
            QV_TRY(OpenReader());
            readerOpen_ = true;
        }
        return Result();
    }
    if (!writerOpen_) {
        QV_TRY(PrepareWriting());
        // AddSample takes the size of this buffer as the room for one sample.
        sampleBuffer_.assign(DataSize(0), 0);
        held_.clear();
        holding_ = false;
        writerOpen_ = true;
    }
    return Result();
}

bool ExportStore::HasLevelData(std::uint32_t level) { return level == 0 && LevelOpen(); }

bool ExportStore::IsLevelReaderOpen(std::uint32_t level) {
    if (level != 0)
        return false;
    if (mode_ == kWrite)
        return writerOpen_;
    return readerOpen_ && Reader().HasPath();
}

// The count and the two times below come from the reader even while writing, and SyncLevel is what
// opens or refreshes it. A closed level also gives 0, so a time of 0 does not prove that a sample
// exists.
std::uint32_t ExportStore::SampleCount(std::uint32_t level) {
    return level == 0 && LevelOpen() ? Reader().TotalSampleCount() : 0;
}

std::int64_t ExportStore::GetLastTime(std::uint32_t level) {
    return level == 0 && LevelOpen() ? Reader().LastTime() : 0;
}

std::int64_t ExportStore::GetFirstTime(std::uint32_t level) {
    return level == 0 && LevelOpen() ? Reader().FirstTime() : 0;
}

Result ExportStore::WriteBuffer(std::int64_t time, const std::vector<std::uint8_t>& image) {
    MemSample sample(image.data(), static_cast<std::uint32_t>(image.size()), time);
    return Writer().WriteImageSample(sample, RingDeleter());
}

void ExportStore::ReaderForgets::OnDelete(const std::string& path, std::int64_t lastIndex, bool indexIsDcTime) {
    (void)store_.Reader().ForgetFile(path, indexIsDcTime ? lastIndex : FileTimeToDcTime(lastIndex));
}

// Opens the writer with the given cycle and writes the sample that AddSample held back, which is
// released only after the write succeeded. Without a held sample no file is opened, so CloseLevel
// can call this unconditionally.
Result ExportStore::WriteHeldSample(std::int64_t cycleTime) {
    if (!holding_)
        return Result();
    QV_TRY(OpenWriter(cycleTime));
    QV_TRY(WriteBuffer(heldTime_, held_));
    holding_ = false;
    held_.clear();
    return Result();
}

// Copies one sample into the fixed image and writes it, opening the writer first if needed. A
// known cycle or an event-based store opens it at the first sample. Otherwise that sample is held:
// samples at 1000 and 1500 open the writer with cycle 500 and are then written in order. Another
// level is ignored with success, while a store in read mode or not yet opened gives an error.
Result ExportStore::AddSample(std::uint32_t level, const IDataSample& sample) {
    try {
        if (level != 0)
            return Result();
        if (mode_ == kRead)
            return Result::FromCodeText(ErrorCode::AccessNotPermitted, "Store is not writable.", QV_HERE);
        if (!writerOpen_)
            return Result::FromCodeText(ErrorCode::InvalidState, "Level 0 is not open for writing.", QV_HERE);
        DcDataSample converted(sample, dcTime_);
        std::fill(sampleBuffer_.begin(), sampleBuffer_.end(), 0);
        std::int64_t t = 0;
        const ResultOr<std::uint32_t> size = converted.Size(0);
        const std::uint32_t room = static_cast<std::uint32_t>(sampleBuffer_.size());
        const std::uint32_t n = size.IsOk() ? std::min(*size, room) : room;
        // Read gets room for the full sample even when the image is smaller, and only the part
        // that fits is copied. With an image of 32 bytes, a sample of 40 is read whole and cut to
        // 32; one of 24 leaves 8 bytes at 0, thanks to the fill above.
        std::vector<std::uint8_t> whole(size.IsOk() ? *size : room);
        Result read = converted.Read(whole.data(), static_cast<std::uint32_t>(whole.size()), &t, 0);
        if (!read.IsOk())
            return Result::AddContext(std::move(read), "Failed to read sample data.", QV_HERE);
        std::memcpy(sampleBuffer_.data(), whole.data(), n);
        if (Writer().HasPath())
            return WriteBuffer(t, sampleBuffer_);
        if (holding_) {
            // The distance becomes the cycle time, so an equal or earlier index is refused. The
            // first sample stays held, and a later one can still complete the pair.
            if (t - heldTime_ <= 0)
                return Result::FromCodeString(ErrorCode::InvalidParameter,
                                              "Sample index " + std::to_string(t) +
                                                  " does not follow the first sample index " +
                                                  std::to_string(heldTime_) + ".",
                                              QV_HERE);
            QV_TRY(WriteHeldSample(t - heldTime_));
            return WriteBuffer(t, sampleBuffer_);
        }
        if (optionsCycle_ != 0 || eventBased_) {
            QV_TRY(OpenWriter(optionsCycle_));
            return WriteBuffer(t, sampleBuffer_);
        }
        held_ = sampleBuffer_;
        heldTime_ = t;
        holding_ = true;
        return Result();
    } catch (...) {
        return ResultFromCurrentException();
    }
}

// Starts over with Reset and stops at the first failure; samples added before it are not taken
// back. The sample object is bound to the reader once and follows each Next.
Result ExportStore::AddSamples(std::uint32_t level, IDataReader& reader) {
    if (level != 0)
        return Result();
    if (mode_ == kRead)
        return Result::FromCodeText(ErrorCode::AccessNotPermitted, "Store is not writable.", QV_HERE);
    if (!writerOpen_)
        return Result::FromCodeText(ErrorCode::InvalidState, "Level 0 is not open for writing.", QV_HERE);
    QV_TRY(reader.Reset());
    DataReaderSample current(reader);
    for (;;) {
        QV_TRY_ASSIGN(const bool more, reader.Next());
        if (!more)
            return Result();
        QV_TRY(AddSample(0, current));
    }
}

ResultOr<bool> ExportStore::ReadRangeFrom(std::int64_t from, std::int64_t to, std::int32_t step, IDataSink& sink,
                                          bool include) {
    return Reader().ReadRange(from, to, step, sink, include);
}

ResultOr<bool> ExportStore::ReadCountFrom(std::int64_t start, std::uint32_t count, std::int32_t step, IDataSink& sink) {
    return Reader().ReadCount(start, count, step, sink);
}

Result ExportStore::ReadSamples(std::uint32_t level, std::int64_t from, std::int64_t to, std::int32_t step,
                                IDataSink& sink, std::uint32_t includePreceding) {
    // A reversed range, another level or a step of 0 counts as an empty read and succeeds, even on
    // a closed level.
    if (to < from || level != 0 || step == 0)
        return Result();
    if (!LevelOpen())
        return Result::FromCodeText(ErrorCode::InvalidState, "Level 0 is not open for reading.", QV_HERE);
    ResultOr<bool> read = ReadRangeFrom(from, to, step, sink, includePreceding != 0);
    return read.IsOk() ? Result() : std::move(read).TakeResult();
}

Result ExportStore::ReadSamplesAt(std::uint32_t level, std::int64_t start, std::int32_t count, std::int32_t step,
                                  IDataSink& sink, std::uint32_t) {
    // Turning away counts of 0 and below keeps the cast further down from making a huge count out
    // of a negative one.
    if (level != 0 || count <= 0)
        return Result();
    if (!LevelOpen())
        return Result::FromCodeText(ErrorCode::InvalidState, "Level 0 is not open for reading.", QV_HERE);
    ResultOr<bool> read = ReadCountFrom(start, static_cast<std::uint32_t>(count), step, sink);
    return read.IsOk() ? Result() : std::move(read).TakeResult();
}

// The held sample must go out before the writer closes. A lone sample has no neighbour to measure
// from, so its cycle is 0. Each flag is cleared only after its close succeeded, so a failed close
// can be repeated.
Result ExportStore::CloseLevel(std::uint32_t level) {
    if (level != 0 || !LevelOpen())
        return Result();
    if (writerOpen_) {
        QV_TRY(WriteHeldSample(0));
        QV_TRY(Writer().Close());
        writerOpen_ = false;
    }
    if (readerOpen_) {
        QV_TRY(Reader().Close());
        readerOpen_ = false;
    }
    return Result();
}

// Makes written samples readable: flush, complete the files on disk, then refresh the reader or
// open it for the first time. The reader comes last, or it would miss what the flush brings out.
// In read mode only the reader is opened or refreshed.
Result ExportStore::SyncLevel(std::uint32_t level) {
    if (level != 0)
        return Result();
    if (mode_ == kWrite) {
        if (!writerOpen_)
            return Result::FromCodeText(ErrorCode::InvalidState, "Level 0 is not open.", QV_HERE);
        // The writer is not open yet. A held sample stays held, because its cycle is still
        // unknown.
        if (!Writer().HasPath())
            return Result();
        QV_TRY(Writer().FlushFinal(RingDeleter()));
        QV_TRY(CompleteOnDisk());
        if (Writer().SampleCount() == 0)
            return Result();
    } else if (!readerOpen_) {
        QV_TRY(OpenReader());
        readerOpen_ = true;
        return Result();
    }
    if (readerOpen_ && Reader().HasPath())
        return RefreshReader();
    QV_TRY(OpenReader());
    readerOpen_ = true;
    return Result();
}

// ---- CSV --------------------------------------------------------------------------------------

CsvStore::CsvStore() : ExportStore("Quivane CSV File Store", "CsvStore only supports level 0.") {}

// Closes here and not in the base destructor, because the reader and writer are members of
// CsvStore and are gone by then. A held sample still reaches the file this way. Errors are lost,
// so a caller who needs them calls CloseLevel first.
CsvStore::~CsvStore() {
    try {
        (void)CloseLevel(0);
    } catch (...) {
    }
}

Result CsvStore::Create(const std::string& path, const CsvStoreOptions& options) {
    QV_TRY(CheckPath(path));
    options_ = options;
    QV_TRY(CreateFrame(path, options, nullptr));
    // Has to follow CreateFrame, which copies the flag from the options. With it off and a cycle
    // time of 0, AddSample measures the cycle from the first two samples.
    eventBased_ = false;
    return Result();
}

Result CsvStore::OpenReader() {
    (void)reader_.Close();
    Result opened = reader_.Open(path_, readerOptions_, static_cast<std::uint32_t>(readerAccess_), readerWindow_);
    if (!opened.IsOk())
        return Result::AddContext(std::move(opened), "Failed to open CSV file for reading.", QV_HERE);
    // The file's rows fill an image column after column; the symbols the
    // store was created with may lie elsewhere in its image (alignment gaps),
    // so the read images are laid out again.
    // A folder read back takes the layout of its upload sidecar.
    remap_.clear();
    // A writing store, also one that continues a folder, lays images out by its own symbols. In
    // read mode without a gapped sidecar the list stays empty and images pass unchanged.
    std::vector<Cfg::Symbol> target = symbols_;
    if (mode_ == kRead) {
        target.clear();
        if (const QvKpw::SymbolAndTypeUpload* gapped = reader_.GappedSidecar())
            QV_TRY(UploadToSymbols(*gapped, target));
    }
    if (target.empty())
        return Result();
    std::vector<Cfg::Symbol> read;
    QV_TRY(UploadToSymbols(reader_.GetSymbolUpload(), read));
    // Symbols are paired by position, not by name. Packed symbols of 1 and 8 bytes lie at offsets
    // 0 and 1; if the store wants 0 and 8, the second piece copies 8 bytes from 1 to 8. Taking the
    // smaller size keeps a piece within both symbols, and a symbol without a partner gets no
    // piece.
    bool same = read.size() == target.size();
    for (std::size_t i = 0; i < read.size() && i < target.size(); ++i) {
        const std::uint32_t size = std::min(read[i].Size, target[i].Size);
        remap_.push_back({read[i].IndexOffset, target[i].IndexOffset, size});
        same = same && read[i].IndexOffset == target[i].IndexOffset && read[i].Size == target[i].Size;
    }
    // An empty list makes the read methods skip the remap sink.
    if (same)
        remap_.clear();
    return Result();
}

// Rebuilds each sample in the store's layout and passes it on with its time unchanged. The output
// is cleared every time, so gaps and symbols without a piece read as 0.
ResultOr<bool> ExportRemapSink::Write(const IDataSample& sample) {
    QV_TRY_ASSIGN(const std::uint32_t size, sample.Size(0));
    in_.assign(size, 0);
    std::int64_t t = 0;
    QV_TRY(sample.Read(in_.data(), size, &t, 0));
    std::fill(out_.begin(), out_.end(), 0);
    // A piece that does not fit both images is left out. The sums use 64 bits because 0xFFFFFFF0
    // plus 0x20 would wrap to 0x10 in 32 bits and pass the test.
    for (const ExportStore::Piece& p : pieces_)
        if (std::uint64_t{p.from} + p.size <= in_.size() && std::uint64_t{p.to} + p.size <= out_.size())
            std::memcpy(out_.data() + p.to, in_.data() + p.from, p.size);
    MemSample image(out_.data(), static_cast<std::uint32_t>(out_.size()), t);
    return target_.Write(static_cast<const IDataImageSample&>(image));
}

ResultOr<bool> CsvStore::ReadRangeFrom(std::int64_t from, std::int64_t to, std::int32_t step, IDataSink& sink,
                                       bool include) {
    if (remap_.empty())
        return reader_.ReadRange(from, to, step, sink, include);
    ExportRemapSink remapped(sink, remap_, DataSize(0));
    return reader_.ReadRange(from, to, step, remapped, include);
}

ResultOr<bool> CsvStore::ReadCountFrom(std::int64_t start, std::uint32_t count, std::int32_t step, IDataSink& sink) {
    if (remap_.empty())
        return reader_.ReadCount(start, count, step, sink);
    ExportRemapSink remapped(sink, remap_, DataSize(0));
    return reader_.ReadCount(start, count, step, remapped);
}

Result CsvStore::OpenPath(const std::string& path, const CsvFileReaderOptions& readerOptions, std::int32_t accessMode,
                          std::uint64_t windowSize) {
    QV_TRY(BeginRead(path, accessMode, windowSize));
    readerOptions_ = readerOptions;
    QV_TRY(OpenReader());
    readerOpen_ = true;
    // The gapped upload is preferred so that the store's symbols have the offsets its remapped
    // images use.
    const QvKpw::SymbolAndTypeUpload* gapped = reader_.GappedSidecar();
    return SetupFromReader(reader_.LevelStep(), gapped != nullptr ? *gapped : reader_.GetSymbolUpload());
}

// Compares each CSV file in the folder with the sidecar's symbols by number, name and type, in
// order, and fails at the first difference. A folder without a sidecar or without CSV files
// passes.
Result CsvStore::CheckSidecarColumns() {
    const FilePath sidecarPath = FilePath(path_) / "Analytics.qsx";
    QV_TRY_ASSIGN(const bool present, PathExists(sidecarPath));
    if (!present)
        return Result();
    QV_TRY_ASSIGN(const QvKpw::SymbolAndTypeUpload sidecar, ReadSymbolUploadFile(sidecarPath.Text()));
    std::vector<Cfg::Symbol> named;
    QV_TRY(UploadToSymbols(sidecar, named));
    QV_TRY_ASSIGN(const std::vector<std::string> files, ListFolderFiles(path_, ".csv"));
    CsvFileReaderOptions probing = readerOptions_;
    probing.Symbols.clear();
    for (const std::string& name : files) {
        const FilePath file = FilePath(path_) / name;
        QV_TRY_ASSIGN(std::unique_ptr<FileStreamBuf> input,
                      MakeFileStreamBuf(file, std::ios_base::in | std::ios_base::binary));
        CsvStreamReader probe(probing);
        Result init = probe.Init(input.get(), 0);
        if (!init.IsOk())
            return Result::AddContext(std::move(init), "Failed to read the header of " + file.Text() + ".", QV_HERE);
        // The data columns, without the time column.
        std::vector<Cfg::Symbol> columns;
        // Columns time, a and b with time column 0 leave a and b. A negative time column matches
        // no index, so all columns stay.
        for (std::size_t i = 0; i < probe.Options().Symbols.size(); ++i)
            if (static_cast<std::int32_t>(i) != probe.TimeColumn())
                columns.push_back(probe.Options().Symbols[i]);
        std::string differs;
        if (columns.size() != named.size())
            differs = std::to_string(columns.size()) + " columns against " + std::to_string(named.size()) + " symbols";
        // A wrong column count ends this loop before it starts, which keeps the index within both
        // lists. Column numbers in the message start at 1 and leave out the time column.
        for (std::size_t i = 0; differs.empty() && i < columns.size(); ++i)
            if (columns[i].Name != named[i].Name)
                differs = "column " + std::to_string(i + 1) + " is \"" + columns[i].Name + "\", the symbol \"" +
                          named[i].Name + "\"";
            else if (columns[i].TypeId != named[i].TypeId)
                differs = "column " + std::to_string(i + 1) + " \"" + columns[i].Name +
                          "\" holds another type than its symbol";
        if (!differs.empty())
            return Result::FromCodeString(ErrorCode::InvalidData,
                                          "The CSV folder " + path_ + " cannot be continued: the symbols of " +
                                              sidecarPath.Text() + " do not match the columns of " + name + " (" +
                                              differs + ").",
                                          QV_HERE);
    }
    return Result();
}

// The status of OpenPath is held back until the column check is done, which works from path_ and
// readerOptions_ and needs no open reader. ContinueFolder comes after both, since it takes step
// and symbols from the opened store.
Result CsvStore::OpenAppend(const std::string& folder, const CsvFileReaderOptions& readerOptions,
                            const AlyFileStoreInfo& store) {
    Result opened = OpenPath(folder, readerOptions, static_cast<std::int32_t>(store.useMemoryMap),
                             store.mapChunkSize != 0 ? store.mapChunkSize : 0x4000000);
    // Rows that do not read as the sidecar's types are most likely the
    // sign of a sidecar that does not match: that reason comes first.
    QV_TRY(CheckSidecarColumns());
    QV_TRY(opened);
    QV_TRY(ContinueFolder(store.buffersPerFile, store.filesInRing));
    // The new files are written as a created folder's are, beside the old.
    AlyFileStoreInfo continued = store;
    // ContinueFolder raises a count of 0 to 1; without this copy the writer options would still
    // carry 0.
    continued.buffersPerFile = buffersPerFile_;
    UseFileStoreOptions(continued);
    return Result();
}

// The cycle is an argument because AddSample may have measured it. If file store options are held,
// the builder that Created tried out supplies the writer options; otherwise they are filled from
// options_ and the store's fields.
Result CsvStore::OpenWriter(std::int64_t cycleTime) {
    CsvFileWriterOptions o;
    if (std::optional<AlyFileStoreInfo> store = FileStoreOptionsAt(cycleTime)) {
        QV_TRY_ASSIGN(const ExportLevel level, WriterLevel());
        QV_TRY_ASSIGN(o, BuildCsvWriterOptions(*store, level));
        return Rotates() ? writer_.OpenDirectory(path_, o) : writer_.OpenFile(path_, o);
    }
    o.Separator = options_.separator;
    o.Newline = options_.newline;
    o.QuoteMode = options_.quoting;
    o.Precision = options_.precision;
    o.WriteHeader = options_.header;
    o.Symbols = symbols_;
    o.HeaderKind = static_cast<std::uint32_t>(CsvHeaderKind::Pendrax);
    o.DcTime = dcTime_;
    o.CycleTime = cycleTime;
    o.SamplesPerFile = options_.samplesPerBuffer;
    o.MemoryMapped = options_.memoryMapped;
    o.MemMapWindowSize = options_.mapWindowSize;
    if (!Rotates())
        return writer_.OpenFile(path_, o);
    // With 4 buffers of 1000 samples a file holds 4000, and a buffer count of 0 counts as 1. The
    // product is made in 64 bits, since 65536 times 65536 would give 0 in 32 bits. The limit also
    // keeps the cast below lossless.
    const std::uint64_t perFile = std::uint64_t{std::max<std::uint32_t>(buffersPerFile_, 1)} * o.SamplesPerFile;
    if (perFile > 0x10000000u)
        return Result::FromCodeText(ErrorCode::InvalidParameter, "CSV data files would hold too many samples.",
                                    QV_HERE);
    o.SamplesPerFile = static_cast<std::uint32_t>(perFile);
    o.FilesInRingBuffer = filesInRing_;
    return writer_.OpenDirectory(path_, o);
}

}  // namespace QvMeasSrv
