// The native methods of com.tsl.sdk.TslMosaicNative: one capture per process
// under a five-state machine, the frame buffer, the per-run values and the
// conversion of the pxPano layer's outputs into what Java receives.
//
// The capture is the process's one: it belongs to the object that allocated
// it until that object frees it (or is collected), and every other object's
// calls are refused. One native lock covers all of the state, so calls from
// several threads never overlap, whatever object they come through.
#include <jni.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <new>

#include "panorama/pano_interface.h"
#include "platform/android/log.h"

namespace {

const char kTag[] = "TSL_JNI";
const int BUILD_TIME = 202101061;
const char kVersion[] = "1.0.15.0";

enum {
  NOT_INIT_STATUS = 1,
  IDLE_STATUS = 2,
  PROCESSING_STATUS = 3,
  CREATE_MOSAIC_STATUS = 4,
  GENERATED_MOSAIC_STATUS = 5,
};

std::mutex g_state_lock;
jweak g_owner = nullptr;  // the object the capture belongs to, null in state 1

int mosaic_status = NOT_INIT_STATUS;
pxVoid* pPanoHandle = nullptr;
int nWidth = 0;
int nHeight = 0;
pxUInt8* m_pData = nullptr;
size_t m_nDataBytes = 0;
pxPanoInitParam initParam;
pxImageInfo srcImgInfo;
pxImageInfo smallResultImage;
pxImageInfo smallResultMask;
pxRect rcUpdateSmallImage;
pxImageInfo fullResultImage;
pxPoint ptOutputOffset;
pxInt32 s32Direction = 0;
pxInt32 s32Progress = 0;
int frame_number = 0;
float init_ptOutputOffset_y = 0.0f;
bool isCreatingMosaic = false;
int thumbnailH = -1;
bool is_thumb_nail_reverse = false;
float gTRS[11];

#define LOGI(...) __android_log_print(ANDROID_LOG_INFO, kTag, __VA_ARGS__)
// Lines the Android log discards.
#define LOGS(...) __android_log_print(ANDROID_LOG_SILENT, kTag, __VA_ARGS__)

void LogState() { LOGI("mosaic_status: %d ", mosaic_status); }

// The result records point into the live engine's canvas and preview and
// into the frame buffer: emptied whenever the engine or the buffer goes
// away, so that no later call reads what was released.
void ForgetResults() {
  std::memset(&smallResultImage, 0, sizeof smallResultImage);
  std::memset(&smallResultMask, 0, sizeof smallResultMask);
  std::memset(&fullResultImage, 0, sizeof fullResultImage);
}

// A native method's hold on the capture: the receiver's monitor when the
// method takes it, then the native lock. owned() is false when the capture
// belongs to another live object; a capture whose object was collected
// passes to the caller.
class Call {
 public:
  Call(JNIEnv* env, jobject thiz, bool monitor) : env_(env), thiz_(thiz), monitor_(monitor) {
    if (monitor_) env_->MonitorEnter(thiz_);
    g_state_lock.lock();
  }
  ~Call() {
    g_state_lock.unlock();
    if (monitor_) env_->MonitorExit(thiz_);
  }
  Call(const Call&) = delete;
  Call& operator=(const Call&) = delete;

  bool owned() {
    if (g_owner == nullptr || env_->IsSameObject(g_owner, thiz_)) return true;
    if (!env_->IsSameObject(g_owner, nullptr)) {
      LOGI(" capture belongs to another TslMosaicNative object");
      return false;
    }
    env_->DeleteWeakGlobalRef(g_owner);
    g_owner = env_->NewWeakGlobalRef(thiz_);
    return true;
  }
  void TakeOwnership() {
    if (g_owner == nullptr) g_owner = env_->NewWeakGlobalRef(thiz_);
  }
  void DropOwnership() {
    if (g_owner != nullptr) env_->DeleteWeakGlobalRef(g_owner);
    g_owner = nullptr;
  }

