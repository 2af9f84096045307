#include "panorama/pano_fast.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "panorama/pano_arena.h"
#include "platform/android/log.h"
#include "platform/neon/neon.h"

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "corner lanes are read as little-endian words");

namespace {

const int offsets16[16][2] = {{0, 3},  {1, 3},  {2, 2},   {3, 1},   {3, 0},   {3, -1},
                               {2, -2}, {1, -3}, {0, -3},  {-1, -3}, {-2, -2}, {-3, -1},
                               {-3, 0}, {-3, 1}, {-2, 2},  {-1, 3}};
const int offsets12[12][2] = {{0, 2},  {1, 2},   {2, 1},   {2, 0},  {2, -1}, {1, -2},
                               {0, -2}, {-1, -2}, {-2, -1}, {-2, 0}, {-2, 1}, {-1, 2}};
const int offsets8[8][2] = {{0, 1}, {1, 1}, {1, 0}, {1, -1}, {0, -1}, {-1, -1}, {-1, 0}, {-1, 1}};

inline bool Greater(const pxKeypointS& a, const pxKeypointS& b) { return a.response > b.response; }

// Scratch of one detector call: three rotating score rows and three corner
// lists (count first, then x positions).
struct FastRows {
  pxUInt8* score[3];
  pxInt32* list[3];
};

// Segment test of the 16-point circle on one pixel, pre-screened with the
// class table. The decision itself uses strict comparisons.
bool IsCorner16(const pxUInt8* ptr, const pxInt32* pixel, const pxUInt8* tab, int t) {
  const int v = ptr[0];
  const pxUInt8* tb = tab + 255 - v;
  int d = tb[ptr[pixel[0]]] | tb[ptr[pixel[8]]];
  if (d == 0) return false;
  d &= tb[ptr[pixel[2]]] | tb[ptr[pixel[10]]];
  d &= tb[ptr[pixel[4]]] | tb[ptr[pixel[12]]];
  d &= tb[ptr[pixel[6]]] | tb[ptr[pixel[14]]];
  if (d == 0) return false;
  d &= tb[ptr[pixel[1]]] | tb[ptr[pixel[9]]];
  d &= tb[ptr[pixel[3]]] | tb[ptr[pixel[11]]];
  d &= tb[ptr[pixel[5]]] | tb[ptr[pixel[13]]];
  d &= tb[ptr[pixel[7]]] | tb[ptr[pixel[15]]];
  const int K = 8, N = 25;
  if (d & 1) {
    const int vt = v - t;
    int count = 0;
    for (int k = 0; k < N; ++k) {
      if (ptr[pixel[k]] < vt) {
        if (++count > K) return true;
      } else {
        count = 0;
      }
    }
  }
  if (d & 2) {
    const int vt = v + t;
    int count = 0;
    for (int k = 0; k < N; ++k) {
      if (ptr[pixel[k]] > vt) {
        if (++count > K) return true;
      } else {
        count = 0;
      }
    }
  }
  return false;
}

// The common body of both detectors. tab is the 512-entry class table.
// Corner score of a pixel already known to be a corner, eight arcs at a
// time: the largest of (smallest difference over an arc of 9 darker
// positions) and (minus the largest over 9 brighter ones), minus 1. For a
// corner this equals slam_cornerScore, whose threshold floor it exceeds.
int CornerScoreVector(const pxUInt8* ptr, const pxInt32* pixel) {
  const int v = ptr[0];
  int16_t d[32];
  for (int k = 0; k < 25; ++k) d[k] = static_cast<int16_t>(v - ptr[pixel[k]]);
  int16x8_t q0 = vdupq_n_s16(-1000), q1 = vdupq_n_s16(1000);
  for (int k = 0; k < 16; k += 8) {
    int16x8_t v0 = vld1q_s16(d + k + 1);
    int16x8_t v1 = vld1q_s16(d + k + 2);
    int16x8_t a = vminq_s16(v0, v1), b = vmaxq_s16(v0, v1);
    for (int j = 3; j <= 8; ++j) {
      v0 = vld1q_s16(d + k + j);
      a = vminq_s16(a, v0);
      b = vmaxq_s16(b, v0);
    }
    v0 = vld1q_s16(d + k);
    q0 = vmaxq_s16(q0, vminq_s16(a, v0));
    q1 = vminq_s16(q1, vmaxq_s16(b, v0));
    v0 = vld1q_s16(d + k + 9);
    q0 = vmaxq_s16(q0, vminq_s16(a, v0));
    q1 = vminq_s16(q1, vmaxq_s16(b, v0));
  }
  q0 = vmaxq_s16(q0, vnegq_s16(q1));
  int16_t lanes[8];
  vst1q_s16(lanes, q0);
  int m = lanes[0];
  for (int i = 1; i < 8; ++i) m = std::max(m, static_cast<int>(lanes[i]));
  return m - 1;
}

// Largest over the 16 arcs of 9 consecutive circle positions (k to k + 8,
// positions taken mod 16) of the smallest of a[k..k+8]. The arcs starting at
// 0 and 9 fill blocks 0..8 and 9..17; every other arc is a suffix of one
// block and a prefix of the next, so suffix and prefix minima give all 16
// with few steps.
inline uint8x16_t BestArc(const uint8x16_t* a) {
  const auto at = [a](int k) { return a[k & 15]; };
  uint8x16_t suf0[9], suf1[9], pre1[8], pre2[6];
  suf0[8] = at(8);
  for (int k = 7; k >= 0; --k) suf0[k] = vminq_u8(at(k), suf0[k + 1]);
  suf1[8] = at(17);
  for (int k = 7; k >= 0; --k) suf1[k] = vminq_u8(at(9 + k), suf1[k + 1]);
  pre1[0] = at(9);
  for (int k = 1; k < 8; ++k) pre1[k] = vminq_u8(pre1[k - 1], at(9 + k));
  pre2[0] = at(18);
  for (int k = 1; k < 6; ++k) pre2[k] = vminq_u8(pre2[k - 1], at(18 + k));
  // Arc k (1..8) = suf0[k] with pre1[k - 1]; arc 9 + k (1..6) = suf1[k] with pre2[k - 1].
  uint8x16_t best = vmaxq_u8(suf0[0], suf1[0]);
  for (int k = 1; k < 9; ++k) best = vmaxq_u8(best, vminq_u8(suf0[k], pre1[k - 1]));
  for (int k = 1; k < 7; ++k) best = vmaxq_u8(best, vminq_u8(suf1[k], pre2[k - 1]));
  return best;
}

// Corners and their scores for the 16 pixels from ptr, with the same strict
// decision as IsCorner16 and the same score as slam_cornerScore. With
// lo = v - t and hi = v + t (saturated), the dark amount of a circle position
// is lo - x and its bright amount x - hi, both saturated at 0: nonzero exactly
// when x < v - t, or x > v + t. A pixel is a corner when some arc of 9 has
// all amounts of one side nonzero, that is when the best arc (the largest
// over arcs of the smallest amount) of that side is not 0; the best arc
// plus t is then the best arc of v - x (or x - v), the score plus 1. No
// pixel is a corner of both sides (two arcs of 9 need 18 positions).
// best_arc[] holds score + 1 for corners and 0 for the other pixels.
bool Corners16(const pxUInt8* ptr, const pxInt32* pixel, int t, pxUInt8* best_arc) {
  const uint8x16_t v = vld1q_u8(ptr);
  const uint8x16_t vt = vdupq_n_u8(static_cast<uint8_t>(t));
  const uint8x16_t lo = vqsubq_u8(v, vt), hi = vqaddq_u8(v, vt);
  // Screen: an arc of 9 holds one position of every opposite pair (k, k + 8),
  // so a dark corner has, for each of the 8 pairs, a nonzero dark amount;
  // likewise bright. The pairs in the order 0, 4, 2, 6 first, which reject
  // most pixels. The amounts are kept for the arcs.
  static const int kPairs[8] = {0, 4, 2, 6, 1, 3, 5, 7};
  uint8x16_t dark = vdupq_n_u8(255), bright = dark;
  uint8x16_t da[16], ba[16];
  const auto any = [](uint8x16_t m) {
    const uint64x2_t w = vreinterpretq_u64_u8(m);
    return (vgetq_lane_u64(w, 0) | vgetq_lane_u64(w, 1)) != 0;
  };
  for (int i = 0; i < 8; ++i) {
    const int k = kPairs[i];
    const uint8x16_t x0 = vld1q_u8(ptr + pixel[k]), x1 = vld1q_u8(ptr + pixel[k + 8]);
    da[k] = vqsubq_u8(lo, x0);
    da[k + 8] = vqsubq_u8(lo, x1);
    ba[k] = vqsubq_u8(x0, hi);
    ba[k + 8] = vqsubq_u8(x1, hi);
    dark = vminq_u8(dark, vorrq_u8(da[k], da[k + 8]));
    bright = vminq_u8(bright, vorrq_u8(ba[k], ba[k + 8]));
    if (i == 3 && !any(vorrq_u8(dark, bright))) return false;
  }
  const bool try_dark = any(dark);
  const bool try_bright = any(bright);
  if (!try_dark && !try_bright) return false;
  // A side that fails the screen has no corner in any lane: its best arc is
  // 0 everywhere.
  uint8x16_t best = vdupq_n_u8(0);
  if (try_dark) best = BestArc(da);
  if (try_bright) best = vmaxq_u8(best, BestArc(ba));
  if (!any(best)) return false;
  // Corners keep score + 1 (never 0), others 0.
  vst1q_u8(best_arc, vandq_u8(vaddq_u8(best, vt), vtstq_u8(best, best)));
  return true;
}

void FastDetect(const pxUInt8* img, int rows, int cols, int stride, pxInt32* key_num,
                pxKeypointS* keypoints, int t, const pxUInt8* tab, bool nonmax, FastRows& s,
                bool vector) {
  pxInt32 pixel[25];
  slam_makeOffsets(pixel, stride, 16);
  // The caller's room; strict 3x3 maxima can be a quarter of the pixels.
  const pxInt32 room = px_fast_capacity(rows, cols);
  pxInt32 n = 0;
  for (int k = 0; k < 3; ++k) std::memset(s.score[k], 0, static_cast<size_t>(cols));
  if (rows > 5) {
    for (int i = 3; i <= rows - 3 && n < room; ++i) {
      pxUInt8* curr = s.score[(i - 3) % 3];
      pxInt32* cornerpos = s.list[(i - 3) % 3];
      std::memset(curr, 0, static_cast<size_t>(cols));
      pxInt32 ncorners = 0;
      if (i < rows - 3 && cols > 6) {
        const pxUInt8* row = img + static_cast<ptrdiff_t>(i) * stride;
        int x = 3;
        if (vector) {
          // Sixteen pixels at a time are tested with vector compares.
          pxUInt8 lanes[16];
          for (; x + 16 <= cols - 3; x += 16) {
            if (!Corners16(row + x, pixel, t, lanes)) continue;
            // Corner lanes in increasing order, eight at a time from 64-bit
            // words (lane k in byte k & 7 of word k >> 3).
            for (int half = 0; half < 2; ++half) {
              uint64_t word;
              std::memcpy(&word, lanes + 8 * half, 8);
              while (word != 0) {
                const int k = 8 * half + (__builtin_ctzll(word) >> 3);
                word &= ~(uint64_t{0xFF} << (8 * (k & 7)));
                cornerpos[1 + ncorners++] = x + k;
                if (nonmax) curr[x + k] = static_cast<pxUInt8>(lanes[k] - 1);
              }
            }
          }
        }
        for (; x <= cols - 4; ++x) {
          const pxUInt8* ptr = row + x;
          if (!IsCorner16(ptr, pixel, tab, t)) continue;
          cornerpos[1 + ncorners++] = x;
          if (nonmax)
            curr[x] = static_cast<pxUInt8>(vector ? CornerScoreVector(ptr, pixel)
                                                  : slam_cornerScore(ptr, pixel, t));
        }
      }
      cornerpos[0] = ncorners;
      if (i == 3) continue;
      // Suppression of row i - 1 against rows i - 2 and i.
      const pxUInt8* prev = s.score[(i - 4 + 3) % 3];
      const pxUInt8* pprev = s.score[(i - 5 + 3) % 3];
      const pxInt32* plist = s.list[(i - 4 + 3) % 3];
      for (int k = 0; k < plist[0] && n < room; ++k) {
        const int x = plist[1 + k];
        const int sc = prev[x];
        if (!nonmax || (sc > prev[x + 1] && sc > prev[x - 1] && sc > pprev[x - 1] &&
                        sc > pprev[x] && sc > pprev[x + 1] && sc > curr[x - 1] &&
                        sc > curr[x] && sc > curr[x + 1])) {
          keypoints[n].pt.x = static_cast<float>(x);
          keypoints[n].pt.y = static_cast<float>(i - 1);
          keypoints[n].response = static_cast<float>(sc);
          ++n;
        }
      }
    }
  }
  *key_num = n;
}

bool TakeFastRows(ZMemInfo& buf, int cols, FastRows& s) {
  for (int k = 0; k < 3; ++k) {
    s.score[k] = static_cast<pxUInt8*>(AssignMemSpace(&buf, static_cast<pxUInt32>(cols), 64));
    if (s.score[k] == nullptr) return false;
  }
  for (int k = 0; k < 3; ++k) {
    s.list[k] = static_cast<pxInt32*>(
        AssignMemSpace(&buf, static_cast<pxUInt32>(cols + 1) * sizeof(pxInt32), 64));
    if (s.list[k] == nullptr) return false;
  }
  return true;
}

}  // namespace

