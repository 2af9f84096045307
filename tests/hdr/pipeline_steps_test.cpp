// The render's own steps around its stages: the exposure conversion, the
// last expansion and the detail addition, against values worked out here.
#include <gtest/gtest.h>

#include <omp.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <vector>

#include "fixtures/scene.h"
#include "hdr/fusion/hdr_flow.h"
#include "hdr/pipeline/pipeline_steps.h"
#include "platform/omp/omp_team.h"
#include "tests/memory/pool_environment.h"

namespace {

const testing::Environment* const kPool = fuse_test::UsePool(64ul << 20);

std::vector<int> Teams() { return {1, 2, 3, omp_get_num_procs()}; }

// B, G, R of a Y, Cb, Cr pixel before the conversion's rounding.
void ExactBGR(double y, double cb, double cr, double bgr[3]) {
  const double u = cb - 128, v = cr - 128;
  bgr[0] = (256 * y + 454 * u) / 256;
  bgr[1] = (256 * y - 88 * u - 183 * v) / 256;
  bgr[2] = (256 * y + 359 * v) / 256;
}

// Exposures whose luma is a one-pixel checkerboard of lo and hi (hi where
// x + y is even) and whose chroma is one Cb, Cr pair. The six-tap reduction
// weighs the two colours of a checkerboard alike (1 + 10 + 5 = 5 + 10 + 1),
// so away from the borders the reduced luma is (lo + hi) / 2 and its
// expansion the same: the detail is +-(hi - lo) / 2, positive on hi.
struct Checkerboard {
  int lo, hi, cb, cr;
};

TEST(HdrSteps, ConvertExposuresGivesHalfSizeColourAndFullSizeDetail) {
  const int w = 64, h = 48;
  // No colour of these clips, so each is the exact value within the
  // conversion's carried rounding; each exposure's detail has its own size.
  const Checkerboard e[3] = {{40, 60, 170, 100}, {100, 140, 100, 150}, {180, 230, 128, 60}};
  for (int team : Teams()) {
    SCOPED_TRACE(team);
    fuse::ScopedTeamSize scoped(team);
    CYUV420Image exposures[3];
    for (int i = 0; i < 3; ++i) {
      ASSERT_TRUE(exposures[i].Create(w, h));
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
          exposures[i].m_pY[y * w + x] = (unsigned char)((x + y) % 2 == 0 ? e[i].hi : e[i].lo);
      for (int k = 0; k < w * h / 2; k += 2) {
        exposures[i].m_pUV[k] = (unsigned char)e[i].cb;
        exposures[i].m_pUV[k + 1] = (unsigned char)e[i].cr;
      }
    }
    CMultiExposureHDRProcessFlowOpt flow;
    CBGRImage half[3];
    CMultiChannelImage details[3];
    std::atomic<int> ready[3];
    for (auto& r : ready) r = 0;
    ASSERT_TRUE(fuse::ConvertExposures(&flow, exposures, 3, half, details, ready));
    for (int i = 0; i < 3; ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(ready[i].load(), 1);
      ASSERT_EQ(half[i].m_nWidth, w / 2);
      ASSERT_EQ(half[i].m_nHeight, h / 2);
      ASSERT_EQ(details[i].m_nWidth, w);
      ASSERT_EQ(details[i].m_nHeight, h);
      ASSERT_EQ(details[i].m_nChannels, 1);
      double want[3];
      ExactBGR((e[i].lo + e[i].hi) / 2, e[i].cb, e[i].cr, want);
      // The reduction's border rows and columns are not the mean; the
      // conversion carries its rounding from pixel to pixel (less than 1).
      for (int y = 3; y < h / 2 - 3; ++y)
        for (int x = 3; x < w / 2 - 3; ++x)
          for (int c = 0; c < 3; ++c)
            ASSERT_LT(std::fabs(half[i].m_pData[(y * (w / 2) + x) * 3 + c] - want[c]), 1.0)
                << x << "," << y << " channel " << c;
      const int d = (e[i].hi - e[i].lo) / 2;
      for (int y = 10; y < h - 10; ++y)
        for (int x = 10; x < w - 10; ++x)
          ASSERT_EQ(details[i].m_pData[y * w + x], (x + y) % 2 == 0 ? d : -d) << x << "," << y;
    }
  }
}

// The last expansion: the chroma plane takes the frame's Cb, Cr pairs in
// that order, and a lone bright luma sample spreads by the kernel the key
// picks: the five-tap kernel has one centre tap (one brightest output
// sample), the six-tap kernel two equal ones on each axis (four).
TEST(HdrSteps, ExpandResultKeepsChromaOrderAndUsesTheChosenKernel) {
  const int w = 16, h = 12;
  CBGRImage frame;
  ASSERT_TRUE(frame.Create(w, h));
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      unsigned char* p = frame.m_pData + (y * w + x) * 3;
      p[0] = (x == 7 && y == 5) ? 240 : 40;
      p[1] = (unsigned char)(100 + x);  // Cb
      p[2] = (unsigned char)(200 - y);  // Cr
    }
  CMultiExposureHDRProcessFlowOpt flow;
  for (int pyramidFilter : {1, 0}) {
    SCOPED_TRACE(pyramidFilter);
    CYUV420Image up;
    ASSERT_TRUE(fuse::ExpandResult(&flow, &frame, pyramidFilter != 0, false, &up));
    ASSERT_EQ(up.m_nWidth, 2 * w);
    ASSERT_EQ(up.m_nHeight, 2 * h);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        EXPECT_EQ(up.m_pUV[y * 2 * w + 2 * x], 100 + x);
        EXPECT_EQ(up.m_pUV[y * 2 * w + 2 * x + 1], 200 - y);
      }
    const unsigned char top = *std::max_element(up.m_pY, up.m_pY + 4 * w * h);
    EXPECT_GT(top, 40);
    EXPECT_EQ(std::count(up.m_pY, up.m_pY + 4 * w * h, top), pyramidFilter ? 1 : 4);
    // Far from the bright sample the luma stays at the background.
    EXPECT_EQ(up.m_pY[0], 40);
    EXPECT_EQ(up.m_pY[4 * w * h - 1], 40);
  }
}

