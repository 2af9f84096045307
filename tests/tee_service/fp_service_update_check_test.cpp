// UPDATE_TEMPLATE with the fixed-texture check on, over a client session on
// the chip model with the matcher core's scripted stand-in: a sub-template
// reaches the update three matches after its own, so the entry rewritten is
// the one of the finger it came from, not the one of the latest match.
#include <gtest/gtest.h>

#include "fixtures/finger/finger.h"
#include "tee/fingerprint/algo/fp_algomodule.h"
#include "tee/fingerprint/fp_internal_api.h"
#include "tee/fingerprint/fp_ta_cmd.h"
#include "tee/fingerprint/fp_ta_config.h"
#include "tee/fingerprint/testing/fp_matcher_double.h"
#include "tests/tee_service/fp_service_auth_client.h"

namespace fp_service_test {
namespace {

class UpdateWithCheck : public AuthClient {
 protected:
  // Group 1 with fingers A and B (scripted templates 10 and 11); the
  // shipped parameter sets leave the check off, so the matcher adapter is
  // started again with it on (a queue of 3, as the parameter sets give).
  void Start() {
    Chip(0x4E36);
    ASSERT_EQ(Send({TCI_FP_CMD_INIT}).result, 0);
    ASSERT_EQ(SetGroup(1), 0);
    ASSERT_EQ(Load(), 0);
    for (uint32_t i = 0; i < 2; ++i) {
      Bytes t(64, 0);
      const uint32_t magic = 0x54504C31, serial = 10 + i;
      memcpy(t.data(), &magic, 4);
      memcpy(t.data() + 4, &serial, 4);
      ASSERT_EQ(AddFinger(t, 100u * (i + 1)), i);
      original_[i] = t;
    }
    fp_ta_config->anti_tape_crack_enable = 1;
    fp_ta_config->anti_tape_crack_threshold = 50;
    fp_ta_config->anti_tape_crack_queue_len = 3;
    ASSERT_EQ(fp_initAlgAndPPLib(), 0);
    script_ = fp_matcher_double_script();
    script_->update_updated = 1;
  }
  // The entry whose template is `bytes` (-1: none).
  int EntryWith(const Bytes& bytes) {
    for (uint32_t i = 0; i < 2; ++i) {
      if (TemplateAt(i) == bytes) return static_cast<int>(i);
    }
    return -1;
  }
  fp_matcher_script_t* script_ = nullptr;
  Bytes original_[2];
};

TEST_F(UpdateWithCheck, TheUpdateRewritesThePoppedFingersEntry) {
  Start();
  ASSERT_EQ(Begin(0x55).result, 0);
  const fuse_finger::Master m = fuse_finger::MakeMaster(4801);
  fuse_finger::ImpressionOptions o;
  o.max_shift = 8.0;
  // Candidates 0 (A) and 1 (B) match in the order A B B A A; only the last
  // update finds B's material twice in the FIFO (popped at the fourth and
  // fifth match), while A matched last.
  const int order[] = {0, 1, 1, 0, 0};
  Reply last;
  for (int k = 0; k < 5; ++k) {
    SCOPED_TRACE(k);
    // A new placement for each capture: three alike would read as a tape.
    chip_->PutFinger(fuse_finger::MakeImpression(m, 10 + k, o).field);
    ASSERT_EQ(Send({TCI_FP_CMD_CAPTURE_IMAGE}).result, 0);
    script_->identify_index = order[k];
    script_->identify_score = 900;
    ASSERT_EQ(Authenticate().Result(), 1);
    last = Update();
    ASSERT_EQ(last.result, 0);
    EXPECT_EQ(last.Word(1), k == 4 ? 1u : 0u);
  }
  // A's template is as enrolled; B's entry holds the new template, in its
  // template object too.
  EXPECT_GE(EntryWith(original_[0]), 0);
  EXPECT_LT(EntryWith(original_[1]), 0);
  const int b = EntryWith(original_[0]) == 0 ? 1 : 0;
  const Bytes after = TemplateAt(static_cast<uint32_t>(b));
  ASSERT_FALSE(after.empty());
  fp_fingerprint_t* entry = Entry(static_cast<uint32_t>(b));
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(static_cast<uint64_t>(entry->secure_user_id), 200u);
  // The object holds the new template and its binding.
  Bytes object(after.size() + FP_DB_BINDING_SIZE + 8, 0);
  EXPECT_EQ(fp_tee_fs_read(entry->file_name, object.data(), static_cast<uint32_t>(object.size())),
            static_cast<int32_t>(after.size() + FP_DB_BINDING_SIZE));
  object.resize(after.size());
  EXPECT_EQ(object, after);
  EXPECT_EQ(script_->contract_violations, 0u);
}

}  // namespace
}  // namespace fp_service_test
