/*
 * Checks the fusion of one detail image per exposure under a weight map: a sample is the weighted
 * sum divided by the sum of the weights, truncated toward zero, and 0 where the weights sum to 0.
 * The map comes as bytes or, through the base class, as 16-bit samples, and both must give the
 * same result. The three-exposure row kernel is compared with its plain twin on random rows. The
 * thread bodies take a half-size map, expand it to the detail's size and then fuse.
 */
#include <gtest/gtest.h>

#include <omp.h>

#include <cstring>
#include <vector>

#include "hdr/fusion/fusion_kernels.h"
#include "hdr/fusion/hdr_flow.h"
#include "platform/omp/omp_team.h"
#include "fixtures/scene.h"
#include "tests/memory/pool_environment.h"

namespace {

// Initialised at namespace scope so that the pool environment is set up ahead of the tests that
// allocate images.
const testing::Environment* const kPool = fuse_test::UsePool(64ul << 20);

using Flow = CMultiExposureHDRProcessFlowOpt;

// The list repeats along the row-major index: one value gives a constant image, and two values
// alternate by column when the width is even.
void Detail(CMultiChannelImage* d, int w, int h, const std::vector<short>& v) {
  ASSERT_TRUE(d->SetSize(w, h, 1));
  for (int i = 0; i < w * h; ++i) d->m_pData[i] = v[i % v.size()];
}

// Gives every pixel the same weights, with channel k holding the weight of exposure k. The cast
// limits them to 0 to 255.
void Map(CImageDataArray<unsigned char>* m, int w, int h, const std::vector<int>& px) {
  const int n = int(px.size());
  ASSERT_TRUE(m->SetSize(w, h, n));
  for (int i = 0; i < w * h; ++i)
    for (int k = 0; k < n; ++k) m->m_pData[i * n + k] = (unsigned char)px[k];
}

TEST(HdrDetailFusion, PixelCasesOnEveryPath) {
  struct Case {
    std::vector<int> w;
    std::vector<short> d;  // one sample per exposure
    short expect;
  };
  // In the second case -3 * 64 + 2 * 64 = -64, and -64 / 128 truncates to 0 where rounding down
  // would give -1. Sums of 129 * 255 = 32895 exceed the 16-bit maximum of 32767, so they need a
  // wider accumulator. The last case is 16575 / 129, which gives 128.
  const Case cases[] = {
      {{128, 0, 0}, {-77, 5, 9}, -77},
      {{64, 64, 0}, {-3, 2, 100}, 0},
      {{0, 0, 0}, {100, 100, 100}, 0},
      // Weight sums of 129 on full-scale details: exact 32-bit quotients.
      {{43, 43, 43}, {255, 255, 255}, 255},
      {{43, 43, 43}, {-255, -255, -255}, -255},
      {{65, 64}, {255, 255}, 255},
      {{33, 32, 32, 32}, {-255, -255, -255, -255}, -255},
      {{33, 32, 32, 32}, {255, 255, -255, 255}, (33 * 255 + 32 * 255 - 32 * 255 + 32 * 255) / 129},
  };
  Flow f;
  for (const Case& c : cases) {
    const int n = int(c.w.size());
    for (int width : {3, 19}) {  // vector blocks and tail on the three-exposure path
      std::vector<CMultiChannelImage> d(n);
      for (int k = 0; k < n; ++k) Detail(&d[k], width, 2, {c.d[k]});
      CImageDataArray<unsigned char> m;
      Map(&m, width, 2, c.w);
      CMultiChannelImage out;
      ASSERT_TRUE(f.FusionImage1(d.data(), &m, &out));
      CMultiChannelImage m16, out16;
      ASSERT_TRUE(m16.SetSize(width, 2, n));
      for (int i = 0; i < width * 2 * n; ++i) m16.m_pData[i] = m.m_pData[i];
      // Naming the base class selects its FusionImage1 for a 16-bit map, fed with the same weights
      // as the byte map above.
      ASSERT_TRUE(static_cast<CMultiExposureHDRProcessFlow&>(f).FusionImage1(d.data(), &m16, &out16));
      for (int i = 0; i < width * 2; ++i) {
        ASSERT_EQ(out.m_pData[i], c.expect) << "n " << n << " case " << c.d[0] << " i " << i;
        ASSERT_EQ(out16.m_pData[i], c.expect);
      }
    }
  }
}

TEST(HdrDetailFusion, VectorRowEqualsPlainRow) {
  // Details of the usual range, of the whole 16-bit range and only at its
  // ends (the largest quotients of either sign); weights of any size and
  // tiny ones (sums of 1 to 3 give exact and near-exact quotients).
  const struct {
    int lo, hi, wmax;
    bool ends;
  } kRanges[] = {{-2048, 2047, 255, false}, {-32768, 32767, 255, false},
                 {-32768, 32767, 255, true}, {-32768, 32767, 1, false}, {-300, 300, 3, false}};
  fixtures::Rng rng(21);
  for (const auto& r : kRanges) {
    for (int width : {1, 8, 13, 64, 77, 1000}) {
      std::vector<short> d0(width), d1(width), d2(width);
      std::vector<unsigned char> w(size_t(width) * 3);
      auto sample = [&] {
        const int v = rng.Int(r.lo, r.hi);
        // In the ends mode the sign of the random value picks one of the two limits, so nothing
        // between them is tested.
        return short(r.ends ? (v < 0 ? r.lo : r.hi) : v);
      };
      for (int x = 0; x < width; ++x) d0[x] = sample(), d1[x] = sample(), d2[x] = sample();
      for (auto& v : w) v = (unsigned char)rng.Int(0, r.wmax);
      // Pixel 1 gets no weight at all, which exercises the zero divisor inside a row, and pixel 8
      // gets the largest sum, 765. The width checks keep both writes inside the weight row.
      if (width > 4) w[3] = w[4] = w[5] = 0;
      if (width > 8) w[24] = w[25] = w[26] = 255;
      std::vector<short> a(width), b(width);
      fuse::fusion::Fuse3Row(d0.data(), d1.data(), d2.data(), w.data(), a.data(), width);
      fuse::fusion::Fuse3Row_plain(d0.data(), d1.data(), d2.data(), w.data(), b.data(), width);
      EXPECT_EQ(a, b) << width << " " << r.lo << " " << r.wmax << " " << r.ends;
    }
  }
}

TEST(HdrDetailFusion, ShortDetailsAndAWiderMapAreReadThroughTheirOwnSize) {
  Flow f;
  const int w = 11, h = 6;
  std::vector<CMultiChannelImage> d(3);
  fixtures::Rng rng(22);
  for (int k = 0; k < 3; ++k) {
    // Rows 3 to 5 of this exposure do not exist, and the fusion has to repeat its last row, 2, for
    // them.
    const int dh = k == 2 ? 3 : h;  // exposure 2's detail is short
    ASSERT_TRUE(d[k].SetSize(w, dh, 1));
    for (int i = 0; i < w * dh; ++i) d[k].m_pData[i] = short(rng.Int(-255, 255));
  }
  CImageDataArray<unsigned char> m;  // two columns wider than the details
  const int mw = w + 2;
  ASSERT_TRUE(m.SetSize(mw, h, 3));
  // Weights are drawn independently, so their sum ranges from 0 to 384 and the result is right
  // only if it is divided by the actual sum.
  for (int i = 0; i < mw * h * 3; ++i) m.m_pData[i] = (unsigned char)rng.Int(0, 128);
  for (int threads : {1, 2, 4, omp_get_num_procs()}) {
    fuse::ScopedTeamSize team(threads);
    CMultiChannelImage out;
    ASSERT_TRUE(f.FusionImage1(d.data(), &m, &out));
    ASSERT_EQ(out.m_nWidth, w);
    ASSERT_EQ(out.m_nHeight, h);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        // The map is stepped by its own width, 13, while the details are stepped by 11. Using one
        // stride for both would drift by two pixels per row.
        const unsigned char* wp = m.m_pData + (size_t(y) * mw + x) * 3;
        int acc = 0, s = 0;
        for (int k = 0; k < 3; ++k) {
          const int dy = y < d[k].m_nHeight ? y : d[k].m_nHeight - 1;
          acc += wp[k] * d[k].m_pData[dy * w + x];
          s += wp[k];
        }
        ASSERT_EQ(out.m_pData[y * w + x], s ? acc / s : 0) << x << "," << y;
      }
  }
}

