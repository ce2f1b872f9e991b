/*
 * Gives access to a measurement stream whose samples are images of one fixed size, stored either
 * whole (plain) or as Delta-RLE entries. Attaching reads the head, and a full Parse then either
 * counts the plain records by arithmetic or builds samples_, a list of runs pointing into the
 * stream. Samples are reached through a cursor (Reset, Next, Read), by time (ReadAt) or by handing
 * them to a sink (ForEachInRange, ForEachFrom). Plain records pass through one cached block shared
 * by these paths, so a record pointer holds only until another block is loaded. The stream's
 * cursor is shared as well, which is why reads seek first.
 */
#include "measlib/stream/aly_stream_reader.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <string>

#include "measlib/foundation/error_codes.h"
#include "stream_io_internal.h"

namespace QvMeasSrv {

namespace {

using StreamIo::ReadValue;
using StreamIo::SeekBy;
using StreamIo::SeekTo;

std::string ReaderNum(std::int64_t v) { return std::to_string(v); }

Result NotAttached(const char* message) { return Result::FromCodeText(ErrorCode::InvalidState, message, QV_HERE); }

Result ReaderIndexOutOfRange() {
    return Result::FromCodeText(ErrorCode::OutOfRange, "Reader index out of range.", QV_HERE);
}

// Shared by the literal and the copied branch of IndexDelta. The offset is a position within the
// image, not within the stream.
Result RunOutsideImage(std::uint64_t length, std::uint64_t offset, std::uint32_t size) {
    return Result::FromCodeString(ErrorCode::InvalidFormat,
                                  "Delta-RLE run of " + std::to_string(length) + " bytes at image offset " +
                                      std::to_string(offset) + " exceeds the sample size " + std::to_string(size) + ".",
                                  QV_HERE);
}

// Both argument orders are needed: std::lower_bound calls the comparison with (sample, time),
// std::upper_bound with (time, sample).
struct TimeLess {
    bool operator()(const AlySample& s, std::int64_t t) const noexcept { return s.GetTimestamp() < t; }
    bool operator()(std::int64_t t, const AlySample& s) const noexcept { return t < s.GetTimestamp(); }
};

// Remainder in the range 0 to m - 1 for a positive m. The % operator keeps the sign of the
// dividend, so Mod(-10, 3) first gets -1 and then returns 2.
std::int32_t Mod(std::int64_t a, std::int64_t m) noexcept {
    const std::int64_t r = a % m;
    return static_cast<std::int32_t>(r < 0 ? r + m : r);
}

}  // namespace

// ---- AlyBaseReader ---------------------------------------------------------------

std::int64_t AlyBaseReader::GetFirstTimestamp() const {
    // kAlyNoTime marks a head that has no first stamp; the start of the covered range then stands
    // in for it.
    return head_.firstTimestamp != kAlyNoTime ? head_.firstTimestamp : head_.ext.coveredStart;
}

// Takes the best source there is: the known last stamp, then the covered stop if the times cannot
// be computed (event based, no positive cycle, no samples), and otherwise the cycle. With a first
// time of 1000, a cycle of 10 and 5 samples the result is 1040.
std::int64_t AlyBaseReader::GetLastTimestamp() const {
    if (head_.lastTimestamp != kAlyNoTime)
        return head_.lastTimestamp;
    if (IsEventBased() || head_.cycleTime <= 0 || head_.ext.sampleCount == 0)
        return head_.ext.coveredStop;
    // The sum is formed unsigned because signed overflow is undefined, and extreme times or counts
    // in a head could reach it.
    return static_cast<std::int64_t>(static_cast<std::uint64_t>(GetFirstTimestamp()) +
                                     static_cast<std::uint64_t>(head_.ext.sampleCount - 1) *
                                         static_cast<std::uint64_t>(head_.cycleTime));
}

// Only stores the stream and the options; nothing is read from the stream yet. A null stream is
// refused before a field changes, and null options leave the present options_ in force.
Result AlyBaseReader::Attach(std::streambuf* stream, std::uint32_t start, const AlyStreamOptions* options) {
    if (stream == nullptr)
        return Result::FromCodeText(ErrorCode::InvalidParameter, "Streambuffer is null.", QV_HERE);
    try {
        start_ = start;
        stream_ = stream;
        if (options != nullptr)
            options_ = *options;
        // The resize may throw, as may copying the options, hence the try block. There is one
        // buffer more than there are offsets.
        buffers_.resize(options_.Offsets.size() + 1);
        attached_ = true;
        return Result();
    } catch (...) {
        return Result::FromCode(ErrorCode::Internal);
    }
}

// Reads the head and, if fitToData_ is set, corrects it by what the data really holds. With
// headKept_ set the present head_ stays in use and nothing is read; Detach clears that flag.
Result AlyBaseReader::ReadHead() {
    if (headKept_)
        return Result();
    // Values derived from an earlier head are dropped before the new one is read, so that a
    // failing read cannot leave them paired with another stream.
    wholeDataEnd_ = 0;
    lastStampRead_ = false;
    measurePending_ = false;
    lastEntryAt_ = 0;
    lastBatchSamples_ = 0;
    QV_TRY(ReadAlyStreamHead(*stream_, start_, options_, head_));
    // Kept apart because head_.ext.sampleCount may change later: IndexDelta, for one, overwrites
    // it with the number of samples it finds.
    headSampleCount_ = head_.ext.sampleCount;
    // The head's last time stamp is the stamp of its last record (records
    // of one size with stamps of their own, counted by the head, or found
    // at the end of a version 1.0 stream).
    lastStampRead_ = head_.HasFlag(AlyFlag::SampleTimeStamp) && !head_.IsCompressed() && !head_.HasSampleDataSize() &&
                     head_.lastTimestamp != kAlyNoTime &&
                     (head_.HasHeaderExtension() || (options_.flags & AlyStreamOptions::kUnbounded) == 0);
    // Records of one size are measured from the buffer's size alone.
    const bool walked = head_.IsCompressed() || head_.HasSampleDataSize() || head_.HasSampleBlocks();
    // Streams that have to be walked entry by entry are costly to measure, so measureLater_ can
    // put that off. This is done only if the head has an extension and a count that is not zero;
    // measurePending_ then records that the measuring is still due.
    if (fitToData_ && measureLater_ && walked && head_.HasHeaderExtension() && head_.ext.sampleCount != 0) {
        measurePending_ = true;
    } else if (fitToData_) {
        AlyStreamData data;
        if (MeasureAlyStreamData(*stream_, start_, head_, data)) {
            // If the fit returns true, lastStampRead_ survives only with an exact last time from
            // the data. CountPlain relies on this flag to skip reading the last stamp, so it must
            // not stay set for a stamp that was not read.
            if (FitAlyStreamHeadToData(head_, data))
                lastStampRead_ = lastStampRead_ && data.lastTimestampExact;
            wholeDataEnd_ = data.end;
            // The last time as the data tells it, not the first time plus
            // the cycles of the count: a stream's times need not keep to
            // its cycle. An entry's own time stamp is exact; a codec batch
            // whose times follow the cycle from its head's stamp ends its
            // samples' cycles after that stamp.
            if (head_.ext.sampleCount != 0 && data.lastTimestamp != kAlyNoTime) {
                if (data.lastTimestampExact) {
                    head_.lastTimestamp = data.lastTimestamp;
                } else if (data.lastBatch != 0 && options_.decoders.size() != 0 && options_.timeFromCodec == 0 &&
                           !head_.IsEventBased()) {
                    // The batch's stamp belongs to its first sample, so the last one lies
                    // lastBatch - 1 cycles later: stamp 1000, 4 samples and cycle 10 give 1030.
                    head_.lastTimestamp = static_cast<std::int64_t>(static_cast<std::uint64_t>(data.lastTimestamp) +
                                                                    static_cast<std::uint64_t>(data.lastBatch - 1) *
                                                                        static_cast<std::uint64_t>(head_.cycleTime));
                } else if (options_.decoders.size() != 0 && options_.timeFromCodec != 0 && head_.HasSampleBlocks() &&
                           !head_.IsEventBased() && data.sampleCount == head_.ext.sampleCount &&
                           head_.ext.coveredStop != kAlyNoTime) {
                    // Sample blocks hide their batches' decoded times; the
                    // covered stop of a stream that is not event based is
                    // its last sample's time, as its header counts them.
                    head_.lastTimestamp = head_.ext.coveredStop;
                }
            }
            // Place and size of the last entry are kept only if the measured count agrees with the
            // head. Otherwise both stay at the 0 set above.
            if (data.lastBatch != 0 && data.sampleCount == head_.ext.sampleCount) {
                lastEntryAt_ = data.lastEntry;
                lastBatchSamples_ = data.lastBatch;
            }
        }
    }
    return Result();
}

// ---- AlyStreamReader -------------------------------------------------------------

Result AlyStreamReader::Attach(std::streambuf* stream, std::uint32_t start, const AlyStreamOptions* options) {
    // Without indexNow the attach normally ends after the head. The sample index then follows on
    // the first call that needs it, such as Reset, ReadAt or one of the ForEach walks.
    return Attach(stream, start, options, false);
}

Result AlyStreamReader::Attach(std::streambuf* stream, std::uint32_t start, const AlyStreamOptions* options,
                               bool indexNow) {
    // The base class has to go first: Parse below works on the stream_ and options_ it stores.
    QV_TRY(AlyBaseReader::Attach(stream, start, options));
    current_ = -1;
    // Clearing this makes Parse go through ReadHead instead of reusing a head read for an earlier
    // attach.
    headRead_ = false;
    if (stream_ == nullptr)
        return NotAttached("AlyStreamReader is not attached to a stream buffer.");
    return Parse(indexNow, nullptr);
}

// Drops the index, the cached block and the computed times, then forgets the stream. The stream
// buffer itself is neither closed nor deleted here. Setting blockCount_ to 0 is enough to
// invalidate the cache, whatever blockFirst_ still says, and clearing headKept_ makes a later
// ReadHead read again.
void AlyStreamReader::Detach() {
    headKept_ = false;
    samples_.clear();
    headRead_ = false;
    plainReady_ = false;
    plainCount_ = 0;
    blockCount_ = 0;
    block_.reset();
    blockCapacity_ = 0;
    times_.reset();
    timesCapacity_ = 0;
    current_ = -1;
    stream_ = nullptr;
}

// Works in two stages. With readAll false it normally stops after the head and sets headRead_; a
// later full parse without new options then reuses that head and goes on to the samples. New
// options force the head to be read again, since they can change how it is read.
Result AlyStreamReader::Parse(bool readAll, const AlyStreamOptions* options) {
    if (stream_ == nullptr)
        return NotAttached("Reader is not attached to a stream buffer.");
    try {
        if (options != nullptr)
            options_ = *options;
        samples_.clear();
        plainReady_ = false;
        plainCount_ = 0;
        blockCount_ = 0;
        // The head the attach read serves the first full parse after it.
        const bool headKnown = headRead_ && options == nullptr;
        // The kept head serves one parse only: cleared here, the next full parse goes through
        // ReadHead again.
        headRead_ = false;
        if (!headKnown)
            QV_TRY(ReadHead());
        plain_ = !head_.IsCompressed();
        const bool compressedV10 =
            head_.header.versionMajor == 1 && head_.header.versionMinor == 0 && head_.IsCompressed();
        // A compressed version 1.0 stream is indexed even if only the head was asked for, so its
        // sample count, and a covered stop of 0, are filled in by IndexDelta right away.
        if (!readAll && !compressedV10) {
            headRead_ = true;
            return Result();
        }
        // The unsupported forms are refused after the early return above, so attaching to such a
        // stream can succeed and its head can be used, while asking for its samples fails.
        if (head_.HasSampleBlocks())
            return Result::FromCodeText(ErrorCode::ServiceNotSupported,
                                        "Cannot parse block-compressed analytics stream with AlyStreamReader.",
                                        QV_HERE);
        if (head_.HasSampleDataSize())
            return Result::FromCodeText(ErrorCode::ServiceNotSupported,
                                        "Cannot parse analytics stream with dynamic sample size.", QV_HERE);
        if (head_.Compression() > 1)
            return Result::FromCodeText(ErrorCode::ServiceNotSupported,
                                        "Cannot parse codec-compressed analytics stream with AlyStreamReader.",
                                        QV_HERE);
        const std::int64_t t = GetFirstTimestamp();
        const std::uint64_t p = FirstSamplePosition();
        // An unreachable first sample is an error only if the head counts samples; an empty stream
        // may end right after its head.
        if (SeekTo(*stream_, p) < 0) {
            if (head_.ext.sampleCount == 0)
                return Result();
            return Result::FromCodeText(ErrorCode::InvalidFormat,
                                        "Could not set stream cursor to first sample position.", QV_HERE);
        }
        if (plain_)
            return CountPlain(t, p);
        // Room for the samples the stream can hold at most, whatever its
        // header claims.
        const std::int64_t end = StreamIo::EndPosition(*stream_);
        // An entry with image data takes at least its head and one control word of 2 bytes. With a
        // head of 8 bytes and 1000 bytes left, room is reserved for at most 1000 / 10 + 1 = 101
        // samples, even if the header claims a million.
        const std::uint64_t minEntry = head_.header.sampleHeadSize + std::uint64_t{2};
        const std::uint64_t fit = end > static_cast<std::int64_t>(p)
                                      ? (static_cast<std::uint64_t>(end) - p) / std::max<std::uint64_t>(1, minEntry) + 1
                                      : 1;
        // A count of 0 means unknown here, as IndexDelta then walks to the end of the data; 128 is
        // just a first guess, and samples_ can grow beyond it.
        const std::uint64_t wanted = head_.ext.sampleCount != 0 ? head_.ext.sampleCount : 128;
        samples_.reserve(std::min(wanted, fit));
        QV_TRY(IndexDelta(t, p));
        // A first time given by the head is kept, but the last time is always taken from the last
        // indexed sample, as the data may end before the head's count is reached.
        if (!samples_.empty()) {
            if (head_.firstTimestamp == kAlyNoTime)
                head_.firstTimestamp = samples_.front().GetTimestamp();
            head_.lastTimestamp = samples_.back().GetTimestamp();
        }
        return Result();
    } catch (...) {
        return Result::FromCode(ErrorCode::Internal);
    }
}

// Plain records all have the same size, so no index is built: record i starts at p + i *
// plainRecord_. The count is the smaller of the head's count and the whole records present. With
// records of 108 bytes and 1000 bytes left that is 9 at most, and the remaining 28 bytes are
// ignored.
Result AlyStreamReader::CountPlain(std::int64_t t, std::uint64_t p) {
    plainFirst_ = p;
    plainRecord_ = static_cast<std::uint64_t>(head_.header.sampleHeadSize) + head_.header.dataSize;
    plainStart_ = t;
    // A sample cut off by the end of the data is not read.
    std::uint64_t count = head_.ext.sampleCount;
    const std::int64_t end = StreamIo::EndPosition(*stream_);
    // A negative end means the stream cannot tell its size. The head's count is then taken for now
    // and tested by the stamp reads below.
    if (end >= 0) {
        const std::uint64_t whole =
            static_cast<std::uint64_t>(end) > p ? (static_cast<std::uint64_t>(end) - p) / plainRecord_ : 0;
        count = std::min(count, whole);
    }
    plainCount_ = count;
    plainReady_ = true;
    if (count == 0)
        return Result();
    // The head read the stamps of the first and the last record it counts:
    // they are not read again (the first block is read when the first
    // sample is).
    if (lastStampRead_ && count == head_.ext.sampleCount && head_.firstTimestamp != kAlyNoTime)
        return Result();
    // If the records carry stamps, these reads also prove that the last counted record can be
    // reached. Without stamps PlainTime computes both values and touches no data.
    ResultOr<std::int64_t> first = PlainTime(0);
    ResultOr<std::int64_t> last = PlainTime(count - 1);
    if (!first.IsOk() || !last.IsOk()) {
        // The stream cannot tell where its data ends and holds less than its
        // head counts.
        plainCount_ = 0;
        return Result();
    }
    if (head_.firstTimestamp == kAlyNoTime)
        head_.firstTimestamp = *first;
    head_.lastTimestamp = *last;
    return Result();
}

// A record with a stamp has it in its first 8 bytes. Otherwise the time is computed and the record
// is not looked at, so it may be null: start 500, cycle 20 and index 3 give 560. The unsigned
// arithmetic keeps an overflow defined.
std::int64_t AlyStreamReader::PlainTimeOf(std::uint64_t index, const std::uint8_t* record) const noexcept {
    if (HasSampleTimeStamp())
        return head_.ToDcTime(StreamIo::LoadLe<std::int64_t>(record));
    return static_cast<std::int64_t>(static_cast<std::uint64_t>(plainStart_) +
                                     index * static_cast<std::uint64_t>(head_.cycleTime));
}

// Finds a time at the least cost: computed, then from the cached block, then by reading just the 8
// stamp bytes.
ResultOr<std::int64_t> AlyStreamReader::PlainTime(std::uint64_t index) {
    if (!HasSampleTimeStamp())
        return PlainTimeOf(index, nullptr);
    if (index >= blockFirst_ && index - blockFirst_ < blockCount_)
        return PlainTimeOf(index, block_.get() + (index - blockFirst_) * plainRecord_);
    // Only the stamp is read and block_ is left alone, so a binary search that jumps through the
    // stream does not throw away the cached records.
    std::uint8_t stamp[8];
    if (SeekTo(*stream_, plainFirst_ + index * plainRecord_) < 0 || StreamIo::Read(*stream_, stamp, 8) != 8)
        return Result::FromCodeString(ErrorCode::InvalidFormat,
                                      "Could not read the time stamp of sample " + std::to_string(index) + ".",
                                      QV_HERE);
    return PlainTimeOf(index, stamp);
}

// Returns a pointer into block_, loading a new block if needed. It holds only until a later call
// loads another block or Detach frees the memory. Null stands for an index past the end, failed
// memory, a failed seek or data that ends before the record does.
const std::uint8_t* AlyStreamReader::PlainRecord(std::uint64_t index, bool backward) {
    if (index >= blockFirst_ && index - blockFirst_ < blockCount_)
        return block_.get() + (index - blockFirst_) * plainRecord_;
    if (index >= plainCount_)
        return nullptr;
    // Blocks of about 64 KiB: few reads, the block stays in the cache while
    // its samples are handed on, and its memory comes from the heap's pool
    // (no fresh pages for every data file read).
    constexpr std::uint64_t kBlockBytes = 64u << 10;
    // Records of 1000 bytes give 65 per block. A record larger than 64 KiB gives 0 in the
    // division, and the maximum turns that into a block of one record.
    const std::uint64_t records = std::max<std::uint64_t>(1, kBlockBytes / plainRecord_);
    // A backward walk gets a block that ends at the wanted record, so the next lower indices are
    // already loaded: index 100 with 65 records per block loads 36 to 100. Near the start the
    // block begins at 0.
    const std::uint64_t first = backward ? (index + 1 > records ? index + 1 - records : 0) : index;
    const std::uint64_t count = std::min(records, plainCount_ - first);
    // Invalidated before the memory is touched. If the allocation or the seek fails, the cache
    // counts as empty and does not pass off old or freed bytes as records.
    blockCount_ = 0;
    // Room is made for a full block even if fewer records are left, so later blocks of this stream
    // fit without a new allocation. The old memory is released first, so two blocks never exist
    // side by side.
    if (blockCapacity_ < count * plainRecord_) {
        block_.reset();
        blockCapacity_ = 0;
        block_.reset(new (std::nothrow) std::uint8_t[static_cast<std::size_t>(records * plainRecord_)]);
        if (!block_)
            return nullptr;
        blockCapacity_ = records * plainRecord_;
    }
    if (SeekTo(*stream_, plainFirst_ + first * plainRecord_) < 0)
        return nullptr;
    const std::uint64_t got = StreamIo::Read(*stream_, block_.get(), count * plainRecord_);
    blockFirst_ = first;
    // After a short read only whole records count: 2500 bytes of 1000-byte records give 2. Those
    // stay usable even if the wanted record is not among them and null is returned.
    blockCount_ = got / plainRecord_;
    if (index - first >= blockCount_)
        return nullptr;
    return block_.get() + (index - first) * plainRecord_;
}

// A failed read becomes kAlyNoTime, so ReadAt compares against that value instead of seeing the
// read error.
std::int64_t AlyStreamReader::SampleTime(std::uint64_t index) {
    if (!plain_)
        return samples_[static_cast<std::size_t>(index)].GetTimestamp();
    ResultOr<std::int64_t> t = PlainTime(index);
    return t.IsOk() ? *t : kAlyNoTime;
}

// Returns the first index whose time is at or after t, or with upper the first one after t; the
// sample count if there is none. Times must not decrease along the stream. For times 10, 20, 20,
// 30 and t = 20 the results are 1 and, with upper, 3.
ResultOr<std::uint64_t> AlyStreamReader::FindTime(std::int64_t t, bool upper) {
    if (!plain_) {
        auto it = upper ? std::upper_bound(samples_.begin(), samples_.end(), t, TimeLess())
                        : std::lower_bound(samples_.begin(), samples_.end(), t, TimeLess());
        return static_cast<std::uint64_t>(it - samples_.begin());
    }
    std::uint64_t lo = 0;
    std::uint64_t hi = plainCount_;
    while (lo < hi) {
        // Written this way the middle cannot overflow. It stays below hi, so PlainTime is asked
        // only for counted records.
        const std::uint64_t mid = lo + (hi - lo) / 2;
        QV_TRY_ASSIGN(const std::int64_t at, PlainTime(mid));
        if (upper ? at <= t : at < t)
            lo = mid + 1;
        else
            hi = mid;
    }
    return lo;
}

// Hands one sample to the sink and passes on its answer; false is no error but asks the walk to
// stop. The backward flag only decides where PlainRecord places a new block. The caller's sample
// object is reused, and for plain records it is set to memory in block_, which a later call may
// overwrite.
ResultOr<bool> AlyStreamReader::Deliver(std::uint64_t index, bool backward, IDataSink& sink,
                                        BorrowedImageSample& sample) {
    if (!plain_)
        return sink.Write(samples_[static_cast<std::size_t>(index)]);
    const std::uint8_t* record = PlainRecord(index, backward);
    if (record == nullptr)
        return Result::FromCodeString(ErrorCode::InvalidFormat, "Could not read sample " + std::to_string(index) + ".",
                                      QV_HERE);
    sample.Set(record + head_.header.sampleHeadSize, head_.header.dataSize, PlainTimeOf(index, record));
    return sink.Write(static_cast<const IDataImageSample&>(sample));
}

// Hands plain records on in runs, as many at once as the cached block holds, instead of one call
// per sample. The number taken is kept up to date in all cases, also if the sink stops or a read
// fails partway.
ResultOr<bool> AlyStreamReader::DeliverRun(std::uint64_t first, std::uint64_t end, IDataSink& sink,
                                           std::uint64_t& taken) {
    taken = 0;
    while (first + taken < end) {
        const std::uint64_t index = first + taken;
        const std::uint8_t* record = PlainRecord(index, false);
        if (record == nullptr)
            return Result::FromCodeString(ErrorCode::InvalidFormat,
                                          "Could not read sample " + std::to_string(index) + ".", QV_HERE);
        // A run ends at the wanted end or at the end of the block, whichever comes first. With 65
        // records per block and samples 0 to 99 wanted, an empty cache leads to a run of 65 and
        // one of 35.
        const std::uint64_t count = std::min(end - index, blockFirst_ + blockCount_ - index);
        ImageRun run;
        // Points at the image behind the first record's head. The stride is a whole record, so
        // adding it leads to the next image and skips the head in between.
        run.data = record + head_.header.sampleHeadSize;
        run.stride = plainRecord_;
        run.size = head_.header.dataSize;
        run.count = count;
        if (HasSampleTimeStamp()) {
            // The records carry their stamps: the sink reads them in place.
            run.stamps = record;
            // In-place stamps have not passed through ToDcTime, so the sink has to be told if they
            // are still in file time.
            run.stampsInFileTime = !head_.HasFlag(AlyFlag::DcTime);
        } else {
            // Records without stamps need their times computed into an array of their own. It is
            // reused from run to run and only replaced if too small; on failed memory the capacity
            // becomes 0 to match the null pointer.
            if (timesCapacity_ < count) {
                times_.reset(new (std::nothrow) std::int64_t[static_cast<std::size_t>(count)]);
                timesCapacity_ = times_ ? count : 0;
                if (!times_)
                    return Result::FromCodeText(ErrorCode::OutOfMemory, "Failed to allocate sample times.", QV_HERE);
            }
            for (std::uint64_t k = 0; k < count; ++k)
                times_[k] = PlainTimeOf(index + k, record + k * plainRecord_);
            run.times = times_.get();
        }
        std::uint64_t handed = 0;
        ResultOr<bool> answer = sink.WriteRun(run, handed);
        // Capped so that a sink reporting more than it was offered cannot move the walk past the
        // run. If it took 40 of 65 and answered true, the next run starts at the 41st, which is
        // still in the block.
        taken += std::min(handed, count);
        if (!answer.IsOk() || !*answer)
            return answer;
    }
    return true;
}

// Builds samples_ from the control words alone, without reading image bytes after the heads. A
// word of 0 means the rest of the image follows, -n means n new bytes follow, and +n means n bytes
// are unchanged from the previous sample. Unchanged parts are resolved here to the place where
// their bytes are stored, so a sample can later be read without going back through its
// predecessors.
Result AlyStreamReader::IndexDelta(std::int64_t t, std::uint64_t p) {
    const std::uint32_t headSize = head_.header.sampleHeadSize;
    const std::uint32_t size = head_.header.dataSize;
    const bool v10 = head_.header.versionMajor == 1 && head_.header.versionMinor == 0;
    // Sample 0 is the plain image. A stream without any sample entry (an
    // empty stream is valid) or whose first entry is cut off holds no
    // sample.
    const std::int64_t end = StreamIo::EndPosition(*stream_);
    if (end >= 0 && p + headSize + size > static_cast<std::uint64_t>(end))
        return Result();
    if (HasSampleTimeStamp()) {
        std::int64_t stamp = 0;
        if (!ReadValue(*stream_, stamp))
            return Result::FromCodeText(ErrorCode::InvalidFormat, "Could not read index of sample 0.", QV_HERE);
        t = head_.ToDcTime(stamp);
    }
    // Sample 0 is described by a single position, not by a run list. The next entry's unchanged
    // parts are therefore found by plain addition from that position.
    samples_.emplace_back(stream_, t, size, p + headSize);
    p += static_cast<std::uint64_t>(headSize) + size;

    std::vector<SampleEntry> runs;
    for (;;) {
        // A count of 0 does not limit the walk; the end of the data then does.
        if (head_.ext.sampleCount != 0 && samples_.size() >= head_.ext.sampleCount)
            break;
        // The end of the data ends the walk.
        if (end >= 0 && p >= static_cast<std::uint64_t>(end))
            break;
        if (SeekTo(*stream_, p) < 0)
            break;
        // The time follows the cycle from the previous sample unless the entry has its own stamp,
        // which replaces it below. The sum is unsigned to keep overflow defined.
        t = static_cast<std::int64_t>(static_cast<std::uint64_t>(t) + static_cast<std::uint64_t>(head_.cycleTime));
        std::uint64_t skipHead = headSize;
        if (HasSampleTimeStamp()) {
            std::int64_t stamp = 0;
            if (!ReadValue(*stream_, stamp))
                break;
            t = head_.ToDcTime(stamp);
            // Reading the stamp already moved the cursor by 8 bytes, so only the rest of the head
            // is skipped. A head of 8 bytes leaves nothing to seek.
            skipHead -= 8;
        }
        if (v10 && t == 0)
            return Result::FromCodeText(ErrorCode::InvalidFormat, "Invalid Timestamp for sample.", QV_HERE);
        if (skipHead != 0 && SeekBy(*stream_, static_cast<std::int64_t>(skipHead)) < 0)
            return Result::FromCodeString(
                ErrorCode::InvalidFormat,
                "Could not set stream cursor to data position of sample " + std::to_string(samples_.size()) + ".",
                QV_HERE);
        // Run list of the sample from its control words.
        const AlySample& previous = samples_.back();
        // The reference to the previous sample points into samples_. Nothing may be added there
        // until this run list is complete, since growing the vector can move its elements.
        runs.clear();
        std::uint64_t o = 0;
        // Position of the bytes behind the control word that is read next. It starts after the
        // entry's head and first word and has to move along with each word, as the runs store
        // stream positions.
        std::uint64_t literal = p + headSize + 2;
        std::uint64_t entryBytes = headSize;
        while (o < size) {
            std::int16_t c = 0;
            if (!ReadValue(*stream_, c))
                return Result::FromCodeText(ErrorCode::InvalidFormat, "Could not read sample entry header.", QV_HERE);
            entryBytes += 2;
            // Zero ends the entry. The cursor is not moved over the remaining bytes; they count in
            // entryBytes, from which the next entry's position is computed.
            if (c == 0) {
                runs.emplace_back(literal, static_cast<std::uint32_t>(o), static_cast<std::uint32_t>(size - o));
                entryBytes += size - o;
                o = size;
                break;
            }
            if (c < 0) {
                // Widened before the sign is changed, because 32768, the length for a word of
                // -32768, does not fit 16 bits.
                const std::uint64_t length = static_cast<std::uint64_t>(-static_cast<std::int32_t>(c));
                if (o + length > size)
                    return RunOutsideImage(length, o, size);
                runs.emplace_back(literal, static_cast<std::uint32_t>(o), static_cast<std::uint32_t>(length));
                if (SeekBy(*stream_, static_cast<std::int64_t>(length)) < 0)
                    return Result::FromCodeString(ErrorCode::InvalidFormat,
                                                  "Could not read sample entry " + std::to_string(runs.size()) +
                                                      " for sample " + std::to_string(samples_.size()) + ".",
                                                  QV_HERE);
                o += length;
                // Past the new bytes and the control word after them. With 10 new bytes this adds
                // 12.
                literal += 2 + length;
                entryBytes += length;
                continue;
            }
            const std::uint64_t length = static_cast<std::uint64_t>(c);
            if (o + length > size)
                return RunOutsideImage(length, o, size);
            // The unchanged range may span several runs of the previous sample, so the matching
            // slice of its run list is taken over. This relies on the runs being in ascending
            // order without overlap, which the growing o ensures.
            if (previous.HasEntries()) {
                const std::vector<SampleEntry>& prior = previous.GetEntries();
                // Finds the first run that ends after o. With runs 0-39 at position 500 and 40-49
                // at 900, a word of 30 at o = 20 gives 20 bytes at 520 and 10 bytes at 900.
                auto it =
                    std::upper_bound(prior.begin(), prior.end(), o, [](std::uint64_t value, const SampleEntry& e) {
                        return value < static_cast<std::uint64_t>(e.offset) + e.size;
                    });
                std::uint64_t covered = o;
                for (; it != prior.end() && covered < o + length; ++it) {
                    const std::uint64_t from = std::max<std::uint64_t>(covered, it->offset);
                    const std::uint64_t to =
                        std::min<std::uint64_t>(o + length, static_cast<std::uint64_t>(it->offset) + it->size);
                    if (to <= from)
                        continue;
                    runs.emplace_back(it->position + (from - it->offset), static_cast<std::uint32_t>(from),
                                      static_cast<std::uint32_t>(to - from));
                    covered = to;
                }
            } else {
                runs.emplace_back(previous.GetPosition() + o, static_cast<std::uint32_t>(o),
                                  static_cast<std::uint32_t>(length));
            }
            o += length;
            literal += 2;
        }
        samples_.emplace_back(stream_, t, size, runs);
        // Computed from the entry's parts, not taken from the stream's cursor, which stands short
        // of the end if the entry closed with a zero word.
        p += entryBytes;
    }
    // Sample 0 is always present at this point, so back() is valid. The count then becomes that of
    // the samples really found.
    if (head_.ext.coveredStop == 0)
        head_.ext.coveredStop = samples_.back().GetTimestamp();
    head_.ext.sampleCount = static_cast<std::uint32_t>(samples_.size());
    return Result();
}

ResultOr<std::int64_t> AlyStreamReader::Timestamp() {
    if (!HasCurrent())
        return ReaderIndexOutOfRange();
    if (plain_)
        return PlainTime(static_cast<std::uint64_t>(current_));
    return samples_[static_cast<std::size_t>(current_)].Timestamp();
}

ResultOr<std::uint32_t> AlyStreamReader::SampleSize(std::uint32_t bufferIndex) {
    if (!HasCurrent())
        return ReaderIndexOutOfRange();
    if (plain_)
        return head_.header.dataSize;
    return samples_[static_cast<std::size_t>(current_)].Size(bufferIndex);
}

// Indexes the samples if that is still due and puts the cursor before the first one. Next makes no
// call to Parse, so after an attach without indexing Reset should come first.
Result AlyStreamReader::Reset() {
    if (stream_ == nullptr)
        return NotAttached("Reader is not attached to a stream buffer.");
    if (!Prepared())
        QV_TRY(Parse(true, nullptr));
    current_ = -1;
    return Result();
}

// The cursor stops one past the last sample. With 3 samples the calls reach 0, 1 and 2, then 3
// with false, and further calls stay there.
ResultOr<bool> AlyStreamReader::Next() {
    if (current_ < static_cast<std::int64_t>(Count()))
        ++current_;
    return HasCurrent();
}

// Does not move the cursor, so the same sample can be read again. A plain record is wrapped in a
// temporary sample object over the cached block, which then does the actual reading.
Result AlyStreamReader::Read(void* destination, std::uint32_t destinationSize, std::int64_t* timestamp,
                             std::uint32_t bufferIndex) {
    if (!HasCurrent())
        return ReaderIndexOutOfRange();
    if (!plain_)
        return samples_[static_cast<std::size_t>(current_)].Read(destination, destinationSize, timestamp, bufferIndex);
    const auto index = static_cast<std::uint64_t>(current_);
    const std::uint8_t* record = PlainRecord(index, false);
    if (record == nullptr)
        return Result::FromCodeString(ErrorCode::InvalidFormat, "Could not read sample " + std::to_string(index) + ".",
                                      QV_HERE);
    BorrowedImageSample sample;
    sample.Set(record + head_.header.sampleHeadSize, head_.header.dataSize, PlainTimeOf(index, record));
    return sample.Read(destination, destinationSize, timestamp, bufferIndex);
}

// Takes the same path as Read; the temporary sample object lives only for this call.
Result AlyStreamReader::ReadCopyInfo(DataArea* areas, std::uint32_t areaCount, std::int64_t* timestamp,
                                     std::uint32_t bufferIndex) {
    if (!HasCurrent())
        return ReaderIndexOutOfRange();
    if (!plain_)
        return samples_[static_cast<std::size_t>(current_)].ReadCopyInfo(areas, areaCount, timestamp, bufferIndex);
    const auto index = static_cast<std::uint64_t>(current_);
    const std::uint8_t* record = PlainRecord(index, false);
    if (record == nullptr)
        return Result::FromCodeString(ErrorCode::InvalidFormat, "Could not read sample " + std::to_string(index) + ".",
                                      QV_HERE);
    BorrowedImageSample sample;
    sample.Set(record + head_.header.sampleHeadSize, head_.header.dataSize, PlainTimeOf(index, record));
    return sample.ReadCopyInfo(areas, areaCount, timestamp, bufferIndex);
}

// Looks a sample up by time and leaves the cursor where it is. An event based stream gives the
// first sample at or after the time: with stamps 10 and 25, asking for 12 reads the one at 25.
// Other streams need an exact hit.
Result AlyStreamReader::ReadAt(std::int64_t a, void* destination, std::uint32_t destinationSize,
                               std::uint32_t bufferIndex) {
    if (stream_ == nullptr)
        return NotAttached("Reader is not attached to a stream buffer.");
    try {
        if (!Prepared())
            QV_TRY(Parse(true, nullptr));
        const std::int64_t start = GetCoveredStart();
        const std::int64_t stop = GetCoveredStop();
        if (a < start || a > stop)
            return Result::FromCodeString(
                ErrorCode::NotFound,
                "Index " + ReaderNum(a) + " not in range [" + ReaderNum(start) + "," + ReaderNum(stop) + "].", QV_HERE);
        std::uint64_t index = 0;
        if (IsEventBased()) {
            QV_TRY_ASSIGN(index, FindTime(a, false));
            if (index >= Count())
                return Result::FromCodeString(ErrorCode::NotFound,
                                              "Index " + ReaderNum(a) + " could not be found in [" + ReaderNum(start) +
                                                  "," + ReaderNum(stop) + "].",
                                              QV_HERE);
        } else {
            const std::int64_t first = GetFirstTimestamp();
            if (a < first)
                return Result::FromCodeString(
                    ErrorCode::NotFound,
                    "Index " + ReaderNum(a) + " precedes first sample timestamp " + ReaderNum(first) + ".", QV_HERE);
            // The distance in 64 bits without a sign (a stream's times may lie
            // anywhere); a stream without a positive cycle has no sample
            // between its stamps.
            if (head_.cycleTime <= 0)
                return Result::FromCodeString(ErrorCode::NotFound, "Index " + ReaderNum(a) + " could not be found.",
                                              QV_HERE);
            // With a first time of 1000 and a cycle of 10, both 1030 and 1035 lead to index 3.
            const std::uint64_t at = (static_cast<std::uint64_t>(a) - static_cast<std::uint64_t>(first)) /
                                     static_cast<std::uint64_t>(head_.cycleTime);
            if (at >= Count())
                return Result::FromCodeString(ErrorCode::OutOfRange,
                                              "Sample index " + std::to_string(at) +
                                                  " exceeds available sample count " + std::to_string(Count()) + ".",
                                              QV_HERE);
            index = at;
            // The index assumes an even cycle, but real stamps may differ from it and the division
            // drops a remainder. Comparing the time catches both: 1035 finds 1030 and ends as a
            // mismatch.
            const std::int64_t found = SampleTime(index);
            if (found != a)
                return Result::FromCodeString(
                    ErrorCode::Mismatch,
                    "Sample index and requested index do not match:" + ReaderNum(found) + " != " + ReaderNum(a) + ".",
                    QV_HERE);
        }
        // The read delivers a time stamp too, which this method has no way to return.
        std::int64_t dropped = 0;
        if (!plain_)
            return samples_[static_cast<std::size_t>(index)].Read(destination, destinationSize, &dropped, bufferIndex);
        const std::uint8_t* record = PlainRecord(index, false);
        if (record == nullptr)
            return Result::FromCodeString(ErrorCode::InvalidFormat,
                                          "Could not read sample " + std::to_string(index) + ".", QV_HERE);
        BorrowedImageSample sample;
        sample.Set(record + head_.header.sampleHeadSize, head_.header.dataSize, PlainTimeOf(index, record));
        return sample.Read(destination, destinationSize, &dropped, bufferIndex);
    } catch (...) {
        return Result::FromCode(ErrorCode::Internal);
    }
}

// Hands the samples from one time to another, both included, to the sink, taking every step-th
// one; a negative step goes backward. True means the walk ran to its end, false that the sink
// stopped it. The phase is the number of samples to skip first and is updated only after a stepped
// walk that was not stopped.
ResultOr<bool> AlyStreamReader::ForEachInRange(std::int64_t from, std::int64_t to, std::int32_t step,
                                               std::int32_t* phase, IDataSink& callback, bool widen) {
    if (stream_ == nullptr)
        return NotAttached("AlyStreamReader is not attached to a stream buffer.");
    try {
        if (!Prepared())
            QV_TRY(Parse(true, nullptr));
        const auto n = static_cast<std::int64_t>(Count());
        if (from > to || step == 0 || n == 0 || GetCoveredStop() < from || GetCoveredStart() > to)
            return true;
        std::int64_t loIndex = 0;
        std::int64_t hiIndex = n;
        // A bound is searched only if it cuts into the covered range; otherwise that side keeps
        // the stream's own end and no stamps are read for it.
        if (GetCoveredStart() < from) {
            QV_TRY_ASSIGN(const std::uint64_t lo, FindTime(from, false));
            loIndex = static_cast<std::int64_t>(lo);
        }
        if (GetCoveredStop() > to) {
            QV_TRY_ASSIGN(const std::uint64_t hi, FindTime(to, true));
            hiIndex = static_cast<std::int64_t>(hi);
        }
        // Adds one neighbour on each side where there is one. Window [3, 7) becomes [2, 8), and an
        // empty one such as [5, 5), a range between two samples, becomes [4, 6). This has to
        // happen before the test for an empty window.
        if (widen) {
            if (loIndex > 0)
                --loIndex;
            if (hiIndex < n)
                ++hiIndex;
        }
        if (loIndex >= hiIndex)
            return true;
        const std::int64_t ph = phase != nullptr ? *phase : 0;
        BorrowedImageSample sample;
        // The run path fits only if every sample is wanted in order. The phase needs no update
        // here: with a step of 1 it would be 0 again.
        if (plain_ && step == 1 && ph == 0) {
            std::uint64_t taken = 0;
            return DeliverRun(static_cast<std::uint64_t>(loIndex), static_cast<std::uint64_t>(hiIndex), callback,
                              taken);
        }
        if (step > 0) {
            for (std::int64_t i = loIndex + ph; i >= 0 && i < n && i < hiIndex; i += step) {
                ResultOr<bool> answer = Deliver(static_cast<std::uint64_t>(i), false, callback, sample);
                if (!answer.IsOk() || !*answer)
                    return answer;
            }
            // The pace goes on from the samples walked here, not the whole stream.
            if (phase != nullptr)
                *phase = Mod(ph - (hiIndex - loIndex), step);
        } else {
            // Changed to 64 bits before the sign is turned, as the lowest 32-bit value has no
            // positive counterpart in 32 bits.
            const std::int64_t m = -static_cast<std::int64_t>(step);
            for (std::int64_t i = hiIndex - 1 - ph; i >= 0 && i < n && i >= loIndex; i += step) {
                ResultOr<bool> answer = Deliver(static_cast<std::uint64_t>(i), true, callback, sample);
                if (!answer.IsOk() || !*answer)
                    return answer;
            }
            if (phase != nullptr)
                *phase = Mod(ph - (hiIndex - loIndex), m);
        }
        return true;
    } catch (...) {
        return Result::FromCode(ErrorCode::Internal);
    }
}

// Hands on at most count samples, starting at a time and going forward or, with a negative step,
// backward. In the stepped loops a sample counts as delivered only after the sink answered true,
// so the one it stopped at is left out.
ResultOr<bool> AlyStreamReader::ForEachFrom(std::int64_t from, std::uint32_t count, std::int32_t step,
                                            std::int32_t* phase, IDataSink& callback, std::uint32_t* delivered) {
    if (stream_ == nullptr)
        return NotAttached("AlyStreamReader is not attached to a stream buffer.");
    try {
        if (!Prepared())
            QV_TRY(Parse(true, nullptr));
        std::uint32_t done = 0;
        // Set before the early returns, so a walk that finds nothing reports 0.
        if (delivered != nullptr)
            *delivered = 0;
        const auto n = static_cast<std::int64_t>(Count());
        if (count == 0 || step == 0 || n == 0)
            return true;
        const std::int64_t ph = phase != nullptr ? *phase : 0;
        BorrowedImageSample sample;
        if (step > 0) {
            if (GetCoveredStop() < from)
                return true;
            std::int64_t startIndex = 0;
            if (GetCoveredStart() < from) {
                QV_TRY_ASSIGN(const std::uint64_t start, FindTime(from, false));
                startIndex = static_cast<std::int64_t>(start);
            }
            if (startIndex >= n)
                return true;
            if (plain_ && step == 1 && ph == 0) {
                std::uint64_t taken = 0;
                // Added in 64 bits, so a large count cannot wrap. As the run never exceeds count,
                // the number taken fits 32 bits again below.
                const std::uint64_t end = std::min<std::uint64_t>(static_cast<std::uint64_t>(n),
                                                                  static_cast<std::uint64_t>(startIndex) + count);
                ResultOr<bool> answer = DeliverRun(static_cast<std::uint64_t>(startIndex), end, callback, taken);
                if (delivered != nullptr)
                    *delivered = static_cast<std::uint32_t>(taken);
                return answer;
            }
            for (std::int64_t i = startIndex + ph; i >= 0 && i < n && done < count; i += step) {
                ResultOr<bool> answer = Deliver(static_cast<std::uint64_t>(i), false, callback, sample);
                if (!answer.IsOk() || !*answer)
                    return answer;
                ++done;
                if (delivered != nullptr)
                    *delivered = done;
            }
            // Measured up to the end of the stream. Starting at 4 of 10 with a step of 4, samples
            // 4 and 8 are taken, and Mod(-6, 4) = 2 points to the third sample of what follows.
            if (phase != nullptr)
                *phase = Mod(ph - (n - startIndex), step);
        } else {
            if (GetCoveredStart() > from)
                return true;
            std::int64_t startIndex;
            if (from >= GetCoveredStop()) {
                startIndex = n - 1;
            } else {
                // Back from the last sample at or before from: the last of
                // the samples of that time, none after it.
                QV_TRY_ASSIGN(const std::uint64_t after, FindTime(from, true));
                // Zero means that no sample lies at or before the time, and subtracting 1 would
                // give an index before the stream.
                if (after == 0)
                    return true;
                // For times 10, 20, 20, 30 and a start at 20 the search returns 3, so the walk
                // begins at index 2, the later of the two equal samples.
                startIndex =
                    static_cast<std::int64_t>(std::min<std::uint64_t>(after, static_cast<std::uint64_t>(n))) - 1;
            }
            const std::int64_t m = -static_cast<std::int64_t>(step);
            for (std::int64_t i = startIndex - ph; i >= 0 && i < n && done < count; i += step) {
                ResultOr<bool> answer = Deliver(static_cast<std::uint64_t>(i), true, callback, sample);
                if (!answer.IsOk() || !*answer)
                    return answer;
                ++done;
                if (delivered != nullptr)
                    *delivered = done;
            }
            // Going backward, startIndex + 1 samples lie between the start and the beginning of
            // the stream. From 5 with a step of -4, samples 5 and 1 are taken, and the new phase
            // is Mod(-6, 4) = 2.
            if (phase != nullptr)
                *phase = Mod(ph - (startIndex + 1), m);
        }
        return true;
    } catch (...) {
        // Exceptions, including one thrown by the sink, end here as an error result and do not
        // reach the caller.
        return Result::FromCode(ErrorCode::Internal);
    }
}

}  // namespace QvMeasSrv
