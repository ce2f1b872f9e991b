#include "measlib/model/upload_sources.h"

#include <cstddef>
#include <cstring>
#include <vector>

#include "measlib/foundation/directory_walk.h"
#include "measlib/foundation/error_codes.h"
#include "measlib/foundation/file_path.h"
#include "measlib/foundation/file_system.h"
#include "measlib/model/symbol_info.h"
#include "measlib/model/upload_builder.h"

namespace QvMeasSrv {
namespace {

constexpr std::uint32_t kInfoReservedWord = 1024;
constexpr std::uint8_t kInfoHeaderFlags = 0x16;

// Counts the entries of a fetched area (each at least `minimum` bytes).
Result CountEntries(const std::uint8_t* area, std::uint32_t length, std::uint32_t minimum, bool symbols,
                    std::uint32_t& count) {
    count = 0;
    std::uint64_t sum = 0;
    std::uint64_t position = 0;
    for (;;) {
        ++count;
        if (position + 4 > length) {
            // The length word itself lies beyond the area.
            return Result::FromCodeText(ErrorCode::InvalidData,
                                        symbols ? "Invalid symbol entry." : "Invalid type entry length.", QV_HERE);
        }
        const std::uint32_t n = LoadU32(area + position);
        if (n < minimum) {
            return Result::FromCodeText(ErrorCode::InvalidData,
                                        symbols ? "Invalid symbol entry." : "Invalid type entry length.", QV_HERE);
        }
        sum += n;
        if (sum >= length)
            return Result();
        position += n;
        if (position + 4 > length || LoadU32(area + position) == 0) {
            return Result::FromCodeText(ErrorCode::InvalidData,
                                        symbols ? "Invalid symbol entry." : "Invalid type entry.", QV_HERE);
        }
    }
}

}  // namespace

ResultOr<QvKpw::SymbolAndTypeUpload> ReadSymbolUploadFile(const std::string& path) {
    if (path.empty())
        return QvKpw::SymbolAndTypeUpload::Create();
    QV_TRY_ASSIGN(std::vector<std::uint8_t> bytes, ReadFileBytes(FilePath(path)));
    if (bytes.size() < QvKpw::kUploadHeaderSize)
        return Result::FromCodeText(ErrorCode::InvalidData, "File contains no valid symbol upload.", QV_HERE);
    QvKpw::UploadHeader header;
    std::memcpy(&header, bytes.data(), sizeof header);
    const std::uint64_t declared = std::uint64_t{header.headerSize} + header.symbolLength + header.datatypeLength;
    // A file that holds less than its header declares (or a header smaller
    // than itself) is refused rather than read past its end.
    if (header.headerSize < QvKpw::kUploadHeaderSize || declared > bytes.size())
        return Result::FromCodeText(ErrorCode::InvalidData, "File contains no valid symbol upload.", QV_HERE);
    QvKpw::SymbolAndTypeUpload upload;
    upload.Assign(bytes.data(), bytes.size(), false);
    return upload;
}

ResultOr<QvKpw::SymbolAndTypeUpload> ReadSymbolUploadFromDirectory(const std::string& directory,
                                                                   const std::string& extension) {
    if (directory.empty())
        return Result::FromCodeText(ErrorCode::InvalidParameter, "Directory name is empty.", QV_HERE);
    const FilePath path(directory);
    QV_TRY_ASSIGN(const bool exists, PathExists(path));
    if (!exists)
        return Result::FromCodeText(ErrorCode::InvalidParameter, "Directory does not exist.", QV_HERE);
    ResultOr<DirectoryIterator> opened = DirectoryIteratorOpen(path, 0);
    if (!opened.IsOk()) {
        return Result::AddContext(std::move(opened).TakeResult(), "Failed to create directory iterator.", QV_HERE);
    }
    DirectoryIterator entries = std::move(opened).Value();
    while (!entries.AtEnd()) {
        if (entries->Path().Extension() == extension)
            return ReadSymbolUploadFile(entries->Path().ToString());
        QV_TRY(entries.Increment());
    }
    return Result::FromCodeText(ErrorCode::NotFound, "Directory does not contain symbol file.", QV_HERE);
}

ResultOr<std::array<std::uint8_t, 64>> GetSymbolInfoUploadHeader(IQvMeasSymbolInfo* info) {
    if (info == nullptr)
        return Result::FromCodeText(ErrorCode::InvalidParameter, "Symbol info is null.", QV_HERE);
    std::uint32_t typeBytes = 0;
    std::int32_t status = info->GetDatatypeEntryByName(nullptr, &typeBytes, nullptr);
    if (status < 0) {
        return Result::FromHResult(static_cast<std::uint32_t>(status), "Failed to get required datatype info size.",
                                   QV_HERE);
    }
    std::uint32_t symbolBytes = 0;
    status = info->GetSymbolEntryByName(nullptr, &symbolBytes, nullptr);
    if (status < 0) {
        return Result::FromHResult(static_cast<std::uint32_t>(status), "Failed to get required datatype info size.",
                                   QV_HERE);
    }
    QvKpw::UploadHeader header{};
    header.format0 = 3;
    header.format1 = 0;
    header.headerSize = QvKpw::kUploadHeaderSize;
    header.symbolLength = symbolBytes;
    header.datatypeLength = typeBytes;
    header.reservedWord = kInfoReservedWord;
    header.codePage = 65001;
    header.headerFlags = kInfoHeaderFlags;
    std::array<std::uint8_t, 64> bytes{};
    std::memcpy(bytes.data(), &header, sizeof header);
    return bytes;
}

ResultOr<QvKpw::SymbolAndTypeUpload> ReadSymbolUploadFromSymbolInfo(IQvMeasSymbolInfo* info) {
    QV_TRY_ASSIGN(const auto head, GetSymbolInfoUploadHeader(info));
    QvKpw::UploadHeader header;
    std::memcpy(&header, head.data(), sizeof header);
    const std::uint32_t symbolBytes = header.symbolLength;
    const std::uint32_t typeBytes = header.datatypeLength;
    const std::uint64_t total = std::uint64_t{QvKpw::kUploadHeaderSize} + symbolBytes + typeBytes;
    if (total > 0xFFFFFFFFull)
        return Result::FromCodeText(ErrorCode::InvalidSize, "Symbol info is too large for an upload.", QV_HERE);
    std::vector<std::uint8_t> buffer(static_cast<std::size_t>(total), 0);
    std::memcpy(buffer.data(), head.data(), head.size());
    auto* counts = reinterpret_cast<QvKpw::UploadHeader*>(buffer.data());
    if (symbolBytes >= QvKpw::kSymbolEntryHeadSize) {
        std::uint32_t size = symbolBytes;
        const std::int32_t status =
            info->GetSymbolEntryByName(nullptr, &size, buffer.data() + QvKpw::kUploadHeaderSize);
        if (status < 0)
            return Result::FromHResult(static_cast<std::uint32_t>(status), "Failed to get symbols.", QV_HERE);
        std::uint32_t count = 0;
        QV_TRY(CountEntries(buffer.data() + QvKpw::kUploadHeaderSize, symbolBytes, QvKpw::kSymbolEntryHeadSize, true,
                            count));
        counts->symbolCount = count;
    }
    if (typeBytes >= QvKpw::kDatatypeEntryHeadSize) {
        std::uint32_t size = typeBytes;
        std::uint8_t* area = buffer.data() + QvKpw::kUploadHeaderSize + symbolBytes;
        const std::int32_t status = info->GetDatatypeEntryByName(nullptr, &size, area);
        if (status < 0)
            return Result::FromHResult(static_cast<std::uint32_t>(status), "Failed to get types.", QV_HERE);
        std::uint32_t count = 0;
        QV_TRY(CountEntries(area, typeBytes, QvKpw::kDatatypeEntryHeadSize, false, count));
        counts->datatypeCount = count;
    }
    QvKpw::SymbolAndTypeUpload upload;
    upload.Assign(buffer.data(), buffer.size(), false);
    return upload;
}

Result CheckByteAlignedSymbols(QvKpw::SymbolAndTypeUpload& upload) {
    const UploadEntryArea area = upload.SymbolArea();
    if (area.IsEmpty())
        return Result();
    UploadAreaWalker walker(area);
    while (const std::uint8_t* raw = walker.Next()) {
        auto* entry = const_cast<std::uint8_t*>(raw);
        if (EntryLength(entry) < QvKpw::kSymbolEntryHeadSize)
            return Result::FromCodeText(ErrorCode::InvalidData, "Invalid entry or entrylength.", QV_HERE);
        KpwSymbolEntry head;
        std::memcpy(&head, entry, sizeof head);
        if ((head.flags & QvKpw::SymbolFlag::BitSized) != 0)
            return Result::FromCodeText(ErrorCode::Mismatch, "Symbols size is not a multiple of 1 byte.", QV_HERE);
        if ((head.indexOffset & 0x40000000u) != 0)
            return Result::FromCodeText(ErrorCode::Mismatch, "Symbol offset is not a multiple of 1 byte.", QV_HERE);
        StoreU32(entry + offsetof(KpwSymbolEntry, indexOffset), head.indexOffset & 0x00FFFFFFu);
    }
    return Result();
}

}  // namespace QvMeasSrv
