// Tone stretch of the six-channel fused image into 8-bit BGR.
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include "hdr/fusion/hdr_flow.h"
#include "hdr/fusion/fusion_kernels.h"
#include "platform/omp/omp_blocks.h"
#include "platform/omp/omp_team.h"

namespace {

// The mask row and column that serve fused pixel (x, y): the mask's own
// stride, its last row and column beyond its size. A row of the mask's
// samples, widened to the fused width.
void MaskRow(CGrayImage* mask, int y, int width, unsigned char* out) {
  const int mw = mask->m_nWidth, mh = mask->m_nHeight;
  // Rows past the mask's height reuse its last row. A mask 4 samples wide holding 9, 8, 7, 6
  // serves a width of 6 as 9, 8, 7, 6, 6, 6, so the mask needs at least one row and one column.
  const unsigned char* src = mask->m_pData + size_t(y < mh ? y : mh - 1) * mw;
  const int common = mw < width ? mw : width;
  std::memcpy(out, src, size_t(common));
  for (int x = common; x < width; ++x) out[x] = src[mw - 1];
}

}  // namespace

// Caps the first three channels of the fused image in place. The cap starts at the largest sample,
// or 255 if that is higher, and drops only when the mask carries enough weight. False means an
// allocation failed, and by then no sample has been changed.
bool CMultiExposureHDRProcessFlow::CheckMaxLevel(CMultiChannelImage* fused, CGrayImage* mask) {
  const int w = fused->m_nWidth, h = fused->m_nHeight, ch = fused->m_nChannels;
  const bool haveMask = mask != nullptr && mask->m_pData != nullptr && mask->m_nWidth > 0 &&
                        mask->m_nHeight > 0;
  const int team = fuse::ProcessorTeam();
  // One mask row per thread; the statistics are integers, so per-thread
  // partial results merged in any order give the serial pass's values.
  std::unique_ptr<unsigned char[]> maskRows(new (std::nothrow)
                                                unsigned char[(size_t(w) + 1) * size_t(team)]);
  std::unique_ptr<fuse::fusion::RowStats[]> parts(new (std::nothrow)
                                                      fuse::fusion::RowStats[size_t(team)]);
  if (!maskRows || !parts) return false;
  fuse::ParallelBlocks(h, team, [&](int begin, int end, int t) {
    unsigned char* maskRow = maskRows.get() + (size_t(w) + 1) * size_t(t);
    for (int y = begin; y < end; ++y) {
      // Without a usable mask the row is zeroed. The histogram pass below calls MaskRow with no
      // such check, so it relies on an all-zero mask leaving the weight at zero.
      if (haveMask)
        MaskRow(mask, y, w, maskRow);
      else
        std::memset(maskRow, 0, size_t(w));
      fuse::fusion::MaxStatsRow(fused->m_pData + size_t(y) * w * ch, ch, maskRow, w, &parts[t]);
    }
  });
  fuse::fusion::RowStats st;
  for (int t = 0; t < team; ++t) {
    for (int c = 0; c < 3; ++c)
      if (parts[t].max[c] > st.max[c]) st.max[c] = parts[t].max[c];
    st.weight += parts[t].weight;
    st.sum += parts[t].sum;
  }
  int level = st.max[0] > st.max[1] ? st.max[0] : st.max[1];
  level = level > st.max[2] ? level : st.max[2];
  if (level < 255) level = 255;
  // Kept apart from level, which is lowered later: top sizes the histogram and must stay at or
  // above the largest sample.
  const int top = level;
  std::printf("MAX=[%d,%d,%d]", st.max[0], st.max[1], st.max[2]);
  // At 1920x1080 the weight must exceed 2073600 / 256 = 8100. Passing this test also means the
  // division below never sees a zero weight.
  if (st.weight > (long long)w * h / 256) {
    long long saturatedY = st.sum / st.weight;
    std::printf("SaturatedY=%d ", int(saturatedY));
    // Per-thread histograms, summed bin by bin.
    const size_t bins = size_t(top) + 1;
    std::unique_ptr<long long[]> hist(new (std::nothrow) long long[bins * size_t(team)]());
    if (!hist) return false;
    fuse::ParallelBlocks(h, team, [&](int begin, int end, int t) {
      unsigned char* maskRow = maskRows.get() + (size_t(w) + 1) * size_t(t);
      long long* own = hist.get() + bins * size_t(t);
      for (int y = begin; y < end; ++y) {
        MaskRow(mask, y, w, maskRow);
        const short* p = fused->m_pData + size_t(y) * w * ch;
        for (int x = 0; x < w; ++x, p += ch) {
          if (maskRow[x] == 0) continue;
          int m = p[0] > p[1] ? p[0] : p[1];
          m = m > p[2] ? m : p[2];
          // Each pixel adds its mask value, not one, under its largest channel. Negative samples
          // share bin 0.
          own[m < 0 ? 0 : m] += maskRow[x];
        }
      }
    });
    for (int t = 1; t < team; ++t) {
      const long long* own = hist.get() + bins * size_t(t);
      for (size_t b = 0; b < bins; ++b) hist[b] += own[b];
    }
    // The threshold is in 128ths of the weight: 64 asks for half, and 115 with a weight of 10000
    // gives 8984.
    const long long t = ((long long)nSaturatePsThre * st.weight) >> 7;
    // A mean below 0 (only dark pixels marked) starts the search at bin 0.
    int peak = saturatedY < 0 ? 0 : int(saturatedY);
    if (hist[0] > hist[peak]) peak = 0;
    // The strict comparison lets the mean's bin win a tie for the highest count; otherwise the
    // lowest of the tied bins wins.
    for (int b = 1; b <= top; ++b)
      if (hist[b] > hist[peak]) peak = b;
    // Stays at top if the running sum never reaches the threshold, as with a setting above 128.
    int pt = top;
    long long run = 0;
    for (int b = 0; b <= top; ++b) {
      run += hist[b];
      if (run >= t) {
        pt = b;
        break;
      }
    }
    std::printf("PeakSaturatedY=%d ", peak);
    std::printf("PtSaturatedY=%d@Ps%f%%", pt, double(nSaturatePsThre * 100) / 128.0);
    // The smallest estimate wins: with a maximum of 900, a threshold bin of 700, a peak of 580 and
    // a mean of 610, the cap becomes 580. It may fall below 255.
    if (pt < level) level = pt;
    if (peak < level) level = peak;
    if (saturatedY < level) level = int(saturatedY);
  }
  std::printf("MAXS=%d\n", level);
  short* data = fused->m_pData;
  fuse::ParallelBlocks(h, team, [&](int begin, int end, int) {
    for (int y = begin; y < end; ++y) {
      short* p = data + size_t(y) * w * ch;
      for (int x = 0; x < w; ++x, p += ch)
        for (int c = 0; c < 3; ++c)
          if (p[c] > level) p[c] = short(level);
    }
  });
  return true;
}

