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

// The window average from the sums: each taken sample moves from its
// centre value `out[s]` toward the weighted mean by its add-back share
// (aY for Y, aH for the high bands, aC for U, V), clamped to [0, maxL] for
// Y and [-maxL, maxL] for the others. Luma sums are used when `luma`.
// `fine`: the high bands (centre and result) are in sixteenths of a step
// (clamped to 16 maxL), the average to the nearest sixteenth; else whole
// steps, an average of 7/8 of a step counting as one.
void WindowAverages(const WindowSums& s, bool luma, bool chroma, int h0, int cu, int cv, int aY,
                    int aC, int aH, int maxL, int* out, bool fine = false);

// The faster of the lane and fused forms on this machine.
void WindowSumsFast(const WindowSumsIn& in, WindowSums* s);
// Per position of a 7x7 window (row-major) of direction dir: 0 on the
// direction's line through the centre, 1 next to it, 2 elsewhere.
const unsigned char* LineIndex7(int dir);

// One position at a time: the reference.
void WindowSumsPlain(const WindowSumsIn& in, WindowSums* s);
// Four positions per vector, the last K mod 4 one at a time; equal to the
// plain sums.
void WindowSumsLanes(const WindowSumsIn& in, WindowSums* s);
// One pass over the positions with the layout and switches fixed at compile
// time and the sums in registers; equal to the plain sums.
void WindowSumsFused(const WindowSumsIn& in, WindowSums* s);

// The sums of a 7x7 window read straight from planar rows (Y, with
// `chroma` U and V, with `high` the three high bands; each row readable
// from column x - 3 to x + 4), the patch weights made from the window's 49
// distances on the way: what WindowSumsPlain gives for the six-slot window
// of those samples (Y, U, V, H or Y, U, V or Y, H or Y) with
// w[k] = PatchWeight(dist[k], inv).
struct PlanarWindowIn {
  const short* const* rows[6];   // the window's seven rows (row y - 3 first) of Y, U, V, H0..H2
  bool chroma;                   // rows 1 and 2 hold U and V (else no chroma sums)
  bool high;                     // rows 3 to 5 hold the high bands
  int x;                         // centre column
  const unsigned short* dist;    // 49 distances, row-major; 56 readable
  int inv;                       // patch-weight reciprocal
  const unsigned char* lineIdx;  // per position: distance from the direction's line
  const int* dirCoef;
  const unsigned short* coefRows;  // dirCoef[lineIdx[k]] as 7 rows of 8 (last unused), or null
  int strength;
  bool luma;
  int uvwCoef;
  const int* uvInv;
  int shift;
};

// Whether the vector form gives the plain sums for these parameters:
// direction coefficients 0..127, chroma share 0..16, reciprocals 0..32768,
// shift 0..15 (and a strength of 0..32); the plain form takes any.
bool PlanarWindowFits(const int* dirCoef, int uvwCoef, const int* uvInv, int shift);
void PlanarWindowSumsPlain(const PlanarWindowIn& in, WindowSums* s);
void PlanarWindowSumsLanes(const PlanarWindowIn& in, WindowSums* s);

}  // namespace nlm
