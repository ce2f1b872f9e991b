// Folder walks shared by the analytics writer, reader and store.
#pragma once

#include <functional>
#include <string>
#include <string_view>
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

// The symbol upload of the first ".qsx" file of the folder, found from one
// listing without a status query per entry (refused as a missing or empty
// folder, or a folder without one, is).
ResultOr<QvKpw::SymbolAndTypeUpload> ReadFolderSymbolUpload(const std::string& folder);

// folder + "/Analytics.qdx" when it exists, else the first ".qdx" file of
// the folder, else an empty path.
ResultOr<std::string> FindDescriptionFile(const std::string& folder);

}  // namespace QvMeasSrv