pxInt32 px_fast_capacity(pxInt32 img_rows, pxInt32 img_cols) {
  if (img_rows <= 3 || img_cols <= 3) return 0;
  const int64_t room = static_cast<int64_t>(img_rows - 3) * (img_cols - 3) / 8;
  return room > INT32_MAX ? INT32_MAX : static_cast<pxInt32>(room);
}

void slam_makeOffsets(pxInt32* pixel, pxInt32 rowStride, pxInt32 patternSize) {
  if (patternSize != 16 && patternSize != 12 && patternSize != 8) return;
  const int(*offsets)[2] = patternSize == 16 ? offsets16 : patternSize == 12 ? offsets12 : offsets8;
  // Four offsets at a time: dx + dy * stride.
  int k = 0;
  const int32x4_t vs = vdupq_n_s32(rowStride);
  for (; k + 4 <= patternSize; k += 4) {
    const int32_t dx[4] = {offsets[k][0], offsets[k + 1][0], offsets[k + 2][0], offsets[k + 3][0]};
    const int32_t dy[4] = {offsets[k][1], offsets[k + 1][1], offsets[k + 2][1], offsets[k + 3][1]};
    vst1q_s32(pixel + k, vmlaq_s32(vld1q_s32(dx), vld1q_s32(dy), vs));
  }
  for (; k < patternSize; ++k) pixel[k] = offsets[k][0] + offsets[k][1] * rowStride;
  for (; k < patternSize + patternSize / 2 + 1; ++k) pixel[k] = pixel[k - patternSize];
}

