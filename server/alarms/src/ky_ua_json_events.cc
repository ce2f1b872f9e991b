// Events and alarms that PLC code describes in JSON: FireDynamicEventFromJson
// (events of any event type with custom fields), FireDynamicAlarmFromJson
// (run-time alarms), and the structured and array values of alarm fields.
#include <rapidjson/document.h>
#include <rapidjson/error/en.h>
#include <rapidjson/reader.h>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <list>
#include <vector>

#include "opcua/base/uatrace.h"
#include "opcua/server/nodemanagerroot.h"
#include "opcua/server/servermanager.h"
#include "server/alarms/ky_ua_alarm_callback.h"
#include "server/alarms/ky_ua_dynamic_alarm.h"
#include "server/alarms/ky_ua_event_data.h"
#include "server/alarms/ky_ua_json_events.h"
#include "server/base/json_ua_values.h"
#include "server/platform/ua_helpers.h"

namespace {

// The arguments reach a printf-style function, so strings have to be passed as char pointers, not
// as std::string.
template <typename... A>
void traceJsonError(const char* format, A... args) {
  if (UaTrace::getTraceLevel() >= UaTrace::Errors) SrvT::sError(format, args...);
}

// Goes through "%s" so that a percent sign in the text is not taken for a format. Being no
// template, this overload is chosen for calls with a single argument.
void traceJsonError(const char* text) {
  if (UaTrace::getTraceLevel() >= UaTrace::Errors) SrvT::sError("%s", text);
}

// Texts PLC code sends become OPC UA strings: valid UTF-8 (checked while
// parsing) of at most this many bytes each.
constexpr rapidjson::SizeType kMaxJsonText = 65536;
// Encoding validation turns malformed UTF-8 into a parse error. The iterative flag makes the
// reader keep its nesting on its own heap stack, so deeply nested input does not use up the call
// stack while parsing.
constexpr unsigned kParseFlags = rapidjson::kParseValidateEncodingFlag | rapidjson::kParseIterativeFlag;

// True when no member name and no string value is longer than kMaxJsonText.
bool TextsBounded(const rapidjson::Value& root) {
  // An explicit stack instead of recursion, for the same reason as the iterative parse flag. The
  // pointers lead into the parsed document, which is not changed during the walk.
  std::vector<const rapidjson::Value*> open{&root};
  while (!open.empty()) {
    const rapidjson::Value* v = open.back();
    open.pop_back();
    // The limit itself is allowed: 65536 bytes pass, 65537 do not. The length is counted in bytes,
    // so characters outside ASCII count more than once.
    if (v->IsString() && v->GetStringLength() > kMaxJsonText) return false;
    if (v->IsArray())
      for (const auto& e : v->GetArray()) open.push_back(&e);
    if (v->IsObject())
      for (const auto& m : v->GetObject()) {
        // Names need their own check because just the member values go on the stack.
        if (m.name.GetStringLength() > kMaxJsonText) return false;
        open.push_back(&m.value);
      }
  }
  return true;
}

// Forwards a parse to the document with each number read from its text as
// std::from_chars reads it: correctly rounded and whatever the process locale
// (rapidjson's own reading of reals is not correctly rounded, and its correctly
// rounded mode reads zeros written with an exponent as large numbers).
class ExactNumbersHandler : public rapidjson::BaseReaderHandler<rapidjson::UTF8<>, ExactNumbersHandler> {
 public:
  // Keeps a reference, so the document must outlive the handler.
  explicit ExactNumbersHandler(rapidjson::Document& doc) : doc_(doc) {}
  // The base class sends every callback not overridden here to Default. Returning false ends the
  // parse, so a number arriving by another way than RawNumber would be an error and not a silently
  // different value.
  bool Default() { return false; }
  bool Null() { return doc_.Null(); }
  bool Bool(bool b) { return doc_.Bool(b); }
  bool String(const char* s, rapidjson::SizeType n, bool copy) { return doc_.String(s, n, copy); }
  bool Key(const char* s, rapidjson::SizeType n, bool copy) { return doc_.Key(s, n, copy); }
  bool StartObject() { return doc_.StartObject(); }
  bool EndObject(rapidjson::SizeType n) { return doc_.EndObject(n); }
  bool StartArray() { return doc_.StartArray(); }
  bool EndArray(rapidjson::SizeType n) { return doc_.EndArray(n); }
  // The reader has checked the number's form.
  bool RawNumber(const char* s, rapidjson::SizeType n, bool) {
    // Called for each number because ParsePlcJson sets the numbers-as-strings flag. The text is
    // bounded by n, so the end pointer is used throughout and no terminator is expected.
    const char* end = s + n;
    // The spelling decides the kind: 5 becomes an integer, 5.0 and 5e0 become reals. That matters
    // later, as IsInt and IsUint are false for a real, so a uaType of 12.0 is refused.
    if (std::find_if(s, end, [](char c) { return c == '.' || c == 'e' || c == 'E'; }) == end) {
      // An integer, in the widest integer type that holds it (as the reader
      // itself gives it), else as a real.
      if (*s == '-') {
        std::int64_t i = 0;
        // rapidjson also marks the value with the narrower integer types that hold it, so 5 still
        // answers true to IsInt and IsUint.
        if (std::from_chars(s, end, i).ec == std::errc()) return doc_.Int64(i);
      } else {
        std::uint64_t u = 0;
        // 18446744073709551615 still fits here. One more does not, and the number falls through to
        // be read as a double of about 1.8e19.
        if (std::from_chars(s, end, u).ec == std::errc()) return doc_.Uint64(u);
      }
    }
    double d = 0;
    // from_chars reports the same out-of-range error for too large and too small and leaves d
    // unchanged, so the text has to be examined to tell the two apart.
    const std::from_chars_result r = std::from_chars(s, end, d);
    if (r.ec == std::errc::result_out_of_range) {
      // Too small for a double reads as a zero of its sign; too large is
      // refused, as the reader refuses it.
      if (MagnitudeAboveOne(s, end)) return false;
      d = *s == '-' ? -0.0 : 0.0;
    } else if (r.ec != std::errc() || r.ptr != end) {
      return false;
    }
    return doc_.Double(d);
  }

