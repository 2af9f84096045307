// The HDR build's two grid warps. Both blend the source positions of a
// cell's four grid corners across the cell and sample the source with 7-bit
// bilinear weights; the first form works in floating point on the source
// directly, the second gathers each cell's source box into a patch and steps
// positions in Q14 fixed point.
#include <omp.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <type_traits>

#include "imaging/registration/homograph_mapping.h"
#include "imaging/registration/registration_util.h"
#include "platform/neon/neon.h"
#include "platform/omp/omp_blocks.h"
#include "platform/omp/omp_team.h"

namespace {

using fuse::reg::Clamp;
using fuse::reg::MirrorClamp;
using fuse::reg::SatTrunc;

// Holds a source position in pixels, or a step between two such positions.
struct Pt {
  float x, y;
};

inline Pt GridPoint(const CImageDataArray<float>* g, int i, int j) {
  // A row past the last one repeats the last, so the bottom corners of the lowest cells can be
  // read from a grid without a closing row. The column is not limited: each grid row must hold W /
  // P + 1 points, stored as x, y pairs.
  const int row = j < g->m_nHeight - 1 ? j : g->m_nHeight - 1;
  const float* p = g->m_pData + ((long long)row * g->m_nWidth + i) * 2;
  return {p[0], p[1]};
}

// ---- First form -----------------------------------------------------------

// Index, second index and 7-bit weight of a position on an axis of n samples.
inline void Axis1(float X, int n, int* i0, int* i1, int* w) {
  float f;
  int i, second;
  if (X < 0) {
    // Mirrors about sample 0: X = -2.25 gives m = 2.25, hence samples 2 and 3 with weight 32 of
    // 128.
    const float m = -X;
    i = SatTrunc(m);
    f = m - (float)i;
    second = i + 1;
  } else if (X > (float)(n - 1)) {
    const float m = ((float)(2 * n) - X) - 2;
    i = SatTrunc(m);
    f = m - (float)i;
    second = i - 1;
  } else {
    // X = n - 1 also comes here; its second index n is clamped back to n - 1 and its weight is 0.
    i = SatTrunc(X);
    f = X - (float)i;
    second = i + 1;
  }
  *w = SatTrunc(128 * f);
  *i0 = Clamp(i, 0, n - 1);
  *i1 = Clamp(second, 0, n - 1);
}

// Handles cell rows j0 to j1 - 1 and writes only the pixels of those cells, so separate ranges can
// run on separate threads. Acc must hold 16384 times the largest sample.
template <class T, class Acc>
void Transform1Rows(const T* src, const CImageDataArray<float>* grid, T* dst, int P, int W, int H,
                    int C, int j0, int j1, long long lo, long long hi) {
  // Only whole cells are written; columns beyond cols * P stay as they were.
  const int cols = W / P;
  const long long stride = (long long)W * C;
  for (int j = j0; j < j1; ++j) {
    for (int i = 0; i < cols; ++i) {
      const Pt p00 = GridPoint(grid, i, j), p10 = GridPoint(grid, i + 1, j);
      const Pt p01 = GridPoint(grid, i, j + 1), p11 = GridPoint(grid, i + 1, j + 1);
      const float fP = (float)P;
      // Steps per pixel row down the cell's left and right edges.
      const Pt dL = {(p01.x - p00.x) / fP, (p01.y - p00.y) / fP};
      const Pt dR = {(p11.x - p10.x) / fP, (p11.y - p10.y) / fP};
      for (int r = 0; r < P; ++r) {
        const float fr = (float)r;
        // Edge positions are computed from the row number rather than summed up, so rounding does
        // not accumulate down the cell.
        const Pt L = {std::fma(dL.x, fr, p00.x), std::fma(dL.y, fr, p00.y)};
        const Pt R = {std::fma(dR.x, fr, p10.x), std::fma(dR.y, fr, p10.y)};
        // The step divides by P, not P - 1: the right corner itself belongs to the next cell,
        // whose first pixel lands on it.
        const Pt s = {(R.x - L.x) / fP, (R.y - L.y) / fP};
        T* out = dst + (long long)(j * P + r) * stride + (long long)i * P * C;
        for (int k = 0; k < P; ++k, out += C) {
          const float fk = (float)k;
          int x0, x1, wx, y0, y1, wy;
          Axis1(std::fma(s.x, fk, L.x), W, &x0, &x1, &wx);
          Axis1(std::fma(s.y, fk, L.y), H, &y0, &y1, &wy);
          const T* ra = src + y0 * stride;
          const T* rc = src + y1 * stride;
          for (int c = 0; c < C; ++c) {
            // Here a and b lie side by side in the upper row, cc and d below them. PatchRow uses
            // these names in a different layout.
            const Acc a = ra[(long long)x0 * C + c], b = ra[(long long)x1 * C + c];
            const Acc cc = rc[(long long)x0 * C + c], d = rc[(long long)x1 * C + c];
            const Acc top = 128 * a + wx * (b - a);
            const Acc bottom = 128 * cc + wx * (d - cc);
            // Two weights of 7 bits each make the scale 2^14. The shift rounds negative sums down,
            // so -24576 gives -2, while the division in PatchRow truncates it to -1; the two forms
            // can thus differ on signed samples.
            long long v = (long long)((128 * top + wy * (bottom - top)) >> 14);
            if (v < lo) v = lo;
            if (v > hi) v = hi;
            out[c] = (T)v;
          }
        }
      }
    }
  }
}

template <class Img, class Acc>
void Transform1Image(Img* src, CImageDataArray<float>* grid, Img* dst, int P, long long lo,
                     long long hi) {
  // Keeps the division of the height by P below defined. The whole image is done in one call on
  // the calling thread.
  if (P < 1) return;
  Transform1Rows<typename std::remove_pointer<decltype(src->m_pData)>::type, Acc>(
      src->m_pData, grid, dst->m_pData, P, src->m_nWidth, src->m_nHeight, src->m_nChannels, 0,
      src->m_nHeight / P, lo, hi);
}

// ---- Second form ----------------------------------------------------------

inline int FloorInt(float v) {
  // Truncation rounds toward zero, so a negative fraction needs one step down: -0.25 gives -1,
  // while 3.0 stays 3.
  const int t = SatTrunc(v);
  return v < (float)t ? t - 1 : t;
}

// A cell's source box and its patch size; false when a corner is not finite
// or the box exceeds the patch capacity of 4 P^2 pixels.
struct Box {
  // First source column and row, which may lie outside the image, then width and height in pixels.
  int xs, ys, pw, ph;
};

// Positions inside a cell are blends of its corners, so the corners' extremes bound every sample
// the cell needs.
bool CellBox(Pt tl, Pt tr, Pt bl, Pt br, int P, Box* b) {
  const float xmin = std::fmin(std::fmin(tl.x, tr.x), std::fmin(bl.x, br.x));
  const float xmax = std::fmax(std::fmax(tl.x, tr.x), std::fmax(bl.x, br.x));
  const float ymin = std::fmin(std::fmin(tl.y, tr.y), std::fmin(bl.y, br.y));
  const float ymax = std::fmax(std::fmax(tl.y, tr.y), std::fmax(bl.y, br.y));
  // The extra 1 takes in the right neighbour of the bilinear pair: x from 10.2 to 17.6 gives xs =
  // 10, xe = 18 and a width of 9. A box that passes is therefore at least 2 wide and 2 high, which
  // the pw - 2 and ph - 2 limits of the row kernels need.
  const int xs = FloorInt(xmin), xe = FloorInt(xmax) + 1;
  const int ys = FloorInt(ymin), ye = FloorInt(ymax) + 1;
  b->xs = xs;
  b->ys = ys;
  const long long pw = (long long)xe - xs + 1, ph = (long long)ye - ys + 1;
  // The sizes are filled in even for a refused box, because ReportBox prints them.
  b->pw = (int)std::min<long long>(pw, INT_MAX);
  b->ph = (int)std::min<long long>(ph, INT_MAX);
  // fmin and fmax skip a NaN operand, so the extremes alone could hide a bad corner; each
  // coordinate is tested by itself.
  const bool finite = std::isfinite(tl.x) && std::isfinite(tl.y) && std::isfinite(tr.x) &&
                      std::isfinite(tr.y) && std::isfinite(bl.x) && std::isfinite(bl.y) &&
                      std::isfinite(br.x) && std::isfinite(br.y);
  // The limit is on the area, not on each side: with P = 8 it is 256 pixels, so 16 x 16 and 4 x 64
  // pass and 17 x 16 does not.
  return finite && std::fabs(xmin) < 1e9f && std::fabs(xmax) < 1e9f && std::fabs(ymin) < 1e9f &&
         std::fabs(ymax) < 1e9f && pw * ph <= 4LL * P * P;
}

void ReportBox(const Box& b, int P) {
  printf("CHomographMappingFilter::FastHomographTransform02 Error: InputSize [%d,%d] is larger than %d!!!\n",
         b.pw, b.ph, 2 * P);
}

template <class T>
void FillPatch(const T* src, int W, int H, int C, const Box& b, T* patch) {
  // Border handling happens here, once per cell, so the row kernels read the patch without knowing
  // the image edges. Patch rows are packed at pw * C samples, a stride that changes from cell to
  // cell.
  for (int y = 0; y < b.ph; ++y) {
    const T* row = src + (long long)MirrorClamp((long long)b.ys + y, H) * W * C;
    T* out = patch + (long long)y * b.pw * C;
    for (int x = 0; x < b.pw; ++x) {
      const T* px = row + (long long)MirrorClamp((long long)b.xs + x, W) * C;
      for (int c = 0; c < C; ++c) out[x * C + c] = px[c];
    }
  }
}

// Row start and step of output row positions in Q14 relative to the patch.
struct RowQ14 {
  // Start position and step per output pixel, with 16384 standing for one source pixel.
  int x0, y0, dx, dy;
};

inline RowQ14 RowStart(Pt L, Pt R, int P) {
  // L = 1.5 and R = 9.5 with P = 8 give a start of 24576 and a step of 16384. The step is
  // truncated, so positions may lag slightly toward the right end of a row. Taking L and R
  // relative to the patch keeps the values small, as 32-bit Q14 holds positions only below 131072.
  const float fP = (float)P;
  return {SatTrunc(16384.0f * L.x), SatTrunc(16384.0f * L.y), SatTrunc((R.x - L.x) * 16384.0f / fP),
          SatTrunc((R.y - L.y) * 16384.0f / fP)};
}

template <class T>
void PatchRow(const T* patch, const Box& b, int C, RowQ14 q, int P, T* out, long long lo,
              long long hi) {
  int xq = q.x0, yq = q.y0;
  const long long ps = (long long)b.pw * C;
  for (int c = 0; c < P; ++c, xq += q.dx, yq += q.dy, out += C) {
    // Rounding can push a position just outside the box. The limit at pw - 2 and ph - 2 keeps the
    // right and lower neighbours inside the patch.
    const int ix = Clamp(xq >> 14, 0, b.pw - 2), iy = Clamp(yq >> 14, 0, b.ph - 2);
    // The top 7 of the 14 fractional bits: xq = 24576 is 1.5 pixels, so ix = 1 and fx = 64.
    const int fx = (xq >> 7) & 127, fy = (yq >> 7) & 127;
    const T* p0 = patch + iy * ps + (long long)ix * C;
    const T* p1 = p0 + ps;
    for (int k = 0; k < C; ++k) {
      // Here bb lies below a, and cc to its right. The blend runs down the columns first, then
      // across, with 64 bits so that 32-bit samples fit.
      const int64_t a = p0[k], bb = p1[k], cc = p0[C + k], d = p1[C + k];
      const int64_t left = 128 * a + fy * (bb - a);
      const int64_t right = 128 * cc + fy * (d - cc);
      long long v = (long long)((128 * left + fx * (right - left)) / 16384);
      if (v < lo) v = lo;
      if (v > hi) v = hi;
      out[k] = (T)v;
    }
  }
}

// Cells of rows [j0, j1) into dst; false at the first box over capacity.
template <class T>
bool Transform2Rows(const T* src, const CImageDataArray<float>* grid, T* dst, int P, int W, int H,
                    int C, int j0, int j1, T* patch, long long lo, long long hi) {
  // The patch must hold 4 * P * P * C samples, the most that CellBox lets through. On a false
  // return, the cells before the refused one are already written to dst.
  const int cols = W / P;
  const long long stride = (long long)W * C;
  for (int j = j0; j < j1; ++j) {
    for (int i = 0; i < cols; ++i) {
      const Pt tl = GridPoint(grid, i, j), tr = GridPoint(grid, i + 1, j);
      const Pt bl = GridPoint(grid, i, j + 1), br = GridPoint(grid, i + 1, j + 1);
      Box b;
      if (!CellBox(tl, tr, bl, br, P, &b)) {
        ReportBox(b, P);
        return false;
      }
      FillPatch(src, W, H, C, b, patch);
      const float fP = (float)P;
      const Pt sL = {(bl.x - tl.x) / fP, (bl.y - tl.y) / fP};
      const Pt sR = {(br.x - tr.x) / fP, (br.y - tr.y) / fP};
      // Positions become relative to the box origin, matching the patch that FillPatch has just
      // laid out.
      Pt L = {tl.x - (float)b.xs, tl.y - (float)b.ys}, R = {tr.x - (float)b.xs, tr.y - (float)b.ys};
      for (int r = 0; r < P; ++r) {
        PatchRow(patch, b, C, RowStart(L, R, P), P,
                 dst + (long long)(j * P + r) * stride + (long long)i * P * C, lo, hi);
        // The edges advance by repeated addition, so the rounding depends on the order of steps.
        // The vector branch of Transform2Plane repeats the same sequence and so gets the same row
        // starts.
        L = {L.x + sL.x, L.y + sL.y};
        R = {R.x + sR.x, R.y + sR.y};
      }
    }
  }
  return true;
}

template <class T>
bool Transform2Image(CImageDataArray<T>* src, CImageDataArray<float>* grid, CImageDataArray<T>* dst,
                     int P, long long lo, long long hi) {
  // Refuses P below 2, and with it the zero that would break the divisions.
  if (P < 2) return false;
  const int C = src->m_nChannels;
  // One patch at full capacity serves all cells in turn. The non-throwing new turns a failed
  // allocation into a false return, and the channel count is raised to at least 1 for the size.
  std::unique_ptr<T[]> patch(new (std::nothrow) T[4LL * P * P * (C > 0 ? C : 1)]);
  if (!patch) return false;
  return Transform2Rows<T>(src->m_pData, grid, dst->m_pData, P, src->m_nWidth, src->m_nHeight, C, 0,
                           src->m_nHeight / P, patch.get(), lo, hi);
}

// One output row of a one-channel cell, four pixels per vector step. The
// same integer arithmetic as PatchRow (samples and weights are non-negative,
// so the quotient is a shift).
void PatchRow8_opt(const unsigned char* patch, const Box& b, RowQ14 q, int P, unsigned char* out) {
  // Each group of four lanes holds consecutive output pixels, so a group advances by four single
  // steps.
  const int32x4_t step = vdupq_n_s32(4 * q.dx), stepY = vdupq_n_s32(4 * q.dy);
  const int32_t lx[4] = {q.x0, q.x0 + q.dx, q.x0 + 2 * q.dx, q.x0 + 3 * q.dx};
  const int32_t ly[4] = {q.y0, q.y0 + q.dy, q.y0 + 2 * q.dy, q.y0 + 3 * q.dy};
  int32x4_t xq = vld1q_s32(lx), yq = vld1q_s32(ly);
  const int32x4_t maxX = vdupq_n_s32(b.pw - 2), maxY = vdupq_n_s32(b.ph - 2), zero = vdupq_n_s32(0);
  const int32x4_t m127 = vdupq_n_s32(127), v128 = vdupq_n_s32(128);
  const int ps = b.pw;
  // Each pass stores eight bytes, so P must be a multiple of 8; otherwise the last store would run
  // past the cell.
  for (int c = 0; c < P; c += 8) {
    int16x4_t half[2];
    for (int g = 0; g < 2; ++g) {
      const int32x4_t ix = vminq_s32(vmaxq_s32(vshrq_n_s32(xq, 14), zero), maxX);
      const int32x4_t iy = vminq_s32(vmaxq_s32(vshrq_n_s32(yq, 14), zero), maxY);
      const int32x4_t fx = vandq_s32(vshrq_n_s32(xq, 7), m127);
      const int32x4_t fy = vandq_s32(vshrq_n_s32(yq, 7), m127);
      // One channel, so the patch offset is simply ix + iy * pw.
      const int32x4_t off = vmlaq_s32(ix, iy, vdupq_n_s32(ps));
      int32_t o[4], va[4], vb[4], vc[4], vd[4];
      vst1q_s32(o, off);
      // The four neighbours are fetched lane by lane, since each lane has its own offset. As in
      // PatchRow, vb is below va and vc to its right.
      for (int l = 0; l < 4; ++l) {
        va[l] = patch[o[l]];
        vc[l] = patch[o[l] + 1];
        vb[l] = patch[o[l] + ps];
        vd[l] = patch[o[l] + ps + 1];
      }
      const int32x4_t a = vld1q_s32(va), bb = vld1q_s32(vb), cc = vld1q_s32(vc), d = vld1q_s32(vd);
      const int32x4_t left = vmlaq_s32(vmulq_s32(a, v128), fy, vsubq_s32(bb, a));
      const int32x4_t right = vmlaq_s32(vmulq_s32(cc, v128), fy, vsubq_s32(d, cc));
      // At most 16384 * 255 = 4177920, well within 32 bits.
      const int32x4_t s = vmlaq_s32(vmulq_s32(left, v128), fx, vsubq_s32(right, left));
      // After the shift the values lie in 0 to 255, so neither this narrowing nor the one before
      // the store changes them.
      half[g] = vqmovn_s32(vshrq_n_s32(s, 14));
      xq = vaddq_s32(xq, step);
      yq = vaddq_s32(yq, stepY);
    }
    vst1_u8(out + c, vqmovun_s16(vcombine_s16(half[0], half[1])));
  }
}

}  // namespace

