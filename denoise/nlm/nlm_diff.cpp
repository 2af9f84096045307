// Patch differences of the search window and their 3x3 patch means.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>

#include "denoise/nlm/nlm_filter.h"
#include "denoise/nlm/nlm_internal.h"

using nlm::Mirror;

// Squares the difference between each pixel and its neighbours in a search window, then averages
// every offset's differences over 3x3 pixels to get patch distances. The whole-image
// ComputeDiffImage forms size and zero the array, fill it with raw squares through DiffLine, and
// only then hand it to HVAvgDiffImage, which smooths it in place with HSum3Line and VSum3Line. The
// row forms stop at the raw squares and leave the summing to their caller. DiffLine is virtual, so
// a derived object's override does the filling. The code here reads and writes no members of the
// filter; all state lives in the arguments.
void CNLMDNSFilter7x7::DiffLine(unsigned char* centre, unsigned char* neighbour,
                                unsigned short* out, int dx, int stride, int width,
                                int outStride) {
  for (int x = 0; x < width; ++x) {
    int d = (int)neighbour[Mirror(x + dx, width) * stride] - (int)centre[x * stride];
    // The largest difference is 255, whose square 65025 fits 16 bits, so this form needs no shift
    // or saturation.
    out[x * outStride] = (unsigned short)(d * d);
  }
}

// The squares and their sum are taken in 64 bits, so any pair of 16-bit
// samples is served; the values equal the 32-bit rule wherever that fits.
void CNLMDNSFilter7x7::DiffLine(short* centre, short* neighbour, unsigned short* out, int dx,
                                int channels, int stride, int width, int outStride, int shift) {
  if (channels == 1) {
    // One sample per pixel: no mean to take, and the columns whose neighbour
    // needs no mirror index the row directly.
    const int sh = shift & 31;
    auto put = [&](int x, int64_t d) {
      const int64_t s = (d * d) >> sh;
      out[(size_t)x * outStride] = (unsigned short)(s > 65535 ? 65535 : s);
    };
    // Columns lo to hi - 1 have their neighbour inside the row. With width 10, dx = -3 gives lo =
    // 3 and hi = 10, so columns 0 to 2 are mirrored; dx = 2 gives lo = 0 and hi = 8, so columns 8
    // and 9 are. The clamps keep the three loops from overlapping when the row is shorter than the
    // offset.
    const int lo = std::min(width, std::max(0, -dx)), hi = std::max(lo, width - std::max(0, dx));
    for (int x = 0; x < lo; ++x)
      put(x, (int64_t)neighbour[Mirror(x + dx, width) * stride] - centre[x * stride]);
    for (int x = lo; x < hi; ++x)
      put(x, (int64_t)neighbour[(ptrdiff_t)(x + dx) * stride] - centre[(ptrdiff_t)x * stride]);
    for (int x = hi; x < width; ++x)
      put(x, (int64_t)neighbour[Mirror(x + dx, width) * stride] - centre[x * stride]);
    return;
  }
  for (int x = 0; x < width; ++x) {
    // Without this case a channel count of zero would reach the division below.
    if (channels < 1) {
      out[x * outStride] = 0;
      continue;
    }
    const short* n = neighbour + Mirror(x + dx, width) * stride;
    const short* c = centre + x * stride;
    int64_t s = 0;
    for (int i = 0; i < channels; ++i) {
      int64_t d = (int64_t)n[i] - c[i];
      // Each square is shifted before it is added, so low bits are dropped per channel: with shift
      // 2, differences 1, 1 and 2 give 0 + 0 + 1, and the mean over three channels is 0. The mask
      // keeps the shift count within 0 to 31.
      s += (d * d) >> (shift & 31);
    }
    s /= channels;
    out[x * outStride] = (unsigned short)(s > 65535 ? 65535 : s);
  }
}

