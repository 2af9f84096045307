// ORB: oriented FAST key points on an image pyramid, ranked by the Harris
// measure, with 32-byte rotated binary descriptors.
#pragma once

#include "panorama/pano_fast.h"
#include "panorama/pano_types.h"

typedef struct orb_parameters {
  pxInt32 nfeatures;      // key-point budget over all levels
  pxFloat64 scaleFactor;  // size ratio of consecutive levels
  pxInt32 nlevels;        // 1..8
  pxInt32 edgeThreshold;  // least distance of a key point from its level's edge
  pxInt32 firstLevel;     // level holding the source at its own size (0)
  pxInt32 WTA_K;          // points per comparison, 2 = pairwise
  pxInt32 scoreType;      // HARRIS_SCORE, or any other value for FAST scores
  pxInt32 patchSize;      // side of the orientation and sampling patch
} orb_paras;

enum tagpxORBType { kBytes = 32, HARRIS_SCORE = 0, FAST_SCORE = 1 };

typedef struct tagpxKeypoint {
  ZPOINT_2F pt;        // source-image pixels
  pxFloat32 size;      // patchSize x level scale
  pxFloat32 angle;     // degrees in [0, 360)
  pxFloat32 response;  // Harris response, or FAST score
  pxInt32 octave;      // level index
  pxInt32 class_id;    // never written
} pxKeypoint;

typedef struct tagpxORBInfo {
  pxInt32 point_num;
  pxKeypoint* key_points;  // room for nfeatures records, or null
  pxUInt8* descriptors;    // room for 32 x nfeatures bytes, or null
} pxORBInfo;

typedef struct tagpxOrbDescriptorParam {
  pxUInt8* desc;
  const pxKeypoint* kpt;
  const PXImageR* image;
  const ZPOINT* pattern;
  pxInt32 dsize;
  pxInt32 WTA_K;
  pxInt32 start_index;
  pxInt32 end_index;
} OrbDescriptorParam;

// 256 pairs (x1, y1, x2, y2) of the 31x31 sampling pattern.
extern const int pxbit_pattern_31_[256 * 4];

// Border kinds of px_copyMakeBorder, the filter engine and the blurs.
// BORDER_CONSTANT extrapolates 0; BORDER_TRANSPARENT is named, not served;
// BORDER_ISOLATED is a flag.
enum {
  BORDER_CONSTANT = 0,
  BORDER_REPLICATE = 1,
  BORDER_REFLECT = 2,
  BORDER_WRAP = 3,
  BORDER_REFLECT_101 = 4,
  BORDER_TRANSPARENT = 5,
  BORDER_REFLECT101 = BORDER_REFLECT_101,
  BORDER_DEFAULT = BORDER_REFLECT_101,
  BORDER_ISOLATED = 16
};

// Key points and descriptors of src (plane 0) into key; at most nfeatures
// records. Parameters it cannot serve print the data-error line and leave
// point_num unwritten; an arena that cannot hold the pyramid and its scratch
// gives point_num 0.
void pxorb_operator_c(const pxImageInfo* src, pxORBInfo* key, const orb_paras* orbparas,
                      ZMemInfo buf);

// Per-level budgets (nlevels entries) as the operator computes them.
void px_orb_level_budgets(const orb_paras* p, pxInt32* budgets);
// The orientation table (halfPatchSize + 2 entries; the last is not set).
void px_orb_umax(pxInt32 halfPatchSize, pxInt32* umax);
pxFloat32 getScale(pxInt32 level, pxInt32 firstLevel, pxFloat64 scaleFactor);
// Region size of pyramid level `level` for a width x height source.
pxSize px_orb_level_size(const orb_paras* p, pxInt32 level, pxInt32 width, pxInt32 height);

void px_copyMakeBorder(const pxImageInfo* px_src, PXImageR* px_dst, pxInt32 top, pxInt32 bottom,
                       pxInt32 left, pxInt32 right, pxInt32 borderType, ZMemInfo buf);
// Coordinate p mapped into 0 .. n - 1 by a border kind; -1 for
// BORDER_CONSTANT (use the border value) and for kinds it does not serve.
pxInt32 borderInterpolate(pxInt32 p, pxInt32 n, pxInt32 borderType);
// 7x7 Gaussian (18, 34, 49, 54, 49, 34, 18) of px_src's region into
// px_dst's region of the same size; the 3 pixels around the source region
// must be readable. px_gaussian7x7 returns false (nothing written) when the
// arena cannot hold its 32-bit scratch.
void px_GaussianBlur_c1_7x7_sigma2_with_extern_border(const PXImageR* px_src, PXImageR* px_dst,
                                                      ZMemInfo buf);
bool px_gaussian7x7(const PXImageR* px_src, PXImageR* px_dst, ZMemInfo buf);
// Plain twin of px_gaussian7x7 (same bytes).
bool px_gaussian7x7_c(const PXImageR* px_src, PXImageR* px_dst, ZMemInfo buf);

pxFloat32 fastAtan2(pxFloat32 y, pxFloat32 x);
pxUInt32 RNG_next(pxUInt64* state);
pxInt32 RNG_uniform(pxInt32 a, pxInt32 b, pxUInt64* state);
// npoints random points with coordinates in [-patchSize/2, patchSize/2].
void makeRandomPattern(pxInt32 patchSize, ZPOINT* pattern, pxInt32 npoints);
// ntuples tuples of tupleSize distinct points drawn from the first poolSize
// points of pattern0.
void initializeOrbPattern(const ZPOINT* pattern0, ZPOINT* pattern, pxInt32 ntuples,
                          pxInt32 tupleSize, pxInt32 poolSize);

// Steps of the operator, usable on their own. slam_pxcomputeKeyPoints_c
// finds at most *featuresNum key points of one level (its region, level
// coordinates) and stores how many it kept; 0 when the arena runs out.
void slam_pxcomputeKeyPoints_c(const PXImageR* px_src, pxKeypoint* px_keypoints,
                               pxInt32* featuresNum, pxInt32 level_i, pxInt32 firstLevel,
                               pxFloat64 scaleFactor, pxInt32 edgeThreshold, pxInt32 patchSize,
                               pxInt32 scoreType, ZMemInfo buf);
// Harris response of every point over the blockSize x blockSize block
// around it (top-left at the point minus blockSize/2), scaled by
// (1 / (4 blockSize 255))^4; a blockSize below 1 leaves the points as they are.
void slam_pxHarrisResponses(const pxUInt8* src_gray_img, pxInt32 img_rows, pxInt32 img_cols,
                            pxInt32 img_stride, pxInt32 key_num, pxKeypointS* pts,
                            pxInt32 blockSize, pxFloat32 harris_k, ZMemInfo buf);
pxFloat32 slam_IC_Angle(const pxUInt8* src_gray_image, pxInt32 img_stride, pxInt32 half_k,
                        ZPOINT_2F pt, const pxInt32* u_max);
// NEON form of slam_IC_Angle for half_k 15 (same angle); it also reads the
// 16 columns right of the window, which must be readable.
pxFloat32 px_ic_angle15(const pxUInt8* src_gray_image, pxInt32 img_stride, ZPOINT_2F pt,
                        const pxInt32* u_max);
void calc_orb_descriptor(OrbDescriptorParam param);
// Plain twin of the vector descriptor step (same bytes).
void calc_orb_descriptor_c(OrbDescriptorParam param);
