#include "server/descriptions/zqx_model.h"

#include <cctype>
#include <climits>
#include <cstring>
#include <locale>
#include <sstream>

#include "xml_internal.h"

using namespace QvDescriptions;

namespace {

// One "%d" conversion as the C library's scanner reads it (white space, sign,
// digits); values beyond 32 bits are clamped.
bool ScanInt(const std::string& text, size_t& pos, int32_t& value) {
  size_t p = pos;
  while (p < text.size() && std::isspace(static_cast<unsigned char>(text[p]))) ++p;
  bool negative = false;
  if (p < text.size() && (text[p] == '+' || text[p] == '-')) negative = text[p++] == '-';
  if (p >= text.size() || !std::isdigit(static_cast<unsigned char>(text[p]))) return false;
  int64_t magnitude = 0;
  for (; p < text.size() && std::isdigit(static_cast<unsigned char>(text[p])); ++p) {
    if (magnitude <= int64_t{INT32_MAX} + 1) magnitude = magnitude * 10 + (text[p] - '0');
  }
  int64_t v = negative ? -magnitude : magnitude;
  value = static_cast<int32_t>(v < INT32_MIN ? INT32_MIN : (v > INT32_MAX ? INT32_MAX : v));
  pos = p;
  return true;
}

// "%d..%d": both numbers or false.
bool ScanRange(const std::string& text, int32_t& lower, int32_t& upper) {
  size_t pos = 0;
  if (!ScanInt(text, pos, lower)) return false;
  if (text.compare(pos, 2, "..") != 0) return false;
  pos += 2;
  return ScanInt(text, pos, upper);
}

// Appends a dimension when it keeps the description valid: a non-negative
// element count and at most 2^31 - 1 elements in all.
bool AppendValid(ZqxArrayInfo& info, int64_t lowerBound, int64_t elementCount) {
  if (elementCount < 0 || elementCount > INT32_MAX || lowerBound < INT32_MIN || lowerBound > INT32_MAX) return false;
  int64_t total = info.GetDimensionCount() == 0 ? 1 : info.GetTotalElementCount();
  if (total * elementCount > INT32_MAX) return false;
  info.AppendDim(ZqxArrayDimension{static_cast<int32_t>(lowerBound), static_cast<int32_t>(elementCount)});
  return true;
}

}  // namespace

// ---- KpwInfo ----

_shared_ptr<KpwInfo> KpwInfo::parseFromXml(pugi::xml_node node) {
  pugi::xml_node port = node.child("Port");
  pugi::xml_node netId = node.child("NetId");
  if (!port || !netId) return _shared_ptr<KpwInfo>();
  return _shared_ptr<KpwInfo>(new KpwInfo(port.text().as_int(), netId.child_value()));
}

// ---- ZqxArrayInfo ----

void ZqxArrayInfo::AppendDim(const ZqxArrayDimension& dimension) {
  int64_t total = static_cast<int64_t>(m_dimensionCount == 0 ? 1 : m_totalElementCount) * dimension.elementCount;
  m_totalElementCount = static_cast<int32_t>(total > INT32_MAX ? INT32_MAX : (total < INT32_MIN ? INT32_MIN : total));
  m_dimensions.push_back(dimension);
  ++m_dimensionCount;
}

_shared_ptr<ZqxArrayInfo> ZqxArrayInfo::FromString(const std::string& text) {
  _shared_ptr<ZqxArrayInfo> info(new ZqxArrayInfo());
  size_t open = text.find('[');
  size_t close = text.find(']');
  if (open != std::string::npos && close != std::string::npos && close < open) close = text.find(']', open);
  while (open != std::string::npos && close != std::string::npos) {
    int32_t lower = 0;
    int32_t upper = 0;
    if (!ScanRange(text.substr(open + 1, close - open - 1), lower, upper)) return _shared_ptr<ZqxArrayInfo>();
    if (!AppendValid(*info, lower, int64_t{upper} - lower + 1)) return _shared_ptr<ZqxArrayInfo>();
    open = text.find('[', close);
    close = open == std::string::npos ? std::string::npos : text.find(']', open);
  }
  return info;
}