void CNLMDNSFilter7x7::DiffH3Line(short* centre, short* neighbour, unsigned short* out, int dx,
                                  int channels, int stride, int width, int outStride, int shift) {
  for (int x = 0; x < width; ++x) {
    const short* n = neighbour + Mirror(x + dx, width) * stride;
    const short* c = centre + x * stride;
    // The result is the smallest channel square, not the mean. Starting at 65535 also caps it to
    // 16 bits, and is what a pixel gets when channels is zero.
    int64_t best = 65535;
    for (int i = 0; i < channels; ++i) {
      int64_t d = (int64_t)n[i] - c[i];
      best = std::min(best, (d * d) >> (shift & 31));
    }
    out[x * outStride] = (unsigned short)best;
  }
}

// Rows narrower than the window's reach (4 for 7x7, 3 for 5x5) cannot be
// mirrored; the search-window lines leave their output untouched then.
void CNLMDNSFilter7x7::ComputeDiffLine(short** rows, unsigned short* out, int channels,
                                       int stride, int width, int shift) {
  if (width < 4) return;
  // The rows pointer must sit in the middle of its array, since rows[-3] to rows[3] are read. Each
  // call fills one offset for the whole row, and the output step of 49 interleaves the calls into
  // one record per pixel.
  for (int dy = -3; dy <= 3; ++dy)
    for (int dx = -3; dx <= 3; ++dx)
      DiffLine(rows[0], rows[dy], out + 7 * (dy + 3) + (dx + 3), dx, channels, stride, width, 49,
               shift);
}

void CNLMDNSFilter7x7::ComputeDiffLine_5x5(short** rows, unsigned short* out, int channels,
                                           int stride, int width, int shift) {
  if (width < 3) return;
  // Same scheme with rows[-2] to rows[2] and 25 values per pixel; the pixel's difference against
  // itself lands at index 12.
  for (int dy = -2; dy <= 2; ++dy)
    for (int dx = -2; dx <= 2; ++dx)
      DiffLine(rows[0], rows[dy], out + 5 * (dy + 2) + (dx + 2), dx, channels, stride, width, 25,
               shift);
}

void CNLMDNSFilter7x7::ComputeH3DiffLine(short** rows, unsigned short* out, int channels,
                                         int stride, int width, int shift) {
  // Yields channel means like the plain row form, not the channel minimum of DiffH3Line.
  ComputeDiffLine(rows, out, channels, stride, width, shift);
}

void CNLMDNSFilter7x7::Max2DiffLine(unsigned short* dst, unsigned short* src, int count,
                                    int width, int factor) {
  int64_t total = (int64_t)count * width;
  for (int64_t i = 0; i < total; ++i) {
    // The factor is in sixteenths, rounded to nearest: 24 with a source of 101 gives (2424 + 8) >>
    // 4 = 152. A factor of 16 keeps the source value, and a zero or negative product never
    // replaces what dst holds.
    int64_t v = ((int64_t)factor * src[i] + 8) >> 4;
    if (v > 65535)
      dst[i] = 65535;
    else if (v > dst[i])
      dst[i] = (unsigned short)v;
  }
}

void CNLMDNSFilter7x7::HSum3Line(unsigned short* in, unsigned int* out, int count, int width) {
  for (int x = 0; x < width; ++x) {
    // Clamping repeats the edge pixel, so column 0 gets 2 * in[0] + in[1] for each offset. Three
    // 16-bit values can reach 196605, hence the 32-bit output.
    const unsigned short* l = in + std::max(x - 1, 0) * count;
    const unsigned short* c = in + x * count;
    const unsigned short* r = in + std::min(x + 1, width - 1) * count;
    unsigned int* o = out + x * count;
    for (int k = 0; k < count; ++k) o[k] = (unsigned)l[k] + c[k] + r[k];
  }
}

void CNLMDNSFilter7x7::HSum3Line1(unsigned short* in, unsigned int* out, int count, int width) {
  for (int x = 0; x < width; ++x) {
    const unsigned short* l = in + std::max(x - 1, 0) * count;
    const unsigned short* c = in + x * count;
    const unsigned short* r = in + std::min(x + 1, width - 1) * count;
    // Pixels are written 3 * count apart and the gap between them is left untouched. VSum3Line1
    // reads with the same spacing, so the two must be used together.
    unsigned int* o = out + x * 3 * count;
    for (int k = 0; k < count; ++k) o[k] = (unsigned)l[k] + c[k] + r[k];
  }
}

