/*
 * Turns parsed data type definitions into the server's structure, enumeration and option-set
 * definitions, then uses such definitions to turn XML-encoded structure values into binary ones.
 * DefinitionBuilder recurses through super types and field types and keeps its results in one map
 * per kind; SetDataTypeDefinitions writes them to the nodes. XmlStructureValues does not read
 * those maps: it asks the node manager of the value's namespace, so the definitions have to be
 * registered there before convert runs. Its methods call each other for nested values and pass a
 * depth along that the parse limits bound.
 */
#include "opcua/nodesetimport/uanodesettypes.h"

#include <pugixml.hpp>

#include <cstring>
#include <sstream>

#include "opcua/server/nodemanagerroot.h"
#include "opcua/server/uabasenodes.h"
#include "opcua/types/uagenericvalues.h"

namespace UaNodeSetTypes {

namespace {

const UaNodeId kTypesHasSubtype(OpcUaId_HasSubtype, 0);
const UaNodeId kTypesHasEncoding(OpcUaId_HasEncoding, 0);

// In namespace 0 the ids Boolean (1) to DiagnosticInfo (25) equal the built-in type numbers, which
// is why field() can cast such an identifier straight to a value type.
bool isBuiltInType(const UaNodeId& id) {
  return id.namespaceIndex() == 0 && id.identifierType() == OpcUa_IdentifierType_Numeric &&
         id.identifierNumeric() >= OpcUaType_Boolean && id.identifierNumeric() <= OpcUaType_DiagnosticInfo;
}

// Drops a namespace prefix, so "uax:Value" gives "Value". The result points into the argument and
// lives only as long as it does.
const char* xmlLocalName(const char* name) {
  const char* colon = std::strrchr(name, ':');
  return colon ? colon + 1 : name;
}
// Matches by local name, whatever prefix the file uses; a null node, which tests false, means
// there is no such child.
pugi::xml_node xmlChild(pugi::xml_node n, const UaString& name) {
  for (pugi::xml_node c : n.children())
    if (c.type() == pugi::node_element && UaString(xmlLocalName(c.name())) == name) return c;
  return pugi::xml_node();
}
std::vector<pugi::xml_node> xmlElements(pugi::xml_node n) {
  std::vector<pugi::xml_node> out;
  for (pugi::xml_node c : n.children())
    if (c.type() == pugi::node_element) out.push_back(c);
  return out;
}
// The content of the element without its own tag, text included. Raw format adds no indentation
// that would end up in the value.
std::string xmlInner(pugi::xml_node n) {
  std::ostringstream xml;
  for (pugi::xml_node c : n.children()) c.print(xml, "", pugi::format_raw);
  return xml.str();
}

}  // namespace

// ---------------------------------------------------------------- DefinitionBuilder
DefinitionBuilder::DefinitionBuilder(NodeManagerRoot* root, std::map<UaNodeId, DataTypeSource> types)
    : m_root(root), m_types(std::move(types)) {}

void DefinitionBuilder::buildAll() {
  for (auto& [id, type] : m_types) build(id, 0);
}

// A subtype sees its parent as an inverse HasSubtype reference. Null means the node is absent or
// has no parent, and callers climbing the hierarchy stop on it.
UaNodeId DefinitionBuilder::superType(const UaNodeId& id) const {
  UaNode* node = m_root->findNode(id);
  if (!node) return UaNodeId();
  for (const UaReference& r : node->inverseReferences())
    if (r.referenceTypeId() == kTypesHasSubtype) return r.targetNodeId();
  return UaNodeId();
}

UaNodeId DefinitionBuilder::encoding(const UaNodeId& dataTypeId, const char* name) const {
  UaNode* node = m_root->findNode(dataTypeId);
  if (!node) return UaNodeId();
  for (const UaReference& r : node->forwardReferences()) {
    if (r.referenceTypeId() != kTypesHasEncoding) continue;
    UaNode* enc = m_root->findNode(r.targetNodeId());
    if (enc && enc->browseName().toString() == UaString(name)) return r.targetNodeId();
  }
  return UaNodeId();
}

// A structure the server knows already (namespace 0 or earlier files).
UaStructureDefinition DefinitionBuilder::knownStructure(const UaNodeId& id) const {
  // A null definition is the answer both for a namespace without a node manager and for an id that
  // manager does not know as a structure.
  NodeManager* nm = m_root->getNodeManagerByNamespace(id.namespaceIndex());
  NodeManagerUaNode* ua = nm ? nm->getNodeManagerUaNode() : nullptr;
  return ua ? ua->structureDefinition(id) : UaStructureDefinition();
}

// Builds the definition of a type of the file (once).
void DefinitionBuilder::build(const UaNodeId& id, int depth) {
  auto it = m_types.find(id);
  // Types outside the file are ignored here, so callers may pass any id. m_done keeps a type from
  // being built twice, and m_busy stops the recursion when a structure contains itself, directly
  // or through other types.
  if (it == m_types.end() || m_done.count(id) || m_busy.count(id) || depth > 32) return;
  if (!it->second.definition || !it->second.definition->present) return;
  const UaNodeSet::ParsedDefinition& def = *it->second.definition;
  // Has to happen before any field or super type is visited, as those calls can come back to this
  // id.
  m_busy.insert(id);
  UaString name = def.name.empty() ? it->second.browseName : UaString(def.name);
  if (def.isOptionSet) {
    UaOptionSetDefinition o;
    o.setName(name);
    o.setDataTypeId(id);
    UaNodeId super = superType(id);
    if (!super.isNull()) o.setBaseType(super);
    o.setBinaryEncodingId(encoding(id, "Default Binary"));
    // For an option set the field's value is a bit number, not a mask: 3 stands for the bit with
    // mask 8. Fields without a value or outside 0 to 1023 are left out.
    for (const auto& f : def.fields)
      if (f.hasValue && f.value >= 0 && f.value < 1024)
        o.addChild(f.displayName.toString().isEmpty() ? UaLocalizedText(UaString(""), UaString(f.name)) : f.displayName,
                   static_cast<OpcUa_UInt32>(f.value));
    m_optionSets[id] = o;
  } else if (m_root->isSubtypeOf(id, UaNodeId(OpcUaId_Enumeration, 0))) {
    // The kind is decided by the type hierarchy in the server, not by the definition's content, so
    // the HasSubtype references must exist by now. Option sets were sorted out before.
    UaEnumDefinition e;
    e.setName(name);
    e.setDataTypeId(id);
    for (const auto& f : def.fields) {
      // Without a display name the field's plain name is shown, with an empty locale.
      UaLocalizedText display =
          f.displayName.toString().isEmpty() ? UaLocalizedText(UaString(""), UaString(f.name)) : f.displayName;
      e.addChild(UaEnumValue(static_cast<OpcUa_Int32>(f.value), display, f.description, UaString(f.name)));
    }
    m_enumerations[id] = e;
  } else {
    UaStructureDefinition s;
    s.setName(name);
    s.setDataTypeId(id);
    UaNodeId super = superType(id);
    if (!super.isNull()) s.setBaseType(super);
    s.setUnion(def.isUnion || m_root->isSubtypeOf(id, UaNodeId(OpcUaId_Union, 0)));
    s.setBinaryEncodingId(encoding(id, "Default Binary"));
    s.setXmlEncodingId(encoding(id, "Default XML"));
    for (const auto& f : def.fields) s.addChild(field(f, depth));
    // A subtype of another structure carries its super type's fields first.
    if (!s.isUnion() && !super.isNull() && super != UaNodeId(OpcUaId_Structure, 0)) {
      // The map is ordered by node id, so the super type may not have had its turn yet. The call
      // does nothing when it is built already or is not from this file.
      build(super, depth + 1);
      // The file's own result comes first, then the server's. With super type fields a, b and own
      // field c the definition ends up as a, b, c; the super type's list already includes what it
      // inherited itself.
      auto own = m_structures.find(super);
      UaStructureDefinition inherited = own != m_structures.end() ? own->second : knownStructure(super);
      if (!inherited.isNull() && !inherited.isUnion()) s.prependSuperTypeFields(inherited);
    }
    m_structures[id] = s;
  }
  m_busy.erase(id);
  m_done.insert(id);
}

UaStructureField DefinitionBuilder::field(const UaNodeSet::ParsedDefinitionField& f, int depth) {
  UaStructureField field;
  field.setName(UaString(f.name));
  if (!f.description.toString().isEmpty()) field.setDocumentation(f.description);
  // A field without a data type becomes BaseDataType, whose id 24 is also the built-in number of
  // Variant, so it leaves through the built-in branch below.
  UaNodeId type = f.dataType.isNull() ? UaNodeId(OpcUaId_BaseDataType, 0) : f.dataType;
  field.setDataTypeId(type);
  // Rank 0 (one or more dimensions) is stored as 1, and 2 stays 2. Negative ranks set nothing and
  // leave the field's default.
  if (f.valueRank >= 0) field.setValueRank(f.valueRank > 0 ? f.valueRank : 1);
  if (!f.arrayDimensions.empty()) {
    UaUInt32Array dims;
    dims.create(static_cast<OpcUa_UInt32>(f.arrayDimensions.size()));
    for (std::size_t i = 0; i < f.arrayDimensions.size(); ++i)
      dims[static_cast<OpcUa_UInt32>(i)] = f.arrayDimensions[i];
    field.setArrayDimensions(dims);
  }
  field.setMaxStringLength(f.maxStringLength);
  field.setOptional(f.isOptional);
  if (isBuiltInType(type)) {
    field.setAllowSubTypes(f.allowSubTypes);
    return field;
  }
  if (f.allowSubTypes) {
    // Values of subtypes: structures travel as extension objects of their
    // own type, everything else as a variant.
    field.setAllowSubTypes(true);
    field.setValueType(m_root->isSubtypeOf(type, UaNodeId(OpcUaId_Structure, 0)) ? OpcUaType_ExtensionObject
                                                                                 : OpcUaType_Variant);
    return field;
  }
  // A type of this file: build it first.
  build(type, depth + 1);
  // A type of the file was stored by the build above in one of the three maps. For other types the
  // call did nothing, the lookups miss and the server's node managers are asked next.
  if (auto s = m_structures.find(type); s != m_structures.end()) {
    field.setStructureDefinition(s->second);
    return field;
  }
  if (auto e = m_enumerations.find(type); e != m_enumerations.end()) {
    field.setEnumDefinition(e->second);
    return field;
  }
  if (auto o = m_optionSets.find(type); o != m_optionSets.end()) {
    field.setOptionSetDefinition(o->second);
    return field;
  }
  // Types known to the server (namespace 0 or earlier files).
  NodeManager* nm = m_root->getNodeManagerByNamespace(type.namespaceIndex());
  if (NodeManagerUaNode* ua = nm ? nm->getNodeManagerUaNode() : nullptr) {
    UaStructureDefinition s = ua->structureDefinition(type);
    if (!s.isNull()) {
      field.setStructureDefinition(s);
      return field;
    }
    UaEnumDefinition e = ua->enumDefinition(type);
    if (!e.isNull()) {
      field.setEnumDefinition(e);
      return field;
    }
    UaOptionSetDefinition o = ua->optionSetDefinition(type);
    if (!o.isNull()) {
      field.setOptionSetDefinition(o);
      return field;
    }
  }
  // An enumeration whose definition nobody has still travels as Int32.
  if (m_root->isSubtypeOf(type, UaNodeId(OpcUaId_Enumeration, 0))) {
    field.setValueType(OpcUaType_Int32);
    return field;
  }
  // A simple type: encoded as its nearest built-in super type.
  UaNodeId t = type;
  // Duration, for example, is not built in, but its super type Double is, so the value type
  // becomes 11. The step limit ends the climb even if HasSubtype references form a loop, and a
  // null id ends it at the top.
  for (int i = 0; i < 32 && !t.isNull() && !isBuiltInType(t); ++i) t = superType(t);
  if (isBuiltInType(t)) field.setValueType(static_cast<OpcUa_Int32>(t.identifierNumeric()));
  return field;
}

void SetDataTypeDefinitions(NodeManagerRoot* root, const DefinitionBuilder& builder) {
  auto set = [&](const UaNodeId& id, const UaExtensionObject& definition) {
    // The cast also yields null for a missing node or one of another class; such ids are passed
    // over.
    if (auto* dt = dynamic_cast<UaGenericDataType*>(root->findNode(id))) {
      UaVariant v;
      v.setExtensionObject(definition);
      dt->setDataTypeDefinition(v);
    }
  };
  for (const auto& [id, d] : builder.structures()) set(id, d.toDataTypeDefinition());
  for (const auto& [id, d] : builder.enumerations()) set(id, d.toDataTypeDefinition());
  for (const auto& [id, d] : builder.optionSets()) set(id, d.toDataTypeDefinition());
}

// ---------------------------------------------------------------- XmlStructureValues
XmlStructureValues::XmlStructureValues(NodeManagerRoot* root, const std::vector<OpcUa_UInt16>& namespaceMap,
                                       const UaNodeSet::ParseLimits& limits)
    : m_root(root), m_namespaceMap(namespaceMap), m_limits(limits) {}

// The namespace map and the limits are held by reference, so both must outlive this object.
bool XmlStructureValues::convert(UaVariant& value) { return convertAt(value, 0); }

bool XmlStructureValues::convertAt(UaVariant& value, int depth) {
  if (value.type() != OpcUaType_ExtensionObject) return false;
  if (value.isScalar()) {
    UaExtensionObject in, out;
    // The result is built in `out`, so a failed decode leaves `value` untouched.
    if (OpcUa_IsBad(value.toExtensionObject(in)) || !decode(in, out, depth)) return false;
    value.setExtensionObject(out, true);
    return true;
  }
  // Matrices keep their XML-encoded elements.
  if (value.isMatrix()) return false;
  UaExtensionObjectArray items;
  if (OpcUa_IsBad(value.toExtensionObjectArray(items))) return false;
  bool changed = false;
  for (OpcUa_UInt32 i = 0; i < items.length(); ++i) {
    UaExtensionObject in(items[i]), out;
    // Elements are converted one by one: of three where only the second has an unknown type, the
    // first and third become binary and the second stays XML.
    if (!decode(in, out, depth)) continue;
    // The element is a plain C structure that owns its old body; clearing it first keeps that
    // memory from leaking when copyTo overwrites it.
    OpcUa_ExtensionObject_Clear(&items[i]);
    out.copyTo(&items[i]);
    changed = true;
  }
  if (changed) value.setExtensionObjectArray(items, true);
  return changed;
}

UaStructureDefinition XmlStructureValues::definitionOf(const UaNodeId& id) const {
  NodeManager* nm = m_root->getNodeManagerByNamespace(id.namespaceIndex());
  NodeManagerUaNode* ua = nm ? nm->getNodeManagerUaNode() : nullptr;
  return ua ? ua->structureDefinition(id) : UaStructureDefinition();
}

bool XmlStructureValues::decode(const UaExtensionObject& in, UaExtensionObject& out, int depth) {
  const OpcUa_ExtensionObject* raw = in.toOpcUaExtensionObject();
  // Values that are binary already, or have an empty body, need no conversion and count as
  // unchanged.
  if (raw->Encoding != OpcUa_ExtensionObjectEncoding_Xml || raw->Body.Xml.Length <= 0) return false;
  // The lookup goes by the value's encoding id, not by a data type id.
  UaStructureDefinition definition = definitionOf(in.encodingTypeId());
  if (definition.isNull()) return false;
  // The document owns the parsed tree and nodes are mere handles into it, so it must live until
  // decodeStructure returns.
  pugi::xml_document doc;
  if (!doc.load_buffer(raw->Body.Xml.Data, static_cast<std::size_t>(raw->Body.Xml.Length))) return false;
  pugi::xml_node body = doc.document_element();
  return decodeStructure(&body, definition, out, depth);
}

bool XmlStructureValues::decodeStructure(const void* bodyPtr, const UaStructureDefinition& definition,
                                         UaExtensionObject& out, int depth) {
  // The header declares the element as a void pointer and so needs no pugixml; the argument must
  // point to a pugi::xml_node.
  pugi::xml_node body = *static_cast<const pugi::xml_node*>(bodyPtr);
  // The limit itself is still allowed: with a limit of 10, depth 10 decodes and depth 11 fails.
  if (!body || depth > static_cast<int>(m_limits.maxValueDepth)) return false;
  UaGenericStructureValue value(definition);
  for (int i = 0; i < definition.childrenCount(); ++i) {
    UaStructureField field = definition.child(i);
    pugi::xml_node n = xmlChild(body, field.name());
    // A field without an element stays unset and is no error. A field that is present but fails to
    // decode makes the whole structure fail, so no half-filled value replaces the XML.
    if (!n) continue;
    UaVariant v;
    if (!decodeField(&n, field, v, depth)) return false;
    if (OpcUa_IsBad(value.setField(i, v))) return false;
    // A union holds one member: the first in definition order that has an element is taken.
    if (definition.isUnion()) break;
  }
  return OpcUa_IsGood(value.toExtensionObject(out));
}

bool XmlStructureValues::decodeField(const void* element, const UaStructureField& field, UaVariant& out, int depth) {
  pugi::xml_node n = *static_cast<const pugi::xml_node*>(element);
  if (field.isStructure()) {
    UaStructureDefinition nested = field.structureDefinition();
    if (!field.isArray()) {
      UaExtensionObject e;
      pugi::xml_node body = xmlElements(n).empty() ? pugi::xml_node() : n;
      if (!decodeStructure(&body, nested, e, depth + 1)) return false;
      out.setExtensionObject(e, true);
      return true;
    }
    // Each child element is one item, whatever its name.
    std::vector<pugi::xml_node> items = xmlElements(n);
    UaExtensionObjectArray array;
    array.create(static_cast<OpcUa_UInt32>(items.size()));
    for (std::size_t k = 0; k < items.size(); ++k) {
      UaExtensionObject e;
      if (!decodeStructure(&items[k], nested, e, depth + 1)) return false;
      e.copyTo(&array[static_cast<OpcUa_UInt32>(k)]);
    }
    out.setExtensionObjectArray(array, true);
    return true;
  }
  OpcUa_Int32 type = field.valueType();
  if (type == OpcUaType_Variant && !field.isArray()) {
    // A Variant's content sits in its Value element.
    pugi::xml_node value = xmlChild(n, UaString("Value"));
    if (!value) return true;  // an empty variant
    if (OpcUa_IsBad(UaNodeSet::DecodeValueXml(xmlInner(value), m_namespaceMap, out, m_limits).status)) return false;
    // The result does not matter: false only means that nothing was converted, and the variant
    // read above is valid either way.
    convertAt(out, depth + 1);
    return true;
  }
  // Numbers outside Boolean (1) to Variant (24), DiagnosticInfo (25) among them, fail and with
  // them the enclosing structure.
  if (type < OpcUaType_Boolean || type > OpcUaType_Variant) return false;
  // Enumerations travel as Int32, so they are told apart by a data type that is not Int32 itself.
  bool enumeration = type == OpcUaType_Int32 && field.typeId() != UaNodeId(OpcUaId_Int32, 0);
  std::string name = OpcUa_BuiltInType_Name(static_cast<OpcUa_Byte>(type));
  std::string xml;
  auto enumText = [](pugi::xml_node e) {
    // Enumerations are written "Name_Value".
    std::string t = e.text().as_string();
    std::size_t us = t.rfind('_');
    return us == std::string::npos ? t : t.substr(us + 1);
  };
  if (!field.isArray()) {
    // The element is named after the field, but the value decoder is given the built-in type's
    // name: a Double field Speed holding 1.5 is wrapped again as a Double element holding 1.5.
    xml = "<" + name + ">" + (enumeration ? enumText(n) : xmlInner(n)) + "</" + name + ">";
  } else {
    xml = "<ListOf" + name + ">";
    for (pugi::xml_node e : xmlElements(n)) {
      std::ostringstream one;
      // Enumeration items are rebuilt as Int32 elements holding just the number; other items are
      // printed as they stand, tag included.
      if (enumeration)
        one << "<" << name << ">" << enumText(e) << "</" << name << ">";
      else
        e.print(one, "", pugi::format_raw);
      xml += one.str();
    }
    xml += "</ListOf" + name + ">";
  }
  if (OpcUa_IsBad(UaNodeSet::DecodeValueXml(xml, m_namespaceMap, out, m_limits).status)) return false;
  // Values of subtypes (and structures in variants) of types the server knows.
  if (type == OpcUaType_ExtensionObject) convertAt(out, depth + 1);
  return true;
}

}  // namespace UaNodeSetTypes
