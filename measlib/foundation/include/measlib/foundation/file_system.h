// Operations on files and directories, in two families with the same verbs:
//
//   - the FilePath family works on FilePath values directly against the
//     operating system; stores, readers, writers and the exported file
//     functions call it;
//   - the text family works on TextPath values and goes through the library's
//     own file-access function table, which refuses unsafe paths.
//
// Every failure is returned as a Result whose message names the operation and
// the path ("Failed to remove '<path>'."), in front of the operating system's
// error.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "measlib/foundation/file_access.h"
#include "measlib/foundation/file_path.h"
#include "measlib/foundation/result.h"
#include "measlib/foundation/rt_interfaces.h"

namespace QvMeasSrv {

// File type numbers shared by both families (7 is never produced).
enum class FileType : std::uint32_t {
    None = 0,  // the status query failed
    NotFound = 1,
    Regular = 2,
    Directory = 3,
    Symlink = 4,
    Block = 5,
    Character = 6,
    Fifo = 8,
    Unknown = 9,  // any other type, sockets included
};

// Permission bits (the low twelve bits of the system's permission word).
namespace Perms {
inline constexpr std::uint32_t OwnerRead = 0x100;
inline constexpr std::uint32_t OwnerWrite = 0x80;
inline constexpr std::uint32_t OwnerExec = 0x40;
inline constexpr std::uint32_t OwnerAll = 0x1C0;
inline constexpr std::uint32_t GroupRead = 0x20;
inline constexpr std::uint32_t GroupWrite = 0x10;
inline constexpr std::uint32_t GroupExec = 0x8;
inline constexpr std::uint32_t GroupAll = 0x38;
inline constexpr std::uint32_t OthersRead = 0x4;
inline constexpr std::uint32_t OthersWrite = 0x2;
inline constexpr std::uint32_t OthersExec = 0x1;
inline constexpr std::uint32_t OthersAll = 0x7;
inline constexpr std::uint32_t All = 0x1FF;
inline constexpr std::uint32_t Sticky = 0x200;
inline constexpr std::uint32_t SetGid = 0x400;
inline constexpr std::uint32_t SetUid = 0x800;
}  // namespace Perms

// Copy option bits (only 0x1FF are used).
namespace CopyOptions {
inline constexpr std::uint32_t SkipExisting = 0x1;
inline constexpr std::uint32_t OverwriteExisting = 0x2;
inline constexpr std::uint32_t UpdateExisting = 0x4;
inline constexpr std::uint32_t Recursive = 0x8;
inline constexpr std::uint32_t CopySymlinks = 0x10;
inline constexpr std::uint32_t SkipSymlinks = 0x20;
inline constexpr std::uint32_t DirectoriesOnly = 0x40;
inline constexpr std::uint32_t CreateSymlinks = 0x80;
inline constexpr std::uint32_t CreateHardLinks = 0x100;
}  // namespace CopyOptions

// Type and permissions of a path, symbolic links followed.
class FileStatus {
  public:
    FileStatus() = default;
    FileStatus(FileType type, std::uint32_t permissions) : type_(type), permissions_(permissions) {}
    FileType Type() const noexcept { return type_; }
    std::uint32_t Permissions() const noexcept { return permissions_; }

