/*
 * Converts XML text to JSON text and back, for memory buffers and whole files, and tests whether a
 * text looks like or parses as either format. Towards JSON, pugixml builds a tree that
 * WriteXmlNode walks recursively, feeding a JSON writer; towards XML, RapidJSON builds a document
 * that JsonValueToXml turns into a pugixml tree, which is then saved. Both directions share one
 * mapping: attributes become members prefixed with '@', text beside attributes becomes "#text",
 * and repeated elements become an array. Both walks stop with an error at the same depth limit,
 * and no state is kept between calls.
 */
#include "measlib/foundation/json_numbers.h"
#include "measlib/model/xml_json.h"

#include <string>
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <unordered_map>

#include <rapidjson/document.h>
#include <rapidjson/error/en.h>
#include <pugixml.hpp>

#include "measlib/foundation/error_codes.h"
#include "measlib/foundation/file_system.h"
#include "measlib/model/json_writer.h"
#include "measlib/model/model_log.h"

namespace QvMeasSrv {
namespace {

Result TooDeep(const char* what) {
    return Result::FromCodeString(
        ErrorCode::InvalidFormat,
        std::string(what) + " is nested deeper than " + std::to_string(kMaxXmlJsonDepth) + " levels.", QV_HERE);
}

// --- XML to JSON -----------------------------------------------------------------------

bool IsTextNode(const pugi::xml_node& node) noexcept {
    return node.type() == pugi::node_pcdata || node.type() == pugi::node_cdata;
}

// A node that holds a value of its own: a text or CDATA node, or an element
// with a value.
bool HoldsValue(const pugi::xml_node& node) noexcept {
    return IsTextNode(node) || (node.type() == pugi::node_element && node.value()[0] != '\0');
}

// Looks at direct children, not deeper descendants. The null node returned when there is no text
// converts to false, which callers use as the test for having text.
pugi::xml_node FirstTextChild(const pugi::xml_node& node) noexcept {
    for (pugi::xml_node child = node.first_child(); child; child = child.next_sibling()) {
        if (IsTextNode(child))
            return child;
    }
    return pugi::xml_node();
}

// The text of a value node, as one typed JSON value.
void WriteTypedText(JsonEngine& engine, std::string_view text) {
    // A text becomes a JSON boolean or number only if printing that value gives back the same
    // characters; otherwise it stays a string, so no spelling is lost. The match on true and false
    // is exact, so "True" stays a string.
    if (text == "true") {
        engine.Bool(true);
        return;
    }
    if (text == "false") {
        engine.Bool(false);
        return;
    }
    // A canonical decimal integer of the signed 64-bit range.
    std::int64_t integer = 0;
    // from_chars takes neither leading blanks nor a plus sign, so " 5" and "+5" fail here and end
    // up as strings. The end pointer must reach the end of the text, or "12ab" would pass as 12.
    const auto [intEnd, intError] = std::from_chars(text.data(), text.data() + text.size(), integer);
    if (intError == std::errc() && intEnd == text.data() + text.size()) {
        char canonical[24];
        const auto printed = std::to_chars(canonical, canonical + sizeof canonical, integer);
        // Catches spellings that parse but are not canonical: "007" reads as 7, prints as "7",
        // differs, and finally becomes the string "007".
        if (std::string_view(canonical, static_cast<std::size_t>(printed.ptr - canonical)) == text) {
            engine.Int64(integer);
            return;
        }
    }
    // A number whose "%.15g" text is the text itself. Read and written with
    // '.' as decimal point whatever the process locale is.
    double number = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
    // "1.5" prints back unchanged and becomes a number, while "1.50" prints as "1.5" and stays a
    // string. The integer 9223372036854775808 is one above the signed range and prints here as
    // 9.22337203685478e+18, so it stays a string with its digits intact.
    if (error == std::errc() && end == text.data() + text.size()) {
        char rendered[64];
        const auto printed =
            std::to_chars(rendered, rendered + sizeof rendered, number, std::chars_format::general, 15);
        if (printed.ec == std::errc() &&
            std::string_view(rendered, static_cast<std::size_t>(printed.ptr - rendered)) == text) {
            engine.Double(number);
            return;
        }
    }
    engine.String(text.data(), static_cast<rapidjson::SizeType>(text.size()));
}

// Takes the node's own value first, then its first text child. With neither, the empty text
// reaches WriteTypedText, which writes it as an empty string.
void WriteNodeText(JsonEngine& engine, const pugi::xml_node& node) {
    const char* text = "";
    if (HoldsValue(node)) {
        text = node.value();
    } else if (const pugi::xml_node child = FirstTextChild(node)) {
        text = child.value();
    }
    WriteTypedText(engine, text);
}

// Writes exactly one JSON value for the node: null, a scalar or an object. The caller must already
// have written the key or opened the array that receives it. The first call passes the document
// node at depth 0, so the root element is at depth 1. After an error the engine holds incomplete
// JSON that must be thrown away.
Result WriteXmlNode(JsonEngine& engine, const pugi::xml_node& node, std::uint32_t depth) {
    if (depth > kMaxXmlJsonDepth)
        return TooDeep("Xml document");
    if (!node) {
        engine.Null();
        return Result();
    }
    const bool hasAttributes = static_cast<bool>(node.first_attribute());
    std::size_t childCount = 0;
    bool namedChild = false;
    for (pugi::xml_node child = node.first_child(); child; child = child.next_sibling()) {
        ++childCount;
        // Text and CDATA nodes have no name, so a named child means that there is a nested
        // element.
        namedChild = namedChild || child.name()[0] != '\0';
    }
    const bool hasTextValue = HoldsValue(node) || static_cast<bool>(FirstTextChild(node));
    // The short form: an element without attributes whose content is at most one unnamed child
    // needs no object. An element a holding 5 becomes "a":5, and an empty element a becomes
    // "a":null.
    if (!hasAttributes && childCount <= 1 && !namedChild) {
        if (hasTextValue) {
            WriteNodeText(engine, node);
        } else {
            engine.Null();
        }
        return Result();
    }
    engine.StartObject();
    for (pugi::xml_attribute attribute = node.first_attribute(); attribute; attribute = attribute.next_attribute()) {
        // The prefix keeps an attribute x apart from a child element x, since "@x" and "x" are
        // different keys. JsonValueToXml strips it again.
        const std::string key = std::string("@") + attribute.name();
        engine.Key(key.data(), static_cast<rapidjson::SizeType>(key.size()));
        WriteTypedText(engine, attribute.value());
    }
    if (childCount >= 2 || namedChild) {
        // Counting the names first is what lets the next loop choose between a single value and an
        // array when it meets a name for the first time. The keys are views into the pugixml tree,
        // which must stay unchanged while the map is in use.
        std::unordered_map<std::string_view, std::uint32_t> nameCounts;
        for (pugi::xml_node child = node.first_child(); child; child = child.next_sibling()) {
            if (child.name()[0] != '\0')
                ++nameCounts[child.name()];
        }
        for (pugi::xml_node child = node.first_child(); child; child = child.next_sibling()) {
            const std::string_view name = child.name();
            if (name.empty()) {
                // Text mixed with elements goes under an empty key, once for each text node, so
                // this key can occur several times in one object.
                engine.Key("", 0);
                QV_TRY(WriteXmlNode(engine, child, depth + 1));
                continue;
            }
            auto counted = nameCounts.find(name);
            if (counted->second == 0)
                continue;  // written with the first of its name
            engine.Key(name.data(), static_cast<rapidjson::SizeType>(name.size()));
            if (counted->second == 1) {
                QV_TRY(WriteXmlNode(engine, child, depth + 1));
            } else {
                // Equal names are gathered at the position of the first, even when other elements
                // stand between them. Children b=1, c=2, b=3 give "b":[1,3] followed by "c":2.
                engine.StartArray();
                for (pugi::xml_node same = child; same; same = same.next_sibling(child.name()))
                    QV_TRY(WriteXmlNode(engine, same, depth + 1));
                engine.EndArray();
            }
            // Zero marks the name as done. Without it, each later sibling of that name would write
            // the key again.
            counted->second = 0;
        }
    } else if (hasTextValue) {
        // Reached when the element has attributes and its content is a single text. An element
        // with x="1" and the text 5 becomes {"@x":1,"#text":5}.
        engine.Key("#text", 5);
        WriteNodeText(engine, node);
    }
    engine.EndObject();
    return Result();
}

Result ParseXml(pugi::xml_document& document, const char* xml, std::size_t length) {
    // load_buffer parses a copy, so the caller's bytes are not modified. The encoding is detected
    // from the start of the data, and the tree holds UTF-8 afterwards. The default options drop
    // comments, processing instructions, the declaration and text made of white space alone, so
    // none of these appear in the JSON.
    const pugi::xml_parse_result parsed = document.load_buffer(xml, length, pugi::parse_default, pugi::encoding_auto);
    if (parsed)
        return Result();
    const char* text = parsed.status > 16 ? "Unknown error" : parsed.description();
    return Result::FromCodeText(ErrorCode::InvalidFormat, text, QV_HERE);
}

Result XmlToJsonText(const char* xml, std::size_t length, std::string& json) {
    if (xml == nullptr || length == 0)
        return Result::FromCodeText(ErrorCode::InvalidData, "Xml buffer is empty.", QV_HERE);
    pugi::xml_document document;
    QV_TRY(ParseXml(document, xml, length));
    JsonStringBuffer buffer;
    JsonEngine engine(buffer);
    QV_TRY(WriteXmlNode(engine, document, 0));
    // The output is handed over after the whole tree is written, so json is not touched when
    // parsing or the walk fails.
    buffer.Swap(json);
    return Result();
}

// --- JSON to XML -----------------------------------------------------------------------

// One code point of UTF-8 text at `p`; advances `p`. Malformed bytes give
// 0xFFFFFFFF.
std::uint32_t NextCodePoint(const unsigned char*& p, const unsigned char* end) noexcept {
    // Reads a byte without checking, so the caller must make sure that p is before end.
    const unsigned char c = *p++;
    if (c < 0x80)
        return c;
    // The lead byte tells how many continuation bytes follow. A continuation byte in lead position
    // gives -1 and is malformed, as is a sequence cut off by the end of the text.
    int extra = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : c >= 0xC0 ? 1 : -1;
    if (extra < 0 || end - p < extra)
        return 0xFFFFFFFFu;
    // Keeps the payload bits of the lead byte: five, four or three of them for one, two or three
    // further bytes. For the bytes C3 A9 this gives 3, and the loop then makes (3 << 6) | 0x29 =
    // 0xE9.
    std::uint32_t value = c & (0x3Fu >> extra);
    for (int i = 0; i < extra; ++i) {
        if ((*p & 0xC0) != 0x80)
            return 0xFFFFFFFFu;
        value = (value << 6) | (*p++ & 0x3Fu);
    }
    return value;
}

// The value 0xFFFFFFFF that NextCodePoint gives for malformed bytes is outside these ranges, so
// broken UTF-8 makes a name invalid without a separate check. The colon is accepted, so prefixed
// names such as a:b pass.
bool IsNameStart(std::uint32_t c) noexcept {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c == ':' || (c >= 0xC0 && c <= 0xD6) ||
           (c >= 0xD8 && c <= 0xF6) || (c >= 0xF8 && c <= 0x2FF) || (c >= 0x370 && c <= 0x37D) ||
           (c >= 0x37F && c <= 0x1FFF) || (c >= 0x200C && c <= 0x200D) || (c >= 0x2070 && c <= 0x218F) ||
           (c >= 0x2C00 && c <= 0x2FEF) || (c >= 0x3001 && c <= 0xD7FF) || (c >= 0xF900 && c <= 0xFDCF) ||
           (c >= 0xFDF0 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0xEFFFF);
}

// Digits, '-' and '.' are allowed after the first character but not as the first: "a1" is a name,
// "1a" is not.
bool IsNameChar(std::uint32_t c) noexcept {
    return IsNameStart(c) || c == '-' || c == '.' || (c >= '0' && c <= '9') || c == 0xB7 ||
           (c >= 0x300 && c <= 0x36F) || (c >= 0x203F && c <= 0x2040);
}

// The XML 1.0 name rule.
bool IsXmlName(std::string_view name) noexcept {
    if (name.empty())
        return false;
    const auto* p = reinterpret_cast<const unsigned char*>(name.data());
    const auto* end = p + name.size();
    if (!IsNameStart(NextCodePoint(p, end)))
        return false;
    while (p < end) {
        if (!IsNameChar(NextCodePoint(p, end)))
            return false;
    }
    return true;
}

Result InvalidName(std::string_view name) {
    return Result::FromCodeString(ErrorCode::InvalidFormat,
                                  "Json member name '" + std::string(name) + "' is not a valid xml name.", QV_HERE);
}

// Integers are printed exactly, and the unsigned branch takes those above the signed 64-bit range.
// Other numbers get at most 15 significant digits, the same form WriteTypedText compares against,
// so 0.30000000000000004 becomes "0.3".
std::string NumberText(const rapidjson::Value& value) {
    char text[64];
    std::to_chars_result printed;
    if (value.IsInt64()) {
        printed = std::to_chars(text, text + sizeof text, value.GetInt64());
    } else if (value.IsUint64()) {
        printed = std::to_chars(text, text + sizeof text, value.GetUint64());
    } else {
        printed = std::to_chars(text, text + sizeof text, value.GetDouble(), std::chars_format::general, 15);
    }
    return std::string(text, static_cast<std::size_t>(printed.ptr - text));
}

// The text of a scalar; empty for null, objects and arrays.
std::string ScalarText(const rapidjson::Value& value) {
    if (value.IsBool())
        return value.GetBool() ? "true" : "false";
    if (value.IsNumber())
        return NumberText(value);
    if (value.IsString())
        return std::string(value.GetString(), value.GetStringLength());
    return std::string();
}

// Reuses a text node that is already there, so a second "#text" member replaces the first instead
// of adding to it. Null, objects and arrays leave an empty text node, because ScalarText gives
// them no text.
void SetXmlText(const rapidjson::Value& value, pugi::xml_node element) {
    pugi::xml_node text = FirstTextChild(element);
    if (!text)
        text = element.append_child(pugi::node_pcdata);
    text.set_value(ScalarText(value).c_str());
}

// Appends the value to parent as zero or more elements called name. Elements added before an error
// remain in the tree, so the caller must discard the document on failure.
Result JsonValueToXml(const rapidjson::Value& value, std::string_view name, pugi::xml_node parent,
                      std::uint32_t depth) {
    if (depth > kMaxXmlJsonDepth)
        return TooDeep("Json document");
    if (value.IsArray()) {
        // An array has no element of its own: each entry becomes a sibling with the array's name,
        // so "b":[1,3] gives two b elements. Nested arrays are flattened in the same way, though
        // every array level counts towards the depth. An empty array writes nothing.
        for (const rapidjson::Value& element : value.GetArray())
            QV_TRY(JsonValueToXml(element, name, parent, depth + 1));
        return Result();
    }
    // Checked before the element is created, since pugixml does not validate names itself and
    // would save a malformed tag. An empty name is refused too.
    if (!IsXmlName(name))
        return InvalidName(name);
    pugi::xml_node element = parent.append_child(std::string(name).c_str());
    if (value.IsObject()) {
        for (const auto& member : value.GetObject()) {
            const std::string_view memberName(member.name.GetString(), member.name.GetStringLength());
            // Attributes hold plain text, so an object, an array or null as the value gives an
            // empty attribute. The part after '@' must be a name in its own right; a lone "@" is
            // an error.
            if (!memberName.empty() && memberName.front() == '@') {
                const std::string_view attributeName = memberName.substr(1);
                if (!IsXmlName(attributeName))
                    return InvalidName(memberName);
                element.append_attribute(std::string(attributeName).c_str())
                    .set_value(ScalarText(member.value).c_str());
            } else if (memberName == "#text") {
                SetXmlText(member.value, element);
            } else {
                QV_TRY(JsonValueToXml(member.value, memberName, element, depth + 1));
            }
        }
        return Result();
    }
    if (value.IsString()) {
        const std::string_view text(value.GetString(), value.GetStringLength());
        // Strings with markup characters are stored as CDATA, which keeps them readable in the
        // output. Strings under "#text" do not pass here; they become ordinary text that pugixml
        // escapes when saving.
        if (text.find_first_of("<>&\"'") != std::string_view::npos) {
            element.append_child(pugi::node_cdata).set_value(std::string(text).c_str());
            return Result();
        }
    }
    SetXmlText(value, element);
    return Result();
}

Result ParseJson(rapidjson::Document& document, const char* json, std::size_t length) {
    // RapidJSON would report a UTF-8 byte order mark as an invalid value, so it is skipped. Error
    // offsets in the message therefore count from the first byte after the mark.
    if (length >= 3 && std::memcmp(json, "\xEF\xBB\xBF", 3) == 0) {
        json += 3;
        length -= 3;
    }
    std::string exactScratch;
    const std::string_view exactText = JsonTextForExactNumbers(json, length, exactScratch);
    // Iterative parsing keeps its stack on the heap, so deeply nested input cannot exhaust the
    // call stack before JsonValueToXml applies the depth limit. Full precision rounds decimals to
    // the nearest double. Strings are copied into the document, which can outlive the text.
    document.Parse<rapidjson::kParseIterativeFlag | rapidjson::kParseFullPrecisionFlag>(exactText.data(),
                                                                                        exactText.size());

    if (!document.HasParseError())
        return Result();
    const rapidjson::ParseErrorCode code = document.GetParseError();
    const char* text = (code >= 1 && code <= 17) ? rapidjson::GetParseError_En(code) : "Unknown error.";
    return Result::FromCodeString(ErrorCode::InvalidFormat,
                                  std::string(text) + "(" + std::to_string(document.GetErrorOffset()) + ").", QV_HERE);
}

// Collects the saved document in a string.
class XmlStringWriter : public pugi::xml_writer {
  public:
    explicit XmlStringWriter(std::string& out) : out_(out) {}
    // pugixml delivers a document in several chunks, so each call has to append.
    void write(const void* data, std::size_t size) override { out_.append(static_cast<const char*>(data), size); }

