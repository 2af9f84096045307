#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "hdr/alignment/align_filter.h"
#include "hdr/ghost/ghost_filter.h"
#include "hdr/ghost/ghost_internal.h"
#include "platform/omp/omp_blocks.h"
#include "platform/omp/omp_team.h"
#include "fixtures/bracket.h"
#include "tests/hdr/dump_scratch.h"
#include "tests/hdr/exhaust_pool.h"
#include "tests/hdr/ghost_test_util.h"
#include "tests/memory/pool_environment.h"

namespace {

const testing::Environment* const kPool = fuse_test::UsePool(256ul << 20);
using namespace ghosttest;

// Exposures of a small bracket at the given size, without alignment (no
// shake), with full masks.
struct Shot {
  std::vector<CBGRImage> images;
  std::vector<CGrayImage> masks;
  Shot(int n, int w, int h, int reference, bool object = true) : images(n), masks(n) {
    fixtures::BracketOptions o;
    o.width = w + (w & 1);
    o.height = h + (h & 1);
    o.exposures = n;
    o.reference = reference;
    o.shake = 0;
    o.roll = 0;
    o.perspective = 0;
    o.object_size = object ? 0.25 : 0;
    o.object_dx = w / 6.0;
    o.object_dy = 0;
    const fixtures::Bracket b = fixtures::MakeBracket(o);
    for (int k = 0; k < n; ++k) {
      EXPECT_TRUE(images[k].Create(w, h));
      for (int y = 0; y < h; ++y)
        std::memcpy(images[k].m_pData + size_t(y) * w * 3,
                    b.frames[k].bgr.data() + size_t(y) * b.width * 3, size_t(w) * 3);
      Fill(&masks[k], w, h, 255);
    }
  }
  std::string Detect(CGhostProcessFilter* f, CGrayImage* ghost, int n, int r, bool base = false) {
    testing::internal::CaptureStdout();
    if (base) {
      f->DetectGhost(images.data(), masks.data(), n, r, ghost);
    } else {
      f->DetectGhostDown(images.data(), masks.data(), n, r, ghost);
    }
    return testing::internal::GetCapturedStdout();
  }
};

class InScratch : public hdrtest::DumpScratch {
 public:
  InScratch() : DumpScratch({"GhostDump", "Ghostdump"}) {}
  CGrayImage Slot(int i) {
    char path[64];
    std::snprintf(path, sizeof path, "GhostDump/Ghost_%d.bmp", i);
    CGrayImage g;
    EXPECT_TRUE(g.LoadBitmapFile(path)) << path;
    return g;
  }
};

std::vector<unsigned char> Expanded(CGhostProcessFilter* f, CGrayImage& slot) {
  CGrayImage out;
  EXPECT_TRUE(out.Create(2 * slot.m_nWidth, 2 * slot.m_nHeight));
  f->UpScaleByteImage2(slot.m_pData, out.m_pData, slot.m_nWidth, slot.m_nHeight, 1, false);
  return Bytes(out);
}

// The default levels and the seed erosions of the check suit working
// images of about 1000 x 750; these small shots, which test the drivers'
// slots and order, use two levels fewer and keep the level maps unchecked.
std::unique_ptr<CGhostProcessFilter> SmallFilter() {
  auto f = Filter();
  f->nGhostPyramidStartLevel = 2;
  f->nMinGhostLevel = 1;
  f->bCheckThreEnable = 0;
  f->bRefineGhostAtMinGhostLevel = 0;
  f->bRefineGhostAtFullRes = 0;
  return f;
}

int Marked(const std::vector<unsigned char>& v) {
  return int(std::count_if(v.begin(), v.end(), [](unsigned char x) { return x > 0; }));
}

TEST(GhostDetect, OneExposureGivesTheAllZeroMapOfThePaddedSize) {
  Shot s(1, 45, 33, 0);
  auto f = Filter();
  CGrayImage ghost;
  const std::string out = s.Detect(f.get(), &ghost, 1, 0);
  EXPECT_EQ(out.substr(0, 25), "Ghost Detection Start\n!!!");
  EXPECT_EQ(out.substr(out.size() - 24), "Ghost Detection Done\n!!!");
  ASSERT_EQ(ghost.m_nWidth, 46);
  ASSERT_EQ(ghost.m_nHeight, 34);
  EXPECT_EQ(Marked(Bytes(ghost)), 0);
}

TEST(GhostDetect, ThreeExposuresAroundTheReferenceFuseSlotsZeroAndTwo) {
  InScratch scratch;
  Shot s(3, 160, 120, 1);
  auto f = SmallFilter();
  f->bDumpDebug = 1;
  CGrayImage ghost;
  s.Detect(f.get(), &ghost, 3, 1);
  ASSERT_EQ(ghost.m_nWidth, 160);
  CGrayImage s0 = scratch.Slot(0), s1 = scratch.Slot(1), s2 = scratch.Slot(2);
  ASSERT_EQ(s1.m_nWidth, 80);
  std::vector<unsigned char> fused = Bytes(s0);
  for (size_t i = 0; i < fused.size(); ++i) fused[i] = std::max(fused[i], s2.m_pData[i]);
  EXPECT_EQ(Bytes(s1), fused);
  EXPECT_GT(Marked(Bytes(s0)), 0);
  EXPECT_GT(Marked(Bytes(s2)), 0);
  EXPECT_EQ(Bytes(ghost), Expanded(f.get(), s1));
  // Each pair's files carry its own tag; the member keeps the last.
  EXPECT_TRUE(scratch.Has("GhostDump/GhostImage__Exp0_Mofo.bmp"));
  EXPECT_TRUE(scratch.Has("GhostDump/GhostImage__Exp1_Mofo.bmp"));
  EXPECT_TRUE(scratch.Has("GhostDump/Diff__Exp1_Lvl_2.bmp"));
  EXPECT_STREQ(f->m_szDumpTag, "_Exp1");
}

TEST(GhostDetect, TwoExposuresWithReferenceZeroTakeTheOnlyPairMap) {
  InScratch scratch;
  Shot s(2, 121, 91, 0);
  auto f = Filter();
  f->bDumpDebug = 1;
  f->nGhostPyramidStartLevel = 0;
  f->nMinGhostLevel = 0;
  CGrayImage ghost;
  s.Detect(f.get(), &ghost, 2, 0);
  ASSERT_EQ(ghost.m_nWidth, 122);
  ASSERT_EQ(ghost.m_nHeight, 92);
  CGrayImage s0 = scratch.Slot(0), s1 = scratch.Slot(1);
  EXPECT_EQ(Bytes(s0), Bytes(s1));
  EXPECT_EQ(Bytes(ghost), Expanded(f.get(), s0));
}

TEST(GhostDetect, MaskedHistogramsEndAtOneOverNAndCountEveryNonZeroMaskValue) {
  auto f = Filter();
  CBGRImage images[3];
  for (int k = 0; k < 3; ++k) Fill(&images[k], 6, 4, (unsigned char)(10 * k), 100, 200);
  images[2].m_pData[0] = 255;  // pixel (0, 0) of image 2, masked out below
  CGrayImage mask;
  Gray(&mask, 3, 2, {0, 1, 255, 7, 0, 2});  // smaller than the images: its last row repeats
  static float hist[8][3][256];
  f->BuildMaskHist_Integral(images, hist, 3, &mask);
  // Columns 0..2 of the mask, rows 0..3 (rows 1..3 use mask row 1): 2 + 3 * 2 pixels.
  for (int k = 0; k < 3; ++k)
    for (int c = 0; c < 3; ++c) EXPECT_FLOAT_EQ(hist[k][c][255], 1.0f / 3) << k << c;
  EXPECT_FLOAT_EQ(hist[2][0][19], 0.0f);
  EXPECT_FLOAT_EQ(hist[2][0][20], 1.0f / 3);
  EXPECT_FLOAT_EQ(hist[0][1][99], 0.0f);
  int curves[8][3][256];

  // A mask that selects nothing: identity curves.
  Fill(&mask, 6, 4, 0);
  f->BuildMaskHist_Integral(images, hist, 3, &mask);
  EXPECT_EQ(hist[1][1][255], 0.0f);
  f->FindMappingCurve(hist, curves, 3);
  for (int k = 0; k < 2; ++k)
    for (int c = 0; c < 3; ++c)
      for (int v = 0; v < 256; ++v) ASSERT_EQ(curves[k][c][v], v);
}

// The masked counts run in row blocks on the team: every team, with one
// thread held back, gives the cumulative shares of a count by hand.
TEST(GhostDetect, MaskedHistogramsOnTheTeamEqualACountByHand) {
  const int w = 47, h = 133, n = 3;
  fixtures::Rng rng(12);
  CBGRImage images[n];
  for (int k = 0; k < n; ++k) {
    ASSERT_TRUE(images[k].Create(w, h));
    for (int i = 0; i < w * h * 3; ++i) images[k].m_pData[i] = (unsigned char)rng.Int(0, 255);
  }
  CGrayImage mask;
  ASSERT_TRUE(mask.Create(w, h - 20));  // its last row serves the rows below it
  for (int i = 0; i < mask.m_nWidth * mask.m_nHeight; ++i)
    mask.m_pData[i] = (unsigned char)(rng.Int(0, 3) == 0 ? 0 : rng.Int(1, 255));
  std::vector<long long> count(n * 3 * 256, 0);
  long long pixels = 0;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      if (mask.m_pData[std::min(y, mask.m_nHeight - 1) * w + x] == 0) continue;
      ++pixels;
      for (int k = 0; k < n; ++k)
        for (int c = 0; c < 3; ++c) ++count[(k * 3 + c) * 256 + images[k].m_pData[(y * w + x) * 3 + c]];
    }
  auto f = Filter();
  static float hist[8][3][256];
  for (int team : {1, 2, 3, omp_get_num_procs()}) {
    fuse::ScopedTeamSize size(team);
    fuse::ScopedSlowThread slow(team - 1, 2000);
    f->BuildMaskHist_Integral(images, hist, n, &mask);
    for (int k = 0; k < n; ++k)
      for (int c = 0; c < 3; ++c) {
        long long run = 0;
        for (int v = 0; v < 256; ++v) {
          run += count[(k * 3 + c) * 256 + v];
          ASSERT_EQ(hist[k][c][v], float(run) / float(pixels * n)) << team << " " << k << c << v;
        }
      }
  }
}

