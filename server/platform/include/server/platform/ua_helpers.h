// Helpers shared by the node managers, importers, the IO manager and the
// security configuration that need only the OPC UA platform's value classes:
// namespace URIs of the PLC namespaces, the type-expansion stack, small text
// and number conversions, GUID and time-stamp conversions, the access-mask
// mapping, plain JSON values as variants and XML attribute access.
#pragma once

#include <pugixml.hpp>
#include <rapidjson/document.h>

#include <cstdint>
#include <string>
#include <vector>

#include "atlcom/types.h"
#include "opcua/base/uadatavalue.h"
#include "opcua/base/uadatetime.h"
#include "opcua/base/uanodeid.h"
#include "opcua/base/uastatus.h"
#include "opcua/base/uastring.h"
#include "opcua/base/uavariant.h"

// Namespace URI for a name: mode 0 the name itself, mode 2
// "urn:KyrmontAutomation:Ua:<name>", any other mode
// "urn:<host>:KyrmontAutomation:Ua:<name>".
UaString BuildNamespaceName(const UaString& name, uint32_t mode);

// The stack of types being expanded, so that a self-referencing type is not
// expanded again inside itself.
class CRefMap {
 public:
  void PushType(const _GUID& guid);
  void PushType(const std::string& name);
  void PopType();  // nothing on an empty stack
  bool ContainsTYpe(const _GUID& guid) const;
  bool ContainsTYpe(const std::string& name) const;

 private:
  struct Entry {
    _GUID guid;
    std::string name;
  };
  std::vector<Entry> m_entries;
};

// Text and number conversions (decimal, leading white space allowed, text
// after the number ignored; locale-independent).
bool stringIsInt(const std::string& text);
int32_t stringToInt32(const std::string& text);
std::string int32ToString(const int32_t& value);
double stringToDouble(const std::string& text);
// Base 16 upper-case hexadecimal, 10 decimal, 8 octal; any other base "".
std::string longToString(int64_t value, int32_t base);

UaGuid Win32GuidToUaGuid(const _GUID& guid);
void SetServerAndSourceTimestampInUaDataValue(UaDataValue& value, const UaDateTime& time);

// The ten-bit access mask of the security configuration as OPC UA permissions.
uint32_t KyrmontPermissionsToUaPermissions(uint32_t mask);

// Boolean, Double, Int32, Int64, String or UInt64 from a plain JSON value;
// Bad (0x80000000), variant unchanged, for null, objects and arrays.
UaStatus JsonValueToVariant(const rapidjson::Value& json, UaVariant& variant);

// XML attributes: 0, or 0x80004005 for a null attribute or node and on failure.
int32_t pugiGetAttributeValueAsUInt32(const pugi::xml_attribute& attribute, uint32_t& value);
int32_t pugiGetAttributeValueAsString(const pugi::xml_attribute& attribute, std::string& value);
int32_t pugiCreateAndAppendAttribute(pugi::xml_node node, const std::string& name, const std::string& value);
// Puts the comments of the file that a configuration document is about to
// replace into the document: those before the file's root element before the
// document's root, those directly inside it at the start of the root. A file
// that does not exist or parse gives none.
void pugiKeepFileComments(const std::string& file, pugi::xml_document& doc);
int32_t pugiCreateAndAppendAttribute(pugi::xml_node node, const std::string& name, const char* value);
int32_t pugiCreateAndAppendAttribute(pugi::xml_node node, const std::string& name, uint32_t value);
int32_t pugiCreateAndAppendAttribute(pugi::xml_node node, const std::string& name, bool value);
