#include "imaging/images/multi_channel_image.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "imaging/images/images.h"
#include "temp_dir.h"

namespace {

// Image of the given shape filled from a list of samples in raster order.
template <class Image, class T>
void Fill(Image* img, int w, int h, int c, const std::vector<T>& samples, int maxLevel) {
  ASSERT_TRUE(img->SetSize(w, h, c));
  ASSERT_EQ(samples.size(), (size_t)w * h * c);
  for (size_t i = 0; i < samples.size(); ++i) img->m_pData[i] = samples[i];
  img->m_nMaxLevel = maxLevel;
}

std::vector<int> Bytes(const CImageDataArray<unsigned char>& img) {
  return std::vector<int>(img.m_pData, img.m_pData + (size_t)img.m_nWidth * img.m_nHeight * img.m_nChannels);
}

std::vector<int> Samples(const CMultiChannelImage& img) {
  return std::vector<int>(img.m_pData, img.m_pData + (size_t)img.m_nWidth * img.m_nHeight * img.m_nChannels);
}

struct BGRDeleter {
  void operator()(CBGRImage* p) const { delete p; }
};
using BGRPtr = std::unique_ptr<CBGRImage, BGRDeleter>;

TEST(MultiChannelCopy, TakesSizeLevelsAndSamplesAndReusesTheBuffer) {
  CMultiChannelImage src, dst;
  Fill(&src, 2, 2, 3, std::vector<short>{1, -2, 3, 4, 5, 6, 7, 8, 9, -10, 11, 12}, 1023);
  src.m_nBlackLevel = 64;
  ASSERT_TRUE(dst.SetSize(8, 8, 4));
  unsigned long long capacity = dst.m_nCapacity;
  short* buffer = dst.m_pData;
  ASSERT_TRUE(dst.Copy(&src));
  EXPECT_EQ(dst.m_nWidth, 2);
  EXPECT_EQ(dst.m_nHeight, 2);
  EXPECT_EQ(dst.m_nChannels, 3);
  EXPECT_EQ(dst.m_nMaxLevel, 1023);
  EXPECT_EQ(dst.m_nBlackLevel, 64);
  EXPECT_EQ(Samples(dst), Samples(src));
  EXPECT_EQ(dst.m_pData, buffer);
  EXPECT_EQ(dst.m_nCapacity, capacity);

  CMultiChannelHDRImage hs, hd;
  Fill(&hs, 3, 1, 2, std::vector<int>{100000, -1, 7, 8, -300000, 9}, 1 << 20);
  hs.m_nBlackLevel = 5;
  ASSERT_TRUE(hd.Copy(&hs));
  EXPECT_EQ(hd.m_nMaxLevel, 1 << 20);
  EXPECT_EQ(hd.m_nBlackLevel, 5);
  EXPECT_EQ(std::vector<int>(hd.m_pData, hd.m_pData + 6), std::vector<int>(hs.m_pData, hs.m_pData + 6));
}

TEST(MultiChannelRender, ScalesClampsAndTreatsZeroDivisorAsZero) {
  CMultiChannelImage img;
  // 3 pixels x 2 channels.
  Fill(&img, 3, 1, 2, std::vector<short>{100, -50, 255, 10, 600, 20}, 255);

  // v = ((s + offset) * 255) / divisor.
  BGRPtr a(img.RenderSingleChannel(0, 510, 10));
  ASSERT_TRUE(a);
  EXPECT_EQ(Bytes(*a), (std::vector<int>{55, 55, 55, 132, 132, 132, 255, 255, 255}));

  BGRPtr zero(img.RenderSingleChannel(0, 0, 10));
  ASSERT_TRUE(zero);
  EXPECT_EQ(Bytes(*zero), std::vector<int>(9, 0));

  // Channel indices outside the image are clamped to the first or last one.
  BGRPtr high(img.RenderSingleChannel(7, 255, 0));
  BGRPtr last(img.RenderSingleChannel(1, 255, 0));
  BGRPtr low(img.RenderSingleChannel(-3, 255, 0));
  BGRPtr first(img.RenderSingleChannel(0, 255, 0));
  ASSERT_TRUE(high && last && low && first);
  EXPECT_EQ(Bytes(*high), Bytes(*last));
  EXPECT_EQ(Bytes(*low), Bytes(*first));
  EXPECT_EQ(Bytes(*last), (std::vector<int>{0, 0, 0, 10, 10, 10, 20, 20, 20}));

  int channels[3] = {1, 0, 5};
  int divisors[3] = {255, 0, 1020};
  int offsets[3] = {60, 0, -4};
  BGRPtr three(img.RenderThreeChannel(channels, divisors, offsets));
  ASSERT_TRUE(three);
  // B from channel 1 + 60, G always 0, R from (clamped) channel 1 - 4 over 4.
  EXPECT_EQ(Bytes(*three), (std::vector<int>{10, 0, 0, 70, 0, 1, 80, 0, 4}));
}

TEST(MultiChannelBGRH2BGR, ByteOutputCarriesTheRemainderThroughTheImage) {
  CMultiChannelImage img;
  CBGRImage out;

  // Maximum level 255: values are only clamped.
  Fill(&img, 2, 1, 4, std::vector<short>{-5, 300, 100, 7, 0, 255, 256, 0}, 255);
  ASSERT_TRUE(img.BGRH2BGR(&out, false));
  EXPECT_EQ(Bytes(out), (std::vector<int>{0, 255, 100, 0, 255, 255}));
  ASSERT_TRUE(img.BGRH2BGR(&out, true));
  EXPECT_EQ(Bytes(out), (std::vector<int>{2, 255, 107, 0, 255, 255}));

  // Full scale 1023 maps to 255.
  Fill(&img, 2, 2, 3, std::vector<short>(12, 1023), 1023);
  ASSERT_TRUE(img.BGRH2BGR(&out, true));
  EXPECT_EQ(Bytes(out), std::vector<int>(12, 255));

  // 2 of 1023 is 510/1023 of a byte: the accumulators start at 511 and carry
  // across the row end, so the bytes alternate 0, 1. The high band of a
  // 3-channel image does not exist, so the flag changes nothing.
  Fill(&img, 2, 2, 3, std::vector<short>(12, 2), 1023);
  ASSERT_TRUE(img.BGRH2BGR(&out, true));
  EXPECT_EQ(Bytes(out), (std::vector<int>{0, 0, 0, 1, 1, 1, 0, 0, 0, 1, 1, 1}));

  // Negative values give 0 without touching the accumulator.
  Fill(&img, 3, 1, 3, std::vector<short>{2, 2, 2, -9, -9, -9, 2, 2, 2}, 1023);
  ASSERT_TRUE(img.BGRH2BGR(&out, false));
  EXPECT_EQ(Bytes(out), (std::vector<int>{0, 0, 0, 0, 0, 0, 1, 1, 1}));

  // A maximum level of 0 gives 0 everywhere.
  Fill(&img, 2, 1, 4, std::vector<short>{5, 6, 7, 8, 500, 600, 700, 800}, 0);
  ASSERT_TRUE(img.BGRH2BGR(&out, true));
  EXPECT_EQ(Bytes(out), std::vector<int>(6, 0));

  // Fewer than three channels cannot be read as colour.
  Fill(&img, 2, 1, 2, std::vector<short>{1, 2, 3, 4}, 255);
  EXPECT_FALSE(img.BGRH2BGR(&out, false));
}

TEST(MultiChannelBGRH2BGR, SixteenBitOutputAddsTheBandAndClamps) {
  CMultiChannelImage img, out;
  Fill(&img, 2, 1, 4, std::vector<short>{100, 900, -50, 200, 10, 20, 30, -15}, 1023);
  out.m_nBlackLevel = 77;
  ASSERT_TRUE(img.BGRH2BGR(&out));
  EXPECT_EQ(out.m_nChannels, 3);
  EXPECT_EQ(out.m_nMaxLevel, 1023);
  EXPECT_EQ(out.m_nBlackLevel, 77);
  EXPECT_EQ(Samples(out), (std::vector<int>{300, 1023, 150, 0, 5, 15}));

  // In place the image becomes its own 3-channel flattening.
  ASSERT_TRUE(img.BGRH2BGR(&img));
  EXPECT_EQ(Samples(img), (std::vector<int>{300, 1023, 150, 0, 5, 15}));

  Fill(&img, 1, 1, 3, std::vector<short>{-4, 2000, 12}, 1023);
  ASSERT_TRUE(img.BGRH2BGR(&out));
  EXPECT_EQ(Samples(out), (std::vector<int>{0, 1023, 12}));
}

TEST(MultiChannelNormalize, RescalesColoursBandAndBlackLevel) {
  CMultiChannelImage img;
  const std::vector<short> pixels{1023, 512, 0, 100, -1023, 40, 0, -30};
  Fill(&img, 2, 1, 4, pixels, 1023);
  img.m_nBlackLevel = 64;
  ASSERT_TRUE(img.Normalize(255, true));
  // c = (1123 -> 1023, 612, 100) and (-1053 -> -1023, 10, -30); half = 512;
  // r = (512 + 255 c) / 1023 truncated toward zero.
  EXPECT_EQ(Samples(img), (std::vector<int>{255, 153, 25, 0, -254, 2, -6, 0}));
  EXPECT_EQ(img.m_nMaxLevel, 255);
  EXPECT_EQ(img.m_nBlackLevel, 16);

  Fill(&img, 2, 1, 4, pixels, 1023);
  img.m_nBlackLevel = 64;
  ASSERT_TRUE(img.Normalize(255, false));
  EXPECT_EQ(Samples(img), (std::vector<int>{255, 128, 0, 100, -254, 10, 0, -30}));

  // Maximum level 0: every colour sample and the black level become 0.
  Fill(&img, 2, 1, 4, pixels, 0);
  img.m_nBlackLevel = 64;
  ASSERT_TRUE(img.Normalize(255, false));
  EXPECT_EQ(Samples(img), (std::vector<int>{0, 0, 0, 100, 0, 0, 0, -30}));
  EXPECT_EQ(img.m_nBlackLevel, 0);

  // Only 4-channel images are taken.
  Fill(&img, 1, 1, 3, std::vector<short>{1, 2, 3}, 1023);
  EXPECT_FALSE(img.Normalize(255, true));
  EXPECT_EQ(Samples(img), (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(img.m_nMaxLevel, 1023);
}

TEST(MultiChannelColour, YUVAndYCbCrConversions) {
  CMultiChannelImage img;
  // Chroma sum 128 B - 85 G - 43 R = -1: the shift floors it to -1, the
  // division truncates it to 0.
  Fill(&img, 1, 1, 4, std::vector<short>{1, 0, 3, 42}, 1023);
  img.BGRH2YUVH();
  EXPECT_EQ(Samples(img), (std::vector<int>{1, -1, 1, 42}));
  Fill(&img, 1, 1, 3, std::vector<short>{1, 0, 3}, 1023);
  img.BGR2YCbCr();
  EXPECT_EQ(Samples(img), (std::vector<int>{1, 512, 513}));

  Fill(&img, 2, 1, 4, std::vector<short>{100, 0, 0, -7, 1000, 100, -100, 9}, 1023);
  img.YUVH2BGRH();
  // B = (256000 + 45400) >> 8 -> clamped; G = (256000 - 8800 + 18300) >> 8;
  // R = (256000 - 35900) >> 8.
  EXPECT_EQ(Samples(img), (std::vector<int>{100, 100, 100, -7, 1023, 1023, 859, 9}));
}

class MultiChannelDump : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(dir_.ok()); }
  std::vector<int> LoadGray(char* path) {
    CGrayImage gray;
    EXPECT_TRUE(gray.LoadBitmapFile(path));
    return Bytes(gray);
  }
  std::vector<int> LoadColour(char* path) {
    CBGRImage bgr;
    EXPECT_TRUE(bgr.LoadBitmapFile(path));
    return Bytes(bgr);
  }
  TempDir dir_;
};

TEST_F(MultiChannelDump, SingleChannelCarriesTheRemainderAcrossRows) {
  CMultiChannelImage img;
  Fill(&img, 3, 2, 1, std::vector<short>(6, 1), 1023);
  char* path = dir_.File("single.bmp");
  ASSERT_TRUE(img.DumpSingleChannel(path, 0, 3, 1, 0));
  EXPECT_EQ(LoadGray(path), (std::vector<int>{0, 0, 1, 0, 0, 1}));

  // Divisor 0 leaves the offset alone; channel 9 is the last channel.
  Fill(&img, 2, 1, 2, std::vector<short>{5, 300, 5, 400}, 1023);
  ASSERT_TRUE(img.DumpSingleChannel(path, 9, 0, 255, 77));
  EXPECT_EQ(LoadGray(path), (std::vector<int>{77, 77}));
  ASSERT_TRUE(img.DumpSingleChannel(path, 9, 400, 1, 128));
  EXPECT_EQ(LoadGray(path), (std::vector<int>{128, 129}));

  CMultiChannelHDRImage hdr;
  Fill(&hdr, 2, 1, 1, std::vector<int>{100000, -100000}, 100000);
  ASSERT_TRUE(hdr.DumpSingleChannel(path, 0, 100000, 255, 0));
  EXPECT_EQ(LoadGray(path), (std::vector<int>{255, 0}));

  EXPECT_FALSE(img.DumpSingleChannel(dir_.File("missing/x.bmp"), 0, 1, 1, 0));
}

TEST_F(MultiChannelDump, BGRHClampsChannelsAndDithersBelowOneStep) {
  CMultiChannelImage img;
  // At maximum level 255 the dither (below 255) never reaches a whole step,
  // so the picture is exact: v = clamp(sample + H).
  Fill(&img, 2, 1, 4, std::vector<short>{10, 20, 30, 5, 250, 100, -50, 10}, 255);
  char* path = dir_.File("bgrh.bmp");
  ASSERT_TRUE(img.DumpBGRHImage(path, -3, 1, 99, 3));
  EXPECT_EQ(LoadColour(path), (std::vector<int>{15, 25, 10, 255, 110, 20}));
  // An out-of-range high-band index adds nothing.
  ASSERT_TRUE(img.DumpBGRHImage(path, 0, 1, 2, 4));
  EXPECT_EQ(LoadColour(path), (std::vector<int>{10, 20, 30, 250, 100, 0}));

  // Maximum level 0 gives 0 bytes.
  img.m_nMaxLevel = 0;
  ASSERT_TRUE(img.DumpBGRHImage(path, 0, 1, 2, 3));
  EXPECT_EQ(LoadColour(path), std::vector<int>(6, 0));

  CMultiChannelHDRImage hdr;
  Fill(&hdr, 1, 2, 4, std::vector<int>{1000, 2000, 3000, 0, 0, 0, 0, 0}, 0);
  ASSERT_TRUE(hdr.DumpBGRHImage(path, 0, 1, 2, 3));
  EXPECT_EQ(LoadColour(path), std::vector<int>(6, 0));
  hdr.m_nMaxLevel = 255;
  ASSERT_TRUE(hdr.DumpBGRHImage(path, 0, 1, 2, -1));
  EXPECT_EQ(LoadColour(path), (std::vector<int>{255, 255, 255, 0, 0, 0}));
}

TEST(MultiChannelHDR, BGRH2BGRNeedsTheBandAndCarriesFromZero) {
  CMultiChannelHDRImage img;
  CBGRImage out;
  Fill(&img, 1, 1, 3, std::vector<int>{1, 2, 3}, 1000);
  ASSERT_TRUE(out.Create(1, 1));
  out.m_pData[0] = 9;
  EXPECT_FALSE(img.BGRH2BGR(&out));
  EXPECT_EQ(out.m_pData[0], 9);

  // 2 of 1000 is 0.51 of a byte; the accumulators start at 0.
  Fill(&img, 2, 2, 4, std::vector<int>{1, 2, 5, 1, 1, 2, 5, 1, 1, 2, 5, 1, 1, 2, 5, 1}, 1000);
  ASSERT_TRUE(img.BGRH2BGR(&out));
  // Per channel v = 2, 3, 6, each sum carried on from the last remainder.
  EXPECT_EQ(Bytes(out), (std::vector<int>{0, 0, 1, 1, 1, 2, 0, 1, 1, 1, 1, 2}));

  // Clamped to the maximum level (full scale) and to 0; maximum level 0
  // gives 0.
  Fill(&img, 1, 1, 4, std::vector<int>{5000, -5000, 1000, 0}, 1000);
  ASSERT_TRUE(img.BGRH2BGR(&out));
  EXPECT_EQ(Bytes(out), (std::vector<int>{255, 0, 255}));
  img.m_nMaxLevel = 0;
  ASSERT_TRUE(img.BGRH2BGR(&out));
  EXPECT_EQ(Bytes(out), (std::vector<int>{0, 0, 0}));
}

TEST(HDRCFAImageCopy, SetsWhiteFromDepthAndClearsBlack) {
  CHDRCFAImage src, dst;
  ASSERT_TRUE(src.SetSize(3, 2, 1));
  for (int i = 0; i < 6; ++i) src.m_pData[i] = i * 1000 - 2000;
  src.m_nBitDepth = 12;
  src.m_nWhiteLevel = 1;
  src.m_nBlackLevel = 256;
  dst.m_nBlackLevel = 9;
  ASSERT_TRUE(dst.Copy(&src));
  EXPECT_EQ(dst.m_nBitDepth, 12);
  EXPECT_EQ(dst.m_nWhiteLevel, 4095);
  EXPECT_EQ(dst.m_nBlackLevel, 0);
  EXPECT_EQ(dst.m_nChannels, 1);
  EXPECT_EQ(std::vector<int>(dst.m_pData, dst.m_pData + 6), std::vector<int>(src.m_pData, src.m_pData + 6));

  // The shift count is taken modulo 32.
  src.m_nBitDepth = 33;
  ASSERT_TRUE(dst.Copy(&src));
  EXPECT_EQ(dst.m_nWhiteLevel, 1);
}

}  // namespace
