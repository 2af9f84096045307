// Exposure alignment filter: brings the exposures of one HDR shot into the
// geometry of the reference exposure. The filter is a flow whose parameter
// text is its own block followed by a "CFeaturePointDetection" and a
// "CHomographMappingFilter" block; the pyramid kernels are reached through
// the second base.
#pragma once

#include <thread>

#include "imaging/filters/feature_point.h"
#include "imaging/filters/filter.h"
#include "imaging/images/images.h"
#include "imaging/math/libc_rand.h"
#include "imaging/math/matrix.h"
#include "imaging/pyramid/gaussian_pyramid2.h"
#include "imaging/registration/homograph_mapping.h"

class CMultipleImagesAlignFilter : public CMultiFilterProcessFlow, public CGaussianPyramid2 {
 public:
  // Most exposures one alignment takes.
  static constexpr int kMaxExposures = 8;
  // Most points per image, and so most matches, of one pair.
  static constexpr int kMaxFeatures = 8192;

  // Names and registers both sub-filters, then runs CreateFilter,
  // CreateFilterList and InitParamList of this class.
  CMultipleImagesAlignFilter();
  virtual ~CMultipleImagesAlignFilter();

  // Registers the 17 keys (19 items) with their defaults and makes every
  // pair homography a 3x3 matrix.
  void InitParamList() override;
  // Name "CMultipleImagesAlignFilter".
  void CreateFilter() override;
  // The base detector, then the base warp filter, without name suffix.
  void CreateFilterList() override;
  // Lowers nHistogramMatchingLevel to nFeatureMatchLevel when it is larger
  // (a histogram level above the pyramid's top does not exist). True.
  virtual bool UpdateInternalParam();

  // Coverage mask of a w x h exposure warped by H (exposure coordinates to
  // mask coordinates): 255 inside the projected frame, 0 outside, each
  // pixel tested against the four edges. False when the mask cannot be
  // created.
  bool BuildROIMask(int w, int h, CMatrix& H, CGrayImage* mask);
  // The same mask built from where the frame's edges cross each row; every
  // cleared span is also cleared in referenceMask (created by the caller,
  // rows beyond its height using its last row). False when the mask cannot
  // be created or referenceMask has no pixels.
  bool BuildROIMaskAnd_opt(int w, int h, CMatrix& H, CGrayImage* mask, CGrayImage* referenceMask);

  // Serial alignment of n exposures (1..8, all of one size) onto exposure
  // ref with the base sub-filters; masks receives one mask per exposure
  // (half size for YUV, full size for BGR). The first pair that cannot be
  // matched ends the call with false; false also for bad arguments or when
  // a working image cannot be had. On false no exposure has been changed.
  bool AlignImages(CYUV420Image* images, int n, int ref, CGrayImage* masks);
  bool AlignImages(CBGRImage* images, int n, int ref, CGrayImage* masks);

  // Homography from centred level-0 coordinates of pyramid B's exposure to
  // those of pyramid A's: detection, initial matching, refinement, RANSAC,
  // each stage timed. H is written only on success.
  bool PyramidFeatureMatch(CGrayImage* pyramidA, CGrayImage* pyramidB, CMatrix& H);
  // Detects on pyramid[level] inside the rectangle and carries the points
  // down to level 0.
  bool PyramidFeatureDetect(CGrayImage* pyramid, int level, int left, int top, int right,
                            int bottom, tagFeaturePoint* points, int& count, int maxCount);
  // Serial initial matching on one level: a point of B is matched at most
  // once. True when at least nMinFeatureNum matches are found.
  bool InitMatchPair(CGrayImage* levelA, CGrayImage* levelB, tagFeaturePoint* pointsA, int countA,
                     tagFeaturePoint* pointsB, int countB, tagFeaturePoint** match,
                     int& matchCount, int offsetX, int offsetY, int level);
  // Serial refinement from level nMatchLevel (clamped to the pyramid) down
  // to 0, compacting as it goes.
  bool RefineMatchPair(CGrayImage* pyramidA, CGrayImage* pyramidB, tagFeaturePoint** match,
                       int& matchCount);
  // Seeded RANSAC over n matches (drawing from m_Random): returns the
  // support of the best refit (written into H), 0 when none was found (also
  // for n outside 4..8192 or no iterations), -1 when a refit failed.
  int RANSAC_HomographMatch(tagFeaturePoint** match, int n, int* widths, int* heights, CMatrix& H,
                            int maxIterations);

  // Keys, in registration order.
  int bDumpDebug;
  int nFeatureMatchLevel;
  int nHistogramMatchingLevel;
  int nMaxSearchX;
  int nMaxSearchY;
  int nInitMatchThreX;
  int nInitMatchThreY;
  int nMinFeatureNum;
  int bRefineMatchEnable;
  int nRefineMatchThreX;
  int nRefineMatchThreY;
  int nMatchLevel;
  int nRANSACMaxIt;
  int nRANSACThre[2];
  int nRANSACPsThre[2];
  int bAlignPyramidFilter;
  int bAlignPyramidDither;

