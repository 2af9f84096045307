/*
 * Checks the picture helpers the tools share: writing and reading 24-bit BMP files, loading a BMP
 * or raw frame as NV12, converting between RGB and YUV, and parsing a size option. Most tests
 * build their input in memory with the encoder or by hand, and only the frame file test goes
 * through a scratch directory. Decoders are tested by round trip and then by damaged input, where
 * a refusal must also give a reason. The colour tests cover both full range and video range
 * levels.
 */
#include "tools/common/picture_files.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "tests/cfa/temp_dir.h"

namespace {

// The step of 37 is odd, so any 256 consecutive bytes all differ and a swapped row, channel or
// padding byte shows up. The values wrap: byte 7 is 7 x 37 + 11 = 270, stored as 14.
std::vector<uint8_t> Pattern(int w, int h) {
  std::vector<uint8_t> rgb(static_cast<size_t>(w) * h * 3);
  for (size_t i = 0; i < rgb.size(); ++i) rgb[i] = static_cast<uint8_t>(i * 37 + 11);
  return rgb;
}

bool WriteBytes(const std::string& path, const std::vector<uint8_t>& b) { return tools::WriteFile(path, b); }

TEST(BmpReading, RoundTripsWrittenPicturesWithRowPadding) {
  // BMP rows are padded to a multiple of 4 bytes. These widths give rows of 3, 6, 9, 15 and 24
  // bytes, so 1, 2, 3, 1 and 0 bytes of padding, which covers every possible amount.
  for (int w : {1, 2, 3, 5, 8}) {
    const int h = 3;
    const auto rgb = Pattern(w, h);
    std::vector<uint8_t> back;
    int bw = 0, bh = 0;
    std::string why;
    ASSERT_TRUE(tools::DecodeBmp24(tools::EncodeBmp(rgb, w, h), &back, &bw, &bh, &why)) << why;
    EXPECT_EQ(bw, w);
    EXPECT_EQ(bh, h);
    EXPECT_EQ(back, rgb) << "width " << w;
  }
}

TEST(BmpReading, TopDownRowsKeepTheirOrder) {
  const int w = 2, h = 2;
  const auto rgb = Pattern(w, h);
  auto file = tools::EncodeBmp(rgb, w, h);
  // Negative height: the first stored row is the top one.
  tools::Put32(file, 22, static_cast<uint32_t>(-h));
  // Two pixels take 6 bytes, padded to 8.
  const size_t row = 8;
  // The rows are read from the unchanged file and written into the copy, so neither is overwritten
  // before it has been moved. Pixel data starts at byte 54, after the 14-byte and 40-byte headers.
  std::vector<uint8_t> swapped(file);
  std::copy(file.begin() + 54, file.begin() + 54 + row, swapped.begin() + 54 + row);
  std::copy(file.begin() + 54 + row, file.begin() + 54 + 2 * row, swapped.begin() + 54);
  std::vector<uint8_t> back;
  int bw = 0, bh = 0;
  std::string why;
  ASSERT_TRUE(tools::DecodeBmp24(swapped, &back, &bw, &bh, &why)) << why;
  EXPECT_EQ(bh, h);
  EXPECT_EQ(back, rgb);
}

TEST(BmpReading, RefusesWhatItCannotReadWhole) {
  const auto good = tools::EncodeBmp(Pattern(4, 4), 4, 4);
  // Overwrites one 32-bit little-endian header field in a copy, so each case differs from a
  // readable file in one place. The offsets used are 10 for the start of the pixels, 18 for width,
  // 22 for height and 30 for compression.
  auto with = [&](size_t at, uint32_t v) {
    auto b = good;
    tools::Put32(b, at, v);
    return b;
  };
  // Only the low byte of the 16-bit depth field changes; its high byte is already zero for 24
  // bits.
  auto bits = [&](int n) {
    auto b = good;
    b[28] = static_cast<uint8_t>(n);
    return b;
  };
  const struct {
    const char* what;
    std::vector<uint8_t> bytes;
  } cases[] = {
      {"empty", {}},
      {"header only, cut", std::vector<uint8_t>(good.begin(), good.begin() + 40)},
      {"wrong magic", with(0, 0x4d42 ^ 0x0101)},
      {"32-bit pixels", bits(32)},
      {"8-bit pixels", bits(8)},
      {"compressed", with(30, 1)},
      {"rows cut short", std::vector<uint8_t>(good.begin(), good.end() - 1)},
      {"zero width", with(18, 0)},
      {"negative width", with(18, static_cast<uint32_t>(-4))},
      {"zero height", with(22, 0)},
      {"huge size", with(18, 1u << 30)},
      {"pixels beyond the file", with(10, 1u << 31)},
      {"pixels inside the header", with(10, 20)},
  };
  for (const auto& c : cases) {
    std::vector<uint8_t> rgb;
    int w = 0, h = 0;
    std::string why;
    EXPECT_FALSE(tools::DecodeBmp24(c.bytes, &rgb, &w, &h, &why)) << c.what;
    EXPECT_FALSE(why.empty()) << c.what;
  }
}

TEST(FrameFiles, ReadsBmpAndRawFramesAndRefusesMismatches) {
  TempDir dir;
  ASSERT_TRUE(dir.ok());
  const std::string bmp = dir.File("frame.bmp"), odd = dir.File("odd.bmp"), raw = dir.File("frame.yuv");
  ASSERT_TRUE(WriteBytes(bmp, tools::EncodeBmp(Pattern(6, 4), 6, 4)));
  ASSERT_TRUE(WriteBytes(odd, tools::EncodeBmp(Pattern(5, 4), 5, 4)));
  // 24 luma bytes and 12 chroma bytes make 36. The refused sizes below need 48 bytes for 8 x 4 and
  // 24 for 4 x 4, so a raw file must match its size exactly.
  std::vector<uint8_t> nv12(6 * 4 * 3 / 2);
  for (size_t i = 0; i < nv12.size(); ++i) nv12[i] = static_cast<uint8_t>(i);
  ASSERT_TRUE(WriteBytes(raw, nv12));

  tools::Nv12Frame f;
  std::string why;
  ASSERT_TRUE(tools::ReadFrameFile(bmp, 0, 0, &f, &why)) << why;
  EXPECT_EQ(f.width, 6);
  EXPECT_EQ(f.height, 4);
  EXPECT_EQ(f.bytes.size(), nv12.size());
  ASSERT_TRUE(tools::ReadFrameFile(raw, 6, 4, &f, &why)) << why;
  EXPECT_EQ(f.bytes, nv12);

  const struct {
    const char* what;
    std::string path;
    int w, h;
  } bad[] = {
      {"odd BMP", odd, 0, 0},
      {"raw without size", raw, 0, 0},
      {"raw, odd size", raw, 5, 4},
      {"raw, too few bytes for the size", raw, 8, 4},
      {"raw, more bytes than the size", raw, 4, 4},
      {"missing file", dir.File("missing.yuv"), 6, 4},
      {"a directory", dir.NotRegularFiles()[0], 6, 4},
  };
  for (const auto& c : bad) {
    // A reason left from the previous case would otherwise satisfy the check below.
    why.clear();
    EXPECT_FALSE(tools::ReadFrameFile(c.path, c.w, c.h, &f, &why)) << c.what;
    EXPECT_FALSE(why.empty()) << c.what;
  }
}

TEST(ColourConversion, FullRangeRoundTripStaysWithinRounding) {
  // Smooth colours (chroma alike within each 2 x 2 block) come back within
  // a couple of levels; grey comes back exactly.
  const int w = 16, h = 8;
  std::vector<uint8_t> rgb(static_cast<size_t>(w) * h * 3);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      uint8_t* p = &rgb[(static_cast<size_t>(y) * w + x) * 3];
      // Halving x and y in integers gives each 2 x 2 block one colour, so sharing its chroma loses
      // nothing. The channels stay between 30 and 200, so nothing clips either.
      p[0] = static_cast<uint8_t>(30 + 12 * (x / 2));
      p[1] = static_cast<uint8_t>(200 - 20 * (y / 2));
      p[2] = static_cast<uint8_t>(90 + 5 * (x / 2) + 9 * (y / 2));
    }
  const tools::Nv12Frame f = tools::RgbToNv12(rgb, w, h);
  const auto back = tools::SemiPlanarToRgb(f.y(), w, f.uv(), w, w, h, false, true);
  for (size_t i = 0; i < rgb.size(); ++i) EXPECT_LE(std::abs(int(back[i]) - int(rgb[i])), 2) << i;

