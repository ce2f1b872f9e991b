// Sum requests of the synchronous KPW device and symbol handles through them.
//
// Wire layouts (little-endian 32-bit numbers; the request is a KPW read-write
// on the kind's index group with the number of sub-commands as offset):
//   sum read:       n x {group, offset, length}          -> n errors, then each item's data at its length
//   sum write:      n x {group, offset, length}, data    -> n errors
//   sum read-write: n x {group, offset, rlen, wlen}, data -> n x {error, length}, then the data returned
#include <algorithm>
#include <cstring>

#include "kpw_internal.h"
#include "server/plc/kpw_device.h"

using namespace kpw_internal;
using plc_internal::LoadLE;
using plc_internal::StoreLE;

namespace {

// What one sub-command of a kind costs on the written and the read side.
uint64_t WriteCost(const sumReqRdSubCommand&) { return 12; }
uint64_t ReadCost(const sumReqRdSubCommand& s) { return s.data.size() + 4; }
uint64_t WriteCost(const sumReqWrSubCommand& s) { return s.data.size() + 12; }
uint64_t ReadCost(const sumReqWrSubCommand&) { return 4; }
uint64_t WriteCost(const sumReqRWSubCommand& s) { return s.writeData.size() + 16; }
uint64_t ReadCost(const sumReqRWSubCommand& s) { return s.readData.size() + 8; }

uint32_t Len32(const RAII::CMemBuffer& b) { return static_cast<uint32_t>(b.size()); }

}  // namespace

// ---- Single sub-commands -----------------------------------------------------------------

template <>
void CKpwDeviceWrapper::PerformSingle(SumKind, sumReqRdSubCommand& s) {
  int32_t read = 0;
  s.result = static_cast<uint32_t>(ReadEx(static_cast<int32_t>(s.indexGroup), static_cast<int32_t>(s.indexOffset),
                                          static_cast<int32_t>(Len32(s.data)), s.data.data(), &read));
}

template <>
void CKpwDeviceWrapper::PerformSingle(SumKind, sumReqWrSubCommand& s) {
  s.result = static_cast<uint32_t>(Write(static_cast<int32_t>(s.indexGroup), static_cast<int32_t>(s.indexOffset),
                                         static_cast<int32_t>(Len32(s.data)), s.data.data()));
}

template <>
void CKpwDeviceWrapper::PerformSingle(SumKind, sumReqRWSubCommand& s) {
  int32_t read = 0;
  s.result = static_cast<uint32_t>(ReadWrite(static_cast<int32_t>(s.indexGroup), static_cast<int32_t>(s.indexOffset),
                                             static_cast<int32_t>(Len32(s.readData)), s.readData.data(),
                                             static_cast<int32_t>(Len32(s.writeData)), s.writeData.data(), &read));
  // Never more than the view holds, whatever the library reports.
  s.bytesRead =
      static_cast<uint32_t>(std::min<uint64_t>(read > 0 ? static_cast<uint64_t>(read) : 0, s.readData.size()));
}

// ---- One chunk: build, send, parse ------------------------------------------------------------

