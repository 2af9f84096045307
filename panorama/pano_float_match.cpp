/*
 * Matches sets of 64-value integer descriptors by exhaustive search and thins the resulting match
 * list. A match carries queryIdx and trainIdx, and the later steps use these to look up key
 * points, so a list must stay with the key arrays it was built from. The distance functions are
 * alternative forms of one sum, while the matcher reaches the same value through dot products.
 * cut_mismatch_points reads its list as sorted by distance, so sort_matches belongs before it.
 * Scratch memory comes from a ZMemInfo taken by value, so the caller's own record is unchanged on
 * return.
 */
#include "panorama/pano_float_match.h"

#include <climits>
#include <cmath>

#include "panorama/pano_arena.h"
#include "panorama/pano_sort.h"
#include "platform/neon/neon.h"

// Each forward pass carries the largest remaining distance to high and each backward pass the
// smallest to low, so the unsorted span shrinks from both ends. The strict comparison in swap_if
// never exchanges equal distances, which is what keeps the sort stable. With 0 or 1 matches low is
// not below high and nothing is touched.
void sort_matches(pxInt32 matches_num, ZDMatch* matches) {
  pxInt32 low = 0, high = matches_num - 1;
  const auto swap_if = [matches](pxInt32 j) {
    if (matches[j + 1].distance < matches[j].distance) {
      const ZDMatch t = matches[j];
      matches[j] = matches[j + 1];
      matches[j + 1] = t;
    }
  };
  while (low < high) {
    for (pxInt32 j = low; j < high; ++j) swap_if(j);
    --high;
    if (low < high) {
      for (pxInt32 j = high - 1; j >= low; --j) swap_if(j);
      ++low;
    }
  }
}

// Treats the sorted distances as a histogram: entry i is a bin at position i + 1 whose weight is
// its distance. Each k splits the bins into 0..k and the rest, and the split with the largest
// between-class score wins. For distances 1, 1, 10 the score is about 40.1 at k = 0 and 45 at k =
// 1, so 1 is returned, the index of the last entry on the near side.
pxInt32 cut_mismatch_points(pxInt32 matches_num, const ZDMatch* matches, ZMemInfo buf) {
  const pxInt32 n = matches_num;
  if (n < 1) return n;
  double* h = static_cast<double*>(AssignMemSpace(&buf, static_cast<pxUInt32>(n) * 8u, 8));
  if (h == nullptr) return n;
  double S = 0, W = 0;
  for (pxInt32 i = 0; i < n; ++i) {
    h[i] = matches[i].distance;
    S += h[i];
    W += (i + 1) * h[i];
  }
  double A = 0, C = 0, best = 0;
  pxInt32 result = n;
  for (pxInt32 k = 0; k < n; ++k) {
    A += h[k];
    C += (k + 1) * h[k];
    // C / A and (W - C) / (S - A) are the mean positions of the two sides. At k = n - 1 the far
    // side is empty and the quotient is 0 / 0; the NaN score then fails both comparisons, so that
    // split is never chosen. Leading zero distances, where A is 0, drop out the same way.
    const double d = C / A - (W - C) / (S - A);
    const double score = A * (S - A) * d * d;
    if (k == 0) {
      if (score > 0) {
        best = score;
        result = 0;
      }
    } else if (score > best) {
      best = score;
      result = k;
    }
  }
  return result;
}

// Entry i of both outputs comes from match i, so the two arrays stay paired. With down_zoom 4 a
// key point at (10, 7) becomes (40, 28).
void select_good_points2(ZPOINT* curr_good, ZPOINT* base_good, pxInt32 good_matches_num,
                         const ZDMatch* matches, const ZKeyPoint* curr_key,
                         const ZKeyPoint* base_key, pxInt32 down_zoom) {
  for (pxInt32 i = 0; i < good_matches_num; ++i) {
    const ZKeyPoint& c = curr_key[matches[i].queryIdx];
    const ZKeyPoint& b = base_key[matches[i].trainIdx];
    curr_good[i] = ZPOINT{c.x * down_zoom, c.y * down_zoom};
    base_good[i] = ZPOINT{b.x * down_zoom, b.y * down_zoom};
  }
}

