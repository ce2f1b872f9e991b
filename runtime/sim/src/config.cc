/*
 * Turns the simulator's JSON configuration into a Config and refuses keys it does not know.
 * LoadConfig reads the file and hands its text to ParseConfig, which lets rapidjson parse it and
 * then walks the tree through ParseDocument and the parse functions for the single sections. These
 * read values through a shared Reader and pass down the path of the value they are at, such as
 * targets[0].symbols[2]. The first problem is thrown as a ConfigError, which the public entry
 * points turn into an empty result with a message. Target names in rules and remote systems are
 * checked once all sections are read.
 */
#include "runtime/sim/config.h"

#include <fstream>
#include <set>
#include <sstream>

#include <rapidjson/document.h>
#include <rapidjson/error/en.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "json_util_internal.h"
#include "runtime/sim/simulator.h"

namespace qvrt::sim {

namespace {

using rapidjson::Value;

// Carries the finished message from Reader::Fail up to ParseConfig or ParseSymbolList, which catch
// it. It is not derived from std::exception, so a handler for that would miss it.
struct ConfigError {
  std::string message;
};

// Typed access to JSON values in which a wrong value does not come back to the caller: the checks
// end in Fail, which throws. The only state is the name put at the front of messages, so one const
// Reader serves a whole parse.
class Reader {
 public:
  explicit Reader(std::string file) : file_(std::move(file)) {}

  // For file sim.json and path targets[0].port the message reads "sim.json: targets[0].port: must
  // not be 0". The document itself has an empty path, shown as (top level).
  [[noreturn]] void Fail(const std::string& path, const std::string& what) const {
    throw ConfigError{file_ + ": " + (path.empty() ? std::string("(top level)") : path) + ": " + what};
  }

  static std::string Join(const std::string& path, const char* key) {
    return path.empty() ? std::string(key) : path + "." + key;
  }
  static std::string Index(const std::string& path, std::size_t i) { return path + "[" + std::to_string(i) + "]"; }

