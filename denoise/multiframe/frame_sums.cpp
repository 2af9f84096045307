// Running sums of a burst, their averages (plain, weighted, boosted with
// colour kill), the automatic gamma of the registration luma and the
// automatic boost gain.
#include <omp.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "denoise/multiframe/band_kernels.h"
#include "denoise/multiframe/multiframe_filter.h"
#include "imaging/memory/timer.h"
#include "platform/android/log.h"
#include "platform/omp/omp_blocks.h"
#include "platform/omp/omp_team.h"

namespace {

// Sizes a sum; an array that changes size (or is new) is reported.
bool SizeSum(CImageDataArray<short>* sum, int w, int h, int c, bool* changed) {
  *changed = sum->m_nWidth != w || sum->m_nHeight != h || sum->m_nChannels != c;
  return sum->SetSize(w, h, c);
}

// The sums sit in signed shorts but use the full 0..65535. Read without this, a sum above 32767
// would turn negative. The room ends at a total weight of 257, since 257 * 255 = 65535.
inline unsigned short U16(short v) { return (unsigned short)v; }

// A buffer of the right size is kept, so repeated averages do not allocate again.
bool SizeFrame(CYUV420Image* out, int w, int h) {
  if (out->m_nWidth == w && out->m_nHeight == h && out->m_pBuffer != nullptr) return true;
  return out->Create(w, h);
}

// Mean luma of a frame: row blocks on at most 16 threads, one 64-bit slot
// each; the slots are added exactly so the mean does not depend on the team.
float MeanLuma(CYUV420Image* frame) {
  const int W = frame->m_nWidth, H = frame->m_nHeight;
  long long slots[16] = {};
  const unsigned char* y = frame->m_pY;
  fuse::ParallelBlocks(H, fuse::BoundedTeam(16), [&](int r0, int r1, int t) {
    long long s = 0;
    for (int r = r0; r < r1; ++r)
      for (int x = 0; x < W; ++x) s += y[(size_t)r * W + x];
    slots[t] += s;
  });
  long long total = 0;
  for (long long s : slots) total += s;
  float mean = (float)total / (float)((long long)W * H);
  // The floor of 1 keeps a black frame from reaching log10(0) in GammaFor.
  return std::max(mean, 1.0f);
}

}  // namespace

bool CMultiFrameYUVDNSFilter::AddSumImage(CGrayImage* frame) {
  const int W = frame->m_nWidth, H = frame->m_nHeight;
  bool changed;
  if (!SizeSum(&SumImage, W, H, 1, &changed)) return false;
  // The sum starts from zero only when the array is resized, unlike in AddYUVImage, which restarts
  // it at nFrameNum 1. Both use the same SumImage.
  if (changed) std::memset(SumImage.m_pData, 0, (size_t)W * H * sizeof(short));
  short* s = SumImage.m_pData;
  const unsigned char* f = frame->m_pData;
  fuse::ParallelBlocks(H, fuse::DefaultTeam(), [&](int r0, int r1, int) {
    for (int r = r0; r < r1; ++r)
      for (int x = 0; x < W; ++x) {
        size_t i = (size_t)r * W + x;
        s[i] = (short)(U16(s[i]) + f[i]);
      }
  });
  return true;
}

// Averages what AddSumImage gathered, rounding down. nGroupSize must equal the number of frames
// added, or the quotient may not fit a byte.
bool CMultiFrameYUVDNSFilter::AvgSumImage(CGrayImage* out) {
  const int W = SumImage.m_nWidth, H = SumImage.m_nHeight;
  if (out->m_nWidth != W || out->m_nHeight != H) {
    if (!out->Create(W, H)) return false;
  }
  const int n = nGroupSize;
  // Only groups of 2, 3 or 4 are averaged; for other sizes the output may already have been
  // resized, but its pixels are not written.
  if (n < 2 || n > 4) return false;
  const size_t count = (size_t)W * H;
  for (size_t i = 0; i < count; ++i) {
    unsigned v = U16(SumImage.m_pData[i]);
    out->m_pData[i] = (unsigned char)(n == 2 ? v >> 1 : n == 3 ? v / 3 : v >> 2);
  }
  return true;
}

