#include "panorama/pano_gyro.h"

#include <cmath>
#include <cstdio>

#include "platform/files/whole_file.h"

namespace {

void Mul3(const float* a, const float* b, float* c) {
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j)
      c[3 * i + j] = a[3 * i] * b[j] + a[3 * i + 1] * b[3 + j] + a[3 * i + 2] * b[6 + j];
}

// Records of "%lld" followed by `rates` floats, until the end of the file
// or the first line that does not parse.
std::vector<GyroTimeStamp> ReadStamps(const char* path, bool rates) {
  std::vector<GyroTimeStamp> out;
  // A regular file only: a directory or a FIFO reads as no records.
  fuse_files::RegularFile in(path, "r");
  FILE* f = in.get();
  if (f == nullptr) return out;
  for (;;) {
    long long t = 0;
    GyroTimeStamp s{0.0f, 0.0f, 0.0f, 0.0f};
    const int want = rates ? 4 : 1;
    const int got = rates ? std::fscanf(f, "%lld %f %f %f", &t, &s.x, &s.y, &s.z)
                          : std::fscanf(f, "%lld", &t);
    if (got != want) break;
    s.TimeStamp = static_cast<float>(static_cast<double>(t) / 1e9);
    out.push_back(s);
  }
  return out;
}

}  // namespace

int GenarateHomgraphy(float w, float h, float f, RotateData R, double* H) {
  const float rx = -R.x, ry = -R.y, rz = -R.z;
  const float cx = std::cos(rx), sx = std::sin(rx);
  const float cy = std::cos(ry), sy = std::sin(ry);
  const float cz = std::cos(rz), sz = std::sin(rz);
  const float Rx[9] = {1, 0, 0, 0, cx, -sx, 0, sx, cx};
  const float Ry[9] = {cy, 0, sy, 0, 1, 0, -sy, 0, cy};
  const float Rz[9] = {cz, -sz, 0, sz, cz, 0, 0, 0, 1};
  const float K1[9] = {f, 0, w / 2, 0, f, h / 2, 0, 0, 1};
  const float K2_inv[9] = {1, 0, -w / 2, 0, 1, -h / 2, 0, 0, f};
  float t[9], rot[9], kr[9], out[9];
  Mul3(Rx, Ry, t);
  Mul3(t, Rz, rot);
  Mul3(K1, rot, kr);
  Mul3(kr, K2_inv, out);
  for (int i = 0; i < 9; ++i) H[i] = out[i];
  return 1;
}

int GenarateRotation(std::vector<RotateData>& rotate) {
  const std::vector<GyroTimeStamp> gyro = ReadStamps("./srcImg/GyroTime.txt", true);
  std::vector<GyroTimeStamp> frames = ReadStamps("./srcImg/imageTime.txt", false);
  if (gyro.empty()) return 1;
  // Rates at each frame time; both lists run forward in time.
  size_t g = 0;
  for (GyroTimeStamp& fr : frames) {
    while (g + 1 < gyro.size() && gyro[g + 1].TimeStamp <= fr.TimeStamp) ++g;
    const GyroTimeStamp& prev = gyro[g];
    if (fr.TimeStamp == prev.TimeStamp || fr.TimeStamp < gyro[0].TimeStamp ||
        g + 1 >= gyro.size()) {
      // An exact sample, a frame before the first sample, or one after the
      // last (nothing to interpolate towards): that sample's rates.
      fr.x = prev.x;
      fr.y = prev.y;
      fr.z = prev.z;
      continue;
    }
    const GyroTimeStamp& next = gyro[g + 1];
    const float span = next.TimeStamp - prev.TimeStamp;
    const float wp = (next.TimeStamp - fr.TimeStamp) / span;
    const float wn = (fr.TimeStamp - prev.TimeStamp) / span;
    fr.x = prev.x * wp + next.x * wn;
    fr.y = prev.y * wp + next.y * wn;
    fr.z = prev.z * wp + next.z * wn;
  }
  for (size_t i = 1; i < frames.size(); ++i) {
    const float dt = frames[i].TimeStamp - frames[i - 1].TimeStamp;
    RotateData r;
    r.x = (frames[i - 1].x + frames[i].x) * dt * 0.5f;
    r.y = (frames[i - 1].y + frames[i].y) * dt * 0.5f;
    r.z = (frames[i - 1].z + frames[i].z) * dt * 0.5f;
    rotate.push_back(r);
  }
  return 1;
}
