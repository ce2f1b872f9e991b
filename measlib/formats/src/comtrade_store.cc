/*
 * Writes measurement samples to COMTRADE recordings and reads them back as flat memory images, in
 * which a symbol's value sits at its byte offset. A record on disk holds one 8-byte real per
 * analog channel followed by 16-bit status words, so a read map links record positions to image
 * offsets. Opening or creating a store builds that map; reads then pass through a converting sink,
 * and appending applies the same map in reverse. The map, the image size and the status layout are
 * shared by both directions and must agree, or values land at the wrong offsets.
 */
#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

#include "measlib/foundation/error_codes.h"
#include "measlib/foundation/error_conversions.h"
#include "measlib/foundation/file_path.h"
#include "measlib/foundation/file_system.h"
#include "measlib/formats/export_stores.h"
#include "measlib/formats/folder_files.h"
#include "measlib/model/type_ids.h"
#include "measlib/model/upload_builder.h"
#include "measlib/stream/dataset_samples.h"

namespace QvMeasSrv {
namespace {

// Turns COMTRADE records (reals, then packed status words) into store
// images through the read map.
class ComtradeConvertSink final : public IDataSink {
  public:
    // Keeps references to the target, the map and the status slots, so all three must outlive the
    // sink. The image buffer is sized once here and reused for each sample.
    ComtradeConvertSink(IDataSink& target, const std::vector<ComtradeChannelSlot>& map,
                        const std::vector<std::uint32_t>& statusSlots, std::uint32_t imageSize,
                        std::uint32_t rawStatusBytes, std::uint32_t statusCount)
        : target_(target),
          map_(map),
          statusSlots_(statusSlots),
          imageSize_(imageSize),
          rawStatusBytes_(rawStatusBytes),
          statusCount_(statusCount),
          out_(imageSize, 0) {}

    ResultOr<bool> Write(const IDataSample& sample) override {
        QV_TRY_ASSIGN(const std::uint32_t size, sample.Size(0));
        in_.assign(size, 0);
        std::int64_t t = 0;
        QV_TRY(sample.Read(in_.data(), size, &t, 0));
        // With no layout at all there is nothing to convert, and the record goes to the target
        // byte for byte. A read map left empty by a failed build ends up here too.
        if (map_.empty() && statusSlots_.empty() && rawStatusBytes_ == 0 && statusCount_ == 0) {
            MemSample unchanged(in_.data(), size, t);
            return target_.Write(static_cast<const IDataImageSample&>(unchanged));
        }
        // The buffer still holds the previous sample. Clearing it makes skipped channels and gaps
        // between symbols read as zero instead of as stale values.
        std::fill(out_.begin(), out_.end(), 0);
        for (std::size_t i = 0; i < map_.size(); ++i) {
            const ComtradeChannelSlot& slot = map_[i];
            // Channel i needs bytes 8*i to 8*i+7 of the record, and its slot must fit the image;
            // otherwise it stays zero. The sum is taken in 64 bits so that a large offset can't
            // wrap past the check.
            if (8 * (i + 1) > in_.size() || std::uint64_t{slot.offset} + slot.size > imageSize_)
                continue;
            double v = 0;
            std::memcpy(&v, in_.data() + 8 * i, 8);
            StoreValueAsType(out_.data() + slot.offset, slot.typeId, v);
        }
        // Status words start right after the last real, so three mapped channels put them at byte
        // 24. This holds only while the map has one entry for each real in the record.
        const std::size_t e = 8 * map_.size();
        // Status channel k is bit k % 16 of word k / 16. With e = 24, channel 18 is bit 2 of the
        // word at byte 26. A word beyond the end of the record counts as zero.
        auto bit = [&](std::size_t k) -> std::uint8_t {
            const std::size_t at = e + 2 * (k / 16);
            if (at + 2 > in_.size())
                return 0;
            std::uint16_t w = 0;
            std::memcpy(&w, in_.data() + at, 2);
            return static_cast<std::uint8_t>((w >> (k % 16)) & 1u);
        };
        for (std::size_t k = 0; k < statusSlots_.size(); ++k)
            if (statusSlots_[k] < imageSize_)
                out_[statusSlots_[k]] = bit(k);
        // Without symbol slots, status goes to the tail of the image in one of two forms: one byte
        // per channel holding 0 or 1, or the packed words copied as they are.
        if (statusCount_ > 0 && statusCount_ <= imageSize_) {
            for (std::uint32_t k = 0; k < statusCount_; ++k)
                out_[imageSize_ - statusCount_ + k] = bit(k);
        } else if (rawStatusBytes_ > 0 && rawStatusBytes_ <= imageSize_ && e + rawStatusBytes_ <= in_.size()) {
            std::memcpy(out_.data() + imageSize_ - rawStatusBytes_, in_.data() + e, rawStatusBytes_);
        }
        MemSample image(out_.data(), imageSize_, t);
        return target_.Write(static_cast<const IDataImageSample&>(image));
    }

