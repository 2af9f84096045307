// The 7x7 window of the map denoise forms read from planar rows (Y, U, V,
// with or without the three high bands): the patch weights, the
// direction-bent luma sums and the chroma-similarity sums of eight window
// columns per vector (one window row per step) with 16-bit weights and
// multiply-adds into 32 bits, and the row routine that takes them. Exactness: weights are at most 256 and every sample fits 16
// bits, so each product and every sum is the plain one.
#include <algorithm>
#include <cstdint>

#include "denoise/nlm/nlm_filter.h"
#include "denoise/nlm/nlm_internal.h"
#include "denoise/nlm/nlm_patch_weights.h"
#include "denoise/nlm/nlm_window_sums.h"
#include "platform/neon/neon.h"
#include "platform/neon/neon_widen.h"

namespace {

// The six-slot cells and weights of the window, as the line routines load
// them: Y, U, V and the high bands, or Y, U, V, or (no chroma) Y and the
// high bands; slots past the layout are 0.
void PlanarCells(const nlm::PlanarWindowIn& in, int* cell, int* w, nlm::WindowSumsIn* out) {
  int planes[6], slots = 0;
  planes[slots++] = 0;
  if (in.chroma) {
    planes[slots++] = 1;
    planes[slots++] = 2;
  }
  if (in.high)
    for (int b = 3; b < 6; ++b) planes[slots++] = b;
  for (int r = 0; r < 7; ++r)
    for (int c = 0; c < 7; ++c)
      for (int s = 0; s < 6; ++s)
        cell[6 * (7 * r + c) + s] = s < slots ? in.rows[planes[s]][r][in.x + c - 3] : 0;
  nlm::PatchWeightsScalar(in.dist, in.inv, w, 49);
  out->cell = cell;
  out->K = 49;
  out->lineIdx = in.lineIdx;
  out->w = w;
  out->dirCoef = in.dirCoef;
  out->strength = in.strength;
  out->h0 = in.high ? (in.chroma ? 3 : 1) : -1;
  out->luma = in.luma;
  out->chroma = in.chroma;
  out->cu = cell[6 * 24 + 1];
  out->cv = cell[6 * 24 + 2];
  out->uvwCoef = in.uvwCoef;
  out->uvInv = in.uvInv;
  out->shift = in.shift;
}

const int kPairs7[4][2] = {{16, 32}, {17, 31}, {18, 30}, {23, 25}};

}  // namespace

bool nlm::PlanarWindowFits(const int* dirCoef, int uvwCoef, const int* uvInv, int shift) {
  for (int i = 0; i < 3; ++i)
    if (dirCoef[i] < 0 || dirCoef[i] > 127) return false;
  for (int i = 0; i < 2; ++i)
    if (uvInv[i] < 0 || uvInv[i] > 32768) return false;
  return uvwCoef >= 0 && uvwCoef <= 16 && shift >= 0 && shift <= 15;
}

void nlm::PlanarWindowSumsPlain(const PlanarWindowIn& in, WindowSums* s) {
  int cell[49 * 6], w[49];
  WindowSumsIn win;
  PlanarCells(in, cell, w, &win);
  WindowSumsPlain(win, s);
}

