// The AI-bokeh plug-in: one object per use over the AI-bokeh engine. Its
// switches are read when the object is made; a disabled object's init
// succeeds without touching the engine.
#include <cstring>
#include <new>
#include <string>

#include "camera_plugins/common/plugin_common.h"
#include "platform/camhal/bokeh_interface.h"
#include "platform/camhal/stdutils_control.h"
#include "platform/outside/bokehcore.h"

namespace {

const char kTag[] = "TslAibokehImpl";
const char kConfig[] = "/vendor/etc/aibokeh_64.cfg";
const char kModel[] = "/vendor/etc/TSLAI_AIBOKEH_64";

}  // namespace

// m_bInited is true exactly while m_hEngine holds a handle that still has to be released. A
// successful init acquires it, Process only borrows it, and uninit, a repeated init or the
// destructor gives it back. Nothing here takes a lock, so calls on one object must not overlap.
class TslAibokehImpl : public ITslAibokehImpl {
 public:
  explicit TslAibokehImpl(TSLBokehMode mode);
  ~TslAibokehImpl() override;
  void destoryInstance() override;
  int init() override;
  int uninit() override;
  int Process(TSLImage* input, TSLImage* output, BPOINT point, float value, void* extra) override;

 private:
  bool m_bInited = false;
  bool m_LogEnable = false;
  bool m_AlgoEnable = false;
  // 0 until an Init gives a handle, and again after its release.
  TSLAIBokehHandle m_hEngine = 0;
  TSLBokehMode m_eMode;
};

// Gives null instead of throwing when memory runs out, so the caller has to test the pointer
// before init.
ITslAibokehImpl* ITslAibokehImpl::createInstance(TSLBokehMode mode) {
  return new (std::nothrow) TslAibokehImpl(mode);
}

TslAibokehImpl::TslAibokehImpl(TSLBokehMode mode) : m_eMode(mode) {
  PLUGIN_LOG(kTag, 'D', "[%s] TslAibokehImpl construct!", "TslAibokehImpl");
  // With the default "1" an unset property means on. A stored "0", or a word such as "off" that
  // atoi turns into 0, switches it off; a later change of the property reaches only objects made
  // after it.
  m_LogEnable = plugin::PropertySwitch("persist.tsl.aibokeh.log.enable", "1");
  m_AlgoEnable = plugin::PropertySwitch("persist.tsl.aibokeh.algo.enable", "1");
  PLUGIN_LOG(kTag, 'I', "[%s] m_eMode = %d, m_AlgoEnable = %d, m_LogEnable = %d", kTag, static_cast<int>(m_eMode),
             m_AlgoEnable ? 1 : 0, m_LogEnable ? 1 : 0);
}

TslAibokehImpl::~TslAibokehImpl() {
  PLUGIN_LOG(kTag, 'D', "[%s] TslAibokehImpl destruct~", "~TslAibokehImpl");
  // An object ended without uninit still holds its engine handle.
  if (m_bInited) TSLAIBokehUninit(m_hEngine);
}

// The caller's pointer is dead after this call; the destructor releases a handle that is still
// held.
void TslAibokehImpl::destoryInstance() { delete this; }

int TslAibokehImpl::init() {
  PLUGIN_TRACE(m_LogEnable, kTag, "[%s] E", "init");
  // m_bInited stays false on this path, so a disabled object reports success here, yet its Process
  // returns -1.
  if (!m_AlgoEnable) {
    PLUGIN_ERROR(kTag, "init", "[%s] m_AlgoEnable = %d, return 0 without init", 0);
    return 0;
  }
  const TSLVersionInfo* version = TSLAIBokehGetVersion(m_hEngine);
  PLUGIN_LOG(kTag, 'I', "[%s] TSL Aibokeh version: %s, Build Date: %s", "init", version->pVersion,
             version->pBuildDate);
  // param keeps bare pointers into these two strings, so both must live until TSLAIBokehInit has
  // returned. Passing the c_str of a temporary would leave the engine reading freed memory.
  const std::string config = camhal::DevicePath(kConfig);
  const std::string model = camhal::DevicePath(kModel);
  TSLAIBokehInitParam param;
  std::memset(&param, 0, sizeof param);  // the gaps as well
  param.eMode = m_eMode;
  param.nParam = 0;
  param.pConfigPath = config.c_str();
  param.pModelPath = model.c_str();
  // size() leaves out the terminating zero: a path of 30 characters gives 30, not 31.
  param.nModelPathLen = static_cast<int32_t>(model.size());
  param.nReserved4 = 0;
  param.nReserved5 = 0;
  PLUGIN_LOG(kTag, 'D', "[%s] pConfigPath = %s,module path: %s\n", "init", param.pConfigPath, param.pModelPath);
  // A new handle lands in a local first: a failed Init keeps the live one,
  // a successful one replaces it only after the old one is released.
  TSLAIBokehHandle handle = 0;
  const int ret = TSLAIBokehInit(&param, &handle);
  // Every engine failure reaches the caller as -1; the engine's own code is found only in the log
  // line.
  if (ret != 0) {
    PLUGIN_ERROR(kTag, "init", "[%s] TSL Aibokeh Init fail, ret = %d", ret);
    return -1;
  }
  if (m_bInited) TSLAIBokehUninit(m_hEngine);
  m_hEngine = handle;
  m_bInited = true;
  PLUGIN_TRACE(m_LogEnable, kTag, "[%s] X", "init");
  return 0;
}

