// Packing, band split and add-back, the gain list and the normalisation.
#include <gtest/gtest.h>
#include <omp.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "night/stages/night_stages.h"
#include "platform/omp/omp_team.h"
#include "tests/memory/pool_environment.h"
#include "tests/night/night_stage_util.h"

namespace {

using fuse_night::StageParams;
using night_test::Samples;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

const testing::Environment* const kPool = fuse_test::UsePool(64ul << 20);

// A 2x2 frame of one block: luma a b / c d, chroma u v.
void Block(CYUV420Image* f, int a, int b, int c, int d, int u = 128, int v = 128) {
  f->Create(2, 2);
  f->m_pY[0] = (unsigned char)a, f->m_pY[1] = (unsigned char)b;
  f->m_pY[2] = (unsigned char)c, f->m_pY[3] = (unsigned char)d;
  f->m_pUV[0] = (unsigned char)u, f->m_pUV[1] = (unsigned char)v;
}

TEST(NightPack, BlockValuesHighlightAndMask) {
  StageParams p;
  CMultiChannelImage low, high;
  CGrayImage mask;
  CYUV420Image f;
  Block(&f, 100, 102, 104, 106, 0, 255);
  ASSERT_TRUE(fuse_night::PackYUVImages(p, &f, nullptr, 1, &low, &high, &mask));
  EXPECT_EQ(Samples(low), (std::vector<long long>{206, -256, 254}));
  // The details in quarters of L's step: 2 (C + D - E - F) and so on.
  EXPECT_EQ(Samples(high), (std::vector<long long>{-16, -8, 0}));
  EXPECT_EQ(low.m_nMaxLevel, 511);
  EXPECT_EQ(high.m_nMaxLevel, 2044);
  // An odd difference keeps its half step (whole steps made 1 0 / 0 0 flat).
  Block(&f, 1, 0, 0, 0);
  ASSERT_TRUE(fuse_night::PackYUVImages(p, &f, nullptr, 1, &low, &high, &mask));
  EXPECT_EQ(Samples(high), (std::vector<long long>{2, 2, 2}));

  struct Case { int luma; bool clip; int L; } cases[] = {
      {192, true, 384}, {200, true, 448}, {224, false, 640}, {224, true, 511}};
  for (const Case& c : cases) {
    p.bClipExtendEnable = c.clip;
    Block(&f, c.luma, c.luma, c.luma, c.luma);
    ASSERT_TRUE(fuse_night::PackYUVImagesOpt(p, &f, nullptr, 1, &low, &high, &mask));
    EXPECT_EQ(low.m_pData[0], c.L) << c.luma;
  }
  // The mask follows the last exposure: L 500 gives 40; a clipped lone base 128.
  p = StageParams();
  CYUV420Image frames[2];
  Block(&f, 10, 10, 10, 10);
  Block(&frames[0], 250, 250, 250, 250);
  ASSERT_TRUE(fuse_night::PackYUVImages(p, &f, frames, 2, &low, &high, &mask));
  EXPECT_EQ(low.m_nChannels, 6);
  EXPECT_EQ(low.m_pData[3], 500);
  EXPECT_EQ(mask.m_pData[0], 40);
  Block(&f, 255, 255, 255, 255);
  ASSERT_TRUE(fuse_night::PackYUVImages(p, &f, nullptr, 1, &low, &high, &mask));
  EXPECT_EQ(mask.m_pData[0], 128);
}

TEST(NightPack, RefusesBadExposureSets) {
  StageParams p;
  CMultiChannelImage low, high;
  CGrayImage mask;
  fixtures::Rng rng(3);
  CYUV420Image base, further[8];
  night_test::FillFrame(&base, 8, 6, &rng);
  for (auto& f : further) night_test::FillFrame(&f, 8, 6, &rng);
  EXPECT_TRUE(fuse_night::PackYUVImages(p, &base, further, 8, &low, &high, &mask));
  EXPECT_FALSE(fuse_night::PackYUVImages(p, &base, further, 9, &low, &high, &mask));
  EXPECT_FALSE(fuse_night::PackYUVImages(p, &base, further, 0, &low, &high, &mask));
  EXPECT_FALSE(fuse_night::PackYUVImages(p, &base, nullptr, 2, &low, &high, &mask));
  night_test::FillFrame(&further[1], 6, 6, &rng);  // narrower than the base
  EXPECT_FALSE(fuse_night::PackYUVImagesOpt(p, &base, further, 3, &low, &high, &mask));
}

// The packing worked out per block: L = (C + D + E + F) >> 1, the details
// in quarters of L's step 2 (C + D - E - F), 2 (C + E - D - F), 2 (C + F - D - E),
// chroma (U - 128) * 2, the base's highlight extension (its detail taking the
// extension's slope) and the mask from the last exposure. Both forms, on random frames, with the extension and its
// clip on and off.
struct Packed {
  std::vector<long long> low, high, mask;
};
Packed PackReference(const StageParams& p, const std::vector<CYUV420Image*>& frames) {
  const int fw = frames[0]->m_nWidth, W = fw / 2, H = frames[0]->m_nHeight / 2;
  const int K = (int)frames.size();
  Packed r;
  r.low.assign((size_t)W * H * 3 * K, 0);
  r.high = r.low;
  r.mask.assign((size_t)W * H, 0);
  long long rest[3] = {0, 0, 0};
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x)
      for (int k = 0; k < K; ++k) {
        const unsigned char* Y = frames[k]->m_pY;
        const int C = Y[(2 * y) * fw + 2 * x], D = Y[(2 * y) * fw + 2 * x + 1];
        const int E = Y[(2 * y + 1) * fw + 2 * x], F = Y[(2 * y + 1) * fw + 2 * x + 1];
        const unsigned char* uv = frames[k]->m_pUV + y * fw + 2 * x;
        int L = (C + D + E + F) >> 1;
        const bool extended = k == 0 && p.bExtendLongEnable && L > p.nSatuThre;
        if (extended) {
          L = p.nSatuThre + p.nSlope * (L - p.nSatuThre) / (512 - p.nSatuThre);
          if (L > 511 && p.bClipExtendEnable) L = 511;
        }
        const size_t at = ((size_t)y * W + x) * 3 * K + 3 * k;
        r.low[at] = L;
        r.low[at + 1] = (uv[0] - 128) * 2;
        r.low[at + 2] = (uv[1] - 128) * 2;
        r.high[at] = 2 * (C + D - E - F);
        r.high[at + 1] = 2 * (C + E - D - F);
        r.high[at + 2] = 2 * (C + F - D - E);
        // The extended cells' detail takes the extension's slope, nSlope /
        // (512 - nSatuThre), each band's quotients to the nearest (halves
        // up) with the remainders of the row's cells before carried on.
        if (k == 0 && x == 0) rest[0] = rest[1] = rest[2] = 0;
        if (extended)
          for (int b = 0; b < 3; ++b) {
            const long long den = 512 - p.nSatuThre, a = r.high[at + b] * (long long)p.nSlope + rest[b];
            const long long q = (long long)std::floor((a + den / 2) / (double)den);
            rest[b] = a - q * den;
            r.high[at + b] = std::min(2044LL, std::max(-2044LL, q));
          }
        if (k == K - 1) r.mask[(size_t)y * W + x] = L <= 494 ? 0 : L >= 512 ? 128 : (L - 495) * 8;
      }
  return r;
}

