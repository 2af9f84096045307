// Level-0 band denoise with the noise-coefficient map (two-input and
// three-input forms, 7x7 and 5x5): the ring workers against a per-pixel
// reference with explicit mirror indices, the three-input forms against the
// two-input ones on the interleaved band, the chroma rule, refusals, the
// entries' members and line, and the noisy-fixture properties.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "denoise/nlm/nlm_filter.h"
#include "platform/omp/omp_blocks.h"
#include "platform/omp/omp_team.h"
#include "tests/denoise/nlm_ref_distance.h"
#include "tests/denoise/nlm_test_util.h"
#include "fixtures/noisy_levels.h"

namespace {

using nlm_test::M;
using nlm_test::Samples;

// Band images of one level: Y, UV and the interleaved Y, U, V (the same
// samples), the high bands, state and map.
struct Level {
  int w = 0, h = 0;
  CMultiChannelImage y, uv, yuv, high;
  CGrayImage state, map;
};

// Fills a level deterministically from the seed, so two calls with equal arguments give identical
// levels; the tests rely on this to hand the reference and the filter the same input. stateRows
// and mapRows may be smaller than h. A failed ASSERT here leaves this helper, not the calling
// test.
void MakeLevel(Level& l, int w, int h, int stateRows, int mapRows, uint64_t seed,
               double sigma = 14.0) {
  l.w = w;
  l.h = h;
  fixtures::Scene scene(seed);
  const auto lv = fixtures::RenderNoisyLevel(scene, w, h, 3, 2, sigma, seed + 1);
  const auto hb = fixtures::RenderHighBands(scene, w, h, sigma / 2, seed + 2);
  ASSERT_TRUE(l.y.SetSize(w, h, 1));
  ASSERT_TRUE(l.uv.SetSize(w, h, 2));
  ASSERT_TRUE(l.yuv.SetSize(w, h, 3));
  ASSERT_TRUE(l.high.SetSize(w, h, 3));
  for (size_t p = 0; p < (size_t)w * h; ++p) {
    // Noise can push luma below zero, so it is clamped; the chroma samples keep their sign.
    const short Y = (short)std::max<int>(lv.samples[3 * p], 0);
    l.y.m_pData[p] = l.yuv.m_pData[3 * p] = Y;
    for (int k = 0; k < 2; ++k)
      l.uv.m_pData[2 * p + k] = l.yuv.m_pData[3 * p + 1 + k] = lv.samples[3 * p + 1 + k];
  }
  std::copy(hb.samples.begin(), hb.samples.end(), l.high.m_pData);
  l.y.m_nMaxLevel = l.yuv.m_nMaxLevel = l.uv.m_nMaxLevel = 511;
  nlm_test::FillRandom(l.state, w, stateRows, 1, (uint32_t)seed);
  // map values around the range the fusion writes, a few outside it
  nlm_test::FillRandom(l.map, w, mapRows, 1, (uint32_t)seed + 7, 24, 140);
}

// 8-bit frame of a level: Y plane then UV plane.
struct Frame {
  std::vector<uint8_t> y, uv;
};

// Copies both planes as tightly packed rows. UV holds interleaved pairs at half resolution each
// way, so it takes n / 2 bytes.
Frame Collect(const CYUV420Image& f) {
  const size_t n = (size_t)f.m_nWidth * f.m_nHeight;
  return {{f.m_pY, f.m_pY + n}, {f.m_pUV, f.m_pUV + n / 2}};
}

// Halves a signed chroma result with rounding and centres it on 128: 0 gives 128, 1 gives 129, 254
// gives 255, and 255 would give 256 and is capped. The early return matters because a negative
// shifted value would wrap in the cast: -259 would become 255.
uint8_t Chroma8(int s) { return s < -256 ? 0 : (uint8_t)std::min((s + 257) >> 1, 255); }
// The same halving without the offset: 301 gives 151, 511 would give 256 and is capped at 255.
// Negative sums go to 0 before the cast can wrap them.
uint8_t Block8(int s) { return s < 0 ? 0 : (uint8_t)std::min((s + 1) >> 1, 255); }

// The map pass written per pixel from the definitions: distances with
// explicit mirror indices (Y at shift 1, merged with the scaled high-band
// distance when hFactor > 0), the window filled with mirrored samples, the
// filter's map weight and window steps, the chroma and block rules, rows in
// order with the state rewritten behind (shorter state and map images reuse
// their last row).
Frame RefPass(CNLMDNSFilter7x7 f, Level& l, int C, int R, int hFactor) {
  // f arrives by value, so the window and pointer written below stay out of the caller's filter.
  // The level is a reference and its state image is rewritten, so a level serves for one pass. R
  // is 3 or 2, giving a window of 7 or 5 samples a side.
  const int w = l.w, h = l.h, D = 2 * R + 1;
  const short* low = C == 3 ? l.yuv.m_pData : l.y.m_pData;
  // the high bands as their departures from the low band's steps
  const nlm_test::HighSplit split = nlm_test::SplitHigh(low, C, l.high.m_pData, w, h);
  // The UV plane stays zero when C is 1, which is why callers compare chroma just for
  // three-channel bands.
  Frame out{std::vector<uint8_t>((size_t)4 * w * h, 0), std::vector<uint8_t>((size_t)2 * w * h, 0)};
  unsigned short dist[49];
  int wt[49], o[6], dir, strength;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      for (int k = 0; k < D * D; ++k) {
        // k runs over the window row by row. With R = 3, k = 0 is the offset (-3, -3) and k = 24
        // is the pixel itself.
        const int dy = k / D - R, dx = k % D - R;
        int64_t v = nlm_test::RefDistance(low, w, h, C, 1, x, y, dy, dx, 1);
        // hFactor counts sixteenths: 16 leaves the high-band distance as it is and 64 makes it
        // four times larger. The product is capped at 65535 before the larger distance is taken,
        // so the result still fits 16 bits.
        if (hFactor > 0) {
          const int64_t hv = nlm_test::RefDistance(split.residual.data(), w, h, 3, 3, x, y, dy, dx, 1);
          v = std::max<int64_t>(v, std::min<int64_t>((hFactor * hv + 8) >> 4, 65535));
        }
        dist[k] = (unsigned short)v;
      }
      // Each window cell holds the C low-band channels first and the three high-band residuals
      // after them. WeightedAvgYUVHWindow returns its results in the same order, so o[0] is luma
      // and the high bands start at o + C.
      for (int r = 0; r < D; ++r)
        for (int c = 0; c < D; ++c) {
          const size_t p = (size_t)M(y + r - R, h) * w + M(x + c - R, w);
          for (int k = 0; k < C + 3; ++k) {
            const int v = k < C ? low[p * C + k] : split.residual[p * 3 + k - C];
            (R == 3 ? f.nWinYUV7[r][c][k] : f.nWinYUV5[r][c][k]) = v;
          }
        }
      // Half the low-band luma, kept in 0 to 255: a sample of 301 gives 150.
      const int luma = std::min(std::max((low[((size_t)y * w + x) * C] >> 1), 0), 255);
      // Once y passes the last state row, that row is both read and rewritten for each further
      // band row. The result then depends on rows being handled from top to bottom. The byte packs
      // two values as dir * 64 + strength, so dir 1 with strength 10 is stored as 74.
      unsigned char* st =
          l.state.m_pData + (size_t)std::min(y, l.state.m_nHeight - 1) * w + x;
      // The map reuses its last row in the same way, but it is just read, so a short map puts no
      // order on the rows.
      const int b = l.map.m_pData[(size_t)std::min(y, l.map.m_nHeight - 1) * w + x];
      const short* steps = &split.steps[((size_t)y * w + x) * 3];
      // Must be set before the weighted average runs, and it is cleared after it, since it points
      // into the local split and belongs to this one pixel.
      f.pHighPrediction = steps;  // the window's bands in sixteenths
      if (R == 3) {
        // The radius gain works from a position in the output frame, which is twice the band's
        // size, hence 2 * x and 2 * y.
        if (f.bRadiusGainEnable == 1)
          f.Diff2Weight(dist, st, luma, b, dir, strength, wt, 2 * x, 2 * y);
        else
          f.Diff2Weight(dist, st, luma, b, dir, strength, wt);
        f.WeightedAvgYUVHWindow(wt, dir, strength, o, b, C + 3, 1);
      } else {
        if (f.bRadiusGainEnable == 1)
          f.Diff2Weight_5x5(dist, st, luma, b, dir, strength, wt, 2 * x, 2 * y);
        else
          f.Diff2Weight_5x5(dist, st, luma, b, dir, strength, wt);
        f.WeightedAvgYUVHWindow_5x5(wt, dir, strength, o, b, C + 3, 1);
      }
      f.pHighPrediction = nullptr;
      *st = (unsigned char)(dir * 64 + strength);
      if (C == 3) {
        out.uv[(size_t)y * 2 * w + 2 * x] = Chroma8(o[1]);
        out.uv[(size_t)y * 2 * w + 2 * x + 1] = Chroma8(o[2]);
      }
      // Each band pixel becomes a 2x2 block of luma bytes: r0 is its upper row and r1 the row
      // below, one output width of 2 * w further on.
      uint8_t* r0 = &out.y[(size_t)2 * y * 2 * w + 2 * x];
      uint8_t* r1 = r0 + 2 * w;
      nlm_test::Cell(o[0], o + C, steps, f.nBandShrink, r0, r0 + 1, r1, r1 + 1);
    }
  return out;
}

