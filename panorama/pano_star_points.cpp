// Star key points: non-maximum suppression, line test and regrouping by size
// class, and the two detection pipelines.
#include <cstddef>
#include <cstring>
#include <ctime>

#include "panorama/pano_arena.h"
#include "panorama/pano_gray.h"
#include "panorama/pano_star.h"
#include "platform/android/log.h"

// Finds star key points in a reduced grey image and sorts them by size class. Both pipelines share
// one frame: carve scratch, reduce the image, build integral tables, compute a response and a star
// size per pixel, keep the local extremes that are not on lines, then regroup. They differ in the
// integral and response routines, the zoom factors they handle and the class table. Three nested
// rectangles steer the work: the reduced image, the response map inside it and the point area
// inside that, which leaves map pixels around a candidate for its tests. New points go behind
// those already counted.
const pxUInt8 kStarClassTable12[12] = {0, 0, 0, 1, 2, 2, 3, 3, 4, 4, 4, 5};

namespace {

constexpr const char* kTag = "PX_PANO";

inline int Ticks(clock_t a, clock_t b) { return static_cast<int>(b - a); }

// Subtracts as unsigned so that a difference beyond 32 bits wraps instead of being undefined
// signed overflow.
inline pxInt32 Diff(pxInt32 a, pxInt32 b) {
  return static_cast<pxInt32>(static_cast<pxUInt32>(a) - static_cast<pxUInt32>(b));
}

// Tests both sides, not the area: a rectangle of -2 x -3 has area 6 but holds no pixel.
bool RectEmpty(const ZRECT& r) { return r.rows <= 0 || r.cols <= 0; }

// The non-maximum rule; origin_x / origin_y are added to the map position of
// a key point.
void Suppress(ZKeyPoint* kp, pxInt32* point_num, const pxInt32* resp, const pxInt16* sizes,
              const ZRECT* rr, const ZRECT* pr, pxInt32 delta, pxInt32 thr, pxInt32 line_p,
              pxInt32 line_b, pxInt32 origin_x, pxInt32 origin_y) {
  const pxInt32 cap = px_star_capacity_rect(pr);
  // A delta of -1 would make the cell step delta + 1 zero and the loops below endless. The
  // capacity counts entries that were in the array before this call.
  if (delta < 0 || RectEmpty(*rr) || RectEmpty(*pr) || *point_num >= cap) return;
  const pxInt32 rows = rr->rows, cols = rr->cols;
  const auto at = [&](pxInt32 x, pxInt32 y) { return resp[static_cast<ptrdiff_t>(y) * cols + x]; };
  // True when the whole square of radius r around the map position lies inside the map.
  const auto inside = [&](pxInt32 x, pxInt32 y, pxInt32 r) {
    return x - r >= 0 && y - r >= 0 && x + r < cols && y + r < rows;
  };
  // Keeps the candidate unless a neighbour reaches it (sign +1: >=, -1: <=).
  const auto try_add = [&](pxInt32 x, pxInt32 y, pxInt32 v, int sign) {
    if (*point_num >= cap || !inside(x, y, delta)) return;
    for (pxInt32 yy = y - delta; yy <= y + delta; ++yy)
      for (pxInt32 xx = x - delta; xx <= x + delta; ++xx) {
        if (xx == x && yy == y) continue;
        const pxInt32 w = at(xx, yy);
        // Equality rejects too, so two equal peaks within delta of each other are both dropped.
        if (sign > 0 ? w >= v : w <= v) return;
      }
    const pxInt16 sz = sizes[static_cast<ptrdiff_t>(y) * cols + x];
    if (sz <= 3) return;
    // The line test samples out to 4 * (sz / 4) and reads one pixel further for its differences.
    // Size 16 needs 17 pixels on each side, size 22 needs 21.
    const pxInt32 reach = 4 * (sz / 4) + 1;
    if (!inside(x, y, reach)) return;
    if (kwStarDetectorSuppressLines_o2(resp, sizes, cols, x, y, line_p, line_b)) return;
    // size_index is not set here; px_star_regroup fills it from the size.
    ZKeyPoint& k = kp[*point_num];
    k.x = origin_x + x;
    k.y = origin_y + y;
    k.size = sz;
    k.angle = -1.0f;
    k.response = v;
    ++*point_num;
  };
  // Point-area edges become map coordinates. With a star size of 16 the margins are 50 and 29, so
  // the scan starts at 21, which still covers the reach of 17.
  const pxInt32 y_first = pr->top - rr->top, y_last = pr->bottom - rr->top;
  const pxInt32 x_first = pr->left - rr->left, x_last = pr->right - rr->left;
  // Cells of (delta + 1) squared pixels tile the area, so no pixel is scanned twice. The last cell
  // may run up to delta pixels past the right or bottom edge.
  for (pxInt32 y0 = y_first; y0 <= y_last; y0 += delta + 1)
    for (pxInt32 x0 = x_first; x0 <= x_last; x0 += delta + 1) {
      // Starting at the threshold means a response must exceed it strictly; one equal to thr or
      // -thr is never a candidate.
      pxInt32 maxR = thr, minR = -thr;
      pxInt32 mx = -1, my = -1, nx = -1, ny = -1;
      for (pxInt32 y = y0; y <= y0 + delta; ++y) {
        if (y < 0 || y >= rows) continue;
        for (pxInt32 x = x0; x <= x0 + delta; ++x) {
          if (x < 0 || x >= cols) continue;
          const pxInt32 v = at(x, y);
          // The first of equal values is remembered, but try_add then refuses it, because any
          // other pixel of the cell lies within delta.
          if (v > maxR) {
            maxR = v;
            mx = x;
            my = y;
          } else if (v < minR) {
            minR = v;
            nx = x;
            ny = y;
          }
        }
      }
      // One cell can yield both a maximum and a minimum. The maximum goes first and may take the
      // last free place.
      if (mx >= 0) try_add(mx, my, maxR, 1);
      if (nx >= 0) try_add(nx, ny, minR, -1);
    }
}

}  // namespace

