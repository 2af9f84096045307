// Image-level reduce and expand drivers, the half-size YUV 4:2:0 conversions
// and the luma add-back.
#include <gtest/gtest.h>
#include <omp.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <random>
#include <vector>

#include "imaging/images/images.h"
#include "imaging/images/multi_channel_image.h"
#include "imaging/memory/mem_pool.h"
#include "imaging/pyramid/byte_parallel.h"
#include "imaging/pyramid/fused_expand_rows.h"
#include "imaging/pyramid/gaussian_pyramid2.h"
#include "imaging/pyramid/gaussian_pyramid_opt2.h"
#include "platform/omp/omp_blocks.h"
#include "platform/omp/omp_team.h"
#include "tests/pyramid/pyramid_test_util.h"

namespace {

using pyrtest::Bytes;
using pyrtest::kSizes;
using pyrtest::Plane;
using pyrtest::ParallelPyramid;
using pyrtest::Random;
using pyrtest::RefExpand;
using pyrtest::RefReduce;
using pyrtest::Size;
using pyrtest::TapClamp;
using pyrtest::TeamSizes;

// ---------------------------------------------------------------------------
// Image-level drivers.

// A pool whose chunk callback always fails: only requests that existing free
// blocks can serve succeed. The pool hands a chunk back once all its blocks
// are free, and these tests hold no pooled image of their own beyond the one
// they name, so the requests below always need a new chunk.
void* NoChunk(unsigned long) { return nullptr; }
// A chunk released while the callbacks are installed was taken before NoChunk came in, since
// NoChunk yields none, so it still goes back through the default free.
void FreeChunk(void* p) { MemPool::DefaultFree(p); }
// The destructor removes the callbacks at scope end, also when a failed ASSERT returns early from
// the test, so one failure can't starve the tests that follow.
struct FailingPool {
  FailingPool() { MemPool::SetAllocator(&NoChunk, &FreeChunk); }
  ~FailingPool() { MemPool::SetAllocator(nullptr, nullptr); }
};

// The night pipeline's objects reach the parallel Byte kernels.
ParallelPyramid& Pyr() {
  // Built on the first call and then shared by every test here, so anything the object keeps
  // between calls carries over from one test to the next.
  static ParallelPyramid p;
  return p;
}

// A 7 x 5 source is filled up to 8 x 6 and halves to 4 x 3, so odd sizes round up. The second
// kernel is held against the reference reduce. The first kernel is held against the object's own
// byte reduce, so that pass proves the padding and the choice of kernel, not the kernel's
// arithmetic.
TEST(ImageLevel, OddByteSourceIsPaddedThenReduced) {
  CGaussianPyramid2& g = Pyr();
  for (bool firstKernel : {false, true}) {
    CImageDataArray<unsigned char> src, dst;
    ASSERT_TRUE(src.SetSize(7, 5, 2));
    auto data = Random<unsigned char>(7 * 5 * 2, 0, 255, 800);
    std::copy(data.begin(), data.end(), src.m_pData);
    ASSERT_TRUE(g.DownScaleImage(&src, &dst, false, firstKernel));
    EXPECT_EQ(dst.m_nWidth, 4);
    EXPECT_EQ(dst.m_nHeight, 3);
    EXPECT_EQ(dst.m_nChannels, 2);
    Bytes padded(8 * 6 * 2), want(4 * 3 * 2);
    g.FillByteImage(data.data(), padded.data(), 7, 5, 8, 6, 2);
    if (firstKernel) {
      ASSERT_TRUE(g.DownScaleByteImage(padded.data(), want.data(), 8, 6, 2, false));
    } else {
      want = RefReduce(padded, 8, 6, 2);
    }
    EXPECT_EQ(Bytes(dst.m_pData, dst.m_pData + want.size()), want) << firstKernel;
  }
}

// The image-level reduce reaches the object's own kernel: at a 2 x 2 level
// the parallel reduce weighs the rows 21 and 11, the night build's plain
// base 16 and 16.
TEST(ImageLevel, ReduceRunsTheObjectsOwnKernel) {
  CImageDataArray<unsigned char> src, dst;
  ASSERT_TRUE(src.SetSize(2, 2, 1));
  // The single 0 at the top left makes its weight readable from the result. With 21 and 11 along
  // both axes it weighs 441 of 1024, which leaves 583 * 255 / 1024 = 145 after truncation.
  const Bytes data = {0, 255, 255, 255};
  std::copy(data.begin(), data.end(), src.m_pData);
  ASSERT_TRUE(Pyr().DownScaleImage(&src, &dst, false, false));
  EXPECT_EQ(dst.m_pData[0], RefReduce(data, 2, 2, 1)[0]);
  EXPECT_EQ(dst.m_pData[0], 145);
#if !defined(EXPOFUSE_BUILD)
  // With 16 and 16 along both axes the 0 weighs 256 of 1024, so this result is 195840 >> 10 = 191,
  // well apart from the 145 above.
  CGaussianPyramid2 base;
  ASSERT_TRUE(base.DownScaleImage(&src, &dst, false, false));
  EXPECT_EQ(dst.m_pData[0], (16 * (16 * 255) + 16 * (32 * 255)) >> 10);
#endif
}

TEST(ImageLevel, EvenSourceTakesNoTemporaryAndLargeDestinationsAreKept) {
  CGaussianPyramid2& g = Pyr();
  CImageDataArray<unsigned char> src, dst;
  ASSERT_TRUE(src.SetSize(8, 6, 1));
  // The kernel weights sum to 1024, so a flat 90 must come out as 90 in all 4 x 3 = 12 outputs,
  // whatever the border rule.
  std::fill(src.m_pData, src.m_pData + 48, 90);
  ASSERT_TRUE(dst.SetSize(40, 40, 1));  // larger than needed
  // Pointer and capacity are noted before the call. A buffer that was released and replaced, or
  // merely re-registered with a smaller size, would show up in the checks after it.
  unsigned char* kept = dst.m_pData;
  const unsigned long long capacity = dst.m_nCapacity;
  {
    FailingPool failing;  // any new block would fail the call
    ASSERT_TRUE(g.DownScaleImage(&src, &dst, false, false));
  }
  EXPECT_EQ(dst.m_pData, kept);
  EXPECT_EQ(dst.m_nCapacity, capacity);
  EXPECT_EQ(Bytes(dst.m_pData, dst.m_pData + 12), Bytes(12, 90));
  // A destination too small gets a buffer of exactly the need.
  CMultiChannelImage a, b;
  ASSERT_TRUE(a.SetSize(5, 3, 3));
  ASSERT_TRUE(g.UpScaleImage(&a, &b, false, false));
  // Capacity counts bytes, not samples: 10 x 6 x 3 shorts take 360 bytes, and 128 spare bytes make
  // 488.
  EXPECT_EQ(b.m_nCapacity, 2ull * 3 * 10 * 6 + 128);
}

// The sizes run 7 x 5, 4 x 3, 8 x 6, so the expanded level is one column and one row larger than
// the source and can't be compared with it sample by sample. Expected samples come from the
// object's own buffer-level kernels; the test therefore pins the padding, the dispatch on
// firstKernel and the carried fields.
TEST(ImageLevel, ShortLevelsCarryOverAndOddLevelsExpandOneLarger) {
  CGaussianPyramid2& g = Pyr();
  CMultiChannelImage src, half, back;
  ASSERT_TRUE(src.SetSize(7, 5, 3));
  src.m_nMaxLevel = 1023;
  src.m_nBlackLevel = 64;
  auto data = Random<short>(7 * 5 * 3, -2000, 2000, 801);
  std::copy(data.begin(), data.end(), src.m_pData);
  for (bool firstKernel : {false, true}) {
    ASSERT_TRUE(g.DownScaleImage(&src, &half, false, firstKernel));
    EXPECT_EQ(half.m_nWidth, 4);
    EXPECT_EQ(half.m_nHeight, 3);
    EXPECT_EQ(half.m_nMaxLevel, 1023);
    EXPECT_EQ(half.m_nBlackLevel, 64);
    std::vector<short> padded(8 * 6 * 3), want(4 * 3 * 3);
    g.FillShortImage(data.data(), padded.data(), 7, 5, 8, 6, 3);
    if (firstKernel) {
      ASSERT_TRUE(g.DownScaleShortImage(padded.data(), want.data(), 8, 6, 3, false));
    } else {
      ASSERT_TRUE(g.DownScaleShortImage2(padded.data(), want.data(), 8, 6, 3, false));
    }
    EXPECT_EQ(std::vector<short>(half.m_pData, half.m_pData + want.size()), want);
    // The expand reads only half, so the levels checked on back have travelled through both calls.
    ASSERT_TRUE(g.UpScaleImage(&half, &back, false, firstKernel));
    EXPECT_EQ(back.m_nWidth, 8);
    EXPECT_EQ(back.m_nHeight, 6);
    EXPECT_EQ(back.m_nChannels, 3);
    EXPECT_EQ(back.m_nMaxLevel, 1023);
    EXPECT_EQ(back.m_nBlackLevel, 64);
    std::vector<short> up(8 * 6 * 3);
    if (firstKernel) {
      ASSERT_TRUE(g.UpScaleShortImage(half.m_pData, up.data(), 4, 3, 3, false));
    } else {
      ASSERT_TRUE(g.UpScaleShortImage2(half.m_pData, up.data(), 4, 3, 3, false));
    }
    EXPECT_EQ(std::vector<short>(back.m_pData, back.m_pData + up.size()), up);
  }
}

TEST(ImageLevel, FailedAllocationsFailTheCall) {
  CGaussianPyramid2& g = Pyr();
  // An odd source whose padded copy needs a block larger than any free one.
  const int w = 4001, h = 3001;
  Bytes pixels(static_cast<size_t>(w) * h * 2, 5);
  // The image borrows the vector's memory instead of using SetSize, which keeps a free pool block
  // of this size from existing and serving the requests below. Its fields must be filled in by
  // hand, and the pixels must outlive each call.
  CImageDataArray<unsigned char> src, dst;
  src.m_nWidth = w;
  src.m_nHeight = h;
  src.m_nChannels = 2;
  src.m_bExternal = true;
  src.m_pData = pixels.data();
  src.m_nCapacity = pixels.size();
  // The destination starts with a small buffer of its own, so the null pointer and zero sizes
  // checked later prove that the failed call dropped it.
  ASSERT_TRUE(dst.SetSize(3, 3, 1));
  {
    FailingPool failing;
    // The padded copy would be 4002 x 3002 x 2, about 24 MB. The checks in this block are EXPECTs;
    // an ASSERT would return before the borrowed pointers are cleared.
    EXPECT_FALSE(g.DownScaleImage(&src, &dst, false, false));
    // An even source: the destination cannot be allocated and is left empty.
    src.m_nWidth = w - 1;
    // The 4000 x 3000 view still fits in the same pixels. Being even it needs no padded copy, so
    // the request that fails is the 2000 x 1500 x 2 destination.
    src.m_nHeight = h - 1;
    EXPECT_FALSE(g.DownScaleImage(&src, &dst, false, false));
    EXPECT_EQ(dst.m_pData, nullptr);
    EXPECT_EQ(dst.m_nWidth, 0);
    EXPECT_EQ(dst.m_nCapacity, 0u);
    CMultiChannelImage a, b;
    a.m_nWidth = 2000;
    a.m_nHeight = 1500;
    a.m_nChannels = 3;
    a.m_bExternal = true;
    std::vector<short> buf(2000 * 1500 * 3);
    a.m_pData = buf.data();
    EXPECT_FALSE(g.UpScaleImage(&a, &b, false, false));
    EXPECT_EQ(b.m_pData, nullptr);
    // buf is declared after a and so is destroyed first; clearing the pointer keeps a's destructor
    // from seeing freed memory.
    a.m_pData = nullptr;
  }
  src.m_pData = nullptr;  // not owned
}

// ---------------------------------------------------------------------------
// Half-size YUV 4:2:0 conversions and the luma add-back.

void FillYuv(CYUV420Image* img, unsigned seed) {
  auto v = Random<unsigned char>(static_cast<size_t>(img->m_nWidth) * img->m_nHeight * 3 / 2, 0,
                                 255, seed);
  // One copy fills luma and chroma together, which relies on the chroma plane starting right after
  // the w * h luma bytes, as it does in images made by Create.
  std::copy(v.begin(), v.end(), img->m_pY);
}

TEST(YuvHalf, DownScaleAveragesLumaBlocksAndKeepsChroma) {
  CGaussianPyramid2& g = Pyr();
  CYUV420Image yuv;
  ASSERT_TRUE(yuv.Create(2, 2));
  // Four luma samples come first, then one chroma pair. The luma sum 10 >> 2 gives 2, so the
  // average truncates where rounding would give 3, and 100 and 200 pass through unchanged.
  const unsigned char frame[6] = {1, 2, 3, 4, 100, 200};
  std::copy(frame, frame + 6, yuv.m_pY);
  CBGRImage packed;
  ASSERT_TRUE(g.SimpleHVDownScaleImage(&yuv, &packed));
  ASSERT_EQ(packed.m_nWidth, 1);
  EXPECT_EQ(Bytes(packed.m_pData, packed.m_pData + 3), (Bytes{2, 100, 200}));
  // Wide enough for the vector steps and their tails.
  CYUV420Image big;
  ASSERT_TRUE(big.Create(70, 6));
  FillYuv(&big, 810);
  ASSERT_TRUE(g.SimpleHVDownScaleImage(&big, &packed));
  ASSERT_EQ(packed.m_nWidth, 35);
  ASSERT_EQ(packed.m_nHeight, 3);
  for (int i = 0; i < 3; ++i)
    for (int k = 0; k < 35; ++k) {
      // The luma stride is 70, so y[70] and y[71] lie right below y[0] and y[1]. A chroma row
      // holds 35 interleaved pairs, also 70 bytes, so output row i takes chroma row i but luma
      // rows 2i and 2i + 1.
      const unsigned char* y = big.m_pY + 2 * i * 70 + 2 * k;
      const unsigned char* o = packed.m_pData + (i * 35 + k) * 3;
      ASSERT_EQ(o[0], (y[0] + y[1] + y[70] + y[71]) >> 2);
      ASSERT_EQ(o[1], big.m_pUV[i * 70 + 2 * k]);
      ASSERT_EQ(o[2], big.m_pUV[i * 70 + 2 * k + 1]);
    }
}

// The packed image holds one luma and two chroma samples per pixel. Doubling 9 x 5 gives 18 x 10
// luma, whose 4:2:0 chroma is again 9 x 5 pairs, so chroma is only rearranged while luma goes
// through one of three expands.
TEST(YuvHalf, UpScalesInterpolateLumaOnly) {
  CGaussianPyramid2& g = Pyr();
  const int w = 9, h = 5;
  CBGRImage packed;
  ASSERT_TRUE(packed.Create(w, h));
  auto v = Random<unsigned char>(w * h * 3, 0, 255, 820);
  std::copy(v.begin(), v.end(), packed.m_pData);
  Bytes luma(w * h);
  for (int i = 0; i < w * h; ++i) luma[i] = v[3 * i];
  for (int which = 0; which < 3; ++which) {
    CYUV420Image out;
    Bytes want(4 * w * h);
    if (which == 0) {
      ASSERT_TRUE(g.SimpleHVUpScaleImage(&packed, &out));
      Bytes tmp(2 * w * h);
      // The width is doubled first, so tmp is 18 x 5 and the vertical pass must be given 2 * w as
      // its width.
      g.SimpleHUpScaleByteImage(luma.data(), tmp.data(), w, h, 1, 1);
      g.SimpleVUpScaleByteImage(tmp.data(), want.data(), 2 * w, h, 1, 1);
    } else if (which == 1) {
      ASSERT_TRUE(g.UpScaleImage(&packed, &out, false, false));
      // Only this case has an independent reference; the other two compare with the object's own
      // plane-level calls on the extracted luma.
      want = RefExpand(luma, w, h, 1);
    } else {
      ASSERT_TRUE(g.UpScaleImage(&packed, &out, false, true));
      ASSERT_TRUE(g.UpScaleByteImage(luma.data(), want.data(), w, h, 1, false));
    }
    ASSERT_EQ(out.m_nWidth, 2 * w);
    EXPECT_EQ(Bytes(out.m_pY, out.m_pY + 4 * w * h), want) << which;
    for (int i = 0; i < w * h; ++i) {
      ASSERT_EQ(out.m_pUV[2 * i], v[3 * i + 1]);
      ASSERT_EQ(out.m_pUV[2 * i + 1], v[3 * i + 2]);
    }
  }
}

TEST(YuvHalf, AddBackEdgeChecksTheBandAndUpdatesLumaOnly) {
  CGaussianPyramid2& g = Pyr();
  CYUV420Image src, dst;
  ASSERT_TRUE(src.Create(6, 4));
  FillYuv(&src, 830);
  // A copy of all 24 luma and 12 chroma bytes is needed because the last call writes into src
  // itself.
  const Bytes before(src.m_pY, src.m_pY + 36);
  CMultiChannelImage band;
  ASSERT_TRUE(band.SetSize(6, 2, 1));  // wrong height
  std::fill(band.m_pData, band.m_pData + 12, short(3));
  ASSERT_TRUE(dst.Create(6, 4));
  // The fill value lets the test see that a rejected band leaves the destination's luma and chroma
  // untouched.
  std::fill(dst.m_pY, dst.m_pY + 36, 9);
  EXPECT_FALSE(g.AddBackEdge(&src, &band, &dst));
  EXPECT_EQ(Bytes(dst.m_pY, dst.m_pY + 36), Bytes(36, 9));
  ASSERT_TRUE(band.SetSize(6, 4, 1));
  auto d = Random<short>(24, -300, 300, 831);
  std::copy(d.begin(), d.end(), band.m_pData);
  ASSERT_TRUE(g.AddBackEdge(&src, &band, &dst));
  // The sum is formed in int and then clamped, so 200 + 300 gives 255 and 10 - 300 gives 0 instead
  // of wrapping in a byte.
  for (int i = 0; i < 24; ++i) ASSERT_EQ(dst.m_pY[i], std::min(255, std::max(0, before[i] + d[i])));
  EXPECT_EQ(Bytes(dst.m_pUV, dst.m_pUV + 12), Bytes(before.begin() + 24, before.end()));
  // Source and destination are the same image here, so each luma sample must be read before it is
  // overwritten and the chroma must survive as it was.
  ASSERT_TRUE(g.AddBackEdge(&src, &band, &src));  // in place
  EXPECT_EQ(Bytes(src.m_pY, src.m_pY + 24), Bytes(dst.m_pY, dst.m_pY + 24));
  EXPECT_EQ(Bytes(src.m_pUV, src.m_pUV + 12), Bytes(before.begin() + 24, before.end()));
}

TEST(YuvHalf, FailedCreationsFailTheCall) {
  CGaussianPyramid2& g = Pyr();
  // Sources on buffers of their own; every destination needs a new block.
  const int w = 3000, h = 2000;
  Bytes pixels(static_cast<size_t>(w) * h * 3, 40);
  CBGRImage packed;
  packed.m_nWidth = w;
  packed.m_nHeight = h;
  packed.m_nChannels = 3;
  packed.m_bExternal = true;
  packed.m_pData = pixels.data();
  CYUV420Image frame;
  frame.m_nWidth = 2 * w;
  frame.m_nHeight = 2 * h;
  Bytes planes(static_cast<size_t>(2 * w) * 2 * h * 3 / 2, 7);
  frame.m_pY = planes.data();
  frame.m_pUV = planes.data() + static_cast<size_t>(2 * w) * 2 * h;
  CMultiChannelImage band;
  // The band matches the frame's 6000 x 4000 size, so AddBackEdge can't fail on its size check and
  // has to get as far as creating the output.
  band.m_nWidth = 2 * w;
  band.m_nHeight = 2 * h;
  band.m_nChannels = 1;
  band.m_bExternal = true;
  std::vector<short> bandSamples(static_cast<size_t>(2 * w) * 2 * h);
  band.m_pData = bandSamples.data();
  {
    FailingPool failing;
    CYUV420Image out;
    EXPECT_FALSE(g.UpScaleImage(&packed, &out, false, false));
    EXPECT_FALSE(g.SimpleHVUpScaleImage(&packed, &out));
    EXPECT_FALSE(g.AddBackEdge(&frame, &band, &out));
    EXPECT_EQ(out.m_pBuffer, nullptr);
  }
  // planes and bandSamples are destroyed before frame and band, being declared later, so the
  // borrowed pointers must be cleared before the test ends.
  packed.m_pData = nullptr;
  band.m_pData = nullptr;
  frame.m_pY = frame.m_pUV = nullptr;
}

}  // namespace
