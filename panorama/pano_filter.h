// Separable integer filter engine for 8-bit image regions: every source row
// of the region, extended by extrapolated pixels at the whole image's edges,
// goes once through a horizontal pass into a ring of 32-bit rows; every
// output row is one vertical pass over the ring. Pixels outside the region
// but inside the whole image are real neighbours. All memory comes from the
// arena given by pointer.
//
// The horizontal pass applies row_filter, kernel_size.s32Height taps, and
// the vertical pass col_filter, kernel_size.s32Width taps (centred, taken as
// symmetric); each pass's geometry follows its own kernel's length. Both
// lengths must be odd. Served: depth PX_DATA_TYPE_8U, border kinds 0 to 4,
// regions inside the whole image; for anything else, or an arena too short
// for the run's blocks, nothing is written.
#pragma once

#include "panorama/pano_orb.h"
#include "panorama/pano_types.h"

// Element type code: bits 0-2 the depth, bits 3-11 the channel count - 1.
typedef enum tagpxDataType {
  PX_DATA_TYPE_8U = 0,
  PX_DATA_TYPE_8S = 1,
  PX_DATA_TYPE_16U = 2,
  PX_DATA_TYPE_16S = 3,
  PX_DATA_TYPE_32S = 4,
  PX_DATA_TYPE_32F = 5,
  PX_DATA_TYPE_64F = 6,
  PX_DATA_TYPE_USRTYPE1 = 7,
  PX_DATA_TYPE_32U = 8,
} pxDataType;

typedef struct tagFilterEngine {
  pxInt32 srcType;
  pxInt32 dstType;
  pxInt32 bufType;  // 32-bit signed with the source's channel count
  pxInt32 rowBorderType;
  pxInt32 columnBorderType;
  pxInt32 borderElemSize;  // border-table entries per pixel
  pxInt32* row_filter;
  pxInt32* col_filter;
  pxSize kernel_size;
  pxInt32 SHIFT;
  pxInt32 DELTA;
  pxUInt8* constBorderValue;  // BORDER_CONSTANT only, else null
  pxInt32 border_value_num;   // bytes in constBorderValue
} FilterEngine;

typedef struct tagFilterEngineRun {
  pxInt32 maxWidth;
  pxInt32 dx1;
  pxInt32 dx2;
  pxInt32 bufStep;
  pxInt32 startY;
  pxInt32 startY0;
  pxInt32 endY;
  pxInt32 rowCount;
  pxInt32 dstY;
  pxSize wholeSize;
  ZRECT roi;
  pxInt32* borderTab;
  pxUInt8* ringBuf;
  pxUInt8* srcRow;
  pxUInt8* constBorderRow;
  pxInt32 rows_num;
  pxUInt8** rows;
  // Horizontal passes of rows that BORDER_WRAP brings in from the far edge
  // of the image (s32Width - 1 slots), and whether the last start succeeded.
  pxUInt8* wrapRows;
  pxInt32 ready;
} FilterEngineRun;

typedef struct tagpxScaleF64 {
  pxFloat64 val[4];
} pxScaleF64;

// Sizes of a type code's sample and element in bytes, its depth and channels.
pxInt32 px_type_depth(pxInt32 type);
pxInt32 px_type_channels(pxInt32 type);
pxInt32 px_elem_size1(pxInt32 type);
pxInt32 px_elem_size(pxInt32 type);

// unroll_to zero samples of the type's depth (the border scalar is zero).
void pxscalarToRawData(void* _buf, pxInt32 type, pxInt32 unroll_to);

// Prepares r for src_roi of an image_size image; returns the first source
// row to feed relative to the region's first row. A start it cannot serve
// leaves r not ready (proceed then writes nothing) and returns 0.
pxInt32 start_a(const FilterEngine* p, FilterEngineRun* r, pxSize image_size, ZRECT src_roi,
                ZMemInfo* buf);
pxInt32 remainingInputRows(const FilterEngineRun* r);
pxInt32 remainingOutputRows(const FilterEngineRun* r);
// Feeds up to count source rows from src (rows srcstep bytes apart, at the
// region's left column of the next row to feed), writes every output row
// that becomes complete and returns their number.
pxInt32 proceed(const FilterEngine* p, FilterEngineRun* r, const pxUInt8* src, pxInt32 srcstep,
                pxInt32 count, pxUInt8* dst, pxInt32 dststep);
void px_apply(const FilterEngine* p, const PXImageR* px_src, pxUInt8* px_dst, pxInt32 px_src_step,
              pxInt32 px_dst_step, ZPOINT dstOfs, ZMemInfo* buf);

// Horizontal pass: D[i] = sum over k < ksize of kernel[k] S[i + k cn], for
// i < width cn; dst receives int32 values.
void row_run(const pxUInt8* src, pxUInt8* dst, pxInt32 width, pxInt32 cn, pxInt32 ksize,
             const pxInt32* kernel_data);
// Vertical pass of count output rows of width samples from the int32 rows
// src[0 ..]: centre ksize/2, upper half of the kernel, (s + DELTA) >> SHIFT
// clamped to 0..255.
void col_run(const pxUInt8** src, pxUInt8* dst, pxInt32 dststep, pxInt32 count, pxInt32 width,
             pxInt32 ksize, const pxInt32* kernel_data, pxInt32 SHIFT, pxInt32 DELTA);
// Plain twins of the two passes (the same values).
void row_run_c(const pxUInt8* src, pxUInt8* dst, pxInt32 width, pxInt32 cn, pxInt32 ksize,
               const pxInt32* kernel_data);
void col_run_c(const pxUInt8** src, pxUInt8* dst, pxInt32 dststep, pxInt32 count, pxInt32 width,
               pxInt32 ksize, const pxInt32* kernel_data, pxInt32 SHIFT, pxInt32 DELTA);

// Single-channel 7 x 7 family (the same results as the general engine on a
// one-channel 7 x 7 engine; any other engine writes nothing).
void row_run_c1_7x7(const pxUInt8* src, pxUInt8* dst, pxInt32 width, const pxInt32* kernel_data);
void col_run_c1_7x7(const pxUInt8** src, pxUInt8* dst, pxInt32 dststep, pxInt32 count,
                    pxInt32 width, pxInt32 ksize, const pxInt32* kernel_data, pxInt32 SHIFT,
                    pxInt32 DELTA);
pxInt32 proceed_7x7(const FilterEngine* p, FilterEngineRun* r, const pxUInt8* src,
                    pxInt32 srcstep, pxInt32 count, pxUInt8* dst, pxInt32 dststep);
void px_apply_7x7(const FilterEngine* p, const PXImageR* px_src, PXImageR* px_dst, ZMemInfo* buf);
