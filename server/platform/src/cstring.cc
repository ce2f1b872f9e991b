#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <string>
#include <string_view>

#include "cstring_internal.h"
#include "server/platform/os_sync.h"

namespace {

struct NilString {
  CStringData header;
  char zero;
};
NilString g_nil = {{-1, 0, 0}, 0};

bool Overlaps(const char* s, const char* begin, int n) { return s >= begin && s <= begin + n; }

}  // namespace

CStringData* CString::_atltmpDataNil = &g_nil.header;
const char* CString::_atltmpPchNil = &g_nil.zero;

void CString::Init() { m_pchData = const_cast<char*>(_atltmpPchNil); }

CString::CString() { Init(); }

CString::CString(const char* text) {
  Init();
  if (text && *text) {
    size_t n = std::strlen(text);
    if (n <= static_cast<size_t>(kMaxLength)) AssignCopy(static_cast<int>(n), text);
  }
}

CString::CString(const char* text, int n) {
  Init();
  if (text && n > 0 && n <= kMaxLength) AssignCopy(n, text);
}

CString::CString(const wchar_t* text) {
  Init();
  *this = text;
}

CString::CString(const CString& other) {
  if (other.GetData()->nRefs >= 0) {
    m_pchData = other.m_pchData;
    InterlockedIncrement(&GetData()->nRefs);
  } else {
    Init();
    *this = other.m_pchData;
  }
}

CString::~CString() { Release(); }

const CString& CString::GetEmptyString() {
  static const CString empty;
  return empty;
}

bool CString::AllocBuffer(int n) {
  if (n <= 0 || n > kMaxLength) return false;
  auto* data = static_cast<CStringData*>(std::malloc(sizeof(CStringData) + size_t(n) + 1));
  if (!data) return false;
  data->nRefs = 1;
  data->nDataLength = n;
  data->nAllocLength = n;
  data->data()[n] = '\0';
  m_pchData = data->data();
  return true;
}

void CString::Release(CStringData* data) {
  if (data == _atltmpDataNil || data->nRefs < 0) return;
  if (InterlockedDecrement(&data->nRefs) <= 0) std::free(data);
}

void CString::Release() {
  CStringData* data = GetData();
  Init();
  Release(data);
}

bool CString::AllocBeforeWrite(int n) {
  CStringData* data = GetData();
  if (data->nRefs <= 1 && n <= data->nAllocLength) return true;
  Release();
  return AllocBuffer(n);
}

void CString::AssignCopy(int n, const char* s) {
  if (n <= 0) {
    Empty();
    return;
  }
  // The text may lie in this string's own buffer, which may be let go below.
  std::string keep;
  if (Overlaps(s, m_pchData, GetLength())) {
    keep.assign(s, size_t(n));
    s = keep.data();
  }
  if (!AllocBeforeWrite(n)) return;
  std::memcpy(m_pchData, s, size_t(n));
  GetData()->nDataLength = n;
  m_pchData[n] = '\0';
}

void CString::AllocCopy(CString& dest, int n, int index, int extra) const {
  int total = n + extra;
  if (total <= 0) {
    dest.Init();
    return;
  }
  if (dest.AllocBuffer(total)) {
    std::memcpy(dest.m_pchData, m_pchData + index, size_t(n));
    dest.GetData()->nDataLength = n;
    dest.m_pchData[n] = '\0';
  }
}

bool CString::ConcatCopy(int n1, const char* s1, int n2, const char* s2) {
  int64_t total = int64_t{n1} + n2;
  if (total == 0) return true;
  if (total > kMaxLength) return false;
  CString tmp;
  if (!tmp.AllocBuffer(static_cast<int>(total))) return false;
  std::memcpy(tmp.m_pchData, s1, size_t(n1));
  std::memcpy(tmp.m_pchData + n1, s2, size_t(n2));
  // Swap the new buffer in; tmp lets go of the old one.
  std::swap(m_pchData, tmp.m_pchData);
  return true;
}

void CString::ConcatInPlace(int n, const char* s) {
  if (n <= 0) return;
  CStringData* data = GetData();
  if (!IsNil() && data->nRefs <= 1 && int64_t{data->nDataLength} + n <= data->nAllocLength) {
    std::memmove(m_pchData + data->nDataLength, s, size_t(n));
    data->nDataLength += n;
    m_pchData[data->nDataLength] = '\0';
    return;
  }
  if (int64_t{data->nDataLength} + n > kMaxLength) return;
  ConcatCopy(data->nDataLength, m_pchData, n, s);
}

void CString::CopyBeforeWrite() {
  CStringData* data = GetData();
  if (data->nRefs <= 1) return;
  int n = data->nDataLength;
  const char* old = m_pchData;
  CString tmp;
  if (!tmp.AllocBuffer(n)) return;
  std::memcpy(tmp.m_pchData, old, size_t(n) + 1);
  std::swap(m_pchData, tmp.m_pchData);
}