 private:
  JNIEnv* env_;
  jobject thiz_;
  bool monitor_;
};

// Bytes an NV21 frame record of width w, height h and pitch p reads from its
// buffer (chroma right after p x h luma bytes): the last luma row ends at
// (h - 1) p + w, the last chroma row at p h + (h / 2 - 1) p + w.
size_t FrameReach(int w, int h, int p) {
  const size_t luma = static_cast<size_t>(h - 1) * p + w;
  const size_t chroma = h >= 2 ? static_cast<size_t>(p) * h + static_cast<size_t>(h / 2 - 1) * p + w : 0;
  return std::max(luma, chroma);
}

void loadNV21File(pxImageInfo* info, pxUInt8* data, int width, int height, int rowStride) {
  info->enImageType = PX_IMAGE_TYPE_NV21;
  info->s32Width = width;
  info->s32Height = height;
  info->pau8Plane[0] = data;
  info->pau8Plane[1] = data + static_cast<ptrdiff_t>(rowStride) * height;
  info->pau8Plane[2] = info->pau8Plane[3] = nullptr;
  info->as32Pitch[0] = info->as32Pitch[1] = rowStride;
  info->as32Pitch[2] = info->as32Pitch[3] = 0;
}

// NV21 rows of an image record, pitch dropped, then w and h big-endian.
jbyteArray MosaicArray(JNIEnv* env, const pxImageInfo& img) {
  const int w = img.s32Width, h = img.s32Height, p = img.as32Pitch[0];
  const int64_t area = int64_t{w} * h;
  if (w <= 0 || h <= 0 || area > INT32_MAX / 2) return nullptr;
  const int body = static_cast<int>(static_cast<double>(area) * 1.5);
  jbyteArray out = env->NewByteArray(body + 8);
  if (out == nullptr) return nullptr;
  for (int y = 0; y < h; ++y)
    env->SetByteArrayRegion(out, y * w, w,
                            reinterpret_cast<const jbyte*>(img.pau8Plane[0] + static_cast<ptrdiff_t>(y) * p));
  for (int y = 0; y < h / 2; ++y)
    env->SetByteArrayRegion(out, w * h + y * w, w,
                            reinterpret_cast<const jbyte*>(img.pau8Plane[1] + static_cast<ptrdiff_t>(y) * p));
  const uint32_t uw = static_cast<uint32_t>(w), uh = static_cast<uint32_t>(h);
  const jbyte trailer[8] = {jbyte(uw >> 24), jbyte(uw >> 16), jbyte(uw >> 8), jbyte(uw),
                            jbyte(uh >> 24), jbyte(uh >> 16), jbyte(uh >> 8), jbyte(uh)};
  env->SetByteArrayRegion(out, body, 8, trailer);
  return out;
}

void Recreate() {
  LOGS("pxPanoDeInit");
  pxPanoDeInit(&pPanoHandle);
  ForgetResults();
  initParam.s32Direction = s32Direction;
  s32Progress = 0;
  LOGS("pxPanoInit");
  pxPanoInit(&pPanoHandle, &initParam);
}

pxInt32 Process(pxPanostate state, RotateData rotation) {
  pxInt32 d = s32Direction;
  return pxPanoProcess(pPanoHandle, &srcImgInfo, &srcImgInfo, state, &smallResultImage,
                       &smallResultMask, &rcUpdateSmallImage, &fullResultImage, &ptOutputOffset,
                       &d, &s32Progress, &rotation);
}

}  // namespace

