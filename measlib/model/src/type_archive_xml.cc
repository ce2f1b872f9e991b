// The XML form of the type archives: one document, the root element named by
// the caller, a DataTypes list of DataType elements, every field a child
// element whose text is its value.
#include <pugixml.hpp>

#include <cctype>
#include <cstring>
#include <ios>
#include <string>
#include <vector>

#include "measlib/foundation/error_codes.h"
#include "measlib/foundation/stream_bufs.h"
#include "measlib/model/archive_errors.h"
#include "measlib/model/json_write_archive.h"
#include "measlib/model/model_log.h"
#include "measlib/model/type_archive.h"
#include "type_archive_internal.h"

namespace QvMeasSrv {

namespace {

// Kinds for the archive's error state. TakeArchiveResult casts them to StreamErrorKind, so the
// numbers must agree with that enumeration.
constexpr std::int32_t kXmlInvalidStream = 1;
constexpr std::int32_t kXmlInternal = 3;
constexpr std::int32_t kXmlOverflow = 4;
constexpr std::int32_t kXmlUnderflow = 5;
constexpr std::int32_t kXmlInvalidArgument = 6;
constexpr std::int32_t kInvalidXml = 7;

const char kXmlNodeStackEmpty[] = "Node stack is empty.";

// Returns string literals, so the pointer stays valid for the error message however long it is
// kept.
const char* ParseStatusText(pugi::xml_parse_status status) {
    switch (status) {
        case pugi::status_file_not_found: return "File was not found";
        case pugi::status_io_error: return "Error reading from file/stream";
        case pugi::status_out_of_memory: return "Could not allocate memory";
        case pugi::status_internal_error: return "Internal error occurred";
        case pugi::status_unrecognized_tag: return "Could not determine tag type";
        case pugi::status_bad_pi: return "Error parsing document declaration/processing instruction";
        case pugi::status_bad_comment: return "Error parsing comment";
        case pugi::status_bad_cdata: return "Error parsing CDATA section";
        case pugi::status_bad_doctype: return "Error parsing document type declaration";
        case pugi::status_bad_pcdata: return "Error parsing PCDATA section";
        case pugi::status_bad_start_element: return "Error parsing start element tag";
        case pugi::status_bad_attribute: return "Error parsing element attribute";
        case pugi::status_bad_end_element: return "Error parsing end element tag";
        case pugi::status_end_element_mismatch: return "Start-end tags mismatch";
        case pugi::status_append_invalid_root: return "Unable to append nodes: root is not an element or document";
        case pugi::status_no_document_element: return "No document element found";
        default: return "Unknown error";
    }
}

// --- integer texts ---------------------------------------------------------------------------

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// The -1 for other characters, the terminating NUL among them, is what ends the digit loop in
// TextToInteger.
int HexValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// The word must be given in lower case, as only the text is folded. The whole text has to match: a
// trailing character makes it unequal. The cast is needed because tolower is undefined for
// negative char values, such as UTF-8 bytes where char is signed.
bool EqualsNoCase(const char* text, const char* word) {
    for (; *word != '\0'; ++text, ++word) {
        if (std::tolower(static_cast<unsigned char>(*text)) != *word)
            return false;
    }
    return *text == '\0';
}

// The conversion of both widths: `bits` 32 or 64.
std::int64_t TextToInteger(const char* text, std::int64_t lower, std::int64_t upper, int bits) {
    // A missing text counts as 0, and so does one without digits, since value then stays 0.
    // Conversion stops at the first character that is no digit, so "12abc" gives 12.
    if (text == nullptr)
        return 0;
    // Keeps value within the target width. The decimal overflow test below relies on this
    // wrapping.
    const std::uint64_t mask = bits == 64 ? ~0ull : 0xFFFFFFFFull;
    while (IsBlank(*text))
        ++text;
    bool negative = false;
    if (*text == '-' || *text == '+') {
        negative = *text == '-';
        ++text;
    }
    bool overflow = false;
    std::uint64_t value = 0;
    if ((text[0] == '0' || text[0] == '#') && (text[1] == 'x' || text[1] == 'X')) {
        text += 2;
        // Leading zeros are skipped so that digits counts significant ones: "0x0000000001" has one
        // digit, not ten.
        while (*text == '0')
            ++text;
        int digits = 0;
        for (; HexValue(*text) >= 0; ++text, ++digits)
            value = ((value << 4) | static_cast<std::uint64_t>(HexValue(*text))) & mask;
        const int maxDigits = bits / 4;
        // 32 bits hold 8 hex digits and 64 bits hold 16. More significant digits than that
        // overflow, whatever the masked value has become.
        if (digits > maxDigits) {
            overflow = true;
        } else if (digits == maxDigits && value > static_cast<std::uint64_t>(upper)) {
            // The full bit pattern stands as it is, whatever the sign.
            return bits == 64 ? static_cast<std::int64_t>(value) : static_cast<std::int32_t>(value);
        }
    } else if (EqualsNoCase(text, "true")) {
        // Returned before sign and bounds are applied, so "-true" gives 1 as well.
        return 1;
    } else if (EqualsNoCase(text, "false")) {
        return 0;
    } else {
        // Zeros are skipped here too, so that the digit count tells the magnitude and *first is
        // the leading significant digit.
        while (*text == '0')
            ++text;
        const char* first = text;
        int digits = 0;
        for (; *text >= '0' && *text <= '9'; ++text, ++digits)
            value = (value * 10 + static_cast<std::uint64_t>(*text - '0')) & mask;
        // The largest unsigned values, 4294967295 and 18446744073709551615, have 10 and 20 digits
        // and begin with 4 and 1.
        const int maxDigits = bits == 64 ? 20 : 10;
        const char topDigit = bits == 64 ? '1' : '4';
        const std::uint64_t topBit = bits == 64 ? (1ull << 63) : (1ull << 31);
        // At full length with the leading digit equal, the top bit shows whether value has
        // wrapped. 4294967295 keeps bit 31 and is accepted; 4294967296 wraps to 0, and even
        // 4999999999 wraps to 705032703, both with bit 31 clear, so they count as overflow. A
        // smaller leading digit cannot overflow, a larger one must.
        if (digits > maxDigits ||
            (digits == maxDigits && (*first > topDigit || (*first == topDigit && (value & topBit) == 0)))) {
            overflow = true;
        }
    }
    if (negative) {
        // Negating in unsigned arithmetic is defined for the lowest value too: -2147483648 gives
        // the limit 2147483648. For a lower bound of 0 the limit is 0, so "-5" read as unsigned
        // becomes 0.
        const std::uint64_t limit = 0 - static_cast<std::uint64_t>(lower);
        if (overflow || value > limit)
            return lower;
        return static_cast<std::int64_t>(0 - value);
    }
    // Values out of range are clamped, not reported: "5000000000" with the signed 32-bit bounds
    // gives 2147483647.
    if (overflow || value >= static_cast<std::uint64_t>(upper))
        return upper;
    return static_cast<std::int64_t>(value);
}

}  // namespace

// The result carries 32 bits, whichever bounds are used. With the unsigned bounds "4000000000"
// comes back as -294967296, and the cast in U32 restores 4000000000.
std::int32_t XmlTextToInt32(const char* text, std::int64_t lower, std::int64_t upper) noexcept {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(TextToInteger(text, lower, upper, 32)));
}

