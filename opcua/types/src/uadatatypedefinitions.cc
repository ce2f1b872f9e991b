#include "opcua/types/uadatatypedefinitions.h"

#include <algorithm>

// ---------------------------------------------------------------- UaStructureField
struct UaStructureField::Data {
  UaString name;
  UaLocalizedText documentation;
  UaNodeId dataTypeId;
  OpcUa_Int32 valueType = OpcUaType_Null;
  ArrayType arrayType = ArrayType_Scalar;
  OpcUa_Int32 valueRank = -1;
  std::vector<OpcUa_UInt32> arrayDimensions;
  OpcUa_UInt32 maxStringLength = 0;
  bool optional = false;
  bool allowSubTypes = false;
  std::shared_ptr<UaStructureDefinition> structure;
  std::shared_ptr<UaEnumDefinition> enumeration;
  std::shared_ptr<UaOptionSetDefinition> optionSet;
};

UaStructureField::UaStructureField() : m_d(std::make_shared<Data>()) {}
UaStructureField::UaStructureField(const UaStructureField& other) = default;
UaStructureField& UaStructureField::operator=(const UaStructureField& other) = default;
UaStructureField::~UaStructureField() = default;

UaStructureField::Data& UaStructureField::edit() {
  if (m_d.use_count() > 1) m_d = std::make_shared<Data>(*m_d);
  return *m_d;
}

UaString UaStructureField::name() const { return m_d->name; }
void UaStructureField::setName(const UaString& name) { edit().name = name; }
UaLocalizedText UaStructureField::documentation() const { return m_d->documentation; }
void UaStructureField::setDocumentation(const UaLocalizedText& text) { edit().documentation = text; }
UaNodeId UaStructureField::typeId() const { return m_d->dataTypeId; }

void UaStructureField::setDataTypeId(const UaNodeId& dataTypeId, UaDataTypeDictionary*, OpcUa_Boolean lookUpValueType) {
  Data& d = edit();
  d.dataTypeId = dataTypeId;
  if (!lookUpValueType) return;
  if (dataTypeId.namespaceIndex() == 0 && dataTypeId.identifierType() == OpcUa_IdentifierType_Numeric &&
      dataTypeId.identifierNumeric() >= OpcUaType_Boolean && dataTypeId.identifierNumeric() <= OpcUaType_DiagnosticInfo)
    d.valueType = static_cast<OpcUa_Int32>(dataTypeId.identifierNumeric());
}

OpcUa_Int32 UaStructureField::valueType() const { return m_d->valueType; }
void UaStructureField::setValueType(OpcUa_Int32 valueType) { edit().valueType = valueType; }
UaStructureField::ArrayType UaStructureField::arrayType() const { return m_d->arrayType; }
void UaStructureField::setArrayType(ArrayType arrayType) {
  Data& d = edit();
  d.arrayType = arrayType;
  if (arrayType == ArrayType_Array && d.valueRank < 1) d.valueRank = 1;
  if (arrayType == ArrayType_Scalar) d.valueRank = -1;
}
OpcUa_Int32 UaStructureField::valueRank() const { return m_d->valueRank; }
void UaStructureField::setValueRank(OpcUa_Int32 valueRank) {
  Data& d = edit();
  d.valueRank = valueRank;
  if (valueRank == 1)
    d.arrayType = ArrayType_Array;
  else if (valueRank > 1)
    d.arrayType = ArrayType_Matrix;
}
UaUInt32Array UaStructureField::arrayDimensions() const {
  UaUInt32Array a;
  a.create(static_cast<OpcUa_UInt32>(m_d->arrayDimensions.size()));
  for (std::size_t i = 0; i < m_d->arrayDimensions.size(); ++i)
    a[static_cast<OpcUa_UInt32>(i)] = m_d->arrayDimensions[i];
  return a;
}
void UaStructureField::setArrayDimensions(const UaUInt32Array& dimensions) {
  Data& d = edit();
  d.arrayDimensions.clear();
  for (OpcUa_UInt32 i = 0; i < dimensions.length(); ++i) d.arrayDimensions.push_back(dimensions[i]);
}
OpcUa_UInt32 UaStructureField::maxStringLength() const { return m_d->maxStringLength; }
void UaStructureField::setMaxStringLength(OpcUa_UInt32 length) { edit().maxStringLength = length; }
bool UaStructureField::isOptional() const { return m_d->optional; }
void UaStructureField::setOptional(bool optional) { edit().optional = optional; }
bool UaStructureField::allowSubTypes() const { return m_d->allowSubTypes; }
void UaStructureField::setAllowSubTypes(bool allow) { edit().allowSubTypes = allow; }

