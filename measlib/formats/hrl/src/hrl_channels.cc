#include "hrl_channels.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "measlib/foundation/error_codes.h"

namespace QvMeasSrv {

using namespace Hrl;

namespace {
Result Format(const char* text) { return Result::FromCodeText(ErrorCode::InvalidFormat, text); }
Result FormatS(const std::string& text) { return Result::FromCodeString(ErrorCode::InvalidFormat, text); }
Result NullDestination() { return Result::FromCodeText(ErrorCode::InvalidParameter, "Destination pointer is null."); }
Result NoSamples() { return Result::FromCodeText(ErrorCode::NoMoreData, "Store contains no samples."); }

// `count` values of `length` bytes from `from` + k x fromStride to `to` + k x
// toStride; the common value sizes are copied as fixed-size moves.
template <std::size_t N>
void CopyStridedFixed(std::uint8_t* to, std::size_t toStride, const std::uint8_t* from, std::int64_t fromStride,
                      std::int64_t count) {
#pragma GCC unroll 4
    for (std::int64_t k = 0; k < count; ++k)
        std::memcpy(to + k * toStride, from + k * fromStride, N);
}

void CopyStrided(std::uint8_t* to, std::size_t toStride, const std::uint8_t* from, std::int64_t fromStride,
                 std::uint32_t length, std::int64_t count) {
    switch (length) {
        case 1: return CopyStridedFixed<1>(to, toStride, from, fromStride, count);
        case 2: return CopyStridedFixed<2>(to, toStride, from, fromStride, count);
        case 4: return CopyStridedFixed<4>(to, toStride, from, fromStride, count);
        case 8: return CopyStridedFixed<8>(to, toStride, from, fromStride, count);
        default:
            for (std::int64_t k = 0; k < count; ++k)
                std::memcpy(to + k * toStride, from + k * fromStride, length);
    }
}

template <std::size_t N>
void CopyBlocksFixed(std::uint8_t* to, std::size_t toStride, const std::uint8_t* from, std::int64_t blockSize,
                     std::int64_t fromStride, std::int64_t perBlock, std::int64_t blocks) {
    for (std::int64_t b = 0; b < blocks; ++b, from += blockSize, to += perBlock * toStride)
        CopyStridedFixed<N>(to, toStride, from, fromStride, perBlock);
}

// `perBlock` values from each of `blocks` blocks laid one after another,
// `blockSize` bytes apart, into every toStride-th place.
void CopyBlocks(std::uint8_t* to, std::size_t toStride, const std::uint8_t* from, std::int64_t blockSize,
                std::int64_t fromStride, std::uint32_t length, std::int64_t perBlock, std::int64_t blocks) {
    switch (length) {
        case 1: return CopyBlocksFixed<1>(to, toStride, from, blockSize, fromStride, perBlock, blocks);
        case 2: return CopyBlocksFixed<2>(to, toStride, from, blockSize, fromStride, perBlock, blocks);
        case 4: return CopyBlocksFixed<4>(to, toStride, from, blockSize, fromStride, perBlock, blocks);
        case 8: return CopyBlocksFixed<8>(to, toStride, from, blockSize, fromStride, perBlock, blocks);
        default:
            for (std::int64_t b = 0; b < blocks; ++b, from += blockSize, to += perBlock * toStride)
                CopyStrided(to, toStride, from, fromStride, length, perBlock);
    }
}

// (a - b) / d for file times, clamped to the signed 64-bit range.
std::int64_t IndexOf(std::int64_t a, std::int64_t b, std::int64_t d) noexcept {
    const __int128 q = (static_cast<__int128>(a) - b) / d;
    if (q > INT64_MAX)
        return INT64_MAX;
    if (q < INT64_MIN)
        return INT64_MIN;
    return static_cast<std::int64_t>(q);
}

template <class T>
bool FoldTyped(std::uint8_t* pa, std::uint8_t* pb, const std::uint8_t* px) {
    T a, b, x;
    std::memcpy(&a, pa, sizeof(T));
    std::memcpy(&b, pb, sizeof(T));
    std::memcpy(&x, px, sizeof(T));
    if constexpr (std::is_floating_point_v<T>) {
        if (std::isnan(a) || std::isnan(b) || std::isnan(x))
            return true;
    }
    if (a < b) {
        if (x < a) {
            std::memcpy(pa, &b, sizeof(T));
            std::memcpy(pb, &x, sizeof(T));
        } else if (b < x) {
            std::memcpy(pb, &x, sizeof(T));
        }
    } else {
        if (a < x) {
            std::memcpy(pa, &b, sizeof(T));
            std::memcpy(pb, &x, sizeof(T));
        } else if (x < b) {
            std::memcpy(pb, &x, sizeof(T));
        }
    }
    return true;
}

template <class T>
bool FoldTypedRun(std::uint8_t* pa, std::uint8_t* pb, const std::uint8_t* values, std::size_t stride,
                  std::size_t count) {
    T a, b;
    std::memcpy(&a, pa, sizeof(T));
    std::memcpy(&b, pb, sizeof(T));
    for (std::size_t k = 0; k < count; ++k) {
        T x;
        std::memcpy(&x, values + k * stride, sizeof(T));
        if constexpr (std::is_floating_point_v<T>) {
            if (std::isnan(a) || std::isnan(b))
                break;  // a NaN extreme stays for the rest of the interval
            if (std::isnan(x))
                continue;
        }
        if (a < b) {
            if (x < a) {
                a = b;
                b = x;
            } else if (b < x) {
                b = x;
            }
        } else {
            if (a < x) {
                a = b;
                b = x;
            } else if (x < b) {
                b = x;
            }
        }
    }
    std::memcpy(pa, &a, sizeof(T));
    std::memcpy(pb, &b, sizeof(T));
    return true;
}
}  // namespace

bool FoldExtremaElement(TypeId type, std::uint8_t* first, std::uint8_t* second, const std::uint8_t* value) {
    switch (type) {
        case TypeId::BOOL:
        case TypeId::USINT: return FoldTyped<std::uint8_t>(first, second, value);
        case TypeId::SINT: return FoldTyped<std::int8_t>(first, second, value);
        case TypeId::INT: return FoldTyped<std::int16_t>(first, second, value);
        case TypeId::DINT: return FoldTyped<std::int32_t>(first, second, value);
        case TypeId::LINT: return FoldTyped<std::int64_t>(first, second, value);
        case TypeId::UINT: return FoldTyped<std::uint16_t>(first, second, value);
        case TypeId::UDINT: return FoldTyped<std::uint32_t>(first, second, value);
        case TypeId::ULINT: return FoldTyped<std::uint64_t>(first, second, value);
        case TypeId::REAL: return FoldTyped<float>(first, second, value);
        case TypeId::LREAL: return FoldTyped<double>(first, second, value);
        default: return false;
    }
}

bool FoldExtremaRun(TypeId type, std::uint8_t* first, std::uint8_t* second, const std::uint8_t* values,
                    std::size_t stride, std::size_t count) {
    switch (type) {
        case TypeId::BOOL:
        case TypeId::USINT: return FoldTypedRun<std::uint8_t>(first, second, values, stride, count);
        case TypeId::SINT: return FoldTypedRun<std::int8_t>(first, second, values, stride, count);
        case TypeId::INT: return FoldTypedRun<std::int16_t>(first, second, values, stride, count);
        case TypeId::DINT: return FoldTypedRun<std::int32_t>(first, second, values, stride, count);
        case TypeId::LINT: return FoldTypedRun<std::int64_t>(first, second, values, stride, count);
        case TypeId::UINT: return FoldTypedRun<std::uint16_t>(first, second, values, stride, count);
        case TypeId::UDINT: return FoldTypedRun<std::uint32_t>(first, second, values, stride, count);
        case TypeId::ULINT: return FoldTypedRun<std::uint64_t>(first, second, values, stride, count);
        case TypeId::REAL: return FoldTypedRun<float>(first, second, values, stride, count);
        case TypeId::LREAL: return FoldTypedRun<double>(first, second, values, stride, count);
        default: return false;
    }
}

// ---- common level base ---------------------------------------------------------------------

Result HrlChannelLevel::Init(const Cfg::Symbol& symbol, const LevelHeader& header,
                             std::shared_ptr<TivvelConfig::Options> options, std::int64_t startTime, std::int64_t step,
                             std::uint64_t channelOffset, std::int64_t blockSize, std::shared_ptr<HrlBuffer> buffer) {
    if (!buffer)
        return Result::FromCodeText(ErrorCode::InvalidParameter, "Buffer is null.");
    if (!options)
        return Result::FromCodeText(ErrorCode::InvalidParameter, "Options is null.");
    if (header.capacity <= 0)
        return Format("Invalid ring buffer capacity in hrl-file.");
    if (header.blockBaseSize < 1 || header.blockBaseSize > kMaxBlockBase)
        return Format("Invalid block base size in hrl-file.");
    if (header.firstIndex < 0 || header.firstSlot < 0 || header.endIndex < 0 || header.ringOffset < 0)
        return Format("Invalid ring buffer indices in hrl-file.");
    if (blockSize < 1 || blockSize > kMaxBlockBytes)
        return Format("Invalid block size in hrl-file.");
    std::int64_t ringStart = 0;
    if (channelOffset > static_cast<std::uint64_t>(INT64_MAX) ||
        !AddFits(static_cast<std::int64_t>(channelOffset), header.ringOffset, ringStart))
        return Format("Invalid ring buffer indices in hrl-file.");
    // A ring that holds blocks must lie in the file before anything is
    // sized or read for it.
    if (header.blockCount != 0) {
        std::int64_t ringBytes = 0;
        std::int64_t ringEnd = 0;
        if (!MulFits(header.capacity, blockSize, ringBytes) || !AddFits(ringStart, ringBytes, ringEnd) ||
            static_cast<std::uint64_t>(ringEnd) > buffer->Size())
            return Format("Ring buffer exceeds the hrl-file.");
    }
    levelNumber_ = header.stage;
    firstTime_ = -1;
    lastTime_ = -1;
    ringStart_ = ringStart;
    startTime_ = startTime;
    step_ = step;
    blockSize_ = blockSize;
    loadedIndex_ = -1;
    block_.clear();
    loaded_ = nullptr;
    lastLoaded_ = -1;
    runFirst_ = -1;
    runCount_ = 0;
    open_ = false;
    buffer_ = std::move(buffer);
    header_ = header;
    symbol_ = symbol;
    options_ = std::move(options);
    if (header_.blockCount != 0) {
        QV_TRY(ReadFirstTime(firstTime_));
        QV_TRY(ReadLastTime(lastTime_));
    }
    return Result();
}

Result HrlChannelLevel::Open() {
    if (open_)
        return Result();
    if (!buffer_->IsOpen()) {
        buffer_->SetKind(buffer_->Kind(), HrlBuffer::kDefaultMapSize);
        if (!buffer_->OpenRead(options_->path).IsOk() || !buffer_->IsOpen())
            return Result::FromCodeString(ErrorCode::Unspecified, "Failed to open Hrl-file " + options_->path + ".");
    }
    open_ = true;
    return Result();
}

std::int64_t HrlChannelLevel::BlockPosition(std::int64_t index) const noexcept {
    const __int128 relative = static_cast<__int128>(index) + header_.firstSlot - header_.firstIndex;
    const __int128 slot = relative % header_.capacity;
    if (slot < 0)
        return -1;
    const __int128 position = static_cast<__int128>(ringStart_) + slot * blockSize_;
    if (position < 0 || position > INT64_MAX)
        return -1;
    return static_cast<std::int64_t>(position);
}

Result HrlChannelLevel::LoadBlock(std::int64_t index) {
    if (index == loadedIndex_ && loadedIndex_ >= 0)
        return Result();
    loadedIndex_ = -1;
    // A block of the run read ahead lies at the run's position plus its
    // place in the run (a run never wraps the ring).
    const bool inRun = runFirst_ >= 0 && index >= runFirst_ && index - runFirst_ < runCount_;
    const std::int64_t position = inRun ? runPosition_ + (index - runFirst_) * blockSize_ : BlockPosition(index);
    if (position < 0)
        return Result::FromCodeString(ErrorCode::OutOfRange,
                                      "Block " + std::to_string(index) + " is outside of the ring buffer.");
    if (!buffer_->IsOpen())
        return FormatS("Failed to set stream cursor to position of block " + std::to_string(index) + ".");
    const std::uint64_t size = buffer_->Size();
    if (static_cast<std::uint64_t>(position) > size ||
        static_cast<std::uint64_t>(blockSize_) > size - static_cast<std::uint64_t>(position))
        return FormatS("Failed to read block data for block " + std::to_string(index) + ".");
    const bool sequential = lastLoaded_ >= 0 && lastLoaded_ < INT64_MAX && index == lastLoaded_ + 1;
    lastLoaded_ = index;
    if (inRun) {
        loaded_ = run_.data() + static_cast<std::size_t>((index - runFirst_) * blockSize_);
        loadedIndex_ = index;
        return Result();
    }
    // Blocks asked for in order are read in runs: as many as follow in the
    // ring without wrapping and lie in the file, up to the read-ahead.
    const std::int64_t slot = (position - ringStart_) / blockSize_;
    std::int64_t count = std::min<std::int64_t>(readAhead_ / blockSize_, header_.capacity - slot);
    count = std::min<std::int64_t>(count, static_cast<std::int64_t>((size - static_cast<std::uint64_t>(position)) /
                                                                    static_cast<std::uint64_t>(blockSize_)));
    if (sequential && count > 1) {
        runFirst_ = -1;
        run_.resize(static_cast<std::size_t>(count * blockSize_));
        if (!buffer_->ReadAt(static_cast<std::uint64_t>(position), run_.data(), run_.size()).IsOk())
            return FormatS("Failed to read block data for block " + std::to_string(index) + ".");
        runFirst_ = index;
        runCount_ = count;
        runPosition_ = position;
        loaded_ = run_.data();
        loadedIndex_ = index;
        return Result();
    }
    block_.resize(static_cast<std::size_t>(blockSize_));
    if (!buffer_->ReadAt(static_cast<std::uint64_t>(position), block_.data(), block_.size()).IsOk())
        return FormatS("Failed to read block data for block " + std::to_string(index) + ".");
    loaded_ = block_.data();
    loadedIndex_ = index;
    return Result();
}

Result HrlChannelLevel::ReadLoaded(void* destination, std::int64_t offset, std::int64_t length,
                                   std::uint32_t& read) const {
    read = 0;
    if (destination == nullptr)
        return NullDestination();
    if (loadedIndex_ >= 0 && offset >= 0 && length >= 0 && length <= blockSize_ && offset <= blockSize_ - length) {
        std::memcpy(destination, loaded_ + offset, static_cast<std::size_t>(length));
        read = static_cast<std::uint32_t>(length);
        return Result();
    }
    return Result::FromCodeString(ErrorCode::InvalidIndexOffset, "Read of " + std::to_string(length) +
                                                                     " bytes at offset " + std::to_string(offset) +
                                                                     " exceeds the block size.");
}

Result HrlChannelLevel::ReadBlock(void* destination, std::int64_t index, std::int64_t offset, std::int64_t length,
                                  std::uint32_t& read) {
    read = 0;
    if (destination == nullptr)
        return NullDestination();
    QV_TRY(LoadBlock(index));
    return ReadLoaded(destination, offset, length, read);
}

// ---- level 0 --------------------------------------------------------------------------------

Result HrlSampleLevel::InitSample(const Cfg::Symbol& symbol, const LevelHeader& header,
                                  std::shared_ptr<TivvelConfig::Options> options, std::int64_t startTime,
                                  std::int64_t step, std::uint64_t channelOffset, int version,
                                  std::shared_ptr<HrlBuffer> buffer) {
    const TypeId element = ElementTypeOf(symbol);
    packed_ = version == 2;
    bits_ = packed_ && element == TypeId::BOOL;
    valueSize_ = ValueSizeOf(symbol, version);
    cursorTime_ = -1;
    cursorIndex_ = -1;
    const std::int64_t blockSize =
        SampleBlockBytes(version, header.blockBaseSize, valueSize_, ElementSizeOf(element), bits_);
    return Init(symbol, header, std::move(options), startTime, step, channelOffset, blockSize, std::move(buffer));
}

Result HrlSampleLevel::BlockPositionOf(std::int64_t time, std::int64_t& block, std::int64_t& entry) const {
    if (time < startTime_)
        return Result::FromCodeText(ErrorCode::InvalidParameter, "Timestamp is less than start time.");
    const std::int64_t b = header_.blockBaseSize;
    if (cursorIndex_ >= 0 && step_ > 0) {
        if (time == cursorTime_) {
            block = cursorBlock_;
            entry = cursorEntry_;
            return Result();
        }
        // One step after the cursor is the entry after it (the index is
        // below the clamp, so it is exact).
        if (cursorIndex_ < INT64_MAX && cursorTime_ <= INT64_MAX - step_ && time == cursorTime_ + step_) {
            ++cursorIndex_;
            cursorTime_ = time;
            if (++cursorEntry_ == b) {
                cursorEntry_ = 0;
                ++cursorBlock_;
            }
            block = cursorBlock_;
            entry = cursorEntry_;
            return Result();
        }
    }
    const std::int64_t n = IndexOf(time, startTime_, step_);
    block = n / b;
    entry = n % b;
    cursorTime_ = time;
    cursorIndex_ = n;
    cursorBlock_ = block;
    cursorEntry_ = entry;
    return Result();
}

Result HrlSampleLevel::Read(void* destination, std::uint32_t offset, std::uint32_t length, std::int64_t time,
                            std::uint32_t& read) {
    read = 0;
    if (destination == nullptr)
        return NullDestination();
    std::int64_t block = 0;
    std::int64_t entry = 0;
    QV_TRY(BlockPositionOf(time, block, entry));
    if (!bits_ && block == loadedIndex_ && loadedIndex_ >= 0) {
        // A value of the loaded block is copied from it in place.
        const std::int64_t stride = packed_ ? valueSize_ : static_cast<std::int64_t>(valueSize_) + 4;
        const std::int64_t at = static_cast<std::int64_t>(offset) + entry * stride + 16;
        if (length <= blockSize_ && at <= blockSize_ - length) {
            std::memcpy(destination, loaded_ + at, length);
            read = length;
            return Result();
        }
    }
    return ReadValue(destination, offset, length, block, entry, read);
}

Result HrlSampleLevel::ReadRun(std::uint8_t* destination, std::size_t stride, std::uint32_t offset,
                               std::uint32_t length, std::int64_t fileTime, std::int64_t fileStep, std::uint32_t count,
                               std::uint32_t& done) {
    done = 0;
    if (destination == nullptr)
        return NullDestination();
    const std::int64_t valueStride = packed_ ? valueSize_ : static_cast<std::int64_t>(valueSize_) + 4;
    const bool inPlace = !bits_ && valueStride > 0 && fileStep == step_ && step_ > 0 && fileTime >= 0;
    // Entries of a block whose value lies in it, and the times left before
    // the next one leaves the 64-bit range; both shrink step by step.
    const std::int64_t room = blockSize_ - 16 - static_cast<std::int64_t>(offset) - length;
    const std::int64_t fits = inPlace && room >= 0 ? room / valueStride + 1 : 0;
    std::int64_t timesLeft = inPlace ? (INT64_MAX - fileTime) / step_ + 1 : 0;
    const std::int64_t base = header_.blockBaseSize;
    while (done < count) {
        std::uint8_t* to = destination + done * stride;
        std::int64_t block = 0;
        std::int64_t entry = 0;
        std::int64_t m = 0;
        if (inPlace && BlockPositionOf(fileTime, block, entry).IsOk() && LoadBlock(block).IsOk() && entry < fits) {
            for (;;) {
                // The values of this block that lie in it, at most the rest.
                m = std::min<std::int64_t>({count - done, base - entry, fits - entry, timesLeft});
                CopyStrided(to, stride, loaded_ + offset + entry * valueStride + 16, valueStride, length, m);
                // The cursor stands on the last value copied.
                cursorTime_ = fileTime + (m - 1) * step_;
                cursorIndex_ += m - 1;
                cursorEntry_ += m - 1;
                // The next block read ahead with this one goes on in place,
                // as LoadBlock would take it from the run.
                const std::int64_t next = block + 1;
                if (entry + m != base || done + m >= count || timesLeft <= m || runFirst_ < 0 || next < runFirst_ ||
                    next - runFirst_ >= runCount_)
                    break;
                done += static_cast<std::uint32_t>(m);
                timesLeft -= m;
                fileTime += m * step_;
                to += static_cast<std::size_t>(m) * stride;
                ++cursorIndex_;
                cursorTime_ = fileTime;
                cursorEntry_ = 0;
                cursorBlock_ = next;
                lastLoaded_ = next;
                loadedIndex_ = next;
                loaded_ = run_.data() + static_cast<std::size_t>((next - runFirst_) * blockSize_);
                block = next;
                entry = 0;
                // The whole blocks of the run from this one on, each copied
                // from its first entry, one after the other: the cursor is
                // set once, on the first entry of the block after them (still
                // in the run, with values left to copy).
                if (base > 0 && fits >= base) {
                    const std::int64_t whole =
                        std::min({runFirst_ + static_cast<std::int64_t>(runCount_) - block - 1,
                                  (static_cast<std::int64_t>(count) - done - 1) / base, (timesLeft - 1) / base});
                    if (whole > 0) {
                        CopyBlocks(to, stride, loaded_ + offset + 16, blockSize_, valueStride, length, base, whole);
                        const std::int64_t values = whole * base;
                        to += static_cast<std::size_t>(values) * stride;
                        done += static_cast<std::uint32_t>(values);
                        timesLeft -= values;
                        fileTime += values * step_;
                        cursorIndex_ += values;
                        cursorTime_ = fileTime;
                        block += whole;
                        cursorBlock_ = block;
                        lastLoaded_ = block;
                        loadedIndex_ = block;
                        loaded_ = run_.data() + static_cast<std::size_t>((block - runFirst_) * blockSize_);
                    }
                }
            }
        }
        if (m == 0) {
            std::uint32_t read = 0;
            QV_TRY(Read(to, offset, length, fileTime, read));
            m = 1;
        }
        done += static_cast<std::uint32_t>(m);
        timesLeft -= m;
        if (done < count && !AddFits(fileTime + (m - 1) * fileStep, fileStep, fileTime))
            return Result::FromCodeText(ErrorCode::OutOfRange, "Sample time exceeds the value range.");
    }
    return Result();
}

Result HrlSampleLevel::ReadValue(void* destination, std::int64_t offset, std::int64_t length, std::int64_t block,
                                 std::int64_t entry, std::uint32_t& read) {
    read = 0;
    if (!bits_) {
        const std::int64_t stride = packed_ ? valueSize_ : static_cast<std::int64_t>(valueSize_) + 4;
        return ReadBlock(destination, block, offset + entry * stride + 16, length, read);
    }
    if (destination == nullptr)
        return NullDestination();
    QV_TRY(LoadBlock(block));
    if (length != 0 && offset < valueSize_) {
        const std::int64_t at = 16 + entry / 8;
        if (at >= blockSize_)
            return Result::FromCodeString(ErrorCode::InvalidIndexOffset,
                                          "Sample index " + std::to_string(entry) + " exceeds the block size.");
        *static_cast<std::uint8_t*>(destination) = (loaded_[at] >> (entry % 8)) & 1u;
        read = 1;
    }
    return Result();
}

std::int64_t HrlSampleLevel::LoadedCount() const noexcept {
    if (loadedIndex_ < 0)
        return 0;
    return std::min<std::int64_t>(LoadLe<std::uint32_t>(loaded_ + 8), header_.blockBaseSize);
}

Result HrlSampleLevel::EntryTime(std::int64_t entry, std::int64_t& time) const {
    std::uint32_t read = 0;
    std::int64_t blockTime = 0;
    QV_TRY(ReadLoaded(&blockTime, 0, 8, read));
    std::int32_t offset = 0;
    std::int64_t delta = 0;
    if (packed_) {
        QV_TRY(ReadLoaded(&offset, 12, 4, read));
        delta = entry * offset;
    } else {
        QV_TRY(ReadLoaded(&offset, 12 + entry * (static_cast<std::int64_t>(valueSize_) + 4), 4, read));
        delta = offset;
    }
    if (!AddFits(blockTime, delta, time))
        return Format("Invalid block time in hrl-file.");
    return Result();
}

Result HrlSampleLevel::ReadFirstTime(std::int64_t& time) {
    QV_TRY(EnsureOpen());
    QV_TRY(LoadBlock(header_.firstIndex));
    return EntryTime(0, time);
}

Result HrlSampleLevel::ReadLastTime(std::int64_t& time) {
    QV_TRY(EnsureOpen());
    if (header_.endIndex < 1)
        return NoSamples();
    std::int64_t count = 0;
    if (LoadBlock(header_.endIndex - 1).IsOk())
        count = LoadedCount();
    if (count == 0) {
        if (header_.endIndex < 2)
            return NoSamples();
        QV_TRY(LoadBlock(header_.endIndex - 2));
        count = header_.blockBaseSize;
    }
    return EntryTime(count - 1, time);
}

// ---- stored aggregate levels -------------------------------------------------------------------

Result HrlAggregateLevel::InitAggregate(const Cfg::Symbol& symbol, const LevelHeader& header,
                                        std::shared_ptr<TivvelConfig::Options> options, std::int64_t startTime,
                                        std::int64_t recordSampleTime, std::uint64_t channelOffset,
                                        std::uint32_t levelNumber, std::shared_ptr<HrlBuffer> buffer) {
    valueSize_ = ValueSizeOf(symbol, 4);
    QV_TRY(Init(symbol, header, std::move(options), startTime, recordSampleTime, channelOffset,
                AggregateBlockBytes(valueSize_), std::move(buffer)));
    levelNumber_ = static_cast<std::int32_t>(levelNumber);
    const std::int64_t b = header_.blockBaseSize;
    std::int64_t step = recordSampleTime;
    for (std::uint32_t k = 0; k < levelNumber && step > 0; ++k) {
        if (!MulFits(step, b, step))
            step = 0;
    }
    if (step <= 0)
        return Result::FromCodeString(
            ErrorCode::OutOfRange, "Step size of level " + std::to_string(levelNumber) + " exceeds the value range.");
    step_ = step;
    return Result();
}

Result HrlAggregateLevel::ReadPart(void* destination, std::uint32_t offset, std::uint32_t length, std::int64_t time,
                                   std::int64_t partOffset, std::uint32_t& read) {
    read = 0;
    if (destination == nullptr)
        return NullDestination();
    const std::int64_t entry = IndexOf(time, startTime_, step_);
    return ReadBlock(destination, entry, static_cast<std::int64_t>(offset) + partOffset, length, read);
}

Result HrlAggregateLevel::ReadFirst(void* destination, std::uint32_t offset, std::uint32_t length, std::int64_t time,
                                    std::uint32_t& read) {
    return ReadPart(destination, offset, length, time, 8, read);
}

Result HrlAggregateLevel::ReadSecond(void* destination, std::uint32_t offset, std::uint32_t length, std::int64_t time,
                                     std::uint32_t& read) {
    return ReadPart(destination, offset, length, time, static_cast<std::int64_t>(valueSize_) + 8, read);
}

Result HrlAggregateLevel::ReadFirstTime(std::int64_t& time) {
    if (header_.blockCount == 0)
        return NoSamples();
    QV_TRY(EnsureOpen());
    QV_TRY(LoadBlock(header_.firstIndex));
    std::uint32_t read = 0;
    return ReadLoaded(&time, 0, 8, read);
}

Result HrlAggregateLevel::ReadLastTime(std::int64_t& time) {
    if (header_.blockCount == 0 || header_.endIndex < 1)
        return NoSamples();
    QV_TRY(EnsureOpen());
    QV_TRY(LoadBlock(header_.endIndex - 1));
    std::uint32_t read = 0;
    return ReadLoaded(&time, 0, 8, read);
}

// ---- computed extrema of version 0 ---------------------------------------------------------------

Result HrlExtremaLevel::Init(const Cfg::Symbol& symbol, std::shared_ptr<HrlSampleLevel> samples, std::int64_t startTime,
                             std::int64_t recordSampleTime) {
    if (!samples)
        return Result::FromCodeText(ErrorCode::InvalidParameter, "Sample store is null.");
    elementType_ = ElementTypeOf(symbol);
    const std::uint32_t elementSize = ElementSizeOf(elementType_);
    elementCount_ = elementSize != 0 && symbol.Size % elementSize == 0 ? symbol.Size / elementSize : 0;
    if (elementCount_ == 0)
        return Result::FromCodeString(ErrorCode::ServiceNotSupported,
                                      "Cannot aggregate the extrema of channel '" + symbol.Name + "'.");
    const std::int64_t b = samples->BlockBaseSize();
    if (b < 1 || b > static_cast<std::int64_t>(kMaxBlockBase))
        return Format("Invalid block base size in hrl-file.");
    if (recordSampleTime > INT64_MAX / b || recordSampleTime * b <= 0)
        return Result::FromCodeText(ErrorCode::OutOfRange,
                                    "Step size of the aggregated level exceeds the value range.");
    step_ = recordSampleTime * b;
    startTime_ = startTime;
    computed_ = -1;
    symbol_ = symbol;
    samples_ = std::move(samples);
    return Result();
}

std::int64_t HrlExtremaLevel::Snap(std::int64_t s) const noexcept {
    if (s < startTime_)
        return startTime_;
    // In 128 bits: a start far before the samples leaves their distance
    // beyond the 64-bit range, though the snapped time lies between them.
    const __int128 q = (static_cast<__int128>(s) - startTime_) / step_;
    return static_cast<std::int64_t>(startTime_ + q * step_);
}

Result HrlExtremaLevel::ComputeInterval(std::int64_t interval) {
    if (interval == computed_)
        return Result();
    computed_ = -1;
    QV_TRY(samples_->LoadBlock(interval));
    const std::int64_t count = samples_->LoadedCount();
    if (count == 0)
        return Result::FromCodeString(ErrorCode::NoMoreData,
                                      "Sample block " + std::to_string(interval) + " contains no samples.");
    // Sized only once a block of the file was read, so never beyond it.
    const std::uint32_t v = samples_->ValueSize();
    scratch_.resize(v);
    first_.resize(v);
    second_.resize(v);
    const std::uint32_t elementSize = v / elementCount_;
    for (std::int64_t j = 0; j < count; ++j) {
        std::uint32_t read = 0;
        QV_TRY(samples_->ReadValue(scratch_.data(), 0, v, interval, j, read));
        if (j == 0) {
            first_ = scratch_;
            second_ = scratch_;
            continue;
        }
        for (std::uint32_t k = 0; k < elementCount_ && elementSize != 0; ++k) {
            const std::size_t at = std::size_t{k} * elementSize;
            if (!FoldExtremaElement(elementType_, first_.data() + at, second_.data() + at, scratch_.data() + at))
                return Result::FromCodeString(ErrorCode::ServiceNotSupported,
                                              "Cannot aggregate the extrema of channel '" + symbol_.Name + "'.");
        }
    }
    computed_ = interval;
    return Result();
}

Result HrlExtremaLevel::ReadPart(void* destination, std::uint32_t offset, std::uint32_t length, std::int64_t time,
                                 bool first, std::uint32_t& read) {
    read = 0;
    if (destination == nullptr)
        return NullDestination();
    const std::uint32_t v = samples_->ValueSize();
    if (offset >= v)
        return Result::FromCodeText(ErrorCode::InvalidIndexOffset, "Offset exceeds the channel value size.");
    if (time < startTime_)
        return Result::FromCodeText(ErrorCode::InvalidParameter, "Timestamp is less than start time.");
    QV_TRY(ComputeInterval(IndexOf(time, startTime_, step_)));
    const std::uint32_t n = std::min(length, v - offset);
    std::memcpy(destination, (first ? first_ : second_).data() + offset, n);
    read = n;
    return Result();
}

// ---- channel ---------------------------------------------------------------------------------------

Result HrlStore::ChannelStore::Open(const Cfg::Symbol& sym, std::shared_ptr<TivvelConfig::Options> opts,
                                    const ChannelEntry& entry, std::shared_ptr<HrlBuffer> buffer) {
    if (!buffer)
        return Result::FromCodeText(ErrorCode::InvalidParameter, "Buffer is null.");
    if (!opts)
        return Result::FromCodeText(ErrorCode::InvalidParameter, "Options is null.");
    if (!buffer->IsOpen())
        return Result::FromCodeString(ErrorCode::InvalidState, "Hrl-file " + opts->path + " is not open.");
    levelCount = 0;
    handle = entry.fileHandle;
    channelSize = entry.size;
    channelOffset = entry.offset;
    formatVersion = -1;
    symbol = sym;
    options = opts;
    if (symbol.Size == 0)
        return FormatS("Channel '" + symbol.Name + "' has no value size.");
    const std::uint64_t fileSize = buffer->Size();
    if (channelOffset > fileSize)
        return Format("Could not set stream cursor to channel start.");
    std::uint8_t raw[kChannelHeaderSize];
    if (kChannelHeaderSize > fileSize - channelOffset || !buffer->ReadAt(channelOffset, raw, sizeof(raw)).IsOk())
        return Format("Invalid read size while reading channelheader from hrl-file.");
    header.Decode(raw);
    const int version = FormatVersionNumber(header.formatVersion);
    if (version < 0)
        return FormatS("Invalid Hrl-Format Version '" + std::string(header.formatVersion, 11) + "'.");
    if (symbol.TypeName.find(" OF ") != std::string::npos && version != 4)
        return Result::FromCodeString(ErrorCode::ServiceNotSupported,
                                      "Array channel '" + symbol.Name + "' requires hrl-format version '01.00.00.40'.");
    formatVersion = version;
    if (header.recordLevels < 1 || header.recordLevels > kMaxLevels)
        return Format("Invalid number of record levels in hrl-file.");
    if (header.blockSize < 1 || header.blockSize > kMaxBlockBase || header.recordSampleTime < 1)
        return Format("Invalid block size or record sample time in hrl-file.");

    const std::size_t count = static_cast<std::size_t>(header.recordLevels);
    std::vector<std::uint8_t> rawLevels(count * kLevelHeaderSize);
    const std::uint64_t levelsAt = channelOffset + kChannelHeaderSize;
    if (levelsAt > fileSize || rawLevels.size() > fileSize - levelsAt ||
        !buffer->ReadAt(levelsAt, rawLevels.data(), rawLevels.size()).IsOk())
        return Format("Invalid read size while reading levelheader from hrl-file.");
    std::vector<LevelHeader> stored(count);
    for (std::size_t i = 0; i < count; ++i)
        stored[i].Decode(rawLevels.data() + i * kLevelHeaderSize);

    const std::uint32_t v = ValueSizeOf(symbol, version);
    std::vector<LevelHeader> ordered;
    if (count < 2 || stored[0].stage >= stored[1].stage) {
        ordered.assign(stored.rbegin(), stored.rend());
    } else {
        if (version == 4) {
            std::int64_t offset = kChannelHeaderSize + kLevelHeaderSize * static_cast<std::int64_t>(count);
            for (std::size_t i = count; i-- > 0;) {
                LevelHeader& h = stored[i];
                h.ringOffset = offset;
                std::int64_t bs = 0;
                if (h.stage == 0)
                    bs = header.blockSize >= 1 && header.blockSize <= kMaxBlockBase
                             ? static_cast<std::int64_t>(header.blockSize) * (static_cast<std::int64_t>(v) + 4) + 12
                             : 0;
                else
                    bs = 2 * static_cast<std::int64_t>(v) + 8;
                std::int64_t bytes = 0;
                std::int64_t next = 0;
                if (h.blockCount > 0 && bs > 0 && MulFits(h.blockCount, bs, bytes) && AddFits(offset, bytes, next))
                    offset = next;
            }
        }
        ordered.resize(count);
        std::vector<bool> seen(count, false);
        for (const LevelHeader& h : stored) {
            if (h.stage < 0 || static_cast<std::size_t>(h.stage) >= count)
                return FormatS("Invalid level stage '" + std::to_string(h.stage) + "' in hrl-file.");
            if (seen[static_cast<std::size_t>(h.stage)])
                return FormatS("Duplicate level stage '" + std::to_string(h.stage) + "' in hrl-file.");
            seen[static_cast<std::size_t>(h.stage)] = true;
            ordered[static_cast<std::size_t>(h.stage)] = h;
        }
    }
    if (ordered.empty() || ordered[0].stage != 0)
        return Format("Invalid first level header in hrl-file.");

    auto sample = std::make_shared<HrlSampleLevel>();
    QV_TRY(sample->InitSample(symbol, ordered[0], options, header.startTime, header.recordSampleTime, channelOffset,
                              version, buffer));
    blockBaseSize = ordered[0].blockBaseSize;
    levels.push_back(sample);
    samples = sample;
    if (version == 0) {
        auto extrema = std::make_shared<HrlExtremaLevel>();
        QV_TRY(extrema->Init(symbol, sample, header.startTime, header.recordSampleTime));
        levels.push_back(extrema);
    }
    for (std::size_t i = 1; i < ordered.size(); ++i) {
        const LevelHeader& h = ordered[i];
        if (h.stage == 0)
            continue;
        if (h.endIndex == 0)
            break;
        auto level = std::make_shared<HrlAggregateLevel>();
        QV_TRY(level->InitAggregate(symbol, h, options, header.startTime, header.recordSampleTime, channelOffset,
                                    static_cast<std::uint32_t>(levels.size()), buffer));
        levels.push_back(level);
    }
    for (const auto& level : levels) {
        if (level->BlockBaseSize() != blockBaseSize)
            return Result::FromCodeText(ErrorCode::InvalidSize, "Invalid BlockSize in HrlChannelStore");
    }
    levelCount = static_cast<std::uint32_t>(levels.size());
    sampleTime = header.recordSampleTime;
    return Result();
}

Result HrlStore::ChannelStore::OpenLevel(std::uint32_t level) {
    if (level >= levelCount)
        return Result::FromCodeString(ErrorCode::OutOfRange, "Level '" + std::to_string(level) + "' not available.");
    return levels[level]->Open();
}

Result HrlStore::ChannelStore::CloseLevel(std::uint32_t level) {
    if (level >= levelCount)
        return Result::FromCodeString(ErrorCode::OutOfRange, "Level '" + std::to_string(level) + "' not available.");
    return levels[level]->Close();
}

namespace {
Result CheckChannelRead(const void* destination, std::uint32_t offset, std::uint32_t valueSize) {
    if (destination == nullptr)
        return Result::FromCodeText(ErrorCode::InvalidData, "Destination is null.");
    if (offset > valueSize)
        return Result::FromCodeString(
            ErrorCode::InvalidIndexOffset,
            "Offset exceeds channel store size:" + std::to_string(offset) + " > " + std::to_string(valueSize) + ".");
    return Result();
}
}  // namespace

Result HrlStore::ChannelStore::ReadRaw(void* destination, std::uint32_t offset, std::uint32_t length,
                                       std::int64_t fileTime, std::uint32_t& read) {
    read = 0;
    QV_TRY(CheckChannelRead(destination, offset, ValueSize()));
    if (levels.empty() || !samples)
        return Result::FromCodeText(ErrorCode::OutOfRange, "Level '0' not available.");
    return samples->Read(destination, offset, std::min(length, ValueSize() - offset), fileTime, read);
}

Result HrlStore::ChannelStore::ReadFirst(void* destination, std::uint32_t level, std::uint32_t offset,
                                         std::uint32_t length, std::int64_t fileTime, std::uint32_t& read) {
    read = 0;
    QV_TRY(CheckChannelRead(destination, offset, ValueSize()));
    if (level >= levels.size())
        return Result::FromCodeString(ErrorCode::OutOfRange, "Level '" + std::to_string(level) + "' not available.");
    return levels[level]->ReadFirst(destination, offset, std::min(length, ValueSize() - offset), fileTime, read);
}

Result HrlStore::ChannelStore::ReadSecond(void* destination, std::uint32_t level, std::uint32_t offset,
                                          std::uint32_t length, std::int64_t fileTime, std::uint32_t& read) {
    read = 0;
    QV_TRY(CheckChannelRead(destination, offset, ValueSize()));
    if (level >= levels.size())
        return Result::FromCodeString(ErrorCode::OutOfRange, "Level '" + std::to_string(level) + "' not available.");
    return levels[level]->ReadSecond(destination, offset, std::min(length, ValueSize() - offset), fileTime, read);
}

}  // namespace QvMeasSrv
