// The sharpness check: rows of the measured area are split into blocks handed
// out to the team's threads as they finish; each thread keeps a ring of five
// horizontally filtered lines and adds its blocks' contributions into its own
// accumulator. Every contribution
// and partial sum is an integer far below 2^53, so the score is exact and
// the same for any team.
#include "imaging/filters/check_sharpness.h"

#include <omp.h>

#include <cstdint>
#include <cstdio>
#include <new>

#include "imaging/memory/mem_pool.h"
#include "platform/neon/neon.h"
#include "platform/omp/omp_blocks.h"
#include "platform/omp/omp_team.h"

namespace {

// One accumulator per thread.
constexpr int kAccumulators = 16;

inline int ClampInt(int v, int lo, int hi) { return v < lo ? lo : (v > hi ? hi : v); }

// The caller passes s of the rows above and below the pixel and d of all five rows. The magnitude
// is taken before the shift, so both gradient directions round down alike, as in the vector loop
// of VFilterLine; the two must agree because one row can be split between them. Example: d = 40 in
// all five rows gives gx = 16 * 40 >> 4 = 40, and with t = 10 and s1 = s3 the pixel adds 30 * 30 =
// 900.
inline double Contribution(int s1, int s3, int d0, int d1, int d2, int d3, int d4, int t) {
  int gx = d0 + 4 * d1 + 6 * d2 + 4 * d3 + d4;
  if (gx < 0) gx = -gx;
  gx >>= 4;
  int gy = s1 - s3;
  if (gy < 0) gy = -gy;
  gy >>= 4;
  const long long ex = gx > t ? gx - t : 0;
  const long long ey = gy > t ? gy - t : 0;
  return static_cast<double>(ex * ex + ey * ey);
}

}  // namespace

void CCheckSharpnessFilter::InitParamList() { m_bEdgeMap = false; }

void CCheckSharpnessFilter::CreateFilter() { SetFilterName("CCheckSharpnessFilter"); }

// Pairs are stored interleaved, s at 2k and d at 2k + 1, which is the layout VFilterLine splits
// again, so dst needs room for 2 * (count - 4) shorts. The largest s is 16 * 255 = 4080, so the
// 16-bit lanes cannot overflow.
void CCheckSharpnessFilter::HFilterLine(unsigned char* src, short* dst, int count, int step) {
  if (count < 5) return;
  const int pairs = count - 4;
  int k = 0;
  // The vector loop reads adjacent bytes, hence step 1, and needs at least 8 pairs, hence 12
  // samples. A group's last load ends at src[k + 11], which k + 8 <= count - 4 keeps inside the
  // line.
  if (step == 1 && count > 11) {
    const int16x8_t four = vdupq_n_s16(4), six = vdupq_n_s16(6);
    for (; k + 8 <= pairs; k += 8) {
      const int16x8_t p0 = vreinterpretq_s16_u16(vmovl_u8(vld1_u8(src + k)));
      const int16x8_t p1 = vreinterpretq_s16_u16(vmovl_u8(vld1_u8(src + k + 1)));
      const int16x8_t p2 = vreinterpretq_s16_u16(vmovl_u8(vld1_u8(src + k + 2)));
      const int16x8_t p3 = vreinterpretq_s16_u16(vmovl_u8(vld1_u8(src + k + 3)));
      const int16x8_t p4 = vreinterpretq_s16_u16(vmovl_u8(vld1_u8(src + k + 4)));
      int16x8x2_t out;
      out.val[0] = vaddq_s16(vaddq_s16(p0, p4),
                             vaddq_s16(vmulq_s16(vaddq_s16(p1, p3), four), vmulq_s16(p2, six)));
      out.val[1] = vsubq_s16(p1, p3);
      vst2q_s16(dst + 2 * k, out);
    }
  }
  // Finishes the pairs left by the vector loop, or does the whole line when the stride is not 1 or
  // the line is short.
  for (; k < pairs; ++k) {
    const unsigned char* p = src + static_cast<ptrdiff_t>(k) * step;
    const int a = p[0], b = p[step], c = p[2 * step], d = p[3 * step], e = p[4 * step];
    dst[2 * k] = static_cast<short>(a + 4 * b + 6 * c + 4 * d + e);
    dst[2 * k + 1] = static_cast<short>(b - d);
  }
}

