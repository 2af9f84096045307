/*
 * Places the frames of a sweep on a cylindrical canvas and blends them in. The handle built at
 * start holds the reference key points, the lookup table and the counters. For a new frame the
 * driver shrinks the luma, detects key points, maps them to the cylinder, matches them with the
 * last accepted frame and estimates a transform, or takes one from the gyroscope angles. That
 * position becomes a canvas rectangle, which must advance in the sweep direction before the bounds
 * move, the pixels are warped and the frame becomes the new reference. A bound_roi area of zero
 * means that nothing has been placed yet.
 */
#include "panorama/pano_blend.h"

#include <cmath>
#include <cstring>
#include <ctime>

#include "panorama/pano_arena.h"
#include "panorama/pano_dbscan.h"
#include "panorama/pano_gyro.h"
#include "panorama/pano_match.h"
#include "panorama/pano_math.h"
#include "panorama/pano_resize.h"
#include "panorama/pano_rigid.h"
#include "panorama/pano_warp.h"
#include "platform/android/log.h"

namespace {

// Sizes the key point, descriptor and cylinder point arrays and is also the detector's nfeatures,
// so the request and the room for it change together.
constexpr pxInt32 kMaxPoints = 500;
constexpr const char* kTag = "PX_PANO";

// The unit is clock() ticks, which measure processor time of the process, not elapsed time.
inline int Ticks(clock_t a, clock_t b) { return static_cast<int>(b - a); }

// The edges are inclusive, hence the + 1: left 0 and right 99 give 100 columns. Call it again
// after an edge moves, since the sizes are stored and not derived on reading.
void Finish(ZRECT* r) {
  r->rows = r->bottom - r->top + 1;
  r->cols = r->right - r->left + 1;
  r->area = r->rows * r->cols;
}

// Directions 0 and 1 sweep towards larger and smaller x, 2 and 3 towards larger and smaller y.
bool Vertical(pxInt32 d) { return d == 2 || d == 3; }

// Feature-image key points to cylinder coordinates.
void ToCylinder(const pxKeypoint* kp, pxInt32 n, ZPOINT_2F* out, const PXCYParam* cy, float z,
                bool vertical) {
  const double f = cy->focal;
  const double hc = cy->src_half.s32Width, hr = cy->src_half.s32Height;
  const double cy_hc = cy->cy_half.s32Width, cy_hr = cy->cy_half.s32Height;
  for (pxInt32 i = 0; i < n; ++i) {
    // z undoes the feature image's reduction, so offsets from the image centre are in source
    // pixels, the unit of the focal length.
    const double dx = static_cast<double>(kp[i].pt.x) * z - hc;
    const double dy = static_cast<double>(kp[i].pt.y) * z - hr;
    if (vertical) {
      const double a = std::atan(dy / f);
      out[i].y = static_cast<float>(f * a + cy_hr);
      out[i].x = static_cast<float>(dx * std::cos(a) + cy_hc);
    } else {
      // The sweep axis becomes arc length and the other axis shrinks with the cosine of the angle.
      // With f = 1000, dx = 1000 and dy = 100 the angle is 45 degrees, so the point lands about
      // 785 across and 71 down from the cylinder's centre.
      const double a = std::atan(dx / f);
      out[i].x = static_cast<float>(f * a + cy_hc);
      out[i].y = static_cast<float>(dy * std::cos(a) + cy_hr);
    }
  }
}

// Angles the gyroscope fallback trusts: finite and under 0.1 rad each.
bool PlausibleAngles(const RotateData& r) {
  // A NaN fails these comparisons too, so it needs no test of its own.
  return std::fabs(static_cast<double>(r.x)) < 0.1 && std::fabs(static_cast<double>(r.y)) < 0.1 &&
         std::fabs(static_cast<double>(r.z)) < 0.1;
}

// Adds one accepted frame's times to the running totals and prints sums, means and shares.
// real_count must already include this frame, because the means divide by it.
void LogTimes(PXWarpInfo* wi, pxInt32 real_count, int key_des, int cvt, int match, int elim,
              int ransac, int warp, int all) {
  // What is left over covers the feature image, the rectangle and bounds checks, the matrix
  // inverse and the reference swap.
  const int other = all - key_des - cvt - match - elim - ransac - warp;
  __android_log_print(ANDROID_LOG_ERROR, kTag, "\n");
  __android_log_print(ANDROID_LOG_ERROR, kTag, "TSL_time:blend:1-6 key des    = %d\n", key_des);
  __android_log_print(ANDROID_LOG_ERROR, kTag, "TSL_time:blend:2-6 cvt pts cy = %d\n", cvt);
  __android_log_print(ANDROID_LOG_ERROR, kTag, "TSL_time:blend:3-6 match des  = %d\n", match);
  __android_log_print(ANDROID_LOG_ERROR, kTag, "TSL_time:blend:4-6 eliminate  = %d\n", elim);
  __android_log_print(ANDROID_LOG_ERROR, kTag, "TSL_time:blend:5-6 ransac     = %d\n", ransac);
  __android_log_print(ANDROID_LOG_ERROR, kTag, "TSL_time:blend:6-6 warp       = %d\n", warp);
  __android_log_print(ANDROID_LOG_ERROR, kTag, "TSL_time:blend:0-6 other      = %d\n", other);
  __android_log_print(ANDROID_LOG_ERROR, kTag, "TSL_time:blend:all            = %d\n", all);
  wi->t_key_des.total += key_des;
  wi->t_cvt_cy.total += cvt;
  wi->t_match.total += match;
  wi->t_eliminate.total += elim;
  wi->t_ransac.total += ransac;
  wi->t_warp.total += warp;
  wi->t_other.total += other;
  wi->t_total.total += all;
  __android_log_print(ANDROID_LOG_ERROR, kTag,
                      "TSL_time:blend:module_time\tmean_time_per_frame\tratio_of_all\n");
  const float count = static_cast<float>(real_count);
  const float all_total = static_cast<float>(wi->t_total.total);
  const struct {
    const char* fmt;
    pxInt32 total;
  } rows[] = {
      {"TSL_time:blend:sum 1-6 key des    =%4d\t%f\t%f\n", wi->t_key_des.total},
      {"TSL_time:blend:sum 2-6 cvt pts cy =%4d\t%f\t%f\n", wi->t_cvt_cy.total},
      {"TSL_time:blend:sum 3-6 match des  =%4d\t%f\t%f\n", wi->t_match.total},
      {"TSL_time:blend:sum 4-6 eliminate  =%4d\t%f\t%f\n", wi->t_eliminate.total},
      {"TSL_time:blend:sum 5-6 ransac     =%4d\t%f\t%f\n", wi->t_ransac.total},
      {"TSL_time:blend:sum 6-6 warp       =%4d\t%f\t%f\n", wi->t_warp.total},
      {"TSL_time:blend:sum 0-6 other      =%4d\t%f\t%f\n", wi->t_other.total},
  };
  for (const auto& r : rows) {
    const float t = static_cast<float>(r.total);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    __android_log_print(ANDROID_LOG_ERROR, kTag, r.fmt, static_cast<int>(r.total),
                        static_cast<double>(t / count), static_cast<double>(t / all_total));
#pragma GCC diagnostic pop
  }
  __android_log_print(ANDROID_LOG_ERROR, kTag,
                      "TSL_time:blend:sum all = %d\treal_count= %d\tmean_time= %f\n",
                      static_cast<int>(wi->t_total.total), static_cast<int>(real_count),
                      static_cast<double>(all_total / count));
}

}  // namespace

