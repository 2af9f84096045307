// The parallel 5x5 Y4UV denoise into a 4:2:0 frame against a brute-force
// reference written from the definitions, and the pixel stage's cases.
#include <gtest/gtest.h>
#include <omp.h>

#include <cstdint>
#include <random>
#include <vector>

#include "denoise/nlm/nlm_filter.h"
#include "platform/omp/omp_blocks.h"
#include "platform/omp/omp_team.h"
#include "tests/denoise/nlm_test_util.h"
#include "tests/memory/pool_environment.h"

namespace {

// The call runs while namespace-scope variables are initialized, so it comes before any test body;
// the unused pointer is just there to make it happen.
const testing::Environment* const kPool = fuse_test::UsePool(64ul << 20);

using nlm_test::M;

using nlm_test::RadialRef;

// For a w x h output, y holds w * h bytes and uv holds w * h / 2, with U and V interleaved in rows
// of w bytes.
struct Frame {
  int w, h;                   // of the full-resolution output
  std::vector<uint8_t> y, uv;
};

// Reference denoise of a w x h Y4UV image (6 bytes per pixel).
Frame Reference(CNLMDNSFilter7x7& f, const std::vector<uint8_t>& src, int w, int h,
                const std::vector<uint8_t>& dir, const std::vector<uint8_t>* ghost) {
  // M folds row and column back into the image, so callers may pass positions outside it. Bytes 0
  // to 3 are luma, 4 is U and 5 is V.
  auto px = [&](int r, int c) { return &src[((size_t)M(r, h) * w + M(c, w)) * 6]; };
  // Y4 difference: mean of the four squared luma differences, shifted by 2
  auto diff = [&](int r, int c, int dy, int dx) {
    const uint8_t* q = px(r + dy, c + dx);
    const uint8_t* o = px(r, c);
    unsigned s = 0;
    for (int i = 0; i < 4; ++i) s += (unsigned)((q[i] - o[i]) * (q[i] - o[i]));
    return s >> 2;
  };
  // The column clamps at the borders while px mirrors the displaced position. At c = 0 the
  // difference of column 0 therefore counts twice; mirroring here would change the border
  // distances.
  auto hsum = [&](int r, int c, int dy, int dx) {
    return diff(r, std::max(c - 1, 0), dy, dx) + diff(r, c, dy, dx) +
           diff(r, std::min(c + 1, w - 1), dy, dx);
  };
  Frame out{2 * w, 2 * h, std::vector<uint8_t>((size_t)4 * w * h), std::vector<uint8_t>((size_t)2 * w * h)};
  for (int d = 0; d < h; ++d)
    for (int x = 0; x < w; ++x) {
      unsigned dist[5][5];  // [dy + 2][dx + 2]
      for (int dy = -2; dy <= 2; ++dy)
        for (int dx = -2; dx <= 2; ++dx) {
          // The two roundings can differ, so each form needs its own. With sums 2, 2 and 5 the
          // table form gives (0 + 0 + 1) / 3 = 0, the exact form 9 / 9 = 1.
          const unsigned a = hsum(d - 1, x, dy, dx), b = hsum(d, x, dy, dx), c = hsum(d + 1, x, dy, dx);
          // tables: means of means; without: the exact ninth of the sum
          dist[dy + 2][dx + 2] = ghost ? (a / 3 + b / 3 + c / 3) / 3 : (a + b + c) / 9;
        }
      const uint8_t* P0 = px(d, x);
      // S is at most 1020, so n is at most 7 and G needs nine entries. For S = 400 the mean is
      // 100, n is 3 and fr is 4, which gives (4 * G[4] + 28 * G[3]) >> 5.
      const int S = P0[0] + P0[1] + P0[2] + P0[3];
      const int* G = f.nCurveGainList;
      const int fr = (S >> 2) & 31, n = S >> 7;
      const int gain = (((fr * G[n + 1] + (32 - fr) * G[n]) >> 5) * RadialRef(f, 2 * x, 2 * d)) >> 7;
      // A direction is judged by the average of two opposite neighbours. The order of v matches
      // the codes decoded below: 0 and 2 are the diagonals, 1 is vertical, 3 is horizontal.
      auto pair = [&](int dy, int dx) { return (int)(dist[2 + dy][2 + dx] + dist[2 - dy][2 - dx]) >> 1; };
      int v[4] = {pair(-1, -1), pair(-1, 0), pair(-1, 1), pair(0, -1)};
      const size_t p = (size_t)d * w + x;
      // EstimateLocalNoise takes no gain argument, so the member is set before the call. The
      // direction byte splits into two high bits of direction and six of strength: 154 is
      // direction 2, strength 26.
      f.nPixelGain = gain;
      int t, k;
      const int noise = ghost ? f.EstimateLocalNoise(v, dir[p] >> 6, dir[p] & 63, t, k, (*ghost)[p])
                              : f.EstimateLocalNoise(v, dir[p] >> 6, dir[p] & 63, t, k);
      // A 15-bit reciprocal of the noise, which must not be zero. With noise 16, inv is 2048; a
      // distance of 40 gives 81920 >> 15 = 2, hence exponent 6 and weight 64.
      const int inv = 0x8000 / noise;
      int aY = f.nAddBackY, aUV = f.nAddBackUV;
      const int gk = std::min(std::max(gain, 128), 256);
      if (ghost) {
        // The share falls linearly from the full add-back at g = m to none at 128. With m = 32, g
        // = 80 and an add-back of 8 it is 48 * 8 / 96 = 4. The test for m == 128 avoids a division
        // by zero.
        const int g = (*ghost)[p], m = f.nMinNoiseCoef;
        aY = m == 128 ? 0 : (128 - g) * f.nAddBackY / (128 - m);
        aUV = m == 128 ? 0 : (128 - g) * f.nAddBackUV / (128 - m);
        aY = aY * 128 / gk;
      } else if (f.bAddBackLocalGainEnable) {
        // Without a ghost map the gain scaling depends on the flag; with one it is unconditional.
        // Chroma is not scaled by gain in either form.
        aY = aY * 128 / gk;
      }
      int64_t accY[4] = {0, 0, 0, 0}, sumY = 0, accU = 0, accV = 0, sumC = 0;
      for (int dx = -2; dx <= 2; ++dx)
        for (int dy = -2; dy <= 2; ++dy) {
          const int e0 = 8 - (int)((dist[dy + 2][dx + 2] * (unsigned)inv) >> 15);
          const int wgt = (dx == 0 && dy == 0) ? 256 : (e0 < 0 ? 0 : 1 << e0);
          // l is the offset across the chosen direction, so samples along it keep factor 32. At k
          // = 32 one step aside gets 8 and two or more get 0.
          int l = t == 0 ? dx - dy : t == 1 ? dx : t == 2 ? dx + dy : dy;
          l = std::abs(l);
          const int F = l == 0 ? 32 : (l == 1 ? 32 - ((3 * k) >> 2) : 32 - k);
          const int wy = (wgt * F) >> 5;
          const uint8_t* q = px(d + dy, x + dx);
          for (int i = 0; i < 4; ++i) accY[i] += wy * q[i];
          sumY += wy;
          // Both chroma differences lower one exponent, so a large difference in either U or V
          // alone can bring the chroma weight to 0.
          const int e = 8 - (((q[4] - P0[4]) * (q[4] - P0[4]) * f.nUVNoiseInv[0]) >> 15) -
                        (((q[5] - P0[5]) * (q[5] - P0[5]) * f.nUVNoiseInv[1]) >> 15);
          const int cw = e < 0 ? 0 : 1 << e;
          // nUVWCoef sets, in sixteenths, how far the weight moves from the luma weight to the
          // chroma weight. The luma weight enters without the directional factor F.
          const int wc = ((cw - wgt) * f.nUVWCoef + 16 * wgt) >> 4;
          accU += wc * q[4];
          accV += wc * q[5];
          sumC += wc;
        }
      // The reciprocal is truncated as an integer, which biases averages slightly downwards; an
      // exact division would not match.
      const int64_t rinv = sumY ? (1 << 22) / sumY : 0;
      int o[6];
      for (int i = 0; i < 4; ++i) {
        const int64_t avg = (accY[i] * rinv) >> 22;
        o[i] = std::min<int64_t>(std::max<int64_t>(avg + (P0[i] - avg) * aY / 16, 0), 255);
      }
      const int64_t ac[2] = {accU, accV};
      for (int i = 0; i < 2; ++i) {
        // Chroma is averaged around 128, so the division truncates towards neutral from both
        // sides. With no weight at all the result is neutral 128.
        const int64_t avg = sumC ? (ac[i] - 128 * sumC) / sumC + 128 : 128;
        o[4 + i] = std::min<int64_t>(std::max<int64_t>(avg + (P0[4 + i] - avg) * aUV / 16, 0), 255);
      }
      // The four luma bytes become a 2x2 block, left to right and then top to bottom. Y and
      // interleaved UV rows are both 2 * w bytes long.
      out.y[(size_t)(2 * d) * 2 * w + 2 * x] = (uint8_t)o[0];
      out.y[(size_t)(2 * d) * 2 * w + 2 * x + 1] = (uint8_t)o[1];
      out.y[(size_t)(2 * d + 1) * 2 * w + 2 * x] = (uint8_t)o[2];
      out.y[(size_t)(2 * d + 1) * 2 * w + 2 * x + 1] = (uint8_t)o[3];
      out.uv[(size_t)d * 2 * w + 2 * x] = (uint8_t)o[4];
      out.uv[(size_t)d * 2 * w + 2 * x + 1] = (uint8_t)o[5];
    }
  return out;
}

// Luma stays within 70 to 176, U within 120 to 136 and V within 110 to 134, so no sum wraps in the
// byte casts. The pattern uses full-resolution coordinates, as the 2x2 sample order does.
std::vector<uint8_t> Texture(int w, int h, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> s((size_t)w * h * 6);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      uint8_t* p = &s[((size_t)y * w + x) * 6];
      for (int i = 0; i < 4; ++i)
        p[i] = (uint8_t)(70 + (2 * x + (i & 1)) * 11 % 60 + (2 * y + (i >> 1)) * 5 % 40 + rng() % 9);
      p[4] = (uint8_t)(120 + rng() % 17);
      p[5] = (uint8_t)(110 + rng() % 25);
    }
  return s;
}

