#include "measlib/foundation/file_access.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <new>
#include <string>

#include "file_access_internal.h"
#include "file_log_internal.h"
#include "measlib/foundation/error_conversions.h"
#include "measlib/foundation/file_path.h"
#include "measlib/foundation/processes.h"
#include "measlib/foundation/result.h"

namespace fs = std::filesystem;

namespace QvMeasSrv {

namespace Detail {

std::string ToGenericPathText(const char* path) {
    std::string text(path ? path : "");
    ReplaceBackslashes(text);
    return text;
}

Result EnsureParentDirectory(const std::string& path) {
    const fs::path parent = fs::path(path).parent_path();
    if (parent.empty())
        return Result();
    std::error_code ec;
    const fs::file_status st = fs::status(parent, ec);
    if (st.type() == fs::file_type::not_found || (st.type() == fs::file_type::none && !ec)) {
        ec.clear();
        fs::create_directories(parent, ec);
        if (ec)
            return Result::FromErrorCode(ec);
        return Result();
    }
    if (ec)
        return Result::FromErrorCode(ec);
    return Result();
}

Result OtherExceptionResult(const char* text) noexcept {
    try {
        std::string message(text ? text : "");
        message += ". Unknown exception was thrown.";
        return Result::FromCodeString(0x72C, message);
    } catch (...) {
        return Result::FromCode(0x8000);
    }
}

}  // namespace Detail

namespace {

using Detail::ErrnoResult;

constexpr std::int32_t kHrInvalidParameter = static_cast<std::int32_t>(0x9811070Bu);
constexpr std::int32_t kHrOutOfMemory = static_cast<std::int32_t>(0x9811070Au);
constexpr std::int32_t kHrFail = static_cast<std::int32_t>(0x80004005u);

void* const kClosedFindHandle = reinterpret_cast<void*>(~std::uintptr_t(0));

// ---- handle objects ---------------------------------------------------------

class FileLogObject {
  public:
    FileLogObject(FileLogCallback callback, void* context) noexcept : context_(context), callback_(callback) {}
    virtual ~FileLogObject() = default;

    // Hands the full text of a failure to the callback. May throw while the
    // text is built.
    void Report(const Result& result) const {
        if (!callback_)
            return;
        const std::string text = result.ToString();
        callback_(text.c_str(), static_cast<std::uint32_t>(text.size()), result.Code(), 0, context_);
    }

