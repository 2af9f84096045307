// Raw CFA files of CCFAImage: the library's own OVT raw file (samples with
// the capture metadata), headerless 8-bit files, and headerless 16-bit files
// in plain words (format 0) or packed 10-bit layouts (formats 1 to 3).
//
// Multi-byte values are in host byte order (little-endian on the devices),
// except a 16-bit file that is declared big-endian.
//
// Everything read from a file or given as a frame size is checked before it
// is used: sizes are computed in 64 bits, the file must hold every byte the
// frame needs, and a short file fails the load.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "imaging/images/cfa_image.h"
#include "platform/files/whole_file.h"

namespace {

// A raw file being read: a regular file only, with its length known before
// anything is allocated for it.
class InFile {
 public:
  explicit InFile(const char* path) : file_(path, "rb") {}
  bool ok() const { return file_.get() != nullptr; }
  long long Length() const { return file_.length(); }
  bool Read(void* p, size_t n) { return n == 0 || std::fread(p, 1, n, file_.get()) == n; }

 private:
  fuse_files::RegularFile file_;
};

// A raw file being written as a whole: it replaces the target only when
// every byte was written, flushed and closed.
class OutFile {
 public:
  explicit OutFile(const char* path) : file_(path, "wb") {}
  bool ok() const { return file_.get() != nullptr; }
  bool Write(const void* p, size_t n) { return n == 0 || std::fwrite(p, 1, n, file_.get()) == n; }
  // A writer reports a failed write, flush or close instead of claiming success.
  bool Finish(bool ok) {
    if (!ok) {
      file_.Abandon();
      return false;
    }
    return file_.Commit();
  }

