// Process-wide pixel-memory pool of an engine library, with its companions:
// the usage counters (Memory), the scratch-block holder (MemGlobal) and the
// empty synchronisation hook.
//
// The pool carves large chunks obtained from a callback into blocks of
// multiples of 64 bytes. It keeps two independent tiers: requests of up to
// 6 MiB (after rounding) come from the small tier, larger ones from the big
// tier. The HDR build has one tier only (its boundary lies beyond any size).
// Every operation is static; there are no instances.
#pragma once

#include <list>
#include <mutex>

class MemPool {
 public:
  struct MemBlock {
    unsigned char* start;
    unsigned long long size;
    bool free;
  };
  typedef std::list<MemBlock> MemBlockList;
  typedef MemBlockList::iterator BlockPos;

  // Adds `size` bytes of chunks and takes one reference. Always true.
  static bool Create(unsigned long size);
  // Drops one reference; at zero every chunk goes back. Always true.
  static bool Release();
  // A block of at least `size` bytes (rounded up to 64), or null.
  static void* Allocate(unsigned long size);
  // Gives back the block that starts at p; null and unknown pointers are
  // ignored.
  static void Deallocate(void* p);
  // Installs both chunk callbacks when both are non-null, otherwise restores
  // DefaultMalloc / DefaultFree.
  static void SetAllocator(void* (*alloc)(unsigned long), void (*release)(void*));

  // Add one chunk of `size` bytes to the small / big tier. Caller holds _lock.
  static bool Extend(unsigned long size);
  static bool Extend_b(unsigned long size);
  // First fit in the tier chosen by size; the cursor is not used. Caller
  // holds _lock. Returns the tier list's end() when nothing fits.
  static BlockPos FindNextBlock(BlockPos cursor, unsigned long size);

  // Diagnostics; no lock, only while no other thread uses the pool.
  static void PreAllocate(unsigned long size, unsigned int big);
  static void PrintMemPool();
  static void SumMemPool();

  static void* DefaultMalloc(unsigned long size);
  static void DefaultFree(void* p);

  // Largest rounded size served by the small tier.
  static unsigned long long SmallTierLimit();

  static MemBlockList memBlkList;    // blocks of the small tier
  static MemBlockList memBlkList_b;  // blocks of the big tier
  static MemBlockList allocList;     // chunk records of the small tier
  static MemBlockList allocList_b;   // chunk records of the big tier
  static BlockPos currentBlock;
  static BlockPos currentBlock_b;
  static int refCount;
  static void* (*allocator)(unsigned long);
  static void (*deallocator)(void*);
  static std::mutex _lock;
};

// Bytes currently handed out by the small and the big tier (diagnostics).
extern int nMemPoolsum;
extern int nMemPoolsum_b;
// While true, the framework writes its Android log lines (INFO, "Tessaline").
extern bool bGlobalLog;

// Usage counters; only increase() is called (by CYUV420Image::Create).
class Memory {
 public:
  static void start();
  static void stop();
  static void increase(int n);
  static void decrease(int n);
  static int getCurrentSize();
  static int getMaxSize();

  static bool m_bEnable;
  static int m_nCurrentSize;
  static int m_nMaxSize;
};

// Holder of one 128-byte-aligned scratch block from the system heap.
class MemGlobal {
 public:
  MemGlobal();
  ~MemGlobal();
  MemGlobal(const MemGlobal&) = delete;
  MemGlobal& operator=(const MemGlobal&) = delete;

  // Obtains length + 1024 bytes; false when the heap fails. The first two
  // arguments are not used.
  bool Init(int, int, int length);

  int m_nReserved0;
  int m_nReserved1;
  int m_nReserved2;
  int m_nReserved3;
  unsigned char* m_pRaw;      // null when none
  unsigned char* m_pAligned;  // (m_pRaw + 128) rounded down to 128
};

extern MemGlobal g_memGlobal;

extern "C" void global_sync_point();
