// Raw frame dumps behind the switch file, and the single-channel bitmap dump
// of the night flow.
#include "night/api/night_dump.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "night/flow/night_flow.h"
#include "tests/cfa/temp_dir.h"
#include "tests/memory/pool_environment.h"

namespace {

// Checks which files the raw dump calls and the single-channel bitmap dump leave in a fresh
// temporary directory. The raw dump tests write a switch file there, pass a synthetic frame with
// patterned planes to the calls, then filter the directory listing by name and inspect the dumps.
// The bitmap test instead writes one channel of an interleaved image and loads it back. The pool
// is requested at namespace scope, so that happens before any test body runs.
const testing::Environment* const kPool = fuse_test::UsePool(16ul << 20);

void WriteText(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

// A frame of the given format with distinct plane contents.
struct Frame {
  // Chroma layout follows the format: up to 1, plane 1 holds S / 2 bytes at full pitch; above
  // that, planes 1 and 2 are used with S / 4 bytes each at half pitch. Height must not be negative
  // here, because the product is unsigned and would become a huge size.
  Frame(int format, int width, int height, int pitch) {
    img.nFormat = format;
    img.nWidth = width;
    img.nHeight = height;
    img.nRowPitch[0] = pitch;
    img.nRowPitch[1] = format <= 1 ? pitch : pitch / 2;
    const size_t S = static_cast<size_t>(pitch) * height;
    for (int p = 0; p < 3; ++p) {
      planes[p].resize(p == 0 ? S : (format <= 1 ? S / 2 : S / 4));
      for (size_t i = 0; i < planes[p].size(); ++i) planes[p][i] = (unsigned char)(i * 7 + p * 50);
      // The image borrows the vectors' storage, so the frame must outlive the dump call. A copied
      // Frame would still point at the original's planes.
      img.pPlanePtr[p] = planes[p].data();
    }
  }
  TSLImage img{};
  std::vector<unsigned char> planes[3];
};

// The switch file lives in the same directory, so entries are picked by the dump name's marker.
// Order is kept as Entries() gives it, and callers index the result.
std::vector<std::string> Dumps(const TempDir& dir) {
  std::vector<std::string> out;
  for (const std::string& e : dir.Entries())
    if (e.find("_tsl_3ddns_") != std::string::npos) out.push_back(e);
  return out;
}

TEST(RawDump, SwitchFileDecidesWhetherAFileIsWritten) {
  struct Case {
    const char* name;
    const char* text;  // null: no switch file
    bool writes;
  } cases[] = {
      {"no switch file", nullptr, false},
      {"empty file", "", false},
      {"key missing", "OtherDumpEnable=1\n", false},
      {"key followed by 0", "YUVNightDNSDumpEnable=0\n", false},
      {"key ends the file", "YUVNightDNSDumpEnable=", false},
      {"key followed by 1", "YUVNightDNSDumpEnable=1", true},
      {"key later in the text", "# switches\nA=0\nYUVNightDNSDumpEnable=1\n", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    ASSERT_TRUE(dir.ok());
    char* cfg = dir.File("TSLDump.cfg");
    if (c.text != nullptr) WriteText(cfg, c.text);
    // Keeps the characters before the last slash: "/tmp/a/TSLDump.cfg" has it at 6, giving
    // "/tmp/a".
    const std::string root(cfg, std::string(cfg).rfind('/'));
    Frame f(1, 16, 8, 16);
    tslYUVNIGHTDNSDumpInputImage(&f.img, root.c_str(), root.c_str());
    usleep(2000);  // the names carry the millisecond
    tslYUVNIGHTDNSDumpOutputImage(&f.img, root.c_str(), root.c_str());
    const std::vector<std::string> dumps = Dumps(dir);
    ASSERT_EQ(dumps.size(), c.writes ? 2u : 0u);
    if (c.writes) {
      EXPECT_NE(dumps[0].find("_tsl_3ddns_input_16x8x16_r0.yuv"), std::string::npos) << dumps[0];
      EXPECT_NE(dumps[1].find("_tsl_3ddns_output_16x8x16_r0.yuv"), std::string::npos) << dumps[1];
    }
  }
}

TEST(RawDump, PlanesFollowTheFormat) {
  struct Case {
    int format;
    // Whole rows are expected, padding included: pitch 48 times 10 rows is 480 bytes, not 20 * 10.
    // Format -1 is expected to dump as three planes, although Frame gives it larger chroma planes;
    // only the first 120 bytes of each are compared.
    std::vector<size_t> parts;  // bytes of planes 0, 1, 2 in the file
  } cases[] = {{0, {480, 240}}, {1, {480, 240}}, {2, {480, 120, 120}}, {-1, {480, 120, 120}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.format);
    TempDir dir;
    char* cfg = dir.File("TSLDump.cfg");
    WriteText(cfg, "YUVNightDNSDumpEnable=1\n");
    const std::string root(cfg, std::string(cfg).rfind('/'));
    Frame f(c.format, 20, 10, 48);  // pitch above the width
    tslYUVNIGHTDNSDumpInputImage(&f.img, root.c_str(), root.c_str());
    const std::vector<std::string> dumps = Dumps(dir);
    ASSERT_EQ(dumps.size(), 1u);
    const std::vector<unsigned char> bytes = ReadBytes(root + "/" + dumps[0]);
    std::vector<unsigned char> expected;
    for (size_t p = 0; p < c.parts.size(); ++p)
      expected.insert(expected.end(), f.planes[p].begin(), f.planes[p].begin() + c.parts[p]);
    EXPECT_EQ(bytes, expected);
  }
}

TEST(RawDump, BadInputWritesNothing) {
  TempDir dir;
  char* cfg = dir.File("TSLDump.cfg");
  // With the switch on, a missing dump can't be blamed on a disabled switch.
  WriteText(cfg, "YUVNightDNSDumpEnable=1\n");
  const std::string root(cfg, std::string(cfg).rfind('/'));
  const std::string longDir = root + "/" + std::string(300, 'x');
  Frame good(1, 16, 8, 16);

  tslYUVNIGHTDNSDumpInputImage(nullptr, root.c_str(), root.c_str());
  tslYUVNIGHTDNSDumpInputImage(&good.img, nullptr, root.c_str());
  tslYUVNIGHTDNSDumpInputImage(&good.img, root.c_str(), nullptr);
  tslYUVNIGHTDNSDumpInputImage(&good.img, longDir.c_str(), root.c_str());  // switch path too long
  tslYUVNIGHTDNSDumpInputImage(&good.img, root.c_str(), longDir.c_str());  // output path too long
  for (int plane : {0, 1}) {
    Frame f(1, 16, 8, 16);
    f.img.pPlanePtr[plane] = nullptr;
    tslYUVNIGHTDNSDumpInputImage(&f.img, root.c_str(), root.c_str());
  }
  // Plane 2 matters only for a three-plane format, hence format 2 here and just planes 0 and 1
  // above.
  Frame three(2, 16, 8, 16);
  three.img.pPlanePtr[2] = nullptr;
  tslYUVNIGHTDNSDumpInputImage(&three.img, root.c_str(), root.c_str());
  for (int pitch : {0, -16}) {
    Frame f(1, 16, 8, 16);
    f.img.nRowPitch[0] = pitch;
    tslYUVNIGHTDNSDumpInputImage(&f.img, root.c_str(), root.c_str());
  }
  Frame noRows(1, 16, 8, 16);
  // Set after construction, since Frame sizes its buffers from the height.
  noRows.img.nHeight = -2;
  tslYUVNIGHTDNSDumpInputImage(&noRows.img, root.c_str(), root.c_str());
  EXPECT_TRUE(Dumps(dir).empty());
}

TEST(SaveBYTEDataArray, WritesOneChannelAndRefusesOthers) {
  TempDir dir;
  CYUVDNSSharpenProcessFlowOpt flow;
  CImageDataArray<unsigned char> img;
  ASSERT_TRUE(img.SetSize(6, 4, 3));
  for (int i = 0; i < 6 * 4 * 3; ++i) img.m_pData[i] = (unsigned char)(i * 5);

  // Three channels make 0 to 2 valid, so 3 is the first index past the end.
  for (int channel : {3, -1, 100}) {
    SCOPED_TRACE(channel);
    EXPECT_FALSE(flow.SaveBYTEDataArray(&img, channel, dir.File("bad.bmp")));
  }
  EXPECT_FALSE(flow.SaveBYTEDataArray(nullptr, 0, dir.File("bad.bmp")));
  EXPECT_FALSE(flow.SaveBYTEDataArray(&img, 0, nullptr));
  EXPECT_TRUE(dir.Entries().empty());

  ASSERT_TRUE(flow.SaveBYTEDataArray(&img, 1, dir.File("c1.bmp")));
  CGrayImage back;
  ASSERT_TRUE(back.LoadBitmapFile(dir.File("c1.bmp")));
  ASSERT_EQ(back.m_nWidth, 6);
  ASSERT_EQ(back.m_nHeight, 4);
  // Pixel i keeps channel 1 at i * 3 + 1, so pixel 23 reads index 70, holding 350 mod 256 = 94. A
  // width of 6 also exercises the padding of bitmap rows to four bytes.
  for (int i = 0; i < 24; ++i) EXPECT_EQ(back.m_pData[i], img.m_pData[i * 3 + 1]) << i;

  // A write that fails still reports true, as the debug dumps expect.
  EXPECT_TRUE(flow.SaveBYTEDataArray(&img, 0, dir.File("missing/c0.bmp")));
}

}  // namespace
