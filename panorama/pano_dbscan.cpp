/*
 * Groups points by density and uses the grouping to discard matches whose displacement disagrees
 * with the main motion. The two clustering entry points differ only in how a row of the neighbour
 * matrix is filled; Dbscan does the rest, resetting the records, counting neighbours and passing
 * the matrix on for labelling. px_prune_by_displacement turns matches into two-value displacements
 * through a callback, clusters them and keeps the largest cluster. Working memory comes from the
 * arena argument, and when it runs short the match list is left as it was.
 */
#include "panorama/pano_dbscan.h"

#include <cstring>
#include <initializer_list>

#include "panorama/pano_arena.h"
#include "platform/neon/neon.h"

pxFloat32 square_distance(pxInt32 fn, const pxFloat32* fa, const pxFloat32* fb) {
  float s = 0.0f;
  for (pxInt32 k = 0; k < fn; ++k) {
    const float d = fa[k] - fb[k];
    s += d * d;
  }
  return s;
}

namespace {

// The clustering after the neighbour matrix: core points, core graph,
// components, border points. Returns the cluster count, or -1 when a
// corepts block cannot be had.
pxInt32 ClusterFromNeighbours(ZDBObj* ds, pxInt32 n, const pxUInt8* nb, pxInt32 minPts,
                              ZDBObj** stack, ZDBObj** core, ZMemInfo* buf) {
  pxInt32 core_num = 0;
  for (pxInt32 i = 0; i < n; ++i)
    if (ds[i].nb_num >= minPts) {
      ds[i].pointType = 2;
      core[core_num++] = &ds[i];
    }
  const pxUInt32 corepts_len = static_cast<pxUInt32>(n) * sizeof(pxInt32);
  for (pxInt32 a = 0; a < core_num; ++a)
    for (pxInt32 b = a + 1; b < core_num; ++b) {
      ZDBObj* pa = core[a];
      ZDBObj* pb = core[b];
      if (!nb[static_cast<size_t>(pa->data_id) * n + pb->data_id]) continue;
      for (ZDBObj* p : {pa, pb}) {
        if (p->corepts == nullptr) {
          p->corepts = static_cast<pxInt32*>(AssignMemSpace(buf, corepts_len, 4));
          if (p->corepts == nullptr) return -1;
        }
      }
      // The lists hold positions in core, not data ids, and each pair is visited once, so the edge
      // is entered on both sides. A core point gets at most core_num - 1 entries, which fits the n
      // slots.
      pa->corepts[pa->core_pts_num++] = b;
      pb->corepts[pb->core_pts_num++] = a;
    }
  pxInt32 label = 0;
  for (pxInt32 c = 0; c < core_num; ++c) {
    if (core[c]->visited) continue;
    pxInt32 top = 0;
    stack[top++] = core[c];
    while (top > 0) {
      ZDBObj* u = stack[--top];
      u->visited = 1;
      u->label_id = label;
      for (pxInt32 e = 0; e < u->core_pts_num; ++e) {
        ZDBObj* v = core[u->corepts[e]];
        // Marking on push means a core point enters the stack once, so its n slots suffice.
        if (!v->visited) {
          v->label_id = label;
          v->visited = 1;
          stack[top++] = v;
        }
      }
    }
    ++label;
  }
  if (core_num > 0)
    for (pxInt32 i = 0; i < n; ++i) {
      if (ds[i].pointType != 0) continue;
      // The first neighbouring core point in input order decides, so a border point between two
      // clusters joins just one, and which one depends on the order of the data.
      for (pxInt32 c = 0; c < core_num; ++c)
        if (nb[static_cast<size_t>(i) * n + core[c]->data_id]) {
          ds[i].label_id = core[c]->label_id;
          ds[i].pointType = 1;
          break;
        }
    }
  return label;
}

template <typename RowFill>
pxInt32 Dbscan(ZDBObj* ds, pxInt32 n, pxInt32 minPts, ZMemInfo buf, RowFill fill) {
  const pxUInt32 un = n > 0 ? static_cast<pxUInt32>(n) : 0u;
  ZDBObj** stack = static_cast<ZDBObj**>(AssignMemSpace(&buf, un * sizeof(ZDBObj*), 4));
  ZDBObj** core = static_cast<ZDBObj**>(AssignMemSpace(&buf, un * sizeof(ZDBObj*), 4));
  // One byte per ordered pair: 65535 points need 4294836225 bytes and can be requested, while
  // 65536 need 4294967296 and are refused.
  const uint64_t matrix_len = uint64_t{un} * un;
  pxUInt8* nb = matrix_len <= 0xFFFFFFFFull
                    ? static_cast<pxUInt8*>(AssignMemSpace(&buf, static_cast<pxUInt32>(matrix_len), 1))
                    : nullptr;
  if (n < 1) return 0;
  // The records are reset before the memory check, so a failed reservation returns 0 with every
  // point labelled -1.
  for (pxInt32 i = 0; i < n; ++i) {
    ds[i].data_id = i;
    ds[i].label_id = -1;
    ds[i].nb_num = 0;
    ds[i].core_pts_num = 0;
    ds[i].corepts = nullptr;
    ds[i].pointType = 0;
    ds[i].visited = 0;
  }
  if (stack == nullptr || core == nullptr || nb == nullptr) return 0;
  // Row by row: the squared distance is the same either way round, so each
  // row is filled in order and counts its own neighbours.
  for (pxInt32 i = 0; i < n; ++i) {
    pxUInt8* row = nb + static_cast<size_t>(i) * n;
    fill(i, row);
    // A point is at distance 0 from itself and would be marked whenever eps is positive; with the
    // diagonal cleared, minPts = 3 asks for three other points.
    row[i] = 0;
    pxInt32 count = 0;
    for (pxInt32 j = 0; j < n; ++j) count += row[j];
    ds[i].nb_num = count;
  }
  const pxInt32 k = ClusterFromNeighbours(ds, n, nb, minPts, stack, core, &buf);
  if (k >= 0) return k;
  // Core points were already typed when the reservation failed, so that partial state is cleared
  // to match a result of no clusters.
  for (pxInt32 i = 0; i < n; ++i) {
    ds[i].label_id = -1;
    ds[i].pointType = 0;
  }
  return 0;
}

}  // namespace

