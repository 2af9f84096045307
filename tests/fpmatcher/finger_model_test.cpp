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

// The judge's filter settings: finger model alone (the shipped parameter
// sets), palm model alone, finger model then palm model.
const uint32_t kBits[3] = {2, 4, 6};

struct Tally {
  int n[4] = {};          // frames by kind
  int finger[3][4] = {};  // judged a finger, by filter setting
  int genuine[4] = {};    // spoof check: genuine
};

// What each chip's frames may get wrong at most, of 12 fingers, 6 false
// triggers, 6 palms and 12 replicas (these frames gave at most one finger,
// one false trigger, one palm with the palm model and one replica wrong
// when the tables were trained). The finger model answers finger or false
// trigger and sees few palms: it takes a quarter to two fifths of them,
// which the palm model (filter bit 4 alone) tells from fingers.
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
      for (int b = 0; b < 3; ++b) {
        fp_ta_config->verification_filter_enable = kBits[b];
        int is_finger = -1;
        ASSERT_EQ(fernwick_isFingerJudge(&img, &is_finger), 0);
        t.finger[b][k] += is_finger != 0;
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
    for (int b = 0; b < 3; ++b) {
      SCOPED_TRACE(kBits[b]);
      // Fingers kept and false triggers rejected whichever models run.
      EXPECT_LE(t.n[F] - t.finger[b][F], allowed.fingers_refused);
      EXPECT_LE(t.finger[b][N], allowed.triggers_taken);
    }
    // The palm model tells palms from fingers.
    EXPECT_LE(t.finger[1][P], allowed.palms_taken);
    // Spoof detection on: genuine fingers pass, replicas are refused.
    EXPECT_LE(t.n[F] - t.genuine[F], allowed.genuine_refused);
    EXPECT_LE(t.genuine[R], allowed.replicas_passed);
    printf("%s: fingers kept %d/%d %d/%d %d/%d, false triggers taken %d/%d %d/%d %d/%d, palms taken %d/%d "
           "%d/%d %d/%d (filter 2, 4, 6); spoof check: genuine %d/%d, replicas %d/%d passed\n",
           name, t.finger[0][F], t.n[F], t.finger[1][F], t.n[F], t.finger[2][F], t.n[F], t.finger[0][N], t.n[N],
           t.finger[1][N], t.n[N], t.finger[2][N], t.n[N], t.finger[0][P], t.n[P], t.finger[1][P], t.n[P],
           t.finger[2][P], t.n[P], t.genuine[F], t.n[F], t.genuine[R], t.n[R]);
  }
  spoof_detect_level_threshold = 0.0f;
}

}  // namespace
