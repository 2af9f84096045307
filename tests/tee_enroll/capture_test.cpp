// TCI_FP_CMD_CAPTURE_IMAGE through a client session on the chip model: the
// capture status a touch gets, what the capture leaves for the
// identification (the state, the capture mark, the capture time), and the
// match of an earlier identification that it clears.
#include <gtest/gtest.h>

#include <cstring>

#include "tee/fingerprint/fp_ta_cmd.h"
#include "tee/fingerprint/fp_ta_config.h"
#include "tee/fingerprint/fp_ta_context.h"
#include "tests/tee_enroll/enroll_client.h"

namespace fp_enroll_test {
namespace {

class CaptureImage : public EnrolClient {};

TEST_F(CaptureImage, AFingerGivesAGoodImageAndTheMarkForTheIdentification) {
  Start(0x4E36);
  const fuse_finger::Master m = fuse_finger::MakeMaster(4501);
  // The calibration settles over the first captures.
  Touch(m, 1);
  Capture();
  Touch(m, 2);
  fp_update_index = 2;
  fp_last_matched_fid = 0x12345678u;
  fp_ta_state = FP_TA_STATE_AUTHENTICATING;
  tee_host::ClearTrace();
  Reply r = Capture();
  EXPECT_EQ(r.result, 0);
  EXPECT_EQ(r.Word(0), 0x80000008u);
  EXPECT_EQ(r.rsp_len, 4u);
  EXPECT_TRUE(fp_test::Logged("fp_ta captureResult:0"));
  EXPECT_TRUE(fp_test::Logged("fp_ta identify capture done."));
  EXPECT_EQ(fp_ta_state, FP_TA_STATE_IMAGE_READY);
  EXPECT_EQ(fp_capture_since_identify(), 1);
  EXPECT_NE(fp_get_db_context()->capture_time_ms, FP_TIME_NONE);
  // The last identification's match is gone: nothing updates from it.
  EXPECT_EQ(fp_update_index, -1);
  EXPECT_EQ(fp_last_matched_fid, 0xFFFFFFFFu);
  // The raw image keeps the capture before preprocessing.
  const fp_sensor_info_t* info = fp_get_sensor_info();
  EXPECT_EQ(info->capture_raw_image.frame_count, info->capture_img.frame_count);
  fp_ta_state = FP_TA_STATE_IDLE;
}

TEST_F(CaptureImage, NoFingerFailsAndLeavesNoMark) {
  Start(0x4E36);
  fp_set_capture_since_identify(1);
  fp_ta_state = FP_TA_STATE_AUTHENTICATING;
  const uint64_t before = fp_get_db_context()->capture_time_ms;
  Reply r = Capture();
  EXPECT_EQ(r.result, 1);
  EXPECT_EQ(r.Word(0), 0x80000008u);
  EXPECT_TRUE(fp_test::Logged("fp_ta captureSingleImage error :"));
  EXPECT_EQ(fp_capture_since_identify(), 0) << "no image for the identification";
  EXPECT_EQ(fp_ta_state, FP_TA_STATE_AUTHENTICATING);
  EXPECT_EQ(fp_get_db_context()->capture_time_ms, before);
  fp_ta_state = FP_TA_STATE_IDLE;
}

TEST_F(CaptureImage, ThresholdsGradeQualityBeforeCoverage) {
  Start(0x4E36);
  const fuse_finger::Master m = fuse_finger::MakeMaster(4502);
  Touch(m, 1);
  Capture();
  struct Case {
    uint32_t quality_thr, area_thr;
    int32_t status;
    const char* line;
  };
  // Thresholds above anything an image reaches, one or both.
  const Case cases[] = {
      {1000, 1000, 8, "fp_ta image quality is too low, quality:"},
      {1000, 0, 8, "fp_ta image quality is too low, quality:"},
      {0, 1000, 9, "fp_ta image coverage is too low, quality:"},
      {0, 0, 0, "fp_ta captureResult:0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    fp_ta_config->capture_quality_threshold = c.quality_thr;
    fp_ta_config->capture_area_threshold = c.area_thr;
    fp_ta_state = FP_TA_STATE_AUTHENTICATING;
    tee_host::ClearTrace();
    Touch(m, 2);
    Reply r = Capture();
    EXPECT_EQ(r.result, c.status);
    EXPECT_TRUE(fp_test::Logged(c.line));
    // A graded image, whatever its grade, is the identification's.
    EXPECT_EQ(fp_ta_state, FP_TA_STATE_IMAGE_READY);
    EXPECT_EQ(fp_capture_since_identify(), 1);
  }
  fp_ta_state = FP_TA_STATE_IDLE;
}

// A touch with no ridges on it, a flat object or a noise-like one, is graded
// low (8 or 9) on every chip: coverage is graded on the capture as read,
// where such a touch has no ridge flow. A finger is graded good, and
// ENROLL_IMG after a blank touch leaves the enrolment where it was.
TEST_F(CaptureImage, ABlankTouchIsGradedLowAndNotEnrolled) {
  for (uint16_t hw_id : {0x4E36, 0x4C21, 0x4D12, 0x4E58, 0x4E14}) {
    SCOPED_TRACE(hw_id);
    Start(hw_id);
    const fuse_finger::Master m = fuse_finger::MakeMaster(4504);
    Touch(m, 1);
    Capture();  // the calibration settles on the first touch
    ASSERT_EQ(Send({TCI_FP_CMD_START_ENROLL}).result, 0);
    auto enrol = [this]() {
      Reply r = Send({TCI_FP_CMD_ENROLL_IMG});
      EXPECT_EQ(r.result, 0);
      fp_enroll_data_t d;
      memcpy(&d, r.payload.data() + 8, sizeof d);
      return d;
    };
    Touch(m, 2);
    ASSERT_EQ(Capture().result, 0);
    const fp_enroll_data_t first = enrol();
    ASSERT_EQ(first.result, 0);
    ASSERT_EQ(first.cur_cnt, 1);
    for (uint64_t seed = 1; seed <= 3; ++seed) {
      for (fuse_finger::NonFinger kind :
           {fuse_finger::NonFinger::kFlatObject, fuse_finger::NonFinger::kNoiseTouch}) {
        SCOPED_TRACE(static_cast<int>(kind) * 10 + static_cast<int>(seed));
        chip_->Lift();
        TouchWith(kind, seed);
        const int32_t status = Capture().result;
        EXPECT_TRUE(status == 8 || status == 9) << status;
        // The HAL would not enrol this image; if it does, nothing changes.
        const fp_enroll_data_t d = enrol();
        EXPECT_TRUE(d.result == 8 || d.result == 9) << d.result;
        EXPECT_EQ(d.cur_cnt, 1);
        EXPECT_EQ(d.progress, first.progress);
        EXPECT_LT(d.coverage, 36);
      }
    }
    chip_->Lift();
    Touch(m, 3);
    EXPECT_EQ(Capture().result, 0);
    const fp_enroll_data_t next = enrol();
    EXPECT_EQ(next.result, 0);
    EXPECT_EQ(next.cur_cnt, 2);
    EXPECT_GT(next.coverage, 90);
    ASSERT_EQ(Send({TCI_FP_CMD_DEINIT}).result, 0);
  }
}

// On a chip whose matcher works on a grown frame (0x4E14, 36 x 160 grown to
// 46 x 160) the capture goes to the extended record: its raw image is the
// capture as read, its matcher image the capture grown and preprocessed;
// the main record keeps the capture unprocessed.
TEST_F(CaptureImage, TheExtendedImageGetsTheCaptureOn4E14) {
  Start(0x4E14);
  const fuse_finger::Master m = fuse_finger::MakeMaster(4503);
  Touch(m, 1);
  Capture();
  Touch(m, 2);
  ASSERT_EQ(Capture().result, 0);
  const fp_sensor_info_t* main = fp_get_sensor_info();
  const fp_sensor_info_t* ext = fp_get_ext_sensor_info();
  ASSERT_NE(ext, nullptr);
  const size_t frame = 36 * 160;
  EXPECT_EQ(memcmp(main->capture_raw_image.data, main->capture_img.data, frame), 0);
  EXPECT_EQ(memcmp(ext->capture_raw_image.data, main->capture_img.data, frame), 0);
  EXPECT_EQ(ext->capture_raw_image.frame_count, main->capture_img.frame_count);
  EXPECT_EQ(ext->capture_img.width, 46);
  EXPECT_NE(memcmp(ext->capture_img.data, main->capture_img.data, frame), 0);
  // The grown frame has no border left blank.
  const uint8_t* g = ext->capture_img.data;
  int blank_rows = 0;
  for (int y = 0; y < 160; ++y) {
    bool blank = true;
    for (int x = 0; x < 46; ++x) blank = blank && g[y * 46 + x] == 0;
    blank_rows += blank;
  }
  EXPECT_EQ(blank_rows, 0);
}

}  // namespace
}  // namespace fp_enroll_test
