// The mark object through the database commands, as the HAL drives them
// over a client session: TCI_FP_CMD_STORE_DB writes "fp_mark_cfg_0" and
// TCI_FP_CMD_LOAD_DB reads it back when the chip set enables mark removal.
#include <cstring>
#include <vector>

#include "tee/fingerprint/cac/mark.h"
#include "tee/fingerprint/fp_internal_api.h"
#include "tests/tee/fp_db_cmds_support.h"

namespace {

// Switches mark removal on before mark_init, then keeps a pointer to the live mark state, so tests
// can change the map directly and compare it with what the commands store or load.
class MarkCommands : public fp_cmd_test::DbClient {
 protected:
  void SetUp() override {
    DbClient::SetUp();
    fp_ta_config->mark_filter_enable = 1;
    ASSERT_EQ(mark_init(), 0);
    st_ = fp_get_mark_state();
  }
  void TearDown() override {
    mark_clean();
    DbClient::TearDown();
  }
  void FillMap(uint32_t count) {
    memcpy(st_->global_data, &count, 4);
    float* slope = reinterpret_cast<float*>(st_->global_data + MARK_DATA_SLOPE_OFFSET);
    // The slope rises a little with each pixel, so a shifted or partly loaded map cannot compare
    // equal.
    for (int i = 0; i < MARK_MAX_PIXELS; ++i) slope[i] = 0.8f + 0.00003f * static_cast<float>(i);
  }
  fp_cmd_test::Bytes Memory() const {
    return fp_cmd_test::Bytes(st_->global_data, st_->global_data + MARK_DATA_SIZE);
  }
  mark_state* st_ = nullptr;
};

TEST_F(MarkCommands, StoreAndLoadCarryTheMarkObject) {
  ASSERT_EQ(SetGroup(0), 0);
  ASSERT_EQ(Load(), 0);
  FillMap(6);
  ASSERT_EQ(Store(), 0);
  uint32_t size = 0;
  ASSERT_EQ(fp_tee_fs_get_filesize("fp_mark_cfg_0", &size), 0);
  // Eight header bytes plus 64 x 150 floats of four bytes: 8 + 38400.
  EXPECT_EQ(size, 38408u);
  // Taken after Store because the loaded object carries a check byte at offset 4, which FillMap
  // does not set.
  const fp_cmd_test::Bytes stored = Memory();
  memset(st_->global_data, 0, MARK_DATA_SIZE);
  // Another group reads the same object.
  ASSERT_EQ(SetGroup(7), 0);
  ASSERT_EQ(Load(), 0);
  EXPECT_EQ(Memory(), stored);
  EXPECT_STREQ(st_->path, "fp_mark_cfg_0");
  tee_host::Reboot();
  memset(st_->global_data, 0, MARK_DATA_SIZE);
  ASSERT_EQ(Load(), 0);
  EXPECT_EQ(Memory(), stored);
}

TEST_F(MarkCommands, ChipSetsWithoutMarkRemovalLeaveTheObjectAlone) {
  fp_ta_config->mark_filter_enable = 0;
  ASSERT_EQ(SetGroup(0), 0);
  ASSERT_EQ(Load(), 0);
  FillMap(3);
  ASSERT_EQ(Store(), 0);
  EXPECT_EQ(fp_tee_fs_exist("fp_mark_cfg_0"), FP_FS_NOT_EXIST);
  // Loading a missing object would zero the map, so an unchanged map proves that Load skipped it.
  const fp_cmd_test::Bytes kept = Memory();
  ASSERT_EQ(Load(), 0);
  EXPECT_EQ(Memory(), kept) << "no load either";
}

}  // namespace
