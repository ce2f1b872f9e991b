/*
 * Lists folders and finds the data, symbol and description files in them by extension.
 * ForEachDataFile walks with the directory iterator and checks type and size, while ListFolder
 * reads names through readdir without a status query per entry. The two finders, FolderSnapshot
 * and the readers at the end build on ListFolder. A snapshot holds one such listing plus texts and
 * uploads stored in it, so later steps that are handed the snapshot reuse them in place of the
 * disk.
 */
#include <dirent.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "file_scan_internal.h"
#include "measlib/foundation/directory_walk.h"
#include "measlib/foundation/error_codes.h"
#include "measlib/foundation/file_system.h"
#include "measlib/model/upload_builder.h"
#include "measlib/stores/store_impl.h"
#include "measlib/stores/aly_file_writer.h"

namespace QvMeasSrv {

namespace {

ResultOr<DirectoryIterator> OpenListing(const std::string& folder) {
    ResultOr<DirectoryIterator> it = DirectoryIteratorOpen(FilePath(folder), 0);
    if (!it.IsOk())
        return Result::AddContext(std::move(it).TakeResult(), "Failed to create directory iterator.", QV_HERE);
    return it;
}

}  // namespace

Result ForEachDataFile(const std::string& folder, const char* extension,
                       const std::function<Result(const FilePath& path)>& callback) {
    QV_TRY_ASSIGN(DirectoryIterator it, OpenListing(folder));
    while (!it.AtEnd()) {
        const DirectoryEntry entry = *it;
        // The extension is compared before the file is queried, so entries with another extension
        // cost no type or size query.
        if (entry.Path().Extension().Text() == extension) {
            QV_TRY_ASSIGN(const bool regular, IsRegularFile(entry));
            if (regular) {
                ResultOr<std::uint64_t> size = FileSize(entry.Path());
                if (!size.IsOk())
                    return Result::AddContext(std::move(size).TakeResult(), "Failed to get file size.", QV_HERE);
                // A shorter file is passed over silently and the walk goes on: 31 bytes are
                // skipped, 32 reach the callback.
                if (*size >= 32)
                    QV_TRY(callback(entry.Path()));
            }
        }
        QV_TRY(it.Increment());
    }
    return Result();
}

ResultOr<std::vector<FolderEntry>> ListFolder(const std::string& folder) {
    // An embedded NUL would end the c_str() text early and open a different folder than the one
    // named.
    if (folder.empty() || folder.find('\0') != std::string::npos)
        return Result::FromCodeText(ErrorCode::InvalidParameter, "Unsafe file path rejected.", QV_HERE);
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr)
        return Result::AddContext(Result::FromOsError(errno, "Cannot open folder '" + folder + "'."),
                                  "Failed to create directory iterator.", QV_HERE);
    std::vector<FolderEntry> entries;
    for (;;) {
        // readdir returns null both at the end and on failure, and errno alone tells them apart.
        // It is cleared before each read because the loop body may have changed it.
        errno = 0;
        const dirent* entry = ::readdir(dir);
        if (entry == nullptr)
            break;
        if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0)
            continue;
        // The name is copied into the entry, since d_name may be overwritten by the next readdir.
        entries.push_back(FolderEntry{entry->d_name, entry->d_type == DT_LNK || entry->d_type == DT_UNKNOWN});
    }
    // Saved before closedir, which may set errno itself.
    const int error = errno;
    ::closedir(dir);
    if (error != 0)
        return Result::AddContext(Result::FromOsError(error, "Cannot read folder '" + folder + "'."),
                                  "Failed to create directory iterator.", QV_HERE);
    return entries;
}

// "a_12.qbx" gives {"a", 12}, and "a.qbx" gives {"a", 0}. The returned name is a view into the
// argument, so the caller's text must outlive it.
std::pair<std::string_view, std::uint64_t> NameAndRunningNumber(std::string_view name) {
    const std::size_t dot = name.rfind('.');
    if (dot != std::string_view::npos)
        name = name.substr(0, dot);
    const std::size_t bar = name.rfind('_');
    // The length counts the bar itself, so at most ten digits are read and the sum below cannot
    // overflow. "a_" and longer tails stay part of the name with number 0.
    if (bar == std::string_view::npos || bar + 1 == name.size() || name.size() - bar > 11)
        return {name, 0};
    std::uint64_t number = 0;
    for (std::size_t i = bar + 1; i < name.size(); ++i) {
        // One character that is no digit makes the whole tail part of the name: "a_1b" gives
        // {"a_1b", 0}.
        if (name[i] < '0' || name[i] > '9')
            return {name, 0};
        number = number * 10 + static_cast<std::uint64_t>(name[i] - '0');
    }
    return {name.substr(0, bar), number};
}

std::string_view NameExtension(std::string_view name) noexcept {
    if (name == "." || name == "..")
        return {};
    const std::size_t dot = name.rfind('.');
    // A leading dot starts a hidden name, not an extension. "a.b.qbx" gives ".qbx", and "a." gives
    // ".".
    if (dot == std::string_view::npos || dot == 0)
        return {};
    return name.substr(dot);
}

