// The stream description: the JSON document that travels with every
// analytics stream (its source, layout, time base, how its files are cut and
// compressed, relations to other streams, and free-form properties of its
// producer), as a record, as a JSON document, as an indented file and as a
// flat property list.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "measlib/foundation/guid.h"
#include "measlib/foundation/result.h"
#include "measlib/foundation/time_zone.h"
#include "measlib/model/config_records.h"
#include "measlib/model/dataset_enums.h"

namespace QvMeasSrv {

// The producer's time zone record (the local time-zone probe fills it; its
// zone state is the operation range: 1 standard, 2 daylight time).
using SystemTime = CalendarTime;

struct RelatesToEntry {
    std::string format;
    std::string topic;
    bool operator==(const RelatesToEntry&) const = default;
};

enum class StreamType : std::uint8_t {
    Invalid = 0,
    Unknown = 1,
    Plc = 2,
    EventLogger = 3,
    Vision = 4,
    Camera = 5,
    Device = 6,
    RtLog = 7,
    IpcDiag = 8,
    EcatDiag = 9,
    Nc = 10,
    Mc3 = 11,
    Cnc = 12,
    Power = 13,
    QvCom = 14,
    Bacnet = 15,
    SysDiag = 16,
    Task = 17,
    Meta = 18,
};

// "unknown" for values from 19 on.
const char* StreamTypeName(StreamType value) noexcept;
// Compares ignoring case; 0 (invalid) for an empty or unknown text.
StreamType ParseStreamType(const std::string& text) noexcept;

// Indices of the reserved keys: 0 to 7 the core keys, 8 to 25 the extended
// keys.
inline constexpr std::uint32_t kDescriptionKeyCount = 26;
// "unknownProperty" above 25.
const char* DescriptionKeyName(std::uint32_t index) noexcept;
bool IsCoreDescriptionKey(const char* name) noexcept;
bool IsExtendedDescriptionKey(const char* name) noexcept;

struct AlyStreamDesc {
    std::string source;
    GUID layout = kZeroGuid;
    std::int64_t cycleTime = 0;  // 100 ns in every JSON form
    std::int32_t dataSize = 0;
    GUID systemId = kZeroGuid;
    std::int32_t samplesPerBuffer = 0;
    std::int64_t cycleTimeNs = INT64_MIN;  // not given
    bool dcTime = false;
    bool isEvtBsdStream = false;
    IndexMode indexMode = IndexMode::Equidistant;
    TimeZoneInfo timeZoneInfo{};
    std::string SystemIdAlias;
    std::int32_t compWidth = 0;
    float utcTimeOffs = 0.0f;
    std::int32_t filesInRingBuffer = 0;
    std::int32_t buffersPerFile = 0;
    std::int32_t uncompressedInterval = 0;
    std::int32_t level = 0;
    std::int32_t blockSize = 0;
    std::int32_t blockCompression = 0;
    StreamType streamType = StreamType::Invalid;
    std::string version;
    std::string fmtVersion;
    std::vector<std::string> tags;
    std::vector<std::string> namespaces;
    std::vector<RelatesToEntry> relatesTo;
    Cfg::PropertyList properties;

    // cycleTimeNs when positive, else the low 32 bits of cycleTime x 100.
    std::int64_t CycleTimeNs() const noexcept;
    bool IsEventBased() const noexcept;
    bool IsDcTime() const noexcept { return dcTime; }
    // cycleTimeNs when positive, else cycleTime as stored.
    std::int64_t CycleTimeOrNs() const noexcept;
};

// A time zone record counts as set when its standard name is not empty.
bool IsTimeZoneInfoSet(const TimeZoneInfo& info) noexcept;

// Reads a JSON document into `desc`; members the document does not mention
// keep their values.
Result ParseStreamDescription(const char* text, std::size_t length, AlyStreamDesc& desc);
Result ReadStreamDescriptionFile(const std::string& path, AlyStreamDesc& desc);
// The text of a description file, refused as ReadStreamDescriptionFile
// refuses a file it cannot open or an empty one.
ResultOr<std::string> ReadStreamDescriptionText(const std::string& path);
// Writes the indented file. The text goes to a temporary file beside the
// target, which replaces the target only after every byte was written.
Result WriteStreamDescriptionFile(const std::string& path, const AlyStreamDesc& desc);
// The indented document as text (what the file holds).
Result StreamDescriptionText(const AlyStreamDesc& desc, std::string& text);
// The description as a list of name/value texts (the list is replaced).
Result SerializeStreamDescription(const AlyStreamDesc& desc, Cfg::PropertyList& properties);
// Takes "namespaces", "relatesTo", "tags", "streamType" and "version" of a
// caller's property list into `desc`.
Result ParseDescriptionJsonProperties(const Cfg::PropertyList& properties, AlyStreamDesc& desc);

}  // namespace QvMeasSrv
