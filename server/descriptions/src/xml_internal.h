// Helpers shared by the description-file readers: loading a file into a
// document with a size limit, element texts, number conversions and the
// buffer-copy rules of the reader interfaces.
#pragma once

#include <pugixml.hpp>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "atlcom/types.h"

namespace QvDescriptions {

// Loads path into doc (default parse options, automatic encoding detection).
// Files that are not regular files or are larger than maxSize are refused.
// On failure doc is empty and error holds a readable cause.
bool LoadXmlFile(pugi::xml_document& doc, const char* path, int64_t maxSize, std::string& error);

// The text of the first child element named name; empty when absent.
inline const char* ChildText(pugi::xml_node node, const char* name) { return node.child(name).child_value(); }

// The element children named name, in document order.
std::vector<pugi::xml_node> ChildElements(pugi::xml_node node, const char* name);
// The grandchildren named inner of every child named outer, in document order
// (the node set of the relative path "outer/inner").
std::vector<pugi::xml_node> ChildElements(pugi::xml_node node, const char* outer, const char* inner);

// Decimal text as a 64-bit number: leading white space and a sign allowed,
// text after the number ignored, out-of-range values clamped, 0 without digits.
int64_t DecimalToInt64(const char* text);
// The same, clamped to 32 bits.
int32_t DecimalToInt32(const char* text);

bool EqualsNoCase(const char* a, const char* b);
bool StartsWith(const char* text, const char* prefix);

// a * b, or false when it overflows.
inline bool MulChecked(int64_t a, int64_t b, int64_t& result) { return !__builtin_mul_overflow(a, b, &result); }
inline bool AddChecked(int64_t a, int64_t b, int64_t& result) { return !__builtin_add_overflow(a, b, &result); }

// Copy rule "needs n <= len": when len is smaller than length + 1, len gets
// the needed size and the result is E_INVALIDARG; else the text is copied
// with its terminator, len = length + 1, S_OK.
QvAtlCom::HRESULT CopyOut(const std::string& text, char* dst, size_t& len);
// Copy rule "needs n < len": when length + 1 is not smaller than len, len
// gets the needed size and the result is failCode; else copied, S_OK.
QvAtlCom::HRESULT CopyOutStrict(const std::string& text, char* dst, size_t& len, QvAtlCom::HRESULT failCode);

}  // namespace QvDescriptions