pxInt32 slam_cornerScore(const pxUInt8* ptr, const pxInt32* pixel, pxInt32 threshold) {
  const int v = ptr[0];
  int d[25];
  for (int k = 0; k < 25; ++k) d[k] = v - ptr[pixel[k]];
  int a0 = threshold;
  for (int k = 0; k < 16; k += 2) {
    int a = std::min(d[k + 1], std::min(d[k + 2], d[k + 3]));
    if (a <= a0) continue;
    a = std::min(a, d[k + 4]);
    a = std::min(a, d[k + 5]);
    a = std::min(a, d[k + 6]);
    a = std::min(a, d[k + 7]);
    a = std::min(a, d[k + 8]);
    a0 = std::max(a0, std::min(a, d[k]));
    a0 = std::max(a0, std::min(a, d[k + 9]));
  }
  int b0 = -a0;
  for (int k = 0; k < 16; k += 2) {
    int b = std::max(d[k + 1], std::max(d[k + 2], d[k + 3]));
    b = std::max(b, d[k + 4]);
    b = std::max(b, d[k + 5]);
    if (b >= b0) continue;
    b = std::max(b, d[k + 6]);
    b = std::max(b, d[k + 7]);
    b = std::max(b, d[k + 8]);
    b0 = std::min(b0, std::max(b, d[k]));
    b0 = std::min(b0, std::max(b, d[k + 9]));
  }
  return -b0 - 1;
}

