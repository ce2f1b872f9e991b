#include "opcua/base/uavariant.h"

#include <cstring>
#include <string>
#include <vector>

#include "base_internal.h"
#include "opcua/base/uadatavalue.h"

using UaBaseInternal::convertElement;
using UaBaseInternal::scalarPointer;

namespace {

OpcUa_Int32 matrixCount(const OpcUa_VariantMatrixValue& m) {
  if (m.NoOfDimensions <= 0 || !m.Dimensions) return 0;
  OpcUa_Int64 n = 1;
  for (OpcUa_Int32 i = 0; i < m.NoOfDimensions; ++i) {
    if (m.Dimensions[i] <= 0) return 0;
    n *= m.Dimensions[i];
    if (n > OpcUa_Int32_Max) return 0;
  }
  return static_cast<OpcUa_Int32>(n);
}

// Element block and count of an array or matrix value.
void* elements(const OpcUa_Variant& v, OpcUa_Int32* count) {
  if (v.ArrayType == OpcUa_VariantArrayType_Array) {
    *count = v.Value.Array.Value.Array ? v.Value.Array.Length : 0;
    return v.Value.Array.Value.Array;
  }
  if (v.ArrayType == OpcUa_VariantArrayType_Matrix) {
    *count = v.Value.Matrix.Value.Array ? matrixCount(v.Value.Matrix) : 0;
    return v.Value.Matrix.Value.Array;
  }
  *count = 0;
  return nullptr;
}

std::size_t elemSize(OpcUa_Byte t) { return OpcUa_BuiltIn_Size(static_cast<OpcUa_BuiltInType>(t)); }

// Takes over a block of values as an array (or copies it).
void setArrayBlock(OpcUa_Variant* v, OpcUa_Byte type, OpcUa_Int32 length, void* block, bool takeOver) {
  OpcUa_Variant_Clear(v);
  v->Datatype = type;
  v->ArrayType = OpcUa_VariantArrayType_Array;
  if (length <= 0 || !block) return;
  if (takeOver) {
    v->Value.Array.Value.Array = block;
  } else {
    void* copy = OpcUa_BuiltIn_AllocArray(static_cast<OpcUa_BuiltInType>(type), length);
    if (!copy) return;
    OpcUa_BuiltIn_CopyArray(static_cast<OpcUa_BuiltInType>(type), block, copy, length);
    v->Value.Array.Value.Array = copy;
  }
  v->Value.Array.Length = length;
}

OpcUa_StatusCode setMatrixBlock(OpcUa_Variant* v, OpcUa_Byte type, OpcUa_Int32 length, void* block, bool takeOver,
                                const UaInt32Array& dims) {
  OpcUa_Int64 product = dims.length() ? 1 : 0;
  for (OpcUa_UInt32 i = 0; i < dims.length(); ++i) {
    if (dims[i] < 0) return OpcUa_BadInvalidArgument;
    product *= dims[i];
    if (product > OpcUa_Int32_Max) return OpcUa_BadInvalidArgument;
  }
  if (product != length) return OpcUa_BadInvalidArgument;
  auto* d =
      static_cast<OpcUa_Int32*>(OpcUa_Memory_Alloc(static_cast<OpcUa_UInt32>(sizeof(OpcUa_Int32) * dims.length())));
  if (!d) return OpcUa_BadOutOfMemory;
  std::memcpy(d, dims.data(), sizeof(OpcUa_Int32) * dims.length());
  void* copy = block;
  if (!takeOver && length > 0) {
    copy = OpcUa_BuiltIn_AllocArray(static_cast<OpcUa_BuiltInType>(type), length);
    if (!copy) {
      OpcUa_Memory_Free(d);
      return OpcUa_BadOutOfMemory;
    }
    OpcUa_BuiltIn_CopyArray(static_cast<OpcUa_BuiltInType>(type), block, copy, length);
  }
  OpcUa_Variant_Clear(v);
  v->Datatype = type;
  v->ArrayType = OpcUa_VariantArrayType_Matrix;
  v->Value.Matrix.NoOfDimensions = static_cast<OpcUa_Int32>(dims.length());
  v->Value.Matrix.Dimensions = d;
  v->Value.Matrix.Value.Array = length > 0 ? copy : nullptr;
  return OpcUa_Good;
}

// Converts every element of an array or matrix value into a new block.
OpcUa_StatusCode convertBlock(const OpcUa_Variant& v, OpcUa_Byte type, void** out, OpcUa_Int32* count) {
  OpcUa_Int32 n = 0;
  void* src = elements(v, &n);
  *out = nullptr;
  *count = n;
  if (n == 0) return OpcUa_Good;
  void* dst = OpcUa_BuiltIn_AllocArray(static_cast<OpcUa_BuiltInType>(type), n);
  if (!dst) return OpcUa_BadOutOfMemory;
  std::size_t ss = elemSize(v.Datatype), ds = elemSize(type);
  for (OpcUa_Int32 i = 0; i < n; ++i) {
    OpcUa_StatusCode s =
        convertElement(v.Datatype, static_cast<const OpcUa_Byte*>(src) + static_cast<std::size_t>(i) * ss, type,
                       static_cast<OpcUa_Byte*>(dst) + static_cast<std::size_t>(i) * ds);
    if (OpcUa_IsBad(s)) {
      OpcUa_BuiltIn_FreeArray(static_cast<OpcUa_BuiltInType>(type), dst, n);
      return s;
    }
  }
  *out = dst;
  return OpcUa_Good;
}

}  // namespace

