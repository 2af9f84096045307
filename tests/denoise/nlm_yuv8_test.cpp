// The parallel 7x7 denoise of packed 8-bit YUV against a brute-force
// reference written from the definitions (explicit mirror indices, no
// windows or rings), at several team sizes.
#include <gtest/gtest.h>
#include <omp.h>

#include <cstdint>
#include <random>
#include <vector>

#include "denoise/nlm/nlm_filter.h"
#include "denoise/nlm/nlm_yuv8_window.h"
#include "platform/omp/omp_blocks.h"
#include "platform/omp/omp_team.h"
#include "tests/denoise/nlm_test_util.h"
#include "fixtures/noisy_levels.h"
#include "tests/memory/pool_environment.h"

namespace {

// Runs the packed 8-bit YUV denoise and a slow per-pixel evaluation on equal inputs and demands
// identical integers. MakeCase builds image, maps and targets from a seed; Reference updates one
// copy in place, RunDriver carries another through the image classes, and ExpectSame compares the
// targets and the direction map. The filter has to be configured for the image size shifted left
// by the same shift that both sides receive. Further tests cover a flat image, refused image
// shapes, and the vector window against the plain one.
const testing::Environment* const kPool = fuse_test::UsePool(64ul << 20);

using nlm_test::M;

// Serves as input and as result: dir and the targets are overwritten, src and ghost are only read.
// In the one-map form uv stays empty on both sides of a comparison.
struct Yuv8Case {
  int w, h;
  std::vector<uint8_t> src;  // packed Y, U, V
  std::vector<uint8_t> dir, ghost;
  std::vector<int16_t> y, uv;  // initial targets (two-map) or yuv (one-map: y holds 3 per pixel)
};

using nlm_test::RadialRef;

// One pass of the two-map (ghost) or one-map form over the whole image.
void Reference(CNLMDNSFilter7x7& f, Yuv8Case& c, bool twoMap, int shift) {
  const int w = c.w, h = c.h;
  // Mirroring happens here for both axes, so callers may pass rows and columns outside the image,
  // such as row d - 1 at d = 0.
  auto px = [&](int r, int col, int ch) { return (int)c.src[((size_t)M(r, h) * w + M(col, w)) * 3 + ch]; };
  // squared luma difference of row r (centre row mirrored) and column col
  auto diff = [&](int r, int col, int dy, int dx) {
    int d = px(r + dy, col + dx, 0) - px(r, col, 0);
    return (unsigned)(d * d);
  };
  // Horizontal mean of three squared differences. The image edges count the edge column twice and
  // divide exactly; they do not mirror.
  auto hmean = [&](int r, int col, int dy, int dx) -> unsigned {
    if (col == 0) return (2 * diff(r, 0, dy, dx) + diff(r, 1, dy, dx)) / 3;
    if (col == w - 1) return (diff(r, w - 2, dy, dx) + 2 * diff(r, w - 1, dy, dx)) / 3;
    unsigned s = diff(r, col - 1, dy, dx) + diff(r, col, dy, dx) + diff(r, col + 1, dy, dx);
    // The multiply-and-shift is not an exact division and must stay as it is: for three
    // differences of 255 * 255, s = 195075 gives 65026, not 65025. The product 4261608450 still
    // fits 32 unsigned bits.
    return (unsigned short)((uint32_t)(21846u * s) >> 16);
  };
  for (int d = 0; d < h; ++d)
    for (int x = 0; x < w; ++x) {
      unsigned dist[7][7];  // [dy + 3][dx + 3]
      for (int dy = -3; dy <= 3; ++dy)
        for (int dx = -3; dx <= 3; ++dx)
          dist[dy + 3][dx + 3] =
              (hmean(d - 1, x, dy, dx) + hmean(d, x, dy, dx) + hmean(d + 1, x, dy, dx)) / 3;
      const int Y = px(d, x, 0);
      const int* G = f.nCurveGainList;
      // Linear interpolation between curve points 32 levels apart. Y = 100 gives (4 * G[4] + 28 *
      // G[3]) >> 5; Y = 255 reads G[7] and G[8], so the list needs nine entries.
      const int gc = ((Y & 31) * G[(Y >> 5) + 1] + (32 - (Y & 31)) * G[Y >> 5]) >> 5;
      // The radial factor is looked up at full-size coordinates, hence the shifts; a factor of 128
      // leaves the curve gain unchanged.
      const int gain = (gc * RadialRef(f, x << shift, d << shift)) >> 7;
      auto pair = [&](int dy0, int dx0) {
        return (int)(dist[3 + dy0][3 + dx0] + dist[3 - dy0][3 - dx0]) >> 1;
      };
      // The order fixes the meaning of t: falling diagonal, vertical, rising diagonal, horizontal.
      // The line distance further down must use the same numbering.
      int v[4] = {pair(-1, -1), pair(-1, 0), pair(-1, 1), pair(0, -1)};
      const size_t p = (size_t)d * w + x;
      const int g = c.ghost[p];
      // Set on the filter before the estimate, because the call itself takes no gain.
      f.nPixelGain = gain;
      int t, k;
      // The incoming dir byte is split into direction (top two bits) and blend weight (low six); t
      // and k receive the new values.
      const int noise = twoMap ? f.EstimateLocalNoise(v, c.dir[p] >> 6, c.dir[p] & 63, t, k, g)
                               : f.EstimateLocalNoise(v, c.dir[p] >> 6, c.dir[p] & 63, t, k);
      const int inv = 0x8000 / noise;
      int aY = f.nAddBackY, aUV = f.nAddBackUV;
      if (twoMap) {
        // Interpolates the add-back between the normal setting at g = m and the ghost setting at g
        // = 128. With m = 64 and g = 96 both count half. At m = 128 the divisor would be zero, so
        // the result is defined as 0.
        const int m = f.nMinNoiseCoef;
        aY = m == 128 ? 0 : ((g - m) * f.nGhostAddBackY + (128 - g) * f.nAddBackY) / (128 - m);
        aUV = m == 128 ? 0 : ((g - m) * f.nGhostAddBackUV + (128 - g) * f.nAddBackUV) / (128 - m);
      }
      // Only luma add-back is reduced by the gain: up to 128 it is unchanged, from 256 on it is
      // halved, and at 192 a value of 12 becomes 8.
      if (f.bAddBackLocalGainEnable) aY = aY * 128 / std::min(std::max(gain, 128), 256);
      const int Yc = Y, Uc = px(d, x, 1), Vc = px(d, x, 2);
      int64_t accY = 0, sumY = 0, accU = 0, accV = 0, sumC = 0;
      for (int dy = -3; dy <= 3; ++dy)
        for (int dx = -3; dx <= 3; ++dx) {
          // Each whole multiple of the noise level halves the weight. With noise 16, inv is 2048,
          // so a distance of 40 gives 81920 >> 15 = 2 and weight 64; from 144 on the exponent is
          // negative and the weight 0.
          int e0 = 8 - (int)((dist[dy + 3][dx + 3] * (unsigned)inv) >> 15);
          int wgt = (dy == 0 && dx == 0) ? 256 : (e0 < 0 ? 0 : 1 << e0);
          // Distance of the offset from the line through the centre in direction t; it is 0 on the
          // line itself, and offsets two or more steps away share the last coefficient.
          int line = t == 0 ? dx - dy : t == 1 ? dx : t == 2 ? dx + dy : dy;
          line = std::abs(line);
          int W = f.nDirCoef[std::min(line, 2)];
          // A coefficient of 16 is neutral. With weight 64, W = 32 and k = 8, mm is 128 and the
          // blend is (64 * 24 + 8 * 128) >> 5 = 80.
          int mm = std::min((wgt * W) >> 4, 256);
          int wy = (wgt * (32 - k) + k * mm) >> 5;
          const int PY = px(d + dy, x + dx, 0), PU = px(d + dy, x + dx, 1),
                    PV = px(d + dy, x + dx, 2);
          accY += wy * PY;
          sumY += wy;
          int e = 8 - (((PU - Uc) * (PU - Uc) * f.nUVNoiseInv[0]) >> 15) -
                  (((PV - Vc) * (PV - Vc) * f.nUVNoiseInv[1]) >> 15);
          int cw = e < 0 ? 0 : 1 << e;
          // Chroma starts from the undirected weight, not wy, and moves towards the
          // colour-similarity weight in sixteenths: 0 keeps wgt, 16 takes cw.
          int wc = wgt + (((cw - wgt) * f.nUVWCoef) >> 4);
          accU += wc * PU;
          accV += wc * PV;
          sumC += wc;
        }
      // The scale is applied before the division, so the mean keeps its fractional bits in the
      // larger target range.
      const int64_t A = sumY ? (accY << shift) / sumY : 0;
      const int outY = (int)(A + (((int64_t)Yc << shift) - A) * aY / 16);
      int outC[2];
      const int cc[2] = {Uc, Vc};
      const int64_t acc[2] = {accU, accV};
      for (int i = 0; i < 2; ++i) {
        // Chroma is centred on 128 and may be negative, so it is scaled by multiplication instead
        // of a left shift, and the division truncates towards zero.
        const int64_t B = sumC ? ((acc[i] - 128 * sumC) * (1 << shift)) / sumC : 0;
        outC[i] = (int)(B + aUV * ((int64_t)(cc[i] - 128) * (1 << shift) - B) / 16);
      }
      if (twoMap) {
        // Results are added to what the target already holds, which is why the cases start from
        // nonzero targets.
        c.y[p] = (int16_t)(c.y[p] + outY);
        c.uv[2 * p] = (int16_t)(c.uv[2 * p] + outC[0]);
        c.uv[2 * p + 1] = (int16_t)(c.uv[2 * p + 1] + outC[1]);
      } else {
        c.y[3 * p] = (int16_t)(c.y[3 * p] + outY);
        c.y[3 * p + 1] = (int16_t)(c.y[3 * p + 1] + outC[0]);
        c.y[3 * p + 2] = (int16_t)(c.y[3 * p + 2] + outC[1]);
      }
      // Overwriting in place does not affect later pixels, since each pixel reads only its own dir
      // byte.
      c.dir[p] = (uint8_t)((t << 6) | k);
    }
}

// Everything follows from the seed and the order of the rng draws. A given src must hold w * h * 3
// bytes; the maps and targets are still random around it.
Yuv8Case MakeCase(int w, int h, bool twoMap, uint32_t seed, const std::vector<uint8_t>* src) {
  std::mt19937 rng(seed);
  Yuv8Case c;
  c.w = w;
  c.h = h;
  if (src) {
    c.src = *src;
  } else {
    // a sawtooth with slanted edges plus noise, so that patch distances are
    // of the order of the noise level and structures are found
    c.src.resize((size_t)w * h * 3);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        uint8_t* p = &c.src[((size_t)y * w + x) * 3];
        p[0] = (uint8_t)(80 + (x * 13 + y * 7) % 50 + rng() % 9);
        p[1] = (uint8_t)(120 + rng() % 17);
        p[2] = (uint8_t)(110 + rng() % 25);
      }
  }
  c.dir.resize((size_t)w * h);
  c.ghost.resize((size_t)w * h);
  // All 256 byte values occur as input, so incoming blend weights can reach 63 although 32 is the
  // full blend.
  for (auto& v : c.dir) v = (uint8_t)rng();
  for (auto& v : c.ghost) v = (uint8_t)(rng() % 129);
  c.y.resize((size_t)w * h * (twoMap ? 1 : 3));
  c.uv.resize(twoMap ? (size_t)w * h * 2 : 0);
  for (auto& v : c.y) v = (int16_t)((int)(rng() % 2001) - 1000);
  for (auto& v : c.uv) v = (int16_t)((int)(rng() % 2001) - 1000);
  return c;
}

