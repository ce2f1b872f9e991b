// A value of any built-in type: scalar, array or matrix. Conversions between
// types follow the OPC UA conversion rules (see changeType).
#pragma once

#include "opcua/base/uaarraytemplates.h"
#include "opcua/base/uadatetime.h"
#include "opcua/base/uaextensionobject.h"
#include "opcua/base/uanodeid.h"
#include "opcua/base/uanumericrange.h"
#include "opcua/base/uastatus.h"

class UaDataValue;

class UaVariant {
 public:
  UaVariant();
  UaVariant(const OpcUa_Variant& other);  // NOLINT
  UaVariant(const OpcUa_Variant* other);  // NOLINT
  UaVariant(const UaVariant& other);
  UaVariant(UaVariant&& other) noexcept;
  explicit UaVariant(bool v) : UaVariant() { setBool(v); }
  UaVariant(OpcUa_Int32 v) : UaVariant() { setInt32(v); }                         // NOLINT
  UaVariant(OpcUa_UInt32 v) : UaVariant() { setUInt32(v); }                       // NOLINT
  UaVariant(OpcUa_Int64 v) : UaVariant() { setInt64(v); }                         // NOLINT
  UaVariant(OpcUa_UInt64 v) : UaVariant() { setUInt64(v); }                       // NOLINT
  UaVariant(OpcUa_Float v) : UaVariant() { setFloat(v); }                         // NOLINT
  UaVariant(OpcUa_Double v) : UaVariant() { setDouble(v); }                       // NOLINT
  UaVariant(const char* v) : UaVariant() { setString(UaString(v)); }              // NOLINT
  UaVariant(const UaString& v) : UaVariant() { setString(v); }                    // NOLINT
  UaVariant(const UaDateTime& v) : UaVariant() { setDateTime(v); }                // NOLINT
  UaVariant(const UaGuid& v) : UaVariant() { setGuid(v); }                        // NOLINT
  UaVariant(const UaByteString& v) : UaVariant() { setByteString(v, false); }     // NOLINT
  UaVariant(const UaNodeId& v) : UaVariant() { setNodeId(v); }                    // NOLINT
  UaVariant(const UaExpandedNodeId& v) : UaVariant() { setExpandedNodeId(v); }    // NOLINT
  UaVariant(const UaQualifiedName& v) : UaVariant() { setQualifiedName(v); }      // NOLINT
  UaVariant(const UaLocalizedText& v) : UaVariant() { setLocalizedText(v); }      // NOLINT
  UaVariant(const UaExtensionObject& v) : UaVariant() { setExtensionObject(v); }  // NOLINT
  ~UaVariant();
  UaVariant& operator=(const UaVariant& other);
  UaVariant& operator=(UaVariant&& other) noexcept;
  UaVariant& operator=(const OpcUa_Variant& other);
  bool operator==(const UaVariant& other) const;
  bool operator!=(const UaVariant& other) const { return !(*this == other); }

  // ------------------------------------------------ shape and type
  OpcUa_BuiltInType type() const { return static_cast<OpcUa_BuiltInType>(m_value.Datatype); }
  // The data type node of the built-in type (ns=0;i=<type>), null for an empty value.
  UaNodeId dataType() const;
  bool isEmpty() const { return m_value.Datatype == OpcUaType_Null; }
  bool isArray() const { return m_value.ArrayType == OpcUa_VariantArrayType_Array; }
  bool isMatrix() const { return m_value.ArrayType == OpcUa_VariantArrayType_Matrix; }
  bool isScalar() const { return m_value.ArrayType == OpcUa_VariantArrayType_Scalar; }
  OpcUa_Byte arrayType() const { return m_value.ArrayType; }
  // Elements of an array (or of a matrix); 0 for a scalar.
  OpcUa_Int32 arraySize() const;
  OpcUa_Int32 noOfMatrixElements() const;
  // Dimensions of a matrix, or the length of an array.
  void arrayDimensions(UaUInt32Array& dims) const;
  void clear();

  // ------------------------------------------------ C value
  operator const OpcUa_Variant*() const { return &m_value; }
  const OpcUa_Variant* toOpcUaVariant() const { return &m_value; }
  void copyTo(OpcUa_Variant* target) const;
  // Copy into an initialised or cleared target without clearing it first.
  void copyToUninitialized(OpcUa_Variant* target) const;
  void attach(OpcUa_Variant* source);
  void attach(const OpcUa_Variant* source);
  void detach(OpcUa_Variant* target);

