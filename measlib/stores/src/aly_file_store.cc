/*
 * Serves a folder of measurement files as a store of one or more levels that can be read, created
 * or continued. OpenPath and CreateWriter come first: they settle the open mode, the folder of
 * each level, the options and the symbol uploads. OpenLevel then opens a level's writer, if the
 * store is writable, and after it the reader. Adding and reading samples need an open level, and
 * syncing or closing level 0 of a writable store writes its description anew. When the folder
 * holds another file format, exportStore_ is set and takes over the work on the single level,
 * while this code still keeps the description file.
 */
#include "measlib/stores/aly_file_store.h"

#include <cctype>
#include <cstring>
#include <map>
#include <string>
#include <utility>

#include "file_scan_internal.h"
#include "measlib/codecs/codec_rules.h"
#include "measlib/codecs/codec_setup.h"
#include "measlib/foundation/directory_walk.h"
#include "measlib/foundation/error_codes.h"
#include "measlib/foundation/error_conversions.h"
#include "measlib/foundation/file_system.h"
#include "measlib/foundation/time_base.h"
#include "measlib/model/upload_sources.h"
#include "measlib/objects/message_log.h"
#include "measlib/stream/aly_dynamic_symbols.h"
#include "measlib/stream/aly_stream_utils.h"
#include "measlib/stream/dataset_samples.h"
#include "measlib/stores/export_folders.h"
#include "store_internal.h"

namespace QvMeasSrv {

namespace {

// Stands for "no step found yet". It has to differ from 0, because a cycle time of 0 given by a
// description is a valid answer and marks an event-based stream.
constexpr std::int64_t kUnsetStep = INT64_MAX;

Result LevelError(std::uint32_t code, const char* prefix, std::uint32_t level, const char* suffix,
                  const SourceLocation& location) {
    return Result::FromCodeString(code, std::string(prefix) + std::to_string(level) + suffix, location);
}

// "L" followed by a decimal number (further characters ignored).
bool ParseLevelFolderName(const std::string& name, std::uint32_t& level) {
    // At least one digit must follow the letter, so "L" and "Lx" are refused, while "L1", "L01"
    // and "L1_old" all give level 1.
    if (name.size() < 2 || name[0] != 'L' || !std::isdigit(static_cast<unsigned char>(name[1])))
        return false;
    std::uint64_t value = 0;
    for (std::size_t i = 1; i < name.size() && std::isdigit(static_cast<unsigned char>(name[i])); ++i) {
        value = value * 10 + static_cast<std::uint64_t>(name[i] - '0');
        // Testing after each digit keeps the 64-bit value from overflowing on a long name: it is
        // at most 4294967295 before the next digit is added. "L4294967296" is refused rather than
        // wrapped to level 0.
        if (value > 0xFFFFFFFFu)
            return false;
    }
    level = static_cast<std::uint32_t>(value);
    return true;
}

// Rounded down to a power of two, at most 64; 0 and 1 stay.
std::uint32_t PowerOfTwoWidth(std::int64_t width) {
    if (width <= 1)
        return width < 0 ? 0u : static_cast<std::uint32_t>(width);
    std::uint32_t w = 1;
    // A width of 24 goes 1, 2, 4, 8, 16 and stops there because 32 is above 24. A width of 100
    // stops at 64 through the second condition.
    while (w * 2 <= width && w < 64)
        w *= 2;
    return w;
}

// Has to run before a signed description value is cast to unsigned: a -1 would otherwise become
// 4294967295 and pass as a huge size. Zero is accepted, and callers decide what it means.
Result NotNegative(std::int64_t value, const char* name) {
    if (value < 0)
        return Result::FromCodeString(ErrorCode::InvalidData,
                                      std::string("Invalid value of '") + name + "' in stream description.", QV_HERE);
    return Result();
}

const char* FormatName(std::uint32_t tag) {
    switch (tag) {
        case FileFormatTag::Mat: return "MAT";
        case FileFormatTag::Diadem: return "DIAdem";
        case FileFormatTag::Comtrade: return "COMTRADE";
        case FileFormatTag::Csv: return "CSV";
        case FileFormatTag::Tdms: return "TDMS";
        default: return "analytics";
    }
}

// Closes what a failed level open left open.
class LevelGuard {
  public:
    // Must be created before the first open call of the level, so that each early return after it
    // closes what was opened. It keeps a reference only, so the level object has to outlive it.
    LevelGuard(AlyFileStore::AlyFile& level, bool writable) : level_(level), writable_(writable) {}
    // A destructor cannot return a Result, so close failures are logged and the error that caused
    // the early return still reaches the caller. Done() turns all of this off once the open has
    // succeeded.
    ~LevelGuard() {
        if (done_)
            return;
        if (level_.reader) {
            Result r = level_.reader->Close();
            if (!r.IsOk())
                LogResultWithContext(std::move(r), "Failed to close ALY file reader.");
        }
        // The writer object exists in read-only stores too, so the flag, not the pointer, tells
        // whether it took part in the open.
        if (writable_ && level_.writer) {
            Result r = level_.writer->Close();
            if (!r.IsOk())
                LogResultWithContext(std::move(r), "Failed to close ALY file writer.");
        }
    }
    LevelGuard(const LevelGuard&) = delete;
    LevelGuard& operator=(const LevelGuard&) = delete;
    void Done() noexcept { done_ = true; }

