/*
 * Runs function-and-argument jobs on pthread workers. Execute stores a job at the ring's write
 * index; a worker takes it at the read index and runs it with no lock held. Workers, Execute and
 * SyncAll use both indices and the busy count under the pool mutex. Execute does nothing before
 * Init, and Release drains the ring before it stops the workers. A separate static flag, which the
 * workers do not read, carries interrupt requests.
 */
#include "imaging/memory/thread_pool.h"

#include <new>

ThreadPool threadPool;

// ---- BaseJob --------------------------------------------------------------

BaseJob::BaseJob() : m_pFunc(nullptr), m_pArg(nullptr) {}
BaseJob::BaseJob(JobFunc fn, void* arg) : m_pFunc(fn), m_pArg(arg) {}
BaseJob::~BaseJob() {}

bool BaseJob::SetJob(JobFunc fn, void* arg) {
  m_pFunc = fn;
  m_pArg = arg;
  return true;
}

// The pointer returned by the job function is dropped, and an empty job still gives true.
bool BaseJob::Run() {
  if (m_pFunc != nullptr) m_pFunc(m_pArg);
  return true;
}

bool BaseJob::isNull() const { return m_pFunc == nullptr; }

// ---- WorkThread -----------------------------------------------------------

WorkThread::WorkThread()
    : m_thread(), m_idleCond(), m_bIdle(true), m_bRunning(true), m_pPool(nullptr), m_mutex(),
      m_bStarted(false) {}

WorkThread::~WorkThread() {}

bool WorkThread::Create(ThreadPool* pool, int) {
  if (pool == nullptr) return false;
  // Must be set before pthread_create, since the new thread reads it at once and returns on null.
  m_pPool = pool;
  pthread_mutex_init(&m_mutex, nullptr);
  pthread_cond_init(&m_idleCond, nullptr);
  m_bStarted = pthread_create(&m_thread, nullptr, &WorkThread::ThreadRoutine, this) == 0;
  return true;
}

void* WorkThread::ThreadRoutine(void* self) {
  WorkThread* w = static_cast<WorkThread*>(self);
  if (w == nullptr || w->m_pPool == nullptr) return nullptr;
  ThreadPool* pool = w->m_pPool;

  pthread_mutex_lock(&w->m_mutex);
  w->m_bIdle = true;
  pthread_mutex_unlock(&w->m_mutex);

  while (w->m_bRunning.load()) {
    pthread_mutex_lock(&pool->m_mutex);
    // Equal indices mean an empty ring. The test is repeated after each wake, as waits can end
    // spuriously or another worker may have taken the job.
    while (pool->m_nRead == pool->m_nWrite && w->m_bRunning.load()) {
      // An empty job skips the drained check at the end of the loop, so a waiting SyncAll is woken
      // from here.
      if (pool->m_nBusy == 0) pthread_cond_broadcast(&pool->m_drainedCond);
      pthread_cond_wait(&pool->m_jobCond, &pool->m_mutex);
    }
    if (pool->m_nRead == pool->m_nWrite) {  // woken to stop
      pthread_mutex_unlock(&pool->m_mutex);
      break;
    }
    // Copied out because Execute may refill the slot once the mutex is released.
    BaseJob job = pool->m_pJobs[pool->m_nRead];
    pool->m_nRead = (pool->m_nRead + 1) % pool->m_nCapacity;
    // A taken job counts as busy until it has run, so SyncAll cannot slip
    // through between taking it and running it.
    if (!job.isNull()) ++pool->m_nBusy;
    pthread_mutex_unlock(&pool->m_mutex);
    if (job.isNull()) continue;

    pthread_mutex_lock(&w->m_mutex);
    w->m_bIdle = false;
    pthread_mutex_unlock(&w->m_mutex);

    // With no mutex held, jobs run in parallel and may call Execute. A job must not call SyncAll:
    // its own busy count would keep it waiting forever.
    job.Run();

    pthread_mutex_lock(&w->m_mutex);
    w->m_bIdle = true;
    pthread_cond_broadcast(&w->m_idleCond);
    pthread_mutex_unlock(&w->m_mutex);

    pthread_mutex_lock(&pool->m_mutex);
    --pool->m_nBusy;
    if (pool->m_nBusy == 0 && pool->m_nRead == pool->m_nWrite)
      pthread_cond_broadcast(&pool->m_drainedCond);
    pthread_mutex_unlock(&pool->m_mutex);
  }
  return nullptr;
}

void WorkThread::Sync() {
  pthread_mutex_lock(&m_mutex);
  while (!m_bIdle) pthread_cond_wait(&m_idleCond, &m_mutex);
  pthread_mutex_unlock(&m_mutex);
}

bool WorkThread::Release() {
  if (m_bStarted) {
    pthread_join(m_thread, nullptr);
    m_bStarted = false;
  }
  // A non-null pool marks the mutex and condition as initialised, so a second call destroys
  // nothing twice.
  if (m_pPool != nullptr) {
    pthread_mutex_destroy(&m_mutex);
    pthread_cond_destroy(&m_idleCond);
    m_pPool = nullptr;
  }
  return true;
}

