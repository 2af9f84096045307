// The two grid warps: every sample type, the border rules, the strips
// beyond whole cells, failures, the vector form and the team sizes.
#include <gtest/gtest.h>
#include <omp.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "imaging/registration/homograph_mapping.h"
#include "platform/omp/omp_team.h"
#include "fixtures/registration_scenes.h"
#include "fixtures/scene.h"

namespace {

using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

// A row-major 3 x 3 map from destination to source positions. Map divides by the third row's value
// d and has no guard for zero, so callers choose matrices whose d stays away from it.
struct H3 {
  double h[9];
  void Map(double x, double y, double* u, double* v) const {
    const double d = h[6] * x + h[7] * y + h[8];
    *u = (h[0] * x + h[1] * y + h[2]) / d;
    *v = (h[3] * x + h[4] * y + h[5]) / d;
  }
};
const H3 kIdentity = {{1, 0, 0, 0, 1, 0, 0, 0, 1}};
// Destination x reads source x + dx, so 0.5 samples halfway between a pixel and its right
// neighbour.
H3 Shift(double dx, double dy) { return {{1, 0, dx, 0, 1, dy, 0, 0, 1}}; }

// Source positions of every P-th destination column and row, for any size.
void FillGrid(CImageDataArray<float>* g, int W, int H, int P, const H3& m) {
  // Nodes stand on the corners of whole cells. W = 20 with P = 8 gives 3 columns at 0, 8 and 16,
  // hence two cells covering 0 to 15 and a strip 16 to 19 without a cell. A size below P gives a
  // single node and no cell.
  const int cols = W / P + 1, rows = H / P + 1;
  ASSERT_TRUE(g->SetSize(cols, rows, 2));
  for (int j = 0; j < rows; ++j)
    for (int i = 0; i < cols; ++i) {
      double u, v;
      m.Map((double)i * P, (double)j * P, &u, &v);
      // Each node holds two floats side by side, u and then v, which is why the grid has two
      // channels.
      g->m_pData[(j * cols + i) * 2] = (float)u;
      g->m_pData[(j * cols + i) * 2 + 1] = (float)v;
    }
}

template <class Img>
void Random(Img* img, int W, int H, int C, int lo, int hi, uint64_t seed) {
  ASSERT_TRUE(img->SetSize(W, H, C));
  fixtures::Rng rng(seed);
  for (int i = 0; i < W * H * C; ++i) img->m_pData[i] = rng.Int(lo, hi);
}

template <class Img>
void Sentinel(Img* img, int W, int H, int C, int value) {
  ASSERT_TRUE(img->SetSize(W, H, C));
  for (int i = 0; i < W * H * C; ++i) img->m_pData[i] = value;
}

// Fills the matrix argument of the warps. The expected results in these tests are worked out from
// the grid alone.
CMatrix Unused() { return CMatrix(3, 3); }

// Runs one form on images of sample type T; returns the call's result.
enum Form { kFirst, kSecond, kSecondOpt };

// The first form returns nothing, so true is reported for it and only the pixels can show a
// failure. There is no separate branch for kSecondOpt, which would run the second form here.
template <class Img>
bool Run(CHomographMappingFilter& f, Form form, Img* src, CImageDataArray<float>* g, Img* dst, int P) {
  CMatrix m = Unused();
  if (form == kFirst) {
    f.FastHomographTransform(src, g, dst, m, P);
    return true;
  }
  return f.FastHomographTransform02(src, g, dst, m, P);
}

// The raw-pointer counterpart of Run: size and channel count are read from the source image and
// passed along, so dst must already be allocated to the same shape. The opt form receives no
// channel count.
bool RunPlane(CHomographMappingFilter& f, Form form, CImageDataArray<unsigned char>* src,
              CImageDataArray<float>* g, CImageDataArray<unsigned char>* dst, int P) {
  CMatrix m = Unused();
  const int W = src->m_nWidth, H = src->m_nHeight, C = src->m_nChannels;
  if (form == kFirst) {
    f.FastHomographTransform(src->m_pData, g, dst->m_pData, m, P, W, H, C);
    return true;
  }
  if (form == kSecondOpt) return f.FastHomographTransform02_opt(src->m_pData, g, dst->m_pData, P, W, H, 0);
  return f.FastHomographTransform02(src->m_pData, g, dst->m_pData, m, P, W, H, C);
}

// Expected sample at (x, y) channel c of a warp by (dx, 0), dx in {0, 0.5, -0.5}.
template <class T>
long long Expect(const T* s, int W, int C, Form form, double dx, int x, int y, int c) {
  // Samples are widened to long long because the blend below scales them by 128 * 128. An int
  // sample of 1000000000 becomes about 1.6e13, far beyond 32 bits.
  auto at = [&](int xx) { return (long long)s[((long long)y * W + xx) * C + c]; };
  if (dx == 0) return at(x);
  const double u = x + dx;
  long long a, b;
  if (u < 0) {
    a = at(0), b = at(1);  // -0.5 mirrored to 0.5
  } else if (u > W - 1) {
    // first form: mirrored to W - 1.5, from W-2 towards W-3; second: W-1 and the mirrored W-2
    if (form == kFirst) a = at(W - 2), b = at(W - 3);
    else a = at(W - 1), b = at(W - 2);
  } else {
    // Between the borders the pair is the pixel at or left of u and the next one: x = 5 with dx =
    // -0.5 gives u = 4.5 and the columns 4 and 5.
    a = at((int)std::floor(u)), b = at((int)std::floor(u) + 1);
  }
  // The weights are in 1/128 steps, 64 along x for a half-pixel shift and 128 for the whole weight
  // along y. With a = 10 and b = 13 this is 128 * (1280 + 192) = 188416, and dividing by 16384
  // gives 11.5, stored as 11.
  const long long s2 = 128 * (128 * a + 64 * (b - a));
  // The two forms differ only for negative sums: the shift rounds down while the division drops
  // the fraction toward zero.
  return form == kFirst ? (s2 >> 14) : s2 / 16384;
}

template <class Img>
void CheckShifts(const char* type, int lo, int hi, const std::vector<Form>& forms) {
  CHomographMappingFilter f;
  const int W = 20, H = 20, C = 3, P = 8;
  Img src;
  Random(&src, W, H, C, lo, hi, 7);
  for (Form form : forms)
    for (double dx : {0.0, 0.5, -0.5}) {
      CImageDataArray<float> g;
      FillGrid(&g, W, H, P, Shift(dx, 0));
      Img dst;
      // The sentinel makes unwritten pixels visible. Inside the cells each one must be replaced by
      // the expected sample, and in the strips 99 must survive.
      Sentinel(&dst, W, H, C, 99);
      ASSERT_TRUE(Run(f, form, &src, &g, &dst, P)) << type;
      for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x)
          for (int c = 0; c < C; ++c) {
            const long long got = dst.m_pData[(y * W + x) * C + c];
            // Columns and rows 16 .. 19 lie beyond the whole cells.
            const long long want = (x >= 16 || y >= 16) ? 99 : Expect(src.m_pData, W, C, form, dx, x, y, c);
            ASSERT_EQ(got, want) << type << " form " << form << " dx " << dx << " at " << x << "," << y;
          }
    }
}

