#include <algorithm>
#include <cmath>
#include <cstring>

#include "types_internal.h"

namespace qvrt::sim {

namespace up = proto::upload;

std::string UpperCase(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return s;
}

bool EqualsNoCase(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 'a' + 'A');
    if (y >= 'a' && y <= 'z') y = static_cast<char>(y - 'a' + 'A');
    if (x != y) return false;
  }
  return true;
}

const Member* Type::FindMember(const std::string& n) const {
  for (const auto& m : members)
    if (EqualsNoCase(m.name, n)) return &m;
  return nullptr;
}

const Method* Type::FindMethod(const std::string& n) const {
  for (const auto& m : methods)
    if (EqualsNoCase(m.name, n)) return &m;
  return nullptr;
}

namespace {

constexpr std::uint64_t kMaxTypeSize = 64u << 20;
constexpr int kMaxDepth = 32;

std::string Trim(const std::string& s) {
  std::size_t b = s.find_first_not_of(" \t"), e = s.find_last_not_of(" \t");
  return b == std::string::npos ? std::string() : s.substr(b, e - b + 1);
}

bool ParseInt(const std::string& s, std::int64_t& v) {
  std::string t = Trim(s);
  if (t.empty()) return false;
  std::size_t i = 0;
  bool neg = false;
  if (t[0] == '-' || t[0] == '+') {
    neg = t[0] == '-';
    i = 1;
  }
  if (i >= t.size() || t.size() - i > 10) return false;
  std::int64_t n = 0;
  for (; i < t.size(); ++i) {
    if (t[i] < '0' || t[i] > '9') return false;
    n = n * 10 + (t[i] - '0');
  }
  v = neg ? -n : n;
  return true;
}

std::unique_ptr<Type> Scalar(const char* name, Type::Kind kind, std::uint32_t kpw, std::uint32_t size) {
  auto t = std::make_unique<Type>();
  t->name = name;
  t->kind = kind;
  t->kpwType = kpw;
  t->size = size;
  t->align = size;
  return t;
}

}  // namespace

TypeSystem::TypeSystem() {
  using K = Type::Kind;
  struct Row {
    const char* name;
    K kind;
    std::uint32_t kpw, size;
  } rows[] = {
      {"BOOL", K::kBool, up::kTypeBool, 1},
      {"BYTE", K::kUnsigned, up::kTypeUsint, 1},
      {"USINT", K::kUnsigned, up::kTypeUsint, 1},
      {"SINT", K::kSigned, up::kTypeSint, 1},
      {"WORD", K::kUnsigned, up::kTypeUint, 2},
      {"UINT", K::kUnsigned, up::kTypeUint, 2},
      {"INT", K::kSigned, up::kTypeInt, 2},
      {"DWORD", K::kUnsigned, up::kTypeUdint, 4},
      {"UDINT", K::kUnsigned, up::kTypeUdint, 4},
      {"DINT", K::kSigned, up::kTypeDint, 4},
      {"LWORD", K::kUnsigned, up::kTypeUlint, 8},
      {"ULINT", K::kUnsigned, up::kTypeUlint, 8},
      {"LINT", K::kSigned, up::kTypeLint, 8},
      {"REAL", K::kFloat, up::kTypeReal, 4},
      {"LREAL", K::kFloat, up::kTypeLreal, 8},
      {"TIME", K::kUnsigned, up::kTypeUdint, 4},
      {"TOD", K::kUnsigned, up::kTypeUdint, 4},
      {"TIME_OF_DAY", K::kUnsigned, up::kTypeUdint, 4},
      {"DATE", K::kUnsigned, up::kTypeUdint, 4},
      {"DT", K::kUnsigned, up::kTypeUdint, 4},
      {"DATE_AND_TIME", K::kUnsigned, up::kTypeUdint, 4},
      {"LTIME", K::kUnsigned, up::kTypeUlint, 8},
  };
  for (const auto& r : rows) types_[r.name] = Scalar(r.name, r.kind, r.kpw, r.size);
}