bool CString::MakeRoom(int n) {
  CStringData* data = GetData();
  if (!IsNil() && data->nRefs <= 1 && n <= data->nAllocLength) return true;
  int len = data->nDataLength;
  CString tmp;
  if (!tmp.AllocBuffer(n < len ? len : n)) return false;
  std::memcpy(tmp.m_pchData, m_pchData, size_t(len) + 1);
  tmp.GetData()->nDataLength = len;
  std::swap(m_pchData, tmp.m_pchData);
  return true;
}

CString& CString::operator=(const CString& other) {
  if (m_pchData == other.m_pchData) return *this;
  CStringData* mine = GetData();
  if ((mine->nRefs < 0 && !IsNil()) || other.GetData()->nRefs < 0) {
    AssignCopy(other.GetLength(), other.m_pchData);
  } else {
    CStringData* theirs = other.GetData();
    InterlockedIncrement(&theirs->nRefs);
    Release();
    m_pchData = theirs->data();
  }
  return *this;
}

CString& CString::operator=(const char* text) {
  size_t n = text ? std::strlen(text) : 0;
  if (n > static_cast<size_t>(kMaxLength)) return *this;
  AssignCopy(static_cast<int>(n), text);
  return *this;
}

CString& CString::operator=(const unsigned char* text) { return *this = reinterpret_cast<const char*>(text); }

CString& CString::operator=(const wchar_t* text) {
  if (!text || !*text) {
    Empty();
    return *this;
  }
  size_t chars = std::wcslen(text);
  if (chars > static_cast<size_t>(kMaxLength) / 2) return *this;
  int room = static_cast<int>(chars * 2);
  CString tmp;
  if (!tmp.AllocBuffer(room)) return *this;
  size_t written = std::wcstombs(tmp.m_pchData, text, size_t(room));
  if (written == static_cast<size_t>(-1)) written = 0;
  tmp.m_pchData[written] = '\0';
  tmp.GetData()->nDataLength = static_cast<int>(std::strlen(tmp.m_pchData));
  if (tmp.GetData()->nDataLength == 0) {
    Empty();
    return *this;
  }
  std::swap(m_pchData, tmp.m_pchData);
  return *this;
}

CString& CString::operator=(char c) {
  AssignCopy(1, &c);
  return *this;
}

int CString::Compare(const char* s) const { return std::strcmp(m_pchData, s); }

int CString::CompareNoCase(const char* s) const {
  auto upper = [](const char* t) {
    std::string u = t;
    for (char& c : u)
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return u;
  };
  return std::strcmp(upper(m_pchData).c_str(), upper(s).c_str());
}

int CString::Find(const char* s) const {
  if (!s) return -1;
  const char* p = std::strstr(m_pchData, s);
  return p ? static_cast<int>(p - m_pchData) : -1;
}

int CString::Find(char c) const {
  if (c == '\0') return -1;
  const char* p = std::strchr(m_pchData, c);
  return p ? static_cast<int>(p - m_pchData) : -1;
}

int CString::ReverseFind(char c) const {
  if (c == '\0') return -1;
  const char* p = std::strrchr(m_pchData, c);
  return p ? static_cast<int>(p - m_pchData) : -1;
}

CString& CString::operator+=(const char* s) {
  if (!s) return *this;
  size_t n = std::strlen(s);
  if (n <= static_cast<size_t>(kMaxLength)) ConcatInPlace(static_cast<int>(n), s);
  return *this;
}

CString& CString::operator+=(char c) {
  ConcatInPlace(1, &c);
  return *this;
}

CString& CString::operator+=(const CString& s) {
  // Appending a string to itself: copy the text first.
  CString keep(s);
  ConcatInPlace(keep.GetLength(), keep.m_pchData);
  return *this;
}

void CString::MakeUpper() {
  if (IsEmpty()) return;
  CopyBeforeWrite();
  for (int i = 0; i < GetLength(); ++i)
    if (m_pchData[i] >= 'a' && m_pchData[i] <= 'z') m_pchData[i] = static_cast<char>(m_pchData[i] - 'a' + 'A');
}

void CString::MakeLower() {
  if (IsEmpty()) return;
  CopyBeforeWrite();
  for (int i = 0; i < GetLength(); ++i)
    m_pchData[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(m_pchData[i])));
}

int CString::Replace(char oldChar, char newChar) {
  if (IsEmpty()) return 0;
  CopyBeforeWrite();
  int count = 0;
  for (char* p = m_pchData; *p; ++p)
    if (*p == oldChar) {
      *p = newChar;
      ++count;
    }
  return count;
}

