// 8x8-block Haar transform of whole images, its line helpers and the level
// and detail-band images cut from the block image, for 16-bit and 32-bit
// coefficients.
#include <omp.h>

#include <algorithm>
#include <new>

#include "denoise/multiframe/wavelet_pyramid.h"
#include "denoise/multiframe/wavelet_tiles.h"
#include "imaging/memory/timer.h"
#include "platform/omp/omp_blocks.h"

namespace {

using fuse_wavelet::GatherRow;
using fuse_wavelet::ScatterRow;

// Default team of a region, or one thread.
inline int TeamOf(bool parallel) { return parallel ? omp_get_max_threads() : 1; }

// Row helpers and tile kernels of a family: the 16-bit one takes the vector
// forms.
inline void Scatter(const short* s, short* d, int count, int step, int n) {
  fuse_wavelet::ScatterRowVec(s, d, count, step, n);
}
inline void Scatter(const int* s, int* d, int count, int step, int n) {
  ScatterRow(s, d, count, step, n);
}
// Gather takes n before step, the reverse of Scatter. Both are int, so the compiler accepts
// swapped arguments.
inline void Gather(const short* s, short* d, int count, int n, int step) {
  fuse_wavelet::GatherRowVec(s, d, count, n, step);
}
inline void Gather(const int* s, int* d, int count, int n, int step) {
  GatherRow(s, d, count, n, step);
}

// Builds the block image one block line at a time: eight source rows are scattered into tiles,
// then the tiles are transformed where they lie. Sizes dst itself and returns false if that fails.
template <class T, class Img>
bool ForwardImage(CWaveletPyramid* wp, Img* src, Img* dst, int n, bool parallel) {
  if (n < 1 || n > src->m_nChannels) n = src->m_nChannels;
  const int W = src->m_nWidth, H = src->m_nHeight;
  // Rounds up to whole tiles: a width of 1918 gives 1925 / 8 = 240 tiles, so PW = 1920.
  const int PW = (W + 7) / 8 * 8, PH = (H + 7) / 8 * 8;
  if (!dst->SetSize(PW, PH, n)) return false;
  dst->m_nMaxLevel = src->m_nMaxLevel;
  dst->m_nBlackLevel = src->m_nBlackLevel;
  // step stays the source's full channel count even when n is smaller, so channels from n on are
  // stepped over rather than packed.
  const int lines = PH / 8, step = src->m_nChannels;
  const size_t lineSamples = (size_t)8 * PW * n;
  T* s = src->m_pData;
  T* d = dst->m_pData;
  // Each block line writes its own lineSamples range of dst and only reads the source, so the
  // lines can run in any order on any thread.
  fuse::ParallelBlocks(lines, TeamOf(parallel), [&](int begin, int end, int) {
    for (int k = begin; k < end; ++k) {
      T* line = d + lineSamples * k;
      for (int r = 0; r < 8; ++r) {
        // Rows past the bottom repeat the last one. With H = 1078, k = 134 and r = 6 ask for row
        // 1078 and get 1077, which fills the tile without adding an edge.
        int y = std::min(8 * k + r, H - 1);
        // A tile's 64 samples are contiguous, so row r of the first tile starts at 8 * r and the
        // same row of the next tile lies 64 samples further on.
        Scatter(s + (size_t)y * W * step, line + 8 * r, W, step, n);
      }
      // Waits for all eight rows, since the transform also combines samples vertically. The type
      // of line selects the 16-bit or 32-bit overload.
      wp->FWTBlockLine(line, PW / 8, n);
    }
  });
  return true;
}

// Applies one inverse step to every tile, overwriting it. The step changes the stored
// coefficients, so running it twice on the same image corrupts them.
template <class T, class Img, class Kernel>
void InverseInPlace(Img* block, bool parallel, Kernel kernel) {
  const int lines = block->m_nHeight / 8, blocks = block->m_nWidth / 8;
  const int n = block->m_nChannels;
  const size_t lineSamples = (size_t)8 * block->m_nWidth * n;
  T* d = block->m_pData;
  fuse::ParallelBlocks(lines, TeamOf(parallel), [&](int begin, int end, int) {
    for (int k = begin; k < end; ++k) {
      T* p = d + lineSamples * k;
      // Channels need no separate loop: the tiles of a block line follow one another, blocks * n
      // of them, 64 samples each.
      for (int b = 0; b < blocks * n; ++b) kernel(p + 64 * b);
    }
  });
}

// Finest inverse step, then the rows below dst's height into dst.
template <class T, class Img, class Kernel>
void InverseToPixels(Img* block, Img* dst, int n, bool parallel, Kernel kernel) {
  // The finest step is done inside the block image before the rows are copied out, so afterwards
  // that image holds pixels and no longer coefficients. dst must already be sized and be no wider
  // than the block image.
  const int lines = block->m_nHeight / 8, blocks = block->m_nWidth / 8;
  // The line size is built from n, so n has to equal the block image's channel count or later
  // lines start at the wrong tile.
  const size_t lineSamples = (size_t)8 * block->m_nWidth * n;
  const int Wd = dst->m_nWidth, Hd = dst->m_nHeight, Cd = dst->m_nChannels;
  T* d = block->m_pData;
  T* o = dst->m_pData;
  fuse::ParallelBlocks(lines, TeamOf(parallel), [&](int begin, int end, int) {
    for (int k = begin; k < end; ++k) {
      T* p = d + lineSamples * k;
      for (int b = 0; b < blocks * n; ++b) kernel(p + 64 * b);
      // Drops the padded rows: with Hd = 1078 the last line, k = 134, copies r = 0 to 5, that is
      // rows 1072 to 1077. Wd trims the padded columns in the same way.
      for (int r = 0; r < 8 && 8 * k + r < Hd; ++r)
        Gather(p + 8 * r, o + (size_t)(8 * k + r) * Wd * Cd, Wd, n, Cd);
    }
  });
}

// Low band of a level: s0 = 1, 2, 4 positions per tile side (levels 3, 2, 1).
template <class T, class Img>
bool ExtractLevel(Img* block, Img* level, int s0, int shift, bool parallel) {
  // Turns the tile layout into an ordinary interleaved image: the s0 x s0 corner of each tile
  // becomes s0 x s0 neighbouring pixels. A 1920 x 1080 block image has 240 x 135 tiles, so s0 = 2
  // gives 480 x 270.
  const int n = block->m_nChannels, bw = block->m_nWidth / 8, bh = block->m_nHeight / 8;
  const int ow = bw * s0, oh = bh * s0;
  if (!level->SetSize(ow, oh, n)) return false;
  // The forward steps sum without normalising, so the range doubles per step. A maximum of 511
  // becomes 511 << 3 = 4088 at level 3, and the black level must follow the same scale.
  level->m_nMaxLevel = block->m_nMaxLevel << shift;
  level->m_nBlackLevel = block->m_nBlackLevel << shift;
  const T* b = block->m_pData;
  T* o = level->m_pData;
  fuse::ParallelBlocks(bh, TeamOf(parallel), [&](int begin, int end, int) {
    for (int by = begin; by < end; ++by)
      for (int r = 0; r < s0; ++r) {
        T* row = o + (size_t)(by * s0 + r) * ow * n;
        for (int bx = 0; bx < bw; ++bx)
          for (int c = 0; c < n; ++c) {
            // Tiles are stored per channel, so channel c has its own 64 samples; the + 8 * r picks
            // row r of the corner.
            const T* t = b + ((size_t)(by * bw + bx) * n + c) * 64 + 8 * r;
            for (int s = 0; s < s0; ++s) row[(bx * s0 + s) * n + c] = t[s];
          }
      }
  });
  return true;
}

// Reverse of ExtractLevel: only the s0 x s0 corner of each tile is overwritten, the details around
// it stay for the next inverse step.
template <class T, class Img>
void ReplaceLevel(Img* block, Img* level, int s0, bool parallel) {
  const int n = block->m_nChannels, bw = block->m_nWidth / 8, bh = block->m_nHeight / 8;
  const int lw = level->m_nWidth, lh = level->m_nHeight, lc = level->m_nChannels;
  // With no rows the clamp below would yield row -1, so an empty level leaves the block image
  // unchanged.
  if (lh <= 0) return;
  T* b = block->m_pData;
  const T* l = level->m_pData;
  fuse::ParallelBlocks(bh, TeamOf(parallel), [&](int begin, int end, int) {
    for (int by = begin; by < end; ++by)
      for (int r = 0; r < s0; ++r) {
        // A level with too few rows repeats its last one. Columns are not clamped, so the level
        // must be at least bw * s0 wide, and its channel count must equal the block image's
        // because pixels are indexed with n.
        const T* row = l + (size_t)std::min(by * s0 + r, lh - 1) * lw * lc;
        for (int bx = 0; bx < bw; ++bx)
          for (int c = 0; c < n; ++c) {
            T* t = b + ((size_t)(by * bw + bx) * n + c) * 64 + 8 * r;
            for (int s = 0; s < s0; ++s) t[s] = row[(bx * s0 + s) * n + c];
          }
      }
  });
}

// Detail bands of one step of channel k: (left - right, upper - lower, diagonal).
template <class T, class Img>
bool ExtractH(Img* block, Img* h, int k, int s0, int shift) {
  // The output has three channels whatever n is, one per detail band of the single channel k. k is
  // not checked and must lie in 0 to n - 1.
  const int n = block->m_nChannels, bw = block->m_nWidth / 8, bh = block->m_nHeight / 8;
  const int ow = bw * s0, oh = bh * s0;
  if (!h->SetSize(ow, oh, 3)) return false;
  h->m_nMaxLevel = block->m_nMaxLevel << shift;
  h->m_nBlackLevel = block->m_nBlackLevel << shift;
  for (int by = 0; by < bh; ++by)
    for (int bx = 0; bx < bw; ++bx) {
      const T* t = block->m_pData + ((size_t)(by * bw + bx) * n + k) * 64;
      for (int r = 0; r < s0; ++r)
        for (int s = 0; s < s0; ++s) {
          T* o = h->m_pData + ((size_t)(by * s0 + r) * ow + bx * s0 + s) * 3;
          // The three bands sit right of, below and diagonally below the low corner. For s0 = 2, r
          // = 1, s = 0 they are t[10], t[24] and t[26].
          o[0] = t[8 * r + s0 + s];
          o[1] = t[8 * (s0 + r) + s];
          o[2] = t[8 * (s0 + r) + s0 + s];
        }
    }
  return true;
}

// Puts the three bands back at the positions ExtractH read them from. Nothing is clamped here, so
// h needs three channels and at least s0 rows and columns per tile.
template <class T, class Img>
void ReplaceH(Img* block, Img* h, int k, int s0) {
  const int n = block->m_nChannels, bw = block->m_nWidth / 8, bh = block->m_nHeight / 8;
  const int ow = h->m_nWidth;
  for (int by = 0; by < bh; ++by)
    for (int bx = 0; bx < bw; ++bx) {
      T* t = block->m_pData + ((size_t)(by * bw + bx) * n + k) * 64;
      for (int r = 0; r < s0; ++r)
        for (int s = 0; s < s0; ++s) {
          const T* o = h->m_pData + ((size_t)(by * s0 + r) * ow + bx * s0 + s) * 3;
          t[8 * r + s0 + s] = o[0];
          t[8 * (s0 + r) + s] = o[1];
          t[8 * (s0 + r) + s0 + s] = o[2];
        }
    }
}

// Runs on the calling thread; the image functions split the work by block line before they get
// here.
template <class Fn>
void ForEachBlock(short* p, int blocks, int channels, Fn fn) {
  for (int b = 0; b < blocks * channels; ++b) fn(p + 64 * b);
}

}  // namespace

