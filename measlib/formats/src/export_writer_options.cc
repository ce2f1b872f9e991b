#include "measlib/formats/export_writer_options.h"

#include <algorithm>
#include <string>

#include "measlib/foundation/entry_ids.h"
#include "measlib/foundation/error_codes.h"

namespace QvMeasSrv {

namespace {

std::string SymbolUnit(const Cfg::Symbol& symbol) {
    const Cfg::Property* unit = Cfg::FindProperty(symbol.Properties, "Unit");
    return unit != nullptr ? unit->Value : std::string();
}

// The store's step in its own time unit; 0 for an event-based store.
std::int64_t StoreStep(const AlyStreamSettings& settings) {
    if (settings.IsEventBased() || settings.cycleTime < 0)
        return 0;
    return settings.cycleTime;
}

std::uint32_t OrDefault(std::uint32_t value, std::uint32_t fallback) { return value != 0 ? value : fallback; }
std::uint64_t OrDefault64(std::uint64_t value, std::uint64_t fallback) { return value != 0 ? value : fallback; }

// Samples of one data file: buffers per file (0 counts as 1) times samples
// per buffer, refused beyond the limit the format's writer can hold.
ResultOr<std::uint32_t> ExportSamplesPerFile(std::uint32_t buffersPerFile, std::uint32_t samplesPerBuffer,
                                             std::uint64_t limit, const char* format) {
    const std::uint64_t perFile = std::uint64_t{std::max<std::uint32_t>(buffersPerFile, 1)} * samplesPerBuffer;
    if (perFile > limit)
        return Result::FromCodeString(ErrorCode::InvalidParameter,
                                      std::string(format) + " data files would hold too many samples.", QV_HERE);
    return static_cast<std::uint32_t>(perFile);
}

}  // namespace

// ---- per-symbol pieces ------------------------------------------------------------------------

void ForEachMatVariable(const std::vector<Cfg::Symbol>& symbols,
                        const std::function<void(MatChannel&&, const ScalarElement&, std::uint32_t)>& add) {
    for (const Cfg::Symbol& s : symbols) {
        const std::string unit = SymbolUnit(s);
        (void)ForEachScalarElement(s.Name, static_cast<std::uint8_t>(s.TypeId), s.Size,
                                   MatChannelElementSize(s.TypeId, s.Size), [&](ScalarElement&& e) {
                                       add(MatChannel(AppendUnitAndTypeTags(e.Name, "", unit),
                                                      MatClassOfType(static_cast<TypeId>(e.TypeId)), e.Size),
                                           e, s.IndexOffset + e.Offset);
                                   });
    }
}

void ForEachTdmsChannel(const std::vector<Cfg::Symbol>& symbols, const TdmsFolderOptions* format,
                        const std::function<void(TdmsChannelSetup&&, std::uint32_t)>& add) {
    for (const Cfg::Symbol& s : symbols) {
        std::string unit = SymbolUnit(s);
        std::uint32_t listed = 0;
        if (format != nullptr) {
            if (const Cfg::Property* entry = Cfg::FindProperty(format->units, s.Name.c_str()))
                unit = entry->Value;
            for (const TdmsChannelType& t : format->channelTypes)
                if (t.symbol == s.Name && t.type != 0) {
                    listed = t.type;
                    break;
                }
        }
        // A listed type whose values do not tile the symbol is not taken.
        const std::uint32_t listedSize = listed != 0 ? TdmsTypeSize(listed) : 0;
        if (listedSize == 0 || s.Size % listedSize != 0)
            listed = 0;
        (void)ForEachScalarElement(s.Name, static_cast<std::uint8_t>(s.TypeId), s.Size,
                                   TdmsTypeSize(TdmsTypeCodeOf(s.TypeId)), [&](ScalarElement&& e) {
                                       TdmsChannelSetup c;
                                       c.name = e.Name;
                                       c.dataType = listed != 0 && TdmsTypeSize(listed) == e.Size
                                                        ? listed
                                                        : TdmsTypeCodeOf(static_cast<TypeId>(e.TypeId));
                                       c.elementSize = e.Size;
                                       TdmsAddUnitProperty(c.properties, unit);
                                       add(std::move(c), s.IndexOffset + e.Offset);
                                   });
    }
}

Result DiademAppendSymbolChannels(std::vector<DiademChannelInfo>& channels, const Cfg::Symbol& symbol) {
    // A symbol of no DIAdem data type (texts, structures) is written byte by
    // byte, one WORD8 channel per byte: every byte is kept.
    (void)DiademAppendChannels(channels, symbol.Name, symbol.TypeId, symbol.Size, symbol.IndexOffset, symbol.TypeName,
                               SymbolUnit(symbol));
    return Result();
}

ResultOr<std::uint32_t> ComtradeAppendSymbolChannels(ComtradeFileWriterOptions& o, const Cfg::Symbol& symbol,
                                                     const std::string& unit, std::uint32_t requested,
                                                     std::uint32_t format) {
    // Texts, complex numbers and structures have no COMTRADE channel: they
    // would become channels of zeros.
    if (!ComtradeCarriesType(symbol.TypeId))
        return Result::FromCodeString(ErrorCode::InvalidParameter,
                                      "Symbol '" + symbol.Name + "' has no COMTRADE data type.", QV_HERE);
    const std::uint32_t base = symbol.IndexOffset;
    // false only means the type did not tile the symbol: its channels are there.
    (void)ComtradeAppendChannels(o.config, symbol.Name, symbol.TypeId, symbol.Size, symbol.TypeName, unit,
                                 [&](const ComtradeChannelElement& e) {
                                     const ComtradeChannelSlot slot{base + e.offset, e.size, e.typeId};
                                     if (e.status) {
                                         o.StatusChannelMap.push_back(slot);
                                         return;
                                     }
                                     ComtradeScaleChannel(o.config.analog.back(), requested, e.typeId);
                                     o.AnalogChannelMap.push_back(slot);
                                     format = ComtradeSelectDataFormat(format, e.typeId);
                                 });
    return format;
}

Result CompleteComtradeWriterOptions(ComtradeFileWriterOptions& o, const ExportLevel& level, bool dcTime,
                                     bool eventBased, std::int64_t cycleTimeNs, std::uint32_t samplesPerBuffer) {
    const std::uint32_t requested = o.DataFileType;
    std::uint32_t format = requested;
    for (const Cfg::Symbol& s : level.symbols) {
        QV_TRY_ASSIGN(format, ComtradeAppendSymbolChannels(o, s, SymbolUnit(s), requested, format));
    }
    o.DataFileType = format;
    o.config.dataFormat = format;
    ComtradeStreamWriterSettings& s = o.settings;
    s = ComtradeStreamWriterSettings(dcTime);
    s.analogCount = static_cast<std::uint32_t>(o.config.analog.size());
    s.statusCount = static_cast<std::uint32_t>(o.config.status.size());
    s.dataFormat = format;
    s.cycleTime = static_cast<std::uint64_t>(dcTime ? cycleTimeNs : cycleTimeNs / 100);
    s.event = eventBased;
    s.samplesPerBuffer = samplesPerBuffer;
    for (const ComtradeAnalogChannel& a : o.config.analog) {
        s.multipliers.push_back(a.a);
        s.offsets.push_back(a.b);
        s.minimums.push_back(a.min);
        s.maximums.push_back(a.max);
    }
    s.sampleSize = 8 * s.analogCount + 2 * ComtradeStatusWordCount(s.statusCount);
    o.InputSampleSize = level.imageSize;
    if (cycleTimeNs > 0)
        o.config.rates = {{1e9 / static_cast<double>(cycleTimeNs), 0}};
    return Result();
}

// ---- builders ---------------------------------------------------------------------------------

ResultOr<MatFileWriterOptions> BuildMatWriterOptions(const AlyFileStoreInfo& store, const ExportLevel& level) {
    MatFileWriterOptions o;
    const AlyStreamSettings& settings = store.settings;
    o.TimeStampFileNames = 1;
    o.BuffersPerFile = store.buffersPerFile;
    o.FilesInRingBuffer = store.filesInRing;
    o.stream.sampleCapacity = OrDefault(settings.samplesPerBuffer, o.stream.sampleCapacity);
    o.stream.cycleTime = StoreStep(settings);
    o.stream.dcTime = settings.dcTime;
    o.MemoryMapped = store.useMemoryMap;
    o.MemMapWindowSize =
        static_cast<std::int64_t>(OrDefault64(store.mapChunkSize, static_cast<std::uint64_t>(o.MemMapWindowSize)));
    if (store.format.tag == FileFormatTag::Mat) {
        const MatFolderOptions& mat = store.format.mat;
        o.stream.layout = mat.streaming ? MatLayout::Streaming : MatLayout::Batch;
        o.stream.secondFlag = mat.compressed ? 1 : 0;
        o.stream.sampleCapacity = OrDefault(mat.samplesPerBuffer, o.stream.sampleCapacity);
        o.BuffersPerFile = mat.buffersPerFile;
        o.FilesInRingBuffer = mat.filesInRing;
    }
    std::uint32_t packed = 0;
    ForEachMatVariable(level.symbols, [&](MatChannel&& variable, const ScalarElement& e, std::uint32_t) {
        o.stream.channels.push_back(std::move(variable));
        packed += e.Size;
    });
    // The store hands the writer its elements packed in variable order.
    o.stream.sampleSize = packed;
    return o;
}

ResultOr<DiademFileWriterOptions> BuildDiademWriterOptions(const AlyFileStoreInfo& store, const ExportLevel& level) {
    const AlyStreamSettings& settings = store.settings;
    DiademFileWriterOptions o(settings.dcTime);
    o.eventBased = settings.IsEventBased();
    o.samplesPerBuffer = OrDefault(settings.samplesPerBuffer, o.samplesPerBuffer);
    o.cycleTime = StoreStep(settings);
    o.nameByTime = true;
    o.buffersPerFile = store.buffersPerFile;
    o.filesInRing = store.filesInRing;
    if (store.format.tag == FileFormatTag::Diadem) {
        const DiademFolderOptions& diadem = store.format.diadem;
        o.dataType = diadem.dataType == kDiademAscii ? kDiademAscii : kDiademReal64;
        if (diadem.decimalChar != 0) {
            if (diadem.decimalChar > 0x7E || diadem.decimalChar < 0x20)
                return Result::FromCodeText(ErrorCode::InvalidParameter,
                                            "The DIAdem decimal mark is not a printable character.", QV_HERE);
            o.decimalChar = static_cast<char>(diadem.decimalChar);
        }
        o.precision = OrDefault(diadem.precision, o.precision);
        if (!diadem.separator.empty())
            o.separator = diadem.separator;
    }
    for (const Cfg::Symbol& s : level.symbols)
        QV_TRY(DiademAppendSymbolChannels(o.channels, s));
    return o;
}

ResultOr<ComtradeFileWriterOptions> BuildComtradeWriterOptions(const AlyFileStoreInfo& store, const ExportLevel& level,
                                                               std::int64_t cycleTimeNs) {
    const AlyStreamSettings& settings = store.settings;
    ComtradeFileWriterOptions o;
    o.config.revYear = 1999;
    const std::uint32_t samplesPerBuffer = OrDefault(settings.samplesPerBuffer, 4096);
    QV_TRY_ASSIGN(o.SamplesPerBuffer,
                  ExportSamplesPerFile(store.buffersPerFile, samplesPerBuffer, 0x1000000, "COMTRADE"));
    o.FilesInRingBuffer = store.filesInRing;
    o.MemoryMapped = store.useMemoryMap;
    o.MemMapWindowSize =
        static_cast<std::int64_t>(OrDefault64(store.mapChunkSize, static_cast<std::uint64_t>(o.MemMapWindowSize)));
    if (store.format.tag == FileFormatTag::Comtrade) {
        const ComtradeFolderOptions& comtrade = store.format.comtrade;
        if (comtrade.dataFileType > kComtradeFloat32)
            return Result::FromCodeString(
                ErrorCode::InvalidParameter,
                "Unknown COMTRADE data file type " + std::to_string(comtrade.dataFileType) + ".", QV_HERE);
        o.DataFileType = comtrade.dataFileType;
        o.CffMode = comtrade.combinedFile == 1 ? 1 : 0;
        o.config.stationName = comtrade.stationName;
        if (comtrade.lineFrequency != 0)
            o.config.lineFrequency = comtrade.lineFrequency;
    } else {
        o.DataFileType = kComtradeBinary;
        o.CffMode = 1;
    }
    QV_TRY(CompleteComtradeWriterOptions(o, level, settings.dcTime, settings.IsEventBased(), cycleTimeNs,
                                         samplesPerBuffer));
    return o;
}

ResultOr<CsvFileWriterOptions> BuildCsvWriterOptions(const AlyFileStoreInfo& store, const ExportLevel& level) {
    const AlyStreamSettings& settings = store.settings;
    CsvFileWriterOptions o;
    o.DcTime = settings.dcTime;
    o.CycleTime = StoreStep(settings);
    o.NameFilesByTime = 1;
    QV_TRY_ASSIGN(o.SamplesPerFile, ExportSamplesPerFile(store.buffersPerFile, OrDefault(settings.samplesPerBuffer, 64),
                                                         0x10000000, "CSV"));
    o.FilesInRingBuffer = store.filesInRing;
    o.MemoryMapped = store.useMemoryMap;
    o.MemMapWindowSize = OrDefault64(store.mapChunkSize, o.MemMapWindowSize);
    // The header the CSV reader takes the time column and the types from.
    o.HeaderKind = static_cast<std::uint32_t>(CsvHeaderKind::Pendrax);
    if (store.format.tag == FileFormatTag::Csv) {
        const CsvFolderOptions& csv = store.format.csv;
        o.Separator = csv.separator;
        o.Newline = csv.newline;
        o.QuoteMode = csv.quoting;
        o.Precision = csv.precision;
        o.WriteHeader = csv.header ? 1 : 0;
    }
    o.Symbols = level.symbols;
    return o;
}

ResultOr<TdmsFileWriterOptions> BuildTdmsWriterOptions(const AlyFileStoreInfo& store, const ExportLevel& level) {
    const AlyStreamSettings& settings = store.settings;
    TdmsFileWriterOptions o(settings.dcTime);
    TdmsWriterSetup& s = o.stream;
    s.eventBased = settings.IsEventBased();
    s.samplesPerSegment = OrDefault(settings.samplesPerBuffer, 64);
    s.cycleTime = StoreStep(settings);
    o.TimeStampFileNames = 1;
    o.BuffersPerFile = store.buffersPerFile;
    o.FilesInRingBuffer = store.filesInRing;
    o.MemoryMapped = store.useMemoryMap;
    o.MemMapWindowSize =
        static_cast<std::int64_t>(OrDefault64(store.mapChunkSize, static_cast<std::uint64_t>(o.MemMapWindowSize)));
    s.defaultGroupName = "Data";
    const TdmsFolderOptions* format = store.format.tag == FileFormatTag::Tdms ? &store.format.tdms : nullptr;
    if (format != nullptr) {
        s.interleaved = !format->flag;
        if (!format->groupName.empty())
            s.defaultGroupName = format->groupName;
        for (const Cfg::Property& p : format->groupProperties) {
            // The writer adds its own timing properties to every group.
            if (IsTdmsReservedGroupProperty(p.Name))
                continue;
            TdmsProperty text;
            text.name = p.Name;
            text.dataType = kTdmsString;
            text.text = p.Value;
            s.defaultGroupProperties.push_back(std::move(text));
        }
    }
    std::uint32_t packed = 0;
    ForEachTdmsChannel(level.symbols, format, [&](TdmsChannelSetup&& c, std::uint32_t) {
        packed += c.elementSize;
        s.channels.push_back(std::move(c));
    });
    // The store hands the writer its elements packed in channel order.
    s.sampleSize = packed;
    const std::vector<TdmsProperty> waveform =
        TdmsWaveformProperties(s.cycleTime, s.dcTime, s.eventBased, s.samplesPerSegment);
    for (TdmsChannelSetup& c : s.channels)
        c.properties.insert(c.properties.begin(), waveform.begin(), waveform.end());
    return o;
}

}  // namespace QvMeasSrv