// With signed bounds a full 16-digit hex text is taken as a bit pattern, so "0xFFFFFFFFFFFFFFFF"
// gives -1.
std::int64_t XmlTextToInt64(const char* text, std::int64_t lower, std::int64_t upper) noexcept {
    return TextToInteger(text, lower, upper, 64);
}

namespace {

// These bounds are 64-bit so that one conversion can take both the signed and the unsigned 32-bit
// range.
constexpr std::int64_t kU32Lower = 0;
constexpr std::int64_t kU32Upper = 4294967295LL;
constexpr std::int64_t kI32Lower = -2147483648LL;
constexpr std::int64_t kI32Upper = 2147483647LL;

// --- reading ----------------------------------------------------------------------------------------

struct XmlReadOptions {
    // 0 starts at the document node, so the root element is looked up by name; 1 starts inside the
    // first top-level node.
    std::int32_t startMode = 0;
    // The default options drop comments, processing instructions and whitespace-only text.
    // ReadList depends on this, because it counts child nodes without looking at their names.
    std::uint32_t parseOptions = pugi::parse_default;
    std::uint32_t encoding = pugi::encoding_utf8;
};

// Walks the parsed document with a stack of positions. A caller sets the name it wants as pending,
// EnterNode pushes the matching child, the value is read, and LeaveNode pops it and moves the
// parent's cursor on. Fields in the written order are found at the cursor; others are found by a
// search, so their order in the document is free. Lookups that find nothing push a null node,
// which keeps enter and leave in pairs.
class XmlReadArchive {
  public:
    // Parses the whole block at once. Null data sets an error and leaves the stack empty; a parse
    // error is recorded as well, but an entry is still pushed. ReadTypeList tests the error before
    // it touches the stack.
    XmlReadArchive(const void* data, std::size_t length, std::uint32_t version, const XmlReadOptions& options)
        : version_(version), options_(options) {
        if (data == nullptr) {
            error_.Set(6, "Stream buffer is invalid.");
            return;
        }
        // load_buffer parses a copy, so the caller's block is not modified and need not outlive
        // this call.
        const pugi::xml_parse_result parsed = document_.load_buffer(data, length, options.parseOptions,
                                                                    static_cast<pugi::xml_encoding>(options.encoding));
        if (parsed.status != pugi::status_ok)
            error_.Set(kInvalidXml, ParseStatusText(parsed.status));
        if (options.startMode == 1) {
            const pugi::xml_node first = document_.first_child();
            stack_.push_back({nullptr, first, first.first_child()});
        } else {
            stack_.push_back({nullptr, document_, document_.first_child()});
        }
    }

