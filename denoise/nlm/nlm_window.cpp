// Weighted averages of one pixel's search window: direction-bent luma
// weights, chroma-similarity weights, add-back and clamping.
#include <algorithm>

#include "denoise/nlm/nlm_filter.h"
#include "denoise/nlm/nlm_internal.h"
#include "denoise/nlm/nlm_window_sums.h"
#include "platform/neon/neon.h"

namespace {

// Distance of offset (dy, dx) from the line of direction dir through the centre.
inline int LineDistance(int dir, int dy, int dx) {
  // Zero means the offset is on the line: dir 0 is the main diagonal (dy = dx), 1 the vertical, 2
  // the anti-diagonal and 3 the horizontal. For the diagonals this counts steps along a row, not
  // perpendicular length.
  int l;
  switch (dir) {
    case 0: l = dy - dx; break;
    case 1: l = dx; break;
    case 2: l = dy + dx; break;
    default: l = dy; break;
  }
  return l < 0 ? -l : l;
}

}  // namespace

// Directional weight of the base windows: f moved toward min(f * coef / 16, 256)
// by strength / 32, coef chosen by the distance from the structure's line.
static inline int DirWeight(const int* dirCoef, int f, int dir, int strength, int dy, int dx) {
  // Strength 0 would give f back from the blend below as well, so this only saves the work.
  if (strength < 1) return f;
  int coef = dirCoef[std::min(LineDistance(dir, dy, dx), 2)];
  // With f = 128, coef 32 and strength 16, q is 256 and the result is (128 * 16 + 16 * 256) >> 5 =
  // 192. The cap keeps a large coefficient from pulling the weight above 256.
  int q = f * coef / 16;
  return (f * (32 - strength) + strength * std::min(q, 256)) >> 5;
}

