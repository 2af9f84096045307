// Loads libnightfuse and libexpofuse into one process and checks that each
// binds to its own pool. Exported data is reached through dlsym only.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

// Binds one loaded library's pool functions and counters by symbol name, so that two instances can
// be exercised against each other in one process. The constructor loads with local visibility,
// which keeps one library's symbols from satisfying the other's references, and then resolves each
// name through Sym. A missing name is reported but does not stop the rest, so tests check
// Complete, or the pointers themselves, before using them. The first test then follows the
// counters through allocation and release; the second compares the cipher, its key text and the
// logo.
struct Engine {
  void* handle = nullptr;
  int* poolSum = nullptr;
  int* poolSumBig = nullptr;
  bool* globalLog = nullptr;
  void (*syncPoint)() = nullptr;
  bool (*create)(unsigned long) = nullptr;
  bool (*release)() = nullptr;
  void* (*allocate)(unsigned long) = nullptr;
  void (*deallocate)(void*) = nullptr;

  explicit Engine(const char* path) {
    handle = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
      ADD_FAILURE() << dlerror();
      return;
    }
    poolSum = static_cast<int*>(Sym("nMemPoolsum"));
    poolSumBig = static_cast<int*>(Sym("nMemPoolsum_b"));
    globalLog = static_cast<bool*>(Sym("bGlobalLog"));
    syncPoint = reinterpret_cast<void (*)()>(Sym("global_sync_point"));
    // The mangled name encodes the parameter types (the final m is unsigned long), so a changed
    // signature makes the lookup fail instead of being called wrongly. The functions are called
    // without an object.
    create = reinterpret_cast<bool (*)(unsigned long)>(Sym("_ZN7MemPool6CreateEm"));
    release = reinterpret_cast<bool (*)()>(Sym("_ZN7MemPool7ReleaseEv"));
    allocate = reinterpret_cast<void* (*)(unsigned long)>(Sym("_ZN7MemPool8AllocateEm"));
    deallocate = reinterpret_cast<void (*)(void*)>(Sym("_ZN7MemPool10DeallocateEPv"));
  }
  // The libraries stay loaded until the process ends, as in a camera HAL.
  void* Sym(const char* name) {
    void* p = dlsym(handle, name);
    EXPECT_NE(p, nullptr) << name << " is not exported";
    return p;
  }
  bool Complete() const {
    return poolSum && poolSumBig && globalLog && syncPoint && create && release && allocate &&
           deallocate;
  }
};

TEST(EnginesSideBySide, EachLibraryHasItsOwnPool) {
  Engine night(NIGHTFUSE_PATH);
  Engine hdr(EXPOFUSE_PATH);
  ASSERT_TRUE(night.Complete());
  ASSERT_TRUE(hdr.Complete());

  // Separate copies of the data and the code.
  EXPECT_NE(night.poolSum, hdr.poolSum);
  EXPECT_NE(night.poolSumBig, hdr.poolSumBig);
  EXPECT_NE(night.globalLog, hdr.globalLog);
  EXPECT_NE(reinterpret_cast<void*>(night.allocate), reinterpret_cast<void*>(hdr.allocate));
  EXPECT_FALSE(*night.globalLog);
  EXPECT_FALSE(*hdr.globalLog);
  night.syncPoint();
  hdr.syncPoint();

  EXPECT_TRUE(night.create(1 << 20));
  EXPECT_TRUE(hdr.create(1 << 20));
  // Baselines are taken after create, so the checks below measure only the blocks allocated here.
  const int n0 = *night.poolSum, h0 = *hdr.poolSum;

  void* a = night.allocate(1000);
  ASSERT_NE(a, nullptr);
  // The counters move by the request rounded up to a multiple of 64: 1000 becomes 16 * 64 = 1024
  // and 5000 becomes 79 * 64 = 5056.
  EXPECT_EQ(*night.poolSum - n0, 1024);
  EXPECT_EQ(*hdr.poolSum, h0);

  void* b = hdr.allocate(5000);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(*hdr.poolSum - h0, 5056);
  EXPECT_EQ(*night.poolSum - n0, 1024);

  // A block handed to the other library's pool is unknown there.
  hdr.deallocate(a);
  EXPECT_EQ(*night.poolSum - n0, 1024);
  // The block still belongs to the night pool after the foreign call, so it has to be returned
  // here for the counter to reach its baseline.
  night.deallocate(a);
  hdr.deallocate(b);
  EXPECT_EQ(*night.poolSum, n0);
  EXPECT_EQ(*hdr.poolSum, h0);

  // Only the night library has a big tier.
  const int nb0 = *night.poolSumBig, hb0 = *hdr.poolSumBig;
  // 8 MiB exceeds the 1 MiB passed to create. It is already a multiple of 64, so the counters move
  // by exactly that amount.
  void* bigN = night.allocate(8 << 20);
  void* bigH = hdr.allocate(8 << 20);
  EXPECT_EQ(*night.poolSumBig - nb0, 8 << 20);
  EXPECT_EQ(*hdr.poolSumBig, hb0);
  EXPECT_EQ(*hdr.poolSum - h0, 8 << 20);
  night.deallocate(bigN);
  hdr.deallocate(bigH);

  EXPECT_TRUE(night.release());
  EXPECT_TRUE(hdr.release());
}

