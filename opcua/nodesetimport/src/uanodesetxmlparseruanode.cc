#include "opcua/nodesetimport/uanodesetxmlparseruanode.h"

#include <pugixml.hpp>

#include <algorithm>
#include <cstring>
#include <map>
#include <set>
#include <sstream>

#include "opcua/server/methodmanager.h"
#include "opcua/server/nodemanagerroot.h"
#include "opcua/server/servermanager.h"
#include "opcua/types/uagenericvalues.h"

namespace {

const UaNodeId kHasTypeDefinition(OpcUaId_HasTypeDefinition, 0);
const UaNodeId kHasSubtype(OpcUaId_HasSubtype, 0);
const UaNodeId kHasEncoding(OpcUaId_HasEncoding, 0);

// Objects of a nodeset namespace: their methods run in the node manager
// when it is a method manager.
class UaNodeSetObject : public UaObjectBase {
 public:
  using UaObjectBase::UaObjectBase;
  MethodManager* getMethodManager(UaMethod*) override { return dynamic_cast<MethodManager*>(getNodeManager()); }

 protected:
  ~UaNodeSetObject() override = default;
};

// Address-space node of a parsed node.
UaNode* makeUaNode(const UaBase::BaseNode& b, UaMutexRefCounted* mutex) {
  const UaAddressSpace::NodeAttributes& a = b.attributes();
  UaNode* node = nullptr;
  switch (b.nodeClass()) {
    case OpcUa_NodeClass_Object: {
      auto* o = new UaNodeSetObject(a.nodeId, a.browseName, a.displayName, mutex);
      o->setEventNotifier(a.eventNotifier);
      UaNodeId type = b.typeDefinitionId();
      if (!type.isNull()) o->setTypeDefinition(type);
      node = o;
      break;
    }
    case OpcUa_NodeClass_Variable: {
      auto* v = new UaVariableCache(a.nodeId, a.browseName, a.displayName, mutex);
      v->UaVariableCache::setValue(nullptr, UaDataValue(a.value, OpcUa_Good, UaDateTime::now(), UaDateTime::now()),
                                   OpcUa_False);
      v->setDataType(a.dataType);
      v->setValueRank(a.valueRank);
      UaUInt32Array dims;
      dims.create(static_cast<OpcUa_UInt32>(a.arrayDimensions.size()));
      for (std::size_t i = 0; i < a.arrayDimensions.size(); ++i)
        dims[static_cast<OpcUa_UInt32>(i)] = a.arrayDimensions[i];
      v->setArrayDimensions(dims);
      v->setAccessLevel(a.accessLevel);
      v->setMinimumSamplingInterval(a.minimumSamplingInterval);
      v->setHistorizing(a.historizing ? OpcUa_True : OpcUa_False);
      UaNodeId type = b.typeDefinitionId();
      if (!type.isNull()) v->setTypeDefinition(type);
      node = v;
      break;
    }
    case OpcUa_NodeClass_Method: {
      auto* m = new UaMethodGeneric(a.nodeId, a.browseName, a.displayName, mutex);
      m->setExecutable(a.executable ? OpcUa_True : OpcUa_False);
      node = m;
      break;
    }
    case OpcUa_NodeClass_ObjectType:
      node = new UaGenericObjectType(a.nodeId, a.browseName, a.displayName, UaLocalizedText(), a.isAbstract);
      break;
    case OpcUa_NodeClass_VariableType: {
      auto* t = new UaGenericVariableType(a.nodeId, a.browseName, a.displayName, UaLocalizedText(), a.value, a.dataType,
                                          a.valueRank, a.isAbstract);
      t->setArrayDimensions(a.arrayDimensions);
      node = t;
      break;
    }
    case OpcUa_NodeClass_ReferenceType:
      node = new UaGenericReferenceType(a.nodeId, a.browseName, a.displayName, UaLocalizedText(), a.inverseName,
                                        a.symmetric, a.isAbstract);
      break;
    case OpcUa_NodeClass_DataType:
      node = new UaGenericDataType(a.nodeId, a.browseName, a.displayName, UaLocalizedText(), a.isAbstract);
      break;
    case OpcUa_NodeClass_View:
      node = new UaGenericView(a.nodeId, a.browseName, a.displayName, UaLocalizedText(), a.containsNoLoops,
                               a.eventNotifier);
      break;
    default: return nullptr;
  }
  if (!a.description.toString().isEmpty()) node->setDescription(a.description);
  node->setWriteMask(a.writeMask);
  return node;
}

UaBase::BaseNode* makeBaseNode(UaBase::BaseNodeFactory& f, OpcUa_NodeClass cls, const UaNodeId& id) {
  switch (cls) {
    case OpcUa_NodeClass_Object: return f.createObject(id);
    case OpcUa_NodeClass_Variable: return f.createVariable(id);
    case OpcUa_NodeClass_Method: return f.createMethod(id);
    case OpcUa_NodeClass_ObjectType: return f.createObjectType(id);
    case OpcUa_NodeClass_VariableType: return f.createVariableType(id);
    case OpcUa_NodeClass_ReferenceType: return f.createReferenceType(id);
    case OpcUa_NodeClass_DataType: return f.createDataType(id);
    case OpcUa_NodeClass_View: return f.createView(id);
    default: return nullptr;
  }
}

// Turns the Definition elements of the file's data types into definitions
// of their node managers; field types may be types of the same file (in any
// order), of namespace 0 or of files loaded before.
class DefinitionBuilder {
 public:
  DefinitionBuilder(NodeManagerRoot* root, std::map<UaNodeId, UaBase::DataType*> types)
      : m_root(root), m_types(std::move(types)) {}

