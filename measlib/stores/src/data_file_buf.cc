#include "data_file_buf_internal.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>
#include <string>
#include <utility>

#include "measlib/foundation/error_codes.h"

namespace QvMeasSrv {

namespace Detail {
namespace {
DeviceSyncHook deviceSyncHook = nullptr;
void* deviceSyncContext = nullptr;
DataWriteHook dataWriteHook = nullptr;
void* dataWriteContext = nullptr;
}  // namespace

void SetDataWriteHook(DataWriteHook hook, void* context) noexcept {
    dataWriteHook = hook;
    dataWriteContext = context;
}

int InjectedWriteError(const std::string& path, std::uint64_t bytes) {
    return dataWriteHook != nullptr ? dataWriteHook(path, bytes, dataWriteContext) : 0;
}

void SetDeviceSyncHook(DeviceSyncHook hook, void* context) noexcept {
    deviceSyncHook = hook;
    deviceSyncContext = context;
}

void NotifyDeviceSync(const std::string& path) {
    if (deviceSyncHook != nullptr)
        deviceSyncHook(path, deviceSyncContext);
}
}  // namespace Detail

ResultOr<std::unique_ptr<DataFileBuf>> DataFileBuf::Create(const FilePath& path) {
    const std::string text = path.Text();
    if (text.empty() || text.find('\0') != std::string::npos)
        return Result::FromCodeString(ErrorCode::AccessNotPermitted, "Cannot open file '" + text + "'.", QV_HERE);
    int fd = -1;
    // Read access too, for the mapping of the first page; a file that may
    // only be written is written without it.
    bool readable = true;
    do {
        fd = ::open(text.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0 && errno == EACCES) {
        readable = false;
        do {
            fd = ::open(text.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
        } while (fd < 0 && errno == EINTR);
    }
    if (fd < 0) {
        const int error = errno;
        return Result::FromCodeStringCause(ErrorCode::AccessNotPermitted, "Cannot open file '" + text + "'.",
                                           Result::FromOsError(error, "Cannot open file '" + text + "'."), QV_HERE);
    }
    std::unique_ptr<DataFileBuf> buffer(new (std::nothrow) DataFileBuf(fd, path, readable));
    if (!buffer) {
        ::close(fd);
        return Result::FromCodeText(ErrorCode::OutOfMemory, "Failed to allocate the data file buffer.", QV_HERE);
    }
    return buffer;
}

DataFileBuf::~DataFileBuf() { (void)Close(); }

Result DataFileBuf::Close() {
    if (fd_ < 0)
        return Result();
    const int fd = fd_;
    fd_ = -1;
    if (head_ != nullptr) {
        // The page's changes stay in the operating system's copy of the file.
        (void)::munmap(head_, static_cast<std::size_t>(headSize_));
        head_ = nullptr;
    }
    // The device write of a file that is complete starts now, so that the
    // sync that puts it on the device later finds little left to wait for.
    if (dirty_)
        (void)::sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE);
    // The descriptor is gone after close even when it reports a failure.
    if (::close(fd) != 0 && errno != EINTR) {
        const int error = errno;
        return Result::FromOsError(error, "Failed to close data file '" + path_.Text() + "'.");
    }
    return Result();
}

namespace {
// Rewrites of the first page that go through system calls before the page
// is mapped: a mapping costs more than a few writes (setting it up, the
// first write into the page, taking it down when the file is closed), so a
// file with few commits is written without one.
constexpr std::uint32_t kRewritesBeforeMapping = 16;
}  // namespace

bool DataFileBuf::MapHead() noexcept {
    if (head_ != nullptr)
        return true;
    if (!mappable_ || size_ == 0)
        return false;
    const long page = ::sysconf(_SC_PAGESIZE);
    if (page <= 0)
        return false;
    void* mapped = ::mmap(nullptr, static_cast<std::size_t>(page), PROT_READ | PROT_WRITE, MAP_SHARED, fd_, 0);
    if (mapped == MAP_FAILED) {
        mappable_ = false;
        return false;
    }
    head_ = static_cast<std::uint8_t*>(mapped);
    headSize_ = static_cast<std::uint64_t>(page);
    return true;
}

std::streamsize DataFileBuf::xsputn(const char* data, std::streamsize size) {
    if (fd_ < 0 || size <= 0)
        return 0;
    const std::uint64_t end = position_ + static_cast<std::uint64_t>(size);
    // Bytes the file holds already, in its first page: through the mapping
    // (never past the file's end, where the mapping has no bytes).
    if (end <= size_ && (head_ != nullptr || (mappable_ && end <= 4096 && ++headRewrites_ > kRewritesBeforeMapping)) &&
        MapHead() && end <= headSize_) {
        std::memcpy(head_ + position_, data, static_cast<std::size_t>(size));
        position_ = end;
        dirty_ = true;
        return size;
    }
    std::streamsize done = 0;
    lastError_ = Detail::InjectedWriteError(path_.Text(), static_cast<std::uint64_t>(size));
    while (done < size && lastError_ == 0) {
        const ssize_t n = ::pwrite(fd_, data + done, static_cast<std::size_t>(size - done),
                                   static_cast<off_t>(position_ + static_cast<std::uint64_t>(done)));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            lastError_ = errno;
        else if (n == 0)
            lastError_ = ENOSPC;  // no byte taken, no error told: the device has no room
        else
            done += static_cast<std::streamsize>(n);
    }
    position_ += static_cast<std::uint64_t>(done);
    size_ = std::max(size_, position_);
    dirty_ = dirty_ || done != 0;
    return done;
}

DataFileBuf::int_type DataFileBuf::overflow(int_type c) {
    if (traits_type::eq_int_type(c, traits_type::eof()))
        return fd_ < 0 ? traits_type::eof() : traits_type::not_eof(c);
    const char byte = traits_type::to_char_type(c);
    return xsputn(&byte, 1) == 1 ? c : traits_type::eof();
}

DataFileBuf::pos_type DataFileBuf::seekoff(off_type offset, std::ios_base::seekdir way, std::ios_base::openmode) {
    const pos_type failed = pos_type(off_type(-1));
    if (fd_ < 0)
        return failed;
    std::int64_t base = 0;
    if (way == std::ios_base::cur) {
        base = static_cast<std::int64_t>(position_);
    } else if (way == std::ios_base::end) {
        struct stat st {};
        if (::fstat(fd_, &st) != 0)
            return failed;
        base = static_cast<std::int64_t>(st.st_size);
    } else if (way != std::ios_base::beg) {
        return failed;
    }
    const std::int64_t target = base + static_cast<std::int64_t>(offset);
    if (target < 0)
        return failed;
    position_ = static_cast<std::uint64_t>(target);
    return pos_type(off_type(target));
}

DataFileBuf::pos_type DataFileBuf::seekpos(pos_type position, std::ios_base::openmode which) {
    return seekoff(off_type(position), std::ios_base::beg, which);
}

int DataFileBuf::sync() {
    if (fd_ < 0)
        return -1;
    Detail::NotifyDeviceSync(path_.Text());
    int r = 0;
    do {
        r = ::fdatasync(fd_);
    } while (r != 0 && errno == EINTR);
    if (r != 0) {
        lastError_ = errno;
        return -1;
    }
    lastError_ = 0;
    dirty_ = false;
    return 0;
}

Result SyncFileData(const FilePath& path) {
    const std::string text = path.Text();
    const std::string failed = "Failed to put data file '" + text + "' on the device.";
    if (text.empty() || text.find('\0') != std::string::npos)
        return Result::FromCodeText(ErrorCode::InvalidParameter, "Unsafe file path rejected.", QV_HERE);
    int fd = -1;
    do {
        fd = ::open(text.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0)
        return errno == ENOENT ? Result() : Result::FromOsError(errno, failed);
    Detail::NotifyDeviceSync(text);
    int r = 0;
    do {
        r = ::fdatasync(fd);
    } while (r != 0 && errno == EINTR);
    const int error = errno;
    ::close(fd);
    return r == 0 ? Result() : Result::FromOsError(error, failed);
}

}  // namespace QvMeasSrv
