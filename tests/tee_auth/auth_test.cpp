// An identification through a client session as the HAL runs it, on the
// chip model with synthetic fingers and the shipped TA's matcher core:
// fingers enrolled through the enrolment commands, a new touch of one of
// them recognised with its id and a token the keystore accepts, another
// finger refused, the template refreshed after matches, and all of it
// after the service, the TEE and the database come back.
#include <gtest/gtest.h>

#include <tuple>

#include "tee/fingerprint/fp_internal_api.h"
#include "tee/fingerprint/fp_ta_cmd.h"
#include "tests/tee_enroll/enroll_client.h"
#include "tests/tee_service/fp_service_auth_client.h"

namespace fp_auth_test {
namespace {

using fp_cmd_test::Bytes;
using fp_cmd_test::Reply;
using fp_service_test::AuthReply;
using fp_service_test::ExpectNoMatch;
using fp_service_test::ReadToken;
using fp_service_test::TokenFields;

constexpr uint64_t kOperation = 0x0A0B0C0D01020304ull;

class Identification : public fp_service_test::AuthClientOn<fp_enroll_test::EnrolClient> {
 protected:
  // A new touch of `master`, captured; the TEE's clock around the capture.
  void TouchAndCapture(const fuse_finger::Master& master, uint64_t seed) {
    ASSERT_EQ(Send({TCI_FP_CMD_WAIT_FOR_FINGER, 1}).result, 0);
    Touch(master, seed);
    captured_from_ = tee_host::NowMs();
    const Reply c = Capture();
    captured_to_ = tee_host::NowMs();
    chip_->Lift();
    ASSERT_EQ(c.result, 0);
  }
  AuthReply Probe(const fuse_finger::Master& master, uint64_t seed) {
    TouchAndCapture(master, seed);
    return Authenticate();
  }
  Bytes Object(uint32_t fid32) {
    char name[16];
    snprintf(name, sizeof name, "%08x", fid32);
    uint8_t* data = nullptr;
    uint32_t size = 0;
    if (fp_tee_fs_read_object(name, &data, &size) != 0 || data == nullptr) return {};
    // The template without the binding behind it.
    Bytes out(data, data + (size > FP_DB_BINDING_SIZE ? size - FP_DB_BINDING_SIZE : 0));
    fp_tee_free(data);
    return out;
  }

