// Weighted averages of one pixel's search window: direction-bent luma
// weights, chroma-similarity weights, add-back and clamping.
#include <algorithm>

#include "denoise/nlm/nlm_filter.h"
#include "denoise/nlm/nlm_internal.h"

namespace {

// Distance of offset (dy, dx) from the line of direction dir through the centre.
inline int LineDistance(int dir, int dy, int dx) {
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
  if (strength < 1) return f;
  int coef = dirCoef[std::min(LineDistance(dir, dy, dx), 2)];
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
    for (int dir = 0; dir < 4; ++dir)
      for (int k = 0; k < S * S; ++k)
        idx[dir][k] = (unsigned char)std::min(LineDistance(dir, k / S - S / 2, k % S - S / 2), 2);
  }
};

// The window average for a window of S x S positions.
template <int S>
void WindowCore(const int (*win)[S][6], const int* dirCoef, int uvwCoef, const int* uvInv,
                int maxLevel, int* w, int dir, int strength, int* out, int channels, int shift,
                int aY, int aC, int aH) {
  static const LineTable<S> lines;
  constexpr int R = S / 2, K = S * S;
  const int* cell = &win[0][0][0];  // position k at cell + 6 k
  const bool chroma = channels == 3 || channels == 6;
  const int h0 = channels == 6 ? 3 : (channels == 4 ? 1 : -1);
  const int nh = h0 < 0 ? 0 : 3;
  for (int s = 0; s < channels; ++s) out[s] = win[R][R][s];

  const bool keepLuma = aY == 16 && aH == 16;
  if (keepLuma && !(chroma && aC < 16)) return;

  const int maxL = maxLevel;
  if (!keepLuma) {
    const unsigned char* li = lines.idx[dir & 3];
    int sumY = 0, total = 0, sumH[3] = {0, 0, 0};
    for (int k = 0; k < K; ++k) {
      int fd = w[k];
      if (strength >= 1) {
        const int q = fd * dirCoef[li[k]] / 16;
        fd = (fd * (32 - strength) + strength * std::min(q, 256)) >> 5;
      }
      const int* p = cell + 6 * k;
      sumY += fd * p[0];
      total += fd;
      if (nh != 0) {
        sumH[0] += fd * p[h0];
        sumH[1] += fd * p[h0 + 1];
        sumH[2] += fd * p[h0 + 2];
      }
    }
    const int avgY = nlm::Div0(sumY, total);
    out[0] = nlm::Clamp(avgY + (aY * (out[0] - avgY)) / 16, 0, maxL);
    for (int i = 0; i < nh; ++i) {
      const int avgH = nlm::Div0(sumH[i], total);
      out[h0 + i] = nlm::Clamp(avgH + (aH * (out[h0 + i] - avgH)) / 16, -maxL, maxL);
    }
  }
  if (chroma) {
    const int cu = win[R][R][1], cv = win[R][R][2];
    int sumU = 0, sumV = 0, totalC = 0;
    for (int k = 0; k < K; ++k) {
      const int f = w[k], u = cell[6 * k + 1], v = cell[6 * k + 2];
      int g = f;
      if (uvwCoef >= 1) {
        const int dU = u - cu, dV = v - cv;
        const int eU = std::min((dU * dU) >> shift, 65535);
        const int eV = std::min((dV * dV) >> shift, 65535);
        const int e = 8 - ((uvInv[0] * eU) >> 15) - ((uvInv[1] * eV) >> 15);
        const int sim = e >= 0 ? uvwCoef * (1 << e) : 0;
        g = (sim + (16 - uvwCoef) * f) >> 4;
      }
      sumU += g * u;
      sumV += g * v;
      totalC += g;
    }
    const int avgU = nlm::Div0(sumU, totalC), avgV = nlm::Div0(sumV, totalC);
    out[1] = nlm::Clamp(avgU + (aC * (cu - avgU)) / 16, -maxL, maxL);
    out[2] = nlm::Clamp(avgV + (aC * (cv - avgV)) / 16, -maxL, maxL);
  }
}

}  // namespace

