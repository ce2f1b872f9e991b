// Arrays of stack values (each element a C struct owned by the array), arrays
// of pointers and arrays of objects.
#pragma once

#include <cstring>
#include <utility>
#include <vector>

#include "opcua/stack/opcua_builtintypes.h"
#include "opcua/stack/opcua_encodeable.h"

// A block of built-in values allocated with the stack's allocator, so it can
// be handed to (detach) or taken from (attach) stack structures.
template <typename T, OpcUa_BuiltInType Type>
class UaStackArray {
 public:
  UaStackArray() = default;
  explicit UaStackArray(OpcUa_Int32 length, const T* data = nullptr) { attachCopy(length, data); }
  UaStackArray(const UaStackArray& other) { attachCopy(other.m_length, other.m_data); }
  UaStackArray(UaStackArray&& other) noexcept : m_length(other.m_length), m_data(other.m_data) {
    other.m_length = 0;
    other.m_data = nullptr;
  }
  ~UaStackArray() { clear(); }
  UaStackArray& operator=(const UaStackArray& other) {
    if (this != &other) attachCopy(other.m_length, other.m_data);
    return *this;
  }
  UaStackArray& operator=(UaStackArray&& other) noexcept {
    if (this != &other) {
      clear();
      std::swap(m_length, other.m_length);
      std::swap(m_data, other.m_data);
    }
    return *this;
  }

  // New array of length initialised elements (the old content is cleared).
  void create(OpcUa_UInt32 length) {
    clear();
    if (length == 0) return;
    m_data = static_cast<T*>(OpcUa_BuiltIn_AllocArray(Type, static_cast<OpcUa_Int32>(length)));
    if (m_data) m_length = static_cast<OpcUa_Int32>(length);
  }
  // Keeps the first elements; new ones are initialised.
  void resize(OpcUa_UInt32 length) {
    if (static_cast<OpcUa_Int32>(length) == m_length) return;
    UaStackArray bigger;
    bigger.create(length);
    OpcUa_Int32 keep = m_length < static_cast<OpcUa_Int32>(length) ? m_length : static_cast<OpcUa_Int32>(length);
    for (OpcUa_Int32 i = 0; i < keep; ++i) std::swap(m_data[i], bigger.m_data[i]);
    *this = std::move(bigger);
  }
  void clear() {
    OpcUa_BuiltIn_FreeArray(Type, m_data, m_length);
    m_data = nullptr;
    m_length = 0;
  }
  OpcUa_UInt32 length() const { return static_cast<OpcUa_UInt32>(m_length); }
  OpcUa_UInt32 size() const { return length(); }
  T& operator[](OpcUa_UInt32 i) { return m_data[i]; }
  const T& operator[](OpcUa_UInt32 i) const { return m_data[i]; }
  T* data() { return m_data; }
  const T* data() const { return m_data; }
  const T* rawData() const { return m_data; }

  // Takes over a block made by the stack allocator.
  void attach(OpcUa_Int32 length, T* data) {
    clear();
    m_length = data ? length : 0;
    m_data = data;
  }
  // Copies length elements.
  void attachCopy(OpcUa_Int32 length, const T* data) {
    clear();
    if (length <= 0 || !data) return;
    create(static_cast<OpcUa_UInt32>(length));
    if (m_data) OpcUa_BuiltIn_CopyArray(Type, data, m_data, length);
  }
  // Gives the block away; the array becomes empty.
  T* detach() {
    T* d = m_data;
    m_data = nullptr;
    m_length = 0;
    return d;
  }
  void copyTo(OpcUa_Int32* length, T** data) const {
    UaStackArray copy(*this);
    *length = copy.m_length;
    *data = copy.detach();
  }

 private:
  OpcUa_Int32 m_length = 0;
  T* m_data = nullptr;
};

