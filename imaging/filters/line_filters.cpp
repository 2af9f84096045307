/*
 * Filters 8-bit interleaved images one row at a time, either with a 3x3 minimum or maximum or with
 * a separable integer kernel. Both image loops push source rows through a horizontal kernel into a
 * small ring of line slots, then combine the slots into one output row with a vertical kernel.
 * Slots are recycled by changing indices, so filtered rows are never copied. A source row is
 * filtered before the output row of the same index is written, which is what lets source and
 * destination be the same image.
 */
#include "imaging/filters/line_filters.h"

#include <algorithm>
#include <cstdint>
#include <new>

// The shift floors, so the carry stays in 0..2^shift - 1 even for negative sums. With shift 2, the
// value 10 gives 2 and carry 2, then another 10 gives 12 >> 2 = 3 and carry 0: the two outputs
// average the exact 2.5. A value of -3 with no carry gives -1 and carry 1.
int Dithering(int value, int& carry, int shift) {
  const int64_t sum = static_cast<int64_t>(value) + carry;
  const int64_t r = sum >> shift;
  // Multiplies instead of shifting r left, because r can be negative.
  carry = static_cast<int>(sum - r * (int64_t{1} << shift));
  return static_cast<int>(r);
}

namespace {

template <bool kMax>
inline unsigned char Pick(unsigned char a, unsigned char b) {
  return kMax ? std::max(a, b) : std::min(a, b);
}

template <bool kMax>
void MorphHLine(const unsigned char* src, unsigned char* dst, int width, int channels) {
  const int outStride = 3 * channels;
  for (int x = 0; x < width; ++x) {
    const int xl = x > 0 ? x - 1 : 0;
    const int xr = x + 1 < width ? x + 1 : width - 1;
    for (int c = 0; c < channels; ++c) {
      const unsigned char v = Pick<kMax>(Pick<kMax>(src[xl * channels + c], src[x * channels + c]),
                                         src[xr * channels + c]);
      dst[x * outStride + c] = v;
    }
  }
}

// The line pointers already include their slot offset, so one index i addresses the same sample in
// all three rows.
template <bool kMax>
void MorphVLine(unsigned char* const* lines, unsigned char* dst, int width, int channels) {
  const int inStride = 3 * channels;
  for (int x = 0; x < width; ++x) {
    for (int c = 0; c < channels; ++c) {
      const int i = x * inStride + c;
      dst[x * channels + c] = Pick<kMax>(Pick<kMax>(lines[0][i], lines[1][i]), lines[2][i]);
    }
  }
}

template <bool kMax, class Image>
bool Morphology(Image* src, Image* dst) {
  if (src == nullptr || dst == nullptr) return false;
  // In place the image already has its size, and its pixels are still needed as input.
  if (dst != src && !dst->Create(src->m_nWidth, src->m_nHeight)) return false;
  const int width = src->m_nWidth;
  const int height = src->m_nHeight;
  const int channels = src->m_nChannels;
  // An empty image succeeds here; the code below reads row 0 unconditionally.
  if (width <= 0 || height <= 0 || channels <= 0) return true;
  const size_t slotStep = static_cast<size_t>(channels);
  unsigned char* buffer =
      new (std::nothrow) unsigned char[static_cast<size_t>(width) * channels * 3];
  // On this failure a separate dst has already been resized but holds no result.
  if (buffer == nullptr) return false;
  const size_t rowBytes = static_cast<size_t>(width) * channels;
  auto srcRow = [&](int y) { return src->m_pData + static_cast<size_t>(y) * rowBytes; };
  auto dstRow = [&](int y) { return dst->m_pData + static_cast<size_t>(y) * rowBytes; };
  auto slot = [&](int k) { return buffer + k * slotStep; };

  // Slots of rows i - 1, i, i + 1 and the free one.
  int prev = 0;
  int cur = 1;
  int free = 2;
  MorphHLine<kMax>(srcRow(0), slot(0), width, channels);
  MorphHLine<kMax>(srcRow(std::min(1, height - 1)), slot(1), width, channels);
  {
    // Row 0 also stands in for the row above it. A one-row image is finished here, with slot 1
    // holding row 0 again.
    unsigned char* window[3] = {slot(0), slot(0), slot(1)};
    MorphVLine<kMax>(window, dstRow(0), width, channels);
  }
  for (int i = 1; i < height; ++i) {
    // Must precede the write of row i: in place, row i + 1 is still unfiltered source at this
    // point.
    MorphHLine<kMax>(srcRow(std::min(i + 1, height - 1)), slot(free), width, channels);
    unsigned char* window[3] = {slot(prev), slot(cur), slot(free)};
    MorphVLine<kMax>(window, dstRow(i), width, channels);
    // Rotates the roles: rows 0, 1, 2 sit in slots 0, 1, 2 for i = 1, then row 3 overwrites slot 0
    // and the order becomes 1, 2, 0.
    const int gone = prev;
    prev = cur;
    cur = free;
    free = gone;
  }
  delete[] buffer;
  return true;
}

template <class Image>
bool SeparableFilter(Image* src, Image* dst, int* hKernel, int hShift, int* vKernel, int vShift,
                     int radius) {
  if (src == nullptr || dst == nullptr || hKernel == nullptr || vKernel == nullptr) return false;
  if (dst != src && !dst->Create(src->m_nWidth, src->m_nHeight)) return false;
  const int width = src->m_nWidth;
  const int height = src->m_nHeight;
  const int channels = src->m_nChannels;
  if (width <= 0 || height <= 0 || channels <= 0) return true;
  // The limit of 4 keeps 2 * r + 1 within the nine entries of window and lines; a negative radius
  // becomes 0, a single tap.
  const int r = std::max(0, std::min(radius, 4));
  const int slots = 2 * r + 1;
  const int stride = slots * channels;
  unsigned short* buffer =
      new (std::nothrow) unsigned short[static_cast<size_t>(width) * channels * slots];
  if (buffer == nullptr) return false;
  const size_t rowBytes = static_cast<size_t>(width) * channels;
  auto srcRow = [&](int y) { return src->m_pData + static_cast<size_t>(y) * rowBytes; };
  auto slotPtr = [&](int k) { return buffer + static_cast<size_t>(k) * channels; };

  // window[k] is the physical slot holding source row i - r + k. The rows
  // above the image all share the slot of row 0.
  int window[9];
  for (int k = 0; k <= r; ++k) window[k] = 0;
  for (int k = r + 1; k < 2 * r; ++k) window[k] = k - r;
  // Preloads rows 1 to r - 1; row r is filtered by the first pass of the main loop.
  for (int k = 1; k < r; ++k) {
    HFilterLine(srcRow(std::min(k, height - 1)), slotPtr(k), width, stride, hKernel, hShift, r,
                channels);
  }
  HFilterLine(srcRow(0), slotPtr(0), width, stride, hKernel, hShift, r, channels);
  // The last entry gets a slot that no other entry uses.
  auto freeSlot = [&](int used) {
    for (int s = 0; s < slots; ++s) {
      bool taken = false;
      for (int k = 0; k < used; ++k) taken = taken || window[k] == s;
      if (!taken) return s;
    }
    return 0;  // not reached: `used` entries leave at least one slot free
  };
  // For r = 2 the window starts as {0, 0, 0, 1, 2}: three references to row 0, then row 1, then
  // the slot awaiting row 2.
  window[2 * r] = r > 0 ? freeSlot(2 * r) : 0;

  // One remainder per channel, kept across the whole image, so channels do not mix their rounding
  // errors.
  int carries[3] = {0, 0, 0};
  unsigned short* lines[9];
  for (int i = 0; i < height; ++i) {
    // Reads row i + r before row i is written, as in-place use requires. Near the bottom the last
    // row is filtered again into a new slot, which repeats the edge.
    HFilterLine(srcRow(std::min(i + r, height - 1)), slotPtr(window[2 * r]), width, stride,
                hKernel, hShift, r, channels);
    for (int k = 0; k < slots; ++k) lines[k] = slotPtr(window[k]);
    VFilterLine(lines, dst->m_pData + static_cast<size_t>(i) * rowBytes, width, stride, vKernel,
                vShift, r, channels, carries);
    // Move the window down one row.
    for (int k = 0; k < 2 * r; ++k) window[k] = window[k + 1];
    // The other 2 * r entries use at most 2 * r of the 2 * r + 1 slots, so one is free. For r = 2
    // the window goes {0, 0, 0, 1, 2}, {0, 0, 1, 2, 3}, {0, 1, 2, 3, 4}; slot 0 is reused only
    // after row 0 has left.
    window[2 * r] = freeSlot(2 * r);
  }
  delete[] buffer;
  return true;
}

}  // namespace

