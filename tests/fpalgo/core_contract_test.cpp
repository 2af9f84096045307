// The matcher core's contract with the service, on synthetic impressions:
// progress, same-area rejections, the packed form and its checks, the
// identification outputs, the update's guards and clean allocation failures.
#include <cstring>

#include "platform/tee/tee_host.h"
#include "tee/fingerprint/matcher/core/matcher_core.h"
#include "tests/fpalgo/fp_algo_fingers.h"
#include "tests/fpmatcher/matcher_test_support.h"

namespace {

using namespace fp_algo_test;

class Core : public fpm_test::MatcherTest {
 protected:
  void SetUp() override {
    MatcherTest::SetUp();
    fp_ta_config->log_level = 0;
    algo_group_id = 3;
    ASSERT_EQ(getIalgorithm(&t_, sizeof t_), 0);
    Configure(ChipConfig(kChip4E36));
  }
  void TearDown() override {
    algo_group_id = 0;
    MatcherTest::TearDown();
  }
  void Configure(algo_config_t c) {
    cfg_ = c;
    ASSERT_EQ(algoConfigInit(&cfg_), 0);
  }
  std::vector<uint8_t> Pack(algo_handle_t tpl) {
    std::vector<uint8_t> b(t_.templateGetPackedSize(tpl));
    EXPECT_EQ(t_.templatePack(tpl, b.data()), 0);
    return b;
  }
  algo_handle_t Unpack(const std::vector<uint8_t>& b, int32_t* result = nullptr) {
    algo_handle_t h = reinterpret_cast<algo_handle_t>(1);
    int mt = 50;
    const int32_t r = t_.templateUnpack(b.data(), static_cast<uint32_t>(b.size()), &mt, &h);
    if (result != nullptr) *result = r;
    if (r != 0) {
      EXPECT_EQ(h, nullptr);
    }
    return r == 0 ? h : nullptr;
  }
  int Identify(Touch& probe, algo_handle_t* cands, int n, int* score) {
    int index = 12345;
    *score = 12345;
    algo_quality_t q{};
    EXPECT_GE(t_.identifyImage(&probe.image, cands, n, &index, score, &q), 0);
    return index;
  }

