// The symbol and data-type uploads of the runtime, indexed, and the
// descriptions of symbols, members and array elements built from them.
#include "server/nodemanagers/kpw_symbol_parser.h"

#include <cstring>

namespace {

constexpr std::size_t kZeroTail = 4;

bool IsBitGroup(uint32_t group) {
  return group == 4000 || group == 4010 || group == 4020 || group == 0xF020 || group == 0xF030;
}

// "REFERENCE TO T" becomes "T".
void StripReference(std::string& typeName) {
  if (typeName.size() < 12) return;
  std::size_t at = typeName.find("REFERENCE TO");
  if (at != std::string::npos) typeName.erase(at, 13);
}

}  // namespace

const std::string* CKpwSymbolInfo::Attribute(const char* attributeName) const {
  auto it = attributes.find(attributeName);
  return it == attributes.end() ? nullptr : &it->second;
}

void CKpwSymbolInfo::ParseMethods(CKpwParseSymbols* parser) {
  if (parser) parser->ParseMethods(pTypeEntry, methods);
}

CKpwParseSymbols::CKpwParseSymbols(const void* symbols, uint32_t symbolsLength, const void* datatypes,
                                   uint32_t datatypesLength)
    : m_symbolBlock(symbolsLength + kZeroTail, 0), m_typeBlock(datatypesLength + kZeroTail, 0) {
  if (symbols && symbolsLength) std::memcpy(m_symbolBlock.data(), symbols, symbolsLength);
  if (datatypes && datatypesLength) std::memcpy(m_typeBlock.data(), datatypes, datatypesLength);

  // Symbols: entry after entry by their lengths; a length of 0, an entry
  // that does not fit or whose strings do not fit ends the table.
  std::size_t at = 0;
  while (at + sizeof(uint32_t) <= symbolsLength) {
    const auto* entry = reinterpret_cast<const KpwSymbolEntry*>(m_symbolBlock.data() + at);
    if (entry->entryLength == 0 || at + entry->entryLength > symbolsLength) break;
    if (entry->entryLength < sizeof(KpwSymbolEntry) ||
        sizeof(KpwSymbolEntry) + entry->nameLength + 1u + entry->typeLength + 1u + entry->commentLength + 1u >
            entry->entryLength)
      break;
    m_symbols.push_back(entry);
    at += entry->entryLength;
  }
  at = 0;
  while (at + sizeof(uint32_t) <= datatypesLength) {
    const auto* entry = reinterpret_cast<const KpwDatatypeEntry*>(m_typeBlock.data() + at);
    if (entry->entryLength == 0 || at + entry->entryLength > datatypesLength ||
        entry->entryLength < sizeof(KpwDatatypeEntry))
      break;
    m_types[TypeEntryName(entry)] = entry;
    at += entry->entryLength;
  }
}

bool CKpwParseSymbols::InTypes(const void* p, std::size_t length) const {
  const auto* b = static_cast<const uint8_t*>(p);
  const uint8_t* begin = m_typeBlock.data();
  const uint8_t* end = begin + m_typeBlock.size() - kZeroTail;
  return b >= begin && b <= end && length <= static_cast<std::size_t>(end - b);
}

std::string CKpwParseSymbols::TypeString(const uint8_t* p, std::size_t length) const {
  const uint8_t* end = m_typeBlock.data() + m_typeBlock.size() - kZeroTail;
  if (p < m_typeBlock.data() || p >= end) return std::string();
  std::size_t n = std::min<std::size_t>(length, static_cast<std::size_t>(end - p));
  std::string text(reinterpret_cast<const char*>(p), n);
  std::size_t nul = text.find('\0');
  if (nul != std::string::npos) text.resize(nul);
  return text;
}

std::string CKpwParseSymbols::TypeEntryName(const KpwDatatypeEntry* entry) const {
  return TypeString(reinterpret_cast<const uint8_t*>(entry) + sizeof(KpwDatatypeEntry), entry->nameLength);
}

std::string CKpwParseSymbols::TypeEntryTypeName(const KpwDatatypeEntry* entry) const {
  return TypeString(reinterpret_cast<const uint8_t*>(entry) + sizeof(KpwDatatypeEntry) + entry->nameLength + 1u,
                    entry->typeLength);
}

std::string CKpwParseSymbols::TypeEntryComment(const KpwDatatypeEntry* entry) const {
  return TypeString(reinterpret_cast<const uint8_t*>(entry) + sizeof(KpwDatatypeEntry) + entry->nameLength + 1u +
                        entry->typeLength + 1u,
                    entry->commentLength);
}

