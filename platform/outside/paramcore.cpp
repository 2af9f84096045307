#include "platform/outside/paramcore.h"

TSLBokehParam* TSLBokehParam::createInstance() {
  static TSLBokehParam* store = new TSLBokehParam;  // lives until the process ends
  return store;
}

// The byte is written by the host between shots and read by plug-ins at
// init; an atomic reference keeps the two from racing.
void TSLBokehParam::SetCameraOpenId(uint8_t id) {
  __atomic_store_n(&bytes_[kCameraOpenIdOffset], id, __ATOMIC_RELAXED);
}

uint8_t TSLBokehParam::CameraOpenId() const { return __atomic_load_n(&bytes_[kCameraOpenIdOffset], __ATOMIC_RELAXED); }
