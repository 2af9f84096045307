// Debug hooks through which the library's stages could save intermediate
// images, key points and tables. In this build every save hook is empty and
// nothing is written to any file. Two image helpers come with them.
#pragma once

#include "panorama/pano_types.h"

typedef enum tagZDebugType {
  Z_DEBUG_TYPE_NULL = 0,
  Z_DEBUG_TYPE_POINTS = 1,
  Z_DEBUG_TYPE_RECT = 2,
} ZDebugType;

// Extra information of debug_save_image: key points or a rectangle.
typedef struct tagZDebugInfo {
  ZDebugType debug_type;
  void* debug_data;
} ZDebugInfo;

// The hooks: each does nothing (get_file_path leaves its buffer untouched).
void get_file_path(char* file_path, int length, const char* name, int index1, int index2,
                   const char* suffix);
void debug_save_full_yuv_image(const char* name, int index, const pxUInt8* image, int rows, int cols,
                               int channel, int blob_num, const ZRECT* obj_rect);
void debug_save_full_yuv_image2(const char* name, int index, int index2, const pxUInt8* image,
                                int rows, int cols, int channel, int blob_num,
                                const ZRECT* obj_rect, bool bin);
void debug_save_txt_for_image(const char* name, int index, int index2, const pxUInt8* image,
                              int rows, int cols, int align, int channel);
void debug_save_yuv_jpg_image(const char* name, int index1, int index2, const pxUInt8* image_data,
                              int rows, int cols, int point_num, const ZKeyPoint* points,
                              float scale, bool binaryzation, pxImageType image_type);
void debug_save_txt_for_image_with_uint8(const char* name, int index1, int index2,
                                         const pxUInt8* image, int rows, int cols);
void debug_save_txt_for_image_with_uint16(const char* name, int index1, int index2,
                                          const pxUInt16* image, int rows, int cols);
void debug_save_txt_for_image_with_uint32(const char* name, int index1, int index2,
                                          const pxUInt32* image, int rows, int cols);
void debug_save_txt_for_image_with_int32(const char* name, int index1, int index2,
                                         const pxInt32* image, int rows, int cols);
void debug_save_txt_for_image_with_float32(const char* name, int index1, int index2,
                                           const pxFloat32* image, int rows, int cols);
void debug_save_txt_for_image_with_float64(const char* name, int index1, int index2,
                                           const pxFloat64* image, int rows, int cols);
void debug_save_hf_quality_and_point_num(const char* name, int index1, int index2, int image_index,
                                         int quality, int point_num, int roi_area);
void debug_save_jpg_with_match(const char* name, int index1, int index2, int matches_num,
                               const pxUInt8* image_data1, const pxUInt8* image_data2, int rows,
                               int cols, const ZKeyPoint* key_point1, const ZKeyPoint* key_point2,
                               float scale, pxImageType image_type);
void debug_save_matched_points(const char* name, int index1, int index2, int matches_num,
                               const ZKeyPoint* key_point1, const ZKeyPoint* key_point2);
void debug_save_hf(const char* name, int index1, int index2, const pxFloat64* hf, int rows, int cols);
void debug_save_max_mem_size(const char* name, int index1, int index2, pxUInt32 malloc_size);
void debug_save_mask_4x4_on_yuv_image(const char* name, int index1, int index2,
                                      const pxUInt8* image_data, const pxUInt8* mask,
                                      pxUInt8 fg_value, int rows, int cols);
void debug_save_txt_with_uint32_gray(const char* name, int index1, int index2, const pxUInt32* data,
                                     int rows, int cols);

// Returns at once for an image of type PX_IMAGE_TYPE_NULL; otherwise takes a
// scratch buffer of width x height x 3 bytes and gives it back, writing
// nothing.
void debug_save_image(const char* name, int index1, int index2, const pxImageInfo* image,
                      const ZDebugInfo* extra_info);

// Between the YUV layouts and an interleaved 4:4:4 buffer (type
// PX_IMAGE_TYPE_NULL, plane 0 of Y, U, V per pixel), over whole 2 x 2
// blocks: to I420 / NV21 (block chroma averaged, rounded down) from 4:4:4,
// and from I420, NV21 or YUYV to 4:4:4. False for unequal sizes, a missing
// plane or a pair it cannot convert; true, writing nothing, for a 4:4:4
// source with another destination type and for other sources into 4:4:4.
bool cvt_yuv444_image(const pxImageInfo* src, pxImageInfo* dst);

// Red outline (blue 0, green 0, red 255) of the ZRECT at debug_data in a
// rows x cols BGR image, bands 2 line_width + 1 thick centred line_width
// inside the clamped edges; only pixels inside the image are painted.
void debug_draw_rect(void* debug_data, pxUInt8* bgr, int rows, int cols, int line_width);
