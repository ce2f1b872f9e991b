// Forward-only zip writer: local header, data, data descriptor per entry;
// central directory and end records at Close.
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "measlib/api/zip_archive.h"
#include "measlib/foundation/error_codes.h"
#include "measlib/foundation/file_system.h"
#include "measlib/foundation/time_base.h"
#include "zip_internal.h"

namespace QvMeasSrv::Archive {

using namespace Detail;

namespace {

constexpr std::uint16_t kVersionDefault = 20;
constexpr std::uint16_t kVersionZip64 = 45;
constexpr std::uint16_t kFlagsFile = 0x0808;       // sizes in a data descriptor, UTF-8 names
// Lacks the descriptor bit of kFlagsFile, because AddEntry writes no data descriptor for
// directories.
constexpr std::uint16_t kFlagsDirectory = 0x0800;  // UTF-8 names
constexpr std::uint32_t kDosDirectoryAttribute = 0x10;

// Decided before the data is written, since the local header cannot be changed later and the
// descriptor must match it. The margin makes this cautious: 4,000,000,000 bytes grow to
// 4,500,001,024, above the 32-bit maximum, so zip64 is chosen although the size itself would fit.
// The first comparison catches a wrapped sum.
bool EntryUsesZip64(std::uint64_t declaredSize, std::uint64_t offset) noexcept {
    // The size with an eighth and 1024 bytes added: deflate may grow data.
    const std::uint64_t grown = declaredSize + declaredSize / 8 + 1024;
    return grown < declaredSize || grown >= kMax32 || offset >= kMax32;
}

// A value equal to kMax32 counts as too large as well, because readers take that number as a
// pointer to the zip64 field.
std::uint32_t Clamp32(std::uint64_t value) noexcept {
    return value >= kMax32 ? kMax32 : static_cast<std::uint32_t>(value);
}

bool EndsWithSeparator(const std::string& name) noexcept { return !name.empty() && name.back() == '/'; }

}  // namespace

ZipWriter::ZipWriter() = default;

// Does not call Close. An archive abandoned without it has no central directory, and ZipReader
// cannot open it.
ZipWriter::~ZipWriter() = default;

// Truncates an existing file at the path. The lists of the previous archive are cleared only once
// the new file has been created.
Result ZipWriter::Open(const std::string& path) {
    if (IsOpen())
        return Result::FromCodeText(ErrorCode::InvalidState, "Archive is already open.", QV_HERE);
    if (path.empty())
        return Result::FromCodeText(ErrorCode::InvalidParameter, "Empty archive path.", QV_HERE);
    auto file = MakeFileStreamBuf(FilePath(path), std::ios_base::out | std::ios_base::trunc | std::ios_base::binary);
    if (!file.IsOk())
        return Result::WithContext(file.GetResult(), "Failed to create archive '" + path + "'.", QV_HERE);
    entries_.clear();
    names_.clear();
    bytesWritten_ = 0;
    file_ = std::move(file).Value();
    return Result();
}

// bytesWritten_ is the current position in the archive and the source of all recorded offsets, so
// archive bytes must go through here. It advances only after a complete write.
Result ZipWriter::WriteBytes(const void* data, std::uint64_t length) {
    if (length == 0)
        return Result();
    const std::streamsize written = file_->sputn(static_cast<const char*>(data), static_cast<std::streamsize>(length));
    if (written < 0 || static_cast<std::uint64_t>(written) != length)
        return Result::FromCodeText(ErrorCode::AccessNotPermitted, "Failed to write archive data.", QV_HERE);
    bytesWritten_ += length;
    return Result();
}

// Pulls data from the source until it returns 0, which marks the end. The source must put at most
// the given capacity into the buffer and deliver exactly declaredSize bytes in total. If it fails
// midway, bytes already written stay in the file, but the entry is not listed in the central
// directory.
Result ZipWriter::AddEntry(const std::string& name, ZipMethod method, std::uint64_t declaredSize,
                           const ZipSource& source) {
    if (!IsOpen())
        return Result::FromCodeText(ErrorCode::InvalidState, "Archive is not open.", QV_HERE);
    if (IsUnsafeEntryName(name))
        return Result::FromCodeString(ErrorCode::InvalidParameter, "Unsafe archive entry name '" + name + "'.",
                                      QV_HERE);
    if (method != ZipMethod::Stored && method != ZipMethod::Deflate)
        return Result::FromCodeText(ErrorCode::InvalidParameter, "Unsupported compression method.", QV_HERE);
    if (names_.count(name) != 0)
        return Result::FromCodeString(ErrorCode::AlreadyExists, "Duplicate archive entry name '" + name + "'.",
                                      QV_HERE);

    ZipEntry entry;
    entry.name = name;
    entry.method = method;
    // Taken before the header is written, so it points at the local header signature.
    entry.localHeaderOffset = bytesWritten_;
    entry.isDirectory = EndsWithSeparator(name);
    const bool zip64 = EntryUsesZip64(declaredSize, bytesWritten_);
    const DosTimeStamp stamp = DosTimeStampOf(CurrentFileTime());
    entry.dosTime = stamp.time;
    entry.dosDate = stamp.date;

    RecordBuilder header;
    header.Put32(kLocalHeaderSignature);
    header.Put16(zip64 ? kVersionZip64 : kVersionDefault);
    header.Put16(entry.isDirectory ? kFlagsDirectory : kFlagsFile);
    header.Put16(static_cast<std::uint32_t>(method));
    header.Put16(entry.dosTime);
    header.Put16(entry.dosDate);
    header.Put32(0);  // CRC-32, in the data descriptor
    header.Put32(0);  // compressed size, likewise
    header.Put32(0);  // uncompressed size, likewise
    header.Put16(static_cast<std::uint32_t>(name.size()));
    // Tag and length take 4 bytes and the two 64-bit sizes 16, which makes 20.
    header.Put16(zip64 ? 20 : 0);
    header.PutBytes(name.data(), name.size());
    if (zip64) {
        header.Put16(kZip64ExtraTag);
        header.Put16(16);
        header.Put64(declaredSize);
        // The compressed size is not known yet; the data descriptor supplies it.
        header.Put64(0);
    }
    QV_TRY(WriteBytes(header.Bytes().data(), header.Bytes().size()));

    inBuffer_.resize(kBufferSize);
    outBuffer_.resize(kBufferSize);
    std::uint32_t crc = static_cast<std::uint32_t>(crc32(0, Z_NULL, 0));
    std::uint64_t totalRead = 0;
    std::uint64_t compressed = 0;

    if (method == ZipMethod::Stored) {
        for (;;) {
            QV_TRY_ASSIGN(const std::uint64_t count, source(inBuffer_.data(), kBufferSize));
            if (count == 0)
                break;
            if (count > kBufferSize)
                return Result::FromCodeText(ErrorCode::Internal, "Archive source overran its buffer.", QV_HERE);
            crc = static_cast<std::uint32_t>(crc32(crc, inBuffer_.data(), static_cast<uInt>(count)));
            QV_TRY(WriteBytes(inBuffer_.data(), count));
            totalRead += count;
            compressed += count;
        }
    } else {
        const int init = zlib_.InitDeflate();
        if (init != Z_OK)
            return ZlibResult(init, "Deflate init");
        auto* stream = static_cast<z_stream*>(zlib_.Native());
        // zlib_ is a member and outlives this call, so the deflate state has to be ended on every
        // way out, including the early returns for a failing source or write.
        struct EndGuard {
            ZlibStream& zlib;
            ~EndGuard() { zlib.End(); }
        } endGuard{zlib_};
        bool complete = false;
        while (!complete) {
            QV_TRY_ASSIGN(const std::uint64_t count, source(inBuffer_.data(), kBufferSize));
            if (count > kBufferSize)
                return Result::FromCodeText(ErrorCode::Internal, "Archive source overran its buffer.", QV_HERE);
            // An empty read is the end of the data and switches deflate to finishing. For an empty
            // entry this happens on the first pass, and the stream still gets its closing bytes.
            const int flush = count == 0 ? Z_FINISH : Z_NO_FLUSH;
            if (count != 0) {
                crc = static_cast<std::uint32_t>(crc32(crc, inBuffer_.data(), static_cast<uInt>(count)));
                totalRead += count;
            }
            stream->next_in = inBuffer_.data();
            stream->avail_in = static_cast<uInt>(count);
            // Without finishing, room left in the output means that the input is used up and more
            // can be fetched. While finishing, a partly filled buffer proves nothing; only
            // Z_STREAM_END ends the loop.
            for (;;) {
                stream->next_out = outBuffer_.data();
                stream->avail_out = static_cast<uInt>(kBufferSize);
                const int code = deflate(stream, flush);
                if (code != Z_OK && code != Z_STREAM_END && code != Z_BUF_ERROR)
                    return ZlibResult(code, "Deflate");
                if (code == Z_BUF_ERROR && flush == Z_FINISH)
                    return Result::FromCodeText(ErrorCode::Unspecified, "Deflate made no progress.", QV_HERE);
                const std::uint64_t produced = kBufferSize - stream->avail_out;
                QV_TRY(WriteBytes(outBuffer_.data(), produced));
                compressed += produced;
                if (flush == Z_FINISH) {
                    if (code == Z_STREAM_END) {
                        complete = true;
                        break;
                    }
                } else if (stream->avail_out != 0) {
                    break;
                }
            }
        }
    }

    // Header and zip64 choice were based on declaredSize, so a source that delivers another
    // amount, such as a file that grew in the meantime, fails the entry.
    if (totalRead != declaredSize)
        return Result::FromCodeString(ErrorCode::InvalidSize,
                                      "Size of archive entry '" + name + "' changed while packing.", QV_HERE);
    entry.uncompressedSize = declaredSize;
    entry.compressedSize = compressed;
    entry.crc32 = crc;

    if (!entry.isDirectory) {
        RecordBuilder descriptor;
        descriptor.Put32(kDataDescriptorSignature);
        descriptor.Put32(crc);
        // The field width must follow the choice made for the local header, not the final sizes.
        // The descriptor takes 24 bytes with zip64 and 16 without.
        if (zip64) {
            descriptor.Put64(compressed);
            descriptor.Put64(declaredSize);
        } else {
            descriptor.Put32(static_cast<std::uint32_t>(compressed));
            descriptor.Put32(static_cast<std::uint32_t>(declaredSize));
        }
        QV_TRY(WriteBytes(descriptor.Bytes().data(), descriptor.Bytes().size()));
    }

    // Recorded last, so the central directory lists only entries that were written completely. The
    // map key comes from name because entry has been moved from.
    entries_.push_back(std::move(entry));
    names_.emplace(name, entries_.size() - 1);
    return Result();
}

// The memory is read during the call only. A null pointer is accepted with size 0 and gives an
// empty entry.
Result ZipWriter::AddData(const std::string& name, const void* data, std::uint64_t size, ZipMethod method) {
    if (EndsWithSeparator(name))
        return Result::FromCodeString(ErrorCode::InvalidParameter,
                                      "Archive entry name '" + name + "' ends in a separator.", QV_HERE);
    if (data == nullptr && size > 0)
        return Result::FromCodeText(ErrorCode::InvalidParameter, "Source pointer is null.", QV_HERE);
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    std::uint64_t delivered = 0;
    return AddEntry(name, method, size, [&](std::uint8_t* buffer, std::uint64_t capacity) -> ResultOr<std::uint64_t> {
        // Hands out the rest in portions of at most capacity; once delivered equals size the count
        // is 0, which ends the entry.
        const std::uint64_t count = std::min(capacity, size - delivered);
        if (count != 0)
            std::memcpy(buffer, bytes + delivered, static_cast<std::size_t>(count));
        delivered += count;
        return count;
    });
}

// The size is taken before reading, so a file that changes length while it is packed makes
// AddEntry fail.
Result ZipWriter::AddFile(const std::string& name, const std::string& sourcePath, ZipMethod method) {
    if (EndsWithSeparator(name))
        return Result::FromCodeString(ErrorCode::InvalidParameter,
                                      "Archive entry name '" + name + "' ends in a separator.", QV_HERE);
    QV_TRY_ASSIGN(const std::uint64_t size, FileSize(FilePath(sourcePath)));
    QV_TRY_ASSIGN(std::unique_ptr<FileStreamBuf> file,
                  MakeFileStreamBuf(FilePath(sourcePath), std::ios_base::in | std::ios_base::binary));
    return AddEntry(name, method, size, [&](std::uint8_t* buffer, std::uint64_t capacity) -> ResultOr<std::uint64_t> {
        const std::streamsize count =
            file->sgetn(reinterpret_cast<char*>(buffer), static_cast<std::streamsize>(capacity));
        // A short count is normal at the end of the file, so the stream's error flag is what tells
        // a read error from the end.
        if (count < 0 || (static_cast<std::uint64_t>(count) < capacity && std::ferror(file->NativeHandle()) != 0))
            return Result::FromCodeString(ErrorCode::AccessNotPermitted, "Failed to read '" + sourcePath + "'.",
                                          QV_HERE);
        return static_cast<std::uint64_t>(count);
    });
}

// Appends the slash that marks a directory, so "docs" and "docs/" name the same entry and the
// second one is refused as a duplicate. The source is empty at once, leaving a local header
// without data.
Result ZipWriter::AddDirectory(const std::string& name) {
    const std::string directory = EndsWithSeparator(name) ? name : name + "/";
    return AddEntry(directory, ZipMethod::Stored, 0,
                    [](std::uint8_t*, std::uint64_t) -> ResultOr<std::uint64_t> { return std::uint64_t{0}; });
}

// Writes one header per recorded entry and then the end records. It must run after the last entry,
// because the start of the directory is simply the current position.
Result ZipWriter::WriteCentralDirectory() {
    const std::uint64_t cdStart = bytesWritten_;
    for (const ZipEntry& entry : entries_) {
        const bool bigUncompressed = entry.uncompressedSize >= kMax32;
        const bool bigCompressed = entry.compressedSize >= kMax32;
        const bool bigOffset = entry.localHeaderOffset >= kMax32;
        // Each true flag counts as 1, so an entry whose offset alone is too large gets 8 bytes of
        // data and, with tag and length, a 12-byte extra field. These are the final values, so an
        // entry that used zip64 in its local header may need none here.
        const std::uint16_t extraData = static_cast<std::uint16_t>(8 * (bigUncompressed + bigCompressed + bigOffset));
        const bool zip64 = extraData != 0;

        RecordBuilder header;
        header.Put32(kCentralHeaderSignature);
        header.Put16(kVersionZip64);  // made by: MS-DOS attributes, ZIP format version 4.5
        header.Put16(zip64 ? kVersionZip64 : kVersionDefault);
        header.Put16(entry.isDirectory ? kFlagsDirectory : kFlagsFile);
        header.Put16(static_cast<std::uint32_t>(entry.method));
        header.Put16(entry.dosTime);
        header.Put16(entry.dosDate);
        header.Put32(entry.crc32);
        header.Put32(Clamp32(entry.compressedSize));
        header.Put32(Clamp32(entry.uncompressedSize));
        header.Put16(static_cast<std::uint32_t>(entry.name.size()));
        header.Put16(zip64 ? 4u + extraData : 0u);
        header.Put16(0);  // comment length
        header.Put16(0);  // disk number start
        header.Put16(0);  // internal attributes
        header.Put32(entry.isDirectory ? kDosDirectoryAttribute : 0);
        header.Put32(Clamp32(entry.localHeaderOffset));
        header.PutBytes(entry.name.data(), entry.name.size());
        if (zip64) {
            header.Put16(kZip64ExtraTag);
            header.Put16(extraData);
            // Only the saturated values are written, in the same order in which
            // ParseCentralDirectory reads them back.
            if (bigUncompressed)
                header.Put64(entry.uncompressedSize);
            if (bigCompressed)
                header.Put64(entry.compressedSize);
            if (bigOffset)
                header.Put64(entry.localHeaderOffset);
        }
        QV_TRY(WriteBytes(header.Bytes().data(), header.Bytes().size()));
    }
    const std::uint64_t cdSize = bytesWritten_ - cdStart;
    const std::uint64_t count = entries_.size();

    RecordBuilder end;
    // If any one value does not fit, the zip64 record and its locator are added with all of them.
    // The short record always follows and holds saturated values where needed.
    if (cdSize >= kMax32 || cdStart >= kMax32 || count >= kMax16) {
        end.Put32(kZip64EndSignature);
        // Size of the record without its first 12 bytes, the signature and this field: 2 + 2 + 4 +
        // 4 + 4 * 8 = 44.
        end.Put64(44);
        end.Put16(kVersionZip64);
        end.Put16(kVersionZip64);
        end.Put32(0);
        end.Put32(0);
        end.Put64(count);
        end.Put64(count);
        end.Put64(cdSize);
        end.Put64(cdStart);
        end.Put32(kZip64LocatorSignature);
        end.Put32(0);
        // The zip64 record starts right after the directory, so its offset is the sum of directory
        // start and size.
        end.Put64(cdStart + cdSize);
        end.Put32(1);
    }
    end.Put32(kEndSignature);
    end.Put16(0);
    end.Put16(0);
    const std::uint32_t shortCount = count >= kMax16 ? kMax16 : static_cast<std::uint32_t>(count);
    end.Put16(shortCount);
    end.Put16(shortCount);
    end.Put32(Clamp32(cdSize));
    end.Put32(Clamp32(cdStart));
    // No archive comment, so the end record is the last thing in the file.
    end.Put16(0);
    return WriteBytes(end.Bytes().data(), end.Bytes().size());
}

// Completes the archive; until then it has no directory. The file is flushed and closed even if
// writing the directory failed, and the first error is kept. A second call does nothing and
// succeeds, and Open can then start a new archive.
Result ZipWriter::Close() {
    if (!IsOpen())
        return Result();
    Result result = WriteCentralDirectory();
    // Buffered bytes reach the file only now: a failure here is a failure of
    // the archive, not something to pass over.
    const bool flushed = file_->pubsync() == 0;
    const bool closed = file_->Close() != nullptr;
    file_.reset();
    if (result.IsOk() && (!flushed || !closed))
        result = Result::FromCodeText(ErrorCode::AccessNotPermitted, "Failed to write archive data.", QV_HERE);
    return result;
}

}  // namespace QvMeasSrv::Archive
