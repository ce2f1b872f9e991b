/*
 * Converts a stream description between AlyStreamDesc and two text forms, a JSON document and a
 * flat property list. The JSON parser matches member names against one key table without regard to
 * case, fills the fields of known keys and keeps unknown members as properties. The writer puts
 * those properties into a metadata object, which the parser merges back into the list. In the
 * property list form, arrays and the time zone are themselves stored as JSON text inside a value.
 * The file functions only add reading and writing around the JSON text functions.
 */
#include "measlib/foundation/json_numbers.h"
#include "measlib/stream/aly_stream_desc.h"

#include <string>
#include <rapidjson/document.h>
#include <rapidjson/prettywriter.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>
#include <strings.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <unordered_map>

#include "measlib/foundation/error_codes.h"
#include "measlib/foundation/error_conversions.h"
#include "measlib/foundation/file_system.h"
#include "measlib/foundation/value_text.h"
#include "description_members.h"

namespace QvMeasSrv {

namespace {

// Indexed by the numeric value of StreamType, so the order is fixed by the enum and a name put in
// the middle would shift the meaning of those behind it.
const char* const kStreamTypeNames[] = {"invalid", "unknown", "plc",      "eventlogger", "vision", "camera", "device",
                                        "rtlog",   "ipcdiag", "ecatdiag", "nc",          "mc3",    "cnc",    "power",
                                        "qvcom",   "bacnet",  "sysdiag",  "task",        "meta"};
// Guards the literal 19 that StreamTypeName and ParseStreamType use as their bound.
static_assert(sizeof(kStreamTypeNames) / sizeof(kStreamTypeNames[0]) == 19);

// The order carries meaning twice: it must match the Key enum below, and the first eight names are
// the core keys while those from index 8 on are the extended ones.
const char* const kKeys[kDescriptionKeyCount] = {
    "source",        "layout",       "cycleTime",         "dcTime",           "isEvtBsdStream",
    "dataSize",      "systemId",     "samplesPerBuffer",  "compWidth",        "cycleTimeNs",
    "utcTimeOffs",   "timeZoneInfo", "filesInRingBuffer", "buffersPerFile",   "uncompressedInterval",
    "fmtVersion",    "level",        "blockSize",         "blockCompression", "version",
    "SystemIdAlias", "namespaces",   "relatesTo",         "indexMode",        "tags",
    "streamType"};

// Each value is the index of its name in kKeys; kCompWidth is 8 because "compWidth" is the ninth
// string. A key added to one list must go to the same place in the other, or the parser fills the
// wrong field.
enum Key : int {
    kSource = 0,
    kLayout,
    kCycleTime,
    kDcTime,
    kIsEvtBsdStream,
    kDataSize,
    kSystemId,
    kSamplesPerBuffer,
    kCompWidth,
    kCycleTimeNs,
    kUtcTimeOffs,
    kTimeZoneInfo,
    kFilesInRingBuffer,
    kBuffersPerFile,
    kUncompressedInterval,
    kFmtVersion,
    kLevel,
    kBlockSize,
    kBlockCompression,
    kVersion,
    kSystemIdAlias,
    kNamespaces,
    kRelatesTo,
    kIndexMode,
    kTags,
    kStreamType
};

// Linear search that ignores case, so "CYCLETIME" gives 2. Null, empty and unknown names all give
// -1, which callers use to tell properties from fields.
int FindKey(const char* name) noexcept {
    if (name == nullptr || *name == '\0')
        return -1;
    for (std::uint32_t i = 0; i < kDescriptionKeyCount; ++i) {
        if (strcasecmp(name, kKeys[i]) == 0)
            return static_cast<int>(i);
    }
    return -1;
}

Result Invalid(std::uint32_t code, const char* message, const SourceLocation& where) {
    return Result::FromCodeText(code, message, where);
}

using Value = rapidjson::Value;

std::string CompactJson(const Value& value) {
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    value.Accept(writer);
    return std::string(buffer.GetString(), buffer.GetSize());
}

// The characters of a string, the compact JSON of anything else.
std::string JsonValueText(const Value& value) {
    // The length is passed along so that a zero byte inside the string does not cut it short.
    if (value.IsString())
        return std::string(value.GetString(), value.GetStringLength());
    return CompactJson(value);
}

// Both tests are needed: the first covers negative values, the second those above the signed
// 64-bit maximum.
bool IsIntegerLiteral(const Value& v) noexcept { return v.IsInt64() || v.IsUint64(); }

// Call only for values that pass IsIntegerLiteral. Numbers above the signed maximum keep their
// bits and turn negative: 18446744073709551615 becomes -1.
std::int64_t IntegerOf(const Value& v) noexcept {
    return v.IsInt64() ? v.GetInt64() : static_cast<std::int64_t>(v.GetUint64());
}

// Covers numbers that RapidJSON holds as a double: those with a decimal point or exponent, and
// integers too large for 64 bits.
bool IsFraction(const Value& v) noexcept { return v.IsNumber() && !IsIntegerLiteral(v); }

// A fraction truncated toward zero; values outside the 64-bit range (or not
// finite) give 0.
std::int64_t TruncateFraction(double d) noexcept {
    // The limit is 2^63, which a signed 64-bit integer cannot hold, hence the inclusive test.
    // Casting a value outside the range would be undefined.
    if (!std::isfinite(d) || d >= 9.2233720368547758e18 || d <= -9.2233720368547758e18)
        return 0;
    return static_cast<std::int64_t>(d);
}

// Anything that is not a number gives 0, so a member such as "cycleTime": "5" sets the field to 0
// rather than leaving it alone.
std::int64_t Read64(const Value& v) noexcept {
    if (IsIntegerLiteral(v))
        return IntegerOf(v);
    if (IsFraction(v))
        return TruncateFraction(v.GetDouble());
    return 0;
}

// Keeps the low 32 bits, so 4294967295 is stored as -1. The writers cast these fields back to
// unsigned and print 4294967295 again, so unsigned values survive the round trip.
std::int32_t Read32(const Value& v) noexcept {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(static_cast<std::uint64_t>(Read64(v))));
}

// Accepts a JSON boolean, the string "true" in any case, or a nonzero 32-bit integer. Everything
// else is false, including the fraction 1.0 and the string "1".
bool ReadFlag(const Value& v) noexcept {
    if (v.IsBool())
        return v.GetBool();
    if (v.IsString())
        return strcasecmp(v.GetString(), "true") == 0;
    if (v.IsInt())
        return v.GetInt() != 0;
    return false;
}

void ReadSystemTime(const Value& object, SystemTime& t) {
    const char* const names[] = {"wYear", "wMonth",  "wDayOfWeek", "wDay",
                                 "wHour", "wMinute", "wSecond",    "wMilliseconds"};
    // Runs parallel to the names: the member names[i] goes to *fields[i], so both arrays must keep
    // the same order. A member that is missing or not an integer leaves its field as it was.
    std::uint16_t* const fields[] = {&t.year, &t.month,  &t.dayOfWeek, &t.day,
                                     &t.hour, &t.minute, &t.second,    &t.milliseconds};
    for (int i = 0; i < 8; ++i) {
        auto it = object.FindMember(names[i]);
        if (it != object.MemberEnd() && it->value.IsInt())
            *fields[i] = static_cast<std::uint16_t>(it->value.GetInt());
    }
}

// The value must be a string. At most 31 bytes are copied, which leaves room for the terminator in
// the 32-byte field; longer names are cut.
void CopyName(char (&target)[32], const Value& v) {
    const std::size_t n = std::min<std::size_t>(v.GetStringLength(), 31);
    std::memcpy(target, v.GetString(), n);
    target[n] = '\0';
}

void ParseTimeZoneInfo(const Value& object, TimeZoneInfo& info) {
    // Names inside the time zone object are matched with their exact case, unlike the top-level
    // keys, which go through FindKey.
    auto member = [&](const char* name) -> const Value* {
        auto it = object.FindMember(name);
        return it != object.MemberEnd() ? &it->value : nullptr;
    };
    // Here and below, a missing member or one of another type leaves the present value in place.
    if (const Value* v = member("bias"); v && v->IsInt())
        info.bias = v->GetInt();
    if (const Value* v = member("standardBias"); v && v->IsInt())
        info.standardBias = v->GetInt();
    if (const Value* v = member("daylightBias"); v && v->IsInt())
        info.daylightBias = v->GetInt();
    if (const Value* v = member("standardName"); v && v->IsString())
        CopyName(info.standardName, *v);
    if (const Value* v = member("daylightName"); v && v->IsString())
        CopyName(info.daylightName, *v);
    if (const Value* v = member("standardDate"); v && v->IsObject())
        ReadSystemTime(*v, info.standardDate);
    if (const Value* v = member("daylightDate"); v && v->IsObject())
        ReadSystemTime(*v, info.daylightDate);
}

// Joins nested names with dots: a member "a" holding {"b":1,"c":{"d":"x"}} becomes a.b = 1 and
// a.c.d = x. Arrays are not opened but kept as compact JSON text, and an empty object leaves no
// property. Entries are appended without a search for an equal name.
void FlattenObjectProperties(const std::string& prefix, const Value& object, Cfg::PropertyList& properties) {
    for (auto it = object.MemberBegin(); it != object.MemberEnd(); ++it) {
        const std::string name = prefix + "." + std::string(it->name.GetString(), it->name.GetStringLength());
        if (it->value.IsObject())
            FlattenObjectProperties(name, it->value, properties);
        else
            properties.emplace_back(name, JsonValueText(it->value));
    }
}

// Replaces the value of a property with exactly the same name, or appends a new one. A repeated
// name therefore keeps its first place and takes its last value. Nested objects are stored as JSON
// text here, not flattened, so what was one property under metadata comes back as one.
void MergeGroupProperties(const Value& group, Cfg::PropertyList& properties) {
    for (auto it = group.MemberBegin(); it != group.MemberEnd(); ++it) {
        std::string name(it->name.GetString(), it->name.GetStringLength());
        std::string text = JsonValueText(it->value);
        auto found =
            std::find_if(properties.begin(), properties.end(), [&](const Cfg::Property& p) { return p.Name == name; });
        if (found != properties.end())
            found->Value = std::move(text);
        else
            properties.emplace_back(std::move(name), std::move(text));
    }
}

// ---- writing -------------------------------------------------------------------

std::string GuidText(const GUID& guid) {
    std::string text;
    // A failed conversion is replaced by the zero GUID, so that the layout and systemId members
    // hold text in GUID form in either case.
    if (!GuidToString(guid, text).IsOk())
        text = "00000000-0000-0000-0000-000000000000";
    return text;
}

// The file's float text: null for non-finite values, "0.0" for zero, at most
// eight decimals with trailing zeros removed (one digit kept), values of
// 2^31 and more in "%.8g".
std::string FloatText(float value) {
    const double v = value;
    if (!std::isfinite(v))
        return "null";
    if (v == 0.0)
        return "0.0";
    char buffer[64];
    if (std::fabs(v) >= 2147483648.0) {
        std::snprintf(buffer, sizeof buffer, "%.8g", v);
        return buffer;
    }
    double rounded = v;
    // A float carries about seven significant digits, and widening it shows noise behind them.
    // 5.1f is 5.0999999046 as a double and would print as 5.0999999; rounding with "%.7g" first
    // brings back 5.1. Values below 1 skip this, as eight decimals already hide the noise: 0.1f
    // prints as 0.10000000.
    if (std::fabs(v) >= 1.0) {
        std::snprintf(buffer, sizeof buffer, "%.7g", v);
        rounded = std::strtod(buffer, nullptr);
    }
    std::snprintf(buffer, sizeof buffer, "%.8f", rounded);
    std::string text = buffer;
    const std::size_t point = text.find('.');
    if (point != std::string::npos) {
        std::size_t end = text.size();
        // The limit of point + 2 keeps one digit after the point, so "2.00000000" becomes "2.0"
        // and not "2.".
        while (end > point + 2 && text[end - 1] == '0')
            --end;
        text.resize(end);
    }
    return text;
}

// Puts wDayOfWeek before wDay, whereas CompactSystemTime writes wDay first. The two outputs differ
// in text, so they cannot share one function without changing one of the formats.
template <class Writer>
void WriteSystemTime(Writer& w, const SystemTime& t) {
    w.StartObject();
    w.Key("wYear");
    w.Uint(t.year);
    w.Key("wMonth");
    w.Uint(t.month);
    w.Key("wDayOfWeek");
    w.Uint(t.dayOfWeek);
    w.Key("wDay");
    w.Uint(t.day);
    w.Key("wHour");
    w.Uint(t.hour);
    w.Key("wMinute");
    w.Uint(t.minute);
    w.Key("wSecond");
    w.Uint(t.second);
    w.Key("wMilliseconds");
    w.Uint(t.milliseconds);
    w.EndObject();
}

// The members of a time zone object; its two dates are written by
// `writeDate`.
template <class Writer, class WriteDate>
void WriteTimeZoneMembers(Writer& w, const TimeZoneInfo& tz, WriteDate&& writeDate) {
    w.Key("bias");
    w.Int(tz.bias);
    w.Key("standardName");
    // strnlen stops at the size of the array, so a name that fills all 32 bytes without a
    // terminator is not read beyond its field. The same holds for daylightName.
    w.String(tz.standardName, static_cast<rapidjson::SizeType>(strnlen(tz.standardName, 32)));
    w.Key("standardDate");
    writeDate(w, tz.standardDate);
    w.Key("standardBias");
    w.Int(tz.standardBias);
    w.Key("daylightName");
    w.String(tz.daylightName, static_cast<rapidjson::SizeType>(strnlen(tz.daylightName, 32)));
    w.Key("daylightDate");
    writeDate(w, tz.daylightDate);
    w.Key("daylightBias");
    w.Int(tz.daylightBias);
}

// Passes the length explicitly, so text with a zero byte inside is written whole. It is a template
// because both the pretty and the compact writer use it.
template <class Writer>
void WriteString(Writer& w, const std::string& text) {
    w.String(text.data(), static_cast<rapidjson::SizeType>(text.size()));
}

// A property value that parses as a JSON object or array, as its text.
bool IsJsonContainer(const std::string& text) {
    // The text is parsed in full rather than judged by its first character, since the caller
    // writes it unquoted and broken JSON would spoil the whole document. "[1,2]" gives true. "5"
    // and "true" are valid JSON too but give false, so they stay quoted strings.
    rapidjson::Document document;
    std::string exactScratch;
    const std::string_view exactText = JsonTextForExactNumbers(text.data(), text.size(), exactScratch);
    document.Parse<rapidjson::kParseFullPrecisionFlag>(exactText.data(), exactText.size());

    return !document.HasParseError() && (document.IsObject() || document.IsArray());
}

// Only these two overloads exist, so a 32-bit signed argument would be ambiguous. Callers cast
// such fields to unsigned, which also gives the same digits as the JSON form.
std::string TextOf(std::int64_t v) { return std::to_string(v); }
std::string TextOf(std::uint32_t v) { return std::to_string(v); }

}  // namespace

