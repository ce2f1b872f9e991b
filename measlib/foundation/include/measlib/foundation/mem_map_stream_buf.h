// A stream buffer that reads and writes a file through memory mappings: a
// header region at the start of the file, kept mapped while the file is
// open, and one sliding data window that follows the read and write
// positions. The file grows in steps when written past its end and is cut
// back to the bytes written when it is closed. The standard get and put
// areas are never used; failures are recorded as the buffer's last error.
//
// System calls: a window starts on a multiple of kGranularity and reaches a
// whole number of window sizes past its start, so it is mapped again only
// when a position leaves it. Mappings stay in place while the file grows or
// is cut (a shared mapping of a descriptor follows the file's length), and
// the header region is mapped again only when its length changes. The
// buffer keeps the ranges written since the last flush: a sync flushes
// those and nothing else (one flush when the window holds both), and a
// window that moves to another start flushes its written range first, so
// a sync still puts everything written since the last one on the device.
#pragma once

#include <cstdint>
#include <ios>
#include <memory>
#include <streambuf>

#include "measlib/foundation/file_access.h"
#include "measlib/foundation/result.h"

namespace QvMeasSrv {

class MemMapStreamBufBase : public std::streambuf {
  public:
    // Windows start on multiples of this and files grow from it.
    static constexpr std::int64_t kGranularity = 65536;

    MemMapStreamBufBase(std::ios_base::openmode mode, std::int64_t windowSize, std::int64_t headerSize,
                        bool truncateOnSync) noexcept;
    MemMapStreamBufBase(const MemMapStreamBufBase&) = delete;
    MemMapStreamBufBase& operator=(const MemMapStreamBufBase&) = delete;
    ~MemMapStreamBufBase() override = default;  // the concrete class closes

    // Unmaps everything, cuts the file to the bytes written and closes it. The
    // file is always closed; the result is the first failure on the way.
    Result Close();

    Result TakeError() noexcept;
    const Result& LastError() const noexcept { return lastError_; }
    bool IsReadable() const noexcept { return (mode_ & std::ios_base::in) != 0; }
    bool IsWritable() const noexcept { return (mode_ & std::ios_base::out) != 0; }
    // The logical size: the end of the data.
    std::int64_t Size() const noexcept { return logicalSize_; }
    std::int64_t FileSize() const noexcept { return fileSize_; }

    Result SetFileSize(std::int64_t size);
    Result SetFileSize(std::int64_t logicalSize, std::int64_t fileSize);
    Result MapWindow(std::int64_t position);
    Result MapHeader();
    Result EnsureMapped(std::int64_t position, std::int64_t count);
    Result GrowFile(std::int64_t target);
    Result TruncateToSize();

    // Platform operations.
    virtual bool IsOpen() const = 0;
    virtual Result DoMapView(std::int64_t offset, std::int64_t length, void** address) = 0;
    virtual Result DoUnmapView(void* address, std::int64_t length) = 0;
    virtual Result DoFlushView(void* address, std::int64_t length) = 0;
    virtual Result DoResizeFile(std::int64_t length) = 0;
    virtual Result DoCloseFile() = 0;

  protected:
    // Takes over everything of `other`, which keeps only its window size,
    // header size, mode and flag.
    MemMapStreamBufBase(MemMapStreamBufBase&& other) noexcept;
    void MoveFrom(MemMapStreamBufBase& other) noexcept;

    pos_type seekoff(off_type off, std::ios_base::seekdir way, std::ios_base::openmode which) override;
    pos_type seekpos(pos_type pos, std::ios_base::openmode which) override;
    int sync() override;
    std::streamsize showmanyc() override;
    std::streamsize xsgetn(char* dst, std::streamsize n) override;
    int_type underflow() override;
    int_type uflow() override;
    int_type pbackfail(int_type c) override;
    std::streamsize xsputn(const char* src, std::streamsize n) override;
    int_type overflow(int_type c) override;

    void Record(Result result) noexcept { lastError_ = std::move(result); }

  private:
    // Address of a position and the length of the contiguous run from it.
    char* Address(std::int64_t position, std::int64_t& run) const noexcept;
    // Notes [position, position + count), written at Address(position), as
    // written since the last flush of its region.
    void MarkWritten(std::int64_t position, std::int64_t count) noexcept;
    // Flushes the written ranges of the header and the window (one flush
    // when the window holds both); a range stays marked when its flush fails.
    Result FlushWritten();
    Result FlushWindowWritten();
    // Unmaps one region and clears its fields, written range included
    // (callers flush first); the unmap result.
    Result ReleaseHeader();
    Result ReleaseWindow();
    // Maps the header region again when its length no longer matches the
    // file size.
    void FitHeader();
    void ClearState() noexcept;

    Result lastError_;
    char* window_ = nullptr;
    std::int64_t logicalSize_ = 0;
    std::int64_t fileSize_ = 0;
    std::int64_t windowOffset_ = 0;
    std::int64_t windowLength_ = 0;
    std::int64_t windowSize_;
    char* header_ = nullptr;
    std::int64_t headerSize_;
    std::int64_t headerLength_ = 0;
    std::int64_t readPosition_ = 0;
    std::int64_t writePosition_ = 0;
    // File ranges [begin, end) written through each region since its last
    // flush; empty when begin >= end.
    std::int64_t headerWrittenBegin_ = 0;
    std::int64_t headerWrittenEnd_ = 0;
    std::int64_t windowWrittenBegin_ = 0;
    std::int64_t windowWrittenEnd_ = 0;
    std::ios_base::openmode mode_;
    bool truncateOnSync_;
};

// The POSIX implementation over a file descriptor.
class MemMapStreamBuf : public MemMapStreamBufBase {
  public:
    // Opens the file: read-only for in without out; read-write (created when
    // missing, emptied with trunc) with out. A null path leaves the buffer
    // closed. A window size below 1 is refused.
    MemMapStreamBuf(const char* path, std::ios_base::openmode mode, std::int64_t windowSize, std::int64_t headerSize,
                    bool truncateOnSync);
    MemMapStreamBuf(MemMapStreamBuf&& other) noexcept;
    MemMapStreamBuf& operator=(MemMapStreamBuf&& other) noexcept;
    ~MemMapStreamBuf() override;

    bool IsOpen() const override { return fd_ >= 0; }
    Result DoMapView(std::int64_t offset, std::int64_t length, void** address) override;
    Result DoUnmapView(void* address, std::int64_t length) override;
    Result DoFlushView(void* address, std::int64_t length) override;
    Result DoResizeFile(std::int64_t length) override;
    Result DoCloseFile() override;

  private:
    int fd_ = -1;
};

// Creates a MemMapStreamBuf; code 0x704 "Cannot open file '<path>' for
// memory-mapped I/O." when it does not open (the reason as the cause). The
// table argument is accepted for the callers' convenience and not used.
ResultOr<std::unique_ptr<MemMapStreamBuf>> MakeMemMapStreamBuf(const FileAccessTable* table, const char* path,
                                                               std::ios_base::openmode mode, std::int64_t windowSize,
                                                               std::int64_t headerSize, bool truncateOnSync);

}  // namespace QvMeasSrv
