// The parallel corner detector: the cornerness map and the suppression over
// blocks of rows, the refinement over blocks of points, each handed out to
// the threads as they finish (fuse::ParallelBlocks); the pre-test and the
// Harris sums run in 16-bit NEON lanes. Values equal the plain detector's bit
// for bit.
#include <omp.h>

#include <cmath>
#include <cstring>
#include <new>
#include <algorithm>
#include <set>
#include <vector>

#include "imaging/filters/feature_point.h"
#include "imaging/filters/feature_point_common.h"
#include "imaging/memory/mem_pool.h"
#include "imaging/memory/timer.h"
#include "platform/neon/neon.h"
#include "platform/omp/omp_blocks.h"
#include "platform/omp/omp_team.h"

using feature_point::ClampInt;
using feature_point::kCircle;

namespace {

// The parallel suppression keeps one point counter per thread.
constexpr int kSuppressionCounters = 32;

// Circle offsets (row * 7 + column in a 7x7 window), indexed [position][group]
// so that one vector holds the same position of all four groups.
const int kCircleByPos[4][4] = {
    {0 * 7 + 3, 0 * 7 + 4, 1 * 7 + 5, 2 * 7 + 6},
    {3 * 7 + 6, 4 * 7 + 6, 5 * 7 + 5, 6 * 7 + 4},
    {6 * 7 + 3, 6 * 7 + 2, 5 * 7 + 1, 4 * 7 + 0},
    {3 * 7 + 0, 2 * 7 + 0, 1 * 7 + 1, 0 * 7 + 2},
};

struct Keys {
  int ratio, thre, pt1, pt2;
  float k;
  float harrisThre;
};

// Pre-test of the centre of a 7x7 byte window (row stride `rs`), the four
// groups side by side in four 16-bit lanes.
inline bool FastTest(const unsigned char* win, int rs, const Keys& keys) {
  const int c = win[3 * rs + 3];
  int t = ((255 - c) * keys.ratio + 64) >> 7;
  if (t < keys.thre) t = keys.thre;
  const int16x4_t hi = vdup_n_s16(static_cast<int16_t>(c + t));
  const int16x4_t lo = vdup_n_s16(static_cast<int16_t>(c - t));
  uint16x4_t bright = vdup_n_u16(0), dark = vdup_n_u16(0);
  const uint16x4_t one = vdup_n_u16(1);
  for (int p = 0; p < 4; ++p) {
    int16_t s[4];
    for (int g = 0; g < 4; ++g) {
      const int off = kCircleByPos[p][g];
      s[g] = win[(off / 7) * rs + off % 7];
    }
    const int16x4_t v = vld1_s16(s);
    bright = vadd_u16(bright, vand_u16(vcgt_s16(v, hi), one));
    dark = vadd_u16(dark, vand_u16(vclt_s16(v, lo), one));
  }
  const uint16x4_t p1 = vdup_n_u16(static_cast<uint16_t>(keys.pt1));
  // A group fails when both its counts are below nPtThre1.
  const uint16x4_t fail = vand_u16(vclt_u16(bright, p1), vclt_u16(dark, p1));
  uint16_t f[4], b[4], d[4];
  vst1_u16(f, fail);
  if (f[0] | f[1] | f[2] | f[3]) return false;
  vst1_u16(b, bright);
  vst1_u16(d, dark);
  const int tb = b[0] + b[1] + b[2] + b[3];
  const int td = d[0] + d[1] + d[2] + d[3];
  return tb >= keys.pt2 || td >= keys.pt2;
}

// The pre-test of eight neighbouring centres of an interior row, in 16-bit
// lanes: the centres are row3[0..7] and each circle position is one load of
// eight bytes from its row (rows[r] + column - 3). Lane l is FastTest of the
// 7x7 window around centre l: the same threshold ((255 - c) * nRatio + 64
// stays below 2^16 for keys up to 255, so it is formed in unsigned 16-bit
// lanes; c + t and c - t fit signed 16 bits), the same group counts and the
// same two tests. Bit l of the result is lane l's verdict.
inline unsigned FastTest8(const unsigned char* const* rows, int column, const Keys& keys) {
  const uint16x8_t c = vmovl_u8(vld1_u8(rows[3] + column));
  uint16x8_t t = vshrq_n_u16(vaddq_u16(vmulq_n_u16(vsubq_u16(vdupq_n_u16(255), c),
                                                   static_cast<uint16_t>(keys.ratio)),
                                       vdupq_n_u16(64)),
                             7);
  t = vmaxq_u16(t, vdupq_n_u16(static_cast<uint16_t>(keys.thre)));
  const int16x8_t hi = vreinterpretq_s16_u16(vaddq_u16(c, t));
  const int16x8_t lo = vreinterpretq_s16_u16(vsubq_u16(c, t));
  const uint16x8_t one = vdupq_n_u16(1);
  const uint16x8_t p1 = vdupq_n_u16(static_cast<uint16_t>(keys.pt1));
  uint16x8_t tb = vdupq_n_u16(0), td = vdupq_n_u16(0), fail = vdupq_n_u16(0);
  for (int g = 0; g < 4; ++g) {
    uint16x8_t gb = vdupq_n_u16(0), gd = vdupq_n_u16(0);
    for (int p = 0; p < 4; ++p) {
      const int off = kCircleByPos[p][g];
      const int16x8_t v =
          vreinterpretq_s16_u16(vmovl_u8(vld1_u8(rows[off / 7] + column + off % 7 - 3)));
      gb = vaddq_u16(gb, vandq_u16(vcgtq_s16(v, hi), one));
      gd = vaddq_u16(gd, vandq_u16(vcltq_s16(v, lo), one));
    }
    fail = vorrq_u16(fail, vandq_u16(vcltq_u16(gb, p1), vcltq_u16(gd, p1)));
    tb = vaddq_u16(tb, gb);
    td = vaddq_u16(td, gd);
  }
  const uint16x8_t p2 = vdupq_n_u16(static_cast<uint16_t>(keys.pt2));
  const uint16x8_t pass = vbicq_u16(vorrq_u16(vcgeq_u16(tb, p2), vcgeq_u16(td, p2)), fail);
  // One bit per lane: lane l weighs 2^l.
  static const uint16_t kBits[8] = {1, 2, 4, 8, 16, 32, 64, 128};
  return vaddvq_u16(vandq_u16(pass, vld1q_u16(kBits)));
}

}  // namespace