// ---- ZqxProperty ----

_shared_ptr<ZqxProperty> ZqxProperty::parseFromXml(pugi::xml_node node) {
  if (node.type() != pugi::node_element) return _shared_ptr<ZqxProperty>();
  return _shared_ptr<ZqxProperty>(
      new ZqxProperty(ChildText(node, "Name"), ChildText(node, "Value"), ChildText(node, "Desc")));
}

// ---- ZqxSymbolInfo and ZqxSymbol ----

void ZqxSymbolInfo::ReadCommon(pugi::xml_node node) {
  m_name = ChildText(node, "Name");
  ZqxDatatype::parseDatatypeInfo(node.child("Type"), m_typeName, m_typeDecoration, m_pointer);
  m_bitSize = node.child("BitSize").text().as_int();
  m_comment = ChildText(node, "Comment");
  for (pugi::xml_node p : ChildElements(node, "Properties", "Property")) {
    _shared_ptr<ZqxProperty> property = ZqxProperty::parseFromXml(p);
    if (property) m_properties.emplace(property->GetName(), property);  // the first of a name counts
  }
}

_shared_ptr<ZqxProperty> ZqxSymbolInfo::GetProperty(const std::string& name) const {
  auto it = m_properties.find(name);
  return it == m_properties.end() ? _shared_ptr<ZqxProperty>() : it->second;
}

_shared_ptr<ZqxSymbolInfo> ZqxSymbolInfo::parseFromXml(pugi::xml_node node) {
  if (node.type() != pugi::node_element) return _shared_ptr<ZqxSymbolInfo>();
  _shared_ptr<ZqxSymbolInfo> info(new ZqxSymbolInfo());
  info->ReadCommon(node);
  return info;
}

ZqxSymbol::ZqxSymbol(const ZqxSymbolInfo& info) {
  m_name = info.GetName();
  m_comment = info.GetComment();
  m_typeName = info.GetTypeName();
  m_typeDecoration = info.GetTypeDecoration();
  m_bitSize = info.GetBitSize();
  m_pointer = info.IsPointer();
  m_userInfo = info.GetUserInfo();
}

_shared_ptr<ZqxSymbol> ZqxSymbol::parseFromXml(pugi::xml_node node) {
  if (node.type() != pugi::node_element) return _shared_ptr<ZqxSymbol>();
  _shared_ptr<ZqxSymbol> symbol(new ZqxSymbol());
  symbol->ReadCommon(node);
  symbol->m_indexGroup = node.child("IGroup").text().as_int();
  symbol->m_indexOffset = node.child("IOffset").text().as_int();
  return symbol;
}

bool ZqxSymbol::IsArray() const { return m_datatype && m_datatype->IsArray() && !m_arrayElement; }

int32_t ZqxSymbol::GetSubItemCount() const { return m_datatype ? m_datatype->GetSubSymCount() : 0; }

// ---- ZqxDatatype ----

void ZqxDatatype::parseDatatypeInfo(pugi::xml_node node, std::string& name, uint32_t& decoration, bool& pointer) {
  if (!node) return;
  name = node.child_value();
  pugi::xml_attribute attribute = node.attribute("Decoration");
  if (attribute) {
    std::istringstream stream(attribute.value());
    stream.imbue(std::locale::classic());
    uint32_t value = 0;
    stream >> std::hex >> value;
    decoration = stream.fail() ? 0 : value;
  }
  pugi::xml_attribute p = node.attribute("Pointer");
  pugi::xml_attribute pointerTo = node.attribute("PointerTo");
  pointer = (p && p.as_int() > 0) || (pointerTo && pointerTo.as_int() > 0);
}

