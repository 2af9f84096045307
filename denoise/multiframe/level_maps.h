// Helpers of the filter's level operations: the direction maps that travel
// from the coarsest pyramid level to the finest, debug dumps of band
// images, and the release of working images.
#pragma once

#include <cstdio>
#include <cstring>

#include "denoise/multiframe/wavelet_pyramid.h"
#include "imaging/images/images.h"
#include "imaging/images/multi_channel_image.h"

namespace fuse_mf {

// Hands the image's buffer back to the pool; sizes and capacity become 0.
template <class Image>
inline void Release(Image& img) {
  img = Image();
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
  static const char kNames[3] = {'Y', 'U', 'V'};
  for (int c = 0; c < 3 && c < img->m_nChannels; ++c) {
    char name[256];
    std::snprintf(name, sizeof(name), "%s_%c_%s.bmp", prefix, kNames[c], suffix);
    if (c == 0)
      DumpBand(img, name, 0, max, 256, 0);
    else
      DumpBand(img, name, c, max / 2, 128, 128);
  }
}

}  // namespace fuse_mf
