// The weighted sums of one search window (K positions of six samples each:
// Y, U, V, H0, H1, H2 or Y, H0, H1, H2, unused slots ignored), shared by the
// window averages: the direction-bent luma weights with the Y and high-band
// sums, and the chroma-similarity weights with the U and V sums.
#pragma once

namespace nlm {

struct WindowSumsIn {
  const int* cell;               // position k at cell + 6 k
  int K;                         // positions
  const unsigned char* lineIdx;  // per position: 0, 1 or 2 (distance from the line)
  const int* w;                  // K patch weights
  const int* dirCoef;            // three direction coefficients
  int strength;                  // direction strength (below 1: weights unbent)
  int h0;                        // first high-band slot, or -1 for none
  bool luma;                     // take the luma (and high-band) sums
  bool chroma;                   // take the chroma sums
  int cu, cv;                    // centre chroma
  int uvwCoef;                   // share of the chroma-similarity weight (0..16)
  const int* uvInv;              // two chroma noise reciprocals
  int shift;                     // shift of the squared chroma differences
};

struct WindowSums {
  int y = 0, total = 0, h[3] = {0, 0, 0};
  int u = 0, v = 0, totalC = 0;
};

// One position at a time: the reference.
void WindowSumsPlain(const WindowSumsIn& in, WindowSums* s);
// Four positions per vector, the last K mod 4 one at a time; equal to the
// plain sums.
void WindowSumsLanes(const WindowSumsIn& in, WindowSums* s);
// One pass over the positions with the layout and switches fixed at compile
// time and the sums in registers; equal to the plain sums.
void WindowSumsFused(const WindowSumsIn& in, WindowSums* s);

}  // namespace nlm
