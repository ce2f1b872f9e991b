// Array descriptions, property lists, methods and method parameters of the
// JQM reader, and the array-position functions used to enumerate elements.
#pragma once

#include <pugixml.hpp>

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

#include "server/descriptions/jqm_interfaces.h"

class CJqmBrowser;
class CJqmSymbol_Std;

// Dimensions of an array, by dimension number.
class CJqmArrayInfo : public IJqmArrayInfo {
 public:
  // Upper limit of dimensions read from one description.
  static constexpr size_t kMaxDimensions = 64;

  CJqmArrayInfo() = default;

  int64_t GetDims() override;
  QvAtlCom::HRESULT GetBounds(int dimension, ARRAYBOUNDS& bounds) override;
  int64_t GetTotalElemCount() override { return m_total; }
  bool IsExplicitLevelled() override { return m_explicitLevelled; }
  bool IsPtrArray() override { return m_ptrArray; }
  bool IsRefArray() override { return m_refArray; }

  // Reads the children of parent named elementName (ArrayInfo when null or
  // empty), one dimension each. S_OK when at least one dimension was read;
  // E_FAIL without such children; E_UNEXPECTED for a malformed one (missing
  // LBound or Elements, a negative element count, too many dimensions or more
  // than 2^31 - 1 elements in all).
  QvAtlCom::HRESULT FromXml(pugi::xml_node parent, const char* elementName);

 private:
  std::map<int64_t, ARRAYBOUNDS> m_dims;
  int64_t m_total = 1;
  bool m_explicitLevelled = false;
  bool m_ptrArray = false;
  bool m_refArray = false;
};

// Element count of dimension i times those of the dimensions below it; -1
// when a dimension is missing or the product overflows.
int64_t CalcDimSize(int dimension, IJqmArrayInfo* info);
// Advances position (first dimension fastest): S_OK, or -1 when the
// enumeration wrapped (or the array has no dimensions); E_POINTER without info.
QvAtlCom::HRESULT IncrementArrayPos(IJqmArrayInfo* info, std::vector<int>& position);
// "[a,b]" (or "[a][b]" for explicitly levelled arrays) of position plus the
// lower bounds.
QvAtlCom::HRESULT BuildIndexString(std::vector<int>& position, IJqmArrayInfo* info, char* buffer, size_t size);
// Digits of value in base; 1 for 0 and negative values (the sign not counted).
int itoastrlen(int value, int base);

struct _TProp {
  std::string name;
  std::string value;
  std::string description;
};

// Ordered name/value/description list; names are unique (exact comparison).
class CJqmProperties : public IJqmProperties {
 public:
  CJqmProperties() = default;

  QvAtlCom::HRESULT GetProperty(int index, std::string& name, std::string& value) override;
  QvAtlCom::HRESULT GetProperty(const char* name, std::string& value) override;
  QvAtlCom::HRESULT GetPropertyDescription(int index, std::string& description) override;

  // Adds Property elements in order; a same-named entry is updated. S_OK after
  // at least one, E_INVALIDARG for an empty list, E_FAIL at the first element
  // without children or without name (earlier ones stay).
  QvAtlCom::HRESULT AddProps(const std::vector<pugi::xml_node>& properties);
  // Merges every entry of other; E_POINTER for null.
  QvAtlCom::HRESULT AddProps(IJqmProperties* other);
  // Replaces all entries by copies of other's (nothing for null).
  CJqmProperties& operator=(const CJqmProperties* other);
  // Merges other's entries (nothing for null).
  CJqmProperties& operator+=(IJqmProperties* other);
  _TProp* GetPropertyPtr(const char* name);
  size_t Count() const { return m_entries.size(); }

 private:
  void Merge(const std::string& name, const std::string& value, const std::string& description);

  std::vector<_TProp> m_entries;
  std::unordered_map<std::string, size_t> m_index;
};

// The Property children of every Properties child of node.
std::vector<pugi::xml_node> JqmPropertyElements(pugi::xml_node node);
// The Property children of the first Properties child of node.
std::vector<pugi::xml_node> JqmFirstPropertyElements(pugi::xml_node node);

class CJqmMethod : public IJqmMethod {
 public:
  CJqmMethod() = default;
  ~CJqmMethod() override;

  QvAtlCom::HRESULT Initialize(pugi::xml_node method, CJqmBrowser* browser);

  QvAtlCom::HRESULT GetName(char* dst, size_t& len) override;
  QvAtlCom::HRESULT GetRetVal(IJqmMethodPara** out) override;
  QvAtlCom::HRESULT GetParam(long index, IJqmMethodPara** out) override;
  bool IsRpcEnabled() override { return m_rpcEnabled; }
  QvAtlCom::HRESULT GetComment(char* dst, size_t& len) override;
  QvAtlCom::HRESULT GetProperties(IJqmProperties** out) override;

  // Keeps owner (the holder of the document the method element lives in)
  // referenced as long as this method lives; set before Initialize.
  void SetKeepAlive(CJqmRefCount* owner);

 private:
  CJqmRefCount* m_keepAlive = nullptr;
  pugi::xml_node m_node;
  CJqmBrowser* m_browser = nullptr;
  std::string m_name;
  bool m_rpcEnabled = false;
  CJqmProperties* m_properties = nullptr;
  std::vector<pugi::xml_node> m_params;
};

class CJqmMethodPara : public IJqmMethodPara {
 public:
  CJqmMethodPara() = default;
  ~CJqmMethodPara() override;

  QvAtlCom::HRESULT Initialize(pugi::xml_node parameter, CJqmBrowser* browser);
  QvAtlCom::HRESULT InitializeFromReturnType(pugi::xml_node method, CJqmBrowser* browser);

  QvAtlCom::HRESULT GetName(char* dst, size_t& len) override;
  QvAtlCom::HRESULT GetTypeName(char* dst, size_t& len) override;
  int64_t GetBitSize() override;
  bool IsPtr() override { return m_pointer; }
  bool IsRef() override { return m_reference; }
  bool IsArray() override { return m_arrayInfo != nullptr; }
  bool IsAnysizeArray() override { return m_anysizeArray; }
  QvAtlCom::HRESULT GetArrayInfo(IJqmArrayInfo** out) override;
  int32_t GetAnysizeArrayDims() override { return m_anysizeDims; }
  int GetDirection() override { return m_direction; }
  QvAtlCom::HRESULT GetComment(char* dst, size_t& len) override;
  QvAtlCom::HRESULT RpcLengthIs(char* dst, size_t& len) override;
  QvAtlCom::HRESULT GetSymbolDeclaration(IJqmSymbol** out) override;

  bool IsReturnValue() const { return m_returnValue; }
  // As for CJqmMethod.
  void SetKeepAlive(CJqmRefCount* owner);

 private:
  CJqmRefCount* m_keepAlive = nullptr;
  void ReadArrayInfo(pugi::xml_node parent, const char* elementName);

  pugi::xml_node m_node;
  CJqmBrowser* m_browser = nullptr;
  std::string m_name;
  std::string m_typeName;
  std::string m_typeNamespace;
  bool m_pointer = false;
  bool m_reference = false;
  int m_direction = 0;
  bool m_returnValue = false;
  CJqmArrayInfo* m_arrayInfo = nullptr;
  std::string m_lengthIs;
  CJqmSymbol_Std* m_symbolDecl = nullptr;
  bool m_anysizeArray = false;
  int32_t m_anysizeDims = 0;
};
