// Node classes that keep their attributes themselves: the building blocks
// of node managers (objects, folders, variables with a stored value,
// methods and generic type and view nodes).
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <vector>

#include "opcua/server/uanode.h"

// An object whose attributes are stored in the node; its type definition is
// BaseObjectType unless set.
class UaObjectBase : public UaObject {
 public:
  UaObjectBase(const UaString& name, const UaNodeId& nodeId, const UaString& defaultLocaleId,
               UaMutexRefCounted* sharedMutex = nullptr);
  UaObjectBase(const UaNodeId& nodeId, UaQualifiedName browseName, UaLocalizedText displayName,
               UaMutexRefCounted* sharedMutex = nullptr);
  OpcUa_Byte eventNotifier() const override { return m_eventNotifier; }
  void setEventNotifier(OpcUa_Byte eventNotifier) { m_eventNotifier = eventNotifier; }
  UaNodeId typeDefinitionId() const override;
  // Replaces the type definition (and the node's HasTypeDefinition reference).
  void setTypeDefinition(const UaNodeId& typeDefinitionId);
  UaStatus setAttributeValue(Session* session, OpcUa_Int32 attributeId, const UaDataValue& dataValue,
                             NodeAccessInfo* defaultPermissions, OpcUa_Boolean checkWriteMask) override;

 protected:
  ~UaObjectBase() override = default;

 private:
  OpcUa_Byte m_eventNotifier = 0;
  UaNodeId m_typeDefinitionId;
};

// A folder (FolderType).
class UaFolder : public UaObjectBase {
 public:
  UaFolder(const UaString& name, const UaNodeId& nodeId, const UaString& defaultLocaleId,
           UaMutexRefCounted* sharedMutex = nullptr);

 protected:
  ~UaFolder() override = default;
};

// Told when a variable's stored value changes (monitored items of the IO layer).
class UaVariableCacheObserver {
 public:
  virtual ~UaVariableCacheObserver() = default;
  virtual void variableValueChanged(class UaVariableCache* variable, const UaDataValue& dataValue) = 0;
};

// A variable that stores its value and attributes (value handling 2 unless
// changed). Thread safe: the value is guarded by the node's mutex.
class UaVariableCache : public UaVariable {
 public:
  UaVariableCache(const UaNodeId& nodeId, UaQualifiedName browseName, UaLocalizedText displayName,
                  UaMutexRefCounted* sharedMutex = nullptr);
  // Browse and display name `name` (see UaNode).
  UaVariableCache(const UaString& name, const UaNodeId& nodeId, const UaString& defaultLocaleId,
                  UaMutexRefCounted* sharedMutex = nullptr);

  UaDataValue value(Session* session) override;
  // With checkAccessLevel the write is refused (BadNotWritable/BadUserAccessDenied)
  // unless the access level allows it for the session.
  UaStatus setValue(Session* session, const UaDataValue& dataValue, OpcUa_Boolean checkAccessLevel) override;
  UaNodeId dataType() const override;
  OpcUa_Int32 valueRank() const override;
  void arrayDimensions(UaUInt32Array& dims) const override;
  OpcUa_Byte accessLevel() const override;
  OpcUa_UInt32 accessLevelEx() const override;
  OpcUa_Double minimumSamplingInterval() const override;
  OpcUa_Boolean historizing() const override;
  OpcUa_Byte valueHandling() const override;
  void setValueHandling(OpcUa_Byte valueHandling) override;
  UaNodeId typeDefinitionId() const override;

  void setDataType(const UaNodeId& dataType);
  void setValueRank(OpcUa_Int32 valueRank);
  void setArrayDimensions(const UaUInt32Array& dims);
  void setAccessLevel(OpcUa_Byte accessLevel);
  void setAccessLevelEx(OpcUa_UInt32 accessLevelEx);
  void setMinimumSamplingInterval(OpcUa_Double interval);
  void setHistorizing(OpcUa_Boolean historizing);
  void setTypeDefinition(const UaNodeId& typeDefinitionId);

  // Observers of the stored value (not owned; remove before deletion).
  void addObserver(UaVariableCacheObserver* observer);
  void removeObserver(UaVariableCacheObserver* observer);

