// The matcher core's accuracy on a small seeded population of synthetic
// fingers, through its entry points: every probe against its own finger's
// template (genuine) and every other finger's (impostor).
#include <cstdio>

#include "tee/fingerprint/matcher/core/matcher_core.h"
#include "tests/fpalgo/fp_algo_fingers.h"
#include "tests/fpmatcher/matcher_test_support.h"

namespace {

using namespace fp_algo_test;

// A population enrolled on 0x4E36 through the core's entry points and every
// probe scored against every template (genuine and impostor scores sorted).
class CoreAccuracy : public fpm_test::MatcherTest {
 protected:
  void SetUp() override {
    MatcherTest::SetUp();
    fp_ta_config->log_level = 0;
    ASSERT_EQ(getIalgorithm(&t_, sizeof t_), 0);
    algo_config_t cfg = ChipConfig(kChip4E36);
    ASSERT_EQ(algoConfigInit(&cfg), 0);
  }
  void TearDown() override {
    for (algo_handle_t h : tpl_) t_.templateDelete(h);
    EXPECT_EQ(tee_host::LiveAllocations(), 0u);
    MatcherTest::TearDown();
  }
  // Masters master_seed + f, enrolled with seeds enrol_seed + f, probes
  // probe_seed + 100 f + p.
  void Score(int fingers, int probes, uint64_t master_seed, uint64_t enrol_seed, uint64_t probe_seed,
             const fuse_finger::MasterOptions& options = fuse_finger::MasterOptions(),
             const Chip& chip = kChip4E36) {
    algo_config_t cfg = ChipConfig(chip);
    ASSERT_EQ(algoConfigInit(&cfg), 0);
    for (int f = 0; f < fingers; ++f) {
      masters_.push_back(fuse_finger::MakeMaster(master_seed + f, options));
      tpl_.push_back(EnrolFinger(t_, masters_[f], enrol_seed + f, chip));
      ASSERT_NE(tpl_.back(), nullptr) << f;
    }
    for (int f = 0; f < fingers; ++f) {
      for (int p = 0; p < probes; ++p) {
        Touch probe = MakeTouch(masters_[f], probe_seed + f * 100 + p, chip);
        std::vector<mc_fit_t> fits(fingers);
        ASSERT_EQ(mc_fit_image(&probe.image, tpl_.data(), fingers, fits.data()), 0);
        for (int g = 0; g < fingers; ++g) (g == f ? genuine_ : impostor_).push_back(fits[g].score);
      }
    }
    std::sort(genuine_.begin(), genuine_.end());
    std::sort(impostor_.begin(), impostor_.end());
    printf("genuine min %d median %d; impostor median %d max %d\n", genuine_.front(), GenuineMedian(),
           ImpostorMedian(), impostor_.back());
  }
  int GenuineMedian() const { return genuine_[genuine_.size() / 2]; }
  int ImpostorMedian() const { return impostor_[impostor_.size() / 2]; }

