// What every shot of the camera host shares: the host's options, loading a
// plug-in library as a HAL does, the plug-in's log lines after each call,
// and pictures of frames.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "platform/camhal/plugin_host.h"
#include "fixtures/plugin_frames.h"

struct Options {
  std::string out = FUSE_DEMO_DIR;          // pictures go here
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
};

bool ParseOptions(int argc, char** argv, Options& opt);

// Directory of the running executable (libraries placed beside it win).
std::string ExecutableDir();
bool MakeDirs(const std::string& path);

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

// Reads the frames of one shot from files (24-bit BMP, or raw NV12 of
// width x height), all of one size, padded by `pad` bytes per row. Prints
// why and returns false when a file cannot be taken.
bool ReadFrames(const std::vector<std::string>& paths, int width, int height, int pad,
                std::vector<fixtures::PaddedFrame>* frames);

// Writes the frame as a BMP picture under opt.out. full_range: the frame
// holds full-range NV12, as the camera engines take it; otherwise the video
// levels of NV21 the other plug-ins use. Prints the path.
bool SaveFrame(const Options& opt, const std::string& name, const fixtures::PaddedFrame& f,
               bool full_range = false);