bool CMultiFrameYUVDNSFilter::AddYUVImage(CYUV420Image* frame) {
  const int W = frame->m_nWidth, H = frame->m_nHeight, cw = W / 2, ch = H / 2;
  bool changed;
  if (!SizeSum(&SumImage, W, H, 1, &changed)) return false;
  if (!SizeSum(&UVSumImage, cw, ch, 2, &changed)) return false;
  // The first frame overwrites the sums, so they need no clearing even when newly sized. nFrameNum
  // must therefore be set before the call.
  const bool first = nFrameNum == 1;
  const size_t ny = (size_t)W * H;
  for (size_t i = 0; i < ny; ++i)
    SumImage.m_pData[i] = (short)((first ? 0 : U16(SumImage.m_pData[i])) + frame->m_pY[i]);
  for (int r = 0; r < ch; ++r)
    for (int x = 0; x < 2 * cw; ++x) {
      short& s = UVSumImage.m_pData[(size_t)r * 2 * cw + x];
      // Chroma is summed as raw bytes with its 128 bias; the averages later take off 128 times the
      // total weight. Source rows are W apart but sum rows 2 * cw, which differ for an odd width.
      s = (short)((first ? 0 : U16(s)) + frame->m_pUV[(size_t)r * W + x]);
    }
  return true;
}

bool CMultiFrameYUVDNSFilter::AddYUVImage(CYUV420Image* frame, int weight) {
  const int W = frame->m_nWidth, H = frame->m_nHeight, cw = W / 2, ch = H / 2;
  bool changed;
  if (!SizeSum(&SumImage, W, H, 1, &changed)) return false;
  if (!SizeSum(&UVSumImage, cw, ch, 2, &changed)) return false;
  const bool first = nFrameNum == 1;
  // The first frame counts 16 whatever its weight.
  const int k = first ? 16 : weight;
  // nSumWeight must follow the factors really applied, because the weighted averages divide by it.
  // A first frame and then one of weight 12 leave 28.
  if (first)
    nSumWeight = 16;
  else
    nSumWeight += weight;
  short* ys = SumImage.m_pData;
  short* uvs = UVSumImage.m_pData;
  const unsigned char* y = frame->m_pY;
  const unsigned char* uv = frame->m_pUV;
  fuse::ParallelBlocks(H, fuse::DefaultTeam(), [&](int r0, int r1, int) {
    for (int r = r0; r < r1; ++r)
      for (int x = 0; x < W; ++x) {
        size_t i = (size_t)r * W + x;
        ys[i] = (short)((first ? 0u : U16(ys[i])) + (unsigned)(k * y[i]));
      }
  });
  fuse::ParallelBlocks(ch, fuse::DefaultTeam(), [&](int r0, int r1, int) {
    for (int r = r0; r < r1; ++r)
      for (int x = 0; x < 2 * cw; ++x) {
        short& s = uvs[(size_t)r * 2 * cw + x];
        s = (short)((first ? 0u : U16(s)) + (unsigned)(k * uv[(size_t)r * W + x]));
      }
  });
  return true;
}

// Gain is in 128ths, from 128 (unchanged) up to 256 (doubled). With a target of 60, a mean of 40
// below the threshold gives 60 * 128 / 40 = 192. A black frame takes the cap, which avoids
// dividing by zero.
bool CMultiFrameYUVDNSFilter::EstimateAutoBoostGain(CYUV420Image* frame) {
  const long long n = (long long)frame->m_nWidth * frame->m_nHeight;
  unsigned long long sum = 0;
  for (long long i = 0; i < n; ++i) sum += frame->m_pY[i];
  const int mean = n > 0 ? (int)(sum / (unsigned long long)n) : 0;
  printf("fMeanY=%d\n", mean);
  if (bGlobalLog) __android_log_print(ANDROID_LOG_INFO, "Tessaline", "fMeanY=%d\n", mean);
  int gain = 128;
  if (mean < nAutoBoostMeanYThre)
    gain = mean == 0 ? 256 : std::min(256, (int)(nAutoBoostMeanYTarget * 128.0 / mean));
  nAutoBoostGain = gain;
  // True means the frame is to be brightened; the overloads that work on the sums return the
  // saturation flag instead.
  return gain > 128;
}

