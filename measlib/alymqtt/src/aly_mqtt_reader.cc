/*
 * Subscribes to the topics of one MQTT analytics stream and turns its binary data messages into
 * samples for the caller's sink. Connecting takes device description, stream description, symbols
 * and status in turn; the handlers store what arrives on the loop thread and raise flags that wake
 * the connecting caller. BeginRead then adds the data topic, and OnData decodes with the options
 * that the symbols produced. EndRead, a sink that wants no more, and an offline or undecodable
 * data message all end the read through FinishRead. mutex_ guards the shared state and is not
 * recursive, so it is released before FinishRead, Unsubscribe or a client call.
 */
#include "measlib/alymqtt/aly_mqtt_reader.h"

#include <chrono>
#include <cstring>
#include <exception>

#include "measlib/foundation/stream_bufs.h"
#include "measlib/stream/aly_dynamic_symbols.h"
#include "measlib/stream/aly_stream_image_reader.h"
#include "measlib/stream/dataset_samples.h"

namespace QvMeasSrv {

namespace {

constexpr std::uint32_t kReaderInvalidArgument = 0x70B;
constexpr std::uint32_t kReaderNoClient = 0x718;
constexpr std::uint32_t kReaderTimeout = 0x719;
constexpr std::uint32_t kReaderBusy = 0x708;
constexpr std::uint32_t kReaderEmpty = 0x706;
constexpr std::uint32_t kBadCallback = 0x712;
constexpr std::uint32_t kBadSymbols = 0x70E;
constexpr std::uint32_t kReaderOffline = 0x8003;
// Both offline codes can carry the text "Mqtt device is offline.", so only the number tells them
// apart. This one is for a device description that has content but does not leave the device
// online; kReaderOffline is for empty messages and for a device already known to be offline.
constexpr std::uint32_t kReaderDeviceOffline = 0x71F;
constexpr std::uint32_t kReaderCorrupt = 0x8007;
constexpr std::uint32_t kException = 0x72C;

Result ReaderNoClient() { return Result::FromCodeText(kReaderNoClient, "Mqtt client not initialized."); }

// Rethrows the exception being handled to sort it by type, so it may only be called from inside a
// catch block. With no active exception the bare throw ends in std::terminate.
Result FromCurrentException() {
    try {
        throw;
    } catch (const std::exception& e) {
        return Result::FromCodeString(kException, e.what());
    } catch (...) {
        return Result::FromCodeText(kException, "Unknown exception.");
    }
}

// A negative length counts as empty too, so the casts to size_t in the handlers start from a
// positive number.
bool Empty(const void* payload, std::int32_t length) { return payload == nullptr || length <= 0; }

}  // namespace

// Runs on the client's loop thread. The shared lock lets handlers overlap each other, while the
// exclusive lock in Shutdown waits for all of them. bound_ is tested after the gate is taken, so a
// message that gets through the gate only after Shutdown has held it finds its receiver unbound
// and goes no further.
void AlyMqttReader::Receiver::OnMessage(const void* payload, std::int32_t length, const char* topic) {
    std::shared_lock<std::shared_mutex> gate(owner_->gate_);
    if (!bound_.load())
        return;
    switch (topic_) {
        case kData: owner_->OnData(payload, length, topic); break;
        case kStatusTopic: owner_->OnStatus(payload, length, topic); break;
        case kSymbolsTopic: owner_->OnSymbols(payload, length, topic); break;
        case kDeviceTopic: owner_->OnDeviceDescription(payload, length, topic); break;
        case kStreamDescTopic: owner_->OnStreamDescription(payload, length, topic); break;
        default: break;
    }
}

AlyMqttReader::AlyMqttReader() {
    for (int t = 0; t < kTopicCount; ++t)
        receivers_[t] = std::make_unique<Receiver>(this, static_cast<Topic>(t));
    options_.Init();
}

AlyMqttReader::~AlyMqttReader() { Shutdown(); }

// The storage provider reader calls this from its own destructor and the base destructor calls it
// again; shutDown_ turns the second call into a no-op. Exceptions from the client are swallowed,
// because one leaving a noexcept function would terminate the process.
void AlyMqttReader::Shutdown() noexcept {
    if (shutDown_)
        return;
    shutDown_ = true;
    try {
        if (UnsubscribeAll(1000).IsOk()) {
            if (client_ != nullptr)
                (void)client_->Disconnect();
        } else {
            // Every receiver leaves the client's table before it is freed,
            // also those after a failed unsubscribe.
            for (Topic topic : {kData, kSymbolsTopic, kStreamDescTopic, kStatusTopic, kDeviceTopic})
                (void)Unsubscribe(topic, 0);
        }
    } catch (...) {
    }
    // Also covers receivers that an exception above left bound. It has to happen before the gate
    // is taken, or a message arriving once the gate is free again would still be handled.
    for (auto& receiver : receivers_)
        receiver->Bind(false);
    // A message being handled on the loop thread finishes before the
    // reader's members go.
    std::unique_lock<std::shared_mutex> wait(gate_);
}

Result AlyMqttReader::Init(const MqttConfig& settings) {
    auto client = std::make_shared<MqttClient>();
    QV_TRY(client->Create(settings));
    return SetClient(std::move(client), settings.Topic, settings.AutoConnect);
}

// Both arguments are checked before a member changes, so a rejected call keeps the earlier client
// and topic. With connect false nothing is subscribed yet, which lets a derived reader finish its
// own setup first and then call Connect itself.
Result AlyMqttReader::SetClient(std::shared_ptr<IMqttClient> client, const std::string& topic, bool connect) {
    if (client == nullptr)
        return Result::FromCodeText(kReaderInvalidArgument, "Mqtt client is null.");
    if (topic.empty())
        return Result::FromCodeText(kReaderInvalidArgument, "Mqtt topic is empty.");
    client_ = std::move(client);
    base_ = TopicBaseFromTopic(topic);
    if (connect)
        return Connect(1000);
    return Result();
}

std::string AlyMqttReader::TopicText(Topic topic) const {
    switch (topic) {
        case kData: return DataTopic();
        case kStatusTopic: return StatusTopic();
        case kSymbolsTopic: return SymbolsTopic();
        case kDeviceTopic: return DeviceDescriptionTopic();
        case kStreamDescTopic: return StreamDescriptionTopic();
        default: return std::string();
    }
}

// The caller holds mutex_. That protects flags_ and also keeps a waiter from missing the change
// between testing its condition and going to sleep.
void AlyMqttReader::SetFlag(std::uint32_t flag) {
    flags_ |= flag;
    signal_.notify_all();
}

// With reset the error is taken out under the same lock that copies it, so an error latched by a
// handler on the loop thread is reported to one caller only.
Result AlyMqttReader::GetError(bool reset) {
    std::lock_guard<std::mutex> lock(mutex_);
    Result copy = error_;
    if (reset)
        error_ = Result();
    return copy;
}

void AlyMqttReader::SetError(const Result& result) {
    std::lock_guard<std::mutex> lock(mutex_);
    error_ = result;
}

bool AlyMqttReader::IsIdle() {
    std::lock_guard<std::mutex> lock(mutex_);
    return IdleLocked();
}

// Ready means connected, a stream description with a nonzero data size, and a symbol upload with a
// nonzero length. The client is asked before the lock is taken.
bool AlyMqttReader::IsReady() {
    if (client_ == nullptr || !client_->IsConnected())
        return false;
    std::lock_guard<std::mutex> lock(mutex_);
    return desc_.dataSize != 0 && upload_.TotalLength() != 0;
}

std::string AlyMqttReader::StreamDescriptionText() {
    std::lock_guard<std::mutex> lock(mutex_);
    return descText_;
}
std::string AlyMqttReader::DeviceDescriptionText() {
    std::lock_guard<std::mutex> lock(mutex_);
    return deviceText_;
}
AlyStreamDesc AlyMqttReader::StreamDescription() {
    std::lock_guard<std::mutex> lock(mutex_);
    return desc_;
}
DeviceStatus AlyMqttReader::GetDeviceStatus() {
    std::lock_guard<std::mutex> lock(mutex_);
    return device_;
}
StreamStatus AlyMqttReader::GetStreamStatus() {
    std::lock_guard<std::mutex> lock(mutex_);
    return status_;
}
GUID AlyMqttReader::SystemId() {
    std::lock_guard<std::mutex> lock(mutex_);
    return desc_.systemId;
}
bool AlyMqttReader::StreamDescriptionValue() {
    std::lock_guard<std::mutex> lock(mutex_);
    return desc_.dcTime;
}
bool AlyMqttReader::IsEventBased() {
    std::lock_guard<std::mutex> lock(mutex_);
    return desc_.IsEventBased();
}
std::int64_t AlyMqttReader::CycleTimeNs() {
    std::lock_guard<std::mutex> lock(mutex_);
    return desc_.CycleTimeNs();
}
bool AlyMqttReader::IsDeviceOnline() {
    std::lock_guard<std::mutex> lock(mutex_);
    return device_.Online;
}
bool AlyMqttReader::IsStreamStopped() {
    std::lock_guard<std::mutex> lock(mutex_);
    return status_.State == StreamState::Stop;
}
QvKpw::SymbolAndTypeUpload AlyMqttReader::SymbolUpload() {
    std::lock_guard<std::mutex> lock(mutex_);
    QvKpw::SymbolAndTypeUpload copy;
    if (upload_.HasData())
        copy.Assign(const_cast<std::uint8_t*>(upload_.Data()), upload_.TotalLength(), false);
    return copy;
}

// --- connecting -------------------------------------------------------------

Result AlyMqttReader::Connect(std::uint32_t timeoutMs) {
    if (client_ == nullptr)
        return ReaderNoClient();
    {
        // SubscribeDescriptive collects error_ after each awaited message. An error left over from
        // earlier would make the new connect fail at its first topic.
        std::lock_guard<std::mutex> lock(mutex_);
        error_ = Result();
    }
    QV_TRY(client_->Connect(timeoutMs));
    return SubscribeAll(timeoutMs);
}

// The order matters: the storage provider reader learns its symbols topic from the stream
// description, so that must arrive before the symbols are subscribed. Status passes flag 0 and is
// therefore not waited for. A failure skips the remaining topics, while those already subscribed
// stay so until they are unsubscribed.
Result AlyMqttReader::SubscribeAll(std::uint32_t timeoutMs) {
    QV_TRY(SubscribeDescriptive(kDeviceTopic, MqttReaderFlags::kDeviceDesc, timeoutMs));
    QV_TRY(SubscribeDescriptive(kStreamDescTopic, MqttReaderFlags::kStreamDesc, timeoutMs));
    QV_TRY(SubscribeDescriptive(kSymbolsTopic, MqttReaderFlags::kSymbols, timeoutMs));
    QV_TRY(SubscribeDescriptive(kStatusTopic, 0, timeoutMs));
    std::lock_guard<std::mutex> lock(mutex_);
    SetFlag(MqttReaderFlags::kIdle);
    return Result();
}

// Needs all bits of flag to be set, not just one of them. A timeout of 0 only looks at the current
// state. Call it without mutex_, which it locks itself.
bool AlyMqttReader::WaitForFlags(std::uint32_t flag, std::uint32_t timeoutMs) {
    std::unique_lock<std::mutex> lock(mutex_);
    if ((flags_ & flag) == flag)
        return true;
    if (timeoutMs == 0)
        return false;
    return signal_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return (flags_ & flag) == flag; });
}

