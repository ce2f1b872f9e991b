#include "measlib/formats/folder_files.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "measlib/foundation/error_codes.h"
#include "measlib/foundation/file_path.h"
#include "measlib/foundation/file_system.h"

namespace QvMeasSrv {

ResultOr<std::vector<std::string>> ListFolderFiles(const std::string& folder, const std::string& extension) {
    std::error_code error;
    std::filesystem::directory_iterator it(std::filesystem::path(folder), error);
    if (error)
        return Result::FromCodeString(ErrorCode::NotFound, "Cannot list folder '" + folder + "': " + error.message(),
                                      QV_HERE);
    std::vector<std::string> names;
    for (; it != std::filesystem::directory_iterator(); it.increment(error)) {
        if (error)
            return Result::FromCodeString(ErrorCode::OsError, "Cannot list folder '" + folder + "': " + error.message(),
                                          QV_HERE);
        std::error_code typeError;
        if (!it->is_regular_file(typeError))
            continue;
        std::string name = it->path().filename().string();
        if (name.size() > extension.size() &&
            name.compare(name.size() - extension.size(), extension.size(), extension) == 0)
            names.push_back(std::move(name));
    }
    std::sort(names.begin(), names.end());
    return names;
}

ResultOr<std::vector<std::string>> NewFolderFiles(const std::string& folder, const std::string& extension,
                                                  const AlyFileReaderBase::FileMap& files) {
    QV_TRY_ASSIGN(const std::vector<std::string> names, ListFolderFiles(folder, extension));
    std::vector<std::string> fresh;
    for (const std::string& name : names) {
        std::string path = (FilePath(folder) / name).Text();
        const bool known =
            std::any_of(files.begin(), files.end(), [&](const auto& entry) { return entry.second->Path() == path; });
        if (!known)
            fresh.push_back(std::move(path));
    }
    return fresh;
}

bool IsUnwrittenFile(const std::string& path) {
    std::error_code error;
    const std::uintmax_t size = std::filesystem::file_size(std::filesystem::path(path), error);
    return !error && size == 0;
}

ResultOr<std::string> FindUploadSidecar(const std::string& folder) {
    QV_TRY_ASSIGN(const std::vector<std::string> names, ListFolderFiles(folder, ".qsx"));
    for (const std::string& name : names) {
        std::string path = (FilePath(folder) / name).Text();
        ResultOr<std::uint64_t> size = FileSize(FilePath(path));
        if (!size.IsOk())
            return Result::AddContext(std::move(size).TakeResult(), "Failed to get file size.", QV_HERE);
        if (*size >= 64)
            return path;
    }
    return std::string();
}

std::string FolderOfFile(const std::string& path) {
    const std::size_t slash = path.find_last_of("/\\");
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? std::string("/") : path.substr(0, slash);
}

ResultOr<QvKpw::SymbolAndTypeUpload> ReadWriterUploadSidecar(const std::string& folder, const std::string& format) {
    const std::string path = (FilePath(folder) / "Analytics.qsx").Text();
    QV_TRY_ASSIGN(QvKpw::SymbolAndTypeUpload read, ReadSymbolUploadFile(path));
    const QvKpw::UploadHeader* header = read.Header();
    if (header == nullptr || header->symbolCount == 0 || header->symbolLength == 0 || header->datatypeCount == 0 ||
        header->datatypeLength == 0)
        return Result::FromCodeString(ErrorCode::InvalidData,
                                      format + " file " + folder + "/Analytics.qsx contains no symbols or types.",
                                      QV_HERE);
    return read;
}

}  // namespace QvMeasSrv