UaVariant::UaVariant() { OpcUa_Variant_Initialize(&m_value); }
UaVariant::UaVariant(const OpcUa_Variant& other) {
  OpcUa_Variant_Initialize(&m_value);
  OpcUa_Variant_CopyTo(&other, &m_value);
}
UaVariant::UaVariant(const OpcUa_Variant* other) {
  OpcUa_Variant_Initialize(&m_value);
  if (other) OpcUa_Variant_CopyTo(other, &m_value);
}
UaVariant::UaVariant(const UaVariant& other) : UaVariant(other.m_value) {}
UaVariant::UaVariant(UaVariant&& other) noexcept : m_value(other.m_value) { OpcUa_Variant_Initialize(&other.m_value); }
UaVariant::~UaVariant() { OpcUa_Variant_Clear(&m_value); }
UaVariant& UaVariant::operator=(const UaVariant& other) {
  if (this != &other) OpcUa_Variant_CopyTo(&other.m_value, &m_value);
  return *this;
}
UaVariant& UaVariant::operator=(UaVariant&& other) noexcept {
  if (this != &other) {
    OpcUa_Variant_Clear(&m_value);
    m_value = other.m_value;
    OpcUa_Variant_Initialize(&other.m_value);
  }
  return *this;
}
UaVariant& UaVariant::operator=(const OpcUa_Variant& other) {
  if (&other != &m_value) OpcUa_Variant_CopyTo(&other, &m_value);
  return *this;
}
bool UaVariant::operator==(const UaVariant& other) const {
  return OpcUa_Variant_Compare(&m_value, &other.m_value) == 0;
}

UaNodeId UaVariant::dataType() const { return isEmpty() ? UaNodeId() : UaNodeId(m_value.Datatype, 0); }
OpcUa_Int32 UaVariant::arraySize() const { return isScalar() ? 0 : OpcUa_Variant_ElementCount(&m_value); }
OpcUa_Int32 UaVariant::noOfMatrixElements() const { return isMatrix() ? matrixCount(m_value.Value.Matrix) : 0; }
void UaVariant::arrayDimensions(UaUInt32Array& dims) const {
  dims.clear();
  if (isArray()) {
    dims.create(1);
    dims[0] = static_cast<OpcUa_UInt32>(arraySize());
  } else if (isMatrix()) {
    dims.create(static_cast<OpcUa_UInt32>(m_value.Value.Matrix.NoOfDimensions));
    for (OpcUa_Int32 i = 0; i < m_value.Value.Matrix.NoOfDimensions; ++i)
      dims[static_cast<OpcUa_UInt32>(i)] = static_cast<OpcUa_UInt32>(m_value.Value.Matrix.Dimensions[i]);
  }
}
void UaVariant::clear() { OpcUa_Variant_Clear(&m_value); }
void UaVariant::copyTo(OpcUa_Variant* target) const {
  if (target) OpcUa_Variant_CopyTo(&m_value, target);
}
void UaVariant::copyToUninitialized(OpcUa_Variant* target) const {
  if (!target) return;
  OpcUa_Variant_Initialize(target);
  OpcUa_Variant_CopyTo(&m_value, target);
}
void UaVariant::attach(OpcUa_Variant* source) {
  OpcUa_Variant_Clear(&m_value);
  if (!source) return;
  m_value = *source;
  OpcUa_Variant_Initialize(source);
}
void UaVariant::attach(const OpcUa_Variant* source) {
  OpcUa_Variant_Clear(&m_value);
  if (source) OpcUa_Variant_CopyTo(source, &m_value);
}
void UaVariant::detach(OpcUa_Variant* target) {
  if (!target) {
    clear();
    return;
  }
  OpcUa_Variant_Clear(target);
  *target = m_value;
  OpcUa_Variant_Initialize(&m_value);
}