namespace {

// Gamma table of exponent p for a frame whose mean is below the target.
bool GammaFor(float mean, int target, unsigned char* table) {
  // On false the table is left unfilled, so callers may copy it only after true.
  if (mean >= (float)target) return false;
  float a = (float)(target * (1.0 / 255));
  float b = (float)(mean * (1.0 / 255));
  // The exponent that carries the mean onto the target, both scaled to 0..1. For mean 50 and
  // target 80 it is about 0.71, and table[50] becomes 80.
  float r = std::log10(a) / std::log10(b);
  r = std::min(r, 1.0f);
  if (r >= 1.0f) return false;
  // The exponent stops at 0.5, a square-root curve, so a very dark frame may stay below the
  // target.
  const float p = r < 0.5f ? 0.5f : r;
  printf("Apply Gamma=%f\n", p);
  for (int i = 0; i < 256; ++i) {
    float v = (float)(255.0 * std::pow(i / 255.0, (double)p));
    // No entry more than doubles its input. At exponent 0.5 an input of 1 would otherwise jump to
    // 16; here it becomes 2.
    if (v > 2.0f * i) v = 2.0f * i;
    table[i] = (unsigned char)std::min(255, (int)(v + 0.5f));
  }
  return true;
}

bool MapGray(const unsigned char* table, CGrayImage* in, CGrayImage* out) {
  const int W = in->m_nWidth, H = in->m_nHeight;
  // Each pixel depends only on itself, so in and out may be the same image.
  if (out != in && (out->m_nWidth != W || out->m_nHeight != H)) {
    if (!out->Create(W, H)) return false;
  }
  const unsigned char* s = in->m_pData;
  unsigned char* d = out->m_pData;
  fuse::ParallelBlocks(H, fuse::DefaultTeam(), [&](int r0, int r1, int) {
    for (int r = r0; r < r1; ++r)
      for (int x = 0; x < W; ++x) d[(size_t)r * W + x] = table[s[(size_t)r * W + x]];
  });
  return true;
}

}  // namespace

// Sets both tables, while EstimateGammaMain replaces the main one alone and leaves GammaTable as
// it was. When no gamma is needed both keep their old contents, and the apply methods do not test
// bApplyGamma, so callers must.
bool CMultiFrameYUVDNSFilter::EstimateGamma(CYUV420Image* frame) {
  unsigned char table[256];
  bApplyGamma = GammaFor(MeanLuma(frame), nGammaTarget, table);
  if (bApplyGamma) {
    std::memcpy(GammaTable, table, 256);
    std::memcpy(MainGammaTable, table, 256);
  }
  return bApplyGamma;
}

bool CMultiFrameYUVDNSFilter::EstimateGammaMain(CYUV420Image* frame) {
  unsigned char table[256];
  bApplyGamma = GammaFor(MeanLuma(frame), nGammaTarget, table);
  if (bApplyGamma) std::memcpy(MainGammaTable, table, 256);
  return bApplyGamma;
}

bool CMultiFrameYUVDNSFilter::ApplyGammaImage(CGrayImage* in, CGrayImage* out) {
  return MapGray(GammaTable, in, out);
}

bool CMultiFrameYUVDNSFilter::ApplyGammaImageMain(CGrayImage* in, CGrayImage* out) {
  return MapGray(MainGammaTable, in, out);
}

