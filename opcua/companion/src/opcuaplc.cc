/*
 * Builds the PLCopen model by hand and offers the instance classes that PLC node managers create
 * from it. The node manager adds the types at start-up and publishes its namespace index in an
 * atomic that the instance constructors read back through plcNamespace(). Constructors create
 * their fixed children at once, with node ids derived from the parent id and the child name, so
 * later calls recompute an id instead of keeping a pointer. Whether the DI model is running
 * decides the super types and the child type definitions, so the DI manager has to start first for
 * devices to be DI devices.
 */
#include "opcua/companion/opcuaplc.h"

#include <atomic>

#include "opcua/companion/opcuadi.h"
#include "opcua/server/nodemanagerroot.h"
#include "opcua/server/servermanager.h"

namespace OpcUaPlc {

namespace {

// 0 means that the PLCopen manager is not running; index 0 belongs to the OPC UA namespace itself,
// so it cannot be a real value here.
std::atomic<OpcUa_UInt16> g_typeNamespace{0};

const UaNodeId kHasComponent(OpcUaId_HasComponent, 0);
const UaNodeId kHasProperty(OpcUaId_HasProperty, 0);
const UaNodeId kHasSubtype(OpcUaId_HasSubtype, 0);
const UaNodeId kOrganizes(OpcUaId_Organizes, 0);

// The PLCopen namespace index, registered when missing.
OpcUa_UInt16 plcNamespace() {
  // The published index is the quick path. The fallback lets instances be built before the manager
  // has started, though their type definition then names a node that is not there yet.
  OpcUa_UInt16 ns = NodeManagerPLCopenBase::getTypeNamespace();
  if (ns) return ns;
  NodeManagerRoot* root = NodeManagerRoot::CreateRootNodeManager();
  return root ? root->getServerManager()->registerNamespace(UaString(kNamespaceUri)) : 0;
}

UaNodeId plcId(OpcUa_UInt32 id) { return UaNodeId(id, plcNamespace()); }

// A plain object child (a folder when folder is set) below parent.
void addObjectChild(UaNode* parent, NodeManagerConfig* config, const char* name, OpcUa_UInt16 nameNs, bool folder,
                    const UaNodeId& typeDefinition = UaNodeId()) {
  if (!config) return;
  // The id follows from the parent id and the name alone. resourcesNodeId() and programsNodeId()
  // repeat this derivation, so a child renamed here must be renamed there too.
  UaNodeId id = OpcUa::childNodeId(parent->nodeId(), UaString(name));
  auto* child =
      new UaObjectBase(id, UaQualifiedName(UaString(name), nameNs), UaLocalizedText(UaString(""), UaString(name)));
  // The folder flag wins over typeDefinition, which is why callers that pass true leave the last
  // argument at its null default.
  child->setTypeDefinition(folder ? UaNodeId(OpcUaId_FolderType, 0) : typeDefinition);
  OpcUa::addChildNode(config, parent, child, kHasComponent);
}

// Places a node below parentId whether or not the node manager holds it yet. A failed status goes
// straight to the caller, and the node is not released here.
UaStatus storeBelow(NodeManagerConfig* config, const UaNodeId& parentId, UaNode* node,
                    const UaNodeId& referenceTypeId) {
  if (!config || !node) return OpcUa_BadInvalidArgument;
  // A node stored already only gets the reference.
  UaNode* stored = config->getNode(node->nodeId());
  // The match is by node id, not by pointer. getNode() hands out a counted reference, which has to
  // be given back before returning.
  if (stored) {
    stored->releaseReference();
    return config->addUaReference(parentId, node->nodeId(), referenceTypeId);
  }
  return config->addNodeAndReference(parentId, node, referenceTypeId);
}

}  // namespace

// ---------------------------------------------------------------- node managers
NodeManagerPLCopenBase::NodeManagerPLCopenBase(OpcUa_Boolean firesEvents, OpcUa_UInt32 hashTableSize)
    : NodeManagerBase(UaString(kNamespaceUri), firesEvents, hashTableSize) {}

NodeManagerPLCopenBase::~NodeManagerPLCopenBase() = default;

OpcUa_UInt16 NodeManagerPLCopenBase::getTypeNamespace() { return g_typeNamespace.load(); }
void NodeManagerPLCopenBase::setTypeNamespace(OpcUa_UInt16 index) { g_typeNamespace = index; }

NodeManagerPLCopen::NodeManagerPLCopen(OpcUa_Boolean firesEvents, OpcUa_UInt32 hashTableSize)
    : NodeManagerPLCopenBase(firesEvents, hashTableSize) {}

UaStatus NodeManagerPLCopen::afterStartUp() {
  const OpcUa_UInt16 ns = getNameSpaceIndex();
  setTypeNamespace(ns);
  // Devices are DI devices when the DI model runs, else plain objects.
  const OpcUa_UInt16 di = OpcUaDi::NodeManagerDevices::getTypeNamespace();
  // The choice is made once, during this start-up. If the DI model came up later, the types would
  // stay below BaseObjectType.
  const UaNodeId deviceType = di ? UaNodeId(OpcUaDi::DeviceType, di) : UaNodeId(OpcUaId_BaseObjectType, 0);
  auto* folder = new UaFolder("CtrlTypes", UaNodeId(CtrlTypesFolderId, ns), getDefaultLocale());
  // The folder comes first because the type loop below refers to it by id. Failure here ends the
  // start-up, whereas a failed single type further down is just left out.
  UaStatus s = addNodeAndReference(UaNodeId(OpcUaId_TypesFolder, 0), folder, kOrganizes);
  if (s.isBad()) {
    // The manager did not take the node over, so the reference from new is still held here and
    // must be released. The loops below do the same.
    folder->releaseReference();
    return s;
  }
  struct Type {
    OpcUa_UInt32 id;
    const char* name;
    UaNodeId super;
    bool isAbstract;
  };
  // Order matters: a super type has to stand before its subtypes. CtrlProgramOrganizationUnitType
  // is added before CtrlProgramType and CtrlFunctionBlockType, which name it as their parent.
  const Type types[] = {
      {CtrlConfigurationTypeId, "CtrlConfigurationType", deviceType, false},
      {CtrlResourceTypeId, "CtrlResourceType", deviceType, false},
      {CtrlProgramOrganizationUnitTypeId, "CtrlProgramOrganizationUnitType", UaNodeId(OpcUaId_BaseObjectType, 0), true},
      {CtrlProgramTypeId, "CtrlProgramType", UaNodeId(CtrlProgramOrganizationUnitTypeId, ns), false},
      {CtrlFunctionBlockTypeId, "CtrlFunctionBlockType", UaNodeId(CtrlProgramOrganizationUnitTypeId, ns), false},
      {CtrlTaskTypeId, "CtrlTaskType", UaNodeId(OpcUaId_BaseObjectType, 0), false},
  };
  for (const Type& t : types) {
    auto* node =
        new UaGenericObjectType(UaNodeId(t.id, ns), UaQualifiedName(UaString(t.name), ns),
                                UaLocalizedText(UaString(""), UaString(t.name)), UaLocalizedText(), t.isAbstract);
    if (addNodeAndReference(t.super, node, kHasSubtype).isBad()) {
      node->releaseReference();
      continue;
    }
    // A type thus has two parents: its super type through HasSubtype, and the CtrlTypes folder
    // through Organizes, where a browsing client finds it directly.
    addUaReference(UaNodeId(CtrlTypesFolderId, ns), node->nodeId(), kOrganizes);
  }
  struct Reference {
    OpcUa_UInt32 id;
    const char* name;
    const char* inverse;
  };
  const Reference references[] = {{HasInputVarId, "HasInputVar", "InputVarOf"},
                                  {HasOutputVarId, "HasOutputVar", "OutputVarOf"},
                                  {HasInOutVarId, "HasInOutVar", "InOutVarOf"},
                                  {HasLocalVarId, "HasLocalVar", "LocalVarOf"},
                                  {HasExternalVarId, "HasExternalVar", "ExternalVarOf"}};
  for (const Reference& r : references) {
    auto* node = new UaGenericReferenceType(
        UaNodeId(r.id, ns), UaQualifiedName(UaString(r.name), ns), UaLocalizedText(UaString(""), UaString(r.name)),
        UaLocalizedText(), UaLocalizedText(UaString(""), UaString(r.inverse)), OpcUa_False, OpcUa_False);
    // As subtypes of HasComponent, these references are also followed by a client that browses
    // HasComponent with subtypes included, even if it does not know the PLCopen model.
    if (addNodeAndReference(kHasComponent, node, kHasSubtype).isBad()) node->releaseReference();
  }
  struct DataType {
    OpcUa_UInt32 id;
    const char* name;
    OpcUa_UInt32 super;
  };
  // The super types are built-in types of namespace 0, and they settle how a value is encoded. An
  // LTOD value, for example, travels as an Int64 and a TIME value as an Int32.
  const DataType dataTypes[] = {
      {TimeId, "TIME", OpcUaId_Int32},       {LTimeId, "LTIME", OpcUaId_Int64},
      {DateId, "DATE", OpcUaId_DateTime},    {TimeOfDayId, "TIME_OF_DAY", OpcUaId_UInt32},
      {LTimeOfDayId, "LTOD", OpcUaId_Int64}, {DateAndTimeId, "DATE_AND_TIME", OpcUaId_DateTime},
      {StringId, "STRING", OpcUaId_String}};
  for (const DataType& d : dataTypes) {
    auto* node = new UaGenericDataType(UaNodeId(d.id, ns), UaQualifiedName(UaString(d.name), ns),
                                       UaLocalizedText(UaString(""), UaString(d.name)), UaLocalizedText(), OpcUa_False);
    if (addNodeAndReference(UaNodeId(d.super, 0), node, kHasSubtype).isBad()) node->releaseReference();
  }
  return OpcUa_Good;
}

UaStatus NodeManagerPLCopen::beforeShutDown() {
  // Back to 0, so that a later server pass in the same process does not take the index of this one
  // for its own.
  setTypeNamespace(0);
  return OpcUa_Good;
}

// ---------------------------------------------------------------- configuration
CtrlConfigurationType::CtrlConfigurationType(const UaNodeId& nodeId, const UaString& name,
                                             OpcUa_UInt16 browseNameNameSpaceIndex, NodeManagerConfig* nodeConfig,
                                             UaMutexRefCounted* sharedMutex)
    : OpcUa::BaseObjectType(nodeId, name, browseNameNameSpaceIndex, nodeConfig, sharedMutex) {
  // A starting value: a caller may replace it with a concrete subtype through setTypeDefinition().
  setTypeDefinition(plcId(CtrlConfigurationTypeId));
  const OpcUa_UInt16 ns = plcNamespace();
  const OpcUa_UInt16 di = OpcUaDi::diNamespaceIndex();
  // The test is on getTypeNamespace(), not on di: di can be nonzero while the DI nodes are absent,
  // and ConfigurableObjectType would then point at nothing.
  addObjectChild(this, nodeConfig, "Resources", ns, false,
                 OpcUaDi::NodeManagerDevices::getTypeNamespace() ? UaNodeId(OpcUaDi::ConfigurableObjectType, di)
                                                                 : UaNodeId(OpcUaId_BaseObjectType, 0));
  // Resources is looked up again because addObjectChild() returns no pointer. Without a nodeConfig
  // no children are made, and the object stands alone.
  if (UaNode* resources = nodeConfig ? nodeConfig->getNode(resourcesNodeId()) : nullptr) {
    addObjectChild(resources, nodeConfig, "SupportedTypes", di, true);
    // Gives back the reference that getNode() counted.
    resources->releaseReference();
  }
}

// Forwards to UaObjectBase, so a type set later with setTypeDefinition() is reported rather than
// the fixed PLCopen one.
UaNodeId CtrlConfigurationType::typeDefinitionId() const { return UaObjectBase::typeDefinitionId(); }

// Computed, not looked up: the id comes out the same even if the Resources object was not created.
UaNodeId CtrlConfigurationType::resourcesNodeId() const { return OpcUa::childNodeId(nodeId(), UaString("Resources")); }

UaStatus CtrlConfigurationType::addResourceInstance(CtrlResourceType* resource) {
  if (!resource) return OpcUa_BadInvalidArgument;
  // The resource's own node manager comes first, so a device can live in another manager than the
  // configuration it is shown under.
  NodeManagerConfig* config =
      resource->getNodeManagerConfig() ? resource->getNodeManagerConfig() : getNodeManagerConfig();
  return storeBelow(config, resourcesNodeId(), resource, kHasComponent);
}

UaStatus CtrlConfigurationType::addResourceType(const UaNodeId& resourceTypeId) {
  if (!getNodeManagerConfig()) return OpcUa_BadInvalidState;
  // Adds a reference and no node. With a configuration id C, the source is the SupportedTypes
  // child of the Resources child of C, the same two steps the constructor took.
  return getNodeManagerConfig()->addUaReference(OpcUa::childNodeId(resourcesNodeId(), UaString("SupportedTypes")),
                                                resourceTypeId, kOrganizes);
}

UaStatus CtrlConfigurationType::addResourceType(UaObjectType* resourceType) {
  if (!resourceType) return OpcUa_BadInvalidArgument;
  return addResourceType(resourceType->nodeId());
}

// ---------------------------------------------------------------- resource
CtrlResourceType::CtrlResourceType(const UaNodeId& nodeId, const UaString& name, OpcUa_UInt16 browseNameNameSpaceIndex,
                                   NodeManagerConfig* nodeConfig, UaMutexRefCounted* sharedMutex)
    : OpcUa::BaseObjectType(nodeId, name, browseNameNameSpaceIndex, nodeConfig, sharedMutex) {
  setTypeDefinition(plcId(CtrlResourceTypeId));
  const OpcUa_UInt16 ns = plcNamespace();
  const OpcUa_UInt16 di = OpcUaDi::diNamespaceIndex();
  // Programs mirrors Resources in the configuration: a DI configurable object if the model is
  // running, with a SupportedTypes folder inside.
  addObjectChild(this, nodeConfig, "Programs", ns, false,
                 OpcUaDi::NodeManagerDevices::getTypeNamespace() ? UaNodeId(OpcUaDi::ConfigurableObjectType, di)
                                                                 : UaNodeId(OpcUaId_BaseObjectType, 0));
  if (UaNode* programs = nodeConfig ? nodeConfig->getNode(programsNodeId()) : nullptr) {
    addObjectChild(programs, nodeConfig, "SupportedTypes", di, true);
    programs->releaseReference();
  }
  addObjectChild(this, nodeConfig, "Tasks", ns, false, UaNodeId(OpcUaId_BaseObjectType, 0));
  addObjectChild(this, nodeConfig, "GlobalVars", ns, false, UaNodeId(OpcUaId_BaseObjectType, 0));
  // The DI identification properties, in the DI namespace.
  struct Identification {
    const char* name;
    UaVariant initial;
  };
  // The initial value gives the property its type as well as its content: Manufacturer and Model
  // are localized texts, RevisionCounter is an Int32 starting at 0, and the rest are strings. The
  // setters below pass variants of the same types.
  const Identification properties[] = {
      {"Manufacturer", UaVariant(UaLocalizedText())}, {"Model", UaVariant(UaLocalizedText())},
      {"SerialNumber", UaVariant(UaString())},        {"SoftwareRevision", UaVariant(UaString())},
      {"DeviceManual", UaVariant(UaString())},        {"DeviceRevision", UaVariant(UaString())},
      {"HardwareRevision", UaVariant(UaString())},    {"RevisionCounter", UaVariant(OpcUa_Int32(0))}};
  for (const Identification& p : properties) {
    if (!nodeConfig) break;
    // Clients get read access; the values change through setIdentification(). The browse name is
    // in the DI namespace, while the node id derives from the device's own id.
    auto* node = new OpcUa::PropertyType(OpcUa::childNodeId(nodeId, UaString(p.name)), UaString(p.name), di, p.initial,
                                         OpcUa_AccessLevels_CurrentRead, nodeConfig, sharedMutex);
    OpcUa::addChildNode(nodeConfig, this, node, kHasProperty);
  }
}

UaNodeId CtrlResourceType::typeDefinitionId() const { return UaObjectBase::typeDefinitionId(); }
UaNodeId CtrlResourceType::programsNodeId() const { return OpcUa::childNodeId(nodeId(), UaString("Programs")); }

// Looks the property up by its derived id and writes it with a Good status and the current time
// for both timestamps. If there is no node manager, or no variable under that id, the call does
// nothing and reports nothing.
void CtrlResourceType::setIdentification(const char* name, const UaVariant& value) {
  NodeManagerConfig* config = getNodeManagerConfig();
  if (!config) return;
  UaNode* node = config->getNode(OpcUa::childNodeId(nodeId(), UaString(name)));
  if (!node) return;
  if (auto* v = dynamic_cast<UaVariable*>(node)) {
    UaDateTime now = UaDateTime::now();
    // The null first argument stands for no client session: this is the server writing its own
    // value.
    v->setValue(nullptr, UaDataValue(value, OpcUa_Good, now, now), OpcUa_False);
  }
  node->releaseReference();
}

// A missing property gives an empty variant, so a getter cannot tell a property that is absent
// from one that holds nothing.
UaVariant CtrlResourceType::identification(const char* name) const {
  NodeManagerConfig* config = getNodeManagerConfig();
  UaNode* node = config ? config->getNode(OpcUa::childNodeId(nodeId(), UaString(name))) : nullptr;
  if (!node) return UaVariant();
  UaVariant v;
  if (auto* var = dynamic_cast<UaVariable*>(node)) v = var->value(nullptr).variant();
  // The value is taken out before the reference is given back, since var must not be used
  // afterwards.
  node->releaseReference();
  return v;
}

void CtrlResourceType::setManufacturer(const UaLocalizedText& v) { setIdentification("Manufacturer", UaVariant(v)); }
void CtrlResourceType::setModel(const UaLocalizedText& v) { setIdentification("Model", UaVariant(v)); }
void CtrlResourceType::setSerialNumber(const UaString& v) { setIdentification("SerialNumber", UaVariant(v)); }
void CtrlResourceType::setSoftwareRevision(const UaString& v) { setIdentification("SoftwareRevision", UaVariant(v)); }
void CtrlResourceType::setDeviceManual(const UaString& v) { setIdentification("DeviceManual", UaVariant(v)); }
void CtrlResourceType::setDeviceRevision(const UaString& v) { setIdentification("DeviceRevision", UaVariant(v)); }
void CtrlResourceType::setHardwareRevision(const UaString& v) { setIdentification("HardwareRevision", UaVariant(v)); }
void CtrlResourceType::setRevisionCounter(OpcUa_Int32 v) { setIdentification("RevisionCounter", UaVariant(v)); }

UaLocalizedText CtrlResourceType::getManufacturer() const {
  UaLocalizedText t;
  identification("Manufacturer").toLocalizedText(t);
  return t;
}
UaLocalizedText CtrlResourceType::getModel() const {
  UaLocalizedText t;
  identification("Model").toLocalizedText(t);
  return t;
}
UaString CtrlResourceType::getSerialNumber() const { return identification("SerialNumber").toString(); }
UaString CtrlResourceType::getSoftwareRevision() const { return identification("SoftwareRevision").toString(); }
UaString CtrlResourceType::getDeviceManual() const { return identification("DeviceManual").toString(); }
UaString CtrlResourceType::getDeviceRevision() const { return identification("DeviceRevision").toString(); }
UaString CtrlResourceType::getHardwareRevision() const { return identification("HardwareRevision").toString(); }
OpcUa_Int32 CtrlResourceType::getRevisionCounter() const {
  // Starts at 0, so the result is defined even if the conversion writes nothing.
  OpcUa_Int32 n = 0;
  identification("RevisionCounter").toInt32(n);
  return n;
}

UaStatus CtrlResourceType::addProgramInstance(CtrlProgramType* program, NodeManagerConfig* nodeConfig) {
  if (!program) return OpcUa_BadInvalidArgument;
  // Three sources in order: the manager passed in, the program's own, then this resource's. If
  // none is set, storeBelow() answers BadInvalidArgument.
  NodeManagerConfig* config =
      nodeConfig ? nodeConfig
                 : (program->getNodeManagerConfig() ? program->getNodeManagerConfig() : getNodeManagerConfig());
  return storeBelow(config, programsNodeId(), program, kHasComponent);
}

// ---------------------------------------------------------------- program organization units
CtrlProgramType::CtrlProgramType(const UaNodeId& nodeId, const UaString& name, OpcUa_UInt16 browseNameNameSpaceIndex,
                                 NodeManagerConfig* nodeConfig, UaMutexRefCounted* sharedMutex)
    : OpcUa::BaseObjectTypeGeneric(nodeId, name, browseNameNameSpaceIndex, nodeConfig, sharedMutex) {
  // The generic program type holds until the caller sets the type of the concrete program.
  setTypeDefinition(plcId(CtrlProgramTypeId));
}

UaNodeId CtrlProgramType::typeDefinitionId() const { return UaObjectBase::typeDefinitionId(); }

CtrlFunctionBlockType::CtrlFunctionBlockType(const UaNodeId& nodeId, const UaString& name,
                                             OpcUa_UInt16 browseNameNameSpaceIndex, NodeManagerConfig* nodeConfig,
                                             UaMutexRefCounted* sharedMutex)
    : OpcUa::BaseObjectTypeGeneric(nodeId, name, browseNameNameSpaceIndex, nodeConfig, sharedMutex) {
  // Often replaced at once: an instance of a user-defined block gets that block's type through
  // setTypeDefinition(), which drops this reference.
  setTypeDefinition(plcId(CtrlFunctionBlockTypeId));
}

UaNodeId CtrlFunctionBlockType::typeDefinitionId() const { return UaObjectBase::typeDefinitionId(); }

}  // namespace OpcUaPlc
