/*
 * Reads recorded samples from a stream buffer and keeps one current sample, as image bytes and a
 * time, for the caller to look at, copy or walk. Attach reads the head, sizes the image and puts
 * the time one cycle before the first sample; each Next then passes through ReadSample to a plain
 * record, an entry of a decompressed block, or a codec batch decoded at once and delivered sample
 * by sample. All three fill image_ and then the buffer table, which later size and data queries
 * use. Reading goes forward only, so a request for an earlier time starts over through Reset,
 * which attaches again. The range walks hand codec batches to the sink in runs and go sample by
 * sample elsewhere.
 */
#include "measlib/stream/aly_stream_image_reader.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>

#include "measlib/foundation/error_codes.h"
#include "measlib/foundation/transcoding_buf.h"
#include "measlib/stream/block_compression.h"
#include "measlib/stream/codec_sets.h"
#include "measlib/stream/dataset_samples.h"
#include "measlib/stream/lending_stream_buf.h"
#include "stream_io_internal.h"

namespace QvMeasSrv {

namespace {

// Time stamps step by the stream's cycle time, which comes from the file: a
// hostile value wraps the running time stamp (and the sample is judged by
// what follows) instead of overflowing a signed integer.
std::int64_t ImageWrapAdd(std::int64_t a, std::int64_t b) {
    return static_cast<std::int64_t>(static_cast<std::uint64_t>(a) + static_cast<std::uint64_t>(b));
}
// Puts the time one cycle before the first sample, so that the cycle added by the first read lands
// on it: first time 1000 and cycle 100 give 900, and the first read gives 1000 again.
std::int64_t ImageWrapSub(std::int64_t a, std::int64_t b) {
    return static_cast<std::int64_t>(static_cast<std::uint64_t>(a) - static_cast<std::uint64_t>(b));
}

using StreamIo::ReadValue;
using StreamIo::SeekBy;
using StreamIo::SeekTo;

std::string ImageNum(std::int64_t v) { return std::to_string(v); }

Result Corrupt(const std::string& message, const SourceLocation& where) {
    return Result::FromCodeString(ErrorCode::InvalidFormat, message, where);
}

// Holds the stream position and the current time stamp of a sample read and
// restores both unless the read delivered.
class ReadRollback {
  public:
    // The old time is copied here, so a read must create its rollback before it moves the time.
    ReadRollback(std::streambuf* stream, std::int64_t& timestamp)
        : guard_(stream), timestamp_(timestamp), saved_(timestamp) {}
    // Only the time is put back here; the stream position goes back when guard_ is destroyed right
    // after this body. A read can therefore return early at any step without cleaning up.
    ~ReadRollback() {
        if (!committed_)
            timestamp_ = saved_;
    }
    // Commits both halves together, so position and time cannot part. Call it last, when the image
    // and the buffer table are filled.
    void Commit() noexcept {
        guard_.Commit();
        committed_ = true;
    }

