#include "measlib/sequences/seq_configs.h"

#include <type_traits>
#include <utility>

namespace QvMeasSrv {

namespace {

// One field's value, chosen by the field's type; the key is set already.
void ReadSeqField(JsonDomReader& r, std::uint8_t& v) { r.ReadUInt8(v); }
void ReadSeqField(JsonDomReader& r, std::uint16_t& v) { r.ReadUInt16(v); }
void ReadSeqField(JsonDomReader& r, std::uint32_t& v) { r.ReadUInt32(v); }
void ReadSeqField(JsonDomReader& r, std::int32_t& v) { r.ReadInt32(v); }
void ReadSeqField(JsonDomReader& r, std::int64_t& v) { r.ReadInt64(v); }
void ReadSeqField(JsonDomReader& r, double& v) { r.ReadDouble(v); }
void ReadSeqField(JsonDomReader& r, bool& v) { r.ReadBool(v); }
void ReadSeqField(JsonDomReader& r, std::string& v) { r.ReadString(v); }
void ReadSeqField(JsonDomReader& r, GUID& v) { r.ReadGuid(v); }
void ReadSeqField(JsonDomReader& r, Cfg::PropertyList& v) { r.ReadProperties(v); }

// A list of records, each element read by its own record routine.
template <class T>
void ReadSeqField(JsonDomReader& r, std::vector<T>& v) {
    r.ReadList(v, [](JsonDomReader& reader, T& element) { ReadConfig(reader, element); });
}

// An enumeration travels as a number; one that does not fit the field
// becomes the field's largest value, which no iterator accepts.
template <class E>
requires std::is_enum_v<E>
void ReadSeqField(JsonDomReader& r, E& v) {
    using U = std::underlying_type_t<E>;
    std::uint32_t n = static_cast<std::uint32_t>(v);
    r.ReadUInt32(n);
    if (n > static_cast<std::uint32_t>(static_cast<U>(~U(0))))
        n = static_cast<U>(~U(0));
    v = static_cast<E>(static_cast<U>(n));
}

// A nested record: its object is entered by key and read by its routine.
template <class T>
requires std::is_class_v<T>
void ReadSeqField(JsonDomReader& r, T& v) {
    r.EnterNode();
    ReadConfig(r, v);
    r.LeaveNode();
}

// Reads the (key, field) pairs in order, each only while the reader holds
// no error, so the first problem ends the record.
template <class T, class... Rest>
void ReadFields(JsonDomReader& r, const char* key, T& field, Rest&&... rest) {
    if (r.HasError())
        return;
    r.SetKey(key);
    if (r.HasError())
        return;
    ReadSeqField(r, field);
    if constexpr (sizeof...(Rest) != 0)
        ReadFields(r, std::forward<Rest>(rest)...);
}

// The keys a record gained with format version 1.1.
template <class... Pairs>
void ReadFieldsFrom11(JsonDomReader& r, Pairs&&... pairs) {
    if (IsFormatAbove10(r.Version()))
        ReadFields(r, std::forward<Pairs>(pairs)...);
}

// A file source record: the common source block, the file block, then the
// format's own keys.
template <class... Pairs>
void ReadFileRecord(JsonDomReader& r, FileHandler& v, Pairs&&... own) {
    ReadConfig(r, static_cast<HandlerConfigBase&>(v));
    ReadFields(r, "FileFlags", v.FileFlags, "ReadSize", v.ReadSize, "SampleCnt", v.SampleCnt, "StartIndex",
               v.StartIndex, "EndIndex", v.EndIndex, "Path", v.Path);
    ReadFieldsFrom11(r, "MemMapWindowSize", v.MemMapWindowSize);
    ReadFields(r, std::forward<Pairs>(own)...);
}

// The TDMS and MAT sinks: the common sink block, the format's flags, then
// their shared block.
void ReadTdmsMatRecord(JsonDomReader& r, TdmsMatLoggerBlock& v, const char* flagsKey, std::uint32_t& flags) {
    ReadConfig(r, static_cast<LoggerConfigBase&>(v));
    ReadFields(r, flagsKey, flags, "BuffersPerFile", v.BuffersPerFile, "SamplesPerBuffer", v.SamplesPerBuffer,
               "FilesInRingBuffer", v.FilesInRingBuffer, "MemMapWindowSize", v.MemMapWindowSize, "SamplingDivider",
               v.SamplingDivider, "FilePath", v.FilePath);
}

// The MQTT sinks share their block; the binary sink adds the width of its
// compression and, from 1.1, the block and codec compressions.
template <class Logger>
void ReadMqttLoggerRecord(JsonDomReader& r, Logger& v) {
    constexpr bool kBinary = std::is_same_v<Logger, MqttLoggerSettings>;
    ReadConfig(r, static_cast<LoggerConfigBase&>(v));
    ReadFields(r, "MqttFlags", v.MqttFlags, "Backoff", v.Backoff, "MqttConfig", v.Mqtt, "MqttClientOid",
               v.MqttClientOid, "SamplesPerBuffer", v.SamplesPerBuffer);
    if constexpr (kBinary)
        ReadFields(r, "CompressionWidth", v.CompressionWidth);
    ReadFields(r, "SamplingDivider", v.SamplingDivider, "FormatVersion", v.FormatVersion, "StreamDescription",
               v.StreamDescription, "SystemIdAlias", v.SystemIdAlias);
    ReadFieldsFrom11(r, "DiskCache", v.DiskCache, "StreamType", v.StreamType);
    if constexpr (kBinary)
        ReadFieldsFrom11(r, "BlockCompression", v.BlockCompression, "CodecCompression", v.CodecCompression);
}

}  // namespace

ResampleConfig MakeResampleRecord() {
    ResampleConfig record;
    record.NewStepSize = 1;
    return record;
}

MqttJsonHandlerSettings MakeMqttJsonHandler() { return MqttJsonHandlerSettings(MqttConfig{}, std::string()); }
MqttHandlerSettings MakeMqttHandler() { return MqttHandlerSettings(MqttConfig{}); }
StorageProviderHandlerSettings MakeStorageProviderHandler() { return StorageProviderHandlerSettings(MqttConfig{}); }
MqttJsonLoggerSettings MakeMqttJsonLogger() { return MqttJsonLoggerSettings(MqttConfig{}); }
MqttLoggerSettings MakeMqttLogger() { return MqttLoggerSettings(MqttConfig{}); }

// --- operator records -------------------------------------------------------------

void ReadConfig(JsonDomReader& r, Cfg::Property& v) { ReadFields(r, "Name", v.Name, "Value", v.Value); }

void ReadConfig(JsonDomReader& r, Cfg::Symbol& v) {
    ReadFields(r, "TypeId", v.TypeId, "TypeGuid", v.TypeGuid, "Flags", v.Flags, "Size", v.Size, "IdxGrp", v.IndexGroup,
               "IdxOffs", v.IndexOffset, "Name", v.Name, "Comment", v.Comment, "TypeName", v.TypeName, "Properties",
               v.Properties);
}

void ReadConfig(JsonDomReader& r, Cfg::Comparison& v) {
    ReadFields(r, "Lhs", v.Lhs, "Rhs", v.Rhs, "Operator", v.Operator);
    ReadFieldsFrom11(r, "Tolerance", v.Tolerance);
}

void ReadConfig(JsonDomReader& r, Cfg::FilterConfig& v) {
    ReadFields(r, "Flags", v.Flags, "Script", v.Script, "Symbols", v.Symbols, "Comparisons", v.Comparisons,
               "Properties", v.Properties);
}

void ReadConfig(JsonDomReader& r, Cfg::WindowConfig& v) {
    ReadFields(r, "Flags", v.Flags, "Mode", v.Mode, "Size", v.Size, "Hop", v.Hop, "GapThreshold", v.GapThreshold,
               "Properties", v.Properties);
}

void ReadConfig(JsonDomReader& r, Cfg::KeyColumn& v) {
    ReadFields(r, "Flags", v.Flags, "Tolerance", v.Tolerance, "Name", v.Name);
}

void ReadConfig(JsonDomReader& r, Cfg::Align& v) {
    ReadFields(r, "Flags", v.Flags, "Mode", v.Mode, "MaxDistance", v.MaxDistance, "KeyColumn", v.KeyColumn,
               "Properties", v.Properties);
}

void ReadConfig(JsonDomReader& r, DiffPair& v) {
    ReadFields(r, "LeftSymbol", v.LeftSymbol, "RightSymbol", v.RightSymbol, "OutputSymbol", v.OutputSymbol);
}

void ReadConfig(JsonDomReader& r, DiffConfig& v) {
    ReadFields(r, "Flags", v.Flags, "Pairs", v.Pairs, "Properties", v.Properties);
}

void ReadConfig(JsonDomReader& r, Cfg::Join& v) {
    ReadFields(r, "Flags", v.Flags, "Type", v.Type, "KeyColumns", v.KeyColumns, "Properties", v.Properties);
}

void ReadConfig(JsonDomReader& r, TransformRecord& v) {
    ReadFields(r, "Flags", v.Flags, "Script", v.Script, "Properties", v.Properties);
}

void ReadConfig(JsonDomReader& r, ResampleConfig& v) {
    ReadFields(r, "Flags", v.Flags, "Method", v.Method, "NewStepSize", v.NewStepSize, "Properties", v.Properties);
}

// --- MQTT settings ----------------------------------------------------------------

void ReadConfig(JsonDomReader& r, MqttTlsConfig& v) {
    ReadFields(r, "Flags", v.Flags, "CaFile", v.CaFile, "CertFile", v.CertFile, "KeyFile", v.KeyFile, "KeyPwd",
               v.KeyPwd, "CrlFile", v.CrlFile, "PskId", v.PskId, "PskPwd", v.PskPwd, "Version", v.Version, "Ciphers",
               v.Ciphers, "Ca", v.Ca, "Key", v.Key, "Cert", v.Cert, "PskKey", v.PskKey);
    ReadFieldsFrom11(r, "Crl", v.Crl, "CaPath", v.CaPath, "CrlPath", v.CrlPath, "Properties", v.Properties);
}

void ReadConfig(JsonDomReader& r, MqttConfig& v) {
    ReadFields(r, "Flags", v.Flags, "QoS", v.QoS, "Version", v.Version, "TcpPort", v.TcpPort, "KeepAlive", v.KeepAlive,
               "QueueSize", v.QueueSize, "AutoConnect", v.AutoConnect, "CleanSession", v.CleanSession, "ClientId",
               v.ClientId, "Host", v.Host, "Topic", v.Topic, "UserName", v.UserName, "UserPwd", v.UserPwd, "Tls", v.Tls,
               "AzureSaS", v.AzureSaS);
    ReadFieldsFrom11(r, "QueueMsgSize", v.QueueMsgSize, "SendQueueSize", v.SendQueueSize, "ResendTimeout",
                     v.ResendTimeout, "FinalizeTimeout", v.FinalizeTimeout, "Properties", v.Properties);
    // TLS is switched on by bit 0 of the TLS part's flags. A text that sets
    // bit 0 of the connection flags asks for TLS as well: it gets TLS rather
    // than a plain connection.
    if ((v.Flags & 0x1u) != 0)
        v.Tls.Flags |= 0x1u;
}

void ReadConfig(JsonDomReader& r, HandlerConfigBase& v) {
    ReadFields(r, "Flags", v.Flags, "Timeout", v.Timeout, "Properties", v.Properties);
    ReadFieldsFrom11(r, "Timeline", v.Timeline, "IndexMode", v.IndexMode);
}

void ReadConfig(JsonDomReader& r, LoggerConfigBase& v) {
    ReadFields(r, "Flags", v.Flags, "Timeout", v.Timeout, "Type", v.Type, "ExternalTimeType", v.ExternalTimeType,
               "MaxPendingCycles", v.MaxPendingCycles, "StatusInterval", v.StatusInterval, "Symbols", v.Symbols,
               "Properties", v.Properties);
    ReadFieldsFrom11(r, "CycleTime", v.CycleTime, "Timeline", v.Timeline);
}

void ReadConfig(JsonDomReader& r, FormatVersion& v) {
    // Major and minor are read into zeroed temporaries, so an absent member
    // writes 0; the build keeps its value when absent.
    std::uint16_t major = 0;
    std::uint16_t minor = 0;
    ReadFields(r, "Version", major);
    v.Version = static_cast<std::uint8_t>(major & 0xFFu);
    ReadFields(r, "Revision", minor);
    v.Revision = static_cast<std::uint8_t>(minor & 0xFFu);
    ReadFields(r, "Build", v.Build);
}

void ReadConfig(JsonDomReader& r, DiskCacheSettings& v) {
    ReadFields(r, "MaxInflight", v.MaxInflight, "FilePath", v.FilePath, "SamplesPerBuffer", v.SamplesPerBuffer,
               "BuffersPerFile", v.BuffersPerFile, "RingSize", v.RingSize, "WriteAhead", v.WriteAhead, "Flags",
               v.Flags);
}

void ReadConfig(JsonDomReader& r, MqttJsonHandlerSettings& v) {
    ReadConfig(r, static_cast<HandlerConfigBase&>(v));
    ReadFields(r, "MqttFlags", v.MqttFlags, "MqttConfig", v.Mqtt, "Backoff", v.Backoff, "MaxRecDepth", v.MaxRecDepth,
               "SystemId", v.SystemId, "TimestampKey", v.TimestampKey);
    ReadFieldsFrom11(r, "MqttClientOid", v.MqttClientOid, "ReorderDepth", v.ReorderDepth);
}

void ReadConfig(JsonDomReader& r, MqttHandlerSettings& v) {
    ReadConfig(r, static_cast<HandlerConfigBase&>(v));
    ReadFields(r, "MqttFlags", v.MqttFlags, "MqttConfig", v.Mqtt, "Backoff", v.Backoff, "SystemId", v.SystemId);
    ReadFieldsFrom11(r, "MqttClientOid", v.MqttClientOid, "ReorderDepth", v.ReorderDepth);
}

void ReadConfig(JsonDomReader& r, StorageProviderHandlerSettings& v) {
    ReadConfig(r, static_cast<HandlerConfigBase&>(v));
    ReadFields(r, "CspFlags", v.CspFlags, "MqttConfig", v.Mqtt, "Backoff", v.Backoff, "MaxSamplesPerFrame",
               v.MaxSamplesPerFrame, "MaxFrameSize", v.MaxFrameSize, "MaxFrameOverflow", v.MaxFrameOverflow,
               "StartTime", v.StartTime, "EndTime", v.EndTime, "Layout", v.Layout, "OriginSystemId", v.OriginSystemId,
               "OriginStreamTopic", v.OriginStreamTopic, "StreamAlias", v.StreamAlias);
    ReadFieldsFrom11(r, "MqttClientOid", v.MqttClientOid, "ReorderDepth", v.ReorderDepth);
}

void ReadConfig(JsonDomReader& r, MqttJsonLoggerSettings& v) { ReadMqttLoggerRecord(r, v); }

void ReadConfig(JsonDomReader& r, MqttLoggerSettings& v) { ReadMqttLoggerRecord(r, v); }

// --- file source records ----------------------------------------------------------

void ReadConfig(JsonDomReader& r, TdmsFileHandler& v) { ReadFileRecord(r, v, "TdmsFlags", v.TdmsFlags); }

void ReadConfig(JsonDomReader& r, CsvFileHandler& v) {
    ReadFileRecord(r, v, "CsvFlags", v.CsvFlags, "HeaderRows", v.HeaderRows, "Newline", v.Newline, "Separator",
                   v.Separator, "Symbols", v.Symbols);
}

void ReadConfig(JsonDomReader& r, ComtradeFileHandler& v) { ReadFileRecord(r, v, "ComtradeFlags", v.ComtradeFlags); }

void ReadConfig(JsonDomReader& r, DatFileHandler& v) { ReadFileRecord(r, v, "DatFlags", v.DatFlags); }

void ReadConfig(JsonDomReader& r, MatFileHandler& v) { ReadFileRecord(r, v, "MatFlags", v.MatFlags); }

void ReadConfig(JsonDomReader& r, AlyFileHandler& v) { ReadFileRecord(r, v, "AlyFlags", v.AlyFlags); }

// --- file sink records ------------------------------------------------------------

void ReadConfig(JsonDomReader& r, FeatureSymbolRecord& v) {
    ReadFields(r, "Flags", v.Flags, "FeatureOid", v.FeatureOid, "Name", v.Name, "InputSymbols", v.InputSymbols,
               "FeatureInputSymbols", v.FeatureInputSymbols, "Properties", v.Properties);
}

void ReadConfig(JsonDomReader& r, TdmsLogger& v) { ReadTdmsMatRecord(r, v, "TdmsFlags", v.TdmsFlags); }

void ReadConfig(JsonDomReader& r, MatLogger& v) { ReadTdmsMatRecord(r, v, "MatFlags", v.MatFlags); }

void ReadConfig(JsonDomReader& r, CsvLogger& v) {
    ReadConfig(r, static_cast<LoggerConfigBase&>(v));
    ReadFields(r, "CsvFlags", v.CsvFlags, "SamplesPerBuffer", v.SamplesPerBuffer, "BuffersPerFile", v.BuffersPerFile,
               "FilesInRingBuffer", v.FilesInRingBuffer, "Newline", v.Newline, "Separator", v.Separator,
               "MemMapWindowSize", v.MemMapWindowSize, "Header", v.Header, "FilePath", v.FilePath);
}

void ReadConfig(JsonDomReader& r, ComtradeLogger& v) {
    ReadConfig(r, static_cast<LoggerConfigBase&>(v));
    ReadFields(r, "ComtradeFlags", v.ComtradeFlags, "SamplesPerBuffer", v.SamplesPerBuffer, "FilesInRingBuffer",
               v.FilesInRingBuffer, "DataFileType", v.DataFileType, "MemMapWindowSize", v.MemMapWindowSize,
               "LineFrequency", v.LineFrequency, "StationName", v.StationName, "FilePath", v.FilePath);
}

void ReadConfig(JsonDomReader& r, DatLogger& v) {
    ReadConfig(r, static_cast<LoggerConfigBase&>(v));
    ReadFields(r, "DatFlags", v.DatFlags, "SamplesPerBuffer", v.SamplesPerBuffer, "BuffersPerFile", v.BuffersPerFile,
               "FilesInRingBuffer", v.FilesInRingBuffer, "DataType", v.DataType, "Precision", v.Precision,
               "MemMapWindowSize", v.MemMapWindowSize, "FilePath", v.FilePath, "Separator", v.Separator, "DecimalChar",
               v.DecimalChar, "Description", v.Description);
}

void ReadConfig(JsonDomReader& r, AlyFileLogger& v) {
    ReadConfig(r, static_cast<LoggerConfigBase&>(v));
    ReadFields(r, "AlyFileFlags", v.AlyFileFlags, "Level", v.Level, "BlockSize", v.BlockSize, "BuffersPerFile",
               v.BuffersPerFile, "SamplesPerBuffer", v.SamplesPerBuffer, "CompressionWidth", v.CompressionWidth,
               "FilesInRingBuffer", v.FilesInRingBuffer, "SamplingDivider", v.SamplingDivider, "ParentDatapoolOid",
               v.ParentDatapoolOid, "UncompressedInterval", v.UncompressedInterval, "FormatVersion", v.FormatVersion,
               "FilePath", v.FilePath, "SystemIdAlias", v.SystemIdAlias, "FeatureSymbols", v.FeatureSymbols);
    ReadFieldsFrom11(r, "MinTimespanPerFile", v.MinTimespanPerFile, "BlockCompression", v.BlockCompression,
                     "CodecCompression", v.CodecCompression, "MemMapWindowSize", v.MemMapWindowSize, "StreamType",
                     v.StreamType);
}

}  // namespace QvMeasSrv
