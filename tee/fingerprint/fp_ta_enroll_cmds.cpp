// An enrolment as the HAL drives it: the enrol challenge, the token that
// authorises the enrolment, the finger wait and the finger-present query,
// the image capture (shared with the identification), the matcher's enrol
// session touch by touch and the new fingerprint's entry in the database;
// and the candidate list that the duplicate-finger check and the
// identification use.
#include "tee/fingerprint/fp_ta_enroll_cmds.h"

#include <string.h>

#include "tee/fingerprint/algo/fp_algomodule.h"
#include "tee/fingerprint/cac/cac.h"
#include "tee/fingerprint/cac/mark.h"
#include "tee/fingerprint/fp_db.h"
#include "tee/fingerprint/fp_platform_crypto.h"
#include "tee/fingerprint/fp_ta_cmd.h"
#include "tee/fingerprint/fp_ta_cmd_words.h"
#include "tee/fingerprint/fp_ta_config.h"
#include "tee/fingerprint/fp_ta_context.h"
#include "tee/fingerprint/fp_ta_handlers.h"
#include "tee/fingerprint/fp_ta_hw_auth.h"
#include "tee/fingerprint/fp_ta_init.h"
#include "tee/fingerprint/fp_ta_log.h"
#include "tee/fingerprint/sensor/fp_sensormodule.h"

