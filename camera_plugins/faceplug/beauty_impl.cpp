// The face-beauty plug-in: one object per use over the face-beautification
// engine. Its lines are printed without the log gate.
#include <sys/time.h>
#include <time.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <new>
#include <string>

#include "camera_plugins/common/plugin_common.h"
#include "camera_plugins/faceplug/beauty_dump.h"
#include "platform/camhal/beauty_interface.h"
#include "platform/camhal/stdutils_control.h"
#include "platform/outside/facecore.h"

namespace {

const char kTag[] = "TslFacebeautyImpl";

// Parameter files by camera (back, front) and mode (live, any other: still).
const char* const kConfigs[2][2] = {
    {"/vendor/etc/ParamList_preview_encode_back_64.cfg", "/vendor/etc/ParamList_still_encode_back_64.cfg"},
    {"/vendor/etc/ParamList_preview_encode_front_64.cfg", "/vendor/etc/ParamList_still_encode_front_64.cfg"},
};

#define BEAUTY_LOG(prio, ...) __android_log_print((prio), kTag, __VA_ARGS__)

// Handed to WritePlanes as its callback for each plane. It runs before the plane is checked, so
// the printed address may be null.
void ImplPlaneLine(const BeautyOneData& d, int plane, int rows, int bytes) {
  BEAUTY_LOG(ANDROID_LOG_INFO, "[%s] plane height %d width %d stride[%d]  %d  plane_count %d addr %p", "dump_plane",
             rows, bytes, plane, d.nStride[plane], d.nPlaneCount, static_cast<void*>(d.pPlane[plane]));
}

void LogFrame(const char* what, const TSLBeautyFrame& f) {
  BEAUTY_LOG(ANDROID_LOG_DEBUG, "[%s] %s image fmt %d width %d height %d ystride %d uv stride %d ybuf %p uvbuf %p",
             "beauty", what, f.nFormat, f.nWidth, f.nHeight, f.nYStride, f.nChromaStride,
             static_cast<void*>(f.pYBuf), static_cast<void*>(f.pChromaBuf));
}

}  // namespace

// The engine is addressed by mode and not by a handle, so m_nMode must keep one value from
// tslBeautyInit through tslBeautyProcess to tslBeautyExit. m_bInited tells whether this object
// holds that mode and so owes the engine an exit.
class BeautyImpl : public IBeautyImpl {
 public:
  explicit BeautyImpl(int mode);
  ~BeautyImpl() override;
  void destoryInstance() override;
  int init() override;
  int uninit() override;
  int beauty(BeautyOneData* input, BeautyOneData* output) override;

  void dump_plane(BeautyOneData* data, int isOutput);
  float elapsed(const timeval* start);

 private:
  int m_nMode;
  int m_LogEnable = 0;
  int m_bLiveDisable = 0;  // nothing sets it
  int m_bInited = 0;
  int m_nDumpEnable = 0;
};

IBeautyImpl* IBeautyImpl::createInstance(int mode) { return new (std::nothrow) BeautyImpl(mode); }

BeautyImpl::BeautyImpl(int mode) : m_nMode(mode) {
  BEAUTY_LOG(ANDROID_LOG_DEBUG, "[%s] E Mode %d", "BeautyImpl", m_nMode);
}

BeautyImpl::~BeautyImpl() {
  BEAUTY_LOG(ANDROID_LOG_DEBUG, "[%s] E Mode %d", "~BeautyImpl", m_nMode);
  // An object ended without uninit still holds its mode in the engine, which
  // would refuse every later object's init of that mode.
  if (m_bInited != 0) tslBeautyExit(m_nMode);
}

void BeautyImpl::destoryInstance() { delete this; }

