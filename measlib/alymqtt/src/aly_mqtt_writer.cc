/*
 * Publishes a sample stream over MQTT: the device status, a description, the symbol upload, the
 * stream status and the data buffers go to separate topics. Initialisation checks the upload,
 * derives the layout id from it, attaches the stream to its buffer and builds the description
 * once. Start then connects and publishes the retained records. AddSample fills the buffer and
 * FlushData sends it, either when full or ahead of a status record. Stop flushes, reports the
 * device offline, clears the retained stream topics and disconnects.
 */
#include "measlib/alymqtt/aly_mqtt_writer.h"

#include <cstring>
#include <random>

#include "measlib/foundation/error_conversions.h"
#include "measlib/foundation/file_name_time.h"
#include "measlib/foundation/time_base.h"
#include "measlib/model/json_writer.h"
#include "measlib/stream/aly_stream_desc.h"
#include "measlib/stream/aly_stream_messages.h"

namespace QvMeasSrv {

namespace {

constexpr std::uint32_t kNotInitialized = 0x718;

Result WriterNoClient() { return Result::FromCodeText(kNotInitialized, "Mqtt client not initialized."); }

// A random (version 4) UUID.
ResultOr<GUID> RandomGuid() {
    try {
        std::random_device device;
        std::uint8_t bytes[16];
        // Four draws of 32 bits fill the 16 bytes. The device may throw when no random source is
        // available, which the handler below turns into code 0x700.
        for (std::size_t i = 0; i < sizeof bytes; i += 4) {
            const std::uint32_t word = device();
            std::memcpy(bytes + i, &word, 4);
        }
        bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0F) | 0x40);
        bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3F) | 0x80);
        GUID guid{};
        std::memcpy(&guid, bytes, sizeof guid);
        return guid;
    } catch (...) {
        return Result::FromCodeText(0x700, "Failed to create random system id.");
    }
}

// Minutes from local time to UTC, for the half of the year in force. A bias of -60 with a daylight
// bias of -60 gives -120 in state 2; a state other than 1 or 2 uses the plain bias.
std::int32_t ZoneBias(const TimeZoneInfo& zone) {
    if (zone.zoneState == 2)
        return zone.bias + zone.daylightBias;
    if (zone.zoneState == 1)
        return zone.bias + zone.standardBias;
    return zone.bias;
}

const std::uint8_t* Bytes(const std::string& text) { return reinterpret_cast<const std::uint8_t*>(text.data()); }

}  // namespace

AlyMqttWriterOptions::AlyMqttWriterOptions() {
    Settings.Init(false);
    Upload = QvKpw::SymbolAndTypeUpload::Create();
}

AlyMqttWriter::AlyMqttWriter() = default;

AlyMqttWriter::~AlyMqttWriter() {
    try {
        // A writer whose initialisation was refused before it took a client has nothing to stop.
        // The 1000 ms apply to the single publishes inside Stop, not to their sum, and exceptions
        // must not leave a destructor.
        if (client_ != nullptr)
            (void)Stop(1000);
    } catch (...) {
    }
}

Result AlyMqttWriter::Init(const AlyMqttWriterOptions& options) {
    std::shared_ptr<MqttClient> client;
    try {
        client = std::make_shared<MqttClient>();
    } catch (...) {
        return Result::FromCodeText(0x70A, "Failed to allocate mqtt client.");
    }
    // client_ is still unset here, so a failed Create leaves the writer without a client.
    QV_TRY(client->Create(options.Mqtt));
    return InitWithClient(std::move(client), options, options.Mqtt.AutoConnect);
}

