// Files, directories and wildcard directory searches.
#include <errno.h>
#include <fcntl.h>
#include <glob.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "cstring_internal.h"
#include "os_handle_internal.h"
#include "os_time_internal.h"
#include "server/platform/os_file.h"

namespace {

constexpr const char* kCreateFileSig =
    "OS_USER_FILE_HANDLE OsUserCreateFile(LPCSTR, DWORD, DWORD, PVOID, DWORD, DWORD, "
    "OS_USER_FILE_HANDLE)";
constexpr const char* kReadFileSig = "BOOL OsUserReadFile(OS_USER_FILE_HANDLE, LPVOID, DWORD, LPDWORD, PVOID)";
constexpr const char* kWriteFileSig = "BOOL OsUserWriteFile(OS_USER_FILE_HANDLE, LPCVOID, DWORD, LPDWORD, PVOID)";
constexpr unsigned long kDeviceRequest = 0xC0205401ul;  // read/write, 32 bytes, 'T', 1
constexpr size_t kCopyBlock = 65536;

struct SearchRecord {
  glob_t result{};
  char path[1024] = {};
  int32_t index = -1;
};

static_assert(sizeof(OS_USER_DEVICE_REQUEST) == 32, "device request layout");

CString Normalize(const char* path) {
  CString s(path);
  int len = s.GetLength();
  if (len == 0) return s;
  char* p = s.GetBuffer(len);
  int out = 0;
  for (int i = 0; i < len; ++i) {
    char c = p[i] == '\\' ? '/' : p[i];
    if (c == '/' && out > 0 && p[out - 1] == '/') continue;
    p[out++] = c;
  }
  s.ReleaseBuffer(out);
  return s;
}

_OsUserFileHandle* AsFile(OS_USER_FILE_HANDLE h) {
  if (h && h != OS_USER_INVALID_HANDLE_VALUE && h->kind == kOsHandleFile) return static_cast<_OsUserFileHandle*>(h);
  errno = EINVAL;
  return nullptr;
}

// "\\.\COM1" style device names: COMn becomes the system's n-1 serial device.
std::string TranslateDevice(const char* rest) {
  std::string name;
  const char* com = std::strstr(rest, "COM");
  if (com && com[3] != '\0') {
#if defined(__FreeBSD__)
    name = "cuau";
#else
    name = "ttyS";
#endif
    name += static_cast<char>(com[3] - 1);
  } else {
    name.assign(rest, strnlen(rest, 255));
  }
  std::string path = "/dev/" + name;
  for (char& c : path) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return path;
}

// Status with the birth time where the file system keeps one (the last write
// time otherwise). dirfd/path as for statx.
struct Status {
  uint32_t attributes;
  uint64_t size;
  uint32_t links;
  _FILETIME created, accessed, written;
};

_FILETIME ToFileTime(const statx_timestamp& t) {
  timespec ts{static_cast<time_t>(t.tv_sec), static_cast<long>(t.tv_nsec)};
  _FILETIME ft;
  Timespec2FileTime(ts, &ft);
  return ft;
}

bool GetStatus(int dirfd, const char* path, int flags, Status* out) {
  struct statx sx;
  if (statx(dirfd, path, flags, STATX_BASIC_STATS | STATX_BTIME, &sx) != 0) return false;
  struct stat st {};
  st.st_mode = sx.stx_mode;
  out->attributes = OsUserGetFileAttributesInternal(st);
  out->size = sx.stx_size;
  out->links = sx.stx_nlink;
  out->accessed = ToFileTime(sx.stx_atime);
  out->written = ToFileTime(sx.stx_mtime);
  out->created = (sx.stx_mask & STATX_BTIME) ? ToFileTime(sx.stx_btime) : out->written;
  return true;
}

}  // namespace

namespace os_internal {
int32_t CloseFileHandle(OS_USER_HANDLE h) { return OsUserCloseFile(h); }
}  // namespace os_internal