CNLMDNSFilter7x7 Filter(int w, int h, bool radial) {
  // Configured for the output frame, twice the band each way. The level of 511 matches what
  // MakeLevel sets on the bands.
  CNLMDNSFilter7x7 f;
  nlm_test::Configure(f, 2 * w, 2 * h);
  f.bRadiusGainEnable = radial ? 1 : 0;
  f.nMaxLevel = 511;
  f.nMaxYNoise = 60;
  f.nGhostMaxYNoise = 100;
  return f;
}

// One run: band size, low-band channels C (3 or 1), window radius R (3 or 2), the high-band factor
// in sixteenths (0 leaves the high bands out of the distance), and the rows of the state and map
// images, which may be fewer than h.
struct Shape {
  int w, h, C, R, hFactor, stateRows, mapRows;
  bool radial;
};

std::string Name(const Shape& s) {
  return std::to_string(s.w) + "x" + std::to_string(s.h) + " C" + std::to_string(s.C) + " R" +
         std::to_string(s.R) + " h" + std::to_string(s.hFactor);
}

TEST(NlmBandMap, WorkersEqualThePerPixelReference) {
  // The first four rows are the smallest sizes accepted: 4x5 for the 7x7 window and 3x4 for the
  // 5x5. There the window is wider than the band, so mirror indices act on both sides at once.
  // Later rows shorten the state, the map or both.
  const Shape shapes[] = {
      {4, 5, 3, 3, 16, 5, 5, true},    {4, 5, 1, 3, 0, 5, 5, false},
      {3, 4, 3, 2, 64, 4, 4, true},    {3, 4, 1, 2, 0, 4, 4, false},
      {7, 9, 3, 3, 0, 9, 9, false},    {9, 7, 3, 2, 16, 7, 7, false},
      {12, 10, 3, 3, 64, 3, 1, true},  {11, 6, 1, 2, 16, 1, 6, true},
      {10, 11, 1, 3, 64, 11, 4, true},
  };
  for (const Shape& s : shapes) {
    // Two equal levels are needed because both passes rewrite the state they read.
    Level ref, got;
    MakeLevel(ref, s.w, s.h, s.stateRows, s.mapRows, 30 + s.w * s.h);
    MakeLevel(got, s.w, s.h, s.stateRows, s.mapRows, 30 + s.w * s.h);
    CNLMDNSFilter7x7 f = Filter(s.w, s.h, s.radial);
    const Frame expect = RefPass(f, ref, s.C, s.R, s.hFactor);
    CYUV420Image out;
    CMultiChannelImage* low = s.C == 3 ? &got.yuv : &got.y;
    const bool ok =
        s.R == 3 ? f.DNSYUVHImage2D_L(low, &got.high, &got.state, &got.map, &out, s.hFactor)
                 : f.DNSYUVHImage2D_L_5x5(low, &got.high, &got.state, &got.map, &out, s.hFactor);
    ASSERT_TRUE(ok) << Name(s);
    ASSERT_EQ(out.m_nWidth, 2 * s.w);
    ASSERT_EQ(out.m_nHeight, 2 * s.h);
    const Frame f1 = Collect(out);
    EXPECT_EQ(f1.y, expect.y) << Name(s);
    if (s.C == 3) {
      EXPECT_EQ(f1.uv, expect.uv) << Name(s);
    }
    // The state is an output as well: it carries the direction and strength of each pixel, so it
    // has to match the reference just as the frame does.
    EXPECT_EQ(Samples(got.state), Samples(ref.state)) << Name(s);
    EXPECT_EQ(Samples(got.yuv), Samples(ref.yuv)) << Name(s);  // bands only read
    EXPECT_EQ(Samples(got.high), Samples(ref.high)) << Name(s);

    // The three-input forms take a UV band, so they have no counterpart among the luma-only
    // shapes.
    if (s.C != 3) continue;
    // The three-input forms on the split bands give the same frame and state.
    Level split;
    MakeLevel(split, s.w, s.h, s.stateRows, s.mapRows, 30 + s.w * s.h);
    CNLMDNSFilter7x7 g = Filter(s.w, s.h, s.radial);
    CYUV420Image out3;
    ASSERT_TRUE(s.R == 3 ? g.DNSYUVHImage2D_L(&split.y, &split.uv, &split.high, &split.state,
                                              &split.map, &out3, s.hFactor)
                         : g.DNSYUVHImage2D_L_5x5(&split.y, &split.uv, &split.high, &split.state,
                                                  &split.map, &out3, s.hFactor))
        << Name(s);
    const Frame f3 = Collect(out3);
    EXPECT_EQ(f3.y, f1.y) << Name(s);
    EXPECT_EQ(f3.uv, f1.uv) << Name(s);
    EXPECT_EQ(Samples(split.state), Samples(got.state)) << Name(s);
  }
}

