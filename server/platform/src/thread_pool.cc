#include "server/platform/thread_pool.h"

#include <errno.h>

#include <exception>
#include <new>

#include "server/platform/os_thread.h"
#include "server/platform/platform_settings.h"

// ---- command ----

CThreadPoolCommand::CThreadPoolCommand() : m_hCompleted(OsUserCreateEvent(nullptr, 1, 0, nullptr)), m_refCount(0) {}

CThreadPoolCommand::~CThreadPoolCommand() {
  if (m_hCompleted) OsUserCloseHandle(m_hCompleted);
}

int32_t CThreadPoolCommand::AddRef() { return InterlockedIncrement(&m_refCount); }

int32_t CThreadPoolCommand::Release() {
  int32_t n = InterlockedDecrement(&m_refCount);
  if (n == 0) delete this;
  return n;
}

uint32_t CThreadPoolCommand::Wait(int32_t timeoutMs) {
  return OsUserWaitForSingleObject(m_hCompleted, timeoutMs < 0 ? OS_USER_INFINITE : static_cast<uint32_t>(timeoutMs));
}

void CThreadPoolCommand::SignalExecutionCompleted() { OsUserSetEvent(m_hCompleted); }

// ---- pool ----

CThreadPool& CThreadPool::getInstance() {
  static CThreadPool pool;
  return pool;
}

CThreadPool::CThreadPool() : m_queueLimit(800), m_stopped(true) {
  OsUserInitializeCriticalSection(&m_fifoLock);
  OsUserInitializeCriticalSection(&m_threadLock);
}

CThreadPool::~CThreadPool() {
  Stop(-1);
  ClearFifo();
  OsUserDeleteCriticalSection(&m_fifoLock);
  OsUserDeleteCriticalSection(&m_threadLock);
}

int32_t CThreadPool::Start(int32_t count) {
  if (!m_stopped.load()) return 0;
  m_stopped.store(false);
  OsUserEnterCriticalSection(&m_threadLock);
  for (int32_t i = 0; i < count; ++i) {
    auto* rec = new (std::nothrow) pooledThread();
    OS_USER_EVENT_HANDLE wakeUp = rec ? OsUserCreateEvent(nullptr, 0, 0, nullptr) : nullptr;
    OS_USER_THREAD_HANDLE h =
        wakeUp ? OsUserCreateThread(nullptr, 0, sThreadProc, rec, OS_USER_CREATE_SUSPENDED, nullptr) : nullptr;
    if (!h) {
      int32_t err = rec && wakeUp ? OsUserGetLastError() : ENOMEM;
      OsUserLeaveCriticalSection(&m_threadLock);
      if (wakeUp) OsUserCloseHandle(wakeUp);
      delete rec;
      Stop(-1);
      return err;
    }
    rec->thread = h;
    rec->wakeUp = wakeUp;
    rec->pool = this;
    m_threads.push_back(rec);
    OsUserThreadResume(h);
  }
  OsUserLeaveCriticalSection(&m_threadLock);
  return 0;
}

int32_t CThreadPool::Stop(int32_t timeoutMs) {
  m_stopped.store(true);
  ClearFifo();

  OsUserEnterCriticalSection(&m_threadLock);
  for (pooledThread* t : m_idle) OsUserSetEvent(t->wakeUp);
  m_idle.clear();
  std::vector<OS_USER_HANDLE> handles;
  for (pooledThread* t : m_threads) handles.push_back(t->thread);
  OsUserLeaveCriticalSection(&m_threadLock);

  if (!handles.empty()) {
    uint32_t ms = timeoutMs < 0 ? OS_USER_INFINITE : static_cast<uint32_t>(timeoutMs);
    if (OsUserWaitForMultipleObjects(static_cast<uint32_t>(handles.size()), handles.data(), 1, ms) !=
        OS_USER_WAIT_OBJECT_0)
      return kE_FAIL;
  }

  OsUserEnterCriticalSection(&m_threadLock);
  for (pooledThread* t : m_threads) {
    OsUserCloseHandle(t->wakeUp);
    OsUserCloseHandle(t->thread);
    delete t;
  }
  m_threads.clear();
  OsUserLeaveCriticalSection(&m_threadLock);
  return 0;
}