extern "C" {

JNIEXPORT void JNICALL Java_com_tsl_sdk_TslMosaicNative_tslAllocateMosaicMemory(JNIEnv* env, jobject thiz,
                                                                               jint width, jint height) {
  LOGI("tslAllocateMosaicMemory  width:%d height:%d BUILD_TIME:%d VERSION %s\n", width, height,
       BUILD_TIME, kVersion);
  Call call(env, thiz, true);
  LogState();
  if (!call.owned()) {
    // refused: another object's capture
  } else if (mosaic_status != NOT_INIT_STATUS) {
    LOGI(" already inited memory");
  } else {
    const int64_t bytes = int64_t{width} * height * 3 / 2;
    if (width <= 0 || height <= 0 || bytes > INT32_MAX) {
      LOGI(" invalid mosaic size width:%d height:%d", width, height);
    } else if ((m_pData = new (std::nothrow) pxUInt8[static_cast<size_t>(bytes)]) == nullptr) {
      LOGI(" cannot allocate the frame buffer of %d bytes", static_cast<int>(bytes));
    } else {
      m_nDataBytes = static_cast<size_t>(bytes);
      // The buffer starts as a black frame (luma 0, chroma 128), the
      // canvas's black: a mosaic created before any frame of this capture
      // holds nothing but that.
      const size_t luma = static_cast<size_t>(width) * height;
      std::memset(m_pData, 0, luma);
      std::memset(m_pData + luma, 128, m_nDataBytes - luma);
      nWidth = width;
      nHeight = height;
      loadNV21File(&srcImgInfo, m_pData, width, height, width);
      std::memset(&initParam, 0, sizeof initParam);
      initParam.s32Direction = 3;
      initParam.u32SrcSmallImageFormat = PX_IMAGE_TYPE_NV21;
      initParam.s32SrcSmallImageWidth = width;
      initParam.s32SrcSmallImageHeight = height;
      initParam.u32SrcFullImageFormat = PX_IMAGE_TYPE_NV21;
      initParam.s32SrcFullImageWidth = width;
      initParam.s32SrcFullImageHeight = height;
      initParam.s32FullResultLength = 50000;
      initParam.u32ThumbnailFormat = PX_IMAGE_TYPE_NV21;
      initParam.s32ThumbnailResultWidthH = width / 8;
      initParam.s32ThumbnailResultHeightH = height / 8;
      initParam.s32ThumbnailResultWidthV = width / 8;
      initParam.s32ThumbnailResultHeightV = height / 8;
      initParam.s32SensorOrientation = 0;
      s32Direction = 3;
      s32Progress = 0;
      LOGS("pxPanoInit");
      if (pxPanoInit(&pPanoHandle, &initParam) != PX_PANO_OK || pPanoHandle == nullptr) {
        // A size the engine cannot stitch (too small for a preview, odd):
        // nothing of the capture is kept.
        LOGI(" invalid mosaic size width:%d height:%d", width, height);
        pxPanoDeInit(&pPanoHandle);
        delete[] m_pData;
        m_pData = nullptr;
        m_nDataBytes = 0;
      } else {
        call.TakeOwnership();
        mosaic_status = IDLE_STATUS;
        LOGI("tslAllocateMosaicMemory end \n");
      }
    }
  }
}

JNIEXPORT void JNICALL Java_com_tsl_sdk_TslMosaicNative_tslFreeMosaicMemory(JNIEnv* env, jobject thiz) {
  LOGI("tslFreeMosaicMemory start  BUILD_TIME:%d VERSION %s\n", BUILD_TIME, kVersion);
  {
    Call call(env, thiz, true);
    LogState();
    if (!call.owned()) return;
    pxPanoDeInit(&pPanoHandle);
    ForgetResults();
    delete[] m_pData;
    m_pData = nullptr;
    m_nDataBytes = 0;
    call.DropOwnership();
    mosaic_status = NOT_INIT_STATUS;
  }
  LOGI("tslFreeMosaicMemory end \n");
}

JNIEXPORT jfloatArray JNICALL Java_com_tsl_sdk_TslMosaicNative_tslSetSourceImage(
    JNIEnv* env, jobject thiz, jbyteArray photo_data, jint rowStride, jfloat yaw, jfloat pitch,
    jfloat roll) {
  LOGI("tslSetSourceImage start \n");
  LOGS(" yaw:%f pitch:%f roll:%f\n", static_cast<double>(yaw), static_cast<double>(pitch),
       static_cast<double>(roll));
  Call call(env, thiz, true);
  LogState();
  if (!call.owned()) return nullptr;
  if (mosaic_status != IDLE_STATUS && mosaic_status != PROCESSING_STATUS) {
    LOGI(" not in idle or process status");
    return nullptr;
  }
  if (isCreatingMosaic) {
    gTRS[0] = gTRS[4] = gTRS[8] = 1.0f;
    gTRS[1] = gTRS[3] = gTRS[6] = gTRS[7] = 0.0f;
    gTRS[9] = static_cast<float>(frame_number);
    gTRS[10] = 0.0f;
  } else {
    // The frame copy takes rowStride x 1.5 x height bytes into a buffer of
    // width x 1.5 x height, and at least every byte the frame record reads
    // (with a stride below the width its last rows reach past that): the
    // array and the stride are checked first, so that the frame holds only
    // bytes of this array.
    const size_t need = rowStride > 0 ? std::max(static_cast<size_t>(static_cast<double>(rowStride) * 1.5 *
                                                                     static_cast<double>(nHeight)),
                                                 FrameReach(nWidth, nHeight, rowStride))
                                      : 0;
    if (photo_data == nullptr || rowStride <= 0 || rowStride > nWidth || need > m_nDataBytes ||
        static_cast<size_t>(env->GetArrayLength(photo_data)) < need) {
      LOGI(" invalid source image: rowStride:%d length:%d", rowStride,
           photo_data ? static_cast<int>(env->GetArrayLength(photo_data)) : -1);
      return nullptr;
    }
    jbyte* bytes = env->GetByteArrayElements(photo_data, nullptr);
    if (bytes == nullptr) {
      LOGI(" cannot read the source image");
      return nullptr;
    }
    std::memcpy(m_pData, bytes, need);
    env->ReleaseByteArrayElements(photo_data, bytes, 0);
    loadNV21File(&srcImgInfo, m_pData, nWidth, nHeight, rowStride);
    LOGS("tslSetSourceImage s32Direction = %d", s32Direction);
    const pxInt32 res = Process(PX_PANO_STATE_ATTATCH, RotateData{yaw, pitch, roll});
    LOGI("Java_com_tsl_sdk_TslMosaicNative_tslSetSourceImage: %d, %d, %d", ptOutputOffset.s32X,
         ptOutputOffset.s32Y, s32Progress);
    if (frame_number == 0) init_ptOutputOffset_y = static_cast<float>(ptOutputOffset.s32Y);
    frame_number += 1;
    const pxInt32 code = is_thumb_nail_reverse ? 0x2008 : res;
    LOGI("frame_number: %d, %d", frame_number, code);
    gTRS[0] = gTRS[4] = gTRS[8] = 1.0f;
    gTRS[1] = gTRS[3] = gTRS[6] = gTRS[7] = 0.0f;
    gTRS[2] = static_cast<float>(ptOutputOffset.s32X) * 0.25f;
    gTRS[5] = init_ptOutputOffset_y - static_cast<float>(ptOutputOffset.s32Y);
    gTRS[9] = static_cast<float>(frame_number);
    gTRS[10] = static_cast<float>(code);
  }
  jfloatArray out = env->NewFloatArray(11);
  if (out != nullptr) env->SetFloatArrayRegion(out, 0, 11, gTRS);
  mosaic_status = PROCESSING_STATUS;
  LOGI("tslSetSourceImage end \n");
  return out;
}

JNIEXPORT void JNICALL Java_com_tsl_sdk_TslMosaicNative_tslSetBlendingType(JNIEnv*, jobject, jint) {}

JNIEXPORT void JNICALL Java_com_tsl_sdk_TslMosaicNative_tslSetStripType(JNIEnv*, jobject, jint) {}

JNIEXPORT void JNICALL Java_com_tsl_sdk_TslMosaicNative_tslSetDirection(JNIEnv* env, jobject thiz,
                                                                       jint direction) {
  LOGI("tslSetDirection start direction: %d BUILD_TIME:%d VERSION %s\n", direction, BUILD_TIME, kVersion);
  Call call(env, thiz, true);
  LogState();
  if (!call.owned()) return;
  if (mosaic_status == IDLE_STATUS) {
    frame_number = 0;
    s32Direction = direction != 0 ? 2 : 3;
    Recreate();
    LOGI("tslSetDirection end s32Direction:%d \n", s32Direction);
  } else {
    LOGI(" not in idle  status, cannot setDirection");
  }
}

JNIEXPORT void JNICALL Java_com_tsl_sdk_TslMosaicNative_tslReset(JNIEnv* env, jobject thiz) {
  LOGI("tslReset start BUILD_TIME:%d VERSION %s\n", BUILD_TIME, kVersion);
  Call call(env, thiz, true);
  LogState();
  if (!call.owned()) return;
  if (mosaic_status == NOT_INIT_STATUS) {
    LOGI(" not in inited status");
  } else {
    frame_number = 0;
    isCreatingMosaic = false;
    is_thumb_nail_reverse = false;
    thumbnailH = -1;
    Recreate();
    mosaic_status = IDLE_STATUS;
    LOGI("tslReset end \n");
  }
}

// No progress is computed: always 0.
JNIEXPORT jint JNICALL Java_com_tsl_sdk_TslMosaicNative_tslReportProgress(JNIEnv*, jobject, jboolean,
                                                                         jboolean) {
  return 0;
}

JNIEXPORT jint JNICALL Java_com_tsl_sdk_TslMosaicNative_tslCreateMosaic(JNIEnv* env, jobject thiz,
                                                                       jboolean) {
  LOGI("tslCreateMosaic start BUILD_TIME:%d VERSION %s\n", BUILD_TIME, kVersion);
  Call call(env, thiz, true);
  LogState();
  if (!call.owned()) return -1;
  if (mosaic_status != PROCESSING_STATUS) {
    LOGI(" not in processing status");
    return -1;
  }
  isCreatingMosaic = true;
  Process(PX_PANO_STATE_FINISH, RotateData{0, 0, 0});
  LOGI("Java_com_tsl_sdk_TslMosaicNative_tslCreateMosaic: %d, %d, %d", ptOutputOffset.s32X,
       ptOutputOffset.s32Y, s32Progress);
  mosaic_status = CREATE_MOSAIC_STATUS;
  LOGI("tslCreateMosaic end \n");
  return 0;
}

// No packed-pixel mosaic is built: always null.
JNIEXPORT jintArray JNICALL Java_com_tsl_sdk_TslMosaicNative_tslGetFinalMosaic(JNIEnv*, jobject) {
  LOGI("tslGetFinalMosaic \n");
  return nullptr;
}

JNIEXPORT jbyteArray JNICALL Java_com_tsl_sdk_TslMosaicNative_tslGetFinalMosaicNV21(JNIEnv* env,
                                                                                   jobject thiz) {
  LOGI("tslGetFinalMosaicNV21 start  BUILD_TIME:%d VERSION %s\n", BUILD_TIME, kVersion);
  Call call(env, thiz, true);
  if (!call.owned()) return nullptr;
  if (mosaic_status != CREATE_MOSAIC_STATUS) {
    LOGI(" not in CREATE_MOSAIC_STATUS status");
    return nullptr;
  }
  const int w = fullResultImage.s32Width, h = fullResultImage.s32Height;
  LOGS("MosBytes: %d, W = %d, H = %d, stride = %d", w * h, w, h, fullResultImage.as32Pitch[0]);
  jbyteArray out = MosaicArray(env, fullResultImage);
  if (out != nullptr) {
    mosaic_status = GENERATED_MOSAIC_STATUS;
    LOGI("tslGetFinalMosaicNV21 end  \n");
  }
  return out;
}

JNIEXPORT jbyteArray JNICALL Java_com_tsl_sdk_TslMosaicNative_getThumbnailMosaicNV21(JNIEnv* env,
                                                                                    jobject thiz) {
  LOGI("getThumbnailMosaicNV21 start  \n");
  // No monitor; the preview record and the reverse flag are shared with the
  // methods that attach, create, reset and free: read under the native lock.
  Call call(env, thiz, false);
  if (!call.owned()) return nullptr;
  const int w = smallResultImage.s32Width, h = smallResultImage.s32Height;
  LOGS("MosBytes Thumbnail: %d, W = %d, H = %d, stride = %d", w * h, w, h,
       smallResultImage.as32Pitch[0]);
  jbyteArray out = nullptr;
  if (w > 0 && h > 0) {
    if (thumbnailH == -1) {
      LOGS("MosBytes Thumbnail:  first %d", h);
      thumbnailH = h;
    } else if (thumbnailH > h + 20) {
      is_thumb_nail_reverse = true;
    }
    out = MosaicArray(env, smallResultImage);
    LOGI("getThumbnailMosaicNV21 end \n");
  }
  return out;
}

}  // extern "C"