// The sums wrap modulo 2^32 (unsigned arithmetic) for descriptors whose
// squares do not fit 32 bits.
pxInt32 get_dis_for_float_dim_64_7(const pxInt32* a, const pxInt32* b) {
  pxUInt32 s = 0;
  for (int k = 0; k < 64; ++k) {
    // Subtracting as unsigned keeps overflow defined, and the square is still right modulo 2^32:
    // for 3 - 5, d is 2^32 - 2 and d * d wraps to 4.
    const pxUInt32 d = static_cast<pxUInt32>(a[k]) - static_cast<pxUInt32>(b[k]);
    s += d * d;
  }
  return static_cast<pxInt32>(s);
}

// Keeps four independent partial sums, one per position within a group of four. Addition modulo
// 2^32 does not depend on order, so joining them at the end gives the same total as a single sum.
pxInt32 get_dis_d64_o1(const pxInt32* a, const pxInt32* b) {
  pxUInt32 s0 = 0, s1 = 0, s2 = 0, s3 = 0;
  for (int k = 0; k < 64; k += 4) {
    const pxUInt32 d0 = static_cast<pxUInt32>(a[k]) - static_cast<pxUInt32>(b[k]);
    const pxUInt32 d1 = static_cast<pxUInt32>(a[k + 1]) - static_cast<pxUInt32>(b[k + 1]);
    const pxUInt32 d2 = static_cast<pxUInt32>(a[k + 2]) - static_cast<pxUInt32>(b[k + 2]);
    const pxUInt32 d3 = static_cast<pxUInt32>(a[k + 3]) - static_cast<pxUInt32>(b[k + 3]);
    s0 += d0 * d0;
    s1 += d1 * d1;
    s2 += d2 * d2;
    s3 += d3 * d3;
  }
  return static_cast<pxInt32>(s0 + s1 + s2 + s3);
}

// Vector forms: differences in 32-bit lanes, squares accumulated in 64-bit
// lanes (widening multiply-add), the total taken modulo 2^32.
pxInt32 get_dis_d64_o2(const pxInt32* a, const pxInt32* b) {
  uint64x2_t acc = vdupq_n_u64(0);
  for (int k = 0; k < 64; k += 4) {
    // A negative difference becomes a large unsigned lane, for example 2^32 - 2 for -2. Its 64-bit
    // square is 2^64 - 2^34 + 4, whose low 32 bits are again 4, so only the final cut to 32 bits
    // makes the result agree with the scalar forms.
    const uint32x4_t d = vsubq_u32(vreinterpretq_u32_s32(vld1q_s32(a + k)),
                                   vreinterpretq_u32_s32(vld1q_s32(b + k)));
    acc = vmlal_u32(acc, vget_low_u32(d), vget_low_u32(d));
    acc = vmlal_u32(acc, vget_high_u32(d), vget_high_u32(d));
  }
  return static_cast<pxInt32>(
      static_cast<pxUInt32>(vgetq_lane_u64(acc, 0) + vgetq_lane_u64(acc, 1)));
}

pxInt32 get_dis_d64_o3(const pxInt32* a, const pxInt32* b) {
  // Two accumulators share the low and high halves of eight differences per step, so consecutive
  // multiply-adds do not all wait on one register.
  uint64x2_t acc0 = vdupq_n_u64(0), acc1 = vdupq_n_u64(0);
  for (int k = 0; k < 64; k += 8) {
    const uint32x4_t d0 = vsubq_u32(vreinterpretq_u32_s32(vld1q_s32(a + k)),
                                    vreinterpretq_u32_s32(vld1q_s32(b + k)));
    const uint32x4_t d1 = vsubq_u32(vreinterpretq_u32_s32(vld1q_s32(a + k + 4)),
                                    vreinterpretq_u32_s32(vld1q_s32(b + k + 4)));
    acc0 = vmlal_u32(acc0, vget_low_u32(d0), vget_low_u32(d0));
    acc1 = vmlal_u32(acc1, vget_high_u32(d0), vget_high_u32(d0));
    acc0 = vmlal_u32(acc0, vget_low_u32(d1), vget_low_u32(d1));
    acc1 = vmlal_u32(acc1, vget_high_u32(d1), vget_high_u32(d1));
  }
  const uint64x2_t acc = vaddq_u64(acc0, acc1);
  return static_cast<pxInt32>(
      static_cast<pxUInt32>(vgetq_lane_u64(acc, 0) + vgetq_lane_u64(acc, 1)));
}