// Runs the driver on copies of the case's inputs and returns the outputs.
Yuv8Case RunDriver(CNLMDNSFilter7x7Opt& f, const Yuv8Case& in, bool twoMap, int shift) {
  Yuv8Case c = in;
  CBGRImage src;
  EXPECT_TRUE(src.Create(c.w, c.h));
  // The flat copies rely on image rows being stored without padding.
  std::copy(c.src.begin(), c.src.end(), src.m_pData);
  CGrayImage dir, ghost;
  EXPECT_TRUE(dir.Create(c.w, c.h));
  EXPECT_TRUE(ghost.Create(c.w, c.h));
  std::copy(c.dir.begin(), c.dir.end(), dir.m_pData);
  std::copy(c.ghost.begin(), c.ghost.end(), ghost.m_pData);
  CMultiChannelImage y, uv;
  EXPECT_TRUE(y.SetSize(c.w, c.h, twoMap ? 1 : 3));
  std::copy(c.y.begin(), c.y.end(), y.m_pData);
  if (twoMap) {
    EXPECT_TRUE(uv.SetSize(c.w, c.h, 2));
    std::copy(c.uv.begin(), c.uv.end(), uv.m_pData);
    EXPECT_TRUE(f.DNSYUV8Image2D_L(&src, &dir, &ghost, &y, &uv, shift));
    c.uv = nlm_test::Samples(uv);
  } else {
    EXPECT_TRUE(f.DNSYUV8Image2D_L(&src, &dir, &y, shift));
  }
  c.y = nlm_test::Samples(y);
  c.dir = nlm_test::Samples(dir);
  return c;
}

