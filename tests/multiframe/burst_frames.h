// Frames of a fixture burst as the filter's images.
#pragma once

#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "denoise/multiframe/multiframe_filter.h"
#include "imaging/images/images.h"
#include "tests/cfa/temp_dir.h"
#include "fixtures/burst.h"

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

// The working directory of a test moved into a scratch directory that
// holds an empty `folder` (where the filter writes its dumps); the old
// directory comes back, and the dumps go, when it ends.
class DumpFolder {
 public:
  explicit DumpFolder(const std::string& folder) {
    ok_ = tmp_.ok() && getcwd(old_, sizeof(old_)) != nullptr;
    const std::string root = tmp_.File("");
    path_ = root + "/" + folder;
    ok_ = ok_ && chdir(root.c_str()) == 0;
    moved_ = ok_;
    ok_ = ok_ && mkdir(path_.c_str(), 0700) == 0;
  }
  ~DumpFolder() {
    Clear();
    rmdir(path_.c_str());
    if (moved_ && chdir(old_) != 0) ADD_FAILURE() << "cannot return to " << old_;
  }
  DumpFolder(const DumpFolder&) = delete;
  DumpFolder& operator=(const DumpFolder&) = delete;

  bool ok() const { return ok_; }
  const std::string& path() const { return path_; }
  std::vector<std::string> Files() const { return mf_test::Files(path_); }
  void Clear() const {
    for (const std::string& n : Files()) unlink((path_ + "/" + n).c_str());
  }

 private:
  TempDir tmp_;
  char old_[4096] = {};
  std::string path_;
  bool ok_ = false;
  bool moved_ = false;
};

// A filter after Initialize with dumps off, the denoiser's curve and
// direction keys in place, and the noise members a main-frame intake
// leaves for the fixture's noise (luma 8, chroma 4) at every level.
inline std::unique_ptr<CMultiFrameYUVDNSFilterOpt> SpatialFilter() {
  auto f = std::make_unique<CMultiFrameYUVDNSFilterOpt>();
  f->Initialize();
  f->bDumpDebugFile = 0;
  std::copy(f->nCurveGainList, f->nCurveGainList + 9, f->NLMFilter.nCurveGainList);
  std::copy(f->nDirCoef, f->nDirCoef + 3, f->NLMFilter.nDirCoef);
  for (int L = 0; L < 4; ++L) {
    f->nYUVNoiseLevel[L][0] = 64;
    f->nYUVNoiseLevel[L][1] = f->nYUVNoiseLevel[L][2] = 16;
    f->nMinYNoiseLevel[L] = 4;
  }
  return f;
}

}  // namespace mf_test
