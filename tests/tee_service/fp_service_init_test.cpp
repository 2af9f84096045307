// TCI_FP_CMD_INIT and TCI_FP_CMD_DEINIT over a client session with a chip
// model on the sensor bus: what each chip brings up, what a chip the
// service cannot drive leaves behind, and that DEINIT gives everything back.
#include <gtest/gtest.h>

#include "tee/fingerprint/fp_ta_cmd.h"
#include "tee/fingerprint/fp_ta_config.h"
#include "tee/fingerprint/fp_ta_context.h"
#include "tee/fingerprint/fp_ta_init.h"
#include "tests/tee_service/fp_service_chip.h"

namespace fp_service_test {
namespace {

// The chips the service drives, with the image the sensor delivers.
struct ChipCase {
  uint16_t hw_id;
  int width, height;
  uint32_t ext_width, ext_height;  // 0: no extended image
};
const ChipCase kChips[] = {
    {0x4E36, 64, 80, 0, 0},  {0x4C21, 88, 112, 0, 0}, {0x4D12, 56, 64, 0, 0},
    {0x4E58, 64, 80, 0, 0},  {0x4E14, 36, 160, 46, 160},
};

TEST_F(ServiceOnChip, EachChipInitialisesAndDeinitGivesEverythingBack) {
  for (const ChipCase& c : kChips) {
    SCOPED_TRACE(c.hw_id);
    Chip(c.hw_id);
    const uint32_t live = tee_host::LiveAllocations();
    for (int round = 0; round < 2; ++round) {
      Reply i = Send({TCI_FP_CMD_INIT});
      ASSERT_EQ(i.result, 0);
      EXPECT_EQ(i.Word(0), 0x80000000u);
      EXPECT_EQ(i.rsp_len, 4u);
      EXPECT_TRUE(fp_test::Logged("fp_ta FP_ALGO_VER         : K47C"));
      // An empty database, no group yet.
      EXPECT_EQ(Send({TCI_FP_CMD_GET_TEMPLATE_COUNT}).Word(1), 0u);
      EXPECT_EQ(fp_get_db_context()->active_group_id, 0xFFFFFFFFu);

      Reply t = Send({TCI_FP_CMD_GET_TEE_INFO});
      EXPECT_EQ(t.result, 0);
      EXPECT_EQ(t.Word(0), 0x8000001Eu);
      EXPECT_EQ(t.rsp_len, 240u);
      EXPECT_EQ(t.Word(2), c.hw_id);
      EXPECT_EQ(t.Word(4), 1u);
      EXPECT_EQ(t.Word(5), 1u);
      EXPECT_EQ(t.Word(6), 1u);
      EXPECT_EQ(Text(t, 92, 64), "K47C");
      EXPECT_EQ(Text(t, 156, 64), "fpCoreTA-4.7.3-k47c");
      EXPECT_EQ(t.Word(58), fp_ta_config->enr_samples & 0xFF);
      EXPECT_EQ(t.Word(59), 1u);

      Reply d = Send({TCI_FP_CMD_GET_IMGAGE_DIMENTION});
      EXPECT_EQ(d.result, 0);
      EXPECT_EQ(d.Word(0), 0x80000015u);
      EXPECT_EQ(d.rsp_len, 16u);
      EXPECT_EQ(static_cast<int32_t>(d.Word(1)), c.width);
      EXPECT_EQ(static_cast<int32_t>(d.Word(2)), c.height);

      // The extended image only where the chip's matcher works on one.
      EXPECT_EQ(fp_get_ext_sensor_info() != nullptr, c.ext_width != 0);
      if (c.ext_width != 0) {
        EXPECT_EQ(fp_ta_config->ext_image_width, c.ext_width);
        EXPECT_EQ(fp_ta_config->ext_image_height, c.ext_height);
      }

      Reply x = Send({TCI_FP_CMD_DEINIT});
      EXPECT_EQ(x.result, 0);
      EXPECT_EQ(tee_host::LiveAllocations(), live) << "DEINIT keeps nothing";
      EXPECT_EQ(fp_get_sensor_info(), nullptr);
      EXPECT_EQ(fp_get_ext_sensor_info(), nullptr);
      EXPECT_EQ(Send({TCI_FP_CMD_GET_TEE_INFO}).result, -501);
    }
  }
}

TEST_F(ServiceOnChip, ChipsThatCannotInitialiseLeaveNothing) {
  struct Case {
    uint16_t hw_id;
    int32_t result;
  };
  // 0x4D31: the configuration refuses it for this matcher; 0x4C2C: the
  // sensor device does not know it.
  const Case cases[] = {{0x4D31, -601}, {0x4C2C, -510}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.hw_id);
    Chip(c.hw_id);
    const uint32_t live = tee_host::LiveAllocations();
    Reply i = Send({TCI_FP_CMD_INIT});
    EXPECT_EQ(i.result, c.result);
    EXPECT_EQ(i.Word(0), 0x80000000u);
    EXPECT_EQ(tee_host::LiveAllocations(), live);
    EXPECT_EQ(fp_get_sensor_info(), nullptr);
    EXPECT_EQ(Send({TCI_FP_CMD_WAKEUP}).result, -501);
  }
}

TEST_F(ServiceOnChip, RegisterReadsAndDiagnostics) {
  Chip(0x4E36);
  ASSERT_EQ(Send({TCI_FP_CMD_INIT}).result, 0);
  // The hardware id register, its first bytes as a little-endian word.
  Reply r = Send({TCI_FP_CMD_READ_REG, 0x00});
  EXPECT_EQ(r.result, 0);
  EXPECT_EQ(r.Word(0), 0x8000001Du);
  EXPECT_EQ(r.rsp_len, 8u);
  EXPECT_EQ(r.Word(1), 0x4E36u);
  // Addresses outside the register map are refused, nothing is sent.
  for (uint32_t reg : {0x01u, 0x10000u, 0xFFFFFFFFu}) {
    SCOPED_TRACE(reg);
    chip_->ClearRecords();
    Reply bad = Send({TCI_FP_CMD_READ_REG, reg});
    EXPECT_EQ(bad.result, -1);
    EXPECT_EQ(bad.Word(1), 0u);
    EXPECT_TRUE(chip_->Commands().empty());
  }
  Reply q = Send({TCI_FP_CMD_GET_IMAGE_QUALITY});
  EXPECT_EQ(q.result, 0);
  EXPECT_EQ(q.Word(0), 0x80000010u);
  EXPECT_EQ(q.rsp_len, 16u);
  // The movement estimate's own result goes to word 1; the command succeeds.
  Reply g = Send({TCI_FP_CMD_GET_REL_COORDS, 1});
  EXPECT_EQ(g.result, 0);
  EXPECT_EQ(g.Word(0), 0x8000000Fu);
  EXPECT_EQ(g.rsp_len, 16u);
  // The finger-detect debug read: its output behind its length.
  Reply f = Send({TCI_FP_CMD_DEBUG_FINGER_DETECT, 3, 0x00080402});
  EXPECT_EQ(f.result, 0);
  EXPECT_EQ(f.Word(0), 0x80000029u);
  EXPECT_EQ(f.rsp_len, f.Word(1) + 8);
  EXPECT_GT(f.Word(1), 0u);
  // An input longer than the message is refused.
  EXPECT_EQ(Send({TCI_FP_CMD_DEBUG_FINGER_DETECT, 4073}).result, -501);
  // The finger status read: the detect values behind their length.
  Reply s = Send({TCI_FP_CMD_DBG_FINGER_STATUS_VERFICAE});
  EXPECT_EQ(s.result, 0);
  EXPECT_EQ(s.Word(0), 0x8000002Bu);
  EXPECT_GT(s.Word(1), 0u);
  EXPECT_EQ(s.rsp_len, s.Word(1) + 8);
  // The board test passes a panel with two dead pixels and fails one with
  // a dead block.
  chip_->SetStuckPixel(10, 10, 0xFF);
  chip_->SetStuckPixel(20, 30, 0x00);
  Reply b = Send({TCI_FP_CMD_CHECKBOARD_TEST});
  EXPECT_EQ(b.result, 0);
  EXPECT_EQ(b.Word(0), 0x80000016u);
  EXPECT_EQ(b.rsp_len, 4u);
  for (int i = 0; i < 400; ++i) chip_->SetStuckPixel(i / 20, i % 20, 0xFF);
  EXPECT_EQ(Send({TCI_FP_CMD_CHECKBOARD_TEST}).result, -510);
  chip_->ClearStuckPixels();
  // Sleep and wake.
  EXPECT_EQ(Send({TCI_FP_CMD_DEEP_SLEEP}).result, 0);
  Reply w = Send({TCI_FP_CMD_WAKEUP});
  EXPECT_EQ(w.result, 0);
  EXPECT_EQ(w.Word(0), 0x8000001Au);
}

TEST_F(ServiceOnChip, EnrolChallengeTokenAndFingerWait) {
  Chip(0x4E36);
  ASSERT_EQ(Send({TCI_FP_CMD_INIT}).result, 0);
  Reply a = Send({TCI_FP_CMD_PRE_ENROLL});
  EXPECT_EQ(a.result, 0);
  EXPECT_EQ(a.Word(0), 0x80000003u);
  EXPECT_EQ(a.rsp_len, 16u);
  const uint64_t first = a.Word(2) | static_cast<uint64_t>(a.Word(3)) << 32;
  EXPECT_NE(first, 0u);
  Reply b = Send({TCI_FP_CMD_PRE_ENROLL});
  EXPECT_NE(b.Word(2) | static_cast<uint64_t>(b.Word(3)) << 32, first) << "a new challenge";

  // A token longer than 256 bytes: refused, the response untouched.
  Reply big = Send({TCI_FP_CMD_AUTHORIZE_ENROL, 257});
  EXPECT_EQ(big.result, -505);
  EXPECT_EQ(big.Word(0), static_cast<uint32_t>(TCI_FP_CMD_AUTHORIZE_ENROL));
  EXPECT_EQ(big.rsp_len, 9u);
  EXPECT_TRUE(fp_test::Logged("fp_ta process_authorize_enrol, HAT size is 257, max 256, oversize!"));
  // A 69-byte token that no gatekeeper made fails its check.
  Reply bad = Send({TCI_FP_CMD_AUTHORIZE_ENROL, 69}, Bytes(69, 0x11));
  EXPECT_EQ(bad.result, -501);
  EXPECT_EQ(bad.Word(0), 0x80000018u);
  EXPECT_EQ(bad.rsp_len, 4u);
  EXPECT_TRUE(fp_test::Logged("fp_ta Authorize Enrol failed:-501"));

  Reply w = Send({TCI_FP_CMD_WAIT_FOR_FINGER, 1});
  EXPECT_EQ(w.result, 0);
  EXPECT_EQ(w.Word(0), 0x80000006u);
  EXPECT_EQ(w.rsp_len, 4u);
  // No finger on the chip: no zone covered.
  Reply p = Send({TCI_FP_CMD_CHECK_FINGER_PRESENT});
  EXPECT_EQ(p.result, 0);
  EXPECT_EQ(p.Word(0), 0x80000007u);
  EXPECT_EQ(p.rsp_len, 8u);
  EXPECT_EQ(p.Word(1) & 0xFFFF, 0u);
}

TEST_F(ServiceOnChip, EndOfAnIdentificationAndTheLastIdentifiedId) {
  Chip(0x4E36);
  ASSERT_EQ(Send({TCI_FP_CMD_INIT}).result, 0);
  // No identification open.
  Reply e = Send({TCI_FP_CMD_END_AUTHENTICATE});
  EXPECT_EQ(e.result, -505);
  EXPECT_EQ(e.Word(0), 0x8000000Du);
  EXPECT_EQ(e.rsp_len, 4u);
  EXPECT_TRUE(fp_test::Logged("fp_ta process_end_authenticate, fp_ta_state confused = 0!"));
  // An open one (as BEGIN_AUTHENTICATE leaves it) closes.
  fp_ta_state = FP_TA_STATE_AUTHENTICATING;
  EXPECT_EQ(Send({TCI_FP_CMD_END_AUTHENTICATE}).result, 0);
  EXPECT_EQ(fp_ta_state, FP_TA_STATE_IDLE);

  // Nothing identified in this TA yet.
  Reply l = Send({TCI_FP_CMD_GET_LAST_IDENTIFY_ID});
  EXPECT_EQ(l.result, 0);
  EXPECT_EQ(l.Word(0), 0x8000001Bu);
  EXPECT_EQ(l.Word(1), 0u);
  EXPECT_EQ(l.rsp_len, 8u);
}

}  // namespace
}  // namespace fp_service_test