bool CompFeature(const TIndexedFeaturePoint& a, const TIndexedFeaturePoint& b) {
  if (a.point.response < b.point.response) return true;
  return a.point.response == b.point.response && a.key < b.key;
}

void MaxLine(float*, float*, int) {}

namespace {

// The order in which the bounded suppression keeps maxima: the stronger
// response first, equal responses the earlier pixel first. A total order, so
// the strongest maxCount are the same points however the rows were shared.
bool Stronger(const TIndexedFeaturePoint& a, const TIndexedFeaturePoint& b) {
  if (a.point.response != b.point.response) return a.point.response > b.point.response;
  return a.key < b.key;
}

}  // namespace

bool CFeaturePointDetectionOpt::ComputeCornernessImage(CGrayImage* image,
                                                       CImageDataArray<float>* map) {
  return ComputeCornernessImage(image, map, 0, 0, image->m_nWidth, image->m_nHeight);
}

bool CFeaturePointDetectionOpt::ComputeCornernessImage(CGrayImage* image,
                                                       CImageDataArray<float>* map, int left,
                                                       int top, int right, int bottom) {
  if (!feature_point::CornernessRect(image, left, top, right, bottom)) return false;
  const int W = image->m_nWidth, H = image->m_nHeight, ch = image->m_nChannels;
  const int mw = right - left, mh = bottom - top;
  if (!map->SetSize(mw, mh, 1)) return false;

  const int team = fuse::ProcessorTeam();
  const size_t windowBytes = 7 * static_cast<size_t>(W) + 42;
  unsigned char* scratch = new (std::nothrow) unsigned char[windowBytes * team];
  if (scratch == nullptr) return false;
  const Keys keys{nRatio, nThre, nPtThre1, nPtThre2, m_fHarrisK, static_cast<float>(nHarrisThre)};
  const unsigned char* data = image->m_pData;
  float* out = map->m_pData;

  // Scratch windows are per thread of a team of at most the processor count;
  // rows go out in blocks to the threads as they finish.
  fuse::ParallelBlocks(mh, team, [&](int begin, int end, int t) {
    unsigned char* area = scratch + windowBytes * t;
    for (int j = begin; j < end; ++j) {
      const int y = top + j;
      const unsigned char* rows[7];
      for (int r = 0; r < 7; ++r)
        rows[r] = data + static_cast<size_t>(ClampInt(y + r - 3, 0, H - 1)) * W * ch;
      // The window slides through the scratch area one byte per pixel: after
      // the shift, row r's new column 6 is the old column 0 of row r + 1.
      unsigned char* win = area;
      for (int r = 0; r < 7; ++r)
        for (int c = 0; c < 6; ++c)
          win[r * 7 + c] = rows[r][static_cast<size_t>(ClampInt(left + c - 3, 0, W - 1)) * ch];
      float* o = out + static_cast<size_t>(j) * mw;
      // Rows whose seven window rows are all inside a one-channel image take
      // eight centres at a time wherever the windows lie inside the row; the
      // windows are then the image's own rows (stride W) and give the
      // sliding window's bytes. The window slides on over any other centre.
      const bool interior = ch == 1 && y >= 3 && y + 3 <= H - 1;
      const int vecEnd = interior ? W - 10 : 0;  // last start of eight centres, plus one
      for (int x = left; x < right; ++x) {
        if (interior && x >= 3 && x < vecEnd && x + 8 <= right) {
          for (; x + 8 <= right && x < vecEnd; x += 8) {
            const unsigned bits = FastTest8(rows, x, keys);
            for (int l = 0; l < 8; ++l) {
              float v = 0.0f;
              if (bits >> l & 1u) {
                v = feature_point::HarrisWindow(rows[0] + x + l - 3, W, keys.k);
                if (v < keys.harrisThre) v = 0.0f;
              }
              o[x + l - left] = v;
            }
          }
          // The window again from the next centre on.
          win = area;
          for (int r = 0; r < 7; ++r)
            for (int c = 0; c < 6; ++c)
              win[r * 7 + c] = rows[r][static_cast<size_t>(ClampInt(x + c - 3, 0, W - 1)) * ch];
          if (x >= right) break;
        }
        const size_t nx = static_cast<size_t>(ClampInt(x + 3, 0, W - 1)) * ch;
        for (int r = 0; r < 7; ++r) win[r * 7 + 6] = rows[r][nx];
        float v = 0.0f;
        if (FastTest(win, 7, keys)) {
          v = feature_point::HarrisWindow(win, 7, keys.k);
          if (v < keys.harrisThre) v = 0.0f;
        }
        o[x - left] = v;
        ++win;
      }
    }
  });
  delete[] scratch;
  return true;
}