// Bands tall enough to be cut into row blocks: every team (one thread
// slowed, so blocks go out of order) gives the per-pixel reference's frame
// and state; a state image shorter than the band keeps the single pass.
TEST(NlmBandMap, RowBlocksOnEveryTeamEqualThePerPixelReference) {
  // In this test R also picks the entry: radius 3 goes through the three-input form, which has
  // chroma, so a shape with R = 3 must have C = 3. The last row has 6 state rows for 33 band rows,
  // the case that depends on row order.
  const Shape shapes[] = {
      {23, 40, 3, 3, 16, 40, 40, true},
      {19, 37, 1, 2, 0, 37, 37, false},
      {21, 34, 3, 2, 64, 34, 9, true},
      {17, 33, 3, 3, 0, 6, 33, false},
  };
  fuse::ScopedSlowThread slow(1, 2000);
  for (const Shape& s : shapes) {
    Level ref;
    MakeLevel(ref, s.w, s.h, s.stateRows, s.mapRows, 90 + s.w);
    // One reference serves all team sizes. It is computed once because the pass uses up the state
    // in ref.
    const Frame expect = RefPass(Filter(s.w, s.h, s.radial), ref, s.C, s.R, s.hFactor);
    for (int team : {1, 2, 5, 16}) {
      fuse::ScopedTeamSize ts(team);
      // Built afresh for each team: a level already filtered would start from rewritten state.
      Level got;
      MakeLevel(got, s.w, s.h, s.stateRows, s.mapRows, 90 + s.w);
      CNLMDNSFilter7x7 f = Filter(s.w, s.h, s.radial);
      CYUV420Image out;
      const bool ok = s.R == 3 ? f.DNSYUVHImage2D_L(&got.y, &got.uv, &got.high, &got.state,
                                                     &got.map, &out, s.hFactor)
                               : f.DNSYUVHImage2D_L_5x5(s.C == 3 ? &got.yuv : &got.y, &got.high,
                                                        &got.state, &got.map, &out, s.hFactor);
      ASSERT_TRUE(ok) << Name(s) << " team " << team;
      const Frame f1 = Collect(out);
      EXPECT_EQ(f1.y, expect.y) << Name(s) << " team " << team;
      if (s.C == 3) {
        EXPECT_EQ(f1.uv, expect.uv) << Name(s) << " team " << team;
      }
      EXPECT_EQ(Samples(got.state), Samples(ref.state)) << Name(s) << " team " << team;
    }
  }
}

