// Frames the tools read from files a person hands them: 24-bit BMP pictures
// and raw NV12 dumps (a Y plane, then the interleaved U, V plane of half
// height, rows packed), both turned into packed NV12 frames, plus the
// full-range (JPEG) colour conversion between RGB and YUV 4:2:0 that camera
// frames use.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/files/whole_file.h"
#include "tools/common/semi_planar_bmp.h"

namespace tools {

// A packed NV12 frame: width x height luma bytes, then height / 2 rows of
// width bytes of U, V pairs.
struct Nv12Frame {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> bytes;
  const uint8_t* y() const { return bytes.data(); }
  const uint8_t* uv() const { return bytes.data() + static_cast<size_t>(width) * height; }
};

// Largest picture the tools take (a 64-megapixel frame); a header asking for
// more is refused before anything is allocated.
constexpr long long kMaxPixels = 64ll * 1024 * 1024;

// Reads a whole regular file of at most max_bytes. False, with the reason in
// *why, for a missing or unreadable path, anything that is not a regular
// file, a file that is too large, or a short read.
inline bool ReadWholeFile(const std::string& path, long long max_bytes, std::vector<uint8_t>* out,
                          std::string* why) {
  fuse_files::RegularFile f(path.c_str(), "rb");
  if (f.get() == nullptr) {
    *why = "cannot open " + path + " (missing, or not a regular file)";
    return false;
  }
  if (f.length() > max_bytes) {
    *why = path + " holds " + std::to_string(f.length()) + " bytes, more than the " + std::to_string(max_bytes) +
           " expected";
    return false;
  }
  out->assign(static_cast<size_t>(f.length()), 0);
  if (!out->empty() && std::fread(out->data(), 1, out->size(), f.get()) != out->size()) {
    *why = "short read of " + path;
    return false;
  }
  return true;
}

inline uint32_t Get32(const std::vector<uint8_t>& b, size_t at) {
  return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (static_cast<uint32_t>(b[at + 3]) << 24);
}

// A 24-bit uncompressed BMP (bottom-up, or top-down with a negative height)
// to RGB rows, top row first. False, with the reason in *why, for any other
// kind of file, a header that does not fit the bytes, or pixel rows that
// run past the end.
inline bool DecodeBmp24(const std::vector<uint8_t>& b, std::vector<uint8_t>* rgb, int* width, int* height,
                        std::string* why) {
  if (b.size() < 54 || b[0] != 'B' || b[1] != 'M') {
    *why = "not a BMP file";
    return false;
  }
  const uint32_t offset = Get32(b, 10), header = Get32(b, 14);
  const int32_t w = static_cast<int32_t>(Get32(b, 18)), hs = static_cast<int32_t>(Get32(b, 22));
  const int planes = b[26] | (b[27] << 8), bits = b[28] | (b[29] << 8);
  const uint32_t compression = Get32(b, 30);
  if (header < 40 || planes != 1 || bits != 24 || compression != 0) {
    *why = "only uncompressed 24-bit BMP pictures are taken";
    return false;
  }
  const long long h = hs < 0 ? -static_cast<long long>(hs) : hs;
  if (w <= 0 || h <= 0 || static_cast<long long>(w) * h > kMaxPixels) {
    *why = "BMP size out of range";
    return false;
  }
  const unsigned long long row = (static_cast<unsigned long long>(w) * 3 + 3) & ~3ull;
  if (offset < 14ull + header || offset > b.size() || row * h > b.size() - offset) {
    *why = "BMP pixel rows run past the end of the file";
    return false;
  }
  rgb->assign(static_cast<size_t>(w) * h * 3, 0);
  for (long long y = 0; y < h; ++y) {
    const uint8_t* s = b.data() + offset + row * static_cast<unsigned long long>(hs < 0 ? y : h - 1 - y);
    uint8_t* d = rgb->data() + static_cast<size_t>(y) * w * 3;
    for (int x = 0; x < w; ++x, s += 3, d += 3) {
      d[0] = s[2];
      d[1] = s[1];
      d[2] = s[0];
    }
  }
  *width = w;
  *height = static_cast<int>(h);
  return true;
}

// RGB to full-range YUV 4:2:0 (NV12): Y = 0.299 R + 0.587 G + 0.114 B, the
// chroma of each 2 x 2 block the mean of its four pixels' chroma. Width and
// height must be even.
inline Nv12Frame RgbToNv12(const std::vector<uint8_t>& rgb, int w, int h) {
  Nv12Frame f;
  f.width = w;
  f.height = h;
  f.bytes.assign(static_cast<size_t>(w) * h * 3 / 2, 0);
  std::vector<double> cb(static_cast<size_t>(w) * h), cr(cb.size());
  for (size_t i = 0; i < cb.size(); ++i) {
    const double r = rgb[3 * i], g = rgb[3 * i + 1], bl = rgb[3 * i + 2];
    const double Y = 0.299 * r + 0.587 * g + 0.114 * bl;
    f.bytes[i] = Clip(static_cast<int>(Y + 0.5));
    cb[i] = 128.0 + 0.564 * (bl - Y);
    cr[i] = 128.0 + 0.713 * (r - Y);
  }
  uint8_t* uv = f.bytes.data() + static_cast<size_t>(w) * h;
  for (int j = 0; j < h / 2; ++j)
    for (int i = 0; i < w / 2; ++i) {
      const size_t a = static_cast<size_t>(2 * j) * w + 2 * i, c = a + w;
      uv[static_cast<size_t>(j) * w + 2 * i] = Clip(static_cast<int>((cb[a] + cb[a + 1] + cb[c] + cb[c + 1]) * 0.25 + 0.5));
      uv[static_cast<size_t>(j) * w + 2 * i + 1] =
          Clip(static_cast<int>((cr[a] + cr[a + 1] + cr[c] + cr[c + 1]) * 0.25 + 0.5));
    }
  return f;
}

// One input frame from a file: a 24-bit BMP (by its .bmp name) or a raw
// NV12 dump of want_w x want_h (any other name). Frames must have even,
// positive sizes; a raw dump must hold exactly one frame.
inline bool ReadFrameFile(const std::string& path, int want_w, int want_h, Nv12Frame* out, std::string* why) {
  const bool bmp = path.size() > 4 && (path.compare(path.size() - 4, 4, ".bmp") == 0 ||
                                       path.compare(path.size() - 4, 4, ".BMP") == 0);
  std::vector<uint8_t> bytes;
  if (bmp) {
    if (!ReadWholeFile(path, 54 + kMaxPixels * 4, &bytes, why)) return false;
    std::vector<uint8_t> rgb;
    int w = 0, h = 0;
    if (!DecodeBmp24(bytes, &rgb, &w, &h, why)) {
      *why = path + ": " + *why;
      return false;
    }
    if ((w | h) & 1) {
      *why = path + ": width and height must be even (" + std::to_string(w) + "x" + std::to_string(h) + ")";
      return false;
    }
    *out = RgbToNv12(rgb, w, h);
    return true;
  }
  if (want_w <= 0 || want_h <= 0 || ((want_w | want_h) & 1) ||
      static_cast<long long>(want_w) * want_h > kMaxPixels) {
    *why = path + ": a raw NV12 frame needs --size WxH with even, positive sizes";
    return false;
  }
  const long long expect = static_cast<long long>(want_w) * want_h * 3 / 2;
  if (!ReadWholeFile(path, expect, &bytes, why)) return false;
  if (static_cast<long long>(bytes.size()) != expect) {
    *why = path + ": " + std::to_string(bytes.size()) + " bytes, an NV12 frame of " + std::to_string(want_w) +
           "x" + std::to_string(want_h) + " has " + std::to_string(expect);
    return false;
  }
  out->width = want_w;
  out->height = want_h;
  out->bytes = std::move(bytes);
  return true;
}

// "WxH" with positive numbers.
inline bool ParseSize(const std::string& s, int* w, int* h) {
  int a = 0, b = 0;
  char tail = 0;
  if (std::sscanf(s.c_str(), "%dx%d%c", &a, &b, &tail) != 2 || a <= 0 || b <= 0) return false;
  *w = a;
  *h = b;
  return true;
}

}  // namespace tools
