// Zip reader: end records, central directory checks, streamed and checked
// entry data, extraction through a staging folder.
#include <sys/stat.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <utility>

#include "measlib/api/zip_archive.h"
#include "measlib/foundation/directory_walk.h"
#include "measlib/foundation/entry_ids.h"
#include "measlib/foundation/error_codes.h"
#include "measlib/foundation/file_system.h"
#include "measlib/foundation/time_base.h"
#include "zip_internal.h"

namespace QvMeasSrv::Archive {

using namespace Detail;

namespace Detail {

namespace {
// Null means the real RenameFile is used. It is atomic because the setter and a running extraction
// may be on different threads.
std::atomic<RenameFunction> g_rename{nullptr};
}  // namespace

// Passing null restores the default rename. The setting is process-wide, so it reaches the
// extractions of all readers until it is changed again.
void SetRenameForTesting(RenameFunction rename) noexcept { g_rename.store(rename); }

// Loads the override once, so the null check and the call see the same pointer even if another
// thread swaps it in between. CommitStaged sends both its moves and its restoring moves through
// here, so a replacement can make any of them fail.
Result RenameItem(const FilePath& from, const FilePath& to) {
    const RenameFunction rename = g_rename.load();
    return rename != nullptr ? rename(from, to) : RenameFile(from, to);
}

}  // namespace Detail

namespace {

// The comment length is a 16-bit field, so a 22-byte end record begins at most 22 + 65535 = 65557
// bytes before the end of the file.
constexpr std::uint64_t kMaxTail = kEndRecordSize + 65535;  // record plus the longest comment
constexpr const char* kStagePrefix = ".qvx";
// Four prefix characters plus 12 characters taken from a UUID. CommitStaged builds names of this
// shape and ReapStaleStages recognises leftovers by it, so the two must stay in step.
constexpr std::size_t kStageNameLength = 16;

Result Failure(std::uint32_t code, const std::string& message) { return Result::FromCodeString(code, message); }

// Tests for overflow by division before multiplying. For a = 2^40 and b = 2^30, UINT64_MAX / a is
// 2^24 - 1, which is below b, so the result is UINT64_MAX and not a small wrapped number. The zero
// test keeps the division defined.
std::uint64_t SaturatingMultiply(std::uint64_t a, std::uint64_t b) noexcept {
    if (a != 0 && b > UINT64_MAX / a)
        return UINT64_MAX;
    return a * b;
}

// Whether anything, a dangling link included, is at the path; links are not
// followed.
ResultOr<bool> ExistsNoFollow(const FilePath& path) {
    struct stat status;
    if (::lstat(path.CStr(), &status) == 0)
        return true;
    // Only these two codes mean that nothing is there. Other errors, such as a denied lookup, are
    // returned as failures so that CommitStaged does not mistake an item it cannot see for a free
    // place.
    if (errno == ENOENT || errno == ENOTDIR)
        return false;
    return Result::FromOsError(errno, "Failed to get status of '" + path.Text() + "'.");
}

// Without a slash, find returns npos and substr keeps the whole name: "docs/a.txt" gives "docs",
// "readme.txt" gives itself.
std::string FirstComponent(const std::string& name) { return name.substr(0, name.find('/')); }

// Drops the trailing slashes that mark directory entries, so "docs/img/" becomes base/docs/img.
FilePath EntryPath(const FilePath& base, const std::string& name) {
    std::string relative = name;
    while (!relative.empty() && relative.back() == '/')
        relative.pop_back();
    return base / relative;
}

}  // namespace

ZipReader::ZipReader() = default;

ZipReader::~ZipReader() = default;

// Frees the index as well as the file, so pointers returned by Find dangle afterwards. Closing a
// reader that is not open does no harm.
Result ZipReader::Close() {
    file_.reset();
    entries_.clear();
    names_.clear();
    archiveSize_ = 0;
    return Result();
}

// Matches the stored name exactly, so a directory is found as "docs/" but not as "docs". The
// pointer refers into entries_ and lasts until the next Open or Close.
const ZipEntry* ZipReader::Find(const std::string& name) const {
    const auto found = names_.find(name);
    return found == names_.end() ? nullptr : &entries_[found->second];
}

// Reads exactly length bytes or fails. The range test subtracts instead of adding, so a huge
// offset or length taken from the archive cannot wrap: with an archive of 100 bytes, offset 90 and
// length 20, only 10 bytes are left and the read is refused.
Result ZipReader::ReadAt(std::uint64_t offset, void* buffer, std::uint64_t length) {
    if (offset > archiveSize_ || archiveSize_ - offset < length)
        return Result::FromCodeText(ErrorCode::InvalidData, "Truncated archive.", QV_HERE);
    const auto position = file_->pubseekpos(static_cast<std::streamoff>(offset), std::ios_base::in);
    if (position == std::streampos(std::streamoff(-1)))
        return Result::FromCodeText(ErrorCode::AccessNotPermitted, "Failed to seek in archive.", QV_HERE);
    const std::streamsize read = file_->sgetn(static_cast<char*>(buffer), static_cast<std::streamsize>(length));
    // The range was checked against the size taken at Open, so a short count here means a read
    // error or a file that has shrunk since; it is reported as an access failure, not as bad data.
    if (read < 0 || static_cast<std::uint64_t>(read) != length)
        return Result::FromCodeText(ErrorCode::AccessNotPermitted, "Failed to read from archive.", QV_HERE);
    return Result();
}

// Closes first so that a reader can be reused, and closes again on failure because OpenIndex may
// stop with the file open and entries_ half filled.
Result ZipReader::Open(const std::string& path) {
    (void)Close();
    Result result = OpenIndex(path);
    if (!result.IsOk())
        (void)Close();
    return result;
}

Result ZipReader::OpenIndex(const std::string& path) {
    if (path.empty())
        return Result::FromCodeText(ErrorCode::InvalidParameter, "Empty archive path.", QV_HERE);
    // The size must be known before the first ReadAt, which checks its range against archiveSize_.
    QV_TRY_ASSIGN(archiveSize_, FileSize(FilePath(path)));
    auto file = MakeFileStreamBuf(FilePath(path), std::ios_base::in | std::ios_base::binary);
    if (!file.IsOk())
        return Result::WithContext(file.GetResult(), "Failed to open archive '" + path + "'.", QV_HERE);
    file_ = std::move(file).Value();
    if (archiveSize_ < kEndRecordSize)
        return Failure(ErrorCode::InvalidData, "'" + path + "' is not a zip archive.");

    const std::uint64_t tailSize = std::min<std::uint64_t>(archiveSize_, kMaxTail);
    std::vector<std::uint8_t> tail(static_cast<std::size_t>(tailSize));
    QV_TRY(ReadAt(archiveSize_ - tailSize, tail.data(), tailSize));
    std::size_t record = tail.size();
    // Scans backwards, so the signature nearest the end of the file wins. The start value is one
    // past the last place where a whole record fits, because the condition decrements before the
    // body runs: a tail of 22 bytes starts at 1 and tests position 0 only.
    for (std::size_t position = tail.size() - kEndRecordSize + 1; position-- > 0;) {
        if (Get32(&tail[position]) == kEndSignature) {
            record = position;
            break;
        }
    }
    if (record == tail.size())
        return Failure(ErrorCode::InvalidData, "'" + path + "' has no end of central directory record.");

    const std::uint8_t* end = &tail[record];
    const std::uint16_t disk = Get16(end + 4);
    const std::uint16_t directoryDisk = Get16(end + 6);
    if ((disk != 0 && disk != kMax16) || (directoryDisk != 0 && directoryDisk != kMax16))
        return Result::FromCodeText(ErrorCode::ServiceNotSupported, "Spanned archives are not supported.", QV_HERE);
    std::uint64_t count = Get16(end + 10);
    std::uint64_t directorySize = Get32(end + 12);
    std::uint64_t directoryOffset = Get32(end + 16);
    // A saturated field says that the real value did not fit and is held in the zip64 end record.
    // The locator for that record lies directly before the ordinary end record.
    if (disk == kMax16 || directoryOffset == kMax32 || directorySize == kMax32 || count == kMax16) {
        if (record < kZip64LocatorSize || Get32(&tail[record - kZip64LocatorSize]) != kZip64LocatorSignature)
            return Result::FromCodeText(ErrorCode::InvalidData, "Missing zip64 end of central directory locator.",
                                        QV_HERE);
        // This offset comes from the file and is unchecked until ReadAt compares it with the
        // archive size.
        const std::uint64_t zip64Offset = Get64(&tail[record - kZip64LocatorSize + 8]);
        std::uint8_t zip64[kZip64EndSize];
        QV_TRY(ReadAt(zip64Offset, zip64, sizeof zip64));
        if (Get32(zip64) != kZip64EndSignature)
            return Result::FromCodeText(ErrorCode::InvalidData, "Invalid zip64 end of central directory record.",
                                        QV_HERE);
        if (Get32(zip64 + 16) != 0 || Get32(zip64 + 20) != 0)
            return Result::FromCodeText(ErrorCode::ServiceNotSupported, "Spanned archives are not supported.", QV_HERE);
        // All three values are replaced, even if just one of them was saturated, since the zip64
        // record carries the full set.
        count = Get64(zip64 + 32);
        directorySize = Get64(zip64 + 40);
        directoryOffset = Get64(zip64 + 48);
    }
    return ParseCentralDirectory(directoryOffset, directorySize, count);
}

// Reads the directory in one piece and fills entries_ and names_. The limits come before the
// allocation, so that a forged size or count cannot demand more memory than the archive can
// account for. On failure the index may be partly filled; Open clears it.
Result ZipReader::ParseCentralDirectory(std::uint64_t offset, std::uint64_t size, std::uint64_t count) {
    if (size > kMaxCentralDirectorySize)
        return Result::FromCodeText(ErrorCode::InvalidSize, "Central directory of the archive is too large.", QV_HERE);
    if (offset > archiveSize_ || archiveSize_ - offset < size)
        return Result::FromCodeText(ErrorCode::InvalidData, "Central directory of the archive is out of bounds.",
                                    QV_HERE);
    // Each entry takes at least one fixed header, so 460 bytes hold at most 10 entries of 46
    // bytes. Dividing avoids the overflow that multiplying count could cause, and it keeps the
    // reserve below in bounds.
    if (count > size / kCentralHeaderSize)
        return Result::FromCodeText(ErrorCode::InvalidData, "Central directory of the archive is truncated.", QV_HERE);
    std::vector<std::uint8_t> directory(static_cast<std::size_t>(size));
    QV_TRY(ReadAt(offset, directory.data(), size));
    entries_.reserve(static_cast<std::size_t>(count));

    std::size_t position = 0;
    for (std::uint64_t index = 0; index < count; ++index) {
        // position never passes the end of the buffer, because an entry is accepted only if all
        // its parts fit in left; the subtraction therefore cannot wrap.
        const std::size_t left = directory.size() - position;
        const std::uint8_t* header = directory.data() + position;
        if (left < kCentralHeaderSize || Get32(header) != kCentralHeaderSignature)
            return Result::FromCodeText(ErrorCode::InvalidData, "Invalid central directory entry in the archive.",
                                        QV_HERE);
        const std::uint16_t flags = Get16(header + 8);
        if ((flags & 0x1) != 0)
            return Result::FromCodeText(ErrorCode::ServiceNotSupported, "Encrypted archives are not supported.",
                                        QV_HERE);
        const std::uint16_t method = Get16(header + 10);
        if (method != static_cast<std::uint16_t>(ZipMethod::Stored) &&
            method != static_cast<std::uint16_t>(ZipMethod::Deflate))
            return Result::FromCodeText(ErrorCode::ServiceNotSupported,
                                        "Unsupported compression method in the archive.", QV_HERE);
        const std::size_t nameLength = Get16(header + 28);
        const std::size_t extraLength = Get16(header + 30);
        const std::size_t commentLength = Get16(header + 32);
        if (kCentralHeaderSize + nameLength + extraLength + commentLength > left)
            return Result::FromCodeText(ErrorCode::InvalidData, "Truncated central directory entry in the archive.",
                                        QV_HERE);

        ZipEntry entry;
        entry.method = static_cast<ZipMethod>(method);
        entry.dosTime = Get16(header + 12);
        entry.dosDate = Get16(header + 14);
        entry.crc32 = Get32(header + 16);
        // Sizes and offset are 32-bit here. A value equal to kMax32 is a placeholder until the
        // extra field below supplies the 64-bit one.
        entry.compressedSize = Get32(header + 20);
        entry.uncompressedSize = Get32(header + 24);
        entry.localHeaderOffset = Get32(header + 42);
        entry.name.assign(reinterpret_cast<const char*>(header + kCentralHeaderSize), nameLength);
        entry.isDirectory = !entry.name.empty() && entry.name.back() == '/';

        if (extraLength >= 4) {
            const std::uint8_t* extra = header + kCentralHeaderSize + nameLength;
            std::size_t at = 0;
            // Walks records made of a 2-byte tag, a 2-byte data size and the data. One to three
            // stray bytes at the end are too short for a record head and are ignored.
            while (at + 4 <= extraLength) {
                const std::uint16_t tag = Get16(extra + at);
                const std::size_t dataSize = Get16(extra + at + 2);
                if (at + 4 + dataSize > extraLength)
                    return Result::FromCodeText(ErrorCode::InvalidData, "Truncated extra field in the archive.",
                                                QV_HERE);
                if (tag == kZip64ExtraTag) {
                    const std::uint8_t* field = extra + at + 4;
                    std::size_t remaining = dataSize;
                    // The zip64 field holds only the values that are saturated in the header, in
                    // this fixed order. If the uncompressed size and the offset are saturated but
                    // the compressed size is 100, the first 8 bytes are the uncompressed size and
                    // the next 8 the offset. Reordering the list would assign values to the wrong
                    // members.
                    for (std::uint64_t* value :
                         {&entry.uncompressedSize, &entry.compressedSize, &entry.localHeaderOffset}) {
                        if (*value != kMax32)
                            continue;
                        if (remaining < 8)
                            return Result::FromCodeText(ErrorCode::InvalidData,
                                                        "Truncated zip64 extra field in the archive.", QV_HERE);
                        *value = Get64(field);
                        field += 8;
                        remaining -= 8;
                    }
                    break;
                }
                at += 4 + dataSize;
            }
        }

        const std::uint16_t diskStart = Get16(header + 34);
        if (diskStart != 0 && diskStart != kMax16)
            return Result::FromCodeText(ErrorCode::ServiceNotSupported, "Spanned archives are not supported.", QV_HERE);
        if (IsUnsafeEntryName(entry.name))
            return Failure(ErrorCode::InvalidData, "Unsafe archive entry name '" + entry.name + "'.");
        // Stored data cannot be larger than its compressed size, and deflate output is limited by
        // a maximum ratio. An entry with no compressed bytes must therefore declare size zero. The
        // product saturates so that a large compressed size does not wrap to a tiny bound.
        const std::uint64_t bound = entry.method == ZipMethod::Stored
                                        ? entry.compressedSize
                                        : SaturatingMultiply(entry.compressedSize, kMaxDeflateRatio);
        if (entry.uncompressedSize > bound)
            return Failure(ErrorCode::InvalidData, "Archive entry '" + entry.name + "' declares an implausible size.");
        // Leaves room for the fixed local header. Its contents are not looked at until DataOffset
        // reads them.
        if (entry.localHeaderOffset > archiveSize_ || archiveSize_ - entry.localHeaderOffset < kLocalHeaderSize)
            return Failure(ErrorCode::InvalidData, "Archive entry '" + entry.name + "' is out of bounds.");
        // Names must be unique because names_ maps each one to a single index, and two entries
        // would also extract to the same path.
        if (names_.count(entry.name) != 0)
            return Failure(ErrorCode::InvalidData, "Duplicate archive entry name '" + entry.name + "'.");
        // The index has to be taken before push_back, while entries_.size() is still the position
        // of the new entry, and the name copied before entry is moved.
        names_.emplace(entry.name, entries_.size());
        entries_.push_back(std::move(entry));
        position += kCentralHeaderSize + nameLength + extraLength + commentLength;
    }
    return Result();
}

// Finds where the data of an entry begins and checks that all its compressed bytes lie inside the
// archive.
ResultOr<std::uint64_t> ZipReader::DataOffset(const ZipEntry& entry) {
    std::uint8_t header[kLocalHeaderSize];
    QV_TRY(ReadAt(entry.localHeaderOffset, header, sizeof header));
    if (Get32(header) != kLocalHeaderSignature)
        return Failure(ErrorCode::InvalidData, "Invalid local header of archive entry '" + entry.name + "'.");
    // The lengths are read from the local header because its extra field may differ in size from
    // the central one. With an offset of 100, a 5-byte name and a 20-byte extra field, the data
    // begins at 100 + 30 + 5 + 20 = 155.
    const std::uint64_t data = entry.localHeaderOffset + kLocalHeaderSize + Get16(header + 26) + Get16(header + 28);
    if (data > archiveSize_ || archiveSize_ - data < entry.compressedSize)
        return Failure(ErrorCode::InvalidData, "Archive entry '" + entry.name + "' is out of bounds.");
    return data;
}

// Streams the data to the sink in pieces while counting and checksumming it. The sink gets data
// before the checksum is known, so whatever it stored must be discarded if this call fails. A sink
// failure stops the read and is returned unchanged. Directory entries succeed without calling the
// sink.
Result ZipReader::ReadTo(const ZipEntry& entry, const ZipSink& sink) {
    if (!IsOpen())
        return Result::FromCodeText(ErrorCode::InvalidState, "Archive is not open.", QV_HERE);
    if (entry.isDirectory)
        return Result();
    QV_TRY_ASSIGN(std::uint64_t position, DataOffset(entry));
    std::vector<std::uint8_t> input(kBufferSize);
    std::vector<std::uint8_t> output;
    std::uint32_t crc = static_cast<std::uint32_t>(crc32(0, Z_NULL, 0));
    std::uint64_t total = 0;
    const auto tooLong = [&] {
        return Failure(ErrorCode::InvalidData, "Archive entry '" + entry.name + "' exceeds its declared size.");
    };

    ZlibStream zlib;
    // Stays null for stored entries; the loop uses it to choose between copying and inflating.
    z_stream* stream = nullptr;
    if (entry.method == ZipMethod::Deflate) {
        const int init = zlib.InitInflate();
        if (init != Z_OK)
            return ZlibResult(init, "Inflate init");
        stream = static_cast<z_stream*>(zlib.Native());
        output.resize(kBufferSize);
    }

    bool streamEnded = false;
    std::uint64_t remaining = entry.compressedSize;
    while (remaining > 0) {
        const std::uint64_t chunk = std::min<std::uint64_t>(kBufferSize, remaining);
        QV_TRY(ReadAt(position, input.data(), chunk));
        position += chunk;
        remaining -= chunk;
        if (stream == nullptr) {
            total += chunk;
            // Checked before the sink is called, here and in the inflate branch, so the sink never
            // receives more than the declared size. The size limits of the callers rest on this.
            if (total > entry.uncompressedSize)
                return tooLong();
            crc = static_cast<std::uint32_t>(crc32(crc, input.data(), static_cast<uInt>(chunk)));
            QV_TRY(sink(input.data(), chunk));
            continue;
        }
        if (streamEnded)
            continue;  // bytes after the end of the deflate stream are ignored
        stream->next_in = input.data();
        stream->avail_in = static_cast<uInt>(chunk);
        // One input chunk can inflate to many output buffers, so inflate is repeated until it
        // leaves room in the output.
        for (;;) {
            stream->next_out = output.data();
            stream->avail_out = static_cast<uInt>(kBufferSize);
            const int code = inflate(stream, Z_NO_FLUSH);
            // Z_BUF_ERROR is not fatal. If the last call filled the output exactly as the input
            // ran out, the next one has nothing to do and returns this code with the output
            // untouched, and the loop then moves on to more input.
            if (code != Z_OK && code != Z_STREAM_END && code != Z_BUF_ERROR)
                return ZlibResult(code, "Inflate");
            const std::uint64_t produced = kBufferSize - stream->avail_out;
            total += produced;
            if (total > entry.uncompressedSize)
                return tooLong();
            if (produced != 0) {
                crc = static_cast<std::uint32_t>(crc32(crc, output.data(), static_cast<uInt>(produced)));
                QV_TRY(sink(output.data(), produced));
            }
            if (code == Z_STREAM_END) {
                streamEnded = true;
                break;
            }
            if (stream->avail_out != 0)
                break;
        }
    }
    // Catches data that ends early, including a deflate stream cut short and a stored entry whose
    // two sizes differ.
    if (total != entry.uncompressedSize)
        return Failure(ErrorCode::InvalidData, "Archive entry '" + entry.name + "' is truncated.");
    if (crc != entry.crc32)
        return Failure(ErrorCode::InvalidData, "Checksum mismatch for archive entry '" + entry.name + "'.");
    return Result();
}

// A limit of 0 means no limit. Testing the declared size is enough, because ReadTo refuses to
// deliver more than that.
ResultOr<std::vector<std::uint8_t>> ZipReader::Read(const ZipEntry& entry, std::uint64_t limit) {
    if (limit > 0 && entry.uncompressedSize > limit)
        return Failure(ErrorCode::InvalidSize, "Archive entry '" + entry.name + "' exceeds the read size limit.");
    std::vector<std::uint8_t> data;
    // The declared size is only a claim until the data is read, so the advance reservation is
    // capped; larger entries grow the vector as bytes arrive.
    data.reserve(static_cast<std::size_t>(std::min(entry.uncompressedSize, kReadReserveLimit)));
    QV_TRY(ReadTo(entry, [&](const std::uint8_t* bytes, std::uint64_t length) {
        data.insert(data.end(), bytes, bytes + length);
        return Result();
    }));
    return data;
}

ResultOr<std::vector<std::uint8_t>> ZipReader::Read(const std::string& name, std::uint64_t limit) {
    const ZipEntry* entry = Find(name);
    if (entry == nullptr)
        return Failure(ErrorCode::NotFound, "Archive entry '" + name + "' not found.");
    return Read(*entry, limit);
}

// Writes straight to the path, truncating a file already there, and leaves a partial file behind
// on failure. CommitStaged calls it only for paths in the staging folder, which it removes as a
// whole.
Result ZipReader::ExtractTo(const ZipEntry& entry, const std::string& path) {
    const FilePath target(path);
    const FilePath parent = target.ParentPath();
    if (!parent.IsEmpty())
        QV_TRY(CreateDirectories(parent));
    QV_TRY_ASSIGN(std::unique_ptr<FileStreamBuf> file,
                  MakeFileStreamBuf(target, std::ios_base::out | std::ios_base::trunc | std::ios_base::binary));
    const auto writeFailure = [&] { return Failure(ErrorCode::AccessNotPermitted, "Failed to write '" + path + "'."); };
    Result result = ReadTo(entry, [&](const std::uint8_t* data, std::uint64_t length) -> Result {
        const std::streamsize written =
            file->sputn(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(length));
        if (written < 0 || static_cast<std::uint64_t>(written) != length)
            return writeFailure();
        return Result();
    });
    // Flush and close run even after a failed read, but their outcome replaces only a success, so
    // the first error is the one reported.
    const bool flushed = file->pubsync() == 0;
    const bool closed = file->Close() != nullptr;
    if (result.IsOk() && (!flushed || !closed))
        result = writeFailure();
    return result;
}

// Checks names and total size for the whole archive before anything is written. The pointers
// collected here refer into entries_, so the reader must stay open and unchanged until
// CommitStaged returns.
Result ZipReader::ExtractAll(const std::string& destination, std::uint64_t limit) {
    if (!IsOpen())
        return Result::FromCodeText(ErrorCode::InvalidState, "Archive is not open.", QV_HERE);
    if (destination.empty())
        return Result::FromCodeText(ErrorCode::InvalidParameter, "Empty destination path.", QV_HERE);
    std::vector<const ZipEntry*> all;
    std::vector<std::string> topNames;
    std::uint64_t sum = 0;
    for (const ZipEntry& entry : entries_) {
        if (IsUnsafeEntryName(entry.name))
            return Failure(ErrorCode::InvalidData, "Unsafe archive entry name '" + entry.name + "'.");
        const std::uint64_t next = sum + entry.uncompressedSize;
        // The sum is unsigned, so next < sum reveals a wrap that would otherwise slip under the
        // limit.
        if (limit > 0 && (next < sum || next > limit))
            return Result::FromCodeText(ErrorCode::InvalidSize, "Archive exceeds the extraction size limit.", QV_HERE);
        sum = next;
        std::string top = FirstComponent(entry.name);
        // Items are swapped in whole, one per top-level name: "docs/a.txt" and "docs/img/b.png"
        // yield a single move of "docs".
        if (std::find(topNames.begin(), topNames.end(), top) == topNames.end())
            topNames.push_back(std::move(top));
        all.push_back(&entry);
    }
    return CommitStaged(all, topNames, destination);
}

// Unlike ExtractAll, replaces the one item named by root, which may be several levels deep. An
// existing item there is exchanged as a whole, so files in it that are not among the names do not
// survive.
Result ZipReader::ExtractEntries(const std::vector<std::string>& names, const std::string& root,
                                 const std::string& destination, std::uint64_t limit) {
    if (!IsOpen())
        return Result::FromCodeText(ErrorCode::InvalidState, "Archive is not open.", QV_HERE);
    if (destination.empty())
        return Result::FromCodeText(ErrorCode::InvalidParameter, "Empty destination path.", QV_HERE);
    if (IsUnsafeEntryName(root))
        return Failure(ErrorCode::InvalidParameter, "Unsafe extraction root '" + root + "'.");
    std::vector<const ZipEntry*> chosen;
    std::uint64_t sum = 0;
    // The slash makes the comparison stop at a component boundary: with root "a/b", "a/b/c" is
    // accepted and "a/bc" is not.
    const std::string prefix = root + "/";
    for (const std::string& name : names) {
        const ZipEntry* entry = Find(name);
        if (entry == nullptr)
            return Failure(ErrorCode::NotFound, "Archive entry '" + name + "' not found.");
        if (IsUnsafeEntryName(name))
            return Failure(ErrorCode::InvalidData, "Unsafe archive entry name '" + name + "'.");
        if (name.compare(0, prefix.size(), prefix) != 0)
            return Failure(ErrorCode::InvalidParameter,
                           "Archive entry '" + name + "' lies outside the extraction root '" + root + "'.");
        const std::uint64_t next = sum + entry->uncompressedSize;
        if (limit > 0 && (next < sum || next > limit))
            return Result::FromCodeText(ErrorCode::InvalidSize, "The entries exceed the extraction size limit.",
                                        QV_HERE);
        sum = next;
        chosen.push_back(entry);
    }
    return CommitStaged(chosen, {root}, destination);
}

// Extracts everything into a staging folder first and only then exchanges the top-level items by
// renaming. Until the extraction has succeeded no existing item is touched; after that, a failed
// move rolls back those already made.
Result ZipReader::CommitStaged(const std::vector<const ZipEntry*>& entries, const std::vector<std::string>& topNames,
                               const std::string& destination) {
    const FilePath target(destination);
    QV_TRY(CreateDirectories(target));
    ReapStaleStages(destination);

    auto uuid = CreateUuid(false);
    if (!uuid.IsOk())
        return Result::WithContext(uuid.GetResult(), "Failed to name the staging folder.", QV_HERE);
    std::string stageName = kStagePrefix;
    for (char c : uuid.Value()) {
        if (c == '-')
            continue;
        stageName += c;
        if (stageName.size() == kStageNameLength)
            break;
    }
    // Lies inside the destination so that the items can be put in place by renaming instead of
    // copying.
    const FilePath stage = target / stageName;
    {
        // The staging folder is ours alone: one that already exists (the
        // name is random) is not used.
        QV_TRY_ASSIGN(const bool taken, ExistsNoFollow(stage));
        if (taken)
            return Failure(ErrorCode::AlreadyExists, "Staging folder '" + stage.Text() + "' already exists.");
    }
    // New items are built under fresh, and the old ones they replace are parked under aside until
    // all moves have succeeded.
    const FilePath fresh = stage / "N";
    const FilePath aside = stage / "O";
    const auto removeStage = [&] { (void)RemoveAll(stage); };

    Result staged = CreateDirectory(stage);
    if (staged.IsOk())
        staged = CreateDirectories(fresh);
    for (const ZipEntry* entry : entries) {
        if (!staged.IsOk())
            break;
        if (entry->isDirectory)
            staged = CreateDirectories(EntryPath(fresh, entry->name));
        else
            staged = ExtractTo(*entry, EntryPath(fresh, entry->name).Text());
    }
    if (!staged.IsOk()) {
        removeStage();
        return staged;
    }

    // Record of one finished exchange, holding what is needed to undo it.
    struct Committed {
        FilePath target;
        FilePath backup;
        bool movedAside;
    };
    std::vector<Committed> committed;
    Result failure;
    bool keepStage = false;
    for (const std::string& top : topNames) {
        const FilePath item = target / top;
        const FilePath backup = aside / top;
        auto exists = ExistsNoFollow(item);
        if (!exists.IsOk()) {
            failure = Result::WithContext(exists.GetResult(), "Failed to look up '" + item.Text() + "'.", QV_HERE);
            break;
        }
        bool movedAside = false;
        if (exists.Value()) {
            // A top name may contain slashes when it is an extraction root: for "a/b" the folder
            // "a" must exist under aside before the rename.
            Result moved = CreateDirectories(backup.ParentPath());
            if (moved.IsOk())
                moved = RenameItem(item, backup);
            if (!moved.IsOk()) {
                failure = Result::WithContext(moved, "Failed to replace '" + item.Text() + "'.", QV_HERE);
                break;
            }
            movedAside = true;
        }
        Result placed = CreateDirectories(item.ParentPath());
        if (placed.IsOk())
            placed = RenameItem(fresh / top, item);
        if (!placed.IsOk()) {
            // This item is not yet in committed, so its old version has to be put back here; the
            // loop below covers only the earlier ones.
            if (movedAside && !RenameItem(backup, item).IsOk())
                keepStage = true;
            failure = Result::WithContext(
                placed, "Failed to move the extracted '" + top + "' into '" + destination + "'.", QV_HERE);
            break;
        }
        committed.push_back(Committed{item, backup, movedAside});
    }
    if (!failure.IsOk()) {
        // Undone in reverse order. The new item is removed first to free the place for the old
        // one.
        for (auto it = committed.rbegin(); it != committed.rend(); ++it) {
            (void)RemoveAll(it->target);
            if (it->movedAside && !RenameItem(it->backup, it->target).IsOk())
                keepStage = true;
        }
    }
    if (keepStage) {
        // An old item could not be put back: it stays in the staging folder
        // rather than being deleted with it.
        failure.AddMessage("Replaced items that could not be restored remain in '" + aside.Text() + "'.", false);
        return failure;
    }
    // On success this also deletes the replaced items under aside, so from here on there is no way
    // back.
    removeStage();
    return failure;
}

// Clears staging folders left by extractions that never finished. It is best effort: errors are
// ignored, since a leftover must not stop a new extraction.
void ReapStaleStages(const std::string& destination) {
    auto iterator = DirectoryIteratorOpen(FilePath(destination), 0);
    if (!iterator.IsOk())
        return;
    // Paths are collected first and deleted after the walk, so the folder is not changed under the
    // iterator.
    std::vector<FilePath> stale;
    const std::int64_t now = CurrentFileTime();
    for (DirectoryIterator& it = iterator.Value(); !it.AtEnd();) {
        const FilePath& path = it->Path();
        const std::string name = path.Filename().Text();
        if (name.size() == kStageNameLength && name.compare(0, 4, kStagePrefix) == 0) {
            struct stat status;
            // lstat does not follow links, so a link with a matching name is not a directory here
            // and is left alone.
            if (::lstat(path.CStr(), &status) == 0 && S_ISDIR(status.st_mode)) {
                auto written = LastWriteTime(path);
                // The age test spares folders that another extraction may still be filling. A time
                // in the future gives a negative age and is kept too.
                if (written.IsOk() && now - static_cast<std::int64_t>(written.Value()) > ZipReader::kStaleStageAge)
                    stale.push_back(path);
            }
        }
        if (!it.Increment().IsOk())
            break;
    }
    for (const FilePath& path : stale)
        (void)RemoveAll(path);
}

}  // namespace QvMeasSrv::Archive
