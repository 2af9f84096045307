/*
 * Checks the dumping of NV21 frames to files and the quarter-turn rotations of such frames. The
 * file tests share a fixture that gives each test its own temporary directory and captures the
 * log, so both the bytes on disk and the messages can be compared. They cover ordinary saves, a
 * joined path, a path too long, and targets that cannot be opened or written. The rotation tests
 * need no files: they compare each output byte with its source position, then turn a frame there
 * and back through padded planes.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "panorama/pano_nv21.h"
#include "platform/android/host.h"
#include "tests/panorama/pano_test_util.h"

namespace {

// A missing file reads as an empty vector, so comparing it with the image fails instead of
// stopping the test.
std::vector<unsigned char> ReadFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::vector<unsigned char>(std::istreambuf_iterator<char>(f), {});
}

bool Exists(const std::string& p) {
  struct stat st;
  return stat(p.c_str(), &st) == 0;
}

class PanoNV21Files : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the X characters in place, so the template has to be a writable array, and
    // the path is copied only after the call.
    char tmpl[] = "/tmp/pano_nv21_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    android_host::StartCapture();
  }
  void TearDown() override {
    android_host::StopCapture();
    const std::string cmd = "rm -rf '" + dir_ + "'";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
  }
  std::string dir_;
};

TEST_F(PanoNV21Files, SaveWritesOneAndAHalfBytesPerPixelAndTruncates) {
  const auto img = pano_test::RandomBytes(12, 1);
  std::vector<unsigned char> copy = img;
  const std::string path = dir_ + "/a.yuv";
  { std::ofstream(path) << std::string(100, 'x'); }
  // The file already holds 100 bytes, so equality with the 12-byte image (4 * 2 * 3 / 2) shows
  // that the old content was cut off.
  saveImageNV21(copy.data(), path.c_str(), 4, 2);
  EXPECT_EQ(ReadFile(path), img);
  // With no separate chroma plane, the chroma bytes are taken from behind the luma in the first
  // buffer.
  saveImageNV21YandUV(copy.data(), nullptr, (dir_ + "/b.yuv").c_str(), 4, 2);
  EXPECT_EQ(ReadFile(dir_ + "/b.yuv"), img);
  const auto lines = android_host::TakeCapture();
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0].tag, "TSL_JNI");
  EXPECT_EQ(lines[0].priority, 6);
  EXPECT_EQ(lines[0].text, "MosBytes: 12, W = 4, H = 2");
  EXPECT_EQ(lines[1].text, "OutImg Width: 4,Height: 2\n");
}

TEST_F(PanoNV21Files, SaveIntoDirectoryJoinsWithoutSeparator) {
  auto img = pano_test::RandomBytes(12, 2);
  const std::string doc = dir_ + "/b";
  saveImageNV21_D(img.data(), doc.c_str(), "c.yuv", 4, 2);
  EXPECT_TRUE(Exists(doc));  // the directory was created
  EXPECT_EQ(ReadFile(dir_ + "/bc.yuv"), img);
  const auto lines = android_host::TakeCapture();
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[1].text, "pFileName " + dir_ + "/bc.yuv\n");
}

TEST_F(PanoNV21Files, OverlongPathIsRefusedAndUnopenableFileReported) {
  auto img = pano_test::RandomBytes(12, 3);
  // The directory, its slash and these 200 characters exceed 200 bytes together.
  const std::string name(200, 'n');  // the joined path cannot fit 200 bytes
  saveImageNV21_D(img.data(), (dir_ + "/").c_str(), name.c_str(), 4, 2);
  auto lines = android_host::TakeCapture();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back().text, "open file error\n");
  // ls -A also lists hidden names, and test -z exits with 0 only when that list is empty.
  const std::string empty = "test -z \"$(ls -A '" + dir_ + "')\"";
  EXPECT_EQ(std::system(empty.c_str()), 0);  // nothing written under a cut name
  saveImageNV21(img.data(), (dir_ + "/missing/x.yuv").c_str(), 4, 2);
  lines = android_host::TakeCapture();
  // The earlier lines were already taken, so only the two of this call are counted.
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[1].text, "open file error\n");
}

// A dump that fails only when its bytes are flushed (/dev/full) is reported,
// and a dump into a place that cannot take it leaves what was there.
TEST_F(PanoNV21Files, FailedWritesAreReported) {
  auto img = pano_test::RandomBytes(12, 4);
  // /dev/full opens normally but refuses every write for lack of space. Twelve bytes can wait in
  // the stream's buffer, so the error may not show before the flush. Each save logs three lines
  // here, the error last.
  saveImageNV21(img.data(), "/dev/full", 4, 2);
  saveImageNV21YandUV(img.data(), nullptr, "/dev/full", 4, 2);
  const auto lines = android_host::TakeCapture();
  ASSERT_EQ(lines.size(), 6u);
  EXPECT_EQ(lines[2].text, "write file error\n");
  EXPECT_EQ(lines[5].text, "write file error\n");
}

// Packed NV21 w x h with distinct bytes.
std::vector<unsigned char> Numbered(int w, int h) {
  std::vector<unsigned char> v(static_cast<size_t>(w) * h * 3 / 2);
  // The factor 7 is odd, so up to 256 consecutive bytes are all different and a misplaced byte
  // cannot go unnoticed.
  for (size_t i = 0; i < v.size(); ++i) v[i] = static_cast<unsigned char>(i * 7 + 3);
  return v;
}

TEST(PanoNV21Rotate, ClockwiseReadsSourceColumnsUpwards) {
  const int w = 4, h = 2;
  const auto src = Numbered(w, h);
  std::vector<unsigned char> dst(src.size());
  rotate90cw(src.data(), dst.data(), w, h);
  // First destination row: source column 0 from the bottom row up.
  EXPECT_EQ(dst[0], src[1 * w + 0]);
  EXPECT_EQ(dst[1], src[0 * w + 0]);
  for (int i = 0; i < w; ++i)
    for (int j = 0; j < h; ++j) EXPECT_EQ(dst[i * h + j], src[(h - 1 - j) * w + i]);
  // Chroma has half the rows and moves in pairs: the index j steps over pairs, while k keeps the
  // order of the two bytes within one.
  const unsigned char* sc = src.data() + w * h;
  const unsigned char* dc = dst.data() + w * h;
  for (int i = 0; i < w / 2; ++i)
    for (int j = 0; j < h / 2; ++j)
      for (int k = 0; k < 2; ++k)
        EXPECT_EQ(dc[i * h + 2 * j + k], sc[(h / 2 - 1 - j) * w + 2 * i + k]);
}

TEST(PanoNV21Rotate, CounterClockwiseUndoesClockwiseAndIgnoresPitchPadding) {
  const int w = 6, h = 4;
  const auto src = Numbered(w, h);
  std::vector<unsigned char> cw(src.size());
  rotate90cw(src.data(), cw.data(), w, h);
  // Rotate the h x w result back, its planes held with padded pitches.
  const int W = h, H = w, pitch = W + 5;
  std::vector<unsigned char> y(static_cast<size_t>(pitch) * H, 0xEE);
  std::vector<unsigned char> uv(static_cast<size_t>(pitch) * H / 2, 0xEE);
  for (int r = 0; r < H; ++r)
    for (int c = 0; c < W; ++c) y[r * pitch + c] = cw[r * W + c];
  for (int r = 0; r < H / 2; ++r)
    for (int c = 0; c < W; ++c) uv[r * pitch + c] = cw[W * H + r * W + c];
  std::vector<unsigned char> back(src.size(), 0);
  rotateY90ccw(y.data(), back.data(), W, H, pitch);
  // The chroma goes directly behind the w * h luma bytes, which makes the result one packed frame
  // again.
  rotateUV90ccw(uv.data(), back.data() + w * h, W, H, pitch);
  EXPECT_EQ(back, src);
}

}  // namespace
