// Per-block arithmetic of the 2x2 Haar level shared by the band conversions
// of the multi-frame filter and the YUVH conversions of the wavelet pyramid.
#pragma once

#include <algorithm>

#include "imaging/images/multi_channel_image.h"

namespace fuse_band {

inline int Half(int v) { return v / 2; }  // truncates toward zero

// L, H0, H1, H2 of the cell a b / c d.
inline void Haar(int a, int b, int c, int d, short* low, short* high) {
  *low = (short)((a + b + c + d) >> 1);
  high[0] = (short)Half(a + b - c - d);
  high[1] = (short)Half(a + c - b - d);
  high[2] = (short)Half(a + d - b - c);
}

// One band row from picture rows r0, r1: w cells, low step lc, high step 3.
inline void HaarRow(const unsigned char* r0, const unsigned char* r1, short* low, int lc,
                    short* high, int hc, int w) {
  for (int j = 0; j < w; ++j)
    Haar(r0[2 * j], r0[2 * j + 1], r1[2 * j], r1[2 * j + 1], low + j * lc, high + j * hc);
}

// 8-bit sample from a reconstruction sum: 0 below 0, else (s + 1) >> 1 up to 255.
inline unsigned char Rebuild(int s) {
  return s < 0 ? 0 : (unsigned char)std::min((s + 1) >> 1, 255);
}
// 8-bit chroma from U' = 2 U8 - 256.
inline unsigned char Chroma8(int u) {
  return u < -256 ? 0 : (unsigned char)std::min((u + 257) >> 1, 255);
}

// The block's four samples (top left, top right, bottom left, bottom right).
inline void RebuildBlock(int l, const short* h, unsigned char* out) {
  int h0 = h[0], h1 = h[1], h2 = h[2];
  out[0] = Rebuild(l + h0 + h1 + h2);
  out[1] = Rebuild(l + h0 - h1 - h2);
  out[2] = Rebuild(l - h0 + h1 - h2);
  out[3] = Rebuild(l - h0 - h1 + h2);
}

// Chroma pairs of a 4:2:0 row into channels 1, 2 of an lc-channel band row.
inline void ChromaRow(const unsigned char* uv, short* dst, int lc, int w) {
  for (int j = 0; j < w; ++j) {
    dst[j * lc + 1] = (short)(2 * uv[2 * j] - 256);
    dst[j * lc + 2] = (short)(2 * uv[2 * j + 1] - 256);
  }
}

// Luma of a band row (lc samples per pixel, high step hc) into frame rows y0,
// y1, and its chroma into the UV row when lc > 1.
inline void MergeRow(const short* yuv, int lc, const short* high, int hc, int w,
                     unsigned char* y0, unsigned char* y1, unsigned char* uv) {
  for (int j = 0; j < w; ++j) {
    unsigned char s[4];
    RebuildBlock(yuv[j * lc], high + j * hc, s);
    y0[2 * j] = s[0];
    y0[2 * j + 1] = s[1];
    y1[2 * j] = s[2];
    y1[2 * j + 1] = s[3];
    if (lc > 1) {
      uv[2 * j] = Chroma8(yuv[j * lc + 1]);
      uv[2 * j + 1] = Chroma8(yuv[j * lc + 2]);
    }
  }
}

// Vector forms with the plain rows' results: eight cells a step, the rest of
// the row (and layouts other than lc 1 or 3 with high step 3) plain.
void HaarRowVec(const unsigned char* r0, const unsigned char* r1, short* low, int lc,
                short* high, int w);
// HaarRow into a 3-channel L, U', V' row plus ChromaRow.
void YUVHRowVec(const unsigned char* r0, const unsigned char* r1, const unsigned char* uv,
                short* yuv, short* high, int w);
void MergeRowVec(const short* yuv, int lc, const short* high, int hc, int w, unsigned char* y0,
                 unsigned char* y1, unsigned char* uv);

// Sizes a band image and gives it maximum level 511, black level 0.
inline bool SizeBand(CMultiChannelImage* img, int w, int h, int c) {
  if (!img->SetSize(w, h, c)) return false;
  img->m_nMaxLevel = 511;
  img->m_nBlackLevel = 0;
  return true;
}

inline bool SizeYH(int w, int h, CMultiChannelImage* low, CMultiChannelImage* high) {
  return SizeBand(low, w, h, 1) && SizeBand(high, w, h, 3);
}

// Static row split: R rows over n threads, R / n consecutive rows each and
// one more for the first R mod n threads; thread t gets [first, first + count).
inline void StaticRows(int rows, int t, int n, int* first, int* count) {
  int base = rows / n, extra = rows % n;
  *count = base + (t < extra ? 1 : 0);
  *first = t * base + std::min(t, extra);
}

}  // namespace fuse_band
