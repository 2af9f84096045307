/*
 * Drives the static memory pool through chunk callbacks that record what it requests and hands
 * back, then compares that record with the pool's block lists, cursors, reference count and byte
 * counters. The pool and its counters are global, so the fixture empties the pool before and after
 * each of its tests and measures the counters as differences from a baseline. A test usually
 * allocates, looks at lists and log, and frees again; a chunk goes back as soon as it is wholly
 * free. Expected values depend on whether the build has one tier or two. The last two tests cover
 * the separate memory counters and the aligned scratch block and do without the fixture.
 */
#include "imaging/memory/mem_pool.h"

#include <gtest/gtest.h>

#include <climits>
#include <sys/mman.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <map>
#include <thread>
#include <vector>

#include "platform/android/host.h"
#include "platform/android/log.h"

namespace {

// Chunk callbacks that record every call. Chunks are reserved address space
// (the pool never touches chunk memory itself), so even 2 GiB chunks cost
// nothing.
struct ChunkLog {
  // Refused sizes are listed as well, because the callback records before it decides.
  std::vector<unsigned long> requested;
  std::vector<void*> handedBack;
  // Maps each chunk to its length: munmap needs the length, while the free callback receives only
  // the address.
  std::map<void*, unsigned long> live;
  // The default is the largest unsigned long, so no request is refused until a test lowers it.
  unsigned long refuseAbove = ~0UL;
};
// The callbacks are plain functions without a context argument, so they reach the current test's
// log through this pointer. They don't check it for null, so it must be set for as long as they
// are installed.
ChunkLog* g_log = nullptr;

void* CountingAlloc(unsigned long n) {
  g_log->requested.push_back(n);
  if (n > g_log->refuseAbove) return nullptr;
  // MAP_NORESERVE claims address space only. Anonymous pages read as zero until written, which the
  // SumMemPool test relies on.
  void* p = mmap(nullptr, n, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE,
                 -1, 0);
  // mmap reports failure as MAP_FAILED, not null, so it is translated into the null that also
  // stands for a refusal.
  if (p == MAP_FAILED) return nullptr;
  g_log->live[p] = n;
  return p;
}

void CountingFree(void* p) {
  g_log->handedBack.push_back(p);
  auto it = g_log->live.find(p);
  // A failed ASSERT returns from this function, so the end iterator is never dereferenced below.
  ASSERT_NE(it, g_log->live.end()) << "pool handed back an address it never got";
  munmap(p, it->second);
  g_log->live.erase(it);
}

#if defined(EXPOFUSE_BUILD)
constexpr bool kTwoTiers = false;
#else
constexpr bool kTwoTiers = true;
#endif

class MemPoolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Must come before the callbacks are replaced: chunks still held have to go back through the
    // function that matches their allocator.
    ResetPool();
    g_log = &log_;
    MemPool::SetAllocator(CountingAlloc, CountingFree);
    // Baselines for SmallDelta and BigDelta, taken once the pool is empty.
    small0_ = nMemPoolsum;
    big0_ = nMemPoolsum_b;
  }
  void TearDown() override {
    // Runs while g_log and the counting callbacks are still in place, because handing back the
    // chunks calls CountingFree, which writes to the log.
    ResetPool();
    EXPECT_TRUE(log_.live.empty()) << "chunks not handed back";
    MemPool::SetAllocator(nullptr, nullptr);
    g_log = nullptr;
    // Switched off here too, so a log test that stops at a failed ASSERT does not leave logging on
    // for later tests.
    bGlobalLog = false;
  }
  static void ResetPool() {
    while (MemPool::refCount > 0) MemPool::Release();
    // Chunks obtained by extension, without Create, raise no count, so the loop above may not run
    // at all. A Release at count 0 still hands them back.
    MemPool::Release();
  }
  int SmallDelta() const { return nMemPoolsum - small0_; }
  int BigDelta() const { return nMemPoolsum_b - big0_; }
  // Matches only the first byte of a block; an address inside a block, or one of the other tier,
  // gives null.
  static MemPool::MemBlock* BlockAt(MemPool::MemBlockList& l, void* p) {
    for (auto& b : l)
      if (b.start == p) return &b;
    return nullptr;
  }

  ChunkLog log_;
  int small0_ = 0;
  int big0_ = 0;
};

