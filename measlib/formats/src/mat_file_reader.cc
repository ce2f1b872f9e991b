#include <string>
#include <vector>

#include "format_streams.h"
#include "image_reads.h"
#include "measlib/foundation/entry_ids.h"
#include "measlib/foundation/error_codes.h"
#include "measlib/foundation/error_conversions.h"
#include "measlib/foundation/file_path.h"
#include "measlib/foundation/file_system.h"
#include "measlib/formats/folder_files.h"
#include "measlib/formats/mat_files.h"
#include "measlib/model/memory_sizes.h"
#include "measlib/model/model_log.h"
#include "measlib/model/type_builders.h"
#include "measlib/model/type_ids.h"
#include "measlib/model/upload_builder.h"
#include "measlib/stores/store_impl.h"
#include "measlib/stream/dataset_samples.h"

namespace QvMeasSrv {

namespace {

// The runs the stream image reader decodes, for the sample walks.
Detail::ImageRuns MatRunsOf(MatStreamImageReader& reader) {
    return {[&reader](std::uint64_t most, std::int64_t from, std::int64_t to, ImageRun& run) {
                return reader.CurrentRun(most, from, to, run);
            },
            [&reader](std::uint64_t n) { reader.AdvanceInRun(n); }};
}

}  // namespace

// ---- one file ---------------------------------------------------------------------------------

MatFileReader::File::File(std::string path) : ImageReaderFile(std::move(path)) {}

MatFileReader::File::~File() {
    reader_.Clear();
    stream_.reset();
}

Result MatFileReader::File::Init(const std::string& path, std::int32_t accessMode, std::uint64_t windowSize) {
    QV_TRY(Prepare(path, accessMode, windowSize));
    return Load(false);
}

// Opens the file and learns its count, first and last time and the layout
// of its image, which are kept for when it is closed. A file
// that only grew since it was last loaded is scanned from its first new
// sample on: a writer appending to it would otherwise make every refresh
// read the whole file again.
Result MatFileReader::File::Load(bool incremental) {
    const std::uint32_t known = incremental && valid_ ? count_ : 0;
    const std::int64_t knownFirst = firstTime_;
    const std::int64_t knownLast = lastTime_;
    const std::uint32_t knownSize = imageSize_;
    const std::int64_t knownCycle = cycleTime_;
    const std::size_t knownChannels = channels_.size();
    const bool knownReals = realValues_;
    valid_ = false;
    count_ = 0;
    firstTime_ = lastTime_ = 0;
    QV_TRY(Open());
    valid_ = reader_.IsOpen();
    imageSize_ = reader_.CurrentSize(0);
    cycleTime_ = reader_.GetCycleTime();
    channels_ = reader_.GetChannels();
    leftOut_ = reader_.LeftOutVariables();
    realValues_ = reader_.GetStrategy() == MatReadStrategy::Streaming;
    if (reader_.GetSampleCount() == 0)
        return Result();
    std::uint32_t n = 0;
    // The known samples are kept only when the file still has the same
    // image and its first and last known samples are where they were; a
    // file rewritten shorter or with other samples is read whole.
    if (known != 0 && reader_.GetSampleCount() >= known && imageSize_ == knownSize && cycleTime_ == knownCycle &&
        channels_.size() == knownChannels && realValues_ == knownReals) {
        const ResultOr<std::int64_t> first = TimeAt(0);
        const ResultOr<std::int64_t> last = TimeAt(known - 1);
        if (first.IsOk() && *first == knownFirst && last.IsOk() && *last == knownLast) {
            n = known;
            firstTime_ = knownFirst;
            lastTime_ = knownLast;
        }
    }
    // Whether a sample reads grows no better with its index (each of its
    // elements lies further on in data whose size was checked at the
    // open): when the last sample reads, every sample does, and the count
    // and times come from the first and the last. Else the samples are read
    // up to the first that does not.
    const std::uint32_t total = reader_.GetSampleCount();
    if (total > n) {
        const ResultOr<std::int64_t> first = n == 0 ? TimeAt(0) : ResultOr<std::int64_t>(firstTime_);
        const ResultOr<std::int64_t> last = first.IsOk() ? TimeAt(total - 1) : first;
        if (first.IsOk() && last.IsOk()) {
            firstTime_ = *first;
            lastTime_ = *last;
            count_ = total;
            return reader_.Reset();
        }
    }
    QV_TRY(reader_.Reset());
    reader_.SeekBefore(n);
    for (;;) {
        ResultOr<bool> next = reader_.Next();
        if (!next.IsOk() || !*next)
            break;
        lastTime_ = reader_.CurrentTimestamp();
        if (n == 0)
            firstTime_ = lastTime_;
        ++n;
    }
    count_ = n;
    return reader_.Reset();
}

// The time stamp of sample `index` (decoded alone: the open looks at the
// first and the last sample only); the reader is left on that sample.
ResultOr<std::int64_t> MatFileReader::File::TimeAt(std::uint32_t index) { return reader_.SampleTime(index); }

Result MatFileReader::File::Open() {
    if (stream_)
        return Result();
    QV_TRY_ASSIGN(std::unique_ptr<std::streambuf> stream,
                  Detail::OpenFormatStream(path_, accessMode_, windowSize_, 128));
    reader_.Clear();
    stream_ = std::move(stream);
    Result opened = reader_.Open(stream_.get(), 0);
    if (!opened.IsOk()) {
        reader_.Clear();
        stream_.reset();
        return opened;
    }
    return Result();
}

Result MatFileReader::File::Close() {
    reader_.Clear();
    stream_.reset();
    return Result();
}

Result MatFileReader::File::Refresh() {
    (void)Close();
    return Load(true);
}

namespace {

// The rows of a MAT file are walked front to back only.
Result ReverseNotSupported() {
    return Result::FromCodeText(ErrorCode::ServiceNotSupported, "Reverse streaming not supported for MAT.", QV_HERE);
}

}  // namespace

Result MatFileReader::File::ReadAt(std::int64_t index, IDataSink& sink, std::uint32_t count, std::uint32_t) {
    Result reset = Reset();
    if (!reset.IsOk())
        return Result::AddContext(std::move(reset), "Failed to reset MAT reader.", QV_HERE);
    return Detail::WalkFromStamp(reader_, view_, index, sink, count);
}

ResultOr<bool> MatFileReader::File::ReadRange(std::int64_t from, std::int64_t to, std::int32_t step,
                                              std::int32_t& phase, IDataSink& sink, bool widen) {
    if (step < 0)
        return ReverseNotSupported();
    QV_TRY(Reset());
    const Detail::ImageRuns runs = MatRunsOf(reader_);
    return Detail::WalkRange(reader_, view_, from, to, step, phase, sink, widen, &runs);
}

ResultOr<bool> MatFileReader::File::ReadCount(std::int64_t start, std::uint32_t count, std::int32_t step,
                                              std::int32_t& phase, IDataSink& sink, std::uint32_t& written) {
    if (step < 0)
        return ReverseNotSupported();
    QV_TRY(Reset());
    const Detail::ImageRuns runs = MatRunsOf(reader_);
    return Detail::WalkCount(reader_, view_, start, count, step, phase, sink, written, &runs);
}

// ---- the reader -------------------------------------------------------------------------------

MatFileReader::MatFileReader() {
    upload_ = MakeEmptyUpload();
    imageMode_ = true;
}

MatFileReader::~MatFileReader() {
    try {
        (void)Close();
    } catch (...) {
    }
}

Result MatFileReader::AddFile(const std::string& path, bool inFolder) {
    auto file = std::make_shared<File>(path);
    Result init = file->Init(path, accessMode_, windowSize_);
    if (!init.IsOk() && inFolder && accessMode_ == 1)
        init = file->Init(path, 0, 0);
    if (!init.IsOk())
        return init;
    // The first read takes a single file on as it was opened: its
    // compressed variables are not inflated a second time.
    if (inFolder)
        (void)file->Close();
    std::string leftOut;
    for (const std::string& v : file->LeftOut())
        leftOut += (leftOut.empty() ? "" : ", ") + v;
    // Text, cells, structures and objects are no channels: a file of
    // nothing else has no samples to give.
    if (file->Channels().empty() && file->SampleCount() == 0)
        return Result::FromCodeString(ErrorCode::InvalidFormat,
                                      "MAT file " + path + " has no numeric variable to read as channels" +
                                          (leftOut.empty() ? std::string(".") : "; left out: " + leftOut + "."),
                                      QV_HERE);
    if (!leftOut.empty())
        ModelLogText(LogLevel::Warning, "MAT file " + path + ": variables not read: " + leftOut + ".");
    if (file->IsEmpty())
        return Result();
    // Files that end at the same time are all kept, in name order.
    const std::int64_t key = FreeKeyFrom(files_, file->LastTime());
    (void)AddToMap(key, std::move(file));
    return Result();
}

Result MatFileReader::Open(const std::string& path, std::int32_t accessMode, std::uint64_t windowSize) {
    try {
        if (path.empty())
            return Result::FromCodeText(ErrorCode::InvalidParameter, "Path is empty.", QV_HERE);
        if (HasPath())
            return Result::FromCodeString(ErrorCode::InvalidState,
                                          "MAT reader is already open on '" + path_ + "'; close it first.", QV_HERE);
        QV_TRY_ASSIGN(const bool directory, IsDirectory(FilePath(path)));
        path_ = path;
        imageMode_ = true;
        accessMode_ = accessMode;
        windowSize_ = windowSize;
        if (!directory) {
            Result added = AddFile(path, false);
            if (!added.IsOk()) {
                path_.clear();
                return Result::AddContext(std::move(added), "Failed to initialize MAT reader.", QV_HERE);
            }
            return Result();
        }
        ResultOr<std::vector<std::string>> names = ListFolderFiles(path, ".mat");
        if (!names.IsOk()) {
            path_.clear();
            return Result::AddContext(std::move(names).TakeResult(), "Failed to create directory iterator.", QV_HERE);
        }
        // A file that does not open, is not valid or holds no sample is not
        // part of the folder's data.
        refused_ = Result();
        for (const std::string& name : *names) {
            Result added = AddFile((FilePath(path) / name).Text(), true);
            if (!added.IsOk() && refused_.IsOk())
                refused_ = std::move(added);
        }
        return Result();
    } catch (...) {
        return ResultFromCurrentException();
    }
}

Result MatFileReader::Refresh() {
    try {
        if (!HasPath())
            return Result::FromCodeText(ErrorCode::InvalidState, "Not opened.", QV_HERE);
        QV_TRY(RefreshLastFile());
        QV_TRY_ASSIGN(const bool directory, IsDirectory(FilePath(path_)));
        if (!directory) {
            if (files_.empty())
                return AddFile(path_, false);
            return Result();
        }
        ResultOr<std::vector<std::string>> fresh = NewFolderFiles(path_, ".mat", files_);
        if (!fresh.IsOk())
            return Result::AddContext(std::move(fresh).TakeResult(), "Failed to create directory iterator.", QV_HERE);
        for (const std::string& full : *fresh)
            (void)AddFile(full, true);
        return Result();
    } catch (...) {
        return ResultFromCurrentException();
    }
}

std::uint32_t MatFileReader::SampleSize() {
    return files_.empty() ? 0 : static_cast<File&>(*files_.begin()->second).ImageSize();
}

bool MatFileReader::FirstHoldsReals() {
    return !files_.empty() && static_cast<File&>(*files_.begin()->second).HoldsReals();
}

std::int64_t MatFileReader::CycleTime() {
    return files_.empty() ? 0 : static_cast<File&>(*files_.begin()->second).CycleTime();
}

Result MatFileReader::LoadSymbols() {
    try {
        if (LoadSidecarSymbols().IsOk())
            return Result();
        return BuildSymbolsFromFirstFile();
    } catch (...) {
        return ResultFromCurrentException();
    }
}

Result MatFileReader::LoadSidecarSymbols() {
    sidecarRead_ = false;
    sidecar_ = QvKpw::SymbolAndTypeUpload();
    const std::string sidecar = (FilePath(path_) / "Analytics.qsx").Text();
    ResultOr<bool> exists = PathExists(FilePath(sidecar));
    if (!exists.IsOk() || !*exists)
        return Result::FromCode(ErrorCode::NotFound);
    QV_TRY_ASSIGN(QvKpw::SymbolAndTypeUpload read, ReadSymbolUploadFile(sidecar));
    if (read.HasData())
        (void)sidecar_.Assign(const_cast<std::uint8_t*>(read.Data()), read.TotalLength(), false);
    sidecarRead_ = true;
    // A sidecar that does not describe the files' sample image would place
    // the symbols on the wrong bytes: the files' own channels are used then.
    const std::uint32_t sampleSize = SampleSize();
    if (sampleSize != 0) {
        const MemorySize image = GetImageSize(read, false, false, 0);
        if (!IsValidMemorySize(image) || MemorySizeWholeBytes(image) != sampleSize)
            return Result::FromCodeString(ErrorCode::InvalidData,
                                          "The sidecar " + sidecar + " does not describe the sample image of " +
                                              std::to_string(sampleSize) + " bytes.",
                                          QV_HERE);
    }
    upload_ = std::move(read);
    return Result();
}

const std::vector<std::string>* MatFileReader::FirstLeftOut() {
    return files_.empty() ? nullptr : &static_cast<File&>(*files_.begin()->second).LeftOut();
}

const std::vector<MatChannelInfo>* MatFileReader::FirstChannels() {
    return files_.empty() ? nullptr : &static_cast<File&>(*files_.begin()->second).Channels();
}

Result MatFileReader::BuildSymbolsFromFirstFile() {
    if (files_.empty()) {
        // Say why the folder's files were left out, when one was refused.
        if (!refused_.IsOk())
            return Result::WithContext(refused_, "No MAT files found.", QV_HERE);
        return Result::FromCodeText(ErrorCode::NotFound, "No MAT files found.", QV_HERE);
    }
    File& first = static_cast<File&>(*files_.begin()->second);
    if (!first.IsOpen())
        return Result::FromCodeText(ErrorCode::InvalidData, "First MAT file is invalid.", QV_HERE);
    const std::vector<MatChannelInfo>& channels = first.Channels();
    if (channels.empty())
        return Result::FromCodeText(ErrorCode::InvalidData, "No channels found in MAT file.", QV_HERE);
    std::vector<Cfg::Symbol> symbols;
    std::vector<Cfg::Type> types;
    std::uint32_t offset = 0;
    for (const MatChannelInfo& c : channels) {
        std::string name, unit, type;
        if (!ParseUnitAndTypeTags(c.Name, name, unit, type)) {
            name = c.Name;
            unit.clear();
        }
        Cfg::Type t;
        if (c.Type == TypeId::STRING && c.ElementSize > 0) {
            // A text channel of n bytes: STRING(n - 1).
            t = MakeStringType(static_cast<std::int32_t>(c.ElementSize - 1));
        } else {
            t.Id = c.Type;
            t.Name = TypeIdName(c.Type);
            t.Size = c.ElementSize;
        }
        Cfg::Symbol s = c.Type == TypeId::STRING ? Cfg::Symbol(name, t, offset) : Cfg::Symbol(name, c.Type, offset);
        s.Size = c.ElementSize;
        if (!unit.empty())
            s.Properties.emplace_back("Unit", unit);
        symbols.push_back(std::move(s));
        types.push_back(std::move(t));
        offset += c.ElementSize;
    }
    QV_TRY_ASSIGN(QvKpw::SymbolAndTypeUpload built, BuildSymbolUpload(symbols, types));
    upload_ = std::move(built);
    return Result();
}

}  // namespace QvMeasSrv