// ---- 16-bit tiles and lines ----
void CWaveletPyramid::fWT8x8(short* t) { fuse_wavelet::ForwardTileVec(t); }
// The inverse steps go from coarse to fine: Level2 rebuilds the 2x2 corner, Level1 the 4x4 corner,
// Level0 the whole 8x8 tile. Each one reads the corner left by the step before.
void CWaveletPyramid::iWT8x8_Level2(short* t) { fuse_wavelet::InverseShortVia32<2>(t); }
void CWaveletPyramid::iWT8x8_Level1(short* t) { fuse_wavelet::InverseTileLevel1Vec(t); }
void CWaveletPyramid::iWT8x8_Level0(short* t) { fuse_wavelet::InverseTileLevel0Vec(t); }

void CWaveletPyramid::FWTBlockLine(short* p, int blocks, int channels) {
  ForEachBlock(p, blocks, channels, [this](short* t) { fWT8x8(t); });
}
void CWaveletPyramid::IWTBlockLine_Level2(short* p, int blocks, int channels) {
  ForEachBlock(p, blocks, channels, [this](short* t) { iWT8x8_Level2(t); });
}
void CWaveletPyramid::IWTBlockLine_Level1(short* p, int blocks, int channels) {
  ForEachBlock(p, blocks, channels, [this](short* t) { iWT8x8_Level1(t); });
}
void CWaveletPyramid::IWTBlockLine_Level0(short* p, int blocks, int channels) {
  ForEachBlock(p, blocks, channels, [this](short* t) { iWT8x8_Level0(t); });
}
void CWaveletPyramid::YUVH2BlockLine(short* src, short* dst, int count, int step, int n) {
  fuse_wavelet::ScatterRowVec(src, dst, count, step, n);
}
void CWaveletPyramid::Block2YUVHLine(short* src, short* dst, int count, int n, int step) {
  fuse_wavelet::GatherRowVec(src, dst, count, n, step);
}

