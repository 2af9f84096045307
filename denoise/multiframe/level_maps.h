// Helpers of the filter's level operations: the direction maps that travel
// from the coarsest pyramid level to the finest, debug dumps of band
// images, and the release of working images.
#pragma once

#include <climits>
#include <cstdio>
#include <cstring>

#include "denoise/multiframe/wavelet_pyramid.h"
#include "imaging/images/images.h"
#include "imaging/images/multi_channel_image.h"
#include "imaging/memory/mem_pool.h"
#include "imaging/pyramid/gaussian_pyramid_opt2.h"

namespace fuse_mf {

// Hands the image's buffer back to the pool; sizes and capacity become 0.
template <class Image>
inline void Release(Image& img) {
  img = Image();
}

// A frame's buffer back to the pool; sizes and capacity become 0.
inline void Release(CYUV420Image& frame) {
  if (frame.m_pBuffer != nullptr) MemPool::Deallocate(frame.m_pBuffer);
  frame.m_pBuffer = frame.m_pY = frame.m_pUV = nullptr;
  frame.m_nWidth = frame.m_nHeight = frame.m_nCapacity = 0;
}

// Combine threshold of a temporal level from its largest Y noise and the
// key's coefficient (sixteenths): at least 1. The product is formed in 64
// bits (noise levels reach 2147483647 with the largest noise keys) and the
// threshold saturates at INT_MAX.
inline int CombineThreshold(int noise, int coef) {
  const long long p = static_cast<long long>(noise) * coef;
  if (p <= 7) return 1;
  const long long t = (p + 8) >> 4;
  return t > INT_MAX ? INT_MAX : static_cast<int>(t);
}

// Fusion weights of the coarser level enlarged by 2 into the finer level's
// map (its buffer reused when large enough); the coarser map is released.
// An empty coarser map leaves the finer one empty, for the fusion to start
// afresh.
inline bool CarryWeights(CImageDataArray<unsigned char>* coarse,
                         CImageDataArray<unsigned char>* fine) {
  const int w = coarse->m_nWidth, h = coarse->m_nHeight, c = coarse->m_nChannels;
  if (w <= 0 || h <= 0 || c <= 0 || coarse->m_pData == nullptr) {
    Release(*coarse);
    return fine->SetSize(0, 0, 0);
  }
  if (!fine->SetSize(2 * w, 2 * h, c)) return false;
  CGaussianPyramidOpt2 scaler;
  if (!scaler.UpScaleByteImage2(coarse->m_pData, fine->m_pData, w, h, c, false)) return false;
  Release(*coarse);
  return true;
}

// Makes the nine-entry fusion window symmetric about entry winW: entries
// winW + 1 .. 2 winW copy entries winW - 1 .. 0; the rest keep their values.
inline void MirrorFusionMask(int* mask, int winW) {
  if (winW < 1 || winW > 4) return;
  for (int k = 1; k <= winW; ++k) mask[winW + k] = mask[winW - k];
}

// The coarsest level's map: w x h, zeroed.
inline bool StartDirMap(CGrayImage* map, int w, int h) {
  if (!map->Create(w, h)) return false;
  std::memset(map->m_pData, 0, (size_t)w * h);
  return true;
}

// A finer level's map at twice the coarser one's size, each byte
// replicated over a 2x2 block; the coarser map is released.
inline bool CarryDirMap(CWaveletPyramid* w, CGrayImage* coarse, CGrayImage* fine) {
  const int cw = coarse->m_nWidth, ch = coarse->m_nHeight;
  if (!fine->Create(2 * cw, 2 * ch)) return false;
  if (cw > 0 && ch > 0) w->UpSampleByteImage(coarse->m_pData, fine->m_pData, cw, ch, 1);
  Release(*coarse);
  return true;
}

// Debug dump of one band channel under `folder` + name; a failed write is
// ignored.
inline void DumpBand(CMultiChannelImage* img, const char* name, int channel, int divisor,
                     int multiplier, int offset) {
  char path[256];
  std::snprintf(path, sizeof(path), "%s", name);
  img->DumpSingleChannel(path, channel, divisor, multiplier, offset);
}

// Y as 0..255 and U, V around 128 of a three-channel Y, U, V level image.
inline void DumpYUVBands(CMultiChannelImage* img, const char* prefix, const char* suffix) {
  const int max = img->m_nMaxLevel + 1;
  const char kNames[3] = {'Y', 'U', 'V'};  // not static: an inline function's static would be one object shared across libraries
  for (int c = 0; c < 3 && c < img->m_nChannels; ++c) {
    char name[256];
    std::snprintf(name, sizeof(name), "%s_%c_%s.bmp", prefix, kNames[c], suffix);
    if (c == 0)
      DumpBand(img, name, 0, max, 256, 0);
    else
      DumpBand(img, name, c, max / 2, 128, 128);
  }
}

// Forward block transform of a level-0 band, which is released behind it.
inline bool BandToBlock(CWaveletPyramid* wp, CMultiChannelImage* band, CMultiChannelImage* block) {
  if (!wp->FWTYUVHImage(band, block, 1)) return false;
  Release(*band);
  return true;
}

// Level-0 band of a block image (sized W x H, one channel); the block
// image is released behind it.
inline bool BlockToBand(CWaveletPyramid* wp, CMultiChannelImage* block, CMultiChannelImage* band,
                        int W, int H) {
  if (!band->SetSize(W, H, 1)) return false;
  band->m_nMaxLevel = block->m_nMaxLevel;
  band->m_nBlackLevel = block->m_nBlackLevel;
  wp->IWTBlockImage_Level0(block, band);
  Release(*block);
  return true;
}

}  // namespace fuse_mf
