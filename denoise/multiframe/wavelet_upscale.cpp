// Enlargement of sample planes by 2 and 4: 2x2 replication and separable
// linear interpolation with edge replication.
#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

#include "denoise/multiframe/wavelet_pyramid.h"
#include "platform/omp/omp_blocks.h"
#include "platform/omp/omp_team.h"

namespace {

// Writes each pixel to a 2x2 square of the output, whose rows are twice as long. A positive shift
// also divides the samples by 2^shift.
template <class T>
void Replicate(const T* src, T* dst, int width, int height, int channels, int shift) {
  const size_t outPitch = (size_t)2 * width * channels;
  // A division truncates toward zero where a shift would round down: -3 with shift 1 gives -1, not
  // -2.
  const int div = 1 << shift;
  for (int y = 0; y < height; ++y) {
    const T* s = src + (size_t)y * width * channels;
    T* o0 = dst + (size_t)(2 * y) * outPitch;
    T* o1 = o0 + outPitch;
    for (int x = 0; x < width; ++x)
      for (int c = 0; c < channels; ++c) {
        T v = (T)(shift == 0 ? s[x * channels + c] : s[x * channels + c] / div);
        o0[(2 * x) * channels + c] = o0[(2 * x + 1) * channels + c] = v;
        o1[(2 * x) * channels + c] = o1[(2 * x + 1) * channels + c] = v;
      }
  }
}

// Quarter-weight sums: 8-bit sums are never negative, so both divisions agree.
template <class T>
inline T Quarter(int sum) {
  // Signed sums truncate toward zero, so -5 gives -1.
  return (T)(sum / 4);
}

// 2x horizontally; the pixels beyond the ends repeat the border pixel, so
// a one-pixel row gives two copies.
template <class T>
void HLine2(const T* src, T* dst, int channels, int width) {
  // Each pixel yields two, three parts itself and one part its left or right neighbour. One
  // channel with pixels 10, 20 gives 10, 12, 17, 20. The output runs ahead of the input, so src
  // and dst must not overlap.
  for (int i = 0; i < width; ++i) {
    const T* p = src + (size_t)std::max(i - 1, 0) * channels;
    const T* c = src + (size_t)i * channels;
    const T* n = src + (size_t)std::min(i + 1, width - 1) * channels;
    T* o = dst + (size_t)2 * i * channels;
    for (int k = 0; k < channels; ++k) {
      o[k] = Quarter<T>(p[k] + 3 * c[k]);
      o[channels + k] = Quarter<T>(3 * c[k] + n[k]);
    }
  }
}

// rows holds the previous, current and next row, already enlarged horizontally; count is therefore
// the pixel count of the enlarged row. out0 leans toward the previous row, out1 toward the next.
template <class T>
void VLine2(T** rows, T* out0, T* out1, int channels, int count) {
  const size_t n = (size_t)channels * count;
  const T* p = rows[0];
  const T* c = rows[1];
  const T* x = rows[2];
  for (size_t i = 0; i < n; ++i) {
    out0[i] = Quarter<T>(p[i] + 3 * c[i]);
    out1[i] = Quarter<T>(3 * c[i] + x[i]);
  }
}

// Ring driver of the 2x interpolation: three horizontally enlarged rows.
template <class T, class H, class V>
bool RingUpScale2(const T* src, T* dst, int channels, int width, int height, H hline, V vline) {
  // An empty plane counts as success and leaves dst untouched; it also keeps the code below from
  // reading a first row that does not exist.
  if (width <= 0 || height <= 0) return true;
  const size_t row = (size_t)2 * width * channels;
  // One allocation holds all three rows. The nothrow form turns a lack of memory into a false
  // return before any output is written.
  std::unique_ptr<T[]> work(new (std::nothrow) T[3 * row]);
  if (!work) return false;
  T* prev = work.get();
  T* cur = prev + row;
  T* next = cur + row;
  // Row 0 is enlarged once and copied to prev, so the row above the top edge repeats the first
  // one.
  hline(src, cur, channels, width);
  std::memcpy(prev, cur, row * sizeof(T));
  // Output lags one row behind input: the pair for row r - 1 needs row r below it, so each pass
  // enlarges row r and then writes output rows 2 (r - 1) and 2 (r - 1) + 1.
  for (int r = 1; r < height; ++r) {
    hline(src + (size_t)r * width * channels, next, channels, width);
    T* rows[3] = {prev, cur, next};
    vline(rows, dst + (size_t)(2 * (r - 1)) * row, dst + (size_t)(2 * (r - 1) + 1) * row,
          channels, 2 * width);
    // The pointers rotate instead of the data; the oldest row becomes the buffer that the next
    // pass overwrites.
    T* old = prev;
    prev = cur;
    cur = next;
    next = old;
  }
  // After the loop next is stale, so it takes a copy of the last row as the repeated bottom edge.
  // With height 1 the loop is skipped and all three rows are equal, which gives two identical
  // output rows.
  std::memcpy(next, cur, row * sizeof(T));
  T* rows[3] = {prev, cur, next};
  vline(rows, dst + (size_t)(2 * (height - 1)) * row, dst + (size_t)(2 * height - 1) * row,
        channels, 2 * width);
  return true;
}

}  // namespace

