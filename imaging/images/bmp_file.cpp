// Uncompressed 24-bit BMP files: a 14-byte file header, a 40-byte
// information header and bottom-up rows of B, G, R padded to 4 bytes.
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <new>

#include "imaging/images/images.h"
#include "platform/files/whole_file.h"

namespace {

const int kFileHeader = 14;
const int kInfoHeader = 40;

inline void Put16(unsigned char* p, uint32_t v) {
  p[0] = (unsigned char)v;
  p[1] = (unsigned char)(v >> 8);
}
inline void Put32(unsigned char* p, uint32_t v) {
  p[0] = (unsigned char)v;
  p[1] = (unsigned char)(v >> 8);
  p[2] = (unsigned char)(v >> 16);
  p[3] = (unsigned char)(v >> 24);
}
inline uint32_t Get16(const unsigned char* p) { return (uint32_t)p[0] | ((uint32_t)p[1] << 8); }
inline uint32_t Get32(const unsigned char* p) {
  return (uint32_t)p[0] | ((uint32_t)p[1] << 8) | ((uint32_t)p[2] << 16) | ((uint32_t)p[3] << 24);
}

inline unsigned long long RowSize(long long width) {
  return (unsigned long long)((24 * width + 31) / 32) * 4;
}

class RowBuffer {
 public:
  explicit RowBuffer(unsigned long long n)
      : p_(new (std::nothrow) unsigned char[n > 0 ? (size_t)n : 1]()) {}
  ~RowBuffer() { delete[] p_; }
  RowBuffer(const RowBuffer&) = delete;
  RowBuffer& operator=(const RowBuffer&) = delete;
  unsigned char* get() const { return p_; }

 private:
  unsigned char* p_;
};

// Writes the headers of a width x height picture. False when the sizes do not
// fit the header fields or a write is short.
bool WriteHeaders(FILE* f, int width, int height) {
  if (width < 0 || height < 0) return false;
  const unsigned long long fileSize = (unsigned long long)height * RowSize(width) + 54;
  if (fileSize > UINT32_MAX) return false;
  unsigned char fh[kFileHeader] = {};
  unsigned char ih[kInfoHeader] = {};
  fh[0] = 'B';
  fh[1] = 'M';
  Put32(fh + 2, (uint32_t)fileSize);
  Put32(fh + 10, 54);
  Put32(ih + 0, 40);
  Put32(ih + 4, (uint32_t)width);
  Put32(ih + 8, (uint32_t)height);
  Put16(ih + 12, 1);
  Put16(ih + 14, 24);
  Put32(ih + 24, 75);
  Put32(ih + 28, 75);
  if (std::fwrite(fh, 1, kFileHeader, f) != (size_t)kFileHeader) return false;
  if (std::fwrite(ih, 1, kInfoHeader, f) != (size_t)kInfoHeader) return false;
  return true;
}

struct BmpInfo {
  int width;
  int height;
  uint32_t offset;
  unsigned long long rowSize;
};

// Reads and checks both headers of a file of `length` bytes. Sizes are
// checked in 64 bits: non-positive sizes (top-down files included), sizes
// whose sample count does not fit a signed 32-bit index, and pixel data that
// the file is too short to hold are refused before anything is allocated.
bool ReadHeaders(FILE* f, long long length, BmpInfo* info) {
  unsigned char fh[kFileHeader];
  unsigned char ih[kInfoHeader];
  if (std::fread(fh, 1, kFileHeader, f) != (size_t)kFileHeader) return false;
  if (fh[0] != 'B' || fh[1] != 'M') return false;
  if (std::fread(ih, 1, kInfoHeader, f) != (size_t)kInfoHeader) return false;
  if (Get32(ih) != 40 || Get16(ih + 14) != 24) return false;
  const long long width = (int32_t)Get32(ih + 4);
  const long long height = (int32_t)Get32(ih + 8);
  if (width <= 0 || height <= 0) return false;
  unsigned long long need = 0;
  if (!fuse::ImageBufferBytes(width, height, 3, 1, &need)) return false;
  const unsigned long long rowSize = RowSize(width);
  const unsigned long long offset = Get32(fh + 10);
  if (length < 0) return false;
  if (offset + rowSize * (unsigned long long)height > (unsigned long long)length) return false;
  if (offset > (unsigned long long)LONG_MAX || std::fseek(f, (long)offset, SEEK_SET) != 0)
    return false;
  info->width = (int)width;
  info->height = (int)height;
  info->offset = (uint32_t)offset;
  info->rowSize = rowSize;
  return true;
}

// Writes a width x height picture; fill(k, row) puts the pixels of stored
// row k (the bottom row first) into the zero-padded row buffer. The file
// appears under its name only when all of it was written.
template <class FillRow>
bool WriteBitmap(char* path, int width, int height, FillRow fill) {
  fuse_files::WholeFileWriter file(path, "wb");
  FILE* f = file.get();
  if (f == nullptr) return false;
  if (!WriteHeaders(f, width, height)) return false;
  const unsigned long long rowSize = RowSize(width);
  RowBuffer row(rowSize);
  if (row.get() == nullptr) return false;
  for (int k = 0; k < height; ++k) {
    fill(k, row.get());
    if (std::fwrite(row.get(), 1, (size_t)rowSize, f) != (size_t)rowSize) return false;
  }
  return file.Commit();
}

// Reads a picture from a regular file: create(width, height) sizes the image
// once the headers are checked, then store(k, row) takes the pixels of stored
// row k.
template <class Create, class StoreRow>
bool ReadBitmap(char* path, Create create, StoreRow store) {
  fuse_files::RegularFile file(path, "rb");
  FILE* f = file.get();
  if (f == nullptr) return false;
  BmpInfo info = {};
  if (!ReadHeaders(f, file.length(), &info)) return false;
  RowBuffer row(info.rowSize);
  if (row.get() == nullptr) return false;
  if (!create(info.width, info.height)) return false;
  for (int k = 0; k < info.height; ++k) {
    if (std::fread(row.get(), 1, (size_t)info.rowSize, f) != (size_t)info.rowSize) return false;
    store(k, row.get());
  }
  return true;
}

}  // namespace

