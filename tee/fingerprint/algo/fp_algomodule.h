// The service's side of the matcher library: the configuration handed to the
// library, the enrol session and its counters, the candidate templates of an
// identification, the records the command handlers return to the normal
// world, the liveness checks around identification, and the template update
// with its match FIFO and fixed-texture check queue.
#pragma once

#include <stdint.h>

#include "tee/fingerprint/fp_db.h"
#include "tee/fingerprint/fp_image.h"
#include "tee/fingerprint/ialgorithm.h"

// Adapter results.
#define FP_ALGO_ERR_ARG (-501)
#define FP_ALGO_ERR_CONFIG (-503)
#define FP_ALGO_ERR_NOMEM (-6)
#define FP_ALGO_ERR_NULL (-7)
#define FP_ALGO_ERR_UNSUPPORTED (-601)
#define FP_ALGO_ERR_ENROL_START (-604)
#define FP_ALGO_ERR_NO_SESSION (-605)
#define FP_ALGO_ERR_ENROL_FINISH (-606)
#define FP_ALGO_ERR_UPDATE (-609)
#define FP_ALGO_ERR_PACK ((int32_t)0x80009ff8u)
#define FP_ALGO_ERR_GET_TEMPLATE ((int32_t)0x80009ff9u)
#define FP_ALGO_ENROL_BAD_ARGS 6

// Enrol result, copied whole into the enrol response.
typedef struct {
  int32_t progress;  // 0 to 100
  int32_t quality;
  int32_t result;    // 0, 1 same area, 2 to 9 rejections (3 also: already enrolled), -6
  int32_t cur_cnt;
  int32_t total_cnt;
  int32_t reserved;
  int32_t coverage;
} fp_enroll_data_t;

// Identify result, copied whole into the authenticate response.
typedef struct {
  int32_t result;  // 1 match, -1 spoof, otherwise -(reason bits)
  int32_t score;   // 0 unless matched
  int32_t index;   // -1 when none
  int32_t reserved;
  int32_t coverage;
  int32_t quality;
} fp_identify_data_t;

// Reason bits of an unmatched identification.
#define FP_UNMATCH_NO_MATCH 1
#define FP_UNMATCH_NOT_FINGER 2
#define FP_UNMATCH_LOW_COVERAGE 4
#define FP_UNMATCH_LOW_QUALITY 8

typedef struct {
  int32_t quality;
  int32_t coverage;  // area units of enrollment_area_threshold
  int32_t condition;
} fp_image_quality_t;

static_assert(sizeof(fp_enroll_data_t) == 28, "fp_enroll_data_t size");
static_assert(sizeof(fp_identify_data_t) == 24, "fp_identify_data_t size");

#define FP_MATCH_FIFO_ENTRIES 5

typedef struct {
  uint32_t finger_id;  // 0: free
  uint32_t depth;      // 0 to 2
  algo_handle_t sub_template[2];
} fp_match_fifo_entry_t;

// Initialisation and configuration.
void fp_get_algo_instance(void);
int32_t fp_initAlgAndPPLib(void);
int32_t initAlgo(int32_t overlay, int32_t preoverlay);
const char* fp_get_hd_version_name(void);
int32_t fp_get_algo_version(void);
void fp_algo_release(void);

// Enrolment.
int32_t fp_startEnroll(void);
int32_t fp_identifyImage_enroll(fp_image_t* image, fp_enroll_data_t* data, int32_t count);
int32_t fp_updateEnrolData(fp_enroll_data_t* data, fp_image_t* image);
int32_t fp_finishEnroll(fp_template_t* out);
int32_t fp_packTemplate(fp_template_t* out, algo_handle_t tpl);

// Identification.
int32_t fp_identifyStart(void);
int32_t fp_unpackTemplate(const fp_template_t* in, uint32_t* count, uint32_t fid);
int32_t fp_deleteTemplate(int32_t index);
void fp_delete_candidate_templates(void);
int32_t fp_identifyImage_identify(fp_image_t* image, fp_identify_data_t* data, int32_t count);
void fp_identifyFinish(void);
int32_t fp_get_last_match_index(void);

// Images, properties and the library's other calls.
int32_t fp_preprocessor(uint8_t* image);
int32_t fp_get_image_quality(fp_image_t* image, fp_image_quality_t* out);
int32_t algoGetTemplateId(uint32_t* ids, int32_t count);
int32_t algoSetProperty(int32_t tag, int32_t value);
// Takes a collected block; this module owns it from then on and keeps nothing.
void fp_algo_set_block(uint8_t* block, uint32_t length);
int32_t fp_algo_get_tee_flag(void);

// Template update, match FIFO and fixed-texture check queue.
int32_t fp_identifyUpdateTemplate(algo_handle_t* out, uint8_t* is_update, uint32_t* fid);
int32_t fp_sequence_check_queue(int* flag, algo_handle_t* sub, uint32_t* fid, int32_t new_unmatched);
int32_t fp_clear_match_fifo(void);
int32_t fp_clear_check_queue(void);
int32_t fp_dump_match_fifo(void);
int32_t fp_dump_check_queue(void);

// Read-only views of the adapter's state for the handlers and diagnostics.
const ialgorithm_t* fp_algo_table(void);
const algo_config_t* fp_algo_config(void);
algo_handle_t fp_algo_candidate(int32_t index);
const fp_match_fifo_entry_t* fp_algo_match_fifo(uint32_t* used);
