// Alignment of exposure brackets onto the reference exposure.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <cstdio>
#include <string>
#include <thread>
#include <sys/stat.h>
#include <vector>

#include "tests/cfa/temp_dir.h"
#include "tests/hdr/align_test_util.h"
#include "tests/hdr/exhaust_pool.h"

namespace {

const auto* const kSmallTeam = ::testing::AddGlobalTestEnvironment(new aligntest::SmallTeam);

using aligntest::Bytes;
using aligntest::LoadBGR;
using aligntest::LoadYUV;
using aligntest::QuietFilter;

// One bracket of the size whose level 3 still gives the matches the
// default keys need, built once for the whole program.
const fixtures::Bracket& Big() {
  static const fixtures::Bracket b = fixtures::MakeBracket();
  return b;
}

// Pixel mapping of exposure k to the reference as the alignment chains it
// (centred pair homographies, as the warp builds it).
CMatrix Chained(CMultipleImagesAlignFilter& f, int n, int ref, int k, int w, int h) {
  CMatrix S(3, 3);
  S.MakeUnit();
  for (int i = ref - 1; i >= k; --i) S = S * f.m_Homography[i].Inversed();
  for (int i = ref + 1; i <= k; ++i) S = S * f.m_Homography[i - 1];
  S /= S(2, 2);
  (void)n;
  CMatrix T(3, 3), Ti(3, 3);
  T.MakeUnit();
  Ti.MakeUnit();
  T(0, 2) = w * 0.5f;
  T(1, 2) = h * 0.5f;
  Ti(0, 2) = -w * 0.5f;
  Ti(1, 2) = -h * 0.5f;
  return T * S * Ti;
}

// Largest distance over a grid of the frame between the chained mapping
// and the true one.
double MappingError(const CMatrix& M, const fixtures::Homography& truth, int w, int h) {
  double worst = 0;
  for (int y = 0; y < h; y += 25)
    for (int x = 0; x < w; x += 25) {
      const double d = M(2, 0) * x + M(2, 1) * y + M(2, 2);
      const double mx = (M(0, 0) * x + M(0, 1) * y + M(0, 2)) / d;
      const double my = (M(1, 0) * x + M(1, 1) * y + M(1, 2)) / d;
      double tx, ty;
      truth.Apply(x, y, &tx, &ty);
      worst = std::max(worst, std::hypot(mx - tx, my - ty));
    }
  return worst;
}

// Mask of exposure k against its true coverage in reference pixels (mask
// pixel (x, y) stands for reference pixel scale * (x, y)): equal except
// within one mask pixel of the projected frame's edge.
void ExpectCoverage(const CGrayImage& mask, const fixtures::Homography& toRef, int w, int h,
                    int scale, const char* what) {
  const fixtures::Homography back = toRef.Inverse();
  int wrong = 0;
  for (int y = 0; y < mask.m_nHeight; ++y)
    for (int x = 0; x < mask.m_nWidth; ++x) {
      double fx, fy;
      back.Apply(double(x * scale), double(y * scale), &fx, &fy);
      const double margin = std::min(std::min(fx, w - 1 - fx), std::min(fy, h - 1 - fy)) / scale;
      if (std::fabs(margin) <= 1.0) continue;
      wrong += (mask.m_pData[y * mask.m_nWidth + x] == 255) != (margin > 0);
    }
  EXPECT_EQ(wrong, 0) << what;
}

// Reference mask is the intersection of the others.
void ExpectIntersection(const CGrayImage* masks, int n, int ref) {
  const int count = masks[ref].m_nWidth * masks[ref].m_nHeight;
  int cleared = 0;
  for (int p = 0; p < count; ++p) {
    bool all = true;
    for (int k = 0; k < n; ++k) all = all && masks[k].m_pData[p] == 255;
    ASSERT_EQ(masks[ref].m_pData[p], all ? 255 : 0) << p;
    cleared += !all;
  }
  EXPECT_GT(cleared, 0);
}

bool Exists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && st.st_size > 0;
}

