#include "runtime/proto/upload.h"

#include <algorithm>

namespace qvrt::proto::upload {

namespace {

std::uint16_t Len16(const std::string& s) {
  return static_cast<std::uint16_t>(std::min<std::size_t>(s.size(), 0xFFFF));
}

void Texts(Writer& w, const std::string& a, const std::string& b, const std::string& c) {
  w.CStr(std::string_view(a).substr(0, Len16(a)));
  w.CStr(std::string_view(b).substr(0, Len16(b)));
  w.CStr(std::string_view(c).substr(0, Len16(c)));
}

void Attributes(Writer& w, const std::vector<Attribute>& attrs) {
  w.U16(static_cast<std::uint16_t>(attrs.size()));
  for (const auto& a : attrs) {
    std::string_view n = std::string_view(a.name).substr(0, 255);
    std::string_view v = std::string_view(a.value).substr(0, 255);
    w.U8(static_cast<std::uint8_t>(n.size())).U8(static_cast<std::uint8_t>(v.size())).CStr(n).CStr(v);
  }
}

void AppendParam(Bytes& out, const MethodParam& p) {
  Writer w(out);
  std::size_t start = w.Size();
  w.U32(0).U32(p.size).U32(p.alignSize).U32(p.dataType).U32(p.flags).U32(0).Zeros(16);
  w.U16(p.lengthIs).U16(Len16(p.name)).U16(Len16(p.type)).U16(Len16(p.comment));
  Texts(w, p.name, p.type, p.comment);
  w.PatchU32(start, static_cast<std::uint32_t>(w.Size() - start));
}

void AppendMethod(Bytes& out, const Method& m) {
  Writer w(out);
  std::size_t start = w.Size();
  w.U32(0).U32(0).U32(m.vtableIndex).U32(m.returnSize).U32(m.returnAlignSize).U32(0).Zeros(16);
  w.U32(m.returnDataType).U32(m.flags);
  w.U16(Len16(m.name)).U16(Len16(m.returnType)).U16(Len16(m.comment)).U16(static_cast<std::uint16_t>(m.params.size()));
  Texts(w, m.name, m.returnType, m.comment);
  for (const auto& p : m.params) AppendParam(out, p);
  w.PatchU32(start, static_cast<std::uint32_t>(w.Size() - start));
}

bool ReadAttributes(Reader& r, std::vector<Attribute>& attrs) {
  std::uint16_t count;
  if (!r.U16(count)) return false;
  for (std::uint16_t i = 0; i < count; ++i) {
    std::uint8_t nl, vl;
    Attribute a;
    if (!r.U8(nl) || !r.U8(vl) || !r.CStr(nl, a.name) || !r.CStr(vl, a.value)) return false;
    attrs.push_back(std::move(a));
  }
  return true;
}

bool ReadGuid(Reader& r, std::optional<Guid>& guid) {
  ByteView g;
  if (!r.Take(16, g)) return false;
  Guid v;
  std::copy(g.begin(), g.end(), v.begin());
  guid = v;
  return true;
}

// The view of one entry whose length field is at its start.
std::optional<ByteView> EntryView(ByteView data, std::uint32_t minimum) {
  if (data.size() < 4) return std::nullopt;
  std::uint32_t len = GetU32(data.data());
  if (len < minimum || len > data.size()) return std::nullopt;
  return data.first(len);
}

std::optional<MethodParam> ParseParam(ByteView data) {
  auto view = EntryView(data, 48);
  if (!view) return std::nullopt;
  Reader r(*view);
  MethodParam p;
  std::uint32_t len, reserved;
  std::uint16_t nl = 0, tl = 0, cl = 0;
  r.U32(len);
  r.U32(p.size);
  r.U32(p.alignSize);
  r.U32(p.dataType);
  r.U32(p.flags);
  r.U32(reserved);
  r.Skip(16);
  r.U16(p.lengthIs);
  r.U16(nl);
  r.U16(tl);
  r.U16(cl);
  if (!r.CStr(nl, p.name) || !r.CStr(tl, p.type) || !r.CStr(cl, p.comment)) return std::nullopt;
  return p;
}

std::optional<Method> ParseMethod(ByteView data) {
  auto view = EntryView(data, 56);
  if (!view) return std::nullopt;
  Reader r(*view);
  Method m;
  std::uint32_t len, version, reserved;
  std::uint16_t nl = 0, tl = 0, cl = 0, pc = 0;
  r.U32(len);
  r.U32(version);
  r.U32(m.vtableIndex);
  r.U32(m.returnSize);
  r.U32(m.returnAlignSize);
  r.U32(reserved);
  r.Skip(16);
  r.U32(m.returnDataType);
  r.U32(m.flags);
  r.U16(nl);
  r.U16(tl);
  r.U16(cl);
  r.U16(pc);
  if (!r.CStr(nl, m.name) || !r.CStr(tl, m.returnType) || !r.CStr(cl, m.comment)) return std::nullopt;
  for (std::uint16_t i = 0; i < pc; ++i) {
    ByteView rest = view->subspan(r.Pos());
    auto p = ParseParam(rest);
    if (!p) return std::nullopt;
    r.Skip(GetU32(rest.data()));
    m.params.push_back(std::move(*p));
  }
  return m;
}

}  // namespace

void AppendSymbolEntry(Bytes& out, const SymbolEntry& e) {
  Writer w(out);
  std::size_t start = w.Size();
  std::uint32_t flags = e.flags & ~(kSymGuid | kSymAttributes);
  if (e.guid) flags |= kSymGuid;
  if (!e.attributes.empty()) flags |= kSymAttributes;
  w.U32(0).U32(e.group).U32(e.offset).U32(e.size).U32(e.dataType).U32(flags);
  w.U16(Len16(e.name)).U16(Len16(e.type)).U16(Len16(e.comment));
  Texts(w, e.name, e.type, e.comment);
  if (e.guid) w.Raw(e.guid->data(), e.guid->size());
  if (!e.attributes.empty()) Attributes(w, e.attributes);
  w.PatchU32(start, static_cast<std::uint32_t>(w.Size() - start));
}

void AppendDataTypeEntry(Bytes& out, const DataTypeEntry& e) {
  Writer w(out);
  std::size_t start = w.Size();
  std::uint32_t flags = e.flags & ~(kDtGuid | kDtMethods | kDtAttributes);
  if (e.guid) flags |= kDtGuid;
  if (!e.methods.empty()) flags |= kDtMethods;
  if (!e.attributes.empty()) flags |= kDtAttributes;
  w.U32(0).U32(e.version).U32(e.hash).U32(e.typeHash).U32(e.size).U32(e.offset).U32(e.dataType).U32(flags);
  w.U16(Len16(e.name)).U16(Len16(e.type)).U16(Len16(e.comment));
  w.U16(static_cast<std::uint16_t>(e.dims.size())).U16(static_cast<std::uint16_t>(e.subItems.size()));
  Texts(w, e.name, e.type, e.comment);
  for (const auto& d : e.dims) w.I32(d.lower).U32(d.count);
  for (const auto& s : e.subItems) AppendDataTypeEntry(out, s);
  if (e.guid) w.Raw(e.guid->data(), e.guid->size());
  if (!e.methods.empty()) {
    w.U16(static_cast<std::uint16_t>(e.methods.size()));
    for (const auto& m : e.methods) AppendMethod(out, m);
  }
  if (!e.attributes.empty()) Attributes(w, e.attributes);
  w.PatchU32(start, static_cast<std::uint32_t>(w.Size() - start));
}

std::optional<SymbolEntry> ParseSymbolEntry(ByteView data, std::uint32_t* length) {
  auto view = EntryView(data, 30);
  if (!view) return std::nullopt;
  Reader r(*view);
  SymbolEntry e;
  std::uint32_t len;
  std::uint16_t nl = 0, tl = 0, cl = 0;
  r.U32(len);
  r.U32(e.group);
  r.U32(e.offset);
  r.U32(e.size);
  r.U32(e.dataType);
  r.U32(e.flags);
  r.U16(nl);
  r.U16(tl);
  r.U16(cl);
  if (!r.CStr(nl, e.name) || !r.CStr(tl, e.type) || !r.CStr(cl, e.comment)) return std::nullopt;
  if ((e.flags & kSymGuid) && !ReadGuid(r, e.guid)) return std::nullopt;
  if ((e.flags & kSymAttributes) && !ReadAttributes(r, e.attributes)) return std::nullopt;
  if (length) *length = len;
  return e;
}

namespace {
// Nesting deeper than this is refused, so a crafted entry cannot exhaust the stack.
constexpr int kMaxTypeDepth = 64;
std::optional<DataTypeEntry> ParseDataTypeEntryAt(ByteView data, std::uint32_t* length, int depth);
}  // namespace

std::optional<DataTypeEntry> ParseDataTypeEntry(ByteView data, std::uint32_t* length) {
  return ParseDataTypeEntryAt(data, length, 0);
}

namespace {
std::optional<DataTypeEntry> ParseDataTypeEntryAt(ByteView data, std::uint32_t* length, int depth) {
  if (depth > kMaxTypeDepth) return std::nullopt;
  auto view = EntryView(data, 42);
  if (!view) return std::nullopt;
  Reader r(*view);
  DataTypeEntry e;
  std::uint32_t len;
  std::uint16_t nl, tl, cl, dims, subs;
  r.U32(len);
  r.U32(e.version);
  r.U32(e.hash);
  r.U32(e.typeHash);
  r.U32(e.size);
  r.U32(e.offset);
  r.U32(e.dataType);
  r.U32(e.flags);
  r.U16(nl);
  r.U16(tl);
  r.U16(cl);
  r.U16(dims);
  r.U16(subs);
  if (!r.CStr(nl, e.name) || !r.CStr(tl, e.type) || !r.CStr(cl, e.comment)) return std::nullopt;
  for (std::uint16_t i = 0; i < dims; ++i) {
    ArrayDim d;
    if (!r.I32(d.lower) || !r.U32(d.count)) return std::nullopt;
    e.dims.push_back(d);
  }
  for (std::uint16_t i = 0; i < subs; ++i) {
    std::uint32_t subLen = 0;
    auto sub = ParseDataTypeEntryAt(view->subspan(r.Pos()), &subLen, depth + 1);
    if (!sub) return std::nullopt;
    r.Skip(subLen);
    e.subItems.push_back(std::move(*sub));
  }
  if ((e.flags & kDtGuid) && !ReadGuid(r, e.guid)) return std::nullopt;
  if (e.flags & kDtMethods) {
    std::uint16_t count;
    if (!r.U16(count)) return std::nullopt;
    for (std::uint16_t i = 0; i < count; ++i) {
      ByteView rest = view->subspan(r.Pos());
      auto m = ParseMethod(rest);
      if (!m) return std::nullopt;
      r.Skip(GetU32(rest.data()));
      e.methods.push_back(std::move(*m));
    }
  }
  if ((e.flags & kDtAttributes) && !ReadAttributes(r, e.attributes)) return std::nullopt;
  if (length) *length = len;
  return e;
}
}  // namespace

std::vector<ByteView> SplitEntries(ByteView area) {
  std::vector<ByteView> out;
  std::size_t pos = 0;
  while (area.size() - pos >= 4) {
    std::uint32_t len = GetU32(area.data() + pos);
    if (len == 0 || len > area.size() - pos) break;
    out.push_back(area.subspan(pos, len));
    pos += len;
  }
  return out;
}

Bytes EncodeUploadInfo(const UploadInfo& info, bool longForm) {
  Bytes b;
  Writer w(b);
  w.U32(info.symbolCount).U32(info.symbolBytes).U32(info.typeCount).U32(info.typeBytes);
  w.U32(info.dynamicCount).U32(info.dynamicUsed);
  if (longForm) w.U32(info.dynamicInvalid).Zeros(36);
  return b;
}

}  // namespace qvrt::proto::upload