  private:
    AlyFileStore::AlyFile& level_;
    bool writable_;
    bool done_ = false;
};

}  // namespace

namespace {

// The kind of store a folder's entries tell (see StoreKindFromPath).
std::uint32_t StoreKindFromEntries(const std::vector<FolderEntry>& entries) {
    // One entry of a kind is enough to set its flag, and the order of the listing has no
    // influence. The decision is made below, after the whole folder has been seen.
    bool q = false, t = false, c = false, g = false, f = false, d = false, m = false;
    for (const FolderEntry& entry : entries) {
        const std::string_view ext = NameExtension(entry.name);
        if (ext == ".qbx")
            q = true;
        else if (ext == ".tdms")
            t = true;
        else if (ext == ".csv")
            c = true;
        else if (ext == ".cfg")
            g = true;
        else if (ext == ".cff")
            f = true;
        else if (ext == ".dat" || ext == ".DAT")
            d = true;
        else if (ext == ".mat")
            m = true;
    }
    // A ".qbx" file beats every other kind: with q set, each return below gives 0 as well. The
    // tests are ordered, so a folder of ".tdms" and ".csv" files is kind 1 without the later tests
    // being reached.
    if (t)
        return q ? 0 : 1;
    // A configuration beside the data files is COMTRADE (a ".cfg" + ".dat"
    // pair); DIAdem headers come without one.
    if (g && !c && !q)
        return 3;
    // Reached with a ".cfg" only if ".csv" or ".qbx" files are present too. A folder with just
    // "a.dat" gives 4, and so does one with "a.dat" and "a.csv", since data files are tested
    // before the CSV case.
    if (d && !q)
        return 4;
    if (!d && !q && c)
        return 2;
    // A lone ".cff" file ends up here and gives 3. A ".cfg" gets this far only beside a ".qbx",
    // and then the result is 0.
    if (g || f)
        return (!c && !q) ? 3 : 0;
    if (m && !c && !q)
        return 5;
    // An empty folder, or one with none of the known extensions, counts as kind 0, the same as a
    // folder with ".qbx" files.
    return 0;
}

}  // namespace

std::uint32_t StoreKindFromPath(const std::string& folder) {
    // One listing of the folder: the names tell, without a status query per
    // entry.
    ResultOr<std::vector<FolderEntry>> listed = ListFolder(folder);
    // A folder that cannot be listed also gives 0, so the result alone does not prove that the
    // folder exists.
    return listed.IsOk() ? StoreKindFromEntries(*listed) : 0;
}

// Everything is reset first, so nothing set earlier in info survives. The writer's own defaults
// come next and the store's values after them, which lets the store's values win where both set a
// field.
void InitAlyFileStoreInfo(AlyFileStoreInfo& info, bool nanoseconds) {
    info = AlyFileStoreInfo{};
    AlyFileWriterOptions::Init(info, nanoseconds);
    info.maxLevel = 0;
    info.levelFactor = 16;
    // Zero means no override: IndexMode then derives the mode from whether the stream is event
    // based.
    info.indexModeOverride = 0;
    info.format = FileWriterOptions{};
    info.source = "Quivane Analytics File Store";
}

// Only the options of the chosen format are reset. Those of the other formats keep their values,
// and a tag without a case, such as the analytics one, changes nothing but the tag itself.
void SetExportFormatDefaults(FileWriterOptions& format, std::uint32_t tag) {
    format.tag = tag;
    switch (tag) {
        case FileFormatTag::Mat: format.mat = MatFolderOptions{}; break;
        case FileFormatTag::Diadem: format.diadem = DiademFolderOptions{}; break;
        case FileFormatTag::Comtrade: format.comtrade = ComtradeFolderOptions{}; break;
        case FileFormatTag::Csv: format.csv = CsvFolderOptions{}; break;
        case FileFormatTag::Tdms: format.tdms = TdmsFolderOptions{}; break;
        default: break;
    }
}

// Handed to the writer's add and flush calls, so that the level's reader drops a file the writer
// has deleted. The reader is addressed in DC time, hence the conversion when the writer's index is
// a file time.
void AlyFileStore::Deleter::OnDelete(const std::string& path, std::int64_t lastIndex, bool indexIsDcTime) {
    const std::int64_t t = indexIsDcTime ? lastIndex : FileTimeToDcTime(lastIndex);
    if (level_ && level_->reader)
        level_->reader->ForgetFile(path, t);
}

AlyFileStore::AlyFileStore() : StoreImpl("Quivane Analytics File Store", StoreVersion{1, 0, 0}) {
    InitAlyFileStoreInfo(options_, false);
}

// Each level is closed even if an earlier one failed, and failures are logged because there is no
// caller to return them to. Nothing may leave this block as an exception, since one escaping a
// destructor ends the program.
AlyFileStore::~AlyFileStore() {
    try {
        // An export store has one level but leaves levels_ empty, so its count cannot come from
        // the vector. Levels that were never opened cost nothing here, because CloseLevel returns
        // at once for them.
        const std::uint32_t count = exportStore_ ? 1u : static_cast<std::uint32_t>(levels_.size());
        for (std::uint32_t level = 0; level < count && level < LevelCount(); ++level) {
            Result r = CloseLevel(level);
            if (!r.IsOk())
                LogResultWithContext(std::move(r),
                                     StoreText::LevelMessage("Failed to close ALY file store level ", level));
        }
    } catch (...) {
        LogResultWithContext(ResultFromCurrentException(), "Failed to close ALY file store.");
    }
}

Result AlyFileStore::RefuseExportFormat(std::uint32_t tag) const {
    return Result::FromCodeString(ErrorCode::ServiceNotSupported,
                                  std::string("Folders of ") + FormatName(tag) +
                                      " files cannot be served as a store: no reader and writer of that format is "
                                      "available.",
                                  QV_HERE);
}

// Expects ScanFolders to have filled levelFolders_ and openMode_ to be set. The format's options
// and the values from the description must be in options_ before the format store is made, because
// that call receives options_.
Result AlyFileStore::OpenExportFolder(std::uint32_t tag) {
    const std::optional<ExportFolderFormat> format = FindExportFolderFormat(tag);
    if (!format)
        return RefuseExportFormat(tag);
    // A format without an append function can be read but not continued. This is refused before
    // any option is changed.
    if (openMode_ == kAppend && format->append == nullptr)
        return Result::FromCodeString(
            ErrorCode::ServiceNotSupported,
            std::string("Folders of ") + FormatName(tag) + " files cannot be opened for appending.", QV_HERE);
    SetExportFormatDefaults(options_.format, tag);
    // One level, whose folder is the root.
    levelFolders_.resize(1);
    levels_.clear();
    // SetLevelCount takes the highest level number, not the number of levels: 0 means one level,
    // and LevelCount() - 1 gives the value back.
    SetLevelCount(0);
    AlyStreamSettings& settings = options_.settings;
    // The format stores answer in DC time; the time base the store's users
    // speak is the one the folder's description records (DC time without
    // one), and its free properties are the store's. A continued folder
    // keeps the buffer and ring sizes of its description.
    settings.dcTime = true;
    {
        AlyStreamDesc desc;
        const std::string described = levelFolders_.front() + "/" + kAlyDescriptionFileName;
        ResultOr<bool> present = PathExists(FilePath(described));
        // A missing or unreadable description is no error for these folders. The store then keeps
        // DC time and the default sizes.
        if (present.IsOk() && *present && ReadStreamDescriptionFile(described, desc).IsOk()) {
            settings.dcTime = desc.dcTime;
            // A size of 0 keeps the default number of samples per buffer, whereas for the two ring
            // values below 0 is taken over as the setting.
            if (desc.samplesPerBuffer > 0)
                settings.samplesPerBuffer = static_cast<std::uint32_t>(desc.samplesPerBuffer);
            options_.buffersPerFile = desc.buffersPerFile > 0 ? static_cast<std::uint32_t>(desc.buffersPerFile) : 0;
            options_.filesInRing = desc.filesInRingBuffer > 0 ? static_cast<std::uint32_t>(desc.filesInRingBuffer) : 0;
            Cfg::PropertyList properties;
            if (SerializeStreamDescription(desc, properties).IsOk())
                SetProperties(properties);
        }
    }
    QV_TRY_ASSIGN(exportStore_, openMode_ == kAppend ? format->append(levelFolders_.front(), options_)
                                                     : format->open(levelFolders_.front(), options_));
    const std::uint64_t step = exportStore_->StepSize(0);
    QvKpw::SymbolAndTypeUpload upload = MakeEmptyUpload();
    {
        // The view lives only as long as the copy takes. Setup below works on the store's own copy
        // and not on memory held by the format store.
        UploadView view = exportStore_->GetSymbolUpload(0);
        upload = CopyUpload(*view);
    }
    SetName(exportStore_->GetName());
    options_.source = exportStore_->GetName();
    settings.isEvtBsdStream = exportStore_->IsEventBased();
    // An event-based stream has no fixed cycle, which the settings express as 0. The step itself
    // still goes to Setup unchanged.
    const std::int64_t cycle = settings.isEvtBsdStream ? 0 : static_cast<std::int64_t>(step);
    // cycleTime is kept in the unit of the time base: nanoseconds for DC time, otherwise 100-ns
    // units. A step of 1000000 ns is stored as 1000000 in the first case and as 10000 in the
    // second.
    settings.cycleTime = settings.dcTime ? cycle : cycle / 100;
    options_.maxLevel = 0;
    options_.levelFactor = 16;
    Result setup = Setup(0, step, 16, upload, MakeEmptyUpload());
    if (!setup.IsOk())
        return Result::AddContext(std::move(setup), "Failed to init store symbols.", QV_HERE);
    // Taken after Setup, because the size of a sample follows from the symbols that Setup has just
    // installed.
    settings.dataSize = DataSize(0);
    return Result();
}

// CreateWriter has already copied info into options_, which is what the format store receives. The
// folder must exist before that store is created, and the checks on format and level count come
// first, so a refused request leaves no folder behind.
Result AlyFileStore::CreateExportFolder(const std::string& path, const AlyFileStoreInfo& info) {
    const std::optional<ExportFolderFormat> format = FindExportFolderFormat(info.format.tag);
    if (!format)
        return RefuseExportFormat(info.format.tag);
    if (info.maxLevel != 0)
        return Result::FromCodeString(
            ErrorCode::InvalidParameter,
            std::string("Stores of ") + FormatName(info.format.tag) + " files hold one level.", QV_HERE);
    QV_TRY_ASSIGN(const bool exists, PathExists(FilePath(path)));
    if (!exists) {
        Result created = CreateDirectories(FilePath(path));
        if (!created.IsOk())
            return Result::AddContext(std::move(created), "Failed to create directories.", QV_HERE);
    }
    // Formats that keep a symbol upload beside their files refuse a folder
    // that already holds one; CSV and COMTRADE folders are not checked.
    const std::uint32_t tag = info.format.tag;
    if (tag == FileFormatTag::Diadem || tag == FileFormatTag::Mat || tag == FileFormatTag::Tdms) {
        // A check that fails counts as "not found", so only a confirmed upload file stops the
        // creation.
        ResultOr<bool> found = PathExists(FilePath(path + "/" + kAlyUploadFileName));
        if (found.IsOk() && *found)
            return Result::FromCodeText(
                ErrorCode::AlreadyExists,
                "Unable to create file for writing, because a file already exists in the directory.", QV_HERE);
    }
    levelFolders_.assign(1, path);
    levels_.clear();
    QV_TRY_ASSIGN(exportStore_, format->create(path, options_));
    QvKpw::SymbolAndTypeUpload upload = MakeEmptyUpload();
    {
        UploadView view = exportStore_->GetSymbolUpload(0);
        upload = CopyUpload(*view);
    }
    // A negative cycle is turned into 0 before the cast to unsigned, which would otherwise make a
    // huge step of it.
    const std::int64_t cycle = info.settings.CycleTimeNs();
    Result setup =
        Setup(0, static_cast<std::uint64_t>(cycle < 0 ? 0 : cycle), info.levelFactor, upload, MakeEmptyUpload());
    if (!setup.IsOk())
        return Result::AddContext(std::move(setup), "Failed to init store symbols.", QV_HERE);
    options_.settings.dataSize = DataSize(0);
    // Written without properties for now. CloseLevel and SyncLevel write it again with the
    // properties the store holds by then.
    return WriteExportFolderDescription(false);
}

// Builds the description from the current settings, not from the file on disk, so each call
// replaces the file with the present state. It needs dataSize and cycleTime to be final, which is
// why it runs after Setup.
Result AlyFileStore::WriteExportFolderDescription(bool withProperties) {
    const AlyStreamSettings& settings = options_.settings;
    AlyStreamDesc desc;
    desc.layout = settings.layout;
    desc.cycleTime = settings.cycleTime;
    // The cycle is written in both units. When such a description is read as an analytics store in
    // DC time, the nanosecond value replaces the coarser one.
    desc.cycleTimeNs = settings.CycleTimeNs();
    desc.dataSize = static_cast<std::int32_t>(settings.dataSize);
    desc.samplesPerBuffer = static_cast<std::int32_t>(settings.samplesPerBuffer);
    desc.dcTime = settings.dcTime;
    desc.isEvtBsdStream = settings.IsEventBased();
    desc.source = options_.source;
    desc.systemId = options_.systemId;
    desc.buffersPerFile = static_cast<std::int32_t>(options_.buffersPerFile);
    desc.filesInRingBuffer = static_cast<std::int32_t>(options_.filesInRing);
    desc.level = 0;
    if (withProperties) {
        // Keys that belong to the description itself are not copied as free properties, since the
        // fields filled above already stand for them. What is kept as JSON among the properties is
        // parsed into the description separately.
        for (const Cfg::Property& p : properties_)
            if (!IsCoreDescriptionKey(p.Name.c_str()) && !IsExtendedDescriptionKey(p.Name.c_str()))
                desc.properties.push_back(p);
        QV_TRY(ParseDescriptionJsonProperties(properties_, desc));
    }
    Result written = WriteStreamDescriptionFile(levelFolders_.front() + "/" + kAlyDescriptionFileName, desc);
    if (!written.IsOk())
        return Result::AddContext(std::move(written), "Failed to write the description of the store.", QV_HERE);
    return Result();
}

// Creates reader and writer objects without opening a file. A level enters levels_ only when both
// objects exist, so code that finds an entry may rely on both pointers. After a failure the vector
// can be shorter than count, which is why other methods also test levels_.size().
Result AlyFileStore::MakeLevelObjects(std::size_t count) {
    levels_.clear();
    levels_.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        std::shared_ptr<AlyFile> level;
        try {
            // Shared ownership lets a Deleter hold on to the level while a writer call is running.
            level = std::make_shared<AlyFile>();
        } catch (...) {
            return Result::FromCodeText(ErrorCode::OutOfMemory, "Failed to allocate file.", QV_HERE);
        }
        try {
            level->writer = std::make_unique<AlyFileWriter>();
            level->reader = std::make_unique<AlyFileReader>();
        } catch (...) {
            return Result::FromCodeText(ErrorCode::OutOfMemory, "Failed to allocate analytics writer.", QV_HERE);
        }
        QV_TRY(level->writer->PrepareBuffer());
        levels_.push_back(std::move(level));
    }
    return Result();
}