bool CWaveletPyramid::FWTYUVHImage(CMultiChannelImage* src, CMultiChannelImage* dst, int n) {
  return ForwardImage<short>(this, src, dst, n, true);
}
// Replace level 3 before this call and cut level 2 after it; until then the 2x2 corner still holds
// coefficients of the coarsest step.
void CWaveletPyramid::IWTBlockImage_Level2(CMultiChannelImage* block) {
  InverseInPlace<short>(block, true, [this](short* t) { iWT8x8_Level2(t); });
}
void CWaveletPyramid::IWTBlockImage_Level1(CMultiChannelImage* block) {
  InverseInPlace<short>(block, true, [this](short* t) { iWT8x8_Level1(t); });
}
// Consumes the block image: its tiles are overwritten with pixels on the way to dst.
void CWaveletPyramid::IWTBlockImage_Level0(CMultiChannelImage* block, CMultiChannelImage* dst) {
  Timer::start();
  InverseToPixels<short>(block, dst, block->m_nChannels, true,
                         [this](short* t) { iWT8x8_Level0(t); });
  Timer::stop("==== ==== ==== IWTBlockImage_Level0");
}

// ---- chroma plane ----
void CWaveletPyramid::UV2BlockLine(unsigned char* chroma, short* dst, int count) {
  fuse_wavelet::ChromaToBlockRowVec(chroma, dst, count);
}