void CNLMDNSFilter7x7::VSum3Line(unsigned int** lines, unsigned short* out, int count,
                                 int width) {
  int total = count * width;
  for (int i = 0; i < total; ++i)
    out[i] = (unsigned short)(((uint64_t)lines[0][i] + lines[1][i] + lines[2][i]) / 9);
}

void CNLMDNSFilter7x7::VSum3Line1(unsigned int** lines, unsigned short* out, int count,
                                  int width) {
  for (int x = 0; x < width; ++x) {
    const int base = x * 3 * count;
    for (int k = 0; k < count; ++k)
      out[x * count + k] = (unsigned short)(((uint64_t)lines[0][base + k] +
                                             lines[1][base + k] + lines[2][base + k]) /
                                            9);
  }
}

namespace {

// Sizes a distance array to width x height x channels and zeroes it; on a
// failed allocation the array is left empty.
bool SizeDiffArray(CImageDataArray<unsigned short>* diff, int width, int height, int channels) {
  if (!diff->SetSize(width, height, channels)) {
    // Zeroed dimensions make later size checks, such as the one in HVAvgDiffImage, reject the
    // array.
    diff->m_nWidth = diff->m_nHeight = diff->m_nChannels = 0;
    return false;
  }
  std::memset(diff->m_pData, 0, (size_t)width * height * channels * sizeof(unsigned short));
  return true;
}

}  // namespace

// 49 u16 distances per pixel: 98 bytes of the pool per pixel, plus three
// 32-bit sum lines of the width for the patch means.
bool CNLMDNSFilter7x7::ComputeDiffImage(CYUV420Image* image,
                                        CImageDataArray<unsigned short>* diff) {
  const int w = image->m_nWidth, h = image->m_nHeight;
  if (w < 4 || h < 2 || image->m_pY == nullptr) return false;
  if (!SizeDiffArray(diff, w, h, 49)) return false;
  for (int y = 0; y < h; ++y) {
    unsigned char* row = image->m_pY + (size_t)y * w;
    unsigned short* out = diff->m_pData + (size_t)y * w * 49;
    for (int dy = -3; dy <= 3; ++dy) {
      unsigned char* nrow = image->m_pY + (size_t)Mirror(y + dy, h) * w;
      for (int dx = -3; dx <= 3; ++dx)
        DiffLine(row, nrow, out + 7 * (dy + 3) + (dx + 3), dx, 1, w, 49);
    }
  }
  // If the smoothing cannot get its line buffer this returns false with diff still holding the
  // unsmoothed squares, so the contents must not be used after a failure.
  return HVAvgDiffImage(diff);
}

bool CNLMDNSFilter7x7::ComputeDiffImage(CGrayImage* image, CImageDataArray<unsigned short>* diff) {
  const int w = image->m_nWidth, h = image->m_nHeight, c = image->m_nChannels;
  if (w < 4 || h < 2 || c < 1 || image->m_pData == nullptr) return false;
  if (!SizeDiffArray(diff, w, h, 49)) return false;
  for (int y = 0; y < h; ++y) {
    unsigned char* row = image->m_pData + (size_t)y * w * c;
    unsigned short* out = diff->m_pData + (size_t)y * w * 49;
    for (int dy = -3; dy <= 3; ++dy) {
      unsigned char* nrow = image->m_pData + (size_t)Mirror(y + dy, h) * w * c;
      // The channel count serves as the pixel step, so just the first sample of each pixel is
      // compared.
      for (int dx = -3; dx <= 3; ++dx)
        DiffLine(row, nrow, out + 7 * (dy + 3) + (dx + 3), dx, c, w, 49);
    }
  }
  return HVAvgDiffImage(diff);
}

