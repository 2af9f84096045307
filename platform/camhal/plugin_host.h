// The host side of the plug-in road, as a camera HAL drives it: a plug-in
// library opened with dlopen, its factory found by exported name, every call
// on a one-per-process object made under the mutex its getLock hands out,
// and per-call objects ended by their destoryInstance.
#pragma once

#include <mutex>
#include <string>
#include <utility>

namespace camhal {

class PluginLibrary {
 public:
  PluginLibrary() = default;
  ~PluginLibrary() { Close(); }
  PluginLibrary(const PluginLibrary&) = delete;
  PluginLibrary& operator=(const PluginLibrary&) = delete;

  // dlopen with RTLD_NOW | RTLD_LOCAL. On failure error() says why.
  bool Open(const std::string& path);
  void Close();
  bool is_open() const { return handle_ != nullptr; }
  const std::string& path() const { return path_; }
  const std::string& error() const { return error_; }

  // An exported symbol; null, with "missing symbol <name>" in error(), when
  // the library does not export it.
  void* Symbol(const char* name);
  template <class F>
  F Function(const char* name) {
    return reinterpret_cast<F>(Symbol(name));
  }

 private:
  void* handle_ = nullptr;
  std::string path_;
  std::string error_;
};

// The library's one object behind a factory without argument. Every call goes
// through Call, which holds the object's getLock mutex; Unlocked is for the
// operations the host makes from another thread while a call runs
// (ExitNotify).
template <class I>
class SharedPlugin {
 public:
  bool Create(PluginLibrary& lib, const char* factory) {
    auto make = lib.Function<I* (*)()>(factory);
    obj_ = make != nullptr ? make() : nullptr;
    return obj_ != nullptr;
  }
  I* get() const { return obj_; }

  template <class F>
  auto Call(F&& f) -> decltype(f(*static_cast<I*>(nullptr))) {
    std::lock_guard<std::mutex> g(obj_->getLock());
    return f(*obj_);
  }
  template <class F>
  auto Unlocked(F&& f) -> decltype(f(*static_cast<I*>(nullptr))) {
    return f(*obj_);
  }
  // destoryInstance leaves a one-per-process object alive; the pointer is
  // dropped here all the same, as a HAL drops it.
  void Release() {
    if (obj_ != nullptr) {
      std::lock_guard<std::mutex> g(obj_->getLock());
      obj_->destoryInstance();
    }
    obj_ = nullptr;
  }

 private:
  I* obj_ = nullptr;
};

// A new object per factory call, owned until Release (destoryInstance).
template <class I>
class OwnedPlugin {
 public:
  OwnedPlugin() = default;
  ~OwnedPlugin() { Release(); }
  OwnedPlugin(const OwnedPlugin&) = delete;
  OwnedPlugin& operator=(const OwnedPlugin&) = delete;
  OwnedPlugin(OwnedPlugin&& o) noexcept : obj_(o.obj_) { o.obj_ = nullptr; }

  template <class Arg>
  bool Create(PluginLibrary& lib, const char* factory, Arg arg) {
    Release();
    auto make = lib.Function<I* (*)(Arg)>(factory);
    obj_ = make != nullptr ? make(arg) : nullptr;
    return obj_ != nullptr;
  }
  I* get() const { return obj_; }
  I* operator->() const { return obj_; }
  // Nothing for a null object: a call through a null object's table would be
  // undefined.
  void Release() {
    if (obj_ != nullptr) obj_->destoryInstance();
    obj_ = nullptr;
  }

 private:
  I* obj_ = nullptr;
};

// A record class a plug-in library exports with its constructor and
// destructor (the host fills the record, the library owns its code): built
// in the caller's storage through the exported constructor.
class ExportedRecord {
 public:
  ExportedRecord(PluginLibrary& lib, const char* constructor, const char* destructor, void* storage)
      : storage_(storage) {
    auto make = lib.Function<void (*)(void*)>(constructor);
    end_ = lib.Function<void (*)(void*)>(destructor);
    if (make != nullptr && end_ != nullptr) {
      make(storage_);
      built_ = true;
    }
  }
  ~ExportedRecord() {
    if (built_) end_(storage_);
  }
  ExportedRecord(const ExportedRecord&) = delete;
  ExportedRecord& operator=(const ExportedRecord&) = delete;
  bool built() const { return built_; }

 private:
  void* storage_;
  void (*end_)(void*) = nullptr;
  bool built_ = false;
};

// Slot i of an object's virtual table (0 and 1 are the two destructors).
inline void* VirtualSlot(const void* obj, int i) { return (*static_cast<void* const* const*>(obj))[i]; }

}  // namespace camhal
