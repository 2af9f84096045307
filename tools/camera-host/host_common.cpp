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

const char* const kUsage =
    "usage: camera-host [--shot night|hdr|tdn|beauty|bokeh|all] [--iso N] [--exposure N] [--verbose]\n"
    "                   [--frames F0 ... F6] [--exposures N] [--hdr-frames DARK MID BRIGHT] [--size WxH]\n"
    "                   [--camera back|front] [--property key=value]... [--properties FILE]\n"
    "                   [--out DIR] [--device-root DIR]";

// One line on standard error; ParseOptions then fails.
bool Refuse(const std::string& why) {
  std::fprintf(stderr, "camera-host: %s\n", why.c_str());
  return false;
}

bool IsValued(const std::string& a) {
  for (const char* o : {"--out", "--device-root", "--camera", "--shot", "--iso", "--exposure", "--property",
                        "--properties", "--size", "--exposures"})
    if (a == o) return true;
  return false;
}

bool ParseCount(const char* text, long lo, long hi, int* out) {
  char* end = nullptr;
  errno = 0;
  const long n = std::strtol(text, &end, 10);
  if (end == text || *end != 0 || errno != 0 || n < lo || n > hi) return false;
  *out = static_cast<int>(n);
  return true;
}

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
// are of one size, and a raw file needs --size.
bool ReadInputs(const std::vector<std::string>& paths, const Options& opt, const char* shot,
                std::vector<tools::Nv12Frame>* frames) {
  frames->clear();
  for (const auto& path : paths) {
    tools::Nv12Frame f;
    std::string why;
    if (!tools::ReadFrameFile(path, opt.width, opt.height, &f, &why)) return Refuse(why);
    if (!frames->empty() && (f.width != (*frames)[0].width || f.height != (*frames)[0].height))
      return Refuse(path + ": " + std::to_string(f.width) + "x" + std::to_string(f.height) + ", the " + shot +
                    " shot's first frame is " + std::to_string((*frames)[0].width) + "x" +
                    std::to_string((*frames)[0].height));
    frames->push_back(std::move(f));
  }
  return true;
}

}  // namespace

const char* HostUsage() { return kUsage; }

bool Options::Takes(Shot s) const {
  for (Shot t : shots)
    if (t == s) return true;
  return false;
}

std::string ExecutableDir() {
  char buf[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return ".";
  buf[n] = 0;
  std::string s(buf);
  size_t slash = s.rfind('/');
  return slash == std::string::npos ? "." : s.substr(0, slash);
}

bool ParseOptions(int argc, char** argv, Options& opt) {
  ParseShot("all", &opt.shots);
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    const bool more = i + 1 < argc;
    // The file lists run up to the next option.
    auto files = [&](std::vector<std::string>& list) {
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
    } else if (a == "--exposures" && more) {
      if (!ParseCount(argv[++i], 1, 8, &opt.exposures))
        return Refuse(std::string("--exposures takes 1 to 8, not '") + argv[i] + "'");
      opt.exposures_given = true;
    } else if (!more && IsValued(a)) {
      return Refuse(a + " needs a value");
    } else {
      return Refuse("unknown option '" + a + "' (--help lists them)");
    }
  }
  if (!opt.frames.empty() && !opt.Takes(Shot::kNight)) return Refuse("--frames is the night shot's input, and no night shot is taken");
  if (!opt.hdr_frames.empty() && !opt.Takes(Shot::kHdr)) return Refuse("--hdr-frames is the HDR shot's input, and no HDR shot is taken");
  if (!opt.frames.empty() && static_cast<int>(opt.frames.size()) != kNightFrames)
    return Refuse("the night plug-in takes a shot of " + std::to_string(kNightFrames) + " frames; " +
                  std::to_string(opt.frames.size()) + " given");
  for (const auto& f : opt.property_files)
    if (access(f.c_str(), R_OK) != 0) return Refuse("cannot read the property file " + f);
  return ReadInputs(opt.frames, opt, "night", &opt.night_input) &&
         ReadInputs(opt.hdr_frames, opt, "HDR", &opt.hdr_input);
}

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
    if (l.priority < 4) continue;
    std::printf("    %c %s: %s\n", l.priority >= 6 ? 'E' : 'I', l.tag.c_str(), l.text.c_str());
    if (figures == nullptr) continue;
    long ms = 0;
    const size_t algo = l.text.find("algo used ");
    if (algo != std::string::npos && std::sscanf(l.text.c_str() + algo, "algo used %ld ms", &ms) == 1)
      figures->algo_used_ms = ms;
    // The plug-in's first "... version: <version>, Build Date: ..." line.
    const size_t version = l.text.find("version: ");
    if (version != std::string::npos && figures->version.empty()) {
      const size_t from = version + 9, to = l.text.find(',', from);
      figures->version = l.text.substr(from, to == std::string::npos ? std::string::npos : to - from);
    }
  }
}

int Report(const char* call, int result, LogFigures* figures) {
  std::printf("  %-28s -> %d\n", call, result);
  ShowLog(figures);
  return result;
}

std::vector<fixtures::PaddedFrame> PadFrames(const std::vector<tools::Nv12Frame>& frames, int pad) {
  std::vector<fixtures::PaddedFrame> out;
  for (const auto& f : frames) out.push_back(fixtures::PadFrame(f.bytes, f.width, f.height, pad));
  return out;
}

bool SaveFrame(const Options& opt, const std::string& name, const fixtures::PaddedFrame& f, bool full_range) {
  const std::string path = opt.out + "/" + name;
  const bool ok = tools::WriteFile(
      path, tools::EncodeBmp(tools::SemiPlanarToRgb(f.y.data(), f.pitch, f.uv.data(), f.pitch, f.width, f.height,
                                                    !full_range, full_range),
                             f.width, f.height));
  console::Say("  %s %s", ok ? "wrote" : "could not write", path.c_str());
  return ok;
}
