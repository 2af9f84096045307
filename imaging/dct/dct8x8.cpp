// Separable Loeffler-Ligtenberg-Moschytz factorisation with 13-bit
// constants; the rows keep two extra bits of precision for the columns.
#include "imaging/dct/dct8x8.h"

namespace {

enum : int {
  k0_298 = 2446,
  k0_390 = 3196,
  k0_541 = 4433,
  k0_765 = 6270,
  k0_899 = 7373,
  k1_175 = 9633,
  k1_501 = 12299,
  k1_847 = 15137,
  k1_961 = 16069,
  k2_053 = 16819,
  k2_562 = 20995,
  k3_072 = 25172,
};

// The odd part shared by both directions: four differences (forward) or
// the four odd coefficients taken from the highest (inverse) into the four
// odd outputs.
void OddPart(int t4, int t5, int t6, int t7, int* o7, int* o5, int* o3, int* o1) {
  int z1 = t4 + t7, z2 = t5 + t6, z3 = t4 + t6, z4 = t5 + t7;
  const int z5 = (z3 + z4) * k1_175;
  z1 *= -k0_899;
  z2 *= -k2_562;
  z3 = z3 * -k1_961 + z5;
  z4 = z4 * -k0_390 + z5;
  *o7 = t4 * k0_298 + z1 + z3;
  *o5 = t5 * k2_053 + z2 + z4;
  *o3 = t6 * k3_072 + z2 + z3;
  *o1 = t7 * k1_501 + z1 + z4;
}

// Forward butterfly of x[0], x[stride], ..., x[7 stride] into the eight
// unscaled outputs e[0..7] (even ones from the even part, odd from the odd).
void ForwardButterfly(const int* x, int stride, int* e) {
  const int t0 = x[0] + x[7 * stride], t7 = x[0] - x[7 * stride];
  const int t1 = x[stride] + x[6 * stride], t6 = x[stride] - x[6 * stride];
  const int t2 = x[2 * stride] + x[5 * stride], t5 = x[2 * stride] - x[5 * stride];
  const int t3 = x[3 * stride] + x[4 * stride], t4 = x[3 * stride] - x[4 * stride];
  const int t10 = t0 + t3, t13 = t0 - t3, t11 = t1 + t2, t12 = t1 - t2;
  const int z1 = (t12 + t13) * k0_541;
  e[0] = t10 + t11;
  e[4] = t10 - t11;
  e[2] = z1 + t13 * k0_765;
  e[6] = z1 - t12 * k1_847;
  OddPart(t4, t5, t6, t7, &e[7], &e[5], &e[3], &e[1]);
}

// Inverse butterfly of c[0], c[stride], ..., c[7 stride]; `round` is added
// to both even terms after their shift by 13.
void InverseButterfly(const int* c, int stride, int round, int* o) {
  const int c0 = c[0], c1 = c[stride], c2 = c[2 * stride], c3 = c[3 * stride];
  const int c4 = c[4 * stride], c5 = c[5 * stride], c6 = c[6 * stride], c7 = c[7 * stride];
  const int z1 = (c2 + c6) * k0_541;
  const int t2 = z1 - c6 * k1_847;
  const int t3 = z1 + c2 * k0_765;
  const int t0 = (int)((unsigned)(c0 + c4) << 13) + round;
  const int t1 = (int)((unsigned)(c0 - c4) << 13) + round;
  const int t10 = t0 + t3, t13 = t0 - t3, t11 = t1 + t2, t12 = t1 - t2;
  int a0, a1, a2, a3;
  OddPart(c7, c5, c3, c1, &a0, &a1, &a2, &a3);
  o[0] = t10 + a3;
  o[7] = t10 - a3;
  o[1] = t11 + a2;
  o[6] = t11 - a2;
  o[2] = t12 + a1;
  o[5] = t12 - a1;
  o[3] = t13 + a0;
  o[4] = t13 - a0;
}

}  // namespace

void fDCT8x8(int* in, int* out) {
  int ws[64];
  int e[8];
  for (int r = 0; r < 8; ++r) {
    ForwardButterfly(in + 8 * r, 1, e);
    int* row = ws + 8 * r;
    for (int k = 0; k < 8; ++k)
      row[k] = (k == 0 || k == 4) ? (int)((unsigned)e[k] << 2) : (e[k] + 1024) >> 11;
  }
  for (int c = 0; c < 8; ++c) {
    ForwardButterfly(ws + c, 8, e);
    for (int k = 0; k < 8; ++k)
      out[8 * k + c] = (k == 0 || k == 4) ? (e[k] + 2) >> 2 : (e[k] + 16384) >> 15;
  }
}

void iDCT8x8(int* in, int* out) {
  int ws[64];
  int o[8];
  for (int c = 0; c < 8; ++c) {
    const int* col = in + c;
    bool zero = true;
    for (int r = 1; r < 8; ++r) zero = zero && col[8 * r] == 0;
    if (zero) {
      const int dc = (int)((unsigned)col[0] << 2);
      for (int r = 0; r < 8; ++r) ws[8 * r + c] = dc;
      continue;
    }
    InverseButterfly(col, 8, 1024, o);
    for (int r = 0; r < 8; ++r) ws[8 * r + c] = o[r] >> 11;
  }
  for (int r = 0; r < 8; ++r) {
    int row[8];
    for (int k = 0; k < 8; ++k) row[k] = ws[8 * r + k];
    row[0] += 16;
    InverseButterfly(row, 1, 0, o);
    for (int k = 0; k < 8; ++k) {
      const int v = o[k] >> 21;
      out[8 * r + k] = v < 0 ? 0 : (v > 255 ? 255 : v);
    }
  }
}
