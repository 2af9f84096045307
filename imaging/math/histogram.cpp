/*
 * Counts values into equal bins to read levels off either end, and converts between linear codes
 * and fixed-point logarithms by table. The two parts share no state. The histogram needs Create
 * for its range and step, because SetBin replaces only the counters. The conversion tables are
 * static, so a new code width changes every later conversion. They describe only the top octave of
 * the code range; both directions shift a value into that octave, interpolate between entries, and
 * account for the octaves shifted.
 */
#include "imaging/math/histogram.h"

#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <new>

#include "platform/files/whole_file.h"

namespace {

int SaturateToInt(int64_t v) {
  if (v > INT_MAX) return INT_MAX;
  if (v < INT_MIN) return INT_MIN;
  return static_cast<int>(v);
}

// low + d * step, the lowest value of bin d.
int BinValue(const CHistogram1D& h, int d) {
  return static_cast<int>(h.m_nLow + static_cast<int64_t>(d) * h.m_nStep);
}

}  // namespace

// ---------------------------------------------------------------------------
// CHistogram1D

CHistogram1D::CHistogram1D() : m_nBins(0), m_nLow(0), m_nHigh(0), m_nStep(0), m_pCounts(nullptr) {}

CHistogram1D::~CHistogram1D() { delete[] m_pCounts; }

// The range is subtracted in 64 bits, so low and high may lie at opposite ends of int. A last
// partial bin is dropped: 0 to 10 in steps of 4 gives 2 bins covering 0 to 7.
bool CHistogram1D::Create(int low, int high, int step) {
  if (low >= high || step <= 0) return false;
  const int64_t bins = (static_cast<int64_t>(high) - low) / step;
  if (bins <= 0 || bins > INT_MAX) return false;
  m_nLow = low;
  m_nHigh = high;
  m_nStep = step;
  m_nBins = static_cast<int>(bins);
  return SetBin(static_cast<unsigned int>(bins));
}

bool CHistogram1D::SetBin(unsigned int n) {
  delete[] m_pCounts;
  m_pCounts = nullptr;
  m_nBins = 0;
  if (n > static_cast<unsigned int>(INT_MAX)) return false;
  m_pCounts = new (std::nothrow) unsigned int[static_cast<size_t>(n) + 1];
  if (m_pCounts == nullptr) return false;
  // Clear loops over m_nBins, so the count is set before the call; the extra counter lies outside
  // that loop and is zeroed by itself.
  m_nBins = static_cast<int>(n);
  m_pCounts[n] = 0;
  Clear();
  return true;
}

void CHistogram1D::Clear() {
  if (m_pCounts == nullptr) return;
  for (int i = 0; i < m_nBins; ++i) m_pCounts[i] = 0;
}

int CHistogram1D::GetTotalSum() {
  unsigned int sum = 0;
  if (m_pCounts != nullptr) {
    for (int i = 0; i < m_nBins; ++i) sum += m_pCounts[i];
  }
  return static_cast<int>(sum);
}

// With counts 3, 5, 2 and n = 4 the running sum goes 3, 8 and stops at bin 1. n = 0 stops at bin 0
// even if it is empty.
int CHistogram1D::LowLevel(unsigned int n) {
  int d = 0;
  if (m_pCounts != nullptr && m_nBins > 0) {
    uint64_t sum = 0;
    for (d = 0; d < m_nBins; ++d) {
      sum += m_pCounts[d];
      if (sum >= n) break;
    }
  }
  return BinValue(*this, d);
}

int CHistogram1D::HighLevel(unsigned int n) {
  int d = -1;
  if (m_pCounts != nullptr) {
    uint64_t sum = 0;
    for (int i = m_nBins - 1; i >= 0; --i) {
      sum += m_pCounts[i];
      if (sum >= n) {
        d = i;
        break;
      }
    }
  }
  return BinValue(*this, d);
}

bool CHistogram1D::DumpToTextFile(const char* path) {
  if (m_pCounts == nullptr || m_nBins <= 0 || path == nullptr) return false;
  // The dump replaces the file only once all of it was written.
  fuse_files::WholeFileWriter out(path, "wt");
  FILE* file = out.get();
  if (file == nullptr) return false;
  for (int i = 0; i < m_nBins; ++i) {
    const int count = static_cast<int>(m_pCounts[i]);
    if (fprintf(file, "%d\t%d\t%d\n", i, BinValue(*this, i), count) <= 0) {
      printf("Write File Error %s!!!", path);
      return false;
    }
  }
  if (!out.Commit()) {
    printf("Write File Error %s!!!", path);
    return false;
  }
  return true;
}

