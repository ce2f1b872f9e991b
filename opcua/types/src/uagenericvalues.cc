#include "opcua/types/uagenericvalues.h"

#include <cstring>

#include "opcua/stack/opcua_binarycodec.h"

namespace {

using UaStack::Decoder;
using UaStack::Encoder;

// Nesting of structure fields beyond this is refused (recursive definitions).
constexpr int kMaxDepth = 64;

bool heldByPointer(OpcUa_Byte type) {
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

const void* scalarAddress(const OpcUa_Variant& v) {
  if (heldByPointer(v.Datatype)) return *reinterpret_cast<void* const*>(&v.Value);
  return &v.Value;
}

bool isBuiltIn(OpcUa_Int32 t) { return t >= OpcUaType_Boolean && t <= OpcUaType_DiagnosticInfo; }

// How a field's elements are encoded.
enum class Kind { BuiltIn, Variant, Structure, OptionSet, Enumeration, AbstractStructure };

Kind kindOf(const UaStructureField& f) {
  if (f.isStructure()) return Kind::Structure;
  if (f.valueType() == UaStructureField_OptionSetValueType) return Kind::OptionSet;
  if (!f.enumDefinition().isNull()) return Kind::Enumeration;
  if (f.valueType() == OpcUaType_Variant) return Kind::Variant;
  if (f.valueType() == OpcUaType_ExtensionObject) return Kind::AbstractStructure;
  return Kind::BuiltIn;
}

OpcUa_StatusCode encodeStructBody(Encoder& enc, const UaStructureDefinition& def, const std::vector<UaVariant>& values,
                                  const std::vector<bool>& set, int depth);
struct Slice;
OpcUa_StatusCode decodeStructBody(Decoder& dec, const Slice& input, const UaStructureDefinition& def,
                                  std::vector<UaVariant>& values, std::vector<bool>& set, int depth);

// The body of a nested structure held in an extension object.
OpcUa_StatusCode encodeNested(Encoder& enc, const UaStructureField& f, const OpcUa_ExtensionObject* e, int depth) {
  if (!e || e->Encoding == OpcUa_ExtensionObjectEncoding_None) {
    // An unset nested structure: its fields with their defaults.
    std::vector<UaVariant> none;
    std::vector<bool> unset;
    return encodeStructBody(enc, f.structureDefinition(), none, unset, depth + 1);
  }
  if (e->Encoding == OpcUa_ExtensionObjectEncoding_Binary)
    return enc.writeBytes(e->Body.Binary.Data,
                          e->Body.Binary.Length > 0 ? static_cast<std::size_t>(e->Body.Binary.Length) : 0);
  if (e->Encoding == OpcUa_ExtensionObjectEncoding_EncodeableObject)
    return enc.writeEncodeable(e->Body.EncodeableObject.Type, e->Body.EncodeableObject.Object);
  return OpcUa_BadDataEncodingUnsupported;
}

OpcUa_StatusCode encodeOptionSet(Encoder& enc, const OpcUa_ExtensionObject* e) {
  if (!e || e->Encoding == OpcUa_ExtensionObjectEncoding_None) {
    OpcUa_ByteString empty;
    OpcUa_ByteString_Initialize(&empty);
    enc.writeByteString(empty);
    return enc.writeByteString(empty);
  }
  if (e->Encoding == OpcUa_ExtensionObjectEncoding_Binary)
    return enc.writeBytes(e->Body.Binary.Data,
                          e->Body.Binary.Length > 0 ? static_cast<std::size_t>(e->Body.Binary.Length) : 0);
  if (e->Encoding == OpcUa_ExtensionObjectEncoding_EncodeableObject)
    return enc.writeEncodeable(e->Body.EncodeableObject.Type, e->Body.EncodeableObject.Object);
  return OpcUa_BadDataEncodingUnsupported;
}

// One element of a field; element points to the element's C value (for
// extension objects the OpcUa_ExtensionObject).
OpcUa_StatusCode encodeElement(Encoder& enc, const UaStructureField& f, Kind kind, OpcUa_Byte type, const void* element,
                               int depth) {
  switch (kind) {
    case Kind::Structure:
      if (type != OpcUaType_ExtensionObject && element) return OpcUa_BadTypeMismatch;
      return encodeNested(enc, f, static_cast<const OpcUa_ExtensionObject*>(element), depth);
    case Kind::OptionSet:
      if (type != OpcUaType_ExtensionObject && element) return OpcUa_BadTypeMismatch;
      return encodeOptionSet(enc, static_cast<const OpcUa_ExtensionObject*>(element));
    case Kind::Variant: {
      if (element) return enc.writeVariant(*static_cast<const OpcUa_Variant*>(element));
      OpcUa_Variant v;
      OpcUa_Variant_Initialize(&v);
      return enc.writeVariant(v);
    }
    case Kind::Enumeration:
    case Kind::BuiltIn:
    case Kind::AbstractStructure: {
      auto ft = static_cast<OpcUa_BuiltInType>(kind == Kind::Enumeration ? OpcUaType_Int32 : f.valueType());
      if (!isBuiltIn(ft)) return OpcUa_BadEncodingError;
      if (element) {
        if (type != ft) return OpcUa_BadTypeMismatch;
        return enc.writeBuiltIn(ft, element);
      }
      // An unset value: the type's default.
      std::vector<OpcUa_Byte> zero(OpcUa_BuiltIn_Size(ft));
      OpcUa_BuiltIn_InitializeArray(ft, zero.data(), 1);
      OpcUa_StatusCode s = enc.writeBuiltIn(ft, zero.data());
      OpcUa_BuiltIn_ClearArray(ft, zero.data(), 1);
      return s;
    }
  }
  return OpcUa_BadEncodingError;
}

OpcUa_StatusCode encodeField(Encoder& enc, const UaStructureField& f, const UaVariant& value, int depth) {
  Kind kind = kindOf(f);
  const OpcUa_Variant& v = *value.toOpcUaVariant();
  // A Variant field holds any value, arrays included.
  if (kind == Kind::Variant && f.valueRank() < 1) return encodeElement(enc, f, kind, v.Datatype, &v, depth);
  if (f.valueRank() < 1 && !value.isArray() && !value.isMatrix()) {
    if (value.isEmpty()) return encodeElement(enc, f, kind, OpcUaType_Null, nullptr, depth);
    return encodeElement(enc, f, kind, v.Datatype, scalarAddress(v), depth);
  }
  // Arrays: Int32 length (-1 for null) followed by the elements; matrices
  // (value rank above 1) put their dimensions first.
  OpcUa_Int32 count = 0;
  const OpcUa_Byte* block = nullptr;
  if (value.isArray()) {
    count = v.Value.Array.Length;
    block = static_cast<const OpcUa_Byte*>(v.Value.Array.Value.Array);
  } else if (value.isMatrix()) {
    count = OpcUa_Variant_ElementCount(&v);
    block = static_cast<const OpcUa_Byte*>(v.Value.Matrix.Value.Array);
  } else if (!value.isEmpty()) {
    return OpcUa_BadTypeMismatch;
  }
  if (f.valueRank() > 1) {
    if (!value.isMatrix()) {
      enc.writeInt32(1);
      enc.writeInt32(value.isEmpty() ? 0 : count);
    } else {
      enc.writeArray(OpcUaType_Int32, v.Value.Matrix.Dimensions, v.Value.Matrix.NoOfDimensions);
    }
  } else {
    enc.writeInt32(value.isEmpty() ? -1 : count);
  }
  OpcUa_UInt32 elementSize = value.isEmpty() ? 0 : OpcUa_BuiltIn_Size(static_cast<OpcUa_BuiltInType>(v.Datatype));
  for (OpcUa_Int32 i = 0; i < count; ++i) {
    const void* element = block + static_cast<std::size_t>(i) * elementSize;
    OpcUa_StatusCode s = encodeElement(enc, f, kind, v.Datatype, element, depth);
    if (OpcUa_IsBad(s)) return s;
  }
  return enc.status();
}

struct Slice {
  const OpcUa_Byte* data;
  std::size_t len;
};

OpcUa_StatusCode decodeElement(Decoder& dec, const Slice& input, const UaStructureField& f, Kind kind, UaVariant& out,
                               int depth) {
  switch (kind) {
    case Kind::Structure:
    case Kind::OptionSet: {
      std::size_t start = dec.position();
      OpcUa_StatusCode s;
      UaNodeId encodingId;
      if (kind == Kind::Structure) {
        std::vector<UaVariant> values;
        std::vector<bool> set;
        s = decodeStructBody(dec, input, f.structureDefinition(), values, set, depth + 1);
        encodingId = f.structureDefinition().binaryEncodingId();
      } else {
        OpcUa_ByteString a, b;
        OpcUa_ByteString_Initialize(&a);
        OpcUa_ByteString_Initialize(&b);
        dec.readByteString(&a);
        s = dec.readByteString(&b);
        OpcUa_ByteString_Clear(&a);
        OpcUa_ByteString_Clear(&b);
        encodingId = f.optionSetDefinition().binaryEncodingId();
        if (encodingId.isNull()) encodingId = UaNodeId(OpcUaId_OptionSet_Encoding_DefaultBinary, 0);
      }
      if (OpcUa_IsBad(s)) return s;
      std::size_t end = dec.position();
      UaExtensionObject e;
      e.setBinary(encodingId, UaByteString(static_cast<int>(end - start), input.data + start));
      out.setExtensionObject(e);
      return OpcUa_Good;
    }
    case Kind::Variant: {
      OpcUa_Variant v;
      OpcUa_Variant_Initialize(&v);
      OpcUa_StatusCode s = dec.readVariant(&v);
      if (OpcUa_IsGood(s))
        out.attach(&v);
      else
        OpcUa_Variant_Clear(&v);
      return s;
    }
    default: {
      auto ft = static_cast<OpcUa_BuiltInType>(kind == Kind::Enumeration ? OpcUaType_Int32 : f.valueType());
      if (!isBuiltIn(ft)) return OpcUa_BadDecodingError;
      OpcUa_Variant v;
      OpcUa_Variant_Initialize(&v);
      v.Datatype = static_cast<OpcUa_Byte>(ft);
      void* target = &v.Value;
      if (heldByPointer(ft)) {
        void* p = OpcUa_Memory_Alloc(OpcUa_BuiltIn_Size(ft));
        if (!p) return OpcUa_BadOutOfMemory;
        OpcUa_BuiltIn_InitializeArray(ft, p, 1);
        *reinterpret_cast<void**>(&v.Value) = p;
        target = p;
      }
      OpcUa_StatusCode s = dec.readBuiltIn(ft, target);
      if (OpcUa_IsGood(s))
        out.attach(&v);
      else
        OpcUa_Variant_Clear(&v);
      return s;
    }
  }
}

OpcUa_StatusCode decodeField(Decoder& dec, const Slice& input, const UaStructureField& f, UaVariant& out, int depth) {
  Kind kind = kindOf(f);
  if (f.valueRank() < 1) return decodeElement(dec, input, f, kind, out, depth);
  OpcUa_Int32 count = 0;
  std::vector<OpcUa_Int32> dims;
  if (f.valueRank() > 1) {
    OpcUa_Int32* d = nullptr;
    OpcUa_Int32 n = 0;
    OpcUa_StatusCode s = dec.readArray(OpcUaType_Int32, reinterpret_cast<OpcUa_Void**>(&d), &n);
    if (OpcUa_IsBad(s)) return s;
    OpcUa_Int64 total = n > 0 ? 1 : 0;
    for (OpcUa_Int32 i = 0; i < n; ++i) {
      dims.push_back(d[i]);
      total *= d[i] < 0 ? 0 : d[i];
      if (total > static_cast<OpcUa_Int64>(dec.remaining())) total = static_cast<OpcUa_Int64>(dec.remaining()) + 1;
    }
    OpcUa_Memory_Free(d);
    count = static_cast<OpcUa_Int32>(total);
  } else {
    OpcUa_StatusCode s = dec.readInt32(&count);
    if (OpcUa_IsBad(s)) return s;
    if (count < 0) {
      out.clear();
      return OpcUa_Good;
    }
  }
  // Every element takes at least one byte: a count beyond the input is malformed.
  if (static_cast<std::size_t>(count) > dec.remaining()) return OpcUa_BadDecodingError;
  std::vector<UaVariant> elements(static_cast<std::size_t>(count));
  for (OpcUa_Int32 i = 0; i < count; ++i) {
    OpcUa_StatusCode s = decodeElement(dec, input, f, kind, elements[static_cast<std::size_t>(i)], depth);
    if (OpcUa_IsBad(s)) return s;
  }
  // Gather the elements into one block of the element type.
  OpcUa_Byte type = static_cast<OpcUa_Byte>(f.valueType());
  if (kind == Kind::Structure || kind == Kind::OptionSet)
    type = OpcUaType_ExtensionObject;
  else if (kind == Kind::Variant)
    type = OpcUaType_Variant;
  else if (kind == Kind::Enumeration)
    type = OpcUaType_Int32;
  auto bt = static_cast<OpcUa_BuiltInType>(type);
  OpcUa_Variant v;
  OpcUa_Variant_Initialize(&v);
  v.Datatype = type;
  OpcUa_UInt32 size = OpcUa_BuiltIn_Size(bt);
  auto* block = static_cast<OpcUa_Byte*>(count > 0 ? OpcUa_BuiltIn_AllocArray(bt, count) : nullptr);
  for (OpcUa_Int32 i = 0; i < count; ++i) {
    OpcUa_Variant e;
    OpcUa_Variant_Initialize(&e);
    elements[static_cast<std::size_t>(i)].detach(&e);
    void* dst = block + static_cast<std::size_t>(i) * size;
    if (type == OpcUaType_Variant) {
      std::memcpy(dst, &e, sizeof(e));
      continue;
    }
    if (heldByPointer(type)) {
      void* p = *reinterpret_cast<void**>(&e.Value);
      if (p) {
        std::memcpy(dst, p, size);
        OpcUa_Memory_Free(p);
      }
    } else {
      std::memcpy(dst, &e.Value, size);
    }
  }
  if (f.valueRank() > 1) {
    v.ArrayType = OpcUa_VariantArrayType_Matrix;
    v.Value.Matrix.NoOfDimensions = static_cast<OpcUa_Int32>(dims.size());
    v.Value.Matrix.Dimensions =
        static_cast<OpcUa_Int32*>(OpcUa_BuiltIn_AllocArray(OpcUaType_Int32, v.Value.Matrix.NoOfDimensions));
    for (std::size_t i = 0; i < dims.size(); ++i) v.Value.Matrix.Dimensions[i] = dims[i];
    v.Value.Matrix.Value.Array = block;
  } else {
    v.ArrayType = OpcUa_VariantArrayType_Array;
    v.Value.Array.Length = count;
    v.Value.Array.Value.Array = block;
  }
  out.attach(&v);
  return OpcUa_Good;
}

OpcUa_StatusCode encodeStructBody(Encoder& enc, const UaStructureDefinition& def, const std::vector<UaVariant>& values,
                                  const std::vector<bool>& set, int depth) {
  if (depth > kMaxDepth) return OpcUa_BadEncodingLimitsExceeded;
  const int n = def.childrenCount();
  auto valueOf = [&](int i) -> const UaVariant& {
    static const UaVariant empty;
    return static_cast<std::size_t>(i) < values.size() ? values[static_cast<std::size_t>(i)] : empty;
  };
  auto isSet = [&](int i) { return static_cast<std::size_t>(i) < set.size() && set[static_cast<std::size_t>(i)]; };
  if (def.isUnion()) {
    // Switch field (1-based index of the selected field, 0 for none), then that field.
    int selected = -1;
    for (int i = 0; i < n; ++i)
      if (isSet(i)) selected = i;
    enc.writeUInt32(static_cast<OpcUa_UInt32>(selected + 1));
    if (selected < 0) return enc.status();
    return encodeField(enc, def.child(selected), valueOf(selected), depth);
  }
  if (def.hasOptionalFields()) {
    OpcUa_UInt32 mask = 0;
    int bit = 0;
    for (int i = 0; i < n; ++i) {
      if (!def.child(i).isOptional()) continue;
      if (isSet(i)) mask |= 1u << bit;
      ++bit;
    }
    enc.writeUInt32(mask);
  }
  for (int i = 0; i < n; ++i) {
    UaStructureField f = def.child(i);
    if (f.isOptional() && !isSet(i)) continue;
    OpcUa_StatusCode s = encodeField(enc, f, valueOf(i), depth);
    if (OpcUa_IsBad(s)) return s;
  }
  return enc.status();
}

OpcUa_StatusCode decodeStructBody(Decoder& dec, const Slice& input, const UaStructureDefinition& def,
                                  std::vector<UaVariant>& values, std::vector<bool>& set, int depth) {
  if (depth > kMaxDepth) return OpcUa_BadDecodingError;
  const int n = def.childrenCount();
  values.assign(static_cast<std::size_t>(n), UaVariant());
  set.assign(static_cast<std::size_t>(n), false);
  if (def.isUnion()) {
    OpcUa_UInt32 selector = 0;
    OpcUa_StatusCode s = dec.readUInt32(&selector);
    if (OpcUa_IsBad(s)) return s;
    if (selector == 0) return OpcUa_Good;
    if (selector > static_cast<OpcUa_UInt32>(n)) return OpcUa_BadDecodingError;
    int i = static_cast<int>(selector) - 1;
    s = decodeField(dec, input, def.child(i), values[static_cast<std::size_t>(i)], depth);
    if (OpcUa_IsBad(s)) return s;
    set[static_cast<std::size_t>(i)] = true;
    return OpcUa_Good;
  }
  OpcUa_UInt32 mask = 0xFFFFFFFFu;
  if (def.hasOptionalFields()) {
    OpcUa_StatusCode s = dec.readUInt32(&mask);
    if (OpcUa_IsBad(s)) return s;
  }
  int bit = 0;
  for (int i = 0; i < n; ++i) {
    UaStructureField f = def.child(i);
    if (f.isOptional()) {
      bool present = (mask >> bit) & 1u;
      ++bit;
      if (!present) continue;
    }
    OpcUa_StatusCode s = decodeField(dec, input, f, values[static_cast<std::size_t>(i)], depth);
    if (OpcUa_IsBad(s)) return s;
    set[static_cast<std::size_t>(i)] = true;
  }
  return OpcUa_Good;
}

}  // namespace

// ---------------------------------------------------------------- UaAbstractGenericValue
void UaAbstractGenericValue::toVariant(UaVariant& variant) const {
  UaExtensionObject e;
  variant.clear();
  if (OpcUa_IsGood(toExtensionObject(e))) variant.setExtensionObject(e, true);
}

// ---------------------------------------------------------------- UaGenericStructureValue
UaGenericStructureValue::UaGenericStructureValue() = default;
UaGenericStructureValue::UaGenericStructureValue(const UaStructureDefinition& definition) {
  setStructureDefinition(definition);
}

void UaGenericStructureValue::clear() {
  m_values.assign(m_values.size(), UaVariant());
  m_set.assign(m_set.size(), false);
}

void UaGenericStructureValue::setStructureDefinition(const UaStructureDefinition& definition) {
  m_definition = definition;
  m_values.assign(static_cast<std::size_t>(definition.childrenCount()), UaVariant());
  m_set.assign(static_cast<std::size_t>(definition.childrenCount()), false);
}

OpcUa_StatusCode UaGenericStructureValue::setGenericValue(const UaByteString& body,
                                                          UaExtensionObject::ExtensionObjectEncoding encoding,
                                                          const UaStructureDefinition& definition) {
  if (encoding != UaExtensionObject::Binary) return OpcUa_BadDataEncodingUnsupported;
  if (definition.isNull()) return OpcUa_BadInvalidArgument;
  const OpcUa_ByteString* raw = body;
  const OpcUa_Byte* data = raw->Length > 0 ? raw->Data : nullptr;
  std::size_t len = raw->Length > 0 ? static_cast<std::size_t>(raw->Length) : 0;
  Slice input{data, len};
  Decoder dec(data, len);
  std::vector<UaVariant> values;
  std::vector<bool> set;
  OpcUa_StatusCode s = decodeStructBody(dec, input, definition, values, set, 0);
  if (OpcUa_IsBad(s)) return s;
  // Bytes left over mean the body does not match the definition.
  if (dec.remaining() != 0) return OpcUa_BadDecodingError;
  m_definition = definition;
  m_values = std::move(values);
  m_set = std::move(set);
  return OpcUa_Good;
}

OpcUa_StatusCode UaGenericStructureValue::setGenericValue(const UaExtensionObject& extensionObject,
                                                          const UaStructureDefinition& definition) {
  if (extensionObject.encoding() == UaExtensionObject::EncodeableObject) {
    // A structure the stack decoded itself: use its binary form.
    UaExtensionObject copy(extensionObject);
    OpcUa_StatusCode s = copy.changeEncoding(UaExtensionObject::Binary);
    if (OpcUa_IsBad(s)) return s;
    return setGenericValue(copy.binaryBody(), UaExtensionObject::Binary, definition);
  }
  return setGenericValue(extensionObject.binaryBody(), extensionObject.encoding(), definition);
}

OpcUa_StatusCode UaGenericStructureValue::setField(int index, const UaVariant& value) {
  if (index < 0 || index >= m_definition.childrenCount()) return OpcUa_BadInvalidArgument;
  if (m_definition.isUnion()) m_set.assign(m_set.size(), false);
  m_values[static_cast<std::size_t>(index)] = value;
  m_set[static_cast<std::size_t>(index)] = true;
  return OpcUa_Good;
}

OpcUa_StatusCode UaGenericStructureValue::setField(const UaString& name, const UaVariant& value) {
  return setField(m_definition.childIndex(name), value);
}

OpcUa_StatusCode UaGenericStructureValue::unsetField(int index) {
  if (index < 0 || index >= m_definition.childrenCount()) return OpcUa_BadInvalidArgument;
  m_values[static_cast<std::size_t>(index)].clear();
  m_set[static_cast<std::size_t>(index)] = false;
  return OpcUa_Good;
}

UaVariant UaGenericStructureValue::value(int index, FieldStatus* status) const {
  if (index < 0 || static_cast<std::size_t>(index) >= m_values.size()) {
    if (status) *status = Field_NotSet;
    return UaVariant();
  }
  if (status) *status = m_set[static_cast<std::size_t>(index)] ? Field_Set : Field_NotSet;
  return m_values[static_cast<std::size_t>(index)];
}

UaVariant UaGenericStructureValue::value(const UaString& name, FieldStatus* status) const {
  return value(m_definition.childIndex(name), status);
}

bool UaGenericStructureValue::isFieldSet(int index) const {
  return index >= 0 && static_cast<std::size_t>(index) < m_set.size() && m_set[static_cast<std::size_t>(index)];
}

int UaGenericStructureValue::switchValue() const {
  for (std::size_t i = 0; i < m_set.size(); ++i)
    if (m_set[i]) return static_cast<int>(i);
  return -1;
}

OpcUa_StatusCode UaGenericStructureValue::encode(std::vector<OpcUa_Byte>& body) const {
  body.clear();
  if (m_definition.isNull()) return OpcUa_BadInvalidState;
  Encoder enc(body);
  OpcUa_StatusCode s = encodeStructBody(enc, m_definition, m_values, m_set, 0);
  return OpcUa_IsBad(s) ? s : enc.status();
}

OpcUa_StatusCode UaGenericStructureValue::toExtensionObject(UaExtensionObject& extensionObject) const {
  std::vector<OpcUa_Byte> body;
  OpcUa_StatusCode s = encode(body);
  if (OpcUa_IsBad(s)) return s;
  extensionObject.setBinary(m_definition.binaryEncodingId(), UaByteString(static_cast<int>(body.size()), body.data()));
  return OpcUa_Good;
}

bool UaGenericStructureValue::operator==(const UaGenericStructureValue& other) const {
  std::vector<OpcUa_Byte> a, b;
  if (OpcUa_IsBad(encode(a)) || OpcUa_IsBad(other.encode(b))) return false;
  return m_definition.dataTypeId() == other.m_definition.dataTypeId() && a == b;
}

// ---------------------------------------------------------------- UaGenericUnionValue
UaGenericUnionValue::UaGenericUnionValue() = default;
UaGenericUnionValue::UaGenericUnionValue(const UaStructureDefinition& definition) { setUnionDefinition(definition); }
void UaGenericUnionValue::clear() { m_value.clear(); }
void UaGenericUnionValue::setUnionDefinition(const UaStructureDefinition& definition) {
  m_value.setStructureDefinition(definition);
}
OpcUa_StatusCode UaGenericUnionValue::setGenericValue(const UaByteString& body,
                                                      UaExtensionObject::ExtensionObjectEncoding encoding,
                                                      const UaStructureDefinition& definition) {
  if (!definition.isUnion()) return OpcUa_BadTypeMismatch;
  return m_value.setGenericValue(body, encoding, definition);
}
OpcUa_StatusCode UaGenericUnionValue::setGenericValue(const UaExtensionObject& extensionObject,
                                                      const UaStructureDefinition& definition) {
  if (!definition.isUnion()) return OpcUa_BadTypeMismatch;
  return m_value.setGenericValue(extensionObject, definition);
}
OpcUa_StatusCode UaGenericUnionValue::setValue(int index, const UaVariant& value) {
  if (!m_value.definition().isUnion()) return OpcUa_BadInvalidState;
  return m_value.setField(index, value);
}
OpcUa_StatusCode UaGenericUnionValue::setValue(const UaString& fieldName, const UaVariant& value) {
  return setValue(m_value.definition().childIndex(fieldName), value);
}
UaVariant UaGenericUnionValue::value() const { return m_value.value(m_value.switchValue()); }
OpcUa_StatusCode UaGenericUnionValue::toExtensionObject(UaExtensionObject& extensionObject) const {
  return m_value.toExtensionObject(extensionObject);
}
OpcUa_StatusCode UaGenericUnionValue::encode(std::vector<OpcUa_Byte>& body) const { return m_value.encode(body); }

void UaGenericUnionArray::toVariant(UaVariant& variant) const {
  UaExtensionObjectArray a;
  a.create(length());
  for (OpcUa_UInt32 i = 0; i < length(); ++i) {
    UaExtensionObject e;
    m_items[i].toExtensionObject(e);
    e.copyTo(&a[i]);
  }
  variant.setExtensionObjectArray(a, true);
}

// ---------------------------------------------------------------- UaGenericOptionSetValue
UaGenericOptionSetValue::UaGenericOptionSetValue() = default;
UaGenericOptionSetValue::UaGenericOptionSetValue(const UaOptionSetDefinition& definition) {
  setOptionSetDefinition(definition);
}

void UaGenericOptionSetValue::clear() {
  std::fill(m_value.begin(), m_value.end(), 0);
  std::fill(m_validBits.begin(), m_validBits.end(), 0);
}

void UaGenericOptionSetValue::setOptionSetDefinition(const UaOptionSetDefinition& definition) {
  m_definition = definition;
  m_value.assign(definition.byteLength(), 0);
  m_validBits.assign(definition.byteLength(), 0);
}

OpcUa_StatusCode UaGenericOptionSetValue::setOptionSetValue(const UaExtensionObject& value,
                                                            const UaOptionSetDefinition& definition) {
  UaExtensionObject e(value);
  if (e.encoding() == UaExtensionObject::Binary) {
    // Decode the two byte strings of the OptionSet structure.
    UaByteString body = e.binaryBody();
    const OpcUa_ByteString* raw = body;
    Decoder dec(raw->Data, raw->Length > 0 ? static_cast<std::size_t>(raw->Length) : 0);
    OpcUa_OptionSet os;
    OpcUa_OptionSet_Initialize(&os);
    OpcUa_StatusCode s = dec.readEncodeable(&OpcUa_OptionSet_EncodeableType, &os);
    if (OpcUa_IsGood(s) && dec.remaining() != 0) s = OpcUa_BadDecodingError;
    if (OpcUa_IsBad(s)) {
      OpcUa_OptionSet_Clear(&os);
      return OpcUa_BadTypeMismatch;
    }
    setOptionSetDefinition(definition);
    for (OpcUa_Int32 i = 0; i < os.Value.Length && static_cast<std::size_t>(i) < m_value.size(); ++i)
      m_value[static_cast<std::size_t>(i)] = os.Value.Data[i];
    for (OpcUa_Int32 i = 0; i < os.ValidBits.Length && static_cast<std::size_t>(i) < m_validBits.size(); ++i)
      m_validBits[static_cast<std::size_t>(i)] = os.ValidBits.Data[i];
    OpcUa_OptionSet_Clear(&os);
    return OpcUa_Good;
  }
  const auto* os = static_cast<const OpcUa_OptionSet*>(e.object(&OpcUa_OptionSet_EncodeableType));
  if (!os) return OpcUa_BadTypeMismatch;
  setOptionSetDefinition(definition);
  for (OpcUa_Int32 i = 0; i < os->Value.Length && static_cast<std::size_t>(i) < m_value.size(); ++i)
    m_value[static_cast<std::size_t>(i)] = os->Value.Data[i];
  for (OpcUa_Int32 i = 0; i < os->ValidBits.Length && static_cast<std::size_t>(i) < m_validBits.size(); ++i)
    m_validBits[static_cast<std::size_t>(i)] = os->ValidBits.Data[i];
  return OpcUa_Good;
}

OpcUa_StatusCode UaGenericOptionSetValue::setOptionSetValue(const UaVariant& value,
                                                            const UaOptionSetDefinition& definition) {
  if (!value.isScalar()) return OpcUa_BadTypeMismatch;
  if (value.type() == OpcUaType_ExtensionObject) {
    UaExtensionObject e;
    if (OpcUa_IsBad(value.toExtensionObject(e))) return OpcUa_BadTypeMismatch;
    return setOptionSetValue(e, definition);
  }
  // Option sets over unsigned integers carry the bits in the number.
  OpcUa_UInt64 bits = 0;
  switch (value.type()) {
    case OpcUaType_Byte:
    case OpcUaType_UInt16:
    case OpcUaType_UInt32:
    case OpcUaType_UInt64:
      if (OpcUa_IsBad(value.toUInt64(bits))) return OpcUa_BadTypeMismatch;
      break;
    default: return OpcUa_BadTypeMismatch;
  }
  setOptionSetDefinition(definition);
  for (std::size_t i = 0; i < m_value.size() && i < 8; ++i) {
    m_value[i] = static_cast<OpcUa_Byte>(bits >> (8 * i));
    m_validBits[i] = 0xFF;
  }
  return OpcUa_Good;
}

void UaGenericOptionSetValue::setValue(OpcUa_UInt32 bit, bool on) {
  std::size_t byte = bit / 8;
  if (byte >= m_value.size()) {
    m_value.resize(byte + 1, 0);
    m_validBits.resize(byte + 1, 0);
  }
  if (on)
    m_value[byte] = static_cast<OpcUa_Byte>(m_value[byte] | (1u << (bit % 8)));
  else
    m_value[byte] = static_cast<OpcUa_Byte>(m_value[byte] & ~(1u << (bit % 8)));
  setValidBit(bit, true);
}

bool UaGenericOptionSetValue::value(OpcUa_UInt32 bit) const {
  std::size_t byte = bit / 8;
  return byte < m_value.size() && (m_value[byte] >> (bit % 8)) & 1u;
}

void UaGenericOptionSetValue::setValidBit(OpcUa_UInt32 bit, bool valid) {
  std::size_t byte = bit / 8;
  if (byte >= m_validBits.size()) {
    m_value.resize(byte + 1, 0);
    m_validBits.resize(byte + 1, 0);
  }
  if (valid)
    m_validBits[byte] = static_cast<OpcUa_Byte>(m_validBits[byte] | (1u << (bit % 8)));
  else
    m_validBits[byte] = static_cast<OpcUa_Byte>(m_validBits[byte] & ~(1u << (bit % 8)));
}

bool UaGenericOptionSetValue::validBit(OpcUa_UInt32 bit) const {
  std::size_t byte = bit / 8;
  return byte < m_validBits.size() && (m_validBits[byte] >> (bit % 8)) & 1u;
}

UaByteString UaGenericOptionSetValue::valueBytes() const {
  return UaByteString(static_cast<int>(m_value.size()), m_value.data());
}
UaByteString UaGenericOptionSetValue::validBitsBytes() const {
  return UaByteString(static_cast<int>(m_validBits.size()), m_validBits.data());
}

OpcUa_StatusCode UaGenericOptionSetValue::encode(std::vector<OpcUa_Byte>& body) const {
  body.clear();
  Encoder enc(body);
  OpcUa_ByteString v{static_cast<OpcUa_Int32>(m_value.size()), const_cast<OpcUa_Byte*>(m_value.data())};
  OpcUa_ByteString b{static_cast<OpcUa_Int32>(m_validBits.size()), const_cast<OpcUa_Byte*>(m_validBits.data())};
  enc.writeByteString(v);
  return enc.writeByteString(b);
}

OpcUa_StatusCode UaGenericOptionSetValue::toExtensionObject(UaExtensionObject& extensionObject) const {
  std::vector<OpcUa_Byte> body;
  OpcUa_StatusCode s = encode(body);
  if (OpcUa_IsBad(s)) return s;
  UaNodeId encodingId = m_definition.binaryEncodingId();
  if (encodingId.isNull()) encodingId = UaNodeId(OpcUaId_OptionSet_Encoding_DefaultBinary, 0);
  extensionObject.setBinary(encodingId, UaByteString(static_cast<int>(body.size()), body.data()));
  return OpcUa_Good;
}

void UaGenericOptionSetValue::toVariant(UaVariant& variant) const {
  variant.clear();
  UaNodeId base = m_definition.baseType();
  if (base.namespaceIndex() == 0 && base.identifierType() == OpcUa_IdentifierType_Numeric &&
      base.identifierNumeric() != OpcUaId_OptionSet) {
    OpcUa_UInt64 bits = 0;
    for (std::size_t i = 0; i < m_value.size() && i < 8; ++i) bits |= static_cast<OpcUa_UInt64>(m_value[i]) << (8 * i);
    switch (base.identifierNumeric()) {
      case OpcUaId_Byte: variant.setByte(static_cast<OpcUa_Byte>(bits)); return;
      case OpcUaId_UInt16: variant.setUInt16(static_cast<OpcUa_UInt16>(bits)); return;
      case OpcUaId_UInt32: variant.setUInt32(static_cast<OpcUa_UInt32>(bits)); return;
      case OpcUaId_UInt64: variant.setUInt64(bits); return;
      default: break;
    }
  }
  UaAbstractGenericValue::toVariant(variant);
}
