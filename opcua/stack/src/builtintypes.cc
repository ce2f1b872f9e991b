// Initialise, clear, copy and compare of the built-in types.
#include "opcua/stack/opcua_builtintypes.h"

#include <chrono>
#include <cstdlib>
#include <cstring>

#include "opcua/stack/opcua_binarycodec.h"
#include "opcua/stack/opcua_encodeable.h"
#include "stack_internal.h"

OpcUa_Void* OpcUa_Memory_Alloc(OpcUa_UInt32 size) { return std::malloc(size == 0 ? 1 : size); }
OpcUa_Void* OpcUa_Memory_ReAlloc(OpcUa_Void* p, OpcUa_UInt32 size) { return std::realloc(p, size == 0 ? 1 : size); }
OpcUa_Void OpcUa_Memory_Free(OpcUa_Void* p) { std::free(p); }

namespace {
template <typename T>
int cmp(const T& a, const T& b) {
  return a < b ? -1 : (b < a ? 1 : 0);
}
int cmpBytes(const void* a, OpcUa_Int32 la, const void* b, OpcUa_Int32 lb) {
  OpcUa_Int32 n = la < lb ? la : lb;
  if (n > 0) {
    int r = std::memcmp(a, b, static_cast<std::size_t>(n));
    if (r != 0) return r < 0 ? -1 : 1;
  }
  return cmp(la, lb);
}
}  // namespace

// ---------------------------------------------------------------- String
OpcUa_Void OpcUa_String_Initialize(OpcUa_String* s) {
  if (!s) return;
  s->Length = 0;
  s->Data = nullptr;
}
OpcUa_Void OpcUa_String_Clear(OpcUa_String* s) {
  if (!s) return;
  OpcUa_Memory_Free(s->Data);
  s->Length = 0;
  s->Data = nullptr;
}
OpcUa_StatusCode OpcUa_String_SetCopy(OpcUa_String* s, const OpcUa_CharA* data, OpcUa_Int32 len) {
  if (!s) return OpcUa_BadInvalidArgument;
  OpcUa_String_Clear(s);
  if (!data || len < 0) return OpcUa_Good;
  auto* p = static_cast<OpcUa_CharA*>(OpcUa_Memory_Alloc(static_cast<OpcUa_UInt32>(len) + 1));
  if (!p) return OpcUa_BadOutOfMemory;
  if (len) std::memcpy(p, data, static_cast<std::size_t>(len));
  p[len] = 0;
  s->Data = p;
  s->Length = len;
  return OpcUa_Good;
}
OpcUa_StatusCode OpcUa_String_AttachCopy(OpcUa_String* s, const OpcUa_CharA* text) {
  if (!text) {
    OpcUa_String_Clear(s);
    return OpcUa_Good;
  }
  std::size_t n = std::strlen(text);
  if (n > static_cast<std::size_t>(OpcUa_Int32_Max)) return OpcUa_BadOutOfRange;
  return OpcUa_String_SetCopy(s, text, static_cast<OpcUa_Int32>(n));
}
OpcUa_StatusCode OpcUa_String_CopyTo(const OpcUa_String* src, OpcUa_String* dst) {
  if (!src || !dst) return OpcUa_BadInvalidArgument;
  if (src == dst) return OpcUa_Good;
  return OpcUa_String_SetCopy(dst, src->Data, src->Data ? src->Length : -1);
}
OpcUa_UInt32 OpcUa_String_StrLen(const OpcUa_String* s) {
  return (s && s->Data && s->Length > 0) ? static_cast<OpcUa_UInt32>(s->Length) : 0;
}
const OpcUa_CharA* OpcUa_String_GetRawString(const OpcUa_String* s) { return (s && s->Data) ? s->Data : ""; }
OpcUa_Boolean OpcUa_String_IsNull(const OpcUa_String* s) { return (!s || !s->Data) ? OpcUa_True : OpcUa_False; }
OpcUa_Boolean OpcUa_String_IsEmpty(const OpcUa_String* s) { return OpcUa_String_StrLen(s) == 0; }
OpcUa_Int OpcUa_String_Compare(const OpcUa_String* a, const OpcUa_String* b) {
  bool an = OpcUa_String_IsNull(a), bn = OpcUa_String_IsNull(b);
  if (an || bn) return an == bn ? 0 : (an ? -1 : 1);
  return cmpBytes(a->Data, a->Length, b->Data, b->Length);
}

