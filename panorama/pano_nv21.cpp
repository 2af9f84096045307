/*
 * Dumps NV21 images to files and turns them by 90 degrees. The save functions log the size and
 * pass a finished path to one shared writer, which reports failures only through the log, since
 * none of them returns a status. The rotations copy pixel by pixel into a destination that must be
 * a separate, packed buffer; luma moves as single bytes and chroma as two-byte pairs.
 */
#include "panorama/pano_nv21.h"

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdio>
#include <cstring>

#include "platform/android/log.h"
#include "platform/files/whole_file.h"

namespace {

constexpr const char* kTag = "TSL_JNI";

size_t NV21Bytes(int width, int height) {
  // A full-size luma plane plus half as many chroma bytes: 640 x 480 gives 460800. Working in
  // double avoids integer overflow.
  const double n = width * 1.5 * height;
  return n > 0.0 ? static_cast<size_t>(n) : 0;
}

// The dump replaces the file only when all of it was written and closed; a
// failed write leaves the previous file (or none) and says so in the log.
void WriteNV21(const unsigned char* image, const char* path, int width, int height) {
  fuse_files::WholeFileWriter out(path, "wb");
  FILE* f = out.get();
  if (f == nullptr) {
    __android_log_print(ANDROID_LOG_ERROR, kTag, "open file error\n");
    return;
  }
  __android_log_print(ANDROID_LOG_ERROR, kTag, "OutImg Width: %d,Height: %d\n", width, height);
  const size_t n = NV21Bytes(width, height);
  // A null image or a size of 0 skips the write but still goes on to Commit; a short write does
  // not reach Commit.
  const bool ok = n == 0 || image == nullptr || std::fwrite(image, 1, n, f) == n;
  if (!ok || !out.Commit()) __android_log_print(ANDROID_LOG_ERROR, kTag, "write file error\n");
}

void LogSize(int width, int height) {
  __android_log_print(ANDROID_LOG_ERROR, kTag, "MosBytes: %d, W = %d, H = %d",
                      static_cast<int>(width * 1.5 * height), width, height);
}

}  // namespace

void saveImageNV21_D(unsigned char* image, const char* pDoc, const char* fileName, int width,
                     int height) {
  LogSize(width, height);
  if (pDoc == nullptr || fileName == nullptr) {
    __android_log_print(ANDROID_LOG_ERROR, kTag, "open file error\n");
    return;
  }
  // The result is ignored because the directory often exists already; if it could not be made,
  // opening the file reports it. Only the last path component is created.
  mkdir(pDoc, 0700);
  char path[kSaveNV21PathBytes];
  // No separator is inserted, so pDoc has to end with its own slash.
  const int n = std::snprintf(path, sizeof(path), "%s%s", pDoc, fileName);
  // The returned length leaves out the terminator, so 199 characters still fit and 200 do not.
  if (n < 0 || static_cast<size_t>(n) >= sizeof(path)) {
    // The two parts do not fit the path buffer: refuse rather than cut the
    // name and write somewhere the caller did not ask for.
    __android_log_print(ANDROID_LOG_ERROR, kTag, "open file error\n");
    return;
  }
  __android_log_print(ANDROID_LOG_ERROR, kTag, "pFileName %s\n", path);
  WriteNV21(image, path, width, height);
}

void saveImageNV21(unsigned char* image, const char* pFileName, int width, int height) {
  LogSize(width, height);
  WriteNV21(image, pFileName, width, height);
}

// The chroma written is the part of image that follows its luma plane.
void saveImageNV21YandUV(unsigned char* image, unsigned char* uv, const char* pFileName, int width,
                         int height) {
  (void)uv;
  LogSize(width, height);
  WriteNV21(image, pFileName, width, height);
}

void rotate90cw(const unsigned char* src, unsigned char* dst, int w, int h) {
  for (int i = 0; i < w; ++i) {
    unsigned char* d = dst + static_cast<size_t>(i) * h;
    // Destination row i is source column i read from bottom to top, so the bottom-left pixel lands
    // at the top left.
    for (int j = 0; j < h; ++j) d[j] = src[static_cast<size_t>(h - 1 - j) * w + i];
  }
  const unsigned char* sc = src + static_cast<size_t>(w) * h;
  unsigned char* dc = dst + static_cast<size_t>(w) * h;
  // Chroma has half the rows, with the same w bytes in each. Both w and h are taken as even, since
  // the pairs fill a destination row of h bytes only then.
  const int hc = h / 2;
  for (int i = 0; i < w / 2; ++i) {
    unsigned char* d = dc + static_cast<size_t>(i) * h;
    for (int j = 0; j < hc; ++j) {
      // The same turn in units of pairs; the two bytes stay together and keep their order.
      const unsigned char* s = sc + static_cast<size_t>(hc - 1 - j) * w + 2 * i;
      d[2 * j] = s[0];
      d[2 * j + 1] = s[1];
    }
  }
}

void rotateY90ccw(const unsigned char* src, unsigned char* dst, int w, int h, int pitch) {
  for (int i = 0; i < w; ++i) {
    unsigned char* d = dst + static_cast<size_t>(i) * h;
    // The rightmost source column becomes the first destination row, read from top to bottom.
    // Stepping by pitch skips any padding after the w pixels.
    const unsigned char* s = src + (w - 1 - i);
    for (int j = 0; j < h; ++j) d[j] = s[static_cast<size_t>(j) * pitch];
  }
}

void rotateUV90ccw(const unsigned char* src, unsigned char* dst, int w, int h, int pitch) {
  // w and h are the luma sizes, so there are w / 2 pairs across and h / 2 rows. For w = 8 the
  // first destination row starts from the pair at byte 6.
  const int pairs = w / 2;
  for (int j = 0; j < pairs; ++j) {
    unsigned char* d = dst + static_cast<size_t>(j) * h;
    const unsigned char* s = src + 2 * (pairs - 1 - j);
    for (int k = 0; k < h / 2; ++k) {
      d[2 * k] = s[static_cast<size_t>(k) * pitch];
      d[2 * k + 1] = s[static_cast<size_t>(k) * pitch + 1];
    }
  }
}