// Subscribes, then blocks until the topic's handler raises flag. timeoutMs applies to the
// subscribe and to the wait separately, so 1000 can add up to about 2000 ms. On failure the
// subscription is undone, which also clears what the topic had cached.
Result AlyMqttReader::SubscribeDescriptive(Topic topic, std::uint32_t flag, std::uint32_t timeoutMs) {
    if (client_ == nullptr)
        return ReaderNoClient();
    Result result = [&]() -> Result {
        // Bound before subscribing, because a retained message can arrive on the loop thread
        // before Subscribe returns. An unbound receiver would drop it and the wait below would
        // time out.
        receivers_[topic]->Bind(true);
        // Resolved before the lock is taken: the storage provider reader's topic getters lock
        // mutex_ themselves and would deadlock under it.
        const std::string text = TopicText(topic);
        {
            std::lock_guard<std::mutex> lock(mutex_);
            topics_[topic] = text;
        }
        auto id = client_->Subscribe(text, receivers_[topic].get(), 1, timeoutMs);
        if (!id.IsOk())
            return id.GetResult();
        {
            std::lock_guard<std::mutex> lock(mutex_);
            ids_[topic] = id.Value();
        }
        if (flag == 0)
            return Result();
        if (!WaitForFlags(flag, timeoutMs))
            return Result::FromCodeString(kReaderTimeout, "Failed to receive retain message from " + text + " in " +
                                                              std::to_string(timeoutMs) + " ms.");
        // The flag alone does not prove success. Handlers raise it for some messages they could
        // not parse as well, so that the waiter wakes at once, and leave the reason in error_.
        QV_TRY(GetError(true));
        if (topic == kDeviceTopic && !IsDeviceOnline())
            return Result::FromCodeText(kReaderOffline, "Mqtt device is offline.");
        return Result();
    }();
    if (!result.IsOk())
        (void)Unsubscribe(topic, timeoutMs);
    return result;
}

