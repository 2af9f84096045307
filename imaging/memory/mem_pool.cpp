/*
 * Serves memory blocks out of large chunks, keeping for each tier a block list that tiles its
 * chunks, a list of chunk records, a cursor and a byte counter. Allocate rounds the request, picks
 * the tier by the rounded size, takes the first free block that fits and adds a chunk when none
 * does. Deallocate finds the block again by its start address, merges it with free neighbours and
 * returns a chunk once it is whole again. Create, Release, Allocate, Deallocate and SetAllocator
 * take the one non-recursive _lock, and the chunk callbacks run while it is held, so a callback
 * must not call these methods. The usage counters and the aligned scratch block at the end are
 * independent of the pool.
 */
#include "imaging/memory/mem_pool.h"

#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iterator>

#include "platform/android/log.h"

namespace {

const char kTag[] = "Tessaline";

// Tier boundary: rounded sizes up to 6 MiB come from the small tier. The HDR
// build keeps everything in one tier.
#if defined(EXPOFUSE_BUILD)
const unsigned long long kSmallTierLimit = ULLONG_MAX;
#else
const unsigned long long kSmallTierLimit = 6291456ULL;
#endif
const unsigned long long kSplitThreshold = 62914560ULL;  // Create splits above 60 MiB
const unsigned long long kSmallExtend = 20971520ULL;     // 20 MiB
const unsigned long long kBigExtendMin = 41943040ULL;    // 40 MiB
// Bytes skipped at the front of each chunk. They keep the usable ranges of two chunks from ever
// touching, even when the heap places the chunks back to back, so the address tests in Deallocate
// cannot merge blocks across a chunk border.
const unsigned long long kChunkHeader = 128;

// The counters are diagnostics in signed 32 bits; they wrap instead of
// overflowing.
inline void AddCounter(int& counter, unsigned long long n) {
  counter = (int)(uint32_t)((uint32_t)counter + (uint32_t)n);
}
inline void SubCounter(int& counter, unsigned long long n) {
  counter = (int)(uint32_t)((uint32_t)counter - (uint32_t)n);
}

// Rounds a request up to a multiple of 64. A request of 0 gets a block of its
// own (64 bytes) so that it never shares its start with the next block.
// False when rounding would overflow.
inline bool RoundRequest(unsigned long size, unsigned long long* out) {
  unsigned long long s = size;
  if (s == 0) s = 1;
  // Keeps s + 63 from wrapping. The mask then clears the low six bits: 100 becomes 163 and then
  // 128, while 128 becomes 191 and stays 128.
  if (s > ULLONG_MAX - 63) return false;
  *out = (s + 63) & ~63ULL;
  return true;
}

// The size includes the header, so a 20971520-byte chunk yields one free block of 20971392 bytes.
// The same record goes into both lists: the copy in blocks gets split and merged later, while the
// one in chunks stays as it is, so Deallocate can recognise a whole chunk by it.
bool AddChunk(MemPool::MemBlockList& blocks, MemPool::MemBlockList& chunks,
              unsigned long size) {
  if (size <= kChunkHeader) return false;
  unsigned char* raw = static_cast<unsigned char*>(MemPool::allocator(size));
  if (raw == nullptr) return false;
  MemPool::MemBlock rec{raw + kChunkHeader, (unsigned long long)size - kChunkHeader, true};
  chunks.push_back(rec);
  blocks.push_back(rec);
  return true;
}

// Hands out block B with rounded size a: splits off the remainder and moves
// the tier's cursor as the allocator does.
void TakeBlock(MemPool::MemBlockList& blocks, MemPool::BlockPos b, unsigned long long a,
               MemPool::BlockPos& cursor, int& counter) {
  // The old size is read before b->size is overwritten, and a must not exceed it. Taking 128 from
  // a free block of 1024 leaves a used block of 128 followed by a free one of 896. Inserting the
  // rest directly behind b keeps the list in address order within the chunk, which merging relies
  // on.
  unsigned long long s = b->size;
  b->free = false;
  b->size = a;
  if (a < s) {
    MemPool::MemBlock rest{b->start + a, s - a, true};
    MemPool::BlockPos r = blocks.insert(std::next(b), rest);
    // This may be end(), so users of the cursor must test for that before dereferencing it.
    cursor = std::next(r);
  } else {
    cursor = b;
  }
  AddCounter(counter, a);
}

void DropTier(MemPool::MemBlockList& blocks, MemPool::MemBlockList& chunks,
              MemPool::BlockPos& cursor) {
  blocks.clear();
  chunks.clear();
  // Clearing the list invalidates iterators to its elements, so the cursor is reset to end() here.
  cursor = blocks.end();
}

// The blocks, chunk records, cursor and byte counter of one tier.
struct Tier {
  MemPool::MemBlockList& blocks;
  MemPool::MemBlockList& chunks;
  MemPool::BlockPos& cursor;
  int& counter;
};

// The members are references to the static state, so changes made through even a const Tier reach
// the pool itself.
Tier TierOf(bool big) {
  if (big)
    return {MemPool::memBlkList_b, MemPool::allocList_b, MemPool::currentBlock_b, nMemPoolsum_b};
  return {MemPool::memBlkList, MemPool::allocList, MemPool::currentBlock, nMemPoolsum};
}

}  // namespace