void ErosionHLine(unsigned char* src, unsigned char* dst, int width, int channels) {
  MorphHLine<false>(src, dst, width, channels);
}

void DilationHLine(unsigned char* src, unsigned char* dst, int width, int channels) {
  MorphHLine<true>(src, dst, width, channels);
}

void ErosionVLine(unsigned char** lines, unsigned char* dst, int width, int channels) {
  MorphVLine<false>(lines, dst, width, channels);
}

void DilationVLine(unsigned char** lines, unsigned char* dst, int width, int channels) {
  MorphVLine<true>(lines, dst, width, channels);
}

bool Erosion(CGrayImage* src, CGrayImage* dst) { return Morphology<false>(src, dst); }
bool Erosion(CBGRImage* src, CBGRImage* dst) { return Morphology<false>(src, dst); }
bool Dilation(CGrayImage* src, CGrayImage* dst) { return Morphology<true>(src, dst); }
bool Dilation(CBGRImage* src, CBGRImage* dst) { return Morphology<true>(src, dst); }

// With kernel {1, 2, 1}, shift 2 and a row starting 10, 20, the first sample is (10 + 20 + 20) >>
// 2 = 12. The 16-bit output lets a caller use a small shift here and leave the remaining scaling
// to the vertical pass.
void HFilterLine(unsigned char* src, unsigned short* dst, int width, int stride, int* kernel,
                 int shift, int radius, int channels) {
  for (int x = 0; x < width; ++x) {
    for (int c = 0; c < channels; ++c) {
      int64_t s = 0;
      for (int k = 0; k <= 2 * radius; ++k) {
        int xi = x - radius + k;
        xi = xi < 0 ? 0 : (xi >= width ? width - 1 : xi);
        s += static_cast<int64_t>(kernel[k]) * src[xi * channels + c];
      }
      int64_t v = s >> shift;
      v = v < 0 ? 0 : (v > 65535 ? 65535 : v);
      dst[x * stride + c] = static_cast<unsigned short>(v);
    }
  }
}

