/*
 * Reads an OPC UA nodeset document in two stages: the XML is first parsed in full into plain
 * records, then the records are added to a node store. While parsing, one Context carries the
 * namespace map, the aliases, the limits and a running element count through value readers that
 * call each other recursively. The namespace map and the aliases have to be complete before the
 * first node is read. A refusal inside the readers is thrown as a ParseError, which the entry
 * points turn into a status and a text. Loading adds nodes, then references, then data type
 * definitions.
 */
#include "opcua/nodeset/uanodesetloader.h"

#include <algorithm>
#include <pugixml.hpp>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "opcua/stack/opcua_types.h"

namespace UaNodeSet {

namespace {

// The result points into the given name, so nothing is copied and it lives no longer than the XML
// document does. The prefix is cut at the last colon: "uax:Int32" and "Int32" both give "Int32",
// so lookups do not depend on the prefix a file chose.
const char* localName(const char* name) {
  const char* colon = std::strrchr(name, ':');
  return colon ? colon + 1 : name;
}

// Looks at direct children and takes the first match. Without a match the result is a null pugixml
// node, which has no children and an empty text, so calls can be nested, as in TypeId/Identifier,
// and tested once at the end.
pugi::xml_node child(pugi::xml_node n, const char* name) {
  for (pugi::xml_node c : n.children())
    if (c.type() == pugi::node_element && std::strcmp(localName(c.name()), name) == 0) return c;
  return pugi::xml_node();
}

std::string trim(const std::string& s) {
  std::size_t b = s.find_first_not_of(" \t\r\n");
  // White space alone counts as no text. The number readers turn that into their default, while a
  // node id in a reference or attribute is refused for it.
  if (b == std::string::npos) return std::string();
  std::size_t e = s.find_last_not_of(" \t\r\n");
  return s.substr(b, e - b + 1);
}

std::string text(pugi::xml_node n) { return n.text().as_string(); }
std::string trimmedText(pugi::xml_node n) { return trim(text(n)); }

// A refusal of the document, carried up to ParseNodeSet.
struct ParseError {
  std::string text;
};

// The exception can leave from deep inside the value readers, where C structures are partly filled
// and have no destructors. Memory must therefore belong to an ArrayGuard or to an enclosing
// structure before a call that may end up here.
[[noreturn]] void fail(const std::string& what) { throw ParseError{what}; }

// Strict number texts: the whole (trimmed) text is the number; an empty text
// is the type's default.
bool parseInt(const std::string& raw, long long lo, long long hi, long long& out) {
  std::string s = trim(raw);
  if (s.empty()) {
    out = 0;
    return true;
  }
  // strtoll reports an overflow through errno and does not reset it on success, so a value left by
  // an earlier call would make a good number look bad.
  errno = 0;
  char* end = nullptr;
  long long v = std::strtoll(s.c_str(), &end, 10);
  // The end pointer refuses trailing text such as "12a" and also text without digits, where end
  // stays on the first character. out is written only after this test, so a refused text leaves
  // the caller's value as it was.
  if (errno != 0 || *end != '\0' || v < lo || v > hi) return false;
  out = v;
  return true;
}

bool parseUInt(const std::string& raw, unsigned long long hi, unsigned long long& out) {
  std::string s = trim(raw);
  if (s.empty()) {
    out = 0;
    return true;
  }
  // strtoull accepts a minus sign and wraps the result, so "-1" would come back as the largest
  // unsigned value instead of being refused.
  if (s[0] == '-') return false;
  errno = 0;
  char* end = nullptr;
  unsigned long long v = std::strtoull(s.c_str(), &end, 10);
  if (errno != 0 || *end != '\0' || v > hi) return false;
  out = v;
  return true;
}

bool parseDouble(const std::string& raw, double& out) {
  std::string s = trim(raw);
  if (s.empty()) {
    out = 0;
    return true;
  }
  // NaN and the infinities are accepted as values here. A caller that cannot work with NaN has to
  // test for it, as the reading of MinimumSamplingInterval does.
  if (s == "INF") s = "inf";
  if (s == "-INF") s = "-inf";
  if (s == "NaN") s = "nan";
  char* end = nullptr;
  out = std::strtod(s.c_str(), &end);
  return *end == '\0';
}

// Success overwrites out in each case, and an absent attribute arrives as an empty text and gives
// false. That is why callers can use one bool for a row of attributes without resetting it in
// between.
bool parseBool(const std::string& raw, bool& out) {
  std::string s = trim(raw);
  if (s == "true" || s == "1")
    out = true;
  else if (s == "false" || s == "0" || s.empty())
    out = false;
  else
    return false;
  return true;
}

// The state of one parse, for a whole document or for a single value. The mapper and the limits
// are held by reference and must outlive it.
struct Context {
  const NamespaceMapper& mapper;
  const ParseLimits& limits;
  // Slot 0 stands for namespace 0, the following slots for the Uri elements in document order. If
  // two URIs map to 3 and 5, the vector is {0, 3, 5} and "ns=2;i=10" in the file becomes
  // identifier 10 in namespace 5.
  std::vector<OpcUa_UInt16> nsMap;  // file index -> target index
  // The transparent comparison lets nodeId search with a string_view, without building a string
  // for each lookup.
  std::map<std::string, std::string, std::less<>> aliases;
  std::string where;  // the node being read, for error texts
  // A sum over the nested arrays of a value, not a count per array. The node loop sets it back to
  // zero before it reads a node's value, so the limit applies to each value separately.
  std::size_t valueElements = 0;
  // Aliases already turned into node ids (most references name their type by alias).
  mutable std::map<std::string, UaNodeId, std::less<>> resolvedAliases{};

  std::string at() const { return where.empty() ? std::string() : " (node " + where + ")"; }

  OpcUa_UInt16 mapNs(unsigned long fileIndex) const {
    // The index comes from the file and is used to address a vector, so it is checked first. An
    // index without a Uri entry has no meaning in the target and refuses the document.
    if (fileIndex >= nsMap.size())
      fail("Namespace index " + std::to_string(fileIndex) + " is not declared in NamespaceUris" + at());
    return nsMap[fileIndex];
  }

  // A node id text: an alias, "nsu=<uri>;..." or the XML form with a file
  // namespace index.
  UaNodeId nodeId(const std::string& raw, const char* what) const {
    // Trimming works on a view of the input, so a repeated alias is answered from the cache
    // without building a new string.
    const std::size_t b = raw.find_first_not_of(" \t\r\n");
    const std::string_view v = b == std::string::npos
                                   ? std::string_view()
                                   : std::string_view(raw).substr(b, raw.find_last_not_of(" \t\r\n") - b + 1);
    auto a = aliases.find(v);
    // Only aliases are cached; a text written out as a node id is parsed afresh each time.
    if (a == aliases.end()) return resolve(std::string(v), what);
    auto r = resolvedAliases.find(a->first);
    if (r != resolvedAliases.end()) return r->second;
    // The alias text goes to resolve and not back to nodeId, so an alias that names another alias
    // is not followed, and two aliases naming each other cannot loop.
    UaNodeId id = resolve(trim(a->second), what);
    // A malformed alias has thrown by now, so the cache holds only resolved ids. An entry is not
    // renewed if aliases or nsMap change later, hence both have to be filled before the first
    // lookup.
    resolvedAliases.emplace(a->first, id);
    return id;
  }

  // A node id text without alias and surrounding white space.
  UaNodeId resolve(const std::string& s, const char* what) const {
    if (s.empty()) fail(std::string("Empty node id in ") + what + at());
    // In this form the namespace comes from the mapper and not from nsMap, so the URI needs no
    // entry in NamespaceUris. "nsu=urn:a;i=7" splits at the semicolon into the URI "urn:a", which
    // starts at position 4, and the id text "i=7".
    if (s.compare(0, 4, "nsu=") == 0) {
      std::size_t semi = s.find(';');
      if (semi == std::string::npos) fail("Malformed node id '" + s + "' in " + what + at());
      UaNodeId id = UaNodeId::fromXmlString(UaString(s.substr(semi + 1)));
      // A null id is the sign of a text that did not parse, but it is also the proper result for
      // "i=0". Comparing the text tells the two apart.
      if (id.isNull() && s.substr(semi + 1) != "i=0") fail("Malformed node id '" + s + "' in " + what + at());
      id.setNamespaceIndex(mapper(UaString(s.substr(4, semi - 4))));
      return id;
    }
    UaNodeId id = UaNodeId::fromXmlString(UaString(s));
    if (id.isNull() && s != "i=0" && s != "ns=0;i=0") fail("Malformed node id '" + s + "' in " + what + at());
    // The parsed id still carries the file's namespace index. It is replaced here, so ids that
    // leave this method are in target indexes and must not be mapped again.
    id.setNamespaceIndex(mapNs(id.namespaceIndex()));
    return id;
  }

