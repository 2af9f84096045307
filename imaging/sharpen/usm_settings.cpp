// CYUV420USMFilter: parameter keys, per-call settings and the blur kernel.
#include <cstdio>
#include <cstring>

#include "imaging/sharpen/yuv420_usm_filter.h"

namespace {

// Holds the tunable parameters with their ranges and defaults, and turns a call's gain into
// working settings, a symmetric integer blur kernel and gain tables. InitParamList ties each
// parameter name to a member and assigns the member its default. SetupCall interpolates the
// per-gain lists, then takes the kernel from a manual list, a short fixed list or a blend chosen
// by radius. GainTables reads the sharpen gains that SetupCall stored, so it must run after it.
template <size_t N>
void Set(int (&dst)[N], std::initializer_list<int> v) {
  size_t i = 0;
  // The list must not hold more than N values, as i is not checked against the array's size.
  for (int x : v) dst[i++] = x;
}

}  // namespace

CYUV420USMFilter::CYUV420USMFilter()
    : m_nRadius(0), m_nSharpenP(0), m_nSharpenN(0), m_nDetailP(0), m_nDetailN(0),
      m_nFilterShift(0) {
  // Called here for the defaults it assigns to the members. Calling it again would put every
  // parameter back to its default.
  InitParamList();
  m_ParamList.Clear();
}

void CYUV420USMFilter::CreateFilter() { SetFilterName("CYUV420USMFilter"); }

void CYUV420USMFilter::InitParamList() {
  CFilterParameterList& p = m_ParamList;
  p.Add("bDebugDumpFile", &bDebugDumpFile, 0, 1);
  bDebugDumpFile = 0;
  p.Add("bSimpleFilterEnable", &bSimpleFilterEnable, 0, 1);
  bSimpleFilterEnable = 1;
  p.Add("nSimpleFilterShift", &nSimpleFilterShift, 1, 8);
  nSimpleFilterShift = 5;
  p.AddVector("nSimpleFilter4", nSimpleFilter4, 3, 0, 256);
  // Half kernels run from the outermost tap to the centre. This one unfolds to 3, 8, 10, 8, 3,
  // whose sum of 32 matches the default shift of 5.
  Set(nSimpleFilter4, {3, 8, 10});
  p.AddVector("nSimpleFilter8", nSimpleFilter8, 4, 0, 256);
  Set(nSimpleFilter8, {2, 4, 6, 8});
  p.AddVector("nSimpleFilter12", nSimpleFilter12, 5, 0, 256);
  Set(nSimpleFilter12, {1, 3, 4, 5, 6});
  // The gain points' defaults lie below their registered minimum; parameter
  // files rely on them as they are.
  p.AddVector("nGainList", nGainList, 3, 16, 8192);
  Set(nGainList, {4, 8, 16});
  p.AddVector("nRadiusGainList", nRadiusGainList, 3, 0, 16);
  Set(nRadiusGainList, {8, 8, 8});
  p.AddVector("nSharpenPList", nSharpenPList, 3, 0, 1024);
  Set(nSharpenPList, {128, 128, 128});
  p.AddVector("nSharpenNList", nSharpenNList, 3, 0, 1024);
  Set(nSharpenNList, {128, 128, 128});
  p.AddVector("nDetailPList", nDetailPList, 3, 0, 255);
  Set(nDetailPList, {0, 0, 0});
  p.AddVector("nDetailNList", nDetailNList, 3, 0, 255);
  Set(nDetailNList, {0, 0, 0});
  p.Add("bManualFilterEnable", &bManualFilterEnable, 0, 1);
  bManualFilterEnable = 0;
  p.Add("nManualFilterLen", &nManualFilterLen, 1, 13);
  nManualFilterLen = 13;
  p.AddVector("nManualFilter", nManualFilter, 7, 0, 256);
  Set(nManualFilter, {2, 9, 15, 22, 28, 34, 36});
  p.Add("nManualFilterShift", &nManualFilterShift, 0, 10);
  nManualFilterShift = 8;
  p.AddVector("nRadiusList", nRadiusList, 5, 1, 16);
  // Radii at which nFilter5 to nFilter13 apply in full; SetupCall blends between neighbours, so
  // the list should rise. Two equal entries do no harm to the division, because the earlier branch
  // takes that radius.
  Set(nRadiusList, {2, 6, 10, 14, 16});
  p.AddVector("nFilter5", nFilter5, 3, 0, 256);
  // Unfolds to 25, 62, 82, 62, 25, a sum of 256. The four longer lists below also sum to 256,
  // which fits the fixed shift of 8 in SetupCall.
  Set(nFilter5, {25, 62, 82});
  p.AddVector("nFilter7", nFilter7, 4, 0, 256);
  Set(nFilter7, {14, 32, 52, 60});
  p.AddVector("nFilter9", nFilter9, 5, 0, 256);
  Set(nFilter9, {10, 20, 32, 43, 46});
  p.AddVector("nFilter11", nFilter11, 6, 0, 256);
  Set(nFilter11, {8, 14, 21, 30, 36, 38});
  p.AddVector("nFilter13", nFilter13, 7, 0, 256);
  Set(nFilter13, {2, 9, 15, 22, 28, 34, 36});
  p.Add("bSharpYCurveEnable", &bSharpYCurveEnable, 0, 1);
  bSharpYCurveEnable = 0;
  p.AddVector("nSharpPYCurve", nSharpPYCurve, 5, 0, 128);
  // Five points at luma 0, 64, 128, 192 and 256, where 64 stands for an unchanged gain.
  Set(nSharpPYCurve, {64, 64, 64, 64, 64});
  p.AddVector("nSharpNYCurve", nSharpNYCurve, 5, 0, 128);
  Set(nSharpNYCurve, {64, 64, 64, 64, 64});
  p.Add("bPyramidSharpEnable", &bPyramidSharpEnable, 0, 1);
  bPyramidSharpEnable = 0;
  for (int r = 0; r < 8; ++r) {
    p.AddMatrixRow("nSharpenLevel", nSharpenLevel[r], r, 2, 0, 1024);
    p.AddMatrixRow("nDetailLevel", nDetailLevel[r], r, 2, 0, 1024);
    // With zero gains at each level, enabling the pyramid alone does not sharpen any band.
    nSharpenLevel[r][0] = nSharpenLevel[r][1] = 0;
    nDetailLevel[r][0] = nDetailLevel[r][1] = 0;
  }
  p.AddVector("nSaturationLevel", nSaturationLevel, 7, 0, 1024);
  Set(nSaturationLevel, {0, 0, 0, 0, 0, 0, 0});
}

