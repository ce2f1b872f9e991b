// Device notifications: the handler's queue and dispatcher, and the device's
// registration through its notification port.
#include "server/plc/kpw_notifications.h"

#include <cstdlib>
#include <cstring>

#include "kpw_internal.h"
#include "server/plc/kpw_device.h"
#include "server/plc/kpw_sum_requests.h"

using namespace kpw_internal;

CQvUaKpwNotificationHandler::CQvUaKpwNotificationHandler() {
  m_hQueueEvent = OsUserCreateEvent(nullptr, 1, 0, nullptr);
  m_hExitEvent = OsUserCreateEvent(nullptr, 1, 0, nullptr);
  m_queueMutex = OsUserCreateMutex(nullptr, 0, nullptr);
  if (OsUserCreateThreadEx(0, &CQvUaKpwNotificationHandler::_statThreadProc, this, 0, &m_hThread, nullptr, 0) != 0) {
    m_hThread = nullptr;
    KPW_TRACE_ERROR("CQvUaKpwNotificationHandler: OsUserCreateThreadEx failed");
  }
}

CQvUaKpwNotificationHandler::~CQvUaKpwNotificationHandler() {
  OsUserSetEvent(m_hExitEvent);
  if (m_hThread) {
    OsUserWaitForThread(m_hThread, OS_USER_INFINITE);
    OsUserCloseThreadHandle(m_hThread);
    m_hThread = nullptr;
  }
  for (_tagNoteQueueEntry* frame : m_queue) FreeFrame(frame);
  m_queue.clear();
  for (_tagNoteQueueEntry* frame : m_heldFrames) FreeFrame(frame);
  m_heldFrames.clear();
  OsUserDeleteEvent(m_hQueueEvent);
  OsUserDeleteEvent(m_hExitEvent);
  OsUserDeleteMutex(m_queueMutex);
  for (auto& [handle, entry] : m_map) delete entry;
  m_map.clear();
}

void CQvUaKpwNotificationHandler::FreeFrame(_tagNoteQueueEntry* frame) {
  if (!frame) return;
  std::free(frame->sample);
  delete frame;
}

void CQvUaKpwNotificationHandler::AddNotification(int32_t handle, KpwNotificationCallback callback, int32_t user) {
  std::lock_guard<std::recursive_mutex> lock(m_mapMutex);
  if (m_map.count(handle)) return;  // the registered entry stays
  auto* entry = new _tagTNoteEntry;
  entry->callback = callback;
  entry->user = user;
  m_map[handle] = entry;
}

void CQvUaKpwNotificationHandler::RemoveNotification(int32_t handle) {
  std::lock_guard<std::recursive_mutex> lock(m_mapMutex);
  auto it = m_map.find(handle);
  if (it == m_map.end()) {
    KPW_TRACE_ERROR("KpwNotificationHandler::RemoveNotification: Item not found in map");
    return;
  }
  delete it->second;
  m_map.erase(it);
}

void CQvUaKpwNotificationHandler::RemoveAll() {
  std::lock_guard<std::recursive_mutex> lock(m_mapMutex);
  for (auto& [handle, entry] : m_map) delete entry;
  m_map.clear();
}

bool CQvUaKpwNotificationHandler::GetCounters(int32_t handle, int32_t* pendingFrames, int32_t* droppedFrames) {
  std::lock_guard<std::recursive_mutex> lock(m_mapMutex);
  auto it = m_map.find(handle);
  if (it == m_map.end()) return false;
  if (pendingFrames) *pendingFrames = it->second->pendingFrames;
  if (droppedFrames) *droppedFrames = it->second->droppedFrames;
  return true;
}

namespace {

_tagNoteQueueEntry* NewFrame(int32_t handle, const VrlAddr& source, int64_t timeStamp, int32_t size,
                             const void* sample) {
  auto* frame = new _tagNoteQueueEntry;
  frame->handle = handle;
  frame->source = source;
  frame->timeStamp = timeStamp;
  frame->sampleSize = size > 0 ? size : 0;
  if (frame->sampleSize > 0) {
    frame->sample = static_cast<uint8_t*>(std::malloc(static_cast<size_t>(frame->sampleSize)));
    if (sample)
      std::memcpy(frame->sample, sample, static_cast<size_t>(frame->sampleSize));
    else
      std::memset(frame->sample, 0, static_cast<size_t>(frame->sampleSize));
  }
  return frame;
}

}  // namespace

