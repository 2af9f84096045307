/*
 * Builds a plug-in library around a tiny engine whose results, delay and call count a test
 * controls through two exported C functions. A one-per-process object wraps that engine with the
 * switches, log lines and timing, and a per-call object only reports its construction and end.
 * Script, counter and exit flag are globals of the library, so they last as long as it stays
 * loaded. Process reaches the engine only after a successful init, and a failed init or an uninit
 * shuts it again.
 */
#include <unistd.h>

#include <atomic>

#include "camera_plugins/common/plugin_common.h"
#include "tests/camera_plugins/probe_interface.h"

namespace {

const char kTag[] = "TSL/ProbeImpl";
// Plain data, unlike the atomics below, so it must be set while no engine call is running.
ProbeEngineScript g_script = {0, 0, 0};
std::atomic<int> g_calls{0};
std::atomic<bool> g_exit{false};

int EngineInit() { ++g_calls; return g_script.init_result; }
// The delay runs in 1 ms steps; an exit request ends it with -1.
int EngineRender() {
  ++g_calls;
  for (int ms = 0; ms < g_script.render_delay_ms; ++ms) {
    // The exchange clears the flag as it reads it, so one request ends one render. A render with
    // no delay does not look at the flag and leaves it set.
    if (g_exit.exchange(false)) return -1;
    usleep(1000);
  }
  return g_script.render_result;
}
void EngineUninit() { ++g_calls; }

}  // namespace

extern "C" void probe_script(const ProbeEngineScript* s) { g_script = *s; }
extern "C" int probe_engine_calls() { return g_calls.load(); }

class ProbeImpl : public IProbeImpl {
 public:
  ProbeImpl() { PLUGIN_LOG(kTag, 'D', "[%s] ProbeImpl construct!", "ProbeImpl"); }
  ~ProbeImpl() override { PLUGIN_LOG(kTag, 'D', "[%s] ProbeImpl destruct~", "~ProbeImpl"); }
  // Empty because other callers may hold the same object.
  void destoryInstance() override {}
  int init() override;
  int uninit() override;
  int Process(TSLImage* output) override;
  int ExitNotify() override {
    // Touches just the atomic flag and not m_Lock, which the running Process is holding.
    g_exit.store(true);
    return 0;
  }
  std::mutex& getLock() override { return m_Lock; }

 private:
  bool m_bInited = false;
  // Stays false until init reads the property, so calls before the first init print no trace
  // lines.
  bool m_LogEnable = false;
  std::mutex m_Lock;
};

IProbeImpl* IProbeImpl::createInstance() { PLUGIN_SINGLE_INSTANCE(ProbeImpl); }

int ProbeImpl::init() {
  m_LogEnable = plugin::PropertySwitch("persist.probe.log.enable", "1");
  const int disable = plugin::PropertyInt("persist.probe.algo.disable", "0");
  PLUGIN_TRACE(m_LogEnable, kTag, "[%s] E", "init");
  if (disable != 0) return -1;
  PLUGIN_LOG(kTag, 'I', "[%s] Probe version: %s", "init", "1.0");
  const int ret = EngineInit();
  if (ret == 0) {
    m_bInited = true;
    PLUGIN_TRACE(m_LogEnable, kTag, "[%s] X", "init");
    return 0;
  }
  PLUGIN_ERROR(kTag, "init", "[%s] Probe Init fails!!! ret = %d", ret);
  // A repeated init may fail on an object that was initialised; clearing the flag keeps Process
  // away from the engine.
  m_bInited = false;
  return plugin::InitResult(ret);
}

int ProbeImpl::uninit() {
  PLUGIN_TRACE(m_LogEnable, kTag, "[%s]  E", "uninit");
  // Makes a second uninit harmless: it returns 0 without an engine call.
  if (m_bInited) EngineUninit();
  m_bInited = false;
  PLUGIN_TRACE(m_LogEnable, kTag, "[%s]  X", "uninit");
  return 0;
}

int ProbeImpl::Process(TSLImage* output) {
  PLUGIN_TRACE(m_LogEnable, kTag, "[%s] E", "Process");
  if (!m_bInited) {
    PLUGIN_ERROR(kTag, "Process", "[%s] TSL_DEBUG Probe not inited!");
    return -1;
  }
  if (m_LogEnable) plugin::LogOutputImage(kTag, "Process", output);
  timeval before, after;
  gettimeofday(&before, nullptr);
  const int ret = EngineRender();
  // No early return here, so a failed render still prints its timing and exit lines.
  if (ret != 0) PLUGIN_ERROR(kTag, "Process", "[%s] Probe render fails!!!\n");
  gettimeofday(&after, nullptr);
  PLUGIN_LOG(kTag, 'I', "[%s] algo used %ld ms", "Process", plugin::ElapsedMs(before, after));
  PLUGIN_TRACE(m_LogEnable, kTag, "[%s]  X", "Process");
  return ret;
}

class ProbeOwnedImpl : public IProbeOwnedImpl {
 public:
  explicit ProbeOwnedImpl(int mode) : m_nMode(mode) {
    PLUGIN_LOG(kTag, 'D', "[%s] ProbeOwnedImpl construct! mode %d", "ProbeOwnedImpl", m_nMode);
  }
  ~ProbeOwnedImpl() override { PLUGIN_LOG(kTag, 'D', "[%s] ProbeOwnedImpl destruct~", "~ProbeOwnedImpl"); }
  // The object must come from new, and the caller's pointer is dead after this call.
  void destoryInstance() override { delete this; }
  int init() override { return 0; }
  int uninit() override { return 0; }

 private:
  int m_nMode;
};

IProbeOwnedImpl* IProbeOwnedImpl::createInstance(int mode) { return new ProbeOwnedImpl(mode); }