int TslAibokehImpl::uninit() {
  PLUGIN_TRACE(m_LogEnable, kTag, "[%s]  E", "uninit");
  // The flag makes a second uninit harmless, and clearing it keeps the destructor from releasing
  // the same handle again.
  if (m_bInited) {
    TSLAIBokehUninit(m_hEngine);
    m_hEngine = 0;
    m_bInited = false;
  }
  PLUGIN_TRACE(m_LogEnable, kTag, "[%s]  X", "uninit");
  return 0;
}

// Runs Prepare and then Render on the same handle and the same input. A missing init, a null
// descriptor or a failed Prepare returns -1, while Render's own code is handed back unchanged.
int TslAibokehImpl::Process(TSLImage* input, TSLImage* output, BPOINT point, float value, void* extra) {
  (void)extra;
  PLUGIN_TRACE(m_LogEnable, kTag, "[%s] E", "Process");
  if (!m_bInited) {
    PLUGIN_ERROR(kTag, "Process", "[%s] TSL_DEBUG Aibokeh not inited!");
    return -1;
  }
  // Without both descriptors there is nothing to show or hand on.
  if (input == nullptr) {
    PLUGIN_ERROR(kTag, "Process", "[%s] TSLAIBokehPrepare fail! ret = %d", -1);
    return -1;
  }
  if (output == nullptr) {
    PLUGIN_ERROR(kTag, "Process", "[%s] TSLAIBokehRender fail! ret = %d", -1);
    return -1;
  }
  // This line reads the fields of input, so it has to stay below the null checks.
  PLUGIN_TRACE(m_LogEnable, kTag,
               "[%s] pPlanePtr[0]=%p,pPlanePtr[1]=%p,nWidth=%d,nHeight=%d,nFormat=%d,nRowPitch[0]=%d,nRowPitch[1]=%d",
               "Process", static_cast<void*>(input->pPlanePtr[0]), static_cast<void*>(input->pPlanePtr[1]),
               input->nWidth, input->nHeight, input->nFormat, input->nRowPitch[0], input->nRowPitch[1]);
  const int prepared = TSLAIBokehPrepare(m_hEngine, input, nullptr);
  if (prepared != 0) {
    PLUGIN_ERROR(kTag, "Process", "[%s] TSLAIBokehPrepare fail! ret = %d", prepared);
    return -1;
  }
  // LogOutputImage passes only the log gate, so the object's own switch is tested here.
  if (m_LogEnable) plugin::LogOutputImage(kTag, "Process", output);
  timeval before, after;
  // The two readings enclose Render and its possible error line; the time spent in Prepare is not
  // part of the logged figure.
  gettimeofday(&before, nullptr);
  const int ret = TSLAIBokehRender(m_hEngine, input, nullptr, point, output, value);
  if (ret != 0) PLUGIN_ERROR(kTag, "Process", "[%s] TSLAIBokehRender fail! ret = %d", ret);
  gettimeofday(&after, nullptr);
  PLUGIN_LOG(kTag, 'I', "[%s] algo used %ld ms", "Process", plugin::ElapsedMs(before, after));
  PLUGIN_TRACE(m_LogEnable, kTag, "[%s]  X", "Process");
  return ret;
}