// result Y = clamp(upscaled Y + detail, 0, 255) over the detail's size; the
// result's chroma plane is not touched.
TEST(HdrSteps, AddDetailAddsTheSignedDetailClamped) {
  const int w = 18, h = 37;
  CYUV420Image up;
  ASSERT_TRUE(up.Create(w, h + 1));  // 18 x 38: one luma row more than the detail
  CMultiChannelImage detail;
  ASSERT_TRUE(detail.SetSize(w, h, 1));
  fixtures::Rng rng(7);
  for (int i = 0; i < w * (h + 1); ++i) up.m_pY[i] = (unsigned char)rng.Int(0, 255);
  for (int i = 0; i < w * h; ++i) detail.m_pData[i] = (short)rng.Int(-300, 300);
  // Edge cases at the start: both clamps, zero, and the largest sums inside.
  const int ups[] = {250, 5, 128, 0, 255, 200};
  const int ds[] = {10, -10, 0, 255, -255, 55};
  for (int i = 0; i < 6; ++i) {
    up.m_pY[i] = (unsigned char)ups[i];
    detail.m_pData[i] = (short)ds[i];
  }
  for (int team : Teams()) {
    SCOPED_TRACE(team);
    fuse::ScopedTeamSize scoped(team);
    CYUV420Image result;
    ASSERT_TRUE(result.Create(w, h + 1));
    std::fill(result.m_pBuffer, result.m_pBuffer + w * (h + 1) * 3 / 2, 0x5A);
    fuse::AddDetail(&up, &detail, &result);
    for (int y = 0; y < h + 1; ++y)
      for (int x = 0; x < w; ++x) {
        const int i = y * w + x;
        const int want = y < h ? std::min(255, std::max(0, up.m_pY[i] + detail.m_pData[i])) : 0x5A;
        ASSERT_EQ(result.m_pY[i], want) << x << "," << y;
      }
    EXPECT_EQ(result.m_pY[0], 255);
    EXPECT_EQ(result.m_pY[1], 0);
    for (int i = 0; i < w * (h + 1) / 2; ++i) ASSERT_EQ(result.m_pUV[i], 0x5A);
  }
}

