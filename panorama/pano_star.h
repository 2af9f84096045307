// Star detector of the reduced grey frame: integral images, per-pixel star
// responses (inner star against the ring of the next larger star, strongest of
// a series of pattern pairs) with the winning star size, and the histogram
// threshold of the response magnitudes.
//
// Every pass leaves response 0 and size 0 at a pixel whose stars do not fit
// inside the integral images, so no read leaves them whatever rectangles the
// caller passes.
#pragma once

#include <pthread.h>

#include "panorama/pano_types.h"

// Star sizes per size index; the 18th entry ends the list of the NEON pass.
extern const pxInt16 sizes0[18];
// Pattern k compares the star of size index pairs[k][1] (inner) with the one
// of size index pairs[k][0] (outer); (-1, -1) ends the table.
extern const pxInt32 pairs[13][2];
// Fixed 2^23-scaled weights of the eight patterns of the NEON pass and the
// size-12 kernels: iw * inner == ow * total, so a uniform patch gives 0.
extern const pxInt32 kStarFixedInnerWeights[8];
extern const pxInt32 kStarFixedOuterWeights[8];
// The fixed pattern sizes of the NEON pass (the size-2 and size-32 patterns
// negated: they never become key points).
extern const pxInt16 kStarFixedSizes[12];

// Block of one response worker.
typedef struct tagRespThreadParam {
  pxInt32* resp_image;
  pxInt16* size_image;
  pxInt32*** patch_pos;  // 8 corner arrays, one pointer per size index
  pxInt16* sizes1;
  pxInt32 patch_cols;
  pxInt32 start_row;
  pxInt32 end_row;
  pxInt32 resp_rows;
  pxInt32 resp_cols;
  pxInt32* ow;
  pxInt32* iw;
  pxInt32 star_idx_num;
  pxInt32 pattern_num;
  pxUInt8* flat_map;
  ZTime t_patch;
  ZTime t_resp;
  ZTime t_max;
  // Response-map rows fit_top .. fit_bottom - 1 and columns fit_left ..
  // fit_right - 1 are those whose stars lie inside the integral images; the
  // kernels write 0 elsewhere.
  pxInt32 fit_top;
  pxInt32 fit_bottom;
  pxInt32 fit_left;
  pxInt32 fit_right;
} RespThreadParam;

// Padded integral images ((rows + 1) x (cols + 1) entries each, row 0 zero).
void kwcomputeIntegralImages(const pxUInt8* matI, pxInt32 rows, pxInt32 cols, pxInt32* matS,
                             pxInt32* matT, pxInt32* _FT);
void kwcomputeIntegralImages_o1(const pxUInt8* matI, pxInt32 rows, pxInt32 cols, pxInt32* matS,
                                pxInt32* matT, pxInt32* _FT);
void kwcomputeIntegralImages_o2(const pxUInt8* matI, pxInt32 rows, pxInt32 cols, pxInt32* matS,
                                pxInt32* matT, pxInt32* _FT);
// Unpadded images (roi.area entries each: the padded entries [y + 1][x + 1])
// of the part of the grey image inside roi; the grey rows are roi->cols apart.
// Works through heap scratch of about (roi.rows + 1) * (roi.cols + 1) * 13
// bytes; nothing is written when that cannot be had or roi leaves the image.
void kwComputeIntegralImages_for_roi(const pxUInt8* matI, pxInt32 rows, pxInt32 cols,
                                     const ZRECT* roi, pxInt32* matS, pxInt32* matT,
                                     pxInt32* matFT);

// Single-thread pass, unpadded images, fixed eight patterns, four pixels per
// step; responses and sizes hold responses_rect.area + 4 entries. Histogram
// over point_rect (clipped to the response map), shift 22, budget 50000.
pxInt32 kwStarDetectorComputeResponses_INT_o1_neon(const pxInt32* sum, const pxInt32* tilted,
                                                   const pxInt32* flatTilted,
                                                   const ZRECT* integral_rect,
                                                   const ZRECT* responses_rect,
                                                   const ZRECT* point_rect, pxInt32* responses,
                                                   pxInt16* sizes, pxInt32* hist_responses);
// Threaded pass on eight workers, padded images, pattern count from
// star_max_size. When its scratch cannot be carved from buf the maps are all
// 0 and the threshold 0 (no pixel passes it).
pxInt32 kwStarDetectorComputeResponses_INT_o4(pxInt32* responses, pxInt16* sizes,
                                              const pxInt32* sum, const pxInt32* tilted,
                                              const pxInt32* flatTilted,
                                              const pxUInt8* gray_down_sample,
                                              const ZRECT* integral_rect,
                                              const ZRECT* responses_rect,
                                              const ZRECT* point_rect, pxInt32 star_max_size,
                                              pxInt32* hist_responses, ZMemInfo buf);
void* calc_resp_custom(void* thread_param);
void* calc_resp_pattern4(void* thread_param);

// Fixed-weight kernels over twelve size indices (every pointer at the first
// response pixel; the caller keeps every star inside the images).
void calc_resp_size12_pattern8(pxInt32* resp_image, pxInt16* size_image,
                               const pxInt32*** patch_pos, const pxInt16* sizes1,
                               pxInt32 patch_cols, pxInt32 resp_rows, pxInt32 resp_cols);
void calc_resp_size12_pattern8_o1(pxInt32* resp_image, pxInt16* size_image,
                                  const pxInt32*** patch_pos, const pxInt16* sizes1,
                                  pxInt32 patch_cols, pxInt32 resp_rows, pxInt32 resp_cols);