// A direction coefficient the 16-bit weights cannot carry (256 x 256 wraps
// to 0): those windows take the plain sums, on every team.
TEST(NlmBandMap, WindowsOutsideTheVectorRangeEqualThePerPixelReference) {
  const int w = 21, h = 30;
  Level ref;
  MakeLevel(ref, w, h, h, h, 140);
  CNLMDNSFilter7x7 f = Filter(w, h, true);
  // Set before the reference runs, so that RefPass and the runs below, which copy f, share the
  // coefficient.
  f.nDirCoef[0] = 256;
  const Frame expect = RefPass(f, ref, 3, 3, 16);
  for (int team : {1, 3}) {
    fuse::ScopedTeamSize ts(team);
    Level l;
    MakeLevel(l, w, h, h, h, 140);
    // Each team starts from its own copy of the same configuration, so nothing a run leaves in the
    // filter reaches the next.
    CNLMDNSFilter7x7 run = f;
    CYUV420Image out;
    ASSERT_TRUE(run.DNSYUVHImage2D_L(&l.y, &l.uv, &l.high, &l.state, &l.map, &out, 16));
    const Frame f1 = Collect(out);
    EXPECT_EQ(f1.y, expect.y) << "team " << team;
    EXPECT_EQ(f1.uv, expect.uv) << "team " << team;
    EXPECT_EQ(Samples(l.state), Samples(ref.state)) << "team " << team;
  }
}