namespace {

// Boost estimate of a running sum of total weight n (frames for the plain sum).
bool SumBoost(CMultiFrameYUVDNSFilter* f, long long n) {
  const long long count = (long long)f->SumImage.m_nWidth * f->SumImage.m_nHeight;
  unsigned maxSample = 0;
  float s = 0.0f;
  for (long long i = 0; i < count; ++i) {
    unsigned v = U16(f->SumImage.m_pData[i]);
    maxSample = std::max(maxSample, v);
    s += (float)v;
  }
  // n x W x H passes 2^31 for large frames at a total weight of 256.
  const long long denom = n * count;
  const float mean = denom != 0 ? s / (float)denom : 0.0f;
  printf("MeanY=%f\t", mean);
  int gain = 128;
  if (mean < (float)f->nAutoBoostMeanYThre) {
    // The cap grows with the frame count: 4 frames allow 512, a fourfold gain. It counts frames
    // even when n is a weight.
    const int cap = (int)(std::sqrt((double)f->nFrameNum) * 256.0);
    gain = mean == 0.0f ? cap : (int)std::min<double>(cap, f->nAutoBoostMeanYTarget * 128.0 / mean);
  }
  f->nAutoBoostGain = gain;
  // Brightest average after the boost, rounded. With n = 4, a largest sum of 800 and gain 192, 800
  // * 192 / 4 = 38400, and (38400 + 64) >> 7 = 300, which is over 255 and sets the flag.
  const unsigned maxY = n != 0 ? ((unsigned)(maxSample * (unsigned)gain / (unsigned long long)n) + 64) >> 7 : 0;
  printf("nAutoBoostGain=%d maxY=%d\n", gain, (int)maxY);
  f->bBoostSaturate = gain > 128 && maxY > 255;
  return f->bBoostSaturate;
}

// Plain average of the sums with total weight n.
bool Average(CMultiFrameYUVDNSFilter* f, CYUV420Image* out, int n, bool timed) {
  const int W = f->SumImage.m_nWidth, H = f->SumImage.m_nHeight;
  if (!SizeFrame(out, W, H)) return false;
  // 16-bit fixed-point reciprocal, so each pixel costs a multiplication instead of a division. For
  // n = 3 it is 21845, and a sum of 300 gives 100. With n = 0 it is 0, which yields black luma and
  // neutral chroma.
  const unsigned R = n != 0 ? 65536u / (unsigned)n : 0;
  const short* ys = f->SumImage.m_pData;
  const short* uvs = f->UVSumImage.m_pData;
  unsigned char* y = out->m_pY;
  unsigned char* uv = out->m_pUV;
  if (timed) Timer::start();
  fuse::ParallelBlocks(H, fuse::DefaultTeam(), [&](int r0, int r1, int) {
    for (int r = r0; r < r1; ++r)
      for (int x = 0; x < W; ++x) {
        size_t i = (size_t)r * W + x;
        y[i] = (unsigned char)std::min(255u, (R * U16(ys[i]) + 32768u) >> 16);
      }
  });
  if (timed) Timer::stop("==== ==== ==== YUVImage Normalize Y");
  const int cw = W / 2, ch = H / 2;
  // The bias of all summed samples comes off before scaling, so neutral chroma stays at exactly
  // 128 however R was truncated.
  const int offset = 128 * n;
  if (timed) Timer::start();
  fuse::ParallelBlocks(ch, fuse::DefaultTeam(), [&](int r0, int r1, int) {
    for (int r = r0; r < r1; ++r)
      for (int x = 0; x < 2 * cw; ++x) {
        int d = (int)R * ((int)U16(uvs[(size_t)r * 2 * cw + x]) - offset);
        // This division truncates toward zero; a shift in its place would change results below
        // neutral.
        int c = (d + 32768) / 65536;
        uv[(size_t)r * W + x] = (unsigned char)(c >= 128 ? 255 : c < -128 ? 0 : c + 128);
      }
  });
  if (timed) Timer::stop("==== ==== ==== YUVImage Normalize UV");
  return true;
}

inline unsigned char Clamp8(int v) { return (unsigned char)std::min(std::max(v, 0), 255); }

// One pair of output rows of the boosted average.
void SatRows(CMultiFrameYUVDNSFilter* f, CYUV420Image* out, const int* kill, int y, int L, int G,
             int O) {
  const int W = f->SumImage.m_nWidth, H = f->SumImage.m_nHeight;
  // At an odd height the last row stands in for its missing partner; x1 does the same for an odd
  // width.
  const int y1 = std::min(y + 1, H - 1);
  const short* s0 = f->SumImage.m_pData + (size_t)y * W;
  const short* s1 = f->SumImage.m_pData + (size_t)y1 * W;
  unsigned char* o0 = out->m_pY + (size_t)y * W;
  unsigned char* o1 = out->m_pY + (size_t)y1 * W;
  const short* cs = f->UVSumImage.m_pData + (size_t)(y / 2) * f->UVSumImage.m_nWidth * 2;
  unsigned char* co = out->m_pUV + (size_t)(y / 2) * W;
  auto boost = [L](short s) {
    return (int)std::min(255u, ((unsigned)L * U16(s) + 32768u) >> 16);
  };
  for (int x = 0; x < W; x += 2) {
    const int x1 = std::min(x + 1, W - 1);
    int a = boost(s0[x]), b = boost(s0[x1]), c = boost(s1[x]), d = boost(s1[x1]);
    o0[x] = (unsigned char)a, o0[x1] = (unsigned char)b;
    o1[x] = (unsigned char)c, o1[x1] = (unsigned char)d;
    // With odd sizes the last column or row has luma but no chroma sample.
    if (x / 2 >= f->UVSumImage.m_nWidth || y / 2 >= f->UVSumImage.m_nHeight) continue;
    // Undoes the gain on the four boosted lumas, so the kill table is indexed by brightness before
    // the boost. At gain 192, G is 341, and four lumas of 150 give 341 * 600 >> 11 = 99. Lumas
    // clipped at 255 read darker than they were.
    int k = std::min(std::max((G * (a + b + c + d)) >> 11, 0), 255);
    for (int ch = 0; ch < 2; ++ch) {
      int dv = (int)U16(cs[x + ch]) - O;
      int v;
      // An entry of 256 means full colour and takes the single-step path. Otherwise the product is
      // cut by 256 before the kill factor multiplies it, because L * dv * kill can pass the int
      // range.
      if (f->bColorKillEnable == 1 && kill[k] != 256)
        v = (kill[k] * ((L * dv + 128) / 256) + 32768) / 65536 + 128;
      else
        v = (L * dv + 32768) / 65536 + 128;
      co[x + ch] = Clamp8(v);
    }
  }
}

bool SatAverage(CMultiFrameYUVDNSFilter* f, CYUV420Image* out, int n, bool parallel) {
  int kill[256];
  f->BuildColorKillTable(kill);
  const int W = f->SumImage.m_nWidth, H = f->SumImage.m_nHeight;
  if (!SizeFrame(out, W, H)) return false;
  const int gain = f->nAutoBoostGain;
  // Gain and averaging in one 16-bit fixed-point factor. Gain 192 over n = 4 gives 24576, which
  // turns a sum of 400 (mean 100) into 150. nAutoBoostGain must already be set for these sums.
  const int L = n != 0 ? gain * 512 / n : 0;
  const int O = 128 * n;
  const int G = gain != 0 ? 65536 / gain : 0;
  const int pairs = (H + 1) / 2;
  if (!parallel) {
    for (int p = 0; p < pairs; ++p) SatRows(f, out, kill, 2 * p, L, G, O);
    return true;
  }
  // Each pair writes its own two luma rows and one chroma row, so blocks never touch the same
  // output.
  fuse::ParallelBlocks(pairs, fuse::DefaultTeam(), [&](int p0, int p1, int) {
    for (int p = p0; p < p1; ++p) SatRows(f, out, kill, 2 * p, L, G, O);
  });
  return true;
}

}  // namespace

