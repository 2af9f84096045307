// What a trusted application gives the kit: its five entry points and a
// header record (identity, stack size, flags) through which the kit finds them.
#pragma once

#include "platform/tee/tee_api.h"

#ifdef __cplusplus
extern "C" {
#endif

// Flag bits of the TA header.
#define TA_FLAG_USER_MODE 0x1u
#define TA_FLAG_EXEC_DDR 0x2u
#define TA_FLAG_SINGLE_INSTANCE 0x4u
#define TA_FLAG_MULTI_SESSION 0x8u

typedef struct {
  TEE_UUID uuid;
  uint32_t stack_size;
  uint32_t flags;
  TEE_Result (*create_entry)(void);
  void (*destroy_entry)(void);
  TEE_Result (*open_session_entry)(uint32_t paramTypes, TEE_Param params[4],
                                   void** sessionContext);
  void (*close_session_entry)(void* sessionContext);
  TEE_Result (*invoke_command_entry)(void* sessionContext, uint32_t commandID,
                                     uint32_t paramTypes, TEE_Param params[4]);
} ta_head_t;

// Every TA defines its header under this name.
extern const ta_head_t ta_head;

// Entry points every TA defines.
TEE_Result TA_CreateEntryPoint(void);
void TA_DestroyEntryPoint(void);
TEE_Result TA_OpenSessionEntryPoint(uint32_t paramTypes, TEE_Param params[4],
                                    void** sessionContext);
void TA_CloseSessionEntryPoint(void* sessionContext);
TEE_Result TA_InvokeCommandEntryPoint(void* sessionContext, uint32_t commandID,
                                      uint32_t paramTypes, TEE_Param params[4]);

#ifdef __cplusplus
}
#endif