void CCheckSharpnessFilter::VFilterLine(short** rows, short* /*map*/, int count, int threshold,
                                        double& sum) {
  if (count < 5) return;
  // The noise level is a 16-bit lane value; keep the scalar tail consistent.
  const int t = ClampInt(threshold, 0, 65535);
  const int n = count - 4;
  const short* r0 = rows[0];
  const short* r1 = rows[1];
  const short* r2 = rows[2];
  const short* r3 = rows[3];
  const short* r4 = rows[4];
  const uint16x4_t tv = vdup_n_u16(static_cast<uint16_t>(t));
  const int16x4_t four = vdup_n_s16(4), six = vdup_n_s16(6);
  uint64_t total = 0;
  uint32x4_t acc = vdupq_n_u32(0);
  int groups = 0;
  int k = 0;
  for (; k + 4 <= n; k += 4) {
    const int16x4x2_t a0 = vld2_s16(r0 + 2 * k);
    const int16x4x2_t a1 = vld2_s16(r1 + 2 * k);
    const int16x4x2_t a2 = vld2_s16(r2 + 2 * k);
    const int16x4x2_t a3 = vld2_s16(r3 + 2 * k);
    const int16x4x2_t a4 = vld2_s16(r4 + 2 * k);
    const int16x4_t dx = vadd_s16(vadd_s16(a0.val[1], a4.val[1]),
                                  vadd_s16(vmul_s16(vadd_s16(a1.val[1], a3.val[1]), four),
                                           vmul_s16(a2.val[1], six)));
    const uint16x4_t gx = vshr_n_u16(vreinterpret_u16_s16(vabs_s16(dx)), 4);
    const uint16x4_t gy =
        vshr_n_u16(vreinterpret_u16_s16(vabs_s16(vsub_s16(a1.val[0], a3.val[0]))), 4);
    // Saturating subtraction yields 0 for a gradient at or below the noise level, matching the
    // max(0, ...) of the scalar tail.
    const uint16x4_t ex = vqsub_u16(gx, tv);
    const uint16x4_t ey = vqsub_u16(gy, tv);
    acc = vaddq_u32(acc, vmull_u16(ex, ex));
    acc = vaddq_u32(acc, vmull_u16(ey, ey));
    // Each lane gains at most 2 * 255^2 per group: hand the lanes over well
    // before they could wrap.
    if (++groups == 8192) {
      // After 8192 groups a lane holds at most 8192 * 130050 = 1065369600, about a quarter of the
      // 32-bit range. The first lane is widened so that the four are added in 64 bits.
      total += static_cast<uint64_t>(vgetq_lane_u32(acc, 0)) + vgetq_lane_u32(acc, 1) +
               vgetq_lane_u32(acc, 2) + vgetq_lane_u32(acc, 3);
      acc = vdupq_n_u32(0);
      groups = 0;
    }
  }
  total += static_cast<uint64_t>(vgetq_lane_u32(acc, 0)) + vgetq_lane_u32(acc, 1) +
           vgetq_lane_u32(acc, 2) + vgetq_lane_u32(acc, 3);
  sum += static_cast<double>(total);
  for (; k < n; ++k)
    sum += Contribution(r1[2 * k], r3[2 * k], r0[2 * k + 1], r1[2 * k + 1], r2[2 * k + 1],
                        r3[2 * k + 1], r4[2 * k + 1], t);
}

