// The C interface between the native methods and the engine handle: creation
// parameters from frame and thumbnail sizes, one frame per call with the
// covered canvas, a packed preview and its mask region as outputs, the final
// crop, and NV21 nearest-neighbour reductions.
#pragma once

#include "panorama/pano_handle.h"
#include "panorama/pano_types.h"

typedef struct __tagPanoInitParam {
  pxUInt8* pu8Buffer;
  pxInt32 s32BufferLen;
  pxInt32 s32Direction;  // 0 left to right, 1 right to left, 2 top to bottom, 3 bottom to top
  pxUInt32 u32SrcSmallImageFormat;
  pxInt32 s32SrcSmallImageWidth;  // only the aspect ratio is used
  pxInt32 s32SrcSmallImageHeight;
  pxUInt32 u32SrcFullImageFormat;
  pxInt32 s32SrcFullImageWidth;  // size of the frames that will be attached
  pxInt32 s32SrcFullImageHeight;
  pxInt32 s32FullResultLength;
  pxUInt32 u32ThumbnailFormat;
  pxInt32 s32ThumbnailResultWidthH;  // horizontal pans
  pxInt32 s32ThumbnailResultHeightH;
  pxInt32 s32ThumbnailResultWidthV;  // vertical pans
  pxInt32 s32ThumbnailResultHeightV;
  pxInt32 s32SensorOrientation;
} pxPanoInitParam;

typedef enum __tagPanoState {
  PX_PANO_STATE_ATTATCH = 0,
  PX_PANO_STATE_BLEND = 1,   // behaves as an attach
  PX_PANO_STATE_FINISH = 2,  // attach, then crop the mosaic
} pxPanostate;

// Creates the engine into *ppPanoHandle (null when creation failed) and the
// preview buffer. 0x1001 for a direction outside 0..3 and 0x1008 for sizes
// that give no preview or canvas (nothing created, *ppPanoHandle untouched),
// 0x1009 when the preview buffer cannot be had (nothing kept, handle null);
// otherwise 0 whatever the engine's creation returned. The layer holds one
// engine: one that an earlier call created and no pxPanoDeInit released is
// released first, and its handle is refused from then on.
pxInt32 pxPanoInit(pxVoid** ppPanoHandle, pxPanoInitParam* pInitParam);
// Releases the engine and both buffers; clears *ppPanoHandle; 0. A handle
// the layer released already is only cleared.
pxInt32 pxPanoDeInit(pxVoid** ppPanoHandle);
// One frame (taken from pFullSrcImage). The engine's result, its warning
// bits in place of 0, 0x100D for a missing argument or a handle that is not
// the live engine's, 0x1008 for a frame of another size than the engine's
// and 0x1009 without the packing buffer (nothing blended, nothing written).
pxInt32 pxPanoProcess(pxVoid* pPanoHandle, pxImageInfo* pSmallSrcImage, pxImageInfo* pFullSrcImage,
                      pxPanostate panoState, pxImageInfo* pSmallResultImage,
                      pxImageInfo* pSmallResultMask, pxRect* prcUpdateSmallImage,
                      pxImageInfo* pFullResultImage, pxPoint* pptOutputOffset,
                      pxInt32* ps32Direction, pxInt32* ps32Progress, RotateData* rotation);
pxInt32 pxPanoPreviewOneFrame(const pxImageInfo* pSrc, pxImageInfo* pDst,
                              const pxPanoInitParam* pInitParam, pxUInt8* pu8Buf,
                              pxUInt32 u32BufLength);
void YUV420spDownsample2small(pxUInt8* dst, pxUInt8* src, int srcWidth, int srcHeight,
                              int dstWidth, int dstHeight);
void YUV420spDownsample2small_V2(pxUInt8* yDst, int yDstStrd, pxUInt8* uvDst, int uvDstStrd,
                                 int dstWidth, int dstHeight, pxUInt8* ySrc, int ySrcStrd,
                                 pxUInt8* uvSrc, int uvSrcStrd, int srcWidth, int srcHeight);