namespace {

// Sizes the token buffer in process_authorize_enrol and is that handler's length limit, so the two
// must change together: 256 bytes just fit, and 257 are refused before the copy.
constexpr uint32_t kMaxTokenSize = 256;

// Capture statuses of TCI_FP_CMD_CAPTURE_IMAGE besides 0 (image good).
constexpr int32_t kCaptureFailed = 1;
// CaptureAndGrade tests the quality first and the coverage in the else branch, so an image that is
// low in both answers 8, and 9 implies that the quality was good enough.
constexpr int32_t kCaptureLowQuality = 8;
constexpr int32_t kCaptureLowCoverage = 9;

// For versions 600 to 602, both ends included, CaptureAndGrade runs fp_preprocessor on the image
// before grading it. With any other version the captured frame is graded as it is, in the main
// sensor record.
bool PreprocessingMatcher() {
  const int32_t v = fp_get_algo_version();
  return v >= 600 && v <= 602;
}

// The matcher's image: the extended record when the chip's matcher works on
// a grown frame.
fp_sensor_info_t* WorkRecord() {
  // The flag has to equal 1 for the extended record to be chosen. process_enroll_img picks its
  // image through this same function, so after a capture with preprocessing it enrols the frame
  // that was prepared and graded.
  return fp_ta_config->sv_image_preprocess_ex_flag == 1 ? fp_get_ext_sensor_info()
                                                        : fp_get_sensor_info();
}

// Copies the bytes both images hold and the frame count.
void CopyImage(fp_image_t* to, const fp_image_t& from) {
  // Without a buffer on either side nothing changes, not even the frame count.
  if (to->data == nullptr || from.data == nullptr) return;
  // The smaller of the two sizes bounds the copy. With 100 bytes in the source and 80 in the
  // target, 80 are copied; with the sizes swapped, the last 20 bytes of the target keep their old
  // content, so a caller that needs them blank clears the target first.
  const int32_t n = from.size < to->size ? from.size : to->size;
  // The sizes are signed: a negative one would turn into a huge length in the cast, so zero and
  // negative sizes copy nothing.
  if (n > 0) memcpy(to->data, from.data, static_cast<uint32_t>(n));
  to->frame_count = from.frame_count;
}

void ZeroImage(fp_image_t* img) {
  if (img->data != nullptr && img->size > 0) memset(img->data, 0, static_cast<uint32_t>(img->size));
}

// Captures one frame into the main sensor information, prepares the
// matcher's image and grades it: 0, 1, 8, 9, -505 or -510. Statuses 0, 8
// and 9 leave an evaluated image.
int32_t CaptureAndGrade(const char* fn, uint64_t start) {
  fp_sensor_info_t* info = fp_get_sensor_info();
  // Clearing comes before the sensor is opened, so a failure to open it leaves a blank capture_img
  // and not the frame of the previous touch.
  ZeroImage(&info->capture_img);
  if (open_Sensor() != 0) {
    fp_ta_log(FP_LOG_ERR, "fp_ta %s, open sensor failed", fn);
    return FP_TA_ERR_SENSOR;
  }
  int32_t r = fp_capture_single_image(info, &info->capture_org_image,
                                      static_cast<int32_t>(fp_ta_state));
  // The sensor is closed before the result is looked at, so a failed capture closes it too.
  close_Sensor();
  // Keeps the frame as captured. It has to happen before the preprocessing below, which hands
  // fp_preprocessor a writable pointer that may be this same capture_img.
  CopyImage(&info->capture_raw_image, info->capture_img);
  fp_kpi_time_end(start, "TA KPI image capture ");
  if (r != 0) {
    fp_ta_log(FP_LOG_ERR, "fp_ta captureSingleImage error :%d", static_cast<int>(r));
    // The sensor's own error code ends in the log; the caller gets the positive status 1.
    return kCaptureFailed;
  }
  fp_get_db_context()->capture_time_ms = fp_get_time_ms();

  fp_sensor_info_t* work = info;
  if (PreprocessingMatcher()) {
    if (fp_ta_config->sv_image_preprocess_ex_flag == 1) {
      work = WorkRecord();
      // Both images of the extended record are cleared first because CopyImage fills no more than
      // the size of the captured frame. On a larger extended frame, the rest would otherwise still
      // hold data from an earlier touch.
      ZeroImage(&work->capture_raw_image);
      ZeroImage(&work->capture_img);
      CopyImage(&work->capture_raw_image, info->capture_img);
      CopyImage(&work->capture_img, info->capture_img);
    }
    r = fp_preprocessor(work->capture_img.data);
    if (r != 0) {
      fp_ta_log(FP_LOG_ERR, "fp_ta %s, fp_preprocessor error, %d", fn, static_cast<int>(r));
      // This return, like the one for a failed grading, comes before the image is marked as
      // evaluated, so the capture flag stays at the 0 that process_capture_img gave it.
      return FP_TA_ERR_OUT_OF_SEQUENCE;
    }
  }

  fp_image_quality_t q = {0, 0, 0};
  const uint64_t quality_start = fp_kpi_time_start();
  r = fp_get_image_quality(&work->capture_img, &q);
  fp_kpi_time_end(quality_start, "TA KPI image get quality. ");
  if (r != 0) {
    fp_ta_log(FP_LOG_ERR, "fp_ta fp_get_image_quality failed result:%d", static_cast<int>(r));
    return FP_TA_ERR_OUT_OF_SEQUENCE;
  }
  fp_ta_log(FP_LOG_DBG, "fp_ta fp_get_image_quality  quality:%d, coverage:%d, condition:%d",
            static_cast<int>(q.quality), static_cast<int>(q.coverage),
            static_cast<int>(q.condition));
  int32_t status = 0;
  // Both comparisons are strict, so a value equal to its threshold passes: with a quality
  // threshold of 30, a quality of 30 goes on to the coverage test and 29 gives status 8.
  if (static_cast<uint32_t>(q.quality) < fp_ta_config->capture_quality_threshold) {
    fp_ta_log(FP_LOG_ERR, "fp_ta image quality is too low, quality:%d, coverage:%d",
              static_cast<int>(q.quality), static_cast<int>(q.coverage));
    status = kCaptureLowQuality;
  } else if (static_cast<uint32_t>(q.coverage) < fp_ta_config->capture_area_threshold) {
    fp_ta_log(FP_LOG_ERR, "fp_ta image coverage is too low, quality:%d, coverage:%d",
              static_cast<int>(q.quality), static_cast<int>(q.coverage));
    status = kCaptureLowCoverage;
  }
  if (fp_ta_state == FP_TA_STATE_AUTHENTICATING) {
    fp_ta_log(FP_LOG_INFO, "fp_ta identify capture done.");
  }
  // Reached with statuses 0, 8 and 9 alike: a low grade is reported to the caller but does not
  // hold back the state change or the flag below.
  fp_ta_state_image_evaluated();
  // An image the identification may use.
  fp_set_capture_since_identify(1);
  return status;
}

// TCI_FP_CMD_END_ENROLL's answer: the new id (0 on failure) after the
// response id; the incoming token is spent either way.
int32_t EndEnrolAnswer(void* rsp, uint32_t* rsp_len, uint32_t fid32, int32_t result) {
  // The enrol challenge is separate from the incoming token and is not cleared here.
  // process_end_enroll clears it once the new entry is in the database, so an ending that fails
  // before that point makes no such call.
  clear_incoming_token();
  if (rsp != nullptr) fp_rsp_word(rsp, 1, fid32);
  if (rsp_len != nullptr) *rsp_len = 8;
  fp_ta_log(FP_LOG_INFO, "fp_ta process_end_enroll return:0x%x", static_cast<uint32_t>(result));
  return result;
}

}  // namespace