namespace {

pxUInt32 Dot64(const pxInt32* a, const pxInt32* b) {
  pxUInt32 s = 0;
  for (int k = 0; k < 64; ++k) s += static_cast<pxUInt32>(a[k]) * static_cast<pxUInt32>(b[k]);
  return s;
}

}  // namespace

// Exhaustive search built on |q - t|^2 = q.q + t.t - 2 q.t. The squared lengths are computed once
// per descriptor, which leaves one dot product per pair. The first pass picks a train entry for
// every query and records per train entry how often it was chosen and at what smallest distance;
// the second pass uses those totals to settle conflicts. Negative counts are treated as 0.
void kwKnnMatch_o14(const pxInt32* query, const pxInt32* train, pxInt32 query_num,
                    pxInt32 train_num, ZDMatch* matchers, pxInt32* match_num, ZMemInfo buf) {
  const pxUInt32 qn = query_num > 0 ? static_cast<pxUInt32>(query_num) : 0u;
  const pxUInt32 tn = train_num > 0 ? static_cast<pxUInt32>(train_num) : 0u;
  pxInt32* count = static_cast<pxInt32*>(AssignMemSpace(&buf, tn * 4u, 4));
  pxInt32* best = static_cast<pxInt32*>(AssignMemSpace(&buf, tn * 4u, 4));
  pxUInt32* qq = static_cast<pxUInt32*>(AssignMemSpace(&buf, qn * 4u, 4));
  pxUInt32* tt = static_cast<pxUInt32*>(AssignMemSpace(&buf, tn * 4u, 4));
  if (count == nullptr || best == nullptr || qq == nullptr || tt == nullptr) {
    *match_num = 0;
    return;
  }
  for (pxUInt32 j = 0; j < tn; ++j) {
    count[j] = 0;
    best[j] = INT_MAX;
    tt[j] = Dot64(train + 64 * size_t(j), train + 64 * size_t(j));
  }
  for (pxUInt32 i = 0; i < qn; ++i) qq[i] = Dot64(query + 64 * size_t(i), query + 64 * size_t(i));
  for (pxUInt32 i = 0; i < qn; ++i) {
    ZDMatch& m = matchers[i];
    m.queryIdx = static_cast<pxInt32>(i);
    m.trainIdx = -1;
    m.distance = INT_MAX;
    for (pxUInt32 j = 0; j < tn; ++j) {
      // The identity also holds modulo 2^32, so wrapped dot products still give the wrapped
      // squared distance. With q.q = 25, t.t = 9 and q.t = 12 this is 25 + 9 - 24 = 10.
      const pxUInt32 d =
          qq[i] + tt[j] - 2u * Dot64(query + 64 * size_t(i), train + 64 * size_t(j));
      const pxInt32 sd = static_cast<pxInt32>(d);
      // The first candidate is taken whatever its distance; after that the strict comparison keeps
      // the lowest train index among equals.
      if (m.trainIdx < 0 || sd < m.distance) {
        m.trainIdx = static_cast<pxInt32>(j);
        m.distance = sd;
      }
    }
    if (m.trainIdx >= 0) {
      count[m.trainIdx] += 1;
      if (m.distance < best[m.trainIdx]) best[m.trainIdx] = m.distance;
    }
  }
  // This has to wait until every query has chosen, because best is not final before then. If three
  // queries pick one train entry at 30, 20 and 20, the first is dropped and both at 20 stay.
  for (pxUInt32 i = 0; i < qn; ++i) {
    ZDMatch& m = matchers[i];
    if (m.trainIdx >= 0 && count[m.trainIdx] > 1 && m.distance > best[m.trainIdx]) m.trainIdx = -1;
  }
  pxInt32 n = static_cast<pxInt32>(qn);
  pxInt32 i = 0;
  // Removal moves the last entry into the hole, and i stays put because the moved entry has not
  // been checked yet. Query order is therefore lost, and queryIdx, not the position, tells which
  // query a match belongs to.
  while (i < n) {
    if (matchers[i].trainIdx == -1) {
      matchers[i] = matchers[n - 1];
      --n;
    } else {
      ++i;
    }
  }
  *match_num = n;
}

