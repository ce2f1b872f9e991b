// Buffered stream buffers over files. FileStreamBufImpl holds the buffering
// logic; the concrete class supplies the file operations: FileStreamBuf over
// a standard I/O stream, FileFuncsStreamBuf over a file-access function table.
// Reads are buffered in binary mode only; writes in every mode. One buffer
// serves both directions and the get and put areas are never both active.
// A sync puts everything written since the last one on the device. In a
// file read alone, binary, a seek within the buffered block moves in the
// buffer and one outside it seeks the file once; over a standard stream a
// short one forward reads on instead. A file read alone, binary, takes
// Derived's read buffer size unless the caller set one; its blocks start
// small after each seek of the file and double as reading goes on (a walk
// over small pieces far apart reads little, a sequential read few large
// blocks; a piece between two small reads goes straight to its
// destination, the bytes after it to the buffer, in one read where the
// handle allows). A seek from the end always goes to the file (dropping the
// buffered bytes): a reader of a file that grows or is rewritten sees the
// new bytes so.
// Failures are reported by the standard return values only.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <ios>
#include <memory>
#include <new>
#include <streambuf>

#include "measlib/foundation/file_access.h"
#include "measlib/foundation/file_path.h"
#include "measlib/foundation/result.h"

namespace QvCppUtils {

// Derived supplies OpenFile, CloseFile, FlushFile, SeekFile, TellFile,
// WriteFile, ReadFile, PutChar and GetChar for its Handle type, and closes
// the file in its own destructor.
template <class Derived, class Handle>
class FileStreamBufImpl : public std::streambuf {
  public:
    static constexpr std::streamsize kDefaultBufferSize = 512;
    // How far forward a seek in a file read alone reads on rather than
    // seeks; a handle that buffers below (Derived says so) saves a system
    // call by it.
    static constexpr std::int64_t kForwardReadLimit = 0;
    // The buffer of a file read alone, binary (unless set), and the first
    // block read after a seek of the file.
    static constexpr std::streamsize kReadBufferSize = kDefaultBufferSize;
    static constexpr std::streamsize kFirstReadSize = kDefaultBufferSize;
    // Derived reads into two places with one call (ReadFileTwo): a piece
    // of at least the first block's size beyond the bytes held and no
    // larger than the buffer, read on from where the last block ended, then
    // goes straight to its destination with the bytes after it into the
    // buffer at once, instead of into the buffer and copied from there.
    static constexpr bool kReadsTwoPieces = false;

    FileStreamBufImpl() = default;
    FileStreamBufImpl(const FileStreamBufImpl&) = delete;
    FileStreamBufImpl& operator=(const FileStreamBufImpl&) = delete;
    ~FileStreamBufImpl() override { FreeBuffer(); }

    // Opens a path with a standard open mode; null when a file is already open,
    // the mode has no file-open equivalent, or the open (or the seek of ate)
    // fails.
    FileStreamBufImpl* Open(const char* path, std::ios_base::openmode mode);
    // Writes pending output, closes the file and frees an owned buffer. The
    // file is closed in any case; null when writing out or closing failed or no
    // file was open.
    FileStreamBufImpl* Close();

    bool IsOpen() const noexcept { return handle_ != Handle(); }
    Handle NativeHandle() const noexcept { return handle_; }
    std::ios_base::openmode Mode() const noexcept { return mode_; }

  protected:
    std::streambuf* setbuf(char* data, std::streamsize n) override;
    pos_type seekoff(off_type off, std::ios_base::seekdir way, std::ios_base::openmode which) override;
    pos_type seekpos(pos_type pos, std::ios_base::openmode which) override {
        return seekoff(off_type(pos), std::ios_base::beg, which);
    }
    int sync() override { return WriteOut(true); }
    std::streamsize xsgetn(char* dst, std::streamsize n) override;
    int_type underflow() override;
    int_type pbackfail(int_type c) override;
    std::streamsize xsputn(const char* src, std::streamsize n) override;
    int_type overflow(int_type c) override;

