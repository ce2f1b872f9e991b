// The channels of a read-mode recording store and their level objects:
// level 0 reads raw samples from the sample blocks, stored aggregate levels
// read their entries, and version-0 recordings get an extrema level computed
// from the raw samples. Every level holds one block; positions are computed
// from the ring layout and every read is bounded by the block and the file.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "measlib/formats/hrl/hrl_buffer.h"
#include "measlib/formats/hrl/hrl_layout.h"
#include "measlib/formats/hrl/hrl_store.h"
#include "measlib/formats/hrl/tivvel_config.h"

namespace QvMeasSrv {

class IHrlChannelLevel {
  public:
    virtual ~IHrlChannelLevel() = default;
    // Time is file time; bytes read are set on success.
    virtual Result Read(void* destination, std::uint32_t offset, std::uint32_t length, std::int64_t time,
                        std::uint32_t& read) = 0;
    virtual Result ReadFirst(void* destination, std::uint32_t offset, std::uint32_t length, std::int64_t time,
                             std::uint32_t& read) = 0;
    virtual Result ReadSecond(void* destination, std::uint32_t offset, std::uint32_t length, std::int64_t time,
                              std::uint32_t& read) = 0;
    virtual Result Open() = 0;
    virtual Result Close() = 0;
    virtual bool IsOpen() const = 0;
    virtual std::int64_t FirstTime() const = 0;
    virtual std::int64_t LastTime() const = 0;
    virtual std::int64_t BlockBaseSize() const = 0;
    virtual std::uint32_t LevelNumber() const = 0;
    // Bytes a level may read ahead when its blocks are asked for in order.
    virtual void SetReadAhead(std::int64_t /*bytes*/) {}
};

class HrlChannelLevel : public IHrlChannelLevel {
  public:
    Result Init(const Cfg::Symbol& symbol, const Hrl::LevelHeader& header,
                std::shared_ptr<TivvelConfig::Options> options, std::int64_t startTime, std::int64_t step,
                std::uint64_t channelOffset, std::int64_t blockSize, std::shared_ptr<HrlBuffer> buffer);

    Result Open() override;
    Result Close() override {
        open_ = false;
        return Result();
    }
    bool IsOpen() const override { return open_; }
    std::int64_t FirstTime() const override { return firstTime_; }
    std::int64_t LastTime() const override { return lastTime_; }
    std::int64_t BlockBaseSize() const override { return header_.blockBaseSize; }
    std::uint32_t LevelNumber() const override { return static_cast<std::uint32_t>(levelNumber_); }
    void SetReadAhead(std::int64_t bytes) override { readAhead_ = bytes; }

    // Absolute file position of a block, -1 outside the ring.
    std::int64_t BlockPosition(std::int64_t index) const noexcept;
    Result LoadBlock(std::int64_t index);
    Result ReadLoaded(void* destination, std::int64_t offset, std::int64_t length, std::uint32_t& read) const;
    Result ReadBlock(void* destination, std::int64_t index, std::int64_t offset, std::int64_t length,
                     std::uint32_t& read);
    const Hrl::LevelHeader& Header() const noexcept { return header_; }
    std::int64_t BlockBytes() const noexcept { return blockSize_; }

  protected:
    virtual Result ReadFirstTime(std::int64_t& time) = 0;
    virtual Result ReadLastTime(std::int64_t& time) = 0;
    Result EnsureOpen() { return open_ ? Result() : Open(); }