namespace {

// Which of the three direction coefficients each window position takes,
// per direction: 0 on the direction's line through the centre, 1 next to
// it, 2 elsewhere. Positions numbered r * S + c.
template <int S>
struct LineTable {
  unsigned char idx[4][S * S];
  LineTable() {
    // Precomputes the distance classes so the window loops need a lookup instead of a switch. For
    // S = 7 and dir 0, position 16 is offset (-1, -1) and gets 0, while position 17 is (-1, 0) and
    // gets 1.
    for (int dir = 0; dir < 4; ++dir)
      for (int k = 0; k < S * S; ++k)
        idx[dir][k] = (unsigned char)std::min(LineDistance(dir, k / S - S / 2, k % S - S / 2), 2);
  }
};

// The window average for a window of S x S positions.
template <int S>
void WindowCore(const int (*win)[S][6], const int* dirCoef, int uvwCoef, const int* uvInv,
                int maxLevel, int* w, int dir, int strength, int* out, int channels, int shift,
                int aY, int aC, int aH, bool fine) {
  // Built once for each window size, on first use, and read-only afterwards.
  static const LineTable<S> lines;
  constexpr int R = S / 2;
  const bool chroma = channels == 3 || channels == 6;
  // Slot order depends on the channel count: 6 is Y, U, V and three bands, 4 is Y and three bands,
  // 3 is Y, U, V. A value of -1 marks a window without bands.
  const int h0 = channels == 6 ? 3 : (channels == 4 ? 1 : -1);
  // The centre pixel goes in first because WindowAverages blends the luma and band averages with
  // what it finds in out. It is also the final result if the early return is taken.
  for (int s = 0; s < channels; ++s) out[s] = win[R][R][s];
  // the fine form: the high bands in sixteenths from here on
  for (int b = 0; fine && h0 >= 0 && b < 3; ++b) out[h0 + b] *= 16;

  // A share of 16 keeps the centre whole, so those sums are not needed. The return has to follow
  // the scaling to sixteenths, or kept bands would leave in a different unit from averaged ones.
  const bool keepLuma = aY == 16 && aH == 16;
  if (keepLuma && !(chroma && aC < 16)) return;

  nlm::WindowSumsIn in;
  // The window is walked as a flat array with six ints per position, even when fewer channels are
  // in use.
  in.cell = &win[0][0][0];
  in.K = S * S;
  in.lineIdx = lines.idx[dir & 3];
  in.w = w;
  in.dirCoef = dirCoef;
  in.strength = strength;
  in.h0 = h0;
  in.luma = !keepLuma;
  in.chroma = chroma;
  // With four channels these two slots hold bands, but chroma is then false and the sums ignore
  // both values.
  in.cu = win[R][R][1];
  in.cv = win[R][R][2];
  in.uvwCoef = uvwCoef;
  in.uvInv = uvInv;
  in.shift = shift;
  nlm::WindowSums sums;
  nlm::WindowSumsFast(in, &sums);

  nlm::WindowAverages(sums, !keepLuma, chroma, h0, in.cu, in.cv, aY, aC, aH, maxLevel, out, fine);
}

// Luma sums of position k (bent weight fd).
inline void LumaTerm(const nlm::WindowSumsIn& in, int k, nlm::WindowSums* s) {
  // Bends the weight as DirWeight does, with the line distance taken from the table. SumsLanes
  // uses this for its leftover positions, so the rounding here has to agree with the vector code.
  int fd = in.w[k];
  if (in.strength >= 1) {
    const int q = fd * in.dirCoef[in.lineIdx[k]] / 16;
    fd = (fd * (32 - in.strength) + in.strength * std::min(q, 256)) >> 5;
  }
  const int* p = in.cell + 6 * k;
  // The same bent weight serves luma and the bands, so one total divides all four sums.
  s->y += fd * p[0];
  s->total += fd;
  if (in.h0 >= 0) {
    s->h[0] += fd * p[in.h0];
    s->h[1] += fd * p[in.h0 + 1];
    s->h[2] += fd * p[in.h0 + 2];
  }
}

// Chroma sums of position k.
inline void ChromaTerm(const nlm::WindowSumsIn& in, int k, nlm::WindowSums* s) {
  const int f = in.w[k], u = in.cell[6 * k + 1], v = in.cell[6 * k + 2];
  int g = f;
  if (in.uvwCoef >= 1) {
    const int dU = u - in.cu, dV = v - in.cv;
    // The cap keeps the product with uvInv within 32 bits for factors up to 32768.
    const int eU = std::min((dU * dU) >> in.shift, 65535);
    const int eV = std::min((dV * dV) >> in.shift, 65535);
    // Similarity is a power of two that halves with each whole step of scaled chroma distance,
    // from 2^8 = 256 at equal chroma down to 0 once e is negative. With uvwCoef 8, f = 128 and
    // equal chroma, g = (8 * 256 + 8 * 128) >> 4 = 192.
    const int e = 8 - ((in.uvInv[0] * eU) >> 15) - ((in.uvInv[1] * eV) >> 15);
    const int sim = e >= 0 ? in.uvwCoef * (1 << e) : 0;
    g = (sim + (16 - in.uvwCoef) * f) >> 4;
  }
  s->u += g * u;
  s->v += g * v;
  // Chroma needs its own total because g differs from the bent luma weight.
  s->totalC += g;
}

// x / 16 rounding toward zero, as the plain division.
inline int32x4_t Div16(int32x4_t x) {
  // An arithmetic shift alone rounds down, so negative lanes get 15 added first: -20 becomes -5
  // and then -1, as -20 / 16 does, where the bare shift would give -2.
  return vshrq_n_s32(vaddq_s32(x, vandq_s32(vshrq_n_s32(x, 31), vdupq_n_s32(15))), 4);
}

// Vector form of LumaTerm and ChromaTerm, four positions per step. kHigh says whether band slots
// exist and kChroma whether slots 1 and 2 are U and V; in.luma and in.chroma still decide at run
// time which sums are made.
template <bool kHigh, bool kChroma>
void SumsLanes(const nlm::WindowSumsIn& in, nlm::WindowSums* s) {
  // The windows have 49 or 25 positions, so K4 is 48 or 24 and one position is left for the scalar
  // loop at the end.
  const int K = in.K, K4 = K & ~3;
  const int32x4_t c0 = vdupq_n_s32(in.dirCoef[0]), c1 = vdupq_n_s32(in.dirCoef[1]),
                  c2 = vdupq_n_s32(in.dirCoef[2]);
  const int32x4_t keep = vdupq_n_s32(32 - in.strength), bend = vdupq_n_s32(in.strength);
  const bool bent = in.strength >= 1, luma = in.luma, chroma = kChroma && in.chroma;
  const bool sim = in.uvwCoef >= 1;
  const int32x4_t cu = vdupq_n_s32(in.cu), cv = vdupq_n_s32(in.cv);
  // The shift count is a run-time value, and vshlq_s32 shifts right when its count is negative.
  const int32x4_t negShift = vdupq_n_s32(-in.shift), cap = vdupq_n_s32(65535);
  const int32x4_t invU = vdupq_n_s32(in.uvInv[0]), invV = vdupq_n_s32(in.uvInv[1]);
  const int32x4_t coefU = vdupq_n_s32(in.uvwCoef), rest = vdupq_n_s32(16 - in.uvwCoef);
  const int32x4_t zero = vdupq_n_s32(0), eight = vdupq_n_s32(8);
  int32x4_t sY = zero, sT = zero, sH0 = zero, sH1 = zero, sH2 = zero;
  int32x4_t sU = zero, sV = zero, sC = zero;
  for (int k = 0; k < K4; k += 4) {
    // positions k, k + 1 and k + 2, k + 3: lanes {a0, a3, b0, b3} per slot
    const int32x4x3_t A = vld3q_s32(in.cell + 6 * k);
    const int32x4x3_t B = vld3q_s32(in.cell + 6 * k + 12);
    const int32x4_t w = vld1q_s32(in.w + k);
    if (luma) {
      int32x4_t fd = w;
      if (bent) {
        const uint8_t* li = in.lineIdx + k;
        // Widens four table bytes to lanes, so that the compares below can pick a coefficient per
        // position.
        const int32_t idx[4] = {li[0], li[1], li[2], li[3]};
        const int32x4_t id = vld1q_s32(idx);
        const int32x4_t coef =
            vbslq_s32(vceqq_s32(id, zero), c0, vbslq_s32(vceqq_s32(id, vdupq_n_s32(1)), c1, c2));
        // Needs the division that rounds toward zero, so that a negative product gives the same q
        // as in LumaTerm.
        const int32x4_t q = vminq_s32(Div16(vmulq_s32(fd, coef)), vdupq_n_s32(256));
        fd = vshrq_n_s32(vaddq_s32(vmulq_s32(fd, keep), vmulq_s32(bend, q)), 5);
      }
      // A load by threes puts slots 0 and 3 of two positions alternately in val[0], 1 and 4 in
      // val[1], 2 and 5 in val[2]. Even lanes (vuzp1q) therefore collect slots 0 to 2 of four
      // positions, and odd lanes (vuzp2q) collect slots 3 to 5.
      sY = vmlaq_s32(sY, fd, vuzp1q_s32(A.val[0], B.val[0]));
      sT = vaddq_s32(sT, fd);
      if (kHigh) {
        if (kChroma) {  // Y U V H0 H1 H2
          sH0 = vmlaq_s32(sH0, fd, vuzp2q_s32(A.val[0], B.val[0]));
          sH1 = vmlaq_s32(sH1, fd, vuzp2q_s32(A.val[1], B.val[1]));
          sH2 = vmlaq_s32(sH2, fd, vuzp2q_s32(A.val[2], B.val[2]));
        } else {  // Y H0 H1 H2
          // Without chroma the bands move to slots 1, 2 and 3, so the first two come from even
          // lanes and the last from odd ones.
          sH0 = vmlaq_s32(sH0, fd, vuzp1q_s32(A.val[1], B.val[1]));
          sH1 = vmlaq_s32(sH1, fd, vuzp1q_s32(A.val[2], B.val[2]));
          sH2 = vmlaq_s32(sH2, fd, vuzp2q_s32(A.val[0], B.val[0]));
        }
      }
    }
    if (chroma) {
      const int32x4_t u = vuzp1q_s32(A.val[1], B.val[1]), v = vuzp1q_s32(A.val[2], B.val[2]);
      int32x4_t g = w;
      if (sim) {
        const int32x4_t dU = vsubq_s32(u, cu), dV = vsubq_s32(v, cv);
        const int32x4_t eU = vminq_s32(vshlq_s32(vmulq_s32(dU, dU), negShift), cap);
        const int32x4_t eV = vminq_s32(vshlq_s32(vmulq_s32(dV, dV), negShift), cap);
        const int32x4_t e = vsubq_s32(vsubq_s32(eight, vshrq_n_s32(vmulq_s32(invU, eU), 15)),
                                      vshrq_n_s32(vmulq_s32(invV, eV), 15));
        // lanes with e < 0 take 0; the shift sees e clamped so no lane
        // shifts by the low byte of a large negative count
        const int32x4_t eC = vminq_s32(vmaxq_s32(e, zero), vdupq_n_s32(30));
        const int32x4_t simW = vbslq_s32(vcgeq_s32(e, zero), vshlq_s32(coefU, eC), zero);
        g = vshrq_n_s32(vaddq_s32(simW, vmulq_s32(rest, w)), 4);
      }
      sU = vmlaq_s32(sU, g, u);
      sV = vmlaq_s32(sV, g, v);
      sC = vaddq_s32(sC, g);
    }
  }
  if (luma) {
    // Assigns rather than adds, so it must come before the scalar loop, which adds the leftover
    // position to these fields.
    s->y = vaddvq_s32(sY);
    s->total = vaddvq_s32(sT);
    if (kHigh) {
      s->h[0] = vaddvq_s32(sH0);
      s->h[1] = vaddvq_s32(sH1);
      s->h[2] = vaddvq_s32(sH2);
    }
  }
  if (chroma) {
    s->u = vaddvq_s32(sU);
    s->v = vaddvq_s32(sV);
    s->totalC = vaddvq_s32(sC);
  }
  for (int k = K4; k < K; ++k) {
    if (luma) LumaTerm(in, k, s);
    if (chroma) ChromaTerm(in, k, s);
  }
}

// Both sums of every position in one pass, the slot layout and switches
// fixed at compile time and the sums in registers (the plain loops add into
// the result through memory): the form that is fast without native vectors.
template <int kH0, bool kLuma, bool kChroma, bool kBent, bool kSim>
void SumsFused(const nlm::WindowSumsIn& in, nlm::WindowSums* s) {
  // Local copies let the compiler keep the inputs in registers, since writes through s cannot
  // change them.
  const int coefs[3] = {in.dirCoef[0], in.dirCoef[1], in.dirCoef[2]};
  const int keep = 32 - in.strength, bend = in.strength;
  const int cu = in.cu, cv = in.cv, shift = in.shift;
  const int invU = in.uvInv[0], invV = in.uvInv[1], coefUV = in.uvwCoef, rest = 16 - in.uvwCoef;
  int sy = 0, st = 0, h0 = 0, h1 = 0, h2 = 0, su = 0, sv = 0, sc = 0;
  const int* p = in.cell;
  for (int k = 0; k < in.K; ++k, p += 6) {
    const int f = in.w[k];
    if (kLuma) {
      int fd = f;
      if (kBent) {
        // Integer division and shift follow LumaTerm step for step, so both forms give the same
        // sums.
        const int q = fd * coefs[in.lineIdx[k]] / 16;
        fd = (fd * keep + bend * std::min(q, 256)) >> 5;
      }
      sy += fd * p[0];
      st += fd;
      // For kH0 = -1 this branch is compiled but not run, so the negative slot index is not used.
      if (kH0 >= 0) {
        h0 += fd * p[kH0];
        h1 += fd * p[kH0 + 1];
        h2 += fd * p[kH0 + 2];
      }
    }
    if (kChroma) {
      const int u = p[1], v = p[2];
      int g = f;
      if (kSim) {
        const int dU = u - cu, dV = v - cv;
        const int eU = std::min((dU * dU) >> shift, 65535);
        const int eV = std::min((dV * dV) >> shift, 65535);
        const int e = 8 - ((invU * eU) >> 15) - ((invV * eV) >> 15);
        // The test keeps a negative e out of the shift, which would be undefined.
        const int sim = e >= 0 ? coefUV * (1 << e) : 0;
        g = (sim + rest * f) >> 4;
      }
      su += g * u;
      sv += g * v;
      sc += g;
    }
  }
  if (kLuma) {
    s->y = sy;
    s->total = st;
    if (kH0 >= 0) {
      s->h[0] = h0;
      s->h[1] = h1;
      s->h[2] = h2;
    }
  }
  if (kChroma) {
    s->u = su;
    s->v = sv;
    s->totalC = sc;
  }
}

// Turns the run-time strength and uvwCoef into template switches, so the tests are made once per
// window and not once per position.
template <int kH0, bool kLuma, bool kChroma>
void SumsFusedBy(const nlm::WindowSumsIn& in, nlm::WindowSums* s) {
  const bool bent = in.strength >= 1, sim = in.uvwCoef >= 1;
  if (bent)
    sim ? SumsFused<kH0, kLuma, kChroma, true, true>(in, s)
        : SumsFused<kH0, kLuma, kChroma, true, false>(in, s);
  else
    sim ? SumsFused<kH0, kLuma, kChroma, false, true>(in, s)
        : SumsFused<kH0, kLuma, kChroma, false, false>(in, s);
}

// Resolves the luma and chroma flags before the overload above resolves the other two. With
// neither flag set no loop runs and the sums stay as the caller reset them.
template <int kH0>
void SumsFusedBy(const nlm::WindowSumsIn& in, nlm::WindowSums* s) {
  if (in.luma)
    in.chroma ? SumsFusedBy<kH0, true, true>(in, s) : SumsFusedBy<kH0, true, false>(in, s);
  else if (in.chroma)
    SumsFusedBy<kH0, false, true>(in, s);
}

}  // namespace

