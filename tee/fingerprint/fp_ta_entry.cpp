// The TA's entry points and header: command 3 carries a fingerprint command
// message, commands 0x7FFF0001 to 0x7FFF0003 are the IFAA queries.
#include <string.h>

#include "platform/tee/tee_ta.h"
#include "tee/fingerprint/fp_ta_cmd.h"
#include "tee/fingerprint/fp_ta_handlers.h"
#include "tee/fingerprint/fp_ta_log.h"
#include "tee/fingerprint/fp_ta_session.h"

namespace {

// Printed in the log line of each invoked command; no answer to the client carries it from here.
const char kTeeVersion[] = "zenthos-host-1.0";

// One in-out buffer, because the command is read from it and the response is written back over it.
constexpr uint32_t kTypesMessage =
    TEE_PARAM_TYPES(TEE_PARAM_TYPE_MEMREF_INOUT, TEE_PARAM_TYPE_NONE, TEE_PARAM_TYPE_NONE,
                    TEE_PARAM_TYPE_NONE);
// Output only: a query takes no input beyond its command ID.
constexpr uint32_t kTypesQuery =
    TEE_PARAM_TYPES(TEE_PARAM_TYPE_MEMREF_OUTPUT, TEE_PARAM_TYPE_NONE, TEE_PARAM_TYPE_NONE,
                    TEE_PARAM_TYPE_NONE);

// Logs and returns the code in one step, so a refused parameter set leaves the same trace
// whichever check caught it.
TEE_Result BadParams() {
  fp_ta_log(FP_LOG_ERR, "fp_ta_entry bad params");
  return TEE_ERROR_BAD_PARAMETERS;
}

// Runs the message in place and then lays the result over its first four bytes, so the client
// finds the code there as well as in the return value.
TEE_Result FingerprintCommand(uint32_t types, TEE_Param* params) {
  // The message travels whole both ways: a buffer shorter than it is refused
  // before anything is read from or written to it.
  if (types != kTypesMessage || params[0].memref.size < FP_TCI_MESSAGE_SIZE) return BadParams();
  uint8_t* buffer = static_cast<uint8_t*>(params[0].memref.buffer);
  int32_t result = fp_ta_process_command(reinterpret_cast<fp_tci_message_t*>(buffer));
  memcpy(buffer, &result, sizeof result);
  // The response length is the word behind the result. It is read after the command has run, when
  // the response is in the buffer.
  uint32_t rsp_len;
  memcpy(&rsp_len, buffer + 4, sizeof rsp_len);
  // The reported size never exceeds the buffer the client gave.
  uint64_t size = static_cast<uint64_t>(rsp_len) + 8;
  // The sum is made in 64 bits so that it cannot wrap: a length of 4 reports 12 bytes, and
  // 0xFFFFFFFF gives 0x100000007 and is capped here, where 32 bits would have given 7.
  if (size > params[0].memref.size) size = params[0].memref.size;
  params[0].memref.size = static_cast<uint32_t>(size);
  fp_ta_log(FP_LOG_DBG, "fp_ta_entry TA return %d", result);
  // Negative codes pass through as their unsigned pattern, so -501 reaches the client as
  // 0xFFFFFE0B.
  return static_cast<TEE_Result>(result);
}

// The last branch takes whatever is not one of the first two commands; the switch in
// TA_InvokeCommandEntryPoint lets just the three query IDs through to here.
TEE_Result IfaaQuery(uint32_t cmd, uint32_t types, TEE_Param* params) {
  if (types != kTypesQuery) return BadParams();
  uint8_t* buffer = static_cast<uint8_t*>(params[0].memref.buffer);
  uint32_t result;
  if (cmd == FP_TA_CMD_IFAA_GET_LAST_IDENTIFIED_ID) {
    result = IFAA_GetFpLastIdentifiedId(buffer, &params[0].memref.size);
    fp_ta_log(FP_LOG_DBG, "fp_ta_entry GetLastIdentifiedFpId result 0x%x\n", result);
  } else if (cmd == FP_TA_CMD_IFAA_GET_AUTHENTICATOR_VERSION) {
    // The version query is not told the buffer's size, so the room for its four bytes has to be
    // checked before the call.
    if (params[0].memref.size < 4) return TEE_ERROR_SHORT_BUFFER;
    result = IFAA_GetAuthenticatorVersion(buffer);
    // On failure the size stays as the client gave it.
    if (result == 0) params[0].memref.size = 4;
    fp_ta_log(FP_LOG_DBG, "fp_ta_entry GetAuthenticatorVersion result 0x%x\n", result);
  } else {
    result = IFAA_GetFPIdList(buffer, &params[0].memref.size);
    fp_ta_log(FP_LOG_DBG, "fp_ta_entry GetFpIdList result 0x%x\n", result);
  }
  fp_ta_log(FP_LOG_DBG, "fp_ta_entry TA return %d", static_cast<int32_t>(result));
  return result;
}

}  // namespace

