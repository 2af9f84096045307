// A small plug-in built on the common skeleton for the host and skeleton
// tests: a one-per-process object (with getLock) and a per-call object, over
// an engine inside the library whose results the tests script.
#pragma once

#include <mutex>

#include "platform/camhal/tsl_records.h"

class IProbeImpl {
 public:
  static IProbeImpl* createInstance();
  virtual ~IProbeImpl() {}
  virtual void destoryInstance() = 0;
  virtual int init() = 0;
  virtual int uninit() = 0;
  virtual int Process(TSLImage* output) = 0;
  // Asks a running Process to stop; called without the lock.
  virtual int ExitNotify() = 0;
  virtual std::mutex& getLock() = 0;
};

class IProbeOwnedImpl {
 public:
  static IProbeOwnedImpl* createInstance(int mode);
  virtual ~IProbeOwnedImpl() {}
  virtual void destoryInstance() = 0;
  virtual int init() = 0;
  virtual int uninit() = 0;
};

// Scripting of the library's engine (exported C functions, found with dlsym).
struct ProbeEngineScript {
  int init_result;
  int render_result;
  int render_delay_ms;
};
using ProbeScriptFn = void (*)(const ProbeEngineScript*);
using ProbeCallsFn = int (*)();  // engine calls so far
