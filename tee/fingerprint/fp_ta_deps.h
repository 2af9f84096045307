// The sensor module and matcher adapter calls of the initialisation and
// diagnostic handlers. While the matcher adapter is not in the tree its calls
// are declared here and answered by the placeholders in
// fp_ta_pending_algo.cpp, which fail as the adapter would when it cannot
// serve; the adapter's own header takes over as soon as it exists.
#pragma once

#include <stdint.h>

#include "tee/fingerprint/fp_image.h"
#include "tee/fingerprint/fp_tci.h"

#include "tee/fingerprint/sensor/fp_sensormodule.h"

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
