// Configuration of the PLC runtime simulator, read from a JSON file.
//
// Every error names the file, the key (as a path such as
// targets[0].symbols[2].type) and what is wrong with it.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/proto/vrl.h"

namespace qvrt::sim {

struct AttributeConfig {
  std::string name;
  std::string value;
};

// Value generator of a symbol, evaluated every task cycle.
struct GeneratorConfig {
  std::string kind;  // "" (none), const, counter, ramp, sine, toggle, random, copy
  double value = 0;  // const
  double step = 1;   // counter
  double min = 0;
  double max = 100;
  double periodS = 10;  // ramp, sine, toggle
  std::string source;   // copy: the symbol to copy from
};

struct SymbolConfig {
  std::string name;
  std::string type;
  std::string comment;
  std::optional<std::uint32_t> group;
  std::optional<std::uint32_t> offset;
  std::string valueJson;  // initial value as JSON text; empty: zero bytes
  bool readOnly = false;
  std::vector<AttributeConfig> attributes;
  GeneratorConfig sim;
  std::string where;  // key path, for messages
};

struct ParamConfig {
  std::string name;
  std::string type;
  std::string comment;
  std::uint32_t dir = 1;  // 1 in, 2 out, 3 in-out
  std::uint16_t lengthIs = 0;
  std::string where;
};

// What a PLC method does when called.
struct MethodImplConfig {
  std::string kind = "return";  // echo, add, setSymbol, return, fail, alarmCallback
  std::string symbol;           // setSymbol: the symbol to write ("{this}" is the instance path)
  std::string from;             // setSymbol: the input parameter to take the value from
  std::string valueJson;        // return: the return value
  std::uint32_t error = 0x700;  // fail: the KPW error answered
  // alarmCallback: the alarm JSON the PLC code then sends to the server's
  // alarm port (as PLC code that acknowledges its alarm does); none when empty.
  std::string alarmJson;
};

struct MethodConfig {
  std::string name;
  std::string returnType;  // required
  std::string comment;
  std::vector<ParamConfig> params;
  MethodImplConfig impl;
  std::string where;
};

struct MemberConfig {
  std::string name;
  std::string type;
  std::string comment;
  std::optional<std::uint32_t> offset;
  std::vector<AttributeConfig> attributes;
  std::string where;
};

struct TypeConfig {
  std::string name;
  std::string comment;
  std::vector<MemberConfig> members;
  std::vector<MethodConfig> methods;
  std::string where;
};

// A PLC job: an object at `path` offering Start, CheckState and Abort.
struct JobConfig {
  std::string path;
  std::uint32_t durationMs = 1000;
  std::vector<ParamConfig> inputs;  // inputs of Start
  struct Result {
    std::string type;
    std::string valueJson;
  };
  std::vector<Result> results;  // returned by CheckState once finished
  std::string where;
};

struct TargetConfig {
  std::string name;
  std::uint16_t port = 851;
  std::optional<std::array<std::uint16_t, 3>> version;  // default: the system's
  std::uint32_t cycleMs = 10;
  std::map<std::uint32_t, std::uint32_t> areas;  // index group -> bytes
  std::vector<SymbolConfig> symbols;
  std::vector<JobConfig> jobs;
  std::uint16_t state = 5;  // KPW state at start: 5 RUN, 6 STOP, 15 CONFIG
  std::string where;
};

struct RemoteSystemConfig {
  std::string name;
  proto::NetId netId;
  std::string address;
  std::vector<std::string> targets;  // names of targets that run on this system
  std::string where;
};

// A call the simulated PLC makes to the server's own KPW port.
// A condition on a PLC symbol, such as "MAIN.rTemperature > 90".
struct SymbolCondition {
  std::string symbol;
  std::string op;  // >, >=, <, <=, ==, !=
  double value = 0;
};

struct ServerCallConfig {
  std::uint32_t everyMs = 0;  // repeat interval; 0: once
  std::uint32_t atMs = 0;     // first call after start
  // "when": sent each time the condition on the calling target's symbol
  // becomes true (checked every 100 ms) instead of on a timer.
  std::optional<SymbolCondition> when;
  std::string kind;  // logbook, alarm, serviceLevel, restart, shutdown, serverInfo
  std::string from;  // the calling target; default the first local target
  // logbook
  std::uint32_t eventKind = 0x100;
  std::string namespaceUri;
  std::string nodeId;
  std::string sourceName;
  std::string locale;
  std::string message;
  std::uint16_t severity = 500;
  std::int32_t eventOriginator = 0;
  std::int32_t jobCycleCounter = 0;
  // alarm: the JSON text sent as it is
  std::string alarmJson;
  // serviceLevel
  std::uint8_t serviceLevel = 255;
  std::string where;
};

// A message of the simulated event logger.
struct EventLogMessageConfig {
  std::uint32_t eventId = 0;
  std::string source;  // source name
  std::uint32_t sourceId = 0;
  std::string text;
  std::uint32_t severity = 1;                              // 0 verbose, 1 info, 2 warning, 3 error, 4 critical
  std::optional<std::array<std::uint8_t, 16>> eventClass;  // GUID, memory layout
  std::optional<std::array<std::uint8_t, 16>> sourceGuid;
  std::optional<std::string> json;  // JSON attributes, as text
  std::string where;
};

// An alarm of the simulated event logger. Alarms with the same event class,
// event id, source GUID, source name and source id are one alarm.
struct EventLogAlarmConfig : EventLogMessageConfig {
  std::string secondText;
  bool confirm = true;  // the alarm waits for a confirmation once raised
};

// Raises `alarm` while `symbol op value` holds on `target`, clears it after.
struct EventLogRuleConfig {
  std::string target;  // default: the first target of the local system
  std::string symbol;
  std::string op;  // >, >=, <, <=, ==, !=
  double value = 0;
  EventLogAlarmConfig alarm;
  bool removeWhenCleared = true;  // a cleared alarm leaves the logger once nothing waits for confirmation
  std::string where;
};

// A message or an alarm the logger produces on a timer.
struct EventLogScriptConfig {
  std::uint32_t everyMs = 0;  // repeat interval; 0: once
  std::uint32_t atMs = 0;     // first time after start
  std::optional<EventLogMessageConfig> message;
  std::optional<EventLogAlarmConfig> alarm;
  std::uint32_t clearAfterMs = 0;  // alarm: cleared this long after it was raised; 0: stays raised
  bool removeWhenCleared = true;
  std::string where;
};

// The event logger of the local system (port 110).
struct EventLoggerConfig {
  std::vector<EventLogRuleConfig> rules;
  std::vector<EventLogScriptConfig> scripts;
};

// The runtime's PubSub driver ("pubsub"): served on port 10 of the local
// system and on the driver object's port 65535.
struct PubSubDriverConfig {
  std::uint8_t mode = 0;                // 1: the driver takes configurations from the server
  std::vector<std::string> namespaces;  // namespace URIs of the driver's configuration
  std::uint32_t objectId = 0x03130101;  // the driver object's id, named by the system service
  std::string where;
};

struct Config {
  std::string file;  // shown in messages
  proto::NetId netId{{172, 16, 17, 18, 1, 1}};
  std::string unixPath;  // router socket; empty: none
  std::string tcp;       // "127.0.0.1:<port>"; empty: none
  std::array<std::uint16_t, 3> systemVersion{3, 1, 4024};
  std::array<std::uint8_t, 16> systemId{};
  std::vector<RemoteSystemConfig> remoteSystems;
  std::vector<TypeConfig> types;
  std::vector<TargetConfig> targets;
  std::vector<ServerCallConfig> serverCalls;
  EventLoggerConfig eventLogger;
  std::optional<PubSubDriverConfig> pubsub;  // absent: the runtime has no PubSub driver
};

// Reads and checks the file. On failure nullopt and the message.
std::optional<Config> LoadConfig(const std::string& path, std::string* error);
// The same for a JSON text; `fileName` is used in messages.
std::optional<Config> ParseConfig(std::string_view json, const std::string& fileName, std::string* error);

}  // namespace qvrt::sim