using UaBooleanArray = UaStackArray<OpcUa_Boolean, OpcUaType_Boolean>;
using UaBoolArray = UaBooleanArray;
using UaSByteArray = UaStackArray<OpcUa_SByte, OpcUaType_SByte>;
using UaByteArrayValues = UaStackArray<OpcUa_Byte, OpcUaType_Byte>;
using UaInt16Array = UaStackArray<OpcUa_Int16, OpcUaType_Int16>;
using UaUInt16Array = UaStackArray<OpcUa_UInt16, OpcUaType_UInt16>;
using UaInt32Array = UaStackArray<OpcUa_Int32, OpcUaType_Int32>;
using UaUInt32Array = UaStackArray<OpcUa_UInt32, OpcUaType_UInt32>;
using UaInt64Array = UaStackArray<OpcUa_Int64, OpcUaType_Int64>;
using UaUInt64Array = UaStackArray<OpcUa_UInt64, OpcUaType_UInt64>;
using UaFloatArray = UaStackArray<OpcUa_Float, OpcUaType_Float>;
using UaDoubleArray = UaStackArray<OpcUa_Double, OpcUaType_Double>;
using UaStringArray = UaStackArray<OpcUa_String, OpcUaType_String>;
using UaDateTimeArray = UaStackArray<OpcUa_DateTime, OpcUaType_DateTime>;
using UaGuidArray = UaStackArray<OpcUa_Guid, OpcUaType_Guid>;
using UaByteStringArray = UaStackArray<OpcUa_ByteString, OpcUaType_ByteString>;
using UaXmlElementArray = UaStackArray<OpcUa_XmlElement, OpcUaType_XmlElement>;
using UaNodeIdArray = UaStackArray<OpcUa_NodeId, OpcUaType_NodeId>;
using UaExpandedNodeIdArray = UaStackArray<OpcUa_ExpandedNodeId, OpcUaType_ExpandedNodeId>;
using UaStatusCodeArray = UaStackArray<OpcUa_StatusCode, OpcUaType_StatusCode>;
using UaQualifiedNameArray = UaStackArray<OpcUa_QualifiedName, OpcUaType_QualifiedName>;
using UaLocalizedTextArray = UaStackArray<OpcUa_LocalizedText, OpcUaType_LocalizedText>;
using UaExtensionObjectArray = UaStackArray<OpcUa_ExtensionObject, OpcUaType_ExtensionObject>;
using UaDataValues = UaStackArray<OpcUa_DataValue, OpcUaType_DataValue>;
using UaVariantArray = UaStackArray<OpcUa_Variant, OpcUaType_Variant>;
using UaDiagnosticInfos = UaStackArray<OpcUa_DiagnosticInfo, OpcUaType_DiagnosticInfo>;

// Pointers to objects owned elsewhere; the array never deletes them.
template <typename T>
class UaPointerArray {
 public:
  void create(OpcUa_UInt32 length) { m_items.assign(length, nullptr); }
  void resize(OpcUa_UInt32 length) { m_items.resize(length, nullptr); }
  void clear() { m_items.clear(); }
  OpcUa_UInt32 length() const { return static_cast<OpcUa_UInt32>(m_items.size()); }
  OpcUa_UInt32 size() const { return length(); }
  T*& operator[](OpcUa_UInt32 i) { return m_items[i]; }
  T* const& operator[](OpcUa_UInt32 i) const { return m_items[i]; }

 private:
  std::vector<T*> m_items;
};

// Objects held by value.
template <typename T>
class UaObjectArray {
 public:
  void create(OpcUa_UInt32 length) { m_items.assign(length, T()); }
  void resize(OpcUa_UInt32 length) { m_items.resize(length); }
  void clear() { m_items.clear(); }
  OpcUa_UInt32 length() const { return static_cast<OpcUa_UInt32>(m_items.size()); }
  OpcUa_UInt32 size() const { return length(); }
  T& operator[](OpcUa_UInt32 i) { return m_items[i]; }
  const T& operator[](OpcUa_UInt32 i) const { return m_items[i]; }

 private:
  std::vector<T> m_items;
};

// A block of structures of a generated standard type (OpcUa_ReadValueId, ...),
// allocated with the stack's allocator like the built-in arrays.
template <typename T, const OpcUa_EncodeableType* Type>
class UaEncodeableArray {
 public:
  UaEncodeableArray() = default;
  UaEncodeableArray(const UaEncodeableArray& o) { attachCopy(o.m_length, o.m_data); }
  UaEncodeableArray& operator=(const UaEncodeableArray& o) {
    if (this != &o) attachCopy(o.m_length, o.m_data);
    return *this;
  }
  ~UaEncodeableArray() { clear(); }
  void create(OpcUa_UInt32 length) {
    clear();
    if (!length) return;
    m_data = static_cast<T*>(OpcUa_Memory_Alloc(static_cast<OpcUa_UInt32>(sizeof(T) * length)));
    if (!m_data) return;
    for (OpcUa_UInt32 i = 0; i < length; ++i) OpcUa_EncodeableObject_Initialize(Type, &m_data[i]);
    m_length = static_cast<OpcUa_Int32>(length);
  }
  void clear() {
    for (OpcUa_Int32 i = 0; i < m_length; ++i) OpcUa_EncodeableObject_Clear(Type, &m_data[i]);
    OpcUa_Memory_Free(m_data);
    m_data = nullptr;
    m_length = 0;
  }
  void attach(OpcUa_Int32 length, T* data) {
    clear();
    m_length = data ? length : 0;
    m_data = data;
  }
  void attachCopy(OpcUa_Int32 length, const T* data) {
    clear();
    if (length <= 0 || !data) return;
    create(static_cast<OpcUa_UInt32>(length));
    for (OpcUa_Int32 i = 0; i < m_length; ++i) OpcUa_EncodeableObject_CopyTo(Type, &data[i], &m_data[i]);
  }
  T* detach() {
    T* d = m_data;
    m_data = nullptr;
    m_length = 0;
    return d;
  }
  OpcUa_UInt32 length() const { return static_cast<OpcUa_UInt32>(m_length); }
  T& operator[](OpcUa_UInt32 i) { return m_data[i]; }
  const T& operator[](OpcUa_UInt32 i) const { return m_data[i]; }
  T* data() { return m_data; }
  const T* data() const { return m_data; }

 private:
  OpcUa_Int32 m_length = 0;
  T* m_data = nullptr;
};