// Values from 19 on have no entry and share the text "unknown" with value 1, so such a value does
// not read back as itself.
const char* StreamTypeName(StreamType value) noexcept {
    const auto v = static_cast<std::uint8_t>(value);
    return v < 19 ? kStreamTypeNames[v] : "unknown";
}

// Ignores case. Text that matches no name gives Invalid, just like an empty text or "invalid"
// itself, so a caller cannot tell these apart by the result.
StreamType ParseStreamType(const std::string& text) noexcept {
    if (text.empty())
        return StreamType::Invalid;
    for (std::uint8_t i = 0; i < 19; ++i) {
        if (strcasecmp(text.c_str(), kStreamTypeNames[i]) == 0)
            return static_cast<StreamType>(i);
    }
    return StreamType::Invalid;
}

const char* DescriptionKeyName(std::uint32_t index) noexcept {
    return index < kDescriptionKeyCount ? kKeys[index] : "unknownProperty";
}

// The core keys are source to samplesPerBuffer, the eight members that StreamDescriptionText
// writes without a condition.
bool IsCoreDescriptionKey(const char* name) noexcept {
    const int key = FindKey(name);
    return key >= 0 && key <= 7;
}

// An unknown name gives -1 in FindKey and so fails this test too; it is neither a core nor an
// extended key.
bool IsExtendedDescriptionKey(const char* name) noexcept { return FindKey(name) >= 8; }

