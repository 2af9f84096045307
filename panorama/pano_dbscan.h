// Match pruning by clustering the matches' displacements (DBSCAN), and the
// clustering itself for 2-D and general-dimension points.
#pragma once

#include "panorama/pano_match.h"
#include "panorama/pano_types.h"

// The float matcher's match record is the Hamming matcher's record.
typedef pxDMatch ZDMatch;

// One clustered point.
typedef struct tagZDBObj {
  pxInt32 data_id;       // index in the input order
  pxInt32 label_id;      // cluster 0, 1, ...; -1 noise
  pxInt32 nb_num;        // other points within the radius
  pxInt32 core_pts_num;  // entries in corepts
  pxInt32* corepts;      // core-list positions of adjacent core points
  pxInt8 pointType;      // 0 unclassified or noise, 1 border, 2 core
  pxBool visited;
  pxUInt8 reserved[2];
} ZDBObj;

// Keeps only the matches whose displacement ref_key[trainIdx] -
// curr_key[queryIdx] belongs to the largest cluster (ties: lowest label);
// compacted in place, order not kept. Without a cluster (or without scratch)
// the matches stay as they are.
void eliminate_dismatches_by_pos_check_p2f(pxInt32* matched_points_num, ZDMatch* matches,
                                           const ZPOINT_2F* curr_key, const ZPOINT_2F* ref_key,
                                           pxFloat32 eps, pxInt32 minPts, ZMemInfo buf);

// The pruning above on displacements written by fill(ctx, i, &dx, &dy) for
// match i (shared by the float- and integer-point forms).
typedef void (*px_displacement_fn)(const void* ctx, const ZDMatch& m, pxFloat32* dx, pxFloat32* dy);
void px_prune_by_displacement(pxInt32* matched_points_num, ZDMatch* matches,
                              px_displacement_fn fill, const void* ctx, pxFloat32 eps,
                              pxInt32 minPts, ZMemInfo buf);

// Clusters point_num points (x, y pairs in feature); eps is compared with
// squared distances (strictly less). Returns the number of clusters; 0 when
// the arena cannot supply the scratch (every point then noise).
pxInt32 dbscan_f2(ZDBObj* dataset, const pxFloat32* feature, pxInt32 point_num, pxFloat32 eps,
                  pxInt32 minPts, ZMemInfo buf);
// The same over feature_dim floats per point.
pxInt32 dbscan(ZDBObj* dataset, const pxFloat32* feature, pxInt32 feature_dim, pxInt32 point_num,
               pxFloat32 eps, pxInt32 minPts, ZMemInfo buf);

// Sum of squared component differences over fn components (0 for fn <= 0).
pxFloat32 square_distance(pxInt32 fn, const pxFloat32* fa, const pxFloat32* fb);
