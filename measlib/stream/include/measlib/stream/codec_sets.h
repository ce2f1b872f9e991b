// Codec stage sets: the run-time form of the codec rules of one sample image.
//
// A set holds its stages (at most 255), its slots (one per value of the
// image; slot 0 is always the 8-byte sample time served by stage 0) and, once
// prepared, all working memory of its stages in a few arenas. After Prepare a
// set allocates nothing. The encoder set gathers the values of a batch of
// sample images column by column and encodes the batch into a bit stream; the
// decoder set decodes a batch back into its value areas and copies single
// samples out of them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

#include "measlib/foundation/error_codes.h"
#include "measlib/foundation/result.h"
#include "measlib/stream/bit_stream.h"
#include "measlib/stream/codec_stage.h"

namespace QvMeasSrv {

// The largest decoded codec batch the stream readers prepare for (bytes of decoded
// values); larger batches are refused instead of allocated.
inline constexpr std::uint64_t kAlyMaxDecodedBatchBytes = 0x40000000;
// Below that, a batch's decoded values may take at most
// kAlyCodecBatchExpansion bytes per byte of its coded chunk, or
// kAlyMinDecodedBatchBytes (or 64 samples) whatever the chunk's size. The
// codecs' runs let a few bytes stand for any number of samples, so the coded
// size alone cannot bound a batch; this keeps what a short chunk can make the
// reader allocate within these bounds, while the batches writers make (at
// most 8 MiB of values by default) decode as before.
inline constexpr std::uint64_t kAlyCodecBatchExpansion = 4096;
inline constexpr std::uint64_t kAlyMinDecodedBatchBytes = 16u << 20;

// The most samples a codec batch of `decodedBytesPerSample` decoded bytes
// per sample may hold for every reader to take it whatever its chunk's
// size: kAlyMinDecodedBatchBytes of values (at least 64 samples), never more
// than kAlyMaxDecodedBatchBytes. Writers refuse larger batches.
constexpr std::uint64_t AlyMaxAdmittedBatch(std::uint64_t decodedBytesPerSample) noexcept {
    if (decodedBytesPerSample == 0)
        return kAlyMaxDecodedBatchBytes;
    const std::uint64_t floor = kAlyMinDecodedBatchBytes / decodedBytesPerSample;
    const std::uint64_t admitted = floor > 64 ? floor : 64;
    const std::uint64_t cap = kAlyMaxDecodedBatchBytes / decodedBytesPerSample;
    return admitted < cap ? admitted : cap;
}

// A block of memory reserved once and handed out in aligned pieces.
class CodecArena {
  public:
    // Replaces the block by one of at least `bytes` bytes; false when it
    // cannot be allocated.
    bool Reserve(std::uint64_t bytes) noexcept;
    // An aligned piece of the block, or null when the block is exhausted.
    std::uint8_t* Take(std::uint64_t bytes, std::uint64_t alignment) noexcept;
    void Release() noexcept;

  private:
    std::unique_ptr<std::uint8_t[]> block_;
    std::uint64_t size_ = 0;
    std::uint64_t used_ = 0;
};

class CodecEncoderSet {
  public:
    struct WorkEntry {
        std::uint8_t* values = nullptr;
        void* state = nullptr;
        const CodecStage* stage = nullptr;
        std::uint32_t width = 0;
        std::uint32_t slot = 0;
    };
    struct CopyEntry {
        std::uint8_t* destination = nullptr;
        std::uint32_t sourceOffset = 0;
        std::uint32_t width = 0;
    };

    CodecEncoderSet() = default;
    ~CodecEncoderSet();
    CodecEncoderSet(const CodecEncoderSet&) = delete;
    CodecEncoderSet& operator=(const CodecEncoderSet&) = delete;

    // Appends a stage and returns its index (the number of stages before).
    std::uint32_t PushStage(const CodecStage& stage);
    // Appends the slot and enters it in the slot list of its stage, which
    // must exist. Returns the slot index.
    std::uint32_t AddSlot(const CodecSlot& slot);
    // A new holder of a 32-bit Period, living as long as the set.
    const CodecParamHolder* AddPeriod(std::uint32_t period);