  ialgorithm_t t_;
  std::vector<fuse_finger::Master> masters_;
  std::vector<algo_handle_t> tpl_;
  std::vector<int> genuine_, impostor_;
};

TEST_F(CoreAccuracy, SmallPopulation4E36) {
  const int fingers = 20;
  ASSERT_NO_FATAL_FAILURE(Score(fingers, 5, 9100, 100, 777000));
  int thr = 0;
  const double frr = FrrAtFar(genuine_, impostor_, 0.0, &thr);
  printf("FRR at FAR 0: %.3f (thr %d)\n", frr, thr);
  // Measured (100 genuine, 1,900 impostor comparisons): FRR 0 at this
  // population's FAR 0 (threshold 504), genuine minimum 543 and median 681,
  // impostor median 47 and maximum 503; every tree gives the same scores.
  // Without the minutiae evidence: threshold 466, genuine minimum 511 and
  // median 644, impostor median 64 and maximum 465.
  // With the disagreeing blocks judged at the rigid fit the impostors
  // reached a median of -178 and a maximum of 399 (genuine median 634, on
  // the thresholds of that scale); without the disagreeing blocks' penalty
  // 381 and 645 (793); with it but with overlaps counting in full from two
  // thirds, 123 and 555 (782).
  EXPECT_LE(frr, 0.03);
  EXPECT_GE(GenuineMedian(), 655);
  EXPECT_LE(impostor_.back(), 530);
  EXPECT_LE(ImpostorMedian(), 100);
  // Through identifyImage at secure level 0: a probe of each finger against
  // its own template among four others, and against five others only.
  int found = 0, false_accepts = 0;
  for (int f = 0; f < fingers; ++f) {
    Touch probe = MakeTouch(masters_[f], 888000 + f, kChip4E36);
    algo_handle_t with[ALGO_CANDIDATE_MAX], without[ALGO_CANDIDATE_MAX];
    for (int k = 0; k < ALGO_CANDIDATE_MAX; ++k) {
      with[k] = tpl_[(f + k + fingers - 1) % fingers];  // its own at index 1
      without[k] = tpl_[(f + k + 1) % fingers];
    }
    int index = -2, score = -2;
    algo_quality_t q{};
    ASSERT_EQ(t_.identifyImage(&probe.image, with, 5, &index, &score, &q), 0);
    found += index == 1 ? 1 : 0;
    EXPECT_TRUE(index == 1 || index == -1) << f;
    ASSERT_EQ(t_.identifyImage(&probe.image, without, 5, &index, &score, &q), 0);
    false_accepts += index != -1 ? 1 : 0;
  }
  printf("identifyImage at level 0: %d of %d found, %d false accepts\n", found, fingers, false_accepts);
  EXPECT_GE(found, 17);  // measured: 19 of 20
  EXPECT_EQ(false_accepts, 0);
}

// Arches: over 3 x 4 mm their ridges run parallel, so any two arches of
// a similar ridge period agree almost as well as two touches of one finger
// unless the agreement their own displaced copies reach is taken out.
TEST_F(CoreAccuracy, ArchesAgainstArches) {
  fuse_finger::MasterOptions arch;
  arch.random_class = false;
  arch.finger_class = fuse_finger::FingerClass::kArch;
  ASSERT_NO_FATAL_FAILURE(Score(6, 3, 9300, 300, 333000, arch));
  // Measured (18 genuine, 90 impostor comparisons): genuine minimum 512
  // and median 596, impostor median 257 and maximum 537. Arches hold few
  // minutiae, so the minutiae evidence helps them least (a genuine fit
  // without a pair loses as an impostor's does); without it 524, 608, 290
  // and 514 (with the disagreeing blocks judged at the rigid fit 483, 571,
  // 197 and 452); with
  // the raw agreement the impostors reached a median of 583 and a maximum
  // of 744, without the disagreeing blocks' penalty 479 and 678, with
  // overlaps counting in full from two thirds 394 and 640.
  EXPECT_GE(GenuineMedian(), 580);
  EXPECT_LE(ImpostorMedian(), 300);
  EXPECT_LE(impostor_.back(), 560);
}

// The smallest frame (0x4D12, 3.5 x 4 mm): small overlaps of unrelated
// fingers agree well there, so its fits count in full only from four fifths
// of the smaller foreground and its disagreeing blocks cost three times as
// much as on the other chips.
TEST_F(CoreAccuracy, SmallPopulation4D12) {
  ASSERT_NO_FATAL_FAILURE(Score(12, 4, 9500, 500, 555000, fuse_finger::MasterOptions(), kChip4D12));
  // Measured (48 genuine, 528 impostor comparisons): genuine minimum 323
  // and median 719, impostor median -58 and maximum 539 (with the ridge
  // agreement at the rigid fit 233, 719, -61 and 537; without the
  // minutiae evidence 239, 677, -23 and 554; its blocks judged
  // at the rigid fit; with regions free to move 428, 702, 195 and 574);
  // scored as on 0x4E36 before its own rule (two thirds, single weight) the
  // impostors reached a median of 281 and a maximum of 634 (genuine median
  // 749).
  EXPECT_GE(GenuineMedian(), 690);
  EXPECT_LE(ImpostorMedian(), 0);
  EXPECT_LE(impostor_.back(), 570);
}

}  // namespace
