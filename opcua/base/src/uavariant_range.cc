// Index ranges: parsing, reading a part of a value, writing a part of a value.
#include <cctype>
#include <cstring>
#include <string>
#include <vector>

#include "opcua/base/uavariant.h"

// ---------------------------------------------------------------- UaNumericRange
bool UaNumericRange::setNumericRange(const UaString& text) {
  m_dims.clear();
  m_valid = false;
  std::string s = text.toStdString();
  if (s.empty()) return false;
  std::size_t pos = 0;
  while (true) {
    auto number = [&](OpcUa_UInt32* out) {
      std::size_t start = pos;
      unsigned long long v = 0;
      while (pos < s.size() && std::isdigit(static_cast<unsigned char>(s[pos]))) {
        v = v * 10 + static_cast<unsigned>(s[pos] - '0');
        if (v > 0xFFFFFFFFull) return false;
        ++pos;
      }
      *out = static_cast<OpcUa_UInt32>(v);
      return pos > start;
    };
    Dimension d;
    if (!number(&d.first)) return false;
    d.last = d.first;
    if (pos < s.size() && s[pos] == ':') {
      ++pos;
      if (!number(&d.last) || d.last <= d.first) return false;
    }
    m_dims.push_back(d);
    if (pos == s.size()) break;
    if (s[pos] != ',') return false;
    ++pos;
  }
  m_valid = true;
  return true;
}

UaString UaNumericRange::toString() const {
  std::string out;
  for (std::size_t i = 0; i < m_dims.size(); ++i) {
    if (i) out += ",";
    out += std::to_string(m_dims[i].first);
    if (m_dims[i].isSpan()) out += ":" + std::to_string(m_dims[i].last);
  }
  return UaString(out);
}

namespace {

bool isStringLike(OpcUa_Byte t) {
  return t == OpcUaType_String || t == OpcUaType_ByteString || t == OpcUaType_XmlElement;
}

// The bytes of a string or byte string element.
void bytesOf(OpcUa_Byte t, const void* p, const OpcUa_Byte** data, OpcUa_Int32* len) {
  if (t == OpcUaType_String) {
    auto* s = static_cast<const OpcUa_String*>(p);
    *data = reinterpret_cast<const OpcUa_Byte*>(s->Data);
    *len = static_cast<OpcUa_Int32>(OpcUa_String_StrLen(s));
  } else {
    auto* b = static_cast<const OpcUa_ByteString*>(p);
    *data = b->Data;
    *len = b->Data && b->Length > 0 ? b->Length : 0;
  }
}

OpcUa_StatusCode setBytes(OpcUa_Byte t, void* p, const OpcUa_Byte* data, OpcUa_Int32 len) {
  if (t == OpcUaType_String)
    return OpcUa_String_SetCopy(static_cast<OpcUa_String*>(p), reinterpret_cast<const OpcUa_CharA*>(data), len);
  return OpcUa_ByteString_SetCopy(static_cast<OpcUa_ByteString*>(p), data, len);
}

// Where the elements of a string-like value start: the characters of a
// String (its UTF-8 text is cut only between characters), the bytes of a
// ByteString or XmlElement; the length ends the list.
std::vector<OpcUa_Int32> elementStarts(OpcUa_Byte t, const OpcUa_Byte* data, OpcUa_Int32 len) {
  std::vector<OpcUa_Int32> starts;
  starts.reserve(static_cast<std::size_t>(len) + 1);
  for (OpcUa_Int32 i = 0; i < len; ++i)
    if (t != OpcUaType_String || (data[i] & 0xC0) != 0x80) starts.push_back(i);
  starts.push_back(len);
  return starts;
}

// Sub-range of one string-like element.
OpcUa_StatusCode subBytes(OpcUa_Byte t, const void* p, const UaNumericRange::Dimension& d, void* out) {
  const OpcUa_Byte* data;
  OpcUa_Int32 len;
  bytesOf(t, p, &data, &len);
  const std::vector<OpcUa_Int32> starts = elementStarts(t, data, len);
  const auto count = static_cast<OpcUa_UInt32>(starts.size() - 1);
  if (d.first >= count) return OpcUa_BadIndexRangeNoData;
  OpcUa_UInt32 last = d.last < count ? d.last : count - 1;
  return setBytes(t, out, data + starts[d.first], starts[last + 1] - starts[d.first]);
}

}  // namespace

