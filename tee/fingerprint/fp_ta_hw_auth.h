// Hardware authentication tokens: the check of the token that authorises an
// enrolment (issued elsewhere for the enrol challenge handed out here) and
// the token issued for every successful identification. Both are
// HMAC-SHA256 under a 32-byte key taken from the TEE's boot seed; the key
// never leaves the TA and is never stored.
#pragma once

#include <stddef.h>
#include <stdint.h>

#define FP_HW_AUTH_TOKEN_SIZE 69u
#define FP_HW_AUTH_MAC_OFFSET 37u  // the MAC covers bytes 0 to 36
#define FP_HW_AUTH_KEY_SIZE 32u
#define FP_HW_AUTH_TYPE_PASSWORD 1u     // authenticator bits: gatekeeper
#define FP_HW_AUTH_TYPE_FINGERPRINT 2u  // and this TA
#define FP_HW_AUTH_CHALLENGE_DRAWS 6

// The public 69-byte layout of keystore and gatekeeper.
typedef struct __attribute__((packed)) {
  uint8_t version;              // 0
  uint64_t challenge;           // little-endian
  uint64_t user_id;             // little-endian
  uint64_t authenticator_id;    // little-endian
  uint32_t authenticator_type;  // big-endian
  uint64_t timestamp;           // big-endian, milliseconds
  uint8_t hmac[32];
} hw_auth_token_t;

static_assert(sizeof(hw_auth_token_t) == 69, "hw_auth_token_t size");
static_assert(offsetof(hw_auth_token_t, challenge) == 1, "challenge offset");
static_assert(offsetof(hw_auth_token_t, user_id) == 9, "user_id offset");
static_assert(offsetof(hw_auth_token_t, authenticator_id) == 17, "authenticator_id offset");
static_assert(offsetof(hw_auth_token_t, authenticator_type) == 25, "authenticator_type offset");
static_assert(offsetof(hw_auth_token_t, timestamp) == 29, "timestamp offset");
static_assert(offsetof(hw_auth_token_t, hmac) == 37, "hmac offset");

int32_t fp_ta_hw_auth_init(void);
int32_t fp_ta_hw_auth_unwrap_key(const uint8_t* wrapped_key, uint32_t wrapped_size, uint8_t* key,
                                 uint32_t* key_len);
// A new non-zero enrol challenge (its creation time is now).
int32_t get_enrol_challenge(uint64_t* challenge);
// Validates the token and keeps it, with the active group, for END_ENROLL;
// a refused token (-501, -502, -507) leaves the kept one as it was.
int32_t authorize_enrol(const uint8_t* token, uint32_t length);
// 0, -501 (no key, no or another challenge, wrong MAC, not a password
// token), -502 (expired) or -507 (no MAC computed). The enrol challenge
// stays valid.
int32_t validate_incoming_token(void);
// 0 when no finger of the active group's set belongs to a user other than
// `user_id` (fingers with user id 0 name none), else -501.
int32_t fp_ta_hw_auth_user_fits_set(uint64_t user_id);
// The group AUTHORIZE_ENROL accepted the token in (FP_ACTIVE_GROUP_NONE:
// none), and whether an enrol challenge is live.
uint32_t fp_ta_hw_auth_enrol_group(void);
int fp_ta_hw_auth_enrol_pending(void);
// Validates, and hands out the incoming token's user id whatever the result.
int32_t validate_token_get_user_id(uint64_t* user_id);
void clear_incoming_token(void);
// Ends the enrol challenge: no token issued for it validates any more (an
// enrolment it authorised is done).
void clear_enrol_challenge(void);
int32_t update_incoming_token(const uint8_t* token, uint32_t length);
int32_t set_auth_challenge(uint64_t operation_id);
// The token of a match with the active group's entry at `db_index`.
int32_t get_auth_result(uint8_t* token, uint32_t size, uint32_t db_index);