// Decides between the two folder layouts: subfolders L0, L1 and so on with one level each, or the
// root itself as the only level. Afterwards levelFolders_ has at least one entry, which lets later
// code use front().
Result AlyFileStore::ScanFolders(const std::string& root) {
    QV_TRY_ASSIGN(const bool exists, PathExists(FilePath(root)));
    if (!exists)
        return Result::FromCodeString(ErrorCode::NotFound, "File " + root + " does not exist.", QV_HERE);
    // One listing; only entries named as level folders are asked whether
    // they are folders.
    QV_TRY_ASSIGN(std::vector<FolderEntry> entries, ListFolder(root));
    // Ordered by level number, whatever order the listing has, which the gap check below needs. If
    // two folder names give the same number, such as "L1" and "L01", the one listed last is kept.
    std::map<std::uint32_t, std::string> found;
    for (const FolderEntry& entry : entries) {
        std::uint32_t level = 0;
        if (!ParseLevelFolderName(entry.name, level))
            continue;
        const FilePath path = FilePath(root) / entry.name;
        QV_TRY_ASSIGN(const bool folder, IsDirectory(path));
        if (folder)
            found[level] = path.Text();
    }
    // Replaced only after all calls that can fail while reading the folders, so such a failure
    // leaves the former lists as they were.
    levelFolders_.clear();
    openSnapshots_.clear();
    if (found.empty()) {
        // The store's only level is the root, just listed.
        levelFolders_.push_back(root);
        openSnapshots_.push_back(std::make_shared<FolderSnapshot>(root, std::move(entries)));
        return Result();
    }
    // Level numbers come from folder names: a gap is reported before any
    // list of that length is made.
    std::uint32_t expected = 0;
    for (const auto& [level, path] : found) {
        // With folders L0 and L2, the second round has level 2 while 1 is expected, so level 1 is
        // reported as missing. A lone L1 reports level 0. Past this check the index in
        // levelFolders_ equals the level number.
        if (level != expected)
            return LevelError(ErrorCode::InvalidData, "Invalid analytics file store. Data for level ", expected,
                              " is missing.", QV_HERE);
        levelFolders_.push_back(path);
        ++expected;
    }
    // Empty slots for now. OpenSnapshot fills one when that level is first asked for.
    openSnapshots_.resize(levelFolders_.size());
    return Result();
}

