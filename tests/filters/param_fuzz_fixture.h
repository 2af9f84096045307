// A small filter tree for the parameter reader fuzz targets: a flow with
// its own keys and two sub-filters, one of them registering a vector and a
// matrix row.
#pragma once

#include <cstdio>

#include "imaging/filters/filter.h"
#include "tests/filters/pair_flow.h"

namespace fuzzfix {

class CLeaf : public CFilter {
 public:
  explicit CLeaf(const char* name) : name_(name) {}
  void CreateFilter() override { SetFilterName(name_); }
  void InitParamList() override {
    m_ParamList.Add("nWinXNum", &nWinXNum, 1, 16);
    m_ParamList.Add("nSaturateBoost", &nSaturateBoost, -256, 256);
    m_ParamList.AddVector("nISOList", nISOList, 4, 0, 6400);
    m_ParamList.AddMatrixRow("nRatio", nRatio, 1, 2, -8, 8);
  }
  int nWinXNum = 8;
  int nSaturateBoost = 0;
  int nISOList[4] = {};
  int nRatio[2] = {};

 private:
  const char* name_;
};

class CFlow : public CPairFlow<CLeaf> {
 public:
  CFlow() : CPairFlow("CFlow", "CLeafA", "CLeafB") {}
};

// The readers report problems on standard output; the fuzz targets keep
// the run quiet.
inline void SilenceStdout() {
  if (std::freopen("/dev/null", "w", stdout) == nullptr) return;
}

// True when every registered value of the tree lies within its range.
inline bool AllInRange(CFlow& flow) {
  CFilter* filters[3] = {&flow, &flow.a, &flow.b};
  for (CFilter* f : filters) {
    for (auto* item = f->m_ParamList.Head(); item != nullptr; item = item->pNext) {
      if (*item->pValue < item->nMin || *item->pValue > item->nMax) return false;
    }
  }
  return true;
}

}  // namespace fuzzfix