Result AlyMqttReader::Unsubscribe(Topic topic, std::uint32_t timeoutMs) {
    // The data subscription may be ended from the loop thread as well: its
    // id and topic are taken out under the lock, the client is called
    // without it (the loop thread must stay free to deliver the broker's
    // acknowledgement).
    std::uint32_t id = 0;
    std::string text;
    {
        // Whoever comes first takes the id and leaves 0 and an empty topic behind. A second call,
        // say EndRead racing a message that ends the read, then finds nothing to unsubscribe and
        // succeeds.
        std::lock_guard<std::mutex> lock(mutex_);
        id = ids_[topic];
        text.swap(topics_[topic]);
        ids_[topic] = 0;
    }
    // Unbound before the client is asked, so messages that still arrive while the request is under
    // way are dropped.
    receivers_[topic]->Bind(false);
    Result result;
    if (id != 0 && client_ != nullptr && !text.empty())
        result = client_->Unsubscribe(text, id, timeoutMs);
    if (topic == kData)
        return result;
    // The cached state goes even when the client's unsubscribe failed; result still reports that
    // failure. The data topic returned above because it has no flag or description to clear. For
    // status only the flag is cleared, and status_ keeps its last value.
    std::lock_guard<std::mutex> lock(mutex_);
    switch (topic) {
        case kStatusTopic: flags_ &= ~MqttReaderFlags::kStatus; break;
        case kDeviceTopic:
            flags_ &= ~MqttReaderFlags::kDeviceDesc;
            device_ = DeviceStatus();
            deviceText_.clear();
            break;
        case kStreamDescTopic:
            flags_ &= ~MqttReaderFlags::kStreamDesc;
            desc_ = AlyStreamDesc();
            descText_.clear();
            break;
        case kSymbolsTopic:
            flags_ &= ~MqttReaderFlags::kSymbols;
            upload_ = QvKpw::SymbolAndTypeUpload();
            OnUploadReplaced();
            break;
        default: break;
    }
    return result;
}