// The floor under the fused picture: per pixel and colour the least value of
// the exposures holding a weight there; a low pass, or low pass + band, below
// it is bent to F * F / (2F - v); values at or above it stay.
TEST(HdrSteps, FloorFusedBendsWhatSinksBelowTheExposuresWithAWeight) {
  struct Px {
    int e0[3], e1[3];  // the two exposures' B, G, R
    int w0, w1;        // their weights
    int low[3], band[3];
    int wantLow[3], wantBand[3];
  };
  const Px px[] = {
      // F = 20 from exposure 1 alone (exposure 0 has no weight): -10 -> 400 / 50 = 8;
      // low 30 with band -40 (sum -10) keeps its low pass, the band takes 8 - 30;
      // 25 - 3 = 22 is above F and stays.
      {{5, 5, 5}, {20, 20, 20}, 0, 128, {-10, 30, 25}, {0, -40, -3}, {8, 30, 25}, {0, -22, -3}},
      // Per colour: F = 7, 40, 255 (the lesser of two weighted exposures):
      // 0 -> 49 / 14 = 3.5 rounds to 4 (low 0 -> 4, sum 0 -> 4);
      // 39 + 0 -> 1600 / 41 = 39.02 -> 39; under two exposures at 255 the low
      // pass 100 -> 65025 / 410 = 158.6 -> 159 and the sum -300 -> 65025 / 810 =
      // 80.3 -> 80, so the band becomes 80 - 159.
      {{7, 40, 255}, {9, 41, 255}, 64, 64, {0, 39, 100}, {0, 0, -400}, {4, 39, 159}, {0, 0, -79}},
      // F = 0: nothing below 0 is left.
      {{0, 0, 0}, {3, 3, 3}, 100, 28, {-5, 0, 4}, {0, -6, -9}, {0, 0, 4}, {0, 0, -4}},
      // No exposure holds a weight: untouched.
      {{50, 50, 50}, {60, 60, 60}, 0, 0, {-5, -7, 9}, {-1, 2, -30}, {-5, -7, 9}, {-1, 2, -30}},
  };
  const int w = 4, h = 3;  // every row the same
  for (int team : Teams()) {
    SCOPED_TRACE(team);
    fuse::ScopedTeamSize scoped(team);
    CBGRImage e[2];
    ASSERT_TRUE(e[0].Create(w, h) && e[1].Create(w, h));
    CMultiChannelImage fused;
    ASSERT_TRUE(fused.SetSize(w, h, 6));
    std::vector<unsigned char> weights(size_t(w) * h * 2);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        const Px& p = px[x];
        const size_t i = size_t(y) * w + x;
        for (int c = 0; c < 3; ++c) {
          e[0].m_pData[3 * i + c] = (unsigned char)p.e0[c];
          e[1].m_pData[3 * i + c] = (unsigned char)p.e1[c];
          fused.m_pData[6 * i + c] = (short)p.low[c];
          fused.m_pData[6 * i + 3 + c] = (short)p.band[c];
        }
        weights[2 * i] = (unsigned char)p.w0;
        weights[2 * i + 1] = (unsigned char)p.w1;
      }
    fuse::FloorFused(&fused, e, weights.data(), w, h, 2);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x)
        for (int c = 0; c < 3; ++c) {
          const size_t i = size_t(y) * w + x;
          EXPECT_EQ(fused.m_pData[6 * i + c], px[x].wantLow[c]) << x << "," << y << " colour " << c;
          EXPECT_EQ(fused.m_pData[6 * i + 3 + c], px[x].wantBand[c]) << x << "," << y << " colour " << c;
        }
  }
}