OpcUa_StatusCode UaVariant::getIndexRange(const UaString& range, UaVariant& out) const {
  UaNumericRange r(range);
  return getIndexRange(r, out);
}

OpcUa_StatusCode UaVariant::getIndexRange(const UaNumericRange& range, UaVariant& out) const {
  if (!range.isValid()) return OpcUa_BadIndexRangeInvalid;
  if (isEmpty()) return OpcUa_BadIndexRangeNoData;
  const OpcUa_Byte t = m_value.Datatype;
  const auto bt = static_cast<OpcUa_BuiltInType>(t);
  const std::size_t sz = OpcUa_BuiltIn_Size(bt);

  if (isScalar()) {
    if (!isStringLike(t) || range.dimensions() != 1) return OpcUa_BadIndexRangeNoData;
    UaVariant tmp;
    OpcUa_Variant v;
    OpcUa_Variant_Initialize(&v);
    v.Datatype = t;
    OpcUa_ByteString_Initialize(&v.Value.ByteString);
    if (t == OpcUaType_String) OpcUa_String_Initialize(&v.Value.String);
    OpcUa_StatusCode s = subBytes(t, &m_value.Value, range.dimension(0), &v.Value);
    if (OpcUa_IsBad(s)) {
      OpcUa_Variant_Clear(&v);
      return s;
    }
    tmp.attach(&v);
    out = tmp;
    return OpcUa_Good;
  }

  if (isArray()) {
    OpcUa_Int32 n = arraySize();
    const auto* block = static_cast<const OpcUa_Byte*>(m_value.Value.Array.Value.Array);
    const UaNumericRange::Dimension& d0 = range.dimension(0);
    if (range.dimensions() > 2 || (range.dimensions() == 2 && !isStringLike(t))) return OpcUa_BadIndexRangeNoData;
    if (d0.first >= static_cast<OpcUa_UInt32>(n)) return OpcUa_BadIndexRangeNoData;
    OpcUa_UInt32 last = d0.last < static_cast<OpcUa_UInt32>(n) ? d0.last : static_cast<OpcUa_UInt32>(n - 1);
    OpcUa_Int32 count = static_cast<OpcUa_Int32>(last - d0.first + 1);
    void* part = OpcUa_BuiltIn_AllocArray(bt, count);
    if (!part) return OpcUa_BadOutOfMemory;
    OpcUa_StatusCode s = OpcUa_Good;
    for (OpcUa_Int32 i = 0; i < count && OpcUa_IsGood(s); ++i) {
      const void* from = block + (d0.first + static_cast<OpcUa_UInt32>(i)) * sz;
      void* to = static_cast<OpcUa_Byte*>(part) + static_cast<std::size_t>(i) * sz;
      s = range.dimensions() == 2 ? subBytes(t, from, range.dimension(1), to)
                                  : OpcUa_BuiltIn_CopyArray(bt, from, to, 1);
    }
    if (OpcUa_IsBad(s)) {
      OpcUa_BuiltIn_FreeArray(bt, part, count);
      return s;
    }
    OpcUa_Variant v;
    OpcUa_Variant_Initialize(&v);
    v.Datatype = t;
    v.ArrayType = OpcUa_VariantArrayType_Array;
    v.Value.Array.Length = count;
    v.Value.Array.Value.Array = part;
    out.attach(&v);
    return OpcUa_Good;
  }

  // Matrix: one range per dimension selects a block.
  const OpcUa_VariantMatrixValue& m = m_value.Value.Matrix;
  if (static_cast<OpcUa_Int32>(range.dimensions()) != m.NoOfDimensions) return OpcUa_BadIndexRangeNoData;
  std::vector<OpcUa_UInt32> first(range.dimensions()), count(range.dimensions());
  OpcUa_Int64 total = 1;
  for (OpcUa_UInt32 k = 0; k < range.dimensions(); ++k) {
    const auto& d = range.dimension(k);
    auto len = static_cast<OpcUa_UInt32>(m.Dimensions[k]);
    if (d.first >= len) return OpcUa_BadIndexRangeNoData;
    OpcUa_UInt32 last = d.last < len ? d.last : len - 1;
    first[k] = d.first;
    count[k] = last - d.first + 1;
    total *= count[k];
  }
  auto n = static_cast<OpcUa_Int32>(total);
  void* part = OpcUa_BuiltIn_AllocArray(bt, n);
  if (!part) return OpcUa_BadOutOfMemory;
  std::vector<OpcUa_UInt32> idx(range.dimensions(), 0);
  for (OpcUa_Int32 i = 0; i < n; ++i) {
    // Source offset of the i-th element of the block (row-major).
    OpcUa_UInt64 off = 0;
    for (OpcUa_UInt32 k = 0; k < range.dimensions(); ++k)
      off = off * static_cast<OpcUa_UInt32>(m.Dimensions[k]) + first[k] + idx[k];
    OpcUa_BuiltIn_CopyArray(bt, static_cast<const OpcUa_Byte*>(m.Value.Array) + off * sz,
                            static_cast<OpcUa_Byte*>(part) + static_cast<std::size_t>(i) * sz, 1);
    for (OpcUa_Int32 k = static_cast<OpcUa_Int32>(range.dimensions()) - 1; k >= 0; --k) {
      if (++idx[static_cast<std::size_t>(k)] < count[static_cast<std::size_t>(k)]) break;
      idx[static_cast<std::size_t>(k)] = 0;
    }
  }
  UaInt32Array dims;
  dims.create(range.dimensions());
  for (OpcUa_UInt32 k = 0; k < range.dimensions(); ++k) dims[k] = static_cast<OpcUa_Int32>(count[k]);
  OpcUa_Variant v;
  OpcUa_Variant_Initialize(&v);
  v.Datatype = t;
  v.ArrayType = OpcUa_VariantArrayType_Matrix;
  v.Value.Matrix.NoOfDimensions = static_cast<OpcUa_Int32>(dims.length());
  v.Value.Matrix.Dimensions = dims.detach();
  v.Value.Matrix.Value.Array = part;
  out.attach(&v);
  return OpcUa_Good;
}

