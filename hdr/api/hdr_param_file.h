// The HDR engine's parameter file: plain parameter text, or the enciphered
// container of the engines (engine/param_container.h) whose deciphered tail
// also names the file's version.
#pragma once

class CFilter;

namespace fuse_hdr {

// Loads the file at `path` into `engine`. The enciphered form's version
// entry, cut to 63 characters, goes to `cfgVersion` (64 bytes); the plain
// form leaves `cfgVersion` alone. False, with the Android log line of the
// failure, when the file cannot be opened, a marked file is shorter than
// one enciphered block or reads short, memory is short, or the engine
// refuses the text.
bool LoadHdrParameterFile(CFilter* engine, const char* path, char* cfgVersion);

}  // namespace fuse_hdr