  // "n:Name" with a file namespace index, or "Name" in namespace 0.
  UaQualifiedName qualifiedName(const std::string& s) const {
    std::size_t colon = s.find(':');
    // The prefix counts as an index only if it consists of digits up to the first colon. "1:Pump"
    // is "Pump" in file namespace 1, "1:2:x" is "2:x" in file namespace 1, and "a:b" stays whole
    // in namespace 0.
    if (colon != std::string::npos && colon > 0 && s.find_first_not_of("0123456789") == colon) {
      // Five digits are enough for a 16-bit index. The bound also keeps strtoul from overflowing;
      // a value such as 99999 gets through here and is refused by mapNs.
      if (colon > 5) fail("Malformed browse name '" + s + "'" + at());
      unsigned long ns = std::strtoul(s.substr(0, colon).c_str(), nullptr, 10);
      return UaQualifiedName(UaString(s.substr(colon + 1)), mapNs(ns));
    }
    return UaQualifiedName(UaString(s), 0);
  }

  void countElements(std::size_t n) {
    // For a list of 3 structures that each hold an array of 10, readValue adds 3 and readStruct
    // adds 10 three times, which makes 33. Callers count before they allocate, so an oversized
    // value is refused before its block is requested.
    valueElements += n;
    if (valueElements > limits.maxValueElements) fail("Value has too many elements" + at());
  }
};

bool builtInByName(const char* name, OpcUa_Byte* type) {
  // Relies on the built-in type ids being consecutive from Boolean to DiagnosticInfo. The output
  // is written only on a match, so a caller must not use it after false.
  for (OpcUa_Byte t = OpcUaType_Boolean; t <= OpcUaType_DiagnosticInfo; ++t) {
    if (std::strcmp(OpcUa_BuiltInType_Name(t), name) == 0) {
      *type = t;
      return true;
    }
  }
  return false;
}

const OpcUa_EncodeableType* typeByEncoding(const UaNodeId& id) {
  // The ids searched for are numeric and in namespace 0. The test runs on an id that is already
  // mapped, so it concerns the target's namespace and not the index written in the file.
  if (id.namespaceIndex() != 0 || id.identifierType() != OpcUa_IdentifierType_Numeric) return nullptr;
  const OpcUa_EncodeableType* t = OpcUa_EncodeableTypeTable_FindByXmlEncodingId(nullptr, id.identifierNumeric());
  // Some files name the data type instead of its XML encoding.
  if (!t) t = OpcUa_EncodeableTypeTable_FindByTypeId(nullptr, id.identifierNumeric());
  return t;
}

// The readers are mutually recursive: readValue calls readElement, which returns to readValue for
// a Variant or DataValue and goes to readStruct for a known ExtensionObject; readStruct reaches
// readElement again through readField. Each nested variant or structure passes depth + 1, which is
// what bounds the call stack.
UaVariant readValue(Context& ctx, pugi::xml_node valueNode, std::size_t depth);
void readStruct(Context& ctx, const OpcUa_EncodeableType* type, pugi::xml_node n, void* obj, std::size_t depth);

[[noreturn]] void badValue(const Context& ctx, OpcUa_Byte type, const std::string& s) {
  // The quoted text is cut to 64 characters, so a huge value does not end up whole in the error
  // message.
  fail(std::string("Malformed ") + OpcUa_BuiltInType_Name(type) + " value '" + s.substr(0, 64) + "'" + ctx.at());
}

template <typename T>
void readSigned(const Context& ctx, OpcUa_Byte type, pugi::xml_node n, void* out, long long lo, long long hi) {
  // lo and hi are the limits of T, passed in by readElement. The range test in parseInt is
  // therefore what makes the narrowing cast below keep the value.
  long long v = 0;
  if (!parseInt(text(n), lo, hi, v)) badValue(ctx, type, text(n));
  *static_cast<T*>(out) = static_cast<T>(v);
}

template <typename T>
void readUnsigned(const Context& ctx, OpcUa_Byte type, pugi::xml_node n, void* out, unsigned long long hi) {
  unsigned long long v = 0;
  if (!parseUInt(text(n), hi, v)) badValue(ctx, type, text(n));
  *static_cast<T*>(out) = static_cast<T>(v);
}

void setString(OpcUa_String* out, const std::string& s) {
  if (OpcUa_IsBad(OpcUa_String_SetCopy(out, s.data(), static_cast<OpcUa_Int32>(s.size())))) fail("Out of memory");
}

// One value of a built-in type into an initialised element.
void readElement(Context& ctx, OpcUa_Byte type, pugi::xml_node n, void* out, std::size_t depth) {
  // out must point to an initialised element of exactly the given type, since each case casts it
  // without a check. Cases that return early depend on that initial state being a valid empty
  // value.
  if (depth > ctx.limits.maxValueDepth) fail("Value nests too deeply" + ctx.at());
  switch (type) {
    case OpcUaType_Boolean: {
      bool b = false;
      if (!parseBool(text(n), b)) badValue(ctx, type, text(n));
      *static_cast<OpcUa_Boolean*>(out) = b ? OpcUa_True : OpcUa_False;
      return;
    }
    case OpcUaType_SByte: return readSigned<OpcUa_SByte>(ctx, type, n, out, -128, 127);
    case OpcUaType_Byte: return readUnsigned<OpcUa_Byte>(ctx, type, n, out, 255);
    case OpcUaType_Int16: return readSigned<OpcUa_Int16>(ctx, type, n, out, -32768, 32767);
    case OpcUaType_UInt16: return readUnsigned<OpcUa_UInt16>(ctx, type, n, out, 65535);
    case OpcUaType_Int32: return readSigned<OpcUa_Int32>(ctx, type, n, out, INT32_MIN, INT32_MAX);
    case OpcUaType_UInt32: return readUnsigned<OpcUa_UInt32>(ctx, type, n, out, UINT32_MAX);
    case OpcUaType_Int64: return readSigned<OpcUa_Int64>(ctx, type, n, out, INT64_MIN, INT64_MAX);
    case OpcUaType_UInt64: return readUnsigned<OpcUa_UInt64>(ctx, type, n, out, UINT64_MAX);
    case OpcUaType_StatusCode: {
      pugi::xml_node code = child(n, "Code");
      // The code is accepted inside a Code element or directly as the element's text, in decimal
      // or in hexadecimal with a 0x prefix: "0x10" and "16" both give 16.
      std::string s = code ? text(code) : text(n);
      std::string t = trim(s);
      unsigned long long v = 0;
      if (t.size() > 2 && t[0] == '0' && (t[1] == 'x' || t[1] == 'X')) {
        char* end = nullptr;
        // Parsing starts behind the two prefix characters. An overflow makes strtoull return its
        // largest value, which the comparison with UINT32_MAX refuses, so errno is not needed
        // here.
        v = std::strtoull(t.c_str() + 2, &end, 16);
        if (*end != '\0' || v > UINT32_MAX) badValue(ctx, type, s);
      } else if (!parseUInt(s, UINT32_MAX, v)) {
        badValue(ctx, type, s);
      }
      *static_cast<OpcUa_UInt32*>(out) = static_cast<OpcUa_UInt32>(v);
      return;
    }
    case OpcUaType_Float:
    case OpcUaType_Double: {
      double d = 0;
      if (!parseDouble(text(n), d)) badValue(ctx, type, text(n));
      if (type == OpcUaType_Float)
        *static_cast<OpcUa_Float*>(out) = static_cast<OpcUa_Float>(d);
      else
        *static_cast<OpcUa_Double*>(out) = d;
      return;
    }
    case OpcUaType_String: return setString(static_cast<OpcUa_String*>(out), text(n));
    case OpcUaType_DateTime: {
      std::string s = trimmedText(n);
      UaDateTime t = UaDateTime::fromString(UaString(s));
      *static_cast<OpcUa_DateTime*>(out) = t;
      return;
    }
    case OpcUaType_Guid: {
      UaGuid g;
      pugi::xml_node str = child(n, "String");
      std::string s = trim(str ? text(str) : text(n));
      if (!g.fromString(UaString(s))) badValue(ctx, type, s);
      *static_cast<OpcUa_Guid*>(out) = g.value();
      return;
    }
    case OpcUaType_ByteString:
    case OpcUaType_XmlElement: {
      std::string s;
      // Base64 text may be wrapped over several lines, so white space is dropped throughout and
      // not only at the ends.
      for (char c : text(n))
        if (c != ' ' && c != '\n' && c != '\r' && c != '\t') s += c;
      UaByteString b;
      if (!s.empty() && !UaByteString::fromBase64(UaString(s), b)) badValue(ctx, type, s);
      b.copyTo(static_cast<OpcUa_ByteString*>(out));
      return;
    }
    case OpcUaType_NodeId: {
      pugi::xml_node id = child(n, "Identifier");
      std::string s = id ? text(id) : text(n);
      // An empty id is allowed inside a value, while nodeId refuses an empty text. The test has to
      // come before that call.
      if (trim(s).empty()) return;  // a null node id
      ctx.nodeId(s, "a NodeId value").copyTo(static_cast<OpcUa_NodeId*>(out));
      return;
    }
    case OpcUaType_ExpandedNodeId: {
      pugi::xml_node id = child(n, "Identifier");
      std::string s = id ? text(id) : text(n);
      if (trim(s).empty()) return;
      // Only the inner NodeId is filled. A namespace URI given in the text has already become a
      // namespace index in nodeId.
      ctx.nodeId(s, "an ExpandedNodeId value").copyTo(&static_cast<OpcUa_ExpandedNodeId*>(out)->NodeId);
      return;
    }
    case OpcUaType_QualifiedName: {
      auto* q = static_cast<OpcUa_QualifiedName*>(out);
      unsigned long long ns = 0;
      // A missing NamespaceIndex gives an empty text and therefore 0. The number is a file index
      // like the one in a node id, so it passes through mapNs before it is stored.
      if (!parseUInt(text(child(n, "NamespaceIndex")), 65535, ns))
        badValue(ctx, type, text(child(n, "NamespaceIndex")));
      q->NamespaceIndex = ctx.mapNs(static_cast<unsigned long>(ns));
      setString(&q->Name, text(child(n, "Name")));
      return;
    }
    case OpcUaType_LocalizedText: {
      auto* l = static_cast<OpcUa_LocalizedText*>(out);
      // Inside a value the locale is a child element, whereas the texts of a node carry it as an
      // attribute and are read by localizedText. An absent child leaves the member as it was
      // initialised.
      if (pugi::xml_node loc = child(n, "Locale")) setString(&l->Locale, text(loc));
      if (pugi::xml_node t = child(n, "Text")) setString(&l->Text, text(t));
      return;
    }
    case OpcUaType_ExtensionObject: {
      auto* e = static_cast<OpcUa_ExtensionObject*>(out);
      pugi::xml_node typeId = child(child(n, "TypeId"), "Identifier");
      pugi::xml_node bodyNode = child(n, "Body");
      // The body's first child may be white space or a comment, so the search moves on to the
      // first real element.
      pugi::xml_node body = bodyNode.first_child();
      while (body && body.type() != pugi::node_element) body = body.next_sibling();
      if (!typeId) return;  // an empty extension object
      // The id is resolved before the body is looked at, so a malformed or undeclared TypeId
      // refuses the document even when there is no body.
      UaNodeId encoding = ctx.nodeId(text(typeId), "an ExtensionObject's TypeId");
      const OpcUa_EncodeableType* t = typeByEncoding(encoding);
      if (!body) return;
      if (!t) {
        // A structure the process does not know (yet): kept XML-encoded, so
        // that whoever learns its definition can decode it.
        std::ostringstream xml;
        body.print(xml, "", pugi::format_raw);
        std::string x = xml.str();
        if (x.size() > ctx.limits.maxExtensionBytes) fail("ExtensionObject body is too large" + ctx.at());
        // Only the type id is translated to target namespaces. Indexes inside the kept XML are
        // still those of the file, so decoding it later takes the file's namespace map.
        encoding.copyTo(&e->TypeId.NodeId);
        e->Encoding = OpcUa_ExtensionObjectEncoding_Xml;
        UaByteString(static_cast<OpcUa_Int32>(x.size()), reinterpret_cast<const OpcUa_Byte*>(x.data()))
            .copyTo(&e->Body.Xml);
        return;
      }
      void* obj = nullptr;
      // The new object is attached to the extension object before it is filled. If readStruct
      // throws, it is released together with the element that holds it.
      if (OpcUa_IsBad(OpcUa_ExtensionObject_CreateFromType(e, t, &obj))) fail("Out of memory");
      readStruct(ctx, t, body, obj, depth + 1);
      return;
    }
    case OpcUaType_Variant: {
      // The XML encoding wraps a Variant's content in a Value element.
      pugi::xml_node value = child(n, "Value");
      UaVariant inner = readValue(ctx, value ? value : n, depth + 1);
      inner.copyTo(static_cast<OpcUa_Variant*>(out));
      return;
    }
    case OpcUaType_DataValue: {
      auto* dv = static_cast<OpcUa_DataValue*>(out);
      if (pugi::xml_node v = child(n, "Value")) {
        UaVariant inner = readValue(ctx, v, depth + 1);
        inner.copyTo(&dv->Value);
      }
      if (pugi::xml_node sc = child(n, "StatusCode"))
        readElement(ctx, OpcUaType_StatusCode, sc, &dv->StatusCode, depth + 1);
      return;
    }
    default: fail(std::string("Values of type ") + OpcUa_BuiltInType_Name(type) + " are not supported" + ctx.at());
  }
}

std::size_t fieldSize(const OpcUa_FieldDescriptor& f) {
  // Arrays of structures store the structures themselves one after another and not pointers to
  // them, so the step between elements is the full structure size.
  if (f.Kind == OpcUa_FieldKind_Structure) return f.FieldType->AllocationSize;
  if (f.Kind == OpcUa_FieldKind_Enum32) return sizeof(OpcUa_Int32);
  return OpcUa_BuiltIn_Size(static_cast<OpcUa_BuiltInType>(f.Kind));
}

void readField(Context& ctx, const OpcUa_FieldDescriptor& f, pugi::xml_node n, void* out, std::size_t depth) {
  if (f.Kind == OpcUa_FieldKind_Structure) return readStruct(ctx, f.FieldType, n, out, depth + 1);
  if (f.Kind == OpcUa_FieldKind_Enum32) {
    // Enumerations are written "Name_Value".
    std::string s = trimmedText(n);
    // The number follows the last underscore, so names may contain underscores: "Running_0" gives
    // 0 and "Not_Ready_3" gives 3. A text without an underscore is read as the number itself.
    std::size_t us = s.rfind('_');
    long long v = 0;
    if (!parseInt(us == std::string::npos ? s : s.substr(us + 1), INT32_MIN, INT32_MAX, v))
      fail("Malformed enumeration value '" + s.substr(0, 64) + "'" + ctx.at());
    *static_cast<OpcUa_Int32*>(out) = static_cast<OpcUa_Int32>(v);
    return;
  }
  readElement(ctx, f.Kind, n, out, depth);
}

void readStruct(Context& ctx, const OpcUa_EncodeableType* type, pugi::xml_node n, void* obj, std::size_t depth) {
  if (depth > ctx.limits.maxValueDepth) fail("Value nests too deeply" + ctx.at());
  auto* base = static_cast<OpcUa_Byte*>(obj);
  for (OpcUa_UInt32 i = 0; i < type->NoOfFields; ++i) {
    const OpcUa_FieldDescriptor& f = type->Fields[i];
    // Fields are matched by name, so their order in the XML does not matter. A field without an
    // element keeps its initial value, and elements that match no field are ignored.
    pugi::xml_node fn = child(n, f.Name);
    if (!fn) continue;
    if (!f.IsArray) {
      readField(ctx, f, fn, base + f.Offset, depth);
      continue;
    }
    std::vector<pugi::xml_node> items;
    for (pugi::xml_node c : fn.children())
      if (c.type() == pugi::node_element) items.push_back(c);
    // An empty array leaves the pointer and the count in their initial state, and nothing is
    // allocated.
    if (items.empty()) continue;
    ctx.countElements(items.size());
    std::size_t sz = fieldSize(f);
    auto* block = static_cast<OpcUa_Byte*>(OpcUa_Memory_Alloc(static_cast<OpcUa_UInt32>(sz * items.size())));
    if (!block) fail("Out of memory");
    std::memset(block, 0, sz * items.size());
    // The whole block is initialised before it is attached to the structure. Freeing the structure
    // clears the counted elements, including those not yet read when a later one fails.
    // Enumerations are plain integers, for which the zeroed memory is enough.
    for (std::size_t k = 0; k < items.size(); ++k) {
      if (f.Kind == OpcUa_FieldKind_Structure)
        OpcUa_EncodeableObject_Initialize(f.FieldType, block + k * sz);
      else if (f.Kind != OpcUa_FieldKind_Enum32)
        OpcUa_BuiltIn_InitializeArray(static_cast<OpcUa_BuiltInType>(f.Kind), block + k * sz, 1);
    }
    // Owned by the structure from here on, so a failure below frees it with the structure.
    *reinterpret_cast<void**>(base + f.Offset) = block;
    *reinterpret_cast<OpcUa_Int32*>(base + f.CountOffset) = static_cast<OpcUa_Int32>(items.size());
    // The depth is passed on unchanged because readField adds one itself when the element is a
    // structure.
    for (std::size_t k = 0; k < items.size(); ++k) readField(ctx, f, items[k], block + k * sz, depth);
  }
}

// Frees a partly filled block of values.
struct ArrayGuard {
  OpcUa_BuiltInType type;
  // Setting this to null hands the block over to another owner and turns the destructor into a
  // no-op.
  void* block;
  OpcUa_Int32 count;
  ~ArrayGuard() {
    if (block) OpcUa_BuiltIn_FreeArray(type, block, count);
  }
};

// The Value element of a variable or variable type (or a Variant's content).
UaVariant readValue(Context& ctx, pugi::xml_node valueNode, std::size_t depth) {
  UaVariant result;
  if (depth > ctx.limits.maxValueDepth) fail("Value nests too deeply" + ctx.at());
  pugi::xml_node v = valueNode.first_child();
  while (v && v.type() != pugi::node_element) v = v.next_sibling();
  // A Value element without a child element is a null value and not an error.
  if (!v) return result;
  const char* name = localName(v.name());
  bool list = std::strncmp(name, "ListOf", 6) == 0;
  bool matrix = std::strcmp(name, "Matrix") == 0;
  // A matrix: its dimensions and its elements in row-major order, the
  // element type named by the element names.
  std::vector<OpcUa_Int32> dimensions;
  std::vector<pugi::xml_node> items;
  OpcUa_Byte type;
  if (matrix) {
    for (pugi::xml_node d : child(v, "Dimensions").children()) {
      if (d.type() != pugi::node_element) continue;
      long long dim = 0;
      // Zero is a valid dimension here. Negative numbers and elements other than Int32 are
      // refused, because a skipped entry would change the shape of the matrix.
      if (std::strcmp(localName(d.name()), "Int32") != 0 || !parseInt(text(d), 0, INT32_MAX, dim))
        fail("Malformed Matrix dimension '" + text(d).substr(0, 64) + "'" + ctx.at());
      if (dimensions.size() >= 64) fail("Matrix has too many dimensions" + ctx.at());
      dimensions.push_back(static_cast<OpcUa_Int32>(dim));
    }
    if (dimensions.size() < 2) fail("Matrix without at least two Dimensions" + ctx.at());
    for (pugi::xml_node c : child(v, "Elements").children())
      if (c.type() == pugi::node_element) items.push_back(c);
    unsigned long long count = 1;
    for (OpcUa_Int32 d : dimensions) {
      // The limit is tested after each factor, so the product is stopped early and does not grow
      // through all the dimensions before it is compared.
      count *= static_cast<unsigned long long>(d);
      if (count > ctx.limits.maxValueElements) fail("Value has too many elements" + ctx.at());
    }
    // Dimensions 2 and 3 need exactly 6 elements. Dimensions 2 and 0 need none; with an empty
    // Elements they pass this test and end as a null value.
    if (count != items.size())
      fail("Matrix has " + std::to_string(items.size()) + " elements, its Dimensions ask for " + std::to_string(count) +
           ctx.at());
    if (items.empty()) return result;  // no element names the type
    const char* elementName = localName(items.front().name());
    if (!builtInByName(elementName, &type))
      fail(std::string("Unknown Matrix element '") + elementName + "'" + ctx.at());
    for (pugi::xml_node c : items)
      if (std::strcmp(localName(c.name()), elementName) != 0)
        fail(std::string("Matrix elements of different types '") + elementName + "' and '" + localName(c.name()) + "'" +
             ctx.at());
  } else {
    // The six characters of "ListOf" are skipped, so "ListOfInt32" looks up "Int32". A scalar is
    // looked up by its element name directly.
    if (!builtInByName(list ? name + 6 : name, &type))
      fail(std::string("Unknown value element '") + name + "'" + ctx.at());
    // In OPC UA a Variant may contain an array of Variants but not a single one, so only the list
    // form is let through.
    if (type == OpcUaType_Variant && !list) fail("A Variant cannot hold a Variant" + ctx.at());
    if (list) {
      for (pugi::xml_node c : v.children())
        if (c.type() == pugi::node_element) items.push_back(c);
    } else {
      items.push_back(v);
    }
  }
  if (type == OpcUaType_DiagnosticInfo) fail("DiagnosticInfo values are not supported" + ctx.at());
  auto bt = static_cast<OpcUa_BuiltInType>(type);
  // A scalar counts as one element, so a deeply nested value of scalars also uses up the limit.
  ctx.countElements(items.size());
  auto n = static_cast<OpcUa_Int32>(items.size());
  // The guard owns the block while the elements are read, because readElement may throw after some
  // of them have already allocated memory. An empty list gets no block and becomes a typed array
  // of length 0.
  ArrayGuard guard{bt, n ? OpcUa_BuiltIn_AllocArray(bt, n) : nullptr, n};
  if (n && !guard.block) fail("Out of memory");
  std::size_t sz = OpcUa_BuiltIn_Size(bt);
  for (OpcUa_Int32 i = 0; i < n; ++i)
    readElement(ctx, type, items[static_cast<std::size_t>(i)],
                static_cast<OpcUa_Byte*>(guard.block) + static_cast<std::size_t>(i) * sz, depth);
  OpcUa_Variant raw;
  OpcUa_Variant_Initialize(&raw);
  raw.Datatype = type;
  void* block = guard.block;
  // From here the block has no guard. The steps up to attach must not throw without freeing it
  // first, as the failed allocation of the dimensions does by hand.
  guard.block = nullptr;
  if (matrix) {
    auto* dims = static_cast<OpcUa_Int32*>(
        OpcUa_Memory_Alloc(static_cast<OpcUa_UInt32>(sizeof(OpcUa_Int32) * dimensions.size())));
    if (!dims) {
      OpcUa_BuiltIn_FreeArray(bt, block, n);
      fail("Out of memory");
    }
    std::copy(dimensions.begin(), dimensions.end(), dims);
    raw.ArrayType = OpcUa_VariantArrayType_Matrix;
    raw.Value.Matrix.NoOfDimensions = static_cast<OpcUa_Int32>(dimensions.size());
    raw.Value.Matrix.Dimensions = dims;
    raw.Value.Matrix.Value.Array = block;
  } else if (list) {
    raw.ArrayType = OpcUa_VariantArrayType_Array;
    raw.Value.Array.Length = n;
    raw.Value.Array.Value.Array = block;
  } else if (type == OpcUaType_Guid || (type >= OpcUaType_NodeId && type != OpcUaType_StatusCode)) {
    *reinterpret_cast<void**>(&raw.Value) = block;
  } else {
    // These types sit directly in the variant's union. The copy takes over inner pointers, such as
    // a string's characters, so only the outer block is freed; freeing it as an array would
    // release the characters as well. In the branch before, the one-element block itself becomes
    // the value, because the variant refers to those types by pointer.
    std::memcpy(&raw.Value, block, sz);
    OpcUa_Memory_Free(block);
  }
  // raw is not cleared afterwards, since its content now belongs to the result.
  result.attach(&raw);
  return result;
}

OpcUa_NodeClass nodeClassOf(const char* element) {
  static const std::map<std::string, OpcUa_NodeClass> classes = {{"UAObject", OpcUa_NodeClass_Object},
                                                                 {"UAVariable", OpcUa_NodeClass_Variable},
                                                                 {"UAMethod", OpcUa_NodeClass_Method},
                                                                 {"UAObjectType", OpcUa_NodeClass_ObjectType},
                                                                 {"UAVariableType", OpcUa_NodeClass_VariableType},
                                                                 {"UAReferenceType", OpcUa_NodeClass_ReferenceType},
                                                                 {"UADataType", OpcUa_NodeClass_DataType},
                                                                 {"UAView", OpcUa_NodeClass_View}};
  auto it = classes.find(localName(element));
  // Unspecified marks an element that is no node, such as Aliases or NamespaceUris. The node loop
  // skips those, so unknown elements do not refuse a document.
  return it == classes.end() ? OpcUa_NodeClass_Unspecified : it->second;
}

std::vector<OpcUa_UInt32> readDimensions(const Context& ctx, const std::string& dims) {
  std::vector<OpcUa_UInt32> out;
  if (trim(dims).empty()) return out;
  std::size_t p = 0;
  // The comparison includes the end position so that a trailing comma is noticed. For "2," the
  // second round starts at the end, finds an empty part and refuses the text, while "2,3" gives
  // {2, 3}.
  while (p <= dims.size()) {
    std::size_t comma = dims.find(',', p);
    std::string part = dims.substr(p, comma == std::string::npos ? std::string::npos : comma - p);
    unsigned long long v = 0;
    if (trim(part).empty() || !parseUInt(part, UINT32_MAX, v))
      fail("Malformed ArrayDimensions '" + dims + "'" + ctx.at());
    out.push_back(static_cast<OpcUa_UInt32>(v));
    // Tested after the push, so 64 dimensions are accepted and the 65th is refused.
    if (out.size() > 64) fail("Too many ArrayDimensions" + ctx.at());
    if (comma == std::string::npos) break;
    p = comma + 1;
  }
  return out;
}

UaLocalizedText localizedText(pugi::xml_node n) {
  return UaLocalizedText(UaString(n.attribute("Locale").as_string()), UaString(n.text().as_string()));
}

std::vector<ParsedExtension> readExtensions(const Context& ctx, pugi::xml_node extensions) {
  std::vector<ParsedExtension> out;
  for (pugi::xml_node e : extensions.children()) {
    if (e.type() != pugi::node_element || std::strcmp(localName(e.name()), "Extension") != 0) continue;
    pugi::xml_node content = e.first_child();
    while (content && content.type() != pugi::node_element) content = content.next_sibling();
    // An Extension takes part with its first child element only; one without a child element is
    // left out of the result.
    if (!content) continue;
    std::ostringstream xml;
    content.print(xml, "", pugi::format_raw);
    ParsedExtension x;
    x.name = localName(content.name());
    x.value = xml.str();
    if (x.value.size() > ctx.limits.maxExtensionBytes) fail("Extension '" + x.name + "' is too large" + ctx.at());
    out.push_back(std::move(x));
  }
  return out;
}

ParsedDefinition readDefinition(Context& ctx, pugi::xml_node def) {
  ParsedDefinition d;
  // present stays false when there is no Definition element, which keeps that case apart from a
  // Definition without fields. Only present definitions reach the node store.
  if (!def) return d;
  d.present = true;
  d.name = def.attribute("Name").as_string();
  bool b = false;
  if (!parseBool(def.attribute("IsUnion").as_string(), b)) fail("Malformed IsUnion" + ctx.at());
  d.isUnion = b;
  if (!parseBool(def.attribute("IsOptionSet").as_string(), b)) fail("Malformed IsOptionSet" + ctx.at());
  d.isOptionSet = b;
  for (pugi::xml_node f : def.children()) {
    if (f.type() != pugi::node_element || std::strcmp(localName(f.name()), "Field") != 0) continue;
    if (d.fields.size() >= ctx.limits.maxDefinitionFields) fail("Definition has too many fields" + ctx.at());
    ParsedDefinitionField field;
    field.name = f.attribute("Name").as_string();
    if (field.name.empty()) fail("Definition field without Name" + ctx.at());
    if (pugi::xml_node dn = child(f, "DisplayName")) field.displayName = localizedText(dn);
    if (pugi::xml_node desc = child(f, "Description")) field.description = localizedText(desc);
    // Without the attribute the data type stays a null id, which fieldOf later replaces with
    // BaseDataType.
    if (pugi::xml_attribute t = f.attribute("DataType"))
      field.dataType = ctx.nodeId(t.as_string(), "a definition field's DataType");
    long long rank = -1;
    if (pugi::xml_attribute r = f.attribute("ValueRank"))
      if (!parseInt(r.as_string(), -3, 64, rank)) fail("Malformed ValueRank of field " + field.name + ctx.at());
    field.valueRank = static_cast<OpcUa_Int32>(rank);
    field.arrayDimensions = readDimensions(ctx, f.attribute("ArrayDimensions").as_string());
    unsigned long long maxLen = 0;
    if (!parseUInt(f.attribute("MaxStringLength").as_string(), UINT32_MAX, maxLen))
      fail("Malformed MaxStringLength of field " + field.name + ctx.at());
    field.maxStringLength = static_cast<OpcUa_UInt32>(maxLen);
    if (!parseBool(f.attribute("IsOptional").as_string(), b))
      fail("Malformed IsOptional of field " + field.name + ctx.at());
    field.isOptional = b;
    if (!parseBool(f.attribute("AllowSubTypes").as_string(), b))
      fail("Malformed AllowSubTypes of field " + field.name + ctx.at());
    field.allowSubTypes = b;
    // hasValue records that the attribute was there, since a value of 0 would otherwise look the
    // same as a missing one.
    if (pugi::xml_attribute v = f.attribute("Value")) {
      long long value = 0;
      if (!parseInt(v.as_string(), INT64_MIN, INT64_MAX, value))
        fail("Malformed Value of field " + field.name + ctx.at());
      field.hasValue = true;
      field.value = value;
    }
    d.fields.push_back(std::move(field));
  }
  return d;
}

void parseDocument(const char* xml, std::size_t length, Context& ctx, ParsedNodeSet& out) {
  pugi::xml_document doc;
  // The nodes, names and texts used below are handles into doc, which is gone when this function
  // returns. What goes into out or ctx has to be a copy.
  pugi::xml_parse_result parsed = doc.load_buffer(xml, length);
  if (!parsed)
    fail(std::string("NodeSet XML does not parse: ") + parsed.description() + " at offset " +
         std::to_string(parsed.offset));
  pugi::xml_node root;
  for (pugi::xml_node c : doc.children())
    if (c.type() == pugi::node_element && std::strcmp(localName(c.name()), "UANodeSet") == 0) root = c;
  if (!root) fail("No UANodeSet element");

  // Slot 0 is set before the first Uri is appended, so the first Uri gets file index 1.
  ctx.nsMap.assign(1, 0);
  for (pugi::xml_node uri : child(root, "NamespaceUris").children()) {
    if (uri.type() != pugi::node_element || std::strcmp(localName(uri.name()), "Uri") != 0) continue;
    std::string u = trimmedText(uri);
    if (u.empty()) fail("Empty namespace URI in NamespaceUris");
    // The vector already contains namespace 0, so this test allows file indexes up to 65535, the
    // largest that fits 16 bits.
    if (ctx.nsMap.size() > 65535) fail("Too many namespace URIs");
    out.namespaceUris.push_back(u);
    // The mapper is called for each declared URI in document order, whether or not a node uses it.
    // With a mapper that registers namespaces, that order decides the indexes of new ones.
    ctx.nsMap.push_back(ctx.mapper(UaString(u)));
  }
  out.namespaceMap = ctx.nsMap;
  for (pugi::xml_node a : child(root, "Aliases").children()) {
    if (a.type() != pugi::node_element) continue;
    // Aliases are stored as text and resolved at first use, so a malformed one that is not used
    // does no harm. If a name occurs twice, the later entry replaces the earlier one.
    ctx.aliases[trim(a.attribute("Alias").as_string())] = trimmedText(a);
  }
  out.extensions = readExtensions(ctx, child(root, "Extensions"));

  // Room for every node at once: a node is costly to move.
  std::size_t elements = 0;
  for (pugi::xml_node n : root.children()) elements += n.type() == pugi::node_element ? 1 : 0;
  // The count includes elements that are no nodes, so it may be a little too high. The limit keeps
  // a huge document from reserving more than could be accepted.
  out.nodes.reserve(std::min<std::size_t>(elements, ctx.limits.maxNodes));
  for (pugi::xml_node n : root.children()) {
    if (n.type() != pugi::node_element) continue;
    OpcUa_NodeClass cls = nodeClassOf(n.name());
    if (cls == OpcUa_NodeClass_Unspecified) continue;
    if (out.nodes.size() >= ctx.limits.maxNodes) fail("The nodeset has too many nodes");
    ParsedNode node;
    UaAddressSpace::NodeAttributes& a = node.attributes;
    // Cleared first so that an error cannot name the previous node. The id is then stored as text
    // before it is parsed, so a malformed NodeId still appears in its own error, cut to 200
    // characters.
    ctx.where.clear();
    a.nodeClass = cls;
    std::string idText = n.attribute("NodeId").as_string();
    ctx.where = idText.substr(0, 200);
    a.nodeId = ctx.nodeId(idText, "NodeId");
    if (a.nodeId.isNull()) fail("Null NodeId" + ctx.at());
    std::string browse = n.attribute("BrowseName").as_string();
    if (browse.empty()) fail("Missing BrowseName" + ctx.at());
    a.browseName = ctx.qualifiedName(browse);
    pugi::xml_node dn = child(n, "DisplayName");
    // Without a DisplayName the name part of the browse name is shown, with an empty locale.
    a.displayName = dn ? localizedText(dn) : UaLocalizedText(UaString(""), a.browseName.name());
    if (pugi::xml_node d = child(n, "Description")) a.description = localizedText(d);
    unsigned long long u = 0;
    long long s = 0;
    bool b = false;
    if (!parseUInt(n.attribute("WriteMask").as_string(), UINT32_MAX, u)) fail("Malformed WriteMask" + ctx.at());
    a.writeMask = static_cast<OpcUa_UInt32>(u);
    if (!parseBool(n.attribute("IsAbstract").as_string(), b)) fail("Malformed IsAbstract" + ctx.at());
    a.isAbstract = b;
    if (!parseBool(n.attribute("Symmetric").as_string(), b)) fail("Malformed Symmetric" + ctx.at());
    a.symmetric = b;
    if (pugi::xml_node inv = child(n, "InverseName")) a.inverseName = localizedText(inv);
    // The flag keeps an explicit 0 apart from a missing attribute.
    if (pugi::xml_attribute ar = n.attribute("AccessRestrictions")) {
      if (!parseUInt(ar.as_string(), 65535, u)) fail("Malformed AccessRestrictions" + ctx.at());
      node.hasAccessRestrictions = true;
      node.accessRestrictions = static_cast<OpcUa_UInt16>(u);
    }
    for (pugi::xml_node rp : child(n, "RolePermissions").children()) {
      if (rp.type() != pugi::node_element || std::strcmp(localName(rp.name()), "RolePermission") != 0) continue;
      if (node.rolePermissions.size() >= 1000) fail("Too many RolePermissions" + ctx.at());
      ParsedRolePermission permission;
      if (!parseUInt(rp.attribute("Permissions").as_string(), UINT32_MAX, u))
        fail("Malformed RolePermission Permissions" + ctx.at());
      permission.permissions = static_cast<OpcUa_UInt32>(u);
      permission.roleId = ctx.nodeId(text(rp), "a RolePermission");
      node.rolePermissions.push_back(std::move(permission));
    }
    if (!parseUInt(n.attribute("EventNotifier").as_string(), 255, u)) fail("Malformed EventNotifier" + ctx.at());
    a.eventNotifier = static_cast<OpcUa_Byte>(u);
    if (!parseBool(n.attribute("ContainsNoLoops").as_string(), b)) fail("Malformed ContainsNoLoops" + ctx.at());
    a.containsNoLoops = b;
    // The attribute is applied only when present; otherwise the default of NodeAttributes stays.
    // The flags before it become false when they are missing.
    if (pugi::xml_attribute ex = n.attribute("Executable")) {
      if (!parseBool(ex.as_string(), b)) fail("Malformed Executable" + ctx.at());
      a.executable = b;
    }
    if (cls == OpcUa_NodeClass_Variable || cls == OpcUa_NodeClass_VariableType) {
      // The fallback texts apply only to a missing attribute. An attribute that is present but
      // empty takes the normal path: an empty DataType is refused as an empty node id, and an
      // empty AccessLevel gives 0 and not 1.
      a.dataType = ctx.nodeId(n.attribute("DataType").as_string("i=24"), "DataType");
      if (!parseInt(n.attribute("ValueRank").as_string("-1"), -3, 64, s)) fail("Malformed ValueRank" + ctx.at());
      a.valueRank = static_cast<OpcUa_Int32>(s);
      a.arrayDimensions = readDimensions(ctx, n.attribute("ArrayDimensions").as_string());
      if (!parseUInt(n.attribute("AccessLevel").as_string("1"), 255, u)) fail("Malformed AccessLevel" + ctx.at());
      a.accessLevel = static_cast<OpcUa_Byte>(u);
      double d = 0;
      if (!parseDouble(n.attribute("MinimumSamplingInterval").as_string(), d) || std::isnan(d))
        fail("Malformed MinimumSamplingInterval" + ctx.at());
      a.minimumSamplingInterval = d;
      if (!parseBool(n.attribute("Historizing").as_string(), b)) fail("Malformed Historizing" + ctx.at());
      a.historizing = b;
      // Without this reset the elements of earlier nodes would count against this value and large
      // documents would fail at a random node.
      ctx.valueElements = 0;
      if (pugi::xml_node value = child(n, "Value")) a.value = readValue(ctx, value, 0);
    }
    pugi::xml_node references = child(n, "References");
    std::size_t referenceCount = 0;
    for (pugi::xml_node r : references.children()) referenceCount += r.type() == pugi::node_element ? 1 : 0;
    node.references.reserve(std::min<std::size_t>(referenceCount, ctx.limits.maxReferencesPerNode));
    for (pugi::xml_node r : references.children()) {
      if (r.type() != pugi::node_element || std::strcmp(localName(r.name()), "Reference") != 0) continue;
      if (node.references.size() >= ctx.limits.maxReferencesPerNode) fail("Node has too many references" + ctx.at());
      ParsedReference ref;
      // ReferenceType has no default: a missing attribute arrives as an empty text and nodeId
      // refuses it.
      ref.referenceTypeId = ctx.nodeId(r.attribute("ReferenceType").as_string(), "ReferenceType");
      ref.targetId = ctx.nodeId(text(r), "a Reference");
      // A missing IsForward means forward, unlike the other flags, for which parseBool turns a
      // missing attribute into false.
      if (!parseBool(r.attribute("IsForward").as_string("true"), b)) fail("Malformed IsForward" + ctx.at());
      ref.isForward = b;
      node.references.push_back(std::move(ref));
    }
    node.extensions = readExtensions(ctx, child(n, "Extensions"));
    if (cls == OpcUa_NodeClass_DataType) node.definition = readDefinition(ctx, child(n, "Definition"));
    out.nodes.push_back(std::move(node));
  }
}

}  // namespace

LoadResult ParseNodeSet(const char* xml, std::size_t length, const NamespaceMapper& mapNamespace, ParsedNodeSet& out,
                        const ParseLimits& limits) {
  LoadResult result;
  // The output is emptied at the start and again after a failure, so a caller does not see the
  // nodes read before the error.
  out = ParsedNodeSet();
  if (!xml || length > limits.maxFileBytes) {
    result.status = OpcUa_BadEncodingLimitsExceeded;
    result.error = "The nodeset is larger than " + std::to_string(limits.maxFileBytes) + " bytes";
    return result;
  }
  Context ctx{mapNamespace, limits, {0}, {}, {}, 0};
  try {
    parseDocument(xml, length, ctx, out);
  } catch (const ParseError& e) {
    out = ParsedNodeSet();
    result.status = OpcUa_BadDecodingError;
    result.error = e.text;
    return result;
  } catch (const std::bad_alloc&) {
    out = ParsedNodeSet();
    result.status = OpcUa_BadOutOfMemory;
    result.error = "Out of memory while reading the nodeset";
    return result;
  }
  // Counts the parsed nodes. LoadParsedNodeSet reports the nodes it really added, which can be
  // fewer.
  result.nodes = out.nodes.size();
  return result;
}

LoadResult DecodeValueXml(const std::string& elementXml, const std::vector<OpcUa_UInt16>& namespaceMap, UaVariant& out,
                          const ParseLimits& limits) {
  LoadResult result;
  out.clear();
  if (elementXml.size() > limits.maxExtensionBytes) {
    result.status = OpcUa_BadEncodingLimitsExceeded;
    result.error = "The value is too large";
    return result;
  }
  // A single value comes with ready namespace indexes and nothing to map URIs with, so an id in
  // the "nsu=" form refuses the value. The context refers to this object, so it has to stay a
  // named local that lives through the read.
  NamespaceMapper none = [](const UaString&) -> OpcUa_UInt16 { fail("Namespace URIs are not known here"); };
  // An empty map is replaced by one holding only namespace 0, so ids in namespace 0 can still be
  // resolved.
  Context ctx{none, limits, namespaceMap.empty() ? std::vector<OpcUa_UInt16>{0} : namespaceMap, {}, {}, 0};
  pugi::xml_document doc;
  // readValue expects the parent of the typed element, so one is put around the text.
  // "<Int32>5</Int32>" becomes a Value with one Int32 child, and an empty text becomes a null
  // value.
  std::string wrapped = "<Value>" + elementXml + "</Value>";
  if (!doc.load_buffer(wrapped.data(), wrapped.size())) {
    result.status = OpcUa_BadDecodingError;
    result.error = "The value does not parse";
    return result;
  }
  try {
    out = readValue(ctx, doc.first_child(), 0);
  } catch (const ParseError& e) {
    out.clear();
    result.status = OpcUa_BadDecodingError;
    result.error = e.text;
  } catch (const std::bad_alloc&) {
    out.clear();
    result.status = OpcUa_BadOutOfMemory;
    result.error = "Out of memory";
  }
  return result;
}

LoadResult ReadNodeSetFile(const std::string& path, std::string& content, const ParseLimits& limits) {
  LoadResult r;
  content.clear();
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) {
    r.status = OpcUa_BadNotFound;
    r.error = "NodeSet file not found: " + path;
    return r;
  }
  char buf[65536];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof(buf), f)) > 0) {
    // Tested before the chunk is appended, so content does not grow past the limit, and reading a
    // huge file ends early.
    if (content.size() + n > limits.maxFileBytes) {
      std::fclose(f);
      content.clear();
      r.status = OpcUa_BadEncodingLimitsExceeded;
      r.error = "NodeSet file " + path + " is larger than " + std::to_string(limits.maxFileBytes) + " bytes";
      return r;
    }
    content.append(buf, n);
  }
  // fread returns 0 at the end of the file and also on an error, so the loop cannot tell them
  // apart. The error flag has to be fetched before fclose, after which the stream may not be used.
  bool failed = std::ferror(f) != 0;
  std::fclose(f);
  if (failed) {
    content.clear();
    r.status = OpcUa_BadCommunicationError;
    r.error = "NodeSet file " + path + " cannot be read";
  }
  return r;
}