_shared_ptr<ZqxDatatype> ZqxDatatype::parseFromXml(pugi::xml_node node) {
  if (node.type() != pugi::node_element) return _shared_ptr<ZqxDatatype>();
  _shared_ptr<ZqxDatatype> type(new ZqxDatatype());
  uint32_t decoration = 0;
  parseDatatypeInfo(node.child("Name"), type->m_name, decoration, type->m_pointer);
  type->m_decoration = static_cast<int32_t>(decoration);
  parseDatatypeInfo(node.child("Type"), type->m_typeName, type->m_typeDecoration, type->m_pointer);
  type->m_functionBlock = static_cast<bool>(node.child("FbInfo"));
  type->m_enumeration = static_cast<bool>(node.child("EnumInfo"));
  type->m_bitSize = node.child("BitSize").text().as_int();
  for (pugi::xml_node item : ChildElements(node, "SubItem")) {
    _shared_ptr<ZqxSymbolInfo> info = ZqxSymbolInfo::parseFromXml(item);
    if (info) type->m_subItems.push_back(info);
  }
  std::vector<pugi::xml_node> dimensions = ChildElements(node, "ArrayInfo");
  if (!dimensions.empty()) {
    _shared_ptr<ZqxArrayInfo> info(new ZqxArrayInfo());
    bool valid = true;
    for (pugi::xml_node d : dimensions) {
      valid = AppendValid(*info, d.child("LBound").text().as_int(), d.child("Elements").text().as_int());
      if (!valid) break;
    }
    // A dimension with a negative element count, or more than 2^31 - 1
    // elements in all, describes no array that could be read.
    if (valid) type->m_arrayInfo = info;
  }
  type->m_comment = ChildText(node, "Comment");
  return type;
}

_shared_ptr<ZqxSymbolInfo> ZqxDatatype::GetSubItem(int32_t index) const {
  if (index < 0 || static_cast<size_t>(index) >= m_subItems.size()) return _shared_ptr<ZqxSymbolInfo>();
  return m_subItems[static_cast<size_t>(index)];
}

// ---- ZqxProgram ----

_shared_ptr<ZqxProgram> ZqxProgram::parseFromXml(pugi::xml_node node) {
  if (node.type() != pugi::node_element) return _shared_ptr<ZqxProgram>();
  _shared_ptr<ZqxProgram> program(new ZqxProgram());
  program->m_name = ChildText(node, "Name");
  for (pugi::xml_node symbol : ChildElements(node, "PrgInfo", "Symbol")) {
    std::string name = ChildText(symbol, "Name");
    if (!name.empty()) program->m_symbolNames.push_back(name);
  }
  return program;
}

// ---- IOTask ----

_shared_ptr<IOTask> IOTask::parseFromXml(pugi::xml_node node) {
  pugi::xml_node name = node.child("Name");
  pugi::xml_node kpw = node.child("KpwInfo");
  std::vector<pugi::xml_node> symbols = ChildElements(node, "Symbols", "Symbol");
  if (node.type() != pugi::node_element || !name || !kpw || symbols.empty()) return _shared_ptr<IOTask>();
  _shared_ptr<KpwInfo> address = KpwInfo::parseFromXml(kpw);
  if (!address) return _shared_ptr<IOTask>();
  _shared_ptr<IOTask> task(new IOTask());
  std::string taskName = name.child_value();
  size_t caret = taskName.find('^');
  if (caret != std::string::npos) taskName.erase(0, caret + 1);
  task->m_name = taskName;
  task->m_kpwInfo = address;
  for (pugi::xml_node s : symbols) {
    _shared_ptr<ZqxSymbol> symbol = ZqxSymbol::parseFromXml(s);
    if (!symbol) continue;
    std::string full = taskName + "." + symbol->GetName();
    for (char& c : full)
      if (c == '^') c = '.';
    symbol->SetName(full);
    task->m_symbols.push_back(symbol);
  }
  return task;
}