// An area of 220 x 140 allows 30800 / 25 = 1232 points. The empty test keeps two negative sides
// from giving a positive capacity.
pxInt32 px_star_capacity_rect(const ZRECT* point_rect) {
  return RectEmpty(*point_rect) ? 0 : point_rect->area / 25;
}

pxInt32 px_star_capacity(const ZFeaParam* fea_param) {
  return px_star_capacity_rect(&fea_param->point_rect);
}

// Returns true when the point lies on a line or edge and should be dropped. It compares squared
// trace with determinant of a gradient matrix, first on the responses, then on a map of equal star
// sizes. The caller guarantees that radius + 1 pixels exist on every side.
bool kwStarDetectorSuppressLines_o2(const pxInt32* responses, const pxInt16* sizes, pxInt32 cols,
                                    pxInt32 ptx, pxInt32 pty, pxInt32 lineThresholdProjected,
                                    pxInt32 lineThresholdBinarized) {
  const pxInt32 sz = sizes[static_cast<ptrdiff_t>(pty) * cols + ptx];
  // Size 16 gives step 4 and radius 16, so nine samples per axis and 81 in all.
  const pxInt32 delta = sz / 4, radius = 4 * delta;
  const auto r = [&](pxInt32 x, pxInt32 y) { return responses[static_cast<ptrdiff_t>(y) * cols + x]; };
  const auto s = [&](pxInt32 x, pxInt32 y) {
    return sizes[static_cast<ptrdiff_t>(y) * cols + x] == sz ? 1 : 0;
  };
  // Squares of 32-bit differences summed over the grid can exceed 64-bit integers, hence double.
  double Lxx = 0, Lyy = 0, Lxy = 0;
  // A size below 4 gives delta 0; the step of 1 keeps the loop finite and a single sample is
  // taken.
  for (pxInt32 y = pty - radius; y <= pty + radius; y += delta > 0 ? delta : 1)
    for (pxInt32 x = ptx - radius; x <= ptx + radius; x += delta > 0 ? delta : 1) {
      const double Lx = Diff(r(x + 1, y), r(x - 1, y));
      const double Ly = Diff(r(x, y + 1), r(x, y - 1));
      Lxx += Lx * Lx;
      Lyy += Ly * Ly;
      Lxy += Lx * Ly;
    }
  // With threshold 10, sums of 900 and 100 and no cross term give 1000000 >= 900000, a line. A
  // flat patch gives 0 >= 0 and is rejected as well.
  if ((Lxx + Lyy) * (Lxx + Lyy) >= lineThresholdProjected * (Lxx * Lyy - Lxy * Lxy)) return true;
  // Each difference here is -1, 0 or 1, so the sums stay within 81 and 32 bits are enough.
  pxInt32 Lxxb = 0, Lyyb = 0, Lxyb = 0;
  for (pxInt32 y = pty - radius; y <= pty + radius; y += delta > 0 ? delta : 1)
    for (pxInt32 x = ptx - radius; x <= ptx + radius; x += delta > 0 ? delta : 1) {
      const pxInt32 Lx = s(x + 1, y) - s(x - 1, y);
      const pxInt32 Ly = s(x, y + 1) - s(x, y - 1);
      Lxxb += Lx * Lx;
      Lyyb += Ly * Ly;
      Lxyb += Lx * Ly;
    }
  // If every sampled neighbour has the same star size, both sides are 0 and the point is dropped.
  return static_cast<pxInt64>(Lxxb + Lyyb) * (Lxxb + Lyyb) >=
         static_cast<pxInt64>(lineThresholdBinarized) *
             (static_cast<pxInt64>(Lxxb) * Lyyb - static_cast<pxInt64>(Lxyb) * Lxyb);
}

