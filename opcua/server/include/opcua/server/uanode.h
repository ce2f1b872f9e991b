// The node classes of the address space: UaNode and the interfaces of each
// node class, references, user data, access information and the handle the
// service layer passes to IO managers.
//
// Nodes are reference counted. The node manager that stores a node holds one
// reference; code that keeps a pointer beyond a call takes its own.
// References are kept by node id, in both directions, in the reference lists
// of the nodes at both ends, so a node can be deleted without dangling
// pointers; targets in other namespaces are resolved through the root node
// manager.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "opcua/base/uabase.h"
#include "opcua/server/iomanager.h"
#include "opcua/server/uasession.h"

namespace UaAddressSpace {
struct Reference;
}

class UaNode;
class UaMethod;
class MethodManager;
class IOManager;
class NodeManager;

// OPC UA PermissionType bits.
enum UaPermissionType : OpcUa_UInt32 {
  UaPermissionType_Browse = 0x1,
  UaPermissionType_ReadRolePermissions = 0x2,
  UaPermissionType_WriteAttribute = 0x4,
  UaPermissionType_WriteRolePermissions = 0x8,
  UaPermissionType_WriteHistorizing = 0x10,
  UaPermissionType_Read = 0x20,
  UaPermissionType_Write = 0x40,
  UaPermissionType_ReadHistory = 0x80,
  UaPermissionType_InsertHistory = 0x100,
  UaPermissionType_ModifyHistory = 0x200,
  UaPermissionType_DeleteHistory = 0x400,
  UaPermissionType_ReceiveEvents = 0x800,
  UaPermissionType_Call = 0x1000,
  UaPermissionType_AddReference = 0x2000,
  UaPermissionType_RemoveReference = 0x4000,
  UaPermissionType_DeleteNode = 0x8000,
  UaPermissionType_AddNode = 0x10000,
  UaPermissionType_All = 0x1FFFF
};

// Value handling of a variable (bit set).
enum UaVariableValueHandling : OpcUa_Byte {
  UaVariable_Value_None = 0x0,
  // The node manager's synchronous readValues/writeValues are the source;
  // their results are stored in the node.
  UaVariable_Value_Cache = 0x1,
  // The node holds its Value.
  UaVariable_Value_CacheIsSource = 0x2,
  // The held Value is only a cache refreshed from IO.
  UaVariable_Value_CacheIsUpdatedOnRequest = 0x4
};

// One entry of a role-permission list (the RolePermissions attribute).
struct UaRolePermission {
  UaNodeId roleId;
  OpcUa_UInt32 permissions = 0;
};
using UaRolePermissions = std::vector<UaRolePermission>;

// Access information of a node or of a namespace (its default). Shared by
// every node it is set on (reference counted).
class NodeAccessInfo : public ReferenceCounter {
 public:
  // Flag bits of hasAccess.
  enum : OpcUa_Byte { CheckPermissions = 0x1, CheckAccessRestrictions = 0x2 };

  NodeAccessInfo() = default;

  // Good or BadUserAccessDenied (BadSecurityModeInsufficient for an access
  // restriction the channel does not meet).
  virtual UaStatus hasAccess(Session* session, OpcUa_UInt32 permissions, OpcUa_UInt16 securityMode,
                             OpcUa_Byte flags) const;
  virtual UaStatus hasAccess(Session* session, OpcUa_UInt32 permissions, OpcUa_Byte flags) const;
  virtual OpcUa_UInt16 accessRestrictions() const;
  virtual UaRolePermissions getRolePermissions() const;
  // The role permissions of the roles the user context holds.
  virtual UaRolePermissions getUserRolePermissions(SessionUserContextBase* userContext) const;
  virtual bool hasAccessRestrictions() const;
  virtual bool hasRolePermissions() const;

  void setAccessRestrictions(OpcUa_UInt16 restrictions);
  void addRolePermission(const UaNodeId& roleId, OpcUa_UInt32 permissions);
  void clearRolePermissions();

 protected:
  ~NodeAccessInfo() override = default;

 private:
  mutable std::mutex m_lock;
  OpcUa_UInt16 m_accessRestrictions = 0;
  UaRolePermissions m_rolePermissions;
};

// Data that server code attaches to a node; deleted with its node.
class UserDataBase {
 public:
  UserDataBase() = default;
  virtual ~UserDataBase() = default;
  UserDataBase(const UserDataBase&) = delete;
  UserDataBase& operator=(const UserDataBase&) = delete;
  // A tag that tells derived kinds apart (0 when not set).
  virtual OpcUa_UInt32 getUserDataType() const { return 0; }
};

