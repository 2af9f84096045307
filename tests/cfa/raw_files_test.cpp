#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "imaging/images/cfa_image.h"
#include "cfa_test_util.h"
#include "temp_dir.h"

namespace {

using Bytes = std::vector<unsigned char>;

void Put16(Bytes* b, size_t at, unsigned v) {
  (*b)[at] = (unsigned char)v;
  (*b)[at + 1] = (unsigned char)(v >> 8);
}

class RawFiles : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(dir_.ok()); }
  // Writes bytes to a fresh file and returns its path.
  char* FileWith(const Bytes& bytes) {
    char* path = dir_.File("f" + std::to_string(count_++));
    EXPECT_TRUE(WriteBytes(path, bytes));
    return path;
  }
  // Loads a 16-bit file and returns what was printed.
  std::string Load16(CCFAImage* img, const Bytes& bytes, int w, int h, int bits, bool msb, bool le,
                     int format, bool expect) {
    char* path = FileWith(bytes);
    testing::internal::CaptureStdout();
    bool ok = img->LoadFrom16BitRAWFile(path, w, h, bits, msb, le, format);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(ok, expect) << "format " << format;
    return out;
  }
  // A frame for the OVT round trips: samples below the white level except one
  // at it (so the saturation check keeps the level).
  void MakeFrame(CCFAImage* img) {
    std::vector<int> s(5 * 3);
    for (size_t i = 0; i < s.size(); ++i) s[i] = (int)(i * 61);
    s[7] = 1023;
    FillCFA(img, 5, 3, s);
    img->m_nBitDepth = 10;
    img->m_nWhiteLevel = 1023;
    img->m_nBlackLevel = 64;
    img->m_nPattern = 17;
    img->m_nColors = 4;
    for (int i = 0; i < 3; ++i) img->m_nWBGain[i] = 1000 + i;
    for (int i = 0; i < 9; ++i) img->m_nCamMatrix[i] = i - 4;
    img->m_fISO = 1600.0f;
    img->m_fShutter = 0.125f;
    img->m_fAperture = 2.2f;
    img->m_fFocalLength = 3.9f;
    std::strcpy(img->m_szMake, "Maker");
    std::strcpy(img->m_szModel, "Model X");
  }
  TempDir dir_;
  int count_ = 0;
};

TEST_F(RawFiles, OVTLayoutAndRoundTrip) {
  CCFAImage img;
  MakeFrame(&img);
  char* path = dir_.File("frame.ovt");
  ASSERT_TRUE(img.SaveToOVTRAWFile(path));
  Bytes b = ReadBytes(path);
  ASSERT_EQ(b.size(), 210u + 2 * 15);
  EXPECT_EQ(b[0], 0x0A);
  EXPECT_EQ(b[1], 10);
  EXPECT_EQ(b[2] | b[3] << 8, 5);
  EXPECT_EQ(b[4] | b[5] << 8, 3);
  EXPECT_EQ(b[6] | b[7] << 8, 17);
  EXPECT_EQ(b[8] | b[9] << 8, 4);
  EXPECT_EQ(b[10] | b[11] << 8, 64);
  EXPECT_EQ(b[14] | b[15] << 8, 1023);
  EXPECT_EQ(b[18] | b[19] << 8, 1000);
  EXPECT_EQ(b[66 + 2] | b[67 + 2] << 8, 61);  // sample 1
  EXPECT_STREQ(reinterpret_cast<const char*>(&b[74 + 30]), "Maker");
  EXPECT_STREQ(reinterpret_cast<const char*>(&b[138 + 30]), "Model X");

  CCFAImage back;
  back.SetupPattern(0);
  testing::internal::CaptureStdout();
  ASSERT_TRUE(back.LoadFromOVTRAWFile(path));
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(Samples(back), Samples(img));
  EXPECT_EQ(back.m_nWidth, 5);
  EXPECT_EQ(back.m_nHeight, 3);
  EXPECT_EQ(back.m_nBitDepth, 10);
  EXPECT_EQ(back.m_nWhiteLevel, 1023);
  EXPECT_EQ(back.m_nBlackLevel, 64);
  EXPECT_EQ(back.m_nPattern, 17);
  EXPECT_EQ(back.m_nColors, 4);
  EXPECT_EQ(std::memcmp(back.m_nWBGain, img.m_nWBGain, sizeof(img.m_nWBGain)), 0);
  EXPECT_EQ(std::memcmp(back.m_nCamMatrix, img.m_nCamMatrix, sizeof(img.m_nCamMatrix)), 0);
  EXPECT_EQ(back.m_fISO, 1600.0f);
  EXPECT_EQ(back.m_fShutter, 0.125f);
  EXPECT_EQ(back.m_fAperture, 2.2f);
  EXPECT_EQ(back.m_fFocalLength, 3.9f);
  EXPECT_STREQ(back.m_szMake, "Maker");
  EXPECT_STREQ(back.m_szModel, "Model X");
  // The reader leaves the pattern tables alone.
  EXPECT_EQ(back.m_nPatternPeriod, 2);
}