 protected:
  ~UaVariableCache() override = default;
  void setDataTypeAttribute(const UaNodeId& v) override { setDataType(v); }
  void setValueRankAttribute(OpcUa_Int32 v) override { setValueRank(v); }
  void setArrayDimensionsAttribute(const UaUInt32Array& v) override { setArrayDimensions(v); }
  void setAccessLevelAttribute(OpcUa_Byte v) override { setAccessLevel(v); }
  void setMinimumSamplingIntervalAttribute(OpcUa_Double v) override { setMinimumSamplingInterval(v); }
  void setHistorizingAttribute(OpcUa_Boolean v) override { setHistorizing(v); }

 private:
  UaDataValue m_value;
  UaNodeId m_dataType;
  OpcUa_Int32 m_valueRank = -1;
  std::vector<OpcUa_UInt32> m_arrayDimensions;
  // Read without the mutex on every read of the value; written under it.
  std::atomic<OpcUa_UInt32> m_accessLevel{OpcUa_AccessLevels_CurrentRead};
  OpcUa_Double m_minimumSamplingInterval = 0;
  OpcUa_Boolean m_historizing = OpcUa_False;
  std::atomic<OpcUa_Byte> m_valueHandling{UaVariable_Value_CacheIsSource};
  UaNodeId m_typeDefinitionId;
  // Observers of the value: the first in the node, more in a list of their own.
  UaVariableCacheObserver* m_observer = nullptr;
  std::unique_ptr<std::vector<UaVariableCacheObserver*>> m_moreObservers;
};

// A data variable (BaseDataVariableType) with a stored value.
class UaDataVariableCache : public UaVariableCache {
 public:
  UaDataVariableCache(const UaString& name, const UaNodeId& nodeId, const UaVariant& initialValue,
                      OpcUa_Byte accessLevel, const UaString& defaultLocaleId,
                      UaMutexRefCounted* sharedMutex = nullptr);

 protected:
  ~UaDataVariableCache() override = default;
};

// A property (PropertyType) with a stored value.
class UaPropertyCache : public UaVariableCache {
 public:
  UaPropertyCache(const UaString& name, const UaNodeId& nodeId, const UaVariant& initialValue, OpcUa_Byte accessLevel,
                  const UaString& defaultLocaleId, UaMutexRefCounted* sharedMutex = nullptr);

 protected:
  ~UaPropertyCache() override = default;
};

// A variable whose value is computed when read (server status and similar).
class UaComputedVariable : public UaVariableCache {
 public:
  using ValueSource = std::function<UaDataValue()>;
  UaComputedVariable(const UaNodeId& nodeId, const UaQualifiedName& browseName, const UaLocalizedText& displayName,
                     ValueSource source);
  UaDataValue value(Session* session) override;
  UaStatus setValue(Session* session, const UaDataValue& dataValue, OpcUa_Boolean checkAccessLevel) override;

 protected:
  ~UaComputedVariable() override = default;

 private:
  ValueSource m_source;
};

// A method node; its method manager is the owning object's.
class UaMethodGeneric : public UaMethod {
 public:
  UaMethodGeneric(const UaString& name, const UaNodeId& nodeId, const UaString& defaultLocaleId,
                  UaMutexRefCounted* sharedMutex = nullptr);
  UaMethodGeneric(const UaNodeId& nodeId, const UaQualifiedName& browseName, const UaLocalizedText& displayName,
                  UaMutexRefCounted* sharedMutex = nullptr);
  // False also for a standard method of an object of the server that no
  // method manager executes (a call would answer BadNotImplemented).
  OpcUa_Boolean executable() const override;
  void setExecutable(OpcUa_Boolean executable) { m_executable = executable; }

 protected:
  ~UaMethodGeneric() override = default;

 private:
  OpcUa_Boolean m_executable = OpcUa_True;
};

// Called when a type node is destroyed, to reset the class statics of the
// instance classes built on it.
using UaTypeCleanupFunction = void (*)();

// An object type node with stored attributes.
class UaGenericObjectType : public UaObjectType {
 public:
  UaGenericObjectType(const UaNodeId& nodeId, const UaQualifiedName& browseName, const UaLocalizedText& displayName,
                      const UaLocalizedText& description, OpcUa_Boolean isAbstract,
                      UaTypeCleanupFunction cleanup = nullptr);
  OpcUa_Boolean isAbstract() const override { return m_isAbstract; }
  void setIsAbstract(OpcUa_Boolean isAbstract) { m_isAbstract = isAbstract; }
  // The object type node of instances (none: BaseObjectType for browsing).
  virtual OpcUa_Byte eventNotifier() const { return 0; }

