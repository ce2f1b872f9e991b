#include "server/platform/charset.h"

#include <string>

namespace {

constexpr uint64_t kLimit = 0x7FFFFFFF;
constexpr char32_t kReplacement = 0xFFFD;

// Code points of the Windows-1252 bytes 0x80-0x9F; the five bytes Windows-1252
// leaves undefined stand for the C1 controls of the same value.
constexpr char16_t kCP1252_80_to_9F[32] = {0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                           0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
                                           0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                           0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

bool IsContinuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// One code point from strict UTF-8; 0 at the end of the text. pos advances.
char32_t decode_utf8_one(const unsigned char* s, size_t& pos) {
  unsigned char b = s[pos];
  if (b == 0) {
    ++pos;
    return 0;
  }
  if (b < 0x80) {
    ++pos;
    return b;
  }
  int extra;
  char32_t cp;
  if (b >= 0xC2 && b <= 0xDF) {
    extra = 1;
    cp = b & 0x1F;
  } else if (b >= 0xE0 && b <= 0xEF) {
    extra = 2;
    cp = b & 0x0F;
  } else if (b >= 0xF0 && b <= 0xF4) {
    extra = 3;
    cp = b & 0x07;
  } else {
    ++pos;  // stray continuation byte, 0xC0, 0xC1, 0xF5-0xFF
    return kReplacement;
  }
  for (int k = 1; k <= extra; ++k) {
    // A zero byte is no continuation byte, so this never reads past the end.
    if (!IsContinuation(s[pos + static_cast<size_t>(k)])) {
      ++pos;  // only the lead byte is consumed
      return kReplacement;
    }
    cp = (cp << 6) | (s[pos + static_cast<size_t>(k)] & 0x3F);
  }
  const unsigned char second = s[pos + 1];
  pos += static_cast<size_t>(extra) + 1;
  bool inRange = true;
  if (b == 0xE0 && second < 0xA0) inRange = false;
  if (b == 0xED && second >= 0xA0) inRange = false;
  if (b == 0xF0 && second < 0x90) inRange = false;
  if (b == 0xF4 && second >= 0x90) inRange = false;
  return inRange ? cp : kReplacement;
}

void AppendUtf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// Common tail: size query, bounds and copy including the terminating zero.
template <class Out, class Converted>
bool Deliver(const Converted& converted, Out* destination, uint64_t& destinationSize) {
  const uint64_t required = converted.size() + 1;
  const bool tooSmall = destination && destinationSize < required;
  if (destination && !tooSmall) {
    for (size_t i = 0; i < converted.size(); ++i) destination[i] = static_cast<Out>(converted[i]);
    destination[converted.size()] = 0;
  }
  destinationSize = required;
  return tooSmall;
}

template <class In>
bool Precheck(const In* source, uint64_t sourceLength, uint64_t& destinationSize) {
  if (sourceLength > kLimit || destinationSize > kLimit) return false;
  if (!source) {
    destinationSize = 0;
    return false;
  }
  return true;
}

}  // namespace

bool OsUserUtf16ToUtf8(const char16_t* source, uint64_t sourceLength, char* destination, uint64_t& destinationSize) {
  if (!Precheck(source, sourceLength, destinationSize)) return false;
  std::string out;
  for (size_t i = 0; source[i] != 0; ++i) {
    char16_t u = source[i];
    if (u >= 0xD800 && u <= 0xDBFF) {
      char16_t next = source[i + 1];
      if (next >= 0xDC00 && next <= 0xDFFF) {
        AppendUtf8(out, 0x10000 + (char32_t(u - 0xD800) << 10) + (next - 0xDC00));
        ++i;
      } else {
        AppendUtf8(out, kReplacement);  // the next unit is converted on its own
      }
    } else if (u >= 0xDC00 && u <= 0xDFFF) {
      AppendUtf8(out, kReplacement);
    } else {
      AppendUtf8(out, u);
    }
  }
  return Deliver(out, destination, destinationSize);
}

bool OsUserUtf8ToUtf16(const char* source, uint64_t sourceLength, char16_t* destination, uint64_t& destinationSize) {
  if (!Precheck(source, sourceLength, destinationSize)) return false;
  const auto* s = reinterpret_cast<const unsigned char*>(source);
  std::u16string out;
  size_t pos = 0;
  for (;;) {
    char32_t cp = decode_utf8_one(s, pos);
    if (cp == 0) break;
    if (cp >= 0xD800 && cp <= 0xDFFF) cp = kReplacement;
    if (cp < 0x10000) {
      out += static_cast<char16_t>(cp);
    } else {
      out += static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10));
      out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
    }
  }
  return Deliver(out, destination, destinationSize);
}

bool OsUserWin1252ToUtf8(const char* source, uint64_t sourceLength, char* destination, uint64_t& destinationSize) {
  if (!Precheck(source, sourceLength, destinationSize)) return false;
  std::string out;
  for (const auto* s = reinterpret_cast<const unsigned char*>(source); *s; ++s) {
    char32_t cp = (*s >= 0x80 && *s <= 0x9F) ? kCP1252_80_to_9F[*s - 0x80] : *s;
    AppendUtf8(out, cp);
  }
  return Deliver(out, destination, destinationSize);
}

bool OsUserUtf8ToWin1252(const char* source, uint64_t sourceLength, char* destination, uint64_t& destinationSize) {
  if (!Precheck(source, sourceLength, destinationSize)) return false;
  const auto* s = reinterpret_cast<const unsigned char*>(source);
  std::string out;
  size_t pos = 0;
  for (;;) {
    char32_t cp = decode_utf8_one(s, pos);
    if (cp == 0) break;
    if (cp < 0x80 || (cp >= 0xA0 && cp <= 0xFF)) {
      out += static_cast<char>(cp);
      continue;
    }
    char byte = '?';
    for (int i = 0; i < 32; ++i)
      if (kCP1252_80_to_9F[i] == cp) byte = static_cast<char>(0x80 + i);
    out += byte;
  }
  return Deliver(out, destination, destinationSize);
}
