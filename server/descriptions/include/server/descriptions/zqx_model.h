// The in-memory model of a ZQX project information file and of a boot
// project's I/O configuration: symbols with their KPW address, data types,
// array descriptions, programs, properties and I/O tasks. Every object is held
// through _shared_ptr; a null object pointer is the "no result" value of every
// parse and look-up.
#pragma once

#include <pugixml.hpp>

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "server/platform/shared_ptr.h"

class ZqxDatatype;

// KPW address of an I/O task.
class KpwInfo {
 public:
  KpwInfo(int32_t port, std::string netId) : m_port(port), m_netId(std::move(netId)) {}
  // A KpwInfo element with both Port and NetId children, else null.
  static _shared_ptr<KpwInfo> parseFromXml(pugi::xml_node node);

  int32_t getPort() const { return m_port; }
  const std::string& getNetID() const { return m_netId; }

 private:
  int32_t m_port;
  std::string m_netId;
};

struct ZqxArrayDimension {
  int32_t lowerBound = 0;
  int32_t elementCount = 0;
};

class ZqxArrayInfo {
 public:
  ZqxArrayInfo() = default;

  // Parses "[l..u]" groups ("[0..1] OF ARRAY [0..2]" gives two dimensions);
  // null when a group is not of that form or describes no valid array
  // (upper bound below the lower one, more than 2^31 - 1 elements in all).
  // Text without brackets gives an empty, non-null description.
  static _shared_ptr<ZqxArrayInfo> FromString(const std::string& text);

  // Appends a dimension; the total becomes the product of all element counts.
  void AppendDim(const ZqxArrayDimension& dimension);

  int32_t GetDimensionCount() const { return m_dimensionCount; }
  int32_t GetTotalElementCount() const { return m_totalElementCount; }
  const std::vector<ZqxArrayDimension>& GetDimensions() const { return m_dimensions; }

 private:
  int32_t m_dimensionCount = 0;
  int32_t m_totalElementCount = 0;
  std::vector<ZqxArrayDimension> m_dimensions;
};

class ZqxProperty {
 public:
  ZqxProperty(std::string name, std::string value, std::string description)
      : m_name(std::move(name)), m_value(std::move(value)), m_description(std::move(description)) {}
  // A Property element (texts Name, Value, Desc).
  static _shared_ptr<ZqxProperty> parseFromXml(pugi::xml_node node);

  const std::string& GetName() const { return m_name; }
  const std::string& GetValue() const { return m_value; }
  const std::string& GetDescription() const { return m_description; }

 private:
  std::string m_name;
  std::string m_value;
  std::string m_description;
};

// What a symbol or structure member declares about itself.
class ZqxSymbolInfo {
 public:
  ZqxSymbolInfo() = default;
  virtual ~ZqxSymbolInfo() = default;

  // A SubItem element (Name, Type with its attributes, BitSize, Comment,
  // Properties/Property); null for a node that is not an element.
  static _shared_ptr<ZqxSymbolInfo> parseFromXml(pugi::xml_node node);

  const std::string& GetName() const { return m_name; }
  const std::string& GetTypeName() const { return m_typeName; }
  const std::string& GetComment() const { return m_comment; }
  uint32_t GetTypeDecoration() const { return m_typeDecoration; }
  bool IsPointer() const { return m_pointer; }
  int32_t GetBitSize() const { return m_bitSize; }
  int32_t GetUserInfo() const { return m_userInfo; }
  void SetUserInfo(int32_t value) { m_userInfo = value; }
  void SetComment(const std::string& comment) { m_comment = comment; }
  void SetName(const std::string& name) { m_name = name; }
  void SetTypeName(const std::string& name) { m_typeName = name; }
  void SetTypeDecoration(uint32_t decoration) { m_typeDecoration = decoration; }
  void SetBiteSize(int32_t bitSize) { m_bitSize = bitSize; }
  void SetPointer(bool pointer) { m_pointer = pointer; }
  // Null when the symbol has no property of that name.
  _shared_ptr<ZqxProperty> GetProperty(const std::string& name) const;
  const std::map<std::string, _shared_ptr<ZqxProperty>>& GetProperties() const { return m_properties; }

 protected:
  // Reads the children shared by Symbol and SubItem elements.
  void ReadCommon(pugi::xml_node node);

  std::string m_name;
  std::string m_comment;
  std::string m_typeName;
  uint32_t m_typeDecoration = 0;
  int32_t m_bitSize = 0;
  bool m_pointer = false;
  int32_t m_userInfo = 0;
  std::map<std::string, _shared_ptr<ZqxProperty>> m_properties;
};

// A symbol with its KPW address.
class ZqxSymbol : public ZqxSymbolInfo {
 public:
  ZqxSymbol() = default;
  // Copies name, comment, type name, type decoration, bit size, pointer flag
  // and user info; not the properties.
  explicit ZqxSymbol(const ZqxSymbolInfo& info);

  // A Symbol element (as a SubItem, plus IGroup and IOffset).
  static _shared_ptr<ZqxSymbol> parseFromXml(pugi::xml_node node);