    ArchiveErrorState& Error() noexcept { return error_; }

    // A root element with another name is no error here: the null node has no children, so the
    // list ends up empty.
    void ReadTypeList(std::vector<Cfg::Type>& types, const std::string& rootName) {
        (void)version_;
        if (error_.IsSet())
            return;
        // The pointer is borrowed from rootName and is dropped when LeaveNode resets pending.
        stack_.front().pending = rootName.c_str();
        EnterNode();
        ReadList(types, "DataTypes", "DataType", [this](Cfg::Type& t) { ReadType(t); });
        LeaveNode();
    }

  private:
    struct Entry {
        // The name for the next EnterNode, not owned; null means that the child at the cursor is
        // taken whatever its name.
        const char* pending;
        pugi::xml_node node;
        // The child expected next. For a named lookup it is merely the first guess.
        pugi::xml_node cursor;
    };

    // pugixml returns an empty string, not null, for a null or nameless node, so strcmp is defined
    // here.
    static bool NameIs(const pugi::xml_node& node, const char* name) { return std::strcmp(node.name(), name) == 0; }

    void EnterNode() {
        if (stack_.empty()) {
            error_.Set(kXmlInternal, kXmlNodeStackEmpty);
            return;
        }
        Entry& top = stack_.back();
        // Stays null when nothing matches, and is pushed all the same so that the matching
        // LeaveNode has something to pop.
        pugi::xml_node found;
        if (top.pending != nullptr) {
            if (top.cursor && NameIs(top.cursor, top.pending)) {
                found = top.cursor;
            } else {
                // The search restarts at the first child, so a field is found even if the cursor
                // has already passed it. With duplicates, the first one in the document is taken.
                for (pugi::xml_node child = top.node.first_child(); child; child = child.next_sibling()) {
                    if (child.name()[0] != '\0' && NameIs(child, top.pending)) {
                        found = child;
                        break;
                    }
                }
            }
        } else {
            // The way later list entries are reached: ReadList names the first one, LeaveNode
            // clears the name, and from then on the cursor gives the next entry.
            found = top.cursor;
        }
        // The push may move the stack's storage, so top must not be used after it.
        stack_.push_back({nullptr, found, found ? found.first_child() : pugi::xml_node()});
    }