void CQvUaKpwNotificationHandler::OnNotification(int32_t handle, VrlAddr& source, long long& timeStamp, int32_t size,
                                                 void* sample) {
  m_mapMutex.lock();
  auto it = m_map.find(handle);
  if (it == m_map.end()) {
    if (m_registrations > 0 && static_cast<int32_t>(m_heldFrames.size()) < kMaxPendingFrames) {
      // Possibly the first frame of a notification whose registration is
      // still waiting for its answer: hold it back until that is known.
      m_heldFrames.push_back(NewFrame(handle, source, timeStamp, size, sample));
      m_mapMutex.unlock();
      return;
    }
    m_mapMutex.unlock();
    KPW_TRACE_ERROR("CQvUaKpwNotificationHandler::OnNotification: Notification handle is unknown. drop frame");
    return;
  }
  _tagTNoteEntry* entry = it->second;
  if (entry->pendingFrames >= kMaxPendingFrames) {
    KPW_TRACE_ERROR("CQvUaKpwNotificationHandler::OnNotification: Queue too long. Dropping frame");
    ++entry->droppedFrames;
    m_mapMutex.unlock();
    return;
  }
  ++entry->pendingFrames;
  entry->droppedFrames = 0;
  m_mapMutex.unlock();

  _tagNoteQueueEntry* frame = NewFrame(handle, source, timeStamp, size, sample);
  OsUserWaitForMutex(m_queueMutex, OS_USER_INFINITE);
  m_queue.push_back(frame);
  OsUserSetEvent(m_hQueueEvent);
  OsUserReleaseMutex(m_queueMutex);
}

void CQvUaKpwNotificationHandler::BeginRegistration() {
  std::lock_guard<std::recursive_mutex> lock(m_mapMutex);
  ++m_registrations;
}

void CQvUaKpwNotificationHandler::EndRegistration() {
  std::lock_guard<std::recursive_mutex> lock(m_mapMutex);
  if (m_registrations > 0) --m_registrations;
  if (m_heldFrames.empty()) return;
  std::vector<_tagNoteQueueEntry*> keep;
  for (_tagNoteQueueEntry* frame : m_heldFrames) {
    auto it = m_map.find(frame->handle);
    if (it == m_map.end()) {
      if (m_registrations > 0) {
        keep.push_back(frame);
        continue;
      }
      KPW_TRACE_ERROR("CQvUaKpwNotificationHandler::OnNotification: Notification handle is unknown. drop frame");
      FreeFrame(frame);
      continue;
    }
    _tagTNoteEntry* entry = it->second;
    if (entry->pendingFrames >= kMaxPendingFrames) {
      KPW_TRACE_ERROR("CQvUaKpwNotificationHandler::OnNotification: Queue too long. Dropping frame");
      ++entry->droppedFrames;
      FreeFrame(frame);
      continue;
    }
    ++entry->pendingFrames;
    entry->droppedFrames = 0;
    // Queued with the map lock held, so that frames arriving meanwhile
    // cannot overtake the held ones (the dispatcher never holds the queue
    // mutex while it waits for the map lock).
    OsUserWaitForMutex(m_queueMutex, OS_USER_INFINITE);
    m_queue.push_back(frame);
    OsUserSetEvent(m_hQueueEvent);
    OsUserReleaseMutex(m_queueMutex);
  }
  m_heldFrames.swap(keep);
}

uint32_t CQvUaKpwNotificationHandler::_statThreadProc(void* handler) {
  static_cast<CQvUaKpwNotificationHandler*>(handler)->ThreadProc();
  return 0;
}

