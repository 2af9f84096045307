#include "tools/camera-host/host_common.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>

#include "platform/android/host.h"
#include "tools/common/picture_files.h"
#include "tools/common/semi_planar_bmp.h"

namespace {

void Usage() {
  std::fprintf(stderr,
               "usage: camera-host [--out DIR] [--camera back|front] [--property key=value]...\n"
               "                   [--properties FILE] [--device-root DIR]\n"
               "                   [--frames FILE...] [--exposures N] [--hdr-frames DARK MID BRIGHT]\n"
               "                   [--size WxH]\n"
               "  --frames: the night burst as 24-bit BMP or raw NV12 files (.yuv, sized by --size)\n"
               "  --hdr-frames: three exposures, dark to bright, as BMP or raw NV12 files\n");
}

}  // namespace

std::string ExecutableDir() {
  char buf[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return ".";
  buf[n] = 0;
  std::string s(buf);
  size_t slash = s.rfind('/');
  return slash == std::string::npos ? "." : s.substr(0, slash);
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

bool ParseOptions(int argc, char** argv, Options& opt) {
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
      if (c != "back" && c != "front") {
        std::fprintf(stderr, "camera-host: --camera back|front\n");
        return false;
      }
      opt.camera_open_id = c == "back" ? 0 : 1;
    } else if (a == "--property" && more) {
      const std::string kv = argv[++i];
      const size_t eq = kv.find('=');
      if (eq == std::string::npos || eq == 0) {
        std::fprintf(stderr, "camera-host: --property key=value\n");
        return false;
      }
      opt.properties.emplace_back(kv.substr(0, eq), kv.substr(eq + 1));
    } else if (a == "--properties" && more) {
      opt.property_files.push_back(argv[++i]);
    } else if (a == "--frames") {
      if (!files(opt.frames)) {
        std::fprintf(stderr, "camera-host: --frames needs at least one file\n");
        return false;
      }
    } else if (a == "--hdr-frames") {
      if (!files(opt.hdr_frames) || opt.hdr_frames.size() != 3) {
        std::fprintf(stderr, "camera-host: --hdr-frames takes three files, dark to bright\n");
        return false;
      }
    } else if (a == "--size" && more) {
      if (!tools::ParseSize(argv[++i], &opt.width, &opt.height)) {
        std::fprintf(stderr, "camera-host: --size WxH\n");
        return false;
      }
    } else if (a == "--exposures" && more) {
      char* end = nullptr;
      const long n = std::strtol(argv[++i], &end, 10);
      if (end == argv[i] || *end != 0 || n < 1 || n > 8) {
        std::fprintf(stderr, "camera-host: --exposures takes 1 to 8\n");
        return false;
      }
      opt.exposures = static_cast<int>(n);
      opt.exposures_given = true;
    } else {
      Usage();
      return false;
    }
  }
  return true;
}

bool LoadPlugin(const PluginSpec& spec, camhal::PluginLibrary& lib) {
  const std::string beside = ExecutableDir() + "/" + spec.file;
  const bool there = access(beside.c_str(), R_OK) == 0;
  if (!there && spec.built[0] == '\0') {
    std::printf("%s: %s is not part of this build\n", spec.label, spec.file);
    return false;
  }
  const std::string path = there ? beside : spec.built;
  if (!lib.Open(path)) {
    std::printf("  %s\n", lib.error().c_str());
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

bool ReadFrames(const std::vector<std::string>& paths, int width, int height, int pad,
                std::vector<fixtures::PaddedFrame>* frames) {
  for (const auto& path : paths) {
    tools::Nv12Frame f;
    std::string why;
    if (!tools::ReadFrameFile(path, width, height, &f, &why)) {
      std::printf("  %s\n", why.c_str());
      return false;
    }
    if (!frames->empty() && (f.width != (*frames)[0].width || f.height != (*frames)[0].height)) {
      std::printf("  %s: %dx%d, the shot's first frame is %dx%d\n", path.c_str(), f.width, f.height,
                  (*frames)[0].width, (*frames)[0].height);
      return false;
    }
    frames->push_back(fixtures::PadFrame(f.bytes, f.width, f.height, pad));
  }
  return true;
}

bool SaveFrame(const Options& opt, const std::string& name, const fixtures::PaddedFrame& f, bool full_range) {
  const std::string path = opt.out + "/" + name;
  const bool ok = tools::WriteFile(
      path, tools::EncodeBmp(tools::SemiPlanarToRgb(f.y.data(), f.pitch, f.uv.data(), f.pitch, f.width, f.height,
                                                    !full_range, full_range),
                             f.width, f.height));
  std::printf("  %s %s\n", ok ? "wrote" : "could not write", path.c_str());
  return ok;
}
