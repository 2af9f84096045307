// The match notification to the Soter service, a TA of its own.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "platform/tee/tee_api.h"

#define FP_SOTER_CMD_SET_FINGER_ID 0xFF04u

// The message of command 0xFF04, in the TEE's (little-endian) byte order.
typedef struct {
  uint32_t version;    // 0
  uint32_t finger_id;  // the matched fid32
  uint64_t timestamp;  // TEE time in ms of the capture that matched
} soter_fid_message;

static_assert(sizeof(soter_fid_message) == 16, "soter_fid_message size");
static_assert(offsetof(soter_fid_message, timestamp) == 8, "soter_fid_message layout");

extern const TEE_UUID fp_soter_uuid;

// Opens a session to the Soter service, sends the message and closes the
// session; returns the TEE result of the open or of the invocation.
TEE_Result notify_soter_match_result(uint64_t timestamp, uint32_t fid32);
