#include "server/plc/typed_arrays.h"

#include <cctype>
#include <cstring>
#include <string>

#include "plc_internal.h"
#include "server/base/ky_ua_server_access.h"
#include "server/plc/encoding_spec.h"
#include "server/plc/plc_decoder.h"

namespace {

// Scalars of these types are held by pointer in a variant.
bool HeldByPointer(OpcUa_Byte type) {
  switch (type) {
    case OpcUaType_Guid:
    case OpcUaType_NodeId:
    case OpcUaType_ExpandedNodeId:
    case OpcUaType_QualifiedName:
    case OpcUaType_LocalizedText:
    case OpcUaType_ExtensionObject:
    case OpcUaType_DataValue:
    case OpcUaType_DiagnosticInfo: return true;
    default: return false;
  }
}

const void* ScalarStorage(const OpcUa_Variant& v) {
  return HeldByPointer(v.Datatype) ? *reinterpret_cast<void* const*>(&v.Value) : static_cast<const void*>(&v.Value);
}

// Names of the matrix setters by built-in type, for the failure messages.
const char* const kMatrixSetterNames[24] = {"",
                                            "setBooleanMatrix",
                                            "setSByteMatrix",
                                            "setByteMatrix",
                                            "setInt16Matrix",
                                            "setUInt16Matrix",
                                            "setInt32Matrix",
                                            "setUInt32Matrix",
                                            "setInt64Matrix",
                                            "setUInt64Matrix",
                                            "setFloatMatrix",
                                            "setDoubleMatrix",
                                            "setStringMatrix",
                                            "setDateTimeMatrix",
                                            "setGuidMatrix",
                                            "setByteStringMatrix",
                                            "setByteStringMatrix",
                                            "setNodeIdMatrix",
                                            "setExpandedNodeIdMatrix",
                                            "setStatusCodeMatrix",
                                            "setQualifiedNameMatrix",
                                            "setLocalizedTextMatrix",
                                            "setExtensionObjectMatrix",
                                            "setDataValueMatrix"};

// Element types CreateVariantArrayFromTypedArray unpacks (XmlElement as ByteString, Variant as it is).
bool UnpackableElementType(OpcUa_Byte type) {
  switch (type) {
    case OpcUaType_ExpandedNodeId:
    case OpcUaType_DataValue:
    case OpcUaType_DiagnosticInfo:
    case OpcUaType_Null: return false;
    default: return type <= OpcUaType_Variant;
  }
}

}  // namespace

UaStatus UaVariantToTypedArray(const UaVariantArray& elements, unsigned long builtInType, int valueRank,
                               const UaUInt32Array& dimensions, UaVariant& result) {
  if (builtInType < 1 || builtInType > 23) {
    PLC_TRACE_ERROR("UaVariantToTypedArray: Unsupported UaBuiltInType: %i", static_cast<int>(builtInType));
    return OpcUa_BadNotImplemented;
  }
  auto type = builtInType == OpcUaType_XmlElement ? OpcUaType_ByteString : static_cast<OpcUa_BuiltInType>(builtInType);
  OpcUa_UInt32 count = elements.length();
  std::size_t elementSize = OpcUa_BuiltIn_Size(type);
  void* block = nullptr;
  if (count > 0) {
    block = OpcUa_BuiltIn_AllocArray(type, static_cast<OpcUa_Int32>(count));
    if (!block) return OpcUa_BadOutOfMemory;
  }
  for (OpcUa_UInt32 i = 0; i < count; ++i) {
    UaVariant element(elements[i]);
    OpcUa_StatusCode status = element.changeType(type, OpcUa_False);
    if (OpcUa_IsGood(status) && (!element.isScalar() || element.type() != type)) status = OpcUa_BadTypeMismatch;
    if (OpcUa_IsGood(status))
      status = OpcUa_BuiltIn_CopyArray(type, ScalarStorage(*element.toOpcUaVariant()),
                                       static_cast<uint8_t*>(block) + i * elementSize, 1);
    if (OpcUa_IsNotGood(status)) {
      PLC_TRACE_ERROR("UaVariantToTypedArray: Failed on elem[%i]: 0x%08x", static_cast<int>(i), status);
      OpcUa_BuiltIn_FreeArray(type, block, static_cast<OpcUa_Int32>(count));
      return status;
    }
  }

  OpcUa_Variant raw;
  OpcUa_Variant_Initialize(&raw);
  raw.Datatype = static_cast<OpcUa_Byte>(type);
  if (valueRank == 1) {
    raw.ArrayType = OpcUa_VariantArrayType_Array;
    raw.Value.Array.Length = static_cast<OpcUa_Int32>(count);
    raw.Value.Array.Value.Array = block;
  } else {
    // A matrix needs at least one dimension and as many elements as the
    // dimensions' product.
    uint64_t product = dimensions.length() ? 1 : 0;
    bool valid = dimensions.length() > 0;
    for (OpcUa_UInt32 i = 0; i < dimensions.length() && valid; ++i) {
      if (dimensions[i] > static_cast<OpcUa_UInt32>(OpcUa_Int32_Max)) valid = false;
      product *= dimensions[i];
      if (product > static_cast<uint64_t>(OpcUa_Int32_Max)) valid = false;
    }
    OpcUa_Int32* dims = nullptr;
    OpcUa_StatusCode status = OpcUa_Good;
    if (!valid || product != count) status = OpcUa_BadInvalidArgument;
    if (OpcUa_IsGood(status)) {
      dims = static_cast<OpcUa_Int32*>(
          OpcUa_Memory_Alloc(static_cast<OpcUa_UInt32>(sizeof(OpcUa_Int32) * dimensions.length())));
      if (!dims) status = OpcUa_BadOutOfMemory;
    }
    if (OpcUa_IsBad(status)) {
      PLC_TRACE_ERROR("UaVariantToTypedArray: Failed on %s: 0x%08x", kMatrixSetterNames[builtInType], status);
      OpcUa_BuiltIn_FreeArray(type, block, static_cast<OpcUa_Int32>(count));
      return status;
    }
    for (OpcUa_UInt32 i = 0; i < dimensions.length(); ++i) dims[i] = static_cast<OpcUa_Int32>(dimensions[i]);
    raw.ArrayType = OpcUa_VariantArrayType_Matrix;
    raw.Value.Matrix.NoOfDimensions = static_cast<OpcUa_Int32>(dimensions.length());
    raw.Value.Matrix.Dimensions = dims;
    raw.Value.Matrix.Value.Array = block;
  }
  result.attach(&raw);
  return OpcUa_Good;
}

