// The symbols of the JQM reader: the standard symbol (variables, members,
// array elements, parameters, property items, resolved types), the module
// and its data areas.
#pragma once

#include <pugixml.hpp>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "server/descriptions/jqm_interfaces.h"
#include "server/descriptions/jqm_method.h"
#include "server/descriptions/jqm_types.h"

class CJqmBrowser;

class CJqmFlags {
 public:
  uint64_t Flags() const { return m_flags; }
  void SetFlag(uint64_t bits) { m_flags |= bits; }

 protected:
  uint64_t m_flags = 0;
};

class CJqmSymbol_Std : public IJqmSymbol, public CJqmFlags {
 public:
  CJqmSymbol_Std() = default;
  // A copy for an array element: shares node, declaration, descriptions and
  // property list; keeps the holder of the shared node alive.
  CJqmSymbol_Std(const CJqmSymbol_Std& other);
  ~CJqmSymbol_Std() override;

  // On an element of the browser's document.
  QvAtlCom::HRESULT Init(pugi::xml_node node, CJqmBrowser* browser, long baseBitOffs);
  // On a copy of a type declaration.
  QvAtlCom::HRESULT Init2(CJqmTypeDecl* decl, CJqmBrowser* browser, long baseBitOffs);

  QvAtlCom::HRESULT GetName(char* dst, size_t& len) override;
  QvAtlCom::HRESULT GetTypeName(char* dst, size_t& len) override;
  QvAtlCom::HRESULT GetBaseTypeName(char* dst, size_t& len) override;
  QvAtlCom::HRESULT GetBaseTypeNamespace(char* dst, size_t& len) override;
  JQM_DEFTYPE GetType() override;
  QvAtlCom::HRESULT GetTypeGuid(_GUID* guid) override;
  QvAtlCom::HRESULT GetTypeNamespaceName(char* dst, size_t& len) override;
  int64_t GetBitSize() override;
  int64_t GetBitOffs() override;
  QvAtlCom::HRESULT EnumItem(ENUMITEMDIRECTION dir, IJqmSymbol** out, unsigned int flags) override;
  bool IsIecBaseType() override;
  bool IsArray() override;
  bool IsFunctionBlock() override;
  bool IsPtr() override;
  bool IsRef() override;
  bool IsRefArray() override;
  bool IsEnum() override { return m_typespec == TYPESPEC_ENUM; }
  bool IsOptionSet() override;
  bool IsUnionType() override;
  TYPESPEC GetTypeSpec() override { return m_typespec; }
  QvAtlCom::HRESULT GetArrayInfo(IJqmArrayInfo** out) override;
  QvAtlCom::HRESULT GetArrayIndexString(char* dst, size_t& len) override;
  uint64_t GetFlags() override { return m_flags; }
  QvAtlCom::HRESULT GetComment(char* dst, size_t& len) override;
  QvAtlCom::HRESULT GetMethod(IJqmMethod** out, long index) override;
  QvAtlCom::HRESULT GetProperties(IJqmProperties** out) override;
  QvAtlCom::HRESULT GetEnumValue(int index, int* value, std::string& text) override;
  QvAtlCom::HRESULT GetPropertyItem(int index, IJqmSymbol** out) override;
  bool CreatesUaChildren() override;
  void SetCreatesUaChildren(bool creates) override;

  QvAtlCom::HRESULT ChangeName(const char* text, size_t length);
  QvAtlCom::HRESULT SetArrayIndexString(const char* text, size_t length);
  QvAtlCom::HRESULT SetComment(const char* text, size_t length);
  QvAtlCom::HRESULT AddProperties(const CJqmProperties* more);
  QvAtlCom::HRESULT AddProperties(pugi::xml_node properties);
  QvAtlCom::HRESULT GetPropertiesXml(pugi::xml_node& out);

  // Keeps owner (the holder of the document this symbol's node lives in)
  // referenced as long as this symbol lives; set before Init.
  void SetKeepAlive(CJqmRefCount* owner);

 private:
  // The object that keeps this symbol's node alive: itself when the node lives
  // in its private document, else its keep-alive (null: the browser's document).
  CJqmRefCount* DocOwner() { return m_privateDoc ? this : m_keepAlive; }
  QvAtlCom::HRESULT BuildProperties();
  void TakeBrowser(CJqmBrowser* browser);
  void ApplyPromotions(CJqmTypeDecl* decl);
  void CollectChildren(const char* name, std::vector<pugi::xml_node>& list);
  QvAtlCom::HRESULT InitTail(QvAtlCom::HRESULT result, long baseBitOffs);
  void ResolveAlias();
  QvAtlCom::HRESULT NextChild(IJqmSymbol** out, unsigned int flags);
  QvAtlCom::HRESULT NextArrayElement(IJqmSymbol** out);
  int64_t SizeTimesElements(int64_t size);