const uint8_t* CKpwParseSymbols::AfterStrings(const KpwDatatypeEntry* entry) const {
  return reinterpret_cast<const uint8_t*>(entry) + sizeof(KpwDatatypeEntry) + entry->nameLength + 1u +
         entry->typeLength + 1u + entry->commentLength + 1u;
}

std::vector<KpwDatatypeArrayInfo> CKpwParseSymbols::TypeEntryArrayInfo(const KpwDatatypeEntry* entry) const {
  std::vector<KpwDatatypeArrayInfo> dims;
  if (!entry) return dims;
  const uint8_t* p = AfterStrings(entry);
  if (!InTypes(p, static_cast<std::size_t>(entry->arrayDim) * sizeof(KpwDatatypeArrayInfo))) return dims;
  dims.resize(entry->arrayDim);
  if (entry->arrayDim) std::memcpy(dims.data(), p, dims.size() * sizeof(KpwDatatypeArrayInfo));
  return dims;
}

const uint8_t* CKpwParseSymbols::AfterSubItems(const KpwDatatypeEntry* entry) const {
  const uint8_t* p = AfterStrings(entry) + static_cast<std::size_t>(entry->arrayDim) * sizeof(KpwDatatypeArrayInfo);
  for (uint16_t i = 0; i < entry->subItems; ++i) {
    if (!InTypes(p, sizeof(KpwDatatypeEntry))) return nullptr;
    uint32_t length = reinterpret_cast<const KpwDatatypeEntry*>(p)->entryLength;
    if (length == 0 || !InTypes(p, length)) return nullptr;
    p += length;
  }
  return p;
}

const KpwSymbolEntry* CKpwParseSymbols::Symbol(uint32_t index) const {
  return index < m_symbols.size() ? m_symbols[index] : nullptr;
}

const char* CKpwParseSymbols::SymbolName(uint32_t index) const {
  const KpwSymbolEntry* e = Symbol(index);
  return e ? reinterpret_cast<const char*>(e) + sizeof(KpwSymbolEntry) : nullptr;
}

const char* CKpwParseSymbols::SymbolType(uint32_t index) const {
  const KpwSymbolEntry* e = Symbol(index);
  return e ? reinterpret_cast<const char*>(e) + sizeof(KpwSymbolEntry) + e->nameLength + 1 : nullptr;
}

const char* CKpwParseSymbols::SymbolComment(uint32_t index) const {
  const KpwSymbolEntry* e = Symbol(index);
  return e ? reinterpret_cast<const char*>(e) + sizeof(KpwSymbolEntry) + e->nameLength + 1 + e->typeLength + 1
           : nullptr;
}

const KpwDatatypeEntry* CKpwParseSymbols::GetTypeByName(const std::string& name) const {
  auto it = m_types.find(name);
  return it == m_types.end() ? nullptr : it->second;
}

uint32_t CKpwParseSymbols::SubSymbolCount(uint32_t index) {
  const char* type = SymbolType(index);
  return type ? SubSymbolCount(std::string(type, Symbol(index)->typeLength)) : 0;
}

uint32_t CKpwParseSymbols::SubSymbolCount(const std::string& typeName) {
  return SubSymbolCount(GetTypeByName(typeName));
}

uint32_t CKpwParseSymbols::SubSymbolCount(const KpwDatatypeEntry* entry) {
  if (!entry) return 0;
  if (entry->subItems) return entry->subItems;
  if (entry->arrayDim) {
    uint64_t total = 1;
    for (const KpwDatatypeArrayInfo& d : TypeEntryArrayInfo(entry)) total *= d.elements;
    return total > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(total);
  }
  return 0;
}

void CKpwParseSymbols::ResolveType(CKpwSymbolInfo& info, bool reference) {
  if (reference) {
    info.isReference = true;
    StripReference(info.typeName);
    info.pTypeEntry = GetTypeByName(info.typeName);
    if (info.pTypeEntry) {
      info.size = info.pTypeEntry->size;
      info.dataType = info.pTypeEntry->dataType;
      info.flags = info.pTypeEntry->flags;
    }
    info.ParseMethods(this);
  } else {
    info.pTypeEntry = GetTypeByName(info.typeName);
    if (info.pTypeEntry) info.ParseMethods(this);
  }
  if (info.typeName.rfind("ARRAY [", 0) == 0) {
    info.isArray = true;
    std::string element = info.typeName;
    std::size_t of = element.find("] OF");
    if (of != std::string::npos)
      element.erase(0, of + 5);
    else
      element.erase(0, 4);
    info.pElementTypeEntry = GetTypeByName(element);
  }
}

