/*
 * Sizes, copies, crops and mirrors the 8-bit images and moves planes in and out of a 4:2:0 frame.
 * The single-plane images get their storage from SetSize, while the 4:2:0 frame manages its own
 * buffer and points m_pY and m_pUV into it. Copies and plane extractions size their destination
 * through Create first and stop with false if that fails, so their loops can rely on packed rows
 * of the new width. Sizing does not clear samples, so the contents count only once something has
 * been written.
 */
#include "imaging/images/images.h"

#include <climits>
#include <cstring>
#include <utility>

// ---- Sizing ---------------------------------------------------------------

bool CGrayImage::Create(int width, int height) { return SetSize(width, height, 1); }

bool CBGRImage::Create(int width, int height) { return SetSize(width, height, 3); }

bool CYUV422Image::Create(int width, int height) { return SetSize(width, height, 2); }

CYUV420Image::CYUV420Image()
    : m_nWidth(0), m_nHeight(0), m_nCapacity(0), m_pBuffer(nullptr), m_pY(nullptr),
      m_pUV(nullptr) {}

CYUV420Image::~CYUV420Image() {
  if (m_pBuffer != nullptr) MemPool::Deallocate(m_pBuffer);
}

bool CYUV420Image::Create(int width, int height) {
  // Negative or overflowing sizes are refused and leave the frame as it was.
  if (width < 0 || height < 0) return false;
  // Clearing the lowest bit makes both sizes even, since one U,V pair serves a 2x2 block of Y. A
  // 5x3 request becomes 4x2: 8 bytes of Y plus 4 of chroma, 12 in all, with m_pUV at offset 8. A
  // side of 1 becomes 0 and the call still succeeds with an empty frame.
  const int w = width & ~1;
  const int h = height & ~1;
  const long long pixels = (long long)w * (long long)h;
  const long long need = pixels + pixels / 2;
  if (need > INT_MAX) return false;
  if (need > m_nCapacity) {
    // The old buffer goes before the new one is requested, so the old frame is lost if the request
    // fails. Clearing sizes, capacity and pointers first leaves a valid empty frame in that case,
    // which the destructor and a later Create can handle.
    if (m_pBuffer != nullptr) MemPool::Deallocate(m_pBuffer);
    m_nWidth = m_nHeight = m_nCapacity = 0;
    m_pBuffer = m_pY = m_pUV = nullptr;
    void* p = MemPool::Allocate((unsigned long)need);
    if (p == nullptr) return false;
    m_pBuffer = static_cast<unsigned char*>(p);
    m_nCapacity = (int)need;
    Memory::increase((int)need);
  }
  m_nWidth = w;
  m_nHeight = h;
  // Set again even when the buffer is reused, because the start of the chroma depends on the
  // current size and not on the capacity.
  m_pY = m_pBuffer;
  m_pUV = m_pBuffer + pixels;
  return true;
}

// ---- Copies ---------------------------------------------------------------

bool CGrayImage::Copy(CGrayImage* src) {
  if (src == this) return true;
  if (!Create(src->m_nWidth, src->m_nHeight)) return false;
  const size_t row = (size_t)m_nWidth;
  for (int y = 0; y < m_nHeight; ++y)
    std::memcpy(m_pData + (size_t)y * row, src->m_pData + (size_t)y * row, row);
  return true;
}

bool CBGRImage::Copy(CBGRImage* src) {
  if (src == this) return true;
  if (!Create(src->m_nWidth, src->m_nHeight)) return false;
  const size_t row = (size_t)m_nWidth * 3;
  for (int y = 0; y < m_nHeight; ++y)
    std::memcpy(m_pData + (size_t)y * row, src->m_pData + (size_t)y * row, row);
  return true;
}

bool CBGRImage::CopyRect(CBGRImage* src, int left, int top, int right, int bottom) {
  // Worked out in 64 bits because the difference of two ints can exceed an int. A reversed
  // rectangle is refused; a zero-sized one is allowed.
  const long long w = (long long)right - left;
  const long long h = (long long)bottom - top;
  if (w < 0 || h < 0 || w > INT_MAX || h > INT_MAX) return false;
  // An empty source has no edge pixel to repeat.
  if (w > 0 && h > 0 && (src->m_nWidth <= 0 || src->m_nHeight <= 0)) return false;
  if (src == this) {
    // Sizing and writing this image would destroy pixels still to be read, so the crop is built in
    // a separate image whose buffer is then moved in. The inner call has a different destination
    // and so does not recurse again.
    CBGRImage tmp;
    if (!tmp.CopyRect(src, left, top, right, bottom)) return false;
    *this = std::move(tmp);
    return true;
  }
  if (!Create((int)w, (int)h)) return false;
  const int sw = src->m_nWidth;
  for (long long y = top; y < bottom; ++y) {
    const int sy = (int)(y < 0 ? 0 : (y > src->m_nHeight - 1 ? src->m_nHeight - 1 : y));
    const unsigned char* srow = src->m_pData + (size_t)sy * sw * 3;
    unsigned char* drow = m_pData + (size_t)(y - top) * (size_t)w * 3;
    for (long long x = left; x < right; ++x) {
      // With sw = 4, left = -2 and right = 6 the columns read are 0, 0, 0, 1, 2, 3, 3, 3.
      const int sx = (int)(x < 0 ? 0 : (x > sw - 1 ? sw - 1 : x));
      unsigned char* d = drow + (size_t)(x - left) * 3;
      d[0] = srow[sx * 3];
      d[1] = srow[sx * 3 + 1];
      d[2] = srow[sx * 3 + 2];
    }
  }
  return true;
}