// Lists a level's folder on first use and hands out the same listing afterwards, which spares
// repeated directory reads while a store opens. The pointer belongs to openSnapshots_ and ends
// when OpenLevel clears the list or moves the entry out. Null means out of range or not listable,
// and a failed listing is tried again on the next call.
FolderSnapshot* AlyFileStore::OpenSnapshot(std::uint32_t level) {
    if (level >= levelFolders_.size())
        return nullptr;
    if (openSnapshots_.size() < levelFolders_.size())
        openSnapshots_.resize(levelFolders_.size());
    std::shared_ptr<FolderSnapshot>& snapshot = openSnapshots_[level];
    if (!snapshot) {
        ResultOr<std::shared_ptr<FolderSnapshot>> taken = FolderSnapshot::Take(levelFolders_[level]);
        if (taken.IsOk())
            snapshot = std::move(taken).Value();
    }
    return snapshot.get();
}

// Takes store name, settings, windows and properties from the level 0 description. The output
// parameters change only when the description has the value, so the caller's initial values keep
// meaning "not given". Without a description a read-only open goes on, and OpenPath turns to the
// data files instead.
Result AlyFileStore::ReadLevel0Description(bool& hadCycleTime, std::int64_t& step, std::int64_t& descriptionCycleNs,
                                           std::uint64_t& factor) {
    FolderSnapshot* snapshot = OpenSnapshot(0);
    QV_TRY_ASSIGN(const std::string path, FindDescriptionFile(levelFolders_.front(), snapshot));
    if (path.empty()) {
        if (openMode_ == kAppend)
            return Result::FromCodeText(
                ErrorCode::NotFound,
                "Descriptions file could not be found for level 0 and is necessary for appending data.", QV_HERE);
        return Result();
    }
    AlyStreamDesc desc;
    // Parsing leaves absent values alone, so this start value tells "not in the description" from
    // a given 0, which means event based.
    desc.cycleTime = INT64_MIN;
    desc.cycleTimeNs = INT64_MIN;
    {
        // The text is kept for the level's reader, which parses it again.
        QV_TRY_ASSIGN(std::string text, ReadStreamDescriptionText(path));
        QV_TRY(ParseStreamDescription(text.data(), text.size(), desc));
        // The text is moved away here, so it has to be parsed before this point.
        if (snapshot != nullptr)
            snapshot->KeepText(EntryName(path), std::move(text));
    }
    Cfg::PropertyList properties;
    QV_TRY(SerializeStreamDescription(desc, properties));
    SetProperties(properties);
    if (const Cfg::Property* windows = Cfg::FindProperty(properties_, "levelWindows")) {
        std::vector<LevelWindow> list;
        // Windows that cannot be parsed are left out and the store still opens. The same holds for
        // the block ranges below.
        if (LevelWindowsFromJson(windows->Value, list).IsOk())
            SetLevelWindows(list);
    }
    if (const Cfg::Property* ranges = Cfg::FindProperty(properties_, "blockRanges")) {
        LevelBlockRanges list;
        if (BlockRangesFromJson(ranges->Value, list).IsOk())
            SetBlockRanges(list);
    }

    AlyStreamSettings& settings = options_.settings;
    // These checks must stay ahead of the unsigned casts further down.
    QV_TRY(NotNegative(desc.dataSize, "dataSize"));
    QV_TRY(NotNegative(desc.samplesPerBuffer, "samplesPerBuffer"));
    QV_TRY(NotNegative(desc.buffersPerFile, "buffersPerFile"));
    QV_TRY(NotNegative(desc.filesInRingBuffer, "filesInRingBuffer"));
    QV_TRY(NotNegative(desc.uncompressedInterval, "uncompressedInterval"));
    SetName(desc.source);
    options_.source = desc.source;
    settings.layout = desc.layout;
    options_.systemId = desc.systemId;
    settings.dcTime = desc.dcTime;
    // In DC time a cycleTime of 10000 becomes a step of 1000000 ns, and only its low 32 bits
    // count. Otherwise the step stays 10000 in 100-ns units.
    if (desc.cycleTime != INT64_MIN) {
        // "cycleTime" is in 100-ns units whatever the time base; a DC step
        // is in nanoseconds. "cycleTimeNs", when given, replaces it below.
        step = desc.dcTime ? std::int64_t{static_cast<std::uint32_t>(desc.cycleTime)} * 100 : desc.cycleTime;
        hadCycleTime = true;
    }
    settings.dataSize = static_cast<std::uint32_t>(desc.dataSize);
    // Zero keeps the default here, unlike the neighbouring fields, where 0 is taken over.
    if (desc.samplesPerBuffer != 0)
        settings.samplesPerBuffer = static_cast<std::uint32_t>(desc.samplesPerBuffer);
    settings.CompWidth = PowerOfTwoWidth(desc.compWidth);
    options_.buffersPerFile = static_cast<std::uint32_t>(desc.buffersPerFile);
    options_.filesInRing = static_cast<std::uint32_t>(desc.filesInRingBuffer);
    settings.uncompressedInterval = static_cast<std::uint32_t>(desc.uncompressedInterval);
    if (desc.blockCompression != 0) {
        settings.blockCompression = true;
        // Method 1 stays 1, and any other value that is not 0 becomes 2.
        settings.blockCompressionMethod = desc.blockCompression == 1 ? 1 : 2;
    }
    if (!desc.version.empty())
        SetVersion(desc.version);
    if (!desc.fmtVersion.empty()) {
        // The parsed version holds the major number in the low byte and the minor one in the next:
        // 0x0201 gives major 1 and minor 2.
        const std::uint32_t version = ParseVersionText(desc.fmtVersion);
        settings.versionMajor = static_cast<std::uint8_t>(version & 0xFF);
        settings.versionMinor = static_cast<std::uint8_t>((version >> 8) & 0xFF);
    }
    if (desc.blockSize > 0)
        factor = static_cast<std::uint64_t>(desc.blockSize);
    options_.indexModeOverride = static_cast<std::uint8_t>(desc.indexMode);
    // For a stream in 100-ns units the value is only reported back. OpenPath uses it to check that
    // the cycle fits that resolution.
    if (desc.cycleTimeNs != INT64_MIN) {
        descriptionCycleNs = desc.cycleTimeNs;
        if (settings.dcTime) {
            step = desc.cycleTimeNs;
            hadCycleTime = true;
        }
    }
    // Comes last because it empties desc. Level0BaseDescription starts from this copy when the
    // description is written again.
    description_ = std::move(desc);
    return Result();
}