const Type* TypeSystem::Add(std::unique_ptr<Type> type) {
  std::lock_guard<std::recursive_mutex> lock(mu_);
  std::string key = UpperCase(type->name);
  if (types_.count(key)) return nullptr;
  const Type* p = type.get();
  types_[key] = std::move(type);
  return p;
}

bool TypeSystem::AddUserTypes(const std::vector<TypeConfig>& types, const std::string& file, std::string* error) {
  std::lock_guard<std::recursive_mutex> lock(mu_);
  file_ = file;
  for (const auto& t : types) {
    std::string key = UpperCase(t.name);
    if (types_.count(key) || pending_.count(key)) {
      if (error) *error = file + ": " + t.where + ".name: the type \"" + t.name + "\" is defined already";
      return false;
    }
    std::string why;
    if (key == "STRING" || key == "WSTRING" || key == "ARRAY" ||
        t.name.find_first_of(" .[](),#") != std::string::npos) {
      if (error) *error = file + ": " + t.where + ".name: \"" + t.name + "\" is not a usable type name";
      return false;
    }
    pending_[key] = &t;
  }
  for (const auto& t : types) {
    std::string why;
    if (!Resolve(t.name, &why, 0)) {
      if (error) *error = why;
      return false;
    }
  }
  return true;
}

const Type* TypeSystem::Find(const std::string& name, std::string* why) {
  std::lock_guard<std::recursive_mutex> lock(mu_);
  return Resolve(name, why, 0);
}

