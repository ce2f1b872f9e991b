#include "opcua/server/methodarguments.h"

// ---------------------------------------------------------------- UaArguments
UaArguments::UaArguments(const UaArguments& other) { *this = other; }

UaArguments& UaArguments::operator=(const UaArguments& other) {
  if (this == &other) return *this;
  clear();
  create(other.length());
  for (OpcUa_UInt32 i = 0; i < other.length(); ++i) {
    OpcUa_Argument_Clear(&m_items[i]);
    OpcUa_EncodeableObject_CopyTo(&OpcUa_Argument_EncodeableType, &other.m_items[i], &m_items[i]);
  }
  return *this;
}

UaArguments::~UaArguments() { clear(); }

void UaArguments::create(OpcUa_UInt32 length) {
  clear();
  m_items.resize(length);
  for (OpcUa_Argument& a : m_items) OpcUa_Argument_Initialize(&a);
}

void UaArguments::clear() {
  for (OpcUa_Argument& a : m_items) OpcUa_Argument_Clear(&a);
  m_items.clear();
}

UaStatus UaArguments::setArguments(const UaVariant& value) {
  clear();
  UaExtensionObjectArray objects;
  if (value.isEmpty()) return OpcUa_Good;  // no arguments
  if (OpcUa_IsBad(value.toExtensionObjectArray(objects))) return OpcUa_BadTypeMismatch;
  create(objects.length());
  for (OpcUa_UInt32 i = 0; i < objects.length(); ++i) {
    UaExtensionObject e(objects[i]);
    const void* body = e.object(&OpcUa_Argument_EncodeableType);
    if (!body) {
      clear();
      return OpcUa_BadTypeMismatch;
    }
    OpcUa_Argument_Clear(&m_items[i]);
    OpcUa_EncodeableObject_CopyTo(&OpcUa_Argument_EncodeableType, body, &m_items[i]);
  }
  return OpcUa_Good;
}

UaVariant UaArguments::toVariant() const {
  UaExtensionObjectArray objects;
  objects.create(length());
  for (OpcUa_UInt32 i = 0; i < length(); ++i) {
    UaExtensionObject e;
    e.setEncodeableObject(&OpcUa_Argument_EncodeableType, &m_items[i]);
    e.copyTo(&objects[i]);
  }
  UaVariant v;
  v.setExtensionObjectArray(objects, true);
  return v;
}

// ---------------------------------------------------------------- UaPropertyMethodArgument
UaPropertyMethodArgument::UaPropertyMethodArgument(const UaNodeId& nodeId, OpcUa_Byte accessLevel,
                                                   OpcUa_UInt32 numberOfArguments, ArgumentType argumentType,
                                                   UaMutexRefCounted* sharedMutex)
    : UaVariableCache(nodeId, UaQualifiedName(argumentType == INARGUMENTS ? "InputArguments" : "OutputArguments", 0),
                      UaLocalizedText("", argumentType == INARGUMENTS ? "InputArguments" : "OutputArguments"),
                      sharedMutex),
      m_argumentType(argumentType) {
  setTypeDefinition(UaNodeId(OpcUaId_PropertyType, 0));
  setDataType(UaNodeId(OpcUaId_Argument, 0));
  setValueRank(OpcUa_ValueRanks_OneDimension);
  UaUInt32Array dims;
  dims.create(1);
  dims[0] = numberOfArguments;
  setArrayDimensions(dims);
  setAccessLevel(accessLevel);
  UaArguments empty;
  empty.create(numberOfArguments);
  UaDataValue v(empty.toVariant(), OpcUa_Good, UaDateTime::now(), UaDateTime::now());
  setValue(nullptr, v, OpcUa_False);
}

UaArguments UaPropertyMethodArgument::arguments() const {
  UaArguments out;
  UaDataValue v = const_cast<UaPropertyMethodArgument*>(this)->value(nullptr);
  out.setArguments(v.variant());
  return out;
}

OpcUa_UInt32 UaPropertyMethodArgument::numberOfArguments() const { return arguments().length(); }

UaStatus UaPropertyMethodArgument::setArgument(OpcUa_UInt32 index, const UaString& name, const UaNodeId& dataType,
                                               OpcUa_Int32 valueRank, const UaUInt32Array& arrayDimensions,
                                               const UaLocalizedText& description) {
  UaMutexLocker lock(getMutex());
  UaArguments args = arguments();
  if (index >= args.length()) return OpcUa_BadIndexRangeInvalid;
  OpcUa_Argument& a = args[index];
  OpcUa_Argument_Clear(&a);
  OpcUa_Argument_Initialize(&a);
  name.copyTo(&a.Name);
  dataType.copyTo(&a.DataType);
  a.ValueRank = valueRank;
  arrayDimensions.copyTo(&a.NoOfArrayDimensions, &a.ArrayDimensions);
  description.copyTo(&a.Description);
  UaDataValue v(args.toVariant(), OpcUa_Good, UaDateTime::now(), UaDateTime::now());
  return setValue(nullptr, v, OpcUa_False);
}