void nlm::WindowSumsFused(const WindowSumsIn& in, WindowSums* s) {
  *s = WindowSums();
  // The layout has to be a compile-time constant for SumsFused, so the three slot positions
  // WindowCore produces get their own instances. Another value goes to the plain form, which reads
  // h0 at run time.
  switch (in.h0) {
    case 3: SumsFusedBy<3>(in, s); break;
    case 1: SumsFusedBy<1>(in, s); break;
    case -1: SumsFusedBy<-1>(in, s); break;
    default: WindowSumsPlain(in, s); break;
  }
}

// The choice is made at build time. Whichever form is used resets the sums itself, so the caller
// may pass an unset structure.
void nlm::WindowSumsFast(const WindowSumsIn& in, WindowSums* s) {
#if FUSE_NATIVE_NEON
  WindowSumsLanes(in, s);
#else
  // Without native vectors (x86 through the portable layer at SSE2) the
  // one-pass scalar form is the faster.
  WindowSumsFused(in, s);
#endif
}

// Gives the 49 distance classes of a direction, numbered row by row. The table is static, so the
// pointer stays valid; dir is reduced to its low two bits.
const unsigned char* nlm::LineIndex7(int dir) {
  static const LineTable<7> lines;
  return lines.idx[dir & 3];
}

