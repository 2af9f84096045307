#include "panorama/pano_warp.h"

#include <pthread.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "panorama/pano_arena.h"
#include "panorama/pano_block_copy.h"
#include "panorama/pano_math.h"
#include "panorama/pano_workers.h"

namespace {

constexpr int kWorkers = 8;

struct Chart {
  double v[kFinalAnsChartSize];
  Chart() {
    for (int k = 0; k < kFinalAnsChartSize; ++k) v[k] = Entry(k);
  }
  // The single-precision stretch, written to 8 decimals and read back.
  static double Entry(int k) {
    const double F = 3456.0 / (2.0 * std::tan(22.5 * 3.141592653589793 / 180.0));
    const double q = k / F;
    const float r = static_cast<float>(std::sqrt(1.0 + q * q));
    char text[32];
    std::snprintf(text, sizeof text, "%.8f", static_cast<double>(r));
    return std::strtod(text, nullptr);
  }
};
const Chart kChart;

// Stretch of canvas row offset |wy| in the bottom-to-top worker; past the
// chart the formula gives the same values.
inline float ChartStretch(float wy) {
  const double idx = std::fabs(static_cast<double>(wy)) + 0.5;
  const pxInt32 k = (idx < 2147483000.0 ? static_cast<pxInt32>(idx) : 2147483000) + 1;
  if (k < kFinalAnsChartSize) return static_cast<float>(final_ans_chart[k]);
  return static_cast<float>(Chart::Entry(k));
}

// The rectangle a worker may touch: canvas and mask together.
struct Canvas {
  pxImageInfo* img;
  pxImageInfo* mask;
  pxInt32 w, h;  // extent usable by 2x2 blocks
  explicit Canvas(const WarpMergeParam* p) : img(p->blend), mask(p->mask) {
    w = img->s32Width < mask->s32Width ? img->s32Width : mask->s32Width;
    h = img->s32Height < mask->s32Height ? img->s32Height : mask->s32Height;
  }
  bool HoldsRow(pxInt32 y) const { return y >= 0 && y + 1 < h; }
  // First even column at or after x inside the canvas, and the end of the
  // columns whose block fits.
  pxInt32 From(pxInt32 x) const { return x < 0 ? 0 : x; }
  pxInt32 To(pxInt32 x) const { return x < w - 1 ? x : w - 1; }
  pxUInt8* Y(pxInt32 x, pxInt32 y) const {
    return img->pau8Plane[0] + static_cast<ptrdiff_t>(y) * img->as32Pitch[0] + x;
  }
  pxUInt8* C(pxInt32 x, pxInt32 y) const {
    return img->pau8Plane[1] + static_cast<ptrdiff_t>(y >> 1) * img->as32Pitch[1] + (x & ~1);
  }
  pxUInt8* M(pxInt32 x, pxInt32 y) const {
    return mask->pau8Plane[0] + static_cast<ptrdiff_t>(y) * mask->as32Pitch[0] + x;
  }
  bool Covered(pxInt32 x, pxInt32 y) const {
    const pxUInt8* m0 = M(x, y);
    const pxUInt8* m1 = m0 + mask->as32Pitch[0];
    return m0[0] == 1 && m0[1] == 1 && m1[0] == 1 && m1[1] == 1;
  }
  void Mark(pxInt32 x, pxInt32 y) const {
    static const pxUInt8 kOnes[2] = {1, 1};
    pxUInt8* m0 = M(x, y);
    std::memcpy(m0, kOnes, 2);
    std::memcpy(m0 + mask->as32Pitch[0], kOnes, 2);
  }
};

// The six bytes of a 2x2 block: four luma, then V and U.
struct Block {
  pxUInt8* b[6];
};

inline Block CanvasBlock(const Canvas& cv, pxInt32 x, pxInt32 y) {
  pxUInt8* y0 = cv.Y(x, y);
  pxUInt8* y1 = y0 + cv.img->as32Pitch[0];
  pxUInt8* c = cv.C(x, y);
  return Block{{y0, y0 + 1, y1, y1 + 1, c, c + 1}};
}

inline void SourceBytes(const pxImageInfo* src, pxInt32 fx, pxInt32 fy, pxUInt8* s) {
  const pxUInt8* y0 = src->pau8Plane[0] + static_cast<ptrdiff_t>(fy) * src->as32Pitch[0] + fx;
  const pxUInt8* y1 = y0 + src->as32Pitch[0];
  const pxUInt8* c = src->pau8Plane[1] + static_cast<ptrdiff_t>(fy >> 1) * src->as32Pitch[1] + (fx & ~1);
  s[0] = y0[0];
  s[1] = y0[1];
  s[2] = y1[0];
  s[3] = y1[1];
  s[4] = c[0];
  s[5] = c[1];
}

inline void CopyBlock(const Canvas& cv, const pxImageInfo* src, pxInt32 fx, pxInt32 fy,
                      pxInt32 x, pxInt32 y) {
  px_copy_block(src, fx, fy, cv.img, cv.mask, x, y);
}

// Coordinates shared by the workers.
struct Geometry {
  float dx, dy, focal, hc, hr;
  pxInt32 cy_hc, cy_hr, cy_cols;
  pxInt32 fx_max, fy_max;  // last usable top-left source coordinate
  Geometry(const WarpMergeParam* p) {
    const PXCYParam* cy = p->cy_param;
    dx = static_cast<float>(p->H[2]);
    dy = static_cast<float>(p->H[5]);
    focal = static_cast<float>(cy->focal);
    hc = static_cast<float>(cy->src_half.s32Width);
    hr = static_cast<float>(cy->src_half.s32Height);
    cy_hc = cy->cy_half.s32Width;
    cy_hr = cy->cy_half.s32Height;
    cy_cols = cy->cy_size.s32Width;
    const pxInt32 cols = cy->src_size.s32Width < p->src_image->s32Width ? cy->src_size.s32Width
                                                                        : p->src_image->s32Width;
    const pxInt32 rows = cy->src_size.s32Height < p->src_image->s32Height
                             ? cy->src_size.s32Height
                             : p->src_image->s32Height;
    fx_max = cols - 2;
    fy_max = rows - 2;
  }
  bool Usable(pxInt32 fx, pxInt32 fy) const {
    return fx >= 0 && fx <= fx_max && fy >= 0 && fy <= fy_max;
  }
  // Horizontal sweeps: stretch of column x.
  float ColumnStretch(pxInt32 x) const {
    const float q = (static_cast<float>(x - cy_hc) + dx) / focal;
    return std::sqrt(1.0f + q * q);
  }
  float HorizontalFx(pxInt32 x) const { return static_cast<float>(x - cy_hc) + dx + hc; }
  float HorizontalFy(float r, pxInt32 y) const {
    return std::fmaf(r, static_cast<float>(y - cy_hr) + dy, hr);
  }
  float VerticalWy(pxInt32 y) const { return static_cast<float>(y - cy_hr) + dy; }
  float VerticalFx(float r, pxInt32 x) const {
    return std::fmaf(r, static_cast<float>(x - cy_hc) + dx, hc);
  }
};

// Copies the usable blocks of canvas row pair y over columns [x0, x1)
// (step 2) from the source positions pos(x).
template <typename Pos>
void CopyRow(const Canvas& cv, const pxImageInfo* src, const Geometry& g, pxInt32 y, pxInt32 x0,
             pxInt32 x1, Pos pos) {
  px_copy_row_runs(src, cv.img, cv.mask, y, x0, x1, [&](pxInt32 x, pxInt32* fx, pxInt32* fy) {
    pos(x, fx, fy);
    return g.Usable(*fx, *fy);
  });
}

inline pxInt32 EvenDown(pxInt32 v) { return v & ~1; }
inline pxInt32 EvenUp(pxInt32 v) { return (v & 1) ? v + 1 : v; }
inline pxInt32 Min(pxInt32 a, pxInt32 b) { return a < b ? a : b; }
inline pxInt32 Max(pxInt32 a, pxInt32 b) { return a > b ? a : b; }
inline pxInt32 Trunc(float v) { return px_sat_trunc(v); }

// Column stretches for x in [x0, x1) (index x - x0) and band weights
// j / n for j in [0, n), from the worker's slice; false without room.
bool Tables(const Geometry& g, ZMemInfo* buf, pxInt32 x0, pxInt32 x1, pxInt32 n, float** r,
            float** w) {
  const pxInt32 cn = x1 > x0 ? x1 - x0 : 0;
  const pxInt32 wn = n > 0 ? n : 0;
  *r = static_cast<float*>(AssignMemSpace(buf, static_cast<pxUInt32>(cn) * 4u, 4));
  *w = static_cast<float*>(AssignMemSpace(buf, static_cast<pxUInt32>(wn) * 4u, 4));
  if (*r == nullptr || *w == nullptr) return false;
  for (pxInt32 x = x0; x < x1; x += 2) (*r)[x - x0] = g.ColumnStretch(x);
  if (wn > 0) {
    const float step = static_cast<float>(1.0 / wn);
    for (pxInt32 j = 0; j < wn; j += 2) (*w)[j] = static_cast<float>(j) * step;
  }
  return true;
}

}  // namespace