TEST(GhostDetect, BadArgumentsLeaveTheMapEmptyAndFailuresLeaveNoStaleMap) {
  Shot s(3, 64, 48, 1);
  auto f = Filter();
  const struct {
    int n, r;
  } bad[] = {{0, 0}, {9, 1}, {3, 3}, {3, -1}};
  for (const auto& c : bad) {
    CGrayImage ghost;
    Fill(&ghost, 64, 48, 7);
    s.Detect(f.get(), &ghost, c.n, c.r);
    EXPECT_EQ(ghost.m_nWidth * ghost.m_nHeight, 0) << c.n << " " << c.r;
  }
  {
    Shot odd(3, 64, 48, 1);
    Fill(&odd.images[2], 64, 47, 1, 2, 3);
    CGrayImage ghost;
    odd.Detect(f.get(), &ghost, 3, 1);
    EXPECT_EQ(ghost.m_nWidth * ghost.m_nHeight, 0) << "sizes differ";
  }
  for (bool base : {false, true}) {
    CGrayImage ghost;
    Fill(&ghost, 64, 48, 7);
    hdrtest::ExhaustPool exhaust;
    s.Detect(f.get(), &ghost, 3, 1, base);
    ASSERT_EQ(ghost.m_nWidth, 64) << base;
    EXPECT_EQ(Marked(Bytes(ghost)), 0) << base;
  }
}

