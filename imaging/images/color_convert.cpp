// Colour conversions of packed three-byte pixels and the chroma resampling
// between 4:4:4, 4:2:2, 4:2:0 and packed 2x2 blocks. All integer; the
// rounding and the carried remainders are part of each conversion.
#include <cstring>
#include <new>
#include <utility>

#include "imaging/images/color_convert_kernels.h"
#include "imaging/images/images.h"
#include "platform/neon/neon.h"

namespace {

inline int Clamp255(int v) { return v < 0 ? 0 : (v > 255 ? 255 : v); }

// The product is formed in 64 bits so that large sides do not overflow int. Empty or negative
// sizes give 0, and the pixel loops then do not run.
inline long long PixelCount(const CImageDataArray<unsigned char>& im) {
  if (im.m_nWidth <= 0 || im.m_nHeight <= 0) return 0;
  return (long long)im.m_nWidth * im.m_nHeight;
}

}  // namespace

namespace fuse {

// Works in place, which is possible because the three bytes are read before the first one is
// written. No state passes between pixels, so a buffer may be cut anywhere and give the same
// bytes.
void BGR2YCbCrPlain(unsigned char* p, long long pixels) {
  for (long long i = 0; i < pixels; ++i, p += 3) {
    const int b = p[0], g = p[1], r = p[2];
    // The weights add up to 256, so gray keeps its value, and white gives (65280 + 128) >> 8 = 255
    // without a clamp.
    const int y = (29 * b + 150 * g + 77 * r + 128) >> 8;
    // The weights cancel for gray, which gives 128. The division has to truncate toward zero, not
    // shift: pure blue has a Cr sum of -5355, which divides to -20 and gives 108, where a plain
    // shift would give -21 and 107.
    const int cb = (128 * b - 85 * g - 43 * r) / 256 + 128;
    int cr = (128 * r - 107 * g - 21 * b) / 256 + 128;
    if (cr > 255) cr = 255;
    p[0] = (unsigned char)y;
    p[1] = (unsigned char)cb;
    p[2] = (unsigned char)cr;
  }
}

namespace {

// Signed 16-bit division by 256 rounding toward zero: a negative value gets
// 255 added before the arithmetic shift.
inline int16x8_t TruncDiv256(int16x8_t v) {
  // Shifting by 15 spreads the sign over the lane, and the unsigned shift by 8 turns that into 255
  // for negative values and 0 for others. So -300 becomes -45 and then -1, as the integer division
  // in the plain version gives.
  const uint16x8_t neg = vreinterpretq_u16_s16(vshrq_n_s16(v, 15));
  const int16x8_t bias = vreinterpretq_s16_u16(vshrq_n_u16(neg, 8));
  return vshrq_n_s16(vaddq_s16(v, bias), 8);
}

}  // namespace

// Has to give the same bytes as BGR2YCbCrPlain, which also finishes its tail, so weights and
// rounding must change in both together.
void BGR2YCbCrNeon(unsigned char* p, long long pixels) {
  long long i = 0;
  const int16x8_t k128 = vdupq_n_s16(128);
  for (; i + 8 <= pixels; i += 8, p += 24) {
    uint8x8x3_t px = vld3_u8(p);
    const uint8x8_t b = px.val[0], g = px.val[1], r = px.val[2];
    // Y: at most 65,408, fits unsigned 16 bits.
    uint16x8_t y = vmull_u8(b, vdup_n_u8(29));
    y = vmlal_u8(y, g, vdup_n_u8(150));
    y = vmlal_u8(y, r, vdup_n_u8(77));
    y = vaddq_u16(y, vdupq_n_u16(128));
    // Cb, Cr: the true values lie within +-32,640, so the wrapping unsigned
    // sums read as signed 16 bits are exact.
    uint16x8_t cb = vshll_n_u8(b, 7);
    cb = vmlsl_u8(cb, g, vdup_n_u8(85));
    cb = vmlsl_u8(cb, r, vdup_n_u8(43));
    uint16x8_t cr = vshll_n_u8(r, 7);
    cr = vmlsl_u8(cr, g, vdup_n_u8(107));
    cr = vmlsl_u8(cr, b, vdup_n_u8(21));
    const int16x8_t cbv = vaddq_s16(TruncDiv256(vreinterpretq_s16_u16(cb)), k128);
    const int16x8_t crv = vaddq_s16(TruncDiv256(vreinterpretq_s16_u16(cr)), k128);
    uint8x8x3_t out;
    out.val[0] = vshrn_n_u16(y, 8);
    out.val[1] = vqmovun_s16(cbv);
    out.val[2] = vqmovun_s16(crv);
    vst3_u8(p, out);
  }
  // The pointer has moved along with i, so the plain version picks up at the first unconverted
  // pixel: of 21 pixels, 16 go through the vectors and 5 through here.
  BGR2YCbCrPlain(p, pixels - i);
}

}  // namespace fuse