namespace {

template <bool kHigh, bool kChroma>
void PlanarSums(const nlm::PlanarWindowIn& in, nlm::WindowSums* s) {
  using fuse::neon_widen::MaddS16;
  using fuse::neon_widen::MulShr15;
  using fuse::neon_widen::Pow2;
  using fuse::neon_widen::SquareShrSat;
  *s = nlm::WindowSums();
  const int x = in.x - 3;
  static const uint16_t kLive[8] = {0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0};
  const uint16x8_t live = vld1q_u16(kLive);
  const uint16x8_t inv = vdupq_n_u16((uint16_t)in.inv), nine = vdupq_n_u16(9);
  const uint16x8_t eight = vdupq_n_u16(8), cap = vdupq_n_u16(256);
  const bool bent = in.strength >= 1, sim = in.uvwCoef >= 1;
  const uint16x8_t keep = vdupq_n_u16((uint16_t)(32 - in.strength));
  const uint16x8_t bend = vdupq_n_u16((uint16_t)in.strength);
  const int16x8_t cu = vdupq_n_s16(kChroma ? in.rows[1][3][in.x] : 0);
  const int16x8_t cv = vdupq_n_s16(kChroma ? in.rows[2][3][in.x] : 0);
  const uint16x8_t invU = vdupq_n_u16((uint16_t)in.uvInv[0]);
  const uint16x8_t invV = vdupq_n_u16((uint16_t)in.uvInv[1]);
  const uint16x8_t coefUV = vdupq_n_u16((uint16_t)in.uvwCoef);
  const uint16x8_t rest = vdupq_n_u16((uint16_t)(16 - in.uvwCoef));
  uint16_t coefs[56];
  const uint16_t* coefRows = in.coefRows;
  if (bent && in.luma && coefRows == nullptr) {
    for (int r = 0; r < 7; ++r) {
      for (int c = 0; c < 7; ++c) coefs[8 * r + c] = (uint16_t)in.dirCoef[in.lineIdx[7 * r + c]];
      coefs[8 * r + 7] = 0;
    }
    coefRows = coefs;
  }
  const int32x4_t zero = vdupq_n_s32(0);
  int32x4_t sy = zero, h0 = zero, h1 = zero, h2 = zero, su = zero, sv = zero;
  uint16x8_t st = vdupq_n_u16(0), sc = vdupq_n_u16(0);
  for (int r = 0; r < 7; ++r) {
    // w = 2^(8 - q) for q = (d * inv) >> 15 up to 8, else 0: 2^(9 - min(q, 9)) / 2
    const uint16x8_t q = vminq_u16(MulShr15(vld1q_u16(in.dist + 7 * r), inv), nine);
    const uint16x8_t w = vandq_u16(vshrq_n_u16(Pow2(vsubq_u16(nine, q)), 1), live);
    if (in.luma) {
      uint16x8_t fd = w;
      if (bent) {
        const uint16x8_t t = vminq_u16(vshrq_n_u16(vmulq_u16(w, vld1q_u16(coefRows + 8 * r)), 4), cap);
        fd = vshrq_n_u16(vaddq_u16(vmulq_u16(w, keep), vmulq_u16(bend, t)), 5);
      }
      const int16x8_t f = vreinterpretq_s16_u16(fd);
      sy = vaddq_s32(sy, MaddS16(f, vld1q_s16(in.rows[0][r] + x)));
      if (kHigh) {
        h0 = vaddq_s32(h0, MaddS16(f, vld1q_s16(in.rows[3][r] + x)));
        h1 = vaddq_s32(h1, MaddS16(f, vld1q_s16(in.rows[4][r] + x)));
        h2 = vaddq_s32(h2, MaddS16(f, vld1q_s16(in.rows[5][r] + x)));
      }
      st = vaddq_u16(st, fd);
    }
    if (!kChroma) continue;
    const int16x8_t u = vld1q_s16(in.rows[1][r] + x), v = vld1q_s16(in.rows[2][r] + x);
    uint16x8_t g = w;
    if (sim) {
      // e = 8 - tU - tV with tU = (invU * min(dU^2 >> shift, 65535)) >> 15
      const uint16x8_t eU = SquareShrSat(vreinterpretq_u16_s16(vabdq_s16(u, cu)), in.shift);
      const uint16x8_t eV = SquareShrSat(vreinterpretq_u16_s16(vabdq_s16(v, cv)), in.shift);
      const uint16x8_t t = vqaddq_u16(MulShr15(eU, invU), MulShr15(eV, invV));
      const uint16x8_t simW =
          vandq_u16(vmulq_u16(Pow2(vqsubq_u16(eight, t)), coefUV), vcleq_u16(t, eight));
      g = vandq_u16(vshrq_n_u16(vaddq_u16(simW, vmulq_u16(rest, w)), 4), live);
    }
    const int16x8_t gs = vreinterpretq_s16_u16(g);
    su = vaddq_s32(su, MaddS16(gs, u));
    sv = vaddq_s32(sv, MaddS16(gs, v));
    sc = vaddq_u16(sc, g);
  }
  if (in.luma) {
    s->y = vaddvq_s32(sy);
    s->total = (int)vaddlvq_u16(st);
    if (kHigh) {
      s->h[0] = vaddvq_s32(h0);
      s->h[1] = vaddvq_s32(h1);
      s->h[2] = vaddvq_s32(h2);
    }
  }
  if (kChroma) {
    s->u = vaddvq_s32(su);
    s->v = vaddvq_s32(sv);
    s->totalC = (int)vaddlvq_u16(sc);
  }
}

}  // namespace

void nlm::PlanarWindowSumsLanes(const PlanarWindowIn& in, WindowSums* s) {
  if (!in.chroma && in.high)
    PlanarSums<true, false>(in, s);  // Y with the high bands
  else if (!in.chroma)
    PlanarSums<false, false>(in, s);  // Y alone
  else if (in.high)
    PlanarSums<true, true>(in, s);
  else
    PlanarSums<false, true>(in, s);
}