    // The bottom entry must stay, hence the minimum of two. Leaving with just one means that enter
    // and leave calls do not match.
    void LeaveNode() {
        if (stack_.size() < 2) {
            error_.Set(kXmlInternal, "Node stack in invalid state.");
            return;
        }
        stack_.pop_back();
        Entry& top = stack_.back();
        // The cursor moves on even if the last lookup was absent or found its node elsewhere. It
        // may then skip a wanted child, which the search in EnterNode still finds.
        top.cursor = top.cursor ? top.cursor.next_sibling() : pugi::xml_node();
        top.pending = nullptr;
    }

    // Stores the pointer without copying, so the name must live until the node is left. The field
    // names passed here are string literals.
    bool SetPending(const char* name) {
        if (stack_.empty()) {
            error_.Set(kXmlInternal, kXmlNodeStackEmpty);
            return false;
        }
        stack_.back().pending = name;
        return true;
    }

    // The text of the top node: its own value, or its first text or CDATA
    // child's; null when there is none.
    const char* NodeText() const {
        const pugi::xml_node node = stack_.back().node;
        if (node.type() == pugi::node_pcdata || node.type() == pugi::node_cdata)
            return node.value();
        if (node.value()[0] != '\0')
            return node.value();
        for (pugi::xml_node child = node.first_child(); child; child = child.next_sibling()) {
            if (child.type() == pugi::node_pcdata || child.type() == pugi::node_cdata)
                return child.value();
        }
        return nullptr;
    }

    // Finds the named child and hands its text to read. An element that is present but empty
    // passes null, which the readers below turn into 0 or an empty string. Both paths leave the
    // node again, so the stack is balanced on return.
    template <class Read>
    void Field(const char* name, Read&& read) {
        if (error_.IsSet() || !SetPending(name))
            return;
        EnterNode();
        if (!stack_.back().node) {
            LeaveNode();
            return;  // absent: the field keeps its value
        }
        read(NodeText());
        LeaveNode();
    }

    // Out-of-range numbers are clamped, so "-1" gives 0 and "4294967296" gives 4294967295.
    void U32(const char* name, std::uint32_t& value) {
        Field(name, [&](const char* text) {
            value = text == nullptr ? 0u : static_cast<std::uint32_t>(XmlTextToInt32(text, kU32Lower, kU32Upper));
        });
    }
    void I32(const char* name, std::int32_t& value) {
        Field(name,
              [&](const char* text) { value = text == nullptr ? 0 : XmlTextToInt32(text, kI32Lower, kI32Upper); });
    }
    void I64(const char* name, std::int64_t& value) {
        Field(name,
              [&](const char* text) { value = text == nullptr ? 0 : XmlTextToInt64(text, INT64_MIN, INT64_MAX); });
    }
    // Keeps the low 8 bits, the width the id has in the binary format: "257" gives 1.
    void Id(const char* name, TypeId& id) {
        Field(name, [&](const char* text) {
            const std::uint32_t v =
                text == nullptr ? 0u : static_cast<std::uint32_t>(XmlTextToInt32(text, kU32Lower, kU32Upper));
            id = static_cast<TypeId>(static_cast<std::uint8_t>(v));
        });
    }
    void Text(const char* name, std::string& value) {
        Field(name, [&](const char* text) { value = text != nullptr ? text : ""; });
    }
    // Does not go through Field: an absent element is handled like an empty text. A text that
    // ParseGuid does not accept leaves the value as it was and sets no error.
    void Guid(const char* name, GUID& value) {
        if (error_.IsSet() || !SetPending(name))
            return;
        EnterNode();
        const char* text = stack_.back().node ? NodeText() : nullptr;
        const std::string guidText = text != nullptr ? text : "";
        GUID parsed;
        if (ParseGuid(guidText.data(), guidText.size(), parsed))
            value = parsed;
        LeaveNode();
    }