void calc_resp_size12_pattern8_o2(pxInt32* resp_image, pxInt16* size_image,
                                  const pxInt32*** patch_pos, const pxInt16* sizes1,
                                  pxInt32 patch_cols, pxInt32 resp_rows, pxInt32 resp_cols);

// Helpers shared with the tests: s, t and area of a size index; the pattern
// count and star index of the threaded pass; its run-time weights; the
// histogram threshold.
pxInt32 px_star_half_diag(pxInt32 size_index);
pxInt32 px_star_area(pxInt32 size_index);
pxInt32 px_star_index(pxInt32 star_max_size);
pxInt32 px_star_pattern_num(pxInt32 star_idx_num);
void px_star_runtime_weights(pxInt32 pattern_num, pxInt32* iw, pxInt32* ow);
pxInt32 px_star_threshold(const pxInt32* hist, pxInt32 shift, pxInt32 budget);

// Detector parameters and working rectangles (see init_feature_param).
typedef struct tagZFeaParam {
  pxInt32 lineThresholdProjected;
  pxInt32 lineThresholdBinarized;
  pxInt32 suppressNonmaxSize;
  ZRECT point_rect;
  ZRECT responses_rect;
  ZRECT base_rect;
  pxInt32 ref_level;
  pxInt32 star_max_size;
} ZFeaParam;

// Working set of one detection.
typedef struct tagZKeyBaseInfo {
  const pxUInt8* image_data;
  pxUInt8* gray_down_sample;
  pxInt32* gray_down_sample_sum;
  pxInt32 src_rows;
  pxInt32 src_cols;
  pxInt32 down_zoom;
  pxInt32 star_max_size;
  ZKeyPoint* key_points;
  pxInt32* point_num;
  pxInt32* point_size_num;
  pxInt32 thread_num;
} ZKeyBaseInfo;

// Key-point capacity of a parameter set: point_rect.area / 25 (0 when empty).
pxInt32 px_star_capacity(const ZFeaParam* fea_param);
pxInt32 px_star_capacity_rect(const ZRECT* point_rect);

// Detection pipelines: reduce, integrate, respond, suppress, regroup by size
// class. New key points are appended while *point_num is below the capacity;
// afterwards the whole array is grouped by class and point_size_num holds the
// ten counts. Nothing is added when an arena block is missing, a rectangle is
// empty or a supported reduction does not give base_rect's size.
// Single-thread pipeline (factors 4 and 8, NEON responses).
void get_key_points_with_down(ZKeyBaseInfo* base_info, const ZFeaParam* fea_param, ZMemInfo buf);
// Threaded pipeline (factors 2, 4 and 8); key points only for
// suppressNonmaxSize 5.
void get_key_points_with_down_o1(ZKeyBaseInfo* base_info, const ZFeaParam* fea_param,
                                 ZMemInfo buf);

// Non-maximum rule over point_rect's tiles (side delta + 1, neighbourhood
// radius delta, delta = suppressNonmaxSize >> 1); only positions inside the
// response map are read, and a candidate whose neighbourhood or line samples
// leave it is no key point. Stops at point_rect.area / 25 key points.
void kwStarDetectorSuppressNonmax_sub_region(ZKeyPoint* key_point, pxInt32* point_num,
                                             const pxInt32* responses, const pxInt16* sizes,
                                             const ZRECT* responses_rect, const ZRECT* point_rect,
                                             pxInt32 suppressNonmaxSize, pxInt32 responseThreshold,
                                             pxInt32 lineThresholdProjected,
                                             pxInt32 lineThresholdBinarized);
void kwStarDetectorSuppressNonmax_sub_region_o1_suppSize5(
    ZKeyPoint* key_point, pxInt32* point_num, const pxInt32* responses, const pxInt16* sizes,
    const ZRECT* responses_rect, const ZRECT* point_rect, pxInt32 responseThreshold,
    pxInt32 lineThresholdProjected, pxInt32 lineThresholdBinarized, ZMemInfo buf);
// True when the candidate at (ptx, pty) of a map with row length cols lies on
// a line; every sample p +- 4 * (size / 4) +- 1 must lie inside the map.
bool kwStarDetectorSuppressLines_o2(const pxInt32* responses, const pxInt16* sizes, pxInt32 cols,
                                    pxInt32 ptx, pxInt32 pty, pxInt32 lineThresholdProjected,
                                    pxInt32 lineThresholdBinarized);
// Regrouping: size_index = table[size >> 1] for every point, then the points
// grouped by class 0 .. 9 in their order, counts in point_size_num. A point
// whose size has no class keeps its place after the classes (uncounted).
// scratch holds *point_num points.
void px_star_regroup(ZKeyPoint* key_points, pxInt32 point_num, pxInt32* point_size_num,
                     const pxUInt8* table, pxInt32 table_len, ZKeyPoint* scratch);
// The 128-entry class table of the threaded pipeline (entries past 45 hold
// 255: no class).
void px_star_class_table(pxUInt8 table[128]);
extern const pxUInt8 kStarClassTable12[12];
// Thresholds (10, 8), suppression size 5 and the three rectangles of a
// rows x cols image reduced by 2^ref_level: point margin b = 2 s + (s >> 1) +
// 10, response margin b - s - 5 (s = star_max_size).
void px_star_set_rects(ZFeaParam* fea_param, pxInt32 rows, pxInt32 cols, pxInt32 ref_level,
                       pxInt32 star_max_size);
