// Scalar types, image descriptors, geometry records and the arena descriptor
// shared by every module of the panorama library.
#pragma once

#include <cstddef>

#include <cstdint>

typedef char pxBool;
typedef void pxVoid;
typedef signed char pxInt8;
typedef unsigned char pxUInt8;
typedef int16_t pxInt16;
typedef uint16_t pxUInt16;
typedef int32_t pxInt32;
typedef uint32_t pxUInt32;
typedef int64_t pxInt64;
typedef uint64_t pxUInt64;
typedef float pxFloat32;
typedef double pxFloat64;

typedef enum __tagImageType {
  PX_IMAGE_TYPE_GREY = 0,
  PX_IMAGE_TYPE_I420 = 1,
  PX_IMAGE_TYPE_I422V = 2,
  PX_IMAGE_TYPE_I422H = 3,
  PX_IMAGE_TYPE_I444 = 4,
  PX_IMAGE_TYPE_YV12 = 5,
  PX_IMAGE_TYPE_YV16V = 6,
  PX_IMAGE_TYPE_YV16H = 7,
  PX_IMAGE_TYPE_YV24 = 8,
  PX_IMAGE_TYPE_NV12 = 9,
  PX_IMAGE_TYPE_NV21 = 10,
  PX_IMAGE_TYPE_LPI422H = 11,
  PX_IMAGE_TYPE_LPI422H2 = 12,
  PX_IMAGE_TYPE_YUYV = 13,
  PX_IMAGE_TYPE_B8G8R8 = 14,
  PX_IMAGE_TYPE_BAYER_RAW = 15,
  PX_IMAGE_TYPE_NULL = 16,
} pxImageType;
static_assert(sizeof(pxImageType) == 4, "image type is 32-bit");

// Image descriptor; it never owns its planes. NV21: plane 0 luma, plane 1
// interleaved chroma pairs (V first) of half height.
typedef struct __tagImageInfo {
  pxImageType enImageType;
  pxInt32 s32Width;
  pxInt32 s32Height;
  pxUInt8* pau8Plane[4];
  int as32Pitch[4];
} pxImageInfo;

typedef struct __tagSize {
  pxInt32 s32Width;
  pxInt32 s32Height;
} pxSize;

// Inclusive edges.
typedef struct __tagRect {
  pxInt32 s32Left;
  pxInt32 s32Top;
  pxInt32 s32Right;
  pxInt32 s32Bottom;
} pxRect;

typedef struct __tagPoint {
  pxInt32 s32X;
  pxInt32 s32Y;
} pxPoint;

// Inclusive edges; rows, cols and area are kept by whoever moves an edge.
typedef struct tagRect {
  pxInt32 left;
  pxInt32 right;
  pxInt32 top;
  pxInt32 bottom;
  pxInt32 rows;
  pxInt32 cols;
  pxInt32 area;
} ZRECT;

typedef struct tagPoint {
  pxInt32 x;
  pxInt32 y;
} ZPOINT;

// One star key point as the detector writes it: position in the reduced grey
// image, size class 0..9, star size of the winning pattern, orientation (-1
// until one is assigned) and the signed response.
typedef struct tagZKeyPoint {
  pxInt32 x;
  pxInt32 y;
  pxUInt8 size_index;
  pxUInt8 reserved[1];
  pxInt16 size;
  pxFloat32 angle;
  pxInt32 response;
} ZKeyPoint;
static_assert(sizeof(ZKeyPoint) == 20, "ZKeyPoint is a 20-byte record");
static_assert(offsetof(ZKeyPoint, size_index) == 8 && offsetof(ZKeyPoint, size) == 10 &&
                  offsetof(ZKeyPoint, angle) == 12 && offsetof(ZKeyPoint, response) == 16,
              "ZKeyPoint field offsets");

typedef struct tagZPOINT_2F {
  pxFloat32 x;
  pxFloat32 y;
} ZPOINT_2F;

// Yaw, pitch and roll of a frame as the camera application delivers them.
typedef struct tagRotateData {
  pxFloat32 x;
  pxFloat32 y;
  pxFloat32 z;
} RotateData;

typedef struct tagZTime {
  pxInt64 start;
  pxInt64 end;
  pxInt32 total;
} ZTime;

// Arena descriptor of the bump allocator (pano_arena.h). Passed by pointer the
// blocks stay until the arena is released; passed by value they are scratch.
typedef struct tagMemInfo {
  pxUInt8* pBaseMem;
  pxUInt32 nLen;
  pxUInt32 nCurPos;
} ZMemInfo;

// A grey image region inside a larger buffer, one byte per pixel.
typedef struct tagPXImageR {
  pxUInt8* data_start;
  pxUInt8* data;
  pxSize whole_size;
  pxInt32 step;
  ZRECT roi;
} PXImageR;
