// The HDR render on photo-like brackets with the shipped parameter file:
// the alignment finds enough matches at 2 MP to fuse, and a moving subject
// is drawn where the reference exposure has it, with the background where
// the other exposures had it.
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
  auto f = ShippedEngine(b);
  const pipetest::Render r = pipetest::RenderOnce(f.get(), b);
  ASSERT_TRUE(r.ok);
  ASSERT_EQ(r.width, b.width);
  ASSERT_TRUE(Fused(r));

  // The true scenes without noise (in the deep shadow the reference
  // exposure itself is mostly noise, which the fusion rightly replaces):
  // the reference's, with the subject at its place, and each other
  // exposure's, with the subject where that exposure had it.
  std::vector<std::vector<unsigned char>> truths;
  for (const fixtures::BracketFrame& fr : b.frames) {
    std::vector<unsigned char> y(size_t(b.width) * b.height);
    for (size_t i = 0; i < y.size(); ++i)
      y[i] = fixtures::ToByte(0.114 * fr.truth[3 * i] + 0.587 * fr.truth[3 * i + 1] + 0.299 * fr.truth[3 * i + 2]);
    truths.push_back(std::move(y));
  }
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

}  // namespace
