/*
 * Reads the head of a recorded sample stream and converts sample images to and from a delta
 * run-length form. The head reader seeks and reads through a stream buffer, checks sizes before
 * relying on them, and either takes the sample count and covered times from a header extension or,
 * for version 1.0, works them out from timestamps and the buffer length. The encoder writes only
 * what differs from the previous image, as signed 16-bit run words. The decoder applies those
 * words in place, so its image must still hold the previous sample when the next one is decoded.
 * Encoder and decoder must agree on the sample size, since it is not written to the output.
 */
#include "measlib/stream/aly_stream_head.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "measlib/foundation/error_codes.h"
#include "stream_io_internal.h"

namespace QvMeasSrv {

namespace {

Result Invalid(const char* message, const SourceLocation& where) {
    return Result::FromCodeText(ErrorCode::InvalidFormat, message, where);
}

// "<prefix><value> < <minimum>."
Result InvalidBelow(const char* prefix, std::uint64_t value, std::uint64_t minimum, const SourceLocation& where) {
    return Result::FromCodeString(ErrorCode::InvalidFormat,
                                  std::string(prefix) + std::to_string(value) + " < " + std::to_string(minimum) + ".",
                                  where);
}

}  // namespace

// Fills head step by step, so after a failed Result it can hold a mix of new and cleared values
// and should not be used. On success a timestamp can still be unset, because some reads below are
// optional. The cursor is left wherever the last read or seek put it, so callers must seek before
// they read samples.
Result ReadAlyStreamHead(std::streambuf& buffer, std::uint32_t start, const AlyStreamOptions& options,
                         AlyStreamHead& head) {
    using namespace StreamIo;
    head.Clear();
    AlyStreamHeader& h = head.header;
    AlyStreamHeaderExt& ext = head.ext;

    if (SeekTo(buffer, start) < 0)
        return Invalid("Could not set stream cursor to offset position.", QV_HERE);
    // The bytes go straight into the struct, so its layout in memory has to match the stored
    // layout exactly; adding or reordering members breaks reading.
    const std::uint64_t got = Read(buffer, &h, sizeof h);
    if (got < sizeof h)
        return InvalidBelow("Could not read stream header: ", got, sizeof h, QV_HERE);
    // The stream needs a time source: one timestamp in the head or one per sample. Having both is
    // accepted.
    if ((h.flags & (AlyFlag::HeadTimeStamp | AlyFlag::SampleTimeStamp)) == 0)
        return Invalid("Stream has neither sample timestamp nor header timestamp.", QV_HERE);
    // A nonzero data size also keeps the record size below from being zero, which the version 1.0
    // path uses as a divisor.
    if (h.dataSize == 0)
        return Invalid("Data size is zero.", QV_HERE);
    // From version 1.3 on, a request with offsets is accepted only if the samples carry their own
    // data size.
    if (head.VersionAtLeast(1, 3) && !options.Offsets.empty() && !head.HasFlag(AlyFlag::SampleDataSize))
        return Invalid("Sample data size is missing for dynamic symbol values.", QV_HERE);
    // Converts 100 ns ticks to nanoseconds: 10000 becomes 1000000, which is 1 ms. From version 1.2
    // on, the extension branch can replace this value.
    if (h.cycleTime != 0)
        head.cycleTime = static_cast<std::int64_t>(h.cycleTime) * 100;
    if (h.headSize <= 31)
        return InvalidBelow("Invalid stream headsize: ", h.headSize, 32, QV_HERE);
    // The sample head must have room for what the flags promise: 8 bytes for a timestamp, 4 for a
    // data size and 12 for both.
    if (head.HasFlag(AlyFlag::SampleTimeStamp) && h.sampleHeadSize <= 7)
        return InvalidBelow("Sample head size is too small: ", h.sampleHeadSize, 8, QV_HERE);
    if (head.HasFlag(AlyFlag::SampleDataSize)) {
        if (h.sampleHeadSize <= 3)
            return InvalidBelow("Sample head size is too small: ", h.sampleHeadSize, 4, QV_HERE);
        if (head.HasFlag(AlyFlag::SampleTimeStamp) && h.sampleHeadSize <= 11)
            return InvalidBelow("Sample head size is too small: ", h.sampleHeadSize, 12, QV_HERE);
    }
    // A 1.1 header of fewer than 56 bytes has no room for the extension, so it is handled as 1.0
    // instead of being rejected. This has to happen before the extension test, which would
    // otherwise see the stored version.
    if (h.versionMajor == 1 && h.versionMinor == 1 && h.headSize <= 55)
        h.versionMinor = 0;

    const bool dc = head.HasFlag(AlyFlag::DcTime);
    if (head.HasHeaderExtension()) {
        if (h.headSize <= 55)
            return InvalidBelow("Stream header extension is missing. Invalid stream headsize: ", h.headSize, 56,
                                QV_HERE);
        // start is widened first so that the sum cannot wrap at 32 bits.
        if (SeekTo(buffer, static_cast<std::uint64_t>(start) + kAlyExtOffset) < 0)
            return Invalid("Could not set stream cursor to header extension position.", QV_HERE);
        const std::uint64_t extGot = Read(buffer, &ext, sizeof ext);
        if (extGot < sizeof ext)
            return InvalidBelow("Could not read stream header extension: ", extGot, sizeof ext, QV_HERE);
        // Without the DcTime flag the covered times are stored as file times. They are converted
        // in place, so ext no longer holds the stored values afterwards.
        if (!dc) {
            ext.coveredStart = AlyFileTimeToDcTime(ext.coveredStart);
            ext.coveredStop = AlyFileTimeToDcTime(ext.coveredStop);
        }
        if (head.VersionAtLeast(1, 2)) {
            // This value directly follows the extension and is read without a seek, as is the
            // block head size after it. Keep the order of these reads, or later fields come from
            // the wrong bytes.
            std::int64_t ns = 0;
            if (!ReadValue(buffer, ns))
                return Invalid("Could not read 64-bit cycle time in 1ns resolution.", QV_HERE);
            // A zero or negative nanosecond value counts as not given, and the coarser header
            // field is used again.
            head.cycleTime = ns > 0 ? ns : static_cast<std::int64_t>(h.cycleTime) * 100;
        }
        if (head.HasSampleBlocks()) {
            std::uint8_t blockHead = 0;
            const std::uint64_t blockGot = Read(buffer, &blockHead, 1);
            if (blockGot < 1)
                return InvalidBelow("Could not read sampleBlockHeadSize: ", blockGot, 1, QV_HERE);
            if (blockHead <= 11)
                return InvalidBelow("sampleBlockHeadSize is too small: ", blockHead, 12, QV_HERE);
            head.sampleBlockHeadSize = blockHead;
        }
        // With no samples there is no timestamp to fetch, so the first time stays unset and the
        // call still succeeds.
        if (head.HasFlag(AlyFlag::HeadTimeStamp) && ext.sampleCount != 0) {
            if (SeekTo(buffer, static_cast<std::uint64_t>(start) + h.headSize) < 0)
                return Invalid("Could not set stream cursor to position of head index.", QV_HERE);
            std::int64_t t = 0;
            if (!ReadValue(buffer, t))
                return Invalid("Could not read head timestamp.", QV_HERE);
            head.firstTimestamp = head.ToDcTime(t);
        }
        // Fills in times from the samples themselves. Failed seeks or reads here are ignored,
        // unlike those above, and leave the timestamps as they were.
        if (head.HasFlag(AlyFlag::SampleTimeStamp) && !head.HasSampleBlocks() && ext.sampleCount != 0) {
            const std::uint64_t p = static_cast<std::uint64_t>(start) + head.FirstSampleOffset();
            std::int64_t t = 0;
            // A time already taken from the head wins; the first sample is consulted only while
            // none is set.
            if (head.firstTimestamp == kAlyNoTime && SeekTo(buffer, p) >= 0 && ReadValue(buffer, t))
                head.firstTimestamp = head.ToDcTime(t);
            // The last sample can be located by arithmetic only if all records have the same size.
            // With a sample head of 8, data of 24 and 100 samples, it starts 99 * 32 = 3168 bytes
            // after the first.
            if (!head.IsCompressed() && !head.HasSampleDataSize()) {
                const std::uint64_t record = static_cast<std::uint64_t>(h.sampleHeadSize) + h.dataSize;
                const std::uint64_t last = p + (static_cast<std::uint64_t>(ext.sampleCount) - 1) * record;
                if (SeekTo(buffer, last) >= 0 && ReadValue(buffer, t))
                    head.lastTimestamp = head.ToDcTime(t);
            }
        }
        return Result();
    }

    // Version 1.0: no extension.
    if (SeekTo(buffer, static_cast<std::uint64_t>(start) + h.headSize) < 0)
        return Invalid("Could not set stream cursor to position of head index.", QV_HERE);
    std::int64_t first = 0;
    if (!ReadValue(buffer, first))
        return Invalid("Could not read head timestamp.", QV_HERE);
    head.firstTimestamp = head.ToDcTime(first);
    ext.coveredStart = head.firstTimestamp;
    // Compressed records vary in length, so neither the count nor the last time can be derived
    // from the buffer size. Only the start time is reported.
    if (head.IsCompressed())
        return Result();
    if ((options.flags & AlyStreamOptions::kUnbounded) != 0) {
        if (head.cycleTime == 0)
            return Invalid("Cycletime should not be 0 in case of format version 1.0.", QV_HERE);
        // The distance to INT64_MAX divided by the cycle time gives how many samples can still be
        // timestamped, capped to 32 bits. From time 0 with a cycle of 1000000 ns the quotient is
        // about 9.2e12, so the count becomes 0xFFFFFFFF.
        const std::int64_t q = static_cast<std::int64_t>(static_cast<std::uint64_t>(INT64_MAX) -
                                                         static_cast<std::uint64_t>(head.firstTimestamp)) /
                               head.cycleTime;
        ext.sampleCount = q < 0xFFFFFFFFll ? static_cast<std::uint32_t>(q) : 0xFFFFFFFFu;
        head.lastTimestamp =
            static_cast<std::int64_t>(static_cast<std::uint64_t>(head.firstTimestamp) +
                                      static_cast<std::uint64_t>(static_cast<std::uint32_t>(ext.sampleCount - 1)) *
                                          static_cast<std::uint64_t>(head.cycleTime));
        ext.coveredStop = head.lastTimestamp;
        return Result();
    }
    // The stream ends at the end of the buffer: count the whole records.
    const std::uint64_t record = static_cast<std::uint64_t>(h.sampleHeadSize) + h.dataSize;
    const std::uint64_t e = static_cast<std::uint64_t>(start) + head.FirstSampleOffset();
    const std::int64_t end = EndPosition(buffer);
    if (end < 0)
        return Invalid("Could not set stream cursor to position of last sample.", QV_HERE);
    // An end before the first sample gives 0 instead of wrapping to a huge unsigned length.
    const std::uint64_t available = static_cast<std::uint64_t>(end) > e ? static_cast<std::uint64_t>(end) - e : 0;
    if (available < record)
        return InvalidBelow("Stream data is shorter than one sample: ", available, record, QV_HERE);
    // Taking off one record and rounding down gives the start of the last whole record. With 100
    // bytes and records of 32: 68 is rounded to 64, so the last record starts at 64 and the count
    // is 64 / 32 + 1 = 3.
    std::uint64_t d = available - record;
    d -= d % record;  // skip an incomplete record at the end
    if (SeekTo(buffer, e + d) < 0)
        return Invalid("Could not set stream cursor to position of last sample.", QV_HERE);
    std::int64_t last = 0;
    const std::uint64_t lastGot = Read(buffer, &last, 8);
    if (lastGot < 8)
        return InvalidBelow("Could not read last index: ", lastGot, 8, QV_HERE);
    head.lastTimestamp = head.ToDcTime(last);
    ext.coveredStop = head.lastTimestamp;
    const std::uint64_t count = d / record + 1;
    if (count > 0xFFFFFFFFu)
        return Result::FromCodeString(ErrorCode::InvalidFormat,
                                      "Stream holds too many samples: " + std::to_string(count) + ".", QV_HERE);
    ext.sampleCount = static_cast<std::uint32_t>(count);
    return Result();
}

namespace {

template <std::uint32_t W>
inline bool UnitEqual(const std::uint8_t* a, const std::uint8_t* b) noexcept {
    return std::memcmp(a, b, W) == 0;
}

// Compares in units of W bytes but writes run lengths in bytes: a positive word means that many
// unchanged bytes, a negative word is followed by that many new bytes, and zero is followed by the
// whole image. Both inputs must hold n bytes.
template <std::uint32_t W>
void EncodeUnits(const std::uint8_t* current, const std::uint8_t* previous, std::uint32_t n,
                 DeltaRleOutput& output) noexcept {
    // Keeps a run's byte length within a signed 16-bit word: for W = 4 that is 8191 units, or
    // 32764 bytes.
    constexpr std::uint32_t kRunLimit = 0x7FFFu / W;  // units per run (0x7FFF >> log2 W)
    const std::uint32_t start = output.position;
    const std::uint64_t capacity = output.capacity;
    // Space for the uncompressed form is demanded up front, so the fallback at the end always
    // fits. If it is lacking, or n is zero, position stays unchanged, which is how a caller can
    // tell that nothing was written.
    if (n == 0 || capacity < static_cast<std::uint64_t>(start) + n + 2)
        return;
    std::uint8_t* out = output.data;
    std::uint64_t pos = start;
    std::uint32_t i = 0;
    const std::uint64_t limit = static_cast<std::uint64_t>(start) + n + 2;
    while (i < n && capacity - pos >= 2) {
        // Reserves the control word, which is filled in once the run length is known.
        const std::uint64_t control = pos;
        pos += 2;
        const std::uint32_t remaining = n - i;
        std::uint32_t runBytes = 0;
        bool literal = false;
        if (remaining >= W) {
            const std::uint32_t unitLimit = std::min(kRunLimit, remaining / W);
            // The first unit decides the kind of run, and the run ends at the first unit of the
            // other kind or at the limit. Longer stretches continue under a new control word.
            if (UnitEqual<W>(current + i, previous + i)) {
                std::uint32_t units = 1;
                if (remaining >= 2 * W) {
                    while (units < unitLimit && UnitEqual<W>(current + i + units * W, previous + i + units * W))
                        ++units;
                }
                runBytes = units * W;
            } else if (capacity - pos >= W) {
                // Literal bytes are copied while comparing, so the run is also bounded by the
                // space left in the output.
                const std::uint32_t maxUnits =
                    static_cast<std::uint32_t>(std::min<std::uint64_t>(unitLimit, (capacity - pos) / W));
                std::uint32_t units = 0;
                while (units < maxUnits && !UnitEqual<W>(current + i + units * W, previous + i + units * W)) {
                    std::memcpy(out + pos, current + i + units * W, W);
                    pos += W;
                    ++units;
                }
                runBytes = units * W;
                literal = true;
            }
        } else {
            // The tail: byte by byte over the remaining bytes.
            if (current[i] == previous[i]) {
                std::uint32_t bytes = 1;
                while (bytes < remaining && current[i + bytes] == previous[i + bytes])
                    ++bytes;
                runBytes = bytes;
            } else if (capacity - pos >= 1) {
                const std::uint32_t maxBytes =
                    static_cast<std::uint32_t>(std::min<std::uint64_t>(remaining, capacity - pos));
                std::uint32_t bytes = 0;
                while (bytes < maxBytes && current[i + bytes] != previous[i + bytes]) {
                    out[pos++] = current[i + bytes];
                    ++bytes;
                }
                runBytes = bytes;
                literal = true;
            }
        }
        // No room was left for a literal. The reserved word is given back, and i stays below n,
        // which triggers the fallback.
        if (runBytes == 0) {
            pos -= 2;
            break;
        }
        const auto word = static_cast<std::int16_t>(literal ? -static_cast<std::int32_t>(runBytes)
                                                            : static_cast<std::int32_t>(runBytes));
        std::memcpy(out + control, &word, 2);
        i += runBytes;
        // Once the output is larger than the uncompressed form, further encoding is pointless.
        if (pos > limit)
            break;
    }
    // Discards the attempt and stores the image whole. For n = 8 and W = 1 with equal and changed
    // bytes alternating, the runs take 2 + 3 + 2 + 3 + 2 = 12 bytes before the loop stops, against
    // 10 for this form.
    if (i < n || pos - start > static_cast<std::uint64_t>(n) + 2) {
        pos = start;
        const std::int16_t zero = 0;
        std::memcpy(out + pos, &zero, 2);
        std::memcpy(out + pos + 2, current, n);
        pos += static_cast<std::uint64_t>(n) + 2;
    }
    output.position = static_cast<std::uint32_t>(pos);
}

}  // namespace

// Widths not listed, including 1, compare byte by byte. The width affects only how runs are found;
// the decoder does not need it because lengths are in bytes.
void DeltaRleEncode(const std::uint8_t* current, const std::uint8_t* previous, std::uint32_t n, DeltaRleOutput& output,
                    std::uint32_t compWidth) noexcept {
    switch (compWidth) {
        case 2: return EncodeUnits<2>(current, previous, n, output);
        case 4: return EncodeUnits<4>(current, previous, n, output);
        case 8: return EncodeUnits<8>(current, previous, n, output);
        case 16: return EncodeUnits<16>(current, previous, n, output);
        case 32: return EncodeUnits<32>(current, previous, n, output);
        case 64: return EncodeUnits<64>(current, previous, n, output);
        default: return EncodeUnits<1>(current, previous, n, output);
    }
}

// Running out of input is not an error: the Result is successful and complete is false, with the
// image possibly partly updated. A run that does not fit the image gives an error while complete
// stays true, so callers must check both.
Result DeltaRleDecode(std::streambuf& buffer, std::uint8_t* image, std::uint32_t size, bool& complete) {
    using namespace StreamIo;
    complete = true;
    std::uint32_t position = 0;
    while (position < size) {
        std::int16_t word = 0;
        if (!ReadValue(buffer, word)) {
            complete = false;
            return Result();
        }
        if (word == 0) {
            const std::uint32_t rest = size - position;
            if (Read(buffer, image + position, rest) < rest)
                complete = false;
            return Result();
        }
        // Negated in 32 bits because the opposite of -32768 does not fit in 16.
        const std::uint32_t length =
            word < 0 ? static_cast<std::uint32_t>(-static_cast<std::int32_t>(word)) : static_cast<std::uint32_t>(word);
        // Checked before reading so that a damaged length cannot write past the image.
        if (length > size - position)
            return Result::FromCodeString(ErrorCode::InvalidFormat,
                                          "Delta-RLE run of " + std::to_string(length) + " bytes at image offset " +
                                              std::to_string(position) + " exceeds the sample size " +
                                              std::to_string(size) + ".",
                                          QV_HERE);
        if (word < 0 && Read(buffer, image + position, length) < length) {
            complete = false;
            return Result();
        }
        // A positive run only moves the position, keeping the old bytes. With image AA BB CC DD,
        // the words 2 and -2 followed by 11 22 give AA BB 11 22.
        position += length;
    }
    return Result();
}

}  // namespace QvMeasSrv
