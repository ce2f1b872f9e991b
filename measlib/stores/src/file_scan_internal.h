// Folder walks shared by the analytics writer, reader and store.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "measlib/foundation/file_path.h"
#include "measlib/foundation/result.h"
#include "measlib/model/symbol_upload.h"

namespace QvMeasSrv {

// Every regular file of the folder (not below it), in listing order, whose
// extension is exactly `extension` and which holds at least 32 bytes.
// "Failed to create directory iterator." and "Failed to get file size." go
// in front of the file layer's failures; the callback's failure ends the walk.
Result ForEachDataFile(const std::string& folder, const char* extension,
                       const std::function<Result(const FilePath& path)>& callback);

// The first entry of the folder with the extension (regular files and other
// entries alike, as listed); an empty path when there is none.
ResultOr<std::string> FindFirstWithExtension(const std::string& folder, const char* extension);

// One entry of a folder listing: its name and whether the listing reports
// it as a symbolic link or does not tell its type (the caller asks for the
// entry's status only then).
struct FolderEntry {
    std::string name;
    bool linkOrUnknown = false;
};

// The entries of the folder (not "." and ".."), in listing order, from one
// read of the folder and no status query per entry.
ResultOr<std::vector<FolderEntry>> ListFolder(const std::string& folder);

// The extension of an entry name as the path classes give it (".qbx" of
// "a.qbx"; none for ".qbx" itself).
std::string_view NameExtension(std::string_view name) noexcept;

// A data file's name without its extension, and its running number: a file
// started where another of the same name was ends in "_" and the number (0
// for a name without one). Pairs of one name order as the files were started.
std::pair<std::string_view, std::uint64_t> NameAndRunningNumber(std::string_view name);

// One folder as an open found it: the entries of one listing, and the
// symbol upload and description texts the open read from it, so that the
// open's later steps neither list the folder nor read those files again. It
// serves one open only: a later look at the folder lists it afresh.
class FolderSnapshot {
  public:
    // Lists the folder (failures as ListFolder's).
    static ResultOr<std::shared_ptr<FolderSnapshot>> Take(const std::string& folder);
    FolderSnapshot(std::string folder, std::vector<FolderEntry> entries)
        : folder_(std::move(folder)), entries_(std::move(entries)) {}

    const std::string& Folder() const noexcept { return folder_; }
    const std::vector<FolderEntry>& Entries() const noexcept { return entries_; }
    // The path of the first entry with the extension, as
    // FindFirstWithExtension gives it; empty when there is none.
    std::string FirstWithExtension(const char* extension) const;
    // Whether the named entry exists as a status query by name tells: a
    // link (or an entry of untold type) is asked.
    ResultOr<bool> Exists(std::string_view name) const;
    // What the open read from the named entry, or null.
    const std::string* KeptText(std::string_view name) const;
    void KeepText(std::string_view name, std::string text);
    const QvKpw::SymbolAndTypeUpload* KeptUpload(std::string_view name) const;
    void KeepUpload(std::string_view name, const QvKpw::SymbolAndTypeUpload& upload);

  private:
    std::string folder_;
    std::vector<FolderEntry> entries_;
    std::map<std::string, std::string, std::less<>> texts_;
    std::map<std::string, QvKpw::SymbolAndTypeUpload, std::less<>> uploads_;
};

// The name part of a path the folder's entries are spelled with (the part
// after the last separator).
std::string_view EntryName(std::string_view path) noexcept;

// The symbol upload of the first ".qsx" file of the folder, found from one
// listing without a status query per entry (refused as a missing or empty
// folder, or a folder without one, is). With a snapshot of the folder, its
// listing serves and the upload read is kept in it.
ResultOr<QvKpw::SymbolAndTypeUpload> ReadFolderSymbolUpload(const std::string& folder,
                                                            FolderSnapshot* snapshot = nullptr);

// folder + "/Analytics.qdx" when it exists, else the first ".qdx" file of
// the folder, else an empty path. With a snapshot of the folder, its listing
// serves.
ResultOr<std::string> FindDescriptionFile(const std::string& folder, const FolderSnapshot* snapshot = nullptr);

}  // namespace QvMeasSrv