// Takes width, height, channels, whereas the UpScale methods take channels first; all are ints, so
// a mix-up compiles silently.
bool CWaveletPyramid::UpSampleByteImage(unsigned char* src, unsigned char* dst, int width,
                                        int height, int channels) {
  Replicate(src, dst, width, height, channels, 0);
  return true;
}
bool CWaveletPyramid::UpSampleShortImage(short* src, short* dst, int width, int height,
                                         int channels, int shift) {
  Replicate(src, dst, width, height, channels, shift);
  return true;
}
bool CWaveletPyramid::UpSampleIntImage(int* src, int* dst, int width, int height, int channels,
                                       int shift) {
  Replicate(src, dst, width, height, channels, shift);
  return true;
}

void CWaveletPyramid::HUpScaleLine(unsigned char* src, unsigned char* dst, int channels,
                                   int width) {
  HLine2(src, dst, channels, width);
}
void CWaveletPyramid::HUpScaleLine(short* src, short* dst, int channels, int width) {
  HLine2(src, dst, channels, width);
}
void CWaveletPyramid::HUpScaleLine(int* src, int* dst, int channels, int width) {
  HLine2(src, dst, channels, width);
}
void CWaveletPyramid::VUpScaleLine(unsigned char** rows, unsigned char* out0, unsigned char* out1,
                                   int channels, int count) {
  VLine2(rows, out0, out1, channels, count);
}
void CWaveletPyramid::VUpScaleLine(short** rows, short* out0, short* out1, int channels,
                                   int count) {
  VLine2(rows, out0, out1, channels, count);
}
void CWaveletPyramid::VUpScaleLine(int** rows, int* out0, int* out1, int channels, int count) {
  VLine2(rows, out0, out1, channels, count);
}

void CWaveletPyramid::HUpScaleLine_4x(unsigned char* src, unsigned char* dst, int channels,
                                      int width) {
  // For each channel k of pixel i the two left-phase values sit at 2k, 2k + 1
  // of the first 2C outputs, the right-phase ones in the next 2C.
  for (int i = 0; i < width; ++i) {
    // Clamping the neighbour index repeats the border pixel, so a one-pixel row is simply
    // replicated.
    const unsigned char* p = src + (size_t)std::max(i - 1, 0) * channels;
    const unsigned char* c = src + (size_t)i * channels;
    const unsigned char* n = src + (size_t)std::min(i + 1, width - 1) * channels;
    unsigned char* o = dst + (size_t)4 * i * channels;
    for (int k = 0; k < channels; ++k) {
      // The four outputs sit at -3/8, -1/8, 1/8 and 3/8 of a pixel from the centre, hence the
      // weights 3:5, 1:7, 7:1 and 5:3. For p, c, n = 0, 80, 160 they are 50, 70, 90, 110. Weights
      // add up to 8, so the result stays within a byte.
      o[2 * k] = (unsigned char)((3 * p[k] + 5 * c[k]) >> 3);
      o[2 * k + 1] = (unsigned char)((p[k] + 7 * c[k]) >> 3);
      o[2 * channels + 2 * k] = (unsigned char)((7 * c[k] + n[k]) >> 3);
      o[2 * channels + 2 * k + 1] = (unsigned char)((5 * c[k] + 3 * n[k]) >> 3);
    }
  }
}

void CWaveletPyramid::VUpScaleLine_4x(unsigned char** rows, unsigned char* out0,
                                      unsigned char* out1, unsigned char* out2,
                                      unsigned char* out3, int channels, int count) {
  // Same weights as the horizontal 4x step, applied down the columns; count is again in pixels of
  // the enlarged row.
  const size_t n = (size_t)channels * count;
  const unsigned char* p = rows[0];
  const unsigned char* c = rows[1];
  const unsigned char* x = rows[2];
  for (size_t i = 0; i < n; ++i) {
    out0[i] = (unsigned char)((3 * p[i] + 5 * c[i]) >> 3);
    out1[i] = (unsigned char)((p[i] + 7 * c[i]) >> 3);
    out2[i] = (unsigned char)((7 * c[i] + x[i]) >> 3);
    out3[i] = (unsigned char)((5 * c[i] + 3 * x[i]) >> 3);
  }
}

