// The block spool: the temporary file in which a recording being written
// keeps the fixed-size blocks of each (channel, level) stream until the
// recording is finished. Blocks lie in chained extents found through a radix
// index per stream; each stream may end in one pending (incomplete) block.
// Every multi-step change is all-or-nothing: a transaction keeps the bytes
// it overwrites (bounded by the state budget) and writes them back when it
// ends uncommitted.
//
// Writes are kept in memory (16 extents' worth, 4 to 256 KiB) and
// reach the file in ascending runs when that fills up and on Flush, which
// then syncs; reads see the kept bytes. Only Flush promises that the file
// holds the spool's state; a write that fails on its way to the file keeps
// its bytes for the next attempt and fails the operation that caused it.
#pragma once

#include <cstdint>
#include <map>
#include <utility>
#include <vector>

#include "measlib/formats/hrl/hrl_buffer.h"
#include "measlib/foundation/result.h"

namespace QvMeasSrv {

struct BlockSpoolStreamSpec {
    std::uint32_t streamId = 0;
    std::uint32_t substreamId = 0;
    std::int64_t stride = 0;
};

struct BlockSpoolExtentHeader {
    std::uint32_t streamId = 0;
    std::uint32_t substreamId = 0;
    std::uint64_t next = 0;
    std::uint64_t firstBlock = 0;
    std::uint64_t stride = 0;
    std::uint64_t blocksPerExtent = 0;
    std::uint64_t used = 0;
    std::uint8_t pending = 0;

    void Encode(std::uint8_t* p) const noexcept;
};

struct BlockSpoolStream {
    std::uint32_t streamId = 0;
    std::uint32_t substreamId = 0;
    std::uint64_t stride = 0;
    std::uint64_t blocksPerExtent = 0;
    std::uint64_t firstExtent = 0;
    std::uint64_t lastExtent = 0;
    std::uint64_t blockCount = 0;
    std::uint64_t indexRoot = 0;
    std::uint64_t indexDepth = 0;
    BlockSpoolExtentHeader last;
    std::int64_t cacheOrdinal = -1;
    std::uint64_t cacheOffset = 0;

    bool HasPending() const noexcept { return lastExtent != 0 && last.pending != 0; }
};

class BlockSpoolTransaction;

class BlockSpool {
  public:
    static constexpr std::uint64_t kHeaderSize = 64;
    static constexpr std::uint64_t kPageSize = 512;
    static constexpr std::uint64_t kPerStreamState = 272;
    static constexpr std::uint64_t kMaxKept = 256 << 10;

    explicit BlockSpool(HrlBuffer& file) noexcept : file_(file) {}
    BlockSpool(const BlockSpool&) = delete;
    BlockSpool& operator=(const BlockSpool&) = delete;

    Result Init(const std::vector<BlockSpoolStreamSpec>& specs, std::uint64_t extentSize, std::uint64_t stateBudget);
    Result WriteBlock(std::uint64_t stream, const void* data, std::uint64_t length, bool complete);
    // `count` complete blocks (count strides of data) at once, as WriteBlock
    // would write them one by one.
    Result WriteBlocks(std::uint64_t stream, const void* data, std::uint64_t count);
    Result ReadBlock(std::uint64_t stream, std::uint64_t block, void* destination, std::uint64_t length);
    // Up to `count` consecutive blocks from `first` on, as far as they lie in
    // the extent of `first`, into destination (count strides); `read` says
    // how many. The same checks as ReadBlock, the extent header read once.
    Result ReadBlocks(std::uint64_t stream, std::uint64_t first, std::uint64_t count, void* destination,
                      std::uint64_t& read);
    // Writes the kept bytes to the file and syncs it.
    Result Flush();
    // Writes the kept bytes to the file without syncing it.
    Result WriteOut();
    // The stream's blocks in order, the pending block last (written out
    // first, not synced: a copy needs the bytes, not their durability).
    Result CopyStream(std::uint64_t stream, HrlSequentialWriter& destination);