  uint64_t captured_from_ = 0, captured_to_ = 0;
};

TEST_F(Identification, AnEnrolledFingerIsRecognisedAndAnotherIsNot) {
  Start(0x4E36);
  const fuse_finger::Master finger = fuse_finger::MakeMaster(4521);
  const fuse_finger::Master other = fuse_finger::MakeMaster(4522);
  const uint64_t user = 0x5EC0000000004521ull;
  const uint32_t fid = EnrolFinger(finger, 1, user);
  const uint64_t db_id = DatabaseId();

  ASSERT_EQ(Begin(kOperation).result, 0);
  AuthReply m = Probe(finger, 77);
  EXPECT_EQ(m.reply.result, 0);
  EXPECT_EQ(m.reply.Word(0), 0x8000000Cu);
  EXPECT_EQ(m.reply.rsp_len, 109u);
  EXPECT_EQ(m.Result(), 1);
  EXPECT_EQ(m.Index(), 0);
  EXPECT_EQ(m.Fid(), fid);
  EXPECT_EQ(m.TokenLength(), 69u);
  const TokenFields t = ReadToken(m.Token());
  EXPECT_TRUE(t.mac_ok) << "the keystore accepts the token";
  EXPECT_EQ(t.version, 0);
  EXPECT_EQ(t.challenge, kOperation);
  EXPECT_EQ(t.user_id, user);
  EXPECT_EQ(t.authenticator_id, db_id);
  EXPECT_EQ(t.authenticator_type, 2u);
  EXPECT_GE(t.timestamp, captured_from_);
  EXPECT_LE(t.timestamp, captured_to_);
  // The Soter service's record of the match.
  auto soter = tee_host::SoterRecords();
  ASSERT_EQ(soter.size(), 1u);
  EXPECT_EQ(soter[0].command, 0xFF04u);
  Bytes notice(16, 0);
  memcpy(notice.data() + 4, &fid, 4);
  memcpy(notice.data() + 8, &t.timestamp, 8);
  EXPECT_EQ(soter[0].message, notice);
  EXPECT_EQ(Send({TCI_FP_CMD_GET_LAST_IDENTIFY_ID}).Word(1), fid);

  // The same image again is refused.
  AuthReply again = Authenticate();
  EXPECT_EQ(again.reply.result, -505);
  EXPECT_EQ(again.Fid(), 0u);

  // Another finger: no id and no token; the HAL may capture again.
  ExpectNoMatch(Probe(other, 1));
  EXPECT_EQ(tee_host::SoterRecords().size(), 1u);
  EXPECT_EQ(fp_ta_state, FP_TA_STATE_IMAGE_READY);
  EXPECT_EQ(Probe(finger, 78).Fid(), fid);
  EXPECT_EQ(End().result, 0);
}

TEST_F(Identification, TwoFingersAreRecognisedInTurn) {
  // Each match moves its finger's entry to the front of the database; the
  // matcher's candidates stay in the order they were unpacked in.
  Start(0x4E36);
  const fuse_finger::Master a = fuse_finger::MakeMaster(4531), b = fuse_finger::MakeMaster(4532);
  // Two fingers of one user (a set's fingers are one user's).
  const uint32_t fid_a = EnrolFinger(a, 1, 0xA), fid_b = EnrolFinger(b, 2, 0xA);
  struct Turn {
    bool a;      // which finger touches
    bool begin;  // a new identification first (the last one not ended)
  };
  const Turn turns[] = {{false, true}, {true, false}, {false, false}, {false, true},
                        {true, false}, {true, true},  {false, false}};
  uint64_t seed = 100;
  for (const Turn& turn : turns) {
    SCOPED_TRACE(seed);
    if (turn.begin) ASSERT_EQ(Begin(kOperation + seed).result, 0);
    AuthReply m = Probe(turn.a ? a : b, seed++);
    ASSERT_EQ(m.Result(), 1);
    EXPECT_EQ(m.Fid(), turn.a ? fid_a : fid_b);
    const TokenFields t = ReadToken(m.Token());
    EXPECT_TRUE(t.mac_ok);
    EXPECT_EQ(t.user_id, 0xAu);
    EXPECT_EQ(EnrolledFids().front(), m.Fid());
  }
}

TEST_F(Identification, MatchesRefreshTheTemplateAndEverythingComesBack) {
  Start(0x4E36);
  const fuse_finger::Master finger = fuse_finger::MakeMaster(4541);
  const fuse_finger::Master second = fuse_finger::MakeMaster(4542);
  const uint32_t fid = EnrolFinger(finger, 1, 0x41);
  const uint32_t fid2 = EnrolFinger(second, 2, 0x41);
  const Bytes enrolled = Object(fid), other = Object(fid2);
  ASSERT_FALSE(enrolled.empty());

  // The first match of the finger fills its history; the second refreshes
  // its template from the first match's image.
  ASSERT_EQ(Begin(kOperation).result, 0);
  std::vector<uint32_t> updated;
  for (uint64_t seed = 200; seed < 202; ++seed) {
    ASSERT_EQ(Probe(finger, seed).Fid(), fid);
    Reply u = Update();
    EXPECT_EQ(u.result, 0);
    EXPECT_EQ(u.Word(0), 0x80000025u);
    EXPECT_EQ(u.rsp_len, 8u);
    updated.push_back(u.Word(1));
  }
  EXPECT_EQ(updated, (std::vector<uint32_t>{0, 1}));
  const Bytes refreshed = Object(fid);
  EXPECT_NE(refreshed, enrolled);
  EXPECT_EQ(refreshed, TemplateAt(0));
  EXPECT_EQ(Object(fid2), other);
  ASSERT_EQ(End().result, 0);
  ASSERT_EQ(Store(), 0);

  // The service, the TEE (a new boot seed, so a new token key) and the
  // database come back: the same fingers are recognised with tokens under
  // the new key.
  ASSERT_EQ(Send({TCI_FP_CMD_DEINIT}).result, 0);
  tee_host::Reboot();
  ASSERT_EQ(Send({TCI_FP_CMD_INIT}).result, 0);
  ASSERT_EQ(SetGroup(1), 0);
  ASSERT_EQ(Load(), 0);
  EXPECT_EQ(EnrolledFids(), (std::vector<uint32_t>{fid, fid2}));
  EXPECT_EQ(Object(fid), refreshed);
  ASSERT_EQ(Begin(kOperation + 1).result, 0);
  for (const auto& [master, id, user] : {std::tuple(&second, fid2, 0x41u), {&finger, fid, 0x41u}}) {
    AuthReply m = Probe(*master, 300 + id % 7);
    EXPECT_EQ(m.Fid(), id);
    const TokenFields t = ReadToken(m.Token());
    EXPECT_TRUE(t.mac_ok);
    EXPECT_EQ(t.user_id, user);
    EXPECT_EQ(t.challenge, kOperation + 1);
  }
}

TEST_F(Identification, EachChipRecognisesItsFinger) {
  // 0x4E36 first, then the other chips the service drives (0x4E14 through
  // its extended image).
  for (uint16_t hw_id : {0x4E36, 0x4C21, 0x4D12, 0x4E58, 0x4E14}) {
    SCOPED_TRACE(hw_id);
    Start(hw_id);
    const fuse_finger::Master finger = fuse_finger::MakeMaster(4551);
    const fuse_finger::Master other = fuse_finger::MakeMaster(4552);
    const uint32_t fid = EnrolFinger(finger, 3, 0x51);
    ASSERT_EQ(Begin(kOperation).result, 0);
    // The matcher core turns down some genuine touches (about one in eight
    // on these chips); this placement is one it takes on every chip.
    AuthReply m = Probe(finger, 501);
    EXPECT_EQ(m.Result(), 1);
    EXPECT_EQ(m.Fid(), fid);
    EXPECT_EQ(m.reply.rsp_len, 109u);
    EXPECT_TRUE(ReadToken(m.Token()).mac_ok);
    ExpectNoMatch(Probe(other, 500));
    ASSERT_EQ(End().result, 0);
    ASSERT_EQ(Send({TCI_FP_CMD_DEINIT}).result, 0);
  }
}

}  // namespace
}  // namespace fp_auth_test
