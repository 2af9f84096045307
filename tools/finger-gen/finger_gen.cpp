// Writes synthetic fingers as PGM pictures so that a person can look at them:
// each master's ridges, its impressions as a sensor sees them (ridges dark),
// and a text file with the ground truth (class, singular points, minutiae,
// poses).
//
//   finger-gen [--seed N] [--masters M] [--impressions K] [--size WxH]
//              [--class arch|tented|left|right|whorl] [--skin normal|dry|wet]
//              [--partial] [--nonfinger] [--out DIR]
//
// --help (or -h) prints the options and their defaults. A wrong option ends
// it with one line and status 2, nothing written; the output directory is
// made with its parents.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fixtures/finger/finger.h"
#include "tools/common/semi_planar_bmp.h"
#include "tools/common/tool_start.h"

namespace {

// Writes one file whole (see tools::WriteFile); a failure is told on
// standard error with its reason.
bool Write(const std::string& path, const std::string& head, const std::vector<uint8_t>& body) {
  // Header and body are joined first because tools::WriteFile replaces the file in one go; a
  // second call for the body would overwrite the header.
  std::vector<uint8_t> bytes(head.begin(), head.end());
  bytes.insert(bytes.end(), body.begin(), body.end());
  std::string why;
  if (tools::WriteFile(path, bytes, &why)) return true;
  // why already holds the path and the system's error, so the message adds neither.
  std::fprintf(stderr, "finger-gen: cannot write %s\n", why.c_str());
  return false;
}

// Binary PGM: a text header, then one byte per pixel, top row first. The size of pixels is not
// compared with w x h, so the caller must pass a matching pair; 64 x 80 needs 5120 bytes.
bool WritePgm(const std::string& path, int w, int h, const std::vector<uint8_t>& pixels) {
  return Write(path, "P5\n" + std::to_string(w) + " " + std::to_string(h) + "\n255\n", pixels);
}

// Clamps before the cast, since converting a double outside the range of uint8_t is undefined. The
// fraction is dropped: 127.5 becomes 127.
uint8_t Gray(double v) { return static_cast<uint8_t>(v < 0.0 ? 0 : (v > 255.0 ? 255 : v)); }

// Base signal to gray: air white, ridges dark (as the sensor's codes run).
std::vector<uint8_t> FieldPicture(const fpsensor::BaseField& f) {
  std::vector<uint8_t> px(f.base.size());
  // A base of 0 gives 255, 20 gives 155, and 51 or more gives 0; a negative base is clamped to
  // white.
  for (size_t i = 0; i < px.size(); ++i) px[i] = Gray(255.0 - f.base[i] * 5.0);
  return px;
}

// The ranges and defaults named here are written out by hand; main holds the real ones, so change
// both together.
const char* const kHelp =
    "finger-gen: writes synthetic fingers as PGM pictures: each master's ridges (master_<seed>.pgm), its\n"
    "impressions as a sensor sees them, ridges dark (master_<seed>_impression_<k>.pgm), and the ground truth\n"
    "as text (master_<seed>.txt: class, cores and deltas, minutiae, each impression's pose).\n"
    "\n"
    "usage: finger-gen [options]\n"
    "  --seed N          seed of the first master; master m has seed N + m (default 1)\n"
    "  --masters M       masters to write, 0 to 1000 (default 1)\n"
    "  --impressions K   impressions of each master, 0 to 1000 (default 4)\n"
    "  --size WxH        impression size, 8 to 1024 each way (default 64x80)\n"
    "  --class C         arch, tented, left, right or whorl (default: drawn at random in realistic shares)\n"
    "  --skin S          normal, dry or wet (default normal)\n"
    "  --partial         partial touches (default: whole ones)\n"
    "  --nonfinger       also air.pgm, flat_object.pgm and noise_touch.pgm, touches that are no finger\n"
    "  --out DIR         where the files go, made if missing (default: the current directory)\n"
    "  --help, -h        this text";

// One line on standard error; the exit status of a wrong command line.
int Refuse(const std::string& why) {
  std::fprintf(stderr, "finger-gen: %s\n", why.c_str());
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  // Looked for before any option is parsed, so a command line with a wrong option still gets the
  // help and status 0 if --help is on it.
  if (tools::HelpAsked(argc, argv)) {
    std::printf("%s\n", kHelp);
    return 0;
  }
  uint64_t seed = 1;
  long masters = 1, impressions = 4;
  int width = 64, height = 80;
  std::string out_dir = ".";
  fuse_finger::MasterOptions mo;
  fuse_finger::ImpressionOptions io;
  bool nonfinger = false;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    const char* v = i + 1 < argc ? argv[i + 1] : nullptr;
    // Each option whose branch below reads v must be listed here: this is what keeps v from being
    // null there and what steps over the value.
    const bool valued = a == "--seed" || a == "--masters" || a == "--impressions" || a == "--size" ||
                        a == "--class" || a == "--skin" || a == "--out";
    if (valued && v == nullptr) return Refuse(a + " needs a value");
    // v keeps pointing at the value while i moves past it. The value may look like an option
    // itself: --out --partial names a directory.
    if (valued) ++i;
    if (a == "--seed") {
      char* end = nullptr;
      // strtoull reports overflow through errno but does not clear it on success, so an old error
      // would otherwise reject a good number.
      errno = 0;
      seed = std::strtoull(v, &end, 10);
      // strtoull accepts a minus sign and wraps the number, turning -1 into 18446744073709551615,
      // hence the look at the first character.
      if (end == v || *end != 0 || errno != 0 || v[0] == '-')
        return Refuse(std::string("--seed takes a whole number, not '") + v + "'");
    } else if (a == "--masters") {
      // 0 is allowed: the master loop then does nothing, which with --nonfinger leaves just the
      // three touches that are no finger.
      if (!tools::ParseWhole(v, 0, 1000, &masters))
        return Refuse(std::string("--masters takes 0 to 1000, not '") + v + "'");
    } else if (a == "--impressions") {
      if (!tools::ParseWhole(v, 0, 1000, &impressions))
        return Refuse(std::string("--impressions takes 0 to 1000, not '") + v + "'");
    } else if (a == "--size") {
      char tail = 0;
      // tail catches anything after the height: 64x80 converts two fields, 64x80a three and 64
      // one, and the test wants exactly two.
      if (std::sscanf(v, "%dx%d%c", &width, &height, &tail) != 2 || width < 8 || height < 8 || width > 1024 ||
          height > 1024)
        return Refuse(std::string("--size takes WxH, 8 to 1024 each way, not '") + v + "'");
    } else if (a == "--class") {
      const std::string c = v;
      mo.random_class = false;
      if (c == "arch") mo.finger_class = fuse_finger::FingerClass::kArch;
      else if (c == "tented") mo.finger_class = fuse_finger::FingerClass::kTentedArch;
      else if (c == "left") mo.finger_class = fuse_finger::FingerClass::kLeftLoop;
      else if (c == "right") mo.finger_class = fuse_finger::FingerClass::kRightLoop;
      else if (c == "whorl") mo.finger_class = fuse_finger::FingerClass::kWhorl;
      else return Refuse("--class takes arch, tented, left, right or whorl, not '" + c + "'");
    } else if (a == "--skin") {
      const std::string k = v;
      if (k == "normal") io.skin = fuse_finger::Skin::kNormal;
      else if (k == "dry") io.skin = fuse_finger::Skin::kDry;
      else if (k == "wet") io.skin = fuse_finger::Skin::kWet;
      else return Refuse("--skin takes normal, dry or wet, not '" + k + "'");
    } else if (a == "--partial") {
      io.partial = true;
    } else if (a == "--nonfinger") {
      nonfinger = true;
    } else if (a == "--out") {
      out_dir = v;
      if (out_dir.empty()) return Refuse("--out takes a directory");
    } else {
      return Refuse("unknown option '" + a + "' (--help lists them)");
    }
  }
  // Comes after the whole command line has been accepted, so that a refused option leaves nothing
  // on disk.
  if (!tools::MakeDirs(out_dir)) {
    std::fprintf(stderr, "finger-gen: cannot create the directory %s: %s\n", out_dir.c_str(), std::strerror(errno));
    return 1;
  }
  io.width = width;
  io.height = height;
  // A file that fails is counted and the run goes on with the others; the count decides the exit
  // status at the end.
  int failures = 0;
  for (int m = 0; m < masters; ++m) {
    // Unsigned, so a seed near the top of the range wraps to 0 instead of overflowing.
    uint64_t ms = seed + static_cast<uint64_t>(m);
    fuse_finger::Master master = fuse_finger::MakeMaster(ms, mo);
    // Files are named by seed, so a later run into the same directory replaces those of any seed
    // it shares: --seed 1 --masters 3 and --seed 2 both write master_2.
    std::string stem = out_dir + "/master_" + std::to_string(ms);
    std::vector<uint8_t> px(master.ridges.size());
    for (size_t i = 0; i < px.size(); ++i) {
      // A ridge value of 1 becomes 0 (black), 0 becomes 127 and -1 becomes 255; pixels outside the
      // mask are white.
      px[i] = master.mask[i] ? Gray(127.5 - 127.5 * master.ridges[i]) : 255;
    }
    failures += !WritePgm(stem + ".pgm", master.width, master.height, px);
    // Gathered in memory and written after the impressions, because each of them adds its own
    // line.
    std::string truth;
    char line[256];
    std::snprintf(line, sizeof line, "master %llu class %s size %dx%d\n",
                  static_cast<unsigned long long>(ms), fuse_finger::ClassName(master.finger_class),
                  master.width, master.height);
    truth += line;
    for (const auto& s : master.singularities) {
      std::snprintf(line, sizeof line, "%s %.1f %.1f\n", s.core ? "core" : "delta", s.x, s.y);
      truth += line;
    }
    for (const auto& mn : master.minutiae) {
      std::snprintf(line, sizeof line, "minutia %s %d %d %.3f\n",
                    mn.bifurcation ? "bifurcation" : "ending", mn.x, mn.y, mn.angle);
      truth += line;
    }
    for (int k = 0; k < impressions; ++k) {
      // k + 1 serves as the impression's seed, its number in the file name and its number in the
      // truth line, so the three stay in step.
      fuse_finger::Impression imp = fuse_finger::MakeImpression(master, static_cast<uint64_t>(k + 1), io);
      std::string name = stem + "_impression_" + std::to_string(k + 1) + ".pgm";
      failures += !WritePgm(name, width, height, FieldPicture(imp.field));
      std::snprintf(line, sizeof line,
                    "impression %d master point %.2f %.2f angle %.4f pressure %.2f minutiae %zu\n",
                    k + 1, imp.pose.master_x, imp.pose.master_y, imp.pose.angle, imp.pressure,
                    imp.minutiae.size());
      truth += line;
    }
    // The text goes in as the head, with an empty body.
    failures += !Write(stem + ".txt", truth, {});
  }
  if (nonfinger) {
    // names and kinds are paired by index, and the loop's bound of 3 must follow both when an
    // entry is added.
    const char* names[] = {"air", "flat_object", "noise_touch"};
    const fuse_finger::NonFinger kinds[] = {fuse_finger::NonFinger::kAir,
                                            fuse_finger::NonFinger::kFlatObject,
                                            fuse_finger::NonFinger::kNoiseTouch};
    for (int k = 0; k < 3; ++k) {
      // Takes the first master's seed, so these pictures do not depend on how many masters are
      // asked for.
      fpsensor::BaseField f = fuse_finger::MakeNonFinger(kinds[k], width, height, seed);
      failures += !WritePgm(out_dir + "/" + names[k] + ".pgm", width, height, FieldPicture(f));
    }
  }
  if (failures != 0) {
    std::fprintf(stderr, "finger-gen: %d file(s) could not be written under %s\n", failures,
                 out_dir.c_str());
    return 1;
  }
  return 0;
}
