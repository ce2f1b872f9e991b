// Settings records of the MQTT nodes of the sequence pipelines: the three
// MQTT-backed sources ("MqttHandler", "MqttJsonHandler",
// "StorageProviderHandler") and the two MQTT loggers ("MqttLogger",
// "MqttJsonLogger"). Each constructor copies the MqttConfig to use; the
// pipelines' JSON readers then overwrite the fields they read. The JSON key
// of each field is given in brackets.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "measlib/foundation/guid.h"
#include "measlib/model/config_records.h"
#include "measlib/model/dataset_enums.h"
#include "measlib/model/mqtt_config.h"

namespace QvMeasSrv {

// Common part of the sources.
struct SourceSettings {
    std::uint32_t Flags = 0;                                             // ["Flags"]
    std::uint32_t Timeout = 1000;                                        // ["Timeout"]
    Cfg::PropertyList Properties;                                        // ["Properties"], items "Property"
    Cfg::Symbol Timeline;                                                // ["Timeline"]
    QvMeasSrv::IndexMode IndexMode = QvMeasSrv::IndexMode::Equidistant;  // ["IndexMode"]

    bool operator==(const SourceSettings&) const = default;
};

// The "MqttJsonHandler" source.
struct MqttJsonHandlerSettings : SourceSettings {
    std::uint32_t MqttFlags = 0;             // ["MqttFlags"]
    MqttConfig Mqtt;                         // ["MqttConfig"]
    std::uint32_t Backoff = 4;               // ["Backoff"]
    std::uint32_t MaxRecDepth = 100;         // ["MaxRecDepth"]
    GUID SystemId = kZeroGuid;               // ["SystemId"]
    std::string TimestampKey = "Timestamp";  // ["TimestampKey"]
    std::uint32_t MqttClientOid = 0;         // ["MqttClientOid"]
    std::uint32_t ReorderDepth = 0;          // ["ReorderDepth"]

    explicit MqttJsonHandlerSettings(const MqttConfig& mqtt) : Mqtt(mqtt) {}
    MqttJsonHandlerSettings(const MqttConfig& mqtt, const std::string& timestampKey)
        : Mqtt(mqtt), TimestampKey(timestampKey) {}
    bool operator==(const MqttJsonHandlerSettings&) const = default;
};

// The "MqttHandler" source.
struct MqttHandlerSettings : SourceSettings {
    std::uint32_t MqttFlags = 0;      // ["MqttFlags"]
    MqttConfig Mqtt;                  // ["MqttConfig"]
    std::uint32_t Backoff = 4;        // ["Backoff"]
    GUID SystemId = kZeroGuid;        // ["SystemId"]
    std::uint32_t MqttClientOid = 0;  // ["MqttClientOid"]
    std::uint32_t ReorderDepth = 0;   // ["ReorderDepth"]

    explicit MqttHandlerSettings(const MqttConfig& mqtt) : Mqtt(mqtt) {}
    bool operator==(const MqttHandlerSettings&) const = default;
};

// The "StorageProviderHandler" source.
struct StorageProviderHandlerSettings : SourceSettings {
    std::uint32_t CspFlags = 0;              // ["CspFlags"]
    MqttConfig Mqtt;                         // ["MqttConfig"]
    std::uint32_t Backoff = 4;               // ["Backoff"]
    std::uint32_t MaxSamplesPerFrame = 256;  // ["MaxSamplesPerFrame"]
    std::int32_t MaxFrameSize = 200;         // ["MaxFrameSize"]
    std::uint32_t MaxFrameOverflow = 5;      // ["MaxFrameOverflow"]
    std::int64_t StartTime = 0;              // ["StartTime"]
    std::int64_t EndTime = 0;                // ["EndTime"]
    GUID Layout = kZeroGuid;                 // ["Layout"]
    GUID OriginSystemId = kZeroGuid;         // ["OriginSystemId"]
    std::string OriginStreamTopic;           // ["OriginStreamTopic"]
    std::string StreamAlias;                 // ["StreamAlias"]
    std::uint32_t MqttClientOid = 0;         // ["MqttClientOid"]
    std::uint32_t ReorderDepth = 0;          // ["ReorderDepth"]

