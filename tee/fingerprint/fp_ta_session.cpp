#include "tee/fingerprint/fp_ta_session.h"

#include "tee/fingerprint/algo/fp_algomodule.h"
#include "tee/fingerprint/fp_ta_cmd.h"
#include "tee/fingerprint/fp_ta_context.h"
#include "tee/fingerprint/fp_ta_hw_auth.h"
#include "tee/fingerprint/fp_ta_init.h"
#include "tee/fingerprint/fp_ta_log.h"
#include "tee/fingerprint/fp_tci.h"

namespace {

constexpr uint32_t kNone = 0;  // no session holds it

struct Holders {
  uint32_t current;   // the session of the running command
  uint32_t last_id;   // the last id handed out
  uint32_t enrol;     // the session holding the enrolment
  uint32_t identify;  // the session holding the identification
  bool enrol_open;    // START_ENROLL opened the matcher's enrol session
};

Holders g_holders = {kNone, 0, kNone, kNone, false};

bool EnrolmentCommand(uint32_t id) {
  return id == TCI_FP_CMD_PRE_ENROLL || id == TCI_FP_CMD_AUTHORIZE_ENROL ||
         id == TCI_FP_CMD_START_ENROLL || id == TCI_FP_CMD_ENROLL_IMG ||
         id == TCI_FP_CMD_END_ENROLL;
}

bool IdentificationCommand(uint32_t id) {
  return id == TCI_FP_CMD_BEGIN_AUTHENTICATE || id == TCI_FP_CMD_AUTHENTICATE ||
         id == TCI_FP_CMD_END_AUTHENTICATE || id == TCI_FP_CMD_UPDATE_TEMPLATE;
}

// The image commands feed whichever of the two is open.
bool BoundCommand(uint32_t id) {
  return EnrolmentCommand(id) || IdentificationCommand(id) || id == TCI_FP_CMD_CAPTURE_IMAGE ||
         id == TCI_FP_CMD_INJECT;
}

bool HeldByOther(uint32_t holder) { return holder != kNone && holder != g_holders.current; }

// Gives up what has ended by itself: an identification whose state went back
// to idle, an enrolment with neither a live challenge nor an open session.
void Settle() {
  if (fp_ta_state == FP_TA_STATE_IDLE) g_holders.identify = kNone;
  if (!fp_ta_hw_auth_enrol_pending() && !g_holders.enrol_open) g_holders.enrol = kNone;
}

}  // namespace

void fp_ta_session_enter(uint32_t session) { g_holders.current = session; }

uint32_t fp_ta_session_open(void) {
  if (++g_holders.last_id == kNone) ++g_holders.last_id;
  return g_holders.last_id;
}

void fp_ta_session_close(uint32_t session) {
  if (session == kNone) return;
  const bool initialised = fp_ta_initialised() != 0;
  if (g_holders.identify == session) {
    fp_ta_log(FP_LOG_INFO, "fp_ta session %u closed: its identification ends", session);
    if (initialised) fp_identifyFinish();
    fp_ta_state_reset();
    fp_set_capture_since_identify(0);
    fp_update_index = -1;
    fp_last_matched_fid = 0xFFFFFFFFu;
    set_auth_challenge(0);
    g_holders.identify = kNone;
  }
  if (g_holders.enrol == session) {
    fp_ta_log(FP_LOG_INFO, "fp_ta session %u closed: its enrolment ends", session);
    clear_enrol_challenge();
    clear_incoming_token();
    // Ends the matcher's enrol session left open.
    if (initialised && g_holders.enrol_open) fp_identifyStart();
    g_holders.enrol_open = false;
    g_holders.enrol = kNone;
  }
}

int32_t fp_ta_session_check(uint32_t cmd_id) {
  Settle();
  if (!BoundCommand(cmd_id)) return 0;
  if (!HeldByOther(g_holders.enrol) && !HeldByOther(g_holders.identify)) return 0;
  fp_ta_log(FP_LOG_ERR, "fp_ta %s refused: session %u holds the %s", fp_ta_command_name(cmd_id),
            HeldByOther(g_holders.identify) ? g_holders.identify : g_holders.enrol,
            HeldByOther(g_holders.identify) ? "identification" : "enrolment");
  return FP_TA_ERR_OUT_OF_SEQUENCE;
}

void fp_ta_session_after(uint32_t cmd_id, int32_t result) {
  switch (cmd_id) {
    case TCI_FP_CMD_INIT:
    case TCI_FP_CMD_DEINIT:
      // A new or no service: nothing of an earlier enrolment is open.
      g_holders.enrol_open = false;
      g_holders.enrol = kNone;
      g_holders.identify = kNone;
      break;
    case TCI_FP_CMD_PRE_ENROLL:
    case TCI_FP_CMD_AUTHORIZE_ENROL:
      if (result == 0) g_holders.enrol = g_holders.current;
      break;
    case TCI_FP_CMD_START_ENROLL:
      if (result == 0) {
        g_holders.enrol = g_holders.current;
        g_holders.enrol_open = true;
      }
      break;
    case TCI_FP_CMD_END_ENROLL:
      // -505: refused in another group, the enrolment stays open.
      if (result != FP_TA_ERR_OUT_OF_SEQUENCE) g_holders.enrol_open = false;
      break;
    case TCI_FP_CMD_BEGIN_AUTHENTICATE:
      if (result == 0) {
        g_holders.identify = g_holders.current;
        // The identification's start ended any enrol session.
        g_holders.enrol_open = false;
      }
      break;
    default:
      break;
  }
  Settle();
}