// The standard name alone decides. A time zone with biases or dates but no such name counts as not
// set, and both writers leave it out.
bool IsTimeZoneInfoSet(const TimeZoneInfo& info) noexcept { return info.standardName[0] != '\0'; }

// A positive cycleTimeNs wins. Otherwise cycleTime is taken in steps of 100 ns, so 10000 gives
// 1000000 ns, which is 1 ms. Only its low 32 bits count, which keeps the product well inside 64
// bits.
std::int64_t AlyStreamDesc::CycleTimeNs() const noexcept {
    if (cycleTimeNs > 0)
        return cycleTimeNs;
    const auto low = static_cast<std::uint32_t>(static_cast<std::uint64_t>(cycleTime));
    return static_cast<std::int64_t>(low) * 100;
}

// Without any usable cycle time the stream is event based whatever the flag says; the flag decides
// only when there is one. The test reads the same low 32 bits as CycleTimeNs.
bool AlyStreamDesc::IsEventBased() const noexcept {
    if (static_cast<std::uint32_t>(static_cast<std::uint64_t>(cycleTime)) == 0 && cycleTimeNs <= 0)
        return true;
    return isEvtBsdStream;
}

// The unit depends on the field chosen: nanoseconds if cycleTimeNs is positive, otherwise the
// unscaled 100 ns steps of cycleTime. Use CycleTimeNs where one unit is needed.
std::int64_t AlyStreamDesc::CycleTimeOrNs() const noexcept { return cycleTimeNs > 0 ? cycleTimeNs : cycleTime; }

