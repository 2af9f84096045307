// Row rings of the serial 8-bit denoise workers (packed YUV8, Y8, Y4UV).
//
// An image of W x H pixels of n bytes is read row by row. The 2R + 1 rows of
// the search window live in a rotated row buffer, one slot per row and the
// slots interleaved per pixel (pixel x of slot s at (x (2R + 1) + s) n), so
// that a window column is one run of bytes. Row v >= 0 takes slot v mod
// (2R + 1); the mirrored rows -k above the image share the slots of rows k,
// and the rows below it are copied from their mirrored input rows (the input
// is only read). Each row's difference line is summed horizontally once into
// one of three sum lines (row v in line v mod 3) and serves three output rows.
#pragma once

#include <cstddef>
#include <cstring>
#include <new>

#include "denoise/nlm/nlm_filter.h"
#include "denoise/nlm/nlm_internal.h"

namespace nlm {

// diffLine(rows, out): the difference line of the row rows[0], whose search
// rows are rows[-R .. R]. line(slots, dist, y): the line routine of output
// row y. `interleaved` selects the three-line interleaved sums (HSum3Line1,
// VSum3Line1) instead of three separate lines (HSum3Line, VSum3Line).
// False, with nothing done, when a buffer cannot be had.
template <class DiffFn, class LineFn>
bool ByteRing(CNLMDNSFilter7x7& f, const unsigned char* image, int W, int H, int n, int R,
              bool interleaved, DiffFn diffLine, LineFn line) {
  const int S = 2 * R + 1, K = S * S;
  const size_t KW = (size_t)K * W, rowBytes = (size_t)W * n;
  unsigned char* rot = new (std::nothrow) unsigned char[rowBytes * S];
  unsigned int* sums = new (std::nothrow) unsigned int[3 * KW];
  unsigned short* dist = new (std::nothrow) unsigned short[KW];
  if (rot == nullptr || sums == nullptr || dist == nullptr) {
    delete[] rot;
    delete[] sums;
    delete[] dist;
    return false;
  }
  auto row = [&](int v) {
    return const_cast<unsigned char*>(image) + (size_t)Mirror(v, H) * rowBytes;
  };
  auto slot = [&](int v) { return rot + (size_t)((v < 0 ? -v : v) % S) * n; };
  auto sumLine = [&](int v) {
    const size_t j = (size_t)((v % 3 + 3) % 3);
    return sums + j * (interleaved ? (size_t)K : KW);
  };
  auto patchRow = [&](int v) {
    unsigned char* rows[7];
    for (int i = 0; i < S; ++i) rows[i] = row(v - R + i);
    diffLine(rows + R, dist);
    if (interleaved)
      f.HSum3Line1(dist, sumLine(v), K, W);
    else
      f.HSum3Line(dist, sumLine(v), K, W);
  };
  for (int v = 0; v < R; ++v) f.RotateY4UVLine(row(v), slot(v), W, n, S * n);
  patchRow(-1);
  patchRow(0);
  for (int y = 0; y < H; ++y) {
    patchRow(y + 1);
    unsigned int* lines[3] = {sumLine(y - 1), sumLine(y), sumLine(y + 1)};
    if (interleaved)
      f.VSum3Line1(lines, dist, K, W);
    else
      f.VSum3Line(lines, dist, K, W);
    f.RotateY4UVLine(row(y + R), slot(y + R), W, n, S * n);
    unsigned char* slots[7];
    for (int i = 0; i < S; ++i) slots[i] = slot(y - R + i);
    line(slots, dist, y);
  }
  delete[] rot;
  delete[] sums;
  delete[] dist;
  return true;
}

// Walks one row of the rotated buffer with a sliding window of 2R + 1
// columns: entry (r, c) of the window, channel k, is win[(r S + c) cs + k]
// (S = 2R + 1, cs >= n ints per entry), loaded from the first n bytes of the
// pixel of slot r at column x + c - R, mirrored. pixel(x) runs with column x
// at the window's centre; then the window moves one column left.
template <int R, class PixelFn>
void SlideRow(unsigned char** slots, int n, int width, int* win, int cs, PixelFn pixel) {
  constexpr int S = 2 * R + 1;
  auto load = [&](int r, int c, int px) {
    const unsigned char* p = slots[r] + (size_t)px * S * n;
    int* w = win + ((size_t)r * S + c) * cs;
    for (int k = 0; k < n; ++k) w[k] = p[k];
  };
  for (int r = 0; r < S; ++r)
    for (int c = 0; c < S - 1; ++c) load(r, c, Mirror(c - R, width));
  for (int x = 0; x < width; ++x) {
    for (int r = 0; r < S; ++r) load(r, S - 1, Mirror(x + R, width));
    pixel(x);
    for (int r = 0; r < S; ++r)
      std::memmove(win + (size_t)r * S * cs, win + ((size_t)r * S + 1) * cs,
                   sizeof(int) * (S - 1) * cs);
  }
}

// Position class of window entry (r, c) of a (2R + 1)-wide window for a
// direction: 0 on the direction's line through the centre, 1 next to it,
// 2 farther away (0 diagonal, 1 vertical, 2 anti-diagonal, 3 horizontal).
inline int LineClass(int dir, int r, int c, int R) {
  int l;
  switch (dir) {
    case 0: l = r - c; break;
    case 1: l = c - R; break;
    case 2: l = r + c - 2 * R; break;
    default: l = r - R; break;
  }
  l = l < 0 ? -l : l;
  return l > 2 ? 2 : l;
}

// Luma weight of a position: w moved toward min(w u / 16, 256) by strength / 32.
inline int DirWeight(int w, int u, int strength) {
  if (strength <= 0) return w;
  int64_t m = (int64_t)w * u / 16;
  if (m > 256) m = 256;
  return SatInt(((int64_t)w * (32 - strength) + strength * m) >> 5);
}

// Power-of-two chroma similarity: 1 << (8 - penalties), 0 below 1.
inline int ChromaSimilarity(int du, int dv, int inv0, int inv1) {
  const int64_t e = 8 - (((int64_t)du * du * inv0) >> 15) - (((int64_t)dv * dv * inv1) >> 15);
  return e < 0 ? 0 : (e > 8 ? 256 : 1 << e);
}

// Add-back share (sixteenths) at map value b: `addBack` where b is
// nMinNoiseCoef, `ghost` where b is 128, linear in b beyond; 0 when
// nMinNoiseCoef is 128.
inline int MapShare(const CNLMDNSFilter7x7& f, int b, int addBack, int ghost) {
  const int64_t T = f.nMinNoiseCoef;
  return SatInt(Div0((int64_t)(128 - b) * addBack + (int64_t)(b - T) * ghost, 128 - T));
}

// The luma add-back reduced by the pixel's noise gain (128..256) when
// bAddBackLocalGainEnable is set.
inline int LocalGainShare(const CNLMDNSFilter7x7& f, int a) {
  if (!f.bAddBackLocalGainEnable) return a;
  return SatInt((int64_t)a * 128 / Clamp(f.nPixelGain, 128, 256));
}

// Row y of a state or map image, its last row standing for the rows below.
inline unsigned char* ClampedRow(CImageDataArray<unsigned char>* im, int y) {
  return im->m_pData + (size_t)Clamp(y, 0, im->m_nHeight - 1) * im->m_nWidth * im->m_nChannels;
}

// A one-channel state or map image at least `width` wide with a row.
inline bool CoversWidth(const CImageDataArray<unsigned char>* im, int width) {
  return im != nullptr && im->m_pData != nullptr && im->m_nChannels == 1 &&
         im->m_nWidth >= width && im->m_nHeight >= 1;
}

}  // namespace nlm