    std::int32_t levelNumber_ = 0;
    std::int64_t firstTime_ = -1;
    std::int64_t lastTime_ = -1;
    std::int64_t ringStart_ = 0;
    std::int64_t startTime_ = 0;
    std::int64_t step_ = 0;
    std::int64_t blockSize_ = 0;
    std::int64_t loadedIndex_ = -1;
    std::vector<std::uint8_t> block_;
    // The loaded block: in block_, or in run_ when it was read ahead.
    const std::uint8_t* loaded_ = nullptr;
    // Blocks read ahead in one piece: runFirst_ .. runFirst_ + runCount_ - 1
    // in run_, started when the block after the last one loaded is asked for.
    std::int64_t readAhead_ = 0;
    std::int64_t lastLoaded_ = -1;
    std::int64_t runFirst_ = -1;
    std::int64_t runCount_ = 0;
    std::int64_t runPosition_ = 0;
    std::vector<std::uint8_t> run_;
    bool open_ = false;
    std::shared_ptr<HrlBuffer> buffer_;
    Hrl::LevelHeader header_;
    Cfg::Symbol symbol_;
    std::shared_ptr<TivvelConfig::Options> options_;
    std::uint32_t valueSize_ = 0;
};

class HrlSampleLevel final : public HrlChannelLevel {
  public:
    Result InitSample(const Cfg::Symbol& symbol, const Hrl::LevelHeader& header,
                      std::shared_ptr<TivvelConfig::Options> options, std::int64_t startTime, std::int64_t step,
                      std::uint64_t channelOffset, int version, std::shared_ptr<HrlBuffer> buffer);
    Result Read(void* destination, std::uint32_t offset, std::uint32_t length, std::int64_t time,
                std::uint32_t& read) override;
    Result ReadFirst(void* d, std::uint32_t o, std::uint32_t l, std::int64_t t, std::uint32_t& r) override {
        return Read(d, o, l, t, r);
    }
    Result ReadSecond(void* d, std::uint32_t o, std::uint32_t l, std::int64_t t, std::uint32_t& r) override {
        return Read(d, o, l, t, r);
    }
    Result BlockPositionOf(std::int64_t time, std::int64_t& block, std::int64_t& entry) const;
    Result ReadValue(void* destination, std::int64_t offset, std::int64_t length, std::int64_t block,
                     std::int64_t entry, std::uint32_t& read);
    // Valid entries of the loaded block, at most the base.
    std::int64_t LoadedCount() const noexcept;
    std::uint32_t ValueSize() const noexcept { return valueSize_; }
    bool HoldsBits() const noexcept { return bits_; }
    // Read of `count` values at fileTime, fileTime + fileStep, ... to
    // destination + k x stride, copied from each block in place when the
    // times step entry by entry; `done` values were read when it fails.
    Result ReadRun(std::uint8_t* destination, std::size_t stride, std::uint32_t offset, std::uint32_t length,
                   std::int64_t fileTime, std::int64_t fileStep, std::uint32_t count, std::uint32_t& done);

  protected:
    Result ReadFirstTime(std::int64_t& time) override;
    Result ReadLastTime(std::int64_t& time) override;

  private:
    Result EntryTime(std::int64_t entry, std::int64_t& time) const;

    bool packed_ = false;
    bool bits_ = false;
    // The position of the last time asked for: the next step in order is
    // the next entry, found without a division.
    mutable std::int64_t cursorTime_ = -1;
    mutable std::int64_t cursorIndex_ = -1;
    mutable std::int64_t cursorBlock_ = 0;
    mutable std::int64_t cursorEntry_ = 0;
};

class HrlAggregateLevel final : public HrlChannelLevel {
  public:
    Result InitAggregate(const Cfg::Symbol& symbol, const Hrl::LevelHeader& header,
                         std::shared_ptr<TivvelConfig::Options> options, std::int64_t startTime,
                         std::int64_t recordSampleTime, std::uint64_t channelOffset, std::uint32_t levelNumber,
                         std::shared_ptr<HrlBuffer> buffer);
    Result Read(void* d, std::uint32_t o, std::uint32_t l, std::int64_t t, std::uint32_t& r) override {
        return ReadFirst(d, o, l, t, r);
    }
    Result ReadFirst(void* destination, std::uint32_t offset, std::uint32_t length, std::int64_t time,
                     std::uint32_t& read) override;
    Result ReadSecond(void* destination, std::uint32_t offset, std::uint32_t length, std::int64_t time,
                      std::uint32_t& read) override;

  protected:
    Result ReadFirstTime(std::int64_t& time) override;
    Result ReadLastTime(std::int64_t& time) override;