 private:
  // Whether a number's text (of the JSON form) is 1 or more in magnitude.
  static bool MagnitudeAboveOne(const char* s, const char* end) {
    // Works on the text alone: it finds the position of the first nonzero digit and shifts it by
    // the exponent. It is needed just for numbers that from_chars could not represent, so an exact
    // comparison with 1 is enough to separate huge from tiny.
    if (*s == '-') ++s;
    const char* mantissaEnd = std::find_if(s, end, [](char c) { return c == 'e' || c == 'E'; });
    long exponent = 0;
    if (mantissaEnd != end) {
      const char* e = mantissaEnd + 1;
      // from_chars accepts a leading minus but no plus, so the plus is skipped by hand.
      if (e != end && *e == '+') ++e;
      // An exponent that does not fit a long is replaced by a large one of the same sign; just its
      // direction matters for the result.
      if (std::from_chars(e, end, exponent).ec != std::errc()) exponent = *e == '-' ? -1000000 : 1000000;
    }
    // Where the first digit that is not 0 stands against the decimal point.
    long integerDigits = 0;
    bool seenPoint = false;
    long leadingFractionZeros = 0;
    for (const char* c = s; c != mantissaEnd; ++c) {
      if (*c == '.') {
        seenPoint = true;
      } else if (!seenPoint) {
        // Leading zeros are not counted, so 0 gives 0 integer digits and 120 gives 3.
        if (integerDigits > 0 || *c != '0') ++integerDigits;
      } else if (integerDigits == 0) {
        // 0.001e3 has two zeros after the point and exponent 3; 3 > 2, so it is at least 1
        // (exactly 1). With e2 the value is 0.1, and 2 > 2 is false.
        if (*c != '0') return exponent > leadingFractionZeros;
        ++leadingFractionZeros;
      }
    }
    // 12e-1 has two integer digits, 2 - 1 = 1, so it is above 1 (1.2). 12e-2 gives 0 and is below
    // (0.12). A number whose digits are all zero ends here with false.
    return integerDigits > 0 && integerDigits + exponent > 0;
  }