// The reference's own detail where it stands above its noise: its share a
// grows from 0 at a window mean |detail| of 2 to all of it at 4 (7 x 7
// windows clipped at the borders), from 0 where the window's |fused| sum
// is as large as its own to all of it where its own is 1.5 times the
// fused one's, times (128 - gate) / 128
// with the gate read at half size; fused + (reference - fused) a / 128 is
// rounded to the nearest, halves away from zero.
TEST(HdrSteps, TakeReferenceDetailWhereItStandsAboveItsNoiseAndTheExposuresAgree) {
  const int w = 23, h = 19;
  // Brute force: the window's sum and pixel count by plain loops.
  auto expectIn = [](int w, int h, const std::vector<short>& ref, const std::vector<short>& fused,
                     const std::vector<int>& gate, int x, int y) {
    int sum = 0, fsum = 0, count = 0;
    for (int j = std::max(0, y - 3); j <= std::min(h - 1, y + 3); ++j)
      for (int i = std::max(0, x - 3); i <= std::min(w - 1, x + 3); ++i, ++count) {
        sum += std::abs(ref[size_t(j) * w + i]);
        fsum += std::abs(fused[size_t(j) * w + i]);
      }
    double a = std::min(128.0, std::max(0.0, std::floor(128.0 * (sum - 2 * count) / (2 * count))));
    if (sum <= fsum) a = 0;
    if (2 * sum < 3 * fsum) a = std::floor(a * (sum - fsum) / (0.5 * fsum));
    if (!gate.empty()) a = std::floor(a * (128 - gate[size_t(y / 2) * ((w + 1) / 2) + x / 2]) / 128);
    const double f = fused[size_t(y) * w + x], d = (ref[size_t(y) * w + x] - f) * a / 128;
    return int(f + (d >= 0 ? std::floor(d + 0.5) : -std::floor(-d + 0.5)));
  };
  auto expect = [&](const std::vector<short>& ref, const std::vector<short>& fused, const std::vector<int>& gate,
                    int x, int y) { return expectIn(w, h, ref, fused, gate, x, y); };
  struct Case {
    const char* name;
    std::vector<short> ref, fused;
    std::vector<int> gate;  // (w + 1) / 2 x (h + 1) / 2, or none
  };
  fixtures::Rng rng(11);
  std::vector<Case> cases(8);
  cases[0].name = "noise of 1: fused kept";
  cases[1].name = "mean 4: the reference's";
  cases[2].name = "mean 3: half way";
  cases[3].name = "a textured right half beside a flat left";
  cases[4].name = "mean 4, the gate full: fused kept";
  cases[5].name = "mean 4, a gate of 0 .. 128 across the columns";
  cases[6].name = "mean 4 beside a fused detail of 6: fused kept";
  cases[7].name = "9 beside a fused detail of 8: part way";
  const int gw = (w + 1) / 2, gh = (h + 1) / 2;
  for (Case& c : cases) {
    c.ref.resize(size_t(w) * h);
    c.fused.resize(size_t(w) * h);
    for (short& v : c.fused) v = short(rng.Int(-1, 1));
  }
  for (int i = 0; i < w * h; ++i) {
    const int sign = rng.Int(0, 1) ? 1 : -1;
    cases[0].ref[i] = short(sign);
    cases[1].ref[i] = cases[4].ref[i] = cases[5].ref[i] = short(4 * sign);
    cases[2].ref[i] = short(3 * sign);
    cases[3].ref[i] = short(i % w < w / 2 ? sign : rng.Int(-12, 12));
    cases[6].ref[i] = short(4 * sign);
    cases[6].fused[i] = short(rng.Int(0, 1) ? 6 : -6);
    cases[7].ref[i] = short(rng.Int(0, 1) ? 9 : -9);
    cases[7].fused[i] = short(rng.Int(0, 1) ? 8 : -8);
  }
  // 9 against 8 in every window (16 pixels at the corner): the share
  // (144 - 128) / (192 - 128) = 1/4, a = 32; 8 -> -9 gives
  // 8 - 17 * 32 / 128 = 3.75, rounded to 4.
  cases[7].fused[0] = 8;
  cases[7].ref[0] = -9;
  cases[4].gate.assign(size_t(gw) * gh, 128);
  for (int y = 0; y < gh; ++y)
    for (int x = 0; x < gw; ++x) cases[5].gate.push_back(std::min(128, 13 * x));
  // Hand-worked pixels of the half-way case (a = 64 everywhere, the mean
  // being 3 in every window): 0 -> 3 gives 1.5, rounded to 2; -5 -> 3 gives
  // -1; 5 -> -3 gives 1; 0 -> -3 gives -1.5, rounded to -2.
  const int hand[][3] = {{0, 3, 2}, {-5, 3, -1}, {5, -3, 1}, {0, -3, -2}};
  for (int k = 0; k < 4; ++k) {
    cases[2].fused[k] = short(hand[k][0]);
    cases[2].ref[k] = short(hand[k][1]);
  }
  // With a gate of 65 (column 5, x = 10): a = 128 * 63 / 128 = 63; 10 -> -4
  // gives 10 - 14 * 63 / 128 = 3.11, rounded to 3.
  cases[5].fused[10] = 10;
  cases[5].ref[10] = -4;
  for (int team : Teams()) {
    SCOPED_TRACE(team);
    fuse::ScopedTeamSize scoped(team);
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      CMultiChannelImage fused, ref;
      ASSERT_TRUE(fused.SetSize(w, h, 1) && ref.SetSize(w, h, 1));
      std::copy(c.fused.begin(), c.fused.end(), fused.m_pData);
      std::copy(c.ref.begin(), c.ref.end(), ref.m_pData);
      CGrayImage gate;
      if (!c.gate.empty()) {
        ASSERT_TRUE(gate.Create(gw, gh));
        std::copy(c.gate.begin(), c.gate.end(), gate.m_pData);
      }
      fuse::TakeReferenceDetail(&fused, &ref, c.gate.empty() ? nullptr : &gate);
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
          const size_t i = size_t(y) * w + x;
          const int want = c.name == cases[0].name || c.name == cases[4].name || c.name == cases[6].name
                               ? c.fused[i]
                           : c.name == cases[1].name                          ? c.ref[i]
                                                                              : expect(c.ref, c.fused, c.gate, x, y);
          ASSERT_EQ(fused.m_pData[i], want) << x << "," << y;
        }
      if (c.name == cases[2].name) {
        for (int k = 0; k < 4; ++k) EXPECT_EQ(fused.m_pData[k], hand[k][2]) << k;
      }
      if (c.name == cases[5].name) {
        EXPECT_EQ(fused.m_pData[10], 3);
      }
      if (c.name == cases[7].name) {
        EXPECT_EQ(fused.m_pData[0], 4);
      }
    }
  }
  // Frames narrower or lower than the window (a window clipped at both
  // ends) and frames just wider: textured detail beside fused detail of
  // every strength, against the brute force.
  const int sizes[][2] = {{1, 1}, {2, 9}, {5, 4}, {7, 3}, {8, 1}, {9, 8}, {15, 2}};
  for (int team : Teams()) {
    SCOPED_TRACE(team);
    fuse::ScopedTeamSize scoped(team);
    for (const auto& size : sizes) {
      const int sw = size[0], sh = size[1];
      SCOPED_TRACE(std::to_string(sw) + "x" + std::to_string(sh));
      std::vector<short> r(size_t(sw) * sh), f(size_t(sw) * sh);
      for (size_t i = 0; i < r.size(); ++i) {
        r[i] = short(rng.Int(-12, 12));
        f[i] = short(rng.Int(-6, 6));
      }
      CMultiChannelImage fused, ref;
      ASSERT_TRUE(fused.SetSize(sw, sh, 1) && ref.SetSize(sw, sh, 1));
      std::copy(f.begin(), f.end(), fused.m_pData);
      std::copy(r.begin(), r.end(), ref.m_pData);
      fuse::TakeReferenceDetail(&fused, &ref, nullptr);
      for (int y = 0; y < sh; ++y)
        for (int x = 0; x < sw; ++x)
          ASSERT_EQ(fused.m_pData[size_t(y) * sw + x], expectIn(sw, sh, r, f, {}, x, y)) << x << "," << y;
    }
  }
  // Images of another size: nothing changes.
  CMultiChannelImage fused, ref;
  ASSERT_TRUE(fused.SetSize(w, h, 1) && ref.SetSize(w + 2, h, 1));
  for (int i = 0; i < w * h; ++i) fused.m_pData[i] = short(i % 7);
  for (int i = 0; i < (w + 2) * h; ++i) ref.m_pData[i] = 50;
  fuse::TakeReferenceDetail(&fused, &ref, nullptr);
  for (int i = 0; i < w * h; ++i) ASSERT_EQ(fused.m_pData[i], i % 7);
}

