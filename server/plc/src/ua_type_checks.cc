// Type-tree questions about data types of the running server.
#include "server/plc/ua_type_checks.h"

#include "plc_internal.h"

namespace {

bool HasSuperType(const UaNodeId& dataType, OpcUa_UInt32 superType) {
  NodeManagerRoot* root = plc_internal::RootNodeManager();
  if (!root) return false;
  UaNodeIdArray superTypes;
  if (root->getListOfSuperTypes(dataType, superTypes).isBad()) return false;
  const UaNodeId wanted(superType, 0);
  for (OpcUa_UInt32 i = 0; i < superTypes.length(); ++i) {
    if (UaNodeId(superTypes[i]) == wanted) return true;
  }
  return false;
}

bool IsNs0Numeric(const UaNodeId& id) {
  return id.namespaceIndex() == 0 && id.identifierType() == OpcUa_IdentifierType_Numeric;
}

}  // namespace

bool isStructureType(const UaNodeId& dataType) {
  if (IsNs0Numeric(dataType)) {
    OpcUa_UInt32 n = dataType.identifierNumeric();
    if (n == OpcUaId_Structure || n == OpcUaId_BaseDataType) return true;
    if (n < 30) return false;
  }
  return HasSuperType(dataType, OpcUaId_Structure);
}

bool isStructureType(Session* session, VariableHandle* variableHandle, NodeAccessInfo* accessInfo) {
  if (!variableHandle || !variableHandle->m_pNode) return false;
  UaDataValue value;
  variableHandle->m_pNode->getAttributeValue(session, OpcUa_Attributes_DataType, accessInfo, value);
  if (OpcUa_IsNotGood(value.statusCode())) return false;
  UaVariant v = value.variant();
  UaNodeId dataType;
  if (v.type() != OpcUaType_NodeId || OpcUa_IsBad(v.toNodeId(dataType))) return false;
  return isStructureType(dataType);
}

bool isNumberType(const UaNodeId& dataType) {
  if (IsNs0Numeric(dataType)) {
    OpcUa_UInt32 n = dataType.identifierNumeric();
    if (n == OpcUaId_Number || n == OpcUaId_Integer || n == OpcUaId_UInteger) return true;
    if (n >= OpcUaId_SByte && n <= OpcUaId_Double) return true;
  }
  return HasSuperType(dataType, OpcUaId_Number);
}
