// Helpers shared by the CPyramidMatch sources (not part of the class).
#pragma once

#include <cstdio>

#include "imaging/registration/pyramid_match.h"
#include "imaging/registration/registration_util.h"

namespace fuse {
namespace reg {

// Gray 2:1 reduction; parallel over OMP_thread_num threads or serial.
bool DownScaleGray(CGrayImage* src, CGrayImage* dst, bool parallel, bool alwaysCreate);
void ReduceGrayRows(const unsigned char* a, const unsigned char* b, unsigned char* d, int w);
#if !defined(EXPOFUSE_BUILD)
// Sizes dst for the 2:1 reduction of src (grow-only pool buffer, levels).
bool PrepareHalfMulti(CMultiChannelImage* src, CMultiChannelImage* dst);
#endif

// Overlap of image a with image b displaced by (x, y): columns [u0, u1),
// rows [v0, v1) of a. False when it is empty.
struct YDiffSpan {
  int u0, u1, v0, v1;
};
bool Overlap(CGrayImage* a, CGrayImage* b, int x, int y, YDiffSpan* span);
// Sum of squared differences of overlap row v.
double YDiffRow(CGrayImage* a, CGrayImage* b, int x, int y, const YDiffSpan& s, int v);
// Whether an overlap is large enough for a parallel region to pay (a
// smaller one is measured on the calling thread, with the same result).
inline bool WorthATeam(const YDiffSpan& s) {
  return (long long)(s.u1 - s.u0) * (s.v1 - s.v0) >= 32768;
}
// The cost given to an empty overlap: above every real cost.
double EmptyOverlapCost(CGrayImage* a);

// The window search of SearchBestOffset over any cost: every displacement
// within radius + 1 in row-major order, the strictly lowest cost winning
// (the first of equal ones; the centre has no priority), "Offset Out Of
// Range!!!" when it lies on the outer ring; the winner is added in any case.
template <typename Cost>
void SearchWindow(CGrayImage* a, int* offset, int radius, Cost cost) {
  if (radius < -1) radius = -1;
  const int reach = radius + 1;
  const int ox = offset[0], oy = offset[1];
  double best = EmptyOverlapCost(a);
  int bx = 0, by = 0;
  for (int dy = -reach; dy <= reach; ++dy)
    for (int dx = -reach; dx <= reach; ++dx) {
      const double c = cost(ox + dx, oy + dy);
      if (c < best) {
        best = c;
        bx = dx;
        by = dy;
      }
    }
  if (bx < -radius || bx > radius || by < -radius || by > radius) puts("Offset Out Of Range!!!");
  offset[0] = ox + bx;
  offset[1] = oy + by;
}

// Half the level-0 size difference, in pixels of level `level`.
void CentringOffset(CGrayImage* pyr1, CGrayImage* pyr2, int level, int* offset);

// 7x7 match patches and their distance (feature matching and refinement).
constexpr int kPatch = 7;
constexpr int kPatchSamples = kPatch * kPatch;
// Level position of a level-0 coordinate: v * (1 / scale) + 0.5, truncated.
int LevelPosition(float v, float invScale);
// Patch around (cx, cy), each coordinate clamped into the image, sample by
// sample (plain) or row blocks where the patch lies inside in x (fast).
void PatchPlain(const CGrayImage* img, int cx, int cy, unsigned char* out);
void PatchFast(const CGrayImage* img, int cx, int cy, unsigned char* out);
int PatchDistancePlain(const unsigned char* a, const unsigned char* b);
int PatchDistanceNeon(const unsigned char* a, const unsigned char* b);

}  // namespace reg
}  // namespace fuse

namespace fuse {
namespace reg {

typedef void (*PatchFunction)(const CGrayImage*, int, int, unsigned char*);
typedef int (*DistanceFunction)(const unsigned char*, const unsigned char*);

// The two passes of the feature matcher with the given patch builder and
// distance (all of them give the same pairs); `indexed` looks the search
// windows up in a sorted index of each side instead of scanning every point
// (same pairs).
template <typename PatchFn, typename DistFn>
void MatchPoints(CGrayImage* img1, CGrayImage* img2, tagFeaturePoint* pts1, int n1,
                 tagFeaturePoint* pts2, int n2, tagFeaturePointMatchPair* pairs, int& nPairs,
                 const float* offset, int range, int scale, PatchFn patch, DistFn dist,
                 bool indexed);

// The indexed matcher's pairs and indexes with its distances worked out on
// `team` threads first (lists of up to 4096 points each). False, with
// nothing touched, when a list is longer or the scratch cannot be had.
bool MatchPointsOnTeam(CGrayImage* img1, CGrayImage* img2, tagFeaturePoint* pts1, int n1,
                       tagFeaturePoint* pts2, int n2, tagFeaturePointMatchPair* pairs,
                       int& nPairs, const float* offset, int range, int scale, int team);

// Level coordinate of a level-0 coordinate on level l: v / 2^l, truncated.
int RefineLevelCoord(float v, int level);
// Refines one pair; false when it moved more than the threshold. The fast
// form reads the 25 candidates out of one 11x11 window per level.
bool RefinePairPlain(CGrayImage* pyr1, CGrayImage* pyr2, int level, int threshold,
                     const tagFeaturePointMatchPair& in, tagFeaturePointMatchPair* out);
bool RefinePairFast(CGrayImage* pyr1, CGrayImage* pyr2, int level, int threshold,
                    const tagFeaturePointMatchPair& in, tagFeaturePointMatchPair* out);

}  // namespace reg
}  // namespace fuse
