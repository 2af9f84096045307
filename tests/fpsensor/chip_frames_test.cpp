// Frames of the chip model: the pixel law, the window, subsampling, the
// board-test pattern, 16-bit samples, the odd-group inversion, noise and the
// fixed pattern, stuck pixels and the finger-detect zones.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>

#include "platform/fpsensor/chip_model.h"
#include "platform/tee/tee_host.h"
#include "tests/fpsensor/capture_4e36.h"

namespace {

using fpsensor::BaseField;
using fpsensor::ChipModel;
using fpsensor::ChipOptions;
using fpsensor::IdealChip;
using namespace fpsensor_test;

class ChipFrames : public ::testing::Test {
 protected:
  void SetUp() override { tee_host::Reset("/tmp"); }
  void TearDown() override { tee_host::SetSpiDevice(nullptr); }
};

// A field whose base signal runs over 0..63 along the columns and adds the
// row / 2, in full contact.
BaseField Ramp(int w, int h) {
  BaseField f(w, h, 0.0f, 1);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) f.At(x, y) = static_cast<float>(x) + 0.5f * y + 0.3f;
  }
  return f;
}

// The law on a 0x4E36 at gain 6 (table E index 9), shift 27 (28 steps of 1.8),
// pixel level 7 (stage 0, factor 1), no DAC term.
uint8_t Code4E36(float b) {
  float v = 127.0f + 2.739726f * (28.0f * 1.8f - 1.0f * b);
  if (v <= 0.0f) return 0;
  if (v >= 255.0f) return 255;
  return static_cast<uint8_t>(v);
}

TEST_F(ChipFrames, NormalCaptureDeliversTheLawOverTheFullFrame) {
  ChipModel chip(IdealChip(0x4E36));
  chip.Attach();
  BaseField field = Ramp(64, 80);
  chip.PutFinger(field);
  std::vector<uint8_t> image = NormalCapture4E36();
  ASSERT_EQ(image.size(), 5120u);
  for (int y = 0; y < 80; ++y) {
    for (int x = 0; x < 64; ++x) {
      ASSERT_EQ(image[y * 64 + x], Code4E36(field.At(x, y))) << x << "," << y;
    }
  }
  // Clamped at both ends of this ramp.
  EXPECT_EQ(image[0], 255);
  EXPECT_EQ(image[79 * 64 + 63], 0);
  auto frames = chip.Frames();
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0].settings.gain, 6);
  EXPECT_EQ(frames[0].settings.shift, 27);
  EXPECT_EQ(frames[0].settings.pixel_level, 7);
  EXPECT_EQ(frames[0].accumulations, 2);
  EXPECT_FALSE(frames[0].inverted_groups);
  EXPECT_EQ(frames[0].width, 64);
  EXPECT_EQ(frames[0].height, 80);
  EXPECT_FLOAT_EQ(frames[0].base[5 * 64 + 7], field.At(7, 5));
  // Every transfer of the sequence was placed at its register, whole.
  EXPECT_TRUE(chip.Unplaced().empty());
  std::vector<uint32_t> regs;
  for (const auto& w : chip.Writes()) regs.push_back(w.reg);
  EXPECT_EQ(regs, (std::vector<uint32_t>{0x94, 0xB0, 0x84, 0x88, 0xA4, 0xD4, 0xD0, 0x54, 0xA8, 0xB0,
                                         0x94, 0xA0, 0xA4, 0xAC, 0xDC}));
  EXPECT_EQ(chip.Register(0xD4).size(), 10u);
  EXPECT_EQ(chip.RegisterValue(0x54), 0x000432100001u);
  EXPECT_EQ(chip.RegisterValue(0xA8), 0x00500040u);
  EXPECT_EQ(chip.RegisterValue(0x94), 0x1B06u);
  EXPECT_EQ(chip.Commands(), (std::vector<uint8_t>{0x30, 0x2C}));
}