  rapidjson::Document& doc_;
};

// Parses a JSON text from PLC code; false (traced) when it is no valid JSON
// in UTF-8 or holds a text that is too long.
bool ParsePlcJson(const std::string& json, rapidjson::Document& doc, const char* function) {
  // Declared outside the generator so that its error state can still be read after Populate has
  // returned.
  rapidjson::Reader reader;
  // Populate takes over the parsed tree when this returns true. On false the document keeps its
  // earlier value, which the callers do not use after a failed parse.
  auto generator = [&](rapidjson::Document& target) {
    ExactNumbersHandler handler(target);
    rapidjson::StringStream stream(json.c_str());
    // A refusal by the handler, such as a number that is too large, also counts as a parse error,
    // so HasParseError covers both bad syntax and refused values.
    reader.Parse<kParseFlags | rapidjson::kParseNumbersAsStringsFlag>(stream, handler);
    return !reader.HasParseError();
  };
  doc.Populate(generator);
  if (reader.HasParseError()) {
    traceJsonError("%s::Failed to send event. Received invalid JsonData", function);
    return false;
  }
  // Runs after a successful parse, since it walks the finished tree. The length limit is therefore
  // not applied by the reader itself.
  if (!TextsBounded(doc)) {
    traceJsonError("%s::Failed to send event. A text is longer than %u bytes", function, unsigned(kMaxJsonText));
    return false;
  }
  return true;
}

// Releases a node reference at the end of a scope.
struct NodeRef {
  // Filled through its address or by assignment with a node whose reference the holder then owns;
  // null is allowed. Do not copy a filled NodeRef, as both copies would release the same
  // reference.
  UaNode* node = nullptr;
  ~NodeRef() {
    if (node) node->releaseReference();
  }
};

// The event form of a typed value (customEventData).
bool eventFormValue(const rapidjson::Value& v, const std::string& name, UaVariant& out) {
  // A plain JSON value takes the type JsonValueToVariant picks. An object must name its type, as
  // in {"uaType": 12, "value": "abc"}, and other objects are refused, so nested structures are not
  // possible in customEventData.
  if (!v.IsObject()) {
    if (JsonValueToVariant(v, out).isBad()) {
      traceJsonError("FireDynamicEventFromJson::JSonValueToVariant failed on %s", name.c_str());
      return false;
    }
    return true;
  }
  auto type = v.FindMember("uaType");
  auto value = v.FindMember("value");
  if (type == v.MemberEnd() || value == v.MemberEnd()) {
    traceJsonError("Value of '%s' is missing mandatory fields (uaType or value)", name.c_str());
    return false;
  }
  if (!type->value.IsUint()) {
    traceJsonError("Error parsing value of'%s'. uaType is not of type Uint ", name.c_str());
    return false;
  }
  const unsigned t = type->value.GetUint();
  const rapidjson::Value& x = value->value;
  // Range, like EUInformation below, is a structure and no built-in type, so changeType at the end
  // could not produce it and it gets its own branch. Both limits must be numbers; integers are
  // accepted and widened to double.
  if (t == OpcUaId_Range) {
    auto lo = x.IsObject() ? x.FindMember("low") : x.MemberEnd();
    auto hi = x.IsObject() ? x.FindMember("high") : x.MemberEnd();
    if (!x.IsObject() || lo == x.MemberEnd() || hi == x.MemberEnd() || !lo->value.IsNumber() || !hi->value.IsNumber()) {
      traceJsonError("Error parsing value of'%s'. uaType is OpcUaId_Range but has invalid/missing fields",
                     name.c_str());
      return false;
    }
    UaRange(lo->value.GetDouble(), hi->value.GetDouble()).toVariant(out);
    return true;
  }
  if (t == OpcUaId_LocalizedText) {
    // A bare string is the short form and sets just the text. The object form needs both locale
    // and text, each a string.
    if (x.IsString()) {
      out.setLocalizedText(UaLocalizedText(UaString(""), UaString(x.GetString())));
      return true;
    }
    auto loc = x.IsObject() ? x.FindMember("locale") : x.MemberEnd();
    auto txt = x.IsObject() ? x.FindMember("text") : x.MemberEnd();
    if (!x.IsObject() || loc == x.MemberEnd() || txt == x.MemberEnd() || !loc->value.IsString() ||
        !txt->value.IsString()) {
      traceJsonError("Error parsing value of'%s'. uaType is LocalizedText but has invalid/missing fields",
                     name.c_str());
      return false;
    }
    out.setLocalizedText(UaLocalizedText(UaString(loc->value.GetString()), UaString(txt->value.GetString())));
    return true;
  }
  if (t == OpcUaId_EUInformation) {
    // The short form: an integer stands for the unit id, and UaEUInformation is built from that
    // alone.
    if (x.IsInt()) {
      UaEUInformation(static_cast<OpcUa_Int32>(x.GetInt())).toVariant(out);
      return true;
    }
    if (x.IsObject()) {
      auto ns = x.FindMember("namespaceUri"), id = x.FindMember("unitId"), dn = x.FindMember("displayName"),
           ds = x.FindMember("description");
      // The four members are used together or not at all. With {"unitId": 5, "displayName": "x"}
      // this is false, the display name is ignored, and the branch below builds the unit from 5
      // alone.
      const bool full = ns != x.MemberEnd() && ns->value.IsString() && id != x.MemberEnd() && id->value.IsInt() &&
                        dn != x.MemberEnd() && dn->value.IsString() && ds != x.MemberEnd() && ds->value.IsString();
      if (full) {
        UaEUInformation eu;
        eu.setNamespaceUri(UaString(ns->value.GetString()));
        eu.setUnitId(id->value.GetInt());
        eu.setDisplayName(UaLocalizedText(UaString(""), UaString(dn->value.GetString())));
        eu.setDescription(UaLocalizedText(UaString(""), UaString(ds->value.GetString())));
        eu.toVariant(out);
        return true;
      }
      if (id != x.MemberEnd() && id->value.IsInt()) {
        UaEUInformation(static_cast<OpcUa_Int32>(id->value.GetInt())).toVariant(out);
        return true;
      }
    }
    traceJsonError("Error parsing value of'%s'. uaType is EUInformation but has invalid/missing fields", name.c_str());
    return false;
  }
  if (JsonValueToVariant(x, out).isBad()) {
    traceJsonError("FireDynamicEventFromJson::JSonValueToVariant failed on %s", name.c_str());
    return false;
  }
  // The value is first read in its natural type and then converted: 5 with uaType 11 (Double) ends
  // as the Double 5. A value that cannot be converted fails the whole event.
  if (OpcUa_IsBad(out.changeType(static_cast<OpcUa_BuiltInType>(t), false))) {
    traceJsonError("FireDynamicEventFromJson::Convert value failed on %s", name.c_str());
    return false;
  }
  return true;
}

// A member name as browse path: split at "/" and "\", empty elements kept.
std::list<UaString> fieldPath(const std::string& name) {
  // "a/b" gives a and b, "a//b" gives three elements with an empty one in the middle, and an empty
  // name gives one empty element, so the path is not empty in any case. Comparing single bytes is
  // fine for UTF-8, where bytes of multi-byte characters are all above 0x7F.
  std::list<UaString> path;
  std::string element;
  for (char c : name) {
    if (c == '/' || c == '\\') {
      path.emplace_back(element);
      element.clear();
    } else {
      element += c;
    }
  }
  // The last element has no separator behind it and is added here.
  path.emplace_back(element);
  return path;
}

// The event manager of the node manager of a namespace (the NS1 one as fallback).
EventManagerBase* eventManagerFor(ServerManager* serverManager, OpcUa_UInt16 ns) {
  if (!serverManager) return nullptr;
  EventManagerBase* manager = nullptr;
  // Taken first as the default; the node manager of the namespace replaces it below if there is
  // one. Null is possible, and the caller then leaves the event's manager as it is.
  if (NodeManagerBase* ns1 = serverManager->getNodeManagerNS1()) manager = ns1->getEventManagerUaNode();
  if (NodeManager* nm = serverManager->getNodeManagerRoot()->getNodeManagerByNamespace(ns))
    if (NodeManagerUaNode* u = nm->getNodeManagerUaNode()) manager = u->getEventManagerUaNode();
  return manager;
}

}  // namespace

