// The member-by-member JSON write archive: records are written as JSON into a
// character stream buffer through a node stack. Instead of failing each call
// the archive keeps a sticky error (a kind and a message): the first failure
// is recorded, every later member write does nothing, and the holder takes
// the error out at the end as a Result (TakeResult). Only the steps that close
// nodes still run after an error.
//
// JsonWriteArchive writes compact text; JsonPrettyWriteArchive lays the same
// operations out one member per line with an indentation. One thread at a
// time.
#pragma once

#include <cstdint>
#include <memory>
#include <streambuf>
#include <string>
#include <string_view>
#include <vector>

#include "measlib/foundation/guid.h"
#include "measlib/foundation/result.h"
#include "measlib/model/config_records.h"

namespace QvCppUtils {
class VecStreamBuf;
}

namespace QvMeasSrv {

// The option record handed to a JSON write archive. The compact archive uses
// only the maximum number of decimal places; the indenting one also the
// indent character, the indent count and bit 0 of the format options (array
// elements on one line).
struct JsonWriteOptions {
    char indentChar = ' ';
    std::uint32_t formatOptions = 0;
    std::int32_t maxDecimalPlaces = 6;
    std::uint32_t indentCount = 0;
};

namespace Detail {
class JsonEngine;
}

class JsonWriteArchive {
  public:
    // A null stream buffer records kind 6 "Invalid stream buffer.".
    JsonWriteArchive(std::streambuf* buffer, const JsonWriteOptions& options, std::int32_t version);
    virtual ~JsonWriteArchive();
    JsonWriteArchive(const JsonWriteArchive&) = delete;
    JsonWriteArchive& operator=(const JsonWriteArchive&) = delete;

    std::int32_t Version() const noexcept { return version_; }
    bool HasError() const noexcept { return errorKind_ != 0; }
    std::int32_t ErrorKind() const noexcept { return errorKind_; }
    const std::string& ErrorMessage() const noexcept { return errorMessage_; }
    // The sticky error as a Result; the archive is left without error.
    Result TakeResult();

    // --- the node stack -------------------------------------------------------------

    // The member name of the next value of the top node (null is empty). The
    // text is not copied: callers pass names that outlive the write.
    void SetKey(const char* name);
    // Makes the top node an array (not yet opened).
    void MarkArray();
    // Opens the top node when needed, writes the pending member name (or
    // "Item" and a counter) unless the node is an open array, and with
    // `open` pushes a child node.
    void BeginValue(bool open);
    // With `close`: closes the top node (an unopened one as {} or []) and pops it.
    void EndNode(bool close);
    // Closes the root; with `check`, an empty stack or one of more than one
    // node is recorded as an error instead.
    void Finish(bool check);

    // --- values and members ----------------------------------------------------------

    void WriteString(std::string_view text);
    void WriteInt32(std::int32_t value);
    void WriteUInt32(std::uint32_t value);
    void WriteUInt16(std::uint16_t value);
    void WriteUInt8(std::uint8_t value);
    void WriteInt64(std::int64_t value);
    // 36 characters, upper-case, no braces.
    void WriteGuid(const GUID& guid);
    void WriteStringMember(const char* name, std::string_view text);
    void WriteInt32Member(const char* name, std::int32_t value);
    void WriteUInt32Member(const char* name, std::uint32_t value);
    void WriteUInt16Member(const char* name, std::uint16_t value);
    void WriteUInt8Member(const char* name, std::uint8_t value);
    void WriteInt64Member(const char* name, std::int64_t value);
    // The current node as an array of {"Name": ..., "Value": ...} objects.
    void WritePropertiesMember(const Cfg::PropertyList& properties);

    // --- type descriptions ------------------------------------------------------------

    // The member "DataTypes" of the root: an array of type objects.
    void WriteTypeList(const std::vector<Cfg::Type>& types);
    // The current node (named and opened by the caller) as an array of type
    // objects; the caller closes it.
    void WriteTypeElements(const std::vector<Cfg::Type>& types);
    void WriteType(const Cfg::Type& type);
    void WriteArrayInfos(const std::vector<Cfg::ArrayInfo>& infos);
    void WriteEnumInfo(const Cfg::EnumInfo& info);
    void WriteMemberInfo(const Cfg::MemberInfo& info);
    void WriteMethodInfo(const Cfg::MethodInfo& info);
    void WriteParamInfo(const Cfg::ParamInfo& info);

  protected:
    JsonWriteArchive(std::streambuf* buffer, const JsonWriteOptions& options, std::int32_t version, bool pretty);

  private:
    struct Node {
        const char* key = nullptr;
        std::uint64_t counter = 0;
        std::int32_t state = 0;  // 0 object, 1 open object, 2 array, 3 open array
    };

    void Fail(std::int32_t kind, std::string message);
    // Turns the stream adapter's state into the sticky error.
    void CheckStream();
    // A value step: the writer's answer, then the stream check.
    void AfterValue(bool accepted, const char* refusal, std::string_view text = {});
    template <class Value>
    void Member(const char* name, Value&& write);
    template <class Element, class Write>
    void List(const char* name, const std::vector<Element>& list, Write&& write);
    template <class Info>
    void WriteInfoHead(const Info& info);
    template <class Info>
    void WriteInfoNames(const Info& info);
    void SyncWhenComplete();

    std::int32_t errorKind_ = 0;
    std::string errorMessage_;
    std::int32_t version_;
    JsonWriteOptions options_;
    std::unique_ptr<Detail::JsonEngine> engine_;
    std::vector<Node> nodes_;
};

// The indenting archive: every member and element on a line of its own.
class JsonPrettyWriteArchive : public JsonWriteArchive {
  public:
    JsonPrettyWriteArchive(std::streambuf* buffer, const JsonWriteOptions& options, std::int32_t version)
        : JsonWriteArchive(buffer, options, version, true) {}
};

// The Result of a finished write: the stream buffer's own recorded error
// first, otherwise the archive's sticky error (both cleared).
Result TakeWriteResult(QvCppUtils::VecStreamBuf& buffer, JsonWriteArchive& archive);

// "00000000-0000-0000-0000-000000000000" form of a GUID: upper-case, no braces.
std::string GuidText(const GUID& guid);

}  // namespace QvMeasSrv
