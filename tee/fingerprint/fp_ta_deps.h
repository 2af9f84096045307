// The sensor module and matcher adapter calls of the initialisation and
// diagnostic handlers. While a module is not in the tree its calls are
// declared here and answered by the placeholders in fp_ta_pending.cpp, which
// fail as the module would when it cannot serve; the module's own header
// takes over as soon as it exists.
#pragma once

#include <stdint.h>

#include "tee/fingerprint/fp_image.h"
#include "tee/fingerprint/fp_tci.h"

#if __has_include("tee/fingerprint/sensor/fp_sensormodule.h")
#include "tee/fingerprint/sensor/fp_sensormodule.h"
#define FP_TA_HAVE_SENSOR_MODULE 1
#else
#define FP_TA_HAVE_SENSOR_MODULE 0
int32_t fp_sensor_construct(fp_sensor_info_t* info);
void fp_sensor_destruct(fp_sensor_info_t* info);
int32_t fp_img_extend_sensor_init(fp_sensor_info_t* ext);
void fp_img_extend_sensor_deinit(fp_sensor_info_t* ext);
int32_t open_Sensor(void);
int32_t close_Sensor(void);
int32_t fp_sensor_wakeup(void);
int32_t fp_checkboard_test(fp_sensor_info_t* info, uint32_t* dead_pixels);
int32_t fp_get_relative_coords(int32_t* dx, int32_t* dy, uint32_t start);
int32_t fp_sensor_set_property(uint32_t tag, uint32_t value);
int32_t fp_sensor_read_reg(uint32_t address);
int32_t fp_sensor_debug(int32_t command, const uint8_t* in, uint32_t in_len, uint8_t* out,
                        uint32_t* out_len);
#endif

#if __has_include("tee/fingerprint/algo/fp_algomodule.h")
#include "tee/fingerprint/algo/fp_algomodule.h"
#define FP_TA_HAVE_ALGO_MODULE 1
#else
#define FP_TA_HAVE_ALGO_MODULE 0
typedef struct {
  int32_t quality;
  int32_t coverage;
  int32_t condition;
} fp_image_quality_t;
void fp_get_algo_instance(void);
int32_t fp_initAlgAndPPLib(void);
const char* fp_get_hd_version_name(void);
int32_t fp_get_algo_version(void);
void fp_algo_release(void);
void fp_identifyFinish(void);
int32_t fp_preprocessor(uint8_t* image);
int32_t fp_get_image_quality(fp_image_t* image, fp_image_quality_t* out);
int32_t algoSetProperty(int32_t tag, int32_t value);
int32_t fp_algo_get_tee_flag(void);
#endif