// ---------------------------------------------------------------- JSON events
bool FireDynamicEventFromJson(const rapidjson::Value& json, ServerManager* serverManager, bool send) {
  // Checks the required members, fills the event object for the given type and sends it if asked.
  // Without a server manager root is null, no nodes are fetched, and a failed lookup of type or
  // source is not treated as an error.
  NodeManagerRoot* root = serverManager ? serverManager->getNodeManagerRoot() : nullptr;
  if (!json.IsObject()) return false;
  auto base = json.FindMember("baseEventData");
  if (base == json.MemberEnd()) {
    traceJsonError("FireDynamicEventFromJson::baseEventData missing in JSon");
    return false;
  }
  if (!base->value.IsObject()) return false;
  const rapidjson::Value& b = base->value;
  auto typeMember = b.FindMember("eventType");
  if (typeMember == b.MemberEnd()) {
    traceJsonError("FireDynamicEventFromJson::eventType missing in JSon");
    return false;
  }
  if (!typeMember->value.IsString()) {
    traceJsonError("FireDynamicEventFromJson::eventType value is not of string type");
    return false;
  }
  // Hold the references of the nodes found, so that each return below releases them.
  NodeRef typeNode, sourceNode;
  UaNodeId eventType, source;
  // The node is requested along with its id just when there is a root to look it up in.
  bool found = GetUaNodeFromJsonString(typeMember->value.GetString(), root, eventType, root ? &typeNode.node : nullptr);
  if (serverManager && !found) {
    traceJsonError("FireDynamicEventFromJson::UaNode could not be found in server ns (%s)",
                   typeMember->value.GetString());
    return false;
  }
  auto sourceMember = b.FindMember("sourceNode");
  if (sourceMember == b.MemberEnd()) {
    traceJsonError("FireDynamicEventFromJson::source node is missing in JSon");
    return false;
  }
  if (!sourceMember->value.IsString()) {
    traceJsonError("FireDynamicEventFromJson::sourceNode value is not of string type");
    return false;
  }
  found = GetUaNodeFromJsonString(sourceMember->value.GetString(), root, source, root ? &sourceNode.node : nullptr);
  if (serverManager && !found) {
    traceJsonError("FireDynamicEventFromJson::sourceNode cannot be found in server ns (%s)",
                   sourceMember->value.GetString());
    return false;
  }
  // The first argument is null and the type id selects the object. It is not freed in this
  // function, whatever the outcome.
  CEventDataDynamicType* event = CKyUaEventDataManager::GetEventdataDynamicType(nullptr, eventType);
  if (!event) {
    traceJsonError("FireDynamicEventFromJson::Failed to instantiate event class");
    return false;
  }
  // Held from the first setter until after sendEvent, so another thread taking the same lock
  // cannot mix its values into this event. The early returns release it too.
  UaMutexLocker section(&event->m_section);
  event->setSourceNode(source);
  if (sourceNode.node) event->setSourceName(sourceNode.node->browseName().toString());
  // Missing gives 0. An integer keeps its low 16 bits, so 500 stays 500. Anything that is not an
  // integer gives 65535, which includes 500.0, as that is parsed as a real.
  auto sev = b.FindMember("severity");
  OpcUa_UInt16 severity = 0;
  if (sev != b.MemberEnd())
    severity = sev->value.IsInt() ? static_cast<OpcUa_UInt16>(sev->value.GetInt() & 0xFFFF) : OpcUa_UInt16(65535);
  event->setSeverity(severity);
  auto msg = b.FindMember("message");
  // A missing message is allowed and becomes an empty text, whereas one of another type fails the
  // event.
  if (msg == b.MemberEnd()) {
    event->setMessage(UaLocalizedText(UaString(""), UaString("")));
  } else if (msg->value.IsString()) {
    event->setMessage(UaLocalizedText(UaString(""), UaString(msg->value.GetString())));
  } else {
    traceJsonError("FireDynamicEventFromJson::JSon message attribute is not string type");
    return false;
  }
  auto custom = json.FindMember("customEventData");
  // The block as a whole is optional, but if present it must be an object. The first member that
  // cannot be converted or added ends the call, and nothing is sent.
  if (custom != json.MemberEnd()) {
    if (!custom->value.IsObject()) {
      traceJsonError("FireDynamicEventFromJson::JSon customEventData attribute is not object type");
      return false;
    }
    for (auto m = custom->value.MemberBegin(); m != custom->value.MemberEnd(); ++m) {
      std::string name(m->name.GetString(), m->name.GetStringLength());
      UaVariant value;
      if (!eventFormValue(m->value, name, value)) return false;
      if (event->addEventField(fieldPath(name), &value).isBad()) {
        traceJsonError("FireDynamicEventFromJson::Failed to add eventField %s", name.c_str());
        return false;
      }
    }
  }
  // With send false everything up to here has been checked and filled in, so the result tells
  // whether the JSON could be sent.
  if (!send) return true;
  // The event manager follows the namespace of the source node, not that of the event type.
  if (EventManagerBase* manager = eventManagerFor(serverManager, source.namespaceIndex()))
    event->m_pEventManager = manager;
  event->sendEvent(UaDateTime::now());
  return true;
}

// Parses and hands over to the function above, which accepts the document as a value. A failure is
// traced twice: the exact reason where it occurred, then the complete JSON text here.
bool FireDynamicEventFromJson(std::string& json, ServerManager* serverManager, bool send) {
  rapidjson::Document doc;
  if (ParsePlcJson(json, doc, "FireDynamicEventFromJson") && FireDynamicEventFromJson(doc, serverManager, send))
    return true;
  traceJsonError("FireDynamicEventFromJson::Failed to send event. JSon = %s", json.c_str());
  return false;
}

// ---------------------------------------------------------------- alarm values
bool setStructSubItems(const std::string& path, const rapidjson::Value& object, _shared_ptr<CKyUaDynamicAlarm> alarm,
                       NodeManagerRoot* root) {
  // Flattens a nested object into property paths: path "s" with {"a": {"b": 1}} sets "s/a/b". It
  // calls itself once per nesting level. An empty object sets nothing and succeeds. The first
  // failing member ends the call, with the members before it already set on the alarm.
  if (!object.IsObject() || !alarm) return false;
  for (auto m = object.MemberBegin(); m != object.MemberEnd(); ++m) {
    std::string name(m->name.GetString(), m->name.GetStringLength());
    // An empty member name stands for the parent itself, so its value goes to path unchanged and
    // not to a path ending in a slash.
    std::string sub = name.empty() ? path : path + "/" + name;
    const rapidjson::Value& v = m->value;
    // uaType marks an object as one typed value, which is set as a whole below. An object without
    // it is a further level of structure.
    if (v.IsObject() && !v.HasMember("uaType")) {
      auto type = v.FindMember("type");
      const rapidjson::Value* inner = &v;
      // The wrapper's type and value members are no fields of the structure; stepping into value
      // keeps them out of the path. If value is no object, the nested call returns false.
      if (type != v.MemberEnd() && type->value.IsString() && std::strcmp(type->value.GetString(), "Qv3_JsonXml") == 0) {
        auto value = v.FindMember("value");
        if (value == v.MemberEnd()) {
          traceJsonError("FireDynamicEventFromJson: Qv3_JsonXml sub value is missing value object: ");
          return false;
        }
        inner = &value->value;
      }
      if (!setStructSubItems(sub, *inner, alarm, root)) {
        traceJsonError("FireDynamicEventFromJson: an error occurred while parsing Qv3_JsonXml sub value: ");
        return false;
      }
      continue;
    }
    UaVariant value;
    // The full path is passed along with the value, and OpcUaType_Null gives no preset type, so
    // the JSON value determines it.
    if (JsonValueToVariantEx(v, sub, value, root, OpcUaType_Null).isBad()) return false;
    if (alarm->setPropertyValue(sub, value).isBad()) {
      traceJsonError("FireDynamicEventFromJson: setPropertyValue failed for customData/%s", sub.c_str());
      return false;
    }
  }
  return true;
}