  // ------------------------------------------------ scalars
  void setBool(bool v);
  void setBoolean(OpcUa_Boolean v) { setBool(v != 0); }
  void setSByte(OpcUa_SByte v);
  void setByte(OpcUa_Byte v);
  void setInt16(OpcUa_Int16 v);
  void setUInt16(OpcUa_UInt16 v);
  void setInt32(OpcUa_Int32 v);
  void setUInt32(OpcUa_UInt32 v);
  void setInt64(OpcUa_Int64 v);
  void setUInt64(OpcUa_UInt64 v);
  void setFloat(OpcUa_Float v);
  void setDouble(OpcUa_Double v);
  void setString(const UaString& v);
  void setDateTime(const UaDateTime& v);
  void setGuid(const UaGuid& v);
  void setByteString(const UaByteString& v, bool detach);
  void setByteString(UaByteString& v, bool detach);
  void setXmlElement(const UaByteString& v);
  void setNodeId(const UaNodeId& v);
  void setExpandedNodeId(const UaExpandedNodeId& v);
  void setStatusCode(OpcUa_StatusCode v);
  void setQualifiedName(const UaQualifiedName& v);
  void setLocalizedText(const UaLocalizedText& v);
  void setExtensionObject(const UaExtensionObject& v, bool detach = false);
  void setExtensionObject(UaExtensionObject& v, bool detach);
  void setDataValue(const UaDataValue& v);
  void setDataValue(const OpcUa_DataValue& v);

  // Scalar getters: convert the value (of any type) by the conversion rules;
  // the status of the conversion is returned and out is set only when Good.
  OpcUa_StatusCode toBool(OpcUa_Boolean& out) const;
  OpcUa_StatusCode toBoolean(OpcUa_Boolean& out) const { return toBool(out); }
  OpcUa_StatusCode toSByte(OpcUa_SByte& out) const;
  OpcUa_StatusCode toByte(OpcUa_Byte& out) const;
  OpcUa_StatusCode toInt16(OpcUa_Int16& out) const;
  OpcUa_StatusCode toUInt16(OpcUa_UInt16& out) const;
  OpcUa_StatusCode toInt32(OpcUa_Int32& out) const;
  OpcUa_StatusCode toUInt32(OpcUa_UInt32& out) const;
  OpcUa_StatusCode toInt64(OpcUa_Int64& out) const;
  OpcUa_StatusCode toUInt64(OpcUa_UInt64& out) const;
  OpcUa_StatusCode toFloat(OpcUa_Float& out) const;
  OpcUa_StatusCode toDouble(OpcUa_Double& out) const;
  OpcUa_StatusCode toDateTime(UaDateTime& out) const;
  OpcUa_StatusCode toGuid(UaGuid& out) const;
  OpcUa_StatusCode toByteString(UaByteString& out) const;
  OpcUa_StatusCode toNodeId(UaNodeId& out) const;
  OpcUa_StatusCode toExpandedNodeId(UaExpandedNodeId& out) const;
  OpcUa_StatusCode toStatusCode(OpcUa_StatusCode& out) const;
  OpcUa_StatusCode toQualifiedName(UaQualifiedName& out) const;
  OpcUa_StatusCode toLocalizedText(UaLocalizedText& out) const;
  OpcUa_StatusCode toExtensionObject(UaExtensionObject& out) const;
  OpcUa_StatusCode toDataValue(UaDataValue& out) const;
  // Text of the value: strings as they are, numbers in decimal, Boolean as
  // "true"/"false", node ids in their text form, arrays as "{a,b}".
  UaString toString() const;
  // Text with the type name, for traces: "Int32:5".
  UaString toFullString() const;

