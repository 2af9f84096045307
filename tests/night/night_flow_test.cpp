// The night engine object: its parameter block, the clamping of file values,
// the config version, the sub-filters' blocks, the frame slots' buffers and
// the stage kernels seeing the engine's own parameters.
#include "night/flow/night_flow.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "imaging/memory/mem_pool.h"
#include "engine/param_container.h"
#include "tests/cfa/temp_dir.h"
#include "tests/memory/pool_environment.h"

namespace {

const testing::Environment* const kPool = fuse_test::UsePool(64ul << 20);

std::vector<std::string> Lines(const std::string& path) {
  std::ifstream in(path);
  std::vector<std::string> lines;
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  return lines;
}

std::string Slurp(const std::string& path) {
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

size_t BlocksInUse() {
  size_t n = 0;
  for (const auto& b : MemPool::memBlkList) n += b.free ? 0 : 1;
  for (const auto& b : MemPool::memBlkList_b) n += b.free ? 0 : 1;
  return n;
}

std::unique_ptr<CYUVDNSSharpenProcessFlowOpt> NewEngine() {
  return std::unique_ptr<CYUVDNSSharpenProcessFlowOpt>(new CYUVDNSSharpenProcessFlowOpt);
}

TEST(NightFlow, FreshEngineSavesItsBlockFirstThenTheSubFilters) {
  TempDir dir;
  ASSERT_TRUE(dir.ok());
  auto e = NewEngine();
  char* path = dir.File("saved.cfg");
  ASSERT_TRUE(e->SaveParameterFile(path));
  const std::vector<std::string> lines = Lines(path);

  // Block headings, in order.
  std::vector<std::string> headings;
  for (size_t i = 0; i + 1 < lines.size(); ++i)
    if (lines[i].empty()) headings.push_back(lines[i + 1]);
  const std::vector<std::string> expected = {"CYUVDNSSharpenProcessFlow", "CCheckSharpnessFilter",
                                             "CMultiFrameYUVDNSFilter",   "CFeaturePointDetection",
                                             "CHomographMappingFilter",   "CYUV420USMFilter",
                                             "CLocalAutoCurveFilter"};
  EXPECT_EQ(headings, expected);

  // The engine's own block: its keys in registration order with defaults.
  ASSERT_GE(lines.size(), 3u);
  ASSERT_EQ(lines[1], "CYUVDNSSharpenProcessFlow");
  std::vector<std::string> block;
  for (size_t i = 2; i < lines.size() && !lines[i].empty(); ++i) block.push_back(lines[i]);
  ASSERT_EQ(block.size(), 81u);  // 21 single keys, seven vectors of 8, two of 2
  EXPECT_EQ(block[0], "bDebugDumpEnable=1;\trange=[0,1]");
  EXPECT_EQ(block[1], "bLogoEnable=1;\trange=[0,1]");
  EXPECT_EQ(block[3], "nISONum=8;\trange=[1,8]");
  EXPECT_EQ(block[4], "nISOList_0=800;\trange=[1,2147483647]");
  EXPECT_EQ(block[11], "nISOList_7=12800;\trange=[1,2147483647]");
  EXPECT_EQ(block.back(), "bContrastEnable=1;\trange=[0,1]");
  const std::string text = Slurp(path);
  for (const char* line :
       {"nMaxFrameNumList_3=8;\trange=[1,16]", "nSharpenGainList_7=1536;\trange=[16,8192]",
        "bCheckSharpnessEnable=1;\trange=[0,65536]",
        "nSimpleAvgISOThre=6400;\trange=[1,2147483647]", "nExpRatio_7=64;\trange=[16,256]",
        "nMaxGamma=15;\trange=[10,30]", "nHiTh_1=224;\trange=[0,255]", "nLoTh_0=32;\trange=[0,255]",
        "nSatuThre=384;\trange=[0,511]", "nSlope=512;\trange=[0,2048]"})
    EXPECT_NE(text.find(std::string("\n") + line + "\n"), std::string::npos) << line;
  // The three normalisation switches follow the ratios, in their table order.
  const size_t ratio = text.find("nExpRatio_7="), norm = text.find("bNormalizeSatHDREnable=1"),
               local = text.find("bLocalCurveFilterEnable=1"),
               gamma = text.find("bGammaAftNormEnable=1"), maxg = text.find("nMaxGamma=");
  EXPECT_LT(ratio, norm);
  EXPECT_LT(norm, local);
  EXPECT_LT(local, gamma);
  EXPECT_LT(gamma, maxg);

  // The engine's block loads back into a second engine and saves the same.
  auto again = NewEngine();
  testing::internal::CaptureStdout();
  ASSERT_TRUE(again->LoadParameterFile(path));
  testing::internal::GetCapturedStdout();
  char* second = dir.File("second.cfg");
  ASSERT_TRUE(again->SaveParameterFile(second));
  const std::string own = text.substr(0, text.find("\nCCheckSharpnessFilter"));
  EXPECT_TRUE(Slurp(second).compare(0, own.size(), own) == 0);
}

TEST(NightFlow, FileValuesOutsideTheRangeAreClamped) {
  struct Case {
    const char* key;
    int value;
    int expected;
  } cases[] = {{"nMaxFrameNumList_3", 20, 16},
               {"nMaxGamma", 5, 10},
               {"nSharpenGainList_0", 9000, 8192},
               {"bLogoEnable", 0, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    TempDir dir;
    auto e = NewEngine();
    char* path = dir.File("p.cfg");
    ASSERT_TRUE(e->SaveParameterFile(path));
    std::string text = Slurp(path);
    const std::string key = std::string("\n") + c.key + "=";
    const size_t at = text.find(key);
    ASSERT_NE(at, std::string::npos);
    const size_t end = text.find(';', at);
    text.replace(at + key.size(), end - at - key.size(), std::to_string(c.value));
    std::ofstream(path) << text;

    auto loaded = NewEngine();
    testing::internal::CaptureStdout();
    const bool ok = loaded->LoadParameterFile(path);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_TRUE(ok);
    tagFilterParameterItem* item = loaded->GetParameterList()->FindItem(c.key);
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(*item->pValue, c.expected);
    const bool clamped = c.value != c.expected;
    EXPECT_EQ(out.find(std::string(c.key) + " value " + std::to_string(c.value) +
                       " is out of range") != std::string::npos,
              clamped)
        << out;
  }
}

TEST(NightFlow, NewEngineState) {
  auto e = NewEngine();
  EXPECT_STREQ(e->GetStrCFgVersion(), "0.0.0.0");
  EXPECT_EQ(e->GetStrCFgVersion(), e->m_strCfgVersion);
  EXPECT_EQ(e->m_strCfgVersion[CYUVDNSSharpenProcessFlow::kCfgVersionSize], '\0');
  EXPECT_FALSE(e->GetForceExit());
  e->SetForceExit(true);
  EXPECT_TRUE(e->GetForceExit());
  EXPECT_EQ(e->nMaxFrameNum, 0);
  EXPECT_EQ(e->GetFilterCount(), 4);
  EXPECT_STREQ(e->GetFilterName(), "CYUVDNSSharpenProcessFlow");
  EXPECT_EQ(
      e->FindItem("CMultiFrameYUVDNSFilter"),
      static_cast<CFilter*>(static_cast<CMultiFilterProcessFlow*>(&e->m_MultiFrameDNSFilter)));
  EXPECT_FALSE(e->m_MultiFrameDNSFilter.bExitRequest.load());
  for (const CYUV420Image& slot : e->m_FrameImages) EXPECT_EQ(slot.m_nWidth, 0);
}

TEST(NightFlow, DestroyingTheEngineReturnsEveryBufferToThePool) {
  const size_t before = BlocksInUse();
  {
    auto e = NewEngine();
    for (CYUV420Image& slot : e->m_FrameImages) ASSERT_TRUE(slot.Create(320, 240));
    ASSERT_TRUE(e->m_MultiFrameDNSFilter.DirMapFull.Create(64, 48));
    EXPECT_GT(BlocksInUse(), before);
  }
  EXPECT_EQ(BlocksInUse(), before);
}

TEST(NightFlow, KernelsReadTheEngineParameters) {
  auto e = NewEngine();
  // Default thresholds 192 / 224: luma 208, 100, 50 gives 64, 64, 0.
  unsigned char Y[3] = {208, 100, 50}, W[3];
  ASSERT_TRUE(e->EstimateWeight(Y, W, 3));
  EXPECT_EQ(std::vector<int>(W, W + 3), (std::vector<int>{64, 64, 0}));

  // A loaded threshold pair changes the scale only once BuildWeight runs.
  e->nHiTh[0] = 200;
  e->nHiTh[1] = 216;
  CYUV420Image base, further;
  ASSERT_TRUE(base.Create(8, 8));
  ASSERT_TRUE(further.Create(8, 8));
  e->m_bDebugDumpEnable = 0;
  CImageDataArray<unsigned char> weights;
  ASSERT_TRUE(e->BuildWeight(&base, &further, &weights, 2));
  EXPECT_EQ(e->m_nHiThScale, 65536 / 16);
  EXPECT_EQ(e->m_nLoThScale, 65536 / 32);

  // The highlight extension of PackYUVImages follows bExtendLongEnable.
  unsigned char* y = base.m_pY;
  for (int i = 0; i < 64; ++i) y[i] = 200;  // L = 400
  CMultiChannelImage low, high;
  CGrayImage mask;
  ASSERT_TRUE(e->PackYUVImages(&base, nullptr, 1, &low, &high, &mask));
  EXPECT_EQ(low.m_pData[0], 448);
  e->bExtendLongEnable = 0;
  ASSERT_TRUE(e->PackYUVImages(&base, nullptr, 1, &low, &high, &mask));
  EXPECT_EQ(low.m_pData[0], 400);
}

}  // namespace

namespace {

// The shipped sample parameter file loads without a message, keeps every
// dump off, carries its version and holds the fixture sensor's noise as the
// calibration measures it.
TEST(NightFlow, SampleParameterFileLoadsCleanly) {
  auto e = NewEngine();
  char version[CYUVDNSSharpenProcessFlow::kCfgVersionSize + 1];
  std::strcpy(version, e->GetStrCFgVersion());
  testing::internal::CaptureStdout();
  const bool ok = fuse_night::LoadParameterContainer(e.get(), NIGHT_SAMPLE_CFG, version);
  const std::string out = testing::internal::GetCapturedStdout();
  ASSERT_TRUE(ok);
  EXPECT_EQ(out.find("out of range"), std::string::npos) << out;
  EXPECT_EQ(out.find("!!!"), std::string::npos) << out;
  EXPECT_STREQ(version, "1.0.0.1");
  EXPECT_EQ(e->m_bDebugDumpEnable, 0);
  EXPECT_EQ(e->m_MultiFrameDNSFilter.bDumpDebugFile, 0);
  EXPECT_EQ(e->m_SharpenFilter.bDebugDumpFile, 0);
  EXPECT_EQ(e->m_LocalCurveFilter.bDumpDebugFile, 0);
  EXPECT_EQ(e->nISOList[4], 3200);
  // The fixture sensor's noise at ISO 3200 as the calibration measures it:
  // luma sigma 10.73, chroma 3.00 and 3.02, times 1024.
  EXPECT_EQ(e->nYNoiseList[4], 10992);
  EXPECT_EQ(e->nUNoiseList[4], 3072);
  EXPECT_EQ(e->nVNoiseList[4], 3096);
  // The sensor's shot noise through the display curve has the same spread
  // at every brightness (the square root evens it out), so the measured
  // brightness curve stays near 128, the lists' own noise, at all nine
  // points; only the ends lose a little to clipping.
  for (int k = 0; k < 9; ++k) {
    EXPECT_GE(e->m_MultiFrameDNSFilter.nCurveGainList[k], 112) << k;
    EXPECT_LE(e->m_MultiFrameDNSFilter.nCurveGainList[k], 144) << k;
  }
}

}  // namespace
