// The stream buffer of the data files that the rotating writers create with
// plain file access. Every write goes straight to the operating system at
// the buffer's position, so a process that ends after a write has lost none
// of its bytes; only a sync (and `SyncFileData`) waits for the device.
// Once a file has taken a number of commits, rewrites of bytes it already
// holds in its first page (the header every commit updates) go through a
// shared mapping of that page: into the operating system's copy of the file
// without a system call, put on the device by the same sync.
#pragma once

#include <cstdint>
#include <ios>
#include <memory>
#include <streambuf>
#include <string>

#include "measlib/foundation/file_path.h"
#include "measlib/foundation/result.h"

namespace QvMeasSrv {

class DataFileBuf final : public std::streambuf {
  public:
    // Creates the file, or empties an existing one, for writing: code 0x704
    // "Cannot open file '<path>'." with the system error when it cannot.
    static ResultOr<std::unique_ptr<DataFileBuf>> Create(const FilePath& path);

    DataFileBuf(const DataFileBuf&) = delete;
    DataFileBuf& operator=(const DataFileBuf&) = delete;
    // Closes the file without waiting for the device.
    ~DataFileBuf() override;

    // Closes the file without waiting for the device (whose write of the
    // file's data it starts); success when it is already closed.
    Result Close();
    // The system's error number of the last write or sync that failed
    // (ENOSPC when the device is full), 0 when the last one succeeded.
    int LastError() const noexcept { return lastError_; }

  protected:
    std::streamsize xsputn(const char* data, std::streamsize size) override;
    int_type overflow(int_type c) override;
    pos_type seekoff(off_type offset, std::ios_base::seekdir way, std::ios_base::openmode which) override;
    pos_type seekpos(pos_type position, std::ios_base::openmode which) override;
    // Puts the file's data on the device (fdatasync).
    int sync() override;

  private:
    DataFileBuf(int fd, FilePath path, bool readable) noexcept : fd_(fd), path_(std::move(path)), mappable_(readable) {}
    // Maps the first page once the file holds bytes; false when it cannot.
    bool MapHead() noexcept;

    int fd_ = -1;
    FilePath path_;
    std::uint64_t position_ = 0;
    // The file's size as this buffer's writes made it.
    std::uint64_t size_ = 0;
    // The first page of the file, mapped shared, and its length.
    std::uint8_t* head_ = nullptr;
    std::uint64_t headSize_ = 0;
    // Rewrites of bytes in the first page so far, while it is not mapped.
    std::uint32_t headRewrites_ = 0;
    // The file is open for reading too, as a shared writable mapping needs.
    bool mappable_ = false;
    // Bytes were written since the last sync.
    bool dirty_ = false;
    int lastError_ = 0;
};

// Puts the data of a file that was written and closed on the device. A file
// that no longer exists has nothing to keep: success.
Result SyncFileData(const FilePath& path);

namespace Detail {
// Test seam: told the path of every data file and folder that the rotating
// writers put on the device, just before they do. One hook for the process,
// set while no writer runs; null turns it off.
using DeviceSyncHook = void (*)(const std::string& path, void* context);
void SetDeviceSyncHook(DeviceSyncHook hook, void* context) noexcept;
void NotifyDeviceSync(const std::string& path);
// Test seam: asked before every write to a data file (its path and the
// bytes); an error number it returns fails the write as the system would
// (ENOSPC for a full device), 0 lets it through. One hook for the process,
// set while no writer runs; null turns it off.
using DataWriteHook = int (*)(const std::string& path, std::uint64_t bytes, void* context);
void SetDataWriteHook(DataWriteHook hook, void* context) noexcept;
}  // namespace Detail

}  // namespace QvMeasSrv