// ---------------------------------------------------------------- ByteString
OpcUa_Void OpcUa_ByteString_Initialize(OpcUa_ByteString* b) {
  if (!b) return;
  b->Length = -1;
  b->Data = nullptr;
}
OpcUa_Void OpcUa_ByteString_Clear(OpcUa_ByteString* b) {
  if (!b) return;
  OpcUa_Memory_Free(b->Data);
  b->Length = -1;
  b->Data = nullptr;
}
OpcUa_StatusCode OpcUa_ByteString_SetCopy(OpcUa_ByteString* b, const OpcUa_Byte* data, OpcUa_Int32 len) {
  if (!b) return OpcUa_BadInvalidArgument;
  OpcUa_ByteString_Clear(b);
  if (len < 0 || (!data && len > 0)) return OpcUa_Good;
  auto* p = static_cast<OpcUa_Byte*>(OpcUa_Memory_Alloc(static_cast<OpcUa_UInt32>(len)));
  if (!p) return OpcUa_BadOutOfMemory;
  if (len) std::memcpy(p, data, static_cast<std::size_t>(len));
  b->Data = p;
  b->Length = len;
  return OpcUa_Good;
}
OpcUa_StatusCode OpcUa_ByteString_CopyTo(const OpcUa_ByteString* src, OpcUa_ByteString* dst) {
  if (!src || !dst) return OpcUa_BadInvalidArgument;
  if (src == dst) return OpcUa_Good;
  if (!src->Data) {
    OpcUa_ByteString_Clear(dst);
    return OpcUa_Good;
  }
  return OpcUa_ByteString_SetCopy(dst, src->Data, src->Length < 0 ? 0 : src->Length);
}
OpcUa_Boolean OpcUa_ByteString_IsNull(const OpcUa_ByteString* b) { return (!b || !b->Data) ? OpcUa_True : OpcUa_False; }
OpcUa_Int OpcUa_ByteString_Compare(const OpcUa_ByteString* a, const OpcUa_ByteString* b) {
  bool an = OpcUa_ByteString_IsNull(a), bn = OpcUa_ByteString_IsNull(b);
  if (an || bn) return an == bn ? 0 : (an ? -1 : 1);
  return cmpBytes(a->Data, a->Length, b->Data, b->Length);
}

// ---------------------------------------------------------------- DateTime
OpcUa_Void OpcUa_DateTime_Initialize(OpcUa_DateTime* d) {
  if (d) d->dwLowDateTime = d->dwHighDateTime = 0;
}
OpcUa_Int64 OpcUa_DateTime_ToInt64(const OpcUa_DateTime* d) {
  if (!d) return 0;
  return static_cast<OpcUa_Int64>((static_cast<OpcUa_UInt64>(d->dwHighDateTime) << 32) | d->dwLowDateTime);
}
OpcUa_DateTime OpcUa_DateTime_FromInt64(OpcUa_Int64 ticks) {
  OpcUa_DateTime d;
  auto u = static_cast<OpcUa_UInt64>(ticks);
  d.dwLowDateTime = static_cast<OpcUa_UInt32>(u & 0xFFFFFFFFu);
  d.dwHighDateTime = static_cast<OpcUa_UInt32>(u >> 32);
  return d;
}
OpcUa_DateTime OpcUa_DateTime_UtcNow() {
  using namespace std::chrono;
  // 100-ns ticks between 1601-01-01 and 1970-01-01.
  constexpr OpcUa_Int64 kEpochDelta = 116444736000000000LL;
  auto ns = duration_cast<nanoseconds>(system_clock::now().time_since_epoch()).count();
  return OpcUa_DateTime_FromInt64(kEpochDelta + ns / 100);
}
OpcUa_Boolean OpcUa_DateTime_IsNull(const OpcUa_DateTime* d) {
  return (!d || (d->dwLowDateTime == 0 && d->dwHighDateTime == 0)) ? OpcUa_True : OpcUa_False;
}
OpcUa_Int OpcUa_DateTime_Compare(const OpcUa_DateTime* a, const OpcUa_DateTime* b) {
  return cmp(OpcUa_DateTime_ToInt64(a), OpcUa_DateTime_ToInt64(b));
}

// ---------------------------------------------------------------- Guid
OpcUa_Void OpcUa_Guid_Initialize(OpcUa_Guid* g) {
  if (g) std::memset(g, 0, sizeof(*g));
}
OpcUa_Boolean OpcUa_Guid_IsNull(const OpcUa_Guid* g) {
  static const OpcUa_Guid zero{};
  return (!g || std::memcmp(g, &zero, sizeof(zero)) == 0) ? OpcUa_True : OpcUa_False;
}
OpcUa_Int OpcUa_Guid_Compare(const OpcUa_Guid* a, const OpcUa_Guid* b) {
  if (int r = cmp(a->Data1, b->Data1)) return r;
  if (int r = cmp(a->Data2, b->Data2)) return r;
  if (int r = cmp(a->Data3, b->Data3)) return r;
  int r = std::memcmp(a->Data4, b->Data4, 8);
  return r < 0 ? -1 : (r > 0 ? 1 : 0);
}
OpcUa_StatusCode OpcUa_Guid_CopyTo(const OpcUa_Guid* src, OpcUa_Guid* dst) {
  if (!src || !dst) return OpcUa_BadInvalidArgument;
  *dst = *src;
  return OpcUa_Good;
}

