// The camera host's plug-in shots: options, and the run of the temporal
// denoise, face-beauty and AI-bokeh plug-ins over sample frames.
#pragma once

#include <string>
#include <utility>
#include <vector>

struct Options {
  std::string out = FUSE_DEMO_DIR;  // pictures go here
  std::string device_root;          // default: <out>/device
  int camera_open_id = 0;
  std::vector<std::pair<std::string, std::string>> properties;
  std::vector<std::string> property_files;
};

bool ParseOptions(int argc, char** argv, Options& opt);
// True when every shot gave what it should.
bool RunPlugins(const Options& opt);
// Directory of the running executable (libraries placed beside it win).
std::string ExecutableDir();
