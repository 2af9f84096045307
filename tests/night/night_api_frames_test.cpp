// The night API's frame copies: into a slot padded to multiples of 16, and
// out of slot 0 with crop and logo.
#include "night/api/night_api_frames.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "imaging/images/images.h"
#include "engine/logo.h"
#include "tests/hdr/exhaust_pool.h"
#include "tests/memory/pool_environment.h"

namespace {

// The 4000 x 3000 case takes 18000000 bytes for the plain copy and 18048000 for the padded one.
// Both exist while padding runs, 36048000 together, which 32 MiB would not hold.
const testing::Environment* const kPool = fuse_test::UsePool(64ul << 20);

// A caller's frame of w x h with pitch p: Y(x, y) = x + 3y, chroma pair
// (U, V) of column pair c in chroma row r = (2c + r, 200 - c).
struct Frame {
  // The vectors start zeroed and only w bytes per row are filled, so with a wider pitch the row
  // tails stay 0, and reading them as pixels would show up in the comparisons.
  Frame(int w, int h, int p) : y(static_cast<size_t>(p) * h), uv(static_cast<size_t>(p) * (h / 2)) {
    for (int r = 0; r < h; ++r)
      for (int x = 0; x < w; ++x) y[static_cast<size_t>(r) * p + x] = (uint8_t)(x + 3 * r);
    for (int r = 0; r < h / 2; ++r)
      for (int c = 0; c < w / 2; ++c) {
        uv[static_cast<size_t>(r) * p + 2 * c] = (uint8_t)(2 * c + r);
        uv[static_cast<size_t>(r) * p + 2 * c + 1] = (uint8_t)(200 - c);
      }
    img.nFormat = 0;
    img.nWidth = w;
    img.nHeight = h;
    // The descriptor points into this object's own vectors. A copied Frame would still describe
    // the original's planes, so pass it by reference.
    img.pPlanePtr[0] = y.data();
    img.pPlanePtr[1] = uv.data();
    img.nRowPitch[0] = img.nRowPitch[1] = p;
  }
  std::vector<uint8_t> y, uv;
  TSLImage img{};
};

// Sizes round up to the next multiple of 16, so 18 x 2 becomes 32 x 16, and the added area repeats
// the frame's last column and row. The slot itself has no row padding, whatever the caller's
// pitch.
TEST(NightApiFrames, SlotsArePaddedToMultiplesOf16) {
  struct Case {
    int w, h, pitch, W, H;
  } cases[] = {{32, 16, 32, 32, 16},
               {32, 16, 40, 32, 16},
               {40, 30, 48, 48, 32},
               {18, 2, 18, 32, 16},
               {4000, 3000, 4000, 4000, 3008}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.w << "x" << c.h);
    Frame f(c.w, c.h, c.pitch);
    ASSERT_TRUE(fuse_night::FrameUsable(&f.img));
    CYUV420Image slot;
    ASSERT_TRUE(fuse_night::CopyFrameIntoSlot(&f.img, &slot));
    // Fatal, because the loops below index the slot with the expected size.
    ASSERT_EQ(slot.m_nWidth, c.W);
    ASSERT_EQ(slot.m_nHeight, c.H);
    ASSERT_EQ(slot.m_pY, slot.m_pBuffer);
    ASSERT_EQ(slot.m_pUV, slot.m_pBuffer + c.W * c.H);
    if (c.W == c.w && c.H == c.h) {
      EXPECT_EQ(slot.m_nCapacity, c.w * c.h * 3 / 2);  // no new buffer
    }
    // Mismatches are counted and reported once, since the largest case compares millions of
    // samples.
    int bad = 0;
    for (int y = 0; y < c.H; ++y)
      for (int x = 0; x < c.W; ++x) {
        const int sx = x < c.w ? x : c.w - 1, sy = y < c.h ? y : c.h - 1;
        bad += slot.m_pY[static_cast<size_t>(y) * c.W + x] !=
               f.y[static_cast<size_t>(sy) * c.pitch + sx];
      }
    for (int r = 0; r < c.H / 2; ++r)
      for (int x = 0; x < c.W; ++x) {
        const int sr = r < c.h / 2 ? r : c.h / 2 - 1;
        // Chroma repeats as a pair, and x & 1 picks U or V. For width 40, columns 40 and 41 read
        // columns 38 and 39; repeating column 39 alone would put V into U's place.
        const int sx = x < c.w ? x : c.w - 2 + (x & 1);
        bad += slot.m_pUV[static_cast<size_t>(r) * c.W + x] !=
               f.uv[static_cast<size_t>(sr) * c.pitch + sx];
      }
    EXPECT_EQ(bad, 0);
  }
}