// eps is compared with the squared distance, so a radius of 3 must be passed as 9, and a point
// exactly at the radius is no neighbour.
pxInt32 dbscan_f2(ZDBObj* dataset, const pxFloat32* feature, pxInt32 point_num, pxFloat32 eps,
                  pxInt32 minPts, ZMemInfo buf) {
  const pxInt32 n = point_num;
  return Dbscan(dataset, n, minPts, buf, [=](pxInt32 i, pxUInt8* row) {
    const float xi = feature[2 * i], yi = feature[2 * i + 1];
    pxInt32 j = 0;
    // Four points at a time: products and sum rounded as in the plain form.
    const float32x4_t vx = vdupq_n_f32(xi), vy = vdupq_n_f32(yi), ve = vdupq_n_f32(eps);
    for (; j + 4 <= n; j += 4) {
      const float32x4x2_t p = vld2q_f32(feature + 2 * j);
      const float32x4_t dx = vsubq_f32(vx, p.val[0]);
      const float32x4_t dy = vsubq_f32(vy, p.val[1]);
      const float32x4_t d = vaddq_f32(vmulq_f32(dx, dx), vmulq_f32(dy, dy));
      // A true comparison sets all 32 bits; the shift leaves 1 or 0, and two narrowing steps pack
      // the four results into four matrix bytes.
      const uint32x4_t near = vshrq_n_u32(vcltq_f32(d, ve), 31);
      const uint16x4_t h = vmovn_u32(near);
      const uint8x8_t b = vmovn_u16(vcombine_u16(h, h));
      const uint32_t four = vget_lane_u32(vreinterpret_u32_u8(b), 0);
      std::memcpy(row + j, &four, 4);
    }
    for (; j < n; ++j) {
      const float dx = xi - feature[2 * j];
      const float dy = yi - feature[2 * j + 1];
      row[j] = dx * dx + dy * dy < eps ? 1 : 0;
    }
  });
}