// ---------------------------------------------------------------- NodeId
OpcUa_Void OpcUa_NodeId_Initialize(OpcUa_NodeId* n) {
  if (n) std::memset(n, 0, sizeof(*n));
}
OpcUa_Void OpcUa_NodeId_Clear(OpcUa_NodeId* n) {
  if (!n) return;
  switch (n->IdentifierType) {
    case OpcUa_IdentifierType_String: OpcUa_String_Clear(&n->Identifier.String); break;
    case OpcUa_IdentifierType_Guid: OpcUa_Memory_Free(n->Identifier.Guid); break;
    case OpcUa_IdentifierType_Opaque: OpcUa_ByteString_Clear(&n->Identifier.ByteString); break;
    default: break;
  }
  std::memset(n, 0, sizeof(*n));
}
OpcUa_StatusCode OpcUa_NodeId_CopyTo(const OpcUa_NodeId* src, OpcUa_NodeId* dst) {
  if (!src || !dst) return OpcUa_BadInvalidArgument;
  if (src == dst) return OpcUa_Good;
  OpcUa_NodeId_Clear(dst);
  dst->IdentifierType = src->IdentifierType;
  dst->NamespaceIndex = src->NamespaceIndex;
  switch (src->IdentifierType) {
    case OpcUa_IdentifierType_Numeric: dst->Identifier.Numeric = src->Identifier.Numeric; return OpcUa_Good;
    case OpcUa_IdentifierType_String:
      OpcUa_String_Initialize(&dst->Identifier.String);
      return OpcUa_String_CopyTo(&src->Identifier.String, &dst->Identifier.String);
    case OpcUa_IdentifierType_Guid:
      if (!src->Identifier.Guid) return OpcUa_Good;
      dst->Identifier.Guid = static_cast<OpcUa_Guid*>(OpcUa_Memory_Alloc(sizeof(OpcUa_Guid)));
      if (!dst->Identifier.Guid) return OpcUa_BadOutOfMemory;
      *dst->Identifier.Guid = *src->Identifier.Guid;
      return OpcUa_Good;
    case OpcUa_IdentifierType_Opaque:
      OpcUa_ByteString_Initialize(&dst->Identifier.ByteString);
      return OpcUa_ByteString_CopyTo(&src->Identifier.ByteString, &dst->Identifier.ByteString);
    default: return OpcUa_BadNodeIdInvalid;
  }
}
OpcUa_Boolean OpcUa_NodeId_IsNull(const OpcUa_NodeId* n) {
  if (!n) return OpcUa_True;
  if (n->NamespaceIndex != 0) return OpcUa_False;
  switch (n->IdentifierType) {
    case OpcUa_IdentifierType_Numeric: return n->Identifier.Numeric == 0;
    case OpcUa_IdentifierType_String: return OpcUa_String_IsEmpty(&n->Identifier.String);
    case OpcUa_IdentifierType_Guid: return OpcUa_Guid_IsNull(n->Identifier.Guid);
    case OpcUa_IdentifierType_Opaque: return n->Identifier.ByteString.Length <= 0;
    default: return OpcUa_False;
  }
}
OpcUa_Int OpcUa_NodeId_Compare(const OpcUa_NodeId* a, const OpcUa_NodeId* b) {
  if (int r = cmp(a->NamespaceIndex, b->NamespaceIndex)) return r;
  if (int r = cmp(a->IdentifierType, b->IdentifierType)) return r;
  switch (a->IdentifierType) {
    case OpcUa_IdentifierType_Numeric: return cmp(a->Identifier.Numeric, b->Identifier.Numeric);
    case OpcUa_IdentifierType_String: return OpcUa_String_Compare(&a->Identifier.String, &b->Identifier.String);
    case OpcUa_IdentifierType_Guid: {
      OpcUa_Guid z{};
      return OpcUa_Guid_Compare(a->Identifier.Guid ? a->Identifier.Guid : &z,
                                b->Identifier.Guid ? b->Identifier.Guid : &z);
    }
    case OpcUa_IdentifierType_Opaque:
      return OpcUa_ByteString_Compare(&a->Identifier.ByteString, &b->Identifier.ByteString);
    default: return 0;
  }
}
OpcUa_UInt32 OpcUa_NodeId_Hash(const OpcUa_NodeId* n) {
  // FNV-1a over namespace, kind and identifier bytes.
  OpcUa_UInt32 h = 2166136261u;
  auto mix = [&h](const void* p, std::size_t len) {
    auto* b = static_cast<const OpcUa_Byte*>(p);
    for (std::size_t i = 0; i < len; ++i) h = (h ^ b[i]) * 16777619u;
  };
  mix(&n->NamespaceIndex, 2);
  mix(&n->IdentifierType, 2);
  switch (n->IdentifierType) {
    case OpcUa_IdentifierType_Numeric: mix(&n->Identifier.Numeric, 4); break;
    case OpcUa_IdentifierType_String:
      if (n->Identifier.String.Data) mix(n->Identifier.String.Data, OpcUa_String_StrLen(&n->Identifier.String));
      break;
    case OpcUa_IdentifierType_Guid:
      if (n->Identifier.Guid) mix(n->Identifier.Guid, sizeof(OpcUa_Guid));
      break;
    case OpcUa_IdentifierType_Opaque:
      if (n->Identifier.ByteString.Data && n->Identifier.ByteString.Length > 0)
        mix(n->Identifier.ByteString.Data, static_cast<std::size_t>(n->Identifier.ByteString.Length));
      break;
    default: break;
  }
  return h;
}

// ---------------------------------------------------------------- ExpandedNodeId
OpcUa_Void OpcUa_ExpandedNodeId_Initialize(OpcUa_ExpandedNodeId* n) {
  if (n) std::memset(n, 0, sizeof(*n));
}
OpcUa_Void OpcUa_ExpandedNodeId_Clear(OpcUa_ExpandedNodeId* n) {
  if (!n) return;
  OpcUa_NodeId_Clear(&n->NodeId);
  OpcUa_String_Clear(&n->NamespaceUri);
  n->ServerIndex = 0;
}
OpcUa_StatusCode OpcUa_ExpandedNodeId_CopyTo(const OpcUa_ExpandedNodeId* src, OpcUa_ExpandedNodeId* dst) {
  if (!src || !dst) return OpcUa_BadInvalidArgument;
  if (src == dst) return OpcUa_Good;
  OpcUa_StatusCode s = OpcUa_NodeId_CopyTo(&src->NodeId, &dst->NodeId);
  if (OpcUa_IsBad(s)) return s;
  dst->ServerIndex = src->ServerIndex;
  return OpcUa_String_CopyTo(&src->NamespaceUri, &dst->NamespaceUri);
}
OpcUa_Boolean OpcUa_ExpandedNodeId_IsNull(const OpcUa_ExpandedNodeId* n) {
  return (!n || (OpcUa_NodeId_IsNull(&n->NodeId) && OpcUa_String_IsEmpty(&n->NamespaceUri) && n->ServerIndex == 0))
             ? OpcUa_True
             : OpcUa_False;
}
OpcUa_Int OpcUa_ExpandedNodeId_Compare(const OpcUa_ExpandedNodeId* a, const OpcUa_ExpandedNodeId* b) {
  if (int r = cmp(a->ServerIndex, b->ServerIndex)) return r;
  if (int r = OpcUa_String_Compare(&a->NamespaceUri, &b->NamespaceUri)) return r;
  return OpcUa_NodeId_Compare(&a->NodeId, &b->NodeId);
}

