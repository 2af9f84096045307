// The matcher interface as the service relies on it, against the matcher
// library over the scripted stand-in of its core, and the service context.
#include <cstring>

#include "tee/fingerprint/fp_ta_context.h"
#include "tee/fingerprint/ialgorithm.h"
#include "tee/fingerprint/matcher/algo_loader.h"
#include "tee/fingerprint/testing/fp_matcher_double.h"
#include "tests/tee/fp_test_support.h"

namespace {

class Matcher : public ::testing::Test {
 protected:
  void SetUp() override {
    fp_matcher_double_reset();
    memset(&table_, 0, sizeof table_);
  }
  ialgorithm_t table_;
  fp_matcher_script_t* s_ = fp_matcher_double_script();
};

TEST_F(Matcher, GetIalgorithmFillsAllSlotsForTheTargetSize) {
  // A smaller table is logged and left as it is (filling it would run past
  // its end); the start-up is made all the same.
  EXPECT_EQ(getIalgorithm(&table_, 80), 0);
  ialgorithm_t untouched;
  memset(&untouched, 0, sizeof untouched);
  EXPECT_EQ(memcmp(&table_, &untouched, sizeof table_), 0);
  ASSERT_EQ(getIalgorithm(&table_, static_cast<int>(sizeof table_)), 0);
  void* slots[IALGORITHM_SLOTS];
  memcpy(slots, &table_, sizeof slots);
  for (int i = 0; i < IALGORITHM_SLOTS; ++i) EXPECT_NE(slots[i], nullptr) << i;
  EXPECT_EQ(getIalgorithmVersion(), 602);
}

TEST_F(Matcher, GroupWordIsSeenByTheLibrary) {
  // The service's database layer writes the word; the library's entry points
  // read it (the double records what each call saw).
  EXPECT_EQ(algo_group_id, 0u);
  ASSERT_EQ(getIalgorithm(&table_, sizeof table_), 0);
  algo_config_t config = {};
  config.sensor_type = 9;
  algoConfigInit(&config);
  algo_group_id = 7;
  algo_handle_t session = table_.enrolStart();
  algo_group_id = 0xFFFFFFFEu;
  int index = 0, score = 0;
  algo_handle_t candidates[ALGO_CANDIDATE_MAX] = {};
  fp_image_t image = {};
  algo_quality_t quality = {};
  table_.identifyImage(&image, candidates, 0, &index, &score, &quality);
  EXPECT_EQ(s_->group_seen[0], 7u);
  EXPECT_EQ(s_->group_seen[7], 0xFFFFFFFEu);
  table_.enrolFinish(session);
  EXPECT_EQ(s_->contract_violations, 0u);
  fp_matcher_double_reset();
  EXPECT_EQ(algo_group_id, 0u);
}

TEST_F(Matcher, CallingOrderIsChecked) {
  ASSERT_EQ(getIalgorithm(&table_, sizeof table_), 0);
  ASSERT_NE(table_.enrolStart(), nullptr);
  table_.enrolStart();  // a second session while one is live
  EXPECT_EQ(s_->contract_violations, 1u);
}

TEST_F(Matcher, EnrolmentAndTemplateLifecycle) {
  ASSERT_EQ(getIalgorithm(&table_, sizeof table_), 0);
  algo_config_t cfg = {};
  cfg.sensor_type = 9;
  cfg.enrol_template_count = 16;
  cfg.overlay = 100;
  ASSERT_EQ(algoConfigInit(&cfg), 0);
  algo_config_t got;
  EXPECT_EQ(algoConfigGet(&got)->enrol_template_count, 16);

  s_->add_status[0] = 1;  // same area as an accepted image
  s_->add_status_count = 1;
  s_->quality.coverage = 55;
  algo_handle_t session = table_.enrolStart();
  ASSERT_NE(session, nullptr);
  fp_image_t img = {};
  algo_quality_t q = {};
  EXPECT_EQ(table_.enrolAddImage(session, &img, &q), 1u);
  EXPECT_EQ(q.coverage, 55);
  EXPECT_EQ(table_.enrolAddImage(session, &img, &q), 0u);
  EXPECT_EQ(table_.enrolGetProgress(session), 10);
  algo_handle_t tpl = nullptr;
  ASSERT_EQ(table_.enrolGetTemplate(session, &tpl), 0);
  uint32_t n = table_.templateGetPackedSize(tpl);
  std::vector<uint8_t> packed(n);
  ASSERT_EQ(table_.templatePack(tpl, packed.data()), 0);
  EXPECT_EQ(table_.enrolFinish(session), 0);

  // A candidate from the packed form, matched, updated and released.
  int mt = 50;
  algo_handle_t cand[ALGO_CANDIDATE_MAX] = {};
  ASSERT_EQ(table_.templateUnpack(packed.data(), n, &mt, &cand[0]), 0);
  s_->identify_index = 0;
  int index = -1, score = 0;
  EXPECT_EQ(table_.identifyImage(&img, cand, 1, &index, &score, &q), 0);
  EXPECT_EQ(index, 0);
  algo_handle_t sub = nullptr;
  ASSERT_EQ(table_.extractCurTemplate(&sub), 0);
  s_->update_updated = 1;
  int updated = 1;
  algo_handle_t old = cand[0];
  ASSERT_EQ(table_.identifyUpdateTemplate(&updated, &sub, cand[0], &cand[0]), 0);
  EXPECT_EQ(updated, 1);
  EXPECT_NE(cand[0], old);
  EXPECT_EQ(sub, nullptr);
  EXPECT_EQ(table_.templateDelete(cand[0]), 0);
  // The enrol template belonged to the session and went with it.
  EXPECT_EQ(s_->live_templates, 0u);
  EXPECT_EQ(s_->contract_violations, 0u);

  // A garbled packed template is refused.
  packed[0] ^= 0xFF;
  EXPECT_NE(table_.templateUnpack(packed.data(), n, &mt, &cand[1]), 0);
  EXPECT_EQ(s_->calls[11], 2u);
}

TEST_F(Matcher, RecordLayoutsOfTheTarget) {
  EXPECT_EQ(sizeof(ialgorithm_t), 84u);
  EXPECT_EQ(sizeof(algo_config_t), 56u);
  EXPECT_EQ(sizeof(algo_quality_t), 32u);
  EXPECT_EQ(sizeof(fixed_texture_t), 16u);
  EXPECT_EQ(sizeof(fp_image_t), 20u);
  EXPECT_EQ(sizeof(fp_sensor_info_t), 72u);
  EXPECT_EQ(offsetof(fp_sensor_info_t, hw_id), 64u);
}

TEST(Context, ResetsAndAccessors) {
  fp_db_context_t* ctx = fp_get_db_context();
  memset(ctx, 0x5a, sizeof *ctx);
  fp_update_index = 3;
  fp_db_context_reset();
  EXPECT_EQ(ctx->db, nullptr);
  EXPECT_EQ(ctx->active_group_id, FP_ACTIVE_GROUP_NONE);
  EXPECT_EQ(ctx->capture_time_ms, FP_TIME_NONE);
  EXPECT_EQ(ctx->match_result.time_ms, FP_TIME_NONE);
  EXPECT_EQ(ctx->match_result.fid32, 0u);
  EXPECT_EQ(ctx->db_path[0], '\0');
  EXPECT_EQ(ctx->ree_fs_operation, nullptr);
  EXPECT_EQ(fp_update_index, -1);
  EXPECT_EQ(fp_last_matched_fid, 0xFFFFFFFFu);

  fp_match_result_t m;
  memset(&m, 0x11, sizeof m);
  fp_match_result_reset(&m);
  EXPECT_EQ(m.time_ms, FP_TIME_NONE);
  EXPECT_EQ(m.fid32, 0u);
  for (uint8_t b : m.fid) EXPECT_EQ(b, 0);

  fp_sensor_info_t info = {}, ext = {};
  fp_set_sensor_info(&info);
  fp_set_ext_sensor_info(&ext);
  EXPECT_EQ(fp_get_sensor_info(), &info);
  EXPECT_EQ(fp_get_ext_sensor_info(), &ext);
  fp_set_sensor_info(nullptr);
  fp_set_ext_sensor_info(nullptr);
  // 64-bit members sit where the 32-bit ARM target puts them.
  EXPECT_EQ(offsetof(fp_db_context_t, capture_time_ms), 8u);
  EXPECT_EQ(offsetof(fp_db_context_t, match_result), 16u);
}

}  // namespace
