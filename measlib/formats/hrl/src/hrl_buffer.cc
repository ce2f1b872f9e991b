#include "measlib/formats/hrl/hrl_buffer.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>

#include "measlib/foundation/error_codes.h"

namespace QvMeasSrv {

namespace {
Result OsFailure(const char* what, const std::string& path, int error) {
    return Result::FromCodeString(ErrorCode::Unspecified,
                                  std::string(what) + " '" + path + "': " + std::strerror(error));
}
}  // namespace

HrlBuffer::~HrlBuffer() { (void)Close(); }

void HrlBuffer::Unmap() noexcept {
    if (map_ != nullptr)
        ::munmap(const_cast<std::uint8_t*>(map_), mapLength_);
    map_ = nullptr;
    mapLength_ = 0;
}

Result HrlBuffer::OpenRead(const std::string& path) {
    (void)Close();
    if (kind_ > 1)
        return Result::FromCodeText(ErrorCode::InvalidParameter, "Invalid HRL buffer type.");
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return OsFailure("Cannot open", path, errno);
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        const int error = errno;
        ::close(fd);
        return OsFailure("Not a regular file", path, error != 0 ? error : EINVAL);
    }
    fd_ = fd;
    writable_ = false;
    size_ = static_cast<std::uint64_t>(st.st_size);
    if (kind_ == 1 && size_ > 0) {
        void* map = ::mmap(nullptr, static_cast<std::size_t>(size_), PROT_READ, MAP_SHARED, fd_, 0);
        if (map == MAP_FAILED) {
            const int error = errno;
            (void)Close();
            return Result::FromCodeString(
                ErrorCode::Unspecified,
                "Cannot open file '" + path + "' for memory-mapped I/O: " + std::strerror(error));
        }
        map_ = static_cast<const std::uint8_t*>(map);
        mapLength_ = static_cast<std::size_t>(size_);
    }
    return Result();
}

Result HrlBuffer::CreateExclusive(const std::string& path) {
    (void)Close();
    if (kind_ > 1)
        return Result::FromCodeText(ErrorCode::InvalidParameter, "Invalid HRL buffer type.");
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return OsFailure("Cannot create", path, errno);
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        ::close(fd);
        ::unlink(path.c_str());
        return OsFailure("Cannot lock", path, error);
    }
    fd_ = fd;
    writable_ = true;
    size_ = 0;
    return Result();
}

