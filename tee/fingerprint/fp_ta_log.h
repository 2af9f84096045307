// Log entry points of the service and of the matcher library. Lines print
// only when the configuration's log level reaches their level; messages of
// the service begin with their module's name.
#pragma once

#include <stdint.h>

#define FP_LOG_ERR 1
#define FP_LOG_INFO 2
#define FP_LOG_DBG 3
#define FP_LOG_BUFFER_SIZE 512

void fp_ta_log(int32_t level, const char* format, ...) __attribute__((format(printf, 2, 3)));
void fp_algo_log_debug(const char* format, ...) __attribute__((format(printf, 1, 2)));
void fp_algo_log_error(const char* format, ...) __attribute__((format(printf, 1, 2)));
// The common sink: one line through the TEE kit's trace printer, always.
void zenthos_log(int32_t level, const char* tag, const char* message);