 private:
  fuse_files::WholeFileWriter file_;
};

template <class T>
bool ReadValue(InFile& f, T* v) {
  return f.Read(v, sizeof(T));
}
template <class T>
bool WriteValue(OutFile& f, T v) {
  return f.Write(&v, sizeof(T));
}

inline uint16_t Swap16(uint16_t w) { return (uint16_t)((w >> 8) | (w << 8)); }

// Largest frame the images can index (their sample count is a signed 32-bit
// value).
bool FrameFits(long long width, long long height) {
  return width >= 0 && height >= 0 && width * height <= 0x7fffffffLL;
}

// Four samples of a group of the high-bits-first 10-bit layout.
inline void UnpackHighFirst(const unsigned char* g, unsigned out[4]) {
  for (int i = 0; i < 4; ++i) out[i] = ((unsigned)g[i] << 2) | ((g[4] >> (6 - 2 * i)) & 3u);
}

// Four samples of a group of the low-bits-first 10-bit bit stream.
inline void UnpackLowFirst(const unsigned char* g, unsigned out[4]) {
  out[0] = g[0] + 256u * (g[1] & 3u);
  out[1] = (g[1] >> 2) + 64u * (g[2] & 15u);
  out[2] = (g[2] >> 4) + 16u * (g[3] & 63u);
  out[3] = (g[3] >> 6) + 4u * g[4];
}

// Sizes a scratch row; false when it cannot be allocated.
template <class T>
bool SizeRow(std::vector<T>* row, size_t n) {
  try {
    row->resize(n);
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

// The message of a 16-bit file that is too short; the load fails.
bool ShortRaw16File(const char* path) {
  printf("Read RAW16 File from %s Error!!!\n", path);
  return false;
}

// The packed layouts carry 10-bit samples over a black level of 16.
bool SizeTenBitFrame(CCFAImage* img, int width, int height) {
  img->m_nBitDepth = 10;
  img->m_nWhiteLevel = 1023;
  img->m_nBlackLevel = 16;
  return img->SetSize(width, height, 1);
}

// Reads `groups` five-byte groups and unpacks them into the first `samples`
// words of dst (the last group may hold fewer than four of them).
template <class Unpack>
bool ReadTenBitGroups(InFile& f, const char* path, long long groups, long long samples,
                      unsigned short* dst, Unpack unpack) {
  long long pos = 0;
  for (long long g = 0; g < groups; ++g) {
    unsigned char group[5];
    if (!f.Read(group, 5)) return ShortRaw16File(path);
    unsigned v[4];
    unpack(group, v);
    for (int i = 0; i < 4 && pos < samples; ++i) dst[pos++] = (unsigned short)v[i];
  }
  return true;
}

const int kOVTHeaderBytes = 66;
const int kOVTTrailerBytes = 144;

}  // namespace

bool CCFAImage::SaveToOVTRAWFile(char* path) {
  // The header keeps the bit depth in one byte and the frame size in 16 bits
  // each; a frame they cannot describe is refused instead of written wrong.
  if (m_nWidth < 0 || m_nWidth > 0xffff || m_nHeight < 0 || m_nHeight > 0xffff) return false;
  if (m_nBitDepth < 0 || m_nBitDepth > 0xff) return false;
  OutFile f(path);
  if (!f.ok()) return false;
  bool ok = WriteValue<uint8_t>(f, 0x0A) && WriteValue<uint8_t>(f, (uint8_t)m_nBitDepth) &&
            WriteValue<uint16_t>(f, (uint16_t)m_nWidth) &&
            WriteValue<uint16_t>(f, (uint16_t)m_nHeight) &&
            WriteValue<uint16_t>(f, m_nPattern) && WriteValue<int16_t>(f, m_nColors) &&
            WriteValue<int32_t>(f, m_nBlackLevel) && WriteValue<int32_t>(f, m_nWhiteLevel) &&
            f.Write(m_nWBGain, sizeof(m_nWBGain)) && f.Write(m_nCamMatrix, sizeof(m_nCamMatrix)) &&
            f.Write(m_pData, (size_t)m_nWidth * (size_t)m_nHeight * 2) &&
            WriteValue<float>(f, m_fISO) && WriteValue<float>(f, m_fShutter) &&
            f.Write(m_szMake, sizeof(m_szMake)) && f.Write(m_szModel, sizeof(m_szModel)) &&
            WriteValue<float>(f, m_fAperture) && WriteValue<float>(f, m_fFocalLength);
  return f.Finish(ok);
}

bool CCFAImage::LoadFromOVTRAWFile(char* path) {
  InFile f(path);
  if (!f.ok()) return false;
  uint8_t marker = 0;
  if (!ReadValue(f, &marker) || marker != 0x0A) return false;

  uint8_t bitDepth = 0;
  uint16_t width = 0, height = 0, pattern = 0;
  int16_t colors = 0;
  int32_t black = 0, white = 0;
  int32_t gains[3], matrix[9];
  if (!ReadValue(f, &bitDepth) || !ReadValue(f, &width) || !ReadValue(f, &height) ||
      !ReadValue(f, &pattern) || !ReadValue(f, &colors) || !ReadValue(f, &black) ||
      !ReadValue(f, &white) || !f.Read(gains, sizeof(gains)) || !f.Read(matrix, sizeof(matrix)))
    return false;
  // Samples are 16-bit words: other depths cannot describe them.
  if (bitDepth < 1 || bitDepth > 16) return false;
  if (!FrameFits(width, height)) return false;
  const long long samples = (long long)width * height;
  const long long length = f.Length();
  if (length < kOVTHeaderBytes + 2 * samples + kOVTTrailerBytes) return false;

  if (!SetSize(width, height, 1)) return false;
  m_nBitDepth = bitDepth;
  if (!f.Read(m_pData, (size_t)samples * 2)) return false;
  float iso = 0, shutter = 0, aperture = 0, focal = 0;
  char make[64], model[64];
  if (!ReadValue(f, &iso) || !ReadValue(f, &shutter) || !f.Read(make, sizeof(make)) ||
      !f.Read(model, sizeof(model)) || !ReadValue(f, &aperture) || !ReadValue(f, &focal))
    return false;

  m_nPattern = pattern;
  m_nColors = colors;
  m_nBlackLevel = black;
  m_nWhiteLevel = white;
  std::memcpy(m_nWBGain, gains, sizeof(gains));
  std::memcpy(m_nCamMatrix, matrix, sizeof(matrix));
  m_fISO = iso;
  m_fShutter = shutter;
  m_fAperture = aperture;
  m_fFocalLength = focal;
  // The text fields stay zero-terminated whatever the file holds.
  std::memcpy(m_szMake, make, sizeof(make));
  std::memcpy(m_szModel, model, sizeof(model));
  m_szMake[sizeof(m_szMake) - 1] = 0;
  m_szModel[sizeof(m_szModel) - 1] = 0;

  CheckSaturateLevel();
  return true;
}

void CCFAImage::CheckSaturateLevel() {
  const int L = m_nWhiteLevel;
  const size_t n = (size_t)m_nWidth * (size_t)m_nHeight;
  if (n == 0 || m_pData == nullptr) {
    if (L > 0) {
      printf("Check Saturate Level: max=%d, nMaxS=%d\n", 0, L);
      printf("Pixel Number: %u\t%u\t%u\t%u\n", 0u, 0u, 0u, 0u);
    }
    return;
  }
  long long m = 0;
  bool first = true;
  for (size_t i = 0; i < n; ++i) {
    long long v = m_pData[i] < L ? m_pData[i] : L;
    if (first || v > m) m = v;
    first = false;
  }
  if (m >= L) return;
  unsigned long long a = 0, b = 0, c = 0, d = 0;
  for (size_t i = 0; i < n; ++i) {
    long long v = m_pData[i] < L ? m_pData[i] : L;
    if (v == m)
      ++a;
    else if (v == m - 1)
      ++b;
    else if (v == m - 2)
      ++c;
    else if (v == m - 3)
      ++d;
  }
  printf("Check Saturate Level: max=%d, nMaxS=%d\n", (int)m, L);
  printf("Pixel Number: %u\t%u\t%u\t%u\n", (unsigned)d, (unsigned)c, (unsigned)b, (unsigned)a);
  auto absDiff = [](unsigned long long x, unsigned long long y) { return x > y ? x - y : y - x; };
  if (a + b <= 256) return;
  int level;
  if (b + absDiff(c, b) < a)
    level = (int)m;
  else if (b > a || a + b <= c + absDiff(d, c))
    return;
  else
    level = (int)m - 1;
  printf("Adjust Saturation Level=%d\n", level);
  m_nWhiteLevel = level;
}

bool CCFAImage::LoadFrom8BitRAWFile(char* path, int width, int height) {
  if (!FrameFits(width, height)) return false;
  InFile f(path);
  if (!f.ok()) return false;
  const long long bytes = (long long)width * height;
  if (f.Length() < bytes) return false;
  m_nBitDepth = 12;
  m_nWhiteLevel = 4095;
  m_nBlackLevel = 64;
  if (!SetSize(width, height, 1)) return false;
  if (height == 0) return true;
  std::vector<unsigned char> row;
  if (!SizeRow(&row, (size_t)width)) return false;
  for (int y = 0; y < height; ++y) {
    if (!f.Read(row.data(), (size_t)width)) return false;
    unsigned short* dst = m_pData + (size_t)y * width;
    for (int x = 0; x < width; ++x) dst[x] = (unsigned short)((row[x] << 4) | 15);
  }
  return true;
}

bool CCFAImage::SaveTo8BitRAWFile(char* path) {
  OutFile f(path);
  if (!f.ok()) return false;
  const int shift = m_nBitDepth > 8 ? m_nBitDepth - 8 : 0;
  std::vector<unsigned char> row;
  if (!SizeRow(&row, (size_t)(m_nWidth > 0 ? m_nWidth : 0))) return f.Finish(false);
  bool ok = true;
  for (int y = 0; y < m_nHeight && ok; ++y) {
    const unsigned short* src = m_pData + (size_t)y * m_nWidth;
    for (int x = 0; x < m_nWidth; ++x)
      row[x] = (unsigned char)(shift >= 16 ? 0 : src[x] >> shift);
    ok = f.Write(row.data(), row.size());
  }
  return f.Finish(ok);
}

bool CCFAImage::LoadFrom16BitRAWFile(char* path, int width, int height, int bits,
                                     bool msbAligned, bool littleEndian, int format) {
  if (format < 0 || format > 3) {
    printf("Unknonw MIPI Format=%d!!!\n", format);
    return false;
  }
  if (!FrameFits(width, height)) return false;
  const long long samples = (long long)width * height;

  if (format == 0) {
    // The significant bits of a word: 1..16, so that 16 - bits is a shift.
    if (bits < 1 || bits > 16) return false;
    InFile f(path);
    if (!f.ok()) return false;
    if (f.Length() < samples * 2) return ShortRaw16File(path);
    const int L = (int)((1u << bits) - 1u);
    m_nBitDepth = bits;
    m_nWhiteLevel = L;
    m_nBlackLevel = (1 << bits) >> 6;
    if (!SetSize(width, height, 1)) return false;
    for (int y = 0; y < height; ++y) {
      unsigned short* row = m_pData + (size_t)y * width;
      if (!f.Read(row, (size_t)width * 2)) return ShortRaw16File(path);
      for (int x = 0; x < width; ++x) {
        unsigned w = row[x];
        if (!littleEndian) w = Swap16((uint16_t)w);
        unsigned v = msbAligned ? w >> (16 - bits) : w;
        if (v > (unsigned)L) printf("Pos [%d,%d] Pixel %d>%d\n", x, y, (int)v, L);
        row[x] = (unsigned short)(v & (unsigned)L);
      }
    }
    return true;
  }

  // Packed 10-bit layouts.
  if (format == 1) {
    InFile f(path);
    if (!f.ok()) return false;
    const long long groups = (samples + 3) / 4;
    if (f.Length() < groups * 5) return ShortRaw16File(path);
    if (!SizeTenBitFrame(this, width, height)) return false;
    return ReadTenBitGroups(f, path, groups, samples, m_pData, UnpackHighFirst);
  }

  if (format == 2) {
    InFile f(path);
    if (!f.ok()) return false;
    const long long stride = 8 * ((5LL * width) / 32) + 8;
    printf("Width=%d Stride=%d\n", width, (int)stride);
    if (f.Length() < stride * height) return false;
    if (!SizeTenBitFrame(this, width, height)) return false;
    if (height == 0) return true;
    std::vector<unsigned char> line;
    if (!SizeRow(&line, (size_t)stride)) return false;
    const int whole = width / 4;
    for (int y = 0; y < height; ++y) {
      if (!f.Read(line.data(), line.size())) return false;
      unsigned short* row = m_pData + (size_t)y * width;
      for (int g = 0; g < whole; ++g) {
        unsigned v[4];
        UnpackHighFirst(&line[(size_t)g * 5], v);
        for (int i = 0; i < 4; ++i) row[g * 4 + i] = (unsigned short)v[i];
      }
      // A width that is not a multiple of 4 ends the row in a partial group:
      // its high bytes and its low-bit byte are taken where the stride holds
      // them (missing parts count as 0), and every row starts at its own
      // place in the image.
      const int rest = width - whole * 4;
      if (rest > 0) {
        const size_t base = (size_t)whole * 5;
        const unsigned low = base + 4 < line.size() ? line[base + 4] : 0u;
        for (int i = 0; i < rest; ++i) {
          const unsigned high = base + i < line.size() ? line[base + i] : 0u;
          row[whole * 4 + i] = (unsigned short)((high << 2) | ((low >> (6 - 2 * i)) & 3u));
        }
      }
    }
    return true;
  }

  // format 3
  InFile f(path);
  if (!f.ok()) return false;
  const long long groups = samples / 4;
  if (f.Length() < groups * 5) return ShortRaw16File(path);
  if (!SizeTenBitFrame(this, width, height)) return false;
  // The samples after the last whole group are not in the stream; they are
  // cleared rather than left with whatever the buffer held.
  for (long long i = groups * 4; i < samples; ++i) m_pData[i] = 0;
  return ReadTenBitGroups(f, path, groups, groups * 4, m_pData, UnpackLowFirst);
}

bool CCFAImage::SaveTo16BitRAWFile(char* path, int outBits, bool msbAligned, bool littleEndian) {
  // Both alignments shift by a difference of depths; outside 1..16 bits that
  // shift has no meaning for 16-bit words.
  if (m_nBitDepth < 1 || m_nBitDepth > 16) return false;
  if (!msbAligned && (outBits < 1 || outBits > 16)) return false;
  OutFile f(path);
  if (!f.ok()) return false;
  std::vector<uint16_t> row;
  if (!SizeRow(&row, (size_t)(m_nWidth > 0 ? m_nWidth : 0))) return f.Finish(false);
  const int d = m_nBitDepth - outBits;
  bool ok = true;
  for (int y = 0; y < m_nHeight && ok; ++y) {
    const unsigned short* src = m_pData + (size_t)y * m_nWidth;
    for (int x = 0; x < m_nWidth; ++x) {
      unsigned s = src[x];
      unsigned w;
      if (msbAligned)
        w = s << (16 - m_nBitDepth);
      else
        w = d >= 0 ? s >> d : s << -d;
      w &= 0xffffu;
      if (!littleEndian) w = Swap16((uint16_t)w);
      row[x] = (uint16_t)w;
    }
    ok = f.Write(row.data(), row.size() * 2);
  }
  return f.Finish(ok);
}