  private:
    StreamPositionGuard guard_;
    // A reference to the reader's own time, which must outlive this object; saved_ holds the value
    // to put back.
    std::int64_t& timestamp_;
    std::int64_t saved_;
    bool committed_ = false;
};

}  // namespace

AlyStreamImageReader::AlyStreamImageReader(const AlyStreamOptions& options) : AlyBaseReader(options) {}

// Clearing a vector keeps its storage, so a restart through Reset allocates little. The run
// buffers of WalkBatch are not touched: they depend on the stride, which WalkBatch checks itself.
void AlyStreamImageReader::ClearState() noexcept {
    currentTimestamp_ = 0;
    firstSample_ = true;
    currentIndex_ = 0;
    blockSampleCount_ = 0;
    blockNext_ = 0;
    blockCursor_ = 0;
    blockCompressedSize_ = 0;
    batchCount_ = 0;
    batchIndex_ = 0;
    setImageSizes_.clear();
    blobs_.clear();
    image_.clear();
    compressed_.clear();
    decompressed_.clear();
    scratch_.clear();
}

// Never shrinks the image, and added bytes are zero. Growth may move the storage, so a pointer
// from CurrentData does not outlive it.
Result AlyStreamImageReader::GrowImage(std::uint64_t size) {
    if (size > image_.size())
        image_.resize(size, 0);
    return Result();
}

// Reset comes through here too, with null options, so all state below is rebuilt at each restart.
// The order matters: state is cleared before the head is read, and the image is sized before a
// version 1.0 stream is counted by reading samples into it.
Result AlyStreamImageReader::Attach(std::streambuf* stream, std::uint32_t start, const AlyStreamOptions* options) {
    QV_TRY(AlyBaseReader::Attach(stream, start, options));
    if (stream_ == nullptr)
        return Result::FromCodeText(ErrorCode::InvalidState, "AlyStreamImageReader is not attached to a stream buffer.",
                                    QV_HERE);
    try {
        ClearState();
        QV_TRY(ReadHead());
        const std::vector<CodecDecoderSet*>& sets = options_.decoders;
        if (!sets.empty()) {
            for (const CodecDecoderSet* set : sets) {
                if (set == nullptr)
                    return Result::FromCodeText(ErrorCode::InvalidParameter, "Decoder pointer is null.", QV_HERE);
                if (!set->IsPrepared())
                    return Result::FromCodeText(ErrorCode::InvalidState, "Decoder is not built.", QV_HERE);
            }
            // The offsets tell where in the image the size and place of each further buffer are
            // stored; without them a blob could not be placed.
            if (options_.Offsets.empty() && options_.BlobBufferCount > 0)
                return Result::FromCodeText(ErrorCode::InvalidParameter, "Offsets required when BlobBufferCount > 0.",
                                            QV_HERE);
            // Buffer 0 is the image itself and needs no offset, every further buffer needs one.
            // One decoder set and two blob buffers make three buffers and so ask for two offsets.
            if (!options_.Offsets.empty() && sets.size() + options_.BlobBufferCount != options_.Offsets.size() + 1)
                return Result::FromCodeText(ErrorCode::InvalidParameter,
                                            "Total buffer count must equal Offsets.size() + 1.", QV_HERE);
            for (CodecDecoderSet* set : sets)
                set->ResetStates();
            blobs_.resize(options_.BlobBufferCount);
            // Kept in step with the decoder sets: entry k is the number of image bytes set k
            // writes. ClearState emptied the list, so a restart does not append a second copy.
            for (const CodecDecoderSet* set : sets)
                setImageSizes_.push_back(set->ImageSize());
        }
        // The image: the header's data size, raised to what decoder set 0
        // writes. The storage grows only as far as the stream can fill it.
        std::uint64_t size = head_.header.dataSize;
        if (!sets.empty())
            size = std::max<std::uint64_t>(size, setImageSizes_.front());
        imageSize_ = size;
        const std::int64_t end = StreamIo::EndPosition(*stream_);
        const std::uint64_t available = end > static_cast<std::int64_t>(FirstSamplePosition())
                                            ? static_cast<std::uint64_t>(end) - FirstSamplePosition()
                                            : 0;
        // Without decoders the header's size is only a claim: a data size of 1000 with 200 bytes
        // left reserves 200. The lower bound of 1 keeps the image from being empty just because
        // the stream holds no sample bytes.
        std::uint64_t reserve = size;
        if (sets.empty())  // block entries size the image per sample
            reserve = std::min<std::uint64_t>(size, std::max<std::uint64_t>(available, 1));
        else if (!sets.empty() && head_.header.dataSize > setImageSizes_.front() && head_.header.dataSize > available)
            return Corrupt(
                "Sample data size " + std::to_string(head_.header.dataSize) + " exceeds what the stream can hold.",
                QV_HERE);
        QV_TRY(GrowImage(reserve));
        // Reached when the header's data size is zero and no decoder set raises it.
        if (image_.empty())
            return Result::FromCodeText(ErrorCode::InvalidState, "Data image is empty.", QV_HERE);
        // Buffer 0 starts at offset 0 of the image. Its size is written again at each sample; the
        // entries after it come from FillBufferTable.
        buffers_.front() = BufferEntry{head_.header.dataSize, 0};

        // For compressed streams of version 1.0 the sample count and the end of the covered time
        // are worked out here, replacing what the head holds.
        const bool v10 = head_.header.versionMajor == 1 && head_.header.versionMinor == 0;
        if (head_.IsCompressed() && v10) {
            if ((options_.flags & AlyStreamOptions::kUnbounded) != 0) {
                // The cycle is the divisor below, so zero must be turned away first.
                if (head_.cycleTime == 0)
                    return Corrupt("Cycletime should not be 0 in case of format version 1.0.", QV_HERE);
                // Counts how many cycles fit between the covered start and the largest time, then
                // caps the result at 32 bits. Start 0 and cycle 1000000 give about 9.2e12 cycles,
                // so the count becomes 0xFFFFFFFF.
                const std::int64_t q = static_cast<std::int64_t>(static_cast<std::uint64_t>(INT64_MAX) -
                                                                 static_cast<std::uint64_t>(head_.ext.coveredStart)) /
                                       head_.cycleTime;
                head_.ext.sampleCount = q < 0xFFFFFFFFll ? static_cast<std::uint32_t>(q) : 0xFFFFFFFFu;
                // The last sample lies count - 1 cycles after the start. The arithmetic is
                // unsigned so that a large product wraps instead of overflowing a signed integer.
                head_.ext.coveredStop = static_cast<std::int64_t>(
                    static_cast<std::uint64_t>(head_.ext.coveredStart) +
                    static_cast<std::uint64_t>(static_cast<std::uint32_t>(head_.ext.sampleCount - 1)) *
                        static_cast<std::uint64_t>(head_.cycleTime));
            } else {
                // A bounded stream is counted by reading it through once, so attaching costs a
                // full pass over the samples.
                if (SeekTo(*stream_, FirstSamplePosition()) < 0)
                    return Result::FromCodeText(ErrorCode::InvalidState, "Stream contains no samples.", QV_HERE);
                head_.ext.sampleCount = 0;
                currentTimestamp_ = ImageWrapSub(GetFirstTimestamp(), head_.cycleTime);
                for (;;) {
                    // ReadSample is called instead of Next, because Next stops at the sample count
                    // that this loop is still finding. A failed read ends the count just as the
                    // end of the data does, and the samples before it stand.
                    ResultOr<bool> got = ReadSample();
                    if (!got.IsOk() || !*got)
                        break;
                    ++head_.ext.sampleCount;
                    head_.ext.coveredStop = currentTimestamp_;
                    // Stops before the 32-bit count would wrap to zero.
                    if (head_.ext.sampleCount == 0xFFFFFFFFu)
                        break;
                }
                // Undoes what the counting pass left behind. firstSample_ must be true again, or
                // the first real read would take a whole sample for changes against the last one
                // counted.
                currentTimestamp_ = 0;
                firstSample_ = true;
                currentIndex_ = 0;
                std::fill(image_.begin(), image_.end(), 0);
            }
            // With no samples the covered stop was never set by the count, so the last time stays
            // as the head gave it.
            if (head_.ext.sampleCount != 0)
                head_.lastTimestamp = head_.ext.coveredStop;
        }
        currentTimestamp_ = ImageWrapSub(GetFirstTimestamp(), head_.cycleTime);
        if (SeekTo(*stream_, FirstSamplePosition()) < 0)
            return Result::FromCodeText(ErrorCode::InvalidState, "Stream contains no samples.", QV_HERE);
        return Result();
    } catch (...) {
        // Allocation failures and other exceptions become a result here; none leaves Attach.
        return Result::FromCode(ErrorCode::Internal);
    }
}

// Gives memory back, where ClearState only empties it: clear alone keeps a vector's storage, hence
// the shrink and the assignments of new vectors. A run stride of zero makes the next WalkBatch set
// up its buffers anew.
void AlyStreamImageReader::Detach() {
    AlyBaseReader::Detach();
    runImages_.reset();
    runImagesBytes_ = 0;
    for (std::vector<std::uint8_t>* bytes : {&compressed_, &decompressed_, &scratch_}) {
        bytes->clear();
        bytes->shrink_to_fit();
    }
    runTimes_ = std::vector<std::int64_t>();
    runIndices_ = std::vector<std::uint32_t>();
    runStride_ = 0;
}

// Finds the last sample's time by decoding only the last batch. Whether that succeeds or fails,
// the reader is reset, so the caller's current sample is lost and the next read starts at the
// first sample.
ResultOr<std::int64_t> AlyStreamImageReader::ReadLastTime() {
    if (stream_ == nullptr || !LastTimeNeedsDecode())
        return GetLastTimestamp();
    const std::uint32_t count = GetSampleCount();
    const std::uint32_t batch = lastBatchSamples_;
    // A batch larger than the whole stream cannot be right, and the subtraction for the index
    // below would wrap.
    if (batch > count)
        return GetLastTimestamp();
    std::int64_t last = kAlyNoTime;
    try {
        if (SeekTo(*stream_, lastEntryAt_) >= 0) {
            // An empty batch makes ReadCodec read from the stream at the new position instead of
            // delivering what is left of the batch decoded before.
            batchCount_ = 0;
            batchIndex_ = 0;
            // ReadCodec refuses a batch larger than the samples left, so the index is set to leave
            // exactly this batch: 1000 samples with a last batch of 24 start at 976.
            currentIndex_ = count - batch;
            ResultOr<bool> got = ReadCodec();
            // The result of Reset is dropped on purpose: the decoding error is the one to report.
            if (!got.IsOk()) {
                (void)Reset();
                return std::move(got).TakeResult();
            }
            // The time is used only if the batch has the expected number of samples; otherwise the
            // known last time is returned below.
            if (*got && batchCount_ == batch)
                last = DecodedTime(*options_.decoders.front(), batch - 1);
        }
    } catch (...) {
        (void)Reset();
        return Result::FromCode(ErrorCode::Internal);
    }
    QV_TRY(Reset());
    if (last == kAlyNoTime || GetSampleCount() != count)
        return GetLastTimestamp();
    // Stored after Reset, because Reset reads the head again and would overwrite it.
    head_.lastTimestamp = last;
    return last;
}

Result AlyStreamImageReader::Reset() {
    if (stream_ == nullptr)
        return Result::FromCodeText(ErrorCode::InvalidState, "AlyStreamImageReader is not attached to a stream buffer.",
                                    QV_HERE);
    return Attach(stream_, start_, nullptr);
}

// currentIndex_ is the number of samples delivered and so the index of the next one. It moves only
// when a sample arrived; false means the end, an error means unusable data.
ResultOr<bool> AlyStreamImageReader::Next() {
    if (stream_ == nullptr || currentIndex_ == GetSampleCount())
        return false;
    try {
        ResultOr<bool> got = ReadSample();
        if (got.IsOk() && *got)
            ++currentIndex_;
        return got;
    } catch (...) {
        return Result::FromCode(ErrorCode::Internal);
    }
}

// Decoders come before the block flag: ReadCodec handles blocks itself, as its batches may lie
// inside them.
ResultOr<bool> AlyStreamImageReader::ReadSample() {
    if (!options_.decoders.empty())
        return ReadCodec();
    if (head_.HasSampleBlocks())
        return ReadFromBlock();
    return ReadDirect();
}

// Reads one record: a head with an optional time and an optional size, then the data. Running out
// of bytes gives false, and the rollback puts position and time back, so the same sample can be
// tried again.
ResultOr<bool> AlyStreamImageReader::ReadDirect() {
    ReadRollback rollback(stream_, currentTimestamp_);
    currentTimestamp_ = ImageWrapAdd(currentTimestamp_, head_.cycleTime);
    // Counts the head bytes not yet read, so that fields unknown here are skipped. A head of 16
    // bytes with time and size leaves 16 - 8 - 4 = 4 to skip.
    std::int64_t headLeft = head_.header.sampleHeadSize;
    if (HasSampleTimeStamp()) {
        std::int64_t t = 0;
        if (!ReadValue(*stream_, t))
            return false;
        // The stored time replaces the one stepped by the cycle, which serves streams without
        // sample times.
        currentTimestamp_ = head_.ToDcTime(t);
        headLeft -= 8;
    }
    if (head_.header.versionMajor == 1 && head_.header.versionMinor == 0 && currentTimestamp_ == 0)
        return Corrupt("Invalid Timestamp for sample.", QV_HERE);
    std::uint32_t size = head_.header.dataSize;
    if (head_.HasSampleDataSize()) {
        if (!ReadValue(*stream_, size))
            return false;
        headLeft -= 4;
    }
    if (headLeft > 0 && SeekBy(*stream_, headLeft) < 0)
        return false;
    // In a compressed stream the first sample is stored whole and each later one as changes to the
    // image before it. The image must therefore keep the previous sample until the decoder has
    // run.
    const bool delta = head_.IsCompressed() && !firstSample_;
    // The image grows only as far as the stream can fill it.
    const std::int64_t here = StreamIo::Tell(*stream_);
    const std::int64_t end = StreamIo::EndPosition(*stream_);
    const std::uint64_t remaining = here >= 0 && end > here ? static_cast<std::uint64_t>(end - here) : 0;
    // A change record can be much shorter than the image it yields, so the present image size is
    // allowed as well. With an image of 1000 bytes and 40 bytes left, a size of 1000 passes for a
    // change and is refused for a whole sample.
    const std::uint64_t fillable = delta ? std::max<std::uint64_t>(image_.size(), remaining) : remaining;
    if (size > fillable)
        return false;
    // Sets the image to exactly this sample's size; bytes that survive are the base of the
    // changes, added ones start at zero.
    image_.resize(size, 0);
    if (delta) {
        bool complete = true;
        QV_TRY(DeltaRleDecode(*stream_, image_.data(), size, complete));
        if (!complete)
            return false;
    } else if (StreamIo::Read(*stream_, image_.data(), size) < size) {
        return false;
    }
    buffers_.front().size = size;
    // Must follow the data, as the table is read out of the image just filled.
    QV_TRY(FillBufferTable());
    firstSample_ = false;
    rollback.Commit();
    return true;
}

// Loads the next block: reads its head, takes its body and leaves the plain bytes in decompressed_
// for ReadFromBlock or TakeBatchBytes. The block counters change only after everything worked, and
// the guard puts the stream back in front of the block otherwise.
ResultOr<bool> AlyStreamImageReader::ReadBlock() {
    StreamPositionGuard guard(stream_);
    const std::uint32_t headBytes = std::min<std::uint32_t>(SampleBlockHeadSize(), kAlyBlockHeadSize);
    // Fields that a shorter head does not have stay zero. A head longer than the known size is
    // skipped to its end, so the body is found at the right place.
    std::uint32_t fields[3] = {0, 0, 0};
    if (StreamIo::Read(*stream_, fields, headBytes) < headBytes)
        return false;
    if (SampleBlockHeadSize() > headBytes && SeekBy(*stream_, SampleBlockHeadSize() - headBytes) < 0)
        return false;
    const std::uint32_t compressedSize = fields[0];
    const std::uint32_t sampleCount = fields[1];
    const std::uint32_t uncompressedSize = fields[2];
    if (sampleCount == 0)
        return Corrupt("Block contains zero samples.", QV_HERE);
    // The body must be present in full before memory is taken for it, so a large size in the head
    // costs nothing.
    const std::int64_t here = StreamIo::Tell(*stream_);
    const std::int64_t end = StreamIo::EndPosition(*stream_);
    if (here < 0 || end < here || static_cast<std::uint64_t>(end - here) < compressedSize)
        return false;
    compressed_.resize(compressedSize);
    if (StreamIo::Read(*stream_, compressed_.data(), compressedSize) < compressedSize)
        return false;
    const std::uint32_t method = head_.BlockCompressionMethod();
    const std::uint32_t rawMethod = (head_.header.flags & AlyFlag::BlockMethodMask) >> AlyFlag::BlockMethodShift;
    if (rawMethod > 2)
        return Corrupt("Unknown block compression method: " + std::to_string(rawMethod) + ".", QV_HERE);
    // A block stored without compression is used as it is; the uncompressed size from its head
    // plays no part.
    if (method == 0) {
        decompressed_.assign(compressed_.begin(), compressed_.end());
    } else {
        // No method expands its input beyond these ratios.
        const std::uint64_t ratio = method == 1 ? 255 : 1032;
        // The extra 64 leaves room for very small blocks. At method 1, 100 compressed bytes may
        // claim up to 100 * 255 + 64 = 25564 bytes.
        if (uncompressedSize > static_cast<std::uint64_t>(compressedSize) * ratio + 64)
            return Corrupt("Block uncompressed size " + std::to_string(uncompressedSize) + " exceeds what " +
                               std::to_string(compressedSize) + " compressed bytes can hold.",
                           QV_HERE);
        decompressed_.resize(uncompressedSize);
        // Goes in as the room available and comes back as the bytes written. The buffer is then
        // cut to that number, so the entry checks work against real data and not against the
        // head's claim.
        std::uint64_t produced = uncompressedSize;
        Result result = method == 1
                            ? lz4_.Decompress(compressed_.data(), compressedSize, decompressed_.data(), &produced)
                            : deflate_.Decompress(compressed_.data(), compressedSize, decompressed_.data(), &produced);
        if (!result.IsOk())
            return Result::FromCodeTextCause(ErrorCode::InvalidData, "Block decompression failed.", result, QV_HERE);
        decompressed_.resize(produced);
    }
    blockSampleCount_ = sampleCount;
    blockCompressedSize_ = compressedSize;
    blockNext_ = 0;
    blockCursor_ = 0;
    guard.Commit();
    return true;
}

// Takes the next entry from the decompressed block and loads a new block when the current one is
// used up. The bytes lie in memory, so no rollback object is needed: time and cursor are moved
// only after the entry has passed its checks.
ResultOr<bool> AlyStreamImageReader::ReadFromBlock() {
    const std::int64_t saved = currentTimestamp_;
    if (blockNext_ >= blockSampleCount_) {
        ResultOr<bool> got = ReadBlock();
        if (!got.IsOk() || !*got)
            return got;
    }
    const std::uint64_t headSize = head_.header.sampleHeadSize;
    // The cursor moves only past entries that fitted, so this does not wrap. The head is checked
    // against it first, which keeps left - headSize below from wrapping too.
    const std::uint64_t left = decompressed_.size() - blockCursor_;
    if (left < headSize)
        return Corrupt("Sample entry reaches past the end of its block.", QV_HERE);
    const std::uint8_t* entry = decompressed_.data() + blockCursor_;
    std::int64_t t = ImageWrapAdd(currentTimestamp_, head_.cycleTime);
    std::uint64_t offset = 0;
    if (HasSampleTimeStamp()) {
        t = head_.ToDcTime(StreamIo::LoadLe<std::int64_t>(entry));
        offset = 8;
    }
    std::uint64_t size = head_.header.dataSize;
    if (head_.HasSampleDataSize()) {
        // The size field follows the time if there is one: with a time it ends at byte 12, so a
        // head of 10 bytes is refused.
        if (offset + 4 > headSize)
            return Corrupt("Sample entry reaches past the end of its block.", QV_HERE);
        size = StreamIo::LoadLe<std::uint32_t>(entry + offset);
    }
    if (size > left - headSize) {
        currentTimestamp_ = saved;
        return Corrupt("Sample entry reaches past the end of its block.", QV_HERE);
    }
    image_.resize(size, 0);
    if (size != 0)
        std::memcpy(image_.data(), entry + headSize, size);
    // The time is held in a local until here, so an entry refused above leaves the current time
    // alone.
    currentTimestamp_ = t;
    buffers_.front().size = static_cast<std::uint32_t>(size);
    QV_TRY(FillBufferTable());
    // Entries lie directly behind each other, so head plus data leads to the next one.
    blockCursor_ += headSize + size;
    ++blockNext_;
    firstSample_ = false;
    return true;
}

// Hands out the next count bytes from the block, from memory the stream buffer lends, or from
// scratch_, and moves past them. The pointer may lead into scratch_, which the next call
// overwrites or moves, so callers must finish with the bytes before they ask for more.
bool AlyStreamImageReader::TakeBatchBytes(std::uint64_t count, const std::uint8_t*& bytes) {
    if (head_.HasSampleBlocks()) {
        if (decompressed_.size() - blockCursor_ < count)
            return false;
        bytes = decompressed_.data() + blockCursor_;
        blockCursor_ += count;
        return true;
    }
    const std::int64_t here = StreamIo::Tell(*stream_);
    const std::int64_t end = StreamIo::EndPosition(*stream_);
    if (here < 0 || end < here || static_cast<std::uint64_t>(end - here) < count)
        return false;
    // Bytes the stream buffer holds are taken where they lie.
    if (auto* lender = dynamic_cast<LendingStreamBuf*>(stream_)) {
        if (const std::uint8_t* lent = lender->Lend(count)) {
            bytes = lent;
            return true;
        }
    }
    // The buffer only grows: a resize to a smaller size and back would fill
    // the bytes between with zeros that the read overwrites, at every batch.
    if (scratch_.size() < count)
        scratch_.resize(count);
    if (StreamIo::Read(*stream_, scratch_.data(), count) < count)
        return false;
    bytes = scratch_.data();
    return true;
}

// Delivers the next sample of the batch already decoded, or reads and decodes a new batch and
// delivers its first. batchIndex_ is one past the current sample throughout. A batch is a head,
// one chunk per decoder set and then one chunk per blob buffer.
ResultOr<bool> AlyStreamImageReader::ReadCodec() {
    const std::vector<CodecDecoderSet*>& sets = options_.decoders;
    // No stream access here. The index moves last, so a delivery that fails does not pass over its
    // sample.
    if (batchIndex_ < batchCount_) {
        QV_TRY(DeliverBatchSample(batchIndex_));
        if (options_.timeFromCodec != 0)
            currentTimestamp_ = DecodedTime(*sets.front(), batchIndex_);
        else
            currentTimestamp_ = ImageWrapAdd(currentTimestamp_, head_.cycleTime);
        ++batchIndex_;
        return true;
    }
    // A batch read straight from the stream rolls back at the end of the
    // data; inside a block, whose body is complete, a batch that does not
    // hold what it claims is corrupt.
    const bool blocks = head_.HasSampleBlocks();
    // Created only for batches read from the stream itself; inside a block the position of the
    // stream does not change while a batch is taken.
    std::optional<ReadRollback> rollback;
    if (!blocks)
        rollback.emplace(stream_, currentTimestamp_);
    if (blocks && blockNext_ >= blockSampleCount_) {
        ResultOr<bool> got = ReadBlock();
        if (!got.IsOk() || !*got)
            return got;
    }
    auto endOfData = [&]() -> ResultOr<bool> {
        if (blocks)
            return Corrupt("Codec batch reaches past the end of its block.", QV_HERE);
        return false;
    };
    // Batch head.
    const std::uint64_t headSize = head_.header.sampleHeadSize;
    const std::uint8_t* head = nullptr;
    if (!TakeBatchBytes(headSize, head))
        return endOfData();
    currentTimestamp_ = ImageWrapAdd(currentTimestamp_, head_.cycleTime);
    // The head's time belongs to the batch's first sample. Later ones take theirs from the codec
    // or add the cycle.
    if (HasSampleTimeStamp())
        currentTimestamp_ = head_.ToDcTime(StreamIo::LoadLe<std::int64_t>(head));
    // Each batch is decoded on its own, without anything carried over from the one before. That is
    // what lets ReadLastTime start at the last batch.
    for (CodecDecoderSet* set : sets)
        set->ResetStates();
    // The comparison keeps the subtraction from wrapping when the index has reached the count.
    const std::uint64_t remainingSamples = GetSampleCount() > currentIndex_ ? GetSampleCount() - currentIndex_ : 0;
    std::uint64_t batch = 0;
    for (std::size_t s = 0; s < sets.size(); ++s) {
        CodecDecoderSet& set = *sets[s];
        const std::uint8_t* chunkHead = nullptr;
        if (!TakeBatchBytes(8, chunkHead))
            return endOfData();
        // Each chunk starts with its byte count and its sample count, four bytes each. Both are
        // loaded before the next take, which may overwrite the memory behind the pointer.
        const std::uint32_t bytes = StreamIo::LoadLe<std::uint32_t>(chunkHead);
        const std::uint32_t count = StreamIo::LoadLe<std::uint32_t>(chunkHead + 4);
        if (s == 0) {
            if (count == 0)
                return Corrupt("Codec batch contains zero samples.", QV_HERE);
            if (count > remainingSamples)
                return Corrupt("Codec batch of " + std::to_string(count) + " samples exceeds the " +
                                   std::to_string(remainingSamples) + " samples left in the stream.",
                               QV_HERE);
            batch = count;
        } else if (count != batch) {
            // One index picks the sample in all sets at delivery, so all chunks of a batch must
            // hold the same number of samples.
            return Corrupt("Codec chunk of buffer " + std::to_string(s) + " holds " + std::to_string(count) +
                               " samples, its batch " + std::to_string(batch) + ".",
                           QV_HERE);
        }
        const std::uint8_t* data = nullptr;
        if (!TakeBatchBytes(bytes, data))
            return endOfData();
        if (set.BatchSize() < count) {
            // What the chunk can make the reader allocate: its bytes times
            // the largest expansion, at least the floor, at most the limit.
            const double perSample = static_cast<double>(set.BytesPerSample());
            const double limit =
                std::min<double>(static_cast<double>(kAlyMaxDecodedBatchBytes),
                                 std::max({static_cast<double>(bytes) * static_cast<double>(kAlyCodecBatchExpansion),
                                           static_cast<double>(kAlyMinDecodedBatchBytes), 64.0 * perSample}));
            if (static_cast<double>(count) * perSample > limit)
                return Result::FromCodeString(
                    ErrorCode::Overflow,
                    "Codec batch of " + std::to_string(count) + " samples exceeds the decoding limit.", QV_HERE);
            if (!set.Prepare(count))
                return Result::FromCodeString(
                    ErrorCode::OutOfMemory,
                    "Failed to resize decoder batch to " + std::to_string(count) + " data points.", QV_HERE);
            // The larger batch also starts from fresh decoder states, like those reset before the
            // loop.
            set.ResetStates();
        }
        BitStreamReader reader(data, bytes);
        set.DecodeBatch(reader, count);
        // The flag is looked at once after the whole chunk, not at every value. The decoded values
        // are dropped, as batchCount_ is not set yet.
        if (reader.overrun)
            return Corrupt("Codec data of buffer " + std::to_string(s) + " ends before its values.", QV_HERE);
    }
    for (std::size_t j = 0; j < blobs_.size(); ++j) {
        const std::uint8_t* blobHead = nullptr;
        if (!TakeBatchBytes(8, blobHead))
            return endOfData();
        // Only the first four of the eight head bytes are used, as the blob's size. A size above
        // the limit ends the read in the same way as missing data.
        const std::uint32_t size = StreamIo::LoadLe<std::uint32_t>(blobHead);
        if (size > options_.blobLimit)
            return endOfData();
        const std::uint8_t* bytes = nullptr;
        if (!TakeBatchBytes(size, bytes))
            return endOfData();
        // Copied, because the bytes may lie in scratch_ and have to last for the whole batch.
        blobs_[j].bytes.assign(bytes, bytes + size);
        blobs_[j].size = size;
    }
    // Samples take their parts of a blob one after another from the front, so with blobs a batch
    // must be delivered in order, each sample once.
    for (Blob& blob : blobs_)
        blob.cursor = 0;
    // Set only after all chunks were decoded. Until then the old index is still at or past the old
    // count, so a failed batch is not delivered by the next call.
    batchCount_ = batch;
    batchIndex_ = 0;
    QV_TRY(DeliverBatchSample(0));
    // Here the block's count is used up by batches and not by samples: one step for a batch,
    // however many samples it holds.
    if (blocks)
        ++blockNext_;
    batchIndex_ = 1;
    firstSample_ = false;
    if (rollback)
        rollback->Commit();
    return true;
}

// Builds the full image of one decoded sample: the fixed part from set 0, then the dynamic buffers
// from the other sets, then those from the blobs. The table must be filled in between, since it is
// read from the fixed part and says where the rest goes.
Result AlyStreamImageReader::DeliverBatchSample(std::uint64_t index) {
    const std::vector<CodecDecoderSet*>& sets = options_.decoders;
    QV_TRY(GrowImage(imageSize_));
    // Cuts off what the dynamic buffers of the sample before had added, so each sample starts from
    // the same size.
    image_.resize(std::max<std::uint64_t>(imageSize_, setImageSizes_.front()));
    sets.front()->CopySample(index, image_.data());
    buffers_.front().size = head_.header.dataSize;
    QV_TRY(FillBufferTable());
    // Dynamic buffers may not reach beyond the image and one blob limit per
    // buffer; what lies beyond has no data behind it.
    auto limitFor = [&](std::size_t k) { return imageSize_ + static_cast<std::uint64_t>(k) * options_.blobLimit; };
    for (std::size_t k = 1; k < sets.size(); ++k) {
        if (k >= buffers_.size())
            break;
        const BufferEntry entry = buffers_[k];
        // Size zero means that this sample does not have the buffer; its decoded value is left
        // out.
        if (entry.size == 0)
            continue;
        if (entry.offset > limitFor(k))
            return Corrupt("Dynamic buffer " + std::to_string(k) + " lies at offset " + std::to_string(entry.offset) +
                               " beyond its limit.",
                           QV_HERE);
        // Room is made for all the bytes the set writes and not just for the entry's size, because
        // the copy below always takes the set's full size.
        QV_TRY(GrowImage(static_cast<std::uint64_t>(entry.offset) + setImageSizes_[k]));
        std::vector<std::uint8_t> decoded(setImageSizes_[k]);
        sets[k]->CopySample(index, decoded.data());
        std::memcpy(image_.data() + entry.offset, decoded.data(), decoded.size());
    }
    for (std::size_t j = 0; j < blobs_.size(); ++j) {
        // Blob buffers come after the buffers of the decoder sets: with two sets, blobs 0 and 1
        // are buffers 2 and 3.
        const std::size_t b = sets.size() + j;
        if (b >= buffers_.size())
            break;
        const BufferEntry entry = buffers_[b];
        if (entry.size == 0)
            continue;
        Blob& blob = blobs_[j];
        // The sizes of a batch's samples must together fit the blob. With 100 bytes stored and 90
        // used, a part of 20 is refused.
        if (blob.cursor + entry.size > blob.size)
            return Result::FromCodeString(ErrorCode::InvalidData,
                                          "Blob buffer " + std::to_string(j) + " cursor overflow: offset " +
                                              std::to_string(blob.cursor) + " + size " + std::to_string(entry.size) +
                                              " exceeds storage " + std::to_string(blob.size) + ".",
                                          QV_HERE);
        if (entry.offset > limitFor(b))
            return Corrupt("Dynamic buffer " + std::to_string(b) + " lies at offset " + std::to_string(entry.offset) +
                               " beyond its limit.",
                           QV_HERE);
        QV_TRY(GrowImage(static_cast<std::uint64_t>(entry.offset) + entry.size));
        std::memcpy(image_.data() + entry.offset, blob.bytes.data() + blob.cursor, entry.size);
        // Moves only for samples that have the buffer, so empty ones take nothing from the blob.
        blob.cursor += entry.size;
    }
    return Result();
}

// Runs bypass DeliverBatchSample, so they are allowed only where an image is nothing but the
// output of one set: no blobs and no dynamic buffers. There must also be a current sample inside a
// decoded batch, as WalkBatch starts from it.
bool AlyStreamImageReader::BatchRunsPossible() const noexcept {
    return options_.decoders.size() == 1 && blobs_.empty() && buffers_.size() == 1 && head_.header.dataSize != 0 &&
           !setImageSizes_.empty() && !firstSample_ && batchIndex_ >= 1 && batchIndex_ <= batchCount_;
}

// Tells whether the decoded times from sample first on are t, t + cycle, t + 2 * cycle and so on.
// WalkBatch can then compute the range and the times instead of looking at every sample. False
// just leads to its slower loop.
bool AlyStreamImageReader::TimesRiseByTheCycle(const CodecDecoderSet& set, std::uint64_t first,
                                               std::int64_t t) const noexcept {
    const std::uint8_t* times = set.SlotValues(0);
    if (times == nullptr || set.Slots().empty() || set.Slots()[0].byteWidth != 8)
        return false;
    // No samples left, so there is nothing that could break the pattern.
    if (first >= batchCount_)
        return true;
    const auto cycle = static_cast<std::uint64_t>(head_.cycleTime);
    const bool dcTime = head_.HasFlag(AlyFlag::DcTime);
    if (!dcTime && cycle % 100u != 0) {
        // A cycle of no whole 100-ns units: each time converted.
        auto expected = static_cast<std::uint64_t>(t);
        bool same = true;
        for (std::uint64_t i = first; i < batchCount_; ++i, expected += cycle) {
            std::int64_t got;
            std::memcpy(&got, times + 8 * i, 8);
            same &= static_cast<std::uint64_t>(AlyFileTimeToDcTime(got)) == expected;
        }
        return same;
    }
    // The stream's own times rise by the cycle in its own units where each
    // differs from the one before by that step: the conversion to DC time
    // is linear (modulo 2^64), so the DC times then rise by the cycle from
    // the first. The differences are independent of one another: two at a
    // time, no running expectation.
    const std::uint64_t step = dcTime ? cycle : cycle / 100u;
    const std::uint8_t* p = times + 8 * first;
    const std::uint64_t n = batchCount_ - first;
    std::int64_t start;
    std::memcpy(&start, p, 8);
    // The differences say nothing about where the times start, so the first one is compared on its
    // own.
    if ((dcTime ? start : AlyFileTimeToDcTime(start)) != t)
        return false;
    using Two [[gnu::vector_size(16)]] = std::uint64_t;
    const Two steps = {step, step};
    Two off = {0, 0};
    std::uint64_t j = 1;
    // Each round checks four differences. With n = 6 the first round covers 1 to 4 and reads
    // values 0 to 4; the loop after it takes number 5. The condition keeps the loads within the n
    // values.
    for (; j + 4 <= n; j += 4) {
        Two a, b, c, d;
        std::memcpy(&a, p + 8 * j, 16);
        std::memcpy(&b, p + 8 * (j - 1), 16);
        std::memcpy(&c, p + 8 * (j + 2), 16);
        std::memcpy(&d, p + 8 * (j + 1), 16);
        // An equal difference gives zero, another one leaves bits that the OR keeps: 10001 against
        // a step of 10000 leaves 1. One test at the end then stands for all samples, without a
        // branch per sample.
        off |= ((a - b) ^ steps) | ((c - d) ^ steps);
    }
    std::uint64_t rest = off[0] | off[1];
    for (; j < n; ++j) {
        std::uint64_t a, b;
        std::memcpy(&a, p + 8 * j, 8);
        std::memcpy(&b, p + 8 * (j - 1), 8);
        rest |= (a - b) ^ step;
    }
    return rest == 0;
}

// Makes a later sample of the same batch current, so index, time and image agree again after a
// run. With sample 3 current and index 10, currentIndex_ grows by 7 and batchIndex_ becomes 11.
// The time comes from the caller, who has already worked it out.
Result AlyStreamImageReader::MoveInBatch(std::uint64_t index, std::int64_t t) {
    const std::uint64_t current = batchIndex_ - 1;
    if (index == current)
        return Result();
    currentIndex_ += static_cast<std::uint32_t>(index - current);
    batchIndex_ = index + 1;
    currentTimestamp_ = t;
    return DeliverBatchSample(index);
}

// Walks the rest of the decoded batch from the current sample on and gives the samples of the
// range to the sink in runs. limit is compared with done, which carries the caller's total in and
// out. k counts towards step: a sample is taken when they are equal, so step 3 starting at k = 3
// takes samples 0, 3 and 6. On return the last sample visited, or the one the sink stopped at, is
// current.
ResultOr<bool> AlyStreamImageReader::WalkBatch(std::int64_t from, std::int64_t to, std::uint64_t limit,
                                               std::int32_t step, std::int64_t& k, std::uint64_t& done,
                                               IDataSink& sink) {
    const CodecDecoderSet& set = *options_.decoders.front();
    const std::uint64_t first = batchIndex_ - 1;
    const std::uint64_t stride = std::max<std::uint64_t>(imageSize_, setImageSizes_.front());
    // Runs of about 64 KiB: the images stay in the cache while the sink
    // takes them, and the memory does not grow with the batch.
    constexpr std::uint64_t kRunBytes = 64u << 10;
    // A stride of 48 bytes gives 1365 samples per run. A stride above 64 KiB gives zero by
    // division, so at least one sample is taken, and never more than the batch has left.
    const std::uint64_t capacity = std::min(std::max<std::uint64_t>(1, kRunBytes / stride), batchCount_ - first);
    // At step 1 every sample of the range is taken: a run holds samples one
    // after another, copied from its first index on (no index list).
    const bool everyOne = step == 1 && k == 1;
    // Where one slot's decoded values are the images, a run of samples one
    // after another is handed on where they lie.
    std::uint64_t slotStride = 0;
    const std::uint8_t* const slotImages = everyOne ? set.ImageSlotValues(head_.header.dataSize, slotStride) : nullptr;
    try {
        // Bytes no slot writes stay zero, as in the image of a single sample.
        // Where every byte of an image comes from a slot, nothing is zeroed.
        if (runStride_ != stride) {
            runImages_.reset();
            runImagesBytes_ = 0;
            runStride_ = stride;
        }
        if (slotImages == nullptr && runImagesBytes_ < capacity * stride) {
            const std::uint64_t bytes = capacity * stride;
            runImages_.reset();
            // The size is set to zero before the allocation, so if that throws, the size still
            // matches the empty pointer.
            runImagesBytes_ = 0;
            runImages_.reset(new std::uint8_t[static_cast<std::size_t>(bytes)]);
            runImagesBytes_ = bytes;
            // New memory is not initialised, so it is zeroed once here. Later runs at the same
            // stride write the same places again and leave the zeros in between as they are.
            if (!set.FillsImages(head_.header.dataSize, stride))
                std::memset(runImages_.get(), 0, static_cast<std::size_t>(bytes));
        }
        // Samples one after another are no index list.
        if (!everyOne && runIndices_.size() < capacity)
            runIndices_.resize(capacity);
    } catch (...) {
        return Result::FromCodeText(ErrorCode::OutOfMemory, "Failed to allocate the images of a sample run.", QV_HERE);
    }
    // Times decoded into the images' first bytes are read there: the run
    // lists no times. The current sample's time is the reader's own (a
    // batch's first from its head): only where it is the decoded one. The
    // images hold the stream's own times, which are DC times only in a DC
    // time stream.
    const bool stampsInImages = options_.timeFromCodec != 0 && slotImages == nullptr &&
                                head_.HasFlag(AlyFlag::DcTime) && set.TimesInImages(head_.header.dataSize) &&
                                set.SampleTime(first) == currentTimestamp_;
    // The list of the run's times, for runs that carry neither the cycle
    // nor their stamps.
    const auto listTimes = [&]() -> Result {
        if (stampsInImages || runTimes_.size() >= capacity)
            return Result();
        try {
            runTimes_.resize(capacity);
        } catch (...) {
            return Result::FromCodeText(ErrorCode::OutOfMemory, "Failed to allocate the times of a sample run.",
                                        QV_HERE);
        }
        return Result();
    };
    std::uint64_t held = 0;
    std::uint64_t runFirst = 0;
    // Runs whose times rise by the cycle carry their first time and the
    // cycle instead of a list of times.
    bool cycleRun = false;
    std::int64_t runTime0 = 0;
    // Gives the samples collected to the sink. Callers must have added held to done before,
    // because a stop takes part of it off again.
    auto flush = [&]() -> ResultOr<bool> {
        ImageRun run;
        if (slotImages != nullptr) {
            run.data = slotImages + runFirst * slotStride;
            run.stride = slotStride;
        } else {
            if (everyOne)
                set.CopySampleRange(runFirst, held, runImages_.get(), stride, head_.header.dataSize);
            else
                set.CopySamples(runIndices_.data(), held, runImages_.get(), stride, head_.header.dataSize);
            run.data = runImages_.get();
            run.stride = stride;
        }
        run.size = head_.header.dataSize;
        // A run says its times in one of three ways: first time and cycle, stamps inside the
        // images, or a list. The list is filled only when neither of the others holds.
        if (cycleRun) {
            run.firstTime = runTime0;
            run.cycle = head_.cycleTime;
        } else if (stampsInImages) {
            run.stamps = run.data;
        } else {
            run.times = runTimes_.data();
        }
        run.count = held;
        std::uint64_t taken = 0;
        ResultOr<bool> answer = sink.WriteRun(run, taken);
        if (!answer.IsOk() || !*answer) {
            // The sample the sink stopped at is current and not counted.
            taken = std::min<std::uint64_t>(std::max<std::uint64_t>(taken, 1), held);
            // Counts only the samples before the one the sink stopped at. With 10 held and taken
            // at 4, done goes down by 7, leaving 3 counted, and the run's sample number 3 becomes
            // current.
            done -= held - (taken - 1);
            QV_TRY(MoveInBatch(everyOne ? runFirst + taken - 1 : runIndices_[taken - 1], run.Time(taken - 1)));
            return answer;
        }
        held = 0;
        return true;
    };
    // The decoded sample times (CodecDecoderSet::SampleTime), read in place,
    // in the stream's own time base.
    const std::uint8_t* times = options_.timeFromCodec != 0 ? set.SlotValues(0) : nullptr;
    const bool fileTimes = !head_.HasFlag(AlyFlag::DcTime);
    const std::uint64_t timeStride = times != nullptr ? set.Slots()[0].byteWidth : 0;
    const bool fromCodec = options_.timeFromCodec != 0;
    std::int64_t t = currentTimestamp_;
    std::uint64_t last = first;
    std::int64_t lastTime = t;
    if (everyOne) {
        // Runs of the samples one after another within the range: a run ends
        // at the capacity, at the limit, or where a sample lies before the
        // range again (a stream's times are not trusted to rise).
        const std::int64_t cycle = head_.cycleTime;
        std::int64_t span = 0;
        std::int64_t lastOfBatch = 0;
        // The last time of the batch is worked out with overflow checks first, so none of the
        // times computed below can wrap. A cycle of zero or less goes to the loop.
        if (cycle > 0 && !__builtin_mul_overflow(static_cast<std::int64_t>(batchCount_ - 1 - first), cycle, &span) &&
            !__builtin_add_overflow(t, span, &lastOfBatch) && (!fromCodec || TimesRiseByTheCycle(set, first, t))) {
            // Times that rise by the cycle: the samples before the range,
            // those up to its end and the runs follow from the first time.
            const std::int64_t t0 = t;
            const auto cycleU = static_cast<std::uint64_t>(cycle);
            const std::uint64_t count = batchCount_ - first;
            std::uint64_t skip = 0;
            if (t0 < from) {
                const std::uint64_t gap = static_cast<std::uint64_t>(from) - static_cast<std::uint64_t>(t0);
                // The number of samples before the range, rounded up. For t0 = 1000, cycle 100 and
                // from = 1250 the gap of 250 gives 2 + 1 = 3, so the first sample taken is at
                // 1300.
                skip = std::min(count, gap / cycleU + (gap % cycleU != 0 ? 1 : 0));
            }
            // The number of samples not after the range. With t0 = 1000, cycle 100 and to = 1600
            // it is 600 / 100 + 1 = 7, so samples 0 to 6 are visited and, with a skip of 3,
            // samples 3 to 6 are taken.
            const std::uint64_t upto =
                t0 > to
                    ? 0
                    : std::min(count, (static_cast<std::uint64_t>(to) - static_cast<std::uint64_t>(t0)) / cycleU + 1);
            std::uint64_t visited = upto;
            if (skip < upto) {
                // At least one sample, as the loop takes one before it looks at the limit.
                const std::uint64_t room = done < limit ? limit - done : 1;
                const std::uint64_t takeEnd = skip + std::min(upto - skip, room);
                cycleRun = true;
                for (std::uint64_t j = skip; j < takeEnd;) {
                    const std::uint64_t n = std::min(capacity, takeEnd - j);
                    runTime0 = static_cast<std::int64_t>(static_cast<std::uint64_t>(t0) + j * cycleU);
                    runFirst = first + j;
                    held = n;
                    done += n;
                    ResultOr<bool> answer = flush();
                    if (!answer.IsOk() || !*answer)
                        return answer;
                    j += n;
                }
                // A limit can end the walk before the range does; the last sample taken then
                // becomes current and not the last one of the range.
                visited = takeEnd;
            }
            // Zero means that even the current sample lies after the range; last still names it,
            // and the move does nothing.
            if (visited != 0) {
                last = first + visited - 1;
                lastTime = static_cast<std::int64_t>(static_cast<std::uint64_t>(t0) + (visited - 1) * cycleU);
            }
            QV_TRY(MoveInBatch(last, lastTime));
            return true;
        }
        QV_TRY(listTimes());
        std::int64_t* const out = runTimes_.data();
        bool end = false;
        std::uint64_t i = first;
        // Each turn collects one run. The inner loop leaves i at the first sample not yet looked
        // at, so no sample is visited twice.
        while (!end && i < batchCount_) {
            std::uint64_t n = 0;
            std::uint64_t start = i;
            for (; i < batchCount_; ++i) {
                if (i != first) {
                    if (!fromCodec)
                        t = ImageWrapAdd(t, cycle);
                    else if (times != nullptr) {
                        std::memcpy(&t, times + timeStride * i, 8);
                        if (fileTimes)
                            t = AlyFileTimeToDcTime(t);
                    } else
                        t = 0;
                }
                // A sample after the range is not visited: it stays in the batch, and the caller's
                // Next makes it current and ends the caller's loop.
                if (t > to) {
                    end = true;
                    break;
                }
                last = i;
                lastTime = t;
                if (t < from) {
                    // The run must hold neighbours only, so a sample before the range closes it.
                    // That sample has been looked at, hence the step past it.
                    if (n != 0) {
                        ++i;
                        break;
                    }
                    continue;
                }
                if (n == 0)
                    start = i;
                if (!stampsInImages)
                    out[n] = t;
                ++n;
                if (n == capacity || done + n >= limit) {
                    ++i;
                    break;
                }
            }
            // Nothing was collected: either the range ended or the batch did, and the loop
            // condition tells which.
            if (n == 0)
                continue;
            runFirst = start;
            held = n;
            done += n;
            ResultOr<bool> answer = flush();
            if (!answer.IsOk() || !*answer)
                return answer;
            end = end || done >= limit;
        }
        QV_TRY(MoveInBatch(last, lastTime));
        return true;
    }
    QV_TRY(listTimes());
    for (std::uint64_t i = first; i < batchCount_; ++i) {
        if (i != first) {
            if (!fromCodec) {
                t = ImageWrapAdd(t, head_.cycleTime);
            } else if (times != nullptr) {
                std::memcpy(&t, times + timeStride * i, 8);
                if (fileTimes)
                    t = AlyFileTimeToDcTime(t);
            } else {
                t = 0;
            }
        }
        if (t > to)
            break;
        last = i;
        lastTime = t;
        if (t < from)
            continue;
        // The thinned walk lists the index of each sample taken, because they are not neighbours;
        // CopySamples gathers them by that list.
        if (k == step) {
            runIndices_[held] = static_cast<std::uint32_t>(i);
            if (!stampsInImages)
                runTimes_[held] = t;
            ++held;
            ++done;
            k = 0;
            if (held == capacity) {
                ResultOr<bool> answer = flush();
                if (!answer.IsOk() || !*answer)
                    return answer;
            }
        }
        ++k;
        // Checked after k has moved, so the count towards the next sample is right when the caller
        // goes on.
        if (done >= limit)
            break;
    }
    if (held != 0) {
        ResultOr<bool> answer = flush();
        if (!answer.IsOk() || !*answer)
            return answer;
    }
    // Also moves over samples that were looked at but not taken, so the caller's Next goes on
    // behind them.
    QV_TRY(MoveInBatch(last, lastTime));
    return true;
}

// Reads size and offset of each buffer after the first from the image, at the places given by the
// offsets. A slot is two 16-bit values, or two 32-bit values with the wide flag, size first. With
// a single buffer there is nothing to do.
Result AlyStreamImageReader::FillBufferTable() {
    const bool wide = (options_.flags & AlyStreamOptions::kWideDynamicInfo) != 0;
    const std::uint64_t slot = wide ? 8 : 4;
    for (std::size_t i = 0; i + 1 < buffers_.size(); ++i) {
        const std::uint64_t at = options_.Offsets[i];
        // Only the slot itself must lie in the image: a narrow one at offset 12 needs 16 bytes.
        // Where the entry points to is checked by those who use it.
        if (at + slot > image_.size())
            return Corrupt("Dynamic info slot at offset " + std::to_string(at) + " lies outside the sample image.",
                           QV_HERE);
        if (wide)
            buffers_[i + 1] = BufferEntry{StreamIo::LoadLe<std::uint32_t>(&image_[at]),
                                          StreamIo::LoadLe<std::uint32_t>(&image_[at + 4])};
        else
            buffers_[i + 1] = BufferEntry{StreamIo::LoadLe<std::uint16_t>(&image_[at]),
                                          StreamIo::LoadLe<std::uint16_t>(&image_[at + 2])};
    }
    return Result();
}

ResultOr<std::uint32_t> AlyStreamImageReader::SampleSize(std::uint32_t bufferIndex) {
    if (bufferIndex >= buffers_.size())
        return Result::FromCodeText(ErrorCode::OutOfRange, "Buffer index out of range.", QV_HERE);
    return buffers_[bufferIndex].size;
}

// Returns zero for an unknown buffer, where SampleSize reports an error.
std::uint32_t AlyStreamImageReader::CurrentSize(std::uint32_t bufferIndex) {
    return bufferIndex < buffers_.size() ? buffers_[bufferIndex].size : 0;
}

const std::uint8_t* AlyStreamImageReader::CurrentData(std::uint32_t bufferIndex) {
    if (bufferIndex >= buffers_.size())
        return nullptr;
    const BufferEntry& entry = buffers_[bufferIndex];
    // Comparing the offset first keeps the subtraction from wrapping. An entry that does not lie
    // fully inside the image gives null, as an empty one does. The pointer is good only until the
    // next read changes the image.
    if (entry.size == 0 || entry.offset > image_.size() || image_.size() - entry.offset < entry.size)
        return nullptr;
    return image_.data() + entry.offset;
}

Result AlyStreamImageReader::Read(void* destination, std::uint32_t destinationSize, std::int64_t* timestamp,
                                  std::uint32_t bufferIndex) {
    if (bufferIndex >= buffers_.size())
        return Result::FromCodeString(ErrorCode::OutOfRange,
                                      "Buffer index " + std::to_string(bufferIndex) +
                                          " exceeds available buffer count " + std::to_string(buffers_.size()) + ".",
                                      QV_HERE);
    DataImageReaderSample view(*this);
    return SampleRead(view, destination, destinationSize, timestamp, bufferIndex);
}

Result AlyStreamImageReader::ReadCopyInfo(DataArea* areas, std::uint32_t areaCount, std::int64_t* timestamp,
                                          std::uint32_t bufferIndex) {
    if (bufferIndex >= buffers_.size())
        return Result::FromCodeString(ErrorCode::OutOfRange,
                                      "Buffer index " + std::to_string(bufferIndex) +
                                          " exceeds available buffer count " + std::to_string(buffers_.size()) + ".",
                                      QV_HERE);
    DataImageReaderSample view(*this);
    return SampleReadCopyInfo(view, areas, areaCount, timestamp, bufferIndex);
}

// Reads the sample at a given time straight into the caller's memory, without touching the current
// sample, its time or the image. This works only where all records have the same length, as the
// place is worked out by multiplication.
Result AlyStreamImageReader::ReadAt(std::int64_t t, void* destination, std::uint32_t size, std::uint32_t) {
    if (stream_ == nullptr)
        return Result::FromCodeText(ErrorCode::InvalidState, "Reader is not attached to a stream buffer.", QV_HERE);
    if (destination == nullptr)
        return Result::FromCodeText(ErrorCode::InvalidParameter, "Destination pointer is null.", QV_HERE);
    if (size != CurrentSize(0))
        return Result::FromCodeString(
            ErrorCode::InvalidParameter,
            "Sample sizes do not match:" + std::to_string(size) + " != " + std::to_string(CurrentSize(0)) + ".",
            QV_HERE);
    const std::int64_t start = GetCoveredStart();
    const std::int64_t stop = GetCoveredStop();
    if (t < start || t > stop)
        return Result::FromCodeString(
            ErrorCode::NotFound,
            "Index " + ImageNum(t) + " not in range [" + ImageNum(start) + "," + ImageNum(stop) + "].", QV_HERE);
    // Never committed, so the stream goes back to where it was on success as well, and the next
    // sequential read is not disturbed.
    StreamPositionGuard guard(stream_);
    // Each of these makes a place impossible to compute: times without a fixed cycle, samples that
    // depend on the one before, or records of differing length.
    if (IsEventBased() || head_.IsCompressed() || HasDynamicBuffers() || head_.HasSampleDataSize() ||
        head_.HasSampleBlocks())
        return Result::FromCodeText(ErrorCode::ServiceNotSupported,
                                    "Stream image reader does not support random access.", QV_HERE);
    const std::int64_t first = GetFirstTimestamp();
    if (t < first)
        return Result::FromCodeString(
            ErrorCode::NotFound, "Index " + ImageNum(t) + " precedes first sample timestamp " + ImageNum(first) + ".",
            QV_HERE);
    // Rounds down to the sample that holds at t: first time 1000, cycle 100 and t = 1250 give
    // sample 2, which lies at 1200.
    const std::int64_t n = (t - first) / head_.cycleTime;
    if (n >= static_cast<std::int64_t>(GetSampleCount()))
        return Result::FromCodeString(
            ErrorCode::OutOfRange,
            "Sample index " + ImageNum(n) + " exceeds available sample count " + std::to_string(GetSampleCount()) + ".",
            QV_HERE);
    // Widened to 64 bits before the sum, so large head and data sizes do not wrap.
    const std::uint64_t record = static_cast<std::uint64_t>(head_.header.sampleHeadSize) + head_.header.dataSize;
    if (SeekTo(*stream_, FirstSamplePosition() + static_cast<std::uint64_t>(n) * record) < 0)
        return Result::FromCodeText(ErrorCode::InvalidState, "Stream contains no samples.", QV_HERE);
    if (HasSampleTimeStamp()) {
        std::int64_t stored = 0;
        if (!ReadValue(*stream_, stored))
            return Result::FromCodeText(ErrorCode::Unspecified, "Failed to read sample index.", QV_HERE);
        stored = head_.ToDcTime(stored);
        // Where samples carry their time it must be exactly the one asked for, so a time between
        // two samples is refused here but accepted in a stream without sample times.
        if (stored != t)
            return Result::FromCodeString(
                ErrorCode::Mismatch,
                "Sample index and requested index do not match:" + ImageNum(stored) + " != " + ImageNum(t) + ".",
                QV_HERE);
        if (head_.header.sampleHeadSize > 8 && SeekBy(*stream_, head_.header.sampleHeadSize - 8) < 0)
            return Result::FromCodeText(ErrorCode::Unspecified, "Failed to read sample data.", QV_HERE);
    } else if (head_.header.sampleHeadSize > 0 && SeekBy(*stream_, head_.header.sampleHeadSize) < 0) {
        return Result::FromCodeText(ErrorCode::Unspecified, "Failed to read sample data.", QV_HERE);
    }
    if (StreamIo::Read(*stream_, destination, size) < size)
        return Result::FromCodeText(ErrorCode::Unspecified, "Failed to read sample data.", QV_HERE);
    return Result();
}

// Tells whether a walk from the given time must begin again at the first sample. A current sample
// earlier than that can be used as the start, one later cannot.
bool AlyStreamImageReader::StartsOverFor(std::int64_t from) const noexcept {
    if (firstSample_ || currentTimestamp_ > from)
        return true;
    // At an equal time the current sample may not be the first with it, since stored or decoded
    // times can repeat, and so can those of a cycle that does not rise. Only a positive cycle
    // without other times rules that out.
    return currentTimestamp_ == from && (HasSampleTimeStamp() || options_.timeFromCodec != 0 || head_.cycleTime <= 0);
}

namespace {

// Between a range read's walk over every sample from the one before the range
// to the one after it and the caller's sink: of the samples before the range
// only the last goes on, of those after it only the first (however many
// samples share their times), each taken sample thinned by the step.
class RangeEdgesSink final : public IDataSink {
  public:
    // The counter starts from the caller's phase just as in the range walks; Phase turns it back.
    RangeEdgesSink(IDataSink& sink, std::int64_t from, std::int64_t to, std::int32_t step, std::int32_t phase)
        : sink_(sink), from_(from), to_(to), step_(step), k_(step - phase) {}
    ResultOr<bool> Write(const IDataSample& sample) override {
        QV_TRY_ASSIGN(const std::int64_t t, sample.Timestamp());
        if (t < from_) {
            // Times may fall back, so a sample before the range can still come after one inside
            // it. It is dropped, as the edge before the range has already gone out.
            if (inRange_)
                return true;
            // A copy is needed: the reader's image is overwritten by the next sample, and only
            // then is it known whether this was the last one before the range.
            QV_TRY(before_.CopyFrom(sample));
            holding_ = true;
            return true;
        }
        // The held sample goes out before this one, which keeps the order and lets it count first
        // for the step.
        QV_TRY_ASSIGN(const bool more, Flush());
        if (!more)
            return false;
        if (t > to_) {
            if (afterTaken_)
                return true;
            afterTaken_ = true;
        } else {
            inRange_ = true;
        }
        return Take(sample);
    }
    // The sample before the range when no later one came.
    ResultOr<bool> Flush() {
        if (!holding_)
            return true;
        // Cleared before the sample is passed on, so it goes out only once even if the sink stops
        // at it.
        holding_ = false;
        inRange_ = true;
        return Take(before_);
    }
    std::int32_t Phase() const noexcept { return static_cast<std::int32_t>(step_ - k_); }

