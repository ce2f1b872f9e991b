// HrlBuffer: the one open file of a recording store, shared by all its level
// objects, or the spool and staging files of a recording being written.
// Reads and writes are positioned; a short read or write is a failure.
//
// Kind 0 reads and writes through the file descriptor; kind 1 reads a
// recording through a read-only mapping of the whole file (writes still go
// through the descriptor). Files the writer creates are new files made
// exclusively (never through a link), readable by their owner only, and
// locked while they are in use, so that a later writer can tell the
// leftovers of a killed recording from the files of a live one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "measlib/foundation/result.h"

namespace QvMeasSrv {

class HrlBuffer {
  public:
    static constexpr std::uint64_t kDefaultMapSize = 0x4000000;

    HrlBuffer() = default;
    ~HrlBuffer();
    HrlBuffer(const HrlBuffer&) = delete;
    HrlBuffer& operator=(const HrlBuffer&) = delete;

    void SetKind(std::uint32_t kind, std::uint64_t mapSize) noexcept {
        kind_ = kind;
        mapSize_ = mapSize;
    }
    std::uint32_t Kind() const noexcept { return kind_; }

    // Opens an existing file for reading; a held file is closed first.
    Result OpenRead(const std::string& path);
    // Creates a new file for reading and writing (fails when it exists) and
    // takes an exclusive lock on it.
    Result CreateExclusive(const std::string& path);
    bool IsOpen() const noexcept { return fd_ >= 0; }
    // Bytes in the file (as far as this buffer wrote or found them).
    std::uint64_t Size() const noexcept { return size_; }

    Result ReadAt(std::uint64_t position, void* data, std::size_t length);
    Result WriteAt(std::uint64_t position, const void* data, std::size_t length);
    // Puts the written bytes on the device: "Failed to flush HRL file buffer."
    Result Sync();
    // Syncs a written file, then closes; the sync failure is returned and
    // the file closed anyway.
    Result Close();
    // Asks the device to start writing the range now, without waiting: a
    // later Sync then waits for less. A hint only; Sync reports failures.
    void StartWriteback(std::uint64_t position, std::uint64_t length) noexcept;
    // Closes without syncing: for a temporary file that is removed next,
    // whose bytes never need to reach the device.
    void Discard() noexcept;

  private:
    void Unmap() noexcept;

    std::uint32_t kind_ = 0;
    std::uint64_t mapSize_ = kDefaultMapSize;
    int fd_ = -1;
    bool writable_ = false;
    std::uint64_t size_ = 0;
    const std::uint8_t* map_ = nullptr;
    std::size_t mapLength_ = 0;
};

// Buffered sequential writing into an HrlBuffer from position 0 on; the
// device starts writing every 8 MiB as they are written.
class HrlSequentialWriter {
  public:
    explicit HrlSequentialWriter(HrlBuffer& file) : file_(file) {}
    // "Failed to write HRLX output." (0x700) on a short write.
    Result Write(const void* data, std::size_t length);
    Result WriteU32(std::uint32_t v) { return Write(&v, 4); }
    Result WriteU64(std::uint64_t v) { return Write(&v, 8); }
    Result Flush();
    std::uint64_t Position() const noexcept { return position_ + used_; }

  private:
    void StartWriteback();

    HrlBuffer& file_;
    std::uint64_t position_ = 0;
    std::uint64_t writtenBack_ = 0;
    std::size_t used_ = 0;
    unsigned char buffer_[65536];
};

// Removes "<output>.<UUID>.spool" and "<output>.<UUID>.tmp" files beside the
// output path that no running writer holds (a writer killed before it
// finished). Only regular files of exactly that form are touched.
void RemoveStaleRecordingFiles(const std::string& outputPath) noexcept;

}  // namespace QvMeasSrv
