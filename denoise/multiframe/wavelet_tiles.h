// Tile kernels and block-line row helpers of the 8x8-block Haar transform
// (layout in wavelet_pyramid.h). The templates here are the plain forms of
// both coefficient widths; the *Vec functions are the vector forms of the
// 16-bit ones and give bit-identical results (the plain forms stay as their
// reference).
#pragma once

#include <algorithm>

namespace fuse_wavelet {

// One forward step on the top-left M x M square of a tile; every result is
// (sum of four) / 2 truncated toward zero, from the square's old values.
template <int M, class T>
inline void ForwardStep(T* t) {
  constexpr int h = M / 2;
  int out[M][M];
  for (int i = 0; i < h; ++i) {
    for (int j = 0; j < h; ++j) {
      int a = t[8 * (2 * i) + 2 * j], b = t[8 * (2 * i) + 2 * j + 1];
      int c = t[8 * (2 * i + 1) + 2 * j], d = t[8 * (2 * i + 1) + 2 * j + 1];
      out[i][j] = (a + b + c + d) / 2;
      out[i][h + j] = (a - b + c - d) / 2;
      out[h + i][j] = (a + b - c - d) / 2;
      out[h + i][h + j] = (a - b - c + d) / 2;
    }
  }
  for (int r = 0; r < M; ++r)
    for (int c = 0; c < M; ++c) t[8 * r + c] = (T)out[r][c];
}

template <class T>
void Forward(T* t) {
  ForwardStep<8>(t);
  ForwardStep<4>(t);
  ForwardStep<2>(t);
}

// One inverse step on the top-left M x M square: (s + 1) / 2 truncated toward
// zero, or (s + 1) >> 1 when Shift is set.
template <int M, bool Shift, class T>
inline void InverseStep(T* t) {
  constexpr int h = M / 2;
  int out[M][M];
  for (int i = 0; i < h; ++i) {
    for (int j = 0; j < h; ++j) {
      int L = t[8 * i + j], X = t[8 * i + h + j];
      int Y = t[8 * (h + i) + j], D = t[8 * (h + i) + h + j];
      int s0 = L + Y + X + D + 1, s1 = L + Y - X - D + 1;
      int s2 = L - Y + X - D + 1, s3 = L - Y - X + D + 1;
      out[2 * i][2 * j] = Shift ? s0 >> 1 : s0 / 2;
      out[2 * i][2 * j + 1] = Shift ? s1 >> 1 : s1 / 2;
      out[2 * i + 1][2 * j] = Shift ? s2 >> 1 : s2 / 2;
      out[2 * i + 1][2 * j + 1] = Shift ? s3 >> 1 : s3 / 2;
    }
  }
  for (int r = 0; r < M; ++r)
    for (int c = 0; c < M; ++c) t[8 * r + c] = (T)out[r][c];
}

// The 16-bit coarse inverse steps run the 32-bit kernel on a widened copy.
template <int M>
void InverseShortVia32(short* t) {
  int wide[64];
  for (int i = 0; i < 64; ++i) wide[i] = t[i];
  InverseStep<M, false>(wide);
  for (int i = 0; i < 64; ++i) t[i] = (short)wide[i];
}

// The first n samples of count pixels (step apart) into row r of a block
// line (dst = line start + 8 r); the rest of the last block repeats the last
// pixel.
template <class T>
void ScatterRow(const T* src, T* dst, int count, int step, int n) {
  if (count <= 0) return;
  for (int x = 0; x < count; ++x)
    for (int c = 0; c < n; ++c) dst[(x / 8) * n * 64 + c * 64 + (x & 7)] = src[x * step + c];
  int last = (count - 1) / 8, col = (count - 1) & 7;
  for (int c = 0; c < n; ++c) {
    T* b = dst + last * n * 64 + c * 64;
    for (int x = col + 1; x < 8; ++x) b[x] = b[col];
  }
}

// count pixels of n block channels into a row of step samples per pixel (at
// most step channels are written).
template <class T>
void GatherRow(const T* src, T* dst, int count, int n, int step) {
  int m = std::min(n, step);
  for (int x = 0; x < count; ++x)
    for (int c = 0; c < m; ++c) dst[x * step + c] = src[(x / 8) * n * 64 + c * 64 + (x & 7)];
}

// Chroma plane row (count U, V pairs) into row r of a two-channel block line
// as U' = 2 (U - 128), V' = 2 (V - 128); the last block repeats its last pair.
inline void ChromaToBlockRow(const unsigned char* chroma, short* dst, int count) {
  if (count <= 0) return;
  for (int x = 0; x < count; ++x) {
    short* b = dst + (x / 8) * 128 + (x & 7);
    b[0] = (short)((chroma[2 * x] - 128) * 2);
    b[64] = (short)((chroma[2 * x + 1] - 128) * 2);
  }
  short* b = dst + ((count - 1) / 8) * 128;
  int col = (count - 1) & 7;
  for (int x = col + 1; x < 8; ++x) {
    b[x] = b[col];
    b[64 + x] = b[64 + col];
  }
}

// 8-bit chroma of a block coefficient: 255 from 255 up, 0 from -257 down,
// else (v + 257) >> 1.
inline unsigned char ChromaByte(int v) {
  if (v >= 255) return 255;
  if (v <= -257) return 0;
  return (unsigned char)((v + 257) >> 1);
}

// Row r of a two-channel block line back to count 8-bit U, V pairs.
inline void BlockRowToChroma(const short* src, unsigned char* dst, int count) {
  for (int x = 0; x < count; ++x) {
    const short* b = src + (x / 8) * 128 + (x & 7);
    dst[2 * x] = ChromaByte(b[0]);
    dst[2 * x + 1] = ChromaByte(b[64]);
  }
}

// Vector forms, 16-bit: Forward, InverseShortVia32<4>, InverseStep<8, true>.
// (The level-2 inverse touches four samples a tile and stays plain.)
void ForwardTileVec(short* t);
void InverseTileLevel1Vec(short* t);
void InverseTileLevel0Vec(short* t);
// ScatterRow / GatherRow; whole blocks of 1 to 4 interleaved channels
// (step == n) go through vector loads, the rest through the plain rows.
void ScatterRowVec(const short* src, short* dst, int count, int step, int n);
void GatherRowVec(const short* src, short* dst, int count, int n, int step);
void ChromaToBlockRowVec(const unsigned char* chroma, short* dst, int count);
void BlockRowToChromaVec(const short* src, unsigned char* dst, int count);

}  // namespace fuse_wavelet
