/*
 * Keeps the samples of one join input in arrival order, with copies of their buffers, and looks
 * them up by key hash or by time. A store is set up either as a fixed ring with one byte arena or
 * as a growing list with byte chunks; both set-up calls drop the index, so EnableIndex has to come
 * after them. Store copies each sample in and tracks whether time stamps have run backwards. The
 * time lookups use that flag to choose between binary search and a full scan, and they return
 * pointers into the store's own records.
 */
#include <algorithm>
#include <cstring>

#include "measlib/query/join_engine.h"

namespace QvMeasSrv {

// ---- KeyIndex ----------------------------------------------------------------------

void KeyIndex::Init(std::uint32_t capacity, std::uint32_t mode) {
    // The bucket count is a power of two of at least twice the capacity, so mask_ is a run of one
    // bits. Capacity 100 gives 256 buckets and mask 255. The 64-bit product keeps a large capacity
    // from wrapping in the comparison.
    std::uint32_t buckets = 16;
    while (buckets < 2ull * capacity)
        buckets *= 2;
    mode_ = mode;
    heads_.assign(buckets, kEnd);
    if (mode == 1)
        tails_.assign(buckets, kEnd);
    else
        tails_.clear();
    next_.assign(capacity, kEnd);
    mask_ = buckets - 1;
}

void KeyIndex::Insert(std::uint32_t position, std::uint64_t hash) {
    // Init leaves mask_ at 15 or more, so zero means Reset has dropped the tables.
    if (mask_ == 0 || position >= next_.size())
        return;
    const std::uint32_t bucket = Bucket(hash);
    // Mode 1 appends at the tail, so a chain runs in insertion order; any other mode pushes at the
    // head, so the latest insert comes first.
    if (mode_ == 1) {
        next_[position] = kEnd;
        if (tails_[bucket] == kEnd)
            heads_[bucket] = position;
        else
            next_[tails_[bucket]] = position;
        tails_[bucket] = position;
    } else {
        next_[position] = heads_[bucket];
        heads_[bucket] = position;
    }
}

void KeyIndex::Clear() {
    // next_ may keep stale links, because it is reached through the heads and Insert rewrites a
    // position's link before chaining it.
    std::fill(heads_.begin(), heads_.end(), kEnd);
    std::fill(tails_.begin(), tails_.end(), kEnd);
}

void KeyIndex::Reset() {
    heads_.clear();
    tails_.clear();
    next_.clear();
    mask_ = 0;
}

// ---- JoinSourceStore ---------------------------------------------------------------

void JoinSourceStore::InitStreaming(std::uint32_t capacity, std::uint32_t arenaBytes) {
    retained_ = false;
    arena_.assign(arenaBytes, 0);
    arenaBytes_ = arenaBytes;
    capacity_ = capacity;
    records_.assign(capacity, JoinSample{});
    hashes_.assign(capacity, 0);
    matched_.assign(capacity, 0);
    writePosition_ = count_ = arenaUsed_ = 0;
    lastTimestamp_ = 0;
    monotonic_ = true;
    retentionLimit_ = 0;
    chunks_.clear();
    chunkSizes_.clear();
    chunkBytes_ = chunkUsed_ = 0;
    index_.Reset();
}

void JoinSourceStore::InitRetained(std::uint32_t retentionLimit, std::uint32_t initialCapacity,
                                   std::uint32_t chunkBytes) {
    retained_ = true;
    // A limit of zero selects the default of 0x100000 records. The starting capacity is at least 1
    // and never above the limit.
    retentionLimit_ = retentionLimit == 0 ? 0x100000u : retentionLimit;
    capacity_ = std::min(std::max(initialCapacity, 1u), retentionLimit_);
    chunkBytes_ = std::max(chunkBytes, 64u);
    arena_.clear();
    arenaBytes_ = arenaUsed_ = 0;
    records_.assign(capacity_, JoinSample{});
    hashes_.assign(capacity_, 0);
    matched_.assign(capacity_, 0);
    writePosition_ = count_ = 0;
    lastTimestamp_ = 0;
    monotonic_ = true;
    chunks_.clear();
    chunkSizes_.clear();
    chunkUsed_ = 0;
    index_.Reset();
}

void JoinSourceStore::EnableIndex() {
    index_.Init(capacity_, 1);
    // Records already held are inserted oldest first, so each mode 1 chain follows arrival order.
    for (std::uint32_t i = 0; i < count_; ++i) {
        const std::uint32_t position = ArrivalPosition(i);
        index_.Insert(position, hashes_[position]);
    }
}

void JoinSourceStore::Grow() {
    // Capacity doubles up to the retention limit: with 8 records full, wanted is max(9, 16) = 16.
    const std::uint32_t wanted = std::max(writePosition_ + 1, capacity_ == 0 ? 8u : 2 * capacity_);
    const std::uint32_t target = std::min(wanted, retentionLimit_);
    if (target <= capacity_)
        return;
    capacity_ = target;
    records_.resize(capacity_);
    hashes_.resize(capacity_, 0);
    matched_.resize(capacity_, 0);
    // A new capacity can change the mask and thus every bucket, so the chains are rebuilt from the
    // saved hashes. Retained positions equal arrival order, so p can serve as both.
    if (index_.Exists()) {
        index_.Init(capacity_, 1);
        for (std::uint32_t p = 0; p < count_; ++p)
            index_.Insert(p, hashes_[p]);
    }
}

JoinSample& JoinSourceStore::Store(std::int64_t timestamp, const KeyBuffer* buffers, std::uint32_t bufferCount,
                                   std::int32_t source, std::uint64_t hash) {
    // Equal time stamps keep the flag set. Once cleared it stays false until Reset or a new
    // set-up, even if later samples are in order again.
    if (count_ > 0 && timestamp < lastTimestamp_)
        monotonic_ = false;
    lastTimestamp_ = timestamp;
    std::uint32_t total = 0;
    for (std::uint32_t i = 0; i < bufferCount; ++i)
        total += buffers[i].size;

    std::uint8_t* bytes = nullptr;
    if (!retained_) {
        // A record's bytes stay contiguous: with 100 arena bytes, 80 used and 30 needed, writing
        // restarts at offset 0 and arenaUsed_ becomes 30. The sum is taken in 64 bits so it can't
        // wrap.
        if (arenaUsed_ + static_cast<std::uint64_t>(total) > arenaBytes_) {
            bytes = arena_.data();
            arenaUsed_ = total;
        } else {
            bytes = arena_.data() + arenaUsed_;
            arenaUsed_ += total;
        }
    } else {
        if (writePosition_ >= capacity_)
            Grow();
        // A record never spans chunks; the rest of the old chunk is left unused, and a record
        // larger than chunkBytes_ gets a chunk of its own size. Adding chunks or growing records_
        // leaves earlier bytes in place, so the stored data pointers stay valid.
        if (chunks_.empty() || chunkSizes_.back() < static_cast<std::uint64_t>(chunkUsed_) + total) {
            const std::uint32_t size = std::max(chunkBytes_, total);
            chunks_.push_back(std::make_unique<std::uint8_t[]>(size));
            chunkSizes_.push_back(size);
            chunkUsed_ = 0;
        }
        bytes = chunks_.back().get() + chunkUsed_;
        chunkUsed_ += total;
    }

    const std::uint32_t position = writePosition_;
    JoinSample& record = records_[position];
    record = JoinSample{};
    record.Timestamp = timestamp;
    record.SourceId = source;
    record.Position = position;
    record.BufferCount = bufferCount;
    std::uint32_t used = 0;
    for (std::uint32_t i = 0; i < bufferCount; ++i) {
        record.Buffers[i].data = bytes + used;
        record.Buffers[i].size = buffers[i].size;
        if (buffers[i].data != nullptr && buffers[i].size != 0)
            std::memcpy(bytes + used, buffers[i].data, buffers[i].size);
        used += buffers[i].size;
    }
    // Key views the store's copy of the first buffer, not the caller's memory.
    record.Key = bufferCount > 0 ? record.Buffers[0] : KeyBuffer{};
    hashes_[position] = hash;
    matched_[position] = 0;
    // Grow re-indexes just the earlier records, so the new one is added once, here.
    if (index_.Exists())
        index_.Insert(position, hash);

    writePosition_ = retained_ ? writePosition_ + 1 : (writePosition_ + 1) % capacity_;
    if (count_ < capacity_)
        ++count_;
    return record;
}

void JoinSourceStore::Reset() {
    writePosition_ = count_ = arenaUsed_ = chunkUsed_ = 0;
    lastTimestamp_ = 0;
    monotonic_ = true;
    std::fill(matched_.begin(), matched_.end(), 0);
    index_.Clear();
    // The first chunk is kept and refilled from its start, so buffer pointers taken before the
    // reset must not be used afterwards.
    if (chunks_.size() > 1) {
        chunks_.resize(1);
        chunkSizes_.resize(1);
    }
}

std::uint32_t JoinSourceStore::ArrivalPosition(std::uint32_t i) const noexcept {
    // In a full ring the next slot to overwrite holds the oldest record. With capacity 4 and 6
    // stores, writePosition_ is 2 and arrival order is 2, 3, 0, 1.
    if (!retained_ && count_ == capacity_ && capacity_ != 0)
        return (writePosition_ + i) % capacity_;
    return i;
}

JoinSample* JoinSourceStore::Newest() noexcept {
    if (count_ == 0)
        return nullptr;
    // Adding capacity_ first avoids unsigned wrap: write position 0 with capacity 4 gives 3.
    const std::uint32_t position = retained_ ? writePosition_ - 1 : (writePosition_ + capacity_ - 1) % capacity_;
    return &records_[position];
}

namespace {

// The number of held records (in arrival order) with a time stamp <= t.
std::uint32_t CountAtOrBefore(JoinSourceStore& store, std::int64_t t) {
    // Binary search, valid only while the store is monotonic.
    std::uint32_t low = 0, high = store.Count();
    while (low < high) {
        const std::uint32_t mid = low + (high - low) / 2;
        if (store.At(store.ArrivalPosition(mid)).Timestamp <= t)
            low = mid + 1;
        else
            high = mid;
    }
    return low;
}

// The first record in arrival order whose time stamp is c.
std::uint32_t FirstWithTime(JoinSourceStore& store, std::int64_t c, std::uint32_t below) {
    // The caller passes a bound just past a record with time c, so the result is always below it.
    std::uint32_t low = 0, high = below;
    while (low < high) {
        const std::uint32_t mid = low + (high - low) / 2;
        if (store.At(store.ArrivalPosition(mid)).Timestamp < c)
            low = mid + 1;
        else
            high = mid;
    }
    return low;
}

std::uint64_t Distance(std::int64_t a, std::int64_t b) {
    // Subtracting as unsigned gives the right gap even where the signed difference would overflow.
    return a >= b ? static_cast<std::uint64_t>(a) - static_cast<std::uint64_t>(b)
                  : static_cast<std::uint64_t>(b) - static_cast<std::uint64_t>(a);
}

const JoinSample* WithinTolerance(const JoinSample* found, std::int64_t t, std::int64_t tolerance) {
    // A tolerance of zero or less means no limit, and the bound is inclusive: with t 100 and
    // tolerance 5, time 95 passes and 94 does not.
    if (found != nullptr && tolerance > 0 && Distance(t, found->Timestamp) > static_cast<std::uint64_t>(tolerance))
        return nullptr;
    return found;
}

}  // namespace

// Finds the latest time at or before t, and the first arrival among equal times. For times 10, 20,
// 20, 30 and t 25, m is 3, c is 20 and the record at arrival index 1 is returned.
const JoinSample* FindAsof(JoinSourceStore& store, std::int64_t t, std::int64_t tolerance) {
    if (store.Count() == 0)
        return nullptr;
    const JoinSample* found = nullptr;
    if (store.IsMonotonic()) {
        const std::uint32_t m = CountAtOrBefore(store, t);
        if (m == 0)
            return nullptr;
        const std::int64_t c = store.At(store.ArrivalPosition(m - 1)).Timestamp;
        found = &store.At(store.ArrivalPosition(FirstWithTime(store, c, m)));
    } else {
        for (std::uint32_t i = 0; i < store.Count(); ++i) {
            const JoinSample& record = store.At(store.ArrivalPosition(i));
            // The strict comparison keeps the first arrival on equal times, matching the binary
            // search path.
            if (record.Timestamp <= t && (found == nullptr || record.Timestamp > found->Timestamp))
                found = &record;
        }
    }
    return WithinTolerance(found, t, tolerance);
}

const JoinSample* FindNearest(JoinSourceStore& store, std::int64_t t, std::int64_t tolerance) {
    if (store.Count() == 0)
        return nullptr;
    const JoinSample* found = nullptr;
    if (store.IsMonotonic()) {
        const std::uint32_t m = CountAtOrBefore(store, t);
        if (m > 0) {
            const std::int64_t c = store.At(store.ArrivalPosition(m - 1)).Timestamp;
            found = &store.At(store.ArrivalPosition(FirstWithTime(store, c, m)));
        }
        // Index m is the first record later than t, so it is already the earliest arrival of its
        // time. It must be strictly closer to win: for times 10 and 20 with t 15, the result is
        // 10.
        if (m < store.Count()) {
            const JoinSample& after = store.At(store.ArrivalPosition(m));
            if (found == nullptr || Distance(after.Timestamp, t) < Distance(t, found->Timestamp))
                found = &after;
        }
    } else {
        for (std::uint32_t i = 0; i < store.Count(); ++i) {
            const JoinSample& record = store.At(store.ArrivalPosition(i));
            if (found == nullptr) {
                found = &record;
                continue;
            }
            const std::uint64_t d = Distance(record.Timestamp, t), best = Distance(found->Timestamp, t);
            // Applies the same tie rule without sorted input: the earlier time wins at equal
            // distance, and the first arrival wins at equal time.
            if (d < best || (d == best && record.Timestamp < found->Timestamp))
                found = &record;
        }
    }
    return WithinTolerance(found, t, tolerance);
}

}  // namespace QvMeasSrv