// Opens an existing folder for reading or appending. Values are looked for first in the level 0
// description and then, if missing, in the data files, which means opening a level early. Such a
// level stays open, and a later OpenLevel for it returns at once. Setup runs near the end, once
// step and factor are known.
Result AlyFileStore::OpenPath(const std::string& path, std::uint32_t appendFlag, bool imageReader) {
    try {
        // Only the value 1 asks for appending; anything else opens read-only.
        openMode_ = appendFlag == 1 ? kAppend : kReadOnly;
        QV_TRY(ScanFolders(path));
        FolderSnapshot* level0 = OpenSnapshot(0);
        // Store kinds and format tags run in opposite directions: kind 0 gives tag 5 and kind 5
        // gives tag 0. A change to either numbering has to be matched in the other.
        const std::uint32_t tag = 5 - (level0 != nullptr ? StoreKindFromEntries(level0->Entries())
                                                         : StoreKindFromPath(levelFolders_.front()));
        options_.format.tag = tag;
        if (tag != FileFormatTag::Analytics)
            return OpenExportFolder(tag);
        options_.format.analytics.imageReader = imageReader;
        options_.format.analytics.recoverCache = false;
        QV_TRY(MakeLevelObjects(levelFolders_.size()));
        SetLevelCount(static_cast<std::uint32_t>(levelFolders_.size()) - 1);

        AlyStreamSettings& settings = options_.settings;
        std::uint64_t factor = 0;
        std::int64_t step = kUnsetStep;
        std::int64_t descriptionCycleNs = INT64_MIN;
        bool hadCycleTime = false;
        // Version 0.0 serves as "unknown" until the description has been read, so the defaults
        // must not remain here.
        settings.versionMajor = 0;
        settings.versionMinor = 0;
        QV_TRY(ReadLevel0Description(hadCycleTime, step, descriptionCycleNs, factor));

        AlyFileReader& reader0 = *levels_.front()->reader;
        if (settings.versionMajor == 0 && settings.versionMinor == 0) {
            // The description named no format version, so the data files are asked. If there are
            // none, 1.2 is assumed.
            QV_TRY(OpenLevel(0));
            if (reader0.FileCount() != 0) {
                settings.versionMajor = reader0.VersionMajor();
                settings.versionMinor = reader0.VersionMinor();
            } else {
                settings.versionMajor = 1;
                settings.versionMinor = 2;
            }
        }

        // From here on cycleNs is in nanoseconds while step stays in the unit of the stream: a
        // step of 10000 without DC time gives 1000000 ns.
        std::int64_t cycleNs = step == kUnsetStep ? 0 : (settings.dcTime ? step : step * 100);
        // A description that gives a cycle time of 0 describes an event-based stream.
        bool cycleFree = hadCycleTime && step == 0;
        // Without a cycle time in the description the first level's files decide, and they also
        // settle the time base. With no files either, cycleNs stays 0 and the check below reports
        // the error.
        if (step == kUnsetStep || !hadCycleTime) {
            QV_TRY(OpenLevel(0));
            if (reader0.FileCount() != 0) {
                cycleNs = reader0.CycleTimeNs();
                // A zero cycle is acceptable when the files say so themselves, or when their
                // samples carry their own time stamps.
                cycleFree = cycleNs == 0 || reader0.HasSampleTimestamps();
                if (!hadCycleTime)
                    settings.dcTime = reader0.IsDcTime();
            }
            step = settings.dcTime ? cycleNs : cycleNs / 100;
        }
        if (cycleNs <= 0 && !cycleFree)
            return Result::FromCodeText(ErrorCode::NotFound,
                                        "Unable to determine level 0 stepsize: neither the description nor the level 0 "
                                        "data files provide a cycle time.",
                                        QV_HERE);
        // A cycleTimeNs of 250 leaves a remainder of 50 and is refused, since time stamps in
        // 100-ns units cannot express it. A value of 1000 passes.
        if (descriptionCycleNs != INT64_MIN && !settings.dcTime && descriptionCycleNs % 100 != 0)
            return Result::FromCodeText(ErrorCode::Mismatch,
                                        "Timestamps in 100ns resolution but cycle time is not multiple of 100ns.",
                                        QV_HERE);
        if (factor == 0) {
            factor = 16;
            if (levelFolders_.size() >= 2 && cycleNs > 0) {
                QV_TRY(OpenLevel(1));
                AlyFileReader& reader1 = *levels_[1]->reader;
                if (reader1.FileCount() != 0) {
                    // The factor is the ratio of the two cycle times: 1000000 ns on level 0 and
                    // 10000000 ns on level 1 give 10. A ratio of 1 or less says nothing useful,
                    // and the default of 16 stays. The division needs cycleNs above 0, which is
                    // checked above.
                    const std::int64_t q = reader1.CycleTimeNs() / cycleNs;
                    if (q > 1)
                        factor = static_cast<std::uint64_t>(q);
                }
            }
        }
        if (step == kUnsetStep || step == 0xFFFFFFFF)
            return Result::FromCodeText(ErrorCode::NotFound, "Unable to determine level 0 stepsize.", QV_HERE);
        // Stored in the stream's unit, whereas Setup below is given nanoseconds.
        settings.cycleTime = step;
        options_.levelFactor = static_cast<std::uint32_t>(factor);
        options_.maxLevel = LevelCount() - 1;

        QV_TRY_ASSIGN(QvKpw::SymbolAndTypeUpload upload0, ReadFolderSymbolUpload(levelFolders_[0], OpenSnapshot(0)));
        QvKpw::SymbolAndTypeUpload upload1 = MakeEmptyUpload();
        // Only the first two folders are asked for symbols. Setup gets one upload for level 0 and
        // one for level 1, the latter empty when the store has a single level.
        if (levelFolders_.size() >= 2) {
            QV_TRY_ASSIGN(upload1, ReadFolderSymbolUpload(levelFolders_[1], OpenSnapshot(1)));
        }
        Result setup = Setup(LevelCount() - 1, static_cast<std::uint64_t>(cycleNs), factor, upload0, upload1);
        if (!setup.IsOk())
            return Result::AddContext(std::move(setup), "Failed to init store symbols.", QV_HERE);
        // Must follow Setup, which fills uploads_[0].
        QV_TRY(ExtractCodecRules(uploads_[0]));
        return Result();
    } catch (...) {
        return ResultFromCurrentException();
    }
}

// Loads the codec rules of each buffer from the upload. An upload without them leaves codecRules_
// empty, and OpenCreatedLevel takes that as "no encoders".
Result AlyFileStore::ExtractCodecRules(const QvKpw::SymbolAndTypeUpload& upload) {
    codecRules_.clear();
    if (!HasCodecRulesType(upload))
        return Result();
    // Stores with codec rules are read through the image reader, whatever the caller asked for.
    // This has to be set before OpenLevel passes the option on.
    options_.format.analytics.imageReader = true;
    const std::uint32_t buffers = BufferCount(0);
    codecRules_.resize(buffers);
    for (std::uint32_t b = 0; b < buffers; ++b) {
        Result extracted = LoadCodecRulesType(upload, b, codecRules_[b]);
        if (!extracted.IsOk())
            return Result::AddContext(std::move(extracted),
                                      "Failed to extract codec rules for buffer " + std::to_string(b), QV_HERE);
    }
    return Result();
}

// Prepares a new store but opens no level: after the symbols are set up and the folder is checked,
// OpenLevel writes the first files of each level. Options and mode are set at the start because
// CreateExportFolder and the set-up steps read them.
Result AlyFileStore::CreateWriter(const std::string& path, const AlyFileStoreInfo& info, FeatureProvider* provider,
                                  IQvUnknown*) {
    try {
        SetName(info.source);
        openMode_ = kCreated;
        options_ = info;
        if (info.format.tag != FileFormatTag::Analytics)
            return CreateExportFolder(path, info);
        const std::uint32_t count = info.maxLevel + 1;
        // A maxLevel of 4294967295 wraps count to 0, which is caught here before any list is sized
        // by it.
        if (count == 0)
            return Result::FromCodeText(ErrorCode::InvalidParameter, "Too many store levels.", QV_HERE);
        // The names stay empty until the target folder has been checked. Only the number of levels
        // matters to the steps in between.
        levelFolders_.assign(count, std::string());
        QV_TRY(MakeLevelObjects(count));
        QV_TRY(TransformSymbols(info.maxLevel, static_cast<std::uint64_t>(info.settings.CycleTimeNs()),
                                info.levelFactor, info.featureSymbols, info.typeEntries, provider));
        SetLevelWindows(info.levelWindows);
        SetBlockRanges(info.blockRanges);
        options_.settings.dataSize = DataSize(0);

        QV_TRY_ASSIGN(const bool exists, PathExists(FilePath(path)));
        if (!exists) {
            Result created = CreateDirectories(FilePath(path));
            if (!created.IsOk())
                return Result::AddContext(std::move(created), "Failed to create directories.", QV_HERE);
        }
        // A folder counts as taken when it holds a symbol upload file. A check that fails counts
        // as free.
        auto holdsStore = [](const std::string& folder) {
            ResultOr<bool> found = PathExists(FilePath(folder + "/" + kAlyUploadFileName));
            return found.IsOk() && *found;
        };
        const Result exists70F = Result::FromCodeText(
            ErrorCode::AlreadyExists,
            "Unable to create file for writing, because a file already exists in the directory.", QV_HERE);
        // The root is tested even if the data will go into level folders, so that both layouts do
        // not end up in one folder.
        if (holdsStore(path))
            return exists70F;
        // With maxLevel 2 the folders are path/L0, path/L1 and path/L2. The levelFolders option
        // gives even a single level its own folder L0, instead of the root.
        if (info.maxLevel > 0 || info.format.analytics.levelFolders) {
            for (std::uint32_t level = 0; level < count; ++level) {
                levelFolders_[level] = path + "/L" + std::to_string(level);
                if (holdsStore(levelFolders_[level]))
                    return exists70F;
            }
        } else {
            levelFolders_[0] = path;
        }
        // An upload that carries codec rules asks for codec compression.
        QV_TRY(ExtractCodecRules(uploads_[0]));
        return Result();
    } catch (...) {
        return ResultFromCurrentException();
    }
}

