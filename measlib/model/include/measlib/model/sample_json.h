// Typed samples as JSON: the value of one symbol, held in the bytes of a
// sample image, written as JSON (SymbolJsonWriter) and read back from JSON
// into the image (SymbolJsonParser), following the symbol's data type; and
// the attributes of a symbol and its type as one JSON object.
//
// Value forms: arrays as JSON arrays per dimension (outermost first),
// structures as objects of their members in type order, the built-in GUID
// type as its 36-character text, scalars by their KPW data type (integers as
// numbers, REAL and LREAL as numbers with NaN and infinities as null, DT as
// an ISO 8601 text of seconds, DCTIME and FILETIME as ISO 8601 texts in UTC,
// strings as UTF-8 texts, opaque data as Base64).
//
// Both classes resolve type names through a given resolver, or through the
// global type catalogue when none is given. An instance is used by one
// thread at a time.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <rapidjson/document.h>

#include "measlib/foundation/guid.h"
#include "measlib/foundation/result.h"
#include "measlib/model/com_ref.h"
#include "measlib/model/config_records.h"
#include "measlib/model/json_writer.h"
#include "measlib/model/kpw_entries.h"
#include "measlib/model/symbol_entry.h"
#include "measlib/model/type_resolvers.h"

namespace QvMeasSrv {

// Types nest at most this deep in a sample (members and array elements).
inline constexpr std::uint32_t kMaxSampleJsonDepth = 64;

class SymbolJsonWriter : public DefaultTypeResolver {
  public:
    // Writes the symbol's name as key and its value into the object the
    // caller has open. With `previous` (the symbol's bytes in the previous
    // sample) nothing is written when the bytes are equal, and members whose
    // bytes are equal are left out.
    Result WriteValue(JsonSaxWriter& writer, const KpwSymbolEntry* symbol, const void* data, std::uint32_t dataSize,
                      ITypeResolver* resolver = nullptr, const void* previous = nullptr);
    Result WriteValue(JsonSaxWriter& writer, const Cfg::Symbol& symbol, const void* data, std::uint32_t dataSize,
                      ITypeResolver* resolver = nullptr, const void* previous = nullptr);
    Result WriteValue(JsonSaxWriter& writer, IQvMeasSymbolEntry* symbol, const void* data, std::uint32_t dataSize,
                      ITypeResolver* resolver = nullptr, const void* previous = nullptr);

    // A whole document {"name": value} appended to `json`; on failure the
    // partial text stays in it.
    Result ValueToJson(std::string& json, const KpwSymbolEntry* symbol, const void* data, std::uint32_t dataSize,
                       ITypeResolver* resolver = nullptr, const void* previous = nullptr);
    Result ValueToJson(std::string& json, const Cfg::Symbol& symbol, const void* data, std::uint32_t dataSize,
                       ITypeResolver* resolver = nullptr, const void* previous = nullptr);
    Result ValueToJson(std::string& json, IQvMeasSymbolEntry* symbol, const void* data, std::uint32_t dataSize,
                       ITypeResolver* resolver = nullptr, const void* previous = nullptr);

    // The value of type `type` at `offset` (`size` bytes) of the data.
    Result WriteTypedValue(JsonSaxWriter& writer, IQvMeasTypeEntry* type, const void* data, std::uint32_t dataSize,
                           std::uint32_t offset, std::uint32_t size, std::uint32_t dimension, const void* previous,
                           ITypeResolver* resolver = nullptr);
    // One scalar by its KPW data type: true when written, false when the
    // data type is none of the scalars.
    ResultOr<bool> WriteKpwValue(JsonSaxWriter& writer, const void* value, std::uint32_t kpwType, std::uint32_t size,
                                 const GUID& typeGuid);

    // The attributes of the symbol and of its type (reserved names and empty
    // names left out) as the member "name": {...} of the caller's object;
    // nothing when there are none.
    Result WriteAttributes(JsonSaxWriter& writer, const KpwSymbolEntry* symbol, ITypeResolver* resolver = nullptr);
    Result WriteAttributes(JsonSaxWriter& writer, const Cfg::Symbol& symbol, ITypeResolver* resolver = nullptr);
    Result WriteAttributes(JsonSaxWriter& writer, IQvMeasSymbolEntry* symbol, ITypeResolver* resolver = nullptr);
    // {"name": {...}} appended to `json` ({} when there are no attributes).
    Result AttributesToJson(std::string& json, const KpwSymbolEntry* symbol, ITypeResolver* resolver = nullptr);
    Result AttributesToJson(std::string& json, const Cfg::Symbol& symbol, ITypeResolver* resolver = nullptr);
    Result AttributesToJson(std::string& json, IQvMeasSymbolEntry* symbol, ITypeResolver* resolver = nullptr);
    // The attribute object alone in `json` (replaced); empty when there are no
    // attributes, and after a failure.
    Result AttributeObjectToJson(std::string& json, const KpwSymbolEntry* symbol, ITypeResolver* resolver = nullptr);
    Result AttributeObjectToJson(std::string& json, IQvMeasSymbolEntry* symbol, ITypeResolver* resolver = nullptr);
    Result WriteAttributeObject(JsonSaxWriter& writer, const KpwSymbolEntry* symbol, IQvMeasTypeEntry* type,
                                bool withKey);

