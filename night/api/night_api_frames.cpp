/*
 * Moves pictures between the caller's two-plane descriptors, which carry their own row pitches,
 * and the engine's slots, whose rows are packed without gaps. On the way in, FrameUsable has to
 * accept a descriptor before CopyFrameIntoSlot reads it, because the copy repeats none of those
 * checks. On the way out, DeliverOutput runs OutputUsable itself, crops by swapping the slot's
 * buffer, then copies row by row. Adopt makes such a swap and frees the buffer it replaces.
 */
#include "night/api/night_api_frames.h"

#include <climits>
#include <cstdio>
#include <cstring>

#include "engine/logo.h"
#include "imaging/images/images.h"
#include "imaging/memory/mem_pool.h"
#include "platform/omp/omp_blocks.h"
#include "platform/omp/omp_team.h"

namespace fuse_night {

namespace {

// Rounds up to a multiple of 16: 1080 gives 1095 / 16 = 68, so 1088, while 1088 stays 1088.
long long Round16(long long v) { return (v + 15) / 16 * 16; }

// Bytes of a 4:2:0 buffer of w x h with the pool's 128 bytes of slack, or -1
// when the image classes cannot hold it.
long long BufferBytes(long long w, long long h) {
  // The sum is made in 64 bits, so even int-sized sides cannot overflow before the INT_MAX test;
  // 1920 x 1088 needs 3133568 bytes.
  const long long need = w * h + (w * h) / 2 + 128;
  return need > INT_MAX ? -1 : need;
}

// The slot takes ownership, so the buffer must come from MemPool. The old buffer is freed here, so
// callers finish reading it first.
void Adopt(CYUV420Image* slot, unsigned char* buffer, int w, int h, int capacity) {
  if (slot->m_pBuffer != nullptr) MemPool::Deallocate(slot->m_pBuffer);
  slot->m_pBuffer = buffer;
  slot->m_pY = buffer;
  slot->m_pUV = buffer + static_cast<long long>(w) * h;
  slot->m_nWidth = w;
  slot->m_nHeight = h;
  slot->m_nCapacity = capacity;
}

// Copies the frame's rows into a 4:2:0 buffer of W16 x H16 (multiples of
// 16 at least the frame's size), repeating the last pixel of each row (the
// last U,V pair of each chroma row) and the last row: one pass over the
// frame's bytes.
void CopyPadded(const TSLImage* frame, unsigned char* newY, unsigned char* newUV, long long W16,
                long long H16) {
  const int W = frame->nWidth, H = frame->nHeight;
  const long long p0 = frame->nRowPitch[0], p1 = frame->nRowPitch[1];
  const unsigned char* oldY = frame->pPlanePtr[0];
  const unsigned char* oldUV = frame->pPlanePtr[1];
  fuse::ParallelBlocks(H, fuse::DefaultTeam(), [&](int y0, int y1, int) {
    for (int y = y0; y < y1; ++y) {
      unsigned char* dst = newY + y * W16;
      std::memcpy(dst, oldY + y * p0, W);
      if (W16 > W) std::memset(dst + W, dst[W - 1], W16 - W);
    }
  });
  // Runs after the parallel pass because it copies row H - 1 with its right padding already filled
  // in.
  for (long long y = H; y < H16; ++y) std::memcpy(newY + y * W16, newY + (H - 1) * W16, W16);
  fuse::ParallelBlocks(H / 2, fuse::DefaultTeam(), [&](int y0, int y1, int) {
    for (int y = y0; y < y1; ++y) {
      unsigned char* dst = newUV + y * W16;
      std::memcpy(dst, oldUV + y * p1, W);
      // Steps by pairs to keep U and V apart; a memset of one byte would mix them. W is even, so x
      // starts on a U,V boundary.
      for (long long x = W; x + 1 < W16; x += 2) {
        dst[x] = dst[W - 2];
        dst[x + 1] = dst[W - 1];
      }
    }
  });
  for (long long y = H / 2; y < H16 / 2; ++y)
    std::memcpy(newUV + y * W16, newUV + (H / 2 - 1) * W16, W16);
}

}  // namespace

bool FrameUsable(const TSLImage* frame) {
  if (frame == nullptr) return false;
  // The unsigned cast turns negative formats into large values, so one comparison refuses them
  // too.
  if (static_cast<unsigned>(frame->nFormat) > 1) return false;
  if (frame->pPlanePtr[0] == nullptr || frame->pPlanePtr[1] == nullptr) return false;
  const int w = frame->nWidth, h = frame->nHeight;
  if (w <= 0 || h <= 0 || (w & 1) != 0 || (h & 1) != 0) return false;
  if (frame->nRowPitch[0] < w || frame->nRowPitch[1] < w) return false;
  // Tests the padded size, since that is what gets allocated.
  return BufferBytes(Round16(w), Round16(h)) > 0;
}

bool CopyFrameIntoSlot(const TSLImage* frame, CYUV420Image* slot) {
  const int w = frame->nWidth, h = frame->nHeight;
  const long long W16 = Round16(w), H16 = Round16(h);
  if (W16 == w && H16 == h) {
    // Already aligned sizes leave the padding loops in CopyPadded nothing to do.
    if (!slot->Create(w, h)) return false;
    CopyPadded(frame, slot->m_pY, slot->m_pUV, w, h);
    return true;
  }
  // A frame that needs padding goes straight into the padded buffer.
  const long long bytes = BufferBytes(W16, H16);
  unsigned char* buffer =
      bytes < 0 ? nullptr : static_cast<unsigned char*>(MemPool::Allocate((unsigned long)bytes));
  if (buffer == nullptr) {
    std::printf("Extend16 Fail!!!\n");
    return false;
  }
  CopyPadded(frame, buffer, buffer + W16 * H16, W16, H16);
  // Swapped in only once filled, so a failed allocation leaves the slot's previous picture intact.
  Adopt(slot, buffer, static_cast<int>(W16), static_cast<int>(H16), static_cast<int>(bytes));
  return true;
}

bool OutputUsable(const TSLImage* out, const CYUV420Image* slot) {
  if (out == nullptr || out->pPlanePtr[0] == nullptr || out->pPlanePtr[1] == nullptr) return false;
  const int w = out->nWidth, h = out->nHeight;
  if (w <= 0 || h <= 0 || (w & 1) != 0 || (h & 1) != 0) return false;
  if (w > slot->m_nWidth || h > slot->m_nHeight) return false;
  return out->nRowPitch[0] >= w && out->nRowPitch[1] >= w;
}

bool DeliverOutput(CYUV420Image* slot, TSLImage* out, bool logo) {
  if (slot->m_pBuffer == nullptr || slot->m_nWidth <= 0 || slot->m_nHeight <= 0) return false;
  if (!OutputUsable(out, slot)) return false;
  const int w = out->nWidth, h = out->nHeight;
  if (w < slot->m_nWidth || h < slot->m_nHeight) {
    const long long bytes = BufferBytes(w, h);
    unsigned char* buffer = static_cast<unsigned char*>(MemPool::Allocate((unsigned long)bytes));
    if (buffer == nullptr) {
      std::printf("Crop Fail!!!\n");
      return false;
    }
    const int W = slot->m_nWidth;
    const unsigned char* oldY = slot->m_pY;
    const unsigned char* oldUV = slot->m_pUV;
    unsigned char* newUV = buffer + static_cast<long long>(w) * h;
    fuse::ParallelBlocks(h, fuse::DefaultTeam(), [&](int y0, int y1, int) {
      for (int y = y0; y < y1; ++y)
        std::memcpy(buffer + static_cast<long long>(y) * w, oldY + static_cast<long long>(y) * W,
                    w);
    });
    fuse::ParallelBlocks(h / 2, fuse::DefaultTeam(), [&](int y0, int y1, int) {
      for (int y = y0; y < y1; ++y)
        std::memcpy(newUV + static_cast<long long>(y) * w, oldUV + static_cast<long long>(y) * W,
                    w);
    });
    // Must follow both copies, as oldY and oldUV point into the buffer freed here.
    Adopt(slot, buffer, w, h, static_cast<int>(bytes));
  }
  // Drawn after the crop, so the position counts within the delivered size.
  if (logo) TslApplyLogo(slot, 50, 50);
  const int W = slot->m_nWidth, H = slot->m_nHeight;
  const long long p0 = out->nRowPitch[0], p1 = out->nRowPitch[1];
  for (int y = 0; y < h; ++y) {
    // The slot now matches the output's size, so the clamp yields y itself.
    const int row = y < H - 1 ? y : H - 1;
    // Copies w bytes per row, leaving the caller's bytes between w and the pitch untouched.
    std::memcpy(out->pPlanePtr[0] + y * p0, slot->m_pY + static_cast<long long>(row) * W, w);
  }
  for (int y = 0; y < h / 2; ++y) {
    const int row = y < (H - 1) / 2 ? y : (H - 1) / 2;
    std::memcpy(out->pPlanePtr[1] + y * p1, slot->m_pUV + static_cast<long long>(row) * W, w);
  }
  return true;
}

}  // namespace fuse_night
