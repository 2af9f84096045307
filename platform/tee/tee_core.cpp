// Memory, clock, random numbers, boot seed, trace printer and SPI system
// calls of the host kit, and the host controls over them.
#include <openssl/rand.h>

#include <algorithm>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <new>

#include "platform/tee/tee_kit_internal.h"

namespace tee_kit {

// Built on first use and not destroyed, so it can still be used while other static objects are
// torn down at exit. Trace echo starts on when TEE_HOST_TRACE is set to anything but an empty
// string or "0"; SetTraceEcho can change it later.
KitState& State() {
  static KitState* state = [] {
    KitState* s = new KitState;
    const char* echo = std::getenv("TEE_HOST_TRACE");
    s->trace_echo = echo != nullptr && echo[0] != '\0' && std::strcmp(echo, "0") != 0;
    return s;
  }();
  return *state;
}

// Guards the shared state. It is recursive because host callbacks, such as the free hook, the
// random source and the SPI device, run with it held and may call the kit again on the same
// thread.
std::recursive_mutex& ServiceMutex() {
  static std::recursive_mutex* m = new std::recursive_mutex;
  return *m;
}

}  // namespace tee_kit

using tee_kit::State;


namespace {

// Every block carries its size ahead of the caller's bytes, so that the kit
// can account for live memory; 16 bytes keep the caller's block aligned.
constexpr size_t kHeader = 16;

void FillRandom(void* buffer, uint32_t size) {
  if (size == 0) return;
  if (RAND_bytes(static_cast<unsigned char*>(buffer), static_cast<int>(size)) != 1) {
    // The platform's generator never fails; a host without entropy is broken.
    std::fprintf(stderr, "tee kit: random generator failed\n");
    std::abort();
  }
}

// Draws the seed on first need, so a value set by the host beforehand is kept and later reads
// agree. The caller must hold the service mutex, since the check and the fill are separate steps.
void EnsureSeed() {
  auto& s = State();
  if (!s.seed_set) {
    FillRandom(s.seed, sizeof s.seed);
    s.seed_set = true;
  }
}

void EnsureStorageKey() {
  auto& s = State();
  if (!s.storage_key_set) {
    FillRandom(s.storage_key, sizeof s.storage_key);
    s.storage_key_set = true;
  }
}

}  // namespace

