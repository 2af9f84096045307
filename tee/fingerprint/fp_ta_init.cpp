// TCI_FP_CMD_INIT and TCI_FP_CMD_DEINIT: heap, sensor information, sensor,
// matcher, configuration, an empty database and the token state, and their
// release.
#include "tee/fingerprint/fp_ta_init.h"

#include <string.h>

#include "tee/fingerprint/fp_db.h"
#include "tee/fingerprint/fp_ifaa_api.h"
#include "tee/fingerprint/fp_mem.h"
#include "tee/fingerprint/fp_ta_config.h"
#include "tee/fingerprint/fp_ta_context.h"
#include "tee/fingerprint/fp_ta_db_cmds.h"
#include "tee/fingerprint/algo/fp_algomodule.h"
#include "tee/fingerprint/sensor/fp_sensormodule.h"
#include "tee/fingerprint/fp_ta_handlers.h"
#include "tee/fingerprint/fp_ta_hw_auth.h"
#include "tee/fingerprint/fp_ta_log.h"
#include "tee/fingerprint/fp_tci.h"

// SetProperty stores a value here only when FP_TA_ENGINEERING is non-zero, so in a release build
// that path leaves it at 0.
uint32_t fp_engineer_enrol_mode = 0;

namespace {

// Raised as the last step of a successful fp_ta_init and dropped as the first step of
// ReleaseService, so it is never set while the service is half built or half released.
bool g_initialised = false;

// Writes the response id before the command's work starts, so a failing command still answers with
// it. For TCI_FP_CMD_DEINIT (1) the word is 0x80000001. Either pointer may be null.
void Respond(void* rsp, uint32_t* rsp_len, uint32_t cmd) {
  if (rsp != nullptr) {
    const uint32_t id = FP_TCI_RSP_ID(cmd);
    memcpy(rsp, &id, sizeof id);
  }
  if (rsp_len != nullptr) *rsp_len = 4;
}

fp_sensor_info_t* NewSensorInfo() {
  auto* info = static_cast<fp_sensor_info_t*>(fp_tee_malloc(sizeof(fp_sensor_info_t)));
  if (info != nullptr) memset(info, 0, sizeof *info);
  return info;
}

// Releases everything an initialisation made, complete or not: the
// matcher's candidates and records, both sensor information records with
// their images, the configuration and the database. Safe when nothing is
// there.
int32_t ReleaseService() {
  g_initialised = false;
  // The flag is already down here, and the steps below test for null before they free a record, so
  // a partly finished initialisation can be released too.
  fp_identifyFinish();
  fp_algo_release();
  if (fp_sensor_info_t* info = fp_get_sensor_info()) {
    fp_sensor_destruct(info);
    fp_tee_free(info);
    // The stored pointer is cleared after the free. fp_ta_init may run ReleaseService twice, and
    // the second run must not find the freed record.
    fp_set_sensor_info(nullptr);
  }
  if (fp_sensor_info_t* ext = fp_get_ext_sensor_info()) {
    fp_img_extend_sensor_deinit(ext);
    fp_tee_free(ext);
    fp_set_ext_sensor_info(nullptr);
  }
  fp_ta_config_deinit();
  fp_db_context_t* ctx = fp_get_db_context();
  // A database that was never created counts as success. The result is kept until the end so that
  // a failed destroy does not skip the releases after it.
  const int32_t r = ctx->db != nullptr ? fp_db_destroy(&ctx->db) : 0;
  fp_db_release_work_path();
  fp_ta_release_blocks();
  return r;
}

void LogBanner() {
  fp_ta_log(FP_LOG_INFO, "fp_ta TARGET MODE         : %s",
            FP_TA_ENGINEERING ? "Engineering" : "Release");
  fp_ta_log(FP_LOG_INFO, "fp_ta TA VERSION          : %s", FP_TA_VERSION_TEXT);
  fp_ta_log(FP_LOG_INFO, "fp_ta BUILD TIME          : %s_%s", __DATE__, __TIME__);
  fp_ta_log(FP_LOG_INFO, "fp_ta GIT BRANCH          : %s", FP_TA_BRANCH_TEXT);
  fp_ta_log(FP_LOG_INFO, "fp_ta COMMIT ID           : %s", FP_TA_BUILD_ID);
  fp_ta_log(FP_LOG_INFO, "fp_ta FEATURE_TEE_STORAGE : %d", 1);
  fp_ta_log(FP_LOG_INFO, "fp_ta FEATURE_HW_AUTH     : %d", 1);
  fp_ta_log(FP_LOG_INFO, "fp_ta FEATURE_SEC_PAY     : %d", 1);
  fp_ta_log(FP_LOG_INFO, "fp_ta FP_ALGO_VER         : %s", fp_get_hd_version_name());
}

// The extended image of the chips whose matcher works on a grown frame.
int32_t InitExtendedImage(uint32_t hw_id) {
  fp_ta_config_table* cfg = fp_ta_config;
  if (hw_id == 0x4E58) {
    fp_ta_log(FP_LOG_ERR, "[process_init] 4E58 grow 4px on each direction\n");
    // With 4 pixels added on each side, 72 x 88 corresponds to a frame of 64 x 80.
    cfg->ext_image_width = 72;
    cfg->ext_image_height = 88;
  } else if (hw_id == 0x4E14) {
    cfg->ext_image_width = 46;
    cfg->ext_image_height = 160;
  } else {
    fp_ta_log(FP_LOG_ERR, "fp_ta sv_image_preprocess_ex_flag setting error:%d", 1);
    return FP_TA_ERR_INVALID_INPUT;
  }
  fp_sensor_info_t* ext = NewSensorInfo();
  if (ext == nullptr) return FP_TA_ERR_NO_MEMORY;
  // Registered before it is initialised, because on failure ReleaseService finds the record only
  // through this pointer.
  fp_set_ext_sensor_info(ext);
  return fp_img_extend_sensor_init(ext);
}

}  // namespace

