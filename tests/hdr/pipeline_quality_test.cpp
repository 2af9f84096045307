// Picture quality of the HDR render on the fixture bracket: luma SSIM
// against the true scene beside a classic exposure fusion (contrast,
// saturation and well-exposedness weights blended on a Laplacian pyramid)
// of the frames aligned by their true homographies, and the moving object
// taken from one exposure instead of ghosting (and ghosting when ghost
// handling is off).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "hdr/fusion/hdr_flow.h"
#include "fixtures/bracket.h"
#include "tests/hdr/pipeline_test_util.h"
#include "tests/memory/pool_environment.h"
#include "tools/common/picture_quality.h"

namespace {

const testing::Environment* const kPool = fuse_test::UsePool(512ul << 20);

// A float picture of c channels.
struct Plane {
  int w = 0, h = 0, c = 0;
  std::vector<float> v;
  Plane() = default;
  Plane(int w_, int h_, int c_) : w(w_), h(h_), c(c_), v(size_t(w_) * h_ * c_, 0.f) {}
  float& at(int x, int y, int k) { return v[(size_t(y) * w + x) * c + k]; }
  float get(int x, int y, int k) const {
    x = std::clamp(x, 0, w - 1);
    y = std::clamp(y, 0, h - 1);
    return v[(size_t(y) * w + x) * c + k];
  }
};

const float kTaps[5] = {1 / 16.f, 4 / 16.f, 6 / 16.f, 4 / 16.f, 1 / 16.f};

Plane Reduce(const Plane& p) {
  // Rows first, then columns, of the separable 1 4 6 4 1 kernel.
  Plane r((p.w + 1) / 2, p.h, p.c);
  for (int y = 0; y < p.h; ++y)
    for (int x = 0; x < r.w; ++x)
      for (int k = 0; k < p.c; ++k) {
        float s = 0;
        for (int i = 0; i < 5; ++i) s += kTaps[i] * p.get(2 * x + i - 2, y, k);
        r.at(x, y, k) = s;
      }
  Plane o(r.w, (p.h + 1) / 2, p.c);
  for (int y = 0; y < o.h; ++y)
    for (int x = 0; x < o.w; ++x)
      for (int k = 0; k < p.c; ++k) {
        float s = 0;
        for (int j = 0; j < 5; ++j) s += kTaps[j] * r.get(x, 2 * y + j - 2, k);
        o.at(x, y, k) = s;
      }
  return o;
}

// Expansion to w x h: bilinear from the coarser grid.
Plane Expand(const Plane& p, int w, int h) {
  Plane o(w, h, p.c);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const float fx = (x - 0.5f) / 2, fy = (y - 0.5f) / 2;
      const int x0 = int(std::floor(fx)), y0 = int(std::floor(fy));
      const float ax = fx - x0, ay = fy - y0;
      for (int k = 0; k < p.c; ++k)
        o.at(x, y, k) = (1 - ay) * ((1 - ax) * p.get(x0, y0, k) + ax * p.get(x0 + 1, y0, k)) +
                        ay * ((1 - ax) * p.get(x0, y0 + 1, k) + ax * p.get(x0 + 1, y0 + 1, k));
    }
  return o;
}

// Frame k's B, G, R in reference geometry, bilinear through its homography.
Plane AlignedFrame(const fixtures::Bracket& b, int k) {
  const fixtures::BracketFrame& f = b.frames[k];
  const fixtures::Homography back = f.toReference.Inverse();
  Plane o(b.width, b.height, 3);
  auto px = [&](int x, int y, int c) {
    x = std::clamp(x, 0, b.width - 1);
    y = std::clamp(y, 0, b.height - 1);
    return float(f.bgr[(size_t(y) * b.width + x) * 3 + c]);
  };
  for (int y = 0; y < b.height; ++y)
    for (int x = 0; x < b.width; ++x) {
      double sx, sy;
      back.Apply(x, y, &sx, &sy);
      const int x0 = int(std::floor(sx)), y0 = int(std::floor(sy));
      const float ax = float(sx - x0), ay = float(sy - y0);
      for (int c = 0; c < 3; ++c)
        o.at(x, y, c) = (1 - ay) * ((1 - ax) * px(x0, y0, c) + ax * px(x0 + 1, y0, c)) +
                        ay * ((1 - ax) * px(x0, y0 + 1, c) + ax * px(x0 + 1, y0 + 1, c));
    }
  return o;
}

