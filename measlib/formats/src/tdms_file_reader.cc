/*
 * Reads TDMS measurement data from a single file or from a folder of files as rows of one sample
 * image, with a symbol upload that describes the bytes of a row. An open settles the symbols, from
 * a sidecar in the folder or from the channel metadata of a data file, and puts each file that
 * holds samples in a map keyed by its last time stamp. Each file pairs a stream with an image
 * reader that works on it through a raw pointer, so the reader is closed before the stream goes.
 * Files are closed once they are in the map and answer for count and last time from values saved
 * while they were open. Damage and channels that do not fit the image are told in texts, apart
 * from the result of the open.
 */
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "format_streams.h"
#include "image_reads.h"
#include "measlib/foundation/error_codes.h"
#include "measlib/foundation/error_conversions.h"
#include "measlib/foundation/file_path.h"
#include "measlib/foundation/file_system.h"
#include "measlib/formats/folder_files.h"
#include "measlib/formats/tdms_files.h"
#include "measlib/model/memory_sizes.h"
#include "measlib/model/model_log.h"
#include "measlib/model/upload_builder.h"
#include "measlib/model/upload_records.h"
#include "measlib/stores/store_impl.h"
#include "measlib/stream/dataset_samples.h"

namespace QvMeasSrv {

namespace {

// A metadata reader over a file of its own, for one look at a file.
struct Probe {
    // Declared before the reader so that it is destroyed after it: the reader holds a plain
    // pointer to this buffer.
    std::unique_ptr<std::streambuf> stream;
    TdmsStreamImageReader reader;
};

// The group name is set before the reader opens, so the open already knows the selection. The
// probe that comes back owns both stream and reader, and a pointer to its reader is good only as
// long as the probe lives.
ResultOr<std::unique_ptr<Probe>> OpenProbe(const std::string& path, const std::string& group) {
    auto probe = std::make_unique<Probe>();
    QV_TRY_ASSIGN(probe->stream, Detail::OpenFormatStream(path, 0, 0, 0));
    probe->reader.SetGroupName(group);
    QV_TRY(probe->reader.Open(probe->stream.get(), 0));
    return probe;
}

}  // namespace

// ---- one file ---------------------------------------------------------------------------------

TdmsFileReader::File::File(std::string path) : ImageReaderFile(std::move(path)) {}

// The reader goes first because it still points at the stream buffer that the next line frees.
TdmsFileReader::File::~File() {
    reader_.Close();
    stream_.reset();
}

// The group must be set before Open runs, since Open asks the reader for its group filter. The
// result is that of Open alone: a file that is cut short or has unfilled chunks still initializes,
// and the damage is only put into words.
Result TdmsFileReader::File::Init(const std::string& path, std::int32_t accessMode, std::uint64_t windowSize,
                                  const std::string& group) {
    reader_.SetGroupName(group);
    QV_TRY(Prepare(path, accessMode, windowSize));
    valid_ = false;
    Result opened = Open();
    // The open's walk found the whole segments: the check of the lead-ins
    // goes on where it stopped, through the file the open opened (read
    // where the reader's stream stands, and left there).
    if (opened.IsOk() && stream_)
        cutShort_ = CutShortOfOpenFile(path);
    else
        cutShort_ = TdmsCutShortText(path, 0);
    // A whole segment whose raw data its objects' chunks do not fill (a
    // damaged object list or value count) gives fewer samples than it holds.
    std::uint64_t at = 0, raw = 0, chunk = 0;
    // The remainder is formed only when chunk is not 0, which also keeps the division valid. With
    // 1000 bytes of raw data and chunks of 300 bytes, three chunks are whole and the text names
    // the 100 bytes after them.
    if (opened.IsOk() && reader_.FirstUnfilledSegment(at, raw, chunk))
        cutShort_ +=
            (cutShort_.empty() ? "" : " ") + std::string("TDMS file ") + path + ": the segment at byte " +
            std::to_string(at) + " holds " + std::to_string(raw) + " bytes of raw data, " +
            (chunk == 0 ? std::string("which none of its objects takes; they are left out.")
                        : "which chunks of " + std::to_string(chunk) +
                              " bytes, as its objects give them, do not fill; the " + std::to_string(raw % chunk) +
                              " bytes after its last whole chunk give " + "only the rows whose values all arrived.");
    // Logged for a failed open too, so the log can tell of the damage next to the error. The text
    // stays in cutShort_, from where the single-file open takes it over.
    if (!cutShort_.empty())
        ModelLogText(LogLevel::Warning, cutShort_);
    return opened;
}

// Needs stream_ to be set, which Init checks before the call. It borrows the reader's own stream
// instead of opening the file a second time, so the position has to be put back before returning.
std::string TdmsFileReader::File::CutShortOfOpenFile(const std::string& path) {
    std::streambuf& stream = *stream_;
    // A seek by 0 from the current position only reports where the stream stands; the seek to the
    // end after it gives the file size.
    const std::streampos here = stream.pubseekoff(0, std::ios_base::cur, std::ios_base::in);
    const std::streampos end = stream.pubseekoff(0, std::ios_base::end, std::ios_base::in);
    std::string text;
    // A stream that cannot tell its position or its end gives no text, as no size is known to
    // check the segments against.
    if (here != std::streampos(-1) && end != std::streampos(-1))
        text = TdmsCutShortTextOf(path, stream, static_cast<std::uint64_t>(static_cast<std::streamoff>(end)),
                                  reader_.WholeSegmentsEnd());
    (void)stream.pubseekpos(here, std::ios_base::in);
    return text;
}

// Counts again while the file is open and leaves the saved values alone while it is closed.
// SampleCount and LastTime therefore still answer after Close, with what the last open found.
void TdmsFileReader::File::Walk() {
    if (!stream_ || !reader_.IsOpen())
        return;
    std::uint32_t count = 0;
    std::int64_t last = 0;
    if (reader_.CountSamples(count, last)) {
        count_ = count;
        lastTime_ = last;
    } else {
        // With no count to be had the file stands as one without samples, and its last time falls
        // back to the start time so that it remains a defined value.
        count_ = 0;
        lastTime_ = reader_.StartTime();
    }
}

std::uint32_t TdmsFileReader::File::SampleCount() {
    Walk();
    return count_;
}

std::int64_t TdmsFileReader::File::LastTime() {
    Walk();
    return lastTime_;
}

// Does nothing when a stream is already held, so a repeated call is cheap but does not see growth;
// Refresh closes first for that reason. Success leaves the setup values, image size, count and
// last time saved in members.
Result TdmsFileReader::File::Open() {
    if (stream_)
        return Result();
    QV_TRY_ASSIGN(std::unique_ptr<std::streambuf> stream,
                  Detail::OpenFormatStream(path_, accessMode_, windowSize_, kTdmsLeadInSize));
    stream_ = std::move(stream);
    Result opened = reader_.Open(stream_.get(), 0);
    // The reader may report success and still not be open; that case is turned into InvalidData.
    // In both cases the stream is dropped, as otherwise the next Open would return success at once
    // on a reader that is not open.
    if (!opened.IsOk() || !reader_.IsOpen()) {
        reader_.Close();
        stream_.reset();
        valid_ = false;
        return opened.IsOk() ? Result::FromCodeText(ErrorCode::InvalidData, "TDMS file does not open.", QV_HERE)
                             : opened;
    }
    valid_ = true;
    // These are copies, so they stay readable when the file is closed and the reader has let go of
    // its metadata.
    firstTime_ = reader_.StartTime();
    cycleTime_ = reader_.CycleTime();
    mixed_ = reader_.HasMixedCycleTimes();
    groups_ = reader_.ListGroups();
    // Groups written in segments of their own (each at its own rate) share
    // no sample image: they are read one at a time, like groups of
    // different cycle times.
    if (reader_.GetGroupFilter().empty()) {
        // This check is made once per file object and its outcome is kept in splitGroups_ and
        // writtenGroups_, which later opens use again.
        if (!layoutChecked_) {
            splitGroups_ = !reader_.SegmentsShareChannels(writtenGroups_);
            layoutChecked_ = true;
        }
        // mixed_ was just overwritten with the reader's answer, so the remembered split has to be
        // added at each open. Groups found by the layout check but absent from the reader's list
        // are then added by name, each name once.
        mixed_ = mixed_ || splitGroups_;
        for (const std::string& name : writtenGroups_)
            if (std::none_of(groups_.begin(), groups_.end(), [&](const TdmsGroupSetup& g) { return g.name == name; }))
                groups_.push_back({name, {}, false, 0, false, 0});
    }
    imageSize_ = reader_.CurrentSize(0);
    // Comes last because it needs the open reader, and it saves the count and last time that are
    // asked for after the file is closed.
    Walk();
    return Result();
}

// Leaves the saved count, times and groups in place. Clearing stream_ is what makes the next Open
// do real work.
Result TdmsFileReader::File::Close() {
    reader_.Close();
    stream_.reset();
    return Result();
}

Result TdmsFileReader::File::Refresh() {
    // The group layout was checked once, at the first open: a growing file
    // is not walked again at every refresh.
    (void)Close();
    return Open();
}

// Each read starts with a reset, and a failed one ends the call before anything goes to the sink.
// The fourth argument is not used.
Result TdmsFileReader::File::ReadAt(std::int64_t index, IDataSink& sink, std::uint32_t count, std::uint32_t) {
    Result reset = Reset();
    if (!reset.IsOk())
        return Result::AddContext(std::move(reset), "Failed to reset TDMS reader.", QV_HERE);
    return Detail::WalkFromStamp(reader_, view_, index, sink, count);
}

// A closed file is refused here, not opened. The phase is passed by reference, so what the reader
// leaves in it goes back to the caller.
ResultOr<bool> TdmsFileReader::File::ReadRange(std::int64_t from, std::int64_t to, std::int32_t step,
                                               std::int32_t& phase, IDataSink& sink, bool boundary) {
    if (!stream_)
        return Result::FromCodeText(ErrorCode::InvalidState, "File not open.", QV_HERE);
    return reader_.ReadRange(from, to, step, phase, sink, boundary);
}

// Follows the same rule as ReadRange for a closed file; in that case written is left as the caller
// set it.
ResultOr<bool> TdmsFileReader::File::ReadCount(std::int64_t start, std::uint32_t count, std::int32_t step,
                                               std::int32_t& phase, IDataSink& sink, std::uint32_t& written) {
    if (!stream_)
        return Result::FromCodeText(ErrorCode::InvalidState, "File not open.", QV_HERE);
    return reader_.ReadCount(start, count, step, phase, sink, written);
}

// ---- the reader -------------------------------------------------------------------------------

TdmsFileReader::TdmsFileReader() {
    // The same empty upload that a failed open puts back, so a reader without data has one form in
    // both cases.
    upload_ = MakeEmptyUpload();
    imageMode_ = true;
}

TdmsFileReader::~TdmsFileReader() {
    // An exception that leaves a destructor ends the program, so whatever closing throws stops
    // here.
    try {
        (void)Close();
    } catch (...) {
    }
}

// Uses the reader's access mode, window size and group, so these must be set before the first file
// is added. The failure text becomes the context of the error.
Result TdmsFileReader::AddFile(const std::string& path, const char* failure) {
    auto file = std::make_shared<File>(path);
    Result init = file->Init(path, accessMode_, windowSize_, group_);
    if (!init.IsOk())
        return Result::AddContext(std::move(init), failure, QV_HERE);
    return AddInitialized(std::move(file));
}

// Takes a file whose Init succeeded. Emptiness is asked before the file is closed; LastTime works
// after it because Walk leaves the saved value alone. A file without samples is dropped with
// success, so files_ can be empty after a good open.
Result TdmsFileReader::AddInitialized(std::shared_ptr<File> file) {
    const bool empty = file->IsEmpty();
    (void)file->Close();
    if (empty)
        return Result();
    // Files that end at the same time are all kept, in name order.
    const std::int64_t key = FreeKeyFrom(files_, file->LastTime());
    (void)AddToMap(key, std::move(file));
    return Result();
}

Result TdmsFileReader::Open(const std::string& path, std::int32_t accessMode, std::uint64_t windowSize) {
    try {
        if (path.empty())
            return Result::FromCodeText(ErrorCode::InvalidParameter, "Path is empty.", QV_HERE);
        // Refused before any member changes, so a second open by mistake does not disturb the one
        // in progress.
        if (HasPath())
            return Result::FromCodeString(ErrorCode::InvalidState,
                                          "TDMS reader is already open on '" + path_ + "'; close it first.", QV_HERE);
        // Asked before path_ is set: if the kind of path cannot be told, the reader keeps no path
        // and can be opened again.
        QV_TRY_ASSIGN(const bool directory, IsDirectory(FilePath(path)));
        path_ = path;
        // The texts and the sidecar copy belong to one open; without this, those of an earlier
        // path would show up for the new one.
        notice_.clear();
        cutShort_.clear();
        sidecarRead_ = false;
        sidecar_ = QvKpw::SymbolAndTypeUpload();
        imageMode_ = true;
        accessMode_ = accessMode;
        windowSize_ = windowSize;
        // A single file brings its own symbols, so it is finished here. For a folder the symbols
        // come first, and the data files are added only when that worked.
        Result opened = directory ? Result() : OpenSingleFile(path);
        if (directory) {
            opened = LoadSymbols();
            if (!opened.IsOk())
                opened = Result::AddContext(std::move(opened), "Failed to load symbols.", QV_HERE);
        }
        if (directory && opened.IsOk()) {
            ResultOr<std::vector<std::string>> names = ListFolderFiles(path, ".tdms");
            if (!names.IsOk()) {
                opened =
                    Result::AddContext(std::move(names).TakeResult(), "Failed to create directory iterator.", QV_HERE);
            } else {
                for (const std::string& name : *names) {
                    const std::string full = (FilePath(path) / name).Text();
                    ResultOr<std::uint64_t> size = FileSize(FilePath(full));
                    if (!size.IsOk()) {
                        opened = Result::AddContext(std::move(size).TakeResult(), "Failed to get file size.", QV_HERE);
                        break;
                    }
                    // Files of up to 27 bytes are passed over in a folder, while OpenSingleFile
                    // reports the same size as an error. A file of 28 bytes is tried.
                    if (*size <= 27)
                        continue;
                    // One file that does not initialize ends the whole folder open; the files
                    // added before it are given up in the cleanup below.
                    opened = AddFile(full, "Failed to initialize TDMS reader.");
                    if (!opened.IsOk())
                        break;
                }
            }
        }
        if (!opened.IsOk()) {
            // A failed open leaves the reader closed, so it can be opened again.
            (void)Close();
            // The symbols may have been loaded before a data file failed, so the upload has to be
            // emptied as well.
            upload_ = MakeEmptyUpload();
        }
        return opened;
    } catch (...) {
        return ResultFromCurrentException();
    }
}

// One file object serves for the symbols and for the later reads, which saves a second walk over
// the segments. Symbols, notice and cut-short text are set only after the file has proved usable.
Result TdmsFileReader::OpenSingleFile(const std::string& path) {
    QV_TRY_ASSIGN(const bool exists, PathExists(FilePath(path)));
    if (!exists)
        return Result::FromCodeString(ErrorCode::NotFound, "File does not exist: " + path, QV_HERE);
    QV_TRY_ASSIGN(const std::uint64_t size, FileSize(FilePath(path)));
    if (size <= 27)
        return Result::FromCodeString(ErrorCode::InvalidData, "File too small for TDMS: " + path, QV_HERE);
    // The symbols come from the file's own reader, whose open walked the
    // segments once for the image, the groups and the count.
    auto file = std::make_shared<File>(path);
    Result init = file->Init(path, accessMode_, windowSize_, group_);
    if (!init.IsOk())
        return Result::AddContext(std::move(init), "Failed to parse TDMS file " + path, QV_HERE);
    // This refers to the reader inside the file object. All that is wanted from it is taken before
    // AddInitialized, which closes the file.
    const TdmsStreamImageReader& reader = file->ImageReader();
    if (reader.GetChannels().empty())
        return Result::FromCodeString(ErrorCode::InvalidData, "TDMS file contains no channel metadata: " + path,
                                      QV_HERE);
    ResultOr<QvKpw::SymbolAndTypeUpload> built = SymbolsFromMetadata(reader);
    if (!built.IsOk())
        return Result::AddContext(std::move(built).TakeResult(), "No valid channels found in TDMS file " + path,
                                  QV_HERE);
    upload_ = std::move(built).Value();
    notice_ = TdmsChannelsOutsideImage(reader);
    cutShort_ = file->CutShortText();
    return AddInitialized(std::move(file));
}

// A folder is looked at for growth of its last file and for new files; a single file only for
// growth. The symbols are kept in both cases, except where a single file had no samples before and
// is opened from the start.
Result TdmsFileReader::Refresh() {
    try {
        if (!HasPath())
            return Result::FromCodeText(ErrorCode::InvalidState, "Not opened.", QV_HERE);
        QV_TRY_ASSIGN(const bool directory, IsDirectory(FilePath(path_)));
        if (!directory) {
            if (!files_.empty())
                return RefreshLastFile();
            // Empty when it was opened: opened afresh, symbols included.
            const std::string path = path_;
            // Open refuses a reader that holds a path, so the close must come first. The path is
            // copied beforehand so that it does not depend on what the close leaves in path_.
            QV_TRY(Close());
            return Open(path, accessMode_, windowSize_);
        }
        // The known last file is brought up to date before newer ones are added behind it.
        QV_TRY(RefreshLastFile());
        ResultOr<std::vector<std::string>> fresh = NewFolderFiles(path_, ".tdms", files_);
        if (!fresh.IsOk())
            return Result::AddContext(std::move(fresh).TakeResult(), "Failed to create directory iterator.", QV_HERE);
        // An error ends the refresh at that file; files added earlier in this loop stay in the
        // map.
        for (const std::string& full : *fresh) {
            ResultOr<std::uint64_t> size = FileSize(FilePath(full));
            if (!size.IsOk())
                return Result::AddContext(std::move(size).TakeResult(), "Failed to get file size.", QV_HERE);
            if (*size > 27)
                QV_TRY(AddFile(full, "Failed to init TDMS reader."));
        }
        return Result();
    } catch (...) {
        return ResultFromCurrentException();
    }
}

namespace {

// A sidecar describes the image the files give: the image size of its
// symbols equals the sample image of the first readable file. That file's
// probe is kept (`kept`, `keptPath`) for symbols from its metadata.
bool SidecarFitsFiles(const QvKpw::SymbolAndTypeUpload& upload, const std::string& folder, const std::string& group,
                      std::unique_ptr<Probe>& kept, std::string& keptPath) {
    const MemorySize image = GetImageSize(upload, false, false, 0);
    ResultOr<std::vector<std::string>> names = ListFolderFiles(folder, ".tdms");
    // With no listing there is nothing to hold against the sidecar, so it is taken to fit.
    if (!names.IsOk())
        return true;
    for (const std::string& name : *names) {
        const std::string full = (FilePath(folder) / name).Text();
        ResultOr<std::unique_ptr<Probe>> probe = OpenProbe(full, group);
        // Files that do not open or name no channels cannot say how large the image is; the next
        // one is asked.
        if (!probe.IsOk() || (*probe)->reader.GetChannels().empty())
            continue;
        // The time stamp channel of event-based files times the samples and
        // stays out of the image.
        const std::uint32_t files = (*probe)->reader.CurrentSize(0);
        // The image size was read above because the move empties the result the probe came in.
        kept = std::move(probe).Value();
        keptPath = full;
        // An image size that is not valid counts as a misfit. A sidecar image of 24 bytes against
        // rows of 20 bytes in the file gives false, and the metadata is used.
        return IsValidMemorySize(image) && MemorySizeWholeBytes(image) == files;
    }
    // No file could contradict the sidecar, so it stands.
    return true;
}

}  // namespace

// Without a sidecar the symbols come from file metadata. With one, they come from the sidecar, cut
// down to the group if one is set, or are replaced from metadata when the image sizes differ.
Result TdmsFileReader::LoadSymbols() {
    ResultOr<std::string> found = FindUploadSidecar(path_);
    if (!found.IsOk())
        return std::move(found).TakeResult();
    if (found->empty())
        return DiscoverSymbols(false);
    const std::string& sidecar = *found;
    ResultOr<QvKpw::SymbolAndTypeUpload> read = ReadSymbolUploadFile(sidecar);
    if (!read.IsOk())
        return Result::AddContext(std::move(read).TakeResult(), "Failed to create symbol upload.", QV_HERE);
    QvKpw::SymbolAndTypeUpload upload = std::move(read).Value();
    // Only a sidecar of this name is also kept in sidecar_ as it was read. This has to happen
    // before the upload is moved into upload_. The flag is set even if the upload held no data, so
    // it tells that the file was read, not that it had content.
    if (sidecar == (FilePath(path_) / "Analytics.qsx").Text()) {
        if (upload.HasData())
            (void)sidecar_.Assign(const_cast<std::uint8_t*>(upload.Data()), upload.TotalLength(), false);
        sidecarRead_ = true;
    }
    // A sidecar without types or symbols is an error and does not fall back to the metadata.
    const QvKpw::UploadHeader* header = upload.Header();
    if (header == nullptr || header->datatypeCount == 0 || header->datatypeLength == 0)
        return Result::FromCodeString(ErrorCode::InvalidData, "TDMS file " + sidecar + " contains no types.", QV_HERE);
    if (header->symbolCount == 0 || header->symbolLength == 0)
        return Result::FromCodeString(ErrorCode::InvalidData, "TDMS file " + sidecar + " contains no symbols.",
                                      QV_HERE);
    upload_ = std::move(upload);
    // The whole sidecar is in upload_ by now, which is where the group selection takes its symbols
    // from. The size comparison below is for reads without a group.
    if (!group_.empty())
        return DiscoverSymbols(true);
    // A sidecar that does not describe the files' image would put the
    // symbols on the wrong bytes: the files' metadata is used then (the
    // file the look at the image opened is not opened again for it).
    std::unique_ptr<Probe> kept;
    std::string keptPath;
    // The probe stays owned here for the whole call; DiscoverSymbols only borrows its reader.
    if (!SidecarFitsFiles(upload_, path_, group_, kept, keptPath))
        return DiscoverSymbols(false, kept ? &kept->reader : nullptr, keptPath);
    return Result();
}

Result TdmsFileReader::DiscoverSymbols(bool select) { return DiscoverSymbols(select, nullptr, std::string()); }

// The first file that opens and names channels decides; later ones are not looked at. With select
// set, the symbols already in upload_ are cut down to the group, and if they do not match it the
// file's metadata takes their place.
Result TdmsFileReader::DiscoverSymbols(bool select, const TdmsStreamImageReader* opened,
                                       const std::string& openedPath) {
    ResultOr<std::vector<std::string>> names = ListFolderFiles(path_, ".tdms");
    if (!names.IsOk())
        return Result::AddContext(std::move(names).TakeResult(), "Failed to create directory iterator.", QV_HERE);
    for (const std::string& name : *names) {
        const std::string full = (FilePath(path_) / name).Text();
        ResultOr<std::uint64_t> size = FileSize(FilePath(full));
        // A size that cannot be read is passed over here too, as another file may still give the
        // symbols.
        if (!size.IsOk() || *size < 28)
            continue;
        // Holds a probe opened in this pass, so that the reader pointer stays good until the end
        // of the pass. It stays empty when the caller's reader is used.
        std::unique_ptr<Probe> own;
        const TdmsStreamImageReader* reader = opened != nullptr && full == openedPath ? opened : nullptr;
        if (reader == nullptr) {
            ResultOr<std::unique_ptr<Probe>> probe = OpenProbe(full, group_);
            if (!probe.IsOk())
                continue;
            own = std::move(probe).Value();
            reader = &own->reader;
        }
        if (reader->GetChannels().empty())
            continue;
        if (select) {
            ResultOr<QvKpw::SymbolAndTypeUpload> selected = SelectGroupSymbols(upload_, *reader);
            if (selected.IsOk()) {
                upload_ = std::move(selected).Value();
                return Result();
            }
            // NotFound means that the sidecar's symbols do not match the group exactly, and the
            // code goes on to the metadata. Other errors end the search.
            if (selected.GetResult().Code() != ErrorCode::NotFound)
                return Result::AddContext(std::move(selected).TakeResult(),
                                          "Failed to select the symbols of group '" + group_ + "'.", QV_HERE);
        }
        ResultOr<QvKpw::SymbolAndTypeUpload> built = SymbolsFromMetadata(*reader);
        // A file with channels but no usable symbols ends the search with an error, not with a try
        // of the next file.
        if (!built.IsOk())
            return Result::AddContext(std::move(built).TakeResult(),
                                      "No valid channels found in TDMS file " + full + ".", QV_HERE);
        upload_ = std::move(built).Value();
        notice_ = TdmsChannelsOutsideImage(*reader);
        return Result();
    }
    return Result::FromCodeString(ErrorCode::NotFound,
                                  "No .qsx sidecar or .tdms files with metadata found in " + path_ + ".", QV_HERE);
}

// Lays the channels out as slots, matches the sidecar's symbols to them by byte offset and moves
// the matches to the group's own image. With channels of 4, 8 and 4 bytes and the last two in the
// group, a symbol at byte 4 of size 12 takes both and moves to byte 0. A mismatch gives NotFound,
// which the caller takes as a sign to use the metadata.
ResultOr<QvKpw::SymbolAndTypeUpload> TdmsFileReader::SelectGroupSymbols(const QvKpw::SymbolAndTypeUpload& upload,
                                                                        const TdmsStreamImageReader& reader) const {
    struct Slot {
        // Byte at which the channel starts in a row of all channels; symbols of the sidecar are
        // found by it.
        std::uint32_t rowOffset = 0;
        std::uint32_t size = 0;
        bool inGroup = false;
        // Byte at which the channel starts in a row of the group alone; it has meaning only when
        // inGroup is set.
        std::uint32_t groupOffset = 0;
        // Set once a symbol has taken the channel, so that two symbols cannot share it and a
        // channel without one is noticed.
        bool covered = false;
    };
    std::vector<Slot> slots;
    std::uint32_t row = 0, group = 0;
    const std::vector<TdmsReaderChannel>& channels = reader.GetChannels();
    for (std::uint32_t i = 0; i < channels.size(); ++i) {
        const TdmsReaderChannel& c = channels[i];
        // Channels passed over here take no bytes in the row. Counting one of them would shift the
        // offsets of all channels after it away from those in the sidecar.
        if (!c.active || c.elementSize == 0 || c.dataType == kTdmsString || TdmsTypeIdOf(c.dataType) == TypeId::OBJECT)
            continue;
        Slot s{row, c.elementSize, reader.IsChannelInGroup(i), group, false};
        row += c.elementSize;
        if (s.inGroup)
            group += c.elementSize;
        slots.push_back(s);
    }
    if (!upload.HasData())
        return Result::FromCodeText(ErrorCode::NotFound, "The symbol upload is empty.", QV_HERE);
    std::vector<std::shared_ptr<Cfg::Type>> typeRecords;
    std::vector<Cfg::Symbol> symbols;
    QV_TRY(UploadToSymbolsAndTypes(upload, typeRecords, symbols));
    std::vector<Cfg::Symbol> kept;
    for (Cfg::Symbol& s : symbols) {
        if ((s.Flags & 0x2u) != 0 || s.Size == 0)
            continue;
        // Only an exact start counts. A symbol that begins inside a channel or in another group is
        // dropped without an error; if that leaves a channel of the group bare, the check after
        // the loop finds it.
        auto at = std::find_if(slots.begin(), slots.end(), [&](const Slot& x) { return x.rowOffset == s.IndexOffset; });
        if (at == slots.end() || !at->inGroup)
            continue;
        std::uint64_t sum = 0;
        auto end = at;
        // Adds up neighbouring channels until the symbol is filled, and stops early at a channel
        // outside the group or one already taken. Size 6 over two channels of 4 bytes sums to 8,
        // and a second symbol on a taken channel sums to 0; both fail the comparison that follows.
        while (end != slots.end() && end->inGroup && !end->covered && sum < s.Size) {
            sum += end->size;
            ++end;
        }
        if (sum != s.Size)
            return Result::FromCodeString(
                ErrorCode::NotFound, "Symbol '" + s.Name + "' does not cover channels of group '" + group_ + "' only.",
                QV_HERE);
        for (auto it = at; it != end; ++it)
            it->covered = true;
        // Changed only after the fit is certain, since the search above used the old offset.
        s.IndexOffset = at->groupOffset;
        kept.push_back(std::move(s));
    }
    // Even one bare channel rejects the whole selection, so the result describes every channel of
    // the group or is not used.
    for (const Slot& s : slots)
        if (s.inGroup && !s.covered)
            return Result::FromCodeString(ErrorCode::NotFound,
                                          "The symbols do not cover every channel of group '" + group_ + "'.", QV_HERE);
    // All types are handed on, also those that only dropped symbols used; empty pointers are
    // passed over.
    std::vector<Cfg::Type> types;
    for (const std::shared_ptr<Cfg::Type>& t : typeRecords)
        if (t)
            types.push_back(*t);
    ResultOr<QvKpw::SymbolAndTypeUpload> built = BuildSymbolUpload(kept, types);
    if (!built.IsOk())
        return Result::AddContext(std::move(built).TakeResult(),
                                  "Failed to add symbol to the upload of group '" + group_ + "'.", QV_HERE);
    return built;
}

namespace {

// The selected active channels the sample image does not hold: text
// channels (each a source of its own, numbered from 1) and channels of no
// KPW data type.
void ChannelsOutsideImage(const TdmsStreamImageReader& reader, std::string& texts, std::string& others) {
    // Counts only text channels that hold text. Of three, with the second empty, the first becomes
    // source 1 and the third source 2.
    std::uint32_t source = 0;
    const std::vector<TdmsReaderChannel>& channels = reader.GetChannels();
    const std::int32_t timeChannel = reader.OpenedTimeChannel();
    for (std::uint32_t i = 0; i < channels.size(); ++i) {
        const TdmsReaderChannel& c = channels[i];
        // The time channel times the samples, so it is not reported as left out.
        if (!reader.IsChannelInImage(i) || static_cast<std::int32_t>(i) == timeChannel)
            continue;
        if (c.dataType == kTdmsString) {
            if (c.textBytes != 0 && c.valueCount != 0)
                texts += (texts.empty() ? "" : ", ") + c.path + " (source " + std::to_string(++source) + ")";
        } else if (TdmsTypeIdOf(c.dataType) == TypeId::OBJECT || c.elementSize == 0) {
            others += (others.empty() ? "" : ", ") + c.path + " (type " + std::to_string(c.dataType) + ")";
        }
    }
}

}  // namespace

// Gives up to three sentences: text channels, channels without a data type, and those the reader
// left out with its reasons. The result is empty when there is nothing to tell, which callers use
// as the test.
std::string TdmsChannelsOutsideImage(const TdmsStreamImageReader& reader) {
    std::string texts, others;
    ChannelsOutsideImage(reader, texts, others);
    std::string said;
    if (!texts.empty())
        said = "Text channels read as sample sources of their own: " + texts + ".";
    if (!others.empty())
        said += (said.empty() ? "" : " ") + std::string("Channels left out (no KPW data type): ") + others + ".";
    std::string uneven;
    for (const auto& [path, why] : reader.LeftOutChannels())
        uneven += (uneven.empty() ? "" : ", ") + path + " (" + why + ")";
    if (!uneven.empty())
        said += (said.empty() ? "" : " ") + std::string("Channels left out of the samples: ") + uneven + ".";
    return said;
}

ResultOr<QvKpw::SymbolAndTypeUpload> TdmsFileReader::SymbolsFromMetadata(const TdmsStreamImageReader& reader) {
    std::vector<Cfg::Symbol> symbols;
    std::vector<Cfg::Type> types;
    reader.DiscoverSymbols(symbols, types);
    // Without symbols there is no image to build. The error names the channels that were found, so
    // that data of text only can be told from data with no channels at all.
    if (symbols.empty()) {
        std::string texts, others;
        ChannelsOutsideImage(reader, texts, others);
        std::string which;
        if (!texts.empty())
            which = "text channels: " + texts;
        if (!others.empty())
            which += (which.empty() ? "" : "; ") + std::string("channels of other types: ") + others;
        return Result::FromCodeString(ErrorCode::InvalidData,
                                      "The TDMS data holds no channels of an KPW data type" +
                                          (which.empty() ? std::string(".") : " (" + which + ")."),
                                      QV_HERE);
    }
    // Channels outside the image do not stop the build; they are only logged here.
    const std::string outside = TdmsChannelsOutsideImage(reader);
    if (!outside.empty())
        ModelLogText(LogLevel::Warning, "Sample image of TDMS data: " + outside);
    return BuildSymbolUpload(symbols, types);
}

std::uint32_t TdmsFileReader::SampleSize() const {
    const QvKpw::UploadHeader* header = upload_.Header();
    if (header == nullptr || header->symbolCount == 0)
        return 0;
    return MemorySizeWholeBytes(GetImageSize(upload_, false, false, 8));
}

// Gives 0 when the files differ and also when there are none: 1000, 1000 and 500 give 0. The cast
// relies on the map holding the File objects that AddInitialized puts there.
std::int64_t TdmsFileReader::CommonCycleTime() {
    std::int64_t cycle = 0;
    bool first = true;
    for (const auto& [key, file] : files_) {
        const std::int64_t c = static_cast<File&>(*file).CycleTime();
        // The first file is let through by a flag because its own cycle time may be 0, so the
        // start value cannot mark it.
        if (!first && c != cycle)
            return 0;
        cycle = c;
        first = false;
    }
    return cycle;
}

bool TdmsFileReader::HasNoCycleTime() { return files_.empty() || CommonCycleTime() == 0; }

// Looks within each file. Files that differ from one another show up in CommonCycleTime instead.
bool TdmsFileReader::HasMixedCycleTimes() {
    for (const auto& [key, file] : files_)
        if (static_cast<File&>(*file).HasMixedCycleTimes())
            return true;
    return false;
}

// Merges groups of the same name over all files, starting from the first file that has the name.
// Cycle times of 10 and 20 leave the group without one; start times of 300 and 100 leave 100.
std::vector<TdmsGroupSetup> TdmsFileReader::ListGroups() {
    std::vector<TdmsGroupSetup> merged;
    for (const auto& [key, file] : files_) {
        for (const TdmsGroupSetup& g : static_cast<File&>(*file).Groups()) {
            auto it =
                std::find_if(merged.begin(), merged.end(), [&](const TdmsGroupSetup& m) { return m.name == g.name; });
            if (it == merged.end()) {
                merged.push_back(g);
                continue;
            }
            // Nothing sets this flag again, so one file that disagrees or has no cycle time
            // settles it, whatever the files after it say.
            if (it->hasCycleTime && (!g.hasCycleTime || g.cycleTime != it->cycleTime))
                it->hasCycleTime = false;
            if (g.hasStartTime && (!it->hasStartTime || it->startTime > g.startTime)) {
                it->hasStartTime = true;
                it->startTime = g.startTime;
            }
        }
    }
    return merged;
}

// A file cut short (a writer stopped, a copy broken off) reads up to the
// last sample whose values all arrived; the cut is named. A segment still
// being written (its next-segment offset all ones) reaches to the end of
// the file. So are the bytes after the whole segments named that the reads
// leave out: too few for a lead-in, no segment's tag, or (where the walk
// that found the whole segments stopped) a segment whose lead-in gives a
// size the file holds and that did not read.
std::string TdmsCutShortText(const std::string& path, std::uint64_t from) {
    // Opens a stream of its own, for when the reader has none to lend; a start of 0 checks the
    // file from its beginning.
    ResultOr<std::uint64_t> sized = FileSize(FilePath(path));
    ResultOr<std::unique_ptr<std::streambuf>> opened = Detail::OpenFormatStream(path, 0, 0, 0);
    if (!sized.IsOk() || !opened.IsOk())
        return std::string();  // what does not open is left to the reader
    return TdmsCutShortTextOf(path, *opened->get(), *sized, from);
}

// Hops from lead-in to lead-in without reading the data between, and returns the first finding or
// an empty text. The stream is left wherever the last read ended, so a caller that shares it must
// put the position back.
std::string TdmsCutShortTextOf(const std::string& path, std::streambuf& bytes, std::uint64_t size, std::uint64_t from) {
    std::streambuf* stream = &bytes;
    std::uint64_t position = from;
    // Captures position by reference, so the text names the place the walk has reached when it is
    // called.
    const auto leftOut = [&](const std::string& what) {
        return "TDMS file " + path + " " + what + " at byte " + std::to_string(position) + ": the " +
               std::to_string(size - position) + " bytes from there on are left out.";
    };
    // The first comparison protects the unsigned subtraction, which would wrap to a huge number if
    // the start lay beyond the end.
    while (position <= size && size - position >= kTdmsLeadInSize) {
        std::uint8_t lead[kTdmsLeadInSize];
        if (stream->pubseekpos(static_cast<std::streamoff>(position), std::ios_base::in) !=
                std::streampos(static_cast<std::streamoff>(position)) ||
            stream->sgetn(reinterpret_cast<char*>(lead), kTdmsLeadInSize) != kTdmsLeadInSize)
            return std::string();  // what does not read is left to the reader
        // Without the tag there is no offset to trust for the next hop, so the walk ends and the
        // rest counts as left out.
        if (std::memcmp(lead, "TDSm", 4) != 0 && std::memcmp(lead, "TDSh", 4) != 0)
            return leftOut("holds no segment lead-in");
        std::uint32_t flags = 0, version = 0;
        std::uint64_t next = 0;
        std::memcpy(&flags, lead + 4, 4);
        std::memcpy(&version, lead + 8, 4);
        std::memcpy(&next, lead + 12, 8);
        // The offset is turned round only if the big-endian flag is set and the version does not
        // read as a known one; a version that reads correctly shows that the lead-in is already in
        // the machine's order. An offset of 256 stored high byte first reads as 0x0001000000000000
        // on a little-endian machine and is 256 after the reversal.
        if ((flags & kTdmsTocBigEndian) != 0 && version != 4712 && version != 4713) {
            std::uint8_t b[8];
            std::memcpy(b, &next, 8);
            std::reverse(b, b + 8);
            std::memcpy(&next, b, 8);
        }
        // All ones is the same in either byte order, so the test holds after the reversal too.
        // Such a segment runs to the end of the file and nothing can follow it.
        if (next == ~0ull)
            return std::string();
        const std::uint64_t body = position + kTdmsLeadInSize;
        // Compared with the bytes that remain, not by adding to body, as a damaged offset could
        // overflow the sum. With body at 628 in a file of 1000 bytes, 372 remain: an offset of 500
        // is cut short, one of 372 is whole.
        if (next > size - body)
            return "TDMS file " + path + " is cut short: the segment at byte " + std::to_string(position) + " gives " +
                   std::to_string(next) + " bytes after its lead-in, the file holds " + std::to_string(size - body) +
                   "; its samples whose values did not all arrive are left out.";
        // The open's walk took every whole segment before `from`: a whole
        // one there is one it could not read.
        if (from != 0 && position == from)
            return leftOut("holds a segment that does not read (its lead-in or metadata is damaged)");
        // Cannot pass the end of the file after the check above, and moves on by at least one
        // lead-in, so the loop ends.
        position = body + next;
    }
    // Reached when the rest is shorter than a lead-in. In a file of 1000 bytes whose segments end
    // at 990, the last 10 bytes are named; segments that end exactly at the end give no text.
    if (position < size)
        return leftOut("ends in bytes too few for a segment lead-in");
    return std::string();
}

}  // namespace QvMeasSrv
