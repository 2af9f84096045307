// Fingerprint demo: plays the fingerprint HAL over a client session to the
// shipped fingerprint TA on a simulated sensor chip. It enrols a synthetic
// finger touch by touch (the enrolment authorised by a token that a
// gatekeeper stand-in mints for the TA's enrol challenge), stores the
// database, then authenticates the same finger at a new placement (the
// token the TA hands back is checked against the shared key) and another
// finger, which must be refused. The touches and both probes, as the chip
// captured them, go into one BMP picture; the TA's own log lines into a log
// file beside it.
//
// Exit status: 0 when the enrolled finger is recognised with a valid token
// and the other finger refused; 1 when the session fails or either verdict
// is wrong; 2 for options it cannot take (one line on standard error,
// nothing written).
#include <errno.h>
#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "fixtures/finger/finger.h"
#include "platform/fpsensor/chip_model.h"
#include "platform/tee/tee_host.h"
#include "tee/fingerprint/fp_tci.h"
#include "tools/common/semi_planar_bmp.h"
#include "tools/fp-demo/gatekeeper.h"
#include "tools/fp-demo/ta_client.h"
#include "tools/fp-demo/touch_sheet.h"

namespace {

const char* const kUsage =
    "usage: fp-demo [--chip HWID] [--out DIR]\n"
    "  --chip: the simulated sensor chip by hardware id, in hexadecimal (default 4E36)\n"
    "  --out: directory for fp-demo.bmp (the touches and probes) and fp-demo.log (the TA's lines)";

// Seeds of the two synthetic fingers and of their touches: the same run
// every time.
constexpr uint64_t kEnrolledFinger = 45, kOtherFinger = 4501;
constexpr uint64_t kTouchSeed = 1000, kProbeSeed = 9000;
constexpr uint64_t kSecureUserId = 0x5EC0000000000045ull;  // the gatekeeper's user
constexpr int kMaxTouches = 64;

struct Args {
  uint16_t chip = 0x4E36;
  std::string out = FP_DEMO_DIR;
};

bool Refuse(const std::string& why) {
  std::fprintf(stderr, "fp-demo: %s\n", why.c_str());
  return false;
}

bool ParseChip(const char* text, uint16_t* out) {
  char* end = nullptr;
  errno = 0;
  const unsigned long v = std::strtoul(text, &end, 16);
  if (end == text || *end != 0 || errno != 0 || text[0] == '-' || v == 0 || v > 0xFFFF) return false;
  *out = static_cast<uint16_t>(v);
  return true;
}

bool Parse(int argc, char** argv, Args* a) {
  for (int i = 1; i < argc; ++i) {
    const std::string s = argv[i];
    const bool more = i + 1 < argc;
    if (s == "--chip" && more) {
      if (!ParseChip(argv[++i], &a->chip)) return Refuse("--chip takes a hardware id in hexadecimal, e.g. 4E36");
      if (!fpsensor::IsKnownChip(a->chip)) {
        char t[96];
        std::snprintf(t, sizeof t, "no simulated chip has the hardware id 0x%04X", a->chip);
        return Refuse(t);
      }
    } else if (s == "--out" && more) {
      a->out = argv[++i];
      if (a->out.empty()) return Refuse("--out takes a directory");
    } else if (s == "--chip" || s == "--out") {
      return Refuse(s + " needs a value");
    } else {
      return Refuse("unknown option '" + s + "' (--help lists the options)");
    }
  }
  return true;
}

bool MakeDirs(const std::string& path) {
  for (size_t i = 0; i <= path.size(); ++i) {
    if (i == path.size() || (path[i] == '/' && i > 0)) {
      const std::string at = path.substr(0, i);
      if (mkdir(at.c_str(), 0755) != 0 && errno != EEXIST) return false;
    }
  }
  return true;
}

// The TA's persistent objects live in a directory of this run only, so
// every run starts with an empty database.
class Storage {
 public:
  Storage() {
    const char* base = std::getenv("TMPDIR");
    std::string tmpl = std::string(base != nullptr && base[0] != 0 ? base : "/tmp") + "/fp-demo-XXXXXX";
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back(0);
    if (mkdtemp(buf.data()) != nullptr) path_ = buf.data();
  }
  ~Storage() {
    if (!path_.empty())
      nftw(path_.c_str(), [](const char* p, const struct stat*, int, FTW*) { return remove(p); }, 8,
           FTW_DEPTH | FTW_PHYS);
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// The codes of the chip's last capture, one byte a pixel, as the sensor
// measured them: 16-bit samples back to their 8-bit code, the inverted
// column groups of single-accumulation frames of the type-10 revision-1
// chips turned back.
fp_demo::Tile CapturedTile(const fpsensor::CapturedFrame& f, int chip_type) {
  fp_demo::Tile t;
  t.width = f.width;
  t.height = f.height;
  t.gray.resize(static_cast<size_t>(f.width) * f.height);
  for (int y = 0; y < f.height; ++y)
    for (int x = 0; x < f.width; ++x) {
      const size_t i = static_cast<size_t>(y) * f.width + x;
      uint8_t v;
      if (!f.sixteen_bit) {
        v = f.bytes[i];
        if (f.inverted_groups && ((f.col_start + x) / 8) % 2 == 1) v = static_cast<uint8_t>(~v);
      } else {
        const uint8_t b0 = f.bytes[2 * i], b1 = f.bytes[2 * i + 1];
        uint32_t raw = chip_type == 8 ? (b0 << 8 | b1) : (b1 << 8 | b0);
        if (chip_type == 8 || chip_type == 10) raw <<= 2;  // 14-bit samples
        v = static_cast<uint8_t>(std::min<uint32_t>(raw >> 8, 255));
      }
      t.gray[i] = v;
    }
  return t;
}

const char* CaptureStatus(int32_t r) {
  switch (r) {
    case 0: return "good image";
    case 1: return "capture failed";
    case 8: return "quality too low";
    case 9: return "coverage too low";
    default: return "capture error";
  }
}

const char* EnrolStatus(uint32_t s) {
  switch (s) {
    case 0: return "accepted";
    case 3: return "finger already enrolled";
    default: return "not taken";
  }
}

class Demo {
 public:
  Demo(const Args& a, const std::string& storage) : args_(a), storage_(storage) {}
  // 0, 1 as the exit status.
  int Run();

 private:
  bool Command(const char* name, const std::vector<uint32_t>& words, fp_demo::Reply* r,
               const std::vector<uint8_t>& data = {});
  bool Enrol();
  bool Authenticate();
  // Lays a touch of `master` on the chip, has the TA capture it and keeps
  // the chip's frame. False when the command fails outright; *status is the
  // capture's status.
  bool Touch(const fuse_finger::Master& master, uint64_t seed, int32_t* status, fp_demo::Tile* tile);
  bool Probe(const char* label, const fuse_finger::Master& master, uint64_t seed, bool genuine);
  bool WritePicture();
  void WriteLog();

  const Args& args_;
  std::string storage_;
  fpsensor::ChipModel* chip_ = nullptr;
  fp_demo::TaClient ta_;
  fp_demo::Gatekeeper* gatekeeper_ = nullptr;
  fp_demo::TouchSheet sheet_;
  fuse_finger::Master finger_, other_;
  uint32_t fid_ = 0;
  uint64_t operation_ = 0, database_id_ = 0;
  bool recognised_ = false, refused_ = false;
};

bool Demo::Command(const char* name, const std::vector<uint32_t>& words, fp_demo::Reply* r,
                   const std::vector<uint8_t>& data) {
  *r = ta_.Send(words, data);
  if (r->result == 0) return true;
  std::printf("%s failed: %d\n", name, r->result);
  return false;
}

bool Demo::Touch(const fuse_finger::Master& master, uint64_t seed, int32_t* status, fp_demo::Tile* tile) {
  fp_demo::Reply r;
  // The HAL arms the finger detection, the finger comes down, the TA captures.
  if (!Command("WAIT_FOR_FINGER", {TCI_FP_CMD_WAIT_FOR_FINGER, 1}, &r)) return false;
  fuse_finger::ImpressionOptions o;
  o.width = chip_->Profile().active_cols;
  o.height = chip_->Profile().rows;
  chip_->PutFinger(fuse_finger::MakeImpression(master, seed, o).field);
  const uint32_t frames = chip_->FrameCount();
  r = ta_.Send({TCI_FP_CMD_CAPTURE_IMAGE});
  chip_->Lift();
  *status = r.result;
  if (r.result < 0 || chip_->FrameCount() == frames) {
    std::printf("CAPTURE_IMAGE failed: %d\n", r.result);
    return false;
  }
  *tile = CapturedTile(chip_->LastFrame(), chip_->Profile().chip_type);
  return true;
}

bool Demo::Enrol() {
  fp_demo::Reply r;
  if (!Command("PRE_ENROLL", {TCI_FP_CMD_PRE_ENROLL}, &r)) return false;
  const uint64_t challenge = r.Word64At(8);
  // The user confirms the device credential; the gatekeeper signs that for
  // the TA's challenge.
  const std::vector<uint8_t> token = gatekeeper_->MintEnrolToken(challenge, kSecureUserId, tee_host::NowMs());
  if (token.empty()) {
    std::printf("the gatekeeper stand-in could not sign the enrolment token\n");
    return false;
  }
  if (!Command("AUTHORIZE_ENROL", {TCI_FP_CMD_AUTHORIZE_ENROL, static_cast<uint32_t>(token.size())}, &r, token))
    return false;
  std::printf("enrolment authorised: the gatekeeper stand-in signed the TA's enrol challenge\n");
  if (!Command("START_ENROLL", {TCI_FP_CMD_START_ENROLL}, &r)) return false;

  uint32_t progress = 0;
  for (int k = 1; k <= kMaxTouches && progress < 100; ++k) {
    int32_t status = 0;
    fp_demo::Tile tile;
    if (!Touch(finger_, kTouchSeed + static_cast<uint64_t>(k), &status, &tile)) return false;
    if (status != 0) {
      std::printf("touch %2d: progress %3u %%, capture status %d (%s)\n", k, progress, status,
                  CaptureStatus(status));
      tile.outcome = fp_demo::Outcome::kRefused;
      sheet_.AddTouch(tile);
      continue;
    }
    if (!Command("ENROLL_IMG", {TCI_FP_CMD_ENROLL_IMG}, &r)) return false;
    // fp_enroll_data_t from byte 8: progress, quality, status, images taken,
    // images required, a reserved word, coverage.
    progress = r.Word(2);
    const uint32_t quality = r.Word(3), enrol = r.Word(4), taken = r.Word(5), needed = r.Word(6),
                   coverage = r.Word(8);
    std::printf("touch %2d: progress %3u %%, status %u (%s), image %u of %u, quality %u, coverage %u\n", k,
                progress, enrol, EnrolStatus(enrol), taken, needed, quality, coverage);
    tile.outcome = enrol == 0 ? fp_demo::Outcome::kAccepted : fp_demo::Outcome::kRefused;
    sheet_.AddTouch(tile);
    if (enrol == 3) {
      std::printf("the matcher holds this finger already: enrolment stopped\n");
      return false;
    }
  }
  if (progress < 100) {
    std::printf("enrolment incomplete after %d touches (progress %u %%)\n", kMaxTouches, progress);
    return false;
  }
  if (!Command("END_ENROLL", {TCI_FP_CMD_END_ENROLL}, &r)) return false;
  fid_ = r.Word(1);
  if (!Command("STORE_DB", {TCI_FP_CMD_STORE_DB}, &r)) return false;
  std::printf("enrolled: fid 0x%08x after %d touches; database stored (%u bytes)\n", fid_, sheet_.Touches(),
              r.Word(2));
  if (!Command("GET_TEMPLATE_DB_ID", {TCI_FP_CMD_GET_TEMPLATE_DB_ID}, &r)) return false;
  database_id_ = r.Word64At(8);
  return fid_ != 0;
}

bool Demo::Probe(const char* label, const fuse_finger::Master& master, uint64_t seed, bool genuine) {
  int32_t status = 0;
  fp_demo::Tile tile;
  if (!Touch(master, seed, &status, &tile)) return false;
  fp_demo::Reply r;
  if (!Command("AUTHENTICATE", {TCI_FP_CMD_AUTHENTICATE}, &r)) return false;
  // fp_identify_data_t from byte 4 (result, score, index, reserved,
  // coverage, quality), the matched fid, the token's length, the token.
  const int32_t result = static_cast<int32_t>(r.Word(1));
  const uint32_t score = r.Word(2), fid = r.Word(7), token_len = r.Word(8);
  const bool match = result == 1 || result == 2;
  std::string verdict;
  bool ok;
  if (match) {
    std::string problem;
    const uint8_t* t = r.payload.data() + 36;
    const fp_demo::AuthToken tok = fp_demo::ParseToken(t);
    if (token_len != fp_demo::kTokenSize) problem = "token length " + std::to_string(token_len);
    else if (!gatekeeper_->MacValid(t)) problem = "MAC does not verify";
    else if (tok.version != 0) problem = "version " + std::to_string(tok.version);
    else if (tok.challenge != operation_) problem = "challenge is not the operation id";
    else if (tok.user_id != kSecureUserId) problem = "user id is not the enrolled user's";
    else if (tok.authenticator_id != database_id_) problem = "authenticator id is not the database id";
    else if (tok.authenticator_type != fp_demo::kAuthenticatorFingerprint)
      problem = "authenticator type " + std::to_string(tok.authenticator_type);
    char line[160];
    std::snprintf(line, sizeof line, "RECOGNISED, fid 0x%08x, score %u, %s%s", fid, score,
                  problem.empty() ? "token verified" : "token REFUSED: ", problem.c_str());
    verdict = line;
    ok = genuine && fid == fid_ && problem.empty();
  } else {
    char line[160];
    std::snprintf(line, sizeof line, "rejected (result %d, score %u), no token", result, score);
    verdict = line;
    ok = !genuine && fid == 0 && r.payload[36] == 0;
  }
  std::printf("%s: capture status %d (%s), %s\n", label, status, CaptureStatus(status), verdict.c_str());
  tile.outcome = match ? fp_demo::Outcome::kRecognised : fp_demo::Outcome::kRejected;
  sheet_.AddProbe(tile);
  return ok;
}

bool Demo::Authenticate() {
  std::mt19937_64 rng(std::random_device{}());
  operation_ = rng() | 1;  // the keystore operation the authentication unlocks
  fp_demo::Reply r;
  if (!Command("BEGIN_AUTHENTICATE",
               {TCI_FP_CMD_BEGIN_AUTHENTICATE, 0, static_cast<uint32_t>(operation_),
                static_cast<uint32_t>(operation_ >> 32)},
               &r))
    return false;
  recognised_ = Probe("P1 the enrolled finger at a new placement", finger_, kProbeSeed, true);
  refused_ = Probe("P2 another finger", other_, kProbeSeed + 1, false);
  Command("END_AUTHENTICATE", {TCI_FP_CMD_END_AUTHENTICATE}, &r);
  return recognised_ && refused_;
}

bool Demo::WritePicture() {
  std::vector<uint8_t> rgb;
  int w = 0, h = 0;
  if (!sheet_.Render(&rgb, &w, &h)) return false;
  const std::string path = args_.out + "/fp-demo.bmp";
  if (!tools::WriteFile(path, tools::EncodeBmp(rgb, w, h))) {
    std::printf("cannot write %s\n", path.c_str());
    return false;
  }
  std::printf("picture: %s (%d x %d): touches 1 to %d as captured, in rows of %d", path.c_str(), w, h,
              sheet_.Touches(), fp_demo::TouchSheet::kColumns);
  if (sheet_.Probes() > 0) std::printf("; below them the probes P1 (enrolled finger) and P2 (another finger)");
  std::printf("; frames: blue taken, orange refused, green recognised, red rejected\n");
  return true;
}

void Demo::WriteLog() {
  const std::string path = args_.out + "/fp-demo.log";
  FILE* f = std::fopen(path.c_str(), "w");
  if (f == nullptr) return;
  for (const auto& l : tee_host::TraceLines()) std::fprintf(f, "%s\n", l.text.c_str());
  std::fclose(f);
  std::printf("the TA's lines: %s\n", path.c_str());
}

int Demo::Run() {
  tee_host::Reset(storage_);
  // A chip as it comes from the line: temporal noise and fixed pattern.
  fpsensor::ChipOptions o;
  o.hw_id = args_.chip;
  fpsensor::ChipModel chip(o);
  chip.Attach();
  chip_ = &chip;
  fp_demo::Gatekeeper gatekeeper(tee_host::BootSeed());
  gatekeeper_ = &gatekeeper;
  finger_ = fuse_finger::MakeMaster(kEnrolledFinger);
  other_ = fuse_finger::MakeMaster(kOtherFinger);

  std::string why;
  bool ok = ta_.Open(FP_DEMO_TA_IMAGE, &why);
  if (!ok) std::printf("%s\n", why.c_str());
  fp_demo::Reply r;
  if (ok && (ok = Command("INIT", {TCI_FP_CMD_INIT}, &r))) {
    const fp_demo::Reply d = ta_.Send({TCI_FP_CMD_GET_IMGAGE_DIMENTION});
    std::printf("fp-demo: chip 0x%04X (%s), the TA's image %d x %d\n", args_.chip, chip.Profile().name,
                static_cast<int32_t>(d.Word(1)), static_cast<int32_t>(d.Word(2)));
    const std::string path = "/data/vendor_de/0/fpdata";
    std::vector<uint8_t> text(path.begin(), path.end());
    text.push_back(0);
    ok = Command("SET_ACTIVE_GROUP", {TCI_FP_CMD_SET_ACTIVE_GROUP, 0}, &r, text) &&
         Command("LOAD_DB", {TCI_FP_CMD_LOAD_DB, 0, 0, 0}, &r) && Enrol() && Authenticate();
    ta_.Send({TCI_FP_CMD_DEINIT});
  }
  ta_.Close();
  chip.Detach();
  if (sheet_.Touches() + sheet_.Probes() > 0 && !WritePicture()) ok = false;
  WriteLog();
  if (ok)
    std::printf("fp-demo: the enrolled finger was recognised and the other refused\n");
  else if (sheet_.Probes() == 2)
    std::printf("fp-demo: FAILED: the enrolled finger %s, the other finger %s\n",
                recognised_ ? "recognised" : "NOT recognised", refused_ ? "refused" : "NOT refused");
  else
    std::printf("fp-demo: FAILED before both probes were authenticated\n");
  return ok ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i)
    if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
      std::printf("%s\n", kUsage);
      return 0;
    }
  Args args;
  if (!Parse(argc, argv, &args)) return 2;
  if (!MakeDirs(args.out)) {
    std::fprintf(stderr, "fp-demo: cannot create %s\n", args.out.c_str());
    return 1;
  }
  Storage storage;
  if (storage.path().empty()) {
    std::fprintf(stderr, "fp-demo: cannot create a storage directory for the TA\n");
    return 1;
  }
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  Demo demo(args, storage.path() + "/tee");
  return demo.Run();
}