namespace {

template <typename Arr, typename T, typename Get>
void fillArray(Arr& a, const std::vector<UaVariant>& values, Get get) {
  // Sized once up front; the index in values is kept, so the order of the JSON elements is
  // preserved.
  a.create(static_cast<OpcUa_UInt32>(values.size()));
  for (std::size_t i = 0; i < values.size(); ++i) {
    T v{};
    // An element whose getter fails keeps what create gave it, and the remaining elements are
    // still copied.
    if (OpcUa_IsGood(get(values[i], v))) a[static_cast<OpcUa_UInt32>(i)] = v;
  }
}

}  // namespace

bool setArray(const std::string& path, const rapidjson::Value& object, _shared_ptr<CKyUaDynamicAlarm> alarm,
              NodeManagerRoot* root) {
  // Expects an object with uaType, a value array and optional dimensions. It checks the shape
  // first, then converts each element to a variant, and finally packs the variants into an array
  // or matrix of the requested type, so nothing is set on the alarm when an element is bad.
  if (!object.IsObject() || !alarm) return false;
  auto typeMember = object.FindMember("uaType");
  auto valueMember = object.FindMember("value");
  if (typeMember == object.MemberEnd() || !typeMember->value.IsUint() || valueMember == object.MemberEnd() ||
      !valueMember->value.IsArray()) {
    traceJsonError("FireDynamicEventFromJson: parsing value for customData array %s at subitem %u", path.c_str(), 0u);
    return false;
  }
  const unsigned type = typeMember->value.GetUint();
  const rapidjson::Value& elements = valueMember->value;
  const OpcUa_UInt32 count = elements.Size();
  UaInt32Array dims;
  auto d = object.FindMember("dimensions");
  if (d == object.MemberEnd()) {
    // Without dimensions the value is a plain array as long as the list of elements. An empty list
    // is allowed here and gives dimension 0.
    dims.create(1);
    dims[0] = static_cast<OpcUa_Int32>(count);
  } else {
    if (!d->value.IsArray()) {
      traceJsonError("FireDynamicEventFromJson: parsing value for customData array %s. Dimensions must be an array!",
                     path.c_str());
      return false;
    }
    dims.create(d->value.Size());
    for (rapidjson::SizeType i = 0; i < d->value.Size(); ++i) {
      if (!d->value[i].IsInt()) {
        traceJsonError(
            "FireDynamicEventFromJson: parsing value for customData array %s. Dimensions must contain integers!",
            path.c_str());
        return false;
      }
      dims[i] = d->value[i].GetInt();
    }
  }
  if (dims.length() == 0) {
    traceJsonError("FireDynamicEventFromJson: parsing value for customData array %s. Dimensions must not be empty",
                   path.c_str());
    return false;
  }
  // A single dimension adds no information and must simply repeat the element count.
  if (dims.length() == 1 && dims[0] != static_cast<OpcUa_Int32>(count)) {
    traceJsonError(
        "FireDynamicEventFromJson: parsing value for customData array %s. Dimensions must atleast contain two values!",
        path.c_str());
    return false;
  }
  if (dims.length() > 1) {
    // [2, 3] needs exactly 6 elements. The product is formed in long long, since two 32-bit
    // dimensions can already exceed the 32-bit range.
    long long product = 1;
    for (OpcUa_UInt32 i = 0; i < dims.length(); ++i) product *= dims[i];
    if (product != static_cast<long long>(count)) {
      traceJsonError(
          "FireDynamicEventFromJson: parsing value for customData array %s. The amount of array elements based "
          "on the given dimensions not matching given values!",
          path.c_str());
      return false;
    }
  }
  // Boolean to DateTime are the consecutive built-in type ids 1 to 13, so a range test covers
  // them. For any other type outside this list the conversion is skipped, and setPropertyValue
  // below receives the empty variant.
  const bool known = (type >= OpcUaType_Boolean && type <= OpcUaType_DateTime) || type == OpcUaType_NodeId ||
                     type == OpcUaType_LocalizedText || type == OpcUaId_Range || type == OpcUaId_EUInformation;
  UaVariant result;
  if (known) {
    std::vector<UaVariant> values;
    for (OpcUa_UInt32 i = 0; i < count; ++i) {
      UaVariant v;
      const OpcUa_BuiltInType preset = type == OpcUaId_Range || type == OpcUaId_EUInformation
                                           ? OpcUaType_ExtensionObject
                                           : static_cast<OpcUa_BuiltInType>(type);
      bool ok;
      if (type == OpcUaId_Range || type == OpcUaId_EUInformation) {
        // Elements carry their members beside uaType (or as a whole object).
        rapidjson::Document wrapper;
        // Rebuilds the typed form {"uaType": type, "value": element} for each element, because the
        // array names its type once while JsonValueToVariantEx expects it with the value.
        wrapper.SetObject();
        // A deep copy is needed because AddMember moves its argument, and the elements belong to a
        // document that is const here.
        rapidjson::Value copy(elements[i], wrapper.GetAllocator());
        wrapper.AddMember("uaType", type, wrapper.GetAllocator());
        wrapper.AddMember("value", copy, wrapper.GetAllocator());
        ok = JsonValueToVariantEx(wrapper, path, v, root, OpcUaType_Null).isGood();
      } else {
        // The array's uaType is passed as preset type, so the elements can be plain JSON values
        // without a type of their own.
        ok = JsonValueToVariantEx(elements[i], path, v, root, preset).isGood();
      }
      if (!ok) {
        traceJsonError("FireDynamicEventFromJson: parsing value for customData array %s at subitem %u", path.c_str(),
                       i);
        return false;
      }
      values.push_back(v);
    }
    // A list with more than one dimension is stored as a matrix with the flat elements and dims;
    // otherwise dims is not passed on.
    const bool matrix = dims.length() > 1;
    // The final true detaches the array: the variant takes over its memory instead of copying it,
    // so the array must not be used after the call. The setters are passed as member pointers to
    // share this choice between the types.
    auto set = [&](auto& arr, auto setArrayFn, auto setMatrixFn) {
      if (matrix)
        (result.*setMatrixFn)(arr, dims, true);
      else
        (result.*setArrayFn)(arr, true);
    };
    switch (type) {
      case OpcUaType_Boolean: {
        UaBooleanArray a;
        fillArray<UaBooleanArray, OpcUa_Boolean>(a, values,
                                                 [](const UaVariant& v, OpcUa_Boolean& o) { return v.toBool(o); });
        set(a, &UaVariant::setBoolArray, &UaVariant::setBoolMatrix);
        break;
      }
      case OpcUaType_SByte: {
        UaSByteArray a;
        fillArray<UaSByteArray, OpcUa_SByte>(a, values,
                                             [](const UaVariant& v, OpcUa_SByte& o) { return v.toSByte(o); });
        set(a, &UaVariant::setSByteArray, &UaVariant::setSByteMatrix);
        break;
      }
      case OpcUaType_Byte: {
        UaByteArrayValues a;
        fillArray<UaByteArrayValues, OpcUa_Byte>(a, values,
                                                 [](const UaVariant& v, OpcUa_Byte& o) { return v.toByte(o); });
        if (matrix)
          result.setByteMatrix(a, dims, true);
        else
          result.setByteArray(a, true);
        break;
      }
      case OpcUaType_Int16: {
        UaInt16Array a;
        fillArray<UaInt16Array, OpcUa_Int16>(a, values,
                                             [](const UaVariant& v, OpcUa_Int16& o) { return v.toInt16(o); });
        set(a, &UaVariant::setInt16Array, &UaVariant::setInt16Matrix);
        break;
      }
      case OpcUaType_UInt16: {
        UaUInt16Array a;
        fillArray<UaUInt16Array, OpcUa_UInt16>(a, values,
                                               [](const UaVariant& v, OpcUa_UInt16& o) { return v.toUInt16(o); });
        set(a, &UaVariant::setUInt16Array, &UaVariant::setUInt16Matrix);
        break;
      }
      case OpcUaType_Int32: {
        UaInt32Array a;
        fillArray<UaInt32Array, OpcUa_Int32>(a, values,
                                             [](const UaVariant& v, OpcUa_Int32& o) { return v.toInt32(o); });
        set(a, &UaVariant::setInt32Array, &UaVariant::setInt32Matrix);
        break;
      }
      case OpcUaType_UInt32: {
        UaUInt32Array a;
        fillArray<UaUInt32Array, OpcUa_UInt32>(a, values,
                                               [](const UaVariant& v, OpcUa_UInt32& o) { return v.toUInt32(o); });
        set(a, &UaVariant::setUInt32Array, &UaVariant::setUInt32Matrix);
        break;
      }
      case OpcUaType_Int64: {
        UaInt64Array a;
        fillArray<UaInt64Array, OpcUa_Int64>(a, values,
                                             [](const UaVariant& v, OpcUa_Int64& o) { return v.toInt64(o); });
        set(a, &UaVariant::setInt64Array, &UaVariant::setInt64Matrix);
        break;
      }
      case OpcUaType_UInt64: {
        UaUInt64Array a;
        fillArray<UaUInt64Array, OpcUa_UInt64>(a, values,
                                               [](const UaVariant& v, OpcUa_UInt64& o) { return v.toUInt64(o); });
        set(a, &UaVariant::setUInt64Array, &UaVariant::setUInt64Matrix);
        break;
      }
      case OpcUaType_Float: {
        UaFloatArray a;
        fillArray<UaFloatArray, OpcUa_Float>(a, values,
                                             [](const UaVariant& v, OpcUa_Float& o) { return v.toFloat(o); });
        set(a, &UaVariant::setFloatArray, &UaVariant::setFloatMatrix);
        break;
      }
      case OpcUaType_Double: {
        UaDoubleArray a;
        fillArray<UaDoubleArray, OpcUa_Double>(a, values,
                                               [](const UaVariant& v, OpcUa_Double& o) { return v.toDouble(o); });
        set(a, &UaVariant::setDoubleArray, &UaVariant::setDoubleMatrix);
        break;
      }
      case OpcUaType_String: {
        UaStringArray a;
        a.create(count);
        // The array holds plain OPC UA string structures, so each text is copied into its element
        // with copyTo and does not depend on the temporary UaString.
        for (OpcUa_UInt32 i = 0; i < count; ++i) UaString(values[i].toString()).copyTo(&a[i]);
        set(a, &UaVariant::setStringArray, &UaVariant::setStringMatrix);
        break;
      }
      case OpcUaType_DateTime: {
        UaDateTimeArray a;
        a.create(count);
        for (OpcUa_UInt32 i = 0; i < count; ++i) {
          UaDateTime t;
          if (OpcUa_IsGood(values[i].toDateTime(t))) a[i] = t;
        }
        set(a, &UaVariant::setDateTimeArray, &UaVariant::setDateTimeMatrix);
        break;
      }
      case OpcUaType_NodeId: {
        UaNodeIdArray a;
        a.create(count);
        for (OpcUa_UInt32 i = 0; i < count; ++i) {
          UaNodeId n;
          // As with strings, the element needs a copy of its own, because the local node id is
          // destroyed at the end of each pass.
          if (OpcUa_IsGood(values[i].toNodeId(n))) n.copyTo(&a[i]);
        }
        set(a, &UaVariant::setNodeIdArray, &UaVariant::setNodeIdMatrix);
        break;
      }
      case OpcUaType_LocalizedText: {
        UaLocalizedTextArray a;
        a.create(count);
        for (OpcUa_UInt32 i = 0; i < count; ++i) {
          UaLocalizedText l;
          if (OpcUa_IsGood(values[i].toLocalizedText(l))) l.copyTo(&a[i]);
        }
        if (matrix)
          result.setLocalizedTextMatrix(a, dims, true);
        else
          result.setLocalizedTextArray(a, true);
        break;
      }
      // Just these two get here, as the known check above keeps out other types without a case.
      // Their elements are structures already held in variants, so the result is an array of
      // variants.
      default: {  // Range and EUInformation: variants
        UaVariantArray a;
        a.create(count);
        for (OpcUa_UInt32 i = 0; i < count; ++i) values[i].copyTo(&a[i]);
        if (matrix)
          result.setVariantMatrix(a, dims, true);
        else
          result.setVariantArray(a, true);
        break;
      }
    }
  }
  if (alarm->setPropertyValue(path, result).isBad()) {
    traceJsonError("FireDynamicEventFromJson: setPropertyValue failed for customData/%s", path.c_str());
    return false;
  }
  return true;
}