// ---- Packed three-byte conversions -------------------------------------------

CBGRImage* CBGRImage::YCbCr2BGR() {
  const long long n = PixelCount(*this);
  unsigned char* p = m_pData;
  // One accumulator per colour for the whole call: each pixel's fraction is
  // carried into the next, across row ends too.
  int accB = 0, accG = 0, accR = 0;
  for (long long i = 0; i < n; ++i, p += 3) {
    const int y = p[0], u = p[1] - 128, v = p[2] - 128;
    // The factors are scaled by 256, so each sum is a colour value with 8 fraction bits.
    int tB = 256 * y + 454 * u;
    int tG = 256 * y - 88 * u - 183 * v;
    int tR = 256 * y + 359 * v;
    // Negative sums are cut to zero before they are added, so that they cannot eat into the
    // fraction carried from earlier pixels.
    if (tB < 0) tB = 0;
    if (tG < 0) tG = 0;
    if (tR < 0) tR = 0;
    accB += tB;
    accG += tG;
    accR += tR;
    const int b = accB >> 8, g = accG >> 8, r = accR >> 8;
    p[0] = (unsigned char)(b > 255 ? 255 : b);
    p[1] = (unsigned char)(g > 255 ? 255 : g);
    p[2] = (unsigned char)(r > 255 ? 255 : r);
    // Only the fraction goes on; whole units above 255 are dropped. Two pixels with Y 100, U 129,
    // V 128 have a green sum of 25512 each: the first gives 99 and carries 168, the second gives
    // 25680 >> 8 = 100. Because of this carry, splitting or reordering the loop changes the
    // output.
    accB &= 255;
    accG &= 255;
    accR &= 255;
  }
  return this;
}

CBGRImage* CBGRImage::BGR2YCbCr() {
  const long long n = PixelCount(*this);
  if (n == 0) return this;
#if defined(EXPOFUSE_BUILD)
  // Row by row, eight pixels per step and the row's tail one by one.
  for (int y = 0; y < m_nHeight; ++y)
    fuse::BGR2YCbCrNeon(m_pData + (size_t)y * m_nWidth * 3, m_nWidth);
#else
  // One pass over the buffer equals the row-by-row form, since no remainder crosses pixels here.
  fuse::BGR2YCbCrPlain(m_pData, n);
#endif
  return this;
}

CBGRImage* CBGRImage::BGR2YUV() {
  const long long n = PixelCount(*this);
  unsigned char* p = m_pData;
  for (long long i = 0; i < n; ++i, p += 3) {
    const int b = p[0], g = p[1], r = p[2];
    // The weights add up to 16384, which is 1 << 14, and 8192 rounds to nearest.
    const int y = (9611 * g + 4897 * r + 1876 * b + 8192) >> 14;
    p[0] = (unsigned char)(y > 255 ? 255 : y);
    // The differences are stored unscaled, so strong colours saturate: pure blue has Y 29 and a
    // difference of 226, which is stored as 255, and YUV2BGR then returns only 29 + 127 = 156.
    p[1] = (unsigned char)Clamp255(b - y + 128);
    p[2] = (unsigned char)Clamp255(r - y + 128);
  }
  return this;
}

CBGRImage* CBGRImage::YUV2BGR() {
  const long long n = PixelCount(*this);
  unsigned char* p = m_pData;
  for (long long i = 0; i < n; ++i, p += 3) {
    const int y = p[0], u = p[1] - 128, v = p[2] - 128;
    p[0] = (unsigned char)Clamp255(y + u);
    // Green is not stored; it is recovered from Y by taking off the blue and red differences,
    // scaled by 16384. Gray has both differences at 0 and comes back as Y.
    p[1] = (unsigned char)Clamp255(y - ((3141 * u + 8350 * v) >> 14));
    p[2] = (unsigned char)Clamp255(y + v);
  }
  return this;
}