// Rounding and the tier boundary, seen through the two counters.
TEST_F(MemPoolTest, RoundsToSixtyFourAndChoosesTier) {
  struct Case {
    unsigned long request;
    unsigned long rounded;
    bool big;  // in the two-tier (night) build
  };
  // Sizes round up to a multiple of 64, so 65 becomes 128 and 6291457 becomes 6291456 + 64 =
  // 6291520. In the two-tier build 6291456 is the largest of these requests that stays in the
  // small tier.
  const Case cases[] = {
      {1, 64, false},
      {64, 64, false},
      {65, 128, false},
      {6291456, 6291456, false},
      {6291457, 6291520, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.request);
    // Taken anew for each case, so a leak in one case does not shift the numbers of the next.
    const int s0 = nMemPoolsum, b0 = nMemPoolsum_b;
    void* p = MemPool::Allocate(c.request);
    ASSERT_NE(p, nullptr);
    const bool big = kTwoTiers && c.big;
    EXPECT_EQ(nMemPoolsum - s0, big ? 0 : (int)c.rounded);
    EXPECT_EQ(nMemPoolsum_b - b0, big ? (int)c.rounded : 0);
    MemPool::MemBlock* blk = BlockAt(big ? MemPool::memBlkList_b : MemPool::memBlkList, p);
    ASSERT_NE(blk, nullptr);
    EXPECT_EQ(blk->size, c.rounded);
    EXPECT_FALSE(blk->free);
    MemPool::Deallocate(p);
    EXPECT_EQ(nMemPoolsum, s0);
    EXPECT_EQ(nMemPoolsum_b, b0);
  }
}

TEST_F(MemPoolTest, ZeroByteRequestsGetDistinctBlocks) {
  void* a = MemPool::Allocate(0);
  void* b = MemPool::Allocate(0);
  void* c = MemPool::Allocate(1);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_NE(a, b);
  EXPECT_NE(b, c);
  // A request for 0 bytes takes a full 64-byte block like a request for 1, so the neighbours lie
  // 64 bytes apart.
  EXPECT_EQ(static_cast<unsigned char*>(b) - static_cast<unsigned char*>(a), 64);
  EXPECT_EQ(SmallDelta(), 3 * 64);
  MemPool::Deallocate(b);
  EXPECT_EQ(SmallDelta(), 2 * 64);
}

// Chunk sizes that extension asks for on an empty pool.
TEST_F(MemPoolTest, ExtensionChunkSizes) {
  struct Case {
    unsigned long request;
    unsigned long chunk;
  };
#if defined(EXPOFUSE_BUILD)
  const Case cases[] = {{1, 20971520}, {10000000, 20971520}, {30000000, 60000000}};
#else
  // The chunk is twice the request, but no less than a minimum per tier: 30000000 gives 60000000,
  // while 10000000 goes to the big tier and gets its minimum of 41943040 instead of 20000000.
  const Case cases[] = {{1, 20971520}, {6291456, 20971520}, {10000000, 41943040},
                        {30000000, 60000000}};
#endif
  for (const Case& c : cases) {
    SCOPED_TRACE(c.request);
    // Drops the chunk of the previous case; otherwise its free space could serve this request and
    // no extension would take place.
    ResetPool();
    log_.requested.clear();
    void* p = MemPool::Allocate(c.request);
    ASSERT_NE(p, nullptr);
    ASSERT_EQ(log_.requested.size(), 1u);
    EXPECT_EQ(log_.requested[0], c.chunk);
    // The block starts 128 bytes into the chunk.
    ASSERT_EQ(log_.live.size(), 1u);
    EXPECT_EQ(static_cast<unsigned char*>(p) - static_cast<unsigned char*>(log_.live.begin()->first),
              128);
  }
}