TEST(NlmY4uv, DriversEqualTheReferenceAtEveryTeamSize) {
  const int procs = omp_get_num_procs();
  uint32_t seed = 1;
  // Sizes are those of the input; the output is twice as large each way. In the 5x1 image each
  // vertical neighbour comes from mirroring, and 6x70 offers many rows to share out.
  for (auto [w, h] : {std::pair{13, 11}, {3, 4}, {7, 2}, {5, 1}, {16, 9}, {6, 70}})
    for (bool twoMap : {true, false}) {
      CNLMDNSFilter7x7 ref;
      nlm_test::Configure(ref, 2 * w, 2 * h);
      auto src = Texture(w, h, seed);
      std::mt19937 rng(seed++);
      std::vector<uint8_t> dir((size_t)w * h), ghost((size_t)w * h);
      for (auto& v : dir) v = (uint8_t)rng();
      for (auto& v : ghost) v = (uint8_t)(rng() % 129);
      const Frame expect = Reference(ref, src, w, h, dir, twoMap ? &ghost : nullptr);
      // Row blocks go to free threads: the same rows with thread 1 held up.
      for (auto [threads, slow] : {std::pair{1, -1}, {2, -1}, {3, -1}, {4, -1}, {procs, -1},
                                   {2 * procs, -1}, {4, 1}, {2 * procs, 1}}) {
        fuse::ScopedTeamSize team(threads);
        fuse::ScopedSlowThread delay(slow, 200);
        // A fresh filter and an empty destination per team size keep results of an earlier run
        // from hiding a difference.
        CNLMDNSFilter7x7Opt opt;
        nlm_test::Configure(opt, 2 * w, 2 * h);
        CY4UVImage im;
        ASSERT_TRUE(im.SetSize(w, h, 6));
        std::copy(src.begin(), src.end(), im.m_pData);
        CGrayImage dm, gm;
        ASSERT_TRUE(dm.Create(w, h));
        ASSERT_TRUE(gm.Create(w, h));
        std::copy(dir.begin(), dir.end(), dm.m_pData);
        std::copy(ghost.begin(), ghost.end(), gm.m_pData);
        CYUV420Image dst;
        ASSERT_TRUE(twoMap ? opt.DNSY4UVImage2D_L_5x5(&im, &dm, &gm, &dst)
                           : opt.DNSY4UVImage2D_L_5x5(&im, &dm, &dst));
        const std::string what = std::to_string(w) + "x" + std::to_string(h) +
                                 (twoMap ? " two" : " one") + " threads " + std::to_string(threads) +
                                 " slow " + std::to_string(slow);
        // This has to be an assertion: the comparisons below read 4 * w * h and 2 * w * h bytes
        // and would overrun a smaller buffer.
        ASSERT_EQ(dst.m_nWidth, 2 * w) << what;
        EXPECT_EQ(std::vector<uint8_t>(dst.m_pY, dst.m_pY + 4 * w * h), expect.y) << what;
        EXPECT_EQ(std::vector<uint8_t>(dst.m_pUV, dst.m_pUV + 2 * w * h), expect.uv) << what;
        EXPECT_EQ(nlm_test::Samples(dm), dir) << "the maps are only read";
      }
    }
}

