// The engineering build's own behaviour over a client session: the engineer
// enrol mode, the full log level, and the test tools' image commands, which
// still need the service initialised.
#include <gtest/gtest.h>

#include "tee/fingerprint/fp_ta_config.h"
#include "tee/fingerprint/fp_ta_init.h"
#include "tests/tee_service/fp_service_client.h"

namespace fp_service_test {
namespace {

class EngineeringService : public fp_cmd_test::DbClient {
 protected:
  void TearDown() override {
    fp_engineer_enrol_mode = 0;
    DbClient::TearDown();
  }
};

TEST_F(EngineeringService, EngineerEnrolModeAndFullLogLevel) {
  Reply r = Send({TCI_FP_CMD_SET_PROPERTY, 13, 1});
  EXPECT_EQ(r.result, 0);
  EXPECT_EQ(r.Word(1), 0u);
  EXPECT_EQ(fp_engineer_enrol_mode, 1u);
  EXPECT_EQ(Send({TCI_FP_CMD_SET_PROPERTY, 13, 0}).Word(1), 0u);
  EXPECT_EQ(fp_engineer_enrol_mode, 0u);
  EXPECT_EQ(Send({TCI_FP_CMD_SET_PROPERTY, 18, 3}).Word(1), 0u);
  EXPECT_EQ(fp_ta_config->log_level, 3u);
}

TEST_F(EngineeringService, ImageCommandsNeedTheService) {
  for (uint32_t id : {TCI_FP_CMD_INJECT, TCI_FP_CMD_RETRIVE_IMAGE, TCI_FP_CMD_STORE_SPLIT_BMP}) {
    SCOPED_TRACE(id);
    Reply r = Send({id, 1, 0});
    EXPECT_EQ(r.result, -501);
    EXPECT_EQ(r.Word(0), 0x80000000u | id);
  }
}

}  // namespace
}  // namespace fp_service_test