// Fills the description without clearing it: fields the text does not name keep their values, and
// lists and properties grow. Pass a fresh object to get the text alone. After an error the
// description may already hold members read before the bad one.
Result ParseStreamDescription(const char* text, std::size_t length, AlyStreamDesc& desc) {
    if (text == nullptr || length == 0)
        return Invalid(ErrorCode::InvalidParameter, "JSON input is empty.", QV_HERE);
    try {
        std::size_t start = 0;
        // Steps over a UTF-8 byte order mark, which the JSON parser would otherwise meet as a
        // stray character before the object. Each of the three bytes is tested by itself.
        if (start < length && static_cast<unsigned char>(text[start]) == 0xEF)
            ++start;
        if (start < length && static_cast<unsigned char>(text[start]) == 0xBB)
            ++start;
        if (start < length && static_cast<unsigned char>(text[start]) == 0xBF)
            ++start;
        // The text ends at the first zero byte, so a fixed-size buffer padded with zeros can be
        // passed with its full length. If nothing stands before that byte, parsing fails with
        // InvalidFormat.
        const char* nul = static_cast<const char*>(std::memchr(text + start, 0, length - start));
        const std::size_t size = (nul != nullptr ? nul : text + length) - (text + start);
        rapidjson::Document document;
        // Declared outside the call because the returned view may point into it, so it has to live
        // until the parse is done.
        std::string exactScratch;
        const std::string_view exactText = JsonTextForExactNumbers(text + start, size, exactScratch);
        document.Parse<rapidjson::kParseFullPrecisionFlag>(exactText.data(), exactText.size());

        if (document.HasParseError() || !document.IsObject())
            return Invalid(ErrorCode::InvalidFormat, "Unable to parse JSON stream description.", QV_HERE);
        // Pointers into the document, merged only after the loop. This way the group values win
        // over members of the same name wherever they stand in the text, and among the groups
        // metadata wins over StreamProps and that over LoggerProps.
        const Value* groups[3] = {nullptr, nullptr, nullptr};  // LoggerProps, StreamProps, metadata
        const char* const groupNames[3] = {"LoggerProps", "StreamProps", "metadata"};
        for (auto it = document.MemberBegin(); it != document.MemberEnd(); ++it) {
            const char* name = it->name.GetString();
            const Value& v = it->value;
            const int key = FindKey(name);
            // Each known key ends in continue, which goes to the next member of the document; only
            // unknown names reach the code behind the switch. A known key with an unsuitable value
            // is thus not kept as a property either.
            switch (key) {
                case kSource:
                case kSystemIdAlias:
                case kVersion:
                case kFmtVersion:
                    if (v.IsString()) {
                        std::string& field = key == kSource          ? desc.source
                                             : key == kSystemIdAlias ? desc.SystemIdAlias
                                             : key == kVersion       ? desc.version
                                                                     : desc.fmtVersion;
                        field.assign(v.GetString(), v.GetStringLength());
                    }
                    continue;
                case kLayout:
                case kSystemId:
                    if (v.IsString()) {
                        Result r = ParseGuidInto(v.GetString(), v.GetStringLength(),
                                                 key == kLayout ? desc.layout : desc.systemId);
                        // A malformed GUID ends the whole parse, whereas a layout or system id
                        // that is not a string is passed over. A bad index mode name further down
                        // is treated in the same way.
                        if (!r.IsOk())
                            return Result::AddContext(
                                std::move(r), key == kLayout ? "Failed to parse layout." : "Failed to parse system id.",
                                QV_HERE);
                    }
                    continue;
                case kCycleTime: desc.cycleTime = Read64(v); continue;
                case kCycleTimeNs: desc.cycleTimeNs = Read64(v); continue;
                case kDataSize: desc.dataSize = Read32(v); continue;
                case kSamplesPerBuffer: desc.samplesPerBuffer = Read32(v); continue;
                case kCompWidth: desc.compWidth = Read32(v); continue;
                case kFilesInRingBuffer: desc.filesInRingBuffer = Read32(v); continue;
                case kBuffersPerFile: desc.buffersPerFile = Read32(v); continue;
                case kUncompressedInterval: desc.uncompressedInterval = Read32(v); continue;
                case kLevel: desc.level = Read32(v); continue;
                case kBlockSize: desc.blockSize = Read32(v); continue;
                case kBlockCompression: desc.blockCompression = Read32(v); continue;
                case kUtcTimeOffs:
                    // A fraction is tested first, then a 32-bit integer. Any other value gives 0,
                    // including the null that FloatText writes for a number that is not finite.
                    desc.utcTimeOffs = IsFraction(v) ? static_cast<float>(v.GetDouble())
                                       : v.IsInt()   ? static_cast<float>(v.GetInt())
                                                     : 0.0f;
                    continue;
                case kDcTime: desc.dcTime = ReadFlag(v); continue;
                case kIsEvtBsdStream: desc.isEvtBsdStream = ReadFlag(v); continue;
                case kIndexMode:
                    if (v.IsString()) {
                        Result r = ParseIndexMode(v.GetString(), v.GetStringLength(), desc.indexMode);
                        if (!r.IsOk())
                            return Result::AddContext(std::move(r), "Failed to parse index mode.", QV_HERE);
                    } else if (v.IsUint()) {
                        // Only the low 8 bits are kept, so 258 becomes 2. Numbers without a named
                        // mode are stored as they are, and the writer puts them out as numbers
                        // again.
                        desc.indexMode = static_cast<IndexMode>(static_cast<std::uint8_t>(v.GetUint()));
                    }
                    continue;
                case kStreamType:
                    if (v.IsString())
                        desc.streamType = ParseStreamType(std::string(v.GetString(), v.GetStringLength()));
                    continue;
                case kTimeZoneInfo:
                    if (v.IsObject())
                        ParseTimeZoneInfo(v, desc.timeZoneInfo);
                    continue;
                case kNamespaces:
                case kTags:
                    if (v.IsArray()) {
                        std::vector<std::string>& list = key == kNamespaces ? desc.namespaces : desc.tags;
                        // Elements that are not strings are dropped and the others kept, while
                        // ParseDescriptionJsonProperties refuses the whole list in that case.
                        for (const Value& e : v.GetArray()) {
                            if (e.IsString())
                                list.emplace_back(e.GetString(), e.GetStringLength());
                        }
                    }
                    continue;
                case kRelatesTo:
                    if (v.IsArray()) {
                        for (const Value& e : v.GetArray()) {
                            if (!e.IsObject())
                                continue;
                            // A missing format or topic stays empty and the entry is still added.
                            // This matches the writer, which leaves out empty parts.
                            RelatesToEntry entry;
                            auto format = e.FindMember("format");
                            if (format != e.MemberEnd() && format->value.IsString())
                                entry.format = format->value.GetString();
                            auto topic = e.FindMember("topic");
                            if (topic != e.MemberEnd() && topic->value.IsString())
                                entry.topic = topic->value.GetString();
                            desc.relatesTo.push_back(std::move(entry));
                        }
                    }
                    continue;
                default: break;
            }
            int group = -1;
            for (int g = 0; g < 3; ++g) {
                if (strcasecmp(name, groupNames[g]) == 0)
                    group = g;
            }
            const std::string memberName(it->name.GetString(), it->name.GetStringLength());
            // An object under a group name waits for the merge, and any other object is flattened
            // with the member name as prefix. Everything else becomes one property, including a
            // group name whose value is not an object. If a group occurs twice, the later object
            // replaces the earlier one.
            if (group >= 0 && v.IsObject())
                groups[group] = &v;
            else if (group < 0 && v.IsObject())
                FlattenObjectProperties(memberName, v, desc.properties);
            else
                desc.properties.emplace_back(memberName, JsonValueText(v));
        }
        for (const Value* group : groups) {
            if (group != nullptr)
                MergeGroupProperties(*group, desc.properties);
        }
        return Result();
    } catch (...) {
        return ResultFromCurrentException();
    }
}

