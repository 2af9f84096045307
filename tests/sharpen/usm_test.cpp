// Unsharp-mask filter: keys, per-call settings and kernels, the line
// filters' vector and plain forms, the full-resolution pass against a
// direct reference, band sharpening and the pyramid stage.
#include <gtest/gtest.h>
#include <omp.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "imaging/images/images.h"
#include "imaging/memory/mem_pool.h"
#include "imaging/sharpen/yuv420_usm_filter.h"
#include "tests/cfa/temp_dir.h"
#include "tests/engines/virtual_slot.h"
#include "fixtures/scene.h"
#include "tests/memory/pool_environment.h"
#include "tests/sharpen/sharpen_test_util.h"

namespace {

// Follows the unsharp mask from its keys to the finished frame. SetupCall turns a gain into
// strengths, thresholds and a kernel; HFilterLine and VFilterLineShort blur a row and form the
// detail Y - blur; the CorrectRow functions add the scaled detail back, with gains that can depend
// on local levels; and a pyramid stage can follow. The line functions are checked against
// per-pixel rules written out in the tests, and the optimised class against the plain one. Filter
// calls that print run inside a stdout capture, which also lets the tests read the report.
const testing::Environment* const kPool = fuse_test::UsePool(32ul << 20);

using Bytes = std::vector<unsigned char>;
using Ints = std::vector<int>;

// Repeats the edge sample for positions outside 0 .. n - 1: with n = 5, -2 gives 0 and 7 gives 4.
// The plane must not be empty, as n = 0 would give -1.
int Clamp(int i, int n) { return i < 0 ? 0 : (i >= n ? n - 1 : i); }

using sharpen_test::Frame;

// Each call gives a separate filter with default keys, so changes made in one case do not carry
// over to the next.
std::unique_ptr<CYUV420USMFilterOpt> MakeFilter() {
  std::unique_ptr<CYUV420USMFilterOpt> f(new CYUV420USMFilterOpt);
  f->Initialize();
  return f;
}

TEST(USMFilter, KeysInRegistrationOrder) {
  auto f = MakeFilter();
  EXPECT_STREQ(f->GetFilterName(), "CYUV420USMFilter");
  std::vector<std::string> names;
  for (auto* it = f->GetParameterList()->Head(); it != nullptr; it = it->pNext) names.push_back(it->szName);
  ASSERT_EQ(names.size(), 124u);
  EXPECT_EQ(names.front(), "bDebugDumpFile");
  EXPECT_EQ(names.back(), "nSaturationLevel_6");
  // The level keys go level by level, the sharpen pair before the detail pair, so the fifth name
  // already belongs to level 1.
  const auto at = std::find(names.begin(), names.end(), "nSharpenLevel_0_0") - names.begin();
  const std::vector<std::string> rows(names.begin() + at, names.begin() + at + 5);
  EXPECT_EQ(rows, (std::vector<std::string>{"nSharpenLevel_0_0", "nSharpenLevel_0_1", "nDetailLevel_0_0",
                                            "nDetailLevel_0_1", "nSharpenLevel_1_0"}));
  const std::vector<std::string> head(names.begin(), names.begin() + 7);
  EXPECT_EQ(head, (std::vector<std::string>{"bDebugDumpFile", "bSimpleFilterEnable", "nSimpleFilterShift",
                                            "nSimpleFilter4_0", "nSimpleFilter4_1", "nSimpleFilter4_2",
                                            "nSimpleFilter8_0"}));
  // The gain points keep their defaults below the registered minimum.
  FILE* tmp = tmpfile();
  ASSERT_NE(tmp, nullptr);
  ASSERT_TRUE(f->SaveParamToFile(tmp));
  // The stream was just written, and C requires a repositioning call before it can be read.
  rewind(tmp);
  std::string text;
  char buf[512];
  while (fgets(buf, sizeof buf, tmp)) text += buf;
  fclose(tmp);
  EXPECT_NE(text.find("nGainList_0=4;\trange=[16,8192]"), std::string::npos) << text.substr(0, 400);
  EXPECT_NE(text.find("nFilter9_4=46;\trange=[0,256]"), std::string::npos);
}

// Every item in registration order, from the key table: (key, items).
TEST(USMFilter, AllItemNames) {
  std::vector<std::string> want;
  // A count of 0 marks a single key without an index suffix. The table gives 85 names, the eight
  // levels 32 and the saturation list 7, together the 124 items counted above.
  const std::pair<const char*, int> keys[] = {
      {"bDebugDumpFile", 0},   {"bSimpleFilterEnable", 0}, {"nSimpleFilterShift", 0}, {"nSimpleFilter4", 3},
      {"nSimpleFilter8", 4},   {"nSimpleFilter12", 5},     {"nGainList", 3},          {"nRadiusGainList", 3},
      {"nSharpenPList", 3},    {"nSharpenNList", 3},       {"nDetailPList", 3},       {"nDetailNList", 3},
      {"bManualFilterEnable", 0}, {"nManualFilterLen", 0}, {"nManualFilter", 7},     {"nManualFilterShift", 0},
      {"nRadiusList", 5},      {"nFilter5", 3},            {"nFilter7", 4},           {"nFilter9", 5},
      {"nFilter11", 6},        {"nFilter13", 7},           {"bSharpYCurveEnable", 0}, {"nSharpPYCurve", 5},
      {"nSharpNYCurve", 5},    {"bPyramidSharpEnable", 0},
  };
  for (const auto& k : keys) {
    if (k.second == 0) want.push_back(k.first);
    for (int i = 0; i < k.second; ++i) want.push_back(std::string(k.first) + "_" + std::to_string(i));
  }
  for (int r = 0; r < 8; ++r)
    for (const char* name : {"nSharpenLevel", "nDetailLevel"})
      for (int i = 0; i < 2; ++i) want.push_back(std::string(name) + "_" + std::to_string(r) + "_" + std::to_string(i));
  for (int i = 0; i < 7; ++i) want.push_back("nSaturationLevel_" + std::to_string(i));
  auto f = MakeFilter();
  std::vector<std::string> names;
  for (auto* it = f->GetParameterList()->Head(); it != nullptr; it = it->pNext) names.push_back(it->szName);
  EXPECT_EQ(names, want);
}

// A parameter block with dumps off and the gain points inside their range
// loads through the string reader; the text saved from a fresh filter does
// not, because the gain points' defaults lie below their minimum.
TEST(USMFilter, ParameterBlocks) {
  auto f = MakeFilter();
  // The block starts with the filter's name, followed by key=value lines. Keys left out keep their
  // defaults; the three gain points are given because their defaults would be refused.
  const std::string sample =
      "\nCYUV420USMFilter\nbDebugDumpFile=0\nnGainList_0=16\nnGainList_1=32\nnGainList_2=64\n"
      "bPyramidSharpEnable=1\nnSharpenLevel_2_1=200\n";
  testing::internal::CaptureStdout();
  EXPECT_TRUE(f->LoadParameterFromString(sample.c_str(), nullptr));
  // A load without complaints prints nothing.
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(f->nGainList[2], 64);
  EXPECT_EQ(f->nSharpenLevel[2][1], 200);
  auto fresh = MakeFilter();
  FILE* tmp = tmpfile();
  ASSERT_NE(tmp, nullptr);
  ASSERT_TRUE(fresh->SaveParamToFile(tmp));
  rewind(tmp);
  std::string text;
  char buf[512];
  while (fgets(buf, sizeof buf, tmp)) text += buf;
  fclose(tmp);
  auto again = MakeFilter();
  testing::internal::CaptureStdout();
  // The refusal names the first gain point, whose default 4 lies below 16.
  EXPECT_FALSE(again->LoadParameterFromString(text.c_str(), nullptr));
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("nGainList_0 value 4 is out of range [16,8192]!!!\n"), std::string::npos) << out;
}

