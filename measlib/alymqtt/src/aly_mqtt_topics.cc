/*
 * Converts the records exchanged over MQTT topics to and from JSON bytes, with helpers for topic
 * names, enumeration texts and the choice of historical records. Writers pass a lambda to
 * WriteRecord, which frames the object and hands the bytes out after success. Readers pass one to
 * ReadRecord, where Member skips the remaining reads once the reader has an error. Enumerations go
 * through name tables indexed by value, so writing and parsing share one table. The functions keep
 * no state between calls: results go to the caller's record or buffer.
 */
#include "measlib/alymqtt/aly_mqtt_topics.h"

#include <array>
#include <cstring>
#include <string_view>

#include "measlib/foundation/error_conversions.h"
#include "measlib/foundation/file_name_time.h"
#include "measlib/foundation/stream_bufs.h"
#include "measlib/foundation/time_base.h"
#include "measlib/foundation/time_zone.h"
#include "measlib/foundation/value_text.h"
#include "measlib/model/json_dom_reader.h"
#include "measlib/model/json_writer.h"

namespace QvMeasSrv {

namespace {

// The size test comes first: without it the unsigned subtraction would wrap for a text shorter
// than the suffix. An empty suffix matches any text.
bool EndsWith(std::string_view text, std::string_view suffix) {
    return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// --- writing --------------------------------------------------------------------------

Result Str(JsonSaxWriter& w, const char* key, const std::string& text) {
    return w.AddString(key, text.data(), static_cast<std::uint32_t>(text.size()));
}

Result GuidMember(JsonSaxWriter& w, const char* key, const GUID& guid) {
    std::string text;
    QV_TRY(GuidToString(guid, text));
    return Str(w, key, text);
}

// Runs `body` between Reset/StartObject and EndObject and hands the text out.
template <class Body>
Result WriteRecord(std::vector<std::uint8_t>& out, Body&& body) {
    try {
        JsonSaxWriter w;
        QV_TRY(w.Reset());
        QV_TRY(w.StartObject());
        QV_TRY(body(w));
        QV_TRY(w.EndObject());
        const std::string& text = w.GetJson();
        // The caller's buffer is replaced here, after EndObject succeeded, so a failed step leaves
        // its old bytes in place. No terminating null is added.
        out.assign(text.begin(), text.end());
        return Result();
    } catch (...) {
        return ResultFromCurrentException();
    }
}

// --- reading --------------------------------------------------------------------------

template <class Read>
void Member(JsonDomReader& r, const char* key, Read&& read) {
    // Once the reader reports an error the remaining members are skipped, so a body can list its
    // members without testing between them.
    if (r.HasError())
        return;
    r.SetKey(key);
    read();
}

template <class Body>
Result ReadRecord(const void* bytes, std::size_t length, Body&& body) {
    // Fields are filled directly in the caller's record, so after a failure some may hold new
    // values and others their old ones. Look at the Result before using the record.
    try {
        // The const_cast only suits the buffer's parameter type: the buffer is opened for input. A
        // null pointer counts as length 0, whatever length says.
        QvCppUtils::MemStreamBuf buffer(const_cast<char*>(static_cast<const char*>(bytes)),
                                        static_cast<std::streamsize>(bytes != nullptr ? length : 0), std::ios_base::in);
        JsonDomReader reader(&buffer, 0);
        if (!reader.HasError())
            body(reader);
        return reader.GetResult(buffer);
    } catch (...) {
        return ResultFromCurrentException();
    }
}

// An unsigned 64-bit member: values outside the type read as 0.
void ReadUInt64(JsonDomReader& r, std::uint64_t& value) {
    // The result is stored in any case, so a caller that wants to keep its old value for an absent
    // member must test FindValue first. For example, -5 gives 0 and 42 gives 42.
    std::int64_t signedValue = 0;
    r.ReadInt64(signedValue);
    value = signedValue < 0 ? 0 : static_cast<std::uint64_t>(signedValue);
}

// --- enumerations ---------------------------------------------------------------------

template <class Enum, std::size_t N>
std::string EnumText(Enum value, const std::array<const char*, N>& names) {
    // A value outside the table gives an empty text instead of a read past its end: with five
    // names, 2 gives the third name and 7 gives none. A negative value becomes a huge index and
    // ends the same way.
    const auto index = static_cast<std::size_t>(value);
    return index < N ? std::string(names[index]) : std::string();
}

// The match is exact, case included, and out changes only on success. With kStateNames, "Restart"
// stands at position 2 and gives value 2, while "restart" fails with 0x70B and leaves out as it
// was.
template <class Enum, std::size_t N>
Result EnumParse(const std::string& text, Enum& out, const std::array<const char*, N>& names) {
    if (text.empty())
        return Result::FromCodeText(0x70B, "String is empty.");
    for (std::size_t i = 0; i < N; ++i) {
        if (text == names[i]) {
            out = static_cast<Enum>(i);
            return Result();
        }
    }
    return Result::FromCodeText(0x70B, "Invalid enum string value.");
}

// The position in these tables is the numeric value of the enumerator. An enumerator that is added
// or moved needs the same change here, and the compiler does not notice a table in the wrong
// order.
constexpr std::array<const char*, 2> kModeNames{"All", "Subset"};
constexpr std::array<const char*, 2> kFormatNames{"Bin", "Json"};
constexpr std::array<const char*, 5> kStateNames{"Pause", "Continue", "Restart", "Stop", "Update"};
constexpr std::array<const char*, 3> kCancelNames{"HistoricalData", "AllRecordData", "AllHistoricalData"};
constexpr std::array<const char*, 2> kSourceNames{"Storage", "Record"};
constexpr std::array<const char*, 2> kQueryNames{"GetHistoricalStreamList", "GetHistoricalStreamInfo"};
constexpr std::array<const char*, 4> kRecordingNames{"Start", "Stop", "AutoStart", "AutoStartCancel"};
constexpr std::array<const char*, 3> kTriggerNames{"None", "TimeBased", "DataBased"};
constexpr std::array<const char*, 3> kActionNames{"Delete", "Save", "ReadHistorical"};
constexpr std::array<const char*, 2> kSelectionNames{"All", "Specific"};
constexpr std::array<const char*, 4> kResultNames{"Information", "Success", "Warning", "Error"};

}  // namespace

#define QV_ALYMQTT_ENUM_TEXT(Enum, names)                               \
    std::string ToString(Enum value) { return EnumText(value, names); } \
    Result FromString(const std::string& text, Enum& out) { return EnumParse(text, out, names); }
QV_ALYMQTT_ENUM_TEXT(HistoricalDataMode, kModeNames)
QV_ALYMQTT_ENUM_TEXT(HistoricalDataFormat, kFormatNames)
QV_ALYMQTT_ENUM_TEXT(HistoricalDataState, kStateNames)
QV_ALYMQTT_ENUM_TEXT(CancelType, kCancelNames)
QV_ALYMQTT_ENUM_TEXT(ServiceDataSource, kSourceNames)
QV_ALYMQTT_ENUM_TEXT(HistoricalStreamQuery, kQueryNames)
QV_ALYMQTT_ENUM_TEXT(RecordingCommand, kRecordingNames)
QV_ALYMQTT_ENUM_TEXT(RecordingTrigger, kTriggerNames)
QV_ALYMQTT_ENUM_TEXT(RecordAction, kActionNames)
QV_ALYMQTT_ENUM_TEXT(SelectionKind, kSelectionNames)
QV_ALYMQTT_ENUM_TEXT(ServiceResultKind, kResultNames)
#undef QV_ALYMQTT_ENUM_TEXT

std::string TopicBaseFromTopic(const std::string& topic) {
    // The topic must be longer than the suffix, so a topic that is nothing but a suffix stays
    // whole instead of giving an empty base. At most one suffix is removed; a topic with neither
    // comes back unchanged.
    for (std::string_view suffix : {std::string_view(kBinDataSuffix), std::string_view(kJsonDataSuffix)}) {
        if (topic.size() > suffix.size() && EndsWith(topic, suffix))
            return topic.substr(0, topic.size() - suffix.size());
    }
    return topic;
}

// Unlike TopicBaseFromTopic, this lets the text equal the suffix, which gives an empty string. For
// example, "a/b" without "/b" is "a", while the suffix "/c" leaves "a/b".
std::string RemoveTopicSuffix(const std::string& text, const std::string& suffix) {
    return EndsWith(text, suffix) ? text.substr(0, text.size() - suffix.size()) : text;
}

std::string LocalTimeText(std::int64_t fileTime) {
    const TimeZoneInfo zone = CopyLocalTimeZone();
    // State 2 means that daylight time is in force, so its extra bias is added: -60 and -60
    // minutes give -120, a local time two hours ahead of UTC. The offset depends on the copied
    // zone, not on fileTime.
    std::int32_t bias = zone.bias;
    if (zone.zoneState == 2)
        bias += zone.daylightBias;
    auto text = FileTimeToText(fileTime, bias);
    // A time that cannot be converted gives an empty text; the caller sees no error.
    return text.IsOk() ? std::move(text).Value() : std::string();
}

Result DeviceStatusToJson(const DeviceStatus& record, std::vector<std::uint8_t>& out) {
    return WriteRecord(out, [&](JsonSaxWriter& w) {
        QV_TRY(w.AddBool("Online", record.Online));
        QV_TRY(Str(w, "Timestamp", record.Timestamp));
        return Str(w, "SystemIdAlias", record.SystemIdAlias);
    });
}

Result DeviceStatusFromJson(const void* bytes, std::size_t length, DeviceStatus& record) {
    return ReadRecord(bytes, length, [&](JsonDomReader& r) {
        Member(r, "Online", [&] { r.ReadBool(record.Online); });
        Member(r, "Timestamp", [&] { r.ReadString(record.Timestamp); });
        Member(r, "SystemIdAlias", [&] { r.ReadString(record.SystemIdAlias); });
    });
}

Result StreamStatusToJson(const StreamStatus& record, std::vector<std::uint8_t>& out) {
    return WriteRecord(out, [&](JsonSaxWriter& w) {
        QV_TRY(Str(w, "status", StreamStateToString(record.State)));
        QV_TRY(Str(w, "currentTime", record.CurrentTime));
        QV_TRY(Str(w, "statusChangeTime", record.StatusChangeTime));
        QV_TRY(w.Key("messageCount"));
        return w.Uint64(record.MessageCount);
    });
}

Result StreamStatusFromJson(const void* bytes, std::size_t length, StreamStatus& record) {
    return ReadRecord(bytes, length, [&](JsonDomReader& r) {
        Member(r, "status", [&] {
            // An absent status keeps the state the record came with. A text that ParseStreamState
            // rejects does the same and is not reported, so the rest of the record is still read.
            if (!r.FindValue())
                return;
            std::string text;
            r.ReadString(text);
            StreamState state = record.State;
            if (ParseStreamState(text.data(), text.size(), state).IsOk())
                record.State = state;
        });
        Member(r, "currentTime", [&] { r.ReadString(record.CurrentTime); });
        Member(r, "statusChangeTime", [&] { r.ReadString(record.StatusChangeTime); });
        Member(r, "messageCount", [&] {
            // ReadUInt64 stores its result unconditionally; without this test an absent member
            // could reset the count to 0.
            if (r.FindValue())
                ReadUInt64(r, record.MessageCount);
        });
    });
}

Result HistoricalDataRequestToJson(const HistoricalDataRequest& record, std::vector<std::uint8_t>& out) {
    return WriteRecord(out, [&](JsonSaxWriter& w) {
        QV_TRY(Str(w, "topic", record.Topic));
        QV_TRY(GuidMember(w, "layout", record.Layout));
        QV_TRY(GuidMember(w, "systemID", record.SystemId));
        // An enumeration value outside its name table goes out as an empty text, because ToString
        // reports no error.
        QV_TRY(Str(w, "mode", ToString(record.Mode)));
        QV_TRY(Str(w, "outputFormat", ToString(record.OutputFormat)));
        QV_TRY(w.Key("maxSampleCount"));
        QV_TRY(w.Uint(record.MaxSampleCount));
        QV_TRY(w.Key("userSampleTime"));
        QV_TRY(w.Int64(record.UserSampleTime));
        QV_TRY(w.AddInt("recordID", record.RecordId));
        QV_TRY(w.Key("startTimestamp"));
        QV_TRY(w.Int64(record.StartTimestamp));
        QV_TRY(w.Key("endTimestamp"));
        QV_TRY(w.Int64(record.EndTimestamp));
        QV_TRY(Str(w, "resultTopic", record.ResultTopic));
        // A request without symbols still carries the member, as an empty array. The object around
        // it is closed by WriteRecord, so the body ends with EndArray.
        QV_TRY(w.Key("symbols"));
        QV_TRY(w.StartArray());
        for (const HistoricalSymbol& s : record.Symbols) {
            QV_TRY(w.StartObject());
            QV_TRY(Str(w, "name", s.Name));
            QV_TRY(Str(w, "baseType", s.BaseType));
            QV_TRY(w.Key("bitOffset"));
            QV_TRY(w.Uint64(s.BitOffset));
            QV_TRY(w.Key("bitSize"));
            QV_TRY(w.Uint64(s.BitSize));
            QV_TRY(w.EndObject());
        }
        return w.EndArray();
    });
}

Result HistoricalDataStateCommandToJson(const HistoricalDataStateCommand& record, std::vector<std::uint8_t>& out) {
    return WriteRecord(out, [&](JsonSaxWriter& w) {
        QV_TRY(Str(w, "state", ToString(record.State)));
        // The units are part of the key names; the values are written as the record holds them,
        // without conversion.
        QV_TRY(w.AddInt("sendDuration_ms", record.SendDurationMs));
        QV_TRY(w.Key("restartTimestamp"));
        QV_TRY(w.Int64(record.RestartTimestamp));
        QV_TRY(w.Key("maxSampleCount"));
        QV_TRY(w.Uint(record.MaxSampleCount));
        QV_TRY(w.AddInt("maxPackageSize_kb", record.MaxPackageSizeKb));
        QV_TRY(w.Key("userSampleTime"));
        QV_TRY(w.Int64(record.UserSampleTime));
        return Str(w, "resultTopic", record.ResultTopic);
    });
}

Result CancelCommandToJson(const CancelCommand& record, std::vector<std::uint8_t>& out) {
    return WriteRecord(out, [&](JsonSaxWriter& w) {
        QV_TRY(Str(w, "type", ToString(record.Type)));
        QV_TRY(w.Key("parameter"));
        QV_TRY(w.StartArray());
        for (const std::string& p : record.Parameter)
            QV_TRY(w.String(p.data(), static_cast<std::uint32_t>(p.size())));
        return w.EndArray();
    });
}

Result HistoricalStreamInfoFromJson(const void* bytes, std::size_t length, HistoricalStreamInfo& record) {
    return ReadRecord(bytes, length, [&](JsonDomReader& r) {
        Member(r, "source", [&] { r.ReadString(record.Source); });
        Member(r, "streamTopic", [&] { r.ReadString(record.StreamTopic); });
        Member(r, "streamAlias", [&] { r.ReadString(record.StreamAlias); });
        Member(r, "streamSystemID", [&] {
            if (r.FindValue())
                r.ReadGuid(record.StreamSystemId);
        });
        Member(r, "layout", [&] {
            if (r.FindValue())
                r.ReadGuid(record.Layout);
        });
        Member(r, "cycleTime", [&] { r.ReadUInt32(record.CycleTime); });
        Member(r, "dataSize", [&] { r.ReadUInt32(record.DataSize); });
        Member(r, "records", [&] {
            r.EnterNode();
            if (r.HasError())
                return;  // not an array: the reader's own error stands
            // Starts at 0, so a size read that sets nothing leads to an empty record list.
            std::uint32_t count = 0;
            r.ReadArraySize(count);
            record.Records.resize(count);
            for (HistoricalRecord& rec : record.Records) {
                if (r.HasError())
                    break;
                // No key is set for an array element: which one is entered depends on the reader's
                // own position, so a pass must leave the node it entered.
                r.EnterNode();
                Member(r, "id", [&] { r.ReadInt32(rec.Id); });
                Member(r, "alias", [&] { r.ReadString(rec.Alias); });
                Member(r, "startTimestamp", [&] { r.ReadInt64(rec.StartTimestamp); });
                Member(r, "endTimestamp", [&] { r.ReadInt64(rec.EndTimestamp); });
                r.LeaveNode();
            }
            r.LeaveNode();
        });
    });
}

Result ProviderDescriptionFromJson(const void* bytes, std::size_t length, ProviderDescription& record) {
    return ReadRecord(bytes, length, [&](JsonDomReader& r) {
        Member(r, "timestamp", [&] { r.ReadString(record.Timestamp); });
        Member(r, "online", [&] { r.ReadBool(record.Online); });
        Member(r, "name", [&] { r.ReadString(record.Name); });
        Member(r, "version", [&] { r.ReadString(record.Version); });
        Member(r, "info", [&] {
            // No error test is needed after EnterNode, since the nested Member calls make it
            // themselves. LeaveNode has to follow the last of them, because their keys are looked
            // up inside this node.
            r.EnterNode();
            Member(r, "providerGuid", [&] {
                if (r.FindValue())
                    r.ReadGuid(record.Info.ProviderGuid);
            });
            Member(r, "serviceType", [&] { r.ReadString(record.Info.ServiceType); });
            Member(r, "dataStoreType", [&] { r.ReadString(record.Info.DataStoreType); });
            Member(r, "comment", [&] { r.ReadString(record.Info.Comment); });
            r.LeaveNode();
        });
    });
}

HistoricalRecord SelectHistoricalRecord(const HistoricalStreamInfo& info, std::int64_t start, std::int64_t end) {
    HistoricalRecord none;
    none.Id = -1;
    if (info.Records.empty())
        return none;
    // One bound of 0 is enough to switch the interval off: the other is then ignored too, and the
    // first record is returned whole, without clipping.
    if (start == 0 || end == 0)
        return info.Records.front();
    for (const HistoricalRecord& record : info.Records) {
        // Both ends are inclusive, and the first overlap in list order wins, not the longest. A
        // request from 150 to 400 on a record from 100 to 200 gives 150 to 200; one starting at
        // 200 still matches and gives 200 to 200.
        if (record.StartTimestamp <= end && record.EndTimestamp >= start) {
            HistoricalRecord chosen = record;
            if (chosen.StartTimestamp < start)
                chosen.StartTimestamp = start;
            if (chosen.EndTimestamp > end)
                chosen.EndTimestamp = end;
            return chosen;
        }
    }
    return none;
}

bool MatchHistoricalStream(const HistoricalStreamInfo& info, const GUID& layout, const GUID& systemId,
                           const std::string& topic, const std::string& alias) {
    // A zero GUID or an empty text sets no condition, so four empty criteria match any stream.
    // Criteria that are given must all agree, texts by exact comparison.
    const GUID zero{};
    return (layout == zero || layout == info.Layout) && (systemId == zero || systemId == info.StreamSystemId) &&
           (topic.empty() || topic == info.StreamTopic) && (alias.empty() || alias == info.StreamAlias);
}

}  // namespace QvMeasSrv
