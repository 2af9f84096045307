// The serial 2-D denoise of the base filter: the 5x5 YUVH denoise into a
// full-resolution frame and the luma denoise of a frame, against references
// that mirror rows and columns explicitly.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <random>
#include <tuple>
#include <vector>

#include "denoise/nlm/nlm_filter.h"
#include "tests/denoise/nlm_test_util.h"
#include "fixtures/noisy_levels.h"
#include "tests/memory/pool_environment.h"

namespace {

// Set up during static initialisation, before any test runs. The 64 MB size matters to the last
// test, which needs a pool smaller than its distance buffer.
const testing::Environment* const kPool = fuse_test::UsePool(64ul << 20);

using nlm_test::M;

// One input level: low band and high bands with three interleaved channels, and a direction map of
// one byte per pixel.
struct Level {
  int w, h;
  CMultiChannelImage yuv, high;
  CGrayImage dir;
};

// Returns void because ASSERT_TRUE needs it. A failed assertion leaves only this helper, and the
// calling test goes on.
void MakeLevel(Level& l, int w, int h, uint64_t seed) {
  l.w = w;
  l.h = h;
  fixtures::Scene scene(seed);
  auto lv = fixtures::RenderNoisyLevel(scene, w, h, 3, 2, 10.0, seed + 1);
  auto hb = fixtures::RenderHighBands(scene, w, h, 6.0, seed + 2);
  ASSERT_TRUE(l.yuv.SetSize(w, h, 3));
  ASSERT_TRUE(l.high.SetSize(w, h, 3));
  std::copy(lv.samples.begin(), lv.samples.end(), l.yuv.m_pData);
  std::copy(hb.samples.begin(), hb.samples.end(), l.high.m_pData);
  l.yuv.m_nMaxLevel = 511;
  nlm_test::FillRandom(l.dir, w, h, 1, (uint32_t)seed);
}

// The 5x5 YUVH denoise from the definitions: distances of mirrored rows and
// columns, then the base class's weights and window for every pixel.
void YUVHReference(CNLMDNSFilter7x7& f, Level& l, int hCoef, std::vector<uint8_t>& y,
                   std::vector<uint8_t>& uv) {
  const int w = l.w, h = l.h;
  // Reads a channel with row and column both mirrored at the borders, so callers may pass
  // positions outside the level.
  auto s = [&](CMultiChannelImage& im, int r, int c, int ch) {
    return (int)im.m_pData[((size_t)M(r, h) * w + M(c, w)) * 3 + ch];
  };
  // the high bands as their departures from the low band's steps
  const nlm_test::HighSplit split = nlm_test::SplitHigh(l.yuv.m_pData, 3, l.high.m_pData, w, h);
  CMultiChannelImage res;
  ASSERT_TRUE(res.SetSize(w, h, 3));
  std::copy(split.residual.begin(), split.residual.end(), res.m_pData);
  // Luma distance of one pixel pair, halved and capped to 16 bits: a difference of 511 gives
  // 261121 >> 1 = 130560, stored as 65535.
  auto d = [&](int r, int c, int dy, int dx) -> unsigned {
    const int e = s(l.yuv, r + dy, c + dx, 0) - s(l.yuv, r, c, 0);
    return std::min((e * e) >> 1, 65535);
  };
  // The three bands are halved one by one, averaged and only then capped. Capping each band first
  // would change large distances.
  auto dh = [&](int r, int c, int dy, int dx) -> unsigned {
    int t = 0;
    for (int b = 0; b < 3; ++b) {
      const int e = s(res, r + dy, c + dx, b) - s(res, r, c, b);
      t += (e * e) >> 1;
    }
    return std::min(t / 3, 65535);
  };
  // The output has twice the level's width and height: 4 * w * h luma bytes, and w * h interleaved
  // chroma pairs.
  y.assign((size_t)4 * w * h, 0);
  uv.assign((size_t)2 * w * h, 0);
  for (int r = 0; r < h; ++r)
    for (int x = 0; x < w; ++x) {
      unsigned short dist[25];
      for (int dy = -2; dy <= 2; ++dy)
        for (int dx = -2; dx <= 2; ++dx) {
          unsigned a = 0, b = 0;
          for (int pr = -1; pr <= 1; ++pr)
            for (int pc = -1; pc <= 1; ++pc) {
              // Patch columns repeat the edge while rows are mirrored inside d and dh. At x = 0
              // column 0 is counted twice; the offset dx is added afterwards and mirrored.
              const int cc = std::min(std::max(x + pc, 0), w - 1);
              a += d(r + pr, cc, dy, dx);
              b += dh(r + pr, cc, dy, dx);
            }
          unsigned v = a / 9;
          // hCoef counts in sixteenths: 16 takes the high-band distance in full, 8 takes half. The
          // larger of the two distances wins, so the high bands can only lower a weight.
          if (hCoef > 0) v = std::max<unsigned>(v, std::min<unsigned>((hCoef * (b / 9) + 8) >> 4, 65535));
          dist[5 * (dy + 2) + dx + 2] = (unsigned short)v;
        }
      for (int wr = 0; wr < 5; ++wr)
        for (int wc = 0; wc < 5; ++wc)
          for (int ch = 0; ch < 3; ++ch) {
            // Channels 0 to 2 of the window hold the low band, 3 to 5 the residual high bands, not
            // the raw ones.
            f.nWinYUV5[wr][wc][ch] = s(l.yuv, r + wr - 2, x + wc - 2, ch);
            f.nWinYUV5[wr][wc][3 + ch] = s(res, r + wr - 2, x + wc - 2, ch);
          }
      const int luma = std::min(std::max(f.nWinYUV5[2][2][0] >> 1, 0), 255);
      int wgt[25], dir, strength, o[6];
      unsigned char* map = l.dir.m_pData + (size_t)r * w + x;
      // The radial gain is measured in the output frame, which is twice as large, hence 2 * x and
      // 2 * r.
      if (f.bRadiusGainEnable == 1)
        f.Diff2Weight_5x5(dist, map, luma, dir, strength, wgt, 2 * x, 2 * r);
      else
        f.Diff2Weight_5x5(dist, map, luma, dir, strength, wgt);
      const short* st = &split.steps[((size_t)r * w + x) * 3];
      // The pointer refers to split, which ends with this function. It is cleared straight after
      // the call so that the filter keeps no dangling pointer.
      f.pHighPrediction = st;  // the window's bands in sixteenths
      f.WeightedAvgYUVHWindow_5x5(wgt, dir, strength, o, 6, 1);
      f.pHighPrediction = nullptr;
      // Has to follow Diff2Weight_5x5, which sets nPixelGain for this pixel. A noise of 40 at gain
      // 128 gives (5120 + 64) >> 7 = 40.
      const int shrink = nlm_test::ShrinkAt(((int64_t)f.nMaxYNoise * f.nPixelGain + 64) >> 7);
      EXPECT_EQ(f.nBandShrink, shrink);
      // Each level pixel produces a 2x2 luma block, in output rows 2r and 2r + 1 from column 2x.
      uint8_t* top = &y[(size_t)(2 * r) * 2 * w + 2 * x];
      uint8_t* bottom = &y[(size_t)(2 * r + 1) * 2 * w + 2 * x];
      nlm_test::Cell(o[0], o + 3, st, shrink, top, top + 1, bottom, bottom + 1);
      // Halves with rounding and moves the zero point to 128: 0 gives 128, 3 gives 130, -256 gives
      // 0, and 253 or more ends at 255.
      uv[(size_t)r * 2 * w + 2 * x] = (uint8_t)std::min(std::max((o[1] + 257) >> 1, 0), 255);
      uv[(size_t)r * 2 * w + 2 * x + 1] = (uint8_t)std::min(std::max((o[2] + 257) >> 1, 0), 255);
    }
}

TEST(NlmYUVH, DenoiseEqualsTheReference) {
  // The sizes include the smallest accepted level, 3x4, where nearly every window and patch
  // touches a border.
  for (auto [w, h] : {std::pair{9, 7}, {3, 4}, {16, 5}})
    for (int hCoef : {0, 8, 16}) {
      Level l;
      MakeLevel(l, w, h, 10 + w);
      CNLMDNSFilter7x7 f, ref;
      nlm_test::Configure(f, 2 * w, 2 * h);
      nlm_test::Configure(ref, 2 * w, 2 * h);
      int chroma[2] = {40, 0};  // a chroma noise of 0 gives a reciprocal of 0
      CYUV420Image out;
      // The call prints its settings, so stdout is captured and the line compared as part of the
      // contract.
      testing::internal::CaptureStdout();
      ASSERT_TRUE(f.DNSYUVHImage2D_5x5(&l.yuv, &l.high, &l.dir, &out, 5, 40, chroma, 64, 3, 2, 4,
                                       hCoef));
      EXPECT_EQ(testing::internal::GetCapturedStdout(),
                "MinYNoise=5 MaxYNoise=40 UVNoise=[40,0] Alpha=64 AddBackY=3 AddBackUV=2 "
                "AddBackH=4\n");
      EXPECT_EQ(f.nUVNoiseInv[0], 0x8000 / 40);
      EXPECT_EQ(f.nUVNoiseInv[1], 0);
      // The reference object never goes through the call above, so the settings that call derives
      // from its arguments are entered by hand, including the truncated reciprocal 32768 / 40 =
      // 819.
      ref.nMaxLevel = 511;
      ref.nMaxYNoise = 40;
      ref.nAlpha = 64;
      ref.nUVNoiseInv[0] = 0x8000 / 40;
      ref.nUVNoiseInv[1] = 0;
      ref.nAddBackY = 3;
      ref.nAddBackUV = 2;
      ref.nAddBackH = 4;
      std::vector<uint8_t> ey, euv;
      YUVHReference(ref, l, hCoef, ey, euv);
      const std::string what = std::to_string(w) + "x" + std::to_string(h) + " hCoef " +
                               std::to_string(hCoef);
      EXPECT_EQ(std::vector<uint8_t>(out.m_pY, out.m_pY + 4 * w * h), ey) << what;
      EXPECT_EQ(std::vector<uint8_t>(out.m_pUV, out.m_pUV + 2 * w * h), euv) << what;
    }
}

TEST(NlmYUVH, OutputOfTheRightSizeIsWrittenInPlaceAndSmallLevelsRefused) {
  Level l;
  MakeLevel(l, 6, 5, 3);
  CNLMDNSFilter7x7 f;
  nlm_test::Configure(f, 12, 10);
  CYUV420Image out;
  ASSERT_TRUE(out.Create(12, 10));
  unsigned char* buf = out.m_pBuffer;
  ASSERT_TRUE(f.DNSYUVHImage2D_L_5x5(&l.yuv, &l.high, &l.dir, &out, 8));
  EXPECT_EQ(out.m_pBuffer, buf);
  // One case too narrow and one too low: 3 columns and 4 rows pass in the test above, 2 columns or
  // 3 rows do not. The refused output must stay unallocated.
  for (auto [w, h] : {std::pair{2, 6}, {6, 3}}) {
    Level s;
    MakeLevel(s, w, h, 4);
    CYUV420Image o;
    EXPECT_FALSE(f.DNSYUVHImage2D_L_5x5(&s.yuv, &s.high, &s.dir, &o, 8)) << w << "x" << h;
    EXPECT_EQ(o.m_pBuffer, nullptr);
  }
}

TEST(NlmYUVH, ChromaRulesAndTheLumaBlock) {
  // a window whose add-back shares are 16 passes its centre: the row
  // function's output rules alone decide the bytes
  struct Case {
    int y, u;
    // The 5x5 form is checked against ruleA, the other against ruleB. ruleA follows (u + 257) >>
    // 1, ruleB's numbers match 128 + u / 2 cut toward zero: for u = 3 they are 130 and 129, for -3
    // both are 127.
    int blockTopLeft, ruleA, ruleB;
  } cases[] = {{0, -256, 0, 0, 0}, {1, 253, 1, 255, 254}, {600, 3, 255, 130, 129}, {-5, -3, 0, 127, 127}};
  for (const Case& k : cases) {
    CNLMDNSFilter7x7 f;
    f.nMaxLevel = 32767;
    f.nAddBackY = f.nAddBackUV = f.nAddBackH = 16;
    std::vector<short> row(5 * 3), hrow(5 * 3, 0);
    for (int x = 0; x < 5; ++x) {
      row[3 * x] = (short)k.y;
      row[3 * x + 1] = (short)k.u;
      row[3 * x + 2] = 0;
    }
    short* rows[7];
    short* hrows[7];
    // All rows share one constant line, so the window is flat and its contents cannot blur the
    // output rules.
    for (int r = 0; r < 7; ++r) {
      rows[r] = row.data();
      hrows[r] = hrow.data();
    }
    // Sized for 49 distances per pixel, so the same buffer serves both the 25-weight and the
    // 49-weight call.
    std::vector<unsigned short> dist(5 * 49, 0);
    std::vector<unsigned char> map(5, 0), y0(10), y1(10), chroma(10);
    unsigned char* yrows[2] = {y0.data(), y1.data()};
    f.WeightedAvgYUVHLine_5x5(rows, hrows, dist.data(), map.data(), yrows, chroma.data(), 3, 5, 0);
    EXPECT_EQ(y0[0], k.blockTopLeft) << k.y;
    EXPECT_EQ(chroma[0], k.ruleA) << k.u;
    f.WeightedAvgYUVHLine(rows, hrows, dist.data(), map.data(), yrows, chroma.data(), 3, 5, 0);
    EXPECT_EQ(chroma[0], k.ruleB) << k.u;
  }
}

// -------------------------------------------------------------- luma denoise

std::vector<uint8_t> LumaReference(CNLMDNSFilter7x7& f, const std::vector<uint8_t>& y, int w,
                                   int h, const CGrayImage& dir) {
  // distances as the whole-image form defines them
  CYUV420Image im;
  // EXPECT rather than ASSERT, since a function that returns a value cannot use ASSERT.
  EXPECT_TRUE(im.Create(w, h));
  std::copy(y.begin(), y.end(), im.m_pY);
  CImageDataArray<unsigned short> dist;
  // The distances come from the filter's own whole-image form, so this reference checks the frame
  // denoise against that form and does not derive the distances anew.
  EXPECT_TRUE(f.ComputeDiffImage(&im, &dist));
  std::vector<uint8_t> out(y.size());
  for (int r = 0; r < h; ++r)
    for (int x = 0; x < w; ++x) {
      for (int wr = 0; wr < 7; ++wr)
        for (int wc = 0; wc < 7; ++wc) f.nWinY7[wr][wc] = y[(size_t)M(r + wr - 3, h) * w + M(x + wc - 3, w)];
      int wgt[49], d, s;
      // The map may have fewer rows than the frame; its last row then repeats. With 3 map rows and
      // 8 frame rows, rows 3 to 7 read map row 2.
      unsigned char* map = dir.m_pData + (size_t)std::min(r, dir.m_nHeight - 1) * dir.m_nWidth + x;
      f.Diff2Weight(dist.m_pData + ((size_t)r * w + x) * 49, map, y[(size_t)r * w + x], d, s, wgt,
                    x, r);
      out[(size_t)r * w + x] = (uint8_t)f.WeightedAvgYWindow(wgt, d, s);
    }
  return out;
}

TEST(NlmLuma, FrameDenoiseEqualsTheReference) {
  for (auto [w, h, mapRows] : {std::tuple{12, 10, 10}, {8, 4, 4}, {14, 8, 3}}) {
    fixtures::Scene scene(w);
    auto lv = fixtures::RenderNoisyYUV8(scene, w, h, 8.0, 5);
    std::vector<uint8_t> y((size_t)w * h);
    for (size_t i = 0; i < y.size(); ++i) y[i] = lv.yuv[3 * i];
    CGrayImage dir;
    nlm_test::FillRandom(dir, w, mapRows, 1, 6);
    CNLMDNSFilter7x7 f, ref;
    nlm_test::Configure(f, w, h);
    nlm_test::Configure(ref, w, h);
    ref.nMaxLevel = 255;
    ref.nMaxYNoise = 50;
    ref.nAlpha = 32;
    ref.nAddBackY = 2;
    // Computed before the denoise, which overwrites the luma in place.
    const auto expect = LumaReference(ref, y, w, h, dir);
    CYUV420Image im;
    ASSERT_TRUE(im.Create(w, h));
    std::copy(y.begin(), y.end(), im.m_pY);
    // A fixed chroma value shows afterwards that the luma denoise left the chroma plane alone.
    std::fill(im.m_pUV, im.m_pUV + w * h / 2, 77);
    testing::internal::CaptureStdout();
    ASSERT_TRUE(f.DNSYImage2D(&im, &dir, 3, 50, 32, 2));
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "MinYNoise=3 MaxYNoise=50 Alpha=32 AddBackYCoef=2\n");
    EXPECT_EQ(std::vector<uint8_t>(im.m_pY, im.m_pY + w * h), expect) << w << "x" << h;
    EXPECT_EQ(std::vector<uint8_t>(im.m_pUV, im.m_pUV + w * h / 2),
              std::vector<uint8_t>(w * h / 2, 77));
  }
}