// Starts from the description that was read, so fields not set below survive an append. The rest
// follows the current state of the store, and once the level 0 writer is open its settings win
// over the options.
AlyStreamDesc AlyFileStore::Level0BaseDescription() const {
    AlyStreamDesc base = description_;
    base.level = 0;
    base.version = version_;
    base.blockSize = static_cast<std::int32_t>(factor_);
    std::uint8_t major = options_.settings.versionMajor;
    std::uint8_t minor = options_.settings.versionMinor;
    if (!levels_.empty() && levels_.front()->writer && levels_.front()->writer->HasPath()) {
        const AlyStreamSettings& written = levels_.front()->writer->Settings();
        major = written.versionMajor;
        minor = written.versionMinor;
        base.blockCompression =
            written.blockCompression ? static_cast<std::int32_t>(written.blockCompressionMethod) : 0;
        // Only a newly created store takes the offset from its writer. A continued one keeps the
        // offset its description already had.
        if (openMode_ == kCreated)
            base.utcTimeOffs = levels_.front()->writer->UtcTimeOffset();
    }
    base.fmtVersion = VersionText(major, minor);
    // IndexMode is not declared const, but it only reads the options, so the cast changes nothing
    // in the object.
    base.indexMode = const_cast<AlyFileStore*>(this)->IndexMode();
    return base;
}

// Writes the level 0 description through its writer. Right after creation it is called without the
// store's properties, and on sync and close with them. Level windows and block ranges go in either
// way if there are any. The writer must still be open, so CloseLevel calls this before closing it.
Result AlyFileStore::FinishLevel0Writer(bool storeProperties) {
    AlyFile& level = *levels_.front();
    Cfg::PropertyList properties;
    if (storeProperties)
        properties = properties_;
    auto set = [&properties](const char* name, const std::string& value) {
        Cfg::SetProperty(properties, Cfg::Property(std::string(name), value), true, true);
    };
    if (!levelWindows_.empty())
        set("levelWindows", LevelWindowsToJson(levelWindows_));
    if (!blockRanges_.empty())
        set("blockRanges", BlockRangesToJson(blockRanges_));
    const AlyStreamDesc base = Level0BaseDescription();
    return level.writer->WriteDescription(properties, &base);
}

Result AlyFileStore::OpenCreatedLevel(std::uint32_t level) {
    AlyFile& object = *levels_[level];
    // A copy, because the loop below scales the values for this level while options_ must keep
    // those of level 0.
    AlyFileWriterOptions writerOptions = options_;
    AlyStreamSettings& settings = writerOptions.settings;
    settings.dataSize = DataSize(level);
    // Each level up multiplies the cycle and divides the buffer length by the factor. With 10000,
    // 4096 samples and factor 16, level 2 gets a cycle of 2560000 and 16 samples per buffer; level
    // 4 would get 0 samples and is raised to 1 below.
    for (std::uint32_t n = 0; n < level; ++n) {
        settings.cycleTime = static_cast<std::int64_t>(static_cast<std::uint64_t>(settings.cycleTime) * factor_);
        settings.samplesPerBuffer = static_cast<std::uint32_t>(settings.samplesPerBuffer / factor_);
    }
    // A level whose buffers would hold no sample could never be written.
    if (settings.samplesPerBuffer == 0)
        settings.samplesPerBuffer = 1;
    const std::uint32_t kind = KindOf(level);
    Result offsets = AlyInitOffsets(uploads_[kind], settings.Offsets);
    if (!offsets.IsOk())
        return Result::AddContext(std::move(offsets), "Unable to initialize dynamic symbol offsets.", QV_HERE);
    // Encoders left from an earlier open of this level must not be mixed with the new ones.
    settings.encoders.clear();
    object.encoders.clear();
    if (!codecRules_.empty()) {
        // Setting up the encoders can change the upload, so it works on a copy that is installed
        // as the store's upload only once it is complete.
        QvKpw::SymbolAndTypeUpload augmented = CopyUpload(uploads_[kind]);
        std::vector<Cfg::Type> used;
        QV_TRY(SetupCodecEncoders(settings, augmented, object.encoders, used, codecRules_));
        Result installed = SetSymbolUpload(kind, augmented);
        if (!installed.IsOk())
            return Result::AddContext(std::move(installed), "Failed to update upload with codec rules.", QV_HERE);
    }
    // The first bytes of the upload's digest, as many as a GUID has, become the layout identifier.
    // It is taken after the codec rules are installed, so that it belongs to the upload written to
    // disk below.
    if (const QvKpw::UploadHeader* header = uploads_[kind].Header())
        std::memcpy(&settings.layout, header->digest, sizeof(GUID));
    QV_TRY(object.writer->Open(levelFolders_[level], writerOptions));
    QV_TRY(object.writer->WriteSymbolUpload(uploads_[kind]));
    if (level == 0) {
        // The format version is the one the writer settled on, so the store takes it back from
        // there. This has to come before the description is written.
        options_.settings.versionMajor = object.writer->Settings().versionMajor;
        options_.settings.versionMinor = object.writer->Settings().versionMinor;
        return FinishLevel0Writer(false);
    }
    return object.writer->WriteDescription({}, nullptr);
}

