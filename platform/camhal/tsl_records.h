// Records that cross between the camera HAL host, the plug-ins and the
// engine libraries: the frame descriptor, the Init record and the version
// record every engine returns, and the small value types of the plug-in
// interfaces. The host, the plug-ins and both engines are separate libraries,
// so every one of them uses these declarations; the asserted offsets are
// those of the LP64 targets.
#pragma once

#include <cstddef>
#include <cstdint>

// Frame descriptor. The caller owns the record and its planes. Formats 0 and 1:
// a Y plane and one interleaved chroma plane of half height (the engines copy
// the chroma pairs as given and do not tell 0 from 1); above 1: three planes
// (Y, then two chroma planes of half width and height), which only the dump
// helpers accept. Plane pointers 0 to 2 and pitches 0 and 1 are read; the
// last entry of each array is never read.
struct TSLImage {
  int32_t nFormat;
  int32_t nWidth;
  int32_t nHeight;
  unsigned char* pPlanePtr[4];
  int32_t nRowPitch[4];
  int32_t nISO;
  int32_t nExposure;
};

// Argument of the engines' Init: only nConfigType 0 (a parameter file given
// by path) is meaningful. The second field is not read by the engines.
struct TSLInitConfig {
  const char* pConfigPath;
  void* pReserved;
  int32_t nConfigType;
};

// Static version record returned by the engines' GetVersion.
struct TSLVersionInfo {
  int32_t nMajor;
  int32_t nMinor;
  int32_t nPatch;
  int32_t nBuild;
  const char* pVersion;
  const char* pBuildDate;
  const char* pCfgVersion;
};

#if defined(__LP64__)
static_assert(sizeof(TSLImage) == 72, "TSLImage layout");
static_assert(offsetof(TSLImage, pPlanePtr) == 16 && offsetof(TSLImage, nRowPitch) == 48 &&
                  offsetof(TSLImage, nISO) == 64 && offsetof(TSLImage, nExposure) == 68,
              "TSLImage offsets");
static_assert(sizeof(TSLInitConfig) == 24 && offsetof(TSLInitConfig, nConfigType) == 16,
              "TSLInitConfig layout");
static_assert(sizeof(TSLVersionInfo) == 40 && offsetof(TSLVersionInfo, pVersion) == 16 &&
                  offsetof(TSLVersionInfo, pBuildDate) == 24 && offsetof(TSLVersionInfo, pCfgVersion) == 32,
              "TSLVersionInfo layout");
#endif

// Point handed with a frame (a shift, a focus point), passed by value.
struct BPOINT {
  int32_t x;
  int32_t y;
};

// The host's bokeh mode; the plug-in stores and forwards it unread.
enum TSLBokehMode : int32_t {};

static_assert(sizeof(BPOINT) == 8, "BPOINT is 8 bytes");
static_assert(sizeof(TSLBokehMode) == 4, "TSLBokehMode is 32-bit");