  private:
    // Not owned; the string must outlive the writer.
    std::string& out_;
};

// Copies the saved document into a caller's buffer while it fits and counts
// every byte.
class XmlBufWriter : public pugi::xml_writer {
  public:
    XmlBufWriter(char* buffer, std::size_t capacity) : buffer_(buffer), capacity_(capacity) {}
    void write(const void* data, std::size_t size) override {
        // A chunk is copied whole or not at all. With a capacity of 100 and chunks of 60 and 50
        // bytes, the first is copied, the second is skipped and the count becomes 110. The count
        // then exceeds the capacity, so no later chunk can land behind the gap.
        if (written_ + size <= capacity_ && buffer_ != nullptr)
            std::memcpy(buffer_ + written_, data, size);
        written_ += size;
    }
    // The size the full document needs, also when it did not fit or the buffer is null. A value
    // above the capacity is the sign of overflow.
    std::size_t Written() const noexcept { return written_; }

  private:
    char* buffer_;
    std::size_t capacity_;
    std::size_t written_ = 0;
};

// Parses the JSON and builds the XML document; `document` stays empty when
// the root is not an object of exactly one member.
Result JsonToXmlDocument(const char* json, std::size_t length, pugi::xml_document& document, bool& produced) {
    produced = false;
    if (json == nullptr || length == 0)
        return Result::FromCodeText(ErrorCode::InvalidData, "Json buffer is empty.", QV_HERE);
    rapidjson::Document parsed;
    QV_TRY(ParseJson(parsed, json, length));
    // Not treated as an error: for [1] or {"a":1,"b":2} the result is success with produced still
    // false. Callers must test both before they use the document.
    if (!parsed.IsObject() || parsed.MemberCount() != 1)
        return Result();
    const auto& member = *parsed.MemberBegin();
    QV_TRY(JsonValueToXml(member.value, std::string_view(member.name.GetString(), member.name.GetStringLength()),
                          document, 1));
    produced = true;
    return Result();
}

// Raw output has no indentation or line breaks. pugixml still puts an XML declaration in front,
// because the flag that suppresses it is not set.
constexpr unsigned kSaveFlags = pugi::format_raw;

Result JsonToXmlText(const char* json, std::size_t length, std::string& xml, bool& produced) {
    pugi::xml_document document;
    QV_TRY(JsonToXmlDocument(json, length, document, produced));
    if (produced) {
        XmlStringWriter writer(xml);
        document.save(writer, "", kSaveFlags, pugi::encoding_utf8);
    }
    return Result();
}

// One body for both std::string and byte vector outputs, which share clear, insert and end.
template <class Output>
void StoreText(Output& output, const std::string& text, bool append) {
    if (!append)
        output.clear();
    output.insert(output.end(), text.begin(), text.end());
}

// --- files -------------------------------------------------------------------------------

class File {
  public:
    // Owns the handle. A failed open leaves it null with the reason in errno, so ReadWholeFile
    // should follow directly, before another call can change errno.
    File(const std::string& path, const char* mode) : file_(std::fopen(path.c_str(), mode)) {}
    // A destructor cannot return the failure, so it is logged. After an explicit Close this does
    // nothing.
    ~File() { (void)Close(true); }
    File(const File&) = delete;
    File& operator=(const File&) = delete;