// One call of the table driver on a small image: it builds the direction tables.
void BuildTables(CNLMDNSFilter7x7Opt& f) {
  CY4UVImage im;
  nlm_test::FillRandom(im, 4, 4, 6, 1);
  CGrayImage dm, gm;
  nlm_test::FillRandom(dm, 4, 4, 1, 2);
  nlm_test::FillRandom(gm, 4, 4, 1, 3, 0, 128);
  CYUV420Image dst;
  // A failed assertion leaves only this helper, and the calling test goes on.
  ASSERT_TRUE(f.DNSY4UVImage2D_L_5x5Opt(&im, &dm, &gm, &dst));
}

// The last index of nDirWeight is the strength. At strength 0 each direction weighs the window
// evenly with 32; the horizontal table is then checked at strength 32.
TEST(NlmY4uv, DirectionTablesFollowTheStrength) {
  CNLMDNSFilter7x7Opt f;
  nlm_test::Configure(f, 8, 8);
  BuildTables(f);
  for (int t = 0; t < 4; ++t)
    for (int c = 0; c < 5; ++c)
      for (int r = 0; r < 5; ++r) EXPECT_EQ(f.nDirWeight[t][c][r][0], 32);
  // horizontal at strength 32: rows dy = -2, 2 get 0, rows -1, 1 get 8, the centre row 32
  for (int c = 0; c < 5; ++c) {
    const int expect[5] = {0, 8, 32, 8, 0};
    for (int r = 0; r < 5; ++r) EXPECT_EQ(f.nDirWeight[3][c][r][32], expect[r]) << c << "," << r;
  }
}

