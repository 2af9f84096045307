// The plain corner detector: one thread, member windows, rows scanned once
// through a 7-row interleaved scratch buffer.
#include "imaging/filters/feature_point.h"

#include <cmath>
#include <cstring>
#include <new>

#include "imaging/filters/feature_point_common.h"
#include "imaging/memory/mem_pool.h"

// Outer product of 1 4 6 4 1 with itself; the weights add up to 256 and favour gradients near the
// window centre.
const short nMask[25] = {1, 4,  6,  4,  1,  4, 16, 24, 16, 4, 6, 24, 36,
                         24, 6, 4, 16, 24, 16, 4, 1,  4,  6, 4, 1};

using feature_point::ClampInt;
using feature_point::kCircle;

// ComputeHarrisCorner reads only the scaled m_fHarrisK, so a change of nHarris_K has no effect
// until this has run. The default 5 becomes 0.05.
void CFeaturePointDetection::UpdateInternalParameter() {
  m_fHarrisK = static_cast<float>(nHarris_K * 0.01);
}

void CFeaturePointDetection::InitParamList() {
  nPtThre1 = 2;
  nPtThre2 = 10;
  nThre = 4;
  nRatio = 8;
  nHarris_K = 5;
  nHarrisThre = 10000;
  // The list receives the addresses of the members, so the values must be read from the members at
  // use and not cached elsewhere.
  m_ParamList.Add("nPtThre1", &nPtThre1, 2, 3);
  m_ParamList.Add("nPtThre2", &nPtThre2, 8, 15);
  m_ParamList.Add("nThre", &nThre, 0, 255);
  m_ParamList.Add("nRatio", &nRatio, 0, 255);
  m_ParamList.Add("nHarris_K", &nHarris_K, 1, 10);
  m_ParamList.Add("nHarrisThre", &nHarrisThre, 1, 65536);
  m_fHarrisK = static_cast<float>(nHarris_K * 0.01);
}

void CFeaturePointDetection::CreateFilter() { SetFilterName("CFeaturePointDetection"); }

// Spreads one row over every step-th byte of dst. With step 7 the seven rows of a window
// interleave, so the samples of one column lie next to each other.
void CFeaturePointDetection::RotateBLine(unsigned char* src, unsigned char* dst, int count,
                                         int step) {
  for (int i = 0; i < count; ++i) dst[i * step] = src[i];
}

void CFeaturePointDetection::RotateSLine(float* src, float* dst, int count, int step) {
  for (int i = 0; i < count; ++i) dst[i * step] = src[i];
}

// Judges the pixel at the centre of m_nWindow, which the caller must have filled. The 16 circle
// points come in four groups: each group needs nPtThre1 points that are clearly brighter, or as
// many clearly darker, and one polarity must reach nPtThre2 over the whole circle. With the
// defaults that is 2 per group and 10 of 16; the points need not be adjacent.
bool CFeaturePointDetection::FastDetectCorner() {
  const int c = m_nWindow[3 * 7 + 3];
  // The contrast needed grows as the centre gets darker, with nThre as the floor. With nRatio = 8,
  // a centre of 55 gives (200 * 8 + 64) >> 7 = 13, while a centre of 255 gives 0 and is raised to
  // nThre.
  int t = ((255 - c) * nRatio + 64) >> 7;
  if (t < nThre) t = nThre;
  int bright = 0, dark = 0;
  for (int g = 0; g < 4; ++g) {
    int gb = 0, gd = 0;
    for (int p = 0; p < 4; ++p) {
      const int d = m_nWindow[kCircle[g][p][0] * 7 + kCircle[g][p][1]] - c;
      if (d > t) ++gb;
      if (d < -t) ++gd;
    }
    // One weak group rejects the pixel at once, which spares most of the work in flat areas.
    if (gb < nPtThre1 && gd < nPtThre1) return false;
    bright += gb;
    dark += gd;
  }
  return bright >= nPtThre2 || dark >= nPtThre2;
}