LoadResult LoadNodeSet(const char* xml, std::size_t length, UaAddressSpace::NodeStore& store) {
  ParsedNodeSet parsed;
  // Namespaces are registered while the document is being parsed, because ids need their target
  // index at once. Nodes reach the store only after the whole document has been accepted.
  LoadResult result = ParseNodeSet(
      xml, length, [&store](const UaString& uri) { return store.registerNamespace(uri); }, parsed);
  if (OpcUa_IsBad(result.status)) return result;
  return LoadParsedNodeSet(parsed, store);
}

namespace {

// The DataTypeDefinition attributes of a nodeset's data types, as clients
// read them: structures as a StructureDefinition with their super types'
// fields first, enumerations and option sets as an EnumDefinition.
class NodeSetDefinitions {
 public:
  // The map keeps pointers into the parsed nodes, so those must outlive this object. Only added
  // nodes are passed in, so a type that was skipped as a duplicate does not replace the stored
  // definition.
  NodeSetDefinitions(const std::vector<const ParsedNode*>& added, const UaAddressSpace::NodeStore& store)
      : m_store(store) {
    for (const ParsedNode* n : added)
      if (n->attributes.nodeClass == OpcUa_NodeClass_DataType && n->definition.present)
        m_types[n->attributes.nodeId] = &n->definition;
  }