namespace {

void BuildRequest(uint8_t* out, sumReqRdSubCommand* items, uint32_t n) {
  for (uint32_t i = 0; i < n; ++i, out += 12) {
    StoreLE<uint32_t>(out, items[i].indexGroup);
    StoreLE<uint32_t>(out + 4, items[i].indexOffset);
    StoreLE<uint32_t>(out + 8, Len32(items[i].data));
  }
}

void BuildRequest(uint8_t* out, sumReqWrSubCommand* items, uint32_t n) {
  uint8_t* data = out + 12ull * n;
  for (uint32_t i = 0; i < n; ++i, out += 12) {
    StoreLE<uint32_t>(out, items[i].indexGroup);
    StoreLE<uint32_t>(out + 4, items[i].indexOffset);
    StoreLE<uint32_t>(out + 8, Len32(items[i].data));
    if (items[i].data.size()) std::memcpy(data, items[i].data.data(), items[i].data.size());
    data += items[i].data.size();
  }
}

void BuildRequest(uint8_t* out, sumReqRWSubCommand* items, uint32_t n) {
  uint8_t* data = out + 16ull * n;
  for (uint32_t i = 0; i < n; ++i, out += 16) {
    StoreLE<uint32_t>(out, items[i].indexGroup);
    StoreLE<uint32_t>(out + 4, items[i].indexOffset);
    StoreLE<uint32_t>(out + 8, Len32(items[i].readData));
    StoreLE<uint32_t>(out + 12, Len32(items[i].writeData));
    if (items[i].writeData.size()) std::memcpy(data, items[i].writeData.data(), items[i].writeData.size());
    data += items[i].writeData.size();
  }
}

// The answers are read only within `avail` bytes (what the target reported
// read, within the response buffer). An item whose answer lies beyond them
// gets no data and the KPW error "invalid size".
void ParseAnswer(const uint8_t* in, uint64_t avail, sumReqRdSubCommand* items, uint32_t n) {
  uint64_t pos = 4ull * n;
  for (uint32_t i = 0; i < n; ++i) {
    sumReqRdSubCommand& s = items[i];
    const uint64_t len = s.data.size();
    if (4ull * i + 4 > avail) {
      s.result = kKpwErrInvalidSize;
    } else {
      s.result = LoadLE<uint32_t>(in + 4ull * i);
      if (s.result == 0) {
        if (pos + len <= avail) {
          if (len) std::memcpy(s.data.data(), in + pos, len);
        } else {
          s.result = kKpwErrInvalidSize;
        }
      }
    }
    if (s.result != 0) KPW_TRACE_DATA("KPW_ERROR : Failed to read item (0x%08x)", s.result);
    pos += len;
  }
}

void ParseAnswer(const uint8_t* in, uint64_t avail, sumReqWrSubCommand* items, uint32_t n) {
  for (uint32_t i = 0; i < n; ++i)
    items[i].result = 4ull * i + 4 <= avail ? LoadLE<uint32_t>(in + 4ull * i) : kKpwErrInvalidSize;
}

void ParseAnswer(const uint8_t* in, uint64_t avail, sumReqRWSubCommand* items, uint32_t n) {
  uint64_t pos = 8ull * n;
  for (uint32_t i = 0; i < n; ++i) {
    sumReqRWSubCommand& s = items[i];
    s.bytesRead = 0;
    if (8ull * i + 8 > avail) {
      s.result = kKpwErrInvalidSize;
    } else {
      s.result = LoadLE<uint32_t>(in + 8ull * i);
      const uint64_t returned = LoadLE<uint32_t>(in + 8ull * i + 4);
      if (s.result == 0) {
        if (pos + returned <= avail) {
          const uint64_t copy = std::min<uint64_t>(returned, s.readData.size());
          if (copy) std::memcpy(s.readData.data(), in + pos, copy);
          s.bytesRead = static_cast<uint32_t>(copy);
        } else {
          s.result = kKpwErrInvalidSize;
        }
      }
      pos += returned;
    }
    if (s.result != 0) KPW_TRACE_DATA("KPW_ERROR : Failed to read item (0x%08x)", s.result);
  }
}

struct KindInfo {
  uint32_t group;
  uint8_t capability;
  const char* fallbackText;
  const char* notConnectedText;
};

KindInfo Info(int kind) {
  switch (kind) {
    case 0:
      return {KPWIGRP_SUMUP_READ, CKpwDeviceWrapper::kSumCapRead, "SUMUP_RD not supported. Try fallback",
              "PerformSumReqRead : Not connected"};
    case 1:
      return {KPWIGRP_SUMUP_WRITE, CKpwDeviceWrapper::kSumCapWrite, "SUMUP_WR not supported. Try fallback",
              "PerformSumReqWrite : Not connected"};
    default:
      return {KPWIGRP_SUMUP_READWRITE, CKpwDeviceWrapper::kSumCapReadWrite, "SUMUP_RW not supported. Try fallback",
              "PerformSumReqReadWrite : Not connected"};
  }
}

}  // namespace

