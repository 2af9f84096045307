// 2x second-kernel expand of a gray (any channel count) image, used to bring
// maps computed at half resolution back to full resolution.
#include "imaging/images/images.h"
#include "imaging/pyramid/gaussian_pyramid2.h"
#if !defined(EXPOFUSE_BUILD)
#include "imaging/pyramid/gaussian_pyramid_opt2.h"
#endif

bool UpScaleImage2x(CGrayImage* src, CGrayImage* dst) {
  if (src == nullptr || dst == nullptr) return false;
  const int w = src->m_nWidth;
  const int h = src->m_nHeight;
  const int c = src->m_nChannels;
  // The image's own growth rule: a large enough buffer is kept, a smaller
  // one replaced; a failed allocation leaves the destination empty.
  if (!dst->SetSize(2 * w, 2 * h, c)) return false;
  if (w == 0 || h == 0) return true;
#if defined(EXPOFUSE_BUILD)
  CGaussianPyramid2 pyramid;
#else
  CGaussianPyramidOpt2 pyramid;
#endif
  return pyramid.UpScaleByteImage2(src->m_pData, dst->m_pData, w, h, c, false);
}
