// Frames of a fixture burst as the filter's images.
#pragma once

#include <gtest/gtest.h>

#include <dirent.h>

#include <algorithm>
#include <string>
#include <vector>

#include "imaging/images/images.h"
#include "tests/fixtures/burst.h"

namespace mf_test {

// A 4:2:0 buffer of the burst's layout into a frame.
inline void LoadFrame(CYUV420Image& f, const std::vector<uint8_t>& yuv, int w, int h) {
  ASSERT_TRUE(f.Create(w, h));
  ASSERT_EQ(yuv.size(), size_t(w) * h * 3 / 2);
  std::copy(yuv.begin(), yuv.end(), f.m_pBuffer);
}

// A gray image as a fixture plane (for the fixture's measures).
inline fixtures::Plane PlaneOf(const CGrayImage& g) {
  fixtures::Plane p;
  p.width = g.m_nWidth;
  p.height = g.m_nHeight;
  p.data.assign(g.m_pData, g.m_pData + size_t(g.m_nWidth) * g.m_nHeight);
  return p;
}

// Sorted names of the files in a folder (dumps).
inline std::vector<std::string> Files(const std::string& dir) {
  std::vector<std::string> names;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d))
      if (e->d_name[0] != '.') names.push_back(e->d_name);
    closedir(d);
  }
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace mf_test
