// 16-bit Y and YUV denoise in place: the nine-row worker against a direct
// reference with explicit mirror indices, the entries' members and lines.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "denoise/nlm/nlm_filter.h"
#include "tests/denoise/nlm_ref_distance.h"
#include "tests/denoise/nlm_test_util.h"

namespace {

using nlm_test::M;

// Samples are interleaved by channel. at() mirrors row and column but not the channel, so k must
// lie within 0 to c - 1.
struct Image16 {
  int w, h, c;
  std::vector<short> s;
  short at(int y, int x, int k) const { return s[((size_t)M(y, h) * w + M(x, w)) * c + k]; }
};

unsigned short RefDistance(const Image16& im, int x, int y, int dy, int dx, int shift) {
  return nlm_test::RefDistance(im.s.data(), im.w, im.h, im.c, 1, x, y, dy, dx, shift);
}

// The whole pass written per pixel: distances and window from the original
// samples, the filter's own weight and window steps, rows in order (a state
// or map image shorter than the image reuses its last row).
void RefPass(CNLMDNSFilter7x7 f, Image16& im, std::vector<unsigned char>& state, int stateRows,
             const std::vector<unsigned char>* map, int mapRows, int shift, int R = 3) {
  // im is overwritten pixel by pixel below, so neighbours must come from this copy; otherwise
  // filtered samples would feed into later windows. The filter is passed by value, so its window
  // members can be filled without touching the caller's object.
  const Image16 src = im;
  // The arrays are sized for R = 3, and R = 2 uses their first 25 entries. D is the row stride:
  // with R = 2, dy = -1 and dx = 2 the entry is 5 * 1 + 4 = 9.
  const int D = 2 * R + 1;
  unsigned short dist[49];
  int w[49], o[6], dir, strength;
  for (int y = 0; y < im.h; ++y)
    for (int x = 0; x < im.w; ++x) {
      for (int dy = -R; dy <= R; ++dy)
        for (int dx = -R; dx <= R; ++dx)
          dist[D * (dy + R) + dx + R] = RefDistance(src, x, y, dy, dx, shift);
      for (int r = 0; r < D; ++r)
        for (int c = 0; c < D; ++c)
          for (int k = 0; k < src.c; ++k) {
            // The window is filled from mirrored positions, so border pixels need no case of their
            // own.
            const int v = src.at(y + r - R, x + c - R, k);
            if (R == 3)
              f.nWinYUV7[r][c][k] = v;
            else
              f.nWinYUV5[r][c][k] = v;
          }
      // The weight step gets luma on the 8-bit scale, taken from the centre sample of channel 0.
      // With shift 1 a sample of 300 becomes 150; the clamp catches samples outside the range.
      int luma = (R == 3 ? f.nWinYUV7[3][3][0] : f.nWinYUV5[2][2][0]) >> shift;
      luma = luma < 0 ? 0 : (luma > 255 ? 255 : luma);
      // Once y passes the last state row, rows share the same bytes and each reads what the one
      // above stored. With 8 image rows and 3 state rows, rows 2 to 7 all use row 2, so the scan
      // order affects the result.
      unsigned char* st = &state[(size_t)std::min(y, stateRows - 1) * im.w + x];
      // Radial gain works in full-resolution coordinates, so both positions are scaled up: row 5
      // at shift 2 is passed as 20.
      const int row = y << shift;
      const bool radial = f.bRadiusGainEnable == 1;
      if (map != nullptr) {
        // The map value goes into both the weight step and the window average. Its row is limited
        // separately from the state row, as the two images may differ in height.
        const int b = (*map)[(size_t)std::min(y, mapRows - 1) * im.w + x];
        if (R == 3 && radial) f.Diff2Weight(dist, st, luma, b, dir, strength, w, x << shift, row);
        if (R == 3 && !radial) f.Diff2Weight(dist, st, luma, b, dir, strength, w);
        if (R == 2 && radial)
          f.Diff2Weight_5x5(dist, st, luma, b, dir, strength, w, x << shift, row);
        if (R == 2 && !radial) f.Diff2Weight_5x5(dist, st, luma, b, dir, strength, w);
        if (R == 3)
          f.WeightedAvgYUVHWindow(w, dir, strength, o, b, src.c, shift);
        else
          f.WeightedAvgYUVHWindow_5x5(w, dir, strength, o, b, src.c, shift);
      } else {
        // Without a map the overloads that lack the map argument are used; position is passed only
        // when the radial gain is on.
        if (R == 3 && radial) f.Diff2Weight(dist, st, luma, dir, strength, w, x << shift, row);
        if (R == 3 && !radial) f.Diff2Weight(dist, st, luma, dir, strength, w);
        if (R == 2 && radial)
          f.Diff2Weight_5x5(dist, st, luma, dir, strength, w, x << shift, row);
        if (R == 2 && !radial) f.Diff2Weight_5x5(dist, st, luma, dir, strength, w);
        if (R == 3)
          f.WeightedAvgYUVHWindow(w, dir, strength, o, src.c, shift);
        else
          f.WeightedAvgYUVHWindow_5x5(w, dir, strength, o, src.c, shift);
      }
      *st = (unsigned char)(dir * 64 + strength);
      // The state byte above packs direction into the top two bits and strength into the low six,
      // the form the next read expects. Samples go to im, never to src.
      for (int k = 0; k < src.c; ++k) im.s[((size_t)y * im.w + x) * im.c + k] = (short)o[k];
    }
}

// The standard leaves the algorithm of normal_distribution open, so the samples can differ between
// standard libraries. Tests therefore compute what they expect from the image instead of storing
// constants.
Image16 RandomImage(int w, int h, int c, int maxLevel, std::mt19937& rng) {
  Image16 im{w, h, c, std::vector<short>((size_t)w * h * c)};
  // A smooth ramp with noise, chroma signed.
  std::normal_distribution<double> n(0, maxLevel / 20.0);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      for (int k = 0; k < c; ++k) {
        // Channel 0 climbs from 20 towards 80 percent of maxLevel across the width, and the others
        // run from -15 towards +15 percent down the height. In a two-channel image channel 0 still
        // gets the luma ramp.
        double v = k == 0 ? maxLevel * (0.2 + 0.6 * x / w) : maxLevel * (0.3 * y / h - 0.15);
        v += n(rng);
        int iv = (int)v;
        // Only channel 0 is clamped to 0..maxLevel; the other channels must keep their negative
        // values.
        if (k == 0) iv = std::min(std::max(iv, 0), maxLevel);
        im.s[((size_t)y * w + x) * c + k] = (short)iv;
      }
  return im;
}

void ToImage(const Image16& src, CMultiChannelImage& dst, int maxLevel) {
  ASSERT_TRUE(dst.SetSize(src.w, src.h, src.c));
  std::copy(src.s.begin(), src.s.end(), dst.m_pData);
  // The level is set by hand because the sample copy does not carry it, and the image entries take
  // their nMaxLevel from it.
  dst.m_nMaxLevel = maxLevel;
}

void ToGray(const std::vector<unsigned char>& v, int w, int h, CGrayImage& g) {
  ASSERT_TRUE(g.Create(w, h));
  std::copy(v.begin(), v.end(), g.m_pData);
}

// w and h are the size at the reduced level; the full-resolution size is each shifted left by
// shift. stateRows and mapRows may be smaller than h, which exercises the reuse of the last row.
struct Shape {
  int w, h, c, shift, stateRows, mapRows;
  bool map, radial;
};

// One generator serves the whole list, so inserting or reordering shapes changes the data of those
// that follow.
TEST(NlmYUV16, WorkerEqualsTheDirectPass) {
  const Shape shapes[] = {
      {4, 5, 1, 1, 5, 5, false, false}, {4, 5, 3, 2, 5, 5, true, true},
      {7, 6, 3, 1, 6, 6, false, true},  {9, 11, 1, 3, 11, 11, true, false},
      {13, 8, 3, 4, 3, 2, true, true},  {6, 9, 3, 1, 1, 9, false, false},
      // tall enough for row blocks on the default team (in place: the blocks
      // must read the input rows, not rows a block above has rewritten)
      {21, 35, 3, 1, 35, 35, true, true}, {17, 40, 1, 2, 40, 40, false, false},
      {15, 33, 3, 1, 7, 33, true, false},
  };
  std::mt19937 rng(21);
  for (const Shape& sh : shapes) {
    CNLMDNSFilter7x7 f;
    nlm_test::Configure(f, sh.w << sh.shift, sh.h << sh.shift);
    f.bRadiusGainEnable = sh.radial ? 1 : 0;
    // The samples are 8-bit values scaled by the shift, so the level and both noise ceilings are
    // scaled alike. At shift 2 the top level is 1020.
    const int maxLevel = 255 << sh.shift;
    f.nMaxLevel = maxLevel;
    f.nMaxYNoise <<= sh.shift;
    f.nGhostMaxYNoise <<= sh.shift;
    Image16 im = RandomImage(sh.w, sh.h, sh.c, maxLevel, rng);
    std::vector<unsigned char> state((size_t)sh.w * sh.stateRows), map((size_t)sh.w * sh.mapRows);
    for (auto& b : state) b = (unsigned char)rng();
    // The values run from 8 below nMinNoiseCoef to 103 above it, so the map also holds entries
    // under the minimum.
    for (auto& b : map) b = (unsigned char)(f.nMinNoiseCoef - 8 + rng() % 112);
    CMultiChannelImage img;
    ToImage(im, img, maxLevel);
    CGrayImage st, mp;
    ToGray(state, sh.w, sh.stateRows, st);
    ToGray(map, sh.w, sh.mapRows, mp);
    // The worker runs on a copy, so the reference pass starts from the same members, untouched by
    // the run.
    CNLMDNSFilter7x7 g = f;
    const bool ok = sh.map ? g.DNSYUVImage2D_L(&img, &st, &mp, sh.shift)
                           : g.DNSYUVImage2D_L(&img, &st, sh.shift);
    ASSERT_TRUE(ok);
    // RefPass turns im and state into the expected output in place. It has to follow the setup
    // above, which copied their original contents into the images.
    RefPass(f, im, state, sh.stateRows, sh.map ? &map : nullptr, sh.mapRows, sh.shift);
    EXPECT_EQ(nlm_test::Samples(img), im.s) << sh.w << "x" << sh.h << "x" << sh.c;
    EXPECT_EQ(nlm_test::Samples(st), state) << sh.w << "x" << sh.h;

    // Here two forms of the filter are compared with each other, not with the reference: split Y
    // and UV images must give the same samples as the interleaved one.
    if (sh.c == 3 && sh.map) {
      // The two-image form on the same samples split into Y and UV.
      ToImage(RandomImage(sh.w, sh.h, 3, maxLevel, rng), img, maxLevel);
      CMultiChannelImage y, uv;
      ASSERT_TRUE(y.SetSize(sh.w, sh.h, 1));
      ASSERT_TRUE(uv.SetSize(sh.w, sh.h, 2));
      for (size_t p = 0; p < (size_t)sh.w * sh.h; ++p) {
        y.m_pData[p] = img.m_pData[3 * p];
        uv.m_pData[2 * p] = img.m_pData[3 * p + 1];
        uv.m_pData[2 * p + 1] = img.m_pData[3 * p + 2];
      }
      y.m_nMaxLevel = maxLevel;
      CGrayImage st1, st2;
      // Both runs start from equal copies of the state, because each run rewrites its own. The
      // starting bytes are those the reference pass left behind.
      ToGray(state, sh.w, sh.stateRows, st1);
      ToGray(state, sh.w, sh.stateRows, st2);
      CNLMDNSFilter7x7 a = f, b = f;
      ASSERT_TRUE(a.DNSYUVImage2D_L(&img, &st1, &mp, sh.shift));
      ASSERT_TRUE(b.DNSYUVImage2D_L(&y, &uv, &st2, &mp, sh.shift));
      for (size_t p = 0; p < (size_t)sh.w * sh.h; ++p) {
        // Assertions stop at the first differing pixel instead of reporting each one.
        ASSERT_EQ(y.m_pData[p], img.m_pData[3 * p]) << p;
        ASSERT_EQ(uv.m_pData[2 * p], img.m_pData[3 * p + 1]) << p;
        ASSERT_EQ(uv.m_pData[2 * p + 1], img.m_pData[3 * p + 2]) << p;
      }
      EXPECT_EQ(nlm_test::Samples(st1), nlm_test::Samples(st2));
    }
  }
}

// Shapes with a map go through the two-image form and shapes without one through the interleaved
// form, so the map flag also selects the entry being tested.
TEST(NlmYUV16, FiveByFiveWorkersEqualTheDirectPass) {
  const Shape shapes[] = {
      {3, 4, 3, 1, 4, 4, false, false}, {3, 4, 3, 2, 4, 4, true, true},
      {5, 7, 3, 1, 7, 7, true, false},  {8, 6, 3, 3, 2, 6, false, true},
      {11, 9, 3, 4, 9, 1, true, true},  {19, 33, 3, 2, 33, 33, true, true},
      {15, 36, 3, 1, 36, 36, false, false},
  };
  std::mt19937 rng(22);
  for (const Shape& sh : shapes) {
    CNLMDNSFilter7x7 f;
    nlm_test::Configure(f, sh.w << sh.shift, sh.h << sh.shift);
    f.bRadiusGainEnable = sh.radial ? 1 : 0;
    const int maxLevel = 255 << sh.shift;
    f.nMaxLevel = maxLevel;
    f.nMaxYNoise <<= sh.shift;
    f.nGhostMaxYNoise <<= sh.shift;
    Image16 im = RandomImage(sh.w, sh.h, 3, maxLevel, rng);
    // The buffers follow their own row counts, not h, so reading past the last state or map row
    // would leave the allocation.
    std::vector<unsigned char> state((size_t)sh.w * sh.stateRows), map((size_t)sh.w * sh.mapRows);
    for (auto& b : state) b = (unsigned char)rng();
    for (auto& b : map) b = (unsigned char)(f.nMinNoiseCoef - 8 + rng() % 112);
    CMultiChannelImage img, y, uv;
    ToImage(im, img, maxLevel);
    ASSERT_TRUE(y.SetSize(sh.w, sh.h, 1));
    ASSERT_TRUE(uv.SetSize(sh.w, sh.h, 2));
    for (size_t p = 0; p < (size_t)sh.w * sh.h; ++p) {
      y.m_pData[p] = im.s[3 * p];
      uv.m_pData[2 * p] = im.s[3 * p + 1];
      uv.m_pData[2 * p + 1] = im.s[3 * p + 2];
    }
    CGrayImage st, mp;
    ToGray(state, sh.w, sh.stateRows, st);
    ToGray(map, sh.w, sh.mapRows, mp);
    CNLMDNSFilter7x7 g = f;
    ASSERT_TRUE(sh.map ? g.DNSYUVImage2D_L_5x5(&y, &uv, &st, &mp, sh.shift)
                       : g.DNSYUVImage2D_L_5x5(&img, &st, sh.shift));
    // The final 2 selects the 5x5 window; the default of 3 would compare against the 7x7 pass.
    RefPass(f, im, state, sh.stateRows, sh.map ? &map : nullptr, sh.mapRows, sh.shift, 2);
    if (sh.map) {
      // For map shapes img still holds the unfiltered input. Weaving the filtered planes back into
      // it lets one comparison serve both forms.
      for (size_t p = 0; p < (size_t)sh.w * sh.h; ++p) {
        img.m_pData[3 * p] = y.m_pData[p];
        img.m_pData[3 * p + 1] = uv.m_pData[2 * p];
        img.m_pData[3 * p + 2] = uv.m_pData[2 * p + 1];
      }
    }
    EXPECT_EQ(nlm_test::Samples(img), im.s) << sh.w << "x" << sh.h << (sh.map ? " map" : "");
    EXPECT_EQ(nlm_test::Samples(st), state) << sh.w << "x" << sh.h;
  }
  // One row or one column fewer: refused, nothing written.
  for (int k = 0; k < 2; ++k) {
    CNLMDNSFilter7x7 f;
    nlm_test::Configure(f, 8, 8);
    // The two sizes are 2x4 and 3x3, each one short of the 3x4 shape accepted above.
    Image16 im = RandomImage(k == 0 ? 2 : 3, k == 0 ? 4 : 3, 3, 511, rng);
    CMultiChannelImage img;
    ToImage(im, img, 511);
    CGrayImage st;
    nlm_test::FillRandom(st, im.w, im.h, 1, 1);
    const auto before = nlm_test::Samples(st);
    EXPECT_FALSE(f.DNSYUVImage2D_L_5x5(&img, &st, 1));
    EXPECT_EQ(nlm_test::Samples(img), im.s);
    EXPECT_EQ(nlm_test::Samples(st), before);
  }
}

// Each case breaks one condition and keeps the rest valid, so an accepted call points to the check
// concerned. A nonzero uvW selects the two-image form.
TEST(NlmYUV16, RefusesWhatItCannotReadAndWritesNothing) {
  struct Case {
    int w, h, c, stateW, mapW, uvW, uvH, uvC;
  };
  const Case cases[] = {
      {3, 5, 3, 3, 3, 0, 0, 0},  // one column short
      {4, 4, 3, 4, 4, 0, 0, 0},  // one row short
      {6, 6, 2, 6, 6, 0, 0, 0},  // two channels
      {6, 6, 3, 5, 6, 0, 0, 0},  // narrow state
      {6, 6, 3, 6, 5, 0, 0, 0},  // narrow map
      {6, 6, 1, 6, 6, 5, 6, 2},  // narrow UV image
      {6, 6, 1, 6, 6, 6, 5, 2},  // short UV image
      {6, 6, 1, 6, 6, 6, 6, 3},  // UV with three channels
      {6, 6, 3, 6, 6, 6, 6, 2},  // two-image form with a three-channel Y
  };
  std::mt19937 rng(4);
  for (const Case& k : cases) {
    CNLMDNSFilter7x7 f;
    nlm_test::Configure(f, 64, 64);
    Image16 im = RandomImage(k.w, k.h, k.c, 511, rng);
    CMultiChannelImage img, uv;
    ToImage(im, img, 511);
    CGrayImage st, mp;
    nlm_test::FillRandom(st, k.stateW, k.h, 1, 1);
    nlm_test::FillRandom(mp, k.mapW, k.h, 1, 2, 32, 128);
    // The state is saved before the call, since a refusal must leave it as it was, just like the
    // samples.
    const auto before = nlm_test::Samples(st);
    bool ok;
    if (k.uvW > 0) {
      Image16 u = RandomImage(k.uvW, k.uvH, k.uvC, 511, rng);
      ToImage(u, uv, 511);
      ok = f.DNSYUVImage2D_L(&img, &uv, &st, &mp, 1);
      EXPECT_EQ(nlm_test::Samples(uv), u.s);
    } else {
      ok = f.DNSYUVImage2D_L(&img, &st, &mp, 1);
      // The plain form takes no map, so it is skipped when the narrow map is the fault; the
      // remaining input would be valid for it.
      if (k.mapW >= k.w) ok = ok || f.DNSYUVImage2D_L(&img, &st, 1);  // the plain form too
    }
    EXPECT_FALSE(ok) << k.w << "x" << k.h << "x" << k.c;
    EXPECT_EQ(nlm_test::Samples(img), im.s);
    EXPECT_EQ(nlm_test::Samples(st), before);
  }
}

// The same filter object goes through the entries in turn, so members set by one call are still
// there for the next. The order matters to the checks on values that a call keeps.
TEST(NlmYUV16, EntriesStoreAndPrintTheirParameters) {
  CNLMDNSFilter7x7 f;
  nlm_test::Configure(f, 64, 64);
  std::mt19937 rng(8);
  CMultiChannelImage y, uv, yuv;
  ToImage(RandomImage(6, 6, 1, 511, rng), y, 511);
  ToImage(RandomImage(6, 6, 2, 511, rng), uv, 511);
  ToImage(RandomImage(6, 6, 3, 1023, rng), yuv, 1023);
  CGrayImage st, mp;
  nlm_test::FillRandom(st, 6, 6, 1, 1);
  nlm_test::FillRandom(mp, 6, 6, 1, 2, 32, 128);
  int uvNoise[2] = {0, 7};
  // The two ghost add-backs lie on opposite sides of the plain ones, 20 against 8 and 3 against 6.
  // The printed [8,3] shows that each is limited to the plain value.
  f.nGhostAddBackY = 20;
  f.nGhostAddBackUV = 3;
  testing::internal::CaptureStdout();
  ASSERT_TRUE(f.DNSYUVImage2D(&y, &uv, &st, &mp, 5, 30, 24, 64, uvNoise, 8, 6, 2));
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "MinYNoise=5 MaxYNoise=30 UVNoise=[0,7] Alpha=64 AddBackYUV=[8,6] Shift=2 "
            "GhostAddBack=[8,3]\n");
  // The ghost factor counts in sixteenths and is rounded: 728 >> 4 is 45, so a factor of 24 raises
  // the ceiling of 30 by half.
  EXPECT_EQ(f.nGhostMaxYNoise, (30 * 24 + 8) >> 4);
  // A chroma noise of 0 yields an inverse of 0 instead of a division by zero. For 7 the inverse is
  // 32768 / 7 = 4681.
  EXPECT_EQ(f.nUVNoiseInv[0], 0);
  EXPECT_EQ(f.nUVNoiseInv[1], 0x8000 / 7);
  // The level comes from the image passed in, not from an argument; the interleaved image below
  // changes it to 1023.
  EXPECT_EQ(f.nMaxLevel, 511);
  testing::internal::CaptureStdout();
  ASSERT_TRUE(f.DNSYUVImage2D(&yuv, &st, 4, 40, uvNoise, 32, 9, 5, 1));
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "MinYNoise=4 MaxYNoise=40 UVNoise=[0,7] Alpha=32 AddBackY=9 AddBackUV=5 Shift=1\n");
  EXPECT_EQ(f.nMaxLevel, 1023);
  testing::internal::CaptureStdout();
  ASSERT_TRUE(f.DNSYImage2D(&y, &st, 3, 33, 16, 7, 1));
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "MinYNoise=3 MaxYNoise=33 Alpha=16 AddBackY=7 Shift=1\n");
  // The relation is now reversed, 3 against 5 and 12 against 4, so the limit is seen on the other
  // component: [3,4].
  f.nGhostAddBackY = 3;
  f.nGhostAddBackUV = 12;
  testing::internal::CaptureStdout();
  ASSERT_TRUE(f.DNSYUVImage2D_5x5(&yuv, &st, 2, 20, 48, uvNoise, 5, 4, 3));
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "MinYNoise=2 MaxYNoise=20 UVNoise=[0,7] Alpha=48 AddBackYUV=[5,4] Shift=3 "
            "GhostAddBack=[3,4]\n");
  EXPECT_EQ(f.nGhostMaxYNoise, (30 * 24 + 8) >> 4);  // the plain form keeps the scaled noise
  f.nGhostAddBackY = 20;
  CMultiChannelImage y2;
  ToImage(RandomImage(6, 6, 1, 511, rng), y2, 511);
  CMultiChannelImage y3;
  ASSERT_TRUE(y3.SetSize(6, 6, 1));
  // y3 and st receive the same samples and state as y2 and st2 before either run, because both are
  // filtered in place.
  std::copy(y2.m_pData, y2.m_pData + 36, y3.m_pData);
  y3.m_nMaxLevel = 511;
  CGrayImage st2;
  nlm_test::FillRandom(st2, 6, 6, 1, 1);
  std::copy(st2.m_pData, st2.m_pData + 36, st.m_pData);
  testing::internal::CaptureStdout();
  ASSERT_TRUE(f.DNSY16Image2D(&y2, &st2, &mp, 3, 36, 20, 40, 8, 1));
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "MinYNoise=3 MaxYNoise=36 Alpha=40 AddBackY=8 Shift=1 GhostAddBack=8\n");
  EXPECT_EQ(f.nGhostMaxYNoise, (36 * 20 + 8) >> 4);
  // This lower-level call takes its parameters from the members that the entry above has just
  // stored, so no other entry may be called in between.
  ASSERT_TRUE(f.DNSYUVImage2D_L(&y3, &st, &mp, 1));  // same members: same result
  EXPECT_EQ(nlm_test::Samples(y2), nlm_test::Samples(y3));
  EXPECT_FALSE(f.DNSYImage2D(&yuv, &st, 3, 33, 16, 7, 1));     // three channels
  EXPECT_FALSE(f.DNSYUVImage2D(&y, &st, 3, 33, uvNoise, 16, 7, 1, 1));  // one channel
}

