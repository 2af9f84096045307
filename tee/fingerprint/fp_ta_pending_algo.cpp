// The matcher adapter's calls made by initialisation and the diagnostic
// commands, while the adapter is not in the tree: there is no matcher
// instance, so its initialisation fails and initialisation stops there.
// Built only while tee/fingerprint/algo/fp_algomodule.h does not exist.
#include "tee/fingerprint/fp_ta_deps.h"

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