// ---------------------------------------------------------------- QualifiedName
OpcUa_Void OpcUa_QualifiedName_Initialize(OpcUa_QualifiedName* q) {
  if (q) std::memset(q, 0, sizeof(*q));
}
OpcUa_Void OpcUa_QualifiedName_Clear(OpcUa_QualifiedName* q) {
  if (!q) return;
  OpcUa_String_Clear(&q->Name);
  q->NamespaceIndex = 0;
}
OpcUa_StatusCode OpcUa_QualifiedName_CopyTo(const OpcUa_QualifiedName* src, OpcUa_QualifiedName* dst) {
  if (!src || !dst) return OpcUa_BadInvalidArgument;
  if (src == dst) return OpcUa_Good;
  dst->NamespaceIndex = src->NamespaceIndex;
  return OpcUa_String_CopyTo(&src->Name, &dst->Name);
}
OpcUa_Int OpcUa_QualifiedName_Compare(const OpcUa_QualifiedName* a, const OpcUa_QualifiedName* b) {
  if (int r = cmp(a->NamespaceIndex, b->NamespaceIndex)) return r;
  return OpcUa_String_Compare(&a->Name, &b->Name);
}

// ---------------------------------------------------------------- LocalizedText
OpcUa_Void OpcUa_LocalizedText_Initialize(OpcUa_LocalizedText* t) {
  if (t) std::memset(t, 0, sizeof(*t));
}
OpcUa_Void OpcUa_LocalizedText_Clear(OpcUa_LocalizedText* t) {
  if (!t) return;
  OpcUa_String_Clear(&t->Locale);
  OpcUa_String_Clear(&t->Text);
}
OpcUa_StatusCode OpcUa_LocalizedText_CopyTo(const OpcUa_LocalizedText* src, OpcUa_LocalizedText* dst) {
  if (!src || !dst) return OpcUa_BadInvalidArgument;
  if (src == dst) return OpcUa_Good;
  OpcUa_StatusCode s = OpcUa_String_CopyTo(&src->Locale, &dst->Locale);
  if (OpcUa_IsBad(s)) return s;
  return OpcUa_String_CopyTo(&src->Text, &dst->Text);
}
OpcUa_Int OpcUa_LocalizedText_Compare(const OpcUa_LocalizedText* a, const OpcUa_LocalizedText* b) {
  if (int r = OpcUa_String_Compare(&a->Locale, &b->Locale)) return r;
  return OpcUa_String_Compare(&a->Text, &b->Text);
}

