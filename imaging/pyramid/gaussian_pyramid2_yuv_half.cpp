// Conversions between a W x H YUV 4:2:0 image and a packed Y,U,V image of
// W/2 x H/2 pixels (one packed pixel per 2 x 2 luma block and chroma pair),
// and the add-back of a luma band onto a 4:2:0 image. Only luma is filtered;
// U and V are copied unchanged.
#include <cstring>

#include "imaging/images/images.h"
#include "imaging/images/multi_channel_image.h"
#include "imaging/pyramid/gaussian_pyramid2.h"
#include "platform/neon/neon.h"

namespace {

// Luma to the gray temporary, chroma pairs into dst's chroma plane (which
// holds exactly w x h pairs for a 2w x 2h image).
void SplitPacked(const CBGRImage* src, unsigned char* luma, CYUV420Image* dst) {
  const int w = src->m_nWidth;
  const int h = src->m_nHeight;
  for (int y = 0; y < h; ++y) {
    const unsigned char* s = src->m_pData + 3L * y * w;
    unsigned char* l = luma + static_cast<long>(y) * w;
    unsigned char* uv = dst->m_pUV + 2L * y * w;
    for (int x = 0; x < w; ++x) {
      l[x] = s[3 * x];
      uv[2 * x] = s[3 * x + 1];
      uv[2 * x + 1] = s[3 * x + 2];
    }
  }
}

bool PackedShape(const CBGRImage* src) {
  return src != nullptr && src->m_nChannels == 3 && src->m_nWidth >= 1 && src->m_nHeight >= 1 &&
         src->m_pData != nullptr;
}

// The first steps of both up-conversions: the luma of the packed image into
// a gray temporary, dst created at twice the size with the chroma pairs in
// its chroma plane. False when the source is not a packed image or a
// creation fails.
bool SplitIntoLumaAndChroma(const CBGRImage* src, CImageDataArray<unsigned char>* luma,
                            CYUV420Image* dst) {
  if (!PackedShape(src) || dst == nullptr) return false;
  if (!luma->SetSize(src->m_nWidth, src->m_nHeight, 1)) return false;
  if (!dst->Create(2 * src->m_nWidth, 2 * src->m_nHeight)) return false;
  SplitPacked(src, luma->m_pData, dst);
  return true;
}

}  // namespace

bool CGaussianPyramid2::SimpleHVDownScaleImage(CYUV420Image* src, CBGRImage* dst) {
  if (src == nullptr || dst == nullptr) return false;
  const int W = src->m_nWidth;
  const int H = src->m_nHeight;
  const int w = W / 2;
  const int h = H / 2;
  if (!dst->Create(w, h)) return false;
  for (int i = 0; i < h; ++i) {
    const unsigned char* y0 = src->m_pY + 2L * i * W;
    const unsigned char* y1 = 2 * i + 1 < H ? y0 + W : y0;
    const unsigned char* uv = src->m_pUV + static_cast<long>(i) * W;
    unsigned char* o = dst->m_pData + 3L * i * w;
    int k = 0;
    // Sixteen packed pixels per step: even and odd luma columns of both
    // rows, the chroma pairs deinterleaved, stored as Y,U,V triples.
    for (; k + 16 <= w; k += 16) {
      const uint8x16x2_t a = vld2q_u8(y0 + 2 * k);
      const uint8x16x2_t b = vld2q_u8(y1 + 2 * k);
      const uint8x16x2_t c = vld2q_u8(uv + 2 * k);
      const uint16x8_t lo = vaddq_u16(vaddl_u8(vget_low_u8(a.val[0]), vget_low_u8(a.val[1])),
                                      vaddl_u8(vget_low_u8(b.val[0]), vget_low_u8(b.val[1])));
      const uint16x8_t hi = vaddq_u16(vaddl_u8(vget_high_u8(a.val[0]), vget_high_u8(a.val[1])),
                                      vaddl_u8(vget_high_u8(b.val[0]), vget_high_u8(b.val[1])));
      uint8x16x3_t out;
      out.val[0] = vcombine_u8(vshrn_n_u16(lo, 2), vshrn_n_u16(hi, 2));
      out.val[1] = c.val[0];
      out.val[2] = c.val[1];
      vst3q_u8(o + 3 * k, out);
    }
    for (; k < w; ++k) {
      o[3 * k] =
          static_cast<unsigned char>((y0[2 * k] + y0[2 * k + 1] + y1[2 * k] + y1[2 * k + 1]) >> 2);
      o[3 * k + 1] = uv[2 * k];
      o[3 * k + 2] = uv[2 * k + 1];
    }
  }
  return true;
}

bool CGaussianPyramid2::SimpleHVUpScaleImage(CBGRImage* src, CYUV420Image* dst) {
  CImageDataArray<unsigned char> luma;
  if (!SplitIntoLumaAndChroma(src, &luma, dst)) return false;
  const int w = src->m_nWidth;
  const int h = src->m_nHeight;
  CImageDataArray<unsigned char> wide;
  if (!wide.SetSize(2 * w, h, 1)) return false;
  SimpleHUpScaleByteImage(luma.m_pData, wide.m_pData, w, h, 1, 1);
  SimpleVUpScaleByteImage(wide.m_pData, dst->m_pY, 2 * w, h, 1, 1);
  return true;
}

bool CGaussianPyramid2::UpScaleImage(CBGRImage* src, CYUV420Image* dst, bool carry,
                                     bool firstKernel) {
  CImageDataArray<unsigned char> luma;
  if (!SplitIntoLumaAndChroma(src, &luma, dst)) return false;
  const int w = src->m_nWidth;
  const int h = src->m_nHeight;
  if (firstKernel) return UpScaleByteImage(luma.m_pData, dst->m_pY, w, h, 1, carry);
  return UpScaleByteImage2(luma.m_pData, dst->m_pY, w, h, 1, carry);
}

bool CGaussianPyramid2::AddBackEdge(CYUV420Image* src, CMultiChannelImage* band,
                                    CYUV420Image* dst) {
  if (src == nullptr || band == nullptr || dst == nullptr) return false;
  const int W = src->m_nWidth;
  const int H = src->m_nHeight;
  if (band->m_nWidth != W || band->m_nHeight != H || band->m_nChannels != 1) return false;
  const bool empty = W < 1 || H < 1;
  if (!empty && (band->m_pData == nullptr || src->m_pY == nullptr)) return false;
  if (dst != src) {
    if (!dst->Create(band->m_nWidth, band->m_nHeight)) return false;
    if (!empty) std::memcpy(dst->m_pUV, src->m_pUV, static_cast<size_t>(W / 2) * (H / 2) * 2);
  }
  if (!empty) {
    AddBackByteEdge(src->m_pY, band->m_pData, dst->m_pY, W, H, band->m_nWidth, band->m_nHeight, 1);
  }
  return true;
}