// ---------------------------------------------------------------- scalar setters
#define QV_SET_SIMPLE(Name, CType, Field, TypeId) \
  void UaVariant::set##Name(CType v) {            \
    OpcUa_Variant_Clear(&m_value);                \
    m_value.Datatype = TypeId;                    \
    m_value.Value.Field = v;                      \
  }
void UaVariant::setBool(bool v) {
  OpcUa_Variant_Clear(&m_value);
  m_value.Datatype = OpcUaType_Boolean;
  m_value.Value.Boolean = v ? OpcUa_True : OpcUa_False;
}
QV_SET_SIMPLE(SByte, OpcUa_SByte, SByte, OpcUaType_SByte)
QV_SET_SIMPLE(Byte, OpcUa_Byte, Byte, OpcUaType_Byte)
QV_SET_SIMPLE(Int16, OpcUa_Int16, Int16, OpcUaType_Int16)
QV_SET_SIMPLE(UInt16, OpcUa_UInt16, UInt16, OpcUaType_UInt16)
QV_SET_SIMPLE(Int32, OpcUa_Int32, Int32, OpcUaType_Int32)
QV_SET_SIMPLE(UInt32, OpcUa_UInt32, UInt32, OpcUaType_UInt32)
QV_SET_SIMPLE(Int64, OpcUa_Int64, Int64, OpcUaType_Int64)
QV_SET_SIMPLE(UInt64, OpcUa_UInt64, UInt64, OpcUaType_UInt64)
QV_SET_SIMPLE(Float, OpcUa_Float, Float, OpcUaType_Float)
QV_SET_SIMPLE(Double, OpcUa_Double, Double, OpcUaType_Double)
QV_SET_SIMPLE(StatusCode, OpcUa_StatusCode, StatusCode, OpcUaType_StatusCode)
#undef QV_SET_SIMPLE

void UaVariant::setString(const UaString& v) {
  OpcUa_Variant_Clear(&m_value);
  m_value.Datatype = OpcUaType_String;
  v.copyTo(&m_value.Value.String);
}
void UaVariant::setDateTime(const UaDateTime& v) {
  OpcUa_Variant_Clear(&m_value);
  m_value.Datatype = OpcUaType_DateTime;
  m_value.Value.DateTime = v;
}
void UaVariant::setGuid(const UaGuid& v) { UaBaseInternal::makeScalar(OpcUaType_Guid, &v.value(), &m_value); }
void UaVariant::setByteString(const UaByteString& v, bool) {
  UaBaseInternal::makeScalar(OpcUaType_ByteString, v.toOpcUaByteString(), &m_value);
}
void UaVariant::setByteString(UaByteString& v, bool detach) {
  if (!detach) return setByteString(static_cast<const UaByteString&>(v), false);
  OpcUa_Variant_Clear(&m_value);
  m_value.Datatype = OpcUaType_ByteString;
  v.detach(&m_value.Value.ByteString);
}
void UaVariant::setXmlElement(const UaByteString& v) {
  UaBaseInternal::makeScalar(OpcUaType_XmlElement, v.toOpcUaByteString(), &m_value);
}
void UaVariant::setNodeId(const UaNodeId& v) {
  UaBaseInternal::makeScalar(OpcUaType_NodeId, v.toOpcUaNodeId(), &m_value);
}
void UaVariant::setExpandedNodeId(const UaExpandedNodeId& v) {
  UaBaseInternal::makeScalar(OpcUaType_ExpandedNodeId, static_cast<const OpcUa_ExpandedNodeId*>(v), &m_value);
}
void UaVariant::setQualifiedName(const UaQualifiedName& v) {
  UaBaseInternal::makeScalar(OpcUaType_QualifiedName, static_cast<const OpcUa_QualifiedName*>(v), &m_value);
}
void UaVariant::setLocalizedText(const UaLocalizedText& v) {
  UaBaseInternal::makeScalar(OpcUaType_LocalizedText, static_cast<const OpcUa_LocalizedText*>(v), &m_value);
}
void UaVariant::setExtensionObject(const UaExtensionObject& v, bool) {
  UaBaseInternal::makeScalar(OpcUaType_ExtensionObject, v.toOpcUaExtensionObject(), &m_value);
}
void UaVariant::setExtensionObject(UaExtensionObject& v, bool detach) {
  if (!detach) return setExtensionObject(static_cast<const UaExtensionObject&>(v), false);
  OpcUa_Variant_Clear(&m_value);
  auto* e = static_cast<OpcUa_ExtensionObject*>(OpcUa_BuiltIn_AllocArray(OpcUaType_ExtensionObject, 1));
  if (!e) return;
  v.detach(e);
  m_value.Datatype = OpcUaType_ExtensionObject;
  m_value.Value.ExtensionObject = e;
}
void UaVariant::setDataValue(const UaDataValue& v) { setDataValue(*v.toOpcUaDataValue()); }
void UaVariant::setDataValue(const OpcUa_DataValue& v) {
  UaBaseInternal::makeScalar(OpcUaType_DataValue, &v, &m_value);
}