// ---------------------------------------------------------------- ExtensionObject
OpcUa_Void OpcUa_ExtensionObject_Initialize(OpcUa_ExtensionObject* e) {
  if (!e) return;
  std::memset(e, 0, sizeof(*e));
}
OpcUa_Void OpcUa_ExtensionObject_Clear(OpcUa_ExtensionObject* e) {
  if (!e) return;
  OpcUa_ExpandedNodeId_Clear(&e->TypeId);
  switch (e->Encoding) {
    case OpcUa_ExtensionObjectEncoding_Binary: OpcUa_ByteString_Clear(&e->Body.Binary); break;
    case OpcUa_ExtensionObjectEncoding_Xml: OpcUa_ByteString_Clear(&e->Body.Xml); break;
    case OpcUa_ExtensionObjectEncoding_EncodeableObject:
      if (e->Body.EncodeableObject.Type && e->Body.EncodeableObject.Object)
        OpcUa_EncodeableObject_Delete(e->Body.EncodeableObject.Type, e->Body.EncodeableObject.Object);
      break;
    default: break;
  }
  std::memset(e, 0, sizeof(*e));
}
OpcUa_StatusCode OpcUa_ExtensionObject_CopyTo(const OpcUa_ExtensionObject* src, OpcUa_ExtensionObject* dst) {
  if (!src || !dst) return OpcUa_BadInvalidArgument;
  if (src == dst) return OpcUa_Good;
  OpcUa_ExtensionObject_Clear(dst);
  OpcUa_StatusCode s = OpcUa_ExpandedNodeId_CopyTo(&src->TypeId, &dst->TypeId);
  if (OpcUa_IsBad(s)) return s;
  dst->Encoding = src->Encoding;
  dst->BodySize = src->BodySize;
  switch (src->Encoding) {
    case OpcUa_ExtensionObjectEncoding_Binary:
      OpcUa_ByteString_Initialize(&dst->Body.Binary);
      return OpcUa_ByteString_CopyTo(&src->Body.Binary, &dst->Body.Binary);
    case OpcUa_ExtensionObjectEncoding_Xml:
      OpcUa_ByteString_Initialize(&dst->Body.Xml);
      return OpcUa_ByteString_CopyTo(&src->Body.Xml, &dst->Body.Xml);
    case OpcUa_ExtensionObjectEncoding_EncodeableObject: {
      const OpcUa_EncodeableType* type = src->Body.EncodeableObject.Type;
      if (!type || !src->Body.EncodeableObject.Object) {
        dst->Encoding = OpcUa_ExtensionObjectEncoding_None;
        return OpcUa_Good;
      }
      void* obj = OpcUa_EncodeableObject_Create(type);
      if (!obj) return OpcUa_BadOutOfMemory;
      dst->Body.EncodeableObject.Type = type;
      dst->Body.EncodeableObject.Object = obj;
      return OpcUa_EncodeableObject_CopyTo(type, src->Body.EncodeableObject.Object, obj);
    }
    default: return OpcUa_Good;
  }
}
OpcUa_StatusCode OpcUa_ExtensionObject_CreateFromType(OpcUa_ExtensionObject* e, const OpcUa_EncodeableType* type,
                                                      OpcUa_Void** object) {
  if (!e || !type) return OpcUa_BadInvalidArgument;
  OpcUa_ExtensionObject_Clear(e);
  void* obj = OpcUa_EncodeableObject_Create(type);
  if (!obj) return OpcUa_BadOutOfMemory;
  e->Encoding = OpcUa_ExtensionObjectEncoding_EncodeableObject;
  e->Body.EncodeableObject.Type = type;
  e->Body.EncodeableObject.Object = obj;
  e->TypeId.NodeId.IdentifierType = OpcUa_IdentifierType_Numeric;
  e->TypeId.NodeId.Identifier.Numeric = type->BinaryEncodingTypeId;
  if (type->NamespaceUri) OpcUa_String_AttachCopy(&e->TypeId.NamespaceUri, type->NamespaceUri);
  if (object) *object = obj;
  return OpcUa_Good;
}
OpcUa_Int OpcUa_ExtensionObject_Compare(const OpcUa_ExtensionObject* a, const OpcUa_ExtensionObject* b) {
  std::vector<OpcUa_Byte> ea, eb;
  UaStack::Encoder encA(ea), encB(eb);
  encA.writeExtensionObject(*a);
  encB.writeExtensionObject(*b);
  return cmpBytes(ea.data(), static_cast<OpcUa_Int32>(ea.size()), eb.data(), static_cast<OpcUa_Int32>(eb.size()));
}

// ---------------------------------------------------------------- DiagnosticInfo
OpcUa_Void OpcUa_DiagnosticInfo_Initialize(OpcUa_DiagnosticInfo* d) {
  if (!d) return;
  std::memset(d, 0, sizeof(*d));
  d->SymbolicId = d->NamespaceUri = d->Locale = d->LocalizedText = -1;
}
OpcUa_Void OpcUa_DiagnosticInfo_Clear(OpcUa_DiagnosticInfo* d) {
  if (!d) return;
  // Iterative, so a long chain of inner infos cannot exhaust the stack.
  OpcUa_DiagnosticInfo* inner = d->InnerDiagnosticInfo;
  while (inner) {
    OpcUa_DiagnosticInfo* next = inner->InnerDiagnosticInfo;
    OpcUa_String_Clear(&inner->AdditionalInfo);
    OpcUa_Memory_Free(inner);
    inner = next;
  }
  OpcUa_String_Clear(&d->AdditionalInfo);
  OpcUa_DiagnosticInfo_Initialize(d);
}
OpcUa_StatusCode OpcUa_DiagnosticInfo_CopyTo(const OpcUa_DiagnosticInfo* src, OpcUa_DiagnosticInfo* dst) {
  if (!src || !dst) return OpcUa_BadInvalidArgument;
  if (src == dst) return OpcUa_Good;
  OpcUa_DiagnosticInfo_Clear(dst);
  OpcUa_DiagnosticInfo* to = dst;
  for (const OpcUa_DiagnosticInfo* from = src; from; from = from->InnerDiagnosticInfo) {
    to->SymbolicId = from->SymbolicId;
    to->NamespaceUri = from->NamespaceUri;
    to->Locale = from->Locale;
    to->LocalizedText = from->LocalizedText;
    to->InnerStatusCode = from->InnerStatusCode;
    OpcUa_StatusCode s = OpcUa_String_CopyTo(&from->AdditionalInfo, &to->AdditionalInfo);
    if (OpcUa_IsBad(s)) return s;
    if (from->InnerDiagnosticInfo) {
      auto* next = static_cast<OpcUa_DiagnosticInfo*>(OpcUa_Memory_Alloc(sizeof(OpcUa_DiagnosticInfo)));
      if (!next) return OpcUa_BadOutOfMemory;
      OpcUa_DiagnosticInfo_Initialize(next);
      to->InnerDiagnosticInfo = next;
      to = next;
    }
  }
  return OpcUa_Good;
}
OpcUa_Boolean OpcUa_DiagnosticInfo_IsEmpty(const OpcUa_DiagnosticInfo* d) {
  if (!d) return OpcUa_True;
  return d->SymbolicId == -1 && d->NamespaceUri == -1 && d->Locale == -1 && d->LocalizedText == -1 &&
         OpcUa_String_IsNull(&d->AdditionalInfo) && d->InnerStatusCode == 0 && !d->InnerDiagnosticInfo;
}