    // Enters the container, sizes the list by its number of child nodes and reads the entries one
    // after another. An absent container has no children and therefore empties the list.
    template <class T, class ReadRecord>
    void ReadList(std::vector<T>& list, const char* container, const char* entryName, ReadRecord&& read) {
        if (!SetPending(container))
            return;
        EnterNode();
        std::size_t count = 0;
        if (!error_.IsSet() && !stack_.empty()) {
            // Applies to the first entry alone, as LeaveNode clears it; the entries after that are
            // taken by position.
            stack_.back().pending = entryName;
            for (pugi::xml_node child = stack_.back().node.first_child(); child; child = child.next_sibling())
                ++count;
        }
        if (!error_.IsSet())
            list.resize(count);
        // The second bound covers the case where the resize was skipped.
        for (std::size_t i = 0; i < count && i < list.size(); ++i) {
            if (error_.IsSet())
                break;
            EnterNode();
            read(list[i]);
            LeaveNode();
        }
        LeaveNode();
    }

    // The head of a type, member, method or parameter element: id, type
    // GUID, flags and size.
    template <class Info>
    void Head(Info& info) {
        Id("Id", info.Id);
        Guid("TypeGuid", info.TypeGuid);
        U32("Flags", info.Flags);
        U32("Size", info.Size);
    }

    // Name, comment and type name of a member, method or parameter element.
    template <class Info>
    void Names(Info& info) {
        Text("Name", info.Name);
        Text("Comment", info.Comment);
        Text("TypeName", info.TypeName);
    }

    void ReadProperties(Cfg::PropertyList& list) {
        if (error_.IsSet())
            return;
        ReadList(list, "Properties", "Property", [this](Cfg::Property& p) {
            Text("Name", p.Name);
            Text("Value", p.Value);
        });
    }

    // The calls follow the order in which WriteType creates the elements, so the cursor normally
    // matches at once. The element names must equal the writer's: a name that differs is treated
    // as absent and raises no error.
    void ReadType(Cfg::Type& t) {
        Head(t);
        Text("Name", t.Name);
        Text("Comment", t.Comment);
        Text("BaseTypeName", t.BaseTypeName);
        // ReadList does not test the error before it enters the container, so the test is made
        // here and before the other lists.
        if (!error_.IsSet()) {
            ReadList(t.ArrayInfos, "ArrayInfos", "ArrayInfo", [this](Cfg::ArrayInfo& a) {
                I32("LBound", a.LBound);
                U32("Elements", a.Elements);
            });
        }
        if (!error_.IsSet()) {
            ReadList(t.EnumInfos, "EnumInfos", "EnumInfo", [this](Cfg::EnumInfo& e) {
                Text("Name", e.Name);
                I64("Value", e.Value);
                Text("Comment", e.Comment);
                ReadProperties(e.Properties);
            });
        }
        if (!error_.IsSet()) {
            ReadList(t.MemberInfos, "MemberInfos", "MemberInfo", [this](Cfg::MemberInfo& m) {
                Head(m);
                U32("Offset", m.Offset);
                Names(m);
                ReadProperties(m.Properties);
            });
        }
        if (!error_.IsSet()) {
            ReadList(t.MethodInfos, "MethodInfos", "MethodInfo", [this](Cfg::MethodInfo& m) {
                Head(m);
                U32("AlignSize", m.AlignSize);
                U32("VTableIndex", m.VTableIndex);
                Names(m);
                if (!error_.IsSet()) {
                    ReadList(m.ParamInfos, "ParamInfos", "ParamInfo", [this](Cfg::ParamInfo& p) {
                        Head(p);
                        U32("AlignSize", p.AlignSize);
                        U32("LengthIs", p.LengthIs);
                        Names(p);
                        ReadProperties(p.Properties);
                    });
                }
                ReadProperties(m.Properties);
            });
        }
        ReadProperties(t.Properties);
    }

