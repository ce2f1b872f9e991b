/*
 * Reads recorded data from a storage provider, reusing the live reader's connect and read
 * sequence. The stream description handler picks the stream that matches the options and derives
 * the symbols, result and data topics from it, so a read depends on that message. Hooks around the
 * data subscription publish a request for one record and cancel it before unsubscribing, while
 * recordEnd_ and endOfData_ tell DeliverSample when to stop. options_ here is this class's own
 * member and hides the base reader's decoding options of the same name.
 */
#include "measlib/alymqtt/aly_mqtt_sp_reader.h"

#include "measlib/foundation/entry_ids.h"
#include "measlib/model/memory_sizes.h"

namespace QvMeasSrv {

namespace {

constexpr std::uint32_t kSpReaderNoClient = 0x718;
constexpr std::uint32_t kNoRecord = 0x70C;
constexpr std::uint32_t kSpReaderEmpty = 0x706;
constexpr std::uint32_t kSpReaderOffline = 0x8003;
constexpr std::uint32_t kSpReaderDeviceOffline = 0x71F;
constexpr std::uint32_t kInvalid = 0x70B;

Result SpReaderNoClient() { return Result::FromCodeText(kSpReaderNoClient, "Mqtt client not initialized."); }

// Converts nanoseconds to 100 ns units and shifts the epoch. 1000000000 becomes 10000000 plus the
// offset, and remainders below 100 ns are cut off. Zero is passed through unshifted, so an unset
// time stays recognisable as 0.
std::int64_t DcToFileTime(std::int64_t dc) { return dc == 0 ? 0 : dc / 100 + kDcTimeFileTimeOffset; }

}  // namespace

// The cancel comes first because Shutdown disconnects the client. Shutdown is called here and not
// left to the base destructor, since by then this class's members are gone while messages could
// still be arriving for its handlers.
AlyMqttSPReader::~AlyMqttSPReader() {
    try {
        if (!ResultTopic().empty())
            (void)CancelHistoricalData(1000);
    } catch (...) {
    }
    Shutdown();
}

Result AlyMqttSPReader::Init(const MqttConfig& settings, const AlyMqttSPReaderOptions& options) {
    auto client = std::make_shared<MqttClient>();
    QV_TRY(client->Create(settings));
    return Setup(std::move(client), options, settings.Topic, settings.AutoConnect);
}

Result AlyMqttSPReader::Setup(std::shared_ptr<IMqttClient> client, const AlyMqttSPReaderOptions& options,
                              const std::string& topic, bool connect) {
    // Connecting is held back until the end of this method. The stream description handler needs
    // the options and the request id, and it can run as soon as the topics are subscribed.
    QV_TRY(SetClient(std::move(client), topic, false));
    options_ = options;
    auto id = CreateUuid(false);
    if (!id.IsOk())
        return id.GetResult();
    std::uint64_t size = 0;
    for (const Cfg::Symbol& symbol : options_.Symbols)
        size += symbol.Size;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        requestId_ = id.Value();
        // A first figure from the configured symbols, so sizes 4, 8 and 2 give 14; OnSymbols
        // replaces it when the upload yields an image size. Sums beyond 32 bits are capped instead
        // of wrapped.
        sampleSize_ = size > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<std::uint32_t>(size);
    }
    if (connect)
        return Connect(1000);
    return Result();
}

std::uint32_t AlyMqttSPReader::SampleSize() {
    std::lock_guard<std::mutex> lock(mutex_);
    return sampleSize_;
}
bool AlyMqttSPReader::IsEndOfData() {
    std::lock_guard<std::mutex> lock(mutex_);
    return endOfData_;
}
bool AlyMqttSPReader::IsPaused() {
    std::lock_guard<std::mutex> lock(mutex_);
    return paused_;
}
std::string AlyMqttSPReader::ResultTopic() {
    std::lock_guard<std::mutex> lock(mutex_);
    return resultTopic_;
}
HistoricalStreamInfo AlyMqttSPReader::ChosenStream() {
    std::lock_guard<std::mutex> lock(mutex_);
    return stream_;
}
std::string AlyMqttSPReader::DataTopic() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return dataTopic_;
}
std::string AlyMqttSPReader::SymbolsTopic() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return symbolsTopic_;
}

