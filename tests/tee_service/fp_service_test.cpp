// The shipped TA's initialisation, property, version and diagnostic commands
// as the HAL sends them over a client session.
#include <gtest/gtest.h>

#include "tee/fingerprint/fp_ta_config.h"
#include "tee/fingerprint/fp_ta_init.h"
#include "tests/tee_service/fp_service_client.h"

namespace fp_service_test {
namespace {

// Sends command words to the TA through a client session and checks the reply's result, words and
// length, then reads the TA's own globals and heap count for effects the reply does not show. That
// works because the tests share fp_ta_config and the other TA state directly. Only the allocation
// test sends INIT, so the others pin down what the service answers while uninitialised. A handler
// that answers sets bit 31 of the command id in word 0; an untouched id there means that nothing
// was written.
class Service : public fp_cmd_test::DbClient {};

TEST_F(Service, CommandsNeedingTheServiceAreRefusedBeforeInit) {
  for (const auto& words : CommandsNeedingInit()) {
    SCOPED_TRACE(words[0]);
    Reply r = Send(words);
    EXPECT_EQ(r.result, -501);
    EXPECT_EQ(r.Word(0), 0x80000000u | words[0]);
  }
  // SET_PROPERTY itself succeeds here; the refusal of the single property travels in word 1, so
  // checking only the result would miss it.
  for (uint32_t tag : PropertiesNeedingInit()) {
    SCOPED_TRACE(tag);
    Reply r = Send({TCI_FP_CMD_SET_PROPERTY, tag, 0});
    EXPECT_EQ(r.result, 0);
    EXPECT_EQ(static_cast<int32_t>(r.Word(1)), -501);
  }
  EXPECT_TRUE(fp_test::Logged("fp_ta process_read_reg, TA not initialised"));
}

TEST_F(Service, InitAndDeinitLeaveNothingAllocated) {
  // DEINIT without INIT, INIT twice, INIT after DEINIT: whether the sensor
  // and matcher come up or not, DEINIT gives back everything and the
  // service refuses sensor commands again.
  Reply d = Send({TCI_FP_CMD_DEINIT});
  EXPECT_EQ(d.result, 0);
  EXPECT_EQ(d.Word(0), 0x80000001u);
  EXPECT_EQ(d.rsp_len, 4u);
  // The baseline is taken after the DEINIT that had no INIT, so anything the session itself holds
  // is already counted.
  const uint32_t live = tee_host::LiveAllocations();
  for (int round = 0; round < 2; ++round) {
    Reply i = Send({TCI_FP_CMD_INIT});
    EXPECT_EQ(i.Word(0), 0x80000000u);
    EXPECT_EQ(i.rsp_len, 4u);
    // INIT may fail here, so its result is not asserted; only a failed one must already be back at
    // the baseline before DEINIT runs.
    if (i.result != 0) {
      EXPECT_EQ(tee_host::LiveAllocations(), live) << "a failed INIT keeps nothing";
      EXPECT_EQ(fp_ta_initialised(), 0);
    }
    // After a successful INIT this is a repeated one, after a failed INIT a retry; its result is
    // left open, and the single DEINIT below must release whatever both left.
    Send({TCI_FP_CMD_INIT});
    EXPECT_EQ(Send({TCI_FP_CMD_DEINIT}).result, 0);
    EXPECT_EQ(tee_host::LiveAllocations(), live);
    EXPECT_EQ(Send({TCI_FP_CMD_WAKEUP}).result, -501);
  }
}

TEST_F(Service, VersionTexts) {
  Reply r = Send({TCI_FP_CMD_GET_VERSION});
  EXPECT_EQ(r.result, 0);
  EXPECT_EQ(r.Word(0), 0x80000017u);
  // 4 bytes of response id plus two text fields of 32 bytes: 4 + 32 + 32 = 68.
  EXPECT_EQ(r.rsp_len, 68u);
  EXPECT_EQ(Text(r, 4, 32), "fpCoreTA 4.7.3");
  EXPECT_EQ(Text(r, 36, 32), "fpsensor driver 2.1.0");
  // Each field zero-filled behind its text.
  for (size_t i = 4 + 14; i < 36; ++i) EXPECT_EQ(r.payload[i], 0) << i;
  // The driver text has 21 characters, so its padding runs from byte 57 to byte 67.
  for (size_t i = 36 + 21; i < 68; ++i) EXPECT_EQ(r.payload[i], 0) << i;
}

TEST_F(Service, FixedAnswers) {
  Reply a = Send({TCI_FP_CMD_GET_AUTHENTICATOR_VERSION});
  EXPECT_EQ(a.result, 0);
  EXPECT_EQ(a.Word(0), 0x8000001Cu);
  EXPECT_EQ(a.Word(1), 0x4C21u);
  EXPECT_EQ(a.rsp_len, 8u);

  // The token key is not taken from the normal world: nothing is written.
  Reply k = Send({TCI_FP_CMD_SET_AUTH_TOKEN_KEY, 0x11111111, 0x22222222});
  EXPECT_EQ(k.result, 0);
  EXPECT_EQ(k.Word(0), static_cast<uint32_t>(TCI_FP_CMD_SET_AUTH_TOKEN_KEY));
  EXPECT_EQ(k.Word(1), 0x11111111u);
  EXPECT_EQ(k.rsp_len, 8u);

  for (uint32_t id : {TCI_FP_CMD_RESERVED_19, TCI_FP_CMD_RESERVED_20}) {
    SCOPED_TRACE(id);
    Reply r = Send({id, 7});
    EXPECT_EQ(r.result, 0);
    EXPECT_EQ(r.Word(0), id) << "nothing written";
    EXPECT_EQ(r.rsp_len, 9u) << "the client's sequence number stays";
    EXPECT_TRUE(fp_test::Logged("fp_ta process_cmd_reserved invoked, cmd id: " +
                                std::to_string(id) + ", it's empty reserved."));
  }
  // Unlike the reserved ids above, these fail with -22 and do write a response id.
  for (uint32_t id : {TCI_FP_GET_IC_PARA, TCI_FP_CMD_SPLIT_HUGE_BUFFER_2_TA,
                      TCI_FP_CMD_INDICATE_HUGE_BUFFER_2_CA}) {
    SCOPED_TRACE(id);
    Reply r = Send({id});
    EXPECT_EQ(r.result, -22);
    EXPECT_EQ(r.Word(0), 0x80000000u | id);
    EXPECT_EQ(r.rsp_len, 4u);
  }
  EXPECT_TRUE(fp_test::Logged("fp_ta process_unsupport_cmd invoked."));
}

TEST_F(Service, ServiceProperties) {
  // Two different thresholds, so that the tag 19 answers 45 and 30 show which one was read.
  fp_ta_config->enrollment_area_threshold = 45;
  fp_ta_config->enrollment_quality_threshold = 30;
  fp_ta_config_backup();
  struct Case {
    uint32_t tag, value;
    int32_t result;
  };
  // Word 1 carries either a status or, for tag 19, the value read, hence the signed comparison. In
  // 0x0705 the low byte 5 is the quality and the next byte 7 the area.
  const Case cases[] = {
      {14, 2, 0},      // CAC mode
      {15, 0x0705, 0}, // quality 5, area 7
      {19, 1, 45},     // enrolment area threshold
      {19, 2, 30},     // enrolment quality threshold
      {19, 3, -22},
      {13, 1, -22},    // engineer enrol mode: engineering build only
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tag);
    Reply r = Send({TCI_FP_CMD_SET_PROPERTY, c.tag, c.value});
    EXPECT_EQ(r.result, 0);
    EXPECT_EQ(r.Word(0), 0x80000012u);
    EXPECT_EQ(static_cast<int32_t>(r.Word(1)), c.result);
    EXPECT_EQ(r.rsp_len, 8u);
  }
  EXPECT_EQ(fp_ta_config->cac_mode, 2u);
  EXPECT_EQ(fp_ta_config->capture_quality_threshold, 5u);
  EXPECT_EQ(fp_ta_config->capture_area_threshold, 7u);
  EXPECT_EQ(fp_engineer_enrol_mode, 0u);
}

TEST_F(Service, LogLevelStopsAtInfoInTheShippedBuild) {
  for (uint32_t value : {1u, 0x103u, 3u, 0xFFu, 0u, 2u}) {
    SCOPED_TRACE(value);
    EXPECT_EQ(Send({TCI_FP_CMD_SET_PROPERTY, 18, value}).Word(1), 0u);
    // Only the low byte counts, and it is capped at 2 without an error: 0x103 gives 3 and is
    // stored as 2, while 0 stays 0.
    const uint32_t low = value & 0xFF;
    EXPECT_EQ(fp_ta_config->log_level, low > 2 ? 2u : low);
  }
}

TEST_F(Service, TaConfigTakesOnlyValuesInRange) {
  // Start values that differ from those sent, so an ignored item is visible: samples stay 12
  // although 20 is sent.
  fp_ta_config->enr_samples = 12;
  fp_ta_config->enroll_challenge_expire_time = 600000;
  fp_ta_config->verify_water_fp_enable = 0;
  // Word 4 other than 3: only the three switches.
  Reply r = Send({TCI_FP_CMD_TA_CONFIG, 1, 1, 2, 2, 20, 1, 5000});
  EXPECT_EQ(r.result, 0);
  EXPECT_EQ(r.Word(0), 0x80000027u);
  EXPECT_EQ(r.rsp_len, 4u);
  EXPECT_EQ(fp_ta_config->enrol_same_finger_detect, 1u);
  EXPECT_EQ(fp_ta_config->enrol_same_area_detect, 1u);
  EXPECT_EQ(fp_ta_config->gesture_enable_direction, 2u);
  EXPECT_EQ(fp_ta_config->enr_samples, 12u);
  EXPECT_EQ(fp_ta_config->verify_water_fp_enable, 0u);
  EXPECT_TRUE(fp_test::Logged("following_item_valid:2, no ini file"));

  struct Case {
    uint32_t samples, expire;
    uint32_t want_samples, want_expire;
  };
  // The rows depend on their order, since the configuration carries over: the ignored rows expect
  // the 32 and 600000 stored by the second row. The last row shows that valid values are still
  // taken after refusals.
  const Case cases[] = {
      {1, 1, 1, 1},
      {32, 600000, 32, 600000},
      {0, 0, 32, 600000},         // 0: ignored
      {33, 600001, 32, 600000},   // above the limits: ignored
      {0xFFFFFFFF, 0xFFFFFFFF, 32, 600000},
      {20, 5000, 20, 5000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.samples);
    EXPECT_EQ(Send({TCI_FP_CMD_TA_CONFIG, 0, 0, 0, 3, c.samples, 1, c.expire}).result, 0);
    EXPECT_EQ(fp_ta_config->enr_samples, c.want_samples);
    EXPECT_EQ(fp_ta_config->enroll_challenge_expire_time, c.want_expire);
    // The water switch is applied even when both numbers beside it are ignored.
    EXPECT_EQ(fp_ta_config->verify_water_fp_enable, 1u);
  }
  EXPECT_TRUE(fp_test::Logged("fp_ta enr_samples 33 out of range 1 to 32, ignored"));
  EXPECT_TRUE(
      fp_test::Logged("fp_ta enroll_challenge_expire_time 0 out of range 1 to 600000, ignored"));
}

TEST_F(Service, TestToolImageCommandsAreRefused) {
  // A collected block for INJECT stays where it is.
  Bytes block(100, 0x5A);
  // The block is accepted without INIT, which gives INJECT something it could consume.
  ASSERT_EQ(Send({TCI_FP_CMD_SEND_BLOCK_TO_TA, 2, 100, 100}, block).result, 0);
  for (uint32_t id : {TCI_FP_CMD_INJECT, TCI_FP_CMD_RETRIVE_IMAGE, TCI_FP_CMD_STORE_SPLIT_BMP}) {
    SCOPED_TRACE(id);
    Reply r = Send({id, 1, 100});
    EXPECT_EQ(r.result, -22);
    EXPECT_EQ(r.Word(0), 0x80000000u | id);
    EXPECT_EQ(static_cast<int32_t>(r.Word(1)), -22);
    EXPECT_EQ(r.rsp_len, 8u);
  }
  uint8_t* got = nullptr;
  uint32_t size = 0, type = 0;
  // Taking the block succeeds only if none of the three refused commands used it up; the test then
  // frees the buffer itself.
  ASSERT_EQ(fp_ta_take_collected_block(&got, &size, &type), 0);
  EXPECT_EQ(Bytes(got, got + size), block);
  fp_tee_free(got);
}

}  // namespace
}  // namespace fp_service_test
