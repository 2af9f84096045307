// The 3D-denoise plug-in: one object per process over the temporal denoise
// engine, with the shot's reference-frame count and ISO set before init.
#include <climits>
#include <mutex>
#include <string>

#include "camera_plugins/common/plugin_common.h"
#include "platform/camhal/stdutils_control.h"
#include "platform/camhal/tdn_interface.h"
#include "platform/outside/tdncore.h"

namespace {

const char kTag[] = "TSL/Tsl3ddnsImpl";
const char kBackConfig[] = "/vendor/etc/tsl_3ddns_back_64.cfg";
const char kFrontConfig[] = "/vendor/etc/tsl_3ddns_front_64.cfg";

// Maps an ISO value to a gain. SetImageParam interpolates between neighbouring points, so entries
// must stay in strictly ascending ISO order: equal neighbours would make it divide by zero.
struct GainPoint {
  int iso;
  int gain;
};
const GainPoint kGains[] = {{400, 16}, {800, 32}, {1200, 64}, {1600, 128}, {2000, 256}, {2400, 512}};

}  // namespace

// SetRefFrameNum takes effect only at the next init, which hands the count to the engine. AddFrame
// and Process fail until init has succeeded. No method here takes m_Lock itself; getLock gives it
// to the caller, who does the locking.
class Tsl3ddnsImpl : public ITsl3ddnsImpl {
 public:
  Tsl3ddnsImpl();
  ~Tsl3ddnsImpl() override;
  void destoryInstance() override;
  int init() override;
  int uninit() override;
  int AddFrame(TSLImage* image, int index, BPOINT point) override;
  int Process(TSLImage* output) override;
  void SetRefFrameNum(int n) override;
  void SetImageParam(unsigned short iso, unsigned short exposure) override;
  std::mutex& getLock() override;

  static bool m3ddnsAlgoStarted;

 private:
  bool m_bInited = false;
  bool m_LogEnable = false;
  // Counts reference frames, not shot frames: the default 3 is what SetRefFrameNum(4) would store.
  int m_nRefFrameNum = 3;
  int m_nISO = 0;
  int m_nExpo = 0;
  int m_nGain = 16;
  int m_nRefMode = 3;
  // Kept in the object; no operation reads them.
  float m_fStrength[3] = {16.0f, 16.0f, 16.0f};
  std::mutex m_Lock;
};

bool Tsl3ddnsImpl::m3ddnsAlgoStarted = false;

ITsl3ddnsImpl* ITsl3ddnsImpl::createInstance() { PLUGIN_SINGLE_INSTANCE(Tsl3ddnsImpl); }

Tsl3ddnsImpl::Tsl3ddnsImpl() {
  (void)m_fStrength;
  PLUGIN_LOG(kTag, 'D', "[%s] Tsl3ddnsImpl construct!", "Tsl3ddnsImpl");
}

Tsl3ddnsImpl::~Tsl3ddnsImpl() { PLUGIN_LOG(kTag, 'D', "[%s] Tsl3ddnsImpl destruct~", "~Tsl3ddnsImpl"); }

// The one object outlives every host reference to it.
void Tsl3ddnsImpl::destoryInstance() {}

std::mutex& Tsl3ddnsImpl::getLock() { return m_Lock; }

// The properties are read again at each call, so a changed log or disable switch takes effect at
// the next init. When disabled, it returns -1 before the engine is touched.
int Tsl3ddnsImpl::init() {
  m_LogEnable = plugin::PropertySwitch("persist.3ddns.log.enable", "1");
  const int disable = plugin::PropertyInt("persist.3ddns.algo.disable", "0");
  PLUGIN_TRACE(m_LogEnable, kTag, "[%s] E", "init");
  if (disable != 0) return -1;

  const TSLVersionInfo* version = tsl3DDNSGetVersion();
  PLUGIN_LOG(kTag, 'I', "[%s] TSL 3DDNS version: %s, Build Date: %s", "init", version->pVersion,
             version->pBuildDate);
  // Camera 0 takes the back configuration, any other id the front one. The string must stay a
  // named local: config.pConfigPath points into it and has to be valid through tsl3DDNSInit.
  const std::string path = camhal::DevicePath(plugin::CameraOpenId() == 0 ? kBackConfig : kFrontConfig);
  PLUGIN_LOG(kTag, 'I', "[%s] pConfigPath = %s,m_nRefFrameNum = %d,m_nISO = %d, m_nExpo = %d", "init", path.c_str(),
             m_nRefFrameNum, m_nISO, m_nExpo);
  TSLInitConfig config = {};
  config.pConfigPath = path.c_str();
  config.nConfigType = 0;
  const int ret = tsl3DDNSInit(&config, m_nRefFrameNum);
  if (ret == 0) {
    m_bInited = true;
    PLUGIN_TRACE(m_LogEnable, kTag, "[%s] X", "init");
    return 0;
  }
  PLUGIN_ERROR(kTag, "init", "[%s] TSL 3DDNS Init fails!!! ret = %d", ret);
  m_bInited = false;
  return plugin::InitResult(ret);
}

