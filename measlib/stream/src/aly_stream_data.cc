/*
 * Finds how many whole samples lie between the first sample and the end of the buffer, and trims
 * the stream head to that number. MeasureAlyStreamData picks one of three walks by layout:
 * division for records of one fixed size, entry by entry where sizes vary or data are compressed,
 * and block by block where samples are grouped. The two stepwise walks move their result on only
 * after a complete entry or block, so data that stop halfway end at the last whole one.
 * FitAlyStreamHeadToData then needs that result together with the same head, whose count and times
 * it rewrites.
 */
#include <algorithm>
#include <cstring>
#include <vector>

#include "measlib/stream/aly_stream_head.h"
#include "measlib/stream/block_compression.h"
#include "stream_io_internal.h"

namespace QvMeasSrv {

namespace {

// Sequential reads from a position up to the end of the data. Short skips
// read through the buffer, which is cheaper than a seek on a file.
class DataCursor {
  public:
    // The cursor tracks its own position and seeks only here and on long skips, so nothing else
    // may move the buffer while it is in use. A failed seek is kept in ok_.
    DataCursor(std::streambuf& buffer, std::uint64_t position, std::uint64_t end)
        : buffer_(buffer), position_(position), end_(end) {
        ok_ = StreamIo::SeekTo(buffer_, position_) >= 0;
    }

    std::uint64_t Position() const noexcept { return position_; }
    // Gives 0 rather than a wrapped difference when the start already lies past the end.
    std::uint64_t Left() const noexcept { return end_ > position_ ? end_ - position_ : 0; }

    bool Read(void* destination, std::uint64_t count) {
        // The count is compared with Left() before reading, so bytes behind end_ are not touched
        // even if the buffer has more. A failure clears ok_ for good, which makes later reads and
        // skips fail too.
        if (!ok_ || count > Left() || StreamIo::Read(buffer_, destination, count) != count)
            return ok_ = false;
        position_ += count;
        return true;
    }

    bool Skip(std::uint64_t count) {
        if (!ok_ || count > Left())
            return ok_ = false;
        // A skip of 4096 bytes is still read through, one of 4097 seeks. Seeking past the end of a
        // file can succeed, which is why Left() was tested first.
        if (count <= sizeof scratch_) {
            if (StreamIo::Read(buffer_, scratch_, count) != count)
                return ok_ = false;
        } else if (StreamIo::SeekTo(buffer_, position_ + count) < 0) {
            return ok_ = false;
        }
        position_ += count;
        return true;
    }

