/*
 * Turns system properties into numbers and prints image descriptors as single debug lines. The two
 * printers read the descriptor's fields but not the pixels, and they test neither the pointer nor
 * a plug-in's log switch, so callers do both first.
 */
#include "camera_plugins/common/plugin_common.h"

#include <cstdlib>

#include "platform/android/properties.h"

namespace plugin {

int PropertyInt(const char* key, const char* default_value) {
  // property_get may write up to PROPERTY_VALUE_MAX bytes, the ending zero included, so the buffer
  // must not be smaller.
  char value[PROPERTY_VALUE_MAX] = {};
  property_get(key, value, default_value);
  return std::atoi(value);
}

void LogInputImage(const char* tag, const char* op, int index, const TSLImage* image) {
  PLUGIN_LOG(tag, 'D',
             "[%s] inputImage[%d] info pPlanePtr[0]=%p,pPlanePtr[1]=%p,nWidth=%d,nHeight=%d,nFormat=%d,"
             "nRowPitch[0]=%d,nRowPitch[1]=%d",
             op, index, static_cast<void*>(image->pPlanePtr[0]), static_cast<void*>(image->pPlanePtr[1]),
             image->nWidth, image->nHeight, image->nFormat, image->nRowPitch[0], image->nRowPitch[1]);
}

void LogOutputImage(const char* tag, const char* op, const TSLImage* image) {
  PLUGIN_LOG(tag, 'D',
             "[%s] outputImage info pPlanePtr[0]=%p,pPlanePtr[1]=%p,nWidth=%d,nHeight=%d,nFormat=%d,"
             "nRowPitch[0]=%d,nRowPitch[1]=%d",
             op, static_cast<void*>(image->pPlanePtr[0]), static_cast<void*>(image->pPlanePtr[1]),
             image->nWidth, image->nHeight, image->nFormat, image->nRowPitch[0], image->nRowPitch[1]);
}

}  // namespace plugin