// Both forms at every team (the packed rows go out in blocks of 64), on a
// frame of one block of rows and on one of three.
TEST(NightPack, BothFormsGiveTheBlockValues) {
  for (const int h : {10, 290}) {
    fixtures::Rng rng(5);
    CYUV420Image base, further[3];
    night_test::FillFrame(&base, 14, h, &rng, 150, 255);  // many blocks above nSatuThre
    for (auto& f : further) night_test::FillFrame(&f, 14, h, &rng, 200, 255);
    const std::vector<CYUV420Image*> frames = {&base, &further[0], &further[1], &further[2]};
    struct Case {
      bool extend, clip;
    } cases[] = {{true, true}, {true, false}, {false, true}};
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << c.extend << c.clip << " rows " << h);
      StageParams p;
      p.bExtendLongEnable = c.extend;
      p.bClipExtendEnable = c.clip;
      const Packed want = PackReference(p, frames);
      for (int team : {1, 3, omp_get_num_procs()})
        for (bool opt : {false, true}) {
          fuse::ScopedTeamSize ts(team);
          CMultiChannelImage low, high;
          CGrayImage mask;
          ASSERT_TRUE((opt ? fuse_night::PackYUVImagesOpt : fuse_night::PackYUVImages)(
              p, &base, further, 4, &low, &high, &mask));
          EXPECT_EQ(Samples(low), want.low) << opt << " team " << team;
          EXPECT_EQ(Samples(high), want.high) << opt << " team " << team;
          EXPECT_EQ(Samples(mask), want.mask) << opt << " team " << team;
        }
    }
  }
}

