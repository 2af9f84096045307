// Curve helpers: the spline's worked example and its system, the
// piecewise-linear fit, and the night library's point-file luma curve.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "imaging/images/images.h"
#include "imaging/memory/mem_pool.h"
#include "imaging/tonecurve/curve_helpers.h"
#include "tests/cfa/temp_dir.h"
#include "fixtures/scene.h"
#include "tests/memory/pool_environment.h"

namespace {

const testing::Environment* const kPool = fuse_test::UsePool(8ul << 20);

TEST(CubicSpline, ThreePointExampleAndEnds) {
  CCubicBSplineCurve s;
  EXPECT_FALSE(s.BuildCurve());
  EXPECT_EQ(s.InterpolateY(1.0), 0.0);  // empty: harmless
  ASSERT_TRUE(s.AddCtrlPt(0, 0));
  EXPECT_FALSE(s.BuildCurve());
  ASSERT_TRUE(s.AddCtrlPt(1, 1));
  EXPECT_FALSE(s.AddCtrlPt(1, 5));  // same x
  EXPECT_FALSE(s.AddCtrlPt(0.5, 5));
  ASSERT_TRUE(s.AddCtrlPt(2, 0));
  EXPECT_EQ(s.nCtrlPtNum, 3);
  ASSERT_TRUE(s.BuildCurve());
  EXPECT_EQ(s.pHead->pNext->fD2Y, -3.0);
  EXPECT_DOUBLE_EQ(s.InterpolateY(0.5), 0.6875);
  EXPECT_DOUBLE_EQ(s.InterpolateY(1.5), 0.6875);
  EXPECT_EQ(s.InterpolateY(-1), 0.0);
  EXPECT_EQ(s.InterpolateY(7), 0.0);
  EXPECT_EQ(s.InterpolateY(1), 1.0);
  // Three points: chord slopes left and right of the middle.
  EXPECT_EQ(s.InterpolateDY(0.5), 1.0);
  EXPECT_EQ(s.InterpolateDY(1.5), -1.0);
  s.Clear();
  EXPECT_EQ(s.pHead, nullptr);
  EXPECT_EQ(s.pTail, nullptr);
  EXPECT_EQ(s.nCtrlPtNum, 0);
}

// Six points: the second derivatives solve the natural spline's system
// (checked by a direct tridiagonal solve), the curve goes through every
// point, and interior slopes are the spline's derivative.
TEST(CubicSpline, NaturalSplineThroughManyPoints) {
  const std::vector<double> x = {0, 0.7, 1.5, 2.1, 3.4, 4.0}, y = {1, 2.5, 0.5, 0.9, 3.0, 2.0};
  const int n = (int)x.size();
  CCubicBSplineCurve s;
  for (int i = 0; i < n; ++i) ASSERT_TRUE(s.AddCtrlPt(x[i], y[i]));
  ASSERT_TRUE(s.BuildCurve());
  std::vector<double> h(n - 1), sl(n - 1);
  for (int i = 0; i + 1 < n; ++i) {
    h[i] = x[i + 1] - x[i];
    sl[i] = (y[i + 1] - y[i]) / h[i];
  }
  // Thomas algorithm on the interior rows.
  const int m = n - 2;
  std::vector<double> a(m), b(m), c(m), d(m), M(n, 0.0);
  for (int r = 0; r < m; ++r) {
    a[r] = h[r];
    b[r] = 2 * (h[r] + h[r + 1]);
    c[r] = h[r + 1];
    d[r] = 6 * (sl[r + 1] - sl[r]);
  }
  for (int r = 1; r < m; ++r) {
    const double w = a[r] / b[r - 1];
    b[r] -= w * c[r - 1];
    d[r] -= w * d[r - 1];
  }
  M[m] = d[m - 1] / b[m - 1];
  for (int r = m - 2; r >= 0; --r) M[r + 1] = (d[r] - c[r] * M[r + 2]) / b[r];
  int i = 0;
  for (tagCtrlPt* p = s.pHead; p != nullptr; p = p->pNext, ++i) {
    EXPECT_NEAR(p->fD2Y, M[i], 1e-9) << i;
    EXPECT_NEAR(s.InterpolateY(p->fX), y[i], 1e-12) << i;
  }
  for (double t : {0.9, 1.7, 2.5, 3.0}) {
    const double e = 1e-6;
    EXPECT_NEAR(s.InterpolateDY(t), (s.InterpolateY(t + e) - s.InterpolateY(t - e)) / (2 * e), 1e-5) << t;
  }
  EXPECT_DOUBLE_EQ(s.InterpolateDY(0.3), sl[0]);
  EXPECT_DOUBLE_EQ(s.InterpolateDY(3.6), sl[n - 2]);
}

TEST(PieceWiseLinear, RecoversAPiecewiseLinearFunction) {
  const std::vector<double> knots = {2, -1, 4, 4, 0};
  auto f = [&](double x) {
    const int k = std::min(3, (int)(x / 0.5));
    const double t = x / 0.5 - k;
    return (1 - t) * knots[k] + t * knots[k + 1];
  };
  std::vector<tagSample1D> samples;
  for (int j = 0; j <= 40; ++j) samples.push_back({j * 0.05, f(j * 0.05)});
  CPieceWiseLinearMatch m(4);
  ASSERT_TRUE(m.Match(samples.data(), (int)samples.size()));
  EXPECT_EQ(m.fStartX, 0.0);
  EXPECT_DOUBLE_EQ(m.fStepX, 0.5);
  for (int k = 0; k <= 4; ++k) EXPECT_NEAR(m.pKnotY[k], knots[k], 1e-9) << k;
  EXPECT_EQ(m.GetY(0.0), m.pKnotY[0]);
  EXPECT_DOUBLE_EQ(m.GetY(0.5), m.pKnotY[1]);
  EXPECT_EQ(m.GetY(-3.0), m.pKnotY[0]);
  EXPECT_EQ(m.GetY(9.0), m.pKnotY[4]);
  EXPECT_NEAR(m.GetY(1.2), f(1.2), 1e-9);
}

// Refusals leave the knots as they were; a last sample that accumulated
// right ends leave past the last segment still lands in it.
TEST(PieceWiseLinear, RefusalsAndTheLastSegment) {
  tagSample1D one[2] = {{1, 1}, {2, 2}};
  CPieceWiseLinearMatch none;
  EXPECT_FALSE(none.Match(one, 2));
  CPieceWiseLinearMatch m(3);
  tagSample1D flat[3] = {{1, 1}, {1, 2}, {1, 3}};
  EXPECT_FALSE(m.Match(flat, 3));
  EXPECT_FALSE(m.Match(one, 0));
  for (int k = 0; k <= 3; ++k) EXPECT_EQ(m.pKnotY[k], 0.0);
  // Ten segments of 0.1: the summed right ends fall short of 1.0.
  CPieceWiseLinearMatch fine(10);
  std::vector<tagSample1D> line;
  for (int j = 0; j <= 100; ++j) line.push_back({j * 0.01, 3 * (j * 0.01)});
  ASSERT_TRUE(fine.Match(line.data(), (int)line.size()));
  for (int k = 0; k <= 10; ++k) EXPECT_NEAR(fine.pKnotY[k], 0.3 * k, 1e-6) << k;
}

#if defined(NIGHTFUSE_BUILD)

class CurveFile : public testing::Test {
 protected:
  char* Write(const std::string& text) {
    char* path = dir_.File("curve" + std::to_string(n_++) + ".txt");
    FILE* f = fopen(path, "w");
    fputs(text.c_str(), f);
    fclose(f);
    return path;
  }
  TempDir dir_;
  int n_ = 0;
};

TEST_F(CurveFile, NoPointsGiveTheIdentity) {
  CYUVCurveFilter c;
  for (int i = 0; i < 256; ++i) c.nCurveLUT[i] = -1;
  ASSERT_TRUE(c.LoadLUTFile(Write("Point=0\n")));
  const struct {
    int level, value;
  } cases[] = {{0, 0}, {1, 16}, {64, 1028}, {128, 2056}, {255, 4095}};
  for (const auto& k : cases) EXPECT_EQ(c.nCurveLUT[k.level], k.value) << k.level;
}

// Points on a known curve: the fitted polynomial goes through them.
TEST_F(CurveFile, FittedCurvePassesThroughItsPoints) {
  CYUVCurveFilter c;
  // y = x^2 lies in the model's family for N = 1 (a1 = 0, last term x^2).
  ASSERT_TRUE(c.LoadLUTFile(Write("Point=1\n0.5\t0.25\n")));
  for (int i : {0, 51, 128, 200, 255}) {
    const double x = i / 255.0;
    EXPECT_NEAR(c.nCurveLUT[i], x * x * 4095 + 0.5, 1.0) << i;
  }
  ASSERT_TRUE(c.LoadLUTFile(Write("Point=3\n0.2\t0.3\n0.5\t0.6\n0.8\t0.85\n")));
  for (auto p : {std::pair<int, double>{51, 0.3}, {128, 0.6}, {204, 0.85}})
    EXPECT_NEAR(c.nCurveLUT[p.first], p.second * 4095, 24.0) << p.first;
}

TEST_F(CurveFile, RejectedFilesLeaveTheTable) {
  CYUVCurveFilter c;
  ASSERT_TRUE(c.LoadLUTFile(Write("Point=1\n0.5\t0.25\n")));
  int before[256];
  std::copy(c.nCurveLUT, c.nCurveLUT + 256, before);
  const char* bad[] = {
      "",
      "Points=2\n0.1\t0.2\n0.3\t0.4\n",
      "Point=x\n",
      "Point=-1\n",
      "Point=65\n",
      "Point=1000000000\n",
      "Point=3\n0.1\t0.2\n0.3\t0.4\n",
      "Point=2\n0.1\t0.2\nabc\t0.4\n",
      "Point=1\nnan\t0.5\n",
  };
  for (const char* text : bad) {
    EXPECT_FALSE(c.LoadLUTFile(Write(text))) << text;
    EXPECT_TRUE(std::equal(before, before + 256, c.nCurveLUT)) << text;
  }
  EXPECT_FALSE(c.LoadLUTFile(dir_.File("missing.txt")));
  EXPECT_TRUE(std::equal(before, before + 256, c.nCurveLUT));
  // Not regular files: a directory, and a FIFO that must not hang the read.
  for (char* p : dir_.NotRegularFiles()) {
    EXPECT_FALSE(c.LoadLUTFile(p)) << p;
    EXPECT_TRUE(std::equal(before, before + 256, c.nCurveLUT));
  }
}

TEST(YUVCurve, ProcessImageBlendsWithCarry) {
  CYUVCurveFilter c;
  CYUV420Image img;
  ASSERT_TRUE(img.Create(6, 4));
  fixtures::Rng rng(3);
  std::vector<unsigned char> y(24), uv(12);
  for (auto& v : y) v = (unsigned char)rng.Int(0, 255);
  for (auto& v : uv) v = (unsigned char)rng.Int(0, 255);
  auto load = [&] {
    std::copy(y.begin(), y.end(), img.m_pY);
    std::copy(uv.begin(), uv.end(), img.m_pUV);
  };
  auto luma = [&] { return std::vector<unsigned char>(img.m_pY, img.m_pY + 24); };
  // Table 16 i: the curve is the identity, at any strength.
  for (int a : {0, 64, 128}) {
    load();
    ASSERT_TRUE(c.ProcessImage(&img, a));
    EXPECT_EQ(luma(), y) << a;
    EXPECT_EQ(std::vector<unsigned char>(img.m_pUV, img.m_pUV + 12), uv);
  }
  // Half-level table values alternate through the carry, row to row too.
  for (int i = 0; i < 256; ++i) c.nCurveLUT[i] = 16 * (i / 2) + 8;
  std::fill(y.begin(), y.end(), 100);
  load();
  ASSERT_TRUE(c.ProcessImage(&img, 128));
  for (int i = 0; i < 24; ++i) EXPECT_EQ(img.m_pY[i], i % 2 ? 51 : 50) << i;
  // The top of the table is level 255; below 0 it is level 0.
  for (int i = 0; i < 256; ++i) c.nCurveLUT[i] = i < 128 ? -40 : 4095;
  std::fill(y.begin(), y.begin() + 12, 10);
  std::fill(y.begin() + 12, y.end(), 200);
  load();
  ASSERT_TRUE(c.ProcessImage(&img, 128));
  for (int i = 0; i < 24; ++i) EXPECT_EQ(img.m_pY[i], i < 12 ? 0 : 255) << i;
}

#endif

}  // namespace
