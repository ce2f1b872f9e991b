#include "measlib/model/json_write_archive.h"

#include <rapidjson/prettywriter.h>
#include <rapidjson/writer.h>

#include <string>

#include "measlib/foundation/error_conversions.h"
#include "measlib/foundation/stream_bufs.h"
#include "measlib/foundation/value_text.h"

namespace QvMeasSrv {

namespace {

constexpr std::int32_t kStreamOk = 0;
constexpr std::int32_t kStreamSyncFailed = 1;
constexpr std::int32_t kStreamPutFailed = 3;

// The writer engine's output stream over a stream buffer. A refused
// character or a failed sync is remembered, not thrown.
class StreamAdapter {
  public:
    using Ch = char;
    explicit StreamAdapter(std::streambuf* buffer) : buffer_(buffer) {}

    void Put(Ch c) {
        if (buffer_ == nullptr || buffer_->sputc(c) == std::char_traits<char>::eof())
            error_ = kStreamPutFailed;
    }
    void Flush() {
        if (buffer_ != nullptr && buffer_->pubsync() == -1)
            error_ = kStreamSyncFailed;
    }
    std::int32_t Error() const noexcept { return error_; }

    // Unused parts of the stream concept.
    Ch Peek() const { return '\0'; }
    Ch Take() { return '\0'; }
    std::size_t Tell() const { return 0; }
    Ch* PutBegin() { return nullptr; }
    std::size_t PutEnd(Ch*) { return 0; }

  private:
    std::streambuf* buffer_;
    std::int32_t error_ = kStreamOk;
};

}  // namespace

namespace Detail {

// The writer operations the archive needs, over a compact or an indenting
// rapidjson writer.
class JsonEngine {
  public:
    virtual ~JsonEngine() = default;
    virtual bool StartObject() = 0;
    virtual bool EndObject() = 0;
    virtual bool StartArray() = 0;
    virtual bool EndArray() = 0;
    virtual bool Key(std::string_view name) = 0;
    virtual bool String(std::string_view text) = 0;
    virtual bool Int(std::int32_t value) = 0;
    virtual bool Uint(std::uint32_t value) = 0;
    virtual bool Int64(std::int64_t value) = 0;
    virtual bool IsComplete() const = 0;
    StreamAdapter& Stream() noexcept { return stream_; }

  protected:
    explicit JsonEngine(std::streambuf* buffer) : stream_(buffer) {}
    StreamAdapter stream_;
};

namespace {

template <class Writer>
class Engine final : public JsonEngine {
  public:
    Engine(std::streambuf* buffer, const JsonWriteOptions& options) : JsonEngine(buffer), writer_(stream_) {
        writer_.SetMaxDecimalPlaces(options.maxDecimalPlaces);
        if constexpr (std::is_same_v<Writer, rapidjson::PrettyWriter<StreamAdapter>>) {
            const char c = options.indentChar;
            const bool usable = c == ' ' || c == '\t' || c == '\n' || c == '\r';
            writer_.SetIndent(usable ? c : ' ', options.indentCount);
            writer_.SetFormatOptions((options.formatOptions & 1) != 0 ? rapidjson::kFormatSingleLineArray
                                                                      : rapidjson::kFormatDefault);
        }
    }
    bool StartObject() override { return writer_.StartObject(); }
    bool EndObject() override { return writer_.EndObject(); }
    bool StartArray() override { return writer_.StartArray(); }
    bool EndArray() override { return writer_.EndArray(); }
    bool Key(std::string_view name) override {
        return writer_.Key(name.data(), static_cast<rapidjson::SizeType>(name.size()));
    }
    bool String(std::string_view text) override {
        return writer_.String(text.data(), static_cast<rapidjson::SizeType>(text.size()));
    }
    bool Int(std::int32_t value) override { return writer_.Int(value); }
    bool Uint(std::uint32_t value) override { return writer_.Uint(value); }
    bool Int64(std::int64_t value) override { return writer_.Int64(value); }
    bool IsComplete() const override { return writer_.IsComplete(); }

