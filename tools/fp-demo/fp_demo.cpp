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
#include "platform/fpsensor/chip_profiles.h"
#include "platform/tee/tee_host.h"
#include "tee/fingerprint/fp_tci.h"
#include "tools/common/semi_planar_bmp.h"
#include "tools/common/tool_start.h"
#include "tools/fp-demo/hal_session.h"

namespace {

const char* const kHelp =
    "fp-demo: plays the fingerprint HAL over a client session to the shipped fingerprint TA on a simulated\n"
    "sensor chip: enrols a synthetic finger touch by touch, authenticates it at a new placement (the token\n"
    "checked by a gatekeeper stand-in) and another finger, and draws every touch and both probes into\n"
    "fp-demo.bmp; the TA's own lines go to fp-demo.log. Exit status 0 when the enrolled finger is recognised\n"
    "and the other refused, 1 otherwise, 2 for a wrong option (nothing written).\n"
    "\n"
    "usage: fp-demo [--chip HWID] [--out DIR]\n"
    "  --chip HWID   the simulated chip by hardware id, in hexadecimal (default 4E36)\n"
    "  --out DIR     directory for fp-demo.bmp and fp-demo.log, made if missing (default " FP_DEMO_DIR ")\n"
    "  --help, -h    this text\n"
    "the simulated chips (hardware id: sensing pixels, width x height); on 4C61, CC60 and CC20 the TA's INIT\n"
    "fails (-510) and on 4D31 (-601), so the demo ends there with status 1:";

// The help: the text above and the chips the simulated sensor knows.
void PrintHelp() {
  std::printf("%s\n", kHelp);
  int count = 0;
  const fpsensor::ChipProfile* chips = fpsensor::KnownChips(&count);
  for (int i = 0; i < count; ++i)
    std::printf("  %04X: %d x %d%s\n", chips[i].hw_id, chips[i].active_cols, chips[i].rows,
                chips[i].hw_id == 0x4E36 ? " (default)" : "");
}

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

const char* CaptureStatus(int32_t r) {
  switch (r) {
    case 0: return "good image";
    case 1: return "capture failed";
    case 8: return "quality too low";
    case 9: return "coverage too low";
    default: return "capture error";
  }
}

// The enrolment's statuses: the service's own (0, 3) and the matcher's.
const char* EnrolStatus(uint32_t s) {
  switch (s) {
    case 0: return "accepted";
    case 1: return "same area as an earlier touch";
    case 2: return "image not usable";
    case 3: return "finger already enrolled";
    case 4: return "template full";
    case 8: return "quality too low";
    case 9: return "coverage too low";
    default: return "not taken";
  }
}

class Demo {
 public:
  Demo(const Args& a, fpsensor::ChipModel* chip) : args_(a), chip_(chip), hal_(chip) {}
  // 0, 1 as the exit status.
  int Run();

 private:
  bool Enrol();
  bool Probe(const char* label, const fuse_finger::Master& master, uint64_t seed, bool genuine);
  bool WritePicture();
  bool WriteLog();

