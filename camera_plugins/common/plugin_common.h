// What every camera plug-in shares: its switches from system properties, its
// gated log lines, the timing of a render and the mapping of engine results.
// Compiled into each plug-in library, which binds to its own copy.
#pragma once

#include <sys/time.h>

#include "platform/android/log.h"
#include "platform/camhal/log_gate.h"
#include "platform/camhal/tsl_records.h"

namespace plugin {

// Android priority of a line by its gate level: 'D' debug, 'I' info, 'E' error.
constexpr int Priority(char level) {
  return level == 'E' ? ANDROID_LOG_ERROR : level == 'I' ? ANDROID_LOG_INFO : ANDROID_LOG_DEBUG;
}

// atoi of the property value (default when unset): a value that is not a
// number counts as 0.
int PropertyInt(const char* key, const char* default_value);
inline bool PropertySwitch(const char* key, const char* default_value) {
  return PropertyInt(key, default_value) != 0;
}

// The camera open id of the parameter store (byte 58 of its object), asked
// afresh each time: 0 is the back camera. Only in plug-ins built with the
// parameter store (camera_open_id.cpp).
int CameraOpenId();

// Milliseconds between two wall-clock readings: whole seconds times 1000 plus
// the microsecond difference divided by 1000, truncating toward zero.
inline long ElapsedMs(const timeval& before, const timeval& after) {
  return (after.tv_sec - before.tv_sec) * 1000L + (after.tv_usec - before.tv_usec) / 1000L;
}

// An engine Init result as init reports it.
inline int InitResult(int engine) { return engine == 0 ? 0 : -1; }

// Descriptor lines of a frame (with its index) and of an output.
void LogInputImage(const char* tag, const char* op, int index, const TSLImage* image);
void LogOutputImage(const char* tag, const char* op, const TSLImage* image);

}  // namespace plugin

// A line that the gate allows: priority by level letter.
#define PLUGIN_LOG(tag, level, ...)                                           \
  do {                                                                        \
    if (mtkcam_testLog((tag), (level)) != 0)                                  \
      __android_log_print(plugin::Priority(level), (tag), __VA_ARGS__);       \
  } while (0)

// A trace line: only with the log switch on, and then through the gate.
#define PLUGIN_TRACE(enabled, tag, ...)              \
  do {                                               \
    if (enabled) PLUGIN_LOG((tag), 'D', __VA_ARGS__); \
  } while (0)

// An error line: fmt begins "[%s]" (filled with op) and is followed by the
// " (%s){#%d:%s}" suffix with op, the source line and the source file.
#define PLUGIN_ERROR(tag, op, fmt, ...)                                                          \
  do {                                                                                           \
    if (mtkcam_testLog((tag), 'E') != 0)                                                         \
      __android_log_print(ANDROID_LOG_ERROR, (tag), fmt " (%s){#%d:%s}", (op), ##__VA_ARGS__, \
                          (op), __LINE__, __FILE__);                                             \
  } while (0)

// Body of a one-per-process factory: the object is built once, also when
// several threads make the first call together, and destroyed once when the
// library is unloaded or the process ends. Kept in the factory itself (not
// in a shared inline helper) so that each library has its own object.
#define PLUGIN_SINGLE_INSTANCE(Type) \
  static Type instance;              \
  return &instance