    // The stack entries hold handles into document_ and are valid only as long as that document
    // is.
    ArchiveErrorState error_;
    std::uint32_t version_;
    XmlReadOptions options_;
    pugi::xml_document document_;
    std::vector<Entry> stack_;
};

// --- writing -------------------------------------------------------------------------------------------

class XmlStreamBufWriter final : public pugi::xml_writer {
  public:
    // The buffer is borrowed and must outlive the writer.
    explicit XmlStreamBufWriter(std::streambuf* buffer) : buffer_(buffer) {}
    // pugixml calls this repeatedly with pieces of the document and takes no result back, so a
    // failure has to be remembered here.
    void write(const void* data, std::size_t size) override {
        if (data == nullptr || size == 0 || buffer_ == nullptr)
            return;
        if (buffer_->sputn(static_cast<const char*>(data), static_cast<std::streamsize>(size)) <
            static_cast<std::streamsize>(size)) {
            // A later successful piece does not reset this value; TakeWriterError translates 3 to
            // an overflow.
            error_ = 3;
        }
    }
    std::int32_t Error() const noexcept { return error_; }

  private:
    std::int32_t error_ = 0;
    std::streambuf* buffer_;
};

struct XmlWriteOptions {
    // Raw output has neither line breaks nor indentation, so indent has no effect with this flag.
    std::uint32_t formatFlags = pugi::format_raw;
    std::uint32_t second = 6;
    std::string indent;
    // When empty, the constructor creates no root element, and the first StartNode does so under
    // the name given to SetRootName.
    std::string rootName;
    std::string xsiNamespace;
    std::string schemaLocation;
};

// Builds the whole document in memory and writes it out in one go at the end. The stack holds the
// element being filled; StartNode adds a child under the pending name and Pop returns to the
// parent. Unlike in the reader, pending stays set after use, so one assignment names all entries
// of a list. The expected order is SetRootName, WriteTypeList, SaveDocument and then
// TakeWriterError.
class XmlWriteArchive {
  public:
    XmlWriteArchive(const XmlWriteOptions& options, std::uint32_t version) : version_(version), options_(options) {
        // Added explicitly so that the output names its encoding; pugixml writes its own default
        // declaration only if the document has none.
        pugi::xml_node declaration = document_.append_child(pugi::node_declaration);
        declaration.set_name("xml");
        declaration.append_attribute("version") = "1.0";
        declaration.append_attribute("encoding") = "utf-8";
        // Copies a handle, not the tree: appending to root changes document_.
        pugi::xml_node root = document_;
        if (!options_.rootName.empty()) {
            root = document_.append_child(options_.rootName.c_str());
            if (!root)
                error_.Set(kXmlInternal, "Unable to create xml document element");
            if (!options_.xsiNamespace.empty())
                root.append_attribute("xmlns:xsi") = options_.xsiNamespace.c_str();
            if (!options_.schemaLocation.empty()) {
                root.append_attribute("xsi:noNamespaceSchemaLocation") = options_.schemaLocation.c_str();
            }
        }
        stack_.push_back({0, root, nullptr});
    }

    ArchiveErrorState& Error() noexcept { return error_; }
    // Keeps the pointer without copying, so the name must stay alive until WriteTypeList has
    // created the root element.
    void SetRootName(const char* name) { stack_.front().pending = name; }

    void WriteTypeList(const std::vector<Cfg::Type>& types) {
        (void)version_;
        StartNode();
        WriteList(types, "DataTypes", "DataType", [this](const Cfg::Type& t) { WriteType(t); });
        Pop();
    }

    // The reset frees the tree, and the handles on the stack become invalid with it. Nothing may
    // be written to the archive after this call.
    void SaveDocument(pugi::xml_writer& writer) {
        // For saving, encoding_auto means UTF-8, which agrees with the declaration.
        document_.save(writer, options_.indent.c_str(), options_.formatFlags, pugi::encoding_auto);
        document_.reset();
    }

