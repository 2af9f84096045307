#include "imaging/filters/cfa_process.h"

#include <algorithm>
#include <new>
#include <vector>

#include "imaging/images/cfa_image.h"
#include "imaging/images/images.h"
#include "imaging/images/multi_channel_image.h"

namespace {

// White level of a bit depth; false for depths whose shift is undefined.
bool WhiteLevelOf(int bits, int* level) {
  if (bits < 0 || bits > 30) return false;
  *level = (1 << bits) - 1;
  return true;
}

// Whether the sliding window of n entries centred on entry d stays inside
// itself and the frame of h rows for every row. n = 1 is a window of the
// current row only.
bool WindowFits(int n, int d, int h) {
  if (h <= 0) return true;  // no row, no window
  if (n == 1) return d == 0;
  return n >= 3 && d >= 0 && d <= n - 2 && h >= n - d;
}

// Row pointers of the first window: entries d .. n-1 take rows 0 .. n-1-d,
// entries above the top mirror the entry two below them.
void FillWindow(unsigned short** win, int n, int d, unsigned short* base, long long stride) {
  for (int i = d; i < n; ++i) win[i] = base + (long long)(i - d) * stride;
  for (int k = d - 1; k >= 0; --k) win[k] = win[k + 2];
}

// Slides the window after output row y of an h-row frame: the next row
// enters at the bottom, or below the bottom the entry two above it repeats.
void AdvanceWindow(unsigned short** win, int n, int d, int y, int h, unsigned short* base,
                   long long stride) {
  for (int i = 0; i + 1 < n; ++i) win[i] = win[i + 1];
  if (y + n - d < h) {
    win[n - 1] = base + (long long)(y + n - d) * stride;
  } else {
    win[n - 1] = win[n - 3];
  }
}

// The row pointers of a sliding window of n entries centred on entry d.
class RowWindow {
 public:
  RowWindow(int n, int d) : n_(n), d_(d), win_(new (std::nothrow) unsigned short*[n]) {}
  ~RowWindow() { delete[] win_; }
  RowWindow(const RowWindow&) = delete;
  RowWindow& operator=(const RowWindow&) = delete;

  // False when the pointers could not be allocated.
  bool ok() const { return win_ != nullptr; }

  // Calls line(centre, y) for each row y of the h-row frame at base, centre
  // pointing at the window entry of row y.
  template <class Line>
  void Slide(int h, unsigned short* base, long long stride, Line line) {
    if (h <= 0) return;
    FillWindow(win_, n_, d_, base, stride);
    for (int y = 0; y < h; ++y) {
      line(win_ + d_, y);
      if (y + 1 < h) AdvanceWindow(win_, n_, d_, y, h, base, stride);
    }
  }

 private:
  int n_;
  int d_;
  unsigned short** win_;
};

// The rows of one frame of h rows of width w at src: each through line1D(y)
// for a window of fewer than two entries, else through line2D(centre, y)
// with the window of n entries centred on entry d. False when that window
// does not fit the frame or cannot be allocated.
template <class Line1D, class Line2D>
bool RunRows(int n, int d, int h, int w, unsigned short* src, Line1D line1D, Line2D line2D) {
  if (n < 2) {
    for (int y = 0; y < h; ++y) line1D(y);
    return true;
  }
  if (!WindowFits(n, d, h)) return false;
  if (h > 0) {
    RowWindow win(n, d);
    if (!win.ok()) return false;
    win.Slide(h, src, w, line2D);
  }
  return true;
}

// The start of both demosaic drivers: out sized to the input's width x rows
// x 4, the input's size and white level recorded on the filter, then the
// filter's StartFrame. False, before the frame starts, when out cannot be
// sized.
template <class Filter>
bool StartDemosaic(Filter* filter, CCFAImage* in, CMultiChannelImage* out, int rows,
                   tagProcessControl* control) {
  if (!out->SetSize(in->m_nWidth, rows, 4)) return false;
  filter->m_nWidth = in->m_nWidth;
  filter->m_nHeight = in->m_nHeight;
  filter->m_nWhiteLevel = in->m_nWhiteLevel;
  filter->StartFrame(control);
  return true;
}

// Row numbers of the scaled window centred on input row r (0 <= r <= h).
// Entries keep their previous row where the rules write nothing; -1 marks an
// entry that never held a row. False when a rule would read outside the
// window or from an entry that holds no row.
bool ScaledWindow(int* idx, int n, int d, int h, int r) {
  int lo = std::max(-r, -d);
  int hi = std::min(h - r, n - d);
  for (int k = lo; k < hi; ++k) idx[d + k] = r + k;
  if (r < d) {
    for (int k = -r - 1; k >= -d; --k) {
      int src = d + k + 2;
      if (src >= n || idx[src] < 0) return false;
      idx[d + k] = idx[src];
    }
  }
  if (r + n - d > h && h - r < n - d) {
    for (int k = h - r; k <= n - d - 1; ++k) {
      int src = d + k - 2;
      if (d + k < 0 || src < 0 || idx[src] < 0) return false;
      idx[d + k] = idx[src];
    }
  }
  for (int i = 0; i < n; ++i) {
    if (idx[i] < 0 || idx[i] >= h) return false;
  }
  return true;
}

}  // namespace

