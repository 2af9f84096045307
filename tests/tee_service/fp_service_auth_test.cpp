// An identification over a client session on the chip model, with the
// matcher core's scripted stand-in deciding which candidate wins: the
// order of the commands, the response and token of a match, the map from
// the matcher's candidates to the database entries as matches move entries
// to the front, and when a template may be updated.
#include <gtest/gtest.h>

#include "fixtures/finger/finger.h"
#include "tee/fingerprint/fp_internal_api.h"
#include "tee/fingerprint/fp_ta_cmd.h"
#include "tee/fingerprint/fp_ta_context.h"
#include "tee/fingerprint/testing/fp_matcher_double.h"
#include "tests/tee_service/fp_service_auth_client.h"

namespace fp_service_test {
namespace {

constexpr int kIdentifySlot = 7;
constexpr int kUpdateSlot = 15;
constexpr uint64_t kOperation = 0x1122334455667788ull;

class ScriptedAuth : public AuthClient {
 protected:
  // The chip on the bus, the service up, group 1 loaded with `fingers`
  // fingers whose secure user ids are 100, 200, ...
  void Start(int fingers) {
    Chip(0x4E36);
    ASSERT_EQ(Send({TCI_FP_CMD_INIT}).result, 0);
    ASSERT_EQ(SetGroup(1), 0);
    ASSERT_EQ(Load(), 0);
    for (int i = 0; i < fingers; ++i) {
      Bytes t(64, 0);
      const uint32_t magic = 0x54504C31, serial = 10 + i;
      memcpy(t.data(), &magic, 4);
      memcpy(t.data() + 4, &serial, 4);
      ASSERT_EQ(AddFinger(t, 100u * (i + 1)), static_cast<uint32_t>(i));
    }
    script_ = fp_matcher_double_script();
    fuse_finger::ImpressionOptions o;
    o.max_shift = 8.0;
    chip_->PutFinger(fuse_finger::MakeImpression(fuse_finger::MakeMaster(4502), 1, o).field);
  }
  // A capture of the finger lying on the chip; the TEE's clock before and
  // after it.
  void Capture() {
    captured_from_ = tee_host::NowMs();
    Reply r = Send({TCI_FP_CMD_CAPTURE_IMAGE});
    captured_to_ = tee_host::NowMs();
    ASSERT_EQ(r.result, 0);
  }
  // The winning candidate of the next identification (-1: none).
  AuthReply Identify(int candidate) {
    script_->identify_index = candidate;
    script_->identify_score = candidate >= 0 ? 900 : 0;
    return Authenticate();
  }
  uint32_t Calls(int slot) const { return script_->calls[slot]; }