Result HrlBuffer::ReadAt(std::uint64_t position, void* data, std::size_t length) {
    if (fd_ < 0)
        return Result::FromCodeText(ErrorCode::InvalidState, "HRL file is not open.");
    if (length == 0)
        return Result();
    if (position > size_ || length > size_ - position)
        return Result::FromCodeText(ErrorCode::Unspecified, "Read beyond the end of the HRL file.");
    if (map_ != nullptr) {
        std::memcpy(data, map_ + position, length);
        return Result();
    }
    auto* out = static_cast<char*>(data);
    std::size_t done = 0;
    while (done < length) {
        const ssize_t n = ::pread(fd_, out + done, length - done, static_cast<off_t>(position + done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return Result::FromCodeText(ErrorCode::Unspecified, "Short read from the HRL file.");
        done += static_cast<std::size_t>(n);
    }
    return Result();
}

Result HrlBuffer::WriteAt(std::uint64_t position, const void* data, std::size_t length) {
    if (fd_ < 0 || !writable_)
        return Result::FromCodeText(ErrorCode::InvalidState, "HRL file is not open for writing.");
    if (position > static_cast<std::uint64_t>(INT64_MAX) - length)
        return Result::FromCodeText(ErrorCode::OutOfRange, "HRL file position out of range.");
    const auto* in = static_cast<const char*>(data);
    std::size_t done = 0;
    while (done < length) {
        const ssize_t n = ::pwrite(fd_, in + done, length - done, static_cast<off_t>(position + done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return Result::FromCodeText(ErrorCode::Unspecified, "Short write to the HRL file.");
        done += static_cast<std::size_t>(n);
    }
    if (position + length > size_)
        size_ = position + length;
    return Result();
}

Result HrlBuffer::Sync() {
    if (fd_ < 0 || !writable_)
        return Result();
    if (::fsync(fd_) != 0)
        return Result::FromCodeText(ErrorCode::Unspecified, "Failed to flush HRL file buffer.");
    return Result();
}

Result HrlBuffer::Close() {
    if (fd_ < 0)
        return Result();
    Result synced = Sync();
    Unmap();
    ::close(fd_);
    fd_ = -1;
    writable_ = false;
    size_ = 0;
    return synced;
}

void HrlBuffer::StartWriteback(std::uint64_t position, std::uint64_t length) noexcept {
    if (fd_ >= 0 && writable_)
        (void)::sync_file_range(fd_, static_cast<off64_t>(position), static_cast<off64_t>(length),
                                SYNC_FILE_RANGE_WRITE);
}

void HrlBuffer::Discard() noexcept {
    if (fd_ < 0)
        return;
    Unmap();
    ::close(fd_);
    fd_ = -1;
    writable_ = false;
    size_ = 0;
}

Result HrlSequentialWriter::Write(const void* data, std::size_t length) {
    const auto* in = static_cast<const unsigned char*>(data);
    while (length > 0) {
        if (used_ == sizeof(buffer_))
            QV_TRY(Flush());
        const std::size_t n = std::min(length, sizeof(buffer_) - used_);
        std::memcpy(buffer_ + used_, in, n);
        used_ += n;
        in += n;
        length -= n;
    }
    return Result();
}

Result HrlSequentialWriter::Flush() {
    if (used_ == 0)
        return Result();
    if (!file_.WriteAt(position_, buffer_, used_).IsOk())
        return Result::FromCodeText(ErrorCode::Unspecified, "Failed to write HRLX output.");
    position_ += used_;
    used_ = 0;
    StartWriteback();
    return Result();
}

void HrlSequentialWriter::StartWriteback() {
    constexpr std::uint64_t kWritebackStep = 8 << 20;
    if (position_ - writtenBack_ >= kWritebackStep) {
        file_.StartWriteback(writtenBack_, position_ - writtenBack_);
        writtenBack_ = position_;
    }
}

namespace {
// "<UUID>.spool" or "<UUID>.tmp" with an upper-case 8-4-4-4-12 UUID.
bool IsRecordingSuffix(const std::string& rest) {
    std::string ending;
    if (rest.size() == 36 + 6 && rest.compare(36, 6, ".spool") == 0)
        ending = ".spool";
    else if (rest.size() == 36 + 4 && rest.compare(36, 4, ".tmp") == 0)
        ending = ".tmp";
    else
        return false;
    for (std::size_t i = 0; i < 36; ++i) {
        const char c = rest[i];
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (c != '-')
                return false;
        } else if (!(std::isdigit(static_cast<unsigned char>(c)) || (c >= 'A' && c <= 'F'))) {
            return false;
        }
    }
    return true;
}
}  // namespace

void RemoveStaleRecordingFiles(const std::string& outputPath) noexcept {
    try {
        const std::size_t slash = outputPath.find_last_of('/');
        const std::string directory = slash == std::string::npos ? "." : outputPath.substr(0, slash == 0 ? 1 : slash);
        const std::string stem = (slash == std::string::npos ? outputPath : outputPath.substr(slash + 1)) + ".";
        DIR* dir = ::opendir(directory.c_str());
        if (dir == nullptr)
            return;
        const int dirFd = ::dirfd(dir);
        while (dirent* entry = ::readdir(dir)) {
            const std::string name = entry->d_name;
            if (name.size() <= stem.size() || name.compare(0, stem.size(), stem) != 0 ||
                !IsRecordingSuffix(name.substr(stem.size())))
                continue;
            const int fd = ::openat(dirFd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
            if (fd < 0)
                continue;
            struct stat st {};
            // A file some writer still holds locked belongs to a live recording.
            if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid() &&
                ::flock(fd, LOCK_EX | LOCK_NB) == 0)
                ::unlinkat(dirFd, name.c_str(), 0);
            ::close(fd);
        }
        ::closedir(dir);
    } catch (...) {
    }
}

}  // namespace QvMeasSrv