// ---------------------------------------------------------------- scalar getters
namespace {
template <typename T>
OpcUa_StatusCode getScalar(const OpcUa_Variant& v, OpcUa_Byte type, T* out) {
  if (v.ArrayType != OpcUa_VariantArrayType_Scalar || v.Datatype == OpcUaType_Null) return OpcUa_BadTypeMismatch;
  T tmp;
  OpcUa_BuiltIn_InitializeArray(static_cast<OpcUa_BuiltInType>(type), &tmp, 1);
  OpcUa_StatusCode s = convertElement(v.Datatype, scalarPointer(v), type, &tmp);
  if (OpcUa_IsGood(s)) {
    OpcUa_BuiltIn_ClearArray(static_cast<OpcUa_BuiltInType>(type), out, 1);
    std::memcpy(static_cast<void*>(out), &tmp, sizeof(T));
  } else {
    OpcUa_BuiltIn_ClearArray(static_cast<OpcUa_BuiltInType>(type), &tmp, 1);
  }
  return s;
}
}  // namespace

OpcUa_StatusCode UaVariant::toBool(OpcUa_Boolean& out) const { return getScalar(m_value, OpcUaType_Boolean, &out); }
OpcUa_StatusCode UaVariant::toSByte(OpcUa_SByte& out) const { return getScalar(m_value, OpcUaType_SByte, &out); }
OpcUa_StatusCode UaVariant::toByte(OpcUa_Byte& out) const { return getScalar(m_value, OpcUaType_Byte, &out); }
OpcUa_StatusCode UaVariant::toInt16(OpcUa_Int16& out) const { return getScalar(m_value, OpcUaType_Int16, &out); }
OpcUa_StatusCode UaVariant::toUInt16(OpcUa_UInt16& out) const { return getScalar(m_value, OpcUaType_UInt16, &out); }
OpcUa_StatusCode UaVariant::toInt32(OpcUa_Int32& out) const { return getScalar(m_value, OpcUaType_Int32, &out); }
OpcUa_StatusCode UaVariant::toUInt32(OpcUa_UInt32& out) const { return getScalar(m_value, OpcUaType_UInt32, &out); }
OpcUa_StatusCode UaVariant::toInt64(OpcUa_Int64& out) const { return getScalar(m_value, OpcUaType_Int64, &out); }
OpcUa_StatusCode UaVariant::toUInt64(OpcUa_UInt64& out) const { return getScalar(m_value, OpcUaType_UInt64, &out); }
OpcUa_StatusCode UaVariant::toFloat(OpcUa_Float& out) const { return getScalar(m_value, OpcUaType_Float, &out); }
OpcUa_StatusCode UaVariant::toDouble(OpcUa_Double& out) const { return getScalar(m_value, OpcUaType_Double, &out); }
OpcUa_StatusCode UaVariant::toStatusCode(OpcUa_StatusCode& out) const {
  return getScalar(m_value, OpcUaType_StatusCode, &out);
}
OpcUa_StatusCode UaVariant::toDateTime(UaDateTime& out) const {
  OpcUa_DateTime d;
  OpcUa_StatusCode s = getScalar(m_value, OpcUaType_DateTime, &d);
  if (OpcUa_IsGood(s)) out = UaDateTime(d);
  return s;
}
OpcUa_StatusCode UaVariant::toGuid(UaGuid& out) const {
  OpcUa_Guid g;
  OpcUa_StatusCode s = getScalar(m_value, OpcUaType_Guid, &g);
  if (OpcUa_IsGood(s)) out = UaGuid(g);
  return s;
}

