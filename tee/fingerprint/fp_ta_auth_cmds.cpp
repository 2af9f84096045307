// The commands of an identification: its start with the caller's operation
// id, the identification of the captured image with its token and Soter
// notice, the template update after a match, the end, and the last
// identified id.
#include <string.h>

#include "tee/fingerprint/algo/fp_algomodule.h"
#include "tee/fingerprint/cac/mark.h"
#include "tee/fingerprint/fp_db.h"
#include "tee/fingerprint/fp_ifaa_api.h"
#include "tee/fingerprint/fp_mem.h"
#include "tee/fingerprint/fp_platform_crypto.h"
#include "tee/fingerprint/fp_ta_cmd.h"
#include "tee/fingerprint/fp_ta_cmd_words.h"
#include "tee/fingerprint/fp_ta_config.h"
#include "tee/fingerprint/fp_ta_context.h"
#include "tee/fingerprint/fp_ta_enroll_cmds.h"
#include "tee/fingerprint/fp_ta_handlers.h"
#include "tee/fingerprint/fp_ta_hw_auth.h"
#include "tee/fingerprint/fp_ta_init.h"
#include "tee/fingerprint/fp_ta_log.h"
#include "tee/fingerprint/sensor/fp_sensormodule.h"
#include "tee/fingerprint/sensor/fpsensordevice.h"