MemPool::MemBlockList MemPool::memBlkList;
MemPool::MemBlockList MemPool::memBlkList_b;
MemPool::MemBlockList MemPool::allocList;
MemPool::MemBlockList MemPool::allocList_b;
// The cursors must be defined after their lists: statics in one source file are initialised in
// order of definition, and end() needs a constructed list.
MemPool::BlockPos MemPool::currentBlock = MemPool::memBlkList.end();
MemPool::BlockPos MemPool::currentBlock_b = MemPool::memBlkList_b.end();
int MemPool::refCount = 0;
void* (*MemPool::allocator)(unsigned long) = MemPool::DefaultMalloc;
void (*MemPool::deallocator)(void*) = MemPool::DefaultFree;
std::mutex MemPool::_lock;

int nMemPoolsum = 0;
int nMemPoolsum_b = 0;
bool bGlobalLog = false;

void* MemPool::DefaultMalloc(unsigned long size) { return std::malloc(size); }
void MemPool::DefaultFree(void* p) { std::free(p); }

unsigned long long MemPool::SmallTierLimit() { return kSmallTierLimit; }

bool MemPool::Extend(unsigned long size) { return AddChunk(memBlkList, allocList, size); }

bool MemPool::Extend_b(unsigned long size) { return AddChunk(memBlkList_b, allocList_b, size); }

MemPool::BlockPos MemPool::FindNextBlock(BlockPos, unsigned long size) {
  // Callers pass the rounded size, so the tier chosen here agrees with the one chosen in Allocate.
  // In the two-tier build 6291457 rounds to 6291520 and belongs to the big tier.
  MemBlockList& blocks = (size <= kSmallTierLimit) ? memBlkList : memBlkList_b;
  for (BlockPos it = blocks.begin(); it != blocks.end(); ++it) {
    if (it->free && it->size >= size) return it;
  }
  return blocks.end();
}

// Chunks go back through whichever deallocator is installed at that moment, including chunks
// obtained earlier, so the callbacks should change only while the pool holds no chunks.
void MemPool::SetAllocator(void* (*alloc)(unsigned long), void (*release)(void*)) {
  std::lock_guard<std::mutex> guard(_lock);
  if (alloc != nullptr && release != nullptr) {
    allocator = alloc;
    deallocator = release;
  } else {
    allocator = DefaultMalloc;
    deallocator = DefaultFree;
  }
}

