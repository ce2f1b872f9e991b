// Names of the status codes, from the one table.
#include <cstring>

#include "opcua/stack/opcua_statuscodes.h"

namespace {
struct Entry {
  const char* name;
  OpcUa_StatusCode code;
};
const Entry kCodes[] = {
#define OPCUA_STATUSCODE(name, value) {#name, value},
#include "opcua/stack/opcua_statuscodes.def"
#undef OPCUA_STATUSCODE
};
}  // namespace

const char* OpcUa_StatusCode_Name(OpcUa_StatusCode code) {
  OpcUa_StatusCode base = OpcUa_StatusCode_Base(code);
  for (const Entry& e : kCodes)
    if (e.code == base) return e.name;
  return nullptr;
}

bool OpcUa_StatusCode_FromName(const char* name, OpcUa_StatusCode* code) {
  if (!name) return false;
  for (const Entry& e : kCodes) {
    if (std::strcmp(e.name, name) == 0) {
      if (code) *code = e.code;
      return true;
    }
  }
  return false;
}
