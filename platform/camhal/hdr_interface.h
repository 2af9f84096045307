// The HDR plug-in as the host binds it: the factory of its one object and
// the virtual operations in slot order.
#pragma once

#include <mutex>

#include "platform/camhal/tsl_records.h"

class IHdrImpl {
 public:
  static IHdrImpl* createInstance();
  virtual ~IHdrImpl() {}
  virtual void destoryInstance() = 0;
  virtual int init() = 0;
  virtual int uninit() = 0;
  virtual int AddFrame(TSLImage* image, int index) = 0;
  virtual int Process(TSLImage* output) = 0;
  virtual std::mutex& getLock() = 0;
};

namespace camhal {
constexpr char kHdrFactory[] = "_ZN8IHdrImpl14createInstanceEv";
}
