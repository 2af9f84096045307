// Ghost filter of the HDR engine: finds where the scene moved between the
// exposures of one shot and returns a ghost map for the reference exposure
// (one byte per pixel, 0 where the exposures agree, up to 128 for a full
// ghost). Pair k joins exposure k (dark) with exposure k + 1 (bright).
//
// The filter is a flow without sub-filters whose parameter block holds the
// 32 keys below (92 items); the pyramid kernels and the 5x5 smoothing are
// reached through its second and third base, the 3x3 morphology through its
// member. Per-level keys are read at entry min(level, 7).
#pragma once

#include "imaging/filters/filter.h"
#include "imaging/images/images.h"
#include "imaging/images/multi_channel_image.h"
#include "imaging/morphology/morphology.h"
#include "imaging/pyramid/gaussian_pyramid2.h"
#include "imaging/smoothing/smooth_filter5x5.h"

class CGhostProcessFilter : public CMultiFilterProcessFlow,
                            public CGaussianPyramid2,
                            public CSmoothFilter5x5 {
 public:
  // Pyramid slots per exposure; levels 0 .. S + 1 are used, S at most 8.
  static constexpr int kPyramidSlots = 16;
  // Most exposures the drivers take (histogram and ghost-map slots).
  static constexpr int kMaxExposures = 8;
  static constexpr int kDumpTagSize = 256;

  // Zeroes every key, then names the filter, builds its (empty) list and
  // registers the keys with their defaults.
  CGhostProcessFilter();
  virtual ~CGhostProcessFilter();

  void InitParamList() override;
  void CreateFilter() override;
  void CreateFilterList() override;

  // out = per-pixel maximum of a and b (out may be a). out is created at a's
  // size when it differs (false, out unchanged, when that fails). Rows of b
  // beyond its height repeat its last row; columns beyond b's width keep a's
  // value, and an empty b leaves a's values.
  bool FusionDiffImage(CGrayImage* a, CGrayImage* b, CGrayImage* out);

  // Difference map of one pyramid level of a pair: the larger of the
  // normalised edge difference and the weighted brightness difference, each
  // less its offset and held to 0..255, then optionally smoothed, closed and
  // eroded. Thresholds: edge threshold, edge normaliser, edge offset,
  // brightness threshold, brightness offset. False when an input is empty,
  // narrower than the dark colour image (or the bright colour image is
  // shorter), the edge images differ in channel count, or the term image or
  // the map cannot be had.
  bool DiffEdgeBrImage(CMultiChannelImage* darkEdge, CMultiChannelImage* brightEdge,
                       CBGRImage* darkColour, CBGRImage* brightColour, CGrayImage* map,
                       int edgeTh, int edgeNorm, int edgeOffset, int brTh, int brOffset);
  // dst = ghost ramp of src through the table of thresholds t[0..2]. False
  // when dst cannot be sized.
  bool Diff2GhostImage(CGrayImage* src, CGrayImage* dst, int* t);

  // Two-threshold check: values below low are cleared, values at or above
  // high seed (after four erosions), and the remaining values survive only
  // where raster sweeps reach them from a seed or a pass-start corner.
  // False when the grown map cannot be had or an erosion fails.
  bool CheckThreImage(CGrayImage* map, int low, int high);
  // Closing, saturation fade and the check, then clears ghost pixels from
  // region borders inward where both exposures are flat and one is bright.
  // False when the check fails, a working copy cannot be had, or a level is
  // empty or narrower than the map.
  bool RefineGhost(CGrayImage* map, CMultiChannelImage* darkEdge, CMultiChannelImage* brightEdge,
                   CBGRImage* darkColour, CBGRImage* brightColour, int maxSweeps);

  // Ghost map of one pair, coarse to fine from level S to level m, checked,
  // dilated and refined, at the size of level 0. Each argument points at
  // level 0 of a pyramid: matched dark edges, bright edges, matched dark
  // colour, bright colour, the output map, unmatched dark colour, bright
  // colour, unmatched dark edges, bright edges. S is taken as at least m.
  // False when a stage fails or a level it reads is empty.
  bool BuildGhost(CMultiChannelImage* darkEdge, CMultiChannelImage* brightEdge,
                  CBGRImage* darkColour, CBGRImage* brightColour, CGrayImage* map,
                  CBGRImage* darkOrig, CBGRImage* brightOrig, CMultiChannelImage* darkOrigEdge,
                  CMultiChannelImage* brightOrigEdge);

  // Ghost map of the reference exposure r of n exposures (1 .. 8, one size),
  // at twice the half size (the size rounded up to even). Arguments out of
  // range leave ghost empty; any failure on the way leaves the all-zero map.
  void DetectGhostDown(CBGRImage* exposures, CGrayImage* masks, int n, int reference,
                       CGrayImage* ghost);
  // The same at the exposures' own size, pairs one after another.
  void DetectGhost(CBGRImage* exposures, CGrayImage* masks, int n, int reference,
                   CGrayImage* ghost);
  // Normalised cumulative histograms (over the pixels where mask is
  // non-zero, divided by the count summed over the images) of images
  // 0 .. min(n, 8) - 1. All zero when no pixel is selected.
  void BuildMaskHist_Integral(CBGRImage* images, float (*hist)[3][256], int n, CGrayImage* mask);
  // Tone curves of pair k, channel c: levels of exposure k onto exposure
  // k + 1; identity where a histogram is empty.
  void FindMappingCurve(float (*hist)[3][256], int (*curves)[3][256], int n);

  // Tag of the pair being worked on: the pair's own while it runs on this
  // thread, else the member's.
  const char* DumpTag() const;

  CMorphologyFilter m_MorphologyFilter;
  // "_Exp%d" of the last pair.
  char m_szDumpTag[kDumpTagSize];

  // Keys, in registration order.
  int bDumpDebug;
  int nGhostPyramidStartLevel;
  int nMinGhostLevel;
  int nEdgeTh[8];
  int nDiffEThre[8];
  int nDiffEThre2[8];
  int nDiffBrThre[8];
  int nDiffBrThre2[8];
  int bDiffHVFilterEnable;
  int bDiffFinalFilterEnable;
  int bDiffSelect;  // registered; nothing reads it
  int nGhostThre[8][3];
  int bCheckThreEnable;
  int nCheckThre[2];
  int nMaxCheckThreIt;
  int nGhostDilationIt;
  int bRefineGhostAtMinGhostLevel;
  int bRefineGhostAtFullRes;
  int nRefineMaxItMinGhost;
  int nRefineMaxItFullRes;
  int nGhostBinaryThresh;
  int nRefineGhostEdgeTh;
  int nRefineGhostBrTh;
  int bCloseBfRefine;
  int nGhostCloseIter;
  int nGhostCloseIterAft;  // registered; nothing reads it
  int bSaturateNoGhostEnable;
  int nGhostLimit[2];  // item 0 is registered but not read
  int nGrayCloseItAtGhostStartLevel;
  int nGrayCloseItAtGhostOtherLevel;
  int bErodeDiffEnable;
  int bErodeSqaureEnable;

  // Pyramid options, copied from the HDR flow before each detection.
  int bPyramidFilter;
  int bUpScaleImageDither;
  int bDownScaleImageDither;
  int bUpScaleOtherDither;
};

// Fills the 256-entry ghost ramp: 0 below t0, up to 64 over d1 levels, up to
// 128 over d2 more, 128 beyond; step1 = 65536 / d1, step2 = 65536 / d2.
void updateDv(unsigned char* table, int t0, int step1, int step2, int d1, int d2);

// Unmatched colour and edge pyramids of images 0 .. n - 1 (the pyramid
// thread of DetectGhostDown).
void up_subFucBright(CGhostProcessFilter* filter, CBGRImage* images, CBGRImage (*colour)[16],
                     CMultiChannelImage (*edge)[16], int n);
// Tone-matched pyramids: image k through curves[3k + c], then its pyramids.
void up_subFucDark(CGhostProcessFilter* filter, CBGRImage* images, int (*curves)[256],
                   CBGRImage (*colour)[16], CMultiChannelImage (*edge)[16], int n);
// Does nothing.
void DetectGhostFuc(CGhostProcessFilter* filter);
