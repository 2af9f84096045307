// CSmoothFilter5x5: line operations against each other, every image form
// against a direct clamped 5x5 reference, carries, teams and size limits.
#include <gtest/gtest.h>
#include <omp.h>

#include <algorithm>
#include <vector>

#include "imaging/images/images.h"
#include "imaging/images/multi_channel_image.h"
#include "imaging/memory/mem_pool.h"
#include "imaging/smoothing/smooth_filter5x5.h"
#include "platform/omp/omp_blocks.h"
#include "platform/omp/omp_team.h"
#include "tests/engines/virtual_slot.h"
#include "fixtures/scene.h"
#include "tests/memory/pool_environment.h"

namespace {

const testing::Environment* const kPool = fuse_test::UsePool(64ul << 20);

using Ints = std::vector<int>;
const int kTaps[5] = {1, 4, 6, 4, 1};

int Clamp(int i, int n) { return i < 0 ? 0 : (i >= n ? n - 1 : i); }

Ints Random(size_t n, int lo, int hi, uint64_t seed) {
  fixtures::Rng rng(seed);
  Ints v(n);
  for (auto& x : v) x = rng.Int(lo, hi);
  return v;
}

// Exact 2-D sums (256 x the smoothed value), edges repeated.
Ints Sums(const Ints& s, int w, int h, int c) {
  Ints out(s.size());
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      for (int k = 0; k < c; ++k) {
        int sum = 0;
        for (int b = 0; b < 5; ++b)
          for (int a = 0; a < 5; ++a)
            sum += kTaps[a] * kTaps[b] *
                   s[((size_t)Clamp(y - 2 + b, h) * w + Clamp(x - 2 + a, w)) * c + k];
        out[((size_t)y * w + x) * c + k] = sum;
      }
  return out;
}

// Rounded to nearest (arithmetic shift), or with one carry per channel
// running through the image in raster order.
Ints Smoothed(const Ints& s, int w, int h, int c, bool diffusion) {
  Ints out = Sums(s, w, h, c);
  Ints carry(c, 0);
  for (size_t i = 0; i < out.size(); ++i) {
    if (!diffusion) {
      out[i] = (out[i] + 128) >> 8;
    } else {
      const int t = out[i] + carry[i % c];
      carry[i % c] = t & 255;
      out[i] = t >> 8;
    }
  }
  return out;
}

#if defined(EXPOFUSE_BUILD)
// The HDR smoothing's rounding: with one or three channels the first
// width / 8 x 8 pixels of a row are rounded to nearest; the other samples
// carry (with dither) one remainder per channel in raster order.
Ints SmoothedHdr(const Ints& s, int w, int h, int c, bool dither) {
  Ints out = Sums(s, w, h, c);
  Ints carry(c, 0);
  const int vector = (c == 1 || c == 3) ? w / 8 * 8 : 0;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      for (int k = 0; k < c; ++k) {
        int& v = out[((size_t)y * w + x) * c + k];
        if (!dither || x < vector) {
          v = (v + 128) >> 8;
        } else {
          const int t = v + carry[k];
          carry[k] = t & 255;
          v = t >> 8;
        }
      }
  return out;
}
#endif

template <typename Img>
void Fill(Img* img, int w, int h, int c, const Ints& v) {
  ASSERT_TRUE(img->SetSize(w, h, c));
  for (size_t i = 0; i < v.size(); ++i) img->m_pData[i] = static_cast<decltype(+img->m_pData[0])>(v[i]);
}

template <typename Img>
Ints Values(const Img& img) {
  return Ints(img.m_pData, img.m_pData + (size_t)img.m_nWidth * img.m_nHeight * img.m_nChannels);
}

const int kWidths[] = {4, 5, 9, 17, 33};

TEST(SmoothLines, VectorLinesEqualThePlainLines) {
  CSmoothFilter5x5 f;
  uint64_t seed = 1;
  for (int c = 1; c <= 4; ++c)
    for (int w = 4; w <= 40; ++w) {
      SCOPED_TRACE(testing::Message() << "width " << w << " channels " << c);
      const size_t n = (size_t)w * c;
      Ints px = Random(n, 0, 255, seed++);
      std::vector<unsigned char> row(px.begin(), px.end());
      std::vector<unsigned short> plain(n), vec(n);
      f.HSmoothFilterLine(row.data(), plain.data(), w, c, c);
      fuse::smoothing::HLineVector(row.data(), vec.data(), w, c);
      EXPECT_EQ(vec, plain);
      // Vertical: without carries both round to nearest.
      std::vector<std::vector<unsigned short>> rows(5);
      unsigned short* ptr[5];
      for (int k = 0; k < 5; ++k) {
        const Ints r = Random(n, 0, 4080, seed++);
        rows[k].assign(r.begin(), r.end());
        ptr[k] = rows[k].data();
      }
      std::vector<unsigned char> a(n), b(n);
      int ca[4] = {0}, cb[4] = {0};
      f.VSmoothFilterLine(ptr, a.data(), ca, w, c, c, false);
      fuse::smoothing::VLineVector(ptr, b.data(), cb, w, c, false);
      EXPECT_EQ(a, b);
      // With carries the vector form rounds its blocks of eight and carries
      // only through the tail, in carry[0].
      int carry[4] = {7, 0, 0, 0};
      int want = 7;
      fuse::smoothing::VLineVector(ptr, b.data(), carry, w, c, true);
      for (size_t i = 0; i < n; ++i) {
        const int sum = ptr[0][i] + 4 * ptr[1][i] + 6 * ptr[2][i] + 4 * ptr[3][i] + ptr[4][i];
        int v;
        if (i < (n & ~size_t{7})) {
          v = (sum + 128) >> 8;
        } else {
          const int t = sum + want;
          want = t & 255;
          v = t >> 8;
        }
        ASSERT_EQ(b[i], v) << i;
      }
      EXPECT_EQ(carry[0], want);
    }
}

TEST(SmoothLines, FourPixelRowFoldsTheEdgeIntoItsWeights) {
  CSmoothFilter5x5 f;
  unsigned char row[4] = {10, 20, 40, 80};
  unsigned short plain[4], vec[4];
  f.HSmoothFilterLine(row, plain, 4, 1, 1);
  fuse::smoothing::HLineVector(row, vec, 4, 1);
  const unsigned short want[4] = {11 * 10 + 4 * 20 + 40, 5 * 10 + 6 * 20 + 4 * 40 + 80,
                                  10 + 4 * 20 + 6 * 40 + 5 * 80, 20 + 4 * 40 + 11 * 80};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(plain[i], want[i]);
    EXPECT_EQ(vec[i], want[i]);
  }
}