const Type* TypeSystem::Resolve(const std::string& rawName, std::string* why, int depth) {
  std::string name = Trim(rawName);
  std::string key = UpperCase(name);
  if (depth > kMaxDepth) {
    if (why) *why = "type \"" + name + "\" nests too deeply";
    return nullptr;
  }
  if (auto it = types_.find(key); it != types_.end()) return it->second.get();

  // STRING / WSTRING with optional length.
  for (int wide = 0; wide < 2; ++wide) {
    std::string kw = wide ? "WSTRING" : "STRING";
    if (key.rfind(kw, 0) != 0) continue;
    std::string rest = Trim(key.substr(kw.size()));
    if (!rest.empty() && rest.front() != '(') continue;  // a user type such as STRINGTABLE
    std::int64_t n = 80;
    if (!rest.empty()) {
      if (rest.front() != '(' || rest.back() != ')' || !ParseInt(rest.substr(1, rest.size() - 2), n) || n < 1 ||
          n > 65535) {
        if (why) *why = "\"" + name + "\" is not a string type such as " + kw + "(80)";
        return nullptr;
      }
    }
    std::string canonical = kw + "(" + std::to_string(n) + ")";
    if (auto it = types_.find(canonical); it != types_.end()) return it->second.get();
    auto t = std::make_unique<Type>();
    t->name = canonical;
    t->kind = wide ? Type::Kind::kWString : Type::Kind::kString;
    t->kpwType = wide ? up::kTypeWstring : up::kTypeString;
    t->size = static_cast<std::uint32_t>(wide ? 2 * (n + 1) : n + 1);
    t->align = wide ? 2 : 1;
    const Type* p = t.get();
    types_[canonical] = std::move(t);
    return p;
  }

  // ARRAY [l..u, ...] OF T
  if (key.rfind("ARRAY", 0) == 0 && key.size() > 5 && (key[5] == ' ' || key[5] == '[')) {
    auto open = key.find('['), close = key.find(']');
    auto of = close == std::string::npos ? std::string::npos : key.find(" OF ", close);
    if (open == std::string::npos || close == std::string::npos || close < open || of == std::string::npos ||
        Trim(key.substr(5, open - 5)) != "") {
      if (why) *why = "\"" + name + "\" is not an array type such as ARRAY [0..9] OF INT";
      return nullptr;
    }
    std::vector<up::ArrayDim> dims;
    std::string inner = name.substr(open + 1, close - open - 1);
    std::size_t pos = 0;
    std::uint64_t count = 1;
    while (true) {
      std::size_t comma = inner.find(',', pos);
      std::string dim = inner.substr(pos, comma == std::string::npos ? std::string::npos : comma - pos);
      std::size_t dots = dim.find("..");
      std::int64_t lo, hi;
      if (dots == std::string::npos || !ParseInt(dim.substr(0, dots), lo) || !ParseInt(dim.substr(dots + 2), hi) ||
          hi < lo || lo < INT32_MIN || hi > INT32_MAX) {
        if (why) *why = "\"" + name + "\" has an invalid array bound \"" + Trim(dim) + "\"";
        return nullptr;
      }
      auto n = static_cast<std::uint64_t>(hi - lo + 1);
      dims.push_back({static_cast<std::int32_t>(lo), static_cast<std::uint32_t>(n)});
      count *= n;
      if (count > kMaxTypeSize) {
        if (why) *why = "\"" + name + "\" is too large";
        return nullptr;
      }
      if (comma == std::string::npos) break;
      pos = comma + 1;
    }
    const Type* element = Resolve(name.substr(of + 4), why, depth + 1);
    if (!element) return nullptr;
    if (element->kind == Type::Kind::kArray) {
      if (why) *why = "\"" + name + "\": arrays of arrays are not supported; use several dimensions";
      return nullptr;
    }
    if (count * element->size > kMaxTypeSize) {
      if (why) *why = "\"" + name + "\" is too large";
      return nullptr;
    }
    std::string canonical = "ARRAY [";
    for (std::size_t i = 0; i < dims.size(); ++i) {
      if (i) canonical += ",";
      canonical += std::to_string(dims[i].lower) + ".." +
                   std::to_string(dims[i].lower + static_cast<std::int64_t>(dims[i].count) - 1);
    }
    canonical += "] OF " + element->name;
    if (auto it = types_.find(UpperCase(canonical)); it != types_.end()) return it->second.get();
    auto t = std::make_unique<Type>();
    t->name = canonical;
    t->kind = Type::Kind::kArray;
    t->kpwType = element->kpwType;
    t->element = element;
    t->dims = dims;
    t->elementCount = count;
    t->size = static_cast<std::uint32_t>(count * element->size);
    t->align = element->align;
    const Type* p = t.get();
    types_[UpperCase(canonical)] = std::move(t);
    return p;
  }

  // A user type not laid out yet.
  auto pit = pending_.find(key);
  if (pit == pending_.end()) {
    if (why) *why = "unknown type \"" + name + "\"";
    return nullptr;
  }
  if (inProgress_[key]) {
    if (why) *why = file_ + ": " + pit->second->where + ": the type \"" + pit->second->name + "\" contains itself";
    return nullptr;
  }
  inProgress_[key] = true;
  const TypeConfig& cfg = *pit->second;
  auto t = std::make_unique<Type>();
  t->name = cfg.name;
  t->kind = Type::Kind::kStruct;
  t->kpwType = up::kTypeBig;
  t->comment = cfg.comment;
  std::uint64_t next = 0;
  std::uint32_t align = 1;
  for (const auto& mc : cfg.members) {
    std::string mwhy;
    const Type* mt = Resolve(mc.type, &mwhy, depth + 1);
    if (!mt) {
      if (why) *why = mwhy.rfind(file_, 0) == 0 ? mwhy : file_ + ": " + mc.where + ".type: " + mwhy;
      inProgress_[key] = false;
      return nullptr;
    }
    if (t->FindMember(mc.name)) {
      if (why) *why = file_ + ": " + mc.where + ".name: the member \"" + mc.name + "\" is defined already";
      inProgress_[key] = false;
      return nullptr;
    }
    std::uint32_t a = std::min<std::uint32_t>(mt->align, 8);
    std::uint64_t off = mc.offset ? *mc.offset : (next + a - 1) / a * a;
    align = std::max(align, a);
    Member m;
    m.name = mc.name;
    m.type = mt;
    m.offset = static_cast<std::uint32_t>(off);
    m.comment = mc.comment;
    for (const auto& at : mc.attributes) m.attributes.push_back({at.name, at.value});
    t->members.push_back(std::move(m));
    next = std::max<std::uint64_t>(next, off + mt->size);
    if (next > kMaxTypeSize) {
      if (why) *why = file_ + ": " + cfg.where + ": the type \"" + cfg.name + "\" is too large";
      inProgress_[key] = false;
      return nullptr;
    }
  }
  t->align = align;
  t->size = static_cast<std::uint32_t>(std::max<std::uint64_t>(1, (next + align - 1) / align * align));
  for (const auto& mc : cfg.methods) {
    Method m;
    m.name = mc.name;
    m.comment = mc.comment;
    m.impl = mc.impl;
    if (t->FindMethod(mc.name)) {
      if (why) *why = file_ + ": " + mc.where + ".name: the method \"" + mc.name + "\" is defined already";
      inProgress_[key] = false;
      return nullptr;
    }
    std::string mwhy;
    if (!mc.returnType.empty()) {
      m.returnType = Resolve(mc.returnType, &mwhy, depth + 1);
      if (!m.returnType) {
        if (why) *why = file_ + ": " + mc.where + ".return: " + mwhy;
        inProgress_[key] = false;
        return nullptr;
      }
    }
    for (const auto& pc : mc.params) {
      MethodParam p;
      p.name = pc.name;
      p.dir = pc.dir;
      p.lengthIs = pc.lengthIs;
      p.comment = pc.comment;
      p.type = Resolve(pc.type, &mwhy, depth + 1);
      if (!p.type) {
        if (why) *why = file_ + ": " + pc.where + ".type: " + mwhy;
        inProgress_[key] = false;
        return nullptr;
      }
      m.params.push_back(std::move(p));
    }
    if (m.impl.kind == "setSymbol") {
      bool found = false;
      for (const auto& p : m.params) found = found || (EqualsNoCase(p.name, m.impl.from) && (p.dir & 1));
      if (!found) {
        if (why) *why = file_ + ": " + mc.where + ".impl.from: \"" + m.impl.from + "\" is not an input parameter";
        inProgress_[key] = false;
        return nullptr;
      }
    }
    if (m.impl.kind == "return" && !m.impl.valueJson.empty() && m.returnType) {
      std::vector<std::uint8_t> scratch(m.returnType->size);
      std::string vwhy;
      if (!EncodeJsonText(*m.returnType, m.impl.valueJson, scratch.data(), &vwhy)) {
        if (why) *why = file_ + ": " + mc.where + ".impl.value: " + vwhy;
        inProgress_[key] = false;
        return nullptr;
      }
    }
    t->methods.push_back(std::move(m));
  }
  inProgress_[key] = false;
  pending_.erase(pit);
  const Type* p = t.get();
  types_[key] = std::move(t);
  return p;
}

