/*
 * Maps a source frame onto a cylinder image and paints that image into the panorama canvas,
 * marking painted pixels in a mask. init_cylindrical_param derives the focal length and cylinder
 * size that the other functions read, so it comes first. For vertical sweeps init_table_for_fxy
 * must then build the source-column table that cylindrical_project hands to its worker; horizontal
 * sweeps compute source rows on the spot. cylindrical_project splits the cylinder rows into
 * ranges, and each range clears its own mask rows before copying 2x2 blocks. Two further
 * projections do the same mapping pixel by pixel on packed buffers.
 */
#include "panorama/pano_cylinder.h"

#include <cmath>
#include <cstring>

#include "panorama/pano_arena.h"
#include "panorama/pano_block_copy.h"
#include "panorama/pano_math.h"
#include "panorama/pano_workers.h"

namespace {

constexpr int kWorkers = 8;

bool Vertical(pxInt32 move_direct) { return move_direct == 2 || move_direct == 3; }

inline void CopyBlock(const pxImageInfo* src, pxInt32 fx, pxInt32 fy, pxImageInfo* dst,
                      pxImageInfo* mask, pxInt32 x, pxInt32 y) {
  px_copy_block(src, fx, fy, dst, mask, x, y);
}

// Clears the mask rows [top + start_row, top + end_row) that lie in the mask.
void ClearMaskRows(pxImageInfo* mask, pxInt32 top, pxInt32 start_row, pxInt32 end_row) {
  for (pxInt32 y = top + start_row; y < top + end_row; ++y) {
    if (y < 0 || y >= mask->s32Height) continue;
    std::memset(mask->pau8Plane[0] + static_cast<ptrdiff_t>(y) * mask->as32Pitch[0], 0,
                static_cast<size_t>(mask->s32Width));
  }
}

// Largest valid top-left coordinate of a 2x2 block in an extent of n.
inline pxInt32 LastBlock(pxInt32 a, pxInt32 b) { return (a < b ? a : b) - 2; }

}  // namespace

pxInt32 init_cylindrical_param(PXCYParam* cy_param, pxSize src_size, pxInt32 move_direct,
                               pxFloat32 theta) {
  cy_param->src_size = src_size;
  cy_param->src_half.s32Width = src_size.s32Width >> 1;
  cy_param->src_half.s32Height = src_size.s32Height >> 1;
  cy_param->theta = theta;
  // Half the extent over the tangent of half the angle is the focal length. For 1000 rows and an
  // angle of 60 degrees t is about 0.577 and focal about 866; the arc 2 * focal * atan(1000 / (2 *
  // focal)) is then about 906.9, stored as 906 rows.
  const float t = static_cast<float>(std::tan(static_cast<double>(theta) * 0.5));
  if (Vertical(move_direct)) {
    const float focal = static_cast<float>(src_size.s32Height) / (t + t);
    cy_param->focal = focal;
    cy_param->cy_size.s32Width = src_size.s32Width;
    const double fd = focal;
    pxInt32 rows = kwRound_o1(
        static_cast<float>(2.0 * fd * std::atan(src_size.s32Height / (2.0 * fd))));
    // The extent along the sweep is kept even because the workers paint in 2x2 blocks; the other
    // extent is taken from the source unchanged and may be odd.
    if (rows > 0 && (rows & 1)) rows -= 1;
    cy_param->cy_size.s32Height = rows;
  } else {
    const float focal = static_cast<float>(src_size.s32Width) / (t + t);
    cy_param->focal = focal;
    cy_param->cy_size.s32Height = src_size.s32Height;
    const double fd = focal;
    pxInt32 cols =
        kwRound_o1(static_cast<float>(2.0 * fd * std::atan(src_size.s32Width / (2.0 * fd))));
    if (cols > 0 && (cols & 1)) cols -= 1;
    cy_param->cy_size.s32Width = cols;
  }
  cy_param->cy_half.s32Width = cy_param->cy_size.s32Width >> 1;
  cy_param->cy_half.s32Height = cy_param->cy_size.s32Height >> 1;
  return 0;
}