void CQvUaKpwNotificationHandler::ThreadProc() {
  // The exit event comes first: frames still queued at the end are freed,
  // not delivered.
  OS_USER_HANDLE handles[2] = {m_hExitEvent, m_hQueueEvent};
  for (;;) {
    uint32_t w = OsUserWaitForMultipleObjects(2, handles, 0, OS_USER_INFINITE);
    if (w == OS_USER_WAIT_OBJECT_0) {
      KPW_TRACE_DATA("CQvUaKpwNotificationHandler - Received exit event.");
      return;
    }
    if (w == OS_USER_WAIT_FAILED) {
      KPW_TRACE_ERROR("NotificationHandler::run: !!WAIT_FAILED!! GetLastError returns %i", OsUserGetLastError());
      return;
    }
    if (w != OS_USER_WAIT_OBJECT_0 + 1) {
      KPW_TRACE_ERROR("NotificationHandler::run: Unexpected error! GetLastError returns %i", OsUserGetLastError());
      return;
    }
    _tagNoteQueueEntry* frame = nullptr;
    OsUserWaitForMutex(m_queueMutex, OS_USER_INFINITE);
    if (!m_queue.empty()) {
      frame = m_queue.front();
      m_queue.pop_front();
    }
    if (m_queue.empty()) OsUserResetEvent(m_hQueueEvent);
    OsUserReleaseMutex(m_queueMutex);
    if (!frame) continue;

    m_mapMutex.lock();
    auto it = m_map.find(frame->handle);
    if (it != m_map.end()) {
      _tagTNoteEntry* entry = it->second;
      if (entry->pendingFrames > 0) --entry->pendingFrames;
      if (entry->callback)
        entry->callback(&frame->source, frame->handle, frame->timeStamp, entry->user, frame->sampleSize, frame->sample);
    } else {
      KPW_TRACE_INFO("Item not found in map... dismiss note");
    }
    m_mapMutex.unlock();
    FreeFrame(frame);
  }
}

// ---- The device's side --------------------------------------------------------------------------

int32_t CKpwDeviceWrapper::AddDeviceNotification(int32_t symbolHandle, KpwNotificationAttrib* attrib,
                                                 KpwNotificationCallback callback, int32_t user,
                                                 int32_t* notificationHandle) {
  OsUserEnterCriticalSection(&m_subscriptionLock);
  if (!m_pKpwSubscDev) m_pKpwSubscDev = LockKpwDevice();
  if (!m_pKpwSubscDev) {
    OsUserLeaveCriticalSection(&m_subscriptionLock);
    KPW_TRACE_ERROR("AddDeviceNotification : m_pKpwSubscDev is NULL. Not Connected?");
    return QvAtlCom::E_FAIL;
  }
  // The library's thread must be free to deliver the answer (and frames of
  // other notifications) while this call waits: instead of holding the map
  // lock across the call, frames of handles not known yet are held back
  // until the new entry exists.
  m_notificationHandler.BeginRegistration();
  uint32_t handle = 0;
  int32_t r = m_pKpwSubscDev->AddDeviceNotification(KPWIGRP_SYM_VALBYHND, static_cast<uint32_t>(symbolHandle), attrib,
                                                    static_cast<uint32_t>(user), &handle);
  OsUserLeaveCriticalSection(&m_subscriptionLock);
  m_notificationHandler.LockMap();
  if (r >= 0) {
    if (notificationHandle) *notificationHandle = static_cast<int32_t>(handle);
    m_notificationHandler.AddNotification(static_cast<int32_t>(handle), callback, user);
  } else {
    KPW_TRACE_ERROR("AddDeviceNotification failed with 0x%08x", static_cast<unsigned>(r));
  }
  m_notificationHandler.EndRegistration();
  m_notificationHandler.UnlockMap();
  return r;
}

int32_t CKpwDeviceWrapper::DeleteDeviceNotification(long notificationHandle) {
  OsUserEnterCriticalSection(&m_subscriptionLock);
  if (!m_pKpwSubscDev) m_pKpwSubscDev = LockKpwDevice();
  if (!m_pKpwSubscDev) {
    OsUserLeaveCriticalSection(&m_subscriptionLock);
    KPW_TRACE_ERROR("DeleteDeviceNotification : m_pKpwSubscDev is NULL. Not Connected?");
    return kBadInvalidState;
  }
  m_notificationHandler.RemoveNotification(static_cast<int32_t>(notificationHandle));
  int32_t r = m_pKpwSubscDev->DelDeviceNotification(static_cast<uint32_t>(notificationHandle));
  OsUserLeaveCriticalSection(&m_subscriptionLock);
  return r;
}

QvAtlCom::HRESULT CKpwDeviceWrapper::KpwSyncNotificationRes(VrlAddr* source, KpwNotificationHeader2* header,
                                                            uint32_t size) {
  if (!header) return 0;
  VrlAddr from = source ? *source : VrlAddr{};
  long long timeStamp = header->nTimeStamp;
  // The sample never reaches past what the library handed over.
  uint64_t sample = header->cbSampleSize;
  const uint64_t headerSize = offsetof(KpwNotificationHeader2, data);
  if (size < headerSize)
    sample = 0;
  else if (sample > size - headerSize)
    sample = size - headerSize;
  m_notificationHandler.OnNotification(static_cast<int32_t>(header->hNotification), from, timeStamp,
                                       static_cast<int32_t>(sample), header->data);
  return 0;
}