#define QV_GET_OWNED(Name, CType, TypeId, Wrapper)           \
  OpcUa_StatusCode UaVariant::to##Name(Wrapper& out) const { \
    CType tmp;                                               \
    OpcUa_BuiltIn_InitializeArray(TypeId, &tmp, 1);          \
    OpcUa_StatusCode s = getScalar(m_value, TypeId, &tmp);   \
    if (OpcUa_IsGood(s)) out.attach(&tmp);                   \
    OpcUa_BuiltIn_ClearArray(TypeId, &tmp, 1);               \
    return s;                                                \
  }
QV_GET_OWNED(ByteString, OpcUa_ByteString, OpcUaType_ByteString, UaByteString)
QV_GET_OWNED(NodeId, OpcUa_NodeId, OpcUaType_NodeId, UaNodeId)
QV_GET_OWNED(ExpandedNodeId, OpcUa_ExpandedNodeId, OpcUaType_ExpandedNodeId, UaExpandedNodeId)
QV_GET_OWNED(QualifiedName, OpcUa_QualifiedName, OpcUaType_QualifiedName, UaQualifiedName)
QV_GET_OWNED(LocalizedText, OpcUa_LocalizedText, OpcUaType_LocalizedText, UaLocalizedText)
QV_GET_OWNED(ExtensionObject, OpcUa_ExtensionObject, OpcUaType_ExtensionObject, UaExtensionObject)
QV_GET_OWNED(DataValue, OpcUa_DataValue, OpcUaType_DataValue, UaDataValue)
#undef QV_GET_OWNED

UaString UaVariant::toString() const {
  auto one = [](OpcUa_Byte t, const void* p) -> std::string {
    std::string s;
    if (t == OpcUaType_ByteString) return UaByteString(*static_cast<const OpcUa_ByteString*>(p)).toHex().toStdString();
    if (t == OpcUaType_Variant) return UaVariant(*static_cast<const OpcUa_Variant*>(p)).toString().toStdString();
    if (t == OpcUaType_DataValue)
      return UaVariant(static_cast<const OpcUa_DataValue*>(p)->Value).toString().toStdString();
    if (OpcUa_IsGood(UaBaseInternal::textOf(t, p, &s))) return s;
    return std::string();
  };
  if (isEmpty()) return UaString("");
  if (isScalar()) return UaString(one(m_value.Datatype, scalarPointer(m_value)));
  OpcUa_Int32 n = 0;
  void* block = elements(m_value, &n);
  std::string out = "{";
  std::size_t sz = elemSize(m_value.Datatype);
  for (OpcUa_Int32 i = 0; i < n; ++i) {
    if (i) out += ",";
    out += one(m_value.Datatype, static_cast<const OpcUa_Byte*>(block) + static_cast<std::size_t>(i) * sz);
  }
  return UaString(out + "}");
}

UaString UaVariant::toFullString() const {
  return UaString(std::string(OpcUa_BuiltInType_Name(m_value.Datatype)) + (isScalar() ? ":" : "[]:") +
                  toString().toStdString());
}