// One reference as seen from a node.
class UaReference {
 public:
  UaReference() = default;
  UaReference(const UaNodeId& referenceTypeId, const UaNodeId& sourceNodeId, const UaNodeId& targetNodeId,
              bool isForward)
      : m_referenceTypeId(referenceTypeId),
        m_sourceNodeId(sourceNodeId),
        m_targetNodeId(targetNodeId),
        m_isForward(isForward) {}
  UaNodeId referenceTypeId() const { return m_referenceTypeId; }
  // The node that holds the reference in its lists.
  UaNodeId sourceNodeId() const { return m_sourceNodeId; }
  // The node at the other end.
  UaNodeId targetNodeId() const { return m_targetNodeId; }
  bool isForward() const { return m_isForward; }
  // True when the other end lies in another namespace.
  bool isCrossNodeManagerRef() const { return m_sourceNodeId.namespaceIndex() != m_targetNodeId.namespaceIndex(); }
  // The node at the other end (no reference added; null when it is unknown).
  UaNode* pTargetNode() const;

 private:
  UaNodeId m_referenceTypeId;
  UaNodeId m_sourceNodeId;
  UaNodeId m_targetNodeId;
  bool m_isForward = true;
};

// The references of one node, in both directions.
class UaReferenceLists {
 public:
  explicit UaReferenceLists(UaNode* node) : m_node(node) {}
  UaReferenceLists(const UaReferenceLists&) = delete;
  UaReferenceLists& operator=(const UaReferenceLists&) = delete;
  virtual ~UaReferenceLists() = default;

  UaNode* getUaNode() const { return m_node; }
  // Copies, in the order they were added.
  std::vector<UaReference> references() const;
  std::vector<UaReference> forwardReferences() const;
  std::vector<UaReference> inverseReferences() const;
  bool hasReference(const UaNodeId& referenceTypeId, const UaNodeId& targetNodeId, bool isForward) const;
  // The target of the last reference of this type and direction added (null
  // when there is none), without copying the lists.
  UaNodeId lastTargetOf(const UaNodeId& referenceTypeId, bool isForward) const;
  std::size_t referenceCount() const;

  // Maintained by the node managers; false when the reference exists already.
  bool addReferenceEntry(const UaNodeId& referenceTypeId, const UaNodeId& targetNodeId, bool isForward);
  bool removeReferenceEntry(const UaNodeId& referenceTypeId, const UaNodeId& targetNodeId, bool isForward);
  // Room for this many references in all, before adding many at once.
  void reserveReferences(std::size_t count);
  // Adds many references in the order given, each unless it is there already
  // (as addReferenceEntry one by one would); their ids are moved in.
  void addReferenceEntries(std::vector<UaAddressSpace::Reference>& references);
  void clearReferences();

 private:
  struct Entry {
    UaNodeId referenceTypeId;
    UaNodeId targetNodeId;
    bool isForward;
  };
  static std::size_t keyOf(const UaNodeId& referenceTypeId, const UaNodeId& targetNodeId, bool isForward);
  bool containsLocked(const UaNodeId& referenceTypeId, const UaNodeId& targetNodeId, bool isForward,
                      std::size_t key) const;
  bool addEntryLocked(UaNodeId&& referenceTypeId, UaNodeId&& targetNodeId, bool isForward);
  void indexAppendedLocked(std::size_t key);
  bool keysContain(std::size_t key) const;
  void keysInsert(std::size_t key);
  void keysErase(std::size_t key);
  void keysRebuild(std::size_t capacity);
  UaNode* m_node;
  mutable std::mutex m_lock;
  std::vector<Entry> m_entries;
  // Keys of the entries once the list is long (folders with many children):
  // a reference that is not there is known so without a scan. An open
  // addressed table (linear probing, 0 a free slot, 1 a removed one) that may
  // hold a key more than once; a flat array costs no allocation per entry.
  std::vector<std::size_t> m_keys;
  std::size_t m_keysUsed = 0;  // slots not free
};

// A node of any class. A node is its own reference list, so a node pointer
// can be passed wherever reference lists are asked for.
class UaNode : public ReferenceCounter, public UaReferenceLists {
 public:
  // The names are taken by value so that temporaries move in.
  UaNode(const UaNodeId& nodeId, UaQualifiedName browseName, UaLocalizedText displayName,
         UaMutexRefCounted* sharedMutex = nullptr);
  // Browse name `name` in the node id's namespace, display name `name` in
  // defaultLocaleId: kept without building the names first.
  UaNode(const UaString& name, const UaNodeId& nodeId, const UaString& defaultLocaleId,
         UaMutexRefCounted* sharedMutex = nullptr);