bool CFeaturePointDetectionOpt::NonMaximumImage(CImageDataArray<float>* map,
                                                tagFeaturePoint* points, int& count,
                                                int maxCount) {
  count = 0;
  const int w = map->m_nWidth, h = map->m_nHeight;
  if (maxCount <= 0 || w < 7 || h < 7) return true;
  const int procs = omp_get_num_procs();
  // One list per processor, one counter per thread: the team is bounded by
  // both.
  const int lists = procs < kSuppressionCounters ? procs : kSuppressionCounters;
  TIndexedFeaturePoint* found =
      new (std::nothrow) TIndexedFeaturePoint[static_cast<size_t>(lists) * maxCount];
  if (found == nullptr) return false;
  int counters[kSuppressionCounters] = {};
  const float* m = map->m_pData;

  // Rows 3 .. h - 4 in blocks handed out to the threads as they finish.
  fuse::ParallelBlocks(
      h - 6, fuse::BoundedTeam(lists),
      [&](int begin, int end, int t) {
        TIndexedFeaturePoint* list = found + static_cast<size_t>(t) * maxCount;
        for (int y = 3 + begin; y < 3 + end; ++y) {
          const float* row = m + static_cast<size_t>(y) * w;
          for (int x = 3; x <= w - 4; ++x) {
            const float v = row[x];
            if (!(v > 0.0f)) continue;
            bool isMax = true;
            for (int dy = -3; dy <= 3 && isMax; ++dy) {
              const float* nr = row + static_cast<ptrdiff_t>(dy) * w + x;
              for (int dx = -3; dx <= 3; ++dx) {
                if ((dx | dy) == 0) continue;
                if (!(v > nr[dx])) {
                  isMax = false;
                  break;
                }
              }
            }
            if (!isMax) continue;
            TIndexedFeaturePoint e;
            e.key = y * w + x;
            e.point = feature_point::PointAt(x, y, 0.0f, 0.0f, v);
            // A full list is a heap with its weakest point on top, which a
            // stronger one replaces.
            if (counters[t] < maxCount) {
              list[counters[t]++] = e;
              if (counters[t] == maxCount) std::make_heap(list, list + maxCount, Stronger);
            } else if (Stronger(e, list[0])) {
              std::pop_heap(list, list + maxCount, Stronger);
              list[maxCount - 1] = e;
              std::push_heap(list, list + maxCount, Stronger);
            }
          }
        }
      },
      16);

  bool ok = true;
  try {
    std::multiset<TIndexedFeaturePoint, bool (*)(const TIndexedFeaturePoint&,
                                                 const TIndexedFeaturePoint&)>
        set(CompFeature);
    // Every list holds the strongest of its thread's maxima, so the
    // strongest maxCount of the whole map are among them: the same points
    // whichever thread took which rows.
    std::vector<TIndexedFeaturePoint> all;
    for (int t = 0; t < lists; ++t)
      all.insert(all.end(), found + static_cast<size_t>(t) * maxCount,
                 found + static_cast<size_t>(t) * maxCount + counters[t]);
    if (static_cast<int>(all.size()) > maxCount) {
      std::nth_element(all.begin(), all.begin() + maxCount, all.end(), Stronger);
      all.resize(static_cast<size_t>(maxCount));
    }
    for (const TIndexedFeaturePoint& e : all) set.insert(e);
    count = static_cast<int>(all.size());
    int i = 0;
    for (const TIndexedFeaturePoint& e : set) points[i++] = e.point;
  } catch (const std::bad_alloc&) {
    count = 0;
    ok = false;
  }
  delete[] found;
  return ok;
}