ResultOr<std::string> FindFirstWithExtension(const std::string& folder, const char* extension) {
    // One read of the folder, no status query per entry; the path spelled as
    // a folder walk spells it.
    QV_TRY_ASSIGN(const std::vector<FolderEntry> entries, ListFolder(folder));
    // The listing is not sorted, so with several matches the one the system lists first wins.
    for (const FolderEntry& entry : entries)
        if (NameExtension(entry.name) == extension)
            return (FilePath(folder) / entry.name).Text();
    return std::string();
}

ResultOr<std::shared_ptr<FolderSnapshot>> FolderSnapshot::Take(const std::string& folder) {
    QV_TRY_ASSIGN(std::vector<FolderEntry> entries, ListFolder(folder));
    return std::make_shared<FolderSnapshot>(folder, std::move(entries));
}

std::string FolderSnapshot::FirstWithExtension(const char* extension) const {
    for (const FolderEntry& entry : entries_)
        if (NameExtension(entry.name) == extension)
            return (FilePath(folder_) / entry.name).Text();
    return std::string();
}

ResultOr<bool> FolderSnapshot::Exists(std::string_view name) const {
    for (const FolderEntry& entry : entries_) {
        // Names are compared exactly. A name that is not in the listing is answered without asking
        // the disk, even if it was created since.
        if (entry.name != name)
            continue;
        // A link may point at nothing, so for it the listing proves too little and the path itself
        // is queried; that query's failure goes to the caller.
        if (!entry.linkOrUnknown)
            return true;
        return PathExists(FilePath(folder_ + "/" + entry.name));
    }
    return false;
}

const std::string* FolderSnapshot::KeptText(std::string_view name) const {
    // The map compares with std::less<>, so the view is looked up without building a string. The
    // pointer refers to the kept text itself, and a later KeepText under the same name changes it.
    const auto it = texts_.find(name);
    return it != texts_.end() ? &it->second : nullptr;
}

void FolderSnapshot::KeepText(std::string_view name, std::string text) {
    texts_.insert_or_assign(std::string(name), std::move(text));
}

const QvKpw::SymbolAndTypeUpload* FolderSnapshot::KeptUpload(std::string_view name) const {
    const auto it = uploads_.find(name);
    return it != uploads_.end() ? &it->second : nullptr;
}

void FolderSnapshot::KeepUpload(std::string_view name, const QvKpw::SymbolAndTypeUpload& upload) {
    // The snapshot takes its own copy, so the caller goes on owning the upload it passed.
    uploads_.insert_or_assign(std::string(name), CopyUpload(upload));
}

std::string_view EntryName(std::string_view path) noexcept {
    const std::size_t slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// Without a snapshot the folder is checked and listed here. With one, the upload is looked up
// under the found file's name first, and the disk is read only when none is kept yet.
ResultOr<QvKpw::SymbolAndTypeUpload> ReadFolderSymbolUpload(const std::string& folder, FolderSnapshot* snapshot) {
    if (folder.empty())
        return Result::FromCodeText(ErrorCode::InvalidParameter, "Directory name is empty.", QV_HERE);
    if (snapshot == nullptr) {
        QV_TRY_ASSIGN(const bool exists, PathExists(FilePath(folder)));
        if (!exists)
            return Result::FromCodeText(ErrorCode::InvalidParameter, "Directory does not exist.", QV_HERE);
    }
    // The folder was listed for the snapshot: it exists.
    ResultOr<std::string> found = snapshot != nullptr ? ResultOr<std::string>(snapshot->FirstWithExtension(".qsx"))
                                                      : FindFirstWithExtension(folder, ".qsx");
    if (!found.IsOk())
        return Result::AddContext(std::move(found).TakeResult(), "Failed to create directory iterator.", QV_HERE);
    if (found->empty())
        return Result::FromCodeText(ErrorCode::NotFound, "Directory does not contain symbol file.", QV_HERE);
    if (snapshot != nullptr)
        if (const QvKpw::SymbolAndTypeUpload* kept = snapshot->KeptUpload(EntryName(*found)))
            return CopyUpload(*kept);
    ResultOr<QvKpw::SymbolAndTypeUpload> read = ReadSymbolUploadFile(*found);
    // Only a successful read is kept, so a failed one is tried again by the next call with this
    // snapshot.
    if (read.IsOk() && snapshot != nullptr)
        snapshot->KeepUpload(EntryName(*found), *read);
    return read;
}

ResultOr<std::string> FindDescriptionFile(const std::string& folder, const FolderSnapshot* snapshot) {
    const std::string path = folder + "/" + kAlyDescriptionFileName;
    // The fixed name is tried first, so it wins over another ".qdx" file that is listed earlier.
    QV_TRY_ASSIGN(const bool exists,
                  snapshot != nullptr ? snapshot->Exists(kAlyDescriptionFileName) : PathExists(FilePath(path)));
    if (exists)
        return path;
    if (snapshot != nullptr)
        return snapshot->FirstWithExtension(".qdx");
    return FindFirstWithExtension(folder, ".qdx");
}

}  // namespace QvMeasSrv
