// The 3D-denoise plug-in as the host binds it: the factory of its one object
// and the virtual operations in slot order.
#pragma once

#include <mutex>

#include "platform/camhal/tsl_records.h"

class ITsl3ddnsImpl {
 public:
  static ITsl3ddnsImpl* createInstance();
  virtual ~ITsl3ddnsImpl() {}
  virtual void destoryInstance() = 0;
  virtual int init() = 0;
  virtual int uninit() = 0;
  virtual int AddFrame(TSLImage* image, int index, BPOINT point) = 0;
  virtual int Process(TSLImage* output) = 0;
  // Before init: a shot of n frames; the ISO and exposure of the shot.
  virtual void SetRefFrameNum(int n) = 0;
  virtual void SetImageParam(unsigned short iso, unsigned short exposure) = 0;
  virtual std::mutex& getLock() = 0;
};

namespace camhal {
constexpr char kTdnFactory[] = "_ZN13ITsl3ddnsImpl14createInstanceEv";
}