  // Per exposure the pyramid levels 0..nFeatureMatchLevel, only while an
  // alignment runs.
  CGrayImage* m_pPyramid[kMaxExposures];
  CHomographMappingFilter m_HomographMappingFilter;
  // Entry i maps centred coordinates of exposure i+1 to those of exposure i.
  CMatrix m_Homography[kMaxExposures];
  // Normalised cumulative histogram of each exposure.
  float m_fCumHist[kMaxExposures][256];
  // "_Exp%d_%d" of the pair being matched.
  char m_szPairName[256];
  CFeaturePointDetection m_FeaturePointDetection;
  // RANSAC's random sequence, the one rand() gives: every alignment starts
  // it at seed 455, so the samples repeat for identical input whatever else
  // in the process calls rand() or srand().
  fuse::LibcRand m_Random;
};

class CMultipleImagesAlignFilterOpt : public CMultipleImagesAlignFilter {
 public:
  // After the base construction, names and registers this class's own
  // detector and warp filter. The base list (and so the parameter text)
  // keeps the base sub-filters: these two keep their registered defaults.
  CMultipleImagesAlignFilterOpt();
  ~CMultipleImagesAlignFilterOpt() override;

  // This class's detector, then its warp filter. Not run by the
  // construction above.
  void CreateFilterList() override;

  // Aligns n exposures (1..8, all of one size) onto exposure ref: pyramids
  // built in parallel, every pair (i, i+1) matched, the pair homographies
  // chained to the reference, every other exposure warped in place, and one
  // coverage mask per exposure (half size for YUV, full size for BGR; the
  // reference's is the intersection). False when a pair cannot be matched,
  // for bad arguments, for a chained homography that cannot be inverted or
  // when a working image cannot be had; then no exposure has been changed.
  bool AlignImages(CYUV420Image* images, int n, int ref, CGrayImage* masks);
  bool AlignImages(CBGRImage* images, int n, int ref, CGrayImage* masks);
  // Builds the pyramid and cumulative histogram of one exposure on a new
  // thread running addFuc; the caller joins and deletes it.
  std::thread* addFrame(CYUV420Image* image, int index);

  bool PyramidFeatureMatch(CGrayImage* pyramidA, CGrayImage* pyramidB, CMatrix& H);
  bool PyramidFeatureDetect(CGrayImage* pyramid, int level, int left, int top, int right,
                            int bottom, tagFeaturePoint* points, int& count, int maxCount);
  // Initial matching driven by index maps of both levels, A's points over
  // the OpenMP team; several points of A may share a partner.
  bool InitMatchPair(CGrayImage* levelA, CGrayImage* levelB, tagFeaturePoint* pointsA, int countA,
                     tagFeaturePoint* pointsB, int countB, tagFeaturePoint** match,
                     int& matchCount, int offsetX, int offsetY, int level);
  // Parallel refinement from level nMatchLevel - 1 (clamped to
  // 0..nFeatureMatchLevel) down to 0; the kept matches are compacted in
  // their order after the loop.
  bool RefineMatchPair(CGrayImage* pyramidA, CGrayImage* pyramidB, tagFeaturePoint** match,
                       int& matchCount);

  // The sub-filters the alignment of this class uses.
  CFeaturePointDetectionOpt m_FeaturePointDetection;
  CHomographMappingFilter m_HomographMappingFilter;
};

// Single-exposure pieces of the alignment, shaped as thread bodies.
// Pyramid and cumulative histogram of exposure `index`.
void addFuc(CMultipleImagesAlignFilterOpt* filter, CYUV420Image* image, int index);
// Mask and warp of exposure k of `images` with chained[k] (centred
// coordinates of exposure k to the reference's), into masks[k] and
// masks[ref].
void homoThreadFunc(CMultipleImagesAlignFilterOpt* filter, CYUV420Image* images, int k, int ref,
                    CMatrix* chained, CGrayImage* masks);
// Detection on one pyramid; *ok = 0 on failure.
void PyramidFeatureMatchFunc(CMultipleImagesAlignFilterOpt* filter, CGrayImage* pyramid,
                             tagFeaturePoint* points, int* count, int* ok);
// Histogram mapping and matching of pair (index, index + 1); *ok = 0 on failure.
void PyramidFeatureMatchFuc(CMultipleImagesAlignFilterOpt* filter, int index, int* ok);

// Copies the centre window of a w x h 8-bit plane (w/2 x h/2 samples from
// column w/4, row h/4) into a plane w/2 samples wide.
void copycenter(unsigned char* src, unsigned char* dst, int w, int h);
