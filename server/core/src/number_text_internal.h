// Strict number texts of configuration settings and XML parser messages.
#pragma once

#include <pugixml.hpp>

#include <cstdint>
#include <optional>
#include <string>

// An unsigned decimal number with optional surrounding blanks; nothing else
// (no sign, no other characters, no value beyond 64 bits).
std::optional<uint64_t> KyUaParseUnsigned(const std::string& text);

// The parser's text for a parse status ("Unknown error" for statuses it does not know).
const char* KyUaXmlErrorText(pugi::xml_parse_status status);
