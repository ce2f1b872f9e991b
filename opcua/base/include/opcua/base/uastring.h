// UTF-8 string, byte string and byte array value classes over the stack's
// C types. Each owns its C value; attach/detach hand ownership over.
#pragma once

#include <string>

#include "opcua/stack/opcua_builtintypes.h"

class UaByteString;

class UaString {
 public:
  UaString();
  UaString(const char* text);  // NOLINT: implicit, as text literals are used everywhere
  UaString(const OpcUa_String* other);
  UaString(const OpcUa_String& other);
  UaString(const std::string& text);
  UaString(const UaString& other);
  UaString(UaString&& other) noexcept;
  ~UaString();
  UaString& operator=(const UaString& other);
  UaString& operator=(UaString&& other) noexcept;
  UaString& operator=(const char* text);

  bool operator==(const UaString& other) const;
  bool operator!=(const UaString& other) const { return !(*this == other); }
  bool operator<(const UaString& other) const;
  UaString& operator+=(const UaString& other);
  UaString operator+(const UaString& other) const;

  // The text; "" for the null string.
  const char* toUtf8() const;
  std::string toStdString() const { return std::string(toUtf8(), static_cast<std::size_t>(length())); }
  // Byte length of the UTF-8 text.
  int length() const;
  int size() const { return length(); }
  bool isNull() const;
  bool isEmpty() const { return length() == 0; }
  void clear();

  operator const OpcUa_String*() const { return &m_value; }
  const OpcUa_String* toOpcUaString() const { return &m_value; }
  void copyTo(OpcUa_String* target) const;
  // Takes over the content of a C string, leaving it null.
  void attach(OpcUa_String* source);
  // Hands the content to a C string (whose old content is cleared) and becomes null.
  void detach(OpcUa_String* target);

  // Replaces every occurrence of the lowest-numbered marker %1..%99 by the argument.
  UaString arg(const UaString& a) const;
  UaString arg(const char* a) const { return arg(UaString(a)); }
  UaString arg(int a) const;
  UaString arg(unsigned int a) const;
  UaString arg(long long a) const;
  UaString arg(unsigned long long a) const;
  UaString arg(double a) const;

  // Byte position of the first occurrence at or after from, -1 when absent.
  int find(const UaString& what, int from = 0) const;
  UaString left(int n) const;
  UaString mid(int from, int n = -1) const;
  // UTF-16 conversions for callers that work with wide text.
  std::u16string toUtf16() const;
  static UaString fromUtf16(const std::u16string& text);

 private:
  OpcUa_String m_value;
};

class UaByteString {
 public:
  UaByteString();
  UaByteString(int length, const OpcUa_Byte* data);
  UaByteString(const OpcUa_ByteString& other);
  UaByteString(const UaByteString& other);
  UaByteString(UaByteString&& other) noexcept;
  ~UaByteString();
  UaByteString& operator=(const UaByteString& other);
  UaByteString& operator=(UaByteString&& other) noexcept;
  UaByteString& operator=(const OpcUa_ByteString& other);
  bool operator==(const UaByteString& other) const;
  bool operator!=(const UaByteString& other) const { return !(*this == other); }
  bool operator<(const UaByteString& other) const;

  // -1 for the null byte string.
  int length() const;
  const OpcUa_Byte* data() const { return m_value.Data; }
  bool isNull() const { return m_value.Data == nullptr; }
  void clear();
  void setByteString(int length, const OpcUa_Byte* data);

  operator const OpcUa_ByteString*() const { return &m_value; }
  const OpcUa_ByteString* toOpcUaByteString() const { return &m_value; }
  void copyTo(OpcUa_ByteString* target) const;
  void attach(OpcUa_ByteString* source);
  void detach(OpcUa_ByteString* target);
  // Hexadecimal text of the bytes.
  UaString toHex(bool upperCase = true) const;
  // Base64 text of the bytes (RFC 4648) and back; fromBase64 gives false for invalid text.
  UaString toBase64() const;
  static bool fromBase64(const UaString& text, UaByteString& out);

 private:
  OpcUa_ByteString m_value;
};

// A growable block of bytes.
class UaByteArray {
 public:
  UaByteArray() = default;
  UaByteArray(const char* data, int length);
  explicit UaByteArray(const UaByteString& bytes);
  bool operator==(const UaByteArray& other) const { return m_bytes == other.m_bytes; }
  bool operator!=(const UaByteArray& other) const { return m_bytes != other.m_bytes; }

  void create(int length) { m_bytes.assign(static_cast<std::size_t>(length < 0 ? 0 : length), '\0'); }
  void resize(int length) { m_bytes.resize(static_cast<std::size_t>(length < 0 ? 0 : length), '\0'); }
  int size() const { return static_cast<int>(m_bytes.size()); }
  int length() const { return size(); }
  bool isEmpty() const { return m_bytes.empty(); }
  const char* data() const { return m_bytes.data(); }
  char* data() { return m_bytes.data(); }
  char& operator[](int i) { return m_bytes[static_cast<std::size_t>(i)]; }
  const char& operator[](int i) const { return m_bytes[static_cast<std::size_t>(i)]; }
  void clear() { m_bytes.clear(); }
  // Hexadecimal text, two digits per byte.
  UaString toHex(bool upperCase = true) const;
  UaByteString toByteString() const;

 private:
  std::string m_bytes;
};
