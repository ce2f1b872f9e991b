// The configuration records of sequence pipeline nodes and their JSON
// reading: the operator records (filter, window, align, diff, join,
// transform, resample), the MQTT source and sink records with their
// connection settings, the six file source records and the six file sink
// records, and the feature symbol record listed by the analytics file sink.
//
// Every record routine reads its fields by key from the current node of a
// JsonDomReader, in the record's field order, each only while the reader
// holds no error; keys introduced with format version 1.1 are read only when
// the reader's version is above 1.0 (the pipelines pass 0.0). Absent keys
// keep the initial value, keys of the wrong JSON type give 0, false, the
// empty text or the zero GUID, a scalar where an object or list is expected
// fails the load.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "measlib/foundation/result.h"
#include "measlib/foundation/stream_bufs.h"
#include "measlib/model/json_dom_reader.h"
#include "measlib/model/mqtt_settings.h"
#include "measlib/model/query_symbols.h"
#include "measlib/query/align_join_iterators.h"
#include "measlib/query/stream_iterators.h"

namespace QvMeasSrv {

// --- operator records -----------------------------------------------------------

// "DataFilter" is Cfg::FilterConfig, "DataWindow" Cfg::WindowConfig, "Align"
// Cfg::Align, "Diff" DiffConfig, "Join" Cfg::Join, "Resample" ResampleConfig
// (whose "NewStepSize" starts at 1 here: MakeResampleRecord).
struct TransformRecord {
    std::uint32_t Flags = 0;
    std::string Script;
    Cfg::PropertyList Properties;
};

ResampleConfig MakeResampleRecord();

// --- source and sink records ------------------------------------------------------

// The common first blocks of every source and every sink record.
using HandlerConfigBase = SourceSettings;
using LoggerConfigBase = WriterSettings;

// The MQTT records start from MqttConfig defaults; the JSON source's
// time-stamp key starts empty (the compiler then uses "Timestamp").
MqttJsonHandlerSettings MakeMqttJsonHandler();
MqttHandlerSettings MakeMqttHandler();
StorageProviderHandlerSettings MakeStorageProviderHandler();
MqttJsonLoggerSettings MakeMqttJsonLogger();
MqttLoggerSettings MakeMqttLogger();

// --- file source records ----------------------------------------------------------

struct FileHandler : HandlerConfigBase {
    std::uint32_t FileFlags = 0;
    std::uint32_t ReadSize = 1024;
    std::uint32_t SampleCnt = 64;
    std::int64_t StartIndex = 0;
    std::int64_t EndIndex = 0;
    std::string Path;
    std::uint32_t MemMapWindowSize = 0;  // from 1.1
};
struct TdmsFileHandler : FileHandler {
    std::uint32_t TdmsFlags = 0;
};
struct CsvFileHandler : FileHandler {
    std::uint32_t CsvFlags = 0;
    std::uint32_t HeaderRows = 1;
    std::uint32_t Newline = 0;
    std::uint32_t Separator = 3;
    std::vector<Cfg::Symbol> Symbols;
};
struct ComtradeFileHandler : FileHandler {
    std::uint32_t ComtradeFlags = 0;
};
struct DatFileHandler : FileHandler {
    std::uint32_t DatFlags = 0;
};
struct MatFileHandler : FileHandler {
    std::uint32_t MatFlags = 0;
};
struct AlyFileHandler : FileHandler {
    std::uint32_t AlyFlags = 0;
};

// --- file sink records ------------------------------------------------------------

// The TDMS and MAT loggers share their block; only the first key, the
// format's flags, differs.
struct TdmsMatLoggerBlock : LoggerConfigBase {
    std::uint32_t BuffersPerFile = 0;
    std::uint32_t SamplesPerBuffer = 64;
    std::uint32_t FilesInRingBuffer = 0;
    std::uint32_t MemMapWindowSize = 0;
    std::int64_t SamplingDivider = 0;
    std::string FilePath;
};
struct TdmsLogger : TdmsMatLoggerBlock {
    std::uint32_t TdmsFlags = 0;
};
struct MatLogger : TdmsMatLoggerBlock {
    std::uint32_t MatFlags = 0;
};
struct CsvLogger : LoggerConfigBase {
    std::uint32_t CsvFlags = 0;
    std::uint32_t SamplesPerBuffer = 64;
    std::uint32_t BuffersPerFile = 0;
    std::uint32_t FilesInRingBuffer = 0;
    std::uint32_t Newline = 0;
    std::uint32_t Separator = 3;
    std::uint32_t MemMapWindowSize = 0;
    std::string Header;
    std::string FilePath;
};
struct ComtradeLogger : LoggerConfigBase {
    std::uint32_t ComtradeFlags = 2;
    std::uint32_t SamplesPerBuffer = 64;
    std::uint32_t FilesInRingBuffer = 0;
    std::uint32_t DataFileType = 1;
    std::uint32_t MemMapWindowSize = 0;
    double LineFrequency = 50.0;
    std::string StationName;
    std::string FilePath;
};
struct DatLogger : LoggerConfigBase {
    std::uint32_t DatFlags = 0;
    std::uint32_t SamplesPerBuffer = 64;
    std::uint32_t BuffersPerFile = 0;
    std::uint32_t FilesInRingBuffer = 0;
    std::uint32_t DataType = 2;
    std::uint32_t Precision = 17;
    std::uint32_t MemMapWindowSize = 0;
    std::string FilePath;
    std::string Separator;
    std::string DecimalChar;
    std::string Description;
};
// One element of "FeatureSymbols": the configuration model's feature symbol.
using FeatureSymbolRecord = Cfg::QuerySymbol;
struct AlyFileLogger : LoggerConfigBase {
    std::uint32_t AlyFileFlags = 0;
    std::uint32_t Level = 0;
    std::uint32_t BlockSize = 0;
    std::uint32_t BuffersPerFile = 0;
    std::uint32_t SamplesPerBuffer = 64;
    std::uint32_t CompressionWidth = 0;
    std::uint32_t FilesInRingBuffer = 0;
    std::int64_t SamplingDivider = 0;
    std::uint32_t ParentDatapoolOid = 0;
    std::uint32_t UncompressedInterval = 0;
    QvMeasSrv::FormatVersion FormatVersion;
    std::string FilePath;
    std::string SystemIdAlias;
    std::vector<FeatureSymbolRecord> FeatureSymbols;
    std::int64_t MinTimespanPerFile = 0;  // from 1.1
    std::uint32_t BlockCompression = 0;   // from 1.1
    std::uint32_t CodecCompression = 0;   // from 1.1
    std::uint32_t MemMapWindowSize = 0;   // from 1.1
    std::uint8_t StreamType = 0;          // from 1.1
};

// --- record routines --------------------------------------------------------------

void ReadConfig(JsonDomReader& r, Cfg::Property& value);
void ReadConfig(JsonDomReader& r, Cfg::Symbol& value);
void ReadConfig(JsonDomReader& r, Cfg::Comparison& value);
void ReadConfig(JsonDomReader& r, Cfg::FilterConfig& value);
void ReadConfig(JsonDomReader& r, Cfg::WindowConfig& value);
void ReadConfig(JsonDomReader& r, Cfg::KeyColumn& value);
void ReadConfig(JsonDomReader& r, Cfg::Align& value);
void ReadConfig(JsonDomReader& r, DiffPair& value);
void ReadConfig(JsonDomReader& r, DiffConfig& value);
void ReadConfig(JsonDomReader& r, Cfg::Join& value);
void ReadConfig(JsonDomReader& r, TransformRecord& value);
void ReadConfig(JsonDomReader& r, ResampleConfig& value);

void ReadConfig(JsonDomReader& r, MqttTlsConfig& value);
void ReadConfig(JsonDomReader& r, MqttConfig& value);
void ReadConfig(JsonDomReader& r, HandlerConfigBase& value);
void ReadConfig(JsonDomReader& r, LoggerConfigBase& value);
void ReadConfig(JsonDomReader& r, FormatVersion& value);
void ReadConfig(JsonDomReader& r, DiskCacheSettings& value);
void ReadConfig(JsonDomReader& r, MqttJsonHandlerSettings& value);
void ReadConfig(JsonDomReader& r, MqttHandlerSettings& value);
void ReadConfig(JsonDomReader& r, StorageProviderHandlerSettings& value);
void ReadConfig(JsonDomReader& r, MqttJsonLoggerSettings& value);
void ReadConfig(JsonDomReader& r, MqttLoggerSettings& value);

void ReadConfig(JsonDomReader& r, TdmsFileHandler& value);
void ReadConfig(JsonDomReader& r, CsvFileHandler& value);
void ReadConfig(JsonDomReader& r, ComtradeFileHandler& value);
void ReadConfig(JsonDomReader& r, DatFileHandler& value);
void ReadConfig(JsonDomReader& r, MatFileHandler& value);
void ReadConfig(JsonDomReader& r, AlyFileHandler& value);

void ReadConfig(JsonDomReader& r, FeatureSymbolRecord& value);
void ReadConfig(JsonDomReader& r, TdmsLogger& value);
void ReadConfig(JsonDomReader& r, MatLogger& value);
void ReadConfig(JsonDomReader& r, CsvLogger& value);
void ReadConfig(JsonDomReader& r, ComtradeLogger& value);
void ReadConfig(JsonDomReader& r, DatLogger& value);
void ReadConfig(JsonDomReader& r, AlyFileLogger& value);

// Loads the record from the JSON text (its keys at the root): a memory
// stream buffer over the text, a reader with the format version (major in
// the low byte, minor in the high byte) and LoadRecord. On failure the
// record keeps what was read before the failure.
template <class Record>
Result LoadConfigFromJson(Record& record, const char* name, const char* text, std::size_t length,
                          std::uint16_t version = 0) {
    QvCppUtils::MemStreamBuf buffer(const_cast<char*>(text != nullptr ? text : ""),
                                    static_cast<std::streamsize>(text != nullptr ? length : 0), std::ios_base::in);
    JsonDomReader reader(&buffer, version);
    return LoadRecord([&record](JsonDomReader& r) { ReadConfig(r, record); }, name, reader, buffer, true);
}

}  // namespace QvMeasSrv
