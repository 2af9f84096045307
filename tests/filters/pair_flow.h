// A flow of two sub-filters with one key of its own, shared by the filter
// framework tests and the parameter reader fuzz targets.
#pragma once

#include "imaging/filters/filter.h"

// Sub is a filter type constructed from its name. Both sub-filters are
// initialized and added, without a suffix, when the flow builds its list.
template <class Sub>
class CPairFlow : public CMultiFilterProcessFlow {
 public:
  CPairFlow(const char* name, const char* nameA, const char* nameB)
      : a(nameA), b(nameB), name_(name) {}
  void CreateFilter() override { SetFilterName(name_); }
  void CreateFilterList() override {
    a.Initialize();
    b.Initialize();
    AddFilter(&a, nullptr);
    AddFilter(&b, nullptr);
  }
  void InitParamList() override { m_ParamList.Add("bDumpDebugFile", &bDumpDebugFile, 0, 1); }

  Sub a;
  Sub b;
  int bDumpDebugFile = 0;

 private:
  const char* name_;
};