namespace {

void FastO1(const pxUInt8* src_gray_img, pxInt32 img_rows, pxInt32 img_cols, pxInt32 img_stride,
            pxInt32* key_num, pxKeypointS* keypoints, pxInt32 threshold, ZMemInfo buf,
            bool vector) {
  const int t = std::min(std::max(threshold, 0), 255);
  pxUInt8 tab[512];
  for (int i = 0; i < 511; ++i) {
    const int diff = i - 255;
    tab[i] = static_cast<pxUInt8>(diff <= -t ? 1 : diff > t ? 2 : 0);
  }
  tab[511] = 0;
  *key_num = 0;
  FastRows s;
  if (img_cols > 0 && TakeFastRows(buf, img_cols, s))
    FastDetect(src_gray_img, img_rows, img_cols, img_stride, key_num, keypoints, t, tab, true, s,
               vector);
  __android_log_print(ANDROID_LOG_ERROR, "PX_PANO",
                      "TSL_time:fast:image rows = %d, cols = %d, max key =%d, keycnt = %d\n",
                      img_rows, img_cols,
                      static_cast<int>(static_cast<int64_t>(img_rows) * img_cols / 16), *key_num);
}

}  // namespace

void px_fast_o1(const pxUInt8* src_gray_img, pxInt32 img_rows, pxInt32 img_cols,
                pxInt32 img_stride, pxInt32* key_num, pxKeypointS* keypoints, pxInt32 patternSize,
                pxInt32 threshold, ZMemInfo buf) {
  (void)patternSize;  // only the 16-point circle is supported
  FastO1(src_gray_img, img_rows, img_cols, img_stride, key_num, keypoints, threshold, buf, true);
}

