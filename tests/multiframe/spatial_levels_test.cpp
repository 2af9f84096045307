// Spatial Y, U, V levels of a fused frame: the road through every level,
// the arguments of the level-0 forms, and the debug dumps.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "denoise/multiframe/multiframe_filter.h"
#include "imaging/memory/timer.h"
#include "fixtures/burst.h"
#include "tests/memory/pool_environment.h"
#include "tests/multiframe/burst_frames.h"

namespace {

using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

// Runs the spatial denoise of a single noisy fixture frame from the coarsest level to the finest
// and judges it by luma error, printed log lines, dump files and released maps. The first three
// tests share one helper that splits the frame into bands, denoises levels 3 to 1, inverts the
// transform and lets level 0 write the output. The last test makes the same calls itself, because
// it takes the in-place level 0 and then a full-resolution luma pass. Level order matters
// throughout, since each finer step works on what the coarser ones left in the shared pyramid and
// in the filter's direction maps.
const testing::Environment* const kPool = fuse_test::UsePool(64ul << 20);

using mf_test::SpatialFilter;

// Built on the first call and shared by every test here, so it is handed out const and each test
// loads its own frame from it.
const fixtures::Burst& TheBurst() {
  static const fixtures::Burst b = fixtures::MakeBurst({});
  return b;
}

// The simple-average road's spatial stage on one frame: block image of the
// YUV bands, levels 3 to 1, inversion and level 0 into `out`. `dumpAt`
// switches the dumps on for one level (-1: none).
bool RunLevels(CMultiFrameYUVDNSFilterOpt& f, CYUV420Image* frame, CYUV420Image* out,
               bool levelAddBack, int dumpAt = -1) {
  CMultiChannelImage low, high, pyr;
  if (!f.YUV420ToYUVHImage(frame, &low, &high) || !f.FWTYUVHImage(&low, &pyr, 3)) return false;
  // The flag is assigned anew before every level, so at most one level dumps; with -1 every
  // comparison is false and an earlier run's setting is cleared too.
  f.bDumpDebugFile = dumpAt == 3;
  if (!f.DNSYUV2D_Level3(&pyr, true)) return false;
  f.bDumpDebugFile = dumpAt == 2;
  if (!f.DNSYUV2D_Level2(&pyr, true)) return false;
  f.bDumpDebugFile = dumpAt == 1;
  if (!f.DNSYUV2D_Level1(&pyr, true)) return false;
  // Rebuilds the low band from the denoised pyramid, so it has to sit between level 1 and level 0.
  // The high band still holds the noisy detail from the split.
  f.IWTBlockImage_Level0(&pyr, &low);
  f.bDumpDebugFile = dumpAt == 0;
  return f.DNSYUV2D_Level0(&low, &high, out, levelAddBack);
}

TEST(SpatialLevels, TheYUVRoadNearsTheCleanSceneInEachWindow) {
  const fixtures::Burst& b = TheBurst();
  CYUV420Image frame;
  mf_test::LoadFrame(frame, b.frames[0].yuv, b.width, b.height);
  // Error of the untouched noisy frame, the yardstick for the result below.
  const double before = fixtures::LumaRms(fixtures::LumaOf(b.frames[0].yuv, b.width, b.height),
                                          b.cleanY);
  // 16-bit 7x7 and 5x5, and the 8-bit 7x7 and 5x5 forms (packed YUV at
  // levels 3 to 1, Y4UV at level 0).
  for (int form : {0, 1, 2, 3}) {
    auto f = SpatialFilter();
    // Puts all four levels on the same form.
    std::fill(f->bAftFusionFast2DEnable, f->bAftFusionFast2DEnable + 4, form);
    CYUV420Image out;
    Timer::enable(false);
    CaptureStdout();
    ASSERT_TRUE(RunLevels(*f, &frame, &out, true)) << form;
    const std::string text = GetCapturedStdout();
    Timer::enable(true);
    EXPECT_NE(text.find("YUVLevel3:"), std::string::npos);
    EXPECT_NE(text.find("YUVLevel0_Fast:"), std::string::npos);
    ASSERT_EQ(out.m_nWidth, b.width);
    ASSERT_EQ(out.m_nHeight, b.height);
    const fixtures::Plane y =
        fixtures::LumaOf(std::vector<uint8_t>(out.m_pBuffer, out.m_pBuffer + b.clean.size()),
                         b.width, b.height);
    // The error must fall by more than 15 percent: a noisy RMS of 8 would need a result under 6.8.
    EXPECT_LT(fixtures::LumaRms(y, b.cleanY), 0.85 * before) << form;
    // No level may leave its direction map allocated once level 0 has finished.
    for (int L = 0; L < 4; ++L) EXPECT_EQ(f->DirMap[L].m_pData, nullptr) << form << L;
  }
}

TEST(SpatialLevels, EachFormTakesItsAddBacks) {
  const fixtures::Burst& b = TheBurst();
  CYUV420Image frame, out;
  mf_test::LoadFrame(frame, b.frames[0].yuv, b.width, b.height);
  struct Case {
    int form;
    bool addBack;
    const char* line;   // the level-0 entry's add-backs
    const char* level1;  // and level 1's, with its shift
  };
  // Y[0..2] = 3, 5, 6; P[0..1] = 7, 9; U[0..1] = 2, 1. Only the 5x5 YUVH
  // form reads the level add-back switch: without it the pre-denoise
  // coefficients apply (and hFactor 0).
  const Case cases[] = {
      {0, false, "AddBackY=5 AddBackUV=2 AddBackH=3\n", "AddBackY=6 AddBackUV=1 Shift=2"},
      {1, true, "AddBackY=5 AddBackUV=2 AddBackH=3\n", "AddBackYUV=[6,1] Shift=2"},
      {1, false, "AddBackY=9 AddBackUV=2 AddBackH=7\n", "AddBackYUV=[6,1] Shift=2"},
      {2, false, "AddBackYUV=[5,2]\n", "AddBackYUV=[6,1] Shift=2"},
      {3, true, "AddBackYUV=[5,2]\n", "AddBackYUV=[6,1] Shift=2"},
  };
  for (const Case& c : cases) {
    auto f = SpatialFilter();
    // All the coefficients differ, so a printed number tells which entry was read. In the third
    // case AddBackY=9 can only be P[1] and AddBackH=7 only P[0], while AddBackUV stays at U[0]=2.
    f->nAddBackYLevelCoef[0] = 3;
    f->nAddBackYLevelCoef[1] = 5;
    f->nPre2DAddBackYCoef[0] = 7;
    f->nPre2DAddBackYCoef[1] = 9;
    f->nAddBackYLevelCoef[2] = 6;
    f->nAddBackUVLevelCoef[0] = 2;
    f->nAddBackUVLevelCoef[1] = 1;
    // Only levels 0 and 1 are switched, as only their log lines are compared.
    f->bAftFusionFast2DEnable[0] = f->bAftFusionFast2DEnable[1] = c.form;
    Timer::enable(false);
    CaptureStdout();
    ASSERT_TRUE(RunLevels(*f, &frame, &out, c.addBack));
    const std::string text = GetCapturedStdout();
    Timer::enable(true);
    const size_t at = text.find("YUVLevel0_Fast:"), at1 = text.find("YUVLevel1:");
    ASSERT_NE(at, std::string::npos);
    ASSERT_NE(at1, std::string::npos);
    // The cut keeps the newline: a line starting at 10 with its newline at 50 gives 41 characters.
    // The level-0 expectations end in a newline, so AddBackH=3 cannot match AddBackH=30 and
    // nothing may follow it.
    const std::string line = text.substr(at, text.find('\n', at) + 1 - at);
    const std::string line1 = text.substr(at1, text.find('\n', at1) + 1 - at1);
    EXPECT_NE(line.find(c.line), std::string::npos) << c.form << c.addBack << line;
    EXPECT_NE(line1.find(c.level1), std::string::npos) << c.form << line1;
  }
}

using mf_test::Files;

TEST(SpatialLevels, DumpsSixFilesAtLevelTwoAndNineAtLevelZero) {
  mf_test::DumpFolder dump("DNSDump");
  ASSERT_TRUE(dump.ok());
  const fixtures::Burst& b = TheBurst();
  CYUV420Image frame, out;
  mf_test::LoadFrame(frame, b.frames[0].yuv, b.width, b.height);
  auto f = SpatialFilter();
  CaptureStdout();
  EXPECT_TRUE(RunLevels(*f, &frame, &out, true, 2));
  const std::vector<std::string> level2 = dump.Files();
  // Emptied between runs so that the second listing holds level-0 files alone; the later clear
  // also matters, because rmdir refuses a folder that is not empty.
  dump.Clear();
  EXPECT_TRUE(RunLevels(*f, &frame, &out, true, 0));
  const std::vector<std::string> level0 = dump.Files();
  dump.Clear();
  // Without the folder every dump fails; the frame is written all the same.
  ASSERT_EQ(rmdir(dump.path().c_str()), 0);
  // A separate image keeps the frame from the dumping run for the byte comparison at the end.
  CYUV420Image again;
  EXPECT_TRUE(RunLevels(*f, &frame, &again, true, 0));
  GetCapturedStdout();

  // The vectors compare in order, so the names are listed alphabetically. Level 2 gives an In and
  // an Out for Y, U and V, which makes six.
  EXPECT_EQ(level2, (std::vector<std::string>{
                        "YUV2D_Level2_U_In.bmp", "YUV2D_Level2_U_Out.bmp", "YUV2D_Level2_V_In.bmp",
                        "YUV2D_Level2_V_Out.bmp", "YUV2D_Level2_Y_In.bmp", "YUV2D_Level2_Y_Out.bmp"}));
  // The three H bands appear only as inputs: 3 plus 2 x 3 makes nine.
  EXPECT_EQ(level0, (std::vector<std::string>{
                        "YUV2D_Level0_H0_In.bmp", "YUV2D_Level0_H1_In.bmp", "YUV2D_Level0_H2_In.bmp",
                        "YUV2D_Level0_U_In.bmp", "YUV2D_Level0_U_Out.bmp", "YUV2D_Level0_V_In.bmp",
                        "YUV2D_Level0_V_Out.bmp", "YUV2D_Level0_Y_In.bmp", "YUV2D_Level0_Y_Out.bmp"}));
  ASSERT_EQ(again.m_nWidth, out.m_nWidth);
  EXPECT_TRUE(std::equal(out.m_pBuffer, out.m_pBuffer + b.clean.size(), again.m_pBuffer));
}

TEST(SpatialLevels, SlowLevelZeroAndTheFullResolutionPassShareTheMap) {
  const fixtures::Burst& b = TheBurst();
  CYUV420Image frame;
  mf_test::LoadFrame(frame, b.frames[0].yuv, b.width, b.height);
  auto f = SpatialFilter();
  f->nYNoiseLevel2D = 64;
  f->nMinYNoiseLevel2D = 4;
  CMultiChannelImage low, high, pyr;
  ASSERT_TRUE(f->YUV420ToYUVHImage(&frame, &low, &high) && f->FWTYUVHImage(&low, &pyr, 3));
  Timer::enable(false);
  CaptureStdout();
  ASSERT_TRUE(f->DNSYUV2D_Level3(&pyr, false) && f->DNSYUV2D_Level2(&pyr, false) &&
              f->DNSYUV2D_Level1(&pyr, false));
  f->IWTBlockImage_Level0(&pyr, &low);
  // This overload takes no output frame: the result stays in the low band, and the next conversion
  // joins it with the high band.
  ASSERT_TRUE(f->DNSYUV2D_Level0(&low));
  EXPECT_EQ(f->DirMap[0].m_nWidth, 136);  // kept for the full-resolution pass
  CYUV420Image out;
  ASSERT_TRUE(f->YUVHImageToYUV420Image(&low, &high, &out));
  const double before = fixtures::LumaRms(fixtures::LumaOf(b.frames[0].yuv, b.width, b.height),
                                          b.cleanY);
  // Works in place on the joined frame and must come after level 0, whose direction map it still
  // needs; both that map and the full-size one are gone afterwards.
  ASSERT_TRUE(f->DNSYLevel2D(&out));
  const std::string text = GetCapturedStdout();
  Timer::enable(true);
  EXPECT_NE(text.find("YUVLevel0_Slow:"), std::string::npos);
  EXPECT_NE(text.find("YLevel:"), std::string::npos);
  EXPECT_EQ(f->DirMap[0].m_pData, nullptr);
  EXPECT_EQ(f->DirMapFull.m_pData, nullptr);
  const fixtures::Plane y =
      fixtures::LumaOf(std::vector<uint8_t>(out.m_pBuffer, out.m_pBuffer + b.clean.size()),
                       b.width, b.height);
  EXPECT_LT(fixtures::LumaRms(y, b.cleanY), 0.85 * before);
}

}  // namespace