// Same scheme as ForwardImage, for the interleaved U, V bytes of a 4:2:0 frame, widened to two
// 16-bit channels. A 1920 x 1080 frame has 960 x 540 chroma pixels, padded to 960 x 544.
bool CWaveletPyramid::FWTUVImage(CYUV420Image* src, CMultiChannelImage* dst) {
  const int cw = src->m_nWidth / 2, ch = src->m_nHeight / 2;
  const int PW = (cw + 7) / 8 * 8, PH = (ch + 7) / 8 * 8;
  if (!dst->SetSize(PW, PH, 2)) return false;
  dst->m_nMaxLevel = 255;
  // Chroma is stored as 2 (U - 128), so neutral 128 lands on 0 and the values are signed.
  dst->m_nBlackLevel = 0;
  const int lines = PH / 8;
  // 8 rows times 2 channels gives 16 samples per column of PW.
  const size_t lineSamples = (size_t)16 * PW;
  unsigned char* uv = src->m_pUV;
  short* d = dst->m_pData;
  fuse::ParallelBlocks(lines, omp_get_max_threads(), [&](int begin, int end, int) {
    for (int k = begin; k < end; ++k) {
      short* line = d + lineSamples * k;
      for (int r = 0; r < 8; ++r) {
        // Rows past the bottom repeat the last chroma row: with ch = 540, row 540 (k = 67, r = 4)
        // reads row 539.
        int y = std::min(8 * k + r, ch - 1);
        UV2BlockLine(uv + (size_t)y * cw * 2, line + 8 * r, cw);
      }
      FWTBlockLine(line, PW / 8, 2);
    }
  });
  return true;
}