int BeautyImpl::init() {
  // Read once and kept, so that the chosen parameter file and the id in the log line agree even if
  // the camera changes during init.
  const int open_id = plugin::CameraOpenId();
  // Read as the device reads them; they switch nothing.
  plugin::PropertyInt("debug.beauty.algo.live.disable", "0");
  plugin::PropertyInt("debug.beauty.algo.still.disable", "0");
  // Both default to "0": the closing trace line of beauty and the plane dumps stay off until the
  // property is set and init runs again.
  m_LogEnable = plugin::PropertyInt("debug.beauty.log.enable", "0");
  m_nDumpEnable = plugin::PropertyInt("debug.beauty.dump", "0");
  BEAUTY_LOG(ANDROID_LOG_DEBUG, "[%s] E Mode %d", "init", m_nMode);
  if (m_bLiveDisable != 0 && m_nMode == 0) {
    m_bInited = 0;
    return -1;
  }
  // Row by camera, column by mode: open id 1 with mode 0 gives kConfigs[1][0], the front preview
  // file. The string has to outlive the engine's init, which gets only a pointer to it.
  const std::string path = camhal::DevicePath(kConfigs[open_id == 0 ? 0 : 1][m_nMode == 0 ? 0 : 1]);
  TSLInitConfig config = {};
  config.pConfigPath = path.c_str();
  config.nConfigType = 0;
  const int ret = tslBeautyInit(m_nMode, &config, nullptr);
  // m_bInited is left alone on failure. An object that already holds its mode from an earlier init
  // goes on holding it, and still exits it in uninit or the destructor.
  if (ret != 0) {
    BEAUTY_LOG(ANDROID_LOG_ERROR, "[%s] ### Beauty error tslBeautyInit #### %d\n", "init", ret);
    return -1;
  }
  const TSLBeautyVersionInfo* version = tslBeautyGetVersion();
  BEAUTY_LOG(ANDROID_LOG_INFO, "[%s] Lib version: %s, Lib Build Date: %s, Algo Cfg version: %d", "init",
             version->pVersion, version->pBuildDate, version->nCfgVersion);
  BEAUTY_LOG(ANDROID_LOG_INFO, "[%s] pConfigPath = %s, openid = %d", "init", path.c_str(), open_id);
  // Set only once the engine has accepted the mode, so that tslBeautyExit is not called for a mode
  // this object failed to get.
  m_bInited = 1;
  BEAUTY_LOG(ANDROID_LOG_DEBUG, "[%s] X init ret %d Mode %d", "init", 0, m_nMode);
  return 0;
}

int BeautyImpl::uninit() {
  BEAUTY_LOG(ANDROID_LOG_DEBUG, "[%s]  E Mode %d ", "uninit", m_nMode);
  // Without this test an uninit on an object that was never started could end the mode held by
  // another object.
  if (m_bInited != 0) {
    tslBeautyExit(m_nMode);
    // The engine is released: later calls must not reach it.
    m_bInited = 0;
  }
  BEAUTY_LOG(ANDROID_LOG_DEBUG, "[%s]  X Mode %d ", "uninit", m_nMode);
  return 0;
}