// Divides the sums and blends in the centre by sixteenths. On entry out must hold the centre's
// luma and bands, with the bands already scaled by 16 if fine is set; chroma takes its centre from
// cu and cv instead.
void nlm::WindowAverages(const WindowSums& sums, bool luma, bool chroma, int h0, int cu, int cv,
                         int aY, int aC, int aH, int maxL, int* out, bool fine) {
  if (luma) {
    const int avgY = nlm::DivNearest(sums.y, sums.total);
    // Share 16 returns the centre and 0 the average: average 100, centre 116 and aY 4 give 100 +
    // 64 / 16 = 104.
    out[0] = nlm::Clamp(avgY + (aY * (out[0] - avgY)) / 16, 0, maxL);
    // Fine bands are in sixteenths, so their limit grows by the same factor.
    const int maxH = fine ? 16 * maxL : maxL;
    for (int i = 0; h0 >= 0 && i < 3; ++i) {
      const int avgH = fine ? nlm::BandAverageFine(sums.h[i], sums.total)
                            : nlm::BandQuotient(sums.h[i], sums.total);
      out[h0 + i] = nlm::Clamp(avgH + (aH * (out[h0 + i] - avgH)) / 16, -maxH, maxH);
    }
  }
  if (chroma) {
    const int avgU = nlm::Div0(sums.u, sums.totalC), avgV = nlm::Div0(sums.v, sums.totalC);
    // Chroma is signed around zero, hence the symmetric limits, unlike luma's 0 to maxL.
    out[1] = nlm::Clamp(avgU + (aC * (cu - avgU)) / 16, -maxL, maxL);
    out[2] = nlm::Clamp(avgV + (aC * (cv - avgV)) / 16, -maxL, maxL);
  }
}