// Classic exposure fusion of the aligned frames into 8-bit B, G, R.
std::vector<uint8_t> ClassicFusion(const fixtures::Bracket& b) {
  const int n = int(b.frames.size()), w = b.width, h = b.height;
  std::vector<Plane> frames, weights;
  for (int k = 0; k < n; ++k) frames.push_back(AlignedFrame(b, k));
  Plane sum(w, h, 1);
  for (int k = 0; k < n; ++k) {
    Plane wk(w, h, 1);
    const Plane& f = frames[k];
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        auto gray = [&](int xx, int yy) {
          return (f.get(xx, yy, 0) + f.get(xx, yy, 1) + f.get(xx, yy, 2)) / (3 * 255.f);
        };
        const float contrast = std::fabs(gray(x - 1, y) + gray(x + 1, y) + gray(x, y - 1) +
                                         gray(x, y + 1) - 4 * gray(x, y));
        float mean = 0, well = 1;
        for (int c = 0; c < 3; ++c) {
          const float v = f.get(x, y, c) / 255.f;
          mean += v / 3;
          well *= std::exp(-(v - 0.5f) * (v - 0.5f) / (2 * 0.2f * 0.2f));
        }
        float var = 0;
        for (int c = 0; c < 3; ++c) {
          const float d = f.get(x, y, c) / 255.f - mean;
          var += d * d / 3;
        }
        wk.at(x, y, 0) = (contrast + 1e-3f) * (std::sqrt(var) + 1e-3f) * well + 1e-12f;
        sum.at(x, y, 0) += wk.at(x, y, 0);
      }
    weights.push_back(wk);
  }
  int levels = 1;
  for (int s = std::min(w, h); s > 16; s = (s + 1) / 2) ++levels;
  std::vector<Plane> blend(levels);
  for (int k = 0; k < n; ++k) {
    for (size_t i = 0; i < weights[k].v.size(); ++i) weights[k].v[i] /= sum.v[i];
    Plane g = frames[k], gw = weights[k];
    for (int l = 0; l < levels; ++l) {
      Plane next, nextW, band = g;
      if (l + 1 < levels) {
        next = Reduce(g);
        nextW = Reduce(gw);
        const Plane up = Expand(next, g.w, g.h);
        for (size_t i = 0; i < band.v.size(); ++i) band.v[i] -= up.v[i];
      }
      if (blend[l].v.empty()) blend[l] = Plane(g.w, g.h, 3);
      for (int y = 0; y < g.h; ++y)
        for (int x = 0; x < g.w; ++x)
          for (int c = 0; c < 3; ++c) blend[l].at(x, y, c) += gw.at(x, y, 0) * band.at(x, y, c);
      g = next;
      gw = nextW;
    }
  }
  Plane out = blend[levels - 1];
  for (int l = levels - 2; l >= 0; --l) {
    Plane up = Expand(out, blend[l].w, blend[l].h);
    for (size_t i = 0; i < up.v.size(); ++i) up.v[i] += blend[l].v[i];
    out = up;
  }
  std::vector<uint8_t> bgr(out.v.size());
  for (size_t i = 0; i < bgr.size(); ++i)
    bgr[i] = uint8_t(std::clamp(std::lround(out.v[i]), 0l, 255l));
  return bgr;
}

// Luma of B, G, R pixels as the engine's colour conversion makes it.
std::vector<uint8_t> Luma(const std::vector<uint8_t>& bgr, int w, int h) {
  CBGRImage image;
  EXPECT_TRUE(image.Create(w, h));
  std::memcpy(image.m_pData, bgr.data(), bgr.size());
  image.BGR2YCbCr();
  std::vector<uint8_t> y(size_t(w) * h);
  for (size_t i = 0; i < y.size(); ++i) y[i] = image.m_pData[3 * i];
  return y;
}

double Ssim(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b, int w, int h) {
  return tools::LumaSsim({a.data(), w, h, w}, {b.data(), w, h, w});
}

// Mean absolute luma error against the nearest exposure's true scene inside
// and outside the true ghost mask, a margin off the borders (the warped
// exposures do not cover them). The render's tones differ from the true
// scene's by design (stretch, local curves), so its luma is first carried
// onto the reference truth's by the mean truth of each luma level outside
// the mask.
void GhostErrors(const fixtures::Bracket& b, const std::vector<std::vector<uint8_t>>& truths,
                 const uint8_t* luma, double* ghost, double* rest) {
  const int margin = 32;
  auto inside = [&](int x, int y) {
    return x >= margin && y >= margin && x < b.width - margin && y < b.height - margin;
  };
  double sum[256] = {}, count[256] = {};
  const std::vector<uint8_t>& ref = truths[b.reference];
  for (int y = 0; y < b.height; ++y)
    for (int x = 0; x < b.width; ++x) {
      const size_t i = size_t(y) * b.width + x;
      if (!inside(x, y) || b.ghost[i]) continue;
      sum[luma[i]] += ref[i];
      count[luma[i]] += 1;
    }
  double tone[256];
  for (int v = 0, last = 0; v < 256; ++v) {
    if (count[v] > 0) last = v;
    tone[v] = count[last] > 0 ? sum[last] / count[last] : v;
  }
  double sg = 0, sr = 0;
  long ng = 0, nr = 0;
  for (int y = margin; y < b.height - margin; ++y)
    for (int x = margin; x < b.width - margin; ++x) {
      const size_t i = size_t(y) * b.width + x;
      double best = 255;
      for (const std::vector<uint8_t>& t : truths) best = std::min(best, std::fabs(tone[luma[i]] - t[i]));
      if (b.ghost[i]) {
        sg += best;
        ++ng;
      } else {
        sr += best;
        ++nr;
      }
    }
  *ghost = sg / ng;
  *rest = sr / nr;
}