UaStatusCode CreateVariantArrayFromBlob(const void* data, unsigned long size, KpwUaBaseType baseType,
                                        UaVariant& /*ignoredValue*/, OpcUa_BuiltInType readValueType,
                                        unsigned int count, bool /*ignoredFlag*/, const UaNodeId& dataTypeId,
                                        UaVariantArray& result) {
  RAII::CMemBuffer copy(size);
  if (size > 0) {
    if (data)
      std::memcpy(copy.data(), data, size);
    else
      std::memset(copy.data(), 0, size);
  }
  if (count == 0) {
    result.clear();
    return OpcUa_Good;
  }
  if (size % count != 0) {
    PLC_TRACE_ERROR("CreateVariantArrayFromBlob: cbRawData is not divisible by array size (%i/%i)x",
                    static_cast<int>(size), static_cast<int>(count));
    return OpcUa_BadInvalidArgument;
  }
  uint64_t elementSize = size / count;
  result.create(count);
  KpwEncodingSpec spec;
  spec.baseType = baseType;
  spec.byteSize = elementSize;
  spec.readValueType = readValueType;
  spec.dataTypeId = dataTypeId;
  for (unsigned int i = 0; i < count; ++i) {
    UaVariant element;
    UaStatus status = KpwRaw_Decode::DecodeRaw_BaseType(spec, copy.subView(i * elementSize, elementSize), element);
    if (status.isBad()) {
      PLC_TRACE_ERROR("CreateVariantArrayFromBlob: Failed to decode elem[%i]: 0x%08x", static_cast<int>(i),
                      status.statusCode());
      return status.statusCode();
    }
    element.detach(&result[i]);
  }
  return OpcUa_Good;
}

UaStatusCode CreateVariantArrayFromTypedArray(const UaVariant& value, UaVariantArray& result) {
  if (!value.isArray() && !value.isMatrix()) return OpcUa_BadTypeMismatch;
  const OpcUa_Variant& raw = *value.toOpcUaVariant();
  if (!UnpackableElementType(raw.Datatype)) return OpcUa_BadTypeMismatch;
  auto type = static_cast<OpcUa_BuiltInType>(raw.Datatype);
  auto elementType = type == OpcUaType_XmlElement ? OpcUaType_ByteString : type;
  const void* block =
      raw.ArrayType == OpcUa_VariantArrayType_Array ? raw.Value.Array.Value.Array : raw.Value.Matrix.Value.Array;
  OpcUa_Int32 count = OpcUa_Variant_ElementCount(&raw);
  if (count < 0 || (count > 0 && !block)) count = 0;
  std::size_t elementSize = OpcUa_BuiltIn_Size(type);
  UaVariantArray elements;
  elements.create(static_cast<OpcUa_UInt32>(count));
  for (OpcUa_Int32 i = 0; i < count; ++i) {
    const void* source = static_cast<const uint8_t*>(block) + static_cast<std::size_t>(i) * elementSize;
    OpcUa_Variant& element = elements[static_cast<OpcUa_UInt32>(i)];
    OpcUa_StatusCode status;
    if (type == OpcUaType_Variant) {
      status = OpcUa_Variant_CopyTo(static_cast<const OpcUa_Variant*>(source), &element);
    } else {
      element.Datatype = static_cast<OpcUa_Byte>(elementType);
      element.ArrayType = OpcUa_VariantArrayType_Scalar;
      void* target = &element.Value;
      if (HeldByPointer(element.Datatype)) {
        target = OpcUa_BuiltIn_AllocArray(elementType, 1);
        *reinterpret_cast<void**>(&element.Value) = target;
      }
      status = target ? OpcUa_BuiltIn_CopyArray(elementType, source, target, 1) : OpcUa_BadOutOfMemory;
    }
    if (OpcUa_IsBad(status)) return status;
  }
  result = std::move(elements);
  return OpcUa_Good;
}

