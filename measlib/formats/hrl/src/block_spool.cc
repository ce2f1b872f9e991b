#include "measlib/formats/hrl/block_spool.h"

#include <algorithm>
#include <cstring>

#include "measlib/formats/hrl/hrl_layout.h"
#include "measlib/foundation/error_codes.h"

namespace QvMeasSrv {

using Hrl::LoadLe;
using Hrl::StoreLe;

namespace {
constexpr std::uint64_t kMax63 = static_cast<std::uint64_t>(INT64_MAX);
constexpr std::uint64_t kChunk = 4096;
// Copies of whole streams into the recording go through buffers of this size.
constexpr std::uint64_t kCopyChunk = 65536;
constexpr std::uint64_t kMaxDepth = 11;

Result Fail(std::uint32_t code, const char* text) { return Result::FromCodeText(code, text); }
}  // namespace

void BlockSpoolExtentHeader::Encode(std::uint8_t* p) const noexcept {
    std::memset(p, 0, 64);
    StoreLe(p, streamId);
    StoreLe(p + 4, substreamId);
    StoreLe(p + 8, next);
    StoreLe(p + 16, firstBlock);
    StoreLe(p + 24, stride);
    StoreLe(p + 32, blocksPerExtent);
    StoreLe(p + 40, used);
    p[48] = pending;
}

Result BlockSpool::IoFailure() const { return Fail(ErrorCode::Unspecified, "Block spool I/O failed."); }

Result BlockSpool::ReadAt(std::uint64_t offset, void* data, std::uint64_t length) {
    if (offset > end_ || length > end_ - offset)
        return IoFailure();
    if (length == 0)
        return Result();
    auto* out = static_cast<std::uint8_t*>(data);
    const std::uint64_t stop = offset + length;
    auto it = kept_.upper_bound(offset);
    if (it != kept_.begin()) {
        const auto previous = std::prev(it);
        if (previous->first + previous->second.size() >= stop) {
            std::memcpy(out, previous->second.data() + (offset - previous->first), static_cast<std::size_t>(length));
            return Result();
        }
        if (previous->first + previous->second.size() > offset)
            it = previous;
    }
    // Every byte below the end of used space was written: what is not kept
    // is in the file.
    std::uint64_t fileStop = std::min(stop, std::max(file_.Size(), offset));
    if (fileStop > offset && !file_.ReadAt(offset, out, static_cast<std::size_t>(fileStop - offset)).IsOk())
        return IoFailure();
    std::uint64_t covered = fileStop;
    for (; it != kept_.end() && it->first < stop; ++it) {
        const std::uint64_t from = std::max(it->first, offset);
        const std::uint64_t to = std::min(it->first + it->second.size(), stop);
        if (from > covered)
            return IoFailure();
        std::memcpy(out + (from - offset), it->second.data() + (from - it->first), static_cast<std::size_t>(to - from));
        covered = std::max(covered, to);
    }
    if (covered < stop)
        return IoFailure();
    return Result();
}

Result BlockSpool::WriteAt(std::uint64_t offset, const void* data, std::uint64_t length) {
    if (offset > kMax63 || length > kMax63 - offset)
        return IoFailure();
    if (active_ != nullptr)
        QV_TRY(active_->SaveRange(offset, length));
    Keep(offset, static_cast<const std::uint8_t*>(data), length);
    if (keptBytes_ > keepLimit_ && !holdKept_)
        return WriteKept();
    return Result();
}

void BlockSpool::Keep(std::uint64_t offset, const std::uint8_t* data, std::uint64_t length) {
    if (length == 0)
        return;
    const std::uint64_t stop = offset + length;
    auto it = kept_.upper_bound(offset);
    if (it != kept_.begin()) {
        const auto previous = std::prev(it);
        if (previous->first + previous->second.size() >= offset)
            it = previous;
    }
    if (it == kept_.end() || it->first > stop) {
        kept_.emplace_hint(it, offset, std::vector<std::uint8_t>(data, data + length));
        keptBytes_ += length;
        return;
    }
    const auto next = std::next(it);
    if (it->first <= offset && (next == kept_.end() || next->first > stop)) {
        // Inside or at the end of one run: the usual case of blocks written
        // one after the other into an extent.
        std::vector<std::uint8_t>& run = it->second;
        const std::uint64_t runStop = it->first + run.size();
        if (stop > runStop) {
            run.resize(static_cast<std::size_t>(stop - it->first));
            keptBytes_ += stop - runStop;
        }
        std::memcpy(run.data() + (offset - it->first), data, static_cast<std::size_t>(length));
        return;
    }
    const std::uint64_t start = std::min(it->first, offset);
    std::uint64_t finish = stop;
    auto last = it;
    for (; last != kept_.end() && last->first <= stop; ++last)
        finish = std::max<std::uint64_t>(finish, last->first + last->second.size());
    std::vector<std::uint8_t> merged(static_cast<std::size_t>(finish - start));
    for (auto r = it; r != last; ++r) {
        std::memcpy(merged.data() + (r->first - start), r->second.data(), r->second.size());
        keptBytes_ -= r->second.size();
    }
    std::memcpy(merged.data() + (offset - start), data, static_cast<std::size_t>(length));
    kept_.erase(it, last);
    kept_.emplace(start, std::move(merged));
    keptBytes_ += finish - start;
}

Result BlockSpool::WriteKept() {
    while (!kept_.empty()) {
        const auto it = kept_.begin();
        synced_ = false;
        if (!file_.WriteAt(it->first, it->second.data(), it->second.size()).IsOk())
            return IoFailure();
        keptBytes_ -= it->second.size();
        kept_.erase(it);
    }
    return Result();
}

void BlockSpool::DropKeptFrom(std::uint64_t end) {
    auto it = kept_.lower_bound(end);
    if (it != kept_.begin()) {
        const auto previous = std::prev(it);
        if (previous->first + previous->second.size() > end) {
            keptBytes_ -= previous->first + previous->second.size() - end;
            previous->second.resize(static_cast<std::size_t>(end - previous->first));
            previous->second.shrink_to_fit();
        }
    }
    for (auto r = it; r != kept_.end(); ++r)
        keptBytes_ -= r->second.size();
    kept_.erase(it, kept_.end());
}

Result BlockSpool::WriteZeros(std::uint64_t offset, std::uint64_t length) {
    static const std::uint8_t zeros[kChunk] = {};
    while (length > 0) {
        const std::uint64_t n = std::min(length, kChunk);
        QV_TRY(WriteAt(offset, zeros, n));
        offset += n;
        length -= n;
    }
    return Result();
}

Result BlockSpool::WriteFileHeader() {
    std::uint8_t h[64] = {};
    std::memcpy(h, "QVMBLKSP", 8);
    StoreLe<std::uint32_t>(h + 8, 2);
    StoreLe<std::uint32_t>(h + 12, 64);
    StoreLe<std::uint64_t>(h + 16, streamCount_);
    StoreLe<std::uint64_t>(h + 24, 64);
    StoreLe<std::uint64_t>(h + 32, end_);
    return WriteAt(0, h, 64);
}

Result BlockSpool::WriteTableEntry(std::uint64_t i) {
    const BlockSpoolStream& s = streams_[i];
    std::uint8_t e[64] = {};
    StoreLe(e, s.streamId);
    StoreLe(e + 4, s.substreamId);
    StoreLe(e + 8, s.stride);
    StoreLe(e + 16, s.blocksPerExtent);
    StoreLe(e + 24, s.firstExtent);
    StoreLe(e + 32, s.lastExtent);
    StoreLe(e + 40, s.blockCount);
    StoreLe(e + 48, s.indexRoot);
    StoreLe(e + 56, s.indexDepth);
    return WriteAt(64 + 64 * i, e, 64);
}

Result BlockSpool::WriteLastExtentHeader(std::uint64_t i) {
    std::uint8_t h[64];
    streams_[i].last.Encode(h);
    return WriteAt(streams_[i].lastExtent, h, 64);
}

Result BlockSpool::Init(const std::vector<BlockSpoolStreamSpec>& specs, std::uint64_t extentSize,
                        std::uint64_t stateBudget) {
    if (initialised_)
        return Fail(ErrorCode::AccessNotPermitted, "Block spool already initialized.");
    if (specs.empty() || extentSize == 0 || stateBudget / kPerStreamState < specs.size())
        return Fail(ErrorCode::InvalidParameter, "Invalid block spool dimensions or state budget.");
    std::vector<BlockSpoolStream> streams(specs.size());
    for (std::size_t i = 0; i < specs.size(); ++i) {
        const BlockSpoolStreamSpec& spec = specs[i];
        if (spec.stride <= 0)
            return Fail(ErrorCode::InvalidParameter, "Invalid block spool block stride.");
        const std::uint64_t stride = static_cast<std::uint64_t>(spec.stride);
        const std::uint64_t perExtent = std::max<std::uint64_t>(extentSize / stride, 1);
        std::uint64_t bytes = 0;
        if (__builtin_mul_overflow(perExtent, stride, &bytes) || bytes > kMax63 - 64)
            return Fail(ErrorCode::OutOfRange, "Block spool extent size overflow.");
        for (std::size_t j = 0; j < i; ++j) {
            if (specs[j].streamId == spec.streamId && specs[j].substreamId == spec.substreamId)
                return Fail(ErrorCode::InvalidParameter, "Duplicate block spool stream/substream.");
        }
        streams[i].streamId = spec.streamId;
        streams[i].substreamId = spec.substreamId;
        streams[i].stride = stride;
        streams[i].blocksPerExtent = perExtent;
    }
    if (specs.size() > (kMax63 - 64) / 64)
        return Fail(ErrorCode::InvalidParameter, "Invalid block spool dimensions or state budget.");
    budget_ = stateBudget;
    keepLimit_ = std::clamp<std::uint64_t>(extentSize > kMaxKept / 16 ? kMaxKept : 16 * extentSize, kChunk, kMaxKept);
    BlockSpoolTransaction transaction(*this);
    streams_ = std::move(streams);
    streamCount_ = streams_.size();
    end_ = 64 + 64 * streamCount_;
    QV_TRY(WriteFileHeader());
    for (std::uint64_t i = 0; i < streamCount_; ++i)
        QV_TRY(WriteTableEntry(i));
    QV_TRY(WriteKept());
    initialised_ = true;
    transaction.Commit();
    return transaction.End();
}

Result BlockSpool::NewPage(std::uint64_t& offset) {
    if (end_ > kMax63 - kPageSize)
        return IoFailure();
    offset = end_;
    QV_TRY(WriteZeros(offset, kPageSize));
    end_ += kPageSize;
    return Result();
}

Result BlockSpool::CheckPage(std::uint64_t page) const {
    if (page < 64 + 64 * streamCount_ || page > end_ || kPageSize > end_ - page)
        return IoFailure();
    return Result();
}

Result BlockSpool::IndexInsert(BlockSpoolStream& s, std::uint64_t ordinal, std::uint64_t extent) {
    if (s.indexRoot == 0) {
        QV_TRY(NewPage(s.indexRoot));
        s.indexDepth = 1;
    }
    while (s.indexDepth <= 10 && (ordinal >> (6 * s.indexDepth)) != 0) {
        std::uint64_t page = 0;
        QV_TRY(NewPage(page));
        std::uint8_t entry[8];
        StoreLe(entry, s.indexRoot);
        QV_TRY(WriteAt(page, entry, 8));
        s.indexRoot = page;
        ++s.indexDepth;
    }
    if (s.indexDepth > kMaxDepth || (s.indexDepth < kMaxDepth && (ordinal >> (6 * s.indexDepth)) != 0))
        return IoFailure();
    std::uint64_t page = s.indexRoot;
    for (std::uint64_t level = s.indexDepth; level-- > 0;) {
        QV_TRY(CheckPage(page));
        const std::uint64_t at = page + 8 * ((ordinal >> (6 * level)) & 63);
        std::uint8_t raw[8];
        QV_TRY(ReadAt(at, raw, 8));
        std::uint64_t value = LoadLe<std::uint64_t>(raw);
        if (level == 0) {
            if (value != 0)
                return IoFailure();
            StoreLe(raw, extent);
            return WriteAt(at, raw, 8);
        }
        if (value == 0) {
            QV_TRY(NewPage(value));
            StoreLe(raw, value);
            QV_TRY(WriteAt(at, raw, 8));
        }
        page = value;
    }
    return IoFailure();
}

Result BlockSpool::AllocateExtent(std::uint64_t i) {
    BlockSpoolStream& s = streams_[i];
    const std::uint64_t slots = s.stride * s.blocksPerExtent;
    const std::uint64_t at = end_;
    if (at > kMax63 || slots + 64 > kMax63 - at)
        return IoFailure();
    BlockSpoolExtentHeader h;
    h.streamId = s.streamId;
    h.substreamId = s.substreamId;
    h.firstBlock = s.blockCount;
    h.stride = s.stride;
    h.blocksPerExtent = s.blocksPerExtent;
    std::uint8_t raw[64];
    h.Encode(raw);
    QV_TRY(WriteAt(at, raw, 64));
    QV_TRY(WriteZeros(at + 64, slots));
    if (s.lastExtent != 0) {
        s.last.next = at;
        QV_TRY(WriteLastExtentHeader(i));
    } else {
        s.firstExtent = at;
    }
    s.lastExtent = at;
    s.last = h;
    end_ = at + 64 + slots;
    return IndexInsert(s, s.blockCount / s.blocksPerExtent, at);
}

Result BlockSpool::WriteBlock(std::uint64_t stream, const void* data, std::uint64_t length, bool complete) {
    if (!initialised_)
        return Fail(ErrorCode::AccessNotPermitted, "Block spool is not writable.");
    if (data == nullptr || stream >= streamCount_ || length != streams_[stream].stride)
        return Fail(ErrorCode::InvalidParameter, "Invalid block spool block.");
    BlockSpoolTransaction transaction(*this);
    BlockSpoolStream& s = streams_[stream];
    if (s.blockCount == UINT64_MAX)
        return IoFailure();
    if (s.lastExtent == 0 || s.last.used == s.blocksPerExtent)
        QV_TRY(AllocateExtent(stream));
    QV_TRY(WriteAt(s.lastExtent + 64 + s.last.used * s.stride, data, length));
    s.last.pending = complete ? 0 : 1;
    if (complete) {
        ++s.last.used;
        ++s.blockCount;
    }
    QV_TRY(WriteLastExtentHeader(stream));
    QV_TRY(WriteTableEntry(stream));
    QV_TRY(WriteFileHeader());
    transaction.Commit();
    return transaction.End();
}

Result BlockSpool::WriteBlocks(std::uint64_t stream, const void* data, std::uint64_t count) {
    if (!initialised_)
        return Fail(ErrorCode::AccessNotPermitted, "Block spool is not writable.");
    if (data == nullptr || stream >= streamCount_ || count == 0)
        return Fail(ErrorCode::InvalidParameter, "Invalid block spool block.");
    BlockSpoolTransaction transaction(*this);
    BlockSpoolStream& s = streams_[stream];
    if (count > UINT64_MAX - 1 - s.blockCount)
        return IoFailure();
    const auto* in = static_cast<const std::uint8_t*>(data);
    while (count > 0) {
        if (s.lastExtent == 0 || s.last.used == s.blocksPerExtent)
            QV_TRY(AllocateExtent(stream));
        const std::uint64_t n = std::min(count, s.blocksPerExtent - s.last.used);
        QV_TRY(WriteAt(s.lastExtent + 64 + s.last.used * s.stride, in, n * s.stride));
        s.last.pending = 0;
        s.last.used += n;
        s.blockCount += n;
        in += n * s.stride;
        count -= n;
    }
    QV_TRY(WriteLastExtentHeader(stream));
    QV_TRY(WriteTableEntry(stream));
    QV_TRY(WriteFileHeader());
    transaction.Commit();
    return transaction.End();
}

Result BlockSpool::FindExtent(BlockSpoolStream& s, std::uint64_t ordinal, std::uint64_t& extent) {
    if (static_cast<std::int64_t>(ordinal) == s.cacheOrdinal) {
        extent = s.cacheOffset;
        return Result();
    }
    if (s.indexRoot == 0 || s.indexDepth == 0 || s.indexDepth > kMaxDepth)
        return IoFailure();
    std::uint64_t offset = s.indexRoot;
    for (std::uint64_t level = s.indexDepth; level-- > 0;) {
        QV_TRY(CheckPage(offset));
        std::uint8_t raw[8];
        QV_TRY(ReadAt(offset + 8 * ((ordinal >> (6 * level)) & 63), raw, 8));
        offset = LoadLe<std::uint64_t>(raw);
    }
    extent = offset;
    return Result();
}

Result BlockSpool::FindCheckedExtent(BlockSpoolStream& s, std::uint64_t block, std::uint64_t& extent,
                                     BlockSpoolExtentHeader& header) {
    const std::uint64_t ordinal = block / s.blocksPerExtent;
    QV_TRY(FindExtent(s, ordinal, extent));
    if (extent < 64 + 64 * streamCount_ || extent > end_ || 64 > end_ - extent)
        return IoFailure();
    std::uint8_t raw[64];
    QV_TRY(ReadAt(extent, raw, 64));
    header.streamId = s.streamId;
    header.substreamId = s.substreamId;
    header.next = LoadLe<std::uint64_t>(raw + 8);
    header.firstBlock = ordinal * s.blocksPerExtent;
    header.stride = s.stride;
    header.blocksPerExtent = s.blocksPerExtent;
    header.used = LoadLe<std::uint64_t>(raw + 40);
    header.pending = raw[48] == 1 ? 1 : 0;
    std::uint8_t built[64];
    header.Encode(built);
    if (std::memcmp(raw, built, 64) != 0 || header.used > s.blocksPerExtent ||
        block - header.firstBlock >= header.used + header.pending)
        return IoFailure();
    s.cacheOrdinal = static_cast<std::int64_t>(ordinal);
    s.cacheOffset = extent;
    return Result();
}

Result BlockSpool::ReadBlock(std::uint64_t stream, std::uint64_t block, void* destination, std::uint64_t length) {
    if (!initialised_)
        return Fail(ErrorCode::AccessNotPermitted, "Block spool is not readable.");
    if (destination == nullptr || stream >= streamCount_ || length != streams_[stream].stride)
        return Fail(ErrorCode::InvalidParameter, "Invalid block spool read.");
    BlockSpoolStream& s = streams_[stream];
    if (block > s.blockCount || (block == s.blockCount && !s.HasPending()))
        return Fail(ErrorCode::OutOfRange, "Block spool block is not present.");
    std::uint64_t extent = 0;
    BlockSpoolExtentHeader header;
    QV_TRY(FindCheckedExtent(s, block, extent, header));
    return ReadAt(extent + 64 + (block % s.blocksPerExtent) * s.stride, destination, length);
}

Result BlockSpool::ReadBlocks(std::uint64_t stream, std::uint64_t first, std::uint64_t count, void* destination,
                              std::uint64_t& read) {
    read = 0;
    if (!initialised_)
        return Fail(ErrorCode::AccessNotPermitted, "Block spool is not readable.");
    if (destination == nullptr || stream >= streamCount_ || count == 0)
        return Fail(ErrorCode::InvalidParameter, "Invalid block spool read.");
    BlockSpoolStream& s = streams_[stream];
    if (first > s.blockCount || (first == s.blockCount && !s.HasPending()))
        return Fail(ErrorCode::OutOfRange, "Block spool block is not present.");
    std::uint64_t extent = 0;
    BlockSpoolExtentHeader header;
    QV_TRY(FindCheckedExtent(s, first, extent, header));
    const std::uint64_t slot = first - header.firstBlock;
    const std::uint64_t n = std::min(count, header.used + header.pending - slot);
    QV_TRY(ReadAt(extent + 64 + slot * s.stride, destination, n * s.stride));
    read = n;
    return Result();
}

Result BlockSpool::Flush() {
    if (!initialised_)
        return Fail(ErrorCode::AccessNotPermitted, "Block spool is not writable.");
    QV_TRY(WriteKept());
    // A file nothing was written to since its last sync needs none.
    if (!synced_) {
        if (!file_.Sync().IsOk())
            return IoFailure();
        synced_ = true;
    }
    return Result();
}

Result BlockSpool::WriteOut() {
    if (!initialised_)
        return Fail(ErrorCode::AccessNotPermitted, "Block spool is not writable.");
    return WriteKept();
}

Result BlockSpool::CopyStream(std::uint64_t stream, HrlSequentialWriter& destination) {
    if (!initialised_)
        return Fail(ErrorCode::AccessNotPermitted, "Block spool is not readable.");
    if (stream >= streamCount_)
        return Fail(ErrorCode::InvalidParameter, "Invalid block spool copy.");
    QV_TRY(WriteOut());
    const BlockSpoolStream& s = streams_[stream];
    std::uint64_t copied = 0;
    std::uint64_t at = s.firstExtent;
    std::vector<std::uint8_t> chunk(kCopyChunk);
    std::uint64_t visited = 0;
    while (at != 0) {
        if (at < 64 + 64 * streamCount_ || end_ < 64 || at > end_ - 64 || ++visited > end_ / 64)
            return IoFailure();
        std::uint8_t raw[64];
        QV_TRY(ReadAt(at, raw, 64));
        const std::uint64_t next = LoadLe<std::uint64_t>(raw + 8);
        const std::uint64_t used = LoadLe<std::uint64_t>(raw + 40);
        const std::uint8_t pending = raw[48];
        if (LoadLe<std::uint32_t>(raw) != s.streamId || LoadLe<std::uint32_t>(raw + 4) != s.substreamId ||
            LoadLe<std::uint64_t>(raw + 24) != s.stride || LoadLe<std::uint64_t>(raw + 32) != s.blocksPerExtent ||
            LoadLe<std::uint64_t>(raw + 16) != copied || pending > 1 || used > s.blocksPerExtent ||
            used + pending > s.blocksPerExtent || s.blockCount - copied < used)
            return IoFailure();
        if (next != 0) {
            if (next <= at || pending != 0 || used != s.blocksPerExtent)
                return IoFailure();
        } else if (at != s.lastExtent || used != s.last.used || pending != s.last.pending) {
            return IoFailure();
        }
        std::uint64_t remaining = s.stride * (used + pending);
        std::uint64_t from = at + 64;
        while (remaining > 0) {
            const std::uint64_t n = std::min(remaining, kCopyChunk);
            QV_TRY(ReadAt(from, chunk.data(), n));
            QV_TRY(destination.Write(chunk.data(), static_cast<std::size_t>(n)));
            from += n;
            remaining -= n;
        }
        copied += used;
        at = next;
    }
    if (copied != s.blockCount)
        return IoFailure();
    return Result();
}

// ---- transactions -----------------------------------------------------------------------

BlockSpoolTransaction::BlockSpoolTransaction(BlockSpool& spool) : spool_(spool) { Begin(); }

BlockSpoolTransaction::~BlockSpoolTransaction() { (void)End(); }

void BlockSpoolTransaction::Begin() {
    running_ = true;
    committed_ = false;
    ranges_.clear();
    if (spool_.active_ != nullptr) {
        outermost_ = false;
        return;
    }
    outermost_ = true;
    spool_.active_ = this;
    savedCount_ = spool_.streamCount_;
    savedEnd_ = spool_.end_;
    savedStreams_ = spool_.streams_;
    savedInit_ = spool_.initialised_;
    budgetUsed_ = BlockSpool::kPerStreamState * spool_.streamCount_;
}

Result BlockSpoolTransaction::End() {
    if (!running_)
        return Result();
    running_ = false;
    if (!outermost_)
        return Result();
    spool_.active_ = nullptr;
    Result result;
    if (!committed_)
        result = Rollback();
    ranges_.clear();
    savedStreams_.clear();
    return result;
}

Result BlockSpoolTransaction::Restart() {
    QV_TRY(End());
    Begin();
    return Result();
}

Result BlockSpoolTransaction::SaveRange(std::uint64_t offset, std::uint64_t length) {
    if (!savedInit_ || offset >= savedEnd_ || length == 0)
        return Result();
    // The file header, the stream table and the header of each stream's last
    // extent follow from the state kept in memory: the rollback writes them
    // again from the restored state instead of keeping their bytes.
    if (offset < 64 + 64 * savedCount_ && length <= 64 + 64 * savedCount_ - offset)
        return Result();
    for (const BlockSpoolStream& s : savedStreams_) {
        if (s.lastExtent != 0 && offset >= s.lastExtent && offset - s.lastExtent + length <= 64)
            return Result();
    }
    for (const BlockSpoolStream& s : savedStreams_) {
        if (s.lastExtent == 0)
            continue;
        const std::uint64_t freeStart = s.lastExtent + 64 + (s.last.used + s.last.pending) * s.stride;
        const std::uint64_t freeEnd = s.lastExtent + 64 + s.blocksPerExtent * s.stride;
        if (offset >= freeStart && offset <= freeEnd && length <= freeEnd - offset)
            return Result();
    }
    length = std::min(length, savedEnd_ - offset);
    for (const auto& range : ranges_) {
        if (offset >= range.first && offset + length <= range.first + range.second.size())
            return Result();
    }
    const std::uint64_t available = spool_.budget_ > budgetUsed_ ? spool_.budget_ - budgetUsed_ : 0;
    if (available < 64 || (available - 64) / 2 < length)
        return Result::FromCodeText(ErrorCode::OutOfMemory, "Block spool rollback exceeds the state budget.");
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(length));
    QV_TRY(spool_.ReadAt(offset, bytes.data(), length));
    ranges_.emplace_back(offset, std::move(bytes));
    budgetUsed_ += 2 * length + 64;
    return Result();
}