  private:
    // What the writer keeps of a basic type the catalogue gave for a name
    // (whose layout the name fixes), so that a stream of samples does not
    // ask the catalogue for every value.
    struct ScalarFacts {
        bool scalar = false;
        std::uint8_t plainNumber = 0;  // a number kind written without a text form (0: none)
        std::uint32_t kpwType = 0;
        std::uint32_t byteSize = 0;
        GUID guid{};
    };
    struct CachedType {
        std::string name;
        QvComRef<IQvMeasTypeEntry> type;
        ScalarFacts facts;
    };
    // The type of a name: through the resolver, or the global catalogue (the
    // answer held by `holder` unless it is kept). `cached` is set for kept
    // types.
    IQvMeasTypeEntry* ResolveName(std::string_view name, ITypeResolver* resolver, QvComRef<IQvMeasTypeEntry>& holder,
                                  const CachedType** cached = nullptr);

    std::vector<CachedType> types_;
    std::string wide_;  // UTF-8 text of the last wide string
};

// The offset argument that takes the byte part of the symbol's own position.
inline constexpr std::uint32_t kSymbolOwnOffset = 0xFFFFFFFFu;

class SymbolJsonParser : public DefaultTypeResolver {
  public:
    // Reads the symbol's value from the JSON value into `output` at `offset`
    // (kSymbolOwnOffset: the symbol's own byte offset). With `previous` (an
    // image of the same layout) values the JSON leaves out or sets to null
    // take the previous bytes. A failing array or structure leaves the image
    // unchanged.
    Result ReadValue(const rapidjson::Value& json, const KpwSymbolEntry* symbol, void* output, std::uint32_t outputSize,
                     ITypeResolver* resolver = nullptr, std::uint32_t offset = kSymbolOwnOffset,
                     const void* previous = nullptr);
    Result ReadValue(const rapidjson::Value& json, const Cfg::Symbol& symbol, void* output, std::uint32_t outputSize,
                     ITypeResolver* resolver = nullptr, std::uint32_t offset = kSymbolOwnOffset,
                     const void* previous = nullptr);
    Result ReadValue(const rapidjson::Value& json, IQvMeasSymbolEntry* symbol, void* output, std::uint32_t outputSize,
                     ITypeResolver* resolver = nullptr, std::uint32_t offset = kSymbolOwnOffset,
                     const void* previous = nullptr);

    // Parses a JSON document for one symbol: an array for an array symbol, or
    // an object holding the symbol's name as member.
    Result ParseValue(const char* json, std::size_t length, const KpwSymbolEntry* symbol, void* output,
                      std::uint32_t outputSize, ITypeResolver* resolver = nullptr,
                      std::uint32_t offset = kSymbolOwnOffset, const void* previous = nullptr);
    Result ParseValue(const char* json, std::size_t length, const Cfg::Symbol& symbol, void* output,
                      std::uint32_t outputSize, ITypeResolver* resolver = nullptr,
                      std::uint32_t offset = kSymbolOwnOffset, const void* previous = nullptr);
    Result ParseValue(const char* json, std::size_t length, IQvMeasSymbolEntry* symbol, void* output,
                      std::uint32_t outputSize, ITypeResolver* resolver = nullptr,
                      std::uint32_t offset = kSymbolOwnOffset, const void* previous = nullptr);

    Result ReadTypedValue(IQvMeasTypeEntry* type, const rapidjson::Value& json, void* output, std::uint32_t outputSize,
                          std::uint32_t offset, std::uint32_t size, std::uint32_t dimension, const void* previous,
                          ITypeResolver* resolver = nullptr);
    // One scalar by its KPW data type (checked before anything is stored).
    ResultOr<bool> ReadKpwValue(void* output, const rapidjson::Value& json, std::uint32_t kpwType, std::uint32_t size,
                                const GUID& typeGuid, const void* previous);

  private:
    Result Walk(IQvMeasTypeEntry* type, const rapidjson::Value& json, std::uint8_t* output, std::uint32_t outputSize,
                std::uint32_t offset, std::uint32_t size, std::uint32_t dimension, const std::uint8_t* previous,
                ITypeResolver* resolver);

    std::string decoded_;  // bytes of the last Base64 value
    std::u16string wide_;  // UTF-16 text of the last wide string
};

}  // namespace QvMeasSrv