// --- Values ------------------------------------------------------------------

namespace {

std::uint64_t Load(const std::uint8_t* in, std::uint32_t size) {
  std::uint64_t v = 0;
  for (std::uint32_t i = 0; i < size && i < 8; ++i) v |= static_cast<std::uint64_t>(in[i]) << (8 * i);
  return v;
}

void Store(std::uint8_t* out, std::uint32_t size, std::uint64_t v) {
  for (std::uint32_t i = 0; i < size && i < 8; ++i) out[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

std::int64_t SignExtend(std::uint64_t v, std::uint32_t size) {
  if (size >= 8) return static_cast<std::int64_t>(v);
  std::uint64_t sign = 1ull << (size * 8 - 1);
  return static_cast<std::int64_t>((v ^ sign) - sign);
}

// UTF-8 -> UTF-16 code units; invalid bytes become U+FFFD.
std::u16string Utf8To16(const std::string& s) {
  std::u16string out;
  for (std::size_t i = 0; i < s.size();) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    std::uint32_t cp;
    std::size_t n;
    if (c < 0x80)
      cp = c, n = 1;
    else if ((c & 0xE0) == 0xC0)
      cp = c & 0x1F, n = 2;
    else if ((c & 0xF0) == 0xE0)
      cp = c & 0x0F, n = 3;
    else if ((c & 0xF8) == 0xF0)
      cp = c & 0x07, n = 4;
    else
      cp = 0xFFFD, n = 1;
    if (i + n > s.size()) {
      cp = 0xFFFD;
      n = 1;
    } else {
      for (std::size_t k = 1; k < n; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    }
    i += n;
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(cp));
    }
  }
  return out;
}

std::string Utf16To8(const std::u16string& s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    std::uint32_t cp = s[i];
    if (cp >= 0xD800 && cp < 0xDC00 && i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] < 0xE000) {
      cp = 0x10000 + ((cp - 0xD800) << 10) + (s[i + 1] - 0xDC00);
      ++i;
    }
    if (cp < 0x80) {
      out += static_cast<char>(cp);
    } else if (cp < 0x800) {
      out += static_cast<char>(0xC0 | (cp >> 6));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      out += static_cast<char>(0xE0 | (cp >> 12));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (cp >> 18));
      out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    }
  }
  return out;
}

}  // namespace

