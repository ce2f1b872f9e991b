#include "measlib/foundation/time_encoding.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "measlib/foundation/error_conversions.h"
#include "measlib/foundation/time_base.h"
#include "measlib/foundation/time_parse.h"
#include "measlib/foundation/utf.h"
#include "time_result_internal.h"

namespace QvMeasSrv {

namespace {

constexpr int64_t kFileTimeUnitsPerDay = 864000000000LL;

struct TypeEntry {
    uint8_t guidLastByte;
    TimeEncoding encoding;
    std::string_view name;
};

constexpr TypeEntry kTimeTypes[] = {
    {0x46, TimeEncoding::FILETIME, "FILETIME"},
    {0x47, TimeEncoding::DCTIME, "DCTIME"},
    {0x4C, TimeEncoding::DT, "DT"},
    {0x4A, TimeEncoding::TOD, "TOD"},
    {0x49, TimeEncoding::DATE, "DATE"},
    {0x4D, TimeEncoding::DATE_AND_TIME, "DATE_AND_TIME"},
    {0x4B, TimeEncoding::TIME_OF_DAY, "TIME_OF_DAY"},
    {0x54, TimeEncoding::LDT, "LDT"},
    {0x53, TimeEncoding::LTOD, "LTOD"},
    {0x52, TimeEncoding::LDATE, "LDATE"},
    {0x56, TimeEncoding::LDATE_AND_TIME, "LDATE_AND_TIME"},
    {0x55, TimeEncoding::LTIME_OF_DAY, "LTIME_OF_DAY"},
};

// Built-in type GUIDs of the type catalogue: {18071995-0000-0000-xxxx-xxxxxxxxxxxx}.
bool IsCatalogueGuid(const GUID& guid) { return guid.Data1 == 0x18071995u && guid.Data2 == 0 && guid.Data3 == 0; }

bool Data4Is(const GUID& guid, const uint8_t (&bytes)[8]) { return std::memcmp(guid.Data4, bytes, 8) == 0; }

TimeEncoding EncodingOfGuid(const GUID& guid) {
    if (!IsCatalogueGuid(guid)) {
        return TimeEncoding::NONE;
    }
    static constexpr uint8_t kString[8] = {0, 0, 0, 1, 0, 0, 0, 0};
    static constexpr uint8_t kWString[8] = {0, 0, 0, 2, 0, 0, 0, 0};
    if (Data4Is(guid, kString)) {
        return TimeEncoding::STRING;
    }
    if (Data4Is(guid, kWString)) {
        return TimeEncoding::WSTRING;
    }
    static constexpr uint8_t kZeroPrefix[7] = {0, 0, 0, 0, 0, 0, 0};
    if (std::memcmp(guid.Data4, kZeroPrefix, 7) != 0) {
        return TimeEncoding::NONE;
    }
    for (const TypeEntry& entry : kTimeTypes) {
        if (guid.Data4[7] == entry.guidLastByte) {
            return entry.encoding;
        }
    }
    return TimeEncoding::NONE;
}

template <typename T>
T ReadLittleEndian(const uint8_t* bytes) {
    using U = std::make_unsigned_t<T>;
    U value = 0;
    for (size_t i = 0; i < sizeof(T); ++i) {
        value |= static_cast<U>(static_cast<U>(bytes[i]) << (8 * i));
    }
    return static_cast<T>(value);
}

// Bytes the conversion of an encoding reads; 0 for encodings without one.
size_t FieldWidth(TimeEncoding encoding, uint32_t declaredSize) {
    switch (encoding) {
        case TimeEncoding::FILETIME:
        case TimeEncoding::DCTIME:
        case TimeEncoding::LDT:
        case TimeEncoding::LDATE_AND_TIME:
        case TimeEncoding::LDATE: return 8;
        case TimeEncoding::DT:
        case TimeEncoding::DATE_AND_TIME:
        case TimeEncoding::DATE: return 4;
        case TimeEncoding::STRING:
        case TimeEncoding::WSTRING: return declaredSize;
        default: return 0;
    }
}

ResultOr<TimelineValue> FromText(const std::string& text) {
    QV_TRY_ASSIGN(const int64_t dc, ParseDateTimeText(text.data(), text.size(), nullptr, true));
    return TimelineValue{dc, true};
}

ResultOr<TimelineValue> ReadTimelineValueImpl(const void* sample, size_t sampleSize, const TimelineInfo& info) {
    if (sample == nullptr) {
        return QV_TIME_FAIL(ErrorCode::InvalidParameter, "Timeline base data pointer is null.");
    }
    // 64-bit sums: offset and size near 2^32 must not wrap into range. The field
    // must also hold what the encoding reads, whatever size it declares.
    const uint64_t end = uint64_t{info.offset} + std::max<uint64_t>(info.size, FieldWidth(info.encoding, info.size));
    if (end > sampleSize) {
        return QV_TIME_FAIL(ErrorCode::InvalidParameter, "Timeline data exceeds sample data.");
    }
    if (info.encoding == TimeEncoding::NONE) {
        return QV_TIME_FAIL(ErrorCode::InvalidParameter, "Timeline data encoding is invalid.");
    }
    const uint8_t* field = static_cast<const uint8_t*>(sample) + info.offset;
    switch (info.encoding) {
        case TimeEncoding::FILETIME: return TimelineValue{ReadLittleEndian<int64_t>(field), false};
        case TimeEncoding::DCTIME: return TimelineValue{ReadLittleEndian<int64_t>(field), true};
        case TimeEncoding::DT:
        case TimeEncoding::DATE_AND_TIME: {
            const int64_t seconds = ReadLittleEndian<uint32_t>(field);
            return TimelineValue{seconds * kFileTimeUnitsPerSecond + kFileTimeOfUnixEpoch, false};
        }
        case TimeEncoding::DATE: {
            const int64_t days = ReadLittleEndian<uint32_t>(field);
            return TimelineValue{WrapAdd(WrapMul(days, kFileTimeUnitsPerDay), kFileTimeOfUnixEpoch), false};
        }
        case TimeEncoding::LDT:
        case TimeEncoding::LDATE_AND_TIME:
            return TimelineValue{UnixNsToFileTime(ReadLittleEndian<int64_t>(field)), false};
        case TimeEncoding::LDATE: {
            const int64_t days = ReadLittleEndian<int64_t>(field);
            return TimelineValue{WrapAdd(WrapMul(days, kFileTimeUnitsPerDay), kFileTimeOfUnixEpoch), false};
        }
        case TimeEncoding::STRING: {
            // The text ends at its NUL or at the end of the field.
            const char* text = reinterpret_cast<const char*>(field);
            return FromText(std::string(text, strnlen(text, info.size)));
        }
        case TimeEncoding::WSTRING: {
            // size / 2 UTF-16 units, up to the first zero unit.
            std::u16string units;
            for (size_t i = 0; i < info.size / 2; ++i) {
                const char16_t unit = ReadLittleEndian<uint16_t>(field + 2 * i);
                if (unit == 0) {
                    break;
                }
                units.push_back(unit);
            }
            std::string text;
            Utf16ToUtf8(units.data(), units.size(), text);
            return FromText(text);
        }
        default: return QV_TIME_FAIL(ErrorCode::InvalidParameter, "Unknown time encoding.");
    }
}

}  // namespace

bool TimelineInfoIsSet(const TimelineInfo& info) {
    return info.size != 0 && info.encoding != TimeEncoding::NONE && info.offset != kTimelineNoOffset;
}

TimeEncoding TimeEncodingFromType(std::string_view typeName, const GUID& typeGuid) {
    const TimeEncoding byGuid = EncodingOfGuid(typeGuid);
    if (byGuid != TimeEncoding::NONE) {
        return byGuid;
    }
    for (const TypeEntry& entry : kTimeTypes) {
        if (typeName == entry.name) {
            return entry.encoding;
        }
    }
    if (typeName.find("WSTRING") != std::string_view::npos) {
        return TimeEncoding::WSTRING;
    }
    if (typeName.find("STRING") != std::string_view::npos) {
        return TimeEncoding::STRING;
    }
    return TimeEncoding::NONE;
}

TimeEncoding TimeEncodingFromName(const char* typeName, const GUID& typeGuid) {
    return TimeEncodingFromType(typeName != nullptr ? std::string_view(typeName) : std::string_view(), typeGuid);
}

TimeEncoding TimeEncodingFromName(const char* typeName, size_t length, const GUID& typeGuid) {
    return TimeEncodingFromType(typeName != nullptr ? std::string_view(typeName, length) : std::string_view(),
                                typeGuid);
}

ResultOr<TimelineValue> ReadTimelineValue(const void* sample, size_t sampleSize, const TimelineInfo& info) {
    return CallGuarded([&] { return ReadTimelineValueImpl(sample, sampleSize, info); });
}

ResultOr<int64_t> TimelineValueToDcTime(const void* sample, size_t sampleSize, const TimelineInfo& info) {
    QV_TRY_ASSIGN(const TimelineValue value, ReadTimelineValue(sample, sampleSize, info));
    return value.isDcTime ? value.time : FileTimeToDcTime(value.time);
}

ResultOr<int64_t> TimelineValueToFileTime(const void* sample, size_t sampleSize, const TimelineInfo& info) {
    QV_TRY_ASSIGN(const TimelineValue value, ReadTimelineValue(sample, sampleSize, info));
    return value.isDcTime ? DcTimeToFileTime(value.time) : value.time;
}

}  // namespace QvMeasSrv
