// Mark state set-up, removal of the mark from full frames and extraction of
// the fixed pattern from them.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "tee/fingerprint/cac/mark.h"
#include "tests/tee_cac/mark_support.h"

namespace {

using cac_test::Image;
using fp_test::Logged;
using mark_test::kH;
using mark_test::kN;
using mark_test::kW;
using mark_test::MarkTest;
using mark_test::Pattern;

TEST_F(MarkTest, InitSetsUpTheStateAndCleanReleasesIt) {
  EXPECT_TRUE(Logged("mark_init."));
  EXPECT_EQ(st_->slope_kernel, 31);
  EXPECT_EQ(st_->pixel_kernel, 5);
  EXPECT_EQ(st_->band_stop_kernel, 21);
  EXPECT_EQ(st_->data_size, 38408u);
  EXPECT_EQ(st_->masked_count, 0u);
  EXPECT_NEAR(st_->pixel_coef_value[1], 0.7071068, 1e-6);
  EXPECT_NEAR(st_->slope_coef_value[1], std::cos(6 * M_PI / 180), 1e-6);
  EXPECT_EQ(Count(), 0u);
  EXPECT_EQ(st_->path[0], '\0');
  const uint32_t with_state = tee_host::LiveAllocations();
  EXPECT_EQ(with_state - before_mark_, 6u);
  // A second set-up replaces the buffers instead of losing them.
  ASSERT_EQ(mark_init(), 0);
  EXPECT_EQ(tee_host::LiveAllocations(), with_state);
  EXPECT_EQ(mark_clean(), 0);
  EXPECT_TRUE(Logged("mark_clean."));
  EXPECT_EQ(tee_host::LiveAllocations(), before_mark_);
  EXPECT_EQ(st_->global_data, nullptr);
  Image frame = Flat(60, Pattern(0, 1), 0, 1);
  EXPECT_EQ(mark_remove(session_, &frame.desc), -1);
  EXPECT_EQ(mark_extract(session_), -1);

  const char* logs[] = {"mark_init malloc mask fail.", "mark_init malloc pimg_ori fail.",
                        "mark_init malloc slope_coef_value fail.",
                        "mark_init malloc pixel_coef_value fail.",
                        "mark_init malloc global_data fail.", nullptr};
  for (uint32_t ok = 0; ok < 6; ++ok) {
    tee_host::ClearTrace();
    tee_host::FailAllocationsAfter(ok, 1);
    EXPECT_EQ(mark_init(), -1) << ok;
    tee_host::FailAllocationsAfter(0, 0);
    EXPECT_EQ(tee_host::LiveAllocations(), before_mark_) << ok;
    if (logs[ok] != nullptr) {
      EXPECT_TRUE(Logged(logs[ok])) << ok;
    }
  }
}

// Without saturated pixels every pixel is mapped by the plain formula: the
// darkest pixel (largest base value) becomes 50, the brightest 200.
TEST_F(MarkTest, RemovalMapsTheFrameOntoTheOutputLevels) {
  Image img(kW, kH);
  for (int y = 0; y < kH; ++y) {
    for (int x = 0; x < kW; ++x) img.at(x, y) = static_cast<uint8_t>(60 + 2 * x + (y % 3));
  }
  const std::vector<uint8_t> in = img.pixels;
  for (int i = 0; i < kN; ++i) st_->pimg_ori[2 * i] = 0xAB;
  ASSERT_EQ(mark_remove(session_, &img.desc), 0);
  EXPECT_EQ(st_->masked_count, 0u);
  EXPECT_EQ(st_->img_width, kW);
  EXPECT_EQ(st_->img_height, kH);
  EXPECT_EQ(st_->img_bit_width, 8);
  for (int i = 0; i < kN; ++i) {
    ASSERT_EQ(st_->pimg_ori[2 * i + 1], in[i]);
    ASSERT_EQ(st_->pimg_ori[2 * i], 0xAB) << "the low bytes are left as they were";
  }
  const auto darkest = std::min_element(in.begin(), in.end()) - in.begin();
  const auto brightest = std::max_element(in.begin(), in.end()) - in.begin();
  EXPECT_EQ(img.pixels[darkest], 50);
  EXPECT_EQ(img.pixels[brightest], 200);
  for (int i = 0; i < kN; ++i) {
    ASSERT_GE(img.pixels[i], 50);
    ASSERT_LE(img.pixels[i], 200);
  }
  // Brighter in, brighter out.
  for (int x = 1; x < kW; ++x) EXPECT_GT(img.at(x, 5), img.at(x - 1, 5)) << x;
}

// The chip set delivers 16-bit samples: the frame as code x 256 comes out
// with the 8-bit frame's codes in its high bytes; low bytes are left alone.
TEST_F(MarkTest, SixteenBitFramesCarryTheCodesInTheirHighBytes) {
  Image eight = Flat(60, Pattern(0.05f, 5), 0.1f, 6);
  eight.at(10, 10) = 255;
  for (uint8_t low_bits : {0, 1}) {
    std::vector<uint8_t> sixteen(2 * kN);
    for (int i = 0; i < kN; ++i) {
      sixteen[2 * i] = low_bits ? static_cast<uint8_t>(i * 13) : 0;
      sixteen[2 * i + 1] = eight.pixels[i];
    }
    fp_image_t desc = eight.desc;
    desc.bit_width = 16;
    desc.data = sixteen.data();
    ASSERT_EQ(mark_remove(session_, &desc), 0);
    EXPECT_EQ(st_->img_bit_width, 16);
    for (int i = 0; i < kN; ++i) {
      ASSERT_EQ(sixteen[2 * i], low_bits ? static_cast<uint8_t>(i * 13) : 0) << i;
    }
    if (low_bits == 0) {
      Image copy = eight;
      copy.desc.data = copy.pixels.data();
      ASSERT_EQ(mark_remove(session_, &copy.desc), 0);
      for (int i = 0; i < kN; ++i) ASSERT_EQ(sixteen[2 * i + 1], copy.pixels[i]) << i;
    }
  }
}

// A frame without contrast has nothing to stretch: it comes out mid-grey.
TEST_F(MarkTest, FlatFrameComesOutMidGrey) {
  for (uint8_t converse : {0, 1}) {
    fp_ta_config->converse_filter_enable = converse;
    Image img(kW, kH, 120);
    ASSERT_EQ(mark_remove(session_, &img.desc), 0);
    for (uint8_t v : img.pixels) ASSERT_EQ(v, converse ? 127 : 125);
  }
}

TEST_F(MarkTest, SaturatedPixelsAndTheirNeighboursAreMasked) {
  Image img(kW, kH, 100);
  img.at(32, 75) = 255;
  img.at(0, 20) = 255;
  img.at(63, 40) = 255;
  ASSERT_EQ(mark_remove(session_, &img.desc), 0);
  EXPECT_EQ(st_->masked_count, 3u);
  auto m = [&](int x, int y) { return st_->mask[y * kW + x]; };
  EXPECT_EQ(m(32, 75), 0);
  for (int dy = -1; dy <= 1; ++dy) {
    for (int dx = -1; dx <= 1; ++dx) {
      if (dx != 0 || dy != 0) {
        EXPECT_EQ(m(32 + dx, 75 + dy), 128) << dx << "," << dy;
      }
    }
  }
  EXPECT_EQ(m(34, 75), 255);
  // A saturated pixel in column 0 counts only for the pixels above and
  // below it (not across the row ends either).
  EXPECT_EQ(m(0, 20), 0);
  EXPECT_EQ(m(0, 19), 128);
  EXPECT_EQ(m(0, 21), 128);
  EXPECT_EQ(m(1, 19), 255);
  EXPECT_EQ(m(1, 20), 255);
  EXPECT_EQ(m(1, 21), 255);
  EXPECT_EQ(m(63, 19), 255);
  EXPECT_EQ(m(63, 20), 255);
  // Nor does one in column 63 for its left-hand neighbours.
  EXPECT_EQ(m(63, 40), 0);
  EXPECT_EQ(m(63, 39), 128);
  EXPECT_EQ(m(63, 41), 128);
  EXPECT_EQ(m(62, 39), 255);
  EXPECT_EQ(m(62, 40), 255);
  EXPECT_EQ(m(62, 41), 255);
  EXPECT_EQ(m(0, 41), 255);
  int count = 0;
  for (int i = 0; i < kN; ++i) count += st_->mask[i] == 128;
  EXPECT_EQ(count, 8 + 2 + 2);
}

// The first extraction sets the map to mean / value, held to 0.1 .. 2.0.
TEST_F(MarkTest, SlopeRatiosAreHeldBetweenATenthAndTwo) {
  std::vector<float> in(kN, 1.0f);
  in[5] = 0.25f;   // 4 -> 2.0
  in[6] = 0.5f;    // exactly 2
  in[7] = 20.0f;   // 0.05 -> 0.1
  in[8] = 10.0f;   // exactly 0.1
  in[9] = 1.6f;    // 0.625
  st_->masked_count = 0;
  ASSERT_EQ(slope_smooth(in.data(), 1.0f, 31, 1, kH, kW), 0);
  const float* s = Slope();
  EXPECT_EQ(s[5], 2.0f);
  EXPECT_EQ(s[6], 2.0f);
  EXPECT_EQ(s[7], 0.1f);
  EXPECT_FLOAT_EQ(s[8], 0.1f);
  EXPECT_FLOAT_EQ(s[9], 0.625f);
  EXPECT_EQ(s[10], 1.0f);
}

// Blending around a saturated pixel, worked by hand: reference code 0,
// top value 150, so a value x maps to 200 - x.
TEST_F(MarkTest, BlendingAroundASaturatedPixel) {
  const int w = 64, h = 5;
  std::vector<float> values(w * h, 100.0f);
  values[4 * w + 60] = 150.0f;
  std::memset(st_->mask, 255, w * h);
  st_->mask[2 * w + 32] = 0;
  for (int dy = -1; dy <= 1; ++dy) {
    for (int dx = -1; dx <= 1; ++dx) {
      if (dx != 0 || dy != 0) st_->mask[(2 + dy) * w + 32 + dx] = 128;
    }
  }
  st_->masked_count = 1;
  std::vector<uint8_t> frame(w * h, 7);
  frame[2 * w + 32] = 255;
  ASSERT_EQ(convert_pixel_from_base(values.data(), h, w, 5, 0, 8, 0, frame.data()), 0);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      int want = 100;  // mask 255: the plain code, 200 - 100
      if (x == 60 && y == 4) want = 50;
      if (std::abs(x - 32) <= 1 && std::abs(y - 2) <= 1) {
        // Ring pixels: their own 100 against a ring neighbour at distance 1:
        // trunc(100 x 0.7071) + 100 x 0.2929 = 99.3 -> 99. The saturated pixel
        // (frame code 255): trunc(100 x 0.7071) + 255 x 0.2929 = 144.7 -> 144.
        want = (x == 32 && y == 2) ? 144 : 99;
      }
      ASSERT_EQ(frame[y * w + x], want) << x << "," << y;
    }
  }
  // 16-bit frames: the high bytes, low bytes untouched.
  std::vector<uint8_t> frame16(2 * w * h, 0x11);
  frame16[2 * (2 * w + 32) + 1] = 255;
  ASSERT_EQ(convert_pixel_from_base(values.data(), h, w, 5, 0, 16, 0, frame16.data()), 0);
  EXPECT_EQ(frame16[2 * (2 * w + 32) + 1], 144);
  EXPECT_EQ(frame16[2 * (2 * w + 32)], 0x11);
  EXPECT_EQ(frame16[1], 100);
  tee_host::FailAllocationsAfter(0, 1);
  EXPECT_EQ(convert_pixel_from_base(values.data(), h, w, 5, 0, 8, 0, frame.data()), -1);
  tee_host::FailAllocationsAfter(0, 0);
  EXPECT_TRUE(Logged("convert_pixel_from_base malloc mask_out fail."));
}