// The dumps of an alignment with the default keys go to the working
// directory: here a scratch directory with a "FeatureMatchDump" folder.
void ExpectDumps() {
  for (const char* name :
       {"AlignDump\\Im0_lvl0.bmp", "AlignDump\\Im2_lvl3.bmp", "AlignDump\\Im1_HE2_lvl3.bmp",
        "AlignDump\\AlginedMask_0.bmp", "AlignDump\\AlginedMask_1.bmp", "AlignDump\\Algined_2.bmp",
        "AlignDump\\Algined_1.bmp", "FeatureMatchDump/InitFeature__Exp0_1_1.bmp",
        "FeatureMatchDump/InitMatch__Exp1_2_2.bmp", "FeatureMatchDump/FinalMatch__Exp0_1.txt"})
    EXPECT_TRUE(Exists(name)) << name;
  FILE* txt = std::fopen("FeatureMatchDump/InitMatch__Exp0_1.txt", "rt");
  ASSERT_NE(txt, nullptr);
  int m = -1;
  double ax, ay, bx, by;
  EXPECT_EQ(std::fscanf(txt, "%d [%le %le] [%le %le]", &m, &ax, &ay, &bx, &by), 5);
  EXPECT_EQ(m, 0);
  std::fclose(txt);
}

TEST(AlignImages, YuvBracketChainsWithinHalfAPixel) {
  const fixtures::Bracket& b = Big();
  TempDir dir;
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  ASSERT_EQ(chdir(dir.File("")), 0);
  mkdir("FeatureMatchDump", 0700);
  auto f = std::make_unique<CMultipleImagesAlignFilterOpt>();
  ASSERT_EQ(f->bDumpDebug, 1);
  CYUV420Image images[3];
  for (int k = 0; k < 3; ++k) LoadYUV(&images[k], b, k);
  CGrayImage masks[3];
  testing::internal::CaptureStdout();
  const bool ok = f->AlignImages(images, 3, 1, masks);
  const std::string out = testing::internal::GetCapturedStdout();
  ExpectDumps();
  // The scratch directory removes files and empty folders.
  if (DIR* d = opendir("FeatureMatchDump")) {
    while (dirent* e = readdir(d))
      if (e->d_name[0] != '.') unlink((std::string("FeatureMatchDump/") + e->d_name).c_str());
    closedir(d);
  }
  ASSERT_EQ(chdir(cwd), 0);
  ASSERT_TRUE(ok) << out;
  EXPECT_EQ(out.find("Global Alignement Start\n!!!"), 0u);
  EXPECT_NE(out.find("Global Alignement Done\n!!!"), std::string::npos);
  EXPECT_NE(out.find("sH[2]=\n\n"), std::string::npos);
  for (int k : {0, 2}) {
    const CMatrix M = Chained(*f, 3, 1, k, b.width, b.height);
    EXPECT_LT(MappingError(M, b.frames[k].toReference, b.width, b.height), 0.5) << k;
    ExpectCoverage(masks[k], b.frames[k].toReference, b.width, b.height, 2, "mask");
  }
  ASSERT_EQ(masks[1].m_nWidth, b.width / 2);
  ExpectIntersection(masks, 3, 1);
  EXPECT_EQ(Bytes(images[1]), b.frames[1].yuv) << "the reference stays";

  // A repeat on fresh copies, dumps off, gives identical bits.
  auto g = QuietFilter();
  CYUV420Image again[3];
  for (int k = 0; k < 3; ++k) LoadYUV(&again[k], b, k);
  CGrayImage masks2[3];
  testing::internal::CaptureStdout();
  ASSERT_TRUE(g->AlignImages(again, 3, 1, masks2));
  testing::internal::GetCapturedStdout();
  for (int k = 0; k < 3; ++k) {
    EXPECT_EQ(Bytes(again[k]), Bytes(images[k])) << k;
    EXPECT_EQ(Bytes(masks2[k]), Bytes(masks[k])) << k;
  }
}