int32_t CThreadPool::QueueCommand(CThreadPoolCommand* command) {
  if (!command || m_stopped.load()) return kE_FAIL;
  OsUserEnterCriticalSection(&m_fifoLock);
  // Checked again under the lock: a Stop that cleared the queue meanwhile must
  // not be followed by a command nobody will ever run.
  if (m_stopped.load() || m_fifo.size() >= m_queueLimit) {
    OsUserLeaveCriticalSection(&m_fifoLock);
    return kE_FAIL;
  }
  command->AddRef();
  m_fifo.push_back(command);
  OsUserLeaveCriticalSection(&m_fifoLock);

  OsUserEnterCriticalSection(&m_threadLock);
  if (!m_idle.empty()) {
    OsUserSetEvent(m_idle.front()->wakeUp);
    m_idle.pop_front();
  }
  OsUserLeaveCriticalSection(&m_threadLock);
  return 0;
}

int32_t CThreadPool::ClearFifo() {
  std::deque<CThreadPoolCommand*> dropped;
  OsUserEnterCriticalSection(&m_fifoLock);
  dropped.swap(m_fifo);
  OsUserLeaveCriticalSection(&m_fifoLock);
  // A producer waiting on a dropped command is released, not left hanging.
  for (CThreadPoolCommand* c : dropped) {
    c->m_cancelled.store(true);
    c->SignalExecutionCompleted();
    c->Release();
  }
  return 0;
}

CThreadPoolCommand* CThreadPool::DeQueueCommand() {
  CThreadPoolCommand* c = nullptr;
  OsUserEnterCriticalSection(&m_fifoLock);
  if (!m_fifo.empty()) {
    c = m_fifo.front();
    m_fifo.pop_front();
  }
  OsUserLeaveCriticalSection(&m_fifoLock);
  return c;
}

uint32_t CThreadPool::sThreadProc(void* parameter) {
  auto* self = static_cast<pooledThread*>(parameter);
  self->pool->ThreadProc(self);
  return 0;
}

uint32_t CThreadPool::ThreadProc(pooledThread* self) {
  for (;;) {
    OsUserEnterCriticalSection(&m_fifoLock);
    if (!m_fifo.empty()) {
      if (m_stopped.load()) {
        OsUserLeaveCriticalSection(&m_fifoLock);
        return 0;
      }
      // Busy: take the command under the same lock hold.
      CThreadPoolCommand* command = m_fifo.front();
      m_fifo.pop_front();
      OsUserLeaveCriticalSection(&m_fifoLock);
      Run(command);
      continue;
    } else {
      // Going idle under both locks, so a command queued meanwhile finds this
      // thread in the idle queue and wakes it.
      OsUserEnterCriticalSection(&m_threadLock);
      if (m_stopped.load()) {
        OsUserLeaveCriticalSection(&m_threadLock);
        OsUserLeaveCriticalSection(&m_fifoLock);
        return 0;
      }
      m_idle.push_back(self);
      OsUserLeaveCriticalSection(&m_threadLock);
      OsUserLeaveCriticalSection(&m_fifoLock);
      OsUserWaitForEvent(self->wakeUp, OS_USER_INFINITE);
      if (m_stopped.load()) return 0;
    }

    OsUserEnterCriticalSection(&m_fifoLock);
    if (m_fifo.empty()) {
      OsUserLeaveCriticalSection(&m_fifoLock);
      continue;
    }
    CThreadPoolCommand* command = m_fifo.front();
    m_fifo.pop_front();
    OsUserLeaveCriticalSection(&m_fifoLock);
    Run(command);
  }
}

void CThreadPool::Run(CThreadPoolCommand* command) {
  // A command that throws is traced and completes like any other: its
  // producer's Wait returns, the thread takes the next command.
  try {
    command->Execute();
  } catch (const std::exception& e) {
    QvPlatform::Trace(QvPlatform::kTraceError, "A thread pool command ended with an exception: %s", e.what());
  } catch (...) {
    QvPlatform::Trace(QvPlatform::kTraceError, "A thread pool command ended with an exception");
  }
  command->SignalExecutionCompleted();
  command->Release();
}