TEST_F(ChipFrames, WindowAndQuarterSizeSubsampling) {
  ChipModel chip(IdealChip(0x4E36));
  chip.Attach();
  BaseField field = Ramp(64, 80);
  chip.PutFinger(field);
  WriteSetup4E36();
  WriteCrop(10, 20, 16, 16);
  WriteSlot0(6, 27, 7, 1);
  std::vector<uint8_t> win = CaptureAndRead(16 * 20);
  for (int y = 0; y < 20; ++y) {
    for (int x = 0; x < 16; ++x) {
      ASSERT_EQ(win[y * 16 + x], Code4E36(field.At(16 + x, 10 + y))) << x << "," << y;
    }
  }
  // Subsample setup after the window: a quarter-size frame of 2x2 means.
  WriteCrop(0, 80, 0, 64);
  WriteSlot0(6, 27, 7, 1);
  Write(0xA4, 0x01AA11, 3);
  std::vector<uint8_t> quarter = CaptureAndRead(32 * 40);
  for (int y = 0; y < 40; ++y) {
    for (int x = 0; x < 32; ++x) {
      float m = (field.At(2 * x, 2 * y) + field.At(2 * x + 1, 2 * y) + field.At(2 * x, 2 * y + 1) +
                 field.At(2 * x + 1, 2 * y + 1)) / 4.0f;
      ASSERT_NEAR(quarter[y * 32 + x], Code4E36(m), 1) << x << "," << y;
    }
  }
  EXPECT_TRUE(chip.Frames().back().subsampled);
  // The next window write ends the subsampling.
  WriteCrop(0, 80, 0, 64);
  CaptureAndRead(64 * 80);
  EXPECT_FALSE(chip.Frames().back().subsampled);
  EXPECT_EQ(chip.Frames().back().width, 64);
}

TEST_F(ChipFrames, BoardTestPatternAndStuckPixels) {
  struct P { uint16_t id; int cols, rows; };
  for (P p : {P{0x4E36, 64, 80}, P{0x4D12, 56, 64}, P{0x4C21, 88, 112}}) {
    ChipModel chip(IdealChip(p.id));
    chip.Attach();
    chip.SetStuckPixel(3, 5, 0x00);
    int type = chip.Profile().chip_type;
    for (uint16_t pattern : {0xAA55, 0x55AA}) {
      Write(0x84, 0x4000, 2);  // a full setup first: normal imaging
      Write(0x50, pattern, 2);
      if (type == 10) {
        Write(0xC4, 0x86, 1);
        Write(0xB0, 0x0106, 2);
        WriteBytes(0xD4, {0xD6, 0x17, 0x20, 0x00, 0x00, 0xFF, 0x0C, 0xB7, 0x00, 0x0F});
      } else if (type == 9) {
        Write(0xC4, 0x86, 1);
        Write(0xB0, 0x0106, 2);
      } else {
        Write(0xC4, 0x14, 1);
        Write(0xB0, 0x0F0E, 2);
        Write(0x94, 0x0C00, 2);
      }
      WriteCrop(0, p.rows, 0, p.cols);
      std::vector<uint8_t> img = CaptureAndRead(static_cast<size_t>(p.cols) * p.rows);
      ASSERT_TRUE(chip.Frames().back().pattern) << std::hex << p.id;
      for (int y = 0; y < p.rows; ++y) {
        for (int x = 0; x < p.cols; ++x) {
          int want = (x + y) % 2 == 0 ? pattern >> 8 : pattern & 0xFF;
          if (y == 3 && x == 5) want = 0x00;
          ASSERT_EQ(img[y * p.cols + x], want) << std::hex << p.id << " " << x << "," << y;
        }
      }
    }
    // The next full setup ends the pattern; the stuck pixel stays.
    Write(0x84, 0x4000, 2);
    if (type == 10) WriteBytes(0xD4, {0xB6, 0x17, 0x20, 0x00, 0x00, 0xFF, 0x0C, 0xB7, 0x00, 0x0F});
    if (type != 9 && type != 10) Write(0xC4, 0x12, 1);
    std::vector<uint8_t> img = CaptureAndRead(static_cast<size_t>(p.cols) * p.rows);
    EXPECT_FALSE(chip.Frames().back().pattern) << std::hex << p.id;
    EXPECT_EQ(img[3 * p.cols + 5], 0x00);
    EXPECT_NE(img[3 * p.cols + 6], 0x00);
    chip.ClearStuckPixels();
    img = CaptureAndRead(static_cast<size_t>(p.cols) * p.rows);
    EXPECT_EQ(img[3 * p.cols + 5], img[3 * p.cols + 6]);
  }
}

// The device layer's correction of 16-bit samples to a little-endian value
// whose high byte is the 8-bit code.
uint16_t Corrected(int type, uint8_t b0, uint8_t b1) {
  uint16_t le = static_cast<uint16_t>(b0 | (b1 << 8));
  if (type == 8) return static_cast<uint16_t>(static_cast<uint16_t>((le >> 8) | (le << 8)) << 2);
  if (type == 10) return static_cast<uint16_t>(le << 2);
  return le;
}