bool CNLMDNSFilter7x7::ComputeDiffImage(CMultiChannelImage* image,
                                        CImageDataArray<unsigned short>* diff, int shift,
                                        int channels) {
  const int w = image->m_nWidth, h = image->m_nHeight, c = image->m_nChannels;
  if (w < 4 || h < 2 || c < 1 || image->m_pData == nullptr) return false;
  // A request below 1 still compares one channel, and one above the image's count is cut to it.
  // The pixel step stays c, so three channels with a request of 1 compare the first sample of each
  // triple.
  const int used = std::min(c, std::max(channels, 1));
  if (!SizeDiffArray(diff, w, h, 49)) return false;
  for (int y = 0; y < h; ++y) {
    short* row = image->m_pData + (size_t)y * w * c;
    unsigned short* out = diff->m_pData + (size_t)y * w * 49;
    for (int dy = -3; dy <= 3; ++dy) {
      short* nrow = image->m_pData + (size_t)Mirror(y + dy, h) * w * c;
      for (int dx = -3; dx <= 3; ++dx)
        DiffLine(row, nrow, out + 7 * (dy + 3) + (dx + 3), dx, used, c, w, 49, shift);
    }
  }
  return HVAvgDiffImage(diff);
}

bool CNLMDNSFilter7x7::HVAvgDiffImage(CImageDataArray<unsigned short>* diff) {
  const int w = diff->m_nWidth, h = diff->m_nHeight, k = diff->m_nChannels;
  // Two rows are the minimum because row 1 is summed before the loop starts.
  if (w < 1 || h < 2 || k < 1 || diff->m_pData == nullptr) return false;
  const size_t line = (size_t)w * k;
  unsigned int* buf = new (std::nothrow) unsigned int[3 * line];
  if (buf == nullptr) return false;
  unsigned int* a = buf;
  unsigned int* b = buf + line;
  unsigned int* c = buf + 2 * line;
  unsigned short* d = diff->m_pData;
  // Rows 0 and 1 must both be summed before row 0 is overwritten. The sum of row 0 is then passed
  // twice to VSum3Line, which repeats the top edge.
  HSum3Line(d, b, k, w);
  HSum3Line(d + line, c, k, w);
  unsigned int* rows[3] = {b, b, c};
  VSum3Line(rows, d, k, w);
  // a holds no row yet; the ring is (above, at, below) = (b, c, a).
  unsigned int* above = b;
  unsigned int* at = c;
  unsigned int* below = a;
  for (int y = 1; y <= h - 2; ++y) {
    // Row y + 1 is still raw here, and the sums of rows y - 1 and y were taken before those rows
    // were replaced. Writing row y before this sum or running ahead would mix smoothed values into
    // later means.
    HSum3Line(d + (size_t)(y + 1) * line, below, k, w);
    unsigned int* r3[3] = {above, at, below};
    VSum3Line(r3, d + (size_t)y * line, k, w);
    // The three buffers rotate without copying, and the oldest sum becomes the next one to fill.
    // For four rows the ring is (b, c, a) at y = 1 and (c, a, b) at y = 2.
    unsigned int* t = above;
    above = at;
    at = below;
    below = t;
  }
  // After the loop, at holds the sum of the last row, which counts twice to repeat the bottom
  // edge. With two rows the loop never runs and these are still b and c.
  unsigned int* last[3] = {above, at, at};
  VSum3Line(last, d + (size_t)(h - 1) * line, k, w);
  delete[] buf;
  return true;
}

bool CNLMDNSFilter7x7::Max2DiffImage(CImageDataArray<unsigned short>* dst,
                                     CImageDataArray<unsigned short>* src, int factor) {
  if (dst->m_nChannels != src->m_nChannels || src->m_nWidth < dst->m_nWidth ||
      src->m_nHeight < 1 || dst->m_pData == nullptr || src->m_pData == nullptr)
    return false;
  const int k = dst->m_nChannels, w = dst->m_nWidth;
  for (int y = 0; y < dst->m_nHeight; ++y) {
    // A shorter source reuses its last row: with 10 source rows, destination rows 10 and 11 both
    // read row 9. A wider source is allowed too, since its own width sets the row step and the
    // extra columns are skipped.
    int sy = std::min(y, src->m_nHeight - 1);
    Max2DiffLine(dst->m_pData + (size_t)y * w * k, src->m_pData + (size_t)sy * src->m_nWidth * k,
                 k, w, factor);
  }
  return true;
}
