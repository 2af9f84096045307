/*
 * Checks the image copies, the conversions between YUV layouts and the raw frame dump on images
 * small enough to work out each byte by hand. Sources hold a running pattern and destinations
 * start at zero, so a byte from the wrong place, or one written outside the region, shows up.
 * Conversions work in place and take scratch memory from an arena, which is why the buffers are
 * sized for the larger layout. The dump cases run inside a temporary working directory because the
 * output path is relative.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "panorama/pano_copy.h"
#include "platform/android/host.h"
#include "tests/cfa/temp_dir.h"
#include "tests/panorama/pano_test_util.h"

namespace {

using pano_test::Arena;
using pano_test::Rect;

// Values wrap at 256. With an odd mul, any 256 neighbouring bytes are all different, so a shifted
// copy can't match by chance.
std::vector<pxUInt8> Numbered(size_t n, int mul = 1) {
  std::vector<pxUInt8> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<pxUInt8>(i * mul + 1);
  return v;
}

TEST(PanoCopy, PackedNV21CopiesWithAndWithoutRegions) {
  // No regions: 6x4 (rows x cols) into 4x6 copies 4 rows of 4 and 2 chroma rows of 4.
  auto src = Numbered(6 * 4 * 3 / 2);
  std::vector<pxUInt8> dst(4 * 6 * 3 / 2, 0);
  // Sizes go in as rows then columns, destination first, and the destination region comes before
  // the source region. The copy takes the smaller of each: 4 rows and 4 columns.
  copy_image_nv21(dst.data(), src.data(), 4, 6, 6, 4, nullptr, nullptr);
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 6; ++c) EXPECT_EQ(dst[r * 6 + c], c < 4 ? src[r * 4 + c] : 0);
  for (int r = 0; r < 2; ++r)
    for (int c = 0; c < 6; ++c) EXPECT_EQ(dst[24 + r * 6 + c], c < 4 ? src[24 + r * 4 + c] : 0);

  // Source region at left 3, 4 columns: chroma rows of 6 from column 2 to 0.
  auto s8 = Numbered(8 * 8 * 3 / 2, 3);
  std::vector<pxUInt8> d8(8 * 8 * 3 / 2, 0);
  // Columns 3 to 6 touch the chroma pairs at 2, 4 and 6, hence 6 chroma bytes for 4 luma columns.
  // The top row 2 becomes chroma row 1.
  const ZRECT sr = Rect(3, 2, 4, 4);
  copy_image_nv21(d8.data(), s8.data(), 8, 8, 8, 8, nullptr, &sr);
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) EXPECT_EQ(d8[r * 8 + c], s8[(2 + r) * 8 + 3 + c]);
  for (int r = 0; r < 2; ++r)
    for (int c = 0; c < 8; ++c)
      EXPECT_EQ(d8[64 + r * 8 + c], c < 6 ? s8[64 + (1 + r) * 8 + 2 + c] : 0) << r << "," << c;

  // Both regions, only the source at an odd left: chroma rows of exactly L.
  std::vector<pxUInt8> e8(8 * 8 * 3 / 2, 0);
  const ZRECT dr = Rect(2, 0, 4, 4);
  // With a destination region the chroma must stay inside it, so the pair at source column 6 is
  // dropped and only columns 2 to 5 are written.
  copy_image_nv21(e8.data(), s8.data(), 8, 8, 8, 8, &dr, &sr);
  for (int c = 0; c < 8; ++c) EXPECT_EQ(e8[64 + c], c >= 2 && c < 6 ? s8[64 + 8 + c] : 0) << c;
}

TEST(PanoCopy, OddRegionAtTheRightEdgeStaysInsideTheRows) {
  // 4 rows x 6 columns, a 3-column region from column 3 to the right edge:
  // its chroma rows start at column 2 and may take only 4 bytes, not 5.
  const ZRECT r = Rect(3, 0, 3, 4);
  for (bool region_is_source : {true, false}) {
    auto src = Numbered(4 * 6 * 3 / 2, 7);
    // In the last chroma row a fifth byte from column 2 would land at 24 + 6 + 2 + 4 = 36, exactly
    // on the guard.
    std::vector<pxUInt8> dst(4 * 6 * 3 / 2 + 1, 0);  // one guard byte
    dst.back() = 0xA5;
    std::vector<pxUInt8> exact_src(src);  // exact size: asan sees a read past it
    if (region_is_source)
      copy_image_nv21(dst.data(), exact_src.data(), 4, 6, 4, 6, nullptr, &r);
    else
      copy_image_nv21(dst.data(), exact_src.data(), 4, 6, 4, 6, &r, nullptr);
    EXPECT_EQ(dst.back(), 0xA5) << region_is_source;
    // Only the side with the region starts at column 2, which is 3 rounded down to a whole pair;
    // the other side starts at 0.
    const int sc = region_is_source ? 2 : 0, dc = region_is_source ? 0 : 2;
    for (int row = 0; row < 2; ++row)
      for (int c = 0; c < 4; ++c)
        EXPECT_EQ(dst[24 + row * 6 + dc + c], src[24 + row * 6 + sc + c]) << row << "," << c;
  }
}

TEST(PanoCopy, PlanarAndSemiPlanarRegionCopies) {
  const pxSize ss{8, 8}, ds{6, 4};
  auto s = Numbered(8 * 8 * 3 / 2, 5);
  std::vector<pxUInt8> d(6 * 4 * 3 / 2, 0);
  // Only the region's left and top count here: the copy fills the whole 4 x 6 destination although
  // the region says 2 rows of 4.
  const ZRECT sr = Rect(2, 4, 4, 2);
  copy_image_I420(d.data(), s.data(), ds, ss, nullptr, &sr);
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 6; ++c) EXPECT_EQ(d[r * 6 + c], s[(4 + r) * 8 + 2 + c]);
  // U plane rows of 3 at pitch 3 from (top/2, left/2) of the 4-wide source U plane.
  for (int r = 0; r < 2; ++r)
    for (int c = 0; c < 3; ++c) {
      // The source U plane starts at 64 and V at 80, each 4 wide; the packed destination has U at
      // 24 and V at 30.
      EXPECT_EQ(d[24 + r * 3 + c], s[64 + (2 + r) * 4 + 1 + c]);
      EXPECT_EQ(d[30 + r * 3 + c], s[80 + (2 + r) * 4 + 1 + c]);
    }
  std::vector<pxUInt8> n(6 * 4 * 3 / 2, 0);
  // The odd left 3 goes down to column 2 for the interleaved rows, so V and U keep their order.
  const ZRECT sr2 = Rect(3, 2, 4, 2);
  copy_image_NV21(n.data(), s.data(), ds, ss, nullptr, &sr2);
  for (int r = 0; r < 2; ++r)
    for (int c = 0; c < 6; ++c) EXPECT_EQ(n[24 + r * 6 + c], s[64 + (1 + r) * 8 + 2 + c]);
}

TEST(PanoCopy, DescriptorCopies) {
  auto a = Numbered(8 * 10 * 3 / 2, 7);
  std::vector<pxUInt8> b(8 * 10 * 3 / 2, 0);
  pxImageInfo si = pano_test::NV21Info(a.data(), 8, 10), di = pano_test::NV21Info(b.data(), 8, 10);
  // Unlike the raw copies, this one takes the source first.
  EXPECT_FALSE(copy_image(&si, &si, nullptr, nullptr));  // shared plane 0
  pxImageInfo grey = pano_test::GreyInfo(b.data(), 8, 10, 8);
  EXPECT_FALSE(copy_image(&si, &grey, nullptr, nullptr));  // types differ
  pxImageInfo i1 = si, i2 = di;
  i1.enImageType = i2.enImageType = PX_IMAGE_TYPE_I420;
  // True here doesn't mean that pixels moved: matching I420 descriptors are accepted and skipped.
  // The zeros left in b are also what the next check relies on.
  EXPECT_TRUE(copy_image(&i1, &i2, nullptr, nullptr));
  for (pxUInt8 v : b) ASSERT_EQ(v, 0);  // other layouts: nothing copied

  // A 5-row destination region copies two row pairs.
  const ZRECT dr = Rect(2, 2, 4, 5);
  EXPECT_TRUE(copy_image(&si, &di, nullptr, &dr));
  for (int r = 0; r < 10; ++r)
    for (int c = 0; c < 8; ++c) {
      // Luma rows 2 to 5 are written and row 6, the odd fifth one, is left alone, since a chroma
      // row serves two luma rows.
      const bool in = r >= 2 && r < 6 && c >= 2 && c < 6;
      ASSERT_EQ(b[r * 8 + c], in ? a[(r - 2) * 8 + c - 2] : 0) << r << "," << c;
    }
  for (int r = 0; r < 5; ++r)
    for (int c = 0; c < 8; ++c) {
      const bool in = r >= 1 && r < 3 && c >= 2 && c < 6;
      ASSERT_EQ(b[80 + r * 8 + c], in ? a[80 + (r - 1) * 8 + c - 2] : 0) << r << "," << c;
    }
  // Grey copies bottom - top + 1 rows.
  std::vector<pxUInt8> g(8 * 10, 0);
  pxImageInfo gs = pano_test::GreyInfo(a.data(), 8, 10, 8), gd = pano_test::GreyInfo(g.data(), 8, 10, 8);
  const ZRECT gr = Rect(0, 0, 8, 3);
  EXPECT_TRUE(copy_image(&gs, &gd, nullptr, &gr));
  // The last byte of row 2 is copied and the first of row 3 is not, so bottom is inclusive.
  EXPECT_EQ(g[2 * 8 + 7], a[2 * 8 + 7]);
  EXPECT_EQ(g[3 * 8], 0);
}

TEST(PanoConvert, FourTwoZeroRoundTrips) {
  const int rows = 6, cols = 8, n = rows * cols * 3 / 2;
  const auto i420 = Numbered(n, 3);
  // I420 to interleaved and back; the forward form pairs (V, U).
  auto img = i420;
  // Works in place: the 12 U bytes at 48 and the 12 V bytes at 60 become pairs from 48 on, and
  // passing false undoes it.
  convert_I420toNv12(img.data(), rows, cols, true);
  EXPECT_EQ(img[48], i420[48 + 12]);  // V first
  EXPECT_EQ(img[49], i420[48]);
  convert_I420toNv12(img.data(), rows, cols, false);
  EXPECT_EQ(img, i420);

  Arena a(1 << 14);
  struct Trip {
    pxImageType from, via;
  };
  for (const Trip t : {Trip{PX_IMAGE_TYPE_I420, PX_IMAGE_TYPE_NV21}, Trip{PX_IMAGE_TYPE_NV21, PX_IMAGE_TYPE_I420},
                       Trip{PX_IMAGE_TYPE_NV21, PX_IMAGE_TYPE_YUYV}, Trip{PX_IMAGE_TYPE_I420, PX_IMAGE_TYPE_YUYV}}) {
    // YUYV needs 2 bytes a pixel, so the buffer has 96 bytes although the 4:2:0 image fills only
    // the first 72.
    std::vector<pxUInt8> buf(rows * cols * 2, 0);
    std::copy(i420.begin(), i420.end(), buf.begin());
    ASSERT_TRUE(convert_image_type(buf.data(), rows, cols, t.from, t.via, a.info()));
    if (t.via == PX_IMAGE_TYPE_YUYV) {
      // Both rows of a pair carry the pair's chroma, so going back is exact.
      ASSERT_TRUE(convert_image_type(buf.data(), rows, cols, PX_IMAGE_TYPE_YUYV, t.from, a.info()));
    } else {
      ASSERT_TRUE(convert_image_type(buf.data(), rows, cols, t.via, t.from, a.info()));
    }
    EXPECT_TRUE(std::equal(i420.begin(), i420.end(), buf.begin())) << t.from << "->" << t.via;
  }
  // NV21 -> I420 takes U from byte 1 of each pair.
  std::vector<pxUInt8> nv = i420;
  ASSERT_TRUE(convert_image_type(nv.data(), rows, cols, PX_IMAGE_TYPE_NV21, PX_IMAGE_TYPE_I420, a.info()));
  EXPECT_EQ(nv[48], i420[49]);
  EXPECT_EQ(nv[60], i420[48]);
}

TEST(PanoConvert, YuyvToNV21AveragesRowPairs) {
  Arena a(1 << 12);
  std::vector<pxUInt8> img = {10, 100, 20, 200, 30, 50, 40, 150};
  ASSERT_TRUE(convert_image_type(img.data(), 2, 2, PX_IMAGE_TYPE_YUYV, PX_IMAGE_TYPE_NV21, a.info()));
  // Each row holds Y, U, Y, V. V is (200 + 150) / 2 = 175 and U is (100 + 50) / 2 = 75, stored V
  // first.
  const std::vector<pxUInt8> want = {10, 20, 30, 40, 175, 75};
  EXPECT_TRUE(std::equal(want.begin(), want.end(), img.begin()));
  std::vector<pxUInt8> img2 = {10, 100, 20, 201, 30, 51, 40, 150};
  ASSERT_TRUE(convert_image_type(img2.data(), 2, 2, PX_IMAGE_TYPE_YUYV, PX_IMAGE_TYPE_I420, a.info()));
  // The sums 151 and 351 are odd, so this pins truncation: rounding up would give 76 and 176.
  EXPECT_EQ(img2[4], 75);   // U = (100 + 51) >> 1
  EXPECT_EQ(img2[5], 175);  // V = (201 + 150) >> 1
}

TEST(PanoConvert, RefusalsLeaveTheImageUnchanged) {
  Arena a(1 << 12);
  auto img = Numbered(16 * 3 / 2 * 2);
  const auto before = img;
  // Equal types succeed without touching the image, while types outside the supported set fail.
  EXPECT_TRUE(convert_image_type(img.data(), 4, 4, PX_IMAGE_TYPE_NV21, PX_IMAGE_TYPE_NV21, a.info()));
  EXPECT_FALSE(convert_image_type(img.data(), 4, 4, PX_IMAGE_TYPE_GREY, PX_IMAGE_TYPE_NV21, a.info()));
  EXPECT_FALSE(convert_image_type(img.data(), 4, 4, PX_IMAGE_TYPE_NV12, PX_IMAGE_TYPE_I420, a.info()));
  // 16 bytes can't hold the scratch copy. Since the image is converted in place, the shortage has
  // to be noticed before the first write to it.
  Arena tiny(16);
  android_host::StartCapture();
  EXPECT_FALSE(convert_image_type(img.data(), 4, 4, PX_IMAGE_TYPE_NV21, PX_IMAGE_TYPE_YUYV, tiny.info()));
  EXPECT_FALSE(convert_image_type(img.data(), 4, 4, PX_IMAGE_TYPE_YUYV, PX_IMAGE_TYPE_I420, tiny.info()));
  android_host::StopCapture();
  EXPECT_EQ(img, before);
}

TEST(PanoConvert, SplitMergeAndAlignedInterleave) {
  auto uv = Numbered(2 * 3 * 4);
  std::vector<pxUInt8> u(12), v(12), back(24, 0);
  // The first byte of each pair goes to u and the second to v: pair 5 is bytes 10 and 11. Passing
  // false merges them back.
  split_uv_data(uv.data(), u.data(), v.data(), 3, 4, 16, true);
  EXPECT_EQ(u[5], uv[10]);
  EXPECT_EQ(v[5], uv[11]);
  split_uv_data(back.data(), u.data(), v.data(), 3, 4, 16, false);
  EXPECT_EQ(back, uv);

  // 4 rows x 6 cols, source rows padded to 8 (chroma pitch 8 too), packed output.
  const int rows = 4, cols = 6, sp = 8, cp = 8;
  std::vector<pxUInt8> src(sp * rows + 2 * cp * 2, 0);
  // Each byte equals its own offset, so a failure shows which source byte was read.
  for (size_t i = 0; i < src.size(); ++i) src[i] = static_cast<pxUInt8>(i);
  std::vector<pxUInt8> dst(cols * rows * 3 / 2, 0);
  convert_I420toNv12_normal(dst.data(), 1, src.data(), 8, rows, cols);
  for (int r = 0; r < rows; ++r)
    for (int c = 0; c < cols; ++c) EXPECT_EQ(dst[r * cols + c], src[r * sp + c]);
  for (int r = 0; r < 2; ++r)
    for (int c = 0; c < 3; ++c) {
      // U comes first here, unlike the forward form of convert_I420toNv12: dst[24] is source byte
      // 32 and dst[25] is byte 48. The 3-byte chroma rows are padded to 8 like the luma rows.
      EXPECT_EQ(dst[24 + r * cols + 2 * c], src[sp * rows + r * cp + c]);
      EXPECT_EQ(dst[24 + r * cols + 2 * c + 1], src[sp * rows + 2 * cp + r * cp + c]);
    }
}

// Gives each test an empty directory holding only "r", where the dumps go. The working directory
// belongs to the whole process, so these tests can't share it with threads that use relative
// paths.
class PanoSaveYuv : public ::testing::Test {
 protected:
  void SetUp() override {
    // A writable array, because mkdtemp replaces the X characters in place.
    char tmpl[] = "/tmp/pano_yuv_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    ASSERT_NE(getcwd(old_, sizeof(old_)), nullptr);
    ASSERT_EQ(chdir(dir_.c_str()), 0);
    ASSERT_EQ(mkdir("r", 0755), 0);
  }
  void TearDown() override {
    // Leaves the directory before removing it, so later tests don't run in a deleted one.
    ASSERT_EQ(chdir(old_), 0);
    const std::string cmd = "rm -rf '" + dir_ + "'";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
  }
  std::string dir_;
  char old_[4096];
};

TEST_F(PanoSaveYuv, WritesRelativePathWithModeAndTruncation) {
  { std::ofstream("r/a_3.nv21") << std::string(100, 'x'); }
  const auto img = Numbered(12);
  EXPECT_EQ(kw_camera_save_yuv(img.data(), 12, "a", 3, PX_IMAGE_TYPE_NV21), 0);
  std::ifstream f("r/a_3.nv21", std::ios::binary);
  const std::vector<pxUInt8> got(std::istreambuf_iterator<char>(f), {});
  EXPECT_EQ(got, img);  // the longer old file was truncated
  // With the umask cleared, the mode bits on the file are exactly those the function asked for.
  const mode_t old = umask(0);
  EXPECT_EQ(kw_camera_save_yuv(img.data(), 4, "m", 0, PX_IMAGE_TYPE_GREY), 0);
  umask(old);
  struct stat st;
  ASSERT_EQ(stat("r/m_0.gray", &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  // A type without an extension of its own is still written, under "null".
  EXPECT_EQ(kw_camera_save_yuv(img.data(), 4, "t", 1, PX_IMAGE_TYPE_B8G8R8), 0);
  EXPECT_EQ(stat("r/t_1.null", &st), 0);
  // A mark that makes the path longer than 259 characters is refused.
  const std::string mark(260, 'k');
  EXPECT_EQ(kw_camera_save_yuv(img.data(), 4, mark.c_str(), 1, PX_IMAGE_TYPE_I420), 0);
  // The result is 0 even for the refused mark, so only the file count shows that nothing was
  // written: a_3, m_0 and t_1.
  const std::string count = "test $(ls r | wc -l) -eq 3";
  EXPECT_EQ(std::system(count.c_str()), 0);
}

// A dump whose write fails part way (here the file size limit stops it) leaves
// the earlier file whole and no temporary beside it.
TEST_F(PanoSaveYuv, FailedWriteKeepsTheEarlierFile) {
  { std::ofstream("r/a_3.nv21") << std::string(10, 'x'); }
  const auto img = Numbered(6000);
  {
    // The limit applies only inside this block. 6000 bytes can't fit under 1024, yet the call
    // still returns 0, so the failure can be seen only in the files.
    FileSizeLimit limit(1024);
    ASSERT_TRUE(limit.ok());
    EXPECT_EQ(kw_camera_save_yuv(img.data(), 6000, "a", 3, PX_IMAGE_TYPE_NV21), 0);
  }
  std::ifstream f("r/a_3.nv21", std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(f), {}), std::string(10, 'x'));
  // The -A option also lists names that start with a dot, so a hidden temporary would be counted.
  const std::string count = "test $(ls -A r | wc -l) -eq 1";
  EXPECT_EQ(std::system(count.c_str()), 0);
}

}  // namespace