double ReadNumber(const Type& t, const std::uint8_t* in) {
  switch (t.kind) {
    case Type::Kind::kBool: return in[0] ? 1 : 0;
    case Type::Kind::kSigned: return static_cast<double>(SignExtend(Load(in, t.size), t.size));
    case Type::Kind::kUnsigned: return static_cast<double>(Load(in, t.size));
    case Type::Kind::kFloat: {
      if (t.size == 4) {
        float f;
        std::memcpy(&f, in, 4);
        return f;
      }
      double d;
      std::memcpy(&d, in, 8);
      return d;
    }
    default: return 0;
  }
}

void WriteNumber(const Type& t, std::uint8_t* out, double value) {
  switch (t.kind) {
    case Type::Kind::kBool: out[0] = value != 0 ? 1 : 0; break;
    case Type::Kind::kSigned:
    case Type::Kind::kUnsigned: {
      double r = std::nearbyint(value);
      std::int64_t i;
      if (!(r == r))
        i = 0;
      else if (r >= 9.2e18)
        i = INT64_MAX;
      else if (r <= -9.2e18)
        i = INT64_MIN;
      else
        i = static_cast<std::int64_t>(r);
      Store(out, t.size, static_cast<std::uint64_t>(i));  // wraps to the type's width
      break;
    }
    case Type::Kind::kFloat:
      if (t.size == 4) {
        float f = static_cast<float>(value);
        std::memcpy(out, &f, 4);
      } else {
        std::memcpy(out, &value, 8);
      }
      break;
    default: break;
  }
}

bool EncodeJson(const Type& t, const rapidjson::Value& v, std::uint8_t* out, std::string* why) {
  auto fail = [&](const std::string& w) {
    if (why) *why = w;
    return false;
  };
  switch (t.kind) {
    case Type::Kind::kBool:
      if (v.IsBool())
        out[0] = v.GetBool() ? 1 : 0;
      else if (v.IsInt() && (v.GetInt() == 0 || v.GetInt() == 1))
        out[0] = static_cast<std::uint8_t>(v.GetInt());
      else
        return fail("a BOOL needs true or false");
      return true;
    case Type::Kind::kSigned:
    case Type::Kind::kUnsigned: {
      if (!v.IsInt64() && !v.IsUint64()) return fail("a " + t.name + " needs a whole number");
      if (t.kind == Type::Kind::kUnsigned) {
        if (!v.IsUint64()) return fail("a " + t.name + " cannot be negative");
        std::uint64_t n = v.GetUint64();
        if (t.size < 8 && n >> (t.size * 8)) return fail("the value does not fit a " + t.name);
        Store(out, t.size, n);
      } else {
        if (!v.IsInt64()) return fail("the value does not fit a " + t.name);
        std::int64_t n = v.GetInt64();
        if (t.size < 8) {
          std::int64_t lim = 1ll << (t.size * 8 - 1);
          if (n < -lim || n >= lim) return fail("the value does not fit a " + t.name);
        }
        Store(out, t.size, static_cast<std::uint64_t>(n));
      }
      return true;
    }
    case Type::Kind::kFloat:
      if (!v.IsNumber()) return fail("a " + t.name + " needs a number");
      WriteNumber(t, out, v.GetDouble());
      return true;
    case Type::Kind::kString: {
      if (!v.IsString()) return fail("a " + t.name + " needs a text");
      std::size_t n = std::min<std::size_t>(v.GetStringLength(), t.size - 1);
      std::memset(out, 0, t.size);
      std::memcpy(out, v.GetString(), n);
      return true;
    }
    case Type::Kind::kWString: {
      if (!v.IsString()) return fail("a " + t.name + " needs a text");
      std::u16string w = Utf8To16(std::string(v.GetString(), v.GetStringLength()));
      std::size_t n = std::min<std::size_t>(w.size(), t.size / 2 - 1);
      std::memset(out, 0, t.size);
      for (std::size_t i = 0; i < n; ++i) Store(out + 2 * i, 2, w[i]);
      return true;
    }
    case Type::Kind::kArray: {
      if (!v.IsArray()) return fail("a " + t.name + " needs an array");
      if (v.Size() > t.elementCount) return fail("more than " + std::to_string(t.elementCount) + " elements");
      for (rapidjson::SizeType i = 0; i < v.Size(); ++i) {
        std::string w;
        if (!EncodeJson(*t.element, v[i], out + static_cast<std::size_t>(i) * t.element->size, &w))
          return fail("element " + std::to_string(i) + ": " + w);
      }
      return true;
    }
    case Type::Kind::kStruct: {
      if (!v.IsObject()) return fail("a " + t.name + " needs an object");
      for (auto it = v.MemberBegin(); it != v.MemberEnd(); ++it) {
        const Member* m = t.FindMember(it->name.GetString());
        if (!m) return fail("\"" + std::string(it->name.GetString()) + "\" is not a member of " + t.name);
        std::string w;
        if (!EncodeJson(*m->type, it->value, out + m->offset, &w)) return fail(m->name + ": " + w);
      }
      return true;
    }
  }
  return fail("unsupported type");
}