void CNLMDNSFilter7x7::PlanarLine(const short* const* const* planes, bool chroma, bool high,
                                  int shift, unsigned short* dist, unsigned char* stateRow,
                                  const unsigned char* mapRow, bool newState,
                                  unsigned char** yRows, unsigned char* uvRow, short* outY,
                                  short* outUV, int width, int row) {
  const bool radial = bRadiusGainEnable == 1;
  // The bent-weight coefficients of each direction, rows of eight.
  uint16_t coefRows[4][56];
  for (int dir = 0; dir < 4; ++dir) {
    const unsigned char* idx = nlm::LineIndex7(dir);
    for (int r = 0; r < 7; ++r) {
      for (int c = 0; c < 7; ++c) coefRows[dir][8 * r + c] = (uint16_t)nDirCoef[idx[7 * r + c]];
      coefRows[dir][8 * r + 7] = 0;
    }
  }
  // the chroma parameters count only where there is chroma
  const int noChroma[2] = {0, 0};
  const bool coefsFit = nlm::PlanarWindowFits(nDirCoef, chroma ? nUVWCoef : 0,
                                              chroma ? nUVNoiseInv : noChroma, shift);
  // The window's slots in the order of the six-slot cells: Y, U, V, H or Y, H.
  int planeOf[6], slots = 0;
  planeOf[slots++] = 0;
  if (chroma) {
    planeOf[slots++] = 1;
    planeOf[slots++] = 2;
  }
  if (high)
    for (int b = 3; b < 6; ++b) planeOf[slots++] = b;
  const int h0 = high ? (chroma ? 3 : 1) : -1;
  nlm::PlanarWindowIn in;
  for (int s = 0; s < 6; ++s) in.rows[s] = planes[s];
  in.chroma = chroma;
  in.high = high;
  in.dirCoef = nDirCoef;
  in.uvwCoef = nUVWCoef;
  in.uvInv = nUVNoiseInv;
  in.shift = shift;
  int o[6] = {0, 0, 0, 0, 0, 0};
  for (int x = 0; x < width; ++x) {
    unsigned short* d = dist + (size_t)49 * x;
    const int luma = nlm::Clamp(planes[0][3][x] >> shift, 0, 255);
    nPixelGain = radial ? nlm::GainProduct(CurveGain(luma), RadialGain(x << shift, row), 7)
                        : CurveGain(luma);
    int v[4];
    for (int i = 0; i < 4; ++i) v[i] = ((int)d[kPairs7[i][0]] + d[kPairs7[i][1]]) >> 1;
    // the noise ceiling and add-back shares at the map byte, or the members'
    const int ceiling = mapRow != nullptr ? MapNoiseCeiling(mapRow[x], nPixelGain)
                                          : nlm::GainProduct(nMaxYNoise, nPixelGain, 7, 64);
    int dir, strength;
    const int noise =
        EstimateNoiseCore(v, stateRow[x] >> 6, stateRow[x] & 63, dir, strength, ceiling);
    int aY, aC, aH;
    if (mapRow != nullptr)
      GhostWindowShares(mapRow[x], &aY, &aC, &aH);
    else
      MemberWindowShares(&aY, &aC, &aH);
    for (int s = 0; s < slots; ++s) o[s] = planes[planeOf[s]][3][x];
    // Rebuilding blocks from a prediction: the high bands in sixteenths,
    // shrunk by the noise at the pixel when the block is written.
    const bool fine = h0 >= 0 && yRows != nullptr && pHighPrediction != nullptr;
    for (int b = 0; fine && b < 3; ++b) o[h0 + b] *= 16;
    const bool keepLuma = aY == 16 && aH == 16;
    if (!keepLuma || (chroma && aC < 16)) {
      in.x = x;
      in.dist = d;
      in.inv = nlm::Div0(0x8000, noise);
      in.lineIdx = nlm::LineIndex7(dir);
      in.coefRows = coefRows[dir & 3];
      in.strength = strength;
      in.luma = !keepLuma;
      nlm::WindowSums sums;
      if (coefsFit && strength <= 32) {
        nlm::PlanarWindowSumsLanes(in, &sums);
      } else {
        int cell[49 * 6], w[49];
        nlm::WindowSumsIn win;
        PlanarCells(in, cell, w, &win);
        nlm::WindowSumsFast(win, &sums);
      }
      nlm::WindowAverages(sums, !keepLuma, chroma, h0, o[1], o[2], aY, aC, aH, nMaxLevel, o, fine);
    }
    if (yRows != nullptr) {
      if (uvRow != nullptr) {
        uvRow[2 * x] = nlm::RuleA(o[1]);
        uvRow[2 * x + 1] = nlm::RuleA(o[2]);
      }
      nlm::WritePredictedBlock(yRows, x, o, h0, h0 >= 0 ? pHighPrediction : nullptr, keepLuma,
                               fine && !keepLuma ? nlm::BandShrink(ceiling) : 0);
    } else {
      outY[x] = (short)o[0];
      if (outUV != nullptr) {
        outUV[2 * x] = (short)o[1];
        outUV[2 * x + 1] = (short)o[2];
      }
    }
    if (newState) stateRow[x] = (unsigned char)(dir * 64 + strength);
  }
  // The window scratch as the line routine leaves it: the last column's.
  for (int r = 0; r < 7; ++r)
    for (int c = 0; c < 7; ++c)
      for (int s = 0; s < slots; ++s)
        nWinYUV7[r][c][s] = planes[planeOf[s]][r][width - 1 + c - 3];
}
