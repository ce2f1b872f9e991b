/*
 * Builds JSON text for stream descriptions, device information and device status by driving a
 * JsonSaxWriter. Fixed members come from typed structs, while free-form groups are spliced in from
 * a property list whose values already hold JSON. The message functions reset the writer, open an
 * object, add members and close it; the helpers beneath them assume an object is already open.
 * Failures travel back as a Result, and functions with a catch block turn exceptions into one too.
 * After a failure the writer may hold a partial document, so its content is usable only when the
 * call succeeded.
 */
#include "measlib/stream/aly_stream_messages.h"

#include "measlib/foundation/error_conversions.h"
#include "measlib/foundation/value_text.h"
#include "measlib/model/xml_json.h"
#include "description_members.h"

namespace QvMeasSrv {

namespace {

// Cannot report failure: if the conversion fails, the zero GUID text stands in, so the caller
// still has a string to write.
std::string MessageGuidText(const GUID& guid) {
    std::string text;
    if (!GuidToString(guid, text).IsOk())
        text = "00000000-0000-0000-0000-000000000000";
    return text;
}

// Writes the key even for an empty list, giving an empty array; callers that want the member left
// out must test for emptiness first.
Result Strings(JsonSaxWriter& w, const char* key, const std::vector<std::string>& list) {
    QV_TRY(w.Key(key));
    QV_TRY(w.StartArray());
    for (const std::string& s : list)
        QV_TRY(w.String(s.data(), static_cast<std::uint32_t>(s.size())));
    return w.EndArray();
}

// Adds the core members, then only those optional members that differ from their unset value, so a
// reader must treat a missing key as that default. It neither opens nor closes the object and
// catches nothing itself; its callers hold the try block.
Result Members(JsonSaxWriter& w, const AlyStreamDesc& desc) {
    QV_TRY(WriteCoreDescriptionJson(w, desc));
    if (!desc.version.empty())
        QV_TRY(w.AddString("version", desc.version.data(), static_cast<std::uint32_t>(desc.version.size())));
    if (!desc.fmtVersion.empty())
        QV_TRY(w.AddString("fmtVersion", desc.fmtVersion.data(), static_cast<std::uint32_t>(desc.fmtVersion.size())));
    if (desc.compWidth != 0) {
        QV_TRY(w.Key("compWidth"));
        QV_TRY(w.Uint(static_cast<std::uint32_t>(desc.compWidth)));
    }
    // Unset is INT64_MIN here rather than 0, so a cycle time of 0 is still written.
    if (desc.cycleTimeNs != INT64_MIN) {
        QV_TRY(w.Key("cycleTimeNs"));
        QV_TRY(w.Int64(desc.cycleTimeNs));
    }
    if (desc.utcTimeOffs != 0.0f) {
        QV_TRY(w.Key("utcTimeOffs"));
        QV_TRY(w.Float(desc.utcTimeOffs));
    }
    if (IsTimeZoneInfoSet(desc.timeZoneInfo))
        QV_TRY(w.AddTimeZone("timeZoneInfo", desc.timeZoneInfo));
    // These counters share one rule: zero means leave out. With level 0 and blockSize 4096, for
    // example, only "blockSize":4096 appears. A new counter with the same rule needs just another
    // row.
    const std::pair<const char*, std::int32_t> counts[] = {{"filesInRingBuffer", desc.filesInRingBuffer},
                                                           {"buffersPerFile", desc.buffersPerFile},
                                                           {"uncompressedInterval", desc.uncompressedInterval},
                                                           {"level", desc.level},
                                                           {"blockSize", desc.blockSize},
                                                           {"blockCompression", desc.blockCompression}};
    for (const auto& [key, value] : counts) {
        if (value != 0) {
            QV_TRY(w.Key(key));
            QV_TRY(w.Uint(static_cast<std::uint32_t>(value)));
        }
    }
    if (!desc.SystemIdAlias.empty())
        QV_TRY(w.AddString("SystemIdAlias", desc.SystemIdAlias.data(),
                           static_cast<std::uint32_t>(desc.SystemIdAlias.size())));
    if (desc.streamType != StreamType::Invalid)
        QV_TRY(w.AddString("streamType", StreamTypeName(desc.streamType)));
    if (!desc.namespaces.empty())
        QV_TRY(Strings(w, "namespaces", desc.namespaces));
    if (!desc.relatesTo.empty()) {
        QV_TRY(w.Key("relatesTo"));
        QV_TRY(w.StartArray());
        for (const RelatesToEntry& e : desc.relatesTo) {
            // An entry with neither format nor topic still yields {}, which keeps the array as
            // long as relatesTo.
            QV_TRY(w.StartObject());
            if (!e.format.empty())
                QV_TRY(w.AddString("format", e.format.data(), static_cast<std::uint32_t>(e.format.size())));
            if (!e.topic.empty())
                QV_TRY(w.AddString("topic", e.topic.data(), static_cast<std::uint32_t>(e.topic.size())));
            QV_TRY(w.EndObject());
        }
        QV_TRY(w.EndArray());
    }
    // Equidistant is the implied default; a reader finding no indexMode has to assume it.
    if (desc.indexMode != IndexMode::Equidistant) {
        // Held in a local so that the pointer and the length passed below come from the same live
        // string.
        const std::string mode = ToString(desc.indexMode);
        QV_TRY(w.AddString("indexMode", mode.data(), static_cast<std::uint32_t>(mode.size())));
    }
    if (!desc.tags.empty())
        QV_TRY(Strings(w, "tags", desc.tags));
    return Result();
}

}  // namespace

// Unlike the optional members, these are written whatever their value, including zero and false.
// The caller must have an object open, and the order of the calls is the order of the keys in the
// output.
Result WriteCoreDescriptionJson(JsonSaxWriter& w, const AlyStreamDesc& desc) {
    try {
        QV_TRY(w.AddString("source", desc.source.data(), static_cast<std::uint32_t>(desc.source.size())));
        // The temporary string lives until the end of the full expression, so its c_str() stays
        // valid during the AddString call.
        QV_TRY(w.AddString("layout", MessageGuidText(desc.layout).c_str()));
        QV_TRY(w.Key("cycleTime"));
        QV_TRY(w.Uint(DescriptionMembers::CycleTime(desc)));
        QV_TRY(w.AddBool("dcTime", desc.dcTime));
        QV_TRY(w.AddBool("isEvtBsdStream", DescriptionMembers::EventBasedFlag(desc)));
        QV_TRY(w.Key("dataSize"));
        QV_TRY(w.Uint(static_cast<std::uint32_t>(desc.dataSize)));
        QV_TRY(w.AddString("systemId", MessageGuidText(desc.systemId).c_str()));
        QV_TRY(w.Key("samplesPerBuffer"));
        return w.Uint(static_cast<std::uint32_t>(desc.samplesPerBuffer));
    } catch (...) {
        return ResultFromCurrentException();
    }
}

// With whole set, the writer is reset and receives a complete object. Without it, the members are
// appended to an object the caller has already opened and must close, and earlier output is kept
// because Reset is skipped.
Result WriteStreamDescriptionJson(JsonSaxWriter& w, const AlyStreamDesc& desc, bool whole) {
    try {
        if (whole) {
            QV_TRY(w.Reset());
            QV_TRY(w.StartObject());
        }
        QV_TRY(Members(w, desc));
        if (whole)
            return w.EndObject();
        return Result();
    } catch (...) {
        return ResultFromCurrentException();
    }
}

// Copies one property into the open object as raw JSON under its own name. A property that is
// absent or empty is skipped and counts as success. The value must already be JSON text, so a
// plain string needs its own quotes: "abc" with quotes passes, bare abc does not.
Result WritePropertyJson(JsonSaxWriter& w, const Cfg::PropertyList& properties, const char* name, bool asArray) {
    try {
        const Cfg::Property* p = Cfg::FindProperty(properties, name);
        if (p == nullptr || p->Value.empty())
            return Result();
        // Validation comes before the key, so a rejected value does not leave a key without a
        // value in the output.
        QV_TRY(ValidateJson(p->Value.data(), p->Value.size()));
        QV_TRY(w.Key(name));
        return asArray ? w.RawArray(p->Value.c_str()) : w.RawValue(p->Value.c_str());
    } catch (...) {
        return ResultFromCurrentException();
    }
}

// The two loops differ only in the last argument: the first group is written through RawValue, the
// second through RawArray. A new name belongs in the loop that matches its JSON shape. The first
// invalid property ends the run, leaving earlier groups already written.
Result WriteStreamPropertyGroups(JsonSaxWriter& w, const Cfg::PropertyList& properties) {
    for (const char* group : {"LoggerProps", "StreamProps", "RTLogProps", "metadata"})
        QV_TRY(WritePropertyJson(w, properties, group, false));
    for (const char* group : {"namespaces", "relatesTo", "tags"})
        QV_TRY(WritePropertyJson(w, properties, group, true));
    return Result();
}

Result WriteDevicePropertyGroups(JsonSaxWriter& w, const Cfg::PropertyList& properties) {
    for (const char* group : {"DeviceInfo", "Location", "DeviceProps"})
        QV_TRY(WritePropertyJson(w, properties, group, false));
    return Result();
}

// Members taken from the description come first, followed by the property groups, all at the same
// level of one object.
Result WriteStreamDescriptionMessage(JsonSaxWriter& w, const AlyStreamDesc& desc, const Cfg::PropertyList& properties) {
    try {
        QV_TRY(w.Reset());
        QV_TRY(w.StartObject());
        QV_TRY(Members(w, desc));
        QV_TRY(WriteStreamPropertyGroups(w, properties));
        return w.EndObject();
    } catch (...) {
        return ResultFromCurrentException();
    }
}

// If none of the device groups is set, the result is still a valid message: an empty object.
Result WriteDeviceInfoMessage(JsonSaxWriter& w, const Cfg::PropertyList& properties) {
    try {
        QV_TRY(w.Reset());
        QV_TRY(w.StartObject());
        QV_TRY(WriteDevicePropertyGroups(w, properties));
        return w.EndObject();
    } catch (...) {
        return ResultFromCurrentException();
    }
}

Result WriteDeviceStatusMessage(JsonSaxWriter& w, const DeviceStatus& status, const Cfg::PropertyList& properties) {
    try {
        QV_TRY(w.Reset());
        QV_TRY(w.StartObject());
        if (!status.Timestamp.empty())
            QV_TRY(
                w.AddString("Timestamp", status.Timestamp.data(), static_cast<std::uint32_t>(status.Timestamp.size())));
        // Written even when false, so an offline device is stated explicitly, whereas an empty
        // timestamp or alias is simply left out.
        QV_TRY(w.AddBool("Online", status.Online));
        if (!status.SystemIdAlias.empty())
            QV_TRY(w.AddString("SystemIdAlias", status.SystemIdAlias.data(),
                               static_cast<std::uint32_t>(status.SystemIdAlias.size())));
        QV_TRY(WriteDevicePropertyGroups(w, properties));
        return w.EndObject();
    } catch (...) {
        return ResultFromCurrentException();
    }
}

}  // namespace QvMeasSrv
