// Grey dilation and erosion with square windows, mask AND, rectangle
// intersection and trimming, small combinatorics, and a point-in-region test
// against straight lines. Images are packed row x col bytes.
#pragma once

#include "panorama/pano_types.h"

// The line A x + B y + C = 0.
typedef struct tagZLine {
  pxFloat32 A;
  pxFloat32 B;
  pxFloat32 C;
} ZLine;

// The first num of 16 lines.
typedef struct tagZLineRegion {
  pxInt32 num;
  ZLine line[16];
} ZLineRegion;

// Max (Dilate) or min (Erode) over step x step windows at offsets -(step/2)
// .. step - step/2 - 1, written for rows and columns step/2 .. row - step/2
// (exclusive) inside the image; the whole destination is cleared to 0 first.
void Dilate(const pxUInt8* pSrc, pxUInt8* pDst, pxInt32 row, pxInt32 col, pxInt32 step);
void Erode(const pxUInt8* pSrc, pxUInt8* pDst, pxInt32 row, pxInt32 col, pxInt32 step);
// Max over the centred (2r + 1)^2 window, r = step >> 1, for rows and
// columns r .. row - r (exclusive) inside the image; other pixels untouched.
void close_edge(const pxUInt8* pSrc, pxUInt8* pDst, pxInt32 row, pxInt32 col, pxInt32 step);
// Max / min over a step x step window whose top-left corner (y - r, x - r),
// r = step >> 1, is clamped into the image, for every pixel; the window is
// cut to the image when step exceeds it. step < 1 gives 0 / 255.
void dilate_full(const pxUInt8* pSrc, pxUInt8* pDst, pxInt32 row, pxInt32 col, pxInt32 step);
void erode_full(const pxUInt8* pSrc, pxUInt8* pDst, pxInt32 row, pxInt32 col, pxInt32 step);

// dst[i] = A[i] & B[i] for i < image_size (the second in 16-byte blocks, then
// the tail: exactly image_size bytes).
void get_image_and2(pxUInt8* dst, pxInt32 image_size, const pxUInt8* A, const pxUInt8* B);
void get_image_and3(pxUInt8* dst, pxInt32 image_size, const pxUInt8* A, const pxUInt8* B);

// Intersection of a and b; all seven fields 0 and false when it is empty.
pxBool get_coincide_rect(ZRECT* coinside_rect, ZRECT a, ZRECT b);
// src trimmed against the part of exclude that overlaps reserve.
void get_rest_rect(ZRECT* dst, ZRECT src, ZRECT exclude, ZRECT reserve);

// 1 x 2 x .. x series (0 for series <= 0) and m! / (n! (m - n)!) as the
// library computes them: 32-bit products that wrap around.
pxInt32 get_factorial(pxInt32 series);
pxInt32 get_combine_num(pxInt32 m, pxInt32 n);

// A = y2 - y1, B = x2 - x1, C = (y1 - y2) x1 + (x1 - x2) y2 (the line
// through (x2, y1) and (x1, y2)), the first product fused onto the second.
void get_line(ZLine* line, pxFloat32 x1, pxFloat32 y1, pxFloat32 x2, pxFloat32 y2);
// x of the line at y; -1 for a line with |A| < 1e-12.
pxFloat32 get_x_in_line(pxFloat32 y, ZLine line);
// True when x lies left of an odd number of the region's lines (at most 16).
pxBool judge_inside_of_region(pxFloat32 x, pxFloat32 y, ZLineRegion region);
