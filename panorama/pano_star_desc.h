// SURF-style orientation and 64-value integer descriptors of star key points:
// the tables built once per reduced-image size, the polynomial arctangents,
// the window samplers and the descriptor drivers.
#pragma once

#include "panorama/pano_star.h"
#include "panorama/pano_types.h"

// Haar-box geometry and window size of one key-point size class.
typedef struct tabZSurfPos {
  pxInt32 p0, p1, p2, p3, p5, p6, p7, p8;
  pxInt32* aptx;  // [cols][113]: box column per key-point column and sample
  pxInt32* apty;  // [rows][113]
  pxInt32 win_size;
  pxInt32 win_offset;
} ZSurfPos;

typedef struct tagZSurfInfo {
  ZPOINT* apt;                  // 113 orientation samples
  pxInt64* aptw;                // their weights
  pxInt32* DW;                  // 20 x 20 descriptor weights
  pxUInt8* angle_range_table;   // 72 x 361 window membership
  ZSurfPos* surfpos;            // 10 size classes
  pxInt32 last_rows;
  pxInt32 last_cols;
} ZSurfInfo;

typedef struct tagDescriptorsParam {
  ZKeyBaseInfo* base_info;
  pxInt32* dst_descriptor;
  ZSurfInfo* surf_info;
  ZMemInfo buf;
  pxInt32 start_pts;
  pxInt32 end_pts;
} DescriptorsParam;

// k -> (k + 1) / 2 for twice an interpolated value rounded down.
extern const pxUInt8 round_table[511];
// Star sizes of the ten classes.
extern const pxUInt8 kSurfClassSizes[10];

// Bytes of one descriptor worker's arena slice.
constexpr pxUInt32 kDescriptorSlice = 262144;

void kwGetGaussianKernel(pxInt32 n, pxFloat64 sigma, pxInt32 ktype, pxFloat32* kernel);
// Fills the sample pattern, its weights, the descriptor weights and the
// angle-window table; returns 113, or 0 (tables unwritten) when buf cannot
// hold the two kernels.
pxInt32 init_surf_apt_dwI32(ZPOINT* apt, pxInt64* aptw, pxInt32* DW, pxUInt8* angle_range_table,
                            ZMemInfo buf);
void init_surf_dir_pos(ZSurfPos* surfpos, const ZPOINT* apt, pxInt32 rows, pxInt32 cols);
pxFloat32 kwFastAtan2(pxFloat32 y, pxFloat32 x);
pxFloat32 kwFastAtan2r(pxFloat32 y, pxFloat32 x);
// Dominant orientation in radians (0 without its scratch: sine 0, cosine 1).
pxFloat32 get_surf_dir(const ZKeyPoint* kp, pxInt32 sum_step, pxInt32 nOriSampleBound,
                       pxInt32 nOriSamples, const ZPOINT* apt, pxInt32 rows, pxInt32 cols,
                       const pxInt64* aptw, const pxUInt8* angle_range_table, const pxInt32* sum,
                       pxFloat32* sin_dir, pxFloat32* cos_dir, const ZSurfPos* psuuf_pos,
                       ZMemInfo buf);

// Window samplers: win_size x win_size bytes of the window centred on kp and
// turned to (sine, cosine); return win_size. The four-lane one needs 3 spare
// bytes in WIN. The caller keeps every sampled position inside the image.
pxInt32 get_surf_win(pxUInt8* WIN, const ZKeyPoint* kp, pxFloat32 sin_dir_local,
                     pxFloat32 cos_dir_local, const pxUInt8* src_image, const ZSurfPos* psuuf_pos,
                     pxInt64 line_step, const pxUInt8* round_table);
pxInt32 get_surf_win_o1(pxUInt8* WIN, const ZKeyPoint* kp, pxFloat32 sin_dir_local,
                        pxFloat32 cos_dir_local, const pxUInt8* src_image,
                        const ZSurfPos* psuuf_pos, pxInt32 line_step, const pxUInt8* round_table);