UaStructureDefinition UaStructureField::structureDefinition() const {
  return m_d->structure ? *m_d->structure : UaStructureDefinition();
}
void UaStructureField::setStructureDefinition(const UaStructureDefinition& definition) {
  Data& d = edit();
  d.structure = std::make_shared<UaStructureDefinition>(definition);
  if (d.dataTypeId.isNull()) d.dataTypeId = definition.dataTypeId();
  if (d.valueType == OpcUaType_Null) d.valueType = OpcUaType_ExtensionObject;
}
UaEnumDefinition UaStructureField::enumDefinition() const {
  return m_d->enumeration ? *m_d->enumeration : UaEnumDefinition();
}
void UaStructureField::setEnumDefinition(const UaEnumDefinition& definition) {
  Data& d = edit();
  d.enumeration = std::make_shared<UaEnumDefinition>(definition);
  if (d.dataTypeId.isNull()) d.dataTypeId = definition.dataTypeId();
  if (d.valueType == OpcUaType_Null) d.valueType = OpcUaType_Int32;
}
UaOptionSetDefinition UaStructureField::optionSetDefinition() const {
  return m_d->optionSet ? *m_d->optionSet : UaOptionSetDefinition();
}
void UaStructureField::setOptionSetDefinition(const UaOptionSetDefinition& definition) {
  Data& d = edit();
  d.optionSet = std::make_shared<UaOptionSetDefinition>(definition);
  if (d.dataTypeId.isNull()) d.dataTypeId = definition.dataTypeId();
  if (d.valueType == OpcUaType_Null) d.valueType = UaStructureField_OptionSetValueType;
}
bool UaStructureField::isStructure() const { return m_d->structure && !m_d->structure->isNull(); }

// ---------------------------------------------------------------- UaStructureDefinition
struct UaStructureDefinition::Data {
  UaString name;
  UaLocalizedText documentation;
  UaNodeId dataTypeId, binaryEncodingId, xmlEncodingId, jsonEncodingId, baseType;
  UaString namespaceUri;
  std::vector<UaStructureField> fields;
  bool isUnion = false;
};

UaStructureDefinition::UaStructureDefinition() : m_d(std::make_shared<Data>()) {}
UaStructureDefinition::~UaStructureDefinition() = default;

UaStructureDefinition::Data& UaStructureDefinition::edit() {
  if (m_d.use_count() > 1) m_d = std::make_shared<Data>(*m_d);
  return *m_d;
}

