// Values of run-time defined structures, unions and option sets, decoded from
// and encoded to the OPC UA binary form through their definitions.
//
// Decoding keeps the exact bytes of nested structures, so a value decoded and
// encoded again gives the same bytes.
#pragma once

#include <vector>

#include "opcua/types/uadatatypedefinitions.h"

class UaAbstractGenericValue {
 public:
  virtual ~UaAbstractGenericValue() = default;
  // The value as an extension object in the binary encoding of its type.
  virtual OpcUa_StatusCode toExtensionObject(UaExtensionObject& extensionObject) const = 0;
  virtual void toVariant(UaVariant& variant) const;
  // The binary body (without the extension object's header).
  virtual OpcUa_StatusCode encode(std::vector<OpcUa_Byte>& body) const = 0;
};

class UaGenericStructureValue : public UaAbstractGenericValue {
 public:
  enum FieldStatus { Field_NotSet = 0, Field_Set = 1 };

  UaGenericStructureValue();
  explicit UaGenericStructureValue(const UaStructureDefinition& definition);

  void clear();
  UaStructureDefinition definition() const { return m_definition; }
  // Starts an empty value of the definition (every field unset).
  void setStructureDefinition(const UaStructureDefinition& definition);

  // Decodes a body of the given encoding (binary only: other encodings give
  // BadDataEncodingUnsupported). The definition becomes the value's.
  OpcUa_StatusCode setGenericValue(const UaByteString& body, UaExtensionObject::ExtensionObjectEncoding encoding,
                                   const UaStructureDefinition& definition);
  OpcUa_StatusCode setGenericValue(const UaExtensionObject& extensionObject, const UaStructureDefinition& definition);

  // Field access by index or name. A field's value is a variant of the
  // field's value type; structure fields hold an ExtensionObject (or an
  // array of them), option-set fields an ExtensionObject of OptionSet.
  OpcUa_StatusCode setField(int index, const UaVariant& value);
  OpcUa_StatusCode setField(const UaString& name, const UaVariant& value);
  OpcUa_StatusCode unsetField(int index);
  UaVariant value(int index, FieldStatus* status = nullptr) const;
  UaVariant value(const UaString& name, FieldStatus* status = nullptr) const;
  bool isFieldSet(int index) const;
  // For unions: the selected field (-1 when none).
  int switchValue() const;

  OpcUa_StatusCode toExtensionObject(UaExtensionObject& extensionObject) const override;
  OpcUa_StatusCode encode(std::vector<OpcUa_Byte>& body) const override;

  bool operator==(const UaGenericStructureValue& other) const;

 private:
  UaStructureDefinition m_definition;
  std::vector<UaVariant> m_values;
  std::vector<bool> m_set;
};

// A union value: one selected field or none.
class UaGenericUnionValue : public UaAbstractGenericValue {
 public:
  UaGenericUnionValue();
  explicit UaGenericUnionValue(const UaStructureDefinition& definition);
  void clear();
  UaStructureDefinition definition() const { return m_value.definition(); }
  void setUnionDefinition(const UaStructureDefinition& definition);
  OpcUa_StatusCode setGenericValue(const UaByteString& body, UaExtensionObject::ExtensionObjectEncoding encoding,
                                   const UaStructureDefinition& definition);
  OpcUa_StatusCode setGenericValue(const UaExtensionObject& extensionObject, const UaStructureDefinition& definition);
  // Selects field index (0-based) with its value; clear() selects none.
  OpcUa_StatusCode setValue(int index, const UaVariant& value);
  OpcUa_StatusCode setValue(const UaString& fieldName, const UaVariant& value);
  // The selected field's index, -1 for none.
  int switchValue() const { return m_value.switchValue(); }
  UaVariant value() const;
  OpcUa_StatusCode toExtensionObject(UaExtensionObject& extensionObject) const override;
  OpcUa_StatusCode encode(std::vector<OpcUa_Byte>& body) const override;

 private:
  UaGenericStructureValue m_value;
};

class UaGenericUnionArray {
 public:
  void create(OpcUa_UInt32 length) { m_items.assign(length, UaGenericUnionValue()); }
  void clear() { m_items.clear(); }
  OpcUa_UInt32 length() const { return static_cast<OpcUa_UInt32>(m_items.size()); }
  UaGenericUnionValue& operator[](OpcUa_UInt32 i) { return m_items[i]; }
  const UaGenericUnionValue& operator[](OpcUa_UInt32 i) const { return m_items[i]; }
  // An ExtensionObject array of the values.
  void toVariant(UaVariant& variant) const;

 private:
  std::vector<UaGenericUnionValue> m_items;
};

// An option set value: Value and ValidBits, one bit per option.
class UaGenericOptionSetValue : public UaAbstractGenericValue {
 public:
  UaGenericOptionSetValue();
  explicit UaGenericOptionSetValue(const UaOptionSetDefinition& definition);
  void clear();
  UaOptionSetDefinition definition() const { return m_definition; }
  void setOptionSetDefinition(const UaOptionSetDefinition& definition);
  // Takes the value from an OptionSet extension object (or an unsigned
  // integer for integer-based sets). BadTypeMismatch when it is neither.
  OpcUa_StatusCode setOptionSetValue(const UaVariant& value, const UaOptionSetDefinition& definition);
  OpcUa_StatusCode setOptionSetValue(const UaExtensionObject& value, const UaOptionSetDefinition& definition);
  void setValue(OpcUa_UInt32 bit, bool on);
  bool value(OpcUa_UInt32 bit) const;
  void setValidBit(OpcUa_UInt32 bit, bool valid);
  bool validBit(OpcUa_UInt32 bit) const;
  UaByteString valueBytes() const;
  UaByteString validBitsBytes() const;
  // Number of options of the definition.
  int optionCount() const { return m_definition.childrenCount(); }
  OpcUa_StatusCode toExtensionObject(UaExtensionObject& extensionObject) const override;
  void toVariant(UaVariant& variant) const override;
  OpcUa_StatusCode encode(std::vector<OpcUa_Byte>& body) const override;

 private:
  UaOptionSetDefinition m_definition;
  std::vector<OpcUa_Byte> m_value;
  std::vector<OpcUa_Byte> m_validBits;
};
