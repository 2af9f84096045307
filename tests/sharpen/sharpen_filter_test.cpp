// Skin-aware pyramid sharpening: the skin map's factors, the cored band
// gain, noise re-injection and the six-level pass.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "imaging/images/images.h"
#include "imaging/memory/mem_pool.h"
#include "imaging/sharpen/yuv420_sharpen_filter.h"
#include "fixtures/scene.h"
#include "tests/memory/pool_environment.h"
#include "tests/sharpen/sharpen_test_util.h"

namespace {

// Drives CYUV420SharpenFilter from its single steps up to the whole pass. YCbCr2SkinTone gives a
// skin value from 0 to 128 per pixel; SharpEdgeImage and AddNoiseYImage use it to blend between
// the normal and the skin settings, and SharpYImage joins the steps over six levels. The steps are
// checked on tiny images against hand-worked tables, the pass by comparing frames built from one
// seed.
const testing::Environment* const kPool = fuse_test::UsePool(32ul << 20);

using Bytes = std::vector<unsigned char>;

// The expected tables below read the sharpen and detail gains as sixteenths at full skin: 8 halves
// a gain of 64 to 32, and 32 doubles a threshold of 10 to 20. A noise gain of 0 removes the noise
// on full skin.
void Configure(CYUV420SharpenFilter* f) {
  const int y[2] = {40, 80}, cb[4] = {90, 110, 130, 150}, cr[4] = {130, 140, 170, 190};
  std::copy(y, y + 2, f->nSkinYRange);
  std::copy(cb, cb + 4, f->nSkinCbRange);
  std::copy(cr, cr + 4, f->nSkinCrRange);
  f->nSkinSharpGain = 8;
  f->nSkinDetailGain = 32;
  f->nSkinNoiseGain = 0;
}

int SkinOf(CYUV420SharpenFilter* f, int y, int cb, int cr) {
  CBGRImage px;
  EXPECT_TRUE(px.Create(1, 1));
  // The three bytes of the pixel carry Y, Cb and Cr in that order, whatever the image class is
  // called.
  px.m_pData[0] = (unsigned char)y, px.m_pData[1] = (unsigned char)cb, px.m_pData[2] = (unsigned char)cr;
  CGrayImage skin;
  EXPECT_TRUE(f->YCbCr2SkinTone(&px, &skin));
  return skin.m_pData[0];
}

TEST(SkinTone, FactorsOfTheRampsAndTrapezoids) {
  CYUV420SharpenFilter f;
  Configure(&f);
  const struct {
    int y, cb, cr, want;
  } cases[] = {
      {80, 110, 140, 128},                    // every factor at its plateau
      {39, 120, 150, 0},   {200, 89, 150, 0}, {200, 120, 190, 0},  // one factor 0 (fall end)
      {60, 120, 150, 64},                     // luma halfway up its ramp
      {200, 100, 150, 64},                    // Cb halfway up
      {200, 120, 180, 64},                    // Cr halfway down: 128 + (-10 x 128) / 20
      {60, 100, 150, 32},                     // (64 x 64 x 128) >> 14
  };
  for (const auto& c : cases) EXPECT_EQ(SkinOf(&f, c.y, c.cb, c.cr), c.want) << c.y << " " << c.cb << " " << c.cr;
  // One line for pixel (53, 154), none for a smaller image.
  CBGRImage img;
  // 54 x 155 is the smallest image that holds pixel (53, 154). With all samples at 100 luma is
  // past its ramp (128), Cb is halfway between 90 and 110 (64) and Cr lies below 130 (0).
  ASSERT_TRUE(img.Create(54, 155));
  std::fill(img.m_pData, img.m_pData + 54 * 155 * 3, 100);
  CGrayImage skin;
  testing::internal::CaptureStdout();
  ASSERT_TRUE(f.YCbCr2SkinTone(&img, &skin));
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "YUV=[100,100,100] m=[128,64,0]\n");
  // One column fewer ends at column 52, so the reported pixel no longer exists.
  ASSERT_TRUE(img.Create(53, 155));
  testing::internal::CaptureStdout();
  ASSERT_TRUE(f.YCbCr2SkinTone(&img, &skin));
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

TEST(SkinSharpen, CoredBandGain) {
  CYUV420SharpenFilter f;
  Configure(&f);
  // What exceeds the threshold is scaled by gain / 128, truncated toward zero, limited to 8 either
  // way and added to the sample. For s = 500 this is 490 x 64 / 128 = 245, cut to 8. On full skin
  // -30 has an excess of -10, and -10 x 16 / 128 truncates to -1.
  const struct {
    bool skinOn;
    int k, s, want;
  } cases[] = {
      {false, 0, 10, 10},    {false, 0, -10, -10},  // at the thresholds
      {false, 0, 14, 16},    {false, 0, 500, 508},  // (14 - 10) x 64 / 128; capped at +8
      {false, 0, -500, -508}, {false, 0, -12, -12},  // -2 x 32 / 128 = 0
      {true, 0, 14, 16},     {true, 128, 14, 14},   // skin threshold 20
      {true, 128, 30, 32},   {true, 128, -30, -31},  // skin threshold 20, gains 32 and 16
      {true, 64, 20, 21},                            // T 15, G 48: 5 x 48 / 128 = 1
  };
  for (const auto& c : cases) {
    f.bSkinToneEnable = c.skinOn;
    CMultiChannelImage band;
    ASSERT_TRUE(band.SetSize(1, 1, 3));
    // The second and third channels hold marks that must survive, since the call sharpens the
    // first channel alone.
    band.m_pData[0] = (short)c.s, band.m_pData[1] = 7, band.m_pData[2] = -7;
    CGrayImage skin;
    ASSERT_TRUE(skin.Create(1, 1));
    skin.m_pData[0] = (unsigned char)c.k;
    // Entry 0 serves positive details and entry 1 negative ones.
    int gain[2] = {64, 32}, threshold[2] = {10, 10};
    f.SharpEdgeImage(&band, &skin, gain, threshold);
    EXPECT_EQ(band.m_pData[0], c.want) << c.skinOn << " " << c.k << " " << c.s;
    EXPECT_EQ(band.m_pData[1], 7);
    EXPECT_EQ(band.m_pData[2], -7);
  }
}

TEST(SkinSharpen, NoiseReinjection) {
  CYUV420SharpenFilter f;
  Configure(&f);
  // Noise is centred on 128: a sample of 160 at amount 64 adds 32 x 64 / 128 = 16. A deviation of
  // 1 either way still moves luma by 1 at amount 0. Skin 64 halves the 16 to 8, and skin 128
  // leaves nothing.
  const struct {
    bool skinOn;
    int k, y, n, amount, want;
  } cases[] = {
      {false, 0, 100, 128, 64, 100}, {false, 0, 100, 129, 0, 101}, {false, 0, 100, 127, 0, 99},
      {false, 0, 250, 255, 128, 255}, {false, 0, 3, 0, 128, 0},    {false, 0, 100, 160, 64, 116},
      {true, 128, 100, 160, 64, 100}, {true, 64, 100, 160, 64, 108}, {true, 0, 100, 160, 64, 116},
  };
  for (const auto& c : cases) {
    f.bSkinToneEnable = c.skinOn;
    CYUV420Image img;
    ASSERT_TRUE(img.Create(2, 2));
    std::fill(img.m_pY, img.m_pY + 4, (unsigned char)c.y);
    std::fill(img.m_pUV, img.m_pUV + 2, (unsigned char)77);
    CGrayImage noise, skin;
    ASSERT_TRUE(noise.Create(2, 2));
    ASSERT_TRUE(skin.Create(2, 1));  // one row: every row reads it
    std::fill(noise.m_pData, noise.m_pData + 4, (unsigned char)c.n);
    std::fill(skin.m_pData, skin.m_pData + 2, (unsigned char)c.k);
    f.AddNoiseYImage(&img, &noise, &skin, c.amount);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(img.m_pY[i], c.want) << c.y << " " << c.n << " " << c.k;
    EXPECT_EQ(img.m_pUV[0], 77);
  }
}

// Frames with chroma in 80 .. 180.
struct Frame : sharpen_test::Frame {
  Frame(int w, int h, uint64_t seed) : sharpen_test::Frame(w, h, seed, 80, 180) {}
};

// Zero gains give the frame back bit for bit at any size, with the skin
// pyramid on at either end of its levels; gains change only the luma.
TEST(SkinSharpen, PassCollapsesExactlyAndKeepsChroma) {
  const struct {
    int w, h;
    bool skin;
    int level;
  } cases[] = {{64, 64, false, 1}, {2, 2, false, 1}, {38, 30, true, 1}, {70, 46, true, 5}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " skin " << c.skin << " level " << c.level);
    CYUV420SharpenFilter f;
    Configure(&f);
    f.bSkinToneEnable = c.skin;
    f.nSkinToneLevel = c.level;
    // The band settings stay nonzero, so the first call below leaves the frame alone through its
    // own gain argument of 0 and not through empty bands.
    for (auto& b : f.nBandSharp) b[0] = b[1] = 128;
    for (auto& b : f.nBandDetail) b[0] = b[1] = 2;
    Frame a(c.w, c.h, 5);
    const Bytes y = a.Y(), uv = a.UV();
    testing::internal::CaptureStdout();
    ASSERT_TRUE(f.SharpYImage(&a.img, 0, 128));
    EXPECT_EQ(a.Y(), y);
    EXPECT_EQ(a.UV(), uv);
    // The same seed rebuilds the input of the first call, because the pass works in place.
    Frame b(c.w, c.h, 5);
    ASSERT_TRUE(f.SharpYImage(&b.img, 128, 128));
    testing::internal::GetCapturedStdout();
    // The 2 x 2 frame is not required to change.
    if (c.w > 2) {
      EXPECT_NE(b.Y(), y);
    }
    EXPECT_EQ(b.UV(), uv);
  }
}