TEST(GridWarp, ShiftsAndStripsInEveryImageForm) {
  CheckShifts<CMultiChannelImage>("short", -3000, 3000, {kFirst, kSecond});
  // Limiting the int samples to plus or minus 1000000000 keeps the difference of two neighbours at
  // 2000000000 or less, which still fits a signed 32-bit value.
  CheckShifts<CMultiChannelHDRImage>("int", -1000000000, 1000000000, {kFirst, kSecond});
  CheckShifts<CImageDataArray<unsigned short>>("ushort", 0, 65535, {kFirst, kSecond});
}

TEST(GridWarp, ShiftsAndStripsInTheBytePlanes) {
  CHomographMappingFilter f;
  const int W = 20, H = 20, P = 8;
  for (int C : {1, 3}) {
    CImageDataArray<unsigned char> src;
    Random(&src, W, H, C, 0, 255, 3);
    for (Form form : {kFirst, kSecond, kSecondOpt}) {
      // With no channel count to pass, the opt form is run on the single-channel plane only.
      if (form == kSecondOpt && C != 1) continue;
      for (double dx : {0.0, 0.5, -0.5}) {
        CImageDataArray<float> g;
        FillGrid(&g, W, H, P, Shift(dx, 0));
        CImageDataArray<unsigned char> dst;
        Sentinel(&dst, W, H, C, 99);
        ASSERT_TRUE(RunPlane(f, form, &src, &g, &dst, P));
        for (int y = 0; y < H; ++y)
          for (int x = 0; x < W; ++x)
            for (int c = 0; c < C; ++c) {
              // The opt form is held to the second form's values, so the two must agree byte for
              // byte here as well.
              const long long want =
                  (x >= 16 || y >= 16) ? 99 : Expect(src.m_pData, W, C, form == kFirst ? kFirst : kSecond, dx, x, y, c);
              ASSERT_EQ(dst.m_pData[(y * W + x) * C + c], want) << C << " form " << form << " dx " << dx;
            }
      }
    }
  }
}

