// Definitions of data types made at run time: structures (with optional
// fields), unions, enumerations and option sets. They give the
// DataTypeDefinition attribute of their DataType nodes and let the generic
// values below decode and encode extension objects of these types.
//
// Definitions are values with shared contents: copies are cheap, a change
// affects only the copy that is changed.
#pragma once

#include <memory>
#include <vector>

#include "opcua/base/uabase.h"

class UaStructureDefinition;
class UaEnumDefinition;
class UaOptionSetDefinition;
class UaDataTypeDictionary;

// Value type of a field that holds an option set (not a built-in type).
constexpr OpcUa_Int32 UaStructureField_OptionSetValueType = 12755;

// One field of a structure.
class UaStructureField {
 public:
  enum ArrayType { ArrayType_Scalar = 0, ArrayType_Array = 1, ArrayType_Matrix = 2 };

  UaStructureField();
  UaStructureField(const UaStructureField& other);
  UaStructureField& operator=(const UaStructureField& other);
  ~UaStructureField();

  UaString name() const;
  void setName(const UaString& name);
  UaLocalizedText documentation() const;
  void setDocumentation(const UaLocalizedText& text);
  UaNodeId typeId() const;
  // Sets the field's data type; for a built-in type (ns=0, id 1..25) the
  // value type follows when lookUpValueType is set. The dictionary is not used.
  void setDataTypeId(const UaNodeId& dataTypeId, UaDataTypeDictionary* dictionary = nullptr,
                     OpcUa_Boolean lookUpValueType = OpcUa_True);
  // Built-in type of the encoded value (ExtensionObject for structure
  // fields, UaStructureField_OptionSetValueType for option sets).
  OpcUa_Int32 valueType() const;
  void setValueType(OpcUa_Int32 valueType);
  ArrayType arrayType() const;
  void setArrayType(ArrayType arrayType);
  OpcUa_Int32 valueRank() const;
  void setValueRank(OpcUa_Int32 valueRank);
  UaUInt32Array arrayDimensions() const;
  void setArrayDimensions(const UaUInt32Array& dimensions);
  OpcUa_UInt32 maxStringLength() const;
  void setMaxStringLength(OpcUa_UInt32 length);
  bool isOptional() const;
  void setOptional(bool optional);
  // The field may hold values of subtypes of its data type: a structure
  // field is then encoded as an ExtensionObject, any other as a Variant, and
  // the structure's definition says StructureWithSubtypedValues.
  bool allowSubTypes() const;
  void setAllowSubTypes(bool allow);
  // Nested definitions of structure, enumeration and option-set fields.
  UaStructureDefinition structureDefinition() const;
  void setStructureDefinition(const UaStructureDefinition& definition);
  UaEnumDefinition enumDefinition() const;
  void setEnumDefinition(const UaEnumDefinition& definition);
  UaOptionSetDefinition optionSetDefinition() const;
  void setOptionSetDefinition(const UaOptionSetDefinition& definition);
  bool isStructure() const;
  bool isArray() const { return arrayType() != ArrayType_Scalar; }

 private:
  struct Data;
  std::shared_ptr<Data> m_d;
  Data& edit();
};

// A structure or union.
class UaStructureDefinition {
 public:
  UaStructureDefinition();
  UaStructureDefinition(const UaStructureDefinition& other) = default;
  UaStructureDefinition& operator=(const UaStructureDefinition& other) = default;
  ~UaStructureDefinition();

  void clear();
  // True when the definition names no data type.
  bool isNull() const;
  UaString name() const;
  void setName(const UaString& name);
  UaLocalizedText documentation() const;
  void setDocumentation(const UaLocalizedText& text);
  UaNodeId dataTypeId() const;
  void setDataTypeId(const UaNodeId& dataTypeId);
  UaNodeId binaryEncodingId() const;
  void setBinaryEncodingId(const UaNodeId& encodingId);
  UaNodeId xmlEncodingId() const;
  void setXmlEncodingId(const UaNodeId& encodingId);
  UaNodeId jsonEncodingId() const;
  void setJsonEncodingId(const UaNodeId& encodingId);
  // The super type (Structure or Union when not set).
  UaNodeId baseType() const;
  void setBaseType(const UaNodeId& baseTypeId);
  UaString getNamespace() const;
  void setNamespace(const UaString& namespaceUri);

  void addChild(const UaStructureField& field);
  // Replaces the field at index (no effect when out of range).
  void setChild(int index, const UaStructureField& field);
  int childrenCount() const;
  UaStructureField child(int index) const;
  // Index of the field with that name, -1 when none.
  int childIndex(const UaString& name) const;
  void remove(const UaString& fieldName);