  private:
    Result ReadPart(void* destination, std::uint32_t offset, std::uint32_t length, std::int64_t time,
                    std::int64_t partOffset, std::uint32_t& read);
};

// The extrema of version-0 recordings, computed per level-0 block.
class HrlExtremaLevel final : public IHrlChannelLevel {
  public:
    Result Init(const Cfg::Symbol& symbol, std::shared_ptr<HrlSampleLevel> samples, std::int64_t startTime,
                std::int64_t recordSampleTime);
    Result Read(void* d, std::uint32_t o, std::uint32_t l, std::int64_t t, std::uint32_t& r) override {
        return ReadFirst(d, o, l, t, r);
    }
    Result ReadFirst(void* destination, std::uint32_t offset, std::uint32_t length, std::int64_t time,
                     std::uint32_t& read) override {
        return ReadPart(destination, offset, length, time, true, read);
    }
    Result ReadSecond(void* destination, std::uint32_t offset, std::uint32_t length, std::int64_t time,
                      std::uint32_t& read) override {
        return ReadPart(destination, offset, length, time, false, read);
    }
    Result Open() override { return samples_->Open(); }
    Result Close() override { return samples_->Close(); }
    bool IsOpen() const override { return samples_->IsOpen(); }
    std::int64_t FirstTime() const override { return Snap(samples_->FirstTime()); }
    std::int64_t LastTime() const override { return Snap(samples_->LastTime()); }
    std::int64_t BlockBaseSize() const override { return samples_->BlockBaseSize(); }
    std::uint32_t LevelNumber() const override { return 1; }
    Result ComputeInterval(std::int64_t interval);

  private:
    std::int64_t Snap(std::int64_t t) const noexcept;
    Result ReadPart(void* destination, std::uint32_t offset, std::uint32_t length, std::int64_t time, bool first,
                    std::uint32_t& read);

    TypeId elementType_ = TypeId::None;
    std::uint32_t elementCount_ = 0;
    std::int64_t startTime_ = 0;
    std::int64_t step_ = 0;
    std::int64_t computed_ = -1;
    Cfg::Symbol symbol_;
    std::shared_ptr<HrlSampleLevel> samples_;
    std::vector<std::uint8_t> scratch_;
    std::vector<std::uint8_t> first_;
    std::vector<std::uint8_t> second_;
};

class HrlStore::ChannelStore {
  public:
    Result Open(const Cfg::Symbol& symbol, std::shared_ptr<TivvelConfig::Options> options,
                const Hrl::ChannelEntry& entry, std::shared_ptr<HrlBuffer> buffer);
    Result OpenLevel(std::uint32_t level);
    Result CloseLevel(std::uint32_t level);
    Result ReadRaw(void* destination, std::uint32_t offset, std::uint32_t length, std::int64_t fileTime,
                   std::uint32_t& read);
    Result ReadFirst(void* destination, std::uint32_t level, std::uint32_t offset, std::uint32_t length,
                     std::int64_t fileTime, std::uint32_t& read);
    Result ReadSecond(void* destination, std::uint32_t level, std::uint32_t offset, std::uint32_t length,
                      std::int64_t fileTime, std::uint32_t& read);

    std::uint32_t levelCount = 0;
    std::uint32_t handle = 0;
    std::int64_t blockBaseSize = 0;
    std::int64_t sampleTime = 0;  // 100 ns
    std::uint64_t channelSize = 0;
    std::uint64_t channelOffset = 0;
    std::int32_t formatVersion = -1;
    Hrl::ChannelHeader header;
    Cfg::Symbol symbol;
    std::vector<std::shared_ptr<IHrlChannelLevel>> levels;
    // levels[0]: the raw samples.
    std::shared_ptr<HrlSampleLevel> samples;
    std::shared_ptr<TivvelConfig::Options> options;

    std::uint32_t Offset() const noexcept { return symbol.IndexOffset; }
    std::uint32_t ValueSize() const noexcept { return symbol.Size; }
};

// Folds one element value into a chronological extremes pair: the pair holds
// the smallest and largest value with the later one second. False for types
// that cannot be compared.
bool FoldExtremaElement(TypeId type, std::uint8_t* first, std::uint8_t* second, const std::uint8_t* value);
// FoldExtremaElement over `count` values, value k at values + k x stride.
bool FoldExtremaRun(TypeId type, std::uint8_t* first, std::uint8_t* second, const std::uint8_t* values,
                    std::size_t stride, std::size_t count);

}  // namespace QvMeasSrv