// Returns the raw bytes of the file without looking at the JSON. An empty file is reported here as
// InvalidFormat, before a parser sees it, so the message can name the path.
ResultOr<std::string> ReadStreamDescriptionText(const std::string& path) {
    if (path.empty())
        return Invalid(ErrorCode::InvalidParameter, "Empty path.", QV_HERE);
    try {
        std::FILE* file = std::fopen(path.c_str(), "r");
        if (file == nullptr)
            return Result::FromCodeString(ErrorCode::AccessNotPermitted,
                                          "Could not open meta data file " + path + " for reading.", QV_HERE);
        std::string text;
        char chunk[4096];
        std::size_t got;
        // Reads until fread delivers nothing, so the size need not be known beforehand.
        while ((got = std::fread(chunk, 1, sizeof chunk, file)) > 0)
            text.append(chunk, got);
        std::fclose(file);
        if (text.empty())
            return Result::FromCodeString(ErrorCode::InvalidFormat, "Empty meta data file " + path, QV_HERE);
        return text;
    } catch (...) {
        return ResultFromCurrentException();
    }
}

// A failure to read returns at once and leaves the description untouched. For a parse error the
// rules of ParseStreamDescription hold.
Result ReadStreamDescriptionFile(const std::string& path, AlyStreamDesc& desc) {
    QV_TRY_ASSIGN(const std::string text, ReadStreamDescriptionText(path));
    return ParseStreamDescription(text.data(), text.size(), desc);
}