Result AlyMqttWriter::InitWithClient(std::shared_ptr<IMqttClient> client, const AlyMqttWriterOptions& options,
                                     bool autoConnect) {
    try {
        if (client == nullptr)
            return Result::FromCodeText(0x70B, "Mqtt client is null.");
        const QvKpw::UploadHeader* header = options.Upload.Header();
        static const std::uint8_t kZeroHash[16] = {};
        // The null test must come first, and the length test before the digest is read, since the
        // digest lies inside the header. An all-zero digest is refused because it would become the
        // layout id.
        if (header == nullptr || options.Upload.TotalLength() < sizeof(QvKpw::UploadHeader) ||
            std::memcmp(header->digest, kZeroHash, sizeof kZeroHash) == 0)
            return Result::FromCodeText(0x70B, "Hash is invalid.");
        if (header->datatypeCount == 0 || header->datatypeLength == 0)
            return Result::FromCodeText(0x70B, "No types were specified.");
        if (header->symbolCount == 0 || header->symbolLength == 0)
            return Result::FromCodeText(0x70B, "No symbols were specified.");

        // The checks above change no member. After this point a failure can leave client_ set, and
        // the destructor then calls Stop.
        status_ = StreamStatus{};
        ProbeLocalTimeZone(zone_);
        settings_ = options.Settings;
        systemId_ = options.SystemId;
        alias_ = options.SystemIdAlias;
        upload_ = QvKpw::SymbolAndTypeUpload();
        upload_.Assign(const_cast<std::uint8_t*>(options.Upload.Data()), options.Upload.TotalLength(), false);
        client_ = std::move(client);
        base_ = TopicBaseFromTopic(options.Mqtt.Topic);

        // The digest itself serves as layout id, which ties the description to the upload that
        // Start publishes.
        std::memcpy(&settings_.layout, header->digest, sizeof settings_.layout);
        if (systemId_ == GUID{}) {
            auto id = RandomGuid();
            if (!id.IsOk())
                return std::move(id).TakeResult();
            systemId_ = id.Value();
        }
        // stream_ works on this memory, so buffer_ must keep its size and place while attached.
        buffer_.assign(settings_.MaxBufferSize(), 0);
        coveredEnd_ = INT64_MIN;
        QV_TRY(stream_.Attach(buffer_.data(), static_cast<std::uint32_t>(buffer_.size()), settings_, true));

        AlyStreamDesc desc;
        desc.layout = settings_.layout;
        desc.systemId = systemId_;
        desc.dcTime = settings_.dcTime;
        desc.isEvtBsdStream = settings_.isEvtBsdStream;
        // The description keeps the settings' unit; its writer turns a DC-time cycle into 100-ns units.
        desc.cycleTime = settings_.cycleTime;
        if (settings_.dcTime)
            desc.cycleTimeNs = settings_.cycleTime;
        desc.dataSize = static_cast<std::int32_t>(settings_.dataSize);
        desc.samplesPerBuffer = static_cast<std::int32_t>(settings_.samplesPerBuffer);
        desc.compWidth = static_cast<std::int32_t>(settings_.CompWidth);
        desc.uncompressedInterval = static_cast<std::int32_t>(settings_.uncompressedInterval);
        desc.blockCompression = static_cast<std::int32_t>(settings_.blockCompressionMethod);
        desc.timeZoneInfo = zone_;
        // Turns minutes west of UTC into hours east of it: -330 gives 5.5. The division is done in
        // floating point to keep half hours.
        desc.utcTimeOffs = static_cast<float>(ZoneBias(zone_) / -60.0);
        desc.SystemIdAlias = alias_;
        JsonSaxWriter json;
        QV_TRY(WriteStreamDescriptionMessage(json, desc, Cfg::PropertyList{}));
        description_ = json.GetJson();

        QV_TRY(DeviceStatusToJson(DeviceStatus{true, NowText(), alias_}, scratch_));
        // MQTT carries the will in the connect request, so it is set ahead of the Connect below.
        // It is retained on the topic PublishDeviceStatus uses, so a lost connection replaces the
        // online record there.
        QV_TRY(client_->SetLastWill(DeviceTopic(), reinterpret_cast<const std::uint8_t*>(kOfflineWill),
                                    kOfflineWillLength, 1, true));
        if (autoConnect)
            return client_->Connect(1000);
        return Result();
    } catch (...) {
        return ResultFromCurrentException();
    }
}

std::string AlyMqttWriter::NowText() const {
    // Uses the zone read at initialisation, so these times agree with the offset given in the
    // description.
    auto text = FileTimeToText(CurrentFileTime(), ZoneBias(zone_));
    return text.IsOk() ? std::move(text).Value() : std::string();
}

Result AlyMqttWriter::PublishDeviceStatus(bool online, std::uint32_t timeoutMs) {
    QV_TRY(DeviceStatusToJson(DeviceStatus{online, NowText(), alias_}, scratch_));
    return client_->Publish(DeviceTopic(), scratch_.data(), static_cast<std::uint32_t>(scratch_.size()), 1, true, true,
                            timeoutMs);
}

Result AlyMqttWriter::PublishStreamStatus(bool changed, std::uint32_t timeoutMs) {
    if (client_ == nullptr)
        return WriterNoClient();
    status_.CurrentTime = NowText();
    if (changed)
        status_.StatusChangeTime = status_.CurrentTime;
    std::vector<std::uint8_t> record;
    QV_TRY(StreamStatusToJson(status_, record));
    // Pending samples go out before the status, so a receiver sees the data before the state that
    // follows it. A failed flush keeps the status from being published.
    QV_TRY(FlushData(timeoutMs));
    return client_->Publish(StatusTopic(), record.data(), static_cast<std::uint32_t>(record.size()), 1, true, true,
                            timeoutMs);
}

Result AlyMqttWriter::SetState(StreamState state, std::uint32_t timeoutMs) {
    // Compared before the assignment: setting Run while in Run refreshes CurrentTime but leaves
    // StatusChangeTime alone.
    const bool changed = status_.State != state;
    status_.State = state;
    return PublishStreamStatus(changed, timeoutMs);
}