namespace {

// StatHist's count of pixels [begin, end) of the fused image into histogram.
void CountPixels(const CMultiExposureHDRProcessFlow& f, const short* data, int ch,
                 long long begin, long long end, int* histogram) {
  // The bounds count pixels, not rows or samples, hence the step by the channel count.
  const short* p = data + begin * ch;
  for (long long i = begin; i < end; ++i, p += ch) {
    int v;
    if (ch < 3) {
      v = p[0];
    } else {
      const int s0 = p[0], s1 = p[1], s2 = p[2];
      switch (f.nHistStatType) {
        case 0: v = s0 > s1 ? (s0 > s2 ? s0 : s2) : (s1 > s2 ? s1 : s2); break;
        case 1: v = s0 < s1 ? (s0 < s2 ? s0 : s2) : (s1 < s2 ? s1 : s2); break;
        case 2: v = (s0 + s1 + s2 + 1) / 3; break;
        // The factors add up to 16 and the 8 rounds: samples 100, 200, 50 give 2258 / 16 = 141.
        case 3: v = (2 * s0 + 9 * s1 + 5 * s2 + 8) / 16; break;
        default: v = s1; break;
      }
    }
    // Every pixel lands in some bin, so the counts add up to the pixel count. With limits 50 and
    // 1000, a value of 30 goes to bin 0 and 1200 to bin 950.
    if (v < f.nMinLowLevel)
      ++histogram[0];
    else
      ++histogram[(v < f.nMaxHighLevel ? v : f.nMaxHighLevel) - f.nMinLowLevel];
  }
}

}  // namespace

// Adds to the caller's histogram without clearing it, so the caller passes it zeroed, with one bin
// for each value from nMinLowLevel to nMaxHighLevel.
void CMultiExposureHDRProcessFlow::StatHist(CMultiChannelImage* fused, int* histogram) {
  const int w = fused->m_nWidth, h = fused->m_nHeight, ch = fused->m_nChannels;
  const int team = fuse::ProcessorTeam();
  std::unique_ptr<int[]> parts;
  size_t bins = 0;
  if (nMaxHighLevel >= nMinLowLevel && team > 1 && h > 1) {
    bins = size_t(nMaxHighLevel - nMinLowLevel) + 1;
    parts.reset(new (std::nothrow) int[bins * size_t(team)]());
  }
  // Also taken when the per-thread bins could not be allocated: the serial pass gives the same
  // counts, only slower.
  if (!parts) {
    CountPixels(*this, fused->m_pData, ch, 0, (long long)w * h, histogram);
    return;
  }
  // Rows on the team, one histogram each, summed into the caller's: counts
  // add up to the serial pass's in any order.
  fuse::ParallelBlocks(h, team, [&](int begin, int end, int t) {
    CountPixels(*this, fused->m_pData, ch, (long long)begin * w, (long long)end * w,
                parts.get() + bins * size_t(t));
  });
  for (int t = 0; t < team; ++t) {
    const int* own = parts.get() + bins * size_t(t);
    for (size_t b = 0; b < bins; ++b) histogram[b] += own[b];
  }
}

