// The compact JSON forms of a stream description and of the device messages,
// written through a JsonSaxWriter; the MQTT stream writer publishes
// descriptions this way. Each operation stops at the first failing writer
// call and returns it; what was written before stays in the document.
#pragma once

#include <string>

#include "measlib/foundation/result.h"
#include "measlib/model/config_records.h"
#include "measlib/model/json_writer.h"
#include "measlib/stream/aly_stream_desc.h"

namespace QvMeasSrv {

// The device status of the MQTT services' status messages.
struct DeviceStatus {
    bool Online = false;
    std::string Timestamp;
    std::string SystemIdAlias;
};

// The eight core members.
Result WriteCoreDescriptionJson(JsonSaxWriter& writer, const AlyStreamDesc& desc);
// The description members; with `whole` the writer is reset first and the
// members are enclosed in an object.
Result WriteStreamDescriptionJson(JsonSaxWriter& writer, const AlyStreamDesc& desc, bool whole);
// The property `name`, whose text must be JSON, as a raw member (an object
// value, or an array value with `asArray`); nothing when the list has no such
// property or its text is empty.
Result WritePropertyJson(JsonSaxWriter& writer, const Cfg::PropertyList& properties, const char* name, bool asArray);
// "LoggerProps", "StreamProps", "RTLogProps", "metadata" (objects), then
// "namespaces", "relatesTo", "tags" (arrays).
Result WriteStreamPropertyGroups(JsonSaxWriter& writer, const Cfg::PropertyList& properties);
// "DeviceInfo", "Location", "DeviceProps" (objects).
Result WriteDevicePropertyGroups(JsonSaxWriter& writer, const Cfg::PropertyList& properties);
// Whole documents.
Result WriteStreamDescriptionMessage(JsonSaxWriter& writer, const AlyStreamDesc& desc,
                                     const Cfg::PropertyList& properties);
Result WriteDeviceInfoMessage(JsonSaxWriter& writer, const Cfg::PropertyList& properties);
Result WriteDeviceStatusMessage(JsonSaxWriter& writer, const DeviceStatus& status, const Cfg::PropertyList& properties);

}  // namespace QvMeasSrv