int32_t process_pre_enroll(const void*, void* rsp, uint32_t* rsp_len) {
  if (rsp_len != nullptr) *rsp_len = 16;
  if (rsp == nullptr) {
    fp_ta_log(FP_LOG_ERR, "fp_ta %s, p_void_rsp is null!", "process_pre_enroll");
    return FP_TA_ERR_INVALID_INPUT;
  }
  fp_rsp_word(rsp, 0, FP_TCI_RSP_ID(TCI_FP_CMD_PRE_ENROLL));
  if (int32_t r = fp_ta_require_init("process_pre_enroll")) return r;
  uint64_t challenge = 0;
  const int32_t r = get_enrol_challenge(&challenge);
  // The challenge takes bytes 8 to 15 of the 16-byte answer. It is copied even when r reports an
  // error, which is why the variable starts at 0. memcpy also avoids any demand on the alignment
  // of the response buffer.
  memcpy(static_cast<uint8_t*>(rsp) + 8, &challenge, sizeof challenge);
  fp_ta_log(FP_LOG_DBG, "fp_ta changlleID: 0x%8x%8x", static_cast<uint32_t>(challenge >> 32),
            static_cast<uint32_t>(challenge));
  return r;
}

int32_t process_authorize_enrol(const void* cmd, void* rsp, uint32_t* rsp_len) {
  if (cmd == nullptr || rsp == nullptr) {
    fp_ta_log(FP_LOG_ERR, "fp_ta %s, input buffer is null!", "process_authorize_enrol");
    return FP_TA_ERR_INVALID_INPUT;
  }
  const uint32_t length = fp_cmd_word(cmd, 1);
  // The length comes from the request and is compared as unsigned, so a value that would read as
  // negative is refused as oversize as well.
  if (length > kMaxTokenSize) {
    fp_ta_log(FP_LOG_ERR, "fp_ta %s, HAT size is %d, max 256, oversize!",
              "process_authorize_enrol", static_cast<int>(length));
    return FP_TA_ERR_OUT_OF_SEQUENCE;
  }
  uint8_t token[kMaxTokenSize];
  memset(token, 0, sizeof token);
  // The token is taken out of the request before fp_respond writes the answer, so this order also
  // holds if cmd and rsp are the same buffer. The bytes after a short token stay zero from the
  // memset.
  memcpy(token, static_cast<const uint8_t*>(cmd) + 8, length);
  fp_respond(rsp, rsp_len, TCI_FP_CMD_AUTHORIZE_ENROL, 4);
  if (int32_t r = fp_ta_require_init("process_authorize_enrol")) return r;
  const int32_t r = authorize_enrol(token, length);
  if (r != 0) fp_ta_log(FP_LOG_ERR, "fp_ta Authorize Enrol failed:%d", static_cast<int>(r));
  return r;
}

int32_t process_wait_for_finger(const void* cmd, void* rsp, uint32_t* rsp_len) {
  if (rsp_len != nullptr) *rsp_len = 4;
  if (cmd == nullptr || rsp == nullptr) {
    fp_ta_log(FP_LOG_ERR, "fp_ta %s, input buffer is null!", "process_wait_for_finger");
    return FP_TA_ERR_INVALID_INPUT;
  }
  fp_rsp_word(rsp, 0, FP_TCI_RSP_ID(TCI_FP_CMD_WAIT_FOR_FINGER));
  if (int32_t r = fp_ta_require_init("process_wait_for_finger")) return r;
  const int32_t mode = static_cast<int32_t>(fp_cmd_word(cmd, 1));
  if (fp_wait_finger_down(mode, nullptr, nullptr) != 0) {
    fp_ta_log(FP_LOG_ERR, "fp_ta ---- fpSensor wait for finger failed!----------");
    return FP_TA_ERR_SENSOR;
  }
  return 0;
}