// ---------------------------------------------------------------- generic built-in helpers
OpcUa_UInt32 OpcUa_BuiltIn_Size(OpcUa_BuiltInType type) {
  switch (type) {
    case OpcUaType_Boolean: return sizeof(OpcUa_Boolean);
    case OpcUaType_SByte: return sizeof(OpcUa_SByte);
    case OpcUaType_Byte: return sizeof(OpcUa_Byte);
    case OpcUaType_Int16: return sizeof(OpcUa_Int16);
    case OpcUaType_UInt16: return sizeof(OpcUa_UInt16);
    case OpcUaType_Int32: return sizeof(OpcUa_Int32);
    case OpcUaType_UInt32: return sizeof(OpcUa_UInt32);
    case OpcUaType_Int64: return sizeof(OpcUa_Int64);
    case OpcUaType_UInt64: return sizeof(OpcUa_UInt64);
    case OpcUaType_Float: return sizeof(OpcUa_Float);
    case OpcUaType_Double: return sizeof(OpcUa_Double);
    case OpcUaType_String: return sizeof(OpcUa_String);
    case OpcUaType_DateTime: return sizeof(OpcUa_DateTime);
    case OpcUaType_Guid: return sizeof(OpcUa_Guid);
    case OpcUaType_ByteString: return sizeof(OpcUa_ByteString);
    case OpcUaType_XmlElement: return sizeof(OpcUa_XmlElement);
    case OpcUaType_NodeId: return sizeof(OpcUa_NodeId);
    case OpcUaType_ExpandedNodeId: return sizeof(OpcUa_ExpandedNodeId);
    case OpcUaType_StatusCode: return sizeof(OpcUa_StatusCode);
    case OpcUaType_QualifiedName: return sizeof(OpcUa_QualifiedName);
    case OpcUaType_LocalizedText: return sizeof(OpcUa_LocalizedText);
    case OpcUaType_ExtensionObject: return sizeof(OpcUa_ExtensionObject);
    case OpcUaType_DataValue: return sizeof(OpcUa_DataValue);
    case OpcUaType_Variant: return sizeof(OpcUa_Variant);
    case OpcUaType_DiagnosticInfo: return sizeof(OpcUa_DiagnosticInfo);
    default: return 0;
  }
}

OpcUa_Void OpcUa_BuiltIn_InitializeArray(OpcUa_BuiltInType type, OpcUa_Void* values, OpcUa_Int32 count) {
  if (!values || count <= 0) return;
  std::size_t sz = OpcUa_BuiltIn_Size(type);
  std::memset(values, 0, sz * static_cast<std::size_t>(count));
  auto* p = static_cast<OpcUa_Byte*>(values);
  if (type == OpcUaType_ByteString || type == OpcUaType_XmlElement) {
    for (OpcUa_Int32 i = 0; i < count; ++i)
      OpcUa_ByteString_Initialize(reinterpret_cast<OpcUa_ByteString*>(p + i * sz));
  } else if (type == OpcUaType_DiagnosticInfo) {
    for (OpcUa_Int32 i = 0; i < count; ++i)
      OpcUa_DiagnosticInfo_Initialize(reinterpret_cast<OpcUa_DiagnosticInfo*>(p + i * sz));
  }
}

namespace UaStackInternal {

bool builtInOwnsMemory(OpcUa_Byte type) {
  switch (type) {
    case OpcUaType_String:
    case OpcUaType_ByteString:
    case OpcUaType_XmlElement:
    case OpcUaType_NodeId:
    case OpcUaType_ExpandedNodeId:
    case OpcUaType_QualifiedName:
    case OpcUaType_LocalizedText:
    case OpcUaType_ExtensionObject:
    case OpcUaType_DataValue:
    case OpcUaType_Variant:
    case OpcUaType_DiagnosticInfo: return true;
    default: return false;
  }
}

}  // namespace UaStackInternal

OpcUa_Void OpcUa_BuiltIn_ClearArray(OpcUa_BuiltInType type, OpcUa_Void* values, OpcUa_Int32 count) {
  if (!values || count <= 0) return;
  std::size_t sz = OpcUa_BuiltIn_Size(type);
  auto* p = static_cast<OpcUa_Byte*>(values);
  if (!UaStackInternal::builtInOwnsMemory(type)) {
    // Nothing to free: the values become zero at once.
    std::memset(values, 0, sz * static_cast<std::size_t>(count));
    return;
  }
  for (OpcUa_Int32 i = 0; i < count; ++i) {
    void* e = p + static_cast<std::size_t>(i) * sz;
    switch (type) {
      case OpcUaType_String: OpcUa_String_Clear(static_cast<OpcUa_String*>(e)); break;
      case OpcUaType_ByteString:
      case OpcUaType_XmlElement: OpcUa_ByteString_Clear(static_cast<OpcUa_ByteString*>(e)); break;
      case OpcUaType_NodeId: OpcUa_NodeId_Clear(static_cast<OpcUa_NodeId*>(e)); break;
      case OpcUaType_ExpandedNodeId: OpcUa_ExpandedNodeId_Clear(static_cast<OpcUa_ExpandedNodeId*>(e)); break;
      case OpcUaType_QualifiedName: OpcUa_QualifiedName_Clear(static_cast<OpcUa_QualifiedName*>(e)); break;
      case OpcUaType_LocalizedText: OpcUa_LocalizedText_Clear(static_cast<OpcUa_LocalizedText*>(e)); break;
      case OpcUaType_ExtensionObject: OpcUa_ExtensionObject_Clear(static_cast<OpcUa_ExtensionObject*>(e)); break;
      case OpcUaType_DataValue: OpcUa_DataValue_Clear(static_cast<OpcUa_DataValue*>(e)); break;
      case OpcUaType_Variant: OpcUa_Variant_Clear(static_cast<OpcUa_Variant*>(e)); break;
      case OpcUaType_DiagnosticInfo: OpcUa_DiagnosticInfo_Clear(static_cast<OpcUa_DiagnosticInfo*>(e)); break;
      default: std::memset(e, 0, sz); break;
    }
  }
}