OS_USER_FILE_HANDLE OsUserCreateFile(const char* name, uint32_t desiredAccess, uint32_t shareMode, void*,
                                     uint32_t creationDisposition, uint32_t flagsAndAttributes,
                                     OS_USER_FILE_HANDLE templateFile) {
  int flags;
  if (desiredAccess == 0) {
    errno = EINVAL;
    return OS_USER_INVALID_HANDLE_VALUE;
  }
  if (desiredAccess == OS_USER_GENERIC_READ)
    flags = O_RDONLY;
  else if (desiredAccess == OS_USER_GENERIC_WRITE)
    flags = O_WRONLY;
  else
    flags = O_RDWR;
  bool truncate = false;
  switch (creationDisposition) {
    case OS_USER_CREATE_NEW: flags |= O_CREAT | O_EXCL; break;
    case OS_USER_CREATE_ALWAYS:
      flags |= O_CREAT;
      truncate = true;
      break;
    case OS_USER_OPEN_ALWAYS: flags |= O_CREAT; break;
    case OS_USER_TRUNCATE_EXISTING:
      if (!(desiredAccess & OS_USER_GENERIC_WRITE)) {
        errno = EINVAL;
        return OS_USER_INVALID_HANDLE_VALUE;
      }
      truncate = true;
      break;
    default: break;
  }
  if (flagsAndAttributes != 0 && !(flagsAndAttributes & OS_USER_FILE_ATTRIBUTE_NORMAL)) {
    std::fprintf(stderr, "%s: only FILE_ATTRIBUTE_NORMAL supported\n", kCreateFileSig);
    errno = EINVAL;
    return OS_USER_INVALID_HANDLE_VALUE;
  }
  if (templateFile) {
    std::fprintf(stderr, "%s: hTemplateFile not supported\n", kCreateFileSig);
    errno = EINVAL;
    return OS_USER_INVALID_HANDLE_VALUE;
  }
  if (!name) {
    errno = EINVAL;
    return OS_USER_INVALID_HANDLE_VALUE;
  }
  std::string path;
  if (std::strlen(name) >= 6 && std::strncmp(name, "\\\\.\\", 4) == 0)
    path = TranslateDevice(name + 4);
  else
    path = Normalize(name).GetString();

  int fd = open(path.c_str(), flags | O_CLOEXEC, 0700);
  if (fd < 0) return OS_USER_INVALID_HANDLE_VALUE;
  if (flock(fd, ((shareMode & OS_USER_FILE_SHARE_READ) ? LOCK_SH : LOCK_EX) | LOCK_NB) != 0 && errno != EOPNOTSUPP &&
      errno != ENOLCK) {
    close(fd);
    errno = EACCES;
    return OS_USER_INVALID_HANDLE_VALUE;
  }
  // Truncation only once the lock is held, so a refused open destroys nothing.
  if (truncate && ftruncate(fd, 0) != 0) {
    int err = errno;
    close(fd);
    errno = err;
    return OS_USER_INVALID_HANDLE_VALUE;
  }
  auto* h = new (std::nothrow) _OsUserFileHandle();
  if (!h) {
    close(fd);
    errno = ENOMEM;
    return OS_USER_INVALID_HANDLE_VALUE;
  }
  h->fd = fd;
  return h;
}

int32_t OsUserReadFile(OS_USER_FILE_HANDLE h, void* buffer, uint32_t size, uint32_t* bytesRead, void* overlapped) {
  if (overlapped) {
    std::fprintf(stderr, "%s: lpOverlapped not supported", kReadFileSig);
    errno = EINVAL;
    return 0;
  }
  _OsUserFileHandle* f = AsFile(h);
  if (!f) return 0;
  ssize_t n;
  do n = read(f->fd, buffer, size);
  while (n < 0 && errno == EINTR);
  if (n < 0) return 0;
  if (bytesRead) *bytesRead = static_cast<uint32_t>(n);
  return 1;
}