  // ------------------------------------------------ arrays and matrices
  void setBoolArray(UaBooleanArray& v, bool detach = false);
  void setSByteArray(UaSByteArray& v, bool detach = false);
  void setByteArray(const UaByteArray& v);
  void setByteArray(UaByteArrayValues& v, bool detach = false);
  void setInt16Array(UaInt16Array& v, bool detach = false);
  void setUInt16Array(UaUInt16Array& v, bool detach = false);
  void setInt32Array(UaInt32Array& v, bool detach = false);
  void setUInt32Array(UaUInt32Array& v, bool detach = false);
  void setInt64Array(UaInt64Array& v, bool detach = false);
  void setUInt64Array(UaUInt64Array& v, bool detach = false);
  void setFloatArray(UaFloatArray& v, bool detach = false);
  void setDoubleArray(UaDoubleArray& v, bool detach = false);
  void setStringArray(UaStringArray& v, bool detach = false);
  void setDateTimeArray(UaDateTimeArray& v, bool detach = false);
  void setGuidArray(UaGuidArray& v, bool detach = false);
  void setByteStringArray(UaByteStringArray& v, bool detach = false);
  void setXmlElementArray(UaByteStringArray& v, bool detach = false);
  void setNodeIdArray(UaNodeIdArray& v, bool detach = false);
  void setExpandedNodeIdArray(UaExpandedNodeIdArray& v, bool detach = false);
  void setStatusCodeArray(UaStatusCodeArray& v, bool detach = false);
  void setQualifiedNameArray(UaQualifiedNameArray& v, bool detach = false);
  void setLocalizedTextArray(UaLocalizedTextArray& v, bool detach = false);
  void setExtensionObjectArray(UaExtensionObjectArray& v, bool detach = false);
  void setDataValueArray(UaDataValues& v, bool detach = false);
  void setVariantArray(UaVariantArray& v, bool detach = false);

  // Matrix setters: the elements in row-major order and the dimensions, whose
  // product must equal the element count (else BadInvalidArgument).
  OpcUa_StatusCode setBooleanMatrix(UaBooleanArray& v, const UaInt32Array& dims, bool detach = false);
  OpcUa_StatusCode setBoolMatrix(UaBooleanArray& v, const UaInt32Array& dims, bool detach = false);
  OpcUa_StatusCode setSByteMatrix(UaSByteArray& v, const UaInt32Array& dims, bool detach = false);
  OpcUa_StatusCode setByteMatrix(UaByteArrayValues& v, const UaInt32Array& dims, bool detach = false);
  OpcUa_StatusCode setInt16Matrix(UaInt16Array& v, const UaInt32Array& dims, bool detach = false);
  OpcUa_StatusCode setUInt16Matrix(UaUInt16Array& v, const UaInt32Array& dims, bool detach = false);
  OpcUa_StatusCode setInt32Matrix(UaInt32Array& v, const UaInt32Array& dims, bool detach = false);
  OpcUa_StatusCode setUInt32Matrix(UaUInt32Array& v, const UaInt32Array& dims, bool detach = false);
  OpcUa_StatusCode setInt64Matrix(UaInt64Array& v, const UaInt32Array& dims, bool detach = false);
  OpcUa_StatusCode setUInt64Matrix(UaUInt64Array& v, const UaInt32Array& dims, bool detach = false);
  OpcUa_StatusCode setFloatMatrix(UaFloatArray& v, const UaInt32Array& dims, bool detach = false);
  OpcUa_StatusCode setDoubleMatrix(UaDoubleArray& v, const UaInt32Array& dims, bool detach = false);
  OpcUa_StatusCode setStringMatrix(UaStringArray& v, const UaInt32Array& dims, bool detach = false);
  OpcUa_StatusCode setDateTimeMatrix(UaDateTimeArray& v, const UaInt32Array& dims, bool detach = false);
  OpcUa_StatusCode setGuidMatrix(UaGuidArray& v, const UaInt32Array& dims, bool detach = false);
  OpcUa_StatusCode setByteStringMatrix(UaByteStringArray& v, const UaInt32Array& dims, bool detach = false);
  OpcUa_StatusCode setNodeIdMatrix(UaNodeIdArray& v, const UaInt32Array& dims, bool detach = false);
  OpcUa_StatusCode setExpandedNodeIdMatrix(UaExpandedNodeIdArray& v, const UaInt32Array& dims, bool detach = false);
  OpcUa_StatusCode setStatusCodeMatrix(UaStatusCodeArray& v, const UaInt32Array& dims, bool detach = false);
  OpcUa_StatusCode setQualifiedNameMatrix(UaQualifiedNameArray& v, const UaInt32Array& dims, bool detach = false);
  OpcUa_StatusCode setLocalizedTextMatrix(UaLocalizedTextArray& v, const UaInt32Array& dims, bool detach = false);
  OpcUa_StatusCode setExtensionObjectMatrix(UaExtensionObjectArray& v, const UaInt32Array& dims, bool detach = false);
  OpcUa_StatusCode setDataValueMatrix(UaDataValues& v, const UaInt32Array& dims, bool detach = false);
  OpcUa_StatusCode setVariantMatrix(UaVariantArray& v, const UaInt32Array& dims, bool detach = false);

