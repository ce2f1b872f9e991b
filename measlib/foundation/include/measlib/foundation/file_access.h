// The file-access function table: a fixed-layout record of 32 file functions
// (open, read, write, query, rename, copy, remove, directory search, memory
// mapping) that modules exchange. The library's own POSIX implementation
// fills it; components that work through a table take the caller's table or
// this one.
//
// Every entry returns 0 on success or the HRESULT form of the failure's
// library code (0x98110000 + code below 0x8000, 0x98530000 + code from
// 0x8000), never lets an exception escape, and reports failures as text to the
// report callback passed with every call that creates a handle or works on a
// path. Handles are opaque and belong to the entries of their own kind.
#pragma once

#include <cstddef>
#include <cstdint>

namespace QvMeasSrv {

// Report callback: full text of the failing result, its length, the 16-bit
// library code, a kind word (always 0: an error report) and the caller's
// context. The result is ignored; the callback must not throw.
using FileLogCallback = std::int32_t (*)(const char* text, std::uint32_t length, std::uint32_t code, std::uint32_t kind,
                                         void* context);

// Attribute word bits of QvFileStatus and QvFileFindData.
inline constexpr std::uint32_t kFileAttributeReadOnly = 0x01;
inline constexpr std::uint32_t kFileAttributeDirectory = 0x10;
inline constexpr std::uint32_t kFileAttributeNormal = 0x80;
inline constexpr std::uint32_t kFileAttributeSymbolicLink = 0x400;
inline constexpr std::uint32_t kFileAttributesInvalid = 0xFFFFFFFFu;

// Status of a path as written by FileAccessTable::GetStatus (40 bytes).
struct QvFileStatus {
    std::uint64_t size;           // bytes, regular files; 0 otherwise
    std::uint64_t reserved1;      // written as 0
    std::uint64_t lastWriteTime;  // file time: 100-ns units since 1601-01-01 UTC
    std::uint64_t reserved2;      // written as 0
    std::uint32_t attributes;
};
static_assert(sizeof(QvFileStatus) == 40, "QvFileStatus layout");
static_assert(offsetof(QvFileStatus, attributes) == 32, "QvFileStatus layout");

// One directory entry as written by FindFirst and FindNext (328 bytes, owned
// by the caller). Fields the entries do not write keep the caller's content.
struct QvFileFindData {
    std::uint32_t reserved0;
    std::uint32_t attributes;  // 0x80 regular file, 0x400 symbolic link, 0x10 anything else
    std::uint8_t reserved1[16];
    std::uint64_t lastWriteTime;  // regular files: nanoseconds since 1970-01-01 UTC
    std::uint32_t sizeHigh;       // regular files
    std::uint32_t sizeLow;        // regular files
    std::uint8_t reserved2[8];
    char name[260];  // NUL-terminated entry name
    std::uint8_t reserved3[20];
};
static_assert(sizeof(QvFileFindData) == 328, "QvFileFindData layout");
static_assert(offsetof(QvFileFindData, lastWriteTime) == 24, "QvFileFindData layout");
static_assert(offsetof(QvFileFindData, name) == 48, "QvFileFindData layout");

// The table (264 bytes): version 0x101, size 264, then 32 entries.
struct FileAccessTable {
    static constexpr std::uint32_t kVersion = 0x101;
    static constexpr std::uint32_t kSize = 264;

    std::uint32_t version;
    std::uint32_t size;
    // 1-13, 15: buffered file streams.
    std::int32_t (*Open)(const char* path, const char* mode, FileLogCallback callback, void* context, void** handle);
    std::int32_t (*Close)(void* handle);
    std::int32_t (*Flush)(void* handle);
    std::int32_t (*Write)(void* handle, const void* data, std::uint32_t count, std::uint32_t* written);
    std::int32_t (*Read)(void* handle, void* data, std::uint32_t count, std::uint32_t* read);
    std::int32_t (*Seek)(void* handle, std::int32_t offset, std::int32_t origin);
    std::int32_t (*Tell)(void* handle, std::int32_t* position);
    std::int32_t (*GetSize)(void* handle, std::uint32_t* size);
    std::int32_t (*IsEof)(void* handle, std::int32_t* eof);
    std::int32_t (*PutString)(void* handle, const char* text);
    std::int32_t (*GetString)(void* handle, char* buffer, std::int32_t size);
    std::int32_t (*PutChar)(void* handle, std::int32_t character);
    std::int32_t (*GetChar)(void* handle, std::int32_t* character);
    // 14: status of a path.
    std::int32_t (*GetStatus)(const char* path, QvFileStatus* status, FileLogCallback callback, void* context);
    std::int32_t (*GetError)(void* handle, std::int32_t* error);
    // 16-22: path operations.
    std::int32_t (*Rename)(const char* oldPath, const char* newPath, FileLogCallback callback, void* context);
    std::int32_t (*RemoveAll)(const char* path, FileLogCallback callback, void* context);
    std::int32_t (*CreateDirectory)(const char* path, std::uint8_t recursive, FileLogCallback callback, void* context);
    std::int32_t (*Remove)(const char* path, FileLogCallback callback, void* context);
    std::int32_t (*Copy)(const char* source, const char* destination, std::uint8_t overwrite, std::uint8_t recursive,
                         FileLogCallback callback, void* context);
    std::int32_t (*GetRealPath)(const char* path, char* buffer, std::uint32_t* size, FileLogCallback callback,
                                void* context);
    std::int32_t (*Resize)(const char* path, std::uint64_t newSize, FileLogCallback callback, void* context);
    // 23-25: directory search.
    std::int32_t (*FindFirst)(const char* pattern, QvFileFindData* data, FileLogCallback callback, void* context,
                              void** handle);
    std::int32_t (*FindNext)(void* handle, QvFileFindData* data);
    std::int32_t (*FindClose)(void* handle);
    // 26-32: memory mapping.
    std::int32_t (*MapOpen)(const char* path, std::uint32_t flags, std::uint64_t size, FileLogCallback callback,
                            void* context, void** handle);
    std::int32_t (*MapClose)(void* handle);
    std::int32_t (*MapView)(void* handle, std::uint64_t offset, std::uint64_t length, void** address);
    std::int32_t (*UnmapView)(void* address, std::uint64_t length);
    std::int32_t (*FlushView)(void* address, std::uint64_t length);
    std::int32_t (*MapResize)(void* handle, std::uint64_t newSize);
    std::int32_t (*MapGetSize)(void* handle, std::uint64_t* size);

    // Entries 1 to 25 are all set (the header is not looked at).
    bool HasFileFunctions() const noexcept;
    // The size field is at least 264 and entries 26 to 32 are all set.
    bool HasMappingFunctions() const noexcept;
};
static_assert(sizeof(FileAccessTable) == 264, "FileAccessTable layout");
static_assert(offsetof(FileAccessTable, Open) == 8, "FileAccessTable layout");
static_assert(offsetof(FileAccessTable, MapGetSize) == 256, "FileAccessTable layout");

// Bit of MapOpen's flags that makes the mapping writable.
inline constexpr std::uint32_t kMapWritable = 0x2;

// The process-wide table, filled once on first use; never changes afterwards.
const FileAccessTable* DefaultFileAccess() noexcept;
// Writes the header and the 32 default entries into a caller's record.
void FillFileAccessTable(FileAccessTable* table) noexcept;

}  // namespace QvMeasSrv
