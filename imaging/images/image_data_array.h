// Interleaved sample array: pixel (x, y) channel c at
// m_pData[(y * m_nWidth + x) * m_nChannels + c], rows packed without padding.
// Buffers come from MemPool, carry 128 bytes beyond the samples and only ever
// grow: a smaller size reuses the buffer unchanged.
#pragma once

#include <climits>
#include <cstddef>

#include "imaging/memory/mem_pool.h"

namespace fuse {

// Bytes an image buffer needs for width x height x channels samples of
// `elem` bytes (plus the 128 spare bytes). False when a size is negative or
// the sample count does not fit a signed 32-bit index.
inline bool ImageBufferBytes(long long width, long long height, long long channels,
                             size_t elem, unsigned long long* need) {
  if (width < 0 || height < 0 || channels < 0) return false;
  if (width > INT_MAX || height > INT_MAX || channels > INT_MAX) return false;
  unsigned long long samples = (unsigned long long)width * (unsigned long long)height;
  if (samples > (unsigned long long)INT_MAX) return false;
  samples *= (unsigned long long)channels;
  if (samples > (unsigned long long)INT_MAX) return false;
  *need = samples * elem + 128;
  return true;
}

}  // namespace fuse

template <class T>
class CImageDataArray {
 public:
  CImageDataArray()
      : m_nWidth(0), m_nHeight(0), m_nChannels(0), m_bExternal(false), m_pData(nullptr),
        m_nCapacity(0) {}
  ~CImageDataArray() { FreeBuffer(); }

  CImageDataArray(const CImageDataArray&) = delete;
  CImageDataArray& operator=(const CImageDataArray&) = delete;
  CImageDataArray(CImageDataArray&& o) noexcept
      : m_nWidth(o.m_nWidth), m_nHeight(o.m_nHeight), m_nChannels(o.m_nChannels),
        m_bExternal(o.m_bExternal), m_pData(o.m_pData), m_nCapacity(o.m_nCapacity) {
    o.Forget();
  }
  CImageDataArray& operator=(CImageDataArray&& o) noexcept {
    if (this != &o) {
      FreeBuffer();
      m_nWidth = o.m_nWidth;
      m_nHeight = o.m_nHeight;
      m_nChannels = o.m_nChannels;
      m_bExternal = o.m_bExternal;
      m_pData = o.m_pData;
      m_nCapacity = o.m_nCapacity;
      o.Forget();
    }
    return *this;
  }

  // Sizes the array to width x height x channels. The buffer is replaced only
  // when the need exceeds the capacity; then a failed allocation leaves the
  // image empty and returns false. Negative or overflowing sizes return false
  // and leave the image as it was. Samples are not initialised.
  bool SetSize(int width, int height, int channels) {
    unsigned long long need = 0;
    if (!fuse::ImageBufferBytes(width, height, channels, sizeof(T), &need)) return false;
    if (need > m_nCapacity) {
      FreeBuffer();
      m_nWidth = m_nHeight = m_nChannels = 0;
      void* p = MemPool::Allocate((unsigned long)need);
      if (p == nullptr) return false;
      m_pData = static_cast<T*>(p);
      m_bExternal = false;
      m_nCapacity = need;
    }
    m_nWidth = width;
    m_nHeight = height;
    m_nChannels = channels;
    return true;
  }

  int m_nWidth;
  int m_nHeight;
  int m_nChannels;
  bool m_bExternal;  // buffer belongs to someone else; never handed back
  T* m_pData;
  unsigned long long m_nCapacity;  // bytes obtained for the buffer

 protected:
  void FreeBuffer() {
#if defined(EXPOFUSE_BUILD)
    // The HDR build hands the buffer back without looking at the flag.
    if (m_pData != nullptr) MemPool::Deallocate(m_pData);
#else
    if (m_pData != nullptr && !m_bExternal) MemPool::Deallocate(m_pData);
#endif
    m_pData = nullptr;
    m_nCapacity = 0;
  }
  void Forget() {
    m_nWidth = m_nHeight = m_nChannels = 0;
    m_bExternal = false;
    m_pData = nullptr;
    m_nCapacity = 0;
  }
};