// The window size is halved to a radius: 5 gives 2, while 0 or 1 gives 0, where every pixel is its
// own cell without neighbours.
void kwStarDetectorSuppressNonmax_sub_region(ZKeyPoint* key_point, pxInt32* point_num,
                                             const pxInt32* responses, const pxInt16* sizes,
                                             const ZRECT* responses_rect, const ZRECT* point_rect,
                                             pxInt32 suppressNonmaxSize, pxInt32 responseThreshold,
                                             pxInt32 lineThresholdProjected,
                                             pxInt32 lineThresholdBinarized) {
  // The map's offsets in the reduced image are taken as 16-bit values.
  Suppress(key_point, point_num, responses, sizes, responses_rect, point_rect,
           suppressNonmaxSize >> 1, responseThreshold, lineThresholdProjected,
           lineThresholdBinarized, static_cast<pxInt16>(responses_rect->left),
           static_cast<pxInt16>(responses_rect->top));
}

void kwStarDetectorSuppressNonmax_sub_region_o1_suppSize5(
    ZKeyPoint* key_point, pxInt32* point_num, const pxInt32* responses, const pxInt16* sizes,
    const ZRECT* responses_rect, const ZRECT* point_rect, pxInt32 responseThreshold,
    pxInt32 lineThresholdProjected, pxInt32 lineThresholdBinarized, ZMemInfo buf) {
  (void)buf;
  // Radius 2 is fixed, and the map offsets keep their full 32 bits here.
  Suppress(key_point, point_num, responses, sizes, responses_rect, point_rect, 2,
           responseThreshold, lineThresholdProjected, lineThresholdBinarized,
           responses_rect->left, responses_rect->top);
}

void px_star_class_table(pxUInt8 table[128]) {
  std::memset(table, 255, 128);
  pxInt32 last = 0;
  for (int c = 0; c < 10; ++c) {
    // Entries are indexed by size >> 1. Were the looked-up size 16, h would be 8, so this class
    // would end with size 17 and the next begin at 18. Entries past the last class stay 255.
    const pxInt32 h = (sizes0[pairs[c + 1][0]] + 1) >> 1;
    for (pxInt32 e = last; e <= h; ++e) table[e] = static_cast<pxUInt8>(c);
    last = h + 1;
  }
}

// Sorts the points by class and keeps their order within a class. scratch must hold point_num
// records and must not overlap key_points, since it is filled with memcpy.
void px_star_regroup(ZKeyPoint* key_points, pxInt32 point_num, pxInt32* point_size_num,
                     const pxUInt8* table, pxInt32 table_len, ZKeyPoint* scratch) {
  for (pxInt32 k = 0; k < point_num; ++k) {
    const pxInt32 e = key_points[k].size >> 1;
    // Done before the copy, so the records written back carry the new index. A size beyond the
    // table leaves the old index in place.
    if (e >= 0 && e < table_len) key_points[k].size_index = table[e];
  }
  if (point_num > 0) std::memcpy(scratch, key_points, static_cast<size_t>(point_num) * sizeof(ZKeyPoint));
  // The class is derived again from the size, because size_index may be stale for sizes beyond the
  // table.
  const auto class_of = [&](const ZKeyPoint& p) {
    const pxInt32 e = p.size >> 1;
    return e >= 0 && e < table_len ? static_cast<pxInt32>(table[e]) : 255;
  };
  pxInt32 out = 0;
  // One pass per class: points of classes 2, 0, 2 come out as 0, 2, 2 with counts 1, 0, 2.
  for (pxInt32 c = 0; c < 10; ++c) {
    pxInt32 count = 0;
    for (pxInt32 k = 0; k < point_num; ++k)
      if (class_of(scratch[k]) == c) {
        key_points[out++] = scratch[k];
        ++count;
      }
    point_size_num[c] = count;
  }
  // Points without a class move to the tail uncounted, so the ten counts can add up to less than
  // point_num.
  for (pxInt32 k = 0; k < point_num; ++k)
    if (class_of(scratch[k]) > 9) key_points[out++] = scratch[k];
}

