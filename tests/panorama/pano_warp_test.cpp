// Cylinder parameters and projection, warp and seam blending, final crop.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "panorama/pano_crop.h"
#include "panorama/pano_cylinder.h"
#include "panorama/pano_warp.h"
#include "panorama/pano_workers.h"
#include "platform/omp/omp_blocks.h"
#include "platform/omp/omp_team.h"
#include "fixtures/scene.h"
#include "tests/panorama/pano_test_util.h"

namespace {

using pano_test::Arena;
using pano_test::Rect;

// Checks the cylinder projection, the warp with its seam blending and the final crop, by
// recomputing source pixels from the mapping or by comparing a threaded run with one direct call
// of the worker body. Project paints a Frame on a Canvas whose guard bytes reveal writes outside.
// WarpCase starts from such a canvas, places a second frame along the sweep and runs warp_blend on
// copies. The crop tests draw spans in a Mask and compare the rectangle with fixed numbers or an
// exhaustive search. Directions 0 to 3 are left to right, right to left, top to bottom and bottom
// to top.
constexpr pxUInt8 kGuard = 0xA5;
constexpr size_t kGuardLen = 256;

// An NV21 image (black) and its coverage mask (0), each between guard bytes.
struct Canvas {
  int w, h;
  std::vector<pxUInt8> img, msk;
  pxImageInfo info{}, mask{};
  Canvas(int w_, int h_) : w(w_), h(h_) {
    // The chroma plane has (h + 1) / 2 rows, so an odd height still gets a row for its last line:
    // 63 rows of luma need 32 of chroma.
    const size_t ny = size_t(w) * h, nc = size_t(w) * ((h + 1) / 2);
    img.assign(ny + nc + 2 * kGuardLen, kGuard);
    msk.assign(ny + 2 * kGuardLen, kGuard);
    std::memset(&img[kGuardLen], 0, ny);
    std::memset(&img[kGuardLen + ny], 128, nc);
    std::memset(&msk[kGuardLen], 0, ny);
    info = pano_test::NV21Info(&img[kGuardLen], w, h);
    mask = pano_test::GreyInfo(&msk[kGuardLen], w, h, w);
  }
  // A member-wise copy would leave info and mask pointing into the source's buffers. Delegating
  // sets them to this object's own buffers, and assigning vectors of equal size afterwards keeps
  // that storage, so the pointers stay valid.
  Canvas(const Canvas& o) : Canvas(o.w, o.h) {
    img = o.img;
    msk = o.msk;
  }
  bool GuardsIntact() const {
    for (const auto* v : {&img, &msk})
      for (size_t i = 0; i < kGuardLen; ++i)
        if ((*v)[i] != kGuard || (*v)[v->size() - 1 - i] != kGuard) return false;
    return true;
  }
  pxUInt8 Y(int x, int y) const { return info.pau8Plane[0][y * w + x]; }
  pxUInt8 M(int x, int y) const { return mask.pau8Plane[0][y * w + x]; }
  // The guards are part of both vectors, so a stray write there also counts as a difference.
  bool Same(const Canvas& o) const { return img == o.img && msk == o.msk; }
};

// A textured NV21 frame cut from the shared scene at (x0, y0).
struct Frame {
  std::vector<pxUInt8> bytes;
  pxImageInfo info;
  Frame(int w, int h, double x0, double y0, uint64_t seed = 1) {
    fixtures::Scene scene(seed);
    bytes = fixtures::RenderSemiPlanar(scene, w, h, fixtures::Homography::Translation(x0, y0), true);
    info = pano_test::NV21Info(bytes.data(), w, h);
  }
  void Fill(pxUInt8 y, pxUInt8 v, pxUInt8 u) {
    const size_t ny = size_t(info.s32Width) * info.s32Height;
    std::memset(bytes.data(), y, ny);
    for (size_t i = ny; i + 1 < bytes.size(); i += 2) {
      bytes[i] = v;
      bytes[i + 1] = u;
    }
  }
};

PXCYParam Cylinder(int w, int h, int dir, float degrees = 45.0f) {
  PXCYParam cy;
  EXPECT_EQ(init_cylindrical_param(&cy, pxSize{w, h}, dir,
                                   static_cast<float>(degrees * 3.141592653589793 / 180)),
            0);
  return cy;
}

// ------------------------------------------------------------- cylinder

TEST(PanoCylinder, ParametersOfTheExampleFrames) {
  const PXCYParam a = Cylinder(1440, 1080, 0);
  // Half the sweep length over the tangent of half the angle: 720 / tan(22.5 degrees) = 1738.23.
  // The cylinder width is the arc, 1738.23 * 0.7854 = 1365.2, cut to 1365 and then to an even
  // 1364.
  EXPECT_FLOAT_EQ(static_cast<float>(a.focal), 1738.2338f);
  EXPECT_EQ(a.cy_size.s32Width, 1364);  // 1365 made even
  EXPECT_EQ(a.cy_size.s32Height, 1080);
  EXPECT_EQ(a.cy_half.s32Width, 682);
  EXPECT_EQ(a.cy_half.s32Height, 540);
  EXPECT_EQ(get_cy_width(&a, 0), 1004);
  EXPECT_EQ(get_cy_width(&a, 4), 0);
  const PXCYParam b = Cylinder(1080, 1440, 2);
  EXPECT_EQ(b.cy_size.s32Width, 1080);
  EXPECT_EQ(b.cy_size.s32Height, 1364);
  EXPECT_EQ(get_cy_width(&b, 2), 1002);
}

TEST(PanoCylinder, WorkerRowSplit) {
  int s[9];
  px_split_rows(0, 1080, s);
  // 1080 / 8 = 135 is lowered to the even 134. The first range takes the rest, 1080 - 7 * 134 =
  // 142.
  EXPECT_EQ(s[1] - s[0], 142);
  for (int k = 1; k < 8; ++k) EXPECT_EQ(s[k + 1] - s[k], 134);
  EXPECT_EQ(s[8], 1080);
  px_split_rows(10, 15, s);  // odd: the last row is dropped
  // 15 rows become 14, too few for two rows per worker, so the first range gets all 14 and the
  // others are empty.
  EXPECT_EQ(s[1], 24);
  EXPECT_EQ(s[8], 24);
}

// Projects frame f onto a canvas in direction dir; with one_thread the
// worker body runs once over all even rows.
Canvas Project(const Frame& f, int cw, int ch, int dir, bool one_thread, size_t arena = 1 << 22) {
  const PXCYParam cy = Cylinder(f.info.s32Width, f.info.s32Height, dir);
  // The arena owns the table's memory, so it has to live until the projection is done.
  Arena mem(arena);
  pxInt32* table = nullptr;
  init_table_for_fxy(&table, dir, &cy, &mem.info());
  Canvas c(cw, ch);
  ZRECT roi = Rect(0, 0, cy.cy_size.s32Width, cy.cy_size.s32Height);
  if (dir == 1) roi = Rect(cw - cy.cy_size.s32Width, 0, cy.cy_size.s32Width, cy.cy_size.s32Height);
  if (dir == 3) roi = Rect(0, ch - cy.cy_size.s32Height, cy.cy_size.s32Width, cy.cy_size.s32Height);
  if (one_thread) {
    // The body takes a half-open row range. It is made even because pixels are handled in 2 x 2
    // blocks with one chroma pair each.
    CylindricalProjectParam p{&c.info, &c.mask, &roi, &f.info, &cy, table, 0,
                              cy.cy_size.s32Height & ~1};
    (dir >= 2 ? cylindrical_project_in_vertical_on_range_2 : cylindrical_project_in_horizontal_on_range)(&p);
  } else {
    cylindrical_project(&c.info, &c.mask, &roi, &f.info, &cy, table, dir, mem.info());
  }
  return c;
}

// The teams the row blocks run on: one thread, a few, every processor, and
// every processor with the second participant slowed down (it then takes
// fewer blocks).
struct TeamCase {
  int threads;
  bool slow;
};
std::vector<TeamCase> Teams() {
  const int procs = omp_get_num_procs();
  return {{1, false}, {2, false}, {3, false}, {procs, false}, {procs, true}};
}

TEST(PanoCylinder, BlocksOnAnyTeamEqualOneThreadInEveryDirection) {
  for (const TeamCase& t : Teams())
  for (int dir = 0; dir < 4; ++dir) {
    const bool vertical = dir >= 2;
    const Frame f(96, 64, 10, 20);
    const int cw = vertical ? 96 : 200, ch = vertical ? 160 : 64;
    const Canvas a = [&] {
      fuse::ScopedTeamSize team(t.threads);
      // Held by pointer because it exists for some teams only, yet must last until Project
      // returns. Leaving the lambda ends both settings before the one-thread run.
      std::unique_ptr<fuse::ScopedSlowThread> slow;
      if (t.slow) slow = std::make_unique<fuse::ScopedSlowThread>(1, 2000);
      return Project(f, cw, ch, dir, false);
    }();
    const Canvas b = Project(f, cw, ch, dir, true);
    EXPECT_TRUE(a.Same(b)) << dir << " team " << t.threads << (t.slow ? " slowed" : "");
    EXPECT_TRUE(a.GuardsIntact()) << dir;
    // The stretched corners of the cylinder image stay uncovered and black;
    // its middle is covered.
    const PXCYParam cy = Cylinder(96, 64, dir);
    const int left = dir == 1 ? cw - cy.cy_size.s32Width : 0;
    const int top = dir == 3 ? ch - cy.cy_size.s32Height : 0;
    EXPECT_EQ(a.M(left, top), 0) << dir;
    EXPECT_EQ(a.Y(left, top), 0) << dir;
    EXPECT_EQ(a.M(left + cy.cy_half.s32Width, top + cy.cy_half.s32Height), 1) << dir;
  }
}

TEST(PanoCylinder, CentreRowAndColumnAreTheFrame) {
  // Along the sweep the mapping is a plain shift that centres the cylinder
  // image on the frame; across it the centre line is not stretched.
  const Frame f(96, 64, 3, 5);
  const PXCYParam cy = Cylinder(96, 64, 0);
  const Canvas c = Project(f, 200, 64, 0, false);
  const int shift = cy.src_half.s32Width - cy.cy_half.s32Width;
  for (int x = 0; x < cy.cy_size.s32Width; ++x)
    EXPECT_EQ(c.Y(x, 32), f.bytes[32 * 96 + x + shift]) << x;
}

TEST(PanoCylinder, VerticalBlocksAreTheFrameAtTheTabledColumns) {
  // Every block of a top-to-bottom projection, checked from the mapping.
  const Frame f(96, 64, 7, 9);
  const PXCYParam cy = Cylinder(96, 64, 2);
  const Canvas c = Project(f, 96, 160, 2, false);
  int covered = 0;
  for (int y = 0; y + 1 < cy.cy_size.s32Height; y += 2)
    for (int x = 0; x + 1 < cy.cy_size.s32Width; x += 2) {
      // Rows farther from the centre are stretched more. At y = 0, q = -30 / 77.25 and the factor
      // is about 1.073, so x = 0 maps to 48 - 48 * 1.073, about -3.5: outside the frame, hence an
      // open corner.
      const double q = (y - cy.cy_half.s32Height) / cy.focal;
      const int fx = static_cast<int>(std::fma(x - cy.cy_half.s32Width, std::sqrt(1 + q * q),
                                               cy.src_half.s32Width));
      const int fy = y - cy.cy_half.s32Height + cy.src_half.s32Height;
      // A block copies two columns and two rows, so the last usable start is 94 of 96 columns and
      // 62 of 64 rows.
      const bool usable = fx >= 0 && fx <= 94 && fy >= 0 && fy <= 62;
      EXPECT_EQ(c.M(x, y), usable ? 1 : 0) << x << "," << y;
      if (!usable) continue;
      ++covered;
      for (int k = 0; k < 4; ++k)
        EXPECT_EQ(c.Y(x + k % 2, y + k / 2), f.bytes[size_t(fy + k / 2) * 96 + fx + k % 2]);
      // One chroma pair serves a 2 x 2 block. fx & ~1 finds the start of its pair when fx is odd,
      // and + 1 picks the U byte.
      EXPECT_EQ(c.info.pau8Plane[1][size_t(y / 2) * 96 + x + 1],
                f.bytes[96 * 64 + size_t(fy / 2) * 96 + (fx & ~1) + 1]);
    }
  EXPECT_GT(covered, 1000);
}

TEST(PanoCylinder, OddRowCountLeavesTheLastRowUncovered) {
  const Frame even(96, 64, 0, 0);
  Frame f(96, 63, 0, 0);
  const Canvas c = Project(f, 200, 63, 0, false);
  EXPECT_TRUE(c.GuardsIntact());
  for (int x = 0; x < 200; ++x) EXPECT_EQ(c.M(x, 62), 0) << x;
  EXPECT_EQ(c.M(48, 61), 1);
}

TEST(PanoCylinder, NothingIsPaintedWithoutWorkerBlocksOrForDirectionFour) {
  const Frame f(96, 64, 0, 0);
  const Canvas blank(200, 64);
  const PXCYParam cy = Cylinder(96, 64, 0);
  const ZRECT roi = Rect(0, 0, cy.cy_size.s32Width, cy.cy_size.s32Height);
  Canvas c(200, 64);
  Arena mem(1 << 16);
  cylindrical_project(&c.info, &c.mask, &roi, &f.info, &cy, nullptr, 4, mem.info());
  EXPECT_TRUE(c.Same(blank));
  // Finds the least arena with which something is painted, so that one byte less exercises the
  // failing path at its edge. The horizontal projection runs with a null table.
  const size_t need = pano_test::SmallestArena(
      [&](size_t len) {
        Canvas t(200, 64);
        Arena a(len);
        cylindrical_project(&t.info, &t.mask, &roi, &f.info, &cy, nullptr, 0, a.info());
        return !t.Same(blank);
      },
      1 << 16);
  Arena shortA(need - 1);
  cylindrical_project(&c.info, &c.mask, &roi, &f.info, &cy, nullptr, 0, shortA.info());
  EXPECT_TRUE(c.Same(blank));
  // The vertical table does not fit an arena one byte short either.
  const PXCYParam cv = Cylinder(96, 64, 2);
  Arena tiny(size_t(cv.cy_size.s32Width) * cv.cy_size.s32Height * 4 - 1);
  // Any non-null value will do: the call has to overwrite it with null when the arena is too
  // small.
  pxInt32* table = reinterpret_cast<pxInt32*>(&c);
  init_table_for_fxy(&table, 2, &cv, &tiny.info());
  EXPECT_EQ(table, nullptr);
}

// ------------------------------------------------------------------ warp

TEST(PanoWarp, ChartValues) {
  EXPECT_EQ(final_ans_chart[0], 1.0);
  EXPECT_EQ(final_ans_chart[1], 1.0);
  // The entries follow sqrt(1 + (k / F)^2) with the F of the next test, about 4171.76: k = 1000
  // gives about 1.02833 and k = 4999 about 1.56074.
  EXPECT_EQ(final_ans_chart[1000], 1.02832842);
  EXPECT_EQ(final_ans_chart[4999], 1.56074047);
}

TEST(PanoWarp, BottomToTopStretchPastTheChartUsesTheFormula) {
  // Rows 6000 and more from the cylinder centre (frames taller than about
  // 10000 rows): the chart ends at 4999, the formula goes on.
  const Frame f(96, 64, 0, 0);
  PXCYParam cy = Cylinder(96, 64, 3);
  cy.src_half.s32Height = -6000;  // maps canvas row y to frame row y + 2
  Canvas c(96, 64);
  const ZRECT roi = Rect(0, 0, 96, 60), bound = Rect(0, 0, 96, 60);
  const ZPOINT lc{48, 1000};  // the seam band starts at row 30
  // H[5] cancels cy_half and adds 6002, so wy is y + 6002; with a frame half of -6000 that leaves
  // source row y + 2.
  double H[9] = {0, 0, 0, 0, 0, 6002.0 + cy.cy_half.s32Height, 0, 0, 1};
  Arena mem(1 << 16);
  // Rows 0 to 27 stop short of the seam band, so each block is a plain copy of the frame.
  WarpMergeParam p{&bound, &lc, &roi, &f.info, H, &cy, 64, &c.info, &c.mask, mem.info(), 0, 28};
  warp_blend_bottom2top(&p);
  const double F = 3456.0 / (2.0 * std::tan(22.5 * 3.141592653589793 / 180.0));
  for (int y = 0; y < 28; y += 2) {
    const float wy = static_cast<float>(y - cy.cy_half.s32Height) + static_cast<float>(H[5]);
    // The distance is rounded to the nearest integer and one is added: y = 0 gives wy = 6002 and k
    // = 6003, beyond the last chart index.
    const int k = static_cast<int>(std::fabs(wy) + 0.5f) + 1;
    ASSERT_GE(k, 5000);
    const float r = static_cast<float>(std::sqrt(1.0 + (k / F) * (k / F)));
    const int x = 60;
    const int fx = static_cast<int>(std::fmaf(r, static_cast<float>(x - cy.cy_half.s32Width),
                                              static_cast<float>(cy.src_half.s32Width)));
    ASSERT_LE(fx, 94);
    EXPECT_EQ(c.Y(x, y), f.bytes[size_t(y + 2) * 96 + fx]) << y;
  }
  EXPECT_TRUE(c.GuardsIntact());
}

// A two-frame setup: the first frame projected at the starting edge, the
// second placed `move` pixels further along the sweep.
struct WarpCase {
  int dir, move;
  int cw, ch;
  Frame second;
  PXCYParam cy;
  Canvas canvas;
  ZRECT roi, bound;
  ZPOINT last_center;
  double H[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  // The initialisers use earlier members: canvas is projected with cw and ch, so the declaration
  // order has to stay. The scene offset of the second frame follows the sweep, negative for the
  // two reversed directions.
  WarpCase(int d, int m)
      : dir(d), move(m), cw(d >= 2 ? 96 : 240), ch(d >= 2 ? 200 : 64),
        second(96, 64, d == 0 ? m : (d == 1 ? -m : 0), d == 2 ? m : (d == 3 ? -m : 0)),
        cy(Cylinder(96, 64, d)),
        canvas(Project(Frame(96, 64, 0, 0), cw, ch, d, false)) {
    const int cc = cy.cy_size.s32Width, cr = cy.cy_size.s32Height;
    int l = 0, t = 0;
    if (d == 1) l = cw - cc;
    if (d == 3) t = ch - cr;
    bound = Rect(l, t, cc, cr);
    last_center = ZPOINT{l + (cc >> 1), t + (cr >> 1)};
    // The placement is even because blocks are 2 x 2. A move of 31 is placed at 30 while the
    // picture is shifted by 31, which leaves one pixel of misalignment.
    const int step = m & ~1;
    if (d == 0) l += step;
    if (d == 1) l -= step;
    if (d == 2) t += step;
    if (d == 3) t -= step;
    roi = Rect(l, t, cc, cr);
    // Canvas to frame-cylinder shift.
    H[2] = -l;
    H[5] = -t;
  }
  void Warp(Canvas& c, ZPOINT* lc, ZPOINT* mo, size_t arena = 1 << 20) const {
    Arena mem(arena);
    warp_blend(&c.info, &c.mask, lc, mo, &second.info, H, 64, &roi, &bound, &cy, dir, mem.info());
  }
  // The worker body once over the whole range of rows.
  void WarpOneThread(Canvas& c) const {
    int start = 0, count = 0;
    if (dir < 2) {
      start = roi.top > 0 ? roi.top : 0;
      count = roi.bottom - start + 1;
    } else if (dir == 2) {
      // The range starts one band height, 64 rows, above the old centre, rounded down to even, and
      // may be negative. The last term of count adds back the rounding: for centre 31, -33 becomes
      // -34 and count grows by 1, so the end stays at roi.bottom.
      start = (last_center.y - 64) & ~1;
      count = roi.bottom + 64 - last_center.y + ((last_center.y - 64) - start);
    } else {
      start = roi.top;
      count = last_center.y + 64 - roi.top;
    }
    Arena mem(1 << 20);
    WarpMergeParam p{&bound, &last_center, &roi, &second.info, H, &cy, 64, &c.info, &c.mask,
                     mem.info(), start, start + (count & ~1)};
    void* (*const bodies[4])(void*) = {warp_blend_left2right, warp_blend_right2left,
                                       warp_blend_top2bottom2, warp_blend_bottom2top};
    bodies[dir](&p);
  }
};

TEST(PanoWarp, BlocksOnAnyTeamEqualOneThreadInEveryDirection) {
  // Direction 2 also with an odd last centre row, whose rows start one row
  // higher so that every row pair stays even.
  for (const TeamCase& t : Teams())
  for (int dir = 0; dir < 5; ++dir)
    for (int move : {0, 14, 31}) {
      WarpCase w(dir == 4 ? 2 : dir, move);
      if (dir == 4) w.last_center.y += 1;
      Canvas a = w.canvas, b = w.canvas;
      // warp_blend writes the new centre through lc, so a copy is passed and w.last_center keeps
      // the old value for the reference run and the checks. The 99s let the checks see whether the
      // motion was written.
      ZPOINT lc = w.last_center, mo{99, 99};
      testing::internal::CaptureStdout();
      {
        fuse::ScopedTeamSize team(t.threads);
        std::unique_ptr<fuse::ScopedSlowThread> slow;
        if (t.slow) slow = std::make_unique<fuse::ScopedSlowThread>(1, 2000);
        w.Warp(a, &lc, &mo);
      }
      const std::string lines = testing::internal::GetCapturedStdout();
      testing::internal::CaptureStdout();
      w.WarpOneThread(b);
      testing::internal::GetCapturedStdout();
      EXPECT_TRUE(a.Same(b)) << dir << " " << move << " team " << t.threads << (t.slow ? " slowed" : "");
      // The seam's line once for each of the eight worker ranges.
      size_t n = 0;
      for (size_t at = lines.find("blend_pos:"); at != std::string::npos; at = lines.find("blend_pos:", at + 1)) ++n;
      EXPECT_EQ(n, dir < 2 ? 8u : 0u) << dir;
      // At move 0 both frames show the same picture in the same place, so a change is not
      // required.
      if (move > 0) {
        EXPECT_FALSE(a.Same(w.canvas)) << dir << " " << move;
      }
      EXPECT_TRUE(a.GuardsIntact());
      // The record of the last frame moves to this frame's centre.
      const ZRECT& r = w.roi;
      if (dir == 4) {
        EXPECT_EQ(mo.y, r.top + (r.rows >> 1) - w.last_center.y);
        continue;
      }
      EXPECT_EQ(lc.x, r.left + (r.cols >> 1));
      EXPECT_EQ(lc.y, r.top + (r.rows >> 1));
      if (dir < 2) {
        // Along the sweep the motion is the step between centres; across it the field holds the
        // frame's edge. Direction 0 with move 31 gives x = 30 and y = 0.
        EXPECT_EQ(mo.x, r.left + (r.cols >> 1) - w.last_center.x);
        EXPECT_EQ(mo.y, r.top);
      } else {
        EXPECT_EQ(mo.y, r.top + (r.rows >> 1) - w.last_center.y);
        EXPECT_EQ(mo.x, r.left);
      }
    }
}

// Every block of the copied part holds the frame's block at the mapped
// source position (checked block by block from the mapping).
TEST(PanoWarp, CopiedPartIsTheFrameAtTheMappedPositions) {
  const auto check_block = [](const Canvas& c, const Frame& f, int x, int y, int fx, int fy) {
    const int w = f.info.s32Width, h = f.info.s32Height;
    // Blocks that would read outside the frame are skipped and return 0, so the callers' sums
    // count the blocks really compared.
    if (fx < 0 || fx > w - 2 || fy < 0 || fy > h - 2) return 0;
    for (int dy = 0; dy < 2; ++dy)
      for (int dx = 0; dx < 2; ++dx) {
        EXPECT_EQ(c.Y(x + dx, y + dy), f.bytes[size_t(fy + dy) * w + fx + dx]) << x << "," << y;
        EXPECT_EQ(c.M(x + dx, y + dy), 1);
      }
    for (int k = 0; k < 2; ++k)
      EXPECT_EQ(c.info.pau8Plane[1][size_t(y / 2) * c.w + x + k],
                f.bytes[size_t(w) * h + size_t(fy / 2) * w + (fx & ~1) + k]);
    return 1;
  };
  {  // Top to bottom, rows below the seam band.
    WarpCase w(2, 20);
    Canvas c = w.canvas;
    ZPOINT lc = w.last_center, mo{};
    w.Warp(c, &lc, &mo);
    const ZRECT& roi = w.roi;
    // Recomputes where the band ends. The old centre is 30 and the frame spans rows 20 to 79, so
    // ml = max(|30 - 49|, 16) = 19 and band_end = 30 + 10 + 9 = 49.
    const int ml = std::max(std::abs(w.last_center.y - (roi.top + roi.bottom) / 2), 16);
    const int band_end = w.last_center.y + ((roi.top + (roi.rows >> 1) - w.last_center.y) >> 1) + (ml >> 1);
    const float dx = static_cast<float>(w.H[2]), dy = static_cast<float>(w.H[5]);
    const float focal = static_cast<float>(w.cy.focal);
    int checked = 0;
    const int start = (w.last_center.y - 64) & ~1;
    // start is -34 and the 113 rows are cut to 112, so the loop runs from row 50 up to but not
    // including 78.
    const int rows_end = start + ((roi.bottom - w.last_center.y + 64 + (w.last_center.y - 64 - start)) & ~1);
    for (int y = (band_end + 2) & ~1; y < std::min(rows_end, c.h - 1); y += 2) {
      // The arithmetic stays in float, with fmaf rounding once, because the result is truncated to
      // a source pixel and a last-bit difference could pick the neighbour.
      const float wy = static_cast<float>(y - w.cy.cy_half.s32Height) + dy;
      const int fy = static_cast<int>(wy + static_cast<float>(w.cy.src_half.s32Height));
      const float q = wy / focal, r = std::sqrt(1.0f + q * q);
      for (int x = std::max(roi.left, 0); x < std::min(roi.right + 1, c.w - 1); x += 2) {
        const int fx = static_cast<int>(std::fmaf(r, static_cast<float>(x - w.cy.cy_half.s32Width) + dx,
                                                  static_cast<float>(w.cy.src_half.s32Width)));
        checked += check_block(c, w.second, x, y, fx, fy);
      }
    }
    EXPECT_GT(checked, 300);
  }
  {  // Left to right, columns right of the band.
    WarpCase w(0, 30);
    Canvas c = w.canvas;
    ZPOINT lc = w.last_center, mo{};
    testing::internal::CaptureStdout();
    w.Warp(c, &lc, &mo);
    const std::string out = testing::internal::GetCapturedStdout();
    int blend_pos = 0, src_pos = 0, end_pos = 0;
    ASSERT_EQ(std::sscanf(out.c_str(), "blend_pos:%d,src_pos:%d,end_pos:%d", &blend_pos, &src_pos, &end_pos), 3);
    const float dx = static_cast<float>(w.H[2]), dy = static_cast<float>(w.H[5]);
    const float focal = static_cast<float>(w.cy.focal);
    int checked = 0;
    for (int y = 0; y + 1 < c.h; y += 2)
      for (int x = src_pos; x < std::min(end_pos, c.w - 1); x += 2) {
        // Along the sweep the source column is a plain shift; the row is stretched by the column's
        // distance from the centre.
        const float u = static_cast<float>(x - w.cy.cy_half.s32Width) + dx;
        const float q = u / focal, r = std::sqrt(1.0f + q * q);
        const int fx = static_cast<int>(u + static_cast<float>(w.cy.src_half.s32Width));
        const int fy = static_cast<int>(std::fmaf(r, static_cast<float>(y - w.cy.cy_half.s32Height) + dy,
                                                  static_cast<float>(w.cy.src_half.s32Height)));
        checked += check_block(c, w.second, x, y, fx, fy);
      }
    EXPECT_GT(checked, 300);
  }
}

TEST(PanoWarp, SeamBandsAtZeroMove) {
  // Left to right: a 16-column band centred on the last centre.
  WarpCase l2r(0, 0);
  // The move is measured from the midpoint (left + right) >> 1, which is 44 for columns 0 to 89,
  // while the constructor's centre is 45. Setting it to 44 makes the move exactly zero.
  l2r.last_center.x = (l2r.roi.left + l2r.roi.right) >> 1;
  Canvas a = l2r.canvas;
  ZPOINT lc = l2r.last_center, mo{};
  testing::internal::CaptureStdout();
  l2r.Warp(a, &lc, &mo);
  const std::string out = testing::internal::GetCapturedStdout();
  int blend_pos = 0, src_pos = 0, end_pos = 0;
  ASSERT_EQ(std::sscanf(out.c_str(), "blend_pos:%d,src_pos:%d,end_pos:%d", &blend_pos, &src_pos, &end_pos), 3);
  EXPECT_EQ(blend_pos, (l2r.last_center.x - 8) & ~1);
  EXPECT_EQ(src_pos - blend_pos, 16);

  // Right to left: no band; from the frame's left edge to its centre the
  // frame is copied, the rest is not written.
  WarpCase r2l(1, 0);
  r2l.last_center.x = (r2l.roi.left + r2l.roi.right) >> 1;
  Frame other(96, 64, 500, 500, 9);  // a different picture shows what was written
  // The copied info still points at the bytes of other, so other has to stay alive through the
  // warp.
  r2l.second = other;
  Canvas b = r2l.canvas;
  lc = r2l.last_center;
  testing::internal::CaptureStdout();
  r2l.Warp(b, &lc, &mo);
  testing::internal::GetCapturedStdout();
  // The frame covers columns 150 to 239, so the centre is 194: columns left of it may change,
  // those from it on may not.
  const int c = (r2l.roi.left + r2l.roi.right) >> 1;
  int changed_left = 0;
  for (int y = 0; y < 64; ++y)
    for (int x = 0; x < 240; ++x) {
      if (x >= (c & ~1)) EXPECT_EQ(b.Y(x, y), r2l.canvas.Y(x, y)) << x << "," << y;
      else changed_left += b.Y(x, y) != r2l.canvas.Y(x, y);
    }
  EXPECT_GT(changed_left, 1000);
}

TEST(PanoWarp, BottomToTopColourTestKeepsBluishCanvas) {
  // Y 100, U 200, V 128: B - G 153, R - G 24.9: blended. U 150: B - G 46.7,
  // R - G 7.6: the band leaves it alone.
  for (pxUInt8 u : {200, 150}) {
    WarpCase w(3, 20);
    Canvas c = w.canvas;
    const size_t ny = size_t(c.w) * c.h;
    std::memset(c.info.pau8Plane[0], 100, ny);
    for (size_t i = 0; i < ny / 2; i += 2) {
      c.info.pau8Plane[1][i] = 128;
      c.info.pau8Plane[1][i + 1] = u;
    }
    // Full coverage makes the band blend rather than take the frame, so the colour alone decides
    // the outcome.
    std::memset(c.mask.pau8Plane[0], 1, ny);
    w.second.Fill(30, 128, 128);
    ZPOINT lc = w.last_center, mo{};
    w.Warp(c, &lc, &mo);
    // A row in the band, between its start and the old centre.
    const int y = (w.last_center.y - 2) & ~1;
    if (u == 200)
      EXPECT_LT(c.Y(48, y), 100);
    else
      EXPECT_EQ(c.Y(48, y), 100);
    EXPECT_EQ(c.Y(48, w.roi.top + 6), 30);  // above the band: the frame
  }
}

TEST(PanoWarp, BandBlocksNotWhollyCoveredTakeTheFrame) {
  // Canvas all 200 and covered, frame all 50; one open mask byte in a band
  // block: that block is the frame's, its covered neighbour a blend.
  for (int dir : {0, 2}) {
    WarpCase w(dir, 20);
    Canvas c = w.canvas;
    const size_t ny = size_t(c.w) * c.h;
    std::memset(c.info.pau8Plane[0], 200, ny);
    std::memset(c.mask.pau8Plane[0], 1, ny);
    int x = 40, y = (w.last_center.y + 4) & ~1;  // inside the top-to-bottom band
    if (dir == 0) {
      // Left to right: the band is [last centre - g, centre + g) with g = 2 |move|.
      const int c0 = (w.roi.left + w.roi.right) >> 1, g = 2 * std::abs(w.last_center.x - c0);
      // With the old centre at 45 and the frame's at 64, g is 38 and the band runs from 7 to 102;
      // its middle is column 54.
      x = ((w.last_center.x - g + c0 + g) / 2) & ~1;
      y = 30;
    }
    // The open byte is the block's lower right one, so a test of the first byte alone would miss
    // it.
    c.mask.pau8Plane[0][(y + 1) * c.w + x + 1] = 0;
    w.second.Fill(50, 128, 128);
    ZPOINT lc = w.last_center, mo{};
    testing::internal::CaptureStdout();
    w.Warp(c, &lc, &mo);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(c.Y(x, y), 50) << dir;
    EXPECT_EQ(c.Y(x + 1, y + 1), 50) << dir;
    EXPECT_EQ(c.M(x + 1, y + 1), 1) << dir;
    EXPECT_GT(c.Y(x + 4, y), 50) << dir;
    EXPECT_LT(c.Y(x + 4, y), 200) << dir;
  }
}

TEST(PanoWarp, FallbackBandsStayInsideTheCanvas) {
  // Left to right with the frame starting left of the canvas: the fallback
  // band would start at a negative column.
  {
    WarpCase w(0, 0);
    // The frame covers columns -40 to 49, and the old centre at 200 is far outside it. H[2] is set
    // to match the left edge.
    w.roi = Rect(-40, 0, w.cy.cy_size.s32Width, w.cy.cy_size.s32Height);
    w.last_center.x = 200;
    w.H[2] = 40;
    Canvas c = w.canvas;
    ZPOINT lc = w.last_center, mo{};
    testing::internal::CaptureStdout();
    w.Warp(c, &lc, &mo);
    testing::internal::GetCapturedStdout();
    // The guards lie before the first and after the last row. A column out of range within the
    // image lands in a neighbouring row, so the far columns are compared as well.
    EXPECT_TRUE(c.GuardsIntact());
    for (int y = 0; y < 64; ++y)
      for (int x = 100; x < 240; ++x) ASSERT_EQ(c.Y(x, y), w.canvas.Y(x, y)) << x << "," << y;
  }
  // Right to left with the covered bound past the right edge: the fallback
  // band would end past it.
  {
    WarpCase w(1, 0);
    w.roi = Rect(200, 0, w.cy.cy_size.s32Width, w.cy.cy_size.s32Height);
    w.bound.right = 400;
    w.last_center.x = 60;
    w.H[2] = -200;
    Canvas c = w.canvas;
    ZPOINT lc = w.last_center, mo{};
    testing::internal::CaptureStdout();
    w.Warp(c, &lc, &mo);
    testing::internal::GetCapturedStdout();
    EXPECT_TRUE(c.GuardsIntact());
    for (int y = 0; y < 64; ++y)
      for (int x = 0; x < 120; ++x) ASSERT_EQ(c.Y(x, y), w.canvas.Y(x, y)) << x << "," << y;
  }
}

TEST(PanoWarp, NothingChangesForDirectionFourOrAShortArena) {
  WarpCase w(2, 20);
  Canvas c = w.canvas;
  ZPOINT lc = w.last_center, mo{7, 7};
  {
    Arena mem(1 << 20);
    warp_blend(&c.info, &c.mask, &lc, &mo, &w.second.info, w.H, 64, &w.roi, &w.bound, &w.cy, 4,
               mem.info());
  }
  EXPECT_TRUE(c.Same(w.canvas));
  const size_t need = pano_test::SmallestArena(
      [&](size_t len) {
        ZPOINT l = w.last_center, m{};
        Canvas t = w.canvas;
        w.Warp(t, &l, &m, len);
        // The move of 20 shifts the centre from row 30 to 50, so a changed centre marks a warp
        // that ran.
        return l.y != w.last_center.y;
      },
      1 << 20);
  EXPECT_TRUE(warp_blend_fits(&w.cy, ZMemInfo{nullptr, static_cast<pxUInt32>(need), 0}) ||
              need > 0);
  w.Warp(c, &lc, &mo, need - 1);
  EXPECT_TRUE(c.Same(w.canvas));
  EXPECT_EQ(lc.y, w.last_center.y);
  EXPECT_EQ(mo.x, 7);
}

// ------------------------------------------------------------------ crop

struct Mask {
  int w, h;
  std::vector<pxUInt8> m;
  Mask(int w_, int h_) : w(w_), h(h_), m(size_t(w_) * h_, 0) {}
  // Both ends are inclusive, and an l above r marks nothing.
  void Span(int y, int l, int r) {
    for (int x = l; x <= r; ++x) m[size_t(y) * w + x] = 1;
  }
  ZRECT Crop(pxBool* ok = nullptr) {
    pxImageInfo info = pano_test::GreyInfo(m.data(), w, h, w);
    Arena a(size_t(h + 2) * sizeof(pxLineBorder) + 128);
    pxCorpInfo corp;
    init_corp_info(&corp, &info, &a.info());
    const pxBool r = get_corp_roi_in_vertical(&corp, a.info());
    if (ok) *ok = r;
    return corp.max_internal_roi;
  }
};

TEST(PanoCrop, ExampleMasks) {
  Mask full(1300, 1080);
  for (int y = 40; y <= 1039; ++y) full.Span(y, 10, 1289);
  ZRECT r = full.Crop();
  EXPECT_EQ(r.left, 10);
  EXPECT_EQ(r.right, 1289);
  EXPECT_EQ(r.top, 40);
  EXPECT_EQ(r.bottom, 1039);
  EXPECT_EQ(r.cols, 1280);
  EXPECT_EQ(r.rows, 1000);

  Mask odd(40, 20);
  for (int y = 3; y <= 10; ++y) odd.Span(y, 11, 20);
  r = odd.Crop();
  // Odd starts move up to 12 and 4, then the ends drop to leave even lengths: columns 12 to 19 and
  // rows 4 to 9, 8 * 6 = 48.
  EXPECT_EQ(r.left, 12);
  EXPECT_EQ(r.right, 19);
  EXPECT_EQ(r.top, 4);
  EXPECT_EQ(r.bottom, 9);
  EXPECT_EQ(r.area, 48);

  Mask empty(1280, 1080);
  pxBool ok = 0;
  r = empty.Crop(&ok);
  EXPECT_EQ(ok, 1);
  // Without a usable row the default 2 x 2 square at the middle is taken. Its left edge 639 is
  // rounded up to 640, the width becomes 1, and the even rule lowers right to 639, which leaves an
  // area of 0.
  EXPECT_EQ(r.top, 538);
  EXPECT_EQ(r.bottom, 539);
  EXPECT_EQ(r.left, 640);
  EXPECT_EQ(r.right, 639);
  EXPECT_EQ(r.area, 0);

  Mask single(64, 32);
  single.Span(13, 0, 63);  // one row: the default square, bottom 13
  r = single.Crop();
  EXPECT_EQ(r.top, 12);
  EXPECT_EQ(r.bottom, 13);

  Mask tie(64, 32);  // two 3 x 4 candidates: the upper one wins
  for (int y = 2; y <= 5; ++y) tie.Span(y, 0, 2);
  for (int y = 10; y <= 13; ++y) tie.Span(y, 20, 22);
  r = tie.Crop();
  EXPECT_EQ(r.top, 2);
  EXPECT_EQ(r.left, 0);
}

// Exhaustive search over every start and end row, with the rule that a
// rectangle extends below its start only while the rows so far leave a
// span wider than one column.
ZRECT ExhaustiveCrop(const std::vector<int>& L, const std::vector<int>& R, int w) {
  const int h = static_cast<int>(L.size());
  // First and last row with at least two columns. If there is none, bt = h and bb = -1 still put
  // the default square near the middle.
  int bt = h, bb = -1;
  for (int y = 0; y < h; ++y)
    if (L[y] < R[y]) {
      if (bt == h) bt = y;
      bb = y;
    }
  ZRECT best{w / 2 - 1, w / 2, (bt + bb) / 2 - 1, (bt + bb) / 2, 0, 0, 0};
  long best_area = 4;
  for (int y = bt; y < bb; ++y) {
    if (L[y] >= R[y]) continue;
    for (int i = y + 1; i <= bb; ++i) {
      int l = L[y], r = R[y];
      bool open = true;
      // Row i itself is left out of this test, so a rectangle may end on a row that narrows it to
      // one column, but cannot go past it.
      for (int k = y + 1; k < i; ++k) {
        l = std::max(l, L[k]);
        r = std::min(r, R[k]);
        if (l >= r) open = false;
      }
      if (!open) break;
      l = std::max(l, L[i]);
      r = std::min(r, R[i]);
      const long area = long(r - l + 1) * (i - y + 1);
      if (area > best_area) {
        best_area = area;
        best = ZRECT{l, r, y, i, 0, 0, 0};
      }
    }
  }
  // Starts are rounded before the lengths are checked, because moving a start changes the length's
  // parity.
  if (best.top & 1) ++best.top;
  if (best.left & 1) ++best.left;
  if ((best.bottom - best.top + 1) & 1) --best.bottom;
  if ((best.right - best.left + 1) & 1) --best.right;
  return best;
}

TEST(PanoCrop, AgreesWithExhaustiveSearchOnRandomSpans) {
  fixtures::Rng rng(17);
  for (int round = 0; round < 200; ++round) {
    const int w = rng.Int(4, 24), h = rng.Int(1, 16);
    Mask m(w, h);
    std::vector<int> L(h, w), R(h, -1);
    for (int y = 0; y < h; ++y) {
      if (rng.Int(0, 5) == 0) continue;
      // b may equal a, so one-column rows occur; they count as covered but cannot start a
      // rectangle.
      const int a = rng.Int(0, w - 1), b = rng.Int(a, w - 1);
      m.Span(y, a, b);
      L[y] = a;
      R[y] = b;
    }
    const ZRECT got = m.Crop();
    const ZRECT want = ExhaustiveCrop(L, R, w);
    EXPECT_EQ(got.left, want.left) << round;
    EXPECT_EQ(got.right, want.right) << round;
    EXPECT_EQ(got.top, want.top) << round;
    EXPECT_EQ(got.bottom, want.bottom) << round;
    EXPECT_EQ(got.area, (got.right - got.left + 1) * (got.bottom - got.top + 1));
  }
}

TEST(PanoCrop, WithoutSpanListThereIsNoRectangle) {
  Mask m(64, 32);
  for (int y = 0; y < 32; ++y) m.Span(y, 0, 63);
  pxImageInfo info = pano_test::GreyInfo(m.m.data(), 64, 32, 64);
  // 34 is the 32 rows plus two, and the missing byte makes the list allocation fail.
  Arena a(34 * sizeof(pxLineBorder) - 1);
  pxCorpInfo corp;
  init_corp_info(&corp, &info, &a.info());
  EXPECT_EQ(corp.border_list, nullptr);
  EXPECT_EQ(get_corp_roi_in_vertical(&corp, a.info()), 0);
  EXPECT_EQ(get_corp_roi(&corp, a.info()), 0);
}

TEST(PanoCrop, GrowthFromTheCentre) {
  Mask m(64, 48);
  for (int y = 5; y <= 40; ++y) m.Span(y, 9, 50);
  pxImageInfo info = pano_test::GreyInfo(m.m.data(), 64, 48, 64);
  Arena a(1 << 12);
  pxCorpInfo corp;
  init_corp_info(&corp, &info, &a.info());
  ASSERT_EQ(get_corp_roi(&corp, a.info()), 1);
  const ZRECT r = corp.max_internal_roi;
  // Row 5 is odd and becomes 6, and 6 to 40 would be 35 rows, so the bottom is 39. The columns are
  // only bounded, not fixed.
  EXPECT_EQ(r.top, 6);
  EXPECT_EQ(r.bottom, 39);
  EXPECT_GE(r.left, 9);
  EXPECT_LE(r.right, 50);
  EXPECT_EQ(r.cols % 2, 0);
  // Far under a tenth of the image both ways: no rectangle.
  Mask dot(100, 100);
  dot.Span(50, 50, 52);
  dot.Span(51, 50, 52);
  info = pano_test::GreyInfo(dot.m.data(), 100, 100, 100);
  init_corp_info(&corp, &info, &a.info());
  EXPECT_EQ(get_corp_roi(&corp, a.info()), 0);
}

}  // namespace