TEST_F(RawFiles, OVTRefusesBadAndShortFiles) {
  CCFAImage img;
  MakeFrame(&img);
  char* good = dir_.File("good.ovt");
  ASSERT_TRUE(img.SaveToOVTRAWFile(good));
  const Bytes file = ReadBytes(good);

  struct Case {
    const char* what;
    Bytes bytes;
  };
  std::vector<Case> cases;
  Bytes b = file;
  b[0] = 0x0B;
  cases.push_back({"marker", b});
  for (int depth : {0, 17, 255}) {
    b = file;
    b[1] = (unsigned char)depth;
    cases.push_back({"depth", b});
  }
  cases.push_back({"no last byte", Bytes(file.begin(), file.end() - 1)});
  cases.push_back({"half the samples", Bytes(file.begin(), file.begin() + 66 + 15)});
  cases.push_back({"header only", Bytes(file.begin(), file.begin() + 40)});
  cases.push_back({"empty", Bytes()});
  // A huge frame declared in a small file is refused before anything is
  // allocated.
  b = file;
  Put16(&b, 2, 0xffff);
  Put16(&b, 4, 0xffff);
  cases.push_back({"65535 x 65535", b});
  b = file;
  Put16(&b, 2, 4000);
  Put16(&b, 4, 3000);
  cases.push_back({"4000 x 3000", b});

  for (const Case& c : cases) {
    CCFAImage target;
    FillCFA(&target, 2, 1, {7, 8});
    target.m_nBitDepth = 12;
    EXPECT_FALSE(target.LoadFromOVTRAWFile(FileWith(c.bytes))) << c.what;
    EXPECT_EQ(target.m_nBitDepth, 12) << c.what;
    EXPECT_EQ(Samples(target), (std::vector<int>{7, 8})) << c.what;
  }
  EXPECT_FALSE(img.LoadFromOVTRAWFile(dir_.File("missing.ovt")));
}

TEST_F(RawFiles, OVTWriterReportsWhatItCannotStore) {
  CCFAImage img;
  MakeFrame(&img);
  EXPECT_FALSE(img.SaveToOVTRAWFile(dir_.File("no/dir.ovt")));
  // A full device takes the open but not the data.
  EXPECT_FALSE(img.SaveToOVTRAWFile(const_cast<char*>("/dev/full")));
  // A width the 16-bit header field cannot hold.
  CCFAImage wide;
  FillCFA(&wide, 65536, 1, std::vector<int>(65536, 1));
  wide.m_nBitDepth = 10;
  EXPECT_FALSE(wide.SaveToOVTRAWFile(dir_.File("wide.ovt")));
}