  private:
    IDataSink& target_;
    const std::vector<ComtradeChannelSlot>& map_;
    const std::vector<std::uint32_t>& statusSlots_;
    std::uint32_t imageSize_;
    std::uint32_t rawStatusBytes_;
    std::uint32_t statusCount_;
    std::vector<std::uint8_t> in_;
    std::vector<std::uint8_t> out_;
};

}  // namespace

ComtradeStore::ComtradeStore()
    : ExportStore("Quivane COMTRADE File Store", "ComtradeStore only supports level 0."),
      ownUpload_(MakeEmptyUpload()) {}

// A destructor that lets an exception out ends the program, so whatever closing throws is
// swallowed, and its result is dropped because there is no caller to hand it to.
ComtradeStore::~ComtradeStore() {
    try {
        (void)CloseLevel(0);
    } catch (...) {
    }
}

// Resets the whole layout before reading the symbols, so an upload that can't be turned into
// symbols leaves an empty map rather than a mix with the previous one. Entry i of the map stands
// for the i-th real of a record, which makes the symbol order significant.
void ComtradeStore::BuildReadMap(const QvKpw::SymbolAndTypeUpload& upload) {
    readMap_.clear();
    statusSlots_.clear();
    imageSize_ = 0;
    rawStatusBytes_ = 0;
    statusCount_ = 0;
    std::vector<Cfg::Symbol> symbols;
    if (!UploadToSymbols(upload, symbols).IsOk())
        return;
    for (const Cfg::Symbol& s : symbols) {
        // Splits arrays into elements: a 12-byte symbol of a 4-byte type gives slots at +0, +4 and
        // +8. A type without a known size makes the whole symbol one element, entered as USINT.
        const std::uint32_t element = TypeIdByteSize(s.TypeId) != 0 ? TypeIdByteSize(s.TypeId) : s.Size;
        // The zero test comes first because the remainder would otherwise divide by zero. A symbol
        // whose size is no multiple of its element gets no slots but still counts towards the
        // image size below.
        if (element != 0 && s.Size % element == 0) {
            for (std::uint32_t at = 0; at < s.Size; at += element) {
                // Booleans were written as status channels: they come back
                // from the status words, in the same order.
                if (s.TypeId == TypeId::BOOL)
                    statusSlots_.push_back(s.IndexOffset + at);
                else
                    readMap_.push_back(
                        {s.IndexOffset + at, element, TypeIdByteSize(s.TypeId) != 0 ? s.TypeId : TypeId::USINT});
            }
        }
        // Takes the furthest end seen, so the symbols need not come sorted by offset.
        imageSize_ = std::max(imageSize_, s.IndexOffset + s.Size);
    }
}

ResultOr<ExportLevel> ComtradeStore::WriterLevel() {
    ExportLevel level;
    QV_TRY(UploadToSymbols(ownUpload_, level.symbols));
    level.imageSize = UploadDataSize(ownUpload_);
    return level;
}

// Carries the caller's options over and lets the completion step fill in what depends on the
// symbols and the time base. The cycle time is in nanoseconds here.
ResultOr<ComtradeFileWriterOptions> ComtradeStore::BuildWriterOptions(std::int64_t cycleTimeNs) {
    ComtradeFileWriterOptions o;
    o.DataFileType = options_.dataFileType;
    o.CffMode = options_.combinedFile;
    o.config.stationName = options_.stationName;
    o.config.recDevId = options_.recDevId;
    o.config.lineFrequency = options_.lineFrequency;
    o.config.revYear = 1999;
    o.MemoryMapped = options_.memoryMapped;
    o.MemMapWindowSize = static_cast<std::int64_t>(options_.mapWindowSize);
    QV_TRY_ASSIGN(const ExportLevel level, WriterLevel());
    QV_TRY(CompleteComtradeWriterOptions(o, level, dcTime_, eventBased_, cycleTimeNs, options_.samplesPerBuffer));
    return o;
}

Result ComtradeStore::Create(const std::string& path, const ComtradeStoreOptions& options) {
    QV_TRY(CheckPath(path));
    // Rejected before any member changes, so a refused call leaves the previous options and
    // symbols in place.
    if (options.samplesPerBuffer == 0)
        return Result::FromCodeText(ErrorCode::InvalidParameter, "Samples per buffer must be positive.", QV_HERE);
    options_ = options;
    std::vector<Cfg::Symbol> symbols;
    // The input symbols of all queries are joined into one list, in query order, and described by
    // a single upload.
    for (const Cfg::QuerySymbol& q : options.querySymbols)
        symbols.insert(symbols.end(), q.InputSymbols.begin(), q.InputSymbols.end());
    // The cast gives the null pointer a type, which selects the resolver overload when the caller
    // supplies no types of its own.
    ResultOr<QvKpw::SymbolAndTypeUpload> built = options.types.empty()
                                                     ? BuildSymbolUpload(symbols, static_cast<ITypeResolver*>(nullptr))
                                                     : BuildSymbolUpload(symbols, options.types);
    if (!built.IsOk())
        return Result::AddContext(std::move(built).TakeResult(), "Failed to create symbol upload.", QV_HERE);
    ownUpload_ = std::move(built).Value();
    // Built from the same upload the writer uses, so samples can be read back with the layout they
    // were written with.
    BuildReadMap(ownUpload_);
    return CreateFrame(path, options, &ownUpload_);
}

// Closes first, so it can be called again on a store whose reader is already open. The path,
// access mode and window must be set beforehand.
Result ComtradeStore::OpenReader() {
    (void)reader_.Close();
    Result opened =
        reader_.Open(path_, static_cast<std::uint32_t>(readerAccess_), static_cast<std::int64_t>(readerWindow_));
    if (!opened.IsOk())
        return Result::AddContext(std::move(opened), "Failed to open COMTRADE directory for reading.", QV_HERE);
    return Result();
}

// Opens a recording and derives its layout, either from the symbol file next to the data or,
// failing that, from the channel lists of the configuration.
Result ComtradeStore::OpenPath(const std::string& path, std::int32_t accessMode, std::uint64_t windowSize) {
    QV_TRY(BeginRead(path, accessMode, windowSize));
    QV_TRY(OpenReader());
    readerOpen_ = true;
    const ComtradeConfig& config = reader_.GetConfig();
    std::int64_t cycle = 0;
    // Only the first rate is used: 4000 samples per second give a cycle of 250000 ns. A missing,
    // zero, negative or non-finite rate makes the store event based with a cycle of 0.
    if (!config.rates.empty() && config.rates.front().samp > 0 && std::isfinite(config.rates.front().samp)) {
        cycle = static_cast<std::int64_t>(1e9 / config.rates.front().samp);
        eventBased_ = false;
    } else {
        eventBased_ = true;
    }
    QvKpw::SymbolAndTypeUpload upload = MakeEmptyUpload();
    ResultOr<QvKpw::SymbolAndTypeUpload> sidecar =
        ReadSymbolUploadFile((FilePath(reader_.GetPath()) / "Analytics.qsx").Text());
    // A symbol file that is missing, unreadable or empty is no error; the channels then describe
    // the data instead.
    if (sidecar.IsOk() && sidecar->HasData()) {
        upload = std::move(sidecar).Value();
        BuildReadMap(upload);
        // Must follow the map build, since it works on the finished map.
        ComtradeReconcileWithSidecar(config, readMap_, path_);
    } else {
        Result loaded = reader_.LoadSymbols(upload);
        if (!loaded.IsOk())
            return Result::AddContext(std::move(loaded), "Failed to build COMTRADE symbols.", QV_HERE);
        readMap_ = ComtradeListChannels(config);
        statusSlots_.clear();
        // The end of the last slot is taken as the end of the analog part, which relies on the
        // channel list being ordered by offset.
        const std::uint32_t end = readMap_.empty() ? 0 : readMap_.back().offset + readMap_.back().size;
        const std::uint32_t s = static_cast<std::uint32_t>(config.status.size());
        // Picks the status form of the image. With 20 status channels the first branch appends 20
        // bytes, one per channel, and the second appends two packed words, 4 bytes. Only one of
        // the two sizes is ever non-zero, and the symbol slots are empty in both cases.
        if (ComtradeAllChannelsAnnotated(config)) {
            statusCount_ = s;
            rawStatusBytes_ = 0;
            imageSize_ = end + s;
        } else {
            statusCount_ = 0;
            rawStatusBytes_ = 2 * ComtradeStatusWordCount(s);
            imageSize_ = readMap_.empty() ? 0 : end + rawStatusBytes_;
            // Without analog channels the last size is cleared as well, which makes the converting
            // sink hand records through unchanged.
            if (readMap_.empty())
                rawStatusBytes_ = 0;
        }
    }
    return SetupFromReader(cycle, upload);
}

// Replays how the symbols would be turned into channels and compares the outcome with the files,
// first by count and then by identifier in order. Appending with symbols in another order would
// put values into the wrong channels.
Result ComtradeStore::CheckSidecarChannels(const QvKpw::SymbolAndTypeUpload& sidecar) const {
    std::vector<Cfg::Symbol> symbols;
    QV_TRY(UploadToSymbols(sidecar, symbols));
    // The channels a store writing these symbols gives.
    ComtradeConfig expected;
    for (const Cfg::Symbol& s : symbols)
        (void)ComtradeAppendChannels(expected, s.Name, s.TypeId, s.Size, s.TypeName, std::string(),
                                     [](const ComtradeChannelElement&) {});
    const ComtradeConfig& files = reader_.GetConfig();
    std::string differs;
    // Different counts set the message, which stops both loops below before they can index past
    // the shorter list. Later loops likewise end at the first difference found.
    if (expected.analog.size() != files.analog.size() || expected.status.size() != files.status.size())
        differs = "the files hold " + std::to_string(files.analog.size()) + " analog and " +
                  std::to_string(files.status.size()) + " status channels, the symbols give " +
                  std::to_string(expected.analog.size()) + " and " + std::to_string(expected.status.size());
    for (std::size_t i = 0; differs.empty() && i < files.analog.size(); ++i)
        if (files.analog[i].chId != expected.analog[i].chId)
            differs = "analog channel " + std::to_string(i + 1) + " is \"" + files.analog[i].chId +
                      "\" in the files, \"" + expected.analog[i].chId + "\" by the symbols";
    for (std::size_t i = 0; differs.empty() && i < files.status.size(); ++i)
        if (files.status[i].chId != expected.status[i].chId)
            differs = "status channel " + std::to_string(i + 1) + " is \"" + files.status[i].chId +
                      "\" in the files, \"" + expected.status[i].chId + "\" by the symbols";
    if (differs.empty())
        return Result();
    return Result::FromCodeString(ErrorCode::InvalidData,
                                  "The COMTRADE folder " + path_ +
                                      " cannot be continued: the symbols of its \"Analytics.qsx\" do not match "
                                      "the channels of its files (" +
                                      differs + ").",
                                  QV_HERE);
}

// Reads the folder first, because the layout found there is what new samples are packed with.
// Nothing is handed on for writing until the symbols and the file kind have been checked.
Result ComtradeStore::OpenAppend(const std::string& folder, std::uint32_t buffersPerFile, std::uint32_t filesInRing) {
    QV_TRY(OpenPath(folder));
    ResultOr<QvKpw::SymbolAndTypeUpload> sidecar =
        ReadSymbolUploadFile((FilePath(reader_.GetPath()) / "Analytics.qsx").Text());
    // Without usable symbols the layout already comes from the files' own channels, so there is
    // nothing to compare.
    if (sidecar.IsOk() && sidecar->HasData())
        QV_TRY(CheckSidecarChannels(*sidecar));
    // New files are combined files; pairs of configuration and data files
    // are single recordings.
    ResultOr<std::vector<std::string>> combined = ListFolderFiles(reader_.GetPath(), ".cff");
    if (!combined.IsOk() || combined->empty())
        return Result::FromCodeString(
            ErrorCode::ServiceNotSupported,
            "The COMTRADE folder " + folder + " holds no combined (.cff) files: only such folders can be continued.",
            QV_HERE);
    // Channel counts come from the files, not from the read map, so new records keep the size of
    // the existing ones even if the map is shorter.
    recordAnalog_ = static_cast<std::uint32_t>(reader_.GetConfig().analog.size());
    recordStatus_ = static_cast<std::uint32_t>(reader_.GetConfig().status.size());
    return ContinueFolder(buffersPerFile, filesInRing);
}

Result ComtradeStore::WriteBuffer(std::int64_t time, const std::vector<std::uint8_t>& image) {
    const bool unchanged = readMap_.empty() && statusSlots_.empty() && rawStatusBytes_ == 0 && statusCount_ == 0;
    // Outside appending the image is passed on as it is.
    if (!appending_ || unchanged)
        return ExportStore::WriteBuffer(time, image);
    // The inverse of the read conversion: reals from the read map, then the
    // status words.
    const std::size_t e = 8 * std::size_t{recordAnalog_};
    // Starts from zeros, so a channel without a slot is written as 0. With 3 analog and 20 status
    // channels the record has 24 + 4 = 28 bytes.
    record_.assign(e + 2 * std::size_t{ComtradeStatusWordCount(recordStatus_)}, 0);
    for (std::size_t i = 0; i < readMap_.size() && i < recordAnalog_; ++i) {
        const ComtradeChannelSlot& slot = readMap_[i];
        if (std::uint64_t{slot.offset} + slot.size > image.size())
            continue;
        const double v = LoadValueAsType(image.data() + slot.offset, slot.typeId);
        std::memcpy(record_.data() + 8 * i, &v, 8);
    }
    // Only ever turns bits on and relies on the zeroed record for the rest. Channel 18 sets mask 4
    // in the second status word. Channels beyond the recorded count are ignored, which keeps the
    // write inside the record.
    auto set = [&](std::size_t k, bool on) {
        if (!on || k >= recordStatus_)
            return;
        std::uint16_t w = 0;
        std::memcpy(&w, record_.data() + e + 2 * (k / 16), 2);
        w = static_cast<std::uint16_t>(w | (1u << (k % 16)));
        std::memcpy(record_.data() + e + 2 * (k / 16), &w, 2);
    };
    for (std::size_t k = 0; k < statusSlots_.size(); ++k)
        if (statusSlots_[k] < image.size())
            set(k, image[statusSlots_[k]] != 0);
    // Takes the status from the tail of the image, where the read side puts it. Any non-zero byte
    // counts as on, though reading gives back 1.
    if (statusCount_ > 0 && statusCount_ <= imageSize_ && imageSize_ <= image.size()) {
        for (std::uint32_t k = 0; k < statusCount_; ++k)
            set(k, image[imageSize_ - statusCount_ + k] != 0);
    } else if (rawStatusBytes_ > 0 && rawStatusBytes_ <= imageSize_ && imageSize_ <= image.size()) {
        // The copy is capped at the space left after the reals, so a longer raw status block can't
        // run over the end of the record.
        std::memcpy(record_.data() + e, image.data() + imageSize_ - rawStatusBytes_,
                    std::min<std::size_t>(rawStatusBytes_, record_.size() - e));
    }
    return ExportStore::WriteBuffer(time, record_);
}

// When appending, the writer is opened here on the existing folder; otherwise this only makes sure
// that the folder exists.
Result ComtradeStore::PrepareWriting() {
    if (appending_) {
        Result opened = writer_.OpenForAppend(path_);
        if (!opened.IsOk())
            return Result::AddContext(std::move(opened), "Failed to open COMTRADE folder for writing.", QV_HERE);
        // The samples reach the writer in the time base of the folder's
        // description.
        dcTime_ = writer_.IndexIsDcTime();
        return Result();
    }
    ResultOr<bool> exists = PathExists(FilePath(path_));
    if (exists.IsOk() && !*exists) {
        Result created = CreateDirectories(FilePath(path_));
        if (!created.IsOk())
            return Result::AddContext(std::move(created), "Failed to create directories.", QV_HERE);
    }
    return Result();
}

Result ComtradeStore::OpenWriter(std::int64_t cycleTime) {
    // Cycle times count 100 ns units unless the store runs on DC time, which is already in
    // nanoseconds: 10000 becomes 1000000 ns, or 1 ms.
    const std::int64_t cycleTimeNs = dcTime_ ? cycleTime : cycleTime * 100;
    ComtradeFileWriterOptions o;
    // Options of a configured file store take precedence over those given when the store was
    // created.
    const std::optional<AlyFileStoreInfo> store = FileStoreOptionsAt(cycleTime);
    if (store) {
        QV_TRY_ASSIGN(const ExportLevel level, WriterLevel());
        QV_TRY_ASSIGN(o, BuildComtradeWriterOptions(*store, level, cycleTimeNs));
    } else {
        QV_TRY_ASSIGN(o, BuildWriterOptions(cycleTimeNs));
    }
    const std::string name = (FilePath(path_) / (o.CffMode == 1 ? "Analytics.cff" : "Analytics.dat")).Text();
    // Rotating folders hold combined files of buffersPerFile x
    // samplesPerBuffer records each (the file store's builder counts them).
    if (Rotates() && o.CffMode == 1) {
        if (!store) {
            // Zero counts are treated as one, and the product is formed in 64 bits so the limit
            // check sees the true value. 10 buffers of 1000 samples give files of 10000 records.
            const std::uint64_t perFile = std::uint64_t{std::max<std::uint32_t>(buffersPerFile_, 1)} *
                                          std::max<std::uint32_t>(o.settings.samplesPerBuffer, 1);
            if (perFile > 0x1000000u)
                return Result::FromCodeText(ErrorCode::InvalidParameter,
                                            "COMTRADE data files would hold too many samples.", QV_HERE);
            o.SamplesPerBuffer = static_cast<std::uint32_t>(perFile);
            o.FilesInRingBuffer = filesInRing_;
        }
        // Both sample counts must agree for the writer, whichever branch above set the per-file
        // number.
        o.settings.samplesPerBuffer = o.SamplesPerBuffer;
        Result opened = writer_.OpenDirectory(path_, o);
        if (!opened.IsOk())
            return Result::AddContext(std::move(opened), "Failed to open COMTRADE folder for writing.", QV_HERE);
        return Result();
    }
    Result opened = writer_.OpenFile(name, o);
    if (!opened.IsOk())
        return Result::AddContext(std::move(opened), "Failed to open COMTRADE file for writing.", QV_HERE);
    return Result();
}

ResultOr<bool> ComtradeStore::ReadRangeFrom(std::int64_t from, std::int64_t to, std::int32_t step, IDataSink& sink,
                                            bool include) {
    // The sink lives only for this call and borrows the store's layout, so the layout must not be
    // rebuilt while the read is running.
    ComtradeConvertSink convert(sink, readMap_, statusSlots_, imageSize_, rawStatusBytes_, statusCount_);
    return reader_.ReadRange(from, to, step, convert, include);
}

ResultOr<bool> ComtradeStore::ReadCountFrom(std::int64_t start, std::uint32_t count, std::int32_t step,
                                            IDataSink& sink) {
    // Converts exactly as the range read does, so both deliver the same images for the same
    // records.
    ComtradeConvertSink convert(sink, readMap_, statusSlots_, imageSize_, rawStatusBytes_, statusCount_);
    return reader_.ReadCount(start, count, step, convert);
}

}  // namespace QvMeasSrv
