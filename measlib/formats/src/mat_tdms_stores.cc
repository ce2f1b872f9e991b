/*
 * Maps the store's sample image to and from the channel layout of MAT and TDMS files.
 * PrepareWriting splits the symbols into scalar elements, builds the channel list and fills pack_,
 * which says where each element's bytes lie in the image and in the packed sample. WriteBuffer
 * gathers a packed sample through pack_, and the read methods scatter it back through unpack_, or
 * through convert_ when the file holds doubles. On opening an existing file, the maps come from
 * the symbols kept beside it if they match its channels; otherwise the reader's own symbols
 * describe the data. OpenWriter relies on pack_ and channels_, so PrepareWriting has to run before
 * it.
 */
#include <algorithm>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "measlib/foundation/error_codes.h"
#include "measlib/foundation/file_path.h"
#include "measlib/model/upload_builder.h"
#include "measlib/formats/export_stores.h"
#include "measlib/model/scalar_elements.h"
#include "measlib/stream/dataset_samples.h"

namespace QvMeasSrv {

namespace {

// A symbol without a "Unit" property yields an empty string, so callers need no null check.
std::string UnitTextOf(const Cfg::Symbol& symbol) {
    const Cfg::Property* unit = Cfg::FindProperty(symbol.Properties, "Unit");
    return unit != nullptr ? unit->Value : std::string();
}

// Splits every symbol into scalar elements of elementSize(TypeId) bytes
// (single bytes when the size does not fit) and reports each with where
// its bytes lie in the store's image.
template <class ElementSize, class Add>
void SplitSymbols(const std::vector<Cfg::Symbol>& symbols, ElementSize&& elementSize, Add&& add) {
    for (const Cfg::Symbol& s : symbols) {
        // Looked up once per symbol and shared by the elements it splits into, so an array's
        // elements all report the same unit.
        const std::string unit = UnitTextOf(s);
        (void)ForEachScalarElement(s.Name, static_cast<std::uint8_t>(s.TypeId), s.Size, elementSize(s.TypeId),
                                   [&](ScalarElement&& e) { add(e, s.IndexOffset + e.Offset, unit); });
    }
}

}  // namespace

// ---- packed image -----------------------------------------------------------------------------

Result PackedExportStore::WriteBuffer(std::int64_t time, const std::vector<std::uint8_t>& image) {
    // The packed sample's size is the sum of the piece sizes, because pieces lie back to back
    // without the image's padding. For pieces of 1 and 4 bytes it is 5, even if the second starts
    // at image offset 4.
    std::uint32_t size = 0;
    for (const Piece& p : pack_)
        size += p.size;
    // Zeroing first matters: a piece that reaches past the end of a short image is skipped below,
    // and its bytes then read as zero instead of keeping the previous buffer's values. The end is
    // computed in 64 bits, since a 32-bit sum such as 4294967292 + 8 would wrap to 4 and pass the
    // check.
    packed_.assign(size, 0);
    for (const Piece& p : pack_)
        if (std::uint64_t{p.from} + p.size <= image.size())
            std::memcpy(packed_.data() + p.to, image.data() + p.from, p.size);
    MemSample sample(packed_.data(), size, time);
    return Writer().WriteImageSample(sample, RingDeleter());
}

// Tries to lay the file's channels onto the symbols of the upload, pairing the k-th scalar element
// with the k-th channel. The maps are built in locals and moved into convert_ or unpack_ at the
// end, so a false return leaves both members as they were and the caller can fall back to the
// reader's symbols.
bool PackedExportStore::MapSidecarOnto(const QvKpw::SymbolAndTypeUpload& upload,
                                       const std::vector<std::uint32_t>& channelSizes, bool reals,
                                       const std::function<std::uint32_t(TypeId)>& elementSize) {
    std::vector<Cfg::Symbol> symbols;
    if (channelSizes.empty() || !UploadToSymbols(upload, symbols).IsOk())
        return false;
    std::vector<Piece> pieces;
    DiademReadMap map;
    std::uint32_t packed = 0;
    bool fits = true;
    SplitSymbols(symbols, elementSize, [&](const ScalarElement& e, std::uint32_t at, const std::string&) {
        const std::size_t k = pieces.size();
        // Once false, fits stays false. With doubles in the file a channel's size says nothing
        // about the element's type, so sizes are compared only when reals is false.
        fits = fits && k < channelSizes.size() && (reals || channelSizes[k] == e.Size);
        // Doubles take 8 bytes each, so element k is read at 8 * k: the third element comes from
        // offset 16, whatever its own size in the image.
        map.push_back({static_cast<std::uint32_t>(8 * k), at, static_cast<TypeId>(e.TypeId)});
        // Here the piece runs from the file's sample to the image, the opposite direction to
        // pack_. The guard below keeps a surplus element from indexing past channelSizes.
        pieces.push_back({packed, at, e.Size});
        packed += k < channelSizes.size() ? channelSizes[k] : 0;
    });
    // The callback catches too many elements; this count comparison also catches too few, where
    // trailing channels would have no symbol.
    if (!fits || pieces.size() != channelSizes.size())
        return false;
    if (reals)
        convert_ = std::move(map);
    else
        unpack_ = std::move(pieces);
    return true;
}

// Derives the read direction from pack_ by swapping source and target. Elements of 1 byte at 0 and
// 4 bytes at 4 pack as {0, 0, 1} and {4, 1, 4}, and so unpack as {0, 0, 1} and {1, 4, 4}.
void PackedExportStore::FinishPieces() {
    unpack_.clear();
    bool same = true;
    for (const Piece& p : pack_) {
        unpack_.push_back({p.to, p.from, p.size});
        same = same && p.from == p.to;
    }
    std::uint32_t packedSize = 0;
    for (const Piece& p : pack_)
        packedSize += p.size;
    // An empty unpack_ tells the read methods to pass samples straight through. Equal offsets
    // alone do not allow that: with padding at the end of the image the packed sample is shorter
    // than DataSize(0), so the map must stay.
    if (same && packedSize == DataSize(0))
        unpack_.clear();
}

ResultOr<bool> PackedExportStore::ReadRangeFrom(std::int64_t from, std::int64_t to, std::int32_t step, IDataSink& sink,
                                                bool include) {
    // convert_ is tested first because PrepareWriting can leave both maps filled for a Streaming
    // file, and there the samples are doubles, to which the offsets in unpack_ do not apply.
    if (!convert_.empty()) {
        DiademConvertSink converted(sink, convert_, DataSize(0));
        return Reader().ReadRange(from, to, step, converted, include);
    }
    if (unpack_.empty())
        return Reader().ReadRange(from, to, step, sink, include);
    ExportRemapSink remapped(sink, unpack_, DataSize(0));
    return Reader().ReadRange(from, to, step, remapped, include);
}

ResultOr<bool> PackedExportStore::ReadCountFrom(std::int64_t start, std::uint32_t count, std::int32_t step,
                                                IDataSink& sink) {
    // Same choice of sink as in ReadRangeFrom; the two must stay in step, or reads by count and by
    // range would return different layouts.
    if (!convert_.empty()) {
        DiademConvertSink converted(sink, convert_, DataSize(0));
        return Reader().ReadCount(start, count, step, converted);
    }
    if (unpack_.empty())
        return Reader().ReadCount(start, count, step, sink);
    ExportRemapSink remapped(sink, unpack_, DataSize(0));
    return Reader().ReadCount(start, count, step, remapped);
}

// ---- MAT --------------------------------------------------------------------------------------

MatFileStore::MatFileStore() : PackedExportStore("Quivane MAT File Store", "MatFileStore only supports level 0.") {}

// An exception leaving a destructor would end the program, so whatever closing throws is dropped
// here, and so is its result. A caller that needs to know of a failed close has to close the level
// beforehand.
MatFileStore::~MatFileStore() {
    try {
        (void)CloseLevel(0);
    } catch (...) {
    }
}

Result MatFileStore::Create(const std::string& path, const MatFileStoreOptions& options) {
    QV_TRY(CheckPath(path));
    options_ = options;
    QV_TRY(CreateFrame(path, options, nullptr));
    eventBased_ = false;
    return Result();
}

Result MatFileStore::OpenPath(const std::string& path, std::int32_t accessMode, std::uint64_t windowSize) {
    QV_TRY(BeginRead(path, accessMode, windowSize));
    // Maps left from an earlier open or write would otherwise be applied to this file's samples,
    // as MapSidecar fills at most one of them and may fill none.
    pack_.clear();
    unpack_.clear();
    convert_.clear();
    QV_TRY(OpenReader());
    readerOpen_ = true;
    Result loaded = reader_.LoadSymbols();
    if (!loaded.IsOk())
        return Result::AddContext(std::move(loaded), "Failed to read symbols from MAT file.", QV_HERE);
    // A folder this store wrote keeps the store's symbols beside its files:
    // when they match the files' channels, the samples read back in that
    // layout (a Streaming file's doubles converted back into their types).
    // The reader's symbol load read them (the file is not read again).
    const QvKpw::SymbolAndTypeUpload* sidecar = reader_.SidecarAsRead();
    // The sidecar's symbols are used only together with the map that MapSidecar has just set. If
    // it returns false, the maps are still empty and the reader's symbols describe the samples as
    // stored.
    if (sidecar != nullptr && MapSidecar(*sidecar))
        return SetupFromReader(reader_.CycleTime(), *sidecar);
    return SetupFromReader(reader_.CycleTime(), reader_.GetSymbolUpload());
}

bool MatFileStore::MapSidecar(const QvKpw::SymbolAndTypeUpload& upload) {
    const std::vector<MatChannelInfo>* channels = reader_.FirstChannels();
    if (channels == nullptr)
        return false;
    std::vector<std::uint32_t> sizes;
    for (const MatChannelInfo& c : *channels)
        sizes.push_back(c.ElementSize);
    // A type without a MAT element size gives a negative number; it becomes 0 so that the cast
    // cannot turn it into a huge unsigned size.
    return MapSidecarOnto(upload, sizes, reader_.FirstHoldsReals(), [](TypeId type) {
        const std::int32_t size = MatClassElementSize(MatClassOfType(type));
        return size < 0 ? 0u : static_cast<std::uint32_t>(size);
    });
}

Result MatFileStore::OpenReader() {
    (void)reader_.Close();
    Result opened = reader_.Open(path_, readerAccess_, readerWindow_);
    if (!opened.IsOk())
        return Result::AddContext(std::move(opened), "Failed to open MAT file for reading.", QV_HERE);
    // OpenPath loads the symbols itself after this call, with its own error context. A reader
    // opened while the store is writing gets them here instead.
    if (mode_ == kWrite)
        return reader_.LoadSymbols();
    return Result();
}

Result MatFileStore::PrepareWriting() {
    channels_.clear();
    pack_.clear();
    convert_.clear();
    std::uint32_t packed = 0;
    ForEachMatVariable(symbols_, [&](MatChannel&& variable, const ScalarElement& e, std::uint32_t at) {
        channels_.push_back(std::move(variable));
        // A Streaming file holds every value as a double.
        convert_.push_back({static_cast<std::uint32_t>(8 * pack_.size()), at, static_cast<TypeId>(e.TypeId)});
        // This push must follow the convert_ entry, whose source offset uses pack_.size() as the
        // element's index: for the second element the size is still 1, giving offset 8.
        pack_.push_back({at, packed, e.Size});
        packed += e.Size;
    });
    FinishPieces();
    MatLayout layout = options_.layout;
    // File store options, when present for this cycle, override options_.layout. The layout is
    // worked out by the same builder OpenWriter uses, so the read map agrees with the file that
    // gets written.
    if (std::optional<AlyFileStoreInfo> store = FileStoreOptionsAt(OptionsCycle())) {
        QV_TRY_ASSIGN(const ExportLevel level, WriterLevel());
        QV_TRY_ASSIGN(const MatFileWriterOptions built, BuildMatWriterOptions(*store, level));
        layout = built.stream.layout;
    }
    // Other layouts keep each value in its own type, so reading goes through unpack_ or straight
    // through, and a remaining convert_ would take precedence wrongly.
    if (layout != MatLayout::Streaming)
        convert_.clear();
    return Result();
}

Result MatFileStore::OpenAppend(const std::string& folder, std::uint32_t buffersPerFile, std::uint32_t filesInRing) {
    // The folder has to be opened for reading first, since the layout chosen next is taken from
    // what the reader found in it.
    QV_TRY(OpenPath(folder));
    // The new files take the layout of the existing ones: doubles, or each
    // channel in its type with the raw time stamps.
    options_.layout = reader_.FirstHoldsReals() ? MatLayout::Streaming : MatLayout::Directory;
    return ContinueFolder(buffersPerFile, filesInRing);
}

Result MatFileStore::OpenWriter(std::int64_t cycleTime) {
    MatFileWriterOptions o;
    // With file store options the builder supplies the whole writer setup, and the store's own
    // options below are not consulted.
    if (std::optional<AlyFileStoreInfo> store = FileStoreOptionsAt(cycleTime)) {
        QV_TRY_ASSIGN(const ExportLevel level, WriterLevel());
        QV_TRY_ASSIGN(o, BuildMatWriterOptions(*store, level));
        return writer_.OpenSingleFile(path_, o);
    }
    o.stream.layout = options_.layout;
    o.stream.secondFlag = options_.secondFlag;
    o.stream.dcTime = dcTime_;
    // A buffer size of 0 means unset and becomes 10000 samples.
    o.stream.sampleCapacity = options_.samplesPerBuffer != 0 ? options_.samplesPerBuffer : 10000;
    std::uint32_t packed = 0;
    for (const Piece& p : pack_)
        packed += p.size;
    o.stream.sampleSize = packed;
    o.stream.cycleTime = cycleTime;
    o.stream.channels = channels_;
    // One buffer per file suits the single file opened at the end; when appending, this is
    // replaced by the folder's ring settings.
    o.BuffersPerFile = 1;
    o.MemoryMapped = options_.memoryMapped;
    o.MemMapWindowSize = static_cast<std::int64_t>(options_.mapWindowSize);
    if (appending_) {
        o.BuffersPerFile = buffersPerFile_;
        o.FilesInRingBuffer = filesInRing_;
        return writer_.Open(path_, o);
    }
    return writer_.OpenSingleFile(path_, o);
}

// ---- TDMS -------------------------------------------------------------------------------------

TdmsStore::TdmsStore() : PackedExportStore("Quivane TDMS File Store", "TdmsStore only supports level 0.") {}

TdmsStore::~TdmsStore() {
    try {
        (void)CloseLevel(0);
    } catch (...) {
    }
}

Result TdmsStore::Create(const std::string& path, const TdmsStoreOptions& options) {
    QV_TRY(CheckPath(path));
    options_ = options;
    QV_TRY(CreateFrame(path, options, nullptr));
    return Result();
}

Result TdmsStore::OpenPath(const std::string& path, std::int32_t accessMode, std::uint64_t windowSize,
                           const std::string& groupName) {
    QV_TRY(BeginRead(path, accessMode, windowSize));
    pack_.clear();
    unpack_.clear();
    // The group has to be chosen before OpenReader, so that the reader opens with it already set.
    reader_.SetGroupName(groupName);
    QV_TRY(OpenReader());
    readerOpen_ = true;
    // A sample stream has one cycle time, so groups that differ cannot be read together. The
    // message lists them as 'a', 'b' so the caller can pick one and open again with its name.
    if (reader_.HasMixedCycleTimes()) {
        std::string list;
        for (const TdmsGroupSetup& g : reader_.ListGroups())
            list += (list.empty() ? "'" : ", '") + g.name + "'";
        return Result::FromCodeString(
            ErrorCode::InvalidData,
            "TDMS data in " + path + " holds groups with different cycle times (" + list + "); read one at a time.",
            QV_HERE);
    }
    eventBased_ = reader_.HasNoCycleTime();
    // A folder this store wrote keeps the store's symbols beside its files:
    // when they match the files' channels one to one, the samples read back
    // in that layout.
    if (groupName.empty()) {
        // The reader's symbol load read it, as a rule (not read again then).
        const QvKpw::SymbolAndTypeUpload* sidecar = reader_.SidecarAsRead();
        // Declared outside the block that fills it because sidecar may point into it until the end
        // of the mapping. A failed read is no error: sidecar stays null and the reader's symbols
        // are used.
        std::optional<QvKpw::SymbolAndTypeUpload> readHere;
        if (sidecar == nullptr) {
            ResultOr<QvKpw::SymbolAndTypeUpload> read = ReadSymbolUploadFile((FilePath(path) / "Analytics.qsx").Text());
            if (read.IsOk()) {
                readHere.emplace(std::move(read).Value());
                sidecar = &*readHere;
            }
        }
        std::vector<Cfg::Symbol> channels;
        if (sidecar != nullptr && UploadToSymbols(reader_.GetSymbolUpload(), channels).IsOk()) {
            // Only an image of typed channels back to back maps.
            std::vector<std::uint32_t> sizes;
            std::uint32_t end = 0;
            bool backToBack = true;
            for (const Cfg::Symbol& c : channels) {
                // Channels of 4 and 8 bytes must start at 0 and 4 and end at a sample size of 12.
                // A gap or overlap would make the running offsets that MapSidecarOnto computes
                // from the sizes point at the wrong bytes.
                backToBack = backToBack && c.IndexOffset == end;
                sizes.push_back(c.Size);
                end += c.Size;
            }
            if (backToBack && end == reader_.SampleSize() &&
                MapSidecarOnto(*sidecar, sizes, false, [](TypeId type) { return TdmsTypeSize(TdmsTypeCodeOf(type)); }))
                return SetupFromReader(reader_.CommonCycleTime(), *sidecar);
        }
    }
    return SetupFromReader(reader_.CommonCycleTime(), reader_.GetSymbolUpload());
}

Result TdmsStore::OpenAppend(const std::string& folder, std::uint32_t buffersPerFile, std::uint32_t filesInRing) {
    QV_TRY(OpenPath(folder));
    QV_TRY(ContinueFolder(buffersPerFile, filesInRing));
    // The channels, groups, version and layout of the folder's files, as
    // the writer continues them.
    {
        // The probe opens the folder only to learn its setup. It is closed on success and on
        // failure alike, before the result is checked, so it does not hold the folder when
        // OpenWriter opens it later.
        TdmsFileWriter probe;
        Result probed = probe.OpenForAppend(folder);
        if (probed.IsOk())
            appendSetup_ = probe.GetOptions();
        (void)probe.Close();
        if (!probed.IsOk())
            return Result::AddContext(std::move(probed), "The TDMS folder " + folder + " cannot be continued.",
                                      QV_HERE);
    }
    // The new files' values are the store's images: every channel must be
    // one scalar element of the store's symbols, in their order and size.
    std::vector<TdmsChannelSetup> expected;
    ForEachTdmsChannel(symbols_, nullptr,
                       [&](TdmsChannelSetup&& c, std::uint32_t) { expected.push_back(std::move(c)); });
    const std::vector<TdmsChannelSetup>& present = appendSetup_.channels;
    std::string mismatch;
    // Runs to the longer of the two lists so that a surplus on either side is reported, and stops
    // at the first difference. Position counts: the same channels in another order are a mismatch,
    // since values are written by offset and not by name.
    for (std::size_t k = 0; mismatch.empty() && k < std::max(present.size(), expected.size()); ++k) {
        if (k >= expected.size())
            mismatch = "channel '" + present[k].name + "' beyond the symbols";
        else if (k >= present.size())
            mismatch = "no channel for '" + expected[k].name + "'";
        else if (present[k].name != expected[k].name || present[k].elementSize != expected[k].elementSize)
            mismatch = "channel '" + present[k].name + "' of " + std::to_string(present[k].elementSize) +
                       " bytes where the symbols have '" + expected[k].name + "' of " +
                       std::to_string(expected[k].elementSize) + " bytes";
    }
    if (!mismatch.empty())
        return Result::FromCodeString(ErrorCode::Mismatch,
                                      "The channels of the TDMS files in " + folder +
                                          " do not match the store's symbols (" + mismatch +
                                          "): the folder cannot be continued.",
                                      QV_HERE);
    // The files count in DC time at the folder's step, whatever time base
    // its description records.
    appendSetup_.dcTime = true;
    appendSetup_.eventBased = false;
    // Groups without a cycle time of their own are left alone; the others take the step the store
    // writes with.
    for (TdmsGroupSetup& g : appendSetup_.groups)
        if (g.hasCycleTime)
            g.cycleTime = OptionsCycle();
    return Result();
}

Result TdmsStore::OpenReader() {
    (void)reader_.Close();
    Result opened = reader_.Open(path_, readerAccess_, readerWindow_);
    if (!opened.IsOk())
        return Result::AddContext(std::move(opened), "Failed to open TDMS file for reading.", QV_HERE);
    return Result();
}

Result TdmsStore::PrepareWriting() {
    channels_.clear();
    pack_.clear();
    std::uint32_t packed = 0;
    // Offsets are handed out in channel order, so pack_ and channels_ stay parallel: entry k of
    // one describes entry k of the other.
    ForEachTdmsChannel(symbols_, nullptr, [&](TdmsChannelSetup&& c, std::uint32_t at) {
        pack_.push_back({at, packed, c.elementSize});
        packed += c.elementSize;
        channels_.push_back(std::move(c));
    });
    FinishPieces();
    return Result();
}

Result TdmsStore::OpenWriter(std::int64_t cycleTime) {
    // Continuing a folder starts from the setup OpenAppend took from its files, not from
    // channels_, so new files keep their groups and properties. Only the cycle time and the sample
    // size are set anew, the latter from pack_ to match what WriteBuffer produces.
    if (appending_) {
        TdmsFileWriterOptions o(true);
        o.stream = appendSetup_;
        o.stream.cycleTime = cycleTime;
        std::uint32_t packed = 0;
        for (const Piece& p : pack_)
            packed += p.size;
        o.stream.sampleSize = packed;
        o.BuffersPerFile = buffersPerFile_;
        o.FilesInRingBuffer = filesInRing_;
        o.TimeStampFileNames = 1;
        o.MemoryMapped = options_.memoryMapped;
        o.MemMapWindowSize = static_cast<std::int64_t>(options_.mapWindowSize);
        return writer_.OpenDirectory(path_, o);
    }
    if (std::optional<AlyFileStoreInfo> store = FileStoreOptionsAt(cycleTime)) {
        QV_TRY_ASSIGN(const ExportLevel level, WriterLevel());
        QV_TRY_ASSIGN(const TdmsFileWriterOptions built, BuildTdmsWriterOptions(*store, level));
        return writer_.OpenFile(path_, built);
    }
    TdmsFileWriterOptions o(dcTime_);
    TdmsWriterSetup& s = o.stream;
    // Must be set before the waveform properties are built below, as they take the segment length.
    // A buffer size of 0 becomes 64 samples.
    s.samplesPerSegment = options_.samplesPerBuffer != 0 ? options_.samplesPerBuffer : 64;
    std::uint32_t packed = 0;
    for (const Piece& p : pack_)
        packed += p.size;
    s.sampleSize = packed;
    s.cycleTime = cycleTime;
    s.eventBased = eventBased_;
    s.interleaved = options_.interleaved != 0;
    s.defaultGroupName = "ProcessData";
    s.channels = channels_;
    const std::vector<TdmsProperty> waveform =
        TdmsWaveformProperties(cycleTime, dcTime_, eventBased_, s.samplesPerSegment);
    // The properties go into the copy held by the options, not into channels_. Opening a writer
    // again therefore starts from unmodified channels and does not add the waveform properties a
    // second time.
    for (TdmsChannelSetup& c : s.channels)
        c.properties.insert(c.properties.begin(), waveform.begin(), waveform.end());
    o.MemoryMapped = options_.memoryMapped;
    o.MemMapWindowSize = static_cast<std::int64_t>(options_.mapWindowSize);
    return writer_.OpenFile(path_, o);
}

}  // namespace QvMeasSrv