// Opens the writer before the reader, so that the reader finds the files a created or continued
// level has just got. Opening a level that is already open succeeds without doing anything, which
// OpenPath relies on. If a step fails, the guard closes what was opened before the error is
// returned.
Result AlyFileStore::OpenLevel(std::uint32_t level) {
    try {
        if (exportStore_) {
            if (level >= LevelCount())
                return Result::FromCodeText(ErrorCode::OutOfRange, "Level index is out of range.", QV_HERE);
            return exportStore_->OpenLevel(level);
        }
        if (level >= LevelCount() || level >= levels_.size())
            return Result::FromCodeText(ErrorCode::OutOfRange, "Level index is out of range.", QV_HERE);
        if (HasLevelData(level))
            return Result();
        AlyFile& object = *levels_[level];
        LevelGuard guard(object, IsWritable());
        // What the open found serves a read-only open alone: a writer's open
        // may change the folders.
        if (openMode_ != kReadOnly)
            openSnapshots_.clear();
        if (openMode_ == kAppend) {
            QV_TRY(object.writer->OpenAppend(levelFolders_[level]));
        } else if (openMode_ == kCreated) {
            QV_TRY(OpenCreatedLevel(level));
        }
        // The context is thrown away; the call only proves that offsets can be set up from this
        // upload, so that a bad one fails here with the level named.
        StreamDecoderContext check;
        {
            UploadView upload = GetSymbolUpload(level);
            Result checked = InitStreamOffsets(check, *upload);
            if (!checked.IsOk())
                return Result::AddContext(
                    std::move(checked),
                    StoreText::LevelMessage("Failed to initialize reader options for level ", level), QV_HERE);
        }
        const AlyStoreOptions& analytics = options_.format.analytics;
        std::shared_ptr<FolderSnapshot> snapshot;
        // Moved out, so a listing serves one open only, and a level opened again reads its folder
        // afresh. The local pointer keeps the listing alive during the reader's open. In a
        // writable store the list was cleared above and the reader gets null.
        if (level < openSnapshots_.size())
            snapshot = std::move(openSnapshots_[level]);
        QV_TRY(object.reader->Open(levelFolders_[level], analytics.imageReader, options_.useMemoryMap,
                                   options_.mapChunkSize, analytics.recoverCache, snapshot.get()));
        // A created store takes over its properties as they were read back from the description
        // just written.
        if (openMode_ == kCreated && level == 0)
            SetProperties(object.reader->Properties());
        guard.Done();
        return Result();
    } catch (...) {
        return ResultFromCurrentException();
    }
}

// Closing a level that is out of range or not open is no error, which lets the destructor go over
// all levels. For level 0 of a writable store the description is written first, while the writer
// can still supply its settings.
Result AlyFileStore::CloseLevel(std::uint32_t level) {
    try {
        if (exportStore_) {
            if (level >= LevelCount())
                return Result();
            if (IsWritable() && level == 0 && HasLevelData(0))
                QV_TRY(WriteExportFolderDescription(true));
            return exportStore_->CloseLevel(level);
        }
        if (level >= LevelCount() || level >= levels_.size() || !HasLevelData(level))
            return Result();
        AlyFile& object = *levels_[level];
        if (IsWritable()) {
            if (level == 0)
                QV_TRY(FinishLevel0Writer(true));
            QV_TRY(object.writer->Close());
            // Released only after the writer has closed, starting with the last one made.
            while (!object.encoders.empty())
                object.encoders.pop_back();
        }
        return object.reader->Close();
    } catch (...) {
        return ResultFromCurrentException();
    }
}

// Makes written samples durable and lets the reader see them while the level stays open. Unlike
// CloseLevel, it reports an error for a level that is not open, but it too ignores one out of
// range.
Result AlyFileStore::SyncLevel(std::uint32_t level) {
    try {
        if (exportStore_) {
            if (level >= LevelCount())
                return Result();
            if (!HasLevelData(level))
                return LevelError(ErrorCode::InvalidState, "Level ", level, " is not open.", QV_HERE);
            if (IsWritable() && level == 0)
                QV_TRY(WriteExportFolderDescription(true));
            return exportStore_->SyncLevel(level);
        }
        if (level >= LevelCount() || level >= levels_.size())
            return Result();
        if (!HasLevelData(level))
            return LevelError(ErrorCode::InvalidState, "Level ", level, " is not open.", QV_HERE);
        const std::shared_ptr<AlyFile>& object = levels_[level];
        if (IsWritable()) {
            if (level == 0)
                QV_TRY(FinishLevel0Writer(true));
            // The pending buffer goes to disk too, so that synced samples are
            // durable and visible to readers.
            Deleter deleter(object);
            // Flushing may remove a file from the ring, so the reader has to be told through the
            // deleter before it is refreshed below.
            QV_TRY(object->writer->FlushFinal(&deleter));
            // The description is the one the writer wrote: not read again.
            const std::string& written = object->writer->WrittenDescriptionText();
            // With text from the writer, the reader refreshes its files only and takes the
            // description from memory. Without it, as in a read-only store, the last line
            // refreshes both.
            if (!written.empty()) {
                QV_TRY(object->reader->Refresh(false));
                return object->reader->UseDescriptionText(written);
            }
        }
        return object->reader->Refresh(true);
    } catch (...) {
        return ResultFromCurrentException();
    }
}

bool AlyFileStore::IsEventBased() { return options_.settings.IsEventBased(); }

QvMeasSrv::IndexMode AlyFileStore::IndexMode() {
    // A mode given by the description or the creator goes first. Without one, event-based streams
    // may repeat an index, and all others are taken as evenly spaced.
    if (options_.indexModeOverride != 0)
        return static_cast<QvMeasSrv::IndexMode>(options_.indexModeOverride);
    return IsEventBased() ? QvMeasSrv::IndexMode::NonDecreasing : QvMeasSrv::IndexMode::Equidistant;
}

// The test for "this level is open" that the other methods build on. A writable store needs reader
// and writer open together, a read-only one just the reader.
bool AlyFileStore::HasLevelData(std::uint32_t level) {
    if (exportStore_)
        return level < LevelCount() && exportStore_->HasLevelData(level);
    if (level >= LevelCount() || level >= levels_.size())
        return false;
    const AlyFile& object = *levels_[level];
    if (!object.reader || !object.reader->HasPath())
        return false;
    if (!IsWritable())
        return true;
    return object.writer && object.writer->HasPath();
}

bool AlyFileStore::IsLevelReaderOpen(std::uint32_t level) {
    if (exportStore_)
        return HasLevelData(level) && exportStore_->IsLevelReaderOpen(level);
    return HasLevelData(level) && levels_[level]->reader->HasPath();
}

// Gives 0 for a level that is not open, as do the time getters below, so they may be called at any
// moment.
std::uint32_t AlyFileStore::SampleCount(std::uint32_t level) {
    if (exportStore_)
        return HasLevelData(level) ? exportStore_->SampleCount(level) : 0;
    return HasLevelData(level) ? levels_[level]->reader->TotalSampleCount() : 0;
}

std::int64_t AlyFileStore::GetLastTime(std::uint32_t level) {
    if (exportStore_)
        return HasLevelData(level) ? exportStore_->GetLastTime(level) : 0;
    return HasLevelData(level) ? levels_[level]->reader->LastTime() : 0;
}

std::int64_t AlyFileStore::GetFirstTime(std::uint32_t level) {
    if (exportStore_)
        return HasLevelData(level) ? exportStore_->GetFirstTime(level) : 0;
    return HasLevelData(level) ? levels_[level]->reader->FirstTime() : 0;
}

std::int64_t AlyFileStore::GetCoveredStart(std::uint32_t level) {
    if (exportStore_)
        return HasLevelData(level) ? exportStore_->GetCoveredStart(level) : 0;
    return HasLevelData(level) ? levels_[level]->reader->CoveredStart() : 0;
}

std::int64_t AlyFileStore::GetCoveredStop(std::uint32_t level) {
    if (exportStore_)
        return HasLevelData(level) ? exportStore_->GetCoveredStop(level) : 0;
    return HasLevelData(level) ? levels_[level]->reader->CoveredStop() : 0;
}

Result AlyFileStore::WidenCoveredRange(std::int64_t time) {
    if (!IsEventBased())
        return Result::FromCodeText(ErrorCode::ServiceNotSupported,
                                    "A covered index range only applies to event based stores.", QV_HERE);
    // The writers keep indexes in the stream's own time base.
    const std::int64_t stop = options_.settings.dcTime ? time : DcTimeToFileTime(time);
    if (exportStore_)
        return Result::FromCodeText(ErrorCode::ServiceNotSupported,
                                    "A covered index range is not kept in files of this format.", QV_HERE);
    // Levels without an open writer are passed over. A failure stops the loop, and levels handled
    // before it stay widened.
    for (std::uint32_t level = 0; level < LevelCount() && level < levels_.size(); ++level) {
        if (!HasLevelData(level) || !levels_[level]->writer || !levels_[level]->writer->HasPath())
            continue;
        Result r = levels_[level]->writer->WidenCoveredInterval(stop);
        if (!r.IsOk())
            return Result::AddContext(
                std::move(r), StoreText::LevelMessage("Failed to widen covered range of level ", level), QV_HERE);
    }
    return Result();
}

