/*
 * Turns batches of sample images into separately encoded value columns and back, with one column
 * and one codec state per slot. Stages describe a codec and group the slots that use it; callers
 * push stages, add slots, then call Prepare, which reserves the arenas, constructs the states and
 * builds the work list. The encoder collects rows and writes the columns in EncodeBatch; the
 * decoder fills its columns in DecodeBatch and then copies samples out. Both walk stages in order
 * and slots within them, aligning to a byte after each, so the two sets must be built alike. Slot
 * 0 carries the sample time.
 */
#include "measlib/stream/codec_sets.h"

#include <algorithm>
#include <cstring>

namespace QvMeasSrv {

namespace {

// a * b + c in 64 bits; false when it does not fit.
bool MulAdd(std::uint64_t a, std::uint64_t b, std::uint64_t c, std::uint64_t& out) noexcept {
    std::uint64_t product;
    if (__builtin_mul_overflow(a, b, &product))
        return false;
    return !__builtin_add_overflow(product, c, &out);
}

// After an overflow the total holds the wrapped value, so callers must stop on false.
bool Add(std::uint64_t& total, std::uint64_t value) noexcept { return !__builtin_add_overflow(total, value, &total); }

void ApplyParameters(const CodecStateOps& ops, void* state, const CodecSlot& slot) {
    void (*const apply[4])(void*, const CodecParamHolder&) = {ops.ApplyParameter1, ops.ApplyParameter2,
                                                              ops.ApplyParameter3, ops.ApplyParameter4};
    // A parameter is applied only if the codec has a setter at that position and the slot has a
    // holder for it; setter k goes with holder k.
    for (int k = 0; k < 4; ++k) {
        if (apply[k] != nullptr && slot.parameters[k] != nullptr)
            apply[k](state, *slot.parameters[k]);
    }
}

void ClearStageAreas(std::vector<CodecStage>& stages) noexcept {
    // Only forgets the pointers; the memory belongs to the arenas.
    for (CodecStage& stage : stages) {
        stage.stateArea = nullptr;
        stage.valueArea = nullptr;
    }
}

// Value bytes of one sample in the stage: every slot's channels times its
// element size.
std::uint64_t StageSampleBytes(const CodecStage& stage, const std::vector<CodecSlot>& slots) noexcept {
    std::uint64_t perSample = 0;
    // In a decoder set AddSlot has already replaced elementSize by the decoded width, so the same
    // sum gives decoded bytes there.
    for (std::uint32_t s : stage.slots)
        perSample += static_cast<std::uint64_t>(slots[s].channels) * slots[s].elementSize;
    return perSample;
}

// Hands every stage with slots its value area (batchSize samples) and its
// state area out of the reserved arenas, the states zeroed: a failed
// construction takes every state apart again, so the states not yet built
// start out zeroed. False, with no area kept, when an area is missing.
bool TakeStageAreas(std::vector<CodecStage>& stages, const std::vector<CodecSlot>& slots, std::uint64_t batchSize,
                    CodecArena& values, CodecArena& states) noexcept {
    for (CodecStage& stage : stages) {
        if (stage.slots.empty())
            continue;
        const std::uint64_t perSample = StageSampleBytes(stage, slots);
        // Prepare reserved 16 spare bytes per stage for values and 32 for states, which covers the
        // largest alignment gaps of 15 and 31.
        stage.valueArea = values.Take(batchSize * perSample, 16);
        stage.stateArea = states.Take(static_cast<std::uint64_t>(stage.slots.size()) * stage.stateSize, 32);
        // A null area is fine when nothing was asked for, as Take also returns null from an arena
        // without a block.
        if ((stage.valueArea == nullptr && batchSize * perSample != 0) ||
            (stage.stateArea == nullptr && stage.stateSize != 0)) {
            ClearStageAreas(stages);  // nothing constructed yet
            return false;
        }
    }
    for (CodecStage& stage : stages) {
        if (stage.stateArea != nullptr)
            std::memset(stage.stateArea, 0, stage.slots.size() * stage.stateSize);
    }
    return true;
}

// Calls Destroy for every constructed state of the stages.
void DestroyStageStates(std::vector<CodecStage>& stages) noexcept {
    for (CodecStage& stage : stages) {
        // A set may hold states that Construct never reached, so a codec's Destroy has to cope
        // with an all-zero state.
        if (stage.stateArea != nullptr && stage.stateOps != nullptr && stage.stateOps->Destroy != nullptr) {
            std::uint8_t* state = stage.stateArea;
            for (std::size_t i = 0; i < stage.slots.size(); ++i, state += stage.stateSize)
                stage.stateOps->Destroy(state);
        }
        // Cleared so that a second pass finds nothing left to destroy.
        stage.stateArea = nullptr;
        stage.valueArea = nullptr;
    }
}

// Hands every state that asks for an extra buffer its block of the extra
// arena. A stage cannot run without the memory it asked for, so a missing
// block fails the preparation.
bool AttachExtraBuffers(std::vector<CodecStage>& stages, CodecArena& extra) noexcept {
    // Two passes are needed: Reserve discards earlier blocks, so the total must be known before
    // the first block is handed out.
    std::uint64_t extraBytes = 0;
    for (CodecStage& stage : stages) {
        std::uint8_t* state = stage.stateArea;
        for (std::size_t i = 0; i < stage.slots.size(); ++i, state += stage.stateSize) {
            if (stage.stateOps->ExtraBufferBytes == nullptr)
                continue;
            const std::uint32_t want = stage.stateOps->ExtraBufferBytes(state);
            // The extra 16 bytes pay for alignment: a state wanting 100 bytes adds 116 to the
            // total.
            if (want != 0)
                extraBytes += static_cast<std::uint64_t>(want) + 16;
        }
    }
    if (extraBytes != 0 && !extra.Reserve(extraBytes))
        return false;
    for (CodecStage& stage : stages) {
        std::uint8_t* state = stage.stateArea;
        for (std::size_t i = 0; i < stage.slots.size(); ++i, state += stage.stateSize) {
            if (stage.stateOps->ExtraBufferBytes == nullptr || stage.stateOps->AttachBuffer == nullptr)
                continue;
            // Must give the same answer as in the first pass, as the arena was sized from it.
            const std::uint32_t want = stage.stateOps->ExtraBufferBytes(state);
            if (want == 0)
                continue;
            std::uint8_t* block = extra.Take(want, 16);
            if (block == nullptr)
                return false;
            stage.stateOps->AttachBuffer(state, block, want);
        }
    }
    return true;
}

}  // namespace

// ---- CodecArena ------------------------------------------------------------

bool CodecArena::Reserve(std::uint64_t bytes) noexcept {
    // Frees the old block first, so every pointer taken from this arena earlier becomes invalid,
    // even if the new allocation fails.
    Release();
    // Succeeds without a block; a later Take then returns null.
    if (bytes == 0)
        return true;
    // Not cleared: every value is written before it is read, and untouched
    // pages of a large batch stay uncommitted.
    block_.reset(new (std::nothrow) std::uint8_t[bytes]);
    if (!block_)
        return false;
    size_ = bytes;
    return true;
}

std::uint8_t* CodecArena::Take(std::uint64_t bytes, std::uint64_t alignment) noexcept {
    if (!block_)
        return nullptr;
    const std::uintptr_t base = reinterpret_cast<std::uintptr_t>(block_.get());
    // Rounds the absolute address up, not the offset, because the block itself may be less
    // aligned. With base 0x1008, 20 bytes used and alignment 16, 0x101C rounds to 0x1020, so start
    // is 24. The mask works only for powers of two.
    const std::uint64_t start = ((base + used_ + alignment - 1) & ~(alignment - 1)) - base;
    // Comparing with the remaining room avoids start + bytes, which could wrap.
    if (start > size_ || bytes > size_ - start)
        return nullptr;
    used_ = start + bytes;
    return block_.get() + start;
}

void CodecArena::Release() noexcept {
    block_.reset();
    size_ = 0;
    used_ = 0;
}

// ---- CodecEncoderSet ---------------------------------------------------------

CodecEncoderSet::~CodecEncoderSet() { DestroyStates(); }

void CodecEncoderSet::DestroyStates() noexcept {
    // prepared_ records that the state areas are in place; without it there is nothing to destroy.
    // The arenas keep their memory for the next Reserve.
    if (prepared_)
        DestroyStageStates(stages_);
    prepared_ = false;
}

// All stages and slots must be in place before Prepare: work_ keeps pointers into stages_, which
// growth would invalidate, and the states are counted by the stage's slot list.
std::uint32_t CodecEncoderSet::PushStage(const CodecStage& stage) {
    const auto index = static_cast<std::uint32_t>(stages_.size());
    stages_.push_back(stage);
    // The copied description may come with slots and areas of its own; this set fills in its own.
    stages_.back().slots.clear();
    stages_.back().stateArea = nullptr;
    stages_.back().valueArea = nullptr;
    return index;
}

std::uint32_t CodecEncoderSet::AddSlot(const CodecSlot& slot) {
    const auto index = static_cast<std::uint32_t>(slots_.size());
    slots_.push_back(slot);
    // The stage must have been pushed already; at() throws for an unknown index.
    stages_.at(slot.stage).slots.push_back(index);
    return index;
}

// The pointer can go into a slot's parameters, which Prepare reads later, so parameters_ must be a
// container whose elements stay put as it grows.
const CodecParamHolder* CodecEncoderSet::AddPeriod(std::uint32_t period) {
    parameters_.emplace_back(period);
    return &parameters_.back();
}

// May be called again, also with another batch size. After a false return no state is left and the
// lists are empty, so the batch calls do nothing.
bool CodecEncoderSet::Prepare(std::uint64_t batchSize) noexcept {
    // Must precede the Reserve calls below, since the old states live in the arenas those replace.
    DestroyStates();
    work_.clear();
    copy_.clear();
    if (slots_.empty() || stages_.empty() || batchSize == 0)
        return false;
    try {
        batchSize_ = batchSize;
        batchPosition = 0;
        // Arena sizes, in 64 bits with overflow checks.
        std::uint64_t valueBytes = 0;
        std::uint64_t stateBytes = 0;
        for (const CodecStage& stage : stages_) {
            if (stage.slots.empty())
                continue;
            const std::uint64_t perSample = StageSampleBytes(stage, slots_);
            std::uint64_t block;
            // Example: an 8-byte slot and one of 3 channels of 4 bytes make 20 bytes a sample, so
            // 1000 samples need 20,016 bytes.
            if (!MulAdd(batchSize, perSample, 16, block) || !Add(valueBytes, block))
                return false;
            if (!Add(stateBytes, static_cast<std::uint64_t>(stage.slots.size()) * stage.stateSize + 32))
                return false;
        }
        if (!values_.Reserve(valueBytes) || !states_.Reserve(stateBytes))
            return false;
        if (!TakeStageAreas(stages_, slots_, batchSize, values_, states_))
            return false;
        // Set before the first Construct, so that an exception in the loop makes DestroyStates
        // really take the states apart.
        prepared_ = true;
        for (CodecStage& stage : stages_) {
            std::uint8_t* state = stage.stateArea;
            for (std::uint32_t s : stage.slots) {
                stage.stateOps->Construct(state, slots_[s].channels, 0);
                // Parameters go in before AttachExtraBuffers asks the states how much extra memory
                // they want.
                ApplyParameters(*stage.stateOps, state, slots_[s]);
                state += stage.stateSize;
            }
        }
        if (!AttachExtraBuffers(stages_, extra_)) {
            DestroyStates();
            work_.clear();
            copy_.clear();
            return false;
        }
        // Copy list, sorted by source offset (stable), and work list.
        for (CodecStage& stage : stages_) {
            std::uint64_t running = 0;
            std::uint8_t* state = stage.stateArea;
            for (std::uint32_t s : stage.slots) {
                const std::uint32_t width = static_cast<std::uint32_t>(slots_[s].channels) * slots_[s].elementSize;
                // Columns lie one after another in the stage's area: with 1000 samples and a first
                // slot 8 bytes wide, the second column starts at byte 8000.
                copy_.push_back(CopyEntry{stage.valueArea + running, slots_[s].offset, width});
                // work_ stays in stage and slot order, which fixes the order in the bit stream;
                // only copy_ is sorted.
                work_.push_back(WorkEntry{stage.valueArea + running, state, &stage, width, s});
                running += static_cast<std::uint64_t>(width) * batchSize;
                state += stage.stateSize;
            }
        }
        std::stable_sort(copy_.begin(), copy_.end(),
                         [](const CopyEntry& a, const CopyEntry& b) { return a.sourceOffset < b.sourceOffset; });
        // Slot 0 (the sample time) leads the copy list: it is added first and
        // has offset 0, and the sort is stable. Keep it first whatever the
        // offsets say.
        const std::uint8_t* timeValues = work_.front().values;
        auto timeEntry =
            std::find_if(copy_.begin(), copy_.end(), [&](const CopyEntry& e) { return e.destination == timeValues; });
        // Moves the one entry to the front and keeps the others in order: A, B, T, C becomes T, A,
        // B, C.
        if (timeEntry != copy_.begin() && timeEntry != copy_.end())
            std::rotate(copy_.begin(), timeEntry, timeEntry + 1);
        batchPosition = 0;
        return true;
    } catch (...) {
        DestroyStates();
        work_.clear();
        copy_.clear();
        return false;
    }
}

void CodecEncoderSet::AddSample(const std::uint8_t* image, std::uint64_t imageSize, std::int64_t timestamp) noexcept {
    // A row added to a full batch is dropped without notice, so the caller has to encode once
    // batchPosition reaches the batch size.
    if (!prepared_ || batchPosition >= batchSize_)
        return;
    const std::uint64_t p = batchPosition;
    // The time comes from the argument, not from the image, and the fixed step of 8 requires slot
    // 0 to be 8 bytes wide.
    std::memcpy(copy_.front().destination + p * 8, &timestamp, 8);
    for (std::size_t i = 1; i < copy_.size(); ++i) {
        const CopyEntry& e = copy_[i];
        std::uint8_t* dst = e.destination + p * e.width;
        const std::uint64_t end = static_cast<std::uint64_t>(e.sourceOffset) + e.width;
        // Without an image the sample keeps its timestamp and all its other values become zero.
        if (image == nullptr) {
            std::memset(dst, 0, e.width);
        } else if (end <= imageSize) {
            std::memcpy(dst, image + e.sourceOffset, e.width);
        } else {
            // The image ends before or inside the value: with 10 bytes, offset 8 and width 4, two
            // bytes are copied and two zeroed. An offset past the end gives four zeros.
            const std::uint64_t have = e.sourceOffset < imageSize ? imageSize - e.sourceOffset : 0;
            if (have != 0)
                std::memcpy(dst, image + e.sourceOffset, have);
            std::memset(dst + have, 0, e.width - have);
        }
    }
    ++batchPosition;
}

// Unlike AddSample, this takes the time from the image like any other slot, so the row must
// already contain it.
void CodecEncoderSet::AddImageRow(const std::uint8_t* image, std::uint64_t imageSize) noexcept {
    if (!prepared_ || batchPosition >= batchSize_)
        return;
    for (const CopyEntry& e : copy_) {
        std::uint8_t* dst = e.destination + batchPosition * e.width;
        // Bytes of this value that the image really has; a null image counts as having none.
        const std::uint64_t have = image == nullptr || e.sourceOffset >= imageSize
                                       ? 0
                                       : std::min<std::uint64_t>(e.width, imageSize - e.sourceOffset);
        if (have != 0)
            std::memcpy(dst, image + e.sourceOffset, have);
        std::memset(dst + have, 0, e.width - have);
    }
    ++batchPosition;
}

void CodecEncoderSet::AddZeroSample() noexcept {
    if (!prepared_ || batchPosition >= batchSize_)
        return;
    // Covers the time column too, so this row's time is 0.
    for (const CopyEntry& e : copy_)
        std::memset(e.destination + batchPosition * e.width, 0, e.width);
    ++batchPosition;
}

void CodecEncoderSet::EncodeBatch(BitStreamWriter& writer) noexcept {
    for (const WorkEntry& w : work_) {
        // An empty batch skips Encode but still flushes and aligns each slot.
        if (batchPosition != 0)
            w.stage->ops->Encode(w.state, w.values, w.width, batchPosition, writer);
        w.stage->ops->Flush(w.state, writer);
        // Each slot's bits end on a byte boundary; DecodeBatch aligns at the same points.
        writer.AlignToByte();
    }
    // Only the row count restarts. The codec states carry on into the next batch until ResetStates
    // is called.
    batchPosition = 0;
}

void CodecEncoderSet::ResetStates() noexcept {
    for (const WorkEntry& w : work_)
        w.stage->ops->Reset(w.state);
    // Rows collected but not yet encoded are discarded.
    batchPosition = 0;
}

std::uint64_t CodecEncoderSet::MaxEncodedBytes(std::uint64_t count) const noexcept {
    std::uint64_t total = 0;
    for (const CodecStage& stage : stages_) {
        // A stage without a bound function adds nothing to the total.
        if (stage.stateOps == nullptr || stage.stateOps->MaxEncodedBytes == nullptr)
            continue;
        for (std::uint32_t s : stage.slots) {
            const std::uint64_t bound =
                stage.stateOps->MaxEncodedBytes(slots_[s].channels, slots_[s].elementSize, count);
            // Overflow saturates to the largest value, so the result never looks small by
            // wrapping.
            if (!Add(total, bound))
                return ~0ull;
        }
    }
    return total;
}

std::uint64_t CodecEncoderSet::ImageSize() const noexcept {
    std::uint64_t size = 0;
    // The end of the furthest slot, whatever the order: offset 8 with 3 channels of 4 bytes gives
    // 20.
    for (const CodecSlot& slot : slots_)
        size =
            std::max<std::uint64_t>(size, slot.offset + static_cast<std::uint64_t>(slot.channels) * slot.elementSize);
    return size;
}

// ---- CodecDecoderSet ---------------------------------------------------------

CodecDecoderSet::~CodecDecoderSet() { DestroyStates(); }

void CodecDecoderSet::DestroyStates() noexcept {
    if (prepared_)
        DestroyStageStates(stages_);
    prepared_ = false;
}

// The rule for the encoder holds here too: finish stages and slots before Prepare, because the
// work entries point into stages_.
std::uint32_t CodecDecoderSet::PushStage(const CodecStage& stage) {
    const auto index = static_cast<std::uint32_t>(stages_.size());
    stages_.push_back(stage);
    stages_.back().slots.clear();
    stages_.back().stateArea = nullptr;
    stages_.back().valueArea = nullptr;
    return index;
}

std::uint64_t CodecEncoderSet::DecodedBytesPerSample() const noexcept {
    // As CodecDecoderSet::AddSlot and BytesPerSample lay the slots out.
    std::uint64_t total = 0;
    // Must stay in step with the decoder, or CheckBatchReadable would judge by the wrong size.
    // With value width 8, a single-item slot of 20 bytes counts 8 + 20 = 28, while 3 ordinary
    // channels count 24.
    for (const CodecSlot& slot : slots_) {
        const CodecStage& stage = stages_[slot.stage];
        const std::uint64_t byteWidth = static_cast<std::uint64_t>(slot.channels) * slot.elementSize;
        if (stage.singleItem != 0)
            total += stage.valueWidth + byteWidth;
        else
            total += static_cast<std::uint64_t>(slot.channels) * stage.valueWidth;
    }
    return total;
}

Result CodecEncoderSet::CheckBatchReadable() const {
    const std::uint64_t perSample = DecodedBytesPerSample();
    const std::uint64_t admitted = AlyMaxAdmittedBatch(perSample);
    // batchSize_ is set by Prepare, so the check means something only after that call.
    if (batchSize_ <= admitted)
        return Result();
    return Result::FromCodeString(
        ErrorCode::InvalidParameter,
        "A codec batch of " + std::to_string(batchSize_) + " samples of " + std::to_string(perSample) +
            " decoded bytes each is larger than readers take: " + "at most " + std::to_string(admitted) + " samples (" +
            std::to_string(kAlyMinDecodedBatchBytes >> 20) + " MiB of decoded values, at least 64 samples, at most " +
            std::to_string(kAlyMaxDecodedBatchBytes >> 20) + " MiB).",
        QV_HERE);
}

std::uint32_t CodecDecoderSet::AddSlot(const CodecSlot& slot) {
    const CodecStage& stage = stages_.at(slot.stage);
    // Works on a copy that separates two widths: byteWidth is the slot's size in the image,
    // elementSize the size of a decoded value. Three 2-byte channels with value width 8 give
    // byteWidth 6 and a column of 24 bytes a sample.
    CodecSlot s = slot;
    s.byteWidth = static_cast<std::uint32_t>(slot.channels) * slot.elementSize;
    s.elementSize = stage.valueWidth;
    // The whole slot decodes to one value, so its real width survives only in byteWidth.
    if (stage.singleItem != 0)
        s.channels = 1;
    const auto index = static_cast<std::uint32_t>(slots_.size());
    slots_.push_back(s);
    stages_[slot.stage].slots.push_back(index);
    return index;
}

const CodecParamHolder* CodecDecoderSet::AddPeriod(std::uint32_t period) {
    parameters_.emplace_back(period);
    return &parameters_.back();
}

bool CodecDecoderSet::Prepare(std::uint64_t batchSize) noexcept {
    // As in the encoder, the old states must go before their arenas are replaced.
    DestroyStates();
    work_.clear();
    slotValues_.clear();
    if (slots_.empty() || stages_.empty() || batchSize == 0)
        return false;
    try {
        batchSize_ = batchSize;
        std::uint64_t valueBytes = 0;
        std::uint64_t stateBytes = 0;
        std::uint64_t stringBytes = 0;
        for (const CodecStage& stage : stages_) {
            if (stage.slots.empty())
                continue;
            std::uint64_t perSample = 0;
            for (std::uint32_t s : stage.slots) {
                perSample += static_cast<std::uint64_t>(slots_[s].channels) * slots_[s].elementSize;
                // Single-item slots also need room for their bytes, besides the column of values:
                // byteWidth per sample plus 16 for alignment, reserved slot by slot since each
                // takes its own block.
                if (stage.singleItem != 0) {
                    std::uint64_t block;
                    if (!MulAdd(batchSize, slots_[s].byteWidth, 16, block) || !Add(stringBytes, block))
                        return false;
                }
            }
            std::uint64_t block;
            if (!MulAdd(batchSize, perSample, 16, block) || !Add(valueBytes, block))
                return false;
            if (!Add(stateBytes, static_cast<std::uint64_t>(stage.slots.size()) * stage.stateSize + 32))
                return false;
        }
        // Without single-item slots the string total is 0, which Reserve accepts.
        if (!values_.Reserve(valueBytes) || !states_.Reserve(stateBytes) || !byteStrings_.Reserve(stringBytes))
            return false;
        if (!TakeStageAreas(stages_, slots_, batchSize, values_, states_))
            return false;
        // Set ahead of the Construct loop so that the catch block below can destroy the states.
        prepared_ = true;
        for (CodecStage& stage : stages_) {
            std::uint8_t* state = stage.stateArea;
            for (std::uint32_t s : stage.slots) {
                const CodecSlot& slot = slots_[s];
                // AddSlot set a single-item slot's channels to 1, so its byte width is passed in
                // that place instead.
                stage.stateOps->Construct(state, stage.singleItem != 0 ? slot.byteWidth : slot.channels,
                                          slot.byteWidth);
                ApplyParameters(*stage.stateOps, state, slot);
                state += stage.stateSize;
            }
        }
        if (!AttachExtraBuffers(stages_, extra_)) {
            DestroyStates();
            work_.clear();
            slotValues_.clear();
            return false;
        }
        // Indexed by slot number, whereas work_ follows stage order; the copy methods look columns
        // up by slot.
        slotValues_.assign(slots_.size(), nullptr);
        for (CodecStage& stage : stages_) {
            std::uint64_t running = 0;
            std::uint8_t* state = stage.stateArea;
            for (std::uint32_t s : stage.slots) {
                const CodecSlot& slot = slots_[s];
                WorkEntry entry;
                entry.values = stage.valueArea + running;
                entry.state = state;
                entry.stage = &stage;
                entry.slot = s;
                if (stage.singleItem != 0) {
                    entry.byteStrings = byteStrings_.Take(static_cast<std::uint64_t>(slot.byteWidth) * batchSize, 16);
                    entry.byteWidth = slot.byteWidth;
                    // A null block is an error only if bytes were wanted; a slot of width 0 has
                    // none.
                    if (entry.byteStrings == nullptr && slot.byteWidth != 0) {
                        DestroyStates();
                        work_.clear();
                        return false;
                    }
                }
                work_.push_back(entry);
                slotValues_[s] = entry.values;
                // Steps by the decoded width, not byteWidth, to match the sizes summed for the
                // value arena.
                running += static_cast<std::uint64_t>(slot.channels) * slot.elementSize * batchSize;
                state += stage.stateSize;
            }
        }
        return true;
    } catch (...) {
        DestroyStates();
        work_.clear();
        slotValues_.clear();
        return false;
    }
}

void CodecDecoderSet::ResetStates() noexcept {
    // States carry over between batches, so this has to be called at the same batch boundaries
    // where the encoder reset its own.
    for (const WorkEntry& w : work_)
        w.stage->ops->Reset(w.state);
}

void CodecDecoderSet::DecodeBatch(BitStreamReader& reader, std::uint64_t count) noexcept {
    // Too large a count is refused as a whole: neither the reader nor the columns are touched.
    if (!prepared_ || count > batchSize_)
        return;
    for (const WorkEntry& w : work_) {
        // Each codec must consume exactly what its encoder wrote, since the next slot starts at
        // the following byte boundary. The count therefore has to equal the encoded one.
        w.stage->ops->Decode(w.state, reader, count, w.values, w.byteStrings, w.byteWidth);
        reader.AlignToByte();
    }
}

void CodecDecoderSet::CopySample(std::uint64_t index, std::uint8_t* image) const noexcept {
    // Checks against the batch size, not against how many samples were last decoded; the caller
    // keeps track of that. The image needs room for ImageSize() bytes.
    if (!prepared_ || index >= batchSize_)
        return;
    for (std::size_t s = 0; s < slots_.size(); ++s) {
        const CodecSlot& slot = slots_[s];
        const CodecStage& stage = stages_[slot.stage];
        const std::uint8_t* values = slotValues_[s];
        if (values == nullptr)
            continue;
        // When a decoded sample is as wide as its place in the image the bytes are copied as they
        // are; otherwise the codec's CopyOut produces them.
        if (stage.singleItem == 0 && slot.byteWidth == static_cast<std::uint32_t>(slot.channels) * slot.elementSize)
            std::memcpy(image + slot.offset, values + static_cast<std::uint64_t>(slot.byteWidth) * index,
                        slot.byteWidth);
        else
            stage.ops->CopyOut(values, index, image + slot.offset, slot.byteWidth);
    }
}

namespace {

// One slot's values into the images, for a value width known when built;
// `first` >= 0: the samples first, first + 1, ... (no index list read).
template <std::uint32_t Width>
void CopySlotValues(const std::uint8_t* values, const std::uint32_t* indices, std::int64_t first, std::uint64_t count,
                    std::uint8_t* images, std::uint64_t stride) noexcept {
    if (first >= 0) {
        // The start is worked out once: width 4 and first 10 begin at byte 40.
        const std::uint8_t* from = values + static_cast<std::uint64_t>(Width) * static_cast<std::uint64_t>(first);
        // Four values a step: the loop's own work is most of a copy this small.
#pragma GCC unroll 4
        for (std::uint64_t j = 0; j < count; ++j)
            std::memcpy(images + j * stride, from + static_cast<std::uint64_t>(Width) * j, Width);
        return;
    }
    for (std::uint64_t j = 0; j < count; ++j)
        std::memcpy(images + j * stride, values + static_cast<std::uint64_t>(Width) * indices[j], Width);
}

}  // namespace

void CodecDecoderSet::CopySamples(const std::uint32_t* indices, std::uint64_t count, std::uint8_t* images,
                                  std::uint64_t stride, std::uint64_t size) const noexcept {
    if (!prepared_ || count == 0)
        return;
    // Samples one after another (a run read at step 1) are copied without
    // the index list.
    bool consecutive = true;
    for (std::uint64_t j = 0; j < count; ++j) {
        // All indices are checked before anything is copied, so one bad index leaves every image
        // untouched.
        if (indices[j] >= batchSize_)
            return;
        // 5, 6, 7 counts as consecutive; 5, 7, 8 does not.
        consecutive = consecutive && indices[j] == indices[0] + j;
    }
    // -1 tells CopySlots to use the index list.
    CopySlots(indices, consecutive ? static_cast<std::int64_t>(indices[0]) : -1, count, images, stride, size);
}

void CodecDecoderSet::CopySampleRange(std::uint64_t first, std::uint64_t count, std::uint8_t* images,
                                      std::uint64_t stride, std::uint64_t size) const noexcept {
    // Written as a subtraction so that a huge count cannot wrap; first is known to be below
    // batchSize_ by then.
    if (!prepared_ || count == 0 || first >= batchSize_ || count > batchSize_ - first)
        return;
    CopySlots(nullptr, static_cast<std::int64_t>(first), count, images, stride, size);
}

void CodecDecoderSet::CopySlots(const std::uint32_t* indices, std::int64_t first, std::uint64_t count,
                                std::uint8_t* images, std::uint64_t stride, std::uint64_t size) const noexcept {
    // Sample j of the copy: first + j, or indices[j] without a first.
    const auto indexOf = [indices, first](std::uint64_t j) noexcept -> std::uint64_t {
        return first >= 0 ? static_cast<std::uint64_t>(first) + j : indices[j];
    };
    // Slots are copied in the order they were added, so where two overlap in the image the later
    // one wins. TimesInImages relies on this.
    for (std::size_t s = 0; s < slots_.size(); ++s) {
        const CodecSlot& slot = slots_[s];
        const CodecStage& stage = stages_[slot.stage];
        const std::uint8_t* values = slotValues_[s];
        // Size only decides which slots take part. One that starts below it is copied in full, so
        // with size 10 a slot at offset 8 of width 4 writes bytes 8 to 11, and the images need
        // room for that.
        if (values == nullptr || slot.offset >= size)
            continue;
        std::uint8_t* out = images + slot.offset;
        if (stage.singleItem != 0 || slot.byteWidth != static_cast<std::uint32_t>(slot.channels) * slot.elementSize) {
            for (std::uint64_t j = 0; j < count; ++j)
                stage.ops->CopyOut(values, indexOf(j), out + j * stride, slot.byteWidth);
            continue;
        }
        // Common widths go to copies whose length is fixed at build time; other widths take the
        // general loop.
        switch (slot.byteWidth) {
            case 1: CopySlotValues<1>(values, indices, first, count, out, stride); break;
            case 2: CopySlotValues<2>(values, indices, first, count, out, stride); break;
            case 4: CopySlotValues<4>(values, indices, first, count, out, stride); break;
            case 8: CopySlotValues<8>(values, indices, first, count, out, stride); break;
            default:
                for (std::uint64_t j = 0; j < count; ++j)
                    std::memcpy(out + j * stride, values + static_cast<std::uint64_t>(slot.byteWidth) * indexOf(j),
                                slot.byteWidth);
        }
    }
}

// Lets a caller read images straight from the column, without copying, when a single slot makes up
// the whole image. The result points into the value arena, so the next DecodeBatch overwrites it
// and Prepare invalidates it. The stride is meaningful only with a non-null result.
const std::uint8_t* CodecDecoderSet::ImageSlotValues(std::uint64_t size, std::uint64_t& stride) const noexcept {
    if (!prepared_ || size == 0)
        return nullptr;
    const std::uint8_t* found = nullptr;
    // Slot 0, the time, is left out: it does not count as image content here.
    for (std::size_t s = 1; s < slots_.size(); ++s) {
        const CodecSlot& slot = slots_[s];
        if (slotValues_[s] == nullptr || slot.offset >= size)
            continue;
        const CodecStage& stage = stages_[slot.stage];
        // Fails on a second slot inside the image, or on one that does not start at 0, is too
        // narrow, or needs CopyOut.
        if (found != nullptr || slot.offset != 0 || slot.byteWidth < size || stage.singleItem != 0 ||
            slot.byteWidth != static_cast<std::uint32_t>(slot.channels) * slot.elementSize)
            return nullptr;
        found = slotValues_[s];
        stride = slot.byteWidth;
    }
    return found;
}

// Tells whether copying writes every byte of each image, so that none of its old contents would
// remain. Ranges 0-8 and 8-12 fill a stride of 12 but not one of 16.
bool CodecDecoderSet::FillsImages(std::uint64_t size, std::uint64_t stride) const noexcept {
    if (!prepared_ || size == 0 || stride == 0)
        return false;
    // The byte ranges of the slots CopySlots copies with a plain copy of
    // their width, swept in the order they start.
    std::vector<std::pair<std::uint64_t, std::uint64_t>> ranges;
    try {
        for (std::size_t s = 0; s < slots_.size(); ++s) {
            const CodecSlot& slot = slots_[s];
            // Slots that go through CopyOut are left out, as nothing here tells which bytes it
            // writes.
            if (s >= slotValues_.size() || slotValues_[s] == nullptr || slot.offset >= size ||
                stages_[slot.stage].singleItem != 0 ||
                slot.byteWidth != static_cast<std::uint32_t>(slot.channels) * slot.elementSize)
                continue;
            ranges.emplace_back(slot.offset, static_cast<std::uint64_t>(slot.offset) + slot.byteWidth);
        }
    } catch (...) {
        // Without memory for the list the answer is no, which promises nothing.
        return false;
    }
    std::sort(ranges.begin(), ranges.end());
    std::uint64_t covered = 0;
    for (const auto& [from, to] : ranges) {
        // In start order, a range beginning past the covered end leaves a gap no later range can
        // close: 0-8 followed by 12-16 fails at 12.
        if (from > covered)
            return false;
        // The maximum matters when a range lies inside an earlier one.
        covered = std::max(covered, to);
    }
    return covered >= stride;
}

std::int64_t CodecDecoderSet::SampleTime(std::uint64_t index) const noexcept {
    // Zero is also the answer for an index out of range or an unprepared set, so it does not prove
    // that the sample has time 0.
    std::int64_t t = 0;
    if (prepared_ && !slotValues_.empty() && slotValues_[0] != nullptr && index < batchSize_)
        std::memcpy(&t, slotValues_[0] + static_cast<std::uint64_t>(slots_[0].byteWidth) * index, 8);
    return t;
}

// Tells whether the copied images carry the sample time in their first 8 bytes, so it can be read
// there instead of through SampleTime.
bool CodecDecoderSet::TimesInImages(std::uint64_t size) const noexcept {
    if (!prepared_ || size == 0 || slots_.empty() || slotValues_.empty() || slotValues_[0] == nullptr)
        return false;
    const CodecSlot& time = slots_[0];
    if (time.offset != 0 || time.byteWidth != 8 || stages_[time.stage].singleItem != 0 ||
        time.byteWidth != static_cast<std::uint32_t>(time.channels) * time.elementSize)
        return false;
    // A later slot starting below byte 8 would overwrite part of the time.
    for (std::size_t s = 1; s < slots_.size(); ++s)
        if (slotValues_[s] != nullptr && slots_[s].offset < 8 && slots_[s].offset < size)
            return false;
    return true;
}

std::uint64_t CodecDecoderSet::ImageSize() const noexcept {
    std::uint64_t size = 0;
    for (const CodecSlot& slot : slots_)
        size = std::max<std::uint64_t>(size, static_cast<std::uint64_t>(slot.offset) + slot.byteWidth);
    return size;
}

// Memory per decoded sample, not image size: three 2-byte channels decoded to 8-byte values count
// 24. Single-item slots add their string bytes to the one value.
std::uint64_t CodecDecoderSet::BytesPerSample() const noexcept {
    std::uint64_t total = 0;
    for (const CodecSlot& slot : slots_) {
        total += static_cast<std::uint64_t>(slot.channels) * slot.elementSize;
        if (stages_[slot.stage].singleItem != 0)
            total += slot.byteWidth;
    }
    return total;
}

}  // namespace QvMeasSrv
