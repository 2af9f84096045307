// Which client session an enrolment or an identification belongs to.
//
// The TA is multi-session: the HAL's session and others (the IFAA
// framework's, a test tool's) may be open at once, while the enrol
// challenge, the incoming token, the identify state, its operation id and
// the "captured since the last identification" mark exist once. An
// enrolment belongs to the session that began it (PRE_ENROLL,
// AUTHORIZE_ENROL or START_ENROLL) until its challenge is spent or given up
// and no enrol session is open; an identification to the session whose
// BEGIN_AUTHENTICATE opened it until the state is idle again. While one
// session holds either, the commands of enrolment and identification from
// any other session are refused (-505) before their handler runs, so they
// change nothing; the other commands stay open to every session. Closing a
// session ends what it holds.
#pragma once

#include <stdint.h>

// The session of the command being run; 0 for callers outside a session.
void fp_ta_session_enter(uint32_t session);
// A new session's id (never 0).
uint32_t fp_ta_session_open(void);
// Ends the enrolment and the identification the session holds.
void fp_ta_session_close(uint32_t session);

// 0 when the running session may run command `cmd_id`, else -505 (logged).
int32_t fp_ta_session_check(uint32_t cmd_id);
// After command `cmd_id` ran with `result`: takes or gives up what the
// command began or ended.
void fp_ta_session_after(uint32_t cmd_id, int32_t result);