OpcUa_StatusCode UaVariant::applyIndexRange(const UaString& range, const UaVariant& value) {
  UaNumericRange r(range);
  return applyIndexRange(r, value);
}

OpcUa_StatusCode UaVariant::applyIndexRange(const UaNumericRange& range, const UaVariant& value) {
  if (!range.isValid()) return OpcUa_BadIndexRangeInvalid;
  if (isEmpty()) return OpcUa_BadIndexRangeNoData;
  const OpcUa_Variant* src = value.toOpcUaVariant();
  const OpcUa_Byte t = m_value.Datatype;
  const auto bt = static_cast<OpcUa_BuiltInType>(t);
  const std::size_t sz = OpcUa_BuiltIn_Size(bt);
  if (src->Datatype != t) return OpcUa_BadTypeMismatch;

  if (isScalar()) {
    // Replace characters of a string, bytes of a byte string.
    if (!isStringLike(t) || range.dimensions() != 1 || !value.isScalar()) return OpcUa_BadIndexRangeNoData;
    const OpcUa_Byte* data;
    OpcUa_Int32 len;
    bytesOf(t, &m_value.Value, &data, &len);
    const std::vector<OpcUa_Int32> starts = elementStarts(t, data, len);
    const auto& d = range.dimension(0);
    if (d.last >= static_cast<OpcUa_UInt32>(starts.size() - 1)) return OpcUa_BadIndexRangeNoData;
    const OpcUa_Byte* part;
    OpcUa_Int32 plen;
    bytesOf(t, &src->Value, &part, &plen);
    // As many characters (bytes) as the range selects; a character may take
    // other bytes than the one it replaces.
    if (elementStarts(t, part, plen).size() - 1 != d.last - d.first + 1) return OpcUa_BadIndexRangeDataMismatch;
    std::vector<OpcUa_Byte> merged(data, data + starts[d.first]);
    merged.insert(merged.end(), part, part + plen);
    merged.insert(merged.end(), data + starts[d.last + 1], data + len);
    return setBytes(t, &m_value.Value, merged.data(), static_cast<OpcUa_Int32>(merged.size()));
  }

  if (isArray()) {
    if (range.dimensions() != 1 || !value.isArray()) return OpcUa_BadIndexRangeDataMismatch;
    OpcUa_Int32 n = arraySize();
    const auto& d = range.dimension(0);
    if (d.last >= static_cast<OpcUa_UInt32>(n)) return OpcUa_BadIndexRangeNoData;
    if (static_cast<OpcUa_UInt32>(value.arraySize()) != d.last - d.first + 1) return OpcUa_BadIndexRangeDataMismatch;
    auto* block = static_cast<OpcUa_Byte*>(m_value.Value.Array.Value.Array);
    for (OpcUa_UInt32 i = 0; i <= d.last - d.first; ++i) {
      void* to = block + (d.first + i) * sz;
      OpcUa_BuiltIn_ClearArray(bt, to, 1);
      OpcUa_BuiltIn_InitializeArray(bt, to, 1);
      OpcUa_StatusCode s =
          OpcUa_BuiltIn_CopyArray(bt, static_cast<const OpcUa_Byte*>(src->Value.Array.Value.Array) + i * sz, to, 1);
      if (OpcUa_IsBad(s)) return s;
    }
    return OpcUa_Good;
  }

  // Matrix: the value holds the block's elements in row-major order.
  const OpcUa_VariantMatrixValue& m = m_value.Value.Matrix;
  if (static_cast<OpcUa_Int32>(range.dimensions()) != m.NoOfDimensions || value.isScalar())
    return OpcUa_BadIndexRangeDataMismatch;
  std::vector<OpcUa_UInt32> count(range.dimensions());
  OpcUa_Int64 total = 1;
  for (OpcUa_UInt32 k = 0; k < range.dimensions(); ++k) {
    const auto& d = range.dimension(k);
    if (d.last >= static_cast<OpcUa_UInt32>(m.Dimensions[k])) return OpcUa_BadIndexRangeNoData;
    count[k] = d.last - d.first + 1;
    total *= count[k];
  }
  if (OpcUa_Variant_ElementCount(src) != total) return OpcUa_BadIndexRangeDataMismatch;
  const void* srcBlock = value.isArray() ? src->Value.Array.Value.Array : src->Value.Matrix.Value.Array;
  std::vector<OpcUa_UInt32> idx(range.dimensions(), 0);
  for (OpcUa_Int64 i = 0; i < total; ++i) {
    OpcUa_UInt64 off = 0;
    for (OpcUa_UInt32 k = 0; k < range.dimensions(); ++k)
      off = off * static_cast<OpcUa_UInt32>(m.Dimensions[k]) + range.dimension(k).first + idx[k];
    void* to = static_cast<OpcUa_Byte*>(m.Value.Array) + off * sz;
    OpcUa_BuiltIn_ClearArray(bt, to, 1);
    OpcUa_BuiltIn_InitializeArray(bt, to, 1);
    OpcUa_StatusCode s =
        OpcUa_BuiltIn_CopyArray(bt, static_cast<const OpcUa_Byte*>(srcBlock) + static_cast<std::size_t>(i) * sz, to, 1);
    if (OpcUa_IsBad(s)) return s;
    for (OpcUa_Int32 k = static_cast<OpcUa_Int32>(range.dimensions()) - 1; k >= 0; --k) {
      if (++idx[static_cast<std::size_t>(k)] < count[static_cast<std::size_t>(k)]) break;
      idx[static_cast<std::size_t>(k)] = 0;
    }
  }
  return OpcUa_Good;
}
