#include <cmath>
#include <cstdio>
#include <cstring>

#include "plc_target_internal.h"
#include "runtime/proto/errors.h"
#include "runtime/proto/groups.h"
#include "runtime/proto/sum.h"

namespace qvrt::sim {

namespace kpw = proto::kpw;
namespace err = proto::err;
namespace grp = proto::group;
namespace up = proto::upload;
using proto::VrlHeader;

namespace {

constexpr std::uint32_t kDynamicBit = 1u << 22;
constexpr std::uint32_t kIndexMask = kDynamicBit - 1;
constexpr std::uint32_t kMaxDynamic = 1u << 20;
constexpr std::uint32_t kMaxNotifications = 100000;
// Largest answer a sum request may ask for (the items' lengths come from the client).
constexpr std::uint64_t kMaxSumAnswer = 32u << 20;

bool IsSumGroup(std::uint32_t g) { return g == grp::kSumRead || g == grp::kSumWrite || g == grp::kSumReadWrite; }

std::string Hex(std::uint32_t v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%X", v);
  return buf;
}

bool ParseIndex(const std::string& s, std::int64_t& v) {
  if (s.empty() || s.size() > 11) return false;
  std::size_t i = 0;
  bool neg = false;
  if (s[0] == '-') {
    neg = true;
    i = 1;
  }
  if (i == s.size()) return false;
  std::int64_t n = 0;
  for (; i < s.size(); ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    n = n * 10 + (s[i] - '0');
  }
  v = neg ? -n : n;
  return true;
}

std::string Trimmed(std::string s) {
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.pop_back();
  std::size_t b = 0;
  while (b < s.size() && (s[b] == ' ' || s[b] == '\t')) ++b;
  return s.substr(b);
}

}  // namespace

PlcTarget::PlcTarget(SimContext& ctx, proto::VrlAddress address, const TargetConfig& cfg, TypeSystem& types,
                     std::array<std::uint16_t, 3> version, std::string file)
    : KpwService(ctx, address, cfg.name),
      cfg_(cfg),
      types_(types),
      version_(version),
      file_(std::move(file)),
      state_(cfg.state) {}

PlcTarget::~PlcTarget() { StopCycle(); }

// --- Building ------------------------------------------------------------------

bool PlcTarget::Build(std::string* error) {
  std::lock_guard<std::mutex> lock(mu_);
  for (const auto& [group, size] : cfg_.areas) areas_[group] = Bytes(size, 0);
  // Job objects: one generated type per job with Start, CheckState, Abort.
  for (std::size_t k = 0; k < cfg_.jobs.size(); ++k) {
    const JobConfig& j = cfg_.jobs[k];
    std::string why;
    const Type* dint = types_.Find("DINT", &why);
    const Type* udint = types_.Find("UDINT", &why);
    const Type* boolean = types_.Find("BOOL", &why);
    auto t = std::make_unique<Type>();
    t->name = "FB_SimJob_" + cfg_.name + "_" + std::to_string(k + 1);
    t->kind = Type::Kind::kStruct;
    t->kpwType = up::kTypeBig;
    t->size = 4;
    t->align = 4;
    Method start, check, abort;
    start.name = "Start";
    start.returnType = dint;
    start.jobRole = Method::JobRole::kStart;
    start.jobIndex = k;
    for (const auto& in : j.inputs) {
      const Type* pt = types_.Find(in.type, &why);
      if (!pt) {
        if (error) *error = file_ + ": " + in.where + ".type: " + why;
        return false;
      }
      start.params.push_back({in.name, pt, 1, 0, in.comment});
    }
    start.params.push_back({"nJobId", udint, 2, 0, ""});
    check.name = "CheckState";
    check.returnType = dint;
    check.jobRole = Method::JobRole::kCheckState;
    check.jobIndex = k;
    check.params.push_back({"nJobId", udint, 1, 0, ""});
    check.params.push_back({"bBusy", boolean, 2, 0, ""});
    std::vector<std::pair<const Type*, Bytes>> results;
    for (std::size_t r = 0; r < j.results.size(); ++r) {
      const Type* rt = types_.Find(j.results[r].type, &why);
      std::string rp = j.where + ".results[" + std::to_string(r) + "]";
      if (!rt) {
        if (error) *error = file_ + ": " + rp + ".type: " + why;
        return false;
      }
      Bytes value(rt->size, 0);
      if (!j.results[r].valueJson.empty() && !EncodeJsonText(*rt, j.results[r].valueJson, value.data(), &why)) {
        if (error) *error = file_ + ": " + rp + ".value: " + why;
        return false;
      }
      check.params.push_back({"result" + std::to_string(r + 1), rt, 2, 0, ""});
      results.emplace_back(rt, std::move(value));
    }
    abort.name = "Abort";
    abort.returnType = dint;
    abort.jobRole = Method::JobRole::kAbort;
    abort.jobIndex = k;
    abort.params.push_back({"nJobId", udint, 1, 0, ""});
    t->methods = {start, check, abort};
    const Type* added = types_.Add(std::move(t));
    if (!added) {
      if (error) *error = file_ + ": " + j.where + ": the job type name is taken";
      return false;
    }
    jobConfigs_.push_back(&j);
    jobResults_.push_back(std::move(results));
  }
  return BuildSymbols(WithJobSymbols(cfg_.symbols), error);
}

std::vector<SymbolConfig> PlcTarget::WithJobSymbols(const std::vector<SymbolConfig>& symbols) const {
  std::vector<SymbolConfig> all = symbols;
  for (std::size_t k = 0; k < cfg_.jobs.size(); ++k) {
    SymbolConfig s;
    s.name = cfg_.jobs[k].path;
    s.type = "FB_SimJob_" + cfg_.name + "_" + std::to_string(k + 1);
    s.where = cfg_.jobs[k].where;
    all.push_back(std::move(s));
  }
  return all;
}

bool PlcTarget::BuildSymbols(const std::vector<SymbolConfig>& configs, std::string* error) {
  auto fail = [&](const std::string& where, const std::string& what) {
    if (error) *error = file_ + ": " + where + ": " + what;
    return false;
  };
  std::vector<Symbol> symbols;
  std::map<std::string, int> index;
  std::uint64_t next = 0;
  for (const auto& sc : configs) {
    Symbol s;
    s.name = sc.name;
    std::string key = UpperCase(sc.name);
    if (index.count(key)) return fail(sc.where + ".name", "the symbol \"" + sc.name + "\" is defined already");
    if (sc.name.find_first_of("[]#") != std::string::npos || sc.name.front() == '.' || sc.name.back() == '.')
      return fail(sc.where + ".name", "\"" + sc.name + "\" is not a usable symbol name");
    std::string why;
    s.type = types_.Find(sc.type, &why);
    if (!s.type) return fail(sc.where + ".type", why);
    s.readOnly = sc.readOnly;
    s.comment = sc.comment;
    for (const auto& a : sc.attributes) s.attributes.push_back({a.name, a.value});
    if (sc.group) {
      std::uint32_t g = *sc.group;
      std::uint32_t off = sc.offset.value_or(0);
      if (areas_.count(g)) {
        if (static_cast<std::uint64_t>(off) + s.type->size > areas_[g].size())
          return fail(sc.where + ".offset", "the symbol does not fit the area " + Hex(g) + " (" +
                                                std::to_string(areas_[g].size()) + " bytes)");
      } else if (g > 0 && areas_.count(g - 1) && !areas_.count(g)) {
        if (s.type->kind != Type::Kind::kBool) return fail(sc.where + ".type", "symbols of a bit group must be BOOL");
        if (off / 8 >= areas_[g - 1].size())
          return fail(sc.where + ".offset", "the bit lies beyond the area " + Hex(g - 1));
        s.bit = true;
      } else {
        return fail(sc.where + ".group", Hex(g) + " is not a memory area of the target (see \"areas\")");
      }
      s.group = g;
      s.offset = off;
    } else {
      auto it = areas_.find(grp::kPlcMemory);
      if (it == areas_.end()) return fail(sc.where, "the target has no area 0x4020 to place the symbol in");
      std::uint32_t a = std::min<std::uint32_t>(std::max<std::uint32_t>(s.type->align, 1), 8);
      std::uint64_t off = (next + a - 1) / a * a;
      if (off + s.type->size > it->second.size())
        return fail(sc.where, "the symbol does not fit the area 0x4020 (" + std::to_string(it->second.size()) +
                                  " bytes); enlarge it in \"areas\"");
      s.group = grp::kPlcMemory;
      s.offset = static_cast<std::uint32_t>(off);
      next = off + s.type->size;
    }
    if (!sc.valueJson.empty()) {
      if (s.bit) {
        Bytes v(1, 0);
        if (!EncodeJsonText(*s.type, sc.valueJson, v.data(), &why)) return fail(sc.where + ".value", why);
        s.initial = v;
      } else {
        s.initial.assign(s.type->size, 0);
        if (!EncodeJsonText(*s.type, sc.valueJson, s.initial.data(), &why)) return fail(sc.where + ".value", why);
      }
    }
    if (!sc.sim.kind.empty()) {
      if (!s.type->IsNumeric()) return fail(sc.where + ".sim", "generators need a numeric or BOOL symbol");
      s.gen = sc.sim;
      s.genActive = true;
    }
    index[key] = static_cast<int>(symbols.size());
    symbols.push_back(std::move(s));
  }
  for (std::size_t i = 0; i < configs.size(); ++i) {
    if (symbols[i].gen.kind != "copy") continue;
    auto it = index.find(UpperCase(symbols[i].gen.source));
    if (it == index.end() || !symbols[it->second].type->IsNumeric())
      return fail(configs[i].where + ".sim.source", "\"" + symbols[i].gen.source + "\" is not a numeric symbol");
    symbols[i].copyFrom = it->second;
  }
  symbols_ = std::move(symbols);
  symbolIndex_ = std::move(index);
  ResetMemory();
  uploadValid_ = false;
  return true;
}

void PlcTarget::ResetMemory() {
  for (auto& [g, mem] : areas_) std::fill(mem.begin(), mem.end(), 0);
  for (auto& s : symbols_) {
    s.genActive = !s.gen.kind.empty();
    s.counter = 0;
    if (s.initial.empty()) continue;
    Location loc{s.group, s.offset, s.bit ? 1u : s.type->size, s.type, -1, false, s.bit, s.name};
    WriteLoc(loc, s.initial);
  }
  started_ = Clock::now();
}

// --- Memory --------------------------------------------------------------------

std::uint32_t PlcTarget::ReadMem(std::uint32_t group, std::uint32_t offset, std::uint32_t length, Bytes& out) const {
  if (auto it = areas_.find(group); it != areas_.end()) {
    if (static_cast<std::uint64_t>(offset) + length > it->second.size()) return err::kInvalidOffset;
    out.assign(it->second.begin() + offset, it->second.begin() + offset + length);
    return 0;
  }
  if (group > 0) {
    if (auto it = areas_.find(group - 1); it != areas_.end()) {
      // Bit group: one byte per bit, from bit address `offset` on.
      std::uint64_t last = static_cast<std::uint64_t>(offset) + length;
      if (length == 0 || (last + 7) / 8 > it->second.size()) return err::kInvalidOffset;
      out.resize(length);
      for (std::uint32_t i = 0; i < length; ++i) {
        std::uint64_t bit = static_cast<std::uint64_t>(offset) + i;
        out[i] = (it->second[bit / 8] >> (bit % 8)) & 1;
      }
      return 0;
    }
  }
  return err::kInvalidGroup;
}

std::uint32_t PlcTarget::WriteMem(std::uint32_t group, std::uint32_t offset, ByteView data) {
  if (auto it = areas_.find(group); it != areas_.end()) {
    if (static_cast<std::uint64_t>(offset) + data.size() > it->second.size()) return err::kInvalidOffset;
    if (!data.empty()) std::memcpy(it->second.data() + offset, data.data(), data.size());
    return 0;
  }
  if (group > 0) {
    if (auto it = areas_.find(group - 1); it != areas_.end()) {
      std::uint64_t last = static_cast<std::uint64_t>(offset) + data.size();
      if (data.empty() || (last + 7) / 8 > it->second.size()) return err::kInvalidOffset;
      for (std::size_t i = 0; i < data.size(); ++i) {
        std::uint64_t bit = offset + i;
        auto mask = static_cast<std::uint8_t>(1u << (bit % 8));
        if (data[i] & 1)
          it->second[bit / 8] |= mask;
        else
          it->second[bit / 8] &= static_cast<std::uint8_t>(~mask);
      }
      return 0;
    }
  }
  return err::kInvalidGroup;
}

std::uint32_t PlcTarget::ReadLoc(const Location& loc, std::uint32_t length, Bytes& out) const {
  if (loc.bit) {
    if (length == 0) return err::kInvalidSize;
    return ReadMem(loc.group, loc.offset, 1, out);
  }
  return ReadMem(loc.group, loc.offset, std::min(length, loc.size), out);
}

std::uint32_t PlcTarget::WriteLoc(const Location& loc, ByteView data) {
  if (loc.bit) {
    if (data.size() != 1) return err::kInvalidSize;
    std::uint8_t b = data[0] ? 1 : 0;
    return WriteMem(loc.group, loc.offset, ByteView(&b, 1));
  }
  if (data.size() > loc.size) return err::kInvalidSize;
  return WriteMem(loc.group, loc.offset, data);
}

// --- Names and handles -----------------------------------------------------------

PlcTarget::Resolved PlcTarget::ResolveName(std::string name) const {
  Resolved r;
  while (!name.empty() && name.back() == '\0') name.pop_back();
  name = Trimmed(name);
  std::string methodName;
  if (auto hash = name.rfind('#'); hash != std::string::npos) {
    methodName = name.substr(hash + 1);
    name = name.substr(0, hash);
    if (methodName.empty()) {
      r.error = err::kSymbolNotFound;
      return r;
    }
  }
  // The longest prefix that names a configured symbol.
  std::string upper = UpperCase(name);
  int sym = -1;
  std::size_t cut = upper.size();
  while (true) {
    auto it = symbolIndex_.find(upper.substr(0, cut));
    if (it != symbolIndex_.end()) {
      sym = it->second;
      break;
    }
    if (cut == 0) break;
    std::size_t p = upper.find_last_of(".[", cut - 1);
    if (p == std::string::npos || p == 0) break;
    cut = p;
  }
  if (sym < 0) {
    r.error = err::kSymbolNotFound;
    return r;
  }
  const Symbol& s = symbols_[sym];
  Location loc{s.group, s.offset, s.bit ? 1u : s.type->size, s.type, sym, s.readOnly, s.bit, s.name};
  r.topLevel = cut == upper.size();
  std::size_t pos = cut;
  bool range = false;
  while (pos < name.size()) {
    if (range || loc.bit || !loc.type) {
      r.error = err::kSymbolNotFound;
      return r;
    }
    if (name[pos] == '.') {
      std::size_t end = name.find_first_of(".[", pos + 1);
      std::string member = name.substr(pos + 1, end == std::string::npos ? std::string::npos : end - pos - 1);
      const Member* m = loc.type->kind == Type::Kind::kStruct ? loc.type->FindMember(member) : nullptr;
      if (!m) {
        r.error = err::kSymbolNotFound;
        return r;
      }
      loc.offset += m->offset;
      loc.size = m->type->size;
      loc.type = m->type;
      loc.path += "." + m->name;
      pos = end == std::string::npos ? name.size() : end;
    } else if (name[pos] == '[') {
      std::size_t close = name.find(']', pos);
      if (close == std::string::npos || loc.type->kind != Type::Kind::kArray) {
        r.error = err::kSymbolNotFound;
        return r;
      }
      std::string inner = name.substr(pos + 1, close - pos - 1);
      std::vector<std::string> parts;
      for (std::size_t b = 0;;) {
        std::size_t c = inner.find(',', b);
        parts.push_back(Trimmed(inner.substr(b, c == std::string::npos ? std::string::npos : c - b)));
        if (c == std::string::npos) break;
        b = c + 1;
      }
      const Type& arr = *loc.type;
      if (parts.size() != arr.dims.size()) {
        r.error = err::kArrayIndex;
        return r;
      }
      std::uint64_t linear = 0;
      std::uint64_t count = 1;
      std::string text;
      for (std::size_t d = 0; d < parts.size(); ++d) {
        std::int64_t lo, hi;
        const std::string& p = parts[d];
        std::size_t dash = std::string::npos;
        for (std::size_t i = 1; i < p.size(); ++i)
          if (p[i] == '-' && p[i - 1] >= '0' && p[i - 1] <= '9') {
            dash = i;
            break;
          }
        if (dash != std::string::npos) {
          if (d + 1 != parts.size() || !ParseIndex(Trimmed(p.substr(0, dash)), lo) ||
              !ParseIndex(Trimmed(p.substr(dash + 1)), hi) || hi < lo) {
            r.error = err::kArrayIndex;
            return r;
          }
          range = true;
        } else {
          if (!ParseIndex(p, lo)) {
            r.error = err::kArrayIndex;
            return r;
          }
          hi = lo;
        }
        std::int64_t first = arr.dims[d].lower;
        std::int64_t last = first + static_cast<std::int64_t>(arr.dims[d].count) - 1;
        if (lo < first || hi > last) {
          r.error = err::kArrayIndex;
          return r;
        }
        linear = linear * arr.dims[d].count + static_cast<std::uint64_t>(lo - first);
        count = static_cast<std::uint64_t>(hi - lo + 1);
        text += (d ? "," : "") + (range ? std::to_string(lo) + "-" + std::to_string(hi) : std::to_string(lo));
      }
      loc.offset += static_cast<std::uint32_t>(linear * arr.element->size);
      loc.size = static_cast<std::uint32_t>(count * arr.element->size);
      loc.type = range ? nullptr : arr.element;
      loc.path += "[" + text + "]";
      pos = close + 1;
    } else {
      r.error = err::kSymbolNotFound;
      return r;
    }
  }
  if (!methodName.empty()) {
    const Method* m = (loc.type && loc.type->kind == Type::Kind::kStruct) ? loc.type->FindMethod(methodName) : nullptr;
    if (!m) {
      r.error = err::kSymbolNotFound;
      return r;
    }
    r.method = m;
    loc.path += "#" + m->name;
    r.topLevel = false;
  }
  r.loc = loc;
  return r;
}

std::uint32_t PlcTarget::HandleFor(const Resolved& r, std::uint32_t& handle) {
  std::uint32_t ver = static_cast<std::uint32_t>(symbolVersion_) << 24;
  if (r.topLevel) {
    handle = ver | static_cast<std::uint32_t>(r.loc.symbol);
    return 0;
  }
  std::string key = UpperCase(r.loc.path);
  if (auto it = dynByKey_.find(key); it != dynByKey_.end()) {
    ++dyn_[it->second].refs;
    handle = ver | kDynamicBit | it->second;
    return 0;
  }
  std::uint32_t idx;
  if (!dynFree_.empty()) {
    idx = dynFree_.back();
    dynFree_.pop_back();
  } else {
    if (dyn_.size() >= kMaxDynamic) return err::kNoMoreHandles;
    idx = static_cast<std::uint32_t>(dyn_.size());
    dyn_.emplace_back();
  }
  DynEntry& e = dyn_[idx];
  e.used = true;
  e.key = key;
  e.loc = r.loc;
  e.method = r.method;
  e.refs = 1;
  dynByKey_[key] = idx;
  handle = ver | kDynamicBit | idx;
  return 0;
}

std::uint32_t PlcTarget::LookupHandle(std::uint32_t handle, Location& loc, const Method** method) const {
  if ((handle >> 24) != symbolVersion_) return err::kSymbolVersion;
  std::uint32_t idx = handle & kIndexMask;
  if (handle & kDynamicBit) {
    if (idx >= dyn_.size() || !dyn_[idx].used) return err::kSymbolNotFound;
    loc = dyn_[idx].loc;
    if (method) *method = dyn_[idx].method;
    return 0;
  }
  if ((handle & 0x00800000u) || idx >= symbols_.size()) return err::kSymbolNotFound;
  const Symbol& s = symbols_[idx];
  loc =
      Location{s.group, s.offset, s.bit ? 1u : s.type->size, s.type, static_cast<int>(idx), s.readOnly, s.bit, s.name};
  if (method) *method = nullptr;
  return 0;
}

std::uint32_t PlcTarget::ReleaseHandle(std::uint32_t handle) {
  Location loc;
  std::uint32_t e = LookupHandle(handle, loc, nullptr);
  if (e) return e;
  if (handle & kDynamicBit) {
    std::uint32_t idx = handle & kIndexMask;
    if (--dyn_[idx].refs == 0) {
      dynByKey_.erase(dyn_[idx].key);
      dyn_[idx] = DynEntry{};
      dynFree_.push_back(idx);
    }
  }
  return 0;
}

void PlcTarget::ClearHandles() {
  dyn_.clear();
  dynFree_.clear();
  dynByKey_.clear();
  notes_.clear();
  jobs_.clear();
  uploadValid_ = false;
}

// --- Request handling ----------------------------------------------------------

std::string PlcTarget::SymbolOfRequest(std::uint32_t group, std::uint32_t offset, ByteView data) const {
  if (group == grp::kValueByHandle) {
    Location loc;
    if (LookupHandle(offset, loc, nullptr) == 0) return loc.path;
  } else if (group == grp::kHandleByName || group == grp::kValueByName) {
    Resolved r = ResolveName(std::string(reinterpret_cast<const char*>(data.data()), data.size()));
    if (!r.error) return r.loc.path;
  }
  return {};
}

std::optional<FaultAction> PlcTarget::CheckFault(std::uint16_t command, std::uint32_t group, std::uint32_t offset,
                                                 const std::string& symbol, bool subItem) {
  return ctx_.faults.Match(name_, command, group, offset, symbol, subItem);
}

void PlcTarget::StopGenerator(int symbol) {
  if (symbol >= 0 && static_cast<std::size_t>(symbol) < symbols_.size()) symbols_[symbol].genActive = false;
}

std::uint32_t PlcTarget::DoRead(std::uint32_t group, std::uint32_t offset, std::uint32_t length, Bytes& out,
                                std::string& symbol, bool inSum) {
  out.clear();
  if (inSum && IsSumGroup(group)) return err::kNotSupported;
  switch (group) {
    case grp::kValueByHandle: {
      Location loc;
      const Method* m = nullptr;
      std::uint32_t e = LookupHandle(offset, loc, &m);
      if (e) return e;
      symbol = loc.path;
      if (m) return err::kNotSupported;
      return ReadLoc(loc, length, out);
    }
    case grp::kSymbolVersion:
      if (length < 1) return err::kInvalidSize;
      out.assign(1, symbolVersion_);
      return 0;
    case grp::kSymbolUpload:
    case grp::kDataTypeUpload:
    case grp::kUploadInfo:
    case grp::kSymbolCount: return Upload(group, offset, length, out);
    default: return ReadMem(group, offset, length, out);
  }
}

std::uint32_t PlcTarget::DoWrite(std::uint32_t group, std::uint32_t offset, ByteView data, std::string& symbol,
                                 bool inSum) {
  if (inSum && IsSumGroup(group)) return err::kNotSupported;
  switch (group) {
    case grp::kValueByHandle: {
      Location loc;
      const Method* m = nullptr;
      std::uint32_t e = LookupHandle(offset, loc, &m);
      if (e) return e;
      symbol = loc.path;
      if (m || loc.readOnly) return err::kNotPermitted;
      e = WriteLoc(loc, data);
      if (!e) StopGenerator(loc.symbol);
      return e;
    }
    case grp::kReleaseHandle: {
      std::uint32_t handle;
      if (data.size() == 4)
        handle = proto::GetU32(data.data());
      else if (data.empty())
        handle = offset;
      else
        return err::kInvalidSize;
      Location loc;
      if (LookupHandle(handle, loc, nullptr) == 0) symbol = loc.path;
      return ReleaseHandle(handle);
    }
    case grp::kSymbolVersion:
    case grp::kSymbolUpload:
    case grp::kDataTypeUpload:
    case grp::kUploadInfo:
    case grp::kSymbolCount:
    case grp::kHandleByName: return err::kNotPermitted;
    default: {
      std::uint32_t e = WriteMem(group, offset, data);
      if (!e) {
        // A direct write into a symbol's memory stops its generator too.
        bool bits = !areas_.count(group);
        std::uint32_t area = bits ? group - 1 : group;
        std::uint64_t lo = bits ? offset / 8 : offset;
        std::uint64_t hi = bits ? (static_cast<std::uint64_t>(offset) + data.size() + 7) / 8 : offset + data.size();
        for (auto& sym : symbols_) {
          if (!sym.genActive) continue;
          std::uint32_t sArea = sym.bit ? sym.group - 1 : sym.group;
          std::uint64_t a = sym.bit ? sym.offset / 8 : sym.offset;
          std::uint64_t b = sym.bit ? a + 1 : a + sym.type->size;
          if (sArea == area && lo < b && a < hi) sym.genActive = false;
        }
      }
      return e;
    }
  }
}

std::uint32_t PlcTarget::DoReadWrite(std::uint32_t group, std::uint32_t offset, std::uint32_t readLength, ByteView data,
                                     Bytes& out, std::string& symbol, bool inSum, std::uint32_t& subCount) {
  out.clear();
  if (inSum && IsSumGroup(group)) return err::kNotSupported;
  switch (group) {
    case grp::kHandleByName: {
      if (readLength <= 3) return err::kInvalidSize;
      Resolved r = ResolveName(std::string(reinterpret_cast<const char*>(data.data()), data.size()));
      if (r.error) return r.error;
      symbol = r.loc.path;
      // Work out the extended answer before taking a handle, so a short read allocates nothing.
      Bytes extended;
      if (readLength != 4) {
        proto::Writer w(extended);
        w.U32(0);
        if (r.loc.type && !r.method) {
          w.U32(r.loc.type->size).U16(static_cast<std::uint16_t>(r.loc.type->name.size())).CStr(r.loc.type->name);
        } else {
          std::string typeName = r.loc.type ? r.loc.type->name : std::string();
          w.U32(r.loc.size).U32(0).U16(static_cast<std::uint16_t>(typeName.size())).CStr(typeName);
        }
        if (readLength < extended.size()) return err::kInvalidSize;
      }
      std::uint32_t handle;
      std::uint32_t e = HandleFor(r, handle);
      if (e) return e;
      if (readLength == 4) {
        out.resize(4);
        proto::PutU32(out.data(), handle);
      } else {
        proto::PutU32(extended.data(), handle);
        out = std::move(extended);
      }
      return 0;
    }
    case grp::kValueByName: {
      Resolved r = ResolveName(std::string(reinterpret_cast<const char*>(data.data()), data.size()));
      if (r.error) return r.error;
      symbol = r.loc.path;
      if (r.method) return err::kNotSupported;
      return ReadLoc(r.loc, readLength, out);
    }
    case grp::kLocationByName: {
      Resolved r = ResolveName(std::string(reinterpret_cast<const char*>(data.data()), data.size()));
      if (r.error) return r.error;
      symbol = r.loc.path;
      if (readLength < 12) return err::kInvalidSize;
      proto::Writer(out).U32(r.loc.group).U32(r.loc.offset).U32(r.loc.size);
      return 0;
    }
    case grp::kValueByHandle: {
      Location loc;
      const Method* m = nullptr;
      std::uint32_t e = LookupHandle(offset, loc, &m);
      if (e) return e;
      symbol = loc.path;
      if (!m) return err::kNotSupported;
      return CallMethod(loc, *m, readLength, data, out);
    }
    case grp::kSumRead: subCount = offset; return SumRead(offset, readLength, data, out);
    case grp::kSumWrite: subCount = offset; return SumWrite(offset, readLength, data, out);
    case grp::kSumReadWrite: subCount = offset; return SumReadWrite(offset, readLength, data, out);
    default:
      if (areas_.count(group) || (group > 0 && areas_.count(group - 1))) return err::kNotSupported;
      if (group >= 0xF000 && group <= 0xF0FF) return err::kNotSupported;
      return err::kInvalidGroup;
  }
}

std::uint32_t PlcTarget::SumRead(std::uint32_t count, std::uint32_t readLength, ByteView data, Bytes& out) {
  auto items = proto::sum::DecodeRead(count, data);
  if (!items || count == 0) return err::kInvalidSize;
  if (proto::sum::ReadAnswerLength(*items) != readLength || readLength > kMaxSumAnswer) return err::kInvalidSize;
  out.assign(readLength, 0);
  std::size_t pos = 4ull * count;
  Bytes value;
  for (std::uint32_t i = 0; i < count; ++i) {
    const auto& it = (*items)[i];
    std::string symbol = SymbolOfRequest(it.group, it.offset, {});
    std::uint32_t e;
    auto fault = symbol.empty() ? std::nullopt : CheckFault(kpw::kRead, it.group, it.offset, symbol, true);
    if (fault && fault->error) {
      e = fault->error;
    } else {
      e = DoRead(it.group, it.offset, it.length, value, symbol, true);
      if (!e) std::memcpy(out.data() + pos, value.data(), std::min<std::size_t>(value.size(), it.length));
    }
    proto::PutU32(out.data() + 4 * i, e);
    pos += it.length;
  }
  return 0;
}

std::uint32_t PlcTarget::SumWrite(std::uint32_t count, std::uint32_t readLength, ByteView data, Bytes& out) {
  auto items = proto::sum::DecodeWrite(count, data);
  if (!items || count == 0 || readLength < 4ull * count) return err::kInvalidSize;
  out.assign(4ull * count, 0);
  for (std::uint32_t i = 0; i < count; ++i) {
    const auto& it = (*items)[i];
    std::string symbol = SymbolOfRequest(it.group, it.offset, {});
    std::uint32_t e;
    auto fault = symbol.empty() ? std::nullopt : CheckFault(kpw::kWrite, it.group, it.offset, symbol, true);
    if (fault && fault->error)
      e = fault->error;
    else
      e = DoWrite(it.group, it.offset, it.data, symbol, true);
    proto::PutU32(out.data() + 4 * i, e);
  }
  return 0;
}

std::uint32_t PlcTarget::SumReadWrite(std::uint32_t count, std::uint32_t readLength, ByteView data, Bytes& out) {
  auto items = proto::sum::DecodeReadWrite(count, data);
  if (!items || count == 0 || readLength < 8ull * count) return err::kInvalidSize;
  out.assign(8ull * count, 0);
  Bytes value;
  for (std::uint32_t i = 0; i < count; ++i) {
    const auto& it = (*items)[i];
    std::string symbol = SymbolOfRequest(it.group, it.offset, it.data);
    std::uint32_t e, sub = 0;
    value.clear();
    auto fault = symbol.empty() ? std::nullopt : CheckFault(kpw::kReadWrite, it.group, it.offset, symbol, true);
    if (fault && fault->error)
      e = fault->error;
    else
      e = DoReadWrite(it.group, it.offset, it.readLength, it.data, value, symbol, true, sub);
    if (e) value.clear();
    if (value.size() > it.readLength) value.resize(it.readLength);
    if (out.size() + value.size() > readLength) {
      e = err::kInvalidSize;
      value.clear();
    }
    proto::PutU32(out.data() + 8 * i, e);
    proto::PutU32(out.data() + 8 * i + 4, static_cast<std::uint32_t>(value.size()));
    out.insert(out.end(), value.begin(), value.end());
  }
  return 0;
}

// --- Methods and jobs --------------------------------------------------------------

std::uint32_t PlcTarget::CallMethod(const Location& instance, const Method& m, std::uint32_t readLength, ByteView in,
                                    Bytes& out) {
  std::uint64_t inSize = 0, outSize = m.returnType ? m.returnType->size : 0;
  for (const auto& p : m.params) {
    if (p.dir & 1) inSize += p.type->size;
    if (p.dir & 2) outSize += p.type->size;
  }
  if (in.size() != inSize || readLength < outSize) return err::kInvalidSize;
  const std::string instancePath = instance.path.substr(0, instance.path.rfind('#'));
  // Inputs by name, for the implementation and the call record.
  std::map<std::string, ByteView> inputs;
  std::string inputsJson = "{";
  std::size_t pos = 0;
  for (const auto& p : m.params) {
    if (!(p.dir & 1)) continue;
    ByteView v = in.subspan(pos, p.type->size);
    pos += p.type->size;
    inputs[UpperCase(p.name)] = v;
    if (inputsJson.size() > 1) inputsJson += ",";
    inputsJson += "\"" + p.name + "\":" + DecodeJsonText(*p.type, v.data());
  }
  inputsJson += "}";
  out.assign(outSize, 0);
  std::uint8_t* ret = out.data();
  std::uint32_t result = 0;

  auto udintIn = [&](const char* name) -> std::uint32_t {
    auto it = inputs.find(UpperCase(name));
    return it == inputs.end() || it->second.size() < 4 ? 0 : proto::GetU32(it->second.data());
  };
  // The first output parameter after the return value.
  auto outParam = [&](std::size_t n) -> std::uint8_t* {
    std::size_t at = m.returnType ? m.returnType->size : 0;
    std::size_t k = 0;
    for (const auto& p : m.params) {
      if (!(p.dir & 2)) continue;
      if (k++ == n) return out.data() + at;
      at += p.type->size;
    }
    return nullptr;
  };

  switch (m.jobRole) {
    case Method::JobRole::kStart: {
      std::uint32_t id = nextJob_++;
      if (nextJob_ == 0) nextJob_ = 1;
      jobs_[id] = Job{Clock::now()};
      proto::PutU32(outParam(0), id);
      break;
    }
    case Method::JobRole::kCheckState: {
      std::uint32_t id = udintIn("nJobId");
      auto it = jobs_.find(id);
      if (it == jobs_.end()) {
        proto::PutU32(ret, 0x80AB0000u);  // BadInvalidArgument: no such job
        break;
      }
      auto elapsed = Clock::now() - it->second.started;
      bool busy = elapsed < std::chrono::milliseconds(jobConfigs_[m.jobIndex]->durationMs);
      *outParam(0) = busy ? 1 : 0;
      if (!busy) {
        const auto& results = jobResults_[m.jobIndex];
        for (std::size_t r = 0; r < results.size(); ++r)
          std::memcpy(outParam(r + 1), results[r].second.data(), results[r].second.size());
        jobs_.erase(it);
      }
      break;
    }
    case Method::JobRole::kAbort: jobs_.erase(udintIn("nJobId")); break;
    case Method::JobRole::kNone: {
      const std::string& kind = m.impl.kind;
      if (kind == "fail") {
        result = m.impl.error;
      } else if (kind == "echo") {
        std::memcpy(out.data(), in.data(), std::min<std::size_t>(in.size(), out.size()));
      } else if (kind == "add") {
        double sum = 0;
        for (const auto& p : m.params)
          if ((p.dir & 1) && p.type->IsNumeric()) sum += ReadNumber(*p.type, inputs[UpperCase(p.name)].data());
        if (m.returnType && m.returnType->IsNumeric()) WriteNumber(*m.returnType, ret, sum);
      } else if (kind == "return") {
        if (m.returnType && !m.impl.valueJson.empty()) EncodeJsonText(*m.returnType, m.impl.valueJson, ret, nullptr);
      } else if (kind == "setSymbol") {
        std::string path = m.impl.symbol;
        for (std::size_t p; (p = path.find("{this}")) != std::string::npos;) path.replace(p, 6, instancePath);
        Resolved r = ResolveName(path);
        const MethodParam* from = nullptr;
        for (const auto& p : m.params)
          if (EqualsNoCase(p.name, m.impl.from)) from = &p;
        if (r.error || r.method || !r.loc.type) {
          result = err::kSymbolNotFound;
        } else if (r.loc.readOnly) {
          result = err::kNotPermitted;
        } else {
          ByteView v = inputs[UpperCase(from->name)];
          if (from->type == r.loc.type || (from->type->size == r.loc.size && !from->type->IsNumeric())) {
            result = WriteLoc(r.loc, v);
          } else if (from->type->IsNumeric() && r.loc.type->IsNumeric()) {
            Bytes conv(r.loc.size, 0);
            WriteNumber(*r.loc.type, conv.data(), ReadNumber(*from->type, v.data()));
            result = WriteLoc(r.loc, conv);
          } else {
            result = err::kInvalidSize;
          }
          if (!result) StopGenerator(r.loc.symbol);
        }
        if (!result && m.returnType && m.returnType->IsNumeric()) WriteNumber(*m.returnType, ret, 1);
      } else if (kind == "alarmCallback") {
        // Recorded in the call log; the answer is 0. The alarm the PLC code
        // then sends (its new state) goes out after the answer.
        if (!m.impl.alarmJson.empty()) {
          std::function<void(const std::string&)> hook;
          {
            std::lock_guard<std::mutex> lock(hookMu_);
            hook = alarmHook_;
          }
          if (hook) hook(m.impl.alarmJson);
        }
      }
      break;
    }
  }
  MethodCallEntry call;
  call.timeMs = ctx_.NowMs();
  call.target = name_;
  call.path = instancePath + "#" + m.name;
  call.inputsJson = inputsJson;
  call.result = result;
  calls_.push_back(std::move(call));
  while (calls_.size() > 10000) calls_.pop_front();
  if (result) out.clear();
  return result;
}

// --- Uploads -------------------------------------------------------------------------

void PlcTarget::BuildUpload() {
  if (uploadValid_) return;
  symbolBlock_.clear();
  typeBlock_.clear();
  std::vector<const Type*> order;
  std::set<const Type*> seen;
  std::function<void(const Type*)> visit = [&](const Type* t) {
    if (!t || seen.count(t)) return;
    seen.insert(t);
    order.push_back(t);
    if (t->element) visit(t->element);
    for (const auto& m : t->members) visit(m.type);
    for (const auto& m : t->methods) {
      visit(m.returnType);
      for (const auto& p : m.params) visit(p.type);
    }
  };
  for (const auto& s : symbols_) {
    up::SymbolEntry e;
    e.group = s.group;
    e.offset = s.offset;
    e.size = s.bit ? 1 : s.type->size;
    e.dataType = s.type->kpwType;
    e.flags = (s.readOnly ? up::kSymReadOnly : 0) | (s.bit ? up::kSymBitValue : 0);
    e.name = s.name;
    e.type = s.type->name;
    e.comment = s.comment;
    e.attributes = s.attributes;
    up::AppendSymbolEntry(symbolBlock_, e);
    visit(s.type);
  }
  for (const Type* t : order) {
    up::DataTypeEntry e;
    e.size = t->size;
    e.dataType = t->kpwType;
    e.flags = up::kDtDataType;
    e.name = t->name;
    e.comment = t->comment;
    if (t->kind == Type::Kind::kArray) {
      e.type = t->element->name;
      e.dims = t->dims;
    }
    for (const auto& m : t->members) {
      up::DataTypeEntry sub;
      sub.size = m.type->size;
      sub.offset = m.offset;
      sub.dataType = m.type->kpwType;
      sub.flags = up::kDtMember;
      sub.name = m.name;
      sub.type = m.type->name;
      sub.comment = m.comment;
      sub.attributes = m.attributes;
      e.subItems.push_back(std::move(sub));
    }
    for (const auto& m : t->methods) {
      up::Method me;
      me.name = m.name;
      me.comment = m.comment;
      if (m.returnType) {
        me.returnType = m.returnType->name;
        me.returnSize = m.returnType->size;
        me.returnAlignSize = m.returnType->align;
        me.returnDataType = m.returnType->kpwType;
      }
      for (const auto& p : m.params)
        me.params.push_back(
            {p.name, p.type->name, p.comment, p.type->size, p.type->align, p.type->kpwType, p.dir, p.lengthIs});
      e.methods.push_back(std::move(me));
    }
    up::AppendDataTypeEntry(typeBlock_, e);
  }
  symbolCount_ = static_cast<std::uint32_t>(symbols_.size());
  typeCount_ = static_cast<std::uint32_t>(order.size());
  uploadValid_ = true;
}

std::uint32_t PlcTarget::Upload(std::uint32_t group, std::uint32_t offset, std::uint32_t readLength, Bytes& out) {
  BuildUpload();
  std::uint32_t used = 0;
  for (const auto& d : dyn_) used += d.used ? 1 : 0;
  up::UploadInfo info{symbolCount_,
                      static_cast<std::uint32_t>(symbolBlock_.size()),
                      typeCount_,
                      static_cast<std::uint32_t>(typeBlock_.size()),
                      static_cast<std::uint32_t>(dyn_.size()),
                      used,
                      0};
  if (group == grp::kUploadInfo) {
    if (readLength < 24) return err::kInvalidSize;
    out = up::EncodeUploadInfo(info, readLength >= 64);
    return 0;
  }
  if (group == grp::kSymbolCount) {
    if (readLength < 8) return err::kInvalidSize;
    out = up::EncodeUploadInfo(info, false);
    out.resize(8);
    return 0;
  }
  const Bytes& block = group == grp::kSymbolUpload ? symbolBlock_ : typeBlock_;
  std::uint32_t count = group == grp::kSymbolUpload ? symbolCount_ : typeCount_;
  if (offset == 0) {
    if (readLength < block.size()) return err::kInvalidSize;
    out = block;
    return 0;
  }
  auto entries = up::SplitEntries(block);
  if (offset <= count) {
    ByteView e = entries[offset - 1];
    if (readLength < e.size()) return err::kInvalidSize;
    out.assign(e.begin(), e.end());
    return 0;
  }
  std::uint32_t start = offset & 0x7FFFFFFFu;
  if (start > count) return 0;  // no data
  out.clear();
  for (std::size_t i = start; i < entries.size(); ++i) {
    if (out.size() + entries[i].size() > readLength) break;
    out.insert(out.end(), entries[i].begin(), entries[i].end());
  }
  if (out.empty()) return err::kInvalidSize;
  return 0;
}

// --- Notifications ------------------------------------------------------------------

std::uint32_t PlcTarget::AddNotification(const proto::VrlAddress& client, const kpw::Request& q, std::uint32_t& id,
                                         std::string& symbol) {
  Location loc;
  if (q.group == grp::kValueByHandle) {
    const Method* m = nullptr;
    std::uint32_t e = LookupHandle(q.offset, loc, &m);
    if (e) return e;
    if (m) return err::kNotSupported;
  } else {
    Bytes probe;
    std::uint32_t len = q.attrib.sampleLength;
    if (len == 0) return err::kInvalidSize;
    std::uint32_t e = ReadMem(q.group, q.offset, len, probe);
    if (e) return e;
    loc = Location{q.group, q.offset, len, nullptr, -1, false, false, Hex(q.group) + ":" + std::to_string(q.offset)};
  }
  symbol = loc.path;
  std::uint32_t mode = q.attrib.transMode;
  bool onChange;
  if (mode == kpw::kTransServerCycle || mode == kpw::kTransClientCycle)
    onChange = false;
  else if (mode == kpw::kTransServerOnChange || mode == kpw::kTransClientOnChange)
    onChange = true;
  else
    return err::kTransModeNotSupported;
  if (notes_.size() >= kMaxNotifications) return err::kNoMoreHandles;
  Notification n;
  n.client = client;
  n.loc = loc;
  n.length =
      loc.bit ? 1 : (q.attrib.sampleLength != 0 && q.attrib.sampleLength < loc.size ? q.attrib.sampleLength : loc.size);
  n.onChange = onChange;
  auto periodMs = std::chrono::milliseconds(q.attrib.cycleTime / 10000);
  n.period = std::max(periodMs, std::chrono::milliseconds(cfg_.cycleMs));
  n.next = Clock::now();
  id = nextNote_++;
  if (nextNote_ == 0) nextNote_ = 1;
  notes_[id] = std::move(n);
  cycleCv_.notify_one();
  return 0;
}

void PlcTarget::PortRemoved(const proto::VrlAddress& client) {
  std::lock_guard<std::mutex> lock(mu_);
  for (auto it = notes_.begin(); it != notes_.end();) {
    if (it->second.client == client)
      it = notes_.erase(it);
    else
      ++it;
  }
}

void PlcTarget::Handle(const VrlHeader& h, const kpw::Request& q, Answer& a) {
  std::unique_lock<std::mutex> lock(mu_);
  std::string symbol;
  std::uint32_t group = q.group, offset = q.offset;
  if (q.command == kpw::kRead || q.command == kpw::kWrite || q.command == kpw::kReadWrite)
    symbol = SymbolOfRequest(group, offset, q.data);
  if (auto fault = CheckFault(q.command, group, offset, symbol, false)) {
    a.symbol = symbol;
    a.delayMs = fault->delayMs;
    if (fault->drop) {
      a.send = false;
      return;
    }
    if (fault->error) {
      if (fault->error < 0x700)
        a.headerError = fault->error;
      else
        Fail(a, q.command, fault->error);
      return;
    }
  }
  Bytes out;
  std::uint32_t e = 0;
  switch (q.command) {
    case kpw::kReadDeviceInfo:
      a.body = kpw::EncodeDeviceInfoResponse(0, static_cast<std::uint8_t>(version_[0]),
                                             static_cast<std::uint8_t>(version_[1]), version_[2], name_);
      return;
    case kpw::kReadState: a.body = kpw::EncodeReadStateResponse(0, state_, 0); return;
    case kpw::kWriteControl:
      if (q.kpwState == kpw::kStateRun || q.kpwState == kpw::kStateStop || q.kpwState == kpw::kStateConfig) {
        state_ = q.kpwState;
        a.body = kpw::EncodeResultResponse(0);
      } else {
        Fail(a, q.command, err::kNotSupported);
      }
      return;
    case kpw::kRead:
      e = DoRead(group, offset, q.readLength, out, symbol, false);
      a.body = kpw::EncodeReadResponse(e, e ? ByteView() : ByteView(out));
      break;
    case kpw::kWrite:
      e = DoWrite(group, offset, q.data, symbol, false);
      a.body = kpw::EncodeResultResponse(e);
      break;
    case kpw::kReadWrite:
      e = DoReadWrite(group, offset, q.readLength, q.data, out, symbol, false, a.subCount);
      a.body = kpw::EncodeReadResponse(e, e ? ByteView() : ByteView(out));
      break;
    case kpw::kAddNotification: {
      std::uint32_t id = 0;
      e = AddNotification(h.source, q, id, symbol);
      a.body = kpw::EncodeAddNotificationResponse(e, e ? 0 : id);
      break;
    }
    case kpw::kDelNotification: {
      auto it = notes_.find(q.handle);
      if (it == notes_.end() || it->second.client != h.source) {
        e = err::kNotificationHandle;
      } else {
        symbol = it->second.loc.path;
        notes_.erase(it);
      }
      a.body = kpw::EncodeResultResponse(e);
      break;
    }
    default: Fail(a, q.command, err::kNotSupported); return;
  }
  a.symbol = symbol;
}

void PlcTarget::SetResponseHook(std::function<void(const VrlHeader&, ByteView)> hook) {
  std::lock_guard<std::mutex> lock(hookMu_);
  responseHook_ = std::move(hook);
}

void PlcTarget::SetAlarmHook(std::function<void(const std::string&)> hook) {
  std::lock_guard<std::mutex> lock(hookMu_);
  alarmHook_ = std::move(hook);
}

void PlcTarget::OnResponse(const VrlHeader& h, ByteView data) {
  std::function<void(const VrlHeader&, ByteView)> hook;
  {
    std::lock_guard<std::mutex> lock(hookMu_);
    hook = responseHook_;
  }
  if (hook) hook(h, data);
}

// --- Cycle: generators and notifications ---------------------------------------------

void PlcTarget::RunGenerators(double t) {
  for (auto& s : symbols_) {
    if (!s.genActive || s.bit) continue;
    const GeneratorConfig& g = s.gen;
    double v;
    if (g.kind == "const") {
      v = g.value;
    } else if (g.kind == "counter") {
      s.counter += g.step;
      v = s.counter;
    } else if (g.kind == "ramp") {
      double f = std::fmod(t, g.periodS) / g.periodS;
      v = g.min + (g.max - g.min) * f;
    } else if (g.kind == "sine") {
      v = (g.min + g.max) / 2 + (g.max - g.min) / 2 * std::sin(2 * M_PI * t / g.periodS);
    } else if (g.kind == "toggle") {
      v = static_cast<long long>(std::floor(t / g.periodS)) % 2;
    } else if (g.kind == "random") {
      v = std::uniform_real_distribution<double>(g.min, g.max)(rng_);
    } else if (g.kind == "copy") {
      const Symbol& src = symbols_[s.copyFrom];
      Bytes b;
      Location l{src.group, src.offset, src.type->size, src.type, -1, false, src.bit, src.name};
      if (ReadLoc(l, l.size, b) != 0) continue;
      v = ReadNumber(*src.type, b.data());
    } else {
      continue;
    }
    Bytes b(s.type->size, 0);
    WriteNumber(*s.type, b.data(), v);
    WriteMem(s.group, s.offset, b);
  }
}

void PlcTarget::StartCycle() {
  std::lock_guard<std::mutex> lock(cycleMu_);
  cycleStop_ = false;
  if (!cycle_.joinable()) cycle_ = std::thread(&PlcTarget::CycleLoop, this);
}

void PlcTarget::StopCycle() {
  {
    std::lock_guard<std::mutex> lock(cycleMu_);
    cycleStop_ = true;
    cycleCv_.notify_all();
  }
  if (cycle_.joinable()) cycle_.join();
}

void PlcTarget::CycleLoop() {
  const auto cycle = std::chrono::milliseconds(cfg_.cycleMs);
  auto next = Clock::now();
  while (true) {
    {
      std::unique_lock<std::mutex> lock(cycleMu_);
      next += cycle;
      auto now = Clock::now();
      if (next < now) next = now;  // never try to catch up a backlog
      if (cycleCv_.wait_until(lock, next, [&] { return cycleStop_; })) return;
    }
    std::map<proto::VrlAddress, std::vector<kpw::NotificationSample>> batches;
    {
      std::lock_guard<std::mutex> lock(mu_);
      auto now = Clock::now();
      if (state_ == kpw::kStateRun) RunGenerators(std::chrono::duration<double>(now - started_).count());
      Bytes value;
      for (auto& [id, n] : notes_) {
        if (now < n.next) continue;
        n.next += n.period;
        if (n.next < now) n.next = now + n.period;
        if (ReadLoc(n.loc, n.length, value) != 0) continue;
        if (n.onChange && n.sent && value == n.last) continue;
        n.sent = true;
        n.last = value;
        batches[n.client].push_back({id, value});
      }
    }
    for (auto& [client, samples] : batches) {
      kpw::NotificationStamp stamp;
      stamp.fileTime = FileTimeNow();
      stamp.samples = std::move(samples);
      VrlHeader h;
      h.target = client;
      h.source = address_;
      h.command = kpw::kDeviceNotification;
      h.flags = proto::kFlagsRequest;
      Bytes body = kpw::EncodeDeviceNotificationRequest(kpw::EncodeNotificationStream({stamp}));
      ctx_.router->Route(proto::BuildVrlCommand(h, body));
    }
  }
}

// --- Control API ----------------------------------------------------------------------

bool PlcTarget::SetValue(const std::string& symbol, const std::string& json, std::string* error) {
  std::lock_guard<std::mutex> lock(mu_);
  Resolved r = ResolveName(symbol);
  if (r.error || r.method || !r.loc.type) {
    if (error) *error = "no symbol \"" + symbol + "\" on " + name_;
    return false;
  }
  Bytes v(r.loc.bit ? 1 : r.loc.size, 0);
  Bytes current;
  ReadLoc(r.loc, r.loc.size, current);
  std::memcpy(v.data(), current.data(), std::min(v.size(), current.size()));
  if (!EncodeJsonText(*r.loc.type, json, v.data(), error)) return false;
  WriteLoc(r.loc, v);
  StopGenerator(r.loc.symbol);
  return true;
}

std::optional<std::string> PlcTarget::GetValue(const std::string& symbol, std::string* error) {
  std::lock_guard<std::mutex> lock(mu_);
  Resolved r = ResolveName(symbol);
  if (r.error || r.method || !r.loc.type) {
    if (error) *error = "no symbol \"" + symbol + "\" on " + name_;
    return std::nullopt;
  }
  Bytes v;
  ReadLoc(r.loc, r.loc.size, v);
  v.resize(std::max<std::size_t>(v.size(), r.loc.type->size), 0);
  return DecodeJsonText(*r.loc.type, v.data());
}

bool PlcTarget::ResetGenerator(const std::string& symbol, std::string* error) {
  std::lock_guard<std::mutex> lock(mu_);
  auto it = symbolIndex_.find(UpperCase(symbol));
  if (it == symbolIndex_.end()) {
    if (error) *error = "no symbol \"" + symbol + "\" on " + name_;
    return false;
  }
  Symbol& s = symbols_[it->second];
  if (s.gen.kind.empty()) {
    if (error) *error = "\"" + symbol + "\" has no generator";
    return false;
  }
  s.genActive = true;
  return true;
}

bool PlcTarget::SetState(std::uint16_t state, std::string* error) {
  if (state != kpw::kStateRun && state != kpw::kStateStop && state != kpw::kStateConfig) {
    if (error) *error = "the state must be run (5), stop (6) or config (15)";
    return false;
  }
  std::lock_guard<std::mutex> lock(mu_);
  state_ = state;
  return true;
}

void PlcTarget::ResetForRestart() {
  std::lock_guard<std::mutex> lock(mu_);
  ResetMemory();
  symbolVersion_ = static_cast<std::uint8_t>(symbolVersion_ == 255 ? 1 : symbolVersion_ + 1);
  ClearHandles();
  state_ = cfg_.state;
}

bool PlcTarget::Download(const std::vector<SymbolConfig>* symbols, std::string* error) {
  std::lock_guard<std::mutex> lock(mu_);
  if (symbols && !BuildSymbols(WithJobSymbols(*symbols), error)) return false;
  symbolVersion_ = static_cast<std::uint8_t>(symbolVersion_ == 255 ? 1 : symbolVersion_ + 1);
  ClearHandles();
  return true;
}

std::uint8_t PlcTarget::Version() const {
  std::lock_guard<std::mutex> lock(mu_);
  return symbolVersion_;
}

std::vector<MethodCallEntry> PlcTarget::MethodCalls() const {
  std::lock_guard<std::mutex> lock(mu_);
  return std::vector<MethodCallEntry>(calls_.begin(), calls_.end());
}

}  // namespace qvrt::sim
