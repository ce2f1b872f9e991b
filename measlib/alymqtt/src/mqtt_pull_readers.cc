/*
 * Turns the push delivery of an MQTT reader into a pull interface. The reader writes into a sink,
 * Push copies each sample into a bounded queue, and the consumer calls Next before CurrentData or
 * Read. Both sides share the queue, the closed flag and the stored error under one mutex, with one
 * condition variable per direction. Open comes first: it sets the sample size and symbol list from
 * the symbol upload, then starts the reading.
 */
#include "measlib/alymqtt/mqtt_pull_readers.h"

#include <chrono>
#include <cstring>

#include "measlib/model/kpw_entries.h"
#include "measlib/model/type_ids.h"

namespace QvMeasSrv {

namespace {

constexpr std::uint32_t kNotSupported = 0x701;
constexpr std::uint32_t kTooSmall = 0x705;
constexpr std::uint32_t kNullReader = 0x712;
constexpr std::uint32_t kNoMoreData = 0x8004;
constexpr std::uint32_t kPullCorrupt = 0x8007;

// Calls fn for every whole symbol entry of the upload, in order.
template <class Fn>
void ForEachSymbolEntry(const QvKpw::SymbolAndTypeUpload& upload, Fn&& fn) {
    if (!upload.HasData() || upload.Header()->symbolCount == 0)
        return;
    const UploadEntryArea area = upload.SymbolArea();
    UploadAreaWalker walker(area);
    std::uint32_t left = upload.Header()->symbolCount;
    while (left-- > 0) {
        const std::uint8_t* entry = walker.Next();
        if (entry == nullptr)
            return;
        std::uint32_t length = 0;
        std::memcpy(&length, entry, sizeof(length));
        // A length below the fixed head ends the whole walk, since copying the head would run past
        // this entry.
        if (length < sizeof(KpwSymbolEntry))
            return;
        KpwSymbolEntry head;
        std::memcpy(&head, entry, sizeof(head));
        fn(entry, head);
    }
}

}  // namespace

std::uint32_t UploadSampleSize(const QvKpw::SymbolAndTypeUpload& upload) {
    // Summed in 64 bits so that overflow saturates: two symbols of 0x80000000 bytes give
    // 0xFFFFFFFF, where a 32-bit sum would wrap to 0.
    std::uint64_t sum = 0;
    ForEachSymbolEntry(upload, [&](const std::uint8_t*, const KpwSymbolEntry& head) { sum += head.size; });
    return sum > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<std::uint32_t>(sum);
}

MqttPullReaderBase::MqttPullReaderBase(std::shared_ptr<AlyMqttReader> reader) : reader_(std::move(reader)) {}

MqttPullReaderBase::~MqttPullReaderBase() { Close(); }

std::uint32_t MqttPullReaderBase::SourceSampleSize() {
    return reader_ != nullptr ? UploadSampleSize(reader_->SymbolUpload()) : 0;
}

// Leaves queued samples in place, so Next still hands them out before it reports the end.
void MqttPullReaderBase::CloseQueue() {
    std::lock_guard<std::mutex> lock(mutex_);
    closed_ = true;
    dataAvailable_.notify_all();
    spaceAvailable_.notify_all();
}

void MqttPullReaderBase::Close() {
    // Closing the queue first releases a Push that waits for space before the reader is told to
    // stop.
    CloseQueue();
    if (reader_ == nullptr || readEnded_)
        return;
    // Set before the calls, so a later Close, such as the destructor's, does not repeat them even
    // if one threw.
    readEnded_ = true;
    try {
        (void)reader_->EndRead();
        (void)reader_->Disconnect(timeoutMs_);
    } catch (...) {
    }
}

Result MqttPullReaderBase::Open(std::uint32_t timeoutMs) {
    if (reader_ == nullptr)
        return Result::FromCodeText(kNullReader, "Reader is null.");
    timeoutMs_ = timeoutMs;
    if (!reader_->IsReady())
        QV_TRY(reader_->Connect(timeoutMs));
    sampleSize_ = SourceSampleSize();
    const QvKpw::SymbolAndTypeUpload upload = reader_->SymbolUpload();
    ForEachSymbolEntry(upload, [&](const std::uint8_t* entry, const KpwSymbolEntry& head) {
        SymbolEntryLayout layout;
        // A failed layout skips just this symbol; the walk goes on.
        if (!LayoutSymbolEntry(reinterpret_cast<const KpwSymbolEntry*>(entry), layout))
            return;
        Cfg::Symbol symbol;
        symbol.Name = std::string(EntryText(entry, layout.name, head.nameLength));
        symbol.TypeId = KpwTypeToTypeId(head.dataType);
        symbol.Size = head.size;
        symbol.IndexOffset = head.indexOffset;
        symbols_.push_back(std::move(symbol));
    });
    Result begun = reader_->BeginRead(&sink_, timeoutMs);
    if (!begun.IsOk()) {
        (void)reader_->EndRead();
        (void)reader_->Disconnect(timeoutMs);
        return begun;
    }
    return Result();
}

ResultOr<bool> MqttPullReaderBase::Push(const IDataSample& sample) {
    // Copied before locking, so a large sample does not hold up the consumer.
    auto copy = std::make_unique<BufSample>();
    Result copied = copy->CopyFrom(sample);
    std::unique_lock<std::mutex> lock(mutex_);
    if (!copied.IsOk()) {
        // This code is the normal end of the stream; any other failure is kept for Next to return.
        if (copied.Code() == kNoMoreData)
            closed_ = true;
        else
            error_ = copied;
        dataAvailable_.notify_all();
        return false;
    }
    // A full queue blocks the reader's calling thread until Next frees a slot or the queue is
    // closed.
    spaceAvailable_.wait(lock, [&] { return closed_ || queue_.size() < kMqttPullQueueLimit; });
    if (closed_)
        return false;
    queue_.push_back(std::move(copy));
    dataAvailable_.notify_one();
    return true;
}

ResultOr<bool> MqttPullReaderBase::QueueSink::Write(const IDataSample& sample) { return owner_->Push(sample); }

ResultOr<bool> MqttPullReaderBase::QueueSink::Write(const IDataImageSample& sample) {
    if (sample.SourceCount() > 0 && sample.ImageSize(0) != 0)
        return owner_->Push(sample);
    // The end-of-stream mark of the stream readers.
    std::lock_guard<std::mutex> lock(owner_->mutex_);
    owner_->closed_ = true;
    owner_->dataAvailable_.notify_all();
    return false;
}

Result MqttPullReaderBase::Reset() {
    return Result::FromCodeText(kNotSupported, "Reset not supported for MQTT sources.");
}

Result MqttPullReaderBase::ReadCopyInfo(DataArea*, std::uint32_t, std::int64_t*, std::uint32_t) {
    return Result::FromCodeText(kNotSupported, "CopyInfo read not supported for MQTT sources.");
}

// Returns true with a new current sample, false at the end of the stream, or the stored error.
ResultOr<bool> MqttPullReaderBase::Next() {
    std::unique_lock<std::mutex> lock(mutex_);
    while (queue_.empty() && !closed_ && error_.IsOk()) {
        const bool woken = dataAvailable_.wait_for(lock, std::chrono::milliseconds(100),
                                                   [&] { return !queue_.empty() || closed_ || !error_.IsOk(); });
        if (woken)
            break;
        // The source is asked without the lock: it calls into the reader.
        lock.unlock();
        const bool finished = IsSourceFinished();
        lock.lock();
        // The queue is checked again because a Push may have added a sample while the lock was
        // released.
        if (finished && queue_.empty())
            closed_ = true;
    }
    // An error takes precedence over samples still queued.
    if (!error_.IsOk())
        return error_;
    if (queue_.empty())
        return false;
    std::unique_ptr<BufSample> next = std::move(queue_.front());
    queue_.pop_front();
    spaceAvailable_.notify_one();
    lock.unlock();
    current_.SetTimestamp(next->ImageTimestamp());
    current_.MoveBuffersFrom(*next);
    return true;
}

// The pointer refers to current_'s buffer, so it must not be kept across a call to Next.
const std::uint8_t* MqttPullReaderBase::CurrentData(std::uint32_t) {
    if (current_.SourceCount() == 0 || current_.ImageSize(0) < sampleSize_)
        return nullptr;
    return current_.ImageData(0);
}

Result MqttPullReaderBase::Read(void* destination, std::uint32_t destinationSize, std::int64_t* timestamp,
                                std::uint32_t) {
    // With a sample size of 12, a destination of 8 fails here, a sample of 10 is reported as
    // corrupt, and one of 16 has its first 12 bytes copied.
    if (destinationSize < sampleSize_)
        return Result::FromCodeText(kTooSmall, "Buffer too small.");
    const std::uint8_t* data = CurrentData(0);
    // A sample shorter than the stream's sample size is never read past its end.
    if (data == nullptr && sampleSize_ != 0)
        return Result::FromCodeText(kPullCorrupt, "Sample is shorter than the stream's sample size.");
    if (sampleSize_ != 0)
        std::memcpy(destination, data, sampleSize_);
    if (timestamp != nullptr)
        *timestamp = current_.ImageTimestamp();
    return Result();
}

}  // namespace QvMeasSrv
