#include <cstring>
#include <string>

#include "measlib/foundation/error_codes.h"
#include "measlib/foundation/file_path.h"
#include "measlib/foundation/file_system.h"
#include "measlib/formats/export_stores.h"
#include "measlib/model/upload_builder.h"
#include "measlib/stream/dataset_samples.h"

namespace QvMeasSrv {

DiademStore::DiademStore() : ExportStore("Quivane DIAdem File Store", "DiademStore only supports level 0.") {}

DiademStore::~DiademStore() {
    try {
        (void)CloseLevel(0);
    } catch (...) {
    }
}

Result DiademStore::Create(const std::string& path, const DiademStoreOptions& options) {
    QV_TRY(CheckPath(path));
    if (options.eventBased)
        return Result::FromCodeText(ErrorCode::InvalidParameter, kDiademNoSampleTimestamps, QV_HERE);
    options_ = options;
    QV_TRY(CreateFrame(path, options, nullptr));
    channels_.clear();
    readMap_.clear();
    for (const Cfg::Symbol& s : symbols_) {
        const std::size_t before = channels_.size();
        QV_TRY(DiademAppendSymbolChannels(channels_, s));
        // The data file holds one real per channel, in channel order.
        for (std::size_t i = before; i < channels_.size(); ++i)
            readMap_.push_back(
                {static_cast<std::uint32_t>(8 * i), static_cast<std::uint32_t>(channels_[i].inputOffset), s.TypeId});
    }
    return Result();
}

Result DiademStore::OpenReader() {
    (void)reader_.Close();
    Result opened = reader_.Open(path_, readerAccess_, readerWindow_);
    if (!opened.IsOk())
        return Result::AddContext(std::move(opened), "Failed to open DIAdem directory for reading.", QV_HERE);
    return Result();
}

Result DiademStore::OpenPath(const std::string& path) { return OpenPath(path, 0, 0x4000000); }

Result DiademStore::OpenPath(const std::string& path, std::int32_t accessMode, std::uint64_t windowSize) {
    QV_TRY(BeginRead(path, accessMode, windowSize != 0 ? windowSize : 0x4000000));
    readMap_.clear();
    QV_TRY(OpenReader());
    readerOpen_ = true;
    if (Result loaded = reader_.LoadSymbols(); !loaded.IsOk())
        return Result::AddContext(std::move(loaded), "Failed to read DIAdem symbols.", QV_HERE);
    eventBased_ = reader_.CycleTime() <= 0;
    QV_TRY(SetupFromReader(reader_.CycleTime(), reader_.GetSymbolUpload()));
    // The samples of the data files are turned into the images of the
    // upload: the sidecar's layout, or the channels in their own types.
    const std::vector<DiademChannelInfo>& channels = reader_.GetCurrentFile().channels;
    if (!reader_.SidecarPath().empty()) {
        std::vector<Cfg::Symbol> symbols;
        QV_TRY(UploadToSymbols(reader_.GetSymbolUpload(), symbols));
        DiademReconcileSidecar(channels, symbols, reader_.SidecarPath());
        readMap_ = DiademBuildReadMap(channels, symbols, DataSize(0));
    } else {
        readMap_ = DiademBuildChannelMap(channels);
    }
    return Result();
}

Result DiademStore::OpenAppend(const std::string& folder, std::uint32_t buffersPerFile, std::uint32_t filesInRing) {
    QV_TRY(OpenPath(folder));
    QV_TRY(ContinueFolder(buffersPerFile, filesInRing));
    const std::vector<DiademChannelInfo>& read = reader_.GetCurrentFile().channels;
    for (const DiademChannelInfo& c : read)
        if (c.implicit != 1) {
            options_.dataType = c.dataType == kDiademAscii ? kDiademAscii : kDiademReal64;
            if (!c.separator.empty())
                options_.separator = c.separator;
            if (!c.decimalText.empty())
                options_.decimalChar = c.decimalText[0];
            break;
        }
    channels_.clear();
    for (const Cfg::Symbol& s : symbols_)
        QV_TRY(DiademAppendSymbolChannels(channels_, s));
    return Result();
}

Result DiademStore::OpenWriter(std::int64_t cycleTime) {
    DiademFileWriterOptions o(dcTime_);
    // A file store's folder gets its description from the file store.
    const bool ownDescription = !FileStoreOptionsAt(cycleTime).has_value();
    if (std::optional<AlyFileStoreInfo> store = FileStoreOptionsAt(cycleTime)) {
        QV_TRY_ASSIGN(const ExportLevel level, WriterLevel());
        QV_TRY_ASSIGN(o, BuildDiademWriterOptions(*store, level));
    } else {
        o.eventBased = eventBased_;
        o.samplesPerBuffer = options_.samplesPerBuffer;
        o.cycleTime = cycleTime;
        o.dataType = options_.dataType == kDiademAscii ? kDiademAscii : kDiademReal64;
        o.channels = channels_;
        o.separator = options_.separator;
        o.decimalChar = options_.decimalChar;
        o.precision = options_.precision;
        o.buffersPerFile = buffersPerFile_;
        o.filesInRing = filesInRing_;
        o.description = options_.writerText;
        o.memoryMapped = options_.memoryMapped;
        o.memMapWindowSize = options_.mapWindowSize;
    }
    const std::string name = o.dataType == kDiademAscii ? "Analytics.asc" : "Analytics.r64";
    Result opened = Rotates() || appending_ ? writer_.OpenDirectory(path_, o)
                                            : writer_.OpenFile((FilePath(path_) / name).Text(), o);
    if (!opened.IsOk())
        return Result::AddContext(std::move(opened), "Failed to open DIAdem file for writing.", QV_HERE);
    // The stream's timing beside the data, for readers that find no
    // timing in the headers.
    Result described = ownDescription ? writer_.WriteDescription({}) : Result();
    if (!described.IsOk())
        return Result::AddContext(std::move(described), "Failed to write DIAdem stream properties.", QV_HERE);
    return Result();
}

ResultOr<bool> DiademStore::ReadRangeFrom(std::int64_t from, std::int64_t to, std::int32_t step, IDataSink& sink,
                                          bool include) {
    DiademConvertSink convert(sink, readMap_, DataSize(0));
    return reader_.ReadRange(from, to, step, convert, include);
}

ResultOr<bool> DiademStore::ReadCountFrom(std::int64_t start, std::uint32_t count, std::int32_t step, IDataSink& sink) {
    DiademConvertSink convert(sink, readMap_, DataSize(0));
    return reader_.ReadCount(start, count, step, convert);
}

}  // namespace QvMeasSrv