  void apply(UaAddressSpace::NodeStore& store) const {
    // The order of the types does not matter: a super type from the same nodeset is taken from
    // m_types and not from the store, so its definition need not have been written yet.
    for (const auto& [id, definition] : m_types) {
      UaExtensionObject e = make(id, *definition);
      // make returns an empty object for a type that is neither an enumeration, an option set nor
      // a structure. Such a type keeps the definition attribute it has.
      if (e.encoding() == UaExtensionObject::None) continue;
      UaVariant v;
      v.setExtensionObject(e);
      store.setDataTypeDefinition(id, v);
    }
  }

 private:
  // A common form for fields that come from the parsed nodeset and for those read back from the
  // store, so inherited and own fields can stand in one list.
  struct Field {
    UaString name;
    UaLocalizedText description;
    UaNodeId dataType;
    OpcUa_Int32 valueRank = -1;
    std::vector<OpcUa_UInt32> arrayDimensions;
    OpcUa_UInt32 maxStringLength = 0;
    bool isOptional = false;
    bool allowSubTypes = false;
  };

  static Field fieldOf(const ParsedDefinitionField& f) {
    Field out;
    out.name = UaString(f.name);
    out.description = f.description;
    out.dataType = f.dataType.isNull() ? UaNodeId(OpcUaId_BaseDataType, 0) : f.dataType;
    out.valueRank = f.valueRank;
    out.arrayDimensions = f.arrayDimensions;
    out.maxStringLength = f.maxStringLength;
    out.isOptional = f.isOptional;
    out.allowSubTypes = f.allowSubTypes;
    return out;
  }

