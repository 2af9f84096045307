// FAST segment-test corners (16-pixel circle of radius 3) with 3x3
// non-maximum suppression, the border filter and the retention of the
// strongest key points by response. Scratch comes from the by-value arena.
#pragma once

#include "panorama/pano_types.h"

typedef struct tagpxKeypointS {
  ZPOINT_2F pt;        // column and row in the detector's image
  pxFloat32 response;  // FAST score, or a Harris response set by the ORB code
} pxKeypointS;

// Bounds of the block of records equal to the pivot after one partition
// step: first inclusive, second exclusive.
typedef struct tagpxPairKey {
  pxKeypointS* first;
  pxKeypointS* second;
} pxPairKey;

// Largest number of key points the detectors write: the room their caller
// provides, (rows - 3) x (cols - 3) / 8 records.
pxInt32 px_fast_capacity(pxInt32 img_rows, pxInt32 img_cols);

// FAST corners with non-maximum suppression (patternSize 16). Writes at most
// px_fast_capacity(img_rows, img_cols) key points.
void px_fast_o1(const pxUInt8* src_gray_img, pxInt32 img_rows, pxInt32 img_cols,
                pxInt32 img_stride, pxInt32* key_num, pxKeypointS* keypoints, pxInt32 patternSize,
                pxInt32 threshold, ZMemInfo buf);
// Plain twin of px_fast_o1 (no vector screening; same key points).
void px_fast_o1_c(const pxUInt8* src_gray_img, pxInt32 img_rows, pxInt32 img_cols,
                  pxInt32 img_stride, pxInt32* key_num, pxKeypointS* keypoints,
                  pxInt32 patternSize, pxInt32 threshold, ZMemInfo buf);
// The same detector with switchable suppression (responses 0 without it).
void slam_pxFAST_t_y(const pxUInt8* src_gray_img, pxInt32 img_rows, pxInt32 img_cols,
                     pxInt32 img_stride, pxInt32* key_num, pxKeypointS* keypoints,
                     pxInt32 patternSize, pxInt32 threshold, pxBool nonmax_suppression,
                     ZMemInfo buf);

void slam_pxrunByImageBorder(pxInt32* key_num, pxKeypointS* keypoints, pxInt32 imageheight,
                             pxInt32 imagewidth, pxInt32 borderSize, ZMemInfo buf);
void pxretainBest(pxInt32* key_num, pxKeypointS* keypoints, pxInt32 n_points, ZMemInfo buf);

// Offsets of the circle of patternSize (8, 12 or 16) for rowStride, the
// first patternSize/2 + 1 entries repeated after the circle (25 entries).
void slam_makeOffsets(pxInt32* pixel, pxInt32 rowStride, pxInt32 patternSize);
// Largest threshold for which the centre is still a 16-point corner.
pxInt32 slam_cornerScore(const pxUInt8* ptr, const pxInt32* pixel, pxInt32 threshold);

// Selection by response, greater first.
void swap_key(pxKeypointS* left, pxKeypointS* right);
void px_Med3(pxKeypointS* _First, pxKeypointS* _Mid, pxKeypointS* _Last);
void px_Median(pxKeypointS* _First, pxKeypointS* _Mid, pxKeypointS* _Last);
pxPairKey px_Unguarded_partition(pxKeypointS* _First, pxKeypointS* _Last);
pxKeypointS* px_Move_backward(pxKeypointS* _First, pxKeypointS* _Last, pxKeypointS* _Dest);
void px_Insertion_sort(pxKeypointS* _First, pxKeypointS* _Last);
void px_nth_element(pxKeypointS* _First, pxKeypointS* _Nth, pxKeypointS* _Last);