int32_t OsUserWriteFile(OS_USER_FILE_HANDLE h, const void* data, uint32_t size, uint32_t* bytesWritten,
                        void* overlapped) {
  if (overlapped) {
    std::fprintf(stderr, "%s: lpOverlapped not supported", kWriteFileSig);
    errno = EINVAL;
    return 0;
  }
  _OsUserFileHandle* f = AsFile(h);
  if (!f) return 0;
  ssize_t n;
  do n = write(f->fd, data, size);
  while (n < 0 && errno == EINTR);
  if (n < 0) return 0;
  if (bytesWritten) *bytesWritten = static_cast<uint32_t>(n);
  return 1;
}

int32_t OsUserCloseFile(OS_USER_FILE_HANDLE h) {
  _OsUserFileHandle* f = AsFile(h);
  if (!f) return 0;
  int rc = close(f->fd);
  int err = errno;
  delete f;
  errno = err;
  return rc == 0 ? 1 : 0;
}

int32_t OsUserDeviceIoControl(OS_USER_FILE_HANDLE h, uint32_t controlCode, void* input, uint32_t inputSize,
                              void* output, uint32_t outputSize, uint32_t* bytesReturned, void*) {
  _OsUserFileHandle* f = AsFile(h);
  if (!f) return 0;
  OS_USER_DEVICE_REQUEST request{controlCode, inputSize, 0, outputSize, input, output};
  if (ioctl(f->fd, kDeviceRequest, &request) != 0) return 0;
  if (bytesReturned) *bytesReturned = request.bytesReturned;
  return 1;
}

int32_t OsUserGetFileInformationByHandle(OS_USER_FILE_HANDLE h, _BY_HANDLE_FILE_INFORMATION* info) {
  _OsUserFileHandle* f = AsFile(h);
  if (!f || !info) {
    errno = EINVAL;
    return 0;
  }
  std::memset(info, 0, sizeof *info);
  Status s;
  if (!GetStatus(f->fd, "", AT_EMPTY_PATH, &s)) {
    errno = EINVAL;
    return 0;
  }
  info->dwFileAttributes = s.attributes;
  info->ftCreationTime = s.created;
  info->ftLastAccessTime = s.accessed;
  info->ftLastWriteTime = s.written;
  info->nFileSizeHigh = static_cast<uint32_t>(s.size >> 32);
  info->nFileSizeLow = static_cast<uint32_t>(s.size);
  return 1;
}

uint32_t OsUserGetFileSize(OS_USER_FILE_HANDLE h, uint32_t* sizeHigh) {
  _OsUserFileHandle* f = AsFile(h);
  struct stat st;
  if (!f || fstat(f->fd, &st) != 0) return 0xFFFFFFFFu;
  auto size = static_cast<uint64_t>(st.st_size);
  if (sizeHigh) *sizeHigh = static_cast<uint32_t>(size >> 32);
  return static_cast<uint32_t>(size);
}

uint32_t OsUserSetFilePointer(OS_USER_FILE_HANDLE h, int32_t distance, int32_t* distanceHigh, uint32_t method) {
  _OsUserFileHandle* f = AsFile(h);
  if (!f) return 0xFFFFFFFFu;
  if (method > OS_USER_FILE_END) {
    errno = EINVAL;
    return 0xFFFFFFFFu;
  }
  int64_t offset = distanceHigh ? static_cast<int64_t>((uint64_t(uint32_t(*distanceHigh)) << 32) | uint32_t(distance))
                                : int64_t{distance};
  static const int kWhence[] = {SEEK_SET, SEEK_CUR, SEEK_END};
  off_t pos = lseek(f->fd, offset, kWhence[method]);
  if (pos < 0) return 0xFFFFFFFFu;
  auto upos = static_cast<uint64_t>(pos);
  if (distanceHigh) *distanceHigh = static_cast<int32_t>(upos >> 32);
  auto low = static_cast<uint32_t>(upos);
  if (low == 0xFFFFFFFFu) errno = 0;
  return low;
}