  private:
    FileType type_ = FileType::None;
    std::uint32_t permissions_ = 0;
};

// ---- FilePath family ----------------------------------------------------------

Result RemoveFile(const FilePath& path);
Result RemoveAll(const FilePath& path);
Result CreateDirectory(const FilePath& path);
Result CreateDirectories(const FilePath& path);
Result ResizeFile(const FilePath& path, std::uint64_t size);
Result RenameFile(const FilePath& from, const FilePath& to);
// A recursive copy that names no link handling copies links as links.
Result Copy(const FilePath& from, const FilePath& to, std::uint32_t options);
Result CopyFile(const FilePath& from, const FilePath& to, std::uint32_t options);
Result SetCurrentPath(const FilePath& path);
Result SetPermissions(const FilePath& path, std::uint32_t permissions);
ResultOr<FileStatus> FileStatusOf(const FilePath& path);
ResultOr<std::uint64_t> FileSize(const FilePath& path);
// File time: 100-ns units since 1601-01-01 UTC.
ResultOr<std::uint64_t> LastWriteTime(const FilePath& path);
Result SetLastWriteTimeNow(const FilePath& path);
Result SetLastWriteTime(const FilePath& path, std::uint64_t fileTime);
ResultOr<FilePath> MakeCanonicalPath(const FilePath& path);
ResultOr<FilePath> MakeRelativePath(const FilePath& path, const FilePath& base);
// Creates the file, or truncates an existing one, to zero length.
Result CreateFile(const FilePath& path);
// Puts the directory's entries (files created, renamed or removed in it) on
// the device.
Result SyncDirectory(const FilePath& directory);
// Saves a whole file as one step: the bytes go to a new file in the same
// directory, every write, the flush to the device and the close are checked,
// and only then does the new file take the name (the directory entry is put
// on the device too). On any failure the file keeps its old content, or
// stays absent, and nothing is left beside it. A file that existed keeps its
// permission bits (and owner, where the process may set it); a name that is
// a symbolic link keeps naming the file it points to, which is replaced.
// Code 0x704 when no file can be created beside it, the system's error for
// a failure after that. Every description and configuration file the
// library saves goes through here.
Result ReplaceFileContent(const FilePath& path, const void* data, std::size_t size);
// The file's content, at most maxSize bytes when maxSize is not 0.
ResultOr<std::vector<std::uint8_t>> ReadFileBytes(const FilePath& path, std::uint64_t maxSize = 0);
// fopen; null when the path or the mode is null or the open fails.
std::FILE* OpenCFile(const char* path, const char* mode);
std::FILE* OpenCFile(const FilePath& path, const char* mode);

// The current directory, the temporary directory and the native form of a
// path text. The FilePath family's forms are the defaults; the text family's
// are CurrentPath<TextPath>() and so on (those go to the system, not the
// table, and ToNativePath<TextPath> turns backslashes into slashes).
template <class P = FilePath>
ResultOr<P> CurrentPath();
template <class P = FilePath>
ResultOr<P> TempDirectoryPath();
template <class P = std::string>
ResultOr<P> ToNativePath(const std::string& text);
template <>
ResultOr<FilePath> CurrentPath<FilePath>();
template <>
ResultOr<TextPath> CurrentPath<TextPath>();
template <>
ResultOr<FilePath> TempDirectoryPath<FilePath>();
template <>
ResultOr<TextPath> TempDirectoryPath<TextPath>();
template <>
ResultOr<std::string> ToNativePath<std::string>(const std::string& text);
template <>
ResultOr<TextPath> ToNativePath<TextPath>(const std::string& text);

// Predicates (links followed, IsSymlink excepted). A failed status query is
// returned bare; a missing path is an error for all but PathExists.
ResultOr<bool> PathExists(const FilePath& path);
ResultOr<bool> IsDirectory(const FilePath& path);
ResultOr<bool> IsRegularFile(const FilePath& path);
ResultOr<bool> IsSymlink(const FilePath& path);
ResultOr<bool> IsFifo(const FilePath& path);
ResultOr<bool> IsSocket(const FilePath& path);
ResultOr<bool> IsBlockFile(const FilePath& path);
ResultOr<bool> IsCharacterFile(const FilePath& path);
ResultOr<bool> IsOther(const FilePath& path);
// A directory without entries or a regular file of size 0; other types fail.
ResultOr<bool> IsEmpty(const FilePath& path);

// ---- text family (through the library's file-access table) ---------------------

// The status record's fields.
inline std::uint64_t FileStatusSize(const QvFileStatus& status) { return status.size; }
inline std::uint64_t FileStatusLastWriteTime(const QvFileStatus& status) { return status.lastWriteTime; }
inline bool FileStatusIsDirectory(const QvFileStatus& status) {
    return status.attributes != kFileAttributesInvalid && (status.attributes & kFileAttributeDirectory) != 0;
}
inline bool FileStatusIsRegularFile(const QvFileStatus& status) {
    return (status.attributes & kFileAttributeDirectory) == 0;
}

// File type and permissions as two words; all zero by default.
class TextFileStatus {
  public:
    TextFileStatus() = default;
    TextFileStatus(std::uint32_t type, std::uint32_t permissions) : type_(type), permissions_(permissions) {}
    std::uint32_t Type() const noexcept { return type_; }
    std::uint32_t Permissions() const noexcept { return permissions_; }