namespace {

// The authenticate response: the identify result, the matched id, the
// token's length and the token.
constexpr uint32_t kIdentifyOffset = 4;
constexpr uint32_t kFidOffset = 28;
constexpr uint32_t kTokenLengthOffset = 32;
constexpr uint32_t kTokenOffset = 36;
constexpr uint32_t kAuthHeader = 40;  // bytes before the token, as rsp_len counts them

constexpr uint32_t kNoFid = 0xFFFFFFFFu;

bool ClassicMatcher() {
  const int32_t v = fp_get_algo_version();
  return v >= 600 && v <= 602;
}

fp_sensor_info_t* WorkingRecord() {
  return fp_ta_config->sv_image_preprocess_ex_flag != 0 ? fp_get_ext_sensor_info()
                                                         : fp_get_sensor_info();
}

// Nothing of an earlier identification may be updated from now on.
void ForgetLastMatch() {
  fp_update_index = -1;
  fp_last_matched_fid = kNoFid;
}

// The database index of candidate `index`, or -1 when it has none.
int32_t CandidateEntry(int32_t index) {
  if (index < 0 || index >= FP_CANDIDATE_MAX) return -1;
  return fp_get_candidate_list()->remap[index];
}

// The matched entry went to slot 0 and the entries before it moved up one
// slot: the matcher's candidates stay where they are, so their map to the
// database follows the move.
void CandidatesFollowMoveFirst(int32_t moved) {
  for (int32_t& entry : fp_get_candidate_list()->remap) {
    if (entry == moved) {
      entry = 0;
    } else if (entry >= 0 && entry < moved) {
      ++entry;
    }
  }
}

void MarkExtractIfEnabled() {
  if (fp_ta_config->mark_filter_enable && fpsensor_cac_session != nullptr) {
    mark_extract(fpsensor_cac_session);
  }
}

int32_t RemapFailed(int32_t index) {
  fp_ta_log(FP_LOG_ERR, "fp_ta %s: Failed to re-map identified template index: %d",
            "remap_algo_index_2_db_index", static_cast<int>(index));
  return FP_TA_ERR_NO_DB_ENTRY;
}

// A match: the entry's id, its move to the front, the records of the match
// and the token. Returns the token's result, or a failed id lookup, which
// ends the session.
int32_t ReportMatch(void* rsp, uint32_t token_length, int32_t db_index, bool* failed) {
  static const char kFn[] = "process_authenticate";
  fp_db_context_t* ctx = fp_get_db_context();
  uint8_t fid[FP_FID_SIZE];
  int32_t r = fp_db_get_fingerprint_id(ctx->db, ctx->active_group_id,
                                       static_cast<uint32_t>(db_index), fid);
  if (r != 0) {
    fp_ta_log(FP_LOG_ERR, "fp_ta %s, fp_db_get_fingerprint_id get error:%d", kFn,
              static_cast<int>(r));
    return r;
  }
  *failed = false;
  const uint32_t fid32 = trim_id_32(fid);
  ctx->match_result.fid32 = fid32;
  memcpy(ctx->match_result.fid, fid, sizeof fid);
  ctx->match_result.time_ms = ctx->capture_time_ms;
  if (ClassicMatcher() &&
      fp_db_set_template_first(ctx->db, ctx->active_group_id, static_cast<uint32_t>(db_index)) ==
          0) {
    CandidatesFollowMoveFirst(db_index);
    db_index = 0;
    if (fp_update_index >= 0) fp_update_index = 0;
  }
  fp_rsp_word(rsp, kFidOffset / 4, fid32);
  fp_last_matched_fid = fid32;
  fp_ta_log(FP_LOG_INFO, "fp_ta  matched fid: 0x%x", fid32);
  fp_sec_set_pass_id(ctx->active_group_id, fid32, ctx->match_result.time_ms);
  fp_ta_log(FP_LOG_INFO, "fp_ta -----------get_auth_result-------------");
  // The token names the entry where the matched finger now is.
  return get_auth_result(static_cast<uint8_t*>(rsp) + kTokenOffset, token_length,
                         static_cast<uint32_t>(db_index));
}

// The identification proper; `failed` says whether the session ends.
int32_t Authenticate(void* rsp, uint32_t token_length, bool* failed) {
  static const char kFn[] = "process_authenticate";
  fp_db_context_t* ctx = fp_get_db_context();
  *failed = true;
  if (ctx->db == nullptr) {
    fp_ta_log(FP_LOG_ERR, "fp_ta %s user_db = NULL, not cool", kFn);
    return FP_TA_ERR_INVALID_INPUT;
  }
  if (fp_ta_state != FP_TA_STATE_AUTHENTICATING && fp_ta_state != FP_TA_STATE_IMAGE_READY) {
    fp_ta_log(FP_LOG_ERR, "fp_ta fp_ta_state confused = %d!", static_cast<int>(fp_ta_state));
    return FP_TA_ERR_OUT_OF_SEQUENCE;
  }
  // Only a sensor capture of this identification, once: not the image an
  // earlier identification used, nor one left from before the session.
  if (!fp_capture_since_identify()) {
    fp_ta_log(FP_LOG_ERR, "fp_ta %s, no sensor capture since the last identification", kFn);
    *failed = false;
    return FP_TA_ERR_OUT_OF_SEQUENCE;
  }
  fp_set_capture_since_identify(0);

  fp_identify_data_t data;
  memset(&data, 0, sizeof data);
  fp_candidate_list_t* list = fp_get_candidate_list();
  const uint64_t start = fp_kpi_time_start();
  int32_t r = fp_identifyImage_identify(&WorkingRecord()->capture_img, &data, list->candidate_count);
  fp_kpi_time_end(start, "fp_ta  TA KPI after identify");
  if (r != 0) {
    fp_ta_log(FP_LOG_ERR, " fp_identifyImage_identify failed, status=%d", static_cast<int>(r));
    list->candidates_dirty = 1;
    return r;
  }
  // Results 1 and 2 are matches; the winning candidate becomes its entry.
  const bool match = data.result == 1 || data.result == 2;
  if (match) {
    const int32_t entry = CandidateEntry(data.index);
    if (entry < 0) return RemapFailed(data.index);
    data.index = entry;
  }
  memcpy(static_cast<uint8_t*>(rsp) + kIdentifyOffset, &data, sizeof data);
  // Only a plain match may be updated later.
  if (data.result == 1) {
    fp_update_index = data.index;
    fp_ta_log(FP_LOG_DBG, "%s: Identify updated template: %d", kFn, static_cast<int>(data.index));
  }
  fp_ta_log(FP_LOG_DBG, "%s: identify_data.result: %d", kFn, static_cast<int>(data.result));
  if (!match) {
    fp_ta_log(FP_LOG_INFO, "fp_ta No template match!!!!!!!!!!!!!!!!!!!!!!");
    *failed = false;
    return 0;
  }
  return ReportMatch(rsp, token_length, data.index, failed);
}

// Which entry the template update replaces: the one the last identification
// matched, or, with the fixed-texture check, the entry of the finger whose
// sub-template came out of the check queue. 0 or a failure.
int32_t ChooseUpdateIndex(uint32_t fid, int32_t match_index) {
  static const char kFn[] = "process_update_template";
  if (fp_ta_config->anti_tape_crack_enable == 0) return 0;
  if (fp_get_algo_version() <= 10) {
    const int32_t entry = CandidateEntry(match_index);
    if (entry < 0) {
      RemapFailed(match_index);
      fp_update_index = FP_TA_ERR_NO_DB_ENTRY;
    } else {
      fp_update_index = entry;
    }
    return 0;
  }
  fp_db_context_t* ctx = fp_get_db_context();
  uint32_t index = 0;
  const int32_t r = fp_db_get_index_of_id32(ctx->db, fid, &index);
  if (r != 0) {
    fp_ta_log(FP_LOG_ERR, "fp_ta %s, fp_db_get_index_of_id32 get error:%d", kFn,
              static_cast<int>(r));
    return r;
  }
  fp_update_index = static_cast<int32_t>(index);
  fp_ta_log(FP_LOG_DBG, "fp_ta updated_fid:0x%x, update index:%d", fid, static_cast<int>(index));
  return 0;
}

// The update proper; 0 or a failure, `updated` 1 when a template object was
// rewritten.
int32_t UpdateTemplate(uint8_t* updated) {
  static const char kFn[] = "process_update_template";
  algo_handle_t tpl = nullptr;
  // The fingerprint id may come back replaced (the fixed-texture check
  // hands on an older match's material); the update clears the adapter's
  // last match index, so it is read first.
  uint32_t fid = fp_last_matched_fid;
  const int32_t match_index = fp_get_last_match_index();
  int32_t r = fp_identifyUpdateTemplate(&tpl, updated, &fid);
  if (r != 0) {
    fp_ta_log(FP_LOG_ERR, "fp_ta fp_identifyUpdateTemplate failed");
    return r;
  }
  if (*updated != 1) {
    fp_ta_log(FP_LOG_INFO, "fp_ta no need update");
    *updated = 0;
    return 0;
  }
  r = ChooseUpdateIndex(fid, match_index);
  if (r != 0) return r;
  if (fp_update_index >= 0) {
    fp_template_t packed = {nullptr, 0};
    r = fp_packTemplate(&packed, tpl);
    if (r != 0) {
      fp_ta_log(FP_LOG_ERR, "fp_ta fp_packTemplate failed, tzresult=%d", static_cast<int>(r));
      return r;
    }
    fp_db_context_t* ctx = fp_get_db_context();
    r = fp_db_update_finger_template(ctx->db, ctx->active_group_id,
                                     static_cast<uint32_t>(fp_update_index), &packed);
    if (r != 0) {
      fp_ta_log(FP_LOG_ERR, "fp_ta %s: Unable to update finger template", kFn);
      fp_tee_free(packed.template_data);
      return r;
    }
  }
  MarkExtractIfEnabled();
  return 0;
}

}  // namespace

