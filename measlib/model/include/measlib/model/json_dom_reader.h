// The JSON document reader: parses a whole JSON text once and lets record
// routines walk it with named and positional reads through a node stack. Bad
// text never throws: the first problem is recorded as an error kind and a
// message, every later read becomes a no-op, and the holder collects the
// result once (GetResult). Wrong JSON types are no error: the field gets 0,
// false, the empty text or the zero GUID. The parse is iterative with a
// nesting limit, so hostile nesting neither exhausts the stack nor the
// library.
//
// The type description readers (the "DataTypes" lists of the JSON type
// archive and the codec-rules file) are part of the reader. One thread at a
// time.
#pragma once

#include <cstdint>
#include <memory>
#include <streambuf>
#include <string>
#include <vector>

#include "measlib/foundation/guid.h"
#include "measlib/foundation/result.h"
#include "measlib/model/config_records.h"

namespace QvCppUtils {
class MemStreamBuf;
class VecStreamBuf;
}  // namespace QvCppUtils

namespace QvMeasSrv {

class JsonDomReader {
  public:
    // The deepest nesting of objects and arrays a text may have.
    static constexpr std::uint32_t kMaxDepth = 256;

    // Reads the whole stream and parses it. Failures: kind 6 "Stream buffer
    // is invalid." without a buffer; kind 10 "Invalid json. Error: %s.
    // Offset: %u" for text that does not parse; kind 10 "Invalid json. Root
    // is neither array nor object." for a scalar root.
    JsonDomReader(std::streambuf* buffer, std::uint16_t version);
    ~JsonDomReader();
    JsonDomReader(const JsonDomReader&) = delete;
    JsonDomReader& operator=(const JsonDomReader&) = delete;

    std::uint16_t Version() const noexcept { return version_; }
    bool HasError() const noexcept { return errorKind_ != 0; }
    std::int32_t ErrorKind() const noexcept { return errorKind_; }
    const std::string& ErrorMessage() const noexcept { return errorMessage_; }
    std::size_t Depth() const noexcept;

    // The key of the next read in the top node; not copied (callers pass
    // literals).
    void SetKey(const char* key);
    // Positions the top node on the value of the pending key (objects) or
    // keeps the array position; true when there is a value.
    bool FindValue();
    // Pushes the object or array of the pending key; nothing found pushes an
    // empty object; a scalar records "Node contains no children.".
    void EnterNode();
    // Pops the top node and moves its parent on by one place.
    void LeaveNode();
    // The element count of the array just entered (of the root with one node).
    void ReadArraySize(std::uint32_t& count);

    void ReadUInt8(std::uint8_t& value);
    void ReadUInt16(std::uint16_t& value);
    void ReadUInt32(std::uint32_t& value);
    void ReadInt32(std::int32_t& value);
    void ReadInt64(std::int64_t& value);
    void ReadDouble(double& value);
    void ReadBool(bool& value);
    void ReadString(std::string& value);
    void ReadGuid(GUID& value);

    // The array of the pending key into the list, one element per routine
    // call: routine(reader, element).
    template <class T, class Routine>
    void ReadList(std::vector<T>& list, Routine&& routine) {
        EnterNode();
        if (HasError()) {
            list.clear();
        } else {
            std::uint32_t count = 0;
            ReadArraySize(count);
            list.resize(count);
            for (T& element : list) {
                if (HasError())
                    break;
                EnterNode();
                routine(*this, element);
                LeaveNode();
            }
        }
        LeaveNode();
    }
    void ReadProperties(Cfg::PropertyList& list);

    // The reader's own error as a Result (the reader is left without error).
    Result TakeResult();
    // The stream buffer's recorded error first, otherwise TakeResult().
    Result GetResult(QvCppUtils::MemStreamBuf& buffer);
    Result GetResult(QvCppUtils::VecStreamBuf& buffer);

    // --- type descriptions ------------------------------------------------------------

    void ReadTypeList(std::vector<Cfg::Type>& list);
    void ReadType(Cfg::Type& type);
    void ReadArrayInfos(std::vector<Cfg::ArrayInfo>& list);
    void ReadArrayInfo(Cfg::ArrayInfo& info);
    void ReadEnumInfos(std::vector<Cfg::EnumInfo>& list);
    void ReadEnumInfo(Cfg::EnumInfo& info);
    void ReadMemberInfos(std::vector<Cfg::MemberInfo>& list);
    void ReadMemberInfo(Cfg::MemberInfo& info);
    void ReadMethodInfos(std::vector<Cfg::MethodInfo>& list);
    void ReadMethodInfo(Cfg::MethodInfo& info);
    void ReadParamInfos(std::vector<Cfg::ParamInfo>& list);
    void ReadParamInfo(Cfg::ParamInfo& info);

  private:
    struct State;
    void Fail(std::int32_t kind, std::string message);
    // The value at the top node's cursor after FindValue, or null.
    const void* Current();
    void Advance();
    template <class Read>
    void ReadScalar(Read&& read);

    std::int32_t errorKind_ = 0;
    std::string errorMessage_;
    std::uint16_t version_;
    std::unique_ptr<State> state_;
};

// True from format version 1.1 on (major in the low byte, minor in the high
// byte): record routines read some keys only from there.
constexpr bool IsFormatAbove10(std::uint16_t version) noexcept {
    const unsigned major = version & 0xFFu;
    const unsigned minor = version >> 8;
    return major > 1 || (major == 1 && minor > 0);
}

// Guarded reading of one record through a reader built on a memory stream
// buffer: with `root` the routine reads the root object's members, otherwise
// the member `name` (null: the value at the cursor) is entered first. An
// exception is turned into a Result and logged; otherwise the reader's (or
// the buffer's) result.
template <class Routine>
Result LoadRecord(Routine&& routine, const char* name, JsonDomReader& reader, QvCppUtils::MemStreamBuf& buffer,
                  bool root);

// The type list of the "DataTypes" member of a JSON type archive: reads it
// with the reader and returns the reader's (or the buffer's) result; an
// exception is turned into a Result and logged.
Result ReadJsonTypeList(std::vector<Cfg::Type>& list, JsonDomReader& reader, QvCppUtils::MemStreamBuf& buffer);

}  // namespace QvMeasSrv

#include "measlib/model/json_dom_reader_inl.h"