extern "C" {

TEE_Result TA_CreateEntryPoint(void) {
  fp_ta_log(FP_LOG_INFO, "fp_ta_entry %s", "TA_CreateEntryPoint");
  return TEE_SUCCESS;
}

void TA_DestroyEntryPoint(void) { fp_ta_log(FP_LOG_INFO, "fp_ta_entry %s", "TA_DestroyEntryPoint"); }

TEE_Result TA_OpenSessionEntryPoint(uint32_t, TEE_Param*, void** sessionContext) {
  fp_ta_log(FP_LOG_INFO, "fp_ta_entry %s", "TA_OpenSessionEntryPoint");
  // The session's id is its context: the commands it sends are told apart
  // from other sessions' by it.
  if (sessionContext != nullptr) {
    *sessionContext = reinterpret_cast<void*>(static_cast<uintptr_t>(fp_ta_session_open()));
  }
  return TEE_SUCCESS;
}

// Takes back the id that the open call stored as a pointer value; it is a number and must not be
// dereferenced.
void TA_CloseSessionEntryPoint(void* sessionContext) {
  fp_ta_log(FP_LOG_INFO, "fp_ta_entry %s", "TA_CloseSessionEntryPoint");
  fp_ta_session_close(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(sessionContext)));
}

TEE_Result TA_InvokeCommandEntryPoint(void* sessionContext, uint32_t commandID,
                                      uint32_t paramTypes, TEE_Param params[4]) {
  fp_ta_log(FP_LOG_INFO,
            "fp_ta_entry %s**************************!TA_InvokeCommandEntryPoint nCommandID "
            "pSessionContext %p 0x%x nParamTypes 0x%x\n",
            kTeeVersion, sessionContext, commandID, paramTypes);
  // Both handlers below use the first buffer without a null test of their own, so it is made here.
  if (params == nullptr || params[0].memref.buffer == nullptr) return BadParams();
  // Comes before the dispatch because the instance is shared by several sessions and the handlers
  // get no session argument: this call is what tells whose command is running.
  fp_ta_session_enter(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(sessionContext)));
  switch (commandID) {
    case FP_TA_CMD_FINGERPRINT:
      return FingerprintCommand(paramTypes, params);
    case FP_TA_CMD_IFAA_GET_LAST_IDENTIFIED_ID:
    case FP_TA_CMD_IFAA_GET_AUTHENTICATOR_VERSION:
    case FP_TA_CMD_IFAA_GET_FP_ID_LIST:
      return IfaaQuery(commandID, paramTypes, params);
    default:
      fp_ta_log(FP_LOG_ERR, "fp_ta_entry invalid command ID: %x", commandID);
      return TEE_ERROR_BAD_PARAMETERS;
  }
}

// UUID 5b9e0e41-2636-11e1-ad9e-0002a5d5c51c, 1 MiB stack, user mode,
// execution from DDR, single instance, multi-session, and bit 5.
const ta_head_t ta_head = {
    {0x5b9e0e41, 0x2636, 0x11e1, {0xad, 0x9e, 0x00, 0x02, 0xa5, 0xd5, 0xc5, 0x1c}},
    0x100000,
    TA_FLAG_USER_MODE | TA_FLAG_EXEC_DDR | TA_FLAG_SINGLE_INSTANCE | TA_FLAG_MULTI_SESSION | 0x20u,
    TA_CreateEntryPoint,
    TA_DestroyEntryPoint,
    TA_OpenSessionEntryPoint,
    TA_CloseSessionEntryPoint,
    TA_InvokeCommandEntryPoint};

}  // extern "C"