  private:
    using Traits = std::char_traits<char>;
    Derived& Self() { return static_cast<Derived&>(*this); }
    bool Readable() const { return (mode_ & std::ios_base::in) != 0; }
    bool Writable() const { return (mode_ & (std::ios_base::out | std::ios_base::app)) != 0; }
    bool Binary() const { return (mode_ & std::ios_base::binary) != 0; }
    bool EnsureBuffer();
    void FreeBuffer() noexcept;
    void ClearAreas() noexcept {
        setg(nullptr, nullptr, nullptr);
        setp(nullptr, nullptr);
    }
    // Drops the get area and moves the file position back over unread bytes.
    bool DropGetArea();
    // A short seek forward in a file read alone: the blocks up to `target`
    // are read (the handle's own buffer holds them) instead of a seek.
    // False, with nothing held, when a block comes short (the end of the
    // file, whose indicator only a seek clears, or a failure): the caller
    // then seeks.
    bool SkipByReading(std::int64_t target);
    // The size of the next block read into the buffer: the whole buffer,
    // but in a file read alone, binary, the first block after a seek of the
    // file is small and each one after doubles, up to the buffer.
    std::size_t NextReadSize() noexcept;
    // The bytes held, then the rest of `n` straight into `dst` and a first
    // block's size of the bytes after it into the buffer, in one read of
    // the handle.
    std::streamsize ReadWithNextBlock(char* dst, std::streamsize n);
    // Writes pending output; false on a short write. The put area stays as it
    // is; callers decide what follows.
    bool WritePending();
    // Writes pending output to the file and puts it on the device, and drops
    // the get area; with `everything`, also puts on the device what went to
    // the file directly since the last flush. A seek needs only the first;
    // sync asks for everything.
    int WriteOut(bool everything);

    bool ownsBuffer_ = false;
    // The caller set the buffer: a file read alone keeps it.
    bool sizeChosen_ = false;
    // The next block's size in a file read alone (0: the first after a
    // seek).
    std::streamsize readBlock_ = 0;
    // Bytes went to the file since the last flush to the device: sync must
    // flush even when the buffer itself holds nothing (blocks larger than
    // the buffer are written straight through).
    bool unsynced_ = false;
    Handle handle_ = Handle();
    char* buffer_ = nullptr;
    std::streamsize bufferSize_ = kDefaultBufferSize;
    char oneByte_[1] = {0};
    std::ios_base::openmode mode_ = std::ios_base::openmode();
    // The file position of the handle (the end of the get area's bytes) in a
    // file opened for reading alone, binary; -1 when not known or not kept.
    // A seek within the get area then moves inside the buffer, one outside
    // it seeks the file once.
    std::int64_t filePos_ = -1;
    // A byte put back over a different one sits in the get area: a seek
    // drops the area rather than read it again.
    bool putBackOver_ = false;
    // A read came short (the end of the file or a failure): the handle's
    // end indicator stays set until it seeks, so the next seek does, even
    // within the buffer, and bytes added since are read.
    bool metEnd_ = false;
};

}  // namespace QvCppUtils

namespace QvMeasSrv {

// Stream buffer over a standard I/O stream: the one the library's file
// readers and writers use.
class FileStreamBuf : public QvCppUtils::FileStreamBufImpl<FileStreamBuf, std::FILE*> {
  public:
    // A short seek forward reads on; a seek system call each time would
    // cost more.
    static constexpr std::int64_t kForwardReadLimit = 4096;
    // A file read alone, binary, is read through this buffer alone (the
    // standard stream below it is left unbuffered): a block larger than the
    // buffer goes straight from the file to its destination in one read.
    static constexpr std::streamsize kReadBufferSize = 0x10000;
    static constexpr std::streamsize kFirstReadSize = 4096;

    FileStreamBuf() = default;
    ~FileStreamBuf() override;

    static std::FILE* OpenFile(const char* path, const char* mode);
    static int CloseFile(std::FILE* handle);
    // Flushes and writes the data to the device; a failure is logged.
    static int FlushFile(std::FILE* handle);
    static int SeekFile(std::FILE* handle, std::int64_t offset, int origin);
    static std::int64_t TellFile(std::FILE* handle);
    static std::size_t WriteFile(const void* data, std::size_t size, std::size_t count, std::FILE* handle);
    static std::size_t ReadFile(void* data, std::size_t size, std::size_t count, std::FILE* handle);
    static constexpr bool kReadsTwoPieces = true;
    // Reads `n` bytes into `first`, then up to `m` into `second`, from the
    // file's position on, with as few system calls as it can (one as a
    // rule); the count read in all, short only at the end of the file or on
    // a failure. The standard stream must hold no unread bytes of its own
    // (a file read alone, binary, is unbuffered below the stream buffer).
    static std::size_t ReadFileTwo(void* first, std::size_t n, void* second, std::size_t m, std::FILE* handle);
    static int PutChar(int c, std::FILE* handle);
    static int GetChar(std::FILE* handle);

