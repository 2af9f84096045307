// Blending the logo into a frame's luma.
#include "engine/logo.h"

#include "imaging/images/images.h"
#include "platform/neon/neon.h"

namespace fuse_night {

void BlendLogoRow(unsigned char* dst, const unsigned char* logo, int n) {
  for (int i = 0; i < n; ++i) dst[i] = static_cast<unsigned char>((dst[i] + logo[i]) >> 1);
}

void BlendLogoRowNeon(unsigned char* dst, const unsigned char* logo, int n) {
  int i = 0;
  // The halving add keeps the 9-bit sum, so it is the plain average.
  for (; i + 16 <= n; i += 16) vst1q_u8(dst + i, vhaddq_u8(vld1q_u8(dst + i), vld1q_u8(logo + i)));
  BlendLogoRow(dst + i, logo + i, n - i);
}

}  // namespace fuse_night

void TslApplyLogo(CYUV420Image* image, int x, int y) {
  if (image == nullptr || image->m_pY == nullptr) return;
  if (x < 0 || y < 0) x = y = 16;
  const int width = image->m_nWidth;
  const int height = image->m_nHeight;
  // Clipped against the image first, so that the sums cannot overflow.
  if (x >= width || y >= height) return;
  const int columns = width - x < kLogoWidth ? width - x : kLogoWidth;
  const int rows = height - y < kLogoHeight ? height - y : kLogoHeight;
  for (int r = 0; r < rows; ++r) {
    unsigned char* dst = image->m_pY + static_cast<long long>(y + r) * width + x;
    fuse_night::BlendLogoRowNeon(dst, gLogoArray + r * kLogoWidth, columns);
  }
}
