#include "measlib/model/json_dom_reader.h"

#include <rapidjson/document.h>
#include <rapidjson/error/en.h>
#include <rapidjson/reader.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "measlib/foundation/error_conversions.h"
#include "measlib/foundation/json_numbers.h"
#include "measlib/foundation/stream_bufs.h"
#include "measlib/model/archive_errors.h"
#include "measlib/model/model_log.h"

namespace QvMeasSrv {

namespace {

constexpr std::int32_t kInternal = 3;
constexpr std::int32_t kInvalidArgument = 6;
constexpr std::int32_t kInvalidJson = 10;

const char kNodeStackEmpty[] = "Node stack is empty.";

using Value = rapidjson::Value;

// Forwards the parse to the document, refusing nesting beyond the limit.
class DepthLimitedHandler {
  public:
    explicit DepthLimitedHandler(rapidjson::Document& document) : d_(document) {}

    bool Null() { return d_.Null(); }
    bool Bool(bool b) { return d_.Bool(b); }
    bool Int(int i) { return d_.Int(i); }
    bool Uint(unsigned u) { return d_.Uint(u); }
    bool Int64(std::int64_t i) { return d_.Int64(i); }
    bool Uint64(std::uint64_t u) { return d_.Uint64(u); }
    bool Double(double v) { return d_.Double(v); }
    bool RawNumber(const char* s, rapidjson::SizeType n, bool copy) { return d_.RawNumber(s, n, copy); }
    bool String(const char* s, rapidjson::SizeType n, bool copy) { return d_.String(s, n, copy); }
    bool Key(const char* s, rapidjson::SizeType n, bool copy) { return d_.Key(s, n, copy); }
    bool StartObject() { return Enter() && d_.StartObject(); }
    bool EndObject(rapidjson::SizeType n) {
        --depth_;
        return d_.EndObject(n);
    }
    bool StartArray() { return Enter() && d_.StartArray(); }
    bool EndArray(rapidjson::SizeType n) {
        --depth_;
        return d_.EndArray(n);
    }
    bool TooDeep() const noexcept { return tooDeep_; }

  private:
    bool Enter() {
        if (++depth_ > JsonDomReader::kMaxDepth) {
            tooDeep_ = true;
            return false;
        }
        return true;
    }

    rapidjson::Document& d_;
    std::uint32_t depth_ = 0;
    bool tooDeep_ = false;
};

std::string ReadAll(std::streambuf* buffer) {
    std::string text;
    char chunk[4096];
    for (;;) {
        const std::streamsize n = buffer->sgetn(chunk, sizeof(chunk));
        if (n <= 0)
            break;
        text.append(chunk, static_cast<std::size_t>(n));
    }
    return text;
}

bool KeyEquals(const Value& name, const char* key, std::size_t length) {
    return name.GetStringLength() == length && std::memcmp(name.GetString(), key, length) == 0;
}

}  // namespace

struct JsonDomReader::State {
    struct Frame {
        bool isArray = false;
        const char* key = nullptr;
        const Value* node = nullptr;  // null for the empty frame of a missing value
        std::size_t count = 0;
        std::size_t cursor = 0;
    };

    rapidjson::Document document;
    std::vector<Frame> stack;