  void setUnion(bool isUnion);
  bool isUnion() const;
  bool hasOptionalFields() const;
  bool hasSubtypedFields() const;
  // Puts the super type's fields (already with their own super types')
  // before this definition's own fields, as the DataTypeDefinition and the
  // encoding of a subtype list them. Fields the definition starts with
  // already are not added twice.
  void prependSuperTypeFields(const UaStructureDefinition& superType);

  // The DataTypeDefinition attribute: an OPC UA StructureDefinition.
  void toStructureDefinition(OpcUa_StructureDefinition& out) const;
  UaExtensionObject toDataTypeDefinition() const;
  // Fills name-less parts from a StructureDefinition (nested definitions are
  // not known from it: fields of other structures stay without).
  void setStructureDefinition(const OpcUa_StructureDefinition& definition);

 private:
  friend class UaStructureField;
  struct Data;
  std::shared_ptr<Data> m_d;
  Data& edit();
};

// One value of an enumeration.
class UaEnumValue {
 public:
  UaEnumValue() = default;
  UaEnumValue(const UaString& name, OpcUa_Int32 value);
  UaEnumValue(OpcUa_Int32 value, const UaString& name);
  UaEnumValue(OpcUa_Int32 value, const UaLocalizedText& displayName, const UaLocalizedText& documentation,
              const UaString& name);
  OpcUa_Int32 value() const { return m_value; }
  void setValue(OpcUa_Int32 value) { m_value = value; }
  UaString name() const { return m_name; }
  void setName(const UaString& name) { m_name = name; }
  UaLocalizedText displayName() const;
  void setDisplayName(const UaLocalizedText& text) { m_displayName = text; }
  UaLocalizedText documentation() const { return m_documentation; }
  void setDocumentation(const UaLocalizedText& text) { m_documentation = text; }

 private:
  OpcUa_Int32 m_value = 0;
  UaString m_name;
  UaLocalizedText m_displayName;
  UaLocalizedText m_documentation;
};

class UaEnumDefinition {
 public:
  UaEnumDefinition();
  ~UaEnumDefinition();
  void clear();
  bool isNull() const;
  UaString name() const;
  void setName(const UaString& name);
  UaLocalizedText documentation() const;
  void setDocumentation(const UaLocalizedText& text);
  UaNodeId dataTypeId() const;
  void setDataTypeId(const UaNodeId& dataTypeId);
  UaString getNamespace() const;
  void setNamespace(const UaString& namespaceUri);
  void addChild(const UaEnumValue& value);
  int childrenCount() const;
  UaEnumValue child(int index) const;
  // The value with that number (an empty value with a null name when none).
  UaEnumValue enumValue(OpcUa_Int32 value) const;
  bool hasValue(OpcUa_Int32 value) const;
  // True when the values are 0, 1, 2, ... in order (EnumStrings applies).
  bool isZeroBasedSequence() const;

  void toEnumDefinition(OpcUa_EnumDefinition& out) const;
  UaExtensionObject toDataTypeDefinition() const;

 private:
  struct Data;
  std::shared_ptr<Data> m_d;
  Data& edit();
};

// An option set: named bits over OptionSet (Value and ValidBits byte strings)
// or over an unsigned integer base type.
class UaOptionSetDefinition {
 public:
  UaOptionSetDefinition();
  ~UaOptionSetDefinition();
  void clear();
  bool isNull() const;
  UaString name() const;
  void setName(const UaString& name);
  UaLocalizedText documentation() const;
  void setDocumentation(const UaLocalizedText& text);
  UaNodeId dataTypeId() const;
  void setDataTypeId(const UaNodeId& dataTypeId);
  UaNodeId binaryEncodingId() const;
  void setBinaryEncodingId(const UaNodeId& encodingId);
  // OptionSet (i=12755) unless set to an unsigned integer type.
  UaNodeId baseType() const;
  void setBaseType(const UaNodeId& baseTypeId);
  UaString getNamespace() const;
  void setNamespace(const UaString& namespaceUri);
  // The option at bit position bit.
  void addChild(const UaString& name, OpcUa_UInt32 bit);
  void addChild(const UaLocalizedText& name, OpcUa_UInt32 bit);
  int childrenCount() const;
  UaLocalizedText child(int index) const;
  OpcUa_UInt32 childBit(int index) const;
  // Number of bytes of Value/ValidBits (enough for the highest bit).
  OpcUa_UInt32 byteLength() const;

  // The DataTypeDefinition attribute: an EnumDefinition of the bit names.
  UaExtensionObject toDataTypeDefinition() const;

 private:
  struct Data;
  std::shared_ptr<Data> m_d;
  Data& edit();
};

// The definition of a standard structure the stack knows (fields from its
// field table; enumeration fields as Int32). Empty for a null type.
UaStructureDefinition UaStructureDefinitionFromEncodeableType(const OpcUa_EncodeableType* type);

// Not used: the legacy binary dictionaries are not generated.
class UaDataTypeDictionary {
 public:
  virtual ~UaDataTypeDictionary() = default;
};
