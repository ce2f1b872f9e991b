// The stream buffer through which a plain data file's records are read a
// block at a time: reads of a block or more go from the file straight into
// the caller's memory (one system call, no copy through a buffer of its
// own); smaller reads (the head's fields) go through a page-sized buffer.
// Positions are the file's; the end is the file's size when first asked
// (one status query per open: a reader reads one state of the file).
#pragma once

#include <cstdint>
#include <ios>
#include <memory>
#include <streambuf>

#include "measlib/foundation/file_path.h"
#include "measlib/foundation/result.h"

namespace QvMeasSrv {

class DataFileReadBuf final : public std::streambuf {
  public:
    // Opens the file for reading: code 0x704 "Cannot open file '<path>'."
    // with the system error when it cannot.
    static ResultOr<std::unique_ptr<DataFileReadBuf>> Open(const FilePath& path);

    DataFileReadBuf(const DataFileReadBuf&) = delete;
    DataFileReadBuf& operator=(const DataFileReadBuf&) = delete;
    ~DataFileReadBuf() override;

  protected:
    int_type underflow() override;
    std::streamsize xsgetn(char* destination, std::streamsize count) override;
    pos_type seekoff(off_type offset, std::ios_base::seekdir way, std::ios_base::openmode which) override;
    pos_type seekpos(pos_type position, std::ios_base::openmode which) override;

  private:
    explicit DataFileReadBuf(int fd) noexcept : fd_(fd) {}
    // The position of the next byte read.
    std::uint64_t Position() const noexcept;
    // Reads at the position into the destination; the bytes read.
    std::uint64_t ReadAt(std::uint64_t position, char* destination, std::uint64_t count) noexcept;

    static constexpr std::uint64_t kBufferBytes = 4096;
    int fd_ = -1;
    // The file position of eback() while the get area holds bytes, else the
    // position of the next byte read.
    std::uint64_t base_ = 0;
    // The file's size once asked for (-1 before).
    std::int64_t size_ = -1;
    char buffer_[kBufferBytes];
};

}  // namespace QvMeasSrv