bool MemPool::Create(unsigned long size) {
  std::lock_guard<std::mutex> guard(_lock);
  unsigned long long total = size;
#if defined(EXPOFUSE_BUILD)
  const bool split = false;
#else
  const bool split = total > kSplitThreshold;
#endif
  if (refCount <= 0) {
    refCount = 0;
    DropTier(memBlkList, allocList, currentBlock);
    if (split) DropTier(memBlkList_b, allocList_b, currentBlock_b);
  }
  // A total of 100 MiB gives 60 + 4 = 64 MiB to the big tier and 36 MiB to the small one. As a
  // split needs more than 60 MiB, the small share stays above 20 MiB and the subtraction cannot
  // wrap.
  if (split) {
    // 3/5 of the size plus 4 MiB to the big tier, the rest to the small one.
    unsigned long long big = total <= ULLONG_MAX / 3 ? (3 * total) / 5 : total / 5 * 3;
    big += 4194304ULL;
    Extend_b((unsigned long)big);
    Extend((unsigned long)(total - big));
  } else {
    // The result of adding a chunk is not passed on. If none was obtained, Allocate tries to add
    // one when it finds no block.
    Extend(size);
  }
  ++refCount;
  // Only the first reference places the cursors. Later calls append chunks, which leaves existing
  // list iterators valid.
  if (refCount == 1) {
    currentBlock = memBlkList.begin();
    currentBlock_b = memBlkList_b.begin();
  }
  return true;
}

bool MemPool::Release() {
  std::lock_guard<std::mutex> guard(_lock);
  // Without a matching Create the count drops below zero, takes the clean-up path as well and is
  // set back to 0. After clean-up, blocks still held by callers are no longer valid.
  --refCount;
  if (refCount > 0) return true;
  MemBlockList* tiers[2] = {&allocList, &allocList_b};
  for (MemBlockList* chunks : tiers) {
    for (MemBlock& rec : *chunks) {
      if (rec.start != nullptr) {
        // The record holds the address after the header, so the header is subtracted to give the
        // callback the pointer it originally returned.
        deallocator(rec.start - kChunkHeader);
        rec.start = nullptr;
        rec.size = 0;
      }
    }
  }
  DropTier(memBlkList, allocList, currentBlock);
  DropTier(memBlkList_b, allocList_b, currentBlock_b);
  refCount = 0;
  return true;
}

void* MemPool::Allocate(unsigned long size) {
  std::lock_guard<std::mutex> guard(_lock);
  unsigned long long a = 0;
  if (!RoundRequest(size, &a)) return nullptr;
  const bool small = a <= kSmallTierLimit;
  const Tier tier = TierOf(!small);
  MemBlockList& blocks = tier.blocks;
  BlockPos& cursor = tier.cursor;

  BlockPos b = FindNextBlock(cursor, (unsigned long)a);
  if (b == blocks.end()) {
    // No free block fits: add a chunk to this tier. Sizes are formed in 64
    // bits; a request whose chunk size cannot be formed is refused.
    bool ok;
    if (small) {
#if defined(EXPOFUSE_BUILD)
      if (a > (ULLONG_MAX - kChunkHeader) / 2) return nullptr;
      unsigned long long ext = 2 * a < kSmallExtend ? kSmallExtend : 2 * a;
      ok = Extend((unsigned long)ext);
#else
      // One fixed chunk is enough for any small request: its 20971392 usable bytes exceed the
      // 6291456-byte tier limit.
      ok = Extend((unsigned long)kSmallExtend);
#endif
    } else {
      if (a > (ULLONG_MAX - kChunkHeader) / 2) return nullptr;
      // A 10 MiB request adds the 40 MiB minimum and a 30 MiB request adds 60 MiB. Doubling also
      // leaves room for the header beside the block.
      unsigned long long ext = 2 * a < kBigExtendMin ? kBigExtendMin : 2 * a;
      ok = Extend_b((unsigned long)ext);
    }
    if (!ok) return nullptr;
    cursor = std::prev(blocks.end());
    b = FindNextBlock(cursor, (unsigned long)a);
    if (bGlobalLog) {
      __android_log_print(ANDROID_LOG_INFO, kTag,
                          small ? "Alllocate MemPool extend !!!!\n"
                                : "USED_BIG_SIZE Alllocate MemPool extend !!!!\n");
    }
    if (b == blocks.end()) return nullptr;
  }
  TakeBlock(blocks, b, a, cursor, tier.counter);
  return b->start;
}