int32_t process_check_finger_present(const void*, void* rsp, uint32_t* rsp_len) {
  fp_respond(rsp, rsp_len, TCI_FP_CMD_CHECK_FINGER_PRESENT, 8);
  if (rsp == nullptr) return FP_TA_ERR_INVALID_INPUT;
  if (int32_t r = fp_ta_require_init("process_check_finger_present")) return r;
  // The answer carries the low 16 bits of the result, in bytes 4 and 5, directly after the
  // response id.
  const uint16_t status = static_cast<uint16_t>(fp_check_finger_present());
  memcpy(static_cast<uint8_t*>(rsp) + 4, &status, sizeof status);
  return 0;
}

int32_t process_capture_img(const void*, void* rsp, uint32_t* rsp_len) {
  static const char kFn[] = "process_capture_img";
  fp_respond(rsp, rsp_len, TCI_FP_CMD_CAPTURE_IMAGE, 4);
  if (int32_t r = fp_ta_require_init(kFn)) return r;
  // Taken before the sensor is opened and handed down, so the capture time logged in
  // CaptureAndGrade includes opening and closing the sensor.
  const uint64_t start = fp_kpi_time_start();
  // A new capture replaces the image and the match of the last
  // identification: nothing identifies or updates from them any more, even
  // when this capture fails.
  fp_set_capture_since_identify(0);
  fp_update_index = -1;
  fp_last_matched_fid = 0xFFFFFFFFu;
  const int32_t status = CaptureAndGrade(kFn, start);
  fp_ta_log(FP_LOG_INFO, "fp_ta captureResult:%d", static_cast<int>(status));
  return status;
}

// Loads the active group's templates into the matcher and records in remap which database index
// each matcher slot came from. The two numberings differ once an entry is skipped: with indices 0,
// 1 and 2, where entry 1 fails its binding check, entry 2 gets slot 1 and the map starts 0, 2, -1.
// A match result is a slot and must go through remap before it is used on the database.
int32_t fp_get_all_templates_and_unpack(void) {
  static const char kFn[] = "fp_get_all_templates_and_unpack";
  fp_db_context_t* ctx = fp_get_db_context();
  fp_candidate_list_t* list = fp_get_candidate_list();
  uint32_t indices[FP_CANDIDATE_MAX];
  uint32_t count = 0;
  // The capacity passed here is also the size of the indices and templates arrays and of the remap
  // loop, so count must stay within FP_CANDIDATE_MAX. Both database reads run before the test for
  // a current list, so an empty group or a failed read is reported even when the matcher already
  // holds its candidates.
  int32_t r = fp_db_get_indices(ctx->db, ctx->active_group_id, indices, FP_CANDIDATE_MAX, &count);
  if (r != 0) {
    fp_ta_log(FP_LOG_ERR, "fp_ta %s, fp_db_get_indices error = %d!", kFn, static_cast<int>(r));
    return r;
  }
  if (count == 0) {
    fp_ta_log(FP_LOG_ERR, "fp_ta %s, ERROR: indices_count == 0!!", kFn);
    return FP_TA_ERR_NOT_FOUND;
  }
  fp_template_t* templates[FP_CANDIDATE_MAX] = {};
  r = fp_db_get_templates(ctx->db, ctx->active_group_id, indices, count, templates);
  if (r != 0) {
    fp_ta_log(FP_LOG_ERR, "fp_ta %s, fp_db_get_templates error = %d!", kFn, static_cast<int>(r));
    return r;
  }
  // The remap table describes the candidates the matcher holds, so it is
  // written as they are unpacked: a list that is still current keeps the
  // map it was made with, and an entry whose template is empty takes no
  // candidate (the candidates after it map to their own entries).
  if (list->candidates_dirty == 0) return 0;

  // The slots below continue from candidate_count, which this function does not reset itself, so
  // the old candidates have to be deleted before the loop starts.
  fp_delete_candidate_templates();
  for (uint32_t i = 0; i < FP_CANDIDATE_MAX; ++i) list->remap[i] = -1;
  for (uint32_t i = 0; i < count; ++i) {
    uint8_t id[FP_FID_SIZE];
    r = fp_db_get_fingerprint_id(ctx->db, ctx->active_group_id, indices[i], id);
    if (r != 0) {
      fp_ta_log(FP_LOG_ERR, "fp_ta %s, fp_db_get_fingerprint_id get error:%d", kFn,
                static_cast<int>(r));
      return r;
    }
    // Only the template bound to this entry goes to the matcher.
    r = fp_db_check_binding(ctx->db, ctx->active_group_id, indices[i]);
    // FP_TA_ERR_BAD_DATABASE concerns this one entry and falls through to the branch that leaves
    // it out. Any other error ends the whole load.
    if (r != 0 && r != FP_TA_ERR_BAD_DATABASE) return r;
    if (r == 0) {
      const int32_t slot = list->candidate_count;
      // n goes in as the number of candidates held and comes back as the new number. If it has not
      // grown, no candidate was added: the slot stays unmapped and the next entry uses it.
      uint32_t n = static_cast<uint32_t>(slot);
      r = fp_unpackTemplate(templates[i], &n, trim_id_32(id));
      list->candidate_count = static_cast<int32_t>(n);
      if (list->candidate_count > slot) list->remap[slot] = static_cast<int32_t>(indices[i]);
    }
    if (r != 0) {
      // A damaged template takes no candidate (its map entry stays -1) and
      // leaves the database as a missing one would: the other fingers of
      // the group still identify.
      fp_ta_log(FP_LOG_ERR, "fp_unpackTemplate fail,index=%d", static_cast<int>(indices[i]));
      fp_db_leave_out_fingerprint(ctx->db, ctx->active_group_id, indices[i]);
    }
  }
  // Cleared after the complete loop only. An early return from the loop leaves the list marked, so
  // the next call rebuilds it from the start instead of trusting a partial one.
  list->candidates_dirty = 0;
  return 0;
}

