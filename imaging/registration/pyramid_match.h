// Registration of burst frames onto the main frame.
//
// CPyramidMatch holds no data: every operation takes what it works on as
// arguments, so one object serves any number of frames and threads. It
// builds matcher pyramids (level k is the 2:1 box reduction of level k-1,
// sizes rounded up), estimates the whole-pixel global offset coarse to fine,
// pairs feature points on a coarse level and follows the pairs down to level
// 0, fits a homography to the pairs by RANSAC and shifts frames by whole or
// fractional pixels.
//
// Offsets (x, y) pair pixel (u, v) of the first (main) image with pixel
// (u + x, v + y) of the second; a translation by (x, y) gives output pixel
// (u, v) the input at (u + x, v + y). Progress lines go to standard output.
//
// The night build makes the reductions and the matchers virtual and adds
// CPyramidMatchOpt (parallel and NEON overrides); the HDR build keeps a
// plain class with the subset of operations it uses.
#pragma once

#include "imaging/filters/feature_point.h"
#include "imaging/images/images.h"
#include "imaging/images/multi_channel_image.h"
#include "imaging/math/libc_rand.h"
#include "imaging/math/matrix.h"
#include "imaging/registration/omp_thread_num.h"

// One feature match in level-0 pixels: (x1, y1) in the first image (the main
// frame), (x2, y2) in the second (the frame being aligned).
struct tagFeaturePointMatchPair {
  float x1;
  float y1;
  float x2;
  float y2;
};

#if defined(EXPOFUSE_BUILD)
#define FUSE_MATCH_VIRTUAL
#else
#define FUSE_MATCH_VIRTUAL virtual
#endif

class CPyramidMatch {
 public:
  // RANSAC refuses more pairs than its working arrays hold.
  static constexpr int kMaxRansacPairs = 4096;

  // ---- pyramids ----
  // 2:1 box reduction, sizes rounded up; the destination is re-created only
  // when its size differs (HDR build: every time).
  FUSE_MATCH_VIRTUAL bool DownScaleImage(CGrayImage* src, CGrayImage* dst);
#if !defined(EXPOFUSE_BUILD)
  // 2:1 reduction of a 16-bit interleaved image; averages truncate toward 0.
  virtual bool DownScaleImage(CMultiChannelImage* src, CMultiChannelImage* dst);
#endif
  // Pairs the feature points of two pyramid levels (see the .cpp).
  FUSE_MATCH_VIRTUAL void InitMatch(CGrayImage* img1, CGrayImage* img2, tagFeaturePoint* pts1,
                                    int n1, tagFeaturePoint* pts2, int n2,
                                    tagFeaturePointMatchPair* pairs, int& nPairs, float* offset,
                                    int range, int scale);
  // Follows pairs from level `level` down to level 0 and drops unstable ones.
  FUSE_MATCH_VIRTUAL void RefineMatch(CGrayImage* pyr1, CGrayImage* pyr2, int level,
                                      tagFeaturePointMatchPair* pairs, int& nPairs, int threshold);

  bool DownScaleImage_4x(CGrayImage* src, CGrayImage* dst);
  // Fills levels 0 to n; level 0 is src (copied unless src is pyr itself).
  bool BuildPyramid(CGrayImage* src, CGrayImage* pyr, int n, bool antiAlias);
  bool BuildPyramid(CYUV420Image* src, CGrayImage* pyr, int n, bool antiAlias);
#if !defined(EXPOFUSE_BUILD)
  // Releases levels 0 to n (external buffers are kept).
  void ClearPyramid(CGrayImage* pyr, int n);
#endif

  // ---- smoothing filters (in place) ----
#if !defined(EXPOFUSE_BUILD)
  // Line filters: a horizontal one writes one lane of an interleaved
  // three-row buffer (pixel p of the lane at dst + 3 * c * p); a vertical one
  // reads three lanes (above, current, below) and writes a plain row.
  void AntiAliasingHFilter(unsigned char* src, unsigned char* dst, int c, int n);
  void AvgHFilter(unsigned char* src, unsigned char* dst, int c, int n);
  void AntiAliasingHFilter(short* src, short* dst, int c, int n);
  void AntiAliasingVFilter(unsigned char** rows, unsigned char* dst, int c, int n);
  void AvgVFilter(unsigned char** rows, unsigned char* dst, int c, int n);
  void AntiAliasingVFilter(short** rows, short* dst, int c, int n);
  bool AvgHVFilterImage(CGrayImage* image);
  bool AntiAliasingHVFilterImage(CMultiChannelImage* image);
#else
  // Plain rows of one channel: [1 6 1] / 8 across the row (truncated, the
  // end samples standing in for their missing neighbours; a one-sample row
  // is copied), and down three rows (above, centre, below; rounded).
  void AntiAliasingHFilter(unsigned char* src, unsigned char* dst, int n);
  void AntiAliasingVFilter(unsigned char** rows, unsigned char* dst, int n);
  // Halves a one-row curve image: dst (width / 2, 1 row) gets the truncated
  // mean of each pair of samples; an odd last sample is dropped. A taller
  // source halves each row into that one row in turn. False when dst
  // cannot be created.
  bool DownScaleCurveImage(CGrayImage* src, CGrayImage* dst);
#endif
  // [1 6 1] / 8 horizontally (truncated), then vertically (rounded).
  bool AntiAliasingHVFilterImage(CGrayImage* image);