bool CWaveletPyramid::UpScaleByteImage(unsigned char* src, unsigned char* dst, int channels,
                                       int width, int height) {
  // The lambdas forward to the line methods of this class. The const_cast is needed because those
  // take a non-const source, which they only read.
  return RingUpScale2(
      src, dst, channels, width, height,
      [this](const unsigned char* s, unsigned char* d, int c, int w) {
        HUpScaleLine(const_cast<unsigned char*>(s), d, c, w);
      },
      [this](unsigned char** r, unsigned char* o0, unsigned char* o1, int c, int n) {
        VUpScaleLine(r, o0, o1, c, n);
      });
}

bool CWaveletPyramid::UpScaleIntImage(int* src, int* dst, int channels, int width, int height) {
  return RingUpScale2(
      src, dst, channels, width, height,
      [this](const int* s, int* d, int c, int w) { HUpScaleLine(const_cast<int*>(s), d, c, w); },
      [this](int** r, int* o0, int* o1, int c, int n) { VUpScaleLine(r, o0, o1, c, n); });
}

// Same result as the ring driver, but it stores every horizontally enlarged row instead of three,
// so that rows can be handled in parallel. The price is a temporary of 2 * width * channels *
// height shorts.
bool CWaveletPyramid::UpScaleShortImage(short* src, short* dst, int channels, int width,
                                        int height) {
  if (width <= 0 || height <= 0) return true;
  const size_t row = (size_t)2 * width * channels;
  std::unique_ptr<short[]> tmp(new (std::nothrow) short[row * height]);
  if (!tmp) return false;
  short* t = tmp.get();
  fuse::ParallelBlocks(height, fuse::DefaultTeam(), [&](int r0, int r1, int) {
    for (int r = r0; r < r1; ++r)
      HLine2(src + (size_t)r * width * channels, t + (size_t)r * row, channels, width);
  });
  // A separate pass, because row r needs rows r - 1 and r + 1, which another block may have
  // produced; all horizontal rows must be finished first.
  fuse::ParallelBlocks(height, fuse::DefaultTeam(), [&](int r0, int r1, int) {
    for (int r = r0; r < r1; ++r) {
      // Clamped row indices stand in for the edge copies of the ring driver. The rows of t are
      // only read here, so blocks can share them.
      short* rows[3] = {t + (size_t)std::max(r - 1, 0) * row, t + (size_t)r * row,
                        t + (size_t)std::min(r + 1, height - 1) * row};
      VLine2(rows, dst + (size_t)(2 * r) * row, dst + (size_t)(2 * r + 1) * row, channels,
             2 * width);
    }
  });
  return true;
}

// The ring scheme of RingUpScale2 with four output rows for each input row.
bool CWaveletPyramid::UpScaleByteImage_4x(unsigned char* src, unsigned char* dst, int channels,
                                          int width, int height) {
  if (width <= 0 || height <= 0) return true;
  const size_t row = (size_t)4 * width * channels;
  std::unique_ptr<unsigned char[]> work(new (std::nothrow) unsigned char[3 * row]);
  if (!work) return false;
  unsigned char* prev = work.get();
  unsigned char* cur = prev + row;
  unsigned char* next = cur + row;
  HUpScaleLine_4x(src, cur, channels, width);
  std::memcpy(prev, cur, row);
  // Captures the row pointers by reference, so each call sees them as last rotated; cur must hold
  // source row r at that moment.
  auto emit = [&](int r) {
    unsigned char* rows[3] = {prev, cur, next};
    unsigned char* o = dst + (size_t)(4 * r) * row;
    VUpScaleLine_4x(rows, o, o + row, o + 2 * row, o + 3 * row, channels, 4 * width);
  };
  for (int r = 1; r < height; ++r) {
    HUpScaleLine_4x(src + (size_t)r * width * channels, next, channels, width);
    // Has to run before the rotation, while cur is still row r - 1 and next is row r.
    emit(r - 1);
    unsigned char* old = prev;
    prev = cur;
    cur = next;
    next = old;
  }
  std::memcpy(next, cur, row);
  emit(height - 1);
  return true;
}