  ialgorithm_t t_;
  algo_config_t cfg_;
  fuse_finger::Master a_ = fuse_finger::MakeMaster(4401), b_ = fuse_finger::MakeMaster(4402);
};

TEST_F(Core, ProgressRisesToCompleteOverTheTouches) {
  algo_handle_t s = t_.enrolStart();
  ASSERT_NE(s, nullptr);
  int last = 0, accepted = 0;
  for (int k = 0; k < 40 && t_.enrolGetProgress(s) < 100; ++k) {
    Touch touch = MakeTouch(a_, 50 + k, kChip4E36);
    algo_quality_t q{};
    const uint32_t st = t_.enrolAddImage(s, &touch.image, &q);
    EXPECT_TRUE(st == 0 || st == MC_STATUS_LOW_COVERAGE || st == MC_STATUS_LOW_QUALITY) << st;
    EXPECT_NE(st, 3u);
    const int p = t_.enrolGetProgress(s);
    EXPECT_GE(p, last);
    if (st == 0) {
      ++accepted;
      EXPECT_EQ(p, accepted * 100 / 16 > 100 ? 100 : accepted * 100 / 16);
      EXPECT_GE(q.coverage, 36);
    }
    last = p;
  }
  EXPECT_EQ(accepted, 16);
  EXPECT_EQ(t_.enrolGetProgress(s), 100);
  algo_handle_t tpl = nullptr;
  ASSERT_EQ(t_.enrolGetTemplate(s, &tpl), 0);
  EXPECT_EQ(mc_template_views(tpl), 16);
  EXPECT_LE(t_.templateGetPackedSize(tpl), MC_PACK_MAX_BYTES);
  EXPECT_EQ(t_.enrolFinish(s), 0);
  EXPECT_EQ(tee_host::LiveAllocations(), 0u);
}

TEST_F(Core, TheSameTouchTwiceIsTheSameAreaInsideAnOverlayWindow) {
  for (int32_t overlay : {50, 100}) {
    Configure(ChipConfig(kChip4E36, 0, overlay));
    algo_handle_t s = t_.enrolStart();
    Touch touch = MakeTouch(a_, 7, kChip4E36);
    algo_quality_t q{};
    ASSERT_EQ(t_.enrolAddImage(s, &touch.image, &q), 0u);
    EXPECT_EQ(t_.enrolAddImage(s, &touch.image, &q), overlay == 100 ? 0u : MC_STATUS_SAME_AREA) << overlay;
    t_.enrolFinish(s);
  }
  // Air and a blank frame are low coverage, not errors.
  algo_handle_t s = t_.enrolStart();
  Touch air = MakeTouch(a_, 7, kChip4E36);
  std::fill(air.pixels.begin(), air.pixels.end(), 250);
  algo_quality_t q{};
  EXPECT_EQ(t_.enrolAddImage(s, &air.image, &q), MC_STATUS_LOW_COVERAGE);
  EXPECT_EQ(q.coverage, 0);
  fp_image_t odd = air.image;
  odd.bit_width = 16;
  EXPECT_EQ(t_.enrolAddImage(s, &odd, &q), MC_STATUS_BAD_IMAGE);
  EXPECT_EQ(t_.enrolGetProgress(s), 0);
  algo_handle_t none = nullptr;
  EXPECT_NE(t_.enrolGetTemplate(s, &none), 0);
  t_.enrolFinish(s);
  EXPECT_EQ(tee_host::LiveAllocations(), 0u);
}

TEST_F(Core, PackedTemplateIdentifiesAsTheOriginalAndRefusesEveryDamage) {
  algo_handle_t ta = EnrolFinger(t_, a_, 1, kChip4E36), tb = EnrolFinger(t_, b_, 2, kChip4E36);
  ASSERT_NE(ta, nullptr);
  ASSERT_NE(tb, nullptr);
  // One of the enrolment's own touches: a certain match.
  Touch probe = MakeTouch(a_, 1 * 1000003u, kChip4E36);
  algo_handle_t cands[ALGO_CANDIDATE_MAX] = {tb, ta};
  int score = 0;
  const int index = Identify(probe, cands, 2, &score);
  EXPECT_EQ(index, 1);
  EXPECT_GE(score, mc_match_threshold(0));
  // Pack, unpack, identify again: the same answer.
  std::vector<uint8_t> packed = Pack(ta);
  algo_handle_t again = Unpack(packed);
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(Pack(again), packed);
  cands[1] = again;
  int score2 = 0;
  EXPECT_EQ(Identify(probe, cands, 2, &score2), 1);
  EXPECT_EQ(score2, score);
  t_.templateDelete(again);
  // Every truncation, every flipped byte, another group's template.
  int32_t r = 0;
  for (size_t n = 0; n < packed.size(); ++n) {
    std::vector<uint8_t> cut(packed.begin(), packed.begin() + n);
    EXPECT_EQ(Unpack(cut, &r), nullptr) << n;
  }
  for (size_t i = 0; i < packed.size(); i += 7) {
    std::vector<uint8_t> flipped = packed;
    flipped[i] ^= 0x10;
    EXPECT_EQ(Unpack(flipped, &r), nullptr) << i;
  }
  algo_group_id = 4;
  EXPECT_EQ(Unpack(packed, &r), nullptr);
  algo_group_id = 3;
  t_.templateDelete(ta);
  t_.templateDelete(tb);
  EXPECT_EQ(tee_host::LiveAllocations(), 0u);
}

TEST_F(Core, IndexIsAlwaysWrittenAndANoMatchLendsNothing) {
  algo_handle_t ta = EnrolFinger(t_, a_, 1, kChip4E36);
  ASSERT_NE(ta, nullptr);
  Touch other = MakeTouch(b_, 5, kChip4E36);
  algo_handle_t cands[ALGO_CANDIDATE_MAX] = {ta};
  int score = 0;
  EXPECT_EQ(Identify(other, cands, 1, &score), -1);
  EXPECT_EQ(score, 0);
  EXPECT_EQ(Identify(other, cands, 0, &score), -1);
  algo_handle_t sub = reinterpret_cast<algo_handle_t>(1);
  EXPECT_NE(t_.extractCurTemplate(&sub), 0);
  EXPECT_EQ(sub, nullptr);
  // A match lends its view once, and the update takes it into the template.
  // One of the enrolment's own touches: a certain match.
  Touch mine = MakeTouch(a_, 1 * 1000003u + 2, kChip4E36);
  ASSERT_EQ(Identify(mine, cands, 1, &score), 0);
  ASSERT_EQ(t_.extractCurTemplate(&sub), 0);
  algo_handle_t sub2 = nullptr;
  EXPECT_NE(t_.extractCurTemplate(&sub2), 0);
  const int views = mc_template_views(ta);
  int updated = 1;
  algo_handle_t cand = ta;
  ASSERT_EQ(t_.identifyUpdateTemplate(&updated, &sub, ta, &cand), 0);
  EXPECT_EQ(sub, nullptr);
  EXPECT_EQ(cand, ta);
  if (score >= mc_update_threshold(0)) {
    EXPECT_EQ(updated, 1);
    EXPECT_GE(mc_template_views(ta), views);
  } else {
    EXPECT_EQ(updated, 0);
  }
  // Learning switched off: the view is released, the template unchanged.
  algo_config_t c = ChipConfig(kChip4E36);
  c.study_enable = 0;
  Configure(c);
  ASSERT_EQ(Identify(mine, cands, 1, &score), 0);
  ASSERT_EQ(t_.extractCurTemplate(&sub), 0);
  const std::vector<uint8_t> before = Pack(ta);
  ASSERT_EQ(t_.identifyUpdateTemplate(&updated, &sub, ta, &cand), 0);
  EXPECT_EQ(updated, 0);
  EXPECT_EQ(Pack(ta), before);
  t_.templateDelete(ta);
  EXPECT_EQ(tee_host::LiveAllocations(), 0u);
}

// Each chip has its own thresholds (a larger frame leaves unrelated fingers
// less agreement); a chip without a table takes the 0x4E36 one, levels
// below 0 read as 0 and above 3 as 3, and an update asks for more.
TEST_F(Core, ThresholdsFollowTheConfiguredChip) {
  struct Case {
    int32_t sensor_type;
    int32_t level0, level3;
  };
  // The calibrated tables: 0x4E36 (type 9), 0x4C21 (1), 0x4D12 (11); type
  // 14 (0x4E58) has none of its own.
  for (const Case& c : {Case{9, 520, 555}, Case{1, 440, 480}, Case{11, 635, 675}, Case{14, 520, 555}}) {
    algo_config_t cfg = ChipConfig(kChip4E36);
    cfg.sensor_type = c.sensor_type;
    Configure(cfg);
    EXPECT_EQ(mc_match_threshold(0), c.level0) << c.sensor_type;
    EXPECT_EQ(mc_match_threshold(-1), c.level0) << c.sensor_type;
    EXPECT_EQ(mc_match_threshold(3), c.level3) << c.sensor_type;
    EXPECT_EQ(mc_match_threshold(9), c.level3) << c.sensor_type;
    for (int32_t level = 0; level < 4; ++level) {
      EXPECT_GE(mc_match_threshold(level + 1), mc_match_threshold(level)) << c.sensor_type;
      EXPECT_GT(mc_update_threshold(level), mc_match_threshold(level)) << c.sensor_type;
    }
  }
}

// The fits of a few genuine and impostor probes, folded into one hash: the
// value below was measured in the ilp32 tree, and the host trees (x86-64,
// with and without the sanitizers) must give the same fits bit for bit.
TEST_F(Core, FitsAreTheSameInEveryTree) {
  algo_handle_t tpl[2] = {EnrolFinger(t_, a_, 1, kChip4E36), EnrolFinger(t_, b_, 2, kChip4E36)};
  ASSERT_NE(tpl[0], nullptr);
  ASSERT_NE(tpl[1], nullptr);
  uint64_t hash = 1469598103934665603ull;
  for (int p = 0; p < 4; ++p) {
    Touch probe = MakeTouch(p % 2 == 0 ? a_ : b_, 4400 + p, kChip4E36);
    mc_fit_t fits[2];
    ASSERT_EQ(mc_fit_image(&probe.image, tpl, 2, fits), 0);
    int32_t scores[2] = {0, 0};
    ASSERT_EQ(mc_score_image(&probe.image, tpl, 2, scores), 0);
    EXPECT_EQ(scores[0], fits[0].score);
    EXPECT_EQ(scores[1], fits[1].score);
    for (const mc_fit_t& f : fits) {
      printf("probe %d: score %d view %d turn %d shift %d,%d overlap %d raw %d\n", p, f.score, f.view,
             f.rotation, f.dx, f.dy, f.overlap, f.raw);
      for (int32_t v : {f.score, f.view, f.rotation, f.dx, f.dy, f.overlap, f.raw}) {
        hash = (hash ^ static_cast<uint32_t>(v)) * 1099511628211ull;
      }
    }
    // The genuine template scores above the impostor's.
    EXPECT_GT(fits[p % 2].score, fits[1 - p % 2].score) << p;
  }
  EXPECT_EQ(hash, 15184696886793685996ull);
  t_.templateDelete(tpl[0]);
  t_.templateDelete(tpl[1]);
}

TEST_F(Core, EveryAllocationFailureIsClean) {
  algo_handle_t ta = EnrolFinger(t_, a_, 1, kChip4E36);
  ASSERT_NE(ta, nullptr);
  const std::vector<uint8_t> packed = Pack(ta);
  Touch probe = MakeTouch(a_, 99, kChip4E36);
  const uint32_t base = tee_host::LiveAllocations();
  bool completed = false;
  for (uint32_t k = 0; k < 400 && !completed; ++k) {
    tee_host::FailAllocationsAfter(k);
    algo_handle_t s = t_.enrolStart();
    if (s != nullptr) {
      algo_quality_t q{};
      const uint32_t st = t_.enrolAddImage(s, &probe.image, &q);
      EXPECT_TRUE(st == 0 || st == MC_STATUS_ERROR) << st;
      t_.enrolFinish(s);
    }
    int mt = 50;
    algo_handle_t u = nullptr;
    const int32_t ur = t_.templateUnpack(packed.data(), static_cast<uint32_t>(packed.size()), &mt, &u);
    algo_handle_t cands[ALGO_CANDIDATE_MAX] = {ta};
    int index = 7, score = 7;
    algo_quality_t q{};
    const int32_t ir = t_.identifyImage(&probe.image, cands, 1, &index, &score, &q);
    EXPECT_TRUE(ir < 0 ? index == -1 : true);
    algo_handle_t sub = nullptr;
    if (ir >= 0 && index == 0 && t_.extractCurTemplate(&sub) == 0) t_.templateRelease(&sub);
    if (ur == 0) t_.templateDelete(u);
    completed = s != nullptr && ur == 0 && ir >= 0;
    tee_host::FailAllocationsAfter(0xFFFFFFFFu, 0);
    EXPECT_EQ(tee_host::LiveAllocations(), base) << k;
  }
  EXPECT_TRUE(completed);
  t_.templateDelete(ta);
}

}  // namespace
