#include "measlib/foundation/file_system.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <new>
#include <string>
#include <system_error>

#include "file_access_internal.h"
#include "file_system_internal.h"
#include "measlib/foundation/file_stream_buf.h"

namespace fs = std::filesystem;

namespace QvMeasSrv {
namespace {

// ---- FilePath family helpers ------------------------------------------------

// A NUL inside a path would make the system act on a shorter path than the
// one named; such paths are refused.
bool HasNul(const FilePath& path) { return path.Text().find('\0') != std::string::npos; }

// The operating system's error with the operation's message in front; the
// bare code 0x8000 when the message cannot be built.
template <class Message>
Result OsFailure(const std::error_code& ec, Message&& message, const SourceLocation& location) {
    try {
        return Result::WithContext(Result::FromErrorCode(ec), message(), location);
    } catch (...) {
        return Result::FromCode(0x8000);
    }
}

template <class Message>
Result UnsafePath(Message&& message, const SourceLocation& location) {
    try {
        return Result::WithContext(Result::FromCodeText(0x70B, "Unsafe file path rejected.", location), message(),
                                   location);
    } catch (...) {
        return Result::FromCode(0x8000);
    }
}

// Runs one system operation that reports through an error code.
template <class Message, class Operation>
Result PathOperation(std::initializer_list<const FilePath*> paths, Message&& message, const SourceLocation& location,
                     Operation&& operation) {
    for (const FilePath* path : paths) {
        if (HasNul(*path))
            return UnsafePath(message, location);
    }
    std::error_code ec;
    operation(ec);
    if (ec)
        return OsFailure(ec, message, location);
    return Result();
}

std::error_code LastErrno() { return std::error_code(errno, std::generic_category()); }

FileType TypeOf(fs::file_type type) {
    switch (type) {
        case fs::file_type::none: return FileType::None;
        case fs::file_type::not_found: return FileType::NotFound;
        case fs::file_type::regular: return FileType::Regular;
        case fs::file_type::directory: return FileType::Directory;
        case fs::file_type::symlink: return FileType::Symlink;
        case fs::file_type::block: return FileType::Block;
        case fs::file_type::character: return FileType::Character;
        case fs::file_type::fifo: return FileType::Fifo;
        default: return FileType::Unknown;
    }
}

fs::copy_options CopyOptionsOf(std::uint32_t options) {
    fs::copy_options result = fs::copy_options::none;
    if (options & CopyOptions::SkipExisting)
        result |= fs::copy_options::skip_existing;
    if (options & CopyOptions::OverwriteExisting)
        result |= fs::copy_options::overwrite_existing;
    if (options & CopyOptions::UpdateExisting)
        result |= fs::copy_options::update_existing;
    if (options & CopyOptions::Recursive)
        result |= fs::copy_options::recursive;
    if (options & CopyOptions::CopySymlinks)
        result |= fs::copy_options::copy_symlinks;
    if (options & CopyOptions::SkipSymlinks)
        result |= fs::copy_options::skip_symlinks;
    if (options & CopyOptions::DirectoriesOnly)
        result |= fs::copy_options::directories_only;
    if (options & CopyOptions::CreateSymlinks)
        result |= fs::copy_options::create_symlinks;
    if (options & CopyOptions::CreateHardLinks)
        result |= fs::copy_options::create_hard_links;
    return result;
}

// Status predicates of the FilePath family: the bare error of a failed query.
template <class Test>
ResultOr<bool> Predicate(const FilePath& path, bool followLinks, Test&& test) {
    if (HasNul(path))
        return Result::FromCodeText(0x70B, "Unsafe file path rejected.", QV_HERE);
    std::error_code ec;
    const fs::file_status st = followLinks ? fs::status(path.Text(), ec) : fs::symlink_status(path.Text(), ec);
    if (ec)
        return Result::FromErrorCode(ec);
    return test(st);
}

// ---- text family helpers --------------------------------------------------------

using Detail::TableCall;

ResultOr<QvFileStatus> StatusThroughTable(const std::string& path) {
    QvFileStatus status{};
    Result result = TableCall([&] { return "Failed to get file status for '" + path + "'."; }, QV_HERE,
                              [&](const FileAccessTable& t) {
                                  return t.GetStatus(path.c_str(), &status, &RecordLastFileAccessError, nullptr);
                              });
    if (!result.IsOk())
        return result;
    return status;
}

std::string ShortReadMessage(const std::string& path, std::uint64_t read, std::uint64_t count) {
    return "Failed to read content from " + path + ". Only read " + std::to_string(read) +
           " != " + std::to_string(count) + " bytes.";
}

}  // namespace

namespace Detail {

const FileAccessTable& UnitTable() {
    static const FileAccessTable table = [] {
        FileAccessTable t{};
        FillFileAccessTable(&t);
        return t;
    }();
    return table;
}

// Kept per thread: each failing operation reads the record its own table
// call left, whatever other threads do meanwhile.
Result& ThreadLastFileAccessError() {
    thread_local Result last;
    return last;
}

}  // namespace Detail

// ---- FilePath family ----------------------------------------------------------------

Result RemoveFile(const FilePath& path) {
    return PathOperation(
        {&path}, [&] { return "Failed to remove '" + path.Text() + "'."; }, QV_HERE,
        [&](std::error_code& ec) { fs::remove(path.Text(), ec); });
}

Result RemoveAll(const FilePath& path) {
    return PathOperation(
        {&path}, [&] { return "Failed to remove all '" + path.Text() + "'."; }, QV_HERE,
        [&](std::error_code& ec) { fs::remove_all(path.Text(), ec); });
}

Result CreateDirectory(const FilePath& path) {
    return PathOperation(
        {&path}, [&] { return "Failed to create directory '" + path.Text() + "'."; }, QV_HERE,
        [&](std::error_code& ec) { fs::create_directory(path.Text(), ec); });
}

Result CreateDirectories(const FilePath& path) {
    return PathOperation(
        {&path}, [&] { return "Failed to create directories '" + path.Text() + "'."; }, QV_HERE,
        [&](std::error_code& ec) { fs::create_directories(path.Text(), ec); });
}

Result ResizeFile(const FilePath& path, std::uint64_t size) {
    return PathOperation(
        {&path}, [&] { return "Failed to resize file '" + path.Text() + "' to " + std::to_string(size) + "."; },
        QV_HERE, [&](std::error_code& ec) { fs::resize_file(path.Text(), size, ec); });
}

Result RenameFile(const FilePath& from, const FilePath& to) {
    return PathOperation(
        {&from, &to}, [&] { return "Failed to rename '" + from.Text() + "' to '" + to.Text() + "'."; }, QV_HERE,
        [&](std::error_code& ec) { fs::rename(from.Text(), to.Text(), ec); });
}

Result Copy(const FilePath& from, const FilePath& to, std::uint32_t options) {
    fs::copy_options copyOptions = CopyOptionsOf(options);
    // A recursive copy that says nothing about links copies them as links, so
    // that it never leaves the tree or follows a link back to a parent.
    constexpr std::uint32_t kLinkHandling = CopyOptions::CopySymlinks | CopyOptions::SkipSymlinks |
                                            CopyOptions::CreateSymlinks | CopyOptions::CreateHardLinks;
    if ((options & CopyOptions::Recursive) && !(options & kLinkHandling)) {
        copyOptions |= fs::copy_options::copy_symlinks;
    }
    return PathOperation(
        {&from, &to},
        [&] {
            return "Failed to copy '" + from.Text() + "' to '" + to.Text() + "' with options " +
                   std::to_string(options) + ".";
        },
        QV_HERE, [&](std::error_code& ec) { fs::copy(from.Text(), to.Text(), copyOptions, ec); });
}

Result CopyFile(const FilePath& from, const FilePath& to, std::uint32_t options) {
    return PathOperation(
        {&from, &to},
        [&] {
            return "Failed to copy file '" + from.Text() + "' to '" + to.Text() + "' with options " +
                   std::to_string(options) + ".";
        },
        QV_HERE, [&](std::error_code& ec) { fs::copy_file(from.Text(), to.Text(), CopyOptionsOf(options), ec); });
}

Result SetCurrentPath(const FilePath& path) {
    return PathOperation(
        {&path}, [&] { return "Failed to set current_path '" + path.Text() + "'."; }, QV_HERE,
        [&](std::error_code& ec) { fs::current_path(path.Text(), ec); });
}

Result SetPermissions(const FilePath& path, std::uint32_t permissions) {
    return PathOperation(
        {&path}, [&] { return "Failed to set permissions for '" + path.Text() + "'."; }, QV_HERE,
        [&](std::error_code& ec) {
            fs::permissions(path.Text(), static_cast<fs::perms>(permissions & 0xFFF), fs::perm_options::replace, ec);
        });
}

ResultOr<FileStatus> FileStatusOf(const FilePath& path) {
    fs::file_status st;
    Result result = PathOperation(
        {&path}, [&] { return "Failed to read status for '" + path.Text() + "'."; }, QV_HERE,
        [&](std::error_code& ec) { st = fs::status(path.Text(), ec); });
    if (!result.IsOk())
        return result;
    return FileStatus(TypeOf(st.type()), static_cast<std::uint32_t>(st.permissions()) & 0xFFF);
}

ResultOr<std::uint64_t> FileSize(const FilePath& path) {
    std::uint64_t size = 0;
    Result result = PathOperation(
        {&path}, [&] { return "Failed to read size for '" + path.Text() + "'."; }, QV_HERE,
        [&](std::error_code& ec) { size = fs::file_size(path.Text(), ec); });
    if (!result.IsOk())
        return result;
    return size;
}

ResultOr<std::uint64_t> LastWriteTime(const FilePath& path) {
    // Taken from the system's status record: the standard library's file clock
    // does not count from the Unix epoch.
    std::uint64_t time = 0;
    Result result = PathOperation(
        {&path}, [&] { return "Failed to read last write time for '" + path.Text() + "'."; }, QV_HERE,
        [&](std::error_code& ec) {
            struct stat st {};
            if (::stat(path.CStr(), &st) != 0) {
                ec = LastErrno();
                return;
            }
            time = Detail::FileTimeFromUnixNanoseconds(Detail::UnixNanoseconds(st.st_mtim));
        });
    if (!result.IsOk())
        return result;
    return time;
}

Result SetLastWriteTimeNow(const FilePath& path) {
    return PathOperation(
        {&path}, [&] { return "Failed to set last write time for '" + path.Text() + "'."; }, QV_HERE,
        [&](std::error_code& ec) {
            const struct timespec times[2] = {{0, UTIME_OMIT}, {0, UTIME_NOW}};
            if (::utimensat(AT_FDCWD, path.CStr(), times, 0) != 0)
                ec = LastErrno();
        });
}

Result SetLastWriteTime(const FilePath& path, std::uint64_t fileTime) {
    return PathOperation(
        {&path}, [&] { return "Failed set last write time for '" + path.Text() + "'."; }, QV_HERE,
        [&](std::error_code& ec) {
            // Microseconds since 1970 (truncated toward zero), then nanoseconds.
            const __int128 micro = (static_cast<__int128>(fileTime) - Detail::kUnixEpochFileTime) / 10;
            const __int128 ns = micro * 1000;
            __int128 sec = ns / 1000000000;
            __int128 nsec = ns % 1000000000;
            if (nsec < 0) {
                nsec += 1000000000;
                sec -= 1;
            }
            struct timespec times[2] = {{0, UTIME_OMIT}, {}};
            times[1].tv_sec = static_cast<time_t>(sec);
            times[1].tv_nsec = static_cast<long>(nsec);
            if (::utimensat(AT_FDCWD, path.CStr(), times, 0) != 0)
                ec = LastErrno();
        });
}

ResultOr<FilePath> MakeCanonicalPath(const FilePath& path) {
    fs::path canonical;
    Result result = PathOperation(
        {&path}, [&] { return "Failed make canonical path from '" + path.Text() + "'."; }, QV_HERE,
        [&](std::error_code& ec) { canonical = fs::canonical(path.Text(), ec); });
    if (!result.IsOk())
        return result;
    return FilePath(canonical.string());
}

ResultOr<FilePath> MakeRelativePath(const FilePath& path, const FilePath& base) {
    fs::path relative;
    Result result = PathOperation(
        {&path, &base},
        [&] { return "Failed make relative path from '" + path.Text() + "' and '" + base.Text() + "'."; }, QV_HERE,
        [&](std::error_code& ec) {
            const fs::path p = fs::weakly_canonical(path.Text(), ec);
            if (ec)
                return;
            const fs::path b = fs::weakly_canonical(base.Text(), ec);
            if (ec)
                return;
            relative = p.lexically_relative(b);
        });
    if (!result.IsOk())
        return result;
    return FilePath(relative.string());
}

template <>
ResultOr<FilePath> CurrentPath<FilePath>() {
    std::error_code ec;
    fs::path current = fs::current_path(ec);
    if (ec)
        return OsFailure(
            ec, [] { return std::string("Failed to read current path."); }, QV_HERE);
    return FilePath(current.string());
}

template <>
ResultOr<FilePath> TempDirectoryPath<FilePath>() {
    std::error_code ec;
    fs::path temp = fs::temp_directory_path(ec);
    if (ec)
        return OsFailure(
            ec, [] { return std::string("Failed to read temp directory path."); }, QV_HERE);
    return FilePath(temp.string());
}

template <>
ResultOr<std::string> ToNativePath<std::string>(const std::string& text) {
    return text;
}

Result CreateFile(const FilePath& path) {
    FileStreamBuf buffer;
    if (!buffer.Open(path.CStr(), std::ios_base::out | std::ios_base::trunc | std::ios_base::binary)) {
        return Result::FromCodeString(0x704, "Could not create file " + path.Text() + ".", QV_HERE);
    }
    if (!buffer.Close())
        return Result::FromCodeString(0x704, "Could not create file " + path.Text() + ".", QV_HERE);
    return Result();
}

Result SyncDirectory(const FilePath& directory) {
    const std::string failed = "Failed to sync directory '" + directory.Text() + "'.";
    if (HasNul(directory))
        return Result::FromCodeText(0x70B, "Unsafe file path rejected.", QV_HERE);
    const int fd = ::open(directory.CStr(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return Result::FromOsError(errno, failed);
    const bool synced = ::fsync(fd) == 0;
    const int error = errno;
    ::close(fd);
    if (!synced)
        return Result::FromOsError(error, failed);
    return Result();
}

Result ReplaceFileContent(const FilePath& path, const void* data, std::size_t size) {
    if (path.Text().empty() || HasNul(path))
        return Result::FromCodeText(0x70B, "Unsafe file path rejected.", QV_HERE);
    std::string target = path.Text();
    struct stat st {};
    if (::lstat(target.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
        if (char* resolved = ::realpath(target.c_str(), nullptr)) {
            target = resolved;
            std::free(resolved);
        }
    }
    const bool existed = ::stat(target.c_str(), &st) == 0 && S_ISREG(st.st_mode);

    // A name of its own beside the target: never an existing file, never
    // through a link.
    static std::atomic<unsigned> counter{0};
    std::string temporary;
    int fd = -1;
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        temporary = target + ".tmp" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
        fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd < 0 && errno != EEXIST)
            break;
    }
    if (fd < 0)
        return Result::FromCodeStringCause(0x704, "Could not create " + temporary + ".",
                                           Result::FromOsError(errno, "Could not create " + temporary + "."), QV_HERE);
    const char* failed = nullptr;
    if (existed) {
        // The owner can only be kept by a process that may set it.
        static_cast<void>(::fchown(fd, st.st_uid, st.st_gid));
        if (::fchmod(fd, st.st_mode & 07777) != 0)
            failed = "Could not set the permissions of ";
    }
    const char* bytes = static_cast<const char*>(data);
    std::size_t done = 0;
    while (failed == nullptr && done < size) {
        const ssize_t n = ::write(fd, bytes + done, size - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            if (n == 0)
                errno = EIO;
            failed = "Could not write ";
        } else {
            done += static_cast<std::size_t>(n);
        }
    }
    if (failed == nullptr && ::fsync(fd) != 0)
        failed = "Could not write ";
    int error = errno;
    if (::close(fd) != 0 && failed == nullptr) {
        failed = "Could not write ";
        error = errno;
    }
    if (failed != nullptr) {
        ::unlink(temporary.c_str());
        return Result::FromOsError(error != 0 ? error : EIO, failed + temporary + ".");
    }
    if (::rename(temporary.c_str(), target.c_str()) != 0) {
        error = errno;
        ::unlink(temporary.c_str());
        return Result::FromOsError(error, "Could not replace " + target + ".");
    }
    // Without its directory entry on the device the new content may not
    // survive a power loss.
    const std::size_t slash = target.find_last_of('/');
    const std::string directory = slash == std::string::npos ? "." : slash == 0 ? "/" : target.substr(0, slash);
    return SyncDirectory(FilePath(directory));
}

namespace {

Result CannotOpenForReading(const FilePath& path) {
    return Result::FromCodeString(0x704, "Could not open " + path.Text() + " for reading.", QV_HERE);
}

// Closes the descriptor when it leaves scope.
struct DescriptorCloser {
    int fd;
    ~DescriptorCloser() { (void)::close(fd); }
};

// ReadFileBytes of what is not a regular file: as much as a seek to the end
// finds.
ResultOr<std::vector<std::uint8_t>> ReadStreamBytes(const FilePath& path, std::uint64_t maxSize) {
    FileStreamBuf buffer;
    const auto cannotOpen = [&] { return CannotOpenForReading(path); };
    if (!buffer.Open(path.CStr(), std::ios_base::in | std::ios_base::binary))
        return cannotOpen();
    // A directory opens as a stream on this system but has no content to read.
    struct stat st {};
    if (::fstat(::fileno(buffer.NativeHandle()), &st) != 0 || S_ISDIR(st.st_mode))
        return cannotOpen();
    const auto end = buffer.pubseekoff(0, std::ios_base::end, std::ios_base::in);
    if (end < 0 || buffer.pubseekpos(0, std::ios_base::in) != 0)
        return cannotOpen();
    std::uint64_t count = static_cast<std::uint64_t>(std::streamoff(end));
    if (maxSize != 0 && maxSize < count)
        count = maxSize;
    std::vector<std::uint8_t> bytes;
    if (count == 0)
        return bytes;
    bytes.resize(static_cast<std::size_t>(count));
    const std::streamsize got =
        buffer.sgetn(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(count));
    if (static_cast<std::uint64_t>(got) != count) {
        return Result::FromCodeString(0x8000, ShortReadMessage(path.Text(), static_cast<std::uint64_t>(got), count),
                                      QV_HERE);
    }
    return bytes;
}

}  // namespace

ResultOr<std::vector<std::uint8_t>> ReadFileBytes(const FilePath& path, std::uint64_t maxSize) {
    // A regular file with one open, one status and as few reads as its size
    // needs.
    if (HasNul(path))
        return CannotOpenForReading(path);
    int fd = -1;
    do {
        fd = ::open(path.CStr(), O_RDONLY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0)
        return CannotOpenForReading(path);
    std::uint64_t count = 0;
    {
        const DescriptorCloser closer{fd};
        struct stat st {};
        // A directory opens on this system but has no content to read.
        if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode))
            return CannotOpenForReading(path);
        if (S_ISREG(st.st_mode)) {
            count = static_cast<std::uint64_t>(st.st_size);
            if (maxSize != 0 && maxSize < count)
                count = maxSize;
            std::vector<std::uint8_t> bytes(static_cast<std::size_t>(count));
            std::uint64_t done = 0;
            while (done < count) {
                const std::size_t chunk = static_cast<std::size_t>(std::min<std::uint64_t>(count - done, 0x40000000u));
                const ssize_t n = ::read(fd, bytes.data() + done, chunk);
                if (n < 0 && errno == EINTR)
                    continue;
                if (n <= 0)
                    break;
                done += static_cast<std::uint64_t>(n);
            }
            if (done != count)
                return Result::FromCodeString(0x8000, ShortReadMessage(path.Text(), done, count), QV_HERE);
            return bytes;
        }
    }
    return ReadStreamBytes(path, maxSize);
}

std::FILE* OpenCFile(const char* path, const char* mode) {
    if (!path || !mode)
        return nullptr;
    return std::fopen(path, mode);
}

std::FILE* OpenCFile(const FilePath& path, const char* mode) {
    if (HasNul(path))
        return nullptr;
    return OpenCFile(path.CStr(), mode);
}

ResultOr<bool> PathExists(const FilePath& path) {
    if (HasNul(path))
        return Result::FromCodeText(0x70B, "Unsafe file path rejected.", QV_HERE);
    std::error_code ec;
    const fs::file_status st = fs::status(path.Text(), ec);
    if (st.type() == fs::file_type::not_found)
        return false;
    if (ec)
        return Result::FromErrorCode(ec);
    return fs::exists(st);
}

ResultOr<bool> IsDirectory(const FilePath& path) {
    return Predicate(path, true, [](const fs::file_status& st) { return fs::is_directory(st); });
}
ResultOr<bool> IsRegularFile(const FilePath& path) {
    return Predicate(path, true, [](const fs::file_status& st) { return fs::is_regular_file(st); });
}
ResultOr<bool> IsSymlink(const FilePath& path) {
    return Predicate(path, false, [](const fs::file_status& st) { return fs::is_symlink(st); });
}
ResultOr<bool> IsFifo(const FilePath& path) {
    return Predicate(path, true, [](const fs::file_status& st) { return fs::is_fifo(st); });
}
ResultOr<bool> IsSocket(const FilePath& path) {
    return Predicate(path, true, [](const fs::file_status& st) { return fs::is_socket(st); });
}
ResultOr<bool> IsBlockFile(const FilePath& path) {
    return Predicate(path, true, [](const fs::file_status& st) { return fs::is_block_file(st); });
}
ResultOr<bool> IsCharacterFile(const FilePath& path) {
    return Predicate(path, true, [](const fs::file_status& st) { return fs::is_character_file(st); });
}
ResultOr<bool> IsOther(const FilePath& path) {
    return Predicate(path, true, [](const fs::file_status& st) { return fs::is_other(st); });
}

ResultOr<bool> IsEmpty(const FilePath& path) {
    if (HasNul(path))
        return Result::FromCodeText(0x70B, "Unsafe file path rejected.", QV_HERE);
    std::error_code ec;
    const bool empty = fs::is_empty(path.Text(), ec);
    if (ec)
        return Result::FromErrorCode(ec);
    return empty;
}

// ---- text family ------------------------------------------------------------------

std::int32_t RecordLastFileAccessError(const char* text, std::uint32_t length, std::uint32_t code, std::uint32_t kind,
                                       void*) {
    if (kind == 0 && length != 0 && text != nullptr && text[0] != '\0') {
        try {
            Detail::ThreadLastFileAccessError() = Result::FromCodeText(code, text);
        } catch (...) {
            Detail::ThreadLastFileAccessError() = Result::FromCode(code);
        }
    }
    return 0;
}

Result LastFileAccessError() { return Detail::ThreadLastFileAccessError(); }

ResultOr<QvFileStatus> FileStatusOf(const TextPath& path) { return StatusThroughTable(path.Text()); }

ResultOr<QvFileStatus> FileStatusOf(const std::wstring& path) { return StatusThroughTable(WideToUtf8(path)); }

ResultOr<std::uint32_t> FileAttributesOf(const TextPath& path) {
    QV_TRY_ASSIGN(const QvFileStatus status, FileStatusOf(path));
    return status.attributes;
}

ResultOr<std::uint32_t> FileAttributesOf(const std::wstring& path) {
    QV_TRY_ASSIGN(const QvFileStatus status, FileStatusOf(path));
    return status.attributes;
}

ResultOr<bool> PathExists(const TextPath& path) {
    auto status = FileStatusOf(path);
    if (!status.IsOk()) {
        if (status.Code() == 0x70C)
            return false;
        return std::move(status).TakeResult();
    }
    return status->attributes != kFileAttributesInvalid;
}

ResultOr<bool> IsDirectory(const TextPath& path) {
    QV_TRY_ASSIGN(const std::uint32_t attributes, FileAttributesOf(path));
    return attributes != kFileAttributesInvalid && (attributes & kFileAttributeDirectory) != 0;
}

ResultOr<bool> IsRegularFile(const TextPath& path) {
    QV_TRY_ASSIGN(const std::uint32_t attributes, FileAttributesOf(path));
    return attributes != kFileAttributesInvalid && (attributes & kFileAttributeDirectory) == 0;
}

ResultOr<bool> IsSymlink(const TextPath& path) {
    QV_TRY_ASSIGN(const std::uint32_t attributes, FileAttributesOf(path));
    return attributes != kFileAttributesInvalid && (attributes & kFileAttributeSymbolicLink) != 0;
}

ResultOr<std::uint64_t> FileSize(const TextPath& path) {
    QV_TRY_ASSIGN(const QvFileStatus status, FileStatusOf(path));
    return status.size;
}

ResultOr<std::uint64_t> LastWriteTime(const TextPath& path) {
    QV_TRY_ASSIGN(const QvFileStatus status, FileStatusOf(path));
    return status.lastWriteTime;
}

ResultOr<FileType> FileTypeOf(const TextPath& path) {
    QV_TRY_ASSIGN(const std::uint32_t attributes, FileAttributesOf(path));
    if (attributes & kFileAttributeDirectory)
        return FileType::Directory;
    if (attributes & kFileAttributeSymbolicLink)
        return FileType::Symlink;
    return FileType::Regular;
}

Result RemoveFile(const TextPath& path) {
    return TableCall(
        [&] { return "Failed to remove '" + path.Text() + "'."; }, QV_HERE,
        [&](const FileAccessTable& t) { return t.RemoveAll(path.Data(), &RecordLastFileAccessError, nullptr); });
}

Result RemoveAll(const TextPath& path) { return RemoveFile(path); }

Result CreateDirectory(const TextPath& path) {
    return TableCall([&] { return "Failed to create directory '" + path.Text() + "'."; }, QV_HERE,
                     [&](const FileAccessTable& t) {
                         return t.CreateDirectory(path.Data(), 0, &RecordLastFileAccessError, nullptr);
                     });
}

Result CreateDirectories(const TextPath& path) {
    return TableCall([&] { return "Failed to create directories '" + path.Text() + "'."; }, QV_HERE,
                     [&](const FileAccessTable& t) {
                         return t.CreateDirectory(path.Data(), 1, &RecordLastFileAccessError, nullptr);
                     });
}

Result ResizeFile(const TextPath&, std::uint64_t) {
    return Result::FromCodeText(0x701, "Resizing a file is not supported.", QV_HERE);
}

Result RenameFile(const TextPath& from, const TextPath& to) {
    return TableCall([&] { return "Failed to rename '" + from.Text() + "' to '" + to.Text() + "'."; }, QV_HERE,
                     [&](const FileAccessTable& t) {
                         return t.Rename(from.Data(), to.Data(), &RecordLastFileAccessError, nullptr);
                     });
}

Result Copy(const TextPath& from, const TextPath& to, std::uint32_t options) {
    const std::uint8_t overwrite = (options & CopyOptions::OverwriteExisting) ? 1 : 0;
    const std::uint8_t recursive = (options & CopyOptions::Recursive) ? 1 : 0;
    return TableCall([&] { return "Failed to copy '" + from.Text() + "' to '" + to.Text() + "'."; }, QV_HERE,
                     [&](const FileAccessTable& t) {
                         return t.Copy(from.Data(), to.Data(), overwrite, recursive, &RecordLastFileAccessError,
                                       nullptr);
                     });
}

Result CopyFile(const TextPath& from, const TextPath& to, std::uint32_t options) {
    const std::uint8_t overwrite = (options & CopyOptions::OverwriteExisting) ? 1 : 0;
    return TableCall([&] { return "Failed to copy '" + from.Text() + "' to '" + to.Text() + "'."; }, QV_HERE,
                     [&](const FileAccessTable& t) {
                         return t.Copy(from.Data(), to.Data(), overwrite, 0, &RecordLastFileAccessError, nullptr);
                     });
}

ResultOr<TextPath> MakeCanonicalPath(const TextPath& path) {
    std::uint32_t size = 0;
    QV_TRY(TableCall([&] { return "Failed to query realpath size of '" + path.Text() + "'."; }, QV_HERE,
                     [&](const FileAccessTable& t) {
                         return t.GetRealPath(path.Data(), nullptr, &size, &RecordLastFileAccessError, nullptr);
                     }));
    std::string text(size, '\0');
    QV_TRY(TableCall([&] { return "Failed to get realpath of '" + path.Text() + "'."; }, QV_HERE,
                     [&](const FileAccessTable& t) {
                         return t.GetRealPath(path.Data(), text.data(), &size, &RecordLastFileAccessError, nullptr);
                     }));
    text.resize(size);
    return TextPath(std::move(text));
}

template <>
ResultOr<TextPath> ToNativePath<TextPath>(const std::string& text) {
    std::string copy(text);
    ReplaceBackslashes(copy);
    return TextPath(std::move(copy));
}

template <>
ResultOr<TextPath> CurrentPath<TextPath>() {
    std::error_code ec;
    fs::path current = fs::current_path(ec);
    if (ec)
        return OsFailure(
            ec, [] { return std::string("Failed to get current working directory."); }, QV_HERE);
    return TextPath(current.string());
}

template <>
ResultOr<TextPath> TempDirectoryPath<TextPath>() {
    std::error_code ec;
    fs::path temp = fs::temp_directory_path(ec);
    if (ec)
        return OsFailure(
            ec, [] { return std::string("Failed to get temporary directory."); }, QV_HERE);
    return TextPath(temp.string());
}

// ---- runtime file access ----------------------------------------------------------

ResultOr<std::vector<std::uint8_t>> ReadFileBytes(IQvFileAccess5* access, const char* path, std::uint64_t maxSize) {
    if (!access)
        return Result::FromCodeText(0x70B, "IQvFileAccess5 pointer is null.", QV_HERE);
    if (!path)
        return Result::FromCodeText(0x70B, "Path is empty.", QV_HERE);
    const std::string text(path);
    QvFileStatus status{};
    std::int32_t hr = access->GetStatus(path, &status);
    if (hr < 0) {
        return Result::FromHResult(static_cast<std::uint32_t>(hr), "Failed to get file status for " + text + ".",
                                   QV_HERE);
    }
    std::uint32_t handle = 0;
    hr = access->Open(path, kFileAccess5ReadMode, &handle);
    if (hr < 0)
        return Result::FromHResult(static_cast<std::uint32_t>(hr), "Failed to open file " + text + ".", QV_HERE);
    std::uint64_t count = status.size;
    if (maxSize != 0 && maxSize < count)
        count = maxSize;
    std::vector<std::uint8_t> bytes;
    try {
        bytes.resize(static_cast<std::size_t>(count));
    } catch (...) {
        static_cast<void>(access->Close(handle));  // no handle is left open
        throw;
    }
    // One read per 32-bit count; a short read is a failure.
    std::uint64_t done = 0;
    do {
        const auto chunk = static_cast<std::uint32_t>(std::min<std::uint64_t>(count - done, 0xFFFFFFFFu));
        std::uint32_t read = 0;
        hr = access->Read(handle, chunk ? bytes.data() + done : nullptr, chunk, &read);
        if (hr < 0) {
            static_cast<void>(access->Close(handle));
            return Result::FromHResult(static_cast<std::uint32_t>(hr), "Failed to read file " + text + ".", QV_HERE);
        }
        done += read;
        if (read < chunk) {
            static_cast<void>(access->Close(handle));
            return Result::FromCodeString(0x8000, ShortReadMessage(text, done, count), QV_HERE);
        }
    } while (done < count);
    hr = access->Close(handle);
    if (hr < 0)
        return Result::FromHResult(static_cast<std::uint32_t>(hr), "Failed to close file " + text + ".", QV_HERE);
    return bytes;
}

}  // namespace QvMeasSrv
