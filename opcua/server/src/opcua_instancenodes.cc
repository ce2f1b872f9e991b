#include "opcua/server/opcua_instancenodes.h"

namespace OpcUa {

namespace {

const UaNodeId kHasProperty(OpcUaId_HasProperty, 0);

PropertyType* findProperty(const UaNode* parent, NodeManagerConfig* config, const char* name) {
  if (!config) return nullptr;
  UaNode* n = config->getNode(childNodeId(parent->nodeId(), UaString(name)));
  if (!n) return nullptr;
  auto* p = dynamic_cast<PropertyType*>(n);
  n->releaseReference();  // the store keeps it
  return p;
}

// A property of ns0's browse name below parent (created when missing and create is set).
PropertyType* ensureProperty(UaNode* parent, NodeManagerConfig* config, UaMutexRefCounted* mutex, const char* name,
                             const UaNodeId& dataType, OpcUa_Int32 valueRank, bool create) {
  PropertyType* p = findProperty(parent, config, name);
  if (p || !create || !config) return p;
  p = new PropertyType(childNodeId(parent->nodeId(), UaString(name)), UaString(name), 0, UaVariant(),
                       OpcUa_AccessLevels_CurrentRead, config, mutex);
  p->setDataType(dataType);
  p->setValueRank(valueRank);
  if (addChildNode(config, parent, p, kHasProperty).isBad()) return nullptr;
  return p;
}

void setPropertyValue(PropertyType* p, const UaVariant& v) {
  if (!p) return;
  UaDateTime now = UaDateTime::now();
  p->setValue(nullptr, UaDataValue(v, OpcUa_Good, now, now), OpcUa_False);
}

void deleteChildren(UaNode* node, NodeManagerConfig* config) {
  if (!config) return;
  for (const UaReference& r : node->forwardReferences()) {
    if (!UaIsReferenceSubtype(r.referenceTypeId(), UaNodeId(OpcUaId_Aggregates, 0))) continue;
    UaNode* child = config->getNode(r.targetNodeId());
    if (!child) continue;
    config->deleteUaNode(child, OpcUa_True, OpcUa_True, OpcUa_True);
    child->releaseReference();
  }
}

}  // namespace

UaString declarationName(const UaVariable* declaration) {
  return declaration ? UaString(declaration->browseName().name()) : UaString();
}

UaNodeId childNodeId(const UaNodeId& parentId, const UaString& name) {
  return UaNodeId(UaString(parentId.toString().toStdString() + "." + name.toStdString()), parentId.namespaceIndex());
}

UaStatus addChildNode(NodeManagerConfig* config, UaNode* parent, UaNode* child, const UaNodeId& referenceTypeId) {
  if (!config || !parent || !child) {
    if (child) child->releaseReference();
    return OpcUa_BadInvalidArgument;
  }
  UaStatus s = config->addUaNode(child);
  if (s.isBad()) {
    child->releaseReference();
    return s;
  }
  parent->addReferenceEntry(referenceTypeId, child->nodeId(), true);
  child->addReferenceEntry(referenceTypeId, parent->nodeId(), false);
  return OpcUa_Good;
}

// ---------------------------------------------------------------- objects
BaseObjectType::BaseObjectType(const UaNodeId& nodeId, const UaString& name, OpcUa_UInt16 browseNameNameSpaceIndex,
                               NodeManagerConfig* nodeConfig, UaMutexRefCounted* sharedMutex)
    : UaObjectBase(nodeId, UaQualifiedName(name, browseNameNameSpaceIndex), UaLocalizedText(UaString(""), name),
                   sharedMutex),
      m_nodeConfig(nodeConfig) {}

BaseObjectType::BaseObjectType(const UaNodeId& nodeId, const UaQualifiedName& browseName,
                               const UaLocalizedText& displayName, NodeManagerConfig* nodeConfig,
                               UaMutexRefCounted* sharedMutex)
    : UaObjectBase(nodeId, browseName, displayName, sharedMutex), m_nodeConfig(nodeConfig) {}

UaNodeId BaseObjectType::typeDefinitionId() const { return UaObjectBase::typeDefinitionId(); }

void BaseObjectType::deleteAllChildren(NodeManagerConfig* nodeConfig) {
  deleteChildren(this, nodeConfig ? nodeConfig : m_nodeConfig);
}

void BaseObjectType::createTypes() {}
void BaseObjectType::clearStaticMembers() {}

UaNodeId StateType::typeDefinitionId() const { return UaNodeId(OpcUaId_StateType, 0); }
void StateType::createTypes() {}
UaNodeId FiniteStateMachineType::typeDefinitionId() const { return UaNodeId(OpcUaId_FiniteStateMachineType, 0); }
void FiniteStateMachineType::createTypes() {}

// ---------------------------------------------------------------- variables
BaseVariableType::BaseVariableType(const UaNodeId& nodeId, const UaString& name, OpcUa_UInt16 browseNameNameSpaceIndex,
                                   const UaVariant& initialValue, OpcUa_Byte accessLevel, NodeManagerConfig* nodeConfig,
                                   UaMutexRefCounted* sharedMutex)
    : UaVariableCache(nodeId, UaQualifiedName(name, browseNameNameSpaceIndex), UaLocalizedText(UaString(""), name),
                      sharedMutex),
      m_nodeConfig(nodeConfig) {
  UaDateTime now = UaDateTime::now();
  UaVariableCache::setValue(nullptr, UaDataValue(initialValue, OpcUa_Good, now, now), OpcUa_False);
  setAccessLevel(accessLevel);
  if (!initialValue.isEmpty()) {
    setDataType(initialValue.dataType());
    setValueRank(initialValue.isScalar() ? -1 : (initialValue.isArray() ? 1 : 0));
  }
}

UaNodeId BaseVariableType::typeDefinitionId() const { return UaNodeId(OpcUaId_BaseVariableType, 0); }

void BaseVariableType::deleteAllChildren(NodeManagerConfig* nodeConfig) {
  deleteChildren(this, nodeConfig ? nodeConfig : m_nodeConfig);
}

void BaseVariableType::createTypes() {}
void BaseVariableType::clearStaticMembers() {}

UaNodeId BaseDataVariableType::typeDefinitionId() const { return UaNodeId(OpcUaId_BaseDataVariableType, 0); }

PropertyType::PropertyType(UaNode* parent, UaVariable* declaration, NodeManagerConfig* nodeConfig,
                           UaMutexRefCounted* sharedMutex)
    : BaseVariableType(
          childNodeId(parent ? parent->nodeId() : UaNodeId(), declarationName(declaration)),
          declarationName(declaration), declaration ? declaration->browseName().namespaceIndex() : 0,
          declaration ? declaration->value(nullptr).variant() : UaVariant(),
          declaration ? declaration->accessLevel() : static_cast<OpcUa_Byte>(OpcUa_AccessLevels_CurrentRead),
          nodeConfig, sharedMutex) {
  if (!declaration) return;
  setDisplayName(declaration->displayName(nullptr));
  if (declaration->isDescriptionSupported()) setDescription(declaration->description(nullptr));
  setDataType(declaration->dataType());
  setValueRank(declaration->valueRank());
  UaUInt32Array dims;
  declaration->arrayDimensions(dims);
  setArrayDimensions(dims);
}

UaNodeId PropertyType::typeDefinitionId() const { return UaNodeId(OpcUaId_PropertyType, 0); }

UaNodeId DataItemType::typeDefinitionId() const { return UaNodeId(OpcUaId_DataItemType, 0); }

PropertyType* DataItemType::property(const char* name, const UaNodeId& dataType, bool create) {
  return ensureProperty(this, m_nodeConfig, getSharedMutex(), name, dataType, -1, create);
}

void DataItemType::setDefinition(const UaString& definition) {
  setPropertyValue(property("Definition", UaNodeId(OpcUaId_String, 0), true), UaVariant(definition));
}

UaString DataItemType::getDefinition() const {
  PropertyType* p = findProperty(this, m_nodeConfig, "Definition");
  return p ? p->value(nullptr).variant().toString() : UaString();
}

void DataItemType::setValuePrecision(OpcUa_Double precision) {
  setPropertyValue(property("ValuePrecision", UaNodeId(OpcUaId_Double, 0), true), UaVariant(precision));
}

OpcUa_Double DataItemType::getValuePrecision() const {
  PropertyType* p = findProperty(this, m_nodeConfig, "ValuePrecision");
  OpcUa_Double d = 0;
  if (p) p->value(nullptr).variant().toDouble(d);
  return d;
}

AnalogItemType::AnalogItemType(const UaNodeId& nodeId, const UaString& name, OpcUa_UInt16 browseNameNameSpaceIndex,
                               const UaVariant& initialValue, OpcUa_Byte accessLevel, NodeManagerConfig* nodeConfig,
                               UaMutexRefCounted* sharedMutex)
    : DataItemType(nodeId, name, browseNameNameSpaceIndex, initialValue, accessLevel, nodeConfig, sharedMutex) {
  setEURange(UaRange(0, 0));
}

UaNodeId AnalogItemType::typeDefinitionId() const { return UaNodeId(OpcUaId_AnalogItemType, 0); }

namespace {
UaVariant rangeValue(const UaRange& r) {
  UaVariant v;
  r.toVariant(v);
  return v;
}
UaRange rangeOf(PropertyType* p) {
  UaRange r;
  if (p) r.fromVariant(p->value(nullptr).variant());
  return r;
}
}  // namespace

void AnalogItemType::setEURange(const UaRange& range) {
  setPropertyValue(property("EURange", UaNodeId(OpcUaId_Range, 0), true), rangeValue(range));
}
UaRange AnalogItemType::getEURange() const { return rangeOf(findProperty(this, m_nodeConfig, "EURange")); }
PropertyType* AnalogItemType::getEURangeNode() { return findProperty(this, m_nodeConfig, "EURange"); }

void AnalogItemType::setInstrumentRange(const UaRange& range) {
  setPropertyValue(property("InstrumentRange", UaNodeId(OpcUaId_Range, 0), true), rangeValue(range));
}
UaRange AnalogItemType::getInstrumentRange() const {
  return rangeOf(findProperty(this, m_nodeConfig, "InstrumentRange"));
}
PropertyType* AnalogItemType::getInstrumentRangeNode() { return findProperty(this, m_nodeConfig, "InstrumentRange"); }

void AnalogItemType::setEngineeringUnits(const UaEUInformation& units) {
  UaVariant v;
  units.toVariant(v);
  setPropertyValue(property("EngineeringUnits", UaNodeId(OpcUaId_EUInformation, 0), true), v);
}
UaEUInformation AnalogItemType::getEngineeringUnits() const {
  UaEUInformation eu;
  if (PropertyType* p = findProperty(this, m_nodeConfig, "EngineeringUnits"))
    eu.fromVariant(p->value(nullptr).variant());
  return eu;
}
PropertyType* AnalogItemType::getEngineeringUnitsNode() { return findProperty(this, m_nodeConfig, "EngineeringUnits"); }

// ---------------------------------------------------------------- namespace metadata
NamespaceMetadataType::NamespaceMetadataType(const UaNodeId& nodeId, const UaString& name,
                                             OpcUa_UInt16 browseNameNameSpaceIndex, NodeManagerConfig* nodeConfig,
                                             UaMutexRefCounted* sharedMutex)
    : BaseObjectType(nodeId, name, browseNameNameSpaceIndex, nodeConfig, sharedMutex) {
  struct Property {
    const char* name;
    OpcUa_UInt32 dataType;
    OpcUa_Int32 valueRank;
    UaVariant initial;
  };
  UaVariant idTypes;
  UaInt32Array numeric;
  numeric.create(1);
  numeric[0] = OpcUa_IdType_Numeric;
  idTypes.setInt32Array(numeric, true);
  UaVariant noRanges;
  UaStringArray empty;
  noRanges.setStringArray(empty, false);
  const Property properties[] = {
      {"NamespaceUri", OpcUaId_String, -1, UaVariant(UaString())},
      {"NamespaceVersion", OpcUaId_String, -1, UaVariant(UaString())},
      {"NamespacePublicationDate", OpcUaId_DateTime, -1, UaVariant(UaDateTime::now())},
      {"IsNamespaceSubset", OpcUaId_Boolean, -1, UaVariant(false)},
      {"StaticNodeIdTypes", OpcUaId_IdType, 1, idTypes},
      {"StaticNumericNodeIdRange", OpcUaId_NumericRange, 1, noRanges},
      {"StaticStringNodeIdPattern", OpcUaId_String, -1, UaVariant(UaString())},
  };
  for (const Property& p : properties) {
    PropertyType* node =
        ensureProperty(this, nodeConfig, sharedMutex, p.name, UaNodeId(p.dataType, 0), p.valueRank, true);
    setPropertyValue(node, p.initial);
  }
}

UaNodeId NamespaceMetadataType::typeDefinitionId() const { return UaNodeId(OpcUaId_NamespaceMetadataType, 0); }

void NamespaceMetadataType::set(const char* name, const UaVariant& value) {
  setPropertyValue(findProperty(this, getNodeManagerConfig(), name), value);
}

void NamespaceMetadataType::setNamespaceUri(const UaString& uri) { set("NamespaceUri", UaVariant(uri)); }
UaString NamespaceMetadataType::getNamespaceUri() const {
  PropertyType* p = findProperty(this, getNodeManagerConfig(), "NamespaceUri");
  return p ? p->value(nullptr).variant().toString() : UaString();
}
void NamespaceMetadataType::setNamespaceVersion(const UaString& version) {
  set("NamespaceVersion", UaVariant(version));
}
void NamespaceMetadataType::setNamespacePublicationDate(const UaDateTime& date) {
  set("NamespacePublicationDate", UaVariant(date));
}
void NamespaceMetadataType::setIsNamespaceSubset(OpcUa_Boolean subset) {
  set("IsNamespaceSubset", UaVariant(subset != OpcUa_False));
}
void NamespaceMetadataType::setStaticNodeIdTypes(const UaInt32Array& idTypes) {
  UaVariant v;
  UaInt32Array copy(idTypes);
  v.setInt32Array(copy, true);
  set("StaticNodeIdTypes", v);
}
void NamespaceMetadataType::setStaticNumericNodeIdRange(const UaStringArray& ranges) {
  UaVariant v;
  UaStringArray copy(ranges);
  v.setStringArray(copy, true);
  set("StaticNumericNodeIdRange", v);
}
void NamespaceMetadataType::setStaticStringNodeIdPattern(const UaString& pattern) {
  set("StaticStringNodeIdPattern", UaVariant(pattern));
}

}  // namespace OpcUa