TEST(SkinSharpen, NoiseStepAndRefusals) {
  CYUV420SharpenFilter f;
  Configure(&f);
  for (auto& b : f.nBandSharp) b[0] = b[1] = 100;
  // One seed gives four equal inputs, so differences between the results come from the noise
  // arguments.
  Frame a(40, 24, 8), b(40, 24, 8), c(40, 24, 8), d(40, 24, 8);
  CGrayImage noise, small;
  ASSERT_TRUE(noise.Create(40, 24));
  ASSERT_TRUE(small.Create(20, 24));
  std::fill(noise.m_pData, noise.m_pData + 40 * 24, (unsigned char)129);
  std::fill(small.m_pData, small.m_pData + 20 * 24, (unsigned char)129);
  testing::internal::CaptureStdout();
  ASSERT_TRUE(f.SharpYImage(&a.img, 128, 128));
  ASSERT_TRUE(f.SharpYImage(&b.img, nullptr, 128, 128, 64));
  ASSERT_TRUE(f.SharpYImage(&c.img, &small, 128, 128, 64));  // other size: skipped
  ASSERT_TRUE(f.SharpYImage(&d.img, &noise, 128, 128, 0));   // odd deviation: +1
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(b.Y(), a.Y());
  EXPECT_EQ(c.Y(), a.Y());
  for (size_t i = 0; i < a.Y().size(); ++i) EXPECT_EQ(d.Y()[i], std::min(255, a.Y()[i] + 1)) << i;
  // A skin level outside 1 .. 5 fails before the frame is touched, after the
  // six level lines.
  f.bSkinToneEnable = true;
  for (int level : {0, 6}) {
    f.nSkinToneLevel = level;
    Frame e(40, 24, 8);
    const Bytes y = e.Y();
    testing::internal::CaptureStdout();
    EXPECT_FALSE(f.SharpYImage(&e.img, 128, 128));
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("Level5 Sharp=[100,100] Detail=[0,0]\n"), std::string::npos) << out;
    EXPECT_EQ(e.Y(), y);
    // The per-call strengths are already set when the level is refused: 100 x 128 / 128 = 100.
    EXPECT_EQ(f.m_nBandSharp[3][1], 100);
  }
}

}  // namespace