int CString::Replace(const char* oldText, const char* newText) {
  if (!oldText || !*oldText || IsEmpty()) return 0;
  const size_t oldLen = std::strlen(oldText);
  const size_t newLen = newText ? std::strlen(newText) : 0;
  const std::string_view text(m_pchData, size_t(GetLength()));
  std::string result;
  int count = 0;
  size_t pos = 0;
  for (;;) {
    size_t hit = text.find(std::string_view(oldText, oldLen), pos);
    if (hit == std::string_view::npos) break;
    result.append(text.substr(pos, hit - pos));
    result.append(newText ? newText : "", newLen);
    pos = hit + oldLen;
    ++count;
  }
  if (count == 0) return 0;
  result.append(text.substr(pos));
  if (result.size() > static_cast<size_t>(kMaxLength)) return 0;
  AssignCopy(static_cast<int>(result.size()), result.data());
  return count;
}

int CString::Delete(int index, int count) {
  if (index < 0) index = 0;
  int oldLen = GetLength();
  if (count > 0 && index < oldLen) {
    if (count > oldLen - index) count = oldLen - index;
    CopyBeforeWrite();
    std::memmove(m_pchData + index, m_pchData + index + count, size_t(oldLen - index - count) + 1);
    GetData()->nDataLength = oldLen - count;
  }
  return oldLen;
}

int CString::Insert(int index, char c) {
  char text[2] = {c, '\0'};
  if (c == '\0') {
    // A zero byte still takes its place as one character.
    int len = GetLength();
    if (index < 0) index = 0;
    if (index > len) index = len;
    if (!MakeRoom(len + 1)) return -1;
    std::memmove(m_pchData + index + 1, m_pchData + index, size_t(len - index) + 1);
    m_pchData[index] = c;
    GetData()->nDataLength = len + 1;
    return len + 1;
  }
  return Insert(index, text);
}

int CString::Insert(int index, const char* s) {
  int len = GetLength();
  if (index < 0) index = 0;
  if (index > len) index = len;
  if (!s || !*s) return len;
  size_t n = std::strlen(s);
  if (int64_t{len} + int64_t(n) > kMaxLength) return -1;
  std::string keep(s, n);  // s may lie in this buffer
  int total = len + static_cast<int>(n);
  if (!MakeRoom(total)) return -1;
  std::memmove(m_pchData + index + n, m_pchData + index, size_t(len - index) + 1);
  std::memcpy(m_pchData + index, keep.data(), n);
  GetData()->nDataLength = total;
  return total;
}

void CString::Empty() {
  CStringData* data = GetData();
  if (data->nRefs < 0 && !IsNil()) {
    data->nDataLength = 0;
    m_pchData[0] = '\0';
    return;
  }
  Release();
}

void CString::Format(const char* format, ...) {
  va_list args;
  va_start(args, format);
  FormatV(format, args);
  va_end(args);
}

void CString::FormatV(const char* format, va_list args) {
  if (!format) return;
  char* out = nullptr;
  int n = vasprintf(&out, format, args);
  if (n < 0) return;
  AssignCopy(n, out);
  std::free(out);
}

CString CString::Left(int n) const {
  CString dest;
  if (n < 0) return dest;
  if (n > GetLength()) n = GetLength();
  AllocCopy(dest, n, 0, 0);
  return dest;
}

CString CString::Right(int n) const {
  CString dest;
  if (n < 0) return dest;
  if (n > GetLength()) n = GetLength();
  AllocCopy(dest, n, GetLength() - n, 0);
  return dest;
}

CString CString::Mid(int first, int count) const {
  if (first < 0) first = 0;
  if (count < 0) count = 0;
  CString dest;
  if (first > GetLength()) return dest;
  if (count > GetLength() - first) count = GetLength() - first;
  AllocCopy(dest, count, first, 0);
  return dest;
}

CString CString::Mid(int first) const {
  if (first < 0) first = 0;
  return Mid(first, GetLength() - first);
}

char* CString::GetBuffer(int n) {
  if (n < 0) return nullptr;
  CStringData* data = GetData();
  if (IsNil() || data->nRefs > 1 || n > data->nAllocLength) {
    int len = data->nDataLength;
    int size = n > len ? n : len;
    CString tmp;
    if (!tmp.AllocBuffer(size < 1 ? 1 : size)) return nullptr;
    std::memcpy(tmp.m_pchData, m_pchData, size_t(len) + 1);
    tmp.GetData()->nDataLength = len;
    std::swap(m_pchData, tmp.m_pchData);
  }
  return m_pchData;
}

char* CString::GetBufferSetLength(int n) {
  char* p = GetBuffer(n);
  if (!p) return nullptr;
  GetData()->nDataLength = n;
  p[n] = '\0';
  return p;
}

void CString::ReleaseBuffer(int n) {
  if (IsNil()) return;
  if (n == -1) n = static_cast<int>(std::strlen(m_pchData));
  if (n > GetData()->nAllocLength) n = GetData()->nAllocLength;
  GetData()->nDataLength = n;
  m_pchData[n] = '\0';
}
