/*
 * Turns the command line into checked options and gives the shots their common steps: opening a
 * plug-in library, printing each call's result with the log lines captured from it, padding frames
 * and writing pictures. ParseOptions comes first, because it also reads the input files into the
 * options, where the shots find them. During a shot, LoadPlugin opens the library, Report follows
 * each plug-in call and collects version and timing into LogFigures, and SaveFrame writes the
 * results. Failures come back as false with a printed line, not as exceptions thrown here.
 */
#include "tools/camera-host/host_common.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>

#include "platform/android/host.h"
#include "tools/camera-host/console.h"
#include "tools/common/picture_files.h"
#include "tools/common/semi_planar_bmp.h"

namespace {

constexpr int kNightFrames = 7;  // the night plug-in's shot: frames 0 to 6

// The smallest frames each engine shot takes (width, height), found by
// running the engines through their plug-ins: below them an engine call
// fails. Checked with the input files, before anything is written.
struct MinSize {
  int width, height;
};
// ReadInputs enforces these sizes and HostHelp prints them, so a change here reaches both.
constexpr MinSize kNightMin = {114, 130};
constexpr MinSize kHdrMin = {2, 2};

std::string SizeText(int w, int h) { return std::to_string(w) + "x" + std::to_string(h); }

// One line on standard error; ParseOptions then fails.
bool Refuse(const std::string& why) {
  std::fprintf(stderr, "camera-host: %s\n", why.c_str());
  // The fixed false lets a check print its reason and fail in one return statement.
  return false;
}

// Names the options that take exactly one value. ParseOptions asks only when such an option is the
// last argument, to say that a value is missing and not that the option is unknown. A new option
// of this kind belongs here as well as in the parsing chain; the two file list options report an
// empty list themselves.
bool IsValued(const std::string& a) {
  for (const char* o : {"--out", "--device-root", "--camera", "--shot", "--iso", "--exposure", "--property",
                        "--properties", "--size", "--exposures", "--logo", "--nv12-range"})
    if (a == o) return true;
  return false;
}

// *out is written only on success, so a refused value leaves the earlier setting. Both bounds must
// fit an int, because the result is narrowed to one.
bool ParseCount(const char* text, long lo, long hi, int* out) {
  long n = 0;
  if (!tools::ParseWhole(text, lo, hi, &n)) return false;
  *out = static_cast<int>(n);
  return true;
}

// The list is cleared first, so a repeated --shot replaces the earlier choice. "all" adds the
// whole table in its order, a single name adds one entry, and an unknown name leaves the list
// empty, which is the failure.
bool ParseShot(const std::string& s, std::vector<Shot>* shots) {
  static const struct {
    const char* name;
    Shot shot;
  } kShots[] = {{"night", Shot::kNight}, {"hdr", Shot::kHdr}, {"tdn", Shot::kTdn},
                {"beauty", Shot::kBeauty}, {"bokeh", Shot::kBokeh}};
  shots->clear();
  for (const auto& k : kShots)
    if (s == "all" || s == k.name) shots->push_back(k.shot);
  return !shots->empty();
}

// Every input file is read and checked before a shot starts: a shot's files
// are of one size that its engine takes, and a raw file needs --size.
bool ReadInputs(const std::vector<std::string>& paths, const Options& opt, const char* shot, MinSize least,
                std::vector<tools::Nv12Frame>* frames) {
  // With no paths the list stays empty and the call succeeds; HdrShot takes an empty list as the
  // sign to generate its own bracket.
  frames->clear();
  for (const auto& path : paths) {
    tools::Nv12Frame f;
    std::string why;
    if (!tools::ReadFrameFile(path, opt.width, opt.height, &f, &why, opt.nv12_range)) return Refuse(why);
    if (!frames->empty() && (f.width != (*frames)[0].width || f.height != (*frames)[0].height))
      return Refuse(path + ": " + std::to_string(f.width) + "x" + std::to_string(f.height) + ", the " + shot +
                    " shot's first frame is " + std::to_string((*frames)[0].width) + "x" +
                    std::to_string((*frames)[0].height));
    frames->push_back(std::move(f));
  }
  // Checking the first frame is enough, since the loop has refused any frame of another size.
  if (!frames->empty() && ((*frames)[0].width < least.width || (*frames)[0].height < least.height))
    return Refuse(paths[0] + ": " + SizeText((*frames)[0].width, (*frames)[0].height) + " is smaller than the " +
                  shot + " engine takes (at least " + SizeText(least.width, least.height) + ")");
  return true;
}

}  // namespace

