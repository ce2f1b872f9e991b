#include "opcua/nodeset/uanodesetloader.h"

#include <pugixml.hpp>

#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "opcua/stack/opcua_types.h"

namespace UaNodeSet {

namespace {

const char* localName(const char* name) {
  const char* colon = std::strrchr(name, ':');
  return colon ? colon + 1 : name;
}

pugi::xml_node child(pugi::xml_node n, const char* name) {
  for (pugi::xml_node c : n.children())
    if (std::strcmp(localName(c.name()), name) == 0) return c;
  return pugi::xml_node();
}

std::string text(pugi::xml_node n) { return n.text().as_string(); }

struct Context {
  UaAddressSpace::NodeStore& store;
  std::vector<OpcUa_UInt16> nsMap;  // file index -> store index
  std::map<std::string, std::string> aliases;

  OpcUa_UInt16 mapNs(OpcUa_UInt16 fileIndex) const {
    return fileIndex < nsMap.size() ? nsMap[fileIndex] : fileIndex;
  }
  UaNodeId nodeId(const std::string& s) const {
    auto a = aliases.find(s);
    UaNodeId id = UaNodeId::fromXmlString(UaString(a != aliases.end() ? a->second : s));
    id.setNamespaceIndex(mapNs(id.namespaceIndex()));
    return id;
  }
  UaQualifiedName qualifiedName(const std::string& s) const {
    // "n:Name" with a file namespace index, or "Name" in namespace 0.
    std::size_t colon = s.find(':');
    if (colon != std::string::npos && colon > 0 && s.find_first_not_of("0123456789") == colon) {
      auto ns = static_cast<OpcUa_UInt16>(std::strtoul(s.substr(0, colon).c_str(), nullptr, 10));
      return UaQualifiedName(UaString(s.substr(colon + 1)), mapNs(ns));
    }
    return UaQualifiedName(UaString(s), 0);
  }
};

bool builtInByName(const char* name, OpcUa_Byte* type) {
  for (OpcUa_Byte t = OpcUaType_Boolean; t <= OpcUaType_DiagnosticInfo; ++t) {
    if (std::strcmp(OpcUa_BuiltInType_Name(t), name) == 0) {
      *type = t;
      return true;
    }
  }
  return false;
}

const OpcUa_EncodeableType* typeByXmlEncoding(OpcUa_UInt32 id) {
  return OpcUa_EncodeableTypeTable_FindByXmlEncodingId(nullptr, id);
}

UaVariant readValue(const Context& ctx, pugi::xml_node valueNode);
bool readStruct(const Context& ctx, const OpcUa_EncodeableType* type, pugi::xml_node n, void* obj);

// One value of a built-in type (or structure field kind) into an initialised element.
bool readElement(const Context& ctx, OpcUa_Byte type, pugi::xml_node n, void* out) {
  std::string s = text(n);
  switch (type) {
    case OpcUaType_Boolean: *static_cast<OpcUa_Boolean*>(out) = n.text().as_bool(); return true;
    case OpcUaType_SByte: *static_cast<OpcUa_SByte*>(out) = static_cast<OpcUa_SByte>(n.text().as_int()); return true;
    case OpcUaType_Byte: *static_cast<OpcUa_Byte*>(out) = static_cast<OpcUa_Byte>(n.text().as_uint()); return true;
    case OpcUaType_Int16: *static_cast<OpcUa_Int16*>(out) = static_cast<OpcUa_Int16>(n.text().as_int()); return true;
    case OpcUaType_UInt16: *static_cast<OpcUa_UInt16*>(out) = static_cast<OpcUa_UInt16>(n.text().as_uint()); return true;
    case OpcUaType_Int32: *static_cast<OpcUa_Int32*>(out) = n.text().as_int(); return true;
    case OpcUaType_UInt32:
    case OpcUaType_StatusCode: *static_cast<OpcUa_UInt32*>(out) = n.text().as_uint(); return true;
    case OpcUaType_Int64: *static_cast<OpcUa_Int64*>(out) = n.text().as_llong(); return true;
    case OpcUaType_UInt64: *static_cast<OpcUa_UInt64*>(out) = n.text().as_ullong(); return true;
    case OpcUaType_Float: *static_cast<OpcUa_Float*>(out) = n.text().as_float(); return true;
    case OpcUaType_Double: *static_cast<OpcUa_Double*>(out) = n.text().as_double(); return true;
    case OpcUaType_String:
      return OpcUa_IsGood(OpcUa_String_SetCopy(static_cast<OpcUa_String*>(out), s.data(), static_cast<OpcUa_Int32>(s.size())));
    case OpcUaType_DateTime: *static_cast<OpcUa_DateTime*>(out) = UaDateTime::fromString(UaString(s)); return true;
    case OpcUaType_Guid: {
      UaGuid g;
      pugi::xml_node str = child(n, "String");
      if (!g.fromString(UaString(str ? text(str) : s))) return false;
      *static_cast<OpcUa_Guid*>(out) = g.value();
      return true;
    }
    case OpcUaType_ByteString:
    case OpcUaType_XmlElement: {
      UaByteString b;
      if (!UaByteString::fromBase64(UaString(s), b)) return false;
      b.copyTo(static_cast<OpcUa_ByteString*>(out));
      return true;
    }
    case OpcUaType_NodeId: {
      pugi::xml_node id = child(n, "Identifier");
      ctx.nodeId(id ? text(id) : s).copyTo(static_cast<OpcUa_NodeId*>(out));
      return true;
    }
    case OpcUaType_ExpandedNodeId: {
      pugi::xml_node id = child(n, "Identifier");
      ctx.nodeId(id ? text(id) : s).copyTo(&static_cast<OpcUa_ExpandedNodeId*>(out)->NodeId);
      return true;
    }
    case OpcUaType_QualifiedName: {
      auto* q = static_cast<OpcUa_QualifiedName*>(out);
      q->NamespaceIndex = ctx.mapNs(static_cast<OpcUa_UInt16>(child(n, "NamespaceIndex").text().as_uint()));
      std::string name = text(child(n, "Name"));
      return OpcUa_IsGood(OpcUa_String_SetCopy(&q->Name, name.data(), static_cast<OpcUa_Int32>(name.size())));
    }
    case OpcUaType_LocalizedText: {
      auto* l = static_cast<OpcUa_LocalizedText*>(out);
      if (pugi::xml_node loc = child(n, "Locale")) OpcUa_String_AttachCopy(&l->Locale, loc.text().as_string());
      if (pugi::xml_node t = child(n, "Text")) OpcUa_String_AttachCopy(&l->Text, t.text().as_string());
      return true;
    }
    case OpcUaType_ExtensionObject: {
      auto* e = static_cast<OpcUa_ExtensionObject*>(out);
      pugi::xml_node typeId = child(child(n, "TypeId"), "Identifier");
      pugi::xml_node body = child(n, "Body").first_child();
      UaNodeId encoding = ctx.nodeId(text(typeId));
      const OpcUa_EncodeableType* type =
          encoding.namespaceIndex() == 0 ? typeByXmlEncoding(encoding.identifierNumeric()) : nullptr;
      if (!type || !body) return true;  // unknown structures stay empty
      void* obj = nullptr;
      if (OpcUa_IsBad(OpcUa_ExtensionObject_CreateFromType(e, type, &obj))) return false;
      return readStruct(ctx, type, body, obj);
    }
    case OpcUaType_Variant: {
      UaVariant inner = readValue(ctx, n);
      inner.copyTo(static_cast<OpcUa_Variant*>(out));
      return true;
    }
    default: return false;
  }
}

std::size_t fieldSize(const OpcUa_FieldDescriptor& f) {
  if (f.Kind == OpcUa_FieldKind_Structure) return f.FieldType->AllocationSize;
  if (f.Kind == OpcUa_FieldKind_Enum32) return sizeof(OpcUa_Int32);
  return OpcUa_BuiltIn_Size(static_cast<OpcUa_BuiltInType>(f.Kind));
}

bool readField(const Context& ctx, const OpcUa_FieldDescriptor& f, pugi::xml_node n, void* out) {
  if (f.Kind == OpcUa_FieldKind_Structure) return readStruct(ctx, f.FieldType, n, out);
  if (f.Kind == OpcUa_FieldKind_Enum32) {
    // Enumerations are written "Name_Value".
    std::string s = text(n);
    std::size_t us = s.rfind('_');
    *static_cast<OpcUa_Int32*>(out) = std::atoi(us == std::string::npos ? s.c_str() : s.c_str() + us + 1);
    return true;
  }
  return readElement(ctx, f.Kind, n, out);
}

bool readStruct(const Context& ctx, const OpcUa_EncodeableType* type, pugi::xml_node n, void* obj) {
  auto* base = static_cast<OpcUa_Byte*>(obj);
  for (OpcUa_UInt32 i = 0; i < type->NoOfFields; ++i) {
    const OpcUa_FieldDescriptor& f = type->Fields[i];
    pugi::xml_node fn = child(n, f.Name);
    if (!fn) continue;
    if (!f.IsArray) {
      if (!readField(ctx, f, fn, base + f.Offset)) return false;
      continue;
    }
    std::vector<pugi::xml_node> items;
    for (pugi::xml_node c : fn.children())
      if (c.type() == pugi::node_element) items.push_back(c);
    if (items.empty()) continue;
    std::size_t sz = fieldSize(f);
    auto* block = static_cast<OpcUa_Byte*>(OpcUa_Memory_Alloc(static_cast<OpcUa_UInt32>(sz * items.size())));
    if (!block) return false;
    std::memset(block, 0, sz * items.size());
    for (std::size_t k = 0; k < items.size(); ++k) {
      if (f.Kind == OpcUa_FieldKind_Structure)
        OpcUa_EncodeableObject_Initialize(f.FieldType, block + k * sz);
      else if (f.Kind != OpcUa_FieldKind_Enum32)
        OpcUa_BuiltIn_InitializeArray(static_cast<OpcUa_BuiltInType>(f.Kind), block + k * sz, 1);
    }
    *reinterpret_cast<void**>(base + f.Offset) = block;
    *reinterpret_cast<OpcUa_Int32*>(base + f.CountOffset) = static_cast<OpcUa_Int32>(items.size());
    for (std::size_t k = 0; k < items.size(); ++k)
      if (!readField(ctx, f, items[k], block + k * sz)) return false;
  }
  return true;
}

// The Value element of a variable or variable type.
UaVariant readValue(const Context& ctx, pugi::xml_node valueNode) {
  UaVariant result;
  pugi::xml_node v = valueNode.first_child();
  while (v && v.type() != pugi::node_element) v = v.next_sibling();
  if (!v) return result;
  const char* name = localName(v.name());
  bool list = std::strncmp(name, "ListOf", 6) == 0;
  OpcUa_Byte type;
  if (!builtInByName(list ? name + 6 : name, &type)) return result;
  auto bt = static_cast<OpcUa_BuiltInType>(type);
  std::vector<pugi::xml_node> items;
  if (list) {
    for (pugi::xml_node c : v.children())
      if (c.type() == pugi::node_element) items.push_back(c);
  } else {
    items.push_back(v);
  }
  if (type == OpcUaType_Variant && !list) return result;
  auto n = static_cast<OpcUa_Int32>(items.size());
  void* block = n ? OpcUa_BuiltIn_AllocArray(bt, n) : nullptr;
  if (n && !block) return result;
  std::size_t sz = OpcUa_BuiltIn_Size(bt);
  for (OpcUa_Int32 i = 0; i < n; ++i) {
    if (!readElement(ctx, type, items[static_cast<std::size_t>(i)], static_cast<OpcUa_Byte*>(block) + static_cast<std::size_t>(i) * sz)) {
      OpcUa_BuiltIn_FreeArray(bt, block, n);
      return result;
    }
  }
  OpcUa_Variant raw;
  OpcUa_Variant_Initialize(&raw);
  raw.Datatype = type;
  if (list) {
    raw.ArrayType = OpcUa_VariantArrayType_Array;
    raw.Value.Array.Length = n;
    raw.Value.Array.Value.Array = block;
  } else if (type == OpcUaType_Guid || (type >= OpcUaType_NodeId && type != OpcUaType_StatusCode)) {
    *reinterpret_cast<void**>(&raw.Value) = block;
  } else {
    std::memcpy(&raw.Value, block, sz);
    OpcUa_Memory_Free(block);
  }
  result.attach(&raw);
  return result;
}

OpcUa_NodeClass nodeClassOf(const char* element) {
  static const std::map<std::string, OpcUa_NodeClass> classes = {
      {"UAObject", OpcUa_NodeClass_Object},         {"UAVariable", OpcUa_NodeClass_Variable},
      {"UAMethod", OpcUa_NodeClass_Method},         {"UAObjectType", OpcUa_NodeClass_ObjectType},
      {"UAVariableType", OpcUa_NodeClass_VariableType}, {"UAReferenceType", OpcUa_NodeClass_ReferenceType},
      {"UADataType", OpcUa_NodeClass_DataType},     {"UAView", OpcUa_NodeClass_View}};
  auto it = classes.find(element);
  return it == classes.end() ? OpcUa_NodeClass_Unspecified : it->second;
}

}  // namespace

LoadResult LoadNodeSet(const char* xml, std::size_t length, UaAddressSpace::NodeStore& store) {
  LoadResult result;
  pugi::xml_document doc;
  pugi::xml_parse_result parsed = doc.load_buffer(xml, length);
  if (!parsed) {
    result.status = OpcUa_BadDecodingError;
    result.error = std::string("NodeSet XML does not parse: ") + parsed.description();
    return result;
  }
  pugi::xml_node root = doc.child("UANodeSet");
  if (!root) {
    result.status = OpcUa_BadDecodingError;
    result.error = "No UANodeSet element";
    return result;
  }
  Context ctx{store, {0}, {}};
  for (pugi::xml_node uri : child(root, "NamespaceUris").children("Uri"))
    ctx.nsMap.push_back(store.registerNamespace(UaString(uri.text().as_string())));
  for (pugi::xml_node a : child(root, "Aliases").children("Alias"))
    ctx.aliases[a.attribute("Alias").as_string()] = a.text().as_string();

  struct Pending {
    UaNodeId source;
    pugi::xml_node refs;
  };
  std::vector<Pending> pending;
  for (pugi::xml_node n : root.children()) {
    OpcUa_NodeClass cls = nodeClassOf(n.name());
    if (cls == OpcUa_NodeClass_Unspecified) continue;
    UaAddressSpace::NodeAttributes a;
    a.nodeClass = cls;
    a.nodeId = ctx.nodeId(n.attribute("NodeId").as_string());
    a.browseName = ctx.qualifiedName(n.attribute("BrowseName").as_string());
    pugi::xml_node dn = n.child("DisplayName");
    a.displayName = UaLocalizedText(UaString(dn.attribute("Locale").as_string()), UaString(dn ? dn.text().as_string() : a.browseName.toString().toUtf8()));
    if (pugi::xml_node d = n.child("Description"))
      a.description = UaLocalizedText(UaString(d.attribute("Locale").as_string()), UaString(d.text().as_string()));
    a.writeMask = n.attribute("WriteMask").as_uint(0);
    a.isAbstract = n.attribute("IsAbstract").as_bool(false);
    a.symmetric = n.attribute("Symmetric").as_bool(false);
    if (pugi::xml_node inv = n.child("InverseName")) a.inverseName = UaLocalizedText(UaString(""), UaString(inv.text().as_string()));
    a.eventNotifier = static_cast<OpcUa_Byte>(n.attribute("EventNotifier").as_uint(0));
    a.containsNoLoops = n.attribute("ContainsNoLoops").as_bool(false);
    a.executable = n.attribute("Executable").as_bool(true);
    if (cls == OpcUa_NodeClass_Variable || cls == OpcUa_NodeClass_VariableType) {
      a.dataType = ctx.nodeId(n.attribute("DataType").as_string("i=24"));
      a.valueRank = n.attribute("ValueRank").as_int(-1);
      std::string dims = n.attribute("ArrayDimensions").as_string();
      for (std::size_t p = 0; p < dims.size();) {
        std::size_t comma = dims.find(',', p);
        a.arrayDimensions.push_back(static_cast<OpcUa_UInt32>(std::strtoul(dims.substr(p, comma - p).c_str(), nullptr, 10)));
        p = comma == std::string::npos ? dims.size() : comma + 1;
      }
      a.accessLevel = static_cast<OpcUa_Byte>(n.attribute("AccessLevel").as_uint(1));
      a.minimumSamplingInterval = n.attribute("MinimumSamplingInterval").as_double(0);
      a.historizing = n.attribute("Historizing").as_bool(false);
      if (pugi::xml_node value = n.child("Value")) a.value = readValue(ctx, value);
    }
    if (!store.addNode(a)) continue;  // a node of that id exists: keep the first
    ++result.nodes;
    pending.push_back({a.nodeId, n.child("References")});
  }
  for (const Pending& p : pending) {
    for (pugi::xml_node r : p.refs.children("Reference")) {
      UaNodeId type = ctx.nodeId(r.attribute("ReferenceType").as_string());
      UaNodeId target = ctx.nodeId(r.text().as_string());
      if (r.attribute("IsForward").as_bool(true))
        store.addReference(p.source, type, target);
      else
        store.addReference(target, type, p.source);
    }
  }
  return result;
}

LoadResult LoadNodeSetFile(const std::string& path, UaAddressSpace::NodeStore& store) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) {
    LoadResult r;
    r.status = OpcUa_BadNotFound;
    r.error = "NodeSet file not found: " + path;
    return r;
  }
  std::string content;
  char buf[65536];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof(buf), f)) > 0) content.append(buf, n);
  std::fclose(f);
  return LoadNodeSet(content.data(), content.size(), store);
}

}  // namespace UaNodeSet