int32_t OsUserSetFilePointerEx(OS_USER_FILE_HANDLE h, int64_t distance, int64_t* newPosition, uint32_t method) {
  _OsUserFileHandle* f = AsFile(h);
  if (!f) return 0;
  if (method > OS_USER_FILE_END) {
    errno = EINVAL;
    return 0;
  }
  static const int kWhence[] = {SEEK_SET, SEEK_CUR, SEEK_END};
  off_t pos = lseek(f->fd, distance, kWhence[method]);
  if (pos < 0) return 0;
  if (newPosition) *newPosition = pos;
  return 1;
}

int32_t OsUserSetEndOfFile(OS_USER_FILE_HANDLE h) {
  _OsUserFileHandle* f = AsFile(h);
  if (!f) return 0;
  off_t pos = lseek(f->fd, 0, SEEK_CUR);
  if (pos < 0) return 0;
  return ftruncate(f->fd, pos) == 0 ? 1 : 0;
}

char* OsUserGetCurrentDirectory(uint32_t size, char* buffer) { return getcwd(buffer, size); }

uint32_t OsUserGetFileAttributesInternal(const struct stat& status) {
  if (S_ISDIR(status.st_mode)) return OS_USER_FILE_ATTRIBUTE_DIRECTORY;
  if (S_ISREG(status.st_mode)) return OS_USER_FILE_ATTRIBUTE_NORMAL;
  return OS_USER_INVALID_FILE_ATTRIBUTES;
}

uint32_t OsUserGetFileAttributes(const char* path) {
  if (!path) return OS_USER_INVALID_FILE_ATTRIBUTES;
  struct stat st;
  if (stat(Normalize(path).GetString(), &st) != 0) return OS_USER_INVALID_FILE_ATTRIBUTES;
  return OsUserGetFileAttributesInternal(st);
}

int32_t OsUserPathFileExists(const char* path) {
  if (!path) return 0;
  struct stat st;
  return stat(Normalize(path).GetString(), &st) == 0 && S_ISREG(st.st_mode) ? 1 : 0;
}

int32_t OsUserDeleteFile(const char* path) {
  if (!path) {
    errno = EINVAL;
    return 0;
  }
  return unlink(Normalize(path).GetString()) == 0 ? 1 : 0;
}

int32_t OsUserCreateDirectory(const char* path, void*) { return os_mkdir(path, 0775) == 0 ? 1 : 0; }

int32_t OsUserRemoveDirectory(const char* path) { return os_rmdir(path) == 0 ? 1 : 0; }

int os_mkdir(const char* path, mode_t mode) {
  if (!path) {
    errno = EINVAL;
    return -1;
  }
  return mkdir(Normalize(path).GetString(), mode);
}

int os_rmdir(const char* path) {
  if (!path) {
    errno = EINVAL;
    return -1;
  }
  return rmdir(Normalize(path).GetString());
}

int32_t OsUserMoveFile(const char* from, const char* to, uint32_t flags) {
  if (!from || !to) {
    errno = EINVAL;
    return 0;
  }
  CString src = Normalize(from);
  CString dst = Normalize(to);
  struct stat st;
  if (!(flags & OS_USER_MOVEFILE_REPLACE_EXISTING) && stat(dst, &st) == 0 && S_ISREG(st.st_mode)) {
    errno = EEXIST;
    return 0;
  }
  return rename(src, dst) == 0 ? 1 : 0;
}