void UaStructureDefinition::clear() { m_d = std::make_shared<Data>(); }
bool UaStructureDefinition::isNull() const { return m_d->dataTypeId.isNull(); }
UaString UaStructureDefinition::name() const { return m_d->name; }
void UaStructureDefinition::setName(const UaString& name) { edit().name = name; }
UaLocalizedText UaStructureDefinition::documentation() const { return m_d->documentation; }
void UaStructureDefinition::setDocumentation(const UaLocalizedText& text) { edit().documentation = text; }
UaNodeId UaStructureDefinition::dataTypeId() const { return m_d->dataTypeId; }
void UaStructureDefinition::setDataTypeId(const UaNodeId& id) { edit().dataTypeId = id; }
UaNodeId UaStructureDefinition::binaryEncodingId() const { return m_d->binaryEncodingId; }
void UaStructureDefinition::setBinaryEncodingId(const UaNodeId& id) { edit().binaryEncodingId = id; }
UaNodeId UaStructureDefinition::xmlEncodingId() const { return m_d->xmlEncodingId; }
void UaStructureDefinition::setXmlEncodingId(const UaNodeId& id) { edit().xmlEncodingId = id; }
UaNodeId UaStructureDefinition::jsonEncodingId() const { return m_d->jsonEncodingId; }
void UaStructureDefinition::setJsonEncodingId(const UaNodeId& id) { edit().jsonEncodingId = id; }
UaNodeId UaStructureDefinition::baseType() const {
  if (!m_d->baseType.isNull()) return m_d->baseType;
  return UaNodeId(m_d->isUnion ? OpcUaId_Union : OpcUaId_Structure, 0);
}
void UaStructureDefinition::setBaseType(const UaNodeId& id) { edit().baseType = id; }
UaString UaStructureDefinition::getNamespace() const { return m_d->namespaceUri; }
void UaStructureDefinition::setNamespace(const UaString& uri) { edit().namespaceUri = uri; }
void UaStructureDefinition::addChild(const UaStructureField& field) { edit().fields.push_back(field); }
void UaStructureDefinition::setChild(int index, const UaStructureField& field) {
  if (index < 0 || index >= childrenCount()) return;
  edit().fields[static_cast<std::size_t>(index)] = field;
}
int UaStructureDefinition::childrenCount() const { return static_cast<int>(m_d->fields.size()); }
UaStructureField UaStructureDefinition::child(int index) const {
  if (index < 0 || index >= childrenCount()) return UaStructureField();
  return m_d->fields[static_cast<std::size_t>(index)];
}
int UaStructureDefinition::childIndex(const UaString& name) const {
  for (std::size_t i = 0; i < m_d->fields.size(); ++i)
    if (m_d->fields[i].name() == name) return static_cast<int>(i);
  return -1;
}
void UaStructureDefinition::remove(const UaString& fieldName) {
  int i = childIndex(fieldName);
  if (i >= 0) edit().fields.erase(edit().fields.begin() + i);
}
void UaStructureDefinition::setUnion(bool isUnion) { edit().isUnion = isUnion; }
bool UaStructureDefinition::isUnion() const { return m_d->isUnion; }
bool UaStructureDefinition::hasOptionalFields() const {
  if (m_d->isUnion) return false;
  return std::any_of(m_d->fields.begin(), m_d->fields.end(), [](const UaStructureField& f) { return f.isOptional(); });
}
bool UaStructureDefinition::hasSubtypedFields() const {
  return std::any_of(m_d->fields.begin(), m_d->fields.end(),
                     [](const UaStructureField& f) { return f.allowSubTypes(); });
}

void UaStructureDefinition::prependSuperTypeFields(const UaStructureDefinition& superType) {
  const int n = superType.childrenCount();
  if (n == 0) return;
  bool present = childrenCount() >= n;
  for (int i = 0; present && i < n; ++i) present = child(i).name() == superType.child(i).name();
  if (present) return;
  Data& d = edit();
  std::vector<UaStructureField> fields;
  fields.reserve(static_cast<std::size_t>(n) + d.fields.size());
  for (int i = 0; i < n; ++i) fields.push_back(superType.child(i));
  fields.insert(fields.end(), d.fields.begin(), d.fields.end());
  d.fields.swap(fields);
}