TEST(SaturationCheck, LowersTheWhiteLevelWhereTheSensorSaturates) {
  struct Case {
    int a, b, c, d;  // counts at 1000, 999, 998, 997
    int white;       // level after the check
    const char* out;
  };
  const Case cases[] = {
      {300, 10, 5, 0, 1000,
       "Check Saturate Level: max=1000, nMaxS=1023\nPixel Number: 0\t5\t10\t300\n"
       "Adjust Saturation Level=1000\n"},
      {100, 200, 50, 0, 1023, "Check Saturate Level: max=1000, nMaxS=1023\nPixel Number: 0\t50\t200\t100\n"},
      {150, 140, 120, 100, 999,
       "Check Saturate Level: max=1000, nMaxS=1023\nPixel Number: 100\t120\t140\t150\n"
       "Adjust Saturation Level=999\n"},
      {200, 56, 0, 0, 1023, "Check Saturate Level: max=1000, nMaxS=1023\nPixel Number: 0\t0\t56\t200\n"},
      // b + |c - b| >= a and b <= a, but a + b <= c + |d - c|: kept.
      {200, 100, 200, 100, 1023,
       "Check Saturate Level: max=1000, nMaxS=1023\nPixel Number: 100\t200\t100\t200\n"},
  };
  for (const Case& c : cases) {
    std::vector<int> s;
    s.insert(s.end(), c.a, 1000);
    s.insert(s.end(), c.b, 999);
    s.insert(s.end(), c.c, 998);
    s.insert(s.end(), c.d, 997);
    s.insert(s.end(), 50, 12);
    CCFAImage img;
    FillCFA(&img, (int)s.size(), 1, s);
    img.m_nWhiteLevel = 1023;
    testing::internal::CaptureStdout();
    img.CheckSaturateLevel();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.out) << c.a << "," << c.b;
    EXPECT_EQ(img.m_nWhiteLevel, c.white) << c.a << "," << c.b;
  }

  // Samples above the level count as the level: nothing to adjust, silent.
  CCFAImage img;
  FillCFA(&img, 3, 1, {2000, 5, 6});
  img.m_nWhiteLevel = 1023;
  testing::internal::CaptureStdout();
  img.CheckSaturateLevel();
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(img.m_nWhiteLevel, 1023);

  CCFAImage empty;
  empty.m_nWhiteLevel = 4095;
  testing::internal::CaptureStdout();
  empty.CheckSaturateLevel();
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "Check Saturate Level: max=0, nMaxS=4095\nPixel Number: 0\t0\t0\t0\n");
}

TEST_F(RawFiles, OVTLoadRunsTheSaturationCheck) {
  CCFAImage img;
  std::vector<int> s(400, 100);
  for (int i = 0; i < 300; ++i) s[i] = 1000;
  FillCFA(&img, 20, 20, s);
  img.m_nBitDepth = 10;
  img.m_nWhiteLevel = 1023;
  char* path = dir_.File("sat.ovt");
  ASSERT_TRUE(img.SaveToOVTRAWFile(path));
  CCFAImage back;
  testing::internal::CaptureStdout();
  ASSERT_TRUE(back.LoadFromOVTRAWFile(path));
  EXPECT_NE(testing::internal::GetCapturedStdout().find("Adjust Saturation Level=1000\n"), std::string::npos);
  EXPECT_EQ(back.m_nWhiteLevel, 1000);
}

TEST_F(RawFiles, EightBitFiles) {
  CCFAImage img;
  ASSERT_TRUE(img.LoadFrom8BitRAWFile(FileWith({0, 255, 1, 128, 16, 7}), 3, 2));
  EXPECT_EQ(Samples(img), (std::vector<int>{15, 4095, 31, 2063, 271, 127}));
  EXPECT_EQ(img.m_nBitDepth, 12);
  EXPECT_EQ(img.m_nWhiteLevel, 4095);
  EXPECT_EQ(img.m_nBlackLevel, 64);

  // 12-bit samples are written as their top 8 bits and read back widened.
  char* path = dir_.File("eight.raw");
  ASSERT_TRUE(img.SaveTo8BitRAWFile(path));
  EXPECT_EQ(ReadBytes(path), (Bytes{0, 255, 1, 128, 16, 7}));
  // At 8 bits or less the low byte is written.
  CCFAImage low;
  FillCFA(&low, 2, 1, {0x1ff, 0x80});
  low.m_nBitDepth = 8;
  ASSERT_TRUE(low.SaveTo8BitRAWFile(path));
  EXPECT_EQ(ReadBytes(path), (Bytes{0xff, 0x80}));
  EXPECT_FALSE(low.SaveTo8BitRAWFile(const_cast<char*>("/dev/full")));

  // A file shorter than the frame and impossible sizes are refused; the image
  // keeps what it had.
  EXPECT_FALSE(img.LoadFrom8BitRAWFile(FileWith({1, 2, 3, 4, 5}), 3, 2));
  EXPECT_FALSE(img.LoadFrom8BitRAWFile(FileWith({1}), -1, 1));
  EXPECT_FALSE(img.LoadFrom8BitRAWFile(FileWith({1}), 1 << 20, 1 << 20));
  EXPECT_FALSE(img.LoadFrom8BitRAWFile(dir_.File("missing.raw"), 1, 1));
  EXPECT_EQ(Samples(img), (std::vector<int>{15, 4095, 31, 2063, 271, 127}));
}