template <typename Item>
int32_t CKpwDeviceWrapper::PerformChunk(SumKind kind, Item* items, uint32_t n, bool* notSupported) {
  const KindInfo info = Info(static_cast<int>(kind));
  uint64_t writeLength = 0, readLength = 0;
  for (uint32_t i = 0; i < n; ++i) {
    writeLength += WriteCost(items[i]);
    readLength += ReadCost(items[i]);
  }
  *notSupported = false;
  OsUserWaitForMutex(m_hBufferMutex, OS_USER_INFINITE);
  BuildRequest(m_pRequestBuffer, items, n);
  int32_t read = 0;
  int32_t r = ReadWrite(static_cast<int32_t>(info.group), static_cast<int32_t>(n), static_cast<int32_t>(readLength),
                        m_pResponseBuffer, static_cast<int32_t>(writeLength), m_pRequestBuffer, &read);
  if (r >= 0) {
    uint64_t avail = std::min<uint64_t>(read > 0 ? static_cast<uint64_t>(read) : 0, readLength);
    ParseAnswer(m_pResponseBuffer, avail, items, n);
    OsUserReleaseMutex(m_hBufferMutex);
    return 0;
  }
  OsUserReleaseMutex(m_hBufferMutex);
  if (KpwLow16(r) == kKpwErrNotSupported) {
    m_sumCapabilities.fetch_and(static_cast<uint8_t>(~info.capability));
    if (kind == SumKind::kReadWrite)
      KPW_TRACE_INFO("Perform SumReqReadWrite failed [Service not supported]. Try fallback");
    *notSupported = true;
    return 0;
  }
  if (kind == SumKind::kReadWrite)
    KPW_TRACE_DATA("KPW_ERROR : Perform SumReqReadWrite failed with 0x%08x", static_cast<unsigned>(r));
  return r;
}

template <typename Item>
int32_t CKpwDeviceWrapper::PerformSum(SumKind kind, std::vector<Item>& items) {
  const KindInfo info = Info(static_cast<int>(kind));
  if (!m_bConnected.load()) {
    KPW_TRACE_ERROR("%s", info.notConnectedText);
    return QvAtlCom::E_FAIL;
  }
  if (IsSuspended()) return SuspendError();
  if (items.empty()) return 0;

  size_t next = 0;
  if (m_sumCapabilities.load() & info.capability) {
    const uint64_t limit = static_cast<uint64_t>(m_nMaxSumReqSize);
    while (next < items.size()) {
      // Items join the chunk while both sides stay below the limit.
      uint64_t w = 0, rd = 0;
      size_t end = next;
      while (end < items.size()) {
        uint64_t w2 = w + WriteCost(items[end]);
        uint64_t r2 = rd + ReadCost(items[end]);
        if (w2 >= limit || r2 >= limit) break;
        w = w2;
        rd = r2;
        ++end;
      }
      if (end == next) {  // not even this item fits: alone, as a single request
        PerformSingle(kind, items[next]);
        ++next;
        continue;
      }
      bool notSupported = false;
      int32_t r = PerformChunk(kind, &items[next], static_cast<uint32_t>(end - next), &notSupported);
      if (notSupported) break;  // this chunk and the rest one by one
      if (r < 0) return r;
      next = end;
    }
    if (next == items.size()) return 0;
  } else {
    KPW_TRACE_INFO("%s", info.fallbackText);
  }
  for (; next < items.size(); ++next) PerformSingle(kind, items[next]);
  return 0;
}

int32_t CKpwDeviceWrapper::PerformSumReqRead(std::vector<sumReqRdSubCommand>& items) {
  return PerformSum(SumKind::kRead, items);
}

int32_t CKpwDeviceWrapper::PerformSumReqWrite(std::vector<sumReqWrSubCommand>& items) {
  return PerformSum(SumKind::kWrite, items);
}

int32_t CKpwDeviceWrapper::PerformSumReqReadWrite(std::vector<sumReqRWSubCommand>& items) {
  return PerformSum(SumKind::kReadWrite, items);
}

// ---- Symbol handles -----------------------------------------------------------------------------

