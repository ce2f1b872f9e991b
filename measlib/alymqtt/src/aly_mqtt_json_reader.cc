#include "measlib/foundation/json_numbers.h"
#include "measlib/alymqtt/aly_mqtt_json_reader.h"

#include <string_view>
#include <string>
#include <algorithm>
#include <cstring>

#include <rapidjson/error/en.h>

#include "measlib/foundation/file_name_time.h"
#include "measlib/stream/dataset_samples.h"

namespace QvMeasSrv {

namespace {

constexpr std::uint32_t kCorrupt = 0x8007;

Result Corrupt(const char* text) { return Result::FromCodeText(kCorrupt, text); }

}  // namespace

AlyMqttJsonReader::~AlyMqttJsonReader() { Shutdown(); }

Result AlyMqttJsonReader::Init(const MqttConfig& settings, const std::string& timeKey) {
    if (!timeKey.empty())
        timeKey_ = timeKey;
    return AlyMqttReader::Init(settings);
}

Result AlyMqttJsonReader::SetClient(std::shared_ptr<IMqttClient> client, const std::string& topic, bool connect,
                                    const std::string& timeKey) {
    if (!timeKey.empty())
        timeKey_ = timeKey;
    return AlyMqttReader::SetClient(std::move(client), topic, connect);
}

void AlyMqttJsonReader::OnUploadReplaced() {
    symbols_.clear();
    typeArea_ = UploadEntryArea();
    imageLimit_ = 0;
    if (!upload_.HasData()) {
        buffer_.clear();
        written_.clear();
        ++layout_;
        return;
    }
    typeArea_ = upload_.DatatypeArea();
    // The image a message may fill: what the symbols cover, cut to the
    // stream's sample size when the description gives a smaller one, and
    // never more than the fixed ceiling. JSON values only ever land in
    // symbol bytes, so a declared size past the last symbol adds nothing
    // but zeros; taken as it stands it would let a few bytes of message
    // hand sinks images of any declared size.
    std::uint64_t covered = 0;
    const UploadEntryArea area = upload_.SymbolArea();
    UploadAreaWalker walker(area);
    std::vector<SymbolSlot> slots;
    for (std::uint32_t left = upload_.Header()->symbolCount; left > 0; --left) {
        const std::uint8_t* raw = walker.Next();
        if (raw == nullptr)
            break;
        std::uint32_t length = 0;
        std::memcpy(&length, raw, sizeof(length));
        const auto* entry = reinterpret_cast<const KpwSymbolEntry*>(raw);
        SymbolEntryLayout layout;
        if (length < sizeof(KpwSymbolEntry) || !LayoutSymbolEntry(entry, layout))
            continue;
        std::uint32_t offset = entry->indexOffset & 0xFFFFFF;
        if ((entry->indexOffset & 0x40000000u) != 0)
            offset /= 8;
        covered = std::max<std::uint64_t>(covered, std::uint64_t{offset} + entry->size);
        const std::string name(EntryText(raw, layout.name, entry->nameLength));
        symbols_[name] = SymbolSlot{entry, offset};
    }
    std::uint64_t limit = covered;
    if (desc_.dataSize > 0)
        limit = std::min<std::uint64_t>(limit, static_cast<std::uint64_t>(desc_.dataSize));
    imageLimit_ = static_cast<std::uint32_t>(std::min<std::uint64_t>(limit, kMaxJsonSampleImage));
    // A new layout starts from a zeroed image.
    buffer_.assign(imageLimit_, 0);
    written_.clear();
    ++layout_;
    // Symbols that do not fit the image are not written.
    for (auto it = symbols_.begin(); it != symbols_.end();) {
        if (std::uint64_t{it->second.offset} + it->second.entry->size > imageLimit_)
            it = symbols_.erase(it);
        else
            ++it;
    }
}

QvComRef<IQvMeasTypeEntry> AlyMqttJsonReader::Resolve(const char* name, std::uint32_t length, const GUID*) {
    if (name == nullptr || length == 0 || typeArea_.IsEmpty())
        return QvComRef<IQvMeasTypeEntry>();
    UploadTypeResolver resolver(&typeArea_);
    return resolver.Resolve(name, length, nullptr);
}

Result AlyMqttJsonReader::ConvertSample(const rapidjson::Value& object, std::int64_t& time) {
    const rapidjson::Value* values = &object;
    const auto found = object.FindMember("Values");
    if (found != object.MemberEnd()) {
        if (!found->value.IsObject())
            return Corrupt("Quivane json sample contains no 'Values' json object.");
        values = &found->value;
    } else if (object.HasMember("MetaData")) {
        return Corrupt("Quivane json sample contains no 'Values' json object.");
    }
    const auto timeMember =
        object.FindMember(rapidjson::Value(timeKey_.c_str(), static_cast<rapidjson::SizeType>(timeKey_.size())));
    if (timeMember == object.MemberEnd())
        return Result::FromCodeString(kCorrupt, "Json key '" + timeKey_ + "' could not be found.");
    for (auto m = values->MemberBegin(); m != values->MemberEnd(); ++m) {
        const auto slot = symbols_.find(std::string(m->name.GetString(), m->name.GetStringLength()));
        if (slot == symbols_.end())
            continue;
        // Entries lie unaligned in the upload: the size is read by value.
        const std::uint32_t size = slot->second.entry->size;
        const std::uint64_t end = std::uint64_t{slot->second.offset} + size;
        if (buffer_.size() < end) {
            buffer_.resize(static_cast<std::size_t>(end), 0);
            ++layout_;
        }
        // A value that does not convert leaves the previous bytes. The
        // parser writes only inside the symbol's bytes.
        (void)parser_.ReadValue(m->value, slot->second.entry, buffer_.data(),
                                static_cast<std::uint32_t>(buffer_.size()), this, slot->second.offset);
        written_.emplace_back(slot->second.offset, size);
    }
    time = 0;
    if (timeMember->value.IsString() && timeMember->value.GetStringLength() > 0) {
        auto parsed = ParseIso8601ToDcTime(timeMember->value.GetString(), timeMember->value.GetStringLength());
        if (parsed.IsOk())
            time = parsed.Value();
    }
    return Result();
}

void AlyMqttJsonReader::SyncImage() {
    // Copying the whole image per sample would let a few bytes of message
    // cost a full (up to kMaxJsonSampleImage) copy per array element.
    if (imageLayout_ != layout_ || image_.size() != buffer_.size()) {
        image_ = buffer_;
        imageBytesCopied_ += buffer_.size();
        imageLayout_ = layout_;
    } else {
        for (const auto& [offset, size] : written_) {
            std::memcpy(image_.data() + offset, buffer_.data() + offset, size);
            imageBytesCopied_ += size;
        }
    }
    written_.clear();
}

ResultOr<bool> AlyMqttJsonReader::DecodeData(const void* payload, std::int32_t length, const char*) {
    const char* text = static_cast<const char*>(payload);
    std::size_t size = static_cast<std::size_t>(length);
    for (const unsigned char bom : {0xEF, 0xBB, 0xBF}) {
        if (size > 0 && static_cast<unsigned char>(*text) == bom) {
            ++text;
            --size;
        }
    }
    // The document is touched only here, on the loop thread. Iterative
    // parsing: nesting depth costs heap, not stack.
    std::string exactScratch;
    const std::string_view exactText = JsonTextForExactNumbers(text, size, exactScratch);
    document_.Parse<rapidjson::kParseIterativeFlag | rapidjson::kParseFullPrecisionFlag>(exactText.data(),
                                                                                         exactText.size());

    if (document_.HasParseError()) {
        const rapidjson::ParseErrorCode code = document_.GetParseError();
        const bool known = code >= 1 && code <= 17;
        return Result::FromCodeText(kCorrupt, known ? rapidjson::GetParseError_En(code) : "Unknown error.");
    }
    // One sample at a time: converted under the lock (the symbol table
    // follows the upload), taken into image_, and handed to the sink
    // without it, so memory stays at one image whatever the message holds.
    auto deliver = [&](const rapidjson::Value& object) -> ResultOr<bool> {
        std::int64_t time = 0;
        IDataSink* sink = nullptr;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            QV_TRY(ConvertSample(object, time));
            sink = sink_;
            SyncImage();
        }
        if (sink == nullptr)
            return false;
        // An empty sample would read as the end of the stream.
        if (image_.empty())
            return true;
        MemSample sample(image_, time);
        return DeliverSample(sample, *sink);
    };
    if (document_.IsObject())
        return deliver(document_);
    if (!document_.IsArray())
        return Corrupt("Invalid json document.");
    for (const auto& element : document_.GetArray()) {
        if (!element.IsObject())
            return Corrupt("Json array element is not an object.");
        QV_TRY_ASSIGN(const bool go, deliver(element));
        if (!go)
            return false;
    }
    return true;
}

}  // namespace QvMeasSrv