  const Args& args_;
  fpsensor::ChipModel* chip_;
  fp_demo::HalSession hal_;
  fp_demo::TouchSheet sheet_;
  fuse_finger::Master finger_ = fuse_finger::MakeMaster(kEnrolledFinger);
  fuse_finger::Master other_ = fuse_finger::MakeMaster(kOtherFinger);
  uint32_t fid_ = 0;
  bool recognised_ = false, refused_ = false;
};

bool Demo::Enrol() {
  auto touch = [&](int k) { return fp_demo::ImpressionFor(*chip_, finger_, kTouchSeed + static_cast<uint64_t>(k)); };
  auto each = [&](int k, const fp_demo::EnrolStep& s, fp_demo::Tile& tile) {
    if (s.enrolled)
      std::printf("touch %2d: progress %3u %%, status %u (%s), image %u of %u, quality %u, coverage %u\n", k,
                  s.progress, s.status, EnrolStatus(s.status), s.taken, s.needed, s.quality, s.coverage);
    else
      std::printf("touch %2d: progress %3u %%, capture status %d (%s)\n", k, s.progress, s.capture,
                  CaptureStatus(s.capture));
    sheet_.AddTouch(std::move(tile));
  };
  if (!hal_.Enrol(kSecureUserId, kMaxTouches, touch, each, &fid_)) return false;
  uint32_t bytes = 0;
  if (!hal_.StoreDatabase(&bytes)) return false;
  std::printf("enrolled: fid 0x%08x after %d touches; database stored (%u bytes)\n", fid_, sheet_.Touches(),
              bytes);
  return true;
}

bool Demo::Probe(const char* label, const fuse_finger::Master& master, uint64_t seed, bool genuine) {
  int32_t status = 0;
  fp_demo::Tile tile;
  fp_demo::Verdict v;
  if (!hal_.Touch(fp_demo::ImpressionFor(*chip_, master, seed), &status, &tile) || !hal_.Identify(status, &v))
    return false;
  char verdict[192];
  if (v.match)
    std::snprintf(verdict, sizeof verdict, "RECOGNISED, fid 0x%08x, score %u, %s%s", v.fid, v.score,
                  v.token_problem.empty() ? "token verified" : "token REFUSED: ", v.token_problem.c_str());
  else
    std::snprintf(verdict, sizeof verdict, "rejected (result %d, score %u), %s", v.result, v.score,
                  v.token_problem.empty() ? "no token" : v.token_problem.c_str());
  std::printf("%s: capture status %d (%s), %s\n", label, status, CaptureStatus(status), verdict);
  tile.outcome = v.match ? fp_demo::Outcome::kRecognised : fp_demo::Outcome::kRejected;
  sheet_.AddProbe(std::move(tile));
  return v.token_problem.empty() && (genuine ? v.match && v.fid == fid_ : !v.match);
}

bool Demo::WritePicture() {
  std::vector<uint8_t> rgb;
  int w = 0, h = 0;
  if (!sheet_.Render(&rgb, &w, &h)) return false;
  const std::string path = args_.out + "/fp-demo.bmp";
  std::string why;
  if (!tools::WriteFile(path, tools::EncodeBmp(rgb, w, h), &why)) {
    std::fprintf(stderr, "fp-demo: cannot write %s\n", why.c_str());
    return false;
  }
  std::printf("picture: %s (%d x %d): touches 1 to %d as captured, in rows of %d", path.c_str(), w, h,
              sheet_.Touches(), fp_demo::TouchSheet::kColumns);
  if (sheet_.Probes() > 0) std::printf("; below them the probes P1 (enrolled finger) and P2 (another finger)");
  std::printf("; frames: blue taken, orange refused, green recognised, red rejected\n");
  return true;
}

bool Demo::WriteLog() {
  const std::string path = args_.out + "/fp-demo.log";
  std::string text;
  for (const auto& l : tee_host::TraceLines()) text += l.text + "\n";
  std::string why;
  if (!tools::WriteFile(path, std::vector<uint8_t>(text.begin(), text.end()), &why)) {
    std::fprintf(stderr, "fp-demo: cannot write %s\n", why.c_str());
    return false;
  }
  std::printf("the TA's lines: %s\n", path.c_str());
  return true;
}

int Demo::Run() {
  bool ok = hal_.Open(FP_DEMO_TA_IMAGE);
  if (ok) {
    const fp_demo::Reply d = hal_.Send({TCI_FP_CMD_GET_IMGAGE_DIMENTION});
    std::printf("fp-demo: chip 0x%04X (%s), the TA's image %d x %d\n", args_.chip, chip_->Profile().name,
                static_cast<int32_t>(d.Word(1)), static_cast<int32_t>(d.Word(2)));
    ok = Enrol();
  }
  if (ok) {
    // The keystore operation the authentication is to unlock.
    const uint64_t operation = std::mt19937_64(std::random_device{}())() | 1;
    ok = hal_.BeginAuthenticate(operation);
    if (ok) {
      recognised_ = Probe("P1 the enrolled finger at a new placement", finger_, kProbeSeed, true);
      refused_ = Probe("P2 another finger", other_, kProbeSeed + 1, false);
      ok = hal_.EndAuthenticate() && recognised_ && refused_;
    }
  }
  if (!hal_.error().empty()) std::printf("%s\n", hal_.error().c_str());
  hal_.Close();
  bool written = true;
  if (sheet_.Touches() + sheet_.Probes() > 0 && !WritePicture()) written = false;
  if (!WriteLog()) written = false;
  if (ok && written)
    std::printf("fp-demo: the enrolled finger was recognised and the other refused\n");
  else if (ok)
    std::printf("fp-demo: FAILED: the enrolled finger was recognised and the other refused, but the "
                "picture or the log could not be written\n");
  else if (sheet_.Probes() == 2)
    std::printf("fp-demo: FAILED: the enrolled finger %s, the other finger %s\n",
                recognised_ ? "recognised" : "NOT recognised", refused_ ? "refused" : "NOT refused");
  else
    std::printf("fp-demo: FAILED before both probes were authenticated\n");
  return ok && written ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (tools::HelpAsked(argc, argv)) {
    PrintHelp();
    return 0;
  }
  Args args;
  if (!Parse(argc, argv, &args)) return 2;
  if (!tools::MakeDirs(args.out)) {
    std::fprintf(stderr, "fp-demo: cannot create %s\n", args.out.c_str());
    return 1;
  }
  Storage storage;
  if (storage.path().empty()) {
    std::fprintf(stderr, "fp-demo: cannot create a storage directory for the TA\n");
    return 1;
  }
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  tee_host::Reset(storage.path() + "/tee");
  // A chip as it comes from the line: temporal noise and fixed pattern.
  fpsensor::ChipOptions o;
  o.hw_id = args.chip;
  fpsensor::ChipModel chip(o);
  chip.Attach();
  const int status = Demo(args, &chip).Run();
  chip.Detach();
  return status;
}
