#include "server/descriptions/zqx_browser.h"

#include <climits>

#include "server/platform/platform_settings.h"
#include "xml_internal.h"

using namespace QvDescriptions;

ZqxBrowser::ZqxBrowser() { m_byDecoration.max_load_factor(1.0f); }

bool ZqxBrowser::Load(const std::string& path, pugi::xml_document& doc) {
  std::string error;
  if (LoadXmlFile(doc, path.c_str(), kMaxFileSize, error)) return true;
  QvPlatform::Trace(QvPlatform::kTraceError, "Xml parser failed to load file (%s -> %s)", path.c_str(), error.c_str());
  return false;
}

void ZqxBrowser::clear() {
  m_loaded = false;
  m_types.clear();
  m_byDecoration.clear();
  m_byName.clear();
  m_symbols.clear();
  m_programs.clear();
}

void ZqxBrowser::AddDatatype(const _shared_ptr<ZqxDatatype>& datatype) {
  size_t index = m_types.size();
  m_types.push_back(datatype);
  m_byDecoration[datatype->GetDecoration()].push_back(index);
  m_byName.emplace(datatype->GetName(), index);
}

void ZqxBrowser::ReadDataTypes(pugi::xml_node dataTypes) {
  for (pugi::xml_node node : ChildElements(dataTypes, "DataType")) {
    _shared_ptr<ZqxDatatype> datatype = ZqxDatatype::parseFromXml(node);
    if (datatype) AddDatatype(datatype);
  }
}

bool ZqxBrowser::parseTypFile(const std::string& path) {
  if (m_loaded) clear();
  pugi::xml_document doc;
  if (!Load(path, doc)) return false;
  pugi::xml_node root = doc.child("PlcProjectInfo");
  ReadDataTypes(root.child("DataTypes"));
  for (pugi::xml_node node : ChildElements(root, "Symbols", "Symbol")) {
    _shared_ptr<ZqxSymbol> symbol = ZqxSymbol::parseFromXml(node);
    if (symbol) m_symbols.push_back(symbol);
  }
  for (pugi::xml_node node : ChildElements(root, "Programs", "Program")) {
    _shared_ptr<ZqxProgram> program = ZqxProgram::parseFromXml(node);
    if (program) m_programs.push_back(program);
  }
  m_loaded = true;
  return true;
}

bool ZqxBrowser::parseIOConfig(const std::string& path) {
  if (m_loaded) clear();
  pugi::xml_document doc;
  if (!Load(path, doc)) return false;
  pugi::xml_node info = doc.child("QvBootProject").child("ProjectInfo");
  for (pugi::xml_node node : ChildElements(info, "Tasks", "Task")) {
    _shared_ptr<IOTask> task = IOTask::parseFromXml(node);
    if (task) m_tasks.push_back(task);
  }
  ReadDataTypes(info.child("DataTypes"));
  m_loaded = true;
  return true;
}

_shared_ptr<IOTask> ZqxBrowser::selectIOTask(int port) {
  for (const _shared_ptr<IOTask>& task : m_tasks) {
    if (task->getKpwInfo() && task->getKpwInfo()->getPort() == port) {
      m_symbols = task->getSymbols();
      return task;
    }
  }
  return _shared_ptr<IOTask>();
}

_shared_ptr<ZqxProgram> ZqxBrowser::GetProgram(unsigned index) {
  if (index >= m_programs.size()) return _shared_ptr<ZqxProgram>();
  return m_programs[index];
}

_shared_ptr<ZqxSymbol> ZqxBrowser::GetSymbol(unsigned index) {
  if (index >= m_symbols.size()) return _shared_ptr<ZqxSymbol>();
  _shared_ptr<ZqxSymbol> symbol = m_symbols[index];
  if (!symbol->GetTypeInfo())
    symbol->SetTypeInfo(GetTypeInfo(symbol->GetTypeDecoration(), symbol->GetTypeName(), symbol->GetBitSize()));
  return symbol;
}

_shared_ptr<ZqxDatatype> ZqxBrowser::GetTypeInfo(long decoration, std::string typeName, long bitSize) {
  const int32_t key = static_cast<int32_t>(static_cast<uint32_t>(decoration));
  if (key != 0) {
    auto it = m_byDecoration.find(key);
    if (it == m_byDecoration.end() || it->second.empty()) return _shared_ptr<ZqxDatatype>();
    if (it->second.size() == 1) return m_types[it->second.front()];
    for (size_t index : it->second) {
      if (m_types[index]->GetName() == typeName) return m_types[index];
    }
    return _shared_ptr<ZqxDatatype>();
  }
  if (typeName.compare(0, 5, "ARRAY") == 0) {
    _shared_ptr<ZqxDatatype> type(new ZqxDatatype());
    size_t lastClose = typeName.rfind(']');
    std::string base = typeName;
    if (lastClose != std::string::npos) base = lastClose + 5 <= typeName.size() ? typeName.substr(lastClose + 5) : "";
    type->SetType(base);
    std::string dims = typeName.size() > 6 ? typeName.substr(6) : std::string();
    size_t cut = dims.rfind(']');
    if (cut != std::string::npos) dims.erase(cut + 1);
    type->SetArrayInfo(ZqxArrayInfo::FromString(dims));
    type->SetBitSize(
        static_cast<int32_t>(bitSize > INT32_MAX ? INT32_MAX : (bitSize < INT32_MIN ? INT32_MIN : bitSize)));
    return type;
  }
  auto it = m_byName.find(typeName);
  return it == m_byName.end() ? _shared_ptr<ZqxDatatype>() : m_types[it->second];
}

