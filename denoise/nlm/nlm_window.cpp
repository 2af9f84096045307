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

void CNLMDNSFilter7x7::WeightedAvgWindowCore(int* w, int dir, int strength, int* out,
                                             int channels, int shift, int size, int aY, int aC,
                                             int aH) {
  const int R = size / 2;
  const bool chroma = channels == 3 || channels == 6;
  const int h0 = channels == 6 ? 3 : (channels == 4 ? 1 : -1);
  const int nh = h0 < 0 ? 0 : 3;
  auto sample = [&](int r, int c, int s) {
    return size == 7 ? nWinYUV7[r][c][s] : nWinYUV5[r][c][s];
  };
  for (int s = 0; s < channels; ++s) out[s] = sample(R, R, s);

  const bool keepLuma = aY == 16 && aH == 16;
  if (keepLuma && !(chroma && aC < 16)) return;

  int sumY = 0, total = 0, sumH[3] = {0, 0, 0};
  int sumU = 0, sumV = 0, totalC = 0;
  for (int r = 0; r < size; ++r) {
    for (int c = 0; c < size; ++c) {
      const int f = w[r * size + c];
      if (!keepLuma) {
        int fd = DirWeight(nDirCoef, f, dir, strength, r - R, c - R);
        sumY += fd * sample(r, c, 0);
        for (int i = 0; i < nh; ++i) sumH[i] += fd * sample(r, c, h0 + i);
        total += fd;
      }
      if (chroma) {
        int g = f;
        if (nUVWCoef >= 1) {
          int dU = sample(r, c, 1) - out[1], dV = sample(r, c, 2) - out[2];
          int eU = std::min((dU * dU) >> shift, 65535);
          int eV = std::min((dV * dV) >> shift, 65535);
          int e = 8 - ((nUVNoiseInv[0] * eU) >> 15) - ((nUVNoiseInv[1] * eV) >> 15);
          int sim = e >= 0 ? nUVWCoef * (1 << e) : 0;
          g = (sim + (16 - nUVWCoef) * f) >> 4;
        }
        sumU += g * sample(r, c, 1);
        sumV += g * sample(r, c, 2);
        totalC += g;
      }
    }
  }
  const int maxL = nMaxLevel;
  if (!keepLuma) {
    int avgY = nlm::Div0(sumY, total);
    out[0] = nlm::Clamp(avgY + (aY * (out[0] - avgY)) / 16, 0, maxL);
    for (int i = 0; i < nh; ++i) {
      int avgH = nlm::Div0(sumH[i], total);
      out[h0 + i] = nlm::Clamp(avgH + (aH * (out[h0 + i] - avgH)) / 16, -maxL, maxL);
    }
  }
  if (chroma) {
    int avgU = nlm::Div0(sumU, totalC), avgV = nlm::Div0(sumV, totalC);
    out[1] = nlm::Clamp(avgU + (aC * (out[1] - avgU)) / 16, -maxL, maxL);
    out[2] = nlm::Clamp(avgV + (aC * (out[2] - avgV)) / 16, -maxL, maxL);
  }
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
