// Session plumbing shared by the TA-to-TA calls and the client side.
#pragma once

#include <mutex>

#include "platform/tee/tee_ta.h"

namespace tee_kit {

// One registered TA and its single instance. A TEE enters an instance from
// one thread at a time: every entry point (create, open, invoke, close,
// destroy) runs with `entry` held, so calls from several client threads queue
// up. A TA calling another TA from inside a command holds its own instance
// while the callee takes its own.
struct TaInstance {
  explicit TaInstance(const ta_head_t* h) : head(h) {}
  const ta_head_t* head;
  bool created = false;
  int sessions = 0;
  std::mutex entry;
};

// The TA that called the TA now running on this thread; nullptr for a
// normal-world client.
const TEE_UUID* CurrentCaller();

TEE_Result OpenOnTa(const TEE_UUID& uuid, uint32_t types, TEE_Param* params,
                    TaInstance** instance, void** context, uint32_t* origin);
TEE_Result InvokeOnTa(TaInstance* ta, void* context, uint32_t cmd, uint32_t types,
                      TEE_Param* params, uint32_t* origin);
void CloseOnTa(TaInstance* ta, void* context);

}  // namespace tee_kit