  CJqmBrowser* m_browser = nullptr;
  pugi::xml_node m_node;
  std::unique_ptr<pugi::xml_document> m_privateDoc;
  CJqmRefCount* m_keepAlive = nullptr;
  CJqmTypeInfo* m_typeInfo = nullptr;
  CJqmTypeDecl* m_decl = nullptr;
  TYPESPEC m_typespec = TYPESPEC_FUNCTION_POINTER;
  IJqmArrayInfo* m_arrayInfo = nullptr;
  CJqmSymbol_Std* m_extended = nullptr;
  std::vector<pugi::xml_node> m_subItems;
  std::vector<pugi::xml_node> m_propertyItems;
  std::vector<pugi::xml_node> m_methods;
  std::vector<pugi::xml_node> m_enumInfos;
  bool m_enumInfosRead = false;
  long m_childIndex = 0;
  std::vector<int> m_arrayPos;
  CJqmSymbol_Std* m_elemTemplate = nullptr;
  int64_t m_baseBitOffs = 0;
  int64_t m_relBitOffs = -1;
  std::optional<std::string> m_changedName;
  std::optional<std::string> m_arrayIndexText;
  std::optional<std::string> m_comment;
  CJqmProperties* m_properties = nullptr;
  bool m_pointer = false;
};

class CJqmSymbol_Module : public IJqmSymbol, public CJqmFlags {
 public:
  CJqmSymbol_Module() = default;
  ~CJqmSymbol_Module() override;

  QvAtlCom::HRESULT Init(pugi::xml_node module, CJqmBrowser* browser);

  QvAtlCom::HRESULT GetName(char* dst, size_t& len) override;
  QvAtlCom::HRESULT GetTypeName(char* dst, size_t& len) override;
  JQM_DEFTYPE GetType() override;
  QvAtlCom::HRESULT GetTypeGuid(_GUID*) override { return QvAtlCom::E_FAIL; }
  QvAtlCom::HRESULT GetTypeNamespaceName(char*, size_t&) override { return QvAtlCom::E_FAIL; }
  int64_t GetBitSize() override { return -1; }
  int64_t GetBitOffs() override { return -1; }
  QvAtlCom::HRESULT EnumItem(ENUMITEMDIRECTION dir, IJqmSymbol** out, unsigned int flags) override;
  bool IsIecBaseType() override { return false; }
  bool IsArray() override { return false; }
  bool IsFunctionBlock() override { return false; }
  bool IsPtr() override { return false; }
  bool IsRef() override { return false; }
  bool IsEnum() override { return false; }
  TYPESPEC GetTypeSpec() override { return TYPESPEC_MODULE; }
  QvAtlCom::HRESULT GetArrayInfo(IJqmArrayInfo** out) override;
  uint64_t GetFlags() override { return m_flags; }
  QvAtlCom::HRESULT GetComment(char*, size_t&) override { return QvAtlCom::E_FAIL; }
  QvAtlCom::HRESULT GetMethod(IJqmMethod**, long) override { return QvAtlCom::E_NOTIMPL; }
  QvAtlCom::HRESULT GetProperties(IJqmProperties** out) override;
  QvAtlCom::HRESULT GetInterface(long index, IJqmSymbol** out) override;

 private:
  pugi::xml_node m_node;
  CJqmBrowser* m_browser = nullptr;
  long m_childIndex = 0;
};

class CJqmSymbol_DataArea : public IJqmSymbol, public CJqmFlags {
 public:
  CJqmSymbol_DataArea() = default;
  ~CJqmSymbol_DataArea() override;

  QvAtlCom::HRESULT Init(const std::vector<pugi::xml_node>& areas, long index, CJqmBrowser* browser);
  QvAtlCom::HRESULT GetSibling(long index, IJqmSymbol** out);
  QvAtlCom::HRESULT GetChild(IJqmSymbol** out, unsigned int flags, long index);

  QvAtlCom::HRESULT GetName(char* dst, size_t& len) override;
  QvAtlCom::HRESULT GetTypeName(char* dst, size_t& len) override;
  JQM_DEFTYPE GetType() override { return JQM_DEFTYPE_DATAAREA; }
  QvAtlCom::HRESULT GetTypeGuid(_GUID*) override { return QvAtlCom::E_FAIL; }
  QvAtlCom::HRESULT GetTypeNamespaceName(char*, size_t&) override { return QvAtlCom::E_FAIL; }
  int64_t GetBitSize() override;
  int64_t GetBitOffs() override { return 0; }
  QvAtlCom::HRESULT EnumItem(ENUMITEMDIRECTION dir, IJqmSymbol** out, unsigned int flags) override;
  bool IsIecBaseType() override { return false; }
  bool IsArray() override { return false; }
  bool IsFunctionBlock() override { return false; }
  bool IsPtr() override { return false; }
  bool IsRef() override { return false; }
  bool IsEnum() override { return false; }
  TYPESPEC GetTypeSpec() override { return TYPESPEC_DATAAREA; }
  QvAtlCom::HRESULT GetArrayInfo(IJqmArrayInfo**) override { return QvAtlCom::E_NOTIMPL; }
  uint64_t GetFlags() override { return m_flags; }
  QvAtlCom::HRESULT GetComment(char*, size_t&) override { return QvAtlCom::E_FAIL; }
  QvAtlCom::HRESULT GetMethod(IJqmMethod**, long) override { return QvAtlCom::E_NOTIMPL; }
  QvAtlCom::HRESULT GetProperties(IJqmProperties**) override { return QvAtlCom::E_NOTIMPL; }

  // 0 "InputDst", 1 "OutputSrc", 2 "Internal", -1 otherwise.
  int AreaKind() const { return m_areaKind; }

 private:
  std::vector<pugi::xml_node> m_areas;
  long m_areaIndex = 0;
  pugi::xml_node m_node;
  CJqmBrowser* m_browser = nullptr;
  int m_areaKind = -1;
  std::vector<pugi::xml_node> m_symbols;
  long m_childIndex = 0;
};