  std::vector<uint8_t> grey(static_cast<size_t>(w) * h * 3);
  // Dividing by 3 gives a pixel's channels the same value. The 128 pixels run through 0, 4, ...
  // 252 twice.
  for (size_t i = 0; i < grey.size(); ++i) grey[i] = static_cast<uint8_t>((i / 3) * 4);
  const tools::Nv12Frame g = tools::RgbToNv12(grey, w, h);
  EXPECT_EQ(tools::SemiPlanarToRgb(g.y(), w, g.uv(), w, w, h, false, true), grey);
}

TEST(ColourConversion, LimitedRangeMapsVideoLevelsToTheFullScale) {
  // Chroma 128 is neutral, so black and white depend on luma alone.
  const uint8_t y[2] = {16, 235}, uv[2] = {128, 128};
  const auto rgb = tools::SemiPlanarToRgb(y, 2, uv, 2, 2, 1);
  EXPECT_EQ(rgb, (std::vector<uint8_t>{0, 0, 0, 255, 255, 255}));
}

TEST(ColourConversion, VideoRangeStretchesToFullRange) {
  // Y' = (Y - 16) x 255 / 219 and C' = 128 + (C - 128) x 255 / 224, rounded
  // and clipped: 126 -> 128.08, chroma 16 -> 0.5 rounds up to 1.
  tools::Nv12Frame f;
  f.width = 4;
  f.height = 2;
  // Levels outside the video range clip: luma 0 stays 0, and chroma 240 becomes 255.5 and ends at
  // 255. Inside it, luma 200 becomes 214.2, stored as 214.
  f.bytes = {0, 16, 126, 235, 255, 17, 100, 200, /* chroma */ 16, 128, 240, 0};
  tools::VideoToFullRange(&f);
  EXPECT_EQ(f.bytes, (std::vector<uint8_t>{0, 0, 128, 255, 255, 1, 98, 214, 1, 128, 255, 0}));
}

TEST(SizeOption, ParsesWidthByHeight) {
  int w = 0, h = 0;
  EXPECT_TRUE(tools::ParseSize("1920x1080", &w, &h));
  EXPECT_EQ(w, 1920);
  EXPECT_EQ(h, 1080);
  // Both numbers must be positive and the whole string must be used, so even a trailing space is
  // refused.
  for (const char* bad : {"", "1920", "1920x", "x1080", "0x10", "10x-2", "10x10x", "10x10 "})
    EXPECT_FALSE(tools::ParseSize(bad, &w, &h)) << bad;
}

}  // namespace