// ---------------------------------------------------------------------------
// CLogTransform: tables for 12-bit codes at load.

int CLogTransform::m_nLog2 = 2048;
int CLogTransform::m_nLinearBits = 12;
int CLogTransform::m_nLinearMax = 4095;
int CLogTransform::m_nLogMax = 24576;
// Logarithms at the 14 breakpoints of the top octave, here 2048 to 4096: 22528 is 11 * 2048 and
// 24576 is 12 * 2048.
int CLogTransform::m_nYList[14] = {22528, 22707, 22876, 23036, 23187, 23331, 23469,
                                   23600, 23726, 23847, 23963, 24181, 24385, 24576};
int CLogTransform::m_nDYList[13] = {179, 169, 160, 151, 144, 138, 131, 126, 121, 116, 218, 204, 191};
// The inverse table: linear values at 17 points spaced 128 log units apart over the same octave.
int CLogTransform::m_nXList[17] = {2048, 2140, 2234, 2333, 2435, 2544, 2657, 2774, 2897,
                                   3025, 3159, 3298, 3447, 3598, 3758, 3924, 4096};
int CLogTransform::m_nDXList[16] = {92, 94, 99, 102, 109, 113, 117, 123,
                                    128, 134, 139, 149, 151, 160, 166, 172};

namespace {

// The 10-bit log table; every other width is it shifted by whole octaves.
const int kYList10[14] = {18432, 18611, 18780, 18940, 19091, 19235, 19373,
                          19504, 19630, 19751, 19867, 20085, 20289, 20480};

// Linear breakpoints of the top octave [b, 2b]: ten segments of b/16, then
// three of b/8.
int64_t Breakpoint(int bits, int k) {
  // The smallest supported width, 5 bits, gives b = 16 and a = 1, so the breakpoints stay whole
  // numbers.
  const int64_t b = int64_t{1} << (bits - 1);
  const int64_t a = b / 16;
  static const int kSteps[14] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 12, 14, 16};
  return b + kSteps[k] * a;
}

void BuildDYList() {
  for (int k = 0; k < 13; ++k) {
    CLogTransform::m_nDYList[k] = CLogTransform::m_nYList[k + 1] - CLogTransform::m_nYList[k];
  }
}

}  // namespace

// The order matters: BuildXList reads the new width, m_nYList and m_nDYList, so it comes last.
void CLogTransform::SetLinearBits(int bits) {
  if (bits == m_nLinearBits) return;
  if (bits < kMinLinearBits || bits > kMaxLinearBits) return;
  m_nLinearBits = bits;
  for (int k = 0; k < 14; ++k) m_nYList[k] = kYList10[k] + (bits - 10) * 2048;
  BuildDYList();
  m_nLogMax = bits * 2048;
  m_nLinearMax = static_cast<int>((int64_t{1} << bits) - 1);
  BuildXList();
}

// Computes the logarithms directly instead of shifting the 10-bit table. The linear tables are
// left alone, so BuildXList has to follow for both directions to agree.
void CLogTransform::BuildYList() {
  const int bits = m_nLinearBits;
  m_nYList[0] = (bits - 1) * 2048;
  m_nYList[13] = bits * 2048;
  for (int k = 1; k < 13; ++k) {
    const double x = static_cast<double>(Breakpoint(bits, k));
    m_nYList[k] = static_cast<int>(std::floor(2048.0 * std::log2(x) + 0.5));
  }
  BuildDYList();
  m_nLogMax = bits * 2048;
}

void CLogTransform::BuildXList() {
  const int bits = m_nLinearBits;
  const int64_t b = int64_t{1} << (bits - 1);
  m_nXList[0] = static_cast<int>(b);
  m_nXList[16] = static_cast<int>(2 * b);
  for (int k = 1; k < 16; ++k) {
    const int h = m_nYList[0] + 128 * k;
    int j = 0;
    while (j < 12 && !(m_nYList[j] < h && h <= m_nYList[j + 1])) ++j;
    // The offset is in sixteenths of a linear unit, since a segment is b / 16 long; from j = 10
    // segments are twice as long, hence the doubling. For 12 bits and k = 1, h is 22656, off is
    // 2048 * 128 / 179 = 1464, and the rounded entry is 2140.
    int64_t off = b * (h - m_nYList[j]) / m_nDYList[j];
    if (j >= 10) off *= 2;
    m_nXList[k] = static_cast<int>((16 * Breakpoint(bits, j) + off + 8) / 16);
  }
  for (int k = 0; k < 16; ++k) m_nDXList[k] = m_nXList[k + 1] - m_nXList[k];
  m_nLinearMax = static_cast<int>(2 * b - 1);
}