// Weighted sums of -128 round to 0, of -129 to -1: the shift is arithmetic.
TEST(SmoothLines, SixteenBitRounding) {
  CSmoothFilter5x5 f;
  const struct {
    int sum;
    bool diffusion;
    int carryIn, want, carryOut;
  } cases[] = {
      {-128, false, 0, 0, 0},  {-129, false, 0, -1, 0}, {127, false, 0, 0, 0},
      {128, false, 0, 1, 0},   {-1, true, 0, -1, 255},  {-256, true, 0, -1, 0},
      {300, true, 250, 2, 38}, {-300, true, 10, -2, 222},
  };
  for (const auto& c : cases) {
    int zero = 0, r0 = c.sum;
    int* rows[5] = {&r0, &zero, &zero, &zero, &zero};
    short out = 0;
    int carry = c.carryIn;
    f.VSmoothFilterLine(rows, &out, &carry, 1, 1, 1, c.diffusion);
    EXPECT_EQ(out, c.want) << c.sum;
    EXPECT_EQ(carry, c.carryOut) << c.sum;
  }
}

TEST(SmoothImages, PlainFormsEqualTheReference) {
  CSmoothFilter5x5 f;
  uint64_t seed = 50;
  for (int w : kWidths)
    for (int h : {4, 5, 11})
      for (bool diff : {false, true}) {
        SCOPED_TRACE(testing::Message() << w << "x" << h << " diffusion " << diff);
        const Ints px = Random((size_t)w * h * 3, 0, 255, seed++);
#if defined(EXPOFUSE_BUILD)
        const Ints want = SmoothedHdr(px, w, h, 3, diff);
#else
        const Ints want = Smoothed(px, w, h, 3, diff);
#endif
        CBGRImage src, dst;
        Fill(&src, w, h, 3, px);
        ASSERT_TRUE(f.SmoothYUVImage(&src, &dst, diff));
        EXPECT_EQ(Values(dst), want);
        ASSERT_TRUE(f.SmoothYUVImage(&src, &src, diff));
        EXPECT_EQ(Values(src), want);
        for (int c : {1, 2, 4}) {
          const Ints sv = Random((size_t)w * h * c, -2000, 2000, seed++);
          const Ints swant = Smoothed(sv, w, h, c, diff);
          CMultiChannelImage ms, md;
          Fill(&ms, w, h, c, sv);
          ASSERT_TRUE(f.SmoothMultiChannelImage(&ms, &md, diff));
          EXPECT_EQ(md.m_nChannels, c);
          EXPECT_EQ(Values(md), swant);
          ASSERT_TRUE(f.SmoothMultiChannelImage(&ms, &ms, diff));
          EXPECT_EQ(Values(ms), swant);
        }
      }
}