// ---- 4:4:4 <-> 4:2:2 ----------------------------------------------------------

bool CYUV422Image::YUV444ToYUV422(CBGRImage* src) {
  const int sw = src->m_nWidth, h = src->m_nHeight;
  if (sw < 0 || h < 0) return false;
  // An odd width is rounded up so that each row holds whole pairs of four bytes; the destination
  // stride follows dw and the source stride sw.
  const int dw = sw + (sw & 1);
  if (!Create(dw, h)) return false;
  for (int y = 0; y < h; ++y) {
    const unsigned char* s = src->m_pData + (size_t)y * sw * 3;
    unsigned char* d = m_pData + (size_t)y * dw * 2;
    int x = 0;
    for (; x + 1 < sw; x += 2, s += 6, d += 4) {
      // Each pair is laid out as Y, U, Y, V, with the mean of the two chroma values rounded down:
      // 101 and 102 give 101.
      d[0] = s[0];
      d[1] = (unsigned char)((s[1] + s[4]) >> 1);
      d[2] = s[3];
      d[3] = (unsigned char)((s[2] + s[5]) >> 1);
    }
    if (x < sw) {  // odd width: the last pixel forms a pair alone
      d[0] = s[0];
      d[1] = s[1];
      d[2] = s[0];
      d[3] = s[2];
    }
  }
  return true;
}

bool CYUV422Image::YUV422ToYUV444(CBGRImage* dst) {
  const int w = m_nWidth, h = m_nHeight;
  // 4:2:2 rows hold whole pairs; an odd width has no defined layout.
  if (w < 0 || h < 0 || (w & 1)) return false;
  if (!dst->Create(w, h)) return false;
  // Leaving here keeps the row code from reading a first and last pair that do not exist.
  if (w == 0) return true;
  const int pairs = w / 2;
  for (int y = 0; y < h; ++y) {
    const unsigned char* s = m_pData + (size_t)y * w * 2;
    unsigned char* d = dst->m_pData + (size_t)y * w * 3;
    // The first pixel has no pair to its left and takes its own chroma unblended, as the last
    // pixel does below.
    d[0] = s[0];
    d[1] = s[1];
    d[2] = s[3];
    // Each step handles the two pixels between the centres of neighbouring pairs, weighted 3 to 1
    // toward the nearer one: U values 100 and 140 give 110 and 130. At width 2 the loop does not
    // run and the two end pixels fill the row.
    for (int k = 0; 2 * k + 2 < w; ++k) {
      const unsigned char* a = s + 4 * k;
      const unsigned char* b = a + 4;
      unsigned char* o = d + (size_t)(2 * k + 1) * 3;
      o[0] = a[2];
      o[1] = (unsigned char)((3 * a[1] + b[1]) >> 2);
      o[2] = (unsigned char)((3 * a[3] + b[3]) >> 2);
      o[3] = b[0];
      o[4] = (unsigned char)((a[1] + 3 * b[1]) >> 2);
      o[5] = (unsigned char)((a[3] + 3 * b[3]) >> 2);
    }
    const unsigned char* last = s + 4 * (pairs - 1);
    unsigned char* o = d + (size_t)(w - 1) * 3;
    o[0] = last[2];
    o[1] = last[1];
    o[2] = last[3];
  }
  return true;
}

// ---- 4:4:4 <-> 4:2:0 ----------------------------------------------------------

