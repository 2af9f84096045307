// The normal-world client side over the in-process kit.
#include "platform/tee/tee_client_api.h"

#include "platform/tee/tee_session_internal.h"

namespace {

// Builds the TA-side parameters from the client's operation. A null operation gives four zeroed
// slots, matching the type word 0 its callers then pass on. Memory references hand over the
// client's pointer and size, without copying bytes here. A false return means an unsupported type
// nibble, and the callers then do not call the TA at all.
bool ToTeeParams(const TEEC_Operation* op, TEE_Param out[4]) {
  for (int i = 0; i < 4; ++i) {
    out[i] = TEE_Param{};
    if (op == nullptr) continue;
    uint32_t t = TEE_PARAM_TYPE_GET(op->paramTypes, i);
    switch (t) {
      case TEEC_NONE:
        break;
      case TEEC_VALUE_INPUT:
      case TEEC_VALUE_OUTPUT:
      case TEEC_VALUE_INOUT:
        out[i].value.a = op->params[i].value.a;
        out[i].value.b = op->params[i].value.b;
        break;
      case TEEC_MEMREF_TEMP_INPUT:
      case TEEC_MEMREF_TEMP_OUTPUT:
      case TEEC_MEMREF_TEMP_INOUT:
        out[i].memref.buffer = op->params[i].tmpref.buffer;
        out[i].memref.size = op->params[i].tmpref.size;
        break;
      default:
        return false;  // registered memory is not offered by this client
    }
  }
  return true;
}

// Writes back only what the types mark as output: both words of a value, or the size of a memory
// reference. Input slots keep what the client put there.
void FromTeeParams(const TEE_Param in[4], TEEC_Operation* op) {
  if (op == nullptr) return;
  for (int i = 0; i < 4; ++i) {
    uint32_t t = TEE_PARAM_TYPE_GET(op->paramTypes, i);
    if (t == TEEC_VALUE_OUTPUT || t == TEEC_VALUE_INOUT) {
      op->params[i].value.a = in[i].value.a;
      op->params[i].value.b = in[i].value.b;
    } else if (t == TEEC_MEMREF_TEMP_OUTPUT || t == TEEC_MEMREF_TEMP_INOUT) {
      op->params[i].tmpref.size = in[i].memref.size;
    }
  }
}

}  // namespace

extern "C" {

TEEC_Result TEEC_InitializeContext(const char*, TEEC_Context* context) {
  if (context == nullptr) return TEEC_ERROR_BAD_PARAMETERS;
  context->initialized = 1;
  return TEEC_SUCCESS;
}

// Only clears the flag, which stops new sessions from being opened; sessions already open are not
// closed here.
void TEEC_FinalizeContext(TEEC_Context* context) {
  if (context != nullptr) context->initialized = 0;
}

TEEC_Result TEEC_OpenSession(TEEC_Context* context, TEEC_Session* session,
                             const TEEC_UUID* destination, uint32_t connectionMethod,
                             const void*, TEEC_Operation* operation, uint32_t* returnOrigin) {
  // This origin stands when the arguments are refused before the TA is reached; otherwise OpenOnTa
  // gets the chance to replace it.
  uint32_t origin = TEEC_ORIGIN_API;
  TEEC_Result r = TEEC_ERROR_BAD_PARAMETERS;
  TEE_Param params[4];
  if (context != nullptr && context->initialized && session != nullptr &&
      destination != nullptr && connectionMethod == TEEC_LOGIN_PUBLIC &&
      ToTeeParams(operation, params)) {
    tee_kit::TaInstance* ta = nullptr;
    void* ctx = nullptr;
    uint32_t types = operation != nullptr ? operation->paramTypes : 0;
    r = tee_kit::OpenOnTa(*destination, types, params, &ta, &ctx, &origin);
    // Runs on failure too, so output values and sizes left in params reach the client along with
    // the error code.
    FromTeeParams(params, operation);
    if (r == TEEC_SUCCESS) {
      // The session is filled in only on success; a failed open leaves the caller's structure as
      // it was.
      session->context = context;
      session->instance = ta;
      session->session_context = ctx;
    }
  }
  if (returnOrigin != nullptr) *returnOrigin = origin;
  return r;
}

void TEEC_CloseSession(TEEC_Session* session) {
  if (session == nullptr || session->instance == nullptr) return;
  tee_kit::CloseOnTa(static_cast<tee_kit::TaInstance*>(session->instance),
                     session->session_context);
  // Clearing the instance makes a second close do nothing and a later invoke return
  // TEEC_ERROR_BAD_PARAMETERS.
  session->instance = nullptr;
}

TEEC_Result TEEC_InvokeCommand(TEEC_Session* session, uint32_t commandID,
                               TEEC_Operation* operation, uint32_t* returnOrigin) {
  uint32_t origin = TEEC_ORIGIN_API;
  TEEC_Result r = TEEC_ERROR_BAD_PARAMETERS;
  TEE_Param params[4];
  // A null operation is allowed and invokes the command with no parameters. The context is not
  // checked again, only the instance set by a successful open.
  if (session != nullptr && session->instance != nullptr && ToTeeParams(operation, params)) {
    uint32_t types = operation != nullptr ? operation->paramTypes : 0;
    r = tee_kit::InvokeOnTa(static_cast<tee_kit::TaInstance*>(session->instance),
                            session->session_context, commandID, types, params, &origin);
    FromTeeParams(params, operation);
  }
  if (returnOrigin != nullptr) *returnOrigin = origin;
  return r;
}

}  // extern "C"
