/*
 * Brings the matcher library up and takes its configuration. The start-up deciphers a data block,
 * uses the index list in it to put the call table in order, writes the version word into the
 * block, makes the core's start-up call through the ordered table and then fills the caller's
 * table. That order matters, because the index list is unreadable before deciphering and the
 * start-up entry is found only after the reordering. The configuration calls are separate: they
 * keep words 1 to 8 in g_config and, for the initial call, choose the sensor profile by sensor
 * type.
 */
#include "tee/fingerprint/matcher/algo_loader.h"

#include <string.h>

#include "tee/fingerprint/fp_mem.h"
#include "tee/fingerprint/fp_ta_config.h"
#include "tee/fingerprint/fp_ta_log.h"
#include "tee/fingerprint/matcher/algo_core.h"
#include "tee/fingerprint/matcher/border_extend.h"
#include "tee/fingerprint/matcher/fwk_algorithm.h"
#include "tee/fingerprint/matcher/svm_classifier.h"
#include "tee/fingerprint/matcher/image_preprocess.h"
#include "tee/fingerprint/matcher/map_cipher.h"

#ifndef FP_MATCHER_GIT_BRANCH
#define FP_MATCHER_GIT_BRANCH "unknown"
#endif
#ifndef FP_MATCHER_COMMIT_ID
#define FP_MATCHER_COMMIT_ID "unknown"
#endif

extern "C" {
// Cleared only when the deciphered block passes its CRC check, so it stays 1 after a failed check;
// g_map_deciphered is what prevents a second pass.
uint32_t map_data_encoded = 1;
// Cleared after the first reordering, because a second one would scatter entries that are already
// in place.
uint32_t call_table_unordered = 1;
// Only the exact value 1 turns on the configuration log in CopyConfig.
uint32_t algo_debug_print = 0;
// The group word, ahead of the sensor profile.
uint32_t algo_group_id = 0;
// Written by SetProfile alone in this file; an unsupported sensor type leaves the earlier values
// standing.
algo_sensor_profile_t algo_sensor_profile = {0, 0, 0, 0, 0, 0, 0, 0};
}

namespace {

struct VersionName {
  int32_t version;
  const char* name;
};

// getIalgorithm derives the number from the position and does not read the version field, so the
// order must follow the numbers: "K47B" at index 1 gives 600 + 1 = 601.
const VersionName kVersions[3] = {{600, "K47A"}, {601, "K47B"}, {602, "K47C"}};

// Set once the block has been deciphered, so that a block whose check failed
// is not deciphered a second time on the next start-up.
uint32_t g_map_deciphered = 0;
// Words 1 to 8 of the last configuration.
int32_t g_config[8] = {0, 0, 0, 0, 0, 0, 0, 0};
// Word 0 of the configuration, held apart because g_config starts at word 1. It is stored before
// the type is checked, so an unsupported type is kept here too.
int32_t g_sensor_type = 0;

// The store begins with the cipher's IV; the block itself follows it.
uint8_t* MapStore() { return algo_map_store; }

// Gives the slot that stored entry i belongs in. The value is meaningful only once the block is
// deciphered, and memcpy avoids any need for an aligned offset.
uint16_t MapIndex(int i) {
  uint16_t k = 0;
  memcpy(&k, algo_map_data() + ALGO_MAP_INDEX_OFFSET + 2 * i, 2);
  return k;
}

// The version lies inside the block, so it must be written after deciphering and after the CRC has
// been computed over the original bytes.
void StoreVersion(int32_t v) { memcpy(algo_map_data() + ALGO_MAP_VERSION_OFFSET, &v, 4); }

int32_t LoadVersion() {
  int32_t v = 0;
  memcpy(&v, algo_map_data() + ALGO_MAP_VERSION_OFFSET, 4);
  return v;
}

// Reads the record as consecutive 32-bit words, so the field order of algo_config_t must not
// change: enrol_template_count (word 1) lands in g_config[0] and preoverlay (word 8) in
// g_config[7].
void CopyConfig(const algo_config_t* c, const char* who) {
  const int32_t* w = &c->sensor_type;
  for (int i = 0; i < 8; ++i) g_config[i] = w[i + 1];
  if (algo_debug_print != 1) return;
  fp_algo_log_debug("%s: total update template num=%d\n", who, c->update_template_count);
  fp_algo_log_debug("%s: total enrol template num=%d\n", who, c->enrol_template_count);
  fp_algo_log_debug("%s: security value=%d\n", who, c->security_value);
  fp_algo_log_debug("%s: study enable=%d\n", who, c->study_enable);
  fp_algo_log_debug("%s: enrol area TH=%d, enrol quality TH=%d\n", who, c->enrol_area_threshold,
                    c->enrol_quality_threshold);
  fp_algo_log_debug("%s: overlap area TH=%d\n", who, c->overlay);
}

void SetProfile(int32_t enable, int32_t width, int32_t height, int32_t model, int32_t scale) {
  algo_sensor_profile.core_enable = enable;
  algo_sensor_profile.core_flag_1 = 1;
  algo_sensor_profile.image_width = width;
  algo_sensor_profile.core_model = model;
  algo_sensor_profile.core_flag_2 = 1;
  algo_sensor_profile.image_height = height;
  algo_sensor_profile.core_reserved = 0;
  algo_sensor_profile.core_scale = scale;
}

}  // namespace