    // Up to `n` bytes of a file opened for reading alone from `position`
    // on into `destination`, in positioned reads of the descriptor (one as
    // a rule): the stream's position and its buffered bytes stay as they
    // are. The count read, short only at the end of the file or on a
    // failure; -1 when the file is not open for reading alone (the caller
    // then seeks and reads through the stream).
    std::int64_t ReadAt(std::int64_t position, void* destination, std::size_t n);
};

// Allocates and opens a FileStreamBuf: code 0x70A when it cannot be
// allocated, 0x704 "Cannot open file '<path>'." when it does not open.
ResultOr<std::unique_ptr<FileStreamBuf>> MakeFileStreamBuf(const FilePath& path, std::ios_base::openmode mode);

namespace Detail {

// Stream buffer over a file-access function table (its own copy). Positions
// are 32-bit signed and every single transfer a 32-bit count.
class FileFuncsStreamBuf : public QvCppUtils::FileStreamBufImpl<FileFuncsStreamBuf, void*> {
  public:
    FileFuncsStreamBuf();
    // Copies the table; a table without the file functions is replaced by the
    // library's own.
    explicit FileFuncsStreamBuf(const FileAccessTable& table);
    ~FileFuncsStreamBuf() override;

    void* OpenFile(const char* path, const char* mode);
    int CloseFile(void* handle);
    int FlushFile(void* handle);
    int SeekFile(void* handle, std::int64_t offset, int origin);
    std::int64_t TellFile(void* handle);
    std::size_t WriteFile(const void* data, std::size_t size, std::size_t count, void* handle);
    std::size_t ReadFile(void* data, std::size_t size, std::size_t count, void* handle);
    int PutChar(int c, void* handle);
    int GetChar(void* handle);

  private:
    FileAccessTable table_;
};

}  // namespace Detail
}  // namespace QvMeasSrv

// ---- FileStreamBufImpl -------------------------------------------------------

