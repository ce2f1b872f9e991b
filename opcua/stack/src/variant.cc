// Variant and DataValue: initialise, clear, copy, compare.
#include <cstdint>
#include <cstring>

#include "opcua/stack/opcua_builtintypes.h"
#include "stack_internal.h"

namespace {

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

// Address of the scalar value (for pointer-held types: the pointed-to value).
const void* scalarAddress(const OpcUa_Variant* v) {
  if (heldByPointer(v->Datatype)) return *reinterpret_cast<void* const*>(&v->Value);
  return &v->Value;
}

// A scalar of a type that owns no memory (numbers, DateTime, StatusCode,
// Null): cleared and copied as plain bytes.
bool plainScalar(const OpcUa_Variant* v) {
  constexpr std::uint32_t kPlain = 0xFFFu | (1u << OpcUaType_DateTime) | (1u << OpcUaType_StatusCode);
  return v->ArrayType == OpcUa_VariantArrayType_Scalar && v->Datatype < 32 && ((kPlain >> v->Datatype) & 1u);
}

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

}  // namespace

OpcUa_Void OpcUa_Variant_Initialize(OpcUa_Variant* v) {
  if (v) std::memset(v, 0, sizeof(*v));
}

OpcUa_Void OpcUa_Variant_Clear(OpcUa_Variant* v) {
  if (!v) return;
  if (plainScalar(v)) {
    std::memset(v, 0, sizeof(*v));
    return;
  }
  auto type = static_cast<OpcUa_BuiltInType>(v->Datatype);
  if (v->ArrayType == OpcUa_VariantArrayType_Array) {
    OpcUa_BuiltIn_FreeArray(type, v->Value.Array.Value.Array, v->Value.Array.Length);
  } else if (v->ArrayType == OpcUa_VariantArrayType_Matrix) {
    OpcUa_BuiltIn_FreeArray(type, v->Value.Matrix.Value.Array, matrixCount(v->Value.Matrix));
    OpcUa_Memory_Free(v->Value.Matrix.Dimensions);
  } else if (heldByPointer(v->Datatype)) {
    void* p = *reinterpret_cast<void**>(&v->Value);
    OpcUa_BuiltIn_FreeArray(type, p, 1);
  } else if (UaStackInternal::builtInOwnsMemory(v->Datatype)) {
    OpcUa_BuiltIn_ClearArray(type, &v->Value, 1);
  }
  std::memset(v, 0, sizeof(*v));
}

OpcUa_StatusCode OpcUa_Variant_CopyTo(const OpcUa_Variant* src, OpcUa_Variant* dst) {
  if (!src || !dst) return OpcUa_BadInvalidArgument;
  if (src == dst) return OpcUa_Good;
  OpcUa_Variant_Clear(dst);
  if (plainScalar(src)) {
    dst->Datatype = src->Datatype;
    dst->Value = src->Value;
    return OpcUa_Good;
  }
  auto type = static_cast<OpcUa_BuiltInType>(src->Datatype);
  dst->Datatype = src->Datatype;
  dst->ArrayType = src->ArrayType;
  OpcUa_StatusCode s = OpcUa_Good;
  if (src->ArrayType == OpcUa_VariantArrayType_Array) {
    OpcUa_Int32 n = src->Value.Array.Length;
    if (n > 0 && src->Value.Array.Value.Array) {
      void* block = OpcUa_BuiltIn_AllocArray(type, n);
      if (!block) {
        std::memset(dst, 0, sizeof(*dst));
        return OpcUa_BadOutOfMemory;
      }
      dst->Value.Array.Value.Array = block;
      dst->Value.Array.Length = n;
      s = OpcUa_BuiltIn_CopyArray(type, src->Value.Array.Value.Array, block, n);
    }
  } else if (src->ArrayType == OpcUa_VariantArrayType_Matrix) {
    const OpcUa_VariantMatrixValue& m = src->Value.Matrix;
    OpcUa_Int32 n = matrixCount(m);
    if (m.NoOfDimensions > 0 && m.Dimensions) {
      auto* dims = static_cast<OpcUa_Int32*>(OpcUa_Memory_Alloc(
          static_cast<OpcUa_UInt32>(sizeof(OpcUa_Int32) * static_cast<std::size_t>(m.NoOfDimensions))));
      if (!dims) {
        std::memset(dst, 0, sizeof(*dst));
        return OpcUa_BadOutOfMemory;
      }
      std::memcpy(dims, m.Dimensions, sizeof(OpcUa_Int32) * static_cast<std::size_t>(m.NoOfDimensions));
      dst->Value.Matrix.Dimensions = dims;
      dst->Value.Matrix.NoOfDimensions = m.NoOfDimensions;
    }
    if (n > 0 && m.Value.Array) {
      void* block = OpcUa_BuiltIn_AllocArray(type, n);
      if (!block) {
        OpcUa_Memory_Free(dst->Value.Matrix.Dimensions);
        std::memset(dst, 0, sizeof(*dst));
        return OpcUa_BadOutOfMemory;
      }
      dst->Value.Matrix.Value.Array = block;
      s = OpcUa_BuiltIn_CopyArray(type, m.Value.Array, block, n);
    }
  } else if (heldByPointer(src->Datatype)) {
    const void* from = scalarAddress(src);
    if (from) {
      void* to = OpcUa_BuiltIn_AllocArray(type, 1);
      if (!to) {
        std::memset(dst, 0, sizeof(*dst));
        return OpcUa_BadOutOfMemory;
      }
      *reinterpret_cast<void**>(&dst->Value) = to;
      s = OpcUa_BuiltIn_CopyArray(type, from, to, 1);
    } else {
      dst->Datatype = OpcUaType_Null;
    }
  } else if (src->Datatype == OpcUaType_String) {
    s = OpcUa_String_CopyTo(&src->Value.String, &dst->Value.String);
  } else if (src->Datatype == OpcUaType_ByteString || src->Datatype == OpcUaType_XmlElement) {
    OpcUa_ByteString_Initialize(&dst->Value.ByteString);
    s = OpcUa_ByteString_CopyTo(&src->Value.ByteString, &dst->Value.ByteString);
  } else {
    dst->Value = src->Value;
  }
  return s;
}

