// Zip archives (PKWARE APPNOTE format): a forward-only writer of stored and
// deflated entries with zip64 where sizes or offsets need it, and a reader
// that trusts nothing in the archive: the whole central directory is checked
// before anything is indexed, entry names obey IsUnsafeEntryName, declared
// sizes are bounded by the compressed sizes and enforced while inflating,
// CRCs are checked, and extraction goes through a private staging folder
// whose finished top-level items replace the destination's in one step.
//
// Neither class takes a lock; one object is used by one thread at a time.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "measlib/foundation/file_stream_buf.h"
#include "measlib/foundation/result.h"

namespace QvMeasSrv::Archive {

enum class ZipMethod : std::uint32_t {
    Stored = 0,
    Deflate = 8,
};

struct ZipEntry {
    std::string name;  // as stored, bytes unchanged
    std::uint64_t uncompressedSize = 0;
    std::uint64_t compressedSize = 0;
    std::uint64_t localHeaderOffset = 0;
    std::uint32_t crc32 = 0;
    ZipMethod method = ZipMethod::Stored;
    std::uint16_t dosTime = 0;
    std::uint16_t dosDate = 0;
    bool isDirectory = false;  // the name ends with "/"
};

// Fills the buffer with up to capacity bytes and answers how many; 0 at the
// end of the data.
using ZipSource = std::function<ResultOr<std::uint64_t>(std::uint8_t* buffer, std::uint64_t capacity)>;
// Receives an entry's uncompressed data in order, at most 65536 bytes a call.
using ZipSink = std::function<Result(const std::uint8_t* data, std::uint64_t length)>;

// True when the name must not be written, read or extracted: empty or longer
// than 65535 bytes, absolute, holding ":" or "\", or with a component that is
// empty, ".", "..", ends in " " or ".", holds a NUL byte or is a reserved
// device name. One trailing "/" (a directory entry) is allowed.
bool IsUnsafeEntryName(std::string_view name) noexcept;
// CON, PRN, AUX, NUL, COM1-9, LPT1-9 (with any extension) and CONIN$,
// CONOUT$, compared without regard to ASCII case.
bool IsReservedDeviceName(std::string_view component) noexcept;
// Success for Z_OK and Z_STREAM_END; otherwise "<operation> failed, out of
// memory." (0x70A), "<operation> failed, corrupted data." (0x706) or
// "<operation> failed." (0x700).
Result ZlibResult(int code, const char* operation);

// MS-DOS time and date of a file time (UTC); outside 1980 to 2107 the time
// is 0 and the date 0x0021 (1980-01-01).
struct DosTimeStamp {
    std::uint16_t time = 0;
    std::uint16_t date = 0x0021;
};
DosTimeStamp DosTimeStampOf(std::int64_t fileTime) noexcept;

// Deflate or inflate state; ends the one it holds when destroyed.
class ZlibStream {
  public:
    ZlibStream();
    ~ZlibStream();
    ZlibStream(const ZlibStream&) = delete;
    ZlibStream& operator=(const ZlibStream&) = delete;

    // Raw streams (no zlib header or trailer).
    int InitDeflate();
    int InitInflate();
    void End() noexcept;
    void* Native() noexcept { return stream_.get(); }

  private:
    struct State;
    std::unique_ptr<State> stream_;
    bool deflateInitialised_ = false;
    bool inflateInitialised_ = false;
};

class ZipWriter {
  public:
    static constexpr std::size_t kBufferSize = 65536;

    ZipWriter();
    // A writer still open releases its file without a central directory.
    ~ZipWriter();
    ZipWriter(const ZipWriter&) = delete;
    ZipWriter& operator=(const ZipWriter&) = delete;

    // Creates or truncates the archive file.
    Result Open(const std::string& path);
    Result AddData(const std::string& name, const void* data, std::uint64_t size, ZipMethod method);
    Result AddFile(const std::string& name, const std::string& sourcePath, ZipMethod method);
    // "/" is appended to the name unless it ends with one.
    Result AddDirectory(const std::string& name);
    // Writes the central directory and end records and closes the file; the
    // writer is closed whatever the result. Success when not open.
    Result Close();