// Two separate passes over the positions, with the switches tested at run time; it serves slot
// layouts that the faster forms have no instance for.
void nlm::WindowSumsPlain(const WindowSumsIn& in, WindowSums* s) {
  *s = WindowSums();
  if (in.luma)
    for (int k = 0; k < in.K; ++k) LumaTerm(in, k, s);
  if (in.chroma)
    for (int k = 0; k < in.K; ++k) ChromaTerm(in, k, s);
}

void nlm::WindowSumsLanes(const WindowSumsIn& in, WindowSums* s) {
  *s = WindowSums();
  // The high-band slots sit at 3 (after U, V) or 1 (no chroma).
  if (in.h0 == 3)
    SumsLanes<true, true>(in, s);
  else if (in.h0 == 1 && !in.chroma)
    SumsLanes<true, false>(in, s);
  else if (in.h0 < 0)
    SumsLanes<false, true>(in, s);
  else
    WindowSumsPlain(in, s);
}

void CNLMDNSFilter7x7::WeightedAvgWindowCore(int* w, int dir, int strength, int* out,
                                             int channels, int shift, int size, int aY, int aC,
                                             int aH, int ceiling) {
  // With a prediction the level-0 rows rebuild their blocks from the bands'
  // sixteenths, shrunk by the noise at the pixel; a pixel whose luma is
  // kept whole keeps its own bands unshrunk.
  const bool fine = pHighPrediction != nullptr;
  // Rewritten on each call, so the value belongs to the latest window and must be used before the
  // next one is averaged. It is 0 without a prediction or when luma and bands are both kept whole.
  nBandShrink = fine && !(aY == 16 && aH == 16) ? nlm::BandShrink(ceiling) : 0;
  // A size other than 7 is handled as 5. The matching window array must have been filled
  // beforehand.
  if (size == 7)
    WindowCore<7>(nWinYUV7, nDirCoef, nUVWCoef, nUVNoiseInv, nMaxLevel, w, dir, strength, out,
                  channels, shift, aY, aC, aH, fine);
  else
    WindowCore<5>(nWinYUV5, nDirCoef, nUVWCoef, nUVNoiseInv, nMaxLevel, w, dir, strength, out,
                  channels, shift, aY, aC, aH, fine);
}