bool CFeaturePointDetectionOpt::DetectFeaturePoint(CGrayImage* image, tagFeaturePoint* points,
                                                   int& count, int maxCount) {
  CImageDataArray<float> map;
  if (!ComputeCornernessImage(image, &map)) return false;
  return NonMaximumImage(&map, points, count, maxCount);
}

bool CFeaturePointDetectionOpt::DetectFeaturePoint(CGrayImage* image, tagFeaturePoint* points,
                                                   int& count, int maxCount, int left, int top,
                                                   int right, int bottom) {
  feature_point::ClipToImage(image, left, top, right, bottom);
  CImageDataArray<float> map;
#if !defined(EXPOFUSE_BUILD)
  Timer::start();
#endif
  if (!ComputeCornernessImage(image, &map, left, top, right, bottom)) return false;
#if !defined(EXPOFUSE_BUILD)
  Timer::stop("--------ComputeCornernessImage--------");
  Timer::start();
#endif
  const bool ok = NonMaximumImage(&map, points, count, maxCount);
#if !defined(EXPOFUSE_BUILD)
  Timer::stop("--------NonMaximumImage--------");
#endif
  if (!ok) return false;
  feature_point::OffsetPoints(points, count, left, top);
  return true;
}

bool CFeaturePointDetectionOpt::UpdateFeaturePoint(CGrayImage* image, tagFeaturePoint* points,
                                                   int count) {
  const int W = image->m_nWidth, H = image->m_nHeight, ch = image->m_nChannels;
  if (W <= 0 || H <= 0 || image->m_pData == nullptr) return true;
  const unsigned char* data = image->m_pData;
  const float k = m_fHarrisK;

  fuse::ParallelBlocks(
      count, omp_get_max_threads(),
      [&](int begin, int end, int) {
        for (int n = begin; n < end; ++n) {
          tagFeaturePoint& p = points[n];
          int cx, cy;
          feature_point::DoublePoint(p, cx, cy);
          // 11x11 samples around (cx, cy), clamped into the image.
          unsigned char block[11 * 11];
          const bool inside = ch == 1 && cx - 5 >= 0 && cx + 5 < W;
          for (int r = 0; r < 11; ++r) {
            const unsigned char* row =
                data + static_cast<size_t>(ClampInt(cy + r - 5, 0, H - 1)) * W * ch;
            if (inside) {
              std::memcpy(block + r * 11, row + cx - 5, 11);
            } else {
              for (int c = 0; c < 11; ++c)
                block[r * 11 + c] = row[static_cast<size_t>(ClampInt(cx + c - 5, 0, W - 1)) * ch];
            }
          }
          float resp[25];
          for (int j = 0; j < 5; ++j)
            for (int i = 0; i < 5; ++i)
              resp[j * 5 + i] = feature_point::HarrisWindow(block + j * 11 + i, 11, k);
          feature_point::SettleOnStrongest(p, resp, cx, cy);
        }
      },
      16);
  return true;
}

