// Device notifications of a synchronous KPW device: the KPW library delivers
// each sample on its own thread; the handler copies it into a queue and hands
// it to the registered callback on a dispatcher thread of its own. At most
// 31 frames of one notification wait at a time; further frames are dropped
// and counted.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <vector>

#include "QvKpwDll.h"
#include "server/platform/os_sync.h"
#include "server/platform/os_thread.h"

// Called on the dispatcher thread with the handler's map lock held: callbacks
// of one device never run at the same time and must not register or remove
// notifications of the same device.
typedef void (*KpwNotificationCallback)(VrlAddr* source, int32_t notificationHandle, int64_t timeStamp, int32_t user,
                                        int32_t sampleSize, void* sample);

// One registered notification.
struct _tagTNoteEntry {
  KpwNotificationCallback callback = nullptr;
  int32_t user = 0;
  int32_t pendingFrames = 0;  // queued and not yet dispatched
  int32_t droppedFrames = 0;  // dropped since the last frame was queued
};

// One received frame; owns its copy of the sample.
struct _tagNoteQueueEntry {
  int32_t handle = 0;
  VrlAddr source{};
  int64_t timeStamp = 0;
  int32_t sampleSize = 0;
  uint8_t* sample = nullptr;
};

class CQvUaKpwNotificationHandler {
 public:
  static constexpr int32_t kMaxPendingFrames = 31;

  // Starts the dispatcher thread.
  CQvUaKpwNotificationHandler();
  // Ends the dispatcher, frees queued frames without dispatching them and
  // forgets every registration.
  ~CQvUaKpwNotificationHandler();
  CQvUaKpwNotificationHandler(const CQvUaKpwNotificationHandler&) = delete;
  CQvUaKpwNotificationHandler& operator=(const CQvUaKpwNotificationHandler&) = delete;

  // A handle that is registered already keeps its entry.
  void AddNotification(int32_t handle, KpwNotificationCallback callback, int32_t user);
  void RemoveNotification(int32_t handle);
  void RemoveAll();
  // One frame from the library's thread; the sample is copied.
  void OnNotification(int32_t handle, VrlAddr& source, long long& timeStamp, int32_t size, void* sample);

  // The map lock, which its owner may take again.
  void LockMap() { m_mapMutex.lock(); }
  void UnlockMap() { m_mapMutex.unlock(); }

  // A registration runs in the library: until EndRegistration, frames of
  // handles not registered yet are held back (at most kMaxPendingFrames),
  // so that the first frames of the new notification are not lost. Lets
  // the library's thread go on while the registration waits for its answer.
  void BeginRegistration();
  // Ends one registration (after the entry of a successful one was added):
  // held frames of registered handles are queued, the others dropped once no
  // registration runs any more.
  void EndRegistration();

  // The counters of a registered notification; false when it is not registered.
  bool GetCounters(int32_t handle, int32_t* pendingFrames, int32_t* droppedFrames);
  bool HasDispatcher() const { return m_hThread != nullptr; }
  // True once the handler is being destroyed (the dispatcher is told to stop).
  bool StopRequested() const { return OsUserWaitForSingleObject(m_hExitEvent, 0) == OS_USER_WAIT_OBJECT_0; }

  void ThreadProc();
  static uint32_t _statThreadProc(void* handler);

 private:
  // With the map lock held: counts and queues the frame, or drops it.
  void AcceptFrameLocked(_tagTNoteEntry& entry, int32_t handle, const VrlAddr& source, int64_t timeStamp, int32_t size,
                         const void* sample);
  static void FreeFrame(_tagNoteQueueEntry* frame);

  OS_USER_THREAD_HANDLE m_hThread = nullptr;
  std::deque<_tagNoteQueueEntry*> m_queue;
  OS_USER_MUTEX_HANDLE m_queueMutex = nullptr;
  OS_USER_EVENT_HANDLE m_hQueueEvent = nullptr;
  OS_USER_EVENT_HANDLE m_hExitEvent = nullptr;
  std::map<int32_t, _tagTNoteEntry*> m_map;
  std::recursive_mutex m_mapMutex;
  // Frames held back while registrations run (map lock).
  int32_t m_registrations = 0;
  std::vector<_tagNoteQueueEntry*> m_heldFrames;
};