bool CCheckSharpnessFilter::CheckSharpnessImage(CYUV420Image* image, int threshold,
                                                double& score, int left, int top,
                                                int rightMargin, int bottomMargin) {
  const int W = image->m_nWidth, H = image->m_nHeight;
  const int l = ClampInt(left, 0, W - 1);
  const int t = ClampInt(top, 0, H - 1);
  // The margins count inwards from the right and bottom edges, so r and b are exclusive ends.
  // Example: W = 640, left = 100 and rightMargin = 40 give l = 100, r = 600, 500 samples per line
  // and 496 measured pixels per row.
  const int r = ClampInt(W - rightMargin, 0, W);
  const int b = ClampInt(H - bottomMargin, 0, H);
  if (r - l < 128 || b - t < 128 || image->m_pY == nullptr) {
    std::printf("CheckSharpness Rect is too small [%d,%d,%d,%d]\n", l, t, r, b);
    return false;
  }
  if (m_bEdgeMap) {
    const int mw = (r - l < W ? r - l : W) - 4;
    if (m_sEdgeMap.m_nWidth != mw || m_sEdgeMap.m_nHeight != b - t - 4 ||
        m_sEdgeMap.m_nChannels != 1) {
      if (!m_sEdgeMap.SetSize(mw, b - t - 4, 1)) return false;
    }
  }

  const int count = r - l;             // samples per filtered line
  // Sized for the full frame width: a line takes 2 * (count - 4) shorts and count never exceeds W,
  // so any clipped rectangle fits.
  const size_t lineShorts = 2 * static_cast<size_t>(W - 4);
  const int procs = omp_get_num_procs();
  // Per-thread rings and 16 accumulators bound the team.
  const int team = fuse::BoundedTeam(kAccumulators < procs ? kAccumulators : procs);
  short* scratch = new (std::nothrow) short[5 * lineShorts * team];
  if (scratch == nullptr) return false;
  double acc[kAccumulators] = {};
  // Measuring starts two rows below the top and stops two rows above the bottom, which keeps rows
  // y - 2 to y + 2 inside the rectangle.
  const int y0 = t + 2;
  const int rowsToMeasure = b - t - 4;
  unsigned char* Y = image->m_pY;

  // Each block of rows fills its thread's ring with its first five lines,
  // then filters one new line per row.
  fuse::ParallelBlocks(
      rowsToMeasure, team,
      [&](int begin, int end, int id) {
        // The id selects both the ring and the accumulator, so blocks running at the same time
        // must have different ids, each below team.
        short* ring = scratch + 5 * lineShorts * id;
        short* lines[5];
        double sum = 0.0;
        for (int j = begin; j < end; ++j) {
          const int y = y0 + j;
          // The ring may still hold lines of an earlier block from elsewhere in the frame, so the
          // first row of a block refills all five slots.
          if (j == begin) {
            for (int k = 0; k < 5; ++k)
              HFilterLine(Y + static_cast<size_t>(y - 2 + k) * W + l,
                          ring + ((y - 2 + k) % 5) * lineShorts, count, 1);
          } else {
            // Row y + 2 takes the slot of row y - 3, which has just left the window. For y = 10,
            // row 12 goes to slot 2, which held row 7.
            HFilterLine(Y + static_cast<size_t>(y + 2) * W + l, ring + ((y + 2) % 5) * lineShorts,
                        count, 1);
          }
          // Slots rotate as y advances, so the pointers are rebuilt per row to put row y - 2
          // first.
          for (int k = 0; k < 5; ++k) lines[k] = ring + ((y - 2 + k) % 5) * lineShorts;
          VFilterLine(lines, nullptr, count, threshold, sum);
        }
        acc[id] += sum;
      },
      8);
  delete[] scratch;

  double even = 0.0, odd = 0.0;
  for (int i = 0; i < kAccumulators; i += 2) even += acc[i];
  for (int i = 1; i < kAccumulators; i += 2) odd += acc[i];
  score = even + odd;
  return true;
}