namespace {

// Shared frame of both pipelines. threaded selects the second pipeline.
void Pipeline(ZKeyBaseInfo* bi, const ZFeaParam* fp, ZMemInfo buf, bool threaded) {
  const ZRECT& base = fp->base_rect;
  const ZRECT& rr = fp->responses_rect;
  const ZRECT& pr = fp->point_rect;
  const clock_t t0 = clock();
  const pxInt32 dz = bi->down_zoom;
  // For any other zoom neither the size check nor a reduction below runs, and gray_down_sample is
  // used as the caller filled it.
  const bool supported = dz == 1 || dz == 4 || dz == 8 || (threaded && dz == 2);
  if (RectEmpty(base) || RectEmpty(rr) || RectEmpty(pr)) return;
  if (supported && (bi->src_rows / dz != base.rows || bi->src_cols / dz != base.cols)) return;
  const pxInt32 entry = *bi->point_num;
  const pxInt32 cap = px_star_capacity(fp);
  // Regrouping copies all points, including earlier ones, so scratch must cover an entry count
  // that already exceeds the capacity.
  const pxInt32 most = entry > cap ? entry : cap;
  // Every block first: a pipeline without them adds nothing.
  const uint64_t tab_len = threaded ? static_cast<uint64_t>(base.rows + 1) * (base.cols + 1)
                                    : static_cast<uint64_t>(base.area);
  pxInt32* tilted = CarveArray<pxInt32>(&buf, tab_len);
  pxInt32* flat = CarveArray<pxInt32>(&buf, tab_len);
  pxInt32* resp = CarveArray<pxInt32>(&buf, static_cast<uint64_t>(rr.area) + 4);
  pxInt16* sizes = CarveArray<pxInt16>(&buf, static_cast<uint64_t>(rr.area) + 4);
  pxInt32* hist = CarveArray<pxInt32>(&buf, 256);
  pxUInt8* table = threaded ? CarveArray<pxUInt8>(&buf, 128) : nullptr;
  ZKeyPoint* scratch = CarveArray<ZKeyPoint>(&buf, static_cast<uint64_t>(most > 0 ? most : 1));
  if (tilted == nullptr || flat == nullptr || resp == nullptr || sizes == nullptr ||
      hist == nullptr || (threaded && table == nullptr) || scratch == nullptr)
    return;
  // Zoom 1 copies src_rows * src_cols bytes in one block, which takes the source rows as packed
  // without padding.
  if (dz == 2 && threaded)
    ScaleGray2(bi->gray_down_sample, bi->image_data, bi->src_rows, bi->src_cols);
  else if (dz == 4)
    ScaleGray4(bi->gray_down_sample, bi->image_data, bi->src_rows, bi->src_cols, 1);
  else if (dz == 8)
    ScaleGray8(bi->gray_down_sample, bi->image_data, bi->src_rows, bi->src_cols, 1);
  else if (dz == 1)
    std::memcpy(bi->gray_down_sample, bi->image_data,
                static_cast<size_t>(bi->src_rows) * static_cast<size_t>(bi->src_cols));
  const clock_t t1 = clock();
  if (threaded)
    kwcomputeIntegralImages_o2(bi->gray_down_sample, base.rows, base.cols,
                               bi->gray_down_sample_sum, tilted, flat);
  else
    kwComputeIntegralImages_for_roi(bi->gray_down_sample, base.rows, base.cols, &base,
                                    bi->gray_down_sample_sum, tilted, flat);
  const clock_t t2 = clock();
  pxInt32 thr;
  // The response step also returns the threshold that suppression uses next.
  if (threaded)
    thr = kwStarDetectorComputeResponses_INT_o4(resp, sizes, bi->gray_down_sample_sum, tilted, flat,
                                                bi->gray_down_sample, &base, &rr, &pr,
                                                bi->star_max_size, hist, buf);
  else
    thr = kwStarDetectorComputeResponses_INT_o1_neon(bi->gray_down_sample_sum, tilted, flat, &base,
                                                     &rr, &pr, resp, sizes, hist);
  const clock_t t3 = clock();
  if (threaded) {
    // Only window size 5 is handled here; with another size no points are added, yet the existing
    // ones are still regrouped.
    if (fp->suppressNonmaxSize == 5)
      kwStarDetectorSuppressNonmax_sub_region_o1_suppSize5(
          bi->key_points, bi->point_num, resp, sizes, &rr, &pr, thr, fp->lineThresholdProjected,
          fp->lineThresholdBinarized, buf);
    px_star_class_table(table);
    px_star_regroup(bi->key_points, *bi->point_num, bi->point_size_num, table, 128, scratch);
  } else {
    kwStarDetectorSuppressNonmax_sub_region(bi->key_points, bi->point_num, resp, sizes, &rr, &pr,
                                            fp->suppressNonmaxSize, thr,
                                            fp->lineThresholdProjected, fp->lineThresholdBinarized);
    // This table covers sizes up to 23 (23 >> 1 = 11); larger ones go to the tail.
    px_star_regroup(bi->key_points, *bi->point_num, bi->point_size_num, kStarClassTable12, 12,
                    scratch);
  }
  const clock_t t4 = clock();
  if (threaded) {
    __android_log_print(ANDROID_LOG_ERROR, kTag, "TSL_time:star down sample =%d\r\n", Ticks(t0, t1));
    __android_log_print(ANDROID_LOG_ERROR, kTag, "TSL_time:star integral    =%d\r\n", Ticks(t1, t2));
    __android_log_print(ANDROID_LOG_ERROR, kTag, "TSL_time:star responses   =%d\r\n", Ticks(t2, t3));
    __android_log_print(ANDROID_LOG_ERROR, kTag, "TSL_time:star suppress    =%d\r\n", Ticks(t3, t4));
  } else {
    __android_log_print(ANDROID_LOG_ERROR, kTag, "TSL_time:star            down sample =%d\r\n",
                        Ticks(t0, t1));
    __android_log_print(ANDROID_LOG_ERROR, kTag, "TSL_time:star            integral    =%d\r\n",
                        Ticks(t1, t2));
    __android_log_print(ANDROID_LOG_ERROR, kTag, "TSL_time:star            responses   =%d\r\n",
                        Ticks(t2, t3));
    __android_log_print(ANDROID_LOG_ERROR, kTag, "TSL_time:star            suppress    =%d\r\n",
                        Ticks(t3, t4));
  }
}

}  // namespace

