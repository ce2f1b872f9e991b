/*
 * Reads a data file through a stream buffer that asks the system for bytes by absolute offset, so
 * the file position lives here and not in the descriptor. Two things are tracked apart: the range
 * of file bytes the buffer holds, and the get area, which either spans that whole range or is
 * null. Dropping the get area for a seek or a block read leaves the held range valid, so a later
 * read inside it costs no system call. Every path that fetches bytes goes through one clipped
 * read, and a known file size is never asked for again.
 */
#include "data_file_read_buf_internal.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <new>
#include <string>

#include "measlib/foundation/error_codes.h"

namespace QvMeasSrv {

// Reads the size up front only when wholeUpTo is not zero. With a buffer of 65536 and a limit of
// 1000000, a file of 200000 bytes gets a 200000 byte buffer; one of 2000000 keeps 65536, but its
// size is remembered all the same. When fstat fails the size stays -1, which means unknown, and
// the open still succeeds.
ResultOr<std::unique_ptr<DataFileReadBuf>> DataFileReadBuf::Open(const FilePath& path, std::uint64_t bufferBytes,
                                                                 std::uint64_t wholeUpTo) {
    const std::string text = path.Text();
    const std::string cannot = "Cannot open file '" + text + "'.";
    // A path with a zero byte inside would be cut short by c_str() and name another file.
    if (text.empty() || text.find('\0') != std::string::npos)
        return Result::FromCodeString(0x704, cannot, QV_HERE);
    int fd = -1;
    do {
        fd = ::open(text.c_str(), O_RDONLY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        // Saved first, because building the result may change errno.
        const int error = errno;
        return Result::FromCodeStringCause(0x704, cannot, Result::FromOsError(error, cannot), QV_HERE);
    }
    if (bufferBytes < kPageBytes)
        bufferBytes = kPageBytes;
    std::int64_t size = -1;
    if (wholeUpTo != 0) {
        struct stat st {};
        if (::fstat(fd, &st) == 0 && st.st_size >= 0) {
            size = static_cast<std::int64_t>(st.st_size);
            // A small file: its first read takes it whole.
            if (static_cast<std::uint64_t>(size) <= wholeUpTo && static_cast<std::uint64_t>(size) > bufferBytes)
                bufferBytes = static_cast<std::uint64_t>(size);
        }
    }
    std::unique_ptr<char[]> bytes(new (std::nothrow) char[static_cast<std::size_t>(bufferBytes)]);
    // A failed allocation of either the bytes or the object ends in a null buffer, so one check
    // covers both. Until the object exists nothing owns the descriptor, hence the explicit close.
    std::unique_ptr<DataFileReadBuf> buffer(
        bytes ? new (std::nothrow) DataFileReadBuf(fd, std::move(bytes), bufferBytes) : nullptr);
    if (!buffer) {
        ::close(fd);
        return Result::FromCodeText(ErrorCode::OutOfMemory, "Failed to allocate the data file buffer.", QV_HERE);
    }
    buffer->size_ = size;
    return buffer;
}

DataFileReadBuf::~DataFileReadBuf() {
    if (fd_ >= 0)
        ::close(fd_);
}

// With a null get area the position is base_ itself, so code that drops the area must take the
// position before it does and set base_ as well.
std::uint64_t DataFileReadBuf::Position() const noexcept {
    return gptr() != nullptr ? base_ + static_cast<std::uint64_t>(gptr() - eback()) : base_;
}

// Repeats short reads until count is reached. The end of the file and a read error both stop it
// early, and the caller sees only the smaller count.
std::uint64_t DataFileReadBuf::ReadAt(std::uint64_t position, char* destination, std::uint64_t count) noexcept {
    // Once the size is known, nothing beyond it is read (and no read asks
    // for the end of the file again).
    if (size_ >= 0) {
        const auto size = static_cast<std::uint64_t>(size_);
        count = position < size ? std::min(count, size - position) : 0;
    }
    std::uint64_t done = 0;
    while (done < count) {
        const ssize_t n = ::pread(fd_, destination + done, static_cast<std::size_t>(count - done),
                                  static_cast<off_t>(position + done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        done += static_cast<std::uint64_t>(n);
    }
    return done;
}

DataFileReadBuf::int_type DataFileReadBuf::underflow() {
    if (gptr() != nullptr && gptr() < egptr())
        return traits_type::to_int_type(*gptr());
    const std::uint64_t at = Position();
    if (at < heldBase_ || at >= heldBase_ + heldBytes_) {
        // A read that jumped forward over a page or more of bytes never
        // read (a walk from one codec batch's head to the next over large
        // batches) takes a few hundred bytes, enough for a head: the bytes
        // it jumped over are not wanted, and a buffer's worth would copy
        // mostly those. A read that goes on where the bytes held end, or
        // starts anywhere else, fills the buffer.
        const bool jumped = heldBytes_ != 0 && at >= heldBase_ + heldBytes_ + kPageBytes;
        const std::uint64_t got =
            ReadAt(at, buffer_.get(), jumped ? std::min(bufferBytes_, kJumpReadBytes) : bufferBytes_);
        heldBase_ = at;
        heldBytes_ = got;
        // The empty held range keeps the position in base_, and the next read will not count as a
        // jump.
        if (got == 0) {
            base_ = at;
            setg(nullptr, nullptr, nullptr);
            return traits_type::eof();
        }
    }
    // The area starts at the first held byte, not at the read position, so that Position() adds
    // up: with bytes held from 1000 and a read at 1300, gptr() stands 300 in and base_ is 1000.
    base_ = heldBase_;
    setg(buffer_.get(), buffer_.get() + (at - heldBase_), buffer_.get() + heldBytes_);
    return traits_type::to_int_type(*gptr());
}

// Takes what the get area still has, then picks a way for the rest. With a buffer of 65536 and 100
// bytes left, a read of 60000 gets its other 59900 through underflow(), while one of 70000 reads
// 69900 straight into the destination.
std::streamsize DataFileReadBuf::xsgetn(char* destination, std::streamsize count) {
    if (destination == nullptr || count <= 0)
        return 0;
    std::uint64_t done = 0;
    const auto wanted = static_cast<std::uint64_t>(count);
    if (gptr() != nullptr && gptr() < egptr()) {
        const std::uint64_t held = static_cast<std::uint64_t>(egptr() - gptr());
        done = held < wanted ? held : wanted;
        traits_type::copy(destination, gptr(), static_cast<std::size_t>(done));
        gbump(static_cast<int>(done));
    }
    if (done == wanted)
        return count;
    if (wanted - done < bufferBytes_)
        return static_cast<std::streamsize>(done) + std::streambuf::xsgetn(destination + done, count - done);
    // A block: straight from the file.
    const std::uint64_t at = Position();
    const std::uint64_t got = ReadAt(at, destination + done, wanted - done);
    // The held bytes no longer contain the read position in general, so the area goes, while the
    // held range itself is still true.
    setg(nullptr, nullptr, nullptr);
    base_ = at + got;
    return static_cast<std::streamsize>(done + got);
}

// Hands out a pointer into the buffer instead of copying, and moves the read position past the
// bytes. The pointer holds only until the buffer is next filled. On null the position has not
// moved, so the same bytes can still be read the ordinary way.
const std::uint8_t* DataFileReadBuf::Lend(std::uint64_t count) noexcept {
    if (count == 0 || count >= bufferBytes_)
        return nullptr;
    if (gptr() == nullptr || static_cast<std::uint64_t>(egptr() - gptr()) < count) {
        // The buffer filled from the read position on, as a smaller read
        // would fill it.
        const std::uint64_t at = Position();
        // Bytes left over are read again from the file, since the lent ones must lie in one piece
        // from the start of the buffer.
        const std::uint64_t got = ReadAt(at, buffer_.get(), bufferBytes_);
        heldBase_ = at;
        heldBytes_ = got;
        base_ = at;
        if (got == 0)
            setg(nullptr, nullptr, nullptr);
        else
            setg(buffer_.get(), buffer_.get(), buffer_.get() + got);
        if (got < count)
            return nullptr;
    }
    const auto* lent = reinterpret_cast<const std::uint8_t*>(gptr());
    gbump(static_cast<int>(count));
    return lent;
}

DataFileReadBuf::pos_type DataFileReadBuf::seekoff(off_type offset, std::ios_base::seekdir way,
                                                   std::ios_base::openmode) {
    const pos_type failed = pos_type(off_type(-1));
    std::int64_t origin = 0;
    if (way == std::ios_base::cur) {
        origin = static_cast<std::int64_t>(Position());
    } else if (way == std::ios_base::end) {
        if (size_ < 0) {
            struct stat st {};
            if (::fstat(fd_, &st) != 0)
                return failed;
            // Kept from here on: ReadAt() then stops at this size, even if the file grows.
            size_ = static_cast<std::int64_t>(st.st_size);
        }
        origin = size_;
    } else if (way != std::ios_base::beg) {
        return failed;
    }
    // A target past the end is accepted; the next read there finds no bytes.
    const std::int64_t target = origin + static_cast<std::int64_t>(offset);
    if (target < 0)
        return failed;
    const auto at = static_cast<std::uint64_t>(target);
    // Within the bytes the buffer holds: no read again.
    if (heldBytes_ != 0 && at >= heldBase_ && at < heldBase_ + heldBytes_) {
        base_ = heldBase_;
        setg(buffer_.get(), buffer_.get() + (at - heldBase_), buffer_.get() + heldBytes_);
    } else {
        setg(nullptr, nullptr, nullptr);
        base_ = at;
    }
    return pos_type(off_type(target));
}

DataFileReadBuf::pos_type DataFileReadBuf::seekpos(pos_type position, std::ios_base::openmode which) {
    return seekoff(off_type(position), std::ios_base::beg, which);
}

}  // namespace QvMeasSrv