// Requests of 1 GiB and more: the chunk size is formed in 64 bits and the
// block is never short; requests whose chunk size cannot be formed fail.
TEST_F(MemPoolTest, HugeRequestsAreNeverShort) {
  const unsigned long gib = 1UL << 30;
  void* p = MemPool::Allocate(gib + 1);
  ASSERT_NE(p, nullptr);
  ASSERT_EQ(log_.requested.size(), 1u);
  // The request rounds to 1 GiB + 64 and doubles to 2147483776, which is beyond the range of a
  // 32-bit int.
  EXPECT_EQ(log_.requested[0], 2 * (gib + 64));
  MemPool::MemBlockList& l = kTwoTiers ? MemPool::memBlkList_b : MemPool::memBlkList;
  MemPool::MemBlock* blk = BlockAt(l, p);
  ASSERT_NE(blk, nullptr);
  EXPECT_EQ(blk->size, gib + 64);
  unsigned char* chunk = static_cast<unsigned char*>(log_.live.begin()->first);
  EXPECT_LE(blk->start + blk->size, chunk + log_.requested[0]);
  MemPool::Deallocate(p);

  log_.requested.clear();
  // Rounding ~0UL up to a multiple of 64 would wrap around, and so would doubling 2^63 in the next
  // request. Both must fail before the callback is asked for anything.
  EXPECT_EQ(MemPool::Allocate(~0UL), nullptr);
  EXPECT_EQ(MemPool::Allocate(~0UL / 2 + 1), nullptr);
  EXPECT_TRUE(log_.requested.empty());
  // A refused chunk leaves the pool unchanged.
  log_.refuseAbove = 1UL << 20;
  const size_t blocks = MemPool::memBlkList.size() + MemPool::memBlkList_b.size();
  EXPECT_EQ(MemPool::Allocate(7000000), nullptr);
  EXPECT_EQ(MemPool::memBlkList.size() + MemPool::memBlkList_b.size(), blocks);
  EXPECT_EQ(SmallDelta(), 0);
  EXPECT_EQ(BigDelta(), 0);
}

TEST_F(MemPoolTest, CreateSplitsBetweenTiers) {
  struct Case {
    unsigned long size;
    unsigned long big;  // 0: one small-tier chunk of the whole size
  };
#if defined(EXPOFUSE_BUILD)
  const Case cases[] = {{629145600, 0}, {314572800, 0}, {62914561, 0}};
#else
  // 62914560 is still one small-tier chunk. One byte more splits: 41943040 for the big tier and
  // the remaining 20971521 for the small one.
  const Case cases[] = {{629145600, 381681664},
                        {314572800, 192937984},
                        {62914560, 0},
                        {62914561, 41943040}};
#endif
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    ResetPool();
    log_.requested.clear();
    EXPECT_TRUE(MemPool::Create(c.size));
    EXPECT_EQ(MemPool::refCount, 1);
    if (c.big == 0) {
      ASSERT_EQ(log_.requested.size(), 1u);
      EXPECT_EQ(log_.requested[0], c.size);
      EXPECT_EQ(MemPool::allocList.size(), 1u);
      EXPECT_TRUE(MemPool::allocList_b.empty());
      // The recorded size is the usable part, which is 128 bytes less than the chunk.
      EXPECT_EQ(MemPool::allocList.front().size, c.size - 128);
    } else {
      ASSERT_EQ(log_.requested.size(), 2u);
      // The big tier's chunk is requested first, the rest for the small tier second.
      EXPECT_EQ(log_.requested[0], c.big);
      EXPECT_EQ(log_.requested[1], c.size - c.big);
      ASSERT_EQ(MemPool::allocList_b.size(), 1u);
      EXPECT_EQ(MemPool::allocList_b.front().size, c.big - 128);
      EXPECT_EQ(MemPool::allocList.front().size, c.size - c.big - 128);
    }
    // The cursors start on the first block of each tier.
    EXPECT_TRUE(MemPool::currentBlock == MemPool::memBlkList.begin());
    EXPECT_TRUE(MemPool::currentBlock_b == MemPool::memBlkList_b.begin());
  }
}