TEST_F(RawFiles, SixteenBitPlainWords) {
  CCFAImage img;
  // MSB-aligned big-endian 10-bit: FF C0 is 1023.
  EXPECT_EQ(Load16(&img, {0xFF, 0xC0, 0x00, 0x40}, 2, 1, 10, true, false, 0, true), "");
  EXPECT_EQ(Samples(img), (std::vector<int>{1023, 1}));
  EXPECT_EQ(img.m_nBitDepth, 10);
  EXPECT_EQ(img.m_nWhiteLevel, 1023);
  EXPECT_EQ(img.m_nBlackLevel, 16);

  // LSB-aligned little-endian words above the level are reported and masked.
  EXPECT_EQ(Load16(&img, {0x01, 0x04, 0xFF, 0x03, 0x00, 0x08, 0x05, 0x00}, 2, 2, 10, false, true, 0, true),
            "Pos [0,0] Pixel 1025>1023\nPos [0,1] Pixel 2048>1023\n");
  EXPECT_EQ(Samples(img), (std::vector<int>{1, 1023, 0, 5}));

  // Fewer words than the frame.
  std::string out = Load16(&img, {1, 0, 2, 0, 3}, 3, 1, 10, false, true, 0, false);
  EXPECT_EQ(out.rfind("Read RAW16 File from ", 0), 0u);
  EXPECT_EQ(out.substr(out.size() - 10), " Error!!!\n");
  // Depths a 16-bit word cannot carry.
  for (int bits : {0, 17, -4}) Load16(&img, {1, 0}, 1, 1, bits, true, true, 0, false);
  EXPECT_EQ(Samples(img), (std::vector<int>{1, 1023, 0, 5}));
}

TEST_F(RawFiles, SixteenBitWriterAndRoundTrips) {
  CCFAImage img;
  FillCFA(&img, 3, 1, {1023, 1, 0x2AB});
  img.m_nBitDepth = 10;
  char* path = dir_.File("w16.raw");

  struct Case {
    int outBits;
    bool msb, le;
    Bytes expect;
  };
  const Case cases[] = {
      {16, false, true, {0xC0, 0xFF, 0x40, 0x00, 0xC0, 0xAA}},  // << 6
      {8, false, true, {0xFF, 0x00, 0x00, 0x00, 0xAA, 0x00}},   // >> 2
      {10, false, false, {0x03, 0xFF, 0x00, 0x01, 0x02, 0xAB}},
      {3, true, false, {0xFF, 0xC0, 0x00, 0x40, 0xAA, 0xC0}},  // outBits unused
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(img.SaveTo16BitRAWFile(path, c.outBits, c.msb, c.le));
    EXPECT_EQ(ReadBytes(path), c.expect) << c.outBits;
  }

  // What the writer stores with matching flags, the reader takes back.
  for (bool msb : {false, true})
    for (bool le : {false, true}) {
      ASSERT_TRUE(img.SaveTo16BitRAWFile(path, 10, msb, le));
      CCFAImage back;
      ASSERT_TRUE(back.LoadFrom16BitRAWFile(path, 3, 1, 10, msb, le, 0));
      EXPECT_EQ(Samples(back), Samples(img)) << msb << le;
    }

  EXPECT_FALSE(img.SaveTo16BitRAWFile(const_cast<char*>("/dev/full"), 10, true, true));
  EXPECT_FALSE(img.SaveTo16BitRAWFile(path, 0, false, true));
  img.m_nBitDepth = 20;
  EXPECT_FALSE(img.SaveTo16BitRAWFile(path, 10, true, true));
}

