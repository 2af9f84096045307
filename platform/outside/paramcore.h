// The camera parameter store. The plug-ins take its one object from
// createInstance() and read the camera open id at byte 58: 0 is the back
// camera, any other value a front camera.
#pragma once

#include <cstdint>

class TSLBokehParam {
 public:
  static TSLBokehParam* createInstance();

  // Host and test side: the open id of the camera the shot runs on.
  void SetCameraOpenId(uint8_t id);
  uint8_t CameraOpenId() const;

  static constexpr int kCameraOpenIdOffset = 58;

 private:
  TSLBokehParam() = default;
  // The store's fields; only the open id at byte 58 is given a meaning here.
  unsigned char bytes_[128] = {};
};