    // The value at the frame's cursor, or null.
    static const Value* At(const Frame& frame) {
        if (frame.node == nullptr || frame.cursor >= frame.count)
            return nullptr;
        return frame.isArray ? &(*frame.node)[static_cast<rapidjson::SizeType>(frame.cursor)]
                             : &(frame.node->MemberBegin() + static_cast<std::ptrdiff_t>(frame.cursor))->value;
    }
};

JsonDomReader::JsonDomReader(std::streambuf* buffer, std::uint16_t version)
    : version_(version), state_(std::make_unique<State>()) {
    if (buffer == nullptr) {
        Fail(kInvalidArgument, "Stream buffer is invalid.");
        return;
    }
    const std::string text = ReadAll(buffer);
    // Numbers are read correctly rounded (see json_numbers.h); the prepared
    // text ends with a NUL like the text itself.
    std::string scratch;
    const std::string_view exactText = JsonTextForExactNumbers(text.c_str(), std::strlen(text.c_str()), scratch);
    rapidjson::Reader reader;
    bool tooDeep = false;
    auto generator = [&](rapidjson::Document& document) {
        DepthLimitedHandler handler(document);
        rapidjson::StringStream stream(exactText.data());
        reader.Parse<rapidjson::kParseIterativeFlag | rapidjson::kParseFullPrecisionFlag>(stream, handler);
        tooDeep = handler.TooDeep();
        return !reader.HasParseError();
    };
    state_->document.Populate(generator);
    if (reader.HasParseError()) {
        const char* what =
            tooDeep ? "The document is nested too deeply." : rapidjson::GetParseError_En(reader.GetParseErrorCode());
        char message[128];
        std::snprintf(message, sizeof(message), "Invalid json. Error: %s. Offset: %u", what,
                      static_cast<unsigned>(reader.GetErrorOffset()));
        Fail(kInvalidJson, message);
        return;
    }
    const Value& root = state_->document;
    if (root.IsObject()) {
        state_->stack.push_back({false, nullptr, &root, root.MemberCount(), 0});
    } else if (root.IsArray()) {
        state_->stack.push_back({true, nullptr, &root, root.Size(), 0});
    } else {
        Fail(kInvalidJson, "Invalid json. Root is neither array nor object.");
    }
}

JsonDomReader::~JsonDomReader() = default;

std::size_t JsonDomReader::Depth() const noexcept { return state_->stack.size(); }

void JsonDomReader::Fail(std::int32_t kind, std::string message) {
    errorKind_ = kind;
    errorMessage_ = std::move(message);
}

void JsonDomReader::SetKey(const char* key) {
    if (state_->stack.empty()) {
        Fail(kInternal, kNodeStackEmpty);
        return;
    }
    state_->stack.back().key = key;
}

bool JsonDomReader::FindValue() {
    if (state_->stack.empty())
        return false;
    State::Frame& top = state_->stack.back();
    if (top.node == nullptr)
        return false;
    if (!top.isArray && top.key != nullptr && top.key[0] != '\0') {
        const std::size_t length = std::strlen(top.key);
        const bool atCursor =
            top.cursor < top.count &&
            KeyEquals((top.node->MemberBegin() + static_cast<std::ptrdiff_t>(top.cursor))->name, top.key, length);
        if (!atCursor) {
            top.cursor = top.count;
            std::size_t i = 0;
            for (auto m = top.node->MemberBegin(); m != top.node->MemberEnd(); ++m, ++i) {
                if (KeyEquals(m->name, top.key, length)) {
                    top.cursor = i;
                    break;
                }
            }
        }
    }
    return State::At(top) != nullptr;
}

const void* JsonDomReader::Current() { return state_->stack.empty() ? nullptr : State::At(state_->stack.back()); }

void JsonDomReader::Advance() {
    if (!state_->stack.empty())
        ++state_->stack.back().cursor;
}

void JsonDomReader::EnterNode() {
    if (state_->stack.empty()) {
        Fail(kInternal, kNodeStackEmpty);
        return;
    }
    const Value* value = FindValue() ? static_cast<const Value*>(Current()) : nullptr;
    if (value == nullptr) {
        state_->stack.push_back({false, nullptr, nullptr, 0, 0});
    } else if (value->IsObject()) {
        state_->stack.push_back({false, nullptr, value, value->MemberCount(), 0});
    } else if (value->IsArray()) {
        state_->stack.push_back({true, nullptr, value, value->Size(), 0});
    } else {
        Fail(kInternal, "Node contains no children.");
    }
}

void JsonDomReader::LeaveNode() {
    if (state_->stack.size() < 2) {
        Fail(kInternal, "Node stack in invalid state.");
        return;
    }
    state_->stack.pop_back();
    State::Frame& top = state_->stack.back();
    ++top.cursor;
    top.key = nullptr;
}

void JsonDomReader::ReadArraySize(std::uint32_t& count) {
    auto& stack = state_->stack;
    if (stack.empty()) {
        Fail(kInternal, kNodeStackEmpty);
        return;
    }
    if (stack.size() == 1) {
        count = static_cast<std::uint32_t>(stack.front().count);
        return;
    }
    const Value* value = State::At(stack[stack.size() - 2]);
    count = value != nullptr && value->IsArray() ? value->Size() : 0;
}

template <class Read>
void JsonDomReader::ReadScalar(Read&& read) {
    if (state_->stack.empty()) {
        Fail(kInternal, kNodeStackEmpty);
        return;
    }
    if (FindValue())
        read(*static_cast<const Value*>(Current()));
    Advance();
}

void JsonDomReader::ReadUInt8(std::uint8_t& value) {
    ReadScalar([&](const Value& v) { value = v.IsUint() ? static_cast<std::uint8_t>(v.GetUint()) : 0; });
}
void JsonDomReader::ReadUInt16(std::uint16_t& value) {
    ReadScalar([&](const Value& v) { value = v.IsUint() ? static_cast<std::uint16_t>(v.GetUint()) : 0; });
}
void JsonDomReader::ReadUInt32(std::uint32_t& value) {
    ReadScalar([&](const Value& v) { value = v.IsUint() ? v.GetUint() : 0; });
}
void JsonDomReader::ReadInt32(std::int32_t& value) {
    ReadScalar([&](const Value& v) { value = v.IsInt() ? v.GetInt() : 0; });
}
void JsonDomReader::ReadInt64(std::int64_t& value) {
    ReadScalar([&](const Value& v) { value = v.IsInt64() ? v.GetInt64() : 0; });
}
void JsonDomReader::ReadDouble(double& value) {
    ReadScalar([&](const Value& v) {
        if (v.IsDouble()) {
            value = v.GetDouble();
        } else if (v.IsInt()) {
            value = v.GetInt();
        } else if (v.IsUint()) {
            value = v.GetUint();
        } else if (v.IsInt64()) {
            value = static_cast<double>(v.GetInt64());
        } else if (v.IsUint64()) {
            value = static_cast<double>(v.GetUint64());
        } else {
            value = 0.0;
        }
    });
}
void JsonDomReader::ReadBool(bool& value) {
    ReadScalar([&](const Value& v) { value = v.IsTrue(); });
}
void JsonDomReader::ReadString(std::string& value) {
    ReadScalar([&](const Value& v) {
        if (v.IsString()) {
            value.assign(v.GetString(), ::strnlen(v.GetString(), v.GetStringLength()));
        } else {
            value.clear();
        }
    });
}
void JsonDomReader::ReadGuid(GUID& value) {
    std::string text;
    ReadString(text);
    if (text.empty()) {
        value = kZeroGuid;
        return;
    }
    GUID parsed;
    if (ParseGuid(text.data(), text.size(), parsed))
        value = parsed;
}

void JsonDomReader::ReadProperties(Cfg::PropertyList& list) {
    ReadList(list, [](JsonDomReader& reader, Cfg::Property& p) {
        if (reader.HasError())
            return;
        reader.SetKey("Name");
        reader.ReadString(p.Name);
        if (reader.HasError())
            return;
        reader.SetKey("Value");
        reader.ReadString(p.Value);
    });
}

Result JsonDomReader::TakeResult() {
    const std::int32_t kind = std::exchange(errorKind_, 0);
    const std::string message = std::move(errorMessage_);
    errorMessage_.clear();
    return Result::FromStreamErrorKind(static_cast<StreamErrorKind>(kind), message);
}

Result JsonDomReader::GetResult(QvCppUtils::MemStreamBuf& buffer) {
    if (buffer.ErrorKind() != 0)
        return buffer.TakeResult();
    return TakeResult();
}

Result JsonDomReader::GetResult(QvCppUtils::VecStreamBuf& buffer) {
    if (buffer.ErrorKind() != 0)
        return buffer.TakeResult();
    return TakeResult();
}

// --- type descriptions ------------------------------------------------------------------------

namespace {

// Reads one member: stop on an error, set the key, read.
template <class Read>
void MemberRead(JsonDomReader& reader, const char* key, Read&& read) {
    if (reader.HasError())
        return;
    reader.SetKey(key);
    read();
}

// The head of a type, member, method or parameter object: id, type GUID,
// flags and size.
template <class Info>
void ReadInfoHead(JsonDomReader& reader, Info& info) {
    std::uint8_t id = static_cast<std::uint8_t>(info.Id);
    MemberRead(reader, "Id", [&] {
        reader.ReadUInt8(id);
        info.Id = static_cast<TypeId>(id);
    });
    MemberRead(reader, "TypeGuid", [&] { reader.ReadGuid(info.TypeGuid); });
    MemberRead(reader, "Flags", [&] { reader.ReadUInt32(info.Flags); });
    MemberRead(reader, "Size", [&] { reader.ReadUInt32(info.Size); });
}

// Name, comment and type name of a member, method or parameter object.
template <class Info>
void ReadInfoNames(JsonDomReader& reader, Info& info) {
    MemberRead(reader, "Name", [&] { reader.ReadString(info.Name); });
    MemberRead(reader, "Comment", [&] { reader.ReadString(info.Comment); });
    MemberRead(reader, "TypeName", [&] { reader.ReadString(info.TypeName); });
}

}  // namespace

void JsonDomReader::ReadTypeList(std::vector<Cfg::Type>& list) {
    ReadList(list, [](JsonDomReader& r, Cfg::Type& t) { r.ReadType(t); });
}

void JsonDomReader::ReadType(Cfg::Type& t) {
    ReadInfoHead(*this, t);
    MemberRead(*this, "Name", [&] { ReadString(t.Name); });
    MemberRead(*this, "Comment", [&] { ReadString(t.Comment); });
    MemberRead(*this, "BaseTypeName", [&] { ReadString(t.BaseTypeName); });
    MemberRead(*this, "ArrayInfos", [&] { ReadArrayInfos(t.ArrayInfos); });
    MemberRead(*this, "EnumInfos", [&] { ReadEnumInfos(t.EnumInfos); });
    MemberRead(*this, "MemberInfos", [&] { ReadMemberInfos(t.MemberInfos); });
    MemberRead(*this, "MethodInfos", [&] { ReadMethodInfos(t.MethodInfos); });
    MemberRead(*this, "Properties", [&] { ReadProperties(t.Properties); });
}

void JsonDomReader::ReadArrayInfos(std::vector<Cfg::ArrayInfo>& list) {
    ReadList(list, [](JsonDomReader& r, Cfg::ArrayInfo& a) { r.ReadArrayInfo(a); });
}

void JsonDomReader::ReadArrayInfo(Cfg::ArrayInfo& a) {
    MemberRead(*this, "LBound", [&] { ReadInt32(a.LBound); });
    MemberRead(*this, "Elements", [&] { ReadUInt32(a.Elements); });
}

void JsonDomReader::ReadEnumInfos(std::vector<Cfg::EnumInfo>& list) {
    ReadList(list, [](JsonDomReader& r, Cfg::EnumInfo& e) { r.ReadEnumInfo(e); });
}

void JsonDomReader::ReadEnumInfo(Cfg::EnumInfo& e) {
    MemberRead(*this, "Name", [&] { ReadString(e.Name); });
    MemberRead(*this, "Value", [&] { ReadInt64(e.Value); });
    MemberRead(*this, "Comment", [&] { ReadString(e.Comment); });
    MemberRead(*this, "Properties", [&] { ReadProperties(e.Properties); });
}

void JsonDomReader::ReadMemberInfos(std::vector<Cfg::MemberInfo>& list) {
    ReadList(list, [](JsonDomReader& r, Cfg::MemberInfo& m) { r.ReadMemberInfo(m); });
}

void JsonDomReader::ReadMemberInfo(Cfg::MemberInfo& m) {
    ReadInfoHead(*this, m);
    MemberRead(*this, "Offset", [&] { ReadUInt32(m.Offset); });
    ReadInfoNames(*this, m);
    MemberRead(*this, "Properties", [&] { ReadProperties(m.Properties); });
}

void JsonDomReader::ReadMethodInfos(std::vector<Cfg::MethodInfo>& list) {
    ReadList(list, [](JsonDomReader& r, Cfg::MethodInfo& m) { r.ReadMethodInfo(m); });
}

void JsonDomReader::ReadMethodInfo(Cfg::MethodInfo& m) {
    ReadInfoHead(*this, m);
    MemberRead(*this, "AlignSize", [&] { ReadUInt32(m.AlignSize); });
    MemberRead(*this, "VTableIndex", [&] { ReadUInt32(m.VTableIndex); });
    ReadInfoNames(*this, m);
    MemberRead(*this, "ParamInfos", [&] { ReadParamInfos(m.ParamInfos); });
    MemberRead(*this, "Properties", [&] { ReadProperties(m.Properties); });
}

void JsonDomReader::ReadParamInfos(std::vector<Cfg::ParamInfo>& list) {
    ReadList(list, [](JsonDomReader& r, Cfg::ParamInfo& p) { r.ReadParamInfo(p); });
}

void JsonDomReader::ReadParamInfo(Cfg::ParamInfo& p) {
    ReadInfoHead(*this, p);
    MemberRead(*this, "AlignSize", [&] { ReadUInt32(p.AlignSize); });
    MemberRead(*this, "LengthIs", [&] { ReadUInt32(p.LengthIs); });
    ReadInfoNames(*this, p);
    MemberRead(*this, "Properties", [&] { ReadProperties(p.Properties); });
}

Result ReadJsonTypeList(std::vector<Cfg::Type>& list, JsonDomReader& reader, QvCppUtils::MemStreamBuf& buffer) {
    Result guarded;
    try {
        if (!reader.HasError()) {
            reader.SetKey("DataTypes");
            reader.ReadTypeList(list);
        }
    } catch (...) {
        guarded = ArchiveExceptionResult();
    }
    if (!guarded.IsOk()) {
        ModelLogResult(guarded);
        return guarded;
    }
    return reader.GetResult(buffer);
}

}  // namespace QvMeasSrv
