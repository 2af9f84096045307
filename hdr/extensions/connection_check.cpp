/*
 * Splits the pixels above a threshold into connected regions, counts the pixels and edge pixels of
 * each, and can spread the labels over one channel per region. Labeling runs two passes: the first
 * gives provisional labels and records which of them touch, the second rewrites them as
 * consecutive numbers and fills the edge image. It leaves the region count in the object, and
 * Label2Layer sizes its channels by that count, so Labeling has to run first. The class-list
 * methods hold equivalences as explicit lists, while Labeling uses a parent forest.
 */
#include "hdr/extensions/connection_check.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

namespace {

// Equivalences of first-pass labels as a forest whose roots are the smallest
// label of each set: the root of a label is the smallest label it is joined
// with, the same as the smallest member of its class in a class list.
unsigned int Root(unsigned int* parent, unsigned int l) {
  unsigned int r = l;
  while (parent[r] != r) r = parent[r];
  // The second walk points every label on the path straight at the root, which keeps later lookups
  // short.
  while (parent[l] != r) {
    const unsigned int next = parent[l];
    parent[l] = r;
    l = next;
  }
  return r;
}

// Hanging the larger root under the smaller keeps parent[l] <= l, which the final numbering in
// Labeling relies on.
void Join(unsigned int* parent, unsigned int a, unsigned int b) {
  a = Root(parent, a);
  b = Root(parent, b);
  if (a < b)
    parent[b] = a;
  else if (b < a)
    parent[a] = b;
}

bool SizeLabels(CLabelImage32* img, int w, int h) {
  if (!img->SetSize(w, h, 1)) return false;
  std::memset(img->m_pData, 0, (size_t)w * h * sizeof(unsigned int));
  return true;
}

}  // namespace

bool CConnectionCheck::Labeling(CGrayImage* src, CLabelImage32* labels, CLabelImage32* edges,
                                int threshold) {
  const int w = src->m_nWidth;
  const int h = src->m_nHeight;
  CGrayImage mask;
  if (!mask.Create(w, h)) return false;
  // Both images are zeroed before the early returns, so an input without foreground yields pure
  // background.
  if (!SizeLabels(labels, w, h) || !SizeLabels(edges, w, h)) return false;
  const long long n = (long long)w * h;
  if (n > 0) std::memset(mask.m_pData, 0, (size_t)n);
  if (h < 1) {
    nForegroundNum = 0;
    nTotalRegionNum = 0;
    std::printf("nTotalRegionNum=0\n");
    return true;
  }
  int fg = 0;
  const unsigned char* in = src->m_pData;
  unsigned char* m = mask.m_pData;
  for (long long i = 0; i < n; ++i) {
    // A pixel equal to the threshold stays background.
    if (in[i] > threshold) {
      m[i] = 255;
      ++fg;
    }
  }
  if (fg == 0) {
    nForegroundNum = 0;
    nTotalRegionNum = 0;
    std::printf("nTotalRegionNum=0\n");
    return true;
  }

  // A row starts at most one label per two columns.
  const long long maxLabels = (long long)((w + 1) / 2) * h + 1;
  std::unique_ptr<unsigned int[]> parent(new (std::nothrow) unsigned int[maxLabels]);
  if (!parent) return false;
  const bool eight = nConnectivity == 8;
  unsigned int* L = labels->m_pData;
  unsigned int next = 1;
  parent[0] = 0;
  for (int y = 0; y < h; ++y) {
    const long long row = (long long)y * w;
    for (int x = 0; x < w; ++x) {
      const long long p = row + x;
      if (m[p] == 0) continue;
      // Only neighbours already visited in scan order count: the one to the left and up to three
      // above, the diagonals just for 8-connectivity.
      unsigned int nb[4];
      int k = 0;
      if (y > 0) {
        const long long up = p - w;
        if (eight && x > 0 && L[up - 1] != 0) nb[k++] = L[up - 1];
        if (m[up] != 0 && L[up] != 0) nb[k++] = L[up];
        if (eight && x + 1 < w && L[up + 1] != 0) nb[k++] = L[up + 1];
      }
      if (x > 0 && L[p - 1] != 0) nb[k++] = L[p - 1];
      if (k == 0) {
        parent[next] = next;
        L[p] = next++;
        continue;
      }
      // With neighbours labelled 3 and 2 the pixel takes 2, and 3 is joined with 2.
      unsigned int least = nb[0];
      for (int i = 1; i < k; ++i) least = std::min(least, nb[i]);
      L[p] = least;
      for (int i = 0; i < k; ++i)
        if (nb[i] != least) Join(parent.get(), nb[i], least);
    }
  }

  // Final numbering in the order of each region's first pixel.
  std::unique_ptr<unsigned int[]> final(new (std::nothrow) unsigned int[next]);
  if (!final) return false;
  final[0] = 0;
  unsigned int c = 1;
  // A root is smaller than its other members, so final[r] is set before they need it. If 3 is
  // joined to 1, labels 1, 2, 3 become 1, 2, 1 and c ends at 3, one more than the number of
  // regions.
  for (unsigned int l = 1; l < next; ++l) {
    const unsigned int r = Root(parent.get(), l);
    final[l] = r == l ? c++ : final[r];
  }
  int* sizes = new (std::nothrow) int[c]();
  int* edgeSizes = new (std::nothrow) int[c]();
  // The old arrays are freed only once both new ones exist, so a failure here keeps the previous
  // sizes and counts, though the label image already holds first-pass labels.
  if (sizes == nullptr || edgeSizes == nullptr) {
    delete[] sizes;
    delete[] edgeSizes;
    return false;
  }
  delete[] pRegionSize;
  delete[] pRegionEdgeSize;
  pRegionSize = sizes;
  pRegionEdgeSize = edgeSizes;
  nTotalRegionNum = (int)c;
  nForegroundNum = fg;
  std::printf("TotalRegion=%d\n", nTotalRegionNum);

  unsigned int* E = edges->m_pData;
  for (int y = 0; y < h; ++y) {
    // Neighbour coordinates are clamped to the image, so the border alone makes no edge: an
    // all-foreground image has no edge pixels.
    const long long up = (long long)std::max(y - 1, 0) * w;
    const long long mid = (long long)y * w;
    const long long down = (long long)std::min(y + 1, h - 1) * w;
    for (int x = 0; x < w; ++x) {
      const long long p = mid + x;
      if (L[p] == 0) continue;
      const unsigned int lab = final[L[p]];
      L[p] = lab;
      ++sizes[lab - 1];
      const int xl = std::max(x - 1, 0);
      const int xr = std::min(x + 1, w - 1);
      // Only zero is tested, so first-pass labels below and right serve.
      const bool edge = L[up + xl] == 0 || L[up + x] == 0 || L[up + xr] == 0 || L[mid + xl] == 0 ||
                        L[mid + xr] == 0 || L[down + xl] == 0 || L[down + x] == 0 ||
                        L[down + xr] == 0;
      if (edge) {
        ++edgeSizes[lab - 1];
        E[p] = lab;
      }
    }
  }
  return true;
}