  // The fields of a structure of another nodeset, from its definition in the store.
  std::vector<Field> storedFields(const UaNodeId& id) const {
    std::vector<Field> out;
    UaAddressSpace::NodeAttributes a;
    UaExtensionObject e;
    // A super type that is not in the store, or has no definition there, adds no fields and is not
    // an error.
    if (!m_store.getNode(id, a) || OpcUa_IsBad(a.dataTypeDefinition.toExtensionObject(e))) return out;
    const auto* d = static_cast<const OpcUa_StructureDefinition*>(e.object(&OpcUa_StructureDefinition_EncodeableType));
    if (!d) return out;
    // The stored format has one flag per field, and its meaning depends on the structure type:
    // with subtyped values it marks fields that accept subtypes, otherwise optional fields. It is
    // split again here into the two members.
    const bool subtyped = d->StructureType == OpcUa_StructureType_StructureWithSubtypedValues;
    for (OpcUa_Int32 i = 0; i < d->NoOfFields; ++i) {
      const OpcUa_StructureField& f = d->Fields[i];
      Field field;
      field.name = UaString(&f.Name);
      field.description = UaLocalizedText(f.Description);
      field.dataType = UaNodeId(f.DataType);
      field.valueRank = f.ValueRank;
      if (f.NoOfArrayDimensions > 0)
        field.arrayDimensions.assign(f.ArrayDimensions, f.ArrayDimensions + f.NoOfArrayDimensions);
      field.maxStringLength = f.MaxStringLength;
      (subtyped ? field.allowSubTypes : field.isOptional) = f.IsOptional != OpcUa_False;
      out.push_back(std::move(field));
    }
    return out;
  }

