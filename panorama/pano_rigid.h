// Translation estimate from matched point pairs: a RANSAC search over
// three-pair samples and a least-squares refit on the agreeing pairs.
#pragma once

#include "panorama/pano_types.h"

// Pairs (m1[i], m2[i]): a point of the frame in hand and the matching point
// already on the canvas.
typedef struct tagpxMatchPoints {
  ZPOINT_2F* m1;
  ZPOINT_2F* m2;
  pxInt32 count;
} pxMatchPoints;

// On success H[0..5] = [1, 0, tx; 0, 1, ty] mapping m1 onto m2 and true;
// false (H untouched) without consensus, with fewer than 3 pairs or when the
// arena cannot supply the scratch. fullAffine is accepted and not used.
pxBool px_estimateRigidTransform(const pxMatchPoints* matched_points, pxFloat64* H,
                                 pxBool fullAffine, ZMemInfo buf);

// Steps of the estimate.
pxBool cvEstimateRigidTransform(const ZPOINT_2F* A, const ZPOINT_2F* B, pxInt32 count,
                                pxFloat64* M, pxBool fullAffine, ZMemInfo buf);
// Translation fit: M = [1, 0, mean(b.x - a.x); 0, 1, mean(b.y - a.y)].
void icvGetRTMatrix(const ZPOINT_2F* a, const ZPOINT_2F* b, pxInt32 count, pxFloat64* M,
                    pxBool fullAffine);
// Bounding box of the points with floored edges; cols and rows are its width
// and height (area unused, 0).
ZRECT px_cvBoundingRect(const ZPOINT_2F* pts, pxInt32 count);
// One multiply-with-carry step.
pxUInt32 px_cvRandInt(pxUInt64* rng);