// With a share of 16 / 16 the output is avg + (sample - avg), which is the sample itself whatever
// the weights are.
TEST(NlmYUV16, FullAddBackKeepsEveryLumaSample) {
  // Plain form with AddBackY 16: Y unchanged while the state is rewritten.
  CNLMDNSFilter7x7 f;
  nlm_test::Configure(f, 64, 64);
  // Local gain would reduce the share: a gain of 256 turns 16 into 8, and luma would no longer be
  // preserved.
  f.bAddBackLocalGainEnable = false;
  f.nAddBackY = 16;
  std::mt19937 rng(3);
  Image16 im = RandomImage(8, 7, 3, 511, rng);
  CMultiChannelImage img;
  ToImage(im, img, 511);
  f.nMaxLevel = 511;
  CGrayImage st;
  // The state starts at zero, so a nonzero byte afterwards proves that the weight step ran
  // although luma did not change.
  nlm_test::FillRandom(st, 8, 7, 1, 1, 0, 0);
  ASSERT_TRUE(f.DNSYUVImage2D_L(&img, &st, 1));
  for (size_t p = 0; p < 56; ++p) EXPECT_EQ(img.m_pData[3 * p], im.s[3 * p]);
  int nonzero = 0;
  for (size_t p = 0; p < 56; ++p) nonzero += st.m_pData[p] != 0;
  EXPECT_GT(nonzero, 0);
}

