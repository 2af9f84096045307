// The row-streamed full-resolution unsharp-mask pass of CYUV420USMFilterOpt.
#include <omp.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "imaging/images/held_rows.h"
#include "imaging/sharpen/yuv420_usm_filter.h"
#include "platform/neon/neon.h"
#include "platform/omp/omp_blocks.h"

namespace {

inline int Clamp(int i, int n) { return i < 0 ? 0 : (i >= n ? n - 1 : i); }

// Line buffers of one thread: the horizontal ring, the detail line, the
// local-level ring and its result line (levels kept as three planes).
struct ThreadLines {
  unsigned short* h[CYUV420USMFilter::kMaxFilterLen];
  short* detail;
  fuse::usm::LevelPlanes lv[5];
  fuse::usm::LevelPlanes levels;
};

// The correction of one row: native NEON evaluates the curve gains by
// vector table lookup, x86 reads them from the tables.
void CorrectLevels(const unsigned char* y, const short* d, fuse::usm::LevelPlanes lv,
                   unsigned char* out, int width, int dP, int dN, const fuse::usm::CallGains& g,
                   bool sixteen) {
#if FUSE_NATIVE_NEON
  (void)sixteen;
  fuse::usm::CorrectRowVector(y, d, lv, out, width, dP, dN, g);
#else
  if (sixteen) {
    fuse::usm::CorrectRowGathered(y, d, lv, out, width, dP, dN, g);
    return;
  }
  for (int x = 0; x < width; ++x)
    out[x] = fuse::usm::CorrectPixel(y[x], d[x], lv.mn[x], lv.mean[x], lv.mx[x], dP, dN, g.pos, g.neg);
#endif
}

}  // namespace

bool CYUV420USMFilterOpt::SharpenImageFilterTest(CYUV420Image* image, int filterLen, int* kernel) {
  const int W = image->m_nWidth, H = image->m_nHeight;
  if (W < 4 || H < 1 || filterLen < 1 || filterLen > kMaxFilterLen || !(filterLen & 1)) return false;
  const int R = filterLen / 2;
  fuse::usm::CallGains gains;
  gains.sharpenP = m_nSharpenP;
  gains.sharpenN = m_nSharpenN;
  for (int k = 0; k < 5; ++k) gains.curveP[k] = nSharpPYCurve[k], gains.curveN[k] = nSharpNYCurve[k];
  GainTables(gains.pos, gains.neg, true);

  // One thread per processor; each thread's lines are indexed by its number.
  const int team = omp_get_num_procs();
  // Rows in contiguous blocks handed to whichever thread is free; each block
  // primes its own rings, so the image is the same for any split.
  const int blocks = fuse::BlockCount(H, team, 32);
  // The pass works in place. A block reads the source rows up to M above
  // and below its own; its own rows it reads before it writes them. So each
  // block holds back the results of its first and last M rows (the rows its
  // neighbours read) and they go in once every block is done: every read
  // sees the source without a copy of the whole plane.
  const int M = std::max(R, 2);
  // Per thread: filterLen + 1 lines of W 16-bit values, six of 3 W bytes.
  const size_t perThread = (size_t)(filterLen + 1) * W * 2 + (size_t)6 * 3 * W;
  unsigned char* scratch = new (std::nothrow)
      unsigned char[perThread * team + fuse::HeldRows::StoreBytes(blocks, M, W)];
  if (scratch == nullptr) return false;
  unsigned char* Y = image->m_pY;
  const fuse::HeldRows held(Y, H, blocks, M, W, scratch + perThread * team);
  const int dP = m_nDetailP, dN = m_nDetailN;
  const bool sixteen = fuse::usm::FitsSixteenBits(gains, dP, dN);
  // Flat curves (the default) give one gain per sign: the local levels
  // would only pick a table entry, so they are not formed.
  const bool uniform = fuse::usm::UniformGains(gains);

  fuse::ParallelBlocks(blocks, team, [&](int b0, int b1, int t) {
    unsigned char* base = scratch + perThread * t;
    ThreadLines L;
    unsigned short* wide = reinterpret_cast<unsigned short*>(base);
    unsigned char* bytes = base + (size_t)(filterLen + 1) * W * 2;
    auto planes = [&](int k) {
      unsigned char* p = bytes + (size_t)k * 3 * W;
      return fuse::usm::LevelPlanes{p, p + W, p + 2 * W};
    };
    auto row = [&](int i) { return Y + (size_t)Clamp(i, H) * W; };
    for (int b = b0; b < b1; ++b) {
      int first, end;
      fuse::BlockRange(H, blocks, b, &first, &end);
      for (int k = 0; k < filterLen; ++k) L.h[k] = wide + (size_t)k * W;
      L.detail = reinterpret_cast<short*>(wide + (size_t)filterLen * W);
      for (int k = 0; k < 5; ++k) L.lv[k] = planes(k);
      L.levels = planes(5);
      for (int k = 0; k < 2 * R; ++k) HFilterLine(row(first - R + k), L.h[k], W, kernel, R);
      if (!uniform)
        for (int k = 0; k < 4; ++k) fuse::usm::HorizontalLevels(row(first - 2 + k), L.lv[k], W);
      for (int i = first; i < end; ++i) {
        HFilterLine(row(i + R), L.h[2 * R], W, kernel, R);
        VFilterLineShort(row(i), L.h, L.detail, W, kernel, R);
        unsigned short* oldH = L.h[0];
        for (int k = 0; k < 2 * R; ++k) L.h[k] = L.h[k + 1];
        L.h[2 * R] = oldH;
        unsigned char* out = held.Target(b, first, end, i);
        if (uniform) {
          fuse::usm::CorrectRowUniform(row(i), L.detail, out, W, dP, dN, gains.pos[0], gains.neg[0]);
          continue;
        }
        fuse::usm::HorizontalLevels(row(i + 2), L.lv[4], W);
        fuse::usm::VerticalLevels(L.lv, L.levels, W);
        const fuse::usm::LevelPlanes oldL = L.lv[0];
        for (int k = 0; k < 4; ++k) L.lv[k] = L.lv[k + 1];
        L.lv[4] = oldL;
        CorrectLevels(row(i), L.detail, L.levels, out, W, dP, dN, gains, sixteen);
      }
    }
  });
  fuse::ParallelTasks(blocks, team, [&](int b) { held.PutBack(b); });
  delete[] scratch;
  return true;
}