void* OpcUa_Alloc_t(unsigned long size) {
  if (static_cast<uint64_t>(size) >= 0x100000000ull) return nullptr;
  return OpcUa_Memory_Alloc(static_cast<OpcUa_UInt32>(size));
}

UaGenericStructureValue UaVariantToGenericStructureValue(UaVariant& value) {
  UaGenericStructureValue result;
  CKyUaServerAccess* server = CKyUaServerAccess::Running();
  if (!server) return result;
  ServerManager* serverManager = server->GetServerManager();
  if (!serverManager || !serverManager->getNodeManagerRoot()) return result;
  UaExtensionObject extensionObject;
  if (OpcUa_IsNotGood(value.toExtensionObject(extensionObject))) return result;
  UaNodeId encodingId = extensionObject.encodingTypeId();
  NodeManager* nodeManager =
      serverManager->getNodeManagerRoot()->getNodeManagerByNamespace(encodingId.namespaceIndex());
  auto* base = dynamic_cast<NodeManagerBase*>(nodeManager);
  if (!base) return result;
  UaStructureDefinition definition = base->structureDefinition(encodingId);
  if (definition.isNull()) return result;
  if (OpcUa_IsNotGood(result.setGenericValue(extensionObject, definition))) return UaGenericStructureValue();
  return result;
}

int parseUaBuiltInType(const char* text, bool* found) {
  if (found) *found = false;
  if (!text) return 0;
  std::string raw(text);

  // Numeric form.
  std::size_t first = raw.find_first_not_of(" \t\r\n\v\f");
  std::size_t last = raw.find_last_not_of(" \t\r\n\v\f");
  if (first != std::string::npos) {
    std::string trimmed = raw.substr(first, last - first + 1);
    bool digits = true;
    for (char c : trimmed) digits = digits && std::isdigit(static_cast<unsigned char>(c));
    if (digits) {
      // More than two digits after the leading zeros can only be too large.
      std::size_t nonZero = trimmed.find_first_not_of('0');
      std::string significant = nonZero == std::string::npos ? "0" : trimmed.substr(nonZero);
      if (significant.size() > 2) return 0;
      int number = std::stoi(significant);
      if (number > 25) return 0;
      if (found) *found = true;
      return number;
    }
  }

  // Name form.
  std::string name;
  for (char c : raw) {
    if (c == ' ' || c == '-' || c == '_') continue;
    name += (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
  }
  for (const char* word : {"OPCUATYPE", "OPCUA", "TYPE", "UA", "TYPE"}) {
    std::size_t n = std::strlen(word);
    if (name.compare(0, n, word) == 0) name.erase(0, n);
  }
  struct Row {
    const char* name;
    int number;
  };
  static const Row kNames[] = {{"NULL", 0},
                               {"BOOLEAN", 1},
                               {"BOOL", 1},
                               {"SBYTE", 2},
                               {"INT8", 2},
                               {"BYTE", 3},
                               {"UINT8", 3},
                               {"INT16", 4},
                               {"I16", 4},
                               {"UINT16", 5},
                               {"UI16", 5},
                               {"INT32", 6},
                               {"I32", 6},
                               {"UINT32", 7},
                               {"UI32", 7},
                               {"INT64", 8},
                               {"I64", 8},
                               {"UINT64", 9},
                               {"UI64", 9},
                               {"FLOAT", 10},
                               {"DOUBLE", 11},
                               {"STRING", 12},
                               {"DATETIME", 13},
                               {"DATE", 13},
                               {"GUID", 14},
                               {"BYTESTRING", 15},
                               {"BYTES", 15},
                               {"XMLELEMENT", 16},
                               {"XML", 16},
                               {"NODEID", 17},
                               {"EXPANDEDNODEID", 18},
                               {"STATUSCODE", 19},
                               {"QUALIFIEDNAME", 20},
                               {"QNAME", 20},
                               {"LOCALIZEDTEXT", 21},
                               {"LOCTEXT", 21},
                               {"EXTENSIONOBJECT", 22},
                               {"EXTOBJ", 22},
                               {"DATAVALUE", 23},
                               {"VARIANT", 24},
                               {"DIAGNOSTICINFO", 25},
                               {"DIAGINFO", 25}};
  for (const Row& row : kNames) {
    if (name == row.name) {
      if (found) *found = true;
      return row.number;
    }
  }
  return 0;
}

bool KyUaIsOfType(const UaVariant& value, const UaNodeId& dataTypeId, int valueRank) {
  NodeManagerRoot* root = plc_internal::RootNodeManager();
  if (root && root->isOfType(value, dataTypeId)) return true;
  return value.type() == OpcUaType_ByteString && value.isScalar() && dataTypeId == UaNodeId(OpcUaType_Byte, 0) &&
         valueRank >= 0;
}