  void buildAll() {
    for (auto& [id, type] : m_types) build(id, 0);
  }

  const std::map<UaNodeId, UaStructureDefinition>& structures() const { return m_structures; }
  const std::map<UaNodeId, UaEnumDefinition>& enumerations() const { return m_enumerations; }
  const std::map<UaNodeId, UaOptionSetDefinition>& optionSets() const { return m_optionSets; }

 private:
  UaNodeId superType(const UaNodeId& id) const {
    UaNode* node = m_root->findNode(id);
    if (!node) return UaNodeId();
    for (const UaReference& r : node->inverseReferences())
      if (r.referenceTypeId() == kHasSubtype) return r.targetNodeId();
    return UaNodeId();
  }

  UaNodeId encoding(const UaNodeId& dataTypeId, const char* name) const {
    UaNode* node = m_root->findNode(dataTypeId);
    if (!node) return UaNodeId();
    for (const UaReference& r : node->forwardReferences()) {
      if (r.referenceTypeId() != kHasEncoding) continue;
      UaNode* enc = m_root->findNode(r.targetNodeId());
      if (enc && enc->browseName().toString() == UaString(name)) return r.targetNodeId();
    }
    return UaNodeId();
  }

  static bool isBuiltIn(const UaNodeId& id) {
    return id.namespaceIndex() == 0 && id.identifierType() == OpcUa_IdentifierType_Numeric &&
           id.identifierNumeric() >= OpcUaType_Boolean && id.identifierNumeric() <= OpcUaType_DiagnosticInfo;
  }

