// Helpers of the HDR render tests: an engine with its dumps off, fixture
// brackets loaded into its slots, and one render with its printed lines.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "hdr/fusion/hdr_flow.h"
#include "fixtures/bracket.h"

namespace pipetest {

// A fresh engine as Init builds it, dumps off, exposure ratios those of the
// fixture's brackets (16 x step).
inline std::unique_ptr<CMultiExposureHDRProcessFlowOpt> Engine(const fixtures::Bracket& b) {
  auto f = std::make_unique<CMultiExposureHDRProcessFlowOpt>();
  f->m_AlignFilter.bDumpDebug = 0;
  f->m_LocalCurveFilter.bDumpDebugFile = 0;
  for (int& r : f->nRatio) r = int(16 * b.step + 0.5);
  f->m_nExposureNum = int(b.frames.size());
  f->m_nReferenceExposure = b.reference;
  return f;
}

inline void Load(CYUV420Image* slots, const fixtures::Bracket& b) {
  for (size_t k = 0; k < b.frames.size(); ++k) {
    ASSERT_TRUE(slots[k].Create(b.width, b.height));
    std::memcpy(slots[k].m_pBuffer, b.frames[k].yuv.data(), b.frames[k].yuv.size());
  }
}

inline std::vector<unsigned char> Bytes(const CYUV420Image& f) {
  const size_t n = size_t(f.m_nWidth) * f.m_nHeight * 3 / 2;
  return f.m_pBuffer ? std::vector<unsigned char>(f.m_pBuffer, f.m_pBuffer + n)
                     : std::vector<unsigned char>();
}

struct Render {
  bool ok = false;
  std::vector<unsigned char> frame;
  int width = 0, height = 0;
  std::string out;  // what the render printed
};

// Loads the bracket into the engine's slots and renders them once.
template <class Flow>
Render RenderOnce(Flow* f, const fixtures::Bracket& b) {
  Render r;
  Load(f->m_YUVImages, b);
  CYUV420Image result;
  testing::internal::CaptureStdout();
  r.ok = f->Process(f->m_YUVImages, &result, int(b.frames.size()), b.reference);
  r.out = testing::internal::GetCapturedStdout();
  r.frame = Bytes(result);
  r.width = result.m_nWidth;
  r.height = result.m_nHeight;
  return r;
}

// The render's own timing labels.
inline const std::vector<std::string>& RenderLabels() {
  static const std::vector<std::string> labels = {
      "==== ==== AlignImages Done", "==== ==== Binarize Done", "==== ==== DetectGhost Done",
      "==== ==== GhostEmbeddingIntoWeight Done", "==== ==== PyramidFusion Done",
      "==== ==== Stretch Done", "==== ==== m_LocalCurveFilter.Process Done",
      "==== ==== BGR2YCbCr", "==== ==== BGR2YCbCr Done", "==== ==== UpScaleImage AddEdge Done",
      "====@@@@@ HDR  Process Done"};
  return labels;
}

// The render's timing labels in the order printed (other lines, which may
// end without a newline before a timing line, and the stages' own labels
// left out).
inline std::vector<std::string> Labels(const std::string& out) {
  std::vector<std::string> labels;
  size_t pos = 0;
  while (pos < out.size()) {
    size_t eol = out.find('\n', pos);
    if (eol == std::string::npos) eol = out.size();
    const std::string line = out.substr(pos, eol - pos);
    pos = eol + 1;
    for (const std::string& l : RenderLabels()) {
      const size_t at = line.find(l);
      if (at == std::string::npos || line.size() < at + 56) continue;
      std::string field = line.substr(at, 56);
      while (!field.empty() && field.back() == ' ') field.pop_back();
      if (field == l) labels.push_back(l);
    }
  }
  return labels;
}

}  // namespace pipetest
