#include "measlib/foundation/mem_map_stream_buf.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>

#include "file_access_internal.h"

namespace QvMeasSrv {

namespace {

using Traits = std::char_traits<char>;
const std::streambuf::pos_type kFailedPosition = std::streambuf::pos_type(std::streambuf::off_type(-1));

}  // namespace

// ---- MemMapStreamBufBase ------------------------------------------------------

MemMapStreamBufBase::MemMapStreamBufBase(std::ios_base::openmode mode, std::int64_t windowSize, std::int64_t headerSize,
                                         bool truncateOnSync) noexcept
    : windowSize_(windowSize), headerSize_(headerSize), mode_(mode), truncateOnSync_(truncateOnSync) {}

MemMapStreamBufBase::MemMapStreamBufBase(MemMapStreamBufBase&& other) noexcept
    : std::streambuf(),
      windowSize_(other.windowSize_),
      headerSize_(other.headerSize_),
      mode_(other.mode_),
      truncateOnSync_(other.truncateOnSync_) {
    MoveFrom(other);
}

void MemMapStreamBufBase::MoveFrom(MemMapStreamBufBase& other) noexcept {
    lastError_ = std::move(other.lastError_);
    window_ = other.window_;
    logicalSize_ = other.logicalSize_;
    fileSize_ = other.fileSize_;
    windowOffset_ = other.windowOffset_;
    windowLength_ = other.windowLength_;
    windowSize_ = other.windowSize_;
    header_ = other.header_;
    headerSize_ = other.headerSize_;
    headerLength_ = other.headerLength_;
    readPosition_ = other.readPosition_;
    writePosition_ = other.writePosition_;
    headerWrittenBegin_ = other.headerWrittenBegin_;
    headerWrittenEnd_ = other.headerWrittenEnd_;
    windowWrittenBegin_ = other.windowWrittenBegin_;
    windowWrittenEnd_ = other.windowWrittenEnd_;
    mode_ = other.mode_;
    truncateOnSync_ = other.truncateOnSync_;
    other.ClearState();
}

void MemMapStreamBufBase::ClearState() noexcept {
    window_ = nullptr;
    header_ = nullptr;
    logicalSize_ = fileSize_ = windowOffset_ = windowLength_ = headerLength_ = 0;
    readPosition_ = writePosition_ = 0;
    headerWrittenBegin_ = headerWrittenEnd_ = windowWrittenBegin_ = windowWrittenEnd_ = 0;
}

Result MemMapStreamBufBase::TakeError() noexcept {
    Result taken = std::move(lastError_);
    lastError_ = Result();
    return taken;
}

Result MemMapStreamBufBase::SetFileSize(std::int64_t size) { return SetFileSize(size, size); }

Result MemMapStreamBufBase::SetFileSize(std::int64_t logicalSize, std::int64_t fileSize) {
    logicalSize_ = logicalSize;
    fileSize_ = fileSize;
    if (fileSize_ > 0)
        QV_TRY(MapWindow(0));
    static_cast<void>(MapHeader());
    return Result();
}

Result MemMapStreamBufBase::MapWindow(std::int64_t position) {
    if (!IsOpen())
        return Result::FromCodeText(0x704, "Cannot map window without a valid file.", QV_HERE);
    const std::int64_t offset = position - position % kGranularity;
    // A whole number of window sizes from the start, so that a stream moving
    // on past the window's end maps it again once per window size and not
    // once per byte; never past the file's end.
    const std::int64_t step = std::max<std::int64_t>(windowSize_, 1);
    const std::int64_t needed = position - offset + 1;
    const std::int64_t available = fileSize_ - offset;
    std::int64_t length = step;
    if (needed > step) {
        const std::int64_t pad = (step - needed % step) % step;
        length = available - needed <= pad ? available : needed + pad;
    }
    length = std::min(length, available);
    if (length <= 0)
        return Result::FromCodeText(0x734, "Cannot map empty window.", QV_HERE);
    void* address = nullptr;
    QV_TRY(DoMapView(offset, length, &address));
    if (!address)
        return Result::FromCodeText(0x700, "DoMapView returned null.", QV_HERE);
    window_ = static_cast<char*>(address);
    windowOffset_ = offset;
    windowLength_ = length;
    return Result();
}

Result MemMapStreamBufBase::MapHeader() {
    // Bytes written through a header that goes or gets shorter are flushed
    // first; a longer one at the same start keeps them.
    const std::int64_t length = headerSize_ > 0 && fileSize_ > 0 ? std::min(fileSize_, headerSize_) : 0;
    if (header_ && headerWrittenBegin_ < headerWrittenEnd_ && headerWrittenEnd_ > length) {
        static_cast<void>(DoFlushView(header_ + headerWrittenBegin_, headerWrittenEnd_ - headerWrittenBegin_));
        headerWrittenBegin_ = headerWrittenEnd_ = 0;
    }
    if (length <= 0) {
        static_cast<void>(ReleaseHeader());
        return Result();
    }
    void* address = nullptr;
    Result mapped = DoMapView(0, length, &address);
    if (mapped.IsOk() && address) {
        // The new region is in place before the old one goes.
        if (header_)
            static_cast<void>(DoUnmapView(header_, headerLength_));
        header_ = static_cast<char*>(address);
        headerLength_ = length;
        return Result();
    }
    if (header_ && headerWrittenBegin_ < headerWrittenEnd_)
        static_cast<void>(DoFlushView(header_ + headerWrittenBegin_, headerWrittenEnd_ - headerWrittenBegin_));
    static_cast<void>(ReleaseHeader());
    if (!mapped.IsOk())
        return mapped;
    return Result::FromCodeText(0x700, "DoMapView returned null for header region.", QV_HERE);
}

void MemMapStreamBufBase::FitHeader() {
    const std::int64_t length = headerSize_ > 0 && fileSize_ > 0 ? std::min(fileSize_, headerSize_) : 0;
    if (header_ ? headerLength_ == length : length <= 0)
        return;
    static_cast<void>(MapHeader());
}

Result MemMapStreamBufBase::ReleaseHeader() {
    headerWrittenBegin_ = headerWrittenEnd_ = 0;
    if (!header_)
        return Result();
    Result unmapped = DoUnmapView(header_, headerLength_);
    header_ = nullptr;
    headerLength_ = 0;
    return unmapped;
}

Result MemMapStreamBufBase::ReleaseWindow() {
    windowWrittenBegin_ = windowWrittenEnd_ = 0;
    if (!window_)
        return Result();
    Result unmapped = DoUnmapView(window_, windowLength_);
    window_ = nullptr;
    windowOffset_ = windowLength_ = 0;
    return unmapped;
}

void MemMapStreamBufBase::MarkWritten(std::int64_t position, std::int64_t count) noexcept {
    const bool inHeader = header_ && position >= 0 && position < headerLength_;
    std::int64_t& begin = inHeader ? headerWrittenBegin_ : windowWrittenBegin_;
    std::int64_t& end = inHeader ? headerWrittenEnd_ : windowWrittenEnd_;
    if (begin >= end) {
        begin = position;
        end = position + count;
        return;
    }
    begin = std::min(begin, position);
    end = std::max(end, position + count);
}

Result MemMapStreamBufBase::FlushWindowWritten() {
    if (windowWrittenBegin_ >= windowWrittenEnd_)
        return Result();
    if (window_)
        QV_TRY(DoFlushView(window_ + (windowWrittenBegin_ - windowOffset_), windowWrittenEnd_ - windowWrittenBegin_));
    windowWrittenBegin_ = windowWrittenEnd_ = 0;
    return Result();
}

Result MemMapStreamBufBase::FlushWritten() {
    if (header_ && headerWrittenBegin_ < headerWrittenEnd_) {
        if (window_ && windowOffset_ <= headerWrittenBegin_ && headerWrittenEnd_ <= windowOffset_ + windowLength_) {
            // The window holds the header's bytes too: one flush for both.
            if (windowWrittenBegin_ < windowWrittenEnd_) {
                windowWrittenBegin_ = std::min(windowWrittenBegin_, headerWrittenBegin_);
                windowWrittenEnd_ = std::max(windowWrittenEnd_, headerWrittenEnd_);
            } else {
                windowWrittenBegin_ = headerWrittenBegin_;
                windowWrittenEnd_ = headerWrittenEnd_;
            }
            headerWrittenBegin_ = headerWrittenEnd_ = 0;
        }
    }
    Result first;
    if (header_ && headerWrittenBegin_ < headerWrittenEnd_) {
        first = DoFlushView(header_ + headerWrittenBegin_, headerWrittenEnd_ - headerWrittenBegin_);
        if (first.IsOk())
            headerWrittenBegin_ = headerWrittenEnd_ = 0;
    }
    first.UpdateIfOk(FlushWindowWritten());
    return first;
}

Result MemMapStreamBufBase::EnsureMapped(std::int64_t position, std::int64_t count) {
    if (!IsOpen())
        return Result::FromCodeText(0x704, "No valid file for mapping.", QV_HERE);
    if (position >= 0 && header_ && headerLength_ >= position + count)
        return Result();
    if (window_ && windowOffset_ <= position && windowOffset_ + windowLength_ >= position + count)
        return Result();
    if (!window_)
        return MapWindow(position);
    // A sync flushes only the regions mapped at the time: a window that moves
    // to another start flushes what was written through it first. One that
    // comes back at the same start is longer and still holds those bytes.
    if (position - position % kGranularity != windowOffset_)
        QV_TRY(FlushWindowWritten());
    char* const previous = window_;
    const std::int64_t previousLength = windowLength_;
    QV_TRY(MapWindow(position));  // the previous window stays on failure
    return DoUnmapView(previous, previousLength);
}

Result MemMapStreamBufBase::GrowFile(std::int64_t target) {
    if (!IsOpen() || !IsWritable())
        return Result::FromCodeText(0x704, "Cannot grow a non-writable file.", QV_HERE);
    if (target <= fileSize_)
        return Result();
    std::int64_t newSize = fileSize_ > 0 ? fileSize_ : kGranularity;
    while (newSize < target)
        newSize += std::max<std::int64_t>(1, std::min(windowSize_, newSize));
    // The mappings stay: a shared mapping follows the file's length, and the
    // window is mapped again, longer, when a write passes its end.
    QV_TRY(DoResizeFile(newSize));
    fileSize_ = newSize;
    FitHeader();
    return Result();
}

Result MemMapStreamBufBase::TruncateToSize() {
    if (!IsOpen() || !IsWritable() || logicalSize_ >= fileSize_)
        return Result();
    if (header_ || window_) {
        return Result::FromCodeText(0x712, "Cannot truncate while memory regions are still mapped.", QV_HERE);
    }
    QV_TRY(DoResizeFile(logicalSize_));
    fileSize_ = logicalSize_;
    return Result();
}

Result MemMapStreamBufBase::Close() {
    Result first;
    if (IsOpen()) {
        // Written data must reach the file: a failed write-back is reported.
        first.UpdateIfOk(FlushWritten());
        first.UpdateIfOk(ReleaseHeader());
        first.UpdateIfOk(ReleaseWindow());
        first.UpdateIfOk(TruncateToSize());
        first.UpdateIfOk(DoCloseFile());
    }
    ClearState();
    return first;
}

MemMapStreamBufBase::pos_type MemMapStreamBufBase::seekoff(off_type off, std::ios_base::seekdir way,
                                                           std::ios_base::openmode which) {
    const bool in = (which & std::ios_base::in) != 0;
    const bool out = (which & std::ios_base::out) != 0;
    if (in && !IsReadable()) {
        Record(Result::FromCodeText(0x704, "Stream not readable.", QV_HERE));
        return kFailedPosition;
    }
    if (!in && !out) {
        Record(Result::FromCodeText(0x70B, "Stream open mode invalid.", QV_HERE));
        return kFailedPosition;
    }
    if (out && !IsWritable()) {
        Record(Result::FromCodeText(0x704, "Stream not writable.", QV_HERE));
        return kFailedPosition;
    }
    if (way != std::ios_base::beg && way != std::ios_base::cur && way != std::ios_base::end) {
        Record(Result::FromCodeText(0x70B, "Stream seek direction invalid.", QV_HERE));
        return kFailedPosition;
    }
    if (way == std::ios_base::cur && in && out) {
        Record(Result::FromCodeText(0x70B, "Cannot seek both in and out with cur direction.", QV_HERE));
        return kFailedPosition;
    }
    const auto base = [&](std::int64_t current) -> std::int64_t {
        return way == std::ios_base::cur ? current : way == std::ios_base::end ? logicalSize_ : 0;
    };
    if (in) {
        const std::int64_t target = off + base(readPosition_);
        if (target < 0 || target > logicalSize_) {
            Record(Result::FromCodeText(0x734, "Stream seek offset out of range.", QV_HERE));
            return kFailedPosition;
        }
        readPosition_ = target;
        if (!out)
            return pos_type(off_type(readPosition_));
    }
    const std::int64_t target = off + base(writePosition_);
    if (target < 0) {
        Record(Result::FromCodeText(0x734, "Stream seek offset out of range.", QV_HERE));
        return kFailedPosition;
    }
    writePosition_ = target;
    return pos_type(off_type(writePosition_));
}

MemMapStreamBufBase::pos_type MemMapStreamBufBase::seekpos(pos_type pos, std::ios_base::openmode which) {
    return seekoff(off_type(pos), std::ios_base::beg, which);
}

int MemMapStreamBufBase::sync() {
    if (!IsOpen())
        return 0;
    // Only what was written since the last flush: the ranges of the header
    // and the window (windows left since were flushed when they moved).
    Result flushed = FlushWritten();
    if (!flushed.IsOk()) {
        Record(std::move(flushed));
        return -1;
    }
    if (!truncateOnSync_ || logicalSize_ >= fileSize_)
        return 0;
    // The mappings stay across the cut: nothing is read or written past the
    // file's end before it grows again. A window starting past the end goes,
    // and the header is mapped again only when it gets shorter.
    Result resized = DoResizeFile(logicalSize_);
    if (!resized.IsOk()) {
        Record(std::move(resized));
        return -1;
    }
    fileSize_ = logicalSize_;
    if (window_ && windowOffset_ >= fileSize_) {
        Result released = ReleaseWindow();
        if (!released.IsOk()) {
            Record(std::move(released));
            return -1;
        }
    }
    FitHeader();
    return 0;
}

std::streamsize MemMapStreamBufBase::showmanyc() {
    const std::int64_t left = logicalSize_ - readPosition_;
    return left > 0 ? left : -1;
}

char* MemMapStreamBufBase::Address(std::int64_t position, std::int64_t& run) const noexcept {
    if (header_ && position >= 0 && position < headerLength_) {
        run = headerLength_ - position;
        return header_ + position;
    }
    run = windowOffset_ + windowLength_ - position;
    return window_ + (position - windowOffset_);
}

std::streamsize MemMapStreamBufBase::xsgetn(char* dst, std::streamsize n) {
    if (!dst || n <= 0 || !IsOpen())
        return 0;
    if (!IsReadable()) {
        Record(Result::FromCodeText(0x704, "Stream not readable.", QV_HERE));
        return 0;
    }
    const std::int64_t wanted = std::min<std::int64_t>(n, logicalSize_ - readPosition_);
    std::int64_t done = 0;
    while (done < wanted) {
        if (!EnsureMapped(readPosition_, 1).IsOk())
            break;
        std::int64_t run = 0;
        const char* from = Address(readPosition_, run);
        const std::int64_t count = std::min(run, wanted - done);
        std::memcpy(dst + done, from, static_cast<std::size_t>(count));
        done += count;
        readPosition_ += count;
    }
    return done;
}

MemMapStreamBufBase::int_type MemMapStreamBufBase::underflow() {
    if (!IsReadable()) {
        Record(Result::FromCodeText(0x704, "Stream not readable.", QV_HERE));
        return Traits::eof();
    }
    if (!IsOpen() || readPosition_ >= logicalSize_)
        return Traits::eof();
    if (!EnsureMapped(readPosition_, 1).IsOk())
        return Traits::eof();
    std::int64_t run = 0;
    return Traits::to_int_type(*Address(readPosition_, run));
}

MemMapStreamBufBase::int_type MemMapStreamBufBase::uflow() {
    const int_type c = underflow();
    if (!Traits::eq_int_type(c, Traits::eof()))
        ++readPosition_;
    return c;
}

MemMapStreamBufBase::int_type MemMapStreamBufBase::pbackfail(int_type c) {
    if (!IsOpen() || readPosition_ <= 0)
        return Traits::eof();
    --readPosition_;
    if (!EnsureMapped(readPosition_, 1).IsOk()) {
        ++readPosition_;
        return Traits::eof();
    }
    std::int64_t run = 0;
    char* at = Address(readPosition_, run);
    if (!Traits::eq_int_type(c, Traits::eof())) {
        if (IsWritable()) {
            *at = Traits::to_char_type(c);
            MarkWritten(readPosition_, 1);
        } else if (*at != Traits::to_char_type(c)) {
            ++readPosition_;
            return Traits::eof();
        }
    }
    return Traits::to_int_type(*at);
}

std::streamsize MemMapStreamBufBase::xsputn(const char* src, std::streamsize n) {
    if (!src || n <= 0 || !IsOpen())
        return 0;
    if (!IsWritable()) {
        Record(Result::FromCodeText(0x704, "Stream not writable.", QV_HERE));
        return 0;
    }
    std::int64_t done = 0;
    while (done < n) {
        const std::int64_t left = n - done;
        if (writePosition_ + left > fileSize_ && !GrowFile(writePosition_ + left).IsOk())
            break;
        if (!EnsureMapped(writePosition_, 1).IsOk())
            break;
        std::int64_t run = 0;
        char* to = Address(writePosition_, run);
        const std::int64_t count = std::min(run, left);
        std::memcpy(to, src + done, static_cast<std::size_t>(count));
        MarkWritten(writePosition_, count);
        done += count;
        writePosition_ += count;
    }
    logicalSize_ = std::max(logicalSize_, writePosition_);
    return done;
}

MemMapStreamBufBase::int_type MemMapStreamBufBase::overflow(int_type c) {
    if (!IsWritable()) {
        Record(Result::FromCodeText(0x704, "Stream not writable.", QV_HERE));
        return Traits::eof();
    }
    if (!IsOpen())
        return Traits::eof();
    if (Traits::eq_int_type(c, Traits::eof()))
        return 0;
    if (writePosition_ >= fileSize_ && !GrowFile(writePosition_ + 1).IsOk())
        return Traits::eof();
    if (!EnsureMapped(writePosition_, 1).IsOk())
        return Traits::eof();
    std::int64_t run = 0;
    *Address(writePosition_, run) = Traits::to_char_type(c);
    MarkWritten(writePosition_, 1);
    ++writePosition_;
    logicalSize_ = std::max(logicalSize_, writePosition_);
    return c;
}

// ---- MemMapStreamBuf ----------------------------------------------------------------

MemMapStreamBuf::MemMapStreamBuf(const char* path, std::ios_base::openmode mode, std::int64_t windowSize,
                                 std::int64_t headerSize, bool truncateOnSync)
    : MemMapStreamBufBase(mode, windowSize, headerSize, truncateOnSync) {
    if (!path)
        return;
    const bool in = (mode & std::ios_base::in) != 0;
    const bool out = (mode & std::ios_base::out) != 0;
    if (!in && !out) {
        Record(Result::FromCodeText(0x70B, "Invalid open mode for memory-mapped stream.", QV_HERE));
        return;
    }
    // The window size is also the growth step: it must let the file grow.
    if (windowSize < 1) {
        Record(Result::FromCodeText(0x70B, "Invalid window size for memory-mapped stream.", QV_HERE));
        return;
    }
    int flags = O_RDONLY;
    if (out)
        flags = O_RDWR | O_CREAT | ((mode & std::ios_base::trunc) ? O_TRUNC : 0);
    fd_ = ::open(path, flags | O_CLOEXEC, 0644);
    if (fd_ < 0) {
        fd_ = -1;
        Record(Result::FromCodeText(0x70C, "Failed to open file for memory mapping.", QV_HERE));
        return;
    }
    struct stat st {};
    if (::fstat(fd_, &st) != 0) {
        Record(Result::FromCodeText(0x700, "Failed to get file size.", QV_HERE));
        ::close(fd_);
        fd_ = -1;
        return;
    }
    Result sized = SetFileSize(static_cast<std::int64_t>(st.st_size));
    if (!sized.IsOk()) {
        Record(std::move(sized));
        static_cast<void>(Close());  // releases whatever was mapped and the descriptor
    }
}

MemMapStreamBuf::MemMapStreamBuf(MemMapStreamBuf&& other) noexcept
    : MemMapStreamBufBase(std::move(other)), fd_(other.fd_) {
    other.fd_ = -1;
}

MemMapStreamBuf& MemMapStreamBuf::operator=(MemMapStreamBuf&& other) noexcept {
    if (this != &other) {
        static_cast<void>(Close());
        MoveFrom(other);
        fd_ = other.fd_;
        other.fd_ = -1;
    }
    return *this;
}

MemMapStreamBuf::~MemMapStreamBuf() { static_cast<void>(Close()); }

Result MemMapStreamBuf::DoMapView(std::int64_t offset, std::int64_t length, void** address) {
    const int protection = PROT_READ | (IsWritable() ? PROT_WRITE : 0);
    void* view =
        ::mmap(nullptr, static_cast<std::size_t>(length), protection, MAP_SHARED, fd_, static_cast<off_t>(offset));
    if (view == MAP_FAILED) {
        *address = nullptr;
        return Result::FromCodeText(0x700, "mmap failed.", QV_HERE);
    }
    // Sequential advice speeds reading up but makes every written page
    // fault more expensively, so writable views go without it.
    if (!IsWritable())
        ::madvise(view, static_cast<std::size_t>(length), MADV_SEQUENTIAL);
    *address = view;
    return Result();
}

Result MemMapStreamBuf::DoUnmapView(void* address, std::int64_t length) {
    if (::munmap(address, static_cast<std::size_t>(length)) != 0) {
        return Result::FromCodeText(0x700, "munmap failed.", QV_HERE);
    }
    return Result();
}

Result MemMapStreamBuf::DoFlushView(void* address, std::int64_t length) {
    // msync starts at a page boundary: the range is taken from its page on.
    static const std::uintptr_t page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
    const std::uintptr_t at = reinterpret_cast<std::uintptr_t>(address);
    const std::uintptr_t start = at - at % page;
    if (::msync(reinterpret_cast<void*>(start), static_cast<std::size_t>(length) + (at - start), MS_SYNC) != 0) {
        return Result::FromCodeText(0x700, "msync failed.", QV_HERE);
    }
    return Result();
}

Result MemMapStreamBuf::DoResizeFile(std::int64_t length) {
    // Growth takes the device's blocks at once: a mapped page that a full
    // device cannot hold would otherwise end the process with a bus error at
    // its first write instead of failing here.
    struct stat st {};
    if (::fstat(fd_, &st) != 0)
        return Result::AddContext(Detail::ErrnoResult(errno), "Failed to get file size.", QV_HERE);
    if (length > st.st_size) {
        const int error = ::posix_fallocate(fd_, st.st_size, static_cast<off_t>(length - st.st_size));
        if (error != 0)
            return Result::AddContext(Detail::ErrnoResult(error), "Failed to reserve room for file growth.", QV_HERE);
        return Result();
    }
    if (::ftruncate(fd_, static_cast<off_t>(length)) != 0) {
        return Result::FromCodeText(0x700, "ftruncate failed during file growth.", QV_HERE);
    }
    return Result();
}

Result MemMapStreamBuf::DoCloseFile() {
    if (fd_ < 0)
        return Result();
    const int fd = fd_;
    fd_ = -1;  // released whatever close answers
    if (::close(fd) != 0)
        return Result::AddContext(Detail::ErrnoResult(errno), "Failed to close file.", QV_HERE);
    return Result();
}

ResultOr<std::unique_ptr<MemMapStreamBuf>> MakeMemMapStreamBuf(const FileAccessTable*, const char* path,
                                                               std::ios_base::openmode mode, std::int64_t windowSize,
                                                               std::int64_t headerSize, bool truncateOnSync) {
    if (!path)
        return Result::FromCodeText(0x70B, "File path is null.", QV_HERE);
    std::unique_ptr<MemMapStreamBuf> buffer(new (std::nothrow)
                                                MemMapStreamBuf(path, mode, windowSize, headerSize, truncateOnSync));
    if (!buffer)
        return Result::FromCodeText(0x70A, "Failed to allocate MemMapStreamBuf.", QV_HERE);
    if (buffer->IsOpen())
        return buffer;
    return Result::FromCodeStringCause(0x704, "Cannot open file '" + std::string(path) + "' for memory-mapped I/O.",
                                       buffer->TakeError(), QV_HERE);
}

}  // namespace QvMeasSrv