// ---------------------------------------------------------------- arrays
#define QV_ARRAY(Name, ArrayType, TypeId)                                                              \
  void UaVariant::set##Name##Array(ArrayType& v, bool detach) {                                        \
    OpcUa_Int32 n = static_cast<OpcUa_Int32>(v.length());                                              \
    if (detach) {                                                                                      \
      void* block = v.detach();                                                                        \
      setArrayBlock(&m_value, TypeId, n, block, true);                                                 \
    } else {                                                                                           \
      setArrayBlock(&m_value, TypeId, n, v.data(), false);                                             \
    }                                                                                                  \
  }                                                                                                    \
  OpcUa_StatusCode UaVariant::set##Name##Matrix(ArrayType& v, const UaInt32Array& dims, bool detach) { \
    OpcUa_Int32 n = static_cast<OpcUa_Int32>(v.length());                                              \
    OpcUa_StatusCode s = setMatrixBlock(&m_value, TypeId, n, v.data(), detach, dims);                  \
    if (OpcUa_IsGood(s) && detach) v.detach();                                                         \
    return s;                                                                                          \
  }

#define QV_ARRAY_GET(Name, ArrayType, CType, TypeId)                            \
  OpcUa_StatusCode UaVariant::to##Name##Array(ArrayType& out) const {           \
    if (isScalar()) return OpcUa_BadTypeMismatch;                               \
    void* block = nullptr;                                                      \
    OpcUa_Int32 n = 0;                                                          \
    OpcUa_StatusCode s = convertBlock(m_value, TypeId, &block, &n);             \
    if (OpcUa_IsGood(s)) out.attach(block ? n : 0, static_cast<CType*>(block)); \
    return s;                                                                   \
  }

QV_ARRAY(Bool, UaBooleanArray, OpcUaType_Boolean)
OpcUa_StatusCode UaVariant::setBooleanMatrix(UaBooleanArray& v, const UaInt32Array& dims, bool detach) {
  return setBoolMatrix(v, dims, detach);
}
QV_ARRAY(SByte, UaSByteArray, OpcUaType_SByte)
QV_ARRAY(Byte, UaByteArrayValues, OpcUaType_Byte)
QV_ARRAY(Int16, UaInt16Array, OpcUaType_Int16)
QV_ARRAY(UInt16, UaUInt16Array, OpcUaType_UInt16)
QV_ARRAY(Int32, UaInt32Array, OpcUaType_Int32)
QV_ARRAY(UInt32, UaUInt32Array, OpcUaType_UInt32)
QV_ARRAY(Int64, UaInt64Array, OpcUaType_Int64)
QV_ARRAY(UInt64, UaUInt64Array, OpcUaType_UInt64)
QV_ARRAY(Float, UaFloatArray, OpcUaType_Float)
QV_ARRAY(Double, UaDoubleArray, OpcUaType_Double)
QV_ARRAY(String, UaStringArray, OpcUaType_String)
QV_ARRAY(DateTime, UaDateTimeArray, OpcUaType_DateTime)
QV_ARRAY(Guid, UaGuidArray, OpcUaType_Guid)
QV_ARRAY(ByteString, UaByteStringArray, OpcUaType_ByteString)
QV_ARRAY(NodeId, UaNodeIdArray, OpcUaType_NodeId)
QV_ARRAY(ExpandedNodeId, UaExpandedNodeIdArray, OpcUaType_ExpandedNodeId)
QV_ARRAY(StatusCode, UaStatusCodeArray, OpcUaType_StatusCode)
QV_ARRAY(QualifiedName, UaQualifiedNameArray, OpcUaType_QualifiedName)
QV_ARRAY(LocalizedText, UaLocalizedTextArray, OpcUaType_LocalizedText)
QV_ARRAY(ExtensionObject, UaExtensionObjectArray, OpcUaType_ExtensionObject)
QV_ARRAY(DataValue, UaDataValues, OpcUaType_DataValue)
QV_ARRAY(Variant, UaVariantArray, OpcUaType_Variant)

void UaVariant::setXmlElementArray(UaByteStringArray& v, bool detach) {
  setByteStringArray(v, detach);
  m_value.Datatype = OpcUaType_XmlElement;
}
void UaVariant::setByteArray(const UaByteArray& v) {
  setArrayBlock(&m_value, OpcUaType_Byte, v.size(), const_cast<char*>(v.data()), false);
}

