// The AI-bokeh plug-in as the host binds it: the factory of a new object per
// use and the virtual operations in slot order.
#pragma once

#include "platform/camhal/tsl_records.h"

class ITslAibokehImpl {
 public:
  static ITslAibokehImpl* createInstance(TSLBokehMode mode);
  virtual ~ITslAibokehImpl() {}
  virtual void destoryInstance() = 0;
  virtual int init() = 0;
  virtual int uninit() = 0;
  // point: the focus; value: the blur strength; extra is not used.
  virtual int Process(TSLImage* input, TSLImage* output, BPOINT point, float value, void* extra) = 0;
};

namespace camhal {
constexpr char kBokehFactory[] = "_ZN15ITslAibokehImpl14createInstanceE12TSLBokehMode";
}