TEST_F(ChipFrames, SixteenBitSamplesInEachChipsByteOrder) {
  for (uint16_t id : {0x4E36, 0x4D31, 0x4D12, 0x4E14}) {
    ChipModel chip(IdealChip(id));
    chip.Attach();
    const fpsensor::ChipProfile& p = chip.Profile();
    BaseField field(p.active_cols, p.rows, 0.0f, 1);
    for (int y = 0; y < p.rows; ++y) {
      for (int x = 0; x < p.active_cols; ++x) field.At(x, y) = 20.0f + 0.37f * ((x * 7 + y * 3) % 31);
    }
    chip.PutFinger(field);
    size_t n = static_cast<size_t>(p.rows) * p.cols;
    WriteCrop(0, p.rows, 0, p.cols);
    Write(0x94, (10 << 8) | 8, 2);
    Write(0xB0, 0x0100 | p.front_end.pixel_levels[0], 2);
    Write(0xA4, 0x00FF11, 3);
    Write(0xA0, 0x000040, 3);
    std::vector<uint8_t> eight = CaptureAndRead(n);
    Write(0xA0, 0x000042, 3);
    std::vector<uint8_t> wide = CaptureAndRead(2 * n);
    ASSERT_TRUE(chip.Frames().back().sixteen_bit);
    int varied = 0;
    for (size_t i = 0; i < n; ++i) {
      uint16_t v = Corrected(p.chip_type, wide[2 * i], wide[2 * i + 1]);
      ASSERT_EQ(v >> 8, eight[i]) << std::hex << id << " pixel " << std::dec << i;
      if ((v & 0xFF) != 0) ++varied;
    }
    // The low byte carries the finer part of the code.
    EXPECT_GT(varied, static_cast<int>(n / 2)) << std::hex << id;
  }
}

TEST_F(ChipFrames, OddColumnGroupsInvertOnRevisionOneAtOneAccumulation) {
  struct I { int revision, samples_minus_one; bool sixteen, inverted; };
  for (I c : {I{1, 0, false, true}, I{1, 1, false, false}, I{0, 0, false, false},
              I{1, 0, true, false}}) {
    ChipOptions o = IdealChip(0x4E36);
    o.revision = c.revision;
    ChipModel chip(o);
    chip.Attach();
    BaseField field = Ramp(64, 80);
    chip.PutFinger(field);
    WriteSetup4E36();
    WriteCrop(0, 80, 0, 64);
    WriteSlot0(6, 27, 7, c.samples_minus_one, c.sixteen);
    std::vector<uint8_t> img = CaptureAndRead(64 * 80 * (c.sixteen ? 2 : 1));
    EXPECT_EQ(chip.Frames().back().inverted_groups, c.inverted);
    if (c.sixteen) continue;
    for (int y = 0; y < 80; ++y) {
      for (int x = 0; x < 64; ++x) {
        uint8_t want = Code4E36(field.At(x, y));
        if (c.inverted && (x / 8) % 2 == 1) want = static_cast<uint8_t>(255 - want);
        ASSERT_EQ(img[y * 64 + x], want) << c.revision << " " << x << "," << y;
      }
    }
  }
}

// Spread of the difference of two flat frames (the fixed pattern cancels).
double TemporalSpread(int samples_minus_one) {
  std::vector<uint8_t> a, b;
  WriteCrop(0, 80, 0, 64);
  WriteSlot0(15, 52, 1, samples_minus_one);  // high gain: noise well above a code
  a = CaptureAndRead(5120);
  b = CaptureAndRead(5120);
  double sum = 0, sq = 0;
  for (size_t i = 0; i < a.size(); ++i) {
    double d = static_cast<double>(a[i]) - b[i];
    sum += d;
    sq += d * d;
  }
  double n = static_cast<double>(a.size());
  return std::sqrt((sq / n - (sum / n) * (sum / n)) / 2.0);
}