// Inverts the projection at the cylinder's edge column or row, where r is largest and the frame
// covers the least. With r = 1.25 and 1000 rows in source and cylinder, source row 0 lands near
// 500 - 500 / 1.25 = 100 and source row 998, the last block start, near 500 + 498 / 1.25 = 898,
// leaving about 798 usable rows.
pxInt32 get_cy_width(const PXCYParam* cy_param, pxInt32 move_direct) {
  const double focal = cy_param->focal;
  const pxInt32 hc = cy_param->src_half.s32Width, hr = cy_param->src_half.s32Height;
  const pxInt32 cy_hc = cy_param->cy_half.s32Width, cy_hr = cy_param->cy_half.s32Height;
  if (move_direct == 0 || move_direct == 1) {
    const double q = cy_hc / focal;
    const double r = std::sqrt(1.0 + q * q);
    const pxInt32 min_y = kwSatTrunc(cy_hr - hr / r);
    const pxInt32 max_y = kwSatTrunc(cy_hr + (cy_param->cy_size.s32Height - 2 - hr) / r);
    pxInt32 valid = max_y - min_y;
    if (valid & 1) valid += 1;
    return valid;
  }
  if (Vertical(move_direct)) {
    const double q = cy_hr / focal;
    const double r = std::sqrt(1.0 + q * q);
    const pxInt32 min_x = kwSatTrunc(cy_hc - hc / r);
    const pxInt32 max_x = kwSatTrunc(cy_hc + (cy_param->cy_size.s32Width - 2 - hc) / r);
    const pxInt32 valid = max_x - min_x - 2;
    return (valid & 1) ? valid + 1 : valid;
  }
  return 0;
}

void init_table_for_fxy(pxInt32** table_output, pxInt32 move_direct, const PXCYParam* cy_param,
                        ZMemInfo* buf) {
  const pxInt32 rows = cy_param->cy_size.s32Height, cols = cy_param->cy_size.s32Width;
  const uint64_t n = rows > 0 && cols > 0 ? uint64_t(rows) * uint64_t(cols) : 0u;
  pxInt32* table = n * 4 <= 0xFFFFFFFFull
                       ? static_cast<pxInt32*>(AssignMemSpace(buf, static_cast<pxUInt32>(n * 4), 4))
                       : nullptr;
  *table_output = table;
  if (table == nullptr) return;
  const double focal = cy_param->focal;
  const double hc = cy_param->src_half.s32Width, hr = cy_param->src_half.s32Height;
  const pxInt32 cy_hc = cy_param->cy_half.s32Width, cy_hr = cy_param->cy_half.s32Height;
  // The stretch r depends only on the position along the sweep, so it is computed once per row
  // here and once per column below. Each layout keeps the entries sharing one r next to each
  // other, and a reader must index with the layout of its direction.
  if (Vertical(move_direct)) {
    for (pxInt32 y = 0; y < rows; ++y) {
      const double q = (y - cy_hr) / focal;
      const double r = std::sqrt(1.0 + q * q);
      pxInt32* row = table + static_cast<size_t>(y) * cols;
      for (pxInt32 x = 0; x < cols; ++x) row[x] = kwSatTrunc(std::fma(x - cy_hc, r, hc));
    }
  } else {
    for (pxInt32 x = 0; x < cols; ++x) {
      const double q = (x - cy_hc) / focal;
      const double r = std::sqrt(1.0 + q * q);
      pxInt32* col = table + static_cast<size_t>(x) * rows;
      for (pxInt32 y = 0; y < rows; ++y) col[y] = kwSatTrunc(std::fma(y - cy_hr, r, hr));
    }
  }
}

