/*
 * Formats the log lines of the service and the matcher and passes them to the TEE trace printer.
 * Each filtered entry point compares the configured threshold with its own level and returns
 * before any formatting when the line is not wanted. What remains goes through Emit, which builds
 * the text on the stack, to zenthos_log, which does no filtering.
 */
#include "tee/fingerprint/fp_ta_log.h"

#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include "platform/tee/tee_api.h"
#include "tee/fingerprint/fp_ta_config.h"

namespace {

const char kServiceTag[] = "fpCoreTA";
const char kAlgoTag[] = "[fpCoreAlgo]";

// The threshold is read as an unsigned byte and compared as a signed value.
int32_t Threshold() { return static_cast<int32_t>(fp_ta_config->log_level); }

void Emit(int32_t level, const char* tag, const char* format, va_list args) {
  char line[FP_LOG_BUFFER_SIZE];
  memset(line, 0, sizeof line);
  // Text beyond 511 characters is cut; the terminating zero is kept.
  vsnprintf(line, sizeof line, format, args);
  zenthos_log(level, tag, line);
}

}  // namespace

void fp_ta_log(int32_t level, const char* format, ...) {
  if (Threshold() < level) return;
  va_list args;
  va_start(args, format);
  Emit(level, kServiceTag, format, args);
  va_end(args);
}

void fp_algo_log_debug(const char* format, ...) {
  if (Threshold() <= FP_LOG_INFO) return;
  va_list args;
  va_start(args, format);
  Emit(FP_LOG_DBG, kAlgoTag, format, args);
  va_end(args);
}

void fp_algo_log_error(const char* format, ...) {
  if (Threshold() == 0) return;
  va_list args;
  va_start(args, format);
  Emit(FP_LOG_ERR, kAlgoTag, format, args);
  va_end(args);
}

void zenthos_log(int32_t level, const char* tag, const char* message) {
  if (tag == nullptr) tag = "";
  if (message == nullptr) message = "";
  if (level == FP_LOG_ERR) {
    tee_trace_printf("zenthos_log", 1, "%s ERR:%s ", tag, message);
  } else if (level == FP_LOG_INFO) {
    tee_trace_printf("zenthos_log", 2, "%s INFO:%s ", tag, message);
  } else {
    // Any level other than 1 or 2 is labelled DBG.
    tee_trace_printf("zenthos_log", 3, "%s DBG:%s ", tag, message);
  }
}