  // A structure's fields, its super types' first (a union has only its own).
  std::vector<Field> fieldsOf(const UaNodeId& id, const ParsedDefinition& d, int depth) const {
    std::vector<Field> out;
    const UaNodeId super = m_store.superType(id);
    // The walk stops at Structure, which has no fields of its own. The depth bound ends it if the
    // super types in the data form a circle.
    if (!d.isUnion && depth < 32 && !super.isNull() && super != UaNodeId(OpcUaId_Structure, 0)) {
      // Own types are followed step by step. A stored definition already begins with its inherited
      // fields, so storedFields ends the walk; going on would list them twice. With a base type of
      // A and B and a derived type of C the result is A, B, C.
      auto it = m_types.find(super);
      if (it != m_types.end())
        out = fieldsOf(super, *it->second, depth + 1);
      else
        out = storedFields(super);
    }
    for (const ParsedDefinitionField& f : d.fields) out.push_back(fieldOf(f));
    return out;
  }

  UaNodeId binaryEncoding(const UaNodeId& id) const {
    for (const UaAddressSpace::Reference& r : m_store.references(id)) {
      if (!r.isForward || r.referenceTypeId != UaNodeId(OpcUaId_HasEncoding, 0)) continue;
      UaAddressSpace::NodeAttributes e;
      if (m_store.getNode(r.targetId, e) && UaString(e.browseName.name()) == UaString("Default Binary"))
        return r.targetId;
    }
    // A type without a "Default Binary" encoding gets a null id, which is then written as the
    // default encoding of its definition.
    return UaNodeId();
  }