void UaStructureDefinition::toStructureDefinition(OpcUa_StructureDefinition& out) const {
  OpcUa_StructureDefinition_Clear(&out);
  binaryEncodingId().copyTo(&out.DefaultEncodingId);
  baseType().copyTo(&out.BaseDataType);
  // Optional fields need the encoding mask of StructureWithOptionalFields;
  // fields of subtyped values are told by StructureWithSubtypedValues.
  const bool subtyped = hasSubtypedFields();
  if (isUnion())
    out.StructureType = subtyped ? OpcUa_StructureType_UnionWithSubtypedValues : OpcUa_StructureType_Union;
  else if (hasOptionalFields())
    out.StructureType = OpcUa_StructureType_StructureWithOptionalFields;
  else
    out.StructureType = subtyped ? OpcUa_StructureType_StructureWithSubtypedValues : OpcUa_StructureType_Structure;
  out.NoOfFields = childrenCount();
  if (out.NoOfFields <= 0) return;
  out.Fields = static_cast<OpcUa_StructureField*>(OpcUa_Memory_Alloc(
      static_cast<OpcUa_UInt32>(sizeof(OpcUa_StructureField) * static_cast<std::size_t>(out.NoOfFields))));
  for (int i = 0; i < out.NoOfFields; ++i) {
    OpcUa_StructureField& f = out.Fields[i];
    OpcUa_StructureField_Initialize(&f);
    const UaStructureField& c = m_d->fields[static_cast<std::size_t>(i)];
    c.name().copyTo(&f.Name);
    c.documentation().copyTo(&f.Description);
    UaNodeId type = c.typeId();
    if (type.isNull()) {
      if (c.isStructure())
        type = c.structureDefinition().dataTypeId();
      else if (c.valueType() == UaStructureField_OptionSetValueType)
        type = c.optionSetDefinition().dataTypeId();
      else if (c.valueType() > 0 && c.valueType() <= OpcUaType_DiagnosticInfo)
        type = UaNodeId(static_cast<OpcUa_UInt32>(c.valueType()), 0);
    }
    type.copyTo(&f.DataType);
    f.ValueRank = c.valueRank();
    UaUInt32Array dims = c.arrayDimensions();
    f.NoOfArrayDimensions = static_cast<OpcUa_Int32>(dims.length());
    if (f.NoOfArrayDimensions > 0) {
      f.ArrayDimensions = static_cast<OpcUa_UInt32*>(OpcUa_BuiltIn_AllocArray(OpcUaType_UInt32, f.NoOfArrayDimensions));
      for (OpcUa_Int32 k = 0; k < f.NoOfArrayDimensions; ++k) f.ArrayDimensions[k] = dims[static_cast<OpcUa_UInt32>(k)];
    }
    f.MaxStringLength = c.maxStringLength();
    // With subtyped values the flag tells the fields that take subtypes; in
    // a union no field is optional (the switch selects one).
    if (out.StructureType == OpcUa_StructureType_StructureWithSubtypedValues ||
        out.StructureType == OpcUa_StructureType_UnionWithSubtypedValues)
      f.IsOptional = c.allowSubTypes();
    else
      f.IsOptional = !isUnion() && c.isOptional();
  }
}

UaExtensionObject UaStructureDefinition::toDataTypeDefinition() const {
  OpcUa_StructureDefinition d;
  OpcUa_StructureDefinition_Initialize(&d);
  toStructureDefinition(d);
  UaExtensionObject e;
  e.setEncodeableObject(&OpcUa_StructureDefinition_EncodeableType, &d);
  OpcUa_StructureDefinition_Clear(&d);
  return e;
}

