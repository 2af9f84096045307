// libFuzzer target: the HDR engine's Init over its parameter file, both
// forms. Inputs whose first byte is odd are wrapped into an enciphered
// container (their version entry then counts), the others are the plain
// file. Every Init ends in Uninit; a failed one must leave no engine and no
// pool reference behind.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "hdr/api/hdr_api_state.h"
#include "hdr/hdr_api.h"
#include "imaging/memory/mem_pool.h"
#include "engine/param_container.h"
#include "tests/night/container_fuzz_input.h"
#include "tests/filters/param_fuzz_fixture.h"

namespace {

// Every Init takes a 300 MiB pool chunk; one chunk is kept across runs so
// that the sanitizer's bookkeeping of so large a block does not dominate.
void* gKeptChunk = nullptr;
unsigned long gKeptSize = 0;
bool gKeptInUse = false;

void* KeepingAlloc(unsigned long size) {
  if (!gKeptInUse && (gKeptChunk == nullptr || gKeptSize == size)) {
    if (gKeptChunk == nullptr) {
      gKeptChunk = std::malloc(size);
      gKeptSize = size;
    }
    gKeptInUse = gKeptChunk != nullptr;
    return gKeptChunk;
  }
  return std::malloc(size);
}

void KeepingFree(void* p) {
  if (p != nullptr && p == gKeptChunk) {
    gKeptInUse = false;
  } else {
    std::free(p);
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzzfix::SilenceStdout();
  MemPool::SetAllocator(KeepingAlloc, KeepingFree);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string path = "/tmp/fuzz_hdr_init_" + std::to_string(getpid()) + ".cfg";
  if (!fuzzfix::WriteContainerInput(data, size, path.c_str())) return 0;
  TSLInitConfig config{};
  config.pConfigPath = path.c_str();
  const int rc = tslHdrInit(&config);
  if (rc == 0) {
    if (gTSLAlgoPool == nullptr || MemPool::refCount != 1) __builtin_trap();
    // The version text stays terminated within its buffer.
    if (std::memchr(gTSLAlgoPool->GetStrCFgVersion(), '\0', CMultiExposureHDRProcessFlow::kCfgVersionSize) ==
        nullptr) {
      __builtin_trap();
    }
    tslHdrGetVersion();
  } else if (rc != -1 || gTSLAlgoPool != nullptr || MemPool::refCount != 0) {
    __builtin_trap();
  }
  tslHdrUninit();
  if (gTSLAlgoPool != nullptr || MemPool::refCount != 0) __builtin_trap();
  return 0;
}