// The destination type chooses between the two overloads: short keeps the doubled, centred values,
// unsigned char turns them back into chroma bytes.
void CWaveletPyramid::Block2UVLine(short* src, short* dst, int count) {
  fuse_wavelet::GatherRowVec(src, dst, count, 2, 2);
}

// Undoes the centring with rounding. U = 200 was stored as 144, and (144 + 257) >> 1 = 200; the
// ends hold too, as -256 gives 0 and 254 gives 255.
void CWaveletPyramid::Block2UVLine(short* src, unsigned char* dst, int count) {
  fuse_wavelet::BlockRowToChromaVec(src, dst, count);
}

// Sizes dst to w x h itself, unlike IWTBlockImage_Level0, and keeps the 16-bit values. The block
// image must have two channels and be at least w wide; it is overwritten.
bool CWaveletPyramid::IWTBlockUVImage_Level0(CMultiChannelImage* block, CMultiChannelImage* dst,
                                             int w, int h) {
  Timer::start();
  bool ok = dst->SetSize(w, h, 2);
  // A failed SetSize skips the work but still reaches Timer::stop, which keeps start and stop
  // paired.
  if (ok) {
    dst->m_nMaxLevel = block->m_nMaxLevel;
    dst->m_nBlackLevel = block->m_nBlackLevel;
    const int lines = block->m_nHeight / 8, blocks = block->m_nWidth / 8;
    const size_t lineSamples = (size_t)16 * block->m_nWidth;
    short* d = block->m_pData;
    short* o = dst->m_pData;
    fuse::ParallelBlocks(lines, omp_get_max_threads(), [&](int begin, int end, int) {
      for (int k = begin; k < end; ++k) {
        short* p = d + lineSamples * k;
        IWTBlockLine_Level0(p, blocks, 2);
        // h ends the copy inside the last block line, so the padding rows never reach dst.
        for (int r = 0; r < 8 && 8 * k + r < h; ++r)
          Block2UVLine(p + 8 * r, o + (size_t)(8 * k + r) * w * 2, w);
      }
    });
  }
  Timer::stop("==== ==== ==== IWTBlockUVImage_Level0");
  return ok;
}

// Writes bytes into the chroma plane dst already has, without resizing it, and runs on one thread.
// Nothing here can fail, so the result is true.
bool CWaveletPyramid::IWTBlockUVImage_Level0(CMultiChannelImage* block, CYUV420Image* dst) {
  const int lines = block->m_nHeight / 8, blocks = block->m_nWidth / 8;
  const size_t lineSamples = (size_t)16 * block->m_nWidth;
  const int cw = dst->m_nWidth / 2, ch = dst->m_nHeight / 2;
  for (int k = 0; k < lines; ++k) {
    short* p = block->m_pData + lineSamples * k;
    IWTBlockLine_Level0(p, blocks, 2);
    for (int r = 0; r < 8 && 8 * k + r < ch; ++r)
      Block2UVLine(p + 8 * r, dst->m_pUV + (size_t)(8 * k + r) * cw * 2, cw);
  }
  return true;
}