  UaExtensionObject make(const UaNodeId& id, const ParsedDefinition& d) const {
    UaExtensionObject out;
    // The option set flag is tested first, because an option set need not derive from Enumeration.
    // Its fields are numbered names and have to be described as such even when the type would pass
    // as something else.
    if (d.isOptionSet || m_store.isSubtypeOf(id, UaNodeId(OpcUaId_Enumeration, 0))) {
      // Enumerations by value, option sets by bit number.
      OpcUa_EnumDefinition e;
      OpcUa_EnumDefinition_Initialize(&e);
      e.NoOfFields = static_cast<OpcUa_Int32>(d.fields.size());
      if (e.NoOfFields > 0) {
        e.Fields = static_cast<OpcUa_EnumField*>(OpcUa_Memory_Alloc(
            static_cast<OpcUa_UInt32>(sizeof(OpcUa_EnumField) * static_cast<std::size_t>(e.NoOfFields))));
        for (std::size_t i = 0; i < d.fields.size(); ++i) {
          const ParsedDefinitionField& f = d.fields[i];
          OpcUa_EnumField& out = e.Fields[i];
          OpcUa_EnumField_Initialize(&out);
          out.Value = f.value;
          (f.displayName.toString().isEmpty() ? UaLocalizedText(UaString(""), UaString(f.name)) : f.displayName)
              .copyTo(&out.DisplayName);
          f.description.copyTo(&out.Description);
          UaString(f.name).copyTo(&out.Name);
        }
      }
      out.setEncodeableObject(&OpcUa_EnumDefinition_EncodeableType, &e);
      OpcUa_EnumDefinition_Clear(&e);
      return out;
    }
    // The stored type hierarchy decides here, so the references must already have been added.
    if (!m_store.isSubtypeOf(id, UaNodeId(OpcUaId_Structure, 0))) return out;
    const std::vector<Field> fields = fieldsOf(id, d, 0);
    // Computed over the inherited fields too: one optional field in a super type makes the derived
    // structure one with optional fields. A union has no optional fields, since it holds one of
    // its fields at a time.
    const bool optional =
        !d.isUnion && std::any_of(fields.begin(), fields.end(), [](const Field& f) { return f.isOptional; });
    const bool subtyped = std::any_of(fields.begin(), fields.end(), [](const Field& f) { return f.allowSubTypes; });
    OpcUa_StructureDefinition s;
    OpcUa_StructureDefinition_Initialize(&s);
    binaryEncoding(id).copyTo(&s.DefaultEncodingId);
    m_store.superType(id).copyTo(&s.BaseDataType);
    // A structure type can express only one of the two flags. Optional fields take precedence over
    // subtyped ones in a structure, and the field loop below writes the flag that fits the type
    // chosen here.
    if (d.isUnion)
      s.StructureType = subtyped ? OpcUa_StructureType_UnionWithSubtypedValues : OpcUa_StructureType_Union;
    else if (optional)
      s.StructureType = OpcUa_StructureType_StructureWithOptionalFields;
    else
      s.StructureType = subtyped ? OpcUa_StructureType_StructureWithSubtypedValues : OpcUa_StructureType_Structure;
    // The count includes the inherited fields, which stand first in the same order as in the super
    // type.
    s.NoOfFields = static_cast<OpcUa_Int32>(fields.size());
    if (s.NoOfFields > 0) {
      s.Fields = static_cast<OpcUa_StructureField*>(OpcUa_Memory_Alloc(
          static_cast<OpcUa_UInt32>(sizeof(OpcUa_StructureField) * static_cast<std::size_t>(s.NoOfFields))));
      for (std::size_t i = 0; i < fields.size(); ++i) {
        const Field& f = fields[i];
        OpcUa_StructureField& out = s.Fields[i];
        OpcUa_StructureField_Initialize(&out);
        f.name.copyTo(&out.Name);
        f.description.copyTo(&out.Description);
        f.dataType.copyTo(&out.DataType);
        out.ValueRank = f.valueRank;
        out.NoOfArrayDimensions = static_cast<OpcUa_Int32>(f.arrayDimensions.size());
        if (out.NoOfArrayDimensions > 0) {
          out.ArrayDimensions =
              static_cast<OpcUa_UInt32*>(OpcUa_BuiltIn_AllocArray(OpcUaType_UInt32, out.NoOfArrayDimensions));
          std::copy(f.arrayDimensions.begin(), f.arrayDimensions.end(), out.ArrayDimensions);
        }
        out.MaxStringLength = f.maxStringLength;
        // With subtyped values the flag tells the fields that take subtypes.
        if (s.StructureType == OpcUa_StructureType_StructureWithSubtypedValues ||
            s.StructureType == OpcUa_StructureType_UnionWithSubtypedValues)
          out.IsOptional = f.allowSubTypes ? OpcUa_True : OpcUa_False;
        else
          out.IsOptional = s.StructureType == OpcUa_StructureType_StructureWithOptionalFields && f.isOptional;
      }
    }
    out.setEncodeableObject(&OpcUa_StructureDefinition_EncodeableType, &s);
    OpcUa_StructureDefinition_Clear(&s);
    return out;
  }