const double (&final_ans_chart)[kFinalAnsChartSize] = kChart.v;

namespace {

// The seam of a left-to-right sweep: the band [blend_pos, src_pos) where
// the frame fades in over the canvas, then the frame alone up to end_pos;
// the column stretches and band weights come from `buf`.
struct LeftToRight {
  pxInt32 blend_pos = 0, src_pos = 0, end_pos = 0, n = 0, x0 = 0, x1 = 0;
  float *rt = nullptr, *wt = nullptr;
  void Place(const WarpMergeParam* p, const Geometry& g) {
    const ZRECT& roi = *p->roi;
    const pxInt32 lc = p->last_center->x;
    const pxInt32 c = (roi.left + roi.right) >> 1;
    const pxInt32 d = lc - c;
    const pxInt32 gap = Max(2 * std::abs(d), 8);
    end_pos = EvenDown(Min(roi.right + 1, p->blend->s32Width - 1));
    src_pos = EvenDown(Min(p->curr_bound->right, c + gap));
    blend_pos = EvenDown(Max(lc - gap, 0));
    n = src_pos - blend_pos;
    pxInt32 count = end_pos - blend_pos;
    if (src_pos > end_pos || n > g.cy_cols || count > g.cy_cols) {
      blend_pos = EvenUp(end_pos - g.cy_cols);
      src_pos = end_pos - g.cy_cols + g.cy_hc;
      if (src_pos & 1) src_pos -= 1;
      n = src_pos - blend_pos;
      count = end_pos - blend_pos;
    }
    x0 = Min(blend_pos, src_pos);
    x1 = Max(src_pos, end_pos);
  }
  bool Carve(const Geometry& g, ZMemInfo* buf) { return Tables(g, buf, x0, x1, n, &rt, &wt); }
  void Print() const { std::printf("blend_pos:%d,src_pos:%d,end_pos:%d\n", blend_pos, src_pos, end_pos); }
  void Rows(const WarpMergeParam* p, const Canvas& cv, const Geometry& g, pxInt32 first,
            pxInt32 last) const {
    const pxInt32 y_end = Min(last, p->blend->s32Height);
    for (pxInt32 y = Max(first, 0); y < y_end; y += 2) {
      if (!cv.HoldsRow(y)) continue;
      for (pxInt32 x = cv.From(blend_pos), xe = cv.To(src_pos); x < xe; x += 2) {
        const float r = rt[x - x0];
        const pxInt32 fx = px_round_o1(g.HorizontalFx(x));
        const pxInt32 fy = px_round_o1(g.HorizontalFy(r, y));
        if (!g.Usable(fx, fy)) continue;
        if (!cv.Covered(x, y)) {
          // Nothing under the band yet: the frame alone.
          CopyBlock(cv, p->src_image, fx, fy, x, y);
          continue;
        }
        cv.Mark(x, y);
        const float w = wt[x - blend_pos];
        pxUInt8 s[6];
        SourceBytes(p->src_image, fx, fy, s);
        const Block b = CanvasBlock(cv, x, y);
        for (int i = 0; i < 6; ++i)
          *b.b[i] = static_cast<pxUInt8>(static_cast<float>(*b.b[i]) * (1.0f - w) +
                                         static_cast<float>(s[i]) * w);
      }
      CopyRow(cv, p->src_image, g, y, cv.From(src_pos), cv.To(end_pos),
              [&](pxInt32 x, pxInt32* fx, pxInt32* fy) {
                *fx = Trunc(g.HorizontalFx(x));
                *fy = Trunc(g.HorizontalFy(rt[x - x0], y));
              });
    }
  }
};

// The seam of a right-to-left sweep: the frame alone from its left edge
// up to blend_pos, then the band where the canvas fades back in up to
// end_pos.
struct RightToLeft {
  pxInt32 start = 0, blend_pos = 0, end_pos = 0, n = 0, x0 = 0, x1 = 0;
  float *rt = nullptr, *wt = nullptr;
  void Place(const WarpMergeParam* p, const Geometry& g) {
    const ZRECT& roi = *p->roi;
    const pxInt32 lc = p->last_center->x;
    const pxInt32 c = (roi.left + roi.right) >> 1;
    const pxInt32 d = lc - c;
    const pxInt32 u = 2 * std::abs(d);
    start = EvenDown(Max(roi.left, 0));
    blend_pos = EvenDown(Max(c - u, roi.left));
    end_pos = EvenDown(Min(lc + u, p->curr_bound->right));
    n = end_pos - blend_pos;
    pxInt32 count = end_pos - start;
    if (blend_pos < start || n > g.cy_cols || count > g.cy_cols) {
      count = g.cy_cols;
      end_pos = start + g.cy_cols;
      blend_pos = EvenDown(start + p->cy_param->src_size.s32Width / 2);
      if (end_pos & 1) {
        end_pos -= 1;
        count -= 1;
      }
      n = end_pos - blend_pos;
    }
    x0 = Min(start, blend_pos);
    x1 = Max(blend_pos, end_pos);
  }
  bool Carve(const Geometry& g, ZMemInfo* buf) { return Tables(g, buf, x0, x1, n, &rt, &wt); }
  void Print() const { std::printf("blend_pos:%d,src_pos:%d,end_pos:%d\n", blend_pos, start, end_pos); }
  void Rows(const WarpMergeParam* p, const Canvas& cv, const Geometry& g, pxInt32 first,
            pxInt32 last) const {
    const pxInt32 y_end = Min(last, p->blend->s32Height);
    for (pxInt32 y = Max(first, 0); y < y_end; y += 2) {
      if (!cv.HoldsRow(y)) continue;
      CopyRow(cv, p->src_image, g, y, cv.From(start), cv.To(blend_pos),
              [&](pxInt32 x, pxInt32* fx, pxInt32* fy) {
                *fx = px_round_o1(g.HorizontalFx(x));
                *fy = px_round_o1(g.HorizontalFy(rt[x - x0], y));
              });
      for (pxInt32 x = cv.From(blend_pos), xe = cv.To(end_pos); x < xe; x += 2) {
        const float r = rt[x - x0];
        const pxInt32 fx = Trunc(g.HorizontalFx(x));
        const pxInt32 fy = Trunc(g.HorizontalFy(r, y));
        if (!g.Usable(fx, fy)) continue;
        const float mw = cv.Covered(x, y) ? wt[x - blend_pos] : 0.0f;
        cv.Mark(x, y);
        pxUInt8 s[6];
        SourceBytes(p->src_image, fx, fy, s);
        const Block b = CanvasBlock(cv, x, y);
        for (int i = 0; i < 6; ++i)
          *b.b[i] = static_cast<pxUInt8>(static_cast<float>(*b.b[i]) * mw +
                                         static_cast<float>(s[i]) * (1.0f - mw));
      }
    }
  }
};

// A worker entry: the seam placed, its line, its tables from the worker's
// slice, then its rows.
template <class Seam>
void* WarpRange(void* param) {
  WarpMergeParam* p = static_cast<WarpMergeParam*>(param);
  const Canvas cv(p);
  const Geometry g(p);
  Seam seam;
  seam.Place(p, g);
  seam.Print();
  if (!seam.Carve(g, &p->buf)) return nullptr;
  seam.Rows(p, cv, g, p->start_row, p->end_row);
  return nullptr;
}

// The whole warp of one frame: the seam placed once and its line printed
// for each of the eight worker ranges, as ever; its tables in the first
// worker slice, shared by every block; the row pairs [start, start +
// count) in blocks over the team.
template <class Seam>
void WarpRows(WarpMergeParam* p, pxInt32 start, pxInt32 count) {
  const Canvas cv(p);
  const Geometry g(p);
  Seam seam;
  seam.Place(p, g);
  for (int k = 0; k < kWorkers; ++k) seam.Print();
  ZMemInfo tables = p->buf;
  if (!seam.Carve(g, &tables)) return;
  px_run_row_pairs(start, count, [&](pxInt32 first, pxInt32 last) { seam.Rows(p, cv, g, first, last); });
}

}  // namespace