// After the pyramid class's 56 operations the table holds the filter's two
// overriders and, in the Opt form, ProcessImage.
TEST(USMFilter, OperationsSitInTheirSlots) {
  using fuse_test::VirtualSlot;
  // Slots count from 0, so the inherited operations fill 0 to 55 and 36 is one of them, while the
  // filter's own start at 56. A virtual function added or moved ahead of these shifts the numbers.
  EXPECT_EQ(VirtualSlot(&CYUV420USMFilterOpt::SubtractByteEdge), 36);
  EXPECT_EQ(VirtualSlot(&CYUV420USMFilter::InitParamList), 56);
  EXPECT_EQ(VirtualSlot(&CYUV420USMFilter::CreateFilter), 57);
  EXPECT_EQ(VirtualSlot(&CYUV420USMFilterOpt::ProcessImage), 58);
}

// A case runs setup on a new filter, calls SetupCall with gain, then compares the taps over the
// returned length and searches the printed text for the report.
struct KernelCase {
  const char* name;
  std::function<void(CYUV420USMFilterOpt*)> setup;
  int gain;
  Ints kernel;
  const char* report;  // expected report line, or "" for none
};

TEST(USMFilter, KernelsOfTheCall) {
  // Returns a setup that puts all radius points at one value, so the radius no longer depends on
  // the gain. The inner lambda copies r because it runs after this call has returned.
  auto radii = [](int r) {
    return [r](CYUV420USMFilterOpt* f) {
      f->bSimpleFilterEnable = 0;
      for (int& v : f->nRadiusGainList) v = r;
    };
  };
  // Radii are in eighths, so a value of 8 is reported as 1.000000. The blended kernels sum to 256;
  // the simple ones sum to 32.
  const KernelCase cases[] = {
      {"simple default", [](CYUV420USMFilterOpt*) {}, 16, {2, 4, 6, 8, 6, 4, 2}, "Radius = 1.000000, FilterLen=7\n"},
      {"blended default", [](CYUV420USMFilterOpt* f) { f->bSimpleFilterEnable = 0; }, 16,
       {5, 17, 32, 48, 52, 48, 32, 17, 5}, "Radius = 1.000000, FilterLen=9\n"},
      {"blended radius 1", radii(1), 16, {12, 31, 170, 31, 12}, "Radius = 0.125000, FilterLen=5\n"},
      {"blended radius 0", radii(0), 16, {0, 0, 256, 0, 0}, "Radius = 0.000000, FilterLen=5\n"},
      {"past the last radius",
       [&](CYUV420USMFilterOpt* f) {
         radii(16)(f);
         // The radius 16 now lies past the last list point, 15, so the longest kernel is used as
         // it stands, without blending.
         f->nRadiusList[4] = 15;
       },
       16, {2, 9, 15, 22, 28, 34, 36, 34, 28, 22, 15, 9, 2}, "FilterLen=13\n"},
      {"simple radius 7",
       [](CYUV420USMFilterOpt* f) {
         // The simple form picks a kernel instead of blending: 7 gives the same kernel and the
         // same reported radius as 8.
         for (int& v : f->nRadiusGainList) v = 7;
       },
       16, {2, 4, 6, 8, 6, 4, 2}, "Radius = 1.000000, FilterLen=7\n"},
      {"simple excess from the outer taps",
       [](CYUV420USMFilterOpt* f) {
         for (int& v : f->nRadiusGainList) v = 2;
         // Mirrored, these taps sum to 2 x (20 + 8) + 10 = 66, which is 34 above 32. Half of that
         // comes off each outer tap, 20 - 17 = 3.
         f->nSimpleFilter4[0] = 20, f->nSimpleFilter4[1] = 8, f->nSimpleFilter4[2] = 10;
       },
       16, {3, 8, 10, 8, 3}, "Radius = 0.500000, FilterLen=5\n"},
      {"simple excess past the outer taps",
       [](CYUV420USMFilterOpt* f) {
         for (int& v : f->nRadiusGainList) v = 2;
         // The sum is 52, an excess of 20. The outer taps can give up just 6 and drop to 0, and
         // the other 14 come off the centre, 30 - 14 = 16.
         f->nSimpleFilter4[0] = 3, f->nSimpleFilter4[1] = 8, f->nSimpleFilter4[2] = 30;
       },
       16, {0, 8, 16, 8, 0}, "FilterLen=5\n"},
      {"manual length 4",
       [](CYUV420USMFilterOpt* f) {
         f->bManualFilterEnable = 1;
         // An even length is raised to the next odd one, so 4 gives five taps, built by mirroring
         // the first three manual values.
         f->nManualFilterLen = 4;
       },
       16, {2, 9, 15, 9, 2}, ""},
      {"manual length 12",
       [](CYUV420USMFilterOpt* f) {
         f->bManualFilterEnable = 1;
         // 12 becomes 13, the longest kernel, which uses all seven manual values.
         f->nManualFilterLen = 12;
       },
       16, {2, 9, 15, 22, 28, 34, 36, 34, 28, 22, 15, 9, 2}, ""},
      {"manual length 1",
       [](CYUV420USMFilterOpt* f) {
         f->bManualFilterEnable = 1;
         // With a single tap the first value of the list is the whole kernel.
         f->nManualFilterLen = 1;
       },
       16, {2}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto f = MakeFilter();
    c.setup(f.get());
    // Thirteen entries hold the longest kernel that the call can produce in these cases.
    int kernel[13] = {0};
    int len = 0;
    testing::internal::CaptureStdout();
    f->SetupCall(c.gain, kernel, &len);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(Ints(kernel, kernel + len), c.kernel);
    if (*c.report) {
      EXPECT_NE(out.find(c.report), std::string::npos) << out;
    } else {
      EXPECT_EQ(out.find("FilterLen"), std::string::npos) << out;
    }
  }
}

TEST(USMFilter, SettingsFollowTheGain) {
  auto f = MakeFilter();
  f->bSimpleFilterEnable = 0;
  // Between two points the settings are interpolated. A gain of 40 lies 8 of 32 steps past the
  // second point, so the radius is 8 + 8 x 8 / 32 = 10. Gains outside the points take the nearest
  // end, as 10 and 500 show.
  const int points[3] = {16, 32, 64}, radius[3] = {4, 8, 16};
  std::copy(points, points + 3, f->nGainList);
  std::copy(radius, radius + 3, f->nRadiusGainList);
  f->nSharpenPList[0] = 100, f->nSharpenPList[1] = 200, f->nSharpenPList[2] = 50;
  const struct {
    int gain, radius, sharpenP;
  } cases[] = {  // 200 - 1200 / 32 truncates toward zero to 163
      {10, 4, 100}, {24, 6, 150}, {40, 10, 163}, {64, 16, 50}, {500, 16, 50}};
  for (const auto& c : cases) {
    int kernel[13], len;
    testing::internal::CaptureStdout();
    f->SetupCall(c.gain, kernel, &len);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(f->m_nRadius, c.radius) << c.gain;
    EXPECT_EQ(f->m_nSharpenP, c.sharpenP) << c.gain;
    char line[128];
    snprintf(line, sizeof line, "USM: Gain=%d Radius=%d Sharpen=[%d,%d] Detail=[0,0]\n", c.gain, c.radius,
             c.sharpenP, 128);
    // Searching backwards from position 0 can match at the start alone, so this line has to be the
    // first one printed.
    EXPECT_EQ(out.rfind(line, 0), 0u) << out;
  }
  // Defaults: every gain of 16 or more gives radius 8, strengths 128, thresholds 0.
  auto d = MakeFilter();
  d->bSimpleFilterEnable = 0;
  int kernel[13], len;
  testing::internal::CaptureStdout();
  d->SetupCall(16, kernel, &len);
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(d->m_nRadius, 8);
  EXPECT_EQ(d->m_nSharpenP, 128);
  EXPECT_EQ(d->m_nSharpenN, 128);
  EXPECT_EQ(d->m_nDetailP, 0);
  EXPECT_EQ(d->m_nDetailN, 0);
}

TEST(USMLines, VectorLinesEqualThePlainLines) {
  auto f = MakeFilter();
  // SetupCall does not run here, so the shift is set by hand. The line values carry 4 extra bits,
  // which makes the vertical shift 8 + 4 = 12 in the checks below.
  f->m_nFilterShift = 8;
  fixtures::Rng rng(6);
  // The widths run from 4 up past several vector blocks, so short rows, full blocks and leftover
  // pixels are covered.
  for (int w = 4; w <= 41; ++w) {
    Bytes row(w);
    for (auto& v : row) v = (unsigned char)rng.Int(0, 255);
    // Local levels: the Opt form's packed triples equal the plain form's
    // 15-byte slots, and the vertical combinations agree.
    std::vector<Bytes> packed(5, Bytes(3 * w));
    // The plain form keeps the five lines of a pixel together in 15 bytes, and line k fills bytes
    // 3k to 3k + 2. The packed form has a separate buffer of 3 bytes per pixel for each line.
    Bytes slots(15 * w);
    for (int k = 0; k < 5; ++k) {
      for (auto& v : row) v = (unsigned char)rng.Int(0, 255);
      f->HVFilterLineOpt(row.data(), packed[k].data(), w);
      f->HVFilterLine(row.data(), slots.data() + 3 * k, w);
      for (int x = 0; x < w; ++x)
        for (int c = 0; c < 3; ++c) ASSERT_EQ(packed[k][3 * x + c], slots[15 * x + 3 * k + c]) << w << " " << x;
    }
    unsigned char* rows[5] = {packed[0].data(), packed[1].data(), packed[2].data(), packed[3].data(), packed[4].data()};
    Bytes a(3 * w), b(3 * w);
    f->VVFilterLineOpt(rows, a.data(), w);
    f->VVFilterLine(slots.data(), b.data(), w);
    ASSERT_EQ(a, b) << w;
    // Vertical blur and detail for every kernel length.
    for (int taps : {1, 5, 7, 9, 11, 13}) {
      const int R = taps / 2;
      std::vector<std::vector<unsigned short>> h(taps, std::vector<unsigned short>(w));
      std::vector<unsigned short*> lines;
      for (auto& l : h) {
        // 4080 is the largest value a normalised kernel gives: 255 x 256 >> 4.
        for (auto& v : l) v = (unsigned short)rng.Int(0, 4080);
        lines.push_back(l.data());
      }
      // Random and mirrored (the pass's own) kernels take different vector forms.
      for (bool mirrored : {false, true}) {
      Ints kernel(taps);
      for (auto& k : kernel) k = rng.Int(0, 256);
      if (mirrored)
        for (int k = 0; k < R; ++k) kernel[taps - 1 - k] = kernel[k];
      std::vector<short> detail(w);
      Bytes blur(w);
      f->VFilterLineShort(row.data(), lines.data(), detail.data(), w, kernel.data(), R);
      f->VFilterLine(lines.data(), blur.data(), w, kernel.data(), R);
      for (int x = 0; x < w; ++x) {
        unsigned s = 0;
        for (int k = 0; k < taps; ++k) s += (unsigned)kernel[k] * lines[k][x];
        // The detail is not clamped as the blur is. Thirteen taps of 256 on lines of 4080 give
        // 3315, so the detail can fall to about -3315, which a short still holds.
        ASSERT_EQ(detail[x], (short)(row[x] - (int)(s >> 12))) << taps << " " << x;
        ASSERT_EQ(blur[x], std::min(255u, s >> 12)) << taps << " " << x;
      }
      }
    }
  }
}

// The vertical detail and the flat-gain correction at the edges of what
// 16-bit lanes hold: line values up to and past 16383 (one large value in a
// row of small ones), taps up to 32767 (blur values past 15 bits), a
// negative tap, details over the whole 16-bit range and gains past 16 bits.
// Each against the per-pixel rule written out here.
TEST(USMLines, DetailAndFlatCorrectionAtTheLimitsOfSixteenBits) {
  auto f = MakeFilter();
  fixtures::Rng rng(73);
  const struct {
    int lineMax, tapMax;
    bool negativeTap, oneLarge;
  } cases[] = {{16383, 256, false, false}, {16383, 32767, false, false}, {4080, 256, false, true},
               {65535, 256, false, false}, {4080, 256, true, false},     {16383, 4096, false, true}};
  for (const auto& c : cases)
    for (int taps : {1, 3, 5, 7, 9, 11, 13})
      for (int w : {8, 15, 16, 33, 64}) {
        const int R = taps / 2;
        f->m_nFilterShift = rng.Int(0, 10);
        const int shift = f->m_nFilterShift + 4;
        Ints kernel(taps);
        // One draw fills both ends, so the kernel is mirrored; at k = R both indices name the
        // centre tap.
        for (int k = 0; k <= R; ++k) kernel[k] = kernel[taps - 1 - k] = rng.Int(0, c.tapMax);
        // The reference multiplies as unsigned, so a negative tap wraps modulo 2^32 and the vector
        // form has to agree with that.
        if (c.negativeTap) kernel[R] = -rng.Int(1, 300);
        std::vector<std::vector<unsigned short>> h(taps, std::vector<unsigned short>(w));
        std::vector<unsigned short*> lines;
        for (auto& l : h) {
          for (auto& v : l) v = (unsigned short)rng.Int(0, c.lineMax);
          lines.push_back(l.data());
        }
        // A single value just above 16383 among small ones must be noticed wherever it falls, in a
        // full block or in the tail.
        if (c.oneLarge) h[rng.Int(0, taps - 1)][rng.Int(0, w - 1)] = 16384;
        Bytes row(w);
        for (auto& v : row) v = (unsigned char)rng.Int(0, 255);
        std::vector<short> detail(w);
        f->VFilterLineShort(row.data(), lines.data(), detail.data(), w, kernel.data(), R);
        for (int x = 0; x < w; ++x) {
          unsigned s = 0;
          for (int k = 0; k < taps; ++k) s += (unsigned)kernel[k] * lines[k][x];
          ASSERT_EQ(detail[x], (short)(row[x] - (int)(s >> shift)))
              << c.lineMax << " " << c.tapMax << " " << taps << " " << w << " " << x;
        }
      }
  // Gains past 16 bits would change if cut to a lane: 65537 would become 1. The thresholds of
  // 32767 leave almost no detail to correct.
  const struct {
    int dP, dN, gP, gN;
  } gains[] = {{0, 0, 128, 128},      {255, 255, 1024, 0},       {0, 0, 32767, -32768},
               {32767, 32767, 5, 7},  {100, 3, 40000, -40000},   {0, 0, 65537, 1}};
  for (const auto& g : gains)
    for (int w : {7, 16, 43}) {
      Bytes y(w), got(w), want(w);
      std::vector<short> d(w);
      for (int x = 0; x < w; ++x) {
        y[x] = (unsigned char)rng.Int(0, 255);
        d[x] = (short)(x % 4 == 0 ? rng.Int(-32768, 32767) : rng.Int(-300, 300));
        // These samples sit on a threshold or one step beside it, where a wrong comparison would
        // show. The cast may wrap at 32767 + 1, which does no harm as the rule below reads the
        // stored value.
        if (x % 5 == 1) d[x] = (short)(x % 2 ? g.dP + rng.Int(-1, 1) : -g.dN + rng.Int(-1, 1));
        int v = y[x];
        // The largest product, 32767 x 65537 = 2147450879, still fits in an int.
        if (d[x] > g.dP) v += (d[x] - g.dP) * g.gP / 128;
        else if (d[x] < -g.dN) v += (d[x] + g.dN) * g.gN / 128;
        want[x] = (unsigned char)std::min(255, std::max(0, v));
      }
      fuse::usm::CorrectRowUniform(y.data(), d.data(), got.data(), w, g.dP, g.dN, g.gP, g.gN);
      ASSERT_EQ(got, want) << g.dP << " " << g.dN << " " << g.gP << " " << g.gN << " " << w;
    }
}

// The horizontal line keeps its sums modulo 2^16 for any kernel and
// shift, on its vector and its edge pixels alike.
TEST(USMLines, HorizontalLineWrapsLikeItsSums) {
  auto f = MakeFilter();
  fixtures::Rng rng(31);
  for (int taps : {1, 5, 7, 9, 11, 13})
    for (int shift : {0, 3, 4, 8, 10})
      for (int w : {4, 13, 16, 29, 45})
        for (bool mirrored : {false, true}) {
        const int R = taps / 2;
        Bytes row(w);
        for (auto& v : row) v = (unsigned char)rng.Int(0, 255);
        Ints kernel(taps);
        // A shift of 10 goes with taps up to 1024, so one full tap again stands for a weight of
        // one.
        for (auto& k : kernel) k = rng.Int(0, shift == 10 ? 1024 : 256);
        if (mirrored)
          for (int k = 0; k < R; ++k) kernel[taps - 1 - k] = kernel[k];
        f->m_nFilterShift = shift;
        std::vector<unsigned short> line(w);
        f->HFilterLine(row.data(), line.data(), w, kernel.data(), R);
        for (int x = 0; x < w; ++x) {
          unsigned s = 0;
          for (int k = 0; k < taps; ++k) s += (unsigned)kernel[k] * row[Clamp(x - R + k, w)];
          // Thirteen taps of 256 on samples of 255 sum to 848640, far past 65535, so the wrap does
          // occur here.
          s &= 0xFFFF;
          // The result is kept in sixteenths. Shifts below 4 move the sum left and can wrap a
          // second time: 0x9000 at shift 3 becomes 0x2000.
          const unsigned want = shift >= 4 ? s >> (shift - 4) : (s << (4 - shift)) & 0xFFFF;
          ASSERT_EQ(line[x], want) << taps << " " << shift << " " << w << " " << x;
        }
      }
}

// The pass's vector corrections (curve gains from the five points, or read
// from the tables) equal the per-pixel rule, over random curves and thresholds.
TEST(USMLines, VectorCorrectionEqualsTheRule) {
  fixtures::Rng rng(17);
  for (int trial = 0; trial < 40; ++trial) {
    auto f = MakeFilter();
    f->m_nSharpenP = rng.Int(0, 1024);
    f->m_nSharpenN = rng.Int(0, 1024);
    // A curve value of 64 stands for one, so these points range from no gain to twice the
    // strength.
    for (int k = 0; k < 5; ++k) f->nSharpPYCurve[k] = rng.Int(0, 128), f->nSharpNYCurve[k] = rng.Int(0, 128);
    fuse::usm::CallGains g;
    g.sharpenP = f->m_nSharpenP;
    g.sharpenN = f->m_nSharpenN;
    std::copy(f->nSharpPYCurve, f->nSharpPYCurve + 5, g.curveP);
    std::copy(f->nSharpNYCurve, f->nSharpNYCurve + 5, g.curveN);
    // The tables as the filter builds them for a call.
    for (int i = 0; i < 256; ++i) {
      // The five points split the 256 levels into four segments of 64. The segment index is at
      // most 3, so the read at s5 + 1 ends on the last point.
      const int s5 = i >> 6, fr = i & 63;
      const int* P = g.curveP;
      const int* N = g.curveN;
      // On a falling segment the right shift rounds down, unlike a division: -5 x 1 >> 6 is -1,
      // not 0. A computed gain has to follow this to equal the table.
      g.pos[i] = (g.sharpenP * (P[s5] + (((P[s5 + 1] - P[s5]) * fr) >> 6))) >> 6;
      g.neg[i] = (g.sharpenN * (N[s5] + (((N[s5 + 1] - N[s5]) * fr) >> 6))) >> 6;
    }
    // The width is not a multiple of 8, so a tail of 1 to 7 pixels remains after blocks of eight.
    const int w = 8 * rng.Int(0, 5) + rng.Int(1, 7), dP = rng.Int(0, 20), dN = rng.Int(0, 20);
    Bytes y(w), mn(w), mean(w), mx(w), tri(3 * w), a(w), b(w);
    std::vector<short> d(w);
    for (int x = 0; x < w; ++x) {
      y[x] = (unsigned char)rng.Int(0, 255);
      d[x] = (short)rng.Int(-255, 255);
      mn[x] = (unsigned char)rng.Int(0, 255);
      // Minimum, mean and maximum are drawn in order, as levels of a real neighbourhood would be.
      mx[x] = (unsigned char)rng.Int(mn[x], 255);
      mean[x] = (unsigned char)rng.Int(mn[x], mx[x]);
      // CorrectRow takes the levels as interleaved triples, the vector forms as three separate
      // rows; both get the same values.
      tri[3 * x] = mn[x], tri[3 * x + 1] = mean[x], tri[3 * x + 2] = mx[x];
    }
    fuse::usm::CorrectRow(y.data(), d.data(), tri.data(), a.data(), w, dP, dN, g.pos, g.neg);
    fuse::usm::CorrectRowVector(y.data(), d.data(), {mn.data(), mean.data(), mx.data()}, b.data(), w, dP,
                                dN, g);
    ASSERT_EQ(a, b) << trial;
    // The gathered form is called once the gains are known to fit, which the ranges drawn above
    // ensure: a table gain is at most 1024 x 128 >> 6 = 2048.
    ASSERT_TRUE(fuse::usm::FitsSixteenBits(g, dP, dN));
    fuse::usm::CorrectRowGathered(y.data(), d.data(), {mn.data(), mean.data(), mx.data()}, b.data(), w, dP,
                                  dN, g);
    ASSERT_EQ(a, b) << trial;
    // Flat tables: the form that reads no levels, details on and around
    // both thresholds included.
    std::fill(g.pos, g.pos + 256, g.sharpenP);
    std::fill(g.neg, g.neg + 256, g.sharpenN);
    ASSERT_TRUE(fuse::usm::UniformGains(g));
    for (int x = 0; x < w; ++x)
      if (x % 3 == 0) d[x] = (short)(x % 2 ? dP + rng.Int(-1, 1) : -dN + rng.Int(-1, 1));
    fuse::usm::CorrectRow(y.data(), d.data(), tri.data(), a.data(), w, dP, dN, g.pos, g.neg);
    fuse::usm::CorrectRowUniform(y.data(), d.data(), b.data(), w, dP, dN, g.sharpenP, g.sharpenN);
    ASSERT_EQ(a, b) << trial;
    // One differing entry, even the last, has to rule out the uniform form.
    g.pos[255] += 1;
    EXPECT_FALSE(fuse::usm::UniformGains(g));
  }
}

TEST(USMLines, CorrectionRule) {
  // Positive details are added in full (128 / 128) and negative ones by half. With constant tables
  // the zero levels below do not influence the result.
  int pos[256], neg[256];
  std::fill(pos, pos + 256, 128);
  std::fill(neg, neg + 256, 64);
  const unsigned char tri[3] = {0, 0, 0};
  // A detail equal to its threshold changes nothing. Past it, 6 with threshold 5 adds 1, while -7
  // with threshold 4 gives -3 x 64 / 128, truncated to -1. A detail of -6 with threshold 5 gives
  // half a step, which is lost.
  const struct {
    int y, d, dP, dN, want;
  } cases[] = {
      {100, 5, 5, 0, 100},   {100, -5, 0, 5, 100},  {100, 6, 5, 0, 101},  {100, -3, 0, 0, 99},
      {100, -6, 0, 5, 100},  {250, 40, 0, 0, 255},  {3, -20, 0, 0, 0},    {100, -7, 0, 4, 99},
  };
  for (const auto& c : cases) {
    const unsigned char y = (unsigned char)c.y;
    const short d = (short)c.d;
    unsigned char out = 0;
    fuse::usm::CorrectRow(&y, &d, tri, &out, 1, c.dP, c.dN, pos, neg);
    EXPECT_EQ(out, c.want) << c.y << " " << c.d;
  }
}

// Direct 2-D reference of the defaults' pass: every pixel becomes Y + d.
Bytes UnitMask(const Bytes& y, int w, int h, const Ints& kernel, int shift) {
  const int taps = (int)kernel.size(), R = taps / 2;
  // The horizontal sums of the whole plane come first, because the vertical pass reads rows above
  // and below the current one.
  std::vector<unsigned> hl((size_t)w * h);
  for (int r = 0; r < h; ++r)
    for (int x = 0; x < w; ++x) {
      unsigned s = 0;
      for (int k = 0; k < taps; ++k) s += (unsigned)kernel[k] * y[(size_t)r * w + Clamp(x - R + k, w)];
      // Four fraction bits are kept, so shift must be at least 4. A flat 100 with the simple
      // kernel gives 100 x 32 >> 1 = 1600.
      hl[(size_t)r * w + x] = (s & 0xFFFF) >> (shift - 4);
    }
  Bytes out(y.size());
  for (int r = 0; r < h; ++r)
    for (int x = 0; x < w; ++x) {
      unsigned s = 0;
      for (int k = 0; k < taps; ++k) s += (unsigned)kernel[k] * hl[(size_t)Clamp(r - R + k, h) * w + x];
      // 2Y - blur is Y plus the detail Y - blur. In the flat example the blur is 1600 x 32 >> 9 =
      // 100 and the pixel stays at 100.
      const int v = 2 * y[(size_t)r * w + x] - (int)(s >> (shift + 4));
      out[(size_t)r * w + x] = (unsigned char)std::max(0, std::min(255, v));
    }
  return out;
}

TEST(USMPass, DefaultsGiveAUnitMask) {
  for (bool simple : {true, false}) {
    auto f = MakeFilter();
    f->bSimpleFilterEnable = simple;
    Frame fr(38, 26, 3);
    const Bytes uv = fr.UV();
    const Ints kernel = simple ? Ints{2, 4, 6, 8, 6, 4, 2} : Ints{5, 17, 32, 48, 52, 48, 32, 17, 5};
    // The shifts match the kernel sums: 32 is 2^5 and 256 is 2^8.
    const Bytes want = UnitMask(fr.Y(), 38, 26, kernel, simple ? 5 : 8);
    testing::internal::CaptureStdout();
    const bool ok = f->ProcessImage(&fr.img, 16);
    testing::internal::GetCapturedStdout();
    ASSERT_TRUE(ok);
    EXPECT_EQ(fr.Y(), want) << simple;
    EXPECT_EQ(fr.UV(), uv);
  }
}

// The plain whole-image form gives the Opt form's image, with the default
// (flat) curves and in curve mode with thresholds and uneven curves.
TEST(USMPass, PlainFormEqualsTheOptForm) {
  for (bool curveMode : {false, true}) {
    auto opt = MakeFilter();
    CYUV420USMFilter plain;
    plain.Initialize();
    // The cast gives both pointers the same type, which the braced list needs, so both filters get
    // identical keys.
    for (CYUV420USMFilter* f : {static_cast<CYUV420USMFilter*>(opt.get()), &plain}) {
      f->bSimpleFilterEnable = 0;
      if (curveMode) {
        f->bSharpYCurveEnable = 1;
        // The curves rise and fall, so the interpolation is tested on both kinds of slope.
        const int p[5] = {20, 90, 64, 128, 40}, n[5] = {128, 10, 64, 70, 0};
        std::copy(p, p + 5, f->nSharpPYCurve);
        std::copy(n, n + 5, f->nSharpNYCurve);
        for (int& v : f->nDetailPList) v = 3;
        for (int& v : f->nDetailNList) v = 5;
        for (int& v : f->nSharpenNList) v = 300;
      }
    }
    Frame a(46, 150, 9), b(46, 150, 9);  // tall enough for several row blocks
    testing::internal::CaptureStdout();
    ASSERT_TRUE(opt->ProcessImage(&a.img, 20));
    ASSERT_TRUE(plain.ProcessImage(&b.img, 20));
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(a.Y(), b.Y()) << curveMode;
  }
}

// The pass sizes its team by the processor count: a test restricts the
// calling thread to its first n processors.
class ScopedProcessors {
 public:
  explicit ScopedProcessors(int n) {
    // The old mask is saved first, since the destructor restores it. A pid of 0 means the calling
    // thread.
    sched_getaffinity(0, sizeof(saved_), &saved_);
    cpu_set_t set;
    CPU_ZERO(&set);
    // Just processors that were already allowed are taken, so a small machine may yield fewer than
    // n. An n of 0 would leave the set empty, which the system call rejects.
    for (int c = 0, taken = 0; c < CPU_SETSIZE && taken < n; ++c)
      if (CPU_ISSET(c, &saved_)) CPU_SET(c, &set), ++taken;
    sched_setaffinity(0, sizeof(set), &set);
  }
  ~ScopedProcessors() { sched_setaffinity(0, sizeof(saved_), &saved_); }

 private:
  cpu_set_t saved_;
};

// The Opt pass gives the plain form's bytes at teams of 1, 2, 3 and 8, on
// odd and narrow sizes, with flat curves (no levels formed) and with curves,
// for the simple (mirrored) and the radius kernels.
TEST(USMPass, OptFormEqualsThePlainFormAtEveryTeam) {
  const struct {
    // The 4 x 3 frame has fewer rows than the blended kernel has taps, so the vertical filter runs
    // past both its edges.
    int w, h;
  } sizes[] = {{4, 3}, {13, 7}, {37, 61}, {77, 130}};
  for (bool curveMode : {false, true})
    for (bool simple : {false, true}) {
      auto opt = MakeFilter();
      CYUV420USMFilter plain;
      plain.Initialize();
      for (CYUV420USMFilter* f : {static_cast<CYUV420USMFilter*>(opt.get()), &plain}) {
        f->bSimpleFilterEnable = simple;
        if (curveMode) {
          f->bSharpYCurveEnable = 1;
          const int p[5] = {0, 128, 30, 100, 64}, n[5] = {90, 64, 5, 128, 20};
          std::copy(p, p + 5, f->nSharpPYCurve);
          std::copy(n, n + 5, f->nSharpNYCurve);
        }
        for (int& v : f->nDetailPList) v = 2;
        for (int& v : f->nDetailNList) v = 4;
      }
      for (const auto& sz : sizes) {
        // The plain result is formed once per size and serves as the reference for the four teams.
        Frame want(sz.w, sz.h, 21);
        testing::internal::CaptureStdout();
        ASSERT_TRUE(plain.ProcessImage(&want.img, 24));
        testing::internal::GetCapturedStdout();
        for (int team : {1, 2, 3, 8}) {
          ScopedProcessors cpus(team);
          // The check is "at most", because the machine may have fewer processors than asked for.
          ASSERT_LE(omp_get_num_procs(), team);
          // The pass changes its frame in place, so each team needs a new one from the same seed.
          Frame got(sz.w, sz.h, 21);
          testing::internal::CaptureStdout();
          ASSERT_TRUE(opt->ProcessImage(&got.img, 24));
          testing::internal::GetCapturedStdout();
          ASSERT_EQ(got.Y(), want.Y()) << curveMode << simple << " " << sz.w << "x" << sz.h << " team "
                                       << team;
        }
      }
    }
}

TEST(USMPass, IdentityKernelAndNarrowFrames) {
  auto f = MakeFilter();
  f->bSimpleFilterEnable = 0;
  // Radius 0 gives the kernel 0, 0, 256, 0, 0: the blur equals the luma, the detail is 0 and the
  // frame must not change.
  for (int& v : f->nRadiusGainList) v = 0;
  Frame fr(20, 12, 4);
  const Bytes y = fr.Y();
  testing::internal::CaptureStdout();
  ASSERT_TRUE(f->ProcessImage(&fr.img, 30));
  // A frame two pixels wide is refused with false.
  Frame narrow(2, 8, 1);
  EXPECT_FALSE(f->ProcessImage(&narrow.img, 30));
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(fr.Y(), y);
}

TEST(USMBand, SharpenEdgeImageTable) {
  // No Initialize is needed here, as the strengths and thresholds come in as arguments.
  CYUV420USMFilter f;
  struct Case {
    int channels;
    std::vector<short> in;
    int sP, sN, dP, dN, S;
    std::vector<short> want;
  };
  // The first channel gains strength x excess / 128, truncated toward zero: -3 at 64 adds -1. With
  // three channels the other two are scaled by S, where 128 doubles them and 0 or a negative value
  // leaves them alone.
  const Case cases[] = {
      {1, {-3}, 0, 64, 0, 0, 0, {-4}},
      {1, {10, -10, 3}, 128, 128, 0, 0, 0, {20, -20, 6}},
      {3, {10, 20, -30}, 128, 128, 0, 0, 128, {20, 40, -60}},
      {3, {10, 20, -30}, 128, 128, 0, 0, 0, {20, 20, -30}},
      {3, {10, 20, -30}, 128, 64, 2, 2, -5, {18, 20, -30}},
      {2, {10, 20}, 128, 128, 0, 0, 128, {20, 20}},  // two channels: no chroma gain
      {1, {5, -5, 6, -6}, 128, 128, 5, 5, 0, {5, -5, 7, -7}},
  };
  for (const auto& c : cases) {
    CMultiChannelImage band;
    // The samples form one row, so the width is their number divided by the channels.
    ASSERT_TRUE(band.SetSize((int)c.in.size() / c.channels, 1, c.channels));
    std::copy(c.in.begin(), c.in.end(), band.m_pData);
    int sharpen[2] = {c.sP, c.sN}, detail[2] = {c.dP, c.dN};
    f.SharpenEdgeImage(&band, sharpen, detail, c.S);
    EXPECT_EQ(std::vector<short>(band.m_pData, band.m_pData + c.in.size()), c.want) << c.channels << " " << c.S;
  }
  // One channel: vector blocks and the tail equal the per-sample rule.
  fixtures::Rng rng(12);
  // The widths lie below, at and above a block of eight, and 23 leaves a tail of seven.
  for (int w : {7, 8, 9, 23}) {
    CMultiChannelImage band;
    ASSERT_TRUE(band.SetSize(w, 3, 1));
    std::vector<short> in(w * 3);
    for (auto& v : in) v = (short)rng.Int(-300, 300);
    std::copy(in.begin(), in.end(), band.m_pData);
    int sharpen[2] = {77, 190}, detail[2] = {4, 9};
    f.SharpenEdgeImage(&band, sharpen, detail, 0);
    for (int i = 0; i < w * 3; ++i) {
      const int e = in[i];
      // For e = 10 the excess over 4 is 6, and 77 x 6 / 128 truncates to 3, giving 13. Values from
      // -9 to 4 stay as they are.
      const int want = e > 4 ? e + 77 * (e - 4) / 128 : (e < -9 ? e + 190 * (e + 9) / 128 : e);
      ASSERT_EQ(band.m_pData[i], want) << w << " " << i;
    }
  }
}

// With every level key 0 the pyramid stage gives the full-resolution result
// back bit for bit, on the luma-only path (Opt form) and on the luma and
// chroma path (plain form); a switch value of 2 counts as off.
TEST(USMPyramid, ZeroGainsCollapseExactly) {
  auto off = MakeFilter();
  auto on = MakeFilter();
  CYUV420USMFilter plain;
  plain.Initialize();
  on->bPyramidSharpEnable = 1;
  plain.bPyramidSharpEnable = 1;
  // Equal seeds give equal inputs, so the three results can be compared directly.
  Frame a(38, 30, 21), b(38, 30, 21), c(38, 30, 21);
  testing::internal::CaptureStdout();
  ASSERT_TRUE(off->ProcessImage(&a.img, 20));
  ASSERT_TRUE(on->ProcessImage(&b.img, 20));
  ASSERT_TRUE(plain.ProcessImage(&c.img, 20));
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(b.Y(), a.Y());
  EXPECT_EQ(c.Y(), a.Y());
  EXPECT_EQ(b.UV(), a.UV());
  EXPECT_EQ(c.UV(), a.UV());
  // Nonzero level gains change the luma; the luma-only path keeps chroma.
  for (auto& row : on->nSharpenLevel) row[0] = row[1] = 256;
  Frame d(38, 30, 21), e(38, 30, 21);
  // The level gains are already set, so an unchanged result shows that the switch value 2 really
  // keeps the stage from running.
  on->bPyramidSharpEnable = 2;
  for (auto& row : off->nSharpenLevel) row[0] = row[1] = 256;
  testing::internal::CaptureStdout();
  ASSERT_TRUE(on->ProcessImage(&d.img, 20));
  EXPECT_EQ(d.Y(), a.Y());
  on->bPyramidSharpEnable = 1;
  ASSERT_TRUE(on->ProcessImage(&e.img, 20));
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(e.Y(), a.Y());
  EXPECT_EQ(e.UV(), a.UV());
  // Level 7 is the last of the eight, so its line shows that the report covers the levels to the
  // end.
  EXPECT_NE(out.find("Level7 Sharpen=[256,256] Detail=[0,0] Saturate=0\n"), std::string::npos);
  // A saturation gain takes the luma and chroma path and changes chroma.
  on->nSaturationLevel[0] = 128;
  Frame g(38, 30, 21);
  testing::internal::CaptureStdout();
  ASSERT_TRUE(on->ProcessImage(&g.img, 20));
  testing::internal::GetCapturedStdout();
  EXPECT_NE(g.UV(), a.UV());
}

// With the dump key set the call writes its bitmaps into the relative
// directories "SharpenDump" and "1" (which the caller provides).
TEST(USMPyramid, DebugDumps) {
  TempDir dir;
  ASSERT_TRUE(dir.ok());
  char cwd[4096];
  // The working directory belongs to the whole process. It is saved here and restored at the end,
  // so that later tests start from where this one did.
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  const std::string root = dir.File("");
  ASSERT_EQ(chdir(root.c_str()), 0);
  ASSERT_EQ(mkdir("SharpenDump", 0755), 0);
  ASSERT_EQ(mkdir("1", 0755), 0);
  auto f = MakeFilter();
  f->bDebugDumpFile = 1;
  f->bPyramidSharpEnable = 1;
  Frame a(38, 30, 2);
  testing::internal::CaptureStdout();
  ASSERT_TRUE(f->ProcessImage(&a.img, 20));
  // The first call ran the luma-only path; this second one adds the files of the other path.
  f->nSaturationLevel[2] = 64;  // the luma and chroma path
  ASSERT_TRUE(f->ProcessImage(&a.img, 20));
  testing::internal::GetCapturedStdout();
  std::vector<std::string> files = {"SharpenDump/InY.bmp", "SharpenDump/OutY0.bmp", "SharpenDump/OutY.bmp"};
  for (int l = 0; l < 8; ++l) files.push_back("SharpenDump/YPyramid_" + std::to_string(l) + ".bmp");
  // The gain at index 2 shows up in the file numbered 3.
  files.push_back("1/edge_3.bin");
  for (const auto& name : files) {
    struct stat st;
    EXPECT_EQ(stat(name.c_str(), &st), 0) << name;
    // The files are removed as they are checked, since rmdir below works on empty directories
    // alone.
    unlink(name.c_str());
  }
  struct stat st;
  EXPECT_NE(stat("1/edge_2.bin", &st), 0);  // levels without gains are not dumped
  rmdir("SharpenDump");
  rmdir("1");
  ASSERT_EQ(chdir(cwd), 0);
}

}  // namespace