TEST_F(RawFiles, PackedTenBitLayouts) {
  CCFAImage img;
  // High bits first.
  EXPECT_EQ(Load16(&img, {0x12, 0x34, 0x56, 0x78, 0xE4}, 2, 2, 16, true, false, 1, true), "");
  EXPECT_EQ(Samples(img), (std::vector<int>{0x4B, 0xD2, 0x159, 0x1E0}));
  EXPECT_EQ(img.m_nBitDepth, 10);
  EXPECT_EQ(img.m_nWhiteLevel, 1023);
  EXPECT_EQ(img.m_nBlackLevel, 16);
  // Five samples take two groups; the samples past the frame are dropped.
  Load16(&img, {0x12, 0x34, 0x56, 0x78, 0xE4, 0xFF, 0, 0, 0, 0xC0}, 5, 1, 0, false, false, 1, true);
  EXPECT_EQ(Samples(img), (std::vector<int>{0x4B, 0xD2, 0x159, 0x1E0, 1023}));
  std::string out = Load16(&img, {0x12, 0x34, 0x56, 0x78, 0xE4, 0xFF}, 5, 1, 0, false, false, 1, false);
  EXPECT_NE(out.find(" Error!!!\n"), std::string::npos);

  // Low bits first.
  EXPECT_EQ(Load16(&img, {0x12, 0x34, 0x56, 0x78, 0x9A}, 4, 1, 0, false, false, 3, true), "");
  EXPECT_EQ(Samples(img), (std::vector<int>{0x012, 0x18D, 0x385, 0x269}));
  // Samples after the last whole group are not in the stream: cleared.
  Load16(&img, {0x12, 0x34, 0x56, 0x78, 0x9A, 0xFF}, 3, 2, 0, false, false, 3, true);
  EXPECT_EQ(Samples(img), (std::vector<int>{0x012, 0x18D, 0x385, 0x269, 0, 0}));
  out = Load16(&img, {0x12, 0x34, 0x56, 0x78}, 4, 1, 0, false, false, 3, false);
  EXPECT_NE(out.find(" Error!!!\n"), std::string::npos);
}

TEST_F(RawFiles, PackedRowsWithStride) {
  CCFAImage img;
  // Width 8: stride 8 * (40 / 32) + 8 = 16 bytes, two groups used per row.
  Bytes b(32, 0xEE);
  const unsigned char g0[5] = {0x12, 0x34, 0x56, 0x78, 0xE4};
  const unsigned char g1[5] = {0xFF, 0x00, 0x80, 0x01, 0x1B};
  for (int row = 0; row < 2; ++row) {
    std::memcpy(&b[row * 16], row ? g1 : g0, 5);
    std::memcpy(&b[row * 16 + 5], row ? g0 : g1, 5);
  }
  EXPECT_EQ(Load16(&img, b, 8, 2, 0, false, false, 2, true), "Width=8 Stride=16\n");
  const std::vector<int> a{0x4B, 0xD2, 0x159, 0x1E0}, c{0x3FC, 0x001, 0x202, 0x007};
  std::vector<int> expect;
  for (const auto* v : {&a, &c, &c, &a}) expect.insert(expect.end(), v->begin(), v->end());
  EXPECT_EQ(Samples(img), expect);

  // Width 4000 uses a stride of 5008; one byte short fails silently after
  // the size line.
  EXPECT_EQ(Load16(&img, Bytes(5008 * 2 - 1, 0), 4000, 2, 0, false, false, 2, false),
            "Width=4000 Stride=5008\n");

  // Width 6: stride 8; the partial last group keeps the high bytes that lie
  // in the stride, and every row starts at its own place.
  Bytes odd{0x12, 0x34, 0x56, 0x78, 0xE4, 0x40, 0x41, 0x99,  //
            0xFF, 0x00, 0x80, 0x01, 0x1B, 0x01, 0x02, 0x99};
  Load16(&img, odd, 6, 2, 0, false, false, 2, true);
  EXPECT_EQ(Samples(img), (std::vector<int>{0x4B, 0xD2, 0x159, 0x1E0, 0x100, 0x104,  //
                                            0x3FC, 0x001, 0x202, 0x007, 0x004, 0x008}));
}

