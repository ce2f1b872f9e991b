#include "measlib/foundation/file_stream_buf.h"

#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <new>
#include <string>
#include <string_view>

#include "file_access_internal.h"
#include "file_log_internal.h"
#include "measlib/foundation/processes.h"

namespace QvCppUtils::FileStreamBufDetail {

const char* ModeText(std::ios_base::openmode mode) noexcept {
    using std::ios_base;
    const ios_base::openmode in = ios_base::in, out = ios_base::out, app = ios_base::app, trunc = ios_base::trunc,
                             bin = ios_base::binary;
    struct Row {
        ios_base::openmode mode;
        const char* text;
    };
    static const Row rows[] = {
        {app, "a"},
        {out | app, "a"},
        {app | bin, "ab"},
        {out | app | bin, "ab"},
        {in, "r"},
        {in | app, "a+"},
        {in | out | app, "a+"},
        {in | bin, "rb"},
        {in | app | bin, "a+b"},
        {in | out | app | bin, "a+b"},
        {out, "w"},
        {out | trunc, "w"},
        {out | bin, "wb"},
        {out | trunc | bin, "wb"},
        {in | out, "r+"},
        {in | out | bin, "r+b"},
        {in | out | trunc, "w+"},
        {in | out | trunc | bin, "w+b"},
    };
    for (const Row& row : rows) {
        if (row.mode == mode)
            return row.text;
    }
    return nullptr;
}

}  // namespace QvCppUtils::FileStreamBufDetail