// ---------------------------------------------------------------------------
// CCFAProcessFilter

CCFAProcessFilter::CCFAProcessFilter() : m_nWhiteLevel(0), m_nWindowSize(0), m_nWindowCenter(0) {}

void CCFAProcessFilter::ProcessLine2D(unsigned short**, unsigned short*, int, int) {}
void CCFAProcessFilter::ProcessLine1D(unsigned short*, int, int) {}
void CCFAProcessFilter::ProcessLine1D(unsigned short*, unsigned short*, int, int) {}
void CCFAProcessFilter::StartFrame(tagProcessControl*) {}
bool CCFAProcessFilter::EndFrame() { return true; }

bool CCFAProcessFilter::ProcessImage(CCFAImage* image, tagProcessControl* control) {
  if (!WhiteLevelOf(image->m_nBitDepth, &m_nWhiteLevel)) return false;
  StartFrame(control);
  const int w = image->m_nWidth;
  const int h = image->m_nHeight;
  unsigned short* base = image->m_pData;
  // The window is read after StartFrame, which may choose it. A window the
  // frame cannot fill still lets the subclass close the frame, but the
  // failure is reported.
  const bool ran = RunRows(
      m_nWindowSize, m_nWindowCenter, h, w, base,
      [&](int y) { ProcessLine1D(base + (long long)y * w, w, y); },
      [&](unsigned short** lines, int y) { ProcessLine2D(lines, base + (long long)y * w, w, y); });
  const bool ended = EndFrame();
  return ran && ended;
}

bool CCFAProcessFilter::ProcessImage(CCFAImage* in, CCFAImage* out, tagProcessControl* control) {
  const int bits = in->m_nBitDepth;
  if (!WhiteLevelOf(bits, &m_nWhiteLevel)) return false;
  const int w = in->m_nWidth;
  const int h = in->m_nHeight;
  out->m_nBitDepth = bits;
  out->m_nWhiteLevel = (1 << bits) - 1;
  out->m_nBlackLevel = (1 << bits) >> 6;
  if (!out->SetSize(w, h, 1)) return false;
  StartFrame(control);
  unsigned short* src = in->m_pData;
  unsigned short* dst = out->m_pData;
  const bool ran = RunRows(
      m_nWindowSize, m_nWindowCenter, h, w, src,
      [&](int y) { ProcessLine1D(src + (long long)y * w, dst + (long long)y * w, w, y); },
      [&](unsigned short** lines, int y) { ProcessLine2D(lines, dst + (long long)y * w, w, y); });
  EndFrame();  // its result is not this form's
  return ran;
}

// ---------------------------------------------------------------------------
// CInterpolateFilter

CInterpolateFilter::CInterpolateFilter()
    : m_nWhiteLevel(0), m_nWindowSize(0), m_nWindowCenter(0), m_nWidth(0), m_nHeight(0) {}

void CInterpolateFilter::ProcessLine(unsigned short**, short*, int, int) {}
void CInterpolateFilter::StartFrame(tagProcessControl*) {}
void CInterpolateFilter::EndFrame() {}

bool CInterpolateFilter::ProcessImage(CCFAImage* in, CMultiChannelImage* out,
                                      tagProcessControl* control) {
  const int w = in->m_nWidth;
  const int h = in->m_nHeight;
  const int n = m_nWindowSize;
  const int d = m_nWindowCenter;
  if (n < 1 || !WindowFits(n, d, h)) return false;
  RowWindow win(n, d);
  if (!win.ok()) return false;
  if (!StartDemosaic(this, in, out, h, control)) return false;
  win.Slide(h, in->m_pData, w, [&](unsigned short** lines, int y) {
    ProcessLine(lines, out->m_pData + (long long)y * w * 4, w, y);
  });
  EndFrame();
  return true;
}

// ---------------------------------------------------------------------------
// CScaledInterpolateFilter

CScaledInterpolateFilter::CScaledInterpolateFilter()
    : m_nVerticalStep(0), m_nReserved(0), m_nWhiteLevel(0), m_nWindowSize(0),
      m_nWindowCenter(0), m_nWidth(0), m_nHeight(0) {}

