#include "measlib/model/description_json.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "measlib/foundation/stream_bufs.h"
#include "measlib/model/model_log.h"

namespace QvMeasSrv {
namespace {

// A NUL-terminated name of a 32-byte field.
std::string FieldText(const char (&field)[32]) { return std::string(field, ::strnlen(field, sizeof field)); }

// A nested record as the member `name`.
template <class Write>
void RecordMember(JsonWriteArchive& archive, const char* name, Write&& write) {
    if (archive.HasError())
        return;
    archive.SetKey(name);
    if (archive.HasError())
        return;
    archive.BeginValue(true);
    write();
    archive.EndNode(true);
}

template <class Read>
Result ReadListJson(const char* text, std::size_t length, std::uint16_t version, Read&& read) {
    QvCppUtils::MemStreamBuf buffer(const_cast<char*>(text), static_cast<std::streamsize>(text != nullptr ? length : 0),
                                    std::ios_base::in);
    JsonDomReader reader(&buffer, version);
    Result guarded = GuardedCall(
        [&] {
            read(reader);
            return Result();
        },
        "Exception");
    if (!guarded.IsOk()) {
        ModelLogResult(guarded);
        return guarded;
    }
    return reader.GetResult(buffer);
}

}  // namespace

void WriteStringList(JsonWriteArchive& archive, const std::vector<std::string>& list) {
    if (archive.HasError())
        return;
    archive.MarkArray();
    for (const std::string& text : list) {
        if (archive.HasError())
            return;
        archive.BeginValue(false);
        archive.WriteString(text);
    }
}

void WriteRelatesToList(JsonWriteArchive& archive, const std::vector<RelatesToEntry>& list) {
    if (archive.HasError())
        return;
    archive.MarkArray();
    for (const RelatesToEntry& entry : list) {
        if (archive.HasError())
            return;
        archive.BeginValue(true);
        archive.WriteStringMember("format", entry.format);
        archive.WriteStringMember("topic", entry.topic);
        archive.EndNode(true);
    }
}

void WriteSystemTime(JsonWriteArchive& archive, const CalendarTime& time) {
    archive.WriteUInt16Member("wYear", time.year);
    archive.WriteUInt16Member("wMonth", time.month);
    archive.WriteUInt16Member("wDay", time.day);
    archive.WriteUInt16Member("wDayOfWeek", time.dayOfWeek);
    archive.WriteUInt16Member("wHour", time.hour);
    archive.WriteUInt16Member("wMinute", time.minute);
    archive.WriteUInt16Member("wSecond", time.second);
    archive.WriteUInt16Member("wMilliseconds", time.milliseconds);
}

void WriteTimeZone(JsonWriteArchive& archive, const TimeZoneInfo& zone) {
    archive.WriteInt32Member("bias", zone.bias);
    archive.WriteStringMember("standardName", FieldText(zone.standardName));
    RecordMember(archive, "standardDate", [&] { WriteSystemTime(archive, zone.standardDate); });
    archive.WriteInt32Member("standardBias", zone.standardBias);
    archive.WriteStringMember("daylightName", FieldText(zone.daylightName));
    RecordMember(archive, "daylightDate", [&] { WriteSystemTime(archive, zone.daylightDate); });
    archive.WriteInt32Member("daylightBias", zone.daylightBias);
    archive.WriteUInt32Member("dwOperationRange", static_cast<std::uint32_t>(zone.zoneState));
}

void ReadStringList(JsonDomReader& reader, std::vector<std::string>& list) {
    if (reader.HasError()) {
        list.clear();
        return;
    }
    std::uint32_t count = 0;
    reader.ReadArraySize(count);
    list.resize(count);
    for (std::string& text : list) {
        if (reader.HasError())
            return;
        reader.FindValue();
        reader.ReadString(text);
    }
}

void ReadRelatesToEntry(JsonDomReader& reader, RelatesToEntry& entry) {
    if (reader.HasError())
        return;
    reader.SetKey("format");
    reader.FindValue();
    reader.ReadString(entry.format);
    if (reader.HasError())
        return;
    reader.SetKey("topic");
    reader.FindValue();
    reader.ReadString(entry.topic);
}

void ReadRelatesToList(JsonDomReader& reader, std::vector<RelatesToEntry>& list) {
    std::uint32_t count = 0;
    if (!reader.HasError())
        reader.ReadArraySize(count);
    list.resize(count);
    for (RelatesToEntry& entry : list) {
        if (reader.HasError())
            return;
        reader.EnterNode();
        ReadRelatesToEntry(reader, entry);
        reader.LeaveNode();
    }
}

void ReadStringListMember(JsonDomReader& reader, const char* name, std::vector<std::string>& list) {
    if (reader.HasError())
        return;
    reader.SetKey(name);
    reader.EnterNode();
    ReadStringList(reader, list);
    reader.LeaveNode();
}

void ReadRelatesToListMember(JsonDomReader& reader, const char* name, std::vector<RelatesToEntry>& list) {
    if (reader.HasError())
        return;
    reader.SetKey(name);
    reader.EnterNode();
    ReadRelatesToList(reader, list);
    reader.LeaveNode();
}

Result ReadStringListJson(const char*, std::vector<std::string>& list, const char* text, std::size_t length,
                          std::uint16_t version) {
    return ReadListJson(text, length, version, [&list](JsonDomReader& reader) { ReadStringList(reader, list); });
}

Result ReadRelatesToJson(const char*, std::vector<RelatesToEntry>& list, const char* text, std::size_t length,
                         std::uint16_t version) {
    return ReadListJson(text, length, version, [&list](JsonDomReader& reader) { ReadRelatesToList(reader, list); });
}

std::string FloatToJsonText(std::int32_t precision, float value) {
    const int p = precision < 8 ? precision : 8;
    if (value == 0.0f)
        return std::signbit(value) ? "-0.0" : "0.0";
    char buffer[64];
    if (std::fabs(value) >= 2147483648.0f) {
        std::snprintf(buffer, sizeof buffer, "%.*g", p, static_cast<double>(value));
        return buffer;
    }
    std::string text;
    if (value < 0)
        text.push_back('-');
    double a = std::fabs(static_cast<double>(value));
    if (a >= 1.0) {
        const int e = static_cast<int>(std::log10(a));
        if (e + 1 <= 6) {
            const double scale = std::pow(10.0, 6 - e);
            a = std::floor(a * scale + 0.5) / scale;
        }
    }
    const double pScale = std::pow(10.0, p < 0 ? 0 : p);
    const double v = std::floor(a * pScale + 0.5) / pScale;
    const double whole = std::trunc(v);
    std::snprintf(buffer, sizeof buffer, "%.0f", whole);
    text += buffer;
    if (precision <= 0)
        return text;
    const auto fraction = static_cast<long long>((v - whole) * pScale + 0.5);
    std::snprintf(buffer, sizeof buffer, "%0*lld", p, fraction);
    std::string digits = buffer;
    while (digits.size() > 1 && digits.back() == '0')
        digits.pop_back();
    text += '.';
    text += digits;
    return text;
}

}  // namespace QvMeasSrv