OpcUa_Int32 OpcUa_Variant_ElementCount(const OpcUa_Variant* v) {
  if (!v) return 0;
  if (v->ArrayType == OpcUa_VariantArrayType_Array) return v->Value.Array.Length < 0 ? 0 : v->Value.Array.Length;
  if (v->ArrayType == OpcUa_VariantArrayType_Matrix) return matrixCount(v->Value.Matrix);
  return v->Datatype == OpcUaType_Null ? 0 : 1;
}

OpcUa_Int OpcUa_Variant_Compare(const OpcUa_Variant* a, const OpcUa_Variant* b) {
  if (a->Datatype != b->Datatype) return a->Datatype < b->Datatype ? -1 : 1;
  if (a->ArrayType != b->ArrayType) return a->ArrayType < b->ArrayType ? -1 : 1;
  auto type = static_cast<OpcUa_BuiltInType>(a->Datatype);
  if (type == OpcUaType_Null) return 0;
  if (a->ArrayType == OpcUa_VariantArrayType_Scalar) {
    const void* x = scalarAddress(a);
    const void* y = scalarAddress(b);
    if (!x || !y) return (x == y) ? 0 : (x ? 1 : -1);
    return OpcUa_BuiltIn_Compare(type, x, y);
  }
  const void* xa;
  const void* ya;
  if (a->ArrayType == OpcUa_VariantArrayType_Matrix) {
    const auto& ma = a->Value.Matrix;
    const auto& mb = b->Value.Matrix;
    if (ma.NoOfDimensions != mb.NoOfDimensions) return ma.NoOfDimensions < mb.NoOfDimensions ? -1 : 1;
    for (OpcUa_Int32 i = 0; i < ma.NoOfDimensions; ++i)
      if (ma.Dimensions[i] != mb.Dimensions[i]) return ma.Dimensions[i] < mb.Dimensions[i] ? -1 : 1;
    xa = ma.Value.Array;
    ya = mb.Value.Array;
  } else {
    xa = a->Value.Array.Value.Array;
    ya = b->Value.Array.Value.Array;
  }
  OpcUa_Int32 na = OpcUa_Variant_ElementCount(a), nb = OpcUa_Variant_ElementCount(b);
  if (na != nb) return na < nb ? -1 : 1;
  std::size_t sz = OpcUa_BuiltIn_Size(type);
  for (OpcUa_Int32 i = 0; i < na; ++i) {
    int r = OpcUa_BuiltIn_Compare(type, static_cast<const OpcUa_Byte*>(xa) + static_cast<std::size_t>(i) * sz,
                                  static_cast<const OpcUa_Byte*>(ya) + static_cast<std::size_t>(i) * sz);
    if (r) return r;
  }
  return 0;
}

OpcUa_Void OpcUa_DataValue_Initialize(OpcUa_DataValue* d) {
  if (d) std::memset(d, 0, sizeof(*d));
}
OpcUa_Void OpcUa_DataValue_Clear(OpcUa_DataValue* d) {
  if (!d) return;
  OpcUa_Variant_Clear(&d->Value);
  std::memset(d, 0, sizeof(*d));
}
OpcUa_StatusCode OpcUa_DataValue_CopyTo(const OpcUa_DataValue* src, OpcUa_DataValue* dst) {
  if (!src || !dst) return OpcUa_BadInvalidArgument;
  if (src == dst) return OpcUa_Good;
  OpcUa_StatusCode s = OpcUa_Variant_CopyTo(&src->Value, &dst->Value);
  dst->StatusCode = src->StatusCode;
  dst->SourceTimestamp = src->SourceTimestamp;
  dst->ServerTimestamp = src->ServerTimestamp;
  dst->SourcePicoseconds = src->SourcePicoseconds;
  dst->ServerPicoseconds = src->ServerPicoseconds;
  return s;
}
