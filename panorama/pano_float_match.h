// Matching and pruning of the star key points' 64-value integer
// descriptors: distances, nearest-neighbour matching with a one-to-one
// check, sorting and an automatic cut of the match list, displacement
// pruning on integer key points and removal of moving regions.
#pragma once

#include "panorama/pano_dbscan.h"
#include "panorama/pano_types.h"

// One cluster of the moving-region check.
typedef struct tagZLabelInfo {
  pxInt32 label_id;
  pxInt32 data_num;
  pxFloat32 dx_sum;
  pxFloat32 dy_sum;
  pxFloat32 mean_dx_dy_sum2;  // (dx_sum^2 + dy_sum^2) / data_num
} ZLabelInfo;

// Stable two-way bubble sort by ascending distance.
void sort_matches(pxInt32 matches_num, ZDMatch* matches);
// Split index of the sorted list by Otsu's criterion over the distances
// (matches_num itself when nothing splits it, or without scratch).
pxInt32 cut_mismatch_points(pxInt32 matches_num, const ZDMatch* matches, ZMemInfo buf);
// Matched positions times down_zoom.
void select_good_points2(ZPOINT* curr_good, ZPOINT* base_good, pxInt32 good_matches_num,
                         const ZDMatch* matches, const ZKeyPoint* curr_key,
                         const ZKeyPoint* base_key, pxInt32 down_zoom);

// Sum of squared differences of two 64-value descriptors, modulo 2^32 (the
// four forms give the same result for every input).
pxInt32 get_dis_for_float_dim_64_7(const pxInt32* a, const pxInt32* b);
pxInt32 get_dis_d64_o1(const pxInt32* a, const pxInt32* b);
pxInt32 get_dis_d64_o2(const pxInt32* a, const pxInt32* b);
pxInt32 get_dis_d64_o3(const pxInt32* a, const pxInt32* b);

// Nearest train descriptor of every query (first smallest distance); a train
// descriptor chosen by several queries keeps those at its smallest distance.
// Survivors compacted in place; *match_num 0 without scratch.
void kwKnnMatch_o14(const pxInt32* query, const pxInt32* train, pxInt32 query_num,
                    pxInt32 train_num, ZDMatch* matchers, pxInt32* match_num, ZMemInfo buf);
// Whole key-point records of each match, in match order.
void select_matched_points(ZKeyPoint* curr_matched_points, ZKeyPoint* ref_matched_points,
                           pxInt32 matched_points_num, const ZDMatch* matches,
                           const ZKeyPoint* curr_key, const ZKeyPoint* ref_key);
// The displacement-cluster pruning on integer key points.
void eliminate_dismatches_by_pos_check(pxInt32* matched_points_num, ZDMatch* matches,
                                       const ZKeyPoint* curr_key, const ZKeyPoint* ref_key,
                                       pxFloat32 eps, pxInt32 minPts, ZMemInfo buf);
// Removes the matches of spatial clusters of the reference points that move
// clearly more than the others (nothing with fewer than 2 clusters, without
// a clear split, or without scratch).
void eliminate_matches_in_moving_region(pxInt32* matched_points_num, ZDMatch* matches,
                                        const ZKeyPoint* curr_key, const ZKeyPoint* ref_key,
                                        pxInt32 rows, pxInt32 cols, ZMemInfo buf);
void eliminate_matches_in_moving_region_p2f(pxInt32* matched_points_num, ZDMatch* matches,
                                            const ZPOINT_2F* curr_key, const ZPOINT_2F* ref_key,
                                            pxFloat32 eps, pxInt32 minPts, ZMemInfo buf);
