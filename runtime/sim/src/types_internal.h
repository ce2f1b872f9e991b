// PLC data types of the simulator: IEC base types, strings, arrays,
// structures and function blocks with methods; their memory layout and the
// conversion between JSON values and PLC memory.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "runtime/proto/upload.h"
#include "runtime/sim/config.h"

namespace qvrt::sim {

struct Type;

struct Member {
  std::string name;
  const Type* type = nullptr;
  std::uint32_t offset = 0;
  std::string comment;
  std::vector<proto::upload::Attribute> attributes;
};

struct MethodParam {
  std::string name;
  const Type* type = nullptr;
  std::uint32_t dir = 1;
  std::uint16_t lengthIs = 0;
  std::string comment;
};

struct Method {
  std::string name;
  const Type* returnType = nullptr;  // null: no return value
  std::vector<MethodParam> params;
  MethodImplConfig impl;
  std::string comment;
  // Job methods (Start, CheckState, Abort of a job object).
  enum class JobRole { kNone, kStart, kCheckState, kAbort } jobRole = JobRole::kNone;
  std::size_t jobIndex = 0;
};

struct Type {
  enum class Kind { kBool, kSigned, kUnsigned, kFloat, kString, kWString, kStruct, kArray };
  Kind kind = Kind::kStruct;
  std::string name;  // as shown in uploads
  std::uint32_t kpwType = 0;
  std::uint32_t size = 0;
  std::uint32_t align = 1;
  std::string comment;
  // Arrays.
  const Type* element = nullptr;
  std::vector<proto::upload::ArrayDim> dims;
  std::uint64_t elementCount = 0;
  // Structures and function blocks.
  std::vector<Member> members;
  std::vector<Method> methods;

  bool IsNumeric() const {
    return kind == Kind::kBool || kind == Kind::kSigned || kind == Kind::kUnsigned || kind == Kind::kFloat;
  }
  bool IsScalar() const { return kind != Kind::kStruct && kind != Kind::kArray; }
  const Member* FindMember(const std::string& name) const;  // case-insensitive
  const Method* FindMethod(const std::string& name) const;  // case-insensitive
};

class TypeSystem {
 public:
  TypeSystem();

  // Adds the configured types; they may refer to each other in any order.
  bool AddUserTypes(const std::vector<TypeConfig>& types, const std::string& file, std::string* error);

  // The type of a name: a base type, STRING(n), WSTRING(n),
  // ARRAY [l..u{,l..u}] OF T or a user type (case-insensitive). Null and a
  // reason when there is none.
  const Type* Find(const std::string& name, std::string* why);

  // Adds a type built elsewhere (job objects); its name must be new.
  const Type* Add(std::unique_ptr<Type> type);

 private:
  const Type* Resolve(const std::string& name, std::string* why, int depth);
  bool Layout(Type& t, std::string* why, int depth);

  // Guards the tables: targets may ask for new parametrized types (a new
  // STRING(n), an ARRAY) while others download programs.
  std::recursive_mutex mu_;
  std::map<std::string, std::unique_ptr<Type>> types_;  // by upper-case name
  std::map<std::string, const TypeConfig*> pending_;    // user types not laid out yet
  std::map<std::string, bool> inProgress_;
  std::string file_;
};

std::string UpperCase(std::string s);
bool EqualsNoCase(const std::string& a, const std::string& b);

// JSON value -> PLC memory of `type` (size bytes at `out`). Numbers must fit
// their type; strings are cut to the declared length; arrays may be shorter
// than declared (the rest stays as it was); objects set the members named.
bool EncodeJson(const Type& type, const rapidjson::Value& v, std::uint8_t* out, std::string* why);
bool EncodeJsonText(const Type& type, const std::string& json, std::uint8_t* out, std::string* why);

// PLC memory -> JSON.
void DecodeJson(const Type& type, const std::uint8_t* in, rapidjson::Writer<rapidjson::StringBuffer>& w);
std::string DecodeJsonText(const Type& type, const std::uint8_t* in);

// Numeric access for generators and methods (scalars only).
double ReadNumber(const Type& type, const std::uint8_t* in);
void WriteNumber(const Type& type, std::uint8_t* out, double value);

}  // namespace qvrt::sim
