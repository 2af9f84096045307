// Reading the engines' parameter file, plain or enciphered.
#include "engine/param_container.h"

#include <climits>
#include <cstdio>
#include <cstring>
#include <new>

#include "imaging/filters/filter.h"
#include "imaging/memory/mem_pool.h"
#include "platform/android/log.h"
#include "platform/files/whole_file.h"

namespace fuse_night {
namespace {

constexpr char kLogTag[] = "Tessaline";
constexpr unsigned char kMarker[4] = {1, 2, 3, 4};

// Reads exactly `n` bytes at `offset`.
bool ReadAt(FILE* f, long long offset, unsigned char* out, size_t n) {
  if (offset > LONG_MAX || std::fseek(f, static_cast<long>(offset), SEEK_SET) != 0) return false;
  return std::fread(out, 1, n, f) == n;
}

void LogCannotOpen(const char* path) {
  __android_log_print(ANDROID_LOG_INFO, kLogTag, "Can not open parameter file:%s\n",
                      path != nullptr ? path : "(null)");
}

// The enciphered form: the whole file is read, its body deciphered and
// handed to the engine's string reader.
bool LoadEnciphered(CFilter* engine, FILE* f, long long length, char* cfgVersion) {
  // A body below one block cannot be deciphered; refuse it before any
  // allocation. The string reader counts in int.
  if (length < kContainerHeaderSize + 8 || length >= INT_MAX) return false;
  const size_t fileBytes = static_cast<size_t>(length);
  const size_t bodyBytes = fileBytes - kContainerHeaderSize;
  unsigned char* raw = new (std::nothrow) unsigned char[fileBytes];
  if (raw == nullptr) return false;
  char* text = new (std::nothrow) char[bodyBytes + 1];
  bool ok = text != nullptr && ReadAt(f, 0, raw, fileBytes);
  if (ok) {
    const size_t whole = bodyBytes - bodyBytes % 8;
    ok = Using_DES(text, reinterpret_cast<char*>(raw) + kContainerHeaderSize, static_cast<long>(whole),
                   static_cast<int>(std::strlen(DES_PARA_KEY)), DES_PARA_KEY, true);
    if (ok) {
      std::memcpy(text + whole, raw + kContainerHeaderSize + whole, bodyBytes - whole);
      text[bodyBytes] = '\0';
      const size_t tail = bodyBytes < static_cast<size_t>(kVersionTailSize) ? bodyBytes : kVersionTailSize;
      ReadConfigVersion(text + bodyBytes - tail, static_cast<int>(tail), cfgVersion);
      ok = engine->LoadParameterFromString(text, nullptr);
      if (!ok && bGlobalLog) {
        __android_log_print(ANDROID_LOG_INFO, kLogTag, "Load from decypted parameter file error\n");
      }
    }
  }
  delete[] text;
  delete[] raw;
  return ok;
}

// The plain form: the version comes from the file's tail, the text goes to
// the engine's own file reader.
bool LoadPlain(CFilter* engine, FILE* f, long long length, const char* path, char* cfgVersion) {
  const long long tail = length < kVersionTailSize ? length : kVersionTailSize;
  char bytes[kVersionTailSize];
  if (!ReadAt(f, length - tail, reinterpret_cast<unsigned char*>(bytes), static_cast<size_t>(tail))) {
    return false;
  }
  std::printf("the file length %1d bytes\n", static_cast<int>(length > INT_MAX ? INT_MAX : length));
  ReadConfigVersion(bytes, static_cast<int>(tail), cfgVersion);
  if (!engine->LoadParameterFile(path)) {
    __android_log_print(ANDROID_LOG_INFO, kLogTag, "LoadParameterFile %s Fail!", path);
    return false;
  }
  return true;
}

}  // namespace

bool ReadConfigVersion(const char* tail, int length, char* cfgVersion) {
  static constexpr char kKey[] = "cfg_version";
  static constexpr int kKeyLength = sizeof kKey - 1;
  int n = 0;
  while (tail != nullptr && n < length && tail[n] != '\0') ++n;
  int p = 0;
  for (; p + kKeyLength <= n; ++p) {
    if (std::memcmp(tail + p, kKey, kKeyLength) == 0) break;
  }
  if (p + kKeyLength > n) {
    std::printf("not found");
    return false;
  }
  // The key is followed by one separator, whatever it is.
  int start = p + kKeyLength + 1;
  if (start > n) start = n;
  int count = 0;
  while (start + count < n && tail[start + count] != ';' && count < kCfgVersionSize - 1) ++count;
  std::memcpy(cfgVersion, tail + start, count);
  cfgVersion[count] = '\0';
  return true;
}

bool LoadParameterContainer(CFilter* engine, const char* path, char* cfgVersion) {
  if (engine == nullptr || cfgVersion == nullptr) return false;
  fuse_files::RegularFile file(path, "rb");
  if (file.get() == nullptr) {
    LogCannotOpen(path);
    return false;
  }
  const long long length = file.length();
  unsigned char header[4];
  if (length >= 4) {
    if (!ReadAt(file.get(), 0, header, 4)) return false;
    if (std::memcmp(header, kMarker, 4) == 0) return LoadEnciphered(engine, file.get(), length, cfgVersion);
  }
  return LoadPlain(engine, file.get(), length, path, cfgVersion);
}

}  // namespace fuse_night