int Tsl3ddnsImpl::uninit() {
  PLUGIN_TRACE(m_LogEnable, kTag, "[%s]  E", "uninit");
  // The flag makes a repeated uninit, or one without a successful init, a harmless no-op that
  // still returns 0.
  if (m_bInited) {
    tsl3DDNSUninit();
    m_bInited = false;
  }
  PLUGIN_TRACE(m_LogEnable, kTag, "[%s]  X", "uninit");
  return 0;
}

int Tsl3ddnsImpl::AddFrame(TSLImage* image, int index, BPOINT point) {
  PLUGIN_TRACE(m_LogEnable, kTag, "[%s] E", "AddFrame");
  if (!m_bInited) {
    PLUGIN_ERROR(kTag, "AddFrame", "[%s] TSL_DEBUG 3ddns not inited!");
    return -1;
  }
  // Without a descriptor there is nothing to show or hand on: a failure of
  // the call, the engine untouched.
  int ret = -1;
  if (image != nullptr) {
    if (m_LogEnable) plugin::LogInputImage(kTag, "AddFrame", index, image);
    // The engine takes the index before the image, the reverse of this method's own order.
    ret = tsl3DDNSAddFrame(index, image, point);
  }
  if (ret != 0) PLUGIN_ERROR(kTag, "AddFrame", "[%s] TSL 3ddns tsl3DDNSAddFrame fails!!!\n");
  PLUGIN_TRACE(m_LogEnable, kTag, "[%s]  X", "AddFrame");
  return ret;
}

int Tsl3ddnsImpl::Process(TSLImage* output) {
  PLUGIN_TRACE(m_LogEnable, kTag, "[%s] E", "Process");
  if (!m_bInited) {
    PLUGIN_ERROR(kTag, "Process", "[%s] TSL_DEBUG 3ddns not inited!");
    return -1;
  }
  if (output == nullptr) {
    PLUGIN_ERROR(kTag, "Process", "[%s] TSL 3ddns tsl3DDNSRender fails!!!\n");
    PLUGIN_TRACE(m_LogEnable, kTag, "[%s]  X", "Process");
    return -1;
  }
  // Logged before the render, so the log shows the descriptor as the caller passed it.
  if (m_LogEnable) plugin::LogOutputImage(kTag, "Process", output);
  timeval before, after;
  gettimeofday(&before, nullptr);
  const int ret = tsl3DDNSRender(output);
  if (ret != 0) PLUGIN_ERROR(kTag, "Process", "[%s] TSL 3ddns tsl3DDNSRender fails!!!\n");
  gettimeofday(&after, nullptr);
  PLUGIN_LOG(kTag, 'I', "[%s] algo used %ld ms", "Process", plugin::ElapsedMs(before, after));
  PLUGIN_TRACE(m_LogEnable, kTag, "[%s]  X", "Process");
  return ret;
}

// n counts all frames of the shot. For example, 3 gives 2 references and mode 2, while 4 gives 3
// references and mode 3; every other n also gives mode 3.
void Tsl3ddnsImpl::SetRefFrameNum(int n) {
  // A shot of n frames is n - 1 reference frames; the smallest int stays as
  // it is rather than wrapping.
  m_nRefFrameNum = n == INT_MIN ? n : n - 1;
  m_nRefMode = n == 3 ? 2 : 3;
}

// Gains are held at the table's ends: 16 up to ISO 400 and 512 from ISO 2400. Between them the
// gain is linear within a segment: ISO 1000 lies between 800 and 1200, so it gives 32 * 200 / 400
// + 32 = 48.
void Tsl3ddnsImpl::SetImageParam(unsigned short iso, unsigned short exposure) {
  int gain = 0;
  if (iso <= kGains[0].iso) {
    gain = kGains[0].gain;
  } else if (iso >= kGains[5].iso) {
    gain = kGains[5].gain;
  } else {
    // Needs no bound check, because iso is below 2400 here and the search stops at i = 4 at the
    // latest. An ISO equal to a table point ends its lower segment: 800 stops at i = 0 and yields
    // exactly 32.
    int i = 0;
    while (iso > kGains[i + 1].iso) ++i;
    const GainPoint lo = kGains[i], hi = kGains[i + 1];
    // The cast drops the fraction, so ISO 1999 gives 255 (from 255.68), not 256.
    gain = static_cast<int>(static_cast<float>(hi.gain - lo.gain) * static_cast<float>(iso - lo.iso) /
                                static_cast<float>(hi.iso - lo.iso) +
                            static_cast<float>(lo.gain));
  }
  m_nGain = gain;
  m_nISO = iso;
  m_nExpo = exposure;
  PLUGIN_LOG(kTag, 'I', "[%s] input iso %d expo %d", "SetImageParam", m_nISO, m_nExpo);
}
