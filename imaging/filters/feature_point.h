// Corner detection on 8-bit gray images.
//
// Every pixel gets a cornerness value: a fast test on a circle of 16 samples
// at distance 3 decides whether it can be a corner at all; only then the
// Harris response of a 5x5 binomial-weighted gradient window is formed, and
// responses below nHarrisThre count as 0. Points are the strict local maxima
// of the cornerness over a 7x7 neighbourhood. On a Gaussian pyramid the
// detector runs on one coarse level and carries the points down level by
// level, re-locating each at the strongest Harris response near its doubled
// position.
//
// CFeaturePointDetection is the plain, single-threaded detector (its sample
// and response windows are members). CFeaturePointDetectionOpt spreads the
// same work over an OpenMP team with per-thread windows and NEON lanes; its
// cornerness values and refined points equal the plain ones bit for bit, its
// point selection and order differ (see NonMaximumImage there).
#pragma once

#include "imaging/filters/filter.h"
#include "imaging/images/image_data_array.h"
#include "imaging/images/images.h"

// A detected point. The HDR build keeps whole-pixel integer positions; the
// night build keeps float positions (integer values are pixel centres).
struct tagFeaturePoint {
#if defined(EXPOFUSE_BUILD)
  int x;
  int y;
#else
  float x;
  float y;
#endif
  float response;  // cornerness or Harris response
  int index;       // match index; -1 while unmatched
};

// Harris weights: the outer product of (1 4 6 4 1) with itself, row-major
// (sum 256).
extern const short nMask[25];

class CFeaturePointDetection : public CFilter {
 public:
  void UpdateInternalParameter() override;
  void InitParamList() override;
  void CreateFilter() override;

  // dst[i * step] = src[i] for i < count: interleaves rows into the 7-row
  // scratch buffers so that the seven samples of one column are adjacent.
  void RotateBLine(unsigned char* src, unsigned char* dst, int count, int step);
  void RotateSLine(float* src, float* dst, int count, int step);

  // Pre-test and Harris response of the centre of m_nWindow.
  bool FastDetectCorner();
  float ComputeHarrisCorner();

  // Cornerness of one row; rows[0..6] address the rows y-3 .. y+3 (already
  // clamped to the image) at stride `step`. The first form writes out[x] for
  // x < width, the second only left <= x < right, to out[x - left].
  void ComputeCornernessLine(unsigned char** rows, float* out, int width, int step);
  void ComputeCornernessLine(unsigned char** rows, float* out, int width, int left, int right,
                             int step);

  // Cornerness map of the whole image, or of [left, right) x [top, bottom)
  // (right and bottom limited to the image; left and top must not be
  // negative). False for an empty rectangle or a failed map allocation.
  bool ComputeCornernessImage(CGrayImage* image, CImageDataArray<float>* map);
  bool ComputeCornernessImage(CGrayImage* image, CImageDataArray<float>* map, int left, int top,
                              int right, int bottom);

  // Strict local-maximum test of the centre of m_fWindow.
  bool NonMaximumWindow(float& dx, float& dy, float& value);
  // Local maxima of map row y into the bounded point list.
  void NonMaximumLine(float** rows, int y, int width, int step, tagFeaturePoint* points,
                      int& count, int maxCount);
  // All local maxima of the map: the first maxCount in scan order, then each
  // stronger one replaces the weakest stored one. False only when the
  // scratch row buffer cannot be allocated.
  bool NonMaximumImage(CImageDataArray<float>* map, tagFeaturePoint* points, int& count,
                       int maxCount);