// Writes the core members first and the optional ones only if they differ from their unset value.
// The result is assigned at the very end, so a failure leaves the caller's text as it was.
Result StreamDescriptionText(const AlyStreamDesc& desc, std::string& text) {
    try {
        rapidjson::StringBuffer buffer;
        rapidjson::PrettyWriter<rapidjson::StringBuffer> w(buffer);
        w.SetIndent(' ', 4);
        w.StartObject();
        w.Key("source");
        WriteString(w, desc.source);
        w.Key("layout");
        WriteString(w, GuidText(desc.layout));
        w.Key("cycleTime");
        // This value and the event flag below come from DescriptionMembers, while
        // SerializeStreamDescription writes the plain fields. The two forms may therefore differ
        // for the same description.
        w.Uint(DescriptionMembers::CycleTime(desc));
        w.Key("dcTime");
        w.Bool(desc.dcTime);
        w.Key("isEvtBsdStream");
        w.Bool(DescriptionMembers::EventBasedFlag(desc));
        w.Key("dataSize");
        w.Uint(static_cast<std::uint32_t>(desc.dataSize));
        w.Key("systemId");
        WriteString(w, GuidText(desc.systemId));
        w.Key("samplesPerBuffer");
        w.Uint(static_cast<std::uint32_t>(desc.samplesPerBuffer));
        if (!desc.version.empty()) {
            w.Key("version");
            WriteString(w, desc.version);
        }
        if (!desc.fmtVersion.empty()) {
            w.Key("fmtVersion");
            WriteString(w, desc.fmtVersion);
        }
        if (desc.compWidth != 0) {
            w.Key("compWidth");
            w.Uint(static_cast<std::uint32_t>(desc.compWidth));
        }
        // INT64_MIN marks the field as unset. Zero and other negative values are written, although
        // CycleTimeNs does not use them as a cycle.
        if (desc.cycleTimeNs != INT64_MIN) {
            w.Key("cycleTimeNs");
            w.Int64(desc.cycleTimeNs);
        }
        if (desc.utcTimeOffs != 0.0f) {
            w.Key("utcTimeOffs");
            const std::string f = FloatText(desc.utcTimeOffs);
            // RawValue puts the text in as it stands, which keeps the digits chosen by FloatText;
            // the number writer of the library would format them in its own way.
            w.RawValue(f.data(), f.size(), f == "null" ? rapidjson::kNullType : rapidjson::kNumberType);
        }
        if (IsTimeZoneInfoSet(desc.timeZoneInfo)) {
            w.Key("timeZoneInfo");
            w.StartObject();
            WriteTimeZoneMembers(w, desc.timeZoneInfo, [](auto& out, const SystemTime& t) { WriteSystemTime(out, t); });
            w.EndObject();
        }
        // Zero stands for unset and is left out. The cast prints a negative value as unsigned, so
        // -1 appears as 4294967295, which Read32 turns back into -1.
        const std::pair<const char*, std::int32_t> counts[] = {{"filesInRingBuffer", desc.filesInRingBuffer},
                                                               {"buffersPerFile", desc.buffersPerFile},
                                                               {"uncompressedInterval", desc.uncompressedInterval},
                                                               {"level", desc.level},
                                                               {"blockSize", desc.blockSize},
                                                               {"blockCompression", desc.blockCompression}};
        for (const auto& [key, value] : counts) {
            if (value != 0) {
                w.Key(key);
                w.Uint(static_cast<std::uint32_t>(value));
            }
        }
        if (!desc.SystemIdAlias.empty()) {
            w.Key("SystemIdAlias");
            WriteString(w, desc.SystemIdAlias);
        }
        if (desc.streamType != StreamType::Invalid) {
            w.Key("streamType");
            w.String(StreamTypeName(desc.streamType));
        }
        if (!desc.namespaces.empty()) {
            w.Key("namespaces");
            w.StartArray();
            for (const std::string& s : desc.namespaces)
                WriteString(w, s);
            w.EndArray();
        }
        if (!desc.relatesTo.empty()) {
            w.Key("relatesTo");
            w.StartArray();
            for (const RelatesToEntry& e : desc.relatesTo) {
                w.StartObject();
                // An entry with both parts empty is still written as {}, so the number of entries
                // is the same after reading.
                if (!e.format.empty()) {
                    w.Key("format");
                    WriteString(w, e.format);
                }
                if (!e.topic.empty()) {
                    w.Key("topic");
                    WriteString(w, e.topic);
                }
                w.EndObject();
            }
            w.EndArray();
        }
        if (desc.indexMode != IndexMode::Equidistant) {
            // A mode without a name (read as a number) is written as that
            // number, so that it reads back as itself, not as Equidistant.
            w.Key("indexMode");
            if (static_cast<std::uint8_t>(desc.indexMode) <= static_cast<std::uint8_t>(IndexMode::Sequential))
                WriteString(w, ToString(desc.indexMode));
            else
                w.Uint(static_cast<std::uint8_t>(desc.indexMode));
        }
        if (!desc.tags.empty()) {
            w.Key("tags");
            w.StartArray();
            for (const std::string& s : desc.tags)
                WriteString(w, s);
            w.EndArray();
        }
        if (!desc.properties.empty()) {
            w.Key("metadata");
            w.StartObject();
            // A name the list holds more than once is written once, where it
            // first stands, with its last value: what a reader merges the
            // repeated members into, so the text reads back unchanged.
            std::unordered_map<std::string_view, const std::string*> lastValue;
            // The keys and pointers refer to strings inside desc.properties, so that list must not
            // change while the map is in use. Later entries overwrite earlier ones, which leaves
            // the last value for each name.
            for (const Cfg::Property& p : desc.properties)
                lastValue[p.Name] = &p.Value;
            for (const Cfg::Property& p : desc.properties) {
                auto last = lastValue.find(p.Name);
                if (last == lastValue.end() || last->second == nullptr)
                    continue;
                const std::string& value = *last->second;
                // Null marks the name as written, so its later occurrences are passed over. The
                // list a=1, b=2, a=3 gives a with 3 and then b with 2.
                last->second = nullptr;
                w.Key(p.Name.data(), static_cast<rapidjson::SizeType>(p.Name.size()));
                // Objects and arrays go in unquoted, as the reader turns them back into their JSON
                // text. Quoting them would make them plain strings for other readers of the file.
                if (IsJsonContainer(value))
                    w.RawValue(value.data(), value.size(), rapidjson::kObjectType);
                else
                    WriteString(w, value);
            }
            w.EndObject();
        }
        w.EndObject();
        text.assign(buffer.GetString(), buffer.GetSize());
        return Result();
    } catch (...) {
        return ResultFromCurrentException();
    }
}