void CMultiExposureHDRProcessFlow::UpdateStretchLevel(int* histogram, int pixelCount) {
  const int last = nMaxHighLevel - nMinLowLevel;
  // The share is in 65536ths of the pixels: 655 of 1000000 pixels allows 9994.
  const long long dark = ((long long)nDarkPercetage * pixelCount) >> 16;
  const long long light = ((long long)nHLPercetage * pixelCount) >> 16;
  int kLow = -1;
  if (last >= 0) {
    long long run = 0;
    for (int b = 0; b <= last; ++b) {
      run += histogram[b];
      // kLow is the last bin whose running count still fits the dark share. It stays -1 when bin 0
      // alone exceeds it, and the clamp below then lifts the target to nMinLowLevel.
      if (run > dark) break;
      kLow = b;
    }
  }
  int kHigh = -1;
  {
    long long run = 0;
    for (int b = last; b >= 0; --b) {
      run += histogram[b];
      if (run > light) {
        kHigh = b;
        break;
      }
    }
  }
  int lowTarget = nMinLowLevel + kLow;
  if (lowTarget < nMinLowLevel)
    lowTarget = nMinLowLevel;
  else if (lowTarget > nMaxLowLevel)
    lowTarget = nMaxLowLevel;
  if (!bKeepDarkDetailEnable) lowTarget = 0;
  // One above the bin where the count from the top first exceeds the light share. If none does,
  // the clamp raises the target to nMinHighLevel.
  int highTarget = nMinLowLevel + kHigh + 1;
  if (highTarget < nMinHighLevel)
    highTarget = nMinHighLevel;
  else if (highTarget > nMaxHighLevel)
    highTarget = nMaxHighLevel;
  if (!bKeepHighLightDetailEnable) highTarget = 255;
  // The levels persist between calls and move by sixteenths of the gap: from 100 towards 200 with
  // step 4, 408 >> 4 = 25 gives 125. A gap of 1 gives 12 >> 4 = 0, so a level can rest just short
  // of its target.
  m_nLowLevel += int((((long long)lowTarget - m_nLowLevel) * nLowLevelStep + 8) >> 4);
  m_nHighLevel += int((((long long)highTarget - m_nHighLevel) * nHighLevelStep + 8) >> 4);
}

bool CMultiExposureHDRProcessFlow::Stretch(CMultiChannelImage* fused, CBGRImage* out,
                                           CGrayImage* saturationMask, long long) {
  if (fused == nullptr || out == nullptr || fused->m_nChannels < 6) return false;
  const int w = fused->m_nWidth, h = fused->m_nHeight, ch = fused->m_nChannels;
  // Must run before StatHist, since the capped samples are what the histogram and the stretch
  // read.
  if (bCheckSatuEnable && !CheckMaxLevel(fused, saturationMask)) return false;
  if (!out->Create(w, h)) return false;
  int low = 0;
  long long scale = 256;
  if (bKeepDarkDetailEnable || bKeepHighLightDetailEnable) {
    // Keys that leave no histogram range keep the levels of earlier shots.
    if (nMaxHighLevel >= nMinLowLevel) {
      const size_t bins = size_t(nMaxHighLevel - nMinLowLevel) + 1;
      std::unique_ptr<int[]> hist(new (std::nothrow) int[bins]());
      if (!hist) return false;
      StatHist(fused, hist.get());
      UpdateStretchLevel(hist.get(), w * h);
    }
    low = m_nLowLevel;
    const int high = m_nHighLevel;
    // A span of 255 gives 256, the same scale as with both detail keys off; a span of 1020 gives
    // 64. Equal levels give 0 instead of a division by zero.
    scale = high != low ? 65280LL / ((long long)high - low) : 0;
    std::printf("LowLevel = %d, HighLevel=%d, scale = %d\n", low, high, int(scale));
  }
  const short* src = fused->m_pData;
  unsigned char* dst = out->m_pData;
  fuse::ParallelBlocks(h, fuse::ProcessorTeam(), [&](int begin, int end, int) {
    for (int y = begin; y < end; ++y)
      fuse::fusion::StretchRow(src + size_t(y) * w * ch, ch, dst + size_t(y) * w * 3, w, low,
                                scale);
  });
  if (bDebugDumpEnable) {
    char path[] = "Dump/Stretch.bmp";
    out->SaveBitmapFile(path, true);
  }
  return true;
}