// Divides by the frame count and so fits sums from the unweighted AddYUVImage; the W variants
// divide by nSumWeight and fit the weighted one. Run the matching estimate before a Sat average,
// which reads the gain it stores.
bool CMultiFrameYUVDNSFilter::EstimateAutoBoostGain() { return SumBoost(this, nFrameNum); }
bool CMultiFrameYUVDNSFilter::EstimateAutoBoostGainW() { return SumBoost(this, nSumWeight); }
bool CMultiFrameYUVDNSFilter::AvgYUVImage(CYUV420Image* out) {
  return Average(this, out, nFrameNum, true);
}
bool CMultiFrameYUVDNSFilter::AvgYUVImageW(CYUV420Image* out) {
  return Average(this, out, nSumWeight, false);
}
bool CMultiFrameYUVDNSFilter::AvgYUVImageSat(CYUV420Image* out) {
  return SatAverage(this, out, nFrameNum, false);
}
bool CMultiFrameYUVDNSFilter::AvgYUVImageSatW(CYUV420Image* out) {
  return SatAverage(this, out, nSumWeight, true);
}

// Joins four knots (luma, coefficient) by straight lines and holds the end values outside them.
// Between knots 10 -> 0 and 30 -> 256, luma 20 gives 128. A segment is entered only when g lies
// above its left knot and not above its right one, so the divisor is positive even if knots
// repeat.
void CMultiFrameYUVDNSFilter::BuildColorKillTable(int* table) {
  printf("Build Color Kill LUT\n");
  const int* x = nKillColorYList;
  const int* y = nKillColorCoef;
  for (int g = 0; g < 256; ++g) {
    int v;
    if (g <= x[0])
      v = y[0];
    else if (g <= x[1])
      v = y[0] + (g - x[0]) * (y[1] - y[0]) / (x[1] - x[0]);
    else if (g <= x[2])
      v = y[1] + (g - x[1]) * (y[2] - y[1]) / (x[2] - x[1]);
    else if (g <= x[3])
      v = y[2] + (g - x[2]) * (y[3] - y[2]) / (x[3] - x[2]);
    else
      v = y[3];
    // SatRows needs 0..256, where 256 leaves colour untouched.
    table[g] = std::min(std::max(v, 0), 256);
  }
}