// Labels already in one class change nothing; if neither is listed, no class is created.
void CConnectionCheck::AddToEqualClass(std::vector<std::vector<int>>& classes, int a, int b) {
  int ia = -1, ib = -1;
  for (size_t i = 0; i < classes.size(); ++i) {
    for (int v : classes[i]) {
      if (v == a) ia = (int)i;
      if (v == b) ib = (int)i;
    }
  }
  if (ia >= 0 && ib >= 0) {
    if (ia != ib) MergeClasses(classes, ia, ib);
  } else if (ib >= 0) {
    classes[ib].push_back(a);
  } else if (ia >= 0) {
    classes[ia].push_back(b);
  } else {
    std::printf("Error\n");
  }
}

// The joined class takes the lower index and classes after the higher one move down by one:
// merging 1 and 3 of A, B, C, D gives A, B+D, C.
void CConnectionCheck::MergeClasses(std::vector<std::vector<int>>& classes, int i, int j) {
  const int lo = std::min(i, j);
  const int hi = std::max(i, j);
  if (lo < 0 || hi >= (int)classes.size() || lo == hi) return;
  std::vector<std::vector<int>> merged;
  merged.reserve(classes.size() - 1);
  for (int k = 0; k < (int)classes.size(); ++k) {
    if (k == hi) continue;
    merged.push_back(classes[k]);
    if (k == lo) merged.back().insert(merged.back().end(), classes[hi].begin(), classes[hi].end());
  }
  classes.swap(merged);
}

// Channels are interleaved per pixel: with 3 regions, label 2 at pixel 5 sets out[5 * 3 + 1],
// element 16.
bool CConnectionCheck::Label2Layer(CLabelImage32* labels, CMultiChannelImage* layer, int value) {
  const int w = labels->m_nWidth;
  const int h = labels->m_nHeight;
  // No foreground (nTotalRegionNum 0) leaves a layer without channels.
  const int regions = std::max(nTotalRegionNum - 1, 0);
  if (!layer->SetSize(w, h, regions)) return false;
  const long long n = (long long)w * h;
  if (regions == 0 || n == 0) return true;
  short* out = layer->m_pData;
  std::memset(out, 0, (size_t)(n * regions) * sizeof(short));
  const unsigned int* in = labels->m_pData;
  for (long long p = 0; p < n; ++p) {
    const unsigned int l = in[p];
    // Labels of another labelling beyond this one's regions are skipped.
    if (l > 0 && l <= (unsigned int)regions) out[p * regions + (l - 1)] = (short)value;
  }
  return true;
}