TEST_F(MarkTest, RefusalsLeaveTheFrameAlone) {
  Image img = Flat(60, Pattern(0.05f, 3), 0.1f, 4);
  const std::vector<uint8_t> in = img.pixels;
  EXPECT_EQ(mark_remove(nullptr, &img.desc), -1);
  EXPECT_EQ(mark_remove(session_, nullptr), -1);
  Image narrow(56, 64, 90);
  EXPECT_EQ(mark_remove(session_, &narrow.desc), -1);
  Image tall(64, 151, 90);
  EXPECT_EQ(mark_remove(session_, &tall.desc), -1);
  img.desc.bit_width = 12;
  EXPECT_EQ(mark_remove(session_, &img.desc), -1);
  img.desc.bit_width = 8;
  for (uint32_t ok = 0; ok < 4; ++ok) {
    tee_host::FailAllocationsAfter(ok, 1);
    EXPECT_EQ(mark_remove(session_, &img.desc), -1) << ok;
    tee_host::FailAllocationsAfter(0, 0);
  }
  EXPECT_EQ(img.pixels, in);
  EXPECT_TRUE(Logged("mark_remove malloc hist fail."));
  EXPECT_TRUE(Logged("mark_remove malloc hist_input fail."));
  EXPECT_EQ(mark_extract(session_), -1) << "no frame removed yet";
}