bool CKpwParseSymbols::Symbol(uint32_t index, CKpwSymbolInfo& info) {
  const KpwSymbolEntry* e = Symbol(index);
  if (!e) return false;
  info = CKpwSymbolInfo();
  info.indexGroup = e->indexGroup;
  info.indexOffset = e->indexOffset;
  info.size = e->size;
  info.dataType = e->dataType;
  info.flags = e->flags;
  info.name.assign(SymbolName(index), e->nameLength);
  info.fullName = info.name;
  info.typeName.assign(SymbolType(index), e->typeLength);
  info.comment.assign(SymbolComment(index), e->commentLength);

  if (e->flags & KPWSYMFLAG_ATTRIBUTES) {
    const uint8_t* p = reinterpret_cast<const uint8_t*>(e) + sizeof(KpwSymbolEntry) + e->nameLength + 1u +
                       e->typeLength + 1u + e->commentLength + 1u;
    if (e->flags & KPWSYMFLAG_TYPEGUID) p += 16;
    const uint8_t* end = reinterpret_cast<const uint8_t*>(e) + e->entryLength;
    if (p + 2 <= end) {
      uint16_t count = static_cast<uint16_t>(p[0] | (p[1] << 8));
      p += 2;
      for (uint16_t i = 0; i < count && p + 2 <= end; ++i) {
        uint8_t nameLength = p[0];
        uint8_t valueLength = p[1];
        if (p + 2 + nameLength + 1 + valueLength + 1 > end) break;
        std::string name(reinterpret_cast<const char*>(p + 2), nameLength);
        std::string value(reinterpret_cast<const char*>(p + 2 + nameLength + 1), valueLength);
        info.attributes[name] = value;
        p += 2 + nameLength + 1 + valueLength + 1;
      }
    }
  }
  ResolveType(info, (e->flags & KPWSYMFLAG_REFERENCE) != 0);
  return true;
}

bool CKpwParseSymbols::SubSymbolInfo(CKpwSymbolInfo& parent, uint32_t index, CKpwSymbolInfo& child) {
  if (!parent.pTypeEntry) parent.pTypeEntry = GetTypeByName(parent.typeName);
  const KpwDatatypeEntry* type = parent.pTypeEntry;
  if (!type) return false;
  child = CKpwSymbolInfo();

  if (type->subItems) {
    if (index >= type->subItems) return false;
    const uint8_t* p = AfterStrings(type) + static_cast<std::size_t>(type->arrayDim) * sizeof(KpwDatatypeArrayInfo);
    for (uint32_t i = 0; i < index; ++i) {
      if (!InTypes(p, sizeof(KpwDatatypeEntry))) return false;
      uint32_t length = reinterpret_cast<const KpwDatatypeEntry*>(p)->entryLength;
      if (length == 0 || !InTypes(p, length)) return false;
      p += length;
    }
    if (!InTypes(p, sizeof(KpwDatatypeEntry))) return false;
    const auto* sub = reinterpret_cast<const KpwDatatypeEntry*>(p);
    if (sub->entryLength < sizeof(KpwDatatypeEntry) || !InTypes(p, sub->entryLength)) return false;
    child.indexGroup = parent.indexGroup;
    child.indexOffset = parent.indexOffset + sub->offset;
    if ((sub->flags & KPWDATATYPEFLAG_BITVALUES) && !(type->flags & KPWDATATYPEFLAG_BITVALUES) &&
        IsBitGroup(parent.indexGroup)) {
      child.indexGroup = parent.indexGroup + 1;
      child.indexOffset = parent.indexOffset * 8 + sub->offset;
    }
    child.size = sub->size;
    child.dataType = sub->dataType;
    child.flags = sub->flags;
    child.name = TypeEntryName(sub);
    child.typeName = TypeEntryTypeName(sub);
    child.comment = TypeEntryComment(sub);
    child.fullName = parent.fullName + "." + child.name;
    ResolveType(child, (sub->flags & KPWDATATYPEFLAG_REFERENCE) != 0);
    return true;
  }

  if (type->arrayDim == 0) return false;
  std::vector<KpwDatatypeArrayInfo> dims = TypeEntryArrayInfo(type);
  if (dims.empty()) return false;
  uint64_t divisor = 1;
  uint64_t total = 1;
  for (const KpwDatatypeArrayInfo& d : dims) {
    if (d.elements) divisor *= d.elements;
    total *= d.elements;
  }
  uint32_t elementSize = static_cast<uint32_t>(type->size / divisor);
  std::string indexText;
  uint32_t flags = type->flags;
  uint32_t offset = 0;
  if (index < total) {
    std::vector<int64_t> indices(dims.size());
    uint64_t rest = index;
    for (std::size_t d = dims.size(); d-- > 0;) {
      uint64_t count = dims[d].elements ? dims[d].elements : 1;
      indices[d] = static_cast<int64_t>(rest % count) + static_cast<int32_t>(dims[d].lBound);
      rest /= count;
    }
    indexText = "[";
    for (std::size_t d = 0; d < indices.size(); ++d) {
      if (d) indexText += ",";
      indexText += std::to_string(indices[d]);
    }
    indexText += "]";
    offset = parent.indexOffset + static_cast<uint32_t>(index * static_cast<uint64_t>(elementSize));
  } else if (index == total && (type->flags & KPWDATATYPEFLAG_EXTRAELEMENT)) {
    flags = type->flags | 0x80000000u;
    offset = parent.indexOffset;
    indexText = "[" + std::to_string(total);
    for (std::size_t d = 1; d < dims.size(); ++d) {
      uint64_t after = 1;
      for (std::size_t e = d + 1; e < dims.size(); ++e) after *= dims[e].elements;
      indexText += "," + std::to_string(after ? static_cast<int32_t>(dims[d].lBound) / static_cast<int64_t>(after) : 0);
    }
    indexText += "]";
  } else {
    return false;
  }
  child.indexGroup = parent.indexGroup;
  child.indexOffset = offset;
  child.size = elementSize;
  child.dataType = type->dataType;
  child.flags = flags;
  child.typeName = TypeEntryTypeName(type);
  child.comment = TypeEntryComment(type);
  child.name = parent.name + indexText;
  child.fullName = parent.fullName + indexText;
  child.pTypeEntry = GetTypeByName(child.typeName);
  child.ParseMethods(this);
  return true;
}

