#include "measlib/stream/aly_stream_writer.h"

#include "measlib/stream/aly_stream_head.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "measlib/foundation/error_codes.h"
#include "measlib/foundation/error_conversions.h"
#include "measlib/stream/codec_sets.h"
#include "stream_io_internal.h"

namespace QvMeasSrv {

namespace {

std::string U(std::uint64_t v) { return std::to_string(v); }

Result WriterInvalid(const char* message, const SourceLocation& where) {
    return Result::FromCodeText(ErrorCode::InvalidParameter, message, where);
}

Result NotInitialized() {
    return Result::FromCodeText(ErrorCode::InvalidState, "Stream buffer not initialized.", QV_HERE);
}

template <class T>
void StoreLe(std::uint8_t* p, T value) noexcept {
    std::memcpy(p, &value, sizeof(T));
}

std::uint64_t SlotValue(std::uint64_t offset, std::uint64_t size) noexcept {
    return (offset << 32) | (size & 0xFFFFFFFFu);
}

}  // namespace

// What a failed append restores.
struct AlyStreamWriter::Snapshot {
    std::uint64_t writePos, nextHead, lastHead;
    std::uint32_t sampleCount, compressedCount, blockSampleCount, batchRows;
    std::int64_t firstTime, lastTime, batchTime;
    std::uint8_t ext[24];
    std::uint8_t headStamp[8];
    bool haveExt, haveHeadStamp;
    std::size_t blockBytes;
    std::vector<std::uint64_t> positions;
    std::vector<std::size_t> blobBytes;
};

AlyStreamWriter::AlyStreamWriter() { settings_.Init(false); }

AlyStreamWriter::~AlyStreamWriter() = default;

std::uint8_t* AlyStreamWriter::DataStart() const noexcept {
    if (!data_ || data_->Data() == nullptr)
        return nullptr;
    return data_->Data() + dataOffset_;
}

std::uint8_t* AlyStreamWriter::HeadStart() const noexcept {
    if (!head_ || head_->Data() == nullptr)
        return nullptr;
    return head_->Data() + headOffset_;
}

bool AlyStreamWriter::IsBufferReady() const noexcept {
    return data_ && head_ && data_->Size() != 0 && head_->Size() != 0;
}

std::uint32_t AlyStreamWriter::GetDataBufferSize() const noexcept {
    return data_ ? static_cast<std::uint32_t>(std::min<std::uint64_t>(data_->Size(), 0xFFFFFFFFu)) : 0;
}

bool AlyStreamWriter::FitsNextSample() const noexcept {
    return static_cast<std::uint64_t>(settings_.SampleHeadSize()) + dataOffset_ + writePos_ + settings_.dataSize <=
           (data_ ? data_->Size() : 0);
}

std::int64_t AlyStreamWriter::GetFirstTimestamp() const noexcept {
    if (!IsBufferReady())
        return 0;
    if (settings_.VersionAtLeast(1, 1))
        return StreamIo::LoadLe<std::int64_t>(HeadStart() + 40);
    return headStampEnd_ >= 8 ? StreamIo::LoadLe<std::int64_t>(DataStart() + headStampEnd_) : 0;
}

std::int64_t AlyStreamWriter::GetLastTimestamp() const noexcept {
    if (!IsBufferReady())
        return 0;
    if (settings_.VersionAtLeast(1, 1))
        return StreamIo::LoadLe<std::int64_t>(HeadStart() + 48);
    return StreamIo::LoadLe<std::int64_t>(DataStart() + lastHead_);
}

std::pair<std::uint8_t*, std::uint64_t> AlyStreamWriter::GetStreamSpan() const noexcept {
    return {DataStart(), writePos_};
}

std::pair<std::uint8_t*, std::uint64_t> AlyStreamWriter::GetHeaderSpan() const noexcept {
    std::uint8_t* head = HeadStart();
    return {head, head != nullptr ? head[2] : 0};
}

std::pair<std::uint8_t*, std::uint64_t> AlyStreamWriter::GetDataSpan() const noexcept {
    std::uint8_t* data = DataStart();
    if (data == nullptr)
        return {nullptr, 0};
    if (head_.Get() != data_.Get() || headOffset_ != dataOffset_)
        return {data, writePos_};
    const std::uint64_t headSize = HeadStart()[2];
    return {data + headSize, writePos_ > headSize ? writePos_ - headSize : 0};
}

// ---- attaching -------------------------------------------------------------------

Result AlyStreamWriter::Attach(void* memory, std::uint32_t size, bool restart) {
    return AttachMemory(memory, size, nullptr, 0, settings_, restart);
}

Result AlyStreamWriter::Attach(void* memory, std::uint32_t size, const AlyStreamSettings& settings, bool restart) {
    return AttachMemory(memory, size, nullptr, 0, settings, restart);
}

Result AlyStreamWriter::AttachMemory(void* data, std::uint32_t dataSize, void* head, std::uint32_t headSize,
                                     const AlyStreamSettings& settings, bool restart) {
    if (data == nullptr)
        return WriterInvalid("Buffer is null.", QV_HERE);
    if (dataSize == 0)
        return WriterInvalid("Buffer size is zero.", QV_HERE);
    QvComPtr<IQvMeasBuffer> dataRef(BufferRefImpl::Create(data, dataSize));
    if (!dataRef)
        return Result::FromCodeText(ErrorCode::OutOfMemory, "Failed to allocate data buffer reference.", QV_HERE);
    QvComPtr<IQvMeasBuffer> headRef;
    if (head != nullptr && headSize != 0) {
        headRef = QvComPtr<IQvMeasBuffer>(BufferRefImpl::Create(head, headSize));
        if (!headRef)
            return Result::FromCodeText(ErrorCode::OutOfMemory, "Failed to allocate head buffer reference.", QV_HERE);
    }
    return AttachBuffers(dataRef.Get(), 0, headRef.Get(), 0, settings, restart);
}

Result AlyStreamWriter::AttachBuffer(IQvMeasBuffer* buffer, std::uint32_t offset, const AlyStreamSettings& settings,
                                     bool restart) {
    return AttachBuffers(buffer, offset, nullptr, 0, settings, restart);
}

Result AlyStreamWriter::AttachBuffer(IQvMeasBuffer* buffer, std::uint32_t offset, bool restart) {
    const AlyStreamSettings settings = settings_;
    return AttachBuffers(buffer, offset, nullptr, 0, settings, restart);
}

Result AlyStreamWriter::AttachBuffers(IQvMeasBuffer* data, std::uint32_t dataOffset, IQvMeasBuffer* head,
                                      std::uint32_t headOffset, const AlyStreamSettings& settings, bool restart) {
    try {
        if (data == nullptr)
            return WriterInvalid("Data buffer is null.", QV_HERE);
        if (!settings.HeadTimeStamp && !settings.SampleTimeStamp)
            return WriterInvalid("Neither HeadTimeStamp nor SampleTimeStamp is true.", QV_HERE);
        if (!settings.SampleTimeStamp && settings.IsEventBased())
            return WriterInvalid("For event based data SampleTimeStamp must be true.", QV_HERE);
        if (!settings.VersionAtLeast(1, 2) && settings.isEvtBsdStream && settings.cycleTime != 0)
            return WriterInvalid("Event based data with cycle time != 0 is not supported.", QV_HERE);
        if (!settings.VersionAtLeast(1, 3) && !settings.Offsets.empty())
            return WriterInvalid("SampleDataSize must be true if dynamic size data should be written.", QV_HERE);
        if (settings.VersionAtLeast(1, 3) && settings.blockCompression &&
            (settings.SampleDataSize || !settings.Offsets.empty()) && settings.encoders.empty())
            return WriterInvalid("Block compression is not supported for variable-size samples.", QV_HERE);
        if (settings.blockCompression && settings.CompWidth != 0)
            return WriterInvalid("Block compression does not compose with delta-RLE in this version.", QV_HERE);
        if (!settings.blockCompression && !settings.encoders.empty() && settings.CompWidth != 0)
            return WriterInvalid("Codec compression requires CompWidth == ANALYTICS_COMP_WIDTH_0.", QV_HERE);
        if (!settings.encoders.empty()) {
            if (!settings.SampleDataSize)
                return WriterInvalid("Codec compression requires SampleDataSize == true.", QV_HERE);
            for (const CodecEncoderSet* set : settings.encoders) {
                if (set == nullptr)
                    return WriterInvalid("Encoder is null.", QV_HERE);
                if (!set->IsPrepared())
                    return WriterInvalid("Encoder is not built.", QV_HERE);
                QV_TRY(set->CheckBatchReadable());
            }
        }
        // Every dynamic info slot must lie inside the sample image.
        for (std::uint32_t offset : settings.Offsets) {
            if (static_cast<std::uint64_t>(offset) + 8 > settings.dataSize)
                return Result::FromCodeString(ErrorCode::InvalidSize,
                                              "Dynamic symbol info at offset " + U(offset) +
                                                  " reaches past the sample data size " + U(settings.dataSize) + ".",
                                              QV_HERE);
        }
        AlyStreamSettings upgraded = settings;
        upgraded.UpgradeVersion();
        std::uint64_t needed = upgraded.MaxBufferSize64(0);
        if (head != nullptr)
            needed = needed > upgraded.HeadSize() ? needed - upgraded.HeadSize() : 0;
        needed += dataOffset;
        if (needed > 0xFFFFFFFFu)
            return Result::FromCodeString(ErrorCode::Overflow,
                                          "A stream buffer of " + U(needed) + " bytes does not fit 32 bits.", QV_HERE);
        if (data->Size() < needed) {
            const std::uint64_t had = data->Size();
            const std::int32_t status = data->Resize(needed);
            if (status < 0)
                return Result::FromHResult(static_cast<std::uint32_t>(status),
                                           "Buffer size is too small:" + U(had) + " < " + U(needed) + ".", QV_HERE);
        }
        IQvMeasBuffer* headBuffer = head != nullptr ? head : data;
        const std::uint32_t headPosition = head != nullptr ? headOffset : dataOffset;
        const std::uint64_t headNeeded = static_cast<std::uint64_t>(headPosition) + upgraded.HeadSize();
        if (headBuffer->Size() < headNeeded) {
            const std::uint64_t had = headBuffer->Size();
            const std::int32_t status = headBuffer->Resize(headNeeded);
            if (status < 0)
                return Result::FromHResult(static_cast<std::uint32_t>(status),
                                           "Header buffer size is too small:" + U(had) + " < " + U(headNeeded) + ".",
                                           QV_HERE);
        }
        dataOffset_ = dataOffset;
        headOffset_ = headPosition;
        data_.Assign(data);
        head_.Assign(headBuffer);
        settings_ = settings;
        continuation_ = 0;
        writePos_ = nextHead_ = lastHead_ = headStampEnd_ = 0;
        return InitStreamBuffer(restart);
    } catch (...) {
        return ResultFromCurrentException();
    }
}

Result AlyStreamWriter::InitStreamBuffer(bool restart) {
    if (!IsBufferReady())
        return NotInitialized();
    // Copy descriptions that unpack a sample's buffer 0 without its dynamic
    // info slots into the image, leaving the 8-byte slots out.
    std::vector<OccupiedRange> ranges;
    ranges.reserve(settings_.Offsets.size());
    for (std::uint32_t i = 0; i < settings_.Offsets.size(); ++i)
        ranges.push_back(OccupiedRange{i, MemorySize::FromBytes(settings_.Offsets[i]), MemorySize::FromBytes(8)});
    copyInfos_ = CoalesceDataAreas(BuildGapDataAreas(ranges, nullptr, settings_.dataSize, true));

    std::uint16_t previousSequence = 0;
    if (settings_.VersionAtLeast(1, 2) && head_->Size() >= static_cast<std::uint64_t>(headOffset_) + 38)
        previousSequence = StreamIo::LoadLe<std::uint16_t>(HeadStart() + 36);
    settings_.UpgradeVersion();
    const std::uint32_t headSize = settings_.HeadSize();
    std::uint8_t* h = HeadStart();
    std::memset(h, 0, headSize);
    sampleCount_ = 0;
    compressedCount_ = 0;
    writePos_ = nextHead_ = lastHead_ = headStampEnd_ = 0;
    firstTime_ = lastTime_ = explicitStart_ = explicitStop_ = kAlyNoTime;

    std::uint32_t flags = 0;
    if (settings_.dcTime)
        flags |= AlyFlag::DcTime;
    h[2] = static_cast<std::uint8_t>(headSize);
    h[3] = static_cast<std::uint8_t>(settings_.SampleHeadSize());
    h[1] = settings_.versionMinor;
    h[0] = settings_.versionMajor;
    StoreLe<std::uint32_t>(h + 4, settings_.dataSize);
    std::memcpy(h + 16, &settings_.layout, 16);
    if (settings_.HeadTimeStamp)
        flags |= AlyFlag::HeadTimeStamp;
    if (settings_.SampleTimeStamp)
        flags |= AlyFlag::SampleTimeStamp;
    if (settings_.IsEventBased())
        flags |= AlyFlag::EventBased;
    if (settings_.VersionAtLeast(1, 2) && settings_.uncompressedInterval != 0)
        flags |= AlyFlag::UncompressedInterval;
    if (settings_.VersionAtLeast(1, 3) && (settings_.SampleDataSize || !settings_.Offsets.empty()))
        flags |= AlyFlag::SampleDataSize;
    const std::int64_t cycle100 = settings_.dcTime ? settings_.cycleTime / 100 : settings_.cycleTime;
    StoreLe<std::uint32_t>(h + 8, static_cast<std::uint32_t>(cycle100));
    if (settings_.VersionAtLeast(1, 2))
        StoreLe<std::int64_t>(h + kAlyCycleTimeNsOffset, settings_.CycleTimeNs());
    if (settings_.blockCompression) {
        flags |= AlyFlag::SampleBlocks | ((settings_.blockCompressionMethod & 7u) << AlyFlag::BlockMethodShift);
        h[kAlyBlockHeadSizeOffset] = kAlyBlockHeadSize;
    }
    blockBuffer_.clear();
    blockSampleCount_ = 0;

    if (settings_.CompWidth > 0 && static_cast<std::int32_t>(settings_.CompWidth) > 0) {
        reference_.assign(settings_.dataSize, 0);
        previous_.assign(settings_.dataSize, 0);
        flags |= AlyFlag::DeltaRle;
    } else if (settings_.encoders.empty()) {
        reference_.clear();
        previous_.clear();
    } else {
        for (const CodecEncoderSet* set : settings_.encoders) {
            if (set == nullptr)
                return WriterInvalid("Encoder pointer is null.", QV_HERE);
            if (!set->IsPrepared())
                return Result::FromCodeText(ErrorCode::InvalidState, "Encoder is not built.", QV_HERE);
        }
        const std::uint64_t batch = settings_.encoders.front()->BatchSize();
        if (batch == 0)
            return WriterInvalid("Encoder batch size must be greater than zero.", QV_HERE);
        for (const CodecEncoderSet* set : settings_.encoders) {
            if (set->BatchSize() != batch)
                return WriterInvalid("All encoders must have the same batch size.", QV_HERE);
        }
        if (!settings_.Offsets.empty() &&
            settings_.encoders.size() + settings_.BlobBufferCount != settings_.Offsets.size() + 1)
            return WriterInvalid("Total buffer count must equal Offsets.size() + 1.", QV_HERE);
        if (settings_.Offsets.empty() && settings_.BlobBufferCount != 0)
            return WriterInvalid("Offsets required when BlobBufferCount > 0.", QV_HERE);
        for (CodecEncoderSet* set : settings_.encoders)
            set->ResetStates();
        blobs_.assign(settings_.BlobBufferCount, {});
        batchTime_ = 0;
        batchRows_ = 0;
        reference_.clear();
        previous_.clear();
        flags |= AlyFlag::Codec;
    }
    StoreLe<std::uint32_t>(h + 12, flags);
    if (settings_.VersionAtLeast(1, 2)) {
        std::uint16_t sequence = 0;
        if (!restart)
            sequence = previousSequence == 0xFFFF ? 1 : static_cast<std::uint16_t>(previousSequence + 1);
        StoreLe<std::uint16_t>(h + 36, sequence);
    }
    headStampEnd_ = static_cast<std::uint64_t>(headSize) + (settings_.HeadTimeStamp ? 8 : 0);
    if (head_.Get() != data_.Get() || headOffset_ != dataOffset_)
        headStampEnd_ -= headSize;
    writePos_ = nextHead_ = lastHead_ = headStampEnd_;
    if (8ull * settings_.Offsets.size() > settings_.dataSize)
        return Result::FromCodeString(ErrorCode::InvalidSize,
                                      "Sample data size is too small to store dynamic symbol info:" +
                                          U(settings_.dataSize) + " < " + U(8ull * settings_.Offsets.size()) + ".",
                                      QV_HERE);
    return Result();
}

Result AlyStreamWriter::Reset(bool restart) {
    if (!data_)
        return NotInitialized();
    const AlyStreamSettings settings = settings_;
    QvComPtr<IQvMeasBuffer> data = data_;
    return AttachBuffers(data.Get(), dataOffset_, nullptr, 0, settings, restart);
}

Result AlyStreamWriter::TruncateSamples(std::uint32_t count) {
    if (count == sampleCount_)
        return Result();
    if (count > sampleCount_)
        return Result::FromCodeText(ErrorCode::OutOfRange, "Sample index out of range.", QV_HERE);
    if (!IsBufferReady())
        return NotInitialized();
    if (count != 0 && (settings_.CompWidth != 0 || !settings_.encoders.empty() || settings_.blockCompression))
        return Result::FromCodeText(ErrorCode::ServiceNotSupported,
                                    "Only truncation to no samples is supported for delta-RLE, codec and block "
                                    "streams.",
                                    QV_HERE);
    ++continuation_;
    std::uint64_t start = headStampEnd_;
    std::uint64_t end = headStampEnd_;
    const bool sizeField = (StreamIo::LoadLe<std::uint32_t>(HeadStart() + 12) & AlyFlag::SampleDataSize) != 0 &&
                           settings_.VersionAtLeast(1, 3);
    for (std::uint32_t i = 0; i < count; ++i) {
        start = end;
        std::uint64_t data = settings_.dataSize;
        if (sizeField)
            data = StreamIo::LoadLe<std::uint32_t>(DataStart() + start + (settings_.SampleTimeStamp ? 8 : 0));
        end = start + settings_.SampleHeadSize() + data;
    }
    lastHead_ = start;
    nextHead_ = end;
    sampleCount_ = count;
    writePos_ = nextHead_;
    if (count == 0) {
        firstTime_ = kAlyNoTime;
        // The samples of a pending batch or block were dropped with the rest.
        for (CodecEncoderSet* set : settings_.encoders)
            set->ResetStates();
        batchRows_ = 0;
        batchTime_ = 0;
        for (auto& blob : blobs_)
            blob.clear();
        blockBuffer_.clear();
        blockSampleCount_ = 0;
    }
    lastTime_ = kAlyNoTime;
    if (settings_.VersionAtLeast(1, 1)) {
        StoreLe<std::uint32_t>(HeadStart() + 32, count);
        if (count != 0) {
            lastTime_ = StreamIo::LoadLe<std::int64_t>(DataStart() + lastHead_);
            const std::int64_t stop = explicitStop_ != kAlyNoTime ? std::max(lastTime_, explicitStop_) : lastTime_;
            StoreLe<std::int64_t>(HeadStart() + 48, stop);
        }
    }
    return Result();
}

Result AlyStreamWriter::SetStreamStart(std::int64_t time) {
    if (!IsBufferReady())
        return NotInitialized();
    if (!settings_.VersionAtLeast(1, 1))
        return Result::FromCodeText(ErrorCode::ServiceNotSupported,
                                    "Covered stream interval requires stream version 1.1 or higher.", QV_HERE);
    if (firstTime_ != kAlyNoTime && time > firstTime_)
        return Result::FromCodeString(ErrorCode::InvalidParameter,
                                      "Stream start time " + std::to_string(time) +
                                          " is greater than first sample timestamp " + std::to_string(firstTime_) + ".",
                                      QV_HERE);
    explicitStart_ = time;
    StoreLe<std::int64_t>(HeadStart() + 40, time);
    return Result();
}

Result AlyStreamWriter::SetStreamStop(std::int64_t time) {
    if (!IsBufferReady())
        return NotInitialized();
    if (!settings_.VersionAtLeast(1, 1))
        return Result::FromCodeText(ErrorCode::ServiceNotSupported,
                                    "Covered stream interval requires stream version 1.1 or higher.", QV_HERE);
    if (lastTime_ != kAlyNoTime && time < lastTime_)
        return Result::FromCodeString(ErrorCode::InvalidParameter,
                                      "Stream stop time " + std::to_string(time) +
                                          " is less than last sample timestamp " + std::to_string(lastTime_) + ".",
                                      QV_HERE);
    explicitStop_ = time;
    StoreLe<std::int64_t>(HeadStart() + 48, time);
    return Result();
}

Result AlyStreamWriter::FinishBuffer() {
    try {
        if (!settings_.encoders.empty() && batchRows_ != 0)
            QV_TRY(WriteCodecSample());
        if (settings_.blockCompression && blockSampleCount_ != 0)
            return FlushBlock();
        return Result();
    } catch (...) {
        return ResultFromCurrentException();
    }
}

// ---- appending -----------------------------------------------------------------

ResultOr<bool> AlyStreamWriter::WriteSample(const IDataSample& sample) {
    if (IsFull())
        return false;
    QV_TRY(AddSample(sample));
    return true;
}

AlyStreamWriter::Snapshot AlyStreamWriter::Take() const {
    Snapshot s{};
    s.writePos = writePos_;
    s.nextHead = nextHead_;
    s.lastHead = lastHead_;
    s.sampleCount = sampleCount_;
    s.compressedCount = compressedCount_;
    s.blockSampleCount = blockSampleCount_;
    s.batchRows = batchRows_;
    s.firstTime = firstTime_;
    s.lastTime = lastTime_;
    s.batchTime = batchTime_;
    s.haveExt = settings_.VersionAtLeast(1, 1);
    if (s.haveExt)
        std::memcpy(s.ext, HeadStart() + 32, 24);
    s.haveHeadStamp = settings_.HeadTimeStamp && headStampEnd_ >= 8;
    if (s.haveHeadStamp)
        std::memcpy(s.headStamp, DataStart() + headStampEnd_ - 8, 8);
    s.blockBytes = blockBuffer_.size();
    return s;
}

void AlyStreamWriter::Restore(const Snapshot& s) {
    writePos_ = s.writePos;
    nextHead_ = s.nextHead;
    lastHead_ = s.lastHead;
    sampleCount_ = s.sampleCount;
    compressedCount_ = s.compressedCount;
    blockSampleCount_ = s.blockSampleCount;
    batchRows_ = s.batchRows;
    firstTime_ = s.firstTime;
    lastTime_ = s.lastTime;
    batchTime_ = s.batchTime;
    if (s.haveExt && IsBufferReady())
        std::memcpy(HeadStart() + 32, s.ext, 24);
    if (s.haveHeadStamp && IsBufferReady())
        std::memcpy(DataStart() + headStampEnd_ - 8, s.headStamp, 8);
    blockBuffer_.resize(s.blockBytes);
    for (std::size_t i = 0; i < s.positions.size() && i < settings_.encoders.size(); ++i)
        settings_.encoders[i]->batchPosition = s.positions[i];
    for (std::size_t i = 0; i < s.blobBytes.size() && i < blobs_.size(); ++i)
        blobs_[i].resize(s.blobBytes[i]);
}

Result AlyStreamWriter::AddSample(const IDataSample& sample) {
    try {
        if (!IsBufferReady())
            return NotInitialized();
        if (IsFull())
            return Result::FromCodeText(ErrorCode::InvalidState, "Stream buffer is already full.", QV_HERE);
        if (settings_.encoders.empty() && !settings_.blockCompression && settings_.CompWidth == 0 &&
            settings_.Offsets.empty()) {
            ResultOr<bool> added = AddSamplePlain(sample);
            if (!added.IsOk() || *added)
                return std::move(added).TakeResult();
        }
        Snapshot snapshot = Take();
        if (!settings_.encoders.empty()) {
            snapshot.positions.reserve(settings_.encoders.size());
            for (const CodecEncoderSet* set : settings_.encoders)
                snapshot.positions.push_back(set->batchPosition);
            snapshot.blobBytes.reserve(blobs_.size());
            for (const auto& blob : blobs_)
                snapshot.blobBytes.push_back(blob.size());
        }
        std::int64_t timestamp = 0;
        Result result;
        if (!settings_.encoders.empty())
            result = AddSampleCodec(sample, timestamp);
        else if (!settings_.blockCompression)
            result = AddSampleDirect(sample, timestamp);
        else
            result = AddSampleBlock(sample, timestamp);
        if (!result.IsOk())
            Restore(snapshot);
        return result;
    } catch (...) {
        return ResultFromCurrentException();
    }
}

ResultOr<bool> AlyStreamWriter::AddSamplePlain(const IDataSample& sample) {
    const std::uint32_t headSize = settings_.SampleHeadSize();
    const std::uint64_t dataSize = settings_.dataSize;
    const std::uint64_t capacity = data_->Size();
    const std::uint64_t imageStart = writePos_ + headSize;
    const std::uint64_t end = imageStart + dataSize;
    // Only where this sample, and the next one unless this one fills the
    // buffer, fit without growing it; anything else takes the general way.
    if (dataSize == 0 || dataOffset_ + end > capacity ||
        (sampleCount_ + 1 != settings_.samplesPerBuffer && dataOffset_ + end + headSize + dataSize > capacity))
        return false;
    if (sample.SourceCount() == 0)
        return Result::FromCodeText(ErrorCode::Mismatch, "Sample contains no data buffers.", QV_HERE);
    const auto failed = [](Result cause) {
        return Result::FromCodeTextCauseMove(ErrorCode::InvalidData, "Failed to write uncompressed data.",
                                             std::move(cause), QV_HERE);
    };
    ResultOr<std::uint32_t> size = sample.Size(0);
    if (!size.IsOk())
        return failed(Result::AddContext(std::move(size).TakeResult(),
                                         "Failed to read size for data buffer (" + U(0) + ").", QV_HERE));
    const std::uint32_t s = *size;
    if (s < dataSize)
        return failed(Result::FromCodeString(
            ErrorCode::InvalidSize,
            "Size of fixed size sample data buffer to small:" + U(s) + " < " + U(dataSize) + ").", QV_HERE));
    // Nothing the writer keeps changes before the image is in place, so a
    // failure leaves the buffer as it was.
    std::uint8_t* const buffer = data_->Data() + dataOffset_;
    std::int64_t timestamp = 0;
    Result read = ReadSampleBuffer(sample, s, buffer + imageStart, &timestamp, 0);
    if (!read.IsOk())
        return failed(
            Result::AddContext(std::move(read), "Failed to write sample data (" + U(0) + ") to buffer.", QV_HERE));
    PlacePlainSample(buffer, timestamp, end);
    return true;
}

bool AlyStreamWriter::AppendPlainImage(const void* image, std::uint32_t size, std::int64_t timestamp) noexcept {
    if (image == nullptr || size == 0 || size != settings_.dataSize || !data_ || !head_ || IsFull() ||
        !settings_.encoders.empty() || settings_.blockCompression || settings_.CompWidth != 0 ||
        !settings_.Offsets.empty())
        return false;
    const std::uint64_t capacity = data_->Size();
    if (capacity == 0 || head_->Size() == 0)
        return false;
    const std::uint32_t headSize = settings_.SampleHeadSize();
    const std::uint64_t imageStart = writePos_ + headSize;
    const std::uint64_t end = imageStart + size;
    // The same fit as AddSamplePlain's.
    if (dataOffset_ + end > capacity ||
        (sampleCount_ + 1 != settings_.samplesPerBuffer && dataOffset_ + end + headSize + size > capacity))
        return false;
    std::uint8_t* const buffer = data_->Data() + dataOffset_;
    std::memcpy(buffer + imageStart, image, size);
    PlacePlainSample(buffer, timestamp, end);
    return true;
}

void AlyStreamWriter::PlacePlainSample(std::uint8_t* buffer, std::int64_t timestamp, std::uint64_t end) noexcept {
    const std::uint64_t dataSize = settings_.dataSize;
    std::uint8_t* head = buffer + nextHead_;
    if (settings_.SampleTimeStamp) {
        StoreLe<std::int64_t>(head, timestamp);
        head += 8;
    }
    if (HasDataSizeField())
        StoreLe<std::uint32_t>(head, static_cast<std::uint32_t>(dataSize));
    ++sampleCount_;
    // As UpdateTimestamps, on the buffers known to be there.
    if (settings_.HeadTimeStamp && firstTime_ == kAlyNoTime && headStampEnd_ >= 8)
        StoreLe<std::int64_t>(buffer + headStampEnd_ - 8, timestamp);
    if (firstTime_ == kAlyNoTime)
        firstTime_ = timestamp;
    lastTime_ = timestamp;
    if (settings_.VersionAtLeast(1, 1)) {
        std::uint8_t* h = head_->Data() + headOffset_;
        StoreLe<std::uint32_t>(h + 32, StreamIo::LoadLe<std::uint32_t>(h + 32) + 1);
        StoreLe<std::int64_t>(h + 48, explicitStop_ != kAlyNoTime ? std::max(explicitStop_, timestamp) : timestamp);
        if (sampleCount_ == 1 && continuation_ == 0)
            StoreLe<std::int64_t>(h + 40,
                                  explicitStart_ != kAlyNoTime ? std::min(explicitStart_, timestamp) : timestamp);
    }
    writePos_ = end;
    if (!IsFull()) {
        lastHead_ = nextHead_;
        nextHead_ = writePos_;
    }
}

Result AlyStreamWriter::ReadSampleBuffer(const IDataSample& sample, std::uint32_t byteCount, std::uint8_t* destination,
                                         std::int64_t* timestamp, std::uint32_t index) {
    if (byteCount == 0)
        return Result();
    if (index == 0 && byteCount != settings_.dataSize) {
        for (DataArea& area : copyInfos_)
            area.SetData(destination, settings_.dataSize);
        return sample.ReadCopyInfo(copyInfos_.data(), static_cast<std::uint32_t>(copyInfos_.size()), timestamp, 0);
    }
    return sample.Read(destination, byteCount, timestamp, index);
}

Result AlyStreamWriter::WriteSampleData(std::uint32_t bufferCount, const IDataSample& sample, std::int64_t* timestamp,
                                        std::uint64_t& end) {
    const std::uint64_t offsetCount = settings_.Offsets.size();
    const std::uint64_t minimum = settings_.dataSize > 8 * offsetCount ? settings_.dataSize - 8 * offsetCount : 0;
    std::uint64_t imageOffset = 0;
    const std::uint64_t imageStart = writePos_;
    for (std::uint32_t i = 0; i < bufferCount; ++i) {
        ResultOr<std::uint32_t> size = sample.Size(i);
        if (!size.IsOk())
            return Result::AddContext(std::move(size).TakeResult(),
                                      "Failed to read size for data buffer (" + U(i) + ").", QV_HERE);
        const std::uint32_t s = *size;
        std::uint64_t take = s;
        if (i == 0) {
            if (s < minimum)
                return Result::FromCodeString(
                    ErrorCode::InvalidSize,
                    "Size of fixed size sample data buffer to small:" + U(s) + " < " + U(minimum) + ").", QV_HERE);
            take = settings_.dataSize;
        }
        if (static_cast<std::uint64_t>(dataOffset_) + writePos_ + take > data_->Size()) {
            Result grown = GrowDataBuffer(take);
            if (!grown.IsOk())
                return Result::AddContext(std::move(grown),
                                          "Storing sample data (" + U(i) + ") would exceed buffer size: " +
                                              U(writePos_ + take) + " > " + U(data_->Size()) + ".",
                                          QV_HERE);
        }
        std::uint8_t* destination = DataStart() + writePos_;
        if (i == 0 && take > s)
            std::memset(destination, 0, take);
        Result read =
            ReadSampleBuffer(sample, i == 0 ? s : static_cast<std::uint32_t>(take), destination, timestamp, i);
        if (!read.IsOk())
            return Result::AddContext(std::move(read), "Failed to write sample data (" + U(i) + ") to buffer.",
                                      QV_HERE);
        if (settings_.CompWidth != 0 && sampleCount_ == 0) {
            reference_.resize(imageOffset + take);
            std::memcpy(reference_.data() + imageOffset, destination, take);
        }
        if (i >= 1)
            StoreLe<std::uint64_t>(DataStart() + imageStart + settings_.Offsets[i - 1], SlotValue(imageOffset, take));
        imageOffset += take;
        writePos_ += take;
    }
    WriteSampleHead(timestamp != nullptr ? *timestamp : 0, static_cast<std::uint32_t>(imageOffset));
    end = writePos_;
    return Result();
}

void AlyStreamWriter::WriteSampleHead(std::int64_t timestamp, std::uint32_t size) {
    std::uint8_t* p = DataStart() + nextHead_;
    if (settings_.SampleTimeStamp) {
        StoreLe<std::int64_t>(p, timestamp);
        p += 8;
    }
    if (HasDataSizeField())
        StoreLe<std::uint32_t>(p, size);
}

Result AlyStreamWriter::AddSampleDirect(const IDataSample& sample, std::int64_t& timestamp) {
    const std::uint32_t headSize = settings_.SampleHeadSize();
    if (static_cast<std::uint64_t>(dataOffset_) + writePos_ + headSize + settings_.dataSize > data_->Size())
        return Result::FromCodeText(ErrorCode::AccessNotPermitted, "Stream buffer cursor is not at valid position.",
                                    QV_HERE);
    const std::uint32_t sources = sample.SourceCount();
    if (sources == 0)
        return Result::FromCodeText(ErrorCode::Mismatch, "Sample contains no data buffers.", QV_HERE);
    const std::uint32_t bufferCount = static_cast<std::uint32_t>(settings_.Offsets.size()) + 1;
    if (sources < bufferCount)
        return Result::FromCodeText(ErrorCode::Mismatch, "Samples does not contain buffer for all dynamic symbols.",
                                    QV_HERE);
    auto positionCheck = [&]() -> Result {
        if (static_cast<std::uint64_t>(dataOffset_) + writePos_ >= data_->Size())
            return Result::FromCodeString(
                ErrorCode::Overflow,
                "Stream position exceeds buffer size: " + U(writePos_) + " > " + U(data_->Size()) + ".", QV_HERE);
        return Result();
    };
    enum class Kind { Plain, Delta, Keyframe };
    Kind kind;
    if (settings_.CompWidth == 0 || (sampleCount_ == 0 && continuation_ == 0))
        kind = Kind::Plain;
    else if (!settings_.VersionAtLeast(1, 2) || settings_.uncompressedInterval == 0 ||
             sampleCount_ % settings_.uncompressedInterval != 0)
        kind = Kind::Delta;
    else
        kind = Kind::Keyframe;

    std::uint64_t end = 0;
    if (kind == Kind::Plain || kind == Kind::Keyframe) {
        writePos_ += headSize;
        QV_TRY(positionCheck());
        std::uint64_t imageStart = writePos_;
        if (kind == Kind::Keyframe) {
            StoreLe<std::int16_t>(DataStart() + writePos_, 0);
            writePos_ += 2;
            QV_TRY(positionCheck());
            imageStart = writePos_;
        }
        Result written = WriteSampleData(bufferCount, sample, &timestamp, end);
        if (!written.IsOk())
            return Result::FromCodeTextCauseMove(ErrorCode::InvalidData, "Failed to write uncompressed data.",
                                                 std::move(written), QV_HERE);
        if (kind == Kind::Keyframe) {
            reference_.assign(DataStart() + imageStart, DataStart() + end);
            previous_.resize(reference_.size());
        }
    } else {
        std::swap(reference_, previous_);
        std::uint64_t imageOffset = 0;
        const std::uint64_t minimum =
            settings_.dataSize > 8 * settings_.Offsets.size() ? settings_.dataSize - 8 * settings_.Offsets.size() : 0;
        Result failed;
        for (std::uint32_t i = 0; i < bufferCount && failed.IsOk(); ++i) {
            ResultOr<std::uint32_t> size = sample.Size(i);
            if (!size.IsOk()) {
                failed = Result::AddContext(std::move(size).TakeResult(),
                                            "Failed to read size for data buffer (" + U(i) + ").", QV_HERE);
                break;
            }
            const std::uint32_t s = *size;
            std::uint64_t take = s;
            if (i == 0) {
                if (s < minimum) {
                    failed = Result::FromCodeString(
                        ErrorCode::InvalidSize,
                        "Size of fixed size sample data buffer to small:" + U(s) + " < " + U(minimum) + ").", QV_HERE);
                    break;
                }
                take = settings_.dataSize;
            }
            reference_.resize(imageOffset + take, 0);
            previous_.resize(imageOffset + take, 0);
            if (take != 0) {
                if (i == 0 && take > s)
                    std::memset(reference_.data(), 0, take);
                Result read = ReadSampleBuffer(sample, s, reference_.data() + imageOffset, &timestamp, i);
                if (!read.IsOk()) {
                    failed =
                        Result::AddContext(std::move(read), "Failed to write sample data to recent buffer.", QV_HERE);
                    break;
                }
            }
            if (i >= 1)
                StoreLe<std::uint64_t>(reference_.data() + settings_.Offsets[i - 1], SlotValue(imageOffset, take));
            imageOffset += take;
        }
        if (failed.IsOk()) {
            reference_.resize(imageOffset);
            previous_.resize(imageOffset, 0);
            writePos_ += headSize;
            failed = positionCheck();
        }
        if (failed.IsOk()) {
            Result compressed = CompressSample(end);
            if (!compressed.IsOk())
                failed = Result::FromCodeTextCauseMove(ErrorCode::InvalidData, "Failed to write compressed data.",
                                                       std::move(compressed), QV_HERE);
        }
        if (!failed.IsOk()) {
            std::swap(reference_, previous_);  // the last image stays the reference
            return failed;
        }
        WriteSampleHead(timestamp, static_cast<std::uint32_t>(imageOffset));
    }
    ++sampleCount_;
    QV_TRY(UpdateTimestamps(timestamp));
    writePos_ = end;
    if (!IsFull()) {
        if (!FitsNextSample()) {
            Result grown = GrowDataBuffer(0);
            if (!grown.IsOk())
                return Result::AddContext(std::move(grown), "Stream buffer cursor is not at valid position.", QV_HERE);
        }
        lastHead_ = nextHead_;
        nextHead_ = writePos_;
    }
    return Result();
}

Result AlyStreamWriter::CompressSample(std::uint64_t& end) {
    const std::uint64_t needed = reference_.size() + 2;
    if (static_cast<std::uint64_t>(dataOffset_) + writePos_ + needed > data_->Size()) {
        Result grown = GrowDataBuffer(needed);
        if (!grown.IsOk())
            return Result::AddContext(std::move(grown),
                                      "Compressing sample would exceed buffer size: " + U(writePos_ + needed) + " > " +
                                          U(data_->Size()) + ".",
                                      QV_HERE);
    }
    if (reference_.empty() || reference_.size() != previous_.size() || reference_.size() > 0xFFFFFFFDu)
        return Result::FromCodeText(ErrorCode::Overflow, "Compression produced no output.", QV_HERE);
    std::uint8_t* destination = DataStart() + writePos_;
    const std::uint64_t room = data_->Size() - dataOffset_ - writePos_;
    DeltaRleOutput output{destination, static_cast<std::uint32_t>(std::min<std::uint64_t>(room, 0xFFFFFFFFu)), 0};
    DeltaRleEncode(reference_.data(), previous_.data(), static_cast<std::uint32_t>(reference_.size()), output,
                   settings_.CompWidth);
    if (output.position == 0)
        return Result::FromCodeText(ErrorCode::Overflow, "Compression produced no output.", QV_HERE);
    if (StreamIo::LoadLe<std::int16_t>(destination) != 0)
        ++compressedCount_;
    writePos_ += output.position;
    if (static_cast<std::uint64_t>(dataOffset_) + writePos_ > data_->Size())
        return Result::FromCodeString(
            ErrorCode::Overflow,
            "Stream position exceeds buffer size: " + U(writePos_) + " > " + U(data_->Size()) + ".", QV_HERE);
    end = writePos_;
    return Result();
}

Result AlyStreamWriter::UpdateTimestamps(std::int64_t t) {
    if (!IsBufferReady())
        return NotInitialized();
    if (settings_.HeadTimeStamp && firstTime_ == kAlyNoTime && headStampEnd_ >= 8)
        StoreLe<std::int64_t>(DataStart() + headStampEnd_ - 8, t);
    if (firstTime_ == kAlyNoTime)
        firstTime_ = t;
    lastTime_ = t;
    if (settings_.VersionAtLeast(1, 1)) {
        std::uint8_t* h = HeadStart();
        StoreLe<std::uint32_t>(h + 32, StreamIo::LoadLe<std::uint32_t>(h + 32) + 1);
        StoreLe<std::int64_t>(h + 48, explicitStop_ != kAlyNoTime ? std::max(explicitStop_, t) : t);
        if (sampleCount_ == 1 && continuation_ == 0)
            StoreLe<std::int64_t>(h + 40, explicitStart_ != kAlyNoTime ? std::min(explicitStart_, t) : t);
    }
    return Result();
}

Result AlyStreamWriter::AddSampleBlock(const IDataSample& sample, std::int64_t& timestamp) {
    if (sample.SourceCount() == 0)
        return Result::FromCodeText(ErrorCode::Mismatch, "Sample contains no data buffers.", QV_HERE);
    const std::uint32_t headSize = settings_.SampleHeadSize();
    const std::size_t entry = blockBuffer_.size();
    blockBuffer_.resize(entry + headSize + settings_.dataSize, 0);
    std::memset(blockBuffer_.data() + entry, 0, headSize + static_cast<std::size_t>(settings_.dataSize));
    Result read = sample.Read(blockBuffer_.data() + entry + headSize, settings_.dataSize, &timestamp, 0);
    if (!read.IsOk())
        return Result::AddContext(std::move(read), "Failed to read sample data into block buffer.", QV_HERE);
    if (settings_.SampleTimeStamp)
        StoreLe<std::int64_t>(blockBuffer_.data() + entry, timestamp);
    ++blockSampleCount_;
    ++sampleCount_;
    QV_TRY(UpdateTimestamps(timestamp));
    if (IsFull())
        return FlushBlock();
    return Result();
}

Result AlyStreamWriter::FlushBlock() {
    if (blockBuffer_.empty())
        return Result();
    const std::uint8_t* h = HeadStart();
    const bool blocks =
        AlyVersionAtLeast(h[0], h[1], 1, 4) && (StreamIo::LoadLe<std::uint32_t>(h + 12) & AlyFlag::SampleBlocks);
    const std::uint64_t blockHead = blocks ? h[kAlyBlockHeadSizeOffset] : 0;
    const std::uint64_t raw = blockBuffer_.size();
    if (raw > 0xFFFFFFFFu)
        return Result::FromCodeText(ErrorCode::Overflow, "Sample block exceeds 32 bits.", QV_HERE);
    const std::uint8_t* body = blockBuffer_.data();
    std::uint64_t length = raw;
    Result compressed;
    switch (settings_.blockCompressionMethod) {
        case 0: break;
        case 1: {
            blockOutput_.resize(std::max<std::uint64_t>(Lz4CompressBound(raw), 1));
            length = blockOutput_.size();
            compressed = lz4_.Compress(blockBuffer_.data(), raw, blockOutput_.data(), &length);
            body = blockOutput_.data();
            break;
        }
        case 2: {
            blockOutput_.resize(DeflateCompressBound(raw));
            length = blockOutput_.size();
            compressed = deflate_.Compress(blockBuffer_.data(), raw, blockOutput_.data(), &length);
            body = blockOutput_.data();
            break;
        }
        default: return WriterInvalid("Unknown block compression method.", QV_HERE);
    }
    if (!compressed.IsOk())
        return Result::FromCodeTextCauseMove(ErrorCode::InvalidData, "Block compression failed.", std::move(compressed),
                                             QV_HERE);
    if (static_cast<std::uint64_t>(dataOffset_) + writePos_ + length + blockHead > data_->Size()) {
        Result grown = GrowDataBuffer(length + blockHead);
        if (!grown.IsOk())
            return Result::AddContext(std::move(grown), "Failed to resize buffer for compressed block.", QV_HERE);
    }
    std::uint8_t* out = DataStart() + writePos_;
    if (blockHead >= 12) {
        StoreLe<std::uint32_t>(out, static_cast<std::uint32_t>(length));
        StoreLe<std::uint32_t>(out + 4, blockSampleCount_);
        StoreLe<std::uint32_t>(out + 8, static_cast<std::uint32_t>(raw));
        std::memset(out + 12, 0, blockHead - 12);
    }
    std::memcpy(out + blockHead, body, length);
    writePos_ += blockHead + length;
    blockBuffer_.clear();
    blockSampleCount_ = 0;
    return Result();
}

Result AlyStreamWriter::GrowDataBuffer(std::uint64_t extra) {
    if (!data_)
        return Result::FromCodeText(ErrorCode::AccessNotPermitted, "Underlying data buffer is null.", QV_HERE);
    if (data_->IsReference() && data_->Size() >= data_->Capacity())
        return Result::FromCodeText(ErrorCode::AccessNotPermitted, "Underlying data buffer is not resizable.", QV_HERE);
    const std::uint64_t size = static_cast<std::uint32_t>(data_->Size() + dataOffset_ + settings_.dataSize) +
                               static_cast<std::uint64_t>(settings_.SampleHeadSize()) + extra + 2;
    if (size > 0xFFFFFFFFu)
        return Result::FromCodeString(
            ErrorCode::Overflow,
            "Failed to resize data buffer to " + U(size) + " bytes: the size does not fit 32 bits.", QV_HERE);
    const std::int32_t status = data_->Resize(size);
    if (status < 0)
        return Result::FromHResult(static_cast<std::uint32_t>(status),
                                   "Failed to resize data buffer to " + U(size) + " bytes.", QV_HERE);
    return Result();
}

// ---- codec ---------------------------------------------------------------------------

Result AlyStreamWriter::AddSampleCodec(const IDataSample& sample, std::int64_t& timestamp) {
    if (sample.SourceCount() == 0)
        return Result::FromCodeText(ErrorCode::Mismatch, "Sample contains no data buffers.", QV_HERE);
    const std::vector<CodecEncoderSet*>& sets = settings_.encoders;
    for (std::uint32_t u = 0; u < sets.size(); ++u) {
        ResultOr<std::uint32_t> size = sample.Size(u);
        if (!size.IsOk())
            return Result::AddContext(std::move(size).TakeResult(),
                                      "Failed to read size for data buffer (" + U(u) + ").", QV_HERE);
        const std::uint32_t s = *size;
        if (u == 0) {
            reference_.assign(settings_.dataSize, 0);
            Result read = ReadSampleBuffer(sample, s, reference_.data(), &timestamp, 0);
            if (!read.IsOk())
                return Result::AddContext(std::move(read), "Failed to read sample data for codec compression.",
                                          QV_HERE);
            std::uint64_t r = settings_.dataSize;
            for (std::size_t k = 0; k < settings_.Offsets.size(); ++k) {
                ResultOr<std::uint32_t> dynamicSize = sample.Size(static_cast<std::uint32_t>(k + 1));
                if (!dynamicSize.IsOk())
                    return Result::AddContext(std::move(dynamicSize).TakeResult(),
                                              "Failed to read dynamic buffer size.", QV_HERE);
                StoreLe<std::uint64_t>(reference_.data() + settings_.Offsets[k], SlotValue(r, *dynamicSize));
                r += *dynamicSize;
            }
            if (batchRows_ == 0)
                batchTime_ = timestamp;
            sets[0]->AddSample(reference_.data(), reference_.size(), timestamp);
        } else if (s == 0) {
            sets[u]->AddZeroSample();
        } else {
            reference_.assign(s, 0);
            std::int64_t ignored = 0;
            Result read = ReadSampleBuffer(sample, s, reference_.data(), &ignored, u);
            if (!read.IsOk())
                return Result::AddContext(std::move(read), "Failed to read sample data for codec compression.",
                                          QV_HERE);
            sets[u]->AddImageRow(reference_.data(), reference_.size());
        }
    }
    for (std::uint32_t b = 0; b < settings_.BlobBufferCount && b < blobs_.size(); ++b) {
        const std::uint32_t index = static_cast<std::uint32_t>(sets.size()) + b;
        ResultOr<std::uint32_t> size = sample.Size(index);
        if (!size.IsOk())
            return Result::AddContext(std::move(size).TakeResult(),
                                      "Failed to read blob buffer size (" + U(index) + ").", QV_HERE);
        if (*size == 0)
            continue;
        std::vector<std::uint8_t>& blob = blobs_[b];
        if (blob.size() + *size > kAlyBlobLimit)
            return Result::FromCodeString(
                ErrorCode::Overflow, "Blob accumulator exceeds 64 MiB limit for buffer " + U(index) + ".", QV_HERE);
        const std::size_t at = blob.size();
        blob.resize(at + *size);
        std::int64_t ignored = 0;
        Result read = sample.Read(blob.data() + at, *size, &ignored, index);
        if (!read.IsOk())
            return Result::AddContext(std::move(read), "Failed to read blob buffer data (" + U(index) + ").", QV_HERE);
    }
    ++batchRows_;
    ++sampleCount_;
    QV_TRY(UpdateTimestamps(timestamp));
    if (batchRows_ >= sets[0]->BatchSize())
        return WriteCodecSample();
    return Result();
}

ResultOr<bool> AlyStreamWriter::WriteImageSample(const IDataImageSample& sample) {
    if (settings_.encoders.empty())
        return WriteSample(sample);
    if (IsFull())
        return false;
    if (!IsBufferReady())
        return NotInitialized();
    try {
        if (sample.ImageData(0) == nullptr)
            return Result::FromCodeText(ErrorCode::Mismatch, "Codec compression requires a materialized image sample.",
                                        QV_HERE);
        ResultOr<std::int64_t> time = sample.Timestamp();
        if (!time.IsOk())
            return std::move(time).TakeResult();
        const std::int64_t t = *time;
        const std::vector<CodecEncoderSet*>& sets = settings_.encoders;
        // Checks first, so that a refused sample leaves every batch as it was.
        std::uint64_t blobTotal = 0;
        for (std::uint32_t i = 0; i < settings_.BlobBufferCount && i < blobs_.size(); ++i) {
            const std::uint32_t index = static_cast<std::uint32_t>(sets.size()) + i;
            blobTotal = blobs_[i].size() + static_cast<std::uint64_t>(sample.ImageSize(index));
            if (blobTotal > kAlyBlobLimit)
                return Result::FromCodeString(
                    ErrorCode::Overflow, "Blob accumulator exceeds 64 MiB limit for buffer " + U(index) + ".", QV_HERE);
        }
        if (!settings_.Offsets.empty() && sample.ImageSize(0) < settings_.dataSize)
            return Result::FromCodeString(ErrorCode::InvalidSize,
                                          "Size of fixed size sample data buffer to small:" + U(sample.ImageSize(0)) +
                                              " < " + U(settings_.dataSize) + ").",
                                          QV_HERE);
        if (batchRows_ == 0)
            batchTime_ = t;
        if (settings_.Offsets.empty()) {
            sets[0]->AddSample(sample.ImageData(0), sample.ImageSize(0), t);
        } else {
            reference_.assign(sample.ImageData(0), sample.ImageData(0) + settings_.dataSize);
            std::uint64_t r = settings_.dataSize;
            for (std::size_t i = 0; i < settings_.Offsets.size(); ++i) {
                const std::uint32_t s = sample.ImageSize(static_cast<std::uint32_t>(i + 1));
                StoreLe<std::uint64_t>(reference_.data() + settings_.Offsets[i], SlotValue(r, s));
                r += s;
            }
            sets[0]->AddSample(reference_.data(), reference_.size(), t);
        }
        for (std::size_t k = 1; k < sets.size(); ++k) {
            const std::uint32_t size = sample.ImageSize(static_cast<std::uint32_t>(k));
            if (size != 0)
                sets[k]->AddImageRow(sample.ImageData(static_cast<std::uint32_t>(k)), size);
            else
                sets[k]->AddZeroSample();
        }
        for (std::uint32_t i = 0; i < settings_.BlobBufferCount && i < blobs_.size(); ++i) {
            const std::uint32_t index = static_cast<std::uint32_t>(sets.size()) + i;
            const std::uint32_t size = sample.ImageSize(index);
            const std::uint8_t* data = sample.ImageData(index);
            if (size != 0 && data != nullptr)
                blobs_[i].insert(blobs_[i].end(), data, data + size);
            else if (size != 0)
                blobs_[i].resize(blobs_[i].size() + size, 0);
        }
        ++batchRows_;
        ++sampleCount_;
        QV_TRY(UpdateTimestamps(t));
        if (batchRows_ >= sets[0]->BatchSize())
            QV_TRY(WriteCodecSample());
        return true;
    } catch (...) {
        return ResultFromCurrentException();
    }
}

Result AlyStreamWriter::WriteCodecEntry(std::uint8_t* out, std::uint64_t capacity, std::uint64_t& length) {
    const std::uint32_t headSize = settings_.SampleHeadSize();
    std::uint64_t pos = headSize;
    for (CodecEncoderSet* set : settings_.encoders) {
        const std::uint64_t part = set->MaxEncodedBytes(batchRows_);
        if (pos + 8 + part > capacity || part > 0xFFFFFFFFu)
            return Result::FromCodeText(ErrorCode::Overflow, "Codec sample exceeds its reserved space.", QV_HERE);
        BitStreamWriter writer(out + pos + 8, static_cast<std::uint32_t>(part));
        set->EncodeBatch(writer);
        writer.FlushPending();
        if (writer.overflow) {
            for (CodecEncoderSet* s : settings_.encoders)
                s->ResetStates();
            return Result::FromCodeText(ErrorCode::Overflow, "Codec encoder output exceeds its reserved space.",
                                        QV_HERE);
        }
        StoreLe<std::uint32_t>(out + pos, writer.length);
        StoreLe<std::uint32_t>(out + pos + 4, batchRows_);
        pos += 8 + writer.length;
    }
    for (const auto& blob : blobs_) {
        if (pos + 8 + blob.size() > capacity)
            return Result::FromCodeText(ErrorCode::Overflow, "Codec sample exceeds its reserved space.", QV_HERE);
        StoreLe<std::uint32_t>(out + pos, static_cast<std::uint32_t>(blob.size()));
        StoreLe<std::uint32_t>(out + pos + 4, 0);
        if (!blob.empty())
            std::memcpy(out + pos + 8, blob.data(), blob.size());
        pos += 8 + blob.size();
    }
    if (pos - headSize > 0xFFFFFFFFu)
        return Result::FromCodeText(ErrorCode::Overflow, "Codec sample exceeds 32 bits.", QV_HERE);
    std::uint8_t* p = out;
    if (settings_.SampleTimeStamp) {
        StoreLe<std::int64_t>(p, batchTime_);
        p += 8;
    }
    if (HasDataSizeField())
        StoreLe<std::uint32_t>(p, static_cast<std::uint32_t>(pos - headSize));
    length = pos;
    return Result();
}

Result AlyStreamWriter::WriteCodecSample() {
    if (batchRows_ == 0)
        return Result();
    const std::uint32_t headSize = settings_.SampleHeadSize();
    std::uint64_t bound = headSize;
    for (const CodecEncoderSet* set : settings_.encoders)
        bound += 8 + set->MaxEncodedBytes(batchRows_);
    for (const auto& blob : blobs_)
        bound += 8 + blob.size();
    if (bound > 0xFFFFFFFFu)
        return Result::FromCodeString(ErrorCode::Overflow,
                                      "A codec sample of " + U(bound) + " bytes does not fit 32 bits.", QV_HERE);
    std::uint64_t length = 0;
    if (!settings_.blockCompression) {
        if (static_cast<std::uint64_t>(dataOffset_) + writePos_ + bound > data_->Size()) {
            Result grown = GrowDataBuffer(bound);
            if (!grown.IsOk())
                return Result::AddContext(std::move(grown), "Failed to resize buffer for codec sample.", QV_HERE);
        }
        const std::uint64_t entry = writePos_;
        QV_TRY(WriteCodecEntry(DataStart() + entry, data_->Size() - dataOffset_ - entry, length));
        writePos_ = entry + length;
        lastHead_ = nextHead_;
        nextHead_ = entry;
    } else {
        const std::size_t at = blockBuffer_.size();
        blockBuffer_.resize(at + bound);
        Result written = WriteCodecEntry(blockBuffer_.data() + at, bound, length);
        if (!written.IsOk()) {
            blockBuffer_.resize(at);
            return written;
        }
        blockBuffer_.resize(at + length);
        ++blockSampleCount_;
    }
    batchRows_ = 0;
    batchTime_ = 0;
    for (CodecEncoderSet* set : settings_.encoders)
        set->ResetStates();
    for (auto& blob : blobs_)
        blob.clear();
    if (settings_.blockCompression && IsFull())
        return FlushBlock();
    return Result();
}

}  // namespace QvMeasSrv