// A 5x5 window of one pixel value everywhere, as the pixel stage reads it.
struct Window {
  unsigned char px[5][5][6];
  explicit Window(const unsigned char (&p)[6]) {
    for (auto& c : px)
      for (auto& r : c)
        for (int i = 0; i < 6; ++i) r[i] = p[i];
  }
};

// The pixel stage is called directly, so BuildTables runs first and the members are set after it.
// With nMinNoiseCoef 0, ghost 0 means the full add-back.
TEST(NlmY4uv, PixelStageCases) {
  CNLMDNSFilter7x7Opt f;
  nlm_test::Configure(f, 8, 8);
  BuildTables(f);
  f.nMinNoiseCoef = 0;
  f.nAddBackY = 8;
  f.nAddBackUV = 8;
  int w[25];
  std::fill(w, w + 25, 256);
  int out[6];
  // a flat window divides by a truncated reciprocal: v - 1
  const unsigned char flat[6] = {100, 100, 100, 100, 128, 128};
  Window fw(flat);
  // The 25 weights sum to 6400 and the reciprocal is 655, so 640000 * 655 >> 22 is 99. The
  // remaining difference of 1 times 8 / 16 truncates to 0.
  f.WeightedAvgY4UVWindow_5x5(w, 0, 0, out, 6, fw.px, 128);
  EXPECT_EQ(out[0], 99);
  EXPECT_EQ(out[4], 128);
  // ghost 128: no add-back at all, the output is the average itself
  unsigned char centre[6] = {200, 200, 200, 200, 128, 128};
  Window gw(flat);
  for (int i = 0; i < 6; ++i) gw.px[2][2][i] = centre[i];
  f.WeightedAvgY4UVWindow_5x5(w, 0, 0, out, 128, 6, gw.px, 128);
  // 665600 * 655 >> 22 gives 103. From there the gain cases below expect 103 + 97 * 4 / 16 = 127
  // and 103 + 97 * 8 / 16 = 151.
  const int avg = (int)(((int64_t)(24 * 256 * 100 + 256 * 200) * ((1 << 22) / (25 * 256))) >> 22);
  EXPECT_EQ(out[0], avg);
  // gain 300 clamps to 256 (share halved), 100 clamps to 128 (share kept)
  f.WeightedAvgY4UVWindow_5x5(w, 0, 0, out, 0, 6, gw.px, 300);
  EXPECT_EQ(out[0], avg + (200 - avg) * 4 / 16);
  f.WeightedAvgY4UVWindow_5x5(w, 0, 0, out, 0, 6, gw.px, 100);
  EXPECT_EQ(out[0], avg + (200 - avg) * 8 / 16);
  // a pixel of very different chroma still counts with ((0 - w) uvw + 16 w) >> 4
  Window cw(flat);
  cw.px[0][0][4] = 255;
  // 0x8000 is 1.0 in 15-bit scale, so the squared U difference of 127 drives the chroma weight to
  // 0.
  f.nUVNoiseInv[0] = 0x8000;
  f.nUVWCoef = 4;
  f.nAddBackUV = 0;
  f.WeightedAvgY4UVWindow_5x5(w, 0, 0, out, 6, cw.px, 128);
  // far is 192 and near 256, so sumC is 6336. The outlier adds 192 * 127 / 6336, truncated to 3,
  // and U becomes 131.
  const int far = ((0 - 256) * 4 + 16 * 256) >> 4, near = 256;  // cw 256 where chroma agrees
  const int sumC = 24 * near + far;
  EXPECT_EQ(out[4], (24 * near * 128 + far * 255 - 128 * sumC) / sumC + 128);
}

