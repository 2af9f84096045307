/*
 * Writes colour, gray and 4:2:0 pictures as BMP files and checks the raw bytes, the pictures read
 * back and the handling of failures. The tests build an image in memory, save it under a path from
 * the fixture or a temporary directory, then either inspect the bytes or load the file into
 * another image. Damaged files are made by patching the bytes of one good 3 x 2 file. A refused
 * load must leave the target image unchanged, and a failed save must be reported by its return
 * value.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "imaging/images/images.h"
#include "tests/cfa/temp_dir.h"

namespace {

class BmpTest : public ::testing::Test {
 protected:
  // The process id keeps test processes that run side by side from overwriting each other's files.
  std::string Path(const char* name) {
    return testing::TempDir() + "bmp_" + std::to_string(getpid()) + "_" + name;
  }
  void TearDown() override {
    for (const std::string& p : made_) std::remove(p.c_str());
  }
  // The path is noted before the file exists, so TearDown also cleans up after a test that stops
  // early. A name may be noted several times, since the result of remove is ignored.
  std::string Made(const char* name) {
    made_.push_back(Path(name));
    return made_.back();
  }
  // A file that cannot be opened gives an empty vector, so callers check the size before they
  // index into it.
  static std::vector<unsigned char> ReadAll(const std::string& p) {
    std::ifstream f(p, std::ios::binary);
    return std::vector<unsigned char>(std::istreambuf_iterator<char>(f), {});
  }
  static void WriteAll(const std::string& p, const std::vector<unsigned char>& d) {
    std::ofstream f(p, std::ios::binary);
    f.write(reinterpret_cast<const char*>(d.data()), (std::streamsize)d.size());
  }
  // Reads little-endian whatever the host's byte order. The top byte is widened to unsigned first,
  // because shifting a value of 128 or more by 24 would not fit an int.
  static uint32_t U32(const std::vector<unsigned char>& d, size_t o) {
    return d[o] | (d[o + 1] << 8) | (d[o + 2] << 16) | ((uint32_t)d[o + 3] << 24);
  }
  static void Put32(std::vector<unsigned char>& d, size_t o, uint32_t v) {
    for (int i = 0; i < 4; ++i) d[o + i] = (unsigned char)(v >> (8 * i));
  }
  // The factor 11 is odd, so the byte pattern repeats only after 256 bytes and swapped rows or
  // channels show up in a compare. A failed ASSERT leaves just this helper, not the calling test.
  static void Fill(CBGRImage& im, int w, int h) {
    ASSERT_TRUE(im.Create(w, h));
    for (int i = 0; i < w * h * 3; ++i) im.m_pData[i] = (unsigned char)(i * 11 + 3);
  }
  // A 3 x 2 picture as written by the colour writer.
  std::vector<unsigned char> SmallFile() {
    CBGRImage im;
    Fill(im, 3, 2);
    std::string p = Made("small.bmp");
    EXPECT_TRUE(im.SaveBitmapFile(&p[0], true));
    return ReadAll(p);
  }

  std::vector<std::string> made_;
};

TEST_F(BmpTest, HeadersAndRowPadding) {
  CBGRImage im;
  Fill(im, 3, 2);
  std::string p = Made("a.bmp");
  ASSERT_TRUE(im.SaveBitmapFile(&p[0], true));
  const std::vector<unsigned char> d = ReadAll(p);
  // Rows are padded to a multiple of four bytes: 3 pixels take 9 bytes, stored as 12, and 54
  // header bytes + 2 * 12 = 78.
  ASSERT_EQ(d.size(), 78u);
  EXPECT_EQ(d[0], 'B');
  EXPECT_EQ(d[1], 'M');
  // The fields are read as 32-bit words, so the one at offset 26 joins two 16-bit fields: 1 plane
  // in the low half and 24 bits per pixel in the high half.
  const struct {
    size_t offset;
    uint32_t value;
  } fields[] = {{2, 78}, {6, 0}, {10, 54}, {14, 40}, {18, 3}, {22, 2}, {26, 1 | (24 << 16)},
                {30, 0}, {34, 0}, {38, 75}, {42, 75}, {46, 0}, {50, 0}};
  for (const auto& f : fields) EXPECT_EQ(U32(d, f.offset), f.value) << "offset " << f.offset;
  // Upright: the file's first row is the picture's last; 3 padding zeros.
  EXPECT_EQ(0, memcmp(&d[54], im.m_pData + 9, 9));
  EXPECT_EQ(0, memcmp(&d[66], im.m_pData, 9));
  for (size_t i : {63, 64, 65, 75, 76, 77}) EXPECT_EQ(d[i], 0) << i;

  // Four pixels fill 12 bytes, already a multiple of four, so no padding may be added.
  CBGRImage four;
  Fill(four, 4, 1);
  std::string q = Made("b.bmp");
  ASSERT_TRUE(four.SaveBitmapFile(&q[0], false));
  EXPECT_EQ(ReadAll(q).size(), 54u + 12u);
}

TEST_F(BmpTest, RoundTrips) {
  CBGRImage im;
  Fill(im, 5, 3);
  std::string up = Made("up.bmp"), down = Made("down.bmp");
  ASSERT_TRUE(im.SaveBitmapFile(&up[0], true));
  ASSERT_TRUE(im.SaveBitmapFile(&down[0], false));
  CBGRImage a, b;
  ASSERT_TRUE(a.LoadBitmapFile(&up[0]));
  ASSERT_EQ(a.m_nWidth, 5);
  ASSERT_EQ(a.m_nHeight, 3);
  EXPECT_EQ(0, memcmp(a.m_pData, im.m_pData, 45));
  ASSERT_TRUE(b.LoadBitmapFile(&down[0]));
  // The file saved with false keeps the rows in memory order, and the reader takes a file's first
  // row as the bottom one, so it comes back upside down. The flip has to follow the check of a,
  // which needs the original order.
  im.Flip();
  EXPECT_EQ(0, memcmp(b.m_pData, im.m_pData, 45));

  CGrayImage g;
  ASSERT_TRUE(g.Create(3, 2));
  const unsigned char gv[6] = {0, 200, 255, 17, 99, 128};
  memcpy(g.m_pData, gv, 6);
  std::string gp = Made("g.bmp");
  ASSERT_TRUE(g.SaveBitmapFile(&gp[0]));
  CGrayImage g2;
  ASSERT_TRUE(g2.LoadBitmapFile(&gp[0]));
  EXPECT_EQ(0, memcmp(g2.m_pData, gv, 6));
  CBGRImage asColour;
  ASSERT_TRUE(asColour.LoadBitmapFile(&gp[0]));
  // Bytes 3 to 5 are the second pixel, whose gray value 200 must appear in B, G and R alike.
  EXPECT_EQ(asColour.m_pData[3], 200);
  EXPECT_EQ(asColour.m_pData[4], 200);
  EXPECT_EQ(asColour.m_pData[5], 200);
}

TEST_F(BmpTest, GrayReaderWeights) {
  CBGRImage im;
  ASSERT_TRUE(im.Create(3, 1));
  // The pixels are red, mid gray and blue in B, G, R order. Red counts for about 0.31 (79 / 255)
  // and blue for about 0.12 (31 / 255), while equal channels keep their value. BGR2YCbCr weighs
  // them slightly differently, giving 77 and 29.
  const unsigned char px[9] = {0, 0, 255, 200, 200, 200, 255, 0, 0};
  memcpy(im.m_pData, px, 9);
  std::string p = Made("w.bmp");
  ASSERT_TRUE(im.SaveBitmapFile(&p[0], true));
  CGrayImage g;
  ASSERT_TRUE(g.LoadBitmapFile(&p[0]));
  EXPECT_EQ(g.m_pData[0], 79);
  EXPECT_EQ(g.m_pData[1], 200);
  EXPECT_EQ(g.m_pData[2], 31);
}

TEST_F(BmpTest, FrameIsWrittenAsColour) {
  CYUV420Image f;
  ASSERT_TRUE(f.Create(4, 2));
  // A 4 x 2 frame has 8 luma bytes and 4 chroma bytes. Chroma 128 is neutral, so each of the 8
  // pixels becomes 128 in all three channels.
  memset(f.m_pBuffer, 128, 12);
  std::string p = Made("f.bmp");
  ASSERT_TRUE(f.SaveBitmapFile(&p[0]));
  CBGRImage im;
  ASSERT_TRUE(im.LoadBitmapFile(&p[0]));
  for (int i = 0; i < 24; ++i) EXPECT_EQ(im.m_pData[i], 128);
}

// Files the readers refuse; the image they were read into stays as it was
// and nothing is taken from the pool.
TEST_F(BmpTest, BadFilesAreRefused) {
  const std::vector<unsigned char> good = SmallFile();
  ASSERT_EQ(good.size(), 78u);
  // Each case changes one field of the good file, shortens it, or both. Offset 0 stands for the
  // two signature bytes, and the length cases write the correct signature back.
  struct Case {
    const char* what;
    size_t offset;
    uint32_t value;
    size_t truncate;  // 0: keep the full length
  };
  const Case cases[] = {
      {"signature", 0, 'X' | ('M' << 8), 0},
      {"32 bpp", 28, 32, 0},
      {"header size 108", 14, 108, 0},
      {"negative height", 22, (uint32_t)-2, 0},
      {"negative width", 18, (uint32_t)-3, 0},
      {"zero width", 18, 0, 0},
      {"zero height", 22, 0, 0},
      {"huge width", 18, 0x7fffffff, 0},
      {"overflowing size", 18, 0x10000, 0},
      {"more rows than the file holds", 22, 100000, 0},
      {"pixel data past the end", 10, 0xfffffff0u, 0},
      {"short rows", 0, 'B' | ('M' << 8), 70},
      {"short header", 0, 'B' | ('M' << 8), 40},
      {"empty", 0, 'B' | ('M' << 8), 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<unsigned char> d = good;
    // The signature and the bit depth are 16-bit fields, so they are patched by bytes; a 32-bit
    // write would spill into the neighbouring field.
    if (c.offset == 0) {
      d[0] = (unsigned char)c.value;
      d[1] = (unsigned char)(c.value >> 8);
    } else if (c.offset == 28) {
      d[28] = (unsigned char)c.value;
      d[29] = 0;
    } else {
      Put32(d, c.offset, c.value);
    }
    // Width and height both become 65536, whose product 2^32 wraps to 0 in 32 bits and would pass
    // a size check done at that width.
    if (c.offset == 18 && c.value == 0x10000) Put32(d, 22, 0x10000);
    // 70 bytes hold the first row and 4 bytes of the second, 40 end inside the 54-byte header, and
    // the case called empty keeps 1 byte, since 0 means no cut.
    if (c.truncate) d.resize(c.truncate);
    std::string p = Made("bad.bmp");
    WriteAll(p, d);
    CBGRImage im;
    ASSERT_TRUE(im.Create(2, 2));
    unsigned char* buf = im.m_pData;
    CGrayImage g;
    // Taken after im.Create, so a difference later can come only from the two loads. Both pool
    // counters are added, so a buffer from either one would show.
    const int sum = nMemPoolsum + nMemPoolsum_b;
    EXPECT_FALSE(im.LoadBitmapFile(&p[0]));
    EXPECT_FALSE(g.LoadBitmapFile(&p[0]));
    EXPECT_EQ(im.m_nWidth, 2);
    EXPECT_EQ(im.m_pData, buf);
    EXPECT_EQ(g.m_pData, nullptr);
    EXPECT_EQ(nMemPoolsum + nMemPoolsum_b, sum);
  }
  // Path and not Made, since this file is never created and needs no removal.
  std::string missing = Path("missing.bmp");
  CBGRImage im;
  EXPECT_FALSE(im.LoadBitmapFile(&missing[0]));
  EXPECT_FALSE(im.LoadBitmapFile(nullptr));
  char dir[] = "/nonexistent-dir/x.bmp";
  EXPECT_FALSE(im.SaveBitmapFile(dir, true));
  CGrayImage g;
  EXPECT_FALSE(g.SaveBitmapFile(dir));
}

// A directory or a FIFO is not a picture: both readers refuse it at once (a
// FIFO without a writer does not hang them) and leave the image as it was.
TEST_F(BmpTest, ReadersTakeRegularFilesOnly) {
  TempDir dir;
  ASSERT_TRUE(dir.ok());
  for (char* p : dir.NotRegularFiles()) {
    SCOPED_TRACE(p);
    CBGRImage im;
    Fill(im, 3, 2);
    const std::vector<unsigned char> before(im.m_pData, im.m_pData + 18);
    CGrayImage g;
    ASSERT_TRUE(g.Create(2, 1));
    g.m_pData[0] = 7;
    EXPECT_FALSE(im.LoadBitmapFile(p));
    EXPECT_FALSE(g.LoadBitmapFile(p));
    EXPECT_EQ(im.m_nWidth, 3);
    EXPECT_EQ(std::vector<unsigned char>(im.m_pData, im.m_pData + 18), before);
    EXPECT_EQ(g.m_nWidth, 2);
    EXPECT_EQ(g.m_pData[0], 7);
  }
}

// Every writer reports a write that fails only when the buffered bytes are
// flushed (small pictures to /dev/full) or a target it cannot replace, and
// leaves no temporary file behind.
TEST_F(BmpTest, WritersReportWritesThatFailAtTheFlush) {
  CBGRImage colour;
  Fill(colour, 3, 2);
  CGrayImage gray;
  ASSERT_TRUE(gray.Create(4, 3));
  std::memset(gray.m_pData, 90, 12);
  CYUV420Image frame;
  ASSERT_TRUE(frame.Create(4, 4));
  std::memset(frame.m_pBuffer, 128, (size_t)frame.m_nWidth * frame.m_nHeight * 3 / 2);
  struct Writer {
    const char* what;
    // std::function gives the three image classes, whose save methods take different arguments,
    // one common form. The lambdas hold references, so the images must outlive the table.
    std::function<bool(char*)> save;
  };
  const Writer writers[] = {
      {"colour upright", [&](char* p) { return colour.SaveBitmapFile(p, true); }},
      {"colour stored order", [&](char* p) { return colour.SaveBitmapFile(p, false); }},
      {"gray", [&](char* p) { return gray.SaveBitmapFile(p); }},
      {"4:2:0", [&](char* p) { return frame.SaveBitmapFile(p); }},
  };
  TempDir dir;
  ASSERT_TRUE(dir.ok());
  char* old = dir.File("old.bmp");
  for (const Writer& w : writers) {
    SCOPED_TRACE(w.what);
    char full[] = "/dev/full";
    EXPECT_FALSE(w.save(full));
    // A directory in the target's place cannot be replaced by a picture.
    char* blocked = dir.NotRegularFiles()[0];
    EXPECT_FALSE(w.save(blocked));
    // The first writer creates old.bmp and the later ones replace it, so both a new and an
    // existing target are covered.
    ASSERT_TRUE(w.save(old));
    // A leftover temporary file from any of the three saves would appear here as an extra name.
    EXPECT_EQ(dir.Entries(), (std::vector<std::string>{"a_directory", "a_fifo", "old.bmp"}));
  }
}

}  // namespace
