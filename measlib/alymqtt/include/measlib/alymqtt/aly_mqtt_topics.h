// The topics of an analytics stream on an MQTT broker and the JSON records
// exchanged on them: device status, stream status, the storage provider's
// commands and its answers, with the text forms of the service enumerations.
// Writers and readers over MQTT build and parse exactly these forms.
//
// Records are written compactly (members in a fixed order, no white space)
// and read member by member by name in any order: a missing member keeps the
// field's prior value, a value of another JSON type reads as empty, false or 0.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "measlib/foundation/guid.h"
#include "measlib/foundation/result.h"
#include "measlib/stream/aly_stream_messages.h"
#include "measlib/stream/aly_stream_utils.h"

namespace QvMeasSrv {

// Stream topic suffixes (below the stream's base topic).
inline constexpr const char* kBinDataSuffix = "/Bin/Tx/Data";
inline constexpr const char* kBinStatusSuffix = "/Bin/Tx/Status";
inline constexpr const char* kBinSymbolsSuffix = "/Bin/Tx/Symbols";
inline constexpr const char* kBinDescSuffix = "/Bin/Tx/Desc";
inline constexpr const char* kJsonDataSuffix = "/Json/Tx/Data";
inline constexpr const char* kJsonStatusSuffix = "/Json/Tx/Status";
inline constexpr const char* kJsonSymbolsSuffix = "/Json/Tx/Symbols";
inline constexpr const char* kJsonDescSuffix = "/Json/Tx/Desc";
inline constexpr const char* kDeviceDescSuffix = "/Desc";

// Storage-provider topic suffixes (below the provider's base topic).
inline constexpr const char* kGetHistoricalDataCmdSuffix = "/Services/GetHistoricalData/Cmd";
inline constexpr const char* kSetHistoricalDataStateCmdSuffix = "/Services/SetGetHistoricalDataState/Cmd";
inline constexpr const char* kCancelCmdSuffix = "/Services/Cancel/Cmd";
inline constexpr const char* kHistoricalDescFilterSuffix = "/Historical/+/Bin/Tx/Desc";

// The payload of a writer's last will: {"Online":false} and a zero byte.
inline constexpr char kOfflineWill[] = "{\"Online\":false}";
inline constexpr std::uint32_t kOfflineWillLength = sizeof(kOfflineWill);  // 17, zero byte included
static_assert(sizeof(kOfflineWill) == 17);

// The base of a configured topic: a topic that ends with "/Bin/Tx/Data" or
// "/Json/Tx/Data" after at least one character loses that ending.
std::string TopicBaseFromTopic(const std::string& topic);
// The text without the suffix when it ends with it, else the whole text.
std::string RemoveTopicSuffix(const std::string& text, const std::string& suffix);

// --- records ------------------------------------------------------------------------

struct StreamStatus {
    StreamState State = StreamState::Run;
    std::string CurrentTime;
    std::string StatusChangeTime;
    std::uint64_t MessageCount = 0;
};

enum class HistoricalDataMode : std::uint32_t { All = 0, Subset = 1 };
enum class HistoricalDataFormat : std::uint32_t { Bin = 0, Json = 1 };
enum class HistoricalDataState : std::uint32_t { Pause = 0, Continue = 1, Restart = 2, Stop = 3, Update = 4 };
enum class CancelType : std::uint32_t { HistoricalData = 0, AllRecordData = 1, AllHistoricalData = 2 };
enum class ServiceDataSource : std::uint32_t { Storage = 0, Record = 1 };
enum class HistoricalStreamQuery : std::uint32_t { GetHistoricalStreamList = 0, GetHistoricalStreamInfo = 1 };
enum class RecordingCommand : std::uint32_t { Start = 0, Stop = 1, AutoStart = 2, AutoStartCancel = 3 };
enum class RecordingTrigger : std::uint32_t { None = 0, TimeBased = 1, DataBased = 2 };
enum class RecordAction : std::uint32_t { Delete = 0, Save = 1, ReadHistorical = 2 };
enum class SelectionKind : std::uint32_t { All = 0, Specific = 1 };
enum class ServiceResultKind : std::uint32_t { Information = 0, Success = 1, Warning = 2, Error = 3 };

struct HistoricalSymbol {
    std::string Name;
    std::string BaseType;
    std::uint64_t BitOffset = 0;
    std::uint64_t BitSize = 0;
};

struct HistoricalDataRequest {
    std::string Topic;
    GUID Layout{};
    GUID SystemId{};
    HistoricalDataMode Mode = HistoricalDataMode::All;
    HistoricalDataFormat OutputFormat = HistoricalDataFormat::Bin;
    std::uint32_t MaxSampleCount = 5000;
    std::int64_t UserSampleTime = -1;
    std::int32_t RecordId = 0;
    std::int64_t StartTimestamp = 0;
    std::int64_t EndTimestamp = 0;
    std::string ResultTopic;
    std::vector<HistoricalSymbol> Symbols;
};

struct HistoricalDataStateCommand {
    HistoricalDataState State = HistoricalDataState::Pause;
    std::int32_t SendDurationMs = 0;
    std::int64_t RestartTimestamp = 0;
    std::uint32_t MaxSampleCount = 0;
    std::int32_t MaxPackageSizeKb = 0;
    std::int64_t UserSampleTime = 0;
    std::string ResultTopic;
};

struct CancelCommand {
    CancelType Type = CancelType::HistoricalData;
    std::vector<std::string> Parameter;
};

struct HistoricalRecord {
    std::int32_t Id = 0;
    std::string Alias;
    std::int64_t StartTimestamp = 0;
    std::int64_t EndTimestamp = 0;
};

struct HistoricalStreamInfo {
    std::string Source;
    std::string StreamTopic;
    std::string StreamAlias;
    GUID StreamSystemId{};
    GUID Layout{};
    std::uint32_t CycleTime = 0;
    std::uint32_t DataSize = 0;
    std::vector<HistoricalRecord> Records;
};

struct ProviderInfo {
    GUID ProviderGuid{};
    std::string ServiceType;
    std::string DataStoreType;
    std::string Comment;
};

struct ProviderDescription {
    std::string Timestamp;
    bool Online = false;
    std::string Name;
    std::string Version;
    ProviderInfo Info;
};

// --- record functions ---------------------------------------------------------------
// Writers replace the content of `out` by the record's JSON text.

Result DeviceStatusToJson(const DeviceStatus& record, std::vector<std::uint8_t>& out);
Result DeviceStatusFromJson(const void* bytes, std::size_t length, DeviceStatus& record);
Result StreamStatusToJson(const StreamStatus& record, std::vector<std::uint8_t>& out);
Result StreamStatusFromJson(const void* bytes, std::size_t length, StreamStatus& record);
Result HistoricalDataRequestToJson(const HistoricalDataRequest& record, std::vector<std::uint8_t>& out);
Result HistoricalDataStateCommandToJson(const HistoricalDataStateCommand& record, std::vector<std::uint8_t>& out);
Result CancelCommandToJson(const CancelCommand& record, std::vector<std::uint8_t>& out);
Result HistoricalStreamInfoFromJson(const void* bytes, std::size_t length, HistoricalStreamInfo& record);
Result ProviderDescriptionFromJson(const void* bytes, std::size_t length, ProviderDescription& record);

// The first record overlapping [start, end], clipped to it; the first record
// unchanged when start or end is 0; id -1 when there is none.
HistoricalRecord SelectHistoricalRecord(const HistoricalStreamInfo& info, std::int64_t start, std::int64_t end);
// True when every given filter matches (a zero GUID or an empty text matches
// anything; texts compare exactly).
bool MatchHistoricalStream(const HistoricalStreamInfo& info, const GUID& layout, const GUID& systemId,
                           const std::string& topic, const std::string& alias);

// The local time of a file time, as the status records carry it.
std::string LocalTimeText(std::int64_t fileTime);

// --- enumeration texts --------------------------------------------------------------
// A value outside the list writes an empty text. Parsing matches whole texts
// case-sensitively: an empty text fails with 0x70B "String is empty.", any
// other unknown text with 0x70B "Invalid enum string value.".

#define QV_ALYMQTT_ENUM_TEXT(Enum)    \
    std::string ToString(Enum value); \
    Result FromString(const std::string& text, Enum& out);
QV_ALYMQTT_ENUM_TEXT(HistoricalDataMode)
QV_ALYMQTT_ENUM_TEXT(HistoricalDataFormat)
QV_ALYMQTT_ENUM_TEXT(HistoricalDataState)
QV_ALYMQTT_ENUM_TEXT(CancelType)
QV_ALYMQTT_ENUM_TEXT(ServiceDataSource)
QV_ALYMQTT_ENUM_TEXT(HistoricalStreamQuery)
QV_ALYMQTT_ENUM_TEXT(RecordingCommand)
QV_ALYMQTT_ENUM_TEXT(RecordingTrigger)
QV_ALYMQTT_ENUM_TEXT(RecordAction)
QV_ALYMQTT_ENUM_TEXT(SelectionKind)
QV_ALYMQTT_ENUM_TEXT(ServiceResultKind)
#undef QV_ALYMQTT_ENUM_TEXT

}  // namespace QvMeasSrv
