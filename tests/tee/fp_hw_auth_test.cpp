// Hardware authentication tokens: the issued layout against an independent
// HMAC, the checks of an incoming token, the enrol challenge and the key.
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <string>
#include <vector>

#include "tee/fingerprint/fp_db.h"
#include "tee/fingerprint/fp_mem.h"
#include "tee/fingerprint/fp_platform_crypto.h"
#include "tee/fingerprint/fp_ta_context.h"
#include "tee/fingerprint/fp_ta_hw_auth.h"
#include "tee/fingerprint/testing/fp_matcher_double.h"
#include "tests/tee/fp_db_support.h"
#include "tests/tee/fp_test_support.h"
#include "tests/tee/kit_failing_new.h"

namespace {

using Bytes = std::vector<uint8_t>;
using fp_test::Logged;

// Bytes rise by 7 and wrap at 256: Seed(3) starts 3, 10, 17, and Seed(90) wraps near its end, 90 +
// 217 = 307, stored as 51. Two bases that differ modulo 256 differ in every byte, so their keys
// share no position.
Bytes Seed(uint8_t base) {
  Bytes s(32);
  for (int i = 0; i < 32; ++i) s[i] = static_cast<uint8_t>(base + 7 * i);
  return s;
}

// Computes the MAC with OpenSSL directly, so the expected value does not come from the code under
// test. HMAC-SHA256 yields 32 bytes, which is why the buffer is sized up front and len is not
// looked at.
Bytes Hmac(const Bytes& key, const uint8_t* data, size_t n) {
  Bytes mac(32);
  unsigned int len = 0;
  HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), data, n, mac.data(), &len);
  return mac;
}