  virtual UaNodeId nodeId() const { return m_nodeId; }
  virtual OpcUa_NodeClass nodeClass() const = 0;
  virtual UaQualifiedName browseName() const;
  virtual UaLocalizedText displayName(Session* session) const;
  virtual OpcUa_Boolean isDescriptionSupported() const;
  virtual UaLocalizedText description(Session* session) const;
  virtual OpcUa_Boolean isWriteMaskSupported() const { return OpcUa_True; }
  virtual OpcUa_UInt32 writeMask() const;
  virtual OpcUa_Boolean isUserWriteMaskSupported() const { return OpcUa_True; }
  // The write mask reduced to what the session's user may write.
  virtual OpcUa_UInt32 userWriteMask(Session* session) const;
  // The target of HasTypeDefinition for objects and variables (null for others).
  virtual UaNodeId typeDefinitionId() const { return UaNodeId(); }
  virtual UaReferenceLists* getUaReferenceLists() { return this; }

  void setBrowseName(const UaQualifiedName& browseName);
  void setDisplayName(const UaLocalizedText& displayName);
  void setDescription(const UaLocalizedText& description);
  void setWriteMask(OpcUa_UInt32 writeMask);

  // Access information of the node (one reference added for the caller; null when none).
  NodeAccessInfo* getAccessInfo() const;
  // The node takes its own reference; null removes it.
  void setAccessInfo(NodeAccessInfo* accessInfo);
  // Shares the access information of another node.
  void useAccessInfoFrom(const UaNode* other);

  // User data: the node owns it and deletes it with itself or when replaced.
  UserDataBase* getUserData() const;
  void setUserData(UserDataBase* userData);

  // The value of an attribute for a session; the status travels in the value.
  // defaultPermissions: the namespace's default access information (may be null).
  virtual void getAttributeValue(Session* session, OpcUa_Int32 attributeId, NodeAccessInfo* defaultPermissions,
                                 UaDataValue& dataValue);
  // Writes an attribute; checkWriteMask asks for the WriteMask/AccessLevel rules.
  virtual UaStatus setAttributeValue(Session* session, OpcUa_Int32 attributeId, const UaDataValue& dataValue,
                                     NodeAccessInfo* defaultPermissions, OpcUa_Boolean checkWriteMask);

  // Access checks for a session with the node's access information or the
  // given default: Good or BadUserAccessDenied.
  UaStatus hasAccess(Session* session, OpcUa_UInt32 permissions, NodeAccessInfo* defaultPermissions) const;
  UaStatus isBrowseable(Session* session, NodeAccessInfo* defaultPermissions) const;
  UaStatus isReadable(Session* session, NodeAccessInfo* defaultPermissions) const;
  UaStatus isWritable(Session* session, NodeAccessInfo* defaultPermissions) const;
  UaStatus isAttributeWritable(Session* session, NodeAccessInfo* defaultPermissions) const;
  UaStatus isExecutable(Session* session, NodeAccessInfo* defaultPermissions) const;
  UaStatus isHistoryReadable(Session* session, NodeAccessInfo* defaultPermissions) const;
  UaStatus isEventReadable(Session* session, NodeAccessInfo* defaultPermissions) const;

  // The node's mutex: the shared one when given, else its own.
  UaMutex* getMutex() const { return m_sharedMutex ? static_cast<UaMutex*>(m_sharedMutex) : &m_ownMutex; }
  UaMutexRefCounted* getSharedMutex() const { return m_sharedMutex; }

  // The node manager that stores the node (set when it is added).
  NodeManager* getNodeManager() const { return m_nodeManager; }
  void setNodeManager(NodeManager* nodeManager) { m_nodeManager = nodeManager; }

 protected:
  ~UaNode() override;
  // Base attributes common to all node classes; BadAttributeIdInvalid for others.
  OpcUa_StatusCode getBaseAttribute(Session* session, OpcUa_Int32 attributeId, NodeAccessInfo* defaultPermissions,
                                    UaVariant& value);
  OpcUa_StatusCode setBaseAttribute(OpcUa_Int32 attributeId, const UaVariant& value);

 private:
  // A name's text kept inside the node: short texts (most browse names and
  // locales) need no heap block of their own; null stays apart from empty.
  class NameText {
   public:
    void set(const OpcUa_String& text);
    void copyTo(OpcUa_String* target) const;
    bool equals(const OpcUa_String& text) const;