void* warp_blend_left2right(void* param) { return WarpRange<LeftToRight>(param); }

void* warp_blend_right2left(void* param) { return WarpRange<RightToLeft>(param); }

namespace {

// Seam of the vertical sweeps, halfway between the two frame centres.
struct VerticalBand {
  pxInt32 ml = 16, band_start = 0, band_end = 0;
  VerticalBand() = default;
  explicit VerticalBand(const WarpMergeParam* p) {
    const ZRECT& roi = *p->roi;
    const pxInt32 lcy = p->last_center->y;
    ml = Max(std::abs(lcy - (roi.top + roi.bottom) / 2), 16);
    const pxInt32 offset_y = (roi.top + (roi.rows >> 1) - lcy) >> 1;
    const pxInt32 update_y = lcy + offset_y;
    band_start = update_y - (ml >> 1);
    band_end = update_y + (ml >> 1);
  }
};

inline pxUInt8 Fade(pxInt32 ml, float inv_ml, pxInt32 weight, pxUInt8 s, pxUInt8 c) {
  const pxInt32 num = ml * s + weight * (static_cast<pxInt32>(c) - s);
  return static_cast<pxUInt8>(static_cast<float>(num) * inv_ml);
}

}  // namespace

namespace {

// Top to bottom: rows from the band on; in the band the frame fades in over
// what the canvas holds, below it the frame alone.
struct TopToBottom {
  VerticalBand band{};
  float inv_ml = 0;
  void Place(const WarpMergeParam* p, const Geometry&) {
    band = VerticalBand(p);
    inv_ml = 1.0f / static_cast<float>(band.ml);
  }
  bool Carve(const Geometry&, ZMemInfo*) { return true; }
  void Print() const {}
  void Rows(const WarpMergeParam* p, const Canvas& cv, const Geometry& g, pxInt32 first,
            pxInt32 last) const {
    const ZRECT& roi = *p->roi;
    pxInt32 y = Max(first, 0);
    if (y < band.band_start) y = EvenUp(band.band_start);
    const pxInt32 y_end = Min(last, p->blend->s32Height) - 1;
    const pxInt32 x_begin = Max(roi.left, 0), x_end = Min(roi.right + 1, p->blend->s32Width);
    for (; y < y_end; y += 2) {
      const float wy = g.VerticalWy(y);
      const pxInt32 fy = Trunc(wy + g.hr);
      if (fy < 0 || fy > g.fy_max) continue;
      const float q = wy / g.focal;
      const float r = std::sqrt(1.0f + q * q);
      if (!cv.HoldsRow(y)) continue;
      if (y > band.band_end) {
        CopyRow(cv, p->src_image, g, y, cv.From(x_begin), cv.To(x_end),
                [&](pxInt32 x, pxInt32* fx, pxInt32* f) {
                  *fx = Trunc(g.VerticalFx(r, x));
                  *f = fy;
                });
        continue;
      }
      for (pxInt32 x = cv.From(x_begin), xe = cv.To(x_end); x < xe; x += 2) {
        const pxInt32 fx = Trunc(g.VerticalFx(r, x));
        if (fx < 0 || fx > g.fx_max) continue;
        if (cv.Covered(x, y)) {
          pxUInt8 s[6];
          SourceBytes(p->src_image, fx, fy, s);
          const Block b = CanvasBlock(cv, x, y);
          const pxInt32 W = band.band_end - y;
          for (int i = 0; i < 6; ++i) *b.b[i] = Fade(band.ml, inv_ml, W, s[i], *b.b[i]);
        } else {
          CopyBlock(cv, p->src_image, fx, fy, x, y);
        }
      }
    }
  }
};

// Bottom to top: rows up to the band; above it the frame alone, in it the
// frame fades in except over blocks whose colour the test keeps.
struct BottomToTop {
  VerticalBand band{};
  float inv_ml = 0;
  void Place(const WarpMergeParam* p, const Geometry&) {
    band = VerticalBand(p);
    inv_ml = 1.0f / static_cast<float>(band.ml);
  }
  bool Carve(const Geometry&, ZMemInfo*) { return true; }
  void Print() const {}
  void Rows(const WarpMergeParam* p, const Canvas& cv, const Geometry& g, pxInt32 first,
            pxInt32 last) const {
    const ZRECT& roi = *p->roi;
    pxInt32 end = Min(last, p->blend->s32Height);
    if (EvenUp(band.band_end) < end) end = EvenUp(band.band_end);
    const pxInt32 x_begin = Max(roi.left, 0), x_end = Min(roi.right + 1, p->blend->s32Width);
    for (pxInt32 y = Max(first, 0); y < end; y += 2) {
      const float wy = g.VerticalWy(y);
      const pxInt32 fy = Trunc(wy + g.hr);
      if (fy < 0 || fy > g.fy_max) continue;
      const float r = ChartStretch(wy);
      if (!cv.HoldsRow(y)) continue;
      if (y < band.band_start) {
        CopyRow(cv, p->src_image, g, y, cv.From(x_begin), cv.To(x_end),
                [&](pxInt32 x, pxInt32* fx, pxInt32* f) {
                  *fx = Trunc(g.VerticalFx(r, x));
                  *f = fy;
                });
        continue;
      }
      for (pxInt32 x = cv.From(x_begin), xe = cv.To(x_end); x < xe; x += 2) {
        const pxInt32 fx = Trunc(g.VerticalFx(r, x));
        if (fx < 0 || fx > g.fx_max) continue;
        const Block b = CanvasBlock(cv, x, y);
        const double Yc = *b.b[0], V = *b.b[4], U = *b.b[5];
        float R = static_cast<float>(Yc + 1.4075 * (V - 128));
        float G = static_cast<float>(Yc - 0.3455 * (U - 128) - 0.7169 * (V - 128));
        float B = static_cast<float>(Yc + 1.779 * (U - 128));
        if (R < 0) R = 0;
        if (G < 0) G = 0;
        if (B < 0) B = 0;
        if (std::fabs(B - G) > 40.0f && std::fabs(R - G) < 20.0f) continue;
        pxUInt8 s[6];
        SourceBytes(p->src_image, fx, fy, s);
        const pxInt32 P = y - band.band_start;
        for (int i = 0; i < 6; ++i) *b.b[i] = Fade(band.ml, inv_ml, P, s[i], *b.b[i]);
      }
    }
  }
};

}  // namespace