 protected:
  ~UaGenericObjectType() override;

 private:
  OpcUa_Boolean m_isAbstract;
  UaTypeCleanupFunction m_cleanup;
};

// An object type made from a name.
class UaObjectTypeSimple : public UaGenericObjectType {
 public:
  UaObjectTypeSimple(const UaString& name, const UaNodeId& nodeId, const UaString& defaultLocaleId,
                     OpcUa_Boolean isAbstract);

 protected:
  ~UaObjectTypeSimple() override = default;
};

class UaGenericVariableType : public UaVariableType {
 public:
  UaGenericVariableType(const UaNodeId& nodeId, const UaQualifiedName& browseName, const UaLocalizedText& displayName,
                        const UaLocalizedText& description, const UaVariant& value, const UaNodeId& dataType,
                        OpcUa_Int32 valueRank, OpcUa_Boolean isAbstract, UaTypeCleanupFunction cleanup = nullptr);
  UaDataValue value(Session* session) override;
  UaNodeId dataType() const override { return m_dataType; }
  OpcUa_Int32 valueRank() const override { return m_valueRank; }
  void arrayDimensions(UaUInt32Array& dims) const override;
  OpcUa_Boolean isAbstract() const override { return m_isAbstract; }
  void setArrayDimensions(const std::vector<OpcUa_UInt32>& dims) { m_arrayDimensions = dims; }
  // Replaces the default value (while the address space is built, before
  // clients are served).
  void setValue(const UaVariant& value) { m_value = value; }

 protected:
  ~UaGenericVariableType() override;

 private:
  UaVariant m_value;
  UaNodeId m_dataType;
  OpcUa_Int32 m_valueRank;
  std::vector<OpcUa_UInt32> m_arrayDimensions;
  OpcUa_Boolean m_isAbstract;
  UaTypeCleanupFunction m_cleanup;
};

class UaGenericReferenceType : public UaReferenceType {
 public:
  UaGenericReferenceType(const UaNodeId& nodeId, const UaQualifiedName& browseName, const UaLocalizedText& displayName,
                         const UaLocalizedText& description, const UaLocalizedText& inverseName,
                         OpcUa_Boolean symmetric, OpcUa_Boolean isAbstract);
  OpcUa_Boolean isAbstract() const override { return m_isAbstract; }
  OpcUa_Boolean symmetric() const override { return m_symmetric; }
  UaLocalizedText inverseName(Session*) const override { return m_inverseName; }

 protected:
  ~UaGenericReferenceType() override = default;

 private:
  UaLocalizedText m_inverseName;
  OpcUa_Boolean m_symmetric;
  OpcUa_Boolean m_isAbstract;
};

class UaGenericDataType : public UaDataType {
 public:
  UaGenericDataType(const UaNodeId& nodeId, const UaQualifiedName& browseName, const UaLocalizedText& displayName,
                    const UaLocalizedText& description, OpcUa_Boolean isAbstract);
  OpcUa_Boolean isAbstract() const override { return m_isAbstract; }
  UaVariant dataTypeDefinition() const override;
  // The definition as a StructureDefinition or EnumDefinition extension object.
  void setDataTypeDefinition(const UaVariant& definition);
  // The definition made when it is first asked for (types whose definition
  // follows from tables built into the program).
  void setDataTypeDefinitionMaker(std::function<UaVariant()> maker);

 protected:
  ~UaGenericDataType() override = default;

 private:
  OpcUa_Boolean m_isAbstract;
  mutable std::mutex m_definitionLock;
  mutable UaVariant m_definition;
  mutable std::function<UaVariant()> m_definitionMaker;
};

class UaGenericView : public UaView {
 public:
  UaGenericView(const UaNodeId& nodeId, const UaQualifiedName& browseName, const UaLocalizedText& displayName,
                const UaLocalizedText& description, OpcUa_Boolean containsNoLoops, OpcUa_Byte eventNotifier);
  OpcUa_Boolean containsNoLoops() const override { return m_containsNoLoops; }
  OpcUa_Byte eventNotifier() const override { return m_eventNotifier; }

 protected:
  ~UaGenericView() override = default;

 private:
  OpcUa_Boolean m_containsNoLoops;
  OpcUa_Byte m_eventNotifier;
};
