/*
 * Tells another TA, addressed by a fixed UUID, which finger matched and when. A notification is
 * self-contained: it opens a session, sends one command with a small message and closes the
 * session, so nothing is kept between calls.
 */
#include "tee/fingerprint/fp_soter_api.h"

#include <string.h>

#include "tee/fingerprint/fp_ta_log.h"

const TEE_UUID fp_soter_uuid = {
    0x2EA702FA, 0x17BC, 0x4752, {0xB3, 0xAD, 0xB2, 0x87, 0x1A, 0x77, 0x23, 0x47}};

TEE_Result notify_soter_match_result(uint64_t timestamp, uint32_t fid32) {
  fp_ta_log(FP_LOG_DBG, "fp_soter_api %s,timestamp: %d, finger_id: %d",
            "notify_soter_match_result", static_cast<int>(timestamp), static_cast<int>(fid32));
  TEE_TASessionHandle session = nullptr;
  // Neither this call nor the command below has a time limit, so the caller is held until the
  // other side answers.
  TEE_Result r = TEE_OpenTASession(&fp_soter_uuid, TEE_TIMEOUT_INFINITE, 0, nullptr, &session,
                                   nullptr);
  if (r != TEE_SUCCESS) {
    fp_ta_log(FP_LOG_ERR, "fp_soter_api Open soter session fails\n");
    return r;
  }
  fp_ta_log(FP_LOG_DBG, "fp_soter_api Open session result 0x%x, session %p\n", r,
            static_cast<void*>(session));
  fp_ta_log(FP_LOG_DBG, "fp_soter_api Invoke set finger id\n");
  soter_fid_message message;
  // Clears any padding too, so no leftover stack bytes travel to the other TA.
  memset(&message, 0, sizeof message);
  message.version = 0;
  message.finger_id = fid32;
  message.timestamp = timestamp;
  TEE_Param params[4];
  memset(params, 0, sizeof params);
  // The message travels in slot 1, so the type word must mark that slot, and no other, as an input
  // buffer.
  params[1].memref.buffer = &message;
  params[1].memref.size = sizeof message;
  const uint32_t types = TEE_PARAM_TYPES(TEE_PARAM_TYPE_NONE, TEE_PARAM_TYPE_MEMREF_INPUT,
                                         TEE_PARAM_TYPE_NONE, TEE_PARAM_TYPE_NONE);
  uint32_t origin = 0;
  r = TEE_InvokeTACommand(session, TEE_TIMEOUT_INFINITE, FP_SOTER_CMD_SET_FINGER_ID, types,
                          params, &origin);
  if (r != TEE_SUCCESS) fp_ta_log(FP_LOG_ERR, "fp_soter_api Invoke set finger id fails\n");
  TEE_CloseTASession(session);
  return r;
}