bool CFeaturePointDetectionOpt::PyramidDetectPoint(CGrayImage* levels, int level,
                                                   tagFeaturePoint* points, int& count,
                                                   int maxCount) {
  return feature_point::DetectOnPyramid(*this, levels, level, points, count, maxCount);
}

void CFeaturePointDetectionOpt::FastDetectCorner8(unsigned char** rows, int column, bool* flags) {
  for (int k = 0; k < 8; ++k) flags[k] = false;
  const int16x8_t c = vreinterpretq_s16_u16(vmovl_u8(vld1_u8(rows[3] + column + 3)));
  // t = max(((255 - c) * nRatio + 64) >> 7, nThre); (255 - c) * nRatio + 64
  // stays below 2^16.
  const uint16x8_t inv = vsubq_u16(vdupq_n_u16(255), vreinterpretq_u16_s16(c));
  uint16x8_t tu = vshrq_n_u16(
      vaddq_u16(vmulq_n_u16(inv, static_cast<uint16_t>(nRatio)), vdupq_n_u16(64)), 7);
  tu = vmaxq_u16(tu, vdupq_n_u16(static_cast<uint16_t>(nThre)));
  const int16x8_t t = vreinterpretq_s16_u16(tu);
  const int16x8_t hi = vaddq_s16(c, t);
  const int16x8_t lo = vsubq_s16(c, t);
  const uint16x8_t one = vdupq_n_u16(1);
  const uint16x8_t p1 = vdupq_n_u16(static_cast<uint16_t>(nPtThre1));
  uint16x8_t tb = vdupq_n_u16(0), td = vdupq_n_u16(0);
  for (int g = 0; g < 4; ++g) {
    uint16x8_t gb = vdupq_n_u16(0), gd = vdupq_n_u16(0);
    for (int p = 0; p < 4; ++p) {
      const int16x8_t s = vreinterpretq_s16_u16(
          vmovl_u8(vld1_u8(rows[kCircle[g][p][0]] + column + kCircle[g][p][1])));
      gb = vaddq_u16(gb, vandq_u16(vcgtq_s16(s, hi), one));
      gd = vaddq_u16(gd, vandq_u16(vcltq_s16(s, lo), one));
    }
    // Stop when no centre passes this group.
    const uint16x8_t pass = vorrq_u16(vcgeq_u16(gb, p1), vcgeq_u16(gd, p1));
    if (vmaxvq_u16(pass) == 0) return;
    tb = vaddq_u16(tb, gb);
    td = vaddq_u16(td, gd);
  }
  const uint16x8_t p2 = vdupq_n_u16(static_cast<uint16_t>(nPtThre2));
  uint16_t ok[8];
  vst1q_u16(ok, vorrq_u16(vcgeq_u16(tb, p2), vcgeq_u16(td, p2)));
  for (int k = 0; k < 8; ++k) flags[k] = ok[k] != 0;
}

bool CFeaturePointDetectionOpt::NonMaximumWindow(float** rows, int column, float& dx, float& dy,
                                                 float& value) {
  float best = 0.0f;
  for (int r = 0; r < 7; ++r)
    for (int c = -3; c <= 3; ++c)
      if (rows[r][column + c] > best) best = rows[r][column + c];
  if (!(best > 0.0f)) return false;
  const float v = rows[3][column];
  if (best > v) return false;
  int n = 0;
  for (int r = 0; r < 7; ++r)
    for (int c = -3; c <= 3; ++c)
      if (rows[r][column + c] == best) ++n;
  if (n != 1) return false;
  dx = 0.0f;
  dy = 0.0f;
  value = v;
  return true;
}