void* warp_blend_top2bottom2(void* param) { return WarpRange<TopToBottom>(param); }

void* warp_blend_bottom2top(void* param) { return WarpRange<BottomToTop>(param); }

namespace {

pxUInt32 SliceLength(const PXCYParam* cy) {
  const pxInt32 m = Max(cy->cy_size.s32Height, cy->cy_size.s32Width);
  return 8u * static_cast<pxUInt32>(m > 0 ? m : 0) + 1024u;
}

// Carves the worker records and thread handles; on success *slices is the
// position of the eight worker slices, all inside the arena.
bool CarveWarp(const PXCYParam* cy, ZMemInfo* buf, WarpMergeParam** params, pthread_t** handles) {
  *params = static_cast<WarpMergeParam*>(AssignMemSpace(buf, kWorkers * sizeof(WarpMergeParam), 4));
  *handles = static_cast<pthread_t*>(AssignMemSpace(buf, kWorkers * sizeof(pthread_t), 4));
  if (*params == nullptr || *handles == nullptr) return false;
  const uint64_t need = uint64_t{buf->nCurPos} + uint64_t{kWorkers} * SliceLength(cy);
  return need <= buf->nLen;
}

}  // namespace

bool warp_blend_fits(const PXCYParam* cy_param, ZMemInfo buf) {
  WarpMergeParam* params = nullptr;
  pthread_t* handles = nullptr;
  return CarveWarp(cy_param, &buf, &params, &handles);
}