bool CYUV420Image::YUV444ToYUV420(CBGRImage* src) {
  const int sw = src->m_nWidth;
  if (!Create(sw, src->m_nHeight)) return false;
  const int w = m_nWidth, h = m_nHeight;
  // Both remainders run on across blocks and rows for the whole call.
  int carryU = 0, carryV = 0;
  for (int j = 0; j < h / 2; ++j) {
    const unsigned char* s0 = src->m_pData + (size_t)(2 * j) * sw * 3;
    const unsigned char* s1 = s0 + (size_t)sw * 3;
    unsigned char* y0 = m_pY + (size_t)(2 * j) * w;
    unsigned char* y1 = y0 + w;
    unsigned char* uv = m_pUV + (size_t)j * w;
    for (int k = 0; k < w / 2; ++k) {
      const unsigned char* a = s0 + 6 * k;
      const unsigned char* b = s1 + 6 * k;
      y0[2 * k] = a[0];
      y0[2 * k + 1] = a[3];
      y1[2 * k] = b[0];
      y1[2 * k + 1] = b[3];
      // Four values plus a carry of at most 3 reach 1023, and 1023 >> 2 is 255, so no clamp is
      // needed. Two blocks that each sum to 402 give 100 with 2 left over, then 404 >> 2 = 101.
      const int su = a[1] + a[4] + b[1] + b[4] + carryU;
      const int sv = a[2] + a[5] + b[2] + b[5] + carryV;
      uv[2 * k] = (unsigned char)(su >> 2);
      uv[2 * k + 1] = (unsigned char)(sv >> 2);
      carryU = su & 3;
      carryV = sv & 3;
    }
  }
  return true;
}

// Expands one interleaved U, V row to full width, with results scaled by 4 so that the vertical
// pass can round once. U values 100 and 140 become 400, 440, 520 and 560. The output needs two
// entries per pixel, and a width below 2 writes nothing.
void CYUV420Image::HIntUVLine(unsigned char* c, unsigned short* out, int width) {
  if (width < 2) return;
  const int pairs = width / 2;
  out[0] = (unsigned short)(4 * c[0]);
  out[1] = (unsigned short)(4 * c[1]);
  for (int k = 0; 2 * k + 2 < width; ++k) {
    const int u0 = c[2 * k], v0 = c[2 * k + 1], u1 = c[2 * k + 2], v1 = c[2 * k + 3];
    unsigned short* o = out + (size_t)(2 * k + 1) * 2;
    o[0] = (unsigned short)(3 * u0 + u1);
    o[1] = (unsigned short)(3 * v0 + v1);
    o[2] = (unsigned short)(u0 + 3 * u1);
    o[3] = (unsigned short)(v0 + 3 * v1);
  }
  out[(size_t)(width - 1) * 2] = (unsigned short)(4 * c[2 * (pairs - 1)]);
  out[(size_t)(width - 1) * 2 + 1] = (unsigned short)(4 * c[2 * (pairs - 1) + 1]);
}

bool CYUV420Image::YUV420ToYUV444(CBGRImage* dst, bool replicate) {
  const int w = m_nWidth, h = m_nHeight;
  if (!dst->Create(w, h)) return false;
  if (w == 0 || h == 0) return true;
  if (replicate) {
    for (int y = 0; y < h; ++y) {
      const unsigned char* ys = m_pY + (size_t)y * w;
      // Two picture rows share one chroma row, and (x / 2) * 2 below finds the U byte shared by
      // two columns.
      const unsigned char* uv = m_pUV + (size_t)(y / 2) * w;
      unsigned char* d = dst->m_pData + (size_t)y * w * 3;
      for (int x = 0; x < w; ++x) {
        d[3 * x] = ys[x];
        d[3 * x + 1] = uv[(x / 2) * 2];
        d[3 * x + 2] = uv[(x / 2) * 2 + 1];
      }
    }
    return true;
  }
  unsigned short* lineA = new (std::nothrow) unsigned short[(size_t)w * 2];
  unsigned short* lineB = new (std::nothrow) unsigned short[(size_t)w * 2];
  // If either line is missing both are released, as delete[] accepts null; the destination has
  // already been resized by then.
  if (lineA == nullptr || lineB == nullptr) {
    delete[] lineA;
    delete[] lineB;
    return false;
  }
  // Top and bottom rows lie outside the chroma row centres, so they use one line, and the shift by
  // 2 only removes the factor 4.
  auto rowFromOne = [&](int y, const unsigned short* a) {
    const unsigned char* ys = m_pY + (size_t)y * w;
    unsigned char* d = dst->m_pData + (size_t)y * w * 3;
    for (int x = 0; x < w; ++x) {
      d[3 * x] = ys[x];
      d[3 * x + 1] = (unsigned char)(a[2 * x] >> 2);
      d[3 * x + 2] = (unsigned char)(a[2 * x + 1] >> 2);
    }
  };
  // n is the nearer chroma line and f the farther one. The 3 to 1 weights on top of the factor 4
  // make 16, so the sum is rounded with 8 and shifted by 4; its maximum, 4088 >> 4, is 255.
  auto rowFromTwo = [&](int y, const unsigned short* n, const unsigned short* f) {
    const unsigned char* ys = m_pY + (size_t)y * w;
    unsigned char* d = dst->m_pData + (size_t)y * w * 3;
    for (int x = 0; x < w; ++x) {
      d[3 * x] = ys[x];
      d[3 * x + 1] = (unsigned char)((3 * n[2 * x] + f[2 * x] + 8) >> 4);
      d[3 * x + 2] = (unsigned char)((3 * n[2 * x + 1] + f[2 * x + 1] + 8) >> 4);
    }
  };
  HIntUVLine(m_pUV, lineA, w);
  rowFromOne(0, lineA);
  // Rows i and i + 1 lie between two chroma rows: rows 1 and 2 between chroma rows 0 and 1. With
  // height 2 the loop is skipped and both rows use chroma row 0.
  for (int i = 1; i < h - 1; i += 2) {
    HIntUVLine(m_pUV + (size_t)((i + 1) / 2) * w, lineB, w);
    rowFromTwo(i, lineA, lineB);
    rowFromTwo(i + 1, lineB, lineA);
    // The lower line becomes the upper one of the next step, so each chroma row is expanded once;
    // after the loop lineA holds the last one, which the bottom row needs.
    std::swap(lineA, lineB);
  }
  rowFromOne(h - 1, lineA);
  delete[] lineA;
  delete[] lineB;
  return true;
}