    // Reserves the arenas for `batchSize` samples, constructs every slot
    // state and builds the copy and work lists. False when the set has no
    // slots or stages, or memory cannot be reserved.
    bool Prepare(std::uint64_t batchSize) noexcept;
    bool IsPrepared() const noexcept { return prepared_; }

    // Takes one sample into the batch: slot 0 receives the time stamp, every
    // further slot its bytes of the image. Bytes beyond `imageSize` read as
    // zero. The owner encodes the batch before it is full.
    void AddSample(const std::uint8_t* image, std::uint64_t imageSize, std::int64_t timestamp) noexcept;
    // Takes one sample of a further buffer: every slot, slot 0 included,
    // receives its bytes of the image (zeros beyond `imageSize`).
    void AddImageRow(const std::uint8_t* image, std::uint64_t imageSize) noexcept;
    // Fills every slot's place of the current batch position with zeros and
    // advances it (a sample without data for this set).
    void AddZeroSample() noexcept;
    // Encodes the samples taken so far, slot after slot, each padded to a
    // whole byte, and starts a new batch.
    void EncodeBatch(BitStreamWriter& writer) noexcept;
    // Resets every slot state and the batch position.
    void ResetStates() noexcept;
    // Upper bound of the bytes EncodeBatch writes for `count` samples.
    std::uint64_t MaxEncodedBytes(std::uint64_t count) const noexcept;
    // Largest slot offset plus slot width (0 without slots).
    std::uint64_t ImageSize() const noexcept;
    // Bytes one sample takes in the value areas of the decoder set of the
    // same rules (CodecDecoderSet::BytesPerSample).
    std::uint64_t DecodedBytesPerSample() const noexcept;
    // Success when every reader takes a batch of BatchSize samples whatever
    // it codes to (AlyMaxAdmittedBatch); else an error naming the limit.
    Result CheckBatchReadable() const;

    std::uint64_t batchPosition = 0;
    std::uint64_t BatchSize() const noexcept { return batchSize_; }
    const std::vector<CodecStage>& Stages() const noexcept { return stages_; }
    const std::vector<CodecSlot>& Slots() const noexcept { return slots_; }
    const std::vector<WorkEntry>& WorkList() const noexcept { return work_; }
    const std::vector<CopyEntry>& CopyList() const noexcept { return copy_; }

  private:
    void DestroyStates() noexcept;
    // Copies the samples first + j (first >= 0) or indices[j] of the decoded
    // batch, j < count, checked by the caller.
    void CopySlots(const std::uint32_t* indices, std::int64_t first, std::uint64_t count, std::uint8_t* images,
                   std::uint64_t stride, std::uint64_t size) const noexcept;

    std::uint64_t batchSize_ = 64;
    std::vector<WorkEntry> work_;
    std::vector<CopyEntry> copy_;
    std::vector<CodecStage> stages_;
    std::vector<CodecSlot> slots_;
    CodecArena values_;
    CodecArena extra_;
    CodecArena states_;
    bool prepared_ = false;
    std::deque<CodecParamHolder> parameters_;
};

class CodecDecoderSet {
  public:
    struct WorkEntry {
        std::uint8_t* values = nullptr;
        void* state = nullptr;
        const CodecStage* stage = nullptr;
        std::uint8_t* byteStrings = nullptr;
        std::uint32_t slot = 0;
        std::uint32_t byteWidth = 0;
    };

    CodecDecoderSet() = default;
    ~CodecDecoderSet();
    CodecDecoderSet(const CodecDecoderSet&) = delete;
    CodecDecoderSet& operator=(const CodecDecoderSet&) = delete;

    std::uint32_t PushStage(const CodecStage& stage);
    // Takes the byte width as channels x element size, replaces the element
    // size by the stage's value width and sets channels to 1 for a
    // single-item stage.
    std::uint32_t AddSlot(const CodecSlot& slot);
    const CodecParamHolder* AddPeriod(std::uint32_t period);

