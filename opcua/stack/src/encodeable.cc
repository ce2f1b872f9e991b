// The field-table walker behind every structured type, and the type registry.
#include <atomic>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>

#include "opcua/stack/opcua_encodeable.h"
#include "stack_internal.h"

namespace {

OpcUa_Byte* fieldAt(OpcUa_Void* object, OpcUa_UInt32 offset) { return static_cast<OpcUa_Byte*>(object) + offset; }
const OpcUa_Byte* fieldAt(const OpcUa_Void* object, OpcUa_UInt32 offset) {
  return static_cast<const OpcUa_Byte*>(object) + offset;
}

std::size_t elementSize(const OpcUa_FieldDescriptor& f) {
  if (f.Kind == OpcUa_FieldKind_Structure) return f.FieldType->AllocationSize;
  if (f.Kind == OpcUa_FieldKind_Enum32) return sizeof(OpcUa_Int32);
  return OpcUa_BuiltIn_Size(static_cast<OpcUa_BuiltInType>(f.Kind));
}

// Initialises a value whose bytes are zero already: only the kinds whose
// initial state is not all zero bytes need more.
void initValue(const OpcUa_FieldDescriptor& f, void* p) {
  switch (f.Kind) {
    case OpcUa_FieldKind_Structure: OpcUa_EncodeableObject_Initialize(f.FieldType, p); break;
    case OpcUaType_ByteString:
    case OpcUaType_XmlElement: OpcUa_ByteString_Initialize(static_cast<OpcUa_ByteString*>(p)); break;
    case OpcUaType_DiagnosticInfo: OpcUa_DiagnosticInfo_Initialize(static_cast<OpcUa_DiagnosticInfo*>(p)); break;
    default: break;
  }
}

void clearFields(const OpcUa_EncodeableType* type, OpcUa_Void* object);

// Frees what count values own; their bytes are left as they are (the caller
// initialises or frees them).
void releaseValues(const OpcUa_FieldDescriptor& f, void* p, OpcUa_Int32 count) {
  if (f.Kind == OpcUa_FieldKind_Structure) {
    for (OpcUa_Int32 i = 0; i < count; ++i)
      clearFields(f.FieldType, static_cast<OpcUa_Byte*>(p) + static_cast<std::size_t>(i) * f.FieldType->AllocationSize);
  } else if (UaStackInternal::builtInOwnsMemory(f.Kind)) {
    OpcUa_BuiltIn_ClearArray(static_cast<OpcUa_BuiltInType>(f.Kind), p, count);
  }
}

// Frees what an object's fields own, leaving the object to be initialised or freed.
void clearFields(const OpcUa_EncodeableType* type, OpcUa_Void* object) {
  for (OpcUa_UInt32 i = 0; i < type->NoOfFields; ++i) {
    const OpcUa_FieldDescriptor& f = type->Fields[i];
    if (f.IsArray) {
      auto* count = reinterpret_cast<OpcUa_Int32*>(fieldAt(object, f.CountOffset));
      auto* block = reinterpret_cast<void**>(fieldAt(object, f.Offset));
      UaStackInternal::freeFieldArray(f, *block, *count);
      *block = nullptr;
      *count = 0;
    } else {
      releaseValues(f, fieldAt(object, f.Offset), 1);
    }
  }
}

}  // namespace

namespace UaStackInternal {

void* allocFieldArray(const OpcUa_FieldDescriptor& f, OpcUa_Int32 count) {
  if (count <= 0) return nullptr;
  std::size_t sz = elementSize(f);
  std::size_t total = sz * static_cast<std::size_t>(count);
  if (sz == 0 || total > 0xFFFFFFFFu) return nullptr;
  void* block = OpcUa_Memory_Alloc(static_cast<OpcUa_UInt32>(total));
  if (!block) return nullptr;
  std::memset(block, 0, total);
  for (OpcUa_Int32 i = 0; i < count; ++i)
    initValue(f, static_cast<OpcUa_Byte*>(block) + static_cast<std::size_t>(i) * sz);
  return block;
}

void freeFieldArray(const OpcUa_FieldDescriptor& f, void* block, OpcUa_Int32 count) {
  if (!block) return;
  releaseValues(f, block, count);
  OpcUa_Memory_Free(block);
}

std::size_t fieldElementSize(const OpcUa_FieldDescriptor& f) { return elementSize(f); }

}  // namespace UaStackInternal

