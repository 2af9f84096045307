// Histograms of gray images (HDR build): the level matching of differently
// exposed frames starts from them.
#include <omp.h>

#include <algorithm>
#include <cstring>
#include <new>

#include "imaging/images/images.h"
#include "platform/omp/omp_blocks.h"
#include "platform/omp/omp_team.h"

namespace {

// Four interleaved tables keep runs of equal levels from waiting on one
// counter; they are added into hist at the end.
void CountRows(const unsigned char* data, int stride, int width, int y0, int y1, int* hist) {
  int t[4][256] = {};
  for (int y = y0; y < y1; ++y) {
    const unsigned char* row = data + (long long)y * stride;
    int x = 0;
    for (; x + 4 <= width; x += 4) {
      ++t[0][row[x]];
      ++t[1][row[x + 1]];
      ++t[2][row[x + 2]];
      ++t[3][row[x + 3]];
    }
    for (; x < width; ++x) ++t[0][row[x]];
  }
  for (int k = 0; k < 256; ++k) hist[k] += t[0][k] + t[1][k] + t[2][k] + t[3][k];
}

}  // namespace

bool CGrayImage::GetHistogram(int* hist) {
  std::memset(hist, 0, 256 * sizeof(int));
  const int width = m_nWidth;
  const int height = m_nHeight;
  const int stride = m_nWidth * m_nChannels;
  if (width <= 0 || height <= 0 || m_pData == nullptr) return true;
  const int procs = std::max(1, omp_get_num_procs());
  int* partial = new (std::nothrow) int[256 * (size_t)procs];
  if (partial == nullptr) {
    // Without the per-processor partials the rows are counted here.
    CountRows(m_pData, stride, width, 0, height, hist);
    return true;
  }
  std::memset(partial, 0, 256 * sizeof(int) * (size_t)procs);
  const unsigned char* data = m_pData;
  // Counts are added, so which thread counts a block does not matter.
  fuse::ParallelBlocks(height, fuse::ProcessorTeam(), [&](int y0, int y1, int t) {
    CountRows(data, stride, width, y0, y1, partial + 256 * t);
  });
  for (int t = 0; t < procs; ++t)
    for (int k = 0; k < 256; ++k) hist[k] += partial[256 * t + k];
  delete[] partial;
  return true;
}

bool CGrayImage::GetHistogram(int* hist, int x0, int y0, int x1, int y1) {
  if (m_pData == nullptr) return false;
  std::memset(hist, 0, 256 * sizeof(int));
  const int left = std::max(x0, 0);
  const int top = std::max(y0, 0);
  const int right = std::min(x1, m_nWidth);
  const int bottom = std::min(y1, m_nHeight);
  if (right <= left || bottom <= top) return false;
  const int stride = m_nWidth * m_nChannels;
  CountRows(m_pData + left, stride, right - left, top, bottom, hist);
  return true;
}