  int32_t GetIndexGroup() const { return m_indexGroup; }
  void SetIndexGroup(int32_t group) { m_indexGroup = group; }
  int32_t GetIndexOffset() const { return m_indexOffset; }
  void SetIndexOffset(int32_t offset) { m_indexOffset = offset; }
  bool IsArraySubItem() const { return m_arrayElement; }
  void IsArraySubItem(bool element) { m_arrayElement = element; }
  const _shared_ptr<ZqxDatatype>& GetTypeInfo() const { return m_datatype; }
  void SetTypeInfo(const _shared_ptr<ZqxDatatype>& datatype) { m_datatype = datatype; }

  // Has a data type that is an array, and is not itself an array element.
  bool IsArray() const;
  bool IsGenericType() const { return !m_datatype; }
  // The number of members of its data type (0 without one).
  int32_t GetSubItemCount() const;

 private:
  int32_t m_indexOffset = 0;
  int32_t m_indexGroup = 0;
  bool m_arrayElement = false;
  _shared_ptr<ZqxDatatype> m_datatype;
};

class ZqxDatatype {
 public:
  ZqxDatatype() = default;

  // A DataType element; null for a node that is not an element.
  static _shared_ptr<ZqxDatatype> parseFromXml(pugi::xml_node node);
  // The type-info rule of a Name or Type element: its text, its hexadecimal
  // "Decoration" attribute (left as it was when absent, 0 when unreadable) and
  // its pointer mark ("Pointer" or "PointerTo" greater than 0). An absent
  // element changes nothing.
  static void parseDatatypeInfo(pugi::xml_node node, std::string& name, uint32_t& decoration, bool& pointer);

  const std::string& GetName() const { return m_name; }
  void SetName(const std::string& name) { m_name = name; }
  const std::string& GetComment() const { return m_comment; }
  // The base type name.
  const std::string& GetTypeName() const { return m_typeName; }
  void SetType(const std::string& name) { m_typeName = name; }
  int32_t GetDecoration() const { return m_decoration; }
  uint32_t GetTypeDecoration() const { return m_typeDecoration; }
  int32_t GetBitSize() const { return m_bitSize; }
  void SetBitSize(int32_t bitSize) { m_bitSize = bitSize; }
  const _shared_ptr<ZqxArrayInfo>& GetArrayInfo() const { return m_arrayInfo; }
  void SetArrayInfo(const _shared_ptr<ZqxArrayInfo>& info) { m_arrayInfo = info; }
  const _shared_ptr<ZqxSymbolInfo>& GetArraySharedSymInfo() const { return m_arrayElement; }
  void SetArraySharedSymInfo(const _shared_ptr<ZqxSymbolInfo>& info) { m_arrayElement = info; }

  bool IsArray() const { return static_cast<bool>(m_arrayInfo); }
  bool IsFB() const { return m_functionBlock; }
  bool IsEnum() const { return m_enumeration; }
  bool IsPointer() const { return m_pointer; }
  int32_t GetSubSymCount() const { return static_cast<int32_t>(m_subItems.size()); }
  // Member i, or null out of range.
  _shared_ptr<ZqxSymbolInfo> GetSubItem(int32_t index) const;

 private:
  std::string m_name;
  std::string m_comment;
  std::string m_typeName;
  int32_t m_decoration = 0;
  uint32_t m_typeDecoration = 0;
  bool m_functionBlock = false;
  bool m_pointer = false;
  bool m_enumeration = false;
  int32_t m_bitSize = 0;
  _shared_ptr<ZqxSymbolInfo> m_arrayElement;
  std::vector<_shared_ptr<ZqxSymbolInfo>> m_subItems;
  _shared_ptr<ZqxArrayInfo> m_arrayInfo;
};

class ZqxProgram {
 public:
  ZqxProgram() = default;
  // A Program element: its Name and the Name of every PrgInfo/Symbol.
  static _shared_ptr<ZqxProgram> parseFromXml(pugi::xml_node node);

  const std::string& GetName() const { return m_name; }
  const std::vector<std::string>& GetSymbolNames() const { return m_symbolNames; }
  bool HasSubitems() const { return !m_symbolNames.empty(); }

 private:
  std::string m_name;
  std::vector<std::string> m_symbolNames;
};

class IOTask {
 public:
  IOTask() = default;
  // A Task element with Name, KpwInfo (Port and NetId) and at least one
  // Symbols/Symbol; else null. Symbol names become "<task>.<name>" with every
  // '^' replaced by '.'.
  static _shared_ptr<IOTask> parseFromXml(pugi::xml_node node);

  const std::string& getName() const { return m_name; }
  const _shared_ptr<KpwInfo>& getKpwInfo() const { return m_kpwInfo; }
  std::vector<_shared_ptr<ZqxSymbol>> getSymbols() const { return m_symbols; }

 private:
  std::string m_name;
  _shared_ptr<KpwInfo> m_kpwInfo;
  std::vector<_shared_ptr<ZqxSymbol>> m_symbols;
};