TEST(NlmY4uv, RefusesOrSizesItsOutput) {
  CNLMDNSFilter7x7Opt f;
  nlm_test::Configure(f, 8, 8);
  CGrayImage dm;
  // The direction map may be larger than the image: this 8x8 map also serves the 6x6 and 5x4
  // inputs below.
  nlm_test::FillRandom(dm, 8, 8, 1, 2);
  {
    CY4UVImage narrow;
    nlm_test::FillRandom(narrow, 2, 6, 6, 1);
    CYUV420Image dst;
    EXPECT_FALSE(f.DNSY4UVImage2D_L_5x5(&narrow, &dm, &dst));
    EXPECT_EQ(dst.m_pBuffer, nullptr) << "refused before sizing the output";
    // four channels (luma only) are served and leave the UV plane
    CY4UVImage four;
    nlm_test::FillRandom(four, 6, 6, 4, 1);
    CYUV420Image fd;
    ASSERT_TRUE(fd.Create(12, 12));
    // A 12x12 frame has 12 * 6 = 72 UV bytes; the marker value 9 shows whether one of them was
    // written.
    std::fill(fd.m_pUV, fd.m_pUV + 72, (unsigned char)9);
    EXPECT_TRUE(f.DNSY4UVImage2D_L_5x5(&four, &dm, &fd));
    EXPECT_EQ(std::vector<unsigned char>(fd.m_pUV, fd.m_pUV + 72), std::vector<unsigned char>(72, 9));
    CY4UVImage five;
    nlm_test::FillRandom(five, 6, 6, 5, 1);
    EXPECT_FALSE(f.DNSY4UVImage2D_L_5x5(&five, &dm, &fd));
  }
  // a destination of the right size is written in place, another size re-created
  CY4UVImage im;
  nlm_test::FillRandom(im, 5, 4, 6, 3);
  CYUV420Image dst;
  ASSERT_TRUE(dst.Create(10, 8));
  // An unchanged buffer address shows that a matching destination was not allocated again.
  unsigned char* before = dst.m_pBuffer;
  ASSERT_TRUE(f.DNSY4UVImage2D_L_5x5(&im, &dm, &dst));
  EXPECT_EQ(dst.m_pBuffer, before);
  CYUV420Image small;
  ASSERT_TRUE(small.Create(4, 4));
  ASSERT_TRUE(f.DNSY4UVImage2D_L_5x5(&im, &dm, &small));
  EXPECT_EQ(small.m_nWidth, 10);
  EXPECT_EQ(small.m_nHeight, 8);
}

}  // namespace
