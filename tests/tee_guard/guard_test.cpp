// The TA as a compromised normal world drives it, through client sessions on
// the chip model with the shipped matcher core: tokens of the wrong kind,
// group or user, two sessions at once, stored objects edited between
// sessions, a full storage and interrupted enrolments.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "tee/fingerprint/fp_db.h"
#include "tee/fingerprint/fp_internal_api.h"
#include "tee/fingerprint/fp_ta_cmd.h"
#include "tests/tee/fp_binding_support.h"
#include "tests/tee_enroll/enroll_client.h"
#include "tests/tee_service/fp_service_auth_client.h"

namespace fp_guard_test {
namespace {

using fp_cmd_test::Bytes;
using fp_cmd_test::Reply;
using fp_service_test::AuthReply;
using fp_service_test::ReadToken;
using fp_service_test::TokenFields;

constexpr uint64_t kUser = 0x5EC0000000000052ull;
constexpr uint64_t kOperation = 0x0A0B0C0D00000052ull;

std::string ObjectName(uint32_t fid32) {
  char name[16];
  snprintf(name, sizeof name, "%08x", fid32);
  return name;
}

Bytes ReadObject(const std::string& name) {
  uint8_t* data = nullptr;
  uint32_t size = 0;
  if (fp_tee_fs_read_object(name.c_str(), &data, &size) != 0 || data == nullptr) return {};
  Bytes out(data, data + size);
  fp_tee_free(data);
  return out;
}

Bytes Flipped(Bytes b, size_t at) {
  b[at] ^= 0x10;
  return b;
}

void WriteObject(const std::string& name, const Bytes& b) {
  ASSERT_EQ(fp_tee_fs_write(name.c_str(), b.data(), static_cast<uint32_t>(b.size())), 0);
}

class Guard : public fp_service_test::AuthClientOn<fp_enroll_test::EnrolClient> {
 protected:
  void TearDown() override {
    if (second_open_) TEEC_CloseSession(&second_);
    AuthClientOn::TearDown();
  }
  int32_t CaptureOf(const fuse_finger::Master& master, uint64_t seed) {
    Touch(master, seed);
    const int32_t r = Capture().result;
    chip_->Lift();
    return r;
  }
  AuthReply Probe(const fuse_finger::Master& master, uint64_t seed) {
    EXPECT_EQ(CaptureOf(master, seed), 0);
    return Authenticate();
  }
  // New touches of `master` until one is recognised (the matcher core turns
  // down about one genuine touch in eight): that answer.
  AuthReply Recognised(const fuse_finger::Master& master, uint64_t seed) {
    AuthReply m;
    for (uint64_t k = 0; k < 8; ++k) {
      m = Probe(master, seed + k);
      if (m.Result() == 1) break;
    }
    return m;
  }
  uint64_t PreEnrol() {
    Reply c = Send({TCI_FP_CMD_PRE_ENROLL});
    EXPECT_EQ(c.result, 0);
    return c.Word(2) | static_cast<uint64_t>(c.Word(3)) << 32;
  }
  Reply AuthoriseWith(const Bytes& token) {
    return Send({TCI_FP_CMD_AUTHORIZE_ENROL, static_cast<uint32_t>(token.size())}, token);
  }
  Bytes PasswordToken(uint64_t challenge, uint64_t user_id) {
    return fp_demo::Gatekeeper(tee_host::BootSeed()).MintEnrolToken(challenge, user_id, 1000);
  }
  // A second client session on the TA; commands go to it inside `body`.
  void OpenSecond() {
    ASSERT_EQ(TEEC_OpenSession(&(this->fp_test::ClientTest::ctx_), &second_, &fp_test::kFingerprintUuid, TEEC_LOGIN_PUBLIC,
                               nullptr, nullptr, nullptr),
              TEEC_SUCCESS);
    second_open_ = true;
  }
  void CloseSecond() {
    TEEC_CloseSession(&second_);
    second_open_ = false;
  }
  template <class Body>
  auto OnSecond(Body body) {
    sending_ = &second_;
    auto r = body();
    sending_ = nullptr;
    return r;
  }
  // Two fingers of the group, one of them damaged before BEGIN_AUTHENTICATE.
  void DamagedTemplate(bool in_memory) {
    Start(0x4E36);
    const fuse_finger::Master a = fuse_finger::MakeMaster(5261), b = fuse_finger::MakeMaster(5262);
    const uint32_t fid_a = EnrolFinger(a, 1, kUser), fid_b = EnrolFinger(b, 2, kUser);
    ASSERT_EQ(Store(), 0);
    if (in_memory) {
      fp_fingerprint_t* fp = Entry(0);
      ASSERT_NE(fp, nullptr);
      ASSERT_EQ(trim_id_32(fp->fingerprint_id), fid_a);
      fp->ftemplate.template_data[40] ^= 0x10;
    } else {
      Bytes obj = ReadObject(ObjectName(fid_a));
      obj.resize(obj.size() - 44);
      WriteObject(ObjectName(fid_a), Flipped(obj, 40));
      ASSERT_EQ(Load(), 0);
      EXPECT_EQ(Count(), 2u);
    }
    ASSERT_EQ(Begin(kOperation).result, 0);
    EXPECT_EQ(Count(), 1u);
    EXPECT_EQ(EnrolledFids(), std::vector<uint32_t>{fid_b});
    EXPECT_EQ(fp_get_candidate_list()->candidate_count, 1);
    EXPECT_EQ(fp_get_candidate_list()->remap[0], 1);
    EXPECT_EQ(Recognised(b, 96).Fid(), fid_b);
    ASSERT_EQ(End().result, 0);
  }

