// The cylinder of a sweep: its parameters, the usable extent of a projected
// frame across the sweep, the source-column table of vertical sweeps, and
// the projection of the first frame into the canvas by 8 worker threads.
#pragma once

#include "panorama/pano_types.h"

typedef struct tagPXCYParam {
  pxSize src_size;  // full-resolution frame
  pxSize src_half;  // hc, hr
  double theta;     // field angle along the sweep, radians
  double focal;     // pixels
  pxSize cy_size;   // cylinder image (cy_cols, cy_rows)
  pxSize cy_half;   // cy_hc, cy_hr
} PXCYParam;

// One projection worker's share: cylinder rows [start_row, end_row).
typedef struct tagCylindricalProjectParam {
  pxImageInfo* dst;
  pxImageInfo* mask;
  const ZRECT* dst_roi;  // left and top: where the cylinder image lands
  const pxImageInfo* src;
  const PXCYParam* cy_param;
  const pxInt32* cy_table;
  pxInt32 start_row;
  pxInt32 end_row;
} CylindricalProjectParam;

// Fills every field; returns 0.
pxInt32 init_cylindrical_param(PXCYParam* cy_param, pxSize src_size, pxInt32 move_direct,
                               pxFloat32 theta);
// Usable height (directions 0, 1) or width (2, 3) of a projected frame; 0
// for other directions.
pxInt32 get_cy_width(const PXCYParam* cy_param, pxInt32 move_direct);
// Carves and fills the cylinder-to-source table (row-major source columns
// for directions 2 and 3, column-major source rows otherwise); null when the
// arena cannot hold it.
void init_table_for_fxy(pxInt32** table_output, pxInt32 move_direct, const PXCYParam* cy_param,
                        ZMemInfo* buf);
// Projects src onto the cylinder into dst at dst_roi, marking mask, in 2x2
// blocks. Blocks whose source lies outside the frame or whose target lies
// outside the canvas are left alone. Directions above 3, or an arena without
// room for the worker records, paint nothing.
void cylindrical_project(pxImageInfo* dst, pxImageInfo* mask, const ZRECT* dst_roi,
                         const pxImageInfo* src, const PXCYParam* cy_param,
                         const pxInt32* cy_table, pxInt32 move_direct, ZMemInfo buf);
// Whether buf can hold the worker records of cylindrical_project.
bool cylindrical_project_fits(ZMemInfo buf);
// Worker bodies (a CylindricalProjectParam each); they return null.
void* cylindrical_project_in_horizontal_on_range(void* param);
void* cylindrical_project_in_vertical_on_range_2(void* param);

// Single-threaded per-pixel projections of a packed NV21 frame (stride =
// width) into a packed NV21 cylinder image (stride = cy_cols); no caller.
void cylindrical_project_with_center(pxUInt8* dst, pxUInt8* mask, const pxUInt8* src,
                                     const PXCYParam* cy_param, ZMemInfo buf);
void cylindrical_project_with_center_in_dir(pxUInt8* dst, pxUInt8* mask, const pxUInt8* src,
                                            const PXCYParam* cy_param, ZMemInfo buf);
