// The fingerprint command channel: one message in, one handler, one message
// back.
#include <string.h>

#include "tee/fingerprint/fp_ta_cmd.h"
#include "tee/fingerprint/fp_ta_cmd_words.h"
#include "tee/fingerprint/fp_ta_log.h"
#include "tee/fingerprint/fp_ta_session.h"

uint32_t fp_ta_state = FP_TA_STATE_IDLE;

namespace {

// The message buffer: the 8-byte header and a payload area as large as the
// command buffer. Handlers write their responses into the payload area.
struct MessageBuffer {
  uint32_t header[2];
  uint8_t payload[FP_TCI_BUFFER_SIZE];
};

alignas(8) MessageBuffer g_message;
alignas(8) uint8_t g_command[FP_TCI_BUFFER_SIZE];

}  // namespace

int32_t fp_ta_state_begin_authenticate(int32_t step_result) {
  if (step_result != 0) {
    fp_ta_state = FP_TA_STATE_IDLE;
    return step_result;
  }
  if (fp_ta_state == FP_TA_STATE_AUTHENTICATING) {
    fp_ta_log(FP_LOG_ERR, "fp_ta fp_ta_state confused = %d!", static_cast<int>(fp_ta_state));
  }
  fp_ta_state = FP_TA_STATE_AUTHENTICATING;
  return 0;
}

void fp_ta_state_image_evaluated(void) {
  if (fp_ta_state == FP_TA_STATE_AUTHENTICATING) fp_ta_state = FP_TA_STATE_IMAGE_READY;
}

int32_t fp_ta_state_require_session(const char* handler_name, int log_confusion) {
  if (fp_ta_state != FP_TA_STATE_IDLE) return 0;
  if (log_confusion) {
    fp_ta_log(FP_LOG_ERR, "fp_ta %s, fp_ta_state confused = %d!",
              handler_name != nullptr ? handler_name : "", static_cast<int>(fp_ta_state));
  }
  return FP_TA_ERR_OUT_OF_SEQUENCE;
}

void fp_ta_state_reset(void) { fp_ta_state = FP_TA_STATE_IDLE; }

const char* fp_ta_command_name(uint32_t id) {
  if (id >= TCI_FP_CMD_COUNT) return "Unknown Cmd";
  return fp_ta_cmd_table[id].name;
}

int32_t fp_ta_dispatch_command(const void* cmd, void* rsp, uint32_t* rsp_len) {
  uint32_t id;
  memcpy(&id, cmd, sizeof id);
  if (id >= TCI_FP_CMD_COUNT) return FP_TA_ERR_BAD_COMMAND;
  const fp_ta_cmd_entry_t& entry = fp_ta_cmd_table[id];
  if (entry.id != id) {
    fp_ta_log(FP_LOG_ERR, "fp_ta cmd table confused!, table_idx:0x%x is not equal to cmd_id:0x%x",
              id, entry.id);
    return FP_TA_ERR_BAD_COMMAND;
  }
  // Another session's enrolment or identification: refused before the
  // handler can change anything of it.
  if (int32_t r = fp_ta_session_check(id)) {
    fp_respond(rsp, rsp_len, id, 4);
    return r;
  }
  const int32_t result = entry.handler(cmd, rsp, rsp_len);
  fp_ta_session_after(id, result);
  return result;
}

int32_t fp_ta_process_command(fp_tci_message_t* msg) {
  if (msg == nullptr) {
    fp_ta_log(FP_LOG_ERR, "fp_ta_entry %s:input parame is NULL", "fp_ta_process_command");
    return FP_TA_ERR_INVALID_INPUT;
  }
  // The client's message fills the header and the first 4080 payload bytes;
  // the rest of the payload area is cleared so that no earlier response is
  // read as part of this command.
  memcpy(&g_message, msg, FP_TCI_MESSAGE_SIZE);
  memset(g_message.payload + FP_TCI_PAYLOAD_SIZE, 0, FP_TCI_BUFFER_SIZE - FP_TCI_PAYLOAD_SIZE);
  uint32_t cmd_len = g_message.header[0];
  uint32_t sn = g_message.header[1];
  if (cmd_len > FP_TCI_BUFFER_SIZE) {
    fp_ta_log(FP_LOG_ERR, "fp_ta_entry TA Vessimund: Error, invalid data length (> %d).\n",
              static_cast<int>(FP_TCI_BUFFER_SIZE));
    return FP_TA_ERR_LENGTH;
  }
  // A command shorter than its id word would be read as the zeros behind it,
  // that is, as TCI_FP_CMD_INIT.
  if (cmd_len < sizeof(uint32_t)) {
    fp_ta_log(FP_LOG_ERR, "fp_ta_entry TA Vessimund: Error, invalid data length (< %d).\n",
              static_cast<int>(sizeof(uint32_t)));
    return FP_TA_ERR_LENGTH;
  }
  memcpy(g_command, g_message.payload, cmd_len);
  // The command record is read from a buffer that holds only this command.
  memset(g_command + cmd_len, 0, FP_TCI_BUFFER_SIZE - cmd_len);
  uint32_t id;
  memcpy(&id, g_command, sizeof id);
  const char* name = fp_ta_command_name(id);
  fp_ta_log(FP_LOG_DBG, "fp_ta_entry cmd: %s, sn=%d, cmdLen :%d, cmd_id:%d", name,
            static_cast<int>(sn), static_cast<int>(cmd_len), static_cast<int>(id));
  int32_t result = fp_ta_dispatch_command(g_command, g_message.payload, &g_message.header[1]);
  if (result != 0) {
    fp_ta_log(FP_LOG_INFO, "fp_ta_entry cmd: %s, sn=%d, cmd_id:%d, ret: %d", name,
              static_cast<int>(g_message.header[1]), static_cast<int>(id), result);
  }
  memcpy(msg, &g_message, FP_TCI_MESSAGE_SIZE);
  return result;
}