    bool IsInitialized() const noexcept { return initialised_; }
    std::uint64_t StreamCount() const noexcept { return streamCount_; }
    std::uint64_t EndOfUsedSpace() const noexcept { return end_; }
    const BlockSpoolStream& Stream(std::uint64_t i) const { return streams_[i]; }
    const HrlBuffer& File() const noexcept { return file_; }
    // Bytes written but not yet handed to the file.
    std::uint64_t KeptBytes() const noexcept { return keptBytes_; }

  private:
    friend class BlockSpoolTransaction;

    Result ReadAt(std::uint64_t offset, void* data, std::uint64_t length);
    Result WriteAt(std::uint64_t offset, const void* data, std::uint64_t length);
    Result WriteZeros(std::uint64_t offset, std::uint64_t length);
    // Keeps the bytes for the file, merged with the kept runs they touch.
    void Keep(std::uint64_t offset, const std::uint8_t* data, std::uint64_t length);
    // Hands the kept runs to the file in ascending order; a run that fails
    // stays kept.
    Result WriteKept();
    // Drops kept bytes at or beyond `end` (space a rollback gave back).
    void DropKeptFrom(std::uint64_t end);
    Result FindCheckedExtent(BlockSpoolStream& s, std::uint64_t block, std::uint64_t& extent,
                             BlockSpoolExtentHeader& header);
    Result WriteFileHeader();
    Result WriteTableEntry(std::uint64_t i);
    Result WriteLastExtentHeader(std::uint64_t i);
    Result AllocateExtent(std::uint64_t i);
    Result IndexInsert(BlockSpoolStream& s, std::uint64_t ordinal, std::uint64_t extent);
    Result NewPage(std::uint64_t& offset);
    Result FindExtent(BlockSpoolStream& s, std::uint64_t ordinal, std::uint64_t& extent);
    Result CheckPage(std::uint64_t page) const;
    Result IoFailure() const;

    HrlBuffer& file_;
    std::uint64_t streamCount_ = 0;
    std::uint64_t end_ = kHeaderSize;
    std::vector<BlockSpoolStream> streams_;
    bool initialised_ = false;
    std::uint64_t budget_ = 0;
    std::map<std::uint64_t, std::vector<std::uint8_t>> kept_;
    std::uint64_t keptBytes_ = 0;
    std::uint64_t keepLimit_ = kMaxKept;
    bool holdKept_ = false;
    bool synced_ = false;
    BlockSpoolTransaction* active_ = nullptr;
};

// Begins on construction; ends (rolling back unless committed) on End or
// destruction. A transaction begun while another is active only nests.
class BlockSpoolTransaction {
  public:
    explicit BlockSpoolTransaction(BlockSpool& spool);
    ~BlockSpoolTransaction();
    BlockSpoolTransaction(const BlockSpoolTransaction&) = delete;
    BlockSpoolTransaction& operator=(const BlockSpoolTransaction&) = delete;

    void Commit() noexcept { committed_ = true; }
    // Ends this transaction; the rollback's result when it rolled back.
    Result End();
    // Ends the running transaction and begins a new one over the same spool.
    Result Restart();

  private:
    friend class BlockSpool;
    void Begin();
    Result SaveRange(std::uint64_t offset, std::uint64_t length);
    Result Rollback();

    BlockSpool& spool_;
    bool outermost_ = false;
    bool running_ = false;
    bool committed_ = false;
    std::uint64_t savedCount_ = 0;
    std::uint64_t savedEnd_ = 0;
    std::vector<BlockSpoolStream> savedStreams_;
    bool savedInit_ = false;
    std::uint64_t budgetUsed_ = 0;
    std::vector<std::pair<std::uint64_t, std::vector<std::uint8_t>>> ranges_;
};

}  // namespace QvMeasSrv