int fp_ta_initialised(void) { return g_initialised ? 1 : 0; }

int32_t fp_ta_require_init(const char* handler_name) {
  if (g_initialised) return 0;
  fp_ta_log(FP_LOG_ERR, "fp_ta %s, TA not initialised",
            handler_name != nullptr ? handler_name : "");
  return FP_TA_ERR_INVALID_INPUT;
}

// Returns at the first failure and undoes nothing itself; on the initialisation path fp_ta_init
// does the release. The heap comes first because the sensor record is allocated right after it.
int32_t fp_ta_device_init(void) {
  if (fwk_malloc_init(0) != 0) return FP_TA_ERR_SENSOR;
  fp_sensor_info_t* info = NewSensorInfo();
  if (info == nullptr) return FP_TA_ERR_NO_MEMORY;
  fp_set_sensor_info(info);
  if (fp_sensor_construct(info) != 0) return FP_TA_ERR_SENSOR;
  fp_get_algo_instance();
  // The record starts zeroed, so hw_id can name a chip only after fp_sensor_construct has run.
  // That is why the configuration is set up last.
  return fp_ta_config_init(info->hw_id, 0);
}

namespace {

// Each step returns its own error at once and leaves the clean-up to fp_ta_init. The preprocessing
// flag is read only after fp_ta_device_init has set up the configuration.
int32_t InitService() {
  int32_t r = fp_ta_device_init();
  if (r != 0) return r;
  if (fp_ta_config->sv_image_preprocess_ex_flag == 1) {
    r = InitExtendedImage(fp_get_sensor_info()->hw_id);
    if (r != 0) return r;
  }
  r = fp_initAlgAndPPLib();
  if (r != 0) {
    fp_ta_log(FP_LOG_ERR, "fp_ta fp_initAlgAndPPLib fail!,ret:%d", static_cast<int>(r));
    return r;
  }
  fp_ta_config_dump();
  LogBanner();
  const char* hd = fp_get_hd_version_name();
  // The match must be exact, and it is checked before the sensor is opened: "unknown ver" against
  // "K47C" ends here with FP_TA_ERR_UNSUPPORTED.
  if (hd == nullptr || strcmp(hd, FP_TA_ALGO_HD_VERSION) != 0) {
    fp_ta_log(FP_LOG_ERR, "fp_ta algo ver check failed.  build: %s,  read from algo lib:%s",
              FP_TA_ALGO_HD_VERSION, hd != nullptr ? hd : "");
    return FP_TA_ERR_UNSUPPORTED;
  }
  r = open_Sensor();
  if (r != 0) return r;
  fp_ta_log(FP_LOG_DBG, "fp_ta %s", "fp_ta_init");
  fp_db_context_reset();
  fp_db_context_t* ctx = fp_get_db_context();
  if (fp_db_create(&ctx->db, nullptr, 0) != 0) {
    fp_ta_log(FP_LOG_ERR, "fp_ta %s fp_db_create failed", "fp_ta_init");
    return FP_TA_ERR_NO_MEMORY;
  }
  fp_sec_init();
  r = fp_ta_hw_auth_init();
  // These two values mean no pending update and no last match; fp_ta_session_close restores the
  // same pair when an identification ends. They are set even if fp_ta_hw_auth_init failed, whose
  // result is still returned.
  fp_update_index = -1;
  fp_last_matched_fid = 0xFFFFFFFFu;
  return r;
}

}  // namespace

int32_t fp_ta_init(const void*, void* rsp, uint32_t* rsp_len) {
  Respond(rsp, rsp_len, TCI_FP_CMD_INIT);
  // What an earlier initialisation left (one the client never closed) goes
  // first, so that nothing is lost under new references; a failed
  // initialisation releases what it made and leaves the service as after
  // TCI_FP_CMD_DEINIT.
  ReleaseService();
  const int32_t r = InitService();
  if (r != 0) {
    ReleaseService();
    return r;
  }
  g_initialised = true;
  return 0;
}

// Answers 0 even when destroying the database failed. That failure is only logged, and the service
// counts as not initialised either way.
int32_t fp_ta_exit(const void*, void* rsp, uint32_t* rsp_len) {
  Respond(rsp, rsp_len, TCI_FP_CMD_DEINIT);
  const int32_t r = ReleaseService();
  fp_ta_log(FP_LOG_DBG, "fp_ta %s", "fp_ta_exit");
  if (r != 0) {
    fp_ta_log(FP_LOG_ERR, "fp_ta %s fp_db_destroy failed %i", "fp_ta_exit", static_cast<int>(r));
  }
  return 0;
}
