// The debug helpers: 4:4:4 conversions and the rectangle painter.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "panorama/pano_debug.h"
#include "tests/panorama/pano_test_util.h"

namespace {

// Fills destination buffers before a call, so that a byte still holding it afterwards shows that
// the call did not write there.
constexpr pxUInt8 kGuard = 0xA5;

// The descriptor borrows the vectors' storage, so a vector must outlive it and must not be resized
// while it is in use. Planes passed as null keep the zero pointer and pitch of the
// value-initialised struct, and planes 1 and 2 share pitch1.
pxImageInfo Info(pxImageType t, int w, int h, std::vector<pxUInt8>* p0, std::vector<pxUInt8>* p1 = nullptr,
                 std::vector<pxUInt8>* p2 = nullptr, int pitch0 = 0, int pitch1 = 0) {
  pxImageInfo i{};
  i.enImageType = t;
  i.s32Width = w;
  i.s32Height = h;
  std::vector<pxUInt8>* planes[3] = {p0, p1, p2};
  const int pitches[3] = {pitch0, pitch1, pitch1};
  for (int k = 0; k < 3; ++k)
    if (planes[k] != nullptr) {
      i.pau8Plane[k] = planes[k]->data();
      i.as32Pitch[k] = pitches[k];
    }
  return i;
}

TEST(PanoDebug, YuvRoundTripsThrough444) {
  const int w = 6, h = 4;
  // NV21: luma plane and interleaved (V, U) pairs; pitches wider than the rows.
  auto y = pano_test::RandomBytes(8 * h, 1), vu = pano_test::RandomBytes(8 * h / 2, 2);
  // A packed row takes 6 x 3 = 18 bytes of Y, U, V triples, so with a pitch of 20 bytes 18 and 19
  // are padding, and index 18 is the first that has to keep the guard.
  std::vector<pxUInt8> yuv(20 * h, kGuard);
  pxImageInfo nv = Info(PX_IMAGE_TYPE_NV21, w, h, &y, &vu, nullptr, 8, 8);
  pxImageInfo f = Info(PX_IMAGE_TYPE_NULL, w, h, &yuv, nullptr, nullptr, 20);
  ASSERT_TRUE(cvt_yuv444_image(&nv, &f));
  EXPECT_EQ(yuv[0], y[0]);
  EXPECT_EQ(yuv[1], vu[1]);  // U
  EXPECT_EQ(yuv[2], vu[0]);  // V
  EXPECT_EQ(yuv[18], kGuard);
  std::vector<pxUInt8> y2(8 * h, kGuard), vu2(8 * h / 2, kGuard);
  pxImageInfo back = Info(PX_IMAGE_TYPE_NV21, w, h, &y2, &vu2, nullptr, 8, 8);
  // The round trip is exact although chroma is averaged on the way back: each pair is spread over
  // a 2 x 2 block, and the mean of four equal values is that value.
  ASSERT_TRUE(cvt_yuv444_image(&f, &back));
  // Columns 6 and 7 lie past the width but inside the pitch of 8, so they must still hold the
  // guard.
  for (int r = 0; r < h; ++r)
    for (int c = 0; c < 8; ++c) EXPECT_EQ(y2[r * 8 + c], c < w ? y[r * 8 + c] : kGuard);
  for (int r = 0; r < h / 2; ++r)
    for (int c = 0; c < 8; ++c) EXPECT_EQ(vu2[r * 8 + c], c < w ? vu[r * 8 + c] : kGuard);

  // I420 the same way, chroma planes at their own pitch.
  auto u = pano_test::RandomBytes(4 * h / 2, 3), v = pano_test::RandomBytes(4 * h / 2, 4);
  pxImageInfo i420 = Info(PX_IMAGE_TYPE_I420, w, h, &y, &u, &v, 8, 4);
  ASSERT_TRUE(cvt_yuv444_image(&i420, &f));
  std::vector<pxUInt8> u2(u.size(), kGuard), v2(v.size(), kGuard);
  pxImageInfo i420b = Info(PX_IMAGE_TYPE_I420, w, h, &y2, &u2, &v2, 8, 4);
  ASSERT_TRUE(cvt_yuv444_image(&f, &i420b));
  // Only the w / 2 = 3 chroma columns are compared; the fourth byte of each row is padding.
  for (int r = 0; r < h / 2; ++r)
    for (int c = 0; c < w / 2; ++c) {
      EXPECT_EQ(u2[r * 4 + c], u[r * 4 + c]);
      EXPECT_EQ(v2[r * 4 + c], v[r * 4 + c]);
    }
}

TEST(PanoDebug, ConversionRules) {
  std::vector<pxUInt8> a(64, 1), b(64, kGuard);
  // b backs f46, grey and other alike, so the one comparison with this copy shows that none of
  // those calls wrote to it, whichever result they returned.
  const std::vector<pxUInt8> untouched = b;
  pxImageInfo f44 = Info(PX_IMAGE_TYPE_NULL, 4, 4, &a, nullptr, nullptr, 12);
  pxImageInfo f46 = Info(PX_IMAGE_TYPE_NULL, 4, 6, &b, nullptr, nullptr, 12);
  // The refusal has to come before any write: 6 rows of 12 bytes need 72, and b has 64.
  EXPECT_FALSE(cvt_yuv444_image(&f44, &f46));  // sizes differ
  pxImageInfo grey = Info(PX_IMAGE_TYPE_GREY, 4, 4, &b, nullptr, nullptr, 4);
  EXPECT_TRUE(cvt_yuv444_image(&f44, &grey));  // nothing to do
  pxImageInfo other = Info(PX_IMAGE_TYPE_NULL, 4, 4, &b, nullptr, nullptr, 12);
  EXPECT_FALSE(cvt_yuv444_image(&f44, &other));
  pxImageInfo nv = Info(PX_IMAGE_TYPE_NV21, 4, 4, &a, &a, nullptr, 4, 4);
  EXPECT_FALSE(cvt_yuv444_image(&nv, &grey));
  EXPECT_TRUE(cvt_yuv444_image(&grey, &other));
  EXPECT_EQ(b, untouched);
  // Four U values 1, 2, 3, 5 average (rounded down) to 2.
  std::vector<pxUInt8> px = {9, 1, 7, 9, 2, 7, 9, 3, 7, 9, 5, 7}, y(4), vu(2);
  pxImageInfo src = Info(PX_IMAGE_TYPE_NULL, 2, 2, &px, nullptr, nullptr, 6);
  pxImageInfo dst = Info(PX_IMAGE_TYPE_NV21, 2, 2, &y, &vu, nullptr, 2, 2);
  ASSERT_TRUE(cvt_yuv444_image(&src, &dst));
  // V is 7 in all four pixels, so the expected pair also fixes the order, V before U.
  EXPECT_EQ(vu, (std::vector<pxUInt8>{7, 2}));
  // YUYV: Y0 U Y1 V gives (Y0, U, V) and (Y1, U, V); an odd last row stays.
  std::vector<pxUInt8> yuyv = {10, 20, 11, 30, 12, 21, 13, 31, 14, 22, 15, 32}, out(18, kGuard);
  // Each row carries its own chroma: row 0 gives 20 and 30, row 1 gives 21 and 31, so sharing one
  // row's chroma over both would fail here.
  pxImageInfo yy = Info(PX_IMAGE_TYPE_YUYV, 2, 3, &yuyv, nullptr, nullptr, 4);
  pxImageInfo o = Info(PX_IMAGE_TYPE_NULL, 2, 3, &out, nullptr, nullptr, 6);
  ASSERT_TRUE(cvt_yuv444_image(&yy, &o));
  EXPECT_EQ(std::vector<pxUInt8>(out.begin(), out.begin() + 12),
            (std::vector<pxUInt8>{10, 20, 30, 11, 20, 30, 12, 21, 31, 13, 21, 31}));
  EXPECT_EQ(out[12], kGuard);
}

// Red pixels of a rows x cols BGR image as a 0/1 map.
std::vector<int> Red(const std::vector<pxUInt8>& bgr, int rows, int cols) {
  std::vector<int> m(rows * cols);
  // Only pure red counts, stored as B, G, R = 0, 0, 255; the index expects rows without padding.
  for (int i = 0; i < rows * cols; ++i) m[i] = bgr[3 * i] == 0 && bgr[3 * i + 1] == 0 && bgr[3 * i + 2] == 255;
  return m;
}

TEST(PanoDebug, RectangleOutline) {
  const int rows = 24, cols = 30;
  std::vector<pxUInt8> img(rows * cols * 3, 100);
  // With a line width of 1 the edges are pulled in by 1, to x = 11 and 19 and y = 6 and 14, and
  // each is painted 1 pixel to both sides, giving bands 3 wide that end flush with the rectangle.
  ZRECT r{10, 20, 5, 15, 11, 11, 121};
  debug_draw_rect(&r, img.data(), rows, cols, 1);
  const auto red = Red(img, rows, cols);
  for (int y = 0; y < rows; ++y)
    for (int x = 0; x < cols; ++x) {
      const bool vertical = y >= 6 && y <= 14 && ((x >= 10 && x <= 12) || (x >= 18 && x <= 20));
      const bool horizontal = ((y >= 5 && y <= 7) || (y >= 13 && y <= 15)) && x >= 10 && x <= 20;
      EXPECT_EQ(red[y * cols + x], vertical || horizontal) << y << "," << x;
    }
  // Narrower than twice the line width: nothing.
  std::vector<pxUInt8> clean(rows * cols * 3, 100);
  // Pulled in by 2, the left edge would land on 12 and the right on 11, past each other.
  ZRECT thin{10, 13, 5, 15, 11, 4, 44};
  debug_draw_rect(&thin, clean.data(), rows, cols, 2);
  EXPECT_EQ(clean, std::vector<pxUInt8>(rows * cols * 3, 100));
}

TEST(PanoDebug, OutlinesStayInsideTinyImages) {
  // Exactly sized one-row and one-column images (asan reports any stray
  // pixel); the bands are cut at the image edges.
  for (int lw : {1, 3})
    for (auto size : {std::pair<int, int>{1, 9}, {9, 1}, {2, 2}}) {
      std::vector<pxUInt8> img(size.first * size.second * 3, 100);
      // The rectangle overhangs the image on every side and its last field is 0, yet the one-row
      // and one-column images are expected to come out wholly red.
      ZRECT r{-5, 50, -5, 50, 56, 56, 0};
      debug_draw_rect(&r, img.data(), size.first, size.second, lw);
      // A 2 x 2 image is narrower than the pulled-in edges: nothing.
      const int all = size.first == 2 ? 0 : 1;
      EXPECT_EQ(Red(img, size.first, size.second), std::vector<int>(size.first * size.second, all));
    }
  std::vector<pxUInt8> img(30 * 30 * 3, 100);
  // Starts inside and runs past the right and bottom edges. No pixel is compared; the call only
  // has to keep within the buffer.
  ZRECT edge{25, 40, 27, 60, 0, 0, 0};
  debug_draw_rect(&edge, img.data(), 30, 30, 2);
}

TEST(PanoDebug, SaveHooksWriteNothing) {
  char path[16];
  std::memset(path, 'x', sizeof(path));
  get_file_path(path, sizeof(path), "a", 1, 2, ".txt");
  // The explicit length is needed because path holds no terminator.
  EXPECT_EQ(std::string(path, sizeof(path)), std::string(16, 'x'));
  std::vector<pxUInt8> p(12, 7);
  pxImageInfo img = Info(PX_IMAGE_TYPE_GREY, 2, 2, &p, nullptr, nullptr, 2);
  ZDebugInfo extra{Z_DEBUG_TYPE_NULL, nullptr};
  debug_save_image("x", 0, 0, &img, &extra);
  img.enImageType = PX_IMAGE_TYPE_NULL;
  debug_save_image("x", 0, 0, &img, &extra);
  EXPECT_EQ(p, std::vector<pxUInt8>(12, 7));
}

}  // namespace