    std::FILE* Get() const noexcept { return file_; }
    // Closes the file; a failure is returned, or logged when `log` is set.
    Result Close(bool log) {
        if (file_ == nullptr)
            return Result();
        const int status = std::fclose(file_);
        // Cleared before the status is examined, because the handle is invalid after fclose even
        // when that fails; a second close would be undefined behaviour.
        file_ = nullptr;
        if (status == 0)
            return Result();
        Result failure = Result::FromErrnoText(errno);
        if (log)
            ModelLogResultWithContext(failure, "Failed to close file.");
        return failure;
    }

  private:
    std::FILE* file_;
};

// Finds the size by seeking to the end, so it needs a seekable file. An empty file is an error
// with the caller's message, not an empty text.
Result ReadWholeFile(File& file, const char* emptyMessage, std::string& text) {
    if (file.Get() == nullptr)
        return Result::FromErrnoText(errno);
    if (std::fseek(file.Get(), 0, SEEK_END) != 0)
        return Result::FromErrnoText(errno);
    const long size = std::ftell(file.Get());
    if (size < 0 || std::fseek(file.Get(), 0, SEEK_SET) != 0)
        return Result::FromErrnoText(errno);
    if (size == 0)
        return Result::FromCodeText(ErrorCode::InvalidSize, emptyMessage, QV_HERE);
    text.resize(static_cast<std::size_t>(size));
    // Reaching the end of the file early does not set errno, so EIO stands in when there is no
    // other reason to report.
    if (std::fread(text.data(), 1, text.size(), file.Get()) != text.size())
        return Result::FromErrnoText(errno != 0 ? errno : EIO);
    return Result();
}

// The converted file replaces the target whole; a failed write leaves it.
Result WriteWholeFile(const std::string& path, const std::string& text) {
    return ReplaceFileContent(FilePath(path), text.data(), text.size());
}

// Sets counted to the length without trailing NULs, so callers may include the terminator: "{}"
// passed with length 3 gives 2. The first byte is not NUL, so counted is at least 1, but it can be
// 1 even for a length of 2; callers check again before they read text[1].
Result RequireText(const char* text, std::size_t length, std::size_t& counted) {
    if (text == nullptr || length == 0 || text[0] == '\0')
        return Result::FromCodeText(ErrorCode::InvalidData, "String is empty.", QV_HERE);
    if (length == 1)
        return Result::FromCodeText(ErrorCode::InvalidSize, "String size is less than 2.", QV_HERE);
    counted = length;
    while (counted > 0 && text[counted - 1] == '\0')
        --counted;
    return Result();
}

}  // namespace

// --- conversions -------------------------------------------------------------------------

Result XmlToJson(const char* xml, std::size_t length, std::string& json, bool append) {
    // The result is built in a local string first. On failure json is emptied when replacing, so
    // no old content can pass for the new result, and is left alone when appending.
    std::string text;
    Result result = XmlToJsonText(xml, length, text);
    if (!result.IsOk()) {
        if (!append)
            json.clear();
        return result;
    }
    StoreText(json, text, append);
    return Result();
}

Result XmlToJson(const char* xml, std::size_t length, std::vector<std::uint8_t>& json, bool append) {
    std::string text;
    Result result = XmlToJsonText(xml, length, text);
    if (!result.IsOk()) {
        if (!append)
            json.clear();
        return result;
    }
    StoreText(json, text, append);
    return Result();
}

Result XmlToJson(const char* xml, std::size_t length, char* buffer, std::size_t capacity, std::size_t* jsonLength) {
    std::string text;
    QV_TRY(XmlToJsonText(xml, length, text));
    // A result that is too long is cut: 10 bytes of JSON with a capacity of 8 copy 8 bytes, set
    // the length to 8 and return InvalidSize. The length is what was copied, not what is needed,
    // and no terminator is added. If the conversion itself fails, buffer and length stay
    // untouched.
    const std::size_t copied = std::min(text.size(), capacity);
    if (buffer != nullptr && copied != 0)
        std::memcpy(buffer, text.data(), copied);
    if (jsonLength != nullptr)
        *jsonLength = copied;
    if (capacity < text.size()) {
        return Result::FromCodeText(ErrorCode::InvalidSize, "Xml buffer size exceeds json output buffer size.",
                                    QV_HERE);
    }
    return Result();
}

Result XmlToJson(const std::string& xml, std::string& json) { return XmlToJson(xml.data(), xml.size(), json, false); }

Result XmlBufferToText(const char* xml, std::size_t length, std::string& json, bool append) {
    return XmlToJson(xml, length, json, append);
}

Result JsonToXml(const char* json, std::size_t length, std::string& xml, bool append) {
    std::string text;
    bool produced = false;
    // Unlike XmlToJson, a failure leaves xml as it was even when append is false. The same holds
    // for a successful call that produced nothing, so old content in xml can remain.
    QV_TRY(JsonToXmlText(json, length, text, produced));
    if (produced)
        StoreText(xml, text, append);
    return Result();
}

Result JsonToXml(const char* json, std::size_t length, std::vector<std::uint8_t>& xml, bool append) {
    std::string text;
    bool produced = false;
    QV_TRY(JsonToXmlText(json, length, text, produced));
    if (produced)
        StoreText(xml, text, append);
    return Result();
}

Result JsonToXml(const char* json, std::size_t length, char* buffer, std::size_t capacity, std::size_t* xmlLength) {
    pugi::xml_document document;
    bool produced = false;
    QV_TRY(JsonToXmlDocument(json, length, document, produced));
    // Success without output leaves buffer and xmlLength unwritten, so a caller should set the
    // length to 0 beforehand.
    if (!produced)
        return Result();
    XmlBufWriter writer(buffer, capacity);
    document.save(writer, "", kSaveFlags, pugi::encoding_utf8);
    // After an overflow the buffer holds the chunks that fitted, not a complete document, so the
    // result must be checked before the length is used.
    if (writer.Written() > capacity) {
        if (xmlLength != nullptr)
            *xmlLength = capacity;
        return Result::FromCodeText(ErrorCode::InvalidSize, "Json buffer size exceeds xml output buffer size.",
                                    QV_HERE);
    }
    if (xmlLength != nullptr)
        *xmlLength = writer.Written();
    return Result();
}

Result JsonToXml(const std::string& json, std::string& xml) { return JsonToXml(json.data(), json.size(), xml, false); }

Result XmlFileToJsonFile(const std::string& xmlPath, const std::string& jsonPath) {
    std::string json;
    {
        File input(xmlPath, "r");
        std::string xml;
        QV_TRY(ReadWholeFile(input, "Xml file is empty.", xml));
        QV_TRY(XmlToJson(xml, json));
        // A close failure ends the conversion before the target is written. The scope also
        // releases the input file and the XML text before the write begins.
        QV_TRY(input.Close(false));
    }
    return WriteWholeFile(jsonPath, json);
}

Result JsonFileToXmlFile(const std::string& jsonPath, const std::string& xmlPath) {
    std::string json;
    {
        File input(jsonPath, "r");
        QV_TRY(ReadWholeFile(input, "Json file is empty.", json));
        QV_TRY(input.Close(false));
    }
    std::string xml;
    QV_TRY(JsonToXml(json, xml));
    return WriteWholeFile(xmlPath, xml);
}

// --- text tests ----------------------------------------------------------------------------

Result CheckXmlText(const char* text, std::size_t length) {
    std::size_t n = 0;
    QV_TRY(RequireText(text, length, n));
    // A text with a declaration is accepted without a look at the rest. This is a quick test on
    // the first characters, not a parse; ValidateXml does the full parse.
    if (n >= 5 && std::memcmp(text, "<?xml", 5) == 0)
        return Result();
    if (n < 2 || text[0] != '<' || text[n - 1] != '>')
        return Result::FromCodeText(ErrorCode::InvalidFormat, "Xml contains no tag.", QV_HERE);
    if (text[1] == '>')
        return Result::FromCodeText(ErrorCode::InvalidFormat, "First xml tag is empty.", QV_HERE);
    // Looks at the first tag alone, and accepts letters, digits, white space and '/' in it.
    // Without a declaration, a first tag with an attribute is therefore refused because of its
    // '='.
    for (std::size_t i = 1; i < n && text[i] != '>'; ++i) {
        // isalnum and isspace are undefined for negative values, which plain char can give for
        // bytes above 0x7F.
        const auto c = static_cast<unsigned char>(text[i]);
        if (!std::isalnum(c) && !std::isspace(c) && c != '/') {
            return Result::FromCodeString(ErrorCode::InvalidFormat,
                                          std::string("Invalid xml tag caracter found: '") + text[i] + "'.", QV_HERE);
        }
    }
    return Result();
}

Result CheckJsonText(const char* text, std::size_t length) {
    std::size_t n = 0;
    QV_TRY(RequireText(text, length, n));
    // Compares just the outer brackets, so "{x}" passes here although ValidateJson refuses it.
    // White space before or after the brackets makes the test fail.
    if (n >= 2 && ((text[0] == '[' && text[n - 1] == ']') || (text[0] == '{' && text[n - 1] == '}')))
        return Result();
    return Result::FromCodeText(ErrorCode::InvalidFormat, "String contains no json object or array.", QV_HERE);
}

Result ValidateXml(const char* text, std::size_t length) {
    if (text == nullptr || length == 0 || text[0] == '\0')
        return Result::FromCodeText(ErrorCode::InvalidData, "String is empty.", QV_HERE);
    pugi::xml_document document;
    // Parses without converting, so a document nested beyond the depth limit can pass here and
    // still be refused by XmlToJson.
    return ParseXml(document, text, length);
}

Result ValidateJson(const char* text, std::size_t length) {
    if (text == nullptr || length == 0 || text[0] == '\0')
        return Result::FromCodeText(ErrorCode::InvalidData, "String is empty.", QV_HERE);
    rapidjson::Document document;
    // Accepts any JSON root, including a bare number such as 5, which CheckJsonText refuses.
    // Success does not mean JsonToXml gives output, since that needs an object with one member.
    return ParseJson(document, text, length);
}

TextFormat DetectTextFormat(const char* text, std::size_t length) {
    // The order does not affect the answer, because one test needs '<' as the first character and
    // the other '[' or '{'. Text that starts with a blank or a byte order mark is Unknown.
    if (CheckXmlText(text, length).IsOk())
        return TextFormat::Xml;
    if (CheckJsonText(text, length).IsOk())
        return TextFormat::Json;
    return TextFormat::Unknown;
}

}  // namespace QvMeasSrv
