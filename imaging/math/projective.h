// Two-view projective geometry on 3 x 3 CMatrix objects: the homography
// between two point sets by the normalised direct linear transform,
// fundamental matrices of four model families, and conversions between
// homographies, fundamental matrices, rotations and Euler angles.
//
// Point arrays hold n consecutive (x, y) float pairs; P[i] matches Q[i].
// Every output matrix must already be 3 x 3: its elements are written in
// place with its own column count as the row stride.
//
// Rotations: Rx(a) = [[1,0,0],[0,c,-s],[0,s,c]], Ry(a) = [[c,0,s],[0,1,0],
// [-s,0,c]], Rz(a) = [[c,-s,0],[s,c,0],[0,0,1]].
#pragma once

#include "imaging/math/matrix.h"

// H maps the points of Q onto those of P (P ~ H Q), scaled so that
// H(2, 2) = 1 when it is non-zero. False, H untouched, when n < 4 or when
// either point set has all its points at its centroid.
bool DLT_Homograph(float (*P)[2], float (*Q)[2], int n, CMatrix& H);
// Whether DLT_Homograph(P, Q, n, H) fits a matrix rather than refusing the
// points, found by its own normalisation alone (no decomposition).
bool DLT_HomographAccepts(float (*P)[2], float (*Q)[2], int n);
// Up to four fits at once, side by side in vector lanes: for each lane
// q < count the same as DLT_Homograph(P[q], Q[q], n[q], *H[q]), the same
// bits. Returns the mask of the lanes fitted (bit q: lane q's result).
unsigned DLT_HomographLanes(float (*const* P)[2], float (*const* Q)[2], const int* n, int count,
                            CMatrix* const* H);

// Fundamental matrices with P^T F Q = 0, normalised so that F(1, 2) = -1.
// General rank-two F (n >= 8).
bool FundamentalMatrix_8Pt(float (*P)[2], float (*Q)[2], int n, CMatrix& F);
// F with a zero first row (n >= 5).
bool FundamentalMatrix_5Pt(float (*P)[2], float (*Q)[2], int n, CMatrix& F);
// F = [[0,0,0],[0,0,a],[b,c,d]] (n >= 3).
bool FundamentalMatrix_3Pt(float (*P)[2], float (*Q)[2], int n, CMatrix& F);
// F = [[0,0,0],[0,0,a],[0,b,c]] (n >= 2).
bool FundamentalMatrix_2Pt(float (*P)[2], float (*Q)[2], int n, CMatrix& F);

// The rotation nearest to the matrix whose first two columns are those of H
// scaled to unit length (each by its own length when separate, otherwise
// both by their mean length) and whose third is their cross product.
void Homograph2Rotation(CMatrix& H, CMatrix& R, bool separate);
// A rotation built from rows 1 and 2 of F; false when it cannot be built.
bool Fundamental2RotationXY(CMatrix& F, CMatrix& R);
// H = [[F21, -F20, 0], [F20, F21, F22], [-F10, -F11, -F12]].
void Fundamental2Homograph2D(CMatrix& F, CMatrix& H);
// Euler angles of R = Rz(az) Ry(ay) Rx(ax).
void DecomposeRotation(CMatrix& R, float& ax, float& ay, float& az);
void Angle2Rx(float a, CMatrix& R);
void Angle2Ry(float a, CMatrix& R);
void Angle2Rz(float a, CMatrix& R);