// Paints one range of cylinder rows for a horizontal sweep without using the table. The mask rows
// are cleared first, so a skipped block stays uncovered. Ranges must be disjoint and hold an even
// number of rows, since each step writes two.
void* cylindrical_project_in_horizontal_on_range(void* param) {
  const CylindricalProjectParam* p = static_cast<const CylindricalProjectParam*>(param);
  const PXCYParam* cy = p->cy_param;
  const pxInt32 left = p->dst_roi->left, top = p->dst_roi->top;
  ClearMaskRows(p->mask, top, p->start_row, p->end_row);
  const double focal = cy->focal;
  const pxInt32 hc = cy->src_half.s32Width, hr = cy->src_half.s32Height;
  const pxInt32 cy_hc = cy->cy_half.s32Width, cy_hr = cy->cy_half.s32Height;
  const pxInt32 cy_cols = cy->cy_size.s32Width;
  const pxInt32 fy_max = LastBlock(p->dst->s32Height, p->src->s32Height);
  const pxInt32 fx_max = LastBlock(p->dst->s32Width, p->src->s32Width);
  const pxInt32 cw = p->dst->s32Width, ch = p->dst->s32Height;
  for (pxInt32 y = p->start_row; y < p->end_row; y += 2) {
    const pxInt32 ty = top + y;
    if (ty < 0 || ty > ch - 2 || ty > p->mask->s32Height - 2) continue;
    for (pxInt32 x = 0; x < cy_cols; x += 2) {
      const pxInt32 tx = left + x;
      if (tx < 0 || tx > cw - 2 || tx > p->mask->s32Width - 2) continue;
      const double q = (x - cy_hc) / focal;
      // q is the tangent of the viewing angle, and sqrt(1 + q * q) equals 1 / cos of that angle.
      // At q = 0.75 r is 1.25, so a row 100 from the centre reads the source row 125 from its
      // centre; columns are only shifted, by hc - cy_hc.
      const double r = std::sqrt(1.0 + q * q);
      const pxInt32 fy = kwSatTrunc(std::fma(static_cast<double>(y - cy_hr), r, hr));
      const pxInt32 fx = x + hc - cy_hc;
      if (fy < 0 || fy > fy_max || fx < 0 || fx > fx_max) continue;
      CopyBlock(p->src, fx, fy, p->dst, p->mask, tx, ty);
    }
  }
  return nullptr;
}

// Counterpart for vertical sweeps: source rows are only shifted, so fy is fixed for a whole row,
// while source columns come from the table. The table has to be the row-major one that
// init_table_for_fxy builds for directions 2 and 3.
void* cylindrical_project_in_vertical_on_range_2(void* param) {
  const CylindricalProjectParam* p = static_cast<const CylindricalProjectParam*>(param);
  const PXCYParam* cy = p->cy_param;
  const pxInt32 left = p->dst_roi->left, top = p->dst_roi->top;
  ClearMaskRows(p->mask, top, p->start_row, p->end_row);
  const pxInt32 hr = cy->src_half.s32Height, cy_hr = cy->cy_half.s32Height;
  const pxInt32 cy_cols = cy->cy_size.s32Width;
  const pxInt32 fy_max = LastBlock(p->dst->s32Height, p->src->s32Height);
  const pxInt32 fx_max = LastBlock(p->dst->s32Width, p->src->s32Width);
  const pxInt32 cw = p->dst->s32Width, ch = p->dst->s32Height;
  for (pxInt32 y = p->start_row; y < p->end_row; y += 2) {
    const pxInt32 fy = y - cy_hr + hr;
    if (fy > fy_max || fy < 0) continue;
    const pxInt32 ty = top + y;
    if (ty < 0 || ty > ch - 2 || ty > p->mask->s32Height - 2) continue;
    const pxInt32* row = p->cy_table + static_cast<size_t>(y) * cy_cols;
    // Canvas columns of the cylinder row that hold a whole block.
    const pxInt32 last = (cw < p->mask->s32Width ? cw : p->mask->s32Width) - 1;
    // Skips an even number of columns so that block starts keep their parity relative to left:
    // left = -5 gives -5 + 6 = 1, which is cylinder column 6.
    const pxInt32 tx0 = left < 0 ? left + ((-left + 1) & ~1) : left;
    const pxInt32 tx1 = left + cy_cols < last ? left + cy_cols : last;
    // The callback turns a canvas column into its source position and rejects it when no whole
    // block fits there. tx0 is at least left, which keeps the table index from going negative.
    px_copy_row_runs(p->src, p->dst, p->mask, ty, tx0, tx1,
                     [&](pxInt32 tx, pxInt32* fx, pxInt32* f) {
                       *fx = row[tx - left];
                       *f = fy;
                       return *fx >= 0 && *fx <= fx_max;
                     });
  }
  return nullptr;
}