// The direction map is compared too, because it is an output that a later pass would read back.
void ExpectSame(const Yuv8Case& a, const Yuv8Case& b, const std::string& what) {
  EXPECT_EQ(a.y, b.y) << what;
  EXPECT_EQ(a.uv, b.uv) << what;
  EXPECT_EQ(a.dir, b.dir) << what;
}

TEST(NlmYuv8, DriverEqualsTheReferenceAtEveryTeamSize) {
  const int procs = omp_get_num_procs();
  struct Size {
    // Includes the smallest accepted width, 4, and heights down to 1, where the seven-row window
    // reaches past both ends of the image.
    int w, h;
  } sizes[] = {{23, 17}, {4, 5}, {9, 3}, {6, 1}, {16, 8}, {5, 4}, {7, 90}};
  uint32_t seed = 1;
  for (const Size& s : sizes)
    for (bool twoMap : {true, false})
      for (int shift : {0, 2}) {
        CNLMDNSFilter7x7 ref;
        CNLMDNSFilter7x7Opt opt;
        nlm_test::Configure(ref, s.w << shift, s.h << shift);
        nlm_test::Configure(opt, s.w << shift, s.h << shift);
        Yuv8Case in = MakeCase(s.w, s.h, twoMap, seed++, nullptr);
        Yuv8Case expect = in;
        Reference(ref, expect, twoMap, shift);
        // Row blocks go to free threads: the same rows with thread 1 held up.
        for (int threads : {1, 2, 3, 4, 7, procs, 2 * procs})
          for (int slow : {-1, 1}) {
            // One opt object serves all runs of a case, so anything left over from an earlier team
            // size would show up as a difference.
            fuse::ScopedTeamSize team(threads);
            fuse::ScopedSlowThread delay(slow, 200);
            ExpectSame(RunDriver(opt, in, twoMap, shift), expect,
                       std::to_string(s.w) + "x" + std::to_string(s.h) +
                           (twoMap ? " two" : " one") + " shift " + std::to_string(shift) +
                           " threads " + std::to_string(threads) + " slow " + std::to_string(slow));
          }
      }
}