TEST(GridWarp, NegativeBlendsRoundDownOrTowardZero) {
  // -3 and -4 alternate along x; at +0.5 the weight is 64.
  CHomographMappingFilter f;
  CMultiChannelImage src, a, b;
  ASSERT_TRUE(src.SetSize(8, 8, 1));
  // The width is even, so the parity of the index is the parity of the column and each row starts
  // with -3. Size 8 with P = 8 makes exactly one cell.
  for (int i = 0; i < 64; ++i) src.m_pData[i] = (i % 2) ? -4 : -3;
  CImageDataArray<float> g;
  FillGrid(&g, 8, 8, 8, Shift(0.5, 0));
  Sentinel(&a, 8, 8, 1, 0);
  Sentinel(&b, 8, 8, 1, 0);
  CMatrix m = Unused();
  f.FastHomographTransform(&src, &g, &a, m, 8);
  ASSERT_TRUE(f.FastHomographTransform02(&src, &g, &b, m, 8));
  // The blend of -3 and -4 is -57344 / 16384 = -3.5, which becomes -4 by the shift and -3 by the
  // division.
  EXPECT_EQ(a.m_pData[0], -4);
  EXPECT_EQ(b.m_pData[0], -3);
}

// Each case runs a call that must not write, then checks its result, its printed text and both
// destinations, which were filled with 77 beforehand. The lambdas capture by reference, so the
// images and grids have to outlive the loop.
TEST(GridWarp, RefusalsLeaveTheDestination) {
  CHomographMappingFilter f;
  const int P = 8;
  CImageDataArray<unsigned char> plane;
  Random(&plane, 64, 64, 1, 0, 255, 1);
  CMultiChannelImage img;
  Random(&img, 64, 64, 2, -100, 100, 2);
  CImageDataArray<float> g;
  // Every cell of 8 destination pixels spans 16 source pixels in each direction. The expected
  // message reports an input block of 18 by 18, above the limit of 16.
  FillGrid(&g, 64, 64, P, {{2, 0, 0, 0, 2, 0, 0, 0, 1}});  // 2:1 reduction
  const std::string msg = "CHomographMappingFilter::FastHomographTransform02 Error: InputSize [18,18] is larger than 16!!!\n";
  struct Case {
    const char* name;
    std::function<bool()> run;
    std::string out;
  };
  CImageDataArray<unsigned char> pd;
  CMultiChannelImage md;
  CMatrix m = Unused();
  Sentinel(&pd, 64, 64, 1, 77);
  Sentinel(&md, 64, 64, 2, 77);
  CImageDataArray<float> g1;
  // Cell size 1 needs its own grid, with 65 x 65 nodes for the 64 x 64 plane, so that the grid
  // matches the P passed with it.
  FillGrid(&g1, 64, 64, 1, kIdentity);
  CImageDataArray<float> bad;
  FillGrid(&bad, 64, 64, P, kIdentity);
  // A single NaN in the u of the first node is enough to make the whole call fail; the other nodes
  // stay on the identity.
  bad.m_pData[0] = NAN;
  CImageDataArray<float> gid;
  FillGrid(&gid, 64, 64, P, kIdentity);
  std::vector<Case> cases = {
      {"image form 2:1", [&] { return f.FastHomographTransform02(&img, &g, &md, m, P); }, msg},
      {"byte plane 2:1", [&] { return f.FastHomographTransform02(plane.m_pData, &g, pd.m_pData, m, P, 64, 64, 1); }, msg},
      {"opt 2:1", [&] { return f.FastHomographTransform02_opt(plane.m_pData, &g, pd.m_pData, P, 64, 64, 0); }, msg},
      {"P 1", [&] { return f.FastHomographTransform02(plane.m_pData, &g1, pd.m_pData, m, 1, 64, 64, 1); }, ""},
      {"P 0", [&] { return f.FastHomographTransform02(&img, &gid, &md, m, 0); }, ""},
      {"not finite", [&] { return f.FastHomographTransform02(&img, &bad, &md, m, P); }, "*"},
      {"first form P 0", [&] { f.FastHomographTransform(plane.m_pData, &gid, pd.m_pData, m, 0, 64, 64, 1); return false; }, ""},
  };
  for (const Case& c : cases) {
    // Capture starts just before the call, and the flush afterwards pushes text still held in the
    // stdio buffer into the captured output before it is read.
    CaptureStdout();
    // The first form has no result, so its lambda returns false itself. For that case only the
    // output and the untouched destinations test anything.
    EXPECT_FALSE(c.run()) << c.name;
    std::fflush(stdout);
    const std::string out = GetCapturedStdout();
    // A "*" asks only that the error prefix appear somewhere in the output; other entries must
    // match the output in full.
    if (c.out == "*")
      EXPECT_NE(out.find("FastHomographTransform02 Error"), std::string::npos) << c.name;
    else
      EXPECT_EQ(out, c.out) << c.name;
    // The destinations are shared by all cases and never refilled. Stopping at the first changed
    // sample therefore names the case that wrote it.
    for (int i = 0; i < 64 * 64; ++i) ASSERT_EQ(pd.m_pData[i], 77) << c.name;
    for (int i = 0; i < 64 * 64 * 2; ++i) ASSERT_EQ(md.m_pData[i], 77) << c.name;
  }
  // Images below P have no whole cell: nothing written, true.
  CMultiChannelImage small, sd;
  Random(&small, 5, 6, 1, 0, 9, 4);
  Sentinel(&sd, 5, 6, 1, 42);
  CImageDataArray<float> gs;
  // 5 / 8 and 6 / 8 are both 0, so this grid is one node.
  FillGrid(&gs, 5, 6, P, kIdentity);
  EXPECT_TRUE(f.FastHomographTransform02(&small, &gs, &sd, m, P));
  f.FastHomographTransform(&small, &gs, &sd, m, P);
  for (int i = 0; i < 30; ++i) EXPECT_EQ(sd.m_pData[i], 42);
}