   private:
    std::string m_text;
    bool m_null = true;
  };
  // What most nodes do without: a display text other than the browse
  // name's, a description.
  struct MoreTexts {
    NameText displayText;
    UaLocalizedText description;
    bool hasDescription = false;
  };
  void storeBrowseName(const UaQualifiedName& browseName);
  void storeDisplayName(const UaLocalizedText& displayName);
  MoreTexts& moreTexts();
  // The lock of the attributes below: one of a few shared by all nodes
  // (each held only to copy an attribute in or out, never with another).
  std::mutex& attrLock() const;
  // A handle shares the node's id while it keeps the node (adoptUaNode).
  friend class VariableHandleUaNode;

  UaNodeId m_nodeId;
  OpcUa_UInt16 m_browseNamespace = 0;
  bool m_displayTextIsBrowseName = false;
  OpcUa_UInt32 m_writeMask = 0;
  NameText m_browseName;
  NameText m_displayLocale;
  std::unique_ptr<MoreTexts> m_more;  // when the node has any of them
  // Written under attrLock(); read without it only to see that there is none.
  std::atomic<NodeAccessInfo*> m_accessInfo{nullptr};
  UserDataBase* m_userData = nullptr;
  UaMutexRefCounted* m_sharedMutex;
  mutable UaMutex m_ownMutex;
  NodeManager* m_nodeManager = nullptr;
};

// Object node.
class UaObject : public UaNode {
 public:
  using UaNode::UaNode;
  OpcUa_NodeClass nodeClass() const override { return OpcUa_NodeClass_Object; }
  virtual OpcUa_Byte eventNotifier() const { return 0; }
  // The method manager that executes a method of this object (null when none).
  virtual MethodManager* getMethodManager(UaMethod* method);
  void getAttributeValue(Session* session, OpcUa_Int32 attributeId, NodeAccessInfo* defaultPermissions,
                         UaDataValue& dataValue) override;
};

// Variable node.
class UaVariable : public UaNode {
 public:
  using UaNode::UaNode;
  OpcUa_NodeClass nodeClass() const override { return OpcUa_NodeClass_Variable; }
  virtual UaDataValue value(Session* session) = 0;
  virtual UaStatus setValue(Session* session, const UaDataValue& dataValue, OpcUa_Boolean checkAccessLevel) = 0;
  virtual UaNodeId dataType() const = 0;
  virtual OpcUa_Int32 valueRank() const = 0;
  virtual void arrayDimensions(UaUInt32Array& dims) const = 0;
  virtual OpcUa_Byte accessLevel() const = 0;
  virtual OpcUa_Boolean isUserAccessLevelSupported() const { return OpcUa_True; }
  // The access level reduced to what the session's user may do.
  virtual OpcUa_Byte userAccessLevel(Session* session) const;
  virtual OpcUa_UInt32 accessLevelEx() const { return accessLevel(); }
  virtual OpcUa_Boolean isMinimumSamplingIntervalSupported() const { return OpcUa_True; }
  virtual OpcUa_Double minimumSamplingInterval() const = 0;
  virtual OpcUa_Boolean isHistorizingSupported() const { return OpcUa_True; }
  virtual OpcUa_Boolean historizing() const = 0;
  virtual OpcUa_Byte valueHandling() const = 0;
  virtual void setValueHandling(OpcUa_Byte valueHandling) = 0;

  void getAttributeValue(Session* session, OpcUa_Int32 attributeId, NodeAccessInfo* defaultPermissions,
                         UaDataValue& dataValue) override;
  UaStatus setAttributeValue(Session* session, OpcUa_Int32 attributeId, const UaDataValue& dataValue,
                             NodeAccessInfo* defaultPermissions, OpcUa_Boolean checkWriteMask) override;

 protected:
  // Attribute setters behind setAttributeValue (no-ops where a class keeps no storage).
  virtual void setDataTypeAttribute(const UaNodeId&) {}
  virtual void setValueRankAttribute(OpcUa_Int32) {}
  virtual void setArrayDimensionsAttribute(const UaUInt32Array&) {}
  virtual void setAccessLevelAttribute(OpcUa_Byte) {}
  virtual void setMinimumSamplingIntervalAttribute(OpcUa_Double) {}
  virtual void setHistorizingAttribute(OpcUa_Boolean) {}
};

// Method node.
class UaMethod : public UaNode {
 public:
  using UaNode::UaNode;
  OpcUa_NodeClass nodeClass() const override { return OpcUa_NodeClass_Method; }
  virtual OpcUa_Boolean executable() const { return OpcUa_True; }
  virtual OpcUa_Boolean userExecutable(Session* session) const;
  void getAttributeValue(Session* session, OpcUa_Int32 attributeId, NodeAccessInfo* defaultPermissions,
                         UaDataValue& dataValue) override;
};

