// A fixed set of worker threads fed from a bounded ring of jobs, and a
// process-wide interrupt flag. The library holds one ThreadPool object
// (threadPool) that nothing starts; the pipelines use OpenMP instead.
#pragma once

#include <pthread.h>

#include <atomic>

class BaseJob {
 public:
  typedef void* (*JobFunc)(void*);
  BaseJob();
  BaseJob(JobFunc fn, void* arg);
  ~BaseJob();
  bool SetJob(JobFunc fn, void* arg);
  bool Run();
  bool isNull() const;

  JobFunc m_pFunc;  // null = empty job
  void* m_pArg;
};

class ThreadPool;

class WorkThread {
 public:
  WorkThread();
  ~WorkThread();
  WorkThread(const WorkThread&) = delete;
  WorkThread& operator=(const WorkThread&) = delete;

  // Stores the pool and starts the thread; false for a null pool. The index
  // is not used.
  bool Create(ThreadPool* pool, int index);
  static void* ThreadRoutine(void* self);
  // Waits until the worker is idle.
  void Sync();
  // Joins the thread and destroys the worker's mutex and condition.
  bool Release();

  pthread_t m_thread;
  pthread_cond_t m_idleCond;
  bool m_bIdle;
  std::atomic<bool> m_bRunning;
  ThreadPool* m_pPool;
  pthread_mutex_t m_mutex;
  bool m_bStarted;
};

class ThreadPool {
 public:
  typedef BaseJob JobQueue;

  ThreadPool();
  ~ThreadPool();
  ThreadPool(const ThreadPool&) = delete;
  ThreadPool& operator=(const ThreadPool&) = delete;

  // (Re)starts the pool with n workers.
  bool Init(int n);
  // Queues a job; a job offered to a full ring is dropped. The third
  // argument is not used.
  void Execute(void* (*fn)(void*), void* arg, int);
  // Waits until every queued job has been taken and has finished.
  void SyncAll();
  // Stops and joins the workers and frees the ring. Always true.
  bool Release();

  pthread_mutex_t m_mutex;
  pthread_cond_t m_drainedCond;
  pthread_cond_t m_jobCond;
  int m_nThreads;
  WorkThread* m_pThreads;
  JobQueue* m_pJobs;
  int m_nCapacity;
  int m_nRead;
  int m_nWrite;
  // Jobs taken from the ring whose run has not finished yet.
  int m_nBusy;
};

extern ThreadPool threadPool;

class CInterpExec {
 public:
  static void reset();
  static void interupt();
  static bool check();

  static bool m_bStatus;
  static pthread_mutex_t _lock;
};
