// Plain image forms of CSmoothFilter5x5: one thread, one ring of five
// horizontally filtered rows, carries running through the image in raster
// order.
#include <cstdlib>
#include <new>

#include "imaging/smoothing/smooth_filter5x5.h"

namespace {

inline int Clamp(int i, int n) { return i < 0 ? 0 : (i >= n ? n - 1 : i); }

// Ring of five slots interleaved per pixel (pixel stride 5 x channels); the
// slot of source row j is j mod 5. Output row y reads the slots of rows
// y - 2 .. y + 2 clamped into the image, so the edge rows repeat. Row y + 2
// enters the ring before row y is written, and no row is read after its
// output row is written: source and destination may be one buffer.
template <typename S, typename H, typename D, typename HLine, typename VLine>
bool RingImage(const S* src, D* dst, int width, int height, int channels, int* carry,
               HLine hline, VLine vline) {
  const long rowLen = (long)width * channels;
  const int step = 5 * channels;
  H* ring = new (std::nothrow) H[(size_t)rowLen * 5];
  if (ring == nullptr) return false;
  auto slot = [&](int row) { return ring + (Clamp(row, height) % 5) * channels; };
  hline(const_cast<S*>(src), slot(0), width, step, channels);
  hline(const_cast<S*>(src + rowLen), slot(1), width, step, channels);
  for (int y = 0; y < height; ++y) {
    if (y + 2 < height) hline(const_cast<S*>(src + (y + 2) * rowLen), slot(y + 2), width, step, channels);
    H* rows[5] = {slot(y - 2), slot(y - 1), slot(y), slot(y + 1), slot(y + 2)};
    vline(rows, dst + y * rowLen, carry, width, step, channels);
  }
  delete[] ring;
  return true;
}

}  // namespace

#if !defined(EXPOFUSE_BUILD)
bool CSmoothFilter5x5::SmoothYUVImage(CBGRImage* src, CBGRImage* dst, bool bErrorDiffusion) {
  const int w = src->m_nWidth, h = src->m_nHeight;
  if (w < 4 || h < 4) return false;
  if ((dst->m_nWidth != w || dst->m_nHeight != h) && !dst->Create(w, h)) return false;
  int carry[3] = {0, 0, 0};
  return RingImage<unsigned char, unsigned short, unsigned char>(
      src->m_pData, dst->m_pData, w, h, 3, carry,
      [this](unsigned char* s, unsigned short* d, int wd, int st, int ch) {
        HSmoothFilterLine(s, d, wd, st, ch);
      },
      [this, bErrorDiffusion](unsigned short** r, unsigned char* d, int* cy, int wd, int st,
                              int ch) { VSmoothFilterLine(r, d, cy, wd, st, ch, bErrorDiffusion); });
}

#endif

bool CSmoothFilter5x5::SmoothMultiChannelImage(CMultiChannelImage* src, CMultiChannelImage* dst,
                                               bool bErrorDiffusion) {
  const int w = src->m_nWidth, h = src->m_nHeight, c = src->m_nChannels;
  if (w < 4 || h < 4 || c < 1) return false;
  if ((dst->m_nWidth != w || dst->m_nHeight != h || dst->m_nChannels != c) &&
      !dst->SetSize(w, h, c))
    return false;
  int* carry = new (std::nothrow) int[c]();
  if (carry == nullptr) return false;
  const bool ok = RingImage<short, int, short>(
      src->m_pData, dst->m_pData, w, h, c, carry,
      [this](short* s, int* d, int wd, int st, int ch) { HSmoothFilterLine(s, d, wd, st, ch); },
      [this, bErrorDiffusion](int** r, short* d, int* cy, int wd, int st, int ch) {
        VSmoothFilterLine(r, d, cy, wd, st, ch, bErrorDiffusion);
      });
  delete[] carry;
  return ok;
}