void cvt_points_flat_to_cy_in_horizontal(const pxKeypoint* key_points, pxInt32 point_num,
                                         ZPOINT_2F* cy_points, const PXCYParam* cy_param,
                                         pxFloat32 down_zoom) {
  ToCylinder(key_points, point_num, cy_points, cy_param, down_zoom, false);
}

void cvt_points_flat_to_cy_in_vertical(const pxKeypoint* key_points, pxInt32 point_num,
                                       ZPOINT_2F* cy_points, const PXCYParam* cy_param,
                                       pxFloat32 down_zoom) {
  ToCylinder(key_points, point_num, cy_points, cy_param, down_zoom, true);
}

pxBool get_roi_in_cylindrical(const pxFloat64* rH, const PXCYParam* cy_param, ZRECT* roi) {
  // Only the translation of rH places the rectangle; its size comes from the cylinder, so rotation
  // or scale in the matrix has no effect here.
  const double cx = rH[2], cy = rH[5];
  const double cy_hc = cy_param->cy_half.s32Width, cy_hr = cy_param->cy_half.s32Height;
  const double cols = cy_param->cy_size.s32Width, rows = cy_param->cy_size.s32Height;
  // The midpoints of the four sides of the projected frame, relative to the cylinder's centre;
  // adding the half sizes back below gives canvas coordinates.
  const double px[4] = {cx, cx, -cy_hc + cx, cy_hc + cx};
  const double py[4] = {-cy_hr + cy, cy_hr + cy, cy, cy};
  double min_x = cols * cols, max_x = -cols * cols, min_y = rows * rows, max_y = -rows * rows;
  for (int i = 0; i < 4; ++i) {
    if (px[i] < min_x) min_x = px[i];
    if (px[i] > max_x) max_x = px[i];
    if (py[i] < min_y) min_y = py[i];
    if (py[i] > max_y) max_y = py[i];
  }
  // A position the canvas arithmetic cannot hold is no position.
  const double lim = 1073741824.0;
  // With edges strictly inside 2^30 on either side, right - left + 1 still fits a signed 32-bit
  // integer.
  const double e[4] = {cy_hc + min_x, cy_hc + max_x, cy_hr + min_y, cy_hr + max_y};
  bool in_range = std::isfinite(cx) && std::isfinite(cy);
  for (double v : e) in_range = in_range && v > -lim && v < lim;
  roi->left = kwSatTrunc(e[0]);
  roi->right = kwSatTrunc(e[1]);
  roi->top = kwSatTrunc(e[2]);
  roi->bottom = kwSatTrunc(e[3]);
  // The sizes are zeroed so that a refused rectangle also reads as empty.
  if (!in_range) {
    roi->rows = roi->cols = roi->area = 0;
    return 0;
  }
  // Left and top are made even, right and bottom odd, so the rectangle starts on a chroma pair and
  // has even sizes. Edges 11 and 811 become 12 and 811, edges 10 and 810 become 10 and 809: 800
  // columns both times.
  if (roi->top & 1) roi->top += 1;
  if (roi->left & 1) roi->left += 1;
  if (!(roi->bottom & 1)) roi->bottom -= 1;
  if (!(roi->right & 1)) roi->right -= 1;
  roi->rows = roi->bottom - roi->top + 1;
  roi->cols = roi->right - roi->left + 1;
  // The product is taken in 64 bits and capped at the largest 32-bit value, so a huge rectangle
  // cannot come out with a negative area.
  roi->area = static_cast<pxInt32>(static_cast<int64_t>(roi->rows) * roi->cols > 2147483647
                                       ? 2147483647
                                       : static_cast<int64_t>(roi->rows) * roi->cols);
  const pxInt32 cy_cols = cy_param->cy_size.s32Width, cy_rows = cy_param->cy_size.s32Height;
  return roi->rows > 0 && roi->cols > 0 && roi->rows < 2 * cy_rows && roi->cols < 2 * cy_cols;
}