TEST(GhostDetect, SameMapOnEveryTeamAndWithoutThePyramidThread) {
  Shot s(3, 150, 110, 1);
  auto f = SmallFilter();
  std::vector<unsigned char> first;
  for (int team : {1, 2, 4, 0}) {
    fuse::ScopedTeamSize size(team == 0 ? omp_get_num_procs() : team);
    CGrayImage ghost;
    s.Detect(f.get(), &ghost, 3, 1);
    if (first.empty()) first = Bytes(ghost);
    EXPECT_EQ(Bytes(ghost), first) << team;
  }
  EXPECT_GT(Marked(first), 0);
  fuse::ghost::RefusePyramidThread(true);
  CGrayImage ghost;
  s.Detect(f.get(), &ghost, 3, 1);
  fuse::ghost::RefusePyramidThread(false);
  EXPECT_EQ(Bytes(ghost), first);
}

TEST(GhostDetect, StartLevelZeroAndTheFirstKernelVariant) {
  Shot s(3, 96, 72, 1);
  auto f = Filter();
  f->nGhostPyramidStartLevel = 0;
  f->nMinGhostLevel = 0;
  CGrayImage plain, first;
  s.Detect(f.get(), &plain, 3, 1);
  ASSERT_EQ(plain.m_nWidth, 96);
  f->bPyramidFilter = 1;
  s.Detect(f.get(), &first, 3, 1);
  ASSERT_EQ(first.m_nWidth, 96);
  EXPECT_NE(Bytes(plain), Bytes(first));
  const std::vector<unsigned char> v = Bytes(first);
  EXPECT_LE(*std::max_element(v.begin(), v.end()), 128);
}