// The first piece is wrapped in std::string so that the + operators join text. FUSE_DEMO_DIR and
// FUSE_DEVICE_ROOT must be string literals, because they are joined to their neighbours at compile
// time.
std::string HostHelp() {
  return std::string(
             "camera-host: loads the camera plug-ins as a camera HAL does (dlopen, factory by exported name, calls\n"
             "under the object's lock) and takes a shot with each: night (libnightplug over libnightfuse), HDR\n"
             "(libexpoplug over libexpofuse), 3D denoise, face beauty and AI bokeh. What went in and what came out\n"
             "are written as BMP pictures, the engines' and plug-ins' own lines to camera-host.log beside them,\n"
             "and a summary of each shot to the terminal. Exit status 0 when every shot gave its frame, 1 when one\n"
             "did not, 2 for a wrong option or input file (one line on standard error, nothing written).\n"
             "\n"
             "usage: camera-host [options]\n"
             "  --shot night|hdr|tdn|beauty|bokeh|all  the shots to take (default all)\n"
             "  --frames F0 ... F6        the night burst from 7 files (default: a generated 1920x1080 burst)\n"
             "  --hdr-frames DARK MID BRIGHT  the HDR exposures from files, dark to bright (default: a generated\n"
             "                            1920x1080 bracket)\n"
             "                            Files: 24-bit BMP, or raw NV12 (no BMP header) of --size; the frames of\n"
             "                            a shot are of one size, even, at least ") +
         SizeText(kNightMin.width, kNightMin.height) + " for night and " + SizeText(kHdrMin.width, kHdrMin.height) +
         " for HDR, and\n"
         "                            " + tools::PixelLimitText() + "\n"
         "  --size WxH                size of raw NV12 files (no default: needed for raw files)\n"
         "  --nv12-range full|video   levels of raw NV12 files: full (JPEG levels, what the engines take) or\n"
         "                            video (Y 16-235, chroma 16-240, stretched to full) (default full)\n"
         "  --iso N                   ISO passed with the frames of the night, HDR and 3D-denoise shots, as a HAL\n"
         "                            passes the metadata (default: night 3200, the generated burst's own;\n"
         "                            HDR 0, its engine reads none; 3D denoise 1600)\n"
         "  --exposure N              exposure time passed with them (default: night 30, HDR 0, 3D denoise 20);\n"
         "                            the night engine reads it with the ISO to choose its road\n"
         "  --exposures N             accepted, 1 to 8, and not passed on: the night plug-in always asks its\n"
         "                            engine for 4 exposures (default 1)\n"
         "  --camera back|front       the open camera; picks the HDR parameter file tsl_hdr_back_64.cfg or\n"
         "                            tsl_hdr_front_64.cfg (default back)\n"
         "  --logo on|off             the engines' logo in the night and HDR frames: the host gives the\n"
         "                            plug-ins a copy of the device root under --out with bLogoEnable set\n"
         "                            (default: as the parameter files say; the shipped ones say on)\n"
         "  --property key=value      an Android property, e.g. persist.yuvnight.log.enable=0 (repeatable)\n"
         "  --properties FILE         Android properties from key=value lines (repeatable)\n"
         "  --out DIR                 pictures and camera-host.log, made if missing (default " FUSE_DEMO_DIR ")\n"
         "  --device-root DIR         the device root with vendor/etc/tsl_night.cfg, tsl_hdr_back_64.cfg and\n"
         "                            tsl_hdr_front_64.cfg (default " FUSE_DEVICE_ROOT ")\n"
         "  --verbose                 the engines' lines on the terminal too\n"
         "  --help, -h                this text";
}

bool Options::Takes(Shot s) const {
  for (Shot t : shots)
    if (t == s) return true;
  return false;
}

std::string ExecutableDir() {
  char buf[PATH_MAX];
  // readlink writes no terminating zero, so one byte is held back for the one added below.
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return ".";
  buf[n] = 0;
  std::string s(buf);
  size_t slash = s.rfind('/');
  // "/opt/demo/camera-host" gives "/opt/demo". A program directly under the root gives an empty
  // string, which still works in LoadPlugin because a slash is added there.
  return slash == std::string::npos ? "." : s.substr(0, slash);
}