int32_t process_begin_authenticate(const void* cmd, void* rsp, uint32_t* rsp_len) {
  static const char kFn[] = "process_begin_authenticate";
  if (cmd == nullptr || rsp == nullptr) {
    fp_ta_log(FP_LOG_ERR, "fp_ta %s, input buffer null!", kFn);
    return FP_TA_ERR_INVALID_INPUT;
  }
  fp_respond(rsp, rsp_len, TCI_FP_CMD_BEGIN_AUTHENTICATE, 4);
  if (int32_t r = fp_ta_require_init(kFn)) return r;
  const uint64_t challenge =
      fp_cmd_word(cmd, 2) | static_cast<uint64_t>(fp_cmd_word(cmd, 3)) << 32;
  int32_t r = fp_ta_state_begin_authenticate(set_auth_challenge(challenge));
  if (r == 0) {
    fp_ta_log(FP_LOG_DBG, "fp_ta challenge: 0x%8x%8x", static_cast<uint32_t>(challenge >> 32),
              static_cast<uint32_t>(challenge));
    ForgetLastMatch();
    // A capture made before this identification began is not one of it.
    fp_set_capture_since_identify(0);
    r = fp_get_all_templates_and_unpack();
    if (r != 0) {
      fp_ta_log(FP_LOG_ERR, "fp_ta fp_get_all_templates_and_unpack error = %d!",
                static_cast<int>(r));
    } else {
      r = fp_identifyStart();
      if (r != 0) {
        fp_ta_log(FP_LOG_ERR, "fp_ta %s, fp_identifyStart error = %d!", kFn, static_cast<int>(r));
      }
    }
  }
  if (r != 0) {
    fp_get_candidate_list()->candidates_dirty = 1;
    fp_ta_state_begin_authenticate(r);
  }
  return r;
}