// Both libraries carry the parameter-file cipher and the logo, each its own
// copy, under the one key text of the build.
TEST(EnginesSideBySide, EachLibraryCarriesTheContainerAndTheLogo) {
  using Cipher = bool (*)(char*, char*, long, int, const char*, bool);
  Engine night(NIGHTFUSE_PATH);
  Engine hdr(EXPOFUSE_PATH);
  void* nightKey = night.Sym("DES_PARA_KEY");
  void* hdrKey = hdr.Sym("DES_PARA_KEY");
  void* nightDes = night.Sym("_Z9Using_DESPcS_liPKcb");
  void* hdrDes = hdr.Sym("_Z9Using_DESPcS_liPKcb");
  void* nightLogo = night.Sym("gLogoArray");
  void* hdrLogo = hdr.Sym("gLogoArray");
  EXPECT_NE(night.Sym("_Z8CheckSumPhi"), nullptr);
  EXPECT_NE(hdr.Sym("_Z8CheckSumPhi"), nullptr);
  EXPECT_NE(night.Sym("_Z12TslApplyLogoP12CYUV420Imageii"), nullptr);
  EXPECT_NE(hdr.Sym("_Z12TslApplyLogoP12CYUV420Imageii"), nullptr);
  ASSERT_TRUE(nightKey && hdrKey && nightDes && hdrDes && nightLogo && hdrLogo);
  EXPECT_NE(nightKey, hdrKey);
  EXPECT_NE(nightDes, hdrDes);
  EXPECT_NE(nightLogo, hdrLogo);
  // dlsym yields the address of the exported pointer variable, so one dereference is needed to
  // reach the text.
  const char* keyN = *static_cast<const char* const*>(nightKey);
  const char* keyH = *static_cast<const char* const*>(hdrKey);
  EXPECT_STREQ(keyN, FUSE_DES_PARA_KEY);
  EXPECT_STREQ(keyH, FUSE_DES_PARA_KEY);
  EXPECT_EQ(std::memcmp(nightLogo, hdrLogo, 415 * 141), 0);

  // The bytes after the 14 characters are zero, so both copies get the same 16 bytes of input.
  // Output is the first argument, input the second.
  char text[16] = "cfg_version=1;";
  char a[16], b[16];
  ASSERT_TRUE(reinterpret_cast<Cipher>(nightDes)(a, text, 16, 9, keyN, false));
  ASSERT_TRUE(reinterpret_cast<Cipher>(hdrDes)(b, text, 16, 9, keyH, false));
  EXPECT_EQ(std::memcmp(a, b, 16), 0);
}

}  // namespace