TEST(NlmBandMap, WholeImageFormsEqualTheWorkers) {
  for (auto [w, h, C] : {std::tuple{4, 5, 3}, {9, 8, 1}, {11, 7, 3}}) {
    Level a, b;
    MakeLevel(a, w, h, h, h, 70 + w);
    MakeLevel(b, w, h, h, h, 70 + w);
    // g is copied before either filter runs, so both start with the same settings.
    CNLMDNSFilter7x7 f = Filter(w, h, true), g = f;
    CMultiChannelImage* la = C == 3 ? &a.yuv : &a.y;
    CMultiChannelImage* lb = C == 3 ? &b.yuv : &b.y;
    // The whole-image form takes its distances ready made: 49 consecutive values per pixel, pixels
    // in row order. In a band 4 wide, the centre offset (k = 24) of pixel x = 2, y = 1 lies at (1
    // * 4 + 2) * 49 + 24 = 318.
    CImageDataArray<unsigned short> d;
    ASSERT_TRUE(d.SetSize(w, h, 49));
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x)
        for (int k = 0; k < 49; ++k)
          d.m_pData[((size_t)y * w + x) * 49 + k] =
              nlm_test::RefDistance(lb->m_pData, w, h, C, 1, x, y, k / 7 - 3, k % 7 - 3, 1);
    CYUV420Image oa, ob;
    // The factor is 0 because the array in d holds low-band distances alone; any other factor
    // would let the high bands into this side of the comparison.
    ASSERT_TRUE(f.DNSYUVHImage2D_L(la, &a.high, &a.state, &a.map, &oa, 0));
    ASSERT_TRUE(g.WeightedAvgYUVHImage(lb, &b.high, &d, &b.state, &b.map, &ob));
    EXPECT_EQ(Collect(oa).y, Collect(ob).y);
    if (C == 3) {
      EXPECT_EQ(Collect(oa).uv, Collect(ob).uv);
    }
    EXPECT_EQ(Samples(a.state), Samples(b.state));
  }
  // The 16-bit in-place map form over a whole-image distance array.
  for (auto [w, h, C, shift] : {std::tuple{4, 5, 3, 1}, {7, 6, 1, 2}, {6, 9, 2, 3}}) {
    Level a;
    MakeLevel(a, w, h, h, h, 80 + w);
    CMultiChannelImage im, ref;
    ASSERT_TRUE(im.SetSize(w, h, C));
    for (size_t p = 0; p < (size_t)w * h; ++p)
      for (int k = 0; k < C; ++k) im.m_pData[p * C + k] = a.yuv.m_pData[3 * p + k];
    im.m_nMaxLevel = 511;
    // The form under test overwrites im, so its input is copied first for the worker to filter.
    ASSERT_TRUE(ref.Copy(&im));
    CImageDataArray<unsigned short> d;
    ASSERT_TRUE(d.SetSize(w, h, 49));
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x)
        for (int k = 0; k < 49; ++k)
          d.m_pData[((size_t)y * w + x) * 49 + k] =
              nlm_test::RefDistance(im.m_pData, w, h, C, 1, x, y, k / 7 - 3, k % 7 - 3, shift);
    CGrayImage s2, m2;
    // The state is copied before the first run rewrites it; otherwise the second filter would
    // start from the first one's output.
    ASSERT_TRUE(s2.Copy(&a.state));
    ASSERT_TRUE(m2.Copy(&a.map));
    // The shift gives the band's scale against the full frame: 6x9 at shift 3 stands for 48x72.
    CNLMDNSFilter7x7 f = Filter(w << shift, h << shift, true), g = f;
    ASSERT_TRUE(f.WeightedAvgYUVImage(&im, &d, &a.state, &a.map, shift));
    // The two-channel band is not compared with the worker; for it the test checks the return
    // values.
    if (C != 2) {
      ASSERT_TRUE(g.DNSYUVImage2D_L(&ref, &s2, &m2, shift));
      EXPECT_EQ(Samples(im), Samples(ref)) << w << "x" << h;
      EXPECT_EQ(Samples(a.state), Samples(s2));
    }
    // Without a map this form refuses, even though the other arguments were accepted just above.
    EXPECT_FALSE(f.WeightedAvgYUVImage(&im, &d, &a.state, nullptr, shift));
  }
}

// Flat bands: every weight is equal, so each result is the band's own value.
TEST(NlmBandMap, ChromaAndBlockRulesOnFlatBands) {
  const int w = 5, h = 6;
  // U results and the bytes they give; 1 tells (s + 257) >> 1 from s / 2 + 128
  const int U[] = {-257, -256, 254, 255, 1, -3};
  // Worked by hand from (s + 257) >> 1: 1 gives 258 >> 1 = 129 where s / 2 + 128 would give 128,
  // and -3 gives 254 >> 1 = 127. -257 lies past the lower cut and 255 past the upper one.
  const uint8_t U8[] = {0, 0, 255, 255, 129, 127};
  for (int R : {3, 2})
    for (int i = 0; i < 6; ++i) {
      Level l;
      MakeLevel(l, w, h, h, h, 5);
      std::fill(l.y.m_pData, l.y.m_pData + w * h, 301);
      for (int p = 0; p < w * h; ++p) {
        l.uv.m_pData[2 * p] = (short)U[i];
        // V takes the opposite sign, so each limit is tried from the other side too: U = -257
        // comes with V = 257, which is capped at 255.
        l.uv.m_pData[2 * p + 1] = (short)-U[i];
      }
      std::fill(l.high.m_pData, l.high.m_pData + 3 * w * h, 0);
      CNLMDNSFilter7x7 f = Filter(w, h, true);
      CYUV420Image out;
      ASSERT_TRUE(R == 3
                      ? f.DNSYUVHImage2D_L(&l.y, &l.uv, &l.high, &l.state, &l.map, &out, 16)
                      : f.DNSYUVHImage2D_L_5x5(&l.y, &l.uv, &l.high, &l.state, &l.map, &out, 16));
      const Frame fr = Collect(out);
      for (int p = 0; p < w * h; ++p) {
        ASSERT_EQ(fr.uv[2 * p], U8[i]) << "U " << U[i] << " R" << R;
        ASSERT_EQ(fr.uv[2 * p + 1], Chroma8(-U[i])) << "V " << -U[i] << " R" << R;
      }
      // zero high bands: four equal samples (L + 1) >> 1
      EXPECT_EQ(fr.y, std::vector<uint8_t>((size_t)4 * w * h, 151));
    }
}