// ---- 32-bit family: one thread ----
void CWaveletPyramid::fWT8x8(int* t) { fuse_wavelet::Forward(t); }
// The first template argument is the side of the corner that the step rebuilds: 2, 4, then 8.
void CWaveletPyramid::iWT8x8_Level2(int* t) { fuse_wavelet::InverseStep<2, false>(t); }
void CWaveletPyramid::iWT8x8_Level1(int* t) { fuse_wavelet::InverseStep<4, false>(t); }
void CWaveletPyramid::iWT8x8_Level0(int* t) { fuse_wavelet::InverseStep<8, false>(t); }
// Loops directly because ForEachBlock takes 16-bit tiles only.
void CWaveletPyramid::FWTBlockLine(int* p, int blocks, int channels) {
  for (int b = 0; b < blocks * channels; ++b) fWT8x8(p + 64 * b);
}
void CWaveletPyramid::IWTBlockLine_Level2(int* p, int blocks, int channels) {
  for (int b = 0; b < blocks * channels; ++b) iWT8x8_Level2(p + 64 * b);
}
void CWaveletPyramid::IWTBlockLine_Level1(int* p, int blocks, int channels) {
  for (int b = 0; b < blocks * channels; ++b) iWT8x8_Level1(p + 64 * b);
}
void CWaveletPyramid::IWTBlockLine_Level0(int* p, int blocks, int channels) {
  for (int b = 0; b < blocks * channels; ++b) iWT8x8_Level0(p + 64 * b);
}
void CWaveletPyramid::YUVH2BlockLine(int* src, int* dst, int count, int step, int n) {
  ScatterRow(src, dst, count, step, n);
}
void CWaveletPyramid::Block2YUVHLine(int* src, int* dst, int count, int n, int step) {
  GatherRow(src, dst, count, n, step);
}
// Shares ForwardImage with the 16-bit form; the last argument keeps it on one thread.
bool CWaveletPyramid::FWTYUVHImage(CMultiChannelHDRImage* src, CMultiChannelHDRImage* dst,
                                   int n) {
  return ForwardImage<int>(this, src, dst, n, false);
}
void CWaveletPyramid::IWTBlockImage_Level2(CMultiChannelHDRImage* block) {
  InverseInPlace<int>(block, false, [this](int* t) { iWT8x8_Level2(t); });
}
void CWaveletPyramid::IWTBlockImage_Level1(CMultiChannelHDRImage* block) {
  InverseInPlace<int>(block, false, [this](int* t) { iWT8x8_Level1(t); });
}
void CWaveletPyramid::IWTBlockImage_Level0(CMultiChannelHDRImage* block,
                                           CMultiChannelHDRImage* dst) {
  // The destination's channel count is also the block image's.
  InverseToPixels<int>(block, dst, dst->m_nChannels, false, [this](int* t) { iWT8x8_Level0(t); });
}

// ---- level and detail images ----
#define FUSE_LEVEL_OPS(IMG, T, PAR)                                                            \
  bool CWaveletPyramid::ExtractYUVHImage_Level3(IMG* b, IMG* l) {                              \
    return ExtractLevel<T>(b, l, 1, 3, PAR);                                                   \
  }                                                                                            \
  bool CWaveletPyramid::ExtractYUVHImage_Level2(IMG* b, IMG* l) {                              \
    return ExtractLevel<T>(b, l, 2, 2, PAR);                                                   \
  }                                                                                            \
  bool CWaveletPyramid::ExtractYUVHImage_Level1(IMG* b, IMG* l) {                              \
    return ExtractLevel<T>(b, l, 4, 1, PAR);                                                   \
  }                                                                                            \
  void CWaveletPyramid::ReplaceYUVHImage_Level3(IMG* b, IMG* l) { ReplaceLevel<T>(b, l, 1, PAR); } \
  void CWaveletPyramid::ReplaceYUVHImage_Level2(IMG* b, IMG* l) { ReplaceLevel<T>(b, l, 2, PAR); } \
  void CWaveletPyramid::ReplaceYUVHImage_Level1(IMG* b, IMG* l) { ReplaceLevel<T>(b, l, 4, PAR); } \
  bool CWaveletPyramid::ExtractHCoefImage_Level3(IMG* b, IMG* h, int k) {                      \
    return ExtractH<T>(b, h, k, 1, 3);                                                         \
  }                                                                                            \
  bool CWaveletPyramid::ExtractHCoefImage_Level2(IMG* b, IMG* h, int k) {                      \
    return ExtractH<T>(b, h, k, 2, 2);                                                         \
  }                                                                                            \
  bool CWaveletPyramid::ExtractHCoefImage_Level1(IMG* b, IMG* h, int k) {                      \
    return ExtractH<T>(b, h, k, 4, 1);                                                         \
  }                                                                                            \
  void CWaveletPyramid::ReplaceHCoefImage_Level3(IMG* b, IMG* h, int k) { ReplaceH<T>(b, h, k, 1); } \
  void CWaveletPyramid::ReplaceHCoefImage_Level2(IMG* b, IMG* h, int k) { ReplaceH<T>(b, h, k, 2); } \
  void CWaveletPyramid::ReplaceHCoefImage_Level1(IMG* b, IMG* h, int k) { ReplaceH<T>(b, h, k, 4); }