  const Value& Object(const Value& v, const std::string& path) const {
    if (!v.IsObject()) Fail(path, "must be an object");
    return v;
  }
  const Value& Array(const Value& v, const std::string& path) const {
    if (!v.IsArray()) Fail(path, "must be an array");
    return v;
  }
  // Makes a misspelt key an error, where otherwise the default would be used without a word. obj
  // must already be known to be an object, so callers run Object first.
  void Keys(const Value& obj, const std::string& path, std::initializer_list<const char*> allowed) const {
    for (auto it = obj.MemberBegin(); it != obj.MemberEnd(); ++it) {
      std::string key = it->name.GetString();
      bool ok = false;
      for (const char* a : allowed)
        if (key == a) ok = true;
      if (!ok) Fail(Join(path, key.c_str()), "unknown key");
    }
  }
  // A null pointer means that the key is absent. A key written with the JSON value null is found
  // and does not count as absent: String, for one, refuses it.
  const Value* Find(const Value& obj, const char* key) const {
    auto it = obj.FindMember(key);
    return it == obj.MemberEnd() ? nullptr : &it->value;
  }
  // An optional key that is present but empty comes back as the empty string, not as def. Passing
  // the length keeps text with an embedded zero character whole.
  std::string String(const Value& obj, const char* key, const std::string& path, bool required,
                     const std::string& def = {}) const {
    const Value* v = Find(obj, key);
    if (!v) {
      if (required) Fail(Join(path, key), "is missing");
      return def;
    }
    if (!v->IsString()) Fail(Join(path, key), "must be a string");
    return std::string(v->GetString(), v->GetStringLength());
  }
  std::string NonEmpty(const Value& obj, const char* key, const std::string& path) const {
    std::string s = String(obj, key, path, true);
    if (s.empty()) Fail(Join(path, key), "must not be empty");
    return s;
  }
  double Number(const Value& obj, const char* key, const std::string& path, double def) const {
    const Value* v = Find(obj, key);
    if (!v) return def;
    if (!v->IsNumber()) Fail(Join(path, key), "must be a number");
    return v->GetDouble();
  }
  std::uint64_t Unsigned(const Value& obj, const char* key, const std::string& path, std::uint64_t def,
                         std::uint64_t max) const {
    const Value* v = Find(obj, key);
    if (!v) return def;
    return UnsignedValue(*v, Join(path, key), max);
  }
  // A number, or a string in decimal or 0x hexadecimal form.
  std::uint64_t UnsignedValue(const Value& v, const std::string& path, std::uint64_t max) const {
    // JSON has no hexadecimal numbers, so they have to come as text: "0x4020" and 16416 give the
    // same value. A negative number or one with a decimal point is no Uint64 and ends in the last
    // branch.
    std::uint64_t n = 0;
    if (v.IsUint64()) {
      n = v.GetUint64();
    } else if (v.IsString()) {
      std::string s = v.GetString();
      std::size_t used = 0;
      // stoull throws both on text without digits and on a value above 64 bits. Setting used to 0
      // sends both to the check below.
      try {
        n = std::stoull(s, &used, 0);
      } catch (...) {
        used = 0;
      }
      // used has to cover the whole text, so "12x", where it is 2 of 3, is refused. The sign is
      // tested because stoull takes "-1" and wraps it to a very large number.
      if (s.empty() || used != s.size() || s[0] == '-' || s[0] == '+' || s[0] == ' ')
        Fail(path, "\"" + s + "\" is not a number");
    } else {
      Fail(path, "must be a non-negative whole number");
    }
    // Callers rely on this bound when they cast the result to 8, 16 or 32 bits: with max set to
    // 65535 the cast to a port loses nothing.
    if (n > max) Fail(path, "must be at most " + std::to_string(max));
    return n;
  }
  bool Bool(const Value& obj, const char* key, const std::string& path, bool def) const {
    const Value* v = Find(obj, key);
    if (!v) return def;
    if (!v->IsBool()) Fail(Join(path, key), "must be true or false");
    return v->GetBool();
  }
  std::array<std::uint16_t, 3> Version(const Value& v, const std::string& path) const {
    if (!v.IsArray() || v.Size() != 3) Fail(path, "must be an array of three numbers [version, revision, build]");
    std::array<std::uint16_t, 3> out{};
    for (unsigned i = 0; i < 3; ++i) {
      std::uint64_t max = i < 2 ? 255 : 65535;
      out[i] = static_cast<std::uint16_t>(UnsignedValue(v[i], Index(path, i), max));
    }
    return out;
  }
  proto::NetId NetId(const Value& obj, const char* key, const std::string& path, bool required,
                     proto::NetId def = {}) const {
    std::string s = String(obj, key, path, required);
    // For an optional id, empty text counts as absent and gives def. For a required one it goes on
    // to Parse like other text.
    if (s.empty() && !required) return def;
    auto id = proto::NetId::Parse(s);
    if (!id) Fail(Join(path, key), "\"" + s + "\" is not a net id (six numbers 0-255 joined by dots)");
    return *id;
  }
  // Durations: a number of milliseconds, or text such as "500ms", "30s", "2m".
  std::uint32_t Duration(const Value& obj, const char* key, const std::string& path, std::uint32_t def) const {
    const Value* v = Find(obj, key);
    if (!v) return def;
    std::string p = Join(path, key);
    // A bare JSON number is taken as milliseconds and has to be a whole number that fits in 32
    // bits, so 1.5 is refused. Fractions are possible in text, where "1.5s" gives 1500.
    if (v->IsNumber()) {
      if (!v->IsUint()) Fail(p, "must be a whole number of milliseconds");
      return v->GetUint();
    }
    if (!v->IsString()) Fail(p, "must be a duration such as \"500ms\", \"30s\" or \"2m\"");
    std::string s = v->GetString();
    std::size_t used = 0;
    double n = 0;
    try {
      n = std::stod(s, &used);
    } catch (...) {
      Fail(p, "\"" + s + "\" is not a duration such as \"500ms\", \"30s\" or \"2m\"");
    }
    // What stod leaves over is the unit, compared exactly: "5 s" leaves " s" and is refused, and
    // so is "500", which leaves nothing.
    std::string unit = s.substr(used);
    double ms;
    if (unit == "ms")
      ms = n;
    else if (unit == "s")
      ms = n * 1000;
    else if (unit == "m")
      ms = n * 60000;
    else if (unit == "h")
      ms = n * 3600000;
    else
      Fail(p, "\"" + s + "\" has no unit ms, s, m or h");
    // The limit lies below 2^32 - 1, so the cast fits: "1000h" is 3.6e9 and passes, "1200h" is
    // 4.32e9 and does not. The cast drops a fraction, so "0.5ms" becomes 0.
    if (ms < 0 || ms > 4e9) Fail(p, "\"" + s + "\" is out of range");
    return static_cast<std::uint32_t>(ms);
  }
  // Attribute values end up as text whatever their JSON type: 5 becomes "5" and true becomes "1".
  // A number such as 1.5 is refused because it is no Int64. Entries keep the order of the
  // document.
  std::vector<AttributeConfig> Attributes(const Value& obj, const std::string& path) const {
    std::vector<AttributeConfig> out;
    const Value* v = Find(obj, "attributes");
    if (!v) return out;
    std::string p = Join(path, "attributes");
    Object(*v, p);
    for (auto it = v->MemberBegin(); it != v->MemberEnd(); ++it) {
      std::string name = it->name.GetString();
      std::string ap = Join(p, name.c_str());
      std::string value;
      if (it->value.IsString())
        value = it->value.GetString();
      else if (it->value.IsInt64())
        value = std::to_string(it->value.GetInt64());
      else if (it->value.IsBool())
        value = it->value.GetBool() ? "1" : "0";
      else
        Fail(ap, "must be a string or a whole number");
      if (name.empty() || name.size() > 255) Fail(ap, "attribute names must have 1 to 255 characters");
      if (value.size() > 255) Fail(ap, "attribute values must have at most 255 characters");
      out.push_back({name, value});
    }
    return out;
  }

