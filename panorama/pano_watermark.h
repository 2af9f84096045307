// White text stamped into images: a writer over the built-in 8 x 9 cell font
// and a fixed label in the luma plane. They write 255 and never read the
// image; only pixels inside the image are painted.
#pragma once

#include "panorama/pano_types.h"

// 37 glyphs of 8 rows x 9 cells (0 clear, 1 set), row by row: "0" .. "9",
// "A" .. "Z", "-".
extern const pxUInt8 water[37][72];

// The label of commFunc_add_water_marking: the library's name and version.
extern const char kWaterLabel[13];

// One glyph into an interleaved image of cols pixels of stride bytes per
// row and rows rows, origin at pixel (pos_x, pos_y): glyph row r starts
// scale rows below the previous one, cell c scale x stride bytes right of
// the previous one, and a set cell is a block of scale x stride bytes in
// each of scale x stride rows.
void add_water_marking_one(pxUInt8* image_data, int rows, int cols, const pxUInt8* water, int pos_x,
                           int pos_y, int scale, int stride);
// inStr from (pos_x, pos_y), the pen moving 10 x scale pixels per character;
// digits, letters of either case and "-" are painted, blanks are not, and
// any other character is skipped with "unsupport character %c" in the log.
void add_water_marking(pxUInt8* image_data, const char* inStr, int rows, int cols, int pos_x,
                       int pos_y, int scale, int stride);
// wr x wc cells of one glyph into plane 0, each set cell a scale x scale
// square at (pos_x + c scale, pos_y + r scale).
void commFunc_add_water_marking_one(pxImageInfo* pImage_data_src, const pxUInt8* water, int wr,
                                    int wc, int pos_x, int pos_y, int scale);
// The twelve characters of kWaterLabel, character k at pos_x + 10 k scale.
void commFunc_add_water_marking(pxImageInfo* pImage_data_src, int pos_x, int pos_y, int scale);
