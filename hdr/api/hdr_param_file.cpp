// Reading the HDR engine's parameter file, plain or enciphered. The cipher
// and the version search are the engines' shared container code; the HDR
// engine reports its own failures and takes the version from enciphered
// files only.
#include "hdr/api/hdr_param_file.h"

#include <climits>
#include <cstdio>
#include <cstring>
#include <new>

#include "hdr/api/hdr_api_state.h"
#include "imaging/filters/filter.h"
#include "engine/param_container.h"
#include "platform/files/whole_file.h"

namespace fuse_hdr {
namespace {

constexpr unsigned char kMarker[4] = {1, 2, 3, 4};

// Reads exactly `n` bytes from the start of the file.
bool ReadFromStart(FILE* f, unsigned char* out, size_t n) {
  if (std::fseek(f, 0, SEEK_SET) != 0) return false;
  return std::fread(out, 1, n, f) == n;
}

bool ContainerError() {
  ApiLog("Load parameter file error\n");
  return false;
}

// The enciphered form: header, then the payload in 8-byte blocks with its
// last (length mod 8) bytes in the clear. The whole file is read once, its
// length taken from the open file.
bool LoadEnciphered(CFilter* engine, FILE* f, long long length, char* cfgVersion) {
  using fuse_night::kContainerHeaderSize;
  // Below one payload block nothing deciphers; refuse before the length
  // sizes any buffer. The string reader counts in int.
  if (length < kContainerHeaderSize + 8 || length >= INT_MAX) return ContainerError();
  const size_t fileBytes = static_cast<size_t>(length);
  const size_t payload = fileBytes - kContainerHeaderSize;
  const size_t rest = payload % 8;
  unsigned char* raw = new (std::nothrow) unsigned char[fileBytes];
  char* text = new (std::nothrow) char[payload + 1];
  bool ok = false;
  if (raw == nullptr || text == nullptr || !ReadFromStart(f, raw, fileBytes) ||
      !Using_DES(text, reinterpret_cast<char*>(raw) + kContainerHeaderSize,
                 static_cast<long>(payload - rest), static_cast<int>(std::strlen(DES_PARA_KEY)),
                 DES_PARA_KEY, true)) {
    ContainerError();
  } else {
    std::memcpy(text + payload - rest, raw + kContainerHeaderSize + payload - rest, rest);
    text[payload] = '\0';
    const size_t tail = payload < static_cast<size_t>(fuse_night::kVersionTailSize)
                            ? payload
                            : static_cast<size_t>(fuse_night::kVersionTailSize);
    // The shared search prints "not found" without ending the line.
    if (!fuse_night::ReadConfigVersion(text + payload - tail, static_cast<int>(tail), cfgVersion)) {
      std::printf("\n");
    }
    ok = engine->LoadParameterFromString(text, nullptr);
    if (!ok) ApiLog("Load from decypted parameter file error\n");
  }
  delete[] text;
  delete[] raw;
  return ok;
}

}  // namespace

bool LoadHdrParameterFile(CFilter* engine, const char* path, char* cfgVersion) {
  fuse_files::RegularFile file(path, "rb");
  if (file.get() == nullptr) {
    ApiLog("Can not open parameter file:%s\n", path != nullptr ? path : "(null)");
    return false;
  }
  const long long length = file.length();
  unsigned char header[4];
  if (length >= 4) {
    if (!ReadFromStart(file.get(), header, sizeof header)) return ContainerError();
    if (std::memcmp(header, kMarker, sizeof kMarker) == 0) {
      return LoadEnciphered(engine, file.get(), length, cfgVersion);
    }
  }
  if (!engine->LoadParameterFile(path)) {
    ApiLog("LoadParameterFile %s Fail!", path);
    return false;
  }
  return true;
}

}  // namespace fuse_hdr
