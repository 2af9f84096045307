// The service-wide state shared by the command handlers: the sensor
// information records, the database context, the identify bookkeeping and
// the matcher's candidate list. Single instance, no locks (one command at a
// time).
#pragma once

#include <stdint.h>

#include "tee/fingerprint/fp_image.h"

struct fp_db_t;  // the in-memory template database

#define FP_DB_PATH_SIZE 128
#define FP_FID_SIZE 32
#define FP_CANDIDATE_MAX 5
#define FP_ACTIVE_GROUP_NONE 0xFFFFFFFFu
#define FP_TIME_NONE 0xFFFFFFFFFFFFFFFFull

// 64-bit members aligned as on the 32-bit ARM target.
typedef uint64_t fp_u64_t __attribute__((aligned(8)));

typedef struct {
  fp_u64_t time_ms;  // capture time of the image that matched
  uint32_t fid32;
  uint8_t fid[FP_FID_SIZE];
} fp_match_result_t;

typedef struct {
  struct fp_db_t* db;           // NULL when none
  uint32_t active_group_id;     // FP_ACTIVE_GROUP_NONE: not set
  fp_u64_t capture_time_ms;     // last successful capture
  fp_match_result_t match_result;
  char db_path[FP_DB_PATH_SIZE];    // "user_data_<group>"
  char work_path[FP_DB_PATH_SIZE];  // cleared by set-active-group, not used
  void* ree_fs_operation;           // 660-byte block; nothing creates one
  // The database object `db` was loaded from (or found missing as) and the
  // database that load made: a store writes only a loaded database, and only
  // back to the object it came from.
  char db_loaded_path[FP_DB_PATH_SIZE];
  uint32_t db_load_tag;  // the load_tag that load gave the database; 0: none
  // 1: TCI_FP_CMD_CAPTURE_IMAGE evaluated a sensor capture since the last
  // identification. Cleared at the start of every capture, by the
  // identification that uses it, by BEGIN_AUTHENTICATE and by INJECT.
  uint32_t capture_since_identify;
} fp_db_context_t;

typedef struct {
  int32_t candidate_count;
  int32_t remap[FP_CANDIDATE_MAX];  // database index of candidate i, -1: unused
  uint32_t candidates_dirty;        // 1: must be rebuilt before use
} fp_candidate_list_t;

fp_sensor_info_t* fp_get_sensor_info(void);
fp_sensor_info_t* fp_get_ext_sensor_info(void);
// Installed by initialisation (records from fp_tee_malloc) and cleared on exit.
void fp_set_sensor_info(fp_sensor_info_t* info);
void fp_set_ext_sensor_info(fp_sensor_info_t* info);
fp_db_context_t* fp_get_db_context(void);
fp_candidate_list_t* fp_get_candidate_list(void);
// The context's mark "a sensor capture was made since the last
// identification".
int fp_capture_since_identify(void);
void fp_set_capture_since_identify(int made);

// The database index the next template update may replace, and the last
// matched fingerprint id; both -1 at load and after initialisation.
extern int32_t fp_update_index;
extern uint32_t fp_last_matched_fid;

void fp_match_result_reset(fp_match_result_t* match);
// The reset of a successful initialisation: the context zero-filled, no
// active group, no capture time, no match, and the identify bookkeeping
// cleared.
void fp_db_context_reset(void);
