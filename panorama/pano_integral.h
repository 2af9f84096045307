// Integral images of an 8-bit grey image: the upright sum table S and the
// tilted T and flat-tilted F tables of 45-degree regions, each (rows + 1) x
// (cols + 1) signed 32-bit entries (row pitch cols + 1, row 0 zero). Entries
// wrap on 32-bit overflow.
#pragma once

#include "panorama/pano_types.h"

// The one recurrence behind every table routine here and the star detector's
// padded integral images. S, or T and F together, may be null (not written).
// first_flat_is_pixel chooses F[1][0]: I(0, 0) or 0. For cols == 1 the
// tilted rules' reads right of the image count as 0; cols == 0 gives zero
// tables; negative sizes write nothing.
void px_integral_tables(const pxUInt8* I, pxInt32 rows, pxInt32 cols, pxInt32* S, pxInt32* T,
                        pxInt32* F, bool first_flat_is_pixel);
// Plain twin of px_integral_tables (the same entries).
void px_integral_tables_c(const pxUInt8* I, pxInt32 rows, pxInt32 cols, pxInt32* S, pxInt32* T,
                          pxInt32* F, bool first_flat_is_pixel);

// F[1][0] = I(0, 0); roi is not used.
void kw_computeIntegralImages(const pxUInt8* matI, pxInt32 rows, pxInt32 cols, ZRECT roi,
                              pxInt32* matS, pxInt32* matT, pxInt32* matFT);
// The same tables with F[1][0] = 0.
void kw_computeIntegralImages_o1(const pxUInt8* matI, pxInt32 rows, pxInt32 cols, pxInt32* matS,
                                 pxInt32* matT, pxInt32* matFT);
void kw_computeIntegralImages_o2(const pxUInt8* matI, pxInt32 rows, pxInt32 cols, pxInt32* matS,
                                 pxInt32* matT, pxInt32* matFT);
void kw_computeIntegralImages_o3(const pxUInt8* matI, pxInt32 rows, pxInt32 cols, pxInt32* matS,
                                 pxInt32* matT, pxInt32* matFT);
// T and F only, F[1][0] = 0.
void kw_computeIntegralImages_tilted_and_flatTilted(const pxUInt8* matI, pxInt32 rows,
                                                    pxInt32 cols, pxInt32* matT, pxInt32* matFT);
// The plain sum table S.
void kwIntegralOpenCV_o1_neon(const pxUInt8* _src, pxInt32 rows, pxInt32 cols, pxInt32* _sum);
