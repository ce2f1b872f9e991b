// AlyMqttJsonReader follows a stream whose data messages are JSON texts
// (topics under base + "/Json/Tx/"): each message holds one sample object or
// an array of them, with a time member and the values by symbol name, either
// in a "Values" object or flat. Values are written into a sample image laid
// out by the stream's symbol upload; members a message leaves out keep the
// previous message's bytes.
//
// The image never grows past what the symbols cover nor past the stream's
// sample size, and the symbol table
// is rebuilt (under the reader's lock) whenever a new upload arrives, so a
// value is never written through an entry of a replaced upload.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include <rapidjson/document.h>

#include "measlib/alymqtt/aly_mqtt_reader.h"
#include "measlib/alymqtt/mqtt_pull_readers.h"
#include "measlib/model/sample_json.h"
#include "measlib/model/type_resolvers.h"

namespace QvMeasSrv {

// The largest sample image a JSON stream may build, whatever its upload says.
inline constexpr std::uint32_t kMaxJsonSampleImage = 64u << 20;

class AlyMqttJsonReader : public AlyMqttReader, public ITypeResolver {
  public:
    AlyMqttJsonReader() = default;
    ~AlyMqttJsonReader() override;

    Result Init(const MqttConfig& settings, const std::string& timeKey = std::string());
    Result SetClient(std::shared_ptr<IMqttClient> client, const std::string& topic, bool connect,
                     const std::string& timeKey = std::string());
    const std::string& TimeKey() const noexcept { return timeKey_; }

    std::string DataTopic() const override { return base_ + kJsonDataSuffix; }
    std::string StatusTopic() const override { return base_ + kJsonStatusSuffix; }
    std::string SymbolsTopic() const override { return base_ + kJsonSymbolsSuffix; }
    std::string StreamDescriptionTopic() const override { return base_ + kJsonDescSuffix; }

    using ITypeResolver::Resolve;
    // The data types of the current upload (the reader's lock is held by
    // the conversions that ask).
    QvComRef<IQvMeasTypeEntry> Resolve(const char* name, std::uint32_t length, const GUID* typeGuid) override;

  protected:
    ResultOr<bool> DecodeData(const void* payload, std::int32_t length, const char* topic) override;
    void OnUploadReplaced() override;

    // Bytes taken from the converted image into the image handed to sinks.
    std::uint64_t ImageBytesCopied() const noexcept { return imageBytesCopied_; }

  private:
    struct SymbolSlot {
        const KpwSymbolEntry* entry = nullptr;
        std::uint32_t offset = 0;
    };
    // Converts one sample object into the image (lock held); false when it
    // is no sample. The time goes to `time`.
    Result ConvertSample(const rapidjson::Value& object, std::int64_t& time);

    // Brings image_ up to buffer_ (lock held): whole after a new layout,
    // else only the bytes written since the last sample.
    void SyncImage();

    std::vector<std::uint8_t> buffer_;
    // Byte ranges of buffer_ written since image_ was last brought up to it.
    std::vector<std::pair<std::uint32_t, std::uint32_t>> written_;
    // Counts layouts (uploads); image_ holds buffer_ of layout imageLayout_.
    std::uint64_t layout_ = 0;
    // The image handed to sinks, outside the lock; only the loop thread
    // touches it, so it is kept from sample to sample.
    std::vector<std::uint8_t> image_;
    std::uint64_t imageLayout_ = ~std::uint64_t{0};
    std::uint64_t imageBytesCopied_ = 0;
    SymbolJsonParser parser_;
    std::string timeKey_ = "Timestamp";
    rapidjson::Document document_;
    std::unordered_map<std::string, SymbolSlot> symbols_;
    UploadEntryArea typeArea_;
    std::uint32_t imageLimit_ = 0;
};

class MqttJsonPullReader final : public MqttPullReaderBase {
  public:
    explicit MqttJsonPullReader(std::shared_ptr<AlyMqttJsonReader> reader) : MqttPullReaderBase(std::move(reader)) {}
};

}  // namespace QvMeasSrv