// A rotation with a slight perspective about the centre of a W x H frame.
H3 Tilt(int W, int H, double persp) {
  const double a = 0.05, c = std::cos(a), s = std::sin(a), cx = W / 2.0, cy = H / 2.0;
  // With persp 0 the offsets cancel the rotation at the centre, which lands on (cx + 1.3, cy -
  // 0.7). A positive persp makes the divisor grow with x, for instance to 1.0192 at x = 96 for
  // 2e-4.
  return {{c, -s, cx - c * cx + s * cy + 1.3, s, c, cy - s * cx - c * cy - 0.7, persp, 0, 1}};
}

TEST(GridWarp, VectorFormEqualsPlainAtEveryTeamSize) {
  CHomographMappingFilter f;
  const int W = 96, H = 64;
  CImageDataArray<unsigned char> src;
  Random(&src, W, H, 1, 0, 255, 8);
  CMatrix m = Unused();
  // A P of 12 does not divide the height of 64: five rows of cells cover 0 to 59, and rows 60 to
  // 63 are strip. The other two sizes divide both dimensions.
  for (int P : {8, 16, 12})
    for (double persp : {0.0, 2e-4}) {
      CImageDataArray<float> g;
      FillGrid(&g, W, H, P, Tilt(W, H, persp));
      CImageDataArray<unsigned char> plain, vec;
      // The comparisons run over the full plane, strips included, so the buffers must start from
      // the same value.
      Sentinel(&plain, W, H, 1, 0);
      Sentinel(&vec, W, H, 1, 0);
      // This one plain result is the reference for every team size below, for the vector form and
      // for repeated plain runs alike.
      ASSERT_TRUE(f.FastHomographTransform02(src.m_pData, &g, plain.m_pData, m, P, W, H, 1));
      for (int threads : {1, 2, 4, omp_get_num_procs()}) {
        fuse::ScopedTeamSize team(threads);
        CImageDataArray<unsigned char> again, first, firstAgain;
        Sentinel(&again, W, H, 1, 0);
        ASSERT_TRUE(f.FastHomographTransform02_opt(src.m_pData, &g, vec.m_pData, P, W, H, 0));
        ASSERT_TRUE(f.FastHomographTransform02(src.m_pData, &g, again.m_pData, m, P, W, H, 1));
        EXPECT_TRUE(std::equal(plain.m_pData, plain.m_pData + W * H, vec.m_pData)) << P << " " << threads;
        EXPECT_TRUE(std::equal(plain.m_pData, plain.m_pData + W * H, again.m_pData)) << P << " " << threads;
        Sentinel(&first, W, H, 1, 0);
        f.FastHomographTransform(src.m_pData, &g, first.m_pData, m, P, W, H, 1);
        // The first form is compared with itself, since its border rule differs from the second
        // form's. The one-thread result is the reference, and the inner scope raises the team size
        // for the second run.
        if (threads == 1) {
          Sentinel(&firstAgain, W, H, 1, 0);
          fuse::ScopedTeamSize many(omp_get_num_procs());
          f.FastHomographTransform(src.m_pData, &g, firstAgain.m_pData, m, P, W, H, 1);
          EXPECT_TRUE(std::equal(first.m_pData, first.m_pData + W * H, firstAgain.m_pData)) << P;
        }
      }
    }
}

