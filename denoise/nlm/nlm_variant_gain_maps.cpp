// Byte maps of the two noise gains: the radial gain over a frame (64 at the
// centre) and the brightness curve over an image (128 = 1.0).
#include <cstdint>

#include "denoise/nlm/nlm_filter.h"
#include "denoise/nlm/nlm_internal.h"

// Fills a byte map by evaluating one gain function per pixel, so the result can be viewed or
// stored as an image. The radial form needs only a size, while the curve form reads channel 0 of
// each source pixel. Both return false on bad arguments or a failed Create, before any pixel is
// written.
bool CNLMDNSFilter7x7::ComputeRadiusGainMap(CGrayImage* map, int width, int height, int shift) {
  if (map == nullptr || width <= 0 || height <= 0 || shift < 0 || shift > 30) return false;
  if (!map->Create(width, height)) return false;
  for (int i = 0; i < height; ++i) {
    unsigned char* out = map->m_pData + (size_t)i * width;
    for (int j = 0; j < width; ++j) {
      const int64_t inc = RadialIncrease((int)((int64_t)j << shift), (int)((int64_t)i << shift),
                                         true);
      // An increase of 191 or more saturates, since 64 + 191 is already 255 and would wrap beyond
      // that.
      out[j] = (unsigned char)(inc <= 0 ? 64 : (inc >= 255 - 64 ? 255 : 64 + inc));
    }
  }
  return true;
}

bool CNLMDNSFilter7x7::ComputeCurveGainMap(CMultiChannelImage* image, CGrayImage* map,
                                           int shift) {
  if (image == nullptr || map == nullptr || image->m_pData == nullptr || image->m_nChannels < 1)
    return false;
  const int w = image->m_nWidth, h = image->m_nHeight, c = image->m_nChannels;
  if (!map->Create(w, h)) return false;
  const int sh = nlm::Clamp(shift, 0, 31);
  for (size_t p = 0; p < (size_t)w * h; ++p) {
    const int f = image->m_pData[p * c] >> sh;
    int k = 0, t = 0;
    if (f > 255) {
      k = 7;
      t = 31;
    } else if (f >= 0) {
      k = f >> 5;
      t = f & 31;
    }
    // Linear step inside a 32-wide segment: f = 100 gives k = 3, t = 4, so entry 3 plus 4/32 of
    // the way to entry 4.
    const int64_t g = nCurveGainList[k] +
                      ((int64_t)nCurveGainList[k + 1] - nCurveGainList[k]) * t / 32;
    map->m_pData[p] = (unsigned char)(g > 255 ? 255 : (g < 0 ? 0 : g));
  }
  return true;
}