OpcUa_Void OpcUa_EncodeableObject_Initialize(const OpcUa_EncodeableType* type, OpcUa_Void* object) {
  if (!type || !object) return;
  std::memset(object, 0, type->AllocationSize);
  for (OpcUa_UInt32 i = 0; i < type->NoOfFields; ++i) {
    const OpcUa_FieldDescriptor& f = type->Fields[i];
    if (!f.IsArray) initValue(f, fieldAt(object, f.Offset));
  }
}

OpcUa_Void OpcUa_EncodeableObject_Clear(const OpcUa_EncodeableType* type, OpcUa_Void* object) {
  if (!type || !object) return;
  clearFields(type, object);
  OpcUa_EncodeableObject_Initialize(type, object);
}

OpcUa_StatusCode OpcUa_EncodeableObject_CopyTo(const OpcUa_EncodeableType* type, const OpcUa_Void* src,
                                               OpcUa_Void* dst) {
  if (!type || !src || !dst) return OpcUa_BadInvalidArgument;
  if (src == dst) return OpcUa_Good;
  OpcUa_EncodeableObject_Clear(type, dst);
  for (OpcUa_UInt32 i = 0; i < type->NoOfFields; ++i) {
    const OpcUa_FieldDescriptor& f = type->Fields[i];
    std::size_t sz = elementSize(f);
    const void* from;
    void* to;
    OpcUa_Int32 n = 1;
    if (f.IsArray) {
      n = *reinterpret_cast<const OpcUa_Int32*>(fieldAt(src, f.CountOffset));
      from = *reinterpret_cast<void* const*>(fieldAt(src, f.Offset));
      if (n <= 0 || !from) continue;
      to = UaStackInternal::allocFieldArray(f, n);
      if (!to) return OpcUa_BadOutOfMemory;
      *reinterpret_cast<void**>(fieldAt(dst, f.Offset)) = to;
      *reinterpret_cast<OpcUa_Int32*>(fieldAt(dst, f.CountOffset)) = n;
    } else {
      from = fieldAt(src, f.Offset);
      to = fieldAt(dst, f.Offset);
    }
    for (OpcUa_Int32 k = 0; k < n; ++k) {
      const void* a = static_cast<const OpcUa_Byte*>(from) + static_cast<std::size_t>(k) * sz;
      void* b = static_cast<OpcUa_Byte*>(to) + static_cast<std::size_t>(k) * sz;
      OpcUa_StatusCode s;
      if (f.Kind == OpcUa_FieldKind_Structure)
        s = OpcUa_EncodeableObject_CopyTo(f.FieldType, a, b);
      else if (f.Kind == OpcUa_FieldKind_Enum32) {
        std::memcpy(b, a, sizeof(OpcUa_Int32));
        s = OpcUa_Good;
      } else
        s = OpcUa_BuiltIn_CopyArray(static_cast<OpcUa_BuiltInType>(f.Kind), a, b, 1);
      if (OpcUa_IsBad(s)) return s;
    }
  }
  return OpcUa_Good;
}

OpcUa_Void* OpcUa_EncodeableObject_Create(const OpcUa_EncodeableType* type) {
  if (!type) return nullptr;
  void* p = OpcUa_Memory_Alloc(type->AllocationSize);
  if (p) OpcUa_EncodeableObject_Initialize(type, p);
  return p;
}

OpcUa_Void OpcUa_EncodeableObject_Delete(const OpcUa_EncodeableType* type, OpcUa_Void* object) {
  if (!object) return;
  OpcUa_EncodeableObject_Clear(type, object);
  OpcUa_Memory_Free(object);
}

// ---------------------------------------------------------------- registry
namespace {

std::string normaliseUri(const char* uri) {
  if (!uri || std::strcmp(uri, "http://opcfoundation.org/UA/") == 0) return std::string();
  return uri;
}

struct Registry {
  std::mutex lock;
  std::map<std::pair<std::string, OpcUa_UInt32>, const OpcUa_EncodeableType*> byEncoding;
  std::map<std::pair<std::string, OpcUa_UInt32>, const OpcUa_EncodeableType*> byType;
  std::map<std::pair<std::string, OpcUa_UInt32>, const OpcUa_EncodeableType*> byXml;
  bool standardLoaded = false;