void AlyMqttSPReader::OnStreamDescription(const void* payload, std::int32_t length, const char* topic) {
    try {
        std::lock_guard<std::mutex> lock(mutex_);
        if (payload == nullptr || length <= 0) {
            // An empty description after a stream was chosen means that the stream has ended.
            // Before that it means there is nothing to read, which is an error.
            if (!stream_.StreamTopic.empty()) {
                endOfData_ = true;
                signal_.notify_all();
            } else {
                error_ = Result::FromCodeText(kSpReaderEmpty, "Stream description of storage provider was empty.");
            }
            return;
        }
        HistoricalStreamInfo info;
        Result r = HistoricalStreamInfoFromJson(payload, static_cast<std::size_t>(length), info);
        if (!r.IsOk()) {
            error_ = r;
            return;
        }
        // A description that does not match is passed over without an error or a flag, so a
        // connecting caller goes on waiting for one that does.
        if (!MatchHistoricalStream(info, options_.Layout, options_.OriginSystemId, options_.OriginStreamTopic,
                                   options_.StreamAlias))
            return;
        // The stream topic becomes part of the topics this reader subscribes
        // and the service publishes to: it must name one topic, not a filter.
        if (info.StreamTopic.empty() || info.StreamTopic.find_first_of("+#") != std::string::npos) {
            error_ = Result::FromCodeText(kInvalid, "Stream topic of storage provider is invalid.");
            return;
        }
        stream_ = std::move(info);
        historicalBase_ = RemoveTopicSuffix(topic != nullptr ? topic : "", kBinDescSuffix);
        symbolsTopic_ = historicalBase_ + kBinSymbolsSuffix;
        // The request id keeps the results of different readers of one stream apart. Stream topic
        // "a/b" and request id "R" give "_a/b/R", and the data topic appends its suffix to that.
        resultTopic_ = "_" + stream_.StreamTopic + "/" + requestId_;
        dataTopic_ = resultTopic_ + kBinDataSuffix;
        SetFlag(MqttReaderFlags::kStreamDesc);
    } catch (...) {
        SetError(Result::FromCodeText(0x72C, "Unknown exception."));
    }
}

void AlyMqttSPReader::OnDeviceDescription(const void* payload, std::int32_t length, const char*) {
    try {
        std::unique_lock<std::mutex> lock(mutex_);
        if (payload == nullptr || length <= 0) {
            device_.Online = false;
            lock.unlock();
            return FinishRead(Result::FromCodeText(kSpReaderOffline, "Mqtt device is offline."));
        }
        ProviderDescription parsed;
        Result r = ProviderDescriptionFromJson(payload, static_cast<std::size_t>(length), parsed);
        if (!r.IsOk()) {
            // The flag is raised despite the error so that the connecting caller wakes at once and
            // finds the parse error, instead of running into its timeout.
            error_ = r;
            SetFlag(MqttReaderFlags::kDeviceDesc);
            return;
        }
        provider_ = parsed;
        // The base class's OnData looks at device_.Online for each message, so the provider's
        // state has to be carried over into it.
        device_.Online = parsed.Online;
        device_.Timestamp = parsed.Timestamp;
        deviceText_.assign(static_cast<const char*>(payload), static_cast<std::size_t>(length));
        if (device_.Online) {
            SetFlag(MqttReaderFlags::kDeviceDesc);
            return;
        }
        lock.unlock();
        FinishRead(Result::FromCodeText(kSpReaderDeviceOffline, "Mqtt device is offline."));
    } catch (const std::exception& e) {
        SetError(Result::FromCodeString(0x72C, e.what()));
    } catch (...) {
        SetError(Result::FromCodeText(0x72C, "Unknown exception."));
    }
}

void AlyMqttSPReader::OnSymbols(const void* payload, std::int32_t length, const char* topic) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Once an upload with content is held, later symbol messages are ignored and an empty one
        // only marks the end of data. Unsubscribing the topic clears the upload, and the next
        // connect accepts a new one.
        if (upload_.TotalLength() > QvKpw::kUploadHeaderSize) {
            if (payload == nullptr || length <= 0)
                endOfData_ = true;
            return;
        }
    }
    // Called with the lock released, because the base handler locks mutex_ itself.
    AlyMqttReader::OnSymbols(payload, length, topic);
    std::lock_guard<std::mutex> lock(mutex_);
    if (!upload_.HasData())
        return;
    const MemorySize size = GetImageSize(upload_, false, true, 8);
    if (size.IsSet()) {
        // Leftover bits are rounded up to a whole byte: 10 bytes and 3 bits give 10 + (3 + 7) / 8
        // = 11, and 0 bits add nothing.
        const std::uint64_t bytes = std::uint64_t{size.bytes} + (size.bits + 7) / 8;
        sampleSize_ = bytes > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<std::uint32_t>(bytes);
    }
}

Result AlyMqttSPReader::BeforeDataSubscribe(std::uint32_t) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Cleared before the subscription, as DeliverSample would otherwise stop the new read on the
    // marker of the previous one.
    endOfData_ = false;
    return Result();
}

Result AlyMqttSPReader::AfterDataSubscribe(std::uint32_t timeoutMs) { return RequestHistoricalData(timeoutMs); }

Result AlyMqttSPReader::BeforeDataUnsubscribe(std::uint32_t timeoutMs) { return CancelHistoricalData(timeoutMs); }

