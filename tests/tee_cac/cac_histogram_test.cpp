// Primary range, masked accumulation, finger mask and the 16-bit to 8-bit
// stretch.
#include <cstring>
#include <random>
#include <vector>

#include "tee/fingerprint/cac/cac_histogram.h"
#include "tests/tee_cac/cac_test_support.h"

namespace {

using cac_test::CacTest;
using cac_test::Calibration;
using cac_test::DevCfg;
using cac_test::Image;

// Each field starts at 1234, a value no 8-bit code can take, so an output that the call fails to
// write shows up in the comparisons.
struct RangeOut {
  uint32_t low = 1234, high = 1234, mean = 1234, mid = 1234, median = 1234, range = 1234;
};

// The return value goes into range and the other five results come through pointers, so a test can
// compare the whole answer at once.
RangeOut Primary(const uint32_t* hist, uint8_t percent) {
  RangeOut r;
  r.range = cac_primary_range(hist, &r.low, &r.high, &r.mean, &r.mid, &r.median, percent);
  return r;
}

TEST(CacPrimaryRange, HandWorkedHistograms) {
  struct Case {
    const char* what;
    std::vector<std::pair<int, uint32_t>> bins;
    uint8_t percent;
    uint32_t low, high, mean, mid, median;
  } cases[] = {
      {"one bin", {{80, 50}}, 99, 80, 80, 80, 80, 80},
      {"two clusters, 99 %", {{20, 50}, {200, 50}}, 99, 20, 200, 110, 110, 20},
      {"two clusters, 50 %: the lower one", {{20, 50}, {200, 50}}, 50, 20, 20, 20, 20, 20},
      {"empty: target 0", {}, 99, 255, 255, 255, 255, 255},
      {"one pixel: target 0", {{40, 1}}, 99, 255, 255, 255, 255, 255},
      {"percent 0", {{40, 9}, {255, 2}}, 0, 255, 255, 255, 255, 255},
      // 1 pixel per bin 0..99, 90 %: the lowest window of 90 bins.
      {"flat 0..99, 90 %", {}, 90, 0, 89, 44, 44, 44},
  };
  // Two clusters of 50 at 99 % need 99 pixels, more than either holds, so the window is 20..200;
  // its median is 20 because bin 20 alone reaches half of the 100. At 50 % each cluster suffices
  // with zero width, and the lower one wins. A single pixel gives 1 x 99 / 100 = 0, and a zero
  // target sets all outputs to 255 with range 0.
  for (const Case& c : cases) {
    uint32_t hist[256] = {};
    for (auto [bin, n] : c.bins) hist[bin] = n;
    // The flat case has no bins in the table and is recognised by its label, so renaming it would
    // leave the histogram empty. Its mean of 44.5 is truncated to 44, and bin 44 is where the
    // count reaches 45, half of 90.
    if (std::string(c.what).rfind("flat", 0) == 0) {
      for (int i = 0; i < 100; ++i) hist[i] = 1;
    }
    const RangeOut r = Primary(hist, c.percent);
    EXPECT_EQ(r.low, c.low) << c.what;
    EXPECT_EQ(r.high, c.high) << c.what;
    EXPECT_EQ(r.range, c.high - c.low) << c.what;
    EXPECT_EQ(r.mean, c.mean) << c.what;
    EXPECT_EQ(r.mid, c.mid) << c.what;
    EXPECT_EQ(r.median, c.median) << c.what;
  }
  // Every output pointer may be null; the range still comes back, and it is 0 for a single
  // occupied bin.
  uint32_t hist[256] = {};
  hist[7] = 3;
  EXPECT_EQ(cac_primary_range(hist, nullptr, nullptr, nullptr, nullptr, nullptr, 99), 0u);
}

// Against a brute-force search of every window [l, h] holding the target
// count: the narrowest, the lowest among equals.
TEST(CacPrimaryRange, NarrowestWindowAsBruteForce) {
  std::mt19937 rng(40);
  for (int trial = 0; trial < 300; ++trial) {
    uint32_t hist[256] = {};
    const int clusters = 1 + static_cast<int>(rng() % 4);
    for (int k = 0; k < clusters; ++k) {
      const int centre = static_cast<int>(rng() % 256), spread = 1 + static_cast<int>(rng() % 30);
      const int count = 1 + static_cast<int>(rng() % 200);
      for (int p = 0; p < count; ++p) {
        int v = centre + static_cast<int>(rng() % (2 * spread + 1)) - spread;
        // Values outside 0..255 are clamped, so clusters near an end pile up in bin 0 or 255 and
        // exercise windows that touch the border.
        hist[v < 0 ? 0 : v > 255 ? 255 : v]++;
      }
    }
    const uint8_t percent = static_cast<uint8_t>(1 + rng() % 100);
    uint64_t total = 0;
    for (uint32_t h : hist) total += h;
    // The target is rounded down: 50 pixels at 1 % give 0. Such trials are skipped because no
    // window is searched for then; the hand-worked cases cover that answer.
    const uint32_t t = static_cast<uint32_t>(total * percent / 100);
    if (t == 0) continue;
    int bl = -1, bh = -1;
    // Widths grow in the outer loop and low ends in the inner one, so the first hit is the
    // narrowest window and the lowest of that width. The percentage is at most 100, so the full
    // width holds the target at the latest and bl is set.
    for (int w = 0; w < 256 && bl < 0; ++w) {
      for (int l = 0; l + w < 256; ++l) {
        uint64_t n = 0;
        for (int i = l; i <= l + w; ++i) n += hist[i];
        if (n >= t) {
          bl = l;
          bh = l + w;
          break;
        }
      }
    }
    const RangeOut r = Primary(hist, percent);
    ASSERT_EQ(r.low, static_cast<uint32_t>(bl)) << trial;
    ASSERT_EQ(r.high, static_cast<uint32_t>(bh)) << trial;
    uint64_t n = 0, sum = 0;
    for (int i = bl; i <= bh; ++i) {
      n += hist[i];
      sum += static_cast<uint64_t>(i) * hist[i];
    }
    // The reference mean is truncated, so a tolerance of 1 also accepts a rounded result. The
    // division is defined because the window holds at least t > 0 pixels.
    EXPECT_NEAR(r.mean, static_cast<double>(sum / n), 1.0) << trial;
    EXPECT_EQ(r.mid, static_cast<uint32_t>((bl + bh) / 2));
    uint64_t acc = 0;
    int med = bl;
    // The median is the lowest bin at which the count from the window's low end reaches n / 2,
    // rounded down; pixels outside the window do not take part.
    for (; med <= bh; ++med) {
      acc += hist[med];
      if (acc >= n / 2) break;
    }
    EXPECT_EQ(r.median, static_cast<uint32_t>(med)) << trial;
  }
}

TEST(CacHistogramAdd, MaskedPixelsAreCountedNotAdded) {
  const uint8_t image[6] = {3, 3, 9, 200, 3, 9};
  const uint8_t mask[6] = {1, 0, 255, 0, 0, 7};
  uint32_t hist[256] = {};
  hist[3] = 10;
  // Starting at 99 shows that the excluded count is overwritten, whereas the histogram
  // accumulates: bin 3 goes from 10 to 11, since two of its three pixels have mask 0. Any nonzero
  // mask value keeps a pixel, not just 255.
  uint32_t excluded = 99;
  EXPECT_EQ(cac_histogram_add(image, mask, &excluded, 3, 2, hist), 0);
  EXPECT_EQ(excluded, 3u);
  EXPECT_EQ(hist[3], 11u) << "adds to what is there";
  EXPECT_EQ(hist[9], 2u);
  EXPECT_EQ(hist[200], 0u);
  EXPECT_EQ(cac_histogram_add(image, nullptr, &excluded, 3, 2, hist), 0);
  EXPECT_EQ(excluded, 0u);
  EXPECT_EQ(hist[200], 1u);
  EXPECT_EQ(cac_histogram_add(nullptr, mask, nullptr, 3, 2, hist), -1);
  EXPECT_EQ(cac_histogram_add(image, mask, nullptr, 3, 2, nullptr), -1);
}

class CacFingerMask : public CacTest {};

TEST_F(CacFingerMask, UniformImageKeepsEverything) {
  for (uint8_t level : {0, 90, 255}) {
    Image img(40, 30, level);
    // The mask is prefilled with 7, neither of the two values the builder writes, so an untouched
    // pixel is noticed. The histogram is passed uninitialised, so the result must not depend on
    // its content.
    std::vector<uint8_t> mask(img.pixels.size(), 7);
    uint32_t hist[256];
    ASSERT_EQ(cac_build_finger_mask(img.pixels.data(), 40, 30, 5, mask.data(), hist), 0);
    for (uint8_t m : mask) ASSERT_EQ(m, 255);
  }
}

// A bright square on a dark ground: its core (the pixels whose whole window
// lies inside it) goes first; the ring around the core cannot pass the test
// (its windows reach the dark ground); the dilation by the radius around that
// ring covers the square and one pixel beyond it.
TEST_F(CacFingerMask, BrightSquareIsExcludedWithItsBorder) {
  Image img(40, 40, 50);
  for (int y = 14; y <= 25; ++y) {
    for (int x = 14; x <= 25; ++x) img.at(x, y) = 200;
  }
  std::vector<uint8_t> mask(img.pixels.size(), 7);
  uint32_t hist[256];
  ASSERT_EQ(cac_build_finger_mask(img.pixels.data(), 40, 40, 5, mask.data(), hist), 0);
  for (int y = 0; y < 40; ++y) {
    for (int x = 0; x < 40; ++x) {
      // A window of 5 reaches 2 pixels each way, so the core of the square 14..25 is 16..23 and
      // the ring around it lies at 15 and 24. Dilating the ring by 2 gives 13..26.
      const bool out = x >= 13 && x <= 26 && y >= 13 && y <= 26;
      ASSERT_EQ(mask[y * 40 + x], out ? 0 : 255) << x << "," << y;
    }
  }
}

// Air along one edge of a ridge-like stripe pattern (a dark stripe next to
// it): the air is excluded up to one pixel into the pattern, the rest kept.
TEST_F(CacFingerMask, AirBesideRidgesIsExcluded) {
  Image img(64, 80, 0);
  for (int y = 0; y < 80; ++y) {
    // Column 39 belongs to a dark stripe (39 / 4 = 9, odd), so the air has a strong edge at 40.
    // Its core starts at 42, the ring is column 41, and dilation by 2 reaches 39.
    for (int x = 0; x < 64; ++x) img.at(x, y) = x >= 40 ? 240 : ((x / 4) % 2 == 0 ? 180 : 60);
  }
  std::vector<uint8_t> mask(img.pixels.size(), 7);
  uint32_t hist[256];
  ASSERT_EQ(cac_build_finger_mask(img.pixels.data(), 64, 80, 5, mask.data(), hist), 0);
  for (int y = 0; y < 80; ++y) {
    for (int x = 0; x < 64; ++x) ASSERT_EQ(mask[y * 64 + x], x >= 39 ? 0 : 255) << x << "," << y;
  }
}

TEST_F(CacFingerMask, FailuresLeaveTheMaskAlone) {
  Image img(20, 20, 10);
  img.at(5, 5) = 250;
  std::vector<uint8_t> mask(400, 7);
  uint32_t hist[256];
  tee_host::FailAllocationsAfter(0, 1);
  // A failed allocation also returns 0, so the return value does not tell it from success; what
  // shows it is that the mask keeps its earlier content.
  EXPECT_EQ(cac_build_finger_mask(img.pixels.data(), 20, 20, 5, mask.data(), hist), 0);
  tee_host::FailAllocationsAfter(0, 0);
  for (uint8_t m : mask) ASSERT_EQ(m, 7);
  EXPECT_EQ(cac_build_finger_mask(nullptr, 20, 20, 5, mask.data(), hist), -1);
  EXPECT_EQ(cac_build_finger_mask(img.pixels.data(), 20, 20, 5, nullptr, hist), -1);
  EXPECT_EQ(cac_build_finger_mask(img.pixels.data(), 20, 20, 5, mask.data(), nullptr), -1);
  // The queue holds byte coordinates: larger images are refused.
  std::vector<uint8_t> wide(257 * 2, 10), wide_mask(257 * 2, 7);
  EXPECT_EQ(cac_build_finger_mask(wide.data(), 257, 2, 5, wide_mask.data(), hist), -1);
  EXPECT_EQ(wide_mask[0], 7);
}

class Cac16To8 : public CacTest {
 protected:
  // Mode 2 makes a full-frame session, here for 64 x 80. The calibration and configuration are
  // locals that end with this call, while the tests go on using the session.
  cac_session_t* Session() {
    Calibration cal(16, 80, 64, 10, 64, 80);
    DevCfg cfg;
    return Keep(cac_init(cal.words, 0x4E36, 1, 0, cfg.w, 2));
  }
};

TEST_F(Cac16To8, OneHighByteGivesZeroOrWhite) {
  cac_session_t* s = Session();
  ASSERT_NE(s, nullptr);
  std::vector<uint16_t> src(256);
  // All samples share the high byte 0x12 (18), so the range is 0 and the scale (0 x 256 + 1) /
  // 256. The added 1 keeps the divisor above zero: offset 0 stays 0, and offset 1 already becomes
  // 256, which is limited to 255.
  for (int i = 0; i < 256; ++i) src[i] = static_cast<uint16_t>(0x1200 + i);
  std::vector<uint8_t> dst(256, 7);
  ASSERT_EQ(cac_16bit_to_8bit(s, src.data(), dst.data(), 16, 16), 0);
  EXPECT_EQ(dst[0], 0);
  for (int i = 1; i < 256; ++i) ASSERT_EQ(dst[i], 255) << i;
  EXPECT_EQ(s->hist[0x12], 256u);
  EXPECT_TRUE(fp_test::Logged("cac:16bit_to_8bit min:18 max:18 range:0"));
}

TEST_F(Cac16To8, StretchesThePrimaryRangeInPlace) {
  cac_session_t* s = Session();
  ASSERT_NE(s, nullptr);
  // Two samples in each of the high bytes 10..59: the 99 % range is 10..59
  // and scale = (49 x 256 + 1) / 256.
  std::vector<uint16_t> src;
  // Of the 100 samples 99 must lie in the window, and 49 high bytes hold only 98, so all 50 are
  // needed.
  for (int b = 10; b <= 59; ++b) {
    src.push_back(static_cast<uint16_t>(b * 256));
    src.push_back(static_cast<uint16_t>(b * 256 + 255));
  }
  std::vector<uint8_t> dst(src.size());
  ASSERT_EQ(cac_16bit_to_8bit(s, src.data(), dst.data(), 10, 10), 0);
  const double scale = (49 * 256 + 1) / 256.0;
  for (size_t i = 0; i < src.size(); ++i) {
    // The low end is subtracted as a 16-bit value, 10 x 256 = 2560, and the quotient is truncated.
    // The last sample gives (15359 - 2560) / 49.0039 = 261.2, hence the limit at 255.
    const double y = (src[i] - 2560) / scale;
    ASSERT_EQ(dst[i], y > 255 ? 255 : static_cast<int>(y)) << i;
  }
  EXPECT_EQ(dst[0], 0);
  EXPECT_EQ(dst[40], 104) << "30 x 256 -> 5120 / 49.0039";
  EXPECT_EQ(dst[99], 255);
  // Source and destination may be the same buffer: in a forward pass output byte i falls inside
  // sample i / 2, which has been read by then.
  std::vector<uint16_t> inplace = src;
  ASSERT_EQ(cac_16bit_to_8bit(s, inplace.data(), reinterpret_cast<uint8_t*>(inplace.data()), 10, 10),
            0);
  EXPECT_EQ(memcmp(inplace.data(), dst.data(), dst.size()), 0);
  EXPECT_EQ(cac_16bit_to_8bit(nullptr, src.data(), dst.data(), 10, 10), -1);
  EXPECT_EQ(cac_16bit_to_8bit(s, nullptr, dst.data(), 10, 10), -1);
  EXPECT_EQ(cac_16bit_to_8bit(s, src.data(), nullptr, 10, 10), -1);
}

}  // namespace