void select_matched_points(ZKeyPoint* curr_matched_points, ZKeyPoint* ref_matched_points,
                           pxInt32 matched_points_num, const ZDMatch* matches,
                           const ZKeyPoint* curr_key, const ZKeyPoint* ref_key) {
  for (pxInt32 i = 0; i < matched_points_num; ++i) {
    curr_matched_points[i] = curr_key[matches[i].queryIdx];
    ref_matched_points[i] = ref_key[matches[i].trainIdx];
  }
}

namespace {

// Context handed to KeyDisplacement through an untyped pointer. It only borrows the two key
// arrays.
struct KeyPoints {
  const ZKeyPoint* curr;
  const ZKeyPoint* ref;
};

void KeyDisplacement(const void* ctx, const ZDMatch& m, pxFloat32* dx, pxFloat32* dy) {
  const KeyPoints* p = static_cast<const KeyPoints*>(ctx);
  *dx = static_cast<float>(p->ref[m.trainIdx].x - p->curr[m.queryIdx].x);
  *dy = static_cast<float>(p->ref[m.trainIdx].y - p->curr[m.queryIdx].y);
}

// The moving-region removal on reference positions pos (2 floats per match)
// and displacements disp (likewise), both in match order.
void RemoveMovingRegions(pxInt32* matched_points_num, ZDMatch* matches, const float* pos,
                         const float* disp, pxFloat32 eps, pxInt32 minPts, ZMemInfo buf) {
  // Clusters the matches by reference position, gives each cluster a motion score, and removes
  // whole clusters whose score lies above an automatic threshold. Every early return leaves the
  // count and the list as they were.
  pxInt32 n = *matched_points_num;
  if (n < 1) return;
  ZDBObj* ds = static_cast<ZDBObj*>(AssignMemSpace(&buf, static_cast<pxUInt32>(n) * sizeof(ZDBObj), 4));
  if (ds == nullptr) return;
  const pxInt32 k = dbscan(ds, pos, 2, n, eps, minPts, buf);
  if (k < 2) return;
  ZLabelInfo* info = static_cast<ZLabelInfo*>(
      AssignMemSpace(&buf, static_cast<pxUInt32>(k) * sizeof(ZLabelInfo), 4));
  float* means = static_cast<float*>(AssignMemSpace(&buf, static_cast<pxUInt32>(k) * 4u, 4));
  if (info == nullptr || means == nullptr) return;
  for (pxInt32 c = 0; c < k; ++c) info[c] = ZLabelInfo{c, 0, 0.0f, 0.0f, 0.0f};
  for (pxInt32 i = 0; i < n; ++i) {
    const pxInt32 l = ds[i].label_id;
    // A negative label means no cluster. Such matches add to no sum and are never removed, since
    // the labels compared below run from 0 to k - 1.
    if (l < 0) continue;
    info[l].data_num += 1;
    info[l].dx_sum += disp[2 * i];
    info[l].dy_sum += disp[2 * i + 1];
  }
  for (pxInt32 c = 0; c < k; ++c) {
    ZLabelInfo& L = info[c];
    // This equals data_num times the squared length of the mean displacement, so larger clusters
    // score higher for the same motion. Four matches that each moved by (3, 4) give (12^2 + 16^2)
    // / 4 = 100. Each label needs at least one member, or the division is 0 / 0.
    L.mean_dx_dy_sum2 =
        (L.dx_sum * L.dx_sum + L.dy_sum * L.dy_sum) / static_cast<float>(L.data_num);
    means[c] = L.mean_dx_dy_sum2;
  }
  // Only the copy in means is sorted; info keeps its order, so each score stays tied to its
  // cluster.
  sort_float_by_bubble(means, k);
  float th = 0.0f;
  if (!get_float_th_by_ostu2(&th, means, k, buf)) return;
  for (pxInt32 c = 0; c < k; ++c) {
    if (!(info[c].mean_dx_dy_sum2 > th)) continue;
    pxInt32 i = 0;
    while (i < n) {
      // matches and ds must be moved together, otherwise a label would describe another match. i
      // is not advanced, so the entry moved in is tested next.
      if (ds[i].label_id == info[c].label_id) {
        matches[i] = matches[n - 1];
        ds[i] = ds[n - 1];
        --n;
      } else {
        ++i;
      }
    }
  }
  *matched_points_num = n;
}

}  // namespace