namespace {

// Parts of the centre pixel, in sixteenths, for luma, chroma and the high bands.
struct Shares {
  int y, c, h;
};

}  // namespace

static Shares MemberShares(const CNLMDNSFilter7x7& f) {
  return {f.nAddBackY, f.nAddBackUV, f.nAddBackH};
}

static Shares GhostShares(const CNLMDNSFilter7x7& f, int g) {
  // Straight line between two settings: map m gives the plain shares and 128 the ghost shares.
  // With m = 64, a plain share of 12 and a ghost share of 4, map 96 gives (4 * 32 + 12 * 32) / 64
  // = 8.
  const int m = f.nMinNoiseCoef, d = 128 - m;
  return {nlm::Div0(f.nGhostAddBackY * (g - m) + f.nAddBackY * (128 - g), d),
          nlm::Div0(f.nGhostAddBackUV * (g - m) + f.nAddBackUV * (128 - g), d),
          nlm::Div0(f.nGhostAddBackH * (g - m) + f.nAddBackH * (128 - g), d)};
}

static void LocalGainShares(const CNLMDNSFilter7x7& f, Shares* s) {
  if (!f.bAddBackLocalGainEnable) return;
  // A gain of 128 or less leaves the shares alone, and 256 or more halves them, so brightened
  // pixels are averaged more. A share of 16 falls below 16 as soon as the gain passes 128, which
  // turns averaging back on. The chroma share is not touched.
  int gain = nlm::Clamp(f.nPixelGain, 128, 256);
  s->y = s->y * 128 / gain;
  s->h = s->h * 128 / gain;
}

void CNLMDNSFilter7x7::WeightedAvgYUVHWindow(int* w, int dir, int strength, int* out,
                                             int channels, int shift) {
  Shares s = MemberShares(*this);
  LocalGainShares(*this, &s);
  WeightedAvgWindowCore(w, dir, strength, out, channels, shift, 7, s.y, s.c, s.h, PlainCeiling());
}