bool EncodeJsonText(const Type& t, const std::string& json, std::uint8_t* out, std::string* why) {
  rapidjson::Document doc;
  doc.Parse(json.c_str());
  if (doc.HasParseError()) {
    if (why) *why = "not valid JSON";
    return false;
  }
  return EncodeJson(t, doc, out, why);
}

void DecodeJson(const Type& t, const std::uint8_t* in, rapidjson::Writer<rapidjson::StringBuffer>& w) {
  switch (t.kind) {
    case Type::Kind::kBool: w.Bool(in[0] != 0); break;
    case Type::Kind::kSigned: w.Int64(SignExtend(Load(in, t.size), t.size)); break;
    case Type::Kind::kUnsigned: w.Uint64(Load(in, t.size)); break;
    case Type::Kind::kFloat: {
      double d = ReadNumber(t, in);
      if (std::isfinite(d))
        w.Double(d);
      else
        w.Null();
      break;
    }
    case Type::Kind::kString: {
      std::size_t n = strnlen(reinterpret_cast<const char*>(in), t.size);
      w.String(reinterpret_cast<const char*>(in), static_cast<rapidjson::SizeType>(n));
      break;
    }
    case Type::Kind::kWString: {
      std::u16string s;
      for (std::uint32_t i = 0; i + 1 < t.size; i += 2) {
        char16_t c = static_cast<char16_t>(Load(in + i, 2));
        if (c == 0) break;
        s.push_back(c);
      }
      std::string u = Utf16To8(s);
      w.String(u.c_str(), static_cast<rapidjson::SizeType>(u.size()));
      break;
    }
    case Type::Kind::kArray:
      w.StartArray();
      for (std::uint64_t i = 0; i < t.elementCount; ++i) DecodeJson(*t.element, in + i * t.element->size, w);
      w.EndArray();
      break;
    case Type::Kind::kStruct:
      w.StartObject();
      for (const auto& m : t.members) {
        w.Key(m.name.c_str());
        DecodeJson(*m.type, in + m.offset, w);
      }
      w.EndObject();
      break;
  }
}

std::string DecodeJsonText(const Type& t, const std::uint8_t* in) {
  rapidjson::StringBuffer buf;
  rapidjson::Writer<rapidjson::StringBuffer> w(buf);
  DecodeJson(t, in, w);
  return std::string(buf.GetString(), buf.GetSize());
}

}  // namespace qvrt::sim