QV_ARRAY_GET(Bool, UaBooleanArray, OpcUa_Boolean, OpcUaType_Boolean)
QV_ARRAY_GET(SByte, UaSByteArray, OpcUa_SByte, OpcUaType_SByte)
QV_ARRAY_GET(Byte, UaByteArrayValues, OpcUa_Byte, OpcUaType_Byte)
QV_ARRAY_GET(Int16, UaInt16Array, OpcUa_Int16, OpcUaType_Int16)
QV_ARRAY_GET(UInt16, UaUInt16Array, OpcUa_UInt16, OpcUaType_UInt16)
QV_ARRAY_GET(Int32, UaInt32Array, OpcUa_Int32, OpcUaType_Int32)
QV_ARRAY_GET(UInt32, UaUInt32Array, OpcUa_UInt32, OpcUaType_UInt32)
QV_ARRAY_GET(Int64, UaInt64Array, OpcUa_Int64, OpcUaType_Int64)
QV_ARRAY_GET(UInt64, UaUInt64Array, OpcUa_UInt64, OpcUaType_UInt64)
QV_ARRAY_GET(Float, UaFloatArray, OpcUa_Float, OpcUaType_Float)
QV_ARRAY_GET(Double, UaDoubleArray, OpcUa_Double, OpcUaType_Double)
QV_ARRAY_GET(String, UaStringArray, OpcUa_String, OpcUaType_String)
QV_ARRAY_GET(DateTime, UaDateTimeArray, OpcUa_DateTime, OpcUaType_DateTime)
QV_ARRAY_GET(Guid, UaGuidArray, OpcUa_Guid, OpcUaType_Guid)
QV_ARRAY_GET(ByteString, UaByteStringArray, OpcUa_ByteString, OpcUaType_ByteString)
QV_ARRAY_GET(NodeId, UaNodeIdArray, OpcUa_NodeId, OpcUaType_NodeId)
QV_ARRAY_GET(ExpandedNodeId, UaExpandedNodeIdArray, OpcUa_ExpandedNodeId, OpcUaType_ExpandedNodeId)
QV_ARRAY_GET(StatusCode, UaStatusCodeArray, OpcUa_StatusCode, OpcUaType_StatusCode)
QV_ARRAY_GET(QualifiedName, UaQualifiedNameArray, OpcUa_QualifiedName, OpcUaType_QualifiedName)
QV_ARRAY_GET(LocalizedText, UaLocalizedTextArray, OpcUa_LocalizedText, OpcUaType_LocalizedText)
QV_ARRAY_GET(ExtensionObject, UaExtensionObjectArray, OpcUa_ExtensionObject, OpcUaType_ExtensionObject)
QV_ARRAY_GET(DataValue, UaDataValues, OpcUa_DataValue, OpcUaType_DataValue)
QV_ARRAY_GET(Variant, UaVariantArray, OpcUa_Variant, OpcUaType_Variant)
#undef QV_ARRAY
#undef QV_ARRAY_GET

namespace {
void matrixDims(const OpcUa_Variant& v, UaInt32Array& dims) {
  dims.attachCopy(v.Value.Matrix.NoOfDimensions, v.Value.Matrix.Dimensions);
}
}  // namespace

OpcUa_StatusCode UaVariant::toInt32Matrix(UaInt32Array& out, UaInt32Array& dims) const {
  if (!isMatrix()) return OpcUa_BadTypeMismatch;
  OpcUa_StatusCode s = toInt32Array(out);
  if (OpcUa_IsGood(s)) matrixDims(m_value, dims);
  return s;
}
OpcUa_StatusCode UaVariant::toDoubleMatrix(UaDoubleArray& out, UaInt32Array& dims) const {
  if (!isMatrix()) return OpcUa_BadTypeMismatch;
  OpcUa_StatusCode s = toDoubleArray(out);
  if (OpcUa_IsGood(s)) matrixDims(m_value, dims);
  return s;
}
OpcUa_StatusCode UaVariant::toExtensionObjectMatrix(UaExtensionObjectArray& out, UaInt32Array& dims) const {
  if (!isMatrix()) return OpcUa_BadTypeMismatch;
  OpcUa_StatusCode s = toExtensionObjectArray(out);
  if (OpcUa_IsGood(s)) matrixDims(m_value, dims);
  return s;
}
OpcUa_StatusCode UaVariant::toMatrix(OpcUa_BuiltInType type, UaVariantArray& elementsOut, UaInt32Array& dims) const {
  if (!isMatrix()) return OpcUa_BadTypeMismatch;
  UaVariant copy(*this);
  OpcUa_StatusCode s = copy.changeType(type, OpcUa_False);
  if (OpcUa_IsBad(s)) return s;
  s = copy.toVariantArray(elementsOut);
  if (OpcUa_IsGood(s)) matrixDims(m_value, dims);
  return s;
}

