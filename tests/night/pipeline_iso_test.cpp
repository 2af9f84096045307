// The night shot of a fixture burst tagged with its true ISO, with the
// shipped parameter file: the noise lists the file holds for that ISO make
// the denoise gain at least the quality benchmark's figure (less a margin)
// over frame 0, at three noise levels, without flat 2x2 cells.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "fixtures/burst.h"
#include "tests/night/pipeline_util.h"

namespace {

double LumaPsnr(const fixtures::Plane& a, const fixtures::Plane& b) {
  return 20.0 * std::log10(255.0 / fixtures::LumaRms(a, b));
}

// Mean absolute luma step across pixel pairs (columns 1->2, 3->4, ...) over
// the step within them (0->1, 2->3, ...), by columns and by rows, the
// larger: 1 for a natural picture, above 1 where 2x2 cells come out flat.
double PairRatio(const fixtures::Plane& p) {
  double worst = 0;
  for (int byRows = 0; byRows < 2; ++byRows) {
    double across = 0, within = 0;
    const int n = byRows ? p.height : p.width, m = byRows ? p.width : p.height;
    for (int j = 0; j < m; ++j)
      for (int i = 0; i + 1 < n; ++i) {
        const int a = byRows ? p.at(j, i) : p.at(i, j), b = byRows ? p.at(j, i + 1) : p.at(i + 1, j);
        (i % 2 ? across : within) += std::abs(b - a);
      }
    worst = std::max(worst, across / within);
  }
  return worst;
}

TEST(NightTrueIso, DenoiseGainAtThreeNoiseLevels) {
  // Measured with the shipped file against the main frame's own clean
  // view: +7.33, +9.78 and +10.93 dB (luma noise 7.3, 15.9 and 23.9); the
  // night frame's pixel-pair ratio 1.30, 1.11 and 1.06 (the high bands
  // averaged toward zero, the detail scaled by ratio and the frames'
  // own 2-D denoise gave 1.38, 1.21 and 1.14).
  // Measured against frame 0's view, as this test first did, the main
  // frame's different shake hid most of the gain (+0.56 at ISO 1600).
  struct Case {
    int iso;
    double gain;   // dB over frame 0, the measured figure less a margin
    double pairs;  // the largest pixel-pair ratio, the measured one and a margin
  } const cases[] = {{1600, 6.0, 1.33}, {6400, 8.8, 1.15}, {12800, 9.9, 1.09}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.iso);
    fixtures::BurstOptions o;
    o.width = 320;
    o.height = 320;
    o.frames = 4;
    o.iso = c.iso;
    o.moving = {};
    o.seed = 5;
    o.clean_frames = true;
    const fixtures::Burst b = fixtures::MakeBurst(o);
    night_test::Road r{"iso", 4, 1, c.iso, 30, false, true, 1.0};
    auto e = night_test::EngineFor<CYUVDNSSharpenProcessFlowOpt>(r);
    e->m_MultiFrameDNSFilter.bGroupingEnable = 1;  // as the shipped file has it
    e->bAutoExpNumEnable = 1;
    night_test::LoadBurst(e.get(), b);
    testing::internal::CaptureStdout();
    const bool ok = night_test::Render(e.get(), r);
    testing::internal::GetCapturedStdout();
    ASSERT_TRUE(ok);
    // The night frame shows its main frame's view of the scene (the
    // sharpest frame, often not frame 0, whose shake differs by a pixel).
    const int main = e->m_nImageID[0];
    ASSERT_GE(main, 0);
    ASSERT_LT(main, o.frames);
    const double before = LumaPsnr(fixtures::LumaOf(b.frames[0].yuv, b.width, b.height), b.cleanY);
    const double after = LumaPsnr(fixtures::LumaOf(night_test::FrameBytes(e->m_FrameImages[0]), b.width, b.height),
                                  fixtures::LumaOf(b.frames[main].clean, b.width, b.height));
    const double pairs = PairRatio(fixtures::LumaOf(night_test::FrameBytes(e->m_FrameImages[0]), b.width, b.height));
    std::printf("ISO %d: frame 0 %.2f dB, night frame %.2f dB (+%.2f, main frame %d), pixel-pair ratio %.3f\n",
                c.iso, before, after, after - before, main, pairs);
    EXPECT_GE(after - before, c.gain);
    EXPECT_LE(pairs, c.pairs);
  }
}

}  // namespace