// Works in two stages: the loop takes the arguments one by one, then the checks that involve
// several options run, since options may come in any order. The first refusal ends the parsing,
// and opt then keeps whatever was set before it.
bool ParseOptions(int argc, char** argv, Options& opt) {
  ParseShot("all", &opt.shots);
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    // Options with one value take the next argument whatever it looks like, even if it begins with
    // two dashes; only the file lists stop there.
    const bool more = i + 1 < argc;
    // The file lists run up to the next option.
    auto files = [&](std::vector<std::string>& list) {
      // A repeated list option starts afresh. The lambda advances the loop's own i, so the files
      // taken are not parsed again as options.
      list.clear();
      while (i + 1 < argc && std::strncmp(argv[i + 1], "--", 2) != 0) list.push_back(argv[++i]);
      return !list.empty();
    };
    if (a == "--out" && more) {
      opt.out = argv[++i];
    } else if (a == "--device-root" && more) {
      opt.device_root = argv[++i];
    } else if (a == "--camera" && more) {
      const std::string c = argv[++i];
      if (c != "back" && c != "front") return Refuse("--camera takes back or front, not '" + c + "'");
      opt.camera_open_id = c == "back" ? 0 : 1;
    } else if (a == "--shot" && more) {
      if (!ParseShot(argv[++i], &opt.shots))
        return Refuse(std::string("--shot takes night, hdr, tdn, beauty, bokeh or all, not '") + argv[i] + "'");
    } else if (a == "--iso" && more) {
      if (!ParseCount(argv[++i], 1, 409600, &opt.iso))
        return Refuse(std::string("--iso takes a whole number from 1 to 409600, not '") + argv[i] + "'");
    } else if (a == "--exposure" && more) {
      if (!ParseCount(argv[++i], 1, 1000000000, &opt.exposure))
        return Refuse(std::string("--exposure takes a positive whole number, not '") + argv[i] + "'");
    } else if (a == "--verbose") {
      opt.verbose = true;
    } else if (a == "--property" && more) {
      const std::string kv = argv[++i];
      const size_t eq = kv.find('=');
      // The first equals sign splits the text: "a=b=c" is key "a" with value "b=c". An empty value
      // is accepted, an empty key is not.
      if (eq == std::string::npos || eq == 0) return Refuse("--property takes key=value, not '" + kv + "'");
      opt.properties.emplace_back(kv.substr(0, eq), kv.substr(eq + 1));
    } else if (a == "--properties" && more) {
      opt.property_files.push_back(argv[++i]);
    } else if (a == "--frames") {
      if (!files(opt.frames)) return Refuse("--frames needs the night burst's files");
    } else if (a == "--hdr-frames") {
      if (!files(opt.hdr_frames) || opt.hdr_frames.size() != 3)
        return Refuse("--hdr-frames takes three files, dark to bright");
    } else if (a == "--size" && more) {
      if (!tools::ParseSize(argv[++i], &opt.width, &opt.height))
        return Refuse(std::string("--size takes WxH, not '") + argv[i] + "'");
      // The lowest bit of the OR is set when either size is odd; NV12 stores one chroma pair for
      // each 2x2 block of pixels.
      if ((opt.width | opt.height) & 1)
        return Refuse(std::string("--size takes even sizes (NV12 frames), not ") + argv[i]);
      // The product is taken in long long because two sizes that each fit an int can overflow one:
      // 65536 x 65536 is 2^32.
      if (static_cast<long long>(opt.width) * opt.height > tools::kMaxPixels)
        return Refuse(std::string("--size ") + argv[i] + " is more than the host hands the engines (" +
                      tools::PixelLimitText() + ")");
    } else if (a == "--nv12-range" && more) {
      if (!tools::ParseNv12Range(argv[++i], &opt.nv12_range))
        return Refuse(std::string("--nv12-range takes full or video, not '") + argv[i] + "'");
    } else if (a == "--logo" && more) {
      const std::string l = argv[++i];
      if (l != "on" && l != "off") return Refuse("--logo takes on or off, not '" + l + "'");
      opt.logo = l == "on" ? Logo::kOn : Logo::kOff;
    } else if (a == "--exposures" && more) {
      if (!ParseCount(argv[++i], 1, 8, &opt.exposures))
        return Refuse(std::string("--exposures takes 1 to 8, not '") + argv[i] + "'");
      opt.exposures_given = true;
    } else if (!more && IsValued(a)) {
      // Reached when the option is the last argument, since its own branch above asks for one
      // more.
      return Refuse(a + " needs a value");
    } else {
      return Refuse("unknown option '" + a + "' (--help lists them)");
    }
  }
  // These checks wait for the end of the loop because a later --shot may still drop or add the
  // shot that an input belongs to.
  if (!opt.frames.empty() && !opt.Takes(Shot::kNight)) return Refuse("--frames is the night shot's input, and no night shot is taken");
  if (!opt.hdr_frames.empty() && !opt.Takes(Shot::kHdr)) return Refuse("--hdr-frames is the HDR shot's input, and no HDR shot is taken");
  if (opt.logo != Logo::kAsFiles && !opt.Takes(Shot::kNight) && !opt.Takes(Shot::kHdr))
    return Refuse("--logo is the night and HDR engines' switch, and neither shot is taken");
  if (!opt.frames.empty() && static_cast<int>(opt.frames.size()) != kNightFrames)
    return Refuse("the night plug-in takes a shot of " + std::to_string(kNightFrames) + " frames; " +
                  std::to_string(opt.frames.size()) + " given");
  for (const auto& f : opt.property_files)
    if (access(f.c_str(), R_OK) != 0) return Refuse("cannot read the property file " + f);
  // The files are read only now because --size and --nv12-range may follow the file lists, and the
  // cheaper checks above have already passed.
  if (!ReadInputs(opt.frames, opt, "night", kNightMin, &opt.night_input) ||
      !ReadInputs(opt.hdr_frames, opt, "HDR", kHdrMin, &opt.hdr_input))
    return false;
  std::string why;
  // This step comes last because the logo switch puts a copy of the device root under --out, and a
  // wrong option or input file must leave nothing written.
  return PrepareLogoRoot(opt, &why) || Refuse(why);
}