CBGRImage* CBGRImage::Mirror() {
  for (int y = 0; y < m_nHeight; ++y) {
    unsigned char* row = m_pData + (size_t)y * m_nWidth * 3;
    // Swaps whole pixels from both ends, so the channel order within a pixel is kept; the middle
    // column of an odd width stays put.
    for (int a = 0, b = m_nWidth - 1; a < b; ++a, --b) {
      for (int c = 0; c < 3; ++c) std::swap(row[a * 3 + c], row[b * 3 + c]);
    }
  }
  return this;
}

CBGRImage* CBGRImage::Flip() {
  const size_t row = (size_t)m_nWidth * 3;
  for (int a = 0, b = m_nHeight - 1; a < b; ++a, --b) {
    unsigned char* ra = m_pData + (size_t)a * row;
    unsigned char* rb = m_pData + (size_t)b * row;
    for (size_t i = 0; i < row; ++i) std::swap(ra[i], rb[i]);
  }
  return this;
}

bool CYUV420Image::Copy(CYUV420Image* src) {
  if (src == this) return true;
  if (!Create(src->m_nWidth, src->m_nHeight)) return false;
  const size_t luma = (size_t)m_nWidth * m_nHeight;
  const size_t chroma = (size_t)(m_nWidth / 2) * (m_nHeight / 2) * 2;
  // The planes of an empty frame can be null, and memcpy must not be given null pointers even for
  // zero bytes.
  if (luma) std::memcpy(m_pY, src->m_pY, luma);
  if (chroma) std::memcpy(m_pUV, src->m_pUV, chroma);
  return true;
}

// ---- Planes of a 4:2:0 frame -------------------------------------------------

bool CYUV420Image::ExtractYImage(CGrayImage* gray) {
  if (!gray->Create(m_nWidth, m_nHeight)) return false;
  const size_t luma = (size_t)m_nWidth * m_nHeight;
  if (luma) std::memcpy(gray->m_pData, m_pY, luma);
  return true;
}

namespace {

// Takes every second byte of the interleaved chroma, starting at 0 for U and 1 for V. A chroma row
// holds width/2 pairs, hence width bytes, so the source steps by the full frame width while the
// gray rows are half as long.
bool ExtractChroma(CYUV420Image* f, CGrayImage* gray, int which) {
  const int cw = f->m_nWidth / 2;
  const int ch = f->m_nHeight / 2;
  if (!gray->Create(cw, ch)) return false;
  if (f->m_nHeight < 2) return true;
  for (int y = 0; y < ch; ++y) {
    const unsigned char* s = f->m_pUV + (size_t)y * f->m_nWidth + which;
    unsigned char* d = gray->m_pData + (size_t)y * cw;
    for (int x = 0; x < cw; ++x) d[x] = s[2 * x];
  }
  return true;
}

}  // namespace

bool CYUV420Image::ExtractUImage(CGrayImage* gray) { return ExtractChroma(this, gray, 0); }

bool CYUV420Image::ExtractVImage(CGrayImage* gray) { return ExtractChroma(this, gray, 1); }

bool CYUV420Image::ReplaceYImage(CGrayImage* gray) {
  // Equal sizes keep the chroma. Any other size, including an odd one that rounds down to the
  // current size, takes the path below, which resets the chroma to the neutral 128.
  if (gray->m_nWidth == m_nWidth && gray->m_nHeight == m_nHeight) {
    const size_t luma = (size_t)m_nWidth * m_nHeight;
    if (luma) std::memcpy(m_pY, gray->m_pData, luma);
    return true;
  }
  if (!Create(gray->m_nWidth, gray->m_nHeight)) return false;
  const size_t luma = (size_t)m_nWidth * m_nHeight;
  if (luma) std::memset(m_pUV, 128, luma / 2);
  // Row by row with the gray image's own stride, so an odd gray width still
  // gives the frame its top-left even-sized part.
  for (int y = 0; y < m_nHeight; ++y)
    std::memcpy(m_pY + (size_t)y * m_nWidth, gray->m_pData + (size_t)y * gray->m_nWidth,
                (size_t)m_nWidth);
  return true;
}
