// Fixed-point helpers, the 32 x 32 transform, block analysis and the quality
// analysis with its scoring model and entry points.
#include <gtest/gtest.h>

#include <math.h>
#include <string.h>

#include <random>
#include <vector>

#include "tee/fingerprint/matcher/toolkit/img_blocks.h"
#include "tee/fingerprint/matcher/toolkit/img_pixels.h"
#include "tee/fingerprint/matcher/toolkit/img_quality.h"
#include "tests/fptoolkit/toolkit_heap.h"

namespace {

// A plane wave of ridges (dark ridges on light valleys), period in pixels,
// plus uniform noise of the given amplitude; a test pattern, not a finger.
std::vector<uint8_t> Ridges(int rows, int cols, double period, double angle, int noise,
                            uint32_t seed = 1) {
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> n(-noise, noise);
  std::vector<uint8_t> p(size_t(rows) * cols);
  for (int y = 0; y < rows; ++y)
    for (int x = 0; x < cols; ++x) {
      double t = (x * cos(angle) + y * sin(angle)) * 2 * M_PI / period;
      int v = int(lround(140 + 70 * sin(t))) + (noise ? n(rng) : 0);
      p[size_t(y) * cols + x] = uint8_t(v < 0 ? 0 : v > 255 ? 255 : v);
    }
  return p;
}

TEST(ToolkitFixedPoint, SquareRootBitIndexAndArctangent) {
  std::mt19937 rng(3);
  for (uint32_t x = 0; x < 70000; ++x) ASSERT_EQ(img_isqrt(x), uint32_t(floor(sqrt(double(x)))));
  for (int k = 0; k < 100000; ++k) {
    uint32_t x = rng();
    ASSERT_EQ(img_isqrt(x), uint32_t(floor(sqrt(double(x))))) << x;
  }
  EXPECT_EQ(img_isqrt(0xFFFFFFFFu), 65535u);
  EXPECT_EQ(img_log2_floor(0), 0u);
  EXPECT_EQ(img_log2_floor(1), 0u);
  EXPECT_EQ(img_log2_floor(2), 1u);
  EXPECT_EQ(img_log2_floor(0x80000000u), 31u);
  EXPECT_EQ(img_log2_floor(0x7FFFFFFFu), 30u);
  struct {
    int32_t y, x;
    uint8_t want;
  } axes[] = {{0, 0, 0}, {0, 5, 0}, {5, 0, 64}, {0, -5, 128}, {-5, 0, 192}, {7, 7, 32},
              {-7, 7, 224}, {7, -7, 96}, {-7, -7, 160}};
  for (auto c : axes) EXPECT_EQ(img_atan2_256(c.y, c.x), c.want) << c.y << "," << c.x;
  // Within one step of the exact angle everywhere (the table is rounded and
  // indexed by a truncated ratio).
  for (int k = 0; k < 20000; ++k) {
    int32_t y = int32_t(rng()) / 2, x = int32_t(rng()) / 2;
    double exact = atan2(double(y), double(x)) * 128 / M_PI;
    if (exact < 0) exact += 256;
    double d = fabs(img_atan2_256(y, x) - exact);
    if (d > 128) d = 256 - d;
    ASSERT_LE(d, 1.0) << y << "," << x;
  }
}

TEST(ToolkitFft, WithinItsStatedErrorOfTheExactTransform) {
  std::mt19937 rng(11);
  double worst = 0;
  for (int trial = 0; trial < 20; ++trial) {
    // Blocks like the analysis feeds it: windowed grey values, up to about
    // 255 x 248 x 248 / 16 in magnitude; half the trials ridge-like.
    std::vector<int32_t> block(1024), re(32 * 17), im(32 * 17);
    int amp = trial % 2 ? 980000 : 60000;
    std::uniform_int_distribution<int> d(-amp, amp);
    for (int i = 0; i < 32; ++i)
      for (int j = 0; j < 32; ++j)
        block[i * 32 + j] =
            trial % 4 < 2 ? d(rng) : int(amp * sin(0.7 * i + 0.4 * j + trial) * 0.9);
    if (trial % 3 == 0)  // a window clipped by the image: zero rows
      for (int i = 0; i < 10; ++i)
        for (int j = 0; j < 32; ++j) block[i * 32 + j] = 0;
    img_fft32x32(block.data(), re.data(), im.data());
    double peak = 0;
    std::vector<double> er(32 * 17), ei(32 * 17);
    for (int u = 0; u < 32; ++u)
      for (int v = 0; v <= 16; ++v) {
        double sr = 0, si = 0;
        for (int i = 0; i < 32; ++i)
          for (int j = 0; j < 32; ++j) {
            double a = -2 * M_PI * (double(u) * i + double(v) * j) / 32;
            sr += block[i * 32 + j] * cos(a);
            si += block[i * 32 + j] * sin(a);
          }
        er[u * 17 + v] = sr / 1024;
        ei[u * 17 + v] = si / 1024;
        peak = std::max(peak, hypot(sr, si) / 1024);
      }
    // The analysis's form transforms only the first nine columns: the same.
    std::vector<int32_t> re9(32 * 17), im9(32 * 17);
    img_fft32x32_columns(block.data(), re9.data(), im9.data(), 9);
    for (int u = 0; u < 32; ++u)
      for (int v = 0; v < 9; ++v) {
        ASSERT_EQ(re9[u * 17 + v], re[u * 17 + v]);
        ASSERT_EQ(im9[u * 17 + v], im[u * 17 + v]);
      }
    for (int k = 0; k < 32 * 17; ++k) {
      double e = std::max(fabs(re[k] - er[k]), fabs(im[k] - ei[k]));
      worst = std::max(worst, e / (4 + peak / 512));
      ASSERT_LE(e, 4 + peak / 512) << "trial " << trial << " at " << k / 17 << "," << k % 17;
    }
  }
  RecordProperty("worst_error_of_bound", std::to_string(worst));
}

TEST(ToolkitFft, PureToneLandsOnItsFrequency) {
  // cos(2 pi (3 i + 5 j) / 32) x 32768: half the amplitude at (3, 5), and
  // the conjugate at (29, -5) lies outside the 17 stored columns.
  std::vector<int32_t> block(1024), re(32 * 17), im(32 * 17);
  for (int i = 0; i < 32; ++i)
    for (int j = 0; j < 32; ++j) block[i * 32 + j] = int(lround(32768 * cos(2 * M_PI * (3 * i + 5 * j) / 32)));
  img_fft32x32(block.data(), re.data(), im.data());
  EXPECT_NEAR(re[3 * 17 + 5], 16384, 40);
  EXPECT_NEAR(im[3 * 17 + 5], 0, 40);
  EXPECT_NEAR(re[29 * 17 + 5], 0, 40);
  EXPECT_NEAR(re[0], 0, 8);
}

TEST(ToolkitBlocks, ContentMapAndEnhancement) {
  std::vector<uint8_t> flat(96 * 96, 200);
  std::vector<uint8_t> ridges = Ridges(96, 96, 9, 0.5, 0);
  EXPECT_EQ(img_has_content(flat.data(), 96, 96), 0u);
  EXPECT_EQ(img_has_content(ridges.data(), 96, 96), 1u);
  std::vector<uint8_t> faint = Ridges(96, 96, 9, 0.5, 0);
  for (uint8_t& v : faint) v = uint8_t(200 + (v - 140) / 16);
  EXPECT_EQ(img_has_content(faint.data(), 96, 96), 0u);

  std::vector<uint8_t> map(64);
  EXPECT_EQ(img_block_map(ridges.data(), 96, 96, 8, 8, 12, map.data()), 0u);
  EXPECT_EQ(std::vector<uint8_t>(map), std::vector<uint8_t>(64, 1));
  EXPECT_EQ(img_block_map(ridges.data(), 96, 95, 8, 8, 12, map.data()), 14u);
  EXPECT_EQ(img_block_map(flat.data(), 96, 96, 8, 8, 12, map.data()), 0u);
  EXPECT_EQ(std::vector<uint8_t>(map), std::vector<uint8_t>(64, 0));
  // Half the image flat: the ridge half is foreground, the rest background.
  std::vector<uint8_t> half = ridges;
  for (int y = 0; y < 96; ++y)
    for (int x = 48; x < 96; ++x) half[y * 96 + x] = 230;
  img_block_map(half.data(), 96, 96, 8, 8, 12, map.data());
  for (int by = 0; by < 8; ++by)
    for (int bx = 0; bx < 8; ++bx) EXPECT_EQ(map[by * 8 + bx], bx < 4 ? 1 : 0) << by << "," << bx;

  // No content: the enhanced image is blank.
  std::vector<uint8_t> out(50 * 40, 7);
  EXPECT_EQ(img_enhance_blocks(flat.data(), 96, 96, 50, 40, out.data()), 0u);
  EXPECT_EQ(out, std::vector<uint8_t>(50 * 40, 255));
  // Ridges: spread out around mid grey, background blocks white.
  std::vector<uint8_t> enh(96 * 96);
  EXPECT_EQ(img_enhance_blocks(half.data(), 96, 96, 96, 96, enh.data()), 0u);
  int lo = 255, hi = 0;
  for (int y = 20; y < 70; ++y)
    for (int x = 10; x < 30; ++x) {
      lo = std::min(lo, int(enh[y * 96 + x]));
      hi = std::max(hi, int(enh[y * 96 + x]));
    }
  EXPECT_GT(hi - lo, 90);  // normalised to a spread of about 37 grey levels
  EXPECT_LT(hi - lo, 140);
  EXPECT_EQ(enh[50 * 96 + 90], 255);
  toolkit_heap::ForEachFailure(
      [&] { return img_enhance_blocks(half.data(), 96, 96, 96, 96, enh.data()); },
      [](uint32_t r) { EXPECT_EQ(r, 9u); });
}

TEST(ToolkitBlocks, SegmentationGradeFallsWithNoise) {
  uint8_t grade = 0, white = 0;
  uint32_t area = 0;
  std::vector<uint8_t> flat(120 * 120, 220);
  EXPECT_EQ(img_segment_quality(flat.data(), 120, 120, &grade, &area, &white, 1), 0u);
  EXPECT_EQ(grade, 0);
  EXPECT_EQ(area, 0u);
  // A ridge disc on a flat background: the foreground area follows it (the
  // disc's hard edge, a step of 80 grey levels, adds gradient energy just
  // outside it, hence the wider margin than on a finger's soft outline).
  std::vector<uint8_t> disc = Ridges(120, 120, 9, 1.0, 0);
  int inside = 0;
  for (int y = 0; y < 120; ++y)
    for (int x = 0; x < 120; ++x) {
      bool in = (y - 60) * (y - 60) + (x - 60) * (x - 60) <= 45 * 45;
      if (!in) disc[y * 120 + x] = 220;
      inside += in;
    }
  ASSERT_EQ(img_segment_quality(disc.data(), 120, 120, &grade, &area, &white, 1), 0u);
  EXPECT_NEAR(double(area), inside, 0.15 * inside);
  EXPECT_GE(grade, 80);
  EXPECT_NEAR(white, 50, 10);
  int previous = 101;
  for (int noise : {0, 20, 40, 70}) {
    std::vector<uint8_t> p = Ridges(120, 120, 9, 1.0, noise);
    ASSERT_EQ(img_segment_quality(p.data(), 120, 120, &grade, &area, &white, 1), 0u);
    EXPECT_LT(grade, previous) << "noise " << noise;
    previous = grade;
  }
  // Blocks of 12 / 2 = 6 on a small image; 12 / 5 = 2 still fits.
  std::vector<uint8_t> small = Ridges(20, 20, 6, 0, 0);
  EXPECT_EQ(img_segment_quality(small.data(), 20, 20, &grade, &area, &white, 2), 0u);
  EXPECT_EQ(img_segment_quality(small.data(), 5, 5, &grade, &area, &white, 1), 0u);
  EXPECT_EQ(area, 0u);
  toolkit_heap::ForEachFailure(
      [&] { return img_segment_quality(disc.data(), 120, 120, &grade, &area, &white, 1); },
      [&](uint32_t r) {
        EXPECT_EQ(r, 9u);
        EXPECT_EQ(area, 0u);
      });
}

TEST(ToolkitBlocks, DifferenceCount) {
  std::vector<uint8_t> a = Ridges(64, 80, 9, 0.3, 0), b = a;
  EXPECT_EQ(img_count_differences(a.data(), b.data(), 64, 80, 1), 0u);
  std::vector<uint8_t> shifted = Ridges(64, 80, 9, 0.3 + M_PI / 2, 0);
  uint32_t n = img_count_differences(a.data(), shifted.data(), 64, 80, 1);
  EXPECT_GT(n, 64u * 80 / 10);
  EXPECT_EQ(n % 4, 0u);
  EXPECT_EQ(img_count_differences(nullptr, b.data(), 64, 80, 1), 0xFFFFFFFFu);
  toolkit_heap::FailNth(0);
  EXPECT_EQ(img_count_differences(a.data(), b.data(), 64, 80, 2), 0xFFFFFFFFu);
  toolkit_heap::Disarm();
}

using ToolkitQuality = toolkit_heap::NoLeaks;

TEST_F(ToolkitQuality, UniformImageFeatures) {
  std::vector<uint8_t> flat(160 * 160, 180);
  img_t* im = img_create(160, 160, 508, 508, flat.data(), 0);
  img_features_t f;
  memset(&f, 0, sizeof(f));
  ASSERT_EQ(img_pipeline_run(im, &f), 0u);
  uint16_t want[25] = {0};
  want[8] = want[10] = 100;
  want[20] = want[22] = 64;
  want[21] = want[23] = 1024;
  for (int k = 0; k < 25; ++k) EXPECT_EQ(f.f[k], want[k]) << "F" << k;
  int ctx = 0;
  uint8_t grade = 9, area = 9, white = 9;
  uint16_t sb = 9, sa = 9;
  ASSERT_EQ(img_quality_assess(&ctx, im, &grade, &area, &white, &sb, &sa), 0u);
  EXPECT_EQ(grade, 0);
  EXPECT_EQ(sb, 0);
  EXPECT_EQ(sa, 0);
  EXPECT_EQ(img_quality_assess(nullptr, im, &grade, &area, &white, &sb, &sa), 2u);
  EXPECT_EQ(img_quality_assess(&ctx, nullptr, &grade, &area, &white, &sb, &sa), 2u);
  img_release(im);
}

// Orientation neighbourhoods: every block at orientation 0 but block
// (4, 4) at v. That block's four differences sum to 4v, each of its four
// neighbours' to v, the other 59 interior blocks' to 0. A block counts as
// close while its sum is at most 29: v = 29 leaves 63 close blocks
// (F23 = 16 x 63), v = 30 leaves 59 (16 x 59); 59 blocks sum to 0 either way.
TEST_F(ToolkitQuality, OrientationNeighbourhoodsAreCloseUpTo29) {
  for (int v : {29, 30}) {
    SCOPED_TRACE(v);
    img_block_record_t rec[100];
    memset(rec, 0, sizeof rec);
    rec[44].orientation = static_cast<uint8_t>(v);
    img_features_t f;
    memset(&f, 0, sizeof f);
    img_block_features(rec, &f);
    EXPECT_EQ(f.f[23], 16 * (v == 29 ? 63 : 59));
    EXPECT_EQ(f.f[21], 16 * 59);
    // 8v over the 256 differences (4v at the block, v at each neighbour).
    EXPECT_EQ(f.f[15], (8 * v) >> 8);
  }
}

TEST_F(ToolkitQuality, ResolutionDecidesTheWorkingImage) {
  int ctx = 0;
  (void)ctx;
  // Missing or unequal resolutions: 1, features untouched.
  std::vector<uint8_t> p = Ridges(140, 140, 9, 0.8, 4);
  for (auto [ry, rx] : {std::pair<uint16_t, uint16_t>{0, 0}, {500, 508}}) {
    img_t* im = img_create(140, 140, ry, rx, p.data(), 0);
    img_features_t f;
    memset(&f, 0x5A, sizeof(f));
    EXPECT_EQ(img_pipeline_run(im, &f), 1u);
    for (uint16_t v : f.f) EXPECT_EQ(v, 0x5A5A);
    img_release(im);
  }
  // Each resolution and the image the analysis must see instead: the same
  // pixels (within 8 of 500), halved, doubled, or rescaled to 500.
  struct Case {
    uint16_t res;
    uint16_t rows;  // of the working image
    uint16_t res_work;
  } cases[] = {{508, 140, 508}, {492, 140, 492}, {1000, 70, 500}, {250, 280, 500},
               {700, 100, 500}, {1010, 70, 505}, {246, 280, 492}};
  for (const Case& c : cases) {
    img_t* im = img_create(140, 140, c.res, c.res, p.data(), 0);
    img_t* ref = c.rows == 140 ? img_clone(im)
                               : img_resize_with_resolution(im, c.rows, c.rows, c.res_work,
                                                            c.res_work);
    img_features_t f, g;
    memset(&f, 0, sizeof(f));
    memset(&g, 0, sizeof(g));
    ASSERT_EQ(img_pipeline_run(im, &f), 0u) << c.res;
    ASSERT_EQ(img_pipeline_run(ref, &g), 0u);
    EXPECT_EQ(memcmp(&f, &g, sizeof(f)), 0) << "resolution " << c.res;
    EXPECT_EQ(img_refcount(im), 1u);
    img_release(im);
    img_release(ref);
  }
}

// Curved ridges: rings of the given period around a centre outside the
// image, so orientation and period change from block to block.
std::vector<uint8_t> Rings(int rows, int cols, double period, int noise, uint32_t seed = 1) {
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> n(-noise, noise);
  std::vector<uint8_t> p(size_t(rows) * cols);
  for (int y = 0; y < rows; ++y)
    for (int x = 0; x < cols; ++x) {
      double r = hypot(y + 0.4 * rows, x - 0.3 * cols);
      int v = int(lround(140 + 70 * sin(r * 2 * M_PI / period))) + (noise ? n(rng) : 0);
      p[size_t(y) * cols + x] = uint8_t(v < 0 ? 0 : v > 255 ? 255 : v);
    }
  return p;
}

TEST_F(ToolkitQuality, TooRegularPatternIsRejected) {
  // A plane wave repeating every block has one orientation and one period
  // everywhere (F14 = F12 = 0): grade and scores 0.
  std::vector<uint8_t> p = Ridges(160, 160, 8, 0, 0);
  img_t* im = img_create(160, 160, 508, 508, p.data(), 0);
  img_features_t f;
  memset(&f, 0, sizeof(f));
  ASSERT_EQ(img_pipeline_run(im, &f), 0u);
  EXPECT_EQ(f.f[14], 0);
  EXPECT_LE(f.f[12], 30);
  EXPECT_GT(f.f[0], 0);
  int ctx = 0;
  uint8_t grade, area, white;
  uint16_t sb, sa;
  ASSERT_EQ(img_quality_assess(&ctx, im, &grade, &area, &white, &sb, &sa), 0u);
  EXPECT_EQ(grade, 0);
  EXPECT_EQ(sa, 0);
  EXPECT_EQ(sb, 0);
  EXPECT_EQ(area, 63);
  img_release(im);
}

// A provider over a caller's pixels that counts its closes.
struct Source {
  std::vector<uint8_t> pixels;
  uint16_t rows, cols, res;
  int closes = 0;
};
int32_t SourceOpen(void* a1, void*, void*, void*, void** ctx, uint16_t* rows, uint16_t* cols,
                   uint16_t* res_y, uint16_t* res_x, uint8_t* format) {
  Source* s = static_cast<Source*>(a1);
  *ctx = s;
  *rows = s->rows;
  *cols = s->cols;
  *res_y = *res_x = s->res;
  *format = 0;
  return 0;
}
void SourceClose(void* ctx) { ++static_cast<Source*>(ctx)->closes; }
void SourceRead(void* ctx, uint32_t r0, uint32_t c0, uint32_t nr, uint32_t nc, uint32_t stride,
                uint8_t* dst) {
  Source* s = static_cast<Source*>(ctx);
  for (uint32_t i = 0; i < nr; ++i) memcpy(dst + i * stride, &s->pixels[(r0 + i) * s->cols + c0], nc);
}
const img_provider_ops_t kSourceOps = {SourceOpen, SourceClose, SourceRead};

TEST_F(ToolkitQuality, ProviderImageIsLoadedEvenWhenTheRunStops) {
  Source src{Rings(80, 64, 9, 2), 80, 64, 0};
  img_t* im = img_create_from_provider(&kSourceOps, &src, nullptr, nullptr, nullptr);
  img_features_t f;
  memset(&f, 0, sizeof(f));
  EXPECT_EQ(img_pipeline_run(im, &f), 1u);  // no resolution
  EXPECT_EQ(src.closes, 1);                 // but loaded, and closed
  EXPECT_NE(im->pixels, nullptr);
  img_release(im);
  EXPECT_EQ(src.closes, 1);
}

TEST_F(ToolkitQuality, SmallImageClipsTheBlockWindows) {
  // 40 x 40: r0 = c0 = -20, so the windows of the outer block rows and
  // columns (36 blocks) miss the image and keep cleared records: no maxima.
  std::vector<uint8_t> p = Rings(40, 40, 9, 2);
  img_t* im = img_create(40, 40, 500, 500, p.data(), 0);
  img_features_t f;
  memset(&f, 0, sizeof(f));
  ASSERT_EQ(img_pipeline_run(im, &f), 0u);
  EXPECT_GE(f.f[8], 36);
  EXPECT_LT(f.f[8], 100);
  img_release(im);
}

TEST_F(ToolkitQuality, RidgeImageScoresAndAttach) {
  std::vector<uint8_t> p = Rings(160, 160, 9, 6);
  img_t* im = img_create(160, 160, 508, 508, p.data(), 0);
  img_features_t f;
  memset(&f, 0, sizeof(f));
  ASSERT_EQ(img_pipeline_run(im, &f), 0u);
  EXPECT_GT(f.f[0], 0);
  // F1: the whole 160 x 160 is foreground: ((25600 x 492) / 388) / 508 = 63.
  EXPECT_EQ(f.f[1], 63);
  EXPECT_GT(f.f[6], 50);  // valid maxima: a period of 9 lies in 4.7 to 18
  EXPECT_GT(f.f[13], 9 * 128 - 80);  // half period in 1/256 pixel
  EXPECT_LT(f.f[13], 9 * 128 + 80);
  EXPECT_LT(f.f[8], 5);
  EXPECT_GT(f.f[24], 3);
  int ctx = 0;
  uint8_t grade, area, white;
  uint16_t sb, sa;
  ASSERT_EQ(img_quality_assess(&ctx, im, &grade, &area, &white, &sb, &sa), 0u);
  EXPECT_EQ(grade, f.f[0]);
  EXPECT_EQ(area, 63);
  EXPECT_GE(sa, 1);
  EXPECT_GE(sb, 1);
  EXPECT_LE(sb, 10000);
  img_quality_t* q = nullptr;
  ASSERT_EQ(img_quality_attach(&ctx, im, &q), 0u);
  ASSERT_NE(q, nullptr);
  EXPECT_EQ(img_get_quality(im), q);
  EXPECT_EQ(q->refcount, 2u);
  EXPECT_EQ(q->area, 63);
  EXPECT_GE(q->grade, 1);
  EXPECT_LE(q->grade, 100);
  img_quality_release(q);
  // Every allocation of the analysis failing: 9, nothing kept.
  toolkit_heap::ForEachFailure([&] { return img_quality_assess(&ctx, im, &grade, &area, &white, &sb, &sa); },
                               [](uint32_t r) { EXPECT_EQ(r, 9u); });
  img_t* big_res = img_create(160, 160, 1000, 1000, p.data(), 0);
  toolkit_heap::ForEachFailure([&] { return img_quality_attach(&ctx, big_res, &q); },
                               [&](uint32_t r) {
                                 EXPECT_EQ(r, 9u);
                                 EXPECT_EQ(img_get_quality(big_res), nullptr);
                               },
                               [&](uint32_t r) {
                                 EXPECT_EQ(r, 0u);
                                 img_quality_release(q);
                               });
  img_release(big_res);
  img_release(im);
}

TEST_F(ToolkitQuality, AreaSaturatesInsteadOfWrapping) {
  // 330 x 330 of ridges at 500: ((108900 x 500) / 388) / 500 = 280 square
  // millimetres; the byte output reports 255, not 280 - 256 = 24.
  std::vector<uint8_t> p = Ridges(330, 330, 9, 0.6, 0);
  img_t* im = img_create(330, 330, 500, 500, p.data(), 0);
  img_features_t f;
  memset(&f, 0, sizeof(f));
  ASSERT_EQ(img_pipeline_run(im, &f), 0u);
  ASSERT_EQ(f.f[1], 280);
  int ctx = 0;
  uint8_t grade, area, white;
  uint16_t sb, sa;
  ASSERT_EQ(img_quality_assess(&ctx, im, &grade, &area, &white, &sb, &sa), 0u);
  EXPECT_EQ(area, 255);
  img_release(im);
}

TEST_F(ToolkitQuality, Compare) {
  std::vector<uint8_t> p = Ridges(64, 80, 9, 0.4, 3), q = Ridges(64, 80, 9, 2.0, 3);
  img_t* a = img_create(64, 80, 508, 508, p.data(), 0);
  img_t* b = img_create(64, 80, 508, 508, p.data(), 0);
  img_t* c = img_create(64, 80, 508, 508, q.data(), 0);
  img_t* d = img_create(80, 64, 508, 508, p.data(), 0);
  uint32_t same = 7;
  EXPECT_EQ(img_compare(nullptr, a, b, &same), 0u);
  EXPECT_EQ(same, 1u);
  EXPECT_EQ(img_compare(nullptr, a, c, &same), 0u);
  EXPECT_EQ(same, 0u);
  same = 7;
  EXPECT_EQ(img_compare(nullptr, a, d, &same), 2u);
  EXPECT_EQ(same, 0u);
  EXPECT_EQ(img_quality_entry_points.compare, img_compare);
  EXPECT_EQ(img_quality_entry_points.quality, img_quality_attach);
  for (img_t* x : {a, b, c, d}) img_release(x);
}

TEST(ToolkitScoring, FeatureScoreModes) {
  // One feature: mean 10, scale 5 (16.16), weights -100 and 50; feature 4.
  // D = 6 << 16; linear (-100 x D) / scale = -120, negated below the mean:
  // +120; quadratic (D^2 / scale) x 50 / scale = 471859 x 50 / 327680 = 71.
  img_score_entry_t e[1] = {{0, 100, 10u << 16, 5u << 16, -100, 50}};
  img_features_t f;
  memset(&f, 0, sizeof(f));
  f.f[0] = 4;
  struct {
    const img_score_entry_t* lin;
    const img_score_entry_t* quad;
    uint32_t mode;
    int32_t bias;
    uint16_t want;
  } cases[] = {
      {nullptr, e, 0, 30000, 30000 - 15646},  // 191 x 4096 / -50
      {nullptr, e, 1, 0, 43463},              // / (150 / 8 = 18)
      {nullptr, e, 2, 0, 5215},               // / 150
      {e, nullptr, 1, 0, 40960},              // 120 x 4096 / (100 / 8)
      {e, nullptr, 0, 60000, 60000 - 4915},   // 120 x 4096 / -100
      {nullptr, e, 0, 0, 0},                  // negative: limited to 0
      {e, e, 1, 100, 0},                      // both tables
  };
  for (auto& c : cases)
    EXPECT_EQ(img_feature_score(&f, c.lin, c.quad, 1, c.mode, c.bias), c.want)
        << c.mode << " " << c.bias;
  EXPECT_EQ(img_feature_score(&f, nullptr, e, 0, 1, 100), 0);
  // Clamped to high: 200 counts as 100.
  f.f[0] = 200;
  uint16_t at_high = img_feature_score(&f, nullptr, e, 1, 2, 0);
  f.f[0] = 100;
  EXPECT_EQ(img_feature_score(&f, nullptr, e, 1, 2, 0), at_high);
  // Scale 0 contributes its weights but no terms; a weight sum of 0 gives the bias.
  img_score_entry_t z[1] = {{0, 100, 10u << 16, 0, -100, 50}};
  EXPECT_EQ(img_feature_score(&f, nullptr, z, 1, 2, 1234), 1234);
  img_score_entry_t none[1] = {{0, 100, 10u << 16, 5u << 16, 0, 0}};
  EXPECT_EQ(img_feature_score(&f, nullptr, none, 1, 0, 777), 777);
  EXPECT_EQ(img_feature_score_default(&f, nullptr, nullptr, 1, 1), 0);
  EXPECT_EQ(img_feature_score_default(&f, nullptr, none, 1, 1), 4096);
  EXPECT_EQ(img_feature_score_quadratic(&f, none, 0, 5), 0);
  EXPECT_EQ(img_feature_score_quadratic(&f, none, 1, 5), 5);
  // The model tables as given: spot entries.
  EXPECT_EQ(img_model_table_a[0].mean, 5013384u);
  EXPECT_EQ(img_model_table_a[20].w_lin, -32764);
  EXPECT_EQ(img_model_table_a[24].w_quad, 7291);
  EXPECT_EQ(img_model_table_b[1].low, 2);
  EXPECT_EQ(img_model_table_b[13].mean, 74919937u);
  EXPECT_EQ(img_model_table_b[9].w_lin, 32763);
  EXPECT_EQ(img_model_table_b[21].high, 960);
}

TEST(ToolkitScoring, SizeClassesAndErrorMap) {
  struct {
    uint16_t rows, cols, ry, rx;
    uint32_t want;
  } cases[] = {
      {160, 160, 500, 500, 3},   // 25600: nearest 24838
      {64, 80, 508, 508, 7},     // 62 x 78 = 4836: nearest 6209
      {100, 300, 500, 500, 8},   // elongated, 30000: nearest 15524
      {90, 160, 500, 500, 9},    // ratio 56: elongated, 14400: 15524 -> 8? see below
      {296, 296, 500, 500, 1},   // 87616
      {160, 160, 0, 500, 0},     // no resolution
      {0, 0, 500, 500, 0},       // empty: elongated table's 0 entry
  };
  cases[3].want = 8;  // |14400 - 15524| = 1124 < |14400 - 11643| = 2757
  for (auto& c : cases)
    EXPECT_EQ(img_size_class(c.rows, c.cols, c.ry, c.rx), c.want) << c.rows << "x" << c.cols;
  img_t* im = img_create(160, 160, 500, 500, nullptr, 0);
  EXPECT_EQ(img_size_class_of(im), 3u);
  img_release(im);
  const uint32_t map[33] = {0,  4,  7,  17, 3,  3,  13, 17, 17, 9,  17, 17, 5,  1,  2,  14, 8,
                            17, 17, 17, 17, 17, 17, 17, 17, 4,  4,  17, 17, 17, 17, 17, 17};
  for (uint32_t k = 0; k <= 32; ++k) EXPECT_EQ(img_map_error(k), map[k]) << k;
  EXPECT_EQ(img_map_error(33), 17u);
  EXPECT_EQ(img_map_error(0xFFFFFFFFu), 17u);
}

}  // namespace