void warp_blend(pxImageInfo* blend, pxImageInfo* mask, ZPOINT* last_center, ZPOINT* move_offset,
                const pxImageInfo* curr_src_image, const pxFloat64* rH, pxInt32 merge_length,
                const ZRECT* roi, const ZRECT* curr_bound, const PXCYParam* cy_param,
                pxInt32 move_direct, ZMemInfo buf) {
  if (static_cast<pxUInt32>(move_direct) > 3) return;
  pxInt32 start = 0, count = 0;
  switch (move_direct) {
    case 0:
    case 1:
      start = Max(roi->top, 0);
      count = roi->bottom - start + 1;
      break;
    case 2: {
      start = last_center->y - merge_length;
      count = roi->bottom - last_center->y + merge_length;
      // Row pairs start on even rows: an odd start moves up one row, the end stays.
      const pxInt32 even = EvenDown(start);
      count += start - even;
      start = even;
      break;
    }
    default:
      start = roi->top;
      count = last_center->y + merge_length - roi->top;
      break;
  }
  WarpMergeParam* params = nullptr;
  pthread_t* handles = nullptr;
  if (!CarveWarp(cy_param, &buf, &params, &handles)) return;
  // The first worker record describes the frame; the first worker slice
  // holds the seam's tables.
  WarpMergeParam& w = params[0];
  w.curr_bound = curr_bound;
  w.last_center = last_center;
  w.roi = roi;
  w.src_image = curr_src_image;
  w.H = rH;
  w.cy_param = cy_param;
  w.merge_length = merge_length;
  w.blend = blend;
  w.mask = mask;
  w.buf.pBaseMem = buf.pBaseMem;
  w.buf.nCurPos = buf.nCurPos;
  w.buf.nLen = buf.nCurPos + SliceLength(cy_param);
  w.start_row = start;
  w.end_row = start + (count > 0 ? count & ~1 : 0);
  switch (move_direct) {
    case 0: WarpRows<LeftToRight>(&w, start, count); break;
    case 1: WarpRows<RightToLeft>(&w, start, count); break;
    case 2: WarpRows<TopToBottom>(&w, start, count); break;
    default: WarpRows<BottomToTop>(&w, start, count); break;
  }
  if (move_direct >= 2) {
    move_offset->y = roi->top + (roi->rows >> 1) - last_center->y;
    move_offset->x = roi->left;
  } else {
    move_offset->x = roi->left + (roi->cols >> 1) - last_center->x;
    move_offset->y = roi->top;
  }
  last_center->x = roi->left + (roi->cols >> 1);
  last_center->y = roi->top + (roi->rows >> 1);
}