// ---- 4:2:0 <-> packed 2x2 blocks (night build) --------------------------------

#if defined(NIGHTFUSE_BUILD)
bool CY4UVImage::YUV420ToY4UV(CYUV420Image* src, bool withChroma) {
  const int w = src->m_nWidth / 2, h = src->m_nHeight / 2;
  const int ch = withChroma ? 6 : 4;
  if (!SetSize(w, h, ch)) return false;
  if (src->m_nWidth < 2 || src->m_nHeight < 2) return true;
  const int sw = src->m_nWidth;
  for (int j = 0; j < h; ++j) {
    const unsigned char* y0 = src->m_pY + (size_t)(2 * j) * sw;
    const unsigned char* y1 = y0 + sw;
    const unsigned char* uv = src->m_pUV + (size_t)j * sw;
    unsigned char* d = m_pData + (size_t)j * w * ch;
    for (int k = 0; k < w; ++k, d += ch) {
      // Block order is upper left, upper right, lower left, lower right, then U and V;
      // Y4UVToYUV420 relies on the same order.
      d[0] = y0[2 * k];
      d[1] = y0[2 * k + 1];
      d[2] = y1[2 * k];
      d[3] = y1[2 * k + 1];
      if (withChroma) {
        d[4] = uv[2 * k];
        d[5] = uv[2 * k + 1];
      }
    }
  }
  return true;
}

bool CY4UVImage::Y4UVToYUV420(CYUV420Image* dst) {
  const int w = m_nWidth, h = m_nHeight, ch = m_nChannels;
  if (w > 0 && h > 0 && ch != 4 && ch != 6) return false;  // not a block image
  // A destination of the right size is kept as it is, so its existing planes are written in place.
  if (dst->m_nWidth != 2 * w || dst->m_nHeight != 2 * h) {
    if (!dst->Create(2 * w, 2 * h)) return false;
  }
  const int dw = dst->m_nWidth;
  for (int j = 0; j < h; ++j) {
    unsigned char* y0 = dst->m_pY + (size_t)(2 * j) * dw;
    unsigned char* y1 = y0 + dw;
    unsigned char* uv = dst->m_pUV + (size_t)j * dw;
    const unsigned char* s = m_pData + (size_t)j * w * ch;
    for (int k = 0; k < w; ++k, s += ch) {
      y0[2 * k] = s[0];
      y0[2 * k + 1] = s[1];
      y1[2 * k] = s[2];
      y1[2 * k + 1] = s[3];
      // Four-channel blocks carry no chroma, so the UV plane of the destination is left as it was.
      if (ch == 6) {
        uv[2 * k] = s[4];
        uv[2 * k + 1] = s[5];
      }
    }
  }
  return true;
}
#endif