    bool IsOpen() const noexcept { return file_ != nullptr; }
    // The entries written so far (kept after Close until the next Open).
    const std::vector<ZipEntry>& Entries() const noexcept { return entries_; }

    // One entry from a source that delivers exactly declaredSize bytes.
    Result AddEntry(const std::string& name, ZipMethod method, std::uint64_t declaredSize, const ZipSource& source);

  private:
    Result WriteBytes(const void* data, std::uint64_t length);
    Result WriteCentralDirectory();

    std::unique_ptr<FileStreamBuf> file_;
    std::vector<ZipEntry> entries_;
    std::map<std::string, std::size_t> names_;
    std::uint64_t bytesWritten_ = 0;
    std::vector<std::uint8_t> inBuffer_;
    std::vector<std::uint8_t> outBuffer_;
    ZlibStream zlib_;
};

class ZipReader {
  public:
    static constexpr std::size_t kBufferSize = 65536;
    static constexpr std::uint64_t kMaxCentralDirectorySize = 0x4000000;  // 64 MiB
    static constexpr std::uint64_t kMaxDeflateRatio = 1032;
    static constexpr std::uint64_t kReadReserveLimit = 0x1000000;  // 16 MiB
    // Staging folders older than this (file-time units: 24 hours) are reaped.
    static constexpr std::int64_t kStaleStageAge = 864000000000;

    ZipReader();
    ~ZipReader();
    ZipReader(const ZipReader&) = delete;
    ZipReader& operator=(const ZipReader&) = delete;

    // Opens and indexes an archive; a failure leaves the reader closed.
    Result Open(const std::string& path);
    Result Close();
    bool IsOpen() const noexcept { return file_ != nullptr; }
    const std::vector<ZipEntry>& Entries() const noexcept { return entries_; }
    // The entry with exactly that name, or null.
    const ZipEntry* Find(const std::string& name) const;

    // The entry's data; limit 0 means any size.
    ResultOr<std::vector<std::uint8_t>> Read(const ZipEntry& entry, std::uint64_t limit);
    ResultOr<std::vector<std::uint8_t>> Read(const std::string& name, std::uint64_t limit);
    // Writes the entry's data into the file path (created or truncated).
    Result ExtractTo(const ZipEntry& entry, const std::string& path);
    // Every entry below destination; limit bounds the sum of the uncompressed
    // sizes (0: none). Nothing is written before every entry has been checked.
    Result ExtractAll(const std::string& destination, std::uint64_t limit);
    // The named entries, all below the archive folder root, below destination.
    Result ExtractEntries(const std::vector<std::string>& names, const std::string& root,
                          const std::string& destination, std::uint64_t limit);

    // Streams an entry's data to the sink, checking its size and CRC.
    Result ReadTo(const ZipEntry& entry, const ZipSink& sink);

  private:
    Result OpenIndex(const std::string& path);
    Result ReadAt(std::uint64_t offset, void* buffer, std::uint64_t length);
    Result ParseCentralDirectory(std::uint64_t offset, std::uint64_t size, std::uint64_t count);
    ResultOr<std::uint64_t> DataOffset(const ZipEntry& entry);
    Result CommitStaged(const std::vector<const ZipEntry*>& entries, const std::vector<std::string>& topNames,
                        const std::string& destination);

    std::unique_ptr<FileStreamBuf> file_;
    std::vector<ZipEntry> entries_;
    std::map<std::string, std::size_t> names_;
    std::uint64_t archiveSize_ = 0;
};

// Removes the staging folders (".qvx" and 12 more characters) directly inside
// the destination that were last written more than 24 hours ago. Failures
// are ignored; links are never followed.
void ReapStaleStages(const std::string& destination);

}  // namespace QvMeasSrv::Archive