// The first extraction sets the map to the clamped ratios; saturated pixels
// get 1 and their neighbours lean towards it.
TEST_F(MarkTest, ExtractionFoldsTheFrameIntoTheMap) {
  Image img = Flat(60, Pattern(0.05f, 3), 0.1f, 4);
  img.at(20, 70) = 255;
  ASSERT_EQ(mark_remove(session_, &img.desc), 0);
  ASSERT_EQ(mark_extract(session_), 0);
  EXPECT_TRUE(Logged("mark_extract."));
  EXPECT_EQ(Count(), 1u);
  const float* s = Slope();
  EXPECT_EQ(s[70 * kW + 20], 1.0f);
  EXPECT_NEAR(s[70 * kW + 21], 1.0f, 0.01f);
  for (int i = 0; i < kN; ++i) {
    ASSERT_GE(s[i], 0.1f);
    ASSERT_LE(s[i], 2.0f);
  }
  ASSERT_EQ(mark_extract(session_), 0);
  EXPECT_EQ(Count(), 2u);
  // No memory: neither the map nor the count moves.
  const std::vector<float> before(s, s + kN);
  for (uint32_t ok = 0; ok < 3; ++ok) {
    tee_host::FailAllocationsAfter(ok, 1);
    EXPECT_EQ(mark_extract(session_), -1) << ok;
    tee_host::FailAllocationsAfter(0, 0);
  }
  EXPECT_EQ(Count(), 2u);
  EXPECT_EQ(std::vector<float>(s, s + kN), before);
}

