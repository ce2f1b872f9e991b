// The graph document: {"version": "1.0", "nodes": [...]}, nodes in creation
// order, every input named by the "id" of an earlier node.
#include <rapidjson/document.h>
#include <rapidjson/reader.h>

#include <string>
#include <unordered_map>
#include <vector>

#include "measlib/foundation/error_codes.h"
#include "measlib/model/json_writer.h"
#include "measlib/sequences/seq_graph.h"

namespace QvMeasSrv {

namespace {

// A graph document needs three levels; anything far deeper is refused while
// parsing, before it costs stack or memory.
constexpr std::uint32_t kMaxGraphDepth = 64;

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
    bool StartObject() { return ++depth_ <= kMaxGraphDepth && d_.StartObject(); }
    bool EndObject(rapidjson::SizeType n) {
        --depth_;
        return d_.EndObject(n);
    }
    bool StartArray() { return ++depth_ <= kMaxGraphDepth && d_.StartArray(); }
    bool EndArray(rapidjson::SizeType n) {
        --depth_;
        return d_.EndArray(n);
    }

  private:
    rapidjson::Document& d_;
    std::uint32_t depth_ = 0;
};

Result GraphJsonInvalid(const std::string& message) {
    return Result::FromCodeString(ErrorCode::InvalidFormat, message, QV_HERE);
}

bool IsSource(std::uint32_t kind) { return kind <= static_cast<std::uint32_t>(SeqNodeKind::SourceStorageProvider); }

bool IsMultiInput(std::uint32_t kind) {
    return kind == static_cast<std::uint32_t>(SeqNodeKind::Align) ||
           kind == static_cast<std::uint32_t>(SeqNodeKind::Join);
}

bool WritesFormat(std::uint32_t kind) {
    return kind == static_cast<std::uint32_t>(SeqNodeKind::SourceFile) ||
           kind == static_cast<std::uint32_t>(SeqNodeKind::SourceMqtt) ||
           kind == static_cast<std::uint32_t>(SeqNodeKind::SinkFile) ||
           kind == static_cast<std::uint32_t>(SeqNodeKind::SinkMqtt);
}

// Drops the creation reference of every node built so far.
struct CreatedNodes {
    std::vector<SeqNode*> nodes;
    ~CreatedNodes() {
        for (SeqNode* node : nodes)
            SeqNodeRelease(node);
    }
};

}  // namespace

ResultOr<SeqNode*> SeqGraphFromJson(const char* text) {
    if (text == nullptr)
        return Result::FromCodeText(ErrorCode::InvalidParameter, "SeqFromJson: null argument.", QV_HERE);
    rapidjson::Document document;
    rapidjson::Reader reader;
    auto generator = [&](rapidjson::Document& target) {
        DepthLimitedHandler handler(target);
        rapidjson::StringStream stream(text);
        reader.Parse<rapidjson::kParseIterativeFlag>(stream, handler);
        return !reader.HasParseError();
    };
    document.Populate(generator);
    if (reader.HasParseError() || !document.IsObject())
        return GraphJsonInvalid("SeqFromJson: invalid JSON.");
    const auto nodesMember = document.FindMember("nodes");
    if (nodesMember == document.MemberEnd() || !nodesMember->value.IsArray())
        return GraphJsonInvalid("SeqFromJson: missing 'nodes' array.");
    const rapidjson::Value& nodes = nodesMember->value;
    if (nodes.Size() > kSeqMaxJsonNodes)
        return GraphJsonInvalid("SeqFromJson: node count exceeds limit.");
    if (nodes.Empty())
        return GraphJsonInvalid("SeqFromJson: empty graph.");

    std::unordered_map<std::string, SeqNode*> ids;
    CreatedNodes created;
    created.nodes.reserve(nodes.Size());
    for (const rapidjson::Value& element : nodes.GetArray()) {
        if (!element.IsObject())
            return GraphJsonInvalid("SeqFromJson: node missing 'id' or 'type'.");
        const auto idMember = element.FindMember("id");
        const auto typeMember = element.FindMember("type");
        if (idMember == element.MemberEnd() || typeMember == element.MemberEnd())
            return GraphJsonInvalid("SeqFromJson: node missing 'id' or 'type'.");
        if (!idMember->value.IsString() || !typeMember->value.IsString())
            return GraphJsonInvalid("SeqFromJson: node 'id' and 'type' must be strings.");
        std::string id(idMember->value.GetString(), idMember->value.GetStringLength());
        const std::string type(typeMember->value.GetString(), typeMember->value.GetStringLength());
        std::uint32_t kind = 0;
        if (!SeqNodeKindFromText(type, kind))
            return Result::FromCodeString(ErrorCode::NotFound, "SeqFromJson: unknown node type: " + type, QV_HERE);

        std::vector<SeqNode*> inputs;
        const auto inputsMember = element.FindMember("inputs");
        if (inputsMember != element.MemberEnd() && inputsMember->value.IsArray()) {
            for (const rapidjson::Value& ref : inputsMember->value.GetArray()) {
                if (!ref.IsString())
                    return GraphJsonInvalid("SeqFromJson: input ref not a string.");
                const std::string name(ref.GetString(), ref.GetStringLength());
                const auto found = ids.find(name);
                if (found == ids.end())
                    return GraphJsonInvalid("SeqFromJson: unresolved input ref: " + name);
                inputs.push_back(found->second);
            }
        }

        const auto paramsMember = element.FindMember("params");
        const bool hasParams = paramsMember != element.MemberEnd() && paramsMember->value.IsString();
        if (IsSource(kind)) {
            if (!inputs.empty())
                return GraphJsonInvalid("SeqFromJson: source node must not have inputs.");
            if (!hasParams || paramsMember->value.GetStringLength() == 0)
                return GraphJsonInvalid("SeqFromJson: source node requires 'params': " + id);
        } else if (inputs.empty()) {
            return GraphJsonInvalid("SeqFromJson: operation node requires inputs: " + id);
        } else if (IsMultiInput(kind)) {
            if (inputs.size() < 2)
                return GraphJsonInvalid("SeqFromJson: multi-input operation requires at least 2 inputs: " + id);
        } else if (inputs.size() > 1) {
            return GraphJsonInvalid("SeqFromJson: unary operation requires exactly 1 input: " + id);
        }

        std::string params;
        if (hasParams)
            params.assign(paramsMember->value.GetString(), paramsMember->value.GetStringLength());
        std::string paramsAux;
        const auto auxMember = element.FindMember("paramsAux");
        if (auxMember != element.MemberEnd() && auxMember->value.IsString())
            paramsAux.assign(auxMember->value.GetString(), auxMember->value.GetStringLength());
        std::int32_t format = 0;
        const auto formatMember = element.FindMember("format");
        if (formatMember != element.MemberEnd() && formatMember->value.IsUint())
            format = static_cast<std::int32_t>(formatMember->value.GetUint());

        SeqNode* node = SeqNodeCreate(kind, inputs, params.c_str(), paramsAux.c_str(), format);
        if (node == nullptr)
            return Result::FromCodeText(ErrorCode::OutOfMemory, "SeqFromJson: allocation failed.", QV_HERE);
        created.nodes.push_back(node);
        ids[std::move(id)] = node;
    }
    // The last node goes to the caller; the others live on through the
    // references of the nodes that use them.
    SeqNode* result = created.nodes.back();
    created.nodes.pop_back();
    return result;
}