void eliminate_dismatches_by_pos_check(pxInt32* matched_points_num, ZDMatch* matches,
                                       const ZKeyPoint* curr_key, const ZKeyPoint* ref_key,
                                       pxFloat32 eps, pxInt32 minPts, ZMemInfo buf) {
  const KeyPoints pts{curr_key, ref_key};
  px_prune_by_displacement(matched_points_num, matches, KeyDisplacement, &pts, eps, minPts, buf);
}

void eliminate_matches_in_moving_region(pxInt32* matched_points_num, ZDMatch* matches,
                                        const ZKeyPoint* curr_key, const ZKeyPoint* ref_key,
                                        pxInt32 rows, pxInt32 cols, ZMemInfo buf) {
  const pxInt32 n = *matched_points_num;
  if (n < 1) return;
  const pxUInt32 len = static_cast<pxUInt32>(n) * 2u * sizeof(float);
  float* pos = static_cast<float*>(AssignMemSpace(&buf, len, 4));
  float* disp = static_cast<float*>(AssignMemSpace(&buf, len, 4));
  if (pos == nullptr || disp == nullptr) return;
  for (pxInt32 i = 0; i < n; ++i) {
    const ZKeyPoint& r = ref_key[matches[i].trainIdx];
    const ZKeyPoint& c = curr_key[matches[i].queryIdx];
    pos[2 * i] = static_cast<float>(r.x);
    pos[2 * i + 1] = static_cast<float>(r.y);
    disp[2 * i] = static_cast<float>(r.x - c.x);
    disp[2 * i + 1] = static_cast<float>(r.y - c.y);
  }
  // The cluster radius is 1% of the image diagonal, about 22 pixels for 1920 x 1080. Squaring in
  // double avoids integer overflow for large sizes.
  const float eps = static_cast<float>(
      0.01 * std::sqrt(static_cast<double>(rows) * rows + static_cast<double>(cols) * cols));
  // 2% of the matches, cut to a whole number: 120 matches give 2.
  const pxInt32 minPts = static_cast<pxInt32>(0.02f * static_cast<float>(n));
  RemoveMovingRegions(matched_points_num, matches, pos, disp, eps, minPts, buf);
}

// Same preparation as the integer version, but on float positions, and the caller chooses the
// cluster radius and minimum count.
void eliminate_matches_in_moving_region_p2f(pxInt32* matched_points_num, ZDMatch* matches,
                                            const ZPOINT_2F* curr_key, const ZPOINT_2F* ref_key,
                                            pxFloat32 eps, pxInt32 minPts, ZMemInfo buf) {
  const pxInt32 n = *matched_points_num;
  if (n < 1) return;
  const pxUInt32 len = static_cast<pxUInt32>(n) * 2u * sizeof(float);
  float* pos = static_cast<float*>(AssignMemSpace(&buf, len, 4));
  float* disp = static_cast<float*>(AssignMemSpace(&buf, len, 4));
  if (pos == nullptr || disp == nullptr) return;
  for (pxInt32 i = 0; i < n; ++i) {
    const ZPOINT_2F& r = ref_key[matches[i].trainIdx];
    const ZPOINT_2F& c = curr_key[matches[i].queryIdx];
    pos[2 * i] = r.x;
    pos[2 * i + 1] = r.y;
    disp[2 * i] = r.x - c.x;
    disp[2 * i + 1] = r.y - c.y;
  }
  RemoveMovingRegions(matched_points_num, matches, pos, disp, eps, minPts, buf);
}