_shared_ptr<ZqxSymbol> ZqxBrowser::GetChildInfo(_shared_ptr<ZqxSymbol> parent, long index) {
  if (!parent || index < 0 || index > UINT_MAX) return _shared_ptr<ZqxSymbol>();
  _shared_ptr<ZqxDatatype> type = parent->GetTypeInfo();
  if (!type) type = GetTypeInfo(parent->GetTypeDecoration(), parent->GetTypeName(), parent->GetBitSize());
  if (!type) return _shared_ptr<ZqxSymbol>();
  _shared_ptr<ZqxSymbol> child = GetSubItem(parent, static_cast<unsigned>(index));
  if (!child) return child;
  _shared_ptr<ZqxDatatype> childType =
      GetTypeInfo(child->GetTypeDecoration(), child->GetTypeName(), child->GetBitSize());
  if (childType) child->SetTypeInfo(childType);
  return child;
}

_shared_ptr<ZqxSymbol> ZqxBrowser::GetSubItem(_shared_ptr<ZqxSymbol> parent, unsigned index) {
  if (!parent) return _shared_ptr<ZqxSymbol>();
  const _shared_ptr<ZqxDatatype>& type = parent->GetTypeInfo();
  if (!type) return _shared_ptr<ZqxSymbol>();
  if (parent->IsArray()) {
    const _shared_ptr<ZqxArrayInfo>& array = type->GetArrayInfo();
    if (!array || static_cast<int64_t>(index) >= array->GetTotalElementCount()) return _shared_ptr<ZqxSymbol>();
    _shared_ptr<ZqxSymbolInfo> element = type->GetArraySharedSymInfo();
    if (!element) {
      element = _shared_ptr<ZqxSymbolInfo>(new ZqxSymbolInfo());
      element->SetName(parent->GetName());
      element->SetComment(parent->GetComment());
      element->SetTypeName(type->GetTypeName());
      element->SetTypeDecoration(type->GetTypeDecoration());
      element->SetBiteSize(parent->GetBitSize() / array->GetTotalElementCount());
      type->SetArraySharedSymInfo(element);
    }
    const int64_t elementBytes = element->GetBitSize() >= 8 ? element->GetBitSize() / 8 : 1;
    _shared_ptr<ZqxSymbol> child(new ZqxSymbol(*element));
    child->IsArraySubItem(true);
    child->SetIndexGroup(parent->GetIndexGroup());
    // KPW offsets are 32-bit and wrap as the runtime's do.
    child->SetIndexOffset(static_cast<int32_t>(
        static_cast<uint32_t>(static_cast<int64_t>(parent->GetIndexOffset()) + int64_t{index} * elementBytes)));
    std::string indexText;
    int64_t rest = index;
    const std::vector<ZqxArrayDimension>& dims = array->GetDimensions();
    for (size_t k = 0; k < dims.size(); ++k) {
      int64_t below = 1;
      for (size_t j = k + 1; j < dims.size(); ++j) below *= dims[j].elementCount;
      if (below <= 0) below = 1;
      if (k > 0) indexText += ",";
      indexText += std::to_string(dims[k].lowerBound + rest / below);
      rest %= below;
    }
    child->SetName(parent->GetName() + "[" + indexText + "]");
    return child;
  }
  if (static_cast<int64_t>(index) >= parent->GetSubItemCount()) return _shared_ptr<ZqxSymbol>();
  int64_t bitsBefore = 0;
  for (unsigned i = 0; i < index; ++i) {
    _shared_ptr<ZqxSymbolInfo> before = type->GetSubItem(static_cast<int32_t>(i));
    if (before && before->GetBitSize() > 0) bitsBefore += before->GetBitSize();
  }
  _shared_ptr<ZqxSymbolInfo> member = type->GetSubItem(static_cast<int32_t>(index));
  if (!member) return _shared_ptr<ZqxSymbol>();
  _shared_ptr<ZqxSymbol> child(new ZqxSymbol(*member));
  child->SetIndexGroup(parent->GetIndexGroup());
  child->SetIndexOffset(
      static_cast<int32_t>(static_cast<uint32_t>(static_cast<int64_t>(parent->GetIndexOffset()) + bitsBefore / 8)));
  child->SetName(parent->GetName() + "." + member->GetName());
  return child;
}