namespace QvMeasSrv {

// ---- FileStreamBuf ------------------------------------------------------------

FileStreamBuf::~FileStreamBuf() {
    if (IsOpen())
        static_cast<void>(Close());
}

std::FILE* FileStreamBuf::OpenFile(const char* path, const char* mode) {
    if (!path || !mode)
        return nullptr;
    std::FILE* file = std::fopen(path, mode);
    // A file read alone, binary, is buffered by the stream buffer alone.
    if (file != nullptr && std::string_view(mode) == "rb")
        static_cast<void>(std::setvbuf(file, nullptr, _IONBF, 0));
    return file;
}

int FileStreamBuf::CloseFile(std::FILE* handle) { return std::fclose(handle); }

int FileStreamBuf::FlushFile(std::FILE* handle) {
    Result result = FlushFileToDisk(handle, true);
    if (result.IsOk())
        return 0;
    Detail::LogFailure(result);
    return -1;
}

int FileStreamBuf::SeekFile(std::FILE* handle, std::int64_t offset, int origin) {
    return ::fseeko(handle, static_cast<off_t>(offset), origin);
}

std::int64_t FileStreamBuf::TellFile(std::FILE* handle) { return ::ftello(handle); }

std::size_t FileStreamBuf::WriteFile(const void* data, std::size_t size, std::size_t count, std::FILE* handle) {
    return std::fwrite(data, size, count, handle);
}

std::size_t FileStreamBuf::ReadFile(void* data, std::size_t size, std::size_t count, std::FILE* handle) {
    return std::fread(data, size, count, handle);
}

std::size_t FileStreamBuf::ReadFileTwo(void* first, std::size_t n, void* second, std::size_t m, std::FILE* handle) {
    // The descriptor is read below the standard stream: a flush first drops
    // what the stream knows of the file's position (it holds no bytes), so
    // its next seek or tell asks the system.
    const int fd = std::fflush(handle) == 0 ? ::fileno(handle) : -1;
    if (fd < 0)
        return std::fread(first, 1, n, handle);
    iovec pieces[2] = {{first, n}, {second, m}};
    iovec* at = pieces[0].iov_len != 0 ? pieces : pieces + 1;
    std::size_t total = 0;
    while (at != pieces + 2) {
        const ssize_t got = ::readv(fd, at, static_cast<int>(pieces + 2 - at));
        if (got < 0) {
            if (errno == EINTR)
                continue;
            // Read the destination's rest through the standard stream: a
            // failure again is then in its error indicator, where callers
            // tell a failure from the end of the file.
            if (at == pieces)
                total += std::fread(static_cast<char*>(at->iov_base), 1, at->iov_len, handle);
            break;
        }
        if (got == 0)
            break;
        total += static_cast<std::size_t>(got);
        // The destination whole: a short block after it is the end of the
        // file (or all there is for now), not worth another call.
        if (total >= n)
            break;
        auto left = static_cast<std::size_t>(got);
        while (at != pieces + 2 && left >= at->iov_len) {
            left -= at->iov_len;
            ++at;
        }
        if (at != pieces + 2) {
            at->iov_base = static_cast<char*>(at->iov_base) + left;
            at->iov_len -= left;
        }
    }
    return total;
}

std::int64_t FileStreamBuf::ReadAt(std::int64_t position, void* destination, std::size_t n) {
    const std::ios_base::openmode mode = Mode();
    if (!IsOpen() || (mode & std::ios_base::in) == 0 || (mode & (std::ios_base::out | std::ios_base::app)) != 0 ||
        position < 0)
        return -1;
    const int fd = ::fileno(NativeHandle());
    if (fd < 0)
        return -1;
    std::size_t total = 0;
    while (total < n) {
        const ssize_t got = ::pread(fd, static_cast<char*>(destination) + total, n - total,
                                    static_cast<off_t>(position + static_cast<std::int64_t>(total)));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        total += static_cast<std::size_t>(got);
    }
    return static_cast<std::int64_t>(total);
}

int FileStreamBuf::PutChar(int c, std::FILE* handle) { return std::fputc(c, handle); }

int FileStreamBuf::GetChar(std::FILE* handle) { return std::fgetc(handle); }

ResultOr<std::unique_ptr<FileStreamBuf>> MakeFileStreamBuf(const FilePath& path, std::ios_base::openmode mode) {
    std::unique_ptr<FileStreamBuf> buffer(new (std::nothrow) FileStreamBuf());
    if (!buffer)
        return Result::FromCodeText(0x70A, "Failed to allocate FileStreamBuf.", QV_HERE);
    if (!buffer->Open(path.CStr(), mode)) {
        return Result::FromCodeString(0x704, "Cannot open file '" + path.Text() + "'.", QV_HERE);
    }
    return buffer;
}

// ---- FileFuncsStreamBuf -----------------------------------------------------------

namespace Detail {

FileFuncsStreamBuf::FileFuncsStreamBuf() : table_{} { FillFileAccessTable(&table_); }

FileFuncsStreamBuf::FileFuncsStreamBuf(const FileAccessTable& table) : table_(table) {
    if (!table_.HasFileFunctions())
        FillFileAccessTable(&table_);
}

FileFuncsStreamBuf::~FileFuncsStreamBuf() {
    try {
        if (IsOpen())
            static_cast<void>(Close());
    } catch (...) {
    }
}

void* FileFuncsStreamBuf::OpenFile(const char* path, const char* mode) {
    void* handle = nullptr;
    if (table_.Open(path, mode, nullptr, nullptr, &handle) < 0)
        return nullptr;
    return handle;
}

int FileFuncsStreamBuf::CloseFile(void* handle) { return table_.Close(handle) < 0 ? -1 : 0; }

int FileFuncsStreamBuf::FlushFile(void* handle) { return table_.Flush(handle) < 0 ? -1 : 0; }

int FileFuncsStreamBuf::SeekFile(void* handle, std::int64_t offset, int origin) {
    // The table's positions are 32-bit: an offset outside that range cannot be
    // expressed and is refused rather than cut.
    if (offset < INT32_MIN || offset > INT32_MAX)
        return -1;
    return table_.Seek(handle, static_cast<std::int32_t>(offset), origin) < 0 ? -1 : 0;
}

std::int64_t FileFuncsStreamBuf::TellFile(void* handle) {
    std::int32_t position = -1;
    if (table_.Tell(handle, &position) < 0)
        return -1;
    return position;
}

std::size_t FileFuncsStreamBuf::WriteFile(const void* data, std::size_t size, std::size_t count, void* handle) {
    if (size == 0)
        return 0;
    const std::size_t total = size * count;
    std::size_t done = 0;
    while (done < total) {
        const auto chunk = static_cast<std::uint32_t>(std::min<std::size_t>(total - done, 0x7FFFFFFF));
        std::uint32_t written = 0;
        if (table_.Write(handle, static_cast<const char*>(data) + done, chunk, &written) < 0) {
            done += written;
            break;
        }
        done += written;
        if (written < chunk)
            break;
    }
    return done / size;
}

std::size_t FileFuncsStreamBuf::ReadFile(void* data, std::size_t size, std::size_t count, void* handle) {
    if (size == 0)
        return 0;
    const std::size_t total = size * count;
    std::size_t done = 0;
    while (done < total) {
        const auto chunk = static_cast<std::uint32_t>(std::min<std::size_t>(total - done, 0x7FFFFFFF));
        std::uint32_t read = 0;
        if (table_.Read(handle, static_cast<char*>(data) + done, chunk, &read) < 0) {
            done += read;
            break;
        }
        done += read;
        if (read < chunk)
            break;
    }
    return done / size;
}

int FileFuncsStreamBuf::PutChar(int c, void* handle) { return table_.PutChar(handle, c) < 0 ? -1 : c; }

int FileFuncsStreamBuf::GetChar(void* handle) {
    std::int32_t c = -1;
    if (table_.GetChar(handle, &c) < 0)
        return -1;
    return c;
}

}  // namespace Detail
}  // namespace QvMeasSrv