Result AlyMqttSPReader::RequestHistoricalData(std::uint32_t timeoutMs) {
    if (client_ == nullptr)
        return SpReaderNoClient();
    HistoricalDataRequest request;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // The selection works in file time, so both configured limits are converted first. An Id
        // of -1 stands for no match.
        const HistoricalRecord record =
            SelectHistoricalRecord(stream_, DcToFileTime(options_.StartTime), DcToFileTime(options_.EndTime));
        if (record.Id == -1 || stream_.Records.empty())
            return Result::FromCodeText(kNoRecord, "No record could be found.");
        // The reverse of DcToFileTime, because sample timestamps are compared in nanoseconds: an
        // end 5 units past the offset becomes 500.
        recordEnd_ = (record.EndTimestamp - kDcTimeFileTimeOffset) * 100;
        request.Topic = stream_.StreamTopic;
        request.Layout = stream_.Layout;
        request.SystemId = stream_.StreamSystemId;
        request.Mode = HistoricalDataMode::All;
        request.OutputFormat = HistoricalDataFormat::Bin;
        request.MaxSampleCount = options_.MaxSamplesPerFrame;
        request.UserSampleTime = -1;
        request.RecordId = record.Id;
        request.StartTimestamp = record.StartTimestamp;
        request.EndTimestamp = record.EndTimestamp;
        request.ResultTopic = resultTopic_;
        // Running offset in bits, which lays the symbols out without gaps. Sizes of 4 and 2 bytes
        // give offset 0 with 32 bits, then offset 32 with 16 bits. The 8ull factor does the
        // multiplication in 64 bits.
        std::uint64_t bits = 0;
        for (const Cfg::Symbol& symbol : options_.Symbols) {
            request.Symbols.push_back(HistoricalSymbol{symbol.Name, symbol.TypeName, bits, 8ull * symbol.Size});
            bits += 8ull * symbol.Size;
        }
    }
    std::vector<std::uint8_t> json;
    QV_TRY(HistoricalDataRequestToJson(request, json));
    return client_->Publish(base_ + kGetHistoricalDataCmdSuffix, json.data(), static_cast<std::uint32_t>(json.size()),
                            0, false, true, timeoutMs);
}

Result AlyMqttSPReader::CancelHistoricalData(std::uint32_t timeoutMs) {
    if (client_ == nullptr)
        return SpReaderNoClient();
    CancelCommand command;
    command.Type = CancelType::HistoricalData;
    // The result topic identifies the request to cancel.
    command.Parameter.push_back(ResultTopic());
    std::vector<std::uint8_t> json;
    QV_TRY(CancelCommandToJson(command, json));
    return client_->Publish(base_ + kCancelCmdSuffix, json.data(), static_cast<std::uint32_t>(json.size()), 0, false,
                            true, timeoutMs);
}

Result AlyMqttSPReader::PublishState(HistoricalDataState state, std::uint32_t timeoutMs) {
    if (client_ == nullptr)
        return SpReaderNoClient();
    HistoricalDataStateCommand command;
    command.State = state;
    command.RestartTimestamp = 0;
    command.UserSampleTime = -1;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        command.ResultTopic = resultTopic_;
        if (state == HistoricalDataState::Pause) {
            ++pauseCount_;
            command.SendDurationMs = 50;
            command.MaxSampleCount = 5000;
            command.MaxPackageSizeKb = 200;
        } else {
            // Grows with the number of pauses so far: 1 without any, 11 after the first, 21 after
            // the second.
            command.SendDurationMs = static_cast<std::int32_t>(10 * pauseCount_ + 1);
            command.MaxSampleCount = options_.MaxSamplesPerFrame;
            command.MaxPackageSizeKb = static_cast<std::int32_t>(options_.MaxFrameSize);
        }
    }
    std::vector<std::uint8_t> json;
    QV_TRY(HistoricalDataStateCommandToJson(command, json));
    {
        // Changed only after the command could be turned into JSON, so a failed conversion leaves
        // the state as it was.
        std::lock_guard<std::mutex> lock(mutex_);
        paused_ = state == HistoricalDataState::Pause;
    }
    return client_->Publish(base_ + kSetHistoricalDataStateCmdSuffix, json.data(),
                            static_cast<std::uint32_t>(json.size()), 0, false, true, timeoutMs);
}

Result AlyMqttSPReader::Pause(std::uint32_t timeoutMs) { return PublishState(HistoricalDataState::Pause, timeoutMs); }

Result AlyMqttSPReader::Continue(std::uint32_t timeoutMs) {
    return PublishState(HistoricalDataState::Continue, timeoutMs);
}

ResultOr<bool> AlyMqttSPReader::DeliverSample(const IDataImageSample& sample, IDataSink& sink) {
    const std::int64_t time = sample.ImageTimestamp();
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Both conditions are needed. With the record ending at 1000, samples at 900 and 1000 are
        // written, and the second sets endOfData_; the next one at or past 1000 returns false
        // unwritten, which makes OnData finish the read. An end marker set earlier by an empty
        // message does not cut off samples before 1000.
        if (time >= recordEnd_ && endOfData_)
            return false;
    }
    ResultOr<bool> written = sink.Write(sample);
    if (time >= recordEnd_) {
        // The first sample at the record's end is delivered before the end
        // of the data is announced, so a waiter sees it with the rest.
        std::lock_guard<std::mutex> lock(mutex_);
        endOfData_ = true;
        signal_.notify_all();
    }
    return written;
}

}  // namespace QvMeasSrv