namespace {

// A list's value at gain g over the three gain points; a segment whose
// upper point is not above its lower point is never entered.
int AtGain(const int* points, const int* list, int g) {
  if (g < points[0]) return list[0];
  // Linear between two points, truncated. With points {4, 8, 16} and list {0, 40, 80}, gain 6
  // gives 0 + 2 * 40 / 4 = 20 and gain 12 gives 40 + 4 * 40 / 8 = 60.
  if (g < points[1]) return list[0] + (g - points[0]) * (list[1] - list[0]) / (points[1] - points[0]);
  if (g < points[2]) return list[1] + (g - points[1]) * (list[2] - list[1]) / (points[2] - points[1]);
  return list[2];
}

}  // namespace

// Stores the call's settings in members and writes an odd-length kernel, with a manual kernel
// taking precedence over the simple one and that over the radius blend. The two built-in forms
// yield at most 13 taps, and kernel must have room for them.
void CYUV420USMFilter::SetupCall(int gain, int* kernel, int* filterLen) {
  m_nRadius = AtGain(nGainList, nRadiusGainList, gain);
  m_nSharpenP = AtGain(nGainList, nSharpenPList, gain);
  m_nSharpenN = AtGain(nGainList, nSharpenNList, gain);
  m_nDetailP = AtGain(nGainList, nDetailPList, gain);
  m_nDetailN = AtGain(nGainList, nDetailNList, gain);
  printf("USM: Gain=%d Radius=%d Sharpen=[%d,%d] Detail=[%d,%d]\n", gain, m_nRadius, m_nSharpenP,
         m_nSharpenN, m_nDetailP, m_nDetailN);

  int half[7] = {0};
  int n = 0;  // half length
  if (bManualFilterEnable) {
    m_nFilterShift = nManualFilterShift;
    // An even length is raised to the next odd one, 12 to 13, so that there is a centre tap. A
    // length of 5 uses the first three list entries, the third as centre.
    const int len = nManualFilterLen | 1;
    const int r = len / 2;
    for (int i = 0; i <= r; ++i) kernel[i] = kernel[len - 1 - i] = nManualFilter[i];
    *filterLen = len;
    // Manual taps skip the normalisation below, so overall brightness depends on their sum being
    // 2^shift, as with the default list at shift 8.
    return;
  }
  if (bSimpleFilterEnable) {
    m_nFilterShift = nSimpleFilterShift;
    const int* src;
    // Snaps the radius to 4, 8 or 12 and stores it back, so the printed radius is the one in use.
    // The default of 8 selects seven taps.
    if (m_nRadius <= 6) {
      src = nSimpleFilter4, n = 3, m_nRadius = 4;
    } else if (m_nRadius <= 9) {
      src = nSimpleFilter8, n = 4, m_nRadius = 8;
    } else {
      src = nSimpleFilter12, n = 5, m_nRadius = 12;
    }
    std::memcpy(half, src, sizeof(int) * n);
  } else {
    m_nFilterShift = 8;
    const int R = m_nRadius;
    const int* r = nRadiusList;
    // A lone centre tap of 256 means no blur, so radii below the first entry fade toward the
    // unfiltered image.
    const int identity[3] = {0, 0, 256};
    int lower[7] = {0};
    const int* upper;
    int f;
    if (R <= r[0]) {
      std::memcpy(lower, identity, sizeof identity);
      upper = nFilter5, n = 3, f = 16 * R / r[0];
    } else if (R <= r[1]) {
      // The offset of one lines up the centre taps of the two lengths, leaving 0 as the shorter
      // filter's outermost tap.
      std::memcpy(lower + 1, nFilter5, sizeof nFilter5);
      upper = nFilter7, n = 4, f = 16 * (R - r[0]) / (r[1] - r[0]);
    } else if (R <= r[2]) {
      std::memcpy(lower + 1, nFilter7, sizeof nFilter7);
      upper = nFilter9, n = 5, f = 16 * (R - r[1]) / (r[2] - r[1]);
    } else if (R <= r[3]) {
      std::memcpy(lower + 1, nFilter9, sizeof nFilter9);
      upper = nFilter11, n = 6, f = 16 * (R - r[2]) / (r[3] - r[2]);
    } else if (R <= r[4]) {
      std::memcpy(lower + 1, nFilter11, sizeof nFilter11);
      upper = nFilter13, n = 7, f = 16 * (R - r[3]) / (r[4] - r[3]);
    } else {
      std::memcpy(lower, nFilter13, sizeof nFilter13);
      upper = nFilter13, n = 7, f = 16;
    }
    // f is the blend weight in sixteenths. With default lists, R = 4 lies midway between 2 and 6,
    // so f = 8 and half becomes {7, 28, 57, 71}.
    for (int i = 0; i < n; ++i) half[i] = lower[i] + f * (upper[i] - lower[i]) / 16;
  }
  const int len = 2 * n - 1;
  for (int i = 0; i < n; ++i) kernel[i] = kernel[len - 1 - i] = half[i];
  // Normalise to 2^shift: a shortfall goes to the centre; an excess comes
  // half from each outermost tap (or all of them) and the rest from the centre.
  const int target = 1 << m_nFilterShift;
  int sum = 0;
  for (int i = 0; i < len; ++i) sum += kernel[i];
  if (sum != target) {
    if (sum < target) {
      // Truncation in the blend can lose a little. The R = 4 case sums to 255, so its centre goes
      // from 71 to 72.
      kernel[n - 1] += target - sum;
    } else {
      // For taps 4, 8, 10, 8, 4 at shift 5 the sum is 34, so w = 1 and the outer taps drop to 3.
      const int w = (sum - target) >> 1;
      if (kernel[0] >= w) {
        kernel[0] -= w;
        kernel[len - 1] -= w;
      } else {
        kernel[0] = kernel[len - 1] = 0;
      }
      // The sum is taken afresh because the branches above remove different amounts; the centre
      // then absorbs what is left, including the odd unit that halving drops.
      sum = 0;
      for (int i = 0; i < len; ++i) sum += kernel[i];
      kernel[n - 1] += target - sum;
    }
  }
  *filterLen = len;
  // The radius is kept in eighths, so 8 prints as 1.0.
  printf("Radius = %f, FilterLen=%d\n", (double)((float)m_nRadius * 0.125f), len);
  for (int i = 0; i < len; ++i) printf("%d\t", kernel[i]);
  printf("\n");
}

void CYUV420USMFilter::GainTables(int* pos, int* neg, bool curves) {
  for (int i = 0; i < 256; ++i) {
    if (!curves) {
      pos[i] = m_nSharpenP;
      neg[i] = m_nSharpenN;
      continue;
    }
    // s picks one of four segments of 64 luma steps and f the place within it. s is at most 3, so
    // s + 1 stays within the five points.
    const int s = i >> 6, f = i & 63;
    const int* P = nSharpPYCurve;
    const int* N = nSharpNYCurve;
    // With m_nSharpenP = 128 and a curve falling from 64 to 32 in the first segment, i = 32 gives
    // 64 - 16 = 48 and a gain of (128 * 48) >> 6 = 96.
    pos[i] = (m_nSharpenP * (P[s] + (((P[s + 1] - P[s]) * f) >> 6))) >> 6;
    neg[i] = (m_nSharpenN * (N[s] + (((N[s + 1] - N[s]) * f) >> 6))) >> 6;
  }
}
