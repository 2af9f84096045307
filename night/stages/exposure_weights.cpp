// Per-exposure weights from luma, the weight image with its ghost map, the
// ghost step, and the per-pixel exposure blend.
#include <omp.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "night/stages/night_stages.h"
#include "platform/omp/omp_blocks.h"
#include "platform/omp/omp_team.h"

namespace fuse_night {
namespace {

// Runs before the rows of a map are weighted, because Weights multiplies by the stored scale
// instead of dividing per pixel. With thresholds 192 and 224 the scale is 65536 / 32 = 2048. The
// floor of 1 avoids a division by zero when both thresholds are equal.
void Recompute(StageParams& p) {
  p.m_nHiThScale = 65536 / std::max(p.nHiTh[1] - p.nHiTh[0], 1);
  p.m_nLoThScale = 65536 / std::max(p.nLoTh[1] - p.nLoTh[0], 1);
}

// Weights of one pixel; returns the exposure that took the rest (or -1).
int Weights(const StageParams& p, const unsigned char* Y, unsigned char* W, int K) {
  // Hands out a budget of 128 in exposure order. With thresholds 192 and 224, K = 3 and lumas 230,
  // 200, 40, exposure 0 is at or above the upper threshold and gets 0, exposure 1 gets 128 * 24 *
  // 2048 >> 16 = 96, and the last takes the remaining 32.
  if (K < 1) return -1;
  std::memset(W, 0, (size_t)K);
  const int T0 = p.nHiTh[0], T1 = p.nHiTh[1], R = p.m_nHiThScale;
  int n = 128;
  for (int k = 0; k < K - 1; ++k) {
    const int y = Y[k];
    // A luma below the lower threshold takes the whole remainder and ends the walk; later
    // exposures keep the zeros from the memset.
    if (y < T0) {
      W[k] = (unsigned char)n;
      return -1;
    }
    if (y < T1) {
      // The product (T1 - y) * R is at most 65536 while R matches the thresholds, so d never
      // exceeds n and the weights still add up to 128.
      int d = (int)(((long long)n * (T1 - y) * R) >> 16);
      // A share that rounds to nothing still counts as 1, so an exposure inside the ramp always
      // has some weight; n is at least 1 here, so it cannot go negative.
      if (d == 0) d = 1;
      W[k] = (unsigned char)d;
      n -= d;
    }
    // Reached with n = 0 when y equals T0, for example, since the ramp then hands over everything.
    if (n <= 0) return -1;
  }
  // The last exposure takes what is left whatever its own luma, so its index is returned for the
  // ghost byte.
  W[K - 1] = (unsigned char)n;
  return K - 1;
}

// Rates the luma of the exposure that took the rest: 128 below the low ramp, falling to 0 at its
// top. With 32 and 64, luma 40 gives 24 * 128 / 32 = 96. The upper-threshold test comes first and
// wins if the ranges overlap. The division is reached only when L0 <= y < L1, so its divisor is
// positive.
unsigned char GhostByte(const StageParams& p, int y) {
  const int L0 = p.nLoTh[0], L1 = p.nLoTh[1];
  if (y >= p.nHiTh[0]) return 0;
  if (y < L0) return 128;
  if (y < L1) return (unsigned char)((L1 - y) * 128 / (L1 - L0));
  return 0;
}

bool Frames(CYUV420Image* base, CYUV420Image* further, int K) {
  // The bound on K protects the fixed arrays in WeightRow.
  if (base == nullptr || base->m_pY == nullptr || K < 1 || K > kMaxWeightExposures) return false;
  if (K > 1 && further == nullptr) return false;
  // Widths must match because WeightRow steps through every frame with the base's width; heights
  // may differ, as rows are clamped there.
  for (int k = 0; k + 1 < K; ++k)
    if (further[k].m_pY == nullptr || further[k].m_nWidth != base->m_nWidth ||
        further[k].m_nHeight <= 0)
      return false;
  return true;
}

void WeightRow(const StageParams& p, CYUV420Image* base, CYUV420Image* further, int K, int y,
               unsigned char* wrow, unsigned char* grow) {
  const int w = base->m_nWidth;
  const unsigned char* rows[kMaxWeightExposures];
  // A further frame with fewer rows repeats its last one, so the map always covers the base's full
  // height.
  rows[0] = base->m_pY + (size_t)y * w;
  for (int k = 1; k < K; ++k)
    rows[k] = further[k - 1].m_pY + (size_t)std::min(y, further[k - 1].m_nHeight - 1) * w;
  unsigned char Y[kMaxWeightExposures];
  for (int x = 0; x < w; ++x) {
    for (int k = 0; k < K; ++k) Y[k] = rows[k][x];
    if (grow != nullptr)
      EstimateWeight(p, Y, wrow + (size_t)x * K, grow + x, K);
    else
      EstimateWeight(p, Y, wrow + (size_t)x * K, K);
  }
}

bool Build(StageParams& p, CYUV420Image* base, CYUV420Image* further, CGrayImage* ghost,
           CImageDataArray<unsigned char>* weights, int K, bool parallel) {
  // Checked before anything is resized, so a rejected call leaves the ghost map and the weights as
  // they were.
  if (weights == nullptr || !Frames(base, further, K)) return false;
  const int w = base->m_nWidth, h = base->m_nHeight;
  if (ghost != nullptr && !ghost->Create(w, h)) return false;
  if (!weights->SetSize(w, h, K)) return false;
  if (parallel && ghost == nullptr && weights->m_pData != nullptr)
    std::memset(weights->m_pData, 0, (size_t)w * h * K);
  // Has to come before the loops: the rows only read p, which lets the threads share it.
  Recompute(p);
  unsigned char* wd = weights->m_pData;
  unsigned char* gd = ghost != nullptr ? ghost->m_pData : nullptr;
  if (parallel) {
    // Each row writes its own stretch of the weight and ghost buffers, so the blocks need no
    // locking.
    fuse::ParallelBlocks(h, fuse::DefaultTeam(), [&](int y0, int y1, int) {
      for (int y = y0; y < y1; ++y)
        WeightRow(p, base, further, K, y, wd + (size_t)y * w * K,
                  gd ? gd + (size_t)y * w : nullptr);
    });
  } else {
    for (int y = 0; y < h; ++y)
      WeightRow(p, base, further, K, y, wd + (size_t)y * w * K, gd ? gd + (size_t)y * w : nullptr);
  }
  // The results of the dump writes are ignored; a failed dump does not fail the build.
  if (p.m_bDebugDumpEnable) {
    SaveByteChannels(weights, "dump/Weight_%d.bmp");
    if (ghost != nullptr) ghost->SaveBitmapFile((char*)"dump/Ghost.bmp");
  }
  return true;
}

// Exposure sums of 16-bit samples times 8-bit weights stay inside 32 bits
// for up to this many exposures; more take 64-bit sums.
constexpr int kNarrowExposures = 257;

// One pixel's blend with N channels; Acc is the accumulator type.
template <int N, class Acc>
inline void FusePixel(const short* s, const unsigned char* a, int K, short* o) {
  Acc acc[N] = {};
  Acc sum = 0;
  for (int k = 0; k < K; ++k) {
    const Acc wk = a[k];
    sum += wk;
    for (int c = 0; c < N; ++c) acc[c] += (Acc)s[k * N + c] * wk;
  }
  // Dividing by the actual sum, not by 128, keeps the mean right after ApplyGhostWeights has
  // changed the total. Samples 100 and 200 with weights 96 and 32 give 16000 / 128 = 125. The
  // quotient truncates toward zero, and a pixel without weight becomes 0.
  for (int c = 0; c < N; ++c) o[c] = sum == 0 ? 0 : (short)(acc[c] / sum);
}

template <int N, class Acc>
void FuseRow(const short* s, int C, const unsigned char* a, int K, short* o, int w) {
  // The source advances by C rather than N * K, so channels beyond the last whole exposure are
  // skipped: with C = 7 and N = 3, two exposures are blended and the seventh channel is ignored.
  for (int x = 0; x < w; ++x, s += C, o += N, a += K) FusePixel<N, Acc>(s, a, K, o);
}

template <class Acc>
void FuseRowN(int n, const short* s, int C, const unsigned char* a, int K, short* o, int w) {
  // Turns the run-time channel count into a template argument; the default case stands for 8
  // because PrepareFusion admits only 1 to 8.
  switch (n) {
    case 1: FuseRow<1, Acc>(s, C, a, K, o, w); break;
    case 2: FuseRow<2, Acc>(s, C, a, K, o, w); break;
    case 3: FuseRow<3, Acc>(s, C, a, K, o, w); break;
    case 4: FuseRow<4, Acc>(s, C, a, K, o, w); break;
    case 5: FuseRow<5, Acc>(s, C, a, K, o, w); break;
    case 6: FuseRow<6, Acc>(s, C, a, K, o, w); break;
    case 7: FuseRow<7, Acc>(s, C, a, K, o, w); break;
    default: FuseRow<8, Acc>(s, C, a, K, o, w); break;
  }
}

// Blend of rows [first, first + count).
void FuseRows(CMultiChannelImage* stack, int n, int K, CImageDataArray<unsigned char>* weights,
              CMultiChannelImage* result, int first, int count) {
  const int w = stack->m_nWidth, C = stack->m_nChannels;
  for (int y = first; y < first + count; ++y) {
    const short* s = stack->m_pData + (size_t)y * w * C;
    short* o = result->m_pData + (size_t)y * w * n;
    // A stack with fewer channels than n holds no whole exposure. PrepareFusion does not check the
    // weights in that case, so this must come before they are read.
    if (K == 0) {
      std::memset(o, 0, (size_t)w * n * sizeof(short));
      continue;
    }
    const unsigned char* a =
        weights->m_pData + (size_t)std::min(y, weights->m_nHeight - 1) * w * K;
    // At 257 exposures the largest magnitude is 32768 * 255 * 257 = 2147450880, just inside a
    // signed 32-bit integer; one more could overflow.
    if (K <= kNarrowExposures)
      FuseRowN<int>(n, s, C, a, K, o, w);
    else
      FuseRowN<long long>(n, s, C, a, K, o, w);
  }
}

bool PrepareFusion(CMultiChannelImage* stack, int n, CImageDataArray<unsigned char>* weights,
                   CMultiChannelImage* result, int* K) {
  if (stack == nullptr || weights == nullptr || result == nullptr || n < 1 || n > 8) return false;
  *K = stack->m_nChannels / n;
  const int w = stack->m_nWidth, h = stack->m_nHeight;
  if (w > 0 && h > 0 && stack->m_pData == nullptr) return false;
  // The weights matter only when there is something to blend. Their height may differ from the
  // stack's because FuseRows clamps the row.
  if (*K > 0 && w > 0 && h > 0) {
    if (weights->m_nWidth != w || weights->m_nChannels != *K || weights->m_nHeight <= 0 ||
        weights->m_pData == nullptr)
      return false;
  }
  if (!result->SetSize(w, h, n)) return false;
  // A weighted mean stays within the range of its inputs, so the stack's levels still hold for the
  // result.
  result->m_nMaxLevel = stack->m_nMaxLevel;
  result->m_nBlackLevel = stack->m_nBlackLevel;
  return true;
}

}  // namespace

bool EstimateWeight(const StageParams& p, const unsigned char* Y, unsigned char* W, int K) {
  Weights(p, Y, W, K);
  return true;
}

bool EstimateWeight(const StageParams& p, const unsigned char* Y, unsigned char* W,
                    unsigned char* ghost, int K) {
  *ghost = 0;
  const int rest = Weights(p, Y, W, K);
  // Only a further exposure can be a ghost; index 0 comes back when K is 1, and -1 when an earlier
  // exposure used up the budget. Both leave the byte at 0.
  if (rest >= 1) *ghost = GhostByte(p, Y[rest]);
  return true;
}

bool BuildWeight(StageParams& p, CYUV420Image* base, CYUV420Image* further,
                 CImageDataArray<unsigned char>* weights, int K) {
  return Build(p, base, further, nullptr, weights, K, false);
}

bool BuildWeight(StageParams& p, CYUV420Image* base, CYUV420Image* further,
                 CImageDataArray<unsigned char>* weights, CGrayImage* ghost, int K) {
  return ghost != nullptr && Build(p, base, further, ghost, weights, K, false);
}

bool BuildWeightOpt(StageParams& p, CYUV420Image* base, CYUV420Image* further,
                    CImageDataArray<unsigned char>* weights, int K) {
  return Build(p, base, further, nullptr, weights, K, true);
}

bool BuildWeightOpt(StageParams& p, CYUV420Image* base, CYUV420Image* further,
                    CImageDataArray<unsigned char>* weights, CGrayImage* ghost, int K) {
  // With a ghost map the rows run on the calling thread, through the same loop as the plain form.
  return ghost != nullptr && Build(p, base, further, ghost, weights, K, false);
}

bool ApplyGhostWeights(CGrayImage* ghost, CImageDataArray<unsigned char>* weights) {
  if (ghost == nullptr || weights == nullptr) return false;
  if (ghost->m_nWidth != weights->m_nWidth || ghost->m_nHeight != weights->m_nHeight) return false;
  const int K = weights->m_nChannels;
  // With a single exposure there is nothing to move weight from.
  if (K < 2) return true;
  const size_t n = (size_t)ghost->m_nWidth * ghost->m_nHeight;
  for (size_t i = 0; i < n; ++i) {
    const int g = ghost->m_pData[i];
    if (g <= 0) continue;
    unsigned char* F = weights->m_pData + i * K;
    int moved = 0;
    for (int k = 1; k < K; ++k) {
      // A ghost byte of 128 moves the whole weight. With g = 96 and weights 0, 96, 32, the moves
      // are 72 and 24, leaving 24 and 8.
      const int t = (g * F[k]) >> 7;
      F[k] = (unsigned char)(F[k] - t);
      moved += t;
    }
    // In that example F[0] becomes 2 * 96 = 192 and the total 224, which FusePixel divides out.
    // Moving all 128 onto an empty F[0] would give 256, hence the cap.
    F[0] = (unsigned char)std::min(F[0] + 2 * moved, 255);
  }
  return true;
}

bool FusionImage(CMultiChannelImage* stack, int n, CImageDataArray<unsigned char>* weights,
                 CMultiChannelImage* result) {
  int K = 0;
  if (!PrepareFusion(stack, n, weights, result, &K)) return false;
  if (stack->m_nWidth > 0) FuseRows(stack, n, K, weights, result, 0, stack->m_nHeight);
  return true;
}

bool FusionImageOpt(CMultiChannelImage* stack, int n, CImageDataArray<unsigned char>* weights,
                    CMultiChannelImage* result) {
  int K = 0;
  if (!PrepareFusion(stack, n, weights, result, &K)) return false;
  const int h = stack->m_nHeight;
  // The result has already been sized by PrepareFusion, so an empty stack counts as success.
  if (stack->m_nWidth <= 0 || h <= 0) return true;
  // Rows in blocks handed out to the default team as threads come free: a
  // thread slowed by other work takes fewer rows.
  fuse::ParallelBlocks(
      h, omp_get_max_threads(),
      [&](int first, int end, int) { FuseRows(stack, n, K, weights, result, first, end - first); },
      16);
  return true;
}

bool SaveByteChannels(CImageDataArray<unsigned char>* img, const char* fmt) {
  if (img == nullptr || img->m_pData == nullptr || img->m_nChannels < 1) return false;
  CGrayImage plane;
  if (!plane.Create(img->m_nWidth, img->m_nHeight)) return false;
  const size_t n = (size_t)img->m_nWidth * img->m_nHeight;
  bool ok = true;
  for (int k = 0; k < img->m_nChannels; ++k) {
    for (size_t i = 0; i < n; ++i) plane.m_pData[i] = img->m_pData[i * img->m_nChannels + k];
    char name[256];
    // The format must take exactly one int. A name that would be cut short ends the whole save.
    if (std::snprintf(name, sizeof(name), fmt, k) >= (int)sizeof(name)) return false;
    // The save stands before the && so later channels are still written after one has failed.
    ok = plane.SaveBitmapFile(name) && ok;
  }
  return ok;
}

}  // namespace fuse_night