void px_fast_o1_c(const pxUInt8* src_gray_img, pxInt32 img_rows, pxInt32 img_cols,
                  pxInt32 img_stride, pxInt32* key_num, pxKeypointS* keypoints,
                  pxInt32 patternSize, pxInt32 threshold, ZMemInfo buf) {
  (void)patternSize;
  FastO1(src_gray_img, img_rows, img_cols, img_stride, key_num, keypoints, threshold, buf, false);
}

void slam_pxFAST_t_y(const pxUInt8* src_gray_img, pxInt32 img_rows, pxInt32 img_cols,
                     pxInt32 img_stride, pxInt32* key_num, pxKeypointS* keypoints,
                     pxInt32 patternSize, pxInt32 threshold, pxBool nonmax_suppression,
                     ZMemInfo buf) {
  (void)patternSize;
  const int t = std::min(std::max(threshold, 0), 255);
  pxUInt8 tab[512];
  for (int i = -255; i <= 255; ++i)
    tab[i + 255] = static_cast<pxUInt8>(i < -t ? 1 : i > t ? 2 : 0);
  tab[511] = 0;
  *key_num = 0;
  if (img_cols <= 0) return;
  // One block: three score rows back to back, then from the next 4-byte
  // boundary plus one entry the three corner lists img_cols + 1 entries apart.
  const uint64_t bytes = (uint64_t{static_cast<pxUInt32>(img_cols)} + 16) * 3 * 5 + 128;
  if (bytes > UINT32_MAX) return;
  auto* block = static_cast<pxUInt8*>(AssignMemSpace(&buf, static_cast<pxUInt32>(bytes), 64));
  if (block == nullptr) return;
  FastRows s;
  for (int k = 0; k < 3; ++k) s.score[k] = block + static_cast<size_t>(k) * img_cols;
  uintptr_t lists = reinterpret_cast<uintptr_t>(block + static_cast<size_t>(img_cols) * 3);
  lists = (lists + 3) & ~uintptr_t{3};
  auto* first = reinterpret_cast<pxInt32*>(lists) + 1;
  // The count of each list sits in the entry before its first position.
  for (int k = 0; k < 3; ++k) s.list[k] = first - 1 + static_cast<size_t>(k) * (img_cols + 1);
  FastDetect(src_gray_img, img_rows, img_cols, img_stride, key_num, keypoints, t, tab,
             nonmax_suppression != 0, s, true);
}

void slam_pxrunByImageBorder(pxInt32* key_num, pxKeypointS* keypoints, pxInt32 imageheight,
                             pxInt32 imagewidth, pxInt32 borderSize, ZMemInfo buf) {
  (void)buf;  // kept points are compacted in place, in their order
  if (borderSize <= 0) return;
  if (2 * static_cast<int64_t>(borderSize) >= imageheight ||
      2 * static_cast<int64_t>(borderSize) >= imagewidth) {
    *key_num = 0;
    return;
  }
  const float lo = static_cast<float>(borderSize);
  const float hx = static_cast<float>(imagewidth - borderSize);
  const float hy = static_cast<float>(imageheight - borderSize);
  pxInt32 n = 0;
  for (pxInt32 i = 0; i < *key_num; ++i) {
    const pxKeypointS k = keypoints[i];
    if (k.pt.x >= lo && k.pt.x < hx && k.pt.y >= lo && k.pt.y < hy) keypoints[n++] = k;
  }
  *key_num = n;
}

void pxretainBest(pxInt32* key_num, pxKeypointS* keypoints, pxInt32 n_points, ZMemInfo buf) {
  (void)buf;
  const pxInt32 m = *key_num;
  if (n_points < 0 || n_points >= m) return;
  if (n_points == 0) {
    *key_num = 0;
    return;
  }
  px_nth_element(keypoints, keypoints + n_points, keypoints + m);
  const float r = keypoints[n_points - 1].response;
  pxInt32 j = n_points;
  while (j < m && !(keypoints[j].response < r)) ++j;
  *key_num = j;
}