TEST_F(ChipFrames, NoiseFallsWithAccumulationsAndThePatternStays) {
  ChipOptions o;
  o.hw_id = 0x4E36;
  o.noise_sigma = 0.5f;
  ChipModel chip(o);
  chip.Attach();
  chip.PutFinger(BaseField(64, 80, 38.0f, 1));
  double s1 = TemporalSpread(0), s4 = TemporalSpread(3), s16 = TemporalSpread(15);
  // Gain 15 (9.009), level 1 (2.5229): 0.5 base units are about 11 codes.
  EXPECT_NEAR(s1, 0.5 * 9.009008 * 2.5229, 1.5);
  EXPECT_NEAR(s1 / s4, 2.0, 0.25);
  EXPECT_NEAR(s4 / s16, 2.0, 0.3);

  // Without temporal noise every frame is the same, and the fixed pattern
  // shows; another seed draws another pattern.
  auto flat = [](uint64_t seed) {
    ChipOptions q;
    q.hw_id = 0x4E36;
    q.noise_sigma = 0.0f;
    q.seed = seed;
    auto chip = std::make_unique<ChipModel>(q);
    chip->Attach();
    chip->PutFinger(BaseField(64, 80, 38.0f, 1));
    WriteCrop(0, 80, 0, 64);
    WriteSlot0(6, 27, 7, 1);
    std::vector<std::vector<uint8_t>> frames = {CaptureAndRead(5120), CaptureAndRead(5120)};
    chip->Detach();
    return frames;
  };
  auto one = flat(1), two = flat(2);
  EXPECT_EQ(one[0], one[1]);
  EXPECT_NE(one[0], two[0]);
  // Per-pixel gain and column-group offsets spread the codes of a flat field.
  int lo = 255, hi = 0;
  for (uint8_t v : one[0]) {
    lo = std::min<int>(lo, v);
    hi = std::max<int>(hi, v);
  }
  EXPECT_GE(hi - lo, 3);
  EXPECT_LE(hi - lo, 12);
}

TEST_F(ChipFrames, PresenceZonesFollowTheContact) {
  ChipModel chip(IdealChip(0x4E36));
  chip.Attach();
  Command(0x24);
  EXPECT_EQ(Read(0x80, 2), 0u) << "no finger";
  // Contact over the left 32 columns: zones at column starts 8 and 24 (zones
  // 0 to 7); the zones at column 40 stay clear.
  BaseField field(64, 80, 3.0f, 0);
  for (int y = 0; y < 80; ++y) {
    for (int x = 0; x < 32; ++x) {
      field.Contact(x, y) = 1;
      field.At(x, y) = 40.0f;
    }
  }
  chip.PutFinger(field);
  Command(0x24);
  EXPECT_EQ(Read(0x80, 2), 0x00FFu);
  std::vector<uint8_t> contact = ReadBytes(0x78, 12);
  EXPECT_EQ(contact[0], 100);
  EXPECT_EQ(contact[8], 0);
  // Dragged 20 columns on: only the zones at 24 and 40 are covered.
  chip.Drag(20, 0);
  EXPECT_EQ(chip.ZonesCovered(), 0x0FF0u);
  Command(0x24);
  EXPECT_EQ(Read(0x80, 2), 0x0FF0u);
  // Rows: a finger over rows 0 to 33 covers row starts 6 and 26 (j = 0, 1).
  BaseField top(64, 34, 40.0f, 1);
  chip.PutFinger(top);
  EXPECT_EQ(chip.ZonesCovered(), 0x0333u);
  chip.Lift();
  Command(0x24);
  EXPECT_EQ(Read(0x80, 2), 0u);
}

TEST_F(ChipFrames, OnChipCalibrationAnswersAfterItsWindowWrite) {
  ChipModel chip(IdealChip(0x4E36));
  chip.Attach();
  Read(0x1C, 1);
  WriteCrop(0, 80, 0, 64);
  EXPECT_EQ(Read(0x1C, 1) & 0x02, 0u) << "not armed";
  EXPECT_EQ(ReadBytes(0x3C, 12)[11] & 0x02, 0);
  WriteBytes(0x58, {0x01, 0x18, 0x00, 0x06, 0x00, 0x20, 0x00, 0x10, 0x0C, 0x80, 0x80, 0xE2});
  Write(0xC8, 4, 1);
  WriteCrop(0, 80, 0, 64);
  EXPECT_EQ(Read(0x1C, 1) & 0x02, 0x02u);
  EXPECT_EQ(ReadBytes(0x3C, 12)[11] & 0x02, 0x02);
}

}  // namespace