TEST(NlmBandMap, RefusalsWriteNothing) {
  // Each case breaks one condition on a level that is otherwise complete. spoil runs after
  // MakeLevel and replaces one image by one of the wrong size or channel count.
  struct Case {
    const char* what;
    int w, h;
    std::function<void(Level&)> spoil;
    int R;
    bool three;
  };
  auto none = [](Level&) {};
  // The size cases sit one below the smallest shapes the worker test accepts. Width and height are
  // treated differently for state and map: fewer rows are allowed and reuse the last one, while
  // fewer columns are refused.
  const Case cases[] = {
      {"7x7 one row short", 4, 4, none, 3, true},
      {"7x7 one column short", 3, 5, none, 3, true},
      {"5x5 one row short", 3, 3, none, 2, true},
      {"5x5 one column short", 2, 4, none, 2, true},
      {"two-input 7x7 one row short", 4, 4, none, 3, false},
      {"two-input 5x5 one column short", 2, 4, none, 2, false},
      {"narrow state", 6, 6, [](Level& l) { ASSERT_TRUE(l.state.Create(5, 6)); }, 3, true},
      {"narrow map", 6, 6, [](Level& l) { ASSERT_TRUE(l.map.Create(5, 6)); }, 2, true},
      {"short UV band", 6, 6, [](Level& l) { ASSERT_TRUE(l.uv.SetSize(6, 5, 2)); }, 3, true},
      {"UV band of three channels", 6, 6, [](Level& l) { ASSERT_TRUE(l.uv.SetSize(6, 6, 3)); }, 2,
       true},
      {"Y band of three channels", 6, 6, [](Level& l) { ASSERT_TRUE(l.y.SetSize(6, 6, 3)); }, 3,
       true},
      {"narrow high bands", 6, 6, [](Level& l) { ASSERT_TRUE(l.high.SetSize(5, 6, 3)); }, 3, true},
      {"two-channel high bands", 6, 6, [](Level& l) { ASSERT_TRUE(l.high.SetSize(6, 6, 2)); }, 2,
       false},
      {"two-channel low band", 6, 6, [](Level& l) { ASSERT_TRUE(l.yuv.SetSize(6, 6, 2)); }, 3,
       false},
  };
  for (const Case& k : cases) {
    Level l;
    MakeLevel(l, k.w, k.h, k.h, k.h, 11);
    k.spoil(l);
    // Taken after spoil, which may have re-created the state image with another size.
    const auto state = Samples(l.state);
    CYUV420Image out;
    ASSERT_TRUE(out.Create(2 * k.w, 2 * k.h));
    // Covers both planes in one run: 4 * w * h luma bytes and 2 * w * h of chroma, 96 for a 4x4
    // band. This and the comparison below need the UV plane to follow Y directly in the same
    // buffer.
    std::fill(out.m_pY, out.m_pY + 6 * k.w * k.h, 5);
    CNLMDNSFilter7x7 f = Filter(k.w, k.h, true);
    bool ok;
    if (k.three)
      ok = k.R == 3 ? f.DNSYUVHImage2D_L(&l.y, &l.uv, &l.high, &l.state, &l.map, &out, 16)
                    : f.DNSYUVHImage2D_L_5x5(&l.y, &l.uv, &l.high, &l.state, &l.map, &out, 16);
    else
      ok = k.R == 3 ? f.DNSYUVHImage2D_L(&l.yuv, &l.high, &l.state, &l.map, &out, 16)
                    : f.DNSYUVHImage2D_L_5x5(&l.yuv, &l.high, &l.state, &l.map, &out, 16);
    EXPECT_FALSE(ok) << k.what;
    EXPECT_EQ(std::vector<uint8_t>(out.m_pY, out.m_pY + 6 * k.w * k.h),
              std::vector<uint8_t>((size_t)6 * k.w * k.h, 5))
        << k.what;
    EXPECT_EQ(Samples(l.state), state) << k.what;
  }
}