void CNLMDNSFilter7x7::WeightedAvgWindowCore(int* w, int dir, int strength, int* out,
                                             int channels, int shift, int size, int aY, int aC,
                                             int aH) {
  if (size == 7)
    WindowCore<7>(nWinYUV7, nDirCoef, nUVWCoef, nUVNoiseInv, nMaxLevel, w, dir, strength, out,
                  channels, shift, aY, aC, aH);
  else
    WindowCore<5>(nWinYUV5, nDirCoef, nUVWCoef, nUVNoiseInv, nMaxLevel, w, dir, strength, out,
                  channels, shift, aY, aC, aH);
}

namespace {

struct Shares {
  int y, c, h;
};

}  // namespace

static Shares MemberShares(const CNLMDNSFilter7x7& f) {
  return {f.nAddBackY, f.nAddBackUV, f.nAddBackH};
}

static Shares GhostShares(const CNLMDNSFilter7x7& f, int g) {
  const int m = f.nMinNoiseCoef, d = 128 - m;
  return {nlm::Div0(f.nGhostAddBackY * (g - m) + f.nAddBackY * (128 - g), d),
          nlm::Div0(f.nGhostAddBackUV * (g - m) + f.nAddBackUV * (128 - g), d),
          nlm::Div0(f.nGhostAddBackH * (g - m) + f.nAddBackH * (128 - g), d)};
}

static void LocalGainShares(const CNLMDNSFilter7x7& f, Shares* s) {
  if (!f.bAddBackLocalGainEnable) return;
  int gain = nlm::Clamp(f.nPixelGain, 128, 256);
  s->y = s->y * 128 / gain;
  s->h = s->h * 128 / gain;
}

void CNLMDNSFilter7x7::WeightedAvgYUVHWindow(int* w, int dir, int strength, int* out,
                                             int channels, int shift) {
  Shares s = MemberShares(*this);
  LocalGainShares(*this, &s);
  WeightedAvgWindowCore(w, dir, strength, out, channels, shift, 7, s.y, s.c, s.h);
}

void CNLMDNSFilter7x7::WeightedAvgYUVHWindow(int* w, int dir, int strength, int* out, int ghost,
                                             int channels, int shift) {
  Shares s = GhostShares(*this, ghost);
  LocalGainShares(*this, &s);
  WeightedAvgWindowCore(w, dir, strength, out, channels, shift, 7, s.y, s.c, s.h);
}

void CNLMDNSFilter7x7::WeightedAvgYUVHWindow_5x5(int* w, int dir, int strength, int* out,
                                                 int channels, int shift) {
  Shares s = MemberShares(*this);
  LocalGainShares(*this, &s);
  WeightedAvgWindowCore(w, dir, strength, out, channels, shift, 5, s.y, s.c, s.h);
}

void CNLMDNSFilter7x7::WeightedAvgYUVHWindow_5x5(int* w, int* /*w2*/, int dir, int strength,
                                                 int* out, int channels, int shift) {
  WeightedAvgYUVHWindow_5x5(w, dir, strength, out, channels, shift);
}

void CNLMDNSFilter7x7::WeightedAvgYUVHWindow_5x5(int* w, int dir, int strength, int* out,
                                                 int ghost, int channels, int shift) {
  Shares s = GhostShares(*this, ghost);
  LocalGainShares(*this, &s);
  WeightedAvgWindowCore(w, dir, strength, out, channels, shift, 5, s.y, s.c, s.h);
}

static int LumaWindow(CNLMDNSFilter7x7& f, int* w, int dir, int strength, int a) {
  if (f.bAddBackLocalGainEnable) a = a * 128 / nlm::Clamp(f.nPixelGain, 128, 256);
  const int centre = f.nWinY7[3][3];
  int v = centre;
  if (a <= 15) {
    int sum = 0, total = 0;
    for (int r = 0; r < 7; ++r)
      for (int c = 0; c < 7; ++c) {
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

int CNLMDNSFilter7x7::WeightedAvgYWindow(int* w, int ghost, int dir, int strength) {
  const int m = nMinNoiseCoef;
  int a = nlm::Div0(nGhostAddBackY * (ghost - m) + nAddBackY * (128 - ghost), 128 - m);
  return LumaWindow(*this, w, dir, strength, a);
}
