#include "measlib/query/mem_readers.h"

#include <string>

#include "measlib/foundation/error_codes.h"
#include "measlib/foundation/time_base.h"

namespace QvMeasSrv {

namespace {

Result NoCurrentSample() {
    return Result::FromCodeText(ErrorCode::InvalidState, "Source index out of range.", QV_HERE);
}

Result BadIndex(const char* prefix, std::uint32_t index, std::uint32_t count) {
    try {
        return Result::FromCodeString(
            ErrorCode::OutOfRange, std::string(prefix) + std::to_string(index) + " >= " + std::to_string(count) + ".",
            QV_HERE);
    } catch (...) {
        return Result::FromCode(ErrorCode::Internal);
    }
}

}  // namespace

// ---- MemReader ---------------------------------------------------------------------

MemReader::MemReader(const void* data, std::uint32_t sampleSize, std::uint32_t count, std::int64_t step,
                     std::int64_t start, std::uint32_t skip)
    : MemReader(MemBlock{count * sampleSize, sampleSize, static_cast<const std::uint8_t*>(data)}, count, step, start,
                skip) {}

MemReader::MemReader(const MemBlock& block, std::uint32_t count, std::int64_t step, std::int64_t start,
                     std::uint32_t skip)
    : count_(count),
      skip_(skip),
      index_(-(static_cast<std::int64_t>(skip) + 1)),
      start_(start),
      step_(step),
      inline_(block) {}

MemReader::MemReader(const std::vector<MemBlock>& blocks, std::uint32_t count, std::int64_t step, std::int64_t start,
                     std::uint32_t skip)
    : count_(count), skip_(skip), index_(-(static_cast<std::int64_t>(skip) + 1)), start_(start), step_(step) {
    if (blocks.size() == 1) {
        inline_ = blocks.front();
    } else {
        inlineForm_ = false;
        blocks_ = blocks;
    }
}

bool MemReader::HasCurrent() const noexcept { return index_ >= 0 && static_cast<std::uint32_t>(index_) < count_; }

const MemBlock* MemReader::BlockAt(std::uint32_t index) const noexcept {
    if (inlineForm_)
        return index == 0 ? &inline_ : nullptr;
    return index < blocks_.size() ? &blocks_[index] : nullptr;
}

std::uint32_t MemReader::SourceCount() { return inlineForm_ ? 1u : static_cast<std::uint32_t>(blocks_.size()); }

ResultOr<std::int64_t> MemReader::Timestamp() {
    if (!HasCurrent())
        return NoCurrentSample();
    return CurrentTimestamp();
}

ResultOr<std::uint32_t> MemReader::SampleSize(std::uint32_t bufferIndex) {
    const std::uint32_t count = SourceCount();
    if (bufferIndex >= count)
        return BadIndex("Buffer index too large: ", bufferIndex, count);
    if (!HasCurrent())
        return NoCurrentSample();
    return CurrentSize(bufferIndex);
}

Result MemReader::Reset() {
    index_ = -(static_cast<std::int64_t>(skip_) + 1);
    return Result();
}

ResultOr<bool> MemReader::Next() {
    index_ += static_cast<std::int64_t>(skip_) + 1;
    return HasCurrent();
}

Result MemReader::Read(void* destination, std::uint32_t destinationSize, std::int64_t* timestamp,
                       std::uint32_t bufferIndex) {
    const std::uint32_t count = SourceCount();
    if (bufferIndex >= count)
        return BadIndex("Buffer index out of range: ", bufferIndex, count);
    if (!HasCurrent())
        return NoCurrentSample();
    DataImageReaderSample sample(*this);
    return SampleRead(sample, destination, destinationSize, timestamp, bufferIndex);
}

Result MemReader::ReadCopyInfo(DataArea* areas, std::uint32_t areaCount, std::int64_t* timestamp,
                               std::uint32_t bufferIndex) {
    const std::uint32_t count = SourceCount();
    if (bufferIndex >= count)
        return BadIndex("Buffer index too large: ", bufferIndex, count);
    if (!HasCurrent())
        return NoCurrentSample();
    DataImageReaderSample sample(*this);
    return SampleReadCopyInfo(sample, areas, areaCount, timestamp, bufferIndex);
}

std::int64_t MemReader::CurrentTimestamp() {
    if (!HasCurrent())
        return kNoTimestamp;
    return start_ + index_ * step_;
}

std::uint32_t MemReader::CurrentSize(std::uint32_t bufferIndex) {
    const MemBlock* block = BlockAt(bufferIndex);
    if (block == nullptr || !HasCurrent())
        return 0;
    return block->sampleSize;
}

const std::uint8_t* MemReader::CurrentData(std::uint32_t bufferIndex) {
    const MemBlock* block = BlockAt(bufferIndex);
    if (block == nullptr || !HasCurrent() || block->data == nullptr)
        return nullptr;
    return block->data + static_cast<std::size_t>(index_) * block->sampleSize;
}

// ---- DcDataImageReader -------------------------------------------------------------

std::int64_t DcDataImageReader::TimeFromImage() {
    const std::uint8_t* data = reader_.CurrentData(0);
    if (data == nullptr)
        return kNoTimestamp;
    const std::uint32_t size = reader_.CurrentSize(0);
    ResultOr<std::int64_t> dc = TimelineValueToDcTime(data, size, timeField_);
    if (!dc.IsOk())
        return kNoTimestamp;
    return keepDcTime_ ? *dc : DcTimeToFileTime(*dc);
}

std::int64_t DcDataImageReader::ConvertTime(std::int64_t t) {
    if (TimelineInfoIsSet(timeField_))
        return TimeFromImage();
    // The marker of a missing time stamp stays a marker.
    if (keepDcTime_ || t == kNoTimestamp)
        return t;
    return DcTimeToFileTime(t);
}

ResultOr<std::int64_t> DcDataImageReader::Timestamp() {
    if (TimelineInfoIsSet(timeField_))
        return TimeFromImage();
    ResultOr<std::int64_t> t = reader_.Timestamp();
    if (!t.IsOk())
        return t;
    return ConvertTime(*t);
}

Result DcDataImageReader::Read(void* destination, std::uint32_t destinationSize, std::int64_t* timestamp,
                               std::uint32_t bufferIndex) {
    Result r = reader_.Read(destination, destinationSize, timestamp, bufferIndex);
    if (r.IsOk() && timestamp != nullptr)
        *timestamp = ConvertTime(*timestamp);
    return r;
}

Result DcDataImageReader::ReadCopyInfo(DataArea* areas, std::uint32_t areaCount, std::int64_t* timestamp,
                                       std::uint32_t bufferIndex) {
    Result r = reader_.ReadCopyInfo(areas, areaCount, timestamp, bufferIndex);
    if (r.IsOk() && timestamp != nullptr)
        *timestamp = ConvertTime(*timestamp);
    return r;
}

std::int64_t DcDataImageReader::CurrentTimestamp() {
    if (TimelineInfoIsSet(timeField_))
        return TimeFromImage();
    return ConvertTime(reader_.CurrentTimestamp());
}

Result PumpDcImageReader(IDataImageReader& reader, IDataSink& sink, bool keepDcTime) {
    DcDataImageReader wrapper(reader, keepDcTime);
    ResultOr<bool> next = wrapper.Next();
    for (;;) {
        if (!next.IsOk())
            return std::move(next).TakeResult();
        if (!*next)
            return Result();
        DataImageReaderSample sample(wrapper);
        ResultOr<bool> more = sink.Write(static_cast<const IDataImageSample&>(sample));
        if (!more.IsOk())
            return std::move(more).TakeResult();
        if (!*more)
            return Result();
        next = wrapper.Next();
    }
}

}  // namespace QvMeasSrv