// A library beside the executable wins over the path set at build time; an empty build path means
// that there is no second place to look. The open library stays in the caller's lib, which
// TakeShot declares ahead of the plug-in object so that the object is destroyed first.
bool LoadPlugin(const PluginSpec& spec, camhal::PluginLibrary& lib) {
  const std::string beside = ExecutableDir() + "/" + spec.file;
  const bool there = access(beside.c_str(), R_OK) == 0;
  if (!there && spec.built[0] == '\0') {
    console::Say("  %s: %s is not part of this build", spec.label, spec.file);
    return false;
  }
  const std::string path = there ? beside : spec.built;
  if (!lib.Open(path)) {
    console::Say("  %s", lib.error().c_str());
    return false;
  }
  std::printf("%s: %s\n", spec.label, path.c_str());
  return true;
}

void ShowLog(LogFigures* figures) {
  for (const auto& l : android_host::TakeCapture()) {
    // In Android's log priorities 4 is info and 6 is error, so debug lines are dropped and
    // warnings are printed with an I.
    if (l.priority < 4) continue;
    std::printf("    %c %s: %s\n", l.priority >= 6 ? 'E' : 'I', l.tag.c_str(), l.text.c_str());
    if (figures == nullptr) continue;
    long ms = 0;
    // A later timing replaces an earlier one, while the version below is kept from the first line
    // that has it.
    const size_t algo = l.text.find("algo used ");
    if (algo != std::string::npos && std::sscanf(l.text.c_str() + algo, "algo used %ld ms", &ms) == 1)
      figures->algo_used_ms = ms;
    // The plug-in's first "... version: <version>, Build Date: ..." line.
    const size_t version = l.text.find("version: ");
    if (version != std::string::npos && figures->version.empty()) {
      // The 9 is the length of "version: ". "version: 1.2.3, Build Date: ..." gives "1.2.3";
      // without a comma the rest of the line is taken.
      const size_t from = version + 9, to = l.text.find(',', from);
      figures->version = l.text.substr(from, to == std::string::npos ? std::string::npos : to - from);
    }
  }
}

// The plug-in call is an argument of Report, so it has finished, and its lines are captured,
// before anything is printed here. The result is handed back unchanged for the caller to test;
// without figures the lines are printed but not searched.
int Report(const char* call, int result, LogFigures* figures) {
  std::printf("  %-28s -> %d\n", call, result);
  ShowLog(figures);
  return result;
}

// The order is kept because a frame's place in the list is the index that TakeShot passes to
// AddFrame, and HdrShot picks its reference by it.
std::vector<fixtures::PaddedFrame> PadFrames(const std::vector<tools::Nv12Frame>& frames, int pad) {
  std::vector<fixtures::PaddedFrame> out;
  for (const auto& f : frames) out.push_back(fixtures::PadFrame(f.bytes, f.width, f.height, pad));
  return out;
}

bool SaveFrame(const Options& opt, const std::string& name, const fixtures::PaddedFrame& f, bool full_range) {
  const std::string path = opt.out + "/" + name;
  std::string why;
  // Both planes are read with the padded row length, so the padding stays out of the picture. A
  // failure is reported on the console and, with its reason, on standard error; HdrShot still
  // tries its second picture after one.
  const bool ok = tools::WriteFile(
      path,
      tools::EncodeBmp(tools::SemiPlanarToRgb(f.y.data(), f.pitch, f.uv.data(), f.pitch, f.width, f.height,
                                              !full_range, full_range),
                       f.width, f.height),
      &why);
  if (ok) {
    console::Say("  wrote %s", path.c_str());
  } else {
    // Whatever the file held before stays as it was.
    console::Say("  could not write %s", path.c_str());
    std::fprintf(stderr, "camera-host: cannot write %s\n", why.c_str());
  }
  return ok;
}
