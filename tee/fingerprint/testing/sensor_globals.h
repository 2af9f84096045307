// The sensor module's and device layer's globals as they are when the TA
// image is loaded. A TA instance goes with its last session but its globals
// stay in the process, so every test, fuzz input or tool that starts a fresh
// TA in one process puts them back.
#pragma once

#include "tee/fingerprint/sensor/fp_sensormodule.h"
#include "tee/fingerprint/sensor/fpsensordevice.h"

namespace fp_device_test {

inline void ResetDeviceGlobals() {
  force_presence_check = 1;
  presence_checked = 0;
  finger_presence = 0;
  gesture_buf_select = 0;
  gesture_moved = 1;
  capture_16bit = 0;
}

}  // namespace fp_device_test