TEST_F(MemPoolTest, NestedCreateAndRelease) {
  MemPool::Create(1 << 20);
  MemPool::Create(1 << 20);
  EXPECT_EQ(MemPool::allocList.size(), 2u);
  // Only the last Release, which brings the count to 0, hands back chunks; this one merely lowers
  // it from 2 to 1.
  EXPECT_TRUE(MemPool::Release());
  EXPECT_EQ(MemPool::refCount, 1);
  EXPECT_TRUE(log_.handedBack.empty());
  EXPECT_TRUE(MemPool::Release());
  EXPECT_EQ(MemPool::refCount, 0);
  EXPECT_EQ(log_.handedBack.size(), 2u);
  EXPECT_TRUE(log_.live.empty());
  EXPECT_TRUE(MemPool::memBlkList.empty());
  // Release without a matching Create leaves the count at 0.
  EXPECT_TRUE(MemPool::Release());
  EXPECT_EQ(MemPool::refCount, 0);
}

TEST_F(MemPoolTest, ExactFitLeavesNoRemainderAndKeepsCursor) {
  MemPool::Create(1 << 20);
  // 1048576 - 128 = 1048448 is a multiple of 64, so rounding leaves it alone and the request fills
  // the chunk exactly.
  const unsigned long usable = (1 << 20) - 128;
  void* p = MemPool::Allocate(usable);
  ASSERT_NE(p, nullptr);
  ASSERT_EQ(MemPool::memBlkList.size(), 1u);
  EXPECT_TRUE(MemPool::currentBlock == MemPool::memBlkList.begin());
  EXPECT_EQ(MemPool::memBlkList.front().size, usable);
  EXPECT_FALSE(MemPool::memBlkList.front().free);
  // A split moves the cursor past the remainder.
  MemPool::Deallocate(p);
  ResetPool();
  MemPool::Create(1 << 20);
  // The chunk is split into a used block and a free remainder. The remainder is the last block, so
  // the cursor past it is end().
  MemPool::Allocate(64);
  EXPECT_TRUE(MemPool::currentBlock == MemPool::memBlkList.end());
}

TEST_F(MemPoolTest, FreeingMergesNeighbours) {
  MemPool::Create(1 << 20);
  // The three requests round to 1024, 2048 and 3008 bytes and lie next to each other.
  unsigned char* a = static_cast<unsigned char*>(MemPool::Allocate(1000));
  unsigned char* b = static_cast<unsigned char*>(MemPool::Allocate(2000));
  unsigned char* c = static_cast<unsigned char*>(MemPool::Allocate(3000));
  void* keep = MemPool::Allocate(64);  // keeps the chunk in use
  EXPECT_EQ(b, a + 1024);
  EXPECT_EQ(c, b + 2048);
  MemPool::Deallocate(a);
  MemPool::Deallocate(c);
  // Neither a nor c has a free neighbour yet, so nothing merges: a, b, c, keep and the remainder
  // are still five blocks.
  EXPECT_EQ(MemPool::memBlkList.size(), 5u);
  MemPool::Deallocate(b);
  // a, b, c and nothing else form one free block; keep and the remainder stay.
  ASSERT_EQ(MemPool::memBlkList.size(), 3u);
  const MemPool::MemBlock& merged = MemPool::memBlkList.front();
  EXPECT_EQ(merged.start, a);
  EXPECT_EQ(merged.size, 1024u + 2048u + 3008u);
  EXPECT_TRUE(merged.free);
  // Merging has to move the cursor back to the merged block, or the next search would start behind
  // the space just freed.
  EXPECT_TRUE(MemPool::currentBlock == MemPool::memBlkList.begin());
  // First fit reuses the merged block.
  EXPECT_EQ(MemPool::Allocate(5000), a);
  // 5000 rounds to 5056, and keep accounts for the other 64.
  EXPECT_EQ(SmallDelta(), 5056 + 64);
  (void)keep;
}

