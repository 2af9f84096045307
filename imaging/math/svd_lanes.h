// The singular value decomposition without left vectors of several
// matrices of one shape at once, one matrix per vector lane. Every lane
// goes through exactly the operations of
// CMatrix::SingularValueDecomposition(a, w, v, false) in the same order, so
// its singular values and right vectors are the same bits; only lanes that
// take a rare path (a column or row with nothing to reflect, a zero
// superdiagonal during the accumulation, no convergence) are left to the
// scalar decomposition.
//
// Layout: element (r, c) of lane L of an m x n matrix at a[(r * n + c) *
// kSvdLanes + L]; w[i * kSvdLanes + L]; v (n x n) like a.
#pragma once

namespace fuse {
namespace math {

constexpr int kSvdLanes = 4;
constexpr int kSvdLanesMaxCols = 16;

// Decomposes the kSvdLanes matrices in a (overwritten), writing w and v.
// Returns the mask of lanes (bit L for lane L) whose w and v it did not
// complete: those lanes must be decomposed by the scalar routine from their
// input. n above kSvdLanesMaxCols leaves every lane to it.
unsigned SvdRightLanes(double* a, int m, int n, double* w, double* v);

// The plain twin: each lane through CMatrix::SingularValueDecomposition
// (without left vectors), always complete (returns 0).
unsigned SvdRightLanesPlain(double* a, int m, int n, double* w, double* v);

}  // namespace math
}  // namespace fuse