void VFilterLine(unsigned short** lines, unsigned char* dst, int width, int stride, int* kernel,
                 int shift, int radius, int channels, int* carries) {
  for (int x = 0; x < width; ++x) {
    for (int c = 0; c < channels; ++c) {
      int64_t s = 0;
      for (int k = 0; k <= 2 * radius; ++k) {
        s += static_cast<int64_t>(kernel[k]) * lines[k][x * stride + c];
      }
      // Dithering takes an int, so the 64-bit sum is limited before the cast.
      s = s < INT32_MIN ? INT32_MIN : (s > INT32_MAX ? INT32_MAX : s);
      int v = Dithering(static_cast<int>(s), carries[c], shift);
      // Clipping comes after the carry is updated, so the clipped excess is not passed on to the
      // next pixel.
      v = v < 0 ? 0 : (v > 255 ? 255 : v);
      dst[x * channels + c] = static_cast<unsigned char>(v);
    }
  }
}

// Both kernels must hold 2 * radius + 1 entries for a radius of 0 to 4, since the two passes share
// one radius.
bool HVFilterImage(CGrayImage* src, CGrayImage* dst, int* hKernel, int hShift, int* vKernel,
                   int vShift, int radius) {
  return SeparableFilter(src, dst, hKernel, hShift, vKernel, vShift, radius);
}

bool HVFilterImage(CBGRImage* src, CBGRImage* dst, int* hKernel, int hShift, int* vKernel,
                   int vShift, int radius) {
  return SeparableFilter(src, dst, hKernel, hShift, vKernel, vShift, radius);
}
