/*
 * Loads a plug-in library and looks up its exported names, leaving the reason for a failure in
 * error_.
 */
#include "platform/camhal/plugin_host.h"

#include <dlfcn.h>

namespace camhal {

bool PluginLibrary::Open(const std::string& path) {
  // The old library is closed even when the new one then fails to load, so pointers taken from it
  // must not be used afterwards.
  Close();
  error_.clear();
  handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle_ == nullptr) {
    const char* why = dlerror();
    error_ = "cannot load " + path + ": " + (why != nullptr ? why : "unknown error");
    return false;
  }
  path_ = path;
  return true;
}

void PluginLibrary::Close() {
  if (handle_ != nullptr) dlclose(handle_);
  handle_ = nullptr;
}

void* PluginLibrary::Symbol(const char* name) {
  if (handle_ == nullptr) {
    error_ = std::string("no library open for ") + name;
    return nullptr;
  }
  dlerror();
  void* p = dlsym(handle_, name);
  if (p == nullptr) error_ = std::string("missing symbol ") + name + " in " + path_;
  return p;
}

}  // namespace camhal
