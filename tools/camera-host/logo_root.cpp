// The logo switch as a HAL integrator sets it: the engines blend their logo
// when their parameter file's bLogoEnable is not 0, and nothing else turns it
// off, so the host gives the plug-ins a device root of its own whose
// parameter files have that key changed. Every regular file of the given
// root's vendor/etc is copied; the night and HDR engines' files get the key.
#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

#include "platform/files/whole_file.h"
#include "tools/camera-host/host_common.h"
#include "tools/common/param_text.h"
#include "tools/common/tool_start.h"

namespace {

// The files whose engines read bLogoEnable.
bool EngineFile(const std::string& name) {
  return name == "tsl_night.cfg" || name == "tsl_hdr_back_64.cfg" || name == "tsl_hdr_front_64.cfg";
}

// Files copied along are at most this long (parameter files and models).
constexpr long long kMaxCopied = 64ll << 20;

bool ReadCopied(const std::string& path, std::string* bytes) {
  fuse_files::RegularFile f(path.c_str(), "rb");
  if (f.get() == nullptr || f.length() > kMaxCopied) return false;
  bytes->assign(static_cast<size_t>(f.length()), '\0');
  return bytes->empty() || std::fread(&(*bytes)[0], 1, bytes->size(), f.get()) == bytes->size();
}

}  // namespace

bool PrepareLogoRoot(Options& opt, std::string* why) {
  opt.logo_files.clear();
  opt.logo_root.clear();
  if (opt.logo == Logo::kAsFiles) return true;
  const bool on = opt.logo == Logo::kOn;
  const std::string etc = opt.device_root + "/vendor/etc";
  std::vector<std::string> names;
  if (DIR* d = opendir(etc.c_str())) {
    while (const dirent* e = readdir(d)) {
      const std::string name = e->d_name;
      struct stat st;
      if (name != "." && name != ".." && stat((etc + "/" + name).c_str(), &st) == 0 && S_ISREG(st.st_mode))
        names.push_back(name);
    }
    closedir(d);
  }
  std::sort(names.begin(), names.end());
  for (const auto& name : names) {
    const std::string path = etc + "/" + name;
    std::string text;
    if (!ReadCopied(path, &text)) {
      *why = "--logo: cannot read " + path;
      return false;
    }
    if (EngineFile(name)) {
      if (tools::IsEncipheredParamText(text)) {
        *why = "--logo: " + path + " is an enciphered parameter file; only plain ones can be changed";
        return false;
      }
      tools::ParamText t;
      t.Parse(text);
      if (!t.Set("bLogoEnable", on ? 1 : 0)) {
        *why = "--logo: " + path + " has no bLogoEnable line to change";
        return false;
      }
      text = t.Text();
    }
    opt.logo_files.emplace_back(name, std::move(text));
  }
  opt.logo_root = opt.out + (on ? "/device-logo-on" : "/device-logo-off");
  return true;
}

bool WriteLogoRoot(const Options& opt, std::string* why) {
  if (opt.logo_root.empty()) return true;
  const std::string etc = opt.logo_root + "/vendor/etc";
  if (!tools::MakeDirs(etc) || !tools::MakeDirs(opt.logo_root + "/data/vendor/camera")) {
    *why = "cannot create " + etc + ": " + std::strerror(errno);
    return false;
  }
  // Files of an earlier run that the given root no longer has go, so the
  // plug-ins see exactly that root's files.
  if (DIR* d = opendir(etc.c_str())) {
    std::vector<std::string> stale;
    while (const dirent* e = readdir(d)) {
      const std::string name = e->d_name;
      const bool kept = std::any_of(opt.logo_files.begin(), opt.logo_files.end(),
                                    [&](const std::pair<std::string, std::string>& f) { return f.first == name; });
      if (name != "." && name != ".." && !kept) stale.push_back(etc + "/" + name);
    }
    closedir(d);
    for (const auto& p : stale) std::remove(p.c_str());
  }
  for (const auto& f : opt.logo_files) {
    const std::string path = etc + "/" + f.first;
    fuse_files::WholeFileWriter out(path.c_str(), "wb");
    if (out.get() == nullptr || std::fwrite(f.second.data(), 1, f.second.size(), out.get()) != f.second.size() ||
        !out.Commit()) {
      *why = "cannot write " + path;
      return false;
    }
  }
  return true;
}