  void add(const OpcUa_EncodeableType* t) {
    std::string uri = normaliseUri(t->NamespaceUri);
    byEncoding[{uri, t->BinaryEncodingTypeId}] = t;
    byType[{uri, t->TypeId}] = t;
    if (t->XmlEncodingTypeId) byXml[{uri, t->XmlEncodingTypeId}] = t;
  }
  void loadStandard() {
    if (standardLoaded) return;
    standardLoaded = true;
    std::size_t n = 0;
    const OpcUa_EncodeableType* const* all = UaStackInternal::standardTypes(&n);
    for (std::size_t i = 0; i < n; ++i) add(all[i]);
  }
};

Registry& registry() {
  static Registry r;
  return r;
}

// The standard types by binary encoding id: fixed once built, so every
// message finds its type without a lock while nobody registered a type of
// the standard namespace in their place.
struct StandardByEncoding {
  std::unordered_map<OpcUa_UInt32, const OpcUa_EncodeableType*> types;
  StandardByEncoding() {
    std::size_t n = 0;
    const OpcUa_EncodeableType* const* all = UaStackInternal::standardTypes(&n);
    types.reserve(n);
    for (std::size_t i = 0; i < n; ++i)
      if (normaliseUri(all[i]->NamespaceUri).empty()) types[all[i]->BinaryEncodingTypeId] = all[i];
  }
};
std::atomic<bool> g_standardReplaced{false};

bool isStandardUri(const char* uri) { return !uri || std::strcmp(uri, "http://opcfoundation.org/UA/") == 0; }

}  // namespace

const OpcUa_EncodeableType* OpcUa_EncodeableTypeTable_FindByEncodingId(const char* namespaceUri,
                                                                       OpcUa_UInt32 encodingId) {
  if (isStandardUri(namespaceUri) && !g_standardReplaced.load(std::memory_order_acquire)) {
    static const StandardByEncoding standard;
    auto it = standard.types.find(encodingId);
    if (it != standard.types.end()) return it->second;
  }
  Registry& r = registry();
  std::lock_guard<std::mutex> g(r.lock);
  r.loadStandard();
  auto it = r.byEncoding.find({normaliseUri(namespaceUri), encodingId});
  return it == r.byEncoding.end() ? nullptr : it->second;
}

const OpcUa_EncodeableType* OpcUa_EncodeableTypeTable_FindByXmlEncodingId(const char* namespaceUri,
                                                                          OpcUa_UInt32 encodingId) {
  Registry& r = registry();
  std::lock_guard<std::mutex> g(r.lock);
  r.loadStandard();
  auto it = r.byXml.find({normaliseUri(namespaceUri), encodingId});
  return it == r.byXml.end() ? nullptr : it->second;
}

const OpcUa_EncodeableType* OpcUa_EncodeableTypeTable_FindByTypeId(const char* namespaceUri, OpcUa_UInt32 typeId) {
  Registry& r = registry();
  std::lock_guard<std::mutex> g(r.lock);
  r.loadStandard();
  auto it = r.byType.find({normaliseUri(namespaceUri), typeId});
  return it == r.byType.end() ? nullptr : it->second;
}

OpcUa_Void OpcUa_EncodeableTypeTable_Register(const OpcUa_EncodeableType* type) {
  if (!type) return;
  if (isStandardUri(type->NamespaceUri)) g_standardReplaced.store(true, std::memory_order_release);
  Registry& r = registry();
  std::lock_guard<std::mutex> g(r.lock);
  r.loadStandard();
  r.add(type);
}

OpcUa_Void OpcUa_EncodeableTypeTable_Unregister(const OpcUa_EncodeableType* type) {
  if (!type) return;
  if (isStandardUri(type->NamespaceUri)) g_standardReplaced.store(true, std::memory_order_release);
  Registry& r = registry();
  std::lock_guard<std::mutex> g(r.lock);
  std::string uri = normaliseUri(type->NamespaceUri);
  auto a = r.byEncoding.find({uri, type->BinaryEncodingTypeId});
  if (a != r.byEncoding.end() && a->second == type) r.byEncoding.erase(a);
  auto b = r.byType.find({uri, type->TypeId});
  if (b != r.byType.end() && b->second == type) r.byType.erase(b);
  auto c = r.byXml.find({uri, type->XmlEncodingTypeId});
  if (c != r.byXml.end() && c->second == type) r.byXml.erase(c);
}
