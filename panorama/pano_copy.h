// Region copies between NV21 / I420 / grey images, in-place conversions
// between NV21, I420 and YUYV, chroma split and merge, and a raw dump.
#pragma once

#include "panorama/pano_types.h"

// Packed NV21 images (pitch = their column count).
void copy_image_nv21(pxUInt8* dst_image, const pxUInt8* src_image, pxInt32 dst_rows,
                     pxInt32 dst_cols, pxInt32 src_rows, pxInt32 src_cols, const ZRECT* dst_roi,
                     const ZRECT* src_roi);
void copy_image_I420(pxUInt8* dst_image, const pxUInt8* src_image, pxSize dst_size,
                     pxSize src_size, const ZRECT* dst_roi, const ZRECT* src_roi);
void copy_image_NV21(pxUInt8* dst_image, const pxUInt8* src_image, pxSize dst_size,
                     pxSize src_size, const ZRECT* dst_roi, const ZRECT* src_roi);
// Grey and NV21 descriptors; false when both share plane 0 or the types
// differ. Note the source comes first.
bool copy_image(const pxImageInfo* src, pxImageInfo* dst, const ZRECT* src_roi,
                const ZRECT* dst_roi);

// In place: forward interleaves the two planar chroma planes as (second,
// first) pairs, backward splits them again. The image is left unchanged when
// the scratch line cannot be had.
void convert_I420toNv12(pxUInt8* image_data, pxInt32 rows, pxInt32 cols, bool is_forward);
void convert_I420toNv12_normal(pxUInt8* dst_nv21_image, pxInt32 dst_align,
                               const pxUInt8* src_i420_image, pxInt32 src_align, pxInt32 rows,
                               pxInt32 cols);
void split_uv_data(pxUInt8* uv_data, pxUInt8* u_data, pxUInt8* v_data, pxInt32 rows,
                   pxInt32 cols, pxInt32 align_byte, bool is_split);
// In place between NV21, I420 and YUYV (the YUYV forms need 2 x rows x cols
// bytes). False, nothing changed, for other pairs or when the arena cannot
// supply the scratch.
bool convert_image_type(pxUInt8* image_data, pxInt32 rows, pxInt32 cols,
                        pxImageType src_image_type, pxImageType dst_image_type, ZMemInfo buf);

// Longest path (terminator included) kw_camera_save_yuv builds.
constexpr int kCameraSavePathChars = 260;
// Writes image_size bytes to "r/<mark>_<index>.<suffix>" (created 0644,
// truncated); a path that does not fit is refused. Always 0.
pxInt32 kw_camera_save_yuv(const pxUInt8* image_data, pxInt32 image_size, const char* mark,
                           pxInt32 image_index, pxImageType image_type);
