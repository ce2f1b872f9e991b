#include "measlib/stream/dataset_samples.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "measlib/foundation/error_codes.h"
#include "measlib/foundation/error_conversions.h"
#include "measlib/stream/buffer_impl.h"

namespace QvMeasSrv {

namespace {

Result SamplesIndexOutOfRange(std::uint32_t index, std::uint32_t count) {
    return Result::FromCodeString(
        ErrorCode::OutOfRange,
        "Buffer index out of range: " + std::to_string(index) + " >= " + std::to_string(count) + ".", QV_HERE);
}

Result ResizeFailed(std::int32_t status, std::uint64_t size) {
    return Result::FromHResult(static_cast<std::uint32_t>(status),
                               "Failed to resize buffer to " + std::to_string(size) + " bytes.", QV_HERE);
}

SampleSpan SpanOf(IQvMeasBuffer* buffer) {
    if (buffer == nullptr)
        return SampleSpan{};
    const std::uint64_t size = buffer->Size();
    return SampleSpan{size > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<std::uint32_t>(size), buffer->Data()};
}

// A copy of buffer i of a sample in a new measurement buffer.
ResultOr<SampleBuffer> CopySampleBuffer(const IDataSample& source, std::uint32_t index) {
    QV_TRY_ASSIGN(SampleBuffer buffer, CreateSampleBuffer(nullptr, 0));
    QV_TRY_ASSIGN(std::uint32_t size, source.Size(index));
    if (size == 0)
        return buffer;
    const std::int32_t status = buffer->Resize(size);
    if (status < 0)
        return ResizeFailed(status, size);
    QV_TRY(source.Read(buffer->Data(), static_cast<std::uint32_t>(buffer->Size()), index));
    return buffer;
}

}  // namespace

ResultOr<SampleBuffer> CreateSampleBuffer(const void* data, std::uint64_t size) {
    IQvMeasBuffer* raw = BufferImpl::Create();
    if (raw == nullptr)
        return Result::FromCodeText(ErrorCode::OutOfMemory, "Failed to allocate buffer.", QV_HERE);
    SampleBuffer buffer(raw);
    if (size != 0) {
        const std::int32_t status = buffer->Resize(size);
        if (status < 0)
            return ResizeFailed(status, size);
        if (data != nullptr)
            std::memcpy(buffer->Data(), data, static_cast<std::size_t>(size));
    }
    return buffer;
}

// ---- MemSample -------------------------------------------------------------------------

MemSample::MemSample(std::uint32_t size, const void* data, std::int64_t timestamp)
    : timestamp_(timestamp), inline_{size, static_cast<const std::uint8_t*>(data)} {}

MemSample::MemSample(const void* data, std::uint32_t size, std::int64_t timestamp) : MemSample(size, data, timestamp) {}

MemSample::MemSample(const std::vector<std::uint8_t>& bytes, std::int64_t timestamp) : timestamp_(timestamp) {
    if (!bytes.empty())
        inline_ = SampleSpan{static_cast<std::uint32_t>(bytes.size()), bytes.data()};
}

MemSample::MemSample(IQvMeasBuffer* buffer, std::int64_t timestamp) : timestamp_(timestamp), inline_(SpanOf(buffer)) {}

MemSample::MemSample(const std::vector<SampleSpan>& spans, std::int64_t timestamp) : timestamp_(timestamp) {
    if (spans.size() == 1) {
        inline_ = spans.front();
    } else {
        inlineForm_ = false;
        spans_ = spans;
    }
}

MemSample::MemSample(const std::vector<SampleBuffer>& buffers, std::int64_t timestamp) : timestamp_(timestamp) {
    if (buffers.size() <= 1) {
        if (!buffers.empty())
            inline_ = SpanOf(buffers.front().Get());
        return;
    }
    inlineForm_ = false;
    spans_.reserve(buffers.size());
    for (const SampleBuffer& b : buffers)
        spans_.push_back(SpanOf(b.Get()));
}

MemSample::MemSample(const std::vector<DataArea>& areas, std::int64_t timestamp) : timestamp_(timestamp) {
    auto spanOf = [](const DataArea& area) {
        return SampleSpan{static_cast<std::uint32_t>(std::min<std::uint64_t>(area.Size(), UINT32_MAX)), area.Data()};
    };
    if (areas.size() <= 1) {
        if (!areas.empty())
            inline_ = spanOf(areas.front());
        return;
    }
    inlineForm_ = false;
    spans_.reserve(areas.size());
    for (const DataArea& area : areas)
        spans_.push_back(spanOf(area));
}

std::uint32_t MemSample::SourceCount() const { return inlineForm_ ? 1u : static_cast<std::uint32_t>(spans_.size()); }

const SampleSpan* MemSample::SpanAt(std::uint32_t index) const noexcept {
    if (inlineForm_)
        return index == 0 ? &inline_ : nullptr;
    return index < spans_.size() ? &spans_[index] : nullptr;
}

ResultOr<std::uint32_t> MemSample::Size(std::uint32_t bufferIndex) const {
    const SampleSpan* span = SpanAt(bufferIndex);
    if (span == nullptr)
        return SamplesIndexOutOfRange(bufferIndex, SourceCount());
    return span->size;
}

Result MemSample::Read(void* destination, std::uint32_t destinationSize, std::int64_t* timestamp,
                       std::uint32_t bufferIndex) const {
    // The usual case directly; every refusal as the shared read gives it.
    const SampleSpan* span = SpanAt(bufferIndex);
    if (span != nullptr && destination != nullptr && span->data != nullptr && span->size != 0 &&
        destinationSize >= span->size) {
        if (timestamp != nullptr)
            *timestamp = timestamp_;
        std::memcpy(destination, span->data, span->size);
        return Result();
    }
    return SampleRead(*this, destination, destinationSize, timestamp, bufferIndex);
}

Result MemSample::ReadCopyInfo(DataArea* areas, std::uint32_t areaCount, std::int64_t* timestamp,
                               std::uint32_t bufferIndex) const {
    return SampleReadCopyInfo(*this, areas, areaCount, timestamp, bufferIndex);
}

std::uint32_t MemSample::ImageSize(std::uint32_t bufferIndex) const {
    const SampleSpan* span = SpanAt(bufferIndex);
    return span != nullptr ? span->size : 0;
}

const std::uint8_t* MemSample::ImageData(std::uint32_t bufferIndex) const {
    const SampleSpan* span = SpanAt(bufferIndex);
    return span != nullptr ? span->data : nullptr;
}

bool MemSample::HasData() const noexcept {
    if (inlineForm_)
        return inline_.data != nullptr && inline_.size != 0;
    for (const SampleSpan& s : spans_)
        if (s.data != nullptr && s.size != 0)
            return true;
    return false;
}

// ---- BufSample -------------------------------------------------------------------------

std::uint32_t BufSample::SourceCount() const { return inlineForm_ ? 1u : static_cast<std::uint32_t>(buffers_.size()); }

SampleBuffer* BufSample::EntryAt(std::uint32_t index) noexcept {
    if (inlineForm_)
        return index == 0 ? &inline_ : nullptr;
    return index < buffers_.size() ? &buffers_[index] : nullptr;
}

const SampleBuffer* BufSample::EntryAt(std::uint32_t index) const noexcept {
    return const_cast<BufSample*>(this)->EntryAt(index);
}

void BufSample::SetSingle(SampleBuffer&& buffer) {
    std::vector<SampleBuffer> old;
    old.swap(buffers_);
    inlineForm_ = true;
    inline_ = std::move(buffer);
}

Result BufSample::Read(void* destination, std::uint32_t destinationSize, std::int64_t* timestamp,
                       std::uint32_t bufferIndex) const {
    return SampleRead(*this, destination, destinationSize, timestamp, bufferIndex);
}

Result BufSample::ReadCopyInfo(DataArea* areas, std::uint32_t areaCount, std::int64_t* timestamp,
                               std::uint32_t bufferIndex) const {
    return SampleReadCopyInfo(*this, areas, areaCount, timestamp, bufferIndex);
}

std::uint32_t BufSample::ImageSize(std::uint32_t bufferIndex) const {
    const SampleBuffer* entry = EntryAt(bufferIndex);
    if (entry == nullptr || entry->Get() == nullptr)
        return 0;
    SampleBuffer hold = *entry;
    const std::uint64_t size = hold->Size();
    return size > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<std::uint32_t>(size);
}

const std::uint8_t* BufSample::ImageData(std::uint32_t bufferIndex) const {
    const SampleBuffer* entry = EntryAt(bufferIndex);
    if (entry == nullptr || entry->Get() == nullptr)
        return nullptr;
    return entry->Get()->Data();
}

Result BufSample::SetBuffer(const void* data, std::uint64_t size, std::int64_t timestamp, std::uint32_t bufferIndex) {
    timestamp_ = timestamp;
    SampleBuffer* entry = EntryAt(bufferIndex);
    if (entry == nullptr)
        return SamplesIndexOutOfRange(bufferIndex, SourceCount());
    if (entry->Get() == nullptr) {
        ResultOr<SampleBuffer> made = CreateSampleBuffer(nullptr, 0);
        if (!made.IsOk())
            return Result::FromCodeString(
                ErrorCode::OutOfMemory,
                "Failed to allocate buffer for buffer index " + std::to_string(bufferIndex) + ".", QV_HERE);
        *entry = std::move(made).Value();
    }
    const std::int32_t status = (*entry)->Resize(size);
    if (status < 0)
        return ResizeFailed(status, size);
    if (data != nullptr && size != 0)
        std::memcpy((*entry)->Data(), data, static_cast<std::size_t>(size));
    return Result();
}

SampleBuffer BufSample::GetBuffer(std::uint32_t bufferIndex) const {
    const SampleBuffer* entry = EntryAt(bufferIndex);
    return entry != nullptr ? *entry : SampleBuffer();
}

bool BufSample::HasData() const noexcept {
    if (inlineForm_)
        return inline_.Get() != nullptr;
    for (const SampleBuffer& b : buffers_)
        if (b.Get() != nullptr)
            return true;
    return false;
}

Result BufSample::ResizeBuffer(std::uint64_t size, std::uint32_t bufferIndex) {
    SampleBuffer* entry = EntryAt(bufferIndex);
    if (entry == nullptr)
        return SamplesIndexOutOfRange(bufferIndex, SourceCount());
    if (entry->Get() == nullptr)
        return Result::FromCodeString(ErrorCode::InvalidState,
                                      "No buffer for buffer index " + std::to_string(bufferIndex) + ".", QV_HERE);
    const std::int32_t status = (*entry)->Resize(size);
    if (status < 0)
        return ResizeFailed(status, size);
    return Result();
}

Result BufSample::CopyFrom(const IDataSample& source) {
    try {
        QV_TRY_ASSIGN(const std::int64_t timestamp, source.Timestamp());
        const std::uint32_t n = source.SourceCount();
        if (n == 0) {
            SetSingle(SampleBuffer());
        } else if (n == 1) {
            QV_TRY_ASSIGN(SampleBuffer copy, CopySampleBuffer(source, 0));
            SetSingle(std::move(copy));
        } else {
            std::vector<SampleBuffer> list;
            list.reserve(n);
            for (std::uint32_t i = 0; i < n; ++i) {
                QV_TRY_ASSIGN(SampleBuffer copy, CopySampleBuffer(source, i));
                list.push_back(std::move(copy));
            }
            inline_.Reset();
            inlineForm_ = false;
            buffers_.swap(list);
        }
        timestamp_ = timestamp;
        return Result();
    } catch (...) {
        return ResultFromCurrentException();
    }
}

Result BufSample::Assign(const void* data, std::uint64_t size, std::int64_t timestamp) {
    QV_TRY_ASSIGN(SampleBuffer buffer, CreateSampleBuffer(data, size));
    SetSingle(std::move(buffer));
    timestamp_ = timestamp;
    return Result();
}

Result BufSample::Assign(const std::vector<std::uint8_t>& bytes, std::int64_t timestamp) {
    return Assign(bytes.empty() ? nullptr : bytes.data(), bytes.size(), timestamp);
}

Result BufSample::Assign(IQvMeasBuffer* buffer, std::int64_t timestamp, bool copy) {
    if (buffer == nullptr)
        return Result::FromCodeText(ErrorCode::InvalidParameter, "Buffer is null.", QV_HERE);
    timestamp_ = timestamp;
    if (copy) {
        QV_TRY_ASSIGN(SampleBuffer made, CreateSampleBuffer(buffer->Data(), buffer->Size()));
        SetSingle(std::move(made));
    } else {
        SampleBuffer shared;
        shared.Assign(buffer);
        SetSingle(std::move(shared));
    }
    return Result();
}

Result BufSample::Assign(const std::vector<SampleBuffer>& buffers, std::int64_t timestamp, bool copy) {
    try {
        if (buffers.empty()) {
            SetSingle(SampleBuffer());
            timestamp_ = timestamp;
            return Result();
        }
        if (buffers.size() == 1)
            return Assign(buffers.front().Get(), timestamp, false);
        std::vector<SampleBuffer> list;
        list.reserve(buffers.size());
        for (std::size_t i = 0; i < buffers.size(); ++i) {
            IQvMeasBuffer* b = buffers[i].Get();
            if (b == nullptr)
                return Result::FromCodeString(ErrorCode::InvalidParameter,
                                              "Buffer at index " + std::to_string(i) + " is null.", QV_HERE);
            if (copy) {
                QV_TRY_ASSIGN(SampleBuffer made, CreateSampleBuffer(b->Data(), b->Size()));
                list.push_back(std::move(made));
            } else {
                list.push_back(buffers[i]);
            }
        }
        inline_.Reset();
        inlineForm_ = false;
        buffers_.swap(list);
        timestamp_ = timestamp;
        return Result();
    } catch (...) {
        return ResultFromCurrentException();
    }
}

Result BufSample::Assign(const std::vector<DataArea>& areas, std::int64_t timestamp, bool copy) {
    try {
        if (areas.empty()) {
            SetSingle(SampleBuffer());
            timestamp_ = timestamp;
            return Result();
        }
        if (areas.size() == 1)
            return Assign(areas.front().Data(), areas.front().Size(), timestamp);
        std::vector<SampleBuffer> list;
        list.reserve(areas.size());
        for (const DataArea& area : areas) {
            if (!copy && area.Buffer()) {
                list.push_back(area.Buffer());
                continue;
            }
            QV_TRY_ASSIGN(SampleBuffer made, CreateSampleBuffer(area.Data(), area.Size()));
            list.push_back(std::move(made));
        }
        inline_.Reset();
        inlineForm_ = false;
        buffers_.swap(list);
        timestamp_ = timestamp;
        return Result();
    } catch (...) {
        return ResultFromCurrentException();
    }
}

Result BufSample::Assign(std::istream& stream, std::uint64_t offset, std::uint64_t size, std::int64_t timestamp) {
    try {
        QV_TRY_ASSIGN(SampleBuffer buffer, CreateSampleBuffer(nullptr, size));
        if (size != 0) {
            stream.clear();
            if (stream.seekg(static_cast<std::streamoff>(offset), std::ios::beg)) {
                stream.read(reinterpret_cast<char*>(buffer->Data()), static_cast<std::streamsize>(size));
                const auto got = static_cast<std::uint64_t>(std::max<std::streamsize>(stream.gcount(), 0));
                const std::int32_t status = buffer->Resize(got);
                if (status < 0)
                    return Result::FromHResult(static_cast<std::uint32_t>(status),
                                               "Failed to resize buffer to " + std::to_string(got) + " bytes.",
                                               QV_HERE);
            }
        }
        timestamp_ = timestamp;
        SetSingle(std::move(buffer));
        return Result();
    } catch (...) {
        return ResultFromCurrentException();
    }
}

Result BufSample::Assign(const std::vector<std::vector<std::uint8_t>>& buffers, std::int64_t timestamp) {
    try {
        if (buffers.empty()) {
            SetSingle(SampleBuffer());
            timestamp_ = timestamp;
            return Result();
        }
        if (buffers.size() == 1)
            return Assign(buffers.front(), timestamp);
        std::vector<SampleBuffer> list;
        list.reserve(buffers.size());
        for (const auto& bytes : buffers) {
            QV_TRY_ASSIGN(SampleBuffer made, CreateSampleBuffer(bytes.empty() ? nullptr : bytes.data(), bytes.size()));
            list.push_back(std::move(made));
        }
        inline_.Reset();
        inlineForm_ = false;
        buffers_.swap(list);
        timestamp_ = timestamp;
        return Result();
    } catch (...) {
        return ResultFromCurrentException();
    }
}

void BufSample::SetBufferAt(std::uint32_t bufferIndex, IQvMeasBuffer* buffer) {
    if (bufferIndex >= SourceCount()) {
        if (inlineForm_) {
            buffers_.clear();
            buffers_.push_back(std::move(inline_));
            inlineForm_ = false;
        }
        buffers_.resize(static_cast<std::size_t>(bufferIndex) + 1);
    }
    SampleBuffer* entry = EntryAt(bufferIndex);
    entry->Assign(buffer);
}

void BufSample::MoveBuffersFrom(BufSample& other) noexcept {
    if (this == &other)
        return;
    std::vector<SampleBuffer> old;
    old.swap(buffers_);
    SampleBuffer oldInline = std::move(inline_);
    inlineForm_ = other.inlineForm_;
    inline_ = std::move(other.inline_);
    buffers_.swap(other.buffers_);
    other.inlineForm_ = true;
    other.buffers_.clear();
}

// ---- clock-converting samples and reader ----------------------------------------------

namespace {

// A read sample's DC time stamp, as file time unless the sample keeps DC
// time.
ResultOr<std::int64_t> DcStampOut(ResultOr<std::int64_t> stamp, bool keepDcTime) {
    if (!stamp.IsOk() || keepDcTime)
        return stamp;
    return DcTimeToFileTime(*stamp);
}

Result DcStampOut(Result read, bool keepDcTime, std::int64_t* timestamp) {
    if (read.IsOk() && !keepDcTime && timestamp != nullptr)
        *timestamp = DcTimeToFileTime(*timestamp);
    return read;
}

}  // namespace

ResultOr<std::int64_t> DcDataSample::Timestamp() const { return DcStampOut(sample_.Timestamp(), keepDcTime_); }

Result DcDataSample::Read(void* destination, std::uint32_t destinationSize, std::int64_t* timestamp,
                          std::uint32_t bufferIndex) const {
    return DcStampOut(sample_.Read(destination, destinationSize, timestamp, bufferIndex), keepDcTime_, timestamp);
}

Result DcDataSample::ReadCopyInfo(DataArea* areas, std::uint32_t areaCount, std::int64_t* timestamp,
                                  std::uint32_t bufferIndex) const {
    return DcStampOut(sample_.ReadCopyInfo(areas, areaCount, timestamp, bufferIndex), keepDcTime_, timestamp);
}

ResultOr<std::int64_t> DcDataImageSample::Timestamp() const { return DcStampOut(sample_.Timestamp(), keepDcTime_); }

Result DcDataImageSample::Read(void* destination, std::uint32_t destinationSize, std::int64_t* timestamp,
                               std::uint32_t bufferIndex) const {
    return DcStampOut(sample_.Read(destination, destinationSize, timestamp, bufferIndex), keepDcTime_, timestamp);
}

Result DcDataImageSample::ReadCopyInfo(DataArea* areas, std::uint32_t areaCount, std::int64_t* timestamp,
                                       std::uint32_t bufferIndex) const {
    return DcStampOut(sample_.ReadCopyInfo(areas, areaCount, timestamp, bufferIndex), keepDcTime_, timestamp);
}

std::int64_t DcDataImageSample::ImageTimestamp() const {
    const std::int64_t t = sample_.ImageTimestamp();
    return keepDcTime_ ? t : DcTimeToFileTime(t);
}

ResultOr<std::int64_t> DcDataReader::Timestamp() { return DcStampOut(reader_.Timestamp(), keepDcTime_); }

Result DcDataReader::Read(void* destination, std::uint32_t destinationSize, std::int64_t* timestamp,
                          std::uint32_t bufferIndex) {
    return DcStampOut(reader_.Read(destination, destinationSize, timestamp, bufferIndex), keepDcTime_, timestamp);
}

Result DcDataReader::ReadCopyInfo(DataArea* areas, std::uint32_t areaCount, std::int64_t* timestamp,
                                  std::uint32_t bufferIndex) {
    return DcStampOut(reader_.ReadCopyInfo(areas, areaCount, timestamp, bufferIndex), keepDcTime_, timestamp);
}

Result PumpDcReader(IDataReader& reader, IDataSink& sink, bool keepDcTime) {
    DcDataReader wrapped(reader, keepDcTime);
    DataReaderSample current(wrapped);
    for (;;) {
        ResultOr<bool> more = wrapped.Next();
        if (!more.IsOk())
            return std::move(more).TakeResult();
        if (!*more)
            return Result();
        ResultOr<bool> go = sink.Write(current);
        if (!go.IsOk())
            return std::move(go).TakeResult();
        if (!*go)
            return Result();
    }
}

}  // namespace QvMeasSrv
