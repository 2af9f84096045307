/*
 * Writes one camera frame's planes, row padding included, into a single raw file when a switch
 * file asks for it. The two exported functions differ only in the word they put in the file name.
 * DumpImage does the work: it checks the image, reads the switch through DumpEnabled, works out
 * the plane sizes and commits the output once every WritePlane has succeeded. No state is kept
 * between calls, so the switch is read anew for each frame that passes the checks.
 */
#include "night/api/night_dump.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "imaging/memory/mem_pool.h"
#include "imaging/memory/timer.h"
#include "platform/android/log.h"
#include "platform/files/whole_file.h"

namespace {

constexpr int kPathSize = 256;
const char kSwitchKey[] = "YUVNightDNSDumpEnable=";

// True when the switch file in dir holds the key followed by '1'. Only the
// bytes read are searched.
bool DumpEnabled(const char* dir) {
  char path[kPathSize] = {};
  const int n = std::snprintf(path, sizeof path, "%s/TSLDump.cfg", dir);
  // snprintf returns the length it wanted, so a value of 256 or more means the path was cut.
  if (n < 0 || n >= kPathSize) return false;
  fuse_files::RegularFile file(path, "r");
  if (file.get() == nullptr || file.length() < 1) return false;
  std::vector<char> text(static_cast<size_t>(file.length()));
  const size_t got = std::fread(text.data(), 1, text.size(), file.get());
  const char* end = text.data() + got;
  const size_t keyLength = sizeof kSwitchKey - 1;
  const char* begin = text.data();
  const char* at = std::search(begin, end, kSwitchKey, kSwitchKey + keyLength);
  if (at == end) return false;
  at += keyLength;
  // Only the first match counts, and the bound covers a file that ends right after the key.
  return at < end && *at == '1';
}

bool WritePlane(FILE* f, const unsigned char* plane, long long bytes) {
  if (bytes <= 0) return true;
  return plane != nullptr && std::fwrite(plane, 1, static_cast<size_t>(bytes), f) ==
                                 static_cast<size_t>(bytes);
}

void DumpImage(const TSLImage* image, const char* cfgDir, const char* outDir, const char* kind) {
  if (image == nullptr || cfgDir == nullptr || outDir == nullptr) return;
  const long long pitch = image->nRowPitch[0];
  if (pitch <= 0 || image->nHeight <= 0 || image->pPlanePtr[0] == nullptr) return;
  if (!DumpEnabled(cfgDir)) return;

  const long long S = pitch * image->nHeight;
  // Formats 0 and 1 carry two planes; the unsigned cast sends negative values to the three-plane
  // side. With pitch 640 and height 480, S is 307200, followed by one plane of 153600 bytes or two
  // of 76800.
  const bool twoPlanes = static_cast<unsigned>(image->nFormat) <= 1;
  if (image->pPlanePtr[1] == nullptr || (!twoPlanes && image->pPlanePtr[2] == nullptr)) return;

  char path[kPathSize] = {};
  const int n = std::snprintf(path, sizeof path, "%s/%lld_tsl_3ddns_%s_%dx%dx%d_r%d.yuv", outDir,
                              Timer::GetTickCountEx(), kind, image->nWidth, image->nHeight,
                              image->nRowPitch[0], 0);
  if (n < 0 || n >= kPathSize) return;
  fuse_files::WholeFileWriter out(path, "wb");
  if (out.get() == nullptr) {
    if (bGlobalLog)
      __android_log_print(ANDROID_LOG_INFO, "Tessaline", "Error: unable to create file %s", path);
    return;
  }
  bool ok = WritePlane(out.get(), image->pPlanePtr[0], S);
  if (twoPlanes) {
    ok = ok && WritePlane(out.get(), image->pPlanePtr[1], S / 2);
  } else {
    ok = ok && WritePlane(out.get(), image->pPlanePtr[1], S / 4) &&
         WritePlane(out.get(), image->pPlanePtr[2], S / 4);
  }
  if (ok) out.Commit();
}

}  // namespace

extern "C" {

void tslYUVNIGHTDNSDumpInputImage(TSLImage* image, const char* cfgDir, const char* outDir) {
  DumpImage(image, cfgDir, outDir, "input");
}

void tslYUVNIGHTDNSDumpOutputImage(TSLImage* image, const char* cfgDir, const char* outDir) {
  DumpImage(image, cfgDir, outDir, "output");
}

}  // extern "C"