double Correlation(const std::vector<uint8_t>& a, const std::vector<float>& b) {
  double ma = 0, mb = 0;
  for (int i = 0; i < kN; ++i) {
    ma += a[i];
    mb += b[i];
  }
  ma /= kN;
  mb /= kN;
  double sab = 0, saa = 0, sbb = 0;
  for (int i = 0; i < kN; ++i) {
    sab += (a[i] - ma) * (b[i] - mb);
    saa += (a[i] - ma) * (a[i] - ma);
    sbb += (b[i] - mb) * (b[i] - mb);
  }
  return sab / std::sqrt(saa * sbb);
}

// Flat frames through a fixed pattern of +- 2 % gain with the chip model's
// noise (0.25 base units at one accumulation): after a few extractions the
// map undoes the pattern down to the noise, and the removal's output no
// longer shows it.
TEST_F(MarkTest, ExtractionLearnsTheFixedPatternAndRemovalTakesItOff) {
  const std::vector<float> g = Pattern(0.02f, 11);
  const float noise = 0.25f;
  Image before = Flat(60, g, noise, 100);
  ASSERT_EQ(mark_remove(session_, &before.desc), 0);
  const double shown = Correlation(before.pixels, g);
  EXPECT_LT(shown, -0.9) << "the pattern shows (larger base, darker)";
  for (int k = 0; k < 8; ++k) {
    Image f = Flat(60, g, noise, 200 + k);
    ASSERT_EQ(mark_remove(session_, &f.desc), 0);
    ASSERT_EQ(mark_extract(session_), 0);
  }
  EXPECT_EQ(Count(), 8u);
  // Base values of a new frame through the pattern, corrected by the map,
  // against a frame of the same noise without the pattern.
  const fpsensor::ChipProfile chip = fpsensor::ProfileFor(0x4D31);
  const fpsensor::PixelSettings ps = cac_test::LawSettings(session_->adc);
  const float* s = Slope();
  auto flatness = [&](const Image& img, bool correct) {
    double sum = 0, sq = 0;
    for (int i = 0; i < kN; ++i) {
      double b = fpsensor::BaseForCode(chip, ps, img.pixels[i]);
      if (correct) b *= s[i];
      sum += b;
      sq += b * b;
    }
    const double mean = sum / kN;
    return std::sqrt(sq / kN - mean * mean) / mean;
  };
  Image after = Flat(60, g, noise, 999);
  const double noise_only = flatness(Flat(60, Pattern(0, 1), noise, 999), false);
  EXPECT_GT(flatness(after, false), 4 * noise_only);
  EXPECT_LT(flatness(after, true), 1.5 * noise_only);
  ASSERT_EQ(mark_remove(session_, &after.desc), 0);
  const double left = Correlation(after.pixels, g);
  EXPECT_GT(left, -0.5) << "before: " << shown;
}

}  // namespace
