// The PLC memory layouts of the structured data types the server publishes,
// kept process-wide by data type id, and the creation of a structured data
// type from a build record: data type node, encodings, structure definition
// and layout in one step.
#pragma once

#include <map>
#include <shared_mutex>
#include <vector>

#include "opcua/server/nodemanagerbase.h"
#include "opcua/types/uagenericvalues.h"
#include "server/plc/encoding_spec.h"

class CKyUaPlcTypeManager;
class ServerManager;

// The layout of one structure: every field with its offset and encoding.
class CKyStructuredType : public _tagTRefCounter {
 public:
  using Ptr = RAII::CSmartPointer<CKyStructuredType, RAII::_KyUaRefCounter_Trait>;

  explicit CKyStructuredType(uint64_t byteSize = 0) : byteSize(byteSize) {}

  // A copy of the first field of that name; an empty field when none has it.
  KyStructureField FindFieldInfo(const UaString& name) const;

  uint64_t byteSize;
  std::vector<KyStructureField> fields;  // in declaration order
};

// A layout also known under an id given by namespace URI.
struct stExtraNodeId {
  UaNodeId nodeId;  // namespace index 0
  UaString namespaceUri;

  bool operator<(const stExtraNodeId& other) const {
    if (nodeId < other.nodeId) return true;
    if (other.nodeId < nodeId) return false;
    return namespaceUri < other.namespaceUri;
  }
  bool operator()(const stExtraNodeId& a, const stExtraNodeId& b) const { return a < b; }
};

class CKyUaStructuredTypeManager {
 public:
  using Ptr = CKyStructuredType::Ptr;

  // True when inserted; an existing entry stays unchanged.
  static bool AddAddStrctTypeInfo(const UaNodeId& dataTypeId, Ptr layout);
  static bool AddExtraStrctTypeInfo(stExtraNodeId extraId, Ptr layout);
  // The layout of a data type (null when unknown). With useExtraIds an extra
  // id registered for the type's namespace URI is resolved once and moves to
  // the main map.
  static Ptr FindStrctTypeInfo(const UaNodeId& dataTypeId, bool useExtraIds);
  // Empties both maps; layouts held elsewhere live on until released.
  static void ClearTypeDictionary();

 private:
  static std::shared_mutex sLock;
  static std::map<UaNodeId, Ptr> sMapTypes;
  static std::map<stExtraNodeId, Ptr, stExtraNodeId> sMapExtraIds;
};

// Describes a structure before it exists.
class CKyUaStructuredTypeCreateInformation {
 public:
  struct _StructuredTypeField {
    UaString name;
    uint8_t isBaseType = 0;
    uint8_t isEnum = 0;
    uint8_t isStructure = 0;
    uint8_t isUnion = 0;
    uint8_t isOptionSet = 0;
    int64_t byteOffset = 0;  // as the description gives it
    uint8_t isArray = 0;
    UaNodeId dataTypeId;
    int32_t byteSize = 0;  // all elements
    int32_t valueRank = -1;
    int32_t elementCount = 0;
    int32_t baseType = 0;  // a KpwUaBaseType
    UaUInt32Array arrayDimensions;
  };

  CKyUaStructuredTypeCreateInformation() = default;
  CKyUaStructuredTypeCreateInformation(const CKyUaStructuredTypeCreateInformation&) = delete;
  CKyUaStructuredTypeCreateInformation& operator=(const CKyUaStructuredTypeCreateInformation&) = delete;
  virtual ~CKyUaStructuredTypeCreateInformation();

  void AddExtraNodeId(const UaNodeId& nodeId, const UaString& namespaceUri);

  UaString namespaceName;
  UaString name;
  UaNodeId dataTypeId;
  std::vector<stExtraNodeId> extraNodeIds;
  int64_t byteOffset = 0;  // field offsets are made relative to it
  int64_t byteSize = 0;
  std::vector<_StructuredTypeField*> fields;  // owned
  bool isUnion = false;
};

// Creates the structured data type of the record in the node manager and
// its layout in the dictionary; 0, or 0x80004005 on every failure. A type
// that exists already gives its definition and leaves the dictionary alone.
// typeManager and serverManager play no part.
long CreateStructuredType(CKyUaStructuredTypeCreateInformation* info, NodeManagerBase* nodeManager,
                          CKyUaPlcTypeManager* typeManager, ServerManager* serverManager,
                          UaStructureDefinition& definition);

// An ExtensionObject holding a PLC structure as a generic structure value.
UaStatus ParseStructureFromVariant(const UaVariant& value, UaGenericStructureValue& out);