    // As the encoder set; a prepared set is first taken apart, so Prepare
    // also re-sizes a set for a larger batch.
    bool Prepare(std::uint64_t batchSize) noexcept;
    bool IsPrepared() const noexcept { return prepared_; }
    void ResetStates() noexcept;

    // Decodes `count` (at most the batch size) samples of every slot from the
    // reader, aligning the reader to a byte after each slot.
    void DecodeBatch(BitStreamReader& reader, std::uint64_t count) noexcept;
    // Copies sample `index` of the decoded batch into an image of at least
    // ImageSize bytes; slot 0 (the time) first.
    void CopySample(std::uint64_t index, std::uint8_t* image) const noexcept;
    // Copies the samples `indices[0..count)` of the decoded batch into images
    // `stride` bytes apart (each at least ImageSize bytes), slot by slot: the
    // bytes CopySample writes, and no others; slots that start at `size` or
    // beyond (a part of the image its reader does not hand on) are left out.
    void CopySamples(const std::uint32_t* indices, std::uint64_t count, std::uint8_t* images, std::uint64_t stride,
                     std::uint64_t size) const noexcept;
    // The same for the samples first, first + 1, ... first + count - 1
    // (nothing when they do not all lie in the batch).
    void CopySampleRange(std::uint64_t first, std::uint64_t count, std::uint8_t* images, std::uint64_t stride,
                         std::uint64_t size) const noexcept;
    // The decoded values of the one slot that gives every byte below `size`
    // of each image CopySamples makes (a slot at offset 0 of at least `size`
    // bytes, copied as it lies; every other slot starts at `size` or
    // beyond, the time slot aside, which it covers): its values, sample
    // after sample, `stride` bytes apart, are those images. Null when the
    // images are made of several slots.
    const std::uint8_t* ImageSlotValues(std::uint64_t size, std::uint64_t& stride) const noexcept;
    // Whether CopySamples writes every one of the `stride` bytes of each
    // image it makes (of `size` bytes handed on): the slots it copies as
    // they lie cover them, so no byte keeps what the images held before.
    bool FillsImages(std::uint64_t size, std::uint64_t stride) const noexcept;
    // The decoded sample time of sample `index` (slot 0).
    std::int64_t SampleTime(std::uint64_t index) const noexcept;
    // The images CopySamples makes (of `size` bytes handed on) hold each
    // sample's time as SampleTime gives it in their first 8 bytes: slot 0
    // lies there, copied as it is, and no other slot starts below 8.
    bool TimesInImages(std::uint64_t size) const noexcept;
    // Largest slot offset plus byte width (0 without slots).
    std::uint64_t ImageSize() const noexcept;
    // Decoded bytes one sample takes in the value areas.
    std::uint64_t BytesPerSample() const noexcept;

    std::uint64_t BatchSize() const noexcept { return batchSize_; }
    const std::vector<CodecStage>& Stages() const noexcept { return stages_; }
    const std::vector<CodecSlot>& Slots() const noexcept { return slots_; }
    const std::vector<WorkEntry>& WorkList() const noexcept { return work_; }
    // Value area of a slot, valid once prepared.
    const std::uint8_t* SlotValues(std::uint32_t slot) const noexcept {
        return slot < slotValues_.size() ? slotValues_[slot] : nullptr;
    }

  private:
    void DestroyStates() noexcept;
    // Copies the samples first + j (first >= 0) or indices[j] of the decoded
    // batch, j < count, checked by the caller.
    void CopySlots(const std::uint32_t* indices, std::int64_t first, std::uint64_t count, std::uint8_t* images,
                   std::uint64_t stride, std::uint64_t size) const noexcept;

    std::uint64_t batchSize_ = 64;
    std::vector<WorkEntry> work_;
    std::vector<CodecStage> stages_;
    std::vector<CodecSlot> slots_;
    std::vector<std::uint8_t*> slotValues_;
    CodecArena values_;
    CodecArena extra_;
    CodecArena states_;
    CodecArena byteStrings_;
    bool prepared_ = false;
    std::deque<CodecParamHolder> parameters_;
};

}  // namespace QvMeasSrv
