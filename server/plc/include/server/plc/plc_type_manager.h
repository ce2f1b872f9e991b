// The PLC types a node manager publishes: object types of function blocks and
// plain structures, enumerations, option sets and unions. Each node manager
// that publishes PLC types owns one `CKyUaPlcTypeManager`, which creates the
// nodes and remembers every type as a `CKyUaPlcDynamicType` by node id.
#pragma once

#include <map>
#include <shared_mutex>

#include "opcua/server/nodemanagerbase.h"
#include "opcua/types/uadatatypedefinitions.h"
#include "server/platform/ref_counter.h"

class ServerManager;

enum KyUaObjectType : uint32_t {
  // An object type of a function block, a subtype of the PLCopen function-block type.
  KyUaObjectType_FunctionBlockType = 98766,
  // An object type of a plain PLC structure (type definition DataItemType).
  KyUaObjectType_DataItemType = 98767,
  KyUaObjectType_Enumeration = 98768,
  KyUaObjectType_OptionSet = 98769,
  KyUaObjectType_Union = 98770
};

// The object type node of a function block or structure.
class CKyUaTypeObject : public UaGenericObjectType {
 public:
  CKyUaTypeObject(const UaString& name, const UaNodeId& nodeId, NodeManagerUaNode* nodeManager);

  UaNodeId typeDefinitionId() const override { return typeDefinition; }
  OpcUa_Boolean isDescriptionSupported() const override { return !descriptionText.isEmpty(); }
  UaLocalizedText description(Session* session) const override;
  OpcUa_Byte eventNotifier() const override { return 0; }

  UaNodeId typeDefinition;
  UaString descriptionText;

 protected:
  ~CKyUaTypeObject() override = default;
};

// The instance declaration of a structured member.
class CKyUaTypeSubObject : public UaObjectBase {
 public:
  CKyUaTypeSubObject(const UaString& name, const UaNodeId& nodeId);
  OpcUa_NodeClass nodeClass() const override { return OpcUa_NodeClass_Object; }
  OpcUa_Byte eventNotifier() const override { return 0; }

 protected:
  ~CKyUaTypeSubObject() override = default;
};

// The instance declaration of a base-type member: a DataItemType variable.
class CKyUaTypeSubDataItem : public UaDataVariableCache {
 public:
  CKyUaTypeSubDataItem(const UaString& name, const UaNodeId& nodeId, OpcUa_UInt16 browseNameNamespace);
  OpcUa_NodeClass nodeClass() const override { return OpcUa_NodeClass_Variable; }

 protected:
  ~CKyUaTypeSubDataItem() override = default;
};

// An enumeration whose data type is created once its values are known.
class CKyUaPlcEnumDefinition : public UaEnumDefinition {
 public:
  CKyUaPlcEnumDefinition(NodeManagerBase* nodeManager, UaNode* parent) : nodeManager(nodeManager), parent(parent) {}
  // Creates the data type with its nodes and organizes it below the parent;
  // the status of that reference.
  UaStatus finishEnum();

  NodeManagerBase* nodeManager;
  UaNode* parent;
};

class CKyUaPlcOptionSetDefinition : public UaOptionSetDefinition {
 public:
  CKyUaPlcOptionSetDefinition(NodeManagerBase* nodeManager, UaNode* parent)
      : nodeManager(nodeManager), parent(parent) {}
  UaStatus finishOptionSet();

  NodeManagerBase* nodeManager;
  UaNode* parent;
};

// A PLC union: a wrapper structure of a switch field (0 none, n the n-th
// member) and the member bytes, published as the OPC UA Union of the members.
struct CKyUaPlcUnionDefinition {
  CKyUaPlcUnionDefinition(NodeManagerBase* nodeManager, UaNode* parent) : nodeManager(nodeManager), parent(parent) {}

  NodeManagerBase* nodeManager;
  UaNode* parent;
  UaString switchFieldName;
  int32_t switchFieldIndex = -1;
  UaString unionFieldName;
  int32_t unionFieldIndex = -1;
  UaStructureDefinition wrapperDefinition;  // switch field plus member structure
  UaNodeId jqmTypeId;                       // the id the union was requested under
  UaNodeId unionTypeId;                     // the OPC UA Union of the members
  UaStructureDefinition unionDefinition;
};