TEST(GridWarp, FormsAgreeOnASmoothPlane) {
  CHomographMappingFilter f;
  const int W = 128, H = 96, P = 16;
  const fixtures::Plane plane = fixtures::SmoothPlane(3, W, H);
  CImageDataArray<unsigned char> src;
  ASSERT_TRUE(src.SetSize(W, H, 1));
  std::copy(plane.data.begin(), plane.data.end(), src.m_pData);
  CMatrix m = Unused();
  for (double persp : {0.0, 1e-4}) {
    const H3 h = Tilt(W, H, persp);
    CImageDataArray<float> g;
    FillGrid(&g, W, H, P, h);
    CImageDataArray<unsigned char> a, b;
    Sentinel(&a, W, H, 1, 0);
    Sentinel(&b, W, H, 1, 0);
    f.FastHomographTransform(src.m_pData, &g, a.m_pData, m, P, W, H, 1);
    ASSERT_TRUE(f.FastHomographTransform02(src.m_pData, &g, b.m_pData, m, P, W, H, 1));
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; ++x) {
        double u, v;
        h.Map(x, y, &u, &v);
        // Positions near or beyond the border are skipped because the two forms mirror there
        // differently; only the interior can be expected to agree.
        if (u < 1 || v < 1 || u > W - 2 || v > H - 2) continue;
        const int i = y * W + x;
        ASSERT_LE(std::abs(a.m_pData[i] - b.m_pData[i]), 1) << x << "," << y;
        // Positions between nodes follow linearly from the grid only when the map is affine. With
        // perspective the cell interior is an approximation, so the forms are compared with each
        // other but not with the exact position.
        if (persp == 0) {
          const double exact = fixtures::BilinearAt(plane, u, v);
          // One code value of truncation plus the 1/128-pixel weight step
          // times the local gradient (below 2 on this plane).
          ASSERT_LE(std::fabs(a.m_pData[i] - exact), 1.0 + 2.0 / 128) << x << "," << y;
          ASSERT_LE(std::fabs(b.m_pData[i] - exact), 1.0 + 2.0 / 128) << x << "," << y;
        }
      }
  }
}

}  // namespace