// Repeats the reservations of cylindrical_project in the same order and sizes, so the two must be
// changed together. buf is a by-value parameter, so the caller's own ZMemInfo is not altered.
bool cylindrical_project_fits(ZMemInfo buf) {
  return AssignMemSpace(&buf, kWorkers * sizeof(CylindricalProjectParam), 4) != nullptr &&
         AssignMemSpace(&buf, kWorkers * sizeof(pthread_t), 4) != nullptr;
}

void cylindrical_project(pxImageInfo* dst, pxImageInfo* mask, const ZRECT* dst_roi,
                         const pxImageInfo* src, const PXCYParam* cy_param,
                         const pxInt32* cy_table, pxInt32 move_direct, ZMemInfo buf) {
  // The cast turns a negative direction into a large unsigned value, so one test rejects both
  // ends.
  if (static_cast<pxUInt32>(move_direct) > 3) return;
  const bool vertical = Vertical(move_direct);
  if (vertical && cy_table == nullptr) return;
  CylindricalProjectParam* params = static_cast<CylindricalProjectParam*>(
      AssignMemSpace(&buf, kWorkers * sizeof(CylindricalProjectParam), 4));
  pthread_t* handles =
      static_cast<pthread_t*>(AssignMemSpace(&buf, kWorkers * sizeof(pthread_t), 4));
  if (params == nullptr || handles == nullptr) return;
  const pxInt32 cy_rows = cy_param->cy_size.s32Height;
  // Only complete row pairs are painted: 7 rows give 6. With parameters from
  // init_cylindrical_param a positive odd row count arises only in horizontal sweeps, where it is
  // the source height.
  const pxInt32 row = cy_rows > 0 ? cy_rows & ~1 : 0;
  const CylindricalProjectParam frame{dst, mask, dst_roi, src, cy_param, cy_table, 0, row};
  void* (*body)(void*) = vertical ? cylindrical_project_in_vertical_on_range_2
                                  : cylindrical_project_in_horizontal_on_range;
  // The row pairs in blocks over the team, each block a worker range.
  px_run_row_pairs(0, cy_rows, [&](pxInt32 first, pxInt32 last) {
    CylindricalProjectParam range = frame;
    range.start_row = first;
    range.end_row = last;
    body(&range);
  });
  // An odd last row is not painted: its mask row is cleared and stays uncovered.
  if (cy_rows > row) ClearMaskRows(mask, dst_roi->top, row, cy_rows);
}