TEST(NlmLuma, FullAddBackAndShortFramesLeaveTheLuma) {
  CNLMDNSFilter7x7 f;
  nlm_test::Configure(f, 10, 8);
  f.bAddBackLocalGainEnable = false;
  // Add-back counts in sixteenths: 16 returns the original in full and 20 must behave no
  // differently. A frame of 2 rows is refused and must stay untouched.
  for (auto [h, addBack, ok] : {std::tuple{8, 16, true}, {8, 20, true}, {2, 0, false}}) {
    CYUV420Image im;
    ASSERT_TRUE(im.Create(10, h));
    std::mt19937 rng(h);
    for (int i = 0; i < 10 * h; ++i) im.m_pY[i] = (unsigned char)rng();
    std::vector<uint8_t> before(im.m_pY, im.m_pY + 10 * h);
    CGrayImage dir;
    nlm_test::FillRandom(dir, 10, h, 1, 2);
    testing::internal::CaptureStdout();
    EXPECT_EQ(f.DNSYImage2D(&im, &dir, 0, 30, 64, addBack), ok);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(std::vector<uint8_t>(im.m_pY, im.m_pY + 10 * h), before) << h << " " << addBack;
  }
}

// Stands in for an exhausted system: the pool gets no new chunk and must manage with what it
// already holds.
void* FailingChunk(unsigned long) { return nullptr; }
void FreeChunk(void* p) { std::free(p); }