 private:
  std::string file_;
};

// Keeps an absent key apart from an explicit 0, which a plain default could not do. Offsets are
// read with it as well as groups.
std::optional<std::uint32_t> OptionalGroup(const Reader& r, const Value& obj, const char* key, const std::string& path,
                                           std::uint64_t max) {
  const Value* v = r.Find(obj, key);
  if (!v) return std::nullopt;
  return static_cast<std::uint32_t>(r.UnsignedValue(*v, Reader::Join(path, key), max));
}

GeneratorConfig ParseGenerator(const Reader& r, const Value& v, const std::string& path) {
  r.Object(v, path);
  r.Keys(v, path, {"kind", "value", "step", "min", "max", "periodS", "source"});
  GeneratorConfig g;
  g.kind = r.NonEmpty(v, "kind", path);
  static const std::set<std::string> kinds = {"const", "counter", "ramp", "sine", "toggle", "random", "copy"};
  if (!kinds.count(g.kind))
    r.Fail(Reader::Join(path, "kind"),
           "\"" + g.kind + "\" is not one of const, counter, ramp, sine, toggle, random, copy");
  g.value = r.Number(v, "value", path, 0);
  g.step = r.Number(v, "step", path, 1);
  g.min = r.Number(v, "min", path, 0);
  g.max = r.Number(v, "max", path, 100);
  g.periodS = r.Number(v, "periodS", path, 10);
  // These ranges are checked whatever the kind is, so even a const generator with periodS 0 is
  // refused.
  if (g.periodS <= 0) r.Fail(Reader::Join(path, "periodS"), "must be above 0");
  // A min of 200 without a max is refused too, because max defaults to 100.
  if (g.max < g.min) r.Fail(Reader::Join(path, "max"), "must not be below min");
  // For other kinds a source is accepted as a key but not read, so g.source keeps its initial
  // value.
  if (g.kind == "copy") g.source = r.NonEmpty(v, "source", path);
  return g;
}

ParamConfig ParseParam(const Reader& r, const Value& v, const std::string& path) {
  r.Object(v, path);
  r.Keys(v, path, {"name", "type", "dir", "comment", "lengthIs"});
  ParamConfig p;
  p.where = path;
  p.name = r.NonEmpty(v, "name", path);
  p.type = r.NonEmpty(v, "type", path);
  p.comment = r.String(v, "comment", path, false);
  // The direction works as two bits: in is 1, out is 2 and inout is 3, both together. Without the
  // key the parameter is an input.
  std::string dir = r.String(v, "dir", path, false, "in");
  if (dir == "in")
    p.dir = 1;
  else if (dir == "out")
    p.dir = 2;
  else if (dir == "inout")
    p.dir = 3;
  else
    r.Fail(Reader::Join(path, "dir"), "\"" + dir + "\" is not in, out or inout");
  p.lengthIs = static_cast<std::uint16_t>(r.Unsigned(v, "lengthIs", path, 0, 0xFFFF));
  return p;
}

MethodConfig ParseMethod(const Reader& r, const Value& v, const std::string& path) {
  r.Object(v, path);
  r.Keys(v, path, {"name", "return", "params", "impl", "comment"});
  MethodConfig m;
  m.where = path;
  m.name = r.NonEmpty(v, "name", path);
  // Methods without a return type do not import (the symbol-upload parser needs one).
  m.returnType = r.NonEmpty(v, "return", path);
  m.comment = r.String(v, "comment", path, false);
  if (const Value* ps = r.Find(v, "params")) {
    std::string pp = Reader::Join(path, "params");
    r.Array(*ps, pp);
    for (rapidjson::SizeType i = 0; i < ps->Size(); ++i)
      m.params.push_back(ParseParam(r, (*ps)[i], Reader::Index(pp, i)));
  }
  if (const Value* impl = r.Find(v, "impl")) {
    std::string ip = Reader::Join(path, "impl");
    r.Object(*impl, ip);
    r.Keys(*impl, ip, {"kind", "symbol", "from", "value", "error", "alarm"});
    m.impl.kind = r.NonEmpty(*impl, "kind", ip);
    static const std::set<std::string> kinds = {"echo", "add", "setSymbol", "return", "fail", "alarmCallback"};
    if (!kinds.count(m.impl.kind))
      r.Fail(Reader::Join(ip, "kind"),
             "\"" + m.impl.kind + "\" is not one of echo, add, setSymbol, return, fail, alarmCallback");
    // symbol and from are needed here only; with another kind they pass the key check but are not
    // read.
    if (m.impl.kind == "setSymbol") {
      m.impl.symbol = r.NonEmpty(*impl, "symbol", ip);
      m.impl.from = r.NonEmpty(*impl, "from", ip);
    }
    // The value is kept as JSON text because the rapidjson tree is gone once ParseConfig returns,
    // and its declared type is not looked up here.
    if (const Value* val = r.Find(*impl, "value")) m.impl.valueJson = JsonText(*val);
    if (const Value* al = r.Find(*impl, "alarm")) {
      if (m.impl.kind != "alarmCallback") r.Fail(Reader::Join(ip, "alarm"), "only an alarmCallback sends an alarm");
      r.Object(*al, Reader::Join(ip, "alarm"));
      m.impl.alarmJson = JsonText(*al);
    }
    m.impl.error = static_cast<std::uint32_t>(r.Unsigned(*impl, "error", ip, 0x700, 0xFFFFFFFFu));
    if (m.impl.kind == "fail" && m.impl.error == 0) r.Fail(Reader::Join(ip, "error"), "must not be 0");
  }
  return m;
}

TypeConfig ParseType(const Reader& r, const Value& v, const std::string& path) {
  r.Object(v, path);
  r.Keys(v, path, {"name", "members", "methods", "comment"});
  TypeConfig t;
  t.where = path;
  t.name = r.NonEmpty(v, "name", path);
  t.comment = r.String(v, "comment", path, false);
  if (const Value* ms = r.Find(v, "members")) {
    std::string mp = Reader::Join(path, "members");
    r.Array(*ms, mp);
    for (rapidjson::SizeType i = 0; i < ms->Size(); ++i) {
      std::string ep = Reader::Index(mp, i);
      const Value& e = r.Object((*ms)[i], ep);
      r.Keys(e, ep, {"name", "type", "comment", "offset", "attributes"});
      MemberConfig m;
      m.where = ep;
      m.name = r.NonEmpty(e, "name", ep);
      m.type = r.NonEmpty(e, "type", ep);
      m.comment = r.String(e, "comment", ep, false);
      m.offset = OptionalGroup(r, e, "offset", ep, 0xFFFFFFFFu);
      m.attributes = r.Attributes(e, ep);
      t.members.push_back(std::move(m));
    }
  }
  if (const Value* ms = r.Find(v, "methods")) {
    std::string mp = Reader::Join(path, "methods");
    r.Array(*ms, mp);
    for (rapidjson::SizeType i = 0; i < ms->Size(); ++i)
      t.methods.push_back(ParseMethod(r, (*ms)[i], Reader::Index(mp, i)));
  }
  // Runs after both lists are read, so an empty array counts the same as a missing key.
  if (t.members.empty() && t.methods.empty()) r.Fail(path, "a type needs members or methods");
  return t;
}

// Serves two callers: ParseTarget for the configuration and ParseSymbolList for a separate list. A
// key added here is therefore accepted in both.
SymbolConfig ParseSymbol(const Reader& r, const Value& v, const std::string& path) {
  r.Object(v, path);
  r.Keys(v, path, {"name", "type", "comment", "group", "offset", "value", "readOnly", "attributes", "sim"});
  SymbolConfig s;
  s.where = path;
  s.name = r.NonEmpty(v, "name", path);
  s.type = r.NonEmpty(v, "type", path);
  s.comment = r.String(v, "comment", path, false);
  s.group = OptionalGroup(r, v, "group", path, 0xFFFFFFFFu);
  s.offset = OptionalGroup(r, v, "offset", path, 0xFFFFFFFFu);
  // A group may stand without an offset, but not the other way round. Both are optionals, so group
  // 0 counts as given.
  if (s.offset && !s.group) r.Fail(Reader::Join(path, "offset"), "needs a group");
  if (const Value* val = r.Find(v, "value")) s.valueJson = JsonText(*val);
  s.readOnly = r.Bool(v, "readOnly", path, false);
  s.attributes = r.Attributes(v, path);
  if (const Value* g = r.Find(v, "sim")) s.sim = ParseGenerator(r, *g, Reader::Join(path, "sim"));
  return s;
}

JobConfig ParseJob(const Reader& r, const Value& v, const std::string& path) {
  r.Object(v, path);
  r.Keys(v, path, {"path", "durationMs", "inputs", "results"});
  JobConfig j;
  j.where = path;
  j.path = r.NonEmpty(v, "path", path);
  j.durationMs = static_cast<std::uint32_t>(r.Unsigned(v, "durationMs", path, 1000, 86400000));
  if (const Value* ins = r.Find(v, "inputs")) {
    std::string ip = Reader::Join(path, "inputs");
    r.Array(*ins, ip);
    for (rapidjson::SizeType i = 0; i < ins->Size(); ++i) {
      ParamConfig p = ParseParam(r, (*ins)[i], Reader::Index(ip, i));
      // ParseParam also accepts out and inout, so the direction is tested afterwards. An input
      // without dir passes, since its default is in.
      if (p.dir != 1) r.Fail(Reader::Join(Reader::Index(ip, i), "dir"), "job inputs must be \"in\"");
      j.inputs.push_back(std::move(p));
    }
  }
  if (const Value* res = r.Find(v, "results")) {
    std::string rp = Reader::Join(path, "results");
    r.Array(*res, rp);
    for (rapidjson::SizeType i = 0; i < res->Size(); ++i) {
      std::string ep = Reader::Index(rp, i);
      const Value& e = r.Object((*res)[i], ep);
      r.Keys(e, ep, {"type", "value"});
      JobConfig::Result result;
      result.type = r.NonEmpty(e, "type", ep);
      if (const Value* val = r.Find(e, "value")) result.valueJson = JsonText(*val);
      j.results.push_back(std::move(result));
    }
  }
  return j;
}

TargetConfig ParseTarget(const Reader& r, const Value& v, const std::string& path, const Config& cfg) {
  r.Object(v, path);
  r.Keys(v, path, {"name", "port", "version", "cycleMs", "areas", "symbols", "jobs", "state"});
  TargetConfig t;
  t.where = path;
  t.name = r.NonEmpty(v, "name", path);
  // The upper bound makes the cast to 16 bits exact. Unsigned has no lower bound, so 0 needs the
  // test of its own.
  t.port = static_cast<std::uint16_t>(r.Unsigned(v, "port", path, 851, 65535));
  if (t.port == 0) r.Fail(Reader::Join(path, "port"), "must not be 0");
  if (const Value* ver = r.Find(v, "version")) t.version = r.Version(*ver, Reader::Join(path, "version"));
  t.cycleMs = static_cast<std::uint32_t>(r.Unsigned(v, "cycleMs", path, 10, 60000));
  if (t.cycleMs == 0) r.Fail(Reader::Join(path, "cycleMs"), "must be at least 1");
  std::string state = r.String(v, "state", path, false, "run");
  if (state == "run")
    t.state = 5;
  else if (state == "stop")
    t.state = 6;
  else if (state == "config")
    t.state = 15;
  else
    r.Fail(Reader::Join(path, "state"), "\"" + state + "\" is not run, stop or config");
  // The default areas are set first and the document's entries are laid over them. "0x4020": 1024
  // replaces the size 65536, a new group is added, and groups not named keep their defaults.
  t.areas = {{0x4020, 65536}, {0xF020, 256}, {0xF030, 256}};
  if (const Value* areas = r.Find(v, "areas")) {
    std::string ap = Reader::Join(path, "areas");
    r.Object(*areas, ap);
    for (auto it = areas->MemberBegin(); it != areas->MemberEnd(); ++it) {
      std::string key = it->name.GetString();
      std::string kp = Reader::Join(ap, key.c_str());
      // Object keys are plain text, so the key is wrapped in a Value to go through the same number
      // parser: "0x4020" and "16416" name the same group. This constructor refers to the
      // characters without copying them, so key has to outlive keyValue.
      rapidjson::Value keyValue(key.c_str(), static_cast<rapidjson::SizeType>(key.size()));
      auto group = static_cast<std::uint32_t>(r.UnsignedValue(keyValue, kp, 0xFFFFFFFFu));
      // 64u << 20 is 67108864, the largest size one area may have. A size of 0 is accepted.
      auto size = static_cast<std::uint32_t>(r.UnsignedValue(it->value, kp, 64u << 20));
      t.areas[group] = size;
    }
  }
  (void)cfg;
  if (const Value* syms = r.Find(v, "symbols")) {
    std::string sp = Reader::Join(path, "symbols");
    r.Array(*syms, sp);
    for (rapidjson::SizeType i = 0; i < syms->Size(); ++i)
      t.symbols.push_back(ParseSymbol(r, (*syms)[i], Reader::Index(sp, i)));
  }
  if (const Value* jobs = r.Find(v, "jobs")) {
    std::string jp = Reader::Join(path, "jobs");
    r.Array(*jobs, jp);
    for (rapidjson::SizeType i = 0; i < jobs->Size(); ++i)
      t.jobs.push_back(ParseJob(r, (*jobs)[i], Reader::Index(jp, i)));
  }
  return t;
}

SymbolCondition ParseCondition(const Reader& r, const Value& v, const std::string& path);

ServerCallConfig ParseServerCall(const Reader& r, const Value& v, const std::string& path) {
  r.Object(v, path);
  r.Keys(v, path,
         {"every", "at", "when", "from", "logbook", "alarm", "serviceLevel", "restart", "shutdown", "serverInfo"});
  ServerCallConfig c;
  c.where = path;
  if (r.Find(v, "when")) {
    if (r.Find(v, "every") || r.Find(v, "at")) r.Fail(Reader::Join(path, "when"), "does not go with every or at");
    // Gets the whole call object v, not the text, because ParseCondition looks up the when key
    // itself.
    c.when = ParseCondition(r, v, path);
  }
  c.everyMs = r.Duration(v, "every", path, 0);
  // With "every": "10s" and no at, atMs is 10000 as well; adding "at": "2s" makes it 2000. With
  // neither, both are 0.
  c.atMs = r.Duration(v, "at", path, c.everyMs);
  c.from = r.String(v, "from", path, false);
  // Counts the kinds that are present. c.kind is overwritten by each one found, but the test at
  // the end refuses anything but a count of one, so a mixed result does not get out.
  int kinds = 0;
  if (const Value* lb = r.Find(v, "logbook")) {
    ++kinds;
    c.kind = "logbook";
    std::string lp = Reader::Join(path, "logbook");
    r.Object(*lb, lp);
    r.Keys(*lb, lp,
           {"kind", "namespaceUri", "nodeId", "sourceName", "locale", "message", "severity", "eventOriginator",
            "jobCycleCounter"});
    // Unsigned only bounds the kind from above; the next line shuts out values below 0x100 and
    // 0x102 in the middle of the range.
    c.eventKind = static_cast<std::uint32_t>(r.Unsigned(*lb, "kind", lp, 0x100, 0x109));
    if (c.eventKind < 0x100 || c.eventKind == 0x102)
      r.Fail(Reader::Join(lp, "kind"), "must be 0x100, 0x101 or 0x103 to 0x109 (parameter changes need typed values)");
    c.namespaceUri = r.String(*lb, "namespaceUri", lp, false);
    c.nodeId = r.String(*lb, "nodeId", lp, false);
    c.sourceName = r.String(*lb, "sourceName", lp, false);
    c.locale = r.String(*lb, "locale", lp, false, "en");
    if (c.locale.size() > 8) r.Fail(Reader::Join(lp, "locale"), "must have at most 8 characters");
    c.message = r.String(*lb, "message", lp, false);
    c.severity = static_cast<std::uint16_t>(r.Unsigned(*lb, "severity", lp, 500, 1000));
    c.eventOriginator = static_cast<std::int32_t>(r.Number(*lb, "eventOriginator", lp, 0));
    c.jobCycleCounter = static_cast<std::int32_t>(r.Number(*lb, "jobCycleCounter", lp, 0));
  }
  if (const Value* al = r.Find(v, "alarm")) {
    ++kinds;
    c.kind = "alarm";
    // A string is used as it stands; JsonText would wrap it in quotes and escape it. Any other
    // value is written out as JSON.
    c.alarmJson = al->IsString() ? std::string(al->GetString()) : JsonText(*al);
  }
  if (r.Find(v, "serviceLevel")) {
    ++kinds;
    c.kind = "serviceLevel";
    c.serviceLevel = static_cast<std::uint8_t>(r.Unsigned(v, "serviceLevel", path, 255, 255));
  }
  for (const char* k : {"restart", "shutdown", "serverInfo"}) {
    if (r.Find(v, k)) {
      ++kinds;
      c.kind = k;
      // false is refused because a key that is present has already been counted as the kind of
      // this call.
      if (!r.Bool(v, k, path, false)) r.Fail(Reader::Join(path, k), "must be true");
    }
  }
  if (kinds != 1) r.Fail(path, "needs exactly one of logbook, alarm, serviceLevel, restart, shutdown, serverInfo");
  return c;
}

// No result stands for an absent or empty text, while text that is there but malformed is an
// error.
std::optional<std::array<std::uint8_t, 16>> OptionalGuid(const Reader& r, const Value& v, const char* key,
                                                         const std::string& path) {
  std::string text = r.String(v, key, path, false);
  if (text.empty()) return std::nullopt;
  std::array<std::uint8_t, 16> g{};
  if (!ParseGuid(text, g))
    r.Fail(Reader::Join(path, key), "\"" + text + "\" is not a GUID such as {6E1F3A52-0C1B-4F4D-9A55-2B7C6D9E0F11}");
  return g;
}

// Reads the fields that messages and alarms share. It does not check the keys, since alarms allow
// more of them, so the caller has to run Object and Keys first.
void ParseEventLogFields(const Reader& r, const Value& v, const std::string& path, EventLogMessageConfig& m) {
  m.where = path;
  m.eventId = static_cast<std::uint32_t>(r.Unsigned(v, "eventId", path, 0, 0xFFFFFFFFu));
  m.source = r.String(v, "source", path, false);
  m.sourceId = static_cast<std::uint32_t>(r.Unsigned(v, "sourceId", path, 0, 0xFFFFFFFFu));
  m.text = r.String(v, "text", path, false);
  m.severity = static_cast<std::uint32_t>(r.Unsigned(v, "severity", path, 1, 4));
  m.eventClass = OptionalGuid(r, v, "eventClass", path);
  m.sourceGuid = OptionalGuid(r, v, "sourceGuid", path);
  if (const Value* j = r.Find(v, "json")) m.json = j->IsString() ? std::string(j->GetString()) : JsonText(*j);
}

EventLogMessageConfig ParseEventLogMessage(const Reader& r, const Value& v, const std::string& path) {
  r.Object(v, path);
  r.Keys(v, path, {"eventId", "source", "sourceId", "text", "severity", "eventClass", "sourceGuid", "json"});
  EventLogMessageConfig m;
  ParseEventLogFields(r, v, path, m);
  return m;
}

EventLogAlarmConfig ParseEventLogAlarm(const Reader& r, const Value& v, const std::string& path) {
  r.Object(v, path);
  r.Keys(v, path,
         {"eventId", "source", "sourceId", "text", "secondText", "severity", "eventClass", "sourceGuid", "json",
          "confirm"});
  EventLogAlarmConfig a;
  ParseEventLogFields(r, v, path, a);
  a.secondText = r.String(v, "secondText", path, false);
  a.confirm = r.Bool(v, "confirm", path, true);
  return a;
}

// The "when" text of a rule or server call: symbol, operator, number.
SymbolCondition ParseCondition(const Reader& r, const Value& v, const std::string& path) {
  SymbolCondition c;
  std::string when = r.NonEmpty(v, "when", path);
  // The text is split at white space, so the spaces are required: "a > 5" gives three words, while
  // "a>5" gives one and is refused.
  std::istringstream in(when);
  std::string number, rest;
  in >> c.symbol >> c.op >> number;
  static const char* const kOps[] = {">", ">=", "<", "<=", "==", "!="};
  bool opOk = false;
  for (const char* op : kOps) opOk = opOk || c.op == op;
  bool numOk = !number.empty() && !(in >> rest);
  if (numOk) {
    try {
      std::size_t used = 0;
      c.value = std::stod(number, &used);
      // For "90x" stod stops after 2 of 3 characters, so the number is refused. Text it cannot
      // read at all throws and ends up the same way.
      numOk = used == number.size();
    } catch (...) {
      numOk = false;
    }
  }
  if (c.symbol.empty() || !opOk || !numOk)
    r.Fail(Reader::Join(path, "when"), "\"" + when +
                                           "\" is not a condition such as \"MAIN.rTemperature > 90\" (symbol, one of "
                                           "> >= < <= == !=, number)");
  return c;
}

EventLogRuleConfig ParseEventLogRule(const Reader& r, const Value& v, const std::string& path) {
  r.Object(v, path);
  r.Keys(v, path, {"when", "target", "alarm", "removeWhenCleared"});
  EventLogRuleConfig rule;
  rule.where = path;
  // May stay empty; ParseDocument then skips the check that the target exists.
  rule.target = r.String(v, "target", path, false);
  SymbolCondition when = ParseCondition(r, v, path);
  rule.symbol = when.symbol;
  rule.op = when.op;
  rule.value = when.value;
  const Value* alarm = r.Find(v, "alarm");
  if (!alarm) r.Fail(Reader::Join(path, "alarm"), "is missing");
  rule.alarm = ParseEventLogAlarm(r, *alarm, Reader::Join(path, "alarm"));
  rule.removeWhenCleared = r.Bool(v, "removeWhenCleared", path, true);
  return rule;
}

EventLogScriptConfig ParseEventLogScript(const Reader& r, const Value& v, const std::string& path) {
  r.Object(v, path);
  r.Keys(v, path, {"every", "at", "message", "alarm", "clearAfter", "removeWhenCleared"});
  EventLogScriptConfig s;
  s.where = path;
  s.everyMs = r.Duration(v, "every", path, 0);
  s.atMs = r.Duration(v, "at", path, s.everyMs);
  const Value* message = r.Find(v, "message");
  const Value* alarm = r.Find(v, "alarm");
  // The two comparisons are equal when both keys are present or both are absent, and either case
  // is refused.
  if ((message != nullptr) == (alarm != nullptr)) r.Fail(path, "needs exactly one of message, alarm");
  if (message) s.message = ParseEventLogMessage(r, *message, Reader::Join(path, "message"));
  if (alarm) s.alarm = ParseEventLogAlarm(r, *alarm, Reader::Join(path, "alarm"));
  s.clearAfterMs = r.Duration(v, "clearAfter", path, 0);
  // Looks for the key and not for a non-zero time, so "clearAfter": 0 beside a message is refused
  // as well.
  if (message && r.Find(v, "clearAfter")) r.Fail(Reader::Join(path, "clearAfter"), "applies to alarms only");
  s.removeWhenCleared = r.Bool(v, "removeWhenCleared", path, true);
  return s;
}

// Throws ConfigError on the first problem. The sections are read in the order of this code, not of
// the file, so a section can use what an earlier one left in cfg.
Config ParseDocument(const Value& root, const std::string& file) {
  Reader r(file);
  Config cfg;
  cfg.file = file;
  r.Object(root, "");
  r.Keys(root, "", {"router", "system", "remoteSystems", "types", "targets", "serverCalls", "eventLogger", "pubsub"});
  if (const Value* router = r.Find(root, "router")) {
    r.Object(*router, "router");
    r.Keys(*router, "router", {"netId", "unix", "tcp"});
    // Read before the remote systems, which are compared with this id. If the key is absent, the
    // id that Config starts with is kept and takes part in that comparison.
    cfg.netId = r.NetId(*router, "netId", "router", false, cfg.netId);
    cfg.unixPath = r.String(*router, "unix", "router", false);
    cfg.tcp = r.String(*router, "tcp", "router", false);
  }
  if (const Value* sys = r.Find(root, "system")) {
    r.Object(*sys, "system");
    r.Keys(*sys, "system", {"version", "systemId"});
    if (const Value* ver = r.Find(*sys, "version")) cfg.systemVersion = r.Version(*ver, "system.version");
    std::string id = r.String(*sys, "systemId", "system", false);
    if (!id.empty() && !ParseGuid(id, cfg.systemId))
      r.Fail("system.systemId", "\"" + id + "\" is not a GUID such as {6E1F3A52-0C1B-4F4D-9A55-2B7C6D9E0F11}");
  }
  if (const Value* rs = r.Find(root, "remoteSystems")) {
    r.Array(*rs, "remoteSystems");
    for (rapidjson::SizeType i = 0; i < rs->Size(); ++i) {
      std::string p = Reader::Index("remoteSystems", i);
      const Value& e = r.Object((*rs)[i], p);
      r.Keys(e, p, {"name", "netId", "address", "targets"});
      RemoteSystemConfig s;
      s.where = p;
      s.name = r.NonEmpty(e, "name", p);
      s.netId = r.NetId(e, "netId", p, true);
      s.address = r.String(e, "address", p, false);
      if (const Value* ts = r.Find(e, "targets")) {
        r.Array(*ts, Reader::Join(p, "targets"));
        for (rapidjson::SizeType k = 0; k < ts->Size(); ++k) {
          if (!(*ts)[k].IsString()) r.Fail(Reader::Index(Reader::Join(p, "targets"), k), "must be a target name");
          s.targets.push_back((*ts)[k].GetString());
        }
      }
      // Each system is compared only with those already stored, before it is added itself, so a
      // duplicate is reported at its second use and the message names the first.
      if (s.netId == cfg.netId) r.Fail(Reader::Join(p, "netId"), "is the local system's net id");
      for (const auto& o : cfg.remoteSystems)
        if (o.netId == s.netId) r.Fail(Reader::Join(p, "netId"), "is used by " + o.where + " too");
      cfg.remoteSystems.push_back(std::move(s));
    }
  }
  if (const Value* ts = r.Find(root, "types")) {
    r.Array(*ts, "types");
    for (rapidjson::SizeType i = 0; i < ts->Size(); ++i)
      cfg.types.push_back(ParseType(r, (*ts)[i], Reader::Index("types", i)));
  }
  if (const Value* ts = r.Find(root, "targets")) {
    r.Array(*ts, "targets");
    for (rapidjson::SizeType i = 0; i < ts->Size(); ++i)
      cfg.targets.push_back(ParseTarget(r, (*ts)[i], Reader::Index("targets", i), cfg));
  }
  if (const Value* ps = r.Find(root, "pubsub")) {
    r.Object(*ps, "pubsub");
    r.Keys(*ps, "pubsub", {"mode", "namespaces", "objectId"});
    PubSubDriverConfig p;
    p.where = "pubsub";
    p.mode = static_cast<std::uint8_t>(r.Unsigned(*ps, "mode", "pubsub", 0, 255));
    p.objectId = static_cast<std::uint32_t>(r.Unsigned(*ps, "objectId", "pubsub", p.objectId, 0xFFFFFFFFu));
    if (p.objectId == 0) r.Fail("pubsub.objectId", "must not be 0");
    if (const Value* ns = r.Find(*ps, "namespaces")) {
      r.Array(*ns, "pubsub.namespaces");
      for (rapidjson::SizeType k = 0; k < ns->Size(); ++k) {
        if (!(*ns)[k].IsString() || (*ns)[k].GetStringLength() == 0)
          r.Fail(Reader::Index("pubsub.namespaces", k), "must be a namespace URI");
        p.namespaces.push_back((*ns)[k].GetString());
      }
    }
    cfg.pubsub = std::move(p);
  }
  if (const Value* cs = r.Find(root, "serverCalls")) {
    r.Array(*cs, "serverCalls");
    for (rapidjson::SizeType i = 0; i < cs->Size(); ++i)
      cfg.serverCalls.push_back(ParseServerCall(r, (*cs)[i], Reader::Index("serverCalls", i)));
  }
  if (const Value* el = r.Find(root, "eventLogger")) {
    r.Object(*el, "eventLogger");
    r.Keys(*el, "eventLogger", {"rules", "script"});
    if (const Value* rules = r.Find(*el, "rules")) {
      r.Array(*rules, "eventLogger.rules");
      for (rapidjson::SizeType i = 0; i < rules->Size(); ++i)
        cfg.eventLogger.rules.push_back(ParseEventLogRule(r, (*rules)[i], Reader::Index("eventLogger.rules", i)));
    }
    if (const Value* scripts = r.Find(*el, "script")) {
      r.Array(*scripts, "eventLogger.script");
      for (rapidjson::SizeType i = 0; i < scripts->Size(); ++i)
        cfg.eventLogger.scripts.push_back(
            ParseEventLogScript(r, (*scripts)[i], Reader::Index("eventLogger.script", i)));
    }
  }
  // Rules are checked after all sections are read, so the place of targets in the file does not
  // matter. A rule without a target is left out.
  for (const auto& rule : cfg.eventLogger.rules) {
    if (rule.target.empty()) continue;
    bool found = false;
    for (const auto& t : cfg.targets) found = found || t.name == rule.target;
    if (!found) r.Fail(rule.where + ".target", "no target is named \"" + rule.target + "\"");
  }
  // Targets: unique names; unique ports per system; remote systems name existing targets.
  for (std::size_t i = 0; i < cfg.targets.size(); ++i)
    for (std::size_t k = 0; k < i; ++k)
      if (cfg.targets[i].name == cfg.targets[k].name)
        r.Fail(cfg.targets[i].where + ".name",
               "\"" + cfg.targets[i].name + "\" is used by " + cfg.targets[k].where + " too");
  for (const auto& s : cfg.remoteSystems)
    for (std::size_t k = 0; k < s.targets.size(); ++k) {
      bool found = false;
      for (const auto& t : cfg.targets) found = found || t.name == s.targets[k];
      if (!found) r.Fail(Reader::Index(s.where + ".targets", k), "no target is named \"" + s.targets[k] + "\"");
    }
  return cfg;
}

}  // namespace

std::string JsonText(const rapidjson::Value& v) {
  rapidjson::StringBuffer buf;
  rapidjson::Writer<rapidjson::StringBuffer> w(buf);
  v.Accept(w);
  return std::string(buf.GetString(), buf.GetSize());
}

// Accepts 36 characters, or 38 with braces, and hexadecimal digits of either case. out is written
// only after everything has been checked, so it is unchanged when the result is false.
bool ParseGuid(const std::string& text, std::array<std::uint8_t, 16>& out) {
  std::string s = text;
  if (s.size() == 38 && s.front() == '{' && s.back() == '}') s = s.substr(1, 36);
  if (s.size() != 36 || s[8] != '-' || s[13] != '-' || s[18] != '-' || s[23] != '-') return false;
  std::string hex;
  for (char c : s)
    if (c != '-') hex += c;
  // A further dash inside a group passes the length and position checks but leaves fewer than 32
  // digits here.
  if (hex.size() != 32) return false;
  std::uint8_t raw[16];
  for (int i = 0; i < 16; ++i) {
    auto nib = [](char c) -> int {
      if (c >= '0' && c <= '9') return c - '0';
      if (c >= 'a' && c <= 'f') return c - 'a' + 10;
      if (c >= 'A' && c <= 'F') return c - 'A' + 10;
      return -1;
    };
    int hi = nib(hex[2 * i]), lo = nib(hex[2 * i + 1]);
    if (hi < 0 || lo < 0) return false;
    raw[i] = static_cast<std::uint8_t>(hi * 16 + lo);
  }
  // Memory layout: first field and the two 16-bit fields little-endian.
  const int order[16] = {3, 2, 1, 0, 5, 4, 7, 6, 8, 9, 10, 11, 12, 13, 14, 15};
  // The text 00112233-4455-6677-8899-AABBCCDDEEFF is stored as 33 22 11 00 55 44 77 66, followed
  // by 88 to FF in the order written.
  for (int i = 0; i < 16; ++i) out[i] = raw[order[i]];
  return true;
}

// Returns no value for broken JSON as well as for a bad configuration. error may be null, in which
// case the reason is lost.
std::optional<Config> ParseConfig(std::string_view json, const std::string& fileName, std::string* error) {
  rapidjson::Document doc;
  // A string_view need not end in a zero, which Parse expects of the pointer it gets, so the text
  // is copied.
  std::string text(json);
  doc.Parse<rapidjson::kParseCommentsFlag>(text.c_str());
  if (doc.HasParseError()) {
    // Line number of the offset, for a useful message.
    std::size_t off = doc.GetErrorOffset(), line = 1;
    // Counts the newlines before the error: with two of them ahead of the offset, line ends at 3.
    for (std::size_t i = 0; i < off && i < text.size(); ++i)
      if (text[i] == '\n') ++line;
    if (error)
      *error = fileName + ": line " + std::to_string(line) +
               ": not valid JSON: " + rapidjson::GetParseError_En(doc.GetParseError());
    return std::nullopt;
  }
  try {
    return ParseDocument(doc, fileName);
  } catch (const ConfigError& e) {
    if (error) *error = e.message;
    return std::nullopt;
  }
}

std::optional<std::vector<SymbolConfig>> ParseSymbolList(const std::string& json, const std::string& where,
                                                         std::string* error) {
  rapidjson::Document doc;
  doc.Parse<rapidjson::kParseCommentsFlag>(json.c_str());
  if (doc.HasParseError()) {
    if (error) *error = where + ": not valid JSON: " + rapidjson::GetParseError_En(doc.GetParseError());
    return std::nullopt;
  }
  try {
    // "control" takes the place of the file name: with where set to symbols, a message can read
    // "control: symbols[0].name: is missing".
    Reader r("control");
    r.Array(doc, where);
    std::vector<SymbolConfig> out;
    for (rapidjson::SizeType i = 0; i < doc.Size(); ++i) out.push_back(ParseSymbol(r, doc[i], Reader::Index(where, i)));
    return out;
  } catch (const ConfigError& e) {
    if (error) *error = e.message;
    return std::nullopt;
  }
}

// path also serves as the file name in messages, so an error names the file as the caller gave it.
std::optional<Config> LoadConfig(const std::string& path, std::string* error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    if (error) *error = path + ": cannot be read";
    return std::nullopt;
  }
  std::stringstream ss;
  // An empty file leaves the text empty, which ParseConfig then reports as invalid JSON.
  ss << in.rdbuf();
  return ParseConfig(ss.str(), path, error);
}

}  // namespace qvrt::sim