    explicit StorageProviderHandlerSettings(const MqttConfig& mqtt) : Mqtt(mqtt) {}
    bool operator==(const StorageProviderHandlerSettings&) const = default;
};

// Common part of the loggers.
struct WriterSettings {
    std::uint32_t Flags = 1;               // ["Flags"]
    std::uint32_t Timeout = 1000;          // ["Timeout"]
    std::uint32_t Type = 1;                // ["Type"]
    std::uint32_t ExternalTimeType = 0;    // ["ExternalTimeType"]
    std::uint32_t MaxPendingCycles = 100;  // ["MaxPendingCycles"]
    std::uint32_t StatusInterval = 1000;   // ["StatusInterval"]
    std::vector<Cfg::Symbol> Symbols;      // ["Symbols"], items "Symbol"
    Cfg::PropertyList Properties;          // ["Properties"], items "Property"
    std::int64_t CycleTime = 0;            // ["CycleTime"]
    Cfg::Symbol Timeline;                  // ["Timeline"]

    bool operator==(const WriterSettings&) const = default;
};

// ["FormatVersion"]
struct FormatVersion {
    std::uint8_t Version = 1;   // ["Version"]
    std::uint8_t Revision = 2;  // ["Revision"]
    std::uint16_t Build = 0;    // ["Build"]

    bool operator==(const FormatVersion&) const = default;
};

// ["DiskCache"]
struct DiskCacheSettings {
    std::uint32_t RingSize = 0;          // ["RingSize"]
    std::uint32_t Flags = 0;             // ["Flags"]
    std::uint32_t WriteAhead = 0;        // ["WriteAhead"]
    std::uint32_t BuffersPerFile = 0;    // ["BuffersPerFile"]
    std::uint32_t SamplesPerBuffer = 0;  // ["SamplesPerBuffer"]
    std::uint32_t MaxInflight = 0;       // ["MaxInflight"]
    std::string FilePath;                // ["FilePath"]

    bool operator==(const DiskCacheSettings&) const = default;
};

// The "MqttJsonLogger" sink.
struct MqttJsonLoggerSettings : WriterSettings {
    std::uint32_t MqttFlags = 0;             // ["MqttFlags"]
    std::uint32_t Backoff = 4;               // ["Backoff"]
    MqttConfig Mqtt;                         // ["MqttConfig"]
    std::uint32_t MqttClientOid = 0;         // ["MqttClientOid"]
    std::uint32_t SamplesPerBuffer = 1;      // ["SamplesPerBuffer"]
    std::int64_t SamplingDivider = 0;        // ["SamplingDivider"]
    QvMeasSrv::FormatVersion FormatVersion;  // ["FormatVersion"]
    std::string StreamDescription;           // ["StreamDescription"]
    std::string SystemIdAlias;               // ["SystemIdAlias"]
    DiskCacheSettings DiskCache;             // ["DiskCache"]
    std::uint8_t StreamType = 0;             // ["StreamType"]

    explicit MqttJsonLoggerSettings(const MqttConfig& mqtt) : Mqtt(mqtt) {}
    bool operator==(const MqttJsonLoggerSettings&) const = default;
};

// The "MqttLogger" sink.
struct MqttLoggerSettings : WriterSettings {
    std::uint32_t MqttFlags = 0;             // ["MqttFlags"]
    std::uint32_t Backoff = 4;               // ["Backoff"]
    MqttConfig Mqtt;                         // ["MqttConfig"]
    std::uint32_t MqttClientOid = 0;         // ["MqttClientOid"]
    std::uint32_t SamplesPerBuffer = 32;     // ["SamplesPerBuffer"]
    std::uint32_t CompressionWidth = 8;      // ["CompressionWidth"]
    std::int64_t SamplingDivider = 0;        // ["SamplingDivider"]
    QvMeasSrv::FormatVersion FormatVersion;  // ["FormatVersion"]
    std::string StreamDescription;           // ["StreamDescription"]
    std::string SystemIdAlias;               // ["SystemIdAlias"]
    DiskCacheSettings DiskCache;             // ["DiskCache"]
    std::uint8_t StreamType = 0;             // ["StreamType"]
    std::uint32_t BlockCompression = 0;      // ["BlockCompression"]
    std::uint32_t CodecCompression = 0;      // ["CodecCompression"]

    explicit MqttLoggerSettings(const MqttConfig& mqtt) : Mqtt(mqtt) {}
    bool operator==(const MqttLoggerSettings&) const = default;
};

}  // namespace QvMeasSrv
