// The face-beauty plug-in as the host binds it: the frame record the host
// fills (exported by the plug-in library with its constructor), the factory
// of a new object per use and the virtual operations in slot order.
#pragma once

#include <cstddef>
#include <cstdint>

struct TSLFaceRect {
  int32_t left;
  int32_t top;
  int32_t right;
  int32_t bottom;
};

// Frame record shared with the host. Formats 0 and 1: a Y plane and one
// interleaved chroma plane of half height; others: planar, chroma planes of
// half width and height. The constructor sets the beauty levels to 50 and
// every other byte to 0.
class BeautyOneData {
 public:
  BeautyOneData();
  ~BeautyOneData();
  // nDataLen bytes from plane 0 into path.
  void dump(const char* path);
  // The planes row by row (nPlaneCount of them) into path.
  void dump_plane(const char* path);

  int32_t nCameraId;
  int32_t nReserved0;
  int32_t nFormat;
  int32_t nWidth;
  int32_t nHeight;
  int32_t nReserved1;
  int32_t nDataLen;
  int32_t nReserved2;
  unsigned char* pPlane[3];
  int32_t nStride[3];
  int32_t nReserved3[7];
  int32_t nPlaneCount;
  int32_t nReserved4[2];
  int32_t nSmoothLevel;
  int32_t nBrightLevel;
  int32_t nRuddyLevel;
  int32_t nWhiteLevel;
  int32_t nReserved5[2];
  int32_t nExtraParam;
  int32_t nRotation;
  int32_t nFaceNum;  // at most kMaxFaces
  TSLFaceRect stFaceRect[10];

  static constexpr int kMaxFaces = 10;
};

class IBeautyImpl {
 public:
  // mode 0: live (preview); 1: still.
  static IBeautyImpl* createInstance(int mode);
  virtual ~IBeautyImpl() {}
  virtual void destoryInstance() = 0;
  virtual int init() = 0;
  virtual int uninit() = 0;
  virtual int beauty(BeautyOneData* input, BeautyOneData* output) = 0;
};

namespace camhal {
constexpr char kBeautyFactory[] = "_ZN11IBeautyImpl14createInstanceEi";
constexpr char kBeautyDataConstructor[] = "_ZN13BeautyOneDataC1Ev";
constexpr char kBeautyDataDestructor[] = "_ZN13BeautyOneDataD1Ev";
}  // namespace camhal

static_assert(sizeof(TSLFaceRect) == 16, "TSLFaceRect is 16 bytes");
#if defined(__LP64__)
static_assert(sizeof(BeautyOneData) == 304, "BeautyOneData layout");
static_assert(offsetof(BeautyOneData, nFormat) == 8 && offsetof(BeautyOneData, nWidth) == 12 &&
                  offsetof(BeautyOneData, nHeight) == 16 && offsetof(BeautyOneData, nDataLen) == 24 &&
                  offsetof(BeautyOneData, pPlane) == 32 && offsetof(BeautyOneData, nStride) == 56 &&
                  offsetof(BeautyOneData, nPlaneCount) == 96 && offsetof(BeautyOneData, nSmoothLevel) == 108 &&
                  offsetof(BeautyOneData, nBrightLevel) == 112 && offsetof(BeautyOneData, nRuddyLevel) == 116 &&
                  offsetof(BeautyOneData, nWhiteLevel) == 120 && offsetof(BeautyOneData, nExtraParam) == 132 &&
                  offsetof(BeautyOneData, nRotation) == 136 && offsetof(BeautyOneData, nFaceNum) == 140 &&
                  offsetof(BeautyOneData, stFaceRect) == 144,
              "BeautyOneData offsets");
#endif
