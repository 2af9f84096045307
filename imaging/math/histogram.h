// One-dimensional histogram over a range of integer values with percentile
// look-ups, and a table-driven conversion between linear codes and a
// fixed-point logarithmic scale of 2048 steps per octave.
#pragma once

// Bin i counts the values from low + i * step to low + (i + 1) * step - 1.
class CHistogram1D {
 public:
  CHistogram1D();
  ~CHistogram1D();
  CHistogram1D(const CHistogram1D&) = delete;
  CHistogram1D& operator=(const CHistogram1D&) = delete;

  // bins = (high - low) / step. False when low >= high, step <= 0, the bin
  // count is not positive or does not fit, or the counters cannot be had.
  bool Create(int low, int high, int step);
  // Replaces the counters by n + 1 zeroed ones (the last is not used).
  // False, with no counters and no bins, when they cannot be allocated.
  bool SetBin(unsigned int n);
  // Zeroes the counters.
  void Clear();
  // Sum of all counters, wrapping at 32 bits.
  int GetTotalSum();
  // low + d * step for the first bin d from the bottom at which the running
  // sum reaches n; d = bins when it never does.
  int LowLevel(unsigned int n);
  // low + d * step for the first bin d from the top at which the running sum
  // reaches n; d = -1 when it never does.
  int HighLevel(unsigned int n);
  // One line "index\tvalue\tcount" per bin.
  bool DumpToTextFile(const char* path);

  int m_nBins;
  int m_nLow;
  int m_nHigh;
  int m_nStep;
  unsigned int* m_pCounts;
};

// Linear codes of m_nLinearBits bits and their logarithms, 2048 log units
// per octave: Linear2Log(x) ~ 2048 * log2(x + 1), Log2Linear(y) ~ 2^(y/2048).
class CLogTransform {
 public:
  // Linear code widths the tables support.
  static constexpr int kMinLinearBits = 5;
  static constexpr int kMaxLinearBits = 30;

  // Rebuilds the tables for another code width; widths outside
  // [kMinLinearBits, kMaxLinearBits] are ignored.
  static void SetLinearBits(int bits);
  static void BuildYList();
  static void BuildXList();
  static int Linear2Log(int x);
  static int Log2Linear(int y);
  static int ComputeLogRatio(int x, int s);
  static int ComputeLinearRatio(int y, int s);

  static int m_nLog2;
  static int m_nLinearBits;
  static int m_nLinearMax;
  static int m_nLogMax;
  static int m_nYList[14];
  static int m_nDYList[13];
  static int m_nXList[17];
  static int m_nDXList[16];
};