void UaStructureDefinition::setStructureDefinition(const OpcUa_StructureDefinition& definition) {
  Data& d = edit();
  d.binaryEncodingId = UaNodeId(definition.DefaultEncodingId);
  d.baseType = UaNodeId(definition.BaseDataType);
  d.isUnion = definition.StructureType == OpcUa_StructureType_Union ||
              definition.StructureType == OpcUa_StructureType_UnionWithSubtypedValues;
  const bool subtyped = definition.StructureType == OpcUa_StructureType_StructureWithSubtypedValues ||
                        definition.StructureType == OpcUa_StructureType_UnionWithSubtypedValues;
  d.fields.clear();
  for (OpcUa_Int32 i = 0; i < definition.NoOfFields; ++i) {
    const OpcUa_StructureField& f = definition.Fields[i];
    UaStructureField c;
    c.setName(UaString(&f.Name));
    c.setDocumentation(UaLocalizedText(f.Description));
    c.setDataTypeId(UaNodeId(f.DataType));
    c.setValueRank(f.ValueRank);
    UaUInt32Array dims;
    dims.create(static_cast<OpcUa_UInt32>(std::max(0, f.NoOfArrayDimensions)));
    for (OpcUa_Int32 k = 0; k < f.NoOfArrayDimensions; ++k) dims[static_cast<OpcUa_UInt32>(k)] = f.ArrayDimensions[k];
    c.setArrayDimensions(dims);
    c.setMaxStringLength(f.MaxStringLength);
    // With subtyped values the flag tells the fields that take subtypes.
    if (subtyped)
      c.setAllowSubTypes(f.IsOptional != OpcUa_False);
    else
      c.setOptional(f.IsOptional != OpcUa_False);
    d.fields.push_back(c);
  }
}

// ---------------------------------------------------------------- UaEnumValue / UaEnumDefinition
UaEnumValue::UaEnumValue(const UaString& name, OpcUa_Int32 value) : m_value(value), m_name(name) {}
UaEnumValue::UaEnumValue(OpcUa_Int32 value, const UaString& name) : m_value(value), m_name(name) {}
UaEnumValue::UaEnumValue(OpcUa_Int32 value, const UaLocalizedText& displayName, const UaLocalizedText& documentation,
                         const UaString& name)
    : m_value(value), m_name(name), m_displayName(displayName), m_documentation(documentation) {}

UaLocalizedText UaEnumValue::displayName() const {
  if (!m_displayName.toString().isEmpty()) return m_displayName;
  return UaLocalizedText(UaString(""), m_name);
}

struct UaEnumDefinition::Data {
  UaString name;
  UaLocalizedText documentation;
  UaNodeId dataTypeId;
  UaString namespaceUri;
  std::vector<UaEnumValue> values;
};

UaEnumDefinition::UaEnumDefinition() : m_d(std::make_shared<Data>()) {}
UaEnumDefinition::~UaEnumDefinition() = default;
UaEnumDefinition::Data& UaEnumDefinition::edit() {
  if (m_d.use_count() > 1) m_d = std::make_shared<Data>(*m_d);
  return *m_d;
}
void UaEnumDefinition::clear() { m_d = std::make_shared<Data>(); }
bool UaEnumDefinition::isNull() const { return m_d->dataTypeId.isNull(); }
UaString UaEnumDefinition::name() const { return m_d->name; }
void UaEnumDefinition::setName(const UaString& name) { edit().name = name; }
UaLocalizedText UaEnumDefinition::documentation() const { return m_d->documentation; }
void UaEnumDefinition::setDocumentation(const UaLocalizedText& text) { edit().documentation = text; }
UaNodeId UaEnumDefinition::dataTypeId() const { return m_d->dataTypeId; }
void UaEnumDefinition::setDataTypeId(const UaNodeId& id) { edit().dataTypeId = id; }
UaString UaEnumDefinition::getNamespace() const { return m_d->namespaceUri; }
void UaEnumDefinition::setNamespace(const UaString& uri) { edit().namespaceUri = uri; }
void UaEnumDefinition::addChild(const UaEnumValue& value) { edit().values.push_back(value); }
int UaEnumDefinition::childrenCount() const { return static_cast<int>(m_d->values.size()); }
UaEnumValue UaEnumDefinition::child(int index) const {
  if (index < 0 || index >= childrenCount()) return UaEnumValue();
  return m_d->values[static_cast<std::size_t>(index)];
}
UaEnumValue UaEnumDefinition::enumValue(OpcUa_Int32 value) const {
  for (const UaEnumValue& v : m_d->values)
    if (v.value() == value) return v;
  return UaEnumValue();
}
bool UaEnumDefinition::hasValue(OpcUa_Int32 value) const {
  return std::any_of(m_d->values.begin(), m_d->values.end(),
                     [value](const UaEnumValue& v) { return v.value() == value; });
}
bool UaEnumDefinition::isZeroBasedSequence() const {
  for (std::size_t i = 0; i < m_d->values.size(); ++i)
    if (m_d->values[i].value() != static_cast<OpcUa_Int32>(i)) return false;
  return true;
}

