// A pool of worker threads running jobs in FIFO order.
#pragma once

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "opcua/base/uastatus.h"

class UaThreadPoolJob {
 public:
  virtual ~UaThreadPoolJob() = default;
  virtual void execute() = 0;
};

class UaThreadPool {
 public:
  // minThreads workers start at once; more are started up to maxThreads
  // while jobs wait. At most maxJobs jobs wait (0: no limit).
  UaThreadPool(OpcUa_UInt32 minThreads, OpcUa_UInt32 maxThreads, OpcUa_UInt32 maxJobs = 0);
  // Runs the jobs still queued, then joins the workers.
  ~UaThreadPool();
  UaThreadPool(const UaThreadPool&) = delete;
  UaThreadPool& operator=(const UaThreadPool&) = delete;

  // Queues a job. With deleteJob the pool deletes the job after it ran; a job
  // that was refused stays the caller's. With blockIfFull the call waits for
  // room when the queue is full, otherwise a full queue gives
  // BadResourceUnavailable. A stopped pool gives BadShutdown.
  UaStatus addJob(UaThreadPoolJob* job, OpcUa_Boolean deleteJob = OpcUa_True, OpcUa_Boolean blockIfFull = OpcUa_False);
  // Stops taking jobs, runs the queued ones and joins the workers.
  void shutdown();
  // Waits until no job is queued or running; the pool keeps taking jobs.
  void waitIdle();
  OpcUa_UInt32 queuedJobs() const;
  OpcUa_UInt32 threadCount() const;

 private:
  struct Entry {
    UaThreadPoolJob* job;
    bool deleteJob;
  };
  void worker();

  mutable std::mutex m_lock;
  std::condition_variable m_wake;
  std::condition_variable m_room;
  std::condition_variable m_drained;
  std::deque<Entry> m_jobs;
  std::vector<std::thread> m_threads;
  OpcUa_UInt32 m_maxThreads;
  OpcUa_UInt32 m_maxJobs;
  OpcUa_UInt32 m_idle = 0;
  OpcUa_UInt32 m_running = 0;
  bool m_stopping = false;
};