// This form works on the Y plane of an 8-bit frame, so the reference takes its distances from
// ComputeDiffImage and fills the 7x7 luma window itself.
TEST(NlmYUV16, LumaFrameMapFormEqualsTheDirectPass) {
  for (auto [w, h, mapRows] : {std::tuple{12, 10, 10}, {4, 4, 4}, {10, 6, 2}}) {
    fixtures::Scene scene(w + 1);
    const auto lv = fixtures::RenderNoisyYUV8(scene, w, h, 8.0, 5);
    std::vector<uint8_t> y((size_t)w * h);
    for (size_t i = 0; i < y.size(); ++i) y[i] = lv.yuv[3 * i];
    CGrayImage st, mp;
    nlm_test::FillRandom(st, w, mapRows, 1, 6);
    // The range up to 140 includes map values above 128 as well as low ones.
    nlm_test::FillRandom(mp, w, mapRows, 1, 7, 20, 140);
    CNLMDNSFilter7x7 f;
    nlm_test::Configure(f, w, h);
    f.nGhostAddBackY = 20;
    CNLMDNSFilter7x7 ref = f;
    // These members are set by hand to what the entry should derive from its arguments. The ghost
    // ceiling is 1508 >> 4 = 94, and the ghost add-back of 20 is limited to 8.
    ref.nMaxLevel = 255;
    ref.nMaxYNoise = 50;
    ref.nGhostMaxYNoise = (50 * 30 + 8) >> 4;
    ref.nAlpha = 32;
    ref.nAddBackY = 8;
    ref.nGhostAddBackY = 8;
    // Distances of the whole frame, then every pixel from mirrored samples.
    CYUV420Image im;
    ASSERT_TRUE(im.Create(w, h));
    std::copy(y.begin(), y.end(), im.m_pY);
    CImageDataArray<unsigned short> dist;
    // The distances are computed for the whole frame before a sample changes, with 49 entries for
    // each pixel in row order.
    ASSERT_TRUE(ref.ComputeDiffImage(&im, &dist));
    std::vector<uint8_t> expect(y.size());
    // A copy, because st itself must reach the entry below with its original contents.
    std::vector<uint8_t> state(st.m_pData, st.m_pData + (size_t)w * mapRows);
    for (int r = 0; r < h; ++r)
      for (int x = 0; x < w; ++x) {
        for (int a = 0; a < 7; ++a)
          for (int b = 0; b < 7; ++b) ref.nWinY7[a][b] = y[(size_t)M(r + a - 3, h) * w + M(x + b - 3, w)];
        int wgt[49], d, sg;
        // State and map have the same number of rows here, so one index serves both. In the 10x6
        // case with two rows, image rows 1 to 5 share row 1.
        const size_t at = (size_t)std::min(r, mapRows - 1) * w + x;
        ref.Diff2Weight(dist.m_pData + ((size_t)r * w + x) * 49, &state[at], y[(size_t)r * w + x],
                        mp.m_pData[at], d, sg, wgt, x, r);
        expect[(size_t)r * w + x] = (uint8_t)ref.WeightedAvgYWindow(wgt, d, sg);
      }
    testing::internal::CaptureStdout();
    ASSERT_TRUE(f.DNSYImage2D(&im, &st, &mp, 3, 50, 30, 32, 8));
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "MinYNoise=3 MaxYNoise=50 Alpha=32 AddBackYCoef=8 GhostAddBack=8\n");
    EXPECT_EQ(std::vector<uint8_t>(im.m_pY, im.m_pY + w * h), expect) << w << "x" << h;
    // A map narrower than the frame is refused before anything is written.
    CGrayImage narrow;
    nlm_test::FillRandom(narrow, w - 1, h, 1, 8);
    // The run above filtered the frame in place, so the input is restored before checking that the
    // refused call leaves it alone.
    std::copy(y.begin(), y.end(), im.m_pY);
    testing::internal::CaptureStdout();
    EXPECT_FALSE(f.DNSYImage2D(&im, &st, &narrow, 3, 50, 30, 32, 8));
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(std::vector<uint8_t>(im.m_pY, im.m_pY + w * h), y);
  }
}