TEST(HdrDetailFusion, ThreadBodyExpandsTheWeightsOrFusesZeros) {
  Flow f;
  std::vector<CMultiChannelImage> d(3);
  // Exposure 0 alternates 10 and 0, exposure 1 alternates 20 and -7, exposure 2 alternates 30 and
  // -14, so a leak from another exposure would change the result.
  for (int k = 0; k < 3; ++k) Detail(&d[k], 16, 10, {short(10 * (k + 1)), short(-7 * k)});
  CImageDataArray<unsigned char> m, expanded;
  // A constant map stays constant when enlarged from 8 x 5 to 16 x 10, so the fused image must
  // equal detail 0 exactly.
  Map(&m, 8, 5, {128, 0, 0});
  CMultiChannelImage fused;
  upFusionThreadFunOpt(&f, &m, &expanded, d.data(), &fused, 0, 0);
  ASSERT_EQ(expanded.m_nWidth, 16);
  ASSERT_EQ(expanded.m_nHeight, 10);
  ASSERT_EQ(expanded.m_nChannels, 3);
  for (int i = 0; i < 160; ++i) ASSERT_EQ(fused.m_pData[i], d[0].m_pData[i]) << i;

  CMultiChannelImage m16, e16, fused16;
  ASSERT_TRUE(m16.SetSize(8, 5, 3));
  for (int i = 0; i < 8 * 5 * 3; ++i) m16.m_pData[i] = m.m_pData[i];
  // The loop above copies samples only, so the level is set by hand; the expanded map has to carry
  // it over.
  m16.m_nMaxLevel = 128;
  upFusionThreadFun(&f, &m16, &e16, d.data(), &fused16, 0, 0);
  EXPECT_EQ(e16.m_nMaxLevel, 128);
  for (int i = 0; i < 160; ++i) ASSERT_EQ(fused16.m_pData[i], d[0].m_pData[i]) << i;

  // No weights: a fused detail of zeros at detail 0's size.
  CImageDataArray<unsigned char> none, expandedNone;
  CMultiChannelImage zeros;
  upFusionThreadFunOpt(&f, &none, &expandedNone, d.data(), &zeros, 0, 1);
  EXPECT_EQ(expandedNone.m_nChannels, 0);
  ASSERT_EQ(zeros.m_nWidth, 16);
  for (int i = 0; i < 160; ++i) ASSERT_EQ(zeros.m_pData[i], 0);
}

}  // namespace
