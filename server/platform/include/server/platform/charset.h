// Conversions between UTF-8, UTF-16 and Windows-1252 with one calling
// convention: source (zero-terminated; the conversion runs to its terminating
// zero), source length (only checked against the size limit), destination (may
// be null) and destination size in elements, the terminating zero included (in:
// room, out: required size). The result is true only when a destination was
// given and was too small; then nothing is written. Ill-formed input is replaced
// (U+FFFD, or "?" for Windows-1252), never refused. Sources or sizes above
// 0x7FFFFFFF change nothing and give false.
#pragma once

#include <cstdint>

bool OsUserUtf16ToUtf8(const char16_t* source, uint64_t sourceLength, char* destination, uint64_t& destinationSize);
bool OsUserUtf8ToUtf16(const char* source, uint64_t sourceLength, char16_t* destination, uint64_t& destinationSize);
bool OsUserWin1252ToUtf8(const char* source, uint64_t sourceLength, char* destination, uint64_t& destinationSize);
bool OsUserUtf8ToWin1252(const char* source, uint64_t sourceLength, char* destination, uint64_t& destinationSize);