Result AlyMqttWriter::PublishStatus(std::uint32_t timeoutMs) { return PublishStreamStatus(true, timeoutMs); }
Result AlyMqttWriter::SetPending(std::uint32_t timeoutMs) { return SetState(StreamState::Pending, timeoutMs); }
Result AlyMqttWriter::SetRunning(std::uint32_t timeoutMs) { return SetState(StreamState::Run, timeoutMs); }
Result AlyMqttWriter::SetStopped(std::uint32_t timeoutMs) { return SetState(StreamState::Stop, timeoutMs); }

Result AlyMqttWriter::Start(std::uint32_t timeoutMs) {
    if (client_ == nullptr)
        return WriterNoClient();
    // The order matters to receivers: online record, description and symbols precede the Run
    // status. They are retained, so a subscriber that joins later still gets them. The first
    // failure ends the start.
    QV_TRY(client_->Connect(timeoutMs));
    QV_TRY(PublishDeviceStatus(true, timeoutMs));
    QV_TRY(client_->Publish(DescTopic(), Bytes(description_), static_cast<std::uint32_t>(description_.size()), 1, true,
                            true, timeoutMs));
    QV_TRY(client_->Publish(SymbolsTopic(), upload_.Data(), upload_.TotalLength(), 1, true, true, timeoutMs));
    status_.State = StreamState::Run;
    return PublishStreamStatus(true, timeoutMs);
}

Result AlyMqttWriter::Stop(std::uint32_t timeoutMs) {
    if (client_ == nullptr)
        return WriterNoClient();
    // The samples of a buffer that did not fill up go out before the stream
    // ends, as the JSON writer's last batch does.
    if (client_->IsConnected())
        QV_TRY(FlushData(timeoutMs));
    QV_TRY(PublishDeviceStatus(false, timeoutMs));
    // An empty retained message makes the broker drop the one it holds. The device topic is left
    // out, so the offline record stays readable.
    for (const std::string& topic : {DescTopic(), SymbolsTopic(), StatusTopic()})
        QV_TRY(client_->Publish(topic, nullptr, 0, 1, true, true, timeoutMs));
    return client_->Disconnect();
}

Result AlyMqttWriter::AddSample(const IDataSample& sample, std::uint32_t timeoutMs) {
    if (client_ == nullptr)
        return WriterNoClient();
    // A full buffer here is one whose publish failed: it goes out before the
    // sample is taken, else every later sample would be refused as well.
    if (stream_.IsFull())
        QV_TRY(FlushData(timeoutMs));
    QV_TRY(stream_.AddSample(sample));
    // An error from here means the sample is stored but its buffer is not yet sent. The caller
    // must not add it again; the next AddSample retries the flush.
    if (stream_.IsFull())
        return FlushData(timeoutMs);
    return Result();
}

Result AlyMqttWriter::FlushData(std::uint32_t timeoutMs) {
    if (stream_.GetSampleCount() == 0)
        return Result();
    if (coveredEnd_ != INT64_MIN && coveredEnd_ > stream_.GetCoveredStop())
        QV_TRY(stream_.SetStreamStop(coveredEnd_));
    // Until Reset below the samples stay in the buffer, so a failed publish can be repeated. The
    // data goes out with QoS 0, unretained, and is counted after the client accepted it.
    QV_TRY(stream_.FinishBuffer());
    const auto span = stream_.GetStreamSpan();
    QV_TRY(
        client_->Publish(DataTopic(), span.first, static_cast<std::uint32_t>(span.second), 0, false, true, timeoutMs));
    ++status_.MessageCount;
    const bool carry = coveredEnd_ != INT64_MIN;
    // Must be read before Reset starts a new buffer. With a covered interval in use, a last
    // timestamp of 500 becomes the start of the next buffer, so the two join without a gap.
    const std::int64_t last = stream_.GetLastTimestamp();
    QV_TRY(stream_.Reset(false));
    if (carry)
        QV_TRY(stream_.SetStreamStart(last));
    return Result();
}

Result AlyMqttWriter::SetCoveredEnd(std::int64_t time) {
    if (!settings_.SampleTimeStamp || !settings_.IsEventBased())
        return Result::FromCodeText(0x701, "A covered stream interval only applies to event based streams.");
    if (!settings_.VersionAtLeast(1, 1))
        return Result::FromCodeText(0x701, "Covered stream interval requires stream version 1.1 or higher.");
    coveredEnd_ = time;
    // The stop moves forward only: with a stop of 400, a time of 500 extends it and 300 leaves it.
    // For an empty buffer the time is just kept, and FlushData applies it.
    if (stream_.GetSampleCount() != 0 && stream_.GetCoveredStop() < time)
        return stream_.SetStreamStop(time);
    return Result();
}

}  // namespace QvMeasSrv