// Sums weighted products of central differences over the inner 5x5 of m_nWindow; the outer ring
// serves only as neighbours for those differences. Each sum is at most 256 * 255 * 255 = 16646400
// in magnitude, so int is wide enough.
float CFeaturePointDetection::ComputeHarrisCorner() {
  int sxx = 0, syy = 0, sxy = 0;
  for (int r = 1; r <= 5; ++r) {
    for (int c = 1; c <= 5; ++c) {
      const int ix = m_nWindow[r * 7 + c + 1] - m_nWindow[r * 7 + c - 1];
      const int iy = m_nWindow[(r + 1) * 7 + c] - m_nWindow[(r - 1) * 7 + c];
      const int w = nMask[(r - 1) * 5 + (c - 1)];
      sxx += w * ix * ix;
      syy += w * iy * iy;
      sxy += w * ix * iy;
    }
  }
  return feature_point::HarrisFromSums(sxx, syy, sxy, m_fHarrisK);
}

void CFeaturePointDetection::ComputeCornernessLine(unsigned char** rows, float* out, int width,
                                                   int step) {
  ComputeCornernessLine(rows, out, width, 0, width, step);
}

// Writes right - left values, out[0] belonging to column left. Samples of a row are step bytes
// apart. The 7x7 window is a member that slides along the line, so two calls on one object must
// not overlap in time.
void CFeaturePointDetection::ComputeCornernessLine(unsigned char** rows, float* out, int width,
                                                   int left, int right, int step) {
  if (width <= 0) return;
  const float thre = static_cast<float>(nHarrisThre);
  // Window columns clamp(x - 3) .. clamp(x + 3) for x = 0.
  for (int r = 0; r < 7; ++r)
    for (int c = 0; c < 7; ++c)
      m_nWindow[r * 7 + c] = rows[r][ClampInt(c - 3, 0, width - 1) * step];
  // The slide starts at column 0 even when left is larger, because each window is built from the
  // previous one; columns before left only move the window and are not scored.
  for (int x = 0; x < width; ++x) {
    if (x >= left && x < right) {
      float v = 0.0f;
      // The cheap circle test comes first, so the Harris response is computed only for pixels that
      // pass it. Rejected pixels and responses under nHarrisThre are stored as 0, which the
      // maximum search treats as no corner.
      if (FastDetectCorner()) {
        v = ComputeHarrisCorner();
        if (v < thre) v = 0.0f;
      }
      out[x - left] = v;
    }
    if (x + 1 >= right) break;  // nothing further to write on this line
    // The next centre is x + 1, so the entering column is x + 4, held at the last column near the
    // right edge.
    const int nx = ClampInt(x + 4, 0, width - 1);
    for (int r = 0; r < 7; ++r) {
      int* w = &m_nWindow[r * 7];
      std::memmove(w, w + 1, 6 * sizeof(int));
      w[6] = rows[r][nx * step];
    }
  }
}

bool CFeaturePointDetection::ComputeCornernessImage(CGrayImage* image,
                                                    CImageDataArray<float>* map) {
  return ComputeCornernessImage(image, map, 0, 0, image->m_nWidth, image->m_nHeight);
}

