// Events and alarms that PLC code describes in JSON.
#pragma once

#include <rapidjson/document.h>

#include <string>

#include "server/alarms/ky_ua_dynamic_alarm.h"
#include "server/platform/shared_ptr.h"

class NodeManagerRoot;
class ServerManager;

// An event of any event type the address space knows, with its base fields
// and custom fields ("baseEventData", "customEventData"); send false only
// checks the description and fills the cached event data. True when the
// description was complete (and the event sent when asked).
bool FireDynamicEventFromJson(std::string& json, ServerManager* serverManager, bool send);
bool FireDynamicEventFromJson(const rapidjson::Value& json, ServerManager* serverManager, bool send);

// A run-time alarm from its JSON description ("baseData", "customData",
// "callback"); true with the fired event's EventId in id (when given).
bool FireDynamicAlarmFromJson(const rapidjson::Value& json, ServerManager* serverManager, bool flag, UaByteString* id);

// The leaf fields of a structured value as alarm properties below path.
bool setStructSubItems(const std::string& path, const rapidjson::Value& object, _shared_ptr<CKyUaDynamicAlarm> alarm,
                       NodeManagerRoot* root);
// An array value ("uaType", "value", optional "dimensions") as the property at path.
bool setArray(const std::string& path, const rapidjson::Value& object, _shared_ptr<CKyUaDynamicAlarm> alarm,
              NodeManagerRoot* root);