// Whole-frame projections without the table: destination pixel (x, y) takes
// source pixel (fx, fy) with its chroma pair when that lies inside the source
// (NV21 frames of w x h and cols x rows), and is marked covered.
static void TakeSourcePixel(pxUInt8* dst, pxUInt8* mask, const pxUInt8* src, pxInt32 w, pxInt32 h,
                            pxInt32 cols, pxInt32 rows, pxInt32 x, pxInt32 y, pxInt32 fx,
                            pxInt32 fy) {
  if (fx < 0 || fx >= w || fy < 0 || fy >= h) return;
  dst[static_cast<size_t>(y) * cols + x] = src[static_cast<size_t>(fy) * w + fx];
  // Chroma follows the w * h luma bytes, one two-byte pair per 2x2 pixels. In a 640 x 480 frame
  // pixel (101, 51) uses offset 307200 + 25 * 640 + 100 = 323300. Destination pixels sharing a
  // pair overwrite it in turn, so the last one taken decides the colour.
  const pxUInt8* sc = src + static_cast<size_t>(w) * h + static_cast<size_t>(fy >> 1) * w + (fx & ~1);
  pxUInt8* dc = dst + static_cast<size_t>(cols) * rows + static_cast<size_t>(y >> 1) * cols + (x & ~1);
  dc[0] = sc[0];
  dc[1] = sc[1];
  mask[static_cast<size_t>(y) * cols + x] = 1;
}

void cylindrical_project_with_center(pxUInt8* dst, pxUInt8* mask, const pxUInt8* src,
                                     const PXCYParam* cy_param, ZMemInfo buf) {
  (void)buf;
  const pxInt32 w = cy_param->src_size.s32Width, h = cy_param->src_size.s32Height;
  const pxInt32 cols = cy_param->cy_size.s32Width, rows = cy_param->cy_size.s32Height;
  if (w <= 0 || h <= 0 || cols <= 0 || rows <= 0) return;
  const double focal = cy_param->focal;
  const double hc = cy_param->src_half.s32Width, hr = cy_param->src_half.s32Height;
  const pxInt32 cy_hc = cy_param->cy_half.s32Width, cy_hr = cy_param->cy_half.s32Height;
  std::memset(mask, 0, static_cast<size_t>(cols) * rows);
  for (pxInt32 y = 0; y < rows; ++y)
    for (pxInt32 x = 0; x < cols; ++x) {
      // The tangent below undoes this atan, so fx is x shifted by hc - cy_hc up to rounding, and
      // dividing by the cosine is the same stretch as sqrt(1 + q * q) in the block version.
      const double a = std::atan((x - cy_hc) / focal);
      const pxInt32 fx = kwSatTrunc(std::tan(static_cast<float>(a)) * focal + hc);
      const pxInt32 fy = kwSatTrunc((y - cy_hr) / std::cos(static_cast<float>(a)) + hr);
      TakeSourcePixel(dst, mask, src, w, h, cols, rows, x, y, fx, fy);
    }
}

void cylindrical_project_with_center_in_dir(pxUInt8* dst, pxUInt8* mask, const pxUInt8* src,
                                            const PXCYParam* cy_param, ZMemInfo buf) {
  (void)buf;
  const pxInt32 w = cy_param->src_size.s32Width, h = cy_param->src_size.s32Height;
  const pxInt32 cols = cy_param->cy_size.s32Width, rows = cy_param->cy_size.s32Height;
  if (w <= 0 || h <= 0 || cols <= 0 || rows <= 0) return;
  const double focal = cy_param->focal;
  const double hc = cy_param->src_half.s32Width, hr = cy_param->src_half.s32Height;
  const pxInt32 cy_hc = cy_param->cy_half.s32Width, cy_hr = cy_param->cy_half.s32Height;
  std::memset(mask, 0, static_cast<size_t>(cols) * rows);
  for (pxInt32 y = 0; y < rows; ++y) {
    const double a = std::atan((y - cy_hr) / focal);
    const pxInt32 fy = kwSatTrunc(std::tan(static_cast<float>(a)) * focal + hr);
    // The angle depends on the row alone, so fy and the cosine serve the whole row, and only
    // columns are stretched.
    const float ca = std::cos(static_cast<float>(a));
    for (pxInt32 x = 0; x < cols; ++x) {
      const pxInt32 fx = kwSatTrunc((x - cy_hc) / ca + hc);
      TakeSourcePixel(dst, mask, src, w, h, cols, rows, x, y, fx, fy);
    }
  }
}
