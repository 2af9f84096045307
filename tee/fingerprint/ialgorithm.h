// The interface between the service and the matcher library: the three entry
// points called by name, the table of 21 entry points, and the records that
// cross the boundary. Templates and sessions are opaque pointer-sized handles
// (NULL: none). Layouts are those of the 32-bit ARM target.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "tee/fingerprint/fp_image.h"

typedef void* algo_handle_t;

#define ALGO_CANDIDATE_MAX 5
#define ALGO_VERSION_BASE 600

// Coverage and quality of an image, as the library reports them.
typedef struct {
  int32_t coverage;  // percent of the sensor covered by the finger
  int32_t quality;
  int32_t core[6];   // the matcher core's own
} algo_quality_t;

// The matcher configuration the service hands to algoConfigInit.
typedef struct {
  int32_t sensor_type;
  int32_t enrol_template_count;   // "total enrol template num"
  int32_t update_template_count;  // "total update template num"
  int32_t study_enable;
  int32_t security_value;
  int32_t enrol_area_threshold;
  int32_t enrol_quality_threshold;
  int32_t overlay;     // "overlap area TH"
  int32_t preoverlay;
  int32_t orientation_flag;
  int32_t reserved[4];
} algo_config_t;

// One entry of the fixed-texture check queue.
typedef struct {
  fp_image_t* p_image;
  algo_handle_t p_subtemplate;
  uint32_t finger_id;
  uint32_t bad_tpl_flag;  // 1: this sub-template must not update a template
} fixed_texture_t;

typedef struct {
  algo_handle_t (*enrolStart)(void);
  int32_t (*ialgoSlot1)(void);
  uint32_t (*enrolAddImage)(algo_handle_t session, fp_image_t* image, algo_quality_t* quality);
  int32_t (*enrolGetProgress)(algo_handle_t session);
  int32_t (*isFingerJudge)(fp_image_t* raw_image, int* is_finger);
  int32_t (*enrolGetTemplate)(algo_handle_t session, algo_handle_t* tpl);
  int32_t (*enrolFinish)(algo_handle_t session);
  int32_t (*identifyImage)(fp_image_t* image, algo_handle_t* candidates, int count, int* index,
                           int* score, algo_quality_t* quality);
  int32_t (*ialgoSlot8)(void);
  uint32_t (*templateGetPackedSize)(algo_handle_t tpl);
  int32_t (*templatePack)(algo_handle_t tpl, uint8_t* buffer);
  int32_t (*templateUnpack)(const uint8_t* packed, uint32_t size, int* mt_size,
                            algo_handle_t* tpl);
  int32_t (*templateDelete)(algo_handle_t tpl);
  int32_t (*getImageQuality)(fp_image_t* image, algo_quality_t* quality);
  int32_t (*extractCurTemplate)(algo_handle_t* subtpl);
  int32_t (*identifyUpdateTemplate)(int* updated, algo_handle_t* subtpl, algo_handle_t candidate,
                                    algo_handle_t* candidate_var);
  int32_t (*templateRelease)(algo_handle_t* subtpl_var);
  int32_t (*antiTapeCrackCheck)(fixed_texture_t* queue, int length, fixed_texture_t* last);
  int32_t (*imagePreprocess)(uint8_t* image, int width, int height);
  int32_t (*predictFingerSpoof)(uint8_t* pixels, int width, int height, int level, float* score);
  int32_t (*extendImageBorder)(uint8_t* image, int sensor_width, int sensor_height,
                               int ext_width, int ext_height);
} ialgorithm_t;

#define IALGORITHM_SLOTS 21

#if UINTPTR_MAX == 0xFFFFFFFFu
static_assert(sizeof(ialgorithm_t) == 84, "ialgorithm_t on the 32-bit target");
static_assert(offsetof(ialgorithm_t, extendImageBorder) == 80, "ialgorithm_t slot 20");
static_assert(sizeof(fixed_texture_t) == 16, "fixed_texture_t size");
static_assert(offsetof(fixed_texture_t, finger_id) == 8, "fixed_texture_t layout");
#endif
static_assert(sizeof(ialgorithm_t) == IALGORITHM_SLOTS * sizeof(void (*)(void)), "21 slots");
static_assert(sizeof(algo_config_t) == 56, "algo_config_t size");
static_assert(offsetof(algo_config_t, orientation_flag) == 36, "algo_config_t word 9");
static_assert(sizeof(algo_quality_t) == 32, "algo_quality_t size");

#ifdef __cplusplus
extern "C" {
#endif

// Fills all 21 slots of the table (size: the table's size, 84 on the target).
int getIalgorithm(ialgorithm_t* table, int size);
// 600 plus the index of the build's hardware-version name ("K47A", "K47B",
// "K47C"); valid after getIalgorithm.
int getIalgorithmVersion(void);
// Copies words 1 to 8 and applies words 0 and 9.
int algoConfigInit(algo_config_t* config);

// The library's group word, one 32-bit word of its state: the service's
// database layer stores the active user group id in it whenever it names or
// loads a template database. Only the matcher core reads it.
extern uint32_t algo_group_id;

#ifdef __cplusplus
}
#endif