  bool DetectFeaturePoint(CGrayImage* image, tagFeaturePoint* points, int& count, int maxCount);
  // Rectangle form; points are returned in image coordinates.
  bool DetectFeaturePoint(CGrayImage* image, tagFeaturePoint* points, int& count, int maxCount,
                          int left, int top, int right, int bottom);
  // Moves points of the next coarser level onto `image` (doubled, then
  // placed at the strongest Harris response of the 5x5 candidates).
  bool UpdateFeaturePoint(CGrayImage* image, tagFeaturePoint* points, int count);
  // Detects on levels[level] and refines down to levels[0].
  bool PyramidDetectPoint(CGrayImage* levels, int level, tagFeaturePoint* points, int& count,
                          int maxCount);

#if defined(EXPOFUSE_BUILD)
  // Detection without a cornerness map: the pixels of [left, right) x
  // [top, bottom) (clipped to the image) that pass the pre-test and reach
  // nHarrisThre go into a candidate list in scan order, the list is
  // suppressed against itself and the survivors are appended to `points`
  // at `count` (not reset). False for an empty rectangle or when the
  // candidate list or the line block cannot be allocated.
  bool DetectFeaturePoint_OPTARR(CGrayImage* image, tagFeaturePoint* points, int& count,
                                 int maxCount, int left, int top, int right, int bottom);
  // Candidates {x, y, response} of the rectangle in scan order through a
  // seven-line ring (rows clamped, three replicated samples at each end).
  bool ComputeCornernessImage_opt2(CGrayImage* image, tagFeaturePoint* candidates, int& count,
                                   int left, int top, int right, int bottom);
  // Candidates of row y, columns first .. end-1; lines[0..6] are rows y-3 ..
  // y+3, each readable from index -3 to index end + 2.
  void ComputeCornernessImage_line(unsigned char** lines, int y, int first, int end,
                                   tagFeaturePoint* candidates, int& count);
  // Suppression of a scan-ordered candidate list: a candidate survives when
  // no other one within 3 pixels in x and y is at least as strong; survivors
  // with left + 2 < x < width - 3 and top + 2 < y < height - 3 are stored
  // (up to maxCount, then replacing the weakest of the first maxCount when
  // stronger).
  bool NonMaximumImage_OPTARR(const tagFeaturePoint* candidates, int n, tagFeaturePoint* points,
                              int& count, int maxCount, int left, int top, int width, int height);
  void NonMaximumLine_OPTARR(const tagFeaturePoint* candidates, int n, tagFeaturePoint* points,
                             int& count, int maxCount, int left, int top, int width, int height);
#endif

  // Debug drawing: the gray image as a 24-bit BMP with a coloured cross per
  // point (arm length `size`).
  bool MarkFeaturePoint(char* path, CGrayImage* image, tagFeaturePoint* points, int count,
                        int size, int colourStep);
  bool MarkFeaturePoint(char* path, CGrayImage* image, tagFeaturePoint* points, int count,
                        int size, int left, int top, int right, int bottom, int colourStep);

  // Working state of one detection (sample window, row-major 7x7).
  int m_nWindow[49];
  float m_fHarrisK;
  // Response window of the suppression.
  float m_fWindow[49];
  // Key values.
  int nRatio;
  int nThre;
  int nPtThre1;
  int nPtThre2;
  int nHarris_K;
  int nHarrisThre;
};

// Element of the parallel suppression's ordered set.
struct TIndexedFeaturePoint {
  int key;  // y * w + x in the cornerness map
  tagFeaturePoint point;
};

// Ascending response, equal responses by ascending pixel key.
bool CompFeature(const TIndexedFeaturePoint& a, const TIndexedFeaturePoint& b);

// Does nothing; kept for callers of the original interface.
void MaxLine(float* a, float* b, int count);

class CFeaturePointDetectionOpt : public CFeaturePointDetection {
 public:
  bool ComputeCornernessImage(CGrayImage* image, CImageDataArray<float>* map, int left, int top,
                              int right, int bottom);
  bool ComputeCornernessImage(CGrayImage* image, CImageDataArray<float>* map);
  // The maxima found by the team, at most maxCount, sorted by ascending
  // response (equal responses by ascending y * w + x). When there are more
  // than maxCount, the strongest maxCount are kept (of equal responses the
  // earlier pixels), whatever the schedule. False only when the working
  // lists cannot be allocated.
  bool NonMaximumImage(CImageDataArray<float>* map, tagFeaturePoint* points, int& count,
                       int maxCount);
  bool DetectFeaturePoint(CGrayImage* image, tagFeaturePoint* points, int& count, int maxCount);
  bool DetectFeaturePoint(CGrayImage* image, tagFeaturePoint* points, int& count, int maxCount,
                          int left, int top, int right, int bottom);
  bool UpdateFeaturePoint(CGrayImage* image, tagFeaturePoint* points, int count);
  bool PyramidDetectPoint(CGrayImage* levels, int level, tagFeaturePoint* points, int& count,
                          int maxCount);

  // Pre-test of the eight centres (row 3, column + 3 + k), k = 0..7, of
  // seven rows of samples at stride 1.
  void FastDetectCorner8(unsigned char** rows, int column, bool* flags);
  // Local-maximum test of rows[3][column] over rows[0..6][column-3 .. column+3].
  bool NonMaximumWindow(float** rows, int column, float& dx, float& dy, float& value);
};