  // Builds the definition of a type of the file (once).
  void build(const UaNodeId& id, int depth) {
    auto it = m_types.find(id);
    if (it == m_types.end() || m_done.count(id) || m_busy.count(id) || depth > 32) return;
    const UaNodeSet::ParsedDefinition& def = it->second->definition();
    if (!def.present) return;
    m_busy.insert(id);
    UaString name = def.name.empty() ? UaString(it->second->browseName().name()) : UaString(def.name);
    if (def.isOptionSet) {
      UaOptionSetDefinition o;
      o.setName(name);
      o.setDataTypeId(id);
      UaNodeId super = superType(id);
      if (!super.isNull()) o.setBaseType(super);
      o.setBinaryEncodingId(encoding(id, "Default Binary"));
      for (const auto& f : def.fields)
        if (f.hasValue && f.value >= 0 && f.value < 1024)
          o.addChild(
              f.displayName.toString().isEmpty() ? UaLocalizedText(UaString(""), UaString(f.name)) : f.displayName,
              static_cast<OpcUa_UInt32>(f.value));
      m_optionSets[id] = o;
    } else if (m_root->isSubtypeOf(id, UaNodeId(OpcUaId_Enumeration, 0))) {
      UaEnumDefinition e;
      e.setName(name);
      e.setDataTypeId(id);
      for (const auto& f : def.fields) {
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
      m_structures[id] = s;
    }
    m_busy.erase(id);
    m_done.insert(id);
  }

  UaStructureField field(const UaNodeSet::ParsedDefinitionField& f, int depth) {
    UaStructureField field;
    field.setName(UaString(f.name));
    if (!f.description.toString().isEmpty()) field.setDocumentation(f.description);
    UaNodeId type = f.dataType.isNull() ? UaNodeId(OpcUaId_BaseDataType, 0) : f.dataType;
    field.setDataTypeId(type);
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
    if (isBuiltIn(type)) return field;
    // A type of this file: build it first.
    build(type, depth + 1);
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
    if (m_root->isSubtypeOf(type, UaNodeId(OpcUaId_Enumeration, 0))) {
      field.setValueType(OpcUaType_Int32);
      return field;
    }
    // A simple type: encoded as its nearest built-in super type.
    UaNodeId t = type;
    for (int i = 0; i < 32 && !t.isNull() && !isBuiltIn(t); ++i) t = superType(t);
    if (isBuiltIn(t)) field.setValueType(static_cast<OpcUa_Int32>(t.identifierNumeric()));
    return field;
  }

  NodeManagerRoot* m_root;
  std::map<UaNodeId, UaBase::DataType*> m_types;
  std::set<UaNodeId> m_done;
  std::set<UaNodeId> m_busy;
  std::map<UaNodeId, UaStructureDefinition> m_structures;
  std::map<UaNodeId, UaEnumDefinition> m_enumerations;
  std::map<UaNodeId, UaOptionSetDefinition> m_optionSets;
};

// Values of structures the loader kept XML-encoded (types the process did
// not know while it read the file): decoded by the definitions now known and
// re-encoded in binary. A value that does not decode stays as it is.
class XmlStructureValues {
 public:
  XmlStructureValues(NodeManagerRoot* root, const std::vector<OpcUa_UInt16>& namespaceMap,
                     const UaNodeSet::ParseLimits& limits)
      : m_root(root), m_namespaceMap(namespaceMap), m_limits(limits) {}

  // True when the value changed.
  bool convert(UaVariant& value) {
    if (value.type() != OpcUaType_ExtensionObject) return false;
    if (value.isScalar()) {
      UaExtensionObject in, out;
      if (OpcUa_IsBad(value.toExtensionObject(in)) || !decode(in, out)) return false;
      value.setExtensionObject(out, true);
      return true;
    }
    UaExtensionObjectArray items;
    if (OpcUa_IsBad(value.toExtensionObjectArray(items))) return false;
    bool changed = false;
    for (OpcUa_UInt32 i = 0; i < items.length(); ++i) {
      UaExtensionObject in(items[i]), out;
      if (!decode(in, out)) continue;
      OpcUa_ExtensionObject_Clear(&items[i]);
      out.copyTo(&items[i]);
      changed = true;
    }
    if (changed) value.setExtensionObjectArray(items, true);
    return changed;
  }

