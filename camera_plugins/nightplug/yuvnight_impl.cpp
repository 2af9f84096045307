// The night plug-in: one object per process over the night engine. A shot is
// init, AddFrame for frames 0 to 6, Process, uninit; ExitNotify may come from
// another thread at any time, also while Process runs.
#include <atomic>
#include <mutex>
#include <string>

#include "camera_plugins/common/plugin_common.h"
#include "night/night_api.h"
#include "platform/camhal/night_interface.h"
#include "platform/camhal/stdutils_control.h"

namespace {

const char kTag[] = "TSL/TslYuvnightImpl";
const char kConfig[] = "/vendor/etc/tsl_night.cfg";
// Reference frames of a shot (7 frames, indices 0 to 6) and the exposures
// the engine divides them into.
constexpr int kRefFrameNum = 6;
constexpr int kExpNum = 4;
constexpr int TSL_YUVNIGHT_CAP_NUM = 7;

}  // namespace

class YuvnightImpl : public IYuvnightImpl {
 public:
  YuvnightImpl();
  ~YuvnightImpl() override;
  void destoryInstance() override;
  int init() override;
  int uninit() override;
  int ExitNotify() override;
  int AddFrame(TSLImage* image, int index) override;
  int Process(TSLImage* output) override;
  std::mutex& getLock() override;

  static bool mYuvnightAlgoStarted;

 private:
  bool LogEnabled() const { return m_LogEnable.load(std::memory_order_relaxed); }

  bool m_bInited = false;
  // Written by init, read by ExitNotify, which runs without the host's lock.
  std::atomic<bool> m_LogEnable{false};
  std::mutex m_Lock;
};

static_assert(sizeof(std::atomic<bool>) == 1, "the log switch stays one byte");

bool YuvnightImpl::mYuvnightAlgoStarted = false;

IYuvnightImpl* IYuvnightImpl::createInstance() { PLUGIN_SINGLE_INSTANCE(YuvnightImpl); }

YuvnightImpl::YuvnightImpl() { PLUGIN_LOG(kTag, 'D', "[%s] YuvnightImpl construct!", "YuvnightImpl"); }

YuvnightImpl::~YuvnightImpl() { PLUGIN_LOG(kTag, 'D', "[%s] YuvnightImpl destruct~", "~YuvnightImpl"); }

// The one object outlives every host reference to it.
void YuvnightImpl::destoryInstance() {}

std::mutex& YuvnightImpl::getLock() { return m_Lock; }

int YuvnightImpl::init() {
  m_LogEnable.store(plugin::PropertySwitch("persist.yuvnight.log.enable", "1"), std::memory_order_relaxed);
  const int disable = plugin::PropertyInt("persist.yuvnight.algo.disable", "0");
  PLUGIN_TRACE(LogEnabled(), kTag, "[%s] E", "init");
  if (disable != 0) return -1;

  const TSLVersionInfo* version = tslYUVNIGHTDNSGetVersion();
  PLUGIN_LOG(kTag, 'I', "[%s] yuvnight version: %s, Build Date: %s, TSL_YUVNIGHT_CAP_NUM = %d", "init",
             version->pVersion, version->pBuildDate, TSL_YUVNIGHT_CAP_NUM);
  const std::string path = camhal::DevicePath(kConfig);
  PLUGIN_LOG(kTag, 'I', "[%s] pConfigPath = %s", "init", path.c_str());
  TSLInitConfig config = {};
  config.pConfigPath = path.c_str();
  config.nConfigType = 0;
  const int ret = tslYUVNIGHTDNSInit(&config, kRefFrameNum, kExpNum);
  if (ret == 0) {
    m_bInited = true;
    PLUGIN_TRACE(LogEnabled(), kTag, "[%s] X", "init");
    return 0;
  }
  PLUGIN_ERROR(kTag, "init", "[%s] TSL yuvnight Init fails!!! ret = %d\n", ret);
  // The engine refuses an Init while it is initialised and keeps its engine
  // as it was; an initialised object therefore stays initialised, so that
  // its shot and its uninit still reach the engine. A failure from the
  // uninitialised state leaves it uninitialised.
  return plugin::InitResult(ret);
}

int YuvnightImpl::uninit() {
  PLUGIN_TRACE(LogEnabled(), kTag, "[%s]  E", "uninit");
  if (m_bInited) {
    tslYUVNIGHTDNSUninit();
    m_bInited = false;
  }
  PLUGIN_TRACE(LogEnabled(), kTag, "[%s]  X", "uninit");
  return 0;
}

int YuvnightImpl::ExitNotify() {
  PLUGIN_TRACE(LogEnabled(), kTag, "[%s]  E", "ExitNotify");
  tslYUVNIGHTDNSExitNotify();
  PLUGIN_TRACE(LogEnabled(), kTag, "[%s]  Exec ExitNotify", "ExitNotify");
  PLUGIN_TRACE(LogEnabled(), kTag, "[%s]  X", "ExitNotify");
  return 0;
}

int YuvnightImpl::AddFrame(TSLImage* image, int index) {
  if (!m_bInited) {
    PLUGIN_ERROR(kTag, "AddFrame", "[%s] TSL_DEBUG Yuvnight not inited!");
    return -1;
  }
  // Without a descriptor there is nothing to show or hand on: a failure of
  // the call, the engine untouched.
  int ret = -1;
  if (image != nullptr) {
    if (LogEnabled()) plugin::LogInputImage(kTag, "AddFrame", index, image);
    ret = tslYUVNIGHTDNSAddFrame(index, image);
  }
  if (ret != 0) PLUGIN_ERROR(kTag, "AddFrame", "[%s] TSL yuvnight tslYuvnightAddFrame fails!!!\n");
  return ret;
}

int YuvnightImpl::Process(TSLImage* output) {
  PLUGIN_TRACE(LogEnabled(), kTag, "[%s] E", "Process");
  if (!m_bInited) {
    PLUGIN_ERROR(kTag, "Process", "[%s] TSL_DEBUG Yuvnight not inited!");
    return -1;
  }
  if (output == nullptr) {
    PLUGIN_ERROR(kTag, "Process", "[%s] TSL tslYuvnightRender fails!!!\n");
    PLUGIN_TRACE(LogEnabled(), kTag, "[%s]  X", "Process");
    return -1;
  }
  if (LogEnabled()) plugin::LogOutputImage(kTag, "Process", output);
  timeval before, after;
  gettimeofday(&before, nullptr);
  const int ret = tslYUVNIGHTDNSRender(output);
  if (ret != 0) PLUGIN_ERROR(kTag, "Process", "[%s] TSL tslYuvnightRender fails!!!\n");
  gettimeofday(&after, nullptr);
  PLUGIN_LOG(kTag, 'I', "[%s] algo used %ld ms", "Process", plugin::ElapsedMs(before, after));
  PLUGIN_TRACE(LogEnabled(), kTag, "[%s]  X", "Process");
  return ret;
}
