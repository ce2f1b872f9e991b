// Type references, type declarations and the per-browser declaration cache of
// the JQM reader, and the classification of XML nodes into type
// specifications and of type names into type codes.
#pragma once

#include <pugixml.hpp>

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "server/descriptions/jqm_interfaces.h"

class CJqmProperties;
class CJqmArrayInfo;

// The 51 type names indexed by JQM_DEFTYPE.
inline constexpr int kJqmTypeNameCount = 51;
extern const char gc_jqmTypeNames[kJqmTypeNameCount][16];

// The first of entries 0 to 49 equal to name; 48 for "STRING(...", 49 for
// "WSTRING(...", else 50.
JQM_DEFTYPE TypenameToDefType(const char* name);
TYPESPEC DetermineTypespec(pugi::xml_node node);
// Named "Type", "BaseType", "ExtendsType" or "ReturnType".
bool IsTypeNode(pugi::xml_node node);
// The Value text of the first Property child of properties whose Name text
// equals name; empty when there is none.
std::string GetPropertyValue(const char* name, pugi::xml_node properties);

namespace QvCppUtils::detail {
// Characters written, or -1 when the output did not fit.
int sprintf_s(char* buffer, size_t size, const char* format, ...) __attribute__((format(printf, 3, 4)));
// Fields converted; 0 without scanning when format contains "%s".
int sscanf_s(const char* text, const char* format, ...);
}  // namespace QvCppUtils::detail

// The GUID of IEC base types in type references and its registry text.
inline constexpr _GUID guid_invalid1 = {0xFFFFFFFFu, 0xFFFF, 0xFFFF, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}};
inline constexpr _GUID guid_invalid0 = {0, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0}};
inline constexpr const char* kIecBaseTypeGuidText = "{FFFFFFFF-FFFF-FFFF-FFFF-FFFFFFFFFFFF}";

// One type reference as read from a Type, BaseType, ExtendsType or
// ReturnType element (or the Name of a DataType).
class CJqmTypeInfo : public CJqmRefCount {
 public:
  CJqmTypeInfo() = default;

  // The node's type reference itself when it is a type node, else its first
  // Name child.
  QvAtlCom::HRESULT ReadTypeInfo(pugi::xml_node node);
  // The node itself when it is a type node, else its first Type, DataType or
  // BaseType child.
  QvAtlCom::HRESULT ReadBaseTypeInfo(pugi::xml_node node);
  // E_FAIL for an empty type name.
  QvAtlCom::HRESULT ConsumeXml(pugi::xml_node node);

  std::string GetTypename() const { return m_typeName; }
  std::string GetTypenamespace() const { return m_namespace; }
  std::string GetTypeGuid() const { return m_guidText; }
  const _GUID& GetGuid() const { return m_guid; }
  bool IsPtr() const { return m_pointer; }
  bool IsRef() const { return m_reference; }
  JQM_DEFTYPE GetType() const { return TypenameToDefType(m_typeName.c_str()); }

 private:
  std::string m_typeName;
  std::string m_namespace;
  std::string m_guidText;
  _GUID m_guid{};
  bool m_pointer = false;
  bool m_reference = false;
};

// One DataType element of the types node.
class CJqmTypeDecl : public CJqmRefCount {
 public:
  CJqmTypeDecl() = default;
  ~CJqmTypeDecl() override;

  QvAtlCom::HRESULT Attach(pugi::xml_node dataType);

  // dst, or null without node (len unchanged). The text is copied when len
  // holds it with its terminator, else dst becomes empty; len = length + 1.
  char* GetName(char* dst, size_t& len);
  char* GetNamespace(char* dst, size_t& len);
  // dst, or null without dst or node; copies at most len bytes; len = length
  // + 1, or 0 for an empty text.
  char* GetGuid(char* dst, size_t& len);
  int64_t GetBitSize();
  int64_t GetBitOffs();
  bool IsIecBaseType() const { return m_iecBaseType; }
  bool IsPointerType() const { return m_pointerType; }
  // The array description with one added reference, or null.
  IJqmArrayInfo* GetArrayInfo();
  QvAtlCom::HRESULT GetBaseTypeName(std::string& name);
  QvAtlCom::HRESULT GetBaseTypeGuid(std::string& guid);

  pugi::xml_node Node() const { return m_node; }
  const std::string& Name() const { return m_name; }
  const std::string& Namespace() const { return m_namespace; }
  const std::string& GuidText() const { return m_guidText; }
  const _GUID& Guid() const { return m_guid; }
  TYPESPEC Typespec() const { return m_typespec; }
  // The declaration's property list (never null after Attach).
  CJqmProperties* Properties() const { return m_properties; }
  bool CreatesNoUaChildren() const { return m_noUaChildren; }
  void SetCreatesNoUaChildren(bool value) { m_noUaChildren = value; }

 private:
  pugi::xml_node m_node;
  std::string m_name;
  std::string m_namespace;
  std::string m_guidText;
  _GUID m_guid{};
  int m_guidState = 0;
  bool m_iecBaseType = false;
  bool m_pointerType = false;
  bool m_noUaChildren = false;
  TYPESPEC m_typespec = TYPESPEC_FUNCTION_POINTER;
  int64_t m_bitSize = -1;
  int64_t m_bitOffs = -1;
  CJqmArrayInfo* m_arrayInfo = nullptr;
  CJqmProperties* m_properties = nullptr;
};

// Found declarations by hash of type name and GUID; one reference per entry.
class CJqmTypeCache {
 public:
  explicit CJqmTypeCache(uint64_t buckets = 1000) : m_buckets(buckets ? buckets : 1) {}
  CJqmTypeCache(const CJqmTypeCache&) = delete;
  CJqmTypeCache& operator=(const CJqmTypeCache&) = delete;
  ~CJqmTypeCache() { Clear(); }

  uint64_t HashFn(const _GUID* guid, const char* name) const;
  QvAtlCom::HRESULT FindCached(CJqmTypeInfo* info, CJqmTypeDecl** out);
  QvAtlCom::HRESULT Add2Cache(CJqmTypeInfo* info, CJqmTypeDecl* decl);
  void Clear();

 private:
  uint64_t m_buckets;
  std::map<uint64_t, std::vector<CJqmTypeDecl*>> m_map;
};