void CHomographMappingFilter::FastHomographTransform(unsigned char* src, CImageDataArray<float>* grid,
                                                     unsigned char* dst, CMatrix&, int P, int width,
                                                     int height, int channels) {
  if (P < 1) return;
  const int n = height / P;
  // Each block covers its own cell rows and writes no other block's pixels, so no locking is
  // needed. The matrix is unused because the grid already holds the mapped positions.
  fuse::ParallelBlocks(n, fuse::DefaultTeam(), [&](int j0, int j1, int) {
    Transform1Rows<unsigned char, int32_t>(src, grid, dst, P, width, height, channels, j0, j1, 0,
                                           255);
  });
}

void CHomographMappingFilter::FastHomographTransform(CMultiChannelImage* src,
                                                     CImageDataArray<float>* grid,
                                                     CMultiChannelImage* dst, CMatrix&, int P) {
  Transform1Image<CMultiChannelImage, int32_t>(src, grid, dst, P, SHRT_MIN, SHRT_MAX);
}

void CHomographMappingFilter::FastHomographTransform(CMultiChannelHDRImage* src,
                                                     CImageDataArray<float>* grid,
                                                     CMultiChannelHDRImage* dst, CMatrix&, int P) {
  // 64-bit interpolation: 16384 times a 32-bit sample does not fit 32 bits.
  Transform1Image<CMultiChannelHDRImage, int64_t>(src, grid, dst, P, INT_MIN, INT_MAX);
}