// a[y][x][c] op= b[min(y, bh - 1)][x][c], each image through its own stride.
std::vector<long long> EdgeReference(const CMultiChannelImage& a, const CMultiChannelImage& b,
                                     int sign) {
  std::vector<long long> out = Samples(a);
  for (int y = 0; y < a.m_nHeight; ++y)
    for (int x = 0; x < a.m_nWidth; ++x)
      for (int c = 0; c < a.m_nChannels; ++c) {
        const int by = std::min(y, b.m_nHeight - 1);
        const long long v = b.m_pData[((size_t)by * b.m_nWidth + x) * b.m_nChannels + c];
        long long& o = out[((size_t)y * a.m_nWidth + x) * a.m_nChannels + c];
        o = (short)(o + sign * v);
      }
  return out;
}

TEST(NightBands, OddLevelUsesEachImagesOwnWidth) {
  // A 5 x 3 level against the 6 x 4 expansion of its reduction; a tall
  // level (several row blocks) against a shorter, wider image with more
  // channels, of which only the level's own are read.
  struct Dims {
    int w, h, c;
  };
  const struct {
    Dims a, t;
  } kCases[] = {{{5, 3, 6}, {6, 4, 6}}, {{9, 300, 4}, {10, 150, 6}}};
  fixtures::Rng rng(7);
  for (const auto& k : kCases) {
    CMultiChannelImage a, t, work;
    night_test::FillShorts(&a, k.a.w, k.a.h, k.a.c, &rng, -32768, 32767);
    night_test::FillShorts(&t, k.t.w, k.t.h, k.t.c, &rng, -32768, 32767);
    const std::vector<long long> sub = EdgeReference(a, t, -1);
    for (int threads : night_test::TeamSizes()) {
      fuse::ScopedTeamSize team(threads);
      for (bool opt : {false, true}) {
        work.Copy(&a);
        (opt ? fuse_night::SubtractEdgeOpt : fuse_night::SubtractEdge)(&work, &t);
        EXPECT_EQ(Samples(work), sub) << k.a.h << " " << threads << opt;
      }
    }
  }
  // Add-back writes the second image, reading rows of a shorter first one.
  const struct {
    Dims up, band;
  } kAdds[] = {{{8, 2, 3}, {7, 5, 3}}, {{12, 90, 5}, {11, 200, 3}}};
  for (const auto& k : kAdds) {
    CMultiChannelImage up, band, work;
    night_test::FillShorts(&up, k.up.w, k.up.h, k.up.c, &rng, -500, 500);
    night_test::FillShorts(&band, k.band.w, k.band.h, k.band.c, &rng, -500, 500);
    const std::vector<long long> add = EdgeReference(band, up, +1);
    for (int threads : night_test::TeamSizes()) {
      fuse::ScopedTeamSize team(threads);
      for (bool opt : {false, true}) {
        work.Copy(&band);
        (opt ? fuse_night::AddBackEdgeOpt : fuse_night::AddBackEdge)(&up, &work);
        EXPECT_EQ(Samples(work), add) << k.band.h << " " << threads << opt;
      }
    }
  }
}

TEST(NightGain, ListValues) {
  int curve[5], gain[5];
  fuse_night::BuildGainList(1.0f, curve, gain, 4, 511);
  EXPECT_EQ(std::vector<int>(curve, curve + 5), (std::vector<int>{0, 128, 256, 383, 511}));
  EXPECT_EQ(std::vector<int>(gain, gain + 5), (std::vector<int>{0, 65536, 65536, 65365, 65408}));
  int untouched[1] = {-7};
  fuse_night::BuildGainList(1.0f, untouched, untouched, -1, 511);
  EXPECT_EQ(untouched[0], -7);
}