bool CFeaturePointDetection::ComputeCornernessImage(CGrayImage* image, CImageDataArray<float>* map,
                                                    int left, int top, int right, int bottom) {
  if (!feature_point::CornernessRect(image, left, top, right, bottom)) return false;
  const int W = image->m_nWidth, H = image->m_nHeight, ch = image->m_nChannels;
  // The map covers just the rectangle, so its entry (0, 0) is image pixel (left, top).
  if (!map->SetSize(right - left, bottom - top, 1)) return false;

  unsigned char* scratch = new (std::nothrow) unsigned char[7 * static_cast<size_t>(W)];
  if (scratch == nullptr) return false;
  // Image row r lives in slot r % 7; the seven rows of one window are
  // distinct modulo 7, and a slot is refilled only once its row has left.
  int loaded = -1;  // highest image row copied so far
  unsigned char* rows[7];
  // Loading starts at the topmost row the first window can reach. The context rows come from the
  // whole image, not just the rectangle, so pixels at the rectangle's edge see their true
  // neighbours.
  const int first = ClampInt(top - 3, 0, H - 1);
  loaded = first - 1;
  for (int y = top; y < bottom; ++y) {
    const int need = ClampInt(y + 3, 0, H - 1);
    // The first pass loads up to seven rows, later passes one each, and none once the last image
    // row is in.
    while (loaded < need) {
      ++loaded;
      // The gray samples are the first channel of each pixel.
      const unsigned char* src = image->m_pData + static_cast<size_t>(loaded) * W * ch;
      unsigned char* dst = scratch + (loaded % 7);
      if (ch == 1) {
        RotateBLine(const_cast<unsigned char*>(src), dst, W, 7);
      } else {
        for (int i = 0; i < W; ++i) dst[i * 7] = src[i * ch];
      }
    }
    // Rows beyond the frame repeat the edge row by sharing its slot. For y = 0 in an image of at
    // least four rows, the window uses rows 0, 0, 0, 0, 1, 2, 3.
    for (int r = 0; r < 7; ++r) rows[r] = scratch + (ClampInt(y + r - 3, 0, H - 1) % 7);
    ComputeCornernessLine(rows, map->m_pData + static_cast<size_t>(y - top) * (right - left), W,
                          left, right, 7);
  }
  delete[] scratch;
  return true;
}

// Accepts the centre of m_fWindow only when it is positive and the single largest value of the 49.
// Since the one match must then be the centre, dx and dy come out as 0 on success. The outputs are
// left untouched on false.
bool CFeaturePointDetection::NonMaximumWindow(float& dx, float& dy, float& value) {
  float best = 0.0f;
  for (int i = 0; i < 49; ++i)
    if (m_fWindow[i] > best) best = m_fWindow[i];
  if (!(best > 0.0f)) return false;
  const float v = m_fWindow[3 * 7 + 3];
  if (best > v) return false;
  int n = 0;
  float sx = 0.0f, sy = 0.0f;
  for (int r = 0; r < 7; ++r)
    for (int c = 0; c < 7; ++c)
      if (m_fWindow[r * 7 + c] == best) {
        ++n;
        sx += static_cast<float>(c - 3);
        sy += static_cast<float>(r - 3);
      }
  // Equal maxima within one window reject each other, so a plateau yields no point.
  if (n != 1) return false;
  dx = sx / n;
  dy = sy / n;
  value = v;
  return true;
}

namespace {

// Stores a point in the bounded list: appended while there is room, then it
// replaces the weakest stored point (the first of equally weak ones) when it
// is stronger.
void OfferPoint(tagFeaturePoint* points, int& count, int maxCount, const tagFeaturePoint& p) {
  if (maxCount <= 0) return;
  if (count < maxCount) {
    points[count++] = p;
    return;
  }
  int weakest = 0;
  for (int i = 1; i < count; ++i)
    if (points[i].response < points[weakest].response) weakest = i;
  // A tie keeps the stored point, so the earlier one in scan order wins. With a full list of
  // responses 500 and 300, a 400 replaces the 300, and a later 400 is dropped.
  if (points[weakest].response < p.response) points[weakest] = p;
}

}  // namespace

// Scans one map row whose seven window rows are given by rows; y is used only as the coordinate of
// the points. Windows are not clamped here, so the three columns at either end give no points.
void CFeaturePointDetection::NonMaximumLine(float** rows, int y, int width, int step,
                                            tagFeaturePoint* points, int& count, int maxCount) {
  if (width < 7) return;
  for (int r = 0; r < 7; ++r)
    for (int c = 0; c < 7; ++c) m_fWindow[r * 7 + c] = rows[r][c * step];
  for (int x = 3; x <= width - 4; ++x) {
    // The window has to move for every x, even past zero centres, or the following windows would
    // hold the wrong columns.
    if (x > 3) {
      for (int r = 0; r < 7; ++r) {
        float* w = &m_fWindow[r * 7];
        std::memmove(w, w + 1, 6 * sizeof(float));
        w[6] = rows[r][(x + 3) * step];
      }
    }
    float dx = 0.0f, dy = 0.0f, value = 0.0f;
    if (m_fWindow[3 * 7 + 3] > 0.0f && NonMaximumWindow(dx, dy, value))
      OfferPoint(points, count, maxCount, feature_point::PointAt(x, y, dx, dy, value));
  }
}