TEST_F(MemPoolTest, WhollyFreeChunkIsHandedBack) {
  // A chunk from extension.
  void* p = MemPool::Allocate(100);
  ASSERT_EQ(log_.live.size(), 1u);
  void* chunk = log_.live.begin()->first;
  MemPool::Deallocate(p);
  // Freeing the last used block hands the chunk back at once, without any Release.
  ASSERT_EQ(log_.handedBack.size(), 1u);
  EXPECT_EQ(log_.handedBack[0], chunk);
  EXPECT_TRUE(MemPool::allocList.empty());
  EXPECT_TRUE(MemPool::memBlkList.empty());
  EXPECT_TRUE(MemPool::currentBlock == MemPool::memBlkList.end());
  // The next request extends the tier again.
  p = MemPool::Allocate(100);
  EXPECT_EQ(log_.requested.size(), 2u);
  MemPool::Deallocate(p);

  // A chunk from Create goes back the same way; a chunk still in use stays.
  MemPool::Create(1 << 20);
  void* created = log_.live.begin()->first;
  void* q = MemPool::Allocate(64);
  void* r = MemPool::Allocate(64);
  // r still occupies the chunk, so this call must not hand it back; the count stays at the two
  // earlier chunks.
  MemPool::Deallocate(q);
  EXPECT_EQ(log_.handedBack.size(), 2u);
  MemPool::Deallocate(r);
  ASSERT_EQ(log_.handedBack.size(), 3u);
  EXPECT_EQ(log_.handedBack[2], created);
  EXPECT_EQ(SmallDelta(), 0);
}

// A chunk handed back takes with it the wholly free chunks that follow it.
TEST_F(MemPoolTest, HandBackCascadesThroughFollowingFreeChunks) {
  MemPool::Create(1 << 20);
  MemPool::Create(1 << 20);
  MemPool::Create(1 << 20);
  ASSERT_EQ(log_.requested.size(), 3u);
  void* p = MemPool::Allocate(64);  // from the first chunk
  MemPool::Deallocate(p);
  EXPECT_EQ(log_.handedBack.size(), 3u);
  EXPECT_TRUE(MemPool::allocList.empty());
  EXPECT_TRUE(MemPool::memBlkList.empty());
  // Handing back chunks does not touch the reference count, so the three Create calls still need
  // their Release calls, which TearDown makes.
  EXPECT_EQ(MemPool::refCount, 3);
}

TEST_F(MemPoolTest, HandBackOnlyTouchesTheFreedTier) {
  if (!kTwoTiers) GTEST_SKIP() << "one tier only";
  void* s = MemPool::Allocate(64);
  // 8 MiB is above the tier boundary of 6291456 bytes, so this block comes from a big-tier chunk
  // of its own.
  void* b = MemPool::Allocate(8 << 20);
  ASSERT_EQ(log_.live.size(), 2u);
  MemPool::Deallocate(b);
  EXPECT_EQ(log_.handedBack.size(), 1u);
  EXPECT_TRUE(MemPool::allocList_b.empty());
  EXPECT_EQ(MemPool::allocList.size(), 1u);
  MemPool::Deallocate(s);
  EXPECT_EQ(log_.handedBack.size(), 2u);
}

TEST_F(MemPoolTest, DoubleAndUnknownFreesChangeNothing) {
  MemPool::Create(1 << 20);
  unsigned char* a = static_cast<unsigned char*>(MemPool::Allocate(64));
  void* b = MemPool::Allocate(64);
  MemPool::Deallocate(a);
  const size_t blocks = MemPool::memBlkList.size();
  const int sum = nMemPoolsum;
  MemPool::Deallocate(a);
  // Points 8 bytes into b. Only a block's start address identifies it, so b has to stay allocated.
  MemPool::Deallocate(a + 64 + 8);
  MemPool::Deallocate(nullptr);
  int local = 0;
  MemPool::Deallocate(&local);
  EXPECT_EQ(MemPool::memBlkList.size(), blocks);
  EXPECT_EQ(nMemPoolsum, sum);
  EXPECT_TRUE(log_.handedBack.empty());
  // b can still be freed normally, which shows that the calls above did not release it.
  MemPool::Deallocate(b);
  EXPECT_EQ(SmallDelta(), 0);
}

