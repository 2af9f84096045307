// Homography of a camera rotating about its optical centre, from gyroscope
// angles, and the offline step that derives per-frame rotations from
// recorded gyroscope samples.
#pragma once

#include <vector>

#include "panorama/pano_types.h"

// One recorded gyroscope sample (or a frame time with zero rates).
typedef struct tagGyroTimeStamp {
  float TimeStamp;  // seconds
  float x;
  float y;
  float z;
} GyroTimeStamp;

// H = K * Rx(-R.x) Ry(-R.y) Rz(-R.z) * f K^-1 for the principal point
// (w/2, h/2) and focal f, in single precision; f times the normalised
// matrix (a zero rotation gives f I). Always 1.
int GenarateHomgraphy(float w, float h, float f, RotateData R, double* H);

// Reads "./srcImg/GyroTime.txt" and "./srcImg/imageTime.txt" and appends the
// rotation between each pair of consecutive frames to rotate. A missing file
// or a malformed line ends the reading of that file. Returns 1.
int GenarateRotation(std::vector<RotateData>& rotate);