OpcUa_Void* OpcUa_BuiltIn_AllocArray(OpcUa_BuiltInType type, OpcUa_Int32 count) {
  std::size_t sz = OpcUa_BuiltIn_Size(type);
  if (count <= 0 || sz == 0) return nullptr;
  std::size_t total = sz * static_cast<std::size_t>(count);
  if (total > 0xFFFFFFFFu) return nullptr;
  void* p = OpcUa_Memory_Alloc(static_cast<OpcUa_UInt32>(total));
  if (p) OpcUa_BuiltIn_InitializeArray(type, p, count);
  return p;
}

OpcUa_Void OpcUa_BuiltIn_FreeArray(OpcUa_BuiltInType type, OpcUa_Void* values, OpcUa_Int32 count) {
  if (!values) return;
  OpcUa_BuiltIn_ClearArray(type, values, count);
  OpcUa_Memory_Free(values);
}

OpcUa_StatusCode OpcUa_BuiltIn_CopyArray(OpcUa_BuiltInType type, const OpcUa_Void* src, OpcUa_Void* dst,
                                         OpcUa_Int32 count) {
  if (count <= 0) return OpcUa_Good;
  if (!src || !dst) return OpcUa_BadInvalidArgument;
  std::size_t sz = OpcUa_BuiltIn_Size(type);
  auto* s = static_cast<const OpcUa_Byte*>(src);
  auto* d = static_cast<OpcUa_Byte*>(dst);
  for (OpcUa_Int32 i = 0; i < count; ++i) {
    const void* a = s + static_cast<std::size_t>(i) * sz;
    void* b = d + static_cast<std::size_t>(i) * sz;
    OpcUa_StatusCode st = OpcUa_Good;
    switch (type) {
      case OpcUaType_String:
        st = OpcUa_String_CopyTo(static_cast<const OpcUa_String*>(a), static_cast<OpcUa_String*>(b));
        break;
      case OpcUaType_ByteString:
      case OpcUaType_XmlElement:
        st = OpcUa_ByteString_CopyTo(static_cast<const OpcUa_ByteString*>(a), static_cast<OpcUa_ByteString*>(b));
        break;
      case OpcUaType_NodeId:
        st = OpcUa_NodeId_CopyTo(static_cast<const OpcUa_NodeId*>(a), static_cast<OpcUa_NodeId*>(b));
        break;
      case OpcUaType_ExpandedNodeId:
        st = OpcUa_ExpandedNodeId_CopyTo(static_cast<const OpcUa_ExpandedNodeId*>(a),
                                         static_cast<OpcUa_ExpandedNodeId*>(b));
        break;
      case OpcUaType_QualifiedName:
        st = OpcUa_QualifiedName_CopyTo(static_cast<const OpcUa_QualifiedName*>(a),
                                        static_cast<OpcUa_QualifiedName*>(b));
        break;
      case OpcUaType_LocalizedText:
        st = OpcUa_LocalizedText_CopyTo(static_cast<const OpcUa_LocalizedText*>(a),
                                        static_cast<OpcUa_LocalizedText*>(b));
        break;
      case OpcUaType_ExtensionObject:
        st = OpcUa_ExtensionObject_CopyTo(static_cast<const OpcUa_ExtensionObject*>(a),
                                          static_cast<OpcUa_ExtensionObject*>(b));
        break;
      case OpcUaType_DataValue:
        st = OpcUa_DataValue_CopyTo(static_cast<const OpcUa_DataValue*>(a), static_cast<OpcUa_DataValue*>(b));
        break;
      case OpcUaType_Variant:
        st = OpcUa_Variant_CopyTo(static_cast<const OpcUa_Variant*>(a), static_cast<OpcUa_Variant*>(b));
        break;
      case OpcUaType_DiagnosticInfo:
        st = OpcUa_DiagnosticInfo_CopyTo(static_cast<const OpcUa_DiagnosticInfo*>(a),
                                         static_cast<OpcUa_DiagnosticInfo*>(b));
        break;
      default: std::memcpy(b, a, sz); break;
    }
    if (OpcUa_IsBad(st)) return st;
  }
  return OpcUa_Good;
}

