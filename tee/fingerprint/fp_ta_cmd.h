// The command table, the dispatcher and the service's authentication state.
#pragma once

#include <stdint.h>

#include "tee/fingerprint/fp_tci.h"

// A handler reads its command record, writes its response record and the
// response length, and returns a signed result.
typedef int32_t (*fp_ta_cmd_handler_t)(const void* cmd, void* rsp, uint32_t* rsp_len);

typedef struct {
  uint32_t id;
  fp_ta_cmd_handler_t handler;
  const char* name;
} fp_ta_cmd_entry_t;

extern const fp_ta_cmd_entry_t fp_ta_cmd_table[TCI_FP_CMD_COUNT];

// 0 idle, 2 an identify session is open, 3 an identify image is ready.
extern uint32_t fp_ta_state;

// Runs one command message of FP_TCI_MESSAGE_SIZE bytes in place.
int32_t fp_ta_process_command(fp_tci_message_t* msg);
int32_t fp_ta_dispatch_command(const void* cmd, void* rsp, uint32_t* rsp_len);
const char* fp_ta_command_name(uint32_t id);