// ---- ThreadPool -----------------------------------------------------------

ThreadPool::ThreadPool()
    : m_mutex(), m_drainedCond(), m_jobCond(), m_nThreads(0), m_pThreads(nullptr),
      m_pJobs(nullptr), m_nCapacity(0), m_nRead(0), m_nWrite(0), m_nBusy(0) {}

ThreadPool::~ThreadPool() {
  Release();
  delete[] m_pJobs;
  m_pJobs = nullptr;
}

bool ThreadPool::Init(int n) {
  Release();
  delete[] m_pJobs;
  m_pJobs = new (std::nothrow) BaseJob[128];
  if (m_pJobs == nullptr) return false;
  m_nCapacity = 128;
  m_nRead = m_nWrite = 0;
  m_nBusy = 0;
  pthread_mutex_init(&m_mutex, nullptr);
  pthread_cond_init(&m_drainedCond, nullptr);
  pthread_cond_init(&m_jobCond, nullptr);
  if (n < 0) n = 0;
  // At least one element, even for zero workers: Release takes a non-null array as the sign that
  // the mutex and conditions exist.
  m_pThreads = new (std::nothrow) WorkThread[n > 0 ? n : 1];
  if (m_pThreads == nullptr) {
    pthread_mutex_destroy(&m_mutex);
    pthread_cond_destroy(&m_drainedCond);
    pthread_cond_destroy(&m_jobCond);
    delete[] m_pJobs;
    m_pJobs = nullptr;
    m_nCapacity = 0;
    return false;
  }
  m_nThreads = n;
  for (int i = 0; i < n; ++i) m_pThreads[i].Create(this, i);
  return true;
}

void ThreadPool::Execute(void* (*fn)(void*), void* arg, int) {
  if (m_pJobs == nullptr || m_pThreads == nullptr) return;
  pthread_mutex_lock(&m_mutex);
  // One slot stays free to tell full from empty. With capacity 128, read 0 and write 127, (127 +
  // 1) % 128 is 0, so the job is dropped.
  if ((m_nWrite + 1) % m_nCapacity != m_nRead) {
    m_pJobs[m_nWrite].SetJob(fn, arg);
    m_nWrite = (m_nWrite + 1) % m_nCapacity;
  }
  pthread_mutex_unlock(&m_mutex);
  pthread_cond_signal(&m_jobCond);
}

void ThreadPool::SyncAll() {
  if (m_nThreads <= 0 || m_pThreads == nullptr) return;
  pthread_mutex_lock(&m_mutex);
  while (m_nRead != m_nWrite || m_nBusy != 0) pthread_cond_wait(&m_drainedCond, &m_mutex);
  pthread_mutex_unlock(&m_mutex);
  // Workers set m_bIdle before lowering m_nBusy, so this waits only for those that have since
  // taken a newly queued job.
  for (int i = 0; i < m_nThreads; ++i) m_pThreads[i].Sync();
}

bool ThreadPool::Release() {
  if (m_pThreads != nullptr) {
    // Must come before the flags are cleared, because a worker that sees false leaves its loop
    // even with jobs still queued.
    SyncAll();
    for (int i = 0; i < m_nThreads; ++i) m_pThreads[i].m_bRunning.store(false);
    // Empty jobs (as many as the ring holds) and a broadcast under the pool
    // mutex wake every worker to see the cleared flag.
    pthread_mutex_lock(&m_mutex);
    for (int i = 0; i < m_nThreads && (m_nWrite + 1) % m_nCapacity != m_nRead; ++i) {
      m_pJobs[m_nWrite].SetJob(nullptr, nullptr);
      m_nWrite = (m_nWrite + 1) % m_nCapacity;
    }
    pthread_cond_broadcast(&m_jobCond);
    pthread_mutex_unlock(&m_mutex);
    for (int i = 0; i < m_nThreads; ++i) m_pThreads[i].Release();
    delete[] m_pThreads;
    m_pThreads = nullptr;
    pthread_mutex_destroy(&m_mutex);
    pthread_cond_destroy(&m_drainedCond);
    pthread_cond_destroy(&m_jobCond);
  }
  delete[] m_pJobs;
  m_pJobs = nullptr;
  m_nThreads = 0;
  m_nCapacity = 0;
  m_nRead = m_nWrite = 0;
  m_nBusy = 0;
  return true;
}

// ---- CInterpExec ----------------------------------------------------------

bool CInterpExec::m_bStatus = false;
pthread_mutex_t CInterpExec::_lock = PTHREAD_MUTEX_INITIALIZER;

void CInterpExec::reset() {
  pthread_mutex_lock(&_lock);
  m_bStatus = false;
  pthread_mutex_unlock(&_lock);
}

void CInterpExec::interupt() {
  pthread_mutex_lock(&_lock);
  m_bStatus = true;
  pthread_mutex_unlock(&_lock);
}

// Reading does not clear the flag; it stays set until reset().
bool CInterpExec::check() {
  pthread_mutex_lock(&_lock);
  bool s = m_bStatus;
  pthread_mutex_unlock(&_lock);
  return s;
}