  private:
    std::streambuf& buffer_;
    std::uint64_t position_;
    std::uint64_t end_;
    bool ok_ = false;
    std::uint8_t scratch_[4096];
};

// What one sample head says: the time stamp and the size of the data.
struct EntryHead {
    std::int64_t timestamp = kAlyNoTime;
    std::uint64_t size = 0;
};

// Reads the optional fields in their fixed order, an 8-byte time stamp and then a 4-byte size,
// both little-endian. Without a size field the entry takes dataSize from the stream head. With
// both fields the size stands at offset 8, so a sample head shorter than 12 bytes is refused.
bool ParseEntryHead(const AlyStreamHead& head, const std::uint8_t* bytes, EntryHead& entry) {
    std::uint32_t offset = 0;
    entry.timestamp = kAlyNoTime;
    if (head.HasFlag(AlyFlag::SampleTimeStamp)) {
        entry.timestamp = head.ToDcTime(StreamIo::LoadLe<std::int64_t>(bytes));
        offset = 8;
    }
    entry.size = head.header.dataSize;
    if (head.HasSampleDataSize()) {
        if (offset + 4 > head.header.sampleHeadSize)
            return false;
        entry.size = StreamIo::LoadLe<std::uint32_t>(bytes + offset);
    }
    return true;
}

// Skips one delta-RLE entry's control words and literals covering `size`
// image bytes.
bool SkipDeltaEntry(DataCursor& cursor, std::uint64_t size) {
    // Counts image bytes, not stream bytes. A positive word covers that many bytes with nothing
    // stored, a negative one is followed by that many literals, and zero means the rest of the
    // image follows as literals. For a size of 10, the words 6 and -4 cover everything and take 8
    // stream bytes: two words and four literals.
    std::uint64_t covered = 0;
    while (covered < size) {
        std::int16_t word = 0;
        if (!cursor.Read(&word, sizeof word))
            return false;
        if (word == 0)
            return cursor.Skip(size - covered);
        // Widened before the sign is turned, since 32768, the length for the word -32768, does not
        // fit in 16 bits.
        const std::uint64_t length = static_cast<std::uint64_t>(word < 0 ? -static_cast<std::int32_t>(word) : word);
        if (covered + length > size)
            return false;
        if (word < 0 && !cursor.Skip(length))
            return false;
        covered += length;
    }
    return true;
}

// Samples of one codec batch: the first chunk head carries them.
bool BatchSamples(const std::uint8_t* data, std::uint64_t size, std::uint32_t& samples) {
    // The sample count sits in bytes 4 to 7, hence the minimum of 8. Zero is refused so that each
    // accepted batch moves the caller's count on.
    if (size < 8)
        return false;
    samples = StreamIo::LoadLe<std::uint32_t>(data + 4);
    return samples != 0;
}

// Method 0 is a plain copy, 1 is LZ4 and any other value goes to deflate. It succeeds only if the
// output has exactly the stated size.
bool Decompress(const AlyStreamHead& head, const std::vector<std::uint8_t>& body, std::uint32_t uncompressed,
                std::vector<std::uint8_t>& out) {
    const std::uint32_t method = head.BlockCompressionMethod();
    if (method == 0) {
        out = body;
        return true;
    }
    // No method expands its input beyond these ratios.
    const std::uint64_t ratio = method == 1 ? 255 : 1032;
    // Tested before the resize, so a damaged size field cannot cause a huge allocation. An LZ4
    // body of 100 bytes may claim at most 100 * 255 + 64 = 25564 bytes.
    if (uncompressed > static_cast<std::uint64_t>(body.size()) * ratio + 64)
        return false;
    out.resize(uncompressed);
    std::uint64_t produced = uncompressed;
    const Result result = method == 1
                              ? Lz4BlockCompressor().Decompress(body.data(), body.size(), out.data(), &produced)
                              : DeflateBlockCompressor().Decompress(body.data(), body.size(), out.data(), &produced);
    return result.IsOk() && produced == uncompressed;
}

// Walks the entries of a decompressed block: their samples and the time
// stamp of the last one.
bool WalkBlockBody(const AlyStreamHead& head, const std::vector<std::uint8_t>& body, std::uint32_t entries,
                   std::uint64_t& samples, EntryHead& last) {
    const std::uint64_t headSize = head.header.sampleHeadSize;
    const bool codec = head.Compression() == 2;
    std::uint64_t cursor = 0;
    std::uint64_t counted = 0;
    EntryHead entry;
    for (std::uint32_t i = 0; i < entries; ++i) {
        // The cursor never passes the end of the body, so the subtraction cannot wrap; comparing
        // what is left also avoids adding an unchecked size to the cursor.
        if (body.size() - cursor < headSize || !ParseEntryHead(head, body.data() + cursor, entry))
            return false;
        cursor += headSize;
        if (body.size() - cursor < entry.size)
            return false;
        std::uint32_t batch = 1;
        if (codec && !BatchSamples(body.data() + cursor, entry.size, batch))
            return false;
        counted += batch;
        cursor += entry.size;
    }
    // Handed out only after the full walk, so a failure leaves the caller's values from the block
    // before as they were.
    samples = counted;
    last = entry;
    return true;
}

void MeasureFixed(std::streambuf& buffer, const AlyStreamHead& head, std::uint64_t first, std::uint64_t end,
                  AlyStreamData& data) {
    // Equal records allow a division in place of a walk. With 8 head and 8 data bytes, 100 bytes
    // hold 6 whole records, and the data end 96 bytes after the first.
    const std::uint64_t record = static_cast<std::uint64_t>(head.header.sampleHeadSize) + head.header.dataSize;
    const std::uint64_t fit = end > first ? (end - first) / record : 0;
    data.sampleCount = static_cast<std::uint32_t>(std::min<std::uint64_t>(head.ext.sampleCount, fit));
    data.end = first + data.sampleCount * record;
    // The last stamp is fetched only when samples are lacking, as otherwise the head keeps its
    // own. It opens the record, so the seek goes to one record before the end.
    if (data.sampleCount != 0 && data.sampleCount < head.ext.sampleCount && head.HasFlag(AlyFlag::SampleTimeStamp)) {
        std::int64_t stamp = 0;
        if (StreamIo::SeekTo(buffer, data.end - record) >= 0 && StreamIo::ReadValue(buffer, stamp)) {
            data.lastTimestamp = head.ToDcTime(stamp);
            data.lastTimestampExact = true;
        }
    }
}

void MeasureEntries(std::streambuf& buffer, const AlyStreamHead& head, std::uint64_t first, std::uint64_t end,
                    AlyStreamData& data) {
    const std::uint32_t count = head.ext.sampleCount;
    const bool codec = head.Compression() == 2;
    const bool delta = head.Compression() == 1;
    DataCursor cursor(buffer, first, end);
    std::vector<std::uint8_t> headBytes(head.header.sampleHeadSize);
    std::uint64_t samples = 0;
    data.end = first;
    while (samples < count) {
        EntryHead entry;
        // Taken before the sample head is read, so lastEntry points at the head of the batch and
        // not at its data.
        const std::uint64_t at = cursor.Position();
        if (!cursor.Read(headBytes.data(), headBytes.size()) || !ParseEntryHead(head, headBytes.data(), entry))
            break;
        std::uint32_t batch = 1;
        if (codec) {
            // The first 8 data bytes are read for the sample count of the batch, so only the
            // remainder is skipped afterwards.
            std::uint8_t chunk[8];
            if (entry.size < sizeof chunk || !cursor.Read(chunk, sizeof chunk) ||
                !BatchSamples(chunk, sizeof chunk, batch) || !cursor.Skip(entry.size - sizeof chunk))
                break;
        } else if (delta && samples != 0) {
            // Every entry after the first is coded against the one before.
            if (!SkipDeltaEntry(cursor, entry.size))
                break;
        } else if (!cursor.Skip(entry.size)) {
            break;
        }
        // Reached only by a complete entry; the breaks above leave data describing the entry
        // before.
        samples += batch;
        data.end = cursor.Position();
        data.lastTimestamp = entry.timestamp;
        data.lastTimestampExact = !codec && entry.timestamp != kAlyNoTime;
        if (codec) {
            data.lastEntry = at;
            data.lastBatch = batch;
        }
    }
    // Batches can overshoot the stated count: two batches of 8 against a count of 10 add up to 16
    // and are cut back to 10.
    data.sampleCount = static_cast<std::uint32_t>(std::min<std::uint64_t>(samples, count));
}

void MeasureBlocks(std::streambuf& buffer, const AlyStreamHead& head, std::uint64_t first, std::uint64_t end,
                   AlyStreamData& data) {
    const std::uint32_t count = head.ext.sampleCount;
    const bool codec = head.Compression() == 2;
    // If the stream head states a larger block head, the bytes behind the three known fields are
    // skipped.
    const std::uint32_t blockHeadSize = std::max<std::uint32_t>(head.sampleBlockHeadSize, kAlyBlockHeadSize);
    DataCursor cursor(buffer, first, end);
    std::vector<std::uint8_t> body;
    std::vector<std::uint8_t> plain;
    std::uint64_t samples = 0;
    std::uint64_t lastBody = 0;
    std::uint32_t lastEntries = 0;
    std::uint32_t lastUncompressed = 0;
    EntryHead last;
    bool lastKnown = false;
    data.end = first;
    while (samples < count) {
        // Holds the stored body size, the number of entries and the uncompressed size, in that
        // order. A block with no entries ends the walk.
        std::uint32_t fields[3] = {0, 0, 0};
        if (!cursor.Read(fields, sizeof fields) || !cursor.Skip(blockHeadSize - sizeof fields) || fields[1] == 0)
            break;
        const std::uint64_t bodyAt = cursor.Position();
        std::uint64_t blockSamples = fields[1];
        if (codec) {
            // The block counts batches: their samples are inside the body.
            body.resize(fields[0]);
            if (!cursor.Read(body.data(), body.size()) || !Decompress(head, body, fields[2], plain) ||
                !WalkBlockBody(head, plain, fields[1], blockSamples, last))
                break;
            lastKnown = true;
        } else {
            // The block head already tells the sample count here, so the body is not unpacked;
            // only the last block may be, after the loop.
            if (!cursor.Skip(fields[0]))
                break;
            lastKnown = false;
        }
        samples += blockSamples;
        data.end = cursor.Position();
        lastBody = bodyAt;
        lastEntries = fields[1];
        lastUncompressed = fields[2];
    }
    data.sampleCount = static_cast<std::uint32_t>(std::min<std::uint64_t>(samples, count));
    // Entries with time stamps of their own need not keep to the cycle:
    // whole data, too, takes its last time from its last entry.
    if (data.end == first || (data.sampleCount == count && !head.HasFlag(AlyFlag::SampleTimeStamp)))
        return;
    // The last whole block tells the last time stamp.
    if (!lastKnown) {
        // Goes back to the body of the last whole block with a second cursor; the first one is not
        // used again. If this fails, the sample count stands and only the last time stays unknown.
        DataCursor again(buffer, lastBody, data.end);
        body.resize(data.end - lastBody);
        std::uint64_t ignored = 0;
        if (!again.Read(body.data(), body.size()) || !Decompress(head, body, lastUncompressed, plain) ||
            !WalkBlockBody(head, plain, lastEntries, ignored, last))
            return;
    }
    data.lastTimestamp = last.timestamp;
    data.lastTimestampExact = !codec && last.timestamp != kAlyNoTime;
}

}  // namespace

// Returns false only if the position or end of the buffer cannot be found; incomplete data are a
// normal result. Without a header extension the stated count is taken over unmeasured.
bool MeasureAlyStreamData(std::streambuf& buffer, std::uint32_t start, const AlyStreamHead& head, AlyStreamData& data) {
    data = AlyStreamData{};
    data.sampleCount = head.ext.sampleCount;
    if (!head.HasHeaderExtension())
        return true;
    // Remembered so that the caller's position can be restored after the walks have moved the
    // buffer.
    const std::int64_t here = StreamIo::Tell(buffer);
    const std::int64_t end = StreamIo::EndPosition(buffer);
    if (here < 0 || end < 0)
        return false;
    const std::uint64_t first = start + head.FirstSampleOffset();
    const std::uint64_t last = static_cast<std::uint64_t>(end);
    if (head.ext.sampleCount == 0) {
        data.end = first;
    } else if (head.HasSampleBlocks()) {
        MeasureBlocks(buffer, head, first, last, data);
    } else if (!head.IsCompressed() && !head.HasSampleDataSize()) {
        MeasureFixed(buffer, head, first, last, data);
    } else {
        MeasureEntries(buffer, head, first, last, data);
    }
    StreamIo::SeekTo(buffer, static_cast<std::uint64_t>(here));
    return true;
}

// Returns true only if the head was changed. Data with at least the stated number of samples leave
// it untouched.
bool FitAlyStreamHeadToData(AlyStreamHead& head, const AlyStreamData& data) {
    if (data.sampleCount >= head.ext.sampleCount)
        return false;
    head.ext.sampleCount = data.sampleCount;
    // With no whole sample left there is no first or last time, and the covered range shrinks to
    // its start.
    if (data.sampleCount == 0) {
        head.firstTimestamp = kAlyNoTime;
        head.lastTimestamp = kAlyNoTime;
        head.ext.coveredStop = head.ext.coveredStart;
        return true;
    }
    if (data.lastTimestampExact) {
        head.lastTimestamp = data.lastTimestamp;
        head.ext.coveredStop = data.lastTimestamp;
        return true;
    }
    // Equidistant samples without time stamps of their own, or the last
    // samples of a codec batch: their time follows from the cycle.
    head.lastTimestamp = kAlyNoTime;
    // The last of n samples lies n - 1 cycles after the first: from 1000 with a cycle of 10, five
    // samples end at 1040. Unsigned arithmetic makes an overflow wrap instead of being undefined.
    const std::int64_t first = head.firstTimestamp != kAlyNoTime ? head.firstTimestamp : head.ext.coveredStart;
    if (!head.IsEventBased()) {
        head.ext.coveredStop = static_cast<std::int64_t>(static_cast<std::uint64_t>(first) +
                                                         static_cast<std::uint64_t>(data.sampleCount - 1) *
                                                             static_cast<std::uint64_t>(head.cycleTime));
    } else if (data.lastTimestamp != kAlyNoTime) {
        // Without a cycle nothing can be computed, so the inexact stamp serves as the end; if
        // there is none, coveredStop keeps its old value.
        head.ext.coveredStop = data.lastTimestamp;
    }
    return true;
}

}  // namespace QvMeasSrv
