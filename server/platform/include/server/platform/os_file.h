// Win32-style OS layer: files, directories and wildcard directory searches.
// Path and pattern arguments are normalised first: every backslash becomes a
// slash and each run of slashes becomes one slash. Conventions as in os_sync.h.
#pragma once

#include <sys/stat.h>

#include <cstdint>

#include "server/platform/os_sync.h"
#include "server/platform/os_time.h"

// Failure value of OsUserCreateFile and of the search functions.
#define OS_USER_INVALID_HANDLE_VALUE (reinterpret_cast<OS_USER_FILE_HANDLE>(intptr_t{-1}))

typedef void* OS_USER_FIND_HANDLE;
#define OS_USER_INVALID_FIND_HANDLE (reinterpret_cast<OS_USER_FIND_HANDLE>(intptr_t{-1}))

inline constexpr uint32_t OS_USER_GENERIC_READ = 0x80000000u;
inline constexpr uint32_t OS_USER_GENERIC_WRITE = 0x40000000u;
inline constexpr uint32_t OS_USER_FILE_SHARE_READ = 0x1;
inline constexpr uint32_t OS_USER_CREATE_NEW = 1;
inline constexpr uint32_t OS_USER_CREATE_ALWAYS = 2;
inline constexpr uint32_t OS_USER_OPEN_EXISTING = 3;
inline constexpr uint32_t OS_USER_OPEN_ALWAYS = 4;
inline constexpr uint32_t OS_USER_TRUNCATE_EXISTING = 5;
inline constexpr uint32_t OS_USER_FILE_ATTRIBUTE_DIRECTORY = 0x10;
inline constexpr uint32_t OS_USER_FILE_ATTRIBUTE_NORMAL = 0x80;
inline constexpr uint32_t OS_USER_INVALID_FILE_ATTRIBUTES = 0xFFFFFFFFu;
inline constexpr uint32_t OS_USER_FILE_BEGIN = 0;
inline constexpr uint32_t OS_USER_FILE_CURRENT = 1;
inline constexpr uint32_t OS_USER_FILE_END = 2;
inline constexpr uint32_t OS_USER_MOVEFILE_REPLACE_EXISTING = 1;

struct _WIN32_FIND_DATAA {
  uint32_t dwFileAttributes;
  _FILETIME ftCreationTime;
  _FILETIME ftLastAccessTime;
  _FILETIME ftLastWriteTime;
  uint32_t nFileSizeHigh;
  uint32_t nFileSizeLow;
  uint32_t dwReserved0;
  uint32_t dwReserved1;
  char cFileName[260];
  char cAlternateFileName[14];
};

struct _BY_HANDLE_FILE_INFORMATION {
  uint32_t dwFileAttributes;
  _FILETIME ftCreationTime;
  _FILETIME ftLastAccessTime;
  _FILETIME ftLastWriteTime;
  uint32_t dwVolumeSerialNumber;
  uint32_t nFileSizeHigh;
  uint32_t nFileSizeLow;
  uint32_t nNumberOfLinks;
  uint32_t nFileIndexHigh;
  uint32_t nFileIndexLow;
};

// Record of a device control request (32 bytes).
struct OS_USER_DEVICE_REQUEST {
  uint32_t controlCode;
  uint32_t inputSize;
  uint32_t bytesReturned;
  uint32_t outputSize;
  void* input;
  void* output;
};

OS_USER_FILE_HANDLE OsUserCreateFile(const char* name, uint32_t desiredAccess, uint32_t shareMode,
                                     void* securityAttributes, uint32_t creationDisposition,
                                     uint32_t flagsAndAttributes, OS_USER_FILE_HANDLE templateFile);
int32_t OsUserReadFile(OS_USER_FILE_HANDLE h, void* buffer, uint32_t size, uint32_t* bytesRead, void* overlapped);
int32_t OsUserWriteFile(OS_USER_FILE_HANDLE h, const void* data, uint32_t size, uint32_t* bytesWritten,
                        void* overlapped);
int32_t OsUserCloseFile(OS_USER_FILE_HANDLE h);
int32_t OsUserDeviceIoControl(OS_USER_FILE_HANDLE h, uint32_t controlCode, void* input, uint32_t inputSize,
                              void* output, uint32_t outputSize, uint32_t* bytesReturned, void* overlapped);
int32_t OsUserGetFileInformationByHandle(OS_USER_FILE_HANDLE h, _BY_HANDLE_FILE_INFORMATION* info);
uint32_t OsUserGetFileSize(OS_USER_FILE_HANDLE h, uint32_t* sizeHigh);
uint32_t OsUserSetFilePointer(OS_USER_FILE_HANDLE h, int32_t distance, int32_t* distanceHigh, uint32_t method);
int32_t OsUserSetFilePointerEx(OS_USER_FILE_HANDLE h, int64_t distance, int64_t* newPosition, uint32_t method);
int32_t OsUserSetEndOfFile(OS_USER_FILE_HANDLE h);
char* OsUserGetCurrentDirectory(uint32_t size, char* buffer);
uint32_t OsUserGetFileAttributes(const char* path);
uint32_t OsUserGetFileAttributesInternal(const struct stat& status);
int32_t OsUserPathFileExists(const char* path);
int32_t OsUserDeleteFile(const char* path);
int32_t OsUserCreateDirectory(const char* path, void* securityAttributes);
int32_t OsUserRemoveDirectory(const char* path);
int os_mkdir(const char* path, mode_t mode);
int os_rmdir(const char* path);
int32_t OsUserMoveFile(const char* from, const char* to, uint32_t flags);
int32_t OsUserCopyFile(const char* from, const char* to, int32_t failIfExists);
OS_USER_FIND_HANDLE OsUserFindFirstFile(const char* pattern, _WIN32_FIND_DATAA* data);
int32_t OsUserFindNextFile(OS_USER_FIND_HANDLE search, _WIN32_FIND_DATAA* data);
int32_t OsUserFindClose(OS_USER_FIND_HANDLE search);
