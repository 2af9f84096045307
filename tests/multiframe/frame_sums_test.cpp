// Running sums and averages of a burst, the boost and gamma estimates and
// the colour-kill table of the multi-frame filter.
#include <gtest/gtest.h>
#include <omp.h>

#include <string>
#include <vector>

#include "denoise/multiframe/multiframe_filter.h"
#include "platform/omp/omp_team.h"
#include "fixtures/scene.h"
#include "tests/memory/pool_environment.h"

namespace {

using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

// This initialiser runs before main, so the pool of 64 << 20 = 67108864 bytes is asked for before
// a test starts.
const testing::Environment* const kPool = fuse_test::UsePool(64ul << 20);

// The static pointer owns one filter at a time: each call deletes the previous one, so a reference
// from an earlier call must not be used after the next. The numbers expected below rest on the
// defaults set by Initialize.
CMultiFrameYUVDNSFilterOpt& Fresh() {
  static CMultiFrameYUVDNSFilterOpt* f = nullptr;
  delete f;
  f = new CMultiFrameYUVDNSFilterOpt;
  f->Initialize();
  return *f;
}

// The uv values repeat over the w * h / 2 chroma bytes; the list must not be empty, since the
// index is taken modulo its size. A failed Create ends this helper, not the calling test.
void Frame(CYUV420Image& f, int w, int h, int y, std::vector<int> uv) {
  ASSERT_TRUE(f.Create(w, h));
  for (int i = 0; i < w * h; ++i) f.m_pY[i] = (unsigned char)y;
  for (int i = 0; i < w * h / 2; ++i) f.m_pUV[i] = (unsigned char)uv[i % uv.size()];
}

void RandomFrame(CYUV420Image& f, int w, int h, uint64_t seed, int ymax = 255) {
  fixtures::Rng rng(seed);
  ASSERT_TRUE(f.Create(w, h));
  for (int i = 0; i < w * h; ++i) f.m_pY[i] = (unsigned char)rng.Int(0, ymax);
  for (int i = 0; i < w * h / 2; ++i) f.m_pUV[i] = (unsigned char)rng.Int(0, 255);
}

// Luma and chroma sit in one buffer of w * h * 3 / 2 bytes. Widening to int makes a failed
// comparison print numbers instead of characters.
std::vector<int> Bytes(const CYUV420Image& f) {
  return std::vector<int>(f.m_pBuffer, f.m_pBuffer + f.m_nWidth * f.m_nHeight * 3 / 2);
}

TEST(FrameSums, AveragesRoundChromaTowardNeutral) {
  auto& f = Fresh();
  CYUV420Image a, out;
  Frame(a, 6, 2, 100, {100, 127, 200, 128, 0, 255});
  f.nFrameNum = 1;
  ASSERT_TRUE(f.AddYUVImage(&a));
  ASSERT_TRUE(f.AvgYUVImage(&out));
  // Even a single frame shifts chroma: values below 128 come out one higher (100 as 101, 0 as 1),
  // while 128 and above stay as they are.
  EXPECT_EQ(std::vector<int>(out.m_pUV, out.m_pUV + 6), (std::vector<int>{101, 128, 200, 128, 1, 255}));
  // Three frames of luma 100 and neutral chroma.
  CYUV420Image n;
  Frame(n, 6, 2, 100, {128});
  for (int k = 1; k <= 3; ++k) {
    // The frame number must be set before each add. Number 1 restarts the sums, otherwise the
    // frame added above would still count in this average.
    f.nFrameNum = k;
    ASSERT_TRUE(f.AddYUVImage(&n));
  }
  ASSERT_TRUE(f.AvgYUVImage(&out));
  EXPECT_EQ(Bytes(out), Bytes(n));
}

TEST(FrameSums, WeightedSumsMatchThePlainOnes) {
  CYUV420Image main, ref, plain, weighted;
  RandomFrame(main, 10, 6, 1);
  RandomFrame(ref, 10, 6, 2);
  auto& f = Fresh();
  f.nFrameNum = 1;
  ASSERT_TRUE(f.AddYUVImage(&main));
  f.nFrameNum = 2;
  ASSERT_TRUE(f.AddYUVImage(&ref));
  ASSERT_TRUE(f.AvgYUVImage(&plain));
  for (int t : {1, 2, 4}) {
    fuse::ScopedTeamSize team(t);
    f.nFrameNum = 1;
    ASSERT_TRUE(f.AddYUVImage(&main, 5));  // the first frame counts 16
    f.nFrameNum = 2;
    ASSERT_TRUE(f.AddYUVImage(&ref, 16));
    // 16 + 16: the 5 passed with the first frame is not used, or the total would be 21. Equal
    // weights must then give the same bytes as the plain average.
    EXPECT_EQ(f.nSumWeight, 32);
    ASSERT_TRUE(f.AvgYUVImageW(&weighted));
    EXPECT_EQ(Bytes(weighted), Bytes(plain)) << t;
  }
  // Weight 0: the main frame's own average.
  f.nFrameNum = 1;
  ASSERT_TRUE(f.AddYUVImage(&main));
  ASSERT_TRUE(f.AvgYUVImage(&plain));
  ASSERT_TRUE(f.AddYUVImage(&main, 16));
  f.nFrameNum = 2;
  ASSERT_TRUE(f.AddYUVImage(&ref, 0));
  ASSERT_TRUE(f.AvgYUVImageW(&weighted));
  EXPECT_EQ(Bytes(weighted), Bytes(plain));
}

TEST(FrameSums, BoostEstimates) {
  struct Case {
    int frames, meanY;
    int gain;
    bool boosted;
  };
  // A gain of 128 is unity. With the default target of 80, mean 40 gives 80 * 128 / 40 = 256 and
  // mean 20 gives 512; mean 10 would need 1024 and is held at 512. Mean 60 lies above the default
  // threshold of 48, so nothing is boosted. Mean 0 must still give a finite gain.
  const Case cases[] = {{1, 40, 256, true}, {1, 60, 128, false}, {4, 20, 512, true},
                        {4, 10, 512, true}, {1, 0, 256, true}};
  for (const Case& c : cases) {
    auto& f = Fresh();
    CYUV420Image a;
    Frame(a, 8, 4, c.meanY, {128});
    // Both branches have to collect this capture, because gtest allows one stdout capture at a
    // time.
    CaptureStdout();
    if (c.frames == 1) {
      EXPECT_EQ(f.EstimateAutoBoostGain(&a), c.boosted);
      EXPECT_EQ(GetCapturedStdout(), "fMeanY=" + std::to_string(c.meanY) + "\n");
    } else {
      for (int k = 1; k <= c.frames; ++k) {
        f.nFrameNum = k;
        ASSERT_TRUE(f.AddYUVImage(&a));
      }
      f.EstimateAutoBoostGain();
      GetCapturedStdout();
    }
    EXPECT_EQ(f.nAutoBoostGain, c.gain) << c.frames << " " << c.meanY;
  }
  // Saturation: the boosted brightest luma passes 255.
  auto& f = Fresh();
  CYUV420Image a;
  Frame(a, 8, 4, 20, {128});
  a.m_pY[5] = 200;
  f.nFrameNum = 1;
  ASSERT_TRUE(f.AddYUVImage(&a));
  CaptureStdout();
  EXPECT_TRUE(f.EstimateAutoBoostGain());
  // The mean is (31 * 20 + 200) / 32 = 25.625. It would ask for a gain of about 399, but a single
  // frame stops at 256, and the brightest luma becomes 200 * 256 / 128 = 400.
  EXPECT_EQ(GetCapturedStdout(), "MeanY=25.625000\tnAutoBoostGain=256 maxY=400\n");
  // A total weight whose product with the frame size passes 2^31.
  Frame(a, 64, 64, 20, {128});
  f.nFrameNum = 1;
  ASSERT_TRUE(f.AddYUVImage(&a, 16));
  // 2^19 times the 64 * 64 = 2^12 pixels is 2^31, one more than a 32-bit int holds. The sums still
  // hold one frame at weight 16, so the mean is about 320 / 524288.
  f.nSumWeight = 1 << 19;
  f.nFrameNum = 4;
  CaptureStdout();
  EXPECT_FALSE(f.EstimateAutoBoostGainW());
  GetCapturedStdout();
  EXPECT_EQ(f.nAutoBoostGain, 512);  // the cap: the mean is almost 0
}

TEST(FrameSums, BoostedAverageAtUnitGainIsThePlainAverage) {
  CYUV420Image a, b, plain, sat;
  RandomFrame(a, 14, 8, 3);
  RandomFrame(b, 14, 8, 4);
  auto& f = Fresh();
  f.nFrameNum = 1;
  ASSERT_TRUE(f.AddYUVImage(&a));
  f.nFrameNum = 2;
  ASSERT_TRUE(f.AddYUVImage(&b));
  f.nAutoBoostGain = 128;
  f.bColorKillEnable = 0;
  ASSERT_TRUE(f.AvgYUVImage(&plain));
  CaptureStdout();
  ASSERT_TRUE(f.AvgYUVImageSat(&sat));
  EXPECT_EQ(Bytes(sat), Bytes(plain));
  // With colour kill on, a table of 256 everywhere changes nothing either.
  f.bColorKillEnable = 1;
  for (int& c : f.nKillColorCoef) c = 256;
  ASSERT_TRUE(f.AvgYUVImageSat(&sat));
  EXPECT_EQ(Bytes(sat), Bytes(plain));
  // The frame number is still 2, so this adds to the sums instead of restarting them. Both
  // weighted averages below read that same state.
  ASSERT_TRUE(f.AddYUVImage(&b, 16));
  ASSERT_TRUE(f.AvgYUVImageW(&plain));
  for (int t : {1, 2, 4, omp_get_num_procs()}) {
    fuse::ScopedTeamSize team(t);
    ASSERT_TRUE(f.AvgYUVImageSatW(&sat));
    EXPECT_EQ(Bytes(sat), Bytes(plain)) << t;
  }
  // Boosted by 2 with colour kill: dark blocks lose their chroma.
  f.nAutoBoostGain = 256;
  // The fourth coefficient stays 256 from the loop above. Luma 2 doubles to 4, which is not past
  // the first default knot, so the coefficient is 0 and chroma 200 and 50 both fall to 128.
  f.nKillColorCoef[0] = 0, f.nKillColorCoef[1] = 64, f.nKillColorCoef[2] = 192;
  CYUV420Image dark;
  Frame(dark, 4, 2, 2, {200, 50});
  f.nFrameNum = 1;
  ASSERT_TRUE(f.AddYUVImage(&dark));
  ASSERT_TRUE(f.AvgYUVImageSat(&sat));
  GetCapturedStdout();
  EXPECT_EQ(Bytes(sat), (std::vector<int>{4, 4, 4, 4, 4, 4, 4, 4, 128, 128, 128, 128}));
}

TEST(FrameSums, ColourKillTable) {
  auto& f = Fresh();
  int t[256];
  CaptureStdout();
  f.BuildColorKillTable(t);
  EXPECT_EQ(GetCapturedStdout(), "Build Color Kill LUT\n");
  // Linear between the default knots 4, 8, 16, 32 with coefficients 0, 64, 192, 256: t[6] = (6 -
  // 4) * 64 / 4 = 32 and t[24] = 192 + 8 * 64 / 16 = 224. Past the last knot the value stays 256.
  EXPECT_EQ((std::vector<int>{t[0], t[4], t[6], t[8], t[16], t[24], t[32], t[255]}),
            (std::vector<int>{0, 0, 32, 64, 192, 224, 256, 256}));
  // Equal knots: a step, no division by zero.
  f.nKillColorYList[1] = f.nKillColorYList[2] = 10;
  CaptureStdout();
  f.BuildColorKillTable(t);
  GetCapturedStdout();
  // The shared knot belongs to the segment below it, giving 64; the next entry starts from 192 and
  // becomes 194.
  EXPECT_EQ(t[10], 64 * 6 / 6);
  EXPECT_EQ(t[11], 192 + (11 - 10) * 64 / 22);
}

TEST(FrameSums, GroupAverage) {
  auto& f = Fresh();
  CGrayImage g, out;
  ASSERT_TRUE(g.Create(2, 1));
  g.m_pData[0] = 255, g.m_pData[1] = 0;
  for (int k = 0; k < 3; ++k) ASSERT_TRUE(f.AddSumImage(&g));
  // 2 / 3 must truncate to 0, where rounding would give 1. The other pixel is 3 * 255 / 3 = 255.
  f.SumImage.m_pData[1] = 2;
  f.nGroupSize = 3;
  ASSERT_TRUE(f.AvgSumImage(&out));
  EXPECT_EQ((std::vector<int>{out.m_pData[0], out.m_pData[1]}), (std::vector<int>{255, 0}));
  f.nGroupSize = 5;
  EXPECT_FALSE(f.AvgSumImage(&out));
}

TEST(FrameSums, GammaEstimates) {
  auto& f = Fresh();
  CYUV420Image bright, dark, one;
  Frame(bright, 8, 4, 64, {128});
  Frame(dark, 8, 4, 32, {128});
  Frame(one, 8, 4, 1, {128});
  // A falling ramp no gamma curve would produce, so an untouched table can be told from a rebuilt
  // one.
  for (int i = 0; i < 256; ++i) f.GammaTable[i] = (unsigned char)(255 - i);
  EXPECT_FALSE(f.EstimateGamma(&bright));
  EXPECT_FALSE(f.bApplyGamma);
  EXPECT_EQ(f.GammaTable[0], 255);  // tables untouched
  CaptureStdout();
  EXPECT_TRUE(f.EstimateGamma(&one));
  EXPECT_EQ(GetCapturedStdout(), "Apply Gamma=0.500000\n");
  EXPECT_EQ(f.GammaTable[0], 0);
  EXPECT_LE(f.GammaTable[1], 2);
  std::vector<unsigned char> main(f.MainGammaTable, f.MainGammaTable + 256);
  for (int t : {1, 3, omp_get_num_procs()}) {
    fuse::ScopedTeamSize team(t);
    CaptureStdout();
    EXPECT_TRUE(f.EstimateGammaMain(&dark));
    // The 17 characters cover the label and three decimals. An exponent of 2/3 takes 32/256 to
    // 64/256, the default target.
    EXPECT_EQ(GetCapturedStdout().substr(0, 17), "Apply Gamma=0.666") << t;
  }
  // Only the main table follows the main estimate.
  EXPECT_EQ(std::vector<unsigned char>(f.GammaTable, f.GammaTable + 256), main);
  CGrayImage y, mapped;
  ASSERT_TRUE(dark.ExtractYImage(&y));
  ASSERT_TRUE(f.ApplyGammaImageMain(&y, &mapped));
  EXPECT_EQ(mapped.m_pData[0], f.MainGammaTable[32]);
  // Source and destination are the same image here, so the mapping must work in place.
  ASSERT_TRUE(f.ApplyGammaImage(&y, &y));
  EXPECT_EQ(y.m_pData[3], main[32]);
}

}  // namespace
