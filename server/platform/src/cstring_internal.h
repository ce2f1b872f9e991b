// The OS layer's reference-counted narrow string. Copies share one buffer and
// copy it before they change it; the empty string is one shared, never-freed
// buffer. Private to the OS layer (path normalisation, command lines).
#pragma once

#include <cstdarg>
#include <cstdint>

struct CStringData {
  int32_t nRefs;         // negative: never shared, never freed
  int32_t nDataLength;   // characters in use
  int32_t nAllocLength;  // characters the buffer holds, without the terminating zero
  char* data() { return reinterpret_cast<char*>(this + 1); }
};

class CString {
 public:
  static constexpr int32_t kMaxLength = 2147483645;

  CString();
  CString(const char* text);  // NOLINT: implicit like the class it stands in for
  CString(const char* text, int n);
  CString(const wchar_t* text);  // NOLINT
  CString(const CString& other);
  ~CString();

  CString& operator=(const CString& other);
  CString& operator=(const char* text);
  CString& operator=(const unsigned char* text);
  CString& operator=(const wchar_t* text);
  CString& operator=(char c);

  int GetLength() const { return GetData()->nDataLength; }
  bool IsEmpty() const { return GetData()->nDataLength == 0; }
  const char* GetString() const { return m_pchData; }
  operator const char*() const { return m_pchData; }
  CStringData* GetData() const { return reinterpret_cast<CStringData*>(m_pchData) - 1; }
  unsigned char operator[](int i) const { return static_cast<unsigned char>(m_pchData[i]); }

  int Compare(const char* s) const;
  int CompareNoCase(const char* s) const;
  int Find(const char* s) const;
  int Find(char c) const;
  int ReverseFind(char c) const;

  CString& operator+=(const char* s);
  CString& operator+=(char c);
  CString& operator+=(const CString& s);

  void MakeUpper();
  void MakeLower();
  int Replace(char oldChar, char newChar);
  int Replace(const char* oldText, const char* newText);
  int Delete(int index, int count = 1);
  int Insert(int index, char c);
  int Insert(int index, const char* s);
  void Empty();
  void Format(const char* format, ...) __attribute__((format(printf, 2, 3)));
  void FormatV(const char* format, va_list args);

  CString Left(int n) const;
  CString Right(int n) const;
  CString Mid(int first, int count) const;
  CString Mid(int first) const;

  char* GetBuffer(int n);
  char* GetBufferSetLength(int n);
  void ReleaseBuffer(int n = -1);

  static CStringData* _atltmpDataNil;
  static const char* _atltmpPchNil;

 private:
  void Init();
  bool AllocBuffer(int n);
  bool AllocBeforeWrite(int n);
  void AssignCopy(int n, const char* s);
  void AllocCopy(CString& dest, int n, int index, int extra) const;
  bool ConcatCopy(int n1, const char* s1, int n2, const char* s2);
  void ConcatInPlace(int n, const char* s);
  void CopyBeforeWrite();
  // Makes the buffer private and able to hold n characters, keeping the text.
  bool MakeRoom(int n);
  void Release();
  static void Release(CStringData* data);
  static const CString& GetEmptyString();
  bool IsNil() const { return GetData() == _atltmpDataNil; }

  char* m_pchData;
};