// A sum of squared differences on channel 0. Each image uses its own channel count as stride, so a
// separate Y image and an interleaved one can both be held against the same reference. The sum is
// not divided by the pixel count, so only errors of equal-sized images compare.
double LumaError(const CMultiChannelImage& im, const fixtures::Level16& ref) {
  double e = 0;
  for (size_t p = 0; p < (size_t)ref.width * ref.height; ++p) {
    const double d = im.m_pData[p * im.m_nChannels] - ref.samples[p * ref.channels];
    e += d * d;
  }
  return e;
}

TEST(NlmYUV16, NoisyLevelsComeCloserToTheCleanBand) {
  fixtures::Scene scene(5);
  const int w = 40, h = 32;
  const auto clean = fixtures::RenderNoisyLevel(scene, w, h, 3, 2, 0.0, 9);
  // Scene, size and seed match the clean rendering; only the noise argument differs, so the error
  // measured below is due to noise and filtering.
  const auto noisy = fixtures::RenderNoisyLevel(scene, w, h, 3, 2, 16.0, 9);
  CNLMDNSFilter7x7 f;
  nlm_test::Configure(f, 2 * w, 2 * h);
  f.nGhostAddBackY = f.nAddBackY;
  f.nGhostAddBackUV = f.nAddBackUV;
  CMultiChannelImage yuv, y, uv;
  ASSERT_TRUE(yuv.SetSize(w, h, 3));
  std::copy(noisy.samples.begin(), noisy.samples.end(), yuv.m_pData);
  yuv.m_nMaxLevel = 511;
  ASSERT_TRUE(y.SetSize(w, h, 1));
  ASSERT_TRUE(uv.SetSize(w, h, 2));
  for (size_t p = 0; p < (size_t)w * h; ++p) {
    y.m_pData[p] = yuv.m_pData[3 * p];
    uv.m_pData[2 * p] = yuv.m_pData[3 * p + 1];
    uv.m_pData[2 * p + 1] = yuv.m_pData[3 * p + 2];
  }
  y.m_nMaxLevel = 511;
  // Measured before filtering, as both runs overwrite their input.
  const double before = LumaError(yuv, clean);
  CGrayImage st, mp;
  nlm_test::FillRandom(st, w, h, 1, 1, 0, 0);
  // The map is a constant 128, the value at which the ghost add-back falls to nothing.
  nlm_test::FillRandom(mp, w, h, 1, 1, 128, 128);
  int uvNoise[2] = {24, 24};
  testing::internal::CaptureStdout();
  ASSERT_TRUE(f.DNSYUVImage2D(&y, &uv, &st, &mp, 10, 40, 24, 64, uvNoise, 3, 2, 1));
  // The first run rewrote the state, so it is zeroed again to give the plain form the same start.
  nlm_test::FillRandom(st, w, h, 1, 1, 0, 0);
  ASSERT_TRUE(f.DNSYUVImage2D(&yuv, &st, 10, 40, uvNoise, 64, 3, 2, 1));
  testing::internal::GetCapturedStdout();
  // The limits are relative to the unfiltered error, so they need no absolute noise figure.
  EXPECT_LT(LumaError(y, clean), 0.6 * before);
  EXPECT_LT(LumaError(yuv, clean), 0.8 * before);  // plain ceiling 40 against 60
}