// Without carries the parallel forms equal the reference for every team
// (one to more than the processors) and every height from 1 row.
TEST(SmoothImages, ParallelFormsEqualTheReferenceForEveryTeam) {
  CSmoothFilter5x5 f;
  const int procs = omp_get_num_procs();
  uint64_t seed = 300;
  for (int w : kWidths)
    for (int h : {1, 2, 3, 4, procs + 3}) {
      const Ints y = Random((size_t)w * h, 0, 255, seed++);
      const Ints ywant = Smoothed(y, w, h, 1, false);
      for (int team : {1, 2, procs, procs + 2}) {
        SCOPED_TRACE(testing::Message() << w << "x" << h << " team " << team);
        fuse::ScopedTeamSize size(team);
        CGrayImage src, dst;
        Fill(&src, w, h, 1, y);
        ASSERT_TRUE(f.SmoothYImage(&src, &dst, false));
        EXPECT_EQ(Values(dst), ywant);
        ASSERT_TRUE(f.SmoothYImage(&src, &src, false));
        EXPECT_EQ(Values(src), ywant);
#if !defined(EXPOFUSE_BUILD)
        for (int c : {1, 3}) {
          const Ints b = Random((size_t)w * h * c, 0, 255, seed + 1000 * c);
          CImageDataArray<unsigned char> bs, bd;
          Fill(&bs, w, h, c, b);
          ASSERT_TRUE(f.SmoothBYTEImage(&bs, &bd, false));
          EXPECT_EQ(Values(bd), Smoothed(b, w, h, c, false));
          // With carries, in place and into another image agree for one team.
          ASSERT_TRUE(f.SmoothBYTEImage(&bs, &bd, true));
          ASSERT_TRUE(f.SmoothBYTEImage(&bs, &bs, true));
          EXPECT_EQ(Values(bs), Values(bd));
        }
#endif
      }
    }
}

#if !defined(EXPOFUSE_BUILD)
// With carries the 8-bit form's result is that of its fixed split: part t
// of T (the team) takes rows as the block rule gives them, its carry starts
// at 0 there, blocks of eight samples round to nearest and the tail of each
// row (width x channels mod 8) carries through one remainder. In place and
// into another image give those bytes at teams 1, 2, 3 and 8, odd sizes
// and fewer rows than threads included, and on images tall enough for many
// more row blocks than parts with one thread slowed down (the blocks go to
// whichever thread is free; the carried samples still follow the parts).
Ints SplitCarries(const Ints& s, int w, int h, int c, int team) {
  Ints out = Sums(s, w, h, c);
  const int n = w * c, tail = n - n % 8;
  for (int t = 0; t < team; ++t) {
    const int q = h / team, r = h % team;
    const int first = t < r ? t * (q + 1) : t * q + r, count = t < r ? q + 1 : q;
    int carry = 0;
    for (int y = first; y < first + count; ++y)
      for (int i = 0; i < n; ++i) {
        int& v = out[(size_t)y * n + i];
        if (i < tail) {
          v = (v + 128) >> 8;
        } else {
          const int sum = v + carry;
          carry = sum & 255;
          v = std::min(255, sum >> 8);
        }
      }
  }
  return out;
}

TEST(SmoothImages, ByteFormWithCarriesFollowsItsSplit) {
  CSmoothFilter5x5 f;
  uint64_t seed = 500;
  for (int c : {1, 3})
    for (int w : {4, 7, 21, 45})
      for (int h : {1, 3, 6, 29, 203}) {
        const Ints px = Random((size_t)w * h * c, 0, 255, seed++);
        for (int team : {1, 2, 3, 8}) {
          SCOPED_TRACE(testing::Message() << w << "x" << h << "x" << c << " team " << team);
          fuse::ScopedTeamSize size(team);
          fuse::ScopedSlowThread slow(h > 100 ? team - 1 : -1, 300);
          const Ints want = SplitCarries(px, w, h, c, fuse::ProcessorTeam());
          CImageDataArray<unsigned char> a, b;
          Fill(&a, w, h, c, px);
          ASSERT_TRUE(f.SmoothBYTEImage(&a, &b, true));
          EXPECT_EQ(Values(b), want);
          ASSERT_TRUE(f.SmoothBYTEImage(&a, &a, true));
          EXPECT_EQ(Values(a), want);
        }
      }
}
#endif