// Builds the state that lasts for the whole sweep. The blocks advance the caller's own descriptor
// and stay taken even when a later one fails; the handle is set only once all of them are there,
// so it is null after a failure.
pxBool init_warp_handle(pxVoid** warp_handle, const PXCYParam* cy_param, pxSize src_size,
                        pxInt32 move_direct, ZMemInfo* buf) {
  *warp_handle = nullptr;
  // The unsigned cast turns negative directions into large values, so one comparison refuses both
  // ends.
  if (static_cast<pxUInt32>(move_direct) > 3) return 0;
  PXWarpInfo* wi = static_cast<PXWarpInfo*>(AssignMemSpace(buf, sizeof(PXWarpInfo), 4));
  if (wi == nullptr) return 0;
  // The zeros matter beyond the counters: preRotdata starts as zero angles, which the gyroscope
  // fallback uses if no later frame has stored its own, and cy_table starts as null for the check
  // below.
  std::memset(wi, 0, sizeof *wi);
  pxORBInfo* keys[2] = {nullptr, nullptr};
  for (pxORBInfo*& k : keys) {
    k = static_cast<pxORBInfo*>(AssignMemSpace(buf, sizeof(pxORBInfo), 4));
    if (k == nullptr) return 0;
    k->point_num = 0;
    k->key_points = static_cast<pxKeypoint*>(AssignMemSpace(buf, kMaxPoints * sizeof(pxKeypoint), 4));
    k->descriptors = static_cast<pxUInt8*>(AssignMemSpace(buf, kMaxPoints * 32, 4));
    if (k->key_points == nullptr || k->descriptors == nullptr) return 0;
  }
  wi->last_key = keys[0];
  wi->curr_key = keys[1];
  // The result is not returned; a table that could not be built is noticed by the null test after
  // the two point arrays.
  init_table_for_fxy(&wi->cy_table, move_direct, cy_param, buf);
  wi->cy_key_last = static_cast<ZPOINT_2F*>(AssignMemSpace(buf, kMaxPoints * sizeof(ZPOINT_2F), 4));
  wi->cy_key_curr = static_cast<ZPOINT_2F*>(AssignMemSpace(buf, kMaxPoints * sizeof(ZPOINT_2F), 4));
  if (wi->cy_table == nullptr || wi->cy_key_last == nullptr || wi->cy_key_curr == nullptr) return 0;
  wi->move_direct = move_direct;
  wi->fullAffine = 0;
  const pxInt32 m = src_size.s32Width < src_size.s32Height ? src_size.s32Width : src_size.s32Height;
  // The least advance that directions 0 and 1 ask of a frame placed by its features: one percent
  // of the shorter side, truncated, so 1080 gives 10 pixels.
  wi->pixel_delta_frame = static_cast<pxInt32>(0.01f * static_cast<float>(m));
  // This is a ratio of pixel counts, but it later divides each side. A 1920x1080 frame gives 2.0
  // and a 960x540 feature image, a quarter of the pixels. The floor of 1 keeps small frames from
  // being enlarged.
  const float ratio =
      static_cast<float>(src_size.s32Width * src_size.s32Height) / 1036800.0f;
  wi->down_zoom = ratio > 1.0f ? ratio : 1.0f;
  orb_paras& p = wi->key_paras;
  p.nfeatures = kMaxPoints;
  // The float literal is widened, so the factor is slightly above 1.2; writing a double literal
  // would change the pyramid scales a little.
  p.scaleFactor = static_cast<double>(1.2f);
  p.nlevels = 4;
  p.edgeThreshold = 31;
  p.firstLevel = 0;
  p.WTA_K = 2;
  p.scoreType = HARRIS_SCORE;
  p.patchSize = 31;
  *warp_handle = wi;
  return 1;
}