namespace QvCppUtils {

namespace FileStreamBufDetail {
// The fopen mode text of a standard open mode (ate removed), or null.
const char* ModeText(std::ios_base::openmode mode) noexcept;
}  // namespace FileStreamBufDetail

template <class D, class H>
bool FileStreamBufImpl<D, H>::EnsureBuffer() {
    if (buffer_)
        return true;
    buffer_ = new (std::nothrow) char[static_cast<std::size_t>(bufferSize_)];
    ownsBuffer_ = buffer_ != nullptr;
    return buffer_ != nullptr;
}

template <class D, class H>
void FileStreamBufImpl<D, H>::FreeBuffer() noexcept {
    if (ownsBuffer_) {
        delete[] buffer_;
        buffer_ = nullptr;
        ownsBuffer_ = false;
    }
}

template <class D, class H>
FileStreamBufImpl<D, H>* FileStreamBufImpl<D, H>::Open(const char* path, std::ios_base::openmode mode) {
    if (IsOpen())
        return nullptr;
    const std::ios_base::openmode plain = mode & ~std::ios_base::ate;
    const char* text = FileStreamBufDetail::ModeText(plain);
    if (!text)
        return nullptr;
    H handle = Self().OpenFile(path, text);
    if (handle == H())
        return nullptr;
    handle_ = handle;
    if (mode & std::ios_base::ate) {
        if (Self().SeekFile(handle_, 0, SEEK_END) != 0) {
            sync();
            Self().CloseFile(handle_);
            handle_ = H();
            FreeBuffer();
            ClearAreas();
            return nullptr;
        }
    }
    mode_ = plain;
    filePos_ = (!Writable() && Binary() && (mode & std::ios_base::ate) == 0) ? 0 : -1;
    readBlock_ = 0;
    if (!sizeChosen_ && !buffer_)
        bufferSize_ = filePos_ >= 0 ? D::kReadBufferSize : kDefaultBufferSize;
    return this;
}

template <class D, class H>
FileStreamBufImpl<D, H>* FileStreamBufImpl<D, H>::Close() {
    if (!IsOpen())
        return nullptr;
    const bool synced = sync() == 0;
    const bool closed = Self().CloseFile(handle_) == 0;
    handle_ = H();
    unsynced_ = false;
    filePos_ = -1;
    metEnd_ = false;
    mode_ = std::ios_base::openmode();
    FreeBuffer();
    ClearAreas();
    return (synced && closed) ? this : nullptr;
}

template <class D, class H>
std::streambuf* FileStreamBufImpl<D, H>::setbuf(char* data, std::streamsize n) {
    ClearAreas();
    FreeBuffer();
    buffer_ = data;
    bufferSize_ = std::max<std::streamsize>(n, 0);
    sizeChosen_ = true;
    return this;
}

template <class D, class H>
typename FileStreamBufImpl<D, H>::pos_type FileStreamBufImpl<D, H>::seekoff(off_type off, std::ios_base::seekdir way,
                                                                            std::ios_base::openmode) {
    const pos_type failed = pos_type(off_type(-1));
    if (!IsOpen())
        return failed;
    if (filePos_ >= 0 && !putBackOver_ && !metEnd_ && (way == std::ios_base::beg || way == std::ios_base::cur)) {
        const std::int64_t held = eback() ? egptr() - eback() : 0;
        const std::int64_t here = filePos_ - (eback() ? egptr() - gptr() : 0);
        const auto by = static_cast<std::int64_t>(off);
        const bool fits = way == std::ios_base::beg || (by >= 0 ? by <= INT64_MAX - here : by >= -here);
        const std::int64_t target = way == std::ios_base::beg ? by : (fits ? here + by : -1);
        if (target >= filePos_ - held && target <= filePos_) {
            if (eback())
                setg(eback(), egptr() - (filePos_ - target), egptr());
            return pos_type(off_type(target));
        }
        if (target > filePos_ && target - filePos_ <= D::kForwardReadLimit && SkipByReading(target))
            return pos_type(off_type(target));
        // A failed seek leaves the handle where it was: the general way
        // below then fails the same way.
        if (target >= 0 && Self().SeekFile(handle_, target, SEEK_SET) == 0) {
            setg(nullptr, nullptr, nullptr);
            filePos_ = target;
            readBlock_ = 0;
            metEnd_ = false;
            return pos_type(off_type(target));
        }
    }
    if (WriteOut(false) != 0)
        return failed;
    int origin;
    if (way == std::ios_base::beg) {
        origin = SEEK_SET;
    } else if (way == std::ios_base::cur) {
        origin = SEEK_CUR;
    } else if (way == std::ios_base::end) {
        origin = SEEK_END;
    } else {
        return failed;
    }
    if (Self().SeekFile(handle_, static_cast<std::int64_t>(off), origin) != 0) {
        if (filePos_ >= 0)
            filePos_ = Self().TellFile(handle_);
        return failed;
    }
    metEnd_ = false;
    readBlock_ = 0;
    const std::int64_t position = Self().TellFile(handle_);
    if (!Writable() && Binary())
        filePos_ = position;
    return position < 0 ? failed : pos_type(off_type(position));
}

template <class D, class H>
bool FileStreamBufImpl<D, H>::DropGetArea() {
    if (!eback())
        return true;
    const std::streamsize unread = egptr() - gptr();
    setg(nullptr, nullptr, nullptr);
    if (unread == 0)
        return true;
    const bool moved = Self().SeekFile(handle_, -static_cast<std::int64_t>(unread), SEEK_CUR) == 0;
    if (filePos_ >= 0)
        filePos_ = moved ? filePos_ - unread : Self().TellFile(handle_);
    return moved;
}

template <class D, class H>
std::size_t FileStreamBufImpl<D, H>::NextReadSize() noexcept {
    const auto whole = static_cast<std::size_t>(bufferSize_);
    if (filePos_ < 0)
        return whole;
    const std::size_t n =
        std::min(whole, std::max(static_cast<std::size_t>(readBlock_), static_cast<std::size_t>(D::kFirstReadSize)));
    readBlock_ = static_cast<std::streamsize>(std::min(whole, 2 * n));
    return n;
}

template <class D, class H>
bool FileStreamBufImpl<D, H>::SkipByReading(std::int64_t target) {
    if (bufferSize_ <= 0 || !EnsureBuffer())
        return false;
    std::size_t count = 0;
    while (target > filePos_) {
        const std::size_t size = NextReadSize();
        count = Self().ReadFile(buffer_, 1, size, handle_);
        filePos_ += static_cast<std::int64_t>(count);
        if (count < size) {
            setg(nullptr, nullptr, nullptr);
            metEnd_ = true;
            return false;
        }
    }
    putBackOver_ = false;
    setg(buffer_, buffer_ + (count - static_cast<std::size_t>(filePos_ - target)), buffer_ + count);
    return true;
}

template <class D, class H>
bool FileStreamBufImpl<D, H>::WritePending() {
    if (!pbase() || pptr() <= pbase())
        return true;
    const auto pending = static_cast<std::size_t>(pptr() - pbase());
    const std::size_t written = Self().WriteFile(pbase(), 1, pending, handle_);
    unsynced_ = true;
    setp(pbase(), epptr());  // write position back at the start
    return written == pending;
}

template <class D, class H>
int FileStreamBufImpl<D, H>::WriteOut(bool everything) {
    if (!IsOpen())
        return 0;
    bool ok = true;
    bool pending = false;
    if (pbase()) {
        pending = pptr() > pbase();
        ok = !Traits::eq_int_type(overflow(Traits::eof()), Traits::eof());
    } else if (eback()) {
        ok = DropGetArea();
    }
    if (pending || (everything && unsynced_)) {
        if (Self().FlushFile(handle_) == 0)
            unsynced_ = false;
        else
            ok = false;
    }
    return ok ? 0 : -1;
}

template <class D, class H>
typename FileStreamBufImpl<D, H>::int_type FileStreamBufImpl<D, H>::underflow() {
    if (!Readable() || !IsOpen())
        return Traits::eof();
    if (pbase()) {
        const bool ok = WritePending();
        setp(nullptr, nullptr);
        if (!ok)
            return Traits::eof();
    }
    if (Binary() && bufferSize_ > 0) {
        if (!EnsureBuffer())
            return Traits::eof();
        const std::size_t size = NextReadSize();
        const std::size_t count = Self().ReadFile(buffer_, 1, size, handle_);
        if (filePos_ >= 0)
            filePos_ += static_cast<std::int64_t>(count);
        metEnd_ = metEnd_ || count < size;
        putBackOver_ = false;
        setg(buffer_, buffer_, buffer_ + count);
        return count ? Traits::to_int_type(buffer_[0]) : Traits::eof();
    }
    const int c = Self().GetChar(handle_);
    if (c == EOF)
        return Traits::eof();
    if (filePos_ >= 0)
        ++filePos_;
    putBackOver_ = false;
    oneByte_[0] = Traits::to_char_type(c);
    setg(oneByte_, oneByte_, oneByte_ + 1);
    return Traits::to_int_type(oneByte_[0]);
}

template <class D, class H>
std::streamsize FileStreamBufImpl<D, H>::xsgetn(char* dst, std::streamsize n) {
    if (!dst || n <= 0)
        return 0;
    std::streamsize limit = Binary() ? std::max<std::streamsize>(bufferSize_, 1) : 1;
    if (filePos_ >= 0 && bufferSize_ > 0) {
        // In a file read alone: through the buffer when the next block
        // holds the rest, else straight from the file.
        const std::streamsize held = gptr() ? egptr() - gptr() : 0;
        limit = held + std::min(bufferSize_, std::max(readBlock_, D::kFirstReadSize));
    }
    if constexpr (D::kReadsTwoPieces) {
        // Read on from where the last block ended (not just after a seek of
        // the file, where the next read may well be far away): the piece
        // goes to its destination and the next block to the buffer in one
        // read.
        const std::streamsize held = gptr() ? egptr() - gptr() : 0;
        if (filePos_ >= 0 && readBlock_ > 0 && n - held >= D::kFirstReadSize && n - held <= bufferSize_ && Readable() &&
            IsOpen() && !pbase() && EnsureBuffer())
            return ReadWithNextBlock(dst, n);
    }
    if (n <= limit)
        return std::streambuf::xsgetn(dst, n);
    if (!Readable() || !IsOpen())
        return 0;
    if (pbase()) {
        const bool ok = WritePending();
        setp(nullptr, nullptr);
        if (!ok)
            return 0;
    }
    std::streamsize total = 0;
    if (gptr() && gptr() < egptr()) {
        total = std::min<std::streamsize>(n, egptr() - gptr());
        Traits::copy(dst, gptr(), static_cast<std::size_t>(total));
        setg(eback(), gptr() + total, egptr());
    }
    // The rest comes from the file past the get area's bytes: the spent area
    // goes (a byte put back would not be the one before).
    if (total < n)
        setg(nullptr, nullptr, nullptr);
    while (total < n) {
        const std::size_t got = Self().ReadFile(dst + total, 1, static_cast<std::size_t>(n - total), handle_);
        if (filePos_ >= 0)
            filePos_ += static_cast<std::int64_t>(got);
        if (got == 0) {
            metEnd_ = true;
            break;
        }
        total += static_cast<std::streamsize>(got);
    }
    return total;
}

template <class D, class H>
std::streamsize FileStreamBufImpl<D, H>::ReadWithNextBlock(char* dst, std::streamsize n) {
    std::streamsize total = 0;
    if (gptr() && gptr() < egptr()) {
        total = egptr() - gptr();
        Traits::copy(dst, gptr(), static_cast<std::size_t>(total));
    }
    // The block read with it is the first block's size: a reader walking
    // pieces with small heads between them gets the next head from it and
    // the next piece nearly whole straight again; the blocks of a run of
    // small reads keep the size they grew to.
    const auto rest = static_cast<std::size_t>(n - total);
    const auto ahead = static_cast<std::size_t>(std::min(bufferSize_, D::kFirstReadSize));
    const std::size_t got = Self().ReadFileTwo(dst + total, rest, buffer_, ahead, handle_);
    filePos_ += static_cast<std::int64_t>(got);
    putBackOver_ = false;
    if (got < rest + ahead)
        metEnd_ = true;
    if (got <= rest) {
        setg(nullptr, nullptr, nullptr);
        return total + static_cast<std::streamsize>(got);
    }
    setg(buffer_, buffer_, buffer_ + (got - rest));
    return n;
}

template <class D, class H>
typename FileStreamBufImpl<D, H>::int_type FileStreamBufImpl<D, H>::overflow(int_type c) {
    if (!Writable() || !IsOpen())
        return Traits::eof();
    if (!DropGetArea())
        return Traits::eof();
    const bool isEof = Traits::eq_int_type(c, Traits::eof());
    if (pbase() && pptr() > pbase()) {
        if (!WritePending())
            return Traits::eof();
        setp(buffer_, buffer_ + bufferSize_);
        if (!isEof) {
            *pptr() = Traits::to_char_type(c);
            pbump(1);
        }
    } else if (!isEof) {
        if (bufferSize_ > 0) {
            if (!EnsureBuffer())
                return Traits::eof();
            setp(buffer_, buffer_ + bufferSize_);
            *pptr() = Traits::to_char_type(c);
            pbump(1);
        } else {
            unsynced_ = true;
            if (Self().PutChar(Traits::to_int_type(Traits::to_char_type(c)), handle_) == EOF)
                return Traits::eof();
            if (!pbase())
                setp(oneByte_, oneByte_);
        }
    }
    return isEof ? 0 : c;
}

template <class D, class H>
std::streamsize FileStreamBufImpl<D, H>::xsputn(const char* src, std::streamsize n) {
    if (!src || n <= 0)
        return 0;
    if (n <= bufferSize_)
        return std::streambuf::xsputn(src, n);
    if (!Writable() || !IsOpen())
        return 0;
    if (!DropGetArea())
        return 0;
    if (!WritePending())
        return 0;
    const std::size_t written = Self().WriteFile(src, 1, static_cast<std::size_t>(n), handle_);
    unsynced_ = true;
    if (written > 0 && pbase() != oneByte_)
        setp(oneByte_, oneByte_);
    return static_cast<std::streamsize>(written);
}

template <class D, class H>
typename FileStreamBufImpl<D, H>::int_type FileStreamBufImpl<D, H>::pbackfail(int_type c) {
    if (gptr() == eback())
        return Traits::eof();
    gbump(-1);
    if (Traits::eq_int_type(c, Traits::eof()))
        return 0;
    if (*gptr() != Traits::to_char_type(c)) {
        *gptr() = Traits::to_char_type(c);
        putBackOver_ = true;
    }
    return c;
}

}  // namespace QvCppUtils
