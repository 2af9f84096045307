// Enrolment through a client session as the HAL runs it, on the chip model
// with synthetic fingers and the shipped TA's matcher core: the token, the
// touches, the new fingerprint in the database and its template object, the
// limit of five fingers, a finger enrolled twice, and the commands refused
// before initialisation.
#include <gtest/gtest.h>

#include <cstdio>

#include "tee/fingerprint/fp_internal_api.h"
#include "tee/fingerprint/fp_ta_config.h"
#include "tee/fingerprint/fp_ta_context.h"
#include "tee/fingerprint/fp_ta_init.h"
#include "tests/tee_enroll/enroll_client.h"

namespace fp_enroll_test {
namespace {

class EnrolFlow : public EnrolClient {
 protected:
  // Progress never falls, the count reaches the required count and the
  // last step completes it.
  static void ExpectComplete(const Enrolment& e) {
    ASSERT_EQ(e.start, 0);
    ASSERT_FALSE(e.steps.empty());
    int last = 0;
    for (const fp_enroll_data_t& d : e.steps) {
      EXPECT_GE(d.progress, last);
      EXPECT_EQ(d.total_cnt, static_cast<int32_t>(fp_ta_config->enr_samples));
      last = d.progress;
    }
    const fp_enroll_data_t& done = e.steps.back();
    EXPECT_EQ(done.progress, 100);
    EXPECT_EQ(done.result, 0);
    EXPECT_EQ(done.cur_cnt, done.total_cnt);
    EXPECT_GE(e.steps.size(), static_cast<size_t>(done.total_cnt));
  }
  static std::string ObjectName(uint32_t fid32) {
    char name[16];
    snprintf(name, sizeof name, "%08x", fid32);
    return name;
  }
};

TEST_F(EnrolFlow, AFingerIsEnrolledStoredAndItsTokenSpent) {
  Start(0x4E36);
  const Bytes token = Authorise(0x1122334455667788ull);
  const fuse_finger::Master m = fuse_finger::MakeMaster(4511);
  Enrolment e = Enrol(m, 1);
  ExpectComplete(e);
  // The count is the number of touches taken so far.
  int32_t accepted = 0;
  for (const fp_enroll_data_t& d : e.steps) {
    accepted += d.result == 0 ? 1 : 0;
    EXPECT_EQ(d.cur_cnt, accepted);
  }
  EXPECT_EQ(e.end, 0);
  ASSERT_NE(e.fid32, 0u);
  EXPECT_TRUE(fp_test::Logged("fp_ta  engineer_enrol_mode:0"));

  // The new entry: its id, the token's user id, its template object.
  EXPECT_EQ(Count(), 1u);
  EXPECT_EQ(Fid(0), e.fid32);
  uint64_t sid = 0;
  ASSERT_EQ(fp_db_get_secure_user_id(ctx_->db, 1, 0, &sid), 0);
  EXPECT_EQ(sid, 0x1122334455667788ull);
  EXPECT_EQ(fp_tee_fs_exist(ObjectName(e.fid32).c_str()), 0);
  EXPECT_FALSE(TemplateAt(0).empty());
  // STORE_DB writes the group's database; a fresh load finds the finger.
  EXPECT_EQ(fp_tee_fs_exist("user_data_1"), FP_FS_NOT_EXIST);
  uint32_t stored = 0;
  ASSERT_EQ(Store(&stored), 0);
  EXPECT_GT(stored, 0u);
  EXPECT_EQ(fp_tee_fs_exist("user_data_1"), 0);
  ASSERT_EQ(Load(), 0);
  EXPECT_EQ(Count(), 1u);
  EXPECT_EQ(Fid(0), e.fid32);

  // The same token authorises no second enrolment: refused when handed in
  // again, and an enrolment run anyway ends without a fingerprint.
  Reply again = Send({TCI_FP_CMD_AUTHORIZE_ENROL, FP_HW_AUTH_TOKEN_SIZE}, token);
  EXPECT_EQ(again.result, -501);
  Enrolment second = Enrol(fuse_finger::MakeMaster(4512), 2);
  EXPECT_EQ(second.end, -501);
  EXPECT_EQ(second.fid32, 0u);
  EXPECT_TRUE(fp_test::Logged("fp_ta hw auth token validate failed."));
  EXPECT_EQ(Count(), 1u);

  // DEINIT gives back everything the enrolments took.
  EXPECT_EQ(Send({TCI_FP_CMD_DEINIT}).result, 0);
  EXPECT_EQ(tee_host::LiveAllocations(), live_);
}

TEST_F(EnrolFlow, FiveFingersFillTheGroupAndTheSameFingerIsFound) {
  Start(0x4E36);
  std::vector<uint32_t> fids;
  for (int f = 0; f < 5; ++f) {
    SCOPED_TRACE(f);
    Authorise(100);  // one user's fingers
    Enrolment e = Enrol(fuse_finger::MakeMaster(4520 + f), 10 + f);
    ExpectComplete(e);
    ASSERT_EQ(e.end, 0);
    EXPECT_NE(e.fid32, 0u);
    for (uint32_t other : fids) EXPECT_NE(e.fid32, other);
    fids.push_back(e.fid32);
    if (f == 0) {
      // The first finger again, at new placements: the duplicate check
      // finds it before the enrolment completes.
      Authorise(100);
      Enrolment dup = Enrol(fuse_finger::MakeMaster(4520), 50);
      ASSERT_EQ(dup.start, 0);
      ASSERT_FALSE(dup.steps.empty());
      EXPECT_EQ(dup.steps.back().result, 3);
      EXPECT_LT(dup.steps.back().progress, 100);
      EXPECT_TRUE(fp_test::Logged("fp_ta process_enroll_img: finger exist, enrol done data: 3"));
      EXPECT_NE(dup.end, 0) << "an unfinished enrolment adds nothing";
      EXPECT_EQ(dup.fid32, 0u);
      EXPECT_EQ(Count(), 1u);
    }
  }
  EXPECT_EQ(Count(), 5u);
  // A sixth finger.
  Authorise(100);
  tee_host::ClearTrace();
  Reply r = Send({TCI_FP_CMD_START_ENROLL});
  EXPECT_EQ(r.result, -505);
  EXPECT_EQ(r.Word(0), 0x80000009u);
  EXPECT_EQ(r.rsp_len, 4u);
  EXPECT_TRUE(fp_test::Logged(
      "fp_ta process_start_enroll: fingerprint count[5] is more than TEMPLATE_MAX_COUNT[5]"));
}

// Every chip the service drives enrols a finger.
TEST_F(EnrolFlow, EveryChipEnrolsAFinger) {
  for (const ChipCase& c : device_test::kChips) {
    SCOPED_TRACE(device_test::Name(c));
    Start(c.hw_id);
    Authorise(7);
    Enrolment e = Enrol(fuse_finger::MakeMaster(4530), 3);
    ExpectComplete(e);
    EXPECT_EQ(e.end, 0);
    EXPECT_NE(e.fid32, 0u);
    EXPECT_EQ(Count(), 1u);
    ASSERT_EQ(Send({TCI_FP_CMD_REMOVE, 0}).result, 0);
    EXPECT_EQ(Send({TCI_FP_CMD_DEINIT}).result, 0);
  }
}

// An entry whose template is empty (its object was not there at load)
// takes no candidate: the candidates after it still map to their own
// entries, so a match reports the finger that matched.
TEST_F(EnrolFlow, AnEmptyTemplateTakesNoCandidate) {
  Start(0x4E36);
  const fuse_finger::Master a = fuse_finger::MakeMaster(4550), b = fuse_finger::MakeMaster(4551);
  Authorise(1);
  ASSERT_EQ(Enrol(a, 20).end, 0);
  Authorise(1);
  Enrolment eb = Enrol(b, 21);
  ASSERT_EQ(eb.end, 0);
  DropTemplate(0);

  ASSERT_EQ(Send({TCI_FP_CMD_BEGIN_AUTHENTICATE, 0, 0x55, 0}).result, 0);
  const fp_candidate_list_t* list = fp_get_candidate_list();
  EXPECT_EQ(list->candidate_count, 1);
  EXPECT_EQ(list->remap[0], 1);
  EXPECT_EQ(list->remap[1], -1);
  int matches = 0;
  for (uint64_t seed = 0; seed < 8 && matches == 0; ++seed) {
    Touch(b, 9000 + seed);
    if (Capture().result != 0) continue;
    Reply r = Send({TCI_FP_CMD_AUTHENTICATE});
    ASSERT_EQ(r.result, 0);
    if (static_cast<int32_t>(r.Word(1)) != 1) continue;
    ++matches;
    EXPECT_EQ(r.Word(7), eb.fid32);
  }
  EXPECT_EQ(matches, 1) << "the second finger is recognised";
  Send({TCI_FP_CMD_END_AUTHENTICATE});
}

TEST_F(EnrolFlow, WithoutAGroupStartIsRefused) {
  Chip(0x4E36);
  ASSERT_EQ(Send({TCI_FP_CMD_INIT}).result, 0);
  tee_host::ClearTrace();
  EXPECT_EQ(Send({TCI_FP_CMD_START_ENROLL}).result, -501);
  EXPECT_TRUE(fp_test::Logged("fp_ta process_start_enroll: active_group_id hasn't been initilized"));
  // No session: nothing to add, no fingerprint.
  Reply e = Send({TCI_FP_CMD_ENROLL_IMG});
  EXPECT_EQ(e.result, -605);
  Reply end = Send({TCI_FP_CMD_END_ENROLL});
  EXPECT_NE(end.result, 0);
  EXPECT_EQ(end.Word(1), 0u);
}

// The engineer enrol mode is the engineering build's: in the shipped build
// an enrolment without a token ends without a fingerprint even with the
// mode's switch set.
TEST_F(EnrolFlow, TheShippedBuildNeedsATokenWhateverTheEngineerMode) {
  Start(0x4E36);
  fp_engineer_enrol_mode = 1;
  Enrolment e = Enrol(fuse_finger::MakeMaster(4540), 4);
  fp_engineer_enrol_mode = 0;
  ExpectComplete(e);
  EXPECT_NE(e.end, 0);
  EXPECT_EQ(e.fid32, 0u);
  EXPECT_TRUE(fp_test::Logged("fp_ta  engineer_enrol_mode:0"));
  EXPECT_EQ(Count(), 0u);
}

TEST_F(EnrolFlow, EveryCommandIsRefusedBeforeInit) {
  Chip(0x4E36);
  for (uint32_t id : {TCI_FP_CMD_CAPTURE_IMAGE, TCI_FP_CMD_START_ENROLL, TCI_FP_CMD_ENROLL_IMG,
                      TCI_FP_CMD_END_ENROLL}) {
    SCOPED_TRACE(id);
    Reply r = Send({id});
    EXPECT_EQ(r.result, -501);
    EXPECT_EQ(r.Word(0), 0x80000000u | id);
  }
  EXPECT_TRUE(chip_->Commands().empty()) << "nothing reaches the sensor";
}

}  // namespace
}  // namespace fp_enroll_test
