// Temporal levels of the full and grouped roads: the combine threshold, the
// grouped noise coefficients, refused layouts, and bursts fused level by
// level that come closer to the clean scene than the main frame's own
// pre-denoise.
#include <gtest/gtest.h>
#include <omp.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "denoise/multiframe/level_maps.h"
#include "denoise/multiframe/multiframe_filter.h"
#include "platform/omp/omp_team.h"
#include "fixtures/burst.h"
#include "tests/memory/pool_environment.h"
#include "tests/multiframe/burst_frames.h"

namespace {

using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

const testing::Environment* const kPool = fuse_test::UsePool(96ul << 20);

const fixtures::Burst& TheBurst() {
  static const fixtures::Burst b = [] {
    fixtures::BurstOptions o;
    o.frames = 4;
    o.moving = {2};
    return fixtures::MakeBurst(o);
  }();
  return b;
}

// A filter after the main frame's intake: noise levels and the denoiser's
// keys set from the fixture's noise.
// With `pre` the intake also pre-denoises the main frame's luma.
std::unique_ptr<CMultiFrameYUVDNSFilterOpt> Taken(CYUV420Image* main, int pre = 0) {
  auto f = std::make_unique<CMultiFrameYUVDNSFilterOpt>();
  f->Initialize();
  f->bDumpDebugFile = 0;
  f->bPre2DEnable = pre;
  f->bFeatureMatchEnable = 0;
  float sigma[3] = {8.f, 4.f, 4.f};
  CaptureStdout();
  const bool ok = f->AddMainImage(main, sigma);
  GetCapturedStdout();
  EXPECT_TRUE(ok);
  return f;
}

fixtures::Plane LumaPlane(CYUV420Image& frame) {
  CGrayImage y;
  EXPECT_TRUE(frame.ExtractYImage(&y));
  return mf_test::PlaneOf(y);
}

bool AllMapsEmpty(const CMultiFrameYUVDNSFilter& f, bool keepGroupLevel0) {
  for (int L = 0; L < 4; ++L) {
    if (f.GhostMap[L].m_nWidth != 0 || f.DirMap[L].m_nWidth != 0) return false;
    if (!(keepGroupLevel0 && L == 0) && f.GroupGhostMap[L].m_nWidth != 0) return false;
  }
  return true;
}

TEST(TemporalLevels, CombineThreshold) {
  struct Case {
    int noise, coef, t;
  };
  for (const Case& c : {Case{24, 4, 6}, Case{2, 4, 1}, Case{7, 1, 1}, Case{1, 0, 1}})
    EXPECT_EQ(fuse_mf::CombineThreshold(c.noise, c.coef), c.t) << c.noise << " x " << c.coef;
}

TEST(TemporalLevels, MaskMirrorsAboutTheWindowWidth) {
  int mask[9] = {3, 4, 5, 6, 7, 0, 0, 0, 9};
  fuse_mf::MirrorFusionMask(mask, 4);
  EXPECT_EQ(std::vector<int>(mask, mask + 9), (std::vector<int>{3, 4, 5, 6, 7, 6, 5, 4, 3}));
  int narrow[9] = {1, 2, 3, 0, 0, 0, 0, 0, 8};
  fuse_mf::MirrorFusionMask(narrow, 2);  // entry 2 w = 4 written, the rest kept
  EXPECT_EQ(std::vector<int>(narrow, narrow + 9), (std::vector<int>{1, 2, 3, 2, 1, 0, 0, 0, 8}));
}

// The coefficients of the grouped fusion, with and without pre-weights.
TEST(TemporalLevels, GroupNoiseCoefficients) {
  struct Case {
    int frames, size, groups, preWeights, ref, group;
    int groupCoef, minCoef;
  };
  const Case cases[] = {
      {12, 4, 3, 0, 0, 0, 32, 10},     // plain: 128 / 4, 128 / 12
      {4, 2, 2, 1, 128, 128, 64, 32},  // S 256, Q 32768; B 2^21, C 256
      {4, 2, 2, 1, 0, 0, 128, 128},    // zero pre-weights carry no weight
  };
  for (const Case& c : cases) {
    CMultiFrameYUVDNSFilterOpt f;
    f.Initialize();
    f.nFrameNum = c.frames;
    f.nGroupSize = c.size;
    f.nGroupNum = c.groups;
    f.nGroupDoneNum = c.groups;
    f.bPreImageWeightEnable = c.preWeights;
    std::fill(f.nRefPreWeight, f.nRefPreWeight + 15, c.ref);
    std::fill(f.nGroupPreWeight, f.nGroupPreWeight + 3, c.group);
    CYUV420Image out;
    CaptureStdout();
    f.Fusion3DImage_Group(&out);  // no frames taken in: fails after the coefficients
    const std::string log = GetCapturedStdout();
    const std::string line = "GroupNoiseCoef=" + std::to_string(c.groupCoef) +
                             " MinNoiseCoef=" + std::to_string(c.minCoef) + "\n";
    EXPECT_NE(log.find(line), std::string::npos) << log;
    EXPECT_EQ(f.NLMFilter.nGroupMinNoiseCoef, c.groupCoef);
    EXPECT_EQ(f.NLMFilter.nMinNoiseCoef, c.minCoef);
    if (c.preWeights) EXPECT_NE(log.find("Ref0 PreWeight="), std::string::npos);
  }
}

// Layouts the operations never take: refused before anything is touched.
TEST(TemporalLevels, RefusedLayoutsTouchNothing) {
  struct Case {
    int frames, size, groups, done;
  };
  const Case cases[] = {
      {4, 2, 2, 1},   // groups not complete
      {17, 4, 4, 4},  // more than 16 frames
      {20, 5, 4, 4},  // groups of 5
      {10, 2, 5, 5},  // 5 groups
      {1, 1, 2, 2},   // fewer than 2 frames a group
  };
  CYUV420Image main;
  mf_test::LoadFrame(main, TheBurst().frames[0].yuv, TheBurst().width, TheBurst().height);
  for (const Case& c : cases) {
    auto f = Taken(&main);
    f->nFrameNum = c.frames;
    f->nGroupSize = c.size;
    f->nGroupNum = c.groups;
    f->nGroupDoneNum = c.done;
    ASSERT_TRUE(f->SumImage.SetSize(8, 8, 1));
    CYUV420Image out;
    ASSERT_TRUE(out.Create(16, 16));
    std::fill(out.m_pBuffer, out.m_pBuffer + 16 * 16 * 3 / 2, 77);
    CaptureStdout();
    EXPECT_FALSE(f->Fusion3DImage_Group(&out)) << c.frames << " " << c.size << "x" << c.groups;
    const std::string log = GetCapturedStdout();
    EXPECT_EQ(log.find("MinNoiseCoef"), std::string::npos);
    EXPECT_EQ(out.m_nWidth, 16);
    EXPECT_TRUE(std::all_of(out.m_pBuffer, out.m_pBuffer + 16 * 16 * 3 / 2,
                            [](unsigned char v) { return v == 77; }));
    EXPECT_NE(f->SumImage.m_pData, nullptr);
    EXPECT_NE(f->FrameImage[0].m_pBuffer, nullptr);
  }
  // The level operations refuse frame counts outside 2..16 the same way.
  auto f = Taken(&main);
  CMultiChannelImage blocks[2], uv;
  for (int frames : {1, 17}) {
    f->nFrameNum = frames;
    CaptureStdout();
    EXPECT_FALSE(f->DNSYUV3D_Level3(blocks, blocks, &uv));
    EXPECT_FALSE(f->DNSY3D_Level2(blocks, blocks));
    EXPECT_EQ(GetCapturedStdout(), "");
  }
}

// The full road's levels as the full fusion drives them: bands and block
// transforms of every (aligned) frame, levels 3 to 1, inversion to level 0
// and the last level into the output frame.
// yOnly: the Y-only forms of the same levels; the first n frames (all when
// 0); dumps switched on at level dumpAt only (-1: none).
bool FullRoad(CMultiFrameYUVDNSFilterOpt& f, const fixtures::Burst& b, CYUV420Image* out,
              bool yOnly, int n = 0, int dumpAt = -1) {
  if (n == 0) n = (int)b.frames.size();
  CMultiChannelImage yBand[4], hBand[4], block[4], uvBlock, uvBand;
  CYUV420Image frame;
  for (int i = 0; i < n; ++i) {
    mf_test::LoadFrame(frame, i == 0 ? b.frames[0].yuv : b.frames[i].aligned, b.width, b.height);
    if (!f.YUV420ToYHImage(&frame, &yBand[i], &hBand[i])) return false;
    if (!f.FWTYUVHImage(&yBand[i], &block[i], 1)) return false;
    if (i == 0 && !f.FWTUVImage(&frame, &uvBlock)) return false;
  }
  f.nFrameNum = n;
  f.NLMFilter.nMinNoiseCoef = 128 / n;
  f.NLMFilter.bGhostNoiseOption = f.bGhostNoiseOption == 1;
  f.NLMFilter.bPreImageWeightEnable = false;
  auto dumps = [&](int L) { f.bDumpDebugFile = L == dumpAt; };
  if (yOnly) {
    if (!f.DNSY3D_Level3(block, nullptr) || !f.DNSY3D_Level2(block, nullptr) ||
        !f.DNSY3D_Level1(block, nullptr))
      return false;
  } else {
    dumps(3);
    if (!f.DNSYUV3D_Level3(block, nullptr, &uvBlock)) return false;
    dumps(2);
    if (!f.DNSYUV3D_Level2(block, nullptr, &uvBlock)) return false;
    dumps(1);
    if (!f.DNSYUV3D_Level1(block, nullptr, &uvBlock)) return false;
  }
  dumps(0);
  for (int i = 0; i < n; ++i) {
    if (!yBand[i].SetSize(hBand[0].m_nWidth, hBand[0].m_nHeight, 1)) return false;
    f.IWTBlockImage_Level0(&block[i], &yBand[i]);
  }
  if (!f.IWTBlockUVImage_Level0(&uvBlock, &uvBand, yBand[0].m_nWidth, yBand[0].m_nHeight))
    return false;
  if (yOnly) return f.DNSY3D_Level0(yBand, hBand, nullptr, nullptr, out);
  return f.DNSYUV3D_Level0(yBand, hBand, nullptr, nullptr, &uvBand, out);
}

TEST(TemporalLevels, FullRoadBeatsThePreDenoise) {
  const fixtures::Burst& b = TheBurst();
  for (bool yOnly : {false, true}) {
    CYUV420Image main;
    mf_test::LoadFrame(main, b.frames[0].yuv, b.width, b.height);
    auto f = Taken(&main);
    CGrayImage pre;
    CaptureStdout();
    ASSERT_TRUE(f->CMultiFrameYUVDNSFilter::DNSYImage2D(&main, &pre));
    CYUV420Image out;
    const bool ok = FullRoad(*f, b, &out, yOnly);
    const std::string log = GetCapturedStdout();
    ASSERT_TRUE(ok) << log;
    const char* form = yOnly ? "Y3D" : "YUV3D";
    EXPECT_NE(log.find(std::string(form) + "Level3: CombineT="), std::string::npos);
    EXPECT_NE(log.find(std::string(form) + "Level0_Fast: CombineT="), std::string::npos);
    const fixtures::Plane preY = mf_test::PlaneOf(pre), outY = LumaPlane(out);
    const double preAll = fixtures::LumaRms(preY, b.cleanY);
    const double outAll = fixtures::LumaRms(outY, b.cleanY);
    const double preMoved = fixtures::LumaRms(preY, b.cleanY, b.moved);
    const double outMoved = fixtures::LumaRms(outY, b.cleanY, b.moved);
    EXPECT_LT(outAll, preAll);
    EXPECT_LE(outMoved, preMoved);
    std::printf("%s full road rms %.3f (pre-denoise %.3f), moved patch %.3f (%.3f)\n", form, outAll,
                preAll, outMoved, preMoved);
    EXPECT_TRUE(AllMapsEmpty(*f, false));
  }
}

// Every spatial form of every level (5x5 windows, packed 8-bit levels, Y4UV
// level 0, also in the Y-only form) on two frames.
TEST(TemporalLevels, SpatialFormsOfEveryLevel) {
  const fixtures::Burst& b = TheBurst();
  struct Case {
    bool yOnly;
    int forms[4];  // bAftFusionFast2DEnable, levels 0 to 3
  };
  const Case cases[] = {
      {false, {2, 1, 2, 3}}, {false, {3, 3, 1, 2}}, {true, {2, 0, 0, 0}}, {true, {3, 0, 0, 0}}};
  CYUV420Image main;
  mf_test::LoadFrame(main, b.frames[0].yuv, b.width, b.height);
  CGrayImage pre;
  {
    auto f = Taken(&main);
    CaptureStdout();
    ASSERT_TRUE(f->CMultiFrameYUVDNSFilter::DNSYImage2D(&main, &pre));
    GetCapturedStdout();
  }
  const double preAll = fixtures::LumaRms(mf_test::PlaneOf(pre), b.cleanY);
  for (const Case& c : cases) {
    auto f = Taken(&main);
    std::copy(c.forms, c.forms + 4, f->bAftFusionFast2DEnable);
    CYUV420Image out;
    CaptureStdout();
    const bool ok = FullRoad(*f, b, &out, c.yOnly, 2);
    const std::string log = GetCapturedStdout();
    ASSERT_TRUE(ok) << c.forms[0] << c.forms[1] << c.forms[2] << c.forms[3] << log;
    EXPECT_LT(fixtures::LumaRms(LumaPlane(out), b.cleanY), preAll)
        << c.forms[0] << c.forms[1] << c.forms[2] << c.forms[3];
    EXPECT_TRUE(AllMapsEmpty(*f, false));
  }
}

// The levels give the same frame whatever the team size (two frames).
TEST(TemporalLevels, FullRoadOnOneThreadAndAll) {
  const fixtures::Burst& b = TheBurst();
  std::vector<std::vector<unsigned char>> frames;
  for (int team : {1, omp_get_num_procs()}) {
    fuse::ScopedTeamSize size(team);
    CYUV420Image main, out;
    mf_test::LoadFrame(main, b.frames[0].yuv, b.width, b.height);
    auto f = Taken(&main);
    CaptureStdout();
    const bool ok = FullRoad(*f, b, &out, false, 2);
    GetCapturedStdout();
    ASSERT_TRUE(ok) << team;
    frames.emplace_back(out.m_pBuffer, out.m_pBuffer + b.width * b.height * 3 / 2);
  }
  EXPECT_EQ(frames[0], frames[1]);
}

// Level 1 of three frames with the dumps on writes its inputs, fusion,
// noise coefficients, chroma in and out, directions and outputs.
TEST(TemporalLevels, LevelOneDumps) {
  mf_test::DumpFolder dump("DNS3DDump");
  ASSERT_TRUE(dump.ok());
  const fixtures::Burst& b = TheBurst();
  CYUV420Image main, out;
  mf_test::LoadFrame(main, b.frames[0].yuv, b.width, b.height);
  auto f = Taken(&main);
  CaptureStdout();
  const bool ok = FullRoad(*f, b, &out, false, 3, 1);
  GetCapturedStdout();
  ASSERT_TRUE(ok);
  std::vector<std::string> want;
  for (const char* name : {"InY0", "InY1", "InY2", "Fusion", "NoiseCoef", "U_In", "V_In", "U_Out",
                           "V_Out", "Dir", "OutY0", "OutY1", "OutY2"})
    want.push_back(std::string("YUV3DLevel1_") + name + ".bmp");
  std::sort(want.begin(), want.end());
  EXPECT_EQ(dump.Files(), want);
}

// The grouped road on members as the grouped intake leaves them: 2 groups
// of 2, the main group frame by frame, group 1 as its average.
TEST(TemporalLevels, GroupedRoadBeatsThePreDenoise) {
  for (int preDenoise : {0, 1}) {
    SCOPED_TRACE(preDenoise ? "pre-denoised frames" : "plain frames");

    const fixtures::Burst& b = TheBurst();
    CYUV420Image main;
    mf_test::LoadFrame(main, b.frames[0].yuv, b.width, b.height);
    auto f = Taken(&main, preDenoise);
    f->nFrameNum = 4;
    f->nGroupSize = 2;
    f->nGroupNum = 2;
    f->nGroupDoneNum = 2;
    f->nFusionMask1D[0] = 3;
    CYUV420Image frame;
    mf_test::LoadFrame(frame, b.frames[1].aligned, b.width, b.height);
    ASSERT_TRUE(frame.ExtractYImage(&f->AlignedYImage[1]));
    if (preDenoise) {
      ASSERT_GT(f->PreDNSYImage[0].m_nWidth, 0);
      CaptureStdout();
      const bool done = f->CMultiFrameYUVDNSFilter::DNSYImage2D(&frame, &f->PreDNSYImage[1]);
      GetCapturedStdout();
      ASSERT_TRUE(done);
    }
    for (int k = 2; k < 4; ++k) {
      CGrayImage y;
      mf_test::LoadFrame(frame, b.frames[k].aligned, b.width, b.height);
      ASSERT_TRUE(frame.ExtractYImage(&y));
      ASSERT_TRUE(f->AddSumImage(&y));
    }
    ASSERT_TRUE(f->AvgSumImage(&f->GroupAvgImage[0]));
    ASSERT_GT(f->MainPyramid[f->nOffsetInitLevel].m_nWidth, 0);
    CGrayImage pre;
    CaptureStdout();
    ASSERT_TRUE(f->CMultiFrameYUVDNSFilter::DNSYImage2D(&main, &pre));
    CYUV420Image out;
    CMultiFrameYUVDNSFilterOpt* opt = f.get();
    const bool ok = opt->Fusion3DImage_Group(&out);
    const std::string log = GetCapturedStdout();
    ASSERT_TRUE(ok) << log;
    const fixtures::Plane preY = mf_test::PlaneOf(pre), outY = LumaPlane(out);
    const double preAll = fixtures::LumaRms(preY, b.cleanY);
    const double outAll = fixtures::LumaRms(outY, b.cleanY);
    const double preMoved = fixtures::LumaRms(preY, b.cleanY, b.moved);
    const double outMoved = fixtures::LumaRms(outY, b.cleanY, b.moved);
    EXPECT_LT(outAll, preAll);
    EXPECT_LE(outMoved, preMoved);
    std::printf("grouped road rms %.3f (pre-denoise %.3f), moved patch %.3f (%.3f)\n", outAll,
                preAll, outMoved, preMoved);
    // Every map is released but the level-0 group weights; the window is
    // mirrored; the intake's leftovers are gone.
    EXPECT_TRUE(AllMapsEmpty(*f, true));
    EXPECT_GT(f->GroupGhostMap[0].m_nWidth, 0);
    EXPECT_EQ(f->nFusionMask1D[8], 3);
    EXPECT_EQ(f->FrameImage[0].m_pBuffer, nullptr);
    EXPECT_EQ(f->AlignedYImage[1].m_pData, nullptr);
    EXPECT_EQ(f->GroupAvgImage[0].m_pData, nullptr);
    EXPECT_EQ(f->SumImage.m_pData, nullptr);
    EXPECT_EQ(f->PreDNSYImage[0].m_pData, nullptr);
    EXPECT_EQ(f->PreDNSYImage[1].m_pData, nullptr);
    // The pyramids lose levels 0 to nOffsetInitLevel.
    for (int k = 0; k <= f->nOffsetInitLevel; ++k) {
      EXPECT_EQ(f->MainPyramid[k].m_pData, nullptr) << k;
      EXPECT_EQ(f->MainPyramid[k].m_nWidth, 0) << k;
    }
  }
}

}  // namespace