void CHomographMappingFilter::FastHomographTransform(CImageDataArray<unsigned short>* src,
                                                     CImageDataArray<float>* grid,
                                                     CImageDataArray<unsigned short>* dst, CMatrix&,
                                                     int P) {
  // 32 bits are enough: 16384 * 65535 = 1073725440.
  Transform1Image<CImageDataArray<unsigned short>, int32_t>(src, grid, dst, P, 0, 65535);
}

namespace {

// Byte-plane second form; vector rows when one channel and P % 8 == 0.
bool Transform2Plane(unsigned char* src, CImageDataArray<float>* grid, unsigned char* dst, int P,
                     int W, int H, int C, bool vector) {
  if (P < 2 || C < 1) return false;
  // One patch per possible thread, picked by the thread index t below; a team larger than procs
  // would run past the scratch buffer.
  const int procs = std::max(1, omp_get_num_procs());
  const long long per = 4LL * P * P * C;
  std::unique_ptr<unsigned char[]> scratch(new (std::nothrow) unsigned char[per * procs]);
  if (!scratch) return false;
  const int n = H / P;
  // Every box is tested before any cell is written, so that a refused grid
  // leaves the destination as it was and reports once.
  for (int j = 0; j < n; ++j)
    for (int i = 0; i < W / P; ++i) {
      Box b;
      if (!CellBox(GridPoint(grid, i, j), GridPoint(grid, i + 1, j), GridPoint(grid, i, j + 1),
                   GridPoint(grid, i + 1, j + 1), P, &b)) {
        ReportBox(b, P);
        return false;
      }
    }
  // Blocks on several threads may clear it, hence the atomic.
  std::atomic<bool> allOk{true};
  fuse::ParallelBlocks(n, fuse::ProcessorTeam(), [&](int j0, int j1, int t) {
    bool ok = true;
    unsigned char* patch = scratch.get() + per * t;
    if (!vector) {
      // The scalar path does its own box test, patch filling and stepping per cell.
      ok = Transform2Rows<unsigned char>(src, grid, dst, P, W, H, C, j0, j1, patch, 0, 255);
    } else {
      const int cols = W / P;
      for (int j = j0; j < j1 && ok; ++j) {
        for (int i = 0; i < cols; ++i) {
          const Pt tl = GridPoint(grid, i, j), tr = GridPoint(grid, i + 1, j);
          const Pt bl = GridPoint(grid, i, j + 1), br = GridPoint(grid, i + 1, j + 1);
          Box b;
          // The first pass has accepted this box already; the call is repeated because it also
          // computes b.
          if (!CellBox(tl, tr, bl, br, P, &b)) {
            ReportBox(b, P);
            ok = false;
            break;
          }
          // A box wholly inside the image needs no mirroring, so whole rows are copied; the patch
          // comes out the same as from FillPatch. One channel makes pw bytes a full row.
          if (b.xs >= 0 && b.ys >= 0 && b.xs + b.pw <= W && b.ys + b.ph <= H) {
            for (int y = 0; y < b.ph; ++y)
              std::memcpy(patch + (long long)y * b.pw, src + (long long)(b.ys + y) * W + b.xs, b.pw);
          } else {
            FillPatch(src, W, H, 1, b, patch);
          }
          const float fP = (float)P;
          const Pt sL = {(bl.x - tl.x) / fP, (bl.y - tl.y) / fP};
          const Pt sR = {(br.x - tr.x) / fP, (br.y - tr.y) / fP};
          Pt L = {tl.x - (float)b.xs, tl.y - (float)b.ys};
          Pt R = {tr.x - (float)b.xs, tr.y - (float)b.ys};
          for (int r = 0; r < P; ++r) {
            PatchRow8_opt(patch, b, RowStart(L, R, P), P, dst + (long long)(j * P + r) * W + (long long)i * P);
            L = {L.x + sL.x, L.y + sL.y};
            R = {R.x + sR.x, R.y + sR.y};
          }
        }
      }
    }
    if (!ok) allOk = false;
  });
  // The blocks have finished by this point, so the flag covers all of them.
  return allOk;
}

}  // namespace