namespace {

// One frame through the driver; *located tells whether its features gave
// its place (false for a frame placed or held by the gyroscope, and for one
// that could not be placed at all).
pxInt32 BlendFrame(PXPanoBlend* blend_data, const pxImageInfo* curr_src_image, RotateData* rotation,
                   bool* located) {
  *located = false;
  const clock_t t_start = clock();
  PXWarpInfo* wi = static_cast<PXWarpInfo*>(blend_data->warp_handle);
  blend_data->is_update = 0;
  // A copy of the descriptor, so scratch blocks move only this local cursor. The next frame starts
  // again from the same position, and the early returns have nothing to release.
  ZMemInfo buf = blend_data->init_buf;
  const PXCYParam* cy = &blend_data->cy_param;
  const pxInt32 dir = wi->move_direct;
  const bool vertical = Vertical(dir);

  // Feature image: the luma plane reduced by down_zoom.
  const pxInt32 sw = curr_src_image->s32Width, sh = curr_src_image->s32Height;
  const pxInt32 fw = static_cast<pxInt32>(static_cast<float>(sw) / wi->down_zoom);
  const pxInt32 fh = static_cast<pxInt32>(static_cast<float>(sh) / wi->down_zoom);
  pxUInt8* feature = static_cast<pxUInt8*>(
      AssignMemSpace(&buf, static_cast<pxUInt32>(fw > 0 && fh > 0 ? fw * fh : 0), 4));
  if (feature == nullptr) {
    // Nothing can be placed without its scratch: a failed placement.
    wi->match_fail_num += 1;
    // Zero is also the result for a dropped frame; is_update, still 0 here, tells the caller that
    // the canvas did not change.
    return 0;
  }
  {
    PXImageR src{};
    src.data_start = curr_src_image->pau8Plane[0];
    src.data = curr_src_image->pau8Plane[0];
    src.whole_size = pxSize{sw, sh};
    src.step = curr_src_image->as32Pitch[0];
    src.roi = ZRECT{0, sw - 1, 0, sh - 1, sh, sw, sw * sh};
    PXImageR dst{};
    dst.data_start = feature;
    dst.data = feature;
    dst.whole_size = pxSize{fw, fh};
    dst.step = fw;
    dst.roi = ZRECT{0, fw - 1, 0, fh - 1, fh, fw, fw * fh};
    pxresize_INTER_LINEAR_o1(src, dst, buf);
  }
  // Only the first plane is redirected to the reduced luma; the other plane pointers still refer
  // to the full-size source.
  pxImageInfo feat = *curr_src_image;
  feat.s32Width = fw;
  feat.s32Height = fh;
  feat.pau8Plane[0] = feature;
  feat.as32Pitch[0] = fw;

  // The area stays zero until Finish(&b) below, so a first frame that fails before that point
  // leaves the next one to be treated as the first.
  if (blend_data->bound_roi.area == 0) {
    // First frame: projected at the starting edge of the canvas.
    if (!cylindrical_project_fits(buf)) {
      wi->match_fail_num += 1;
      return 0;
    }
    const clock_t t0 = clock();
    wi->last_key->point_num = 0;
    pxorb_operator_c(&feat, wi->last_key, &wi->key_paras, buf);
    const clock_t t1 = clock();
    const pxInt32 n = wi->last_key->point_num;
    ToCylinder(wi->last_key->key_points, n, wi->cy_key_last, cy, wi->down_zoom, vertical);
    const clock_t t2 = clock();
    const pxInt32 cy_cols = cy->cy_size.s32Width, cy_rows = cy->cy_size.s32Height;
    ZRECT& b = blend_data->bound_roi;
    // The initialiser order is left, right, top, bottom. Directions 0 and 2 start at the origin as
    // set here; 1 and 3 move to the far edge below and grow towards zero.
    b = ZRECT{0, cy_cols - 1, 0, cy_rows - 1, 0, 0, 0};
    wi->last_center = ZPOINT{cy_cols >> 1, cy_rows >> 1};
    if (dir == 1) {
      b.right = blend_data->blend_image.s32Width - 1;
      b.left = blend_data->blend_image.s32Width - cy_cols;
      wi->last_center.x = (cy_cols >> 1) + b.left;
      // Reference points are kept in canvas coordinates, so a later match yields an absolute
      // position and not a step. On a canvas 5000 wide with an 800 wide cylinder, left is 4200 and
      // a point at 100 is stored as 4300; seen at 130 in the next frame, it gives a translation of
      // 4170.
      for (pxInt32 i = 0; i < n; ++i) wi->cy_key_last[i].x += static_cast<float>(b.left);
    } else if (dir == 3) {
      b.bottom = blend_data->blend_image.s32Height - 1;
      b.top = blend_data->blend_image.s32Height - cy_rows;
      wi->last_center.y = (cy_rows >> 1) + b.top;
      for (pxInt32 i = 0; i < n; ++i) wi->cy_key_last[i].y += static_cast<float>(b.top);
    }
    Finish(&b);
    cylindrical_project(&blend_data->blend_image, &blend_data->blend_mask, &b, curr_src_image, cy,
                        wi->cy_table, dir, buf);
    const clock_t t3 = clock();
    wi->match_fail_num = 0;
    wi->image_count = 0;
    blend_data->real_count = 0;
    wi->reverse_count = 0;
    // Only the edges along the sweep are written; the other two keep the values already in
    // blend_data, and Finish uses them.
    ZRECT& v = blend_data->valid_roi;
    if (vertical) {
      v.top = b.top;
      v.bottom = b.bottom;
    } else {
      v.left = b.left;
      v.right = b.right;
    }
    Finish(&v);
    blend_data->is_update = 1;
    // The frame's origin on the canvas, equal to the left or top edge just set; the vertical
    // gyroscope fallback counts on from it.
    blend_data->last_hx = dir == 1 ? b.right + 1 - cy_cols : 0;
    blend_data->last_hy = dir == 3 ? b.bottom + 1 - cy_rows : 0;
    __android_log_print(ANDROID_LOG_ERROR, kTag,
                        "TSL_time:blend:first frame:key_des=\t%d\tcvt_pts=\t%d\tproj=\t%d\n",
                        Ticks(t0, t1), Ticks(t1, t2), Ticks(t2, t3));
    // The totals restart here, so the first frame's own times stay out of the averages.
    for (ZTime* t : {&wi->t_total, &wi->t_key_des, &wi->t_cvt_cy, &wi->t_match, &wi->t_eliminate,
                     &wi->t_ransac, &wi->t_warp, &wi->t_other})
      t->total = 0;
    return 0;
  }

  // The count is cleared only by an accepted or a first frame, so a too small advance does not
  // reset it. With a tolerance of 5, the sixth failure is still reported as 0 and the call after
  // it returns 0x1004.
  if (wi->match_fail_num > blend_data->max_match_fail_tolerate) return 0x1004;

  // Key points of the frame in hand, matched against the reference frame.
  wi->image_count += 1;
  const clock_t t0 = clock();
  pxORBInfo* curr = wi->curr_key;
  pxORBInfo* last = wi->last_key;
  curr->point_num = 0;
  pxorb_operator_c(&feat, curr, &wi->key_paras, buf);
  __android_log_print(ANDROID_LOG_ERROR, kTag,
                      "TSL_time:image count = %d, curr key addr = 0x%x, point num = %d, last key "
                      "addr = 0x%x, point num = %d\n",
                      wi->image_count,
                      static_cast<unsigned>(reinterpret_cast<uintptr_t>(curr)), curr->point_num,
                      static_cast<unsigned>(reinterpret_cast<uintptr_t>(last)), last->point_num);
  const clock_t t1 = clock();
  ToCylinder(curr->key_points, curr->point_num, wi->cy_key_curr, cy, wi->down_zoom, vertical);
  const clock_t t2 = clock();
  const pxInt32 max_n = curr->point_num > last->point_num ? curr->point_num : last->point_num;
  pxDMatch* matches = static_cast<pxDMatch*>(
      AssignMemSpace(&buf, static_cast<pxUInt32>(max_n > 0 ? max_n : 0) * sizeof(pxDMatch), 4));
  if (matches == nullptr) {
    wi->match_fail_num += 1;
    return 0;
  }
  pxInt32 match_num = 0;
  kwKnnMatch_orb(curr->descriptors, last->descriptors, curr->point_num, last->point_num, matches,
                 &match_num, buf);
  const clock_t t3 = clock();
  eliminate_dismatches_by_pos_check_p2f(&match_num, matches, wi->cy_key_curr, wi->cy_key_last,
                                        8.0f, 3, buf);
  const clock_t t4 = clock();
  pxMatchPoints* mp = static_cast<pxMatchPoints*>(AssignMemSpace(&buf, sizeof(pxMatchPoints), 4));
  const pxUInt32 pts_len = static_cast<pxUInt32>(match_num > 0 ? match_num : 0) * sizeof(ZPOINT_2F);
  // Null passes along the chain, so the one test of m2 covers all three blocks.
  ZPOINT_2F* m1 = mp ? static_cast<ZPOINT_2F*>(AssignMemSpace(&buf, pts_len, 4)) : nullptr;
  ZPOINT_2F* m2 = m1 ? static_cast<ZPOINT_2F*>(AssignMemSpace(&buf, pts_len, 4)) : nullptr;
  if (m2 == nullptr) {
    wi->match_fail_num += 1;
    return 0;
  }
  for (pxInt32 i = 0; i < match_num; ++i) {
    // The current frame goes first and the reference second, so the estimated matrix leads from
    // frame coordinates to canvas coordinates.
    m1[i] = wi->cy_key_curr[matches[i].queryIdx];
    m2[i] = wi->cy_key_last[matches[i].trainIdx];
  }
  mp->m1 = m1;
  mp->m2 = m2;
  mp->count = match_num;
  double rH[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  const bool estimated = px_estimateRigidTransform(mp, rH, wi->fullAffine, buf) != 0;
  *located = estimated;
  if (!estimated) {
    // Gyroscope fallback.
    const float focal = static_cast<float>(sh) / 0.82842636f;
    // This writes through the pointer, so the caller's angles are replaced too, by those stored
    // with the last accepted frame.
    if (!PlausibleAngles(*rotation)) *rotation = wi->preRotdata;
    GenarateHomgraphy(static_cast<float>(sh), static_cast<float>(sw), focal, *rotation, rH);
    __android_log_print(ANDROID_LOG_ERROR, kTag, "=====H2:%f======\n", rH[2]);
    __android_log_print(ANDROID_LOG_ERROR, kTag, "=====H5:%f======\n", rH[5]);
    // Vertical sweeps turn the generated matrix into a step from the last accepted position, with
    // the sideways part held to 2 pixels. With rH[0], rH[4] and rH[8] at 1, rH[2] = -30 and rH[5]
    // = 5, a last position of (12, 200) becomes (10, 230).
    if (vertical) {
      double v = (rH[4] / rH[8]) * rH[5] / rH[8];
      if (v < -2.0) v = -2.0;
      if (v > 2.0) v = 2.0;
      const double u = (rH[0] / rH[8]) * rH[2] / rH[8];
      const double hx = blend_data->last_hx - v, hy = blend_data->last_hy - u;
      const double t[9] = {1, 0, hx, 0, 1, hy, 0, 0, 1};
      std::memcpy(rH, t, sizeof t);
    }
  }
  // The last row is set only now because the fallback above still divides by rH[8].
  rH[6] = 0;
  rH[7] = 0;
  rH[8] = 1;
  const clock_t t5 = clock();

  ZRECT roi;
  // Both tests come before any bound changes, so a frame refused here leaves the canvas and its
  // rectangles as they were.
  if (!get_roi_in_cylindrical(rH, cy, &roi) || !warp_blend_fits(cy, buf)) {
    wi->match_fail_num += 1;
    *located = false;
    return 0;
  }
  // Copied before the switch, because bound is a reference to the same rectangle and is about to
  // move; the warp needs the extent covered before this frame.
  const ZRECT curr_bound = blend_data->bound_roi;
  ZRECT& bound = blend_data->bound_roi;
  ZRECT& valid = blend_data->valid_roi;
  if (vertical) blend_data->move_offset.x = kwSatTrunc(rH[2]);
  const pxInt32 cw = blend_data->blend_image.s32Width, ch = blend_data->blend_image.s32Height;
  bool finished = false;
  // In each direction the tests for moving back and for too small an advance return before the
  // bounds are written.
  switch (dir) {
    case 0:
      // With bound.right at 1000, a reverse limit of 50 and a least advance of 10, a
      // feature-placed frame ending at 949 stops the sweep, one at 1005 is skipped and one at 1010
      // is taken.
      if (roi.right < bound.right - blend_data->max_reverse_length) return 0x100C;
      if (estimated && roi.right < bound.right + wi->pixel_delta_frame) return 0;
      bound.right = roi.right;
      valid.left = roi.left;
      valid.right = roi.right;
      finished = roi.right >= cw;
      break;
    case 1:
      if (roi.left > bound.left + blend_data->max_reverse_length) return 0x100C;
      if (estimated && roi.left > bound.left - wi->pixel_delta_frame) return 0;
      bound.left = roi.left;
      valid.left = roi.left;
      valid.right = roi.right;
      finished = roi.left <= 0;
      break;
    case 2: {
      // A frame the features could not place that stands level with the
      // bound counts too, as in direction 3: without it a sweep that starts
      // on a frame without key points (a sky) and brings no gyroscope
      // angles waits for ever and never fails.
      const bool counted = !estimated && roi.bottom <= bound.bottom;
      // Counts consecutive frames only; one placed by its features or ending past the bound resets
      // it. The eleventh in a row ends the sweep.
      wi->reverse_count = counted ? wi->reverse_count + 1 : 0;
      if (roi.bottom < bound.bottom - 40) return 0x100C;
      if (counted && wi->reverse_count > 10) return 0x100C;
      // Vertical sweeps use fixed limits. With bound.bottom at 800, a bottom of 759 stops the
      // sweep, 760 to 810 waits and 811 is taken.
      if (roi.bottom <= bound.bottom + 10) return 0;
      bound.bottom = roi.bottom;
      valid.bottom = roi.bottom;
      valid.top = roi.top > 0 ? roi.top : 0;
      finished = roi.bottom >= ch;
      break;
    }
    case 3: {
      __android_log_print(ANDROID_LOG_ERROR, kTag, "roi.top:%d,bound_roi->top:%d", roi.top,
                          bound.top);
      __android_log_print(ANDROID_LOG_ERROR, kTag,
                          "warp_info->reverse_count:%d,blend_data->max_reverse_length:%d",
                          wi->reverse_count, blend_data->max_reverse_length);
      const bool counted = !estimated && roi.top >= bound.top;
      wi->reverse_count = counted ? wi->reverse_count + 1 : 0;
      // The mirror of direction 2: with bound.top at 3000, a top of 3041 stops the sweep, 3040
      // down to 2990 waits and 2989 is taken.
      if (roi.top > bound.top + 40) return 0x100C;
      if (counted && wi->reverse_count > 10) return 0x100C;
      if (roi.top >= bound.top - 10) return 0;
      bound.top = roi.top;
      valid.top = roi.top;
      valid.bottom = roi.bottom;
      finished = roi.top <= 0;
      break;
    }
    default:
      break;
  }
  if (static_cast<pxUInt32>(dir) <= 3) blend_data->is_update = 1;
  Finish(&bound);
  Finish(&valid);

  // rH leads from the frame to the canvas; the warp is given the opposite direction.
  double cp_H[9];
  kwInvertLU_3x3_f32(cp_H, rH);
  const clock_t t6 = clock();
  warp_blend(&blend_data->blend_image, &blend_data->blend_mask, &wi->last_center,
             &blend_data->move_offset, curr_src_image, cp_H, 64, &roi, &curr_bound, cy, dir, buf);
  const clock_t t7 = clock();

  // This frame becomes the reference.
  const float hx = static_cast<float>(rH[2]), hy = static_cast<float>(rH[5]);
  // The points were relative to the frame's own place; adding the translation once brings them to
  // canvas coordinates, as the next match expects of its reference.
  for (pxInt32 i = 0; i < curr->point_num; ++i) {
    wi->cy_key_curr[i].x += hx;
    wi->cy_key_curr[i].y += hy;
  }
  // Key points with descriptors and their cylinder points are swapped as a pair, since one match
  // index is used for both. Swapping pointers reuses the two sets without copying.
  wi->last_key = curr;
  wi->curr_key = last;
  ZPOINT_2F* k = wi->cy_key_last;
  wi->cy_key_last = wi->cy_key_curr;
  wi->cy_key_curr = k;
  wi->preRotdata = *rotation;
  wi->match_fail_num = 0;
  blend_data->real_count += 1;
  blend_data->last_hx = rH[2];
  blend_data->last_hy = rH[5];
  const clock_t t_end = clock();
  // The state is already complete here, so the frame that ends the sweep counts as placed; only
  // its times are left out of the totals.
  if (finished) return 0x100B;
  LogTimes(wi, blend_data->real_count, Ticks(t0, t1), Ticks(t1, t2), Ticks(t2, t3), Ticks(t3, t4),
           Ticks(t4, t5), Ticks(t6, t7), Ticks(t_start, t_end));
  return 0;
}

}  // namespace

pxInt32 blend_image_to_full_o1(PXPanoBlend* blend_data, const pxImageInfo* curr_src_image,
                               RotateData* rotation) {
  // Both values are read before the call because BlendFrame changes them. A first frame sets
  // real_count to 0, so the count alone would not show that it was placed.
  const pxInt32 placed = blend_data->real_count;
  const bool first = blend_data->bound_roi.area == 0;
  bool located = false;
  const pxInt32 result = BlendFrame(blend_data, curr_src_image, rotation, &located);
  // The canvas end reached with the frame reaching past it: its far part is
  // cut off (a frame ending on the last row or column lost nothing).
  const ZRECT& b = blend_data->bound_roi;
  if (result == 0x100B && (b.left < 0 || b.top < 0 || b.right >= blend_data->blend_image.s32Width ||
                           b.bottom >= blend_data->blend_image.s32Height))
    blend_data->reached_end = 1;
  // A placed frame clears the count and one without a usable feature position raises it. A frame
  // that was located but advanced too little leaves it unchanged.
  if ((first && blend_data->bound_roi.area != 0) || blend_data->real_count != placed)
    blend_data->unplaced_count = 0;
  else if (!located)
    blend_data->unplaced_count += 1;
  return result;
}
