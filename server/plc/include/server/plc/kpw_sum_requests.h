// Records of the sum requests of the synchronous KPW device: many KPW
// sub-commands packed into one read-write request on a reserved index group,
// and the symbol handles obtained by name and released through them.
#pragma once

#include <cstdint>
#include <string>

#include "server/platform/mem_buffer.h"

// Index groups of a KPW target used by the sum requests and symbol handles.
inline constexpr uint32_t KPWIGRP_SYM_HNDBYNAME = 0xF003;   // read-write: name in, 32-bit handle out
inline constexpr uint32_t KPWIGRP_SYM_VALBYHND = 0xF005;    // value by handle (offset = handle)
inline constexpr uint32_t KPWIGRP_SYM_RELEASEHND = 0xF006;  // write: the 32-bit handle
inline constexpr uint32_t KPWIGRP_SUMUP_READ = 0xF080;
inline constexpr uint32_t KPWIGRP_SUMUP_WRITE = 0xF081;
inline constexpr uint32_t KPWIGRP_SUMUP_READWRITE = 0xF082;

// A `result` of a sub-command is 0, the KPW error number the target answered
// for it (sum request), or the library result of its single request (the
// 0x9811xxxx form); compare the low 16 bits.

// One value to read: `data` receives the value, its size is the length read.
struct sumReqRdSubCommand {
  uint32_t indexGroup = 0;
  uint32_t indexOffset = 0;
  RAII::CMemBuffer data;
  uint32_t result = 0;
  uint32_t itemIndex = 0;  // the caller's own
};

// One value to write: `data` holds the bytes, its size is the length written.
struct sumReqWrSubCommand {
  uint32_t indexGroup = 0;
  uint32_t indexOffset = 0;
  RAII::CMemBuffer data;
  uint32_t result = 0;
  uint32_t itemIndex = 0;  // the caller's own
};

// One read-write: `writeData` goes out, `readData` receives at most its size;
// `bytesRead` is what the target returned for the item.
struct sumReqRWSubCommand {
  uint32_t indexGroup = 0;
  uint32_t indexOffset = 0;
  RAII::CMemBuffer writeData;
  RAII::CMemBuffer readData;
  uint32_t result = 0;
  uint32_t bytesRead = 0;
  void* context = nullptr;  // the caller's own
};

// One symbol whose handle is wanted.
struct _tagGetHandles {
  std::string symbolName;
  int32_t valid = 0;   // 1 once a handle was obtained
  uint32_t error = 0;  // the error for this symbol
  uint32_t handle = 0;
  void* itemData = nullptr;  // the caller's own
};