ResultOr<std::string> SeqGraphToJson(const SeqNode* node) {
    if (node == nullptr)
        return Result::FromCodeText(ErrorCode::InvalidParameter, "SeqToJson: null argument.", QV_HERE);
    const std::vector<const SeqNode*> order = CollectSeqNodes(node);
    std::unordered_map<const SeqNode*, std::size_t> positions;
    for (std::size_t i = 0; i < order.size(); ++i)
        positions.emplace(order[i], i);

    JsonSaxWriter writer;
    auto write = [&]() -> Result {
        QV_TRY(writer.StartObject());
        QV_TRY(writer.AddString("version", "1.0"));
        QV_TRY(writer.Key("nodes"));
        QV_TRY(writer.StartArray());
        for (std::size_t i = 0; i < order.size(); ++i) {
            const SeqNode& n = *order[i];
            QV_TRY(writer.StartObject());
            QV_TRY(writer.AddString("id", ("n" + std::to_string(i)).c_str()));
            QV_TRY(writer.AddString("type", SeqNodeTypeText(n.kind)));
            bool anyInput = false;
            for (const SeqNode* input : n.inputs)
                anyInput = anyInput || input != nullptr;
            if (anyInput) {
                QV_TRY(writer.Key("inputs"));
                QV_TRY(writer.StartArray());
                // A null entry (possible through the align and join
                // constructors) is left out.
                for (const SeqNode* input : n.inputs) {
                    if (input != nullptr)
                        QV_TRY(writer.String(("n" + std::to_string(positions.at(input))).c_str()));
                }
                QV_TRY(writer.EndArray());
            }
            if (!n.params.empty())
                QV_TRY(writer.AddString("params", n.params.data(), static_cast<std::uint32_t>(n.params.size())));
            if (!n.paramsAux.empty())
                QV_TRY(
                    writer.AddString("paramsAux", n.paramsAux.data(), static_cast<std::uint32_t>(n.paramsAux.size())));
            if (WritesFormat(n.kind))
                QV_TRY(writer.AddInt("format", n.format));
            QV_TRY(writer.EndObject());
        }
        QV_TRY(writer.EndArray());
        return writer.EndObject();
    };
    Result written = write();
    if (!written.IsOk())
        return Result::AddContext(std::move(written), "SeqToJson: serialization failed.", QV_HERE);
    std::string text;
    text.swap(writer.GetJson());
    return text;
}

}  // namespace QvMeasSrv
