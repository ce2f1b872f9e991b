#include "measlib/stores/aly_file_reader.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "data_file_read_buf_internal.h"
#include "file_scan_internal.h"
#include "measlib/foundation/directory_walk.h"
#include "measlib/foundation/error_codes.h"
#include "measlib/foundation/error_conversions.h"
#include "measlib/foundation/file_access.h"
#include "measlib/foundation/file_name_time.h"
#include "measlib/foundation/file_stream_buf.h"
#include "measlib/foundation/file_system.h"
#include "measlib/foundation/mem_map_stream_buf.h"
#include "measlib/foundation/stream_bufs.h"
#include "measlib/foundation/value_text.h"
#include "measlib/model/upload_builder.h"
#include "measlib/objects/message_log.h"
#include "measlib/stores/store_impl.h"
#include "measlib/stream/aly_stream_image_reader.h"

namespace QvMeasSrv {

namespace {

std::string GuidText(const GUID& guid) {
    std::string text;
    (void)GuidToString(guid, text);
    return text;
}

// The end of a stream buffer's bytes (the file's size for a file), -1 when
// it cannot tell; the read position is kept.
std::int64_t StreamEnd(std::streambuf& stream) {
    const std::streampos here = stream.pubseekoff(0, std::ios_base::cur, std::ios_base::in);
    const std::streampos end = stream.pubseekoff(0, std::ios_base::end, std::ios_base::in);
    if (here != std::streampos(-1))
        (void)stream.pubseekpos(here, std::ios_base::in);
    return end == std::streampos(-1) ? -1 : static_cast<std::int64_t>(end);
}

bool NeedsImageReader(const AlyStreamHead& head) {
    return head.HasSampleBlocks() || head.HasSampleDataSize() || head.Compression() > 1;
}

bool SameNameLength(const char* entryName, std::uint16_t length, const std::string& name) {
    return length == name.size() && std::memcmp(entryName, name.data(), name.size()) == 0;
}

// The entries of a listing with the data files in the order they were
// started (the listing's own order is the file system's): files of one
// first time are filed in that order.
std::vector<const FolderEntry*> InStartOrder(const std::vector<FolderEntry>& entries) {
    // Each name is taken apart once, not at every comparison of the sort.
    struct Keyed {
        const FolderEntry* entry;
        bool data;
        std::pair<std::string_view, std::uint64_t> key;
    };
    std::vector<Keyed> keyed;
    keyed.reserve(entries.size());
    for (const FolderEntry& entry : entries) {
        const bool data = NameExtension(entry.name) == ".qbx";
        keyed.push_back(
            {&entry, data, data ? NameAndRunningNumber(entry.name) : std::pair<std::string_view, std::uint64_t>{}});
    }
    std::stable_sort(keyed.begin(), keyed.end(), [](const Keyed& a, const Keyed& b) {
        if (a.data != b.data)
            return b.data;
        return a.data && a.key < b.key;
    });
    std::vector<const FolderEntry*> ordered;
    ordered.reserve(keyed.size());
    for (const Keyed& k : keyed)
        ordered.push_back(k.entry);
    return ordered;
}

}  // namespace

// ---- AlyFileReader::File ---------------------------------------------------------------------

AlyFileReader::File::~File() { (void)Close(); }

Result AlyFileReader::File::MakeReader(bool image, const StreamDecoderContext& context) {
    headFileSize_ = 0;
    try {
        imageView_.reset();
        if (image) {
            auto reader = std::make_shared<AlyStreamImageReader>(context.ToStreamOptions());
            imageView_ = std::make_unique<DataImageReaderSample>(*reader);
            reader_ = std::move(reader);
        } else {
            AlyStreamOptions defaults;
            defaults.Init();
            reader_ = std::make_shared<AlyStreamReader>(defaults);
        }
        // A file reports only the samples it holds whole.
        reader_->SetFitToData(true);
        return Result();
    } catch (...) {
        return Result::FromCodeText(
            ErrorCode::OutOfMemory,
            image ? "Failed to allocate aly stream image reader." : "Failed to allocate aly stream reader.", QV_HERE);
    }
}

Result AlyFileReader::File::Init(const std::string& path, bool imageReader, const StreamDecoderContext& context,
                                 std::uint64_t size, bool measureLater) {
    path_ = path;
    useMemoryMap_ = context.useMemoryMap;
    mapChunkSize_ = context.mapChunkSize;
    if (size == 0) {
        QV_TRY_ASSIGN(const bool exists, PathExists(FilePath(path)));
        if (!exists)
            return Result::FromCodeString(ErrorCode::NotFound, "File path '" + path + "' does not exist.", QV_HERE);
    }
    QV_TRY(MakeReader(imageReader, context));
    sizeHint_ = size;
    tooShort_ = false;
    Result refreshed = ReadHeader(measureLater);
    if (imageReader || !refreshed.IsOk() || tooShort_)
        return refreshed;
    if (NeedsImageReader(reader_->Head())) {
        QV_TRY(Close());
        QV_TRY(MakeReader(true, context));
        sizeHint_ = size;
        return ReadHeader(measureLater);
    }
    return Result();
}

Result AlyFileReader::File::ReadHeader(bool measureLater) {
    reader_->SetMeasureLater(measureLater);
    headAlone_ = measureLater && imageView_ != nullptr;
    Result read = Refresh();
    headAlone_ = false;
    reader_->SetMeasureLater(false);
    // The data read reads the header again and walks the data then.
    if (reader_->MeasurePending())
        headFileSize_ = 0;
    return read;
}

void AlyFileReader::File::Settle() {
    // An open file's header was read for its data, and its data walked.
    if (!MeasurePending() || stream_)
        return;
    // A file that cannot be opened again keeps what its header said; its
    // read fails as it would have.
    (void)Refresh();
}

bool AlyFileReader::File::IsEmpty() {
    Settle();
    return !reader_ || reader_->GetSampleCount() == 0;
}

bool AlyFileReader::File::IsOpen() { return reader_ && reader_->IsAttached() && !path_.empty(); }

std::uint32_t AlyFileReader::File::SampleCount() {
    Settle();
    return reader_ ? reader_->GetSampleCount() : 0;
}

std::int64_t AlyFileReader::File::FirstTime() {
    Settle();
    return reader_ ? reader_->GetFirstTimestamp() : 0;
}

std::int64_t AlyFileReader::File::LastTime() {
    Settle();
    return reader_ ? reader_->GetLastTimestamp() : 0;
}

std::int64_t AlyFileReader::File::CoveredStart() {
    Settle();
    return reader_ ? reader_->GetCoveredStart() : 0;
}

std::int64_t AlyFileReader::File::CoveredStop() {
    Settle();
    return reader_ ? reader_->GetCoveredStop() : 0;
}

bool AlyFileReader::File::LastTimeIsEstimate() {
    Settle();
    const auto* image = dynamic_cast<const AlyStreamImageReader*>(reader_.get());
    return image != nullptr && image->LastTimeNeedsDecode();
}

ResultOr<std::int64_t> AlyFileReader::File::ReadLastTime() {
    Settle();
    auto* image = dynamic_cast<AlyStreamImageReader*>(reader_.get());
    if (image == nullptr || !image->LastTimeNeedsDecode())
        return LastTime();
    QV_TRY(Open());
    return image->ReadLastTime();
}

Result AlyFileReader::File::Open() { return OpenStream(true); }

Result AlyFileReader::File::OpenStream(bool forData) {
    if (stream_)
        return Result();
    if (!reader_)
        return Result::FromCodeText(ErrorCode::InvalidState, "Data file has no stream reader.", QV_HERE);
    // A file just listed: its size is the one the open finds.
    const bool listed = !forData && sizeHint_ == kListedSize;
    // The stream reads the file's bytes up to the size found at this open
    // (or a copy of them), never what a writer adds later.
    bool bytesFixed = false;
    if (useMemoryMap_ == 1) {
        sizeHint_ = 0;
        QV_TRY_ASSIGN(
            std::unique_ptr<MemMapStreamBuf> mapped,
            MakeMemMapStreamBuf(DefaultFileAccess(), path_.c_str(), std::ios_base::in,
                                static_cast<std::int64_t>(mapChunkSize_ == 0 ? 0x4000000 : mapChunkSize_), 68, true));
        stream_ = std::move(mapped);
    } else {
        // The samples of a delta-coded stream are read at scattered positions
        // by the plain reader; such a data file of moderate size is read into
        // memory once instead of seeking in the file for every sample. The
        // plain reader reads a plain stream's records a block at a time from
        // the file, and the image reader (codec batches, sample blocks) reads
        // its stream front to back through the same buffer: their memory
        // does not grow with the file. For the header alone, only a small
        // file is read whole (one read instead of a seek for every field); a
        // larger file's header goes through the same positioned reads, a few
        // pages from where the header and the last samples lie.
        const bool blockwise =
            forData && reader_->IsAttached() && (imageView_ != nullptr || !reader_->Head().IsCompressed());
        const std::uint64_t hint = forData ? 0 : sizeHint_;
        sizeHint_ = 0;
        ResultOr<std::uint64_t> known =
            blockwise || hint != 0 ? ResultOr<std::uint64_t>(hint) : FileSize(FilePath(path_));
        const std::uint64_t size = known.IsOk() ? *known : 0;
        const std::uint64_t limit = forData ? kInMemoryFileLimit : kInMemoryHeadLimit;
        if (blockwise || (!forData && (size > limit || headAlone_))) {
            // The image reader's batches and blocks through a buffer of 64 KiB
            // (few reads of the file); the plain reader's blocks straight
            // into its own memory.
            // The header of such a stream, whose whole data the header's
            // check walks batch by batch or block by block, the same way.
            // A file just listed, whose size is not known yet, is read whole
            // at its first read when it is small.
            // An image stream's header read whose walk waits for the data
            // read takes a page: the data read reads the file again.
            const std::uint64_t buffer =
                imageView_ && !headAlone_ ? kImageReadBufferBytes : DataFileReadBuf::kPageBytes;
            QV_TRY_ASSIGN(
                std::unique_ptr<DataFileReadBuf> direct,
                DataFileReadBuf::Open(FilePath(path_), buffer, listed && !headAlone_ ? kInMemoryHeadLimit : 0));
            stream_ = std::move(direct);
            bytesFixed = true;
        } else if (size != 0 && size <= limit) {
            QV_TRY_ASSIGN(std::vector<std::uint8_t> bytes, ReadFileBytes(FilePath(path_), limit));
            auto memory = std::make_unique<QvCppUtils::VecStreamBuf>(std::ios_base::in);
            memory->SwapVector(bytes);
            stream_ = std::move(memory);
            bytesFixed = true;
        } else {
            QV_TRY_ASSIGN(std::unique_ptr<FileStreamBuf> plain,
                          MakeFileStreamBuf(FilePath(path_), std::ios_base::in | std::ios_base::binary));
            stream_ = std::move(plain);
        }
    }
    // A data read of the bytes the header was read from takes the header as
    // read (and checked against its data) then: a file of the same size as
    // at that read.
    const std::int64_t end = StreamEnd(*stream_);
    if (listed && end >= 0 && static_cast<std::uint64_t>(end) < kMinHeaderBytes) {
        tooShort_ = true;
        stream_.reset();
        return Result();
    }
    if (forData && headFileSize_ != 0 && end >= 0 && static_cast<std::uint64_t>(end) == headFileSize_)
        reader_->KeepHead();
    Result attached = reader_->Attach(stream_.get(), 0, nullptr);
    if (!attached.IsOk()) {
        reader_->Detach();
        stream_.reset();
        headFileSize_ = 0;
        return attached;
    }
    if (!forData)
        headFileSize_ = end > 0 ? static_cast<std::uint64_t>(end) : 0;
    // The image reader starts every read of the file over with an attach
    // (a reset): the header read (and its data walked) for this read
    // serves each of them while the file stays open, as its bytes, read no
    // further than the size found now, stay the same. Without this, each
    // reset would read the header and walk the data again (for a file
    // whose walk waited for this read, every codec batch's head once more).
    if (forData && imageView_ != nullptr && bytesFixed)
        reader_->KeepHead();
    return attached;
}

Result AlyFileReader::File::Close() {
    if (reader_)
        reader_->Detach();
    stream_.reset();
    return Result();
}

Result AlyFileReader::File::Refresh() {
    // A file left open by the last read is opened afresh, so that its
    // header is read again.
    QV_TRY(Close());
    QV_TRY(OpenStream(false));
    return Close();
}

Result AlyFileReader::File::ReadAt(std::int64_t index, IDataSink& sink, std::uint32_t count, std::uint32_t) {
    const auto notFound = [index]() {
        return Result::FromCodeString(ErrorCode::NotFound,
                                      "No sample with index " + std::to_string(index) + " could be found.", QV_HERE);
    };
    // The last time of samples whose times follow the cycle only roughly is
    // an estimate: the samples tell whether the file reaches the index.
    if (!reader_ || reader_->GetSampleCount() == 0 || index < FirstTime())
        return notFound();
    std::int32_t phase = 0;
    std::uint32_t delivered = 0;
    ResultOr<bool> read = reader_->ForEachFrom(index, count, 1, &phase, sink, &delivered);
    if (!read.IsOk())
        return std::move(read).TakeResult();
    return delivered == 0 && *read ? notFound() : Result();
}

ResultOr<bool> AlyFileReader::File::ReadRange(std::int64_t from, std::int64_t to, std::int32_t step,
                                              std::int32_t& phase, IDataSink& sink, bool boundary) {
    if (!reader_)
        return true;
    return reader_->ForEachInRange(from, to, step, &phase, sink, boundary);
}

ResultOr<bool> AlyFileReader::File::ReadCount(std::int64_t start, std::uint32_t count, std::int32_t step,
                                              std::int32_t& phase, IDataSink& sink, std::uint32_t& written) {
    written = 0;
    if (!reader_)
        return true;
    return reader_->ForEachFrom(start, count, step, &phase, sink, &written);
}

Result AlyFileReader::File::Reset() {
    if (!reader_)
        return Result::FromCodeText(ErrorCode::InvalidState, "Data file has no stream reader.", QV_HERE);
    return reader_->Reset();
}

ResultOr<bool> AlyFileReader::File::Next() {
    if (!reader_)
        return false;
    return reader_->Next();
}

Result AlyFileReader::File::Read(void* destination, std::uint32_t destinationSize, std::int64_t* timestamp,
                                 std::uint32_t bufferIndex) {
    if (!reader_)
        return Result::FromCodeText(ErrorCode::InvalidState, "Data file has no stream reader.", QV_HERE);
    return reader_->Read(destination, destinationSize, timestamp, bufferIndex);
}

Result AlyFileReader::File::ReadCopyInfo(DataArea* areas, std::uint32_t areaCount, std::int64_t* timestamp,
                                         std::uint32_t bufferIndex) {
    if (!reader_)
        return Result::FromCodeText(ErrorCode::InvalidState, "Data file has no stream reader.", QV_HERE);
    return reader_->ReadCopyInfo(areas, areaCount, timestamp, bufferIndex);
}

std::uint32_t AlyFileReader::File::SourceCount() { return reader_ ? reader_->SourceCount() : 1; }

IDataImageSample* AlyFileReader::File::ImageSample() { return imageView_.get(); }

// ---- AlyFileReader --------------------------------------------------------------------------

AlyFileReader::AlyFileReader() : upload_(MakeEmptyUpload()) {
    description_.cycleTime = INT64_MIN;
    description_.cycleTimeNs = INT64_MIN;
}

AlyFileReader::~AlyFileReader() {
    try {
        (void)Close();
    } catch (...) {
    }
}

Result AlyFileReader::Open(const std::string& path, bool imageReader, std::uint32_t useMemoryMap,
                           std::uint64_t mapChunkSize, bool recoverCache, FolderSnapshot* snapshot) {
    if (HasPath())
        return Result();
    useMemoryMap_ = useMemoryMap;
    mapChunkSize_ = mapChunkSize;
    return Open(path, imageReader, recoverCache, snapshot);
}

Result AlyFileReader::Open(const std::string& path, bool imageReader, bool recoverCache, FolderSnapshot* snapshot) {
    // The snapshot serves this open alone; moving cached files changes the
    // folder it lists.
    struct Serving {
        FolderSnapshot*& held;
        ~Serving() { held = nullptr; }
    } serving{snapshot_};
    snapshot_ = recoverCache || (snapshot != nullptr && snapshot->Folder() != path) ? nullptr : snapshot;
    try {
        if (path.empty())
            return Result::FromCodeText(ErrorCode::InvalidParameter, "Path is empty.", QV_HERE);
        if (HasPath())
            return Result();
        path_ = path;
        imageMode_ = imageReader;
        decoderContext_ = StreamDecoderContext{};
        decoderContext_.useMemoryMap = useMemoryMap_;
        decoderContext_.mapChunkSize = mapChunkSize_;
        QV_TRY_ASSIGN(const bool folder, IsDirectory(FilePath(path)));
        if (!folder)
            return Result::FromCodeText(ErrorCode::InvalidParameter, "Specified path is not an directory.", QV_HERE);
        if (recoverCache)
            (void)RecoverCacheFiles();
        Result loaded = LoadSymbolUpload();
        if (!loaded.IsOk())
            return Result::AddContext(std::move(loaded), "Failed to load symbols.", QV_HERE);
        Result built = BuildStreamDecoders(decoderContext_, upload_, decoders_);
        if (!built.IsOk())
            return Result::AddContext(std::move(built), "Failed to initialize reader options from symbol upload.",
                                      QV_HERE);
        QV_TRY(ScanFolder(true, true));

        layoutId_ = kZeroGuid;
        if (!files_.empty()) {
            auto* first = static_cast<File*>(files_.begin()->second.get());
            if (first->Reader() != nullptr && first->Reader()->GetLayout() != nullptr)
                layoutId_ = *first->Reader()->GetLayout();
        } else if (const Cfg::Property* layout = Cfg::FindProperty(properties_, "layout")) {
            GUID parsed = kZeroGuid;
            if (ParseGuid(layout->Value.c_str(), layout->Value.size(), parsed))
                layoutId_ = parsed;
        } else if (upload_.HasData()) {
            std::memcpy(&layoutId_, upload_.Header()->digest, sizeof(GUID));
        }
        return Result();
    } catch (...) {
        return ResultFromCurrentException();
    }
}

Result AlyFileReader::LoadDescription(const FilePath& path) {
    ResultOr<std::vector<std::uint8_t>> bytes = ReadFileBytes(path);
    if (!bytes.IsOk())
        return Result::AddContext(std::move(bytes).TakeResult(), "Failed to load description file.", QV_HERE);
    return UseDescriptionText(std::string(bytes->begin(), bytes->end()));
}

Result AlyFileReader::UseDescriptionText(std::string text) {
    // The text read last time gave the description the reader holds.
    if (haveDescription_ && text == descriptionText_)
        return Result();
    AlyStreamDesc parsed;
    parsed.cycleTime = INT64_MIN;
    parsed.cycleTimeNs = INT64_MIN;
    Result r = ParseStreamDescription(text.data(), text.size(), parsed);
    if (!r.IsOk())
        return Result::AddContext(std::move(r), "Failed to load file properties.", QV_HERE);
    Cfg::PropertyList properties;
    QV_TRY(SerializeStreamDescription(parsed, properties));
    descriptionText_ = std::move(text);
    description_ = std::move(parsed);
    properties_ = std::move(properties);
    haveDescription_ = true;
    return Result();
}

Result AlyFileReader::AddScannedFile(const std::string& path, bool initial, bool* haveReference, GUID* reference,
                                     std::uint64_t size) {
    std::shared_ptr<File> file;
    try {
        file = std::make_shared<File>();
    } catch (...) {
        return Result::FromCodeText(ErrorCode::OutOfMemory, "Failed to allocate memory for qbx file.", QV_HERE);
    }
    // At the open, a data file's data is walked when it is first needed (a
    // read of its samples or a question about the store's counts and
    // times), not before the first sample can be read.
    Result init = file->Init(path, imageMode_, decoderContext_, size, initial);
    if (!init.IsOk())
        return Result::AddContext(std::move(init), initial ? "Failed to initialize reader." : "Failed to init reader.",
                                  QV_HERE);
    if (file->MeasurePending()) {
        // Filed by its header; SettleFiles files it by its whole data.
        if (file->IsOpen()) {
            QV_TRY(CheckLayout(*file, initial, haveReference, reference));
            unsettled_ = true;
            AddToMap(FreeKeyFrom(files_, file->StatedFirstTime()), file);
        }
        return Result();
    }
    // A file that lost the data of every sample it counts is not read, but
    // its header still has to belong to the stream.
    if (file->IsOpen() && (!file->IsEmpty() || file->HeadCountsSamples())) {
        QV_TRY(CheckLayout(*file, initial, haveReference, reference));
        if (!file->IsEmpty())
            AddToMap(FreeKeyFrom(files_, file->FirstTime()), file);
    }
    return Result();
}

Result AlyFileReader::CheckLayout(File& file, bool initial, bool* haveReference, GUID* reference) {
    if (!initial)
        return Result();
    const GUID layout = *file.Reader()->GetLayout();
    if (!*haveReference) {
        *reference = layout;
        *haveReference = true;
    } else if (layout != *reference) {
        return Result::FromCodeString(
            ErrorCode::InvalidData,
            "Incompatible layout detected (" + GuidText(layout) + " != " + GuidText(*reference) + ").", QV_HERE);
    }
    return Result();
}

void AlyFileReader::SettleFiles() {
    if (!unsettled_)
        return;
    unsettled_ = false;
    bool moved = false;
    for (const auto& [key, file] : files_) {
        auto* own = static_cast<File*>(file.get());
        own->Settle();
        moved = moved || own->IsEmpty() || own->FirstTime() != key;
    }
    if (!moved)
        return;
    // Filed again in the order of the old keys, files of one first time
    // under keys one after another from it, as the open files them.
    FileMap settled;
    for (const auto& [key, file] : files_) {
        if (file->IsEmpty()) {
            LeaveFile(file);
            continue;
        }
        const std::int64_t now = FreeKeyFrom(settled, file->FirstTime());
        if (settled.emplace(now, file).second && ready_ && position_ == key)
            position_ = now;
    }
    files_ = std::move(settled);
}

void AlyFileReader::SettleEnds() {
    if (!unsettled_)
        return;
    SettleEnd(true);
    SettleEnd(false);
}

void AlyFileReader::SettleEnd(bool front) {
    // Each turn files the end file by its whole data or drops it; a file is
    // filed again at most once, so the walk ends.
    while (!files_.empty()) {
        const auto it = front ? files_.begin() : std::prev(files_.end());
        auto* own = static_cast<File*>(it->second.get());
        own->Settle();
        if (!own->IsEmpty() && own->FirstTime() == it->first)
            return;
        const std::shared_ptr<AlyReaderFileBase> file = it->second;
        const std::int64_t key = it->first;
        files_.erase(it);
        if (file->IsEmpty()) {
            LeaveFile(file);
            continue;
        }
        // A file after others of its first time keeps the key it has.
        const std::int64_t now = FreeKeyFrom(files_, file->FirstTime());
        files_.emplace(now, file);
        if (now == key)
            return;
        if (ready_ && position_ == key)
            position_ = now;
    }
}

void AlyFileReader::LeaveFile(const std::shared_ptr<AlyReaderFileBase>& file) {
    if (file != currentFile_)
        return;
    (void)currentFile_->Close();
    currentFile_.reset();
    currentSample_ = nullptr;
}

std::string AlyFileReader::EntryPrefix() const {
    // The path of a listed entry, spelled as a folder walk spells it.
    std::string prefix = (std::filesystem::path(path_) / "x").string();
    prefix.pop_back();
    return prefix;
}

Result AlyFileReader::ScanFolder(bool initial, bool reloadDescription) {
    // One listing of the folder (the open's own when it took one); each data
    // file's size is the one its open finds (no status query by name).
    std::vector<FolderEntry> listed;
    if (snapshot_ == nullptr) {
        QV_TRY_ASSIGN(listed, ListFolder(path_));
    }
    const std::vector<FolderEntry>& entries = snapshot_ != nullptr ? snapshot_->Entries() : listed;
    const std::string prefix = EntryPrefix();
    bool haveReference = false;
    GUID reference = kZeroGuid;
    if (initial && !files_.empty()) {
        auto* first = static_cast<File*>(files_.begin()->second.get());
        reference = *first->Reader()->GetLayout();
        haveReference = true;
    }
    for (const FolderEntry* listedEntry : InStartOrder(entries)) {
        const FolderEntry& entry = *listedEntry;
        const std::string_view extension = NameExtension(entry.name);
        if (extension == ".qdx" && reloadDescription) {
            const std::string* kept = snapshot_ != nullptr ? snapshot_->KeptText(entry.name) : nullptr;
            QV_TRY(kept != nullptr ? UseDescriptionText(*kept) : LoadDescription(FilePath(prefix + entry.name)));
        } else if (extension == ".qbx") {
            const std::string path = prefix + entry.name;
            bool known = false;
            if (!initial) {
                for (const auto& [key, file] : files_) {
                    if (file->Path() == path) {
                        known = true;
                        break;
                    }
                }
            }
            if (!known)
                QV_TRY(AddScannedFile(path, initial, &haveReference, &reference, File::kListedSize));
        }
    }
    return Result();
}

Result AlyFileReader::Refresh(bool reloadDescription) {
    try {
        if (!HasPath())
            return Result::FromCodeText(ErrorCode::InvalidState, "Not opened.", QV_HERE);
        SettleFiles();
        // One listing of the folder serves the whole refresh, without a status
        // query per known file: a sync of a store with many data files must
        // not cost a look at each of them.
        QV_TRY_ASSIGN(const std::vector<FolderEntry> entries, ListFolder(path_));
        const std::string prefix = EntryPrefix();
        const auto listedName = [&prefix](const std::string& path) -> std::string_view {
            if (path.size() <= prefix.size() || path.compare(0, prefix.size(), prefix) != 0 ||
                path.find('/', prefix.size()) != std::string::npos)
                return {};
            return std::string_view(path).substr(prefix.size());
        };
        std::unordered_set<std::string_view> present;
        for (const FolderEntry& entry : entries) {
            if (NameExtension(entry.name) != ".qbx")
                continue;
            if (entry.linkOrUnknown) {
                ResultOr<bool> exists = PathExists(FilePath(prefix + entry.name));
                if (exists.IsOk() && !*exists)
                    continue;
            }
            present.insert(entry.name);
        }
        // Files removed from disk since the last look (by another writer's
        // ring) are forgotten before anything reads them.
        for (auto it = files_.begin(); it != files_.end();) {
            const std::string& path = it->second->Path();
            const std::string_view name = listedName(path);
            bool gone = false;
            if (!name.empty()) {
                gone = present.count(name) == 0;
            } else {
                ResultOr<bool> exists = PathExists(FilePath(path));
                gone = exists.IsOk() && !*exists;
            }
            if (gone && it->second != currentFile_)
                it = files_.erase(it);
            else
                ++it;
        }
        QV_TRY(RefreshLastFile());
        std::unordered_set<std::string> known;
        for (const auto& [key, file] : files_)
            known.insert(file->Path());
        for (const FolderEntry* listedEntry : InStartOrder(entries)) {
            const FolderEntry& entry = *listedEntry;
            const std::string_view extension = NameExtension(entry.name);
            if (extension == ".qdx" && reloadDescription) {
                QV_TRY(LoadDescription(FilePath(prefix + entry.name)));
            } else if (extension == ".qbx") {
                const std::string path = prefix + entry.name;
                if (known.count(path) != 0)
                    continue;
                QV_TRY(AddScannedFile(path, false, nullptr, nullptr, File::kListedSize));
            }
        }
        return Result();
    } catch (...) {
        return ResultFromCurrentException();
    }
}

Result AlyFileReader::RecoverCacheFiles() {
    try {
        const FilePath cache = FilePath(path_) / ".Cache";
        ResultOr<bool> exists = IsDirectory(cache);
        if (!exists.IsOk() || !*exists)
            return Result();
        ResultOr<DirectoryIterator> opened = DirectoryIteratorOpen(cache, 0);
        if (!opened.IsOk())
            return Result();
        DirectoryIterator it = std::move(opened).Value();
        while (!it.AtEnd()) {
            const FilePath from = it->Path();
            ResultOr<bool> regular = IsRegularFile(*it);
            ResultOr<std::uint64_t> size = FileSize(from);
            if (regular.IsOk() && *regular && size.IsOk() && *size >= 56) {
                ResultOr<std::vector<std::uint8_t>> head = ReadFileBytes(from, 56);
                if (head.IsOk() && head->size() >= 56) {
                    std::uint32_t count = 0;
                    std::uint32_t flags = 0;
                    std::int64_t first = 0;
                    std::memcpy(&count, head->data() + 32, 4);
                    std::memcpy(&flags, head->data() + 12, 4);
                    std::memcpy(&first, head->data() + 40, 8);
                    if (count != 0) {
                        ResultOr<std::string> text =
                            (flags & 4u) != 0 ? DcTimeToFileNameText(first) : FileTimeToFileNameText(first);
                        if (text.IsOk()) {
                            const FilePath to = FilePath(path_) / ("Analytics-" + *text + ".qbx");
                            ResultOr<bool> taken = PathExists(to);
                            Result moved;
                            if (!taken.IsOk())
                                moved = std::move(taken).TakeResult();
                            else if (*taken)
                                moved =
                                    Result::FromCodeString(ErrorCode::AlreadyExists,
                                                           "A data file '" + to.Text() + "' already exists.", QV_HERE);
                            else
                                moved = RenameFile(from, to);
                            if (!moved.IsOk())
                                LogResultWithContext(std::move(moved),
                                                     "Failed to recover cached data file '" + from.Text() + "'.");
                        }
                    }
                }
            }
            if (!it.Increment().IsOk())
                break;
        }
        return Result();
    } catch (...) {
        return Result();
    }
}

Result AlyFileReader::LoadSymbolUpload() {
    QV_TRY_ASSIGN(const std::string file, snapshot_ != nullptr
                                              ? ResultOr<std::string>(snapshot_->FirstWithExtension(".qsx"))
                                              : FindFirstWithExtension(path_, ".qsx"));
    if (file.empty())
        return Result::FromCodeString(ErrorCode::NotFound, "No symbol upload was found in directory " + path_ + ".",
                                      QV_HERE);
    // An upload the open read already (a whole upload: at least 64 bytes).
    if (snapshot_ != nullptr)
        if (const QvKpw::SymbolAndTypeUpload* kept = snapshot_->KeptUpload(EntryName(file)))
            return UseUpload(file, CopyUpload(*kept));
    ResultOr<std::uint64_t> size = FileSize(FilePath(file));
    if (!size.IsOk())
        return Result::AddContext(std::move(size).TakeResult(), "Failed to get file size.", QV_HERE);
    if (*size < 64)
        return Result();
    return ReadUploadFile(file);
}

Result AlyFileReader::FindSymbolUpload() {
    QV_TRY_ASSIGN(const std::string file, FindFirstWithExtension(path_, ".qsx"));
    if (file.empty())
        return Result::FromCodeText(ErrorCode::NotFound, "No symbol upload was found.", QV_HERE);
    return ReadUploadFile(file);
}

Result AlyFileReader::ReadUploadFile(const std::string& path) {
    ResultOr<QvKpw::SymbolAndTypeUpload> read = ReadSymbolUploadFile(path);
    if (!read.IsOk())
        return Result::AddContext(std::move(read).TakeResult(), "Failed to create symbol upload.", QV_HERE);
    if (snapshot_ != nullptr)
        snapshot_->KeepUpload(EntryName(path), *read);
    return UseUpload(path, std::move(read).Value());
}

Result AlyFileReader::UseUpload(const std::string& path, QvKpw::SymbolAndTypeUpload upload) {
    const QvKpw::UploadHeader* h = upload.Header();
    if (h == nullptr || h->datatypeCount == 0 || h->datatypeLength == 0)
        return Result::FromCodeString(ErrorCode::InvalidData, "Analytics file " + path + " contains no types.",
                                      QV_HERE);
    if (h->symbolCount == 0 || h->symbolLength == 0)
        return Result::FromCodeString(ErrorCode::InvalidData, "Analytics file " + path + " contains no symbols.",
                                      QV_HERE);
    upload_ = std::move(upload);
    return Result();
}

bool AlyFileReader::AddFile(const std::string& path, std::int64_t key) {
    if (files_.count(key) != 0)
        return false;
    auto file = std::make_shared<File>();
    if (!file->Init(path, imageMode_, decoderContext_).IsOk() || !file->IsOpen() || file->IsEmpty())
        return false;
    return AddToMap(key, file);
}

std::uint32_t AlyFileReader::DataSize() const { return UploadDataSize(upload_); }

const KpwSymbolEntry* AlyFileReader::FindSymbolEntry(const std::string& name) const {
    if (!upload_.HasData())
        return nullptr;
    const UploadEntryArea area = upload_.SymbolArea();
    UploadAreaWalker walker(area);
    while (const std::uint8_t* raw = walker.Next()) {
        const std::uint32_t length = EntryLength(raw);
        const std::uint16_t nameLength = LoadU16(raw + 24);
        if (length >= 30u + nameLength && SameNameLength(reinterpret_cast<const char*>(raw + 30), nameLength, name))
            return reinterpret_cast<const KpwSymbolEntry*>(raw);
    }
    return nullptr;
}

const KpwDatatypeEntry* AlyFileReader::FindTypeEntry(const std::string& name) const {
    if (!upload_.HasData())
        return nullptr;
    const UploadEntryArea area = upload_.DatatypeArea();
    UploadAreaWalker walker(area);
    while (const std::uint8_t* raw = walker.Next()) {
        const std::uint32_t length = EntryLength(raw);
        const std::uint16_t nameLength = LoadU16(raw + 32);
        if (length >= 42u + nameLength && SameNameLength(reinterpret_cast<const char*>(raw + 42), nameLength, name))
            return reinterpret_cast<const KpwDatatypeEntry*>(raw);
    }
    return nullptr;
}

IAlyReader* AlyFileReader::FirstReader() const {
    if (files_.empty())
        return nullptr;
    return static_cast<File*>(files_.begin()->second.get())->Reader();
}

std::uint8_t AlyFileReader::VersionMajor() const {
    IAlyReader* r = FirstReader();
    return r != nullptr ? r->GetVersionMajor() : 0;
}

std::uint8_t AlyFileReader::VersionMinor() const {
    IAlyReader* r = FirstReader();
    return r != nullptr ? r->GetVersionMinor() : 0;
}

std::int64_t AlyFileReader::CycleTimeNs() const {
    IAlyReader* r = FirstReader();
    return r != nullptr ? r->GetCycleTimeNs() : 0;
}

bool AlyFileReader::IsDcTime() const {
    IAlyReader* r = FirstReader();
    return r != nullptr && r->HasDcTime();
}

bool AlyFileReader::HasSampleTimestamps() const {
    auto* first = files_.empty() ? nullptr : static_cast<File*>(files_.begin()->second.get());
    if (first == nullptr || first->Reader() == nullptr)
        return false;
    const AlyStreamHead& head = static_cast<AlyBaseReader*>(first->Reader())->Head();
    return head.IsEventBased();
}

std::uint32_t AlyFileReader::BlockCompressionMethod() const {
    IAlyReader* r = FirstReader();
    return r != nullptr ? r->GetBlockCompressionMethod() : 0;
}

void AlyFileReader::OnClose() {
    haveDescription_ = false;
    decoders_.clear();
    decoderContext_.decoders.clear();
    upload_ = MakeEmptyUpload();
}

}  // namespace QvMeasSrv