void MemPool::Deallocate(void* p) {
  std::lock_guard<std::mutex> guard(_lock);
  if (p == nullptr) return;
  unsigned char* start = static_cast<unsigned char*>(p);

  BlockPos b;
  bool found = false, big = false;

  // Big tier: from the front.
  for (BlockPos it = memBlkList_b.begin(); it != memBlkList_b.end(); ++it) {
    // A pointer into the middle of a block, or to a block that is already free, matches nothing
    // and is ignored.
    if (it->start == start && !it->free) {
      b = it;
      found = big = true;
      break;
    }
  }
  // Small tier: from the cursor, wrapping round once.
  if (!found && !memBlkList.empty()) {
    BlockPos first = currentBlock == memBlkList.end() ? memBlkList.begin() : currentBlock;
    BlockPos it = first;
    // The test comes after the body because the walk starts at the very position where it must
    // stop.
    do {
      if (it->start == start && !it->free) {
        b = it;
        found = true;
        break;
      }
      ++it;
      if (it == memBlkList.end()) it = memBlkList.begin();
    } while (it != first);
  }
  if (!found) return;
  const Tier tier = TierOf(big);
  MemBlockList* blocks = &tier.blocks;
  MemBlockList* chunks = &tier.chunks;
  BlockPos* cursor = &tier.cursor;

  // The cursor moves to b before any merge, so it cannot be left pointing at the neighbour that is
  // erased next.
  b->free = true;
  *cursor = b;
  // Must come before merging, which would add bytes to b->size that were not handed out.
  SubCounter(tier.counter, b->size);

  // Join with a free following neighbour whose range touches.
  BlockPos n = std::next(b);
  if (n != blocks->end() && n->free && n->start == b->start + b->size) {
    b->size += n->size;
    blocks->erase(n);
  }
  // Join with a free preceding neighbour whose range touches.
  if (b != blocks->begin()) {
    BlockPos prev = std::prev(b);
    if (prev->free && prev->start + prev->size == b->start) {
      prev->size += b->size;
      blocks->erase(b);
      *cursor = prev;
    }
  }
  // Hand back every chunk that is now one free block at the cursor.
  for (BlockPos r = chunks->begin(); r != chunks->end();) {
    // Fetched first because erasing r below invalidates it.
    BlockPos nextRec = std::next(r);
    BlockPos& c = *cursor;
    // Equal start and size mean that nothing in the chunk is in use. Chunks added by Create are
    // returned in this way too. The cursor then moves on, so a later record can match the block it
    // reaches.
    if (!blocks->empty() && c != blocks->end() && c->free && c->start == r->start &&
        c->size == r->size) {
      BlockPos after = std::next(c);
      blocks->erase(c);
      c = (after == blocks->end()) ? blocks->begin() : after;
      deallocator(r->start - kChunkHeader);
      chunks->erase(r);
    }
    r = nextRec;
  }
}

// Marks the first fitting block as used without returning its address. It never adds a chunk, and
// does nothing when the size belongs to the other tier.
void MemPool::PreAllocate(unsigned long size, unsigned int big) {
  unsigned long long s = size;
  if (big != 0) {
    if (s <= kSmallTierLimit) return;
  } else {
    if (s > kSmallTierLimit) return;
  }
  const Tier tier = TierOf(big != 0);
  for (BlockPos it = tier.blocks.begin(); it != tier.blocks.end(); ++it) {
    if (it->free && it->size >= s) {
      TakeBlock(tier.blocks, it, s, tier.cursor, tier.counter);
      return;
    }
  }
}