TEST(NightNormalize, UnscaledEmptyAndClamp) {
  StageParams p;
  fixtures::Rng rng(11);
  CMultiChannelImage f, d;
  CGrayImage mask;
  mask.Create(6, 4);
  for (int i = 0; i < 24; ++i) mask.m_pData[i] = 0;
  night_test::FillShorts(&f, 6, 4, 3, &rng, -600, 511);
  night_test::FillShorts(&d, 6, 4, 3, &rng, -2300, 2300);
  const auto f0 = Samples(f), d0 = Samples(d);
  CaptureStdout();
  EXPECT_TRUE(fuse_night::NormalizeFusionImage(p, &f, &mask, &d));
  GetCapturedStdout();
  EXPECT_EQ(Samples(f), f0);
  EXPECT_EQ(Samples(d), d0);
  // The Opt form clamps luma to 0..maxY1, chroma to +-511 and the detail
  // (in quarters) to +-2044 instead.
  CaptureStdout();
  EXPECT_TRUE(fuse_night::NormalizeFusionImageOpt(p, &f, &mask, &d));
  GetCapturedStdout();
  for (size_t i = 0; i < f0.size(); ++i) {
    const long long lo = i % 3 == 0 ? 0 : -511;
    EXPECT_EQ(f.m_pData[i], std::min<long long>(std::max(f0[i], lo), 511));
    EXPECT_EQ(d.m_pData[i], std::min<long long>(std::max(d0[i], -2044LL), 2044));
  }
  CMultiChannelImage empty;
  EXPECT_TRUE(fuse_night::NormalizeFusionImage(p, &empty, &mask, &d));
  EXPECT_TRUE(fuse_night::NormalizeFusionImageOpt(p, &empty, nullptr, nullptr));
}

// Every detail sample is scaled and rounded on its own, so that a row of
// equal cells stays a row of equal cells: luma 600 everywhere, no gamma, so
// the gain is (262144 / 600) / 512 = 436 / 512 = 0.85. Details 1, -1 and 3
// become 0.85 -> 1, -0.85 -> -1 and 1308 / 512 = 2.55 -> 3 in every cell
// (with each quotient's remainder carried into the next cell the 3s came
// out 3, 2, 3, 2: 1308 -> 3 rest -228, 1080 -> 2 rest 56, 1364 -> 3, 1136 ->
// 2). The fourth channel the detail gains holds the luma's rest in
// quarters: 600 x 436 / 512 = 510.9, 2043 quarters, 3 beyond 510.
TEST(NightNormalize, EqualCellsKeepEqualDetail) {
  for (bool opt : {false, true}) {
    SCOPED_TRACE(opt);
    StageParams p;
    p.bGammaAftNormEnable = false;
    CMultiChannelImage f, d;
    CGrayImage mask;
    ASSERT_TRUE(f.SetSize(4, 2, 3));
    ASSERT_TRUE(d.SetSize(4, 2, 3));
    ASSERT_TRUE(mask.Create(4, 2));
    std::fill(mask.m_pData, mask.m_pData + 8, 0);
    for (int i = 0; i < 8; ++i) {
      f.m_pData[3 * i] = 600;
      f.m_pData[3 * i + 1] = f.m_pData[3 * i + 2] = 0;
      d.m_pData[3 * i] = 1;
      d.m_pData[3 * i + 1] = -1;
      d.m_pData[3 * i + 2] = 3;
    }
    CaptureStdout();
    EXPECT_TRUE((opt ? fuse_night::NormalizeFusionImageOpt : fuse_night::NormalizeFusionImage)(
        p, &f, &mask, &d));
    GetCapturedStdout();
    std::vector<long long> cells;
    for (int i = 0; i < 8; ++i) cells.insert(cells.end(), {1, -1, 3, 3});
    EXPECT_EQ(Samples(d), cells);
    EXPECT_EQ(f.m_pData[0], 510);  // 600 x 436 / 512
  }
}

TEST(NightNormalize, LumaSumBeyond32Bits) {
  // 2048 x 2100 samples of 600 sum to about 2.6e9.
  StageParams p;
  p.bGammaAftNormEnable = false;
  CMultiChannelImage f, d;
  CGrayImage mask;
  ASSERT_TRUE(f.SetSize(2048, 2100, 1));
  ASSERT_TRUE(mask.Create(1, 1));
  mask.m_pData[0] = 0;
  for (size_t i = 0; i < (size_t)2048 * 2100; ++i) f.m_pData[i] = 600;
  for (bool opt : {false, true}) {
    CaptureStdout();
    (opt ? fuse_night::NormalizeFusionImageOpt : fuse_night::NormalizeFusionImage)(p, &f, &mask, &d);
    EXPECT_EQ(GetCapturedStdout(), opt ? "MeanY=510 maxY=510 maxY1=510\n"
                                       : "MeanY=600 maxY=600 maxY1=600\n");
    EXPECT_EQ(f.m_pData[0], 510);  // 600 * (262144 / 600) / 512
  }
}