  private:
    void* context_;
    FileLogCallback callback_;
};

class FileObject : public FileLogObject {
  public:
    using FileLogObject::FileLogObject;
    ~FileObject() override {
        if (stream)
            std::fclose(stream);
    }
    std::FILE* stream = nullptr;
    std::string path;
};

class FileFindObject : public FileLogObject {
  public:
    using FileLogObject::FileLogObject;
    std::string directory;
    fs::directory_iterator current;
    fs::directory_iterator end;
};

class MapObject : public FileLogObject {
  public:
    using FileLogObject::FileLogObject;
    ~MapObject() override {
        if (fd != -1)
            ::close(fd);
        fd = -1;
    }
    bool writable = false;
    std::uint64_t openSize = 0;
    std::uint64_t currentSize = 0;
    int fd = -1;
};

// ---- frame ------------------------------------------------------------------

std::int32_t HResultOf(const Result& result) noexcept { return static_cast<std::int32_t>(result.ToHResult()); }

// A failure the entry detected itself: built and reported at once (and once
// more by the frame).
Result Fail(const FileLogObject& log, Result result) {
    log.Report(result);
    return result;
}

Result Fail(const FileLogObject& log, std::uint32_t code, const char* message, const SourceLocation& location) {
    Result result;
    try {
        result = Result::FromCodeText(code, message, location);
    } catch (...) {
        result = Result::FromCode(0x8000);
    }
    return Fail(log, std::move(result));
}

Result Fail(const FileLogObject& log, std::uint32_t code, const std::string& message, const SourceLocation& location) {
    return Fail(log, code, message.c_str(), location);
}

// Runs an entry body inside the catch boundary, reports a failure once more
// and returns its HRESULT form.
template <class Body>
std::int32_t RunEntry(const FileLogObject& log, const char* exceptionText, Body&& body) noexcept {
    Result result;
    try {
        result = body();
    } catch (const std::exception&) {
        result = ResultFromCurrentException();
    } catch (...) {
        result = Detail::OtherExceptionResult(exceptionText);
    }
    if (!result.IsOk()) {
        try {
            log.Report(result);
        } catch (...) {
            Detail::LogFailure(result);
        }
    }
    return HResultOf(result);
}

// Null or empty path test, separator conversion and the safety check.
Result PreparePath(const FileLogObject& log, const char* path, const char* emptyMessage, std::string& text,
                   const SourceLocation& location) {
    if (path == nullptr || path[0] == '\0')
        return Fail(log, 0x70B, emptyMessage, location);
    text = Detail::ToGenericPathText(path);
    if (IsUnsafeFilePath(text))
        return Fail(log, 0x70B, "Unsafe file path rejected.", location);
    return Result();
}

Result NullStream(const FileLogObject& log, const SourceLocation& location) {
    return Fail(log, 0x712, "File handle is null.", location);
}

// ---- 1-13, 15: buffered file streams -----------------------------------------

std::int32_t EntryOpen(const char* path, const char* mode, FileLogCallback callback, void* context, void** handle) {
    *handle = nullptr;
    if (path == nullptr || path[0] == '\0' || mode == nullptr)
        return kHrInvalidParameter;
    std::unique_ptr<FileObject> object(new (std::nothrow) FileObject(callback, context));
    if (!object)
        return kHrOutOfMemory;
    const std::int32_t hr = RunEntry(*object, "Failed to open file.", [&]() -> Result {
        std::string text;
        QV_TRY(PreparePath(*object, path, "Path is empty.", text, QV_HERE));
        Result parent = Detail::EnsureParentDirectory(text);
        if (!parent.IsOk())
            return Fail(*object, std::move(parent));
        object->path = std::move(text);
        object->stream = std::fopen(object->path.c_str(), mode);
        if (!object->stream)
            return Fail(*object, Result::FromOsErrorAt(errno, QV_HERE));
        return Result();
    });
    if (hr >= 0)
        *handle = object.release();
    return hr;
}

std::int32_t EntryClose(void* handle) {
    if (!handle)
        return kHrInvalidParameter;
    auto* object = static_cast<FileObject*>(handle);
    const std::int32_t hr = RunEntry(*object, "Failed to close file.", [&]() -> Result {
        if (!object->stream)
            return NullStream(*object, QV_HERE);
        std::FILE* stream = object->stream;
        // A stream whose close failed is never touched again.
        object->stream = nullptr;
        if (std::fclose(stream) != 0)
            return Fail(*object, Result::FromOsErrorAt(errno, QV_HERE));
        return Result();
    });
    if (hr >= 0)
        delete object;
    return hr;
}

std::int32_t EntryFlush(void* handle) {
    if (!handle)
        return kHrInvalidParameter;
    auto* object = static_cast<FileObject*>(handle);
    return RunEntry(*object, "Failed to flush file.", [&]() -> Result {
        if (!object->stream)
            return NullStream(*object, QV_HERE);
        Result flushed = FlushFileToDisk(object->stream, true);
        if (!flushed.IsOk())
            return Fail(*object, std::move(flushed));
        return Result();
    });
}

std::int32_t EntryWrite(void* handle, const void* data, std::uint32_t count, std::uint32_t* written) {
    if (!handle)
        return kHrInvalidParameter;
    auto* object = static_cast<FileObject*>(handle);
    *written = 0;
    return RunEntry(*object, "Failed to write data to file.", [&]() -> Result {
        if (!object->stream)
            return NullStream(*object, QV_HERE);
        if (count == 0)
            return Result();
        if (!data)
            return Fail(*object, 0x706, "Data pointer is null.", QV_HERE);
        const std::size_t n = std::fwrite(data, 1, count, object->stream);
        *written = static_cast<std::uint32_t>(n);
        if (n != count) {
            return Fail(*object, 0x8000,
                        "Failed to write " + std::to_string(count) + " bytes. Only " + std::to_string(n) +
                            " bytes could be written.",
                        QV_HERE);
        }
        return Result();
    });
}

std::int32_t EntryRead(void* handle, void* data, std::uint32_t count, std::uint32_t* read) {
    if (!handle)
        return kHrInvalidParameter;
    auto* object = static_cast<FileObject*>(handle);
    *read = 0;
    return RunEntry(*object, "Failed to read data from file.", [&]() -> Result {
        if (!object->stream)
            return NullStream(*object, QV_HERE);
        if (count == 0)
            return Result();
        if (!data)
            return Fail(*object, 0x706, "Data pointer is null.", QV_HERE);
        const std::size_t n = std::fread(data, 1, count, object->stream);
        *read = static_cast<std::uint32_t>(n);
        if (n != count && std::ferror(object->stream)) {
            return Fail(*object, 0x8000,
                        "Failed to read " + std::to_string(count) + " bytes. Only " + std::to_string(n) +
                            " bytes could be read.",
                        QV_HERE);
        }
        return Result();
    });
}

std::int32_t EntrySeek(void* handle, std::int32_t offset, std::int32_t origin) {
    if (!handle)
        return kHrInvalidParameter;
    auto* object = static_cast<FileObject*>(handle);
    return RunEntry(*object, "Failed to set file stream position.", [&]() -> Result {
        if (!object->stream)
            return NullStream(*object, QV_HERE);
        static_assert(SEEK_SET == 0 && SEEK_CUR == 1 && SEEK_END == 2, "seek origins");
        if (std::fseek(object->stream, offset, origin) != 0) {
            return Fail(*object, Result::FromOsErrorAt(errno, QV_HERE));
        }
        return Result();
    });
}

std::int32_t EntryTell(void* handle, std::int32_t* position) {
    if (!handle)
        return kHrInvalidParameter;
    auto* object = static_cast<FileObject*>(handle);
    return RunEntry(*object, "Failed to get file stream position.", [&]() -> Result {
        if (!object->stream)
            return NullStream(*object, QV_HERE);
        *position = static_cast<std::int32_t>(std::ftell(object->stream));
        return Result();
    });
}

std::int32_t EntryGetSize(void* handle, std::uint32_t* size) {
    if (!handle)
        return kHrInvalidParameter;
    auto* object = static_cast<FileObject*>(handle);
    return RunEntry(*object, "Failed to get file size.", [&]() -> Result {
        if (!object->stream)
            return NullStream(*object, QV_HERE);
        std::FILE* f = object->stream;
        const long saved = std::ftell(f);
        if (saved < 0)
            return Result::FromErrnoText(errno);
        if (std::fseek(f, 0, SEEK_END) != 0)
            return Fail(*object, Result::FromOsErrorAt(errno, QV_HERE));
        const long length = std::ftell(f);
        const int lengthErrno = errno;
        if (std::fseek(f, saved, SEEK_SET) != 0)
            return Fail(*object, Result::FromOsErrorAt(errno, QV_HERE));
        if (length < 0)
            return Result::FromErrnoText(lengthErrno);
        *size = static_cast<std::uint32_t>(static_cast<std::uint64_t>(length));
        return Result();
    });
}

std::int32_t EntryIsEof(void* handle, std::int32_t* eof) {
    if (!handle)
        return kHrInvalidParameter;
    auto* object = static_cast<FileObject*>(handle);
    return RunEntry(*object, "Failed to check end of file.", [&]() -> Result {
        if (!object->stream)
            return NullStream(*object, QV_HERE);
        *eof = std::feof(object->stream);
        return Result();
    });
}

std::int32_t EntryPutString(void* handle, const char* text) {
    if (!handle)
        return kHrInvalidParameter;
    auto* object = static_cast<FileObject*>(handle);
    return RunEntry(*object, "Failed to write string to file.", [&]() -> Result {
        if (!object->stream)
            return NullStream(*object, QV_HERE);
        if (!text)
            return Fail(*object, 0x706, "Data pointer is null.", QV_HERE);
        if (std::fputs(text, object->stream) < 0)
            return Fail(*object, 0x700, "Failed to write data with fputs.", QV_HERE);
        return Result();
    });
}

std::int32_t EntryGetString(void* handle, char* buffer, std::int32_t size) {
    if (!handle)
        return kHrInvalidParameter;
    auto* object = static_cast<FileObject*>(handle);
    return RunEntry(*object, "Failed to get string from file.", [&]() -> Result {
        if (!object->stream)
            return NullStream(*object, QV_HERE);
        if (!buffer)
            return Fail(*object, 0x706, "Data pointer is null.", QV_HERE);
        if (size <= 0)
            return Fail(*object, 0x705, "Buffer size is invalid.", QV_HERE);
        if (!std::fgets(buffer, size, object->stream)) {
            return Fail(*object, 0x700, "Failed to read data with fgets.", QV_HERE);
        }
        return Result();
    });
}

std::int32_t EntryPutChar(void* handle, std::int32_t character) {
    if (!handle)
        return kHrInvalidParameter;
    auto* object = static_cast<FileObject*>(handle);
    return RunEntry(*object, "Failed to write character to file.", [&]() -> Result {
        if (!object->stream)
            return NullStream(*object, QV_HERE);
        if (std::fputc(character, object->stream) == EOF) {
            return Fail(*object, 0x700, "Failed to write character with fputc.", QV_HERE);
        }
        return Result();
    });
}

std::int32_t EntryGetChar(void* handle, std::int32_t* character) {
    if (!handle)
        return kHrInvalidParameter;
    auto* object = static_cast<FileObject*>(handle);
    return RunEntry(*object, "Failed to get character from file.", [&]() -> Result {
        if (!object->stream)
            return NullStream(*object, QV_HERE);
        const int c = std::fgetc(object->stream);
        *character = c;
        if (c == EOF && std::ferror(object->stream)) {
            return Fail(*object, 0x700, "Failed to get character with fgetc", QV_HERE);
        }
        return Result();
    });
}

std::int32_t EntryGetError(void* handle, std::int32_t* error) {
    if (!handle)
        return kHrInvalidParameter;
    auto* object = static_cast<FileObject*>(handle);
    return RunEntry(*object, "Failed to get last file error.", [&]() -> Result {
        if (!object->stream)
            return NullStream(*object, QV_HERE);
        *error = std::ferror(object->stream);
        return Result();
    });
}

// ---- 14, 16-22: path operations ------------------------------------------------

std::int32_t EntryGetStatus(const char* path, QvFileStatus* status, FileLogCallback callback, void* context) {
    const FileLogObject log(callback, context);
    return RunEntry(log, "Failed to get file attributes.", [&]() -> Result {
        std::string text;
        QV_TRY(PreparePath(log, path, "Path is empty.", text, QV_HERE));
        struct stat st {};
        if (::stat(text.c_str(), &st) != 0)
            return Fail(log, ErrnoResult(errno));
        std::uint64_t size = 0;
        std::uint64_t time = 0;
        std::uint32_t attributes = kFileAttributeNormal;
        if (S_ISREG(st.st_mode)) {
            size = static_cast<std::uint64_t>(st.st_size);
            time = Detail::FileTimeFromUnixNanoseconds(Detail::UnixNanoseconds(st.st_mtim));
        } else if (S_ISDIR(st.st_mode)) {
            attributes = kFileAttributeDirectory;
            time = Detail::FileTimeFromUnixNanoseconds(Detail::UnixNanoseconds(st.st_mtim));
        }
        if ((st.st_mode & 0222) == 0)
            attributes |= kFileAttributeReadOnly;
        // The status follows links; the link bit tells that the path itself is one.
        struct stat lst {};
        if (::lstat(text.c_str(), &lst) == 0 && S_ISLNK(lst.st_mode))
            attributes |= kFileAttributeSymbolicLink;
        status->size = size;
        status->reserved1 = 0;
        status->lastWriteTime = time;
        status->reserved2 = 0;
        status->attributes = attributes;
        return Result();
    });
}

std::int32_t EntryRename(const char* oldPath, const char* newPath, FileLogCallback callback, void* context) {
    const FileLogObject log(callback, context);
    return RunEntry(log, "Failed to rename file or directory.", [&]() -> Result {
        if (oldPath == nullptr || oldPath[0] == '\0')
            return Fail(log, 0x70B, "Old path is empty.", QV_HERE);
        if (newPath == nullptr || newPath[0] == '\0')
            return Fail(log, 0x70B, "New path is empty.", QV_HERE);
        const std::string from = Detail::ToGenericPathText(oldPath);
        const std::string to = Detail::ToGenericPathText(newPath);
        if (IsUnsafeFilePath(from) || IsUnsafeFilePath(to)) {
            return Fail(log, 0x70B, "Unsafe file path rejected.", QV_HERE);
        }
        std::error_code ec;
        fs::rename(from, to, ec);
        if (ec)
            return Fail(log, Result::FromErrorCode(ec));
        return Result();
    });
}

std::int32_t EntryRemoveAll(const char* path, FileLogCallback callback, void* context) {
    const FileLogObject log(callback, context);
    return RunEntry(log, "Failed to remove file or directory.", [&]() -> Result {
        std::string text;
        QV_TRY(PreparePath(log, path, "Path is empty.", text, QV_HERE));
        // Symbolic links are removed as links; their targets are never entered.
        std::error_code ec;
        fs::remove_all(text, ec);
        if (ec)
            return Fail(log, Result::FromErrorCode(ec));
        return Result();
    });
}

std::int32_t EntryCreateDirectory(const char* path, std::uint8_t recursive, FileLogCallback callback, void* context) {
    const FileLogObject log(callback, context);
    return RunEntry(log, "Failed to create directories.", [&]() -> Result {
        std::string text;
        QV_TRY(PreparePath(log, path, "Path is empty.", text, QV_HERE));
        std::error_code ec;
        const fs::file_status st = fs::status(text, ec);
        if (st.type() != fs::file_type::not_found) {
            if (ec)
                return Fail(log, Result::FromErrorCode(ec));
            if (st.type() != fs::file_type::none)
                return Result();  // exists as anything
        }
        ec.clear();
        if (recursive) {
            fs::create_directories(text, ec);
        } else {
            fs::create_directory(text, ec);
        }
        if (ec)
            return Fail(log, Result::FromErrorCode(ec));
        return Result();
    });
}

std::int32_t EntryRemove(const char* path, FileLogCallback callback, void* context) {
    const FileLogObject log(callback, context);
    return RunEntry(log, "Failed to remove file or directory.", [&]() -> Result {
        std::string text;
        QV_TRY(PreparePath(log, path, "Path is empty.", text, QV_HERE));
        std::error_code ec;
        fs::remove(text, ec);
        if (ec)
            return Fail(log, Result::FromErrorCode(ec));
        return Result();
    });
}

std::int32_t EntryCopy(const char* source, const char* destination, std::uint8_t overwrite, std::uint8_t recursive,
                       FileLogCallback callback, void* context) {
    const FileLogObject log(callback, context);
    return RunEntry(log, "Failed to copy file(s) or directories.", [&]() -> Result {
        if (source == nullptr || source[0] == '\0')
            return Fail(log, 0x70B, "Source path is empty.", QV_HERE);
        if (destination == nullptr || destination[0] == '\0') {
            return Fail(log, 0x70B, "Destination path is empty.", QV_HERE);
        }
        const std::string from = Detail::ToGenericPathText(source);
        const std::string to = Detail::ToGenericPathText(destination);
        if (IsUnsafeFilePath(from) || IsUnsafeFilePath(to)) {
            return Fail(log, 0x70B, "Unsafe file path rejected.", QV_HERE);
        }
        // Links are copied as links, so a copy never reaches outside the tree
        // and a link to a parent cannot make it recurse without end.
        fs::copy_options options = fs::copy_options::copy_symlinks;
        if (overwrite)
            options |= fs::copy_options::overwrite_existing;
        if (recursive)
            options |= fs::copy_options::recursive;
        std::error_code ec;
        fs::copy(from, to, options, ec);
        if (ec)
            return Fail(log, Result::FromErrorCode(ec));
        return Result();
    });
}

std::int32_t EntryGetRealPath(const char* path, char* buffer, std::uint32_t* size, FileLogCallback callback,
                              void* context) {
    const FileLogObject log(callback, context);
    return RunEntry(log, "Failed to get real path.", [&]() -> Result {
        std::string text;
        QV_TRY(PreparePath(log, path, "Path is empty.", text, QV_HERE));
        std::error_code ec;
        const std::string real = fs::canonical(text, ec).string();
        if (ec)
            return Fail(log, Result::FromErrorCode(ec));
        const auto length = static_cast<std::uint32_t>(real.size());
        if (buffer == nullptr) {
            *size = length;
            return Result();
        }
        if (*size < length) {
            return Fail(
                log, 0x705,
                "Buffer for realpath is too small:" + std::to_string(*size) + " < " + std::to_string(length) + ".",
                QV_HERE);
        }
        std::memcpy(buffer, real.data(), length);
        *size = length;
        return Result();
    });
}

std::int32_t EntryResize(const char* path, std::uint64_t newSize, FileLogCallback callback, void* context) {
    const FileLogObject log(callback, context);
    return RunEntry(log, "Failed to resize file.", [&]() -> Result {
        std::string text;
        QV_TRY(PreparePath(log, path, "Path is empty.", text, QV_HERE));
        std::error_code ec;
        fs::resize_file(text, newSize, ec);
        if (ec)
            return Fail(log, Result::FromErrorCode(ec));
        return Result();
    });
}

// ---- 23-25: directory search -----------------------------------------------------

std::int32_t EntryFindFirst(const char* pattern, QvFileFindData* data, FileLogCallback callback, void* context,
                            void** handle) {
    const FileLogObject log(callback, context);
    *handle = nullptr;
    return RunEntry(log, "Failed to find first file.", [&]() -> Result {
        if (pattern == nullptr || pattern[0] == '\0')
            return Fail(log, 0x70B, "File path is empty.", QV_HERE);
        if (data == nullptr)
            return Fail(log, 0x706, "Find file data is null.", QV_HERE);
        std::string directory = Detail::ToGenericPathText(pattern);
        while (!directory.empty() && directory.back() == '*')
            directory.pop_back();
        while (!directory.empty() && directory.back() == '/')
            directory.pop_back();
        if (IsUnsafeFilePath(directory))
            return Fail(log, 0x70B, "Unsafe file path rejected.", QV_HERE);
        // Errors other than a missing directory arrive as exceptions (0x72C).
        const fs::file_status st = [&] {
            std::error_code ec;
            fs::file_status s = fs::status(directory, ec);
            if (ec && s.type() != fs::file_type::not_found)
                throw fs::filesystem_error("status", directory, ec);
            return s;
        }();
        if (st.type() == fs::file_type::not_found || st.type() == fs::file_type::none) {
            return Fail(log, 0x70C, "Parent '" + directory + "' does not exist.", QV_HERE);
        }
        if (st.type() != fs::file_type::directory) {
            return Fail(log, 0x70E, "Parent '" + directory + "' is not a directory.", QV_HERE);
        }
        std::unique_ptr<FileFindObject> object(new (std::nothrow) FileFindObject(callback, context));
        if (!object)
            return Fail(log, 0x70A, "Failed to allocate file find object.", QV_HERE);
        object->directory = directory;
        object->current = fs::directory_iterator(directory);
        data->attributes = kFileAttributeDirectory;
        std::memset(data->name, 0, sizeof(data->name));
        data->name[0] = '.';
        *handle = object.release();
        return Result();
    });
}

bool IsInvalidFindHandle(void* handle) { return handle == nullptr || handle == kClosedFindHandle; }

std::int32_t EntryFindNext(void* handle, QvFileFindData* data) {
    if (IsInvalidFindHandle(handle))
        return kHrInvalidParameter;
    auto* object = static_cast<FileFindObject*>(handle);
    return RunEntry(*object, "Failed to find next file.", [&]() -> Result {
        if (data == nullptr)
            return Fail(*object, 0x706, "File find data is null.", QV_HERE);
        while (true) {
            // The end of the search is reported once, by the frame.
            if (object->current == object->end)
                return Result::FromCodeText(0x70C, "No more files to find.", QV_HERE);
            const fs::path entryPath = object->current->path();
            // Entries are classified without following links: a link is reported
            // as a link, so that walkers never descend through it.
            struct stat st {};
            if (::lstat(entryPath.c_str(), &st) != 0) {
                const int error = errno;
                if (error == ENOENT) {
                    // Removed since the directory was read: skip it.
                    std::error_code ec;
                    object->current.increment(ec);
                    if (ec)
                        throw fs::filesystem_error("directory iteration", object->directory, ec);
                    continue;
                }
                return Fail(*object, ErrnoResult(error));
            }
            std::memset(data->name, 0, sizeof(data->name));
            const std::string name = entryPath.filename().string();
            std::memcpy(data->name, name.data(), std::min(name.size(), sizeof(data->name) - 1));
            if (S_ISREG(st.st_mode)) {
                data->attributes = kFileAttributeNormal;
                const auto size = static_cast<std::uint64_t>(st.st_size);
                data->sizeHigh = static_cast<std::uint32_t>(size >> 32);
                data->sizeLow = static_cast<std::uint32_t>(size);
                data->lastWriteTime = static_cast<std::uint64_t>(Detail::UnixNanoseconds(st.st_mtim));
            } else if (S_ISLNK(st.st_mode)) {
                data->attributes = kFileAttributeSymbolicLink;
            } else {
                data->attributes = kFileAttributeDirectory;
            }
            ++object->current;
            return Result();
        }
    });
}

std::int32_t EntryFindClose(void* handle) {
    if (IsInvalidFindHandle(handle))
        return kHrInvalidParameter;
    delete static_cast<FileFindObject*>(handle);
    return 0;
}

// ---- 26-32: memory mapping -------------------------------------------------------

std::int32_t EntryMapOpen(const char* path, std::uint32_t flags, std::uint64_t size, FileLogCallback callback,
                          void* context, void** handle) {
    *handle = nullptr;
    if (path == nullptr || path[0] == '\0')
        return kHrInvalidParameter;
    std::unique_ptr<MapObject> object(new (std::nothrow) MapObject(callback, context));
    if (!object)
        return kHrOutOfMemory;
    object->writable = (flags & kMapWritable) != 0;
    const std::int32_t hr = RunEntry(*object, "Failed to open memory-mapped file.", [&]() -> Result {
        std::string text;
        QV_TRY(PreparePath(*object, path, "Path is empty.", text, QV_HERE));
        if (object->writable) {
            Result parent = Detail::EnsureParentDirectory(text);
            if (!parent.IsOk())
                return Fail(*object, std::move(parent));
        }
        object->fd = object->writable ? ::open(text.c_str(), O_RDWR | O_CREAT, 0644) : ::open(text.c_str(), O_RDONLY);
        if (object->fd < 0) {
            object->fd = -1;
            return Fail(*object, 0x70C, "Failed to open file for memory mapping.", QV_HERE);
        }
        struct stat st {};
        if (::fstat(object->fd, &st) != 0)
            return Fail(*object, 0x700, "Failed to get file size.", QV_HERE);
        object->openSize = object->currentSize = static_cast<std::uint64_t>(st.st_size);
        if (object->writable && object->openSize < size) {
            if (::ftruncate(object->fd, static_cast<off_t>(size)) != 0) {
                return Fail(*object, 0x700, "Failed to extend file for memory mapping.", QV_HERE);
            }
            object->currentSize = size;
        }
        return Result();
    });
    if (hr >= 0)
        *handle = object.release();
    return hr;
}

std::int32_t EntryMapClose(void* handle) {
    if (!handle)
        return kHrInvalidParameter;
    delete static_cast<MapObject*>(handle);
    return 0;
}

std::int32_t EntryMapView(void* handle, std::uint64_t offset, std::uint64_t length, void** address) {
    *address = nullptr;
    if (!handle || length == 0)
        return kHrInvalidParameter;
    auto* object = static_cast<MapObject*>(handle);
    return RunEntry(*object, "Failed to map file view.", [&]() -> Result {
        const int protection = PROT_READ | (object->writable ? PROT_WRITE : 0);
        void* view = ::mmap(nullptr, length, protection, MAP_SHARED, object->fd, static_cast<off_t>(offset));
        if (view == MAP_FAILED)
            return Fail(*object, 0x700, "mmap failed.", QV_HERE);
        *address = view;
        return Result();
    });
}

std::int32_t EntryUnmapView(void* address, std::uint64_t length) {
    if (!address)
        return kHrInvalidParameter;
    return ::munmap(address, length) == 0 ? 0 : kHrFail;
}

std::int32_t EntryFlushView(void* address, std::uint64_t length) {
    if (!address)
        return kHrInvalidParameter;
    return ::msync(address, length, MS_ASYNC) == 0 ? 0 : kHrFail;
}

std::int32_t EntryMapResize(void* handle, std::uint64_t newSize) {
    if (!handle)
        return kHrInvalidParameter;
    auto* object = static_cast<MapObject*>(handle);
    return RunEntry(*object, "Failed to resize memory mapping.", [&]() -> Result {
        if (!object->writable)
            return Fail(*object, 0x704, "Cannot resize a read-only mapping.", QV_HERE);
        if (::ftruncate(object->fd, static_cast<off_t>(newSize)) != 0) {
            return Fail(*object, 0x700, "ftruncate failed during mapping resize.", QV_HERE);
        }
        object->currentSize = newSize;
        return Result();
    });
}

std::int32_t EntryMapGetSize(void* handle, std::uint64_t* size) {
    if (!handle)
        return kHrInvalidParameter;
    *size = static_cast<MapObject*>(handle)->currentSize;
    return 0;
}

}  // namespace

bool FileAccessTable::HasFileFunctions() const noexcept {
    return Open && Close && Flush && Write && Read && Seek && Tell && GetSize && IsEof && PutString && GetString &&
           PutChar && GetChar && GetStatus && GetError && Rename && RemoveAll && CreateDirectory && Remove && Copy &&
           GetRealPath && Resize && FindFirst && FindNext && FindClose;
}

bool FileAccessTable::HasMappingFunctions() const noexcept {
    return size >= kSize && MapOpen && MapClose && MapView && UnmapView && FlushView && MapResize && MapGetSize;
}

void FillFileAccessTable(FileAccessTable* table) noexcept {
    if (!table)
        return;
    table->version = FileAccessTable::kVersion;
    table->size = FileAccessTable::kSize;
    table->Open = &EntryOpen;
    table->Close = &EntryClose;
    table->Flush = &EntryFlush;
    table->Write = &EntryWrite;
    table->Read = &EntryRead;
    table->Seek = &EntrySeek;
    table->Tell = &EntryTell;
    table->GetSize = &EntryGetSize;
    table->IsEof = &EntryIsEof;
    table->PutString = &EntryPutString;
    table->GetString = &EntryGetString;
    table->PutChar = &EntryPutChar;
    table->GetChar = &EntryGetChar;
    table->GetStatus = &EntryGetStatus;
    table->GetError = &EntryGetError;
    table->Rename = &EntryRename;
    table->RemoveAll = &EntryRemoveAll;
    table->CreateDirectory = &EntryCreateDirectory;
    table->Remove = &EntryRemove;
    table->Copy = &EntryCopy;
    table->GetRealPath = &EntryGetRealPath;
    table->Resize = &EntryResize;
    table->FindFirst = &EntryFindFirst;
    table->FindNext = &EntryFindNext;
    table->FindClose = &EntryFindClose;
    table->MapOpen = &EntryMapOpen;
    table->MapClose = &EntryMapClose;
    table->MapView = &EntryMapView;
    table->UnmapView = &EntryUnmapView;
    table->FlushView = &EntryFlushView;
    table->MapResize = &EntryMapResize;
    table->MapGetSize = &EntryMapGetSize;
}

const FileAccessTable* DefaultFileAccess() noexcept {
    static const FileAccessTable table = [] {
        FileAccessTable t{};
        FillFileAccessTable(&t);
        return t;
    }();
    return &table;
}

}  // namespace QvMeasSrv