void CScaledInterpolateFilter::ProcessLine(unsigned short**, short*, int, int) {}
void CScaledInterpolateFilter::ProcessLine1D(unsigned short*, short*, int, int) {}
void CScaledInterpolateFilter::ProcessScaledLine(unsigned short**, short*, int, int, int) {}
void CScaledInterpolateFilter::StartFrame(tagProcessControl*) {}
void CScaledInterpolateFilter::EndFrame() {}

bool CScaledInterpolateFilter::ProcessImage(CCFAImage* in, CMultiChannelImage* out,
                                            tagProcessControl* control) {
  const int w = in->m_nWidth;
  const int h = in->m_nHeight;
  const int n = m_nWindowSize;
  const int d = m_nWindowCenter;
  const long long s = m_nVerticalStep;
  const long long outRows = s == 0 ? 0 : ((long long)h * 128) / s;
  if (outRows < 0 || outRows > 0x7fffffffLL) return false;
  const int h2 = (int)outRows;
  if (h2 > 0 && (n < 1 || d < 0 || d >= n)) return false;
  // Input row on which output row y is centred.
  auto centre = [s](int y) { return (int)(((long long)y * s + 64) / 128); };

  std::vector<int> idx;
  if (h2 > 0) {
    // Check every window of the frame before any frame operation runs.
    try {
      idx.assign((size_t)n, -1);
    } catch (const std::bad_alloc&) {
      return false;
    }
    for (int y = 0; y < h2; ++y) {
      const int r = centre(y);
      if (r < 0 || r > h || !ScaledWindow(idx.data(), n, d, h, r)) return false;
    }
    std::fill(idx.begin(), idx.end(), -1);
  }
  unsigned short** win = new (std::nothrow) unsigned short*[n > 0 ? n : 1];
  if (win == nullptr) return false;
  if (!StartDemosaic(this, in, out, h2, control)) {
    delete[] win;
    return false;
  }
  unsigned short* src = in->m_pData;
  for (int y = 0; y < h2; ++y) {
    const int r = centre(y);
    ScaledWindow(idx.data(), n, d, h, r);
    for (int i = 0; i < n; ++i) win[i] = src + (long long)idx[i] * w;
    ProcessScaledLine(win + d, out->m_pData + (long long)y * w * 4, w, r, y);
  }
  EndFrame();
  delete[] win;
  return true;
}

// ---------------------------------------------------------------------------
// CPostProcessFilter

void CPostProcessFilter::ProcessLine(short*, short*, int) {}
void CPostProcessFilter::ProcessLine(short*, int) {}
void CPostProcessFilter::StartFrame(tagProcessControl*) {}
bool CPostProcessFilter::EndFrame(tagProcessControl*) { return true; }

bool CPostProcessFilter::ProcessImage(CMultiChannelImage* image, tagProcessControl* control) {
  StartFrame(control);
  const long long stride = (long long)image->m_nWidth * image->m_nChannels;
  for (int y = 0; y < image->m_nHeight; ++y) {
    ProcessLine(image->m_pData + y * stride, image->m_nWidth);
  }
  return EndFrame(control);
}

bool CPostProcessFilter::ProcessImage(CMultiChannelImage* in, CMultiChannelImage* out,
                                      tagProcessControl* control) {
  if (!out->SetSize(in->m_nWidth, in->m_nHeight, in->m_nChannels)) return false;
  StartFrame(control);
  const long long stride = (long long)in->m_nWidth * in->m_nChannels;
  for (int y = 0; y < in->m_nHeight; ++y) {
    ProcessLine(in->m_pData + y * stride, out->m_pData + y * stride, in->m_nWidth);
  }
  EndFrame(control);
  return true;
}

// ---------------------------------------------------------------------------
// CRenderFilter

void CRenderFilter::ProcessLine(short*, unsigned char*, int) {}
void CRenderFilter::StartFrame(tagProcessControl*) {}
bool CRenderFilter::EndFrame() { return true; }

bool CRenderFilter::ProcessImage(CMultiChannelImage* in, CBGRImage* out,
                                 tagProcessControl* control) {
  const int w = in->m_nWidth;
  const int h = in->m_nHeight;
  // Rows are written in place into out: it must already cover the input.
  if (h > 0 && w > 0 &&
      (out->m_pData == nullptr || out->m_nWidth < w || out->m_nHeight < h ||
       out->m_nChannels < 3)) {
    return false;
  }
  StartFrame(control);
  const long long inStride = (long long)w * in->m_nChannels;
  const long long outStride = (long long)out->m_nWidth * out->m_nChannels;
  for (int y = 0; y < h; ++y) {
    ProcessLine(in->m_pData + y * inStride, out->m_pData + y * outStride, w);
  }
  return EndFrame();
}