// The mean-preserving gamma, worked out by hand for a 4 x 3 low band with
// luma 600, 300 and ten zeros and no mask: meanY 75, maxY1 600, gamma =
// (ln 75 - ln 511) / (ln 75 - ln 600) = 0.922787 (ln 511 in single
// precision, 6.2363696). Luma 300 maps to trunc(0.5^0.922787 x 511 + 0.5) =
// 270 with the gain 270 x 512 / 300 = 460, which scales its chroma; its
// detail follows the curve's slope, gamma times the gain: 0.922787 x 460 =
// 424 (nearest), so 50 becomes 50 x 424 / 512 = 41.4 -> 41 and 10 becomes
// 8.3 -> 8. 600 maps to 511 (gain 436) and 0 to 0. The detail's fourth
// channel holds the luma's rest in quarters: 0.5^0.922787 x 2044 = 1078.2,
// 1078, two quarters below 270; none at 511 and 0.
TEST(NightNormalize, GammaFromTheMeanAndLn511) {
  for (bool opt : {false, true}) {
    SCOPED_TRACE(opt);
    StageParams p;
    CMultiChannelImage f, d;
    CGrayImage mask;
    ASSERT_TRUE(f.SetSize(4, 3, 3));
    ASSERT_TRUE(d.SetSize(4, 3, 3));
    ASSERT_TRUE(mask.Create(4, 3));
    std::fill(f.m_pData, f.m_pData + 36, 0);
    std::fill(d.m_pData, d.m_pData + 36, 0);
    std::fill(mask.m_pData, mask.m_pData + 12, 0);
    const short first[6] = {600, 200, 0, 300, 100, -100};
    std::copy(first, first + 6, f.m_pData);
    const short detail[6] = {0, 0, 0, 50, -50, 10};
    std::copy(detail, detail + 6, d.m_pData);
    CaptureStdout();
    EXPECT_TRUE((opt ? fuse_night::NormalizeFusionImageOpt : fuse_night::NormalizeFusionImage)(
        p, &f, &mask, &d));
    EXPECT_EQ(GetCapturedStdout(), "MeanY=75 maxY=600 maxY1=600\nNormGamma = 0.922787\n");
    const std::vector<long long> fs = Samples(f), ds = Samples(d);
    EXPECT_EQ(std::vector<long long>(fs.begin(), fs.begin() + 9),
              (std::vector<long long>{511, 170, 0, 270, 89, -89, 0, 0, 0}));
    EXPECT_EQ(std::vector<long long>(ds.begin(), ds.begin() + 12),
              (std::vector<long long>{0, 0, 0, 0, 41, -41, 8, -2, 0, 0, 0, 0}));
  }
}

TEST(NightNormalize, PlainAndOptAgree) {
  // Peak from the largest luma (sparse mask) and from the masked mean.
  struct Case { int lo, hi, maskLo, maskHi; } cases[] = {{-300, 900, 0, 1}, {200, 1000, 128, 128}};
  fixtures::Rng rng(13);
  for (const Case& c : cases) {
    CMultiChannelImage f0, d0, f1, d1, f2, d2;
    CGrayImage mask;
    night_test::FillShorts(&f0, 23, 17, 3, &rng, c.lo, c.hi);
    night_test::FillShorts(&d0, 23, 17, 3, &rng, -400, 400);
    mask.Create(23, 9);  // fewer rows: the last one repeats
    for (int i = 0; i < 23 * 9; ++i) mask.m_pData[i] = (unsigned char)rng.Int(c.maskLo, c.maskHi);
    for (bool gamma : {true, false})
      for (int threads : night_test::TeamSizes()) {
        StageParams p;
        p.bGammaAftNormEnable = gamma;
        fuse::ScopedTeamSize team(threads);
        f1.Copy(&f0), d1.Copy(&d0), f2.Copy(&f0), d2.Copy(&d0);
        CaptureStdout();
        fuse_night::NormalizeFusionImage(p, &f1, &mask, &d1);
        const std::string plain = GetCapturedStdout();
        CaptureStdout();
        fuse_night::NormalizeFusionImageOpt(p, &f2, &mask, &d2);
        EXPECT_EQ(GetCapturedStdout(), plain);
        EXPECT_NE(Samples(f1), Samples(f0));
        EXPECT_EQ(Samples(f1), Samples(f2)) << gamma << threads;
        EXPECT_EQ(Samples(d1), Samples(d2)) << gamma << threads;
      }
  }
}

}  // namespace