// Stops at the first failure and leaves the later topics alone, which is why Shutdown then goes
// over them one by one.
Result AlyMqttReader::UnsubscribeAll(std::uint32_t timeoutMs) {
    QV_TRY(Unsubscribe(kData, timeoutMs));
    QV_TRY(Unsubscribe(kSymbolsTopic, timeoutMs));
    QV_TRY(Unsubscribe(kStreamDescTopic, timeoutMs));
    QV_TRY(Unsubscribe(kStatusTopic, timeoutMs));
    return Unsubscribe(kDeviceTopic, timeoutMs);
}

Result AlyMqttReader::Disconnect(std::uint32_t) {
    QV_TRY(UnsubscribeAll(1000));
    if (client_ != nullptr)
        return client_->Disconnect();
    return Result();
}

// --- reading ----------------------------------------------------------------

Result AlyMqttReader::BeginRead(IDataSink* sink, std::uint32_t timeoutMs) {
    if (sink == nullptr)
        return Result::FromCodeText(kReaderInvalidArgument, "Empty data callback.");
    {
        // Testing and clearing kIdle under one lock lets only one of two simultaneous callers
        // through. The sink is stored before the subscribe, since OnData drops messages while
        // sink_ is null. It must stay valid until FinishRead has written the end sample to it.
        std::lock_guard<std::mutex> lock(mutex_);
        dataCount_ = 0;
        if ((flags_ & MqttReaderFlags::kIdle) == 0)
            return Result::FromCodeText(kReaderBusy, "Read is still in progress.");
        flags_ &= ~MqttReaderFlags::kIdle;
        sink_ = sink;
    }
    return StartData(timeoutMs);
}