void UaEnumDefinition::toEnumDefinition(OpcUa_EnumDefinition& out) const {
  OpcUa_EnumDefinition_Clear(&out);
  out.NoOfFields = childrenCount();
  if (out.NoOfFields <= 0) return;
  out.Fields = static_cast<OpcUa_EnumField*>(OpcUa_Memory_Alloc(
      static_cast<OpcUa_UInt32>(sizeof(OpcUa_EnumField) * static_cast<std::size_t>(out.NoOfFields))));
  for (int i = 0; i < out.NoOfFields; ++i) {
    OpcUa_EnumField& f = out.Fields[i];
    OpcUa_EnumField_Initialize(&f);
    const UaEnumValue& v = m_d->values[static_cast<std::size_t>(i)];
    f.Value = v.value();
    v.displayName().copyTo(&f.DisplayName);
    v.documentation().copyTo(&f.Description);
    v.name().copyTo(&f.Name);
  }
}

UaExtensionObject UaEnumDefinition::toDataTypeDefinition() const {
  OpcUa_EnumDefinition d;
  OpcUa_EnumDefinition_Initialize(&d);
  toEnumDefinition(d);
  UaExtensionObject e;
  e.setEncodeableObject(&OpcUa_EnumDefinition_EncodeableType, &d);
  OpcUa_EnumDefinition_Clear(&d);
  return e;
}

// ---------------------------------------------------------------- UaOptionSetDefinition
struct UaOptionSetDefinition::Data {
  UaString name;
  UaLocalizedText documentation;
  UaNodeId dataTypeId, binaryEncodingId, baseType;
  UaString namespaceUri;
  std::vector<std::pair<UaLocalizedText, OpcUa_UInt32>> options;
};

UaOptionSetDefinition::UaOptionSetDefinition() : m_d(std::make_shared<Data>()) {}
UaOptionSetDefinition::~UaOptionSetDefinition() = default;
UaOptionSetDefinition::Data& UaOptionSetDefinition::edit() {
  if (m_d.use_count() > 1) m_d = std::make_shared<Data>(*m_d);
  return *m_d;
}
void UaOptionSetDefinition::clear() { m_d = std::make_shared<Data>(); }
bool UaOptionSetDefinition::isNull() const { return m_d->dataTypeId.isNull(); }
UaString UaOptionSetDefinition::name() const { return m_d->name; }
void UaOptionSetDefinition::setName(const UaString& name) { edit().name = name; }
UaLocalizedText UaOptionSetDefinition::documentation() const { return m_d->documentation; }
void UaOptionSetDefinition::setDocumentation(const UaLocalizedText& text) { edit().documentation = text; }
UaNodeId UaOptionSetDefinition::dataTypeId() const { return m_d->dataTypeId; }
void UaOptionSetDefinition::setDataTypeId(const UaNodeId& id) { edit().dataTypeId = id; }
UaNodeId UaOptionSetDefinition::binaryEncodingId() const { return m_d->binaryEncodingId; }
void UaOptionSetDefinition::setBinaryEncodingId(const UaNodeId& id) { edit().binaryEncodingId = id; }
UaNodeId UaOptionSetDefinition::baseType() const {
  return m_d->baseType.isNull() ? UaNodeId(OpcUaId_OptionSet, 0) : m_d->baseType;
}
void UaOptionSetDefinition::setBaseType(const UaNodeId& id) { edit().baseType = id; }
UaString UaOptionSetDefinition::getNamespace() const { return m_d->namespaceUri; }
void UaOptionSetDefinition::setNamespace(const UaString& uri) { edit().namespaceUri = uri; }
void UaOptionSetDefinition::addChild(const UaString& name, OpcUa_UInt32 bit) {
  edit().options.emplace_back(UaLocalizedText(UaString(""), name), bit);
}
void UaOptionSetDefinition::addChild(const UaLocalizedText& name, OpcUa_UInt32 bit) {
  edit().options.emplace_back(name, bit);
}
int UaOptionSetDefinition::childrenCount() const { return static_cast<int>(m_d->options.size()); }
UaLocalizedText UaOptionSetDefinition::child(int index) const {
  if (index < 0 || index >= childrenCount()) return UaLocalizedText();
  return m_d->options[static_cast<std::size_t>(index)].first;
}
OpcUa_UInt32 UaOptionSetDefinition::childBit(int index) const {
  if (index < 0 || index >= childrenCount()) return 0;
  return m_d->options[static_cast<std::size_t>(index)].second;
}
OpcUa_UInt32 UaOptionSetDefinition::byteLength() const {
  OpcUa_UInt32 highest = 0;
  bool any = false;
  for (const auto& o : m_d->options) {
    highest = std::max(highest, o.second);
    any = true;
  }
  return any ? highest / 8 + 1 : 0;
}