extern "C" {

// Takes a request through the heap limit, then the scripted failures, then the host's malloc; the
// counters change only once a block exists. A size of 0 still yields a non-null block that must be
// freed.
void* TEE_Malloc(uint32_t size, uint32_t hint) {
  tee_kit::ServiceGuard service_lock(tee_kit::ServiceMutex());
  // The header goes ahead of the caller's bytes: a size that leaves no room
  // for it in the address space would wrap to a small block.
  if (static_cast<size_t>(size) > SIZE_MAX - kHeader) return nullptr;
  auto& s = State();
  // A TA's heap is small: a request past it fails as on the device.
  if (size > tee_host::kTaHeapLimit - std::min<uint64_t>(s.live_bytes, tee_host::kTaHeapLimit)) {
    return nullptr;
  }
  // Successes are used up before failures: with alloc_pass 2 and alloc_fail 1, two requests go
  // through, the third fails and the fourth goes through again. Requests refused by the heap limit
  // use up neither counter.
  if (s.alloc_pass > 0) {
    --s.alloc_pass;
  } else if (s.alloc_fail > 0) {
    --s.alloc_fail;
    return nullptr;
  }
  unsigned char* block = static_cast<unsigned char*>(std::malloc(kHeader + size));
  if (block == nullptr) return nullptr;
  std::memcpy(block, &size, sizeof size);
  // Only the NO_FILL bit is looked at, so any hint without it gives zeroed memory.
  if ((hint & TEE_MALLOC_NO_FILL) == 0) {
    std::memset(block + kHeader, 0, size);
  } else {
    // Uninitialised memory made visible: callers must not rely on zeros.
    std::memset(block + kHeader, 0xA5, size);
  }
  ++s.live_allocs;
  s.live_bytes += size;
  ++s.alloc_count;
  return block + kHeader;
}

void TEE_Free(void* buffer) {
  tee_kit::ServiceGuard service_lock(tee_kit::ServiceMutex());
  if (buffer == nullptr) return;
  auto& s = State();
  // Steps back to the header written by TEE_Malloc; a pointer from any other allocator would make
  // the size read here meaningless.
  unsigned char* block = static_cast<unsigned char*>(buffer) - kHeader;
  uint32_t size;
  std::memcpy(&size, block, sizeof size);
  // The hook runs before the block is released, so it can still inspect what the TA left in it,
  // and the live counters still include the block.
  if (s.free_hook) s.free_hook(buffer, size);
  --s.live_allocs;
  s.live_bytes -= size;
  std::free(block);
}

// Ends the whole host process, not just the TA, and does not return.
void TEE_Panic(TEE_Result code) {
  std::fprintf(stderr, "tee kit: TA panic 0x%08x\n", code);
  std::abort();
}

void TEE_GetSystemTime(TEE_Time* time) {
  tee_kit::ServiceGuard service_lock(tee_kit::ServiceMutex());
  if (time == nullptr) return;
  uint64_t now = State().now_ms;
  // Splits the millisecond clock: 12345 becomes 12 seconds and 345 millis.
  time->seconds = static_cast<uint32_t>(now / 1000);
  time->millis = static_cast<uint32_t>(now % 1000);
}

// Does not sleep: the wait is simulated by moving the kit's clock forward, so it returns at once
// and later time reads show the full timeout as elapsed.
TEE_Result TEE_Wait(uint32_t timeout) {
  tee_kit::ServiceGuard service_lock(tee_kit::ServiceMutex());
  // An endless wait can only end by cancellation, which nothing here requests.
  if (timeout == TEE_TIMEOUT_INFINITE) return TEE_ERROR_CANCEL;
  State().now_ms += timeout;
  return TEE_SUCCESS;
}

void TEE_GenerateRandom(void* buffer, uint32_t size) {
  tee_kit::ServiceGuard service_lock(tee_kit::ServiceMutex());
  auto& s = State();
  // Counted before the argument check, so empty and null requests show up in RandomCalls too.
  ++s.random_calls;
  if (buffer == nullptr || size == 0) return;
  if (s.random) {
    s.random(buffer, size);
  } else {
    FillRandom(buffer, size);
  }
}

TEE_Result TEE_GetBootSeed(void* buffer, uint32_t length) {
  tee_kit::ServiceGuard service_lock(tee_kit::ServiceMutex());
  auto& s = State();
  if (buffer == nullptr || length != TEE_BOOT_SEED_SIZE) return TEE_ERROR_BAD_PARAMETERS;
  // A failure set by the host is reported before the seed is drawn. The length must match exactly;
  // shorter reads are refused instead of truncated.
  if (s.seed_failure != TEE_SUCCESS) return s.seed_failure;
  EnsureSeed();
  std::memcpy(buffer, s.seed, TEE_BOOT_SEED_SIZE);
  return TEE_SUCCESS;
}

TEE_Result TEE_GetStorageKey(void* buffer, uint32_t length) {
  tee_kit::ServiceGuard service_lock(tee_kit::ServiceMutex());
  auto& s = State();
  if (buffer == nullptr || length != TEE_STORAGE_KEY_SIZE) return TEE_ERROR_BAD_PARAMETERS;
  if (s.storage_key_failure != TEE_SUCCESS) return s.storage_key_failure;
  EnsureStorageKey();
  std::memcpy(buffer, s.storage_key, TEE_STORAGE_KEY_SIZE);
  return TEE_SUCCESS;
}

namespace {

// Runs one bus operation under the service mutex. Without a device, a configuration is accepted
// and dropped, while a transfer fails.
int32_t SpiCall(int32_t number, uintptr_t arg1, uintptr_t arg2) {
  tee_kit::ServiceGuard service_lock(tee_kit::ServiceMutex());
  auto& s = State();
  switch (number) {
    case TEE_SYSCALL_SPI_CONFIG: {
      if (arg1 == 0) return -1;
      uint32_t words[TEE_SPI_CONFIG_WORDS];
      // Copied into a local array, so the caller's pointer need not be aligned for 32-bit words
      // and the device never holds on to TA memory through it.
      std::memcpy(words, reinterpret_cast<const void*>(arg1), sizeof words);
      if (s.spi != nullptr) s.spi->Configure(words, TEE_SPI_CONFIG_WORDS);
      return 0;
    }
    case TEE_SYSCALL_SPI_TRANSFER:
      // A null buffer is accepted only together with length 0.
      if (s.spi == nullptr || (arg1 == 0 && arg2 != 0)) return -1;
      return s.spi->Transfer(reinterpret_cast<uint8_t*>(arg1), static_cast<uint32_t>(arg2));
    default:
      return -1;
  }
}

}  // namespace

int32_t tee_syscall(int32_t number, uintptr_t arg0, uintptr_t arg1, uintptr_t arg2) {
  if (arg0 != 0) return -1;  // bus 0 is the only bus
  // The device model is host code; whatever it throws (no memory for its
  // records) is a failed bus operation to the TA.
  try {
    // The guard lives inside SpiCall, so the mutex is already released when a handler here runs.
    // Catching also keeps these exceptions from crossing the C interface into TA code.
    return SpiCall(number, arg1, arg2);
  } catch (const std::exception&) {
    return -1;
  }
}

int32_t tee_spi_config(uint32_t bus, const void* config) {
  return tee_syscall(TEE_SYSCALL_SPI_CONFIG, bus, reinterpret_cast<uintptr_t>(config), 0);
}

int32_t tee_spi_transfer(uint32_t bus, void* buffer, uint32_t length) {
  return tee_syscall(TEE_SYSCALL_SPI_TRANSFER, bus, reinterpret_cast<uintptr_t>(buffer), length);
}

void tee_trace_printf(const char* function, int level, const char* format, ...) {
  char text[1024];
  va_list args;
  va_start(args, format);
  // Formatting happens before the lock is taken, on a local buffer; a message longer than 1023
  // characters is cut there.
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  tee_kit::ServiceGuard service_lock(tee_kit::ServiceMutex());
  auto& s = State();
  if (s.trace_echo) std::fprintf(stderr, "[TA %s:%d] %s\n", function != nullptr ? function : "", level, text);
  // The printer cannot fail towards the TA: without memory for the captured
  // line, the line is dropped.
  try {
    s.trace.push_back({function != nullptr ? function : "", level, text});
  } catch (const std::exception&) {
  }
}

}  // extern "C"