void MemPool::PrintMemPool() {
  std::printf("  No.   start  size  status\n");
  std::printf("---------------------------\n");
  if (bGlobalLog && !memBlkList.empty()) {
    int i = 0;
    for (const MemBlock& b : memBlkList) {
      __android_log_print(ANDROID_LOG_INFO, kTag, "%4d  %8lx  %8x %d\n", i++,
                          (unsigned long)(uintptr_t)b.start, (unsigned)b.size, b.free ? 1 : 0);
    }
    // The logged figure is the distance between the first and last block starts, without the last
    // block's own size.
    const unsigned char* first = memBlkList.front().start;
    const unsigned char* last = memBlkList.back().start;
    __android_log_print(ANDROID_LOG_INFO, kTag,
                        " ******WARNING******realsize  = %ld  %8lx %8lx \n", (long)(last - first),
                        (unsigned long)(uintptr_t)last, (unsigned long)(uintptr_t)first);
  }
  std::printf("\n");
}

void MemPool::SumMemPool() {
  std::printf("  No.   start  size  status\n");
  std::printf("---------------------------\n");
  uint32_t sum = 0;
  for (const MemBlock& b : memBlkList) {
    // Below 4096 the unsigned b.size - 4095 would be 0 or wrap to a huge bound. For 10000 bytes
    // the loop reads offsets 0 and 4096 and leaves out the partial tail.
    if (b.size < 4096) continue;
    for (unsigned long long off = 0; off < b.size - 4095; off += 4096) sum += b.start[off];
  }
  std::printf("sum = %d\n", (int)sum);
}

// ---- Memory -------------------------------------------------------------

bool Memory::m_bEnable = true;
int Memory::m_nCurrentSize = 0;
int Memory::m_nMaxSize = 0;

void Memory::start() {
  m_bEnable = true;
  m_nCurrentSize = 0;
  m_nMaxSize = 0;
}

// Also clears both figures, so they must be read before stopping.
void Memory::stop() {
  m_bEnable = false;
  m_nCurrentSize = 0;
  m_nMaxSize = 0;
}

void Memory::increase(int n) {
  if (!m_bEnable) return;
  m_nCurrentSize = (int)(uint32_t)((uint32_t)m_nCurrentSize + (uint32_t)n);
  // The peak is raised only here; decrease leaves it alone.
  if (m_nCurrentSize > m_nMaxSize) m_nMaxSize = m_nCurrentSize;
}

void Memory::decrease(int n) {
  if (!m_bEnable) return;
  m_nCurrentSize = (int)(uint32_t)((uint32_t)m_nCurrentSize - (uint32_t)n);
}

int Memory::getCurrentSize() { return m_nCurrentSize; }
int Memory::getMaxSize() { return m_nMaxSize; }

// ---- MemGlobal ----------------------------------------------------------

MemGlobal g_memGlobal;

MemGlobal::MemGlobal()
    : m_nReserved0(0), m_nReserved1(0), m_nReserved2(0), m_nReserved3(0), m_pRaw(nullptr),
      m_pAligned(nullptr) {}

MemGlobal::~MemGlobal() {
  if (m_pRaw != nullptr) std::free(m_pRaw);
}

bool MemGlobal::Init(int, int, int length) {
  m_nReserved0 = m_nReserved1 = m_nReserved2 = m_nReserved3 = 0;
  // A second Init replaces the block instead of losing the first one.
  if (m_pRaw != nullptr) {
    std::free(m_pRaw);
    m_pRaw = nullptr;
    m_pAligned = nullptr;
  }
  // A negative length asks for no block at all, even where length + 1024
  // would still be positive.
  if (length < 0) return false;
  // Widened to 64 bits so that a length near INT_MAX does not overflow. Alignment skips between 1
  // and 128 bytes: 0x1010 becomes 0x1090 and then 0x1080, and an already aligned address moves on
  // by 128. At least length + 896 bytes remain, and m_pRaw is kept because free needs the original
  // pointer.
  const long long bytes = (long long)length + 1024;
  m_pRaw = static_cast<unsigned char*>(std::malloc((size_t)bytes));
  if (m_pRaw == nullptr) return false;
  m_pAligned = reinterpret_cast<unsigned char*>(((uintptr_t)m_pRaw + 128) & ~(uintptr_t)127);
  return true;
}

extern "C" void global_sync_point() {}