// Type nodes.
class UaObjectType : public UaNode {
 public:
  using UaNode::UaNode;
  OpcUa_NodeClass nodeClass() const override { return OpcUa_NodeClass_ObjectType; }
  virtual OpcUa_Boolean isAbstract() const = 0;
  void getAttributeValue(Session* session, OpcUa_Int32 attributeId, NodeAccessInfo* defaultPermissions,
                         UaDataValue& dataValue) override;
};

class UaVariableType : public UaNode {
 public:
  using UaNode::UaNode;
  OpcUa_NodeClass nodeClass() const override { return OpcUa_NodeClass_VariableType; }
  virtual UaDataValue value(Session* session) = 0;
  virtual UaNodeId dataType() const = 0;
  virtual OpcUa_Int32 valueRank() const = 0;
  virtual void arrayDimensions(UaUInt32Array& dims) const = 0;
  virtual OpcUa_Boolean isAbstract() const = 0;
  void getAttributeValue(Session* session, OpcUa_Int32 attributeId, NodeAccessInfo* defaultPermissions,
                         UaDataValue& dataValue) override;
};

class UaReferenceType : public UaNode {
 public:
  using UaNode::UaNode;
  OpcUa_NodeClass nodeClass() const override { return OpcUa_NodeClass_ReferenceType; }
  virtual OpcUa_Boolean isAbstract() const = 0;
  virtual OpcUa_Boolean symmetric() const = 0;
  virtual UaLocalizedText inverseName(Session* session) const = 0;
  void getAttributeValue(Session* session, OpcUa_Int32 attributeId, NodeAccessInfo* defaultPermissions,
                         UaDataValue& dataValue) override;
};

class UaDataType : public UaNode {
 public:
  using UaNode::UaNode;
  OpcUa_NodeClass nodeClass() const override { return OpcUa_NodeClass_DataType; }
  virtual OpcUa_Boolean isAbstract() const = 0;
  // The DataTypeDefinition attribute (an ExtensionObject; empty when the type has none).
  virtual UaVariant dataTypeDefinition() const { return UaVariant(); }
  void getAttributeValue(Session* session, OpcUa_Int32 attributeId, NodeAccessInfo* defaultPermissions,
                         UaDataValue& dataValue) override;
};

class UaView : public UaNode {
 public:
  using UaNode::UaNode;
  OpcUa_NodeClass nodeClass() const override { return OpcUa_NodeClass_View; }
  virtual OpcUa_Boolean containsNoLoops() const = 0;
  virtual OpcUa_Byte eventNotifier() const = 0;
  void getAttributeValue(Session* session, OpcUa_Int32 attributeId, NodeAccessInfo* defaultPermissions,
                         UaDataValue& dataValue) override;
};

// A variable handle of a node kept as a UaNode (holds a reference on it).
class VariableHandleUaNode : public VariableHandle {
 public:
  VariableHandleUaNode() = default;
  UaNode* pUaNode() const { return m_pNode; }
  // Sets m_pNode and m_nodeId and keeps the node alive while the handle lives.
  void setUaNode(UaNode* node);
  // As setUaNode for a handle without node, taking over a reference the
  // caller holds; id is the node's id. When id is the node's own id, the
  // handle's m_nodeId shares the node's identifier instead of copying it
  // (the handle keeps the node, so the identifier outlives the handle).
  void adoptUaNode(UaNode* node, const OpcUa_NodeId& id);
  // Handles are taken from a free list of the thread (one per value of a
  // large read) before the heap. Only handles released inside a ReleaseScope
  // go back to that list; others (a monitored item's, released when its
  // subscription goes) go to the heap, so the list never keeps long-lived
  // handles' memory from being given back.
  static void* operator new(std::size_t size);
  static void operator delete(void* p, std::size_t size);
  // While one lives, handles released by this thread go to its free list
  // (the handles of one call, released when it answers).
  class ReleaseScope {
   public:
    ReleaseScope();
    ~ReleaseScope();
    ReleaseScope(const ReleaseScope&) = delete;
    ReleaseScope& operator=(const ReleaseScope&) = delete;
  };

 protected:
  ~VariableHandleUaNode() override;

 private:
  // Ends sharing the node's id (m_nodeId becomes null without freeing it).
  void dropSharedId();
  bool m_sharedId = false;
};

// True when the reference type is referenceTypeId or one of its subtypes in
// the running server's type tree.
bool UaIsReferenceSubtype(const UaNodeId& referenceTypeId, const UaNodeId& superTypeId);