// With edges, fine texture and contrast switched off, variance in the output is mostly leftover
// noise and can serve as the measure of smoothing.
TEST(NlmYUV16, OneFrameMapSmoothsMoreThanAFullFusion) {
  fixtures::SceneOptions flat;
  flat.edges = flat.fine_texture = false;
  flat.contrast = 0.0;
  fixtures::Scene scene(6, flat);
  const int w = 32, h = 24;
  const auto noisy = fixtures::RenderNoisyLevel(scene, w, h, 1, 2, 12.0, 3);
  double var[2];
  for (int i = 0; i < 2; ++i) {
    CNLMDNSFilter7x7 f;
    nlm_test::Configure(f, 2 * w, 2 * h);
    f.nGhostAddBackY = f.nAddBackY;  // equal add-backs: only the weights differ
    CMultiChannelImage im;
    ASSERT_TRUE(im.SetSize(w, h, 1));
    std::copy(noisy.samples.begin(), noisy.samples.end(), im.m_pData);
    im.m_nMaxLevel = 511;
    CGrayImage st, mp;
    nlm_test::FillRandom(st, w, h, 1, 1, 0, 0);
    // The two runs use the ends of the map range: 128 first, then the filter's own minimum.
    const int m = i == 0 ? 128 : f.nMinNoiseCoef;
    nlm_test::FillRandom(mp, w, h, 1, 1, m, m);
    int uvNoise[2] = {24, 24};
    testing::internal::CaptureStdout();
    ASSERT_TRUE(f.DNSYUVImage2D(&im, &st, &mp, 10, 40, 24, 64, uvNoise, 3, 2, 1));
    testing::internal::GetCapturedStdout();
    // The variance needs two passes, since the mean must be final before the squared deviations
    // are summed.
    double mean = 0, sq = 0;
    for (int p = 0; p < w * h; ++p) mean += im.m_pData[p];
    mean /= w * h;
    for (int p = 0; p < w * h; ++p) sq += (im.m_pData[p] - mean) * (im.m_pData[p] - mean);
    var[i] = sq / (w * h);
  }
  // var[0] belongs to the map of 128, which must leave less noise than the minimum value does.
  EXPECT_LT(var[0], var[1]);
}

}  // namespace