int32_t process_authenticate(const void*, void* rsp, uint32_t* rsp_len) {
  static const char kFn[] = "process_authenticate";
  if (rsp == nullptr) return FP_TA_ERR_INVALID_INPUT;
  fp_rsp_word(rsp, 0, FP_TCI_RSP_ID(TCI_FP_CMD_AUTHENTICATE));
  fp_rsp_word(rsp, kFidOffset / 4, 0);
  const uint32_t token_length = FP_HW_AUTH_TOKEN_SIZE;
  fp_rsp_word(rsp, kTokenLengthOffset / 4, token_length);
  static_cast<uint8_t*>(rsp)[kTokenOffset] = 0;
  if (rsp_len != nullptr) *rsp_len = token_length + kAuthHeader;
  if (int32_t r = fp_ta_require_init(kFn)) return r;
  // Whatever this identification finds, nothing before it may be updated.
  ForgetLastMatch();
  bool failed = false;
  const int32_t r = Authenticate(rsp, token_length, &failed);
  if (failed) fp_ta_state_reset();
  // A failed identification reports nothing of what it found: no result,
  // score or index, no id and no token.
  if (r != 0) {
    uint8_t* out = static_cast<uint8_t*>(rsp);
    memset(out + kIdentifyOffset, 0, sizeof(fp_identify_data_t));
    fp_rsp_word(rsp, kFidOffset / 4, 0);
    memset(out + kTokenOffset, 0, token_length);
  }
  fp_ta_log(FP_LOG_INFO, "fp_ta identify finally exit:%d", static_cast<int>(r));
  return r;
}

int32_t process_update_template(const void*, void* rsp, uint32_t* rsp_len) {
  static const char kFn[] = "process_update_template";
  fp_respond(rsp, rsp_len, TCI_FP_CMD_UPDATE_TEMPLATE, 8);
  if (rsp == nullptr) return FP_TA_ERR_INVALID_INPUT;
  fp_rsp_word(rsp, 1, 0);
  if (int32_t r = fp_ta_require_init(kFn)) return r;
  // Only the finger the latest identification matched may lend it material.
  if (fp_last_matched_fid == kNoFid || fp_update_index < 0) {
    fp_ta_log(FP_LOG_ERR, "fp_ta %s: no match in the latest identification", kFn);
    return FP_TA_ERR_OUT_OF_SEQUENCE;
  }
  const uint64_t start = fp_kpi_time_start();
  uint8_t updated = 0;
  const int32_t r = UpdateTemplate(&updated);
  // A match lends its image to one update.
  ForgetLastMatch();
  if (r != 0) {
    updated = 0;
    fp_get_candidate_list()->candidates_dirty = 1;
    fp_ta_state_reset();
  }
  fp_rsp_word(rsp, 1, updated);
  fp_kpi_time_end(start, "TA KPI update template ");
  fp_ta_log(FP_LOG_INFO, "fp_ta %s: ended, tzresult:%d, updated:%d", kFn, static_cast<int>(r),
            static_cast<int>(updated));
  return r;
}

int32_t process_end_authenticate(const void*, void* rsp, uint32_t* rsp_len) {
  static const char kFn[] = "process_end_authenticate";
  fp_respond(rsp, rsp_len, TCI_FP_CMD_END_AUTHENTICATE, 4);
  if (int32_t r = fp_ta_require_init(kFn)) return r;
  fp_identifyFinish();
  int32_t result = 0;
  // The post-CAC step of an identification that captured.
  if (fp_ta_config->cac_mode == 2 && fp_ta_state == FP_TA_STATE_IMAGE_READY) {
    result = fp_post_cac_tail(&fp_get_sensor_info()->capture_org_image);
  }
  if (int32_t r = fp_ta_state_require_session(kFn, 1)) return r;
  fp_ta_state_reset();
  return result;
}

int32_t process_get_last_identify_id(const void*, void* rsp, uint32_t* rsp_len) {
  fp_ta_log(FP_LOG_DBG, "fp_ta process_get_last_identify_id invoked.");
  fp_respond(rsp, rsp_len, TCI_FP_CMD_GET_LAST_IDENTIFY_ID, 8);
  if (rsp == nullptr) return FP_TA_ERR_INVALID_INPUT;
  const uint32_t id = fp_sec_get_pass_id();
  fp_rsp_word(rsp, 1, id);
  fp_ta_log(FP_LOG_DBG, "fp_ta process_get_last_identify_id :0x%x", id);
  return 0;
}