// Opens an enrolment in three steps: check that a group is active and has room, load its templates
// if the duplicate-finger check is on, then start the matcher's session. The touches follow in
// process_enroll_img and the new entry is made in process_end_enroll.
int32_t process_start_enroll(const void*, void* rsp, uint32_t* rsp_len) {
  static const char kFn[] = "process_start_enroll";
  fp_respond(rsp, rsp_len, TCI_FP_CMD_START_ENROLL, 4);
  if (int32_t r = fp_ta_require_init(kFn)) return r;
  fp_db_context_t* ctx = fp_get_db_context();
  if (ctx->active_group_id == FP_ACTIVE_GROUP_NONE) {
    fp_ta_log(FP_LOG_ERR,
              "fp_ta %s: active_group_id hasn't been initilized, pls check hal's "
              "set_active_group flow.",
              kFn);
    return FP_TA_ERR_INVALID_INPUT;
  }
  uint32_t count = 0;
  if (fp_db_get_fingerprint_count(ctx->db, ctx->active_group_id, &count) != 0) {
    fp_ta_log(FP_LOG_ERR, "fp_ta %s: cannot get count for active set", kFn);
    return FP_TA_ERR_OUT_OF_SEQUENCE;
  }
  fp_ta_log(FP_LOG_INFO, "fp_ta Template current count %d", static_cast<int>(count));
  // A full group is refused here, before the user has touched the sensor, and not after all
  // touches when the entry is to be added.
  if (count >= FP_DB_MAX_FINGERPRINTS) {
    fp_ta_log(FP_LOG_ERR, "fp_ta %s: fingerprint count[%d] is more than TEMPLATE_MAX_COUNT[%d]",
              kFn, static_cast<int>(count), static_cast<int>(FP_DB_MAX_FINGERPRINTS));
    return FP_TA_ERR_OUT_OF_SEQUENCE;
  }
  fp_candidate_list_t* list = fp_get_candidate_list();
  // An empty group has to skip the load: fp_get_all_templates_and_unpack answers
  // FP_TA_ERR_NOT_FOUND when there are no entries, which would make the first enrolment of a group
  // fail.
  if (count != 0 && fp_ta_config->enrol_same_finger_detect) {
    const int32_t r = fp_get_all_templates_and_unpack();
    if (r != 0) {
      fp_ta_log(FP_LOG_ERR, "fp_ta fp_get_all_templates_and_unpack error = %d!",
                static_cast<int>(r));
      list->candidates_dirty = 1;
      return r;
    }
  }
  const int32_t r = fp_startEnroll();
  if (r != 0) {
    fp_ta_log(FP_LOG_ERR, "fp_ta fp_startEnroll failed, iRet=%d", static_cast<int>(r));
    // Marks the list so that the next load rebuilds the candidates even though they were unpacked
    // successfully above. The failing matcher calls in the later enrol handlers do the same.
    list->candidates_dirty = 1;
    return r;
  }
  return 0;
}