extern "C" {

uint8_t* algo_map_data(void) { return MapStore() + ALGO_MAP_IV_SIZE; }

uint32_t algo_map_deciphered(void) { return g_map_deciphered; }

// Works in place: after a CRC mismatch the block stays as deciphered, and running this again on it
// would garble it.
int32_t algo_load_map_data(const uint8_t key[16]) {
  aes128_ctx_t ctx;
  aes128_set_iv(&ctx, key, MapStore());
  aes128_cbc_decrypt(&ctx, algo_map_data(), ALGO_MAP_SIZE);
  memset(&ctx, 0, sizeof ctx);
  uint32_t table[256];
  crc32_make_table(table);
  return crc32_compute(algo_map_data(), table, ALGO_MAP_SIZE) == ALGO_MAP_CRC_TARGET ? 0 : -1;
}

// Moves entry i to slot MapIndex(i); if entry 4 has index 9, copy[4] goes to slot 9. When the copy
// cannot be allocated the table is left untouched.
int32_t algo_permute_call_table(void) {
  const uint32_t bytes = sizeof algo_call_table;
  algo_call_t* copy = static_cast<algo_call_t*>(fp_tee_malloc(bytes));
  if (copy == nullptr) return -1;
  memcpy(copy, algo_call_table, bytes);
  // Emptied first so that a non-null slot in the loop means an earlier entry has already claimed
  // it.
  memset(algo_call_table, 0, bytes);
  int32_t result = 0;
  for (int i = 0; i < ALGO_CALL_TABLE_SIZE; ++i) {
    const uint16_t k = MapIndex(i);
    if (k >= ALGO_CALL_TABLE_SIZE) {
      // Not an entry of the table: skipped, and the permutation reported as
      // failed.
      result = -1;
      continue;
    }
    // Two entries naming the same slot end the run with the table only partly filled. Slot 0 is
    // exempt, so it may be named repeatedly and the last entry stays.
    if (k != 0 && algo_call_table[k] != nullptr) {
      fp_tee_free(copy);
      return -1;
    }
    algo_call_table[k] = copy[i];
  }
  fp_tee_free(copy);
  return result;
}

int getIalgorithm(ialgorithm_t* table, int size) {
  if (map_data_encoded != 0 && g_map_deciphered == 0) {
    g_map_deciphered = 1;
    if (algo_load_map_data(algo_map_key) == 0) {
      map_data_encoded = 0;
    } else {
      fp_algo_log_error("fail to decode map data.\n");
    }
  }
  if (call_table_unordered != 0) {
    algo_permute_call_table();
    call_table_unordered = 0;
  }
  fp_algo_log_error("FWK algo lib BUILD TIME  : %s_%s", __DATE__, __TIME__);
  fp_algo_log_error("algo lib GIT BRANCH  : %s", FP_MATCHER_GIT_BRANCH);
  fp_algo_log_error("algo lib COMMIT ID   : %s", FP_MATCHER_COMMIT_ID);
  fp_algo_log_error("algo lib HD VERSION  : %s", ALGO_HD_VERSION_NAME);
  fp_algo_log_error("FWK algo size        : %d bytes", ALGO_TABLE_SIZE);
  // A mismatch is only logged here; the size test before the copy decides whether the table is
  // filled.
  if (size != ALGO_TABLE_SIZE) {
    fp_algo_log_error("FATAL ERROR!!!!! input sizeof(ialgorithm_t) : %d bytes, is not equal to lib :%d",
                      size, ALGO_TABLE_SIZE);
  }
  if (table == nullptr) {
    fp_algo_log_debug("%s %s: INPUT ialgorithm ptr is NULL.", "[Error]", "getIalgorithm");
  }
  // If no name matches, the version word keeps whatever the block held.
  for (int i = 0; i < 3; ++i) {
    if (strcmp(kVersions[i].name, ALGO_HD_VERSION_NAME) == 0) {
      StoreVersion(ALGO_VERSION_BASE + i);
      break;
    }
  }
  fp_algo_log_error("enum hd_algo_ver     : %d", LoadVersion());
  // The start-up call is made whether or not the block passed its check
  // (a failed check is only logged).
  int32_t result = -1;
  // A slot left empty by the reordering reads as null, and the result then stays -1.
  algo_call_t startup = algo_call_table[ALGO_CALL_CORE_STARTUP];
  if (startup != nullptr) result = reinterpret_cast<int32_t (*)(void)>(startup)();
  // A table smaller than the library's would be written past its end: only
  // tables of at least the library's size are filled.
  if (table != nullptr && size >= ALGO_TABLE_SIZE) {
    // Assembled in a local copy so the caller's table is replaced in one assignment. The core
    // fills its slots first, then the library writes 3, 4 and 17 to 20.
    ialgorithm_t t;
    memset(&t, 0, sizeof t);
    algo_core_fill_slots(&t);
    t.enrolGetProgress = enrolGetProgress;
    t.isFingerJudge = fernwick_isFingerJudge;
    t.antiTapeCrackCheck = anti_tape_crack_check;
    t.imagePreprocess = image_preprocess;
    t.predictFingerSpoof = predict_finger_spoof;
    t.extendImageBorder = extend_image_border;
    *table = t;
  }
  return result;
}

int getIalgorithmVersion(void) {
  // The word the start-up stored, also when the block failed its check
  // (that is only logged); before the start-up the block is still
  // enciphered and holds no version.
  return g_map_deciphered != 0 ? LoadVersion() : -1;
}

int32_t enrolGetProgress(algo_handle_t session) {
  if (session == nullptr) return 0;
  return static_cast<const algo_enrol_session_head_t*>(session)->progress;
}

// The words and the sensor type are stored before the type is examined, so a -1 for an unknown
// type still replaces them. fp_ta_config must already point at a configuration.
int algoConfigInit(algo_config_t* config) {
  if (config == nullptr) return -1;
  CopyConfig(config, "algoConfigInit");
  g_sensor_type = config->sensor_type;
  // A nonzero flag selects the other orientation's size, which need not be a plain swap: type 1
  // goes from 108 x 88 to 88 x 112.
  const int32_t t = config->orientation_flag;
  const bool ex = fp_ta_config->sv_image_preprocess_ex_flag == 1;
  const int32_t ew = static_cast<int32_t>(fp_ta_config->ext_image_width);
  const int32_t eh = static_cast<int32_t>(fp_ta_config->ext_image_height);
  // For types 12 and 14 the extended size replaces the sensor's own when the flag is set, so the
  // profile describes the image after its border has grown.
  switch (config->sensor_type) {
    case 1: SetProfile(1, t ? 88 : 108, t ? 112 : 88, 0, 800); break;
    case 2: SetProfile(1, 132, 112, 2, 400); break;
    case 4: SetProfile(0, 176, 64, 4, 600); break;
    case 9: SetProfile(1, t ? 64 : 80, t ? 80 : 64, 10, 800); break;
    case 10: SetProfile(1, 176, 64, 6, 800); break;
    case 11: SetProfile(1, 56, 64, 10, 800); break;
    case 12: SetProfile(1, ex ? ew : 36, ex ? eh : 160, 23, 800); break;
    case 13: SetProfile(1, 46, 160, 23, 800); break;
    case 14:
      fp_algo_log_debug("[alg] detected SENSOR_TYPE_4E58");
      if (ex) fp_algo_log_debug("[alg] using border grow (%d, %d)", ew, eh);
      SetProfile(1, ex ? ew : (t ? 64 : 80), ex ? eh : (t ? 80 : 64), 27, 800);
      break;
    default:
      fp_algo_log_error("chip type error, algo init failed!\n");
      return -1;
  }
  return 0;
}

// Replaces words 1 to 8 only; the sensor type and profile stay as algoConfigInit left them.
int algoConfigDynamic(algo_config_t* config) {
  if (config == nullptr) return -1;
  CopyConfig(config, "algoConfigDynamic");
  return 0;
}

int32_t algo_sensor_type(void) { return g_sensor_type; }

// Returns just the stored words 1 to 8. The sensor type, orientation flag and reserved words come
// back as 0; algo_sensor_type gives the type.
algo_config_t* algoConfigGet(algo_config_t* out) {
  if (out == nullptr) return nullptr;
  memset(out, 0, sizeof *out);
  int32_t* w = &out->sensor_type;
  for (int i = 0; i < 8; ++i) w[i + 1] = g_config[i];
  return out;
}

}  // extern "C"