// With carries, the luma form in place (one thread) and into another image
// (one thread per processor) differ only in the carried tail of each row.
TEST(SmoothImages, CarriesTouchOnlyTheRowTails) {
  CSmoothFilter5x5 f;
  const int w = 21, h = 13;
  const Ints y = Random((size_t)w * h, 0, 255, 9);
  CGrayImage a, b;
  Fill(&a, w, h, 1, y);
  Fill(&b, w, h, 1, y);
  CGrayImage sep;
  ASSERT_TRUE(f.SmoothYImage(&a, &sep, true));
  ASSERT_TRUE(f.SmoothYImage(&b, &b, true));
  const Ints rounded = Smoothed(y, w, h, 1, false);
  for (int r = 0; r < h; ++r)
    for (int x = 0; x < w - w % 8; ++x) {
      EXPECT_EQ(sep.m_pData[r * w + x], rounded[r * w + x]);
      EXPECT_EQ(b.m_pData[r * w + x], rounded[r * w + x]);
    }
}

TEST(SmoothImages, ConstantImagesStayConstant) {
  CSmoothFilter5x5 f;
  for (bool diff : {false, true}) {
    CGrayImage g;
    Fill(&g, 19, 7, 1, Ints(19 * 7, 201));
    ASSERT_TRUE(f.SmoothYImage(&g, &g, diff));
    EXPECT_EQ(Values(g), Ints(19 * 7, 201));
    CMultiChannelImage m;
    Fill(&m, 6, 5, 2, Ints(60, -77));
    ASSERT_TRUE(f.SmoothMultiChannelImage(&m, &m, diff));
    EXPECT_EQ(Values(m), Ints(60, -77));
  }
}

#if !defined(EXPOFUSE_BUILD)
void* RefuseChunk(unsigned long) { return nullptr; }
#endif

TEST(SmoothImages, SizesOutsideTheRangeAreRefused) {
  CSmoothFilter5x5 f;
  CGrayImage narrow, out;
  Fill(&narrow, 3, 8, 1, Ints(24, 5));
  EXPECT_FALSE(f.SmoothYImage(&narrow, &out, false));
#if !defined(EXPOFUSE_BUILD)
  CBGRImage low, lowOut;
  Fill(&low, 8, 3, 3, Ints(72, 5));
  EXPECT_FALSE(f.SmoothYUVImage(&low, &lowOut, false));
  EXPECT_EQ(lowOut.m_pData, nullptr);
#endif
  CMultiChannelImage m, mo;
  Fill(&m, 8, 3, 1, Ints(24, 5));
  EXPECT_FALSE(f.SmoothMultiChannelImage(&m, &mo, false));
  Fill(&m, 3, 8, 1, Ints(24, 5));
  EXPECT_FALSE(f.SmoothMultiChannelImage(&m, &mo, false));
#if !defined(EXPOFUSE_BUILD)
  CImageDataArray<unsigned char> b, bo;
  Fill(&b, 3, 8, 2, Ints(48, 5));
  EXPECT_FALSE(f.SmoothBYTEImage(&b, &bo, false));
  // The 8-bit form takes no image from the pool: with the pool exhausted a
  // destination of the right size is still smoothed, in place too; one it
  // would have to grow is refused.
  const Ints px = Random(64 * 40, 0, 255, 77);
  const Ints want = Smoothed(px, 64, 40, 1, false);
  CImageDataArray<unsigned char> src, keep, small;
  Fill(&src, 64, 40, 1, px);
  Fill(&keep, 64, 40, 1, Ints(64 * 40, 9));
  Fill(&small, 8, 8, 1, Ints(64, 42));
  MemPool::SetAllocator(RefuseChunk, MemPool::DefaultFree);
  std::vector<CImageDataArray<unsigned char>> hog;  // takes what the pool still has free
  for (int side : {3000, 300, 64})
    while (hog.emplace_back().SetSize(side, side, 1)) {
    }
  const bool intoKeep = f.SmoothBYTEImage(&src, &keep, false);
  const bool inPlace = f.SmoothBYTEImage(&src, &src, false);
  const bool grown = f.SmoothBYTEImage(&keep, &small, false);
  MemPool::SetAllocator(nullptr, nullptr);
  EXPECT_TRUE(intoKeep);
  EXPECT_EQ(Values(keep), want);
  EXPECT_TRUE(inPlace);
  EXPECT_EQ(Values(src), want);
  EXPECT_FALSE(grown);
#endif
}