 private:
  UaStructureDefinition definitionOf(const UaNodeId& id) const {
    NodeManager* nm = m_root->getNodeManagerByNamespace(id.namespaceIndex());
    NodeManagerUaNode* ua = nm ? nm->getNodeManagerUaNode() : nullptr;
    return ua ? ua->structureDefinition(id) : UaStructureDefinition();
  }

  bool decode(const UaExtensionObject& in, UaExtensionObject& out) {
    const OpcUa_ExtensionObject* raw = in.toOpcUaExtensionObject();
    if (raw->Encoding != OpcUa_ExtensionObjectEncoding_Xml || raw->Body.Xml.Length <= 0) return false;
    UaStructureDefinition definition = definitionOf(in.encodingTypeId());
    if (definition.isNull()) return false;
    pugi::xml_document doc;
    if (!doc.load_buffer(raw->Body.Xml.Data, static_cast<std::size_t>(raw->Body.Xml.Length))) return false;
    return decodeStructure(doc.document_element(), definition, out, 0);
  }

  static const char* localName(const char* name) {
    const char* colon = std::strrchr(name, ':');
    return colon ? colon + 1 : name;
  }
  static pugi::xml_node child(pugi::xml_node n, const UaString& name) {
    for (pugi::xml_node c : n.children())
      if (c.type() == pugi::node_element && UaString(localName(c.name())) == name) return c;
    return pugi::xml_node();
  }
  static std::vector<pugi::xml_node> elements(pugi::xml_node n) {
    std::vector<pugi::xml_node> out;
    for (pugi::xml_node c : n.children())
      if (c.type() == pugi::node_element) out.push_back(c);
    return out;
  }
  static std::string inner(pugi::xml_node n) {
    std::ostringstream xml;
    for (pugi::xml_node c : n.children()) c.print(xml, "", pugi::format_raw);
    return xml.str();
  }

  bool decodeStructure(pugi::xml_node body, const UaStructureDefinition& definition, UaExtensionObject& out,
                       int depth) {
    if (!body || depth > static_cast<int>(m_limits.maxValueDepth)) return false;
    UaGenericStructureValue value(definition);
    for (int i = 0; i < definition.childrenCount(); ++i) {
      UaStructureField field = definition.child(i);
      pugi::xml_node n = child(body, field.name());
      if (!n) continue;
      UaVariant v;
      if (!decodeField(n, field, v, depth)) return false;
      if (OpcUa_IsBad(value.setField(i, v))) return false;
      if (definition.isUnion()) break;
    }
    return OpcUa_IsGood(value.toExtensionObject(out));
  }

  bool decodeField(pugi::xml_node n, const UaStructureField& field, UaVariant& out, int depth) {
    if (field.isStructure()) {
      UaStructureDefinition nested = field.structureDefinition();
      if (!field.isArray()) {
        UaExtensionObject e;
        if (!decodeStructure(elements(n).empty() ? pugi::xml_node() : n, nested, e, depth + 1)) return false;
        out.setExtensionObject(e, true);
        return true;
      }
      std::vector<pugi::xml_node> items = elements(n);
      UaExtensionObjectArray array;
      array.create(static_cast<OpcUa_UInt32>(items.size()));
      for (std::size_t k = 0; k < items.size(); ++k) {
        UaExtensionObject e;
        if (!decodeStructure(items[k], nested, e, depth + 1)) return false;
        e.copyTo(&array[static_cast<OpcUa_UInt32>(k)]);
      }
      out.setExtensionObjectArray(array, true);
      return true;
    }
    OpcUa_Int32 type = field.valueType();
    if (type < OpcUaType_Boolean || type > OpcUaType_DataValue || type == OpcUaType_Variant) return false;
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
      xml = "<" + name + ">" + (enumeration ? enumText(n) : inner(n)) + "</" + name + ">";
    } else {
      xml = "<ListOf" + name + ">";
      for (pugi::xml_node e : elements(n)) {
        std::ostringstream one;
        if (enumeration)
          one << "<" << name << ">" << enumText(e) << "</" << name << ">";
        else
          e.print(one, "", pugi::format_raw);
        xml += one.str();
      }
      xml += "</ListOf" + name + ">";
    }
    return OpcUa_IsGood(UaNodeSet::DecodeValueXml(xml, m_namespaceMap, out, m_limits).status);
  }