  private:
    ResultOr<bool> Take(const IDataSample& sample) {
        const bool pass = k_ == step_;
        if (pass)
            k_ = 0;
        // Counts passed and dropped samples alike. The order of reset and increment leaves 1 after
        // a sample that passed, so at step 3 two are dropped before the next.
        ++k_;
        if (!pass)
            return true;
        return sink_.Write(sample);
    }
    IDataSink& sink_;
    std::int64_t from_;
    std::int64_t to_;
    std::int64_t step_;
    std::int64_t k_;
    BufSample before_;
    bool holding_ = false;
    bool inRange_ = false;
    bool afterTaken_ = false;
};

}  // namespace

// Gives each step-th sample of the range to the callback. With widen it first finds the times of
// the neighbours on both sides, then calls itself without widen for the larger range. Samples are
// used from the current one on if possible, else from the start of the stream.
ResultOr<bool> AlyStreamImageReader::ForEachInRange(std::int64_t from, std::int64_t to, std::int32_t step,
                                                    std::int32_t* phase, IDataSink& callback, bool widen) {
    if (to < from || step == 0)
        return true;
    if (step < 0)
        return Result::FromCodeText(ErrorCode::ServiceNotSupported, "Reverse streaming not allow from Image reader.",
                                    QV_HERE);
    bool walked = false;
    if (widen && GetCoveredStop() >= from && GetCoveredStart() <= to) {
        // The range reaches to the sample before it and the one after it:
        // their times from a walk up to the one after the range.
        QV_TRY(Reset());
        std::int64_t before = kAlyNoTime;
        std::int64_t after = kAlyNoTime;
        for (;;) {
            QV_TRY_ASSIGN(const bool more, Next());
            if (!more)
                break;
            if (currentTimestamp_ > to) {
                after = currentTimestamp_;
                break;
            }
            // Overwritten by each earlier sample, so it ends as the time of the last one before
            // the range.
            if (currentTimestamp_ < from)
                before = currentTimestamp_;
        }
        // This walk has moved the reader through the range, so if no neighbours were found the
        // walk below must start over.
        walked = true;
        if (before != kAlyNoTime || after != kAlyNoTime) {
            // The samples of those times are walked, the edges' sink passes
            // one on each side.
            RangeEdgesSink edges(callback, from, to, step, phase != nullptr ? *phase : 0);
            std::int32_t walkPhase = 0;
            // Samples every 100 with a range of 250 to 450 are walked from 200 to 500. The step is
            // 1 here because the edges' sink does the thinning; it must see all samples to pick
            // the right neighbours.
            QV_TRY_ASSIGN(bool more, ForEachInRange(before != kAlyNoTime ? before : from,
                                                    after != kAlyNoTime ? after : to, 1, &walkPhase, edges, false));
            // Only when the sink did not stop: the sample before the range is still held if
            // nothing came after it.
            if (more) {
                QV_TRY_ASSIGN(more, edges.Flush());
            }
            if (phase != nullptr)
                *phase = edges.Phase();
            return more;
        }
    }
    ResultOr<bool> moved = true;
    // Without a restart the current sample has not been looked at for this range, so the loop
    // begins with it instead of reading the next.
    if (walked || StartsOverFor(from)) {
        QV_TRY(Reset());
        moved = Next();
    }
    if (GetCoveredStop() < from || GetCoveredStart() > to)
        return true;
    const std::int32_t ph = phase != nullptr ? *phase : 0;
    // The phase is how far the count has come since a sample was taken, with 0 meaning that the
    // first one is taken.
    std::int64_t k = step - ph;
    while (moved.IsOk() && *moved && currentTimestamp_ <= to) {
        if (BatchRunsPossible()) {
            std::uint64_t done = 0;
            QV_TRY_ASSIGN(const bool more, WalkBatch(from, to, UINT64_MAX, step, k, done, callback));
            if (!more)
                return false;
            // WalkBatch has left its last visited sample current, so this reads the next batch or
            // the sample after the range, which ends the loop.
            moved = Next();
            continue;
        }
        if (currentTimestamp_ < from) {
            moved = Next();
            continue;
        }
        if (k == step) {
            DataImageReaderSample view(*this);
            ResultOr<bool> answer = callback.Write(static_cast<const IDataImageSample&>(view));
            // When the sink stops, the reader does not move on, so the sample it stopped at stays
            // current. The phase is not written then.
            if (!answer.IsOk() || !*answer)
                return answer;
            k = 0;
        }
        moved = Next();
        ++k;
    }
    // Lets a following call go on with the same thinning: at step 3, five samples take numbers 0
    // and 3 and leave k = 2, so phase 1, and the next call takes number 6.
    if (phase != nullptr)
        *phase = static_cast<std::int32_t>(step - k);
    if (!moved.IsOk())
        return std::move(moved).TakeResult();
    return true;
}

// Like the range walk, but ended by a number of samples instead of a time. delivered is kept up to
// date during the walk, so it is right also when the sink stops or a read fails.
ResultOr<bool> AlyStreamImageReader::ForEachFrom(std::int64_t from, std::uint32_t count, std::int32_t step,
                                                 std::int32_t* phase, IDataSink& callback, std::uint32_t* delivered) {
    std::uint32_t done = 0;
    if (delivered != nullptr)
        *delivered = 0;
    if (count == 0 || step == 0)
        return true;
    if (step < 0)
        return Result::FromCodeText(ErrorCode::ServiceNotSupported, "Reverse streaming not allow from Image reader.",
                                    QV_HERE);
    ResultOr<bool> moved = true;
    if (StartsOverFor(from)) {
        QV_TRY(Reset());
        moved = Next();
    }
    if (GetCoveredStop() < from)
        return true;
    const std::int32_t ph = phase != nullptr ? *phase : 0;
    std::int64_t k = step - ph;
    while (moved.IsOk() && *moved && done < count) {
        if (BatchRunsPossible()) {
            // Starts at the samples delivered so far, because WalkBatch compares it with the whole
            // count and not with what is left.
            std::uint64_t walked = done;
            ResultOr<bool> more = WalkBatch(from, INT64_MAX, count, step, k, walked, callback);
            // Taken over before the answer is looked at, since a stop has already removed the
            // samples not counted from it.
            done = static_cast<std::uint32_t>(walked);
            if (delivered != nullptr)
                *delivered = done;
            if (!more.IsOk() || !*more)
                return more;
            moved = Next();
            continue;
        }
        if (currentTimestamp_ < from) {
            moved = Next();
            continue;
        }
        if (k == step) {
            DataImageReaderSample view(*this);
            ResultOr<bool> answer = callback.Write(static_cast<const IDataImageSample&>(view));
            if (!answer.IsOk() || !*answer)
                return answer;
            k = 0;
            // Counted only after the sink said to go on, so the sample it stopped at is not among
            // those delivered.
            ++done;
            if (delivered != nullptr)
                *delivered = done;
        }
        // Moves on after the last wanted sample too, so the reader then stands on the one behind
        // it.
        moved = Next();
        ++k;
    }
    if (phase != nullptr)
        *phase = static_cast<std::int32_t>(step - k);
    if (!moved.IsOk())
        return std::move(moved).TakeResult();
    return true;
}

}  // namespace QvMeasSrv