// The whole text is built before the file is touched, so a description that cannot be written
// leaves an existing file as it was.
Result WriteStreamDescriptionFile(const std::string& path, const AlyStreamDesc& desc) {
    if (path.empty())
        return Invalid(ErrorCode::InvalidParameter, "Empty path.", QV_HERE);
    std::string text;
    QV_TRY(StreamDescriptionText(desc, text));
    Result written = ReplaceFileContent(path, text.data(), text.size());
    // Each failure to replace the file gets the same code, AccessNotPermitted; the actual reason
    // travels along as the cause.
    if (!written.IsOk())
        return Result::FromCodeStringCauseMove(ErrorCode::AccessNotPermitted,
                                               "Could not open " + path + " for writing.", std::move(written), QV_HERE);
    return Result();
}

namespace {

// Gives compact text such as ["a","b"]. The overloads here catch nothing themselves; an exception
// ends in the handler of SerializeStreamDescription.
Result JsonTextOf(const std::vector<std::string>& list, std::string& out) {
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> w(buffer);
    w.StartArray();
    for (const std::string& s : list)
        WriteString(w, s);
    w.EndArray();
    out.assign(buffer.GetString(), buffer.GetSize());
    return Result();
}

// Writes both members even when they are empty, unlike StreamDescriptionText, because
// ParseDescriptionJsonProperties refuses an entry that lacks one of them.
Result JsonTextOf(const std::vector<RelatesToEntry>& list, std::string& out) {
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> w(buffer);
    w.StartArray();
    for (const RelatesToEntry& e : list) {
        w.StartObject();
        w.Key("format");
        WriteString(w, e.format);
        w.Key("topic");
        WriteString(w, e.topic);
        w.EndObject();
    }
    w.EndArray();
    out.assign(buffer.GetString(), buffer.GetSize());
    return Result();
}

void CompactSystemTime(rapidjson::Writer<rapidjson::StringBuffer>& w, const SystemTime& t) {
    w.StartObject();
    w.Key("wYear");
    w.Uint(t.year);
    w.Key("wMonth");
    w.Uint(t.month);
    w.Key("wDay");
    w.Uint(t.day);
    w.Key("wDayOfWeek");
    w.Uint(t.dayOfWeek);
    w.Key("wHour");
    w.Uint(t.hour);
    w.Key("wMinute");
    w.Uint(t.minute);
    w.Key("wSecond");
    w.Uint(t.second);
    w.Key("wMilliseconds");
    w.Uint(t.milliseconds);
    w.EndObject();
}

// Adds dwOperationRange, taken from zoneState, which the JSON document form does not write and
// ParseTimeZoneInfo does not read.
Result JsonTextOf(const TimeZoneInfo& tz, std::string& out) {
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> w(buffer);
    w.StartObject();
    WriteTimeZoneMembers(w, tz, CompactSystemTime);
    w.Key("dwOperationRange");
    w.Uint(static_cast<std::uint32_t>(tz.zoneState));
    w.EndObject();
    out.assign(buffer.GetString(), buffer.GetSize());
    return Result();
}

}  // namespace