// Side and shift belong together: 1 << 3, 2 << 2 and 4 << 1 all make 8, the tile side, so a level
// with half the side carries one more bit. PAR reaches only the low-band functions; the
// detail-band ones run on one thread for both image types.
FUSE_LEVEL_OPS(CMultiChannelImage, short, true)
FUSE_LEVEL_OPS(CMultiChannelHDRImage, int, false)
#undef FUSE_LEVEL_OPS

namespace {

// Reads channel 0 of each tile group; n is needed only to step over the other channels. The caller
// chooses the shift, and too small a one wraps: 4096 >> 4 = 256 is stored as 0.
bool ExtractBytes(CMultiChannelImage* block, CGrayImage* out, int s0, int shift) {
  const int n = block->m_nChannels, bw = block->m_nWidth / 8, bh = block->m_nHeight / 8;
  const int ow = bw * s0;
  if (!out->Create(ow, bh * s0)) return false;
  for (int by = 0; by < bh; ++by)
    for (int bx = 0; bx < bw; ++bx) {
      const short* t = block->m_pData + (size_t)(by * bw + bx) * n * 64;
      for (int r = 0; r < s0; ++r)
        for (int s = 0; s < s0; ++s)
          out->m_pData[(size_t)(by * s0 + r) * ow + bx * s0 + s] =
              (unsigned char)(t[8 * r + s] >> shift);
    }
  return true;
}

// Overwrites the channel 0 corner with bytes shifted back up. The bits cut off by ExtractBytes are
// not restored: 2047 >> 4 = 127 returns as 127 << 4 = 2032.
void ReplaceBytes(CMultiChannelImage* block, CGrayImage* in, int s0, int shift) {
  const int n = block->m_nChannels, bw = block->m_nWidth / 8, bh = block->m_nHeight / 8;
  // The input's own width is the row stride and nothing is clamped, so the image must cover s0
  // rows and columns for every tile.
  const int ow = in->m_nWidth;
  for (int by = 0; by < bh; ++by)
    for (int bx = 0; bx < bw; ++bx) {
      short* t = block->m_pData + (size_t)(by * bw + bx) * n * 64;
      // A shift up to 7 keeps the result within a short (255 << 7 = 32640); with 8, bytes from 128
      // up turn negative.
      for (int r = 0; r < s0; ++r)
        for (int s = 0; s < s0; ++s)
          t[8 * r + s] = (short)(in->m_pData[(size_t)(by * s0 + r) * ow + bx * s0 + s] << shift);
    }
}

}  // namespace

// The shift is not tied to the level here, so the matching Replace call needs the same value to
// restore the scale.
bool CWaveletPyramid::ExtractYImage_Level3(CMultiChannelImage* b, CGrayImage* o, int shift) {
  return ExtractBytes(b, o, 1, shift);
}
bool CWaveletPyramid::ExtractYImage_Level2(CMultiChannelImage* b, CGrayImage* o, int shift) {
  return ExtractBytes(b, o, 2, shift);
}
bool CWaveletPyramid::ExtractYImage_Level1(CMultiChannelImage* b, CGrayImage* o, int shift) {
  return ExtractBytes(b, o, 4, shift);
}
// As with the multi-channel form, call this before the inverse step that consumes the corner;
// afterwards the same positions belong to the finer level.
void CWaveletPyramid::ReplaceYImage_Level3(CMultiChannelImage* b, CGrayImage* i, int shift) {
  ReplaceBytes(b, i, 1, shift);
}
void CWaveletPyramid::ReplaceYImage_Level2(CMultiChannelImage* b, CGrayImage* i, int shift) {
  ReplaceBytes(b, i, 2, shift);
}
void CWaveletPyramid::ReplaceYImage_Level1(CMultiChannelImage* b, CGrayImage* i, int shift) {
  ReplaceBytes(b, i, 4, shift);
}
