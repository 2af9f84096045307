// Session plumbing shared by the TA-to-TA calls and the client side.
#pragma once

#include "platform/tee/tee_ta.h"

namespace tee_kit {

struct TaInstance {
  const ta_head_t* head;
  bool created;
  int sessions;
};

// The TA that called the TA now running; nullptr for a normal-world client.
const TEE_UUID* CurrentCaller();

TEE_Result OpenOnTa(const TEE_UUID& uuid, uint32_t types, TEE_Param* params,
                    TaInstance** instance, void** context, uint32_t* origin);
TEE_Result InvokeOnTa(TaInstance* ta, void* context, uint32_t cmd, uint32_t types,
                      TEE_Param* params, uint32_t* origin);
void CloseOnTa(TaInstance* ta, void* context);

}  // namespace tee_kit