void get_key_points_with_down(ZKeyBaseInfo* base_info, const ZFeaParam* fea_param, ZMemInfo buf) {
  Pipeline(base_info, fea_param, buf, false);
}

void get_key_points_with_down_o1(ZKeyBaseInfo* base_info, const ZFeaParam* fea_param,
                                 ZMemInfo buf) {
  Pipeline(base_info, fea_param, buf, true);
}

void px_star_set_rects(ZFeaParam* fp, pxInt32 rows, pxInt32 cols, pxInt32 ref_level,
                       pxInt32 star_max_size) {
  fp->lineThresholdProjected = 10;
  fp->lineThresholdBinarized = 8;
  fp->suppressNonmaxSize = 5;
  const pxInt32 C = cols >> ref_level, R = rows >> ref_level;
  // Star size 16 gives b = 32 + 8 + 10 = 50 and m = 50 - 16 - 5 = 29. The map thus extends 21
  // pixels beyond the point area on each side. get_one_key_des repeats the formula for b, so
  // change both together.
  const pxInt32 b = 2 * star_max_size + (star_max_size >> 1) + 10;
  const pxInt32 m = b - star_max_size - 5;
  // Edges are inclusive: 320 columns with margin 50 run from 50 to 269, which is 220 columns. An
  // image smaller than its margins gets sides of zero or less, which RectEmpty catches later.
  const auto set = [&](ZRECT* r, pxInt32 e) {
    r->left = r->top = e;
    r->right = C - 1 - e;
    r->bottom = R - 1 - e;
    r->rows = R - 2 * e;
    r->cols = C - 2 * e;
    r->area = r->rows * r->cols;
  };
  set(&fp->point_rect, b);
  set(&fp->responses_rect, m);
  set(&fp->base_rect, 0);
}