// Checks the host's records, translates them into two engine records, runs the engine and reports
// any failure as -1. Only the plane pointers are copied, not the pixels, so the engine works
// directly on the host's buffers, which must stay valid during the call.
int BeautyImpl::beauty(BeautyOneData* input, BeautyOneData* output) {
  if (m_bInited == 0) {
    BEAUTY_LOG(ANDROID_LOG_ERROR, "[%s] beauty not inited! %s mode", "beauty", m_nMode == 1 ? "still" : "live");
    return -1;
  }
  // The engine writes a frame of the input's size into the output planes:
  // an output record narrower or shorter than the input cannot hold it.
  if (input == nullptr || output == nullptr || output->nWidth < input->nWidth ||
      output->nHeight < input->nHeight) {
    BEAUTY_LOG(ANDROID_LOG_ERROR, "[%s] ###tslProcessImage failed ret %d", "beauty", -1);
    return -1;
  }
  // Large records: on the heap, zero-filled.
  std::unique_ptr<TSLBeautyFrame> in_rec(new (std::nothrow) TSLBeautyFrame());
  std::unique_ptr<TSLBeautyFrame> out_rec(new (std::nothrow) TSLBeautyFrame());
  if (!in_rec || !out_rec) {
    BEAUTY_LOG(ANDROID_LOG_ERROR, "[%s] ###tslProcessImage failed ret %d", "beauty", -1);
    return -1;
  }
  TSLBeautyFrame& in = *in_rec;
  TSLBeautyFrame& out = *out_rec;
  // Only mode 1 sets the flag, to -1; every other mode leaves it 0.
  const int still = m_nMode == 1 ? -1 : 0;
  // The output record takes the input's format and size even when the host's output is larger. A
  // 1920x1080 input with a 2048x1200 output is described to the engine as 1920x1080 on both sides,
  // with the output planes keeping their own strides.
  in.nFormat = out.nFormat = input->nFormat;
  in.nWidth = out.nWidth = input->nWidth;
  in.nHeight = out.nHeight = input->nHeight;
  if (input->nFormat == 0 || input->nFormat == 1) {
    // Each plane with its own stride: a chroma plane may be pitched apart
    // from its luma.
    in.pYBuf = input->pPlane[0];
    in.pChromaBuf = input->pPlane[1];
    in.nYStride = input->nStride[0];
    in.nChromaStride = input->nStride[1];
    out.pYBuf = output->pPlane[0];
    out.pChromaBuf = output->pPlane[1];
    out.nYStride = output->nStride[0];
    out.nChromaStride = output->nStride[1];
  }
  in.nStillFlag = out.nStillFlag = still;
  // Levels, rotation and faces go into the input record alone; the output record only says where
  // and how to write.
  in.nSmoothLevel = input->nSmoothLevel;
  in.nBrightLevel = input->nBrightLevel;
  in.nRuddyLevel = input->nRuddyLevel;
  in.nWhiteLevel = input->nWhiteLevel;
  in.nExtraParam = input->nExtraParam;
  in.nRotation = input->nRotation;
  BEAUTY_LOG(ANDROID_LOG_DEBUG,
             "[%s] beauty params nRotation %d, nBrightLevel %d nSmoothLevel %d nWhiteLevel %d nRuddyLevel %d",
             "beauty", input->nRotation, input->nBrightLevel, input->nSmoothLevel, input->nWhiteLevel,
             input->nRuddyLevel);
  LogFrame("input", in);
  if (input->nFaceNum > 0) {
    // The record holds ten rectangles; a larger count is cut to them.
    const int faces = std::min(input->nFaceNum, static_cast<int>(BeautyOneData::kMaxFaces));
    in.nFaceNum = faces;
    BEAUTY_LOG(ANDROID_LOG_DEBUG, "[%s] face num %d", "beauty", faces);
    // Each rectangle is copied and then logged with its centre, halves cut off: left 100 and right
    // 301 give x = 401 / 2 = 200.
    for (int i = 0; i < faces; ++i) {
      const TSLFaceRect& r = input->stFaceRect[i];
      in.stFaceRect[i] = r;
      BEAUTY_LOG(ANDROID_LOG_DEBUG, "[%s] face[%d] left %d top %d right %d bottom %d", "beauty", i, r.left, r.top,
                 r.right, r.bottom);
      // Sums in 64 bits: the host's rectangle may hold any 32-bit values.
      BEAUTY_LOG(ANDROID_LOG_DEBUG, "[%s] center Point x:%d y:%d", "beauty",
                 static_cast<int>((int64_t{r.left} + r.right) / 2), static_cast<int>((int64_t{r.top} + r.bottom) / 2));
    }
  }
  // Has to come before the engine call: if the host passes the same planes for input and output, a
  // later dump would show the processed picture.
  if (m_nDumpEnable != 0) dump_plane(input, 0);
  timeval before, after;
  gettimeofday(&before, nullptr);
  const int ret = tslBeautyProcess(m_nMode, &in, &out, nullptr);
  if (ret != 0) {
    BEAUTY_LOG(ANDROID_LOG_ERROR, "[%s] ###tslProcessImage failed ret %d", "beauty", ret);
    return -1;
  }
  gettimeofday(&after, nullptr);
  // Whole seconds and microseconds are joined before the division, so fractions survive: from 5 s
  // 999000 us to 6 s 4000 us is 1000000 + 4000 - 999000 = 5000 us, logged as 5 ms.
  const float us = static_cast<float>((after.tv_sec - before.tv_sec) * 1000000L + after.tv_usec - before.tv_usec);
  BEAUTY_LOG(ANDROID_LOG_DEBUG, "[%s] tsl beauty algo used %f ms", "beauty", static_cast<double>(us / 1000.0f));
  LogFrame("output", out);
  // Stands after the second clock reading, so writing the file does not count as engine time.
  if (m_nDumpEnable != 0) dump_plane(output, 1);
  if (m_LogEnable != 0) BEAUTY_LOG(ANDROID_LOG_DEBUG, "[%s] X beauty Mode %d", "beauty", m_nMode);
  return 0;
}

// isOutput only picks the word in the file name; size, camera id and planes come from the record
// itself.
void BeautyImpl::dump_plane(BeautyOneData* data, int isOutput) {
  if (data == nullptr) return;
  timespec now = {};
  clock_gettime(CLOCK_MONOTONIC, &now);
  // Monotonic time in milliseconds, not a date: 12 s and 345678901 ns give 12345, written as
  // 0000012345. Should the full name already exist, CreatePrivate refuses it and nothing is
  // written.
  const unsigned long ms = static_cast<unsigned long>((now.tv_sec * 1000000000LL + now.tv_nsec) / 1000000LL);
  const std::string root = camhal::DeviceRoot();
  char name[512];
  const int n = std::snprintf(name, sizeof name, "%s/data/vendor/camera/%010lu_beauty_%s_cameraid_%d_mode_%d_%04dx%04d.yuv",
                              root.c_str(), ms, isOutput == 0 ? "input" : "output", data->nCameraId, m_nMode,
                              data->nWidth, data->nHeight);
  // snprintf returns the length it needed, without the ending zero: 511 characters still fit into
  // name, 512 do not.
  if (n < 0 || n >= static_cast<int>(sizeof name)) return;  // a cut name would name another file
  beauty_dump::WritePlanes(*data, name, ImplPlaneLine);
}

// Milliseconds from start until now with the fraction kept; a null start gives 0.
float BeautyImpl::elapsed(const timeval* start) {
  if (start == nullptr) return 0.0f;
  timeval now;
  gettimeofday(&now, nullptr);
  return static_cast<float>((now.tv_sec - start->tv_sec) * 1000000L + now.tv_usec - start->tv_usec) / 1000.0f;
}
