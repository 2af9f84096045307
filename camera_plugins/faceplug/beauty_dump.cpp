#include "camera_plugins/faceplug/beauty_dump.h"

#include <fcntl.h>
#include <unistd.h>

#include <memory>
#include <new>

namespace beauty_dump {

FILE* CreatePrivate(const char* path) {
  if (path == nullptr) return nullptr;
  const int fd = open(path, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return nullptr;
  FILE* f = fdopen(fd, "wb+");
  if (f == nullptr) close(fd);
  return f;
}

void WritePlanes(const BeautyOneData& data, const char* path, PlaneLine line) {
  FILE* f = CreatePrivate(path);
  if (f == nullptr) return;
  // Rows go out in large writes, not one small write per two rows: the
  // stream gets a buffer of its own (it must outlive the stream).
  constexpr size_t kBuffer = 1 << 20;
  std::unique_ptr<char[]> buffer(new (std::nothrow) char[kBuffer]);
  if (buffer) setvbuf(f, buffer.get(), _IOFBF, kBuffer);
  const int planes = data.nPlaneCount < 3 ? data.nPlaneCount : 3;
  const bool semi_planar = data.nFormat == 0 || data.nFormat == 1;
  for (int i = 0; i < planes; ++i) {
    const int rows = i == 0 ? data.nHeight : data.nHeight / 2;
    const int bytes = (i == 0 || semi_planar) ? data.nWidth : data.nWidth / 2;
    line(data, i, rows, bytes);
    const unsigned char* p = data.pPlane[i];
    if (p == nullptr || rows <= 0 || bytes <= 0 || data.nStride[i] < bytes) break;
    bool ok = true;
    for (int r = 0; r < rows && ok; ++r, p += data.nStride[i])
      ok = std::fwrite(p, 1, static_cast<size_t>(bytes), f) == static_cast<size_t>(bytes);
    if (!ok) break;
  }
  std::fclose(f);
}

}  // namespace beauty_dump
