// AlyMqttWriter publishes a live analytics stream on an MQTT broker: samples
// are encoded into stream buffers in memory and each full buffer becomes one
// message on the data topic. Around the data it keeps the retained device
// status, stream description, symbol upload and stream status messages up
// to date and registers a last will that marks the device offline.
//
// One thread at a time; the client's own locking covers its loop thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "measlib/alymqtt/aly_mqtt_topics.h"
#include "measlib/alymqtt/mqtt_client.h"
#include "measlib/foundation/guid.h"
#include "measlib/foundation/result.h"
#include "measlib/foundation/time_zone.h"
#include "measlib/model/mqtt_config.h"
#include "measlib/model/symbol_upload.h"
#include "measlib/stream/aly_stream_settings.h"
#include "measlib/stream/aly_stream_writer.h"
#include "measlib/stream/dataset.h"

namespace QvMeasSrv {

struct AlyMqttWriterOptions {
    AlyMqttWriterOptions();
    AlyStreamSettings Settings;  // the layout GUID is replaced by the upload's hash
    GUID SystemId{};             // all zero: the writer makes one
    MqttConfig Mqtt;
    std::string StreamDescription;  // carried along; the writer does not read it
    std::string SystemIdAlias;
    QvKpw::SymbolAndTypeUpload Upload;       // copied into the writer by Init
    bool FlatValues = false;                 // JSON writer only
    bool ChangedValuesOnly = false;          // JSON writer only
    std::string TimestampKey = "Timestamp";  // JSON writer only
};

class AlyMqttWriter {
  public:
    AlyMqttWriter();
    virtual ~AlyMqttWriter();
    AlyMqttWriter(const AlyMqttWriter&) = delete;
    AlyMqttWriter& operator=(const AlyMqttWriter&) = delete;

    // Makes its own client from the options' broker settings.
    Result Init(const AlyMqttWriterOptions& options);
    Result InitWithClient(std::shared_ptr<IMqttClient> client, const AlyMqttWriterOptions& options, bool autoConnect);

    virtual Result PublishStatus(std::uint32_t timeoutMs);
    virtual Result SetPending(std::uint32_t timeoutMs);
    virtual Result SetRunning(std::uint32_t timeoutMs);
    virtual Result SetStopped(std::uint32_t timeoutMs);
    // Connects, announces the device online and retains description,
    // symbols and status.
    virtual Result Start(std::uint32_t timeoutMs);
    // Publishes a partly filled buffer, announces the device offline, clears
    // the retained messages, disconnects.
    virtual Result Stop(std::uint32_t timeoutMs);
    // Takes the sample and publishes the buffer it fills. A buffer whose
    // publish failed is published first; when that fails again the sample
    // is not taken (SampleCount did not change).
    virtual Result AddSample(const IDataSample& sample, std::uint32_t timeoutMs);
    virtual std::string DataTopic() const { return base_ + kBinDataSuffix; }
    virtual std::string StatusTopic() const { return base_ + kBinStatusSuffix; }
    virtual std::string SymbolsTopic() const { return base_ + kBinSymbolsSuffix; }
    virtual std::string DescTopic() const { return base_ + kBinDescSuffix; }
    virtual std::string DeviceTopic() const { return base_ + kDeviceDescSuffix; }

    // End of the covered interval of an event-based stream (format 1.1 on).
    Result SetCoveredEnd(std::int64_t time);
    TimeZoneInfo GetClockInfo() const { return zone_; }
    const AlyStreamSettings& Settings() const noexcept { return settings_; }
    const GUID& SystemId() const noexcept { return systemId_; }
    const std::string& DescriptionText() const noexcept { return description_; }
    const std::shared_ptr<IMqttClient>& Client() const noexcept { return client_; }
    std::uint64_t MessageCount() const noexcept { return status_.MessageCount; }
    std::uint32_t SampleCount() const noexcept { return stream_.GetSampleCount(); }
    bool IsConnected() const { return client_ != nullptr && client_->IsConnected(); }

  protected:
    // Publishes what the buffer holds on the data topic.
    Result FlushData(std::uint32_t timeoutMs);
    Result PublishStreamStatus(bool changed, std::uint32_t timeoutMs);
    Result PublishDeviceStatus(bool online, std::uint32_t timeoutMs);
    Result SetState(StreamState state, std::uint32_t timeoutMs);
    std::string NowText() const;

    AlyStreamSettings settings_;
    GUID systemId_{};
    std::string alias_;
    QvKpw::SymbolAndTypeUpload upload_;
    std::string base_;
    std::int64_t coveredEnd_ = INT64_MIN;
    TimeZoneInfo zone_{};
    StreamStatus status_;
    std::vector<std::uint8_t> buffer_;
    AlyStreamWriter stream_;
    std::vector<std::uint8_t> scratch_;
    std::string description_;
    std::shared_ptr<IMqttClient> client_;
};

}  // namespace QvMeasSrv