  // Array getters: the elements of an array or matrix value, each converted by
  // the conversion rules (a matrix gives its elements in row-major order).
  OpcUa_StatusCode toBoolArray(UaBooleanArray& out) const;
  OpcUa_StatusCode toSByteArray(UaSByteArray& out) const;
  OpcUa_StatusCode toByteArray(UaByteArrayValues& out) const;
  OpcUa_StatusCode toInt16Array(UaInt16Array& out) const;
  OpcUa_StatusCode toUInt16Array(UaUInt16Array& out) const;
  OpcUa_StatusCode toInt32Array(UaInt32Array& out) const;
  OpcUa_StatusCode toUInt32Array(UaUInt32Array& out) const;
  OpcUa_StatusCode toInt64Array(UaInt64Array& out) const;
  OpcUa_StatusCode toUInt64Array(UaUInt64Array& out) const;
  OpcUa_StatusCode toFloatArray(UaFloatArray& out) const;
  OpcUa_StatusCode toDoubleArray(UaDoubleArray& out) const;
  OpcUa_StatusCode toStringArray(UaStringArray& out) const;
  OpcUa_StatusCode toDateTimeArray(UaDateTimeArray& out) const;
  OpcUa_StatusCode toGuidArray(UaGuidArray& out) const;
  OpcUa_StatusCode toByteStringArray(UaByteStringArray& out) const;
  OpcUa_StatusCode toNodeIdArray(UaNodeIdArray& out) const;
  OpcUa_StatusCode toExpandedNodeIdArray(UaExpandedNodeIdArray& out) const;
  OpcUa_StatusCode toStatusCodeArray(UaStatusCodeArray& out) const;
  OpcUa_StatusCode toQualifiedNameArray(UaQualifiedNameArray& out) const;
  OpcUa_StatusCode toLocalizedTextArray(UaLocalizedTextArray& out) const;
  OpcUa_StatusCode toExtensionObjectArray(UaExtensionObjectArray& out) const;
  OpcUa_StatusCode toDataValueArray(UaDataValues& out) const;
  // Elements of an array or matrix as variants (a Variant array gives its elements).
  OpcUa_StatusCode toVariantArray(UaVariantArray& out) const;
  // Matrix getters: elements and dimensions of a matrix value.
  OpcUa_StatusCode toInt32Matrix(UaInt32Array& out, UaInt32Array& dims) const;
  OpcUa_StatusCode toDoubleMatrix(UaDoubleArray& out, UaInt32Array& dims) const;
  OpcUa_StatusCode toExtensionObjectMatrix(UaExtensionObjectArray& out, UaInt32Array& dims) const;
  // Any element type: the element block of a matrix converted to `type`.
  OpcUa_StatusCode toMatrix(OpcUa_BuiltInType type, UaVariantArray& elements, UaInt32Array& dims) const;

  // ------------------------------------------------ conversion and ranges
  // Converts to another built-in type by the OPC UA conversion rules. A
  // scalar stays scalar unless toArray is set (then it becomes an array: a
  // ByteString converted to Byte gives one element per byte, any other scalar
  // one element); arrays and matrices are converted element by element.
  // Values outside the target range give BadOutOfRange, conversions the rules
  // do not allow and text that does not parse give BadTypeMismatch; the value
  // is unchanged on failure.
  OpcUa_StatusCode changeType(OpcUa_BuiltInType type, OpcUa_Boolean toArray);
  // The part of this value a range selects (arrays, matrices, strings, byte
  // strings, and arrays of those with one more dimension).
  OpcUa_StatusCode getIndexRange(const UaNumericRange& range, UaVariant& out) const;
  OpcUa_StatusCode getIndexRange(const UaString& range, UaVariant& out) const;
  // Writes value into the part of this value a range selects; the value must
  // have the shape of that part (BadIndexRangeDataMismatch otherwise).
  OpcUa_StatusCode applyIndexRange(const UaNumericRange& range, const UaVariant& value);
  OpcUa_StatusCode applyIndexRange(const UaString& range, const UaVariant& value);

 private:
  OpcUa_Variant m_value;
};