TEST(AlignImages, BgrBracketChainsWithinHalfAPixel) {
  // The Opt form; the base form runs the same steps with the base
  // sub-filters (its matching is exercised by the YUV base run below).
  const fixtures::Bracket& b = Big();
  auto f = QuietFilter();
  CBGRImage images[3];
  for (int k = 0; k < 3; ++k) LoadBGR(&images[k], b, k);
  CGrayImage masks[3];
  testing::internal::CaptureStdout();
  const bool ok = f->AlignImages(images, 3, 1, masks);
  const std::string out = testing::internal::GetCapturedStdout();
  ASSERT_TRUE(ok) << out;
  EXPECT_NE(out.find("sH[0]=\n"), std::string::npos);
  EXPECT_NE(out.find("  1.00000000\t  0.00000000\t  0.00000000\t\n"), std::string::npos)
      << "the reference's rows";
  for (int k : {0, 2}) {
    const CMatrix M = Chained(*f, 3, 1, k, b.width, b.height);
    EXPECT_LT(MappingError(M, b.frames[k].toReference, b.width, b.height), 0.5) << k << out;
    ExpectCoverage(masks[k], b.frames[k].toReference, b.width, b.height, 1, "full mask");
  }
  ASSERT_EQ(masks[1].m_nWidth, b.width);
  ExpectIntersection(masks, 3, 1);
  EXPECT_EQ(Bytes(images[1]), b.frames[1].bgr);
}

// Centred chained homography of exposure k, as the alignment builds it.
CMatrix ChainedCentred(CMultipleImagesAlignFilter& f, int ref, int k) {
  CMatrix S(3, 3);
  S.MakeUnit();
  for (int i = ref - 1; i >= k; --i) S = S * f.m_Homography[i].Inversed();
  for (int i = ref + 1; i <= k; ++i) S = S * f.m_Homography[i - 1];
  S /= S(2, 2);
  return S;
}

TEST(AlignImages, ReferenceFirstOrLastAndTheSingleExposurePiece) {
  const fixtures::Bracket& b = Big();
  for (int ref : {0, 1}) {
    auto f = QuietFilter();
    // A histogram level above the pyramid's top is lowered to it.
    f->nHistogramMatchingLevel = 5;
    CYUV420Image images[2];
    for (int k = 0; k < 2; ++k) LoadYUV(&images[k], b, k);
    CGrayImage masks[2];
    // Reference first: the base form (serial, with its own lines).
    testing::internal::CaptureStdout();
    const bool ok = ref == 0 ? f->CMultipleImagesAlignFilter::AlignImages(images, 2, ref, masks)
                             : f->AlignImages(images, 2, ref, masks);
    const std::string out = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(ok) << out;
    EXPECT_EQ(f->nHistogramMatchingLevel, 3);
    for (const char* line : {"==== ==== ==== DownScaleImage Done", "==== ==== ==== HistMapping Done",
                             "==== ==== ==== PyramidFeatureMatch Done",
                             "==== ==== ==== m_HomographMappingFilter.ProcessImage Done"})
      EXPECT_NE(out.find(line), std::string::npos) << line;
    for (const char* line : {"m_nHistogramMatchingLevel 3\n", "==== ==== ==== GetHistogram Done",
                             "==== ==== ==== BuildROIMask_And Done",
                             "==== ==== ==== ==== InitMatchPair Done",
                             "==== ==== ==== ==== ==== DetectFeaturePoint done",
                             "Refine: nMatchPair="})
      EXPECT_EQ(out.find(line) != std::string::npos, ref == 0) << line;
    const int k = 1 - ref;
    // Exposure k to exposure ref: the true mappings composed.
    const fixtures::Homography truth = b.frames[ref].toReference.Inverse() * b.frames[k].toReference;
    // The base form meets the same pairs in another order (its detector
    // lists them in scan order), so RANSAC draws other samples and stops on
    // another refit, here one that keeps two wrong pairs: it lands within a
    // few pixels only.
    EXPECT_LT(MappingError(Chained(*f, 2, ref, k, b.width, b.height), truth, b.width, b.height),
              ref == 0 ? 3.0 : 0.5)
        << ref << out;
    EXPECT_EQ(Bytes(images[ref]), b.frames[ref].yuv);
    // The single-exposure piece warps and masks exactly as the alignment.
    CYUV420Image fresh[2];
    for (int i = 0; i < 2; ++i) LoadYUV(&fresh[i], b, i);
    CGrayImage pieceMasks[2];
    ASSERT_TRUE(pieceMasks[ref].Create(masks[ref].m_nWidth, masks[ref].m_nHeight));
    std::memset(pieceMasks[ref].m_pData, 255, size_t(masks[ref].m_nWidth) * masks[ref].m_nHeight);
    CMatrix chained[2];
    chained[k] = ChainedCentred(*f, ref, k);
    chained[ref].SetSize(3, 3);
    chained[ref].MakeUnit();
    homoThreadFunc(f.get(), fresh, k, ref, chained, pieceMasks);
    EXPECT_EQ(Bytes(fresh[k]), Bytes(images[k])) << ref;
    EXPECT_EQ(Bytes(pieceMasks[k]), Bytes(masks[k]));
    EXPECT_EQ(Bytes(pieceMasks[ref]), Bytes(masks[ref]));
  }
}