pxInt32 dbscan(ZDBObj* dataset, const pxFloat32* feature, pxInt32 feature_dim, pxInt32 point_num,
               pxFloat32 eps, pxInt32 minPts, ZMemInfo buf) {
  const size_t dim = feature_dim > 0 ? static_cast<size_t>(feature_dim) : 0u;
  const pxInt32 n = point_num;
  return Dbscan(dataset, n, minPts, buf, [=](pxInt32 i, pxUInt8* row) {
    for (pxInt32 j = 0; j < n; ++j)
      row[j] = square_distance(feature_dim, feature + dim * i, feature + dim * j) < eps ? 1 : 0;
  });
}

void px_prune_by_displacement(pxInt32* matched_points_num, ZDMatch* matches,
                              px_displacement_fn fill, const void* ctx, pxFloat32 eps,
                              pxInt32 minPts, ZMemInfo buf) {
  pxInt32 n = *matched_points_num;
  const pxUInt32 un = n > 0 ? static_cast<pxUInt32>(n) : 0u;
  float* disp = static_cast<float*>(AssignMemSpace(&buf, un * 2 * sizeof(float), 4));
  ZDBObj* ds = static_cast<ZDBObj*>(AssignMemSpace(&buf, un * sizeof(ZDBObj), 4));
  if (disp == nullptr || ds == nullptr || n < 1) return;
  for (pxInt32 i = 0; i < n; ++i) fill(ctx, matches[i], &disp[2 * i], &disp[2 * i + 1]);
  const pxInt32 k = dbscan_f2(ds, disp, n, eps * eps, minPts, buf);
  if (k <= 0) return;
  pxInt32* bins = static_cast<pxInt32*>(
      AssignMemSpace(&buf, static_cast<pxUInt32>(k + 1) * sizeof(pxInt32), 4));
  if (bins == nullptr) return;
  for (pxInt32 b = 0; b <= k; ++b) bins[b] = 0;
  // Bin 0 collects label -1, the noise, and the winner search starts at bin 1, so noise cannot win
  // however large it is. Equal clusters resolve to the lower label.
  for (pxInt32 i = 0; i < n; ++i) ++bins[ds[i].label_id + 1];
  pxInt32 best = 0, winner = 0;
  for (pxInt32 b = 1; b <= k; ++b)
    if (bins[b] > best) {
      best = bins[b];
      winner = b;
    }
  const pxInt32 kept = winner - 1;
  pxInt32 i = 0;
  // The last match fills the gap and its record moves with it, so labels stay aligned; i stays put
  // because the moved match is untested. Labels 0, -1, 1, 0 with kept = 0 end as two matches. The
  // order of the survivors can change.
  while (i < n) {
    if (ds[i].label_id != kept) {
      matches[i] = matches[n - 1];
      ds[i] = ds[n - 1];
      --n;
    } else {
      ++i;
    }
  }
  *matched_points_num = n;
}

namespace {

// Carries both keypoint arrays through the untyped ctx pointer; trainIdx indexes ref and queryIdx
// indexes curr.
struct FloatPoints {
  const ZPOINT_2F* curr;
  const ZPOINT_2F* ref;
};

void FloatDisplacement(const void* ctx, const ZDMatch& m, pxFloat32* dx, pxFloat32* dy) {
  const FloatPoints* p = static_cast<const FloatPoints*>(ctx);
  *dx = p->ref[m.trainIdx].x - p->curr[m.queryIdx].x;
  *dy = p->ref[m.trainIdx].y - p->curr[m.queryIdx].y;
}

}  // namespace

void eliminate_dismatches_by_pos_check_p2f(pxInt32* matched_points_num, ZDMatch* matches,
                                           const ZPOINT_2F* curr_key, const ZPOINT_2F* ref_key,
                                           pxFloat32 eps, pxInt32 minPts, ZMemInfo buf) {
  const FloatPoints pts{curr_key, ref_key};
  px_prune_by_displacement(matched_points_num, matches, FloatDisplacement, &pts, eps, minPts, buf);
}
