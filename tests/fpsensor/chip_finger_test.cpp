// A synthetic finger on a 0x4E36 chip, driven by hand through the kit's SPI
// calls the way the TA's driver does it: reset check, identification, deep
// sleep, wake-up, one normal capture; the frame's codes carry the
// impression's base signal. Then a drag seen in quarter-size frames.
#include <gtest/gtest.h>

#include <cmath>

#include "fixtures/finger/finger.h"
#include "platform/fpsensor/chip_model.h"
#include "platform/tee/tee_host.h"
#include "tests/fpsensor/capture_4e36.h"

namespace {

using fpsensor::ChipModel;
using namespace fpsensor_test;

// The calibration's base value of a 0x4E36 code at gain 6 (gain table E at
// index 9: 2.739726), shift 27 (28 steps of 1.8), pixel level 7 (factor 1).
float Base4E36(uint8_t code) { return ((127.0f - code) / 2.739726f + 28.0f * 1.8f) / 1.0f; }

// Reset check, identification and the deep sleep that ends the probe.
void Probe() {
  ASSERT_EQ(Read(0x1C, 1), 0xFFu) << "reset check";
  ASSERT_EQ(Read(0x00, 2), 0x4E36u);
  uint64_t rev = Read(0x04, 3);
  EXPECT_EQ(rev & 0xFF, 1u) << "revision";
  std::vector<uint8_t> id = Send({0x4C, 0x2C, 0x00});
  EXPECT_EQ(id[2] & 0x3F, 5) << "sensor id";
  // Deep sleep: wake-up (interrupts, status, full setup), then 0x38 and the
  // status polls.
  Read(0x1C, 1);
  Read(0x14, 1);
  WriteSetup4E36();
  Read(0x1C, 1);
  Command(0x38);
  ASSERT_EQ(Read(0x14, 1) & 0x0E, 0u);
}

std::vector<uint8_t> WakeAndCapture() {
  EXPECT_EQ(Read(0x1C, 1), 0xFFu) << "first interrupt read after the deep sleep";
  Read(0x14, 1);
  WriteSetup4E36();
  std::vector<uint8_t> image = NormalCapture4E36();
  return image;
}

fuse_finger::Impression FullTouchImpression() {
  fuse_finger::MasterOptions mo;
  mo.width = 160;
  mo.height = 200;
  fuse_finger::Master master = fuse_finger::MakeMaster(21, mo);
  fuse_finger::ImpressionOptions io;
  io.pressure = 0.7;
  io.max_shift = 8.0;
  fuse_finger::Impression imp = fuse_finger::MakeImpression(master, 1, io);
  int touching = 0;
  for (uint8_t c : imp.field.contact) touching += c != 0;
  EXPECT_EQ(touching, 64 * 80);
  return imp;
}

TEST(ChipFinger, ProbeAndOneCaptureByHandGiveTheImpressionsBaseSignal) {
  tee_host::Reset("/tmp");
  fuse_finger::Impression imp = FullTouchImpression();
  for (bool ideal : {true, false}) {
    ChipModel chip(ideal ? fpsensor::IdealChip(0x4E36) : fpsensor::ChipOptions());
    chip.Attach();
    chip.PutFinger(imp.field);
    Probe();
    uint64_t t0 = tee_host::NowMs();
    std::vector<uint8_t> image = WakeAndCapture();
    ASSERT_EQ(image.size(), 64u * 80u);
    // 5122 bytes at 8 MHz and two scans of 2 ms: about 9 ms.
    EXPECT_GE(tee_host::NowMs() - t0, 8u);
    EXPECT_LE(tee_host::NowMs() - t0, 11u);
    double abs_sum = 0.0, worst = 0.0;
    double sx = 0, sy = 0, sxx = 0, syy = 0, sxy = 0;
    for (int y = 0; y < 80; ++y) {
      for (int x = 0; x < 64; ++x) {
        uint8_t code = image[y * 64 + x];
        ASSERT_GT(code, 0);
        ASSERT_LT(code, 255);
        double truth = imp.field.At(x, y), got = Base4E36(code);
        double d = got - truth;
        if (ideal) {
          // Truncation: at or above the true base by less than one code.
          ASSERT_GE(d, -1e-3) << x << "," << y;
          ASSERT_LT(d, 1.0 / 2.739726 + 1e-3) << x << "," << y;
        }
        abs_sum += std::fabs(d);
        worst = std::max(worst, std::fabs(d));
        sx += truth;
        sy += got;
        sxx += truth * truth;
        syy += got * got;
        sxy += truth * got;
      }
    }
    double n = 64.0 * 80.0;
    double corr = (sxy / n - sx / n * sy / n) /
                  std::sqrt((sxx / n - sx / n * sx / n) * (syy / n - sy / n * sy / n));
    EXPECT_LT(abs_sum / n, ideal ? 0.37 : 1.0) << (ideal ? "ideal" : "noisy") << " chip";
    EXPECT_GT(corr, ideal ? 0.999 : 0.97) << (ideal ? "ideal" : "noisy") << " chip";
    if (!ideal) {
      EXPECT_LT(worst, 4.0);
    }
    auto frames = chip.Frames();
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].width, 64);
    EXPECT_EQ(frames[0].height, 80);
    EXPECT_TRUE(chip.Unplaced().empty());
    EXPECT_EQ(chip.Commands(), (std::vector<uint8_t>{0x38, 0x30, 0x2C}));
    chip.Detach();
  }
}

TEST(ChipFinger, DraggedFingerShiftsTheQuarterSizeFrames) {
  tee_host::Reset("/tmp");
  fuse_finger::Impression imp = FullTouchImpression();
  ChipModel chip(fpsensor::IdealChip(0x4E36));
  chip.Attach();
  chip.PutFinger(imp.field);
  auto quarter = [] {
    WriteCrop(0, 80, 0, 64);
    WriteSlot0(6, 27, 7, 1);
    Write(0xA4, 0x01AA11, 3);
    return CaptureAndRead(32 * 40);
  };
  std::vector<uint8_t> before = quarter();
  chip.Drag(4, 2);  // two quarter-size pixels right, one down
  std::vector<uint8_t> after = quarter();
  int compared = 0;
  for (int y = 0; y + 1 < 40; ++y) {
    for (int x = 0; x + 2 < 32; ++x) {
      ASSERT_EQ(after[(y + 1) * 32 + x + 2], before[y * 32 + x]) << x << "," << y;
      ++compared;
    }
  }
  EXPECT_EQ(compared, 39 * 30);
  // Uncovered by the drag: air (the brightest code) along the left edge.
  EXPECT_EQ(after[10 * 32 + 0], 255);
  chip.Detach();
}

}  // namespace
