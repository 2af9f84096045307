// The engineer enrol mode of the engineering build (scripted matcher): with
// the mode set an enrolment finishes without a token and its fingerprint
// has secure user id 0; with the mode cleared the token is needed again.
#include <gtest/gtest.h>

#include "tee/fingerprint/algo/fp_algomodule.h"
#include "tee/fingerprint/fp_ta_init.h"
#include "tests/tee_service/fp_service_chip.h"

namespace fp_enroll_test {
namespace {

using fp_cmd_test::Reply;

class EngineerEnrol : public fp_service_test::ServiceOnChip {
 protected:
  void TearDown() override {
    fp_engineer_enrol_mode = 0;
    ServiceOnChip::TearDown();
  }
  // START_ENROLL, ENROLL_IMG until complete, END_ENROLL.
  Reply EnrolWithoutToken() {
    EXPECT_EQ(Send({TCI_FP_CMD_START_ENROLL}).result, 0);
    for (int k = 0; k < 20; ++k) {
      Reply r = Send({TCI_FP_CMD_ENROLL_IMG});
      EXPECT_EQ(r.result, 0);
      if (static_cast<int32_t>(r.Word(2)) >= 100) break;
    }
    return Send({TCI_FP_CMD_END_ENROLL});
  }
};

TEST_F(EngineerEnrol, TheModeFinishesAnEnrolmentWithoutAToken) {
  Chip(0x4E36);
  ASSERT_EQ(Send({TCI_FP_CMD_INIT}).result, 0);
  ASSERT_EQ(SetGroup(1), 0);
  ASSERT_EQ(Load(), 0);
  ASSERT_EQ(Send({TCI_FP_CMD_SET_PROPERTY, 13, 1}).Word(1), 0u);
  Reply e = EnrolWithoutToken();
  EXPECT_EQ(e.result, 0);
  EXPECT_NE(e.Word(1), 0u);
  EXPECT_TRUE(fp_test::Logged("fp_ta  engineer_enrol_mode:1"));
  ASSERT_EQ(Count(), 1u);
  uint64_t sid = 99;
  ASSERT_EQ(fp_db_get_secure_user_id(ctx_->db, 1, 0, &sid), 0);
  EXPECT_EQ(sid, 0u);

  ASSERT_EQ(Send({TCI_FP_CMD_SET_PROPERTY, 13, 0}).Word(1), 0u);
  Reply refused = EnrolWithoutToken();
  EXPECT_EQ(refused.result, -501);
  EXPECT_EQ(refused.Word(1), 0u);
  EXPECT_EQ(Count(), 1u);
}

}  // namespace
}  // namespace fp_enroll_test