UaExtensionObject UaOptionSetDefinition::toDataTypeDefinition() const {
  // Option sets describe their bits as an EnumDefinition: value = bit number.
  OpcUa_EnumDefinition d;
  OpcUa_EnumDefinition_Initialize(&d);
  d.NoOfFields = childrenCount();
  if (d.NoOfFields > 0) {
    d.Fields = static_cast<OpcUa_EnumField*>(OpcUa_Memory_Alloc(
        static_cast<OpcUa_UInt32>(sizeof(OpcUa_EnumField) * static_cast<std::size_t>(d.NoOfFields))));
    for (int i = 0; i < d.NoOfFields; ++i) {
      OpcUa_EnumField& f = d.Fields[i];
      OpcUa_EnumField_Initialize(&f);
      const auto& o = m_d->options[static_cast<std::size_t>(i)];
      f.Value = o.second;
      o.first.copyTo(&f.DisplayName);
      o.first.toString().copyTo(&f.Name);
    }
  }
  UaExtensionObject e;
  e.setEncodeableObject(&OpcUa_EnumDefinition_EncodeableType, &d);
  OpcUa_EnumDefinition_Clear(&d);
  return e;
}

UaStructureDefinition UaStructureDefinitionFromEncodeableType(const OpcUa_EncodeableType* type) {
  UaStructureDefinition d;
  if (!type) return d;
  d.setName(UaString(type->TypeName));
  d.setDataTypeId(UaNodeId(type->TypeId, 0));
  d.setBinaryEncodingId(UaNodeId(type->BinaryEncodingTypeId, 0));
  d.setXmlEncodingId(UaNodeId(type->XmlEncodingTypeId, 0));
  for (OpcUa_UInt32 i = 0; i < type->NoOfFields; ++i) {
    const OpcUa_FieldDescriptor& fd = type->Fields[i];
    UaStructureField f;
    f.setName(UaString(fd.Name));
    if (fd.Kind == OpcUa_FieldKind_Structure) {
      f.setStructureDefinition(UaStructureDefinitionFromEncodeableType(fd.FieldType));
      f.setDataTypeId(UaNodeId(fd.FieldType ? fd.FieldType->TypeId : 0, 0), nullptr, OpcUa_False);
    } else if (fd.Kind == OpcUa_FieldKind_Enum32) {
      f.setDataTypeId(UaNodeId(OpcUaId_Int32, 0));
    } else {
      f.setDataTypeId(UaNodeId(fd.Kind, 0));
    }
    f.setValueRank(fd.IsArray ? 1 : -1);
    if (!fd.IsArray) f.setArrayType(UaStructureField::ArrayType_Scalar);
    d.addChild(f);
  }
  return d;
}