  NodeManagerRoot* m_root;
  const std::vector<OpcUa_UInt16>& m_namespaceMap;
  const UaNodeSet::ParseLimits& m_limits;
};

}  // namespace

UaNodeSetXmlParserUaNode::UaNodeSetXmlParserUaNode(const UaString& nodesetFile, NodeManagerNodeSetXmlCreator* creator,
                                                   UaBase::BaseNodeFactory* factory,
                                                   const UaNodeSet::ParseLimits& limits)
    : m_file(nodesetFile),
      m_creator(creator ? creator : new NodeManagerNodeSetXmlCreator),
      m_factory(factory ? factory : new UaBase::BaseNodeFactory),
      m_limits(limits) {}

UaNodeSetXmlParserUaNode::~UaNodeSetXmlParserUaNode() {
  if (!m_nodeManagers.empty()) shutDown();
}

std::vector<NodeManagerNodeSetXml*> UaNodeSetXmlParserUaNode::nodeManagers() const { return m_nodeManagers; }

UaStatus UaNodeSetXmlParserUaNode::startUp(ServerManager* serverManager) {
  if (!serverManager) return OpcUa_BadInvalidArgument;
  if (!m_nodeManagers.empty()) return OpcUa_BadInvalidState;
  m_lastError = UaString();
  NodeManagerRoot* root = serverManager->getNodeManagerRoot();
  auto refuse = [this](const UaNodeSet::LoadResult& r) {
    m_lastError = UaString(r.error);
    SrvT::sError("The nodeset file %s is not loaded: %s", m_file.toUtf8(), r.error.c_str());
    return UaStatus(r.status);
  };

  std::string content;
  UaNodeSet::LoadResult r = UaNodeSet::ReadNodeSetFile(m_file.toStdString(), content, m_limits);
  if (OpcUa_IsBad(r.status)) return refuse(r);
  // The namespaces the file uses but no node manager serves yet are noted as
  // they are mapped; only those get node managers of this file.
  std::vector<OpcUa_UInt16> fresh;
  UaNodeSet::ParsedNodeSet parsed;
  r = UaNodeSet::ParseNodeSet(
      content.data(), content.size(),
      [&](const UaString& uri) {
        OpcUa_UInt16 index = serverManager->registerNamespace(uri);
        if (index != 0 && !root->getNodeManagerByNamespace(index)) fresh.push_back(index);
        return index;
      },
      parsed, m_limits);
  content.clear();
  if (OpcUa_IsBad(r.status)) return refuse(r);

  std::vector<UaBase::Extension> extensions;
  for (const UaNodeSet::ParsedExtension& e : parsed.extensions)
    extensions.emplace_back(UaString(e.name), UaString(e.value));

  // One node manager per namespace of the file that has nodes and no node manager yet.
  std::map<OpcUa_UInt16, NodeManagerNodeSetXml*> managers;
  std::set<OpcUa_UInt16> skipped;
  for (const UaNodeSet::ParsedNode& n : parsed.nodes) {
    OpcUa_UInt16 ns = n.attributes.nodeId.namespaceIndex();
    if (managers.count(ns) || skipped.count(ns)) continue;
    if (std::find(fresh.begin(), fresh.end(), ns) == fresh.end() || root->getNodeManagerByNamespace(ns)) {
      skipped.insert(ns);
      continue;
    }
    UaStringArray table = serverManager->getNamespaceTable();
    UaString uri(ns < table.length() ? UaString(&table[ns]) : UaString());
    NodeManagerNodeSetXml* nm = m_creator->createNodeManager(uri);
    if (!nm) {
      SrvT::sError("No node manager for namespace %s of the nodeset file %s", uri.toUtf8(), m_file.toUtf8());
      skipped.insert(ns);
      continue;
    }
    nm->setNodesetExtensions(extensions);
    UaStatus s = nm->startUp(serverManager);
    if (s.isBad()) {
      SrvT::sError("Starting the node manager of namespace %s failed with 0x%08x", uri.toUtf8(), s.statusCode());
      delete nm;
      skipped.insert(ns);
      continue;
    }
    managers[ns] = nm;
    m_nodeManagers.push_back(nm);
  }
  for (OpcUa_UInt16 ns : skipped) {
    UaStringArray table = serverManager->getNamespaceTable();
    SrvT::sWarning("The nodes of namespace %s in the nodeset file %s are not loaded: the namespace is served already",
                   ns < table.length() ? UaString(&table[ns]).toUtf8() : "?", m_file.toUtf8());
  }

  // The nodes, in file order.
  struct Created {
    std::unique_ptr<UaBase::BaseNode> base;
    UaNode* node;
    NodeManagerNodeSetXml* nm;
  };
  std::vector<Created> created;
  created.reserve(parsed.nodes.size());
  for (UaNodeSet::ParsedNode& n : parsed.nodes) {
    auto m = managers.find(n.attributes.nodeId.namespaceIndex());
    if (m == managers.end()) continue;
    std::unique_ptr<UaBase::BaseNode> base(makeBaseNode(*m_factory, n.attributes.nodeClass, n.attributes.nodeId));
    if (!base) continue;
    base->setAttributes(n.attributes);
    std::vector<UaBase::Reference> refs;
    refs.reserve(n.references.size());
    for (const UaNodeSet::ParsedReference& pr : n.references)
      refs.push_back({pr.referenceTypeId, pr.targetId, pr.isForward});
    base->setReferences(std::move(refs));
    std::vector<UaBase::Extension> ext;
    for (const UaNodeSet::ParsedExtension& e : n.extensions) ext.emplace_back(UaString(e.name), UaString(e.value));
    base->setExtensions(std::move(ext));
    if (auto* dt = dynamic_cast<UaBase::DataType*>(base.get())) dt->setDefinition(n.definition);
    UaNode* node = makeUaNode(*base, m->second->getSharedMutex());
    if (!node) continue;
    if (UserDataBase* userData = base->userData()) node->setUserData(userData);
    UaStatus s = m->second->addUaNode(node);
    if (s.isBad()) {
      SrvT::sWarning("Node %s of the nodeset file %s is not added (0x%08x)", n.attributes.nodeId.toXmlString().toUtf8(),
                     m_file.toUtf8(), s.statusCode());
      node->releaseReference();
      continue;
    }
    created.push_back(Created{std::move(base), node, m->second});
  }
  parsed.nodes.clear();

  // References at both ends; a type keeps no entry for its instances.
  for (const Created& c : created) {
    const UaNodeId id = c.node->nodeId();
    for (const UaBase::Reference& ref : c.base->references()) {
      if (ref.referenceTypeId == kHasTypeDefinition) {
        if (ref.isForward)
          c.node->addReferenceEntry(ref.referenceTypeId, ref.targetNodeId, true);
        else if (UaNode* other = root->findNode(ref.targetNodeId))
          other->addReferenceEntry(kHasTypeDefinition, id, true);
        continue;
      }
      c.node->addReferenceEntry(ref.referenceTypeId, ref.targetNodeId, ref.isForward);
      if (UaNode* other = root->findNode(ref.targetNodeId))
        other->addReferenceEntry(ref.referenceTypeId, id, !ref.isForward);
    }
  }
  // An object or variable keeps a single type definition: the file's when it names one.
  for (const Created& c : created) {
    OpcUa_NodeClass nc = c.node->nodeClass();
    if (nc != OpcUa_NodeClass_Object && nc != OpcUa_NodeClass_Variable) continue;
    UaNodeId fileType = c.base->typeDefinitionId();
    if (fileType.isNull()) continue;
    for (const UaReference& r : c.node->forwardReferences())
      if (r.referenceTypeId() == kHasTypeDefinition && r.targetNodeId() != fileType)
        c.node->removeReferenceEntry(kHasTypeDefinition, r.targetNodeId(), true);
  }

  // Data type definitions.
  std::map<UaNodeId, UaBase::DataType*> types;
  for (const Created& c : created)
    if (auto* dt = dynamic_cast<UaBase::DataType*>(c.base.get())) types[c.node->nodeId()] = dt;
  if (!types.empty()) {
    DefinitionBuilder builder(root, types);
    builder.buildAll();
    auto setDefinition = [&](const UaNodeId& id, const UaExtensionObject& definition) {
      if (auto* dt = dynamic_cast<UaGenericDataType*>(root->findNode(id))) {
        UaVariant v;
        v.setExtensionObject(definition);
        dt->setDataTypeDefinition(v);
      }
    };
    for (const auto& [id, d] : builder.structures()) {
      UaStructureDefinition def = d;
      if (auto m = managers.find(id.namespaceIndex()); m != managers.end()) {
        def.setNamespace(m->second->getNameSpaceUri());
        m->second->registerDataTypeDefinition(def);
      }
      setDefinition(id, def.toDataTypeDefinition());
    }
    for (const auto& [id, d] : builder.enumerations()) {
      if (auto m = managers.find(id.namespaceIndex()); m != managers.end()) m->second->registerDataTypeDefinition(d);
      setDefinition(id, d.toDataTypeDefinition());
    }
    for (const auto& [id, d] : builder.optionSets()) {
      if (auto m = managers.find(id.namespaceIndex()); m != managers.end()) m->second->registerDataTypeDefinition(d);
      setDefinition(id, d.toDataTypeDefinition());
    }
  }

  // Structure values of the file's own types (or of types of earlier files).
  XmlStructureValues values(root, parsed.namespaceMap, m_limits);
  for (const Created& c : created) {
    if (c.node->nodeClass() != OpcUa_NodeClass_Variable) continue;
    auto* variable = static_cast<UaVariableCache*>(c.node);
    UaDataValue current = variable->UaVariableCache::value(nullptr);
    UaVariant v = current.variant();
    if (values.convert(v))
      variable->UaVariableCache::setValue(nullptr, UaDataValue(v, OpcUa_Good, UaDateTime::now(), UaDateTime::now()),
                                          OpcUa_False);
  }

  // The node managers' hooks, then the end of the import.
  for (Created& c : created) {
    if (c.node->nodeClass() == OpcUa_NodeClass_Variable) {
      c.nm->variableCreated(static_cast<UaVariable*>(c.node), static_cast<UaBase::Variable&>(*c.base));
    } else if (c.node->nodeClass() == OpcUa_NodeClass_Object) {
      c.nm->objectCreated(static_cast<UaObject*>(c.node), static_cast<UaBase::Object&>(*c.base));
    }
  }
  for (NodeManagerNodeSetXml* nm : m_nodeManagers) nm->allNodesAndReferencesCreated();
  SrvT::sInfo("Nodeset file %s loaded: %u nodes in %u namespaces", m_file.toUtf8(),
              static_cast<unsigned>(created.size()), static_cast<unsigned>(m_nodeManagers.size()));
  return OpcUa_Good;
}

UaStatus UaNodeSetXmlParserUaNode::shutDown() {
  std::vector<NodeManagerNodeSetXml*> managers;
  managers.swap(m_nodeManagers);
  for (auto it = managers.rbegin(); it != managers.rend(); ++it) {
    (*it)->shutDown();
    delete *it;
  }
  return OpcUa_Good;
}