TEST(NlmYuv8, NoisySceneLevelMatchesTheReference) {
  fixtures::Scene scene(77);
  auto level = fixtures::RenderNoisyYUV8(scene, 48, 36, 6.0, 78);
  CNLMDNSFilter7x7 ref;
  CNLMDNSFilter7x7Opt opt;
  // 96 x 72 is the 48 x 36 level shifted left by the 1 passed to both sides.
  nlm_test::Configure(ref, 96, 72);
  nlm_test::Configure(opt, 96, 72);
  Yuv8Case in = MakeCase(48, 36, true, 79, &level.yuv);
  Yuv8Case expect = in;
  Reference(ref, expect, true, 1);
  ExpectSame(RunDriver(opt, in, true, 1), expect, "noisy level");
}

TEST(NlmYuv8, FlatLevelAddsItsScaledValue) {
  CNLMDNSFilter7x7Opt f;
  nlm_test::Configure(f, 40, 40);
  const int w = 10, h = 9;
  CBGRImage src;
  ASSERT_TRUE(src.Create(w, h));
  for (int i = 0; i < w * h; ++i) {
    src.m_pData[3 * i] = 100;
    src.m_pData[3 * i + 1] = src.m_pData[3 * i + 2] = 128;
  }
  CGrayImage dir;
  nlm_test::FillRandom(dir, w, h, 1, 3);
  CMultiChannelImage yuv;
  ASSERT_TRUE(yuv.SetSize(w, h, 3));
  std::fill(yuv.m_pData, yuv.m_pData + w * h * 3, 0);
  ASSERT_TRUE(f.DNSYUV8Image2D_L(&src, &dir, &yuv, 2));
  // All neighbours equal the centre, so the weights and the random directions cancel out: luma is
  // 100 << 2 = 400 and chroma (128 - 128) << 2 = 0.
  for (int i = 0; i < w * h; ++i) {
    ASSERT_EQ(yuv.m_pData[3 * i], 400);
    ASSERT_EQ(yuv.m_pData[3 * i + 1], 0);
    ASSERT_EQ(yuv.m_pData[3 * i + 2], 0);
  }
}

