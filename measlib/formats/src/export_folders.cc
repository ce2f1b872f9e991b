/*
 * Gives each of five export formats three functions with one signature: open a folder for reading,
 * create it, or append to it. Open and append end in Opened, which turns a status and a store into
 * one result. Create copies the stream settings with TakeStreamSettings, creates the store and
 * passes it through Created, which tries out the writer options and writes the symbol sidecar
 * before the store is handed out. InstallExportFolderFormats registers the functions as pointers,
 * and callers get the concrete stores back as IStore.
 */
#include "measlib/formats/export_folders.h"

#include <memory>
#include <mutex>
#include <string>

#include "measlib/foundation/file_path.h"
#include "measlib/foundation/file_system.h"
#include "measlib/formats/export_stores.h"
#include "measlib/formats/export_writer_options.h"
#include "measlib/stores/aly_file_store.h"
#include "measlib/stores/export_folders.h"

namespace QvMeasSrv {

namespace {

// The frame of the format store from the file store's options: time base,
// timing, symbols, name and whether the folder rotates. The format files are
// written in DC time whatever the file store's time unit: the file store
// hands its samples over in DC time. The writer options themselves are built
// from the file store's options when the level opens
// (export_writer_options.h).
template <class Options>
void TakeStreamSettings(Options& o, const AlyFileStoreInfo& info) {
    o.dcTime = true;
    o.eventBased = info.settings.IsEventBased();
    // Event-based streams and negative cycle times both become 0: a setting of -1 gives 0, and so
    // does an event-based stream with a cycle of 1000000. ExportStore::CreateFrame keeps this
    // value as the cycle to write with.
    const std::int64_t cycle = info.settings.CycleTimeNs();
    o.cycleTime = o.eventBased || cycle < 0 ? 0 : cycle;
    o.querySymbols = info.featureSymbols;
    o.types = info.typeEntries;
    // An empty source keeps the name the options were constructed with.
    if (!info.source.empty())
        o.sourceName = info.source;
    o.buffersPerFile = info.buffersPerFile;
    o.filesInRing = info.filesInRing;
}

// The status comes separately because the store must exist before it can be opened. On failure
// only the error goes back, and the reference held here is released on return.
template <class Store>
ResultOr<std::shared_ptr<IStore>> Opened(std::shared_ptr<Store> store, Result opened) {
    if (!opened.IsOk())
        return opened;
    return std::shared_ptr<IStore>(std::move(store));
}

// A created store writes with the file store's options and leaves its
// symbol upload beside its files, so that the folder reads back with the
// same sample layout (alignment gaps, types). Options its writer cannot take
// fail the create, not the first sample.
template <class Store, class Build>
ResultOr<std::shared_ptr<IStore>> Created(const std::string& folder, std::shared_ptr<Store> store, Result created,
                                          const AlyFileStoreInfo& info, Build build) {
    if (!created.IsOk())
        return created;
    // Must come before the checks below: FileStoreOptionsAt returns nothing while the store holds
    // no file store options, and the build step dereferences its result.
    store->UseFileStoreOptions(info);
    {
        QV_TRY_ASSIGN(const ExportLevel level, store->WriterLevel());
        // The built options are thrown away; only the status counts. The cycle is the one the
        // store was created with, so a store that will measure its cycle from the first samples is
        // tried out with 0.
        QV_TRY(build(*store->FileStoreOptionsAt(store->OptionsCycle()), level).TakeResult());
    }
    {
        UploadView upload = store->GetSymbolUpload(0);
        // The sidecar goes into the folder itself even when the data is a single file in it.
        // CsvStore::CheckSidecarColumns looks for this same name, so the two must agree.
        Result written = ReplaceFileContent(FilePath(folder) / "Analytics.qsx", upload->Data(), upload->TotalLength());
        if (!written.IsOk())
            return Result::AddContext(std::move(written), "Failed to write the symbol upload of the store.", QV_HERE);
    }
    return std::shared_ptr<IStore>(std::move(store));
}

// Separator and newline come from the file store's options, since the reader splits the existing
// rows with them. A map chunk size of 0 is replaced by 0x4000000 (67108864); another value is
// passed on as it is.
ResultOr<std::shared_ptr<IStore>> OpenCsv(const std::string& folder, const AlyFileStoreInfo& info) {
    CsvFileReaderOptions reader;
    reader.Separator = info.format.csv.separator;
    reader.Newline = info.format.csv.newline;
    auto store = std::make_shared<CsvStore>();
    Result opened = store->OpenPath(folder, reader, static_cast<std::int32_t>(info.useMemoryMap),
                                    info.mapChunkSize != 0 ? info.mapChunkSize : 0x4000000);
    return Opened(std::move(store), std::move(opened));
}

// Hands over the complete options, where the other append functions pass just the two rotation
// counts: CsvStore::OpenAppend also reads the memory map settings from them and keeps them for
// writing the new files.
ResultOr<std::shared_ptr<IStore>> AppendCsv(const std::string& folder, const AlyFileStoreInfo& info) {
    CsvFileReaderOptions reader;
    reader.Separator = info.format.csv.separator;
    reader.Newline = info.format.csv.newline;
    auto store = std::make_shared<CsvStore>();
    Result opened = store->OpenAppend(folder, reader, info);
    return Opened(std::move(store), std::move(opened));
}

ResultOr<std::shared_ptr<IStore>> AppendComtrade(const std::string& folder, const AlyFileStoreInfo& info) {
    auto store = std::make_shared<ComtradeStore>();
    Result opened = store->OpenAppend(folder, info.buffersPerFile, info.filesInRing);
    return Opened(std::move(store), std::move(opened));
}

ResultOr<std::shared_ptr<IStore>> CreateCsv(const std::string& folder, const AlyFileStoreInfo& info) {
    CsvStoreOptions o(true);
    TakeStreamSettings(o, info);
    auto store = std::make_shared<CsvStore>();
    // A rotating store writes a folder of files; otherwise one file.
    const bool rotates = o.buffersPerFile != 0 || o.filesInRing != 0;
    // With both counts at 0 the path is Analytics.csv in the folder; with filesInRing at 5 it is
    // the folder. Created gets the folder in both cases, as the place for the sidecar.
    Result created = store->Create(rotates ? folder : (FilePath(folder) / "Analytics.csv").Text(), o);
    return Created(folder, std::move(store), std::move(created), info, &BuildCsvWriterOptions);
}

ResultOr<std::shared_ptr<IStore>> OpenComtrade(const std::string& folder, const AlyFileStoreInfo& info) {
    auto store = std::make_shared<ComtradeStore>();
    Result opened = store->OpenPath(folder, static_cast<std::int32_t>(info.useMemoryMap),
                                    info.mapChunkSize != 0 ? info.mapChunkSize : 0x4000000);
    return Opened(std::move(store), std::move(opened));
}

ResultOr<std::shared_ptr<IStore>> CreateComtrade(const std::string& folder, const AlyFileStoreInfo& info) {
    ComtradeStoreOptions o(true);
    TakeStreamSettings(o, info);
    auto store = std::make_shared<ComtradeStore>();
    Result created = store->Create(folder, o);
    return Created(folder, std::move(store), std::move(created), info,
                   [](const AlyFileStoreInfo& options, const ExportLevel& level) {
                       // The Comtrade builder takes the cycle as a third argument, so this lambda
                       // fits it to the two-argument call in Created. The settings are the copy
                       // from FileStoreOptionsAt, which already carries the store's own cycle and
                       // event flag.
                       const std::int64_t cycle = options.settings.IsEventBased() ? 0 : options.settings.CycleTimeNs();
                       return BuildComtradeWriterOptions(options, level, cycle);
                   });
}

// The options go unused; the parameter keeps the signature that the registration needs.
ResultOr<std::shared_ptr<IStore>> OpenDiadem(const std::string& folder, const AlyFileStoreInfo&) {
    auto store = std::make_shared<DiademStore>();
    Result opened = store->OpenPath(folder);
    return Opened(std::move(store), std::move(opened));
}

ResultOr<std::shared_ptr<IStore>> CreateDiadem(const std::string& folder, const AlyFileStoreInfo& info) {
    DiademStoreOptions o(true);
    TakeStreamSettings(o, info);
    auto store = std::make_shared<DiademStore>();
    Result created = store->Create(folder, o);
    return Created(folder, std::move(store), std::move(created), info, &BuildDiademWriterOptions);
}

ResultOr<std::shared_ptr<IStore>> AppendDiadem(const std::string& folder, const AlyFileStoreInfo& info) {
    auto store = std::make_shared<DiademStore>();
    Result opened = store->OpenAppend(folder, info.buffersPerFile, info.filesInRing);
    return Opened(std::move(store), std::move(opened));
}

ResultOr<std::shared_ptr<IStore>> AppendMat(const std::string& folder, const AlyFileStoreInfo& info) {
    auto store = std::make_shared<MatFileStore>();
    Result opened = store->OpenAppend(folder, info.buffersPerFile, info.filesInRing);
    return Opened(std::move(store), std::move(opened));
}

ResultOr<std::shared_ptr<IStore>> OpenMat(const std::string& folder, const AlyFileStoreInfo& info) {
    auto store = std::make_shared<MatFileStore>();
    Result opened = store->OpenPath(folder, static_cast<std::int32_t>(info.useMemoryMap),
                                    info.mapChunkSize != 0 ? info.mapChunkSize : 0x4000000);
    return Opened(std::move(store), std::move(opened));
}

ResultOr<std::shared_ptr<IStore>> CreateMat(const std::string& folder, const AlyFileStoreInfo& info) {
    MatFileStoreOptions o(true);
    TakeStreamSettings(o, info);
    auto store = std::make_shared<MatFileStore>();
    // Unlike CreateCsv, this passes a file path whatever the rotation counts are; the counts reach
    // the store through the options.
    Result created = store->Create((FilePath(folder) / "Analytics.mat").Text(), o);
    return Created(folder, std::move(store), std::move(created), info, &BuildMatWriterOptions);
}

ResultOr<std::shared_ptr<IStore>> OpenTdms(const std::string& folder, const AlyFileStoreInfo& info) {
    auto store = std::make_shared<TdmsStore>();
    Result opened = store->OpenPath(folder, static_cast<std::int32_t>(info.useMemoryMap),
                                    info.mapChunkSize != 0 ? info.mapChunkSize : 0x4000000);
    return Opened(std::move(store), std::move(opened));
}

ResultOr<std::shared_ptr<IStore>> AppendTdms(const std::string& folder, const AlyFileStoreInfo& info) {
    auto store = std::make_shared<TdmsStore>();
    Result opened = store->OpenAppend(folder, info.buffersPerFile, info.filesInRing);
    return Opened(std::move(store), std::move(opened));
}

ResultOr<std::shared_ptr<IStore>> CreateTdms(const std::string& folder, const AlyFileStoreInfo& info) {
    TdmsStoreOptions o(true);
    TakeStreamSettings(o, info);
    auto store = std::make_shared<TdmsStore>();
    Result created = store->Create((FilePath(folder) / "Analytics.tdms").Text(), o);
    return Created(folder, std::move(store), std::move(created), info, &BuildTdmsWriterOptions);
}

}  // namespace

// Repeated calls are allowed, also from several threads: call_once runs the registrations once,
// and a concurrent caller waits for them to finish. If one throws, the flag stays unset and the
// next call starts again from the first format.
void InstallExportFolderFormats() {
    static std::once_flag once;
    std::call_once(once, [] {
        // The order in each initialiser is open, create, append. All three share one signature, so
        // a swapped pair would still compile.
        RegisterExportFolderFormat(FileFormatTag::Csv, ExportFolderFormat{&OpenCsv, &CreateCsv, &AppendCsv});
        RegisterExportFolderFormat(FileFormatTag::Comtrade,
                                   ExportFolderFormat{&OpenComtrade, &CreateComtrade, &AppendComtrade});
        RegisterExportFolderFormat(FileFormatTag::Diadem,
                                   ExportFolderFormat{&OpenDiadem, &CreateDiadem, &AppendDiadem});
        RegisterExportFolderFormat(FileFormatTag::Mat, ExportFolderFormat{&OpenMat, &CreateMat, &AppendMat});
        RegisterExportFolderFormat(FileFormatTag::Tdms, ExportFolderFormat{&OpenTdms, &CreateTdms, &AppendTdms});
    });
}

}  // namespace QvMeasSrv