// Appends the low byte first, in eight bytes whatever the value; challenge and ids use this order.
void Le(Bytes& b, uint64_t v) {
  for (int i = 0; i < 8; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
// Appends the n low bytes, high byte first: Be(t, 1, 4) adds 00 00 00 01. Type and timestamp use
// this order.
void Be(Bytes& b, uint64_t v, int n) {
  for (int i = n - 1; i >= 0; --i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// A token as keystore lays it out, MACed under `key`.
// A token as the gatekeeper makes it (authenticator type 1, the password).
Bytes Token(uint64_t challenge, uint64_t user_id, uint64_t authenticator_id, uint64_t ts,
            const Bytes& key, uint32_t type = 1) {
  // Offsets that the tests index by: version 0, challenge 1, user id 9, authenticator id 17, type
  // 25, timestamp 29, MAC 37. The MAC covers the 37 bytes before it, 1 + 8 + 8 + 8 + 4 + 8, and
  // brings the token to 69.
  Bytes t = {0};
  Le(t, challenge);
  Le(t, user_id);
  Le(t, authenticator_id);
  Be(t, type, 4);
  Be(t, ts, 8);
  Bytes mac = Hmac(key, t.data(), 37);
  t.insert(t.end(), mac.begin(), mac.end());
  return t;
}

class HwAuth : public fp_test::TaTest {
 protected:
  void SetUp() override {
    TaTest::SetUp();
    SetLogLevel(3);
    fwk_malloc_init(0);
    fp_matcher_double_reset();
    ialgorithm_t table;
    getIalgorithm(&table, sizeof table);
    // The first draw in a process makes an extra random call whose result is dropped. It is spent
    // here so that it cannot swallow a value a test has queued.
    uint8_t burn[4];
    fp_secure_random(burn, sizeof burn);
    // The seed has to be in place before fp_ta_hw_auth_init below, which takes the HMAC key from
    // it.
    tee_host::SetBootSeed(seed_.data());
    fp_ta_config->enroll_challenge_expire_time = 600000;
    fp_db_context_reset();
    ctx_ = fp_get_db_context();
    ctx_->active_group_id = 0;
    ASSERT_EQ(fp_ta_hw_auth_init(), 0);
  }
  void TearDown() override {
    // The database goes before the context reset, which sets ctx_->db to null and would lose the
    // pointer. Tests that made no database leave it null.
    if (ctx_->db != nullptr) fp_db_destroy(&ctx_->db);
    fp_db_context_reset();
    TaTest::TearDown();
  }
  // Hands out a new enrol challenge, which replaces the one before it. The check is an EXPECT
  // because ASSERT cannot be used in a function that returns a value.
  uint64_t Challenge() {
    uint64_t c = 0;
    EXPECT_EQ(get_enrol_challenge(&c), 0);
    return c;
  }
  // A database whose entry 0 has `sid`.
  void MakeDb(uint64_t sid) {
    ASSERT_EQ(fp_db_create(&ctx_->db, nullptr, 0), 0);
    AddFinger(sid);
  }
  void AddFinger(uint64_t sid) {
    fp_template_t t;
    t.template_size = 16;
    t.template_data = static_cast<uint8_t*>(fp_tee_malloc(16));
    ASSERT_EQ(fp_db_add_fingerprint(ctx_->db, 0, sid, &t, nullptr), 0);
  }

  Bytes seed_ = Seed(3);
  fp_db_context_t* ctx_ = nullptr;
};

TEST_F(HwAuth, IssuedTokenHasThePublicLayoutAndAnHmacUnderTheBootSeed) {
  MakeDb(0x1122334455667788ull);
  ASSERT_EQ(set_auth_challenge(0xA1A2A3A4A5A6A7A8ull), 0);
  ctx_->match_result.time_ms = 0x0000018C12345678ull;
  const uint64_t aid = ctx_->db->database_id;
  // The buffer is one byte longer than a token, and its last byte serves as a marker for a write
  // past the end.
  Bytes token(70, 0xEE);
  ASSERT_EQ(get_auth_result(token.data(), 70, 0), 0);
  EXPECT_EQ(token[69], 0xEE);  // nothing past the 69 bytes
  token.resize(69);

  Bytes expected = {0x00,                                            // version
                    0xA8, 0xA7, 0xA6, 0xA5, 0xA4, 0xA3, 0xA2, 0xA1,  // challenge, LE
                    0x88, 0x77, 0x66, 0x55, 0x44, 0x33, 0x22, 0x11,  // user id, LE
                    0, 0, 0, 0, 0, 0, 0, 0,                          // authenticator id
                    0x00, 0x00, 0x00, 0x02,                          // type, BE
                    0x00, 0x00, 0x01, 0x8C, 0x12, 0x34, 0x56, 0x78}; // timestamp, BE
  // The authenticator id is the database's own id, known only at run time, so it is filled in
  // before the MAC is computed over these bytes.
  for (int i = 0; i < 8; ++i) expected[17 + i] = static_cast<uint8_t>(aid >> (8 * i));
  Bytes mac = Hmac(tee_host::BootSeed(), expected.data(), 37);
  expected.insert(expected.end(), mac.begin(), mac.end());
  EXPECT_EQ(tee_test::ToHex(token.data(), 69), tee_test::ToHex(expected.data(), 69));
  EXPECT_TRUE(Logged("hat->authenticator_type 0x       2"));

  // A free entry gives user id 0; the token is still issued.
  Bytes other(69);
  ASSERT_EQ(get_auth_result(other.data(), 69, 3), 0);
  EXPECT_EQ(Bytes(other.begin() + 9, other.begin() + 17), Bytes(8, 0));
  EXPECT_TRUE(Logged("fp_ta_hw_auth get_auth_result, db_index is 3"));

  // Refusals leave the caller's buffer alone.
  Bytes untouched(69, 0x5A);
  // One byte short of a token is already refused; the 70 bytes above show that a longer buffer is
  // accepted.
  EXPECT_EQ(get_auth_result(untouched.data(), 68, 0), -501);
  EXPECT_EQ(get_auth_result(nullptr, 69, 0), -501);
  EXPECT_TRUE(Logged("fp_ta_hw_auth get_auth_result, input token_buffer is null!"));
  tee_test::FailNthNew(0);  // the MAC cannot be computed
  EXPECT_EQ(get_auth_result(untouched.data(), 69, 0), -507);
  // Allocation works again before Logged and the vector comparisons run, so the injected failure
  // stays confined to the call under test.
  tee_test::StopFailingNew();
  EXPECT_TRUE(Logged("fp_ta_hw_auth get_auth_result failed to create HMAC"));
  fp_db_destroy(&ctx_->db);
  EXPECT_EQ(get_auth_result(untouched.data(), 69, 0), -501);  // no database
  // One comparison covers the three refusals that were given this buffer: too short, no MAC and no
  // database.
  EXPECT_EQ(untouched, Bytes(69, 0x5A));
}

TEST_F(HwAuth, AnAddGivesTheNextTokenANewAuthenticatorId) {
  MakeDb(1);
  Bytes a(69), b(69);
  ASSERT_EQ(get_auth_result(a.data(), 69, 0), 0);
  AddFinger(2);
  ASSERT_EQ(get_auth_result(b.data(), 69, 0), 0);
  // The id is read after both tokens are issued, so the second token must carry the current id and
  // not merely one that differs from the first.
  uint64_t id = 0;
  ASSERT_EQ(fp_db_get_database_id(ctx_->db, &id), 0);
  EXPECT_NE(Bytes(a.begin() + 17, a.begin() + 25), Bytes(b.begin() + 17, b.begin() + 25));
  Bytes le;
  Le(le, id);
  EXPECT_EQ(Bytes(b.begin() + 17, b.begin() + 25), le);
}

TEST_F(HwAuth, IncomingTokenChecks) {
  const Bytes other_key = Seed(90);
  struct Case {
    const char* what;
    bool challenge;         // an enrol challenge is handed out first
    uint64_t age_ms;
    uint32_t limit;
    int token_challenge;    // 0: the enrol challenge, 1: another one
    bool other_key;
    uint32_t length;
    int32_t result;
    const char* log;
  } cases[] = {
      {"valid", true, 0, 600000, 0, false, 69, 0, nullptr},
      {"at the limit", true, 600000, 600000, 0, false, 69, 0, nullptr},
      {"expired", true, 600001, 600000, 0, false, 69, -502,
       "fp_ta_hw_auth validate_incoming_token challenge expired, challenge time TH:600000 ms"},
      {"limit 0", true, 100000000, 0, 0, false, 69, 0, nullptr},
      {"no challenge", false, 0, 600000, 0, false, 69, -501,
       "fp_ta_hw_auth validate_incoming_token outgoing_challenge is zero!!!!!"},
      {"another challenge", true, 0, 600000, 1, false, 69, -501,
       "fp_ta_hw_auth validate_incoming_token challenge is not identical"},
      {"68 bytes", true, 0, 600000, 0, false, 68, -501,
       "fp_ta_hw_auth authorize_enrol buffer size too small for token"},
      {"another key", true, 0, 600000, 0, true, 69, -501,
       "fp_ta_hw_auth validate_incoming_token HMAC doesn't match"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case starts without the challenge of the one before. The "no challenge" case depends on
    // this, since "limit 0" has just handed one out.
    ASSERT_EQ(fp_ta_hw_auth_init(), 0);
    fp_ta_config->enroll_challenge_expire_time = c.limit;
    // Without a challenge the token carries 0, equal to the unset value, so the case proves that
    // zero is refused outright and not accepted as a match.
    uint64_t challenge = c.challenge ? Challenge() : 0;
    // The clock moves after the challenge is handed out, so this is its age. The limit is
    // inclusive: 600000 ms passes and 600001 does not, while a limit of 0 turns expiry off.
    tee_host::AdvanceMs(c.age_ms);
    // The challenge plus one is MACed correctly, so only the challenge comparison can refuse that
    // token.
    Bytes t = Token(challenge + c.token_challenge, 0xABCDEF, 5, 77,
                    c.other_key ? other_key : tee_host::BootSeed());
    tee_host::ClearTrace();
    EXPECT_EQ(authorize_enrol(t.data(), c.length), c.result);
    if (c.log != nullptr) {
      EXPECT_TRUE(Logged(c.log));
    }
  }
  // A difference in the last MAC byte is found as well.
  ASSERT_EQ(fp_ta_hw_auth_init(), 0);
  Bytes t = Token(Challenge(), 1, 2, 3, tee_host::BootSeed());
  // Byte 68 is the last of the token; a comparison that stopped early would miss this single
  // flipped bit.
  t[68] ^= 1;
  EXPECT_EQ(authorize_enrol(t.data(), 69), -501);
}

TEST_F(HwAuth, ATokenOfAnotherUserDoesNotEnrolIntoTheSet) {
  // The active group's set holds user 7's finger and one of no user (0).
  MakeDb(7);
  AddFinger(0);
  ASSERT_EQ(fp_ta_hw_auth_init(), 0);
  // One challenge serves both tokens below: the refusal of the first does not use it up.
  const uint64_t challenge = Challenge();
  Bytes other = Token(challenge, 8, 0, 9, tee_host::BootSeed());
  tee_host::ClearTrace();
  EXPECT_EQ(authorize_enrol(other.data(), 69), -501);
  EXPECT_TRUE(Logged("fp_ta_hw_auth authorize_enrol the set's fingers belong to another user"));
  EXPECT_EQ(fp_ta_hw_auth_enrol_group(), FP_ACTIVE_GROUP_NONE);
  // User 7 is accepted although the set also holds a finger of user 0, so an entry without a user
  // does not count as another owner. Only now is the enrol group set, to active group 0.
  Bytes own = Token(challenge, 7, 0, 9, tee_host::BootSeed());
  EXPECT_EQ(authorize_enrol(own.data(), 69), 0);
  EXPECT_EQ(fp_ta_hw_auth_enrol_group(), 0u);
}

TEST_F(HwAuth, OnlyAPasswordTokenAuthorisesAnEnrolment) {
  // Types as the keystore numbers them: 1 password, 2 fingerprint, their
  // union, none and any. A token the TA issued for a match carries 2 under
  // the same key; only the password's may enrol.
  const struct {
    uint32_t type;
    int32_t result;
  } cases[] = {{1, 0}, {2, -501}, {3, -501}, {0, -501}, {0xFFFFFFFFu, -501}, {5, 0}};
  // The accepted types have bit 0 set and bit 1 clear: 5 is binary 101 and passes, while 3 is
  // binary 11 and fails because the fingerprint bit is set too.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type);
    ASSERT_EQ(fp_ta_hw_auth_init(), 0);
    const uint64_t challenge = Challenge();
    // The password token first; a refused one then leaves it in place.
    Bytes password = Token(challenge, 0x51, 0, 9, tee_host::BootSeed());
    ASSERT_EQ(authorize_enrol(password.data(), 69), 0);
    // Key and challenge are right for every type, so the type alone decides. The user ids 0x51 and
    // 0x52 tell afterwards which token is held.
    Bytes t = Token(challenge, 0x52, 0, 9, tee_host::BootSeed(), c.type);
    tee_host::ClearTrace();
    EXPECT_EQ(authorize_enrol(t.data(), 69), c.result);
    if (c.result != 0) {
      EXPECT_TRUE(Logged("is not a password"));
    }
    uint64_t uid = 0;
    EXPECT_EQ(validate_token_get_user_id(&uid), 0);
    EXPECT_EQ(uid, c.result == 0 ? 0x52u : 0x51u);
  }
}

TEST_F(HwAuth, ValidationKeepsTheChallengeAndHandsOutTheUserId) {
  const uint64_t c = Challenge();
  Bytes t = Token(c, 0x0102030405060708ull, 0, 0, tee_host::BootSeed());
  ASSERT_EQ(authorize_enrol(t.data(), 69), 0);
  uint64_t uid = 0;
  EXPECT_EQ(validate_token_get_user_id(&uid), 0);  // again, as END_ENROLL does
  EXPECT_EQ(uid, 0x0102030405060708ull);

  // A wrong token: refused, and its user id handed out all the same.
  Bytes bad = Token(c, 0x99, 0, 0, Seed(1));
  // Storing a token checks its length, not its MAC, so this succeeds and the refusal comes from
  // the validation that follows. Callers must look at that result before they use the user id.
  ASSERT_EQ(update_incoming_token(bad.data(), 69), 0);
  EXPECT_EQ(validate_token_get_user_id(&uid), -501);
  EXPECT_EQ(uid, 0x99u);
  EXPECT_EQ(update_incoming_token(bad.data(), 68), -501);
  clear_incoming_token();
  EXPECT_EQ(validate_token_get_user_id(&uid), -501);
  EXPECT_EQ(uid, 0u);
  ASSERT_EQ(update_incoming_token(t.data(), 69), 0);
  SetLogLevel(1);  // no line is captured before the MAC
  // The next allocation fails, and it has to be the one for the MAC. The result is -507, distinct
  // from the -501 of a mismatch, and the stored token still validates afterwards.
  tee_test::FailNthNew(0);
  EXPECT_EQ(validate_incoming_token(), -507);
  tee_test::StopFailingNew();
  EXPECT_EQ(validate_incoming_token(), 0);
}

TEST_F(HwAuth, EnrolChallengeIsNeverZero) {
  fp_db_test::ScriptedRandom rnd;
  // Zero draws are repeated up to six draws in all: five zeros and then 0x4242 succeed on the last
  // one, while the six zeros queued further down give -507 and a challenge of 0.
  for (int i = 0; i < 5; ++i) rnd.QueueU64(0);
  rnd.QueueU64(0x4242);
  uint64_t c = 1;
  EXPECT_EQ(get_enrol_challenge(&c), 0);
  EXPECT_EQ(c, 0x4242u);
  for (int i = 0; i < 6; ++i) rnd.QueueU64(0);
  EXPECT_EQ(get_enrol_challenge(&c), -507);
  EXPECT_EQ(c, 0u);
  EXPECT_TRUE(Logged("fp_ta_hw_auth get_enrol_challenge: retrieve fp_secure_random returned error"));
  // The old challenge is gone.
  Bytes t = Token(0x4242, 0, 0, 0, tee_host::BootSeed());
  EXPECT_EQ(authorize_enrol(t.data(), 69), -501);
  EXPECT_TRUE(Logged("outgoing_challenge is zero!!!!!"));
  EXPECT_EQ(get_enrol_challenge(nullptr), -501);
}

TEST_F(HwAuth, KeyComesFromTheBootSeedOfThisBoot) {
  const uint64_t c = Challenge();
  const Bytes old_token = Token(c, 1, 1, 1, tee_host::BootSeed());
  const Bytes new_seed = Seed(200);
  tee_host::Reboot(new_seed.data());
  ASSERT_EQ(fp_ta_hw_auth_init(), 0);
  const uint64_t c2 = Challenge();
  // The old token gets the new challenge and a new MAC under the old key, so a stale challenge
  // cannot be the reason it is refused; only the key differs.
  Bytes replay = old_token;
  for (int i = 0; i < 8; ++i) replay[1 + i] = static_cast<uint8_t>(c2 >> (8 * i));
  replay.resize(37);
  Bytes mac = Hmac(seed_, replay.data(), 37);  // the old boot's key
  replay.insert(replay.end(), mac.begin(), mac.end());
  EXPECT_EQ(authorize_enrol(replay.data(), 69), -501);
  Bytes fresh = Token(c2, 1, 1, 1, new_seed);
  EXPECT_EQ(authorize_enrol(fresh.data(), 69), 0);

  // Without a boot seed there is no key.
  tee_host::FailBootSeed(TEE_ERROR_GENERIC);
  EXPECT_EQ(fp_ta_hw_auth_init(), -1);
  tee_host::FailBootSeed(TEE_SUCCESS);
  // The seed can be read again and a challenge is live, yet validation refuses: it does not fetch
  // the key itself, so a failed initialisation has to be repeated.
  Challenge();
  tee_host::ClearTrace();
  EXPECT_EQ(validate_incoming_token(), -501);
  EXPECT_TRUE(Logged("fp_ta_hw_auth validate_incoming_token key for hmac validation not initialized"));

  uint8_t key[32];
  uint32_t len = 32;
  // The output length of 32 is right here, so only the encrypted size of 1 is at fault; the second
  // call has size 0 and a wrong length of 16.
  EXPECT_EQ(fp_ta_hw_auth_unwrap_key(key, 1, key, &len), -501);
  EXPECT_TRUE(Logged("fp_ta_hw_auth_unwrap_key, Size of encryted key should be 0"));
  len = 16;
  EXPECT_EQ(fp_ta_hw_auth_unwrap_key(nullptr, 0, key, &len), -501);
  EXPECT_TRUE(Logged("fp_ta_hw_auth_unwrap_key, Only legal key length is 32, must match keymaster"));
}

// Nothing of the key reaches the log, at the most verbose level.
TEST_F(HwAuth, NoLogLineCarriesTheKey) {
  MakeDb(7);
  ASSERT_EQ(fp_ta_hw_auth_init(), 0);
  Bytes t = Token(Challenge(), 7, 1, 1, tee_host::BootSeed());
  ASSERT_EQ(authorize_enrol(t.data(), 69), 0);
  Bytes out(69);
  ASSERT_EQ(get_auth_result(out.data(), 69, 0), 0);
  const Bytes seed = tee_host::BootSeed();
  std::vector<std::string> pieces;
  // Each four-byte group is searched for in both byte orders, since a word printed as a number
  // shows its bytes reversed on a little-endian machine. The first group, 3, 10, 17, 24, is also
  // looked for as 24, 17, 10, 3.
  for (int i = 0; i + 4 <= 32; i += 4) {
    pieces.push_back(tee_test::ToHex(seed.data() + i, 4));
    const uint8_t le[4] = {seed[i + 3], seed[i + 2], seed[i + 1], seed[i]};
    pieces.push_back(tee_test::ToHex(le, 4));
  }
  for (const std::string& line : fp_test::Lines()) {
    for (const std::string& p : pieces) EXPECT_EQ(line.find(p), std::string::npos) << line;
  }
}

}  // namespace