TEST(NlmBandMap, EntriesStoreAndPrintTheirParameters) {
  const int w = 6, h = 5;
  using Entry = std::function<bool(CNLMDNSFilter7x7&, Level&, CYUV420Image*, int*)>;
  // The four public entries, two-input and three-input for both window sizes, called with the same
  // parameters, so a single set of expectations serves them all.
  const Entry entries[] = {
      [](CNLMDNSFilter7x7& f, Level& l, CYUV420Image* o, int* uv) {
        return f.DNSYUVHImage2D(&l.yuv, &l.high, &l.state, &l.map, o, 2, 40, 24, uv, 64, 8, 4,
                                16, 16);
      },
      [](CNLMDNSFilter7x7& f, Level& l, CYUV420Image* o, int* uv) {
        return f.DNSYUVHImage2D(&l.y, &l.uv, &l.high, &l.state, &l.map, o, 2, 40, 24, uv, 64, 8,
                                4, 16, 16);
      },
      [](CNLMDNSFilter7x7& f, Level& l, CYUV420Image* o, int* uv) {
        return f.DNSYUVHImage2D_5x5(&l.y, &l.uv, &l.high, &l.state, &l.map, o, 2, 40, 24, uv, 64,
                                    8, 4, 16, 16);
      },
      [](CNLMDNSFilter7x7& f, Level& l, CYUV420Image* o, int* uv) {
        return f.DNSYUVHImage2D_5x5(&l.yuv, &l.high, &l.state, &l.map, o, 2, 40, 24, uv, 64, 8,
                                    4, 16, 16);
      },
  };
  for (const Entry& e : entries) {
    Level l;
    MakeLevel(l, w, h, h, h, 12);
    // Set on both luma carriers, as the entries differ in which one they read; nMaxLevel is
    // expected to follow the band and replace the 511 from Filter.
    l.y.m_nMaxLevel = l.yuv.m_nMaxLevel = 400;
    CNLMDNSFilter7x7 f = Filter(w, h, true);
    f.nGhostAddBackY = 20;  // above AddBackY: lowered to it
    f.nGhostAddBackUV = 1;  // below: kept
    // Above the H add-back of 16 passed below, so it is lowered, as the last number of the printed
    // line shows.
    f.nGhostAddBackH = 30;
    // The second value is zero to show that its inverse is stored as 0 and not divided out.
    int uvNoise[2] = {10, 0};
    CYUV420Image out;
    ASSERT_TRUE(out.Create(3, 3));  // another size: re-created
    testing::internal::CaptureStdout();
    ASSERT_TRUE(e(f, l, &out, uvNoise));
    // Compared as a whole line, so a change in wording, order or spacing fails here. The ghost
    // add-backs appear after they have been limited by the plain ones.
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "MinYNoise=2 MaxYNoise=40 UVNoise=[10,0] Alpha=64 AddBackYUVH=[8,4,16] "
              "GhostAddBack=[8,1,16]\n");
    EXPECT_EQ(out.m_nWidth, 2 * w);
    EXPECT_EQ(out.m_nHeight, 2 * h);
    EXPECT_EQ(f.nMaxLevel, 400);
    EXPECT_EQ(f.nMaxYNoise, 40);
    // The ghost limit is the luma limit scaled in sixteenths with rounding: 40 * 24 + 8 = 968, and
    // 968 >> 4 = 60.
    EXPECT_EQ(f.nGhostMaxYNoise, (40 * 24 + 8) >> 4);
    EXPECT_EQ(f.nAlpha, 64);
    // The inverse is in units of 1 / 32768 and rounds down: 32768 / 10 = 3276.
    EXPECT_EQ(f.nUVNoiseInv[0], 0x8000 / 10);
    EXPECT_EQ(f.nUVNoiseInv[1], 0);
    EXPECT_EQ(f.nAddBackY, 8);
    EXPECT_EQ(f.nAddBackUV, 4);
    EXPECT_EQ(f.nAddBackH, 16);
  }
}

// Sum of squared luma differences; chroma is left out. The bytes are promoted to int before
// subtracting, so negative differences come out right. Both frames must have the same size.
double FrameError(const Frame& a, const Frame& b) {
  double e = 0;
  for (size_t i = 0; i < a.y.size(); ++i) e += (a.y[i] - b.y[i]) * (a.y[i] - b.y[i]);
  return e;
}

// The 8-bit frame the bands stand for, without denoise.
Frame Reconstruct(const Level& l) {
  const int w = l.w, h = l.h;
  Frame f{std::vector<uint8_t>((size_t)4 * w * h), {}};
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const size_t p = (size_t)y * w + x;
      // The four sign patterns rebuild a 2x2 block. With L = 300, a = 20, b = 10, c = 4 the sums
      // are 334, 306, 286 and 274, giving bytes 167, 153, 143 and 137. The sums average to L, so
      // the high bands move detail inside the block without shifting its mean.
      const int L = l.y.m_pData[p], a = l.high.m_pData[3 * p], b = l.high.m_pData[3 * p + 1],
                c = l.high.m_pData[3 * p + 2];
      uint8_t* r0 = &f.y[(size_t)2 * y * 2 * w + 2 * x];
      r0[0] = Block8(L + a + b + c);
      r0[1] = Block8(L + a - b - c);
      r0[2 * w] = Block8(L - a + b - c);
      r0[2 * w + 1] = Block8(L - a - b + c);
    }
  return f;
}