#if defined(EXPOFUSE_BUILD)
// The HDR smoothing of one to three channels, every width class around the
// vector groups of 8 and images down to one pixel, against the direct
// reference with its rounding rule; in place equals a separate destination,
// and the virtual slot runs the same function.
TEST(SmoothImages, HdrSmoothingEqualsTheReference) {
  CSmoothFilter5x5 f;
  uint64_t seed = 900;
  for (int c : {1, 2, 3})
    for (int w : {1, 2, 3, 4, 7, 8, 9, 16, 17, 33})
      for (int h : {1, 2, 5})
        for (bool dither : {false, true}) {
          SCOPED_TRACE(testing::Message() << w << "x" << h << "x" << c << " dither " << dither);
          const Ints px = Random((size_t)w * h * c, 0, 255, seed++);
          const Ints want = SmoothedHdr(px, w, h, c, dither);
          CBGRImage src, dst, again;
          Fill(&src, w, h, c, px);
          ASSERT_TRUE(SmoothYUVImageImpl(&src, &dst, dither));
          EXPECT_EQ(dst.m_nChannels, c);
          EXPECT_EQ(Values(dst), want);
          ASSERT_TRUE(f.SmoothYUVImage(&src, &again, dither));
          EXPECT_EQ(Values(again), want);
          ASSERT_TRUE(SmoothYUVImageImpl(&src, &src, dither));
          EXPECT_EQ(Values(src), want);
        }
  // A constant image stays constant; the brightest never wraps.
  for (int v : {0, 77, 255})
    for (bool dither : {false, true}) {
      CBGRImage img;
      Fill(&img, 19, 6, 3, Ints(19 * 6 * 3, v));
      ASSERT_TRUE(SmoothYUVImageImpl(&img, &img, dither));
      EXPECT_EQ(Values(img), Ints(19 * 6 * 3, v));
    }
}

// Wider pixels than the three carries, and empty images, are refused with
// the destination untouched.
TEST(SmoothImages, HdrSmoothingRefusesWhatItCannotCarry) {
  CBGRImage four, empty, out;
  Fill(&four, 8, 8, 4, Ints(256, 9));
  EXPECT_FALSE(SmoothYUVImageImpl(&four, &out, true));
  EXPECT_EQ(out.m_pData, nullptr);
  ASSERT_TRUE(empty.SetSize(0, 4, 3));
  EXPECT_FALSE(SmoothYUVImageImpl(&empty, &out, false));
}
#endif

TEST(SmoothImages, OperationsSitInTheirSlots) {
  using F = CSmoothFilter5x5;
  using fuse_test::VirtualSlot;
  std::vector<long> slots = {
      VirtualSlot(static_cast<void (F::*)(unsigned char*, unsigned short*, int, int, int)>(
          &F::HSmoothFilterLine)),
#if !defined(EXPOFUSE_BUILD)
      VirtualSlot(&F::HSmoothFilterLineOpt),
#endif
      VirtualSlot(static_cast<void (F::*)(unsigned short**, unsigned char*, int*, int, int, int,
                                          bool)>(&F::VSmoothFilterLine)),
#if !defined(EXPOFUSE_BUILD)
      VirtualSlot(&F::VSmoothFilterLineOpt),
#endif
      VirtualSlot(static_cast<void (F::*)(short*, int*, int, int, int)>(&F::HSmoothFilterLine)),
      VirtualSlot(static_cast<void (F::*)(int**, short*, int*, int, int, int, bool)>(
          &F::VSmoothFilterLine)),
      VirtualSlot(&F::SmoothYUVImage),
      VirtualSlot(&F::SmoothYImage),
#if !defined(EXPOFUSE_BUILD)
      VirtualSlot(&F::SmoothYImageOpt),
      VirtualSlot(&F::SmoothBYTEImage),
      VirtualSlot(&F::SmoothBYTEImageOpt),
#endif
      VirtualSlot(&F::SmoothMultiChannelImage),
  };
#if defined(EXPOFUSE_BUILD)
  ASSERT_EQ(slots.size(), 7u);
#else
  ASSERT_EQ(slots.size(), 12u);
#endif
  for (size_t i = 0; i < slots.size(); ++i) EXPECT_EQ(slots[i], (long)i) << "entry " << i;
  EXPECT_EQ(sizeof(CSmoothFilter5x5), sizeof(void*));
}

}  // namespace
