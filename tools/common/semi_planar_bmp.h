// Pictures a person can open from the tools: a semi-planar 4:2:0 frame
// (rows with their pitches) to 8-bit RGB, and RGB to a 24-bit BMP file.
#pragma once

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/files/whole_file.h"

namespace tools {

inline uint8_t Clip(int v) { return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v); }

// BT.601, top row first. vu_first: NV21 (V before U in a pair). Limited range
// (video levels, Y from 16 to 235) unless full_range (JPEG levels, as camera
// frames carry them).
inline std::vector<uint8_t> SemiPlanarToRgb(const uint8_t* y_plane, int y_pitch, const uint8_t* uv_plane,
                                            int uv_pitch, int w, int h, bool vu_first = true,
                                            bool full_range = false) {
  std::vector<uint8_t> rgb(static_cast<size_t>(w) * h * 3);
  // Q8 coefficients: luma scale, V to R, U and V to G, U to B.
  const int ky = full_range ? 256 : 298, kvr = full_range ? 359 : 409, kug = full_range ? 88 : 100,
            kvg = full_range ? 183 : 208, kub = full_range ? 454 : 516, y0 = full_range ? 0 : 16;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const int Y = y_plane[static_cast<size_t>(y) * y_pitch + x] - y0;
      const uint8_t* c = uv_plane + static_cast<size_t>(y / 2) * uv_pitch + (x & ~1);
      const int V = (vu_first ? c[0] : c[1]) - 128, U = (vu_first ? c[1] : c[0]) - 128;
      uint8_t* p = &rgb[(static_cast<size_t>(y) * w + x) * 3];
      p[0] = Clip((ky * Y + kvr * V + 128) >> 8);
      p[1] = Clip((ky * Y - kug * U - kvg * V + 128) >> 8);
      p[2] = Clip((ky * Y + kub * U + 128) >> 8);
    }
  return rgb;
}

inline void Put32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

inline std::vector<uint8_t> EncodeBmp(const std::vector<uint8_t>& rgb, int w, int h) {
  const size_t row = (static_cast<size_t>(w) * 3 + 3) & ~size_t{3};
  std::vector<uint8_t> b(54 + row * h, 0);
  b[0] = 'B';
  b[1] = 'M';
  Put32(b, 2, static_cast<uint32_t>(b.size()));
  Put32(b, 10, 54);
  Put32(b, 14, 40);
  Put32(b, 18, static_cast<uint32_t>(w));
  Put32(b, 22, static_cast<uint32_t>(h));  // bottom-up rows
  b[26] = 1;
  b[28] = 24;
  Put32(b, 34, static_cast<uint32_t>(row * h));
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const uint8_t* p = &rgb[(static_cast<size_t>(h - 1 - y) * w + x) * 3];
      uint8_t* d = &b[54 + row * y + 3 * static_cast<size_t>(x)];
      d[0] = p[2];
      d[1] = p[1];
      d[2] = p[0];
    }
  return b;
}

// Writes the bytes as the file `path`, through a temporary file beside it
// that is renamed over it once every byte is written and closed: a failed
// write (a full disk, a size limit) or a kill meanwhile leaves the file that
// was there before, never a part of the new one. False when the file cannot
// be written whole, with the reason (the path and the system's error) in
// *why.
inline bool WriteFile(const std::string& path, const std::vector<uint8_t>& bytes, std::string* why = nullptr) {
  fuse_files::WholeFileWriter out(path.c_str(), "wb");
  if (out.Write(bytes.data(), bytes.size()) && out.Commit()) return true;
  if (why != nullptr) *why = path + ": " + std::strerror(out.error() != 0 ? out.error() : EIO);
  return false;
}

}  // namespace tools