class CKyUaPlcDynamicType : public _tagTRefCounter {
 public:
  using Ptr = RAII::CSmartPointer<CKyUaPlcDynamicType, RAII::_KyUaRefCounter_Trait>;

  CKyUaPlcDynamicType(NodeManagerUaNode* nodeManager, KyUaObjectType kind);
  ~CKyUaPlcDynamicType() override;

  UaStatus CreateUaNodes(const UaString& name, const UaNodeId& id, UaNode* parent);

  CKyUaPlcEnumDefinition* getEnumDef() const { return kind == KyUaObjectType_Enumeration ? enumDefinition : nullptr; }
  CKyUaPlcOptionSetDefinition* getOptionSetDef() const {
    return kind == KyUaObjectType_OptionSet ? optionSetDefinition : nullptr;
  }
  CKyUaPlcUnionDefinition* getUnionDef() const { return kind == KyUaObjectType_Union ? unionDefinition : nullptr; }
  // The type node's id; the data type of an enumeration or option set; for a
  // union the data type of its member structure (null until known).
  UaNodeId getNodeId() const;
  UaReferenceLists* getUaReferenceLists() const;

  // Members and description of the two object-type kinds.
  void AddDynamicTypeChild(const UaString& name, const Ptr& childType, const UaNodeId& referenceTypeId);
  void AddDynamicTypeChild(const UaString& name, const UaNodeId& typeDefinitionId, const UaNodeId& referenceTypeId);
  void AddDataItemTypeChild(const UaString& name, long dataTypeNumber, int valueRank, const UaNodeId& referenceTypeId,
                            const UaString& description);
  void AddSubType(const Ptr& subType);
  void setDescription(const UaString& text);

  KyUaObjectType kind;
  CKyUaTypeObject* typeNode = nullptr;  // one reference held
  CKyUaPlcEnumDefinition* enumDefinition = nullptr;
  CKyUaPlcOptionSetDefinition* optionSetDefinition = nullptr;
  CKyUaPlcUnionDefinition* unionDefinition = nullptr;
  NodeManagerUaNode* nodeManager;

 private:
  bool IsObjectType() const;
  UaNodeId MemberId(const UaString& name) const;
};

class CKyUaPlcTypeManager {
 public:
  using TypePtr = CKyUaPlcDynamicType::Ptr;

  explicit CKyUaPlcTypeManager(NodeManagerBase* nodeManager);
  ~CKyUaPlcTypeManager();
  CKyUaPlcTypeManager(const CKyUaPlcTypeManager&) = delete;
  CKyUaPlcTypeManager& operator=(const CKyUaPlcTypeManager&) = delete;

  // Creates the manager's folder (numeric id 64, named `name`) organized from
  // the shared folder "KyrmontCtrlTypes" of namespace 1, and the namespace's
  // type dictionary.
  UaStatus StartUp(const UaString& name, ServerManager* serverManager);
  UaStatus ShutDown();

  // "#Type|<name>" or the GUID in the manager's namespace.
  UaNodeId BuildTypeId(const UaString& typeName) const;
  UaNodeId BuildTypeId(const UaGuid& guid) const;

  TypePtr FindTypeInfo(const UaNodeId& id) const;
  // Each creator moves id into the manager's namespace and answers null when
  // the id is taken (the caller then uses FindTypeInfo). A null parent means
  // the manager's folder.
  TypePtr CreateTypeInfo(const UaString& name, UaNodeId& id, KyUaObjectType kind, UaNode* parent);
  TypePtr CreateEnumInfo(const UaString& name, UaNodeId& id, UaNode* parent);
  TypePtr CreateOptionSetInfo(const UaString& name, UaNodeId& id, UaNode* parent);
  // Registered under both ids.
  TypePtr CreateUnionInfo(const UaString& name, UaNodeId& id, UaNodeId& unionTypeId, UaNode* parent);

  NodeManagerUaNode* getNodeManager() const { return nodeManager; }
  UaFolder* getBaseFolder() const { return baseFolder; }

 private:
  TypePtr CreateType(const UaString& name, UaNodeId& id, KyUaObjectType kind, UaNode* parent, const UaNodeId* alsoAs);
  void ClearTypes();

  // Types are added while node managers build their address spaces and read
  // by the value codec on other threads (another device may already run IO).
  mutable std::shared_mutex lock;
  std::map<UaNodeId, TypePtr> types;
  NodeManagerUaNode* nodeManager;
  UaFolder* baseFolder = nullptr;
};
