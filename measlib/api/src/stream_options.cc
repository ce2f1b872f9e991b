#include "measlib/api/stream_options.h"

#include <cstddef>
#include <cstring>
#include <string>

#include "measlib/codecs/codec_rules.h"
#include "measlib/foundation/error_codes.h"
#include "measlib/model/symbol_entry.h"
#include "measlib/model/type_catalogue.h"

namespace QvMeasSrv {

static_assert(sizeof(void*) != 8 || sizeof(QvQuantix_StreamOptions) == 64, "stream options record layout");
static_assert(sizeof(void*) != 8 || offsetof(QvQuantix_StreamOptions, uncompressedInterval) == 52,
              "stream options record layout");
static_assert(sizeof(void*) != 8 || sizeof(QvQuantix_FileOpenOptions) == 56, "file open options record layout");
static_assert(sizeof(QvQuantix_ContainerOptions) == 2, "container options record layout");

namespace {

constexpr std::size_t kUploadHeaderSize = 64;
constexpr std::uint32_t kSymbolNameOffset = 30;
constexpr std::uint32_t kDatatypeNameOffset = 42;

// A position in the sample image: whole bytes and remaining bits.
struct BitPosition {
    std::uint64_t bytes = 0;
    std::uint32_t bits = 0;
};

bool operator<(const BitPosition& a, const BitPosition& b) {
    return a.bytes != b.bytes ? a.bytes < b.bytes : a.bits < b.bits;
}

BitPosition Saturated(BitPosition position) {
    position.bytes += position.bits / 8;
    position.bits %= 8;
    if (position.bytes >= 0xFFFFFFFFull)
        return BitPosition{0xFFFFFFFFull, 0};
    return position;
}

BitPosition SymbolOffset(std::uint32_t idxOffs) {
    if ((idxOffs & 0x80000000u) == 0)
        return BitPosition{idxOffs, 0};
    const std::uint32_t low = idxOffs & 0x00FFFFFFu;
    if ((idxOffs & 0x40000000u) != 0)
        return BitPosition{low / 8, low % 8};
    return BitPosition{low, 0};
}

}  // namespace

std::uint32_t RoundCompressionWidth(std::uint32_t width) noexcept {
    if (width <= 1)
        return width;
    if (width >= 64)
        return 64;
    std::uint32_t power = 1;
    while (power * 2 <= width)
        power *= 2;
    return power;
}

AlyStreamSettings StreamOptionsToSettings(const QvQuantix_StreamOptions& options) {
    AlyStreamSettings settings;
    settings.Init(false);
    settings.dcTime = options.dcTime != 0;
    settings.CompWidth = RoundCompressionWidth(options.compWidth);
    settings.cycleTime = static_cast<std::int64_t>(options.cycleTime);
    settings.versionMajor = static_cast<std::uint8_t>(options.versionMajor);
    settings.versionMinor = static_cast<std::uint8_t>(options.versionMinor);
    settings.samplesPerBuffer = options.buffersPerFile * options.samplesPerBuffer;
    settings.dataSize = options.dataSize;
    settings.uncompressedInterval = options.uncompressedInterval;
    return settings;
}

ResultOr<QvKpw::SymbolAndTypeUpload> CopyCallerUpload(const void* data, std::uint32_t size) {
    if (data == nullptr || size < kUploadHeaderSize)
        return Result::FromCodeText(ErrorCode::InvalidParameter, "No symbol upload is provided.");
    const auto* header = static_cast<const QvKpw::UploadHeader*>(data);
    const std::uint64_t declared = std::uint64_t{header->headerSize} + header->symbolLength + header->datatypeLength;
    if (declared > size)
        return Result::FromCodeText(ErrorCode::InvalidParameter, "Symbol upload is larger than its given size.");
    // A copy: the upload object writes its digest into the bytes it holds.
    std::vector<std::uint8_t> bytes(static_cast<const std::uint8_t*>(data),
                                    static_cast<const std::uint8_t*>(data) + size);
    QvKpw::SymbolAndTypeUpload upload;
    (void)upload.Assign(bytes.data(), bytes.size(), false);
    return upload;
}

Result CheckUploadHasSymbolsAndTypes(const QvKpw::SymbolAndTypeUpload& upload) {
    if (upload.SymbolArea().IsEmpty())
        return Result::FromCodeText(ErrorCode::InvalidParameter, "Symbol upload contains no symbols.");
    if (upload.DatatypeArea().IsEmpty())
        return Result::FromCodeText(ErrorCode::InvalidParameter, "Symbol upload contains no data types.");
    return Result();
}

Result ResolveUploadDataTypes(const QvKpw::SymbolAndTypeUpload& upload, std::vector<TypeEntryPtr>* entries) {
    const UploadEntryArea area = upload.DatatypeArea();
    if (entries != nullptr) {
        entries->clear();
        entries->reserve(area.count);
    }
    UploadAreaWalker walker(area);
    for (std::uint32_t index = 0; index < area.count; ++index) {
        const std::uint8_t* raw = walker.Next();
        if (raw == nullptr)
            break;
        const auto* entry = reinterpret_cast<const KpwDatatypeEntry*>(raw);
        if (entry->entryLength < kDatatypeNameOffset || entry->entryLength - kDatatypeNameOffset < entry->nameLength)
            return Result::FromCodeText(ErrorCode::InvalidData, "Invalid entry or entrylength.", QV_HERE);
        if (entry->nameLength == 0)
            continue;
        const std::string name(reinterpret_cast<const char*>(raw + kDatatypeNameOffset), entry->nameLength);
        // A stream's codec rules are its own: every stream names its rules
        // alike, so the catalogue would hand one stream the rules of another.
        if (IsCodecRulesTypeName(name)) {
            QV_TRY_ASSIGN(TypeEntryPtr own, MakeDatatypeEntry(entry));
            if (entries != nullptr)
                entries->push_back(std::move(own));
            continue;
        }
        // The catalogue's entry of the name only where it lays values out as
        // the caller's does: otherwise its values would be read at the wrong
        // places.
        QV_TRY_ASSIGN(TypeEntryPtr type, CataloguedOrOwnEntry(entry));
        if (!type)
            return Result::FromCodeString(ErrorCode::NotFound, "Failed to resolve datatype '" + name + "'.");
        if (entries != nullptr)
            entries->push_back(std::move(type));
    }
    return Result();
}

ResultOr<std::uint32_t> UploadImageDataSize(const QvKpw::SymbolAndTypeUpload& upload,
                                            std::vector<Cfg::Symbol>* symbols) {
    const UploadEntryArea area = upload.SymbolArea();
    if (symbols != nullptr) {
        symbols->clear();
        symbols->reserve(area.count);
    }
    UploadAreaWalker walker(area);
    BitPosition largest;
    for (std::uint32_t index = 0; index < area.count; ++index) {
        const std::uint8_t* raw = walker.Next();
        if (raw == nullptr)
            break;
        Cfg::Symbol symbol;
        QV_TRY(ReadSymbolEntry(symbol, reinterpret_cast<const KpwSymbolEntry*>(raw)));
        const BitPosition offset = SymbolOffset(symbol.IndexOffset);
        const MemorySize size = SymbolMemorySize(symbol);
        const BitPosition end = Saturated(BitPosition{offset.bytes + size.bytes, offset.bits + size.bits});
        if (largest < end)
            largest = end;
        if (symbols != nullptr)
            symbols->push_back(std::move(symbol));
    }
    const std::uint64_t bytes = largest.bytes + (largest.bits != 0 ? 1 : 0);
    return static_cast<std::uint32_t>(bytes > 0xFFFFFFFFull ? 0xFFFFFFFFull : bytes);
}

}  // namespace QvMeasSrv