  fp_matcher_script_t* script_ = nullptr;
  uint64_t captured_from_ = 0, captured_to_ = 0;
};

TEST_F(ScriptedAuth, BeginNeedsAnEnrolledFinger) {
  Start(0);
  Reply b = Begin(kOperation);
  EXPECT_EQ(b.result, -509);
  EXPECT_EQ(b.Word(0), 0x8000000Bu);
  EXPECT_EQ(b.rsp_len, 4u);
  EXPECT_EQ(fp_ta_state, FP_TA_STATE_IDLE);
  EXPECT_TRUE(fp_test::Logged("fp_ta fp_get_all_templates_and_unpack error = -509!"));
}

TEST_F(ScriptedAuth, AuthenticateIdentifiesOnlyACaptureOfThisIdentification) {
  Start(1);
  // No session at all: refused and idle.
  AuthReply idle = Authenticate();
  EXPECT_EQ(idle.reply.result, -505);
  EXPECT_EQ(fp_ta_state, FP_TA_STATE_IDLE);

  ASSERT_EQ(Begin(kOperation).result, 0);
  EXPECT_EQ(fp_ta_state, FP_TA_STATE_AUTHENTICATING);
  // Right after BEGIN there is no capture: refused, nothing identified, the
  // session stays open for a capture.
  AuthReply none = Identify(0);
  EXPECT_EQ(none.reply.result, -505);
  EXPECT_EQ(none.reply.Word(0), 0x8000000Cu);
  EXPECT_EQ(none.reply.rsp_len, 109u);
  EXPECT_EQ(none.Fid(), 0u);
  EXPECT_EQ(none.TokenLength(), 69u);
  EXPECT_EQ(Calls(kIdentifySlot), 0u);
  EXPECT_EQ(fp_ta_state, FP_TA_STATE_AUTHENTICATING);
  EXPECT_TRUE(fp_test::Logged(
      "fp_ta process_authenticate, no sensor capture since the last identification"));

  Capture();
  AuthReply first = Identify(0);
  EXPECT_EQ(first.reply.result, 0);
  EXPECT_EQ(first.Result(), 1);
  EXPECT_EQ(Calls(kIdentifySlot), 1u);
  // The same image again: refused, the match is not repeated.
  AuthReply again = Identify(0);
  EXPECT_EQ(again.reply.result, -505);
  EXPECT_EQ(again.Fid(), 0u);
  EXPECT_FALSE(ReadToken(again.Token()).mac_ok);
  EXPECT_EQ(Calls(kIdentifySlot), 1u);

  // A capture made before the identification began is not one of it.
  Capture();
  ASSERT_EQ(Begin(kOperation + 1).result, 0);
  EXPECT_EQ(Identify(0).reply.result, -505);
  EXPECT_EQ(Calls(kIdentifySlot), 1u);
}

TEST_F(ScriptedAuth, AMatchReturnsTheEntrysIdAndATokenForTheOperation) {
  Start(2);
  const uint32_t fid1 = Fid(1);
  ASSERT_EQ(Begin(kOperation).result, 0);
  Capture();
  AuthReply m = Identify(1);
  EXPECT_EQ(m.reply.result, 0);
  EXPECT_EQ(m.reply.Word(0), 0x8000000Cu);
  EXPECT_EQ(m.reply.rsp_len, 109u);
  EXPECT_EQ(m.Result(), 1);
  EXPECT_EQ(static_cast<int32_t>(m.reply.Word(2)), 900);
  EXPECT_EQ(m.Fid(), fid1);
  EXPECT_EQ(m.TokenLength(), 69u);
  const TokenFields t = ReadToken(m.Token());
  EXPECT_TRUE(t.mac_ok);
  EXPECT_EQ(t.version, 0);
  EXPECT_EQ(t.challenge, kOperation);
  EXPECT_EQ(t.user_id, 200u);
  EXPECT_EQ(t.authenticator_id, DatabaseId());
  EXPECT_EQ(t.authenticator_type, 2u);
  EXPECT_GE(t.timestamp, captured_from_);
  EXPECT_LE(t.timestamp, captured_to_);
  EXPECT_EQ(fp_ta_state, FP_TA_STATE_IMAGE_READY);
  // The Soter service heard of the match with the capture's time.
  auto soter = tee_host::SoterRecords();
  ASSERT_EQ(soter.size(), 1u);
  Bytes notice(16, 0);
  memcpy(notice.data() + 4, &fid1, 4);
  memcpy(notice.data() + 8, &t.timestamp, 8);
  EXPECT_EQ(soter[0].message, notice);
  EXPECT_EQ(Send({TCI_FP_CMD_GET_LAST_IDENTIFY_ID}).Word(1), fid1);
  // The matched finger is listed first from now on.
  EXPECT_EQ(EnrolledFids().front(), fid1);

  // Another finger: no id, no token, the session stays for the next capture.
  Capture();
  ExpectNoMatch(Identify(-1));
  EXPECT_EQ(fp_ta_state, FP_TA_STATE_IMAGE_READY);
  EXPECT_EQ(tee_host::SoterRecords().size(), 1u);
  EXPECT_EQ(End().result, 0);
  EXPECT_EQ(fp_ta_state, FP_TA_STATE_IDLE);
}

TEST_F(ScriptedAuth, EachMatchReportsTheFingerTheMatcherFound) {
  // Fingers A, B, C at entries 0, 1, 2. A match moves its entry to the
  // front, while the matcher keeps its candidates where they are until the
  // next identification unpacks them again.
  Start(3);
  const uint32_t fids[] = {Fid(0), Fid(1), Fid(2)};
  const uint32_t a = fids[0], b = fids[1], c = fids[2];
  struct Step {
    int finger;  // the finger the matcher finds: 0 A, 1 B, 2 C
    bool begin;  // a new identification first (the last one not ended)
    std::vector<uint32_t> order;  // entries afterwards
  };
  const Step steps[] = {
      {2, true, {c, a, b}},  {2, false, {c, a, b}}, {0, false, {a, c, b}},
      {1, false, {b, a, c}}, {0, true, {a, b, c}},  {2, false, {c, a, b}},
      {1, true, {b, c, a}},  {1, false, {b, c, a}}, {0, false, {a, b, c}},
  };
  for (size_t i = 0; i < sizeof steps / sizeof steps[0]; ++i) {
    const Step& s = steps[i];
    SCOPED_TRACE(i);
    if (s.begin) ASSERT_EQ(Begin(kOperation + i).result, 0);
    Capture();
    script_->identify_serial = 10 + s.finger;
    AuthReply m = Authenticate();
    ASSERT_EQ(m.reply.result, 0);
    ASSERT_EQ(m.Result(), 1);
    EXPECT_EQ(m.Fid(), fids[s.finger]);
    const TokenFields t = ReadToken(m.Token());
    EXPECT_TRUE(t.mac_ok);
    EXPECT_EQ(t.user_id, 100u * (s.finger + 1));
    EXPECT_EQ(EnrolledFids(), s.order);
  }
}

TEST_F(ScriptedAuth, OnlyTheLatestMatchMayUpdateItsTemplate) {
  Start(2);
  // No identification yet.
  Reply u = Update();
  EXPECT_EQ(u.result, -505);
  EXPECT_EQ(u.Word(0), 0x80000025u);
  EXPECT_EQ(u.Word(1), 0u);
  EXPECT_EQ(u.rsp_len, 8u);
  EXPECT_TRUE(fp_test::Logged("fp_ta process_update_template: no match in the latest identification"));

  ASSERT_EQ(Begin(kOperation).result, 0);
  script_->update_updated = 1;
  // The first match of a finger fills its history; its second updates.
  Capture();
  ASSERT_EQ(Identify(1).Result(), 1);
  const Bytes before = TemplateAt(0), other = TemplateAt(1);
  Reply first = Update();
  EXPECT_EQ(first.result, 0);
  EXPECT_EQ(first.Word(1), 0u);
  EXPECT_TRUE(fp_test::Logged("fp_ta no need update"));
  // One update per match: a second one is refused and the session stays.
  EXPECT_EQ(Update().result, -505);
  EXPECT_EQ(fp_ta_state, FP_TA_STATE_IMAGE_READY);

  // A match, then an identification that matched nothing: nothing to update.
  Capture();
  ASSERT_EQ(Identify(1).Result(), 1);
  Capture();
  ASSERT_LE(Identify(-1).Result(), -1);
  const uint32_t update_calls = Calls(kUpdateSlot);
  EXPECT_EQ(Update().result, -505);
  EXPECT_EQ(Calls(kUpdateSlot), update_calls);
  EXPECT_EQ(TemplateAt(0), before);

  // The next match of the finger, now at entry 0, rewrites its template
  // and its template object; the other finger's stays.
  Capture();
  ASSERT_EQ(Identify(1).Result(), 1);
  Reply second = Update();
  EXPECT_EQ(second.result, 0);
  EXPECT_EQ(second.Word(1), 1u);
  const Bytes after = TemplateAt(0);
  EXPECT_NE(after, before);
  fp_fingerprint_t* entry = Entry(0);
  ASSERT_NE(entry, nullptr);
  // The object holds the new template and its binding.
  Bytes object(after.size() + FP_DB_BINDING_SIZE + 8, 0);
  EXPECT_EQ(fp_tee_fs_read(entry->file_name, object.data(), static_cast<uint32_t>(object.size())),
            static_cast<int32_t>(after.size() + FP_DB_BINDING_SIZE));
  object.resize(after.size());
  EXPECT_EQ(object, after);
  EXPECT_EQ(TemplateAt(1), other);
  EXPECT_EQ(script_->contract_violations, 0u);
}

}  // namespace
}  // namespace fp_service_test
