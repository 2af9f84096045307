// Handlers whose commands are not built yet. Each answers
// TEE_ERROR_NOT_IMPLEMENTED, a result no built command gives, and writes
// nothing; a handler leaves this file when its command is built. Also the
// placeholders of the calls into modules not in the tree yet (fp_ta_pending.h
// and fp_ta_deps.h): each drops out when its module's header exists.
#include <stddef.h>

#include "platform/tee/tee_api.h"
#include "tee/fingerprint/fp_mem.h"
#include "tee/fingerprint/fp_ta_deps.h"
#include "tee/fingerprint/fp_ta_handlers.h"
#include "tee/fingerprint/fp_ta_pending.h"

namespace {
constexpr int32_t kPending = static_cast<int32_t>(TEE_ERROR_NOT_IMPLEMENTED);
}  // namespace

// Enrolment
int32_t process_pre_enroll(const void*, void*, uint32_t*) { return kPending; }
int32_t process_wait_for_finger(const void*, void*, uint32_t*) { return kPending; }
int32_t process_check_finger_present(const void*, void*, uint32_t*) { return kPending; }
int32_t process_capture_img(const void*, void*, uint32_t*) { return kPending; }
int32_t process_start_enroll(const void*, void*, uint32_t*) { return kPending; }
int32_t process_enroll_img(const void*, void*, uint32_t*) { return kPending; }
int32_t process_authorize_enrol(const void*, void*, uint32_t*) { return kPending; }
int32_t process_end_enroll(const void*, void*, uint32_t*) { return kPending; }

// Authentication
int32_t process_begin_authenticate(const void*, void*, uint32_t*) { return kPending; }
int32_t process_authenticate(const void*, void*, uint32_t*) { return kPending; }
int32_t process_end_authenticate(const void*, void*, uint32_t*) { return kPending; }
int32_t process_get_last_identify_id(const void*, void*, uint32_t*) { return kPending; }
int32_t process_update_template(const void*, void*, uint32_t*) { return kPending; }

#if !FP_TA_HAVE_SENSOR_MODULE
// Sensor module: no sensor can be built, so initialisation stops at the
// sensor's construction; nothing after it is reached.
int32_t fp_sensor_construct(fp_sensor_info_t*) { return -1; }
void fp_sensor_destruct(fp_sensor_info_t*) {}
int32_t fp_img_extend_sensor_init(fp_sensor_info_t*) { return FP_TA_ERR_SENSOR; }
void fp_img_extend_sensor_deinit(fp_sensor_info_t*) {}
int32_t open_Sensor(void) { return FP_TA_ERR_SENSOR; }
int32_t close_Sensor(void) { return 0; }
int32_t fp_sensor_wakeup(void) { return FP_TA_ERR_SENSOR; }
int32_t fp_checkboard_test(fp_sensor_info_t*, uint32_t*) { return FP_TA_ERR_SENSOR; }
int32_t fp_get_relative_coords(int32_t*, int32_t*, uint32_t) { return FP_TA_ERR_SENSOR; }
int32_t fp_sensor_set_property(uint32_t, uint32_t) { return FP_TA_ERR_UNSUPPORTED_PROPERTY; }
int32_t fp_sensor_read_reg(uint32_t) { return -1; }
int32_t fp_sensor_debug(int32_t, const uint8_t*, uint32_t, uint8_t*, uint32_t* out_len) {
  if (out_len != NULL) *out_len = 0;
  return FP_TA_ERR_SENSOR;
}
#endif

#if !FP_TA_HAVE_ALGO_MODULE
// Matcher adapter: no matcher instance, so its initialisation fails.
void fp_get_algo_instance(void) {}
int32_t fp_initAlgAndPPLib(void) { return FP_TA_ERR_UNSUPPORTED; }
const char* fp_get_hd_version_name(void) { return "unknown ver"; }
int32_t fp_get_algo_version(void) { return 0; }
void fp_algo_release(void) {}
void fp_identifyFinish(void) {}
int32_t fp_preprocessor(uint8_t*) { return -7; }
int32_t fp_get_image_quality(fp_image_t*, fp_image_quality_t*) { return FP_TA_ERR_UNSUPPORTED; }
int32_t algoSetProperty(int32_t, int32_t) { return FP_TA_ERR_UNSUPPORTED_PROPERTY; }
int32_t fp_algo_get_tee_flag(void) { return 1; }
void fp_delete_candidate_templates(void) {}
int32_t algoGetTemplateId(uint32_t*, int32_t) { return 0; }
void fp_algo_set_block(uint8_t* block, uint32_t) { fp_tee_free(block); }
int32_t fp_clear_match_fifo(void) { return 0; }
int32_t fp_clear_check_queue(void) { return 0; }
#endif