// Where the exposures disagree beyond their noise. A straight curve and
// ratios of 2 make the prediction plain: the dark exposure predicts twice
// its value, the bright one half of its value. Grey pixels, so the luma is
// the value.
TEST(HdrSteps, DisagreementGateFindsWhereAnExposureShowsSomethingElse) {
  constexpr int kW = 40, kH = 40, kN = 3;
  CMultiExposureHDRProcessFlowOpt f;
  for (int i = 0; i < CMultiExposureHDRProcessFlow::kCurvePoints; ++i)
    f.m_nGammaLevelList[i] = f.m_nLinearLevelList[i] = (255 * i + 16) / 33;
  f.nRatio[0] = f.nRatio[1] = 32;
  enum What { kAgree, kMoved, kSmall, kClipped, kLine };
  struct Case {
    const char* name;
    What what;
    int weights[kN];
  };
  const Case cases[] = {
      {"all agree", kAgree, {0, 64, 64}},
      {"a square moved in the bright exposure", kMoved, {0, 64, 64}},
      {"the moved square with no weight on the bright exposure", kMoved, {0, 128, 0}},
      {"the bright exposure 2 levels off (below 3)", kSmall, {0, 64, 64}},
      {"the bright exposure clipped over the square", kClipped, {0, 64, 64}},
      {"a line of one pixel apart", kLine, {0, 64, 64}},
  };
  for (int team : Teams()) {
    SCOPED_TRACE(team);
    fuse::ScopedTeamSize scoped(team);
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      CBGRImage e[kN];
      const int level[kN] = {50, 100, 200};
      for (int k = 0; k < kN; ++k) {
        ASSERT_TRUE(e[k].Create(kW, kH));
        std::fill(e[k].m_pData, e[k].m_pData + kW * kH * 3, (unsigned char)level[k]);
      }
      // The square: x and y 13 .. 26; the line: x = 35.
      for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) {
          const bool square = x >= 13 && x <= 26 && y >= 13 && y <= 26;
          int v = 200;
          if (c.what == kMoved && square) v = 100;  // predicts 50 for the reference's 100
          if (c.what == kSmall && square) v = 204;  // predicts 102
          if (c.what == kClipped && square) v = 255;
          if (c.what == kLine && x == 35) v = 100;
          std::fill(e[2].m_pData + (size_t(y) * kW + x) * 3, e[2].m_pData + (size_t(y) * kW + x) * 3 + 3,
                    (unsigned char)v);
        }
      CImageDataArray<unsigned char> weights;
      ASSERT_TRUE(weights.SetSize(kW, kH, kN));
      for (int i = 0; i < kW * kH; ++i)
        for (int k = 0; k < kN; ++k) weights.m_pData[i * kN + k] = (unsigned char)c.weights[k];
      CGrayImage gate;
      ASSERT_TRUE(fuse::DisagreementGate(&f, e, weights, kN, 1, &gate));
      ASSERT_EQ(gate.m_nWidth, kW);
      ASSERT_EQ(gate.m_nHeight, kH);
      auto at = [&](int x, int y) { return int(gate.m_pData[size_t(y) * kW + x]); };
      if (c.what != kMoved || c.weights[2] == 0) {
        for (int i = 0; i < kW * kH; ++i) ASSERT_EQ(gate.m_pData[i], 0) << i;
        continue;
      }
      // Inside the square every window disagrees wholly. Before the spread
      // the gate starts one pixel inside its edge: at x = 14 the window
      // holds 6 of 9 columns of the square (666/1000 of its pixels where
      // all 9 rows are in it, y 17 .. 22), (666 - 600) * 128 / 250 = 33; at
      // x = 13, 5 of 9 (555) gives 0. The spread by 9 x 9 and then 7 x 7
      // takes that 7 pixels out: 33 at x = 7, nothing at x = 6.
      EXPECT_EQ(at(20, 20), 128);
      EXPECT_EQ(at(7, 20), 33);
      EXPECT_EQ(at(6, 20), 0);
      EXPECT_EQ(at(20, 6), 0);
      EXPECT_EQ(at(32, 20), 33);  // x = 25 mirrors x = 14
      EXPECT_EQ(at(33, 20), 0);
    }
  }
  // One exposure: nothing to compare, the gate stays empty.
  CBGRImage one[1];
  ASSERT_TRUE(one[0].Create(8, 8));
  CImageDataArray<unsigned char> w1;
  ASSERT_TRUE(w1.SetSize(8, 8, 1));
  std::fill(w1.m_pData, w1.m_pData + 64, (unsigned char)128);
  CGrayImage gate;
  ASSERT_TRUE(fuse::DisagreementGate(&f, one, w1, 1, 0, &gate));
  EXPECT_EQ(gate.m_pData == nullptr || gate.m_nWidth == 0, true);
}

}  // namespace

