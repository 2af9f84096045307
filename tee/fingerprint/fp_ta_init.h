// Bringing the service up and down (TCI_FP_CMD_INIT and TCI_FP_CMD_DEINIT),
// the build's identity texts and the service-wide switches the property
// commands change.
#pragma once

#include <stdint.h>

// The hd version of the matcher this service is built for.
#define FP_TA_ALGO_HD_VERSION "K47C"
#define FP_TA_VERSION_TEXT "fpCoreTA 4.7.3"
#define FP_TA_DRIVER_VERSION_TEXT "fpsensor driver 2.1.0"
#define FP_TA_BUILD_ID "fpCoreTA-4.7.3-k47c"
#define FP_TA_BRANCH_TEXT "release/k47c"

// Set by the engineering build only: there the engineer enrol mode, image
// injection, image retrieval and the split image store work, and the log
// level may reach 3.
#ifndef FP_TA_ENGINEERING
#define FP_TA_ENGINEERING 0
#endif

// Non-zero: TCI_FP_CMD_END_ENROLL finishes without a token (engineering
// build only).
extern uint32_t fp_engineer_enrol_mode;

int32_t fp_ta_device_init(void);
// 1 after TCI_FP_CMD_INIT succeeded, 0 at load and after TCI_FP_CMD_DEINIT.
int fp_ta_initialised(void);
// The handlers' guard: 0 when initialised, otherwise logs the handler's
// name and gives -501.
int32_t fp_ta_require_init(const char* handler_name);
