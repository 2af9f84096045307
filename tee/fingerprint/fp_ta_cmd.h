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

// The identify sequence's state rules, called by the handlers at each event.
// BEGIN_AUTHENTICATE: a stored challenge opens the session (state 2; logged
// as confused when one was open already), any failure closes it (state 0).
// Returns step_result.
int32_t fp_ta_state_begin_authenticate(int32_t step_result);
// CAPTURE_IMAGE captured and evaluated an image: 2 becomes 3.
void fp_ta_state_image_evaluated(void);
// AUTHENTICATE and END_AUTHENTICATE need an open session: 0, or -505 when
// the state is idle (END_AUTHENTICATE logs it under its name).
int32_t fp_ta_state_require_session(const char* handler_name, int log_confusion);
// AUTHENTICATE's identification, remapping or id lookup failed, a template
// update failed, or END_AUTHENTICATE ran: back to idle.
void fp_ta_state_reset(void);

// Runs one command message of FP_TCI_MESSAGE_SIZE bytes in place.
int32_t fp_ta_process_command(fp_tci_message_t* msg);
int32_t fp_ta_dispatch_command(const void* cmd, void* rsp, uint32_t* rsp_len);
const char* fp_ta_command_name(uint32_t id);