Result AlyMqttReader::StartData(std::uint32_t timeoutMs) {
    if (client_ == nullptr)
        return ReaderNoClient();
    Result result = [&]() -> Result {
        // The two hooks enclose the subscription. The storage provider reader resets its end
        // marker in the first and sends its data request in the second, when the topic is already
        // subscribed and no reply can be missed.
        QV_TRY(BeforeDataSubscribe(timeoutMs));
        receivers_[kData]->Bind(true);
        const std::string text = DataTopic();
        {
            std::lock_guard<std::mutex> lock(mutex_);
            topics_[kData] = text;
        }
        auto id = client_->Subscribe(text, receivers_[kData].get(), 1, timeoutMs);
        if (!id.IsOk())
            return id.GetResult();
        {
            std::lock_guard<std::mutex> lock(mutex_);
            ids_[kData] = id.Value();
        }
        QV_TRY(GetError(true));
        return AfterDataSubscribe(timeoutMs);
    }();
    if (!result.IsOk())
        (void)Unsubscribe(kData, timeoutMs);
    return result;
}

// Blocks until the read is idle. The deadline is renewed after each wake-up by data, so timeoutMs
// limits the gap between messages, not the whole read: with 500, messages every 400 ms keep it
// waiting. If three messages arrived before the call, 3 > 0 passes at once, seen becomes 3, and
// the next round needs a fourth.
Result AlyMqttReader::WaitData(std::uint32_t timeoutMs) {
    std::unique_lock<std::mutex> lock(mutex_);
    std::uint32_t seen = 0;
    for (;;) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        signal_.wait_until(lock, deadline, [&] { return IdleLocked() || dataCount_ > seen; });
        if (IdleLocked())
            return Result();
        if (dataCount_ <= seen)
            return Result::FromCodeText(kReaderTimeout, "Data timeout elapsed.");
        seen = dataCount_;
    }
}

Result AlyMqttReader::EndRead() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // The read has already ended, for example on the loop thread after an offline message, and
        // only its error is left to hand over. Otherwise FinishRead latches its own outcome in
        // error_, which the last line collects.
        if ((flags_ & MqttReaderFlags::kIdle) != 0) {
            Result latched = error_;
            error_ = Result();
            return latched;
        }
    }
    FinishRead(Result());
    return GetError(true);
}

// Runs on the caller's thread from EndRead or on the loop thread from a handler. The steps get
// timeout 0 because waiting for an acknowledgement on the loop thread would block the very thread
// that has to deliver it.
void AlyMqttReader::FinishRead(Result result) {
    IDataSink* sink = nullptr;
    Result before = BeforeDataUnsubscribe(0);
    Result unsubscribed = Unsubscribe(kData, 0);
    Result after = AfterDataUnsubscribe(0);
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // The reason passed in wins; only a successful end can be turned into a failure by the
        // clean-up. If before and after both failed, before is kept.
        if (result.IsOk())
            result = !before.IsOk() ? before : !unsubscribed.IsOk() ? unsubscribed : after;
        error_ = result;
        // Taking the sink out under the lock means the empty end sample is written to it once,
        // even if two threads finish the same read. The write itself happens without the lock.
        sink = sink_;
        sink_ = nullptr;
    }
    if (sink != nullptr) {
        MemSample end;
        try {
            (void)sink->Write(static_cast<const IDataImageSample&>(end));
        } catch (...) {
        }
    }
    // Raised last, because BeginRead accepts a new sink as soon as kIdle is set and the end sample
    // must have gone to the old one by then.
    std::lock_guard<std::mutex> lock(mutex_);
    SetFlag(MqttReaderFlags::kIdle);
}

// --- receive paths ----------------------------------------------------------