TEST_F(MemPoolTest, SetAllocatorNeedsBothCallbacks) {
  // With one callback missing, both defaults are installed. Keeping the one that was given would
  // pair an allocator with a deallocator that doesn't belong to it.
  MemPool::SetAllocator(CountingAlloc, nullptr);
  EXPECT_EQ(MemPool::allocator, &MemPool::DefaultMalloc);
  EXPECT_EQ(MemPool::deallocator, &MemPool::DefaultFree);
  void* p = MemPool::Allocate(64);
  EXPECT_TRUE(log_.requested.empty());
  MemPool::Deallocate(p);
}

TEST_F(MemPoolTest, PreAllocateTakesFirstFitUnrounded) {
  MemPool::Create(1 << 20);
  // The second argument picks the tier, 0 for the small one. No pointer is returned, so the effect
  // shows only in the list and the counter.
  MemPool::PreAllocate(4096, 0);
  EXPECT_EQ(SmallDelta(), 4096);
  EXPECT_EQ(MemPool::memBlkList.front().size, 4096u);
  EXPECT_FALSE(MemPool::memBlkList.front().free);
  // Outside the tier's range, or with nothing that fits: no change.
  MemPool::PreAllocate(100, 1);
  // 2 MiB does not fit into the 1 MiB chunk, and PreAllocate does not extend the pool: the list of
  // requests stays at the one from Create.
  MemPool::PreAllocate(2 << 20, 0);
  EXPECT_EQ(SmallDelta(), 4096);
  EXPECT_EQ(BigDelta(), 0);
  EXPECT_TRUE(log_.requested.size() == 1u);
}

TEST_F(MemPoolTest, LogLinesOnlyWhileSwitchedOn) {
  android_host::StartCapture();
  void* p = MemPool::Allocate(64);
  EXPECT_TRUE(android_host::TakeCapture().empty());
  // Hands the chunk back, so the next Allocate has to extend the pool again and thereby writes a
  // log line.
  MemPool::Deallocate(p);

  bGlobalLog = true;
  p = MemPool::Allocate(64);
  // In a one-tier build q stays null, which Deallocate ignores at the end.
  void* q = kTwoTiers ? MemPool::Allocate(8 << 20) : nullptr;
  std::vector<android_host::LogLine> lines = android_host::TakeCapture();
  ASSERT_EQ(lines.size(), kTwoTiers ? 2u : 1u);
  EXPECT_EQ(lines[0].priority, ANDROID_LOG_INFO);
  EXPECT_EQ(lines[0].tag, "Tessaline");
  EXPECT_EQ(lines[0].text, "Alllocate MemPool extend !!!!\n");
  if (kTwoTiers) {
    EXPECT_EQ(lines[1].text, "USED_BIG_SIZE Alllocate MemPool extend !!!!\n");
  }

  testing::internal::CaptureStdout();
  MemPool::PrintMemPool();
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "  No.   start  size  status\n---------------------------\n\n");
  lines = android_host::TakeCapture();
  // The header goes to standard output, but the rows go to the log: one for each small-tier block
  // and one summary line.
  ASSERT_EQ(lines.size(), MemPool::memBlkList.size() + 1);
  char expect[64];
  // The last column is the block's free flag, 0 here because p is in use.
  snprintf(expect, sizeof expect, "%4d  %8lx  %8x %d\n", 0, (unsigned long)(uintptr_t)p, 64u, 0);
  EXPECT_EQ(lines[0].text, expect);
  // rfind with position 0 tests whether the line starts with this text; what follows is not
  // checked.
  EXPECT_EQ(lines.back().text.rfind(" ******WARNING******realsize  = 64 ", 0), 0u);
  android_host::StopCapture();
  MemPool::Deallocate(p);
  MemPool::Deallocate(q);
}

TEST_F(MemPoolTest, SumMemPoolReadsOneBytePerPage) {
  MemPool::Create(1 << 20);
  unsigned char* p = static_cast<unsigned char*>(MemPool::Allocate(8192));
  // Clears the whole block, so that only the two bytes set below add to the sum, 3 + 4 = 7.
  std::fill(p, p + 8192, 0);
  p[0] = 3;
  p[4096] = 4;
  // The free remainder of the fresh chunk reads as zero.
  testing::internal::CaptureStdout();
  MemPool::SumMemPool();
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "  No.   start  size  status\n---------------------------\nsum = 7\n");
  MemPool::Deallocate(p);
}

