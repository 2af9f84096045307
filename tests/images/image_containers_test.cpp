/*
 * Exercises the image containers through their public fields: how buffers are sized and reused,
 * what a refused size or a failed allocation leaves behind, and whether copies, rectangles, plane
 * extraction and block conversion put the right bytes in the right places. The fill helpers write
 * position-dependent patterns, so a sample that lands in the wrong place shows up in a byte
 * comparison. The memory counters and the pool's allocator are shared by the whole process. Tests
 * therefore compare counter differences, and the fixture puts the allocator back after each test.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <vector>

#include "imaging/images/images.h"

namespace {

// Returns null for every size, so a request that reaches it fails without exhausting real memory.
void* FailingAlloc(unsigned long) { return nullptr; }
void NoFree(void*) {}

class ImagesTest : public ::testing::Test {
 protected:
  // gtest runs this even after a fatal assertion has ended the test body early, so a failing
  // allocator cannot stay installed for the next test.
  void TearDown() override { MemPool::SetAllocator(nullptr, nullptr); }
};

// A fatal failure in here returns only from the helper, and the calling test carries on. Since 7
// is odd, the first 256 samples all differ after the cut to a byte.
void FillGray(CGrayImage& g, int w, int h) {
  ASSERT_TRUE(g.Create(w, h));
  for (int i = 0; i < w * h; ++i) g.m_pData[i] = (unsigned char)(i * 7 + 1);
}

// Pixel (x, y) = (2, 1) gets 46, 47, 48. The samples of one row stay distinct, and rows do not
// overlap while 3 * w is at most 40.
void FillBGR(CBGRImage& im, int w, int h) {
  ASSERT_TRUE(im.Create(w, h));
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      for (int c = 0; c < 3; ++c) im.m_pData[(y * w + x) * 3 + c] = (unsigned char)(y * 40 + x * 3 + c);
}

TEST_F(ImagesTest, BuffersGrowOnly) {
  CGrayImage g;
  EXPECT_EQ(g.m_pData, nullptr);
  EXPECT_EQ(g.m_nCapacity, 0u);
  // Other live images may already be counted, so only the growth from here is checked.
  const int before = nMemPoolsum;
  ASSERT_TRUE(g.Create(640, 480));
  // 640 * 480 samples plus 128 spare bytes. That is already a multiple of 64, so the pool charges
  // the same number.
  EXPECT_EQ(g.m_nCapacity, 307328u);
  EXPECT_EQ(nMemPoolsum - before, 307328);
  EXPECT_EQ(g.m_nChannels, 1);
  unsigned char* buf = g.m_pData;
  // A smaller size changes the dimensions but keeps both the buffer and its capacity.
  ASSERT_TRUE(g.Create(320, 240));
  EXPECT_EQ(g.m_pData, buf);
  EXPECT_EQ(g.m_nCapacity, 307328u);
  EXPECT_EQ(g.m_nWidth, 320);
  ASSERT_TRUE(g.Create(641, 480));
  EXPECT_EQ(g.m_nCapacity, 641u * 480u + 128u);
  // 307808 bytes round up to 307840, the next multiple of 64. The difference holds only the new
  // buffer, so the old one must have left the count.
  EXPECT_EQ(nMemPoolsum - before, (int)((641 * 480 + 128 + 63) / 64 * 64));

  CBGRImage b;
  ASSERT_TRUE(b.Create(10, 10));
  EXPECT_EQ(b.m_nCapacity, 428u);
  CYUV422Image y2;
  ASSERT_TRUE(y2.Create(10, 10));
  EXPECT_EQ(y2.m_nChannels, 2);
  CImageDataArray<short> s;
  ASSERT_TRUE(s.SetSize(10, 10, 4));
  // Capacity is in bytes, not samples: 400 shorts take 800 bytes, plus the 128 spare ones.
  EXPECT_EQ(s.m_nCapacity, 10u * 10u * 4u * 2u + 128u);
}

TEST_F(ImagesTest, YUV420FrameLayout) {
  CYUV420Image f;
  Memory::start();
  // Odd sizes round down to even ones, because one chroma pair serves a 2 x 2 block of luma. The
  // frame takes 640 * 480 * 3 / 2 bytes, with no spare bytes in its capacity.
  ASSERT_TRUE(f.Create(641, 481));
  EXPECT_EQ(f.m_nWidth, 640);
  EXPECT_EQ(f.m_nHeight, 480);
  EXPECT_EQ(f.m_nCapacity, 460800);
  EXPECT_EQ(f.m_pY, f.m_pBuffer);
  EXPECT_EQ(f.m_pUV - f.m_pY, 307200);
  EXPECT_EQ(Memory::getCurrentSize(), 460800);
  unsigned char* buf = f.m_pBuffer;
  ASSERT_TRUE(f.Create(100, 100));
  EXPECT_EQ(f.m_pBuffer, buf);
  // The buffer is reused, but the chroma plane moves to follow the smaller luma plane directly.
  EXPECT_EQ(f.m_pUV - f.m_pY, 10000);
  EXPECT_EQ(Memory::getCurrentSize(), 460800);
}

// Negative or overflowing sizes fail and leave the image as it was.
TEST_F(ImagesTest, BadSizesLeaveImageUnchanged) {
  struct Case {
    int w, h;
  };
  // 65536 * 65536 would wrap to 0 in 32 bits, and 46341 squared is just above INT_MAX. A check
  // made after an int multiplication could miss such sizes.
  const Case cases[] = {{-1, 4}, {4, -1}, {INT_MIN, INT_MIN}, {INT_MAX, INT_MAX},
                        {65536, 65536}, {46341, 46341}, {30000, 30000}};
  CBGRImage b;
  ASSERT_TRUE(b.Create(8, 4));
  CGrayImage g;
  ASSERT_TRUE(g.Create(8, 4));
  CYUV420Image f;
  ASSERT_TRUE(f.Create(8, 4));
  // Both counters are added up, so a refused size that still took memory would show in either one.
  const int sum = nMemPoolsum + nMemPoolsum_b;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.w << "x" << c.h);
    EXPECT_FALSE(b.Create(c.w, c.h));  // 30000 x 30000 x 3 samples do not fit
    EXPECT_EQ(b.m_nWidth, 8);
    EXPECT_EQ(b.m_nHeight, 4);
    EXPECT_NE(b.m_pData, nullptr);
    // 900 million samples fit in an int, so the calls below would really try to allocate them.
    if (c.w == 30000) continue;  // legal for one channel
    EXPECT_FALSE(g.Create(c.w, c.h));
    EXPECT_EQ(g.m_nWidth, 8);
    EXPECT_FALSE(f.Create(c.w, c.h));
    EXPECT_EQ(f.m_nWidth, 8);
    EXPECT_EQ(f.m_nHeight, 4);
    EXPECT_NE(f.m_pBuffer, nullptr);
  }
  CImageDataArray<short> s;
  EXPECT_FALSE(s.SetSize(4, 4, -1));
  // 32768 * 32768 * 2 is 2^31, one more than INT_MAX.
  EXPECT_FALSE(s.SetSize(32768, 32768, 2));
  EXPECT_EQ(s.m_pData, nullptr);
  EXPECT_EQ(nMemPoolsum + nMemPoolsum_b, sum);
  // The largest legal gray image is accepted by the size check itself.
  unsigned long long need = 0;
  EXPECT_TRUE(fuse::ImageBufferBytes(INT_MAX, 1, 1, 1, &need));
  // The sample count may reach INT_MAX itself. The byte count with its spare bytes then exceeds an
  // int, hence the 64-bit result.
  EXPECT_EQ(need, (unsigned long long)INT_MAX + 128);
  EXPECT_FALSE(fuse::ImageBufferBytes(INT_MAX, 1, 2, 1, &need));
}

TEST_F(ImagesTest, EmptyImagesStayValid) {
  CBGRImage b;
  ASSERT_TRUE(b.Create(0, 0));
  EXPECT_NE(b.m_pData, nullptr);  // the 128 spare bytes
  EXPECT_EQ(b.Mirror(), &b);
  EXPECT_EQ(b.Flip(), &b);
  // The conversions return the image pointer, which lets them be chained; here they run over zero
  // pixels.
  b.YCbCr2BGR()->BGR2YCbCr()->BGR2YUV()->YUV2BGR();
  CBGRImage c;
  EXPECT_TRUE(c.Copy(&b));
  EXPECT_EQ(c.m_nWidth, 0);
  CYUV420Image f;
  // 1 x 1 rounds down to 0 x 0, which counts as success.
  ASSERT_TRUE(f.Create(1, 1));
  EXPECT_EQ(f.m_nWidth, 0);
  CGrayImage g;
  EXPECT_TRUE(f.ExtractYImage(&g));
  EXPECT_TRUE(f.ExtractUImage(&g));
  CYUV420Image f2;
  EXPECT_TRUE(f2.Copy(&f));
  // A rectangle over an empty source has no edge to repeat.
  CBGRImage r;
  EXPECT_FALSE(r.CopyRect(&c, 0, 0, 2, 2));
  EXPECT_TRUE(r.CopyRect(&c, 0, 0, 0, 0));
}

TEST_F(ImagesTest, FailedAllocationEmptiesImage) {
  CGrayImage src;
  FillGray(src, 4, 4);
  CGrayImage g;
  // The image owns a buffer first, so the checks below show that a failed growth gives it up. A
  // refused size, in contrast, leaves the image as it was.
  ASSERT_TRUE(g.Create(2, 2));
  // Only a fresh chunk could serve these sizes; the callback refuses it.
  MemPool::SetAllocator(FailingAlloc, NoFree);
  EXPECT_FALSE(g.Create(30000, 1000));
  EXPECT_EQ(g.m_pData, nullptr);
  EXPECT_EQ(g.m_nWidth, 0);
  EXPECT_EQ(g.m_nCapacity, 0u);
  CYUV420Image f;
  EXPECT_FALSE(f.Create(6000, 4000));
  EXPECT_EQ(f.m_pBuffer, nullptr);
  EXPECT_EQ(f.m_nCapacity, 0);
  CBGRImage big;
  big.m_nWidth = 3000;  // pretend source: Copy must fail before reading it
  big.m_nHeight = 3000;
  CBGRImage dst;
  EXPECT_FALSE(dst.Copy(&big));
  // The pretend size is withdrawn, as no buffer ever stood behind it.
  big.m_nWidth = big.m_nHeight = 0;
  MemPool::SetAllocator(nullptr, nullptr);
}

TEST_F(ImagesTest, CopiesAndGeometry) {
  CBGRImage a;
  FillBGR(a, 5, 3);
  CBGRImage b;
  ASSERT_TRUE(b.Copy(&a));
  EXPECT_EQ(0, memcmp(a.m_pData, b.m_pData, 45));
  EXPECT_TRUE(b.Copy(&b));

  b.Mirror();
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 5; ++x)
      EXPECT_EQ(0, memcmp(b.m_pData + (y * 5 + x) * 3, a.m_pData + (y * 5 + 4 - x) * 3, 3));
  ASSERT_TRUE(b.Copy(&a));
  b.Flip();
  for (int y = 0; y < 3; ++y) EXPECT_EQ(0, memcmp(b.m_pData + y * 15, a.m_pData + (2 - y) * 15, 15));

  CGrayImage g, g2;
  FillGray(g, 7, 3);
  ASSERT_TRUE(g2.Copy(&g));
  EXPECT_EQ(0, memcmp(g.m_pData, g2.m_pData, 21));

  CYUV420Image f, f2;
  ASSERT_TRUE(f.Create(6, 4));
  // 36 bytes are 24 of luma and 12 of chroma in one contiguous buffer, so one comparison covers
  // both planes.
  for (int i = 0; i < 36; ++i) f.m_pBuffer[i] = (unsigned char)(i * 5);
  ASSERT_TRUE(f2.Copy(&f));
  EXPECT_EQ(0, memcmp(f.m_pBuffer, f2.m_pBuffer, 36));
}

TEST_F(ImagesTest, CopyRectRepeatsEdges) {
  CBGRImage src;
  FillBGR(src, 4, 3);
  struct Case {
    int l, t, r, b;
  };
  // Right and bottom are exclusive. The third case leaves the 4 x 3 source on three sides and
  // gives a 4 x 5 result.
  const Case cases[] = {{-2, 0, 3, 2}, {1, 1, 3, 3}, {2, -1, 6, 4}, {0, 0, 4, 3}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.l << "," << c.t << "," << c.r << "," << c.b);
    CBGRImage d;
    ASSERT_TRUE(d.CopyRect(&src, c.l, c.t, c.r, c.b));
    ASSERT_EQ(d.m_nWidth, c.r - c.l);
    ASSERT_EQ(d.m_nHeight, c.b - c.t);
    for (int y = c.t; y < c.b; ++y)
      for (int x = c.l; x < c.r; ++x) {
        // Clamping gives the expected source pixel: for x = 5, y = -1 it is column 3 of row 0.
        const int sx = std::min(std::max(x, 0), 3), sy = std::min(std::max(y, 0), 2);
        EXPECT_EQ(0, memcmp(d.m_pData + ((y - c.t) * d.m_nWidth + (x - c.l)) * 3,
                            src.m_pData + (sy * 4 + sx) * 3, 3));
      }
  }
  // left = -2 repeats column 0 in the first two columns.
  CBGRImage d;
  ASSERT_TRUE(d.CopyRect(&src, -2, 0, 1, 1));
  EXPECT_EQ(0, memcmp(d.m_pData, src.m_pData, 3));
  EXPECT_EQ(0, memcmp(d.m_pData + 3, src.m_pData, 3));
  EXPECT_EQ(0, memcmp(d.m_pData + 6, src.m_pData, 3));
  // Left lies beyond right, so the width would be negative.
  EXPECT_FALSE(d.CopyRect(&src, 3, 0, 1, 1));
  // From itself.
  CBGRImage self;
  FillBGR(self, 4, 3);
  // Source and destination are one object, so the pixels must survive its own resize. src holds
  // the same pattern and serves as the untouched reference.
  ASSERT_TRUE(self.CopyRect(&self, 1, 1, 3, 3));
  EXPECT_EQ(self.m_nWidth, 2);
  EXPECT_EQ(0, memcmp(self.m_pData, src.m_pData + (1 * 4 + 1) * 3, 6));
}

TEST_F(ImagesTest, PlanesOfA420Frame) {
  CYUV420Image f;
  ASSERT_TRUE(f.Create(4, 2));
  const unsigned char y[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  // Chroma is interleaved with U first: the pairs are (10, 20) and (30, 40).
  const unsigned char uv[4] = {10, 20, 30, 40};
  memcpy(f.m_pY, y, 8);
  memcpy(f.m_pUV, uv, 4);
  CGrayImage g;
  ASSERT_TRUE(f.ExtractYImage(&g));
  EXPECT_EQ(0, memcmp(g.m_pData, y, 8));
  ASSERT_TRUE(f.ExtractUImage(&g));
  ASSERT_EQ(g.m_nWidth, 2);
  ASSERT_EQ(g.m_nHeight, 1);
  EXPECT_EQ(g.m_pData[0], 10);
  EXPECT_EQ(g.m_pData[1], 30);
  ASSERT_TRUE(f.ExtractVImage(&g));
  EXPECT_EQ(g.m_pData[0], 20);
  EXPECT_EQ(g.m_pData[1], 40);

  // Same size: only Y changes.
  CGrayImage n;
  FillGray(n, 4, 2);
  ASSERT_TRUE(f.ReplaceYImage(&n));
  EXPECT_EQ(0, memcmp(f.m_pY, n.m_pData, 8));
  EXPECT_EQ(0, memcmp(f.m_pUV, uv, 4));
  // Another size: the frame takes it and its chroma turns neutral.
  CGrayImage m;
  FillGray(m, 6, 4);
  ASSERT_TRUE(f.ReplaceYImage(&m));
  EXPECT_EQ(f.m_nWidth, 6);
  EXPECT_EQ(f.m_nHeight, 4);
  EXPECT_EQ(0, memcmp(f.m_pY, m.m_pData, 24));
  for (int i = 0; i < 12; ++i) EXPECT_EQ(f.m_pUV[i], 128);
  // An odd-sized gray image gives its top-left even part, row by row.
  CGrayImage odd;
  FillGray(odd, 5, 3);
  ASSERT_TRUE(f.ReplaceYImage(&odd));
  ASSERT_EQ(f.m_nWidth, 4);
  ASSERT_EQ(f.m_nHeight, 2);
  EXPECT_EQ(0, memcmp(f.m_pY, odd.m_pData, 4));
  // The second row starts at sample 5 in the source but at 4 in the frame, so one block copy of 8
  // bytes would be wrong.
  EXPECT_EQ(0, memcmp(f.m_pY + 4, odd.m_pData + 5, 4));
}

#if defined(NIGHTFUSE_BUILD)
TEST_F(ImagesTest, BlockImageRoundTrip) {
  CYUV420Image f;
  ASSERT_TRUE(f.Create(6, 4));
  for (int i = 0; i < 36; ++i) f.m_pBuffer[i] = (unsigned char)(i * 3 + 1);
  CY4UVImage b;
  // With true, a block carries its four luma samples and its chroma pair, six channels in all.
  ASSERT_TRUE(b.YUV420ToY4UV(&f, true));
  ASSERT_EQ(b.m_nWidth, 3);
  ASSERT_EQ(b.m_nHeight, 2);
  ASSERT_EQ(b.m_nChannels, 6);
  // Block (1, 1): Y(2,2) Y(3,2) Y(2,3) Y(3,3), then chroma row 1 pair 1.
  const unsigned char* p = b.m_pData + (1 * 3 + 1) * 6;
  EXPECT_EQ(p[0], f.m_pY[2 * 6 + 2]);
  EXPECT_EQ(p[1], f.m_pY[2 * 6 + 3]);
  EXPECT_EQ(p[2], f.m_pY[3 * 6 + 2]);
  EXPECT_EQ(p[3], f.m_pY[3 * 6 + 3]);
  // Chroma row 1 starts at byte 6, and the pair of block column 1 lies 2 bytes further on.
  EXPECT_EQ(p[4], f.m_pUV[6 + 2]);
  EXPECT_EQ(p[5], f.m_pUV[6 + 3]);
  CYUV420Image back;
  ASSERT_TRUE(b.Y4UVToYUV420(&back));
  EXPECT_EQ(0, memcmp(back.m_pBuffer, f.m_pBuffer, 36));

  // Four channels leave the chroma plane alone.
  CY4UVImage y4;
  ASSERT_TRUE(y4.YUV420ToY4UV(&f, false));
  EXPECT_EQ(y4.m_nChannels, 4);
  // The marker value 9 reveals a write to the chroma plane, while the luma must be overwritten.
  memset(back.m_pBuffer, 9, 36);
  ASSERT_TRUE(y4.Y4UVToYUV420(&back));
  EXPECT_EQ(0, memcmp(back.m_pY, f.m_pY, 24));
  for (int i = 0; i < 12; ++i) EXPECT_EQ(back.m_pUV[i], 9);
  // A three-channel array is no block image.
  CY4UVImage wrong;
  ASSERT_TRUE(wrong.SetSize(2, 2, 3));
  EXPECT_FALSE(wrong.Y4UVToYUV420(&back));
}
#endif

}  // namespace