bool CFeaturePointDetection::NonMaximumImage(CImageDataArray<float>* map, tagFeaturePoint* points,
                                             int& count, int maxCount) {
  // Reset before any exit, so a map too small for one window returns true with no points and a
  // failed allocation leaves the count at 0.
  count = 0;
  const int w = map->m_nWidth, h = map->m_nHeight;
  if (w < 7 || h < 7) return true;
  float* scratch = new (std::nothrow) float[7 * static_cast<size_t>(w)];
  if (scratch == nullptr) return false;
  float* rows[7];
  // Preloads rows 0 to 5; the main loop adds row y + 3 before each scan, so its first pass, y = 3,
  // completes the window with row 6. Row 7 then overwrites slot 0, whose row 0 is no longer
  // needed.
  for (int y = 0; y < 6; ++y) RotateSLine(map->m_pData + static_cast<size_t>(y) * w, scratch + y % 7, w, 7);
  for (int y = 3; y <= h - 4; ++y) {
    const int add = y + 3;
    RotateSLine(map->m_pData + static_cast<size_t>(add) * w, scratch + add % 7, w, 7);
    for (int r = 0; r < 7; ++r) rows[r] = scratch + (y + r - 3) % 7;
    NonMaximumLine(rows, y, w, 7, points, count, maxCount);
  }
  delete[] scratch;
  return true;
}

// When the cornerness step fails, count keeps the caller's value, as only NonMaximumImage writes
// it.
bool CFeaturePointDetection::DetectFeaturePoint(CGrayImage* image, tagFeaturePoint* points,
                                                int& count, int maxCount) {
  CImageDataArray<float> map;
  if (!ComputeCornernessImage(image, &map)) return false;
  return NonMaximumImage(&map, points, count, maxCount);
}

// The maximum search sees just the rectangle's map, so corners less than three pixels from the
// rectangle's edge are not reported, even if the image continues there.
bool CFeaturePointDetection::DetectFeaturePoint(CGrayImage* image, tagFeaturePoint* points,
                                                int& count, int maxCount, int left, int top,
                                                int right, int bottom) {
  feature_point::ClipToImage(image, left, top, right, bottom);
  CImageDataArray<float> map;
  if (!ComputeCornernessImage(image, &map, left, top, right, bottom)) return false;
  if (!NonMaximumImage(&map, points, count, maxCount)) return false;
  // Points are found in map coordinates, so the rectangle's corner is passed to bring them back to
  // image coordinates. The list holds only points of this call, as count was reset.
  feature_point::OffsetPoints(points, count, left, top);
  return true;
}

// Refines each point in place by scoring the 25 positions within two pixels of (cx, cy). Neither
// the circle test nor nHarrisThre is applied, and no point is removed. An empty image leaves the
// points as they are and still returns true.
bool CFeaturePointDetection::UpdateFeaturePoint(CGrayImage* image, tagFeaturePoint* points,
                                                int count) {
  const int W = image->m_nWidth, H = image->m_nHeight, ch = image->m_nChannels;
  if (W <= 0 || H <= 0 || image->m_pData == nullptr) return true;
  for (int n = 0; n < count; ++n) {
    tagFeaturePoint& p = points[n];
    int cx, cy;
    feature_point::DoublePoint(p, cx, cy);
    float r[25];
    for (int j = -2; j <= 2; ++j) {
      for (int i = -2; i <= 2; ++i) {
        // The window is filled afresh for each position, with coordinates held inside the frame,
        // so points at the border are scored on repeated edge pixels.
        for (int wr = 0; wr < 7; ++wr) {
          const int yy = ClampInt(cy + j + wr - 3, 0, H - 1);
          const unsigned char* row = image->m_pData + static_cast<size_t>(yy) * W * ch;
          for (int wc = 0; wc < 7; ++wc)
            m_nWindow[wr * 7 + wc] = row[static_cast<size_t>(ClampInt(cx + i + wc - 3, 0, W - 1)) * ch];
        }
        // Responses are stored row by row, so r[12] belongs to (cx, cy) itself.
        r[(j + 2) * 5 + (i + 2)] = ComputeHarrisCorner();
      }
    }
    feature_point::SettleOnStrongest(p, r, cx, cy);
  }
  return true;
}