int CLogTransform::Linear2Log(int x) {
  const int bits = m_nLinearBits;
  // Codes below 0 have no logarithm; codes above the largest one saturate.
  if (x < 0) return 0;
  if (x > m_nLinearMax) x = m_nLinearMax;
  const int64_t top = int64_t{1} << (bits - 1);
  // The logarithm is taken of x + 1, so code 0 maps to 0. The shift s brings that value into the
  // top octave, and 2048 * s is subtracted again below.
  int64_t v = static_cast<int64_t>(x) + 1;
  int s = 0;
  if ((x & top) == 0) {
    if (x == 0) {
      s = bits;
    } else {
      int msb = bits - 2;
      while (((x >> msb) & 1) == 0) --msb;
      s = bits - 1 - msb;
    }
    v <<= s;
  }
  const int64_t m = v & (top - 1);
  int64_t result;
  // Zero here means x + 1 is a power of two and v has reached the end of the octave, hence the
  // added 2048. Code 2047 has s = 1 and gives 22528.
  if (m == 0) {
    result = int64_t{m_nYList[0]} + 2048 - 2048 * int64_t{s};
  } else {
    const int fracBits = bits - 5;
    const int i = static_cast<int>(m >> fracBits);
    const int64_t f = m & ((int64_t{1} << fracBits) - 1);
    if (i <= 9) {
      result = m_nYList[i] + ((f * m_nDYList[i]) >> fracBits) - 2048 * int64_t{s};
    } else {
      // Sixteenths 10 to 15 pair up into the three wide segments, and an odd i adds the first half
      // of its pair. For 12 bits, x = 3500 gives m = 1453, i = 11, f = 45, j = 10, g = 173 and
      // 23963 + 147 = 24110.
      const int j = 10 + (i - 10) / 2;
      const int64_t g = f + ((i & 1) ? (int64_t{1} << fracBits) : 0);
      result = m_nYList[j] + ((g * m_nDYList[j]) >> (bits - 4)) - 2048 * int64_t{s};
    }
  }
  if (result < 0) result = 0;
  if (result > m_nLogMax) result = m_nLogMax;
  return static_cast<int>(result);
}

int CLogTransform::Log2Linear(int y) {
  const int bits = m_nLinearBits;
  int64_t q;
  int64_t r;
  if (y >= 0) {
    q = y / 2048;
    r = y % 2048;
    // An exact octave is read as the end of the one below, through the last entry of m_nXList,
    // whose slope is taken as 0. For 12 bits, y = 22528 becomes q = 10, d = 1 and (4096 + 1) >> 1
    // = 2048.
    if (r == 0) {
      r = 2048;
      q -= 1;
    }
  } else {
    // Rounds the quotient down, so r stays within 0 to 2047 for negative y.
    q = -((-static_cast<int64_t>(y) + 2047) / 2048);
    r = static_cast<int64_t>(y) - q * 2048;
  }
  const int64_t d = bits - q - 1;
  const int k = static_cast<int>(r / 128);
  const int64_t g = r % 128;
  const int64_t x = m_nXList[k];
  const int64_t dx = k < 16 ? m_nDXList[k] : 0;
  if (d > 0) {
    // Everything the tables hold is below 2^31, so a shift of 32 or more
    // leaves nothing.
    if (d >= 32) return 0;
    return static_cast<int>((x + (dx * g) / 128 + (int64_t{1} << (d - 1))) >> d);
  }
  // Codes beyond 32 bits saturate.
  if (-d >= 31) return INT_MAX;
  return SaturateToInt((x << -d) + (((g * dx) << -d) + 64) / 128);
}

// Logarithm of x / 2^s. Halving x until it fits the table range lowers the scale with it, and 1 is
// subtracted because Linear2Log adds it. For 12 bits, x = 8192 and s = 12 give 24576 - 11 * 2048 =
// 2048, one octave. An x of 0 or less gives the same result as 1.
int CLogTransform::ComputeLogRatio(int x, int s) {
  const int64_t full = int64_t{1} << m_nLinearBits;
  int64_t scale = s;
  while (full < x) {
    x >>= 1;
    --scale;
  }
  const int below = x > 0 ? x - 1 : -1;
  return SaturateToInt(int64_t{Linear2Log(below)} - scale * 2048);
}

// Inverse of ComputeLogRatio: for 12 bits, y = 2048 and s = 12 return 8192. The result may exceed
// m_nLinearMax.
int CLogTransform::ComputeLinearRatio(int y, int s) {
  return Log2Linear(SaturateToInt(int64_t{y} + int64_t{s} * 2048));
}