// Allocation and deallocation from many threads at once.
TEST_F(MemPoolTest, ConcurrentUseKeepsCountersExact) {
  // The counting callbacks change a vector and a map without a lock, so the threads use the
  // default allocator instead.
  MemPool::SetAllocator(nullptr, nullptr);
  const int s0 = nMemPoolsum, b0 = nMemPoolsum_b;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([t] {
      std::vector<unsigned char*> live;
      for (int i = 0; i < 400; ++i) {
        unsigned long n = 64 + (unsigned long)((i * 7919 + t * 131) % 20000);
        // 7 MiB lies above the tier boundary, so every fiftieth request uses the big tier where
        // there is one. The other sizes run from 64 to 20063 bytes.
        if (i % 50 == 0) n = 7 << 20;
        unsigned char* p = static_cast<unsigned char*>(MemPool::Allocate(n));
        // A failed ASSERT ends only this thread's function, not the test.
        ASSERT_NE(p, nullptr);
        p[0] = (unsigned char)t;
        p[n - 1] = (unsigned char)i;
        live.push_back(p);
        // Each thread keeps at most eight blocks from one round to the next, so frees and
        // allocations of different threads interleave.
        if (live.size() > 8) {
          MemPool::Deallocate(live.front());
          live.erase(live.begin());
        }
      }
      for (unsigned char* p : live) MemPool::Deallocate(p);
    });
  }
  // The counters and lists are read below without a lock, so every thread has to be finished
  // first.
  for (auto& th : threads) th.join();
  EXPECT_EQ(nMemPoolsum, s0);
  EXPECT_EQ(nMemPoolsum_b, b0);
  EXPECT_TRUE(MemPool::memBlkList.empty());
  EXPECT_TRUE(MemPool::memBlkList_b.empty());
}

TEST(MemoryCounters, IncreaseDecreaseAndSwitch) {
  Memory::start();
  Memory::increase(100);
  Memory::increase(50);
  Memory::decrease(120);
  EXPECT_EQ(Memory::getCurrentSize(), 30);
  // The peak is 100 + 50, reached before the decrease, and later decreases do not lower it.
  EXPECT_EQ(Memory::getMaxSize(), 150);
  Memory::stop();
  Memory::increase(10);
  EXPECT_EQ(Memory::getCurrentSize(), 0);
  EXPECT_EQ(Memory::getMaxSize(), 0);
  // The switch is global state, so counting is turned on again for whatever runs next.
  Memory::start();
}

TEST(MemGlobalTest, AlignedScratchBlock) {
  MemGlobal g;
  EXPECT_EQ(g.m_pRaw, nullptr);
  ASSERT_TRUE(g.Init(0, 0, 1000));
  EXPECT_EQ((uintptr_t)g.m_pAligned % 128, 0u);
  // The aligned pointer lies strictly above the raw one, by 1 to 128 bytes: a raw address with
  // remainder 16 moves up by 112, and one already aligned by the full 128.
  EXPECT_GT(g.m_pAligned, g.m_pRaw);
  EXPECT_LE(g.m_pAligned, g.m_pRaw + 128);
  ASSERT_TRUE(g.Init(0, 0, 10));  // replaces the block
  // Every negative length is refused and leaves no block, also those that
  // the 1024 bytes of slack would still make a positive request.
  for (int length : {-1, -2, -1023, -1024, -2000, INT_MIN}) {
    // Gives each case a valid block, so the null pointers below show that the refused call dropped
    // it.
    ASSERT_TRUE(g.Init(0, 0, 10));
    EXPECT_FALSE(g.Init(0, 0, length)) << length;
    EXPECT_EQ(g.m_pRaw, nullptr);
    EXPECT_EQ(g.m_pAligned, nullptr);
  }
  // A length of zero is accepted, unlike the negative ones.
  ASSERT_TRUE(g.Init(0, 0, 0));
  global_sync_point();
}

}  // namespace