TEST(NlmBandMap, NoisyBandsComeCloserToTheCleanFrame) {
  const int w = 40, h = 30;
  Level clean;
  // The same seed with zero noise gives the scene the noisy level below is drawn from, so the two
  // frames differ by noise.
  MakeLevel(clean, w, h, h, h, 21, 0.0);
  const Frame target = Reconstruct(clean);
  for (int R : {3, 2}) {
    Level l;
    MakeLevel(l, w, h, h, h, 21, 16.0);
    const double before = FrameError(Reconstruct(l), target);
    // The random state and map are replaced by a cleared state and an even map, leaving the image
    // noise as the one varying input.
    std::fill(l.state.m_pData, l.state.m_pData + w * h, 0);
    std::fill(l.map.m_pData, l.map.m_pData + w * h, 100);
    CNLMDNSFilter7x7 f = Filter(w, h, true);
    int uvNoise[2] = {24, 24};
    CYUV420Image out;
    // The entry prints its parameters; capturing keeps that line out of the test log.
    testing::internal::CaptureStdout();
    ASSERT_TRUE(R == 3 ? f.DNSYUVHImage2D(&l.y, &l.uv, &l.high, &l.state, &l.map, &out, 10, 40,
                                          24, uvNoise, 64, 3, 2, 4, 16)
                       : f.DNSYUVHImage2D_5x5(&l.y, &l.uv, &l.high, &l.state, &l.map, &out, 10,
                                              40, 24, uvNoise, 64, 3, 2, 4, 16));
    testing::internal::GetCapturedStdout();
    // The squared error has to fall by more than 30 percent, not merely improve.
    EXPECT_LT(FrameError(Collect(out), target), 0.7 * before) << "R" << R;
  }
}

TEST(NlmBandMap, OneFrameMapSmoothsAFlatRegionMore) {
  fixtures::SceneOptions flat;
  // With edges, texture and contrast turned off, what varies in the rendered band is the noise, so
  // the variance of the output measures how much of it is left.
  flat.edges = flat.fine_texture = false;
  flat.contrast = 0.0;
  const int w = 32, h = 24;
  for (int R : {3, 2}) {
    double var[2];
    for (int i = 0; i < 2; ++i) {
      Level l;
      // Sets the sizes and chroma; the luma, high bands, state and map are then overwritten. The
      // seeds are the same in both rounds, so the two runs filter identical noise.
      MakeLevel(l, w, h, h, h, 6);
      fixtures::Scene scene(6, flat);
      const auto noisy = fixtures::RenderNoisyLevel(scene, w, h, 1, 2, 12.0, 3);
      std::copy(noisy.samples.begin(), noisy.samples.end(), l.y.m_pData);
      std::fill(l.high.m_pData, l.high.m_pData + 3 * w * h, 0);
      std::fill(l.state.m_pData, l.state.m_pData + w * h, 0);
      CNLMDNSFilter7x7 f = Filter(w, h, true);
      // equal add-backs: only the weights differ
      f.nGhostAddBackY = f.nGhostAddBackUV = f.nGhostAddBackH = 3;
      // The first round uses a map value of 128, the second the filter's own minimum coefficient.
      // Nothing else differs between them.
      const int m = i == 0 ? 128 : f.nMinNoiseCoef;
      std::fill(l.map.m_pData, l.map.m_pData + w * h, (unsigned char)m);
      int uvNoise[2] = {24, 24};
      CYUV420Image out;
      testing::internal::CaptureStdout();
      ASSERT_TRUE(R == 3 ? f.DNSYUVHImage2D(&l.y, &l.uv, &l.high, &l.state, &l.map, &out, 10, 40,
                                            24, uvNoise, 64, 3, 3, 3, 0)
                         : f.DNSYUVHImage2D_5x5(&l.y, &l.uv, &l.high, &l.state, &l.map, &out, 10,
                                                40, 24, uvNoise, 64, 3, 3, 3, 0));
      testing::internal::GetCapturedStdout();
      const Frame fr = Collect(out);
      // Population variance of the output luma: the mean first, then the average squared distance
      // from it.
      double mean = 0, sq = 0;
      for (uint8_t v : fr.y) mean += v;
      mean /= fr.y.size();
      for (uint8_t v : fr.y) sq += (v - mean) * (v - mean);
      var[i] = sq / fr.y.size();
    }
    // The frame filtered with the map at 128 must keep less noise than the one at the minimum
    // coefficient.
    EXPECT_LT(var[0], var[1]) << "R" << R;
  }
}

}  // namespace