OpcUa_Int OpcUa_BuiltIn_Compare(OpcUa_BuiltInType type, const OpcUa_Void* a, const OpcUa_Void* b) {
  switch (type) {
    case OpcUaType_Boolean:
      return cmp(*static_cast<const OpcUa_Boolean*>(a) != 0, *static_cast<const OpcUa_Boolean*>(b) != 0);
    case OpcUaType_SByte: return cmp(*static_cast<const OpcUa_SByte*>(a), *static_cast<const OpcUa_SByte*>(b));
    case OpcUaType_Byte: return cmp(*static_cast<const OpcUa_Byte*>(a), *static_cast<const OpcUa_Byte*>(b));
    case OpcUaType_Int16: return cmp(*static_cast<const OpcUa_Int16*>(a), *static_cast<const OpcUa_Int16*>(b));
    case OpcUaType_UInt16: return cmp(*static_cast<const OpcUa_UInt16*>(a), *static_cast<const OpcUa_UInt16*>(b));
    case OpcUaType_Int32: return cmp(*static_cast<const OpcUa_Int32*>(a), *static_cast<const OpcUa_Int32*>(b));
    case OpcUaType_UInt32:
    case OpcUaType_StatusCode: return cmp(*static_cast<const OpcUa_UInt32*>(a), *static_cast<const OpcUa_UInt32*>(b));
    case OpcUaType_Int64: return cmp(*static_cast<const OpcUa_Int64*>(a), *static_cast<const OpcUa_Int64*>(b));
    case OpcUaType_UInt64: return cmp(*static_cast<const OpcUa_UInt64*>(a), *static_cast<const OpcUa_UInt64*>(b));
    case OpcUaType_Float: {
      // Bit-wise for equality so NaN equals itself; numeric order otherwise.
      if (std::memcmp(a, b, sizeof(OpcUa_Float)) == 0) return 0;
      int r = cmp(*static_cast<const OpcUa_Float*>(a), *static_cast<const OpcUa_Float*>(b));
      return r ? r : 1;
    }
    case OpcUaType_Double: {
      if (std::memcmp(a, b, sizeof(OpcUa_Double)) == 0) return 0;
      int r = cmp(*static_cast<const OpcUa_Double*>(a), *static_cast<const OpcUa_Double*>(b));
      return r ? r : 1;
    }
    case OpcUaType_String:
      return OpcUa_String_Compare(static_cast<const OpcUa_String*>(a), static_cast<const OpcUa_String*>(b));
    case OpcUaType_DateTime:
      return OpcUa_DateTime_Compare(static_cast<const OpcUa_DateTime*>(a), static_cast<const OpcUa_DateTime*>(b));
    case OpcUaType_Guid:
      return OpcUa_Guid_Compare(static_cast<const OpcUa_Guid*>(a), static_cast<const OpcUa_Guid*>(b));
    case OpcUaType_ByteString:
    case OpcUaType_XmlElement:
      return OpcUa_ByteString_Compare(static_cast<const OpcUa_ByteString*>(a), static_cast<const OpcUa_ByteString*>(b));
    case OpcUaType_NodeId:
      return OpcUa_NodeId_Compare(static_cast<const OpcUa_NodeId*>(a), static_cast<const OpcUa_NodeId*>(b));
    case OpcUaType_ExpandedNodeId:
      return OpcUa_ExpandedNodeId_Compare(static_cast<const OpcUa_ExpandedNodeId*>(a),
                                          static_cast<const OpcUa_ExpandedNodeId*>(b));
    case OpcUaType_QualifiedName:
      return OpcUa_QualifiedName_Compare(static_cast<const OpcUa_QualifiedName*>(a),
                                         static_cast<const OpcUa_QualifiedName*>(b));
    case OpcUaType_LocalizedText:
      return OpcUa_LocalizedText_Compare(static_cast<const OpcUa_LocalizedText*>(a),
                                         static_cast<const OpcUa_LocalizedText*>(b));
    case OpcUaType_ExtensionObject:
      return OpcUa_ExtensionObject_Compare(static_cast<const OpcUa_ExtensionObject*>(a),
                                           static_cast<const OpcUa_ExtensionObject*>(b));
    case OpcUaType_Variant:
      return OpcUa_Variant_Compare(static_cast<const OpcUa_Variant*>(a), static_cast<const OpcUa_Variant*>(b));
    case OpcUaType_DataValue: {
      auto* x = static_cast<const OpcUa_DataValue*>(a);
      auto* y = static_cast<const OpcUa_DataValue*>(b);
      if (int r = cmp(x->StatusCode, y->StatusCode)) return r;
      if (int r = OpcUa_DateTime_Compare(&x->SourceTimestamp, &y->SourceTimestamp)) return r;
      if (int r = OpcUa_DateTime_Compare(&x->ServerTimestamp, &y->ServerTimestamp)) return r;
      if (int r = cmp(x->SourcePicoseconds, y->SourcePicoseconds)) return r;
      if (int r = cmp(x->ServerPicoseconds, y->ServerPicoseconds)) return r;
      return OpcUa_Variant_Compare(&x->Value, &y->Value);
    }
    case OpcUaType_DiagnosticInfo: {
      std::vector<OpcUa_Byte> ea, eb;
      UaStack::Encoder encA(ea), encB(eb);
      encA.writeDiagnosticInfo(*static_cast<const OpcUa_DiagnosticInfo*>(a));
      encB.writeDiagnosticInfo(*static_cast<const OpcUa_DiagnosticInfo*>(b));
      return ea == eb ? 0 : (ea < eb ? -1 : 1);
    }
    default: return 0;
  }
}

const char* OpcUa_BuiltInType_Name(OpcUa_Byte type) {
  static const char* const names[] = {
      "Null",          "Boolean",         "SByte",      "Byte",    "Int16",          "UInt16",     "Int32",
      "UInt32",        "Int64",           "UInt64",     "Float",   "Double",         "String",     "DateTime",
      "Guid",          "ByteString",      "XmlElement", "NodeId",  "ExpandedNodeId", "StatusCode", "QualifiedName",
      "LocalizedText", "ExtensionObject", "DataValue",  "Variant", "DiagnosticInfo"};
  return type <= 25 ? names[type] : "Unknown";
}
