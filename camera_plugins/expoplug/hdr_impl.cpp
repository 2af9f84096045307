// The HDR plug-in: one object per process over the HDR engine, fusing three
// exposures (indices 0 to 2, 1 the reference) into one frame. The parameter
// file follows the camera open at each init.
#include <mutex>
#include <string>

#include "camera_plugins/common/plugin_common.h"
#include "hdr/hdr_api.h"
#include "platform/camhal/hdr_interface.h"
#include "platform/camhal/stdutils_control.h"

namespace {

const char kTag[] = "TSL/TslHdrImpl";
const char kBackConfig[] = "/vendor/etc/tsl_hdr_back_64.cfg";
const char kFrontConfig[] = "/vendor/etc/tsl_hdr_front_64.cfg";

}  // namespace

// The engine calls take no handle, so m_bInited is the only record here of whether the engine is
// up. The order of use is init, AddFrame for the exposures, Process, and uninit at the end.
class HdrImpl : public IHdrImpl {
 public:
  HdrImpl();
  ~HdrImpl() override;
  void destoryInstance() override;
  int init() override;
  int uninit() override;
  int AddFrame(TSLImage* image, int index) override;
  int Process(TSLImage* output) override;
  std::mutex& getLock() override;

  static bool mHdrAlgoStarted;

 private:
  bool m_bInited = false;
  bool m_LogEnable = false;
  std::mutex m_Lock;
};

bool HdrImpl::mHdrAlgoStarted = false;

// Each call returns the same address, so the state left by one user is what the next one finds.
IHdrImpl* IHdrImpl::createInstance() { PLUGIN_SINGLE_INSTANCE(HdrImpl); }

HdrImpl::HdrImpl() { PLUGIN_LOG(kTag, 'D', "[%s] HdrImpl construct!", "HdrImpl"); }

HdrImpl::~HdrImpl() { PLUGIN_LOG(kTag, 'D', "[%s] HdrImpl destruct~", "~HdrImpl"); }

// The one object outlives every host reference to it.
void HdrImpl::destoryInstance() {}

// The methods of this class never take this mutex themselves. A host can therefore hold it across
// a whole run of AddFrame and Process calls without blocking itself.
std::mutex& HdrImpl::getLock() { return m_Lock; }

int HdrImpl::init() {
  // Both properties are read at every init because the object is not rebuilt between uses; a
  // change takes effect at the next init.
  m_LogEnable = plugin::PropertySwitch("persist.hdr.log.enable", "1");
  const int disable = plugin::PropertyInt("persist.hdr.algo.disable", "0");
  PLUGIN_TRACE(m_LogEnable, kTag, "[%s] E", "init");
  // A disabled HDR reports failure, unlike the bokeh plug-in, whose disabled init returns 0. The
  // engine is not touched.
  if (disable != 0) return -1;

  // Open id 0 picks the back file and any other value the front one. The string is a named local
  // because config holds only a pointer into it during tslHdrInit.
  const std::string path = camhal::DevicePath(plugin::CameraOpenId() == 0 ? kBackConfig : kFrontConfig);
  TSLInitConfig config = {};
  config.pConfigPath = path.c_str();
  config.nConfigType = 0;
  // A second Init replaces the engine, so its result alone decides the state.
  const int ret = tslHdrInit(&config);
  if (ret != 0) {
    PLUGIN_ERROR(kTag, "init", "[%s] TSL HDR Init fails!!! ret = %d\n", ret);
    m_bInited = false;
    // InitResult folds any non-zero code into -1, so an engine result of 5 is returned as -1 and
    // the 5 appears only in the log.
    return plugin::InitResult(ret);
  }
  m_bInited = true;
  const TSLVersionInfo* version = tslHdrGetVersion();
  PLUGIN_LOG(kTag, 'I', "[%s] HDR version: %s, Build Date: %s", "init", version->pVersion, version->pBuildDate);
  PLUGIN_LOG(kTag, 'I', "[%s] pConfigPath = %s, openid = %d", "init", path.c_str(), plugin::CameraOpenId());
  PLUGIN_TRACE(m_LogEnable, kTag, "[%s] X", "init");
  return 0;
}

int HdrImpl::uninit() {
  PLUGIN_TRACE(m_LogEnable, kTag, "[%s]  E", "uninit");
  if (m_bInited) {
    tslHdrUninit();
    m_bInited = false;
  }
  PLUGIN_TRACE(m_LogEnable, kTag, "[%s]  X", "uninit");
  return 0;
}

// The index goes to the engine as given, and the engine's own result comes back unchanged; -1 also
// stands for a missing init or a null image.
int HdrImpl::AddFrame(TSLImage* image, int index) {
  PLUGIN_TRACE(m_LogEnable, kTag, "[%s] E", "AddFrame");
  if (!m_bInited) {
    PLUGIN_ERROR(kTag, "AddFrame", "[%s] TSL_DEBUG Hdr not inited!");
    return -1;
  }
  // Without a descriptor there is nothing to show or hand on: a failure of
  // the call, the engine untouched.
  int ret = -1;
  if (image != nullptr) {
    if (m_LogEnable) plugin::LogInputImage(kTag, "AddFrame", index, image);
    ret = tslHdrAddFrame(index, image);
  }
  if (ret != 0) PLUGIN_ERROR(kTag, "AddFrame", "[%s] TSL HDR tslHdrAddFrame fails!!!\n");
  PLUGIN_TRACE(m_LogEnable, kTag, "[%s]  X", "AddFrame");
  return ret;
}

int HdrImpl::Process(TSLImage* output) {
  PLUGIN_TRACE(m_LogEnable, kTag, "[%s] E", "Process");
  if (!m_bInited) {
    PLUGIN_ERROR(kTag, "Process", "[%s] TSL_DEBUG Hdr not inited!");
    return -1;
  }
  if (output == nullptr) {
    PLUGIN_ERROR(kTag, "Process", "[%s] TSL HDR tslHdrRender fails!!!\n");
    PLUGIN_TRACE(m_LogEnable, kTag, "[%s]  X", "Process");
    return -1;
  }
  if (m_LogEnable) plugin::LogOutputImage(kTag, "Process", output);
  timeval before, after;
  gettimeofday(&before, nullptr);
  // Render is given only the output: its exposures are those handed over by earlier AddFrame
  // calls, so these must come first.
  const int ret = tslHdrRender(output);
  if (ret != 0) PLUGIN_ERROR(kTag, "Process", "[%s] TSL HDR tslHdrRender fails!!!\n");
  gettimeofday(&after, nullptr);
  // The microsecond part may be negative and still come out right: from 10 s 900000 us to 11 s
  // 100000 us gives 1000 - 800 = 200 ms.
  PLUGIN_LOG(kTag, 'I', "[%s] algo used %ld ms", "Process", plugin::ElapsedMs(before, after));
  PLUGIN_TRACE(m_LogEnable, kTag, "[%s]  X", "Process");
  return ret;
}