namespace {

struct LawCase {
  uint16_t id;
  int gain, shift, level, dac;
  // The calibration's view of these settings, worked out from its tables.
  float g, s, p, dac_term;
  const char* note;
};

// The calibration's base value of a code: ((full scale - v) / G + S * step) / P + D * dac step.
float BaseOf(float code, const LawCase& c, float shift_step) {
  return ((127.0f - code) / c.g + c.s * shift_step) / c.p + c.dac_term;
}

class ChipLaw : public ChipFrames, public ::testing::WithParamInterface<LawCase> {};

TEST_P(ChipLaw, CodesRoundTripThroughTheBaseConversion) {
  const LawCase& c = GetParam();
  ChipModel chip(IdealChip(c.id));
  chip.Attach();
  const fpsensor::ChipProfile& p = chip.Profile();
  float step = p.front_end.shift_step;
  BaseField field(p.active_cols, p.rows, 0.0f, 1);
  for (int y = 0; y < p.rows; ++y) {
    for (int x = 0; x < p.active_cols; ++x) field.At(x, y) = 80.0f * (y * p.active_cols + x) / (p.rows * p.active_cols);
  }
  chip.PutFinger(field);
  WriteCrop(0, p.rows, 0, p.cols);
  Write(0x94, (c.shift << 8) | c.gain, 2);
  Write(0xB0, 0x0F00 | 0x100 | c.level, 2);
  WriteBytes(0xDC, {static_cast<uint8_t>(c.dac >> 8), static_cast<uint8_t>(c.dac), 0x91, 0, 0, 0, 0});
  Write(0xA4, 0x00FF11, 3);
  Write(0xA0, 0x000040, 3);
  std::vector<uint8_t> img = CaptureAndRead(static_cast<size_t>(p.rows) * p.cols);
  int inside = 0, low = 0, high = 0;
  for (int y = 0; y < p.rows; ++y) {
    for (int x = 0; x < p.active_cols; ++x) {
      uint8_t v = img[y * p.cols + p.active_col0 + x];
      float b = field.At(x, y);
      float exact = 127.0f + c.g * (c.s * step - c.p * (b - c.dac_term));
      if (v == 0) {
        ASSERT_LT(exact, 1.0f) << c.note;
        ++low;
      } else if (v == 255) {
        ASSERT_GE(exact, 255.0f) << c.note;
        ++high;
      } else {
        // Truncation: the code's base lies at or above the true one, by less
        // than one code.
        float back = BaseOf(v, c, step);
        ASSERT_GE(back, b - 1e-3f) << c.note << " " << x << "," << y;
        ASSERT_LT(back - b, 1.0f / (c.g * c.p) + 1e-3f) << c.note << " " << x << "," << y;
        ++inside;
      }
    }
  }
  EXPECT_GT(inside, 100) << c.note;
  EXPECT_EQ(low + high + inside, p.rows * p.active_cols);
}

INSTANTIATE_TEST_SUITE_P(
    Chips, ChipLaw,
    ::testing::Values(
        LawCase{0x4E36, 6, 27, 7, 0, 2.739726f, 28, 1.0f, 0.0f, "4E36 defaults"},
        LawCase{0x4E36, 12, 60, 1, 0, 6.622516f, 61, 2.5229f, 0.0f, "4E36 high gain"},
        LawCase{0x4E36, 20, 70, 9, 0, 1.0f, 1, 1.0f, 0.0f, "4E36 out-of-range values"},
        LawCase{0x4E14, 8, 30, 5, 0, 4.0f, 31, 1.6937f, 0.0f, "4E14"},
        LawCase{0x4D31, 15, 3, 6, 100, 7.1415f, 4, 1.1716f, 9.5f, "4D31 with DAC"},
        LawCase{0x4D12, 4, 20, 3, 100, 1.7441f, 21, 1.8944f, 0.0f, "4D12 (no DAC step)"},
        LawCase{0x4C21, 9, 10, 16, 0, 4.032258f, 11, 1.6383f, 0.0f, "4C21"}));

TEST_F(ChipFrames, LawMatchesTheCalibrationsWorkedExample) {
  // 0x4D31, gain 15, shift 3, stage 1 (level 6), DAC 100: code 27 is a base
  // of about 31.33, so a base of 31.3 images as code 27.
  fpsensor::PixelSettings s;
  s.gain = 15;
  s.shift = 3;
  s.pixel_level = 6;
  s.dac_data = 100;
  fpsensor::ChipProfile p = fpsensor::ProfileFor(0x4D31);
  EXPECT_EQ(fpsensor::TruncateCode(fpsensor::PixelCode(p, s, 31.3f)), 27);
  EXPECT_NEAR(fpsensor::BaseForCode(p, s, 27.0f), 31.33f, 0.01f);
  EXPECT_EQ(fpsensor::TruncateCode(-0.5f), 0);
  EXPECT_EQ(fpsensor::TruncateCode(254.99f), 254);
  EXPECT_EQ(fpsensor::TruncateCode(300.0f), 255);
}

}  // namespace