void CKpwParseSymbols::ParseMethods(const KpwDatatypeEntry* entry, std::list<CKpwSymbolMethod>& methods) {
  if (!entry || !(entry->flags & KPWDATATYPEFLAG_METHODINFOS)) return;
  const uint8_t* p = AfterSubItems(entry);
  if (!p) return;
  if (entry->flags & KPWDATATYPEFLAG_TYPEGUID) p += 16;
  if (!InTypes(p, 2)) return;
  uint16_t count = static_cast<uint16_t>(p[0] | (p[1] << 8));
  p += 2;
  for (uint16_t m = 0; m < count; ++m) {
    if (!InTypes(p, sizeof(KpwMethodEntry))) return;
    const auto* me = reinterpret_cast<const KpwMethodEntry*>(p);
    if (me->entryLength < sizeof(KpwMethodEntry) || !InTypes(p, me->entryLength)) return;
    CKpwSymbolMethod& method = methods.emplace_back();
    method.pEntry = me;
    const uint8_t* s = p + sizeof(KpwMethodEntry);
    method.name = TypeString(s, me->nameLength);
    s += me->nameLength + 1u;
    method.returnTypeName = TypeString(s, me->returnTypeLength);
    s += me->returnTypeLength + 1u;
    method.comment = TypeString(s, me->commentLength);
    s += me->commentLength + 1u;
    method.retVal.name = "RetVal";
    method.retVal.typeName = method.returnTypeName;
    method.retVal.direction = 2;
    method.retVal.pTypeEntry = GetTypeByName(method.returnTypeName);
    std::vector<uint16_t> lengthParas;
    for (uint16_t i = 0; i < me->paraCount; ++i) {
      if (!InTypes(s, sizeof(KpwMethodParaEntry))) break;
      const auto* pe = reinterpret_cast<const KpwMethodParaEntry*>(s);
      if (pe->entryLength < sizeof(KpwMethodParaEntry) || !InTypes(s, pe->entryLength)) break;
      CKpwSymbolMethodPara& para = method.parameters.emplace_back();
      para.pEntry = pe;
      const uint8_t* t = s + sizeof(KpwMethodParaEntry);
      para.name = TypeString(t, pe->nameLength);
      t += pe->nameLength + 1u;
      para.typeName = TypeString(t, pe->typeLength);
      t += pe->typeLength + 1u;
      para.comment = TypeString(t, pe->commentLength);
      para.direction = pe->flags & 3u;
      para.pTypeEntry = GetTypeByName(para.typeName);
      // A copy: the entry is packed, so its members may not be bound to references.
      lengthParas.push_back(static_cast<uint16_t>(pe->lengthIsPara));
      s += pe->entryLength;
    }
    std::vector<CKpwSymbolMethodPara*> byPosition;
    for (auto& para : method.parameters) byPosition.push_back(&para);
    for (std::size_t i = 0; i < byPosition.size(); ++i) {
      uint16_t v = lengthParas[i];
      if (v != 0 && v < byPosition.size()) byPosition[i]->pLengthIsPara = byPosition[v];
    }
    p += me->entryLength;
  }
}
