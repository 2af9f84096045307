// Normal-world client side: open a session on a TA, invoke commands with
// parameters, close. In-process over the host kit, with the copy semantics of
// temporary memory references: the TA sees a buffer of exactly the size the
// client gives, and only what fits is copied back.
#pragma once

#include <stdint.h>

#include "platform/tee/tee_api.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef uint32_t TEEC_Result;
typedef TEE_UUID TEEC_UUID;

#define TEEC_SUCCESS 0x00000000u
#define TEEC_ERROR_GENERIC 0xFFFF0000u
#define TEEC_ERROR_BAD_PARAMETERS 0xFFFF0006u
#define TEEC_ERROR_BAD_STATE 0xFFFF0007u
#define TEEC_ERROR_ITEM_NOT_FOUND 0xFFFF0008u
#define TEEC_ERROR_OUT_OF_MEMORY 0xFFFF000Cu
#define TEEC_ERROR_SHORT_BUFFER 0xFFFF0010u

#define TEEC_ORIGIN_API 1u
#define TEEC_ORIGIN_COMMS 2u
#define TEEC_ORIGIN_TEE 3u
#define TEEC_ORIGIN_TRUSTED_APP 4u

#define TEEC_LOGIN_PUBLIC 0u

#define TEEC_NONE 0u
#define TEEC_VALUE_INPUT 1u
#define TEEC_VALUE_OUTPUT 2u
#define TEEC_VALUE_INOUT 3u
#define TEEC_MEMREF_TEMP_INPUT 5u
#define TEEC_MEMREF_TEMP_OUTPUT 6u
#define TEEC_MEMREF_TEMP_INOUT 7u
#define TEEC_PARAM_TYPES(t0, t1, t2, t3) TEE_PARAM_TYPES(t0, t1, t2, t3)

typedef struct {
  int initialized;
} TEEC_Context;

typedef struct {
  TEEC_Context* context;
  void* instance;
  void* session_context;
} TEEC_Session;

typedef struct {
  void* buffer;
  uint32_t size;
} TEEC_TempMemoryReference;

typedef struct {
  uint32_t a;
  uint32_t b;
} TEEC_Value;

typedef union {
  TEEC_TempMemoryReference tmpref;
  TEEC_Value value;
} TEEC_Parameter;

typedef struct {
  uint32_t started;
  uint32_t paramTypes;
  TEEC_Parameter params[4];
} TEEC_Operation;

TEEC_Result TEEC_InitializeContext(const char* name, TEEC_Context* context);
void TEEC_FinalizeContext(TEEC_Context* context);
TEEC_Result TEEC_OpenSession(TEEC_Context* context, TEEC_Session* session,
                             const TEEC_UUID* destination, uint32_t connectionMethod,
                             const void* connectionData, TEEC_Operation* operation,
                             uint32_t* returnOrigin);
void TEEC_CloseSession(TEEC_Session* session);
TEEC_Result TEEC_InvokeCommand(TEEC_Session* session, uint32_t commandID,
                               TEEC_Operation* operation, uint32_t* returnOrigin);

#ifdef __cplusplus
}
#endif