// Hands out the shares that the window averages without a map value use. They depend on
// nPixelGain, so the pixel's gain must be set first.
void CNLMDNSFilter7x7::MemberWindowShares(int* aY, int* aC, int* aH) const {
  Shares s = MemberShares(*this);
  LocalGainShares(*this, &s);
  *aY = s.y;
  *aC = s.c;
  *aH = s.h;
}

void CNLMDNSFilter7x7::GhostWindowShares(int ghost, int* aY, int* aC, int* aH) const {
  Shares s = GhostShares(*this, ghost);
  LocalGainShares(*this, &s);
  *aY = s.y;
  *aC = s.c;
  *aH = s.h;
}

// The map value steers both the shares and the ceiling behind nBandShrink, so the two stay
// consistent for the pixel.
void CNLMDNSFilter7x7::WeightedAvgYUVHWindow(int* w, int dir, int strength, int* out, int ghost,
                                             int channels, int shift) {
  int aY, aC, aH;
  GhostWindowShares(ghost, &aY, &aC, &aH);
  WeightedAvgWindowCore(w, dir, strength, out, channels, shift, 7, aY, aC, aH,
                        MapNoiseCeiling(ghost, nPixelGain));
}

void CNLMDNSFilter7x7::WeightedAvgYUVHWindow_5x5(int* w, int dir, int strength, int* out,
                                                 int channels, int shift) {
  Shares s = MemberShares(*this);
  LocalGainShares(*this, &s);
  WeightedAvgWindowCore(w, dir, strength, out, channels, shift, 5, s.y, s.c, s.h, PlainCeiling());
}

void CNLMDNSFilter7x7::WeightedAvgYUVHWindow_5x5(int* w, int* /*w2*/, int dir, int strength,
                                                 int* out, int channels, int shift) {
  // The second weight set is accepted but has no influence on the result.
  WeightedAvgYUVHWindow_5x5(w, dir, strength, out, channels, shift);
}

void CNLMDNSFilter7x7::WeightedAvgYUVHWindow_5x5(int* w, int dir, int strength, int* out,
                                                 int ghost, int channels, int shift) {
  Shares s = GhostShares(*this, ghost);
  LocalGainShares(*this, &s);
  WeightedAvgWindowCore(w, dir, strength, out, channels, shift, 5, s.y, s.c, s.h,
                        MapNoiseCeiling(ghost, nPixelGain));
}

// Averages luma alone from nWinY7 and clamps to 0..255, whatever nMaxLevel is.
static int LumaWindow(CNLMDNSFilter7x7& f, int* w, int dir, int strength, int a) {
  if (f.bAddBackLocalGainEnable) a = a * 128 / nlm::Clamp(f.nPixelGain, 128, 256);
  const int centre = f.nWinY7[3][3];
  int v = centre;
  // From 16 on the centre is kept whole, so the sums are skipped.
  if (a <= 15) {
    int sum = 0, total = 0;
    for (int r = 0; r < 7; ++r)
      for (int c = 0; c < 7; ++c) {
        // Bends the weight by the same rule as WindowCore, with the line distance worked out per
        // position instead of looked up.
        int fd = DirWeight(f.nDirCoef, w[r * 7 + c], dir, strength, r - 3, c - 3);
        sum += fd * f.nWinY7[r][c];
        total += fd;
      }
    int avg = nlm::Div0(sum, total);
    v = avg + (a * (centre - avg)) / 16;
  }
  return nlm::Clamp(v, 0, 255);
}

int CNLMDNSFilter7x7::WeightedAvgYWindow(int* w, int dir, int strength) {
  return LumaWindow(*this, w, dir, strength, nAddBackY);
}

// Here ghost comes second, before dir, whereas the other averages take it after out; all three are
// plain ints, so the compiler will not notice a swap.
int CNLMDNSFilter7x7::WeightedAvgYWindow(int* w, int ghost, int dir, int strength) {
  const int m = nMinNoiseCoef;
  // Same line as the luma share in GhostShares; LumaWindow applies the gain reduction afterwards.
  int a = nlm::Div0(nGhostAddBackY * (ghost - m) + nAddBackY * (128 - ghost), 128 - m);
  return LumaWindow(*this, w, dir, strength, a);
}