void swap_key(pxKeypointS* left, pxKeypointS* right) {
  const pxKeypointS t = *left;
  *left = *right;
  *right = t;
}

void px_Med3(pxKeypointS* _First, pxKeypointS* _Mid, pxKeypointS* _Last) {
  if (Greater(*_Mid, *_First)) swap_key(_Mid, _First);
  if (Greater(*_Last, *_Mid)) {
    swap_key(_Last, _Mid);
    if (Greater(*_Mid, *_First)) swap_key(_Mid, _First);
  }
}

void px_Median(pxKeypointS* _First, pxKeypointS* _Mid, pxKeypointS* _Last) {
  if (_Last - _First > 40) {
    const ptrdiff_t step = (_Last - _First + 1) / 8;
    px_Med3(_First, _First + step, _First + 2 * step);
    px_Med3(_Mid - step, _Mid, _Mid + step);
    px_Med3(_Last - 2 * step, _Last - step, _Last);
    px_Med3(_First + step, _Mid, _Last - step);
  } else {
    px_Med3(_First, _Mid, _Last);
  }
}

pxPairKey px_Unguarded_partition(pxKeypointS* _First, pxKeypointS* _Last) {
  pxKeypointS* mid = _First + (_Last - _First) / 2;
  px_Median(_First, mid, _Last - 1);
  pxKeypointS* pfirst = mid;
  pxKeypointS* plast = pfirst + 1;
  while (_First < pfirst && !Greater(*(pfirst - 1), *pfirst) && !Greater(*pfirst, *(pfirst - 1)))
    --pfirst;
  while (plast < _Last && !Greater(*plast, *pfirst) && !Greater(*pfirst, *plast)) ++plast;
  pxKeypointS* gfirst = plast;
  pxKeypointS* glast = pfirst;
  for (;;) {
    for (; gfirst < _Last; ++gfirst) {
      if (Greater(*pfirst, *gfirst)) {
        // smaller: stays above the pivot block
      } else if (Greater(*gfirst, *pfirst)) {
        break;
      } else if (plast++ != gfirst) {
        swap_key(plast - 1, gfirst);
      }
    }
    for (; _First < glast; --glast) {
      if (Greater(*(glast - 1), *pfirst)) {
        // greater: stays below the pivot block
      } else if (Greater(*pfirst, *(glast - 1))) {
        break;
      } else if (--pfirst != glast - 1) {
        swap_key(pfirst, glast - 1);
      }
    }
    if (glast == _First && gfirst == _Last) return pxPairKey{pfirst, plast};
    if (glast == _First) {
      if (plast != gfirst) swap_key(pfirst, plast);
      ++plast;
      swap_key(pfirst, gfirst);
      ++pfirst;
      ++gfirst;
    } else if (gfirst == _Last) {
      if (--glast != --pfirst) swap_key(glast, pfirst);
      swap_key(pfirst, --plast);
    } else {
      swap_key(gfirst++, --glast);
    }
  }
}

pxKeypointS* px_Move_backward(pxKeypointS* _First, pxKeypointS* _Last, pxKeypointS* _Dest) {
  while (_First != _Last) *--_Dest = *--_Last;
  return _Dest;
}

void px_Insertion_sort(pxKeypointS* _First, pxKeypointS* _Last) {
  if (_First == _Last) return;
  for (pxKeypointS* next = _First; ++next != _Last;) {
    pxKeypointS* next1 = next;
    const pxKeypointS val = *next;
    if (Greater(val, *_First)) {
      px_Move_backward(_First, next, ++next1);
      *_First = val;
    } else {
      for (pxKeypointS* first1 = next1; Greater(val, *--first1); next1 = first1) *next1 = *first1;
      *next1 = val;
    }
  }
}

void px_nth_element(pxKeypointS* _First, pxKeypointS* _Nth, pxKeypointS* _Last) {
  while (_Last - _First > 32) {
    const pxPairKey mid = px_Unguarded_partition(_First, _Last);
    if (mid.second <= _Nth) {
      _First = mid.second;
    } else if (mid.first <= _Nth) {
      return;
    } else {
      _Last = mid.first;
    }
  }
  px_Insertion_sort(_First, _Last);
}