void AlyMqttReader::OnData(const void* payload, std::int32_t length, const char* topic) {
    try {
        bool online = false;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (sink_ == nullptr) {
                // Not reading: a late message after the read ended.
                return;
            }
            online = device_.Online;
        }
        if (!online)
            return FinishRead(Result::FromCodeText(kReaderOffline, "Mqtt device has gone offline."));
        if (Empty(payload, length))
            return FinishRead(Result::FromCodeText(kReaderEmpty, "Received empty data message."));
        auto decoded = DecodeData(payload, length, topic);
        if (!decoded.IsOk()) {
            Result failure = decoded.GetResult();
            return FinishRead(Result::AddContext(failure, "Failed to handle data message."));
        }
        // True means that all samples were delivered and more are welcome, false that the sink is
        // done. dataCount_ counts messages, not samples: a message with 20 samples adds 1 and
        // restarts the timeout in WaitData once.
        if (decoded.Value()) {
            std::lock_guard<std::mutex> lock(mutex_);
            ++dataCount_;
            signal_.notify_all();
        } else {
            FinishRead(Result());
        }
    } catch (...) {
        SetError(FromCurrentException());
    }
}

ResultOr<bool> AlyMqttReader::DecodeData(const void* payload, std::int32_t length, const char*) {
    AlyStreamOptions options;
    IDataSink* sink = nullptr;
    {
        // A symbols message may replace the options while this message is
        // decoded: decode with the options the message arrived under.
        std::lock_guard<std::mutex> lock(mutex_);
        options = options_;
        sink = sink_;
    }
    QvCppUtils::MemStreamBuf buffer(static_cast<char*>(const_cast<void*>(payload)), length, std::ios_base::in);
    AlyStreamImageReader reader(options);
    QV_TRY(reader.Attach(&buffer, 0, &options));
    if (!reader.AlyReaderIsAttached())
        return Result::FromCodeText(kReaderCorrupt, "Message contains corrupt analytics data.");
    // The read can end between the check in OnData and the copy above. That is treated like a sink
    // that wants no more.
    if (sink == nullptr)
        return false;
    for (;;) {
        QV_TRY_ASSIGN(const bool more, reader.Next());
        if (!more)
            return true;
        DataImageReaderSample sample(reader);
        QV_TRY_ASSIGN(const bool go, DeliverSample(sample, *sink));
        if (!go)
            return false;
    }
}

// The storage provider reader overrides this to stop at the end of its record.
ResultOr<bool> AlyMqttReader::DeliverSample(const IDataImageSample& sample, IDataSink& sink) {
    return sink.Write(sample);
}

void AlyMqttReader::OnSymbols(const void* payload, std::int32_t length, const char*) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (Empty(payload, length)) {
        device_.Online = false;
        lock.unlock();
        return FinishRead(Result::FromCodeText(kReaderOffline, "Mqtt stream is offline."));
    }
    const Result corrupt = Result::FromCodeText(kReaderEmpty, "Symbol message is corrupt.");
    if (static_cast<std::size_t>(length) < QvKpw::kUploadHeaderSize) {
        error_ = corrupt;
        return;
    }
    // Copied out instead of cast, because the payload pointer carries no promise of suitable
    // alignment.
    QvKpw::UploadHeader head;
    std::memcpy(&head, payload, sizeof(head));
    // The declared areas must lie inside the message (sums in 64 bits).
    const std::uint64_t declared = std::uint64_t{head.headerSize} + head.symbolLength + head.datatypeLength;
    // With symbolLength 0xFFFFFFFF and datatypeLength 2, a 32-bit sum would wrap to 1 and could
    // pass. In 64 bits it is 0x100000001 and the message is rejected.
    if (head.headerSize < QvKpw::kUploadHeaderSize || declared > static_cast<std::uint64_t>(length)) {
        error_ = corrupt;
        return;
    }
    // The message replaces the former symbols from here on. The returns above leave the earlier
    // options and upload in use.
    options_.Init();
    upload_ = QvKpw::SymbolAndTypeUpload();
    static const std::uint8_t kZeroDigest[16] = {};
    const bool hasBody = head.symbolLength != 0 || head.datatypeLength != 0;
    if (hasBody)
        upload_.Assign(const_cast<void*>(payload), static_cast<std::size_t>(length), false);
    OnUploadReplaced();
    // The first matching check decides, and it only records an error: the flag is still raised
    // below. A header without areas and with an all-zero digest gives "Symbol hash is invalid.";
    // with any other digest it gives "Symbol count is zero."
    if (!hasBody && std::memcmp(head.digest, kZeroDigest, sizeof(kZeroDigest)) == 0)
        error_ = Result::FromCodeText(kBadSymbols, "Symbol hash is invalid.");
    else if (head.symbolLength == 0 || head.symbolCount == 0)
        error_ = Result::FromCodeText(kBadSymbols, "Symbol count is zero.");
    else if (head.datatypeLength == 0 || head.datatypeCount == 0)
        error_ = Result::FromCodeText(kBadSymbols, "Datatype count is zero.");
    // Tests a single bit, so header flags of 0x3 switch the option on and 0x1 does not. It must
    // follow Init, which sets the options up afresh.
    if ((head.headerFlags & 0x2) != 0)
        options_.flags |= AlyStreamOptions::kWideDynamicInfo;
    if (upload_.HasData()) {
        // The offsets belong to this upload and are rebuilt with each one. A failure here replaces
        // an error recorded by the checks above.
        Result offsets = AlyInitOffsets(upload_, options_.Offsets);
        if (!offsets.IsOk())
            error_ = Result::AddContext(offsets, "Failed to initialize symbol offsets.");
    }
    SetFlag(MqttReaderFlags::kSymbols);
}

