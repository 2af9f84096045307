// The matcher core's accuracy on a small seeded population of synthetic
// fingers, through its entry points: every probe against its own finger's
// template (genuine) and every other finger's (impostor).
#include <cstdio>

#include "tee/fingerprint/matcher/core/matcher_core.h"
#include "tests/fpalgo/fp_algo_fingers.h"
#include "tests/fpmatcher/matcher_test_support.h"

namespace {

using namespace fp_algo_test;

class CoreAccuracy : public fpm_test::MatcherTest {};

TEST_F(CoreAccuracy, SmallPopulation4E36) {
  fp_ta_config->log_level = 0;
  ialgorithm_t t;
  ASSERT_EQ(getIalgorithm(&t, sizeof t), 0);
  algo_config_t cfg = ChipConfig(kChip4E36);
  ASSERT_EQ(algoConfigInit(&cfg), 0);
  const int fingers = 20, probes = 5;
  std::vector<algo_handle_t> tpl(fingers);
  std::vector<fuse_finger::Master> masters;
  for (int f = 0; f < fingers; ++f) {
    masters.push_back(fuse_finger::MakeMaster(9100 + f));
    tpl[f] = EnrolFinger(t, masters[f], 100 + f, kChip4E36);
    ASSERT_NE(tpl[f], nullptr) << f;
  }
  std::vector<int> genuine, impostor;
  for (int f = 0; f < fingers; ++f) {
    for (int p = 0; p < probes; ++p) {
      Touch probe = MakeTouch(masters[f], 777000 + f * 100 + p, kChip4E36);
      std::vector<int32_t> scores(fingers);
      ASSERT_EQ(mc_score_image(&probe.image, tpl.data(), fingers, scores.data()), 0);
      for (int g = 0; g < fingers; ++g) (g == f ? genuine : impostor).push_back(scores[g]);
    }
  }
  int thr = 0;
  const double frr = FrrAtFar(genuine, impostor, 0.0, &thr);
  std::sort(genuine.begin(), genuine.end());
  std::sort(impostor.begin(), impostor.end());
  printf("genuine min %d median %d; impostor median %d max %d; FRR at FAR 0: %.3f (thr %d)\n",
         genuine.front(), genuine[genuine.size() / 2], impostor[impostor.size() / 2], impostor.back(),
         frr, thr);
  // Measured (100 genuine, 1,900 impostor comparisons): FRR 0 at this
  // population's FAR 0 (threshold 647), genuine minimum 653 and median 766,
  // impostor median 376 and maximum 646; every tree gives the same scores.
  EXPECT_LE(frr, 0.03);
  EXPECT_GE(genuine[genuine.size() / 2], 740);
  EXPECT_LE(impostor.back(), 680);
  EXPECT_LE(impostor[impostor.size() / 2], 400);
  // Through identifyImage at secure level 0: a probe of each finger against
  // its own template among four others, and against five others only.
  int found = 0, false_accepts = 0;
  for (int f = 0; f < fingers; ++f) {
    Touch probe = MakeTouch(masters[f], 888000 + f, kChip4E36);
    algo_handle_t with[ALGO_CANDIDATE_MAX], without[ALGO_CANDIDATE_MAX];
    for (int k = 0; k < ALGO_CANDIDATE_MAX; ++k) {
      with[k] = tpl[(f + k + fingers - 1) % fingers];  // its own at index 1
      without[k] = tpl[(f + k + 1) % fingers];
    }
    int index = -2, score = -2;
    algo_quality_t q{};
    ASSERT_EQ(t.identifyImage(&probe.image, with, 5, &index, &score, &q), 0);
    found += index == 1 ? 1 : 0;
    EXPECT_TRUE(index == 1 || index == -1) << f;
    ASSERT_EQ(t.identifyImage(&probe.image, without, 5, &index, &score, &q), 0);
    false_accepts += index != -1 ? 1 : 0;
  }
  printf("identifyImage at level 0: %d of %d found, %d false accepts\n", found, fingers, false_accepts);
  EXPECT_GE(found, 17);  // measured: 19 of 20
  EXPECT_EQ(false_accepts, 0);
  for (algo_handle_t h : tpl) t.templateDelete(h);
  EXPECT_EQ(tee_host::LiveAllocations(), 0u);
}

// Arches: over 3 x 4 mm their ridges run parallel, so any two arches of
// a similar ridge period agree almost as well as two touches of one finger
// unless the agreement their own displaced copies reach is taken out.
TEST_F(CoreAccuracy, ArchesAgainstArches) {
  fp_ta_config->log_level = 0;
  ialgorithm_t t;
  ASSERT_EQ(getIalgorithm(&t, sizeof t), 0);
  algo_config_t cfg = ChipConfig(kChip4E36);
  ASSERT_EQ(algoConfigInit(&cfg), 0);
  fuse_finger::MasterOptions arch;
  arch.random_class = false;
  arch.finger_class = fuse_finger::FingerClass::kArch;
  const int fingers = 6, probes = 3;
  std::vector<fuse_finger::Master> masters;
  std::vector<algo_handle_t> tpl(fingers);
  for (int f = 0; f < fingers; ++f) {
    masters.push_back(fuse_finger::MakeMaster(9300 + f, arch));
    tpl[f] = EnrolFinger(t, masters[f], 300 + f, kChip4E36);
    ASSERT_NE(tpl[f], nullptr) << f;
  }
  std::vector<int> genuine, impostor;
  for (int f = 0; f < fingers; ++f) {
    for (int p = 0; p < probes; ++p) {
      Touch probe = MakeTouch(masters[f], 333000 + f * 100 + p, kChip4E36);
      std::vector<mc_fit_t> fits(fingers);
      ASSERT_EQ(mc_fit_image(&probe.image, tpl.data(), fingers, fits.data()), 0);
      for (int g = 0; g < fingers; ++g) (g == f ? genuine : impostor).push_back(fits[g].score);
    }
  }
  std::sort(genuine.begin(), genuine.end());
  std::sort(impostor.begin(), impostor.end());
  printf("arches: genuine min %d median %d; impostor median %d max %d\n", genuine.front(),
         genuine[genuine.size() / 2], impostor[impostor.size() / 2], impostor.back());
  // Measured (18 genuine, 90 impostor comparisons): genuine minimum 687
  // and median 769, impostor median 471 and maximum 672; with the raw
  // agreement the impostors reached a median of 567 and a maximum of 738.
  EXPECT_GE(genuine[genuine.size() / 2], 740);
  EXPECT_LE(impostor[impostor.size() / 2], 520);
  EXPECT_LE(impostor.back(), 700);
  for (algo_handle_t h : tpl) t.templateDelete(h);
  EXPECT_EQ(tee_host::LiveAllocations(), 0u);
}

}  // namespace