TEST(AlignImages, PairPiecesShapedAsThreadBodies) {
  // Pyramids of two exposures from the single-exposure piece, then the
  // detection and the whole pair (mapping and matching) from theirs.
  const fixtures::Bracket& b = Big();
  auto f = QuietFilter();
  CYUV420Image images[2];
  for (int k = 0; k < 2; ++k) LoadYUV(&images[k], b, k);
  testing::internal::CaptureStdout();
  for (int k = 0; k < 2; ++k) addFuc(f.get(), &images[k], k);
  std::vector<tagFeaturePoint> points(CMultipleImagesAlignFilter::kMaxFeatures);
  int count = 0, ok = 1;
  PyramidFeatureMatchFunc(f.get(), f->m_pPyramid[1], points.data(), &count, &ok);
  EXPECT_EQ(ok, 1);
  EXPECT_GT(count, 128);
  f->m_Random.Seed(455);
  PyramidFeatureMatchFuc(f.get(), 0, &ok);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(ok, 1) << out;
  const fixtures::Homography truth = b.frames[1].toReference.Inverse() * b.frames[0].toReference;
  EXPECT_LT(MappingError(Chained(*f, 2, 1, 0, b.width, b.height), truth, b.width, b.height), 0.5);
  // A pair that cannot be matched clears the flag with its line.
  std::memset(f->m_pPyramid[1][3].m_pData, 77,
              size_t(f->m_pPyramid[1][3].m_nWidth) * f->m_pPyramid[1][3].m_nHeight);
  testing::internal::CaptureStdout();
  PyramidFeatureMatchFuc(f.get(), 0, &ok);
  EXPECT_NE(testing::internal::GetCapturedStdout().find("Pyramid Match 0 with 1 fail\n"),
            std::string::npos);
  EXPECT_EQ(ok, 0);
}

TEST(AlignImages, ChainedMatricesWithoutAnInverseTouchNothing) {
  // The warp stage checks every mapping before it writes: a singular or
  // non-finite chained matrix leaves the exposure and both masks alone.
  fixtures::BracketOptions o;
  o.width = 64;
  o.height = 48;
  const fixtures::Bracket b = fixtures::MakeBracket(o);
  auto f = QuietFilter();
  const double nan = std::nan("");
  for (const CMatrix& bad : {aligntest::Matrix({0, 0, 0, 0, 0, 0, 0, 0, 1}),
                             aligntest::Matrix({1, 0, nan, 0, 1, 0, 0, 0, 1}),
                             aligntest::Matrix({1, 2, 0, 2, 4, 0, 0, 0, 1})}) {
    CYUV420Image images[2];
    for (int k = 0; k < 2; ++k) LoadYUV(&images[k], b, k);
    CGrayImage masks[2];
    for (CGrayImage& m : masks) {
      ASSERT_TRUE(m.Create(32, 24));
      std::memset(m.m_pData, 9, 32 * 24);
    }
    CMatrix chained[2] = {bad, bad};
    homoThreadFunc(f.get(), images, 0, 1, chained, masks);
    EXPECT_EQ(Bytes(images[0]), b.frames[0].yuv);
    EXPECT_EQ(masks[0].m_pData[100], 9);
    EXPECT_EQ(masks[1].m_pData[100], 9);
  }
}

