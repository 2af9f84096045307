// The trained finger, palm and spoof models on frames as the capture hands
// them to the matcher library: touches the training never saw (other
// masters, other seeds) laid on each simulated chip the library judges and
// captured by the service's own handlers, then judged by the finger judge
// and the spoof check the way the adapter calls them. The floors sit at or
// a little below what these frames gave when the tables were trained; the
// tool's larger held-out sets are quoted in the README.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "platform/tee/tee_host.h"
#include "tee/fingerprint/fp_mem.h"
#include "tee/fingerprint/fp_ta_config.h"
#include "tee/fingerprint/matcher/fwk_algorithm.h"
#include "tee/fingerprint/matcher/svm_classifier.h"
#include "tools/fp-svm-train/capture_rig.h"

namespace {

using fuse_finger::TouchKind;

struct Tally {
  int n[4] = {};         // frames by kind
  int finger[4] = {};    // judged a finger, filter bit 2 (finger model alone)
  int finger6[4] = {};   // judged a finger, bits 2 and 4 (finger, then palm model)
  int genuine[4] = {};   // spoof check: genuine
};

// What each chip's frames may get wrong at most, of 12 fingers, 6 false
// triggers, 6 palms and 12 replicas (these frames gave at most one finger,
// two false triggers, two palms and one replica wrong when the tables were
// trained).
struct Allowed {
  uint16_t hw_id;
  int fingers_refused, triggers_taken, palms_taken, genuine_refused, replicas_passed;
};

const Allowed kAllowed[] = {
    {0x4E36, 1, 2, 2, 1, 2}, {0x4E58, 1, 2, 2, 1, 2}, {0x4D12, 1, 2, 2, 1, 2},
    {0x4C21, 2, 2, 2, 1, 2}, {0x4E14, 2, 2, 2, 1, 2},
};

TEST(LivenessModels, CapturedFramesOnEveryChip) {
  for (const Allowed& allowed : kAllowed) {
    const fp_svm::ChipSpec* chip = fp_svm::FindChip(allowed.hw_id);
    ASSERT_NE(chip, nullptr);
    int w, h;
    fp_svm::SensingArea(chip->hw_id, &w, &h);
    const std::vector<fuse_finger::Touch> touches =
        fuse_finger::LivenessTouches(w, h, chip->levels, 9001 + chip->hw_id, 3, 4, 3, 6);
    std::vector<fp_svm::Frame> frames;
    ASSERT_TRUE(fp_svm::CaptureTouches(*chip, touches, &frames));
    fwk_malloc_init(0);
    fp_ta_config->log_level = 0;
    Tally t;
    for (fp_svm::Frame& f : frames) {
      const int k = static_cast<int>(f.kind);
      ++t.n[k];
      fp_image_t img = {static_cast<int16_t>(f.width), static_cast<int16_t>(f.height), 508, 8, 1, 0, 1,
                        f.pixels.data(), f.width * f.height};
      for (uint32_t bits : {2u, 6u}) {
        fp_ta_config->verification_filter_enable = bits;
        int is_finger = -1;
        ASSERT_EQ(fernwick_isFingerJudge(&img, &is_finger), 0);
        (bits == 2 ? t.finger : t.finger6)[k] += is_finger != 0;
      }
      float score = 0.0f;
      ASSERT_EQ(predict_finger_spoof(f.pixels.data(), f.width, f.height, 2, &score), 0);
      t.genuine[k] += static_cast<int>(score) != -1;
    }
    char name[16];
    snprintf(name, sizeof name, "0x%04X", chip->hw_id);
    SCOPED_TRACE(name);
    const int F = 0, N = 1, P = 2, R = 3;
    ASSERT_EQ(t.n[F], 12);
    ASSERT_EQ(t.n[N], 6);
    ASSERT_EQ(t.n[P], 6);
    ASSERT_EQ(t.n[R], 12);
    EXPECT_LE(t.n[F] - t.finger[F], allowed.fingers_refused);
    EXPECT_LE(t.finger[N], allowed.triggers_taken);
    // With the palm model behind the finger model, palms are told from
    // fingers, fingers kept and false triggers still rejected.
    EXPECT_LE(t.finger6[P], allowed.palms_taken);
    EXPECT_LE(t.n[F] - t.finger6[F], allowed.fingers_refused);
    EXPECT_LE(t.finger6[N], allowed.triggers_taken);
    // Spoof detection on: genuine fingers pass, replicas are refused.
    EXPECT_LE(t.n[F] - t.genuine[F], allowed.genuine_refused);
    EXPECT_LE(t.genuine[R], allowed.replicas_passed);
    printf("%s: fingers %d/%d kept (finger model) %d/%d (with palm model), false triggers %d/%d, "
           "palms %d/%d judged fingers; spoof check: genuine %d/%d, replicas %d/%d passed\n",
           name, t.finger[F], t.n[F], t.finger6[F], t.n[F], t.finger[N], t.n[N], t.finger6[P], t.n[P],
           t.genuine[F], t.n[F], t.genuine[R], t.n[R]);
  }
  spoof_detect_level_threshold = 0.0f;
}

}  // namespace
