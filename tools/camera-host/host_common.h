// What every shot of the camera host shares: the host's options, loading a
// plug-in library as a HAL does, the plug-in's log lines after each call,
// and pictures of frames.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "fixtures/plugin_frames.h"
#include "platform/camhal/plugin_host.h"
#include "tools/common/picture_files.h"
#include "tools/common/tool_start.h"

// The shots the host can take, in the order `all` takes them.
enum class Shot { kNight, kHdr, kTdn, kBeauty, kBokeh };

// --logo: leave the parameter files as they are, or set their bLogoEnable.
enum class Logo { kAsFiles, kOn, kOff };

struct Options {
  std::string out = FUSE_DEMO_DIR;          // pictures and the engine log go here
  std::string device_root = FUSE_DEVICE_ROOT;  // holds vendor/etc with the parameter files
  int camera_open_id = 0;
  std::vector<std::pair<std::string, std::string>> properties;
  std::vector<std::string> property_files;
  // Night and HDR input files (24-bit BMP or raw NV12); empty: the fixtures.
  std::vector<std::string> frames;
  std::vector<std::string> hdr_frames;
  int width = 0, height = 0;  // --size, for raw NV12 files
  int exposures = 1;          // exposures in the --frames burst
  bool exposures_given = false;
  std::vector<Shot> shots;    // --shot; all of them by default
  int iso = 0;                // --iso: the sensor's ISO for the shots (0: each shot's own)
  int exposure = 0;           // --exposure: its exposure time, as the HAL passes it (0: each shot's own)
  bool verbose = false;       // --verbose: the engines' lines on the terminal too
  tools::Nv12Range nv12_range = tools::Nv12Range::kFull;  // --nv12-range: levels of raw input files
  Logo logo = Logo::kAsFiles;  // --logo on|off
  // With --logo, the device root the plug-ins see instead of device_root:
  // a copy of its vendor/etc under `out` with the engines' parameter files
  // rewritten (name and text of each file), read before anything is written.
  std::string logo_root;
  std::vector<std::pair<std::string, std::string>> logo_files;
  // The --frames and --hdr-frames files, read and checked before any shot.
  std::vector<tools::Nv12Frame> night_input, hdr_input;

  bool Takes(Shot s) const;
};

// Reads the options and the input files they name. On anything it cannot
// take it prints one line saying why to standard error and returns false
// (the host then exits with status 2, having written nothing).
bool ParseOptions(int argc, char** argv, Options& opt);
// The --help text: what the host does, every option and its default.
std::string HostHelp();

// --logo: reads the parameter files of opt.device_root and prepares their
// copies with bLogoEnable set (opt.logo_root, opt.logo_files). False, with
// the reason, when a file cannot be read or changed (an enciphered file, no
// bLogoEnable line).
bool PrepareLogoRoot(Options& opt, std::string* why);
// Writes the prepared device root; false, with the reason, when it cannot.
bool WriteLogoRoot(const Options& opt, std::string* why);
// The device root the plug-ins open their files under.
inline const std::string& PluginRoot(const Options& opt) {
  return opt.logo_root.empty() ? opt.device_root : opt.logo_root;
}

// Directory of the running executable (libraries placed beside it win).
std::string ExecutableDir();

// One plug-in as the host knows it: library, factory, kind.
struct PluginSpec {
  const char* label;
  const char* file;   // beside the executable, else the build tree's
  const char* built;  // empty when the build has no such plug-in
  const char* factory;
};

bool LoadPlugin(const PluginSpec& spec, camhal::PluginLibrary& lib);

// Figures a shot's summary takes from the plug-in's lines.
struct LogFigures {
  long algo_used_ms = -1;  // the "algo used" figure of Process
  std::string version;     // the engine version the plug-in printed at init
};

// Prints the plug-in's info and error lines since the last call (timing,
// versions, files, failures), keeping the figures found among them.
void ShowLog(LogFigures* figures = nullptr);
// Prints one call's result and the lines it logged.
int Report(const char* call, int result, LogFigures* figures = nullptr);

// The frames of one shot, read by ParseOptions, padded by `pad` bytes per row.
std::vector<fixtures::PaddedFrame> PadFrames(const std::vector<tools::Nv12Frame>& frames, int pad);

// Writes the frame as a BMP picture under opt.out. full_range: the frame
// holds full-range NV12, as the camera engines take it; otherwise the video
// levels of NV21 the other plug-ins use. Prints the path.
bool SaveFrame(const Options& opt, const std::string& name, const fixtures::PaddedFrame& f,
               bool full_range = false);