bool CBGRImage::SaveBitmapFile(char* path, bool upright) {
  const size_t bytes = (size_t)m_nWidth * 3;
  return WriteBitmap(path, m_nWidth, m_nHeight, [&](int k, unsigned char* row) {
    const int y = upright ? m_nHeight - 1 - k : k;
    std::memcpy(row, m_pData + (size_t)y * bytes, bytes);
  });
}

bool CGrayImage::SaveBitmapFile(char* path) {
  return WriteBitmap(path, m_nWidth, m_nHeight, [&](int k, unsigned char* row) {
    const unsigned char* s = m_pData + (size_t)(m_nHeight - 1 - k) * m_nWidth;
    unsigned char* d = row;
    for (int x = 0; x < m_nWidth; ++x, d += 3) d[0] = d[1] = d[2] = s[x];
  });
}

bool CBGRImage::LoadBitmapFile(char* path) {
  return ReadBitmap(
      path, [&](int w, int h) { return Create(w, h); },
      [&](int k, const unsigned char* row) {
        const size_t bytes = (size_t)m_nWidth * 3;
        std::memcpy(m_pData + (size_t)(m_nHeight - 1 - k) * bytes, row, bytes);
      });
}

bool CGrayImage::LoadBitmapFile(char* path) {
  return ReadBitmap(
      path, [&](int w, int h) { return Create(w, h); },
      [&](int k, const unsigned char* row) {
        unsigned char* d = m_pData + (size_t)(m_nHeight - 1 - k) * m_nWidth;
        const unsigned char* s = row;
        for (int x = 0; x < m_nWidth; ++x, s += 3) d[x] = (unsigned char)((2 * s[0] + 9 * s[1] + 5 * s[2]) >> 4);
      });
}

bool CYUV420Image::SaveBitmapFile(char* path) {
  CBGRImage tmp;
  if (!YUV420ToYUV444(&tmp, false)) return false;
  tmp.YCbCr2BGR();
  return tmp.SaveBitmapFile(path, true);
}
