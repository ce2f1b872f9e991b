// The stream buffer through which a data file is read for its header and
// for its samples (a plain stream's records a block at a time, the image
// reader's batches and blocks front to back): reads of a page or more go
// from the file straight into the caller's memory (one system call, no copy
// through a buffer of its own); smaller reads (the head's fields, small
// batches) go through a page-sized buffer, which keeps its bytes across a
// seek elsewhere and back.
// Positions are the file's; the end is the file's size when first asked
// (one status query per open: a reader reads one state of the file), and
// from then on no read reaches beyond it.
#pragma once

#include <cstdint>
#include <ios>
#include <memory>
#include <streambuf>

#include "measlib/foundation/file_path.h"
#include "measlib/foundation/result.h"
#include "measlib/stream/lending_stream_buf.h"

namespace QvMeasSrv {

class DataFileReadBuf final : public LendingStreamBuf {
  public:
    // Opens the file for reading: code 0x704 "Cannot open file '<path>'."
    // with the system error when it cannot.
    // `bufferBytes`: the buffer of the smaller reads, at least a page; a read
    // of that many bytes or more goes straight into the caller's memory.
    // `wholeUpTo` (0: not): the size is asked for at the open, and a file of
    // at most that many bytes gets a buffer of its size, so that its first
    // read takes it whole.
    static ResultOr<std::unique_ptr<DataFileReadBuf>> Open(const FilePath& path, std::uint64_t bufferBytes = kPageBytes,
                                                           std::uint64_t wholeUpTo = 0);
    static constexpr std::uint64_t kPageBytes = 4096;
    // What a small read takes after a jump forward over a page or more of
    // bytes not read: a batch's or block's head, not a buffer's worth.
    static constexpr std::uint64_t kJumpReadBytes = 512;

    // Fewer bytes than the buffer holds are lent where they lie in it: those
    // it holds already, or the buffer filled from the read position on.
    const std::uint8_t* Lend(std::uint64_t count) noexcept override;

    DataFileReadBuf(const DataFileReadBuf&) = delete;
    DataFileReadBuf& operator=(const DataFileReadBuf&) = delete;
    ~DataFileReadBuf() override;

  protected:
    int_type underflow() override;
    std::streamsize xsgetn(char* destination, std::streamsize count) override;
    pos_type seekoff(off_type offset, std::ios_base::seekdir way, std::ios_base::openmode which) override;
    pos_type seekpos(pos_type position, std::ios_base::openmode which) override;

  private:
    DataFileReadBuf(int fd, std::unique_ptr<char[]> buffer, std::uint64_t bufferBytes) noexcept
        : fd_(fd), bufferBytes_(bufferBytes), buffer_(std::move(buffer)) {}
    // The position of the next byte read.
    std::uint64_t Position() const noexcept;
    // Reads at the position into the destination; the bytes read.
    std::uint64_t ReadAt(std::uint64_t position, char* destination, std::uint64_t count) noexcept;

    int fd_ = -1;
    std::uint64_t bufferBytes_;
    std::unique_ptr<char[]> buffer_;
    // The file position of eback() while the get area holds bytes, else the
    // position of the next byte read.
    std::uint64_t base_ = 0;
    // The file's size once asked for (-1 before).
    std::int64_t size_ = -1;
    // The file position and count of the bytes the buffer holds, also while
    // a seek left the get area (a look at the end and back reads nothing
    // again).
    std::uint64_t heldBase_ = 0;
    std::uint64_t heldBytes_ = 0;
};

}  // namespace QvMeasSrv
