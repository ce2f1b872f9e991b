// XML to JSON and back by a fixed mapping, and quick tests of XML and JSON
// texts.
//
// XML to JSON: an element becomes an object of its attributes ("@" + name)
// and children (repeated names become one array at the place of the first);
// an element of text alone becomes the typed value of the text (true, false,
// a canonical integer, a number whose "%.15g" text is the text itself, else
// a string); an empty element becomes null. The document becomes an object
// with one member, the root element.
//
// JSON to XML: the root must be an object with exactly one member, which
// becomes the root element; members beginning with "@" become attributes,
// "#text" the element's text, arrays repeated elements; member names must be
// XML names. Any other root produces nothing and succeeds.
//
// Numbers are read and written the same way in every locale. Documents nest
// at most kMaxXmlJsonDepth levels.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "measlib/foundation/result.h"

namespace QvMeasSrv {

inline constexpr std::uint32_t kMaxXmlJsonDepth = 256;

// The JSON text of an XML text. Failures: 0x706 "Xml buffer is empty."; 0x8007
// with the XML parser's description of the failure. The string and vector
// forms append when asked and otherwise replace their content; a failure
// leaves an appended-to output as it was and a replaced one empty. The buffer
// form copies at most `capacity` bytes (no terminator), sets `length` to the
// bytes copied and fails with 0x705 "Xml buffer size exceeds json output
// buffer size." when the text is longer.
Result XmlToJson(const char* xml, std::size_t length, std::string& json, bool append);
Result XmlToJson(const char* xml, std::size_t length, std::vector<std::uint8_t>& json, bool append);
Result XmlToJson(const char* xml, std::size_t length, char* buffer, std::size_t capacity, std::size_t* jsonLength);
Result XmlToJson(const std::string& xml, std::string& json);
// The foundation's name for the string form.
Result XmlBufferToText(const char* xml, std::size_t length, std::string& json, bool append);

// The XML text of a JSON text, with the declaration <?xml version="1.0"?>
// first. Failures: 0x706 "Json buffer is empty."; 0x8007 with the JSON
// parser's text and the error offset; 0x8007 for a member name that is no
// XML name. The buffer form fails with 0x705 "Json buffer size exceeds xml
// output buffer size." when the text is longer than the capacity.
Result JsonToXml(const char* json, std::size_t length, std::string& xml, bool append);
Result JsonToXml(const char* json, std::size_t length, std::vector<std::uint8_t>& xml, bool append);
Result JsonToXml(const char* json, std::size_t length, char* buffer, std::size_t capacity, std::size_t* xmlLength);
Result JsonToXml(const std::string& json, std::string& xml);

// Whole files ("r" to read, "w" to write; the output is created or
// truncated). 0x705 "Xml file is empty." ("Json file is empty.") for an empty
// input; operating-system errors as results.
Result XmlFileToJsonFile(const std::string& xmlPath, const std::string& jsonPath);
Result JsonFileToXmlFile(const std::string& jsonPath, const std::string& xmlPath);

// Shape tests (trailing NUL bytes are not counted).
Result CheckXmlText(const char* text, std::size_t length);
Result CheckJsonText(const char* text, std::size_t length);
// Full parses.
Result ValidateXml(const char* text, std::size_t length);
Result ValidateJson(const char* text, std::size_t length);

enum class TextFormat : std::uint8_t { Unknown = 0, Xml = 1, Json = 2 };
// Xml when CheckXmlText succeeds, else Json when CheckJsonText succeeds.
TextFormat DetectTextFormat(const char* text, std::size_t length);

}  // namespace QvMeasSrv