bool CFeaturePointDetection::PyramidDetectPoint(CGrayImage* levels, int level,
                                                tagFeaturePoint* points, int& count,
                                                int maxCount) {
  return feature_point::DetectOnPyramid(*this, levels, level, points, count, maxCount);
}

namespace {

// Draws the crosses of `points` (shifted by -left, -top) into the 3-channel
// bitmap.
void DrawCrosses(CBGRImage* bmp, tagFeaturePoint* points, int count, int size, int left, int top,
                 int colourStep) {
  const int W = bmp->m_nWidth, H = bmp->m_nHeight;
  for (int i = 0; i < count; ++i) {
    // Shifts to bitmap coordinates and rounds: x = 12.6 with left = 10 gives 3.1, so column 3.
    const int cx = static_cast<int>(static_cast<double>(points[i].x) - left + 0.5);
    const int cy = static_cast<int>(static_cast<double>(points[i].y) - top + 0.5);
    // Byte colours taken modulo 256; the first point is pure red.
    const int step = i * colourStep;
    const unsigned char blue = static_cast<unsigned char>(step & 255);
    const unsigned char green = static_cast<unsigned char>((2 * blue) & 255);
    // With colourStep = 40, point 3 has step = 120: blue 120, green 240 and red (255 - 360) & 255
    // = 151.
    const unsigned char red = static_cast<unsigned char>((255 - 3 * step) & 255);
    for (int k = -size; k <= size; ++k) {
      const int pos[2][2] = {{cx + k, cy}, {cx, cy + k}};
      for (const auto& q : pos) {
        // Arms that leave the bitmap are drawn on its border pixels, which also keeps the write in
        // range for points outside the rectangle.
        const int x = ClampInt(q[0], 0, W - 1), y = ClampInt(q[1], 0, H - 1);
        unsigned char* px = bmp->m_pData + (static_cast<size_t>(y) * W + x) * 3;
        px[0] = blue;
        px[1] = green;
        px[2] = red;
      }
    }
  }
}

}  // namespace

bool CFeaturePointDetection::MarkFeaturePoint(char* path, CGrayImage* image,
                                              tagFeaturePoint* points, int count, int size,
                                              int colourStep) {
  return MarkFeaturePoint(path, image, points, count, size, 0, 0, image->m_nWidth,
                          image->m_nHeight, colourStep);
}

// Copies the clipped rectangle as gray into a new bitmap, then draws the crosses over it, so the
// drawing must follow the copy. Points are given in full image coordinates. Returns false for an
// empty rectangle or a bitmap that cannot be created, otherwise the result of saving.
bool CFeaturePointDetection::MarkFeaturePoint(char* path, CGrayImage* image,
                                              tagFeaturePoint* points, int count, int size,
                                              int left, int top, int right, int bottom,
                                              int colourStep) {
  feature_point::ClipToImage(image, left, top, right, bottom);
  const int w = right - left, h = bottom - top;
  if (w <= 0 || h <= 0 || image->m_pData == nullptr) return false;
  CBGRImage bmp;
  if (!bmp.Create(w, h)) return false;
  const int W = image->m_nWidth, ch = image->m_nChannels;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      // The gray value is the first channel of the source pixel, so images with more channels work
      // too.
      const unsigned char g = image->m_pData[(static_cast<size_t>(y + top) * W + x + left) * ch];
      unsigned char* px = bmp.m_pData + (static_cast<size_t>(y) * w + x) * 3;
      px[0] = px[1] = px[2] = g;
    }
  DrawCrosses(&bmp, points, count, size, left, top, colourStep);
  return bmp.SaveBitmapFile(path, true);
}
