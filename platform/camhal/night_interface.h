// The night plug-in as the host binds it: the factory of its one object and
// the virtual operations in slot order. ExitNotify is the one operation the
// host calls from another thread, without the object's lock.
#pragma once

#include <mutex>

#include "platform/camhal/tsl_records.h"

class IYuvnightImpl {
 public:
  static IYuvnightImpl* createInstance();
  virtual ~IYuvnightImpl() {}
  virtual void destoryInstance() = 0;
  virtual int init() = 0;
  virtual int uninit() = 0;
  virtual int ExitNotify() = 0;
  virtual int AddFrame(TSLImage* image, int index) = 0;
  virtual int Process(TSLImage* output) = 0;
  virtual std::mutex& getLock() = 0;
};

namespace camhal {
constexpr char kNightFactory[] = "_ZN13IYuvnightImpl14createInstanceEv";
}