  // The same store that apply writes to. It is held by reference here for the lookups of super
  // types, encodings and stored definitions.
  const UaAddressSpace::NodeStore& m_store;
  // Does not own the definitions; they are part of the parsed nodes given to the constructor.
  std::map<UaNodeId, const ParsedDefinition*> m_types;
};

}  // namespace

LoadResult LoadParsedNodeSet(const ParsedNodeSet& parsed, UaAddressSpace::NodeStore& store) {
  LoadResult result;
  // Collects the nodes the store accepted. The later passes run over this list, so a duplicate
  // contributes neither references nor a definition.
  std::vector<const ParsedNode*> added;
  for (const ParsedNode& n : parsed.nodes) {
    if (!store.addNode(n.attributes)) continue;  // a node of that id exists: keep the first
    ++result.nodes;
    added.push_back(&n);
  }
  // Runs after the last node has been added, because a node may refer to one that stands later in
  // the document.
  for (const ParsedNode* n : added) {
    for (const ParsedReference& r : n->references) {
      // An inverse reference is stored as the forward one it describes: if A names B with
      // IsForward false, the reference from B to A is added.
      if (r.isForward)
        store.addReference(n->attributes.nodeId, r.referenceTypeId, r.targetId);
      else
        store.addReference(r.targetId, r.referenceTypeId, n->attributes.nodeId);
    }
  }
  // Definitions need the types' super types and encodings in place.
  NodeSetDefinitions(added, store).apply(store);
  return result;
}

LoadResult LoadNodeSetFile(const std::string& path, UaAddressSpace::NodeStore& store) {
  std::string content;
  LoadResult r = ReadNodeSetFile(path, content);
  if (OpcUa_IsBad(r.status)) return r;
  // The content only has to live until this call returns, since the parsed records do not point
  // into it.
  return LoadNodeSet(content.data(), content.size(), store);
}

}  // namespace UaNodeSet