TEST(NlmLuma, DistancesThePoolCannotHoldFailTheDenoise) {
  // 98 bytes of distances per pixel: a 1024 x 1024 frame needs about 100 MB,
  // more than the test pool, and the pool may not grow
  CNLMDNSFilter7x7 f;
  nlm_test::Configure(f, 1024, 1024);
  CYUV420Image im;
  ASSERT_TRUE(im.Create(1024, 1024));
  std::fill(im.m_pY, im.m_pY + 1024 * 1024, 90);
  // One bright pixel on a flat frame: a denoise that had begun writing could change it or its
  // neighbour, which the final checks look at.
  im.m_pY[5000] = 200;
  CGrayImage dir;
  nlm_test::FillRandom(dir, 1024, 4, 1, 1);
  // Installed only after the image and the map exist, so the failure falls on buffers the denoise
  // asks for itself.
  MemPool::SetAllocator(FailingChunk, FreeChunk);
  testing::internal::CaptureStdout();
  const bool ok = f.DNSYImage2D(&im, &dir, 0, 30, 64, 2);
  testing::internal::GetCapturedStdout();
  // Reset before the checks, so that the failing allocator does not outlive this call whatever the
  // result.
  MemPool::SetAllocator(nullptr, nullptr);
  EXPECT_FALSE(ok);
  EXPECT_EQ(im.m_pY[5000], 200);
  EXPECT_EQ(im.m_pY[5001], 90);
}

}  // namespace