TEST(NightApiFrames, DeliveryCropsBlendsAndCopies) {
  // Both sides are already multiples of 16, so the slot holds these samples unpadded and the
  // expectations can read them straight from the input.
  Frame in(64, 48, 64);
  struct Case {
    const char* name;
    int w, h, pitch;
    bool logo;
  } cases[] = {{"same size", 64, 48, 64, false},
               {"smaller, wider pitch", 40, 20, 56, false},
               {"with logo", 64, 48, 64, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Delivery crops the slot itself, as the size checks below show, so each case needs a freshly
    // filled one.
    CYUV420Image slot;
    ASSERT_TRUE(fuse_night::CopyFrameIntoSlot(&in.img, &slot));
    // The 7 marks bytes that must stay untouched: at pitch 56 and width 40, the last 16 of each
    // row.
    std::vector<uint8_t> y(static_cast<size_t>(c.pitch) * c.h, 7),
        uv(static_cast<size_t>(c.pitch) * c.h / 2, 7);
    TSLImage out{};
    out.nWidth = c.w;
    out.nHeight = c.h;
    out.pPlanePtr[0] = y.data();
    out.pPlanePtr[1] = uv.data();
    out.nRowPitch[0] = out.nRowPitch[1] = c.pitch;
    ASSERT_TRUE(fuse_night::DeliverOutput(&slot, &out, c.logo));
    EXPECT_EQ(slot.m_nWidth, c.w);
    EXPECT_EQ(slot.m_nHeight, c.h);
    int bad = 0;
    for (int r = 0; r < c.h; ++r)
      for (int x = 0; x < c.pitch; ++x) {
        int expected = x < c.w ? in.y[static_cast<size_t>(r) * 64 + x] : 7;
        if (c.logo && x < c.w && x >= 50 && r >= 50)
          expected = (expected + gLogoArray[(r - 50) * kLogoWidth + x - 50]) >> 1;
        bad += y[static_cast<size_t>(r) * c.pitch + x] != expected;
      }
    for (int r = 0; r < c.h / 2; ++r)
      for (int x = 0; x < c.pitch; ++x)
        bad += uv[static_cast<size_t>(r) * c.pitch + x] !=
               (x < c.w ? in.uv[static_cast<size_t>(r) * 64 + x] : 7);
    EXPECT_EQ(bad, 0);
  }
}

TEST(NightApiFrames, EmptySlotDeliversNothing) {
  CYUV420Image slot;  // what a reference intake leaves behind
  std::vector<uint8_t> y(64 * 48, 7), uv(64 * 24, 7);
  TSLImage out{};
  out.nWidth = 64;
  out.nHeight = 48;
  out.pPlanePtr[0] = y.data();
  out.pPlanePtr[1] = uv.data();
  out.nRowPitch[0] = out.nRowPitch[1] = 64;
  // The logo is requested as well, and still neither plane may change.
  EXPECT_FALSE(fuse_night::DeliverOutput(&slot, &out, true));
  EXPECT_EQ(std::count(y.begin(), y.end(), 7), 64 * 48);
  EXPECT_EQ(std::count(uv.begin(), uv.end(), 7), 64 * 24);
}

// Without memory for the padded copy or for the crop: "Extend16 Fail!!!"
// and "Crop Fail!!!", false, and the caller's output untouched.
TEST(NightApiFrames, PaddingAndCropWithoutMemoryFail) {
  Frame in(40, 30, 48);
  {
    CYUV420Image slot;
    ASSERT_TRUE(slot.Create(40, 30));  // the slot's own buffer is there
    testing::internal::CaptureStdout();
    // Declared outside the inner block so that the checks run after the exhausted pool's scope has
    // ended.
    bool ok;
    {
      hdrtest::ExhaustPool empty;
      ok = fuse_night::CopyFrameIntoSlot(&in.img, &slot);
    }
    // The whole captured text is compared, so any further output would fail too.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Extend16 Fail!!!\n");
    EXPECT_FALSE(ok);
    EXPECT_EQ(slot.m_nWidth, 40);  // the unpadded copy stays
  }
  CYUV420Image slot;
  // Padded to 48 x 32 while memory is available. The 32 x 16 output then forces a crop, which is
  // the step left to fail.
  ASSERT_TRUE(fuse_night::CopyFrameIntoSlot(&in.img, &slot));
  std::vector<uint8_t> y(32 * 16, 7), uv(32 * 8, 7);
  TSLImage out{};
  out.nWidth = 32;
  out.nHeight = 16;
  out.pPlanePtr[0] = y.data();
  out.pPlanePtr[1] = uv.data();
  out.nRowPitch[0] = out.nRowPitch[1] = 32;
  testing::internal::CaptureStdout();
  bool ok;
  {
    hdrtest::ExhaustPool empty;
    ok = fuse_night::DeliverOutput(&slot, &out, false);
  }
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Crop Fail!!!\n");
  EXPECT_FALSE(ok);
  // Every byte still being 7 shows that the failed crop stops delivery before anything is copied
  // out.
  EXPECT_EQ(std::count(y.begin(), y.end(), 7), 32 * 16);
  EXPECT_EQ(std::count(uv.begin(), uv.end(), 7), 32 * 8);
}

}  // namespace
