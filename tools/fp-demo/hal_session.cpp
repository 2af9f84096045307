/*
 * Drives the sensor model and the TA in step and turns the TA's answers into enrolment steps and
 * verdicts. The methods here send through Command, which treats any nonzero result as failure and
 * records it in error_, except for the capture in Touch, which reads the status itself, and the
 * DEINIT in Close. Open comes first; Enrol saves user_id_, BeginAuthenticate saves operation_ and
 * database_id_, and Identify compares all three with the token. An authentication therefore runs
 * BeginAuthenticate, Touch, Identify, EndAuthenticate, after an enrolment on the same object.
 */
#include "tools/fp-demo/hal_session.h"

#include <algorithm>
#include <cstdio>

#include "fixtures/finger/finger_gray.h"
#include "platform/tee/tee_host.h"
#include "tee/fingerprint/fp_tci.h"

namespace fp_demo {

fpsensor::BaseField ImpressionFor(const fpsensor::ChipModel& chip, const fuse_finger::Master& master,
                                  uint64_t seed) {
  fuse_finger::ImpressionOptions o;
  o.width = chip.Profile().active_cols;
  o.height = chip.Profile().rows;
  return fuse_finger::MakeImpression(master, seed, o).field;
}

// The chip's 8-bit codes, with the column groups that type-10 revision-1
// chips invert in single-accumulation frames turned back. The TA's captures
// take 8-bit frames on every chip it drives; any other frame is drawn from
// the signal the finger laid on the chip instead.
Tile CapturedTile(const fpsensor::CapturedFrame& f, const fpsensor::BaseField& laid) {
  Tile t;
  // The buffer must hold exactly width x height one-byte pixels, since the loop below indexes it
  // without further checks.
  if (f.sixteen_bit || f.width <= 0 || f.height <= 0 || f.bytes.size() != static_cast<size_t>(f.width) * f.height) {
    t.width = laid.width;
    t.height = laid.height;
    t.gray = fuse_finger::GrayFrame(laid);
    return t;
  }
  t.width = f.width;
  t.height = f.height;
  t.gray = f.bytes;
  // The column is counted from the chip's edge, hence col_start: with col_start 4, x 4 is column
  // 8, group 1, so its byte flips (0x10 becomes 0xEF), while x 3 is column 7, group 0, and stays.
  if (f.inverted_groups)
    for (int y = 0; y < f.height; ++y)
      for (int x = 0; x < f.width; ++x)
        if (((f.col_start + x) / 8) % 2 == 1) {
          uint8_t& v = t.gray[static_cast<size_t>(y) * f.width + x];
          v = static_cast<uint8_t>(~v);
        }
  return t;
}

bool HalSession::Command(const char* name, const std::vector<uint32_t>& words, Reply* r,
                         const std::vector<uint8_t>& data) {
  *r = ta_.Send(words, data);
  if (r->result == 0) return true;
  char text[96];
  std::snprintf(text, sizeof text, "%s failed: %d", name, r->result);
  error_ = text;
  return false;
}

bool HalSession::Open(const std::string& ta_image) {
  if (!ta_.Open(ta_image, &error_)) return false;
  gatekeeper_ = Gatekeeper(tee_host::BootSeed());
  Reply r;
  if (!Command("INIT", {TCI_FP_CMD_INIT}, &r)) return false;
  // Set before the group and database commands, so Close still sends DEINIT when one of those
  // fails.
  initialised_ = true;
  // The HAL's group of user 0 and its data path (the path is only logged).
  const std::string path = "/data/vendor_de/0/fpdata";
  std::vector<uint8_t> text(path.begin(), path.end());
  text.push_back(0);
  return Command("SET_ACTIVE_GROUP", {TCI_FP_CMD_SET_ACTIVE_GROUP, 0}, &r, text) &&
         Command("LOAD_DB", {TCI_FP_CMD_LOAD_DB, 0, 0, 0}, &r);
}

void HalSession::Close() {
  // Must precede ta_.Close, since Send refuses to work without a session; the result is ignored
  // because the session ends either way.
  if (initialised_) ta_.Send({TCI_FP_CMD_DEINIT});
  initialised_ = false;
  ta_.Close();
}

bool HalSession::Touch(const fpsensor::BaseField& field, int32_t* status, Tile* tile) {
  Reply r;
  if (!Command("WAIT_FOR_FINGER", {TCI_FP_CMD_WAIT_FOR_FINGER, 1}, &r)) return false;
  chip_->PutFinger(field);
  // The count taken before the capture shows whether the TA really read a frame; without a new
  // one, LastFrame would not belong to this touch.
  const uint32_t frames = chip_->FrameCount();
  // Sent without Command, because a positive status such as 8 or 9 is an outcome to report and not
  // a failed command.
  r = ta_.Send({TCI_FP_CMD_CAPTURE_IMAGE});
  chip_->Lift();
  *status = r.result;
  if (r.result < 0 || chip_->FrameCount() == frames) {
    char text[64];
    std::snprintf(text, sizeof text, "CAPTURE_IMAGE failed: %d", r.result);
    error_ = text;
    return false;
  }
  if (tile != nullptr) *tile = CapturedTile(chip_->LastFrame(), field);
  return true;
}

bool HalSession::Enrol(uint64_t user_id, int max_touches, const std::function<fpsensor::BaseField(int)>& touch,
                       const std::function<void(int, const EnrolStep&, Tile&)>& each, uint32_t* fid) {
  Reply r;
  if (!Command("PRE_ENROLL", {TCI_FP_CMD_PRE_ENROLL}, &r)) return false;
  // The user confirms the device credential; the gatekeeper signs that for
  // the TA's challenge.
  const std::vector<uint8_t> token = gatekeeper_.MintEnrolToken(r.Word64At(8), user_id, tee_host::NowMs());
  if (token.empty()) {
    error_ = "the gatekeeper stand-in could not sign the enrolment token";
    return false;
  }
  if (!Command("AUTHORIZE_ENROL", {TCI_FP_CMD_AUTHORIZE_ENROL, static_cast<uint32_t>(token.size())}, &r, token) ||
      !Command("START_ENROLL", {TCI_FP_CMD_START_ENROLL}, &r))
    return false;
  user_id_ = user_id;
  uint32_t progress = 0;
  // Every touch uses up one of max_touches, even one whose capture was poor and never reached
  // ENROLL_IMG.
  for (int k = 1; k <= max_touches && progress < 100; ++k) {
    EnrolStep s;
    Tile tile;
    if (!Touch(touch(k), &s.capture, &tile)) return false;
    // A refused capture reports the progress reached so far instead of 0.
    s.progress = progress;
    if (s.capture == 0) {
      if (!Command("ENROLL_IMG", {TCI_FP_CMD_ENROLL_IMG}, &r)) return false;
      // fp_enroll_data_t from byte 8: progress, quality, status, images
      // taken, images required, a reserved word, coverage.
      s.enrolled = true;
      s.progress = progress = r.Word(2);
      s.quality = r.Word(3);
      s.status = r.Word(4);
      s.taken = r.Word(5);
      s.needed = r.Word(6);
      s.coverage = r.Word(8);
    }
    tile.outcome = s.enrolled && s.status == 0 ? Outcome::kAccepted : Outcome::kRefused;
    // Runs before the duplicate check, so the callback also sees the step that ends the enrolment.
    if (each) each(k, s, tile);
    if (s.enrolled && s.status == 3) {
      error_ = "the matcher holds this finger already";
      return false;
    }
  }
  if (progress < 100) {
    error_ = "enrolment incomplete after " + std::to_string(max_touches) + " touches (progress " +
             std::to_string(progress) + " %)";
    return false;
  }
  if (!Command("END_ENROLL", {TCI_FP_CMD_END_ENROLL}, &r)) return false;
  *fid = r.Word(1);
  if (*fid == 0) error_ = "END_ENROLL gave no fid";
  return *fid != 0;
}

bool HalSession::StoreDatabase(uint32_t* bytes) {
  Reply r;
  if (!Command("STORE_DB", {TCI_FP_CMD_STORE_DB}, &r)) return false;
  *bytes = r.Word(2);
  return true;
}

bool HalSession::BeginAuthenticate(uint64_t operation) {
  Reply r;
  if (!Command("GET_TEMPLATE_DB_ID", {TCI_FP_CMD_GET_TEMPLATE_DB_ID}, &r)) return false;
  database_id_ = r.Word64At(8);
  operation_ = operation;
  // The 64-bit id travels low word first: 0x1122334455667788 goes as 0x55667788, then 0x11223344.
  return Command("BEGIN_AUTHENTICATE",
                 {TCI_FP_CMD_BEGIN_AUTHENTICATE, 0, static_cast<uint32_t>(operation),
                  static_cast<uint32_t>(operation >> 32)},
                 &r);
}

// Returns false only when the command itself fails, leaving *v as it was; a refusal or a bad token
// still returns true, with the details in *v.
bool HalSession::Identify(int32_t capture_status, Verdict* v) {
  Reply r;
  if (!Command("AUTHENTICATE", {TCI_FP_CMD_AUTHENTICATE}, &r)) return false;
  // fp_identify_data_t from byte 4 (result, score, index, reserved,
  // coverage, quality), the matched fid, the token's length, the token.
  *v = Verdict();
  v->capture = capture_status;
  v->result = static_cast<int32_t>(r.Word(1));
  v->score = r.Word(2);
  v->fid = r.Word(7);
  v->match = v->result == 1 || v->result == 2;
  const uint32_t token_len = r.Word(8);
  // Nine words of 4 bytes come before the token, so its 69 bytes run from byte 36 to byte 104.
  const uint8_t* t = r.payload.data() + 36;
  if (!v->match) {
    if (v->fid != 0 || t[0] != 0) v->token_problem = "a refusal that names a finger or carries a token";
    return true;
  }
  const AuthToken tok = ParseToken(t);
  // The first failed test names the problem, and the MAC is tested before any field's value is
  // judged.
  if (token_len != kTokenSize) v->token_problem = "token length " + std::to_string(token_len);
  else if (!gatekeeper_.MacValid(t)) v->token_problem = "MAC does not verify";
  else if (tok.version != 0) v->token_problem = "version " + std::to_string(tok.version);
  else if (tok.challenge != operation_) v->token_problem = "challenge is not the operation id";
  else if (tok.user_id != user_id_) v->token_problem = "user id is not the enrolled user's";
  else if (tok.authenticator_id != database_id_) v->token_problem = "authenticator id is not the database id";
  else if (tok.authenticator_type != kAuthenticatorFingerprint)
    v->token_problem = "authenticator type " + std::to_string(tok.authenticator_type);
  return true;
}

bool HalSession::EndAuthenticate() {
  Reply r;
  return Command("END_AUTHENTICATE", {TCI_FP_CMD_END_AUTHENTICATE}, &r);
}

}  // namespace fp_demo