void AlyMqttReader::OnDeviceDescription(const void* payload, std::int32_t length, const char*) {
    try {
        std::unique_lock<std::mutex> lock(mutex_);
        if (Empty(payload, length)) {
            device_.Online = false;
            lock.unlock();
            return FinishRead(Result::FromCodeText(kReaderOffline, "Mqtt device is offline."));
        }
        // Parsed into a local, so a malformed message leaves the last good status in place. The
        // online test below then uses that status: a device that was online stays online, with the
        // parse error latched.
        DeviceStatus parsed;
        Result r = DeviceStatusFromJson(payload, static_cast<std::size_t>(length), parsed);
        if (r.IsOk()) {
            device_ = parsed;
            deviceText_.assign(static_cast<const char*>(payload), static_cast<std::size_t>(length));
        } else {
            error_ = r;
        }
        if (device_.Online) {
            SetFlag(MqttReaderFlags::kDeviceDesc);
            return;
        }
        lock.unlock();
        FinishRead(Result::FromCodeText(kReaderDeviceOffline, "Mqtt device is offline."));
    } catch (...) {
        SetError(FromCurrentException());
    }
}

void AlyMqttReader::OnStreamDescription(const void* payload, std::int32_t length, const char*) {
    try {
        std::unique_lock<std::mutex> lock(mutex_);
        if (Empty(payload, length)) {
            device_.Online = false;
            lock.unlock();
            return FinishRead(Result::FromCodeText(kReaderOffline, "Mqtt stream is offline."));
        }
        // Reset first so that no field of the previous description survives in the new one. If
        // parsing fails, descText_ keeps the last text that could be parsed.
        desc_ = AlyStreamDesc();
        Result r = ParseStreamDescription(static_cast<const char*>(payload), static_cast<std::size_t>(length), desc_);
        if (r.IsOk())
            descText_.assign(static_cast<const char*>(payload), static_cast<std::size_t>(length));
        else
            error_ = r;
        SetFlag(MqttReaderFlags::kStreamDesc);
    } catch (...) {
        SetError(FromCurrentException());
    }
}

void AlyMqttReader::OnStatus(const void* payload, std::int32_t length, const char*) {
    try {
        std::unique_lock<std::mutex> lock(mutex_);
        if (Empty(payload, length)) {
            device_.Online = false;
            lock.unlock();
            return FinishRead(Result::FromCodeText(kReaderOffline, "Mqtt stream is offline."));
        }
        // Parsed directly into status_, without a local in between. No connecting caller waits for
        // kStatus, so a parse error stays in error_ until someone collects it.
        Result r = StreamStatusFromJson(payload, static_cast<std::size_t>(length), status_);
        if (!r.IsOk())
            error_ = r;
        SetFlag(MqttReaderFlags::kStatus);
    } catch (...) {
        SetError(FromCurrentException());
    }
}

}  // namespace QvMeasSrv