// ---------------------------------------------------------------- JSON alarms
namespace {
// A single lock for all keys. Without it two callers with the same new key could both miss the
// lookup and create two alarms.
std::mutex g_createLock;  // lookup, creation and registration of one key at a time
}

// Finds or creates the alarm for the request, writes the custom values to it and fires it. The
// alarm is kept in CKyUaAlarmsManager, so later calls with the same key work on the same object.
// The unnamed bool has no effect. Unlike the event function this one cannot succeed without a
// server manager, because the source node must be found.
bool FireDynamicAlarmFromJson(const rapidjson::Value& json, ServerManager* serverManager, bool, UaByteString* id) {
  NodeManagerRoot* root = serverManager ? serverManager->getNodeManagerRoot() : nullptr;
  if (!json.IsObject() || !json.HasMember("baseData") || !json["baseData"].IsObject()) {
    traceJsonError("FireDynamicAlarmFromJson baseData missing in Json");
    return false;
  }
  const rapidjson::Value& b = json["baseData"];
  // Null means the member is absent, so callers can tell a missing entry, which may have a
  // default, from one of the wrong type, which must fail.
  auto str = [&](const char* key) -> const char* {
    auto it = b.FindMember(key);
    if (it == b.MemberEnd()) return nullptr;
    return it->value.IsString() ? it->value.GetString() : "";  // another type: an unparsable node id
  };
  UaNodeId sourceId;
  const char* sourceText = str("sourceNode");
  if (!sourceText) {
    if (UaTrace::getTraceLevel() >= UaTrace::Info)
      SrvT::sInfo("FireDynamicAlarmFromJson sourceNode not defined in json - using OpcUaId_Server");
    sourceId = UaNodeId(OpcUaId_Server, 0);
  } else {
    // Called without a root, and the outcome is judged by the id alone. Whether the node exists is
    // checked separately below.
    GetUaNodeFromJsonString(sourceText, nullptr, sourceId, nullptr);
    if (sourceId.isNull()) {
      traceJsonError("FireDynamicAlarmFromJson error parsing sourceNode from json");
      return false;
    }
  }
  NodeRef source;
  // Looks in the node manager that owns the namespace of the id. The NodeRef keeps the node alive
  // until the function returns.
  if (NodeManager* nm = root ? root->getNodeManagerByNamespace(sourceId.namespaceIndex()) : nullptr)
    if (NodeManagerUaNode* u = nm->getNodeManagerUaNode()) source.node = u->getNode(sourceId);
  if (!source.node) {
    traceJsonError("FireDynamicAlarmFromJson failed generating source object from sourceNode");
    return false;
  }
  const char* objectText = str("alarmObject");
  const char* typeText = str("eventType");
  UaNodeId key;
  // alarmObject takes precedence and names the individual alarm. With eventType alone the type id
  // itself is the key, so requests for one type share one alarm object.
  if (objectText) {
    GetUaNodeFromJsonString(objectText, nullptr, key, nullptr);
  } else if (typeText) {
    GetUaNodeFromJsonString(typeText, nullptr, key, nullptr);
  } else {
    traceJsonError("FireDynamicAlarmFromJson either alarmObject or eventType must be set");
    return false;
  }
  if (objectText && key.isNull()) {
    // An alarm object text that names no node id is refused.
    traceJsonError("FireDynamicAlarmFromJson error parsing alarmObject from json");
    return false;
  }
  _shared_ptr<CKyUaDynamicAlarm> alarm;
  {
    // Covers everything from the lookup to the registration, and the returns inside release it.
    std::lock_guard<std::mutex> g(g_createLock);
    alarm = CKyUaAlarmsManager::GetAlarmObject(key);
    if (!alarm && objectText) {
      NodeRef existing;
      // root is not null here: source.node could be found through it alone, and a missing source
      // has already returned.
      if (NodeManager* nm = root->getNodeManagerByNamespace(key.namespaceIndex()))
        if (NodeManagerUaNode* u = nm->getNodeManagerUaNode()) existing.node = u->getNode(key);
      // The id is not known as an alarm, yet a node has it. Creating the variable would clash with
      // that node, so the request is refused.
      if (existing.node) {
        traceJsonError("FireDynamicAlarmFromJson alarmObject for alarm without node must not exist");
        return false;
      }
      // Needed just for creating the alarm; a later call for the same alarmObject finds it above
      // and does not look at alarmType.
      const char* alarmTypeText = str("alarmType");
      if (!alarmTypeText) {
        traceJsonError("FireDynamicAlarmFromJson neither alarmObject nor alarmType defined in json");
        return false;
      }
      UaNodeId alarmType;
      GetUaNodeFromJsonString(alarmTypeText, nullptr, alarmType, nullptr);
      if (alarmType.isNull()) {
        traceJsonError("FireDynamicAlarmFromJson error parsing alarmType from json");
        return false;
      }
      // This variable takes the alarmObject id as its own and starts as false. It is later
      // registered as the alarm's trigger node.
      auto* variable =
          new OpcUa::BaseDataVariableType(key, key.toFullString(), key.namespaceIndex(), UaVariant(false),
                                          OpcUa_AccessLevels_CurrentReadOrWrite, root->getNodeManagerConfig());
      root->getEventManagerUaNode()->registerEventSource(sourceId, key);
      // One reference comes from new and goes to the node manager if the add succeeds, the other
      // protects the variable until the alarm is registered. If the add fails both are still held
      // here, hence two releases.
      variable->addReference();  // kept while the alarm is created
      if (root->addUaNode(variable).isBad()) {
        variable->releaseReference();
        variable->releaseReference();
        traceJsonError("FireDynamicAlarmFromJson failed generating source object from sourceNode");
        return false;
      }
      alarm = _shared_ptr<CKyUaDynamicAlarm>(new CKyUaDynamicAlarm(serverManager, variable, source.node, alarmType));
      CKyUaAlarmsManager::AddAlarmObject(key, alarm);
      CKyUaAlarmsManager::AddTriggerNode(key, variable);
      // Ties the alarm to its variable, so that the alarm can be reached from the node. The
      // temporary reference is dropped after this, when the last use of the pointer is over.
      variable->setUserData(new CKyUaDynamicAlarmUserData(alarm));
      variable->releaseReference();
    } else if (!alarm) {
      // A null key can come just from an eventType that could not be parsed, since a bad
      // alarmObject has returned earlier.
      if (key.isNull()) {
        traceJsonError("FireDynamicAlarmFromJson: eventType is missing");
        return false;
      }
      // Without an alarmObject there is no trigger variable, and the key serves as the alarm's
      // type.
      alarm = _shared_ptr<CKyUaDynamicAlarm>(new CKyUaDynamicAlarm(serverManager, nullptr, source.node, key));
      CKyUaAlarmsManager::AddAlarmObject(key, alarm);
    }
  }
  // Set on each call and not just at creation, because an existing alarm may now be fired for
  // another source.
  alarm->setSource(source.node);
  UaDateTime now = UaDateTime::now();
  alarm->prepareEvent(now, now, UaByteString());
  // Read after prepareEvent and before customData is applied, so the id handed back is the one the
  // alarm had at this point.
  UaVariant eventId = alarm->getPropertyValue("ns=0|EventId");

  auto callback = json.FindMember("callback");
  // A callback is considered just for alarms with an alarmObject and is ignored for those keyed by
  // eventType. If it is present but cannot be parsed, the alarm is not fired.
  if (objectText && callback != json.MemberEnd()) {
    _shared_ptr<CAlarmCallback> holder = createJob(callback->value);
    if (!holder) {
      traceJsonError("FireDynamicAlarmFromJson failed to parse callback from json");
      return false;
    }
    alarm->setCallback(holder);
  }
  auto custom = json.FindMember("customData");
  // In contrast to customEventData, a customData that is no object is skipped without an error.
  // Its members are handled by their type text: Qv3_JsonXml is flattened into paths, array goes to
  // setArray, and the rest is converted as a single value.
  if (custom != json.MemberEnd() && custom->value.IsObject()) {
    for (auto m = custom->value.MemberBegin(); m != custom->value.MemberEnd(); ++m) {
      std::string name(m->name.GetString(), m->name.GetStringLength());
      const rapidjson::Value& v = m->value;
      auto type = v.IsObject() ? v.FindMember("type") : v.MemberEnd();
      const bool typed = v.IsObject() && type != v.MemberEnd() && type->value.IsString();
      if (typed && std::strcmp(type->value.GetString(), "Qv3_JsonXml") == 0) {
        auto value = v.FindMember("value");
        if (value == v.MemberEnd()) {
          traceJsonError("FireDynamicEventFromJson: Qv3_JsonXml type detected but value is missing: ");
          return false;
        }
        if (!setStructSubItems(name, value->value, alarm, root)) {
          traceJsonError("FireDynamicEventFromJson: an error occurred while parsing Qv3_JsonXml value: ");
          return false;
        }
      } else if (typed && std::strcmp(type->value.GetString(), "array") == 0) {
        if (!v.HasMember("value")) {
          traceJsonError("FireDynamicEventFromJson: array type detected but value is missing: ");
          return false;
        }
        if (!v.HasMember("uaType")) {
          traceJsonError("FireDynamicEventFromJson: array type detected but uaType is missing: ");
          return false;
        }
        if (!setArray(name, v, alarm, root)) {
          traceJsonError("FireDynamicEventFromJson: an error occurred while parsing array value: ");
          return false;
        }
      } else {
        UaVariant value;
        // The whole value is passed on, including type and uaType members if it is an object, and
        // no preset type is given.
        if (JsonValueToVariantEx(v, name, value, root, OpcUaType_Null).isBad()) return false;
        if (alarm->setPropertyValue(name, value).isBad()) {
          traceJsonError("FireDynamicEventFromJson: setPropertyValue failed for customData/%s", name.c_str());
          return false;
        }
      }
    }
  }
  // Comes after all custom values are set, so that the alarm is fired with them. A failing value
  // returns before this point and leaves the alarm unfired.
  if (alarm->fireAlarm().isBad()) {
    traceJsonError("FireDynamicAlarmFromJson: fireAlarm failed for identifier=%s", key.toXmlString().toUtf8());
    return false;
  }
  // Written on success alone, so the caller's id is untouched when the function returns false.
  if (id) {
    UaByteString bytes;
    eventId.toByteString(bytes);
    *id = bytes;
  }
  return true;
}

// Like the string form for events, this traces the complete JSON after a failure, in addition to
// the specific reason. The false passed on has no effect, as the called function ignores that
// parameter.
bool FireDynamicAlarmFromJson(std::string& json, ServerManager* serverManager, bool, UaByteString* id) {
  rapidjson::Document doc;
  if (!ParsePlcJson(json, doc, "FireDynamicAlarmFromJson")) {
    traceJsonError("FireDynamicAlarmFromJson::Failed to send event. Json = %s", json.c_str());
    return false;
  }
  if (!FireDynamicAlarmFromJson(doc, serverManager, false, id)) {
    traceJsonError("FireDynamicAlarmFromJson::Failed to send event. Json = %s", json.c_str());
    return false;
  }
  return true;
}