Result BlockSpoolTransaction::Rollback() {
    spool_.streamCount_ = savedCount_;
    spool_.end_ = savedEnd_;
    spool_.streams_ = std::move(savedStreams_);
    spool_.initialised_ = savedInit_;
    // The restored bytes are kept like every other write and reach the file
    // with the next ones (at the latest on Flush): restoring never writes to
    // the file, so a failed write is undone even when the device is full.
    bool ok = true;
    spool_.holdKept_ = true;
    try {
        if (!savedInit_) {
            spool_.DropKeptFrom(0);
        } else {
            spool_.DropKeptFrom(savedEnd_);
            ok = spool_.WriteFileHeader().IsOk();
            for (std::uint64_t i = 0; ok && i < spool_.streamCount_; ++i) {
                ok = spool_.WriteTableEntry(i).IsOk();
                if (ok && spool_.streams_[i].lastExtent != 0)
                    ok = spool_.WriteLastExtentHeader(i).IsOk();
            }
        }
        for (auto it = ranges_.rbegin(); it != ranges_.rend() && ok; ++it)
            spool_.Keep(it->first, it->second.data(), it->second.size());
    } catch (...) {
        ok = false;
    }
    spool_.holdKept_ = false;
    if (ok)
        return Result();
    spool_.initialised_ = false;
    spool_.streams_.clear();
    spool_.streamCount_ = 0;
    spool_.end_ = BlockSpool::kHeaderSize;
    spool_.DropKeptFrom(0);
    return Result::FromCodeText(ErrorCode::Unspecified, "Block spool I/O failed.");
}

}  // namespace QvMeasSrv
