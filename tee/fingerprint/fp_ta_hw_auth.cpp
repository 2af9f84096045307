/*
 * Issues the enrol challenge, checks the tokens presented for it, and builds the MACed token of an
 * identification. The state shared by these paths is g_auth, and fp_ta_hw_auth_init must run first
 * because it fetches the key. For an enrolment, get_enrol_challenge draws a number,
 * authorize_enrol checks a token against it and keeps the token with the active group,
 * validate_incoming_token repeats the checks on the kept copy, and the two clear functions end it.
 * For an identification, set_auth_challenge stores the operation id and get_auth_result puts it
 * into a token together with the match's time and user.
 */
#include "tee/fingerprint/fp_ta_hw_auth.h"

#include <string.h>

#include "tee/fingerprint/fp_db.h"
#include "tee/fingerprint/fp_platform_crypto.h"
#include "tee/fingerprint/fp_ta_config.h"
#include "tee/fingerprint/fp_ta_context.h"
#include "tee/fingerprint/fp_ta_log.h"
#include "tee/fingerprint/fp_tci.h"

namespace {

// fp_get_boot_seed is given no size, so the buffer must be at least as long as what it writes; the
// first 32 bytes become the key.
constexpr uint32_t kWorkBufferSize = 128;
// Marks the absence of a challenge time. ValidateToken tests the challenge itself, so this value
// does not enter an age calculation.
constexpr uint64_t kNoTime = 0xFFFFFFFFFFFFFFFFull;

struct TokenState {
  // Cached by fp_ta_hw_auth_init; the functions that need it ask fp_get_db_context again while it
  // is still null.
  fp_db_context_t* context;
  uint64_t auth_challenge;        // operation id of the open identification
  uint64_t enrol_challenge;       // 0: none
  uint64_t enrol_challenge_time;  // all ones: none
  // All zero when no token is kept.
  uint8_t incoming_token[FP_HW_AUTH_TOKEN_SIZE];
  uint8_t key[FP_HW_AUTH_KEY_SIZE];
  // Set only after the key has been fetched in full; ValidateToken refuses tokens while it is 0.
  uint32_t key_initialised;
  // The active group when the incoming token was accepted: the enrolment it
  // authorises ends in this group only.
  uint32_t enrol_group;
};

TokenState g_auth = {nullptr, 0, 0, kNoTime, {}, {}, 0, FP_ACTIVE_GROUP_NONE};

// Writes through a volatile pointer because a compiler may drop a plain memset of memory that is
// not read again, such as a local buffer just before the return.
void Wipe(void* p, uint32_t n) {
  volatile uint8_t* b = static_cast<volatile uint8_t*>(p);
  for (uint32_t i = 0; i < n; ++i) b[i] = 0;
}

// Starts at the highest byte, so 01 00 00 00 00 00 00 00 reads as 1. Going byte by byte also
// avoids an unaligned load: the challenge sits at offset 1.
uint64_t ReadLe64(const uint8_t* p) {
  uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

// The casts come before the shifts, since a byte of 0x80 or more shifted by 24 as an int would
// reach the sign bit.
uint32_t ReadBe32(const uint8_t* p) {
  return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
         (static_cast<uint32_t>(p[2]) << 8) | p[3];
}

void WriteLe64(uint8_t* p, uint64_t v) {
  for (int i = 0; i < 8; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// Fills from the last byte backwards: the value 2 in 4 bytes becomes 00 00 00 02.
void WriteBe(uint8_t* p, uint64_t v, int bytes) {
  for (int i = bytes - 1; i >= 0; --i) {
    p[i] = static_cast<uint8_t>(v);
    v >>= 8;
  }
}

uint32_t High(uint64_t v) { return static_cast<uint32_t>(v >> 32); }
uint32_t Low(uint64_t v) { return static_cast<uint32_t>(v); }

}  // namespace

// Unwraps nothing: the wrapped input must be empty, and the key is the start of the boot seed. On
// any failure the caller's key buffer is left untouched.
int32_t fp_ta_hw_auth_unwrap_key(const uint8_t*, uint32_t wrapped_size, uint8_t* key,
                                 uint32_t* key_len) {
  if (wrapped_size != 0) {
    fp_ta_log(FP_LOG_ERR, "%s, Size of encryted key should be 0", "fp_ta_hw_auth_unwrap_key");
    return FP_TA_ERR_INVALID_INPUT;
  }
  // The length is a precondition, not an output: it must already be 32 and is not changed.
  if (key == nullptr || key_len == nullptr || *key_len != FP_HW_AUTH_KEY_SIZE) {
    fp_ta_log(FP_LOG_ERR, "%s, Only legal key length is 32, must match keymaster",
              "fp_ta_hw_auth_unwrap_key");
    return FP_TA_ERR_INVALID_INPUT;
  }
  uint8_t work[kWorkBufferSize];
  memset(work, 0, sizeof work);
  int32_t r = fp_get_boot_seed(work);
  if (r == 0) memcpy(key, work, FP_HW_AUTH_KEY_SIZE);
  // The seed is the key: nothing of it stays behind on the stack.
  Wipe(work, sizeof work);
  if (r != 0) return r;
  fp_ta_log(FP_LOG_DBG, "[%s] exit", "fp_ta_hw_auth_unwrap_key");
  return 0;
}

// Drops any live challenge, kept token and group. The key flag is cleared before the seed is
// fetched, so a failed fetch leaves the module refusing tokens instead of checking them under a
// zeroed key.
int32_t fp_ta_hw_auth_init(void) {
  fp_ta_log(FP_LOG_DBG, "fp_ta_hw_auth %s", "fp_ta_hw_auth_init");
  g_auth.context = fp_get_db_context();
  g_auth.enrol_challenge_time = kNoTime;
  g_auth.enrol_challenge = 0;
  g_auth.auth_challenge = 0;
  g_auth.enrol_group = FP_ACTIVE_GROUP_NONE;
  memset(g_auth.incoming_token, 0, sizeof g_auth.incoming_token);
  g_auth.key_initialised = 0;
  Wipe(g_auth.key, sizeof g_auth.key);
  fp_ta_log(FP_LOG_INFO, "fp_ta_hw_auth %s, input wrapped_key is null!", "set_shared_key");
  uint32_t key_len = FP_HW_AUTH_KEY_SIZE;
  int32_t r = fp_ta_hw_auth_unwrap_key(nullptr, 0, g_auth.key, &key_len);
  if (r != 0) return r;
  g_auth.key_initialised = 1;
  return 0;
}

int32_t get_enrol_challenge(uint64_t* challenge) {
  if (challenge == nullptr) {
    fp_ta_log(FP_LOG_ERR, "fp_ta_hw_auth %s, input challenge is null!", "get_enrol_challenge");
    return FP_TA_ERR_INVALID_INPUT;
  }
  *challenge = 0;
  // The old challenge goes before the new one is drawn, so a failed call leaves none live. A token
  // kept for the old one stays in memory but no longer validates.
  g_auth.enrol_challenge = 0;
  g_auth.enrol_challenge_time = kNoTime;
  g_auth.enrol_group = FP_ACTIVE_GROUP_NONE;
  // Zero means "no challenge", so a zero draw is repeated, up to six draws in all. As v starts at
  // 0, a draw that does not fill it counts as a zero draw.
  for (int i = 0; i < FP_HW_AUTH_CHALLENGE_DRAWS; ++i) {
    uint64_t v = 0;
    fp_secure_random(&v, sizeof v);
    if (v == 0) continue;
    g_auth.enrol_challenge = v;
    g_auth.enrol_challenge_time = fp_get_time_ms();
    *challenge = v;
    return 0;
  }
  // A zero challenge can never be validated: the caller must not hand it
  // out as a success.
  fp_ta_log(FP_LOG_ERR, "fp_ta_hw_auth %s: retrieve fp_secure_random returned error: %d",
            "get_enrol_challenge", FP_TA_ERR_BAD_DATABASE);
  return FP_TA_ERR_BAD_DATABASE;
}

// Stores the token without checking it and leaves enrol_group alone; the checks happen when
// validate_incoming_token runs. Bytes beyond the 69th are ignored.
int32_t update_incoming_token(const uint8_t* token, uint32_t length) {
  if (token == nullptr || length < FP_HW_AUTH_TOKEN_SIZE) {
    fp_ta_log(FP_LOG_ERR, "fp_ta_hw_auth %s buffer size too small for token",
              "update_incoming_token");
    return FP_TA_ERR_INVALID_INPUT;
  }
  memcpy(g_auth.incoming_token, token, FP_HW_AUTH_TOKEN_SIZE);
  return 0;
}

namespace {

// The checks of a token handed in for the enrol challenge, in order: key,
// challenge, age, MAC, and that a password (gatekeeper) token it is. A
// token the TA issues for a fingerprint match is MACed under the same key,
// so its MAC alone proves nothing about the password.
int32_t ValidateToken(const uint8_t* token) {
  // The log lines carry this name also when the call comes from authorize_enrol.
  static const char kFn[] = "validate_incoming_token";
  if (!g_auth.key_initialised) {
    fp_ta_log(FP_LOG_ERR, "fp_ta_hw_auth %s key for hmac validation not initialized", kFn);
    return FP_TA_ERR_INVALID_INPUT;
  }
  // Has to come before the comparison: a cleared token holds challenge 0 and would otherwise equal
  // the cleared enrol challenge.
  if (g_auth.enrol_challenge == 0) {
    fp_ta_log(FP_LOG_ERR, "fp_ta_hw_auth %s outgoing_challenge is zero!!!!!", kFn);
    return FP_TA_ERR_INVALID_INPUT;
  }
  if (ReadLe64(token + offsetof(hw_auth_token_t, challenge)) != g_auth.enrol_challenge) {
    fp_ta_log(FP_LOG_ERR, "fp_ta_hw_auth %s challenge is not identical", kFn);
    return FP_TA_ERR_INVALID_INPUT;
  }
  uint64_t age = fp_get_time_ms() - g_auth.enrol_challenge_time;
  fp_ta_log(FP_LOG_DBG, "fp_ta_hw_auth %s challenge_age 0x%8x%8x", kFn, High(age), Low(age));
  // A limit of 0 switches expiry off. The limit itself still passes: with 1000, an age of 1000 ms
  // is accepted and 1001 ms is refused.
  uint32_t limit = fp_ta_config->enroll_challenge_expire_time;
  if (limit != 0 && age > limit) {
    fp_ta_log(FP_LOG_ERR, "fp_ta_hw_auth %s challenge expired, challenge time TH:%d ms", kFn,
              static_cast<int>(limit));
    return FP_TA_ERR_CHALLENGE_EXPIRED;
  }
  uint8_t mac[FP_HMAC_SHA256_SIZE];
  int32_t r = fp_hmac_sha256(token, FP_HW_AUTH_MAC_OFFSET, g_auth.key, FP_HW_AUTH_KEY_SIZE, mac);
  if (r != 0) {
    fp_ta_log(FP_LOG_ERR, "fp_ta_hw_auth %s failed to create HMAC, error %d", kFn, r);
    Wipe(mac, sizeof mac);
    // The HMAC's own code goes to the log only; the caller sees one code for "no MAC computed",
    // distinct from a wrong MAC.
    return FP_TA_ERR_BAD_DATABASE;
  }
  // Every byte is compared, so the time does not tell where a difference is.
  uint8_t diff = 0;
  for (uint32_t i = 0; i < FP_HMAC_SHA256_SIZE; ++i) {
    diff |= static_cast<uint8_t>(mac[i] ^ token[FP_HW_AUTH_MAC_OFFSET + i]);
  }
  Wipe(mac, sizeof mac);
  if (diff != 0) {
    fp_ta_log(FP_LOG_ERR, "fp_ta_hw_auth %s HMAC doesn't match", kFn);
    return FP_TA_ERR_INVALID_INPUT;
  }
  // Read after the MAC has matched, as the type lies within the MACed bytes. Type 1 passes; 2
  // fails, and so does 3, because the fingerprint bit rules a token out even beside the password
  // bit.
  const uint32_t type = ReadBe32(token + offsetof(hw_auth_token_t, authenticator_type));
  if ((type & FP_HW_AUTH_TYPE_PASSWORD) == 0 || (type & FP_HW_AUTH_TYPE_FINGERPRINT) != 0) {
    fp_ta_log(FP_LOG_ERR, "fp_ta_hw_auth %s authenticator type 0x%x is not a password", kFn, type);
    return FP_TA_ERR_INVALID_INPUT;
  }
  return 0;
}

}  // namespace

// Keeps a set from mixing users. With stored ids 0, 7 and 7, user 7 fits and user 8 is refused at
// the first 7.
int32_t fp_ta_hw_auth_user_fits_set(uint64_t user_id) {
  fp_db_context_t* ctx = g_auth.context != nullptr ? g_auth.context : fp_get_db_context();
  fp_fingerprint_set_t* set = nullptr;
  // Without a database or a set for the active group there is no finger to conflict with, so any
  // user fits.
  if (ctx->db == nullptr || fp_db_get_set(ctx->db, ctx->active_group_id, &set) != 0) return 0;
  for (const fp_fingerprint_t& fp : set->fingerprints) {
    // An id of 0 names no user (an engineer enrolment, an old database).
    if (fp.state != FP_DB_ENTRY_USED || fp.secure_user_id == 0) continue;
    if (fp.secure_user_id != user_id) {
      fp_ta_log(FP_LOG_ERR, "fp_ta_hw_auth %s the set's fingers belong to another user",
                "authorize_enrol");
      return FP_TA_ERR_INVALID_INPUT;
    }
  }
  return 0;
}

int32_t authorize_enrol(const uint8_t* token, uint32_t length) {
  fp_ta_log(FP_LOG_DBG, "fp_ta_hw_auth %s", "authorize_enrol");
  if (token == nullptr || length < FP_HW_AUTH_TOKEN_SIZE) {
    fp_ta_log(FP_LOG_ERR, "fp_ta_hw_auth %s buffer size too small for token", "authorize_enrol");
    return FP_TA_ERR_INVALID_INPUT;
  }
  // A refused token changes nothing: the token (and group) an earlier
  // AUTHORIZE_ENROL accepted stays.
  int32_t r = ValidateToken(token);
  // The user id is compared only once the token has validated, because before that it is just a
  // claim.
  if (r == 0) r = fp_ta_hw_auth_user_fits_set(ReadLe64(token + offsetof(hw_auth_token_t, user_id)));
  if (r != 0) return r;
  memcpy(g_auth.incoming_token, token, FP_HW_AUTH_TOKEN_SIZE);
  fp_db_context_t* ctx = g_auth.context != nullptr ? g_auth.context : fp_get_db_context();
  // The group is fixed at acceptance, so a later change of the active group can be noticed by
  // comparing with it.
  g_auth.enrol_group = ctx->active_group_id;
  return 0;
}

// Repeats every check, the age included, so a token accepted earlier can fail here once its
// challenge has expired or been replaced.
int32_t validate_incoming_token(void) { return ValidateToken(g_auth.incoming_token); }

uint32_t fp_ta_hw_auth_enrol_group(void) { return g_auth.enrol_group; }

// Tells only that a challenge exists; one past its expiry time still counts as pending.
int fp_ta_hw_auth_enrol_pending(void) { return g_auth.enrol_challenge != 0 ? 1 : 0; }

// The id is written even when validation fails, so a caller must look at the result before using
// it; after clear_incoming_token it is 0.
int32_t validate_token_get_user_id(uint64_t* user_id) {
  if (user_id == nullptr) return FP_TA_ERR_INVALID_INPUT;
  int32_t r = validate_incoming_token();
  *user_id = ReadLe64(g_auth.incoming_token + offsetof(hw_auth_token_t, user_id));
  return r;
}

// Leaves the challenge and the group in place, so another token for the same challenge can still
// be authorised.
void clear_incoming_token(void) {
  fp_ta_log(FP_LOG_DBG, "fp_ta_hw_auth %s", "clear_incoming_token");
  memset(g_auth.incoming_token, 0, sizeof g_auth.incoming_token);
}

void clear_enrol_challenge(void) {
  g_auth.enrol_challenge = 0;
  g_auth.enrol_challenge_time = kNoTime;
  g_auth.enrol_group = FP_ACTIVE_GROUP_NONE;
}

// The match result is reset with the new operation id, so that the time of an earlier match cannot
// end up in a token for this operation.
int32_t set_auth_challenge(uint64_t operation_id) {
  fp_db_context_t* ctx = g_auth.context != nullptr ? g_auth.context : fp_get_db_context();
  fp_match_result_reset(&ctx->match_result);
  g_auth.auth_challenge = operation_id;
  return 0;
}

int32_t get_auth_result(uint8_t* token, uint32_t size, uint32_t db_index) {
  static const char kFn[] = "get_auth_result";
  if (token == nullptr) {
    fp_ta_log(FP_LOG_ERR, "fp_ta_hw_auth %s, input token_buffer is null!", kFn);
    return FP_TA_ERR_INVALID_INPUT;
  }
  if (db_index != 0) {
    fp_ta_log(FP_LOG_DBG, "fp_ta_hw_auth %s, db_index is %d", kFn, static_cast<int>(db_index));
  }
  if (size < FP_HW_AUTH_TOKEN_SIZE) {
    fp_ta_log(FP_LOG_ERR, "fp_ta_hw_auth %s buffer size too small for token", kFn);
    return FP_TA_ERR_INVALID_INPUT;
  }
  fp_db_context_t* ctx = g_auth.context != nullptr ? g_auth.context : fp_get_db_context();
  uint64_t user_id = 0;
  // A failed lookup does not stop the token: it is issued with user id 0. A missing database id,
  // below, does stop it.
  if (fp_db_get_secure_user_id(ctx->db, ctx->active_group_id, db_index, &user_id) != 0) {
    user_id = 0;
  }
  uint64_t authenticator_id = 0;
  if (fp_db_get_database_id(ctx->db, &authenticator_id) != 0) return FP_TA_ERR_INVALID_INPUT;

  // Built aside and handed out only once its MAC is there.
  uint8_t hat[FP_HW_AUTH_TOKEN_SIZE];
  hat[0] = 0;
  WriteLe64(hat + offsetof(hw_auth_token_t, challenge), g_auth.auth_challenge);
  WriteLe64(hat + offsetof(hw_auth_token_t, user_id), user_id);
  WriteLe64(hat + offsetof(hw_auth_token_t, authenticator_id), authenticator_id);
  WriteBe(hat + offsetof(hw_auth_token_t, authenticator_type), FP_HW_AUTH_TYPE_FINGERPRINT, 4);
  // The time of the match, not of this call, goes into the token.
  uint64_t timestamp = ctx->match_result.time_ms;
  WriteBe(hat + offsetof(hw_auth_token_t, timestamp), timestamp, 8);
  // The MAC covers bytes 0 to 36 and is written right behind them, so every field has to be in
  // place before this call.
  int32_t r = fp_hmac_sha256(hat, FP_HW_AUTH_MAC_OFFSET, g_auth.key, FP_HW_AUTH_KEY_SIZE,
                             hat + FP_HW_AUTH_MAC_OFFSET);
  if (r != 0) {
    fp_ta_log(FP_LOG_ERR, "fp_ta_hw_auth %s failed to create HMAC, error %d", kFn, r);
    return FP_TA_ERR_BAD_DATABASE;
  }
  memcpy(token, hat, FP_HW_AUTH_TOKEN_SIZE);
  fp_ta_log(FP_LOG_DBG,
            "hat->challenge 0x%8x%8x\nhat->authenticator_id 0x%8x%8x\nhat->authenticator_type "
            "0x%8x\nhat->timestamp 0x%8x%8x\nhat->user_id 0x%8x%8x\nhat->version %d",
            High(g_auth.auth_challenge), Low(g_auth.auth_challenge), High(authenticator_id),
            Low(authenticator_id), FP_HW_AUTH_TYPE_FINGERPRINT, High(timestamp), Low(timestamp),
            High(user_id), Low(user_id), 0);
  return 0;
}
