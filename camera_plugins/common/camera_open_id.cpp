/*
 * Reads one byte inside the parameter store object with a relaxed atomic load, which gives no
 * ordering against other fields.
 */
#include "camera_plugins/common/plugin_common.h"
#include "platform/outside/paramcore.h"

namespace plugin {

int CameraOpenId() {
  const auto* store = reinterpret_cast<const unsigned char*>(TSLBokehParam::createInstance());
  return __atomic_load_n(store + TSLBokehParam::kCameraOpenIdOffset, __ATOMIC_RELAXED);
}

}  // namespace plugin