  private:
    Writer writer_;
};

}  // namespace
}  // namespace Detail

namespace {

constexpr std::int32_t kJsonWriteInvalidStream = 1;
constexpr std::int32_t kJsonWriteInternal = 3;
constexpr std::int32_t kJsonWriteOverflow = 4;
constexpr std::int32_t kJsonWriteUnderflow = 5;
constexpr std::int32_t kJsonWriteInvalidArgument = 6;

const char kJsonWriteNodeStackEmpty[] = "Node stack is empty.";

}  // namespace

std::string GuidText(const GUID& guid) {
    std::string text;
    if (!GuidToString(guid, text).IsOk())
        text = "00000000-0000-0000-0000-000000000000";
    return text;
}

JsonWriteArchive::JsonWriteArchive(std::streambuf* buffer, const JsonWriteOptions& options, std::int32_t version)
    : JsonWriteArchive(buffer, options, version, false) {}

JsonWriteArchive::JsonWriteArchive(std::streambuf* buffer, const JsonWriteOptions& options, std::int32_t version,
                                   bool pretty)
    : version_(version), options_(options) {
    if (pretty) {
        engine_ = std::make_unique<Detail::Engine<rapidjson::PrettyWriter<StreamAdapter>>>(buffer, options);
    } else {
        engine_ = std::make_unique<Detail::Engine<rapidjson::Writer<StreamAdapter>>>(buffer, options);
    }
    if (buffer == nullptr)
        Fail(kJsonWriteInvalidArgument, "Invalid stream buffer.");
    nodes_.push_back(Node{});
}

JsonWriteArchive::~JsonWriteArchive() {
    try {
        Finish(false);
    } catch (...) {
        // Closing is best effort; the holder reads the result before this.
    }
}

void JsonWriteArchive::Fail(std::int32_t kind, std::string message) {
    errorKind_ = kind;
    errorMessage_ = std::move(message);
}

Result JsonWriteArchive::TakeResult() {
    const std::int32_t kind = std::exchange(errorKind_, 0);
    const std::string message = std::move(errorMessage_);
    errorMessage_.clear();
    return Result::FromStreamErrorKind(static_cast<StreamErrorKind>(kind), message);
}

void JsonWriteArchive::CheckStream() {
    switch (engine_->Stream().Error()) {
        case kStreamOk: return;
        case kStreamPutFailed: Fail(kJsonWriteOverflow, "Failed to write characters to stream."); return;
        case 4: Fail(kJsonWriteUnderflow, "Failed to read characters from stream."); return;
        default: Fail(kJsonWriteInvalidStream, "Failed to operate on stream."); return;
    }
}

void JsonWriteArchive::AfterValue(bool accepted, const char* refusal, std::string_view text) {
    if (!accepted) {
        std::string message = refusal;
        if (message.back() == '\'') {
            message.append(text);
            message += "'.";
        }
        Fail(kJsonWriteInternal, std::move(message));
        return;
    }
    CheckStream();
}

void JsonWriteArchive::SyncWhenComplete() {
    if (engine_->IsComplete())
        engine_->Stream().Flush();
}

void JsonWriteArchive::SetKey(const char* name) {
    if (nodes_.empty()) {
        Fail(kJsonWriteInternal, kJsonWriteNodeStackEmpty);
        return;
    }
    nodes_.back().key = name != nullptr ? name : "";
}

void JsonWriteArchive::MarkArray() {
    if (nodes_.empty()) {
        Fail(kJsonWriteInternal, kJsonWriteNodeStackEmpty);
        return;
    }
    nodes_.back().state = 2;
}

void JsonWriteArchive::BeginValue(bool open) {
    if (nodes_.empty()) {
        Fail(kJsonWriteInternal, kJsonWriteNodeStackEmpty);
        return;
    }
    Node& top = nodes_.back();
    if (top.state == 0) {
        engine_->StartObject();
        top.state = 1;
    } else if (top.state == 2) {
        engine_->StartArray();
        top.state = 3;
    }
    if (top.state != 3) {
        std::string generated;
        std::string_view key;
        if (top.key != nullptr) {
            key = top.key;
        } else {
            generated = "Item" + std::to_string(top.counter++);
            key = generated;
        }
        if (!engine_->Key(key)) {
            Fail(kJsonWriteInternal, "Failed to write key '" + std::string(key) + "'.");
        } else {
            CheckStream();
        }
    }
    if (open)
        nodes_.push_back(Node{});
}

void JsonWriteArchive::EndNode(bool close) {
    if (nodes_.empty()) {
        Fail(kJsonWriteInternal, kJsonWriteNodeStackEmpty);
        return;
    }
    if (!close)
        return;
    switch (nodes_.back().state) {
        case 0:
            engine_->StartObject();
            engine_->EndObject();
            break;
        case 1: engine_->EndObject(); break;
        case 2:
            engine_->StartArray();
            engine_->EndArray();
            break;
        default: engine_->EndArray(); break;
    }
    SyncWhenComplete();
    nodes_.pop_back();
}

void JsonWriteArchive::Finish(bool check) {
    if (errorKind_ != 0)
        return;
    if (check) {
        if (nodes_.empty()) {
            Fail(kJsonWriteInternal, kJsonWriteNodeStackEmpty);
            return;
        }
        if (nodes_.size() > 1) {
            Fail(kJsonWriteInternal, "Node stack contains more than one element.");
            return;
        }
    }
    if (!nodes_.empty()) {
        if (nodes_.front().state == 1) {
            engine_->EndObject();
        } else if (nodes_.front().state == 3) {
            engine_->EndArray();
        }
        SyncWhenComplete();
    }
    nodes_.clear();
}

// --- values and members -----------------------------------------------------------------------

void JsonWriteArchive::WriteString(std::string_view text) {
    AfterValue(engine_->String(text), "Failed to write string value '", text);
}
void JsonWriteArchive::WriteInt32(std::int32_t value) { AfterValue(engine_->Int(value), "Failed to write int."); }
void JsonWriteArchive::WriteUInt32(std::uint32_t value) {
    AfterValue(engine_->Uint(value), "Failed to write unsigned int.");
}
void JsonWriteArchive::WriteUInt16(std::uint16_t value) {
    AfterValue(engine_->Uint(value), "Failed to write unsigned short.");
}
void JsonWriteArchive::WriteUInt8(std::uint8_t value) {
    AfterValue(engine_->Uint(value), "Failed to write unsigned char.");
}
void JsonWriteArchive::WriteInt64(std::int64_t value) { AfterValue(engine_->Int64(value), "Failed to write long."); }
void JsonWriteArchive::WriteGuid(const GUID& guid) { WriteString(GuidText(guid)); }

template <class Value>
void JsonWriteArchive::Member(const char* name, Value&& write) {
    if (errorKind_ != 0)
        return;
    if (nodes_.empty()) {
        Fail(kJsonWriteInternal, kJsonWriteNodeStackEmpty);
        return;
    }
    SetKey(name);
    BeginValue(false);
    write();
    if (nodes_.empty())
        Fail(kJsonWriteInternal, kJsonWriteNodeStackEmpty);
}

void JsonWriteArchive::WriteStringMember(const char* name, std::string_view text) {
    Member(name, [&] { WriteString(text); });
}
void JsonWriteArchive::WriteInt32Member(const char* name, std::int32_t value) {
    Member(name, [&] { WriteInt32(value); });
}
void JsonWriteArchive::WriteUInt32Member(const char* name, std::uint32_t value) {
    Member(name, [&] { WriteUInt32(value); });
}
void JsonWriteArchive::WriteUInt16Member(const char* name, std::uint16_t value) {
    Member(name, [&] { WriteUInt16(value); });
}
void JsonWriteArchive::WriteUInt8Member(const char* name, std::uint8_t value) {
    Member(name, [&] { WriteUInt8(value); });
}
void JsonWriteArchive::WriteInt64Member(const char* name, std::int64_t value) {
    Member(name, [&] { WriteInt64(value); });
}

void JsonWriteArchive::WritePropertiesMember(const Cfg::PropertyList& properties) {
    MarkArray();
    for (const Cfg::Property& p : properties) {
        if (errorKind_ != 0)
            break;
        BeginValue(true);
        WriteStringMember("Name", p.Name);
        WriteStringMember("Value", p.Value);
        EndNode(true);
    }
}

// --- type descriptions ----------------------------------------------------------------------------

// A named list member: the member opened as an array, one element per
// entry, closed again (also after an error inside).
template <class Element, class Write>
void JsonWriteArchive::List(const char* name, const std::vector<Element>& list, Write&& write) {
    if (errorKind_ != 0)
        return;
    SetKey(name);
    BeginValue(true);
    MarkArray();
    for (const Element& element : list) {
        if (errorKind_ != 0)
            break;
        BeginValue(true);
        write(element);
        EndNode(true);
    }
    EndNode(true);
}

void JsonWriteArchive::WriteArrayInfos(const std::vector<Cfg::ArrayInfo>& infos) {
    MarkArray();
    for (const Cfg::ArrayInfo& info : infos) {
        if (errorKind_ != 0)
            break;
        BeginValue(true);
        WriteInt32Member("LBound", info.LBound);
        WriteUInt32Member("Elements", info.Elements);
        EndNode(true);
    }
}

// The head of a type, member, method or parameter object: id, type GUID,
// flags and size.
template <class Info>
void JsonWriteArchive::WriteInfoHead(const Info& info) {
    WriteUInt8Member("Id", static_cast<std::uint8_t>(info.Id));
    Member("TypeGuid", [&] { WriteGuid(info.TypeGuid); });
    WriteUInt32Member("Flags", info.Flags);
    WriteUInt32Member("Size", info.Size);
}

// Name, comment and type name of a member, method or parameter object.
template <class Info>
void JsonWriteArchive::WriteInfoNames(const Info& info) {
    WriteStringMember("Name", info.Name);
    WriteStringMember("Comment", info.Comment);
    WriteStringMember("TypeName", info.TypeName);
}

void JsonWriteArchive::WriteType(const Cfg::Type& type) {
    WriteInfoHead(type);
    WriteStringMember("Name", type.Name);
    WriteStringMember("Comment", type.Comment);
    WriteStringMember("BaseTypeName", type.BaseTypeName);
    if (errorKind_ == 0) {
        SetKey("ArrayInfos");
        BeginValue(true);
        WriteArrayInfos(type.ArrayInfos);
        EndNode(true);
    }
    List("EnumInfos", type.EnumInfos, [&](const Cfg::EnumInfo& e) { WriteEnumInfo(e); });
    List("MemberInfos", type.MemberInfos, [&](const Cfg::MemberInfo& m) { WriteMemberInfo(m); });
    List("MethodInfos", type.MethodInfos, [&](const Cfg::MethodInfo& m) { WriteMethodInfo(m); });
    if (errorKind_ == 0) {
        SetKey("Properties");
        BeginValue(true);
        WritePropertiesMember(type.Properties);
        EndNode(true);
    }
}

namespace {

template <class Archive>
void PropertiesMember(Archive& archive, const Cfg::PropertyList& properties) {
    if (archive.HasError())
        return;
    archive.SetKey("Properties");
    archive.BeginValue(true);
    archive.WritePropertiesMember(properties);
    archive.EndNode(true);
}

}  // namespace

void JsonWriteArchive::WriteEnumInfo(const Cfg::EnumInfo& info) {
    WriteStringMember("Name", info.Name);
    WriteInt64Member("Value", info.Value);
    WriteStringMember("Comment", info.Comment);
    PropertiesMember(*this, info.Properties);
}

void JsonWriteArchive::WriteMemberInfo(const Cfg::MemberInfo& info) {
    WriteInfoHead(info);
    WriteUInt32Member("Offset", info.Offset);
    WriteInfoNames(info);
    PropertiesMember(*this, info.Properties);
}

void JsonWriteArchive::WriteMethodInfo(const Cfg::MethodInfo& info) {
    WriteInfoHead(info);
    WriteUInt32Member("AlignSize", info.AlignSize);
    WriteUInt32Member("VTableIndex", info.VTableIndex);
    WriteInfoNames(info);
    List("ParamInfos", info.ParamInfos, [&](const Cfg::ParamInfo& p) { WriteParamInfo(p); });
    PropertiesMember(*this, info.Properties);
}

void JsonWriteArchive::WriteParamInfo(const Cfg::ParamInfo& info) {
    WriteInfoHead(info);
    WriteUInt32Member("AlignSize", info.AlignSize);
    WriteUInt32Member("LengthIs", info.LengthIs);
    WriteInfoNames(info);
    PropertiesMember(*this, info.Properties);
}

void JsonWriteArchive::WriteTypeElements(const std::vector<Cfg::Type>& types) {
    MarkArray();
    for (const Cfg::Type& type : types) {
        if (errorKind_ != 0)
            break;
        BeginValue(true);
        WriteType(type);
        EndNode(true);
    }
}

void JsonWriteArchive::WriteTypeList(const std::vector<Cfg::Type>& types) {
    if (errorKind_ != 0)
        return;
    SetKey("DataTypes");
    BeginValue(true);
    WriteTypeElements(types);
    EndNode(true);
}

Result TakeWriteResult(QvCppUtils::VecStreamBuf& buffer, JsonWriteArchive& archive) {
    if (buffer.ErrorKind() != 0)
        return buffer.TakeResult();
    return archive.TakeResult();
}

}  // namespace QvMeasSrv