TEST(NlmYuv8, RefusesImagesItCannotServe) {
  CNLMDNSFilter7x7Opt f;
  nlm_test::Configure(f, 16, 16);
  // Apart from the first row, each case breaks one property of the otherwise valid set 8, 8, 6, 8,
  // 1, 2; the source is 6 rows high throughout.
  struct Case {
    int srcW, dirW, dirH, yW, yC, uvC;
    const char* what;
  } cases[] = {{3, 3, 6, 3, 1, 2, "narrower than 4"},
               {8, 7, 6, 8, 1, 2, "direction map narrower"},
               {8, 8, 5, 8, 1, 2, "direction map lower (rows would be shared by threads)"},
               {8, 8, 6, 7, 1, 2, "target narrower"},
               {8, 8, 6, 8, 3, 2, "luma target with 3 channels"},
               {8, 8, 6, 8, 1, 3, "chroma target with 3 channels"}};
  for (const Case& k : cases) {
    CBGRImage src;
    nlm_test::FillRandom(src, k.srcW, 6, 3, 1);
    CGrayImage dir, ghost;
    nlm_test::FillRandom(dir, k.dirW, k.dirH, 1, 2);
    nlm_test::FillRandom(ghost, k.srcW, 6, 1, 3, 0, 128);
    CMultiChannelImage y, uv;
    ASSERT_TRUE(y.SetSize(k.yW, 6, k.yC));
    ASSERT_TRUE(uv.SetSize(k.srcW, 6, k.uvC));
    // A known fill shows that a refusal comes before the first write to the luma target.
    std::fill(y.m_pData, y.m_pData + k.yW * 6 * k.yC, 5);
    auto before = nlm_test::Samples(dir);
    EXPECT_FALSE(f.DNSYUV8Image2D_L(&src, &dir, &ghost, &y, &uv, 0)) << k.what;
    EXPECT_EQ(nlm_test::Samples(dir), before) << k.what;
    EXPECT_EQ(nlm_test::Samples(y), std::vector<short>((size_t)k.yW * 6 * k.yC, 5)) << k.what;
  }
  // a ghost map with fewer rows is only read: its last row serves the rest
  CBGRImage src;
  nlm_test::FillRandom(src, 8, 6, 3, 1);
  CGrayImage dir, ghost;
  nlm_test::FillRandom(dir, 8, 6, 1, 2);
  nlm_test::FillRandom(ghost, 8, 2, 1, 3, 0, 128);
  CMultiChannelImage y, uv;
  ASSERT_TRUE(y.SetSize(8, 6, 1));
  ASSERT_TRUE(uv.SetSize(8, 6, 2));
  EXPECT_TRUE(f.DNSYUV8Image2D_L(&src, &dir, &ghost, &y, &uv, 0));
}

TEST(NlmYuv8, VectorWindowEqualsThePlainWindow) {
  std::mt19937 rng(17);
  for (int trial = 0; trial < 3000; ++trial) {
    CNLMDNSFilter7x7Opt f;
    const bool extreme = trial % 4 == 0;
    for (int i = 0; i < 3; ++i) f.nDirCoef[i] = extreme ? (int)(rng() % 2) * 255 : (int)(rng() % 33);
    // The extreme trials aim at overflow: 255 * 255 * 32768 = 2130739200 just fits a signed 32-bit
    // integer.
    for (int i = 0; i < 2; ++i) f.nUVNoiseInv[i] = extreme ? 32768 * (int)(rng() % 2) : (int)(rng() % 4000);
    f.nUVWCoef = (int)(rng() % 17);
    ASSERT_TRUE(nlm::VectorWindowFits(f));
    unsigned char win[7][7][3];
    for (auto& c : win)
      for (auto& r : c)
        for (auto& v : r) v = extreme ? (unsigned char)((rng() % 2) * 255) : (unsigned char)rng();
    // 49 weights plus seven zeros, which round the array up to 56 = 7 * 8. Entry 24 is the window
    // centre, 3 * 7 + 3.
    int w[56] = {};
    for (int j = 0; j < 49; ++j) {
      const int e = (int)(rng() % 10);
      w[j] = e == 9 ? 0 : 1 << e;
    }
    w[24] = 256;
    const int k = (int)(rng() % 33), t = (int)(rng() % 4), shift = (int)(rng() % 4);
    const int aY = (int)(rng() % 17), aUV = (int)(rng() % 17);
    const nlm::DirFactors fac(f.nDirCoef);
    int a[3], b[3];
    nlm::YUV8WindowPlain(f, w, fac.f[t], k, a, shift, win, aY, aUV);
    nlm::YUV8WindowVector(f, w, fac.f16[t], k, b, shift, win, aY, aUV);
    ASSERT_EQ(std::vector<int>(a, a + 3), std::vector<int>(b, b + 3)) << "trial " << trial;
  }
  // settings outside the lanes fall back to the plain form
  CNLMDNSFilter7x7Opt f;
  f.nDirCoef[1] = 256;
  EXPECT_FALSE(nlm::VectorWindowFits(f));
  // Put back in range so that the second refusal can only come from nUVWCoef, whose largest
  // accepted value in the trials is 16.
  f.nDirCoef[1] = 8;
  f.nUVWCoef = 17;
  EXPECT_FALSE(nlm::VectorWindowFits(f));
}

}  // namespace