  TEEC_Session second_{};
  bool second_open_ = false;
};

// A token the TA issues for a match carries the fingerprint authenticator
// and is MACed under the same key as the gatekeeper's: it must not enrol.
TEST_F(Guard, AMatchTokenAuthorisesNoEnrolment) {
  Start(0x4E36);
  const fuse_finger::Master owner = fuse_finger::MakeMaster(5201);
  const fuse_finger::Master intruder = fuse_finger::MakeMaster(5202);
  ASSERT_NE(EnrolFinger(owner, 1, kUser), 0u);

  // The owner's touch, identified with the enrol challenge as operation id.
  const uint64_t challenge = PreEnrol();
  ASSERT_EQ(Begin(challenge).result, 0);
  AuthReply m = Recognised(owner, 60);
  ASSERT_EQ(m.Result(), 1);
  const TokenFields t = ReadToken(m.Token());
  ASSERT_TRUE(t.mac_ok);
  ASSERT_EQ(t.challenge, challenge);
  ASSERT_EQ(t.authenticator_type, 2u);
  ASSERT_EQ(End().result, 0);

  tee_host::ClearTrace();
  Reply a = AuthoriseWith(m.Token());
  EXPECT_EQ(a.result, -501);
  EXPECT_TRUE(fp_test::Logged("is not a password"));
  Enrolment e = Enrol(intruder, 2);
  EXPECT_EQ(e.end, -501);
  EXPECT_EQ(e.fid32, 0u);
  EXPECT_EQ(Count(), 1u);

  // A refused token leaves the password token accepted before it in place:
  // that enrolment still ends, under the password's user.
  const uint64_t c2 = PreEnrol();
  ASSERT_EQ(AuthoriseWith(PasswordToken(c2, kUser)).result, 0);
  Bytes fingerprint_type = PasswordToken(c2, 0x666);
  fingerprint_type[28] = 2;  // authenticator type 2, MAC made again below
  {
    const std::vector<uint8_t> key = tee_host::BootSeed();
    const Bytes mac = fp_binding_test::Hmac(key, Bytes(fingerprint_type.begin(), fingerprint_type.begin() + 37));
    std::copy(mac.begin(), mac.end(), fingerprint_type.begin() + 37);
  }
  EXPECT_EQ(AuthoriseWith(fingerprint_type).result, -501);
  Enrolment ok = Enrol(fuse_finger::MakeMaster(5203), 3);
  EXPECT_EQ(ok.end, 0);
  EXPECT_EQ(Count(), 2u);
  uint64_t sid = 0;
  ASSERT_EQ(fp_db_get_secure_user_id(ctx_->db, 1, 1, &sid), 0);
  EXPECT_EQ(sid, kUser);
}

// A set's fingers are one user's; the enrolment ends in the group its token
// was accepted in.
TEST_F(Guard, AnEnrolmentKeepsItsGroupAndUser) {
  Start(0x4E36);
  const fuse_finger::Master a = fuse_finger::MakeMaster(5211), b = fuse_finger::MakeMaster(5212);
  ASSERT_NE(EnrolFinger(a, 1, kUser), 0u);
  ASSERT_EQ(Store(), 0);

  // Another user's password token for group 1.
  const uint64_t c = PreEnrol();
  tee_host::ClearTrace();
  EXPECT_EQ(AuthoriseWith(PasswordToken(c, kUser + 1)).result, -501);
  EXPECT_TRUE(fp_test::Logged("the set's fingers belong to another user"));
  Enrolment other = Enrol(b, 2);
  EXPECT_EQ(other.end, -501);
  EXPECT_EQ(Count(), 1u);

  // Authorised in group 1, finished after a switch to group 2: refused, and
  // the enrolment waits for its group.
  Authorise(kUser);
  ASSERT_EQ(Send({TCI_FP_CMD_START_ENROLL}).result, 0);
  int progress = 0;
  for (uint64_t k = 0; k < 40 && progress < 100; ++k) {
    if (CaptureOf(b, 3000 + k) != 0) continue;
    Reply r = Send({TCI_FP_CMD_ENROLL_IMG});
    progress = static_cast<int>(r.Word(2));
  }
  ASSERT_EQ(progress, 100);
  ASSERT_EQ(SetGroup(2), 0);
  ASSERT_EQ(Load(), 0);
  Reply wrong = Send({TCI_FP_CMD_END_ENROLL});
  EXPECT_EQ(wrong.result, -505);
  EXPECT_EQ(wrong.Word(1), 0u);
  EXPECT_EQ(Count(), 0u);
  ASSERT_EQ(SetGroup(1), 0);
  ASSERT_EQ(Load(), 0);
  Reply right = Send({TCI_FP_CMD_END_ENROLL});
  EXPECT_EQ(right.result, 0);
  EXPECT_NE(right.Word(1), 0u);
  EXPECT_EQ(Count(), 2u);
}

// An identification and an enrolment belong to the session that began them.
TEST_F(Guard, ASecondSessionCannotTouchTheFirstOnesWork) {
  Start(0x4E36);
  const fuse_finger::Master owner = fuse_finger::MakeMaster(5221);
  const uint32_t fid = EnrolFinger(owner, 1, kUser);
  OpenSecond();

  ASSERT_EQ(Begin(kOperation).result, 0);
  const Reply begin2 = OnSecond([&] { return Begin(kOperation + 2); });
  EXPECT_EQ(begin2.result, -505);
  EXPECT_EQ(begin2.Word(0), 0x8000000Bu);
  EXPECT_EQ(CaptureOf(owner, 70), 0);
  // Session 2 gets neither the identification of session 1's touch nor its
  // token, and takes nothing from it.
  const AuthReply stolen = OnSecond([&] { return Authenticate(); });
  EXPECT_EQ(stolen.reply.result, -505);
  EXPECT_EQ(stolen.Fid(), 0u);
  EXPECT_FALSE(ReadToken(stolen.Token()).mac_ok);
  for (uint32_t cmd : {TCI_FP_CMD_CAPTURE_IMAGE, TCI_FP_CMD_UPDATE_TEMPLATE,
                       TCI_FP_CMD_END_AUTHENTICATE, TCI_FP_CMD_PRE_ENROLL, TCI_FP_CMD_START_ENROLL}) {
    SCOPED_TRACE(cmd);
    EXPECT_EQ(OnSecond([&] { return Send({cmd}); }).result, -505);
  }
  EXPECT_EQ(fp_ta_state, FP_TA_STATE_IMAGE_READY);
  // Commands that are no one's work stay open to it.
  EXPECT_EQ(OnSecond([&] { return Send({TCI_FP_CMD_GET_TEMPLATE_COUNT}); }).Word(1), 1u);
  AuthReply m = Authenticate();
  if (m.Result() != 1) m = Recognised(owner, 170);
  EXPECT_EQ(m.Result(), 1);
  EXPECT_EQ(m.Fid(), fid);
  EXPECT_EQ(ReadToken(m.Token()).challenge, kOperation);
  ASSERT_EQ(End().result, 0);

  // Session 2's enrolment: session 1 may not start or finish it; closing
  // session 2 ends it, token and all.
  const uint64_t c = OnSecond([&] {
    Reply r = Send({TCI_FP_CMD_PRE_ENROLL});
    return r.Word(2) | static_cast<uint64_t>(r.Word(3)) << 32;
  });
  EXPECT_EQ(OnSecond([&] { return AuthoriseWith(PasswordToken(c, kUser)); }).result, 0);
  EXPECT_EQ(Send({TCI_FP_CMD_START_ENROLL}).result, -505);
  EXPECT_EQ(Begin(kOperation).result, -505);
  EXPECT_EQ(AuthoriseWith(PasswordToken(c, kUser)).result, -505);
  CloseSecond();
  Enrolment e = Enrol(fuse_finger::MakeMaster(5222), 2);
  EXPECT_EQ(e.start, 0);
  EXPECT_EQ(e.end, -501);
  EXPECT_EQ(e.fid32, 0u);

  // Closing a session ends its identification: nothing of it is left for
  // another session's AUTHENTICATE.
  OpenSecond();
  ASSERT_EQ(OnSecond([&] { return Begin(kOperation + 3); }).result, 0);
  ASSERT_EQ(OnSecond([&] { return Reply{CaptureOf(owner, 71), {}, 0}; }).result, 0);
  CloseSecond();
  EXPECT_EQ(fp_ta_state, FP_TA_STATE_IDLE);
  EXPECT_EQ(Authenticate().reply.result, -505);
  ASSERT_EQ(Begin(kOperation + 4).result, 0);
  EXPECT_EQ(Recognised(owner, 72).Fid(), fid);
}

// After a match whose id cannot be looked up (the group changed under the
// identification), the answer says nothing of the match.
TEST_F(Guard, AFailedIdentificationReportsNothing) {
  Start(0x4E36);
  const fuse_finger::Master owner = fuse_finger::MakeMaster(5231);
  ASSERT_NE(EnrolFinger(owner, 1, kUser), 0u);
  ASSERT_EQ(Begin(kOperation).result, 0);
  // A placement the matcher recognises, captured once more.
  uint64_t seed = 80;
  while (seed < 88 && Probe(owner, seed).Result() != 1) ++seed;
  ASSERT_LT(seed, 88u);
  ASSERT_EQ(CaptureOf(owner, seed), 0);
  ASSERT_EQ(SetGroup(2), 0);
  AuthReply m = Authenticate();
  EXPECT_EQ(m.reply.result, -509);
  EXPECT_EQ(m.reply.rsp_len, 109u);
  EXPECT_EQ(m.TokenLength(), 69u);
  // No result, score or index, and no id.
  EXPECT_EQ(Bytes(m.reply.payload.begin() + 4, m.reply.payload.begin() + 32), Bytes(28, 0));
  EXPECT_EQ(m.Token(), Bytes(69, 0));
}

// Template objects are bound to their entries: copied, swapped or edited in
// storage they are left out at the next load.
TEST_F(Guard, StoredTemplatesAreBoundToTheirEntries) {
  Start(0x4E36);
  const fuse_finger::Master a = fuse_finger::MakeMaster(5241), b = fuse_finger::MakeMaster(5242);
  const uint32_t fid_a = EnrolFinger(a, 1, kUser), fid_b = EnrolFinger(b, 2, kUser);
  ASSERT_EQ(Store(), 0);
  // The objects as the service wrote them: template and binding.
  for (uint32_t i = 0; i < 2; ++i) {
    fp_fingerprint_t* fp = Entry(i);
    ASSERT_NE(fp, nullptr);
    EXPECT_EQ(ReadObject(fp->file_name),
              fp_binding_test::BoundObject(TemplateAt(i), 1, fp->fingerprint_id, fp->secure_user_id));
  }
  const Bytes obj_a = ReadObject(ObjectName(fid_a)), obj_b = ReadObject(ObjectName(fid_b));

  // Finger A's object copied over B's: B is left out, A identifies as A.
  WriteObject(ObjectName(fid_b), obj_a);
  ASSERT_EQ(Load(), 0);
  EXPECT_EQ(Count(), 1u);
  EXPECT_EQ(EnrolledFids(), std::vector<uint32_t>{fid_a});
  ASSERT_EQ(Begin(kOperation).result, 0);
  EXPECT_EQ(Recognised(a, 90).Fid(), fid_a);
  fp_service_test::ExpectNoMatch(Probe(b, 91));
  ASSERT_EQ(End().result, 0);

  // Swapped: neither loads. One edited byte, or the group word changed: left
  // out the same way.
  const std::vector<std::pair<Bytes, Bytes>> edits = {
      {obj_b, obj_a},
      {Flipped(obj_a, 100), obj_b},
      {Flipped(obj_a, obj_a.size() - 44), obj_b},
  };
  for (size_t k = 0; k < edits.size(); ++k) {
    SCOPED_TRACE(k);
    WriteObject(ObjectName(fid_a), edits[k].first);
    WriteObject(ObjectName(fid_b), edits[k].second);
    ASSERT_EQ(Load(), 0);
    EXPECT_EQ(Count(), k == 0 ? 0u : 1u);
  }
  // Put back, both load again: nothing was removed.
  WriteObject(ObjectName(fid_a), obj_a);
  WriteObject(ObjectName(fid_b), obj_b);
  ASSERT_EQ(Load(), 0);
  EXPECT_EQ(Count(), 2u);
  // Without the storage key nothing can be checked: the load fails and
  // leaves every object, the next one loads both fingers.
  tee_host::FailStorageKey(TEE_ERROR_GENERIC);
  EXPECT_EQ(Load(), -515);
  tee_host::FailStorageKey(TEE_SUCCESS);
  EXPECT_EQ(ReadObject(ObjectName(fid_a)), obj_a);
  EXPECT_EQ(ReadObject(ObjectName(fid_b)), obj_b);
  ASSERT_EQ(Load(), 0);
  EXPECT_EQ(Count(), 2u);
}

// A store from before bindings (its objects plain templates) still loads;
// the next STORE_DB binds its objects.
TEST_F(Guard, AnOlderStoreIsBoundAtTheNextStore) {
  Start(0x4E36);
  const fuse_finger::Master a = fuse_finger::MakeMaster(5251);
  const uint32_t fid = EnrolFinger(a, 1, kUser);
  ASSERT_EQ(Store(), 0);
  const Bytes bound = ReadObject(ObjectName(fid));
  ASSERT_GT(bound.size(), 44u);
  const Bytes plain(bound.begin(), bound.end() - 44);
  WriteObject(ObjectName(fid), plain);
  ASSERT_EQ(Load(), 0);
  EXPECT_EQ(Count(), 1u);
  ASSERT_EQ(Begin(kOperation).result, 0);
  EXPECT_EQ(Recognised(a, 95).Fid(), fid);
  ASSERT_EQ(End().result, 0);
  ASSERT_EQ(Store(), 0);
  fp_fingerprint_t* fp = Entry(0);
  ASSERT_NE(fp, nullptr);
  EXPECT_EQ(ReadObject(ObjectName(fid)),
            fp_binding_test::BoundObject(plain, 1, fp->fingerprint_id, kUser));
}

// One template the matcher cannot unpack, or one changed in memory after
// the load, is skipped: the group's other fingers still identify, and the
// counts report it gone as a missing one.
TEST_F(Guard, ADamagedTemplateDoesNotBlockTheGroup) {
  // A plain (older) object with a damaged byte: no binding tells, the
  // matcher's unpack refuses it.
  DamagedTemplate(false);
}

TEST_F(Guard, ATemplateChangedInMemoryDoesNotBlockTheGroup) {
  // A bound template whose bytes change in memory after the load.
  DamagedTemplate(true);
}

// A full storage is told apart from a bad database, and the stored
// database stays.
TEST_F(Guard, AFailedStoreNamesTheStorageFault) {
  Start(0x4E36);
  ASSERT_NE(EnrolFinger(fuse_finger::MakeMaster(5271), 1, kUser), 0u);
  ASSERT_EQ(Store(), 0);
  const Bytes stored = ReadObject("user_data_1");
  ASSERT_NE(EnrolFinger(fuse_finger::MakeMaster(5272), 2, kUser), 0u);
  tee_host::FailStorageWritesAfter(0, TEE_ERROR_STORAGE_NO_SPACE);
  EXPECT_EQ(Store(), static_cast<int32_t>(TEE_ERROR_STORAGE_NO_SPACE));
  tee_host::FailStorageWritesAfter(1000000);
  EXPECT_EQ(ReadObject("user_data_1"), stored);
}

// An enrolment interrupted before its STORE_DB leaves no template object:
// the group's objects no database names go at the next load or store;
// another group's, named ones and objects without a binding stay.
TEST_F(Guard, AnInterruptedEnrolmentLeavesNoObject) {
  Start(0x4E36);
  const uint32_t kept = EnrolFinger(fuse_finger::MakeMaster(5281), 1, kUser);
  ASSERT_EQ(Store(), 0);
  // Group 2's enrolment, never stored.
  ASSERT_EQ(SetGroup(2), 0);
  ASSERT_EQ(Load(), 0);
  const uint32_t other_group = EnrolFinger(fuse_finger::MakeMaster(5282), 2, kUser);
  // Group 1's, never stored either: the TA goes down before STORE_DB.
  ASSERT_EQ(SetGroup(1), 0);
  ASSERT_EQ(Load(), 0);
  const uint32_t lost = EnrolFinger(fuse_finger::MakeMaster(5283), 3, kUser);
  WriteObject("0badf00d", Bytes(300, 7));
  ASSERT_EQ(fp_tee_fs_exist(ObjectName(lost).c_str()), 0);
  ASSERT_EQ(Send({TCI_FP_CMD_DEINIT}).result, 0);
  ASSERT_EQ(Send({TCI_FP_CMD_INIT}).result, 0);
  ASSERT_EQ(SetGroup(1), 0);
  ASSERT_EQ(Load(), 0);
  EXPECT_EQ(fp_tee_fs_exist(ObjectName(lost).c_str()), FP_FS_NOT_EXIST);
  EXPECT_EQ(fp_tee_fs_exist(ObjectName(kept).c_str()), 0);
  EXPECT_EQ(fp_tee_fs_exist(ObjectName(other_group).c_str()), 0);
  EXPECT_EQ(fp_tee_fs_exist("0badf00d"), 0);
  EXPECT_EQ(Count(), 1u);

  // A store that fails leaves the new object for the store that follows;
  // the one after that names it.
  const uint32_t later = EnrolFinger(fuse_finger::MakeMaster(5284), 4, kUser);
  tee_host::FailStorageWritesAfter(0, TEE_ERROR_STORAGE_NO_SPACE);
  EXPECT_NE(Store(), 0);
  tee_host::FailStorageWritesAfter(1000000);
  ASSERT_EQ(Store(), 0);
  ASSERT_EQ(Load(), 0);
  EXPECT_EQ(fp_tee_fs_exist(ObjectName(later).c_str()), 0);
  EXPECT_EQ(Count(), 2u);
  // Group 2's load removes its own leftover.
  ASSERT_EQ(SetGroup(2), 0);
  ASSERT_EQ(Load(), 0);
  EXPECT_EQ(fp_tee_fs_exist(ObjectName(other_group).c_str()), FP_FS_NOT_EXIST);
  EXPECT_EQ(fp_tee_fs_exist(ObjectName(kept).c_str()), 0);
}

// The finger status read answers the sensor's detect values.
TEST_F(Guard, TheFingerStatusReadAnswers) {
  Start(0x4E36);
  Reply s = Send({TCI_FP_CMD_DBG_FINGER_STATUS_VERFICAE});
  EXPECT_EQ(s.result, 0);
  EXPECT_EQ(s.Word(0), 0x8000002Bu);
  EXPECT_GT(s.Word(1), 0u);
  EXPECT_EQ(s.rsp_len, s.Word(1) + 8);
}

}  // namespace
}  // namespace fp_guard_test
