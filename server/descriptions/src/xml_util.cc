#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "xml_internal.h"

namespace QvDescriptions {

using namespace QvAtlCom;

namespace {

struct FdCloser {
  int fd;
  ~FdCloser() {
    if (fd >= 0) close(fd);
  }
};

}  // namespace

bool LoadXmlFile(pugi::xml_document& doc, const char* path, int64_t maxSize, std::string& error) {
  doc.reset();
  error.clear();
  if (!path || !*path) {
    error = "No file name given";
    return false;
  }
  // Non-blocking open, so that a FIFO or device under that name cannot stall
  // the reader; only regular files are read.
  FdCloser file{open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC)};
  if (file.fd < 0) {
    error = std::string("File could not be opened: ") + std::strerror(errno);
    return false;
  }
  struct stat info {};
  if (fstat(file.fd, &info) != 0) {
    error = std::string("File could not be examined: ") + std::strerror(errno);
    return false;
  }
  if (!S_ISREG(info.st_mode)) {
    error = "Not a regular file";
    return false;
  }
  if (info.st_size > maxSize) {
    error = "File is larger than " + std::to_string(maxSize) + " bytes";
    return false;
  }
  std::string data;
  data.resize(static_cast<size_t>(info.st_size));
  size_t got = 0;
  while (got < data.size()) {
    ssize_t n = read(file.fd, data.data() + got, data.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  if (got != data.size()) {
    error = "Error reading from file";
    return false;
  }
  pugi::xml_parse_result result = doc.load_buffer(data.data(), data.size(), pugi::parse_default, pugi::encoding_auto);
  if (!result) {
    error = std::string(result.description()) + " at offset " + std::to_string(result.offset);
    doc.reset();
    return false;
  }
  return true;
}

std::vector<pugi::xml_node> ChildElements(pugi::xml_node node, const char* name) {
  std::vector<pugi::xml_node> list;
  for (pugi::xml_node child = node.child(name); child; child = child.next_sibling(name)) list.push_back(child);
  return list;
}

std::vector<pugi::xml_node> ChildElements(pugi::xml_node node, const char* outer, const char* inner) {
  std::vector<pugi::xml_node> list;
  for (pugi::xml_node o = node.child(outer); o; o = o.next_sibling(outer))
    for (pugi::xml_node i = o.child(inner); i; i = i.next_sibling(inner)) list.push_back(i);
  return list;
}

int64_t DecimalToInt64(const char* text) {
  if (!text) return 0;
  errno = 0;
  long long value = std::strtoll(text, nullptr, 10);
  return value;  // strtoll clamps out-of-range values and gives 0 without digits
}

int32_t DecimalToInt32(const char* text) {
  int64_t value = DecimalToInt64(text);
  if (value > INT32_MAX) return INT32_MAX;
  if (value < INT32_MIN) return INT32_MIN;
  return static_cast<int32_t>(value);
}

bool EqualsNoCase(const char* a, const char* b) {
  if (!a || !b) return false;
  for (; *a && *b; ++a, ++b) {
    if (std::tolower(static_cast<unsigned char>(*a)) != std::tolower(static_cast<unsigned char>(*b))) return false;
  }
  return *a == *b;
}

bool StartsWith(const char* text, const char* prefix) {
  return text && prefix && std::strncmp(text, prefix, std::strlen(prefix)) == 0;
}

HRESULT CopyOut(const std::string& text, char* dst, size_t& len) {
  size_t n = text.size() + 1;
  if (len < n) {
    len = n;
    return E_INVALIDARG;
  }
  std::memcpy(dst, text.c_str(), n);
  len = n;
  return S_OK;
}

HRESULT CopyOutStrict(const std::string& text, char* dst, size_t& len, HRESULT failCode) {
  size_t n = text.size() + 1;
  if (n >= len) {
    len = n;
    return failCode;
  }
  std::memcpy(dst, text.c_str(), n);
  len = n;
  return S_OK;
}

}  // namespace QvDescriptions