// ---------------------------------------------------------------- changeType
OpcUa_StatusCode UaVariant::changeType(OpcUa_BuiltInType type, OpcUa_Boolean toArray) {
  if (type == OpcUaType_Null || type > OpcUaType_DiagnosticInfo) return OpcUa_BadTypeMismatch;
  if (isEmpty()) return OpcUa_BadTypeMismatch;
  const bool scalar = isScalar();
  if (m_value.Datatype == type && (!scalar || !toArray)) return OpcUa_Good;

  if (scalar) {
    if (toArray && m_value.Datatype == OpcUaType_ByteString && type == OpcUaType_Byte) {
      const OpcUa_ByteString& b = m_value.Value.ByteString;
      OpcUa_Variant out;
      OpcUa_Variant_Initialize(&out);
      setArrayBlock(&out, OpcUaType_Byte, b.Data ? b.Length : 0, b.Data, false);
      OpcUa_Variant_Clear(&m_value);
      m_value = out;
      return OpcUa_Good;
    }
    if (type == OpcUaType_Variant && !toArray) return OpcUa_BadTypeMismatch;  // no variant scalar in a variant
    std::size_t sz = elemSize(type);
    std::vector<OpcUa_Byte> tmp(sz);
    OpcUa_BuiltIn_InitializeArray(type, tmp.data(), 1);
    OpcUa_StatusCode s = convertElement(m_value.Datatype, scalarPointer(m_value), type, tmp.data());
    if (OpcUa_IsBad(s)) {
      OpcUa_BuiltIn_ClearArray(type, tmp.data(), 1);
      return s;
    }
    OpcUa_Variant out;
    OpcUa_Variant_Initialize(&out);
    if (toArray) {
      void* block = OpcUa_BuiltIn_AllocArray(type, 1);
      if (!block) {
        OpcUa_BuiltIn_ClearArray(type, tmp.data(), 1);
        return OpcUa_BadOutOfMemory;
      }
      std::memcpy(block, tmp.data(), sz);  // moves the element
      setArrayBlock(&out, type, 1, block, true);
    } else {
      s = UaBaseInternal::makeScalar(type, tmp.data(), &out);
      OpcUa_BuiltIn_ClearArray(type, tmp.data(), 1);
      if (OpcUa_IsBad(s)) return s;
    }
    OpcUa_Variant_Clear(&m_value);
    m_value = out;
    return OpcUa_Good;
  }

  // Byte array to a byte string.
  if (!toArray && isArray() && m_value.Datatype == OpcUaType_Byte && type == OpcUaType_ByteString) {
    OpcUa_Variant out;
    OpcUa_Variant_Initialize(&out);
    out.Datatype = OpcUaType_ByteString;
    OpcUa_ByteString_Initialize(&out.Value.ByteString);
    OpcUa_StatusCode s = OpcUa_ByteString_SetCopy(&out.Value.ByteString, m_value.Value.Array.Value.ByteArray,
                                                  m_value.Value.Array.Value.ByteArray ? m_value.Value.Array.Length : 0);
    if (OpcUa_IsBad(s)) return s;
    OpcUa_Variant_Clear(&m_value);
    m_value = out;
    return OpcUa_Good;
  }

  void* block = nullptr;
  OpcUa_Int32 n = 0;
  OpcUa_StatusCode s = convertBlock(m_value, static_cast<OpcUa_Byte>(type), &block, &n);
  if (OpcUa_IsBad(s)) return s;
  if (isArray()) {
    OpcUa_Variant_Clear(&m_value);
    setArrayBlock(&m_value, static_cast<OpcUa_Byte>(type), n, block, true);
    m_value.Datatype = static_cast<OpcUa_Byte>(type);
    return OpcUa_Good;
  }
  // Matrix: keep the dimensions, swap the element block.
  OpcUa_BuiltIn_FreeArray(static_cast<OpcUa_BuiltInType>(m_value.Datatype), m_value.Value.Matrix.Value.Array,
                          matrixCount(m_value.Value.Matrix));
  m_value.Value.Matrix.Value.Array = block;
  m_value.Datatype = static_cast<OpcUa_Byte>(type);
  return OpcUa_Good;
}
