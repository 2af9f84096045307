// The 7x7 YUV8 window average in its plain and vector forms (the vector
// form is used whenever the filter's settings fit its lanes).
#pragma once

#include "denoise/nlm/nlm_filter.h"

namespace nlm {

// nDirCoef of every column-major offset for each direction, as ints and as
// 16-bit lanes (offsets 49..55 zero).
struct DirFactors {
  int f[4][49];
  unsigned short f16[4][56];
  explicit DirFactors(const int* dirCoef);
};

// Factors 0..255, chroma share 0..16 and reciprocals 0..32768 fit the lanes.
bool VectorWindowFits(const CNLMDNSFilter7x7Opt& f);

// Window at column x - 3 (records of 7 pixels of Y, U, V), weights in
// column-major order, strength k, add-back shares aY, aUV: out = Y, U, V.
void YUV8WindowPlain(const CNLMDNSFilter7x7Opt& f, const int* weights, const int* fac, int k,
                     int* out, int shift, unsigned char (*win)[7][3], int aY, int aUV);
void YUV8WindowVector(const CNLMDNSFilter7x7Opt& f, const int* weights,
                      const unsigned short* fac16, int k, int* out, int shift,
                      unsigned char (*win)[7][3], int aY, int aUV);

}  // namespace nlm