int32_t CKpwDeviceWrapper::GetHandlesByNameViaSumReq(std::vector<_tagGetHandles>& symbols) {
  if (!m_bConnected.load()) {
    KPW_TRACE_ERROR("GetHandlesByNameViaSumReq : Not connected");
    return QvAtlCom::E_FAIL;
  }
  if (IsSuspended()) return SuspendError();
  if (m_nMaxGetHdlSum == 0) {
    KPW_TRACE_ERROR("GetHandlesByNameViaSumReq : invalid m_nMaxGetHdlSum=%d", static_cast<int>(m_nMaxGetHdlSum));
    return QvAtlCom::E_INVALIDARG;
  }
  if (symbols.empty()) return 0;

  RAII::CMemBuffer answers(4ul * symbols.size());
  std::memset(answers.data(), 0, answers.size());
  int32_t last = 0;
  std::vector<sumReqRWSubCommand> chunk;
  for (size_t first = 0; first < symbols.size(); first += m_nMaxGetHdlSum) {
    const size_t end = std::min(symbols.size(), first + m_nMaxGetHdlSum);
    chunk.clear();
    chunk.reserve(end - first);
    for (size_t i = first; i < end; ++i) {
      sumReqRWSubCommand s;
      s.indexGroup = KPWIGRP_SYM_HNDBYNAME;
      s.indexOffset = 0;
      const std::string& name = symbols[i].symbolName;
      s.writeData = RAII::CMemBuffer(name.size());
      if (!name.empty()) std::memcpy(s.writeData.data(), name.data(), name.size());
      s.readData = answers.subView(4ull * i, 4);
      s.context = &symbols[i];
      chunk.push_back(std::move(s));
    }
    int32_t r = PerformSumReqReadWrite(chunk);
    if (r < 0) {
      KPW_TRACE_ERROR("CKpwDeviceWrapper::GetHandlesByNameViaSumReq:: KpwRequest failed with 0x%08x",
                      static_cast<unsigned>(r));
      for (size_t i = first; i < end; ++i) {
        symbols[i].valid = 0;
        symbols[i].error = static_cast<uint32_t>(r);
        symbols[i].handle = 0;
      }
      last = r;
      continue;
    }
    for (sumReqRWSubCommand& s : chunk) {
      auto* sym = static_cast<_tagGetHandles*>(s.context);
      uint32_t error = s.result;
      // A success without the four handle bytes is no handle.
      if (error == 0 && s.bytesRead < 4) error = kKpwErrInvalidSize;
      if (error != 0) {
        sym->valid = 0;
        sym->error = error;
        sym->handle = 0;
        KPW_TRACE_ERROR("CKpwDeviceWrapper::GetHandlesByNameViaSumReq:: Get handle for item %s failed with 0x%08x",
                        sym->symbolName.c_str(), error);
        last = static_cast<int32_t>(error);
      } else {
        sym->valid = 1;
        sym->error = 0;
        sym->handle = LoadLE<uint32_t>(s.readData.data());
      }
    }
  }
  return last;
}

int32_t CKpwDeviceWrapper::ReleaseHandlesViaSumReq(std::vector<int32_t>& handles, std::vector<uint32_t>& results) {
  if (!m_bConnected.load()) {
    KPW_TRACE_ERROR("ReleaseHandlesViaSumReq : Not connected");
    return QvAtlCom::E_FAIL;
  }
  if (IsSuspended()) return SuspendError();
  if (handles.empty()) return 0;

  RAII::CMemBuffer block(4ul * handles.size());
  std::vector<sumReqWrSubCommand> items(handles.size());
  for (size_t i = 0; i < handles.size(); ++i) {
    StoreLE<uint32_t>(block.data() + 4 * i, static_cast<uint32_t>(handles[i]));
    items[i].indexGroup = KPWIGRP_SYM_RELEASEHND;
    items[i].indexOffset = 0;
    items[i].data = block.subView(4ull * i, 4);
  }
  int32_t r = PerformSumReqWrite(items);
  if (r < 0) {
    KPW_TRACE_DATA("KPW_ERROR : CKpwDeviceWrapper::ReleaseHandlesViaSumReq - perform sum req failed : 0x%08x",
                   static_cast<unsigned>(r));
    return r;
  }
  results.clear();
  results.reserve(items.size());
  for (const sumReqWrSubCommand& s : items) results.push_back(s.result);
  return 0;
}
