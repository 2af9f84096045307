// Diagnostic NV21 file writers and 90-degree rotations of packed NV21 images.
// Log lines go to the Android log at error priority with the tag "TSL_JNI".
#pragma once

#include <cstddef>

// Longest path (terminator included) that saveImageNV21_D builds.
constexpr size_t kSaveNV21PathBytes = 200;

// Creates directory pDoc (mode 0700) and writes the image to pDoc followed
// directly by fileName. A path that does not fit kSaveNV21PathBytes is
// refused: nothing is written.
void saveImageNV21_D(unsigned char* image, const char* pDoc, const char* fileName, int width,
                     int height);
void saveImageNV21(unsigned char* image, const char* pFileName, int width, int height);
// As saveImageNV21; the second buffer is not read.
void saveImageNV21YandUV(unsigned char* image, unsigned char* uv, const char* pFileName, int width,
                         int height);

// Packed NV21 w x h to packed NV21 h x w, clockwise.
void rotate90cw(const unsigned char* src, unsigned char* dst, int w, int h);
// Counter-clockwise rotations of one plane; source rows `pitch` bytes apart.
void rotateY90ccw(const unsigned char* src, unsigned char* dst, int w, int h, int pitch);
void rotateUV90ccw(const unsigned char* src, unsigned char* dst, int w, int h, int pitch);
