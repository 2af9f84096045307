// The HDR render on photo-like brackets with the shipped parameter file:
// the alignment finds enough matches at 2 MP to fuse, a moving subject is
// drawn where the reference exposure has it, with the background where the
// other exposures had it, and a static dusk bracket fuses without ghost
// regions, steps in its smooth sky or crushed blacks, closer to the true
// scene than its reference exposure.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "fixtures/bracket.h"
#include "tests/hdr/pipeline_test_util.h"
#include "tests/memory/pool_environment.h"
#include "tools/common/picture_quality.h"

namespace {

const testing::Environment* const kPool = fuse_test::UsePool(512ul << 20);

using fixtures::BracketRect;

// An engine with the shipped back-camera file loaded.
std::unique_ptr<CMultiExposureHDRProcessFlowOpt> ShippedEngine(const fixtures::Bracket& b) {
  auto f = pipetest::Engine(b);
  std::ifstream in(HDR_SAMPLE_CFG);
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_FALSE(text.str().empty()) << HDR_SAMPLE_CFG;
  EXPECT_TRUE(f->LoadParameterFromString(text.str().c_str(), nullptr));
  return f;
}

bool Fused(const pipetest::Render& r) {
  return r.out.find("Global Alignement Done") != std::string::npos &&
         r.out.find("Pyramid Match") == std::string::npos;
}

// One render of the bracket with the shipped file; ok only when it fused
// at the bracket's size.
pipetest::Render ShippedRender(const fixtures::Bracket& b) {
  auto f = ShippedEngine(b);
  pipetest::Render r = pipetest::RenderOnce(f.get(), b);
  r.ok = r.ok && r.width == b.width && Fused(r);
  return r;
}

// Luma of a B, G, R true scene.
std::vector<unsigned char> TruthLuma(const fixtures::BracketFrame& f) {
  std::vector<unsigned char> y(f.truth.size() / 3);
  for (size_t i = 0; i < y.size(); ++i)
    y[i] = fixtures::ToByte(0.114 * f.truth[3 * i] + 0.587 * f.truth[3 * i + 1] + 0.299 * f.truth[3 * i + 2]);
  return y;
}

TEST(HdrPhotoBracket, FusesFromVgaToTwoMegapixelsWithTheShippedFile) {
  // The photo-like scene has the large smooth areas of real pictures: at
  // the alignment's level 3 a 640x480 frame has about 15 to 20 corners and
  // a 2 MP one 60 to 110, where the file first asked for 128 matches and
  // then 24. At level 2, with 12 matches, every size from 640x480 fuses.
  struct Size {
    int width, height;
  } const sizes[] = {{640, 480}, {1280, 720}, {1600, 1200}, {1920, 1080}};
  for (const Size& s : sizes) {
    SCOPED_TRACE(s.width);
    fixtures::BracketOptions o;
    o.width = s.width;
    o.height = s.height;
    o.photo = true;
    const fixtures::Bracket b = fixtures::MakeBracket(o);
    auto f = ShippedEngine(b);
    const pipetest::Render r = pipetest::RenderOnce(f.get(), b);
    ASSERT_TRUE(r.ok);
    EXPECT_TRUE(Fused(r)) << r.out.substr(0, 4000);
    EXPECT_NE(r.out.find("==== ==== Binarize Done"), std::string::npos);
  }
}

BracketRect Inner(const BracketRect& r, int m) { return {r.x0 + m, r.y0 + m, r.x1 - m, r.y1 - m}; }

// Root-mean-square residual of the render's luma over `r` after the best
// gain and offset from `src` (the local tone the engine gives the region).
double FitResidual(const unsigned char* out, const unsigned char* src, int width, const BracketRect& r) {
  double n = 0, sx = 0, sy = 0, sxx = 0, sxy = 0;
  for (int y = r.y0; y < r.y1; ++y)
    for (int x = r.x0; x < r.x1; ++x) {
      const double a = src[size_t(y) * width + x], o = out[size_t(y) * width + x];
      n += 1, sx += a, sy += o, sxx += a * a, sxy += a * o;
    }
  const double var = sxx - sx * sx / n, gain = var > 0 ? (sxy - sx * sy / n) / var : 0;
  const double offset = (sy - gain * sx) / n;
  double e = 0;
  for (int y = r.y0; y < r.y1; ++y)
    for (int x = r.x0; x < r.x1; ++x) {
      const double d = out[size_t(y) * width + x] - (gain * src[size_t(y) * width + x] + offset);
      e += d * d;
    }
  return std::sqrt(e / n);
}

TEST(HdrPhotoBracket, MovingSubjectStaysWhereTheReferenceHasIt) {
  // A subject in the deep shadow, 115 pixels wide, 160 pixels on per
  // exposure, so its three places do not overlap. The brighter exposure
  // carries nearly all the fusion weight there.
  fixtures::BracketOptions o;
  o.width = 1920;
  o.height = 1080;
  o.photo = true;
  o.object_size = 0.06;
  o.object_x = 0.18;
  o.object_y = 0.76;
  o.object_dx = 160;
  o.object_dy = 0;
  o.object_level = 20;
  const fixtures::Bracket b = fixtures::MakeBracket(o);
  const pipetest::Render r = ShippedRender(b);
  ASSERT_TRUE(r.ok) << r.out.substr(0, 4000);

  // The true scenes without noise (in the deep shadow the reference
  // exposure itself is mostly noise, which the fusion rightly replaces):
  // the reference's, with the subject at its place, and each other
  // exposure's, with the subject where that exposure had it.
  std::vector<std::vector<unsigned char>> truths;
  for (const fixtures::BracketFrame& fr : b.frames) truths.push_back(TruthLuma(fr));
  const unsigned char* ref = truths[b.reference].data();
  const unsigned char* out = r.frame.data();
  // Inside a margin the ghost map's soft rim and the pyramid's reach cannot
  // cross. The tolerance: the same fit on static shadow of the same size,
  // left and right of the subject's places.
  constexpr int kMargin = 24;
  const BracketRect& home = b.frames[b.reference].object;
  const int side = home.x1 - home.x0;
  const BracketRect statics[2] = {{20, home.y0, 20 + side, home.y1}, {640, home.y0, 640 + side, home.y1}};
  for (const fixtures::BracketFrame& fr : b.frames)
    for (const BracketRect& s : statics) ASSERT_TRUE(fr.object.x1 <= s.x0 || fr.object.x0 >= s.x1);
  double spread = 0;
  for (const BracketRect& s : statics) spread = std::max(spread, FitResidual(out, ref, b.width, Inner(s, kMargin)));
  std::printf("static shadow residual %.2f\n", spread);
  for (int k = 0; k < int(b.frames.size()); ++k) {
    // At each place, the render against the reference's scene and against
    // the scene of an exposure that shows the other content there.
    const BracketRect place = Inner(b.frames[k].object, kMargin);
    const int other = k != b.reference ? k : (b.reference + 1) % int(b.frames.size());
    const double asRef = FitResidual(out, ref, b.width, place);
    const double asOther = FitResidual(out, truths[other].data(), b.width, place);
    std::printf("exposure %d's place: %.2f against the reference's scene, %.2f against exposure %d's\n", k, asRef,
                asOther, other);
    // Measured (static shadow 2.5): the reference's place 3.1 against 16.9,
    // the darker exposure's 2.7 against 4.9, the brighter exposure's 5.4
    // against 7.5 (there the render shows the reference's deep shadow, whose
    // noise the local curves lift: the reference itself is 2.7 off its scene
    // there). When the region took the brighter exposure: 5.8 against 2.3 at
    // the reference's place and 13.2 against 3.3 at the brighter one's.
    EXPECT_LE(asRef, 2.5 * spread) << "exposure " << k << "'s place";
    EXPECT_LT(asRef, asOther) << (k == b.reference ? "the subject must be drawn at the reference's place"
                                                    : "this exposure's place must show the background");
  }
}

double BlackShare(const unsigned char* y, int width, int height, int pitch) {
  size_t black = 0;
  for (int r = 0; r < height; ++r)
    for (int x = 0; x < width; ++x) black += y[size_t(r) * pitch + x] == 0;
  return double(black) / (double(width) * height);
}

// The largest residual in the smooth sky, in tiles of 24 x 24 right of the
// tower and above the skyline: the fused luma (7 x 7 means, which hold the
// noise to about a level) against a straight line of the true scene's in
// each tile. A patch or a step edge leaves half its height and more.
double SkyResidual(const unsigned char* out, const unsigned char* truth, int w, int h) {
  auto mean7 = [&](const unsigned char* p, int x, int y) {
    int s = 0;
    for (int j = -3; j <= 3; ++j)
      for (int i = -3; i <= 3; ++i) s += p[size_t(y + j) * w + x + i];
    return s / 49.0;
  };
  double worst = 0;
  for (int ty = 24; ty + 24 <= int(0.45 * h); ty += 24)
    for (int tx = int(0.22 * w); tx + 24 <= w - 8; tx += 24) {
      double n = 0, sx = 0, sy = 0, sxx = 0, sxy = 0;
      std::vector<std::pair<double, double>> pts;
      for (int y = ty; y < ty + 24; y += 2)
        for (int x = tx; x < tx + 24; x += 2) {
          const double t = mean7(truth, x, y), v = mean7(out, x, y);
          pts.push_back({t, v});
          n += 1, sx += t, sy += v, sxx += t * t, sxy += t * v;
        }
      const double var = sxx - sx * sx / n, gain = var > 1e-9 ? (sxy - sx * sy / n) / var : 0;
      const double offset = (sy - gain * sx) / n;
      for (const auto& p : pts) worst = std::max(worst, std::fabs(p.second - (gain * p.first + offset)));
    }
  return worst;
}

TEST(HdrPhotoBracket, StaticDuskBracketHasNoGhostNoStepAndNoCrushedBlack) {
  // The dusk scene's smooth sky lies at luma 40 to 120 in the reference; a
  // small shake, nothing moves. Exposures 2 stops apart (the file's ratio),
  // and 1 stop apart under the same file: one file for every bracket, or a
  // camera whose response is not the engine's curve, leaves the exposures'
  // linear levels disagreeing.
  double ssims[2] = {0, 0};
  for (int c = 0; c < 2; ++c) {
    const double step = c == 0 ? 4.0 : 2.0;
    SCOPED_TRACE(step);
    fixtures::BracketOptions o;
    o.width = 960;
    o.height = 540;
    o.step = step;
    o.photo = true;
    o.photo_layout = fixtures::PhotoLayout::kDusk;
    o.seed = 55;
    o.shake = 1.0;
    o.roll = 0.002;
    o.object_size = 0;
    const fixtures::Bracket b = fixtures::MakeBracket(o);
    const pipetest::Render r = ShippedRender(b);
    ASSERT_TRUE(r.ok) << r.out.substr(0, 4000);
    // No exposure pair disagrees beyond its noise: no ghost region.
    EXPECT_NE(r.out.find("GhostArea=0 pixels"), std::string::npos) << r.out.substr(0, 4000);

    const std::vector<unsigned char> truth = TruthLuma(b.frames[b.reference]);
    const unsigned char* out = r.frame.data();
    const unsigned char* ref = b.frames[b.reference].yuv.data();
    const int w = b.width, h = b.height;
    // Closer to the true scene than the reference exposure alone (measured
    // 0.89 against 0.64 at 2 stops; 0.82 with the earlier file, whose
    // stretch cut 1/256 of the pixels off below its black level, with
    // full-strength local curves).
    const tools::LumaView truthView{truth.data(), w, h, w}, outView{out, w, h, w}, refView{ref, w, h, w};
    const double ssimOut = tools::LumaSsim(outView, truthView), ssimRef = tools::LumaSsim(refView, truthView);
    std::printf("luma SSIM against the true scene: fused %.4f, reference %.4f\n", ssimOut, ssimRef);
    EXPECT_GT(ssimOut, ssimRef + 0.1);
    ssims[c] = ssimOut;
    // Blacks: the reference has none at 0; the fused frame may lose a few
    // pixels of the tree's darkest texture (measured 0.035 %), not the 1/256
    // the stretch cut off with the earlier file (measured 0.5 %).
    const double blackOut = BlackShare(out, w, h, w), blackRef = BlackShare(ref, w, h, w);
    std::printf("pixels at 0: fused %.5f, reference %.5f\n", blackOut, blackRef);
    EXPECT_LE(blackOut, blackRef + 0.001);
    // No patch or step in the sky: measured 2.1 levels at most.
    const double sky = SkyResidual(out, truth.data(), w, h);
    std::printf("sky: largest residual %.2f levels\n", sky);
    EXPECT_LT(sky, 3.0);
  }
  // The ratio that does not fit the bracket costs the static picture next
  // to nothing (measured 0.897 against 0.906). When every pixel was
  // re-linearised, the exposures' disagreeing linear levels took the weight
  // map's hard switches (a dominant exposure takes the whole weight) into
  // the picture: 0.856 against 0.894, and 0.12 % of the pixels at 0.
  EXPECT_GT(ssims[1], ssims[0] - 0.02);
}

}  // namespace