// Handles one touch: an optional comparison with the fingers already enrolled, then the update of
// the matcher's session. The answer is 36 bytes long with the enrol data from byte 8, which leaves
// 28 bytes for that record; a change to its size must be matched in the length.
int32_t process_enroll_img(const void*, void* rsp, uint32_t* rsp_len) {
  static const char kFn[] = "process_enroll_img";
  fp_respond(rsp, rsp_len, TCI_FP_CMD_ENROLL_IMG, 36);
  if (int32_t r = fp_ta_require_init(kFn)) return r;
  const uint64_t start = fp_kpi_time_start();
  fp_enroll_data_t data;
  memset(&data, 0, sizeof data);
  fp_sensor_info_t* work = WorkRecord();
  fp_candidate_list_t* list = fp_get_candidate_list();

  if (list->candidate_count >= 1 && fp_ta_config->enrol_same_finger_detect) {
    const int32_t r = fp_identifyImage_enroll(&work->capture_img, &data, list->candidate_count);
    if (r != 0) {
      fp_ta_log(FP_LOG_ERR, "fp_ta fp_identifyImage failed, ret=%d", static_cast<int>(r));
      list->candidates_dirty = 1;
      return r;
    }
    // Result 3 means that the finger is already enrolled. The handler returns before
    // fp_updateEnrolData, so this touch adds nothing to the session. The return value is still 0,
    // so the caller has to read the result in the data to notice it.
    if (data.result == 3) {
      if (rsp != nullptr) memcpy(static_cast<uint8_t*>(rsp) + 8, &data, sizeof data);
      fp_ta_log(FP_LOG_INFO, "fp_ta %s: finger exist, enrol done data: %d %d %d", kFn,
                static_cast<int>(data.result), static_cast<int>(data.quality),
                static_cast<int>(data.progress));
      return 0;
    }
  }
  const int32_t r = fp_updateEnrolData(&data, &work->capture_img);
  if (r != 0) {
    fp_ta_log(FP_LOG_ERR, "fp_updateEnrolData failed, ret=%d", static_cast<int>(r));
    list->candidates_dirty = 1;
    return r;
  }
  if (rsp != nullptr) memcpy(static_cast<uint8_t*>(rsp) + 8, &data, sizeof data);
  fp_ta_log(FP_LOG_INFO,
            "%s: enrol done data: result =%d cur_cnt:%d, total_cnt:%d, quality= %d   progress =%d  "
            "coverage=%d",
            kFn, static_cast<int>(data.result), static_cast<int>(data.cur_cnt),
            static_cast<int>(data.total_cnt), static_cast<int>(data.quality),
            static_cast<int>(data.progress), static_cast<int>(data.coverage));
  // Runs after a successful session update, so a touch that ended as a duplicate or with an error
  // extracts no mark. The session pointer may be null even with the filter enabled, hence the
  // second test.
  if (fp_ta_config->mark_filter_enable && fpsensor_cac_session != nullptr) {
    mark_extract(fpsensor_cac_session);
  }
  // A nonzero data.result changes the label of the time measurement but not the return value: 0
  // says that the touch was processed, and its outcome is in the data.
  fp_kpi_time_end(start, data.result == 0 ? "TA KPI enroll image "
                                          : "TA KPI enroll is not successful! ");
  return 0;
}

