// Frames the tools read from files a person hands them: 24-bit BMP pictures
// and raw NV12 dumps (a Y plane, then the interleaved U, V plane of half
// height, rows packed), both turned into packed NV12 frames, plus the
// full-range (JPEG) colour conversion between RGB and YUV 4:2:0 that camera
// frames use.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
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
  bool from_bmp = false;  // read from a BMP picture (else a raw frame)
  const uint8_t* y() const { return bytes.data(); }
  const uint8_t* uv() const { return bytes.data() + static_cast<size_t>(width) * height; }
};

// Largest picture the tools take (a 64-megapixel frame); a header asking for
// more is refused before anything is allocated.
constexpr long long kMaxPixels = 64ll * 1024 * 1024;

// That limit as text for the tools' messages.
inline std::string PixelLimitText() {
  return "at most " + std::to_string(kMaxPixels) + " pixels (64 megapixels, e.g. 8192x8192)";
}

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
// kind of file, a header that does not fit the bytes, a size beyond
// kMaxPixels, or pixel rows that run past the end. A reason that starts with
// "is " names the kind of BMP it is when it is not one this reads.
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
  if (header < 40) {
    *why = "is a BMP with the old 12-byte header; only uncompressed 24-bit BMP pictures are taken";
    return false;
  }
  if (bits != 24 || planes != 1) {
    *why = "is a BMP of " + std::to_string(bits) + " bits per pixel; only uncompressed 24-bit BMP pictures are taken";
    return false;
  }
  if (compression != 0) {
    *why = "is a compressed BMP (compression " + std::to_string(compression) +
           "); only uncompressed 24-bit BMP pictures are taken";
    return false;
  }
  const long long h = hs < 0 ? -static_cast<long long>(hs) : hs;
  if (w <= 0 || h <= 0) {
    *why = "the BMP header gives a size of " + std::to_string(w) + "x" + std::to_string(hs);
    return false;
  }
  if (static_cast<long long>(w) * h > kMaxPixels) {
    *why = "a BMP of " + std::to_string(w) + "x" + std::to_string(h) + " is more than the tools take (" +
           PixelLimitText() + ")";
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

// How the bytes of a raw NV12 file map to levels: full range (JPEG levels,
// Y and chroma 0 to 255, as camera frames carry them and the camera engines
// take them) or video range (Y 16 to 235, chroma 16 to 240, what most video
// tools write).
enum class Nv12Range { kFull, kVideo };

inline bool ParseNv12Range(const std::string& s, Nv12Range* range) {
  if (s == "full") *range = Nv12Range::kFull;
  else if (s == "video") *range = Nv12Range::kVideo;
  else return false;
  return true;
}

// Stretches a video-range frame to full range in place: Y' = (Y - 16) x
// 255 / 219, C' = 128 + (C - 128) x 255 / 224, rounded to the nearest level
// and clipped (levels outside the video range, footroom and headroom, clip).
inline void VideoToFullRange(Nv12Frame* f) {
  uint8_t luma[256], chroma[256];
  for (int v = 0; v < 256; ++v) {
    const long y = std::lround((v - 16) * 255.0 / 219.0), c = std::lround(128 + (v - 128) * 255.0 / 224.0);
    luma[v] = Clip(static_cast<int>(y));
    chroma[v] = Clip(static_cast<int>(c));
  }
  const size_t n = static_cast<size_t>(f->width) * f->height;
  for (size_t i = 0; i < f->bytes.size(); ++i) f->bytes[i] = i < n ? luma[f->bytes[i]] : chroma[f->bytes[i]];
}

// The kind of a picture file recognisable by its first bytes that is no
// frame the tools take (null for none of them). A raw NV12 frame has no
// signature; one whose first luma bytes spell one of these is not credible.
inline const char* OtherPictureKind(const std::vector<uint8_t>& b) {
  auto starts = [&](const char* magic, size_t n, size_t at = 0) {
    return b.size() >= at + n && std::memcmp(b.data() + at, magic, n) == 0;
  };
  if (starts("\x89PNG\r\n\x1a\n", 8)) return "a PNG picture";
  if (starts("\xff\xd8\xff", 3)) return "a JPEG picture";
  if (starts("GIF87a", 6) || starts("GIF89a", 6)) return "a GIF picture";
  if (starts("II*\0", 4) || starts("MM\0*", 4)) return "a TIFF picture";
  if (starts("RIFF", 4) && starts("WEBP", 4, 8)) return "a WebP picture";
  if (starts("ftyp", 4, 4)) return "an HEIF, AVIF or MP4 file";
  if (b.size() >= 3 && b[0] == 'P' && b[1] >= '1' && b[1] <= '7' && (b[2] == '\n' || b[2] == ' ' || b[2] == '\r'))
    return "a PNM (PGM, PPM) picture";
  return nullptr;
}

// A BMP by its bytes: the "BM" magic and a known info-header size.
inline bool LooksLikeBmp(const std::vector<uint8_t>& b) {
  if (b.size() < 18 || b[0] != 'B' || b[1] != 'M') return false;
  const uint32_t header = Get32(b, 14);
  return header == 12 || header == 40 || header == 52 || header == 56 || header == 64 || header == 108 ||
         header == 124;
}

// One input frame from a file, told apart by its bytes: a BMP (24-bit,
// uncompressed) or else a raw NV12 dump of want_w x want_h that holds exactly
// one frame, its levels as `range` says (a video-range frame is stretched to
// full range). Frames must have even, positive sizes within kMaxPixels. A
// file named .bmp that holds no BMP, another picture format (PNG, JPEG, ...)
// and a BMP of another kind are refused as "not a 24-bit BMP or raw NV12".
inline bool ReadFrameFile(const std::string& path, int want_w, int want_h, Nv12Frame* out, std::string* why,
                          Nv12Range range = Nv12Range::kFull) {
  const std::string not_ours = "not a 24-bit BMP or raw NV12: " + path;
  const bool bmp_name = path.size() > 4 && (path.compare(path.size() - 4, 4, ".bmp") == 0 ||
                                            path.compare(path.size() - 4, 4, ".BMP") == 0);
  // The first bytes tell the kind; the whole file is read with the bound of
  // its kind (a raw file only when it holds exactly one frame).
  std::vector<uint8_t> bytes;
  long long length = 0;
  {
    fuse_files::RegularFile f(path.c_str(), "rb");
    length = f.length();
    if (f.get() == nullptr) {
      *why = "cannot open " + path + " (missing, or not a regular file)";
      return false;
    }
    bytes.resize(static_cast<size_t>(std::min<long long>(f.length(), 64)));
    if (std::fread(bytes.data(), 1, bytes.size(), f.get()) != bytes.size()) {
      *why = "short read of " + path;
      return false;
    }
  }
  if (LooksLikeBmp(bytes)) {
    if (!ReadWholeFile(path, 54 + kMaxPixels * 4, &bytes, why)) return false;
    std::vector<uint8_t> rgb;
    int w = 0, h = 0;
    if (!DecodeBmp24(bytes, &rgb, &w, &h, why)) {
      *why = (why->compare(0, 3, "is ") == 0 ? not_ours + " " : path + ": ") + *why;
      return false;
    }
    if ((w | h) & 1) {
      *why = path + ": width and height must be even (" + std::to_string(w) + "x" + std::to_string(h) + ")";
      return false;
    }
    *out = RgbToNv12(rgb, w, h);
    out->from_bmp = true;
    return true;
  }
  if (const char* kind = OtherPictureKind(bytes)) {
    *why = not_ours + " is " + kind;
    return false;
  }
  if (bmp_name) {
    *why = not_ours + " is named .bmp but holds no BMP header";
    return false;
  }
  if (want_w <= 0 || want_h <= 0) {
    *why = path + ": no BMP header, so a raw NV12 frame, which needs --size WxH";
    return false;
  }
  if ((want_w | want_h) & 1) {
    *why = path + ": a raw NV12 frame has even sizes, not " + std::to_string(want_w) + "x" + std::to_string(want_h);
    return false;
  }
  if (static_cast<long long>(want_w) * want_h > kMaxPixels) {
    *why = path + ": " + std::to_string(want_w) + "x" + std::to_string(want_h) + " is more than the tools take (" +
           PixelLimitText() + ")";
    return false;
  }
  const long long expect = static_cast<long long>(want_w) * want_h * 3 / 2;
  if (length == expect && !ReadWholeFile(path, expect, &bytes, why)) return false;
  if (static_cast<long long>(bytes.size()) != expect) {
    *why = path + ": " + std::to_string(length) + " bytes, an NV12 frame of " + std::to_string(want_w) + "x" +
           std::to_string(want_h) + " has " + std::to_string(expect);
    return false;
  }
  out->width = want_w;
  out->height = want_h;
  out->bytes = std::move(bytes);
  out->from_bmp = false;
  if (range == Nv12Range::kVideo) VideoToFullRange(out);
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