int32_t OsUserCopyFile(const char* from, const char* to, int32_t failIfExists) {
  if (!from || !to) {
    errno = EINVAL;
    return 0;
  }
  CString src = Normalize(from);
  CString dst = Normalize(to);
  int in = open(src, O_RDONLY | O_CLOEXEC);
  if (in < 0) return 0;
  struct stat srcStat;
  struct stat dstStat;
  if (fstat(in, &srcStat) != 0) {
    close(in);
    return 0;
  }
  // Copying a file onto itself would truncate it before reading.
  if (stat(dst, &dstStat) == 0 && dstStat.st_dev == srcStat.st_dev && dstStat.st_ino == srcStat.st_ino) {
    close(in);
    errno = failIfExists ? EEXIST : EINVAL;
    return 0;
  }
  int outFlags = O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | (failIfExists ? O_EXCL : 0);
  int out = open(dst, outFlags, srcStat.st_mode & 07777);
  if (out < 0) {
    int err = errno;
    close(in);
    errno = err;
    return 0;
  }
  bool ok = fchmod(out, srcStat.st_mode & 07777) == 0;
  std::unique_ptr<char[]> buffer(new (std::nothrow) char[kCopyBlock]);
  char* block = buffer.get();
  if (!block) {
    ok = false;
    errno = ENOMEM;
  }
  while (ok) {
    ssize_t n = read(in, block, kCopyBlock);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      ok = false;
      break;
    }
    if (n == 0) break;
    ssize_t done = 0;
    while (done < n) {
      ssize_t w = write(out, block + done, size_t(n - done));
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) {
        ok = false;
        break;
      }
      done += w;
    }
  }
  int err = errno;
  close(in);
  if (close(out) != 0) ok = false;
  if (!ok) errno = err;
  return ok ? 1 : 0;
}

OS_USER_FIND_HANDLE OsUserFindFirstFile(const char* pattern, _WIN32_FIND_DATAA* data) {
  if (!pattern || !data) {
    errno = EINVAL;
    return OS_USER_INVALID_FIND_HANDLE;
  }
  auto* search = new (std::nothrow) SearchRecord();
  if (!search) {
    errno = ENOMEM;
    return OS_USER_INVALID_FIND_HANDLE;
  }
  CString normalized = Normalize(pattern);
  std::memset(data, 0, sizeof *data);
  if (glob(normalized, 0, nullptr, &search->result) == 0 && OsUserFindNextFile(search, data)) return search;
  globfree(&search->result);
  delete search;
  return OS_USER_INVALID_FIND_HANDLE;
}

int32_t OsUserFindNextFile(OS_USER_FIND_HANDLE handle, _WIN32_FIND_DATAA* data) {
  if (!handle || handle == OS_USER_INVALID_FIND_HANDLE || !data) return 0;
  auto* search = static_cast<SearchRecord*>(handle);
  for (size_t i = size_t(search->index + 1); i < search->result.gl_pathc; ++i) {
    const char* match = search->result.gl_pathv[i];
    size_t len = std::strlen(match);
    if (len >= sizeof search->path) continue;
    std::memcpy(search->path, match, len + 1);
    Status s;
    if (!GetStatus(AT_FDCWD, search->path, 0, &s)) {
      search->index = static_cast<int32_t>(search->result.gl_pathc);
      return 0;
    }
    const char* slash = std::strrchr(search->path, '/');
    const char* base = slash ? slash + 1 : search->path;
    size_t baseLen = strnlen(base, sizeof data->cFileName - 1);
    std::memcpy(data->cFileName, base, baseLen);
    data->cFileName[baseLen] = '\0';
    data->dwFileAttributes = s.attributes;
    data->ftCreationTime = s.created;
    data->ftLastAccessTime = s.accessed;
    data->ftLastWriteTime = s.written;
    data->nFileSizeHigh = static_cast<uint32_t>(s.size >> 32);
    data->nFileSizeLow = static_cast<uint32_t>(s.size);
    search->index = static_cast<int32_t>(i);
    return 1;
  }
  return 0;
}

int32_t OsUserFindClose(OS_USER_FIND_HANDLE handle) {
  if (!handle || handle == OS_USER_INVALID_FIND_HANDLE) return 0;
  auto* search = static_cast<SearchRecord*>(handle);
  globfree(&search->result);
  delete search;
  return 1;
}
