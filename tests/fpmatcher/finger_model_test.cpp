// The trained finger model through the finger judge, on held-out synthetic
// frames (fingers the training never saw, and air, flat objects and touches
// without ridges) at every sensor format.
#include "fixtures/finger/finger_gray.h"
#include "tee/fingerprint/fp_ta_config.h"
#include "tee/fingerprint/matcher/fwk_algorithm.h"
#include "tee/fingerprint/matcher/svm_classifier.h"
#include "tests/fpmatcher/matcher_test_support.h"

namespace {

class FingerModel : public fpm_test::MatcherTest {};

TEST_F(FingerModel, KeepsFingersAndRejectsOtherTouchesAtEveryFormat) {
  fp_ta_config->log_level = 0;
  fp_ta_config->verification_filter_enable = 2;
  struct Format {
    int w, h;
  };
  const Format formats[] = {{64, 80}, {80, 64}, {56, 64}, {36, 160}, {88, 112}, {108, 88}};
  for (int k = 0; k < 6; ++k) {
    const Format f = formats[k];
    // The held-out set of the training tool: other masters, other seeds.
    auto frames = fuse_finger::LivenessFrames(f.w, f.h, 5001 + 17u * k, 16, 4, 24);
    int fingers = 0, kept = 0, others = 0, rejected = 0;
    for (auto& s : frames) {
      fp_image_t img = {static_cast<int16_t>(f.w), static_cast<int16_t>(f.h), 508, 8, 1, 0, 1,
                        s.pixels.data(), f.w * f.h * 6};
      int is_finger = -1;
      ASSERT_EQ(fernwick_isFingerJudge(&img, &is_finger), 0);
      if (s.finger) {
        ++fingers;
        kept += is_finger != 0;
      } else {
        ++others;
        rejected += is_finger == 0;
      }
    }
    SCOPED_TRACE(std::to_string(f.w) + "x" + std::to_string(f.h));
    EXPECT_GE(kept * 100, 98 * fingers) << kept << "/" << fingers;
    EXPECT_GE(rejected * 100, 95 * others) << rejected << "/" << others;
  }
  EXPECT_EQ(tee_host::LiveAllocations(), 0u);
}

}  // namespace