    // The writer's error value as the archive's error.
    void TakeWriterError(std::int32_t writerError) {
        // Meant to be called after SaveDocument, since the writer learns of a short write only
        // then. A value of 0 leaves an earlier archive error in place.
        if (writerError == 3) {
            error_.Set(kXmlOverflow, "Failed to write characters to stream.");
        } else if (writerError == 4) {
            error_.Set(kXmlUnderflow, "Failed to read characters from stream.");
        } else if (writerError != 0) {
            error_.Set(kXmlInvalidStream, "Failed to operate on stream.");
        }
    }

  private:
    struct Entry {
        // Numbers the children that have no pending name: Item0, Item1 and so on.
        std::uint64_t count;
        pugi::xml_node node;
        // Borrowed, and used for each child until it is replaced.
        const char* pending;
    };

    // Appends a child to the current element and makes it current. A null parent gives a null
    // child, which is pushed too, so that each StartNode can be matched by one Pop.
    void StartNode() {
        Entry& top = stack_.back();
        // Declared outside the branch because name points into it until append_child has copied
        // the text.
        std::string generated;
        const char* name = top.pending;
        if (name == nullptr) {
            generated = "Item" + std::to_string(top.count++);
            name = generated.c_str();
        }
        pugi::xml_node child = top.node ? top.node.append_child(name) : pugi::xml_node();
        stack_.push_back({0, child, nullptr});
    }

    void Pop() { stack_.pop_back(); }

    // Creates the element and lets write fill it. A node that could not be created is skipped but
    // still popped.
    template <class Write>
    void Field(const char* name, Write&& write) {
        if (error_.IsSet())
            return;
        stack_.back().pending = name;
        StartNode();
        if (stack_.back().node)
            write(stack_.back().node);
        Pop();
    }

    void U32(const char* name, std::uint32_t value) {
        Field(name, [&](pugi::xml_node node) { node.text().set(value); });
    }
    void I32(const char* name, std::int32_t value) {
        Field(name, [&](pugi::xml_node node) { node.text().set(value); });
    }
    void I64(const char* name, std::int64_t value) {
        // The cast picks the long long overload on platforms where int64_t is a different type.
        Field(name, [&](pugi::xml_node node) { node.text().set(static_cast<long long>(value)); });
    }
    void Text(const char* name, const std::string& value) {
        // The text child is added for an empty string too, and the reader turns such an element
        // back into an empty string. Characters such as < and & are escaped when the document is
        // saved.
        Field(name, [&](pugi::xml_node node) { node.append_child(pugi::node_pcdata).set_value(value.c_str()); });
    }
    void Guid(const char* name, const GUID& value) { Text(name, GuidText(value)); }

    // The container element is written even for an empty list. Two properties give one Properties
    // element with two Property children.
    template <class T, class WriteRecord>
    void WriteList(const std::vector<T>& list, const char* container, const char* entryName, WriteRecord&& write) {
        if (error_.IsSet())
            return;
        stack_.back().pending = container;
        StartNode();
        // Set on the container's own entry, which StartNode has just pushed, and not on its
        // parent. It stays valid through the loop because write changes the pending names of
        // deeper entries only.
        stack_.back().pending = entryName;
        for (const T& element : list) {
            if (error_.IsSet())
                break;
            StartNode();
            write(element);
            Pop();
        }
        Pop();
    }

    // The cast makes the id a number in the text: id 2 is written as "2", not as a character.
    template <class Info>
    void Head(const Info& info) {
        U32("Id", static_cast<std::uint8_t>(info.Id));
        Guid("TypeGuid", info.TypeGuid);
        U32("Flags", info.Flags);
        U32("Size", info.Size);
    }

    template <class Info>
    void Names(const Info& info) {
        Text("Name", info.Name);
        Text("Comment", info.Comment);
        Text("TypeName", info.TypeName);
    }

    void Properties(const Cfg::PropertyList& list) {
        WriteList(list, "Properties", "Property", [this](const Cfg::Property& p) {
            Text("Name", p.Name);
            Text("Value", p.Value);
        });
    }