TEST(AlignImages, OneExposureAndOddLevels) {
  auto f = QuietFilter();
  fixtures::BracketOptions o;
  o.width = 202;
  o.height = 122;
  const fixtures::Bracket b = fixtures::MakeBracket(o);
  CYUV420Image one;
  LoadYUV(&one, b, 1);
  CGrayImage mask;
  testing::internal::CaptureStdout();
  EXPECT_TRUE(f->AlignImages(&one, 1, 0, &mask));
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(Bytes(one), b.frames[1].yuv);
  ASSERT_EQ(mask.m_nWidth, 101);
  ASSERT_EQ(mask.m_nHeight, 61);
  for (int p = 0; p < 101 * 61; ++p) ASSERT_EQ(mask.m_pData[p], 255);
  // Odd levels are padded before the reduce: 202 x 122, 101 x 61, 51 x 31,
  // 26 x 16.
  testing::internal::CaptureStdout();
  std::thread* t = f->addFrame(&one, 2);
  t->join();
  delete t;
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "m_nHistogramMatchingLevel 0\nm_nFeatureMatchLevel 3\n");
  const int sizes[4][2] = {{202, 122}, {101, 61}, {51, 31}, {26, 16}};
  ASSERT_NE(f->m_pPyramid[2], nullptr);
  for (int l = 0; l < 4; ++l) {
    EXPECT_EQ(f->m_pPyramid[2][l].m_nWidth, sizes[l][0]) << l;
    EXPECT_EQ(f->m_pPyramid[2][l].m_nHeight, sizes[l][1]) << l;
  }
  EXPECT_EQ(f->m_fCumHist[2][255], 1.0f);
}

TEST(AlignImages, BadArgumentsAndFailuresTouchNothing) {
  const fixtures::Bracket& b = Big();
  auto f = QuietFilter();
  CYUV420Image images[3];
  CGrayImage masks[3];
  auto load = [&] {
    for (int k = 0; k < 3; ++k) LoadYUV(&images[k], b, k);
    for (CGrayImage& m : masks) {
      ASSERT_TRUE(m.Create(7, 5));
      std::memset(m.m_pData, 9, 35);
    }
  };
  auto untouched = [&](const char* what) {
    for (int k = 0; k < 3; ++k) {
      EXPECT_EQ(Bytes(images[k]), b.frames[k].yuv) << what << " " << k;
      ASSERT_EQ(masks[k].m_nWidth, 7) << what;
      EXPECT_EQ(masks[k].m_pData[34], 9) << what;
    }
  };
  struct Case {
    int n, ref;
  };
  for (const Case c : {Case{0, 0}, Case{9, 1}, Case{3, -1}, Case{3, 3}}) {
    load();
    EXPECT_FALSE(f->AlignImages(images, c.n, c.ref, masks)) << c.n << " " << c.ref;
    untouched("arguments");
  }
  // Exposures of differing sizes.
  load();
  CYUV420Image mixed[2];
  LoadYUV(&mixed[0], b, 0);
  ASSERT_TRUE(mixed[1].Create(b.width - 2, b.height));
  EXPECT_FALSE(f->AlignImages(mixed, 2, 0, masks));
  EXPECT_EQ(Bytes(mixed[0]), b.frames[0].yuv);

  // A middle exposure unrelated to both others (the reference turned
  // upside down): both pairs fail, each with its line.
  load();
  std::vector<unsigned char> flipped(b.frames[1].yuv.rbegin(), b.frames[1].yuv.rend());
  std::memcpy(images[1].m_pBuffer, flipped.data(), flipped.size());
  testing::internal::CaptureStdout();
  EXPECT_FALSE(f->AlignImages(images, 3, 1, masks));
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("Pyramid Match 0 with 1 fail\n"), std::string::npos) << out;
  EXPECT_NE(out.find("Pyramid Match 1 with 2 fail\n"), std::string::npos) << out;
  EXPECT_EQ(Bytes(images[1]), flipped);
  std::memcpy(images[1].m_pBuffer, b.frames[1].yuv.data(), flipped.size());
  untouched("unrelated");

  // No memory for the pyramids: false, nothing touched.
  load();
  {
    hdrtest::ExhaustPool exhaust;
    testing::internal::CaptureStdout();
    EXPECT_FALSE(f->AlignImages(images, 3, 1, masks));
    testing::internal::GetCapturedStdout();
  }
  untouched("pool");
}

}  // namespace