// A level above the highest one is ignored without an error, even in a read-only store, as that
// test comes first. A level that exists but is not open is an error.
Result AlyFileStore::AddSample(std::uint32_t level, const IDataSample& sample) {
    try {
        if (level >= LevelCount())
            return Result();
        if (!IsWritable())
            return Result::FromCodeText(ErrorCode::AccessNotPermitted, "Store is not writable.", QV_HERE);
        if (!HasLevelData(level))
            return LevelError(ErrorCode::InvalidState, "Level ", level, " is not open for writing.", QV_HERE);
        // The format store converts the DC time stamp into its own time base.
        if (exportStore_)
            return exportStore_->AddSample(level, sample);
        // Presents the sample with its time stamp in the stream's own time base, which the writer
        // expects.
        DcDataSample converted(sample, options_.settings.dcTime);
        // Adding a sample can make the writer delete an old file of the ring, and the reader then
        // has to forget it.
        Deleter deleter(levels_[level]);
        return levels_[level]->writer->AddSample(converted, &deleter);
    } catch (...) {
        return ResultFromCurrentException();
    }
}

// Adds a ready sample image without wrapping it in a sample object. A result of false means that
// the image was not taken, for example by an export store, a read-only store or a closed level. It
// is not an error, so the caller can use another way.
ResultOr<bool> AlyFileStore::AddImage(std::uint32_t level, const void* image, std::uint32_t size, std::int64_t dcTime) {
    try {
        // What AddSample checks through HasLevelData, for a level of files.
        if (exportStore_ || openMode_ == kReadOnly || level >= LevelCount() || level >= levels_.size())
            return false;
        AlyFile& object = *levels_[level];
        // OpenLevel opens the writer before the reader, so in a writable store a reader with a
        // path stands for an open level.
        if (!object.writer || !object.reader || !object.reader->HasPath())
            return false;
        // As DcDataSample hands the time stamp to the writer.
        const std::int64_t index = options_.settings.dcTime ? dcTime : DcTimeToFileTime(dcTime);
        Deleter deleter(levels_[level]);
        return object.writer->AddImage(image, size, index, &deleter);
    } catch (...) {
        return ResultFromCurrentException();
    }
}

// Unlike AddSample, a level out of range is an error here, because HasLevelData gives false for
// it.
Result AlyFileStore::AddSamples(std::uint32_t level, IDataReader& reader) {
    try {
        if (!IsWritable())
            return Result::FromCodeText(ErrorCode::AccessNotPermitted, "Store is not writable.", QV_HERE);
        if (!HasLevelData(level))
            return LevelError(ErrorCode::InvalidState, "Level ", level, " is not open for writing.", QV_HERE);
        if (exportStore_)
            return exportStore_->AddSamples(level, reader);
        Deleter deleter(levels_[level]);
        return levels_[level]->writer->WriteSamples(reader, &deleter);
    } catch (...) {
        return ResultFromCurrentException();
    }
}

Result AlyFileStore::ReadSamples(std::uint32_t level, std::int64_t from, std::int64_t to, std::int32_t step,
                                 IDataSink& sink, std::uint32_t includePreceding) {
    try {
        // An empty range, a step of 0 or a level that does not exist delivers no samples and
        // succeeds. These tests come before the one for an open level.
        if (from > to || step == 0 || level >= LevelCount())
            return Result();
        if (!HasLevelData(level))
            return LevelError(ErrorCode::InvalidState, "Level ", level, " is not open for reading.", QV_HERE);
        if (exportStore_)
            return exportStore_->ReadSamples(level, from, to, step, sink, includePreceding);
        // Only failure matters here; the flag that the reader returns on success is dropped.
        ResultOr<bool> read = levels_[level]->reader->ReadRange(from, to, step, sink, includePreceding != 0);
        return read.IsOk() ? Result() : std::move(read).TakeResult();
    } catch (...) {
        return ResultFromCurrentException();
    }
}

Result AlyFileStore::ReadSamplesAt(std::uint32_t level, std::int64_t start, std::int32_t count, std::int32_t step,
                                   IDataSink& sink, std::uint32_t flag) {
    try {
        // Also protects the unsigned cast below: a count of -1 would otherwise ask for 4294967295
        // samples. The flag parameter reaches export stores only.
        if (count <= 0 || level >= LevelCount())
            return Result();
        if (!HasLevelData(level))
            return LevelError(ErrorCode::InvalidState, "Level ", level, " is not open for reading.", QV_HERE);
        if (exportStore_)
            return exportStore_->ReadSamplesAt(level, start, count, step, sink, flag);
        ResultOr<bool> read = levels_[level]->reader->ReadCount(start, static_cast<std::uint32_t>(count), step, sink);
        return read.IsOk() ? Result() : std::move(read).TakeResult();
    } catch (...) {
        return ResultFromCurrentException();
    }
}

// ---- set-up hooks ---------------------------------------------------------------------------

Result AlyFileStore::InitDynamicSymbols(std::uint32_t kind, const std::vector<Cfg::Symbol>& symbols) {
    // Counterpart of SetSymbols, which replaces dynamic symbols before they are stored: here they
    // are restored before the base class sees them. The work is done on a copy, as the caller's
    // list is const.
    std::vector<Cfg::Symbol> copy = symbols;
    QV_TRY(AlyRestoreDynamicSymbols(copy, nullptr));
    return StoreImpl::InitDynamicSymbols(kind, copy);
}

Result AlyFileStore::SetSymbolUpload(std::uint32_t kind, const QvKpw::SymbolAndTypeUpload& upload) {
    QV_TRY(StoreImpl::SetSymbolUpload(kind, upload));
    // The offsets depend on the upload just installed, so they are computed again on each change.
    // OpenCreatedLevel counts on this when it installs an upload extended by codec rules.
    std::vector<std::uint32_t> offsets;
    QV_TRY(AlyInitOffsets(uploads_[KindOf(kind)], offsets));
    SetSymbolOffsets(kind, offsets);
    return Result();
}

Result AlyFileStore::SetSymbols(std::uint32_t kind, const std::vector<Cfg::Symbol>& symbols,
                                const std::vector<TypeEntryPtr>& typeEntries) {
    // Dynamic symbols are replaced first, so that the base class works with the form the files
    // use.
    std::vector<Cfg::Symbol> copy = symbols;
    QV_TRY(AlyReplaceDynamicSymbols(copy, nullptr));
    return StoreImpl::SetSymbols(kind, copy, typeEntries);
}

Result AlyFileStore::SetFeatureSymbols(const std::vector<FeatureSymbol>& featureSymbols) {
    QV_TRY(StoreImpl::SetFeatureSymbols(featureSymbols));
    // Runs on the base class's stored list, not on the argument, so it has to follow the base
    // call. LoadFeatureSymbols does the same for symbols read from uploads.
    return RestoreFeatureInputSymbols(featureSymbols_);
}

Result AlyFileStore::LoadFeatureSymbols(const QvKpw::SymbolAndTypeUpload& dataUpload,
                                        const QvKpw::SymbolAndTypeUpload& secondUpload) {
    QV_TRY(StoreImpl::LoadFeatureSymbols(dataUpload, secondUpload));
    return RestoreFeatureInputSymbols(featureSymbols_);
}

}  // namespace QvMeasSrv