TEST(GhostDetect, BaseDriverWorksAtTheExposureSizeWithTheSameSlotRule) {
  InScratch scratch;
  Shot s(3, 90, 70, 1);
  auto f = SmallFilter();
  f->bDumpDebug = 1;
  CGrayImage ghost;
  const std::string out = s.Detect(f.get(), &ghost, 3, 1, true);
  ASSERT_EQ(ghost.m_nWidth, 90);
  ASSERT_EQ(ghost.m_nHeight, 70);
  CGrayImage s0 = scratch.Slot(0), s1 = scratch.Slot(1), s2 = scratch.Slot(2);
  std::vector<unsigned char> fused = Bytes(s0);
  for (size_t i = 0; i < fused.size(); ++i) fused[i] = std::max(fused[i], s2.m_pData[i]);
  EXPECT_EQ(Bytes(s1), fused);
  EXPECT_EQ(Bytes(ghost), Bytes(s1));
  EXPECT_GT(Marked(fused), 0);
  EXPECT_STREQ(f->m_szDumpTag, "_Exp1");
}

TEST(GhostDetect, ToneMatchedPyramidsReadThreeCurvesPerExposure) {
  auto f = SmallFilter();
  CBGRImage images[2];
  Fill(&images[0], 20, 16, 10, 20, 30);
  Fill(&images[1], 20, 16, 10, 20, 30);
  static int curves[6][256];
  for (int row = 0; row < 6; ++row)
    for (int v = 0; v < 256; ++v) curves[row][v] = 100 + row;
  static CBGRImage colour[2][16];
  static CMultiChannelImage edge[2][16];
  up_subFucDark(f.get(), images, curves, colour, edge, 2);
  for (int k = 0; k < 2; ++k) {
    ASSERT_EQ(colour[k][0].m_nWidth, 20);
    for (int c = 0; c < 3; ++c) EXPECT_EQ(colour[k][0].m_pData[c], 100 + 3 * k + c) << k << c;
    // Levels 1 .. S + 1 and edge levels 0 .. S follow.
    EXPECT_EQ(colour[k][3].m_nWidth, 3);
    EXPECT_EQ(edge[k][2].m_nWidth, 5);
    EXPECT_EQ(edge[k][0].m_pData[0], 0);
  }
}

// The bracket as the pipeline hands it over: aligned, then halved to BGR.
// The warp takes its grid form (the homography interpolated over 8-pixel
// cells), which keeps these frames quick under emulation.
struct Aligned {
  fixtures::Bracket b;
  CBGRImage half[3];
  CGrayImage masks[3];
  // object_size 0: no object; the motion is per exposure, in frame pixels.
  Aligned(double size, double dx, double dy) {
    fixtures::BracketOptions o;
    o.object_size = size;
    o.object_dx = dx;
    o.object_dy = dy;
    b = fixtures::MakeBracket(o);
    CMultipleImagesAlignFilterOpt align;
    align.bDumpDebug = 0;
    align.m_HomographMappingFilter.nHomoGraphyOption = 1;
    CBGRImage full[3];
    CGrayImage fullMasks[3];
    for (int k = 0; k < 3; ++k) {
      EXPECT_TRUE(full[k].Create(b.width, b.height));
      std::memcpy(full[k].m_pData, b.frames[k].bgr.data(), b.frames[k].bgr.size());
    }
    testing::internal::CaptureStdout();
    const bool ok = align.AlignImages(full, 3, 1, fullMasks);
    testing::internal::GetCapturedStdout();
    EXPECT_TRUE(ok);
    for (int k = 0; k < 3; ++k) {
      EXPECT_TRUE(half[k].Create(b.width / 2, b.height / 2));
      align.DownScaleByteImage2_opt(full[k].m_pData, half[k].m_pData, b.width, b.height, 3, false);
      EXPECT_TRUE(masks[k].Create(b.width / 2, b.height / 2));
      align.DownScaleByteImage2_opt(fullMasks[k].m_pData, masks[k].m_pData, b.width, b.height, 1, false);
    }
  }
};