namespace tee_host {

void SetSystemTime(uint32_t seconds, uint32_t millis) {
  tee_kit::ServiceGuard service_lock(tee_kit::ServiceMutex());
  // Widened before multiplying, as 5000000 seconds is 5000000000 ms and does not fit 32 bits.
  // millis may exceed 999 and simply adds on: (1, 1500) gives 2500. The clock may be set
  // backwards.
  State().now_ms = static_cast<uint64_t>(seconds) * 1000 + millis;
}
void AdvanceMs(uint64_t ms) {
  tee_kit::ServiceGuard service_lock(tee_kit::ServiceMutex());
  State().now_ms += ms;
}
uint64_t NowMs() {
  tee_kit::ServiceGuard service_lock(tee_kit::ServiceMutex());
  return State().now_ms;
}

// An empty source brings back the platform generator. The source serves TEE_GenerateRandom only;
// the boot seed and storage key are drawn through FillRandom directly.
void SetRandomSource(RandomSource source) {
  tee_kit::ServiceGuard service_lock(tee_kit::ServiceMutex());
  State().random = std::move(source);
}
uint32_t RandomCalls() {
  tee_kit::ServiceGuard service_lock(tee_kit::ServiceMutex());
  return State().random_calls;
}

void SetBootSeed(const uint8_t seed[32]) {
  tee_kit::ServiceGuard service_lock(tee_kit::ServiceMutex());
  auto& s = State();
  std::memcpy(s.seed, seed, 32);
  s.seed_set = true;
}
// Draws the seed if none exists yet, so the host sees the same value a TA will get afterwards. A
// failure set by FailBootSeed does not affect this call.
std::vector<uint8_t> BootSeed() {
  tee_kit::ServiceGuard service_lock(tee_kit::ServiceMutex());
  EnsureSeed();
  return std::vector<uint8_t>(State().seed, State().seed + 32);
}
// The code is returned to every TA request with valid arguments until TEE_SUCCESS is set here or
// Reset runs.
void FailBootSeed(TEE_Result code) {
  tee_kit::ServiceGuard service_lock(tee_kit::ServiceMutex());
  State().seed_failure = code;
}

void SetStorageKey(const uint8_t key[32]) {
  tee_kit::ServiceGuard service_lock(tee_kit::ServiceMutex());
  auto& s = State();
  std::memcpy(s.storage_key, key, 32);
  s.storage_key_set = true;
}
std::vector<uint8_t> StorageKey() {
  tee_kit::ServiceGuard service_lock(tee_kit::ServiceMutex());
  EnsureStorageKey();
  return std::vector<uint8_t>(State().storage_key, State().storage_key + 32);
}
void FailStorageKey(TEE_Result code) {
  tee_kit::ServiceGuard service_lock(tee_kit::ServiceMutex());
  State().storage_key_failure = code;
}

// Replaces both counters, so a plan still in progress is discarded; (0, 0) turns scripted failures
// off.
void FailAllocationsAfter(uint32_t successes, uint32_t failures) {
  tee_kit::ServiceGuard service_lock(tee_kit::ServiceMutex());
  State().alloc_pass = successes;
  State().alloc_fail = failures;
}
uint32_t LiveAllocations() {
  tee_kit::ServiceGuard service_lock(tee_kit::ServiceMutex());
  return State().live_allocs;
}
uint64_t LiveBytes() {
  tee_kit::ServiceGuard service_lock(tee_kit::ServiceMutex());
  return State().live_bytes;
}
uint64_t AllocationCount() {
  tee_kit::ServiceGuard service_lock(tee_kit::ServiceMutex());
  return State().alloc_count;
}
void SetFreeHook(FreeHook hook) {
  tee_kit::ServiceGuard service_lock(tee_kit::ServiceMutex());
  State().free_hook = std::move(hook);
}

// Returns a copy, which stays valid while further lines are captured or ClearTrace runs.
std::vector<TraceLine> TraceLines() {
  tee_kit::ServiceGuard service_lock(tee_kit::ServiceMutex());
  return State().trace;
}
void ClearTrace() {
  tee_kit::ServiceGuard service_lock(tee_kit::ServiceMutex());
  State().trace.clear();
}
void SetTraceEcho(bool on) {
  tee_kit::ServiceGuard service_lock(tee_kit::ServiceMutex());
  State().trace_echo = on;
}

// Only the pointer is kept, so the device must outlive its use; pass null to detach it before
// destroying it.
void SetSpiDevice(SpiDevice* device) {
  tee_kit::ServiceGuard service_lock(tee_kit::ServiceMutex());
  State().spi = device;
}
uint32_t BufferOverruns() {
  tee_kit::ServiceGuard service_lock(tee_kit::ServiceMutex());
  return State().overruns;
}

// Models a restart: pending crashes and storage faults are dropped, storage is recovered and the
// boot seed changes, to the given 32 bytes or to fresh random ones when seed is null. The storage
// key is left alone here, since it must stay the same across boots, and so are the clock, the
// trace and a failure set by FailBootSeed.
void Reboot(const uint8_t* seed) {
  tee_kit::ServiceGuard service_lock(tee_kit::ServiceMutex());
  auto& s = State();
  s.crashed = false;
  s.crash_armed = false;
  s.write_fault_armed = false;
  s.read_faults.clear();
  tee_kit::RecoverStorage();
  if (seed != nullptr) {
    std::memcpy(s.seed, seed, 32);
  } else {
    FillRandom(s.seed, sizeof s.seed);
  }
  s.seed_set = true;
}

// Returns the host controls to their defaults and switches to the given storage directory. The
// live allocation counters are not zeroed here: a block allocated earlier may still be freed
// afterwards, and its subtraction would wrap below zero. The seed, the storage key and the trace
// echo setting are not assigned here either.
void Reset(const std::string& storage_dir) {
  tee_kit::ServiceGuard service_lock(tee_kit::ServiceMutex());
  auto& s = State();
  s.now_ms = 0;
  s.random = nullptr;
  s.random_calls = 0;
  s.seed_failure = TEE_SUCCESS;
  s.storage_key_failure = TEE_SUCCESS;
  s.alloc_pass = 0;
  s.alloc_fail = 0;
  s.write_fault_armed = false;
  s.crash_armed = false;
  s.crashed = false;
  s.read_faults.clear();
  s.free_hook = nullptr;
  s.trace.clear();
  s.soter.clear();
  s.soter_open_result = TEE_SUCCESS;
  s.soter_invoke_result = TEE_SUCCESS;
  s.spi = nullptr;
  s.overruns = 0;
  SetStorageDir(storage_dir);
}

}  // namespace tee_host