TEST_F(RawFiles, UnknownFormatAndHostileSizes) {
  CCFAImage img;
  FillCFA(&img, 2, 1, {7, 8});
  img.m_nBitDepth = 12;
  for (int format : {7, 4, -1}) {
    EXPECT_EQ(Load16(&img, {1, 2, 3, 4, 5}, 2, 1, 10, true, true, format, false),
              "Unknonw MIPI Format=" + std::to_string(format) + "!!!\n");
  }
  for (int format = 0; format <= 3; ++format) {
    // Negative sizes, and frames beyond what an image can index or what the
    // file holds, are refused before anything is allocated.
    Load16(&img, {1, 2, 3, 4, 5}, -2, 1, 10, true, true, format, false);
    Load16(&img, {1, 2, 3, 4, 5}, 1 << 20, 1 << 20, 10, true, true, format, false);
    Load16(&img, {1, 2, 3, 4, 5}, 30000, 30000, 10, true, true, format, false);
  }
  EXPECT_EQ(Samples(img), (std::vector<int>{7, 8}));
  EXPECT_EQ(img.m_nBitDepth, 12);

  CCFAImage fresh;
  EXPECT_FALSE(fresh.LoadFrom16BitRAWFile(dir_.File("missing"), 1, 1, 10, true, true, 1));
}

// A directory or FIFO given as a raw file: a directory's length would pass
// the size checks (the readers would size a 40000 x 40000 frame before the
// first read fails). Every reader refuses both before touching the image.
TEST_F(RawFiles, ReadersTakeRegularFilesOnly) {
  struct Reader {
    const char* what;
    std::function<bool(CCFAImage*, char*)> load;
  };
  const Reader readers[] = {
      {"OVT", [](CCFAImage* i, char* p) { return i->LoadFromOVTRAWFile(p); }},
      {"8-bit", [](CCFAImage* i, char* p) { return i->LoadFrom8BitRAWFile(p, 40000, 40000); }},
      {"16-bit plain",
       [](CCFAImage* i, char* p) { return i->LoadFrom16BitRAWFile(p, 40000, 40000, 10, true, true, 0); }},
      {"16-bit packed",
       [](CCFAImage* i, char* p) { return i->LoadFrom16BitRAWFile(p, 40000, 40000, 10, true, true, 1); }},
      {"16-bit packed rows",
       [](CCFAImage* i, char* p) { return i->LoadFrom16BitRAWFile(p, 4000, 3000, 10, true, true, 2); }},
      {"16-bit low first",
       [](CCFAImage* i, char* p) { return i->LoadFrom16BitRAWFile(p, 40000, 40000, 10, true, true, 3); }},
  };
  for (char* path : dir_.NotRegularFiles()) {
    for (const Reader& r : readers) {
      SCOPED_TRACE(std::string(r.what) + " " + path);
      CCFAImage img;
      FillCFA(&img, 2, 1, {7, 8});
      img.m_nBitDepth = 12;
      img.m_nWhiteLevel = 4000;
      testing::internal::CaptureStdout();
      EXPECT_FALSE(r.load(&img, path));
      testing::internal::GetCapturedStdout();
      EXPECT_EQ(Samples(img), (std::vector<int>{7, 8}));
      EXPECT_EQ(img.m_nBitDepth, 12);
      EXPECT_EQ(img.m_nWhiteLevel, 4000);
    }
  }
}

// Every writer reports a write that fails only when the buffered bytes are
// flushed (a small frame to /dev/full), and leaves no temporary file behind.
TEST_F(RawFiles, WritersReportWritesThatFailAtTheFlush) {
  CCFAImage img;
  MakeFrame(&img);
  struct Writer {
    const char* what;
    std::function<bool(char*)> save;
  };
  const Writer writers[] = {
      {"OVT", [&](char* p) { return img.SaveToOVTRAWFile(p); }},
      {"8-bit", [&](char* p) { return img.SaveTo8BitRAWFile(p); }},
      {"16-bit", [&](char* p) { return img.SaveTo16BitRAWFile(p, 16, false, true); }},
      {"16-bit MSB-aligned big-endian", [&](char* p) { return img.SaveTo16BitRAWFile(p, 10, true, false); }},
  };
  char* kept = dir_.File("kept.raw");
  for (const Writer& w : writers) {
    SCOPED_TRACE(w.what);
    char full[] = "/dev/full";
    EXPECT_FALSE(w.save(full));
    ASSERT_TRUE(w.save(kept));
    EXPECT_EQ(dir_.Entries(), (std::vector<std::string>{"kept.raw"}));
  }
}

}  // namespace