  // ---- global offset ----
  double ComputeYDiff(CGrayImage* a, CGrayImage* b, int x, int y);
  // Adds the best displacement within radius + 1 to offset; always true.
  bool SearchBestOffset(CGrayImage* a, CGrayImage* b, int* offset, int radius);
  bool EstimateGlobalOffset(CGrayImage* pyr1, CGrayImage* pyr2, int level, int* offset,
                            int radius, int radiusBelow);
#if defined(EXPOFUSE_BUILD)
  // Mean squared difference on the grid of every fourth row and column of
  // a (anchored at its origin), over the samples whose partner (x + dx,
  // y + dy) lies inside both images; 65025 * width * height of a when there
  // is none.
  double ComputeYDiff_stride4(CGrayImage* a, CGrayImage* b, int dx, int dy);
  // SearchBestOffset with the sampled cost.
  bool SearchBestOffset_2DFast(CGrayImage* a, CGrayImage* b, int* offset, int radius);
  // Coarse to fine from level `level`: the full cost on the levels down to
  // `switchLevel`, the sampled cost on the finer ones (all of them when
  // level is below switchLevel). radius on the first level searched,
  // radiusBelow on the others.
  bool EstimateGlobalOffset_2Dfast(CGrayImage* pyr1, CGrayImage* pyr2, int level, int switchLevel,
                                   int* offset, int radius, int radiusBelow);
#endif
#if !defined(EXPOFUSE_BUILD)
  double ComputeYDiff2(CGrayImage* a, CGrayImage* b, int x, int y);
  void SearchBestOffset_Fast3x3(CGrayImage* a, CGrayImage* b, int* offset);
  void SearchBestOffset_Fast5x5(CGrayImage* a, CGrayImage* b, int* offset);
  bool EstimateGlobalOffset_Fast(CGrayImage* pyr1, CGrayImage* pyr2, int level, int lastLevel,
                                 int* offset, int radius, int radiusBelow);
  bool EstimateGlobalOffset_Update(CGrayImage* pyr1, CGrayImage* pyr2, int levels, int* offset,
                                   int radius);
#endif

  // ---- homography ----
  // Inlier count of the stored model (at least 5), or -1. The samples are
  // drawn from `random`, four numbers an iteration, as rand() would give
  // them; the caller owns and seeds it.
  int RANSAC(tagFeaturePointMatchPair* pairs, int count, float ox, float oy, CMatrix& H,
             int maxIterations, float* thresholds, fuse::LibcRand& random);

  // ---- sub-pixel translation (cubic, 12-bit weights, mirrored borders) ----
  void AlignXLine(unsigned char* src, unsigned char* dst, int base, int* weights, int channels,
                  int width);
  void AlignXLine(short* src, short* dst, int base, int* weights, int channels, int width);
  void AlignXLine(int* src, int* dst, int base, int* weights, int channels, int width);
  void AlignYLine(unsigned char** rows, unsigned char* dst, int* weights, int channels,
                  int width);
  void AlignYLine(short** rows, short* dst, int* weights, int channels, int width);
  void AlignYLine(int** rows, int* dst, int* weights, int channels, int width);
  // False only when the temporary plane cannot be allocated.
  bool AlignBYTEImage(unsigned char* src, unsigned char* dst, int channels, int width, int height,
                      float* offset);
  bool AlignSHORTImage(short* src, short* dst, int channels, int width, int height,
                       float* offset);
  bool AlignIntImage(int* src, int* dst, int channels, int width, int height, float* offset);
  bool AlignYImage(CGrayImage* src, CGrayImage* dst, float* offset);
  bool AlignYUVImage(CYUV420Image* src, CYUV420Image* dst, float* offset);

#if !defined(EXPOFUSE_BUILD)
  // ---- integer translation (mirrored borders; wrappers work in place) ----
  void FastAlignBYTEImage(unsigned char* src, unsigned char* dst, int channels, int width,
                          int height, int* offset);
  void FastAlignSHORTImage(short* src, short* dst, int channels, int width, int height,
                           int* offset);
  void FastAlignIntImage(int* src, int* dst, int channels, int width, int height, int* offset);
  bool FastAlignYImage(CGrayImage* src, CGrayImage* dst, int* offset);
  bool FastAlignYUVImage(CYUV420Image* src, CYUV420Image* dst, int* offset);
#endif

  // Debug picture: a cross per pair on a colour copy of the image (side 0:
  // first positions, otherwise second positions), written as a BMP.
  bool MarkFeaturePointMatchPair(char* path, CGrayImage* image, tagFeaturePointMatchPair* pairs,
                                 int count, int armLength, int colourStep, int side);
};

#if !defined(EXPOFUSE_BUILD)
// Parallel and NEON forms of the four virtual operations, same results.
class CPyramidMatchOpt : public CPyramidMatch {
 public:
  bool DownScaleImage(CGrayImage* src, CGrayImage* dst) override;
  bool DownScaleImage(CMultiChannelImage* src, CMultiChannelImage* dst) override;
  void InitMatch(CGrayImage* img1, CGrayImage* img2, tagFeaturePoint* pts1, int n1,
                 tagFeaturePoint* pts2, int n2, tagFeaturePointMatchPair* pairs, int& nPairs,
                 float* offset, int range, int scale) override;
  void RefineMatch(CGrayImage* pyr1, CGrayImage* pyr2, int level, tagFeaturePointMatchPair* pairs,
                   int& nPairs, int threshold) override;
};
#endif