// What the default keys mark on an aligned bracket, ghost meaning above 64:
// the true ghost pixels (truth at the map's size) and, more than two
// level-S pixels from them, the static pixels, apart from the clipped ones.
struct Marks {
  int inside = 0, hit = 0, statics = 0, falseMarks = 0, clipped = 0, clippedMarks = 0;
};

Marks Detect(Aligned& shot) {
  auto f = Filter();
  CGrayImage ghost;
  testing::internal::CaptureStdout();
  f->DetectGhostDown(shot.half, shot.masks, 3, 1, &ghost);
  testing::internal::GetCapturedStdout();
  Marks m;
  const int w = ghost.m_nWidth, h = ghost.m_nHeight;
  EXPECT_EQ(w, shot.b.width / 2);
  EXPECT_EQ(h, shot.b.height / 2);
  if (w != shot.b.width / 2 || h != shot.b.height / 2) return m;
  const int far = 2 << (f->nGhostPyramidStartLevel + 1) >> 1;  // two level-S pixels here
  std::vector<unsigned char> truth(size_t(w) * h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) truth[y * w + x] = shot.b.ghost[size_t(2 * y) * shot.b.width + 2 * x];
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const bool marked = ghost.m_pData[y * w + x] > 64;
      if (truth[y * w + x]) {
        ++m.inside;
        m.hit += marked;
        continue;
      }
      bool near = false;
      for (int yy = std::max(0, y - far); yy <= std::min(h - 1, y + far) && !near; ++yy)
        for (int xx = std::max(0, x - far); xx <= std::min(w - 1, x + far) && !near; xx += 1)
          near = truth[yy * w + xx] != 0;
      if (near) continue;
      const unsigned char* bright = shot.half[2].m_pData + (size_t(y) * w + x) * 3;
      const unsigned char* dark = shot.half[0].m_pData + (size_t(y) * w + x) * 3;
      const bool clip = *std::max_element(bright, bright + 3) >= 250 || *std::max_element(dark, dark + 3) <= 3;
      if (clip) {
        ++m.clipped;
        m.clippedMarks += marked;
      } else {
        ++m.statics;
        m.falseMarks += marked;
      }
    }
  std::printf("ghost: %d of %d true pixels marked; %d of %d static pixels; clipped %d of %d\n", m.hit,
              m.inside, m.falseMarks, m.statics, m.clippedMarks, m.clipped);
  return m;
}

TEST(GhostDetect, AlignedBracketMarksTheMovedObjectAndLittleElse) {
  Aligned shot(0.2, 64, 24);
  const Marks m = Detect(shot);
  ASSERT_GT(m.inside, 0);
  // The default keys find a good part of the object's three places without
  // marking static texture; see the printed figures.
  EXPECT_GE(m.hit, m.inside / 3);
  EXPECT_LT(m.falseMarks, m.statics / 100 + 1);

  Aligned still(0, 0, 0);
  auto f = Filter();
  CGrayImage ghost;
  testing::internal::CaptureStdout();
  f->DetectGhostDown(still.half, still.masks, 3, 1, &ghost);
  testing::internal::GetCapturedStdout();
  const std::vector<unsigned char> v = Bytes(ghost);
  const int marked = int(std::count_if(v.begin(), v.end(), [](unsigned char x) { return x > 64; }));
  std::printf("ghost: %d of %zu pixels marked without the object\n", marked, v.size());
  EXPECT_LT(marked, int(v.size() / 100));
}

// The level maps start 64 frame pixels a sample (level S of the halved
// frame): an object they can see whole must span several of those and move
// by several. Here it is 600 pixels wide (15% of a 4000-pixel frame) and
// moves 256 x 96 pixels from exposure to exposure; the maps then cover the
// three places but for a rim and the corners that the coarse levels round.
TEST(GhostDetect, LargeMotionIsMarkedNearlyWhole) {
  Aligned shot(0.375, 256, 96);
  const Marks m = Detect(shot);
  ASSERT_GT(m.inside, 0);
  EXPECT_GE(m.hit, int(0.9 * m.inside));
  EXPECT_LT(m.falseMarks, m.statics / 100 + 1);
  EXPECT_LT(m.clippedMarks, m.clipped / 100 + 1);
}

}  // namespace
