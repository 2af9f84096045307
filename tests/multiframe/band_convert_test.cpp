// Band conversions of the multi-frame filter: the Haar level and its
// reconstruction on small tables, the 16-bit to 8-bit splits and their
// round trips, and the optimised forms against the plain ones.
#include <gtest/gtest.h>

#include <vector>

#include "denoise/multiframe/multiframe_filter.h"
#include "platform/omp/omp_team.h"
#include "fixtures/scene.h"
#include "tests/memory/pool_environment.h"

namespace {

// Runs during static initialisation, so the pool is requested before the body of a test creates an
// image.
const testing::Environment* const kPool = fuse_test::UsePool(64ul << 20);

// One instance serves the whole file, so state a call leaves in the filter is still there for the
// next test. It is never deleted, so its destructor does not run at exit.
CMultiFrameYUVDNSFilterOpt& Filter() {
  static CMultiFrameYUVDNSFilterOpt* f = new CMultiFrameYUVDNSFilterOpt;
  return *f;
}
// The same object as Filter(), seen through its base type. A call reaches the base form only while
// the method is not virtual; making one virtual would turn the comparisons below into the
// optimised form against itself.
CMultiFrameYUVDNSFilter& Plain() { return Filter(); }

// ASSERT_TRUE needs a void function, hence the out-parameter. On failure it leaves this helper
// only, not the calling test. v must hold at least w * h values.
void Gray(CGrayImage& g, int w, int h, const std::vector<int>& v) {
  ASSERT_TRUE(g.Create(w, h));
  for (int i = 0; i < w * h; ++i) g.m_pData[i] = (unsigned char)v[i];
}

void RandomGray(CGrayImage& g, int w, int h, uint64_t seed) {
  fixtures::Rng rng(seed);
  ASSERT_TRUE(g.Create(w, h));
  for (int i = 0; i < w * h; ++i) g.m_pData[i] = (unsigned char)rng.Int(0, 255);
}

void Shorts(CMultiChannelImage& m, int w, int h, int c, const std::vector<int>& v) {
  ASSERT_TRUE(m.SetSize(w, h, c));
  for (int i = 0; i < w * h * c; ++i) m.m_pData[i] = (short)v[i];
}

// Widens the shorts to int so that a table compares directly with a vector of expected values.
// Rows are read as one run without padding, channels interleaved.
std::vector<int> Samples(const CMultiChannelImage& m) {
  return std::vector<int>(m.m_pData, m.m_pData + (size_t)m.m_nWidth * m.m_nHeight * m.m_nChannels);
}
// The channel count is passed in, so T needs just m_pData, m_nWidth and m_nHeight, and gray,
// packed and six-channel images all fit.
template <class T>
std::vector<int> Bytes(const T& m, int channels) {
  return std::vector<int>(m.m_pData, m.m_pData + (size_t)m.m_nWidth * m.m_nHeight * channels);
}

TEST(BandConvert, HaarLevelOfSmallBlocks) {
  struct Case {
    int w, h;
    std::vector<int> pic;
    std::vector<int> low, high;
  };
  // For a block a b / c d the bands are L = (a+b+c+d)/2, H0 = (a+b-c-d)/2, H1 = (a-b+c-d)/2, H2 =
  // (a-b-c+d)/2. Block 10 20 / 50 60 gives 70, -40, -10, 0. Halves are cut toward zero: 0 1 / 0 0
  // gives -1/2 = 0 for H1, where a right shift would give -1.
  const std::vector<Case> cases = {
      // 5 x 3: the last column and row are left out.
      {5, 3, {10, 20, 30, 40, 99, 50, 60, 70, 80, 99, 99, 99, 99, 99, 99}, {70, 110}, {-40, -10, 0, -40, -10, 0}},
      {2, 2, {0, 1, 0, 0}, {0}, {0, 0, 0}},
      {2, 2, {0, 3, 0, 0}, {1}, {1, -1, -1}},
      {2, 2, {200, 200, 200, 200}, {400}, {0, 0, 0}},
  };
  for (const Case& c : cases) {
    CGrayImage g;
    Gray(g, c.w, c.h, c.pic);
    CMultiChannelImage low, high;
    ASSERT_TRUE(Plain().YToYHImage(&g, &low, &high));
    EXPECT_EQ(low.m_nWidth, c.w / 2);
    EXPECT_EQ(low.m_nHeight, c.h / 2);
    EXPECT_EQ(low.m_nMaxLevel, 511);
    EXPECT_EQ(high.m_nChannels, 3);
    EXPECT_EQ(Samples(low), c.low);
    EXPECT_EQ(Samples(high), c.high);
  }
}

TEST(BandConvert, NoiseLevelIsCentredOn128) {
  for (int v : {128, 127, 0, 255}) {
    CGrayImage g;
    Gray(g, 4, 2, std::vector<int>(8, v));
    CMultiChannelImage low, high;
    ASSERT_TRUE(Filter().NoiseYToYHImage(&g, &low, &high));
    // Each of the two blocks sums 4v less 4 x 128: v = 127 gives -4/2 = -2, v = 0 gives -256 and v
    // = 255 gives 254.
    EXPECT_EQ(Samples(low), std::vector<int>(2, (4 * v - 512) / 2)) << v;
    EXPECT_EQ(Samples(high), std::vector<int>(6, 0));
  }
  // One row: empty bands.
  CGrayImage g;
  Gray(g, 4, 1, std::vector<int>(4, 9));
  CMultiChannelImage low, high;
  EXPECT_TRUE(Filter().NoiseYToYHImage(&g, &low, &high));
  EXPECT_EQ(low.m_nHeight, 0);
  // A noise picture's high bands come back centred on 128.
  Gray(g, 2, 2, {140, 120, 128, 128});
  ASSERT_TRUE(Filter().NoiseYToYHImage(&g, &low, &high));
  CGrayImage back;
  ASSERT_TRUE(Plain().YHToNoiseYImage(&high, &back));
  // The bands are L = 2, H0 = 2, H1 = 10, H2 = 10. Only the high bands are passed on, so the first
  // pixel is 128 + (2+10+10)/2 = 139, and each pixel misses the 1 that L / 2 would have added.
  EXPECT_EQ(Bytes(back, 1), (std::vector<int>{139, 119, 127, 127}));
}

TEST(BandConvert, ReconstructionOfBlocksAndChroma) {
  // L, H0, H1, H2 of three blocks; chroma U, V in the 2x form.
  CMultiChannelImage low, high, chroma, yuv;
  Shorts(low, 3, 1, 1, {200, 1, 600});
  Shorts(high, 3, 1, 3, {0, 0, 0, 1, -1, -1, 0, 0, 0});
  Shorts(chroma, 3, 1, 2, {-257, 255, -256, 0, 100, 253});
  CY4UVImage y4uv, y4, split;
  ASSERT_TRUE(Plain().YYH3UV2Y4UVImage(&low, &chroma, &high, &y4uv));
  // Luma is half the signed sum of L and the high bands, clamped to a byte: L = 1 with 1, -1, -1
  // gives 0 2 0 0, and L = 600 gives 300, cut to 255. Chroma is v / 2 + 128 with halves rounded
  // up: 253 gives 254.5, so 255, while -257 ends at 0.
  EXPECT_EQ(Bytes(y4uv, 6), (std::vector<int>{100, 100, 100, 100, 0, 255,  //
                                               0, 2, 0, 0, 0, 128,          //
                                               255, 255, 255, 255, 178, 255}));
  ASSERT_TRUE(Plain().YYH32Y4Image(&low, &high, &y4));
  EXPECT_EQ(y4.m_nChannels, 4);
  EXPECT_EQ(Bytes(y4, 4), (std::vector<int>{100, 100, 100, 100, 0, 2, 0, 0, 255, 255, 255, 255}));
  ASSERT_TRUE(Plain().CombineYUVImage(&low, &chroma, &yuv));
  ASSERT_TRUE(Plain().YUVH2Y4UVImage(&yuv, &high, &split));
  // Packing luma and chroma into one three-channel table first must lead to the same six bytes per
  // block.
  EXPECT_EQ(Bytes(split, 6), Bytes(y4uv, 6));
  // Works in place: yuv shrinks to its Y channel, so the chroma is gone afterwards.
  ASSERT_TRUE(Plain().ReduceYUV2YImage(&yuv));
  EXPECT_EQ(Samples(yuv), Samples(low));
}

TEST(BandConvert, SplitAndRestoreAtEveryShift) {
  fixtures::Rng rng(7);
  const int w = 13, h = 5;
  for (int s = 1; s <= 4; ++s) {
    // Values around and beyond the 8-bit range of the shift.
    const int span = 300 << s;
    std::vector<int> yv(w * h), cv(w * h * 2);
    for (int& v : yv) v = rng.Int(-span, span);
    for (int& v : cv) v = rng.Int(-span, span);
    CMultiChannelImage y, c;
    Shorts(y, w, h, 1, yv);
    Shorts(c, w, h, 2, cv);
    CBGRImage packed;
    ASSERT_TRUE(Plain().YUV16ToYUV8Image(&y, &c, &packed, s));
    for (int p = 0; p < w * h; ++p) {
      // The shift rounds down, so -1 stays -1 and is then clamped to 0. The expected byte comes
      // from yv, not from y, which the split may have changed.
      int q = yv[p] >> s;
      EXPECT_EQ(packed.m_pData[3 * p], q < 0 ? 0 : q > 255 ? 255 : q);
    }
    // The clamped bytes cannot carry the low bits or the excess, so the exact round trip relies on
    // what the split left in y and c. Restore with the same tables and the same shift.
    Plain().YUV8ToYUV16Image(&y, &c, &packed, s);
    EXPECT_EQ(Samples(y), yv) << s;
    EXPECT_EQ(Samples(c), cv) << s;

    CGrayImage y8;
    ASSERT_TRUE(Plain().Y16ToY8Image(&y, &y8, s));
    Plain().Y8ToY16Image(&y, &y8, s);
    EXPECT_EQ(Samples(y), yv);

    // The three-channel form clamps first: Y to 0..255 << s, U and V to
    // -B..B with B = 128 << s.
    CMultiChannelImage yuv;
    // Needs y and c back at their full values, which the two restores above have just ensured.
    ASSERT_TRUE(Plain().CombineYUVImage(&y, &c, &yuv));
    ASSERT_TRUE(Plain().YUV16ToYUV8Image(&yuv, &packed, s));
    const int B = 128 << s;
    for (int p = 0; p < w * h; ++p) {
      int Y = std::min(std::max(yv[p], 0), 255 << s);
      // The split leaves its remainder in yuv: at s = 1 a Y of 600 is clamped to 510, and byte and
      // remainder must add up to that.
      EXPECT_EQ((packed.m_pData[3 * p] << s) + yuv.m_pData[3 * p], Y);
      for (int k = 1; k < 3; ++k) {
        int U = std::min(std::max(cv[2 * p + k - 1], -B), B);
        // Chroma is stored offset by B. At s = 1, U = 256 becomes 512, more than 255 << 1 = 510,
        // so the remainder has to hold at least 2.
        EXPECT_EQ((packed.m_pData[3 * p + k] << s) + yuv.m_pData[3 * p + k] - B, U);
      }
    }
  }
}

TEST(BandConvert, DifferenceAndAddBack) {
  CGrayImage a, b;
  Gray(a, 3, 1, {10, 250, 0});
  Gray(b, 2, 1, {13, 230});
  CMultiChannelImage d;
  ASSERT_TRUE(Plain().SubtractYImage(&a, &b, &d));
  // The result takes the common width of 2, and (10 - 13) / 2 is cut toward zero to -1.
  EXPECT_EQ(Samples(d), (std::vector<int>{-1, 10}));
  Plain().AddBackYImage(&a, &d);
  // 250 + 10 is clamped to 255; the third pixel lies outside the difference and keeps its 0.
  EXPECT_EQ(Bytes(a, 1), (std::vector<int>{9, 255, 0}));

  CYUV420Image frame;
  ASSERT_TRUE(frame.Create(2, 2));
  const int y[4] = {0, 255, 100, 10};
  for (int i = 0; i < 4; ++i) frame.m_pY[i] = (unsigned char)y[i];
  CGrayImage img;
  Gray(img, 2, 2, {200, 0, 227, 10});
  Plain().ExtractYNoiseImage(&frame, &img);
  // Each pixel becomes img - y + 128, clamped and written over img: 200 - 0 + 128 gives 255, 0 -
  // 255 + 128 gives 0, 227 - 100 + 128 is exactly 255.
  EXPECT_EQ(Bytes(img, 1), (std::vector<int>{255, 0, 255, 128}));
}

// The difference and the add-back of the pre-denoise run in row blocks:
// at every team size each sample is the per-pixel formula, (a - b) / 2
// truncated toward zero over the common size, and y + diff clamped to the
// byte range reading channel 0 of a difference of one or two channels.
TEST(BandConvert, DifferenceAndAddBackInRowBlocksFollowTheFormula) {
  // 1 x 1 has fewer rows than most teams have threads; 5 x 301 has many short rows to divide.
  const int sizes[][2] = {{37, 23}, {130, 67}, {1, 1}, {5, 301}};
  for (auto& sz : sizes) {
    const int w = sz[0], h = sz[1];
    CGrayImage a, b;
    RandomGray(a, w, h, 21);
    // b is larger both ways, so its row stride differs from a's and a mixed-up stride shows in the
    // samples.
    RandomGray(b, w + 2, h + 1, 22);
    std::vector<int> diff;
    for (int i = 0; i < h; ++i)
      for (int x = 0; x < w; ++x)
        diff.push_back((a.m_pData[i * w + x] - b.m_pData[i * (w + 2) + x]) / 2);
    for (int channels : {1, 2}) {
      CMultiChannelImage d2;
      ASSERT_TRUE(d2.SetSize(w, h, channels));
      fixtures::Rng rng(5);
      // Up to 300 either way pushes sums past both ends of the byte range, so both clamps are
      // exercised.
      for (int i = 0; i < w * h * channels; ++i) d2.m_pData[i] = (short)rng.Int(-300, 300);
      std::vector<int> added;
      for (int p = 0; p < w * h; ++p)
        added.push_back(std::min(std::max(a.m_pData[p] + d2.m_pData[p * channels], 0), 255));
      for (int t : {1, 2, 3, omp_get_num_procs()}) {
        fuse::ScopedTeamSize team(t);
        CMultiChannelImage d;
        ASSERT_TRUE(Plain().SubtractYImage(&a, &b, &d));
        EXPECT_EQ(Samples(d), diff) << w << "x" << h << " team " << t;
        CGrayImage y;
        ASSERT_TRUE(y.Create(w, h));
        // The add-back writes into its first argument, so each run starts from a new copy of a.
        std::copy(a.m_pData, a.m_pData + w * h, y.m_pData);
        Plain().AddBackYImage(&y, &d2);
        EXPECT_EQ(Bytes(y, 1), added) << w << "x" << h << " channels " << channels << " team " << t;
      }
    }
  }
}

// The optimised forms give the plain forms' samples, at several team sizes
// and odd sizes.
TEST(BandConvert, OptFormsEqualPlainAtEveryTeamSize) {
  const int sizes[][2] = {{37, 23}, {130, 67}, {2, 2}};
  for (auto& sz : sizes) {
    CGrayImage a, b;
    RandomGray(a, sz[0], sz[1], 11);
    // One column narrower than a, so the subtraction has to settle on the common width.
    RandomGray(b, sz[0] - 1, sz[1], 12);
    CYUV420Image frame;
    ASSERT_TRUE(frame.Create(sz[0] + 1, sz[1] + 1));
    fixtures::Rng rng(3);
    for (int i = 0; i < frame.m_nWidth * frame.m_nHeight; ++i)
      frame.m_pY[i] = (unsigned char)rng.Int(0, 255);

    CMultiChannelImage pl, ph, pn, pnh, pf, pfh, pd;
    {
      // The reference tables come from a team of one; the loop below then varies the team size
      // against them.
      fuse::ScopedTeamSize one(1);
      ASSERT_TRUE(Plain().YToYHImage(&a, &pl, &ph));
      ASSERT_TRUE(Plain().NoiseYToYHImage(&a, &pn, &pnh));
      ASSERT_TRUE(Plain().YUV420ToYHImage(&frame, &pf, &pfh));
      ASSERT_TRUE(Plain().SubtractYImage(&a, &b, &pd));
    }
    for (int t : {1, 2, 4, omp_get_num_procs()}) {
      fuse::ScopedTeamSize team(t);
      CMultiChannelImage l, h, d;
      ASSERT_TRUE(Filter().YToYHImage(&a, &l, &h));
      EXPECT_EQ(Samples(l), Samples(pl));
      EXPECT_EQ(Samples(h), Samples(ph));
      // l and h are reused from the call before, so each form must also replace the contents of
      // tables already filled.
      ASSERT_TRUE(Filter().NoiseYToYHImage(&a, &l, &h));
      EXPECT_EQ(Samples(l), Samples(pn));
      EXPECT_EQ(Samples(h), Samples(pnh));
      ASSERT_TRUE(Filter().YUV420ToYHImage(&frame, &l, &h));
      EXPECT_EQ(Samples(l), Samples(pf));
      EXPECT_EQ(Samples(h), Samples(pfh));
      ASSERT_TRUE(Filter().SubtractYImage(&a, &b, &d));
      EXPECT_EQ(Samples(d), Samples(pd)) << t;
      // The statically split kernels at this team size.
      CY4UVImage o1, o2;
      CMultiChannelImage chroma;
      ASSERT_TRUE(chroma.SetSize(pl.m_nWidth, pl.m_nHeight, 2));
      // Runs from -350 to 349, beyond what v / 2 + 128 can fit in a byte, so larger tables reach
      // the chroma clamps at both ends.
      for (int i = 0; i < pl.m_nWidth * pl.m_nHeight * 2; ++i) chroma.m_pData[i] = (short)(i * 37 % 700 - 350);
      ASSERT_TRUE(Plain().YYH3UV2Y4UVImage(&pl, &chroma, &ph, &o1));
      CMultiChannelImage yuv;
      ASSERT_TRUE(Plain().CombineYUVImage(&pl, &chroma, &yuv));
      ASSERT_TRUE(Plain().YUVH2Y4UVImage(&yuv, &ph, &o2));
      EXPECT_EQ(Bytes(o1, 6), Bytes(o2, 6));
    }
  }
}

}  // namespace