    // The element names are the link to ReadType, so a new or renamed field must be changed in
    // both. The record lengths of the binary format have no counterpart here.
    void WriteType(const Cfg::Type& t) {
        Head(t);
        Text("Name", t.Name);
        Text("Comment", t.Comment);
        Text("BaseTypeName", t.BaseTypeName);
        WriteList(t.ArrayInfos, "ArrayInfos", "ArrayInfo", [this](const Cfg::ArrayInfo& a) {
            I32("LBound", a.LBound);
            U32("Elements", a.Elements);
        });
        WriteList(t.EnumInfos, "EnumInfos", "EnumInfo", [this](const Cfg::EnumInfo& e) {
            Text("Name", e.Name);
            I64("Value", e.Value);
            Text("Comment", e.Comment);
            Properties(e.Properties);
        });
        WriteList(t.MemberInfos, "MemberInfos", "MemberInfo", [this](const Cfg::MemberInfo& m) {
            Head(m);
            U32("Offset", m.Offset);
            Names(m);
            Properties(m.Properties);
        });
        WriteList(t.MethodInfos, "MethodInfos", "MethodInfo", [this](const Cfg::MethodInfo& m) {
            Head(m);
            U32("AlignSize", m.AlignSize);
            U32("VTableIndex", m.VTableIndex);
            Names(m);
            // Written inside the method element, before its properties, which is also the order in
            // which ReadType asks for them.
            WriteList(m.ParamInfos, "ParamInfos", "ParamInfo", [this](const Cfg::ParamInfo& p) {
                Head(p);
                U32("AlignSize", p.AlignSize);
                U32("LengthIs", p.LengthIs);
                Names(p);
                Properties(p.Properties);
            });
            Properties(m.Properties);
        });
        Properties(t.Properties);
    }

    ArchiveErrorState error_;
    std::uint32_t version_;
    XmlWriteOptions options_;
    pugi::xml_document document_;
    std::vector<Entry> stack_;
};

}  // namespace

// Null data is treated as an empty block. As that has no document element, the result is a parse
// error and not an empty list.
Result LoadTypesXml(const std::string& rootName, std::vector<Cfg::Type>& types, const void* data, std::uint32_t length,
                    std::uint32_t version) {
    static const char kEmpty[1] = {0};
    const void* block = data != nullptr ? data : kEmpty;
    const std::uint32_t size = data != nullptr ? length : 0;
    // The parser reads the block directly; this buffer serves to produce the final result through
    // TakeResult.
    QvCppUtils::MemStreamBuf buffer(const_cast<char*>(static_cast<const char*>(block)), size, std::ios_base::in);
    Result result;
    try {
        XmlReadArchive archive(block, size, version, XmlReadOptions{});
        archive.ReadTypeList(types, rootName);
        result = buffer.TakeResult(TakeArchiveResult(archive.Error()));
    } catch (...) {
        // Replaces the result, which was not yet assigned when the exception came. Types may be
        // partly filled by then.
        result = ArchiveExceptionResult();
        ModelLogResult(result);
    }
    return result;
}

// Has no handler of its own; SaveTypeArchive catches what is thrown here. rootName must stay
// unchanged during the call because the archive borrows its characters.
Result SaveTypesXml(QvCppUtils::VecStreamBuf* buffer, std::uint32_t version, const std::vector<Cfg::Type>& types,
                    const std::string& rootName) {
    XmlWriteArchive archive(XmlWriteOptions{}, version);
    if (!archive.Error().IsSet()) {
        archive.SetRootName(rootName.c_str());
        archive.WriteTypeList(types);
    }
    XmlStreamBufWriter writer(buffer);
    // The stream receives its first byte here, after the whole list has been turned into nodes.
    archive.SaveDocument(writer);
    // Must follow SaveDocument, because the writer's error is set while saving.
    archive.TakeWriterError(writer.Error());
    if (buffer == nullptr)
        return TakeArchiveResult(archive.Error());
    return buffer->TakeResult(TakeArchiveResult(archive.Error()));
}

}  // namespace QvMeasSrv