bool CHomographMappingFilter::FastHomographTransform02(unsigned char* src,
                                                       CImageDataArray<float>* grid,
                                                       unsigned char* dst, CMatrix&, int P,
                                                       int width, int height, int channels) {
  // Takes any channel count of at least 1 and stays on the scalar rows.
  return Transform2Plane(src, grid, dst, P, width, height, channels, false);
}

bool CHomographMappingFilter::FastHomographTransform02_opt(unsigned char* src,
                                                           CImageDataArray<float>* grid,
                                                           unsigned char* dst, int P, int width,
                                                           int height, int) {
  // The channel argument is ignored and the plane is treated as one channel. A P that is not a
  // multiple of 8 falls back to the scalar rows, with the same result.
  return Transform2Plane(src, grid, dst, P, width, height, 1, P % 8 == 0);
}

bool CHomographMappingFilter::FastHomographTransform02(CMultiChannelImage* src,
                                                       CImageDataArray<float>* grid,
                                                       CMultiChannelImage* dst, CMatrix&, int P) {
  // Runs on the calling thread without testing the boxes beforehand, so a false return can leave
  // dst partly written; the dispatcher passes a temporary for that reason.
  return Transform2Image<short>(src, grid, dst, P, SHRT_MIN, SHRT_MAX);
}

bool CHomographMappingFilter::FastHomographTransform02(CImageDataArray<unsigned short>* src,
                                                       CImageDataArray<float>* grid,
                                                       CImageDataArray<unsigned short>* dst,
                                                       CMatrix&, int P) {
  // As with the signed 16-bit form, but limited to the unsigned sample range.
  return Transform2Image<unsigned short>(src, grid, dst, P, 0, 65535);
}

bool CHomographMappingFilter::FastHomographTransform02(CMultiChannelHDRImage* src,
                                                       CImageDataArray<float>* grid,
                                                       CMultiChannelHDRImage* dst, CMatrix&, int P) {
  // Interpolated in 64 bits: 16384 times a 32-bit sample does not fit 32 bits.
  return Transform2Image<int>(src, grid, dst, P, INT_MIN, INT_MAX);
}