pxInt32 get_surf_win_o1_neon(pxUInt8* WIN, const ZKeyPoint* kp, pxFloat32 sin_dir_local,
                             pxFloat32 cos_dir_local, const pxUInt8* src_image,
                             const ZSurfPos* psuuf_pos, pxInt32 line_step);
pxInt32 get_surf_win_o1_neon_1(pxUInt8* WIN, const ZKeyPoint* kp, pxFloat32 sin_dir_local,
                               pxFloat32 cos_dir_local, const pxUInt8* src_image,
                               const ZSurfPos* psuuf_pos, pxInt32 line_step);
// Three-point linear interpolation; its table index is held to 0 .. 510
// (the linear form overshoots the square's corners).
pxInt32 get_surf_win_o2(pxUInt8* WIN, const ZKeyPoint* kp, pxFloat32 sin_dir_local,
                        pxFloat32 cos_dir_local, const pxUInt8* src_image,
                        const ZSurfPos* psuuf_pos, pxInt32 line_step, const pxUInt8* round_table);
pxInt32 get_surf_win_float(pxUInt8* WIN, const ZKeyPoint* kp, pxFloat32 sin_dir_local,
                           pxFloat32 cos_dir_local, const pxUInt8* src_image,
                           const ZSurfPos* psuuf_pos, pxInt32 line_step,
                           const pxUInt8* round_table);
pxInt32 get_surf_win_i32(pxUInt8* WIN, const ZKeyPoint* kp, pxFloat32 sin_dir_local,
                         pxFloat32 cos_dir_local, const pxUInt8* src_image,
                         const ZSurfPos* psuuf_pos, pxInt64 line_step, const pxUInt8* round_table);

// Descriptors of all *point_num key points on eight workers, each on its own
// 262144-byte slice past buf's position; computes nothing when the eight
// slices do not fit buf. A key point whose size class, orientation boxes or
// window leave the reduced image gets 64 zeros.
void get_descriptors_o_I32_thread(ZKeyBaseInfo* base_info, pxInt32* dst_descriptor,
                                  void* _surf_info, ZMemInfo buf);
void* get_descriptors_o_I32_one(void* thread_param);
// The same on the calling thread; also stores each orientation in the key
// point's angle.
void get_descriptors_o_I32(ZKeyBaseInfo* base_info, pxInt32* dst_descriptor, ZSurfInfo* surf_info,
                           ZMemInfo buf);
// True when buf holds the threaded driver's records and its eight slices.
bool px_descriptor_room(ZMemInfo buf);

// Detect-and-describe settings and result.
typedef struct tagpxStarParas {
  pxInt32 down_shift;
  pxInt32 star_max_size;
  ZFeaParam* fea_param;
  void* surf_info;
} pxStarParas;

typedef struct tagpxKeyInfo {
  pxInt32 point_num;
  ZKeyPoint* key_points;
  pxInt32* descriptors;
} pxKeyInfo;

// Builds the parameter record and descriptor tables of a rows x cols image
// reduced by 2^ref_level in *buf (which keeps them); returns the key-point
// capacity point_rect.area / 25. Without room: 0, null handles, *buf unmoved.
pxInt32 init_feature_param(void** fea_param_handle, void** surf_info_handle, pxInt32 rows,
                           pxInt32 cols, pxInt32 ref_level, pxInt32 star_max_size, ZMemInfo* buf);
// Appends the star key points of plane 0 and their descriptors. Adds nothing
// when the tables are missing, down_shift is outside 0 .. 3, the reduced
// image is not base_rect's size, star_max_size does not give point_rect's
// margin, or buf lacks the room the descriptors need.
void get_one_key_des(const pxImageInfo* image_data, pxKeyInfo* key_des,
                     const pxStarParas* key_paras, ZMemInfo buf);
