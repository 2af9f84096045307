// The identify sequence's state rules.
#include "tee/fingerprint/fp_ta_cmd.h"
#include "tests/tee/fp_test_support.h"

namespace {

using fp_test::Logged;
using fp_test::TaTest;

// Walks the global fp_ta_state through the identify sequence: idle, authenticating after a begin,
// image ready after an evaluated capture, and idle again after a reset. The variable outlives a
// single test, so SetUp puts it back to idle. The log level is set to 1 so that the "confused"
// lines can be checked.
class FpState : public TaTest {
 protected:
  void SetUp() override {
    TaTest::SetUp();
    SetLogLevel(1);
    fp_ta_state = FP_TA_STATE_IDLE;
  }
};

TEST_F(FpState, IdentifySequence) {
  // Nothing may run before a session is opened.
  EXPECT_EQ(fp_ta_state_require_session("process_authenticate", 0), -505);
  // With 0 as the second argument the refusal is silent; with 1 the same refusal also logs the
  // current state.
  EXPECT_FALSE(Logged("confused"));
  EXPECT_EQ(fp_ta_state_require_session("process_end_authenticate", 1), -505);
  EXPECT_TRUE(Logged("fp_ta process_end_authenticate, fp_ta_state confused = 0!"));
  fp_ta_state_image_evaluated();
  EXPECT_EQ(fp_ta_state, FP_TA_STATE_IDLE);  // a capture outside a session changes nothing

  EXPECT_EQ(fp_ta_state_begin_authenticate(0), 0);
  EXPECT_EQ(fp_ta_state, FP_TA_STATE_AUTHENTICATING);
  EXPECT_EQ(fp_ta_state_require_session("process_authenticate", 0), 0);
  fp_ta_state_image_evaluated();
  EXPECT_EQ(fp_ta_state, FP_TA_STATE_IMAGE_READY);
  // A further capture in the same session leaves the state at image ready.
  fp_ta_state_image_evaluated();
  EXPECT_EQ(fp_ta_state, FP_TA_STATE_IMAGE_READY);
  EXPECT_EQ(fp_ta_state_require_session("process_authenticate", 0), 0);
  fp_ta_state_reset();  // END_AUTHENTICATE
  EXPECT_EQ(fp_ta_state, FP_TA_STATE_IDLE);
  EXPECT_EQ(fp_ta_state_require_session("process_end_authenticate", 1), -505);
}

TEST_F(FpState, BeginAuthenticateAgainAndItsFailure) {
  ASSERT_EQ(fp_ta_state_begin_authenticate(0), 0);
  tee_host::ClearTrace();
  EXPECT_EQ(fp_ta_state_begin_authenticate(0), 0);
  EXPECT_EQ(fp_ta_state, FP_TA_STATE_AUTHENTICATING);
  // The 2 is the state found on entry, still authenticating from the first begin. It is logged,
  // but the new begin succeeds.
  EXPECT_TRUE(Logged("fp_ta fp_ta_state confused = 2!"));
  fp_ta_state_image_evaluated();
  tee_host::ClearTrace();
  EXPECT_EQ(fp_ta_state_begin_authenticate(0), 0);  // from 3: no confusion
  EXPECT_FALSE(Logged("confused"));
  // The failure passed in is returned as it is, and the session that was open before ends too.
  EXPECT_EQ(fp_ta_state_begin_authenticate(-504), -504);
  EXPECT_EQ(fp_ta_state, FP_TA_STATE_IDLE);
}

}  // namespace