TEST(HdrQuality, FixtureBracketAgainstTheTrueScene) {
  // A bright object the reference nearly clips, so the darker exposure
  // carries much of its weight, moving by its own width (160 pixels) from
  // frame to frame: without ghost handling its other positions show.
  fixtures::BracketOptions o;
  o.object_level = 100;
  o.object_dx = 160;
  o.object_dy = 48;
  const fixtures::Bracket b = fixtures::MakeBracket(o);
  const int w = b.width, h = b.height;
  auto f = pipetest::Engine(b);
  const pipetest::Render r = pipetest::RenderOnce(f.get(), b);
  ASSERT_TRUE(r.ok);
  ASSERT_EQ(r.width, w);
  ASSERT_NE(r.out.find("==== ==== Binarize Done"), std::string::npos) << "the bracket must align";
  // The darker and brighter exposures were warped onto the reference.
  EXPECT_EQ(pipetest::Bytes(f->m_YUVImages[1]), b.frames[1].yuv);
  EXPECT_NE(pipetest::Bytes(f->m_YUVImages[0]), b.frames[0].yuv);
  EXPECT_NE(pipetest::Bytes(f->m_YUVImages[2]), b.frames[2].yuv);

  std::vector<std::vector<uint8_t>> truths;
  for (const fixtures::BracketFrame& fr : b.frames) truths.push_back(Luma(fr.truth, w, h));
  const std::vector<uint8_t>& target = truths[b.reference];
  const std::vector<uint8_t> engine(r.frame.begin(), r.frame.begin() + size_t(w) * h);
  const double ssimEngine = Ssim(engine, target, w, h);
  const double ssimClassic = Ssim(Luma(ClassicFusion(b), w, h), target, w, h);
  const double ssimReference = Ssim(Luma(b.frames[b.reference].bgr, w, h), target, w, h);
  std::printf("luma SSIM against the true scene: engine %.4f, classic fusion %.4f, reference %.4f\n",
              ssimEngine, ssimClassic, ssimReference);
  // The engine's stretch and local curves (at these built-in keys) give more
  // contrast than the true scene's global tone curve: 0.616 on this bracket
  // (classic fusion 0.832, the reference exposure alone 0.805).
  EXPECT_GE(ssimEngine, 0.60);
  double ghost = 0, rest = 0;
  GhostErrors(b, truths, engine.data(), &ghost, &rest);
  std::printf("luma error inside the ghost mask %.2f, elsewhere %.2f\n", ghost, rest);
  EXPECT_LE(ghost, 1.5 * rest);
  // The detector marked the object: most of the true ghost mask, sampled on
  // the ghost map's grid (the map may be at half size), and little else.
  const CGrayImage& map = f->m_GhostImage;
  ASSERT_NE(map.m_pData, nullptr);
  const int step = w / map.m_nWidth;
  long inMask = 0, marked = 0, stray = 0;
  for (int y = 0; y < map.m_nHeight; ++y)
    for (int x = 0; x < map.m_nWidth; ++x) {
      const bool on = map.m_pData[size_t(y) * map.m_nWidth + x] > 0;
      if (b.ghost[size_t(y) * step * w + size_t(x) * step]) {
        ++inMask;
        marked += on;
      } else {
        stray += on;
      }
    }
  std::printf("ghost map: %ld of %ld mask samples marked, %ld outside\n", marked, inMask, stray);
  // 10161 of 19200, 1999 outside: the object's position in the brighter
  // exposure lies on ground that clips there as well, and the map's edges
  // are soft.
  EXPECT_GT(marked, inMask / 3) << "the detector must find the object";
  EXPECT_LT(stray, marked / 2);

  // The same aligned exposures without ghost handling.
  auto plain = pipetest::Engine(b);
  plain->nGlobalAlignEnable = 0;
  plain->bGhostProcessEnable = 0;
  for (int k = 0; k < 3; ++k) ASSERT_TRUE(plain->m_YUVImages[k].Copy(&f->m_YUVImages[k]));
  CYUV420Image result;
  testing::internal::CaptureStdout();
  ASSERT_TRUE(plain->Process(plain->m_YUVImages, &result, 3, 1));
  testing::internal::GetCapturedStdout();
  double ghostOff = 0, restOff = 0;
  GhostErrors(b, truths, result.m_pY, &ghostOff, &restOff);
  std::printf("without ghost handling: inside %.2f, elsewhere %.2f\n", ghostOff, restOff);
  EXPECT_GT(ghostOff, 1.5 * restOff) << "the object's other positions must show";
}

}  // namespace