// Builds the property list in a fixed order, with the free properties last. The list must not be
// desc.properties itself, since it is emptied before those are copied. After an error it may be
// partly filled.
Result SerializeStreamDescription(const AlyStreamDesc& desc, Cfg::PropertyList& properties) {
    try {
        properties.clear();
        auto add = [&](const char* name, std::string value) { properties.emplace_back(name, std::move(value)); };
        add("source", desc.source);
        add("layout", GuidText(desc.layout));
        add("cycleTime", TextOf(desc.cycleTime));
        add("dcTime", desc.dcTime ? "true" : "false");
        add("isEvtBsdStream", desc.isEvtBsdStream ? "true" : "false");
        add("dataSize", TextOf(static_cast<std::uint32_t>(desc.dataSize)));
        add("systemId", GuidText(desc.systemId));
        add("samplesPerBuffer", TextOf(static_cast<std::uint32_t>(desc.samplesPerBuffer)));
        if (desc.compWidth != 0)
            add("compWidth", TextOf(static_cast<std::uint32_t>(desc.compWidth)));
        if (desc.cycleTimeNs != INT64_MIN)
            add("cycleTimeNs", TextOf(desc.cycleTimeNs));
        if (desc.utcTimeOffs != 0.0f) {
            char buffer[64];
            // Nine significant digits are enough to restore a float exactly, so 0.1f is written as
            // 0.100000001. The JSON form uses the shorter FloatText instead.
            std::snprintf(buffer, sizeof buffer, "%.9g", static_cast<double>(desc.utcTimeOffs));
            add("utcTimeOffs", buffer);
        }
        // Split from the second group because fmtVersion stands between them in the order of the
        // list.
        const std::pair<const char*, std::int32_t> counts1[] = {{"filesInRingBuffer", desc.filesInRingBuffer},
                                                                {"buffersPerFile", desc.buffersPerFile},
                                                                {"uncompressedInterval", desc.uncompressedInterval}};
        for (const auto& [key, value] : counts1) {
            if (value != 0)
                add(key, TextOf(static_cast<std::uint32_t>(value)));
        }
        if (!desc.fmtVersion.empty())
            add("fmtVersion", desc.fmtVersion);
        const std::pair<const char*, std::int32_t> counts2[] = {
            {"level", desc.level}, {"blockSize", desc.blockSize}, {"blockCompression", desc.blockCompression}};
        for (const auto& [key, value] : counts2) {
            if (value != 0)
                add(key, TextOf(static_cast<std::uint32_t>(value)));
        }
        if (!desc.version.empty())
            add("version", desc.version);
        if (!desc.SystemIdAlias.empty())
            add("SystemIdAlias", desc.SystemIdAlias);
        if (desc.streamType != StreamType::Invalid)
            add("streamType", StreamTypeName(desc.streamType));
        // Shared by the blocks below: JsonTextOf replaces its content each time, and add takes a
        // copy, so earlier properties are not affected.
        std::string json;
        if (!desc.namespaces.empty()) {
            Result r = JsonTextOf(desc.namespaces, json);
            if (!r.IsOk())
                return Result::AddContext(std::move(r), "Failed to serialize namespaces as json string.", QV_HERE);
            add("namespaces", json);
        }
        if (!desc.relatesTo.empty()) {
            Result r = JsonTextOf(desc.relatesTo, json);
            if (!r.IsOk())
                return Result::AddContext(std::move(r), "Failed to serialize relatesTo as json string.", QV_HERE);
            add("relatesTo", json);
        }
        if (!desc.tags.empty()) {
            Result r = JsonTextOf(desc.tags, json);
            if (!r.IsOk())
                return Result::AddContext(std::move(r), "Failed to serialize tags as json string.", QV_HERE);
            add("tags", json);
        }
        if (IsTimeZoneInfoSet(desc.timeZoneInfo)) {
            Result r = JsonTextOf(desc.timeZoneInfo, json);
            if (!r.IsOk())
                return Result::AddContext(std::move(r), "Failed to serialize timeZoneInfo as json string.", QV_HERE);
            add("timeZoneInfo", json);
        }
        if (desc.indexMode != IndexMode::Equidistant)
            add("indexMode", ToString(desc.indexMode));
        // Appended without comparing names, so a free property named like one of the fields above
        // appears as a second entry behind it.
        properties.insert(properties.end(), desc.properties.begin(), desc.properties.end());
        return Result();
    } catch (...) {
        return ResultFromCurrentException();
    }
}

// Reads back namespaces, relatesTo, tags, streamType and version, and looks at no other property.
// Lists are replaced here, not extended as in ParseStreamDescription. The steps run in order, so
// an error in tags leaves namespaces and relatesTo already updated.
Result ParseDescriptionJsonProperties(const Cfg::PropertyList& properties, AlyStreamDesc& desc) {
    try {
        auto shapeError = [](const char* key) {
            return Result::FromCodeString(ErrorCode::InvalidFormat,
                                          std::string("Failed to parse ") + key + " property as json.", QV_HERE);
        };
        auto readStrings = [&](const char* key, std::vector<std::string>& target) -> Result {
            const Cfg::Property* p = Cfg::FindProperty(properties, key);
            // A missing or empty property is no error and leaves the list as it is; to clear a
            // list the value has to be "[]".
            if (p == nullptr || p->Value.empty())
                return Result();
            rapidjson::Document document;
            std::string exactScratch;
            const std::string_view exactText = JsonTextForExactNumbers(p->Value.data(), p->Value.size(), exactScratch);
            document.Parse<rapidjson::kParseFullPrecisionFlag>(exactText.data(), exactText.size());

            if (document.HasParseError() || !document.IsArray())
                return shapeError(key);
            // Collected in a local list first, so one bad element leaves the target unchanged
            // instead of half filled. The list for relatesTo is handled in the same way.
            std::vector<std::string> list;
            for (const Value& e : document.GetArray()) {
                if (!e.IsString())
                    return shapeError(key);
                list.emplace_back(e.GetString(), e.GetStringLength());
            }
            target = std::move(list);
            return Result();
        };
        QV_TRY(readStrings("namespaces", desc.namespaces));
        if (const Cfg::Property* p = Cfg::FindProperty(properties, "relatesTo"); p != nullptr && !p->Value.empty()) {
            rapidjson::Document document;
            std::string exactScratch;
            const std::string_view exactText = JsonTextForExactNumbers(p->Value.data(), p->Value.size(), exactScratch);
            document.Parse<rapidjson::kParseFullPrecisionFlag>(exactText.data(), exactText.size());

            if (document.HasParseError() || !document.IsArray())
                return shapeError("relatesTo");
            std::vector<RelatesToEntry> list;
            for (const Value& e : document.GetArray()) {
                if (!e.IsObject())
                    return shapeError("relatesTo");
                auto format = e.FindMember("format");
                auto topic = e.FindMember("topic");
                // Both members must be present and be strings, although either may be empty.
                // JsonTextOf writes entries in just this shape.
                if (format == e.MemberEnd() || !format->value.IsString() || topic == e.MemberEnd() ||
                    !topic->value.IsString())
                    return shapeError("relatesTo");
                list.push_back(RelatesToEntry{format->value.GetString(), topic->value.GetString()});
            }
            desc.relatesTo = std::move(list);
        }
        QV_TRY(readStrings("tags", desc.tags));
        // Unlike the lists, an empty value counts here: it sets the type to Invalid, and below it
        // clears the version. Only a missing property leaves the field alone.
        if (const Cfg::Property* p = Cfg::FindProperty(properties, "streamType"))
            desc.streamType = ParseStreamType(p->Value);
        if (const Cfg::Property* p = Cfg::FindProperty(properties, "version"))
            desc.version = p->Value;
        return Result();
    } catch (...) {
        return ResultFromCurrentException();
    }
}

}  // namespace QvMeasSrv