  private:
    std::uint32_t type_ = 0;
    std::uint32_t permissions_ = 0;
};

ResultOr<std::uint32_t> FileAttributesOf(const TextPath& path);
ResultOr<std::uint32_t> FileAttributesOf(const std::wstring& path);
ResultOr<QvFileStatus> FileStatusOf(const TextPath& path);
ResultOr<QvFileStatus> FileStatusOf(const std::wstring& path);
ResultOr<bool> PathExists(const TextPath& path);
ResultOr<bool> IsDirectory(const TextPath& path);
ResultOr<bool> IsRegularFile(const TextPath& path);
ResultOr<bool> IsSymlink(const TextPath& path);
ResultOr<std::uint64_t> FileSize(const TextPath& path);
ResultOr<std::uint64_t> LastWriteTime(const TextPath& path);
ResultOr<FileType> FileTypeOf(const TextPath& path);
// Both remove a file, or a directory with everything below it.
Result RemoveFile(const TextPath& path);
Result RemoveAll(const TextPath& path);
Result CreateDirectory(const TextPath& path);
Result CreateDirectories(const TextPath& path);
// Not supported over the table: always code 0x701.
Result ResizeFile(const TextPath& path, std::uint64_t size);
Result RenameFile(const TextPath& from, const TextPath& to);
// Option bits used: 0x2 overwrite, 0x8 recursive (Copy only).
Result Copy(const TextPath& from, const TextPath& to, std::uint32_t options);
Result CopyFile(const TextPath& from, const TextPath& to, std::uint32_t options);
ResultOr<TextPath> MakeCanonicalPath(const TextPath& path);
// IsEmpty(const TextPath&) is declared with the directory walker.

// The report callback of the text family: records the table's failure as the
// calling thread's last file-access error. Returns 0.
std::int32_t RecordLastFileAccessError(const char* text, std::uint32_t length, std::uint32_t code, std::uint32_t kind,
                                       void* context);
// The calling thread's last file-access error (success when none).
Result LastFileAccessError();

// ---- whole-file read through the runtime's file access --------------------------

// The runtime's file-access interface. Only the operations at positions 4
// (open), 5 (close), 6 (read) and 12 (status) are called by the library.
class IQvFileAccess5 : public IQvUnknown {
  public:
    virtual std::int32_t Open(const char* path, std::uint32_t mode, std::uint32_t* handle) = 0;
    virtual std::int32_t Close(std::uint32_t handle) = 0;
    virtual std::int32_t Read(std::uint32_t handle, void* buffer, std::uint32_t count, std::uint32_t* read) = 0;
    virtual std::int32_t Write(std::uint32_t handle, const void* buffer, std::uint32_t count,
                               std::uint32_t* written) = 0;
    virtual std::int32_t Seek(std::uint32_t handle, std::int32_t offset, std::int32_t origin) = 0;
    virtual std::int32_t Tell(std::uint32_t handle, std::int32_t* position) = 0;
    virtual std::int32_t Flush(std::uint32_t handle) = 0;
    virtual std::int32_t GetSize(std::uint32_t handle, std::uint32_t* size) = 0;
    virtual std::int32_t GetStatus(const char* path, QvFileStatus* status) = 0;

  protected:
    ~IQvFileAccess5() = default;
};

// Open mode with which the whole-file read opens the file.
inline constexpr std::uint32_t kFileAccess5ReadMode = 0x51;

ResultOr<std::vector<std::uint8_t>> ReadFileBytes(IQvFileAccess5* access, const char* path, std::uint64_t maxSize = 0);

}  // namespace QvMeasSrv