// The re-linearisation after the ghost embedding reaches only the ghost
// regions: where the embedding moved the weights, or where it wrote a region
// whose weights were the reference's already (cover); untouched elsewhere,
// the re-linearised values inside a region given wholly to the reference,
// and values between the two over the band the expansion gives its edge.
TEST(HdrSteps, RelinearizationReachesOnlyTheGhostRegions) {
  constexpr int kW = 64, kH = 64, kN = 3;
  // Flat exposures whose linear levels disagree with the ratios (2x) and
  // share the weights: the re-linearisation rewrites every pixel it
  // reaches.
  const int level[kN] = {40, 100, 170};
  enum Mode { kNothing, kMoved, kCovered };
  for (const Mode mode : {kNothing, kMoved, kCovered}) {
    SCOPED_TRACE(mode);
    const bool moved = mode != kNothing;
    CMultiExposureHDRProcessFlowOpt f;
    f.m_nExposureNum = kN;
    f.m_nReferenceExposure = 1;
    CBGRImage e[kN], own[kN], full[kN];
    for (int k = 0; k < kN; ++k) {
      ASSERT_TRUE(e[k].Create(kW, kH));
      std::fill(e[k].m_pData, e[k].m_pData + kW * kH * 3, (unsigned char)level[k]);
      ASSERT_TRUE(own[k].Copy(&e[k]));
      ASSERT_TRUE(full[k].Copy(&e[k]));
    }
    CImageDataArray<unsigned char> pyramid[16], before[16];
    ASSERT_TRUE(f.BuildWeight(e, pyramid, kN, 1));
    const int levels = f.m_nWeightLevels, s = f.nStartDeghostLevel;
    ASSERT_GT(levels, s);
    for (int l = 0; l < levels; ++l) ASSERT_TRUE(fuse::CopyLevel(&pyramid[l], &before[l]));
    // The region: start-level pixels (4..5, 4..5), level 0 pixels 32..47,
    // given wholly to the reference.
    CImageDataArray<unsigned char>& ws = pyramid[s];
    ASSERT_EQ(ws.m_nWidth, kW >> s);
    // Moved: the weights there given to the reference. Covered: the
    // embedding's cover of the region, the weights left as they were; what
    // a pixel reached wholly becomes is then the rewrite with the level-0
    // weights as they are.
    if (mode == kMoved)
      for (int y = 4; y < 6; ++y)
        for (int x = 4; x < 6; ++x)
          for (int c = 0; c < kN; ++c) ws.m_pData[(size_t(y) * ws.m_nWidth + x) * kN + c] = c == 1 ? 128 : 0;
    if (mode == kCovered) {
      ASSERT_TRUE(f.m_GhostCover.Create(ws.m_nWidth, ws.m_nHeight));
      std::memset(f.m_GhostCover.m_pData, 0, size_t(ws.m_nWidth) * ws.m_nHeight);
      for (int y = 4; y < 6; ++y)
        for (int x = 4; x < 6; ++x) f.m_GhostCover.m_pData[y * ws.m_nWidth + x] = 128;
    }
    f.InverseImage(pyramid, full, f.nRatio, kN);  // what a pixel reached wholly becomes
    // Edge gains of 160 (1.25x) on every level, as if the embedding had
    // written them everywhere.
    CMultiChannelImage coef[16];
    for (int l = 0; l < levels; ++l) {
      ASSERT_TRUE(coef[l].SetSize(pyramid[l].m_nWidth, pyramid[l].m_nHeight, kN));
      std::fill(coef[l].m_pData, coef[l].m_pData + size_t(coef[l].m_nWidth) * coef[l].m_nHeight * kN, short(160));
    }
    testing::internal::CaptureStdout();
    ASSERT_TRUE(fuse::RelinearizeGhostRegions(&f, before, pyramid, coef, levels, e, kN, 1));
    const std::string out = testing::internal::GetCapturedStdout();
    // The weights are rebuilt only when the exposures changed.
    EXPECT_EQ(out.find("Build Weight Pyramid") != std::string::npos, moved);
    for (int k = 0; k < kN; ++k) {
      auto at = [&](const CBGRImage& i, int x, int y) { return int(i.m_pData[(size_t(y) * kW + x) * 3 + 1]); };
      ASSERT_NE(at(full[k], 40, 40), level[k]) << k;  // the fixture reaches its aim
      // Far from the region: the exposure as it was.
      EXPECT_EQ(at(e[k], 2, 2), level[k]) << k;
      EXPECT_EQ(at(e[k], 60, 60), level[k]) << k;
      if (!moved) {
        EXPECT_EQ(std::vector<unsigned char>(e[k].m_pData, e[k].m_pData + kW * kH * 3),
                  std::vector<unsigned char>(own[k].m_pData, own[k].m_pData + kW * kH * 3));
        continue;
      }
      // The region's middle takes the re-linearised values; its edge lies
      // between them and the exposure's own, moving toward the region.
      EXPECT_EQ(at(e[k], 39, 40), at(full[k], 39, 40)) << k;
      const int lo = std::min(level[k], at(full[k], 24, 40)), hi = std::max(level[k], at(full[k], 24, 40));
      int previous = level[k], between = 0;
      for (int x = 16; x <= 39; ++x) {
        const int v = at(e[k], x, 40);
        EXPECT_GE(v, lo) << k << " " << x;
        EXPECT_LE(v, hi) << k << " " << x;
        const bool toward = at(full[k], x, 40) > level[k] ? v >= previous : v <= previous;
        EXPECT_TRUE(toward) << k << " " << x;
        between += v != level[k] && v != at(full[k], x, 40);
        previous = v;
      }
      EXPECT_GE(between, 2) << k << ": the edge is blended, not switched";
    }
    // The gains: untouched where nothing was re-linearised, back to 128
    // where everything was, and between the two over the edge.
    auto gain = [&](int l, int x, int y, int k) {
      return int(coef[l].m_pData[(size_t(y) * coef[l].m_nWidth + x) * kN + k]);
    };
    for (int k = 0; k < kN; ++k) {
      EXPECT_EQ(gain(0, 2, 2, k), 160) << k;
      EXPECT_EQ(gain(0, 60, 60, k), 160) << k;
      EXPECT_EQ(gain(s, 0, 0, k), 160) << k;
      if (!moved) {
        EXPECT_EQ(gain(0, 40, 40, k), 160) << k;
        EXPECT_EQ(gain(s, 4, 4, k), 160) << k;
        continue;
      }
      EXPECT_EQ(gain(0, 39, 40, k), 128) << k;
      EXPECT_EQ(gain(s, 4, 4, k), 128) << k;  // its middle, level-0 pixel 36, fully reached
      int previous = 160, between = 0;
      for (int x = 16; x <= 39; ++x) {
        const int g = gain(0, x, 40, k);
        EXPECT_LE(g, previous) << k << " " << x;
        EXPECT_GE(g, 128) << k << " " << x;
        between += g != 160 && g != 128;
        previous = g;
      }
      EXPECT_GE(between, 2) << k;
    }
  }
}