int32_t process_end_enroll(const void*, void* rsp, uint32_t* rsp_len) {
  static const char kFn[] = "process_end_enroll";
  fp_respond(rsp, rsp_len, TCI_FP_CMD_END_ENROLL, 8);
  // Even this early failure goes through EndEnrolAnswer, so the incoming token is cleared and the
  // answer holds id 0.
  if (int32_t r = fp_ta_require_init(kFn)) return EndEnrolAnswer(rsp, rsp_len, 0, r);
  fp_db_context_t* ctx = fp_get_db_context();
  fp_candidate_list_t* list = fp_get_candidate_list();
  uint64_t secure_user_id = 0;
  fp_template_t tpl = {nullptr, 0};
  // Only the engineering build finishes an enrolment without a token.
  const uint32_t engineer_mode = FP_TA_ENGINEERING ? fp_engineer_enrol_mode : 0;
  // The token authorised an enrolment into the group it was accepted in:
  // in any other group the enrolment is refused and stays as it is (the
  // HAL may go back to that group and finish it). Without an accepted
  // token the check of the token below refuses it.
  const uint32_t enrol_group = fp_ta_hw_auth_enrol_group();
  if (engineer_mode == 0 && enrol_group != FP_ACTIVE_GROUP_NONE &&
      enrol_group != ctx->active_group_id) {
    fp_ta_log(FP_LOG_ERR, "fp_ta %s: the enrolment was authorised in group %d, not %d", kFn,
              static_cast<int>(enrol_group), static_cast<int>(ctx->active_group_id));
    if (rsp != nullptr) fp_rsp_word(rsp, 1, 0);
    // Returns directly and not through EndEnrolAnswer, because that would clear the token which a
    // later attempt in the right group still needs. For the same reason the test stands before
    // fp_finishEnroll.
    return FP_TA_ERR_OUT_OF_SEQUENCE;
  }

  // From here on this function owns the template buffer. Each later failure before the entry is
  // added must wipe and free it; once fp_db_add_fingerprint succeeds it belongs to the database
  // and must not be freed here.
  int32_t r = fp_finishEnroll(&tpl);
  if (r != 0) {
    fp_ta_log(FP_LOG_ERR, "fp_ta fp_finishEnroll failed, status=%d", static_cast<int>(r));
    list->candidates_dirty = 1;
    return EndEnrolAnswer(rsp, rsp_len, 0, r);
  }
  fp_ta_log(FP_LOG_INFO, "fp_ta  engineer_enrol_mode:%d", static_cast<int>(engineer_mode));
  if (engineer_mode == 0) {
    r = validate_token_get_user_id(&secure_user_id);
    // Needs the user id that the line above extracts, so it runs only if the token was valid. In
    // engineering mode both checks are skipped and the entry is added with user id 0.
    if (r == 0) r = fp_ta_hw_auth_user_fits_set(secure_user_id);
    if (r != 0) {
      fp_ta_log(FP_LOG_ERR, "fp_ta hw auth token validate failed.");
      db_wipe_free(tpl.template_data, tpl.template_size);
      return EndEnrolAnswer(rsp, rsp_len, 0, r);
    }
  }
  uint32_t index = 0;
  // Saved before the template is handed to the database, so the log line after the call does not
  // depend on what the call leaves in tpl.
  const uint32_t size = tpl.template_size;
  r = fp_db_add_fingerprint(ctx->db, ctx->active_group_id, secure_user_id, &tpl, &index);
  fp_ta_log(FP_LOG_INFO, "fp_ta Add new template size: %d", static_cast<int>(size));
  if (r != 0) {
    fp_ta_log(FP_LOG_ERR, "fp_ta fp_db_add_fingerprint failed with error %d", static_cast<int>(r));
    db_wipe_free(tpl.template_data, tpl.template_size);
    return EndEnrolAnswer(rsp, rsp_len, 0, r);
  }
  // The token authorised this one enrolment.
  clear_enrol_challenge();
  // The candidates in the matcher were loaded before this finger existed, so they no longer
  // describe the group.
  fp_delete_candidate_templates();
  uint32_t fid32 = 0;
  uint8_t id[FP_FID_SIZE];
  // By now the entry is in the database and the challenge is cleared. If reading the id fails, the
  // answer carries id 0 and the error, but the entry is not taken back.
  r = fp_db_get_fingerprint_id(ctx->db, ctx->active_group_id, index, id);
  if (r == 0) {
    fid32 = trim_id_32(id);
    fp_ta_log(FP_LOG_INFO, "fp_ta new template fid:0x%x", fid32);
  } else {
    fp_ta_log(FP_LOG_ERR, "fp_ta %s, fp_db_get_fingerprint_id get error:%d", kFn,
              static_cast<int>(r));
  }
  return EndEnrolAnswer(rsp, rsp_len, fid32, r);
}
